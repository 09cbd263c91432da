/*
 * Runs one verified script end to end. run_script starts the stale-run cleanup, builds the paths
 * and a Run record, prepares the private run directory with the script and empty logs, registers
 * the run for cancellation, starts the child writing into the log files and polls it in
 * wait_for_end until it exits, is cancelled or times out. finish then inspects the directory,
 * classifies the result, builds sanitized tails and a diagnostics block, emits the last progress
 * event, closes the cancellation entry and deletes the run files. All per-run state lives in the
 * Run record these steps share.
 */
#include "scripts/runner.hpp"

#include "core/text.hpp"
#include "platform/script_shell.hpp"
#include "scripts/progress.hpp"
#include "scripts/run_paths.hpp"
#include "scripts/sanitizer.hpp"
#include "scripts/stale_cleanup.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

namespace veltora::scripts {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Added to the diagnostics only when the script id is "cleanup".
constexpr std::string_view kCleanupNote =
    "script runs outside %TEMP% so temp cleanup should not delete launcher logs or success marker";

enum class Ending { exited, cancelled, timed_out };

struct WaitOutcome {
    Ending ending = Ending::exited;
    std::optional<int> exit_code;  // only when the script ended by itself
    std::string cancel_code;
};

// What was on disk after the script ended, before anything is removed.
struct AfterRun {
    bool run_dir_exists = false;
    bool script_exists = false;
    bool marker_exists = false;
    bool stdout_exists = false;
    bool stderr_exists = false;
    std::uintmax_t stdout_bytes = 0;
    std::uintmax_t stderr_bytes = 0;
};

// Holds references to the delivery, config and services, so those must outlive the Run; run_script
// keeps them for its whole call.
struct Run {
    const VerifiedDelivery& delivery;
    const RunnerConfig& config;
    const RunnerServices& services;
    RunPaths paths;
    OutputMasks masks;
    ProgressEmitter progress;
    steady_clock::time_point start;
    // Already clamped into the configured range.
    std::uint64_t timeout_seconds = 0;
    // Set in prepare once the script file is written; only the diagnostics read it.
    UtcInstant started_at;
};

std::uint64_t whole_millis(steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // A negative difference from a misbehaving clock is reported as 0 rather than converted to a
    // huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string last_error_text() {
    // errno is cleared before each write, so 0 here means the stream failed without a system error
    // and a fixed text is used instead.
    const int code = errno;
    return code == 0 ? std::string("the file could not be written") : std::generic_category().message(code);
}

// Creates or truncates the file and writes `bytes`.
Status write_file(const fs::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return make_error(last_error_text());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The flush happens at close, and a failure there only shows in the stream state afterwards,
    // which is why the state is checked again.
    if (!out) return make_error(last_error_text());
    return ok_status();
}

std::uintmax_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing or unreadable log counts as zero bytes.
    return ec ? 0 : size;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

AfterRun inspect(const RunPaths& paths) {
    std::error_code ec;
    AfterRun after;
    // Error codes are ignored; any failed query reads as false.
    after.run_dir_exists = fs::is_directory(paths.run_dir, ec);
    after.script_exists = is_file(paths.script);
    after.marker_exists = is_file(paths.success_marker);
    after.stdout_exists = is_file(paths.stdout_log);
    after.stderr_exists = is_file(paths.stderr_log);
    after.stdout_bytes = size_or_zero(paths.stdout_log);
    after.stderr_bytes = size_or_zero(paths.stderr_log);
    return after;
}

// Steps up to the start: directory, script file, empty logs. What is written stays on
// failure; the stale-run cleanup removes it an hour later.
Status prepare(Run& run) {
    platform::ProcessRunner& processes = run.services.processes;
    if (auto made = create_private_directories(run.paths.run_dir); !made)
        return make_error("Failed to prepare temp script directory: " + made.error());
    // Both the root and the run directory are hidden on every run, including when they already
    // existed.
    processes.hide_path(run.paths.run_root);
    processes.hide_path(run.paths.run_dir);

    if (auto written = write_file(run.paths.script, run.delivery.payload); !written)
        return make_error("Failed to write temp script file: " + written.error());
    processes.hide_path(run.paths.script);

    run.started_at = run.services.clock.wall_now();
    // The logs are created empty before the child starts, so read_log_tail finds real files even
    // when the script writes nothing.
    if (auto created = write_file(run.paths.stdout_log, {}); !created)
        return make_error("Failed to prepare script output capture: " + created.error());
    if (auto created = write_file(run.paths.stderr_log, {}); !created)
        return make_error("Failed to prepare script error capture: " + created.error());
    return ok_status();
}

platform::ChildRequest script_request(const Run& run) {
    const platform::ScriptShell& shell = platform::script_shell();
    platform::ChildRequest request;
    request.program = shell.program;
    request.args = shell.args_before_file;
    // Only the file name is passed; with the run directory as working directory the interpreter
    // finds the script there, and the argument holds no folder path.
    request.args.push_back(path_utf8(run.paths.script.filename()));
    request.working_dir = run.paths.run_dir;
    // The script learns where to create its success marker from this variable; finish treats the
    // marker's existence as the second condition for success.
    request.extra_env = {
        {"VELTORA_SUCCESS_FILE", path_utf8(run.paths.success_marker)},
        {"VELTORA_RUN_ROOT", path_utf8(run.paths.run_root)},
        {"VELTORA_RUN_DIR", path_utf8(run.paths.run_dir)},
    };
    return request;
}

void emit_running(Run& run, steady_clock::duration elapsed) {
    // Both tails are read from the files on disk while the child may still be writing them, then
    // masked and cut to kTailLimit.
    run.progress.emit("script_running", whole_millis(elapsed),
                      sanitize_output(read_log_tail(run.paths.stdout_log), run.masks, kTailLimit),
                      sanitize_output(read_log_tail(run.paths.stderr_log), run.masks, kTailLimit));
}

// Cancellation is tested before the exit status, so a script that ends in the poll in which
// a cancellation arrives counts as cancelled.
WaitOutcome wait_for_end(Run& run, platform::RunningChild& child) {
    const RunnerServices& services = run.services;
    const auto timeout = std::chrono::seconds(run.timeout_seconds);
    const auto interval = run.config.progress_interval;
    auto next_mark = interval;
    for (;;) {
        // A non-empty code is the only cancellation signal; the registry lock is held just for
        // this lookup.
        if (std::string code = services.cancellations.cancel_code(run.delivery.delivery_id); !code.empty()) {
            // The tree is killed and then reaped with wait, so the child has really ended before
            // finish reads the logs.
            services.processes.kill_tree(child.pid());
            child.wait();
            return {Ending::cancelled, std::nullopt, std::move(code)};
        }
        // try_wait never blocks, so the loop keeps checking cancellation and the time-out while
        // the child runs.
        if (auto exit_code = child.try_wait()) return {Ending::exited, *exit_code, {}};

        const auto elapsed = services.clock.monotonic_now() - run.start;
        // With a 2 s interval, a poll that sees 5.3 s elapsed emits one event and moves next_mark
        // from 2 s to 6 s; an interval of zero disables running events.
        if (interval.count() > 0 && elapsed >= next_mark) {
            emit_running(run, elapsed);
            // Marks missed during a slow read are skipped, not replayed.
            while (next_mark <= elapsed) next_mark += interval;
        }
        // Preparation time counts against the time-out.
        if (elapsed < timeout) {
            // Cancellation and exit are therefore noticed up to one poll interval late.
            std::this_thread::sleep_for(run.config.poll_interval);
            continue;
        }
        // Reached at the first poll whose elapsed time is at or past the limit; with a 60 s limit
        // and a 0.5 s poll, the kill comes between 60 and about 60.5 s.
        services.processes.kill_tree(child.pid());
        child.wait();
        return {Ending::timed_out, std::nullopt, {}};
    }
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string diagnostics_block(const Run& run, const ScriptRunResult& result, UtcInstant finished_at,
                              const AfterRun& after) {
    // One "key: value" line per fact in a fixed order; the caller sanitizes the whole block.
    std::string block = "=== Launcher diagnostics ===\n";
    const auto line = [&block](std::string_view key, const std::string& value) {
        block.append(key).append(": ").append(value).push_back('\n');
    };
    line("script_id", run.delivery.script_id);
    line("delivery_id", run.delivery.delivery_id);
    line("started_at", format_rfc3339(run.started_at));
    line("finished_at", format_rfc3339(finished_at));
    line("timeout_seconds", std::to_string(run.timeout_seconds));
    line("duration_ms", std::to_string(result.duration_ms));
    line("timed_out", bool_text(result.timed_out));
    line("exit_code", result.exit_code ? std::to_string(*result.exit_code) : "none");
    line("success_marker_seen", bool_text(result.success_marker_seen));
    line("script_bytes", std::to_string(run.delivery.payload.size()));
    line("script_sha256", run.delivery.payload_sha256);
    line("run_root", path_text(run.paths.run_root));
    line("run_dir", path_text(run.paths.run_dir));
    line("script_path", path_text(run.paths.script));
    line("success_marker_path", path_text(run.paths.success_marker));
    line("stdout_path", path_text(run.paths.stdout_log));
    line("stderr_path", path_text(run.paths.stderr_log));
    line("run_dir_exists_after_run", bool_text(after.run_dir_exists));
    line("script_exists_after_run", bool_text(after.script_exists));
    line("stdout_exists_after_run", bool_text(after.stdout_exists));
    line("stderr_exists_after_run", bool_text(after.stderr_exists));
    line("stdout_bytes_after_run", std::to_string(after.stdout_bytes));
    line("stderr_bytes_after_run", std::to_string(after.stderr_bytes));
    if (run.delivery.script_id == "cleanup") line("cleanup_note", std::string(kCleanupNote));
    // Reports one required failure for any status other than success.
    line("runner_summary", std::string("SUMMARY required_failed=") + (result.status == "success" ? "0" : "1") +
                               " optional_skipped=0 warnings=0");
    return block;
}

void classify(ScriptRunResult& result, const WaitOutcome& outcome) {
    // Failed is the default; only an exit code of 0 with the marker present turns it into success.
    result.status = "failed";
    switch (outcome.ending) {
        case Ending::cancelled:
            // The code stored with the cancellation becomes the diagnostic code.
            result.diagnostic_code = outcome.cancel_code;
            return;
        case Ending::timed_out:
            result.diagnostic_code = "SCRIPT_TIMEOUT";
            return;
        case Ending::exited:
            break;
    }
    // An exited run always carries an exit code, so comparing the optional with 0 tests its value.
    if (result.exit_code == 0 && result.success_marker_seen) {
        result.status = "success";
        result.diagnostic_code = "OK";
    } else if (result.exit_code == 0) {
        result.diagnostic_code = "SCRIPT_SUCCESS_MARKER_MISSING";
    } else {
        result.diagnostic_code = "SCRIPT_EXIT_NONZERO";
    }
}

std::string error_text(const ScriptRunResult& result) {
    // stderr comes first and stdout is appended, with a separator only when both are non-empty,
    // e.g. "err\n--- stdout ---\nout".
    std::string text(trim_unicode(result.stderr_tail));
    const std::string_view out = trim_unicode(result.stdout_tail);
    if (!out.empty()) {
        if (!text.empty()) text += "\n--- stdout ---\n";
        text += out;
    }
    return text;
}

void remove_run_files(const RunPaths& paths) {
    std::error_code ec;
    // Removes the known files first, then the directory with anything else the script left; errors
    // are ignored so cleanup never fails the run.
    for (const fs::path* file : {&paths.script, &paths.success_marker, &paths.stdout_log, &paths.stderr_log})
        fs::remove(*file, ec);
    fs::remove_all(paths.run_dir, ec);
}

ScriptRunResult finish(Run& run, const WaitOutcome& outcome) {
    const RunnerServices& services = run.services;
    ScriptRunResult result;
    // Measured at finish, so it includes preparation and any kill and reap after a cancellation or
    // time-out.
    result.duration_ms = whole_millis(services.clock.monotonic_now() - run.start);
    const UtcInstant finished_at = services.clock.wall_now();
    // Taken before anything is removed; remove_run_files runs last.
    const AfterRun after = inspect(run.paths);
    const std::string stdout_raw = read_log_tail(run.paths.stdout_log);
    const std::string stderr_raw = read_log_tail(run.paths.stderr_log);

    result.exit_code = outcome.exit_code;
    result.timed_out = outcome.ending == Ending::timed_out;
    result.success_marker_seen = after.marker_exists;
    classify(result, outcome);
    const bool failed = result.status != "success";

    const std::string diagnostics =
        sanitize_output(diagnostics_block(run, result, finished_at, after), run.masks, kDiagnosticsLimit);
    const std::string_view stdout_trimmed = trim_unicode(stdout_raw);
    // Script stdout comes before the diagnostics, separated by a blank line, or the diagnostics
    // stand alone when stdout is blank.
    const std::string combined =
        stdout_trimmed.empty() ? diagnostics : std::string(stdout_trimmed) + "\n\n" + diagnostics;
    // Tails are filled only on failure or when has_output_issue flags either raw log; a plain
    // success returns them empty.
    if (failed || has_output_issue(stdout_raw) || has_output_issue(stderr_raw)) {
        result.stdout_tail = sanitize_output(combined, run.masks, kTailLimit);
        result.stderr_tail = sanitize_output(stderr_raw, run.masks, kTailLimit);
    }
    if (failed) result.sanitized_error_text = sanitize_output(error_text(result), run.masks, kTailLimit);

    const std::string_view phase = outcome.ending == Ending::timed_out   ? "timed_out"
                                   : outcome.ending == Ending::cancelled ? "cancelled"
                                                                         : "completed";
    // The final event carries the same tails as the result, so they are empty after a plain
    // success.
    run.progress.emit(phase, result.duration_ms, result.stdout_tail, result.stderr_tail);
    // Closed after the last event and before the files are removed.
    services.cancellations.end_run(run.delivery.delivery_id);
    remove_run_files(run.paths);
    return result;
}

}  // namespace

Json ScriptRunResult::to_json() const {
    Json out = Json::object();
    out["status"] = status;
    out["exit_code"] = json_optional(exit_code);
    out["duration_ms"] = duration_ms;
    out["timed_out"] = timed_out;
    out["success_marker_seen"] = success_marker_seen;
    out["diagnostic_code"] = diagnostic_code;
    out["sanitized_error_text"] = sanitized_error_text;
    out["stdout_tail"] = stdout_tail;
    out["stderr_tail"] = stderr_tail;
    return out;
}

Result<ScriptRunResult> run_script(const VerifiedDelivery& delivery, std::uint64_t timeout_seconds,
                                   const RunnerConfig& config, const RunnerServices& services) {
    // Started before this run's directory exists.
    start_stale_run_cleanup(config.run_root);
    const RunPaths paths =
        run_paths(config.run_root, delivery.delivery_id, delivery.script_id, platform::script_shell().file_extension);
    Run run{delivery,
            config,
            services,
            paths,
            OutputMasks{path_text(paths.run_dir), path_text(paths.run_root), delivery.delivery_id},
            ProgressEmitter(services.events, delivery.script_id, delivery.delivery_id),
            services.clock.monotonic_now(),
            std::clamp(timeout_seconds, config.min_timeout_seconds, config.max_timeout_seconds),
            {}};
    // Emitted before preparation so the page sees activity even when preparation fails.
    run.progress.emit("preparing", 0, "[launcher] preparing script run", "");
    // A failed preparation returns an error without a final progress event and without a
    // cancellation entry.
    if (auto prepared = prepare(run); !prepared) return make_error(prepared.error());

    // A cancellation requested before this point belongs to no run and is discarded.
    const std::string& id = delivery.delivery_id;
    // Registered just before the start so a cancel can land while the child starts; until
    // record_process it finds no process id, and the stored code stops the run at the first poll.
    services.cancellations.begin_run(id);
    auto child = services.processes.start(script_request(run), paths.stdout_log, paths.stderr_log);
    if (!child) {
        // Removed here because no poll will ever read this entry.
        services.cancellations.end_run(id);
        return make_error("Failed to launch script: " + child.error());
    }
    services.cancellations.record_process(id, (*child)->pid());
    const WaitOutcome outcome = wait_for_end(run, **child);
    // The child is reaped: its process id may be reused from here on, so a late
    // cancellation must not kill by it.
    services.cancellations.forget_process(id);
    return finish(run, outcome);
}

}  // namespace veltora::scripts
