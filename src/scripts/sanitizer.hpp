// What script output may leave the native side as: bounded log tails, sanitized text
// (repeats and blank runs dropped, local paths and the delivery id masked), and the
// check whether a successful run's output still deserves a report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltora::scripts {

inline constexpr std::size_t kTailLimit = 1'000'000;  // characters
inline constexpr std::size_t kDiagnosticsLimit = 32'000;

// Texts replaced by masks: the run directory and run root paths as text, the cleaned
// delivery id. An empty text masks nothing.
struct OutputMasks {
    std::string run_dir;
    std::string run_root;
    std::string delivery_id;
};

// `text` is valid UTF-8; the result keeps at most `limit` characters, the last ones.
std::string sanitize_output(std::string_view text, const OutputMasks& masks, std::size_t limit);

// "[WARN]", "[ERROR]", "SKIPPED", or a word "optional_skipped=N" / "warnings=N" with N > 0.
bool has_output_issue(std::string_view text);

// The last `limit` characters of valid UTF-8 text.
std::string_view keep_last_chars(std::string_view text, std::size_t limit);

// The file decoded as UTF-8 with replacement, trimmed, and cut to its last `limit`
// characters; empty when it cannot be read. Reads only the end of the file: the result is
// the same as decoding the whole file, at a cost that grows with the tail, not the file.
std::string read_log_tail(const std::filesystem::path& path, std::size_t limit = kTailLimit);

}  // namespace veltora::scripts
