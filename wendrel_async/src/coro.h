#pragma once

// The few coroutine helpers QCoro 0.8 lacks. GUI thread only.

#include "wendrel_async/src/gui_thread.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace coro {

// A completion that happens once and carries a value; later completions are ignored. The
// waiting coroutine is resumed from the event loop, never from inside complete(): the completer
// may be in the middle of something the waiter would replace or destroy.
template <class T> struct OneShot
{
    bool done = false;
    T value{};
    std::coroutine_handle<> waiter;

    void complete(T result = T{})
    {
        if (done)
            return;
        done = true;
        value = std::move(result);
        if (auto handle = std::exchange(waiter, {}))
            gui::postToGui([handle] { handle.resume(); });
    }

    // Awaited as a named variable: `OneShot::Awaiter done{shot}; co_await done;` (see the
    // toolchain traps in wendrel_rpc/src/rpc.h).
    class Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<OneShot> shot) : _shot(std::move(shot)) {}
        bool await_ready() const noexcept { return _shot->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { _shot->waiter = handle; }
        T await_resume() const { return _shot->value; }

    private:
        std::shared_ptr<OneShot> _shot;
    };
};

// Waits for `work` at most `limit`; after that the work goes on unawaited. Its failure and its
// lateness are ignored.
QCoro::Task<> waitAtMost(QCoro::Task<> work, std::chrono::milliseconds limit);

// Waits for every task, all started before, one after the other. A failure is thrown on at once;
// the tasks after it go on unawaited.
QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks);

// As above, collecting the results in the order of `tasks`.
template <class T> QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<T> results;
    results.reserve(tasks.size());
    for (auto &task : tasks)
        results.push_back(co_await task);
    co_return results;
}

} // namespace coro
