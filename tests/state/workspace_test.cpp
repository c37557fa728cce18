/*
 * Drives a Workspace over a fake tenant client and checks what change events on the watch stream
 * turn into: which get and list calls go out, how many, and when. A typical test loads stores by
 * answering the fake's recorded calls, pushes events on the last stream, waits until an expected
 * call appears, settles it by hand and compares call counts and shown rows. Events are gathered in
 * a batch window that the fixture sets, so tests wait for a condition instead of assuming a flush
 * has happened. The recorded calls pile up during a test, settled ones included, so many tests
 * take a size first and check the growth.
 */
#include "app/state/workspace.h"

#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"
#include "tests/support/wait.h"

#include <QTest>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr auto kUpdated = cv1::CHANGE_EVENT_KIND_UPDATED;
constexpr auto kCreated = cv1::CHANGE_EVENT_KIND_CREATED;
constexpr auto kDeleted = cv1::CHANGE_EVENT_KIND_DELETED;

// A started workspace over the fake client, with the tenants {t1, t2} loaded.
struct WorkspaceFixture
{
    // A window of 1ms flushes almost at once; tests that need many events in one batch, or a batch
    // that stays pending, pass a longer one. With loadTenants false the tenants store is left
    // alone, so that the test can follow the very first load itself.
    explicit WorkspaceFixture(std::chrono::milliseconds batch = 1ms, bool loadTenants = true)
    {
        // The workspace takes over the client, so the plain pointer has to be fetched before the
        // move.
        auto fake = std::make_unique<FakeTenantApi>();
        api = fake.get();
        ws = std::make_unique<Workspace>(
            std::move(fake), [this] { ++expiries; }, batch, WatchTimings{{1ms}, 30s, {}});
        // Tests push events right after construction, so a stream must exist by the time this
        // constructor returns.
        ws->start();
        if (!loadTenants)
            return;
        // The task is kept instead of awaited at once: its request has to be answered first, or
        // the wait below would never end.
        auto load = ws->tenants().reload();
        // This load is the first entry in listTenantsCalls, which is why later tests read a size
        // of 2 as one reload.
        api->listTenantsCalls.back()->resolve(
            tenantsPage({tenantMsg("t1", "1"), tenantMsg("t2", "1")}));
        QCoro::waitFor(load);
    }
    // Disposal is a coroutine and is run to its end before the members go. A test that has already
    // reset ws skips it.
    ~WorkspaceFixture()
    {
        if (ws)
            QCoro::waitFor(ws->dispose());
    }

    // Gives no arrival time; the batch window test calls the stream directly because it has to
    // backdate an event.
    void push(const cv1::ChangeEvent &event) { api->lastStream()->push(event); }

    // Returns void because ASSERT_TRUE needs that; the assertion ends this helper, not the calling
    // test. waitUntil gives up after its default of 10 seconds.
    template <class Predicate> void waitFor(Predicate done) { ASSERT_TRUE(waitUntil(done)); }

    // Works for any pager, since the answer goes to the newest gateway list call, the one reload()
    // has just sent.
    void loadPager(GatewayPager &pager, const QList<cv1::Gateway> &gateways)
    {
        auto task = pager.reload();
        api->listGatewaysCalls.back()->resolve(gatewaysPage(gateways, int(gateways.size())));
        QCoro::waitFor(task);
    }

    // Fills the edge store's relay list. Tests use it to decide which relays the store already
    // holds when an event arrives, and which tenant it believes they belong to.
    void loadRelays(std::initializer_list<cv1::Relay> relays)
    {
        auto task = ws->edge().reloadRelays();
        api->listRelaysCalls.back()->resolve(relaysPage(relays));
        QCoro::waitFor(task);
    }

    // Opens and loads an empty history of the tenant.
    HistoryStore &loadHistory(const QString &tenantId)
    {
        // Opening does not load the store, so the load is started by hand, answered, and only then
        // waited for.
        HistoryStore &history = ws->openHistory(tenantId);
        auto task = history.reload();
        answerHistory();
        QCoro::waitFor(task);
        return history;
    }
    // Answers a history load's calls with empty results, as they come.
    void answerHistory()
    {
        // An answer can make the history send its next call, so the sweep repeats until a whole
        // pass finds nothing left to settle.
        for (bool any = true; any;) {
            any = false;
            for (auto &c : api->listRelaysCalls)
                if (!c->settled())
                    any = true, c->resolve({});
            // The page size filter leaves gateway list calls of other sizes pending, so that a
            // test can still answer a pager's call itself.
            for (auto &c : api->listGatewaysCalls)
                if (!c->settled() && c->arg().page_size() == 500)
                    any = true, c->resolve({});
            for (auto &c : api->listAuditCalls)
                if (!c->settled())
                    any = true, c->resolve({});
        }
    }

    // Owned by ws, so it must not be used once ws has been reset.
    FakeTenantApi *api = nullptr;
    std::unique_ptr<Workspace> ws;
    int expiries = 0;
};

} // namespace

