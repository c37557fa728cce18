// The gateways screen and the history tab on the real widgets (offscreen):
//  - the first page of a tenant with 100,000 gateways shown, next to a bare gRPC client
//    fetching and decoding the same page from the same quarrow-devserver over TLS;
//  - scrolling the gateways table frame by frame once "Load more" has brought 10,000 rows,
//    and the cost of the page that brings the list to 10,000;
//  - a history of 5,000 audit entries shown once the last answer arrives.
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.

#include "app/api/grpc_api.h"
#include "app/state/edge_store.h"
#include "app/state/history_store.h"
#include "app/state/navigation.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/gateways_screen.h"
#include "app/ui/tenants/history_tab.h"
#include "bench/support/benchmark_main.h"
#include "devserver/devserver.h"
#include "devserver/generator.h"
#include "devserver/registry.h"
#include "tests/state/fake_tenant_api.h"
#include "wendrel_ui/src/app.h"
#include "wendrel_ui/src/table.h"

#include "quarrow/build_config.h"
#include "wendrel/console/v1/console.grpc.pb.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr char kMassive[] = "massive-media";
constexpr int kMassiveGateways = 100'000;

QByteArray devFile(const char *name)
{
    QFile f(QString::fromUtf8(buildconfig::kDevDir) + QLatin1Char('/') + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The devserver with the seeded registry plus one tenant of 100,000 gateways.
devserver::DevServer &server()
{
    static devserver::DevServer *instance = [] {
        devserver::DevServerOptions options;
        options.consolePort = 0;
        options.identityPort = -1;
        options.storePort = -1;
        options.keyDir = buildconfig::kDevDir;
        options.simulation.rate = 0;
        auto *s = new devserver::DevServer(options); // lives for the process
        s->start();
        // The seeded registry again (the server keeps no copy), plus the big tenant.
        devserver::RegistryData data = devserver::generateRegistry(options.data).data;
        cv1::Tenant massive = data.tenants.front();
        massive.set_id(kMassive);
        massive.set_name("Massive Media");
        massive.set_gateway_count(kMassiveGateways);
        data.tenants.push_back(massive);
        cv1::Relay relay;
        relay.set_id("massive-relay-1");
        relay.set_tenant(kMassive);
        relay.set_host("relay1.massive.example");
        relay.set_downstream_port(7443);
        data.relays.push_back(relay);
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < kMassiveGateways; ++i) {
            cv1::Gateway g;
            char id[32];
            std::snprintf(id, sizeof id, "massive-gw-%06d", i);
            g.set_id(id);
            g.set_tenant(kMassive);
            g.set_iface("eth0");
            g.set_relay_addr("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
            g.set_rx_host(std::string("rx-") + id + ".massive.lan");
            g.set_relay(i % 3 ? "massive-relay-1" : "");
            g.set_version(1);
            auto *live = g.mutable_live();
            live->set_connected(i % 7 != 0);
            live->mutable_last_seen()->set_seconds(
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() -
                i % 900);
            live->mutable_as_of()->set_seconds(live->last_seen().seconds());
            (*g.mutable_settings())["profile"] = "hd";
            data.gateways.push_back(std::move(g));
        }
        s->registry().load(std::move(data));
        return s;
    }();
    return *instance;
}

Endpoint consoleEndpoint()
{
    return {QStringLiteral("127.0.0.1"), server().port(devserver::Listener::console),
            QStringLiteral("console.quarrow.test")};
}

template <class Predicate> bool spinUntil(Predicate done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A signed-in workspace (no watch stream) and the gateways screen on it, shown offscreen.
struct GatewaysRig
{
    GatewaysRig()
    {
        auto api = std::make_unique<GrpcTenantApi>(devFile("ca.crt"), consoleEndpoint(), [] {});
        const auto login = QCoro::waitFor(api->login("owner", "quarrow-dev", QString()));
        api->setToken(QString::fromStdString(login.token()));
        workspace = std::make_unique<Workspace>(std::move(api), [] {});
        screen = std::make_unique<GatewaysScreen>(workspace->edge(), workspace->tenants(),
                                                  navigation, commands);
        screen->resize(1400, 860);
        screen->show();
        pager().setFilter({}, QString::fromLatin1(kMassive), {});
        spinUntil([&] { return pager().loaded() && !pager().loading(); });
    }
    GatewayPager &pager() { return workspace->edge().allGateways(); }
    bool settled() { return !pager().loading() && !pager().busy(); }

    Navigation navigation;
    AppCommands commands;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<GatewaysScreen> screen;
};

GatewaysRig &rig()
{
    static auto *r = new GatewaysRig;
    return *r;
}

// The page the screen asks for, with a bare client on a channel of its own (warmed up the
// same way as the application's): fetch and decode only.
void BM_FirstPageBareGrpc(benchmark::State &state)
{
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = devFile("ca.crt").toStdString();
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride("console.quarrow.test");
    auto channel = grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(server().port(devserver::Listener::console)),
        grpc::SslCredentials(tls), args);
    auto auth = cv1::AuthService::NewStub(channel);
    auto edge = cv1::EdgeService::NewStub(channel);
    cv1::LoginRequest login;
    login.set_username("owner");
    login.set_password("quarrow-dev");
    cv1::LoginResponse session;
    grpc::ClientContext loginContext;
    if (!auth->Login(&loginContext, login, &session).ok()) {
        state.SkipWithError("login failed");
        return;
    }
    cv1::ListGatewaysRequest request;
    request.set_page_size(100);
    request.set_tenant_id(kMassive);
    for (auto _ : state) {
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + session.token());
        cv1::ListGatewaysResponse response;
        if (!edge->ListGateways(&context, request, &response).ok() ||
            response.gateways_size() != 100 || response.total() != kMassiveGateways)
            state.SkipWithError("call failed");
        benchmark::DoNotOptimize(response);
    }
}

// Choosing the tenant in the screen until its first page is drawn: the request through the
// application's client, the pager, the table's rows and sort, the subtitle and a full paint.
void BM_FirstPageShownByTheScreen(benchmark::State &state)
{
    GatewaysRig &r = rig();
    const QString massive = QString::fromLatin1(kMassive);
    qint64 rowsNs = 0;
    qint64 paintNs = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        r.screen->chooseTenant(QString()); // any tenant: the next choice is a new filter
        spinUntil([&] { return r.settled(); });
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        r.screen->chooseTenant(massive);
        spinUntil([&] { return r.settled() && r.screen->table()->rowCount() == 100; });
        const qint64 rows = timer.nsecsElapsed();
        r.screen->repaint();
        rowsNs += rows;
        paintNs += timer.nsecsElapsed() - rows;
        ++n;
        if (r.pager().total() != kMassiveGateways)
            state.SkipWithError("wrong page");
    }
    // Where the time goes: until the rows are in the table, and the paint of the whole screen.
    state.counters["rows_ms"] = double(rowsNs) / double(std::max(1, n)) / 1e6;
    state.counters["paint_ms"] = double(paintNs) / double(std::max(1, n)) / 1e6;
}

