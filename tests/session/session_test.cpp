/*
 * Drives the session controller through sign-in, restore, expiry and sign-out with a scripted
 * identity service, a fake console client and an in-memory keychain, and checks the saved-session
 * format and the role rules on their own. A sign-in asks the identity service first and goes on to
 * whoAmI with its token, or falls back to the console's own login; success opens a workspace and
 * saves the session. The controller asks the fixture for a client when it needs one, and the
 * fixture keeps that client's log and expiry callback for the test to use later.
 */
#include "app/state/session.h"
#include "app/state/session_store.h"
#include "app/state/workspace.h"
#include "tests/session/session_fakes.h"
#include "tests/support/in_memory_secure_store.h"
#include "tests/support/wait.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Fixture with one controller over fakes. A test sets identity->result and configure before it
// calls signIn or restore, because they are read during that call; logs and expiries then hold one
// entry per client, in the order the clients were made.
class Session : public ::testing::Test
{
protected:
    Session()
    {
        auto identityPtr = std::make_unique<FakeIdentity>();
        // The controller takes over the fake below; this pointer is how a test still scripts and
        // reads it.
        identity = identityPtr.get();
        controller = std::make_unique<SessionController>(
            [this](const Endpoint &, std::function<void()> onExpired) {
                auto api = std::make_unique<FakeApi>(std::make_shared<FakeApi::Log>());
                // Runs before the controller gets the client, so its first call already meets the
                // scripted answers.
                configure(*api);
                // The log is shared rather than owned by the client alone, so closes can be
                // counted after the client is destroyed.
                logs.push_back(api->log);
                expiries.push_back(std::move(onExpired));
                return api;
            },
            std::move(identityPtr), std::make_unique<KeychainSessionStore>(&keychain),
            Endpoint::console(), 50ms);
        QObject::connect(controller.get(), &SessionController::changed, controller.get(),
                         [this] { ++changes; });
    }

    // Reads the keychain through a store of its own, so it shows what was really saved and not
    // what the controller remembers.
    std::optional<SavedSession> saved()
    {
        return awaitTask(KeychainSessionStore(&keychain).read());
    }
    void save(SavedSession session) { awaitTask(KeychainSessionStore(&keychain).write(session)); }

    ApiError signInFailure(QString user, QString password, QString code)
    {
        try {
            awaitTask(controller->signIn(user, password, code));
        } catch (const ApiError &e) {
            return e;
        }
        ADD_FAILURE() << "sign-in succeeded";
        return ApiError(ApiCode::ok, QString());
    }

    std::function<void(FakeApi &)> configure = [](FakeApi &) {};
    // Declared before the controller, and so destroyed after it: the controller's store is given a
    // pointer to it.
    InMemorySecureStore keychain;
    FakeIdentity *identity = nullptr;
    std::unique_ptr<SessionController> controller;
    std::vector<std::shared_ptr<FakeApi::Log>> logs;
    std::vector<std::function<void()>> expiries;
    int changes = 0;
};

TEST_F(Session, IdentitySignInTrimsOpensAndSaves)
{
    identity->result = IdentityOk{QStringLiteral("id-token"), 900s};
    FakeApi *client = nullptr;
    configure = [&client](FakeApi &api) {
        client = &api;
        // Otherwise the fake reports ready on its own from the event loop, and the checks before
        // the push would depend on timing.
        api.readyOnOpen = false; // said below
    };
    awaitTask(controller->signIn("  ada \t", " pass word ", " 123456 "));

    // The user name and code lose their outer blanks; the password keeps its own, since they may
    // be part of it.
    EXPECT_EQ(identity->logins, std::vector<QString>{"ada| pass word |123456"});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]->token, "id-token");
    EXPECT_TRUE(logs[0]->logins.empty());
    ASSERT_TRUE(controller->workspace());
    EXPECT_EQ(controller->user()->username(), "ada");
    EXPECT_EQ(controller->username(), "ada");
    EXPECT_TRUE(controller->viaIdentity());
    EXPECT_FALSE(controller->noRole());
    EXPECT_EQ(logs[0]->watches, 1); // the workspace started its live stream
    // The tenant list loads from the start, and is sent for once the stream is first ready.
    const TenantsStore &tenants = controller->workspace()->tenants();
    EXPECT_TRUE(tenants.loading());
    EXPECT_EQ(logs[0]->lists, 0);
    client->stream->push(cv1::CHANGE_EVENT_KIND_READY);
    EXPECT_TRUE(waitUntil([&] { return tenants.loaded(); }));
    EXPECT_EQ(logs[0]->lists, 1);
    EXPECT_EQ(saved(), (SavedSession{"ada", "id-token", true}));
}

