#pragma once

#include "wendrel_rpc/src/channel.h"
#include "wendrel_rpc/src/endpoint.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

// The folder that holds "assets/…": Contents/Resources beside the running executable.
QString defaultAssetRoot();

// The bytes of "assets/wendrel-ca.crt". Fails (std::runtime_error, "no trust root: …") when the
// asset is missing, unreadable or holds no certificate.
QCoro::Task<QByteArray> loadPilotCa(QString assetRoot = defaultAssetRoot());

std::unique_ptr<rpc::EndpointChannel> createConsoleChannel(Endpoint endpoint, QByteArray ca,
                                                           ChannelSettings settings = {});
