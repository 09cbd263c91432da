/*
 * Derives a boot identity from a wall clock reading and the uptime, and wraps the platform
 * restarter so that a launch failure or a non-zero status becomes an error.
 */
#include "system/boot_id.hpp"

namespace veltora::system {
namespace {

// Nanoseconds since 1970 exceed 64 bits after the year 2554; the sums stay exact in 128.
__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

Result<std::string> windows_boot_id(const platform::BootClockReading& clock) {
    const Error unavailable = make_error("Windows boot time is unavailable.");
    // A wall clock before 1970 cannot yield a boot instant, so it is unavailable rather than
    // wrapped through the unsigned cast.
    if (clock.wall.seconds < 0) return unavailable;
    const u128 now = static_cast<u128>(clock.wall.seconds) * kNanosPerSecond + clock.wall.nanos;
    // A negative uptime counts as zero, so the boot instant becomes the current instant.
    const u128 uptime = clock.uptime.count() > 0 ? static_cast<u128>(clock.uptime.count()) : 0;
    // When uptime exceeds the current instant, boot becomes 0 and fails the next check. For
    // example, now 1,000,000,000,500 with uptime 400,000,000,000 gives boot 600,000,000,500 and
    // "windows-boot-600".
    const u128 boot = uptime > now ? 0 : now - uptime;
    if (boot < kNanosPerSecond) return unavailable;
    return "windows-boot-" + std::to_string(static_cast<std::uint64_t>(boot / kNanosPerSecond));
}

Status restart_windows(platform::Restarter& restarter) {
    auto status = restarter.restart_now();
    if (!status) return make_error("Could not start Windows restart: " + status.error());
    // The restart was started but reported a non-zero status, which the error names.
    if (*status != 0)
        return make_error("Windows restart command failed with status " + std::to_string(*status) + ".");
    return ok_status();
}

}  // namespace veltora::system
