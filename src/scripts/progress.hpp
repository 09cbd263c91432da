// The "launcher-script-progress" events of one run, numbered from 1.
#pragma once

#include "bridge/events.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace veltora::scripts {

inline constexpr std::string_view kProgressEvent = "launcher-script-progress";

class ProgressEmitter {
public:
    ProgressEmitter(bridge::EventSink& events, std::string script_id, std::string delivery_id);

    // Never waits for the page; a failed emission is dropped.
    void emit(std::string_view phase, std::uint64_t duration_ms, std::string stdout_tail, std::string stderr_tail);

private:
    bridge::EventSink& m_events;
    std::string m_script_id;
    std::string m_delivery_id;
    std::uint64_t m_sequence = 0;  // stops at the largest value rather than wrapping
};

}  // namespace veltora::scripts
