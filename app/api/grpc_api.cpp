/*
 * Runs the console's calls over one channel and turns their failures into ApiError. The named
 * operations build a request and hand it to _unary, which reads the token, awaits the reply and
 * reports an expired session. Packed tenant answers arrive in local wrapper types, for which gRPC
 * is given its own deserializer. watch() opens the long-lived call instead, and its events and end
 * reach a GrpcWatchStream through a guarded pointer. After close() new calls fail, and the shared
 * _alive flag tells a resumed call whether the client still exists.
 */
#include "app/api/grpc_api.h"

#include "app/api/tenant_details.h"
#include "app/api/tls.h"
#include "wendrel_rpc/src/channel.h"
#include "wendrel_rpc/src/stream.h"
#include "wendrel_rpc/src/unary.h"

#include "wendrel/console/v1/console.grpc.pb.h"

#include <QPointer>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/proto_buffer_reader.h>

namespace {

// Answers parsed with every tenant's detail fields packed (tenant_details.h).
struct PackedTenantList
{
    TenantList value;
};
// A type of its own because cv1::Tenant is a protobuf message, for which gRPC already has a
// serializer that would parse it the ordinary way. _unary relies on the member being called
// `value`.
struct PackedTenant
{
    cv1::Tenant value;
};

} // namespace

namespace grpc {

// gRPC picks the deserializer by the reply's type, so the specializations built on this must come
// before the calls that use them. Only the receiving half does work.
template <class Packed> struct PackedSerialization
{
    static Status Serialize(const Packed &, ByteBuffer *, bool *)
    {
        return Status(StatusCode::INTERNAL, "a packed answer is never sent");
    }
    static Status Deserialize(ByteBuffer *buffer, Packed *out)
    {
        if (!buffer)
            return Status(StatusCode::INTERNAL, "No payload");
        bool parsed = false;
        {
            // The inner block ends the reader before buffer->Clear(), because the reader walks
            // that buffer's slices.
            ProtoBufferReader reader(buffer);
            if (!reader.status().ok())
                return reader.status();
            // In one piece: the parse reads each tenant where it lies. A single tenant's bytes
            // and scratch are kept by the thread for the next answer: a storm brings thousands.
            std::string listBytes;
            thread_local std::string tenantBytes;
            thread_local std::string scratch;
            constexpr bool isList = std::is_same_v<Packed, PackedTenantList>;
            std::string &bytes = isList ? listBytes : tenantBytes;
            // clear() keeps the capacity left by the thread's previous tenant, and the one reserve
            // avoids regrowth while the slices are appended.
            bytes.clear();
            bytes.reserve(buffer->Length());
            const void *data;
            int size;
            while (reader.Next(&data, &size))
                bytes.append(static_cast<const char *>(data), size_t(size));
            if constexpr (isList)
                parsed = parsePackedTenantList(bytes, out->value);
            else
                parsed = parsePackedTenant(bytes.data(), int(bytes.size()), out->value, scratch);
            constexpr size_t kKept = 64 * 1024; // an outsized tenant's buffers are not kept
            // Done after the parse, which still reads these bytes. The swap frees the memory where
            // clear() would keep it: a 200 KiB tenant leaves a capacity above 65,536, so it is
            // released, while a buffer of 3 KiB stays for reuse.
            if (tenantBytes.capacity() > kKept)
                std::string().swap(tenantBytes);
            if (scratch.capacity() > kKept)
                std::string().swap(scratch);
        }
        buffer->Clear();
        return parsed ? Status::OK : Status(StatusCode::INTERNAL, "the answer does not parse");
    }
};
template <>
class SerializationTraits<PackedTenantList> : public PackedSerialization<PackedTenantList>
{
};
template <> class SerializationTraits<PackedTenant> : public PackedSerialization<PackedTenant>
{
};

} // namespace grpc

