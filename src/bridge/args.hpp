// Typed reading of a command's camelCase argument object. The first missing or
// mistyped key is remembered and ends the call before the command runs.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::bridge {

class ArgReader {
public:
    ArgReader(std::string_view command, const Json& args);

    std::string string(std::string_view key);
    std::optional<std::string> optional_string(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<bool> optional_boolean(std::string_view key);
    std::uint32_t u32(std::string_view key);
    std::optional<std::uint32_t> optional_u32(std::string_view key);
    std::uint64_t u64(std::string_view key);
    std::optional<std::uint64_t> optional_u64(std::string_view key);
    // An array whose every element is an object; the elements are left to the command.
    Json object_array(std::string_view key);
    std::optional<Json> optional_object_array(std::string_view key);

    bool failed() const { return m_error.has_value(); }
    const std::string& error() const { return *m_error; }

private:
    // The value at `key`, or null when absent; records "missing" for required keys.
    const Json* lookup(std::string_view key, bool required);
    void fail(std::string message);
    // Reads `key` when `accepts` holds for it; otherwise records that it must be `expected`.
    template <typename T, typename Accepts, typename Convert>
    std::optional<T> read(std::string_view key, bool required, std::string_view expected, Accepts accepts,
                          Convert convert);
    std::optional<std::uint64_t> read_unsigned(std::string_view key, bool required, std::uint64_t max,
                                               std::string_view expected);

    std::string m_command;
    const Json& m_args;
    std::optional<std::string> m_error;
};

}  // namespace veltora::bridge
