/*
 * Tests the gateway and relay screens much as a user drives them: clicks and key presses go in,
 * and rows, subtitles, details, focus, navigation and the requests that reach a fake API are
 * checked. EdgeFixture joins a workspace, navigation and command registry to one open screen. A
 * list request stays pending until a test resolves or fails it, so the usual order is to open the
 * screen, answer its requests, act, answer again and then check. Rows and gateway filters belong
 * to the workspace's store, which is why a test can destroy a screen, open it again and find them
 * unchanged.
 */
#include "app/state/edge_store.h"
#include "app/state/navigation.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/gateways_screen.h"
#include "app/ui/relays_screen.h"
#include "app/ui/widgets/back_to_tenant.h"
#include "app/ui/widgets/widgets.h"
#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"
#include "tests/support/snapshot.h"
#include "tests/ui/table_helpers.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/text_field.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Makes gateways for the half-open range from `from` up to but not including `to`, so
// numbered(100, 200, "t1") gives g100 to g199. Three-digit padding keeps text order equal to
// number order below 1000, which the tests rely on when ids stand for the pages' order.
QList<cv1::Gateway> numbered(int from, int to, const std::string &tenant,
                             const std::string &relay = "")
{
    QList<cv1::Gateway> out;
    for (int i = from; i < to; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "g%03d", i);
        out.append(gatewayMsg(id, tenant, relay));
    }
    return out;
}

// A workspace over the fake console, the navigation and the command registry a screen of the
// edge sections is made with.
struct EdgeFixture
{
    EdgeFixture()
    {
        // The raw pointer is taken before the move because the workspace then owns the fake. Tests
        // keep using `api` to inspect and answer calls, so it must not be used once `ws` is gone.
        auto fake = std::make_unique<FakeTenantApi>();
        api = fake.get();
        ws = std::make_unique<Workspace>(
            std::move(fake), [] {}, 1ms);
    }
    ~EdgeFixture()
    {
        // The screen was built on the workspace's stores, so it goes first. Disposal is
        // asynchronous, and waiting for it lets it finish before the members are destroyed.
        screen.reset();
        QCoro::waitFor(ws->dispose());
    }

    template <class Screen> Screen *open()
    {
        // Assigning to `screen` builds the new screen before the old one is deleted. A test that
        // opens a second time therefore resets `screen` first, so that two screens never share the
        // command registry and navigation.
        screen = std::make_unique<Screen>(ws->edge(), ws->tenants(), navigation, commands);
        screen->resize(1200, 700);
        screen->show();
        drainEvents();
        return static_cast<Screen *>(screen.get());
    }
    // Searches the descendants of the open screen by object name and type. The result is null when
    // nothing has that name or when the widget is of another type, and tests use that null to show
    // that a control is absent.
    template <class T = QWidget> T *find(const char *name) const
    {
        return screen->findChild<T *>(QString::fromLatin1(name));
    }

    // The pending gateway list request, answered.
    cv1::ListGatewaysRequest answerGateways(const QList<cv1::Gateway> &page, int total,
                                            const std::string &next = "")
    {
        // Takes the oldest request still pending. With two outstanding, two calls answer them in
        // the order they were made, so earlier loads must be answered before a later request can
        // be inspected.
        auto pending = std::find_if(api->listGatewaysCalls.begin(), api->listGatewaysCalls.end(),
                                    [](const auto &c) { return !c->settled(); });
        EXPECT_NE(pending, api->listGatewaysCalls.end()) << "no gateway request";
        // EXPECT_NE records the failure but carries on, and the ASSERT macros cannot be used in a
        // function that returns a value. This check keeps the end iterator from being
        // dereferenced, and the caller gets an empty request.
        if (pending == api->listGatewaysCalls.end())
            return {};
        // Copied before the reply, because the reply and the events after it can lead to new
        // calls. The iterator is not used again after resolving.
        const cv1::ListGatewaysRequest request = (*pending)->arg();
        (*pending)->resolve(gatewaysPage(page, total, next));
        drainEvents();
        return request;
    }
    void answerTenants(std::initializer_list<cv1::Tenant> tenants)
    {
        // Unlike answerGateways, this settles every pending request with the same single page, and
        // passes without a failure when none is pending.
        for (auto &c : api->listTenantsCalls)
            if (!c->settled())
                c->resolve(tenantsPage(tenants));
        drainEvents();
    }
    void answerRelays(std::initializer_list<cv1::Relay> relays)
    {
        for (auto &c : api->listRelaysCalls)
            if (!c->settled())
                c->resolve(relaysPage(relays));
        drainEvents();
    }
    int pendingGatewayRequests() const
    {
        // Counts only unsettled calls. Answered ones stay in the fake's list, so its size would
        // give the number of requests ever made.
        return int(std::count_if(api->listGatewaysCalls.begin(), api->listGatewaysCalls.end(),
                                 [](const auto &c) { return !c->settled(); }));
    }

