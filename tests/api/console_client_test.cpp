/*
 * Runs the gRPC console client against an in-process TLS server on the loopback address and checks
 * both ends: what the caller gets back and what the server recorded. A test loads a ServerScript
 * (failure, delay, headers, trailers, watch events), makes calls through a client from the
 * fixture, then reads the server's call list, the expiry counter or the hints in the sink. The
 * signal sink is process-wide, so the fixture sets it before a test and clears it afterwards.
 * Hints and stream events arrive through the GUI thread's event loop, which is why tests wait with
 * waitUntil() instead of checking at once. The later tests need no server: they cover error
 * conversion, wire compatibility and the loading of the trust root.
 */
#include "app/api/grpc_api.h"
#include "app/api/tenant_details.h"
#include "app/api/tls.h"
#include "tests/api/test_server.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"
#include "wendrel_identity/src/identity_sign_in.h"
#include "wendrel_rpc/src/channel.h"
#include "wendrel_update/src/channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using google::protobuf::util::MessageDifferencer;

// Keeps the hints in order of arrival. Tests clear `seen` between steps, so that back() belongs to
// the call just made.
class RecordingSink final : public UpdateSignalSink
{
public:
    void noteSignals(const ServerSignals &hints) override
    {
        // Hints must be delivered on the GUI thread, whichever thread gRPC finished the call on.
        // `seen` has no lock and relies on this.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        seen.push_back(hints);
    }
    std::vector<ServerSignals> seen;
};

// Awaits a call that is expected to fail and returns its ApiError for closer checks. An exception
// of another type is not caught here and fails the test by itself.
template <class T> ApiError failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const ApiError &e) {
        return e;
    }
    // Marks the test as failed but goes on: the `ok` error returned next lets the caller's own
    // comparisons run and show what was expected.
    ADD_FAILURE() << "the call succeeded";
    return ApiError(ApiCode::ok, QString());
}

Endpoint consoleAt(int port, QString serverName = QStringLiteral("console.quarrow.test"))
{
    return {QStringLiteral("127.0.0.1"), port, std::move(serverName)};
}

class ConsoleClient : public ::testing::Test
{
protected:
    ConsoleClient() : server(readDevFile("console.crt"), readDevFile("console.key"))
    {
        setProcessSignalSink(&sink);
    }
    // Runs before the members are destroyed, so the process-wide pointer is cleared while `sink`
    // still exists.
    ~ConsoleClient() override { setProcessSignalSink(nullptr); }

    // The expiry callback only counts and refers to this fixture. The default deadline is long, so
    // that a slow machine does not turn other results into code 4; the deadline test passes its
    // own.
    std::unique_ptr<GrpcTenantApi> client(std::chrono::milliseconds deadline = 20s)
    {
        return std::make_unique<GrpcTenantApi>(
            readDevFile("ca.crt"), consoleAt(server.port()), [this] { ++expiries; }, deadline);
    }

    // Starts from a fresh script, so headers, trailers or a delay from an earlier step do not
    // carry over into the failing one.
    void failWith(grpc::Status status)
    {
        ServerScript script;
        script.fail = std::move(status);
        server.setScript(script);
    }

    RecordingSink sink;
    TestServer server;
    int expiries = 0;
};

