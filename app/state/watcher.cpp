/*
 * Keeps a watch stream open with a loop that opens a stream, waits for its outcome, sits out a
 * back-off and tries again. The stream's end, the silence check and stop() all complete the same
 * one-shot outcome, so the loop learns in one place that an attempt is over. _stopped and _run
 * tell a woken loop whether it may still act: start() raises the number, and an older loop leaves
 * on seeing it. An expired session ends the loop without a retry.
 */
#include "app/state/watcher.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

std::chrono::microseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace

WatchController::WatchController(TenantApi &api, std::function<void(const Change &)> onEvent,
                                 std::function<void()> onReady, std::function<void()> onExpired,
                                 WatchTimings timings, QObject *parent)
    : QObject(parent), _api(api), _onEvent(std::move(onEvent)), _onReady(std::move(onReady)),
      _onExpired(std::move(onExpired)), _timings(std::move(timings))
{
    // _loop indexes the list with size() - 1, which would wrap around on an empty one.
    Q_ASSERT(!_timings.backoff.empty());
    if (!_timings.clock)
        _timings.clock = steadyNow;
    _backoffTimer.setSingleShot(true);
    connect(&_backoffTimer, &QTimer::timeout, this, [this] {
        if (_backoffDone)
            _backoffDone->complete();
    });
    connect(&_silenceTimer, &QTimer::timeout, this, &WatchController::_checkSilence);
}

WatchController::~WatchController()
{
    _stopped = true;
    ++_run;
    // A loop parked on the stream or on the back-off ends here and now. Waking it through the
    // event loop would leave its frame behind whenever no event loop runs after this, as at
    // exit. Only the loop waits on these two; a loop already woken finds the controller gone.
    for (const std::shared_ptr<OneShot> &shot : {_outcome, _backoffDone}) {
        if (!shot || shot->done)
            continue;
        shot->done = true;
        // The waiter is emptied first, so nothing can resume the destroyed frame. Destroying it
        // runs its LoopGuard, which lowers the count and completes _loopDone.
        if (auto parked = std::exchange(shot->waiter, {}))
            parked.destroy();
    }
}

void WatchController::start()
{
    if (!_stopped)
        return;
    _stopped = false;
    const quint64 run = ++_run;
    _setStatus(WatchStatus::connecting);
    _loop(run); // runs until stop() or expiry; nobody awaits it
}

QCoro::Task<> WatchController::stop()
{
    QPointer<WatchController> self(this);
    // Both are taken before the first wait: a start() meanwhile replaces _loopDone and raises
    // _run, and this stop must wait for its own loop only.
    const quint64 run = _run;
    const std::shared_ptr<OneShot> loopDone = _loopDone; // the loop this stop ends
    _stopped = true;
    _backoffTimer.stop();
    _silenceTimer.stop();
    // The loop is parked on the back-off or on the outcome; completing both wakes it in either
    // case.
    if (_backoffDone)
        _backoffDone->complete();
    if (_outcome)
        _outcome->complete();
    if (_stream && !_stream->isEnded()) {
        // Shared with the two connections, which can outlast this frame. They are made before
        // cancel(), so that an end reported from inside it is not missed.
        auto ended = std::make_shared<OneShot>();
        connect(_stream.get(), &WatchStream::ended, this, [ended] { ended->complete(); });
        // A restart may replace the stream before it reports its end.
        connect(_stream.get(), &QObject::destroyed, this, [ended] { ended->complete(); });
        _stream->cancel();
        OneShot::Awaiter cancelled{ended};
        co_await cancelled;
        if (!self || run != _run)
            co_return; // destroyed, or started again meanwhile: the new loop owns the state
    }
    if (loopDone && !loopDone->done) {
        // The loop wakes on the event loop; until then its frame still exists.
        OneShot::Awaiter left{loopDone};
        co_await left;
        if (!self || run != _run)
            co_return;
    }
    _stream.reset();
    _setStatus(WatchStatus::stopped);
}