    // Not owned: points into the workspace held by `ws`.
    FakeTenantApi *api = nullptr;
    std::unique_ptr<Workspace> ws;
    Navigation navigation;
    AppCommands commands;
    // Held as a plain QWidget so that one fixture serves both screen types. open() returns the
    // concrete type it has just made.
    std::unique_ptr<QWidget> screen;
};

QString subtitle(QWidget *screen)
{
    // Takes the navigation bar from the screen without a null check, so the screen passed in must
    // have one.
    return screen->findChild<WendrelNavBar *>()->subtitleLabel()->text();
}

// Gateways -------------------------------------------------------------------------------

TEST(GatewaysScreen, LoadsOnceShowsTheTotalAndPagesUntilTheLastPage)
{
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    EXPECT_EQ(f.pendingGatewayRequests(), 1);
    EXPECT_EQ(screen->table()->emptyText(), "Loading…");
    // The first page holds 100 of 250 rows and names "p2" as the next one. The request is checked
    // afterwards, since an empty page token is what asks for the start of the list.
    const auto first = f.answerGateways(numbered(0, 100, "t1"), 250, "p2");
    EXPECT_EQ(first.page_size(), 100);
    EXPECT_TRUE(first.page_token().empty());
    // Sorted by state, only the loaded rows are in order; by id (the pages' order) all are.
    EXPECT_EQ(subtitle(screen), "sorted among 100 loaded of 250");
    EXPECT_EQ(screen->table()->headerToolTip("live"), "Sorted among 100 loaded of 250");
    QTest::mouseClick(screen->table()->headerCell("id"), Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_EQ(subtitle(screen), "100 of 250");
    QTest::mouseClick(screen->table()->headerCell("live"), Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_EQ(subtitle(screen), "sorted among 100 loaded of 250");

    auto *more = f.find<WendrelButton>("gateways-more");
    ASSERT_TRUE(more && more->isVisible());
    QTest::mouseClick(more, Qt::LeftButton);
    // The button stays busy while its request is unanswered, which is what makes the second click
    // harmless: the pending count is still 1 instead of 2.
    EXPECT_TRUE(more->busy());
    QTest::mouseClick(more, Qt::LeftButton); // busy: a second click asks for nothing
    EXPECT_EQ(f.pendingGatewayRequests(), 1);
    EXPECT_EQ(f.answerGateways(numbered(100, 200, "t1"), 250, "p3").page_token(), "p2");
    EXPECT_EQ(subtitle(screen), "sorted among 200 loaded of 250");
    QTest::mouseClick(more, Qt::LeftButton);
    // An empty next token marks the last page. With 250 of 250 loaded the sort covers the whole
    // list, so the subtitle drops "sorted among" although the table is still sorted by state, and
    // the button hides.
    f.answerGateways(numbered(200, 250, "t1"), 250, "");
    EXPECT_EQ(subtitle(screen), "250 of 250");
    EXPECT_EQ(screen->table()->rowCount(), 250);
    EXPECT_FALSE(more->isVisible());

    // Made again (the section left and shown again): the pages stay, nothing loads again.
    f.screen.reset();
    screen = f.open<GatewaysScreen>();
    EXPECT_EQ(f.pendingGatewayRequests(), 0);
    EXPECT_EQ(screen->table()->rowCount(), 250);
    EXPECT_EQ(subtitle(screen), "250 of 250");
}

TEST(GatewaysScreen, FiltersCombineThenClearAndSurviveTheScreen)
{
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    // The filters' choices come from the tenant and relay lists, so both are answered before a
    // menu is opened. Two relays belong to t1 and one to t2, which makes the later row counts tell
    // the filters apart.
    f.answerTenants({tenantMsg("t1"), tenantMsg("t2")});
    f.answerRelays({relayMsg("r1", "t1"), relayMsg("r2", "t1"), relayMsg("r9", "t2")});
    f.answerGateways(numbered(0, 3, "t1"), 3);
    auto *tenant = f.find<WendrelSelect>("gateways-tenant");
    auto *relay = f.find<WendrelSelect>("gateways-relay");
    auto *text = f.find<WendrelTextField>("gateways-text");
    ASSERT_TRUE(tenant && relay && text);
    EXPECT_EQ(tenant->shownText(), "Any tenant");
    EXPECT_EQ(relay->shownText(), "Any relay");

    // Typing alone asks for nothing.
    QTest::keyClicks(text, "  cam ");
    EXPECT_EQ(f.pendingGatewayRequests(), 0);

    // Tenant, then relay, then the text: each narrows on top of the others.
    WendrelMenuLayer *menu = tenant->open();
    // Row 0 is "Any tenant", followed by t1 and t2, so choose(1) picks t1.
    ASSERT_EQ(menu->rowCount(), 3);
    menu->choose(1);
    auto request = f.answerGateways({gatewayMsg("g1", "t1", "r1")}, 1);
    EXPECT_EQ(request.tenant_id(), "t1");
    EXPECT_EQ(request.relay_id(), "");
    // The text typed earlier goes out with the tenant choice, trimmed from "  cam " to "cam",
    // although Return was never pressed.
    EXPECT_EQ(request.text(), "cam");
    EXPECT_EQ(tenant->shownText(), "t1");
    menu = relay->open();
    ASSERT_EQ(menu->rowCount(), 3); // "Any relay" and the two relays of t1
    // Row 0 is "Any relay", row 1 is r1 and row 2 is r2.
    menu->choose(2);
    request = f.answerGateways({}, 0);
    EXPECT_EQ(request.tenant_id(), "t1");
    EXPECT_EQ(request.relay_id(), "r2");
    EXPECT_EQ(screen->table()->emptyText(), "No gateways match");
    EXPECT_EQ(subtitle(screen), "0 of 0");
    text->clear();
    QTest::keyClicks(text, "box");
    // Return applies the text, where typing alone did not. The request still carries relay r2, so
    // a new text leaves the other filters in place.
    QTest::keyClick(text, Qt::Key_Return);
    request = f.answerGateways({gatewayMsg("box-1", "t1", "r2")}, 1);
    EXPECT_EQ(request.text(), "box");
    EXPECT_EQ(request.relay_id(), "r2");

    // Choosing any tenant clears the relay too; the text stays.
    menu = tenant->open();
    menu->choose(0);
    // Two filters change at once, tenant and relay, yet one request covers both. A count of 2
    // would mean that a list was loaded with the old relay still set.
    EXPECT_EQ(f.pendingGatewayRequests(), 1);
    request = f.answerGateways(numbered(0, 5, "t2"), 5);
    EXPECT_EQ(request.tenant_id(), "");
    EXPECT_EQ(request.relay_id(), "");
    EXPECT_EQ(request.text(), "box");
    menu = relay->open();
    // One row for "Any relay" plus r1, r2 and r9.
    EXPECT_EQ(menu->rowCount(), 4); // every relay again
    menu->close();

    // The filters live on with the list, beyond the screen.
    f.screen.reset();
    screen = f.open<GatewaysScreen>();
    // These are new widgets, so the text and the choice they show must have been read back from
    // the store.
    EXPECT_EQ(f.find<WendrelTextField>("gateways-text")->text(), "box");
    EXPECT_EQ(f.find<WendrelSelect>("gateways-tenant")->shownText(), "Any tenant");
    EXPECT_EQ(screen->table()->rowCount(), 5);
}

TEST(GatewaysScreen, TheTenantFilterFindsATenantByTyping)
{
    EdgeFixture f;
    f.open<GatewaysScreen>();
    // Built by hand because answerTenants takes a braced list, whose length is fixed in the
    // source, while this one is filled in a loop.
    cv1::ListTenantsResponse tenants;
    for (int i = 0; i < 30; ++i)
        *tenants.add_tenants() = tenantMsg("tenant-" + std::to_string(i));
    for (auto &c : f.api->listTenantsCalls)
        if (!c->settled())
            c->resolve(tenants);
    drainEvents();
    f.answerRelays({});
    // The first load is settled here so that the next pending gateway request can only be the one
    // caused by choosing a tenant.
    f.answerGateways({}, 0);
    auto *tenant = f.find<WendrelSelect>("gateways-tenant");
    ASSERT_TRUE(tenant);
    tenant->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tenant, Qt::Key_Space);
    auto *menu = tenant->window()->findChild<WendrelMenuLayer *>();
    ASSERT_TRUE(menu && menu->findField());
    // Opening the menu moves the focus into its find field, so a user can type at once without
    // another key or click.
    EXPECT_EQ(QApplication::focusWidget(), menu->findField());
    // Matching ignores case and looks anywhere in the label: "NT-2" is found inside "tenant-2" but
    // not in "tenant-12", where "nt-" is followed by 1.
    QTest::keyClicks(menu->findField(), "NT-2");
    // tenant-2 and tenant-20 … tenant-29, in the list's order.
    ASSERT_EQ(menu->rowCount(), 11);
    EXPECT_EQ(menu->rowLabel(0), "tenant-2");
    // End moves to the last row that still matches, tenant-29, and Return chooses it, both while
    // the focus stays in the find field.
    QTest::keyClick(menu->findField(), Qt::Key_End);
    QTest::keyClick(menu->findField(), Qt::Key_Return);
    EXPECT_EQ(f.answerGateways({}, 0).tenant_id(), "tenant-29");
    drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), tenant);
    EXPECT_EQ(tenant->shownText(), "tenant-29");
}

