// Soak of the live data: a signed-in Workspace with tenants, relays and gateway pagers loaded
// against an in-process quarrow-devserver whose simulation runs in burst mode, while a driver
// injects random faults. After every round the faults stop and the simulation pauses (a quiet
// period); then every store must come to hold exactly what the server holds.
//
//   soak_test [--faults N] [--seed S] [--verbose]
//
// Prints one line: faults injected, quiet periods checked, divergences, peak RSS. Exits 1 when
// any store diverged or memory grew without bound.

#include "app/api/grpc_api.h"
#include "app/api/tenant_details.h"
#include "app/state/edge_store.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "bench/support/resident_memory.h"
#include "devserver/call_control.h"
#include "devserver/devserver.h"
#include "devserver/registry.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QTimer>

#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

using namespace std::chrono_literals;
namespace method = devserver::method;

namespace {

// The condition never holds, so waitUntil runs to its time limit and its result can be ignored.
void pause(std::chrono::milliseconds span)
{
    waitUntil([] { return false; }, span);
}

// Equals goes field by field and takes repeated fields as ordered lists, so the same entries in
// another order count as a difference.
bool same(const google::protobuf::Message &a, const google::protobuf::Message &b)
{
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

// One object serves one run: run() owns the sequence, while chaos() and quiet() only act on the
// server and raise the counters.
class Soak
{
public:
    Soak(unsigned seed, bool verbose) : _random(seed), _verbose(verbose) {}

    // Faults come in rounds of at most ten, so a target of 25 gives rounds of 10, 10 and 5 and
    // three checks. Returns 0 on success, 1 on divergence, unbounded growth or an expiry, and 2
    // when the watch never went live at the start.
    int run(int faultTarget)
    {
        devserver::DevServerOptions options;
        options.consolePort = 0;
        options.identityPort = -1;
        options.storePort = -1;
        options.keyDir = devFile(".").toStdString();
        options.consoleRelay = true;
        // silenceFloor below is set as five of these, so the two have to change together.
        options.heartbeat = 300ms;
        options.data.seed = 11;
        // With no steady rate and burst off, the first loads below run against still data. chaos()
        // switches the burst on, and quiet() can stop all change by switching it off.
        options.simulation.rate = 0;
        options.simulation.burst = false;
        options.simulation.burstRate = 150;
        _server = std::make_unique<devserver::DevServer>(options);
        _server->start();

        auto api = std::make_unique<GrpcTenantApi>(
            readDevFile("ca.crt"),
            Endpoint{"127.0.0.1", _server->port(devserver::Listener::console),
                     "console.quarrow.test"},
            [] {}, 5s);
        // The token has to be in place before the api is moved into the workspace below, since the
        // local pointer is null from then on.
        const auto login = awaitTask(api->login("owner", "quarrow-dev", QString()));
        api->setToken(QString::fromStdString(login.token()));
        WatchTimings timings;
        timings.backoff = {100ms, 200ms, 400ms, 800ms};
        timings.silenceFloor = 1500ms; // five heartbeats of this server
        _workspace = std::make_unique<Workspace>(
            std::move(api), [this] { ++_expiries; }, 200ms, timings);
        _workspace->start();
        if (!waitUntil([&] { return _workspace->status() == WatchStatus::live; }, 20s)) {
            std::cerr << "soak: the watch never went live\n";
            return 2;
        }
        awaitTask(_workspace->tenants().ensureLoaded());
        awaitTask(_workspace->edge().ensureRelays());
        const auto tenantIds = _server->registry().tenantIds();
        _openTenants = {QString::fromStdString(tenantIds.at(tenantIds.size() / 3)),
                        QString::fromStdString(_server->generated().bigTenant)};
        _workspace->view().gatewaysVisible = true;
        _workspace->view().tenantId = _openTenants.back();
        // The lists are loaded before the first fault, so every round starts from stores that
        // already hold data.
        awaitTask(_workspace->edge().allGateways().ensureLoaded());
        for (const QString &tenant : _openTenants)
            awaitTask(_workspace->edge().tenantPager(tenant).ensureLoaded());

        long rssAfterFirstQuiet = 0;
        while (_faults < faultTarget) {
            chaos(std::min(10, faultTarget - _faults));
            quiet();
            // The baseline is taken after a full round, so start-up and the first burst do not
            // count as growth.
            if (_quietPeriods == 1)
                rssAfterFirstQuiet = residentMemory().nowKiB;
        }
        // Measured while workspace and server are still alive, as the baseline was; after
        // dispose() the two figures could not be compared.
        const auto [rss, peak] = residentMemory();
        awaitTask(_workspace->dispose());
        _workspace.reset();
        _server->stop();

        // The server's audit log grows with every record edit; allow for it and for the
        // allocator, but not for a client that keeps what it has dropped.
        const long growthKiB = rss - rssAfterFirstQuiet;
#ifdef __SANITIZE_ADDRESS__
        // AddressSanitizer holds freed memory back in its quarantine (256 MiB by default), so
        // resident memory says nothing about what the program keeps; its leak check does.
        const bool bounded = true;
#else
        // The limit is 150 MiB in KiB: from a baseline of 200 MiB, 349 MiB at the end passes and
        // 350 MiB does not.
        const bool bounded = growthKiB < 150 * 1024;
#endif
        std::printf("soak: faults injected %d, quiet periods checked %d, divergences %d, peak "
                    "RSS %.1f MiB (growth after the first quiet period %.1f MiB)%s\n",
                    _faults, _quietPeriods, _divergences, double(peak) / 1024.0,
                    double(growthKiB) / 1024.0, bounded ? "" : " UNBOUNDED");
        std::fflush(stdout);
        return _divergences == 0 && bounded && _expiries == 0 ? 0 : 1;
    }

private:
    // Both ends are included, so pick(0, 5) has six outcomes; low must not exceed high.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }

    std::string anyMethod()
    {
        static const char *const kMethods[] = {method::kListTenants,  method::kGetTenant,
                                               method::kListRelays,   method::kGetRelay,
                                               method::kListGateways, method::kGetGateway};
        return kMethods[pick(0, 5)];
    }

    void note(const std::string &what)
    {
        if (_verbose)
            std::cerr << "fault " << _faults << ": " << what << "\n";
    }

    // The simulation runs in burst mode while random faults come every few hundred ms.
    void chaos(int count)
    {
        _server->simulation().setBurst(true);
        for (int i = 0; i < count; ++i) {
            pause(std::chrono::milliseconds(pick(50, 300)));
            ++_faults;
            // Each of the seven kinds is equally likely. A new case also needs a higher upper
            // bound here, or it is never drawn.
            switch (pick(0, 6)) {
            case 0:
                note("stream drop");
                _server->dropWatchStreams();
                break;
            case 1: {
                // One draw in five aims at the watch, the rest at a list or get call, so about one
                // fault in 35 fails the watch: some six in a run of 200.
                const std::string m = pick(0, 4) == 0 ? method::kWatch : anyMethod();
                note("UNAVAILABLE on " + m);
                _server->control().failNext(m, pick(1, 3), grpc::StatusCode::UNAVAILABLE,
                                            "injected");
                break;
            }
            case 2: {
                const std::string m = anyMethod();
                note("slow answers of " + m);
                _server->control().delayNext(m, pick(1, 3),
                                             std::chrono::milliseconds(pick(200, 1500)));
                break;
            }
            case 3:
                note("jitter");
                // Jitter is not undone here: it stays on through the rest of the round, on top of
                // later faults, until another draw replaces it or quiet() sets it to zero.
                _server->control().setJitter(std::chrono::milliseconds(pick(50, 400)));
                break;
            case 4: {
                note("silence");
                _server->setConsoleSilent(true);
                // The span reaches to both sides of the 1500 ms silenceFloor: a silence of 400 ms
                // stays under it and one of 1900 ms goes past it.
                pause(std::chrono::milliseconds(pick(300, 2000)));
                _server->setConsoleSilent(false);
                break;
            }
            case 5:
                note("restart");
                _server->stopListening(devserver::Listener::console);
                pause(std::chrono::milliseconds(pick(100, 600)));
                _server->startListening(devserver::Listener::console);
                break;
            case 6:
                note("heartbeats paused");
                _server->pauseHeartbeats(true);
                pause(std::chrono::milliseconds(pick(300, 2000)));
                _server->pauseHeartbeats(false);
                break;
            }
        }
    }

    // No faults, no changes: the stores must settle on the server's state.
    void quiet()
    {
        // Change has to stop before the first comparison, or the registry would keep moving away
        // from stores that are merely catching up.
        _server->simulation().setBurst(false);
        _server->control().setJitter(0ms);
        // Failures and delays are set for a number of coming calls, so some may be left over from
        // the round and would hit the calls that bring the stores up to date.
        _server->control().clearInjected();
        _server->setConsoleSilent(false);
        _server->pauseHeartbeats(false);
        ++_quietPeriods;
        std::vector<std::string> found;
        // The stores may lag at first, so the comparison is repeated until it finds nothing or 20
        // seconds are up. found keeps the result of the latest comparison for the report below.
        const bool settled = waitUntil(
            [&] {
                if (_workspace->status() != WatchStatus::live)
                    return false;
                found = compare();
                return found.empty();
            },
            20s);
        if (_verbose)
            std::cerr << "quiet period " << _quietPeriods << ": "
                      << (settled ? "settled" : "diverged") << " with "
                      << _workspace->tenants().tenants().size() << " tenants, "
                      << _workspace->edge().relays().size() << " relays, "
                      << _workspace->edge().allGateways().items().size() << " of "
                      << _workspace->edge().allGateways().total() << " gateways; "
                      << _server->simulation().changes() << " simulated changes so far\n";
        if (settled)
            return;
        // If the watch never came up, compare() never ran and found is empty; this entry makes the
        // period count as a divergence all the same.
        if (_workspace->status() != WatchStatus::live)
            found.push_back("watch: not live after the quiet period");
        // Every entry counts but at most twelve are printed: 40 differing gateways add 40 to the
        // total and print 12 lines.
        _divergences += int(found.size());
        for (size_t i = 0; i < found.size() && i < 12; ++i)
            std::cerr << "quiet period " << _quietPeriods << ": " << found[i] << "\n";
    }

    // Returns one line for each mismatch, and nothing when all agree. Tenants and relays are
    // checked both ways: with a, b on the server and a, a, d in the store, a is listed twice, d is
    // gone on the server and b is missing.
    std::vector<std::string> compare()
    {
        std::vector<std::string> out;
        const auto errorNote = [](const std::optional<ApiError> &error) {
            return error ? " (store error shown: " + error->message().toStdString() + ")"
                         : std::string(" (no error shown)");
        };
        devserver::Registry &registry = _server->registry();

        cv1::ListTenantsResponse tenants;
        registry.listTenants(&tenants);
        // The map points into the response, so the response has to stay alive and unchanged while
        // the map is used.
        std::map<std::string, const cv1::Tenant *> serverTenants;
        for (const auto &t : tenants.tenants())
            serverTenants[t.id()] = &t;
        std::set<std::string> seen;
        const TenantsStore &store = _workspace->tenants();
        for (const cv1::Tenant &t : store.tenants()) {
            if (!seen.insert(t.id()).second)
                out.push_back("tenants: " + t.id() + " listed twice");
            const auto it = serverTenants.find(t.id());
            if (it == serverTenants.end())
                out.push_back("tenants: " + t.id() + " gone on the server" +
                              errorNote(store.error()));
            else if (!same(withDetails(t), *it->second))
                out.push_back("tenants: " + t.id() + " differs (version " +
                              std::to_string(t.version()) + " vs " +
                              std::to_string(it->second->version()) + ")" +
                              errorNote(store.error()));
        }
        for (const auto &[id, t] : serverTenants)
            if (!seen.count(id))
                out.push_back("tenants: " + id + " missing" + errorNote(store.error()));

        cv1::ListRelaysResponse relays;
        registry.listRelays({}, &relays);
        std::map<std::string, const cv1::Relay *> serverRelays;
        for (const auto &r : relays.relays())
            serverRelays[r.id()] = &r;
        // seen is shared with the tenants above; left uncleared, a relay with a tenant's id would
        // look listed twice, or its absence would go unnoticed.
        seen.clear();
        const EdgeStore &edge = _workspace->edge();
        for (const cv1::Relay &r : edge.relays()) {
            if (!seen.insert(r.id()).second)
                out.push_back("relays: " + r.id() + " listed twice");
            const auto it = serverRelays.find(r.id());
            if (it == serverRelays.end())
                out.push_back("relays: " + r.id() + " gone on the server" +
                              errorNote(edge.relaysError()));
            else if (!same(r, *it->second))
                out.push_back("relays: " + r.id() + " differs" + errorNote(edge.relaysError()));
        }
        for (const auto &[id, r] : serverRelays)
            if (!seen.count(id))
                out.push_back("relays: " + id + " missing" + errorNote(edge.relaysError()));

        comparePager("gateways (all)", _workspace->edge().allGateways(), out);
        for (const QString &tenant : _openTenants)
            comparePager("gateways of " + tenant.toStdString(),
                         _workspace->edge().tenantPager(tenant), out);
        return out;
    }

    // A pager holds a window of the list: every gateway it holds must be the server's current
    // one and match the filter; its total must be the server's count.
    void comparePager(const std::string &name, const GatewayPager &pager,
                      std::vector<std::string> &out)
    {
        devserver::Registry &registry = _server->registry();
        const auto errorNote =
            pager.error() ? std::string(" (pager error shown)") : std::string(" (no error shown)");
        devserver::GatewayQuery query;
        // Only the total is used from this answer, so one row is enough.
        query.pageSize = 1;
        query.tenantId = pager.tenantId().toStdString();
        cv1::ListGatewaysResponse first;
        registry.listGateways(query, &first);
        // The total covers the whole list, not the rows held: a pager with 50 rows of 400 still
        // has to say 400.
        if (pager.total() != first.total())
            out.push_back(name + ": total " + std::to_string(pager.total()) + " vs " +
                          std::to_string(first.total()) + errorNote);
        std::set<std::string> seen;
        for (const cv1::Gateway &g : pager.items()) {
            if (!seen.insert(g.id()).second)
                out.push_back(name + ": " + g.id() + " listed twice");
            cv1::Gateway current;
            // Rows the pager does not hold are no mismatch. The tenant test comes last: a gateway
            // moved from A to B whose copy here is current passes same(), and only its tenant
            // shows that it no longer belongs in A's pager.
            if (!registry.getGateway(g.id(), &current).ok())
                out.push_back(name + ": " + g.id() + " gone on the server" + errorNote);
            else if (!same(g, current))
                out.push_back(name + ": " + g.id() + " differs" + errorNote);
            else if (!query.tenantId.empty() && current.tenant() != query.tenantId)
                out.push_back(name + ": " + g.id() + " belongs to " + current.tenant());
        }
    }

    // Only chaos() and its helpers draw from this, so with the same standard library one seed
    // repeats the same faults and pauses; their timing against the client still varies.
    std::mt19937 _random;
    bool _verbose;
    // Declared before _workspace and so destroyed after it, which keeps the server there for the
    // client on the early return from run() too.
    std::unique_ptr<devserver::DevServer> _server;
    std::unique_ptr<Workspace> _workspace;
    std::vector<QString> _openTenants;
    int _faults = 0;
    int _quietPeriods = 0;
    int _divergences = 0;
    int _expiries = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int faults = 200;
    unsigned seed = 1;
    bool verbose = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option that lacks its value falls through to the usage text; otherwise ++i steps over
        // the value.
        if (args[i] == "--faults" && i + 1 < args.size())
            faults = args[++i].toInt();
        else if (args[i] == "--seed" && i + 1 < args.size())
            seed = args[++i].toUInt();
        else if (args[i] == "--verbose")
            verbose = true;
        else {
            std::cerr << "usage: soak_test [--faults N] [--seed S] [--verbose]\n";
            return 2;
        }
    }
    // The Soak is a temporary, so it is destroyed, workspace and server included, before app goes.
    return Soak(seed, verbose).run(faults);
}
