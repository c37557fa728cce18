/*
 * Checks how a TenantsStore keeps its list right while loads and single refreshes overlap, fail or
 * outlive it. The fake API records each request and leaves it pending until the test resolves or
 * fails it, so a test can choose the order in which answers land. The usual path is to start an
 * operation, answer its recorded call, wait for the task, and then compare the list, the flags and
 * the number of change notifications. The later tests dispose of or destroy the store while
 * requests are still pending.
 */
#include "app/state/tenants_store.h"

#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace {

const ApiError kDenied(ApiCode::permissionDenied, QStringLiteral("PERMISSION_DENIED"));

// Holds a store on a fake API and counts how often it emits changed.
struct TenantsFixture
{
    TenantsFixture()
    {
        QObject::connect(&store, &TenantsStore::changed, &store, [this] { ++notified; });
    }
    // Loads {a, b} and answers it.
    void loadAB()
    {
        // The reload has to start first, because it is what records the call answered next. Taking
        // the newest call lets this run again later in a test, and each run adds one to
        // listTenantsCalls.
        auto task = store.reload();
        api.listTenantsCalls.back()->resolve(
            tenantsPage({tenantMsg("a", "1"), tenantMsg("b", "1")}));
        QCoro::waitFor(task);
    }

    // Declared before the store, which is built on it, and so destroyed after it.
    FakeTenantApi api;
    TenantsStore store{api};
    int notified = 0;
};

} // namespace

TEST(TenantsStore, ReloadShowsLoadingAndEnsureLoadedDoesNotStartASecondLoad)
{
    TenantsFixture f;
    auto first = f.store.reload();
    EXPECT_TRUE(f.store.loading());
    EXPECT_EQ(f.notified, 1);
    auto ensured = f.store.ensureLoaded();
    // Ready at once: it neither waits for the running load nor starts another.
    EXPECT_TRUE(ensured.isReady());
    EXPECT_EQ(f.api.listTenantsCalls.size(), 1u);

    f.api.listTenantsCalls[0]->resolve(tenantsPage({tenantMsg("a", "1")}));
    QCoro::waitFor(first);
    EXPECT_TRUE(f.store.loaded());
    EXPECT_FALSE(f.store.loading());
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=1");
    // One notification when loading began and one when the answer landed.
    EXPECT_EQ(f.notified, 2);
    QCoro::waitFor(f.store.ensureLoaded());
    EXPECT_EQ(f.api.listTenantsCalls.size(), 1u);
}

TEST(TenantsStore, QuietReloadShowsLoadingOnlyBeforeTheFirstLoad)
{
    TenantsFixture f;
    auto first = f.store.reload(true);
    EXPECT_TRUE(f.store.loading()); // never loaded: shows loading although quiet
    f.api.listTenantsCalls[0]->fail(kUnavailable);
    QCoro::waitFor(first);
    // A failed first load does not count as loaded.
    EXPECT_EQ(f.store.error(), kUnavailable);
    EXPECT_FALSE(f.store.loaded());

    f.loadAB();
    auto quiet = f.store.reload(true);
    // With a list already shown, a quiet reload leaves the loading flag off.
    EXPECT_FALSE(f.store.loading());
    EXPECT_EQ(f.store.error(), std::nullopt);
    f.api.listTenantsCalls.back()->resolve(tenantsPage({tenantMsg("b", "2")}));
    QCoro::waitFor(quiet);
    EXPECT_EQ(shownTenants(f.store.tenants()), "b=2");
}

TEST(TenantsStore, ATenantCreatedDuringAReloadSurvivesItAfterTheServersTenants)
{
    TenantsFixture f;
    f.loadAB();
    auto reload = f.store.reload(true);
    // Sent after the reload, so its answer is the newer one even though it lands first.
    auto refresh = f.store.refreshOne("new");
    f.api.getTenantCalls[0]->resolve(tenantMsg("new", "1"));
    QCoro::waitFor(refresh);
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=1 b=1 new=1");

    f.api.listTenantsCalls.back()->resolve(tenantsPage({tenantMsg("b", "2"), tenantMsg("a", "2")}));
    QCoro::waitFor(reload);
    // The reload's answer lacks "new" but is older than the refresh that brought it, so the row
    // stays, after b and a in the server's order.
    EXPECT_EQ(shownTenants(f.store.tenants()), "b=2 a=2 new=1");
}

