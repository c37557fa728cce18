/*
 * Exposes the accounts, the registry and the watch hub as callback-style gRPC services. Each unary
 * handler wraps its work in a lambda and passes it to answer(), which decides whether the work
 * runs and when its status is sent. The registry reads begin that work with authorize(), which
 * goes from the authorization header to a session, then to a console user, then to a role check.
 * Watch is a stream, so it repeats the hint and admission steps itself and registers its reactor
 * with the hub. The service classes hold a reference to one shared ServiceContext, which must
 * outlive them.
 */
#include "devserver/services.h"

#include "devserver/accounts.h"
#include "devserver/call_control.h"
#include "devserver/registry.h"
#include "devserver/watch_hub.h"

#include "wendrel/console/v1/console.grpc.pb.h"
#include "wendrel/identity/v1/identity.grpc.pb.h"

namespace devserver {

namespace {

using grpc::CallbackServerContext;
using grpc::ServerUnaryReactor;
using grpc::Status;

// Gives an empty string when the call carries no such header, so callers cannot tell a missing
// header from an empty one. Pass the name in lower case, as gRPC metadata keys are.
std::string header(const CallbackServerContext &context, const char *name)
{
    const auto &metadata = context.client_metadata();
    const auto it = metadata.find(name);
    // Metadata values are not NUL-terminated, so the copy needs the explicit length.
    return it == metadata.end() ? std::string() : std::string(it->second.data(), it->second.size());
}

// Every unary answer goes through here: hints, refusal and injected failures first, then
// the work, then the configured delay (the answer is computed now and sent later).
template <class Work>
ServerUnaryReactor *answer(ServiceContext &services, CallbackServerContext *context,
                           const char *methodPath, Work &&work)
{
    // The default reactor belongs to the call context: it is not deleted here, and the call stays
    // open until Finish is called on it.
    ServerUnaryReactor *reactor = context->DefaultReactor();
    services.control.addHintHeaders(*context);
    Status status;
    // A refusal takes the place of the work: the lambda is not run, so nothing is authenticated,
    // read or revoked.
    if (auto refused = services.control.admit(methodPath, *context))
        status = *refused;
    else
        status = work();
    // Refused calls are delayed as well. With a delay of 200 ms, a registry change made 100 ms
    // after the work ran is missing from the answer. A delay of zero finishes the call right here.
    const auto delay = services.control.delayFor(methodPath);
    // Copies the reactor pointer and the status because this function has returned by the time the
    // callback runs; capturing by reference would leave it with dead locals.
    if (delay.count() > 0)
        services.delayer.after(delay, [reactor, status] { reactor->Finish(status); });
    else
        reactor->Finish(status);
    return reactor;
}

// The signed-in console user of a call; `reading` also asks for a role that may read.
Status authorize(ServiceContext &services, const CallbackServerContext &context, bool reading,
                 Session *session = nullptr, cv1::User *user = nullptr)
{
    Session own;
    cv1::User ownUser;
    session = session ? session : &own;
    user = user ? user : &ownUser;
    // Must come first: it fills the session that the user lookup below reads. The first failing
    // step decides the status the client sees.
    if (Status status = services.accounts.authenticate(header(context, "authorization"), session);
        !status.ok())
        return status;
    if (Status status = services.accounts.consoleUser(*session, user); !status.ok())
        return status;
    // Checked last because the roles come from the user just looked up. With `reading` false, a
    // signed-in user whose roles do not allow reading still gets OK.
    if (reading && !Accounts::canRead(*user))
        return Status(grpc::StatusCode::PERMISSION_DENIED,
                      "Your roles do not allow reading the registry.");
    return Status::OK;
}

class ConsoleAuth final : public cv1::AuthService::CallbackService
{
public:
    explicit ConsoleAuth(ServiceContext &services) : _s(services) {}

    ServerUnaryReactor *Login(CallbackServerContext *context, const cv1::LoginRequest *request,
                              cv1::LoginResponse *response) override
    {
        // No authorize() here, since the caller has no session yet. Capturing by reference works
        // because answer() runs the lambda before it returns.
        return answer(_s, context, method::kLogin,
                      [&] { return _s.accounts.consoleLogin(*request, response); });
    }

