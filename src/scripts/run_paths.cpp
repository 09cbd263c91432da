/*
 * Resolves the run root from the environment and lays out the per-delivery paths beneath it: the
 * run directory is named by the delivery id and holds the script, the success marker and two logs.
 * It also converts paths to UTF-8 text and creates directories restricted to their owner.
 */
#include "scripts/run_paths.hpp"

#include "core/text.hpp"

#include <cstdlib>
#include <vector>

namespace veltora::scripts {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one holding only white space both come back empty, so the caller falls
    // through to the next candidate.
    return value ? std::string(trim_unicode(value)) : std::string();
}

}  // namespace

fs::path default_run_root() {
    const fs::path tail = fs::path("VeltoraLauncher") / "script_runs";
    if (auto local = environment("LOCALAPPDATA"); !local.empty()) return fs::path(local) / tail;
    // The XDG base-directory rules ignore relative paths.
    if (auto state = environment("XDG_STATE_HOME"); !state.empty() && fs::path(state).is_absolute())
        return fs::path(state) / tail;
    if (auto home = environment("HOME"); !home.empty() && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "state" / tail;
    std::error_code ec;
    return fs::temp_directory_path(ec) / "veltora_launcher_scripts";
}

RunPaths run_paths(const fs::path& run_root, std::string_view delivery_id, std::string_view script_id,
                   std::string_view script_extension) {
    RunPaths paths;
    paths.run_root = run_root;
    // The delivery id arrives cleaned to ASCII letters, digits, "-" and "_", so it forms a single
    // path component with no separators or dots.
    paths.run_dir = run_root / fs::path(std::string(delivery_id));
    paths.script = paths.run_dir / (std::string(script_id) + std::string(script_extension));
    paths.success_marker = paths.run_dir / "success.marker";
    paths.stdout_log = paths.run_dir / "stdout.log";
    paths.stderr_log = paths.run_dir / "stderr.log";
    return paths;
}

std::string path_text(const fs::path& path) { return decode_utf8_lossy(path_utf8(path)); }

std::string path_utf8(const fs::path& path) {
    // In C++20 u8string yields char8_t text, copied byte for byte into a plain std::string.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

Status create_private_directories(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Walks upward collecting each missing folder until an existing one; for a/b/c with only a
    // present, missing holds c then b. The self-parent test stops at a root, whose parent is
    // itself.
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Created from the outermost down, so each parent exists before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // A folder that appeared meanwhile is fine; anything else in the way is not.
        if (!fs::create_directory(*it, ec) && ec) return make_error(ec.message());
        // A failure to set permissions is not reported; ec is overwritten by the next call.
        fs::permissions(*it, fs::perms::owner_all, ec);
    }
    if (!fs::is_directory(dir, ec)) return make_error(std::make_error_code(std::errc::not_a_directory).message());
    fs::permissions(dir, fs::perms::owner_all, ec);
    return ok_status();
}

}  // namespace veltora::scripts
