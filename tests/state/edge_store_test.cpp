/*
 * Drives GatewayPager and EdgeStore against a fake API that records each call and leaves it open
 * until the test resolves or fails it. A test can therefore hold several requests in flight,
 * answer them in any order and look at the state in between. The usual path is to start a task,
 * inspect the recorded call, answer it and only then wait for the task. Call lists keep growing
 * within a test, so an index or a size also counts the calls made while setting up. The pager's
 * own rules come first, then how the store spreads a change over its pagers.
 */
#include "app/state/edge_store.h"

#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace {

// Ids run from g0 and the relay is r1 throughout: numbered(3, "t1", "2") prints as "g0=2 g1=2
// g2=2".
QList<cv1::Gateway> numbered(int count, const std::string &tenant = "t1",
                             const std::string &v = "1")
{
    QList<cv1::Gateway> list;
    for (int i = 0; i < count; ++i)
        list.append(gatewayMsg("g" + std::to_string(i), tenant, "r1", v));
    return list;
}

// Answers the pager's latest list call with `page`.
void answer(FakeTenantApi &api, const cv1::ListGatewaysResponse &page)
{
    // Takes the newest call; a test that answers out of order has to reach the older one by its
    // index.
    api.listGatewaysCalls.back()->resolve(page);
}

// The task starts running when it is created, so its API call is already recorded when answer()
// looks for it. The answer has to come before waitFor, which would otherwise wait for a reply that
// nobody sends.
void load(FakeTenantApi &api, GatewayPager &pager, const cv1::ListGatewaysResponse &page)
{
    auto task = pager.reload();
    answer(api, page);
    QCoro::waitFor(task);
}

// Follows the same order as load(): start, answer, then wait.
void loadRelays(FakeTenantApi &api, EdgeStore &store, const cv1::ListRelaysResponse &page)
{
    auto task = store.reloadRelays();
    api.listRelaysCalls.back()->resolve(page);
    QCoro::waitFor(task);
}

} // namespace

// ---- GatewayPager

TEST(GatewayPager, FirstLoadAsksOnePageWithTheTrimmedFilters)
{
    FakeTenantApi api;
    GatewayPager pager(api, "t1");
    // The nullopt leaves the tenant given to the constructor in place, as the request below shows
    // with t1.
    pager.setFilter("  edge ", std::nullopt, "r7");
    auto task = pager.reload();
    // A plain first load raises both flags; the quiet reloads further down raise only busy().
    EXPECT_TRUE(pager.loading());
    EXPECT_TRUE(pager.busy());
    const cv1::ListGatewaysRequest &request = api.listGatewaysCalls[0]->arg();
    EXPECT_EQ(request.page_size(), 100);
    EXPECT_EQ(request.page_token(), "");
    EXPECT_EQ(request.tenant_id(), "t1");
    EXPECT_EQ(request.relay_id(), "r7");
    EXPECT_EQ(request.text(), "edge");
    EXPECT_EQ(pager.text(), "  edge "); // stored as given

    // The total is the server's count and not the length of the page: two gateways held, seven in
    // all.
    answer(api, gatewaysPage(numbered(2), 7, "p2"));
    QCoro::waitFor(task);
    EXPECT_EQ(shownGateways(pager.items()), "g0=1 g1=1");
    EXPECT_EQ(pager.total(), 7);
    EXPECT_EQ(pager.nextPageToken(), QString("p2"));
    EXPECT_TRUE(pager.loaded());
    EXPECT_FALSE(pager.loading());
    EXPECT_FALSE(pager.busy());
}

TEST(GatewayPager, KeepExtentReloadKeepsTheScrolledLengthWithinBounds)
{
    // Pairs of gateways held and page size asked: 40 is raised to the usual page of 100, 250
    // passes through, and 900 is cut to the limit of 500.
    struct Case
    {
        int held;
        int asked;
    };
    for (Case c : {Case{40, 100}, Case{250, 250}, Case{900, 500}}) {
        FakeTenantApi api;
        GatewayPager pager(api);
        load(api, pager, gatewaysPage(numbered(c.held), c.held));
        auto quiet = pager.reload(true, true);
        EXPECT_FALSE(pager.loading()) << c.held;
        EXPECT_TRUE(pager.busy()) << c.held;
        EXPECT_EQ(api.listGatewaysCalls.back()->arg().page_size(), c.asked) << c.held;
        // The fake does not cut its page to the size asked. With 900 held the pager asks for 500,
        // is given 900 and keeps them all.
        answer(api, gatewaysPage(numbered(c.held), c.held));
        QCoro::waitFor(quiet);
        EXPECT_EQ(pager.items().size(), c.held);
    }
}

