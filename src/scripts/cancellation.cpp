/*
 * Keeps one entry per cleaned delivery id, holding the requested cancel code and the running
 * child's process id, shared under one mutex between the thread running a script and the cancel
 * command. A run calls begin_run, record_process, polls cancel_code, then forget_process and
 * end_run; cancel_script stores a code through request_cancel and kills the recorded process tree
 * afterwards. Every access goes through locked, which marks the registry broken for good when an
 * update throws.
 */
#include "scripts/cancellation.hpp"

#include "scripts/delivery.hpp"

namespace veltora::scripts {

template <typename Update>
bool CancellationRegistry::locked(Update update) const {
    std::lock_guard lock(m_mutex);
    // Once broken, the update is skipped; the run's own calls ignore the false result, and only
    // request_cancel turns it into an error.
    if (m_broken) return false;
    try {
        update(m_entries);
    } catch (...) {
        // Set before rethrowing, so every later caller sees the map as unusable while this
        // exception still reaches the current caller.
        m_broken = true;
        throw;
    }
    return true;
}

void CancellationRegistry::begin_run(const std::string& delivery_id) {
    // Assigning a fresh Entry replaces any earlier one, which is how a code stored before the run
    // began gets discarded.
    locked([&](auto& entries) { entries[delivery_id] = Entry{}; });
}

void CancellationRegistry::record_process(const std::string& delivery_id, std::uint32_t pid) {
    locked([&](auto& entries) { entries[delivery_id].pid = pid; });
}

void CancellationRegistry::forget_process(const std::string& delivery_id) {
    locked([&](auto& entries) {
        if (auto it = entries.find(delivery_id); it != entries.end()) it->second.pid.reset();
    });
}

std::string CancellationRegistry::cancel_code(const std::string& delivery_id) const {
    std::string code;
    locked([&](auto& entries) {
        if (auto it = entries.find(delivery_id); it != entries.end()) code = it->second.cancel_code;
    });
    return code;
}

void CancellationRegistry::end_run(const std::string& delivery_id) {
    locked([&](auto& entries) { entries.erase(delivery_id); });
}

Result<std::optional<std::uint32_t>> CancellationRegistry::request_cancel(const std::string& delivery_id,
                                                                          std::string code) {
    std::optional<std::uint32_t> pid;
    const bool usable = locked([&](auto& entries) {
        // operator[] creates the entry when no run has begun, so an early cancel, or one for an
        // unknown id, still succeeds with no process id.
        Entry& entry = entries[delivery_id];
        entry.cancel_code = std::move(code);
        pid = entry.pid;
    });
    if (!usable) return make_error("Script cancellation state is unavailable.");
    return pid;
}

CancellationRegistry& cancellation_registry() {
    static CancellationRegistry registry;
    return registry;
}

Status cancel_script(CancellationRegistry& registry, platform::ProcessRunner& processes,
                     std::string_view delivery_id, const std::optional<std::string>& diagnostic_code) {
    const std::string id = clean_delivery_id(delivery_id);
    if (id.empty()) return make_error("Invalid script delivery id.");
    // Codes keep the script-id character set: ASCII letters, digits and "_".
    std::string code = clean_script_id(diagnostic_code.value_or(std::string(kDefaultCancelCode)));
    // A code made only of dropped characters, such as "--", cleans to empty and falls back to the
    // default.
    if (code.empty()) code = kDefaultCancelCode;

    auto pid = registry.request_cancel(id, std::move(code));
    if (!pid) return make_error(pid.error());
    // Outside the lock: the run polls the registry while this kill is under way.
    if (*pid) processes.kill_tree(**pid);
    return ok_status();
}

}  // namespace veltora::scripts
