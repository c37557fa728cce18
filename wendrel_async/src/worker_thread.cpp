#include "wendrel_async/src/worker_thread.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

class WorkerThread
{
public:
    WorkerThread() : _thread([this] { _run(); }) {}

    void post(std::function<void()> work)
    {
        bool wake = false;
        {
            std::lock_guard lock(_mutex);
            _work.push_back(std::move(work));
            wake = std::exchange(_waiting, false);
        }
        if (wake)
            _wake.notify_one();
    }

    // At exit: what is running finishes, what is queued stays queued (reachable, never run).
    // The thread must be out of gRPC before gRPC's own statics are destroyed.
    void stop()
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_one();
        if (_thread.joinable())
            _thread.join();
    }

private:
    void _run()
    {
        std::vector<std::function<void()>> batch;
        for (;;) {
            {
                std::unique_lock lock(_mutex);
                while (_work.empty() && !_stopping) {
                    _waiting = true;
                    _wake.wait(lock);
                }
                _waiting = false;
                if (_stopping)
                    return;
                batch.swap(_work);
            }
            for (std::function<void()> &work : batch)
                work();
            batch.clear();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<std::function<void()>> _work;
    bool _waiting = false;
    bool _stopping = false;
    std::thread _thread; // last: starts once the rest is built
};

WorkerThread *gWorker = nullptr;

} // namespace

void gui::runOffGui(std::function<void()> work)
{
    // Never destroyed: work may still be handed over while the process exits. Stopped at exit,
    // before the statics of what it runs (gRPC's) that were set up earlier go.
    static const bool started = [] {
        gWorker = new WorkerThread;
        std::atexit([] { gWorker->stop(); });
        return true;
    }();
    (void)started;
    gWorker->post(std::move(work));
}
