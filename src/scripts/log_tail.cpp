// Reading the end of a log that may be far larger than what is kept of it.
#include "scripts/sanitizer.hpp"

#include "core/text.hpp"

#include <fstream>

namespace veltora::scripts {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where decoding may start inside a window that begins mid-file so that it yields exactly
// the rest of the whole-file decoding. A byte that is not a continuation byte always starts
// a unit of the lossy decoder; past three continuation bytes no lead byte can reach.
std::size_t first_unit_start(std::string_view window) {
    std::size_t i = 0;
    while (i < 3 && i < window.size() && is_continuation(window[i])) ++i;
    return i;
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += !is_continuation(c);
    return count;
}

// Whether the kept tail is already decided by this window: the whole-file text after
// trimming has at least `limit` characters exactly when something other than white space
// lies at or before the first of its last `limit` characters.
bool window_decides(std::string_view body, std::size_t limit) {
    if (limit == 0) return true;
    if (count_chars(body) < limit) return false;
    const std::string_view tail = keep_last_chars(body, limit);
    const std::size_t first_tail_char = body.size() - tail.size();
    char32_t cp = 0;
    const std::size_t through = first_tail_char + utf8_sequence_length(body, first_tail_char, &cp);
    return !trim_unicode_end(body.substr(0, through)).empty();
}

}  // namespace

std::string read_log_tail(const std::filesystem::path& path, std::size_t limit) {
    // file_size refuses folders, which a stream would open with a meaningless size.
    std::error_code ec;
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path, ec));
    if (ec || size <= 0) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};

    // Enough for `limit` characters of mostly one-byte text; grows when the window holds
    // multi-byte text or long white space.
    auto window = static_cast<std::streamoff>(limit + limit / 16 + 64);
    std::string bytes;
    for (;;) {
        const std::streamoff start = size > window ? size - window : 0;
        bytes.resize(static_cast<std::size_t>(size - start));
        in.clear();
        if (!in.seekg(start)) return {};
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The script may truncate its log while we read; what was read is what counts.
        bytes.resize(static_cast<std::size_t>(in.gcount()));

        const std::string_view usable = start == 0 ? std::string_view(bytes)
                                                   : std::string_view(bytes).substr(first_unit_start(bytes));
        const std::string decoded = decode_utf8_lossy(usable);
        if (start == 0) return std::string(keep_last_chars(trim_unicode(decoded), limit));
        const std::string_view body = trim_unicode_end(decoded);
        if (window_decides(body, limit)) return std::string(keep_last_chars(body, limit));
        window *= 2;
    }
}

}  // namespace veltora::scripts
