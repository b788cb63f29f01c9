#pragma once

// The tasks posted to the main thread, in posting order. Any thread may push; the main loop
// runs them a bounded batch at a time, so that a flood of tasks yields to painting and input
// between batches. When the loop has ended the queue is closed: it accepts nothing more and
// destroys what is still queued without running it, so that whatever a task holds (a scheme
// responder, an invocation's responder) is released and fails its request.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class TaskQueue {
  public:
    using Task = std::function<void()>;

    // `wake` is called, outside the lock, whenever a push makes an empty queue non-empty; the
    // backend uses it to wake its loop. It may be called from any thread.
    explicit TaskQueue(std::function<void()> wake = {}) : m_wake(std::move(wake)) {}
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;
    ~TaskQueue() { close(); }

    // Any thread. False, and `task` is destroyed unrun, once the queue is closed.
    bool push(Task task);

    // Main thread. Runs tasks in order until `max_tasks` have run, `budget` has passed or
    // `stop` (when given) says so after a task, whichever comes first (at least one runs when
    // any is queued). A task that throws is reported on standard error and counts as run.
    // Returns whether tasks remain.
    bool run_batch(std::size_t max_tasks, std::chrono::steady_clock::duration budget,
                   const std::function<bool()>& stop = {});

    // Main thread. Stops accepting and destroys every queued task without running it. Tasks
    // whose destruction pushes again are refused, not kept.
    void close();

    bool has_tasks() const;
    bool closed() const;
    // Main thread. How many tasks run_batch has run so far.
    std::size_t tasks_run() const { return m_tasks_run; }

  private:
    std::function<void()> m_wake;
    // Guards m_tasks and m_closed. A leaf lock: no task runs or is destroyed while it is held,
    // so a task (or its destructor) may push.
    mutable std::mutex m_mutex;
    std::deque<Task> m_tasks;
    bool m_closed = false;
    std::size_t m_tasks_run = 0;  // main thread only
};

}  // namespace platform
