#pragma once

#include "wendrel_rpc/src/endpoint.h"

#include <QByteArray>
#include <QString>

#include <grpcpp/support/client_interceptor.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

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
    // The longest wait of the connection's own retries. gRPC's default (120 s, +20 % jitter)
    // kept a channel from trying again for minutes after a long outage, whatever the watch's
    // own back-off asked for; 25 s with its jitter stays within the watch's longest step.
    std::chrono::milliseconds maxReconnectBackoff{25'000};
    QString userAgent = QStringLiteral("Quarrow 1.0.0 macOS");
    // ListTenants answers the whole registry in one message: 10,000 tenants with their maps
    // come to roughly 20 MiB, so allow 64 MiB rather than gRPC's 4 MiB.
    int maxReceiveMessageBytes = 64 * 1024 * 1024;
};

// The number of PEM certificates in `pem` that parse. A channel needs at least one: gRPC
// takes empty root bytes as "use the system's trust store", which must never happen here.
int countTrustRoots(const QByteArray &pem);

namespace rpc {

using InterceptorFactories =
    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>>;

// Interceptors for every channel made from now on, after the channel's own: how a layer above
// (the updater, which stamps each call and reads the servers' update hints) sees every call
// without the service clients knowing of it. Set once at start-up, on the GUI thread.
void setProcessInterceptors(std::function<InterceptorFactories()> make);

// The gRPC channels to one endpoint: TLS trusting only `ca`, the endpoint's server name checked
// and sent as authority, and the interceptors that `interceptors` and then the process's
// (setProcessInterceptors) make on every channel. Throws std::invalid_argument when `ca` holds
// no certificate. GUI thread only.
class EndpointChannel
{
public:
    EndpointChannel(Endpoint endpoint, QByteArray ca, ChannelSettings settings = {},
                    std::function<InterceptorFactories()> interceptors = {});
    virtual ~EndpointChannel();
    EndpointChannel(const EndpointChannel &) = delete;
    EndpointChannel &operator=(const EndpointChannel &) = delete;

    // The channel for a new call. gRPC has no client-side connection lifetime, so once the
    // current channel is older than `lifetime` it is replaced; calls on the old one continue.
    std::shared_ptr<grpc::Channel> current();

    // After this no new calls are accepted (current() returns null); calls in flight finish.
    void shutdown();
    bool isShutDown() const { return _shutDown; }

    QString target() const { return _endpoint.toString(); }

private:
    std::shared_ptr<grpc::Channel> _make() const;

    Endpoint _endpoint;
    QByteArray _ca;
    ChannelSettings _settings;
    std::function<InterceptorFactories()> _interceptors;
    std::shared_ptr<grpc::Channel> _channel;
    std::chrono::steady_clock::time_point _madeAt;
    bool _shutDown = false;
};

} // namespace rpc
