/*
 * Runs an in-process devserver and checks two things over real gRPC calls: how sign-in at the
 * identity service turns out, and what a console change stream delivers. The identity tests go
 * through signIn(), which returns a variant to inspect, and then try the resulting tokens on a
 * console client. The stream tests open a Watcher on a signed-in client, change the server
 * directly through its registry, simulation or session controls, and poll with waitUntil until the
 * Watcher has recorded the effect. Events reach a Watcher only while the Qt event loop runs, so a
 * test has to wait before it reads the recorded events.
 */
#include "tests/devserver/devserver_fixture.h"

#include "app/api/tenant_details.h"
#include "devserver/generator.h"
#include "devserver/registry.h"
#include "wendrel_identity/src/identity_sign_in.h"
#include "wendrel_rpc/src/stream.h"

#include <QEvent>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

using devserver::Listener;

class IdentityService : public DevServerTest
{
protected:
    // Makes a fresh client per attempt, so the identity port is asked for again at each call and
    // no connection carries over from an earlier one. Failures come back as alternatives of the
    // result, which is why the task can be awaited without the fixture's settle() wrapper.
    IdentityResult signIn(const QString &user, const QString &password, const QString &code = {})
    {
        auto identity = IdentitySignIn::grpc(readDevFile("ca.crt"), identityEndpoint());
        return QCoro::waitFor(identity->login(user, password, code)); // never throws
    }
};

TEST_F(IdentityService, SignInOutcomes)
{
    struct Case
    {
        const char *user;
        QString password;
        QString code;
        // The rows below use 0 for IdentityOk, 1 for IdentityRefused and 3 for an account that is
        // restricted. The two flags after it are compared only when the result is a refusal, so
        // they have no effect in rows of another kind.
        size_t kind; // index into IdentityResult
        bool secondFactor;
        bool fallback;
    };
    // The three "ada" rows walk through the second factor: no code and a wrong code both give kind
    // 1 with secondFactor set, and the right code gives kind 0. "grace" signs in without a code,
    // and her wrong password is a refusal that does not ask for one.
    const Case cases[] = {
        {"ada", kPassword, {}, 1, true, false},     {"ada", kPassword, "111111", 1, true, false},
        {"ada", kPassword, kCode, 0, false, false}, {"grace", kPassword, {}, 0, false, false},
        {"grace", "wrong", {}, 1, false, false},    {"newbie", kPassword, {}, 3, false, false},
        {"rotate", kPassword, {}, 3, false, false}, {"gone", kPassword, {}, 1, false, false},
        {"owner", kPassword, {}, 1, false, true}, // a console-only account: not known here
    };
    for (const Case &c : cases) {
        // Names the user and code in a failure message, since the rows share the same assertions.
        SCOPED_TRACE(std::string(c.user) + " " + c.code.toStdString());
        const IdentityResult result = signIn(c.user, c.password, c.code);
        ASSERT_EQ(result.index(), c.kind);
        if (const auto *refused = std::get_if<IdentityRefused>(&result)) {
            EXPECT_EQ(refused->secondFactor, c.secondFactor) << refused->message.toStdString();
            EXPECT_EQ(refused->fallback, c.fallback);
        }
    }
    const auto asked = std::get<IdentityRefused>(signIn("ada", kPassword));
    EXPECT_EQ(asked.message, "Second factor required");
    EXPECT_EQ(std::get<IdentityRefused>(signIn("nobody", kPassword)).message, "NOT_FOUND");
    // The restricted accounts' tokens were logged out again by the client.
    EXPECT_EQ(server->control().calls(devserver::method::kIdentityLogout), 2);
}

