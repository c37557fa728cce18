#include "app/state/watcher.h"

#include "tests/state/fake_tenant_api.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

cv1::ChangeEvent event(cv1::ChangeEventKind kind, const char *type = "tenant",
                       const char *id = "t1")
{
    cv1::ChangeEvent e;
    e.set_kind(kind);
    e.set_object_type(type);
    e.set_object_id(id);
    return e;
}

const ApiError kUnauthenticated(ApiCode::unauthenticated, QStringLiteral("UNAUTHENTICATED"));

// A controller over the fake API with every callback and signal recorded.
struct WatchHarness
{
    explicit WatchHarness(std::vector<std::chrono::milliseconds> backoff = {1ms, 2ms, 3ms, 4ms, 5ms,
                                                                            6ms},
                          std::chrono::milliseconds silenceFloor = 15s)
        : controller(
              api, [this](const Change &c) { events.push_back(c.id.toStdString()); },
              [this] { ++readies; }, [this] { ++expiries; },
              WatchTimings{std::move(backoff), 30s, [this] { return now; }, 3, silenceFloor, 2ms})
    {
        QObject::connect(&controller, &WatchController::statusChanged, &controller,
                         [this](WatchStatus s) { statuses.push_back(s); });
        QObject::connect(&controller, &WatchController::pausedChanged, &controller,
                         [this](bool p) { pauses.push_back(p); });
    }

    // Ends the current stream with `error` and returns the back-off delay that follows.
    std::optional<std::chrono::milliseconds> failAndWaitForRetry(ApiError error = kUnavailable)
    {
        const int before = api.watchCalls;
        api.lastStream()->finish(error);
        std::optional<std::chrono::milliseconds> delay;
        EXPECT_TRUE(waitUntil([&] {
            if (!delay)
                delay = controller.retryDelay();
            return api.watchCalls > before;
        }));
        return delay;
    }

    FakeTenantApi api;
    std::chrono::microseconds now{0};
    std::vector<std::string> events;
    int readies = 0;
    int expiries = 0;
    std::vector<WatchStatus> statuses;
    std::vector<bool> pauses;
    WatchController controller;
};

// Lets the event loop run for `span`, so that a timer that should not exist would have fired.
void idle(std::chrono::milliseconds span)
{
    bool over = false;
    QTimer::singleShot(span, [&over] { over = true; });
    ASSERT_TRUE(waitUntil([&] { return over; }));
}

} // namespace

TEST(WatchController, ReadyGoesLiveAndOtherKindsReachTheirCallbacks)
{
    WatchHarness h;
    EXPECT_EQ(h.api.watchCalls, 0); // nothing opens at construction
    h.controller.start();
    ASSERT_EQ(h.api.watchCalls, 1);
    EXPECT_EQ(h.controller.status(), WatchStatus::connecting);

    FakeWatchStream *stream = h.api.lastStream();
    stream->push(event(cv1::CHANGE_EVENT_KIND_HEARTBEAT));
    EXPECT_EQ(h.controller.status(), WatchStatus::connecting);
    stream->push(event(cv1::CHANGE_EVENT_KIND_READY));
    stream->push(event(cv1::CHANGE_EVENT_KIND_READY));
    stream->push(event(cv1::CHANGE_EVENT_KIND_UPDATED, "gateway", "g1"));
    stream->push(event(cv1::CHANGE_EVENT_KIND_HEARTBEAT));
    stream->push(event(cv1::CHANGE_EVENT_KIND_UNSPECIFIED, "relay", "r1"));
    stream->push(event(cv1::CHANGE_EVENT_KIND_DELETED, "tenant", "t9"));

    EXPECT_EQ(h.controller.status(), WatchStatus::live);
    EXPECT_FALSE(h.controller.paused());
    EXPECT_EQ(h.readies, 2);
    EXPECT_EQ(h.events, (std::vector<std::string>{"g1", "r1", "t9"}));
    // Each value notified once per real change; paused never changed.
    EXPECT_EQ(h.statuses, (std::vector<WatchStatus>{WatchStatus::connecting, WatchStatus::live}));
    EXPECT_TRUE(h.pauses.empty());
    QCoro::waitFor(h.controller.stop());
}