    ServerUnaryReactor *WhoAmI(CallbackServerContext *context, const cv1::WhoAmIRequest *,
                               cv1::WhoAmIResponse *response) override
    {
        return answer(_s, context, method::kWhoAmI, [&] {
            // The user is written straight into the response. No read role is asked for, so users
            // who may not read the registry can still ask who they are. If a step fails, gRPC
            // sends the error status without the message.
            return authorize(_s, *context, false, nullptr, response->mutable_user());
        });
    }

    ServerUnaryReactor *Logout(CallbackServerContext *context, const cv1::LogoutRequest *,
                               cv1::LogoutResponse *) override
    {
        return answer(_s, context, method::kLogout, [&] {
            Session session;
            const std::string authorization = header(*context, "authorization");
            // Authenticating first turns a logout without a valid session into an error instead of
            // a silent OK. The session itself is not used further.
            if (Status status = _s.accounts.authenticate(authorization, &session); !status.ok())
                return status;
            // Takes the whole header value, the same string that was just authenticated, not the
            // bare token.
            _s.accounts.revoke(authorization);
            return Status::OK;
        });
    }

private:
    ServiceContext &_s;
};

class Tenants final : public cv1::TenantService::CallbackService
{
public:
    explicit Tenants(ServiceContext &services) : _s(services) {}

    ServerUnaryReactor *ListTenants(CallbackServerContext *context, const cv1::ListTenantsRequest *,
                                    cv1::ListTenantsResponse *response) override
    {
        return answer(_s, context, method::kListTenants, [&] {
            if (Status status = authorize(_s, *context, true); !status.ok())
                return status;
            _s.registry.listTenants(response);
            return Status::OK;
        });
    }

    ServerUnaryReactor *GetTenant(CallbackServerContext *context,
                                  const cv1::GetTenantRequest *request,
                                  cv1::Tenant *response) override
    {
        return answer(_s, context, method::kGetTenant, [&] {
            if (Status status = authorize(_s, *context, true); !status.ok())
                return status;
            return _s.registry.getTenant(request->id(), response);
        });
    }

private:
    ServiceContext &_s;
};

class Edge final : public cv1::EdgeService::CallbackService
{
public:
    explicit Edge(ServiceContext &services) : _s(services) {}

    ServerUnaryReactor *ListRelays(CallbackServerContext *context,
                                   const cv1::ListRelaysRequest *request,
                                   cv1::ListRelaysResponse *response) override
    {
        return answer(_s, context, method::kListRelays, [&] {
            if (Status status = authorize(_s, *context, true); !status.ok())
                return status;
            // Returns no status, so once the caller is authorized the answer is OK whatever the
            // tenant id.
            _s.registry.listRelays(request->tenant_id(), response);
            return Status::OK;
        });
    }

    ServerUnaryReactor *GetRelay(CallbackServerContext *context,
                                 const cv1::GetRelayRequest *request, cv1::Relay *response) override
    {
        return answer(_s, context, method::kGetRelay, [&] {
            if (Status status = authorize(_s, *context, true); !status.ok())
                return status;
            return _s.registry.getRelay(request->id(), response);
        });
    }

    ServerUnaryReactor *ListGateways(CallbackServerContext *context,
                                     const cv1::ListGatewaysRequest *request,
                                     cv1::ListGatewaysResponse *response) override
    {
        return answer(_s, context, method::kListGateways, [&] {
            if (Status status = authorize(_s, *context, true); !status.ok())
                return status;
            // Filled by position, so the order must match the fields of GatewayQuery. The last
            // four are all strings: swapping two of them still compiles but filters by the wrong
            // value.
            return _s.registry.listGateways({request->page_size(), request->page_token(),
                                             request->tenant_id(), request->relay_id(),
                                             request->text()},
                                            response);
        });
    }

    ServerUnaryReactor *GetGateway(CallbackServerContext *context,
                                   const cv1::GetGatewayRequest *request,
                                   cv1::Gateway *response) override
    {
        return answer(_s, context, method::kGetGateway, [&] {
            if (Status status = authorize(_s, *context, true); !status.ok())
                return status;
            return _s.registry.getGateway(request->id(), response);
        });
    }

private:
    ServiceContext &_s;
};

class Audit final : public cv1::AuditService::CallbackService
{
public:
    explicit Audit(ServiceContext &services) : _s(services) {}

