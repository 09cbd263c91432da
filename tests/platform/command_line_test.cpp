/*
 * Checks that one argument is quoted so the C runtime's Windows command-line splitting gives it
 * back unchanged. It also checks that a command line is the program followed by each argument,
 * quoted on its own and joined with spaces.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

using veltora::platform::build_windows_command_line;
using veltora::platform::quote_windows_argument;

TEST(QuoteWindowsArgument, FollowsTheCRuntimeSplittingRules) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    // Backslashes are doubled only where a quote follows them, whether an escaped quote or the
    // closing one. A trailing backslash inside quotes becomes two, while backslashes in the middle
    // of a path stay single.
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(no"space)", R"(no\"space)"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(BuildWindowsCommandLine, QuotesEveryArgumentSeparately) {
    EXPECT_EQ(build_windows_command_line("taskkill", {"/PID", "42", "/T", "/F"}), "taskkill /PID 42 /T /F");
    EXPECT_EQ(build_windows_command_line("C:\\Windows\\cmd.exe", {"/C", "a b"}), "C:\\Windows\\cmd.exe /C \"a b\"");
}
