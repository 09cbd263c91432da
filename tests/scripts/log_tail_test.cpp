// The log tail reader reads only the end of a file; its answer must equal decoding,
// trimming and cutting the whole file.
#include "core/text.hpp"
#include "scripts/sanitizer.hpp"
#include "scripts/script_fixtures.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace veltora;
using namespace veltora::scripts;

namespace {

// The whole-file reading, written independently of the reader.
std::string whole_file_tail(std::string_view bytes, std::size_t limit) {
    // The whole-file reading decodes lossily before it trims, so invalid bytes are already
    // replaced when white space is judged. The reader must match this order.
    const std::string decoded = decode_utf8_lossy(bytes);
    const std::string_view text = trim_unicode(decoded);
    // starts collects the byte offset of every character of the trimmed text. The last `limit`
    // characters therefore begin at starts[size - limit]; with 5 characters and limit 3 that is
    // starts[2].
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        i += utf8_sequence_length(text, i, nullptr);
    }
    // Text of at most `limit` characters comes back whole, including empty text.
    if (starts.size() <= limit) return std::string(text);
    // With limit 0 and non-empty text, substr at text.size() gives an empty string, so nothing is
    // kept.
    return std::string(text.substr(limit == 0 ? text.size() : starts[starts.size() - limit]));
}

std::string random_log(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "step", "ok", " ", "\n", "\r\n", "\t",
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",   // é € 😀
        "\xE3\x80\x80", "\xC2\xA0", "\xE2\x80\xA8",       // white space beyond ASCII
        "\xFF", "\x80", "\xBF\xBF", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80",  // invalid
    };
    std::string out;
    // The body grows until it passes this 0 to 1499 byte target. It can overshoot by one piece or
    // by one long run of white space.
    const std::size_t target = rng() % 1500;
    while (out.size() < target) {
        // About one step in 40 adds up to 299 copies of a single space or newline, so trimming has
        // to cross long runs.
        if (rng() % 40 == 0) {
            out.append(rng() % 300, rng() % 2 ? ' ' : '\n');  // long white space
        } else {
            out += pieces[rng() % pieces.size()];
        }
    }
    // One log in three ends with up to 599 trailing white space pieces. The trimmed tail then sits
    // well before the file's end, and the reader has to look further back.
    if (rng() % 3 == 0) {
        for (std::size_t n = rng() % 600; n > 0; --n) out += rng() % 2 ? "\xE3\x80\x80" : " \n";
    }
    return out;
}

}  // namespace

TEST(LogTail, MatchesTheWholeFileReadingOnRandomLogs) {
    test_support::TempDir dir;
    const auto path = dir.path() / "stdout.log";
    // The fixed seed makes every failure reproducible from its reported case number.
    std::mt19937 rng(20260615);
    const std::size_t limits[] = {0, 1, 3, 17, 64, 400};
    for (int i = 0; i < 500; ++i) {
        const std::string bytes = random_log(rng);
        test_support::write_bytes(path, bytes);
        for (const std::size_t limit : limits) {
            // ASSERT stops at the first mismatch, and the message gives enough to rebuild the
            // input.
            ASSERT_EQ(read_log_tail(path, limit), whole_file_tail(bytes, limit))
                << "case " << i << ", limit " << limit << ", " << bytes.size() << " bytes";
        }
    }
}

TEST(LogTail, WindowEdgeInsideACharacterOrAnInvalidSequence) {
    test_support::TempDir dir;
    const auto path = dir.path() / "stdout.log";
    // With a limit of 8 the first window is 72 bytes; vary what straddles its start.
    const std::string fillers[] = {"\xF0\x9F\x98\x80", "\xE2\x82\xAC", "\xF0\x9F\x98", "\x80\x80\x80\x80\x80", "\xE2\x82"};
    for (const auto& filler : fillers) {
        // Shifts 0 to 7 move the window's first byte across every offset of the longest filler,
        // which is 5 bytes.
        for (std::size_t shift = 0; shift < 8; ++shift) {
            std::string bytes(shift, 'a');
            while (bytes.size() < 200) bytes += filler;
            test_support::write_bytes(path, bytes);
            EXPECT_EQ(read_log_tail(path, 8), whole_file_tail(bytes, 8)) << shift;
        }
    }
}

TEST(LogTail, MissingOrEmptyFileIsAnEmptyTail) {
    test_support::TempDir dir;
    // A missing file reads as an empty tail, not as an error.
    EXPECT_EQ(read_log_tail(dir.path() / "missing.log"), "");
    test_support::write_bytes(dir.path() / "empty.log", "");
    EXPECT_EQ(read_log_tail(dir.path() / "empty.log"), "");
    // A directory path also yields an empty tail.
    EXPECT_EQ(read_log_tail(dir.path()), "") << "a folder is not a log";
}