TEST_F(IdentityService, TheConsoleAcceptsIdentityTokensOfLinkedPeopleOnly)
{
    // std::get throws if the sign-in ended in another alternative, so a refused login fails the
    // test here instead of passing an empty token on.
    const auto grace = std::get<IdentityOk>(signIn("grace", kPassword));
    auto api = client();
    api->setToken(grace.token);
    EXPECT_EQ(resultOf(api->whoAmI()).username(), "grace");
    EXPECT_GT(resultOf(api->listTenants()).tenants_size(), 0);

    const auto outsider = std::get<IdentityOk>(signIn("outsider", kPassword));
    auto refused = client();
    refused->setToken(outsider.token);
    // The outsider's sign-in succeeds at the identity service, yet the console answers 7,
    // PERMISSION_DENIED: a valid identity token alone gives no access.
    EXPECT_EQ(failureOf(refused->whoAmI()).code(), 7);

    // Logging out at the identity service ends the token for the console too.
    auto identity = IdentitySignIn::grpc(readDevFile("ca.crt"), identityEndpoint());
    QCoro::waitFor(identity->logout(grace.token));
    // This is the client whose calls succeeded above, still holding the same token, so the change
    // to 16, UNAUTHENTICATED, comes from the logout.
    EXPECT_EQ(failureOf(api->whoAmI()).code(), 16);
}

TEST_F(IdentityService, AStoppedIdentityServiceIsUnavailable)
{
    server->stopListening(Listener::identity);
    EXPECT_TRUE(std::holds_alternative<IdentityUnavailable>(signIn("grace", kPassword)));
    server->startListening(Listener::identity);
    // Signing in again after the restart shows that the outage was reported as a passing state and
    // left nothing behind.
    EXPECT_TRUE(std::holds_alternative<IdentityOk>(signIn("grace", kPassword)));
}

// Collects what one Watch call delivers.
// Sees every event delivered to the object it filters, before it is handled.
class EventSpy final : public QObject
{
public:
    explicit EventSpy(std::function<void(QEvent *)> seen) : _seen(std::move(seen)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        _seen(event);
        // Returning false lets the event go on to its receiver; true would swallow it and the
        // delivery being measured would never happen.
        return false;
    }

private:
    std::function<void(QEvent *)> _seen;
};

// Records the events and the end of one change stream for a test to poll. The connected lambdas
// capture this, so a Watcher must stay where it was constructed and not be moved.
struct Watcher
{
    explicit Watcher(TenantApi &api) : stream(api.watch())
    {
        // The stream is also the context object of both connections, so they are dropped together
        // with it.
        QObject::connect(stream.get(), &WatchStream::eventReceived, stream.get(),
                         [this](const cv1::ChangeEvent &e) { events.push_back(e); });
        QObject::connect(stream.get(), &WatchStream::ended, stream.get(),
                         [this](const std::optional<ApiError> &e) {
                             ended = true;
                             error = e;
                         });
    }
    int count(cv1::ChangeEventKind kind) const
    {
        return int(std::count_if(events.begin(), events.end(),
                                 [kind](const auto &e) { return e.kind() == kind; }));
    }
    // Leaves out READY and HEARTBEAT, whose number depends on timing, so that tests can index and
    // count real changes. The result is a new vector on each call: copy an element out of it, and
    // take begin and end from one stored result.
    std::vector<cv1::ChangeEvent> changes() const
    {
        std::vector<cv1::ChangeEvent> out;
        for (const auto &e : events) {
            if (e.kind() != cv1::CHANGE_EVENT_KIND_READY &&
                e.kind() != cv1::CHANGE_EVENT_KIND_HEARTBEAT)
                out.push_back(e);
        }
        return out;
    }

    std::unique_ptr<WatchStream> stream;
    std::vector<cv1::ChangeEvent> events;
    bool ended = false;
    std::optional<ApiError> error;
};

using WatchService = DevServerTest;

