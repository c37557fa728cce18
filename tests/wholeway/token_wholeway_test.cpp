#include "app/api/grpc_api.h"
#include "app/api/sign_in.h"
#include "app/state/session.h"
#include "app/state/workspace.h"
#include "devserver/call_control.h"
#include "devserver/devserver.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"
#include "tests/wholeway/wholeway_fixture.h"
#include "wendrel_rpc/src/rpc.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Session tokens a server (or a damaged keychain entry) may hand over that no HTTP header can
// carry, or that a bearer header must not carry. Each holds a marker that must never show up in
// the process's output.
const std::vector<std::string> kUnusableTokens = {
    "SECRET-caf\xC3\xA9", // é
    "SECRET-line\nbreak", // newline
    std::string("SECRET-\0nul", 11),
    "SECRET-\x7f",      // DEL
    "SECRET-two words", // space: not in a bearer token
    "SECRET-raw\x80"
    "byte",                 // a byte that is not UTF-8
    "SECRET=padding-first", // "=" only at the end
};

// Everything the process writes to stderr while it lives, for a check that no token leaks.
class StderrCapture
{
public:
    StderrCapture()
    {
        _file.open();
        fflush(stderr);
        _saved = dup(STDERR_FILENO);
        dup2(_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { release(); }

    QByteArray release()
    {
        if (_saved >= 0) {
            fflush(stderr);
            dup2(_saved, STDERR_FILENO);
            close(_saved);
            _saved = -1;
        }
        QFile read(_file.fileName());
        read.open(QIODevice::ReadOnly);
        return read.readAll();
    }

private:
    QTemporaryFile _file;
    int _saved = -1;
};

class SessionTokens : public WholeWayFixture
{
protected:
    SessionTokens() { startServer(quietOptions()); }

    int whoAmICalls() const
    {
        return server->control().calls("/wendrel.console.v1.AuthService/WhoAmI");
    }
};

// Both sign-in answers: the console's own login (owner) and the identity service's (grace).
TEST_F(SessionTokens, ASignInAnswerWithAnUnsendableTokenIsRefusedNeverSavedAndNeverPrinted)
{
    auto session = makeSession();
    StderrCapture output;
    for (const char *user : {"owner", "grace"}) {
        for (const std::string &token : kUnusableTokens) {
            SCOPED_TRACE(std::string(user) + " / token #" +
                         std::to_string(&token - kUnusableTokens.data()));
            server->accounts().setIssuedToken(token);
            try {
                awaitTask(session->signIn(user, "quarrow-dev", ""));
                ADD_FAILURE() << "signed in with an unusable token";
            } catch (const SignInError &e) {
                EXPECT_EQ(e.refusal(), SignInRefusal::unusableToken);
                EXPECT_EQ(e.message(), kUnusableToken);
            }
            EXPECT_FALSE(session->workspace());
            EXPECT_TRUE(keychain.entries.empty());
        }
    }
    EXPECT_EQ(whoAmICalls(), 0); // no call ever carried one

    // The same path takes a token that a bearer header can carry, exactly as issued.
    const std::string good = "SECRET.good-token_~+/==";
    server->accounts().setIssuedToken(good);
    awaitTask(session->signIn("owner", "quarrow-dev", ""));
    ASSERT_TRUE(session->workspace());
    const auto saved = awaitTask(KeychainSessionStore(&keychain).read());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->token.toStdString(), good);
    awaitTask(session->signOut());

    const QByteArray printed = output.release();
    EXPECT_FALSE(printed.contains("SECRET")) << "a token reached stderr";
}

// A saved session whose token cannot be sent (a damaged keychain entry, or one saved by an
// older build): the restore clears it and leads to sign-in, at this start and every later one.
TEST_F(SessionTokens, ARestoredUnsendableTokenIsClearedWithoutACall)
{
    StderrCapture output;
    for (const std::string &token : kUnusableTokens) {
        SCOPED_TRACE("token #" + std::to_string(&token - kUnusableTokens.data()));
        awaitTask(KeychainSessionStore(&keychain).write(
            SavedSession{QStringLiteral("owner"), QString::fromStdString(token), false}));
        ASSERT_FALSE(keychain.entries.empty());
        auto session = makeSession();
        awaitTask(session->restore());
        EXPECT_FALSE(session->workspace());
        EXPECT_FALSE(session->restoreError()); // the login screen, not "Cannot reach the server"
        EXPECT_EQ(session->username(), "owner");
        EXPECT_TRUE(keychain.entries.empty());
    }
    EXPECT_EQ(whoAmICalls(), 0);
    EXPECT_FALSE(output.release().contains("SECRET"));
}

// The last line of defence: a client asked to send an unusable token fails the call instead of
// handing it to gRPC, which would abort the process.
TEST_F(SessionTokens, AClientGivenAnUnsendableTokenFailsItsCallsInsteadOfAborting)
{
    GrpcTenantApi api(readDevFile("ca.crt"), consoleEndpoint(), [] {});
    api.setToken(QStringLiteral("SECRET-line\nbreak"));
    try {
        awaitTask(api.listTenants());
        ADD_FAILURE() << "the call went out";
    } catch (const ApiError &e) {
        EXPECT_EQ(e.code(), 16);
        EXPECT_EQ(e.message(), kUnusableToken);
    }
    std::unique_ptr<WatchStream> stream;
    EXPECT_THROW(stream = api.watch(), rpc::UnsendableHeader);
    EXPECT_EQ(server->control().calls("/wendrel.console.v1.TenantService/ListTenants"), 0);
}

} // namespace