namespace {

// ListTenants and GetTenant of the tenant service, answered in the packed form.
struct PackedTenantService
{
    // Has the shape of a generated service's callback stub, so that _unary can be given this
    // service or a generated one.
    class Stub
    {
    public:
        // _channel is declared first and so is set before the two methods are built from it; the
        // parameter has already been moved from by then.
        explicit Stub(std::shared_ptr<grpc::ChannelInterface> channel)
            : _channel(std::move(channel)), _list("/wendrel.console.v1.TenantService/ListTenants",
                                                  grpc::internal::RpcMethod::NORMAL_RPC, _channel),
              _get("/wendrel.console.v1.TenantService/GetTenant",
                   grpc::internal::RpcMethod::NORMAL_RPC, _channel)
        {
        }
        Stub *async() { return this; }
        void ListTenants(grpc::ClientContext *context, const cv1::ListTenantsRequest *request,
                         PackedTenantList *reply, std::function<void(grpc::Status)> done)
        {
            // The last two type arguments choose the serializers: the request goes out as an
            // ordinary protobuf message, the reply comes in through
            // SerializationTraits<PackedTenantList>. The context, request and reply are passed by
            // pointer and must live until `done` runs.
            grpc::internal::CallbackUnaryCall<cv1::ListTenantsRequest, PackedTenantList,
                                              grpc::protobuf::MessageLite, PackedTenantList>(
                _channel.get(), _list, context, request, reply, std::move(done));
        }
        void GetTenant(grpc::ClientContext *context, const cv1::GetTenantRequest *request,
                       PackedTenant *reply, std::function<void(grpc::Status)> done)
        {
            grpc::internal::CallbackUnaryCall<cv1::GetTenantRequest, PackedTenant,
                                              grpc::protobuf::MessageLite, PackedTenant>(
                _channel.get(), _get, context, request, reply, std::move(done));
        }

    private:
        std::shared_ptr<grpc::ChannelInterface> _channel;
        grpc::internal::RpcMethod _list;
        grpc::internal::RpcMethod _get;
    };
    static std::unique_ptr<Stub> NewStub(std::shared_ptr<grpc::Channel> channel)
    {
        return std::make_unique<Stub>(std::move(channel));
    }
};

// The same number as ApiCode::unauthenticated.
constexpr int kUnauthenticated = 16;

// Goes through fromStatus to get the user's wording. The text matches no known cause and is short,
// so it is kept: "Cannot reach the server (the connection was closed). The server may be down or
// restarting: …".
ApiError closedError()
{
    return ApiError::fromStatus(grpc::StatusCode::UNAVAILABLE, "the connection was closed");
}

// The app's side of one Watch call; destroying it cancels the call.
class GrpcWatchStream final : public WatchStream
{
public:
    explicit GrpcWatchStream(std::shared_ptr<grpc::ClientContext> context)
        : _context(std::move(context))
    {
    }
    ~GrpcWatchStream() override
    {
        // A call that has ended has nothing left to cancel.
        if (!isEnded())
            _context->TryCancel();
    }

    // Called on the GUI thread from the reactor's posts.
    void onEvent(const cv1::ChangeEvent &event, std::chrono::steady_clock::time_point arrived)
    {
        deliver(event, arrived);
    }
    // An OK status is a normal close and carries no error. A cancelled call comes through here
    // too, with code 1.
    void onDone(int code, const std::string &message)
    {
        if (code == grpc::StatusCode::OK)
            end(std::nullopt);
        else
            end(ApiError::fromStatus(code, message));
    }

protected:
    // Only asks: the stream counts as ended when onDone brings the call's final status.
    void requestCancel() override { _context->TryCancel(); }

private:
    // Shared with the running call, because gRPC needs the context until the call finishes, which
    // can be after this object is gone.
    std::shared_ptr<grpc::ClientContext> _context;
};

} // namespace

GrpcTenantApi::GrpcTenantApi(QByteArray ca, Endpoint endpoint, std::function<void()> onExpired,
                             std::chrono::milliseconds deadline, ChannelSettings channel)
    : _channel(createConsoleChannel(std::move(endpoint), std::move(ca), std::move(channel))),
      _onExpired(std::move(onExpired)), _deadline(deadline)
{
}

