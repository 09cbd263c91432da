#include "bridge/events.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace veltora::bridge {

struct EventBus::State {
    // `mutex` guards the queue, the listeners and the counters; listeners are called
    // without it so that they may subscribe, unsubscribe or emit.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::string, Json>> queue;
    std::map<int, Listener> listeners;
    int next_id = 1;
    std::uint64_t emitted = 0;
    std::uint64_t delivered = 0;
    bool stopping = false;
    std::thread delivery;
};

EventBus::EventBus() : m_state(std::make_unique<State>()) {
    m_state->delivery = std::thread([state = m_state.get()] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return !state->queue.empty() || state->stopping; });
            if (state->queue.empty()) return;
            auto [event, payload] = std::move(state->queue.front());
            state->queue.pop_front();
            auto listeners = state->listeners;
            lock.unlock();
            for (auto& [id, listener] : listeners) {
                try {
                    listener(event, payload);
                } catch (...) {
                    // A transport that fails to deliver must not stop the others.
                }
            }
            lock.lock();
            ++state->delivered;
            state->changed.notify_all();
        }
    });
}

EventBus::~EventBus() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->changed.notify_all();
    m_state->delivery.join();
}

int EventBus::subscribe(Listener listener) {
    std::lock_guard lock(m_state->mutex);
    const int id = m_state->next_id++;
    m_state->listeners.emplace(id, std::move(listener));
    return id;
}

void EventBus::unsubscribe(int id) {
    std::lock_guard lock(m_state->mutex);
    m_state->listeners.erase(id);
}

void EventBus::emit(std::string_view event, Json payload) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.emplace_back(std::string(event), std::move(payload));
        ++m_state->emitted;
    }
    m_state->changed.notify_all();
}

void EventBus::flush() {
    std::unique_lock lock(m_state->mutex);
    const std::uint64_t target = m_state->emitted;
    m_state->changed.wait(lock, [&] { return m_state->delivered >= target; });
}

}  // namespace veltora::bridge
