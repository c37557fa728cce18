// The rules every store built on LiveList follows (loading flags, queued reloads, patches by
// single refreshes, the newer of two answers, disposal), checked once per store: the tenants,
// the relays of the edge store and a gateway pager.

#include "app/state/edge_store.h"
#include "app/state/gateway_pager.h"
#include "app/state/tenants_store.h"

#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

namespace {

const ApiError kDenied(ApiCode::permissionDenied, QStringLiteral("PERMISSION_DENIED"));

// A list answer holding `items`, added with the response's `add` method.
template <class Response, class Item>
Response listAnswer(const QList<Item> &items, Item *(Response::*add)())
{
    Response response;
    for (const Item &item : items)
        *(response.*add)() = item;
    return response;
}

// How a test reaches each store: its calls in the fake console, its answers and its fields.
struct TenantsTraits
{
    using Store = TenantsStore;
    using Item = cv1::Tenant;
    static constexpr const char *kName = "TenantsStore";

    static auto &listCalls(FakeTenantApi &api) { return api.listTenantsCalls; }
    static auto &getCalls(FakeTenantApi &api) { return api.getTenantCalls; }
    static Item item(const std::string &id, const std::string &v) { return tenantMsg(id, v); }
    static cv1::ListTenantsResponse page(const QList<Item> &items)
    {
        return listAnswer(items, &cv1::ListTenantsResponse::add_tenants);
    }

    static QCoro::Task<> reload(Store &store, bool quiet) { return store.reload(quiet); }
    static QCoro::Task<> ensureLoaded(Store &store) { return store.ensureLoaded(); }
    static QCoro::Task<> refresh(Store &store, const QString &id) { return store.refreshOne(id); }
    static bool loaded(const Store &store) { return store.loaded(); }
    static bool loading(const Store &store) { return store.loading(); }
    static std::optional<ApiError> error(const Store &store) { return store.error(); }
    static const QList<Item> &items(const Store &store) { return store.tenants(); }
    static QString shown(const QList<Item> &items) { return shownTenants(items); }
    static std::optional<Item> byId(const Store &store, const QString &id)
    {
        return store.byId(id);
    }
};

struct RelaysTraits
{
    using Store = EdgeStore;
    using Item = cv1::Relay;
    static constexpr const char *kName = "EdgeStoreRelays";

    static auto &listCalls(FakeTenantApi &api) { return api.listRelaysCalls; }
    static auto &getCalls(FakeTenantApi &api) { return api.getRelayCalls; }
    static Item item(const std::string &id, const std::string &v) { return relayMsg(id, "t1", v); }
    static cv1::ListRelaysResponse page(const QList<Item> &items)
    {
        return listAnswer(items, &cv1::ListRelaysResponse::add_relays);
    }

    static QCoro::Task<> reload(Store &store, bool quiet) { return store.reloadRelays(quiet); }
    static QCoro::Task<> ensureLoaded(Store &store) { return store.ensureRelays(); }
    static QCoro::Task<QSet<QString>> refresh(Store &store, const QString &id)
    {
        return store.refreshRelay(id);
    }
    static bool loaded(const Store &store) { return store.relaysLoaded(); }
    static bool loading(const Store &store) { return store.relaysLoading(); }
    static std::optional<ApiError> error(const Store &store) { return store.relaysError(); }
    static const QList<Item> &items(const Store &store) { return store.relays(); }
    static QString shown(const QList<Item> &items) { return shownRelays(items); }
    static std::optional<Item> byId(const Store &store, const QString &id)
    {
        return store.relayById(id);
    }
};

// The unfiltered pager: it holds every gateway it is answered with.
struct GatewaysTraits
{
    using Store = GatewayPager;
    using Item = cv1::Gateway;
    static constexpr const char *kName = "GatewayPager";

    static auto &listCalls(FakeTenantApi &api) { return api.listGatewaysCalls; }
    static auto &getCalls(FakeTenantApi &api) { return api.getGatewayCalls; }
    static Item item(const std::string &id, const std::string &v)
    {
        return gatewayMsg(id, "t1", "r1", v);
    }
    static cv1::ListGatewaysResponse page(const QList<Item> &items)
    {
        return gatewaysPage(items, int(items.size()));
    }