TEST(GatewayPager, ReloadAfterAFilterChangeAsksOnePageAndReplacesTheItems)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    load(api, pager, gatewaysPage(numbered(250), 250));
    pager.setFilter("x");
    auto task = pager.reload(true, true);
    // The 250 gateways held belong to the old filter, so their number no longer counts and the
    // request falls back to one page.
    EXPECT_EQ(api.listGatewaysCalls.back()->arg().page_size(), 100);
    answer(api, gatewaysPage({gatewayMsg("g5", "t1", "r1", "x")}, 1));
    QCoro::waitFor(task);
    EXPECT_EQ(shownGateways(pager.items()), "g5=x");
    EXPECT_EQ(pager.total(), 1);
}

TEST(GatewayPager, LoadMoreAppendsNewGatewaysUntilTheTokenRunsOut)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    load(api, pager, gatewaysPage(numbered(2), 4, "p2"));

    auto more = pager.loadMore();
    EXPECT_TRUE(pager.loading());
    EXPECT_EQ(api.listGatewaysCalls.back()->arg().page_token(), "p2");
    EXPECT_EQ(api.listGatewaysCalls.back()->arg().page_size(), 100);
    // Overlaps the held list on purpose: g1 comes again with a newer mark and only g2 is new. The
    // total still follows the answer, from 4 down to 3, and the empty token ends the paging.
    answer(api, gatewaysPage({gatewayMsg("g1", "t1", "r1", "2"), gatewayMsg("g2", "t1", "r1", "2")},
                             3, ""));
    QCoro::waitFor(more);
    EXPECT_EQ(shownGateways(pager.items()), "g0=1 g1=1 g2=2"); // g1 neither doubled nor updated
    EXPECT_EQ(pager.total(), 3);
    EXPECT_EQ(pager.nextPageToken(), std::nullopt);

    const auto calls = api.listGatewaysCalls.size();
    QCoro::waitFor(pager.loadMore()); // no token: nothing
    EXPECT_EQ(api.listGatewaysCalls.size(), calls);
}

TEST(GatewayPager, LoadMoreDuringAReloadWaitsForItAndAsksForTheFreshToken)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    load(api, pager, gatewaysPage(numbered(2), 9, "p2"));

    auto quiet = pager.reload(true, true);
    auto more = pager.loadMore(); // waits: no second request while the reload is in flight
    // The set-up load and the reload; a page asked for now would carry a token that the reload is
    // about to replace.
    ASSERT_EQ(api.listGatewaysCalls.size(), 2u);
    // The waiting loadMore resumes while this answer is handled, so its request is recorded by the
    // next line without another wait.
    answer(api, gatewaysPage(numbered(2), 9, "p2-fresh"));
    ASSERT_EQ(api.listGatewaysCalls.size(), 3u);
    EXPECT_EQ(api.listGatewaysCalls[2]->arg().page_token(), "p2-fresh");
    EXPECT_TRUE(pager.loading());
    auto joined = pager.loadMore(); // joins the page load on its way
    EXPECT_EQ(api.listGatewaysCalls.size(), 3u);
    answer(api, gatewaysPage({gatewayMsg("g2", "t1", "r1", "1")}, 9, "p3"));
    QCoro::waitFor(quiet);
    QCoro::waitFor(more);
    QCoro::waitFor(joined);
    EXPECT_EQ(shownGateways(pager.items()), "g0=1 g1=1 g2=1");
    EXPECT_EQ(pager.nextPageToken(), QString("p3"));
    EXPECT_FALSE(pager.loading());
    EXPECT_FALSE(pager.busy());
}

