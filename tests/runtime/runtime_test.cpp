/*
 * Exercises the worker pool that runs plain callbacks, coroutines and timers: its late start,
 * parallel running, cancellation, shutdown and reports of escaped exceptions. A last test covers
 * the limiter for repeated diagnostic lines. Tasks run on other threads, so the tests get results
 * back through promises and atomics, often with a time limit so that a fault fails the test
 * instead of hanging it. Destroying a Runtime also shuts it down, and some tests use an inner
 * scope to have that done before they look at the outcome.
 */
#include "runtime/runtime.h"
#include "runtime/diagnostics.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Runtime, StartsWorkersOnFirstUseOnly) {
    runtime::Runtime rt(3);
    // The constructor only settles the number of workers; the first spawn() starts them.
    EXPECT_FALSE(rt.started());
    EXPECT_EQ(rt.worker_count(), 3u);
    std::promise<void> done;
    ASSERT_TRUE(rt.spawn([&] { done.set_value(); }));
    done.get_future().wait();
    EXPECT_TRUE(rt.started());
}

TEST(Runtime, DefaultsToOneWorkerPerCore) {
    runtime::Runtime rt;
    // hardware_concurrency() may return 0 when the number is not known, and the pool still needs
    // one worker.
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
        // Shared with the task, because this variable is gone after the loop pass while the task
        // still has to set it.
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
    // No task returns before all four have arrived, so no worker can take two of them and four
    // different ids must be seen. The next line checks that the test thread ran none.
    EXPECT_EQ(threads.size(), workers);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Coroutine tasks take their inputs as parameters: a lambda's captures would die with the
// closure before the coroutine runs.
asio::awaitable<void> failing_task() {
    // The co_return below is never reached, but it makes this a coroutine, so the throw happens
    // when a worker runs it and not in the call that creates it.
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
    // The coroutine gets a pointer to a local, which stays valid because the test waits for the
    // value before it returns.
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
    // The start was taken before the timer was set, so 20 ms is a firm lower bound. There is no
    // tight upper one, since a busy machine may fire late.
    EXPECT_GE(future.get() - start, 20ms);
}

// Once cancel() has returned the callback never starts, and one that had already started has
// finished. Races the cancel against the timer firing on another worker, many times over.
TEST(Runtime, CancelReturnsOnlyWhenTheCallbackCannotRunAnyMore) {
    runtime::Runtime rt(2);
    struct Race {
        std::atomic<bool> cancel_returned{false};
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        std::atomic<bool> started_late{false};
    };
    std::vector<std::shared_ptr<Race>> races;
    for (int i = 0; i < 2000; ++i) {
        auto race = std::make_shared<Race>();
        races.push_back(race);
        // The timer's delay and the sleep below are the same 0 to 49 microseconds, so cancel()
        // lands close to the moment of firing, sometimes before it and sometimes during the
        // callback.
        auto timer = rt.start_timer(std::chrono::microseconds(i % 50), [race] {
            if (race->cancel_returned.load()) race->started_late = true;
            race->started = true;
            // Keeps the callback running for a moment, so that some cancels meet it between
            // started and finished.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            race->finished = true;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(i % 50));
        timer.cancel();
        race->cancel_returned = true;
        // A callback that had started by the time cancel() returned must have finished too,
        // because cancel() waits for it.
        if (race->started.load()) {
            EXPECT_TRUE(race->finished.load()) << "race " << i;
        }
    }
    // Gives a callback that wrongly survived its cancel time to run and set started_late before
    // the count.
    std::this_thread::sleep_for(100ms);
    int late = 0;
    for (const auto& race : races) late += race->started_late.load();
    EXPECT_EQ(late, 0);
}

TEST(Runtime, ATimerCancelledFromItsOwnCallbackDoesNotWaitForItself) {
    runtime::Runtime rt(1);
    auto timer = std::make_shared<runtime::Timer>();
    std::promise<void> done;
    std::mutex mutex;
    // The timer may fire before the new handle has been stored in *timer. The callback takes the
    // same mutex, so it cannot touch the handle until the assignment is done and the lock is
    // released.
    std::unique_lock lock(mutex);
    *timer = rt.start_timer(1ms, [&, timer] {
        std::lock_guard inner(mutex);
        // Elsewhere cancel() waits for a running callback; here that would be the caller itself,
        // and the wait would never end.
        timer->cancel();
        done.set_value();
    });
    lock.unlock();
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Runtime, CancelledTimerNeverFires) {
    runtime::Runtime rt(1);
    std::atomic<bool> fired{false};
    auto timer = rt.start_timer(50ms, [&] { fired = true; });
    timer.cancel();
    EXPECT_FALSE(timer.active());
    std::promise<void> later;
    // Due about 100 ms after the cancelled timer would have been, so once it has fired the other
    // one has had its chance.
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
    // How many of the 100 tasks ran before shutdown is not fixed, so the test only checks that the
    // number no longer changes.
    const int seen = ran.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), seen);  // nothing runs after shutdown returned
}

TEST(Runtime, ShutdownAbandonsPendingTimersWithoutRunningThem) {
    std::atomic<bool> fired{false};
    {
        runtime::Runtime rt(1);
        // Leaving the scope must neither wait the hour nor run the callback early.
        rt.start_timer(1h, [&] { fired = true; });
    }
    EXPECT_FALSE(fired.load());
}

// A worker that never returns (a relaunch parked for good, a blocking wait) does not hold up
// shutdown; it is left behind with what it uses kept alive.
TEST(Runtime, ShutdownLeavesAParkedWorkerBehindInsteadOfHanging) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> parked;
    auto rt = std::make_unique<runtime::Runtime>(2);
    // The shared future is copied in because the worker may use it after this function has
    // returned. The reference to parked is used only before the wait below ends.
    rt->spawn([released, &parked] {
        parked.set_value();
        released.wait();
    });
    parked.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    // False says that a worker had not ended within the 100 ms.
    EXPECT_FALSE(rt->shutdown(100ms));
    rt.reset();  // the worker still runs inside the runtime's context
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Lets the worker that was left behind go on to its end.
    release.set_value();
}