TEST_F(ConsoleClient, EveryOperationRoundTrips)
{
    auto api = client();
    api->setToken(QStringLiteral("tok"));

    const auto login = awaitTask(api->login("ada", "pw", "123456"));
    EXPECT_EQ(login.token(), "console-token-for-ada/123456");
    EXPECT_EQ(awaitTask(api->whoAmI()).roles(0), cv1::ROLE_VIEWER);
    awaitTask(api->logout());

    const auto tenants = awaitTask(api->listTenants());
    ASSERT_EQ(tenants.tenants_size(), 2);
    EXPECT_EQ(tenants.version(), 42);
    EXPECT_EQ(tenants.tenants(0).company().at("name"), "Example t1");
    EXPECT_TRUE(tenants.tenants(0).has_live());
    // As the store keeps them: packed.
    const TenantList held = awaitTask(api->tenantList());
    EXPECT_EQ(held.version, 42);
    ASSERT_EQ(held.tenants.size(), 2);
    // In the packed form company() reads as empty although the server sent it. withDetails()
    // restores it, and the comparison with the unpacked answer shows that nothing else was lost on
    // the way.
    EXPECT_TRUE(held.tenants[0].company().empty());
    EXPECT_TRUE(MessageDifferencer::Equals(withDetails(held.tenants[0]), tenants.tenants(0)));
    // A single tenant comes packed as well, so its company fields are readable only after
    // withDetails().
    const cv1::Tenant one = awaitTask(api->getTenant("t9"));
    EXPECT_EQ(one.name(), "Tenant t9");
    EXPECT_TRUE(one.company().empty());
    EXPECT_EQ(withDetails(one).company().at("name"), "Example t9");

    // The server echoes the tenant filter into the relay: "t1" shows that the filter was sent, ""
    // that leaving it out sends none.
    EXPECT_EQ(awaitTask(api->listRelays("t1")).relays(0).tenant(), "t1");
    EXPECT_EQ(awaitTask(api->listRelays()).relays(0).tenant(), "");
    EXPECT_TRUE(awaitTask(api->getRelay("r5")).hub());

    // The answer is derived from the request, which shows that the fields arrived: page size 3
    // gives three gateways, and page token "abc" comes back as "abc+".
    cv1::ListGatewaysRequest page;
    page.set_page_size(3);
    page.set_tenant_id("t1");
    page.set_page_token("abc");
    const auto gateways = awaitTask(api->listGateways(page));
    EXPECT_EQ(gateways.gateways_size(), 3);
    EXPECT_EQ(gateways.total(), 1234);
    EXPECT_EQ(gateways.next_page_token(), "abc+");
    EXPECT_TRUE(awaitTask(api->getGateway("g1")).live().connected());

    cv1::ListAuditRequest audit;
    audit.set_object_id("t1");
    EXPECT_EQ(awaitTask(api->listAudit(audit)).entries(0).object_id(), "t1");

    std::vector<std::string> methods;
    for (const auto &call : server.calls())
        methods.push_back(call.method);
    // Call order counts here. ListTenants appears twice because listTenants() and tenantList() use
    // the same RPC and differ only in the form they return.
    EXPECT_EQ(methods, (std::vector<std::string>{
                           "console.Login", "console.WhoAmI", "console.Logout", "ListTenants",
                           "ListTenants", "GetTenant", "ListRelays", "ListRelays", "GetRelay",
                           "ListGateways", "GetGateway", "ListAudit"}));
}

TEST_F(ConsoleClient, CompletionsResumeOnTheGuiThread)
{
    auto api = client();
    // The api is passed as a parameter, not captured: a coroutine keeps its parameters in its
    // frame, while captures would live in this temporary lambda, gone before the task is awaited.
    auto task = [](TenantApi &a) -> QCoro::Task<QThread *> {
        co_await a.listTenants();
        co_return QThread::currentThread();
    }(*api);
    EXPECT_EQ(awaitTask(std::move(task)), QCoreApplication::instance()->thread());
}

TEST_F(ConsoleClient, SendsAuthorizationExactlyWhenATokenIsSet)
{
    auto api = client();
    awaitTask(api->listTenants());
    // header() gives an empty optional when the header is absent, so this tells "not sent" apart
    // from "sent empty".
    EXPECT_FALSE(server.lastCall("ListTenants")->header("authorization"));

    api->setToken(QStringLiteral("s3cret")); // after the stubs exist
    awaitTask(api->listTenants());
    EXPECT_EQ(server.lastCall("ListTenants")->header("authorization"), "Bearer s3cret");
}

TEST_F(ConsoleClient, LabelsEveryCallWithAppHeaderUserAgentAndServerName)
{
    auto api = client();
    awaitTask(api->listTenants());
    awaitTask(api->login("a", "b", ""));
    auto stream = api->watch();
    // The stream must have ended before the call list is read; otherwise the Watch call might not
    // have reached the server yet.
    ASSERT_TRUE(waitUntil([&] { return stream->isEnded(); }));
    for (const auto &call : server.calls()) {
        SCOPED_TRACE(call.method);
        EXPECT_EQ(call.header("x-wendrel-app"), "quarrow/1.0.0+10");
        // rfind() from position 0 is a "starts with" test. The rest is left open because gRPC
        // appends its own library name to the user agent.
        EXPECT_EQ(call.header("user-agent").value_or("").rfind("Quarrow 1.0.0 macOS", 0), 0u)
            << call.header("user-agent").value_or("");
        EXPECT_EQ(call.header(":authority"), "console.quarrow.test");
    }
    // Without this count the loop would also pass if one of the three calls, Login, ListTenants or
    // Watch, had never been recorded.
    EXPECT_EQ(server.calls().size(), 3u);
}

