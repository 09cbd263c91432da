#include "scripts/stale_cleanup.hpp"

#include "scripts/run_paths.hpp"

#include <thread>

namespace veltora::scripts {

namespace fs = std::filesystem;

void clean_stale_runs(const fs::path& run_root, std::chrono::steady_clock::duration budget) {
    const auto began = std::chrono::steady_clock::now();
    // File times are read on their own clock; "now" must come from the same one.
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(run_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (std::chrono::steady_clock::now() - began >= budget) return;
        std::error_code entry_ec;
        const auto written = it->last_write_time(entry_ec);
        if (entry_ec || written > now || now - written < kStaleAge) continue;
        // Does not follow symbolic links: a link is removed, never what it points to.
        fs::remove_all(it->path(), entry_ec);
    }
}

void start_stale_run_cleanup(const fs::path& run_root) {
    try {
        std::thread([run_root] {
            try {
                clean_stale_runs(run_root);
            } catch (...) {
                // Clean-up is best effort; a failure here must not end the process.
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the next run or start tries again.
    }
}

void start_stale_run_cleanup() { start_stale_run_cleanup(default_run_root()); }

}  // namespace veltora::scripts
