// Hot paths of the live data core: merging a whole-list load, judging and sorting tenants, and
// flushing a burst of change events through the workspace. Each should stay well under one
// 16 ms frame.
#include "app/state/health.h"
#include "app/state/seq.h"
#include "app/state/workspace.h"
#include "bench/support/benchmark_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <string>

namespace {

// A tenant with the record fields a real registry fills in.
cv1::Tenant makeTenant(int i, int version)
{
    cv1::Tenant t;
    t.set_id("tenant-" + std::to_string(i));
    t.set_name("Tenant number " + std::to_string(i));
    t.set_status(i % 17 == 0 ? "onboarding" : "enforcing");
    t.set_cert_cn("tenant-" + std::to_string(i) + ".edge.example");
    t.set_region("eu-west");
    t.set_gateway_host("gw-" + std::to_string(i) + ".example");
    t.set_gateway_count(4);
    t.set_version(version);
    (*t.mutable_company())["name"] = "Company " + std::to_string(i);
    (*t.mutable_company())["country"] = "NL";
    (*t.mutable_settings())["mode"] = "standard";
    t.add_bundles("basic");
    cv1::TenantLive *live = t.mutable_live();
    // The differing divisors mix the conditions across the list: tenant 0 has all of them, while
    // tenant 35 has only the short receiver count (35 % 7) and the hub receiver that is down (35 %
    // 5).
    live->set_relay(i % 11 == 0 ? cv1::RELAY_LIVE_STATE_DOWN : cv1::RELAY_LIVE_STATE_UP);
    live->set_gateways_registered(4);
    live->set_gateways_stopped(i % 13 == 0 ? 4 : 0);
    live->set_receivers_reporting(i % 7 == 0 ? 2 : 4);
    live->set_hub_receivers_known(4);
    live->set_hub_receivers_up(i % 5 == 0 ? 3 : 4);
    live->set_stale(i % 23 == 0);
    // Only a stale tenant carries the moment it went stale; for the others the field stays unset.
    if (live->stale())
        live->mutable_stale_since()->set_seconds(1'700'000'000);
    return t;
}

QList<cv1::Tenant> makeTenants(int count, int version)
{
    QList<cv1::Tenant> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(makeTenant(i, version));
    return list;
}

void BM_SequencerMerge10k(benchmark::State &state)
{
    Sequencer sequencer;
    // The first merge fills the list with version 1 outside the measurement, so the timed merges
    // meet an existing list with the same ids instead of an empty one.
    QList<cv1::Tenant> current = sequencer.merge(QList<cv1::Tenant>{}, makeTenants(10'000, 1),
                                                 sequencer.begin(), idOf<cv1::Tenant>);
    const QList<cv1::Tenant> answer = makeTenants(10'000, 2);
    for (auto _ : state) {
        // Copying a QList only shares its data and detach makes the real copy of 10,000 messages.
        // The pause keeps that copy out of the figure; without the detach it could fall inside the
        // merge.
        state.PauseTiming();
        QList<cv1::Tenant> fresh = answer;
        fresh.detach(); // an answer is owned by the store alone, as after decoding
        state.ResumeTiming();
        current = sequencer.merge(current, std::move(fresh), sequencer.begin(), idOf<cv1::Tenant>);
        benchmark::DoNotOptimize(current.data());
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_SequencerMerge10k)->Unit(benchmark::kMillisecond);

void BM_TenantHealthAndSort10k(benchmark::State &state)
{
    const QList<cv1::Tenant> tenants = makeTenants(10'000, 1);
    // One instant for all tenants and iterations, so that no verdict can change with the clock
    // during the run.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        // Pairs each verdict with the tenant's index, so that the sort moves small entries and not
        // whole tenant messages.
        std::vector<std::pair<Health, qsizetype>> rows;
        rows.reserve(tenants.size());
        for (qsizetype i = 0; i < tenants.size(); ++i)
            rows.emplace_back(tenantHealth(tenants[i], now), i);
        // The stable sort keeps tenants of equal rank in list order.
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
            return a.first.rank() < b.first.rank();
        });
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_TenantHealthAndSort10k)->Unit(benchmark::kMillisecond);

void BM_SortedGateways10k(benchmark::State &state)
{
    QList<cv1::Gateway> gateways;
    for (int i = 0; i < 10'000; ++i) {
        cv1::Gateway g;
        // 7919 shares no factor with 10,000, so the products visit each number below 10,000
        // exactly once in a scattered order: 0, 7919, 5838 and so on. The ids are thus unique but
        // unsorted.
        g.set_id("gw-" + std::to_string((i * 7919) % 10'000));
        g.set_tenant("tenant-" + std::to_string(i % 100));
        g.mutable_live()->set_connected(i % 3 != 0);
        g.mutable_live()->set_stale(i % 29 == 0);
        g.set_stopped(i % 31 == 0);
        gateways.append(g);
    }
    for (auto _ : state) {
        QList<cv1::Gateway> sorted = sortedGateways(gateways);
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_SortedGateways10k)->Unit(benchmark::kMillisecond);

// ---- a burst through the workspace

class BenchStream final : public WatchStream
{
public:
    void push(const cv1::ChangeEvent &event) { deliver(event); }

protected:
    void requestCancel() override { end(std::nullopt); }
};

// Answers every call at once, so that a flush runs to its end inside the timer's callback.
class InstantApi final : public TenantApi
{
public:
    int getTenantCalls = 0;
    int getGatewayCalls = 0;
    // Not owned: points at the stream last handed out by watch, and is valid only while the
    // receiver of that stream keeps it.
    BenchStream *stream = nullptr;

    void setToken(const QString &) override {}
    QCoro::Task<cv1::LoginResponse> login(QString, QString, QString) override { co_return {}; }
    QCoro::Task<cv1::User> whoAmI() override { co_return {}; }
    QCoro::Task<> logout() override { co_return; }
    QCoro::Task<cv1::ListTenantsResponse> listTenants() override
    {
        cv1::ListTenantsResponse response;
        for (int i = 0; i < kTenants; ++i)
            *response.add_tenants() = makeTenant(i, 1);
        co_return response;
    }
    QCoro::Task<cv1::Tenant> getTenant(QString id) override
    {
        ++getTenantCalls;
        // Cuts the seven characters of "tenant-" off the id, so "tenant-42" rebuilds tenant 42.
        // The answer has version 2 where the list had version 1, so a refresh brings a record that
        // differs.
        cv1::Tenant t = makeTenant(id.mid(7).toInt(), 2);
        co_return t;
    }
    QCoro::Task<cv1::ListRelaysResponse> listRelays(QString) override { co_return {}; }
    QCoro::Task<cv1::Relay> getRelay(QString) override { co_return {}; }
    QCoro::Task<cv1::ListGatewaysResponse> listGateways(cv1::ListGatewaysRequest) override
    {
        cv1::ListGatewaysResponse response;
        for (int i = 0; i < kGateways; ++i)
            *response.add_gateways() = gateway(i);
        response.set_total(kGateways);
        co_return response;
    }
    QCoro::Task<cv1::Gateway> getGateway(QString id) override
    {
        ++getGatewayCalls;
        // The prefix "gw-" is three characters long: "gw-17" gives gateway 17.
        co_return gateway(id.mid(3).toInt());
    }
    QCoro::Task<cv1::ListAuditResponse> listAudit(cv1::ListAuditRequest) override { co_return {}; }
    std::unique_ptr<WatchStream> watch() override
    {
        auto s = std::make_unique<BenchStream>();
        stream = s.get();
        return s;
    }
    void close() override {}

    static constexpr int kTenants = 1'000;
    static constexpr int kGateways = 500;

private:
    static cv1::Gateway gateway(int i)
    {
        cv1::Gateway g;
        g.set_id("gw-" + std::to_string(i));
        // With 500 gateways and 1,000 tenants, gateway i belongs to tenant i, which is among the
        // tenants the burst also changes.
        g.set_tenant("tenant-" + std::to_string(i % kTenants));
        g.set_relay("relay-1");
        g.mutable_live()->set_connected(true);
        return g;
    }
};

void runEventsUntil(const std::function<bool()> &done)
{
    // Sleeps until an event arrives and tests again after it. There is no time limit, so the
    // condition must be one that some event will make true.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// 10,000 events over 1,000 objects (500 tenants with live-state updates, 500 gateways), with
// the tenants list and the gateways screen loaded; `copyOnChange` adds a listener that copies
// the tenants list on every change, as a table model does.
void burst(benchmark::State &state, bool copyOnChange)
{
    auto owned = std::make_unique<InstantApi>();
    InstantApi *api = owned.get();
    Workspace ws(
        std::move(owned), [] {}, std::chrono::milliseconds(0));
    ws.start();
    // Both lists are loaded before the first event is pushed, so that the loads are not part of a
    // measured flush.
    QCoro::waitFor(ws.tenants().reload());
    QCoro::waitFor(ws.edge().allGateways().reload());
    QList<cv1::Tenant> shown;
    // QList shares its data on copy, so taking the list is cheap in itself. It leaves the store's
    // list shared, though, and the store's next write into it has to copy the whole list first.
    if (copyOnChange)
        QObject::connect(&ws.tenants(), &TenantsStore::changed, &ws.tenants(),
                         [&] { shown = ws.tenants().tenants(); });

    std::vector<cv1::ChangeEvent> events;
    for (int i = 0; i < 10'000; ++i) {
        cv1::ChangeEvent e;
        e.set_kind(cv1::CHANGE_EVENT_KIND_UPDATED);
        // Ten events fall on each of the 1,000 objects: 7, 1,007, 2,007 and so on all change
        // tenant 7, while 507 changes gateway 7.
        const int object = i % 1'000;
        if (object < 500) {
            e.set_object_type("tenant");
            e.set_object_id("tenant-" + std::to_string(object));
            e.set_user("live");
        } else {
            e.set_object_type("gateway");
            e.set_object_id("gw-" + std::to_string(object - 500));
            e.set_user("alice");
        }
        events.push_back(e);
    }

    double collectMs = 0;
    double flushMs = 0;
    int tenantCalls = 0;
    int gatewayCalls = 0;
    for (auto _ : state) {
        // The counters must start at zero in every round: the wait below looks for a gateway call,
        // and a count left from the round before would end it before this round's flush.
        api->getTenantCalls = 0;
        api->getGatewayCalls = 0;
        QElapsedTimer clock;
        clock.start();
        for (const auto &e : events)
            api->stream->push(e);
        // Splits the round in two: up to here the events were only delivered, and what follows is
        // the flush with its reads.
        const qint64 collected = clock.nsecsElapsed();
        runEventsUntil([&] { return api->getGatewayCalls > 0; }); // the flush ran to its end
        const qint64 flushed = clock.nsecsElapsed();
        collectMs += collected / 1e6;
        flushMs += (flushed - collected) / 1e6;
        tenantCalls = api->getTenantCalls;
        gatewayCalls = api->getGatewayCalls;
        // Reports delivery and flush together, in seconds, as the manual time that the
        // registrations below ask for.
        state.SetIterationTime(flushed / 1e9);
    }
    // The two times are averages over all iterations, whereas the call counts are those of the
    // last iteration.
    state.counters["collect_ms"] = collectMs / double(state.iterations());
    state.counters["flush_ms"] = flushMs / double(state.iterations());
    state.counters["getTenant"] = tenantCalls;
    state.counters["getGateway"] = gatewayCalls;
    // The workspace is disposed and the disposal awaited while it and the API it owns still exist.
    QCoro::waitFor(ws.dispose());
}

void BM_Flush10kEventsOver1kObjects(benchmark::State &state)
{
    burst(state, false);
}
BENCHMARK(BM_Flush10kEventsOver1kObjects)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Flush10kEventsWithATableCopyingTheList(benchmark::State &state)
{
    burst(state, true);
}
BENCHMARK(BM_Flush10kEventsWithATableCopyingTheList)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks<QCoreApplication>(argc, argv);
}
