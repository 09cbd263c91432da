// One script run: write the verified script into a private run directory, start it, watch
// it until it ends, times out or is cancelled, report progress, classify, clean up.
#pragma once

#include "bridge/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/process.hpp"
#include "scripts/cancellation.hpp"
#include "scripts/delivery.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace veltora::scripts {

inline constexpr std::uint64_t kDefaultTimeoutSeconds = 300;

// The command uses the defaults; tests shorten them.
struct RunnerConfig {
    std::filesystem::path run_root;
    std::uint64_t min_timeout_seconds = 30;
    std::uint64_t max_timeout_seconds = 7200;
    std::chrono::milliseconds poll_interval{250};
    std::chrono::milliseconds progress_interval{5000};
};

struct RunnerServices {
    bridge::EventSink& events;
    platform::ProcessRunner& processes;
    const Clock& clock;
    CancellationRegistry& cancellations;
};

struct ScriptRunResult {
    std::string status;  // "success" or "failed"
    std::optional<int> exit_code;
    std::uint64_t duration_ms = 0;
    bool timed_out = false;
    bool success_marker_seen = false;
    std::string diagnostic_code;
    std::string sanitized_error_text;
    std::string stdout_tail;
    std::string stderr_tail;

    Json to_json() const;
};

// Fails only while preparing or starting; every started run ends in a result.
Result<ScriptRunResult> run_script(const VerifiedDelivery& delivery, std::uint64_t timeout_seconds,
                                   const RunnerConfig& config, const RunnerServices& services);

}  // namespace veltora::scripts
