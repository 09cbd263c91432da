/*
 * Runs run_powershell against a fake powershell executable placed first on PATH, with scripts
 * written in shell syntax. The tests check how exit codes and the two output streams become a
 * value or an error, that values reach a script only through its environment, and how a missing
 * executable is reported.
 */
#include "platform/powershell.hpp"

#include "support/scoped_path.hpp"

#include <gtest/gtest.h>

using namespace veltora;
using namespace veltora::platform;

TEST(RunPowerShell, ReportsEachOutcome) {
    test_support::ScopedPathPrefix path(VELTORA_TEST_FIXTURES "/fake-powershell");
    struct Case {
        const char* script;
        bool ok;
        const char* text;
    };
    // On success the trimmed stdout is the value. On failure the trimmed stderr is used; if stderr
    // is empty, stdout is used, and if both are empty, a message naming the exit code.
    const Case cases[] = {
        {"echo '  result  '; echo 'WARNING: slow' >&2", true, "result"},  // stderr ignored on success
        {"exit 0", true, ""},
        {"echo out; echo 'Access denied.' >&2; exit 2", false, "Access denied."},
        {"echo 'only stdout'; exit 1", false, "only stdout"},
        {"exit 1", false, "PowerShell exited with code 1"},
    };
    for (const auto& c : cases) {
        auto result = run_powershell(native_process_runner(), c.script);
        ASSERT_EQ(result.ok(), c.ok) << c.script;
        EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.script;
    }
}

TEST(RunPowerShell, ValuesTravelOnlyInTheEnvironment) {
    test_support::ScopedPathPrefix path(VELTORA_TEST_FIXTURES "/fake-powershell");
    // Quotes, a command substitution and backticks would break the script if pasted into its text.
    // Getting them back byte for byte shows they were passed only as an environment variable.
    const std::string hostile = "it's \"x\"; $(rm -rf /) `y`";
    auto result = run_powershell(native_process_runner(), "printf '%s' \"$VELTORA_RESTORE_POINT_NAME\"",
                                 EnvVar{"VELTORA_RESTORE_POINT_NAME", hostile});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, hostile);
}

TEST(RunPowerShell, MissingPowerShellIsReportedWithTheSystemError) {
    test_support::ScopedPathPrefix path("/nonexistent");
    ::setenv("PATH", "/nonexistent", 1);
    auto result = run_powershell(native_process_runner(), "exit 0");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to run PowerShell: No such file or directory");
}
