/*
 * Drives the tenants section offscreen through a fake API, and checks the row model `TenantRows`
 * by itself without widgets. The widget tests share one fixture: a test waits until a request has
 * been recorded, resolves or fails it by hand, turns the event loop and then reads the widgets.
 * The fake keeps its calls in order, so `back()` is the request made last, and it must be taken
 * before another request of that kind is made. Moving between list and detail replaces the current
 * screen, so pointers into a screen have to be fetched again after navigation. Live changes are
 * played by starting `refreshOne`, resolving its call and then awaiting it.
 */
#include "app/state/navigation.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/screen_memory.h"
#include "app/ui/tenants/edge_tab.h"
#include "app/ui/tenants/history_tab.h"
#include "app/ui/tenants/settings_tab.h"
#include "app/ui/tenants/tenant_detail.h"
#include "app/ui/tenants/tenants_screen.h"
#include "app/ui/widgets/widgets.h"
#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"
#include "tests/support/wait.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/switch_segmented.h"
#include "wendrel_ui/src/text_field.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

using namespace std::chrono_literals;

namespace {

// Builds a tenant that counts as healthy unless the caller says otherwise: relay up and two
// gateways that both report. Passing 0 gateways gives a tenant without an edge, which the health
// sort puts last.
cv1::Tenant tenant(const std::string &id, const std::string &name, const std::string &status,
                   cv1::RelayLiveState relay = cv1::RELAY_LIVE_STATE_UP, int gateways = 2)
{
    cv1::Tenant t;
    t.set_id(id);
    t.set_name(name);
    t.set_status(status);
    t.set_region("eu-west");
    // The certificate name is the id plus a suffix found in no other field, so a search for
    // "charlie.tenants" can match only through this field.
    t.set_cert_cn(id + ".tenants.example");
    t.set_relay_count(1);
    t.set_gateway_count(gateways);
    t.mutable_live()->set_relay(relay);
    // The reporting count follows the gateway count, which gives "2 of 2 reporting" by default. A
    // test that later changes just one of the two numbers also changes what the health text is
    // made from.
    t.mutable_live()->set_receivers_reporting(gateways);
    return t;
}

// Wraps the tenants in their given order. The order is that of the registry, not of the screen, so
// a test's expected rows come from the table's own sort.
cv1::ListTenantsResponse page(const QList<cv1::Tenant> &tenants)
{
    cv1::ListTenantsResponse r;
    for (const auto &t : tenants)
        *r.add_tenants() = t;
    return r;
}

// Reads the keys in display order, after search and sort. It takes any `WendrelTable`, so the
// settings test uses it too, where a key is a scope and a setting name rather than a tenant id.
QStringList shownIds(const WendrelTable &table)
{
    QStringList ids;
    for (int i = 0; i < table.rowCount(); ++i)
        ids.append(table.keyAt(i));
    return ids;
}

// The tenants section over the fake console, shown offscreen in a window of its own.
class TenantsScreens : public ::testing::Test
{
protected:
    // Shows the section but does not start the workspace, so no change stream runs unless a test
    // calls `ws->start()`. Tests without that call bring in live changes through `refreshOne` or
    // `refreshLive`.
    TenantsScreens()
    {
        // The raw pointer is taken before the move, because `fake` is empty afterwards. The
        // workspace then owns the object, so `api` must not be used once `ws` is gone.
        auto fake = std::make_unique<FakeTenantApi>();
        api = fake.get();
        ws = std::make_unique<Workspace>(std::move(fake), [] {});
        root = std::make_unique<TenantsRoot>(navigation, *ws, commands);
        root->resize(1100, 700);
        root->show();
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor. The list asks for its first load after its first frame, so the window has
        // to be really exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }
    // The widgets go first, while the workspace, navigation and commands they refer to still live.
    // Calls a test left unanswered are then failed, so that no coroutine stays suspended on an
    // answer nobody will give, and last the workspace's disposal is awaited. `api` belongs to
    // `ws`, so failing the calls has to come before the workspace is destroyed.
    ~TenantsScreens() override
    {
        root.reset();
        QCoreApplication::processEvents();
        api->failPending();
        if (ws)
            QCoro::waitFor(ws->dispose());
    }

    // Null while a tenant is open, as `detail()` is null while the list is shown. Each call looks
    // at the current screen anew, so the result should not be kept across a navigation.
    TenantsScreen *list() const { return qobject_cast<TenantsScreen *>(root->current()); }
    TenantDetailScreen *detail() const
    {
        return qobject_cast<TenantDetailScreen *>(root->current());
    }

    // Answers the first load that the list asks for after its first frame.
    void loadFirst(const QList<cv1::Tenant> &tenants)
    {
        // A failing ASSERT leaves just this helper, not the test that called it, but it does keep
        // `back()` from being called on an empty list of calls.
        ASSERT_TRUE(waitUntil([&] { return !api->listTenantsCalls.empty(); }));
        api->listTenantsCalls.back()->resolve(page(tenants));
        QCoreApplication::processEvents();
    }

    // Replaces the whole query by real key events. The old text is selected and deleted first, so
    // `type("")` clears the search, and cases run one after another do not add to each other's
    // text.
    void type(const QString &text)
    {
        WendrelSearchField *search = list()->searchField();
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClicks(search, text);
    }

    // `rowRect` is in the table's coordinates while the mouse events go to the viewport of its
    // body, hence the mapping. Nothing is scrolled here: the row has to be in view already.
    QPoint rowPoint(WendrelTable *table, int display)
    {
        return table->body()->viewport()->mapFrom(table, table->rowRect(display).center());
    }

    // The row is looked up by key in the current display order, so the key must be among the rows
    // the search leaves visible.
    void clickRow(WendrelTable *table, const QString &key)
    {
        QTest::mouseClick(table->body()->viewport(), Qt::LeftButton, {},
                          rowPoint(table, table->rowOfKey(key)));
    }

    // Not owned: it points into the fake that the workspace holds.
    FakeTenantApi *api = nullptr;
    std::unique_ptr<Workspace> ws;
    Navigation navigation;
    AppCommands commands;
    // Declared last because it refers to the three members above it; members are destroyed in
    // reverse order, so it could not outlive them even without the explicit reset.
    std::unique_ptr<TenantsRoot> root;
};

// One tenant for each case the tests need. "acme" matches ACME by its id and "delta" by its name
// alone. The capital in "Charlie" shows whether case is ignored, since in plain byte order it
// would come before "acme". "beta" has its relay down and sorts first, "delta" has no gateways and
// sorts last.
const QList<cv1::Tenant> kFour = {
    tenant("acme", "Acme Media", "enforcing"),
    tenant("beta", "Beta Broadcast", "shadow", cv1::RELAY_LIVE_STATE_DOWN),
    tenant("Charlie", "Charlie TV", "enforcing"),
    tenant("delta", "Delta ACMEnet", "suspended", cv1::RELAY_LIVE_STATE_UP, 0),
};

} // namespace

// Looks at the screen twice around one answer: while the request is pending and after it resolves.
// The call is held open in between, so the loading state can be checked without a race against
// time.
TEST_F(TenantsScreens, FirstLoadShowsLoadingThenEveryTenantWorstHealthFirst)
{
    TenantsScreen *screen = list();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitUntil([&] { return !api->listTenantsCalls.empty(); }));
    QCoreApplication::processEvents(); // the screen takes the store's news before the next frame
    EXPECT_EQ(screen->table()->emptyText(), "Loading…");
    EXPECT_FALSE(screen->navBar()->subtitleLabel()->isVisible()); // no count before the load
    EXPECT_FALSE(screen->refreshButton()->isEnabled());           // a non-quiet load runs

    api->listTenantsCalls.back()->resolve(page(kFour));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->navBar()->subtitleLabel()->text(), "4 of 4");
    EXPECT_TRUE(screen->refreshButton()->isEnabled());
    // Red (relay down) first, then green by id ignoring case, grey (no edge) last.
    EXPECT_EQ(shownIds(*screen->table()), (QStringList{"beta", "acme", "Charlie", "delta"}));
    EXPECT_EQ(screen->table()->sortColumn(), "health");
    // The key ends in the tenant's id, so tenants of equal health fall back to the order of their
    // ids, as acme and Charlie do above.
    EXPECT_EQ(TenantsScreen::healthSortKey(kFour[1]), "005beta");
}