TEST(WatchController, ConsecutiveFailuresBackOffAlongTheListAndRepeatTheLast)
{
    WatchHarness h;
    h.api.watchThrows.push_back(kUnavailable); // opening the very first stream fails at once
    h.controller.start();
    ASSERT_TRUE(waitUntil([&] { return h.api.watchCalls == 2; }));
    EXPECT_EQ(h.controller.status(), WatchStatus::reconnecting);
    EXPECT_TRUE(h.controller.paused());

    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 6; ++i)
        delays.push_back(h.failAndWaitForRetry().value_or(0ms));
    h.api.lastStream()->finish(); // a normal end also reconnects
    ASSERT_TRUE(waitUntil([&] { return h.api.watchCalls == 9; }));
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2ms, 3ms, 4ms, 5ms, 6ms, 6ms}));
    EXPECT_EQ(h.statuses,
              (std::vector<WatchStatus>{WatchStatus::connecting, WatchStatus::reconnecting}));
    EXPECT_EQ(h.pauses, std::vector<bool>{true});
    EXPECT_EQ(h.expiries, 0);
    QCoro::waitFor(h.controller.stop());
}

TEST(WatchController, AStreamLiveForStableAfterStartsTheBackOffAgain)
{
    WatchHarness h;
    h.controller.start();
    EXPECT_EQ(h.failAndWaitForRetry(), 1ms);
    EXPECT_EQ(h.failAndWaitForRetry(), 2ms);

    // Live for 29.9 s: the sequence goes on.
    h.now = 100s;
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    h.now = 129'900ms;
    EXPECT_EQ(h.failAndWaitForRetry(), 3ms);

    // Live for exactly 30 s: back to the first delay.
    h.now = 200s;
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    h.now = 230s;
    EXPECT_EQ(h.failAndWaitForRetry(), 1ms);

    // A second READY does not restart the stopwatch: 30 s since the first one counts.
    h.now = 300s;
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    h.now = 320s;
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    h.now = 330s;
    EXPECT_EQ(h.failAndWaitForRetry(), 1ms);

    // Heartbeats do not start a stopwatch.
    h.now = 400s;
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_HEARTBEAT));
    h.now = 500s;
    EXPECT_EQ(h.failAndWaitForRetry(), 2ms);
    QCoro::waitFor(h.controller.stop());
}

TEST(WatchController, ReadyAfterADropGoesFromReconnectingStraightToLive)
{
    WatchHarness h;
    h.controller.start();
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    h.failAndWaitForRetry();
    EXPECT_EQ(h.controller.status(), WatchStatus::reconnecting); // also while the next one opens
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    EXPECT_EQ(h.statuses, (std::vector<WatchStatus>{WatchStatus::connecting, WatchStatus::live,
                                                    WatchStatus::reconnecting, WatchStatus::live}));
    EXPECT_EQ(h.pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.readies, 2);
    QCoro::waitFor(h.controller.stop());
}

TEST(WatchController, UnauthenticatedIsFinalAndExpiresOnce)
{
    for (bool whileOpening : {false, true}) {
        WatchHarness h;
        if (whileOpening)
            h.api.watchThrows.push_back(kUnauthenticated);
        h.controller.start();
        if (!whileOpening) {
            h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
            h.api.lastStream()->finish(kUnauthenticated);
        }
        ASSERT_TRUE(waitUntil([&] { return h.expiries > 0; })) << whileOpening;
        EXPECT_EQ(h.controller.status(), WatchStatus::stopped);
        EXPECT_TRUE(h.controller.paused());
        EXPECT_EQ(h.controller.retryDelay(), std::nullopt);
        idle(20ms);
        EXPECT_EQ(h.expiries, 1);
        EXPECT_EQ(h.api.watchCalls, 1);
        QCoro::waitFor(h.controller.stop()); // harmless afterwards
        EXPECT_EQ(h.expiries, 1);
    }
}

TEST(WatchController, StartTwiceRunsOneLoop)
{
    WatchHarness h;
    h.controller.start();
    h.controller.start();
    EXPECT_EQ(h.api.watchCalls, 1);
    h.failAndWaitForRetry();
    idle(20ms);
    EXPECT_EQ(h.api.watchCalls, 2);
    QCoro::waitFor(h.controller.stop());
}

