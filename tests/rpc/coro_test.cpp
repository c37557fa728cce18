/*
 * Exercises the coroutine and GUI-thread helpers against a running Qt event loop. One-shot gates
 * play the work in flight: a test shares a gate with a coroutine that waits on it, and decides
 * with complete() when and with what value that coroutine goes on. awaitTask and waitUntil then
 * wait for the outcome, and awaitTask rethrows what the task threw. The posting tests join their
 * sender thread before the queued work runs, so what is queued at that point is fixed.
 */
#include "tests/support/wait.h"
#include "wendrel_async/src/coro.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Gate = coro::OneShot<int>;

// Finishes with the gate's value once the gate opens; notes when it resumed.
QCoro::Task<int> valueOf(std::shared_ptr<Gate> gate, bool *resumed = nullptr)
{
    // Named, not a temporary, because g++ 12 may destroy a temporary awaiter twice.
    Gate::Awaiter opened{gate};
    const int value = co_await opened;
    if (resumed)
        *resumed = true;
    co_return value;
}

QCoro::Task<> until(std::shared_ptr<Gate> gate, bool *done = nullptr)
{
    co_await valueOf(std::move(gate), done);
}

QCoro::Task<> failsAtOnce()
{
    throw std::runtime_error("down");
    // Not reached, but it makes the function a coroutine, so the exception is kept in the task and
    // surfaces when it is awaited instead of leaving the call itself.
    co_return;
}

TEST(OneShot, ResumesItsWaiterFromTheEventLoopWithTheFirstValue)
{
    auto gate = std::make_shared<Gate>();
    bool resumed = false;
    QCoro::Task<int> waiting = valueOf(gate, &resumed);
    gate->complete(7);
    gate->complete(8);
    EXPECT_FALSE(resumed) << "resumed from inside complete()";
    EXPECT_EQ(awaitTask(std::move(waiting)), 7);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(awaitTask(valueOf(gate)), 7) << "a waiter after the completion goes straight on";
}

TEST(PostToGui, RunsWorkFromOtherThreadsOnTheGuiThreadInOrderASliceAtATime)
{
    constexpr int kCount = 100;
    std::vector<int> order;
    bool offThread = false;
    std::thread sender([&] {
        for (int i = 0; i < kCount; ++i)
            gui::postToGui([&order, &offThread, i] {
                offThread = offThread || QThread::currentThread() != qApp->thread();
                order.push_back(i);
                // A hundred pieces take at least 100 ms in all, too long for one slice; without
                // the sleep a single pass could finish them and the upper bound below would fail.
                std::this_thread::sleep_for(1ms);
            });
    });
    sender.join();

    // One pass of the event loop runs what fits in its slice and leaves the rest queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_GE(order.size(), 1u);
    EXPECT_LT(order.size(), size_t(kCount)) << "one pass ran every queued piece of work";

    ASSERT_TRUE(waitUntil([&] { return order.size() == size_t(kCount); }));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(order[size_t(i)], i);
    EXPECT_FALSE(offThread);
}

TEST(PostToGui, WorkPostedFirstOvertakesQueuedWorkAndKeepsItsOwnOrder)
{
    std::vector<std::string> order;
    std::thread sender([&order] {
        gui::postToGui([&order] {
            order.push_back("ordinary 1");
            // Posted while a pass runs: both wait for the next pass, there in their lanes.
            gui::postToGui([&order] { order.push_back("ordinary 3"); });
            gui::postToGuiFirst([&order] { order.push_back("first 3"); });
        });
        gui::postToGui([&order] { order.push_back("ordinary 2"); });
        gui::postToGuiFirst([&order] { order.push_back("first 1"); });
        gui::postToGuiFirst([&order] { order.push_back("first 2"); });
    });
    sender.join();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 6; }));
    // The first pass takes the first lane, then ordinary 1, which queues two more, then ordinary
    // 2. The second pass again starts with the first lane, so first 3 runs before ordinary 3
    // although it was posted after it.
    EXPECT_EQ(order, (std::vector<std::string>{"first 1", "first 2", "ordinary 1", "ordinary 2",
                                               "first 3", "ordinary 3"}));
}

TEST(WaitAtMost, EndsAtTheLimitOrWithTheWorkWhicheverComesFirst)
{
    QElapsedTimer clock;
    clock.start();
    auto gate = std::make_shared<Gate>();
    bool workDone = false;
    awaitTask(coro::waitAtMost(until(gate, &workDone), 300ms));
    // 50 ms below the limit, which leaves room for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_FALSE(workDone);
    // The work goes on after the wait has given up on it.
    gate->complete();
    EXPECT_TRUE(waitUntil([&] { return workDone; }));

    // A failure ends the wait at once and is not passed on.
    clock.restart();
    EXPECT_NO_THROW(awaitTask(coro::waitAtMost(failsAtOnce(), 10s)));
    auto opened = std::make_shared<Gate>();
    opened->complete();
    awaitTask(coro::waitAtMost(until(opened), 10s));
    // Two waits with a 10 s limit each end within 5 s together, so neither ran to its limit.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(WhenAll, CollectsResultsInTaskOrderAndThrowsTheFirstFailure)
{
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(valueOf(first));
    tasks.push_back(valueOf(second));
    QCoro::Task<std::vector<int>> all = coro::whenAll(std::move(tasks));
    second->complete(2); // the later task finishes first
    first->complete(1);
    EXPECT_EQ(awaitTask(std::move(all)), (std::vector<int>{1, 2}));

    auto pending = std::make_shared<Gate>();
    bool pendingDone = false;
    std::vector<QCoro::Task<>> failing;
    failing.push_back(failsAtOnce());
    failing.push_back(until(pending, &pendingDone));
    // The second gate is still closed here, so waiting for all tasks before throwing would never
    // end.
    EXPECT_THROW(awaitTask(coro::whenAll(std::move(failing))), std::runtime_error);
    // The task after the failure goes on unawaited.
    pending->complete();
    EXPECT_TRUE(waitUntil([&] { return pendingDone; }));
}

} // namespace
