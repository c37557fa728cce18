/*
 * Runs the whole TenantApp window over a fake identity service, a fake API and an in-memory
 * keychain, and checks pages, menus, focus and navigation as a user would meet them. The session
 * makes its API client through the fixture's factory, which applies the test's configure hook and
 * records the client together with its expiry callback. Tests therefore set configure and
 * identity->result before the step that connects, then click, type or push stream states. Pages
 * and menus change partly through queued events, so many checks wait for a condition, and a widget
 * may linger hidden after it has been replaced.
 */
#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app.h"
#include "app/ui/app_commands.h"
#include "app/ui/login_screen.h"
#include "app/ui/menu_bar.h"
#include "app/ui/section_screens.h"
#include "app/ui/shell.h"
#include "app/ui/tenants/tenants_screen.h"
#include "app/ui/workspace_scope.h"
#include "tests/session/session_fakes.h"
#include "tests/support/in_memory_secure_store.h"
#include "tests/support/snapshot.h"
#include "tests/support/wait.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/sidebar.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/text_field.h"
#include "wendrel_ui/src/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs what is queued, deferred deletions included.
// Screens bind their commands after their first frame, which rebuilds the menus once more:
// a few rounds let every rebuild and deferred deletion land.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        // Qt holds back deferred deletions from a plain processEvents() in some cases, so they are
        // sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Handles what the last round of deletions has queued.
    QCoreApplication::processEvents();
}

// What a screen found when it was destroyed.
struct Teardown
{
    // Written by a screen's destructor and read after the app is gone, so the object must outlive
    // the app.
    bool destroyed = false;
    bool navigationAlive = false;
    bool commandsAlive = false;
};

// Binds Refresh as the real screens do, and unbinds and reads the navigation when it goes.
class UnbindingScreen final : public QWidget
{
public:
    // Keeps QPointers and not the context's references, so the destructor can tell whether the two
    // objects still exist.
    UnbindingScreen(const ScreenContext &context, Teardown &seen)
        : _navigation(&context.navigation), _commands(&context.commands), _seen(seen)
    {
        context.commands.bind(Cmd::refresh, this, [] {});
    }
    ~UnbindingScreen() override
    {
        _seen.destroyed = true;
        _seen.navigationAlive = !_navigation.isNull();
        _seen.commandsAlive = !_commands.isNull();
        if (_commands)
            _commands->unbind(Cmd::refresh, this);
        // Calls into the object instead of only testing the pointer, as a real screen would on its
        // way out.
        if (_navigation)
            (void)_navigation->section();
    }

private:
    QPointer<Navigation> _navigation;
    QPointer<AppCommands> _commands;
    Teardown &_seen;
};

// The member order matters: app is declared last and so destroyed first, before the session it
// refers to, and the session goes before the keychain its store points at.
class AppFrame : public ::testing::Test
{
protected:
    AppFrame()
    {
        // The session takes over the fake, so the plain pointer is kept for the tests to set
        // answers and read the recorded logins.
        auto identityPtr = std::make_unique<FakeIdentity>();
        identity = identityPtr.get();
        // Called whenever the session needs a client, on a restore as well as on a sign-in, so
        // apis and expiries grow together and back() belongs to the latest one.
        session = std::make_unique<SessionController>(
            [this](const Endpoint &, std::function<void()> onExpired) {
                auto api = std::make_unique<FakeApi>(std::make_shared<FakeApi::Log>());
                // Runs before the session gets the client, so that even its first request meets
                // the test's settings.
                configure(*api);
                apis.push_back(api.get());
                // Calling the kept callback plays the part of a session that has expired.
                expiries.push_back(std::move(onExpired));
                return api;
            },
            std::move(identityPtr), std::make_unique<KeychainSessionStore>(&keychain),
            Endpoint::console(), 50ms);
    }

    // A saved session has to be in the keychain before this call, as the app starts to restore it
    // while launching.
    void launch()
    {
        app = std::make_unique<TenantApp>(*session);
        app->resize(1320, 820);
        app->show();
        app->activateWindow();
        // Focus and shortcut checks need an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }

    // Looks in the page on display only: replaced pages are deleted later.
    template <class T = QWidget> T *find(const QString &name)
    {
        QWidget *page = app->currentPage();
        if (!page)
            return nullptr;
        // findChild() searches descendants only, so the page itself has to be compared first.
        if (page->objectName() == name)
            return qobject_cast<T *>(page);
        return page->findChild<T *>(name);
    }
    bool shown(const QString &name)
    {
        // False both for a widget that does not exist and for one hidden itself or through a
        // parent.
        QWidget *w = find(name);
        return w && w->isVisible();
    }

    void signInAs(std::initializer_list<cv1::Role> roles)
    {
        // Wraps the current hook instead of replacing it: the test's own settings run first, then
        // the whoAmI answer is set over them. The roles are copied into a vector because an
        // initializer_list does not keep its elements alive after the call.
        configure = [roles = std::vector<cv1::Role>(roles), before = configure](FakeApi &api) {
            before(api);
            api.whoAmIAnswer = [roles] {
                cv1::User user;
                user.set_username("ada");
                for (auto r : roles)
                    user.add_roles(r);
                return user;
            };
        };
        identity->result = IdentityOk{"idt", 1s};
        // Rethrows a failure, so a sign-in that throws fails the test right here.
        awaitTask(session->signIn("ada", "pw", ""));
        QCoreApplication::processEvents();
    }

    // Read each time a client is made; changing it does not affect clients that already exist.
    // Assigning it after signInAs() also drops the roles that call has added.
    std::function<void(FakeApi &)> configure = [](FakeApi &) {};
    InMemorySecureStore keychain;
    FakeIdentity *identity = nullptr;
    std::unique_ptr<SessionController> session;
    // QPointers, since the session owns the clients and may delete them while the test still holds
    // the list.
    std::vector<QPointer<FakeApi>> apis;
    std::vector<std::function<void()>> expiries;
    std::unique_ptr<TenantApp> app;
};

TEST_F(AppFrame, ShowsSigningInUntilTheRestoreEndsThenTheShell)
{
    awaitTask(KeychainSessionStore(&keychain).write({"ada", "saved", true}));
    // Holds back the whoAmI answer, so the restore stays unfinished until release() and its page
    // can be looked at.
    configure = [](FakeApi &api) { api.whoAmIWaits = true; };
    launch();
    EXPECT_EQ(app->page(), TenantApp::Page::restoring);
    ASSERT_TRUE(find<WendrelEmpty>("restoring"));
    EXPECT_EQ(find<WendrelEmpty>("restoring")->message(), "Signing in…");
    saveSnapshot(*app, "app-restoring");

    // The restore made the first client, so index 0 is the one that is waiting.
    apis.at(0)->release();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::shell; }));
    EXPECT_TRUE(find<Shell>("shell"));
}