TEST_F(WatchService, ReadyComesFirstThenHeartbeatsAndChanges)
{
    auto api = signedIn("owner");
    Watcher watcher(*api);
    // Two heartbeats prove that the stream keeps running after READY, and give a second READY time
    // to show up before the count is checked.
    ASSERT_TRUE(waitUntil([&] { return watcher.count(cv1::CHANGE_EVENT_KIND_HEARTBEAT) >= 2; }));
    EXPECT_EQ(watcher.events.front().kind(), cv1::CHANGE_EVENT_KIND_READY);
    EXPECT_EQ(watcher.count(cv1::CHANGE_EVENT_KIND_READY), 1);

    const std::string tenant = devserver::scenario::kBig;
    // The edit goes straight to the registry under the name "grace" while the watching client is
    // "owner", so the user in the event can only come from the edit.
    ASSERT_TRUE(server->registry().editTenant(
        tenant, "grace", [](cv1::Tenant &t) { (*t.mutable_settings())["logLevel"] = "trace"; }));
    ASSERT_TRUE(waitUntil([&] { return !watcher.changes().empty(); }));
    const cv1::ChangeEvent edit = watcher.changes().front();
    const cv1::Tenant stored = withDetails(resultOf(api->getTenant(QString::fromStdString(tenant))));
    EXPECT_EQ(edit.kind(), cv1::CHANGE_EVENT_KIND_UPDATED);
    EXPECT_EQ(edit.object_type(), "tenant");
    EXPECT_EQ(edit.object_id(), tenant);
    EXPECT_EQ(edit.user(), "grace");
    EXPECT_EQ(edit.version(), stored.version());
    EXPECT_EQ(stored.updated_by(), "grace");
    EXPECT_EQ(stored.settings().at("logLevel"), "trace");
    cv1::ListAuditRequest audit;
    audit.set_object_id(tenant);
    // One entry is enough because the audit list is expected to start with the newest, which is
    // the edit just made.
    audit.set_page_size(1);
    const auto newest = resultOf(api->listAudit(audit));
    ASSERT_EQ(newest.entries_size(), 1);
    EXPECT_EQ(newest.entries(0).user(), "grace");
    EXPECT_NE(newest.entries(0).after_json().find("\"logLevel\":\"trace\""), std::string::npos);

    // A gateway dropping is a live change of its tenant.
    const std::string gateway = server->registry().gatewayIdsOf(tenant).front();
    ASSERT_TRUE(server->registry().updateGatewayLive(
        gateway, [](cv1::GatewayLive &live) { live.set_connected(false); }));
    ASSERT_TRUE(waitUntil([&] { return watcher.changes().size() >= 2; }));
    // Index 0 is still the tenant edit and index 1 the gateway drop, since heartbeats arriving in
    // between are filtered out.
    const cv1::ChangeEvent live = watcher.changes()[1];
    EXPECT_EQ(live.object_type(), "tenant");
    EXPECT_EQ(live.object_id(), tenant);
    EXPECT_EQ(live.user(), "live");
    EXPECT_FALSE(resultOf(api->getGateway(QString::fromStdString(gateway))).live().connected());
}

