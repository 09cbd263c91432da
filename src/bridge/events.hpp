// Native-to-page events. Emitters hand an event over and return at once; one
// delivery thread passes events to the transports' listeners in emission order.
#pragma once

#include "core/json.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace veltora::bridge {

// What portable code emits through, so tests can record events.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, Json payload) = 0;
};

class EventBus final : public EventSink {
public:
    using Listener = std::function<void(const std::string& event, const Json& payload)>;

    EventBus();
    ~EventBus() override;  // delivers what is queued, then stops
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Listeners run on the delivery thread; a slow one delays the others but never an emitter.
    int subscribe(Listener listener);
    void unsubscribe(int id);

    void emit(std::string_view event, Json payload) override;
    // Returns once everything emitted before the call has reached the listeners.
    void flush();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace veltora::bridge