// Runs one query after another over the same loaded list. The expected ids are in the table's
// order, worst health first, which is why the region query gives "beta" before "acme" although the
// load had them the other way round.
TEST_F(TenantsScreens, SearchTrimsIgnoresCaseAndSaysWhatIsShown)
{
    loadFirst(kFour);
    TenantsScreen *screen = list();
    struct Case
    {
        QString query;
        QStringList ids; // in the table's order
        QString subtitle;
    };
    const Case cases[] = {
        {" ACME ", {"acme", "delta"}, "2 of 4"},                     // id, and "ACMEnet" in a name
        {"enforcing", {"acme", "Charlie"}, "2 of 4"},                // the status
        {"charlie.tenants", {"Charlie"}, "1 of 4"},                  // the certificate name
        {"EU-WEST", {"beta", "acme", "Charlie", "delta"}, "4 of 4"}, // the region
        {"   ", {"beta", "acme", "Charlie", "delta"}, "4 of 4"},
        {"nothing here", {}, "0 of 4"},
    };
    // Typing replaces the previous query, so each case starts from the full list. The last case
    // leaves no row, and the check of the empty text after the loop depends on that.
    for (const Case &c : cases) {
        type(c.query);
        EXPECT_EQ(shownIds(*screen->table()), c.ids) << c.query.toStdString();
        EXPECT_EQ(screen->navBar()->subtitleLabel()->text(), c.subtitle) << c.query.toStdString();
    }
    EXPECT_EQ(screen->table()->emptyText(), "No tenant matches the search");
    // The screen's filter and the shared function agree.
    QStringList viaFunction;
    // The shared function gets the list in load order and knows nothing of the table's sort. For
    // this query both orders put "acme" before "delta", so the results can be compared directly.
    for (const auto &t : filterTenants(kFour, QStringLiteral(" ACME ")))
        viaFunction.append(QString::fromStdString(t.id()));
    EXPECT_EQ(viaFunction, (QStringList{"acme", "delta"}));
}

// An empty registry and a search without matches use different texts. The count is shown as "0 of
// 0" because the load has finished; before a load it is hidden.
TEST_F(TenantsScreens, AnEmptyRegistrySaysNoTenants)
{
    loadFirst({});
    EXPECT_EQ(list()->table()->emptyText(), "No tenants");
    EXPECT_EQ(list()->navBar()->subtitleLabel()->text(), "0 of 0");
}

// The selection is a set of ids kept apart from the visible rows. Filtering changes what is shown
// and leaves the set alone, and the Open button acts on the set.
TEST_F(TenantsScreens, OpenNeedsOneSelectedTenantAndOpensItEvenWhenTheSearchHidesIt)
{
    loadFirst(kFour);
    TenantsScreen *screen = list();
    EXPECT_FALSE(screen->openButton()->isEnabled());
    clickRow(screen->table(), "acme");
    EXPECT_EQ(screen->selection(), QSet<QString>{"acme"});
    EXPECT_TRUE(screen->openButton()->isEnabled());

    type("beta"); // acme is hidden but stays selected
    EXPECT_EQ(shownIds(*screen->table()), QStringList{"beta"});
    EXPECT_EQ(screen->selection(), QSet<QString>{"acme"});
    QTest::mouseClick(screen->openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(navigation.tenantId(), QStringLiteral("acme"));
    EXPECT_EQ(navigation.tab(), TenantTab::overview);
    ASSERT_TRUE(detail());
    // `inherits` compares the class name known to the meta-object, so the tab's header is not
    // needed here. Renaming the class means changing this string as well.
    EXPECT_TRUE(detail()->tabView()->inherits("OverviewTab"));
}

// The query is typed with spaces around it to show that the text comes back exactly as typed,
// while matching uses the trimmed form. This root was given no `ScreenMemory`, so the search and
// selection must survive without one.
TEST_F(TenantsScreens, BackFromADetailTheListKeepsItsSearchAndSelection)
{
    loadFirst(kFour);
    type("  ACME ");
    EXPECT_EQ(shownIds(*list()->table()), (QStringList{"acme", "delta"}));
    clickRow(list()->table(), "delta");
    QTest::mouseClick(list()->openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(detail());

    QTest::mouseClick(detail()->findChild<WendrelButton *>("tenant-back"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The screen has to be fetched again: the list left by opening the tenant is no longer the
    // current one.
    TenantsScreen *screen = list();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->searchField()->text(), "  ACME ");
    EXPECT_EQ(shownIds(*screen->table()), (QStringList{"acme", "delta"}));
    EXPECT_EQ(screen->navBar()->subtitleLabel()->text(), "2 of 4");
    EXPECT_EQ(screen->selection(), QSet<QString>{"delta"});
    EXPECT_TRUE(screen->openButton()->isEnabled());
}

TEST_F(TenantsScreens, DoubleClickAndReturnOpenTheOverview)
{
    loadFirst(kFour);
    navigation.setTab(TenantTab::settings); // opening always starts on the Overview
    TenantsTable *table = list()->table();
    // The point is worked out once, before the first click, so both clicks fall on the same pixel.
    // Two ordinary clicks stand for the double click; no double-click event is sent.
    const QPoint at = rowPoint(table, table->rowOfKey("Charlie"));
    QTest::mouseClick(table->body()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(table->body()->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    EXPECT_EQ(navigation.tenantId(), QStringLiteral("Charlie"));
    EXPECT_EQ(navigation.tab(), TenantTab::overview);

    QTest::mouseClick(detail()->findChild<WendrelButton *>("tenant-back"), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(list());
    // A pointer to the table from before the detail was opened must not be used here, so it is
    // read again from the new list.
    table = list()->table();
    clickRow(table, "beta");
    QTest::keyClick(table->body(), Qt::Key_Down); // beta → acme
    QTest::keyClick(table->body(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(navigation.tenantId(), QStringLiteral("acme"));
    ASSERT_TRUE(detail());
    EXPECT_EQ(detail()->navBar()->titleLabel()->text(), "Acme Media");
}

// The gateway counts become acme 10, beta 9, Charlie 2 and delta 0. Sorted as text, "10" would
// come before "2" and "9"; the expected order 0, 2, 9, 10 holds only when the cells compare as
// numbers.
TEST_F(TenantsScreens, HeaderClicksSortByIdIgnoringCaseAndNumbersAsNumbers)
{
    // A copy of the shared constant: writing to its elements detaches it, so the other tests still
    // see `kFour` as it was built.
    QList<cv1::Tenant> tenants = kFour;
    tenants[0].set_gateway_count(10);
    tenants[1].set_gateway_count(9);
    loadFirst(tenants);
    TenantsTable *table = list()->table();
    QTest::mouseClick(table->headerCell("id"), Qt::LeftButton);
    EXPECT_EQ(shownIds(*table), (QStringList{"acme", "beta", "Charlie", "delta"}));
    // A second click on the same header turns the order round. Clicking a different header
    // afterwards starts ascending again, which the gateways column shows next.
    QTest::mouseClick(table->headerCell("id"), Qt::LeftButton);
    EXPECT_EQ(shownIds(*table), (QStringList{"delta", "Charlie", "beta", "acme"}));
    QTest::mouseClick(table->headerCell("gateways"), Qt::LeftButton);
    EXPECT_EQ(shownIds(*table), (QStringList{"delta", "Charlie", "beta", "acme"})); // 0, 2, 9, 10
    // The letter "a" occurs in the id of each of the four tenants, so this search hides nothing
    // and any change in the rows would come from the sort.
    type("a"); // a search keeps the sort
    EXPECT_EQ(shownIds(*table), (QStringList{"delta", "Charlie", "beta", "acme"}));
}

// Follows one refresh that fails and one that succeeds. A failed reload must leave the four rows
// on screen and add the note, and the note has to go with the next good answer.
TEST_F(TenantsScreens, RefreshIsQuietAndAFailureKeepsTheRowsUnderAnErrorNote)
{
    loadFirst(kFour);
    TenantsScreen *screen = list();
    EXPECT_FALSE(screen->errorNote()->isVisible());
    QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
    // The second call exists right after the click, with no turn of the event loop in between; the
    // first one is the load answered by `loadFirst`.
    ASSERT_EQ(api->listTenantsCalls.size(), 2u);
    EXPECT_FALSE(ws->tenants().loading()); // quiet: the rows stay, no loading state
    EXPECT_TRUE(screen->refreshButton()->isEnabled());
    EXPECT_EQ(screen->table()->rowCount(), 4);

    api->listTenantsCalls.back()->fail(
        ApiError(ApiCode::unavailable, QStringLiteral("Cannot reach the console.")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->errorNote()->isVisible());
    EXPECT_EQ(screen->errorNote()->message(), "Cannot reach the console.");
    EXPECT_EQ(screen->table()->rowCount(), 4);

    // Refresh from the menu's command runs the same quiet reload; success clears the note.
    ASSERT_TRUE(commands.run(Cmd::refresh));
    // The command has already made its own request, so `back()` is the new call and not the one
    // that failed above.
    api->listTenantsCalls.back()->resolve(page(kFour));
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->errorNote()->isVisible());
}

// The commands are bound by the list and taken back when it is left. `has` tells whether a handler
// is bound, and `run` is true when one ran. Opening a tenant, hiding the root and destroying it
// must each remove the bindings, or a command would reach a list that nobody sees.
TEST_F(TenantsScreens, FindAndRefreshAreBoundOnlyWhileTheListIsShown)
{
    loadFirst(kFour);
    EXPECT_TRUE(commands.has(Cmd::search));
    EXPECT_TRUE(commands.has(Cmd::refresh));
    ASSERT_TRUE(commands.run(Cmd::search));
    EXPECT_TRUE(list()->searchField()->hasFocus());

    navigation.openTenant("acme");
    QCoreApplication::processEvents();
    EXPECT_FALSE(commands.has(Cmd::search));
    EXPECT_FALSE(commands.has(Cmd::refresh));

    navigation.closeTenant();
    QCoreApplication::processEvents();
    EXPECT_TRUE(commands.has(Cmd::refresh));

    // Whoever keeps the screen alive, a hidden list answers nothing.
    root->hide();
    // Checked without turning the event loop: the bindings have to go, and below come back, as
    // part of hiding and showing.
    EXPECT_FALSE(commands.has(Cmd::search));
    EXPECT_FALSE(commands.has(Cmd::refresh));
    root->show();
    EXPECT_TRUE(commands.has(Cmd::refresh));
    // `commands` outlives the root, so a binding left behind would still be found here. The reset
    // in the fixture's destructor then has nothing left to do.
    root.reset();
    EXPECT_FALSE(commands.has(Cmd::refresh));
}

TEST_F(TenantsScreens, CtrlCAndTheRowMenuCopyTabSeparatedRows)
{
    loadFirst(kFour);
    TenantsTable *table = list()->table();
    clickRow(table, "acme");
    QTest::keyClick(table->body(), Qt::Key_C, Qt::ControlModifier);
    // The copy has a heading line and then one line for each row, both with tabs between the
    // cells. The health cell is written out in words, so it stays readable as text.
    EXPECT_EQ(QApplication::clipboard()->text(),
              "Health\tId\tName\tStatus\tRelays\tGateways\n"
              "relay up, 2 of 2 reporting  \u00b7  every registered receiver reports\tacme\tAcme "
              "Media\tenforcing\t1\t2");

    // The context menu of another row selects it and offers the id and the row.
    const QPoint at = rowPoint(table, table->rowOfKey("beta"));
    // The event is built by hand and needs both positions: the local one finds the row, the global
    // one is the place on the screen. `sendEvent` delivers it at once, so the menu can be looked
    // up on the next lines.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                table->body()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->body()->viewport(), &menuEvent);
    EXPECT_EQ(list()->selection(), QSet<QString>{"beta"});
    auto *menu = root->window()->findChild<WendrelMenuLayer *>();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->rowCount(), 2);
    menu->choose(0);
    EXPECT_EQ(QApplication::clipboard()->text(), "beta");
    // `findChild` returns the first match. If the closed layer were still waiting for its deferred
    // deletion, the second lookup could find it instead of the new menu.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed menu
    QContextMenuEvent again(QContextMenuEvent::Mouse, at,
                            table->body()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->body()->viewport(), &again);
    menu = root->window()->findChild<WendrelMenuLayer *>();
    ASSERT_TRUE(menu);
    menu->choose(1);
    // The start and end of the copied text are checked separately, which leaves out the words of
    // the health cell in the middle.
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith("\tbeta\tBeta Broadcast\tshadow\t1\t2"));
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("Health\tId\t"));
}

// Reads the table as a screen reader would, through Qt's accessibility interfaces. Column numbers
// follow the headings Health, Id, Name, Status, Relays, Gateways, so 1 is the id and 3 the status;
// row numbers are display rows, with "beta" at 0.
TEST_F(TenantsScreens, ScreenReadersReadEveryCellThroughTheTableInterface)
{
    loadFirst(kFour);
    TenantsTable *table = list()->table();
    clickRow(table, "acme");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(table);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    QAccessibleTableInterface *t = iface->tableInterface();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rowCount(), 4);
    EXPECT_EQ(t->columnCount(), 6);
    EXPECT_EQ(t->columnDescription(1), "Id");
    QAccessibleInterface *cell = t->cellAt(1, 1); // display order: beta, acme, …
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->text(QAccessible::Name), "acme");
    EXPECT_TRUE(cell->state().selected);
    EXPECT_EQ(t->selectedRows(), QList<int>{1});
    EXPECT_EQ(t->cellAt(0, 3)->text(QAccessible::Name), "shadow");
    // The column headers come first among the children, before the cells, so child 0 is the
    // heading of the Health column.
    EXPECT_EQ(iface->child(0)->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), "Health");
    EXPECT_EQ(cell->tableCellInterface()->columnHeaderCells().value(0)->text(QAccessible::Name),
              "Id");
    // A search changes what the interface reports.
    type("charlie");
    // The same interface pointer as before the search is used on purpose: it has to report the
    // table as it is now, not as it was when it was first queried.
    EXPECT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->cellAt(0, 2)->text(QAccessible::Name), "Charlie TV");
}

TEST_F(TenantsScreens, TheOpenTabFollowsLiveChangesAndAnUnknownTenantSaysSo)
{
    loadFirst(kFour);
    navigation.openTenant("beta");
    QCoreApplication::processEvents();
    TenantDetailScreen *screen = detail();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->navBar()->subtitleLabel()->text(), "beta  \u00b7  shadow");
    EXPECT_EQ(screen->healthLabel()->text(), "relay down");
    // Collects the visible facts anew on each call, keyed by label. Visibility is asked relative
    // to the screen, so it depends on what the screen hides and not on the window's state.
    auto facts = [&] {
        QMap<QString, QString> map;
        for (FactRow *f : screen->findChildren<FactRow *>())
            if (f->isVisibleTo(screen))
                map.insert(f->label()->text(), f->valueText()->text());
        return map;
    };
    EXPECT_EQ(facts().value("Name"), "Beta Broadcast");
    EXPECT_EQ(facts().value("Relay"), "Down");

    // A live change of the record redraws the open tab in place.
    auto refresh = ws->tenants().refreshOne("beta");
    cv1::Tenant changed = kFour[1];
    changed.set_name("Beta Renamed");
    changed.mutable_live()->set_relay(cv1::RELAY_LIVE_STATE_UP);
    api->getTenantCalls.back()->resolve(changed);
    QCoro::waitFor(refresh);
    // Redrawn once in the next turn, however many tenants the turn refreshed.
    ASSERT_TRUE(
        waitUntil([&] { return screen->navBar()->titleLabel()->text() == "Beta Renamed"; }));
    EXPECT_EQ(facts().value("Name"), "Beta Renamed");
    EXPECT_EQ(facts().value("Relay"), "Up");

    // Removed from the registry while open.
    auto gone = ws->tenants().refreshOne("beta");
    // A "not found" answer counts as news about the tenant, not as a failed refresh: awaiting the
    // task ends normally and the screen says that the tenant is gone.
    api->getTenantCalls.back()->fail(ApiError(ApiCode::notFound, QStringLiteral("not found")));
    QCoro::waitFor(gone);
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->emptyView()->message(), "This tenant is not in the registry");
    // With the record gone there is no name to show, so the title falls back to the id used to
    // open the screen.
    EXPECT_EQ(screen->navBar()->titleLabel()->text(), "beta");
}

