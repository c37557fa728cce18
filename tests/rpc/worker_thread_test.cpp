#include "wendrel_async/src/worker_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Calls must reach the connection in the order they were made, and never from the caller's
// thread (the GUI thread in the app). Work handed over by work runs after what came before it.
TEST(WorkerThread, RunsWorkInOrderOnAThreadOfItsOwn)
{
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    constexpr int kStarts = 2000;
    const auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
        if (int(order.size()) == kStarts + 1)
            finished.notify_all();
    };
    std::promise<void> allHandedOver;
    std::shared_future<void> gate = allHandedOver.get_future().share();
    for (int n = 0; n < kStarts; ++n) {
        gui::runOffGui([&, n] {
            if (n == 0) {
                gate.wait(); // the rest are queued behind this one now
                gui::runOffGui([&] { record(kStarts); });
            }
            record(n);
        });
    }
    allHandedOver.set_value();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(finished.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return int(order.size()) == kStarts + 1; }));
    for (int n = 0; n <= kStarts; ++n)
        ASSERT_EQ(order[size_t(n)], n);
    for (const std::thread::id id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, threads.front());
    }
}

} // namespace
