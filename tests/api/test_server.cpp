/*
 * Runs a gRPC server inside the test process, over TLS on a loopback port, and answers console and
 * identity calls with canned data. Unary handlers fill their reply and finish through one helper,
 * which records the call and applies the current script; the watch handler reads the script
 * itself. Handlers run on gRPC threads while the test thread sets scripts and reads records, so
 * the script, the recorded calls and the last watch request share one mutex and are handed out as
 * copies. A test sets the script before the call it is meant for and reads the records afterwards.
 */
#include "tests/api/test_server.h"

#include "wendrel_rpc/src/rpc.h"

#include <thread>

namespace {

// Applies the script to a unary call: records it, waits, adds metadata, maybe fails.
grpc::Status answer(TestServer &server, grpc::ServerContext *context, const char *method)
{
    // Recorded before the delay, so a test also finds a call whose client gave up at its deadline
    // while the server was still sleeping.
    server.record(context, method);
    // One copy serves the whole answer. The lock is not held during the sleep, and a script set
    // meanwhile applies only to later calls.
    const ServerScript script = server.script();
    if (script.delay.count() > 0)
        std::this_thread::sleep_for(script.delay); // the server side of a slow answer
    for (const auto &[k, v] : script.headers)
        context->AddInitialMetadata(k, v);
    for (const auto &[k, v] : script.trailers)
        context->AddTrailingMetadata(k, v);
    // When a failure is scripted, gRPC sends the status without the reply the handler has filled
    // in; the metadata added above still goes out.
    return script.fail.value_or(grpc::Status::OK);
}

// Derives the tenant from its id so that a test can predict it: "t1" is named "Tenant t1" and its
// company "Example t1". The version and the reporting count are the same for every id.
cv1::Tenant tenant(const std::string &id)
{
    cv1::Tenant t;
    t.set_id(id);
    t.set_name("Tenant " + id);
    t.set_status("active");
    (*t.mutable_company())["name"] = "Example " + id;
    t.mutable_live()->set_receivers_reporting(3);
    t.set_version(7);
    return t;
}

} // namespace

struct TestServer::Services
{
    explicit Services(TestServer &s) : auth(s), tenants(s), edge(s), audit(s), watch(s), identity(s)
    {
    }

    struct Auth final : cv1::AuthService::Service
    {
        explicit Auth(TestServer &s) : server(s) {}
        grpc::Status Login(grpc::ServerContext *c, const cv1::LoginRequest *rq,
                           cv1::LoginResponse *rs) override
        {
            // Echoes both credentials, so the token shows what arrived: "ada" with code "123"
            // gives "console-token-for-ada/123". Without a code the slash is still there.
            rs->set_token("console-token-for-" + rq->username() + "/" + rq->totp());
            rs->mutable_user()->set_username(rq->username());
            // Login and Logout exist in both the console and the identity service, so their labels
            // carry a prefix. lastCall compares the whole label: "Login" alone finds nothing.
            return answer(server, c, "console.Login");
        }
        grpc::Status WhoAmI(grpc::ServerContext *c, const cv1::WhoAmIRequest *,
                            cv1::WhoAmIResponse *rs) override
        {
            rs->mutable_user()->set_username("ada");
            rs->mutable_user()->add_roles(cv1::ROLE_VIEWER);
            return answer(server, c, "console.WhoAmI");
        }
        grpc::Status Logout(grpc::ServerContext *c, const cv1::LogoutRequest *,
                            cv1::LogoutResponse *) override
        {
            return answer(server, c, "console.Logout");
        }
        TestServer &server;
    } auth;

    struct Tenants final : cv1::TenantService::Service
    {
        explicit Tenants(TestServer &s) : server(s) {}
        grpc::Status ListTenants(grpc::ServerContext *c, const cv1::ListTenantsRequest *,
                                 cv1::ListTenantsResponse *rs) override
        {
            *rs->add_tenants() = tenant("t1");
            *rs->add_tenants() = tenant("t2");
            rs->set_version(42);
            return answer(server, c, "ListTenants");
        }
        grpc::Status GetTenant(grpc::ServerContext *c, const cv1::GetTenantRequest *rq,
                               cv1::Tenant *rs) override
        {
            *rs = tenant(rq->id());
            return answer(server, c, "GetTenant");
        }
        TestServer &server;
    } tenants;

    struct Edge final : cv1::EdgeService::Service
    {
        explicit Edge(TestServer &s) : server(s) {}
        grpc::Status ListRelays(grpc::ServerContext *c, const cv1::ListRelaysRequest *rq,
                                cv1::ListRelaysResponse *rs) override
        {
            auto *relay = rs->add_relays();
            relay->set_id("r1");
            relay->set_tenant(rq->tenant_id());
            return answer(server, c, "ListRelays");
        }
        grpc::Status GetRelay(grpc::ServerContext *c, const cv1::GetRelayRequest *rq,
                              cv1::Relay *rs) override
        {
            rs->set_id(rq->id());
            rs->set_hub(true);
            return answer(server, c, "GetRelay");
        }
        grpc::Status ListGateways(grpc::ServerContext *c, const cv1::ListGatewaysRequest *rq,
                                  cv1::ListGatewaysResponse *rs) override
        {
            // Page size 2 for tenant "t1" gives "t1-g0" and "t1-g1"; zero gives an empty page.
            // Numbering restarts on each page, so ids repeat from one page to the next.
            for (int i = 0; i < rq->page_size(); ++i)
                rs->add_gateways()->set_id(rq->tenant_id() + "-g" + std::to_string(i));
            rs->set_total(1234);
            // The token grows by one character per page, from "" to "+" to "++", which shows that
            // the client sent back the last one. It is not empty on any page, so a test must stop
            // paging by itself.
            rs->set_next_page_token(rq->page_token() + "+");
            return answer(server, c, "ListGateways");
        }
        grpc::Status GetGateway(grpc::ServerContext *c, const cv1::GetGatewayRequest *rq,
                                cv1::Gateway *rs) override
        {
            rs->set_id(rq->id());
            rs->mutable_live()->set_connected(true);
            return answer(server, c, "GetGateway");
        }
        TestServer &server;
    } edge;