TEST_F(TenantsScreens, BackFromATenantTheListStartsFromItsKeptRowsWithWhatChangedMeanwhile)
{
    ScreenMemory memory;
    root = std::make_unique<TenantsRoot>(navigation, *ws, commands, &memory);
    root->resize(1100, 700);
    root->show();
    loadFirst(kFour);
    type("acme");
    EXPECT_EQ(list()->navBar()->subtitleLabel()->text(), "2 of 4");
    // The address is remembered, not the contents. Finding the same address after coming back
    // proves that the prepared rows were handed over and not built again.
    const TenantRows *kept = &list()->rows();

    navigation.openTenant("acme");
    // The list gives its rows to the memory as it goes away, and that takes its deferred deletion,
    // so the deletion is flushed before `memory.tenantRows` is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the list goes
    ASSERT_TRUE(detail());
    ASSERT_TRUE(memory.tenantRows);
    // While the detail is shown, the registry renames one tenant and takes another's relay down.
    cv1::Tenant renamed = kFour[2];
    renamed.set_name("Charlie Acme");
    cv1::Tenant down = kFour[0];
    down.mutable_live()->set_relay(cv1::RELAY_LIVE_STATE_DOWN);
    // Each refresh is answered and finished before the next begins, so `back()` belongs to the
    // tenant of this round.
    for (const cv1::Tenant &t : {renamed, down}) {
        auto refresh = ws->tenants().refreshOne(QString::fromStdString(t.id()));
        api->getTenantCalls.back()->resolve(t);
        QCoro::waitFor(refresh);
    }

    navigation.closeTenant();
    QCoreApplication::processEvents();
    TenantsScreen *screen = list();
    ASSERT_TRUE(screen);
    EXPECT_EQ(&screen->rows(), kept);
    EXPECT_FALSE(memory.tenantRows); // held by the list on screen
    // The search the user left the list with, now matching the renamed tenant too.
    EXPECT_EQ(screen->searchField()->text(), "acme");
    // Now "acme", "Charlie Acme" and "Delta ACMEnet" match, where only two did before. "acme"
    // stays first because its relay went down, and "delta" stays last as it has no gateways.
    EXPECT_EQ(screen->navBar()->subtitleLabel()->text(), "3 of 4");
    EXPECT_EQ(shownIds(*screen->table()), (QStringList{"acme", "Charlie", "delta"}));
    EXPECT_EQ(screen->table()->tenantAt(1)->name(), "Charlie Acme");
    // Every column's order follows the changes too.
    TenantRows fresh;
    // A second model built from the store's present state serves as the reference. Comparing the
    // orders of each column shows that the kept rows were patched correctly in columns that are
    // not sorted on screen as well.
    fresh.update(ws->tenants().tenants());
    fresh.setQuery("acme");
    for (int c = 0; c < TenantRows::columnCount; ++c)
        EXPECT_EQ(screen->rows().order(c, true), fresh.order(c, true)) << c;
    type("");
    EXPECT_EQ(screen->navBar()->subtitleLabel()->text(), "4 of 4");
}