TEST(GatewayPager, AReloadForAnotherFilterSupersedesAPageLoadInFlight)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    load(api, pager, gatewaysPage(numbered(2), 9, "p2"));
    auto more = pager.loadMore();
    pager.setFilter("x");
    auto reload = pager.reload();
    // The three calls are the set-up load, the page for the old filter and the reload for the new
    // one.
    ASSERT_EQ(api.listGatewaysCalls.size(), 3u); // sent at once, not after the page
    answer(api, gatewaysPage(numbered(3, "t1", "2"), 3, ""));
    QCoro::waitFor(reload);
    // Lands after the reload. Had it been applied, the list would gain "late", the total would be
    // 99 and the token p9.
    api.listGatewaysCalls[1]->resolve(gatewaysPage({gatewayMsg("late", "t1")}, 99, "p9"));
    QCoro::waitFor(more);
    EXPECT_EQ(shownGateways(pager.items()), "g0=2 g1=2 g2=2");
    EXPECT_EQ(pager.total(), 3);
    EXPECT_EQ(pager.nextPageToken(), std::nullopt);
    EXPECT_FALSE(pager.loading());
}

TEST(GatewayPager, SupersededReloadChangesNothingAndOnlyTheLatestReports)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    auto first = pager.reload();
    // The new filter is what makes the second reload replace the first; with the filter unchanged
    // it would queue behind it, as a later test shows.
    pager.setFilter("x");
    auto second = pager.reload();
    ASSERT_EQ(api.listGatewaysCalls.size(), 2u);
    // Answered in reverse: the newer reload succeeds, then the older one fails. That failure must
    // not appear as an error over a good list.
    answer(api, gatewaysPage(numbered(1), 1));
    api.listGatewaysCalls[0]->fail(kUnavailable);
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    EXPECT_EQ(pager.error(), std::nullopt);
    EXPECT_EQ(shownGateways(pager.items()), "g0=1");

    // With no newer reload to overrule it, a failure is reported, but the list stays as it was.
    auto failing = pager.reload();
    api.listGatewaysCalls.back()->fail(kUnavailable);
    QCoro::waitFor(failing);
    EXPECT_EQ(pager.error(), kUnavailable);
    EXPECT_EQ(shownGateways(pager.items()), "g0=1"); // kept
    EXPECT_FALSE(pager.busy());
}

TEST(GatewayPager, ReloadsAskedWhileOneIsInFlightRunOnceAfterItLandsAndNoAnswerIsDiscarded)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    load(api, pager, gatewaysPage(numbered(2), 2));
    // Holds the tasks so that every one of the 40 can be waited for at the end.
    std::vector<QCoro::Task<>> reloads;
    for (int i = 0; i < 40; ++i) // one per tenant with a live change
        reloads.push_back(pager.reload(true, true));
    // The set-up load and the first of the 40 reloads; the other 39 wait without a request of
    // their own.
    ASSERT_EQ(api.listGatewaysCalls.size(), 2u);
    answer(api, gatewaysPage(numbered(3, "t1", "2"), 3));
    EXPECT_EQ(shownGateways(pager.items()), "g0=2 g1=2 g2=2"); // applied, not superseded
    ASSERT_EQ(api.listGatewaysCalls.size(), 3u);               // once more, for the rest
    // Three gateways are held by now, which is below the least page size of 100.
    EXPECT_EQ(api.listGatewaysCalls[2]->arg().page_size(), 100);
    answer(api, gatewaysPage(numbered(3, "t1", "3"), 3));
    // Callers whose reload was folded into another still have to see their task finish.
    for (auto &reload : reloads)
        QCoro::waitFor(reload);
    EXPECT_EQ(shownGateways(pager.items()), "g0=3 g1=3 g2=3");
    EXPECT_EQ(api.listGatewaysCalls.size(), 3u);
    EXPECT_FALSE(pager.busy());
}