TEST_F(ConsoleClient, WithoutAnUpdaterCallsGoOutUnlabelled)
{
    // The app label depends on a sink being set. It is removed before the client is made, so the
    // client never sees one.
    setProcessSignalSink(nullptr);
    auto api = client();
    awaitTask(api->listTenants());
    EXPECT_FALSE(server.lastCall("ListTenants")->header("x-wendrel-app"));
}

TEST_F(ConsoleClient, RefusesAServerFromAnotherAuthorityOrName)
{
    TestServer rogue(readDevFile("rogue-console.crt"), readDevFile("rogue-console.key"));
    // First case: the server's certificate comes from an authority that ca.crt does not vouch for.
    GrpcTenantApi wrongCa(readDevFile("ca.crt"), consoleAt(rogue.port()), [] {});
    const ApiError a = failureOf(wrongCa.listTenants());
    EXPECT_EQ(a.code(), 14);
    EXPECT_EQ(a.message(), "Cannot reach the server (TLS certificate not trusted). Ask an "
                           "administrator to check the server's certificate.");

    // Second case: the authority is right, but the certificate is for the console's name and the
    // client expects the identity server's.
    GrpcTenantApi wrongName(readDevFile("ca.crt"),
                            consoleAt(server.port(), QStringLiteral("identity.quarrow.test")),
                            [] {});
    EXPECT_EQ(failureOf(wrongName.listTenants()).code(), 14);
    // Both refusals happen in the TLS handshake, so no request, and no token with it, gets as far
    // as either server.
    EXPECT_TRUE(rogue.calls().empty());
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(ConsoleClient, AClosedPortReadsConnectionRefused)
{
    int closed = 0;
    {
        // Lives only long enough to obtain a port that was just free. Once it is destroyed nothing
        // listens there, and connecting is refused instead of timing out.
        TestServer gone(readDevFile("console.crt"), readDevFile("console.key"));
        closed = gone.port();
    }
    GrpcTenantApi api(readDevFile("ca.crt"), consoleAt(closed), [] {});
    const ApiError e = failureOf(api.listTenants());
    EXPECT_EQ(e.code(), 14);
    EXPECT_EQ(e.message(), "Cannot reach the server (connection refused). The server may be down "
                           "or restarting: try again in a moment, and if it keeps happening, ask "
                           "an administrator.");
}

// The user reads a short cause and what to do next, never gRPC's own words.
TEST(UnreachableServer, TheDetailIsShortAndHumanAndSaysWhatToDo)
{
    const QString network = QStringLiteral("Check the network connection, then try again.");
    const QString certificate =
        QStringLiteral("Ask an administrator to check the server's certificate.");
    const QString down = QStringLiteral("The server may be down or restarting: try again in a "
                                        "moment, and if it keeps happening, ask an administrator.");
    struct Case
    {
        std::string grpcText;
        QString detail;
        QString nextStep;
    };
    // The cause is found inside gRPC's longer text, so several wordings share one detail: "Timeout
    // occurred" and "Handshake timed out" both read "timed out". An unknown connect failure
    // becomes "no connection", while a text that is no connect failure, such as "maintenance", is
    // kept as it is.
    const std::vector<Case> cases = {
        {"failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9300: Failed "
         "to connect to remote host: Connection refused",
         "connection refused", down},
        {"failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.9:9300: Failed to "
         "connect to remote host: Timeout occurred: FD Shutdown",
         "timed out", network},
        // A path that carries nothing: TCP connects, the TLS handshake never finishes.
        {"failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9300: "
         "Handshake timed out",
         "timed out", network},
        {"failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9300: Ssl "
         "handshake failed: SSL_ERROR_SSL: error:0A000086:SSL routines::certificate verify failed",
         "TLS certificate not trusted", certificate},
        {"DNS resolution failed for console.example:9300: C-ares status is not ARES_SUCCESS",
         "server name not found", network},
        {"failed to connect to all addresses; last error: UNKNOWN: something new", "no connection",
         network},
        {"maintenance", "maintenance", down},
    };
    for (const Case &c : cases) {
        // Both parts go into one arg() call, which fills the places in a single pass; a percent
        // sign in the detail could not be taken for a place of its own.
        EXPECT_EQ(ApiError::fromStatus(14, c.grpcText).message(),
                  QStringLiteral("Cannot reach the server (%1). %2").arg(c.detail, c.nextStep))
            << c.grpcText;
    }
}

TEST_F(ConsoleClient, ADeadlinePassesAsCode4)
{
    auto api = client(150ms);
    ServerScript slow;
    // Ten times the client's 150 ms deadline, so the deadline passes first even when the machine
    // is slow.
    slow.delay = 1500ms;
    server.setScript(slow);
    const ApiError e = failureOf(api->getTenant("t1"));
    EXPECT_EQ(e.code(), 4);
    EXPECT_EQ(e.message(), "The server did not answer in time. Check the network connection, "
                           "then try again.");
}

TEST_F(ConsoleClient, MapsServerStatusesToApiErrors)
{
    struct Case
    {
        grpc::Status status;
        int code;
        QString message;
    };
    // An empty message falls back to the status name, and UNAVAILABLE (14) is the code here whose
    // text is wrapped in advice. The last case checks that text beyond ASCII survives the trip.
    const std::vector<Case> cases = {
        {{grpc::StatusCode::PERMISSION_DENIED, ""}, 7, "PERMISSION_DENIED"},
        {{grpc::StatusCode::NOT_FOUND, "no tenant t1"}, 5, "no tenant t1"},
        {{grpc::StatusCode::UNAVAILABLE, "maintenance"},
         14,
         "Cannot reach the server (maintenance). The server may be down or restarting: try "
         "again in a moment, and if it keeps happening, ask an administrator."},
        {{grpc::StatusCode::UNAVAILABLE, ""},
         14,
         "Cannot reach the server (UNAVAILABLE). The server may be down or restarting: try "
         "again in a moment, and if it keeps happening, ask an administrator."},
        {{grpc::StatusCode::INVALID_ARGUMENT, "Größe ungültig"}, 3, "Größe ungültig"},
    };
    auto api = client();
    for (const auto &c : cases) {
        failWith(c.status);
        const ApiError e = failureOf(api->getRelay("r1"));
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST_F(ConsoleClient, UnauthenticatedEndsTheSessionOnlyWithATokenAndNotForLogin)
{
    failWith({grpc::StatusCode::UNAUTHENTICATED, "token expired"});
    auto api = client();

    EXPECT_EQ(failureOf(api->whoAmI()).code(), 16); // no token yet
    EXPECT_EQ(expiries, 0);

    api->setToken(QStringLiteral("old"));
    // A refused login means wrong credentials, not a lost session, so it must not count as an
    // expiry even while an old token is set.
    EXPECT_EQ(failureOf(api->login("a", "b", "")).code(), 16);
    EXPECT_EQ(expiries, 0);

    EXPECT_EQ(failureOf(api->listTenants()).message(), "token expired");
    EXPECT_EQ(expiries, 1);
    failureOf(api->getGateway("g"));
    EXPECT_EQ(expiries, 2); // once per failing call; the session ignores repeats

    // PERMISSION_DENIED concerns one action and leaves the session valid: the count stays at 2.
    failWith({grpc::StatusCode::PERMISSION_DENIED, "no"});
    failureOf(api->listTenants());
    EXPECT_EQ(expiries, 2);
}

TEST_F(ConsoleClient, AClientDestroyedDuringACallNeitherCrashesNorReportsExpiry)
{
    failWith({grpc::StatusCode::UNAUTHENTICATED, ""});
    auto api = client();
    api->setToken(QStringLiteral("t"));
    // The task starts running when it is created, so the request is already under way when the
    // client is destroyed on the next line.
    auto task = api->listTenants();
    api.reset();
    // The caller still gets the server's answer, but the expiry callback must stay silent, since
    // its owner may be gone along with the client.
    EXPECT_EQ(failureOf(std::move(task)).code(), 16);
    EXPECT_EQ(expiries, 0);
}

TEST_F(ConsoleClient, ClosedClientRefusesNewCalls)
{
    auto api = client();
    api->close();
    EXPECT_EQ(failureOf(api->listTenants()).code(), 14);
    // watch() has no task to carry an error, so it throws directly instead of returning a stream
    // that would never open.
    EXPECT_THROW(api->watch(), ApiError);
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(ConsoleClient, WatchDeliversEventsInOrderThenTheServersStatus)
{
    ServerScript script;
    for (int i = 0; i < 50; ++i) {
        cv1::ChangeEvent event;
        event.set_kind(i == 0 ? cv1::CHANGE_EVENT_KIND_READY : cv1::CHANGE_EVENT_KIND_UPDATED);
        event.set_object_type("tenant");
        event.set_object_id("t" + std::to_string(i));
        // The version equals the position in the script, so the loop further down detects a lost,
        // repeated or reordered event.
        event.set_version(i);
        script.watchEvents.push_back(event);
    }
    script.watchEnd = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "revoked");
    server.setScript(script);

    auto api = client();
    api->setToken(QStringLiteral("tok"));
    auto stream = api->watch();
    std::vector<int64_t> versions;
    std::optional<ApiError> error;
    int ends = 0;
    QObject::connect(stream.get(), &WatchStream::eventReceived, stream.get(),
                     [&](const cv1::ChangeEvent &e) {
                         // Events still queued when the server's status arrives must be delivered
                         // before `ended`, never after it.
                         EXPECT_EQ(ends, 0);
                         versions.push_back(e.version());
                     });
    QObject::connect(stream.get(), &WatchStream::ended, stream.get(),
                     [&](const std::optional<ApiError> &e) { ++ends, error = e; });
    ASSERT_TRUE(waitUntil([&] { return ends > 0; }));

    ASSERT_EQ(versions.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(versions[size_t(i)], i);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 16);
    EXPECT_EQ(error->message(), "revoked");
    EXPECT_EQ(expiries, 0); // the watch controller decides about expiry

    const auto request = server.lastWatchRequest();
    // The test names no object types; the client itself asks for these three.
    EXPECT_EQ(
        std::vector<std::string>(request.object_types().begin(), request.object_types().end()),
        (std::vector<std::string>{"tenant", "relay", "gateway"}));
    EXPECT_EQ(server.lastCall("Watch")->header("authorization"), "Bearer tok");
}

TEST_F(ConsoleClient, WatchEndsCleanlyWhenTheServerClosesAndCanBeCancelled)
{
    auto api = client();
    auto closed = api->watch();
    // Two layers: the outer optional says whether `ended` was heard, the inner one whether it
    // carried an error. A clean close is outer set, inner empty.
    std::optional<std::optional<ApiError>> closedEnd;
    QObject::connect(closed.get(), &WatchStream::ended, closed.get(),
                     [&](const std::optional<ApiError> &e) { closedEnd = e; });
    ASSERT_TRUE(waitUntil([&] { return closedEnd.has_value(); }));
    EXPECT_FALSE(closedEnd->has_value());

    ServerScript hold;
    // Keeps the stream open after its events, so that only the client can end it.
    hold.watchHold = true;
    hold.watchEvents.resize(1);
    hold.watchEvents[0].set_kind(cv1::CHANGE_EVENT_KIND_READY);
    server.setScript(hold);
    auto open = api->watch();
    bool ready = false;
    std::optional<ApiError> cancelled;
    QObject::connect(open.get(), &WatchStream::eventReceived, open.get(), [&] { ready = true; });
    QObject::connect(open.get(), &WatchStream::ended, open.get(),
                     [&](const std::optional<ApiError> &e) { cancelled = e; });
    // Waiting for READY makes sure that cancel() meets an open stream and not one still
    // connecting.
    ASSERT_TRUE(waitUntil([&] { return ready; }));
    open->cancel();
    ASSERT_TRUE(waitUntil([&] { return open->isEnded(); }));
    ASSERT_TRUE(cancelled);
    // Code 1 is gRPC's CANCELLED: a stream cancelled by the client ends with an error, unlike one
    // the server closes normally.
    EXPECT_EQ(cancelled->code(), 1);

    // Dropping a live stream cancels it too; the server sees the cancellation.
    auto dropped = api->watch();
    // The two earlier streams and this one make three calls. Dropping it sooner could end it
    // before it reached the server.
    ASSERT_TRUE(waitUntil([&] { return server.calls().size() == 3; }));
    dropped.reset();
    awaitTask(api->listTenants()); // the channel still works
}

TEST_F(ConsoleClient, HandsUpdateHintsFromHeadersTrailersAndRefusalsToTheSink)
{
    auto api = client();
    ServerScript script;
    script.headers.emplace("x-wendrel-app-latest", "1.0.1+11");
    server.setScript(script);
    awaitTask(api->listTenants());
    // Hints are posted to the GUI thread separately from the call's result, so they may arrive
    // after awaitTask() has returned.
    ASSERT_TRUE(waitUntil([&] { return !sink.seen.empty(); }));
    EXPECT_EQ(sink.seen.back().latestBuild, 11);

    sink.seen.clear();
    // Drops the header set before, so the next hint can only come from the trailer. Its value " 12
    // " is also read without the surrounding spaces.
    script = {};
    script.trailers.emplace("x-wendrel-app-minimum", " 12 ");
    server.setScript(script);
    awaitTask(api->listTenants());
    ASSERT_TRUE(waitUntil([&] { return !sink.seen.empty(); }));
    EXPECT_EQ(sink.seen.back().minimumBuild, 12);

    sink.seen.clear();
    // The prefix marks an update refusal. The sink gets only the text after it, trimmed, with the
    // percent sign and the umlaut intact.
    failWith({grpc::StatusCode::FAILED_PRECONDITION,
              "app-update-required:  Bitte aktualisieren – 100% nötig "});
    const ApiError e = failureOf(api->listTenants());
    EXPECT_EQ(e.code(), 9);
    ASSERT_TRUE(waitUntil([&] { return !sink.seen.empty(); }));
    EXPECT_EQ(sink.seen.back().refusal, QStringLiteral("Bitte aktualisieren – 100% nötig"));

    sink.seen.clear();
    // Same prefix, other status: only FAILED_PRECONDITION (9) makes it a refusal, so this must
    // leave no hint.
    failWith({grpc::StatusCode::INTERNAL, "app-update-required: no"});
    failureOf(api->listTenants());
    server.setScript({});
    awaitTask(api->getTenant("t")); // posts arrive in order, so this fences the ones before
    EXPECT_TRUE(sink.seen.empty()); // empty hints are never passed on
}

TEST_F(ConsoleClient, HintsQueuedForASinkThatIsGoneAreDropped)
{
    int heard = 0;
    struct CountingSink final : UpdateSignalSink
    {
        explicit CountingSink(int &heard) : heard(heard) {}
        void noteSignals(const ServerSignals &) override { ++heard; }
        // The count lives in the test, not in the sink, so it can still be read after the sink is
        // destroyed.
        int &heard;
    };
    auto counting = std::make_unique<CountingSink>(heard);
    setProcessSignalSink(counting.get());
    auto api = client();
    ServerScript script;
    script.headers.emplace("x-wendrel-app-latest", "1.0.1+11");
    server.setScript(script);

    // The answer comes in while the GUI thread is busy, so its hints wait in the queue; the
    // sink goes away before the GUI gets to them.
    auto call = api->listTenants();
    // Blocks this thread without running its event loop, while gRPC's own threads receive the
    // answer and queue the hints.
    QThread::msleep(500);
    ASSERT_EQ(server.calls().size(), 1u);
    setProcessSignalSink(nullptr);
    counting.reset();
    awaitTask(std::move(call));
    // Gives any hint still queued its chance to run. A delivery that kept the old pointer would
    // reach a destroyed sink here.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);
}

TEST(SignedOut, FailsEveryOperationWithoutTouchingTheNetwork)
{
    SignedOutApi api;
    const ApiError e = failureOf(api.listRelays());
    EXPECT_EQ(e.code(), 16);
    EXPECT_EQ(e.message(), "Sign in first.");
    EXPECT_EQ(failureOf(api.login("a", "b", "c")).message(), "Sign in first.");
    EXPECT_EQ(failureOf(api.listAudit({})).code(), 16);
    EXPECT_THROW(api.watch(), ApiError);
}

TEST(ApiErrorTest, ConvertsAnyFailure)
{
    // An ApiError passes through unchanged, another exception becomes `unknown` with its what()
    // text, and a gRPC status without a message takes its name as text.
    EXPECT_EQ(ApiError::from(std::make_exception_ptr(ApiError(ApiCode::permissionDenied, "kept"))),
              ApiError(ApiCode::permissionDenied, "kept"));
    EXPECT_EQ(ApiError::from(std::make_exception_ptr(std::runtime_error("disk on fire"))),
              ApiError(ApiCode::unknown, "disk on fire"));
    EXPECT_EQ(ApiError::from(grpc::Status(grpc::StatusCode::DATA_LOSS, "")),
              ApiError(ApiCode::dataLoss, "DATA_LOSS"));
}

TEST(ApiErrorTest, SecondFactorIsAskedOnlyByUnauthenticated)
{
    // Both the code and the text are needed: the same words under another code do not ask for a
    // second factor, nor does the right code with other words.
    EXPECT_TRUE(
        ApiError(ApiCode::unauthenticated, "Second Factor required").isSecondFactorRequired());
    EXPECT_FALSE(
        ApiError(ApiCode::permissionDenied, "Second Factor required").isSecondFactorRequired());
    EXPECT_FALSE(ApiError(ApiCode::unauthenticated, "wrong password").isSecondFactorRequired());
}

TEST(Wire, UnknownFieldsFromANewerServerDecode)
{
    cv1::Tenant tenant;
    tenant.set_id("t1");
    std::string bytes = tenant.SerializeAsString();
    // A tag is field number times 8 plus wire type, in groups of seven bits, lowest first: b8 06
    // is 0x38 + 6 * 128 = 824 = 103 * 8 + 0, a varint. Likewise c2 06 is 834 = 104 * 8 + 2, a
    // length-prefixed field, here with 3 bytes.
    bytes += std::string("\xb8\x06\x2a", 3);         // field 103, varint 42
    bytes += std::string("\xc2\x06\x03", 3) + "new"; // field 104, bytes
    cv1::Tenant decoded;
    ASSERT_TRUE(decoded.ParseFromString(bytes));
    EXPECT_EQ(decoded.id(), "t1");
    EXPECT_FALSE(decoded.has_live()); // unset live is told apart from a default one
    decoded.mutable_live();
    EXPECT_TRUE(decoded.has_live());

    cv1::ChangeEvent unspecified;
    unspecified.set_object_id("x");
    cv1::ChangeEvent back;
    ASSERT_TRUE(back.ParseFromString(unspecified.SerializeAsString()));
    EXPECT_EQ(back.kind(), cv1::CHANGE_EVENT_KIND_UNSPECIFIED);
}

TEST(BundledServerCa, ReadsTheAssetOrFails)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath("assets");
    QFile file(root.filePath("assets/wendrel-ca.crt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(readDevFile("ca.crt"));
    file.close();
    EXPECT_EQ(awaitTask(loadBundledServerCa(root.path())), readDevFile("ca.crt"));

    QTemporaryDir empty;
    EXPECT_THROW(awaitTask(loadBundledServerCa(empty.path())), std::runtime_error);

    // An emptied, damaged or unreadable file is no trust root either, never "the system's".
    const QByteArray pem = readDevFile("ca.crt");
    // In turn: empty, only white space, no PEM at all, and a certificate cut in half. Each must
    // fail with the "no trust root" message and not just give an empty result.
    for (const QByteArray &content : {QByteArray(), QByteArray("\n  \n"),
                                      QByteArray("not a certificate"), pem.left(pem.size() / 2)}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        try {
            awaitTask(loadBundledServerCa(root.path()));
            ADD_FAILURE() << "accepted " << content.size() << " bytes";
        } catch (const std::runtime_error &e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("no trust root")) << e.what();
        }
    }
    if (::geteuid() != 0) { // root reads anything
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pem);
        file.close();
        // Leaves the owner write access only, so the content is valid but cannot be read.
        file.setPermissions(QFileDevice::WriteOwner);
        EXPECT_THROW(awaitTask(loadBundledServerCa(root.path())), std::runtime_error);
    }
}

TEST(BundledServerCa, ChannelsRefuseEmptyRootsInsteadOfTrustingTheSystem)
{
    // Port 1 is never dialled: bad roots throw in the constructor, and with good ones the
    // constructor returns without needing a connection.
    const Endpoint endpoint{QStringLiteral("127.0.0.1"), 1, QStringLiteral("console.quarrow.test")};
    // gRPC takes empty root certificates as a request for its default ones, which would accept
    // servers signed by public authorities. The client therefore has to refuse them before it
    // makes a channel.
    for (const QByteArray &ca : {QByteArray(), QByteArray("garbage")}) {
        EXPECT_THROW(GrpcTenantApi(ca, endpoint, [] {}), std::invalid_argument);
        EXPECT_THROW(IdentitySignIn::grpc(ca, endpoint), std::invalid_argument);
    }
    EXPECT_EQ(countTrustRoots(readDevFile("ca.crt")), 1);
    EXPECT_NO_THROW(GrpcTenantApi(readDevFile("ca.crt"), endpoint, [] {}));
}

} // namespace