// Fills one record with awkward values: no name, map entries added out of order, a stopped gateway
// and an updater without a time. The facts are then read by label.
TEST_F(TenantsScreens, OverviewShowsKeyRecordsAndLiveFacts)
{
    cv1::Tenant t = tenant("kilo", "", "enforcing");
    t.set_kem_public_key("kem1-0123456789abcdef0123456789abcdef");
    (*t.mutable_company())["b"] = "2";
    (*t.mutable_company())["a"] = "1";
    (*t.mutable_company())["B"] = "3";
    // Four gateways with one stopped leave three that are expected to report, so the fact reads "3
    // of 3" and not "3 of 4".
    t.set_gateway_count(4);
    t.mutable_live()->set_gateways_stopped(1);
    t.mutable_live()->set_receivers_reporting(3);
    t.set_updated_by("ops");
    loadFirst({t});
    navigation.openTenant("kilo");
    QCoreApplication::processEvents();
    TenantDetailScreen *screen = detail();
    EXPECT_EQ(screen->navBar()->titleLabel()->text(), "kilo"); // empty name: the id
    QMap<QString, QString> facts;
    for (FactRow *f : screen->findChildren<FactRow *>())
        facts.insert(f->label()->text(), f->valueText()->text());
    // A protobuf map has no defined iteration order, so the keys are sorted before they are shown.
    // The sort is by character value: "B" comes before "a", unlike the tables, which ignore case.
    EXPECT_EQ(facts.value("Company"), "B: 3\na: 1\nb: 2");
    EXPECT_EQ(facts.value("Receivers reporting"), "3 of 3");
    EXPECT_EQ(facts.value("Stopped on purpose"), "1 of 4 gateways");
    // Only the user is set, so the time part is empty and the text starts with the two spaces that
    // would separate it.
    EXPECT_EQ(facts.value("Updated"), "  by ops");
    EXPECT_EQ(facts.value("Last heard"), "-");
    auto *copy = screen->findChild<WendrelButton *>("copy-kem");
    ASSERT_TRUE(copy);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "kem1-0123456789abcdef0123456789abcdef");
    auto *show = screen->findChild<WendrelButton *>("overview-show-edge");
    ASSERT_TRUE(show);
    QTest::mouseClick(show, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(navigation.tab(), TenantTab::edge);
    EXPECT_TRUE(screen->tabView()->inherits("EdgeTab"));
}

TEST_F(TenantsScreens, LineupAndHistoryTabs)
{
    cv1::Tenant t = tenant("acme", "Acme", "enforcing");
    t.add_bundles("news");
    t.add_bundles("Movies");
    loadFirst({t, tenant("solo", "Solo", "shadow")});
    navigation.openTenant("acme", TenantTab::lineup);
    QCoreApplication::processEvents();
    auto *section = detail()->findChild<WendrelSection *>("lineup-section");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->titleLabel()->text(), "2 licensed bundles");
    // The bundles were added as news, Movies and are shown sorted. The cast is unchecked and
    // relies on the section holding nothing but `WendrelRow` children.
    EXPECT_EQ(static_cast<WendrelRow *>(section->children()[0])->titleLabel()->text(), "Movies");

    // Goes from one tenant straight to another without closing the first, so `detail()` is asked
    // again for the widgets of the new one.
    navigation.openTenant("solo", TenantTab::lineup);
    QCoreApplication::processEvents();
    auto *empty = detail()->findChild<WendrelEmpty *>("lineup-empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message(), "No bundle is licensed to this tenant");

    detail()->tabs()->setValue("history");
    navigation.setTab(TenantTab::history);
    QCoreApplication::processEvents();
    auto *history = detail()->findChild<HistoryTab *>();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->isVisible());
}

TEST_F(TenantsScreens, EdgeTabListsRelaysAndGatewaysNotConnectedFirstAndPages)
{
    loadFirst(kFour);
    navigation.openTenant("acme", TenantTab::edge);
    // The relays and the gateways are two separate requests. Both must have been made before
    // either can be answered through `back()`.
    ASSERT_TRUE(waitUntil(
        [&] { return !api->listRelaysCalls.empty() && !api->listGatewaysCalls.empty(); }));
    TenantDetailScreen *screen = detail();
    auto *relays = screen->findChild<WendrelSection *>("edge-relays");
    ASSERT_TRUE(relays);
    EXPECT_EQ(relays->titleLabel()->text(), "Relays (0)");
    cv1::Relay relay = relayMsg("r1", "acme");
    relay.set_host("relay.example");
    relay.set_downstream_port(7000);
    relay.set_hub(true);
    // The answer also holds a relay of another tenant. The tab has to leave it out, and the
    // heading below becomes the singular "Relay" because just r1 remains.
    api->listRelaysCalls.back()->resolve(relaysPage({relay, relayMsg("r2", "other")}));

    // One gateway for each state the tab tells apart: connected, not connected and live view off.
    // They are sent in an order that differs from the expected one, so the sort has to do the
    // work.
    cv1::Gateway up = gatewayMsg("g2", "acme", "r1");
    up.mutable_live()->set_connected(true);
    up.mutable_live()->set_refusals(3);
    up.set_rx_host("rx2");
    cv1::Gateway down = gatewayMsg("g9", "acme");
    down.mutable_live()->set_connected(false);
    cv1::Gateway off = gatewayMsg("g1", "acme");
    off.mutable_live()->set_off(true);
    off.set_rx_host("rx1");
    EXPECT_EQ(api->listGatewaysCalls.back()->arg().tenant_id(), "acme");
    // Three rows out of a total of 4, with a token for the next page: this gives the heading "3 of
    // 4" and the button for more.
    api->listGatewaysCalls.back()->resolve(gatewaysPage({up, down, off}, 4, "next"));
    QCoreApplication::processEvents();

    relays = screen->findChild<WendrelSection *>("edge-relays");
    EXPECT_EQ(relays->titleLabel()->text(), "Relay");
    auto *r1 = screen->findChild<WendrelRow *>("edge-relay-r1");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->subtitleLabel()->text(),
              "relay.example:7000  \u00b7  hub  \u00b7  tenant relay state up");
    auto *gateways = screen->findChild<WendrelSection *>("edge-gateways");
    EXPECT_EQ(gateways->titleLabel()->text(), "Gateways (3 of 4), not connected first");
    QStringList order;
    for (QWidget *row : gateways->children())
        order.append(static_cast<WendrelRow *>(row)->titleLabel()->text());
    EXPECT_EQ(order, (QStringList{"g9", "g1", "g2"}));
    // The line holds just the parts that are known: this gateway has no refusals and no relay, so
    // both are missing. For the connected one, the beginning and the end are checked and the
    // middle is left open.
    EXPECT_EQ(gatewayLine(off), "live view off  \u00b7  rx1");
    EXPECT_TRUE(gatewayLine(up).startsWith("connected  \u00b7  "));
    EXPECT_TRUE(gatewayLine(up).endsWith("  \u00b7  3 refusals  \u00b7  rx2  \u00b7  via r1"));

    auto *more = screen->findChild<WendrelButton *>("edge-more");
    ASSERT_TRUE(more);
    QTest::mouseClick(more, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Looked up again after the click, so the check does not depend on whether the tab kept or
    // replaced its button.
    more = screen->findChild<WendrelButton *>("edge-more");
    ASSERT_TRUE(more && more->isVisible());
    EXPECT_TRUE(more->busy());
    EXPECT_EQ(api->listGatewaysCalls.back()->arg().page_token(), "next");
    // The last page carries no token, which ends the paging. Afterwards the button may be hidden
    // or gone altogether; both are accepted.
    api->listGatewaysCalls.back()->resolve(gatewaysPage({gatewayMsg("g5", "acme")}, 4));
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->findChild<WendrelButton *>("edge-more") &&
                 screen->findChild<WendrelButton *>("edge-more")->isVisible());

    QTest::mouseClick(screen->findChild<WendrelRow *>("edge-relay-r1"), Qt::LeftButton);
    EXPECT_EQ(navigation.section(), Section::relays);
    EXPECT_EQ(navigation.relayId(), QStringLiteral("r1"));
    // The tenant is remembered as the place to return to, so the relays section can lead back to
    // it.
    EXPECT_EQ(navigation.returnTenantId(), QStringLiteral("acme"));
}

