/*
 * Runs the session controllers and the application window against a live devserver, with no mocked
 * API between them. Expected values are mostly read from the server's registry or the session's
 * own stores, so the tests compare two ends of the same path. Calls on a session are awaited with
 * awaitTask, while effects that arrive through the live stream or the widgets are polled with
 * waitUntil. Sessions made in one test share the saved session, which is how a later controller or
 * window picks up where an earlier one stopped.
 */
#include "app/api/grpc_api.h"
#include "app/state/health.h"
#include "app/state/session.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app.h"
#include "app/ui/login_screen.h"
#include "app/ui/tenants/tenant_detail.h"
#include "app/ui/tenants/tenants_screen.h"
#include "app/ui/widgets/widgets.h"
#include "devserver/devserver.h"
#include "tests/support/snapshot.h"
#include "tests/support/wait.h"
#include "tests/wholeway/wholeway_fixture.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/sidebar.h"
#include "wendrel_ui/src/text_field.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A real quarrow-devserver on free loopback ports, and session controllers that talk to it
// over TLS exactly as the application does.
class WholeWay : public WholeWayFixture
{
protected:
    // Google Test constructs the fixture anew for each test, so revoked tokens and edited tenants
    // in one test do not reach the next.
    WholeWay()
    {
        devserver::DevServerOptions options = quietOptions();
        options.heartbeat = 500ms;
        startServer(options);
    }

    // Returns the error that a refused sign-in throws. An unexpected success records a non-fatal
    // failure and yields an ok code with an empty message, so the caller's comparison fails too;
    // an exception of another type passes through.
    ApiError signInFailure(SessionController &s, QString user, QString password, QString code)
    {
        try {
            awaitTask(s.signIn(user, password, code));
        } catch (const ApiError &e) {
            return e;
        }
        ADD_FAILURE() << "sign-in succeeded";
        return ApiError(ApiCode::ok, QString());
    }
};

TEST_F(WholeWay, SessionSignsInRestoresExpiresAndSignsOut)
{
    auto session = makeSession();
    // Identity account with a second factor.
    EXPECT_EQ(signInFailure(*session, "ada", "quarrow-dev", "").message(),
              "second factor required");
    // The blanks around the user name and the code are deliberate: sign-in has to accept them, and
    // the user name must come back as plain "ada".
    awaitTask(session->signIn(" ada ", "quarrow-dev", " 123456 "));
    ASSERT_TRUE(session->workspace());
    EXPECT_TRUE(session->viaIdentity());
    EXPECT_EQ(session->user()->username(), "ada");

    // Revoking every token on the server ends the session through the live stream.
    ASSERT_TRUE(waitUntil([&] { return session->workspace()->status() == WatchStatus::live; }));
    // Revoked only after the watch is live; earlier, the revocation could hit a stream still being
    // opened, and the end of an established one would go untested.
    server->revokeAllTokens();
    ASSERT_TRUE(waitUntil([&] { return !session->workspace(); }));
    EXPECT_EQ(session->notice(), QStringLiteral("Your session ended. Sign in again."));
    // The stored copy has to go as well, or the next restore() would start from a token the server
    // has already revoked.
    EXPECT_FALSE(awaitTask(KeychainSessionStore(&keychain).read()));

    // A console-only user: the identity service does not know it, the console login decides.
    awaitTask(session->signIn("owner", "quarrow-dev", ""));
    ASSERT_TRUE(session->workspace());
    EXPECT_FALSE(session->viaIdentity());
    // The notice left by the ended session must be cleared by the next successful sign-in.
    EXPECT_FALSE(session->notice());

    // A second controller restores the saved session.
    auto restored = makeSession();
    awaitTask(restored->restore());
    ASSERT_TRUE(restored->workspace());
    EXPECT_EQ(restored->user()->username(), "owner");

    // Sign-out logs the console token out: the restored controller's token dies with it.
    awaitTask(session->signOut());
    EXPECT_FALSE(session->workspace());
    // Nothing is called on the restored controller here; it has to learn of the logout from the
    // server, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !restored->workspace(); }));

    // The identity service refuses an account the console has no role for.
    const ApiError outsider = signInFailure(*session, "outsider", "quarrow-dev", "");
    EXPECT_EQ(outsider.code(), 7);
    EXPECT_EQ(outsider.message(),
              "Your Ostrel account has no Quarrow role yet. Ask an identity admin in Ostrel.");
}