TEST_F(AppFrame, UnreachableRestoreOffersTryAgainAndSignInAgain)
{
    // Saved beforehand, so that the launch tries to restore a session and fails on the whoAmI
    // call.
    awaitTask(KeychainSessionStore(&keychain).write({"ada", "saved", false}));
    configure = [](FakeApi &api) {
        api.whoAmIAnswer = []() -> cv1::User {
            throw ApiError(ApiCode::unavailable,
                           QStringLiteral("Cannot reach the server (connection refused)."));
        };
    };
    launch();
    ASSERT_EQ(app->page(), TenantApp::Page::unreachable);
    EXPECT_EQ(find<WendrelLabel>("restore-error")->text(),
              "Cannot reach the server (connection refused).");
    saveSnapshot(*app, "app-unreachable");

    // Takes effect with the next client, the one the retry makes.
    configure = [](FakeApi &api) { api.whoAmIWaits = true; };
    QTest::mouseClick(find("restore-retry"), Qt::LeftButton);
    EXPECT_EQ(app->page(), TenantApp::Page::restoring); // "Signing in…" while it runs
    // Changes the client that is already waiting, so the request held back ends in a failure once
    // it is released.
    apis.back()->whoAmIAnswer = []() -> cv1::User {
        throw ApiError(ApiCode::unavailable, QStringLiteral("x"));
    };
    apis.back()->release();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::unreachable; }));

    QTest::mouseClick(find("restore-signin"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    // Choosing to sign in again also removes the saved session, so the next launch will not try
    // it.
    EXPECT_FALSE(awaitTask(KeychainSessionStore(&keychain).read()));
}

TEST_F(AppFrame, SignOutWithATenantOpenResetsNavigation)
{
    launch();
    ASSERT_EQ(app->page(), TenantApp::Page::login);
    signInAs({cv1::ROLE_OWNER});
    ASSERT_EQ(app->page(), TenantApp::Page::shell);
    // Leaves three things behind that a sign-out must undo: an open tenant, a chosen tab and, with
    // the next line, a closed sidebar.
    app->navigation().openTenant("t7", TenantTab::history);
    app->navigation().toggleSidebar();
    // Navigation passes what is on screen on to the workspace's view, which decides the lists that
    // live updates reload.
    EXPECT_EQ(session->workspace()->view().tenantId, QStringLiteral("t7"));

    awaitTask(session->signOut());
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    // Signs in as the same user, so the reset must come from signing out and not from a change of
    // user.
    signInAs({cv1::ROLE_OWNER});
    EXPECT_EQ(app->navigation().section(), Section::tenants);
    EXPECT_FALSE(app->navigation().tenantId());
    EXPECT_TRUE(app->navigation().sidebarOpen());

    app->navigation().go(Section::gateways);
    // The new workspace has to follow the navigation as the first one did, so the link is made
    // anew for each session.
    EXPECT_TRUE(session->workspace()->view().gatewaysVisible);
    EXPECT_FALSE(session->workspace()->view().tenantId);
}

// An expiry is not the user's choice: signing in again as the same user goes back to where
// they were. Someone else starts on the tenants list.
TEST_F(AppFrame, SigningInAgainAfterAnExpiryReturnsToTheLastView)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    app->navigation().openTenant("t7", TenantTab::history);
    // A copy, as the navigation itself is cleared when the session expires.
    const Navigation::State before = app->navigation().state();

    expiries.back()();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    EXPECT_FALSE(app->navigation().tenantId()); // nothing of the session shows meanwhile
    signInAs({cv1::ROLE_OWNER});
    ASSERT_EQ(app->page(), TenantApp::Page::shell);
    EXPECT_EQ(app->navigation().state(), before);
    EXPECT_EQ(session->workspace()->view().tenantId, QStringLiteral("t7"));

    expiries.back()();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    identity->result = IdentityOk{"idt", 1s};
    // Signs in directly because the helper always uses "ada". The whoAmI answer the helper set up
    // still says "ada", so the name given here is what differs.
    awaitTask(session->signIn("grace", "pw", ""));
    QCoreApplication::processEvents();
    ASSERT_EQ(app->page(), TenantApp::Page::shell);
    // An equal state would mean that grace had landed on the tenant ada left open.
    EXPECT_EQ(app->navigation().state(), Navigation::State{});
}

TEST_F(AppFrame, AViewerSeesTheNoRoleScreenAndCanSignOut)
{
    launch();
    signInAs({cv1::ROLE_VIEWER});
    ASSERT_EQ(app->page(), TenantApp::Page::shell);
    // Signing in works and the shell page is there, but a viewer gets the notice in place of the
    // sidebar and sections.
    EXPECT_TRUE(shown("no-role"));
    EXPECT_FALSE(shown("shell-sidebar"));
    saveSnapshot(*app, "app-no-role");
    QTest::mouseClick(find("no-role-signout"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
}

TEST_F(AppFrame, ARefusedTenantListShowsTheNoRoleScreen)
{
    configure = [](FakeApi &api) {
        // The role alone would be enough here; it is the refused list that must lead to the
        // notice.
        api.listError = ApiError(ApiCode::permissionDenied, QStringLiteral("permission denied"));
    };
    launch();
    signInAs({cv1::ROLE_OWNER});
    // Waits, since the refusal comes with the list's answer, after the shell is already up.
    ASSERT_TRUE(waitUntil([&] { return shown("no-role"); }));
    EXPECT_FALSE(shown("shell-sidebar"));
}

TEST_F(AppFrame, FooterFollowsTheLiveStream)
{
    // Without this the fake reports ready as soon as the stream opens, and "Connecting" could not
    // be seen.
    configure = [](FakeApi &api) { api.readyOnOpen = false; };
    launch();
    signInAs({cv1::ROLE_TENANT_OWNER, cv1::ROLE_ENGINEER});
    // The same label is read through all the states below: the footer updates it instead of making
    // a new one.
    auto *caption = find<WendrelLabel>("watch-status-caption");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), "Connecting");
    EXPECT_FALSE(shown("live-paused"));
    EXPECT_EQ(find<WendrelLabel>("shell-roles")->text(), "Tenant owner, Engineer");
    EXPECT_EQ(find<WendrelLabel>("shell-user")->text(), "ada");

    ASSERT_TRUE(apis.back()->stream);
    apis.back()->stream->push(cv1::CHANGE_EVENT_KIND_READY);
    // Checked without waiting, so the caption has to change while the event is being delivered.
    EXPECT_EQ(caption->text(), "Live");
    saveSnapshot(*app, "app-shell-live");

    apis.back()->stream->finish(ApiError(ApiCode::unavailable, QStringLiteral("gone")));
    // Unavailable is a passing failure: the watcher tries again and the page stays where it is.
    ASSERT_TRUE(waitUntil([&] { return caption->text() == "Reconnecting"; }));
    EXPECT_TRUE(shown("live-paused"));
    saveSnapshot(*app, "app-shell-reconnecting");

    app->navigation().toggleSidebar(); // the footer goes with the sidebar
    QCoreApplication::processEvents();
    EXPECT_FALSE(caption->isVisible());
}

