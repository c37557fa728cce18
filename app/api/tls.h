#pragma once

#include "wendrel_rpc/src/channel.h"
#include "wendrel_rpc/src/endpoint.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

// The folder that holds "assets/…": Contents/Resources beside the running executable.
QString defaultAssetRoot();

// The certificate authority shipped inside the app, the only root its channels trust for the
// console and identity servers: the bytes of "assets/wendrel-ca.crt". Fails
// (std::runtime_error, "no trust root: …") when the asset is missing, unreadable or holds no
// certificate.
QCoro::Task<QByteArray> loadBundledServerCa(QString assetRoot = defaultAssetRoot());

std::unique_ptr<rpc::EndpointChannel> createConsoleChannel(Endpoint endpoint, QByteArray ca,
                                                           ChannelSettings settings = {});