TEST_F(WholeWay, TheWindowSignsInThroughTheWidgetsAndRestoresOnTheNextStart)
{
    auto session = makeSession();
    auto app = std::make_unique<TenantApp>(*session);
    app->resize(1320, 820);
    app->show();
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));

    // Looks the field up afresh at each use, because the current page changes and the code field
    // may not be there yet. The result is null when no such field exists, which is why the wait
    // below tests the pointer before isVisible().
    auto field = [&](const char *name) {
        return app->currentPage()->findChild<WendrelTextField *>(QString::fromLatin1(name));
    };
    QTest::keyClicks(field("login-user"), "ada");
    QTest::keyClicks(field("login-password"), "quarrow-dev");
    // Submits without a code. The server then asks for the second factor, and the form reveals the
    // code field while keeping the name and password, since only the code is typed before the
    // second Return.
    QTest::keyClick(field("login-password"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return field("login-totp") && field("login-totp")->isVisible(); }));
    QTest::keyClicks(field("login-totp"), "123456");
    QTest::keyClick(field("login-totp"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::shell; }));

    auto *sidebar = app->currentPage()->findChild<WendrelSidebar *>("shell-sidebar");
    auto *caption = app->currentPage()->findChild<WendrelLabel *>("watch-status-caption");
    ASSERT_TRUE(sidebar && caption);
    ASSERT_TRUE(waitUntil([&] { return caption->text() == "Live"; }));
    // The badge is optional and is dereferenced just below, so its arrival is awaited separately
    // from the "Live" caption.
    ASSERT_TRUE(waitUntil([&] { return sidebar->items()[0].badge.has_value(); }));
    EXPECT_EQ(*sidebar->items()[0].badge,
              QString::number(session->workspace()->tenants().tenants().size()));
    // Rules out a hollow match, in which a badge of 0 would equal an empty store.
    EXPECT_GT(session->workspace()->tenants().tenants().size(), 0);
    saveSnapshot(*app, "wholeway-shell");

    awaitTask(session->signOut());
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    awaitTask(session->signIn("ada", "quarrow-dev", "123456")); // leaves a saved session
    // The window works on the session, so it is destroyed first. There is no sign-out here: that
    // would log out the token the next start needs.
    app.reset();
    session.reset();

    // The next start: "Signing in…" first, then the shell from the saved session.
    auto next = makeSession();
    auto second = std::make_unique<TenantApp>(*next);
    second->show();
    // Checked at once rather than polled, since a wait could run past this short-lived page.
    EXPECT_EQ(second->page(), TenantApp::Page::restoring);
    ASSERT_TRUE(waitUntil([&] { return second->page() == TenantApp::Page::shell; }));
    // That the sign-in went through the identity service must survive the restart along with the
    // session.
    EXPECT_TRUE(next->viaIdentity());
}

TEST_F(WholeWay, TheTenantsListShowsEveryTenantWithItsHealthAndFollowsServerEdits)
{
    auto session = makeSession();
    auto app = std::make_unique<TenantApp>(*session);
    app->resize(1320, 820);
    app->show();
    // Lets start-up settle on the login page before the controller signs in directly; the window
    // then has to follow the session without any typing.
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
    awaitTask(session->signIn("owner", "quarrow-dev", ""));
    ASSERT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::shell; }));

    // Every seeded tenant, with the verdict the health model gives for the server's record.
    const std::vector<std::string> ids = server->registry().tenantIds();
    ASSERT_FALSE(ids.empty());
    TenantsScreen *screen = nullptr;
    // The screen is looked up on each poll and kept through the captured pointer, so it is
    // non-null once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] {
        screen = app->currentPage()->findChild<TenantsScreen *>("tenants-screen");
        return screen && screen->table()->rowCount() == int(ids.size());
    }));
    TenantsTable *table = screen->table();
    for (const std::string &id : ids) {
        cv1::Tenant record;
        ASSERT_TRUE(server->registry().getTenant(id, &record).ok());
        // Rows are found by key, as the table's order need not be the registry's. A missing key
        // gives a negative row, which must not reach cell() or tenantAt().
        const int row = table->rowOfKey(QString::fromStdString(id));
        ASSERT_GE(row, 0) << id;
        // Uses the application's own health function on the server's record, so this checks that
        // the record arrives and is shown intact, not that the health rules are right.
        const Health expected = tenantHealth(record);
        EXPECT_EQ(table->model()->cell(0, row).text, expected.label) << id;
        EXPECT_EQ(table->tenantAt(row)->name(), record.name()) << id;
    }
    // One arg() call fills both %1 markers, so 12 tenants give "12 of 12".
    EXPECT_EQ(screen->navBar()->subtitleLabel()->text(),
              QStringLiteral("%1 of %1").arg(ids.size()));

    // An edit on the server reaches the row through the live stream.
    const std::string edited = ids.front();
    ASSERT_TRUE(server->registry().editTenant(
        edited, "ops", [](cv1::Tenant &t) { t.set_name("Renamed on the server"); }));
    ASSERT_TRUE(waitUntil([&] {
        // The row is looked up again on each poll, since an update may move it.
        const int row = table->rowOfKey(QString::fromStdString(edited));
        return row >= 0 && table->model()->cell(2, row).text == "Renamed on the server";
    }));

    // Opening it shows its Overview.
    screen->open(QString::fromStdString(edited));
    TenantDetailScreen *detail = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        detail = app->currentPage()->findChild<TenantDetailScreen *>("tenant-detail");
        return detail && detail->tabView();
    }));
    // Compares the class name through Qt's meta-object, so the tab's type need not be included;
    // renaming the class would show up only when the test runs.
    EXPECT_TRUE(detail->tabView()->inherits("OverviewTab"));
    EXPECT_EQ(detail->navBar()->titleLabel()->text(), "Renamed on the server");
    bool shownId = false;
    for (FactRow *fact : detail->findChildren<FactRow *>())
        shownId = shownId || (fact->label()->text() == "Id" &&
                              fact->value() == QString::fromStdString(edited));
    EXPECT_TRUE(shownId);
    saveSnapshot(*app, "wholeway-overview");
}

} // namespace
