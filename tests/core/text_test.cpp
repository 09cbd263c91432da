/*
 * Tests the UTF-8 helpers: lossy decoding, Unicode trimming, ASCII-only lowering and UTF-16
 * length.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace veltora;

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string r = "\xEF\xBF\xBD";
    // Each maximal invalid subpart gets one replacement. A truncated but valid prefix counts as
    // one unit, while bytes that can never start or continue a valid sequence are replaced one by
    // one.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                      // overlong lead bytes never start a sequence
        {"\xE2\x82", r},                          // truncated at the end: one replacement
        {"\xE2\x82" "x", r + "x"},
        {"\xED\xA0\x80", r + r + r},              // surrogates are not UTF-8
        {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
        {"\xF0\x9F\x98", r},
        {"\x80\x80", r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.input;
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    EXPECT_EQ(trim_unicode(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(trim_unicode("\xC2\xA0\xE3\x80\x80value\xE2\x80\xA8"), "value");  // NBSP, ideographic space, LS
    // Only white-space characters are trimmed; a zero-width space is a format character and stays.
    EXPECT_EQ(trim_unicode("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode("   "), "");
    EXPECT_EQ(trim_unicode(""), "");
}

TEST(AsciiLower, LeavesNonAsciiLettersAlone) {
    EXPECT_EQ(ascii_lower("ABC-xyz \xC3\x89"), "abc-xyz \xC3\x89");
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
    EXPECT_EQ(utf16_length("abc"), 3u);
    // A two-byte character counts as 1 unit and a four-byte one as 2, giving 3.
    EXPECT_EQ(utf16_length("\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}
