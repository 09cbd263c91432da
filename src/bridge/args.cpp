#include "bridge/args.hpp"

#include <limits>

namespace veltora::bridge {
namespace {

const Json kNull = nullptr;
constexpr std::string_view kU32 = "an unsigned 32-bit integer";
constexpr std::string_view kU64 = "an unsigned 64-bit integer";

}  // namespace

ArgReader::ArgReader(std::string_view command, const Json& args) : m_command(command), m_args(args) {
    if (!m_args.is_object() && !m_args.is_null()) fail("Command " + m_command + ": arguments must be a JSON object.");
}

void ArgReader::fail(std::string message) {
    if (!m_error) m_error = std::move(message);
}

const Json* ArgReader::lookup(std::string_view key, bool required) {
    if (m_error) return &kNull;
    const Json* value = &kNull;
    if (m_args.is_object()) {
        if (auto it = m_args.find(key); it != m_args.end()) value = &*it;
    }
    if (value->is_null() && required)
        fail("Command " + m_command + ": missing required argument " + std::string(key) + ".");
    return value;
}

template <typename T, typename Accepts, typename Convert>
std::optional<T> ArgReader::read(std::string_view key, bool required, std::string_view expected, Accepts accepts,
                                 Convert convert) {
    const Json* value = lookup(key, required);
    if (value->is_null()) return std::nullopt;
    if (!accepts(*value)) {
        fail("Command " + m_command + ": argument " + std::string(key) + " must be " + std::string(expected) + ".");
        return std::nullopt;
    }
    return convert(*value);
}

std::optional<std::uint64_t> ArgReader::read_unsigned(std::string_view key, bool required, std::uint64_t max,
                                                      std::string_view expected) {
    // Negative numbers parse as number_integer and fractions as number_float; only
    // number_unsigned within range is an unsigned integer.
    return read<std::uint64_t>(
        key, required, expected,
        [max](const Json& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= max; },
        [](const Json& v) { return v.get<std::uint64_t>(); });
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) {
    return read<std::string>(key, false, "a string", [](const Json& v) { return v.is_string(); },
                             [](const Json& v) { return v.get<std::string>(); });
}

std::string ArgReader::string(std::string_view key) {
    return read<std::string>(key, true, "a string", [](const Json& v) { return v.is_string(); },
                             [](const Json& v) { return v.get<std::string>(); })
        .value_or(std::string());
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) {
    return read<bool>(key, false, "a boolean", [](const Json& v) { return v.is_boolean(); },
                      [](const Json& v) { return v.get<bool>(); });
}

bool ArgReader::boolean(std::string_view key) {
    return read<bool>(key, true, "a boolean", [](const Json& v) { return v.is_boolean(); },
                      [](const Json& v) { return v.get<bool>(); })
        .value_or(false);
}

std::optional<std::uint32_t> ArgReader::optional_u32(std::string_view key) {
    auto value = read_unsigned(key, false, std::numeric_limits<std::uint32_t>::max(), kU32);
    return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

std::uint32_t ArgReader::u32(std::string_view key) {
    return static_cast<std::uint32_t>(
        read_unsigned(key, true, std::numeric_limits<std::uint32_t>::max(), kU32).value_or(0));
}

std::optional<std::uint64_t> ArgReader::optional_u64(std::string_view key) {
    return read_unsigned(key, false, std::numeric_limits<std::uint64_t>::max(), kU64);
}

std::uint64_t ArgReader::u64(std::string_view key) {
    return read_unsigned(key, true, std::numeric_limits<std::uint64_t>::max(), kU64).value_or(0);
}

namespace {
bool is_object_array(const Json& v) {
    if (!v.is_array()) return false;
    for (const auto& element : v)
        if (!element.is_object()) return false;
    return true;
}
}  // namespace

std::optional<Json> ArgReader::optional_object_array(std::string_view key) {
    return read<Json>(key, false, "an array of objects", is_object_array, [](const Json& v) { return v; });
}

Json ArgReader::object_array(std::string_view key) {
    return read<Json>(key, true, "an array of objects", is_object_array, [](const Json& v) { return v; })
        .value_or(Json::array());
}

}  // namespace veltora::bridge