// Live changes arrive every few seconds while someone reads a long Edge tab: they must not
// rebuild it (which threw the reader back to the top and lost the focused button).
TEST_F(TenantsScreens, EdgeTabPatchesLiveChangesInPlaceAndKeepsScrollAndFocus)
{
    loadFirst(kFour);
    // A low window makes the sixty rows overflow, which the scroll checks need.
    root->resize(900, 400);
    navigation.openTenant("acme", TenantTab::edge);
    ASSERT_TRUE(waitUntil(
        [&] { return !api->listRelaysCalls.empty() && !api->listGatewaysCalls.empty(); }));
    auto *tab = qobject_cast<EdgeTab *>(detail()->tabView());
    ASSERT_TRUE(tab);
    // Gives a null string both when the placeholder does not exist and when it is hidden, so one
    // comparison covers the two.
    auto placeholder = [&](const char *name) {
        auto *row = tab->findChild<WendrelRow *>(QString::fromLatin1(name));
        return row && row->isVisible() ? row->titleLabel()->text() : QString();
    };
    // The first load says it is loading, in both sections.
    EXPECT_EQ(placeholder("edge-relays-placeholder"), "Loading…");
    EXPECT_EQ(placeholder("edge-gateways-placeholder"), "Loading…");
    api->listRelaysCalls.back()->resolve(relaysPage({relayMsg("r2", "other")}));
    QCoreApplication::processEvents();
    EXPECT_EQ(placeholder("edge-relays-placeholder"), "This tenant has no relay");

    QList<cv1::Gateway> page;
    // The numbers are padded to two digits, g00 to g59, so that their text order equals their
    // number order and the last one starts at the bottom.
    for (int i = 0; i < 60; ++i) {
        cv1::Gateway g =
            gatewayMsg(QStringLiteral("g%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "acme");
        g.mutable_live()->set_connected(true);
        page.append(g);
    }
    api->listGatewaysCalls.back()->resolve(gatewaysPage(page, 80, "next"));
    QCoreApplication::processEvents();
    EXPECT_EQ(placeholder("edge-gateways-placeholder"), QString());

    QScrollBar *bar = tab->scroll()->area()->verticalScrollBar();
    // Makes sure there is room to scroll before the position is set. Stopping 100 above the end
    // leaves the view off both limits, so it can be corrected without being clamped.
    ASSERT_GT(bar->maximum(), 600);
    bar->setValue(bar->maximum() - 100);
    const int scrolled = bar->value();
    auto *more = tab->findChild<WendrelButton *>("edge-more");
    ASSERT_TRUE(more && more->isVisible());
    more->setFocus();
    // A `QPointer` turns null when its row is deleted. A row still set after an update was
    // therefore patched, while a rebuild would have cleared it.
    QPointer<WendrelRow> g30 = tab->findChild<WendrelRow *>("edge-gateway-g30");
    QPointer<WendrelRow> g59 = tab->findChild<WendrelRow *>("edge-gateway-g59");
    ASSERT_TRUE(g30 && g59);
    // The row at the top of the view, and where it is drawn.
    QWidget *viewport = tab->scroll()->area()->viewport();
    // Finds the uppermost row with any part in view. A row cut off at the top has a negative y,
    // but its bottom edge is still below 0. Both the row and its y are returned, so equal results
    // mean the same row drawn at the same pixel.
    auto topRow = [&] {
        WendrelRow *top = nullptr;
        int y = 0;
        for (WendrelRow *row : tab->findChildren<WendrelRow *>()) {
            const int at = row->mapTo(viewport, QPoint()).y();
            if (row->isVisible() && at + row->height() > 0 && (!top || at < y)) {
                top = row;
                y = at;
            }
        }
        return std::make_pair(top, y);
    };
    const auto read = topRow();
    ASSERT_TRUE(read.first);
    // The row being read must not be the one about to move, or comparing the two positions would
    // say nothing.
    ASSERT_NE(read.first, g59.data());

    // g59 drops: a live refresh of the tenant's gateways reloads them quietly.
    ws->edge().refreshLive("acme", false);
    QCoreApplication::processEvents();
    page[59].mutable_live()->set_connected(false);
    api->listGatewaysCalls.back()->resolve(gatewaysPage(page, 80, "next"));
    QCoreApplication::processEvents();
    drainEvents();

    // g59 went to the top, above the view: the row being read stays where it was drawn.
    EXPECT_EQ(topRow(), read);
    // One more row now lies above the reader, so the scroll value has to grow for the text in view
    // to stand still.
    EXPECT_GT(bar->value(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), more);
    ASSERT_TRUE(g30 && g59); // the same rows, patched
    EXPECT_TRUE(g59->subtitleLabel()->text().startsWith("not connected"));
    EXPECT_EQ(g59->findChild<HealthDot *>()->health().kind, HealthKind::notConnected);
    // Not connected first: the row moved to the top.
    auto *gateways = tab->findChild<WendrelSection *>("edge-gateways");
    EXPECT_EQ(gateways->children().first(), g59.data());
    EXPECT_EQ(gateways->children().size(), 60);

    // A gateway that left the page loses its row; the rest stay.
    page.removeAt(30);
    // The page is in id order, so index 30 was g30. The tab sorts its own rows and leaves this
    // list alone, so g59 moving to the top did not shift it.
    ws->edge().refreshLive("acme", false);
    QCoreApplication::processEvents();
    api->listGatewaysCalls.back()->resolve(gatewaysPage(page, 79, "next"));
    drainEvents();
    // The removed row is deleted later, so the deletion is flushed here; until then the `QPointer`
    // to g30 would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(g30);
    EXPECT_TRUE(g59);
    EXPECT_EQ(topRow(), read);
    EXPECT_EQ(gateways->children().size(), 59);
    EXPECT_EQ(gateways->titleLabel()->text(), "Gateways (59 of 79), not connected first");
}

// Just the gateways request is answered. Their section has to show its own empty text without
// waiting for the relays, whose call is failed by the fixture at the end.
TEST_F(TenantsScreens, EdgeTabOfATenantWithoutGatewaysSaysSo)
{
    loadFirst(kFour);
    navigation.openTenant("delta", TenantTab::edge);
    ASSERT_TRUE(waitUntil(
        [&] { return !api->listRelaysCalls.empty() && !api->listGatewaysCalls.empty(); }));
    api->listGatewaysCalls.back()->resolve(gatewaysPage({}, 0));
    QCoreApplication::processEvents();
    auto *tab = qobject_cast<EdgeTab *>(detail()->tabView());
    auto *row = tab->findChild<WendrelRow *>("edge-gateways-placeholder");
    ASSERT_TRUE(row && row->isVisible());
    EXPECT_EQ(row->titleLabel()->text(), "This tenant has no gateway");
    EXPECT_EQ(tab->findChild<WendrelSection *>("edge-gateways")->titleLabel()->text(),
              "Gateways (0 of 0), not connected first");
    // Here the button must exist and be hidden: it is read without a null check.
    EXPECT_FALSE(tab->findChild<WendrelButton *>("edge-more")->isVisible());
}

// "… ago" texts age while the data stays the same: the age clock's tick tells them again.
TEST_F(TenantsScreens, AgesTickWithoutNewData)
{
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    QDateTime now = t0;
    // The clock reads `now` by reference, so assigning to the variable moves the time without
    // waiting.
    AgeClock::setSource([&now] { return now; });
    // Puts the real clock back however the test ends, including the early return of a failed
    // ASSERT. It is declared after `now` and so destroyed before it, which means the clock never
    // refers to a variable that is gone.
    struct Restore
    {
        ~Restore() { AgeClock::setSource({}); }
    } restore;
    auto stamp = [](const QDateTime &at) {
        google::protobuf::Timestamp ts;
        ts.set_seconds(at.toSecsSinceEpoch());
        return ts;
    };

    cv1::Tenant t = tenant("acme", "Acme Media", "enforcing");
    *t.mutable_live()->mutable_last_seen() = stamp(t0.addSecs(-30));
    loadFirst({t});
    navigation.openTenant("acme");
    QCoreApplication::processEvents();
    auto lastHeard = [&] {
        for (FactRow *f : detail()->findChildren<FactRow *>())
            if (f->label()->text() == "Last heard")
                return f->valueText()->text();
        return QString();
    };
    EXPECT_TRUE(lastHeard().endsWith("(just now)")) << lastHeard().toStdString();
    // Last heard was 30 s before t0 and the clock now stands 150 s after it: 180 s, so "3 min
    // ago". The stamp drops fractions of a second, which can only make the age slightly larger and
    // cannot take it below three minutes.
    now = t0.addSecs(150);
    // The tick is called directly in place of waiting for a timer. No new data arrives, so any
    // change in the text comes from the tick.
    AgeClock::instance().tick();
    EXPECT_TRUE(lastHeard().endsWith("(3 min ago)")) << lastHeard().toStdString();

    navigation.setTab(TenantTab::edge);
    ASSERT_TRUE(waitUntil([&] { return !api->listGatewaysCalls.empty(); }));
    cv1::Gateway g = gatewayMsg("g1", "acme");
    g.mutable_live()->set_connected(true);
    *g.mutable_live()->mutable_last_seen() = stamp(now.addSecs(-20));
    api->listGatewaysCalls.back()->resolve(gatewaysPage({g}, 1));
    QCoreApplication::processEvents();
    auto *row = detail()->findChild<WendrelRow *>("edge-gateway-g1");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->subtitleLabel()->text().contains("(just now)"));
    // The gateway was last seen 20 s before the old time, so its age is now 620 s and reads "10
    // min ago". The row pointer is kept from before, so the text must change in the same row.
    now = now.addSecs(600);
    AgeClock::instance().tick();
    EXPECT_TRUE(row->subtitleLabel()->text().contains("(10 min ago)"))
        << row->subtitleLabel()->text().toStdString();
}

// While live changes are not followed, the lists say since when their data is, beside the data.
TEST_F(TenantsScreens, APausedStreamPutsAsOfInTheSubtitles)
{
    // The text names no time zone, so Qt reads it as local time, and "14:03" is expected whatever
    // zone the machine is set to.
    QDateTime now = QDateTime::fromString(QStringLiteral("2024-03-09T14:03:20"), Qt::ISODate);
    AgeClock::setSource([&now] { return now; });
    struct Restore
    {
        ~Restore() { AgeClock::setSource({}); }
    } restore;
    loadFirst(kFour);
    // Starting the workspace opens the change stream that this test interrupts. The list was
    // loaded before, so its count is already there when the stream becomes ready.
    ws->start();
    ASSERT_TRUE(waitUntil([&] { return api->lastStream() != nullptr; }));
    cv1::ChangeEvent ready;
    ready.set_kind(cv1::CHANGE_EVENT_KIND_READY);
    api->lastStream()->push(ready);
    QCoreApplication::processEvents();
    EXPECT_EQ(list()->navBar()->subtitleLabel()->text(), "4 of 4");

    // Ending the stream with an error pauses the workspace, and the time is taken at that moment.
    // The clock then moves on to 14:13, yet both subtitles must go on saying 14:03.
    api->lastStream()->finish(
        ApiError(ApiCode::unavailable, QStringLiteral("Cannot reach the server.")));
    ASSERT_TRUE(waitUntil([&] { return ws->paused(); }));
    EXPECT_EQ(list()->navBar()->subtitleLabel()->text(), "4 of 4 \u00b7 as of 14:03");
    now = now.addSecs(600); // still the moment the stream stopped
    navigation.openTenant("acme");
    QCoreApplication::processEvents();
    EXPECT_EQ(detail()->navBar()->subtitleLabel()->text(),
              "acme  \u00b7  enforcing \u00b7 as of 14:03");

    // Waits for a second watch, the reconnection. The limit is longer because this fixture passes
    // no timings of its own to the workspace. The new stream clears the pause once it has said it
    // is ready.
    ASSERT_TRUE(waitUntil([&] { return api->watchCalls >= 2 && api->lastStream(); }, 5s));
    api->lastStream()->push(ready);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ws->paused());
    EXPECT_EQ(detail()->navBar()->subtitleLabel()->text(), "acme  \u00b7  enforcing");
}