TEST(WatchController, StopDuringAStreamCancelsItAndMakesNoFurtherAttempt)
{
    WatchHarness h;
    h.controller.start();
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    QPointer<FakeWatchStream> stream = h.api.lastStream();

    auto stopping = h.controller.stop();
    EXPECT_FALSE(stopping.isReady()); // waits for the cancellation to be reported
    EXPECT_EQ(stream->cancelRequests(), 1);
    stream->push(event(cv1::CHANGE_EVENT_KIND_UPDATED)); // late data is not passed on
    QCoro::waitFor(stopping);

    EXPECT_EQ(h.controller.status(), WatchStatus::stopped);
    EXPECT_FALSE(h.controller.paused()); // left as it was
    EXPECT_TRUE(h.events.empty());
    EXPECT_TRUE(stream.isNull()); // forgotten
    idle(20ms);
    EXPECT_EQ(h.api.watchCalls, 1);
    EXPECT_EQ(h.expiries, 0);
}

TEST(WatchController, StopDuringABackOffWaitReturnsPromptly)
{
    WatchHarness h({1h});
    h.controller.start();
    h.api.lastStream()->finish(kUnavailable);
    ASSERT_TRUE(waitUntil([&] { return h.controller.retryDelay().has_value(); }));
    EXPECT_EQ(h.controller.retryDelay(), 1h);

    QCoro::waitFor(h.controller.stop()); // would take an hour if it waited for the timer
    EXPECT_EQ(h.controller.status(), WatchStatus::stopped);
    EXPECT_TRUE(h.controller.paused());
    EXPECT_EQ(h.controller.retryDelay(), std::nullopt);
    drainEvents();
    EXPECT_EQ(h.api.watchCalls, 1);
}

TEST(WatchController, StartAfterStopRunsOnlyTheNewLoop)
{
    WatchHarness h;
    h.controller.start();
    auto stopping = h.controller.stop();
    h.controller.start(); // before the old stream even reported its end
    EXPECT_EQ(h.api.watchCalls, 2);
    QCoro::waitFor(stopping);
    drainEvents();
    EXPECT_EQ(h.controller.status(), WatchStatus::connecting); // the old stop does not overrule
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    EXPECT_EQ(h.controller.status(), WatchStatus::live);
    h.failAndWaitForRetry();
    idle(20ms);
    EXPECT_EQ(h.api.watchCalls, 3); // one loop reconnects, not two
    QCoro::waitFor(h.controller.stop());
}

TEST(WatchController, DisposedValuesNotifyNobody)
{
    WatchHarness h;
    h.controller.start();
    h.controller.disposeValues();
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    EXPECT_EQ(h.controller.status(), WatchStatus::live);
    EXPECT_EQ(h.statuses, std::vector<WatchStatus>{WatchStatus::connecting});
    QCoro::waitFor(h.controller.stop());
}

TEST(WatchController, DestroyedWhileWaitingLeavesNothingBehind)
{
    for (bool inBackOff : {false, true}) {
        FakeTenantApi api;
        int expiries = 0;
        auto controller = std::make_unique<WatchController>(
            api, [](const Change &) {}, [] {}, [&expiries] { ++expiries; },
            WatchTimings{{1ms}, 30s, {}});
        controller->start();
        if (inBackOff) {
            api.lastStream()->finish(kUnavailable);
            ASSERT_TRUE(waitUntil([&] { return controller->retryDelay().has_value(); }));
        }
        controller.reset();
        idle(10ms);
        EXPECT_EQ(api.watchCalls, 1);
        EXPECT_EQ(expiries, 0);
    }
}