    static QCoro::Task<> reload(Store &store, bool quiet) { return store.reload(quiet); }
    static QCoro::Task<> ensureLoaded(Store &store) { return store.ensureLoaded(); }
    static QCoro::Task<QSet<QString>> refresh(Store &store, const QString &id)
    {
        return store.refreshOne(id, false);
    }
    static bool loaded(const Store &store) { return store.loaded(); }
    static bool loading(const Store &store) { return store.loading(); }
    static std::optional<ApiError> error(const Store &store) { return store.error(); }
    static const QList<Item> &items(const Store &store) { return store.items(); }
    static QString shown(const QList<Item> &items) { return shownGateways(items); }
};

// One store over a fake console whose calls wait for the test, with a count of its
// notifications.
template <class Traits> struct StoreHarness
{
    using Item = typename Traits::Item;
    using Store = typename Traits::Store;

    StoreHarness() : store(std::make_unique<Store>(api))
    {
        QObject::connect(store.get(), &Store::changed, store.get(), [this] { ++notified; });
    }

    static Item item(const std::string &id, const std::string &v = "")
    {
        return Traits::item(id, v);
    }
    static auto page(const QList<Item> &items) { return Traits::page(items); }
    auto &listCalls() { return Traits::listCalls(api); }
    auto &getCalls() { return Traits::getCalls(api); }

    QCoro::Task<> reload(bool quiet = false) { return Traits::reload(*store, quiet); }
    QCoro::Task<> ensureLoaded() { return Traits::ensureLoaded(*store); }
    auto refresh(const QString &id) { return Traits::refresh(*store, id); }
    void dispose() { store->dispose(); }

    bool loaded() const { return Traits::loaded(*store); }
    bool loading() const { return Traits::loading(*store); }
    std::optional<ApiError> error() const { return Traits::error(*store); }
    const QList<Item> &items() const { return Traits::items(*store); }
    QString shown() const { return Traits::shown(items()); }

    // Loads {a, b} and answers it.
    void loadAB()
    {
        auto task = reload();
        listCalls().back()->resolve(page({item("a", "1"), item("b", "1")}));
        QCoro::waitFor(task);
    }

    FakeTenantApi api;
    std::unique_ptr<Store> store;
    int notified = 0;
};

struct StoreNames
{
    template <class Traits> static std::string GetName(int) { return Traits::kName; }
};

template <class Traits> class ListStoreRules : public ::testing::Test
{
protected:
    StoreHarness<Traits> f;
};
using EveryListStore = ::testing::Types<TenantsTraits, RelaysTraits, GatewaysTraits>;
TYPED_TEST_SUITE(ListStoreRules, EveryListStore, StoreNames);

// Stores that add an object a refresh brings and they do not hold (a pager does not: a new
// gateway may belong on another page).
template <class Traits> class AppendingListStoreRules : public ListStoreRules<Traits>
{
};
using AppendingListStores = ::testing::Types<TenantsTraits, RelaysTraits>;
TYPED_TEST_SUITE(AppendingListStoreRules, AppendingListStores, StoreNames);

} // namespace

TYPED_TEST(ListStoreRules, ReloadShowsLoadingAndEnsureLoadedDoesNotStartASecondLoad)
{
    auto &f = this->f;
    auto first = f.reload();
    EXPECT_TRUE(f.loading());
    EXPECT_EQ(f.notified, 1);
    auto ensured = f.ensureLoaded();
    EXPECT_TRUE(ensured.isReady());
    EXPECT_EQ(f.listCalls().size(), 1u);

    f.listCalls()[0]->resolve(f.page({f.item("a", "1")}));
    QCoro::waitFor(first);
    EXPECT_TRUE(f.loaded());
    EXPECT_FALSE(f.loading());
    EXPECT_EQ(f.shown(), "a=1");
    EXPECT_EQ(f.notified, 2);
    QCoro::waitFor(f.ensureLoaded());
    EXPECT_EQ(f.listCalls().size(), 1u);
}

TYPED_TEST(ListStoreRules, QuietReloadShowsLoadingOnlyBeforeTheFirstLoad)
{
    auto &f = this->f;
    auto first = f.reload(true);
    EXPECT_TRUE(f.loading()); // never loaded: shows loading although quiet
    QCoro::waitFor(f.ensureLoaded());
    EXPECT_EQ(f.listCalls().size(), 1u);
    f.listCalls()[0]->fail(kUnavailable);
    QCoro::waitFor(first);
    EXPECT_EQ(f.error(), kUnavailable);
    EXPECT_FALSE(f.loaded());

    f.loadAB();
    auto quiet = f.reload(true);
    EXPECT_FALSE(f.loading());
    EXPECT_EQ(f.error(), std::nullopt);
    f.listCalls().back()->resolve(f.page({f.item("b", "2")}));
    QCoro::waitFor(quiet);
    EXPECT_EQ(f.shown(), "b=2");

    // A quiet reload that fails reports it and keeps the list.
    auto failing = f.reload(true);
    EXPECT_FALSE(f.loading());
    f.listCalls().back()->fail(kUnavailable);
    QCoro::waitFor(failing);
    EXPECT_EQ(f.error(), kUnavailable);
    EXPECT_EQ(f.shown(), "b=2");
}

