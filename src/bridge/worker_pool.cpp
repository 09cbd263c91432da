#include "bridge/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace veltora::bridge {

struct WorkerPool::State {
    std::chrono::milliseconds keep_alive;
    // `mutex` guards every field below; it is never held while a task runs.
    mutable std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_exited;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::size_t live = 0;
    bool stopping = false;
};

namespace {

void worker_loop(const std::shared_ptr<WorkerPool::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        const bool woke = state->work_ready.wait_for(lock, state->keep_alive,
                                                     [&] { return !state->queue.empty() || state->stopping; });
        --state->idle;
        if (!woke || state->queue.empty()) break;  // retired idle, or stopping with nothing left
        auto task = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    if (--state->live == 0) state->all_exited.notify_all();
}

}  // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idle_keep_alive) : m_state(std::make_shared<State>()) {
    m_state->keep_alive = idle_keep_alive;
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work_ready.notify_all();
    m_state->all_exited.wait(lock, [&] { return m_state->live == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
    std::lock_guard lock(m_state->mutex);
    m_state->queue.push_back(std::move(task));
    // Idle threads that were already notified have not yet taken their task, so compare
    // against the whole queue rather than just "is anyone idle".
    if (m_state->queue.size() > m_state->idle) {
        ++m_state->live;
        std::thread([state = m_state] { worker_loop(state); }).detach();
    } else {
        m_state->work_ready.notify_one();
    }
}

std::size_t WorkerPool::live_threads() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->live;
}

}  // namespace veltora::bridge