TEST(GatewaysScreen, LivePatchesMoveAndDeleteRowsAndEmptyTheDetail)
{
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    // Choosing the tenant before the opening load is answered means two loads need answers, and
    // they are settled one after the other below.
    screen->chooseTenant("t1");
    f.answerGateways(numbered(0, 4, "t1"), 4);
    f.answerGateways(numbered(0, 4, "t1"), 4); // the tenant filter's reload
    clickRow(screen->table(), "g001");
    ASSERT_TRUE(f.find("gateway-detail-g001"));

    // g001 moves to another tenant: it leaves this tenant's list and the detail empties.
    auto moved = f.ws->edge().refreshGateway("g001", false);
    auto answer = gatewayMsg("g001", "t2");
    f.api->getGatewayCalls.back()->resolve(answer);
    QCoro::waitFor(moved);
    drainEvents();
    // The answer says tenant t2 while the list is filtered to t1, so the row is removed instead of
    // updated, and the total falls from 4 to 3 without a new list request.
    EXPECT_EQ(shownKeys(screen->table()), QStringList({"g000", "g002", "g003"}));
    EXPECT_EQ(subtitle(screen), "3 of 3");
    auto *empty = qobject_cast<WendrelEmpty *>(screen->detail());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message(), "Select a gateway");

    // An edit of the selected gateway redraws its detail in place.
    clickRow(screen->table(), "g002");
    auto edited = f.ws->edge().refreshGateway("g002", false);
    auto newer = gatewayMsg("g002", "t1", "", "eth9");
    newer.set_version(7);
    f.api->getGatewayCalls.back()->resolve(newer);
    QCoro::waitFor(edited);
    // The cast tells the two kinds of detail apart: it is null when the empty state is shown, so a
    // non-null result means that the selection survived the edit.
    auto *detail = qobject_cast<GatewayDetail *>(screen->detail());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->gateway().iface(), "eth9");

    // Deleted on the server: gone from the table and from the selection's detail.
    auto deleted = f.ws->edge().refreshGateway("g002", false);
    // A notFound answer is treated as a deletion. It removes the row, lowers the total from 3 to 2
    // and clears the detail.
    f.api->getGatewayCalls.back()->fail(ApiError(ApiCode::notFound, QStringLiteral("not found")));
    QCoro::waitFor(deleted);
    drainEvents();
    EXPECT_EQ(shownKeys(screen->table()), QStringList({"g000", "g003"}));
    EXPECT_EQ(subtitle(screen), "2 of 2");
    EXPECT_TRUE(qobject_cast<WendrelEmpty *>(screen->detail()));
}