TEST_F(Session, FallsBackToTheConsoleLoginWithTheSameValues)
{
    // The last flag of IdentityRefused is what lets the sign-in go on to the console. Without it a
    // refusal is final, as in the wrong password case further down.
    const std::vector<IdentityResult> fallbacks = {IdentityUnavailable{},
                                                   IdentityRefused{"NOT_FOUND", false, true},
                                                   IdentityRefused{"no sign-in", false, true}};
    for (const IdentityResult &fallback : fallbacks) {
        identity->result = fallback;
        configure = [](FakeApi &api) {
            api.loginAnswer = [] {
                cv1::LoginResponse r;
                r.set_token("console-token");
                *r.mutable_user() = userWith({cv1::ROLE_TENANT_VIEWER}, "bob");
                return r;
            };
        };
        awaitTask(controller->signIn(" bob ", "pw ", " 654321"));
        EXPECT_EQ(logs.back()->logins, std::vector<QString>{"bob|pw |654321"});
        EXPECT_EQ(logs.back()->token, "console-token");
        // The login answer already carries the user, so there is no second question.
        EXPECT_EQ(logs.back()->whoAmI, 0);
        EXPECT_FALSE(controller->viaIdentity());
        EXPECT_EQ(controller->user()->username(), "bob");
        EXPECT_EQ(saved(), (SavedSession{"bob", "console-token", false}));
        awaitTask(controller->signOut());
    }
}

