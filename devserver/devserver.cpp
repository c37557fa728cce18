/*
 * Runs a whole development backend in one process: generated data fills a registry, gRPC and HTTP
 * listeners serve it, and a simulation goes on changing it. start() builds and connects the parts
 * before it opens a listener, and they are null until then. startListening and stopListening share
 * the server pointers and ports under _mutex, so one listener can be closed and reopened while the
 * others run. HTTP control requests are mapped onto the same methods and parts that tests use
 * directly, and their exceptions become 400 answers.
 */
#include "devserver/devserver.h"

#include "devserver/http_server.h"
#include "devserver/registry.h"
#include "devserver/services.h"
#include "devserver/tcp_relay.h"
#include "devserver/watch_hub.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <stdexcept>

namespace devserver {

namespace {

std::string readFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path);
    return file.readAll().toStdString();
}

// Starts one TLS gRPC server and returns it running. `port` is input and output: 0 asks the system
// for a free port, and the bound number is written back only on success, so a failed start leaves
// the caller's value alone. Services are registered as raw pointers, so the caller must keep them
// alive longer than the server.
std::unique_ptr<grpc::Server> listen(const std::string &host, int *port, const std::string &keyDir,
                                     const std::string &name,
                                     const std::vector<grpc::Service *> &services)
{
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back(
        {readFile(keyDir + "/" + name + ".key"), readFile(keyDir + "/" + name + ".crt")});
    grpc::ServerBuilder builder;
    // Stays 0 unless the bind succeeds, which the check after BuildAndStart relies on.
    int selected = 0;
    builder.AddListeningPort(host + ":" + std::to_string(*port), grpc::SslServerCredentials(tls),
                             &selected);
    for (grpc::Service *service : services)
        builder.RegisterService(service);
    // The client pings every 30 s while a call is open (the watch stream always is); a
    // server that counted those as abuse would close the connection with GOAWAY.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10'000);
    // With zero strikes, no number of early pings leads to a GOAWAY, not even pings closer
    // together than the 10 s above.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.SetMaxReceiveMessageSize(4 * 1024 * 1024);
    builder.SetMaxSendMessageSize(-1); // ListTenants at benchmark scale is tens of MiB
    auto server = builder.BuildAndStart();
    if (!server || selected == 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(*port) +
                                 " for the " + name + " service");
    *port = selected;
    return server;
}

// Absent and empty values both give nullopt, so `ms=` acts like no ms at all and the caller's
// default applies. Text that std::stoll rejects throws, which handleControl turns into a 400.
std::optional<int64_t> integer(const std::map<std::string, std::string> &query,
                               const std::string &key)
{
    const auto it = query.find(key);
    if (it == query.end() || it->second.empty())
        return std::nullopt;
    size_t used = 0;
    const int64_t value = std::stoll(it->second, &used);
    // stoll stops at the first character it cannot use: "12x" gives 12 with used = 2, and the
    // length 3 shows the leftover.
    if (used != it->second.size())
        throw std::invalid_argument(key + " is not a number");
    return value;
}

// Unlike integer(), this keeps an empty value as present: `latest=` gives an empty string, a
// missing latest gives nullopt.
std::optional<std::string> text(const std::map<std::string, std::string> &query,
                                const std::string &key)
{
    const auto it = query.find(key);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

} // namespace

DevServer::DevServer(DevServerOptions options) : _options(std::move(options)) {}

DevServer::~DevServer()
{
    stop();
}