// The user's filters are theirs: a gateway opened from a tenant's Edge tab that no loaded page
// holds is read by id and shown beside the list, which keeps its filters and rows.
TEST(GatewaysScreen, AGatewayOpenedFromATenantKeepsTheFiltersAndIsReadById)
{
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    f.answerGateways(numbered(0, 100, "t1"), 2600, "p2"); // the list of every gateway
    auto *text = f.find<WendrelTextField>("gateways-text");
    QTest::keyClicks(text, "g0");
    QTest::keyClick(text, Qt::Key_Return);
    // The loaded page holds g000 to g099, which decides what follows: g777 is not among them and
    // g005 is.
    f.answerGateways(numbered(0, 100, "t1"), 500, "p2");

    f.navigation.openGateway("g777", "t7");
    drainEvents();
    EXPECT_EQ(f.pendingGatewayRequests(), 0); // no list is asked for
    // One read by id replaces a list request. Dropping the filters or paging on until g777 turned
    // up would show as a pending list request above.
    ASSERT_EQ(f.api->getGatewayCalls.size(), 1u);
    EXPECT_EQ(f.api->getGatewayCalls[0]->arg(), "g777");
    f.api->getGatewayCalls[0]->resolve(gatewayMsg("g777", "t7", "r7"));
    drainEvents();
    EXPECT_EQ(text->text(), "g0");
    EXPECT_EQ(f.ws->edge().allGateways().text(), "g0");
    EXPECT_EQ(f.ws->edge().allGateways().tenantId(), "");
    EXPECT_EQ(screen->table()->rowCount(), 100);
    // The selection may name a gateway that has no row. The table keeps its 100 rows and g777
    // appears only in the detail.
    EXPECT_EQ(screen->selection(), QSet<QString>{"g777"});
    auto *detail = qobject_cast<GatewayDetail *>(screen->detail());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->objectName(), "gateway-detail-g777");

    // Opening one that the list holds reads nothing.
    f.navigation.openGateway("g005", "t7");
    drainEvents();
    EXPECT_EQ(f.pendingGatewayRequests(), 0);
    EXPECT_EQ(f.api->getGatewayCalls.size(), 1u);
    EXPECT_TRUE(f.find("gateway-detail-g005"));

    // One that no longer exists: the empty state, filters still untouched.
    f.navigation.openGateway("g999", "t7");
    drainEvents();
    ASSERT_EQ(f.api->getGatewayCalls.size(), 2u);
    f.api->getGatewayCalls[1]->fail(
        ApiError(ApiCode::notFound, QStringLiteral("No gateway has the id g999.")));
    drainEvents();
    auto *empty = qobject_cast<WendrelEmpty *>(screen->detail());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message(), "Select a gateway");
    EXPECT_EQ(text->text(), "g0");

    auto *back = f.screen->findChild<BackToTenant *>();
    ASSERT_TRUE(back && back->isVisible());
    // The label comes from the tenant handed to openGateway, and it remains even though the last
    // gateway could not be read.
    EXPECT_EQ(back->label(), "< t7");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(f.navigation.section(), Section::tenants);
    EXPECT_EQ(f.navigation.tenantId(), "t7");
    EXPECT_EQ(f.navigation.tab(), TenantTab::edge);
    // Going back uses up the stored return tenant, so a later visit to the section does not offer
    // the link again.
    EXPECT_FALSE(f.navigation.returnTenantId());

    // Back in the section (Ctrl+3): the user's filter, as it was.
    f.screen.reset();
    // No request follows because the store still holds the filtered page.
    f.navigation.go(Section::gateways);
    screen = f.open<GatewaysScreen>();
    EXPECT_EQ(f.find<WendrelTextField>("gateways-text")->text(), "g0");
    EXPECT_EQ(f.pendingGatewayRequests(), 0);
    EXPECT_EQ(screen->table()->rowCount(), 100);
}