// The stream ended by an expiry stops for good: the footer says "Offline", in the warning
// colour, until the page goes to the sign-in screen.
TEST_F(AppFrame, FooterSaysOfflineOnceAnExpiryStopsTheStream)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    // The page holding both widgets is replaced by the sign-in screen, so they are watched through
    // QPointers.
    QPointer<WendrelLabel> caption = find<WendrelLabel>("watch-status-caption");
    QPointer<QWidget> dot = find<QWidget>("watch-status-dot");
    ASSERT_TRUE(caption && dot);
    apis.back()->stream->push(cv1::CHANGE_EVENT_KIND_READY);
    ASSERT_EQ(caption->text(), "Live");
    auto dotColour = [&] {
        const QImage image = dot->grab().toImage();
        // Takes the pixel in the middle, away from the blended edge of the dot.
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    const WendrelPalette &colours = WendrelTheme::of(dot);
    EXPECT_EQ(dotColour(), colours.success);

    // What the footer reads after each change of the stream's state.
    QStringList captions;
    QColor lastColour;
    // Records while the states change, since the footer is gone by the time the wait below ends.
    auto note = [&] {
        captions << caption->text();
        lastColour = dotColour();
    };
    const WatchController &watcher = session->workspace()->watcher();
    // Connected after the shell's own, so these run once the footer has been redrawn.
    QObject::connect(&watcher, &WatchController::statusChanged, caption, note);
    // The caption is the context object, so the connection ends with it and note never reads a
    // deleted label.
    QObject::connect(&watcher, &WatchController::pausedChanged, caption, note);
    apis.back()->stream->finish(
        ApiError(ApiCode::unauthenticated, QStringLiteral("token expired")));
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    ASSERT_FALSE(captions.isEmpty());
    // Compares with a list of the same length that says "Offline" throughout, so a single
    // "Reconnecting" in between would fail.
    EXPECT_EQ(captions, QStringList(captions.size(), "Offline"))
        << captions.join(", ").toStdString();
    EXPECT_EQ(lastColour, colours.warning);
}

TEST_F(AppFrame, TenantsBadgeAppearsOnceTheListHasLoaded)
{
    // Two separate brakes: no list is asked for until the stream says ready, and its answer then
    // waits for release().
    configure = [](FakeApi &api) {
        api.listWaits = true;
        api.tenantCount = 12;
        api.readyOnOpen = false; // said below
    };
    launch();
    signInAs({cv1::ROLE_OWNER});
    auto *sidebar = find<WendrelSidebar>("shell-sidebar");
    ASSERT_TRUE(sidebar);
    // An absent badge, not a zero: the number is unknown until the list has arrived.
    EXPECT_FALSE(sidebar->items()[0].badge);
    apis.back()->stream->push(cv1::CHANGE_EVENT_KIND_READY); // the list is asked for
    apis.back()->release();                                  // and arrives
    ASSERT_TRUE(waitUntil([&] { return sidebar->items()[0].badge.has_value(); }));
    EXPECT_EQ(*sidebar->items()[0].badge, "12");
}