void DevServer::start()
{
    if (_started)
        return;
    _generated = generateRegistry(_options.data);
    // An empty std::function must not be used as the clock, because calling one throws
    // std::bad_function_call.
    _registry =
        _options.clock ? std::make_unique<Registry>(_options.clock) : std::make_unique<Registry>();
    _registry->load(_generated.data);
    _generated.data = {}; // the registry holds it now

    _accounts = std::make_unique<Accounts>(_options.password, _options.code, _options.idleTimeout);
    for (const ConsoleAccount &account : _options.extraUsers)
        _accounts->addConsoleAccount(account);
    _accounts->setIssuedToken(_options.issuedToken);
    _control = std::make_unique<CallControl>();
    _control->setHints(_options.hints);
    _delayer = std::make_unique<Delayer>();
    _hub = std::make_unique<WatchHub>(_options.heartbeat);
    // CallControl and Delayer cannot be copied, so the context refers to the objects owned here,
    // and they must outlive the services made from it. The member order in the class ensures this,
    // as members are destroyed in reverse.
    _context = std::make_unique<ServiceContext>(
        ServiceContext{*_registry, *_accounts, *_control, *_delayer, *_hub});
    _consoleServices = makeConsoleServices(*_context);
    _identityService = makeIdentityService(*_context);

    // The callbacks below capture these plain pointers. They are installed after load(), so
    // filling the registry sends nothing to the hub.
    WatchHub *hub = _hub.get();
    Accounts *accounts = _accounts.get();
    _registry->setListener([hub](const cv1::ChangeEvent &event) { hub->publish(event); });
    _accounts->setRevokeListener([hub](const std::vector<std::string> &tokens) {
        hub->endTokens(tokens,
                       grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "The session was revoked."));
    });
    _hub->setHeartbeatListener([accounts](const std::vector<std::string> &tokens) {
        for (const std::string &token : tokens)
            accounts->touch(token);
    });

    SimulationOptions simulation = _options.simulation;
    // One seed drives both the data and the simulation; a seed set in _options.simulation is
    // overwritten.
    simulation.seed = _options.data.seed;
    _simulation = std::make_unique<Simulation>(*_registry, _generated.pinnedTenants, simulation);
    _store = std::make_unique<UpdateStore>(_options.store, _options.keyDir + "/update-key.pem");

    // Set before the listeners open, because stop() returns at once while this is false. If a
    // later listener throws, the destructor's stop() can still close the ones already open.
    _started = true;
    _consolePort = _options.consolePort;
    // With the relay on, the configured port moves to it: for 9300 the relay takes 9300 and the
    // console service binds a port the system picks. A port of -1 keeps both off.
    if (_options.consoleRelay && _consolePort >= 0) {
        _consoleRelayPort = _consolePort;
        _consolePort = 0; // the service itself on a free port behind the relay
    }
    _identityPort = _options.identityPort;
    for (Listener which :
         {Listener::console, Listener::identity, Listener::store, Listener::control})
        startListening(which);
    _simulation->start();
}

// Goes in the reverse order of start(). The control endpoint closes before the other listeners, so
// no request can reopen one that has just been closed, and the relay goes last, after the service
// behind it. Does nothing when the server is not started.
void DevServer::stop()
{
    if (!_started)
        return;
    _simulation->stop();
    for (Listener which :
         {Listener::control, Listener::store, Listener::identity, Listener::console})
        stopListening(which);
    if (_relay)
        _relay->stop();
    _started = false;
}

// Gives the port a client should connect to, or -1 for a listener that is off. With a relay that
// is the relay's port, not the one the console service itself is bound to.
int DevServer::port(Listener which) const
{
    std::lock_guard lock(_mutex);
    switch (which) {
    case Listener::console:
        return _relay ? _relay->port() : _consolePort;
    case Listener::identity:
        return _identityPort;
    case Listener::store:
        return _storeServer ? _storeServer->port() : -1;
    case Listener::control:
        return _controlServer ? _controlServer->port() : -1;
    }
    return -1;
}

void DevServer::startListening(Listener which)
{
    std::lock_guard lock(_mutex);
    switch (which) {
    case Listener::console:
        if (_console || _consolePort < 0)
            return;
        {
            std::vector<grpc::Service *> services;
            for (const auto &service : _consoleServices)
                services.push_back(service.get());
            // _consolePort may be 0 on the first start. listen() replaces it with the bound port,
            // so a later restart asks for the same number, the one the relay was given.
            _console = listen(_options.host, &_consolePort, _options.keyDir, "console", services);
        }
        // Made once, after listen() has settled the target port. It keeps running while the
        // console is stopped, so the port clients use does not change.
        if (_options.consoleRelay && !_relay) {
            _relay = std::make_unique<TcpRelay>(_options.host, _consoleRelayPort, _consolePort);
            _relay->start();
        }
        return;
    case Listener::identity:
        if (_identity || _identityPort < 0)
            return;
        _identity = listen(_options.host, &_identityPort, _options.keyDir, "identity",
                           {_identityService.get()});
        return;
    case Listener::store:
        if (_options.storePort < 0)
            return;
        if (!_storeServer) {
            _storeServer = std::make_unique<HttpServer>(
                _options.host, _options.storePort,
                [store = _store.get()](const HttpRequest &request) {
                    return store->handle(request);
                },
                HttpServer::Tls{_options.keyDir + "/store.crt", _options.keyDir + "/store.key"});
        }
        _storeServer->start();
        _store->setBaseUrl("https://" + _options.host + ":" + std::to_string(_storeServer->port()));
        return;
    case Listener::control:
        if (_options.controlPort < 0)
            return;
        if (!_controlServer) {
            // Binds to the loopback address whatever _options.host says, so control requests must
            // come from this machine.
            _controlServer = std::make_unique<HttpServer>(
                "127.0.0.1", _options.controlPort,
                [this](const HttpRequest &request) { return handleControl(request); });
        }
        _controlServer->start();
        return;
    }
}

