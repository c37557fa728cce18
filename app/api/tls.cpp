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

QCoro::Task<QByteArray> loadPilotCa(QString assetRoot)
{
    QFile file(QDir(assetRoot).filePath(QStringLiteral("assets/wendrel-ca.crt")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read the certificate authority asset " +
                                 file.fileName().toStdString() + ": " +
                                 file.errorString().toStdString());
    co_return file.readAll();
}

std::unique_ptr<UpdateChannel> createConsoleChannel(Endpoint endpoint, QByteArray ca)
{
    return std::make_unique<UpdateChannel>(endpoint.host, endpoint.port, endpoint.serverName,
                                           std::move(ca));
}