// Calls still waiting in _unary hold a copy of this flag and read it when they resume.
GrpcTenantApi::~GrpcTenantApi()
{
    *_alive = false;
}

// Nothing here takes a token away again: hasToken() stays true once this has run.
void GrpcTenantApi::setToken(const QString &token)
{
    _token = token;
}

void GrpcTenantApi::close()
{
    _channel->shutdown();
}

// The path of every unary operation. The request is held by value in the coroutine, so the
// operations can return this task and let their own locals go. A closed channel throws inside the
// task, so the caller sees it at co_await.
template <class Service, class Request, class Reply, class Result, class Invoke>
QCoro::Task<Result> GrpcTenantApi::_unary(Invoke invoke, Request request, bool expiryCheck)
{
    if (_channel->isShutDown())
        throw closedError();
    rpc::CallOptions options{_deadline, std::nullopt};
    if (_token)
        options.bearer =
            _token->toStdString(); // read now: a token set later applies to later calls
    // Copied before the wait, since the client may be destroyed during it; after that no member
    // may be read until the flag has been checked.
    const auto alive = _alive;
    std::optional<ApiError> failure;
    Reply reply;
    try {
        reply = co_await rpc::unary<Service, Request, Reply>(_channel->current(), invoke,
                                                             std::move(request), options);
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!failure) {
        // `co_return reply` moves the local by itself, but a member of a local needs std::move, or
        // the whole tenant list would be copied.
        if constexpr (std::is_same_v<Result, Reply>)
            co_return reply;
        else
            co_return std::move(reply.value); // a packed answer
    }
    // *alive comes first because the later tests read members. A whoAmI answered with 16 while a
    // token is set calls _onExpired and then throws; with no token it only throws.
    if (*alive && expiryCheck && failure->code() == kUnauthenticated && _token && _onExpired)
        _onExpired();
    // Uses only locals, as the client may be gone.
    throw *failure;
}

QCoro::Task<cv1::LoginResponse> GrpcTenantApi::login(QString username, QString password,
                                                     QString code)
{
    cv1::LoginRequest request;
    request.set_username(username.toStdString());
    request.set_password(password.toStdString());
    request.set_totp(code.toStdString());
    // No expiry check: code 16 here means that the credentials were refused, not that a session
    // ended.
    return _unary<cv1::AuthService, cv1::LoginRequest, cv1::LoginResponse>(
        [](auto *a, auto... x) { a->Login(x...); }, std::move(request), false);
}

QCoro::Task<cv1::User> GrpcTenantApi::whoAmI()
{
    auto response = co_await _unary<cv1::AuthService, cv1::WhoAmIRequest, cv1::WhoAmIResponse>(
        [](auto *a, auto... x) { a->WhoAmI(x...); }, cv1::WhoAmIRequest(), true);
    // mutable_user() creates an empty user when the answer has none, so the result is then a
    // default User, not a failure.
    co_return std::move(*response.mutable_user());
}

// Leaves _token set, whether the call succeeds or fails.
QCoro::Task<> GrpcTenantApi::logout()
{
    co_await _unary<cv1::AuthService, cv1::LogoutRequest, cv1::LogoutResponse>(
        [](auto *a, auto... x) { a->Logout(x...); }, cv1::LogoutRequest(), true);
}

QCoro::Task<cv1::ListTenantsResponse> GrpcTenantApi::listTenants()
{
    return _unary<cv1::TenantService, cv1::ListTenantsRequest, cv1::ListTenantsResponse>(
        [](auto *a, auto... x) { a->ListTenants(x...); }, cv1::ListTenantsRequest(), true);
}

QCoro::Task<TenantList> GrpcTenantApi::tenantList()
{
    // The same remote method as listTenants, but read into the packed wrapper, from which _unary
    // moves out the TenantList.
    return _unary<PackedTenantService, cv1::ListTenantsRequest, PackedTenantList, TenantList>(
        [](auto *a, auto... x) { a->ListTenants(x...); }, cv1::ListTenantsRequest(), true);
}