TEST(Workspace, TheBatchWindowCountsFromWhenTheEventReachedTheProcess)
{
    // The window is longer than the 10 seconds waitFor allows. The refresh can therefore only show
    // up in time if the window counts from the arrival time: arrived at now minus 30s, it is due
    // immediately.
    WorkspaceFixture f(30s);
    // Held up on its way to this thread for a whole window: flushed at once.
    f.api->lastStream()->push(changeEvent(kUpdated, "tenant", "t1"),
                              std::chrono::steady_clock::now() - 30s);
    f.waitFor([&] { return !f.api->getTenantCalls.empty(); });
    EXPECT_EQ(f.api->getTenantCalls[0]->arg(), "t1");
    f.api->getTenantCalls[0]->resolve(tenantMsg("t1", "2"));
    drainEvents();

    // Just arrived: it waits for its window.
    f.push(changeEvent(kUpdated, "tenant", "t2"));
    // 100ms is far inside the 30s window, so a count that is still 1 shows that t2 is being held
    // back.
    QTest::qWait(100);
    EXPECT_EQ(f.api->getTenantCalls.size(), 1u);
}

TEST(Workspace, ABurstOfEventsForOneGatewayCostsOneRefresh)
{
    WorkspaceFixture f;
    f.loadPager(f.ws->edge().allGateways(), {gatewayMsg("g1", "t1"), gatewayMsg("g2", "t1")});
    // The three events share type and id, so they end up as one entry of the batch and one
    // getGateway call.
    for (int i = 0; i < 3; ++i)
        f.push(changeEvent(kUpdated, "gateway", "g1"));
    f.waitFor([&] { return !f.api->getGatewayCalls.empty(); });
    f.api->getGatewayCalls[0]->resolve(gatewayMsg("g1", "t1", "", "2"));
    f.waitFor([&] { return !f.api->getTenantCalls.empty(); });
    EXPECT_EQ(f.api->getGatewayCalls.size(), 1u);
    ASSERT_EQ(f.api->getTenantCalls.size(), 1u); // the owner's row
    EXPECT_EQ(f.api->getTenantCalls[0]->arg(), "t1");
    f.api->getTenantCalls[0]->resolve(tenantMsg("t1", "2"));
    EXPECT_EQ(shownTenants(f.ws->tenants().tenants()), "t1=2 t2=1");
    // g1 shows the version from its answer, while g2 was built without one, so nothing follows its
    // equals sign. The untouched g2 shows that only g1 was refreshed.
    EXPECT_EQ(shownGateways(f.ws->edge().allGateways().items()), "g1=2 g2=");
}

TEST(Workspace, CreatedThenDeletedInOneBatchIsFlushedAsADeletion)
{
    WorkspaceFixture f;
    // No store holds r9: a deletion reloads the tenants quietly, a creation would fetch r9.
    f.push(changeEvent(kCreated, "relay", "r9"));
    // Same type and id as the event before, so both fall into one entry and the later kind decides
    // how it is flushed.
    f.push(changeEvent(kDeleted, "relay", "r9"));
    // One call came from the fixture's load, so the second is the reload caused by the deletion.
    f.waitFor([&] { return f.api->listTenantsCalls.size() == 2; });
    EXPECT_TRUE(f.api->getRelayCalls.empty());
    EXPECT_FALSE(f.ws->tenants().loading()); // quiet
}

TEST(Workspace, LiveStateUpdatesRefreshTheRowAndOnlyTheLiveListsOnScreen)
{
    struct Case
    {
        const char *name;
        // No value means that no tenant is open.
        std::optional<QString> openTenant;
        bool gatewaysVisible;
        // Given in sorted order, as the test sorts what it collects. The empty string stands for
        // the list of all gateways, which filters by no tenant.
        std::vector<std::string> reloaded; // tenant filters of the gateway lists reloaded
    };
    const Case cases[] = {
        {"nothing relevant on screen", std::nullopt, false, {}},
        {"another tenant open", QString("t2"), false, {}},
        {"this tenant open", QString("t1"), false, {"t1"}},
        {"gateways screen", std::nullopt, true, {"", "t1"}}, // the tenant pager is live too
    };
    for (const Case &c : cases) {
        WorkspaceFixture f;
        // Both pagers are loaded in each case. A pager missing from the result was then left out
        // because of what is on screen, not because it had never loaded.
        f.loadPager(f.ws->edge().tenantPager("t1"), {gatewayMsg("g1", "t1")});
        f.loadPager(f.ws->edge().allGateways(), {gatewayMsg("g1", "t1")});
        f.ws->view().tenantId = c.openTenant;
        f.ws->view().gatewaysVisible = c.gatewaysVisible;
        const auto before = f.api->listGatewaysCalls.size();
        // The last argument "live" makes this a live-state update; a name such as "alice" in its
        // place makes an ordinary edit. Two of them for t1 must still cost one getTenant call.
        f.push(changeEvent(kUpdated, "tenant", "t1", "live"));
        f.push(changeEvent(kUpdated, "tenant", "t1", "live"));
        f.waitFor([&] { return !f.api->getTenantCalls.empty(); });
        f.api->getTenantCalls[0]->resolve(tenantMsg("t1", "live"));
        drainEvents();
        std::vector<std::string> reloaded;
        for (auto i = before; i < f.api->listGatewaysCalls.size(); ++i) {
            reloaded.push_back(f.api->listGatewaysCalls[i]->arg().tenant_id());
            // Each pager holds a single gateway, yet its live reload has to ask for a page of at
            // least 100.
            EXPECT_GE(f.api->listGatewaysCalls[i]->arg().page_size(), 100);
        }
        // The order in which the pagers reload is not part of the check, so it is sorted away.
        std::sort(reloaded.begin(), reloaded.end());
        EXPECT_EQ(reloaded, c.reloaded) << c.name;
        EXPECT_EQ(f.api->getTenantCalls.size(), 1u) << c.name;
        EXPECT_EQ(shownTenants(f.ws->tenants().tenants()), "t1=live t2=1") << c.name;
    }
}

