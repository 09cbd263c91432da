// Threads for worker commands. The pool grows whenever every thread is busy, so a
// two-hour script run never makes a metrics call wait; idle threads retire.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace veltora::bridge {

class WorkerPool {
public:
    explicit WorkerPool(std::chrono::milliseconds idle_keep_alive = std::chrono::seconds(30));
    // Waits for queued and running tasks to finish.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // `task` must not throw; callers wrap their own failures.
    void submit(std::function<void()> task);
    std::size_t live_threads() const;

    struct State;  // shared with the threads, which may outlive a call but not the pool

private:
    std::shared_ptr<State> m_state;
};

}  // namespace veltora::bridge
