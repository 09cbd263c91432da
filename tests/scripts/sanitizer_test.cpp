// The output sanitizer and the output issue check.
#include "scripts/sanitizer.hpp"

#include <gtest/gtest.h>

using namespace veltora::scripts;

namespace {

// Repeats `line` `count` times, each followed by a newline.
std::string lines(const std::string& line, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line + "\n";
    return out;
}

// The run directory is masked as a whole. "/state/runs/lsd_1/sub" therefore becomes
// "[launcher-temp]/sub", not a root mask followed by "[delivery]".
const OutputMasks kMasks{"/state/runs/lsd_1", "/state/runs", "lsd_1"};

}  // namespace

TEST(Sanitizer, FiltersMasksAndLimits) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
        // Cases use the full tail limit unless they set a smaller one.
        std::size_t limit = kTailLimit;
    };
    // Repeats are cut to 26 lines, and the last loses its newline to trimming. In the mixed case
    // "y" starts a new count, so 30 x, y, 30 x give 26, y, 26. With limit 4, "abc def" keeps "
    // def" with its space, because trimming runs before the cut.
    const Case cases[] = {
        {"white space only", " \t\n \r\n\u3000", ""},
        {"five blank lines become two", "a\n\n\n\n\n\nb", "a\n\n\nb"},
        {"blank lines of spaces count as blank", "a\n  \n\t\n \nb", "a\n\n\nb"},
        {"forty equal lines become twenty-six", lines("same", 40), lines("same", 25) + "same"},
        {"a different line starts a new run", lines("x", 30) + "y\n" + lines("x", 30),
         lines("x", 26) + "y\n" + lines("x", 25) + "x"},
        {"trailing white space and CR go", "a  \r\nb\t\r\n", "a\nb"},
        {"run directory inside a longer path", "see /state/runs/lsd_1/sub/f.txt", "see [launcher-temp]/sub/f.txt"},
        {"run root alone", "root /state/runs/other", "root [launcher-temp]/other"},
        {"delivery id", "delivery lsd_1 done", "delivery [delivery] done"},
        {"other letter case is not a path match", "/STATE/runs/lsd_1", "/STATE/runs/[delivery]"},
        {"user folder with a space", "C:\\Users\\John Smith\\AppData\\x.log", "C:\\Users\\[user]\\AppData\\x.log"},
        {"two user folders", "C:\\Users\\ann\\a and C:\\Users\\bob\\b", "C:\\Users\\[user]\\a and C:\\Users\\[user]\\b"},
        {"forward slashes", "C:/Users/ann/Desktop", "C:/Users/[user]/Desktop"},
        {"quote ends the name", "\"C:\\Users\\ann\" 'C:/Users/bob'", "\"C:\\Users\\[user]\" 'C:/Users/[user]'"},
        {"small letters are not masked", "c:\\users\\ann\\x", "c:\\users\\ann\\x"},
        {"name at the very end stays", "home C:\\Users\\ann", "home C:\\Users\\ann"},
        {"empty name stays", "C:\\Users\\\\x", "C:\\Users\\\\x"},
        {"limit keeps whole characters from the end", "xyz\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600", 3},
        {"limit cuts after the final trim", "first line\nabc def", " def", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_output(c.text, kMasks, c.limit), c.expected) << c.name;
    }
}

TEST(Sanitizer, ThreeMillionCharactersKeepTheirLastMillion) {
    std::string text;
    // Lines are built until the text passes 3,000,000 bytes. Each line carries a different number,
    // so no run of equal lines is collapsed.
    for (int i = 0; text.size() < 3'000'000; ++i) text += "line " + std::to_string(i) + " \u00e9\n";
    const std::string out = sanitize_output(text, kMasks, kTailLimit);
    std::size_t chars = 0;
    // Counts characters by counting every byte that is not a continuation byte (top bits 10).
    for (char c : out) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(chars, kTailLimit);
    const std::string end = "\u00e9";
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    // The output equals the input's end without its final newline, so a text this long is cut by
    // the limit alone.
    EXPECT_EQ(text.substr(text.size() - 1 - out.size(), out.size()), out) << "the tail is unchanged text";
}

TEST(OutputIssue, FindsSignalsAndPositiveCounts) {
    struct Case {
        std::string text;
        bool issue;
    };
    // Signals are case-sensitive. A count must be a positive number after a word start: "00" is
    // zero and "xwarnings" is no match. The value 18446744073709551615 counts, but one more does
    // not.
    const Case cases[] = {
        {"all good", false},
        {"step [WARN] slow", true},
        {"[warn] slow", false},
        {"[ERROR] broke", true},
        {"3 SKIPPED", true},
        {"3 skipped", false},
        {"SUMMARY warnings=0", false},
        {"SUMMARY warnings=00", false},
        {"SUMMARY warnings=3", true},
        {"SUMMARY warnings=3, done", true},
        {"optional_skipped=1", true},
        {"optional_skipped=", false},
        {"xwarnings=5", false},
        {"a\u3000warnings=2", true},
        {"warnings=0 then warnings=1", true},
        {"warnings=18446744073709551615", true},
        {"warnings=18446744073709551616", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_output_issue(c.text), c.issue) << c.text;
}
