// Boot identity arithmetic and the restart command, never with a real restart.
#include "support/fake_system.hpp"

#include "platform/posix/linux_probe.hpp"
#include "system/boot_id.hpp"

using namespace veltora;
using namespace veltora::test_support;
using namespace std::chrono_literals;

// Each case subtracts the uptime from the wall instant and keeps whole seconds by flooring. For
// example, 1'800'000'000.25 s minus 3600.5 s is 1'799'996'399.75, which becomes 1'799'996'399. The
// answer must be at least 1 to form an identity: {1, 0} with 0 ns gives 1, but one nanosecond more
// uptime, or a wall instant before 1970, yields the unavailable message.
TEST(BootId, IsTheWallClockMinusTheUptimeInWholeSeconds) {
    struct Case {
        UtcInstant wall;
        std::chrono::nanoseconds uptime;
        const char* answer;
    };
    const Case cases[] = {
        {{1'800'000'000, 0}, 3600s, "windows-boot-1799996400"},
        {{1'800'000'000, 250'000'000}, 3600s + 500ms, "windows-boot-1799996399"},  // floor, never rounded
        {{1'800'000'000, 999'999'999}, 0ns, "windows-boot-1800000000"},
        {{1, 0}, 0ns, "windows-boot-1"},
        {{1, 0}, 1ns, "Windows boot time is unavailable."},       // under one second after 1970
        {{5, 0}, 10s, "Windows boot time is unavailable."},       // uptime longer than the time since 1970
        {{-1, 999'000'000}, 0ns, "Windows boot time is unavailable."},
        {{9'000'000'000'000'000'000, 0}, 1s, "windows-boot-8999999999999999999"},  // beyond 64-bit nanoseconds
    };
    for (const auto& c : cases) {
        // A fresh harness per case keeps one case's fake clock and machine from leaking into the
        // next.
        SystemHarness h;
        h.probe.machine.boot_clock = {c.wall, c.uptime};
        auto reply = h.call("launcher_get_windows_boot_id");
        // A successful reply's string and a failed reply's error text are compared against the
        // same column, so one table covers both outcomes.
        EXPECT_EQ(reply.ok ? reply.value.get<std::string>() : reply.error, c.answer);
    }
}

// This reads the real machine's clocks, so only the shape and stability of the identity can be
// checked, not its value.
TEST(BootId, StaysTheSameOnThisMachine) {
    auto& probe = platform::native_system_probe();
    const auto first = system::windows_boot_id(probe.boot_clock());
    const auto second = system::windows_boot_id(probe.boot_clock());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(first->starts_with("windows-boot-")) << *first;
    // 13 is the length of the "windows-boot-" prefix. The difference is unsigned, so a second
    // reading earlier than the first wraps to a huge value and fails too.
    const auto a = std::stoull(first->substr(13)), b = std::stoull(second->substr(13));
    EXPECT_LE(b - a, 1u);  // may move by one when the boot instant sits on a second's edge
    // stoull skips leading whitespace and stops at the first non-digit, so round-tripping the
    // number back to text catches any extra characters.
    EXPECT_EQ(std::to_string(a), first->substr(13));  // digits only, no leading zeros
}

// A zero exit status answers null. A non-zero status becomes an error naming it, and a program
// that cannot start gets the "Could not start" prefix.
TEST(RestartWindows, ReportsTheRestartCommandsOutcome) {
    const std::pair<Result<int>, Json> cases[] = {
        {0, nullptr},
        {1, "Windows restart command failed with status 1."},
        {1190, "Windows restart command failed with status 1190."},
        {make_error("No such file or directory"), "Could not start Windows restart: No such file or directory"},
    };
    for (const auto& [outcome, answer] : cases) {
        SystemHarness h;
        h.restarter.outcome = outcome;
        auto reply = h.call("launcher_restart_windows");
        EXPECT_EQ(reply.ok ? reply.value : Json(reply.error), answer);
        // The restarter is invoked exactly once per command, whether or not the restart succeeds.
        EXPECT_EQ(h.restarter.restarts, 1);
    }
}

// The restarter is built over a fake runner, so the test records the systemctl request instead of
// rebooting.
TEST(RestartWindows, LinuxAsksSystemdToReboot) {
    FakeProcessRunner runner;
    runner.exit_codes.emplace("systemctl", 0);
    auto restarter = platform::make_restarter(runner);
    EXPECT_EQ(*restarter->restart_now(), 0);
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].program, "systemctl");
    EXPECT_EQ(runner.requests[0].args, std::vector<std::string>{"reboot"});

    // With no exit code registered for systemctl, the test expects the start failure text to come
    // back unchanged as the error.
    runner.exit_codes.clear();
    EXPECT_EQ(restarter->restart_now().error(), "No such file or directory");
}
