// Removing what crashed runs left behind: entries of the run root untouched for an hour.
#pragma once

#include <chrono>
#include <filesystem>

namespace veltora::scripts {

inline constexpr std::chrono::seconds kStaleAge{3600};
inline constexpr std::chrono::seconds kCleanupBudget{2};

// One pass over the run root: entries last written an hour or more ago are deleted,
// newer ones and those dated in the future stay. Stops after `budget`; errors are ignored.
void clean_stale_runs(const std::filesystem::path& run_root, std::chrono::steady_clock::duration budget = kCleanupBudget);

// The same pass on a new detached thread; returns at once.
void start_stale_run_cleanup(const std::filesystem::path& run_root);
void start_stale_run_cleanup();  // the default run root

}  // namespace veltora::scripts