// Nothing promises heartbeats: a stream is judged by its silence only once two heartbeats have
// shown how often the server speaks, and then by three times the longest gap between them.
TEST(WatchController, SilenceCountsOnlyOnceHeartbeatsHaveShownTheirInterval)
{
    WatchHarness h({5ms});
    h.controller.start();
    FakeWatchStream *stream = h.api.lastStream();
    stream->push(event(cv1::CHANGE_EVENT_KIND_READY));

    // Without heartbeats an hour of quiet ends nothing.
    h.now += std::chrono::hours(1);
    idle(30ms);
    EXPECT_EQ(h.controller.status(), WatchStatus::live);
    EXPECT_FALSE(h.controller.silenceLimit());

    // One heartbeat shows no interval yet; the second, 20 s later, arms the limit at 60 s.
    stream->push(event(cv1::CHANGE_EVENT_KIND_HEARTBEAT));
    h.now += 20s;
    idle(30ms);
    EXPECT_FALSE(h.controller.silenceLimit());
    stream->push(event(cv1::CHANGE_EVENT_KIND_HEARTBEAT));
    EXPECT_EQ(h.controller.silenceLimit(), std::chrono::microseconds(60s));
    // Every message restarts the count.
    h.now += 50s;
    stream->push(event(cv1::CHANGE_EVENT_KIND_UPDATED));
    h.now += 59s;
    idle(30ms);
    EXPECT_EQ(h.controller.status(), WatchStatus::live);
    EXPECT_EQ(h.api.watchCalls, 1);
    EXPECT_EQ(stream->cancelRequests(), 0);

    // Then 60 s with nothing at all: the attempt fails, the stream is cancelled, the usual
    // back-off follows and a new stream opens.
    QPointer<FakeWatchStream> silent = stream;
    h.now += 1s;
    ASSERT_TRUE(waitUntil([&] { return h.controller.status() == WatchStatus::reconnecting; }));
    EXPECT_TRUE(h.controller.paused());
    EXPECT_TRUE(!silent || silent->cancelRequests() == 1);
    ASSERT_TRUE(waitUntil([&] { return h.api.watchCalls == 2; }));
    EXPECT_EQ(h.expiries, 0);

    // The new stream shows its own heartbeats first: however long it takes to say READY, it is
    // not cut meanwhile.
    EXPECT_FALSE(h.controller.silenceLimit());
    h.now += std::chrono::hours(1);
    idle(30ms);
    EXPECT_EQ(h.api.watchCalls, 2);
    h.api.lastStream()->push(event(cv1::CHANGE_EVENT_KIND_READY));
    EXPECT_EQ(h.controller.status(), WatchStatus::live);
    EXPECT_EQ(h.statuses, (std::vector<WatchStatus>{WatchStatus::connecting, WatchStatus::live,
                                                    WatchStatus::reconnecting, WatchStatus::live}));
    QCoro::waitFor(h.controller.stop());
    idle(100ms); // no silence check outlives stop()
    EXPECT_EQ(h.api.watchCalls, 2);
}

TEST(WatchController, FrequentHeartbeatsGetTheFloorAsTheirSilenceLimit)
{
    WatchHarness h({5ms}, 15s);
    h.controller.start();
    FakeWatchStream *stream = h.api.lastStream();
    stream->push(event(cv1::CHANGE_EVENT_KIND_READY));
    for (int i = 0; i < 3; ++i) {
        stream->push(event(cv1::CHANGE_EVENT_KIND_HEARTBEAT));
        h.now += 1s;
    }
    stream->push(event(cv1::CHANGE_EVENT_KIND_HEARTBEAT));
    EXPECT_EQ(h.controller.silenceLimit(), std::chrono::microseconds(15s));
    h.now += 14s;
    idle(30ms);
    EXPECT_EQ(h.controller.status(), WatchStatus::live);
    h.now += 1s;
    ASSERT_TRUE(waitUntil([&] { return h.controller.status() == WatchStatus::reconnecting; }));
}

TEST(WatchController, StopCompletesOnlyOnceTheLoopHasLeft)
{
    for (bool inBackOff : {false, true}) {
        WatchHarness h({1h});
        h.controller.start();
        EXPECT_EQ(h.controller.runningLoops(), 1);
        if (inBackOff) {
            h.api.lastStream()->finish(kUnavailable);
            ASSERT_TRUE(waitUntil([&] { return h.controller.retryDelay().has_value(); }));
        }
        QCoro::waitFor(h.controller.stop());
        // Nothing of the loop is left waiting for an event loop that may never run again.
        EXPECT_EQ(h.controller.runningLoops(), 0) << inBackOff;
        EXPECT_EQ(h.controller.status(), WatchStatus::stopped);
    }
}
