/*
 * Turns raw script output into text fit to report, and judges whether a successful run's output
 * still needs a report. filter_lines first drops blank lines beyond two in a row and equal lines
 * repeated more than 25 times. sanitize_output then trims the text, masks the run directory, run
 * root, delivery id and user folder names, and keeps the last `limit` characters. Filtering comes
 * before masking, so two lines that differ only in a masked path count as different lines.
 * has_output_issue looks for marker words and for positive counters that stand as their own word.
 */
#include "scripts/sanitizer.hpp"

#include "core/text.hpp"

#include <array>
#include <limits>

namespace veltora::scripts {
namespace {

// A line seen 30 times in a row is kept 26 times: the first one and 25 repeats.
constexpr std::size_t kMaxRepeats = 25;  // after the first line of a run of equal lines
// A run of five empty lines keeps two.
constexpr std::size_t kMaxBlankRun = 2;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Every line comes out ending in '\n', including a last line that had none, so empty text gives
// "\n"; the extra reserved byte covers that.
std::string filter_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    std::size_t blank_run = 0;
    std::size_t repeats = 0;
    std::string_view previous;
    bool has_previous = false;
    for (std::size_t pos = 0;;) {
        const std::size_t lf = text.find('\n', pos);
        // A carriage return before the line feed is trailing white space and goes with it.
        const std::string_view line =
            trim_unicode_end(text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos));
        bool keep = true;
        // A blank line kept here still goes through the repeat check below, so a second kept blank
        // line counts as a repeat of the first.
        if (line.empty()) {
            keep = blank_run < kMaxBlankRun;
            if (keep) ++blank_run;
        } else {
            blank_run = 0;
        }
        if (keep) {
            // Lines dropped as blank never become `previous`, so they neither reset nor advance
            // the repeat count.
            if (has_previous && line == previous) {
                keep = ++repeats <= kMaxRepeats;
            } else {
                // `previous` views `text`, not `out`, so it stays valid while `out` grows.
                previous = line;
                has_previous = true;
                repeats = 0;
            }
        }
        if (keep) {
            out.append(line);
            out.push_back('\n');
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    return out;
}

// Replacements do not overlap and run left to right: "aaa" with needle "aa" gives one replacement.
// An empty needle returns the text unchanged, which is why an empty mask masks nothing.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(needle, pos)) != std::string_view::npos; pos = hit + needle.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(replacement);
    }
    out.append(text.substr(pos));
    return out;
}

// The folder name after a user-folder prefix becomes "[user]" when something ends it; a
// name running to the end of the text is left alone.
std::string mask_user_names(std::string_view text, std::string_view prefix) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // For example, "C:\Users\x\log.txt" becomes "C:\Users\[user]\log.txt", and the search resumes
    // at the backslash after the name.
    for (std::size_t hit; (hit = text.find(prefix, pos)) != std::string_view::npos;) {
        const std::size_t name = hit + prefix.size();
        const std::size_t end = text.find_first_of("\n\r\"'/\\", name);
        // The rest of the text, from the last copied position, is appended unchanged.
        if (end == std::string_view::npos) break;
        out.append(text.substr(pos, name - pos));
        // A prefix followed directly by a separator has no name, so no placeholder is added.
        if (end > name) out.append("[user]");
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

// The code point that ends just before `pos` in valid UTF-8.
char32_t code_point_before(std::string_view text, std::size_t pos) {
    // Needs pos > 0; the only caller passes hit > 0. It steps back over continuation bytes
    // (10xxxxxx) to the lead byte and decodes from there.
    std::size_t start = pos - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    char32_t cp = 0;
    utf8_sequence_length(text, start, &cp);
    return cp;
}

// A key counts only at the start of the text or after a Unicode white-space code point.
// "warnings=0 warnings=3" is true through its second hit, and "xwarnings=5" is false. No digits
// gives 0, and a value past 64 bits is not counted.
bool has_positive_count(std::string_view text, std::string_view key) {
    for (std::size_t hit = text.find(key); hit != std::string_view::npos; hit = text.find(key, hit + 1)) {
        if (hit > 0 && !is_unicode_white_space(code_point_before(text, hit))) continue;
        std::uint64_t value = 0;
        bool overflow = false;
        for (std::size_t i = hit + key.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            const auto digit = static_cast<std::uint64_t>(text[i] - '0');
            // Refuses the step when value * 10 + digit would exceed the largest 64-bit value.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
                break;
            }
            value = value * 10 + digit;
        }
        if (!overflow && value > 0) return true;
    }
    return false;
}

}  // namespace

// Each loop step moves `begin` back to the previous lead byte. For "aé" (bytes 61 C3 A9) with
// limit 1, begin goes 3 → 2 (continuation) → 1, which gives "é". A limit of 0 gives empty text.
std::string_view keep_last_chars(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;  // never more characters than bytes
    std::size_t begin = text.size();
    for (std::size_t kept = 0; kept < limit && begin > 0; ++kept) {
        --begin;
        while (begin > 0 && is_continuation(text[begin])) --begin;
    }
    return text.substr(begin);
}

std::string sanitize_output(std::string_view text, const OutputMasks& masks, std::size_t limit) {
    // Output that is only white space gives an empty result, not the "\n" that filter_lines would
    // add.
    if (trim_unicode(text).empty()) return {};
    // The outer trim removes the newline filter_lines appends and any blank lines kept at either
    // end.
    std::string out(trim_unicode(filter_lines(text)));
    // The run directory lies inside the run root, so it is masked first.
    out = replace_all(out, masks.run_dir, "[launcher-temp]");
    out = replace_all(out, masks.run_root, "[launcher-temp]");
    out = replace_all(out, masks.delivery_id, "[delivery]");
    // Paths with either separator are masked, so both prefix forms run.
    out = mask_user_names(out, "C:\\Users\\");
    out = mask_user_names(out, "C:/Users/");
    // The cut comes last, so the limit counts characters of the masked text, and the kept tail may
    // begin mid-line.
    return std::string(keep_last_chars(trim_unicode(out), limit));
}

bool has_output_issue(std::string_view text) {
    // These match as plain substrings anywhere; only the counters need the word boundary.
    static constexpr std::array<std::string_view, 3> kSignals = {"[WARN]", "[ERROR]", "SKIPPED"};
    for (auto signal : kSignals) {
        if (text.find(signal) != std::string_view::npos) return true;
    }
    return has_positive_count(text, "optional_skipped=") || has_positive_count(text, "warnings=");
}

}  // namespace veltora::scripts