TEST(Workspace, AnOrdinaryEditMakesTheWholeEntryOrdinary)
{
    for (bool ordinary : {false, true}) {
        WorkspaceFixture f;
        HistoryStore &history = f.loadHistory("t1");
        f.loadPager(f.ws->edge().tenantPager("t1"), {gatewayMsg("g1", "t1")});
        f.ws->view().tenantId = QString("t1");
        // Counted after the history and the pager have loaded, so that only calls caused by the
        // events make a difference.
        const auto relayCalls = f.api->listRelaysCalls.size();
        const auto gatewayCalls = f.api->listGatewaysCalls.size();
        f.push(changeEvent(kUpdated, "tenant", "t1", "live"));
        // Adding the second event swaps the expected growth: relay calls go from +0 to +1 and
        // gateway calls from +1 to +0.
        if (ordinary)
            f.push(changeEvent(kUpdated, "tenant", "t1", "alice"));
        f.waitFor([&] { return !f.api->getTenantCalls.empty(); });
        f.api->getTenantCalls[0]->resolve(tenantMsg("t1", "2"));
        drainEvents();
        // Ordinary: the history reloads (it starts with listRelays), the live lists do not.
        EXPECT_EQ(f.api->listRelaysCalls.size(), relayCalls + (ordinary ? 1 : 0)) << ordinary;
        EXPECT_EQ(f.api->listGatewaysCalls.size(), gatewayCalls + (ordinary ? 0 : 1)) << ordinary;
        // Nobody answers the history's calls after the event, so a reload that has started is
        // still loading at this point.
        EXPECT_EQ(history.loading(), ordinary);
    }
}

TEST(Workspace, DeletedGatewayThatNoPagerHeldReloadsTheTenantsQuietly)
{
    WorkspaceFixture f;
    f.loadPager(f.ws->edge().allGateways(), {gatewayMsg("g1", "t1")});
    f.push(changeEvent(kDeleted, "gateway", "g-unknown"));
    // No row names the owner of this gateway and a deleted gateway cannot be looked up, so the
    // whole tenants list is fetched again.
    f.waitFor([&] { return f.api->listTenantsCalls.size() == 2; });
    EXPECT_TRUE(f.api->getGatewayCalls.empty());
    EXPECT_TRUE(f.api->getTenantCalls.empty());
}

TEST(Workspace, RelayNoStoreHoldsIsFetchedToFindItsTenant)
{
    for (bool fetchFails : {false, true}) {
        WorkspaceFixture f;
        // The list is loaded but lacks r-new, so the owner cannot be read from the store.
        f.loadRelays({relayMsg("r1", "t1")});
        f.push(changeEvent(kUpdated, "relay", "r-new"));
        f.waitFor([&] { return !f.api->getRelayCalls.empty(); });
        // First the edge store's own refresh: not found there.
        f.api->getRelayCalls[0]->fail(kNotFound);
        f.waitFor([&] { return f.api->getRelayCalls.size() == 2; }); // then the owner lookup
        if (fetchFails) {
            // With the lookup failed there is no tenant to refresh, and the event ends there.
            f.api->getRelayCalls[1]->fail(kUnavailable);
            drainEvents();
            EXPECT_TRUE(f.api->getTenantCalls.empty());
        } else {
            f.api->getRelayCalls[1]->resolve(relayMsg("r-new", "t2"));
            f.waitFor([&] { return !f.api->getTenantCalls.empty(); });
            EXPECT_EQ(f.api->getTenantCalls[0]->arg(), "t2");
        }
        // The one call is the fixture's own. Unlike a deletion with an unknown owner, an update
        // does not fall back to reloading the tenants, whether the lookup works or fails.
        EXPECT_EQ(f.api->listTenantsCalls.size(), 1u) << fetchFails;
    }
}

