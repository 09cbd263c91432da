#include "platform/command_line.hpp"

namespace veltora::platform {

std::string quote_windows_argument(std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    out.reserve(argument.size() + 2);
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes only escape when a double quote follows them.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    // The closing quote would otherwise be escaped by trailing backslashes.
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program);
    for (const auto& arg : args) {
        line += ' ';
        line += quote_windows_argument(arg);
    }
    return line;
}

}  // namespace veltora::platform