QCoro::Task<cv1::Tenant> GrpcTenantApi::getTenant(QString id)
{
    cv1::GetTenantRequest request;
    request.set_id(id.toStdString());
    return _unary<PackedTenantService, cv1::GetTenantRequest, PackedTenant, cv1::Tenant>(
        [](auto *a, auto... x) { a->GetTenant(x...); }, std::move(request), true);
}

QCoro::Task<cv1::ListRelaysResponse> GrpcTenantApi::listRelays(QString tenantId)
{
    cv1::ListRelaysRequest request;
    request.set_tenant_id(tenantId.toStdString());
    return _unary<cv1::EdgeService, cv1::ListRelaysRequest, cv1::ListRelaysResponse>(
        [](auto *a, auto... x) { a->ListRelays(x...); }, std::move(request), true);
}

QCoro::Task<cv1::Relay> GrpcTenantApi::getRelay(QString id)
{
    cv1::GetRelayRequest request;
    request.set_id(id.toStdString());
    // The answer is the relay itself, with no response message around it, so nothing has to be
    // unwrapped.
    return _unary<cv1::EdgeService, cv1::GetRelayRequest, cv1::Relay>(
        [](auto *a, auto... x) { a->GetRelay(x...); }, std::move(request), true);
}

QCoro::Task<cv1::ListGatewaysResponse> GrpcTenantApi::listGateways(cv1::ListGatewaysRequest request)
{
    return _unary<cv1::EdgeService, cv1::ListGatewaysRequest, cv1::ListGatewaysResponse>(
        [](auto *a, auto... x) { a->ListGateways(x...); }, std::move(request), true);
}

QCoro::Task<cv1::Gateway> GrpcTenantApi::getGateway(QString id)
{
    cv1::GetGatewayRequest request;
    request.set_id(id.toStdString());
    return _unary<cv1::EdgeService, cv1::GetGatewayRequest, cv1::Gateway>(
        [](auto *a, auto... x) { a->GetGateway(x...); }, std::move(request), true);
}

QCoro::Task<cv1::ListAuditResponse> GrpcTenantApi::listAudit(cv1::ListAuditRequest request)
{
    return _unary<cv1::AuditService, cv1::ListAuditRequest, cv1::ListAuditResponse>(
        [](auto *a, auto... x) { a->ListAudit(x...); }, std::move(request), true);
}

// Not a coroutine, so a closed channel throws at the call itself. The token is read once, and a
// later setToken does not reach an open stream. A refused token shows up as the stream's end with
// code 16; _onExpired is not called for it.
std::unique_ptr<WatchStream> GrpcTenantApi::watch()
{
    if (_channel->isShutDown())
        throw closedError();
    auto context = std::make_shared<grpc::ClientContext>(); // no deadline: the stream stays open
    if (_token)
        rpc::addBearer(*context, _token->toStdString());
    cv1::WatchRequest request;
    // A new ObjectType needs its word here too, or the request does not ask for its changes.
    for (const char *type : {"tenant", "relay", "gateway"})
        request.add_object_types(type);

    auto stream = std::make_unique<GrpcWatchStream>(context);
    // The call can outlast the stream. The QPointer turns null when the stream is destroyed, so
    // callbacks that come later do nothing.
    QPointer<GrpcWatchStream> target(stream.get());
    rpc::readStream<cv1::WatchService, cv1::WatchRequest, cv1::ChangeEvent>(
        _channel->current(), context, [](auto *a, auto... x) { a->Watch(x...); },
        std::move(request),
        [target](const cv1::ChangeEvent &event, std::chrono::steady_clock::time_point arrived) {
            if (target)
                target->onEvent(event, arrived);
        },
        [target](const grpc::Status &status) {
            if (target)
                target->onDone(status.error_code(), status.error_message());
        });
    return stream;
}
