#pragma once

#include "app/api/change.h"
#include "app/api/tenant_api.h"
#include "wendrel_async/src/coro.h"

#include <QObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Connection state of the watch stream, as the shell shows it.
enum class WatchStatus
{
    stopped,
    connecting,
    live,
    reconnecting
};

// Timings of the reconnect loop. Tests shorten them and bring their own clock.
struct WatchTimings
{
    // Waits before the next attempt, indexed by the number of attempts since the last stable
    // stream; the last one repeats.
    std::vector<std::chrono::milliseconds> backoff{
        std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
        std::chrono::seconds(8), std::chrono::seconds(15), std::chrono::seconds(30)};
    // A stream live this long after its first READY starts the back-off from the beginning.
    std::chrono::microseconds stableAfter = std::chrono::seconds(30);
    // Monotonic time; empty means the steady clock.
    std::function<std::chrono::microseconds()> clock;
    // The silence limit follows what the server shows. Nothing promises heartbeats, so a stream
    // is never judged by its silence until two heartbeats have arrived on it; from then on, a
    // stream with no message at all for silenceFactor times the longest gap seen between its
    // heartbeats (at least silenceFloor) is taken for dead and counts as a failed attempt.
    // Without heartbeats a dead connection is left to the HTTP/2 keep-alive.
    int silenceFactor = 3;
    std::chrono::milliseconds silenceFloor = std::chrono::seconds(15);
    // How often an armed silence limit is held against the clock.
    std::chrono::milliseconds silenceCheck = std::chrono::seconds(1);
};

// Keeps one Watch stream open for a signed-in session and reconnects with back-off; reports
// each object's change, READY and expiry through the callbacks. Owned by the workspace. GUI
// thread only.
class WatchController final : public QObject
{
    Q_OBJECT
public:
    WatchController(TenantApi &api, std::function<void(const Change &)> onEvent,
                    std::function<void()> onReady, std::function<void()> onExpired,
                    WatchTimings timings = {}, QObject *parent = nullptr);
    ~WatchController() override;

    // Starts the connection loop unless it is running. A start after stop() begins a new loop
    // at once; the old loop leaves without touching anything when it wakes.
    void start();
    // Ends the loop without a further attempt; completes once the stream has been cancelled and
    // the loop has left, so that no frame outlives the session that started it.
    QCoro::Task<> stop();

    WatchStatus status() const { return _status; }
    bool paused() const { return _paused; }
    // The length of the back-off wait in progress, none when not waiting.
    std::optional<std::chrono::milliseconds> retryDelay() const;
    // The silence limit of the current stream; none until it has shown its heartbeats.
    std::optional<std::chrono::microseconds> silenceLimit() const;

    // Connection loops whose frames still exist (0 or 1 once stop() has completed).
    int runningLoops() const { return *_runningLoops; }

    // Releases the listeners of status and paused; nobody is told of a change after this.
    void disposeValues();

signals:
    // Each emitted only when the value really changes.
    void statusChanged(WatchStatus status);
    void pausedChanged(bool paused);

private:
    // Completed inside stream signals and inside stop(), where the loop must not yet replace
    // or destroy the stream; the loop resumes from the event loop.
    using OneShot = coro::OneShot<std::optional<ApiError>>;

    QCoro::Task<> _loop(quint64 run);
    void _dispatch(const cv1::ChangeEvent &event, std::chrono::steady_clock::time_point arrived);
    void _heard(const cv1::ChangeEvent &event);
    void _checkSilence();
    void _setStatus(WatchStatus status);
    void _setPaused(bool paused);

    TenantApi &_api;
    std::function<void(const Change &)> _onEvent;
    std::function<void()> _onReady;
    std::function<void()> _onExpired;
    WatchTimings _timings;

    WatchStatus _status = WatchStatus::stopped;
    bool _paused = false;
    bool _valuesDisposed = false;
    bool _stopped = true;
    quint64 _run = 0; // the loop that may act; a restart makes older loops stale

    std::unique_ptr<WatchStream> _stream;
    std::shared_ptr<OneShot> _outcome;     // of the current attempt
    std::shared_ptr<OneShot> _backoffDone; // of the current back-off wait
    std::shared_ptr<OneShot> _loopDone;    // completed when the newest loop's frame ends
    std::shared_ptr<int> _runningLoops = std::make_shared<int>(0);
    QTimer _backoffTimer;
    QTimer _silenceTimer; // runs while the current attempt's silence limit is armed
    std::chrono::milliseconds _retryDelay{0};
    // Monotonic time of the current attempt's first READY.
    std::optional<std::chrono::microseconds> _liveSince;
    // The current attempt's last message, last heartbeat and longest gap between heartbeats.
    std::chrono::microseconds _lastMessage{0};
    std::optional<std::chrono::microseconds> _lastHeartbeat;
    std::optional<std::chrono::microseconds> _longestBeatGap;
};