// Closes one listener but keeps the service objects, so startListening can open it again. For the
// gRPC servers the pointer is taken out under the lock and the lock released before the slow part:
// port() can answer while Shutdown waits, and a second call finds null and returns.
void DevServer::stopListening(Listener which)
{
    std::unique_lock lock(_mutex);
    switch (which) {
    case Listener::console: {
        if (!_console)
            return;
        auto server = std::move(_console);
        lock.unlock();
        // Watch streams do not finish by themselves and would hold Shutdown until its deadline, so
        // they are ended first; then the answers still held back are sent. gRPC cancels calls that
        // are still open after the 2 s.
        _hub->endAll(grpc::Status(grpc::StatusCode::UNAVAILABLE, "The server is going away."));
        _delayer->flush();
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        return;
    }
    case Listener::identity: {
        if (!_identity)
            return;
        auto server = std::move(_identity);
        lock.unlock();
        // The delayer is shared by both services, so this also releases console answers that are
        // being held back.
        _delayer->flush();
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        return;
    }
    case Listener::store:
        if (_storeServer)
            _storeServer->stop();
        return;
    case Listener::control:
        if (_controlServer)
            _controlServer->stop();
        return;
    }
}

void DevServer::dropWatchStreams()
{
    _hub->endAll(
        grpc::Status(grpc::StatusCode::UNAVAILABLE, "The server dropped the watch stream."));
}

void DevServer::revokeAllTokens()
{
    _accounts->revokeAll();
    // Streams whose token had already idled out are ended too.
    _hub->endAll(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "The session was revoked."));
}

void DevServer::setConsoleSilent(bool silent)
{
    std::lock_guard lock(_mutex);
    if (!_relay)
        throw std::logic_error("silence needs the console relay (consoleRelay, --relay)");
    _relay->setSilent(silent);
}

bool DevServer::consoleSilent() const
{
    std::lock_guard lock(_mutex);
    return _relay && _relay->silent();
}

int DevServer::relayedConnections() const
{
    std::lock_guard lock(_mutex);
    return _relay ? _relay->connections() : 0;
}

void DevServer::pauseHeartbeats(bool paused)
{
    _hub->setHeartbeatsPaused(paused);
}

size_t DevServer::openWatchStreams() const
{
    return _hub ? _hub->openStreams() : 0;
}

