// The runner with real /bin/sh children, real files and the real clock, shortened through
// its configuration: outcomes, events, time-out, cancellation, clean-up.
#include "scripts/cancellation.hpp"
#include "core/crypto.hpp"
#include "scripts/progress.hpp"
#include "scripts/runner.hpp"
#include "scripts/script_fixtures.hpp"
#include "scripts/stale_cleanup.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace veltora;
using namespace veltora::scripts;
using namespace std::chrono_literals;

namespace {

// Each test runs under its own temporary folder, and run_root lies inside it.
class Runner : public ::testing::Test {
protected:
    Runner() {
        config.run_root = dir.path() / "state" / "script_runs";
        // The short minimum time-out and fast polling keep real-clock tests quick. The 100 ms
        // progress interval is the spacing checked in the progress test.
        config.min_timeout_seconds = 1;
        config.poll_interval = 10ms;
        config.progress_interval = 100ms;
    }

    // The delivery's hash field is computed from the script itself, so it always matches its
    // script. The default ids are the ones run_dir() and the expectations assume.
    static VerifiedDelivery delivery(std::string script, std::string script_id = "tweak_one",
                                     std::string delivery_id = "lsd_run1") {
        const std::string sha = sha256_hex(script);
        return {std::move(script_id), std::move(delivery_id), std::move(script), sha};
    }

    // Only failures outside the script, such as preparation, make run_script not ok; a failing
    // script still comes back ok with status "failed". On error, an empty result lets the test go
    // on after EXPECT reports it.
    ScriptRunResult run(const VerifiedDelivery& d, std::uint64_t timeout = 60) {
        auto result = run_script(d, timeout, config, services);
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? *result : ScriptRunResult{};
    }

    std::filesystem::path run_dir(const std::string& delivery_id = "lsd_run1") const {
        return config.run_root / delivery_id;
    }

    // Every recorded event must be a progress event. The payloads are returned in emission order.
    std::vector<Json> progress() const {
        std::vector<Json> payloads;
        for (const auto& event : sink.events()) {
            EXPECT_EQ(event.name, kProgressEvent);
            payloads.push_back(event.payload);
        }
        return payloads;
    }