TEST(GatewayPager, RefreshOnePatchesHeldGatewaysWithinTheFilter)
{
    FakeTenantApi api;
    GatewayPager pager(api, "t1");
    QCoro::waitFor(pager.refreshOne("g0", false)); // not loaded: no call
    EXPECT_TRUE(api.getGatewayCalls.empty());
    load(api, pager, gatewaysPage(numbered(3), 3));

    // Either answer or failure is set. The owners expected back are the tenants the gateway
    // belonged to before and after, which tells the caller whom the change touches.
    struct Step
    {
        const char *id;
        std::optional<cv1::Gateway> answer;
        std::optional<ApiError> failure;
        QSet<QString> owners;
        const char *items;
        int total;
    };
    // The steps build on each other and cannot be reordered. A move out of t1 and a deletion each
    // take one off the total, from 3 to 2 and then to 1, while an unreachable server changes
    // neither list nor total.
    const Step steps[] = {
        {"g0", gatewayMsg("g0", "t1", "r1", "2"), {}, {"t1"}, "g0=2 g1=1 g2=1", 3},
        {"g1", gatewayMsg("g1", "t2", "r1", "2"), {}, {"t1", "t2"}, "g0=2 g2=1", 2}, // moved
        {"g2", {}, kNotFound, {"t1"}, "g0=2", 1},
        {"g0", {}, kUnavailable, {"t1"}, "g0=2", 1},
    };
    for (const Step &s : steps) {
        auto task = pager.refreshOne(s.id, false);
        if (s.answer)
            api.getGatewayCalls.back()->resolve(*s.answer);
        else
            api.getGatewayCalls.back()->fail(*s.failure);
        EXPECT_EQ(QCoro::waitFor(task), s.owners) << s.id;
        EXPECT_EQ(shownGateways(pager.items()), s.items) << s.id;
        EXPECT_EQ(pager.total(), s.total) << s.id;
    }
    EXPECT_EQ(pager.error(), kUnavailable);

    // One it does not hold: no call, nothing changes.
    const auto calls = api.getGatewayCalls.size();
    EXPECT_TRUE(QCoro::waitFor(pager.refreshOne("elsewhere", false)).isEmpty());
    EXPECT_EQ(api.getGatewayCalls.size(), calls);
}

// The pager has no tenant filter here, so it is the new relay r2 alone that puts g0 outside the
// filter.
TEST(GatewayPager, RelayFilterDropsAGatewayThatMovedToAnotherRelay)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    pager.setFilter("", std::nullopt, "r1");
    load(api, pager, gatewaysPage(numbered(2), 2));
    auto task = pager.refreshOne("g0", false);
    api.getGatewayCalls.back()->resolve(gatewayMsg("g0", "t1", "r2", "2"));
    QCoro::waitFor(task);
    EXPECT_EQ(shownGateways(pager.items()), "g1=1");
    EXPECT_EQ(pager.total(), 1);
}

TEST(GatewayPager, CreatedGatewayNotHeldReloadsQuietlyWithTheCurrentExtent)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    load(api, pager, gatewaysPage(numbered(150), 150));
    auto task = pager.refreshOne("fresh", true);
    ASSERT_EQ(api.listGatewaysCalls.size(), 2u);
    // 150 are held, so 150 are asked for and a list that was scrolled down does not shrink.
    EXPECT_EQ(api.listGatewaysCalls.back()->arg().page_size(), 150);
    EXPECT_FALSE(pager.loading());
    QList<cv1::Gateway> withNew = numbered(150);
    withNew.prepend(gatewayMsg("fresh", "t1"));
    answer(api, gatewaysPage(withNew, 151));
    // No owners are reported, since the gateway arrived with the list and was not fetched on its
    // own.
    EXPECT_TRUE(QCoro::waitFor(task).isEmpty());
    EXPECT_EQ(pager.items().first().id(), "fresh");
    EXPECT_TRUE(api.getGatewayCalls.empty());
}

TEST(GatewayPager, AnswerToARefreshIsDroppedWhenTheFilterChangedMeanwhile)
{
    FakeTenantApi api;
    GatewayPager pager(api);
    load(api, pager, gatewaysPage(numbered(2), 2));
    // Connected after the set-up load, so the count starts from zero for the refresh.
    int notified = 0;
    QObject::connect(&pager, &GatewayPager::changed, &pager, [&] { ++notified; });
    auto task = pager.refreshOne("g0", false);
    pager.setFilter("other");
    // Not found would normally take g0 out of the list. The request was made under the old filter,
    // so the answer must leave items and listeners alone.
    api.getGatewayCalls.back()->fail(kNotFound);
    // The held owner is still reported, so a caller can refresh that tenant even though the pager
    // ignored the answer.
    EXPECT_EQ(QCoro::waitFor(task), QSet<QString>{"t1"});
    EXPECT_EQ(shownGateways(pager.items()), "g0=1 g1=1");
    EXPECT_EQ(notified, 0);
}

