#pragma once

#include "wendrel_update/src/signals.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace grpc {
class Channel;
}

// Settings shared by the console and identity channels.
struct ChannelSettings
{
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds idleTimeout{300'000};
    std::chrono::milliseconds lifetime{3'000'000};
    std::chrono::milliseconds keepAliveTime{30'000};
    std::chrono::milliseconds keepAliveTimeout{20'000};
    QString userAgent = QStringLiteral("Quarrow 1.0.0 macOS");
    // ListTenants answers the whole registry in one message: 10,000 tenants with their maps
    // come to roughly 20 MiB, so allow 64 MiB rather than gRPC's 4 MiB.
    int maxReceiveMessageBytes = 64 * 1024 * 1024;
};

// The number of PEM certificates in `pem` that parse. A channel needs at least one: gRPC
// takes empty root bytes as "use the system's trust store", which must never happen here.
int countTrustRoots(const QByteArray &pem);

using SignalSinkLookup = std::function<UpdateSignalSink *()>;

// The process-wide sink (the updater registers itself once at start-up).
void setProcessSignalSink(UpdateSignalSink *sink);
UpdateSignalSink *processSignalSink();

// The one way to make a gRPC channel: TLS trusting only `ca`, `serverName` checked and sent as
// authority, "x-wendrel-app" on every call and the update hints of every answer handed to the
// sink on the GUI thread. The sink must outlive the calls it observes. Throws
// std::invalid_argument when `ca` holds no certificate.
class UpdateChannel
{
public:
    UpdateChannel(QString host, int port, QString serverName, QByteArray ca,
                  ChannelSettings settings = {}, SignalSinkLookup lookup = processSignalSink);
    ~UpdateChannel();
    UpdateChannel(const UpdateChannel &) = delete;
    UpdateChannel &operator=(const UpdateChannel &) = delete;

    // The channel for a new call. gRPC has no client-side connection lifetime, so once the
    // current channel is older than `lifetime` it is replaced; calls on the old one continue.
    // GUI thread only.
    std::shared_ptr<grpc::Channel> current();

    // After this no new calls are accepted (current() returns null); calls in flight finish.
    void shutdown();
    bool isShutDown() const { return _shutDown; }

    QString target() const;

private:
    std::shared_ptr<grpc::Channel> _make() const;

    QString _host;
    int _port;
    QString _serverName;
    QByteArray _ca;
    ChannelSettings _settings;
    SignalSinkLookup _lookup;
    std::shared_ptr<grpc::Channel> _channel;
    std::chrono::steady_clock::time_point _madeAt;
    bool _shutDown = false;
};