TEST_F(AppFrame, MenusFollowSessionCommandsAndShortcuts)
{
    launch();
    TenantMenuBar *menu = app->menuBar();
    QStringList titles;
    // Drops the ampersand that marks the underlined letter of a menu title.
    for (QAction *a : menu->actions())
        titles.append(a->text().remove('&'));
    EXPECT_EQ(titles, (QStringList{"Quarrow", "Window"}));
    // item() gives null for an entry that is not in the menus, which differs from one that is
    // there but disabled.
    EXPECT_FALSE(menu->item("Sign Out"));

    signInAs({cv1::ROLE_OWNER});
    QCoreApplication::processEvents();
    titles.clear();
    for (QAction *a : menu->actions())
        titles.append(a->text().remove('&'));
    EXPECT_EQ(titles, (QStringList{"Quarrow", "Edit", "View", "Window"}));
    ASSERT_TRUE(menu->item("Sign Out"));
    // The tenants list is on screen: Find and Refresh are its; the data sets screen has neither.
    ASSERT_TRUE(waitUntil([&] { return menu->item("Find")->isEnabled(); }));
    EXPECT_TRUE(menu->item("Refresh")->isEnabled());
    // This section binds neither command, so it also clears the way for the test's own bindings
    // below.
    app->navigation().go(Section::datasets);
    ASSERT_TRUE(waitUntil([&] { return !menu->item("Find")->isEnabled(); }));
    EXPECT_FALSE(menu->item("Refresh")->isEnabled());

    // Stands in for a screen: a binding needs an owner object, and it does not have to be a
    // widget.
    QObject screen;
    int refreshes = 0;
    app->commands().bind(Cmd::refresh, &screen, [&] { ++refreshes; });
    app->commands().bind(Cmd::search, &screen, [] {});
    ASSERT_TRUE(waitUntil([&] { return menu->item("Find")->isEnabled(); }));
    menu->item("Refresh")->trigger();
    EXPECT_EQ(refreshes, 1);

    QWidget *focus = find<Shell>("shell");
    ASSERT_TRUE(focus);
    focus->setFocus();
    // The digit picks a section by its place: Ctrl+3 leads to the gateways.
    QTest::keyClick(focus, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(app->navigation().section(), Section::gateways);
    QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_FALSE(app->navigation().sidebarOpen());
    // The entry changes its title with the state instead of showing a check mark, so the old title
    // has to disappear as well.
    ASSERT_TRUE(waitUntil([&] { return menu->item("Show Sidebar") != nullptr; }));
    EXPECT_FALSE(menu->item("Hide Sidebar"));
}

TEST_F(AppFrame, CtrlKFindsATenantByTypingAndReturnOpensIt)
{
    // Gives t0 to t11, so that "t1" matches several ids.
    configure = [](FakeApi &api) { api.tenantCount = 12; };
    launch();
    signInAs({cv1::ROLE_OWNER});
    // The palette searches the loaded tenants, so the list has to be there before anything is
    // typed.
    ASSERT_TRUE(waitUntil([&] { return session->workspace()->tenants().loaded(); }));
    settle();
    ASSERT_TRUE(app->menuBar()->item("Go to…"));
    EXPECT_TRUE(app->menuBar()->item("Go to…")->isEnabled());
    // Closed palettes may linger until they are deleted, so only a visible one counts as open.
    const auto palette = [&]() -> WendrelMenuLayer * {
        for (auto *layer : app->findChildren<WendrelMenuLayer *>("jump-palette")) {
            if (layer->isVisible())
                return layer;
        }
        return nullptr;
    };
    QWidget *before = find<Shell>("shell");
    ASSERT_TRUE(before);
    before->setFocus();

    QTest::keyClick(before, Qt::Key_K, Qt::ControlModifier);
    WendrelMenuLayer *layer = palette();
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->findField());
    // The field has the focus at once, so the user can type without a click.
    EXPECT_EQ(QApplication::focusWidget(), layer->findField());
    // Nothing typed, nothing opened yet: the commands of the menus.
    ASSERT_GT(layer->rowCount(), 0);
    EXPECT_EQ(layer->rowLabel(0), "About Quarrow");
    QStringList labels;
    for (int i = 0; i < layer->rowCount(); ++i)
        labels << layer->rowLabel(i);
    EXPECT_TRUE(labels.contains("Refresh"));
    EXPECT_TRUE(labels.contains("Sign Out"));
    // The palette leaves out the command that opens it.
    EXPECT_FALSE(labels.contains("Go to…"));

    // Typing narrows: "t1" is t1, then t10 and t11.
    QTest::keyClicks(layer->findField(), "t1");
    ASSERT_EQ(layer->rowCount(), 3);
    EXPECT_EQ(layer->rowLabel(0), "t1");
    EXPECT_EQ(layer->rowLabel(2), "t11");
    // The first match is active to begin with, so two steps down reach row 2, which is t11.
    QTest::keyClick(layer->findField(), Qt::Key_Down);
    QTest::keyClick(layer->findField(), Qt::Key_Down);
    QTest::keyClick(layer->findField(), Qt::Key_Return);
    // The palette is hidden as soon as a row is chosen, before any events are processed.
    EXPECT_FALSE(palette());
    EXPECT_EQ(app->navigation().section(), Section::tenants);
    EXPECT_EQ(app->navigation().tenantId(), QString("t11"));
    // Lets the tenant's page settle, so that the focus read next belongs to a widget that stays.
    settle();

    // Opened again, the tenant just opened comes first; Escape closes with nothing chosen and
    // gives the focus back.
    before = QApplication::focusWidget();
    ASSERT_TRUE(before);
    QTest::keyClick(before, Qt::Key_K, Qt::ControlModifier);
    layer = palette();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->rowLabel(0), "t11");
    EXPECT_EQ(layer->activeRow(), 0);
    QTest::keyClick(layer->findField(), Qt::Key_Escape);
    EXPECT_FALSE(palette());
    EXPECT_EQ(QApplication::focusWidget(), before);
    // Escape must not have opened the row that was active.
    EXPECT_EQ(app->navigation().tenantId(), QString("t11"));

    // A command runs through its menu item.
    QTest::keyClick(before, Qt::Key_K, Qt::ControlModifier);
    layer = palette();
    ASSERT_TRUE(layer);
    QTest::keyClicks(layer->findField(), "Sign Out");
    ASSERT_GE(layer->rowCount(), 1);
    EXPECT_EQ(layer->rowLabel(0), "Sign Out");
    QTest::keyClick(layer->findField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    EXPECT_TRUE(app->recentJumps().empty()); // the recent targets were that session's
}

// A section switched from the keyboard takes the focus along, so the next Tab or Space acts
// in the screen the user now sees.
TEST_F(AppFrame, SwitchingSectionsFromInsideOneMovesTheFocusIntoTheNext)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    auto *shell = find<Shell>("shell");
    ASSERT_TRUE(shell);
    QApplication::setActiveWindow(app.get());
    QWidget *tenants = find<QWidget>("section-tenants");
    ASSERT_TRUE(tenants);
    QWidget *inside = tenants->findChild<WendrelSearchField *>();
    ASSERT_TRUE(inside);
    // The focus has to start inside the section being left, or there would be nothing for the
    // switch to carry along.
    inside->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(inside->hasFocus());
    QTest::keyClick(inside, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(app->navigation().section(), Section::gateways);
    QWidget *gateways = find<QWidget>("section-gateways");
    ASSERT_TRUE(gateways);
    ASSERT_TRUE(waitUntil([&] {
        // Any widget inside the new section will do; the test does not tie itself to a particular
        // one.
        return QApplication::focusWidget() && gateways->isAncestorOf(QApplication::focusWidget());
    }));
}

// Edit → Copy copies what the focus is on: the table's selected rows, or a field's selection.
TEST_F(AppFrame, EditCopyCopiesTheFocusedTablesSelection)
{
    configure = [](FakeApi &api) { api.tenantCount = 3; };
    launch();
    signInAs({cv1::ROLE_OWNER});
    TenantMenuBar *menu = app->menuBar();
    // The entry exists only once someone is signed in, and the menus are rebuilt a little later
    // than that.
    ASSERT_TRUE(waitUntil([&] { return menu->item("Copy") != nullptr; }));
    auto *table = find<QWidget>("section-tenants")
                      ? find<QWidget>("section-tenants")->findChild<WendrelTable *>()
                      : nullptr;
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() > 0; }));
    table->setFocus(Qt::TabFocusReason);
    // The key goes to whatever widget really has the focus, which may be a part inside the table.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return !table->selected().isEmpty(); }));
    // A known text, so a copy that does nothing cannot pass by finding an earlier result.
    QGuiApplication::clipboard()->setText("before");
    menu->item("Copy")->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_NE(copied, "before");
    // A tab shows that several columns of the row were copied, not just one cell.
    EXPECT_TRUE(copied.contains('\t')) << copied.toStdString();
    EXPECT_TRUE(copied.contains(*table->selected().begin())) << copied.toStdString();

    auto *search = find<QWidget>("section-tenants")->findChild<WendrelSearchField *>();
    ASSERT_TRUE(search);
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(search, "cedar");
    search->selectAll();
    // The same menu entry now serves the field, so the target is looked up when the command runs.
    menu->item("Copy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "cedar");
}

