/*
 * Fans change events out to open gRPC streams and keeps those streams alive with a timer thread.
 * The hub pushes to its registered streams under its own mutex; each stream filters, queues and
 * writes one event at a time, with OnWriteDone starting the next. Locks are taken hub first, then
 * stream, so a stream must not call the hub while holding its own mutex. Finish may run once per
 * call, which _finished guards, while _ending holds a status until the write in flight completes.
 */
#include "devserver/watch_hub.h"

#include <google/protobuf/util/time_util.h>

namespace devserver {

namespace {

cv1::ChangeEvent bare(cv1::ChangeEventKind kind)
{
    cv1::ChangeEvent event;
    event.set_kind(kind);
    *event.mutable_time() = google::protobuf::util::TimeUtil::GetCurrentTime();
    return event;
}

} // namespace

WatchStream::WatchStream(WatchHub &hub, std::string token, std::set<std::string> objectTypes)
    : _hub(hub), _token(std::move(token)), _objectTypes(std::move(objectTypes))
{
}

void WatchStream::push(const cv1::ChangeEvent &event)
{
    // Control events carry no object type, so the type filter would drop them if they were not
    // exempted here.
    const bool control = event.kind() == cv1::CHANGE_EVENT_KIND_READY ||
                         event.kind() == cv1::CHANGE_EVENT_KIND_HEARTBEAT;
    if (!control && !_objectTypes.empty() && !_objectTypes.count(event.object_type()))
        return;
    std::lock_guard lock(_mutex);
    if (_finished || _ending)
        return;
    // The event in _writing is not counted: with 50,000 waiting behind it, the next push drops
    // them all and ends the stream.
    if (_queue.size() >= WatchHub::kMaxQueued) {
        _queue.clear();
        _ending = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                               "The watch stream fell too far behind.");
        if (!_writeInFlight) {
            _finished = true;
            Finish(*_ending);
        }
        return;
    }
    _queue.push_back(event);
    if (!_writeInFlight)
        writeNextLocked();
}

void WatchStream::end(const grpc::Status &status)
{
    std::lock_guard lock(_mutex);
    if (_finished || _ending)
        return;
    // Waiting events are discarded: with one write in flight and three queued, the client can get
    // at most that one before the status.
    _queue.clear();
    _ending = status;
    if (!_writeInFlight) {
        _finished = true;
        Finish(status);
    }
}

void WatchStream::writeNextLocked()
{
    if (_queue.empty())
        return;
    // StartWrite keeps only a pointer, so the event moves to a member that stays untouched until
    // OnWriteDone.
    _writing = std::move(_queue.front());
    _queue.pop_front();
    _writeInFlight = true;
    StartWrite(&_writing);
}

void WatchStream::OnWriteDone(bool ok)
{
    std::lock_guard lock(_mutex);
    _writeInFlight = false;
    if (_finished)
        return;
    if (!ok) {
        // The client is gone; OnCancel or OnDone follow once the call is finished.
        _finished = true;
        Finish(grpc::Status(grpc::StatusCode::CANCELLED, "The watch stream was cancelled."));
        return;
    }
    if (_ending) {
        _finished = true;
        Finish(*_ending);
        return;
    }
    writeNextLocked();
}

void WatchStream::OnCancel()
{
    std::lock_guard lock(_mutex);
    _queue.clear();
    if (_finished || _writeInFlight) {
        // A write in flight completes with ok == false and finishes the call there.
        if (!_finished)
            _ending = grpc::Status(grpc::StatusCode::CANCELLED, "The watch stream was cancelled.");
        return;
    }
    _finished = true;
    Finish(grpc::Status(grpc::StatusCode::CANCELLED, "The watch stream was cancelled."));
}

void WatchStream::OnDone()
{
    // Taking the hub's mutex here waits out any loop over the streams, so no pointer to this one
    // remains in the set when it is deleted. The hub must therefore outlive its streams.
    _hub.remove(this);
    delete this;
}

// The thread starts in the initializer list and uses the other members at once, so _thread must
// stay the last one declared.
WatchHub::WatchHub(std::chrono::milliseconds heartbeat)
    : _interval(heartbeat), _thread([this] { beat(); })
{
}

WatchHub::~WatchHub()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

void WatchHub::add(WatchStream *stream)
{
    std::lock_guard lock(_mutex);
    _streams.insert(stream);
    stream->push(bare(cv1::CHANGE_EVENT_KIND_READY));
}

void WatchHub::remove(WatchStream *stream)
{
    std::lock_guard lock(_mutex);
    _streams.erase(stream);
}

void WatchHub::publish(const cv1::ChangeEvent &event)
{
    std::lock_guard lock(_mutex);
    for (WatchStream *stream : _streams)
        stream->push(event);
}

void WatchHub::endAll(const grpc::Status &status)
{
    std::lock_guard lock(_mutex);
    for (WatchStream *stream : _streams)
        stream->end(status);
}

void WatchHub::endTokens(const std::vector<std::string> &tokens, const grpc::Status &status)
{
    const std::set<std::string> ended(tokens.begin(), tokens.end());
    std::lock_guard lock(_mutex);
    for (WatchStream *stream : _streams) {
        if (ended.count(stream->token()))
            stream->end(status);
    }
}

// Streams that are ending still count until their OnDone removes them.
size_t WatchHub::openStreams() const
{
    std::lock_guard lock(_mutex);
    return _streams.size();
}

void WatchHub::setHeartbeatListener(std::function<void(const std::vector<std::string> &)> listener)
{
    std::lock_guard lock(_mutex);
    _heartbeatListener = std::move(listener);
}

void WatchHub::setHeartbeatsPaused(bool paused)
{
    std::lock_guard lock(_mutex);
    _heartbeatsPaused = paused;
}

bool WatchHub::heartbeatsPaused() const
{
    std::lock_guard lock(_mutex);
    return _heartbeatsPaused;
}

void WatchHub::beat()
{
    // Without heartbeats the beat still keeps the streams' tokens from idling out.
    const bool off = _interval.count() <= 0;
    // An interval of zero or less gives a one-second beat that sends no heartbeat but still
    // reports tokens.
    const std::chrono::milliseconds beat = off ? std::chrono::milliseconds(1000) : _interval;
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait_for(lock, beat, [this] { return _stopping; });
        if (_stopping)
            return;
        const cv1::ChangeEvent heartbeat = bare(cv1::CHANGE_EVENT_KIND_HEARTBEAT);
        // Holds one entry per stream, so a token shared by two streams appears twice.
        std::vector<std::string> tokens;
        for (WatchStream *stream : _streams) {
            if (!_heartbeatsPaused && !off)
                stream->push(heartbeat);
            tokens.push_back(stream->token());
        }
        // The listener is copied and called unlocked so that it can call back into the hub, for
        // example endTokens, without deadlocking. A replaced listener may thus still finish one
        // last call.
        auto listener = _heartbeatListener;
        lock.unlock();
        if (listener && !tokens.empty())
            listener(tokens);
        lock.lock();
    }
}

} // namespace devserver
