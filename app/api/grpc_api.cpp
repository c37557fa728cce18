#include "app/api/grpc_api.h"

#include "app/api/tls.h"
#include "wendrel_update/src/channel.h"
#include "wendrel_update/src/rpc.h"

#include "wendrel/console/v1/console.grpc.pb.h"

#include <QPointer>

#include <grpcpp/support/client_callback.h>

namespace {

constexpr int kUnauthenticated = 16;

ApiError closedError()
{
    return ApiError::fromStatus(grpc::StatusCode::UNAVAILABLE, "the connection was closed");
}

// One Watch call. The reactor owns itself and is deleted after OnDone; the context is shared
// with the stream object so that cancelling never touches a deleted reactor.
//
// Back-pressure: one event at a time. The next read starts only once the GUI thread has taken
// the event before it, so a slow GUI leaves events in gRPC's buffers, the HTTP/2 window closes
// and the server's writes wait, instead of Qt's event queue growing without bound. The read is
// started from the GUI thread, outside a reaction, so the reactor holds itself open (a hold)
// until a read reports the end; OnDone cannot run while an event is on its way to the GUI.
class WatchReactor final : public grpc::ClientReadReactor<cv1::ChangeEvent>
{
public:
    // Hands one event to the GUI thread; `next` must be called there once it has been taken.
    using Deliver = std::function<void(cv1::ChangeEvent, std::function<void()> next)>;
    // Receives the final status and what must be released on the GUI thread.
    using Finish = std::function<void(grpc::Status, std::shared_ptr<void>)>;

    WatchReactor(std::shared_ptr<grpc::Channel> channel,
                 std::shared_ptr<grpc::ClientContext> context, cv1::WatchRequest request,
                 Deliver deliver, Finish finish)
        : _channel(std::move(channel)), _stub(cv1::WatchService::NewStub(_channel)),
          _context(std::move(context)), _request(std::move(request)), _deliver(std::move(deliver)),
          _finish(std::move(finish))
    {
    }

    void start()
    {
        _stub->async()->Watch(_context.get(), &_request, this);
        AddHold();
        StartRead(&_event);
        StartCall();
    }

    void OnReadDone(bool ok) override
    {
        if (!ok) {
            RemoveHold(); // the stream is over; OnDone follows with the status
            return;
        }
        cv1::ChangeEvent event = std::move(_event);
        _event.Clear();
        _deliver(std::move(event), [this] { StartRead(&_event); });
    }

    void OnDone(const grpc::Status &status) override
    {
        // Releasing the last channel reference on this gRPC thread would shut gRPC's callback
        // queue down from inside itself; the GUI thread drops these instead.
        struct Keep
        {
            std::shared_ptr<grpc::Channel> channel;
            std::unique_ptr<cv1::WatchService::Stub> stub;
            std::shared_ptr<grpc::ClientContext> context;
        };
        auto keep = std::make_shared<Keep>(
            Keep{std::move(_channel), std::move(_stub), std::move(_context)});
        _finish(status, std::move(keep));
        delete this;
    }

private:
    std::shared_ptr<grpc::Channel> _channel;
    std::unique_ptr<cv1::WatchService::Stub> _stub;
    std::shared_ptr<grpc::ClientContext> _context;
    cv1::WatchRequest _request;
    cv1::ChangeEvent _event;
    Deliver _deliver;
    Finish _finish;
};

class GrpcWatchStream final : public WatchStream
{
public:
    explicit GrpcWatchStream(std::shared_ptr<grpc::ClientContext> context)
        : _context(std::move(context))
    {
    }
    ~GrpcWatchStream() override
    {
        if (!isEnded())
            _context->TryCancel();
    }

    // Called on the GUI thread from the reactor's posts.
    void onEvent(const cv1::ChangeEvent &event) { deliver(event); }
    void onDone(int code, const std::string &message)
    {
        if (code == grpc::StatusCode::OK)
            end(std::nullopt);
        else
            end(ApiError::fromStatus(code, message));
    }

protected:
    void requestCancel() override { _context->TryCancel(); }

private:
    std::shared_ptr<grpc::ClientContext> _context;
};

} // namespace

GrpcTenantApi::GrpcTenantApi(QByteArray ca, Endpoint endpoint, std::function<void()> onExpired,
                             std::chrono::milliseconds deadline)
    : _channel(createConsoleChannel(std::move(endpoint), std::move(ca))),
      _onExpired(std::move(onExpired)), _deadline(deadline)
{
}

GrpcTenantApi::~GrpcTenantApi()
{
    *_alive = false;
}

void GrpcTenantApi::setToken(const QString &token)
{
    _token = token;
}

void GrpcTenantApi::close()
{
    _channel->shutdown();
}

template <class Service, class Request, class Reply, class Invoke>
QCoro::Task<Reply> GrpcTenantApi::_unary(Invoke invoke, Request request, bool expiryCheck)
{
    if (_channel->isShutDown())
        throw closedError();
    rpc::CallOptions options{_deadline, std::nullopt};
    if (_token)
        options.bearer =
            _token->toStdString(); // read now: a token set later applies to later calls
    const auto alive = _alive;
    std::optional<ApiError> failure;
    Reply reply;
    try {
        reply = co_await rpc::unary<Service, Request, Reply>(_channel->current(), invoke,
                                                             std::move(request), options);
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!failure)
        co_return reply;
    if (*alive && expiryCheck && failure->code() == kUnauthenticated && _token && _onExpired)
        _onExpired();
    throw *failure;
}