std::optional<std::chrono::milliseconds> WatchController::retryDelay() const
{
    // _retryDelay keeps its last value after the wait, so the running timer decides.
    if (!_backoffTimer.isActive())
        return std::nullopt;
    return _retryDelay;
}

std::optional<std::chrono::microseconds> WatchController::silenceLimit() const
{
    if (!_longestBeatGap)
        return std::nullopt;
    // With the default timings a longest gap of 10 s gives 30 s; a gap of 4 s gives 12 s, which
    // the floor raises to 15 s.
    return std::max<std::chrono::microseconds>(_timings.silenceFloor,
                                               *_longestBeatGap * _timings.silenceFactor);
}

void WatchController::_heard(const cv1::ChangeEvent &event)
{
    const std::chrono::microseconds now = _timings.clock();
    // Any message breaks the silence, but only heartbeats measure the gap.
    _lastMessage = now;
    if (event.kind() != cv1::CHANGE_EVENT_KIND_HEARTBEAT)
        return;
    // The first heartbeat has nothing to be measured from. Heartbeats at 0, 10 and 22 s give gaps
    // of 10 and 12 s, so the longest is 12 s, and the timer is armed at the second one.
    if (_lastHeartbeat)
        _longestBeatGap =
            std::max(_longestBeatGap.value_or(std::chrono::microseconds(0)), now - *_lastHeartbeat);
    _lastHeartbeat = now;
    if (_longestBeatGap && !_silenceTimer.isActive())
        _silenceTimer.start(_timings.silenceCheck);
}

void WatchController::_checkSilence()
{
    const std::optional<std::chrono::microseconds> limit = silenceLimit();
    if (!limit || !_outcome || _outcome->done) {
        _silenceTimer.stop();
        return;
    }
    const std::chrono::microseconds silent = _timings.clock() - _lastMessage;
    if (silent < *limit)
        return;
    _silenceTimer.stop();
    // Only ends the attempt; the loop then cancels the stream, which is still open, and goes into
    // its back-off.
    _outcome->complete(
        ApiError(ApiCode::unavailable,
                 QStringLiteral("Cannot reach the server (no message for %1 s).")
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(silent).count())));
}

void WatchController::disposeValues()
{
    // The flag also silences listeners connected later; status() and paused() keep following the
    // loop.
    _valuesDisposed = true;
    disconnect(this, &WatchController::statusChanged, nullptr, nullptr);
    disconnect(this, &WatchController::pausedChanged, nullptr, nullptr);
}

namespace {

// Marks the end of a loop's frame, whichever way it leaves; touches nothing of the controller.
class LoopGuard
{
public:
    LoopGuard(std::shared_ptr<int> running, std::function<void()> onEnd)
        : _running(std::move(running)), _onEnd(std::move(onEnd))
    {
        ++*_running;
    }
    ~LoopGuard()
    {
        --*_running;
        _onEnd();
    }
    LoopGuard(const LoopGuard &) = delete;
    LoopGuard &operator=(const LoopGuard &) = delete;

private:
    std::shared_ptr<int> _running;
    std::function<void()> _onEnd;
};

} // namespace

