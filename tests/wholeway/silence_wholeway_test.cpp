#include "app/api/grpc_api.h"
#include "app/state/workspace.h"
#include "devserver/call_control.h"
#include "devserver/devserver.h"
#include "devserver/registry.h"
#include "tests/devserver/devserver_fixture.h"
#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr char kWatch[] = "/wendrel.console.v1.WatchService/Watch";

// The watch controller's clock running `scale` times faster than real time: minutes of a
// session pass in seconds while the server and the network keep their real pace.
std::function<std::chrono::microseconds()> fastClock(int scale)
{
    auto real = std::make_shared<QElapsedTimer>();
    real->start();
    return [real, scale] { return std::chrono::microseconds(real->nsecsElapsed() / 1000 * scale); };
}

// A devserver (no simulation) and one workspace signed in to it over TLS.
class QuietServer : public DevServerFixture
{
protected:
    void startQuietServer(std::chrono::milliseconds heartbeat, bool relay = false)
    {
        devserver::DevServerOptions options = quietOptions();
        options.identityPort = -1;
        options.consoleRelay = relay;
        options.heartbeat = heartbeat;
        startServer(options);
    }

    void openWorkspace(WatchTimings timings, ChannelSettings channel = {})
    {
        workspace = std::make_unique<Workspace>(
            signedIn("owner", {}, channel), [] {}, 200ms, std::move(timings));
        workspace->start();
        ASSERT_TRUE(waitUntil([&] { return workspace->status() == WatchStatus::live; }, 10s));
    }

    ~QuietServer() override
    {
        if (workspace)
            awaitTask(workspace->dispose());
    }

    int watchCalls() const { return server->control().calls(kWatch); }

    // Runs the event loop for `span` and tells whether the watch left "live" meanwhile.
    bool leftLiveWithin(std::chrono::milliseconds span)
    {
        bool left = false;
        const QMetaObject::Connection c =
            QObject::connect(&workspace->watcher(), &WatchController::statusChanged,
                             &workspace->watcher(), [&](WatchStatus s) {
                                 if (s != WatchStatus::live)
                                     left = true;
                             });
        waitUntil([&] { return left; }, span);
        QObject::disconnect(c);
        return left;
    }

    std::unique_ptr<Workspace> workspace;
};

// A server that sends no heartbeats at all: the app keeps its one stream however long nothing
// happens (here 200 times faster: ten minutes of app time in three seconds).
TEST_F(QuietServer, WithoutHeartbeatsOneStreamStaysThroughMinutesOfQuiet)
{
    startQuietServer(0ms);
    WatchTimings timings; // shipped factor and floor, on a fast clock
    timings.clock = fastClock(200);
    timings.silenceCheck = 10ms;
    openWorkspace(timings);
    EXPECT_FALSE(leftLiveWithin(3s));
    EXPECT_EQ(watchCalls(), 1);
    EXPECT_EQ(server->openWatchStreams(), 1u);
    EXPECT_FALSE(workspace->watcher().silenceLimit());
}

// Heartbeats once a minute (app time): the stream is not cut at the 15 s floor; once the
// heartbeats have shown their interval, the limit is three of them, and a stream that then
// falls silent is given up only after that.
TEST_F(QuietServer, ASixtySecondHeartbeatSetsTheLimitAndIsNotCutAtFifteenSeconds)
{
    constexpr int kScale = 200;
    startQuietServer(300ms); // 60 s of app time
    WatchTimings timings;
    timings.clock = fastClock(kScale);
    timings.silenceCheck = 5ms;
    openWorkspace(timings);

    EXPECT_FALSE(leftLiveWithin(1500ms)); // 300 s of app time: five heartbeats
    EXPECT_EQ(watchCalls(), 1);
    const auto limit = workspace->watcher().silenceLimit();
    ASSERT_TRUE(limit);
    EXPECT_GE(*limit, 3 * 55s);
    EXPECT_LE(*limit, 3 * 75s);

    // Heartbeats stop; the stream is cut once the limit has passed, not at the floor.
    server->pauseHeartbeats(true);
    QElapsedTimer silent;
    silent.start();
    ASSERT_TRUE(leftLiveWithin(3s));
    const auto appSilence = std::chrono::milliseconds(silent.elapsed() * kScale);
    EXPECT_GE(appSilence, *limit - 60s); // the last heartbeat came up to one interval earlier
    EXPECT_EQ(workspace->status(), WatchStatus::reconnecting);
    EXPECT_TRUE(workspace->paused());
}