QCoro::Task<cv1::LoginResponse> GrpcTenantApi::login(QString username, QString password,
                                                     QString code)
{
    cv1::LoginRequest request;
    request.set_username(username.toStdString());
    request.set_password(password.toStdString());
    request.set_totp(code.toStdString());
    co_return co_await _unary<cv1::AuthService, cv1::LoginRequest, cv1::LoginResponse>(
        [](auto *a, auto... x) { a->Login(x...); }, std::move(request), false);
}

QCoro::Task<cv1::User> GrpcTenantApi::whoAmI()
{
    auto response = co_await _unary<cv1::AuthService, cv1::WhoAmIRequest, cv1::WhoAmIResponse>(
        [](auto *a, auto... x) { a->WhoAmI(x...); }, cv1::WhoAmIRequest(), true);
    co_return std::move(*response.mutable_user());
}

QCoro::Task<> GrpcTenantApi::logout()
{
    co_await _unary<cv1::AuthService, cv1::LogoutRequest, cv1::LogoutResponse>(
        [](auto *a, auto... x) { a->Logout(x...); }, cv1::LogoutRequest(), true);
}

QCoro::Task<cv1::ListTenantsResponse> GrpcTenantApi::listTenants()
{
    co_return co_await _unary<cv1::TenantService, cv1::ListTenantsRequest,
                              cv1::ListTenantsResponse>(
        [](auto *a, auto... x) { a->ListTenants(x...); }, cv1::ListTenantsRequest(), true);
}

QCoro::Task<cv1::Tenant> GrpcTenantApi::getTenant(QString id)
{
    cv1::GetTenantRequest request;
    request.set_id(id.toStdString());
    co_return co_await _unary<cv1::TenantService, cv1::GetTenantRequest, cv1::Tenant>(
        [](auto *a, auto... x) { a->GetTenant(x...); }, std::move(request), true);
}

QCoro::Task<cv1::ListRelaysResponse> GrpcTenantApi::listRelays(QString tenantId)
{
    cv1::ListRelaysRequest request;
    request.set_tenant_id(tenantId.toStdString());
    co_return co_await _unary<cv1::EdgeService, cv1::ListRelaysRequest, cv1::ListRelaysResponse>(
        [](auto *a, auto... x) { a->ListRelays(x...); }, std::move(request), true);
}

QCoro::Task<cv1::Relay> GrpcTenantApi::getRelay(QString id)
{
    cv1::GetRelayRequest request;
    request.set_id(id.toStdString());
    co_return co_await _unary<cv1::EdgeService, cv1::GetRelayRequest, cv1::Relay>(
        [](auto *a, auto... x) { a->GetRelay(x...); }, std::move(request), true);
}

QCoro::Task<cv1::ListGatewaysResponse> GrpcTenantApi::listGateways(cv1::ListGatewaysRequest request)
{
    co_return co_await _unary<cv1::EdgeService, cv1::ListGatewaysRequest,
                              cv1::ListGatewaysResponse>(
        [](auto *a, auto... x) { a->ListGateways(x...); }, std::move(request), true);
}

QCoro::Task<cv1::Gateway> GrpcTenantApi::getGateway(QString id)
{
    cv1::GetGatewayRequest request;
    request.set_id(id.toStdString());
    co_return co_await _unary<cv1::EdgeService, cv1::GetGatewayRequest, cv1::Gateway>(
        [](auto *a, auto... x) { a->GetGateway(x...); }, std::move(request), true);
}

QCoro::Task<cv1::ListAuditResponse> GrpcTenantApi::listAudit(cv1::ListAuditRequest request)
{
    co_return co_await _unary<cv1::AuditService, cv1::ListAuditRequest, cv1::ListAuditResponse>(
        [](auto *a, auto... x) { a->ListAudit(x...); }, std::move(request), true);
}

std::unique_ptr<WatchStream> GrpcTenantApi::watch()
{
    if (_channel->isShutDown())
        throw closedError();
    auto context = std::make_shared<grpc::ClientContext>(); // no deadline: the stream stays open
    if (_token)
        context->AddMetadata("authorization", "Bearer " + _token->toStdString());
    cv1::WatchRequest request;
    for (const char *type : {"tenant", "relay", "gateway"})
        request.add_object_types(type);

    auto stream = std::make_unique<GrpcWatchStream>(context);
    QPointer<GrpcWatchStream> target(stream.get());
    auto *reactor = new WatchReactor(
        _channel->current(), context, std::move(request),
        [target](cv1::ChangeEvent event, std::function<void()> next) {
            // The next read starts even when the stream object is gone: the cancel it made on
            // destruction then ends that read, and with it the call.
            rpc::postToGui([target, event = std::move(event), next = std::move(next)] {
                if (target)
                    target->onEvent(event);
                next();
            });
        },
        [target](grpc::Status status, std::shared_ptr<void> keep) {
            rpc::postToGui([target, code = int(status.error_code()),
                            message = status.error_message(), keep = std::move(keep)] {
                if (target)
                    target->onDone(code, message);
            });
        });
    reactor->start();
    return stream;
}