TEST(Workspace, RelayWhoseOwnerLookupNamesNoTenantRefreshesNoRow)
{
    WorkspaceFixture f;
    f.loadRelays({relayMsg("r1", "")});
    f.push(changeEvent(kUpdated, "relay", "r1"));
    f.waitFor([&] { return !f.api->getRelayCalls.empty(); });
    f.api->getRelayCalls[0]->resolve(relayMsg("r1", "")); // held and answered without tenant
    f.waitFor([&] { return f.api->getRelayCalls.size() == 2; });
    f.api->getRelayCalls[1]->resolve(relayMsg("r1", "")); // the owner lookup: none either
    drainEvents();
    EXPECT_TRUE(f.api->getTenantCalls.empty()); // never getTenant("")
    // Nothing is left waiting for an answer, so the event has been dealt with completely.
    EXPECT_EQ(f.api->pendingCount(), 0);
}

TEST(Workspace, FortyLiveTenantsInOneBatchCostOneReloadOfTheGatewayList)
{
    // The longer window leaves room for forty pushes to land in the same batch.
    WorkspaceFixture f(50ms);
    f.loadPager(f.ws->edge().allGateways(), {gatewayMsg("g1", "t1")});
    f.ws->view().gatewaysVisible = true;
    const auto before = f.api->listGatewaysCalls.size();
    for (int i = 0; i < 40; ++i)
        f.push(changeEvent(kUpdated, "tenant", ("t" + std::to_string(i)).c_str(), "live"));
    // None of the forty has been answered while this waits, so the number used here must not
    // exceed Workspace::kMaxUnderWay.
    f.waitFor([&] { return f.api->getTenantCalls.size() == 40; });
    ASSERT_EQ(f.api->listGatewaysCalls.size(), before + 1);
    // Settles the first batch's refreshes while its list reload stays unanswered, which sets up
    // the second half of the test.
    for (auto &call : f.api->getTenantCalls)
        call->fail(kNotFound);
    drainEvents();
    EXPECT_EQ(f.api->listGatewaysCalls.size(), before + 1);

    // A second batch while that reload is in flight: one more, after it lands.
    for (int i = 0; i < 40; ++i)
        f.push(changeEvent(kUpdated, "tenant", ("t" + std::to_string(i)).c_str(), "live"));
    // The count runs on over both batches: 40 from the first and 40 from the second.
    f.waitFor([&] { return f.api->getTenantCalls.size() == 80; });
    EXPECT_EQ(f.api->listGatewaysCalls.size(), before + 1);
    // Landing this answer also sends the queued reload. No event loop runs before the next checks,
    // so both must happen inside resolve().
    f.api->listGatewaysCalls.back()->resolve(gatewaysPage({gatewayMsg("g1", "t1", "", "2")}, 1));
    EXPECT_EQ(shownGateways(f.ws->edge().allGateways().items()), "g1=2"); // not discarded
    ASSERT_EQ(f.api->listGatewaysCalls.size(), before + 2);
    f.api->listGatewaysCalls.back()->resolve(gatewaysPage({gatewayMsg("g1", "t1", "", "3")}, 1));
    EXPECT_EQ(shownGateways(f.ws->edge().allGateways().items()), "g1=3");
}

TEST(Workspace, CreatedGatewaysAndDeletionsOfUnknownOwnersInOneBatchCostOneReloadPerList)
{
    WorkspaceFixture f(50ms);
    f.loadPager(f.ws->edge().allGateways(), {gatewayMsg("g1", "t1")});
    f.loadPager(f.ws->edge().tenantPager("t1"), {gatewayMsg("g1", "t1")});
    f.loadRelays({relayMsg("r1", "t1")});
    const auto gateways = f.api->listGatewaysCalls.size();
    // Thirty events, and no store holds the gateway or relay that any of them names: ten gateways
    // created, ten gateways deleted and ten relays deleted.
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        f.push(changeEvent(kCreated, "gateway", ("new" + n).c_str()));
        f.push(changeEvent(kDeleted, "gateway", ("gone" + n).c_str()));
        f.push(changeEvent(kDeleted, "relay", ("r-gone" + n).c_str()));
    }
    // One reload per pager for all the created gateways.
    f.waitFor([&] { return f.api->listGatewaysCalls.size() == gateways + 2; });
    for (auto i = gateways; i < f.api->listGatewaysCalls.size(); ++i)
        f.api->listGatewaysCalls[i]->resolve(gatewaysPage({gatewayMsg("g1", "t1")}, 1));
    // The created gateways are looked up for their owner; none is known.
    f.waitFor([&] { return f.api->getGatewayCalls.size() == 10; });
    for (auto &call : f.api->getGatewayCalls)
        call->fail(kNotFound);
    for (auto &call : f.api->getRelayCalls)
        call->fail(kNotFound);
    // One tenants reload for the twenty deletions whose owner nobody knew.
    f.waitFor([&] { return f.api->listTenantsCalls.size() == 2; });
    // Gives a surplus reload the chance to go out, so that the two counts below are final.
    drainEvents();
    EXPECT_EQ(f.api->listTenantsCalls.size(), 2u);
    EXPECT_EQ(f.api->listGatewaysCalls.size(), gateways + 2);
    EXPECT_FALSE(f.ws->tenants().loading()); // quiet
}