// The server goes silent behind its relay while it sends heartbeats every 5 s (app time): the
// watch leaves "live" once three intervals pass without a message, and everything changed
// meanwhile is there once the server speaks again.
TEST_F(QuietServer, ASilentServerWithHeartbeatsIsLeftAfterThreeIntervalsAndComesBack)
{
    constexpr int kScale = 10;
    startQuietServer(500ms, true);
    WatchTimings timings;
    timings.clock = fastClock(kScale);
    timings.silenceCheck = 20ms;
    openWorkspace(timings);
    awaitTask(workspace->tenants().ensureLoaded());
    const QString tenant = workspace->tenants().tenants().first().id().c_str();
    ASSERT_TRUE(waitUntil([&] { return workspace->watcher().silenceLimit().has_value(); }, 5s));
    const auto limit = *workspace->watcher().silenceLimit();
    EXPECT_GE(limit, WatchTimings().silenceFloor);
    EXPECT_LE(limit, 3 * 6s);

    QElapsedTimer silent;
    server->setConsoleSilent(true);
    silent.start();
    ASSERT_TRUE(leftLiveWithin(5s));
    const auto noticed = std::chrono::milliseconds(silent.elapsed() * kScale);
    EXPECT_LE(noticed, limit + 2s);
    EXPECT_GE(noticed, limit - 5s - 1s);
    EXPECT_EQ(workspace->status(), WatchStatus::reconnecting);
    EXPECT_TRUE(workspace->paused());

    ASSERT_TRUE(server->registry().editTenant(tenant.toStdString(), "ops",
                                              [](cv1::Tenant &t) { t.set_name("While silent"); }));
    server->setConsoleSilent(false);
    ASSERT_TRUE(waitUntil(
        [&] {
            return workspace->status() == WatchStatus::live &&
                   workspace->tenants().byId(tenant)->name() == "While silent";
        },
        20s));
    EXPECT_FALSE(workspace->paused());
}

// A TCP path that stops carrying bytes (no FIN, no RST) for a while and then carries them again,
// to a server without heartbeats: the keep-alive finds the dead connection, and once the path is
// back the watch is live again within the back-off's longest step plus one connection attempt.
// Real time, with every timing a hundred times shorter than shipped.
TEST_F(QuietServer, AfterASilentOutageWithoutHeartbeatsTheWatchIsBackWithinTheLongestStep)
{
    startQuietServer(0ms, true);
    WatchTimings timings;
    timings.backoff = {10ms, 20ms, 40ms, 80ms, 150ms, 300ms};
    ChannelSettings channel;
    channel.connectTimeout = 500ms;
    channel.keepAliveTime = 300ms;
    channel.keepAliveTimeout = 300ms;
    openWorkspace(timings, channel);

    server->setConsoleSilent(true);
    ASSERT_TRUE(leftLiveWithin(3s)); // the keep-alive's ping goes unanswered
    // Long enough for every back-off, the app's and the channel's own, to reach its last step.
    waitUntil([] { return false; }, 6s);
    EXPECT_NE(workspace->status(), WatchStatus::live);

    QElapsedTimer back;
    server->setConsoleSilent(false);
    back.start();
    ASSERT_TRUE(waitUntil([&] { return workspace->status() == WatchStatus::live; }, 20s));
    EXPECT_LE(std::chrono::milliseconds(back.elapsed()),
              timings.backoff.back() + channel.connectTimeout + 300ms);
}

} // namespace
