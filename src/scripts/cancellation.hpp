// Cancellation registry: where `launcher_cancel_script` meets a running run, keyed by the
// cleaned delivery id.
#pragma once

#include "core/result.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace veltora::scripts {

inline constexpr std::string_view kDefaultCancelCode = "SCRIPT_SKIPPED_BY_USER";

class CancellationRegistry {
public:
    // The run's own operations do nothing once the registry is broken: such a run can no
    // longer be cancelled but still runs and reports.
    void begin_run(const std::string& delivery_id);  // empty cancel code, no process id
    void record_process(const std::string& delivery_id, std::uint32_t pid);
    void forget_process(const std::string& delivery_id);
    std::string cancel_code(const std::string& delivery_id) const;  // empty: none requested
    void end_run(const std::string& delivery_id);

    // Stores the code (creating the entry when no run has it) and returns the running
    // process id, if any. Fails once the registry is broken.
    Result<std::optional<std::uint32_t>> request_cancel(const std::string& delivery_id, std::string code);

private:
    struct Entry {
        std::string cancel_code;
        std::optional<std::uint32_t> pid;
    };

    // Runs `update` under the lock. An exception escaping it leaves the map in an unknown
    // state, so the registry counts as broken from then on. Returns false when broken.
    template <typename Update>
    bool locked(Update update) const;

    // m_mutex guards m_entries and m_broken; it is held only for one lookup or update and
    // never while a child process runs.
    mutable std::mutex m_mutex;
    mutable std::map<std::string, Entry, std::less<>> m_entries;
    mutable bool m_broken = false;
};

// The process-wide registry, created on first use.
CancellationRegistry& cancellation_registry();

// `launcher_cancel_script`: cleans the id and the code, stores the code and kills the
// running process tree, if any, before returning.
Status cancel_script(CancellationRegistry& registry, platform::ProcessRunner& processes,
                     std::string_view delivery_id, const std::optional<std::string>& diagnostic_code);

}  // namespace veltora::scripts