// The sections that are not built yet say so, each with its reason, inside the shell.
TEST_F(AppFrame, SectionsNotBuiltYetSayWhyTheyAreEmpty)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    const struct
    {
        Section section;
        QString title;
        QString explanation;
    } cases[] = {
        {Section::datasets, "Data sets",
         "Data sets need the data sync service (harlix, F152), which is not built yet, so there "
         "is nothing to show here."},
        {Section::certificates, "Certificates",
         "Certificates come with Quarrow phases QW3 to QW5, when the tenant certificate authority "
         "and the credential steps are built."},
        {Section::flows, "Flows",
         "Onboarding and offboarding flows come with Quarrow phases QW3 to QW5."},
    };
    for (const auto &c : cases) {
        // Names the case in a failure message, as the assertions are the same for each section.
        SCOPED_TRACE(c.title.toStdString());
        app->navigation().go(c.section);
        QWidget *screen = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The frame names a screen after its section, so the object name can be built from the
            // value.
            screen = find<QWidget>("section-" + sectionName(c.section));
            return screen && screen->isVisible();
        }));
        auto *bar = screen->findChild<WendrelNavBar *>();
        auto *headline = screen->findChild<WendrelLabel *>("not-available");
        auto *why = screen->findChild<WendrelLabel *>("not-available-why");
        ASSERT_TRUE(bar && headline && why);
        EXPECT_EQ(bar->titleLabel()->text(), c.title);
        EXPECT_EQ(headline->text(), "Not available yet");
        EXPECT_EQ(why->text(), c.explanation);
        EXPECT_TRUE(why->isVisible());
    }
}

// The menu bar opens from the keyboard: F10 the first menu (with Sign Out in it), Alt and a
// letter the menu it underlines.
TEST_F(AppFrame, MenusOpenFromTheKeyboard)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    TenantMenuBar *menu = app->menuBar();
    ASSERT_TRUE(waitUntil([&] { return menu->item("Sign Out") != nullptr; }));
    QWidget *focus = find<Shell>("shell");
    ASSERT_TRUE(focus);
    focus->setFocus();
    // Each key with the title of the menu it should open. F10 takes no letter and opens the first
    // one.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString menu;
    } cases[] = {
        {Qt::Key_F10, Qt::NoModifier, "Quarrow"},
        {Qt::Key_E, Qt::AltModifier, "Edit"},
        {Qt::Key_V, Qt::AltModifier, "View"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.menu.toStdString());
        QTest::keyClick(focus, c.key, c.modifiers);
        ASSERT_TRUE(waitUntil([&] { return menu->activeAction() != nullptr; }));
        EXPECT_EQ(menu->activeAction()->text().remove('&'), c.menu);
        ASSERT_TRUE(menu->activeAction()->menu());
        // An active title is not enough; its menu has to be open too.
        EXPECT_TRUE(waitUntil([&] { return menu->activeAction()->menu()->isVisible(); }));
        QTest::keyClick(menu->activeAction()->menu(), Qt::Key_Escape);
        // The first Escape closes the menu and leaves its title active, so the bar needs one of
        // its own.
        QTest::keyClick(menu, Qt::Key_Escape); // leaves the bar too
        ASSERT_TRUE(waitUntil([&] { return menu->activeAction() == nullptr; }));
        // The menus have taken the focus, and the next key has to start from the shell again.
        focus->setFocus();
    }
}

TEST_F(AppFrame, LoginAsksForTheCodeAndIgnoresReturnWhileBusy)
{
    launch();
    auto *user = find<WendrelTextField>("login-user");
    auto *password = find<WendrelTextField>("login-password");
    ASSERT_TRUE(user && password);
    ASSERT_TRUE(waitUntil([&] { return user->hasFocus(); })); // first launch: empty user name
    EXPECT_FALSE(shown("login-totp"));

    // The first flag says that a code is wanted. The form reacts to it and puts its own words in
    // place of the server's text.
    identity->result = IdentityRefused{"Second factor required", true, false};
    QTest::keyClicks(user, "ada");
    QTest::keyClicks(password, "secret");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown("login-totp"); }));
    auto *code = find<WendrelTextField>("login-totp");
    ASSERT_TRUE(waitUntil([&] { return code->hasFocus(); }));
    EXPECT_EQ(find<WendrelBanner>("login-error")->message(),
              "Enter the six-digit code from your authenticator.");
    EXPECT_EQ(find<WendrelBanner>("login-error")->tone(), WendrelTone::accent);
    saveSnapshot(*app, "login-code");

    // With the flag off the server's text is shown as it is, and the code field stays.
    identity->result = IdentityRefused{"Wrong code", false, false};
    QTest::keyClicks(code, "123456");
    QTest::keyClick(code, Qt::Key_Return);
    ASSERT_TRUE(
        waitUntil([&] { return find<WendrelBanner>("login-error")->message() == "Wrong code"; }));
    EXPECT_EQ(find<WendrelBanner>("login-error")->tone(), WendrelTone::accent);
    // The fake records a login as user, password and code with bars between them.
    EXPECT_EQ(identity->logins.back(), "ada|secret|123456");

    // A sign-in that hangs: Return again starts nothing and the fields are disabled.
    identity->result = IdentityOk{"idt", 1s};
    configure = [](FakeApi &api) { api.whoAmIWaits = true; };
    // Counted before Return, so exactly one more login may be recorded however often the form is
    // submitted.
    const size_t attempts = identity->logins.size();
    QTest::keyClick(password, Qt::Key_Return);
    auto *screen = find<LoginScreen>("login-screen");
    ASSERT_TRUE(screen->busy());
    EXPECT_FALSE(password->isEnabled());
    // Calls submit() directly, because the disabled field would swallow a key press and hide a
    // missing check.
    screen->submit();
    EXPECT_EQ(identity->logins.size(), attempts + 1);
    apis.back()->release();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::shell; }));
}