TEST(Workspace, AChangeAndAReadyDuringTheFirstTenantLoadAreAppliedByOneMoreLoad)
{
    WorkspaceFixture f(1ms, false);
    auto first = f.ws->tenants().reload();
    // Arrives while the first list is still unanswered, so there are no rows yet to which the
    // deletion could be applied.
    f.push(changeEvent(kDeleted, "tenant", "t2"));
    f.push(changeEvent(cv1::CHANGE_EVENT_KIND_READY, "", ""));
    drainEvents();
    drainEvents();
    // Neither event may cause a request of its own yet; both are remembered until the running load
    // lands.
    EXPECT_TRUE(f.api->getTenantCalls.empty());
    ASSERT_EQ(f.api->listTenantsCalls.size(), 1u);
    // The list was computed before the deletion and lands after its event.
    f.api->listTenantsCalls[0]->resolve(tenantsPage({tenantMsg("t1", "1"), tenantMsg("t2", "1")}));
    // The follow-up load is sent while the first answer is being handled, without a turn of the
    // event loop.
    ASSERT_EQ(f.api->listTenantsCalls.size(), 2u);
    f.api->listTenantsCalls[1]->resolve(tenantsPage({tenantMsg("t1", "1")}));
    // Waited for after both answers, so it makes no difference whether the task spans one load or
    // two.
    QCoro::waitFor(first);
    drainEvents();
    EXPECT_EQ(shownTenants(f.ws->tenants().tenants()), "t1=1");
    EXPECT_EQ(f.api->listTenantsCalls.size(), 2u);
}

TEST(Workspace, EventsOfUnknownTypesAreDropped)
{
    WorkspaceFixture f;
    f.push(changeEvent(kUpdated, "user", "alice"));
    // A marker: once its refresh has gone out, the unknown event pushed before it has been handled
    // as well.
    f.push(changeEvent(kUpdated, "tenant", "t2"));
    f.waitFor([&] { return !f.api->getTenantCalls.empty(); });
    drainEvents();
    EXPECT_EQ(f.api->getTenantCalls.size(), 1u);
    EXPECT_EQ(f.api->getTenantCalls[0]->arg(), "t2");
    // The one pending call is the refresh of t2, left unanswered on purpose; the dropped event has
    // added none.
    EXPECT_EQ(f.api->pendingCount(), 1);
}

TEST(Workspace, ChangesConcerningTheOpenHistoryReloadIt)
{
    WorkspaceFixture f;
    f.loadRelays({relayMsg("r1", "t1")});
    HistoryStore &history = f.loadHistory("t2");
    const auto relayCalls = f.api->listRelaysCalls.size();
    // r1 belongs to t1; the event reports it moved to t2, whose history is open.
    f.push(changeEvent(kUpdated, "relay", "r1"));
    f.waitFor([&] { return !f.api->getRelayCalls.empty(); });
    f.api->getRelayCalls[0]->resolve(relayMsg("r1", "t2"));
    f.waitFor([&] { return f.api->getTenantCalls.size() == 2; });
    // The two refreshes may go out in either order, so the ids are sorted before the comparison.
    // t1 is the owner the store knew, t2 the one named in the answer.
    QStringList refreshed{f.api->getTenantCalls[0]->arg(), f.api->getTenantCalls[1]->arg()};
    refreshed.sort();
    EXPECT_EQ(refreshed, (QStringList{"t1", "t2"}));
    // The history does not reload while the tenant refreshes are still pending; that follows once
    // they have been answered.
    EXPECT_FALSE(history.loading());
    f.api->getTenantCalls[0]->resolve(tenantMsg(refreshed[0].toStdString()));
    f.api->getTenantCalls[1]->resolve(tenantMsg(refreshed[1].toStdString()));
    f.waitFor([&] { return f.api->listRelaysCalls.size() == relayCalls + 1; });
    EXPECT_TRUE(history.loading());
}

TEST(Workspace, OpenHistoryKeepsOneStoreAtATime)
{
    WorkspaceFixture f;
    HistoryStore &first = f.ws->openHistory("t1");
    EXPECT_EQ(&f.ws->openHistory("t1"), &first);
    EXPECT_FALSE(first.loaded()); // not loaded by opening
    // The store may be deleted some time after it is replaced, so it is watched through a QPointer
    // instead of the reference.
    QPointer<HistoryStore> old = &first;
    HistoryStore &second = f.ws->openHistory("t2");
    EXPECT_TRUE(old->disposed());
    EXPECT_EQ(f.ws->history(), &second);
    f.ws->closeHistory();
    EXPECT_TRUE(second.disposed());
    EXPECT_EQ(f.ws->history(), nullptr);
    // Opening, switching and closing histories has sent no request.
    EXPECT_TRUE(f.api->listRelaysCalls.empty());
}