    ServerUnaryReactor *ListAudit(CallbackServerContext *context,
                                  const cv1::ListAuditRequest *request,
                                  cv1::ListAuditResponse *response) override
    {
        return answer(_s, context, method::kListAudit, [&] {
            if (Status status = authorize(_s, *context, true); !status.ok())
                return status;
            // Positional too, in the field order of AuditQuery: page size, page token, user,
            // object type, object id.
            return _s.registry.listAudit({request->page_size(), request->page_token(),
                                          request->user(), request->object_type(),
                                          request->object_id()},
                                         response);
        });
    }

private:
    ServiceContext &_s;
};

// A Watch call that is answered with an error status at once.
class RefusedWatch final : public grpc::ServerWriteReactor<cv1::ChangeEvent>
{
public:
    // Finishing inside the constructor is allowed: gRPC holds the operation back until the reactor
    // has been returned from the handler.
    explicit RefusedWatch(const Status &status) { Finish(status); }
    // gRPC calls this last, after which nothing uses the reactor. It deletes itself, so it must be
    // created with new.
    void OnDone() override { delete this; }
};

class Streams final : public cv1::WatchService::CallbackService
{
public:
    explicit Streams(ServiceContext &services) : _s(services) {}

    grpc::ServerWriteReactor<cv1::ChangeEvent> *Watch(CallbackServerContext *context,
                                                      const cv1::WatchRequest *request) override
    {
        // Same order as in answer(), but without the configured delay, so a refused or accepted
        // watch is not held back here.
        _s.control.addHintHeaders(*context);
        Status status;
        if (auto refused = _s.control.admit(method::kWatch, *context))
            status = *refused;
        else
            status = authorize(_s, *context, true);
        // The handler has to return a reactor even on failure, so the error travels in one that
        // finishes at once.
        if (!status.ok())
            return new RefusedWatch(status);
        // Built only after authorization succeeded. The stream gets the bare token, unlike
        // revoke() in the logout handlers, which takes the full header value.
        auto *stream =
            new WatchStream(_s.hub, Accounts::tokenOf(header(*context, "authorization")),
                            {request->object_types().begin(), request->object_types().end()});
        // From here on the hub and gRPC both hold this raw pointer.
        _s.hub.add(stream);
        return stream;
    }

private:
    ServiceContext &_s;
};

class IdentityAuth final : public iv1::AuthService::CallbackService
{
public:
    explicit IdentityAuth(ServiceContext &services) : _s(services) {}

    ServerUnaryReactor *Login(CallbackServerContext *context, const iv1::LoginRequest *request,
                              iv1::LoginResponse *response) override
    {
        // Has its own method path, so admission and delay are looked up separately from the
        // console login.
        return answer(_s, context, method::kIdentityLogin,
                      [&] { return _s.accounts.identityLogin(*request, response); });
    }

    ServerUnaryReactor *Logout(CallbackServerContext *context, const iv1::LogoutRequest *,
                               iv1::LogoutResponse *) override
    {
        // Follows the console logout but works on the identity method path; both revoke through
        // the same accounts object.
        return answer(_s, context, method::kIdentityLogout, [&] {
            Session session;
            const std::string authorization = header(*context, "authorization");
            if (Status status = _s.accounts.authenticate(authorization, &session); !status.ok())
                return status;
            _s.accounts.revoke(authorization);
            return Status::OK;
        });
    }

private:
    ServiceContext &_s;
};

} // namespace

// The caller owns the services and must keep them alive while a server uses them, because gRPC's
// server builder registers plain pointers. The identity service is not in this list.
std::vector<std::unique_ptr<grpc::Service>> makeConsoleServices(ServiceContext &context)
{
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(std::make_unique<ConsoleAuth>(context));
    services.push_back(std::make_unique<Tenants>(context));
    services.push_back(std::make_unique<Edge>(context));
    services.push_back(std::make_unique<Audit>(context));
    services.push_back(std::make_unique<Streams>(context));
    return services;
}

// Returned on its own, so the caller chooses which server it is registered with. The same lifetime
// rules apply as for the console services.
std::unique_ptr<grpc::Service> makeIdentityService(ServiceContext &context)
{
    return std::make_unique<IdentityAuth>(context);
}

} // namespace devserver
