#pragma once

#include <QString>

// Where a gRPC service lives. `serverName` is checked against the certificate and sent as
// TLS server name and authority; `host` is only used to connect.
struct Endpoint
{
    QString host;
    int port = 0;
    QString serverName;

    QString toString() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
    bool operator==(const Endpoint &) const = default;

    static Endpoint console();
    static Endpoint identity();
};
