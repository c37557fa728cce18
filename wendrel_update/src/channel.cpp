#include "wendrel_update/src/channel.h"

#include "wendrel_update/src/identity.h"
#include "wendrel_update/src/rpc.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_interceptor.h>

namespace {

UpdateSignalSink *gSink = nullptr;

using grpc::experimental::InterceptionHookPoints;

std::map<std::string, std::string>
toMap(const std::multimap<grpc::string_ref, grpc::string_ref> &metadata)
{
    std::map<std::string, std::string> result;
    for (const auto &[key, value] : metadata)
        result.emplace(std::string(key.data(), key.size()),
                       std::string(value.data(), value.size()));
    return result;
}

// gRPC hands the status message over decoded; encode it again the way it travels so that the
// signal parser sees what the server sent.
std::string percentEncode(const std::string &text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x20 || c > 0x7e || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += char(c);
        }
    }
    return out;
}

void post(UpdateSignalSink *sink, const std::map<std::string, std::string> &metadata)
{
    const ServerSignals hints = ServerSignals::fromMetadata(metadata);
    if (hints.isEmpty() || !QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [sink, hints] { sink->noteSignals(hints); },
        Qt::QueuedConnection);
}

class SignalsInterceptor final : public grpc::experimental::Interceptor
{
public:
    SignalsInterceptor(UpdateSignalSink *sink, std::string header)
        : _sink(sink), _header(std::move(header))
    {
    }

    void Intercept(grpc::experimental::InterceptorBatchMethods *methods) override
    {
        if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA))
            methods->GetSendInitialMetadata()->emplace("x-wendrel-app", _header);
        if (methods->QueryInterceptionHookPoint(
                InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
            if (const auto *headers = methods->GetRecvInitialMetadata())
                post(_sink, toMap(*headers));
        }
        if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS)) {
            std::map<std::string, std::string> trailers;
            if (const auto *received = methods->GetRecvTrailingMetadata())
                trailers = toMap(*received);
            if (const grpc::Status *status = methods->GetRecvStatus()) {
                trailers["grpc-status"] = std::to_string(int(status->error_code()));
                trailers["grpc-message"] = percentEncode(status->error_message());
            }
            post(_sink, trailers);
        }
        methods->Proceed();
    }

private:
    UpdateSignalSink *_sink;
    std::string _header;
};

class SignalsInterceptorFactory final : public grpc::experimental::ClientInterceptorFactoryInterface
{
public:
    explicit SignalsInterceptorFactory(SignalSinkLookup lookup) : _lookup(std::move(lookup)) {}

    grpc::experimental::Interceptor *
    CreateClientInterceptor(grpc::experimental::ClientRpcInfo *) override
    {
        UpdateSignalSink *sink = _lookup ? _lookup() : nullptr;
        if (!sink)
            return nullptr; // no updater: the call goes out unchanged
        return new SignalsInterceptor(sink, AppIdentity::current().callHeader().toStdString());
    }

private:
    SignalSinkLookup _lookup;
};

} // namespace

void setProcessSignalSink(UpdateSignalSink *sink)
{
    gSink = sink;
}

UpdateSignalSink *processSignalSink()
{
    return gSink;
}

UpdateChannel::UpdateChannel(QString host, int port, QString serverName, QByteArray ca,
                             ChannelSettings settings, SignalSinkLookup lookup)
    : _host(std::move(host)), _port(port), _serverName(std::move(serverName)), _ca(std::move(ca)),
      _settings(std::move(settings)), _lookup(std::move(lookup))
{
    rpc::keepGrpcAlive();
}

UpdateChannel::~UpdateChannel() = default;

QString UpdateChannel::target() const
{
    return QStringLiteral("%1:%2").arg(_host).arg(_port);
}

std::shared_ptr<grpc::Channel> UpdateChannel::_make() const
{
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = _ca.toStdString();
    auto credentials = grpc::SslCredentials(tls);

    grpc::ChannelArguments args;
    const std::string serverName = _serverName.toStdString();
    args.SetSslTargetNameOverride(serverName);
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, serverName);
    // In this gRPC the minimum reconnect back-off is the subchannel's minimum connect timeout;
    // the back-off schedule itself stays the library's default.
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, int(_settings.connectTimeout.count()));
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, int(_settings.idleTimeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, int(_settings.keepAliveTime.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, int(_settings.keepAliveTimeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    args.SetUserAgentPrefix(_settings.userAgent.toStdString());
    args.SetMaxReceiveMessageSize(_settings.maxReceiveMessageBytes);
    // A fresh channel object must not share a pooled connection with its predecessor.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);

    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> factories;
    factories.push_back(std::make_unique<SignalsInterceptorFactory>(_lookup));
    return grpc::experimental::CreateCustomChannelWithInterceptors(
        target().toStdString(), credentials, args, std::move(factories));
}

std::shared_ptr<grpc::Channel> UpdateChannel::current()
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

void UpdateChannel::shutdown()
{
    _shutDown = true;
    _channel.reset();
}