TEST(TenantsStore, RefreshOnePatchesTheList)
{
    TenantsFixture f;
    QCoro::waitFor(f.store.refreshOne("a")); // before the first load: nothing, no call
    EXPECT_TRUE(f.api.getTenantCalls.empty());
    EXPECT_EQ(f.notified, 0);

    f.loadAB();
    // A copy taken before the patches, compared again at the end.
    const QList<cv1::Tenant> handedOut = f.store.tenants();
    struct Step
    {
        const char *id;
        std::optional<cv1::Tenant> answer;
        std::optional<ApiError> failure;
        const char *expected;
    };
    // Each step starts from the list the previous one left, so the order of the rows matters.
    const Step steps[] = {
        {"a", tenantMsg("a", "2"), std::nullopt, "a=2 b=1"},     // replaced in place
        {"c", tenantMsg("c", "1"), std::nullopt, "a=2 b=1 c=1"}, // unknown: appended
        {"b", std::nullopt, kNotFound, "a=2 c=1"},               // gone: removed
        {"a", std::nullopt, kUnavailable, "a=2 c=1"},            // failure: kept
    };
    for (const Step &s : steps) {
        // Each refresh must notify exactly once, including the one that fails and leaves the rows
        // as they were.
        const int before = f.notified;
        auto task = f.store.refreshOne(s.id);
        if (s.answer)
            f.api.getTenantCalls.back()->resolve(*s.answer);
        else
            f.api.getTenantCalls.back()->fail(*s.failure);
        QCoro::waitFor(task);
        EXPECT_EQ(shownTenants(f.store.tenants()), s.expected) << s.id;
        EXPECT_EQ(f.notified, before + 1) << s.id;
    }
    EXPECT_EQ(f.store.error(), kUnavailable);
    EXPECT_EQ(shownTenants(handedOut), "a=1 b=1"); // a list once handed out never changes
    EXPECT_EQ(f.store.byId("c")->name(), "1");
    EXPECT_EQ(f.store.byId("b"), std::nullopt);
}

TEST(TenantsStore, OlderRefreshLosesToANewerRefreshOfTheSameTenant)
{
    TenantsFixture f;
    f.loadAB();
    auto older = f.store.refreshOne("a");
    auto newer = f.store.refreshOne("a");
    // The second request is answered first and removes a. The store has to remember that removal
    // without a row, or the older answer would append a again.
    f.api.getTenantCalls[1]->fail(kNotFound);
    QCoro::waitFor(newer);
    f.api.getTenantCalls[0]->resolve(tenantMsg("a", "stale"));
    QCoro::waitFor(older);
    EXPECT_EQ(shownTenants(f.store.tenants()), "b=1");
}

TEST(TenantsStore, ReloadsAskedDuringALoadRunOnceAfterItAndOnlyTheLastReports)
{
    TenantsFixture f;
    auto first = f.store.reload();
    auto second = f.store.reload(true);
    auto third = f.store.reload();
    ASSERT_EQ(f.api.listTenantsCalls.size(), 1u); // one request in flight at a time
    // The failure starts the queued reload before fail() returns, which is why the next check
    // needs no waiting. Three reloads asked for thus make two requests.
    f.api.listTenantsCalls[0]->fail(kUnavailable);
    ASSERT_EQ(f.api.listTenantsCalls.size(), 2u); // the asked-for reload, once
    EXPECT_EQ(f.store.error(), std::nullopt);     // the follow-up reports instead
    EXPECT_TRUE(f.store.loading());
    // The first caller's task also waits for the follow-up, so whoever awaits it sees the final
    // state.
    EXPECT_FALSE(first.isReady());

    f.api.listTenantsCalls[1]->resolve(tenantsPage({tenantMsg("a", "1")}));
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    QCoro::waitFor(third);
    EXPECT_FALSE(f.store.loading());
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=1");
    EXPECT_EQ(f.api.listTenantsCalls.size(), 2u);

    // An answer that lands while a reload is queued is still applied at once.
    auto fourth = f.store.reload();
    auto fifth = f.store.reload();
    // Answers the fourth reload; the fifth was queued behind it and now goes out as call 3.
    f.api.listTenantsCalls[2]->resolve(tenantsPage({tenantMsg("a", "3"), tenantMsg("x", "3")}));
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=3 x=3");
    EXPECT_TRUE(f.store.loading());
    f.api.listTenantsCalls[3]->fail(kDenied);
    QCoro::waitFor(fourth);
    QCoro::waitFor(fifth);
    EXPECT_FALSE(f.store.loading());
    EXPECT_EQ(f.store.error(), kDenied);
    EXPECT_TRUE(f.store.denied());
    // A refused reload sets the error and denied() but keeps the rows from the last good answer.
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=3 x=3");

    // The next successful load clears both the error and the denied state.
    f.loadAB();
    EXPECT_FALSE(f.store.denied());
    EXPECT_EQ(f.store.error(), std::nullopt);
}

