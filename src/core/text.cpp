/*
 * Decodes UTF-8: decode_utf8_lossy checks each sequence against a per-lead-byte table and replaces
 * what fails, while utf8_sequence_length reads one code point from text taken as valid and feeds
 * the trimming and UTF-16 counting helpers.
 */
#include "core/text.hpp"

namespace veltora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Valid range of the second byte and the sequence length for a lead byte; length 0
// marks a byte that never starts a sequence.
struct Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

// The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and code points
// above U+10FFFF (F4); C0, C1, bytes from F5 up and lone continuation bytes get length 0.
Lead classify(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            // Copy the whole ASCII run at once: logs are mostly ASCII.
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
            out.append(bytes.substr(i, j - i));
            i = j;
            continue;
        }
        const Lead lead = classify(b);
        if (lead.length == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        // j advances only after a byte fits, so on a break it points at the offending byte, which
        // the next pass reclassifies: E2 82 41 gives one U+FFFD, then "A"; a sequence cut off by
        // the end also gives one U+FFFD.
        for (int k = 1; k < lead.length; ++k, ++j) {
            if (j >= n) { complete = false; break; }
            const auto c = static_cast<unsigned char>(bytes[j]);
            const bool fits = k == 1 ? (c >= lead.low && c <= lead.high) : is_continuation(c);
            if (!fits) { complete = false; break; }
        }
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            out.append(kReplacement);
        }
        i = j;
    }
    return out;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos, char32_t* out) {
    const auto b = static_cast<unsigned char>(bytes[pos]);
    // The lead byte's top bits pick the length; a continuation byte, a byte from F8 up, or a
    // sequence that would run past the end counts as 1.
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (pos + length > bytes.size()) length = 1;
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    // Continuation bytes add six bits each without being checked: E2 82 AC builds 0x2, then 0x82,
    // then 0x20AC.
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[pos + k]) & 0x3F);
    if (out) *out = cp;
    return static_cast<std::size_t>(length);
}

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back over continuation bytes to the lead byte, then requires the sequence read
        // from there to end exactly at end; U+3000 (E3 80 80) passes and is cut.
        std::size_t start = end - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        char32_t cp = 0;
        if (utf8_sequence_length(text, start, &cp) != end - start || !is_unicode_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t length = utf8_sequence_length(text, begin, &cp);
        if (!is_unicode_white_space(cp)) break;
        begin += length;
    }
    return trim_unicode_end(text.substr(begin));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Only A to Z change; bytes of 0x80 and above stay as they are, so multi-byte UTF-8 survives.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += utf8_sequence_length(text, i, &cp);
        // Code points from U+10000 need a surrogate pair: "a" followed by U+1F600 counts 1 + 2 =
        // 3.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

}  // namespace veltora