TEST(Workspace, AFirstTenantListWaitsForTheStreamsFirstReadyAndGoesOutOnce)
{
    WorkspaceFixture f(1ms, false);
    // Only arranges the load: the request goes out with the stream's first ready, or when the
    // stream fails, as the next test shows.
    f.ws->loadTenantsWhenReady();
    auto screenAsks = f.ws->tenants().ensureLoaded(); // a screen shown before the ready
    drainEvents();
    EXPECT_TRUE(f.api->listTenantsCalls.empty());
    // The store counts as loading although no request has been sent, so a screen can already show
    // that it is waiting.
    EXPECT_TRUE(f.ws->tenants().loading());

    f.push(changeEvent(cv1::CHANGE_EVENT_KIND_READY, "", ""));
    drainEvents();
    ASSERT_EQ(f.api->listTenantsCalls.size(), 1u);
    f.api->listTenantsCalls.back()->resolve(tenantsPage({tenantMsg("t1", "1")}));
    // The screen's own request is served by that same single call.
    QCoro::waitFor(screenAsks);
    drainEvents();
    EXPECT_TRUE(f.ws->tenants().loaded());
    EXPECT_EQ(f.api->listTenantsCalls.size(), 1u);

    // Later readies reload it quietly, as they do any loaded list.
    f.push(changeEvent(cv1::CHANGE_EVENT_KIND_READY, "", ""));
    // Checked without draining events first, so the reload has to be sent within the push.
    EXPECT_EQ(f.api->listTenantsCalls.size(), 2u);
    EXPECT_FALSE(f.ws->tenants().loading());
}

TEST(Workspace, AFirstTenantListStopsWaitingWhenTheStreamFails)
{
    WorkspaceFixture f(1ms, false);
    f.ws->loadTenantsWhenReady();
    drainEvents();
    EXPECT_TRUE(f.api->listTenantsCalls.empty());
    // A stream that ends before its first ready must release the waiting list too, or no tenants
    // would load while the stream is down.
    f.api->lastStream()->finish(ApiError(ApiCode::unavailable, QStringLiteral("down")));
    f.waitFor([&] { return f.api->listTenantsCalls.size() == 1; });
}

TEST(Workspace, ReadyReloadsWhatHasLoadedQuietlyAndKeepsThePendingBatch)
{
    // The 50ms window keeps the event for t2 pending while the ready that follows it is handled.
    WorkspaceFixture f(50ms);
    f.loadRelays({relayMsg("r1", "t1")});
    f.loadPager(f.ws->edge().tenantPager("t1"), {gatewayMsg("g1", "t1")});
    f.ws->edge().tenantPager("t2"); // never loaded
    HistoryStore &history = f.loadHistory("t1");
    const auto tenants = f.api->listTenantsCalls.size();
    const auto relays = f.api->listRelaysCalls.size();
    const auto gateways = f.api->listGatewaysCalls.size();

    f.push(changeEvent(kUpdated, "tenant", "t2"));
    f.push(changeEvent(cv1::CHANGE_EVENT_KIND_READY, "", ""));
    EXPECT_EQ(f.api->listTenantsCalls.size(), tenants + 1);
    EXPECT_EQ(f.api->listRelaysCalls.size(), relays + 2); // relay list and history
    // Only t1's pager adds a call: t2's was never loaded, and the history asks for gateways only
    // after its relay call has been answered.
    EXPECT_EQ(f.api->listGatewaysCalls.size(), gateways + 1);
    EXPECT_FALSE(f.ws->tenants().loading());
    EXPECT_FALSE(f.ws->edge().relaysLoading());
    EXPECT_TRUE(history.loading());
    f.waitFor([&] { return !f.api->getTenantCalls.empty(); }); // the batch still flushes
    EXPECT_EQ(f.api->getTenantCalls[0]->arg(), "t2");
}

TEST(Workspace, EventsDuringAFlushStartANewBatch)
{
    WorkspaceFixture f;
    f.push(changeEvent(kUpdated, "tenant", "t1"));
    f.waitFor([&] { return f.api->getTenantCalls.size() == 1; });
    f.push(changeEvent(kUpdated, "tenant", "t1")); // the first refresh is still pending
    // The second event must not be merged into the refresh under way, whose answer may have been
    // computed before the change.
    f.waitFor([&] { return f.api->getTenantCalls.size() == 2; });
    // Answered in reverse order: the later request's answer stays, and the earlier one landing
    // after it is ignored.
    f.api->getTenantCalls[1]->resolve(tenantMsg("t1", "new"));
    f.api->getTenantCalls[0]->resolve(tenantMsg("t1", "old"));
    EXPECT_EQ(shownTenants(f.ws->tenants().tenants()), "t1=new t2=1");
}