TEST(TenantsStore, TenantDroppedByAReloadStaysGoneWhenARefreshSentBeforeItAnswersLater)
{
    TenantsFixture f;
    f.loadAB();
    // The order of these two calls is the point: the refresh is the older request, so its late
    // answer must not bring back the b that the reload dropped.
    auto refresh = f.store.refreshOne("b"); // read before b was deleted
    auto reload = f.store.reload(true);     // lists without b
    f.api.listTenantsCalls.back()->resolve(tenantsPage({tenantMsg("a", "2")}));
    QCoro::waitFor(reload);
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=2");
    f.api.getTenantCalls.back()->resolve(tenantMsg("b", "old"));
    QCoro::waitFor(refresh);
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=2");
}

TEST(TenantsStore, TenantDeletedWhileTheFirstLoadIsOnItsWayIsGoneOnceTheLoadsLand)
{
    TenantsFixture f;
    auto first = f.store.reload();
    // The deletion's event arrives before the list, which was computed before the deletion.
    auto refresh = f.store.refreshOne("b");
    EXPECT_TRUE(f.api.getTenantCalls.empty()); // nothing to patch yet: the list loads again
    f.api.listTenantsCalls[0]->resolve(tenantsPage({tenantMsg("a", "1"), tenantMsg("b", "1")}));
    EXPECT_TRUE(f.store.loading()); // the second load is on its way
    ASSERT_EQ(f.api.listTenantsCalls.size(), 2u);
    f.api.listTenantsCalls[1]->resolve(tenantsPage({tenantMsg("a", "1")}));
    QCoro::waitFor(first);
    QCoro::waitFor(refresh);
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=1");
    EXPECT_FALSE(f.store.loading());

    // With no load at all, or for an empty id, a refresh does nothing.
    TenantsFixture idle;
    QCoro::waitFor(idle.store.refreshOne("a"));
    idle.loadAB();
    QCoro::waitFor(idle.store.refreshOne(""));
    EXPECT_TRUE(idle.api.getTenantCalls.empty());
    // The single call is the one made by loadAB.
    EXPECT_EQ(idle.api.listTenantsCalls.size(), 1u);
}

TEST(TenantsStore, DisposedStoreDropsLateAnswersAndNotifiesNobody)
{
    TenantsFixture f;
    f.loadAB();
    auto reload = f.store.reload();
    auto refresh = f.store.refreshOne("a");
    // Taken after both requests have started, because starting a reload notifies as well.
    const int before = f.notified;
    f.store.dispose();
    // Disposing twice must be harmless.
    f.store.dispose();
    f.api.listTenantsCalls.back()->resolve(tenantsPage({}));
    f.api.getTenantCalls.back()->fail(kUnavailable);
    // Both tasks still finish after disposal, so no caller is left waiting, but neither the empty
    // list nor the failure reaches the store's state.
    QCoro::waitFor(reload);
    QCoro::waitFor(refresh);
    EXPECT_EQ(f.notified, before);
    EXPECT_EQ(shownTenants(f.store.tenants()), "a=1 b=1");
    EXPECT_EQ(f.store.error(), std::nullopt);
    QCoro::waitFor(f.store.reload()); // no call after disposal
    // The two calls are loadAB's and the reload made before disposal.
    EXPECT_EQ(f.api.listTenantsCalls.size(), 2u);
}

TEST(TenantsStore, DestroyedStoreIgnoresItsPendingAnswers)
{
    FakeTenantApi api;
    // Held by pointer rather than in the fixture, so that the store can be destroyed while the API
    // and its pending call live on.
    auto store = std::make_unique<TenantsStore>(api);
    auto reload = store->reload();
    store.reset();
    api.listTenantsCalls[0]->resolve(tenantsPage({tenantMsg("a")}));
    // The task must still complete once its answer arrives, although the store that started it is
    // gone.
    QCoro::waitFor(reload);
    EXPECT_TRUE(reload.isReady()); // and, under ASan, no access to the destroyed store
}