TEST(GatewaysScreen, BindsRefreshAndSearchOnlyWhileShown)
{
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    f.answerGateways(numbered(0, 2, "t1"), 2);
    ASSERT_TRUE(f.commands.has(Cmd::refresh) && f.commands.has(Cmd::search));
    auto *text = f.find<WendrelTextField>("gateways-text");
    // Typed but not applied with Return. The refresh below sends it all the same, so the command
    // reloads with what the field shows, not with the last applied filter.
    QTest::keyClicks(text, "x");
    EXPECT_TRUE(f.commands.run(Cmd::refresh));
    EXPECT_EQ(f.answerGateways({}, 0).text(), "x");
    // Qt gives keyboard focus to widgets of the active window only, so the window is activated
    // before the search command is checked.
    screen->activateWindow();
    EXPECT_TRUE(f.commands.run(Cmd::search));
    EXPECT_TRUE(text->hasFocus() || QApplication::focusWidget() == text);

    // The commands follow visibility, not just lifetime: hiding removes them, showing binds them
    // again, and destroying a shown screen removes them too. Otherwise a command could reach a
    // screen that is hidden or already deleted.
    screen->hide();
    EXPECT_FALSE(f.commands.has(Cmd::refresh));
    EXPECT_FALSE(f.commands.has(Cmd::search));
    screen->show();
    EXPECT_TRUE(f.commands.has(Cmd::refresh));
    f.screen.reset();
    EXPECT_FALSE(f.commands.has(Cmd::refresh));
}

TEST(GatewaysScreen, ErrorsShowAboveTheRowsAndTheDetailShowsTheRecord)
{
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    // The first load fails: the table does not claim that nothing matched.
    f.api->listGatewaysCalls.back()->fail(kUnavailable);
    drainEvents();
    EXPECT_TRUE(f.find<ErrorNote>("gateways-error")->isVisible());
    EXPECT_EQ(screen->table()->emptyText(), "No gateways loaded");
    QTest::mouseClick(f.find<WendrelButton>("gateways-refresh"), Qt::LeftButton);
    // A retry after a failure has no rows to keep, so the table goes back to its loading text.
    EXPECT_EQ(screen->table()->emptyText(), "Loading…");

    cv1::Gateway quiet = gatewayMsg("g-quiet", "t1", "", "eth0");
    quiet.set_rx_host("rx.lan");
    (*quiet.mutable_settings())["zeta"] = "1";
    (*quiet.mutable_settings())["alpha"] = "2";
    f.answerGateways({quiet}, 1);
    clickRow(screen->table(), "g-quiet");
    auto *detail = qobject_cast<GatewayDetail *>(screen->detail());
    ASSERT_TRUE(detail);
    QStringList labels;
    for (auto *fact : detail->findChildren<FactRow *>())
        labels << fact->label()->text();
    // Without live state: no live facts; the relay reads as the central one.
    EXPECT_FALSE(labels.contains("Last seen") || labels.contains("Refusals"));
    // The settings come last among the facts, so the final two labels are the two keys set above.
    EXPECT_EQ(labels.mid(labels.size() - 2), QStringList({"alpha", "zeta"}));
    EXPECT_EQ(detail->findChild<HealthLabel *>()->health().label, "live view off");
    EXPECT_EQ(f.find<WendrelSelectableText>("gateway-relay")->text(), "the central relay");

    QTest::mouseClick(f.find<WendrelButton>("gateways-refresh"), Qt::LeftButton);
    f.api->listGatewaysCalls.back()->fail(kUnavailable);
    drainEvents();
    auto *note = f.find<ErrorNote>("gateways-error");
    ASSERT_TRUE(note && note->isVisible());
    EXPECT_EQ(note->message(), kUnavailable.message());
    // A failed reload adds the note but keeps the row from the load before it, in contrast to the
    // failed first load, which had nothing to show.
    EXPECT_EQ(screen->table()->rowCount(), 1);
    saveSnapshot(*screen, "gateways-error");
}

// Relays ---------------------------------------------------------------------------------