TEST(GatewayPager, AListenerThatDestroysThePagerWhileAReloadIsQueuedLeavesNothingBehind)
{
    FakeTenantApi api;
    // Held by pointer so that the listener below can destroy it in the middle of the test.
    auto pager = std::make_unique<GatewayPager>(api);
    auto first = pager->reload();
    auto queued = pager->reload(true);
    // A screen that closes when the list changes takes its pager with it.
    QObject::connect(pager.get(), &GatewayPager::changed, pager.get(), [&] {
        // Ignores signals sent while the list is still empty, so the pager dies exactly when the
        // first answer has been put in place.
        if (!pager->items().isEmpty())
            pager.reset();
    });
    answer(api, gatewaysPage(numbered(1), 1));
    // Both tasks outlive their pager and still have to finish; one that never did would hang the
    // test here.
    QCoro::waitFor(first);
    QCoro::waitFor(queued);
    EXPECT_EQ(pager, nullptr);
    EXPECT_EQ(api.listGatewaysCalls.size(), 1u); // the queued reload died with its pager
}

// ---- EdgeStore

TEST(EdgeStore, RefreshRelayReportsOwnersBeforeAndAfter)
{
    FakeTenantApi api;
    EdgeStore store(api);
    EXPECT_TRUE(QCoro::waitFor(store.refreshRelay("r1")).isEmpty()); // not loaded: no call
    EXPECT_TRUE(api.getRelayCalls.empty());

    loadRelays(
        api, store,
        relaysPage({relayMsg("r1", "A", "1"), relayMsg("r2", "", "1"), relayMsg("r3", "C", "1")}));
    // A table of refreshes on one store, each starting from the list the step before left behind.
    // The owners are the tenant held before and the one in the answer, with empty names left out.
    struct Step
    {
        const char *id;
        std::optional<cv1::Relay> answer;
        std::optional<ApiError> failure;
        QSet<QString> owners;
        const char *relays;
    };
    const Step steps[] = {
        {"r1", relayMsg("r1", "B", "2"), {}, {"A", "B"}, "r1=2 r2=1 r3=1"}, // moved A→B
        {"r2", relayMsg("r2", "D", "2"), {}, {"D"}, "r1=2 r2=2 r3=1"},      // held tenant empty
        {"r9", relayMsg("r9", "E", "1"), {}, {"E"}, "r1=2 r2=2 r3=1 r9=1"}, // created
        {"r3", {}, kNotFound, {"C"}, "r1=2 r2=2 r9=1"},                     // deleted
        {"r1", {}, kUnavailable, {"B"}, "r1=2 r2=2 r9=1"},                  // failed
        {"r2", relayMsg("r2", "", "3"), {}, {"D"}, "r1=2 r2=3 r9=1"},       // answer has no tenant
    };
    for (const Step &s : steps) {
        auto task = store.refreshRelay(s.id);
        if (s.answer)
            api.getRelayCalls.back()->resolve(*s.answer);
        else
            api.getRelayCalls.back()->fail(*s.failure);
        EXPECT_EQ(QCoro::waitFor(task), s.owners) << s.id;
        EXPECT_EQ(shownRelays(store.relays()), s.relays) << s.id;
    }
    // The failed step is followed by one that succeeds, so this also fixes that a single refreshed
    // relay does not clear the list's error.
    EXPECT_EQ(store.relaysError(), kUnavailable);
    EXPECT_EQ(shownRelays(store.relaysOf("B")), "r1=2");
    EXPECT_EQ(store.relayById("r9")->tenant(), "E");
}

// The loading flags, queued reloads and failures of the relay list are in list_store_test.cpp.
TEST(EdgeStore, RelaysAreAskedForEveryTenant)
{
    FakeTenantApi api;
    EdgeStore store(api);
    auto task = store.reloadRelays();
    ASSERT_EQ(api.listRelaysCalls.size(), 1u);
    // An empty tenant stands for no filter; QString compares null and empty as equal.
    EXPECT_EQ(api.listRelaysCalls[0]->arg(), QString());
    api.listRelaysCalls[0]->resolve(relaysPage({relayMsg("r1", "A")}));
    QCoro::waitFor(task);
}

