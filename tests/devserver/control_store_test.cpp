/*
 * Exercises the switches that make the development server misbehave on purpose, the update hints
 * it sends and the update store it serves. Most tests change the server in this process, call it
 * through the client and check what arrives; the last starts the server as a separate program and
 * steers it over HTTP. Many steps depend on timing: waitUntil with a condition that stays false is
 * a fixed pause, used to let data in flight land or to show that nothing arrives. Expected call
 * results are gRPC status codes, with 0 for success.
 */
#include "tests/devserver/devserver_fixture.h"

#include "app/api/tenant_details.h"
#include "devserver/call_control.h"
#include "wendrel_update/src/channel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/evp.h>

namespace {

using devserver::Listener;
namespace method = devserver::method;

using ControlApi = DevServerTest;

TEST_F(ControlApi, FailsTheNextCallsOfOneMethodThenRecovers)
{
    auto api = signedIn("owner");
    // The two failures belong to this method alone: the tenant fetched in between succeeds and
    // uses up neither. The third listing works again, and the counter reaches 3 because failed
    // calls count too.
    server->control().failNext(method::kListTenants, 2, grpc::StatusCode::UNAVAILABLE,
                               "maintenance");
    EXPECT_EQ(failureOf(api->listTenants()).code(), 14);
    EXPECT_EQ(failureOf(api->getTenant(devserver::scenario::kBig)).code(), 0); // other methods
    EXPECT_EQ(failureOf(api->listTenants()).code(), 14);
    EXPECT_EQ(failureOf(api->listTenants()).code(), 0);
    EXPECT_EQ(server->control().calls(method::kListTenants), 3);
}

TEST_F(ControlApi, LatencyHoldsAnswersBack)
{
    // The client waits 200 ms and the server holds the answer for 2000, so the deadline passes
    // first and gives code 4. With the latency back at zero the same client succeeds.
    auto api = client(std::chrono::milliseconds(200));
    server->control().setLatency(std::chrono::milliseconds(2000), method::kLogin);
    EXPECT_EQ(
        failureOf(api->login("owner", QString::fromUtf8(devserver::Accounts::kDefaultPassword), {}))
            .code(),
        4);
    server->control().setLatency(std::chrono::milliseconds(0), method::kLogin);
    EXPECT_EQ(
        failureOf(api->login("owner", QString::fromUtf8(devserver::Accounts::kDefaultPassword), {}))
            .code(),
        0);
}

TEST_F(ControlApi, APerCallDelayLetsALaterCallOvertakeWithNewerData)
{
    auto api = signedIn("owner");
    const QString tenant = QString::fromUtf8(devserver::scenario::kBig);
    // Delays one call only, so the second fetch below is not held back.
    server->control().delayNext(method::kGetTenant, 1, std::chrono::milliseconds(600));

    std::vector<std::string> order;
    // The label is taken by value because the coroutine outlives the call that starts it. The
    // captures are reached through the lambda object, so that must stay alive until both tasks
    // have finished.
    const auto fetch = [&](std::string label) -> QCoro::Task<cv1::Tenant> {
        cv1::Tenant answer = co_await api->getTenant(tenant);
        // Noted when the answer arrives, so the vector holds the order of completion and not that
        // of the requests.
        order.push_back(label);
        co_return answer;
    };
    // A QCoro task starts running at once, so the request goes out before anything awaits it.
    auto slow = fetch("slow");
    // The slow answer is computed now, before the edit; the fast one after it.
    ASSERT_TRUE(waitUntil([&] { return server->control().calls(method::kGetTenant) == 1; }));
    // The call is counted on arrival and answered in the same handler right after; its delay
    // holds back only the sending.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    // The edit must fall between the two computations. After the 200 ms pause about 400 of the 600
    // ms remain for the edit and the whole fast call.
    ASSERT_TRUE(server->registry().editTenant(devserver::scenario::kBig, "grace",
                                              [](cv1::Tenant &t) { t.set_region("moon"); }));
    auto fast = fetch("fast");
    const cv1::Tenant newer = resultOf(std::move(fast));
    const cv1::Tenant older = resultOf(std::move(slow));
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
    EXPECT_EQ(newer.region(), "moon");
    EXPECT_NE(older.region(), "moon");
    // The answer that arrives last carries the lower version, which is how a client can tell that
    // it is outdated.
    EXPECT_LT(older.version(), newer.version());

    // Jitter spreads answers of one method over the range, so some overtake others.
    server->control().setJitter(std::chrono::milliseconds(300), method::kGetTenant);
    std::vector<std::chrono::milliseconds> delays;
    // Asks for the delay directly, without sending calls. Fifty draws from a range of 300 ms that
    // all fall within 100 ms of each other would be extremely unlikely, so the spread check is
    // stable.
    for (int i = 0; i < 50; ++i)
        delays.push_back(server->control().delayFor(method::kGetTenant));
    const auto [low, high] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_GE(low->count(), 0);
    EXPECT_LE(high->count(), 300);
    EXPECT_GT(high->count() - low->count(), 100);
    server->control().setJitter(std::chrono::milliseconds(0), method::kGetTenant);
    // Zero also shows that the one-call delay from above has been used up.
    EXPECT_EQ(server->control().delayFor(method::kGetTenant).count(), 0);
}

TEST_F(ControlApi, HeartbeatsPauseAndResume)
{
    auto api = signedIn("owner");
    std::unique_ptr<WatchStream> stream = api->watch();
    int heartbeats = 0;
    QObject::connect(stream.get(), &WatchStream::eventReceived, stream.get(),
                     [&](const cv1::ChangeEvent &e) {
                         heartbeats += e.kind() == cv1::CHANGE_EVENT_KIND_HEARTBEAT;
                     });
    // At least one heartbeat must come first, or the silence after the pause would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return heartbeats >= 1; }));
    server->pauseHeartbeats(true);
    waitUntil([] { return false; }, std::chrono::milliseconds(200)); // let one in flight land
    // Taken only after the short wait, so a heartbeat sent just before the pause is not mistaken
    // for one sent during it.
    const int before = heartbeats;
    waitUntil([] { return false; }, std::chrono::milliseconds(800)); // over five intervals
    EXPECT_EQ(heartbeats, before);
    server->pauseHeartbeats(false);
    // The stream is the one opened at the start, so pausing must not have ended it.
    EXPECT_TRUE(waitUntil([&] { return heartbeats > before; }));
}

class SilentConsole : public DevServerTest
{
protected:
    // The relay has to be chosen when the server starts, and without it setConsoleSilent throws.
    void SetUp() override
    {
        auto options = smallOptions();
        options.consoleRelay = true;
        startServer(options);
    }
};

TEST_F(SilentConsole, HoldsConnectionsAndAnswersNothingUntilItSpeaksAgain)
{
    auto api = signedIn("owner");
    std::unique_ptr<WatchStream> stream = api->watch();
    int events = 0;
    bool ended = false;
    QObject::connect(stream.get(), &WatchStream::eventReceived, stream.get(),
                     [&](const cv1::ChangeEvent &) { ++events; });
    QObject::connect(stream.get(), &WatchStream::ended, stream.get(),
                     [&](const std::optional<ApiError> &) { ended = true; });
    // Two events show that the stream is running through the relay before it is silenced.
    ASSERT_TRUE(waitUntil([&] { return events >= 2; }));
    EXPECT_GE(server->relayedConnections(), 1);

    server->setConsoleSilent(true);
    EXPECT_TRUE(server->consoleSilent());
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // The 100 ms before this let events already on their way arrive, so any increase from here on
    // would have passed during the silence.
    const int before = events;
    // A call on the open connection and one on a new connection: neither is answered, and
    // neither is refused, so both run into their deadline.
    auto quick = client(std::chrono::milliseconds(700));
    // Any token will do, since the call must not get as far as the token check. If it did, the
    // answer would be 16 and not the expired deadline, 4.
    quick->setToken(QStringLiteral("whatever"));
    const auto fresh = failureOf(quick->listTenants());
    EXPECT_EQ(fresh.code(), 4) << fresh.message().toStdString();
    EXPECT_EQ(events, before); // heartbeats are held back too
    EXPECT_FALSE(ended);       // the connection is kept, not closed
    // The listing was sent but has not reached the service, so it is held in front of it and not
    // merely left unanswered.
    EXPECT_EQ(server->control().calls(method::kListTenants), 0);

    server->setConsoleSilent(false);
    EXPECT_TRUE(waitUntil([&] { return events > before; })); // held bytes come through
    EXPECT_FALSE(ended);
    EXPECT_GT(resultOf(api->listTenants()).tenants_size(), 0);

    // A restart behind the relay keeps the public port.
    const int port = server->port(Listener::console);
    server->stopListening(Listener::console);
    // Stopping the listener, unlike silence, does end the open stream.
    EXPECT_TRUE(waitUntil([&] { return ended; }));
    server->startListening(Listener::console);
    EXPECT_EQ(server->port(Listener::console), port);
    auto again = signedIn("owner");
    EXPECT_GT(resultOf(again->listTenants()).tenants_size(), 0);
}

TEST_F(ControlApi, SilenceNeedsTheRelay)
{
    // Without a relay there is nothing to hold the bytes back, so the request is refused with an
    // exception and the state stays as it was.
    EXPECT_THROW(server->setConsoleSilent(true), std::logic_error);
    EXPECT_FALSE(server->consoleSilent());
}

TEST_F(ControlApi, StopsAndRestartsListeningOnTheSamePort)
{
    auto api = signedIn("owner");
    const int port = server->port(Listener::console);
    server->stopListening(Listener::console);
    // With nobody listening the call fails as unavailable, 14, and does not wait for its deadline
    // as it would during silence.
    EXPECT_EQ(failureOf(api->listTenants()).code(), 14);
    server->startListening(Listener::console);
    // The clients hold a fixed address, so a restart on another port would cut them off for good.
    EXPECT_EQ(server->port(Listener::console), port);
    // The old channel now waits out its reconnect back-off; a fresh client gets through.
    auto again = signedIn("owner");
    EXPECT_EQ(failureOf(again->listTenants()).code(), 0);
}

// Collects the update hints the client channel hands to the process-wide sink.
class RecordingSink final : public UpdateSignalSink
{
public:
    void noteSignals(const ServerSignals &hints) override { seen.push_back(hints); }
    std::vector<ServerSignals> seen;
};

TEST_F(ControlApi, HintsAndRefusalsReachTheClientsUpdateSink)
{
    RecordingSink sink;
    // The sink is process-wide but this one lives on the stack. It must be taken out again at the
    // end of the test, or later calls would report to a destroyed object.
    setProcessSignalSink(&sink);
    devserver::Hints hints;
    // The number after the plus sign is the build, so the client is expected to report 11 as the
    // latest one.
    hints.latest = "1.0.1+11";
    hints.minimum = 9;
    server->control().setHints(hints);
    auto api = client();
    // The sign-in fails on purpose: hints must arrive with a refused call as well.
    EXPECT_EQ(failureOf(api->login("owner", "wrong", {})).code(), 16);
    ASSERT_TRUE(waitUntil([&] { return !sink.seen.empty(); }));
    EXPECT_EQ(sink.seen.front().latestBuild, 11);
    EXPECT_EQ(sink.seen.front().minimumBuild, 9);

    // The running build is 10: refused below 11, let through below 10.
    hints.refusal = "Quarrow 1.0.1 is required.";
    hints.refuseBelow = 11;
    server->control().setHints(hints);
    // Cleared so that the search below can find only signals from the calls that follow.
    sink.seen.clear();
    const ApiError refused = failureOf(api->login("owner", "wrong", {}));
    // The password is wrong here too, so getting 9 and not 16 shows that the build is checked
    // before the credentials. The caller sees the text with a prefix, the sink without it.
    EXPECT_EQ(refused.code(), 9);
    EXPECT_EQ(refused.message(), "app-update-required: Quarrow 1.0.1 is required.");
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(sink.seen.begin(), sink.seen.end(), [](const ServerSignals &s) {
            return s.refusal == QStringLiteral("Quarrow 1.0.1 is required.");
        });
    }));
    // The limit itself is allowed: build 10 is not below 10, so the call gets through to the
    // password check and fails with 16, although the refusal text is still set.
    hints.refuseBelow = 10;
    server->control().setHints(hints);
    EXPECT_EQ(failureOf(api->login("owner", "wrong", {})).code(), 16);
    setProcessSignalSink(nullptr);
}

