// Text helpers shared by every subsystem: lossy UTF-8 decoding, Unicode trimming,
// ASCII-only case folding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltora {

// Bytes as UTF-8, each maximal invalid subsequence replaced by one U+FFFD
// (the W3C/Unicode "substitution of maximal subparts" practice).
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes the code point starting at `bytes[pos]` of a valid UTF-8 string and
// returns its length in bytes (1 for a stray byte).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos, char32_t* out);

bool is_unicode_white_space(char32_t cp);

// Removes Unicode White_Space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

std::string ascii_lower(std::string_view text);

// UTF-16 code units needed for valid UTF-8 text.
std::size_t utf16_length(std::string_view text);

}  // namespace veltora