    test_support::TempDir dir;
    test_support::RecordingSink sink;
    CancellationRegistry registry;
    RunnerConfig config;
    // services is declared after sink, registry and the other members it is built from, so those
    // exist first. cancel_script uses the same registry and so reaches these runs.
    RunnerServices services{sink, platform::native_process_runner(), system_clock(), registry};
};

// The first line of the diagnostics block that failed runs add to stdout_tail.
const std::string kDiagnosticsStart = "=== Launcher diagnostics ===\n";

// Gone, or a zombie waiting for whoever adopted it to reap it.
bool process_ended(int pid) {
    // Reads /proc/<pid>/stat. If the process is gone the stream fails and text stays empty.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the last ") ", because the command name in parentheses can itself
    // contain ") ". Empty text gives npos and counts as ended.
    const auto close = text.rfind(") ");
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

}  // namespace

TEST_F(Runner, SuccessWithMarkerIsCleanAndLeavesNothingBehind) {
    // The script checks its own environment and working folder before declaring success.
    auto result = run(delivery(R"sh(
[ "$(pwd)" = "$VELTORA_RUN_DIR" ] || exit 3
[ "$VELTORA_SUCCESS_FILE" = "$VELTORA_RUN_DIR/success.marker" ] || exit 4
[ "$VELTORA_RUN_ROOT/lsd_run1" = "$VELTORA_RUN_DIR" ] || exit 5
[ -f tweak_one.sh ] || exit 6
echo all fine
echo done > "$VELTORA_SUCCESS_FILE"
)sh"));
    // Both sides are dumped so key order and formatting match. duration_ms is copied from the
    // result because it varies, and a clean success has empty tails.
    EXPECT_EQ(result.to_json().dump(),
              Json::parse(R"({"status":"success","exit_code":0,"duration_ms":)" + std::to_string(result.duration_ms) +
                          R"(,"timed_out":false,"success_marker_seen":true,"diagnostic_code":"OK",)"
                          R"("sanitized_error_text":"","stdout_tail":"","stderr_tail":""})")
                  .dump());
    // Success removes the run directory but keeps run_root with owner-only permissions.
    EXPECT_FALSE(std::filesystem::exists(run_dir()));
    EXPECT_EQ(std::filesystem::status(config.run_root).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    const auto events = progress();
    ASSERT_GE(events.size(), 2u);
    // The first event is always "preparing" at 0 ms with sequence 1.
    EXPECT_EQ(events.front().dump(),
              R"({"script_id":"tweak_one","delivery_id":"lsd_run1","duration_ms":0,"sequence":1,"phase":"preparing",)"
              R"("stdout_tail":"[launcher] preparing script run","stderr_tail":""})");
    EXPECT_EQ(events.back()["phase"], "completed");
    EXPECT_EQ(events.back()["duration_ms"], result.duration_ms);
    // Sequence numbers run 1, 2, 3 and so on with no gaps.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["sequence"], i + 1);
}

TEST_F(Runner, FailedOutcomesCarryOutputAndTheDiagnosticsBlock) {
    {
        auto result = run(delivery("echo hi from $VELTORA_RUN_DIR\nexit 0\n"));
        EXPECT_EQ(result.status, "failed");
        EXPECT_EQ(result.diagnostic_code, "SCRIPT_SUCCESS_MARKER_MISSING");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_FALSE(result.success_marker_seen);
        // The run directory is masked as [launcher-temp], and a blank line separates the script
        // output from the diagnostics block.
        EXPECT_EQ(result.stdout_tail.rfind("hi from [launcher-temp]\n\n" + kDiagnosticsStart, 0), 0u) << result.stdout_tail;
        // stdout_tail ends with the summary line, which counts one required failure.
        const std::string summary = "\nrunner_summary: SUMMARY required_failed=1 optional_skipped=0 warnings=0";
        EXPECT_EQ(result.stdout_tail.substr(result.stdout_tail.size() - summary.size()), summary);
        EXPECT_NE(result.stdout_tail.find("\ndelivery_id: [delivery]\n"), std::string::npos);
        EXPECT_NE(result.stdout_tail.find("\nscript_path: [launcher-temp]/tweak_one.sh\n"), std::string::npos);
        EXPECT_NE(result.stdout_tail.find("\nrun_dir_exists_after_run: true\n"), std::string::npos);
        EXPECT_EQ(result.stderr_tail, "");
        // With empty stderr the error text equals the stdout tail. The second case shows the form
        // with stderr: stderr, a separator line, then stdout.
        EXPECT_EQ(result.sanitized_error_text, result.stdout_tail);
        EXPECT_EQ(progress().back()["stdout_tail"], result.stdout_tail);
    }
    {
        // The marker is present but the exit code is 1. The nonzero exit decides the diagnostic
        // code.
        auto result = run(delivery("touch \"$VELTORA_SUCCESS_FILE\"\necho broke >&2\nexit 1\n", "cleanup", "lsd_run2"));
        EXPECT_EQ(result.status, "failed");
        EXPECT_EQ(result.diagnostic_code, "SCRIPT_EXIT_NONZERO");
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(result.success_marker_seen);
        // The trailing newline of "broke" is trimmed away.
        EXPECT_EQ(result.stderr_tail, "broke");
        EXPECT_EQ(result.stdout_tail.rfind(kDiagnosticsStart, 0), 0u);
        EXPECT_EQ(result.sanitized_error_text, "broke\n--- stdout ---\n" + result.stdout_tail);
        EXPECT_NE(result.stdout_tail.find("\ncleanup_note: script runs outside %TEMP% so temp cleanup should not "
                                          "delete launcher logs or success marker\n"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(run_dir("lsd_run2")));
    }
}

TEST_F(Runner, SuccessReturnsItsTailsOnlyWhenTheOutputSignalsAnIssue) {
    struct Case {
        std::string output;
        bool tails;
    };
    // Only an upper-case signal or a positive count brings the tails back on success.
    const Case cases[] = {{"warnings=2, see log", true}, {"[warn] lower case", false}, {"warnings=0", false}};
    for (const auto& c : cases) {
        auto result = run(delivery("echo '" + c.output + "'\ntouch \"$VELTORA_SUCCESS_FILE\"\n"));
        EXPECT_EQ(result.diagnostic_code, "OK");
        EXPECT_EQ(!result.stdout_tail.empty(), c.tails) << c.output;
        EXPECT_EQ(result.sanitized_error_text, "");
    }
}

TEST_F(Runner, TimeOutKillsTheScriptAndItsChildren) {
    // The child's pid is written under run_root, not the run directory, so the file survives the
    // run directory's removal. The script then waits on its background sleep until the 1 s
    // time-out.
    auto result = run(delivery("sleep 30 &\necho $! > \"$VELTORA_RUN_ROOT/child.pid\"\nwait\n"), 1);
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.diagnostic_code, "SCRIPT_TIMEOUT");
    EXPECT_TRUE(result.timed_out);
    // A killed run reports no exit code.
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_GE(result.duration_ms, 1000u);
    EXPECT_NE(result.stdout_tail.find("\ntimeout_seconds: 1\n"), std::string::npos);
    EXPECT_NE(result.stdout_tail.find("\nexit_code: none\n"), std::string::npos);
    EXPECT_EQ(progress().back()["phase"], "timed_out");
    std::ifstream pid_file(config.run_root / "child.pid");
    int child = 0;
    pid_file >> child;
    ASSERT_GT(child, 1);
    // The orphaned child may linger as a zombie of whichever process adopted it, so process_ended
    // also accepts state Z.
    EXPECT_TRUE(test_support::eventually([&] { return process_ended(child); }))
        << "the script's own child outlived the time-out";
}

TEST_F(Runner, TimeOutIsClampedToTheConfiguredRange) {
    // With the minimum raised to 30, a request of 0 becomes 30, 299 stays 299, and 100000 is cut
    // to 7200.
    config.min_timeout_seconds = 30;
    struct Case {
        std::uint64_t requested;
        std::string used;
    };
    for (const auto& c : {Case{0, "30"}, Case{299, "299"}, Case{100000, "7200"}}) {
        // exit 2 makes the run fail, so the diagnostics block carrying the timeout_seconds line is
        // present.
        auto result = run(delivery("exit 2\n"), c.requested);
        EXPECT_NE(result.stdout_tail.find("\ntimeout_seconds: " + c.used + "\n"), std::string::npos) << c.requested;
    }
}

TEST_F(Runner, ProgressEventsCarrySanitizedTailsWhileTheScriptRuns) {
    auto result = run(delivery("echo working in $VELTORA_RUN_DIR\necho note >&2\nsleep 0.5\ntouch \"$VELTORA_SUCCESS_FILE\"\n"));
    EXPECT_EQ(result.diagnostic_code, "OK");
    const auto events = progress();
    std::size_t running = 0;
    // The first event (preparing) and the last (completed) are skipped; every event between them
    // must be script_running.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["phase"], "script_running");
        // Event i comes at least i progress intervals of 100 ms after the start.
        EXPECT_GE(events[i]["duration_ms"].get<std::uint64_t>(), 100u * i);
        // Tails in mid-run events are already sanitized and trimmed, like the final ones.
        if (events[i]["stdout_tail"] == "working in [launcher-temp]") {
            EXPECT_EQ(events[i]["stderr_tail"], "note");
            ++running;
        }
    }
    // The 0.5 s sleep lets at least one event see both outputs.
    EXPECT_GE(running, 1u);
    EXPECT_EQ(events.back()["phase"], "completed");
}

TEST_F(Runner, CancelEndsTheRunWithTheCleanedOrDefaultCode) {
    struct Case {
        std::optional<std::string> code;
        std::string reported;
    };
    // Cleaning keeps only some characters. "BULK-cancel: now!" loses '-', ':', the space and '!'
    // and becomes "BULKcancelnow", while "-- !" cleans to nothing and falls back to the default
    // code.
    const Case cases[] = {{std::nullopt, "SCRIPT_SKIPPED_BY_USER"},
                          {"BULK-cancel: now!", "BULKcancelnow"},
                          {"-- !", "SCRIPT_SKIPPED_BY_USER"}};
    for (const auto& c : cases) {
        // run blocks until the script ends, so it runs on another thread while this one cancels.
        auto running = std::async(std::launch::async, [&] {
            return run(delivery("touch \"$VELTORA_RUN_DIR/started\"\nsleep 30\ntouch \"$VELTORA_SUCCESS_FILE\"\n"));
        });
        // The test waits for the started file so the cancel reaches a live run; an early cancel
        // would be discarded, as the next test shows.
        ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(run_dir() / "started"); }));
        // The spaces around the id are cleaned off, so it still matches lsd_run1.
        ASSERT_TRUE(cancel_script(registry, platform::native_process_runner(), " lsd_run1 ", c.code).ok());
        auto result = running.get();
        EXPECT_EQ(result.status, "failed");
        EXPECT_EQ(result.diagnostic_code, c.reported);
        EXPECT_EQ(result.exit_code, std::nullopt);
        EXPECT_FALSE(result.timed_out);
        // The run ended far sooner than the script's 30 s sleep.
        EXPECT_LT(result.duration_ms, 10000u);
        EXPECT_EQ(progress().back()["phase"], "cancelled");
        EXPECT_FALSE(std::filesystem::exists(run_dir()));
    }
}