// GETs from the update store, trusting only the development CA.
struct Fetched
{
    int status = 0;
    QByteArray body;
    qint64 contentLength = -1;
};

Fetched fetch(const QString &url)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities, so a certificate from any other issuer fails the request.
    tls.setCaCertificates(QSslCertificate::fromData(readDevFile("ca.crt")));
    request.setSslConfiguration(tls);
    // Declared after the manager and so deleted before it; the manager would otherwise delete the
    // reply as its child.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    // A 404 is a result the callers check through the status; any other error fails the test here.
    EXPECT_TRUE(reply->error() == QNetworkReply::NoError ||
                reply->error() == QNetworkReply::ContentNotFoundError)
        << reply->errorString().toStdString();
    // A missing length header reads as 0, so comparing the length with a body that has content
    // also proves that the header was sent.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()};
}

bool verifies(const QByteArray &payload, const QByteArray &signature)
{
    const QByteArray key = QByteArray::fromBase64(readDevFile("update-key.pub.b64").trimmed());
    // The file holds the bare public key in base64, without a PEM or DER wrapper, hence the raw
    // constructor.
    EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
        size_t(key.size()));
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the payload is checked
    // in one call. Only a result of 1 means valid; 0 and negative values are failures. The chain
    // stops at a null key or context, and both free functions accept null.
    const bool ok =
        pkey && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.data()),
                         size_t(signature.size()),
                         reinterpret_cast<const unsigned char *>(payload.data()),
                         size_t(payload.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return ok;
}

