/*
 * Converts between UTC instants and civil dates with 400-year-era day arithmetic, parses RFC 3339
 * by validating each field and then subtracting the offset, and formats instants back in UTC.
 * from_system and unix_millis move between the system clock and the seconds-plus-nanos form, and
 * system_clock() hands out one shared SystemClock.
 */
#include "core/time.hpp"

#include <cstdio>

namespace veltora {
namespace {

// Howard Hinnant's days_from_civil: days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts February last, so its leap day needs no special case; an era
    // is 400 years of 146097 days. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z) {
    // Inverse of days_from_civil: z = −1 gives doe 135079, doy 305, month 12, day 31, year 1969.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; parse_rfc3339 checks the month before calling.
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` ASCII digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, int count, unsigned& out) {
    // On failure neither pos nor out changes.
    if (pos + count > text.size()) return false;
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

class SystemClock final : public Clock {
public:
    UtcInstant wall_now() const override { return UtcInstant::from_system(std::chrono::system_clock::now()); }
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

UtcInstant UtcInstant::from_system(std::chrono::system_clock::time_point tp) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Floors toward negative infinity so nanos stays in 0 to 999999999: −1 ns becomes seconds −1,
    // nanos 999999999.
    if (rem < 0) {
        rem += 1'000'000'000;
        seconds -= 1;
    }
    return {seconds, static_cast<std::uint32_t>(rem)};
}

std::uint64_t UtcInstant::unix_millis() const {
    // Instants before 1970 give 0; a leap-second carry adds over 999 ms, so :60.5 gives the same
    // milliseconds as the next minute's :00.5.
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000 + nanos / 1'000'000;
}

Result<UtcInstant> parse_rfc3339(std::string_view text) {
    const Error invalid = make_error("invalid RFC 3339 date-time");
    std::size_t pos = 0;
    unsigned year, month, day, hour, minute, second;
    // Exactly four year digits, so only years 0000 to 9999 parse.
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, day))
        return invalid;
    // The month test comes first so days_in_month indexes its table only with 1 to 12.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return invalid;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return invalid;
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, second))
        return invalid;
    if (hour > 23 || minute > 59 || second > 60) return invalid;

    std::uint32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        // Digits past the ninth are dropped, not rounded; fewer are scaled up, so ".5" reads 5 and
        // becomes 500000000.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past nanoseconds are accepted and dropped.
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return invalid;
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }

    std::int64_t offset_seconds = 0;
    if (pos >= text.size()) return invalid;
    const char zone = text[pos++];
    if (zone == '+' || zone == '-') {
        unsigned off_h, off_m;
        if (!read_digits(text, pos, 2, off_h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, off_m))
            return invalid;
        if (off_h > 23 || off_m > 59) return invalid;
        // A local time ahead of UTC carries a positive offset that is subtracted: 01:00+01:00
        // becomes 00:00Z.
        offset_seconds = (zone == '+' ? 1 : -1) * static_cast<std::int64_t>(off_h * 3600 + off_m * 60);
    } else if (zone != 'Z' && zone != 'z') {
        return invalid;
    }
    if (pos != text.size()) return invalid;

    if (second == 60) {
        second = 59;
        nanos += 1'000'000'000;
    }
    const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return UtcInstant{local - offset_seconds, nanos};
}

std::string format_rfc3339(UtcInstant instant) {
    std::int64_t days = instant.seconds / 86400;
    std::int64_t secs = instant.seconds % 86400;
    // Floor division again: seconds −1 is day −1 at second 86399, written 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    const Civil date = civil_from_days(days);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                          static_cast<long long>(date.year), date.month, date.day,
                          static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                          static_cast<long long>(secs % 60));
    std::string out(buffer, static_cast<std::size_t>(n));
    // The remainder drops a leap-second carry, so such an instant prints with :59 and its
    // fraction.
    const std::uint32_t nanos = instant.nanos % 1'000'000'000;
    if (nanos != 0) {
        // The shortest of 3, 6 or 9 digits that holds the value exactly: 120000000 gives ".120",
        // 1500000 gives ".001500".
        if (nanos % 1'000'000 == 0) {
            n = std::snprintf(buffer, sizeof buffer, ".%03u", nanos / 1'000'000);
        } else if (nanos % 1000 == 0) {
            n = std::snprintf(buffer, sizeof buffer, ".%06u", nanos / 1000);
        } else {
            n = std::snprintf(buffer, sizeof buffer, ".%09u", nanos);
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    out += "+00:00";
    return out;
}

const Clock& system_clock() {
    // A function-local static is built once, even under concurrent first calls, and lives until
    // exit.
    static const SystemClock clock;
    return clock;
}

}  // namespace veltora