TEST_F(Runner, CancelBeforeTheRunStartsIsDiscarded) {
    // Cancelling an id with no run yet still reports success, but the later run ignores it and
    // completes OK.
    ASSERT_TRUE(cancel_script(registry, platform::native_process_runner(), "lsd_run1", "EARLY").ok());
    EXPECT_EQ(run(delivery("touch \"$VELTORA_SUCCESS_FILE\"\n")).diagnostic_code, "OK");
    // The finished run leaves no registry entry, so its cancel code reads empty.
    EXPECT_EQ(registry.cancel_code("lsd_run1"), "") << "the run's entry is gone";
}

TEST_F(Runner, CancelRejectsAnIdWithNothingLeftAfterCleaning) {
    // " ./! " has nothing left after cleaning, so the call is rejected.
    auto cancelled = cancel_script(registry, platform::native_process_runner(), " ./! ", std::nullopt);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), "Invalid script delivery id.");
}

TEST_F(Runner, LeftoverRunDirectoryIsReusedAndRemovedWithEverythingInIt) {
    // The test plants a crashed run's marker and log in the same run directory before the new run.
    std::filesystem::create_directories(run_dir());
    test_support::write_bytes(run_dir() / "success.marker", "from a crashed run");
    test_support::write_bytes(run_dir() / "stdout.log", "old output");
    auto result = run(delivery("mkdir -p more/deeper\necho x > more/deeper/file\nexit 0\n"));
    EXPECT_EQ(result.diagnostic_code, "OK") << "a leftover marker counts as seen";
    EXPECT_EQ(result.stdout_tail, "");
    // Folders the script created, at any depth, go with the run directory.
    EXPECT_FALSE(std::filesystem::exists(run_dir()));
}