TEST(EdgeStore, RefreshGatewayAsksEveryPagerAndUnitesTheirOwners)
{
    FakeTenantApi api;
    EdgeStore store(api);
    // The same object must come back for a tenant, as screens and the lines below keep using it by
    // reference.
    EXPECT_EQ(&store.tenantPager("t1"), &store.tenantPager("t1"));
    load(api, store.allGateways(), gatewaysPage({gatewayMsg("g1", "t1")}, 1));
    load(api, store.tenantPager("t1"), gatewaysPage({gatewayMsg("g1", "t1")}, 1));
    load(api, store.tenantPager("t2"), gatewaysPage({gatewayMsg("g2", "t2")}, 1));

    auto task = store.refreshGateway("g1", false);
    ASSERT_EQ(api.getGatewayCalls.size(), 2u); // the two pagers that hold g1
    // Both calls get the same answer, so the order in which the pagers asked does not matter.
    api.getGatewayCalls[0]->resolve(gatewayMsg("g1", "t3"));
    api.getGatewayCalls[1]->resolve(gatewayMsg("g1", "t3"));
    // The set is the union over the pagers: t1 from the copies held, t3 from the answers.
    EXPECT_EQ(QCoro::waitFor(task), (QSet<QString>{"t1", "t3"}));
    EXPECT_TRUE(store.tenantPager("t1").items().isEmpty()); // moved away from t1
    // The shared pager has no tenant filter, so it keeps g1 and takes over the new tenant.
    EXPECT_EQ(store.allGateways().items().first().tenant(), "t3");
}

TEST(EdgeStore, RefreshLiveReloadsOnlyTheListsShowingThatTenant)
{
    struct Case
    {
        const char *name;
        bool tenantPager;
        // An empty string is not the same as none: it loads the shared pager without a tenant
        // filter.
        std::optional<QString> sharedFilter; // none: shared pager not loaded
        bool gatewaysVisible;
        std::vector<std::string> reloaded; // tenant filters of the reloads asked
    };
    // Taken together the rows say that a loaded tenant pager reloads even with gateways hidden,
    // while the shared one needs to be visible and either unfiltered or filtered on this tenant.
    const Case cases[] = {
        {"no pager, gateways hidden", false, QString(), false, {}},
        {"tenant pager", true, std::nullopt, false, {"t1"}},
        {"shared unfiltered", false, QString(), true, {""}},
        {"shared on this tenant", false, QString("t1"), true, {"t1"}},
        {"shared on another tenant", false, QString("t2"), true, {}},
        {"both", true, QString(), true, {"t1", ""}},
    };
    for (const Case &c : cases) {
        FakeTenantApi api;
        EdgeStore store(api);
        if (c.tenantPager)
            load(api, store.tenantPager("t1"), gatewaysPage({}, 0));
        if (c.sharedFilter) {
            store.allGateways().setFilter("", *c.sharedFilter);
            load(api, store.allGateways(), gatewaysPage({}, 0));
        }
        // Leaves out the loads made while setting up, so only requests caused by refreshLive are
        // collected.
        const auto before = api.listGatewaysCalls.size();
        auto task = store.refreshLive("t1", c.gatewaysVisible);
        std::vector<std::string> reloaded;
        // The size is read again on every pass, so a request set off by one of these answers would
        // be caught as well. The expected order is tenant pager first, shared pager second.
        for (auto i = before; i < api.listGatewaysCalls.size(); ++i) {
            reloaded.push_back(api.listGatewaysCalls[i]->arg().tenant_id());
            api.listGatewaysCalls[i]->resolve(gatewaysPage({}, 0));
        }
        QCoro::waitFor(task);
        EXPECT_EQ(reloaded, c.reloaded) << c.name;
    }
}