TYPED_TEST(ListStoreRules, OlderRefreshLosesToANewerRefreshOfTheSameObject)
{
    auto &f = this->f;
    f.loadAB();
    auto older = f.refresh("a");
    auto newer = f.refresh("a");
    f.getCalls()[1]->fail(kNotFound);
    QCoro::waitFor(newer);
    f.getCalls()[0]->resolve(f.item("a", "stale"));
    QCoro::waitFor(older);
    EXPECT_EQ(f.shown(), "b=1");
}

TYPED_TEST(ListStoreRules, ReloadsAskedDuringALoadRunOnceAfterItAndOnlyTheLastReports)
{
    auto &f = this->f;
    auto first = f.reload();
    auto second = f.reload(true);
    auto third = f.reload();
    ASSERT_EQ(f.listCalls().size(), 1u); // one request in flight at a time
    f.listCalls()[0]->fail(kUnavailable);
    ASSERT_EQ(f.listCalls().size(), 2u); // the asked-for reload, once
    EXPECT_EQ(f.error(), std::nullopt);  // the follow-up reports instead
    EXPECT_TRUE(f.loading());
    EXPECT_FALSE(first.isReady());

    f.listCalls()[1]->resolve(f.page({f.item("a", "1")}));
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    QCoro::waitFor(third);
    EXPECT_FALSE(f.loading());
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.shown(), "a=1");
    EXPECT_EQ(f.listCalls().size(), 2u);

    // An answer that lands while a reload is queued is still applied at once.
    auto fourth = f.reload();
    auto fifth = f.reload();
    f.listCalls()[2]->resolve(f.page({f.item("a", "3"), f.item("x", "3")}));
    EXPECT_EQ(f.shown(), "a=3 x=3");
    EXPECT_TRUE(f.loading());
    f.listCalls()[3]->fail(kDenied);
    QCoro::waitFor(fourth);
    QCoro::waitFor(fifth);
    EXPECT_FALSE(f.loading());
    EXPECT_EQ(f.error(), kDenied);
    EXPECT_EQ(f.shown(), "a=3 x=3");
    if constexpr (requires { f.store->denied(); }) { // a store that tells a refusal apart
        EXPECT_TRUE(f.store->denied());
    }

    f.loadAB();
    EXPECT_EQ(f.error(), std::nullopt);
    if constexpr (requires { f.store->denied(); }) {
        EXPECT_FALSE(f.store->denied());
    }
}

TYPED_TEST(ListStoreRules, ObjectDroppedByAReloadStaysGoneWhenARefreshSentBeforeItAnswersLater)
{
    auto &f = this->f;
    f.loadAB();
    auto refresh = f.refresh("b"); // read before b was deleted
    auto reload = f.reload(true);  // lists without b
    f.listCalls().back()->resolve(f.page({f.item("a", "2")}));
    QCoro::waitFor(reload);
    EXPECT_EQ(f.shown(), "a=2");
    f.getCalls().back()->resolve(f.item("b", "old"));
    QCoro::waitFor(refresh);
    EXPECT_EQ(f.shown(), "a=2");
}

TYPED_TEST(ListStoreRules, ObjectDeletedWhileTheFirstLoadIsOnItsWayIsGoneOnceTheLoadsLand)
{
    auto &f = this->f;
    auto first = f.reload();
    // The deletion's event arrives before the list, which was computed before the deletion.
    auto refresh = f.refresh("b");
    EXPECT_TRUE(f.getCalls().empty()); // nothing to patch yet: the list loads again
    f.listCalls()[0]->resolve(f.page({f.item("a", "1"), f.item("b", "1")}));
    EXPECT_TRUE(f.loading()); // the second load is on its way
    ASSERT_EQ(f.listCalls().size(), 2u);
    f.listCalls()[1]->resolve(f.page({f.item("a", "1")}));
    QCoro::waitFor(first);
    QCoro::waitFor(refresh);
    EXPECT_EQ(f.shown(), "a=1");
    EXPECT_FALSE(f.loading());

    // With no load at all, or for an empty id, a refresh does nothing.
    StoreHarness<TypeParam> idle;
    QCoro::waitFor(idle.refresh("a"));
    idle.loadAB();
    QCoro::waitFor(idle.refresh(""));
    EXPECT_TRUE(idle.getCalls().empty());
    EXPECT_EQ(idle.listCalls().size(), 1u);
}

