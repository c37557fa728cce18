/*
 * Finds the certificate authority file among the app's resources, reads and checks it, and builds
 * channels from its bytes. The loader is a coroutine, so its failures reach the caller as
 * std::runtime_error where the task is awaited. createConsoleChannel takes the bytes as they are
 * and checks nothing itself.
 */
#include "app/api/tls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <stdexcept>

QString defaultAssetRoot()
{
    // Contents/MacOS/Quarrow → Contents/Resources
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Resources"));
}

QCoro::Task<QByteArray> loadBundledServerCa(QString assetRoot)
{
    QFile file(QDir(assetRoot).filePath(QStringLiteral("assets/wendrel-ca.crt")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no trust root: cannot read the certificate authority asset " +
                                 file.fileName().toStdString() + ": " +
                                 file.errorString().toStdString());
    // readAll reports a failure only through file.error() and may return part of the file, so the
    // bytes count for nothing until the checks below have passed.
    QByteArray ca = file.readAll();
    // An empty or damaged file must stop the start: gRPC would take empty roots for the
    // system's trust store.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("no trust root: cannot read the certificate authority asset " +
                                 file.fileName().toStdString() + ": " +
                                 file.errorString().toStdString());
    if (countTrustRoots(ca) == 0)
        throw std::runtime_error("no trust root: the certificate authority asset " +
                                 file.fileName().toStdString() + " holds no certificate");
    co_return ca;
}

// Moves all three arguments into the new channel, which the caller then owns.
std::unique_ptr<rpc::EndpointChannel> createConsoleChannel(Endpoint endpoint, QByteArray ca,
                                                           ChannelSettings settings)
{
    return std::make_unique<rpc::EndpointChannel>(std::move(endpoint), std::move(ca),
                                                  std::move(settings));
}
