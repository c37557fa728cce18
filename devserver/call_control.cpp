/*
 * Decides how each incoming call is treated: refused because of the caller's build, failed on
 * purpose, delayed or let through. Failures and delays queue up per method path and are used up in
 * the order they were added, one per call. The second class runs functions later on its own
 * thread, which sleeps until the earliest one is due. Its functions run without the mutex held, so
 * they may schedule more.
 */
#include "devserver/call_control.h"

namespace devserver {

namespace {

// The build in "quarrow/1.0.0+10"; absent when the header is missing or malformed.
std::optional<int64_t> callerBuild(const grpc::CallbackServerContext &context)
{
    const auto &metadata = context.client_metadata();
    const auto it = metadata.find("x-wendrel-app");
    if (it == metadata.end())
        return std::nullopt;
    const std::string value(it->second.data(), it->second.size());
    // In the example the plus is at index 13 of 16 characters, which leaves "10". A plus at the
    // very end leaves nothing to parse.
    const size_t plus = value.rfind('+');
    if (plus == std::string::npos || plus + 1 == value.size())
        return std::nullopt;
    try {
        size_t used = 0;
        const int64_t build = std::stoll(value.substr(plus + 1), &used);
        // stoll stops at the first character that is no digit: "10x" parses as 10 with used at 2,
        // and the 3 characters after the plus expose the rest.
        if (used != value.size() - plus - 1)
            return std::nullopt;
        return build;
    } catch (const std::exception &) {
        // stoll throws when there are no digits or the number does not fit.
        return std::nullopt;
    }
}

} // namespace

void CallControl::failNext(const std::string &methodPath, int count, grpc::StatusCode code,
                           std::string message)
{
    // A batch is dropped when its count reaches exactly 0, so one starting at 0 would go negative
    // and stay in the queue.
    if (count <= 0)
        return;
    std::lock_guard lock(_mutex);
    // Batches follow each other: 2 of one status and then 1 of another fail three calls in that
    // order, and the fourth passes.
    _failures[methodPath].push_back({count, grpc::Status(code, std::move(message))});
}

// A method's own value wins over the general one even when it is zero, so a single method can be
// exempted.
void CallControl::setLatency(std::chrono::milliseconds delay, const std::string &methodPath)
{
    std::lock_guard lock(_mutex);
    if (methodPath.empty())
        _allLatency = delay;
    else
        _latency[methodPath] = delay;
}

void CallControl::delayNext(const std::string &methodPath, int count,
                            std::chrono::milliseconds delay)
{
    if (count <= 0)
        return;
    std::lock_guard lock(_mutex);
    _delays[methodPath].push_back({count, delay});
}

void CallControl::setJitter(std::chrono::milliseconds max, const std::string &methodPath)
{
    std::lock_guard lock(_mutex);
    if (methodPath.empty())
        _allJitter = max;
    else
        _jitter[methodPath] = max;
}

// Uses up a queued delay and advances the jitter state, so call it once per request; latencyFor
// reads the plain latency without either effect. A queued delay replaces the latency, while jitter
// is added on top of whichever applies.
std::chrono::milliseconds CallControl::delayFor(const std::string &methodPath)
{
    std::lock_guard lock(_mutex);
    std::chrono::milliseconds delay = _allLatency;
    if (const auto it = _latency.find(methodPath); it != _latency.end())
        delay = it->second;
    if (const auto it = _delays.find(methodPath); it != _delays.end() && !it->second.empty()) {
        Delay &next = it->second.front();
        // Copied out first, because pop_front destroys the entry that next refers to.
        delay = next.delay;
        if (--next.remaining == 0)
            it->second.pop_front();
    }
    std::chrono::milliseconds jitter = _allJitter;
    if (const auto it = _jitter.find(methodPath); it != _jitter.end())
        jitter = it->second;
    if (jitter.count() > 0) {
        // splitmix64: cheap, and good enough to shuffle answers.
        uint64_t z = (_jitterState += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // The + 1 makes the maximum reachable: a jitter of 5 ms takes z % 6 and adds 0 to 5 ms.
        delay += std::chrono::milliseconds(int64_t(z % uint64_t(jitter.count() + 1)));
    }
    return delay;
}

// Latency, jitter, hints and call counts stay as they are.
void CallControl::clearInjected()
{
    std::lock_guard lock(_mutex);
    _failures.clear();
    _delays.clear();
}

void CallControl::setHints(Hints hints)
{
    std::lock_guard lock(_mutex);
    _hints = std::move(hints);
}

Hints CallControl::hints() const
{
    std::lock_guard lock(_mutex);
    return _hints;
}

int CallControl::calls(const std::string &methodPath) const
{
    std::lock_guard lock(_mutex);
    const auto it = _calls.find(methodPath);
    return it == _calls.end() ? 0 : it->second;
}

std::optional<grpc::Status> CallControl::admit(const std::string &methodPath,
                                               const grpc::CallbackServerContext &context)
{
    std::lock_guard lock(_mutex);
    // Counted before any decision, so refused and failed calls show up in calls() too.
    ++_calls[methodPath];
    if (_hints.refusal) {
        const auto build = callerBuild(context);
        // Without a limit everyone is refused, and so is a caller whose build cannot be read. With
        // a limit of 10, build 9 is refused and build 10 goes on. A refusal leaves the queued
        // failures untouched.
        if (!_hints.refuseBelow || !build || *build < *_hints.refuseBelow)
            return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                "app-update-required: " + *_hints.refusal);
    }
    const auto it = _failures.find(methodPath);
    if (it == _failures.end() || it->second.empty())
        return std::nullopt;
    Failure &failure = it->second.front();
    const grpc::Status status = failure.status;
    if (--failure.remaining == 0)
        it->second.pop_front();
    return status;
}

std::chrono::milliseconds CallControl::latencyFor(const std::string &methodPath) const
{
    std::lock_guard lock(_mutex);
    const auto it = _latency.find(methodPath);
    return it == _latency.end() ? _allLatency : it->second;
}

// Call this before the response starts, as gRPC accepts initial metadata only until it is sent.
void CallControl::addHintHeaders(grpc::CallbackServerContext &context) const
{
    std::lock_guard lock(_mutex);
    if (_hints.latest)
        context.AddInitialMetadata("x-wendrel-app-latest", *_hints.latest);
    if (_hints.minimum)
        context.AddInitialMetadata("x-wendrel-app-minimum", std::to_string(*_hints.minimum));
}

Delayer::Delayer() : _thread([this] { run(); }) {}

Delayer::~Delayer()
{
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between its
        // check and its wait.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
    // What is still queued runs early, on the destroying thread, rather than being dropped.
    for (auto &fn : takeDue(true))
        fn();
}

void Delayer::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    {
        std::lock_guard lock(_mutex);
        _pending.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    }
    // The new entry may be due sooner than the one the worker is waiting for.
    _wake.notify_all();
}

// Runs everything queued on the calling thread, whether due or not.
void Delayer::flush()
{
    for (auto &fn : takeDue(true))
        fn();
}

std::vector<std::function<void()>> Delayer::takeDue(bool all)
{
    std::lock_guard lock(_mutex);
    std::vector<std::function<void()>> due;
    const auto now = std::chrono::steady_clock::now();
    // Entries are ordered by due time, so the first one not yet due ends the search.
    while (!_pending.empty() && (all || _pending.begin()->first <= now)) {
        due.push_back(std::move(_pending.begin()->second));
        _pending.erase(_pending.begin());
    }
    return due;
}

void Delayer::run()
{
    for (;;) {
        {
            std::unique_lock lock(_mutex);
            if (_stopping)
                return;
            if (_pending.empty()) {
                _wake.wait(lock);
            } else {
                // A copy: flush() may erase the entry while this thread waits.
                const Due next = _pending.begin()->first;
                // This may return early for a new entry or for no reason; takeDue then finds
                // nothing due and the loop waits again.
                _wake.wait_until(lock, next);
            }
            if (_stopping)
                return;
        }
        for (auto &fn : takeDue(false))
            fn();
    }
}

} // namespace devserver