using UpdateStore = DevServerTest;

TEST_F(UpdateStore, ServesASignedManifestAndTheArchiveItNames)
{
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(server->port(Listener::store));
    const Fetched manifest = fetch(base + "/manifest.json");
    ASSERT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.contentLength, manifest.body.size());
    const QJsonObject envelope = QJsonDocument::fromJson(manifest.body).object();
    EXPECT_EQ(envelope["schema"].toInt(), 1);
    EXPECT_EQ(envelope["key_id"].toString(), "apps-1");
    // The signature covers these decoded bytes exactly. Parsing the JSON and writing it out again
    // could change them, so verification comes before parsing.
    const QByteArray payload = QByteArray::fromBase64(envelope["payload"].toString().toLatin1());
    const QByteArray signature = QByteArray::fromBase64(envelope["sig"].toString().toLatin1());
    // An Ed25519 signature has a fixed length of 64 bytes.
    ASSERT_EQ(signature.size(), 64);
    EXPECT_TRUE(verifies(payload, signature));
    QByteArray tampered = payload;
    // Flips a single bit in the middle; without this, a check that accepts everything would pass
    // unnoticed.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
    EXPECT_FALSE(verifies(tampered, signature));

    const QJsonObject body = QJsonDocument::fromJson(payload).object();
    EXPECT_EQ(body["schema"].toInt(), 1);
    EXPECT_EQ(body["seq"].toInt(), 1);
    const QJsonObject app = body["apps"].toObject()["quarrow"].toObject();
    EXPECT_EQ(app["bundle_id"].toString(), "com.wendrel.quarrow");
    const QJsonObject latest = app["latest"].toObject();
    EXPECT_EQ(latest["build"].toInt(), 11);
    EXPECT_EQ(latest["version"].toString(), "1.0.1");
    const QString zipUrl = latest["zip_url"].toString();
    // The archive must come from the same store, where the development CA is valid.
    ASSERT_TRUE(zipUrl.startsWith(base + "/"));

    const Fetched archive = fetch(zipUrl);
    ASSERT_EQ(archive.status, 200);
    // Size, length header and hash must all describe the bytes actually served, because an updater
    // compares its download with the manifest.
    EXPECT_EQ(archive.body.size(), latest["zip_size"].toInteger());
    EXPECT_EQ(archive.contentLength, archive.body.size());
    EXPECT_EQ(QString::fromStdString(devserver::sha256Hex(archive.body.toStdString())),
              latest["zip_sha256"].toString());
    // The signature with which a zip file that has entries begins.
    EXPECT_TRUE(archive.body.startsWith("PK\x03\x04"));

    EXPECT_EQ(fetch(base + "/archives/other.zip").status, 404);
}