// Every refusal is typed, so that the login screen tells a missing code from a wrong one and
// the user reads what happened and what to do.
TEST_F(Session, SignInFailuresAreTypedAndCarryTheirMessages)
{
    // One refused sign-in: what the two servers answer, what the user typed as a code, and the
    // refusal, code and message that the error must carry.
    struct Case
    {
        const char *name;
        IdentityResult identity;
        std::function<void(FakeApi &)> configure;
        QString codeSent;
        SignInRefusal refusal;
        int code;
        QString message;
        // Tokens that must be handed back: once identity has granted one and the console then
        // fails, the controller ends that identity session. Empty where none was granted.
        std::vector<QString> identityLogouts;
    };
    const auto whoAmIFails = [](int code, QString message) {
        return [code, message](FakeApi &api) {
            api.whoAmIAnswer = [code, message]() -> cv1::User { throw ApiError(code, message); };
        };
    };
    const auto loginFails = [](int code, QString message) {
        return [code, message](FakeApi &api) {
            api.loginAnswer = [code, message]() -> cv1::LoginResponse {
                throw ApiError(code, message);
            };
        };
    };
    // The console itself answers with code 16 and advice to use Ostrel. As Ostrel is the service
    // that could not be used, the expected error is 14 with this text instead: a matter of
    // waiting, not of wrong credentials.
    const QString ostrelDown =
        "Ostrel cannot be reached right now, and this account signs in only through Ostrel. Try "
        "again in a few minutes; if it keeps happening, ask an administrator.";
    const std::vector<Case> cases = {
        {"console refuses an identity user",
         IdentityOk{"idt", 1s},
         whoAmIFails(7, "PERMISSION_DENIED"),
         "",
         SignInRefusal::noRole,
         7,
         "Your Ostrel account has no Quarrow role yet. Ask an identity admin in Ostrel.",
         {"idt"}},
        {"console unreachable after identity",
         IdentityOk{"idt", 1s},
         whoAmIFails(14, "Cannot reach the server (down)."),
         "",
         SignInRefusal::unreachable,
         14,
         "Cannot reach the server (down).",
         {"idt"}},
        {"restricted account",
         IdentityRestricted{},
         {},
         "",
         SignInRefusal::finishInOstrel,
         9,
         "Finish your first sign-in in Ostrel (new password and second factor), then sign in "
         "here.",
         {}},
        {"identity asks for the code",
         IdentityRefused{"Second factor required", true, false},
         {},
         "",
         SignInRefusal::needsCode,
         16,
         "second factor required",
         {}},
        {"identity refuses the code",
         IdentityRefused{"The second factor code is wrong.", true, false},
         {},
         "111111",
         SignInRefusal::wrongCode,
         16,
         "That code is not right. Try again.",
         {}},
        {"console refuses the code",
         IdentityUnavailable{},
         loginFails(16, "The second factor code is wrong."),
         "111111",
         SignInRefusal::wrongCode,
         16,
         "That code is not right. Try again.",
         {}},
        {"console asks for the code",
         IdentityRefused{"", false, true},
         loginFails(16, "Second factor required"),
         "",
         SignInRefusal::needsCode,
         16,
         "second factor required",
         {}},
        {"wrong password",
         IdentityRefused{"Wrong password", false, false},
         {},
         "",
         SignInRefusal::refused,
         16,
         "Wrong password",
         {}},
        {"console login refuses",
         IdentityUnavailable{},
         loginFails(16, "bad credentials"),
         "",
         SignInRefusal::refused,
         16,
         "bad credentials",
         {}},
        // The console sends identity accounts to Ostrel; with Ostrel down that is no way out.
        {"identity down, an account that signs in only there",
         IdentityUnavailable{},
         loginFails(16, "Local sign-in is off for this account; sign in with Ostrel."),
         "",
         SignInRefusal::ostrelOnly,
         14,
         ostrelDown,
         {}},
        {"both unreachable",
         IdentityUnavailable{},
         loginFails(14, "Cannot reach the server (timed out)."),
         "",
         SignInRefusal::unreachable,
         14,
         "Cannot reach the server (timed out).",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        identity->result = c.identity;
        // The identity fake outlives the cases, so its record would otherwise carry tokens over
        // from the one before.
        identity->logouts.clear();
        // Calling an empty std::function throws std::bad_function_call, and the client factory
        // calls configure unchecked.
        configure = c.configure ? c.configure : [](FakeApi &) {};
        // logs grows over all cases; the loop at the end looks at clients made from here on, and a
        // case that makes none passes it.
        const size_t clientsBefore = logs.size();
        try {
            awaitTask(controller->signIn("ada", "pw", c.codeSent));
            ADD_FAILURE() << "sign-in succeeded";
        } catch (const SignInError &e) {
            EXPECT_EQ(e.refusal(), c.refusal);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(identity->logouts, c.identityLogouts);
        EXPECT_FALSE(controller->workspace());
        EXPECT_FALSE(saved());
        for (size_t i = clientsBefore; i < logs.size(); ++i)
            EXPECT_EQ(logs[i]->closes, 1); // every client made for the attempt is closed
    }
}

// The user stops waiting: the attempt fails as cancelled at once for the screen, and a session
// that the servers still grant afterwards is logged out, never opened and never saved.
TEST_F(Session, ACancelledSignInOpensNothingAndLogsTheLateSessionOut)
{
    for (bool viaIdentity : {true, false}) {
        SCOPED_TRACE(viaIdentity ? "identity" : "console");
        identity->result = viaIdentity ? IdentityResult(IdentityOk{"idt", 1s})
                                       : IdentityResult(IdentityUnavailable{});
        FakeApi *client = nullptr;
        configure = [&](FakeApi &api) {
            client = &api;
            // Holds the one call that the path depends on: whoAmI once identity has said yes,
            // login when the console must decide.
            api.whoAmIWaits = viaIdentity;
            api.loginWaits = !viaIdentity;
            api.loginAnswer = [] {
                cv1::LoginResponse r;
                r.set_token("late-token");
                *r.mutable_user() = userWith({cv1::ROLE_OWNER});
                return r;
            };
        };
        identity->logouts.clear();
        // The task runs at once up to the held call, so the client exists when signIn returns and
        // the cancel arrives while the answer is outstanding.
        auto attempt = controller->signIn("ada", "pw", "");
        controller->cancelSignIn();
        ASSERT_TRUE(client);
        // Lets the server's answer arrive after the cancel. The signal is not remembered, so
        // releasing before the call waits would leave it waiting.
        client->release();
        try {
            awaitTask(std::move(attempt));
            ADD_FAILURE() << "signed in after the cancel";
        } catch (const SignInError &e) {
            EXPECT_EQ(e.refusal(), SignInRefusal::cancelled);
        }
        EXPECT_FALSE(controller->workspace());
        EXPECT_FALSE(saved());
        // Whoever granted the late session must end it: identity by its token, the console through
        // the client that made the login.
        if (viaIdentity)
            EXPECT_EQ(identity->logouts, std::vector<QString>{"idt"});
        else
            EXPECT_EQ(logs.back()->logouts, 1);
        EXPECT_EQ(logs.back()->closes, 1);
    }
}

// A user whose roles do not allow reading still signs in, unlike one the console refuses with
// PERMISSION_DENIED. The workspace exists, but it opens no stream and leaves its tenant list
// untouched.
TEST_F(Session, AUserWithoutAReadingRoleGetsAWorkspaceThatNeverStarts)
{
    identity->result = IdentityOk{"idt", 1s};
    configure = [](FakeApi &api) {
        api.whoAmIAnswer = [] { return userWith({cv1::ROLE_VIEWER}); };
    };
    awaitTask(controller->signIn("ada", "pw", ""));
    EXPECT_TRUE(controller->workspace());
    EXPECT_TRUE(controller->noRole());
    EXPECT_FALSE(controller->permissions().canRead());
    EXPECT_EQ(logs[0]->watches, 0);
    const TenantsStore &tenants = controller->workspace()->tenants();
    EXPECT_FALSE(tenants.loaded() || tenants.loading());
}

// Runs one controller through the outcomes in turn, so each step starts from what the step before
// left; save() and configure set the next scene.
TEST_F(Session, RestoreReachesEachVerdict)
{
    // Nothing saved: the login screen with an empty user name.
    std::vector<bool> restoringSeen;
    QObject::connect(controller.get(), &SessionController::changed, controller.get(),
                     [&] { restoringSeen.push_back(controller->restoring()); });
    awaitTask(controller->restore());
    // One change when the restore starts and one when it ends, even with nothing to restore.
    EXPECT_EQ(restoringSeen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(controller->username(), "");

    // A rejected token: the saved session goes, the user name stays, no notice.
    save({"ada", "stale", true});
    configure = [](FakeApi &api) {
        api.whoAmIAnswer = []() -> cv1::User {
            throw ApiError(ApiCode::unauthenticated, QStringLiteral("expired"));
        };
    };
    awaitTask(controller->restore());
    EXPECT_FALSE(saved());
    EXPECT_EQ(controller->username(), "ada");
    EXPECT_FALSE(controller->notice());
    EXPECT_FALSE(controller->restoreError());
    EXPECT_EQ(logs.back()->token, "stale");
    EXPECT_EQ(logs.back()->closes, 1);

    // Unreachable: the error's message, the saved session kept for "Try again".
    save({"ada", "good", true});
    configure = [](FakeApi &api) {
        api.whoAmIAnswer = []() -> cv1::User {
            throw ApiError(ApiCode::unavailable,
                           QStringLiteral("Cannot reach the server (refused)."));
        };
    };
    awaitTask(controller->restore());
    EXPECT_EQ(controller->restoreError(), QStringLiteral("Cannot reach the server (refused)."));
    // A rejected token costs the saved session; an unreachable server says nothing about the
    // token, so here the entry stays.
    EXPECT_TRUE(saved());
    EXPECT_FALSE(controller->restoring());

    // "Try again" with the server back: signed in with the saved identity flag.
    configure = [](FakeApi &) {};
    awaitTask(controller->restore());
    EXPECT_FALSE(controller->restoreError());
    ASSERT_TRUE(controller->workspace());
    // The fake's answer carries no such flag; it comes from the entry saved above with true.
    EXPECT_TRUE(controller->viaIdentity());

    awaitTask(controller->signOut());
    save({"ada", "good", false});
    configure = [](FakeApi &api) {
        api.whoAmIAnswer = []() -> cv1::User {
            throw ApiError(ApiCode::unavailable, QStringLiteral("x"));
        };
    };
    // Fails as unreachable, so that both an error and a saved session are there for discardSaved
    // to remove.
    awaitTask(controller->restore());
    awaitTask(controller->discardSaved()); // "Sign in again"
    EXPECT_FALSE(controller->restoreError());
    EXPECT_FALSE(saved());
}

TEST_F(Session, ExpiriesCloseTheSessionOnceWithANotice)
{
    identity->result = IdentityOk{"idt", 1s};
    awaitTask(controller->signIn("ada", "pw", ""));
    ASSERT_TRUE(controller->workspace());
    ASSERT_EQ(expiries.size(), 1u);

    expiries[0](); // two failing calls at the same moment
    expiries[0]();
    EXPECT_FALSE(controller->workspace());
    EXPECT_FALSE(controller->user());
    EXPECT_EQ(controller->notice(), QStringLiteral("Your session ended. Sign in again."));
    // The workspace is gone for the caller at once, but its client may be closed later, so wait
    // for the first close; the extra pass then gives a second one the chance to show.
    ASSERT_TRUE(waitUntil([&] { return logs[0]->closes > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(logs[0]->closes, 1); // one disposal of the workspace
    EXPECT_FALSE(saved());

    expiries[0](); // a late expiry of an old client changes nothing
    EXPECT_EQ(logs[0]->closes, 1);

    // The next sign-in clears the notice.
    awaitTask(controller->signIn("ada", "pw", ""));
    EXPECT_FALSE(controller->notice());
}

TEST_F(Session, SignOutEndsTheSessionWhereItBegan)
{
    identity->result = IdentityOk{"idt", 1s};
    awaitTask(controller->signIn("ada", "pw", ""));
    awaitTask(controller->signOut());
    // A session ends with the service that granted it: the identity service gets the token, and
    // the console's logout is not called.
    EXPECT_EQ(identity->logouts, std::vector<QString>{"idt"});
    EXPECT_EQ(logs[0]->logouts, 0);
    EXPECT_FALSE(controller->workspace());
    EXPECT_FALSE(controller->viaIdentity());
    EXPECT_FALSE(saved());
    EXPECT_EQ(logs[0]->closes, 1);

    identity->result = IdentityUnavailable{};
    configure = [](FakeApi &api) {
        api.loginAnswer = [] {
            cv1::LoginResponse r;
            r.set_token("ct");
            *r.mutable_user() = userWith({cv1::ROLE_OWNER});
            return r;
        };
        api.logoutHangs = true; // a server that never answers
    };
    awaitTask(controller->signIn("ada", "pw", ""));
    awaitTask(controller->signOut()); // bounded by the 50 ms wait of this test
    // logs[1] is the second sign-in's client. The logout was sent even though no answer came, and
    // the count below stays at 1 from the first sign-out.
    EXPECT_EQ(logs[1]->logouts, 1);
    EXPECT_EQ(identity->logouts.size(), 1u);
    EXPECT_FALSE(controller->workspace());
    EXPECT_FALSE(controller->notice());
}

TEST(SessionStore, ReadsOnlyWellFormedEntries)
{
    struct Case
    {
        QString text;
        std::optional<SavedSession> expected;
    };
    // username and token must both be strings, in any order. identity counts only when it is a
    // JSON true: the string "true" and the number 1 both read as false, without spoiling the
    // entry.
    const std::vector<Case> cases = {
        {R"({"username":"ada","token":"t","identity":true})", SavedSession{"ada", "t", true}},
        {R"({"username":"ada","token":"t"})", SavedSession{"ada", "t", false}},
        {R"({"token":"t","username":"ada","identity":"true"})", SavedSession{"ada", "t", false}},
        {R"({"username":"ada","token":"t","identity":1})", SavedSession{"ada", "t", false}},
        {R"({"username":"ada","token":42})", std::nullopt},
        {R"({"username":"ada"})", std::nullopt},
        {R"(["ada","t"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        InMemorySecureStore keychain;
        keychain.entries[{"Quarrow", "session.v1"}] = c.text;
        EXPECT_EQ(awaitTask(KeychainSessionStore(&keychain).read()), c.expected);
        EXPECT_EQ(keychain.entries.size(), 1u); // an unreadable entry stays until replaced
    }
}

TEST(SessionStore, WritesTheMembersInOrderAndSwallowsStoreFailures)
{
    InMemorySecureStore keychain;
    KeychainSessionStore store(&keychain);
    awaitTask(store.write({"a\"da", "t\\k", true}));
    // Compared as text, so member order and escaping are fixed: the quote in the name and the
    // backslash in the token each gain a backslash, and the read below undoes it.
    EXPECT_EQ(keychain.entries.at({"Quarrow", "session.v1"}),
              R"({"username":"a\"da","token":"t\\k","identity":true})");
    EXPECT_EQ(awaitTask(store.read()), (SavedSession{"a\"da", "t\\k", true}));
    awaitTask(store.clear());
    EXPECT_TRUE(keychain.entries.empty());
    awaitTask(store.clear()); // nothing to clear

    // From here the keychain fails its calls. awaitTask would rethrow an error that got out of the
    // store, so plain calls are enough to show that write and clear swallow it, while read reports
    // no session.
    keychain.failing = true;
    awaitTask(store.write({"ada", "t", false}));
    EXPECT_FALSE(awaitTask(store.read()));
    awaitTask(store.clear());

    KeychainSessionStore unregistered; // no platform store at all
    EXPECT_FALSE(awaitTask(unregistered.read()));
}

TEST(PermissionsTest, ReadingRolesAndLabels)
{
    using R = cv1::Role;
    EXPECT_FALSE(Permissions({R::ROLE_VIEWER}).canRead());
    EXPECT_TRUE(Permissions({R::ROLE_OWNER}).canRead());
    // One reading role is enough, whatever stands next to it; the five roles below give none even
    // together.
    EXPECT_TRUE(Permissions({R::ROLE_CATALOGUE, R::ROLE_TENANT_VIEWER}).canRead());
    EXPECT_FALSE(Permissions({R::ROLE_CATALOGUE, R::ROLE_COMMERCIAL, R::ROLE_ENGINEER,
                              R::ROLE_VIEWER, R::ROLE_SCHEDULER})
                     .canRead());
    EXPECT_FALSE(Permissions().canRead());
    EXPECT_EQ(roleLabel(R::ROLE_UNSPECIFIED), "Unknown");
    EXPECT_EQ(roleLabel(99), "Unknown");
    EXPECT_EQ(roleLabel(R::ROLE_TENANT_ENGINEER), "Tenant engineer");
}

} // namespace
