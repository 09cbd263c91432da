// Instants in UTC, RFC 3339 text, and the clocks every timed behaviour reads.
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltora {

// Seconds since 1970-01-01T00:00:00Z plus nanoseconds. A leap second (":60") keeps
// the previous second and carries nanos of 1e9 or more, so it orders between
// ":59.999999999" and the next minute.
struct UtcInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    auto operator<=>(const UtcInstant&) const = default;

    static UtcInstant from_system(std::chrono::system_clock::time_point tp);
    std::uint64_t unix_millis() const;
};

// The RFC 3339 date-time grammar: "T", "t" or a space between date and time,
// "Z", "z" or a "+hh:mm"/"-hh:mm" offset, an optional fraction of any length.
Result<UtcInstant> parse_rfc3339(std::string_view text);

// UTC with "+00:00"; a fraction of 3, 6 or 9 digits, and none when it is zero.
std::string format_rfc3339(UtcInstant instant);

// So tests can hand in a fake clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual UtcInstant wall_now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
};

// The real clocks: the precise system clock and the monotonic clock.
const Clock& system_clock();

}  // namespace veltora
