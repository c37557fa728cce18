#include "tests/api/test_server.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"
#include "wendrel_identity/src/identity_sign_in.h"
#include "wendrel_rpc/src/rpc.h"
#include "wendrel_update/src/channel.h"

#include <QTcpServer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Answers login with a scripted outcome and records logouts.
class ScriptedTransport final : public IdentityTransport
{
public:
    std::function<iv1::LoginResponse()> onLogin;
    std::vector<QString> logouts;
    bool failLogout = false;

    QCoro::Task<iv1::LoginResponse> login(QString, QString, QString) override
    {
        co_return onLogin();
    }
    QCoro::Task<> logout(QString token) override
    {
        logouts.push_back(token);
        if (failLogout)
            throw RpcError(14, "down");
        co_return;
    }
};

struct Outcome
{
    std::function<iv1::LoginResponse()> login;
    IdentityResult expected;
};

bool sameResult(const IdentityResult &a, const IdentityResult &b)
{
    if (a.index() != b.index())
        return false;
    if (auto *x = std::get_if<IdentityRefused>(&a)) {
        auto *y = std::get_if<IdentityRefused>(&b);
        return x->message == y->message && x->secondFactor == y->secondFactor &&
               x->fallback == y->fallback;
    }
    if (auto *x = std::get_if<IdentityOk>(&a))
        return x->token == std::get<IdentityOk>(b).token &&
               x->idleTimeout == std::get<IdentityOk>(b).idleTimeout;
    return true;
}

iv1::LoginResponse fails(int code, std::string message)
{
    throw RpcError(code, std::move(message));
}

TEST(IdentitySignInTest, ClassifiesEveryOutcome)
{
    const std::vector<Outcome> cases = {
        {[] { return fails(16, "Second factor required"); },
         IdentityRefused{"Second factor required", true, false}},
        {[] { return fails(16, "Wrong user name or password"); },
         IdentityRefused{"Wrong user name or password", false, false}},
        {[] { return fails(5, ""); }, IdentityRefused{"NOT_FOUND", false, true}},
        {[] { return fails(12, "no sign-in here"); },
         IdentityRefused{"no sign-in here", false, true}},
        {[] { return fails(7, "SECOND FACTOR locked"); },
         IdentityRefused{"SECOND FACTOR locked", false, false}},
        {[] { return fails(14, "connection refused"); }, IdentityUnavailable{}},
        {[] { return fails(4, ""); }, IdentityUnavailable{}},
        {[]() -> iv1::LoginResponse { throw std::runtime_error("not gRPC"); },
         IdentityUnavailable{}},
        {[] {
             iv1::LoginResponse r;
             r.set_token("tok");
             r.set_idle_timeout_seconds(900);
             return r;
         },
         IdentityOk{"tok", 900s}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto transport = std::make_unique<ScriptedTransport>();
        transport->onLogin = cases[i].login;
        auto *seen = transport.get();
        IdentitySignIn signIn(std::move(transport));
        EXPECT_TRUE(sameResult(awaitTask(signIn.login("u", "p", "")), cases[i].expected));
        EXPECT_TRUE(seen->logouts.empty());
    }
}

TEST(IdentitySignInTest, AnUnfinishedAccountIsLoggedOutAndRestricted)
{
    for (const bool enrolment : {true, false}) {
        auto transport = std::make_unique<ScriptedTransport>();
        transport->onLogin = [enrolment] {
            iv1::LoginResponse r;
            r.set_token("half-token");
            enrolment ? r.set_needs_enrolment(true) : r.set_must_change_password(true);
            return r;
        };
        transport->failLogout = true; // a failing logout changes nothing
        auto *seen = transport.get();
        IdentitySignIn signIn(std::move(transport));
        EXPECT_TRUE(std::holds_alternative<IdentityRestricted>(
            awaitTask(signIn.login("u", "p", "123456"))));
        EXPECT_EQ(seen->logouts, std::vector<QString>{"half-token"});
    }
}

class IdentityOverTheWire : public ::testing::Test
{
protected:
    IdentityOverTheWire() : server(readDevFile("identity.crt"), readDevFile("identity.key"))
    {
        setProcessSignalSink(&sink);
    }
    ~IdentityOverTheWire() override { setProcessSignalSink(nullptr); }

    Endpoint endpoint(int port) const
    {
        return {QStringLiteral("127.0.0.1"), port, QStringLiteral("identity.quarrow.test")};
    }

    struct NullSink final : UpdateSignalSink
    {
        void noteSignals(const ServerSignals &) override {}
    } sink;
    TestServer server;
};

TEST_F(IdentityOverTheWire, SignsInAndOutWithTheRightMetadata)
{
    auto signIn = IdentitySignIn::grpc(readDevFile("ca.crt"), endpoint(server.port()));
    const IdentityResult result = awaitTask(signIn->login("grace", "pw", "123456"));
    ASSERT_TRUE(std::holds_alternative<IdentityOk>(result));
    EXPECT_EQ(std::get<IdentityOk>(result).token, "identity-token-for-grace");
    const auto login = server.lastCall("identity.Login");
    EXPECT_FALSE(login->header("authorization"));
    EXPECT_EQ(login->header("x-wendrel-app"), "quarrow/1.0.0+10");
    EXPECT_EQ(login->header("user-agent").value_or("").rfind("Quarrow 1.0.0 macOS", 0), 0u);

    awaitTask(signIn->logout("identity-token-for-grace"));
    const auto logout = server.lastCall("identity.Logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->header("authorization"), "Bearer identity-token-for-grace");
    EXPECT_EQ(logout->header("x-wendrel-app"), "quarrow/1.0.0+10");
}

TEST_F(IdentityOverTheWire, ServerRefusalsAndEnrolmentTravelIntact)
{
    auto signIn = IdentitySignIn::grpc(readDevFile("ca.crt"), endpoint(server.port()));
    ServerScript script;
    script.fail = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "Second factor required");
    server.setScript(script);
    EXPECT_TRUE(sameResult(awaitTask(signIn->login("grace", "pw", "")),
                           IdentityRefused{"Second factor required", true, false}));

    script = {};
    script.identityLogin.set_token("half");
    script.identityLogin.set_needs_enrolment(true);
    server.setScript(script);
    EXPECT_TRUE(
        std::holds_alternative<IdentityRestricted>(awaitTask(signIn->login("new", "pw", ""))));
    EXPECT_EQ(server.lastCall("identity.Logout")->header("authorization"), "Bearer half");
}

TEST_F(IdentityOverTheWire, DeadlineAndUnreachableServiceAreUnavailable)
{
    ServerScript slow;
    slow.delay = 1500ms;
    server.setScript(slow);
    IdentitySignIn slowSignIn(std::make_unique<GrpcIdentityTransport>(
        createIdentityChannel(readDevFile("ca.crt"), endpoint(server.port())), 150ms));
    EXPECT_TRUE(
        std::holds_alternative<IdentityUnavailable>(awaitTask(slowSignIn.login("u", "p", ""))));

    int closedPort = 0;
    {
        QTcpServer probe; // a port that was free a moment ago and now has no listener
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    auto nowhere = IdentitySignIn::grpc(readDevFile("ca.crt"), endpoint(closedPort));
    EXPECT_TRUE(
        std::holds_alternative<IdentityUnavailable>(awaitTask(nowhere->login("u", "p", ""))));
    awaitTask(nowhere->logout("whatever")); // never fails
}

} // namespace
