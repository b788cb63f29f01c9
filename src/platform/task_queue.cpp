#include "platform/task_queue.h"

#include "platform/guard.h"

#include <utility>

namespace platform {

bool TaskQueue::push(Task task) {
    bool was_empty = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;  // `task` is destroyed on return, outside the lock
        was_empty = m_tasks.empty();
        m_tasks.push_back(std::move(task));
    }
    if (was_empty && m_wake) m_wake();
    return true;
}

bool TaskQueue::run_batch(std::size_t max_tasks, std::chrono::steady_clock::duration budget,
                          const std::function<bool()>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (std::size_t ran = 0; ran < max_tasks; ++ran) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        guarded("posted task", [&] { task(); });
        ++m_tasks_run;
        task = nullptr;  // released before the next task runs, as a task run alone would be
        if (std::chrono::steady_clock::now() >= deadline || (stop && stop())) break;
    }
    return has_tasks();
}

void TaskQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
    // Destroyed in posting order, outside the lock: a destructor may push (and be refused).
    while (!dropped.empty()) dropped.pop_front();
}

bool TaskQueue::has_tasks() const {
    std::lock_guard lock(m_mutex);
    return !m_tasks.empty();
}

bool TaskQueue::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

}  // namespace platform