TEST_F(UpdateStore, PublishesMinimumWithdrawnAndANewSequence)
{
    // Starts from the options in force, so only the fields set below change.
    devserver::StoreOptions options = server->store().options();
    options.seq = 8;
    options.minimumBuild = 11;
    options.minimumReason = "Build 10 stops working on 1 July.";
    options.withdrawn = {{10, "Broken sign-in."}};
    // Replaces the manifest while the store keeps listening. The fetch below must see sequence 8,
    // signed anew.
    server->store().publish(options);
    const Fetched manifest = fetch(
        QStringLiteral("https://127.0.0.1:%1/manifest.json").arg(server->port(Listener::store)));
    const QJsonObject envelope = QJsonDocument::fromJson(manifest.body).object();
    const QByteArray payload = QByteArray::fromBase64(envelope["payload"].toString().toLatin1());
    EXPECT_TRUE(verifies(payload, QByteArray::fromBase64(envelope["sig"].toString().toLatin1())));
    const QJsonObject body = QJsonDocument::fromJson(payload).object();
    EXPECT_EQ(body["seq"].toInt(), 8);
    const QJsonObject app = body["apps"].toObject()["quarrow"].toObject();
    EXPECT_EQ(app["minimum"].toObject()["build"].toInt(), 11);
    EXPECT_EQ(app["minimum"].toObject()["reason"].toString(), "Build 10 stops working on 1 July.");
    EXPECT_EQ(app["withdrawn"].toArray().at(0).toObject()["build"].toInt(), 10);
}

