/*
 * Builds one progress event per call from the run's script and delivery ids, a sequence number,
 * the phase and the two tails, and hands it to the event sink, swallowing any exception so a
 * failing sink cannot end a run.
 */
#include "scripts/progress.hpp"

#include <limits>

namespace veltora::scripts {

ProgressEmitter::ProgressEmitter(bridge::EventSink& events, std::string script_id, std::string delivery_id)
    : m_events(events), m_script_id(std::move(script_id)), m_delivery_id(std::move(delivery_id)) {}

void ProgressEmitter::emit(std::string_view phase, std::uint64_t duration_ms, std::string stdout_tail,
                           std::string stderr_tail) {
    // Incremented even when the emission below fails, so a dropped event leaves a gap in the
    // numbers.
    if (m_sequence < std::numeric_limits<std::uint64_t>::max()) ++m_sequence;
    try {
        Json payload = Json::object();
        payload["script_id"] = m_script_id;
        payload["delivery_id"] = m_delivery_id;
        payload["duration_ms"] = duration_ms;
        payload["sequence"] = m_sequence;
        payload["phase"] = phase;
        payload["stdout_tail"] = std::move(stdout_tail);
        payload["stderr_tail"] = std::move(stderr_tail);
        m_events.emit(kProgressEvent, std::move(payload));
    } catch (...) {
        // Progress is advisory; the run goes on without it.
    }
}

}  // namespace veltora::scripts
