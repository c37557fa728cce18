/*
 * Builds TLS channels to one endpoint and hands out the current one, replacing it once it reaches
 * its lifetime. The constructor rejects a certificate authority without certificates, current()
 * creates channels through _make() on demand, and shutdown() ends the supply for good.
 * Interceptors come from the object itself and from a process-wide factory, both asked again for
 * each new channel.
 */
#include "wendrel_rpc/src/channel.h"

#include "wendrel_rpc/src/rpc.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

int countTrustRoots(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return 0;
    int count = 0;
    // Reading stops at the first block that does not parse, so two good certificates followed by a
    // damaged one count as 2, and empty input as 0.
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    BIO_free(bio);
    return count;
}

namespace rpc {

namespace {
// Read when a channel is made: setting it later leaves channels that already exist as they are.
std::function<InterceptorFactories()> gProcessInterceptors;
}

void setProcessInterceptors(std::function<InterceptorFactories()> make)
{
    gProcessInterceptors = std::move(make);
}

EndpointChannel::EndpointChannel(Endpoint endpoint, QByteArray ca, ChannelSettings settings,
                                 std::function<InterceptorFactories()> interceptors)
    : _endpoint(std::move(endpoint)), _ca(std::move(ca)), _settings(std::move(settings)),
      _interceptors(std::move(interceptors))
{
    // gRPC takes empty root certificates as a request for its default roots, which would accept
    // servers this authority did not sign. Failing here keeps that from happening.
    if (countTrustRoots(_ca) == 0)
        throw std::invalid_argument("no trust root: the certificate authority for " +
                                    target().toStdString() + " holds no certificate");
    keepGrpcAlive();
}

EndpointChannel::~EndpointChannel() = default;

std::shared_ptr<grpc::Channel> EndpointChannel::_make() const
{
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = _ca.toStdString();
    auto credentials = grpc::SslCredentials(tls);

    grpc::ChannelArguments args;
    const std::string serverName = _endpoint.serverName.toStdString();
    // The server's certificate is checked against this name instead of the host in the target, so
    // the target may be a bare address.
    args.SetSslTargetNameOverride(serverName);
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, serverName);
    // In this gRPC the minimum reconnect back-off is the subchannel's minimum connect timeout.
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, int(_settings.connectTimeout.count()));
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1'000);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, int(_settings.maxReconnectBackoff.count()));
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, int(_settings.idleTimeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, int(_settings.keepAliveTime.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, int(_settings.keepAliveTimeout.count()));
    // Without an open call no pings are sent, so an unused connection can go idle.
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    // A watch stream sends nothing after its request. gRPC stops pinging after two pings
    // without outgoing data by default, which leaves a silently dead connection looking open;
    // 0 lifts the limit, and the minimum interval must not hold keep-alive pings back either.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    args.SetInt(GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS,
                int(_settings.keepAliveTime.count()));
    args.SetUserAgentPrefix(_settings.userAgent.toStdString());
    args.SetMaxReceiveMessageSize(_settings.maxReceiveMessageBytes);
    // A fresh channel object must not share a pooled connection with its predecessor.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);

    // The object's own interceptors come before the process-wide ones, and gRPC runs them in this
    // order on the way out.
    InterceptorFactories factories;
    if (_interceptors)
        factories = _interceptors();
    if (gProcessInterceptors) {
        for (auto &factory : gProcessInterceptors())
            factories.push_back(std::move(factory));
    }
    return grpc::experimental::CreateCustomChannelWithInterceptors(
        target().toStdString(), credentials, args, std::move(factories));
}

// Returns null after shutdown(). Otherwise the age test includes the limit: with a lifetime of 60
// s, a channel made at 0 s is still returned at 59 s and replaced at 60 s. Callers holding the old
// pointer keep that channel alive until they let go.
std::shared_ptr<grpc::Channel> EndpointChannel::current()
{
    if (_shutDown)
        return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (!_channel || now - _madeAt >= _settings.lifetime) {
        _channel = _make();
        _madeAt = now;
    }
    return _channel;
}

void EndpointChannel::shutdown()
{
    // The flag is what stops current() from making a new channel once the pointer is empty.
    _shutDown = true;
    _channel.reset();
}

} // namespace rpc
