#pragma once

#include "devserver/accounts.h"
#include "devserver/call_control.h"
#include "devserver/generator.h"
#include "devserver/simulation.h"
#include "devserver/update_store.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace grpc {
class Server;
class Service;
} // namespace grpc

namespace devserver {

class HttpServer;
class Registry;
class TcpRelay;
class WatchHub;
struct ServiceContext;

struct DevServerOptions
{
    std::string host = "127.0.0.1";
    // 0 picks a free port (tests); -1 leaves the listener off.
    int consolePort = 9300;
    int identityPort = 9500;
    int storePort = 9443;
    int controlPort = -1;
    std::string keyDir; // ca.crt, console/identity/store .crt/.key, update-key.pem
    GeneratorOptions data;
    std::string password = Accounts::kDefaultPassword;
    std::string code = Accounts::kDefaultCode;
    std::chrono::seconds idleTimeout{1800};
    std::vector<ConsoleAccount> extraUsers;
    // 0 sends no heartbeats at all, as a server that never promised them.
    std::chrono::milliseconds heartbeat{5000};
    // Every sign-in answers with exactly this token when not empty (Accounts::setIssuedToken).
    std::string issuedToken;
    // Puts a TCP relay on the console port, in front of the console service, so that the
    // console can be made silent (setConsoleSilent).
    bool consoleRelay = false;
    SimulationOptions simulation;
    Hints hints;
    StoreOptions store;
    // The registry's clock (audit times, updatedAt); empty: the system clock. Tests pin it to
    // make entries of equal times.
    std::function<std::chrono::system_clock::time_point()> clock;
};

enum class Listener
{
    console,
    identity,
    store,
    control
};

// The whole development server: registry, accounts, services, simulation, update store and
// the control endpoint. Tests link it and drive it through this class; the executable wraps
// it with flags. Methods may be called from any thread.
class DevServer
{
public:
    explicit DevServer(DevServerOptions options);
    ~DevServer();
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // Generates the data and opens every listener that has a port; throws std::runtime_error.
    void start();
    void stop();

    int port(Listener which) const;
    const DevServerOptions &options() const { return _options; }
    const GeneratedRegistry &generated() const { return _generated; }

    Registry &registry() { return *_registry; }
    Accounts &accounts() { return *_accounts; }
    CallControl &control() { return *_control; }
    Simulation &simulation() { return *_simulation; }
    UpdateStore &store() { return *_store; }

    // Control for tests.
    void dropWatchStreams(); // they end with UNAVAILABLE; clients reconnect
    void revokeAllTokens();  // every token; open streams end with UNAUTHENTICATED
    size_t openWatchStreams() const;
    void stopListening(Listener which); // the port stays reserved for startListening
    void startListening(Listener which);
    // Fault modes. Silence needs `consoleRelay`: every console connection, open or new, is
    // kept but carries nothing until the silence ends (throws std::logic_error without it).
    void setConsoleSilent(bool silent);
    bool consoleSilent() const;
    int relayedConnections() const;
    // No HEARTBEAT on any watch stream while paused; changes still flow.
    void pauseHeartbeats(bool paused);

private:
    void startGrpc(Listener which);
    void stopGrpc(Listener which);
    HttpResponse handleControl(const HttpRequest &request);

    DevServerOptions _options;
    GeneratedRegistry _generated;
    std::unique_ptr<Registry> _registry;
    std::unique_ptr<Accounts> _accounts;
    std::unique_ptr<CallControl> _control;
    std::unique_ptr<Delayer> _delayer;
    std::unique_ptr<WatchHub> _hub;
    std::unique_ptr<ServiceContext> _context;
    std::vector<std::unique_ptr<grpc::Service>> _consoleServices;
    std::unique_ptr<grpc::Service> _identityService;
    std::unique_ptr<Simulation> _simulation;
    std::unique_ptr<UpdateStore> _store;

    mutable std::mutex _mutex; // guards the listeners and ports below
    std::unique_ptr<grpc::Server> _console;
    std::unique_ptr<grpc::Server> _identity;
    std::unique_ptr<HttpServer> _storeServer;
    std::unique_ptr<HttpServer> _controlServer;
    std::unique_ptr<TcpRelay> _relay;
    int _consolePort = -1; // where the console service itself listens
    int _consoleRelayPort = -1;
    int _identityPort = -1;
    bool _started = false;
};

} // namespace devserver