TEST_F(WatchService, ABusyGuiThreadHoldsTheReaderBackInsteadOfQueueingEvents)
{
    auto api = signedIn("owner");
    Watcher watcher(*api);
    ASSERT_TRUE(waitUntil([&] { return watcher.count(cv1::CHANGE_EVENT_KIND_READY) == 1; }));

    // The GUI thread is busy (it processes no events) while the server sends a burst of three
    // times what the client may read ahead.
    const int burst = 3 * int(rpc::kStreamQueueLimit);
    const std::string gateway = server->registry().gatewayIdsOf(devserver::scenario::kBig).front();
    // Flipping the flag, rather than setting it, makes every update differ from the one before, so
    // each counts as a change.
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE(server->registry().updateGatewayLive(
            gateway, [](cv1::GatewayLive &live) { live.set_connected(!live.connected()); }));
    // Sleeping blocks this thread without running its event loop, which gives the reader time to
    // fill its inbox while nothing is delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    // The client read ahead until its inbox was full and then stopped: the GUI's first turn
    // takes exactly the full inbox, the rest was still in gRPC's buffers or at the server.
    const size_t before = watcher.events.size();
    std::optional<size_t> afterFirst;
    // One sendPostedEvents call can handle several turns, because events posted while it runs are
    // handled too. The spy sees an event before its handler runs, so the first MetaCall that finds
    // more events than before marks the end of the first turn. With 1 event before and a limit of
    // L, it records 1 + L, a difference of L. If no further MetaCall follows, the final size is
    // used instead.
    EventSpy spy([&](QEvent *event) {
        if (event->type() == QEvent::MetaCall && !afterFirst && watcher.events.size() > before)
            afterFirst = watcher.events.size();
    });
    QCoreApplication::instance()->installEventFilter(&spy);
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    QCoreApplication::instance()->removeEventFilter(&spy);
    EXPECT_EQ(afterFirst.value_or(watcher.events.size()) - before, rpc::kStreamQueueLimit);

    // Nothing is lost: the whole burst arrives, in order, once the GUI reads again.
    ASSERT_TRUE(waitUntil([&] { return int(watcher.changes().size()) >= burst; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(int(watcher.changes().size()), burst);
    const auto changes = watcher.changes();
    // Times are compared as whole nanoseconds, so 2 s and 5 ns becomes 2,000,000,005. Equal times
    // pass, as is_sorted only objects to a later event with a smaller time.
    EXPECT_TRUE(std::is_sorted(changes.begin(), changes.end(), [](const auto &a, const auto &b) {
        return a.time().seconds() * 1'000'000'000LL + a.time().nanos() <
               b.time().seconds() * 1'000'000'000LL + b.time().nanos();
    }));
    EXPECT_FALSE(watcher.ended);
}

TEST_F(WatchService, EverySimulatedChangeIsAnnouncedAndVisible)
{
    auto api = signedIn("viewer");
    Watcher watcher(*api);
    // The stream must be open before the first step, or early changes would be made without being
    // announced to it.
    ASSERT_TRUE(waitUntil([&] { return watcher.count(cv1::CHANGE_EVENT_KIND_READY) == 1; }));
    int made = 0;
    for (int i = 0; i < 400; ++i)
        made += !server->simulation().step().empty();
    ASSERT_GT(made, 300);
    // Events arrive in order: once a last marker edit is in, every earlier change is too.
    ASSERT_TRUE(server->registry().editTenant(devserver::scenario::kShadow, "marker",
                                              [](cv1::Tenant &t) { t.set_max_devices(1); }));
    ASSERT_TRUE(waitUntil(
        [&] { return !watcher.changes().empty() && watcher.changes().back().user() == "marker"; }));
    // Every change announces at least one event; edge changes also announce the tenant.
    EXPECT_GT(int(watcher.changes().size()), made);

    std::map<std::string, int64_t> lastRecordVersion;
    std::set<std::string> kinds;
    for (const cv1::ChangeEvent &e : watcher.changes()) {
        SCOPED_TRACE(e.ShortDebugString());
        EXPECT_FALSE(e.user().empty());
        EXPECT_TRUE(e.has_time());
        kinds.insert(e.object_type() + "/" + std::to_string(e.kind()));
        // Live changes are left out of the version check. The others are compared per object type,
        // and a type not seen before starts from 0, so its first version must be positive.
        if (e.user() != "live") {
            // Record versions only grow.
            EXPECT_GT(e.version(), lastRecordVersion[e.object_type()]);
            lastRecordVersion[e.object_type()] = e.version();
        }
    }
    EXPECT_TRUE(kinds.count("tenant/4"));
    EXPECT_TRUE(kinds.count("gateway/3"));
    EXPECT_TRUE(kinds.count("gateway/4"));
    EXPECT_TRUE(kinds.count("gateway/5"));
    EXPECT_TRUE(kinds.count("relay/4"));

    // The latest word on each object matches what Get answers now.
    std::map<std::pair<std::string, std::string>, cv1::ChangeEvent> latest;
    // Later events overwrite earlier ones under the same type and id, which leaves the last event
    // for each object.
    for (const cv1::ChangeEvent &e : watcher.changes())
        latest[{e.object_type(), e.object_id()}] = e;
    for (const auto &[key, e] : latest) {
        SCOPED_TRACE(e.ShortDebugString());
        const QString id = QString::fromStdString(e.object_id());
        if (e.kind() == cv1::CHANGE_EVENT_KIND_DELETED) {
            const ApiError gone = e.object_type() == "gateway" ? failureOf(api->getGateway(id))
                                                               : failureOf(api->getRelay(id));
            // Code 5 is NOT_FOUND: an object whose last event is a deletion can no longer be
            // fetched.
            EXPECT_EQ(gone.code(), 5);
        } else if (e.object_type() == "tenant") {
            EXPECT_EQ(resultOf(api->getTenant(id)).version(), e.version());
        } else if (e.object_type() == "relay") {
            EXPECT_EQ(resultOf(api->getRelay(id)).version(), e.version());
        } else {
            EXPECT_EQ(resultOf(api->getGateway(id)).version(), e.version());
        }
    }
}

TEST_F(WatchService, RevokedTokensEndTheStreamWithUnauthenticated)
{
    auto api = signedIn("owner");
    Watcher watcher(*api);
    ASSERT_TRUE(waitUntil([&] { return watcher.count(cv1::CHANGE_EVENT_KIND_READY) == 1; }));
    server->revokeAllTokens();
    ASSERT_TRUE(waitUntil([&] { return watcher.ended; }));
    // Stops the test if the stream ended without an error, before the optional is dereferenced.
    ASSERT_TRUE(watcher.error);
    EXPECT_EQ(watcher.error->code(), 16);
    EXPECT_EQ(failureOf(api->listTenants()).code(), 16);
    // A new stream with the revoked token is refused the same way.
    Watcher again(*api);
    ASSERT_TRUE(waitUntil([&] { return again.ended; }));
    EXPECT_EQ(again.error->code(), 16);
    // Not even READY may be delivered, so the refusal comes before the stream counts as open.
    EXPECT_TRUE(again.events.empty());
}

TEST_F(WatchService, LogoutEndsOnlyThatSessionsStreams)
{
    auto leaving = signedIn("owner");
    auto staying = signedIn("viewer");
    Watcher first(*leaving), second(*staying);
    // Both streams must be open before the logout, otherwise the second could pass without having
    // been exposed to it.
    ASSERT_TRUE(waitUntil([&] {
        return first.count(cv1::CHANGE_EVENT_KIND_READY) &&
               second.count(cv1::CHANGE_EVENT_KIND_READY);
    }));
    resultOf(leaving->logout());
    ASSERT_TRUE(waitUntil([&] { return first.ended; }));
    EXPECT_EQ(first.error->code(), 16);
    const int beats = second.count(cv1::CHANGE_EVENT_KIND_HEARTBEAT);
    // A heartbeat beyond the number noted after the first stream ended proves that the other
    // session's stream is still being served, which an unset ended flag alone would not.
    ASSERT_TRUE(waitUntil([&] { return second.count(cv1::CHANGE_EVENT_KIND_HEARTBEAT) > beats; }));
    EXPECT_FALSE(second.ended);
}

TEST_F(WatchService, DroppedStreamsEndUnavailableAndCanReconnect)
{
    auto api = signedIn("owner");
    Watcher watcher(*api);
    // Waits on the server's own count, because dropping streams before this one is registered
    // would leave it running.
    ASSERT_TRUE(waitUntil([&] { return server->openWatchStreams() == 1; }));
    server->dropWatchStreams();
    ASSERT_TRUE(waitUntil([&] { return watcher.ended; }));
    EXPECT_EQ(watcher.error->code(), 14);
    // The same client and token are used again: code 14, UNAVAILABLE, ends the stream but not the
    // session.
    Watcher again(*api);
    ASSERT_TRUE(waitUntil([&] { return again.count(cv1::CHANGE_EVENT_KIND_READY) == 1; }));
    // A count of exactly 1 also shows that the dropped stream is no longer counted as open.
    EXPECT_TRUE(waitUntil([&] { return server->openWatchStreams() == 1; }));
}

TEST_F(WatchService, ReadersWithoutRoleAreRefused)
{
    // The login itself succeeds for this account; it is the stream that is refused, with 7,
    // PERMISSION_DENIED.
    auto api = signedIn("norole");
    Watcher watcher(*api);
    ASSERT_TRUE(waitUntil([&] { return watcher.ended; }));
    EXPECT_EQ(watcher.error->code(), 7);
}

} // namespace