// Loads pages until 10,000 rows are held; the last page's landing is timed.
void BM_LoadMoreTo10000(benchmark::State &state)
{
    GatewaysRig &r = rig();
    for (auto _ : state) {
        state.PauseTiming();
        r.screen->chooseTenant(QString::fromLatin1(kMassive));
        spinUntil([&] { return r.settled(); });
        while (r.pager().items().size() < 9'900) {
            r.pager().loadMore();
            spinUntil([&] { return r.settled(); });
        }
        state.ResumeTiming();
        r.pager().loadMore();
        spinUntil([&] { return r.settled() && r.screen->table()->rowCount() == 10'000; });
        r.screen->repaint();
    }
}

// One scrolled frame of the 10,000-row table: move by three rows and paint the body.
void BM_ScrollFrameAt10000(benchmark::State &state)
{
    GatewaysRig &r = rig();
    if (r.screen->table()->rowCount() < 10'000) {
        r.screen->chooseTenant(QString::fromLatin1(kMassive));
        spinUntil([&] { return r.settled(); });
        while (r.pager().items().size() < 10'000) {
            r.pager().loadMore();
            spinUntil([&] { return r.settled(); });
        }
    }
    QAbstractScrollArea *body = r.screen->table()->body();
    QScrollBar *bar = body->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 3000;
        bar->setValue(step * 84 % std::max(1, bar->maximum()));
        body->viewport()->repaint();
    }
    state.counters["rows"] = r.screen->table()->rowCount();
}

// A history of 5,000 entries: from the last answer of the load to the tab drawn.
void BM_History5000Shown(benchmark::State &state)
{
    QList<cv1::AuditEntry> entries;
    for (int i = 0; i < 5'000; ++i) {
        cv1::AuditEntry e;
        e.set_seq(10'000 - i);
        e.set_user(i % 2 ? "ada" : "grace");
        e.set_action(i % 3 ? "update" : "create");
        e.set_object_type("tenant");
        e.set_object_id("bench-tenant");
        e.set_before_json(R"({"name":"Bench","version":)" + std::to_string(i) + "}");
        e.set_after_json(R"({"name":"Bench","version":)" + std::to_string(i + 1) + "}");
        e.mutable_time()->set_seconds(1'700'000'000 + i);
        entries.append(e);
    }
    cv1::Tenant tenant;
    tenant.set_id("bench-tenant");
    for (auto _ : state) {
        auto fake = std::make_unique<FakeTenantApi>();
        FakeTenantApi *api = fake.get();
        Workspace ws(std::move(fake), [] {});
        auto tab = std::make_unique<HistoryTab>(ws, tenant);
        tab->resize(1100, 700);
        tab->show();
        spinUntil([&] { return !api->listRelaysCalls.empty(); });
        api->listRelaysCalls.back()->resolve({});
        api->listGatewaysCalls.back()->resolve({});
        cv1::ListAuditResponse page;
        for (const auto &e : entries)
            *page.add_entries() = e;
        api->listAuditCalls.back()->resolve(page); // the tenant's own entries
        api->listAuditCalls.back()->resolve({});   // relays
        // The last answer (gateways) is the moment the data has arrived.
        QElapsedTimer timer;
        timer.start();
        api->listAuditCalls.back()->resolve({});
        if (tab->table()->rowCount() != 5'000)
            state.SkipWithError("not shown");
        tab->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        tab.reset();
        QCoro::waitFor(ws.dispose());
    }
}

} // namespace

BENCHMARK(BM_FirstPageBareGrpc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FirstPageShownByTheScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LoadMoreTo10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScrollFrameAt10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_History5000Shown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char **argv)
{
    const std::function<void(QApplication &)> setUp = WendrelApp::configureApplication;
    return runBenchmarks<QApplication>(argc, argv, setUp);
}