TEST_F(TenantsScreens, SettingsTabListsEveryScopeAndSaysWhenGatewaysAreMissing)
{
    cv1::Tenant t = tenant("acme", "Acme", "enforcing");
    (*t.mutable_settings())["mode"] = "strict";
    loadFirst({t});
    navigation.openTenant("acme", TenantTab::settings);
    ASSERT_TRUE(waitUntil(
        [&] { return !api->listRelaysCalls.empty() && !api->listGatewaysCalls.empty(); }));
    auto *tab = detail()->findChild<SettingsTab *>();
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->table()->emptyText(), "Loading…");
    cv1::Relay relay = relayMsg("r1", "acme");
    (*relay.mutable_settings())["mode"] = "open";
    api->listRelaysCalls.back()->resolve(relaysPage({relay}));
    cv1::Gateway g = gatewayMsg("g1", "acme");
    (*g.mutable_settings())["mode"] = "fast";
    api->listGatewaysCalls.back()->resolve(gatewaysPage({g}, 2, "next"));
    QCoreApplication::processEvents();

    // A key is the scope, a zero character and the setting's name. All three rows are for "mode",
    // so the name alone would not tell them apart. `QString` keeps the zero inside the text, but
    // it has to be added as a `QChar`, since a C string literal would end there.
    EXPECT_EQ(shownIds(*tab->table()),
              (QStringList{QStringLiteral("gateway g1") + QChar(0) + "mode",
                           QStringLiteral("relay r1") + QChar(0) + "mode",
                           QStringLiteral("tenant") + QChar(0) + "mode"}));
    EXPECT_TRUE(tab->banner()->isVisible());
    EXPECT_EQ(tab->banner()->message(), "Settings of 1 of 2 gateways are shown.");
    // Same setting name under two scopes: two rows, selected one at a time.
    QTest::mouseClick(
        tab->table()->body()->viewport(), Qt::LeftButton, {},
        tab->table()->body()->viewport()->mapFrom(tab->table(), tab->table()->rowRect(1).center()));
    EXPECT_EQ(tab->selection(), QSet<QString>{QStringLiteral("relay r1") + QChar(0) + "mode"});

    // Loading the second gateway completes the set: the banner goes, and the table has four rows,
    // one each for the tenant, r1, g1 and g2.
    QTest::mouseClick(detail()->findChild<WendrelButton *>("settings-more"), Qt::LeftButton);
    cv1::Gateway g2 = gatewayMsg("g2", "acme");
    (*g2.mutable_settings())["rate"] = "5";
    api->listGatewaysCalls.back()->resolve(gatewaysPage({g2}, 2));
    QCoreApplication::processEvents();
    EXPECT_FALSE(tab->banner()->isVisible());
    EXPECT_EQ(tab->table()->rowCount(), 4);
}