TEST(DevServerProcess, StartsOnFreePortsAndObeysItsControlEndpoint)
{
    QProcess process;
    process.setProgram(QStringLiteral(QUARROW_DEVSERVER_PATH));
    // Port 0 lets each listener take a free port; the chosen numbers are read from the program's
    // output. The key directory must be the one that holds the CA the clients here trust.
    process.setArguments({"--console-port", "0", "--identity-port", "0", "--store-port", "0",
                          "--control-port", "0", "--tenants", "30", "--gateways", "500", "--relay",
                          "1", "--bundle", "none", "--keys",
                          QFileInfo(devFile("ca.crt")).absolutePath()});
    process.start();
    QByteArray out;
    // Output may arrive in pieces, so it is collected until the ready line is there and ends in a
    // newline. A port number cut in half would otherwise be parsed as a wrong one.
    ASSERT_TRUE(waitUntil([&] {
        out += process.readAllStandardOutput();
        return out.contains("ready ") && out.endsWith('\n');
    })) << out.toStdString()
        << process.readAllStandardError().toStdString();
    const QString line = QString::fromUtf8(out.mid(out.indexOf("ready "))).trimmed();
    // Skips the six characters of "ready " and splits the rest into pairs: "console=4001
    // control=4002" gives 4001 under "console" and 4002 under "control".
    std::map<QString, int> ports;
    for (const QString &part : line.mid(6).split(' '))
        ports[part.section('=', 0, 0)] = part.section('=', 1).toInt();
    // A name missing from the line reads as 0 from the map, so this also catches a listener that
    // was not announced.
    ASSERT_GT(ports["console"], 0);
    ASSERT_GT(ports["control"], 0);

    GrpcTenantApi api(readDevFile("ca.crt"),
                      {"127.0.0.1", ports["console"], "console.quarrow.test"}, [] {});
    EXPECT_EQ(
        failureOf(api.login("owner", QString::fromUtf8(devserver::Accounts::kDefaultPassword), {}))
            .code(),
        0);

    QNetworkAccessManager network;
    const auto control = [&](const QString &path) {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(ports["control"]).arg(path)))));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // One failure is ordered. The next sign-in uses it up and returns 14, although its password is
    // wrong and would otherwise give 16.
    EXPECT_EQ(control("/fail?method=/wendrel.console.v1.AuthService/Login&code=14&count=1"), 200);
    EXPECT_EQ(failureOf(api.login("owner", "x", {})).code(), 14);
    // A code that gRPC does not define is a bad request, while an unknown path is not found.
    EXPECT_EQ(control("/fail?code=99&method=x"), 400);
    EXPECT_EQ(control("/nothing-here"), 404);
    // This delay and the jitter stay in force for the sign-ins below, so they are kept far under
    // the 500 ms deadline used there.
    EXPECT_EQ(control("/delay-next?method=/wendrel.console.v1.AuthService/Login&ms=10"), 200);
    EXPECT_EQ(control("/jitter?ms=5"), 200);
    EXPECT_EQ(control("/heartbeats?paused=1"), 200);
    // Works because the program was started with its relay on.
    EXPECT_EQ(control("/silence?on=1"), 200);
    GrpcTenantApi patient(
        readDevFile("ca.crt"), {"127.0.0.1", ports["console"], "console.quarrow.test"}, [] {},
        std::chrono::milliseconds(500));
    EXPECT_EQ(failureOf(patient.login("owner", "x", {})).code(), 4); // nothing answers
    EXPECT_EQ(control("/silence?on=0"), 200);
    // Code 16 means that the service answers again; the password is wrong on purpose.
    EXPECT_EQ(failureOf(patient.login("owner", "x", {})).code(), 16);

    // One record edit of a tenant, as a change to follow on screen.
    EXPECT_EQ(control("/edit?tenant=harbor-tv&name=Harbor%20Renamed"), 200);
    // An unknown tenant gives 404, and an edit that names no change gives 400.
    EXPECT_EQ(control("/edit?tenant=no-such-tenant&name=x"), 404);
    EXPECT_EQ(control("/edit?tenant=harbor-tv"), 400);
    // Reading a tenant needs a session, and this client has not kept a token from its earlier
    // sign-ins.
    const auto session =
        resultOf(api.login("owner", QString::fromUtf8(devserver::Accounts::kDefaultPassword), {}));
    api.setToken(QString::fromStdString(session.token()));
    const cv1::Tenant edited = withDetails(resultOf(api.getTenant(QStringLiteral("harbor-tv"))));
    EXPECT_EQ(edited.name(), "Harbor Renamed");
    // Edits made through the endpoint are attributed to "control", so they can be told from those
    // of a user.
    EXPECT_EQ(edited.updated_by(), "control");

    // Asks the program to stop and does not kill it, so exit code 0 shows that it shut down in an
    // orderly way.
    process.terminate();
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitCode(), 0);
}

} // namespace