TEST(Workspace, AStormKeepsABoundedNumberOfRefreshesUnderWayAndJoinsEventsToWaitingOnes)
{
    WorkspaceFixture f;
    const int limit = Workspace::kMaxUnderWay;
    const auto id = [](int i) { return "t" + std::to_string(i); };
    // Counts how often one tenant was fetched, which shows whether an event joined a refresh or
    // got its own.
    const auto calls = [&f](const std::string &tenant) {
        return std::count_if(
            f.api->getTenantCalls.begin(), f.api->getTenantCalls.end(),
            [&](const auto &call) { return call->arg() == QString::fromStdString(tenant); });
    };
    // Ten more tenants than may be refreshed at once: ids 0 to limit + 9, so ten have to wait.
    for (int i = 0; i < limit + 10; ++i)
        f.push(changeEvent(kUpdated, "tenant", id(i).c_str(), "live"));
    f.waitFor([&] { return int(f.api->getTenantCalls.size()) == limit; });
    drainEvents();
    ASSERT_EQ(int(f.api->getTenantCalls.size()), limit); // the rest wait their turn

    // A new event for a waiting tenant joins its refresh, which has not started yet; one for a
    // tenant whose refresh is under way needs a refresh of its own, after it.
    f.push(changeEvent(kUpdated, "tenant", id(limit + 5).c_str()));
    f.push(changeEvent(kUpdated, "tenant", id(0).c_str(), "live"));
    drainEvents();
    // Neither of the two new events may start a call while the limit is used up.
    ASSERT_EQ(int(f.api->getTenantCalls.size()), limit);

    // Frees eleven places, for the ten waiting tenants and the second refresh of t0. The total is
    // then limit + 11.
    for (int i = 0; i < 11; ++i)
        f.api->getTenantCalls[size_t(i)]->fail(kNotFound);
    f.waitFor([&] { return int(f.api->getTenantCalls.size()) == limit + 11; });
    // Reads size() anew on each round, so a refresh started by one of these failures would be
    // settled too.
    for (std::size_t i = 0; i < f.api->getTenantCalls.size(); ++i) {
        if (!f.api->getTenantCalls[i]->settled())
            f.api->getTenantCalls[i]->fail(kNotFound);
    }
    drainEvents();
    EXPECT_EQ(int(f.api->getTenantCalls.size()), limit + 11);
    EXPECT_EQ(calls(id(limit + 5)), 1);
    EXPECT_EQ(calls(id(0)), 2);
}

TEST(Workspace, ACalmAfterABurstOfRefreshesHandsTheFreedHeapBackOnce)
{
    WorkspaceFixture f;
    int calms = 0;
    // The hook is to run after 50ms of quiet; the 150ms waits below leave three times that.
    f.ws->setOnCalm([&calms] { ++calms; }, 50ms);
    const auto answerAll = [&f] {
        for (auto &call : f.api->getTenantCalls)
            if (!call->settled())
                call->fail(kNotFound);
    };

    // A burst that passes the threshold, its last refresh still under way: not calm yet.
    const int burst = Workspace::kCalmAfterRefreshes + 10;
    for (int i = 0; i < burst; ++i)
        f.push(changeEvent(kUpdated, "tenant", ("t" + std::to_string(i)).c_str(), "live"));
    // The predicate also answers what is pending. The number under way is limited, so without that
    // the rest of the burst would never be sent. It stops answering once the last call has gone
    // out.
    f.waitFor([&] {
        if (int(f.api->getTenantCalls.size()) == burst)
            return true;
        answerAll();
        return false;
    });
    // Stops one short of the end, so exactly the last refresh stays under way.
    for (size_t i = 0; i + 1 < f.api->getTenantCalls.size(); ++i)
        if (!f.api->getTenantCalls[i]->settled())
            f.api->getTenantCalls[i]->fail(kNotFound);
    QTest::qWait(150);
    EXPECT_EQ(calms, 0);

    f.api->getTenantCalls.back()->fail(kNotFound);
    QTest::qWait(150);
    EXPECT_EQ(calms, 1);

    // A few more refreshes are no burst: no second hand-back.
    f.push(changeEvent(kUpdated, "tenant", "t1", "live"));
    // A single refresh after the hand-back is far below the threshold, so the counting must have
    // started over.
    f.waitFor([&] { return int(f.api->getTenantCalls.size()) == burst + 1; });
    answerAll();
    QTest::qWait(150);
    EXPECT_EQ(calms, 1);
}