// A code the server does not take is a refusal, in the danger tone: it must not look like the
// first request for a code.
TEST_F(AppFrame, AWrongCodeIsARefusalNotTheCodePromptAgain)
{
    launch();
    auto *user = find<WendrelTextField>("login-user");
    auto *password = find<WendrelTextField>("login-password");
    ASSERT_TRUE(waitUntil([&] { return user->hasFocus(); }));
    // This first refusal comes before any code was sent, so it counts as a request and is shown in
    // the accent tone.
    identity->result = IdentityRefused{"Second factor required", true, false};
    QTest::keyClicks(user, "ada");
    QTest::keyClicks(password, "secret");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown("login-totp"); }));
    auto *banner = find<WendrelBanner>("login-error");
    EXPECT_EQ(banner->tone(), WendrelTone::accent);

    // The server's answer to a wrong code mentions the second factor just as its request did.
    identity->result = IdentityRefused{"The second factor code is wrong.", true, false};
    auto *code = find<WendrelTextField>("login-totp");
    QTest::keyClicks(code, "111111");
    QTest::keyClick(code, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return identity->logins.size() == 2; }));
    // The fake records the login when the attempt starts, so the form may still be busy after the
    // wait above.
    ASSERT_TRUE(waitUntil([&] { return !find<LoginScreen>("login-screen")->busy(); }));
    EXPECT_EQ(banner->message(), "That code is not right. Try again.");
    EXPECT_EQ(banner->tone(), WendrelTone::danger);
    EXPECT_TRUE(shown("login-totp"));
    // The focus stays in the code field, so the next try can be typed at once.
    EXPECT_EQ(QApplication::focusWidget(), code);
    saveSnapshot(*app, "login-wrong-code");
}

// While a sign-in waits, Cancel gives the form back at once; a session the servers grant after
// that is logged out and never opens.
TEST_F(AppFrame, SignInCanBeCancelledWhileItWaits)
{
    launch();
    auto *user = find<WendrelTextField>("login-user");
    auto *password = find<WendrelTextField>("login-password");
    auto *screen = find<LoginScreen>("login-screen");
    ASSERT_TRUE(waitUntil([&] { return user->hasFocus(); }));
    EXPECT_FALSE(shown("login-cancel"));

    identity->result = IdentityOk{"late-token", 1s};
    // The identity service grants the login, and it is the API call after it that hangs. Cancel
    // therefore comes when a token already exists.
    configure = [](FakeApi &api) { api.whoAmIWaits = true; };
    QTest::keyClicks(user, "ada");
    QTest::keyClicks(password, "secret");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(screen->busy());
    ASSERT_TRUE(shown("login-cancel"));
    QTest::mouseClick(find<WendrelButton>("login-cancel"), Qt::LeftButton);
    // Checked straight after the click: the form must not wait for the hanging request to end.
    EXPECT_FALSE(screen->busy());
    EXPECT_FALSE(shown("login-cancel"));
    EXPECT_TRUE(password->isEnabled());
    EXPECT_FALSE(shown("login-error"));

    // Lets the abandoned attempt run on to its end, which is where its token has to be given back.
    apis.back()->release();
    ASSERT_TRUE(waitUntil([&] { return identity->logouts.size() == 1; }));
    EXPECT_EQ(identity->logouts.front(), "late-token");
    EXPECT_EQ(app->page(), TenantApp::Page::login);
    // The late end of a cancelled attempt must not show up as an error on a form the user may be
    // filling in again.
    EXPECT_FALSE(shown("login-error"));
}

TEST_F(AppFrame, AFailedSignInSaysSoAndGivesTheFocusBackToTheFieldTypedInNext)
{
    launch();
    auto *user = find<WendrelTextField>("login-user");
    auto *password = find<WendrelTextField>("login-password");
    ASSERT_TRUE(waitUntil([&] { return user->hasFocus(); }));

    identity->result = IdentityRefused{"invalid user name or password", false, false};
    QTest::keyClicks(user, "ada");
    QTest::keyClicks(password, "wrong");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown("login-error"); }));
    // The fields were disabled while the attempt ran, which takes the focus away, so the form has
    // to give it back.
    EXPECT_EQ(QApplication::focusWidget(), password);
    // No code was asked for: the refusal alone, in the danger tone.
    EXPECT_FALSE(shown("login-totp"));
    EXPECT_EQ(find<WendrelBanner>("login-error")->tone(), WendrelTone::danger);
    EXPECT_EQ(find<WendrelBanner>("login-error")->message(), "invalid user name or password");

    // Typing goes on in the password field and Return tries again, without a click.
    QTest::keyClicks(QApplication::focusWidget(), "2");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return identity->logins.size() == 2; }));
    // "wrong" plus the "2" just typed: the password is kept after a refusal, and typing goes on at
    // its end. Nothing follows the last bar because no code was asked for.
    EXPECT_EQ(identity->logins.back(), "ada|wrong2|");
    EXPECT_EQ(QApplication::focusWidget(), password);

    // Once the code field shows, every refusal hands the focus to it.
    identity->result = IdentityRefused{"Second factor required", true, false};
    QTest::keyClick(password, Qt::Key_Return);
    auto *code = find<WendrelTextField>("login-totp");
    ASSERT_TRUE(waitUntil([&] { return code->hasFocus(); }));
    identity->result = IdentityRefused{"Wrong code", false, false};
    QTest::keyClicks(code, "654321");
    QTest::keyClick(code, Qt::Key_Return);
    // The fourth login: the wrong password, "wrong2", the attempt answered with the request for a
    // code, and the one with the code.
    ASSERT_TRUE(waitUntil([&] { return identity->logins.size() == 4; }));
    EXPECT_EQ(find<WendrelBanner>("login-error")->message(), "Wrong code");
    EXPECT_EQ(QApplication::focusWidget(), code);
}

TEST_F(AppFrame, MenuObjectsStayFlatAcrossRebuilds)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    TenantMenuBar *bar = app->menuBar();
    settle();
    // Counted after settling, since the rebuild that follows the first frame would otherwise
    // distort the starting figures.
    const auto menus = bar->findChildren<QMenu *>().size();
    const auto actions = bar->findChildren<QAction *>().size();
    EXPECT_EQ(menus, 4); // Quarrow, Edit, View, Window

    for (int i = 0; i < 30; ++i) {
        // Each switch rebuilds the menus because the commands of the screen change, so a menu that
        // was not deleted would add up over thirty rounds.
        app->navigation().go(i % 2 ? Section::relays : Section::gateways);
        settle();
    }
    EXPECT_EQ(bar->findChildren<QMenu *>().size(), menus);
    EXPECT_EQ(bar->findChildren<QAction *>().size(), actions);
}