    struct Audit final : cv1::AuditService::Service
    {
        explicit Audit(TestServer &s) : server(s) {}
        grpc::Status ListAudit(grpc::ServerContext *c, const cv1::ListAuditRequest *rq,
                               cv1::ListAuditResponse *rs) override
        {
            auto *entry = rs->add_entries();
            entry->set_seq(9);
            entry->set_object_id(rq->object_id());
            entry->set_after_json("{\"name\":\"x\"}");
            return answer(server, c, "ListAudit");
        }
        TestServer &server;
    } audit;

    struct Watcher final : cv1::WatchService::Service
    {
        explicit Watcher(TestServer &s) : server(s) {}
        grpc::Status Watch(grpc::ServerContext *c, const cv1::WatchRequest *rq,
                           grpc::ServerWriter<cv1::ChangeEvent> *writer) override
        {
            // This handler does not go through answer(), so the scripted delay, headers, trailers
            // and unary failure have no effect on a watch.
            server.record(c, "Watch");
            server.noteWatchRequest(*rq);
            const ServerScript script = server.script();
            for (const auto &event : script.watchEvents)
                writer->Write(event);
            if (script.watchHold) {
                // Checks every 5 ms whether the call was cancelled. Until then the handler keeps
                // its server thread, and watchEnd is not used.
                while (!c->IsCancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return grpc::Status::CANCELLED;
            }
            return script.watchEnd;
        }
        TestServer &server;
    } watch;

    struct Identity final : iv1::AuthService::Service
    {
        explicit Identity(TestServer &s) : server(s) {}
        grpc::Status Login(grpc::ServerContext *c, const iv1::LoginRequest *rq,
                           iv1::LoginResponse *rs) override
        {
            *rs = server.script().identityLogin;
            // A script may fill other login fields and leave the token out; a scripted token wins
            // over this one.
            if (rs->token().empty())
                rs->set_token("identity-token-for-" + rq->username());
            return answer(server, c, "identity.Login");
        }
        grpc::Status Logout(grpc::ServerContext *c, const iv1::LogoutRequest *,
                            iv1::LogoutResponse *) override
        {
            return answer(server, c, "identity.Logout");
        }
        TestServer &server;
    } identity;
};

TestServer::TestServer(const QByteArray &certPem, const QByteArray &keyPem)
    : _services(std::make_unique<Services>(*this))
{
    rpc::keepGrpcAlive();
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({keyPem.toStdString(), certPem.toStdString()});
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port. BuildAndStart writes the chosen one to _port, so
    // port() is meaningful only after it.
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &_port);
    // gRPC keeps plain pointers to the services. _services is declared before _server and is
    // therefore destroyed after it.
    builder.RegisterService(&_services->auth);
    builder.RegisterService(&_services->tenants);
    builder.RegisterService(&_services->edge);
    builder.RegisterService(&_services->audit);
    builder.RegisterService(&_services->watch);
    builder.RegisterService(&_services->identity);
    _server = builder.BuildAndStart();
}

TestServer::~TestServer()
{
    // A deadline of now cancels open calls at once, which also ends a held watch. Shutdown waits
    // for running handlers, so none still uses the mutex or the records, which are destroyed
    // before _server.
    _server->Shutdown(std::chrono::system_clock::now());
}

void TestServer::setScript(ServerScript script)
{
    std::lock_guard lock(_mutex);
    _script = std::move(script);
}

ServerScript TestServer::script()
{
    std::lock_guard lock(_mutex);
    return _script;
}

std::vector<SeenCall> TestServer::calls()
{
    std::lock_guard lock(_mutex);
    return _calls;
}

std::optional<SeenCall> TestServer::lastCall(const std::string &method)
{
    std::lock_guard lock(_mutex);
    // Searches from the newest call, so a repeated method gives its latest one.
    for (auto it = _calls.rbegin(); it != _calls.rend(); ++it)
        if (it->method == method)
            return *it;
    return std::nullopt;
}

void TestServer::record(grpc::ServerContext *context, std::string method)
{
    SeenCall call{std::move(method), {}};
    // The metadata views belong to the call and need not end in a null byte, so they are copied
    // with their lengths. Repeated keys are all kept.
    for (const auto &[k, v] : context->client_metadata())
        call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    // The authority is not part of client_metadata; keep it for the server-name test.
    const grpc::string_ref authority = context->ExperimentalGetAuthority();
    call.metadata.emplace(":authority", std::string(authority.data(), authority.size()));
    // Locked only now, so that handlers running in parallel do not wait while the metadata is
    // copied.
    std::lock_guard lock(_mutex);
    _calls.push_back(std::move(call));
}

void TestServer::noteWatchRequest(const cv1::WatchRequest &request)
{
    std::lock_guard lock(_mutex);
    _lastWatch = request;
}

cv1::WatchRequest TestServer::lastWatchRequest()
{
    // Before the first watch this is a default message with all fields unset.
    std::lock_guard lock(_mutex);
    return _lastWatch;
}
