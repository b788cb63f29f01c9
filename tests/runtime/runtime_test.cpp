#include "runtime/runtime.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Runtime, StartsWorkersOnFirstUseOnly) {
    runtime::Runtime rt(3);
    EXPECT_FALSE(rt.started());
    EXPECT_EQ(rt.worker_count(), 3u);
    std::promise<void> done;
    ASSERT_TRUE(rt.spawn([&] { done.set_value(); }));
    done.get_future().wait();
    EXPECT_TRUE(rt.started());
}

TEST(Runtime, DefaultsToOneWorkerPerCore) {
    runtime::Runtime rt;
    EXPECT_EQ(rt.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Runtime, RunsTasksConcurrentlyOnEveryWorker) {
    constexpr std::size_t workers = 4;
    runtime::Runtime rt(workers);
    // Every task waits until all have started: this only finishes if they run in parallel.
    std::atomic<std::size_t> arrived{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::future<void>> finished;
    for (std::size_t i = 0; i < workers; ++i) {
        auto promise = std::make_shared<std::promise<void>>();
        finished.push_back(promise->get_future());
        rt.spawn([&, promise] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            ++arrived;
            while (arrived.load() < workers) std::this_thread::yield();
            promise->set_value();
        });
    }
    for (auto& f : finished) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(threads.size(), workers);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Coroutine tasks take their inputs as parameters: a lambda's captures would die with the
// closure before the coroutine runs.
asio::awaitable<void> failing_task() {
    throw std::runtime_error("task failed");
    co_return;
}

asio::awaitable<void> waiting_task(std::promise<int>* result) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    result->set_value(42);
}

TEST(Runtime, RunsCoroutinesAndSurvivesOneThatThrows) {
    runtime::Runtime rt(2);
    std::promise<int> result;
    rt.spawn(failing_task());
    rt.spawn(waiting_task(&result));
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 42);
}

TEST(Runtime, TimerFiresAfterItsDelayEvenWhenTheHandleIsDropped) {
    runtime::Runtime rt(1);
    std::promise<std::chrono::steady_clock::time_point> fired;
    const auto start = std::chrono::steady_clock::now();
    rt.start_timer(20ms, [&] { fired.set_value(std::chrono::steady_clock::now()); });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_GE(future.get() - start, 20ms);
}

TEST(Runtime, CancelledTimerNeverFires) {
    runtime::Runtime rt(1);
    std::atomic<bool> fired{false};
    auto timer = rt.start_timer(50ms, [&] { fired = true; });
    timer.cancel();
    EXPECT_FALSE(timer.active());
    std::promise<void> later;
    rt.start_timer(150ms, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_FALSE(fired.load());
}

TEST(Runtime, ShutdownJoinsAndRefusesLaterWork) {
    runtime::Runtime rt(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i) rt.spawn([&] { ++ran; });
    rt.shutdown();
    rt.shutdown();  // idempotent
    EXPECT_FALSE(rt.spawn([&] { ++ran; }));
    EXPECT_FALSE(rt.start_timer(1ms, [] {}).active());
    const int seen = ran.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), seen);  // nothing runs after shutdown returned
}

TEST(Runtime, ShutdownAbandonsPendingTimersWithoutRunningThem) {
    std::atomic<bool> fired{false};
    {
        runtime::Runtime rt(1);
        rt.start_timer(1h, [&] { fired = true; });
    }
    EXPECT_FALSE(fired.load());
}

}  // namespace
