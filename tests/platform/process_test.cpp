/*
 * Exercises the native process runner through sh on a POSIX host. It covers captured runs with
 * large, badly encoded or padded output, extra environment and working folder, missing programs,
 * PATH lookup, plain waits, started children writing to files, and killing a process tree. Helpers
 * build sh -c requests, make throwaway folders and read /proc to tell whether a process still
 * lives.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace veltora::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// With sh -c, the word after the script becomes $0, so extra_args arrive as $1, $2 and so on.
ChildRequest sh(std::string script, std::vector<std::string> extra_args = {}) {
    ChildRequest request{"sh", {"-c", std::move(script), "sh"}, std::nullopt, {}};
    for (auto& arg : extra_args) request.args.push_back(std::move(arg));
    return request;
}

// The folder name is unique per process and moment, and the folder is removed with its contents
// when the object goes out of scope, including after a failed ASSERT.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("veltora-proc-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A zombie waiting for its new parent counts as gone.
bool process_alive(pid_t pid) {
    // A missing stat file reads as empty text and so counts as not alive.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter sits two characters after the last ')', and searching from the end copes
    // with command names that contain ')'.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

TEST(RunCaptured, ReadsLargeOutputsOnBothStreamsWithoutStalling) {
    // Each stream far exceeds a pipe's buffer; reading one to its end first would deadlock.
    auto run = native_process_runner().run_captured(
        sh("i=0; while [ $i -lt 4000 ]; do echo out-line-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; "
           "echo err-line-$i-yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy >&2; i=$((i+1)); done; exit 3"));
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 3);
    // 4000 lines with the final newline trimmed leave 3999 newline characters.
    EXPECT_EQ(std::count(run->stdout_text.begin(), run->stdout_text.end(), '\n'), 3999);
    EXPECT_EQ(std::count(run->stderr_text.begin(), run->stderr_text.end(), '\n'), 3999);
    EXPECT_TRUE(run->stdout_text.ends_with("out-line-3999-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
}

TEST(RunCaptured, ArgumentsArriveWholeAndOutputIsDecodedAndTrimmed) {
    // The quotes and the "$(nope); rm" text must arrive as literal argument data. The leading
    // blank lines and the trailing newline are trimmed, and the invalid byte \377 on stderr must
    // be replaced by U+FFFD.
    auto run = native_process_runner().run_captured(
        sh(R"(printf '\n\n%s|%s\n' "$1" "$2"; printf '\377bad\n' >&2)", {"two words \"quoted\"", "$(nope); rm"}));
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->stdout_text, "two words \"quoted\"|$(nope); rm");
    EXPECT_EQ(run->stderr_text, "\xEF\xBF\xBD" "bad");
}

TEST(RunCaptured, PassesExtraEnvironmentAndWorkingFolder) {
    TempDir dir;
    ChildRequest request = sh("printf '%s %s' \"$VELTORA_TEST_VALUE\" \"$(pwd)\"");
    request.extra_env = {{"VELTORA_TEST_VALUE", "a b;c"}};
    request.working_dir = dir.path;
    auto run = native_process_runner().run_captured(request);
    ASSERT_TRUE(run.ok()) << run.error();
    // Compared with the canonical path because the shell may print the folder with symlinks
    // resolved.
    EXPECT_EQ(run->stdout_text, "a b;c " + fs::canonical(dir.path).string());
}

TEST(RunCaptured, MissingProgramIsAnErrorNotACrash) {
    auto run = native_process_runner().run_captured({"veltora-no-such-program", {}, std::nullopt, {}});
    ASSERT_FALSE(run.ok());
    // The error is the system's message for the failed start, and run_and_wait fails the same way.
    EXPECT_EQ(run.error(), "No such file or directory");
    EXPECT_FALSE(native_process_runner().run_and_wait({"veltora-no-such-program", {}, std::nullopt, {}}).ok());
}

// Only PATH is searched: an executable in the working folder is not found by its bare name, while
// sh is.
TEST(FindProgram, IgnoresTheCurrentFolder) {
    TempDir dir;
    const fs::path tool = dir.path / "veltora-local-tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    const auto previous = fs::current_path();
    fs::current_path(dir.path);
    EXPECT_FALSE(native_process_runner().find_program("veltora-local-tool").has_value());
    fs::current_path(previous);
    EXPECT_TRUE(native_process_runner().find_program("sh").has_value());
}

TEST(RunAndWait, ReturnsTheExitCode) {
    auto code = native_process_runner().run_and_wait(sh("echo noise; exit 7"));
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 7);
}

// cat ends at once only if the child's input is empty; inheriting a terminal or an open pipe would
// make it wait.
TEST(Start, WritesOutputsToFilesAndReadsNothingFromInput) {
    TempDir dir;
    auto child = native_process_runner().start(sh("cat; echo to-out; echo to-err >&2; exit 4"), dir.path / "out.log",
                                               dir.path / "err.log");
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ((*child)->wait(), 4);
    EXPECT_EQ(read_file(dir.path / "out.log"), "to-out\n");
    EXPECT_EQ(read_file(dir.path / "err.log"), "to-err\n");
}

TEST(KillTree, EndsTheChildAndItsGrandchildren) {
    TempDir dir;
    const fs::path pid_file = dir.path / "grandchild.pid";
    auto child = native_process_runner().start(sh("sleep 300 & echo $! > \"$1\"; wait", {pid_file.string()}),
                                               dir.path / "out.log", dir.path / "err.log");
    ASSERT_TRUE(child.ok()) << child.error();

    // Waits up to ten seconds for sh to write the background sleep's pid. The same deadline bounds
    // the later wait for that process to vanish.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_file(pid_file).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const pid_t grandchild = std::stoi(read_file(pid_file));
    ASSERT_TRUE(process_alive(grandchild));
    // The child is still waiting on its sleep, so try_wait has no exit code yet.
    EXPECT_FALSE((*child)->try_wait().has_value());

    native_process_runner().kill_tree((*child)->pid());
    // A child killed by a signal reports 128 plus the signal number; SIGKILL is 9, giving 137.
    EXPECT_EQ((*child)->wait(), 128 + SIGKILL);
    // The grandchild is re-parented and reaped elsewhere; it must disappear soon.
    while (process_alive(grandchild) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(grandchild));
}