TEST(RelaysScreen, DetailFollowsTheTenantItKnowsAndOpensIt)
{
    EdgeFixture f;
    auto *screen = f.open<RelaysScreen>();
    cv1::Tenant off = tenantMsg("t1");
    // The tenant is marked off and its relay up at the same time. The detail must then report the
    // view as off, since an up state cannot be vouched for without a live view.
    off.mutable_live()->set_off(true);
    off.mutable_live()->set_relay(cv1::RELAY_LIVE_STATE_UP);
    f.answerTenants({off});
    cv1::Relay hub = relayMsg("r-hub", "t1", "hub.lan");
    hub.set_hub(true);
    // Given out of order so that the id sort is visible. The three relays also cover three tenant
    // cases: one the store holds (t1), one it does not (t9) and none at all.
    f.answerRelays({relayMsg("r-b", "t9", "b.lan"), hub, relayMsg("r-a", "", "a.lan")});
    EXPECT_EQ(subtitle(screen), "3 relays");
    EXPECT_EQ(shownKeys(screen->table()), QStringList({"r-a", "r-b", "r-hub"}));

    // Hub column ascending: relays without a hub first.
    QTest::mouseClick(screen->table()->headerCell("hub"), Qt::LeftButton);
    EXPECT_EQ(shownKeys(screen->table()).last(), "r-hub");

    clickRow(screen->table(), "r-hub");
    auto *state = f.find<WendrelFormRow>("relay-state");
    ASSERT_TRUE(state);
    EXPECT_EQ(qobject_cast<WendrelSelectableText *>(state->field())->text(),
              "live view off (tenant t1)");

    // A tenant the store does not hold: no relay state, but the tenant can still be opened.
    clickRow(screen->table(), "r-b");
    EXPECT_FALSE(f.find("relay-state"));
    ASSERT_TRUE(f.find("relay-open-tenant"));

    // No tenant at all: "-" and nothing to open.
    clickRow(screen->table(), "r-a");
    EXPECT_EQ(f.find<WendrelSelectableText>("relay-tenant")->text(), "-");
    EXPECT_FALSE(f.find("relay-open-tenant"));

    clickRow(screen->table(), "r-hub");
    QTest::mouseClick(f.find<WendrelButton>("relay-open-tenant"), Qt::LeftButton);
    EXPECT_EQ(f.navigation.section(), Section::tenants);
    EXPECT_EQ(f.navigation.tenantId(), "t1");
    // From a relay the tenant opens on its overview, unlike the gateway's way back, which returns
    // to the Edge tab.
    EXPECT_EQ(f.navigation.tab(), TenantTab::overview);
}

