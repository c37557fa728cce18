#pragma once

#include "wendrel/console/v1/console.pb.h"

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

namespace cv1 = wendrel::console::v1;

class WatchHub;

// One open Watch call. Owns itself: gRPC calls OnDone last, which unregisters and deletes it.
class WatchStream final : public grpc::ServerWriteReactor<cv1::ChangeEvent>
{
public:
    WatchStream(WatchHub &hub, std::string token, std::set<std::string> objectTypes);

    const std::string &token() const { return _token; }
    // Both may be called from any thread; after end() nothing more is sent.
    void push(const cv1::ChangeEvent &event);
    void end(const grpc::Status &status);

    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;

private:
    void writeNextLocked();

    WatchHub &_hub;
    const std::string _token;
    const std::set<std::string> _objectTypes; // empty: every type
    std::mutex _mutex;
    std::deque<cv1::ChangeEvent> _queue;
    cv1::ChangeEvent _writing;
    bool _writeInFlight = false;
    std::optional<grpc::Status> _ending; // finish once the write in flight is done
    bool _finished = false;
};

// Hands every change to every open watch stream, sends heartbeats, and ends streams on
// request (revoked tokens, dropped connections, shutdown).
class WatchHub
{
public:
    // Events a slow reader may fall behind by before its stream is ended.
    static constexpr size_t kMaxQueued = 50'000;

    explicit WatchHub(std::chrono::milliseconds heartbeat = std::chrono::seconds(5));
    ~WatchHub();
    WatchHub(const WatchHub &) = delete;
    WatchHub &operator=(const WatchHub &) = delete;

    // Registers the stream and queues READY first, so that no change can slip in before it.
    void add(WatchStream *stream);
    void remove(WatchStream *stream);
    void publish(const cv1::ChangeEvent &event);

    void endAll(const grpc::Status &status);
    void endTokens(const std::vector<std::string> &tokens, const grpc::Status &status);
    size_t openStreams() const;
    // While paused, streams get no HEARTBEAT (changes still flow); tokens are still kept alive.
    void setHeartbeatsPaused(bool paused);
    bool heartbeatsPaused() const;
    // Heard on every heartbeat with the tokens of open streams (to keep them from idling out).
    void setHeartbeatListener(std::function<void(const std::vector<std::string> &)> listener);

private:
    void beat();

    mutable std::mutex _mutex;
    std::set<WatchStream *> _streams;
    std::function<void(const std::vector<std::string> &)> _heartbeatListener;
    std::chrono::milliseconds _interval;
    std::condition_variable _wake;
    bool _stopping = false;
    bool _heartbeatsPaused = false;
    std::thread _thread;
};

} // namespace devserver