TEST_F(AppFrame, SectionSwitchesLeaveTheNumberOfWidgetsFlat)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    // Visits sections before counting, so that anything made once on a first visit is already part
    // of the starting figures.
    app->navigation().go(Section::relays);
    settle();
    app->navigation().go(Section::gateways);
    settle();
    const auto widgets = QApplication::allWidgets().size();
    const auto objects = app->findChildren<QObject *>().size();
    for (int i = 0; i < 30; ++i) {
        // The last round has i = 29, which is odd, so the loop ends on the gateways, the section
        // where the counts were taken. Ending elsewhere would compare two different screens.
        app->navigation().go(i % 2 ? Section::gateways : Section::certificates);
        settle();
    }
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    EXPECT_EQ(app->findChildren<QObject *>().size(), objects);
}

TEST_F(AppFrame, LeavingASectionDisposesItsScreenAndItsCommands)
{
    launch();
    int made = 0;
    QPointer<QWidget> relays;
    // Replaces the factory of one section, so the test can count how often its screen is made and
    // watch it go.
    app->screens().set(Section::relays, [&](const ScreenContext &context) {
        ++made;
        auto *screen = new QWidget;
        context.commands.bind(Cmd::refresh, screen, [] {});
        relays = screen;
        return screen;
    });
    signInAs({cv1::ROLE_OWNER});
    EXPECT_EQ(made, 0); // made when the section is entered, not before

    app->navigation().go(Section::relays);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(relays && relays->isVisible());
    // The menu follows the new binding a little later, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return app->menuBar()->item("Refresh")->isEnabled(); }));

    app->navigation().go(Section::datasets);
    EXPECT_FALSE(app->commands().has(Cmd::refresh)); // at once, not when the widget goes
    // run() reports false when nothing is bound, so a shortcut pressed now reaches no handler of
    // the screen being left.
    EXPECT_FALSE(app->commands().run(Cmd::refresh));
    settle();
    EXPECT_TRUE(relays.isNull());
    ASSERT_TRUE(waitUntil([&] { return !app->menuBar()->item("Refresh")->isEnabled(); }));

    app->navigation().go(Section::relays);
    // Coming back makes a new screen instead of reviving the old one, and the new one binds the
    // command again.
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(app->commands().has(Cmd::refresh));
}

TEST_F(AppFrame, PagesGoBeforeTheNavigationAndCommandsTheyUse)
{
    launch();
    Teardown seen;
    // Set before signing in, because the tenants section is the first one shown.
    app->screens().set(Section::tenants, [&seen](const ScreenContext &context) {
        return new UnbindingScreen(context, seen);
    });
    signInAs({cv1::ROLE_OWNER});
    ASSERT_TRUE(find("section-tenants"));
    // Destroys the app with the shell still open, so the screen's destructor runs during the app's
    // own teardown.
    app.reset();
    EXPECT_TRUE(seen.destroyed);
    EXPECT_TRUE(seen.navigationAlive);
    EXPECT_TRUE(seen.commandsAlive);
}

TEST_F(AppFrame, AnExpiredSessionReturnsToLoginWithNoticeAndPasswordFocus)
{
    launch();
    signInAs({cv1::ROLE_OWNER});
    expiries.back()();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    EXPECT_EQ(find<WendrelBanner>("login-notice")->message(), "Your session ended. Sign in again.");
    // The name is already filled in, which is why the focus goes to the password.
    EXPECT_EQ(find<WendrelTextField>("login-user")->text(), "ada");
    ASSERT_TRUE(waitUntil([&] { return find("login-password")->hasFocus(); }));
    saveSnapshot(*app, "login-expired");
}

TEST_F(AppFrame, SignedOutScopeHandsOutStoresThatFailWithoutTheNetwork)
{
    launch();
    // The scope gives out a store even with nobody signed in, so screens need no special case for
    // a missing session.
    TenantsStore &tenants = app->scope().tenants();
    awaitTask(tenants.reload());
    ASSERT_TRUE(tenants.error());
    EXPECT_EQ(tenants.error()->message(), "Sign in first.");
    // The factory was never called, so the error came from the store itself.
    EXPECT_TRUE(apis.empty());
}

} // namespace

