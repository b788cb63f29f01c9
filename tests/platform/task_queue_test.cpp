/*
 * Exercises a queue that several threads may push to and one loop empties in batches, bounded by a
 * count and a time. run_batch runs tasks in posting order and returns true while some are left, so
 * the caller knows to come back; the wake callback tells it when an empty queue gets work. close()
 * destroys queued tasks without running them, and later pushes are refused. A task that throws is
 * reported and does not end the batch.
 */
#include "platform/task_queue.h"
#include "platform/scheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::SchemeResponder;
using platform::SchemeResponse;
using platform::TaskQueue;

// Far longer than these batches take, so only the count can end them.
constexpr auto kNoBudgetLimit = 1h;

TEST(TaskQueue, RunsInPostingOrderABoundedBatchAtATime) {
    TaskQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.push([&ran, i] { ran.push_back(i); }));

    EXPECT_TRUE(queue.run_batch(4, kNoBudgetLimit));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(queue.tasks_run(), 4u);
    EXPECT_TRUE(queue.run_batch(4, kNoBudgetLimit));
    // Ten tasks go in batches of 4, 4 and 2: the first two calls leave 6 and 2 behind and return
    // true, the third empties the queue.
    EXPECT_FALSE(queue.run_batch(4, kNoBudgetLimit));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(queue.tasks_run(), 10u);
}

TEST(TaskQueue, BatchEndsWhenItsTimeIsUp) {
    TaskQueue queue;
    int ran = 0;
    for (int i = 0; i < 3; ++i) {
        queue.push([&] {
            ++ran;
            std::this_thread::sleep_for(20ms);
        });
    }
    // The first task sleeps 20 ms, past the 1 ms budget, so the batch ends after it with two tasks
    // left. A running task is not cut short.
    EXPECT_TRUE(queue.run_batch(100, 1ms));
    EXPECT_EQ(ran, 1);
}

// What dropping a task means for its owners: a scheme responder captured in it fails its
// request, and nothing queued runs after the loop has ended.
TEST(TaskQueue, ClosingDestroysQueuedTasksUnrunAndRefusesNewOnes) {
    std::vector<int> outcomes;  // status, or -1 for "dropped unanswered"
    auto responder = [&] {
        return SchemeResponder(
            [&](std::optional<SchemeResponse> r) { outcomes.push_back(r ? r->status : -1); });
    };
    bool ran = false;
    TaskQueue queue;
    // The task holds the only reference to its responder, so destroying the task destroys the
    // responder, which then records -1.
    queue.push([&ran, r = std::make_shared<SchemeResponder>(responder())] { ran = true; });
    queue.push([&ran, r = std::make_shared<SchemeResponder>(responder())] { ran = true; });

    queue.close();
    EXPECT_FALSE(ran);
    EXPECT_EQ(outcomes, (std::vector<int>{-1, -1}));
    EXPECT_TRUE(queue.closed());

    EXPECT_FALSE(queue.push([&ran, r = std::make_shared<SchemeResponder>(responder())] { ran = true; }));
    EXPECT_EQ(outcomes, (std::vector<int>{-1, -1, -1}));  // the refused task is released at once
    EXPECT_FALSE(queue.run_batch(10, kNoBudgetLimit));
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.tasks_run(), 0u);
}

// A dropped task's owner often reacts by posting (a responder posts its answer back to the
// main thread). That must be refused, not deadlock on the queue's lock or be kept.
TEST(TaskQueue, TaskWhoseDestructionPostsIsRefusedDuringClose) {
    TaskQueue queue;
    std::optional<bool> reposted;
    struct PostsWhenDestroyed {
        TaskQueue* queue;
        std::optional<bool>* reposted;
        ~PostsWhenDestroyed() {
            if (queue) *reposted = queue->push([] {});
        }
    };
    auto holder = std::make_shared<PostsWhenDestroyed>(PostsWhenDestroyed{&queue, &reposted});
    // Moving the holder in makes the task its last owner, so the destructor, and the push in it,
    // run inside close().
    queue.push([holder = std::move(holder)] {});
    queue.close();
    EXPECT_EQ(reposted, std::optional<bool>(false));
    EXPECT_FALSE(queue.has_tasks());
}

TEST(TaskQueue, ThrowingTaskIsReportedAndTheRestRun) {
    TaskQueue queue;
    std::vector<int> ran;
    queue.push([] { throw std::runtime_error("boom"); });
    queue.push([] { throw 42; });
    queue.push([&] { ran.push_back(3); });
    testing::internal::CaptureStderr();
    // False because all three tasks were taken from the queue, the two that threw included.
    EXPECT_FALSE(queue.run_batch(10, kNoBudgetLimit));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tandemora-desktop] posted task: boom\n"
              "[tandemora-desktop] posted task: unknown exception\n");
    EXPECT_EQ(ran, std::vector<int>{3});
}

TEST(TaskQueue, WakesTheLoopWhenTheQueueStopsBeingEmpty) {
    std::atomic<int> wakes = 0;
    TaskQueue queue([&] { ++wakes; });
    queue.push([] {});
    queue.push([] {});
    // The second push found a task already waiting, so the loop had been woken for it.
    EXPECT_EQ(wakes, 1);
    queue.run_batch(10, kNoBudgetLimit);
    queue.push([] {});
    EXPECT_EQ(wakes, 2);
}

TEST(TaskQueue, TasksFromManyThreadsEachRunOnce) {
    TaskQueue queue;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<int> counts(kThreads * kEach, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each task has a counter of its own: task 5 of thread 1 uses 1 * 2000 + 5 = 2005.
            // Only the test thread runs batches, so the counters need no lock.
            for (int i = 0; i < kEach; ++i) queue.push([&counts, n = t * kEach + i] { ++counts[n]; });
        });
    }
    std::atomic<bool> pushing = true;
    // Joins on a separate thread so that this one can go on running batches meanwhile. The flag
    // falls only after the last push, so a loop that sees it false needs has_tasks() just for the
    // remainder.
    std::thread joiner([&] {
        for (auto& thread : threads) thread.join();
        pushing = false;
    });
    while (pushing || queue.has_tasks()) queue.run_batch(64, kNoBudgetLimit);
    joiner.join();
    // A lost task leaves 0 and one run twice leaves 2, and either lowers the number of ones.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), kThreads * kEach);
}

}  // namespace
