// Where runs live: the run root, one private directory per delivery, and its files.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace veltora::scripts {

// LOCALAPPDATA (trimmed) when set, else the XDG state folder, each followed by
// VeltoraLauncher/script_runs; the temporary folder only when none of them is known.
// Kept out of the temporary folder so that temp cleaners leave running runs alone.
std::filesystem::path default_run_root();

struct RunPaths {
    std::filesystem::path run_root;
    std::filesystem::path run_dir;
    std::filesystem::path script;
    std::filesystem::path success_marker;
    std::filesystem::path stdout_log;
    std::filesystem::path stderr_log;
};

RunPaths run_paths(const std::filesystem::path& run_root, std::string_view delivery_id, std::string_view script_id,
                   std::string_view script_extension);

// A path as text for diagnostics and masks: invalid parts replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// A path as UTF-8 for child arguments and environment values.
std::string path_utf8(const std::filesystem::path& path);

// Creates `dir` and its missing parents readable by the owner only, and makes `dir`
// itself private even when it existed.
Status create_private_directories(const std::filesystem::path& dir);

}  // namespace veltora::scripts