// Carries out one control request. A branch that succeeds falls through to the "ok" at the end,
// apart from /status, which returns its own JSON. Bad input throws and is answered with 400 and
// the exception text; an unknown path or tenant gives 404.
HttpResponse DevServer::handleControl(const HttpRequest &request)
{
    const auto &q = request.query;
    // Has no name for the control listener, so a control request cannot stop the server that
    // carries it.
    const auto listenerOf = [&]() -> Listener {
        const std::string name = text(q, "service").value_or("");
        if (name == "console")
            return Listener::console;
        if (name == "identity")
            return Listener::identity;
        if (name == "store")
            return Listener::store;
        throw std::invalid_argument("service must be console, identity or store");
    };
    try {
        if (request.path == "/status") {
            const QJsonObject status{
                {"openWatchStreams", qint64(openWatchStreams())},
                {"silent", consoleSilent()},
                {"heartbeatsPaused", _hub->heartbeatsPaused()},
                {"relayedConnections", relayedConnections()},
                {"registryVersion", qint64(_registry->version())},
                {"simulatedChanges", qint64(_simulation->changes())},
                {"consolePort", port(Listener::console)},
                {"identityPort", port(Listener::identity)},
                {"storePort", port(Listener::store)},
            };
            return HttpResponse::text(200, QJsonDocument(status).toJson().toStdString(),
                                      "application/json");
        }
        if (request.path == "/drop-streams") {
            dropWatchStreams();
        } else if (request.path == "/revoke-tokens") {
            revokeAllTokens();
        } else if (request.path == "/fail") {
            const std::string path = text(q, "method").value_or("");
            if (path.empty())
                throw std::invalid_argument("method is required");
            // The default 14 is UNAVAILABLE. 0 is refused because it means OK, and 16 is the
            // highest code gRPC defines.
            const int64_t code = integer(q, "code").value_or(14);
            if (code < 1 || code > 16)
                throw std::invalid_argument("code must be 1 to 16");
            _control->failNext(path, int(integer(q, "count").value_or(1)), grpc::StatusCode(code),
                               text(q, "message").value_or(""));
        } else if (request.path == "/latency") {
            _control->setLatency(std::chrono::milliseconds(integer(q, "ms").value_or(0)),
                                 text(q, "method").value_or(""));
        } else if (request.path == "/delay-next") {
            const std::string path = text(q, "method").value_or("");
            if (path.empty())
                throw std::invalid_argument("method is required");
            _control->delayNext(path, int(integer(q, "count").value_or(1)),
                                std::chrono::milliseconds(integer(q, "ms").value_or(0)));
        } else if (request.path == "/jitter") {
            _control->setJitter(std::chrono::milliseconds(integer(q, "ms").value_or(0)),
                                text(q, "method").value_or(""));
        } else if (request.path == "/silence") {
            // Only "1" and "true" turn silence on. A missing value counts as on, while `on=0` ends
            // the silence.
            const std::string on = text(q, "on").value_or("1");
            setConsoleSilent(on == "1" || on == "true");
        } else if (request.path == "/issue-token") {
            _accounts->setIssuedToken(text(q, "text").value_or(""));
        } else if (request.path == "/heartbeats") {
            const std::string paused = text(q, "paused").value_or("1");
            pauseHeartbeats(paused == "1" || paused == "true");
        } else if (request.path == "/hints") {
            // Starts from empty hints, so a parameter left out clears what an earlier request set;
            // /hints without a query removes them all.
            Hints hints;
            hints.latest = text(q, "latest");
            hints.minimum = integer(q, "minimum");
            hints.refusal = text(q, "refusal");
            hints.refuseBelow = integer(q, "refuseBelow");
            _control->setHints(hints);
        } else if (request.path == "/stop") {
            stopListening(listenerOf());
        } else if (request.path == "/start") {
            startListening(listenerOf());
        } else if (request.path == "/simulation") {
            if (const auto rate = text(q, "rate"))
                _simulation->setRate(std::stod(*rate));
            if (const auto burst = text(q, "burst"))
                _simulation->setBurst(*burst == "1" || *burst == "true");
        } else if (request.path == "/edit") {
            // One record edit of a tenant, as a user of the registry would make it.
            const std::string id = text(q, "tenant").value_or("");
            const std::string name = text(q, "name").value_or("");
            if (id.empty() || name.empty())
                throw std::invalid_argument("tenant and name are required");
            if (!_registry->editTenant(id, text(q, "user").value_or("control"),
                                       [&](cv1::Tenant &tenant) { tenant.set_name(name); }))
                return HttpResponse::text(404, "no tenant " + id + "\n");
        } else if (request.path == "/step") {
            for (int64_t i = integer(q, "count").value_or(1); i > 0; --i)
                _simulation->step();
        } else {
            return HttpResponse::text(404, "unknown control path " + request.path + "\n");
        }
    } catch (const std::exception &e) {
        // Also reached when /start cannot bind its port or /silence finds no relay, so the caller
        // gets the reason as text.
        return HttpResponse::text(400, std::string(e.what()) + "\n");
    }
    return HttpResponse::text(200, "ok\n");
}

} // namespace devserver