TEST(EdgeStore, ChangesDuringAFirstGatewayLoadMakeItLoadOnceMoreAfterItLands)
{
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<>(EdgeStore &)> change;
    };
    // Three ways for a change to reach a pager whose first load is still open. The last one is a
    // coroutine of its own because it has to drop the set of owners to fit Task<>.
    const Case cases[] = {
        {"live change of the tenant",
         [](EdgeStore &store) { return store.refreshLive("t1", false); }},
        {"stream ready again", [](EdgeStore &store) { return store.reloadAll(); }},
        {"gateway updated",
         [](EdgeStore &store) -> QCoro::Task<> { co_await store.refreshGateway("g0", false); }},
    };
    for (const Case &c : cases) {
        FakeTenantApi api;
        EdgeStore store(api);
        GatewayPager &pager = store.tenantPager("t1");
        auto first = pager.reload();
        auto change = c.change(store);
        auto again = c.change(store); // twice: still one more load
        ASSERT_EQ(api.listGatewaysCalls.size(), 1u) << c.name;
        // This answer may have been put together before the change happened, which is why one more
        // load has to follow it.
        api.listGatewaysCalls[0]->resolve(gatewaysPage(numbered(2, "t1", "before"), 2));
        ASSERT_EQ(api.listGatewaysCalls.size(), 2u) << c.name;
        // Leaves the exact size open: with one page held or none, at least a full page must be
        // asked for.
        EXPECT_GE(api.listGatewaysCalls[1]->arg().page_size(), 100) << c.name;
        api.listGatewaysCalls[1]->resolve(gatewaysPage(numbered(1, "t1", "after"), 1));
        QCoro::waitFor(first);
        QCoro::waitFor(change);
        QCoro::waitFor(again);
        EXPECT_EQ(shownGateways(pager.items()), "g0=after") << c.name;
        EXPECT_EQ(pager.total(), 1) << c.name;
        // The second list load covers the gateway update too, so no single fetch goes out.
        EXPECT_TRUE(api.getGatewayCalls.empty()) << c.name;
    }
}

TEST(EdgeStore, ReloadAllReloadsQuietlyWhatHasLoaded)
{
    FakeTenantApi api;
    EdgeStore store(api);
    QCoro::waitFor(store.reloadAll()); // fresh store: nothing
    EXPECT_EQ(api.pendingCount(), 0);
    EXPECT_TRUE(api.listRelaysCalls.empty() && api.listGatewaysCalls.empty());

    loadRelays(api, store, relaysPage({relayMsg("r1", "A")}));
    load(api, store.tenantPager("t1"), gatewaysPage(numbered(120), 120));
    // Creates the pager without loading it; reloadAll must pass it over, or a third gateway
    // request would appear below.
    store.tenantPager("t2"); // never loaded
    auto task = store.reloadAll();
    EXPECT_FALSE(store.relaysLoading());
    EXPECT_FALSE(store.tenantPager("t1").loading());
    ASSERT_EQ(api.listRelaysCalls.size(), 2u);
    ASSERT_EQ(api.listGatewaysCalls.size(), 2u);
    // The held length of 120 is asked for again, just as for a reload made on the pager itself.
    EXPECT_EQ(api.listGatewaysCalls[1]->arg().page_size(), 120);
    api.listRelaysCalls[1]->resolve(relaysPage({}));
    api.listGatewaysCalls[1]->resolve(gatewaysPage({}, 0));
    QCoro::waitFor(task);
    EXPECT_TRUE(store.relays().isEmpty());
}

TEST(EdgeStore, DisposeSilencesTheStoreAndEveryPager)
{
    FakeTenantApi api;
    EdgeStore store(api);
    loadRelays(api, store, relaysPage({relayMsg("r1", "A")}));
    load(api, store.tenantPager("t1"), gatewaysPage(numbered(1), 1));
    int notified = 0;
    QObject::connect(&store, &EdgeStore::changed, &store, [&] { ++notified; });
    QObject::connect(&store.tenantPager("t1"), &GatewayPager::changed, &store.tenantPager("t1"),
                     [&] { ++notified; });
    auto relays = store.reloadRelays();
    auto gateways = store.tenantPager("t1").reload();
    store.dispose();
    // A second call must do no harm.
    store.dispose();
    // The shared pager was never loaded here and still has to be disposed along with the others.
    EXPECT_TRUE(store.allGateways().disposed());
    EXPECT_TRUE(store.tenantPager("t1").disposed());
    // Taken after dispose(), because starting the two reloads may already have sent signals that
    // are not in question.
    const int before = notified;
    // Both answers are empty lists, so applying either of them would show as a size of 0 below.
    api.listRelaysCalls.back()->resolve(relaysPage({}));
    api.listGatewaysCalls.back()->resolve(gatewaysPage({}, 0));
    // Disposing must not leave the callers waiting: their tasks finish although the answers are
    // ignored.
    QCoro::waitFor(relays);
    QCoro::waitFor(gateways);
    EXPECT_EQ(notified, before);
    EXPECT_EQ(store.relays().size(), 1);
    EXPECT_EQ(store.tenantPager("t1").items().size(), 1);
}