QCoro::Task<> WatchController::_loop(quint64 run)
{
    QPointer<WatchController> self(this);
    const auto done = std::make_shared<OneShot>();
    _loopDone = done;
    const LoopGuard guard(_runningLoops, [done] { done->complete(); });
    std::size_t attempts = 0;
    while (!_stopped && run == _run) {
        // Made anew for each attempt and captured by that stream's handlers, so a late signal from
        // an old stream cannot end a newer attempt.
        auto outcome = std::make_shared<OneShot>();
        _outcome = outcome;
        _liveSince.reset();
        // Each stream shows its own heartbeats before its silence counts: a new stream is
        // never cut while it connects.
        _silenceTimer.stop();
        _lastMessage = _timings.clock();
        _lastHeartbeat.reset();
        _longestBeatGap.reset();

        std::unique_ptr<WatchStream> stream;
        try {
            stream = _api.watch();
        } catch (...) {
            // A stream that cannot be opened completes the outcome at once and takes the same path
            // as one that broke later.
            outcome->complete(ApiError::from(std::current_exception()));
        }
        if (stream) {
            connect(stream.get(), &WatchStream::eventReceived, this,
                    [this, outcome](const cv1::ChangeEvent &event,
                                    std::chrono::steady_clock::time_point arrived) {
                        if (outcome->done) // nothing of an attempt that has ended
                            return;
                        _heard(event);
                        _dispatch(event, arrived);
                    });
            connect(stream.get(), &WatchStream::ended, this,
                    [outcome](const std::optional<ApiError> &error) { outcome->complete(error); });
        }
        // The previous attempt's stream was cancelled already; this drops it.
        _stream = std::move(stream);
        // stop() or a newer loop may have destroyed the stream by the time this one wakes.
        QPointer<WatchStream> attempt = _stream.get();

        OneShot::Awaiter attemptOver{outcome};
        const std::optional<ApiError> result = co_await attemptOver;
        if (!self)
            co_return;
        // The timer is shared between loops: if a restart has set its own outcome, the timer
        // belongs to that attempt.
        if (_outcome == outcome)
            _silenceTimer.stop();
        if (attempt)
            attempt->cancel();
        if (_stopped || run != _run)
            co_return;

        // A stream that stayed live for 45 s is followed by the shortest wait again; one that
        // lasted 10 s, or never became ready, moves on along the list.
        if (_liveSince && _timings.clock() - *_liveSince >= _timings.stableAfter)
            attempts = 0;

        // An end without an error is not expiry: it is retried like a failure.
        if (result && result->isExpired()) {
            _setStatus(WatchStatus::stopped);
            _setPaused(true);
            // The state is settled before the callback, after which no member may be touched.
            // Being stopped also lets a later start() begin again.
            _stopped = true;
            _stream.reset();
            // The session may destroy this controller from inside the callback.
            if (auto onExpired = _onExpired)
                onExpired();
            co_return;
        }

        _setStatus(WatchStatus::reconnecting);
        _setPaused(true);

        // By default attempts 0 to 5 wait 1, 2, 4, 8, 15 and 30 s; attempt 6 and later stay at 30
        // s.
        _retryDelay = _timings.backoff[std::min(attempts, _timings.backoff.size() - 1)];
        ++attempts;
        auto backoff = std::make_shared<OneShot>();
        _backoffDone = backoff;
        _backoffTimer.start(_retryDelay);
        OneShot::Awaiter waited{backoff};
        co_await waited;
        if (!self)
            co_return;
    }
}

void WatchController::_dispatch(const cv1::ChangeEvent &event,
                                std::chrono::steady_clock::time_point arrived)
{
    switch (event.kind()) {
    case cv1::CHANGE_EVENT_KIND_READY:
        // A repeated READY does not restart the measure of how long the stream has been live,
        // though _onReady is called for each one.
        if (!_liveSince)
            _liveSince = _timings.clock();
        _setStatus(WatchStatus::live);
        _setPaused(false);
        if (_onReady)
            _onReady();
        break;
    case cv1::CHANGE_EVENT_KIND_HEARTBEAT:
        break;
    default:
        if (!_onEvent)
            break;
        // An event that yields no change is dropped without a report.
        if (std::optional<Change> change = parseChange(event)) {
            change->received = arrived;
            _onEvent(*change);
        }
        break;
    }
}

void WatchController::_setStatus(WatchStatus status)
{
    if (_status == status)
        return;
    // Stored before the signal, so a listener that asks status() gets the new value.
    _status = status;
    if (!_valuesDisposed)
        emit statusChanged(status);
}

void WatchController::_setPaused(bool paused)
{
    if (_paused == paused)
        return;
    _paused = paused;
    if (!_valuesDisposed)
        emit pausedChanged(paused);
}