TEST(Workspace, LongListsAndPagesLandingHandTheFreedHeapBackOnceCalm)
{
    WorkspaceFixture f(1ms, false);
    int calms = 0;
    f.ws->setOnCalm([&calms] { ++calms; }, 50ms);
    const auto tenants = [](int n) {
        QList<cv1::Tenant> list;
        for (int i = 0; i < n; ++i)
            list.append(tenantMsg(("t" + std::to_string(i)).c_str(), "1"));
        return list;
    };

    // A short list is no reason to look.
    auto shortLoad = f.ws->tenants().reload();
    // Ten rows are to stay below the threshold that kCalmAfterRefreshes sets.
    f.api->listTenantsCalls.back()->resolve(tenantsPage(tenants(10)));
    QCoro::waitFor(shortLoad);
    QTest::qWait(150);
    EXPECT_EQ(calms, 0);

    // A long one is, once it is in the store.
    auto longLoad = f.ws->tenants().reload(true);
    f.api->listTenantsCalls.back()->resolve(tenantsPage(tenants(Workspace::kCalmAfterRefreshes)));
    QCoro::waitFor(longLoad);
    QTest::qWait(150);
    EXPECT_EQ(calms, 1);

    // Gateway pages add up, in a pager made before or after the hook was set.
    const int pageSize = Workspace::kCalmAfterRefreshes / 2;
    // Each page holds half the threshold, so neither is enough alone; with an even threshold the
    // two together reach it exactly.
    QList<cv1::Gateway> page;
    for (int i = 0; i < pageSize; ++i)
        page.append(gatewayMsg(("g" + std::to_string(i)).c_str(), "t1"));
    GatewayPager &pager = f.ws->edge().tenantPager("t1");
    f.loadPager(pager, page);
    QTest::qWait(150);
    // Still 1, as the first page brings only half of what is needed.
    EXPECT_EQ(calms, 1);
    f.loadPager(f.ws->edge().allGateways(), page);
    QTest::qWait(150);
    EXPECT_EQ(calms, 2);
}

TEST(Workspace, DisposeDropsTheBatchStopsTheStreamAndClosesTheClient)
{
    // With a window of an hour the batch cannot flush during the test, so any getTenant call would
    // have to come from dispose().
    WorkspaceFixture f(1h);
    f.push(changeEvent(kUpdated, "tenant", "t1"));
    f.push(changeEvent(cv1::CHANGE_EVENT_KIND_READY, "", ""));
    HistoryStore &history = f.ws->openHistory("t1");
    int statusSignals = 0;
    QObject::connect(&f.ws->watcher(), &WatchController::statusChanged, &f.ws->watcher(),
                     [&] { ++statusSignals; });
    // Disposal deletes the stream, and the QPointer lets the test see that.
    QPointer<FakeWatchStream> stream = f.api->lastStream();
    std::optional<ApiError> streamEnd;
    QObject::connect(stream, &WatchStream::ended, stream,
                     [&](const std::optional<ApiError> &error) { streamEnd = error; });
    auto disposing = f.ws->dispose();
    // The order matters: the stream is cancelled and has ended before the client is closed.
    EXPECT_EQ(f.api->closeCalls, 0); // not before the stream has stopped
    QCoro::waitFor(disposing);
    ASSERT_TRUE(streamEnd.has_value());
    EXPECT_EQ(streamEnd->code(), 1); // ended by the cancellation
    EXPECT_TRUE(stream.isNull());
    EXPECT_EQ(f.ws->status(), WatchStatus::stopped);
    EXPECT_EQ(statusSignals, 1);
    EXPECT_TRUE(history.disposed());
    EXPECT_TRUE(f.ws->tenants().disposed());
    EXPECT_TRUE(f.ws->edge().disposed());
    EXPECT_EQ(f.api->closeCalls, 1);
    EXPECT_TRUE(f.api->getTenantCalls.empty()); // the batch never flushed
    // A stream ended by disposal must not be taken for an expired session.
    EXPECT_EQ(f.expiries, 0);
}

TEST(Workspace, DestroyedWithHandlersInFlightLeavesQuietly)
{
    WorkspaceFixture f;
    f.loadPager(f.ws->edge().allGateways(), {gatewayMsg("g1", "t1")});
    QPointer<HistoryStore> history = &f.loadHistory("t1");
    f.push(changeEvent(kUpdated, "gateway", "g1"));
    f.push(changeEvent(kUpdated, "tenant", "t1"));
    f.waitFor([&] { return !f.api->getGatewayCalls.empty() && !f.api->getTenantCalls.empty(); });
    // Destroys the workspace without disposing it first. f.api dangles from here on, and the
    // fixture's destructor skips its own disposal because ws is null.
    f.ws.reset(); // the fake client fails its pending calls as it goes
    drainEvents();
    EXPECT_TRUE(history.isNull()); // and, under ASan, nothing touched freed memory
}

TEST(Workspace, ExpiredStreamCallsOnExpiredOnce)
{
    WorkspaceFixture f;
    // Unlike unavailable, this code is final: the watcher stops instead of connecting again, and
    // the owner is told once.
    f.api->lastStream()->finish(
        ApiError(ApiCode::unauthenticated, QStringLiteral("UNAUTHENTICATED")));
    f.waitFor([&] { return f.expiries == 1; });
    EXPECT_EQ(f.ws->status(), WatchStatus::stopped);
    EXPECT_TRUE(f.ws->paused());
}