// Thousands of relays are read through a search on id, tenant and host, as tenants are; Find
// goes to it.
TEST(RelaysScreen, SearchNarrowsByIdTenantAndHostAndFindGoesToIt)
{
    EdgeFixture f;
    auto *screen = f.open<RelaysScreen>();
    f.answerRelays({relayMsg("r-1", "acme", "one.lan"), relayMsg("r-2", "globex", "two.lan"),
                    relayMsg("r-3", "acme", "three.LAN")});
    ASSERT_TRUE(f.commands.has(Cmd::search));
    // Running the command moves the focus to the search field, which the key presses below need.
    EXPECT_TRUE(f.commands.run(Cmd::search));
    EXPECT_TRUE(screen->searchField()->hasFocus());
    const struct
    {
        const char *query;
        QStringList rows;
        QString subtitle;
    } cases[] = {
        {"r-2", {"r-2"}, "1 of 3"},
        {"ACME", {"r-1", "r-3"}, "2 of 3"},
        {"lan", {"r-1", "r-2", "r-3"}, "3 of 3"},
        {"three.lan", {"r-3"}, "1 of 3"},
        {"nowhere", {}, "0 of 3"},
        {"", {"r-1", "r-2", "r-3"}, "3 relays"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        WendrelSearchField *search = screen->searchField();
        // Selecting the old query lets the next one overwrite it. For the empty case there are no
        // keys to type, so Backspace deletes the selection instead.
        search->selectAll();
        if (QString(c.query).isEmpty())
            QTest::keyClick(search, Qt::Key_Backspace);
        else
            QTest::keyClicks(search, c.query); // replaces the selected text
        QCoreApplication::processEvents();
        EXPECT_EQ(shownKeys(screen->table()), c.rows);
        EXPECT_EQ(subtitle(screen), c.subtitle);
    }
}

TEST(RelaysScreen, RelayStateTextFollowsTheTenantsLiveView)
{
    struct Case
    {
        bool off, stale;
        cv1::RelayLiveState relay;
        const char *text;
    };
    // The order of precedence is off, then stale, then the relay's own state. The first row sets
    // all three and reads as off; the second drops off and reads as stale although the relay is
    // up.
    const Case cases[] = {
        {true, true, cv1::RELAY_LIVE_STATE_UP, "live view off (tenant t1)"},
        {false, true, cv1::RELAY_LIVE_STATE_UP, "stale (tenant t1)"},
        {false, false, cv1::RELAY_LIVE_STATE_UP, "Up (tenant t1 live view)"},
        {false, false, cv1::RELAY_LIVE_STATE_DOWN, "Down (tenant t1 live view)"},
        {false, false, cv1::RELAY_LIVE_STATE_UNKNOWN, "Unknown (tenant t1 live view)"},
    };
    for (const Case &c : cases) {
        cv1::Tenant t = tenantMsg("t1");
        t.mutable_live()->set_off(c.off);
        t.mutable_live()->set_stale(c.stale);
        t.mutable_live()->set_relay(c.relay);
        EXPECT_EQ(relayStateText(t), c.text);
    }
}

TEST(RelaysScreen, RefreshIsQuietAndKeepsTheRowsAndTheSelection)
{
    EdgeFixture f;
    // Navigation asks for r2 before the screen or any relay exists, so the screen has to pick up
    // the request when it opens and select the row once the list arrives.
    f.navigation.openRelay("r2", "t1");
    auto *screen = f.open<RelaysScreen>();
    f.answerRelays({relayMsg("r1", "t1"), relayMsg("r2", "t1")});
    EXPECT_TRUE(f.find("relay-detail-r2")); // selected as navigation asked
    ASSERT_TRUE(f.commands.has(Cmd::refresh));
    EXPECT_TRUE(f.commands.run(Cmd::refresh));
    // The refresh is still unanswered here, yet the store does not report loading. That is what
    // keeps the table from giving way to a loading state.
    EXPECT_FALSE(f.ws->edge().relaysLoading());
    EXPECT_EQ(screen->table()->rowCount(), 2);
    f.api->listRelaysCalls.back()->fail(kUnavailable);
    drainEvents();
    EXPECT_TRUE(f.find<ErrorNote>("relays-error")->isVisible());
    // The failure is shown beside the old data: both rows and the selected detail remain.
    EXPECT_EQ(screen->table()->rowCount(), 2);
    EXPECT_TRUE(f.find("relay-detail-r2"));
    f.screen->hide();
    EXPECT_FALSE(f.commands.has(Cmd::refresh));
}

// The gateway detail leads to its tenant and to the relay it dials, as the relay detail leads
// to its tenant; a gateway of the central relay has no relay to open.
TEST(GatewaysScreen, DetailOpensItsTenantAndTheRelayItDials)
{
    struct Case
    {
        const char *relay;
        const char *button;
        const char *shown; // the relay fact
        Section section;   // after the press
        const char *tenantId;
        const char *relayId;
    };
    // A null tenantId means that navigation must hold no tenant, while a null relayId skips that
    // check. Section::gateways marks the case where no button may exist, because a central relay
    // has no record to open.
    const Case cases[] = {
        {"r1", "gateway-open-tenant", "r1", Section::tenants, "t1", nullptr},
        {"r1", "gateway-open-relay", "r1", Section::relays, nullptr, "r1"},
        {"", "gateway-open-tenant", "the central relay", Section::tenants, "t1", nullptr},
        {"", "gateway-open-relay", "the central relay", Section::gateways, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + " relay '" + c.relay + "'");
        EdgeFixture f;
        // Opened from a tenant's Edge tab: a link elsewhere leaves that way back behind.
        f.navigation.openGateway("g1", "t9");
        f.open<GatewaysScreen>();
        f.answerGateways({gatewayMsg("g1", "t1", c.relay)}, 1);
        ASSERT_TRUE(f.find("gateway-detail-g1"));
        EXPECT_EQ(f.find<WendrelSelectableText>("gateway-tenant")->text(), "t1");
        EXPECT_EQ(f.find<WendrelSelectableText>("gateway-relay")->text(), c.shown);
        auto *button = f.find<WendrelButton>(c.button);
        if (c.section == Section::gateways) {
            EXPECT_FALSE(button); // nothing to open
            // Ends this case only. The fixture is made inside the loop, so each case starts from
            // fresh navigation and stores.
            continue;
        }
        ASSERT_TRUE(button);
        button->setFocus(Qt::TabFocusReason); // reached and pressed from the keyboard
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(f.navigation.section(), c.section);
        // The field is turned into an optional so that a null expects "no tenant" rather than an
        // empty id.
        EXPECT_EQ(f.navigation.tenantId(),
                  c.tenantId ? std::optional<QString>(c.tenantId) : std::nullopt);
        if (c.relayId) {
            EXPECT_EQ(f.navigation.relayId(), c.relayId);
        }
        EXPECT_EQ(f.navigation.tab(), TenantTab::overview);
        EXPECT_FALSE(f.navigation.returnTenantId());
    }
}

// Counts in the subtitles follow the locale's grouping, and one relay is "1 relay".
TEST(RelaysScreen, SubtitleCountsWithTheLocalesGroupingAndTheRightNoun)
{
    // The expected texts use the comma of US English. Setting the locale before the screen is made
    // keeps the result independent of the machine's settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case
    {
        int relays;
        const char *query;
        const char *subtitle;
    };
    // The last total adds up as 1 for r-1, 10 for r-10 to r-19, 100 for r-100 to r-199 and 200 for
    // r-1000 to r-1199, which is 311.
    const Case cases[] = {
        {1, "", "1 relay"},
        {2, "", "2 relays"},
        {1200, "", "1,200 relays"},
        {1200, "r-1", "311 of 1,200"}, // r-1, r-10…, r-100…, r-1000…r-1199
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.relays) + " '" + c.query + "'");
        EdgeFixture f;
        auto *screen = f.open<RelaysScreen>();
        cv1::ListRelaysResponse page;
        for (int i = 0; i < c.relays; ++i)
            *page.add_relays() = relayMsg("r-" + std::to_string(i), "t1");
        ASSERT_FALSE(f.api->listRelaysCalls.empty());
        f.api->listRelaysCalls.back()->resolve(page);
        drainEvents();
        // True when the query has at least one character. Without one the search stays untouched
        // and the subtitle shows the count with its noun.
        if (*c.query) {
            auto *search = f.find<WendrelSearchField>("relays-search");
            search->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(search, c.query);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(subtitle(screen), c.subtitle);
    }
}