TEST_F(TenantsScreens, SettingsTabOfATenantWithoutSettingsSaysSoOnceEverythingLoaded)
{
    loadFirst({tenant("bare", "Bare", "shadow")});
    navigation.openTenant("bare", TenantTab::settings);
    ASSERT_TRUE(waitUntil(
        [&] { return !api->listRelaysCalls.empty() && !api->listGatewaysCalls.empty(); }));
    auto *tab = detail()->findChild<SettingsTab *>();
    // One answer is not enough: until the gateways arrive too, "No settings" could turn out to be
    // untrue, so the text stays "Loading…".
    api->listRelaysCalls.back()->resolve({});
    EXPECT_EQ(tab->table()->emptyText(), "Loading…");
    api->listGatewaysCalls.back()->resolve(gatewaysPage({}, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->table()->emptyText(), "No settings");
}

// The prepared rows against the plain definition: after random bursts of changes, additions
// and removals, every column's order equals a fresh sort and the search equals filterTenants.
TEST(TenantRowsModel, PatchedOrdersMatchAFreshSortAfterRandomBursts)
{
    // A fixed seed makes a failing run repeatable. The checks compare the model with a plain
    // computation over the same data, so they do not depend on which values come up.
    std::mt19937 rng(7);
    const char *statuses[] = {"enforcing", "shadow", "suspended", "prospect"};
    // The names run from N0 to N49, so the query "n1" finds N1 and N10 to N19: a small part of the
    // list that changes as names are replaced. Many tenants share a name, status or count, which
    // gives the sorts plenty of ties.
    auto random = [&](int i) {
        cv1::Tenant t = tenant(
            "t" + std::to_string(i), "N" + std::to_string(rng() % 50), statuses[rng() % 4],
            rng() % 2 ? cv1::RELAY_LIVE_STATE_UP : cv1::RELAY_LIVE_STATE_DOWN, int(rng() % 5));
        return t;
    };
    QList<cv1::Tenant> list;
    for (int i = 0; i < 300; ++i)
        list.append(random(i));
    TenantRows rows;
    rows.update(list);
    rows.setQuery("n1");
    for (int round = 0; round < 20; ++round) {
        // Asking for each order before the update makes the model hold one to patch. Without this,
        // an order first asked for after the update would be sorted afresh and the patching would
        // go untested.
        for (int c = 0; c < TenantRows::columnCount; ++c)
            (void)rows.order(c, true); // every column's order is kept and patched
        QList<cv1::Tenant> next = list;
        // Rounds 4, 9, 14 and 19 change which tenants are in the list; the others change just the
        // contents of places that stay.
        const bool reshape = round % 5 == 4;
        std::vector<qsizetype> replaced; // what a store's journal would name
        for (int k = 0; k < 25; ++k) {
            const int at = int(rng() % next.size());
            next[at] = random(int(rng() % 300));
            replaced.push_back(at);
        }
        // The random tenants bring ids of their own. Giving each place its old id back turns them
        // into changed records of the same tenants, which can be patched without a rebuild.
        if (!reshape) {
            for (int i = 0; i < next.size(); ++i)
                next[i].set_id(list[i].id()); // same places: the patch path
        } else {
            next.removeAt(3);
            next.append(random(1000 + round));
        }
        // Ids must stay unique for a fair comparison.
        QSet<std::string> seen;
        // Keeps the first tenant of each id. In same-places rounds nothing is dropped, since the
        // ids come from a list that was already unique, so the indexes in `replaced` stay valid.
        // In the other rounds a duplicate may fall out and the list gets shorter.
        QList<cv1::Tenant> unique;
        for (const auto &t : next)
            if (!seen.contains(t.id()))
                seen.insert(t.id()), unique.append(t);
        // Every other same-places round names the replaced rows, as the store's journal does.
        const bool named = !reshape && round % 2 == 0;
        // With a null pointer the model has to find the changes by itself; with the list it is
        // told where to look. Both must lead to the same rows.
        const TenantRows::Change change = rows.update(unique, named ? &replaced : nullptr);
        EXPECT_EQ(change.rebuilt, reshape || unique.size() != list.size());
        list = unique;
        // The query changes from round to round, so the filter is tested on patched rows and not
        // just kept. The capitals and the trailing space also go through trimming and case
        // folding.
        rows.setQuery(round % 2 ? "n1" : "SHADOW ");

        QStringList expectedVisible;
        for (const auto &t : filterTenants(list, round % 2 ? "n1" : "SHADOW "))
            expectedVisible.append(QString::fromStdString(t.id()));
        QStringList visible;
        for (const int i : rows.visible())
            visible.append(rows.id(i));
        ASSERT_EQ(visible, expectedVisible);
        for (int c = 0; c < TenantRows::columnCount; ++c) {
            // An order holds positions among the visible rows, not row indexes. Each entry
            // therefore goes through `visible()` before it can be used to fetch a tenant.
            const std::vector<int> order = rows.order(c, true);
            for (size_t k = 1; k < order.size(); ++k) {
                const int a = rows.visible()[size_t(order[k - 1])];
                const int b = rows.visible()[size_t(order[k])];
                const cv1::Tenant &x = rows.tenant(a);
                const cv1::Tenant &y = rows.tenant(b);
                // A key can hold a text or a number. The two count columns give numbers, so 10
                // compares greater than 9 there.
                WendrelSortKey kx, ky;
                switch (c) {
                case TenantRows::healthColumn:
                    kx = TenantsScreen::healthSortKey(x), ky = TenantsScreen::healthSortKey(y);
                    break;
                case TenantRows::idColumn:
                    kx = QString::fromStdString(x.id()), ky = QString::fromStdString(y.id());
                    break;
                case TenantRows::nameColumn:
                    kx = QString::fromStdString(x.name()), ky = QString::fromStdString(y.name());
                    break;
                case TenantRows::statusColumn:
                    kx = QString::fromStdString(x.status());
                    ky = QString::fromStdString(y.status());
                    break;
                case TenantRows::relaysColumn:
                    kx = x.relay_count(), ky = y.relay_count();
                    break;
                default:
                    kx = x.gateway_count(), ky = y.gateway_count();
                    break;
                }
                // Checking neighbours is enough to show that the whole order ascends. Equal keys
                // pass, so this test does not say how ties are arranged.
                ASSERT_LE(WendrelTable::compareKeys(kx, ky), 0) << "column " << c;
            }
        }
    }
}

TEST(TenantRowsModel, LongSharedBeginningsSortAsTheirText)
{
    // Beginnings of four code units and more in common, prefixes of one another, and a
    // difference in each place of a group of four; the name column holds the same texts.
    const std::vector<std::string> texts = {"iron-harbor-channels-10",
                                            "iron-harbor-channels",
                                            "iron-harbor-channels-2",
                                            "iron-harbor-channel",
                                            "iron",
                                            "iron-harbor-chann\xc3\xa9ls",
                                            "IRON-HARBOR-CHANNELS-3",
                                            "iron-harbor-channels",
                                            "iron-harbor-channelt",
                                            "iron-harbor-chbnnels",
                                            "iron-harbor",
                                            "iroo"};
    QList<cv1::Tenant> list;
    // The index makes each id unique, although one text occurs twice. The names stay as they are,
    // so the name column has a real tie between rows 1 and 7.
    for (size_t i = 0; i < texts.size(); ++i)
        list.append(tenant(texts[i] + "#" + std::to_string(i), texts[i], "enforcing"));
    TenantRows rows;
    rows.update(list);
    for (const int column : {int(TenantRows::idColumn), int(TenantRows::nameColumn)}) {
        std::vector<int> expected(texts.size());
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = int(i);
        const auto key = [&](int i) {
            return QString::fromStdString(column == TenantRows::idColumn ? list[i].id()
                                                                         : list[i].name())
                .toLower();
        };
        // The reference is a plain comparison of the lowercase texts. The stable sort keeps ties
        // in list order, so row 1 must come before row 7 in the model's name order too.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](int a, int b) { return QString::compare(key(a), key(b)) < 0; });
        std::vector<int> got;
        // No query is set, so all rows are visible; the positions are still turned into row
        // indexes before they are compared.
        for (const int v : rows.order(column, true))
            got.push_back(rows.visible()[size_t(v)]);
        EXPECT_EQ(got, expected) << "column " << column;
    }
}

TEST(TenantRowsModel, ABurstPreparesOnlyTheTenantsThatChanged)
{
    QList<cv1::Tenant> list;
    for (int i = 0; i < 1000; ++i)
        list.append(tenant("t" + std::to_string(i), "n", "enforcing"));
    TenantRows rows;
    EXPECT_EQ(rows.update(list).prepared, 1000);
    EXPECT_FALSE(rows.update(list).any()); // the same list again costs nothing
    const Health drawn = rows.health(20);  // its texts are made when first asked for
    EXPECT_EQ(drawn, tenantHealth(list[20]));
    // The copy shares its data with `list` until the first write below detaches it. `list` keeps
    // the old state, and `next` has a buffer of its own.
    QList<cv1::Tenant> next = list;
    next[10].set_name("changed");
    next[20].mutable_live()->set_relay(cv1::RELAY_LIVE_STATE_DOWN);
    next[30].set_version(9); // not shown in the list: nothing to prepare
    const TenantRows::Change change = rows.update(next);
    // Three tenants were touched, but the version is not part of what the list shows, so just the
    // rename and the relay change count as work.
    EXPECT_EQ(change.prepared, 2);
    EXPECT_FALSE(change.rebuilt);
    EXPECT_EQ(rows.health(20).kind, HealthKind::relayDown);
    EXPECT_EQ(rows.health(20), tenantHealth(next[20])); // made again for the new verdict
    EXPECT_NE(rows.health(20), drawn);
    // The rows keep what the list shows, not the store's list: its next write copies nothing.
    EXPECT_EQ(rows.tenant(10).name(), "changed");
    EXPECT_EQ(rows.tenant(20).live().relay(), cv1::RELAY_LIVE_STATE_DOWN);
    EXPECT_TRUE(TenantRows::sameInList(rows.tenant(30), next[30]));
    // `isDetached` is true when no other list shares the data. Had the model kept a copy of the
    // list it was given, this would fail, and the store's next write would have to copy the whole
    // list.
    EXPECT_TRUE(next.isDetached()); // nobody else holds the store's list
}

namespace {

// Sixty tenants: more than a screenful of rows.
QList<cv1::Tenant> sixtyTenants()
{
    // The ids are padded, t00 to t59, and the health is the same throughout, so under the default
    // sort the tenant at index i stands in display row i. The tests below count on that. Each call
    // builds a new list that may be changed freely.
    QList<cv1::Tenant> tenants;
    for (int i = 0; i < 60; ++i) {
        const std::string id = QStringLiteral("t%1").arg(i, 2, 10, QChar('0')).toStdString();
        tenants.append(tenant(id, "Tenant " + id, "enforcing"));
    }
    return tenants;
}

} // namespace

TEST_F(TenantsScreens, TheTabsTakeTheFocusAndMoveWithArrowsAndCtrlTab)
{
    loadFirst(kFour);
    // `focusWidget()` reports a widget only in the active window, so the window is made active
    // before any check of the focus.
    QApplication::setActiveWindow(root.get());
    // Opened from the keyboard (Return in a search with one match), the focus lands on the tabs.
    list()->searchField()->setFocus(Qt::ShortcutFocusReason);
    type("Charlie");
    QTest::keyClick(list()->searchField(), Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_TRUE(detail());
    WendrelSegmented *tabs = detail()->tabs();
    EXPECT_EQ(QApplication::focusWidget(), tabs);
    auto *back = detail()->findChild<WendrelButton *>("tenant-back");

    auto *copyLink = detail()->findChild<WendrelButton *>("tenant-copy-link");
    ASSERT_TRUE(copyLink);

    // Tab and Shift+Tab go along the top bar (back, Copy Link) and on to the tabs.
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), copyLink);
    QTest::keyClick(copyLink, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tabs);
    EXPECT_TRUE(tabs->focusShown());
    // Qt reports Shift+Tab as a key of its own, `Key_Backtab`, with the Shift modifier still set.
    QTest::keyClick(tabs, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), copyLink);
    QTest::keyClick(copyLink, Qt::Key_Tab);

    struct Step
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        TenantTab tab; // after the key
    };
    // Each step starts from the tab where the one before ended, so the order of the entries
    // matters. The arrow keys stop at both ends, while Ctrl+Tab goes round from the last tab to
    // the first and back.
    const Step steps[] = {
        {Qt::Key_Right, {}, TenantTab::lineup},
        {Qt::Key_End, {}, TenantTab::history},
        {Qt::Key_Right, {}, TenantTab::history}, // the last tab stays
        {Qt::Key_Left, {}, TenantTab::settings},
        {Qt::Key_Home, {}, TenantTab::overview},
        {Qt::Key_Left, {}, TenantTab::overview}, // the first tab stays
        {Qt::Key_Tab, Qt::ControlModifier, TenantTab::lineup},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, TenantTab::overview},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, TenantTab::history}, // round
        {Qt::Key_Tab, Qt::ControlModifier, TenantTab::overview},
    };
    for (const Step &step : steps) {
        QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(navigation.tab(), step.tab)
            << QKeySequence(step.key | step.modifiers).toString().toStdString();
        // The enum value is used as the index of the segment, so the tabs must be declared in the
        // same order as they are shown.
        EXPECT_EQ(tabs->selectedIndex(), int(step.tab));
        EXPECT_EQ(QApplication::focusWidget(), tabs); // the focus stays on the tabs
    }

    // Ctrl+Tab works from inside a tab too, and the focus leaves the tab that goes with it.
    navigation.setTab(TenantTab::settings);
    QCoreApplication::processEvents();
    auto *table = detail()->tabView()->findChild<WendrelTable *>();
    ASSERT_TRUE(table);
    table->setFocus(Qt::TabFocusReason);
    QTest::keyClick(table->body(), Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(navigation.tab(), TenantTab::history);
    // The table that had the focus went away with its tab. The focus has to be given to the tabs,
    // or the next key would reach nothing.
    EXPECT_EQ(QApplication::focusWidget(), tabs);
}