TEST_F(Runner, PreparationFailureReturnsItsErrorAfterOnlyThePreparingEvent) {
    std::filesystem::create_directories(config.run_root.parent_path());
    // A regular file at run_root's place makes creating the run directory fail.
    test_support::write_bytes(config.run_root, "a file where the run root should be");
    auto result = run_script(delivery("exit 0\n"), 60, config, services);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Failed to prepare temp script directory: ", 0), 0u) << result.error();
    const auto events = progress();
    // Preparation fails after the preparing event is emitted and before any other event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"], "preparing");
}

TEST(StaleRuns, RemovesEntriesUntouchedForAnHourAndKeepsTheRest) {
    test_support::TempDir dir;
    namespace fs = std::filesystem;
    // Times come from file_time_type's clock, so they compare directly with the stored
    // modification times.
    const auto now = fs::file_time_type::clock::now();
    // The time is set after the contents are written, because writing the inner file would
    // otherwise update the folder's time.
    const auto make = [&](const std::string& name, bool folder, fs::file_time_type written) {
        const fs::path path = dir.path() / name;
        if (folder) {
            fs::create_directories(path / "inner");
            test_support::write_bytes(path / "inner" / "file", "x");
        } else {
            test_support::write_bytes(path, "x");
        }
        fs::last_write_time(path, written);
        return path;
    };
    // Entries 2 h and 61 min old are past the one-hour cut-off. Entries 59 min old or with a
    // future time stay.
    const auto old_dir = make("lsd_old", true, now - 2h);
    const auto old_file = make("stray.log", false, now - 61min);
    const auto new_dir = make("lsd_new", true, now - 59min);
    const auto future_dir = make("lsd_future", true, now + 1h);

    clean_stale_runs(dir.path());
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(new_dir / "inner" / "file"));
    EXPECT_TRUE(fs::exists(future_dir));
    // A root that cannot be listed must not throw.
    clean_stale_runs(dir.path() / "missing");  // an unlistable root ends quietly
}