// A relay or gateway opened from a tenant's Edge tab is left with the Back keys: they lead to
// that tenant's Edge tab, and from there back to the tenants list as the reader left it.
TEST_F(AppFrame, BackFromAnEdgeRecordOpenedFromATenantReturnsToItsEdgeTabThenItsList)
{
    configure = [](FakeApi &api) {
        // The relay and the gateway below both belong to t7, so both show up on that tenant's Edge
        // tab.
        api.tenantCount = 12; // t0 … t11
        cv1::Relay relay;
        relay.set_id("r-7");
        relay.set_tenant("t7");
        api.relays = {relay};
        cv1::Gateway gateway;
        gateway.set_id("g-7");
        gateway.set_tenant("t7");
        api.gateways = {gateway};
    };
    launch();
    signInAs({cv1::ROLE_OWNER});

    enum class Back
    {
        escape,
        altLeft,
        mouseButton
    };
    // Each of the two records is left in each of the three ways.
    const struct
    {
        const char *row;     // on the Edge tab
        const char *section; // where it leads
        const char *detail;  // what that section then shows
        Back back;
    } cases[] = {
        {"edge-relay-r-7", "section-relays", "relay-detail-r-7", Back::escape},
        {"edge-relay-r-7", "section-relays", "relay-detail-r-7", Back::altLeft},
        {"edge-relay-r-7", "section-relays", "relay-detail-r-7", Back::mouseButton},
        {"edge-gateway-g-7", "section-gateways", "gateway-detail-g-7", Back::escape},
        {"edge-gateway-g-7", "section-gateways", "gateway-detail-g-7", Back::altLeft},
        {"edge-gateway-g-7", "section-gateways", "gateway-detail-g-7", Back::mouseButton},
    };
    // Screens that were left linger hidden until deleted.
    const auto shownIn = [&](const char *section) -> QWidget * {
        for (QWidget *screen : app->findChildren<QWidget *>(QString::fromLatin1(section))) {
            if (screen->isVisible())
                return screen;
        }
        return nullptr;
    };
    // The list lies hidden or is missing while a tenant is open, so null also means that a
    // tenant's page covers it.
    const auto tenantsList = [&]() -> TenantsScreen * {
        QWidget *section = shownIn("section-tenants");
        auto *list = section ? section->findChild<TenantsScreen *>() : nullptr;
        return list && list->isVisible() ? list : nullptr;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.row) + " back " + std::to_string(int(c.back)));
        // Forgets the way back left by the previous case.
        app->navigation().reset();
        TenantsScreen *list = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            list = tenantsList();
            // Twelve rows also prove that no search from the previous case is still narrowing the
            // list.
            return list && list->table()->rowCount() == 12;
        }));
        // The reader narrows the list, selects t7 and opens it on its Edge tab.
        list->searchField()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(list->searchField(), "t7");
        // Of t0 to t11 only t7 contains the text typed.
        ASSERT_EQ(list->table()->rowCount(), 1);
        list->table()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        ASSERT_TRUE(waitUntil([&] { return list->selection() == QSet<QString>{"t7"}; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_EQ(app->navigation().tenantId(), "t7");
        app->navigation().setTab(TenantTab::edge);
        QWidget *row = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            QWidget *tenants = shownIn("section-tenants");
            row = tenants ? tenants->findChild<QWidget *>(QString::fromLatin1(c.row)) : nullptr;
            return row && row->isVisible();
        }));
        // Opening the record from the tenant's tab is what makes the navigation remember where to
        // return.
        QTest::mouseClick(row, Qt::LeftButton);

        QWidget *screen = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            screen = shownIn(c.section);
            return screen && screen->findChild<QWidget *>(QString::fromLatin1(c.detail));
        }));
        // The key or click goes to the detail inside the screen, as the reader's would, and has to
        // find its way up from there.
        QWidget *inside = screen->findChild<QWidget *>(QString::fromLatin1(c.detail));
        switch (c.back) {
        case Back::escape:
            QTest::keyClick(inside, Qt::Key_Escape);
            break;
        case Back::altLeft:
            QTest::keyClick(inside, Qt::Key_Left, Qt::AltModifier);
            break;
        case Back::mouseButton:
            QTest::mouseClick(inside, Qt::BackButton);
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return shownIn("section-tenants") != nullptr; }));
        EXPECT_EQ(app->navigation().tenantId(), "t7");
        EXPECT_EQ(app->navigation().tab(), TenantTab::edge);
        EXPECT_FALSE(app->navigation().returnTenantId()); // the way back is used up

        // One more Back: the list, with the reader's search and selection.
        QWidget *detail = nullptr;
        // The section may show before its detail does, so the detail is waited for separately.
        ASSERT_TRUE(waitUntil([&] {
            detail = shownIn("section-tenants")
                         ? shownIn("section-tenants")->findChild<QWidget *>("tenant-detail")
                         : nullptr;
            return detail && detail->isVisible();
        }));
        QTest::keyClick(detail, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return tenantsList() != nullptr; }));
        list = tenantsList();
        EXPECT_FALSE(app->navigation().tenantId());
        // The search and the selection belong to the state of the list, which must outlast the
        // visit to the tenant and to the record.
        EXPECT_EQ(list->searchField()->text(), "t7");
        EXPECT_EQ(list->selection(), QSet<QString>{"t7"});
        EXPECT_EQ(list->table()->rowCount(), 1);
        // A relay or gateway opened on its own has nowhere to go back to: the keys do nothing.
        app->navigation().go(Section::relays);
        ASSERT_TRUE(waitUntil([&] { return shownIn("section-relays") != nullptr; }));
        QTest::keyClick(shownIn("section-relays"), Qt::Key_Escape);
        settle();
        EXPECT_EQ(app->navigation().section(), Section::relays);
        // The next case starts from a fresh list.
        app->navigation().go(Section::tenants);
        ASSERT_TRUE(waitUntil([&] { return tenantsList() != nullptr; }));
        // The search text is kept between visits, so it has to be removed or the next case would
        // never see twelve rows.
        tenantsList()->searchField()->clear();
    }
}

namespace {

// Notes where each sidebar row is at every paint it gets.
class SidebarRowPaints final : public QObject
{
public:
    // The geometry is copied at the moment of painting, since the row may be moved or deleted
    // afterwards.
    struct Paint
    {
        QPointer<QWidget> row;
        QString id;
        QRect geometry;
    };
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Goes by the prefix of the object name, because the rows are replaced and cannot be
        // listed beforehand.
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            watched->objectName().startsWith(QLatin1String("sidebar-"))) {
            auto *row = static_cast<QWidget *>(watched);
            paints.push_back({row, row->objectName(), row->geometry()});
        }
        // Only watches: returning true would stop the event and the row would not be drawn.
        return false;
    }
};

} // namespace

// A restored session's shell is drawn with its sidebar laid out: no row is ever drawn anywhere
// but where it settles.
TEST_F(AppFrame, ARestoredSessionDrawsTheSidebarRowsOnlyWhereTheySettle)
{
    awaitTask(KeychainSessionStore(&keychain).write({"ada", "saved", true}));
    configure = [](FakeApi &api) { api.tenantCount = 60; };
    SidebarRowPaints seen;
    // Installed before the launch, so that the very first frame is recorded too.
    qApp->installEventFilter(&seen);
    launch();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::shell; }));
    auto *sidebar = find<WendrelSidebar>("shell-sidebar");
    ASSERT_TRUE(sidebar);
    // The badge changes the first row, so its arrival is a moment at which rows could shift.
    ASSERT_TRUE(waitUntil([&] { return sidebar->items()[0].badge.has_value(); }));
    settle();
    app->repaint();
    // Removed before the checks, so that the recorded list no longer grows while it is read.
    qApp->removeEventFilter(&seen);
    ASSERT_FALSE(seen.paints.empty());
    // Each recorded position is held against the final one, so a single frame drawn elsewhere is
    // enough to fail.
    for (const auto &paint : seen.paints) {
        // Rows are replaced when their badge or the selection changes: compare by item.
        QWidget *settled = sidebar->row(paint.id.mid(QStringLiteral("sidebar-").size()));
        ASSERT_TRUE(settled) << paint.id.toStdString();
        EXPECT_EQ(paint.geometry, settled->geometry()) << paint.id.toStdString();
    }
}