TEST_F(TenantsScreens, EscapeAltLeftAndTheBackButtonReturnToTheListAsItWasLeft)
{
    loadFirst(sixtyTenants());
    QApplication::setActiveWindow(root.get());
    enum class Way
    {
        escape,
        altLeft,
        mouseBack
    };
    // The three rounds run on one root, so each begins with the search, sort and selection that
    // the round before left on the list.
    for (const Way way : {Way::escape, Way::altLeft, Way::mouseBack}) {
        SCOPED_TRACE(int(way));
        type("Tenant t");
        TenantsTable *table = list()->table();
        // By name, descending (each round finds it so and clicks it round once more).
        QTest::mouseClick(table->headerCell("name"), Qt::LeftButton);
        QTest::mouseClick(table->headerCell("name"), Qt::LeftButton);
        table->setScrollOffset(20 * 28);
        clickRow(table, "t30");
        // Read after the click, so that it holds the final position even if selecting the row
        // moved the view. It must not be 0, or a list that forgot its position would look
        // restored.
        const int scroll = table->scrollOffset();
        ASSERT_GT(scroll, 0);
        QTest::keyClick(table->body(), Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_TRUE(detail());

        switch (way) {
        case Way::escape:
            QTest::keyClick(detail(), Qt::Key_Escape);
            break;
        case Way::altLeft:
            QTest::keyClick(detail(), Qt::Key_Left, Qt::AltModifier);
            break;
        case Way::mouseBack:
            // Sent to the tab inside the screen and not to the screen itself, so the back button
            // has to work wherever the pointer is over the content.
            QTest::mouseClick(detail()->tabView(), Qt::BackButton);
            break;
        }
        QCoreApplication::processEvents();
        TenantsScreen *screen = list();
        ASSERT_TRUE(screen);
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->searchField()->text(), "Tenant t");
        EXPECT_EQ(screen->selection(), QSet<QString>{"t30"});
        EXPECT_EQ(screen->table()->sortColumn(), "name");
        EXPECT_FALSE(screen->table()->ascending());
        EXPECT_EQ(screen->table()->keyAt(0), "t59");
        EXPECT_EQ(screen->table()->scrollOffset(), scroll);
        // The keyboard goes on in the table where it left off.
        EXPECT_TRUE(screen->table()->hasTableFocus());
        // The names descend, so the row below t30 is t29. The key works only if the current row
        // was restored together with the selection.
        QTest::keyClick(screen->table()->body(), Qt::Key_Down);
        EXPECT_EQ(screen->selection(), QSet<QString>{"t29"});
    }
}

TEST_F(TenantsScreens, ReturnInTheSearchOpensTheOnlyMatchAndNothingElse)
{
    loadFirst(kFour);
    // The case that opens a tenant comes last: after it the list is no longer the current screen,
    // and typing needs the list. An empty optional means that nothing was opened.
    const struct
    {
        QString query;
        std::optional<QString> opened;
    } cases[] = {
        {"acme", std::nullopt}, // two matches: acme and Delta ACMEnet
        {"zzz", std::nullopt},  // none
        {"charlie", QStringLiteral("Charlie")},
    };
    for (const auto &c : cases) {
        type(c.query);
        QTest::keyClick(list()->searchField(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(navigation.tenantId(), c.opened) << c.query.toStdString();
    }
}

TEST_F(TenantsScreens, LiveChangesRedrawTheirRowsInPlaceOrMoveThemWithoutANewList)
{
    loadFirst(sixtyTenants());
    TenantsTable *table = list()->table();
    ASSERT_EQ(table->rowCount(), 60);
    int resets = 0;
    int layouts = 0;
    std::vector<int> redrawn;
    // The receiver for the connections below. It is declared after the counters and so destroyed
    // before them, which ends the connections while the captured variables still exist.
    QObject probe;
    QObject::connect(table->model(), &QAbstractItemModel::modelReset, &probe, [&] { ++resets; });
    QObject::connect(table->model(), &QAbstractItemModel::layoutChanged, &probe,
                     [&] { ++layouts; });
    // One signal may cover a range of rows, so the range is spread out. A redraw of more than the
    // changed row would show up as extra entries.
    QObject::connect(table->model(), &QAbstractItemModel::dataChanged, &probe,
                     [&](const QModelIndex &from, const QModelIndex &to) {
                         for (int r = from.row(); r <= to.row(); ++r)
                             redrawn.push_back(r);
                     });
    const auto replace = [&](const cv1::Tenant &t) {
        auto refresh = ws->tenants().refreshOne(QString::fromStdString(t.id()));
        api->getTenantCalls.back()->resolve(t);
        QCoro::waitFor(refresh);
    };

    // A rename keeps the row where the health sort has it: only that row is drawn again.
    cv1::Tenant renamed = sixtyTenants()[7];
    renamed.set_name("Renamed");
    replace(renamed);
    // The store has the new name at once, but the table takes it in a later turn, so the test
    // waits for the row itself.
    ASSERT_TRUE(waitUntil([&] { return table->tenantAt(7)->name() == "Renamed"; }));
    EXPECT_EQ(redrawn, std::vector<int>{7});
    EXPECT_EQ(resets + layouts, 0);

    // A relay going down sends the tenant to the top of the health sort.
    cv1::Tenant down = sixtyTenants()[30];
    down.mutable_live()->set_relay(cv1::RELAY_LIVE_STATE_DOWN);
    replace(down);
    ASSERT_TRUE(waitUntil([&] { return table->keyAt(0) == "t30"; }));
    // A move is announced as one layout change. A reset would tell views to forget their state,
    // such as the selection.
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(resets, 0);
    // t30 went from row 30 to row 0, which moves rows 0 to 29 down by one. From row 31 on, nothing
    // changes.
    EXPECT_EQ(table->keyAt(31), "t31");
}

TEST_F(TenantsScreens, TheAnswersOfOneBatchShowAsTheyLandAndALongerRunStillShowsWhole)
{
    loadFirst(sixtyTenants());
    TenantsTable *table = list()->table();
    const auto rename = [&](int index, const std::string &name) {
        cv1::Tenant t = sixtyTenants()[index];
        t.set_name(name);
        auto refresh = ws->tenants().refreshOne(QString::fromStdString(t.id()));
        api->getTenantCalls.back()->resolve(t);
        QCoro::waitFor(refresh);
    };
    // Looks the row up by id, so it works wherever the sort has put the tenant, and gives an empty
    // string when there is no such row.
    const auto nameAt = [&](int index) {
        const QString id = QString::fromStdString(sixtyTenants()[index].id());
        const auto t = table->tenantAt(table->rowOfKey(id));
        return t ? t->name() : std::string();
    };

    // Answers landing a moment apart, as those of one batch do, right after the list itself:
    // none waits for a later turn.
    for (int i = 1; i <= 2; ++i) {
        rename(i, "Batch " + std::to_string(i));
        // A single turn has to be enough here; waiting until the name appears would hide a delay.
        QCoreApplication::processEvents();
        EXPECT_EQ(nameAt(i), "Batch " + std::to_string(i));
    }
    // A longer run is taken at a pace, and all of it shows.
    for (int i = 10; i < 20; ++i)
        rename(i, "Run " + std::to_string(i));
    // Waits for the last rename and then checks all ten, so that none of those in the middle can
    // be lost when several are taken together.
    ASSERT_TRUE(waitUntil([&] { return nameAt(19) == "Run 19"; }));
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(nameAt(i), "Run " + std::to_string(i));
}

TEST_F(TenantsScreens, AListThatShrinksUnderAReaderAtItsEndShowsWhatIsLeft)
{
    QList<cv1::Tenant> many;
    // Starting at 1000 gives each id four digits, so text order and number order agree and the
    // last row is t1299.
    for (int i = 0; i < 300; ++i)
        many.append(tenant("t" + std::to_string(1000 + i), "n", "enforcing"));
    loadFirst(many);
    TenantsTable *table = list()->table();
    ASSERT_EQ(table->rowCount(), 300);
    table->setScrollOffset(300 * 28); // the end
    // Selects the last row, which the shorter list will not contain, so the position and the
    // selection both point at rows about to go.
    clickRow(table, table->keyAt(table->rowCount() - 1));
    QCoreApplication::processEvents();

    // The reader's position is found among the rows shown before the list changes, not in
    // rows that are no longer there.
    auto reload = ws->tenants().reload(true);
    ASSERT_EQ(api->listTenantsCalls.size(), 2u);
    // Keeps the first twenty tenants, t1000 to t1019, so row 19 must be t1019 at the end.
    api->listTenantsCalls.back()->resolve(page(many.mid(0, 20)));
    QCoro::waitFor(reload);
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 20; }));
    EXPECT_EQ(table->keyAt(19), "t1019");
}