// Standard error of this process, captured into a file while the object lives.
class CapturedStderr {
  public:
    // Works on descriptor 2 itself, so it also catches output that does not go through stdio. The
    // flush sends text buffered earlier to the old target, and m_saved keeps that target for
    // restore().
    CapturedStderr() : m_file(std::tmpfile()) {
        std::fflush(stderr);
        m_saved = dup(2);
        dup2(fileno(m_file), 2);
    }
    ~CapturedStderr() {
        restore();
        std::fclose(m_file);
    }
    std::string text() {
        // Restoring first flushes what is still buffered into the file. It also ends the capture,
        // so later output is not part of the text.
        restore();
        std::rewind(m_file);
        std::string out;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, m_file)) out.append(buffer, n);
        return out;
    }

  private:
    void restore() {
        // A value of -1 means already restored, so the destructor does nothing more after text()
        // has been called.
        if (m_saved < 0) return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    std::FILE* m_file;
    int m_saved = -1;
};

TEST(Runtime, ExceptionsEscapingTasksAreReportedNotSwallowed) {
    CapturedStderr captured;
    {
        runtime::Runtime rt(1);
        std::promise<void> done;
        rt.spawn([] { throw std::runtime_error("plain task broke"); });
        rt.spawn(failing_task());
        rt.start_timer(1ms, [] { throw 7; });
        // There is one worker and this timer is due last, so when it fires the two tasks and the
        // earlier timer have had their turn.
        rt.start_timer(20ms, [&] { done.set_value(); });
        done.get_future().wait();
    }
    const std::string text = captured.text();
    EXPECT_NE(text.find("[tandemora-desktop] a task failed: plain task broke\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[tandemora-desktop] a task failed: task failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[tandemora-desktop] a task failed with an unknown exception\n"), std::string::npos)
        << text;
}

}  // namespace

namespace runtime {
namespace {

TEST(ThrottledDiagnostic, GivesOneTurnPerIntervalAndCountsTheOnesLeftOut) {
    ThrottledDiagnostic lines(1s);
    // The time is passed in by the caller, so the test needs no waiting and the base of 100 s is
    // arbitrary.
    const auto start = ThrottledDiagnostic::Clock::time_point{} + 100s;
    EXPECT_EQ(lines.turn(start), 0u);
    EXPECT_EQ(lines.turn(start + 10ms), std::nullopt);
    EXPECT_EQ(lines.turn(start + 999ms), std::nullopt);
    // Exactly one interval after the last turn is enough. The 2 counts the refused calls at 10 ms
    // and 999 ms, and the count then starts again, so the turn at 5 s gives 0.
    EXPECT_EQ(lines.turn(start + 1s), 2u);
    EXPECT_EQ(lines.turn(start + 5s), 0u);
}

}  // namespace
}  // namespace runtime