// A reload and a refresh of the same object, started in either order, each answered: the
// object keeps the answer of the request that started last.
TYPED_TEST(ListStoreRules, ReloadAndRefreshKeepTheNewerAnswerInBothOrders)
{
    for (bool refreshFirst : {true, false}) {
        StoreHarness<TypeParam> f;
        f.loadAB();
        std::optional<QCoro::Task<>> reload;
        if (!refreshFirst)
            reload.emplace(f.reload(true));
        auto refresh = f.refresh("a");
        if (refreshFirst)
            reload.emplace(f.reload(true));

        // The refresh answers first, then the reload, each with its own version of a.
        f.getCalls().back()->resolve(f.item("a", "refresh"));
        QCoro::waitFor(refresh);
        f.listCalls().back()->resolve(f.page({f.item("a", "page"), f.item("b")}));
        QCoro::waitFor(*reload);
        EXPECT_EQ(f.shown().section(' ', 0, 0), refreshFirst ? "a=page" : "a=refresh")
            << refreshFirst;
    }
}

TYPED_TEST(ListStoreRules, DisposedStoreDropsLateAnswersAndNotifiesNobody)
{
    auto &f = this->f;
    f.loadAB();
    auto reload = f.reload();
    auto failed = f.refresh("a");
    auto gone = f.refresh("b");
    const int before = f.notified;
    f.dispose();
    f.dispose();
    f.listCalls().back()->resolve(f.page({}));
    f.getCalls()[0]->fail(kUnavailable);
    f.getCalls()[1]->fail(kNotFound);
    QCoro::waitFor(reload);
    QCoro::waitFor(failed);
    QCoro::waitFor(gone);
    EXPECT_EQ(f.notified, before);
    EXPECT_EQ(f.shown(), "a=1 b=1");
    EXPECT_EQ(f.error(), std::nullopt);
    QCoro::waitFor(f.reload()); // no call after disposal
    EXPECT_EQ(f.listCalls().size(), 2u);
}

TYPED_TEST(ListStoreRules, DestroyedStoreIgnoresItsPendingAnswers)
{
    auto &f = this->f;
    auto reload = f.reload();
    f.store.reset();
    f.listCalls()[0]->resolve(f.page({f.item("a")}));
    QCoro::waitFor(reload);
    EXPECT_TRUE(reload.isReady()); // and, under ASan, no access to the destroyed store
}

TYPED_TEST(AppendingListStoreRules, AnObjectCreatedDuringAReloadSurvivesItAfterTheServersList)
{
    auto &f = this->f;
    f.loadAB();
    auto reload = f.reload(true);
    auto refresh = f.refresh("new");
    f.getCalls()[0]->resolve(f.item("new", "1"));
    QCoro::waitFor(refresh);
    EXPECT_EQ(f.shown(), "a=1 b=1 new=1");

    f.listCalls().back()->resolve(f.page({f.item("b", "2"), f.item("a", "2")}));
    QCoro::waitFor(reload);
    EXPECT_EQ(f.shown(), "b=2 a=2 new=1");
}

TYPED_TEST(AppendingListStoreRules, RefreshOnePatchesTheList)
{
    using Item = typename TypeParam::Item;
    auto &f = this->f;
    QCoro::waitFor(f.refresh("a")); // before the first load: nothing, no call
    EXPECT_TRUE(f.getCalls().empty());
    EXPECT_EQ(f.notified, 0);

    f.loadAB();
    const QList<Item> handedOut = f.items();
    struct Step
    {
        const char *id;
        std::optional<Item> answer;
        std::optional<ApiError> failure;
        const char *expected;
    };
    const Step steps[] = {
        {"a", f.item("a", "2"), std::nullopt, "a=2 b=1"},     // replaced in place
        {"c", f.item("c", "1"), std::nullopt, "a=2 b=1 c=1"}, // unknown: appended
        {"b", std::nullopt, kNotFound, "a=2 c=1"},            // gone: removed
        {"a", std::nullopt, kUnavailable, "a=2 c=1"},         // failure: kept
    };
    for (const Step &s : steps) {
        const int before = f.notified;
        auto task = f.refresh(s.id);
        if (s.answer)
            f.getCalls().back()->resolve(*s.answer);
        else
            f.getCalls().back()->fail(*s.failure);
        QCoro::waitFor(task);
        EXPECT_EQ(f.shown(), s.expected) << s.id;
        EXPECT_EQ(f.notified, before + 1) << s.id;
    }
    EXPECT_EQ(f.error(), kUnavailable);
    EXPECT_EQ(TypeParam::shown(handedOut), "a=1 b=1"); // a list once handed out never changes
    const std::optional<Item> created = TypeParam::byId(*f.store, "c");
    ASSERT_TRUE(created);
    EXPECT_EQ(TypeParam::shown({*created}), "c=1");
    EXPECT_EQ(TypeParam::byId(*f.store, "b"), std::nullopt);
}
