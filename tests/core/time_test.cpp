/*
 * Tests parse_rfc3339 and format_rfc3339 on UtcInstant values, which hold whole seconds since 1970
 * plus nanoseconds. The cases include negative seconds, leap seconds and round trips.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

using namespace veltora;

TEST(ParseRfc3339, AcceptsTheGrammarsVariants) {
    struct Case {
        const char* text;
        std::int64_t seconds;
        std::uint32_t nanos;
    };
    // Offsets are subtracted to reach UTC, so 23:39:19 at -04:30 is 04:09:19 the next day.
    // Fractions keep at most nine digits, and a lowercase t or z and a space separator are
    // accepted.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0},
        {"2026-12-15T04:09:19Z", 1797307759, 0},
        {"2026-12-15t04:09:19z", 1797307759, 0},
        {"2026-12-15 04:09:19Z", 1797307759, 0},
        {"2026-12-15T06:09:19.5+02:00", 1797307759, 500000000},
        {"2026-12-14T23:39:19-04:30", 1797307759, 0},
        {"2026-12-15T04:09:19.1234567891234Z", 1797307759, 123456789},
        {"2024-02-29T00:00:00Z", 1709164800, 0},
        {"1969-12-31T23:59:59Z", -1, 0},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed->seconds, c.seconds) << c.text;
        EXPECT_EQ(parsed->nanos, c.nanos) << c.text;
    }
}

TEST(ParseRfc3339, RejectsAnythingOutsideTheGrammar) {
    // Rejects a missing time or offset, hour 24, minute 60, second 61 and February 29 in a
    // non-leap year. Also rejected are offset hours 24 or minutes 60, an offset without a colon,
    // surrounding spaces and a two-digit year.
    for (const char* text : {"", "2026-12-15", "2026-12-15T04:09:19", "2026-12-15T04:09Z", "2026-12-15T04:09:19.Z",
                             "2026-12-15T24:00:00Z", "2026-12-15T23:60:00Z", "2026-12-15T23:59:61Z",
                             "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-12-15T04:09:19+24:00",
                             "2026-12-15T04:09:19+0200", "2026-12-15T04:09:19Z ", " 2026-12-15T04:09:19Z",
                             "26-12-15T04:09:19Z", "2026-12-15X04:09:19Z", "2026-12-15T04:09:19+02:60"}) {
        EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
    }
}

TEST(ParseRfc3339, LeapSecondOrdersBetweenItsNeighbours) {
    // Second 60 is accepted and compares after 23:59:59.999 and before the next midnight.
    auto leap = parse_rfc3339("2016-12-31T23:59:60.5Z");
    ASSERT_TRUE(leap.ok());
    EXPECT_GT(*leap, *parse_rfc3339("2016-12-31T23:59:59.999Z"));
    EXPECT_LT(*leap, *parse_rfc3339("2017-01-01T00:00:00Z"));
}

TEST(FormatRfc3339, WritesUtcWithTheShortestWholeFractionGroup) {
    // Output always ends in +00:00, with the fraction cut to groups of three digits: 120000000 ns
    // is written as .120 and 123456000 as .123456.
    EXPECT_EQ(format_rfc3339({1797307759, 0}), "2026-12-15T04:09:19+00:00");
    EXPECT_EQ(format_rfc3339({1797307759, 120000000}), "2026-12-15T04:09:19.120+00:00");
    EXPECT_EQ(format_rfc3339({1797307759, 123456000}), "2026-12-15T04:09:19.123456+00:00");
    EXPECT_EQ(format_rfc3339({1797307759, 123456789}), "2026-12-15T04:09:19.123456789+00:00");
    EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59+00:00");
}

TEST(FormatRfc3339, RoundTripsThroughTheParser) {
    for (UtcInstant instant : {UtcInstant{0, 1}, UtcInstant{253402300799, 999000000}, UtcInstant{951782400, 0}}) {
        EXPECT_EQ(*parse_rfc3339(format_rfc3339(instant)), instant);
    }
}