// The gateways' total is the server's count, written as the locale groups it.
TEST(GatewaysScreen, SubtitleGroupsTheServersTotal)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    // Only the total needs grouping here. It comes from the answer, not from the 100 rows loaded.
    f.answerGateways(numbered(0, 100, "t1"), 2509, "p2");
    EXPECT_EQ(subtitle(screen), "sorted among 100 loaded of 2,509");
    QTest::mouseClick(screen->table()->headerCell("id"), Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_EQ(subtitle(screen), "100 of 2,509");
}

} // namespace

TEST(GatewaysScreen, TabWalksTheFiltersTheTableLoadMoreAndTheDetailAndSelectsOpenByKeyboard)
{
    EdgeFixture f;
    auto *screen = f.open<GatewaysScreen>();
    // Tab moves and focus checks need an active window, so this comes before them.
    QApplication::setActiveWindow(screen);
    f.answerTenants({tenantMsg("t1"), tenantMsg("t2")});
    f.answerRelays({relayMsg("r1", "t1")});
    // Three rows of 10 with a next token keep "Load more" visible. Without it the chain below
    // would lack that stop.
    f.answerGateways(numbered(0, 3, "t1"), 10, "p2");
    // rowRect is in the table's coordinates, but the click goes to the body's viewport, so the
    // centre of row 0 is mapped across first.
    QTest::mouseClick(screen->table()->body()->viewport(), Qt::LeftButton, {},
                      screen->table()->body()->viewport()->mapFrom(
                          screen->table(), screen->table()->rowRect(0).center()));
    ASSERT_TRUE(qobject_cast<GatewayDetail *>(screen->detail()));

    // Tab from the tenant select, one stop per press.
    auto *tenant = f.find<WendrelSelect>("gateways-tenant");
    tenant->setFocus(Qt::TabFocusReason);
    // A stop may be a container whose inner widget takes the focus, such as the table or the
    // detail, so a descendant counts as well. Null on either side gives false and fails the check.
    const auto within = [](QWidget *w, QWidget *outer) {
        return w && outer && (w == outer || outer->isAncestorOf(w));
    };
    const std::vector<std::pair<const char *, QWidget *>> chain = {
        {"relay select", f.find("gateways-relay")},
        {"text filter", f.find("gateways-text")},
        {"Apply", f.find("gateways-apply")},
        {"table", screen->table()},
        {"Load more", f.find("gateways-more")},
        {"detail", screen->detail()},
    };
    for (const auto &[name, expected] : chain) {
        // The key goes to whatever holds the focus now, so each press continues from the last
        // stop. A wrong stop early on therefore tends to show up in the later ones too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(within(QApplication::focusWidget(), expected))
            << name << " but the focus is on "
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->metaObject()->className()
                    : "nothing");
    }

    // A select opens with Space, Return or Alt+Down on its current choice; arrows and Return
    // choose.
    struct Opening
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Takes the visible layer, because earlier rounds of the loop leave closed layers that
    // findChild could return instead.
    const auto openMenu = [screen]() -> WendrelMenuLayer * {
        for (auto *layer : screen->findChildren<WendrelMenuLayer *>()) {
            if (layer->isVisible())
                return layer; // a closed one lingers until deleted
        }
        return nullptr;
    };
    for (const Opening o : {Opening{Qt::Key_Space, {}}, Opening{Qt::Key_Return, {}},
                            Opening{Qt::Key_Down, Qt::AltModifier}}) {
        tenant->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tenant, o.key, o.modifiers);
        WendrelMenuLayer *menu = openMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->activeRow(), 0); // "Any tenant", the current choice
        // Escape closes the menu without choosing, so the tenant stays at "Any tenant" and the
        // next round again starts at row 0.
        QTest::keyClick(menu, Qt::Key_Escape);
        drainEvents();
        EXPECT_EQ(QApplication::focusWidget(), tenant); // back where it was
    }
    QTest::keyClick(tenant, Qt::Key_Space);
    WendrelMenuLayer *menu = openMenu();
    ASSERT_TRUE(menu);
    // From row 0 the keys lead to rows 1, 2 and back to 1, so Return chooses t1. Going one too far
    // and back shows that both arrows move the active row.
    QTest::keyClick(menu, Qt::Key_Down); // "t1"
    QTest::keyClick(menu, Qt::Key_Down); // "t2"
    QTest::keyClick(menu, Qt::Key_Up);   // "t1"
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(f.answerGateways({}, 0).tenant_id(), "t1");
}
