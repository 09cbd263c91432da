/*
 * Builds JSON numbers from floats, with non-finite values as null, and writes compact JSON text.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace veltora {

Json json_f32(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc{}) return static_cast<double>(value);
    *end = '\0';
    // The double nearest the shortest float text dumps as that text, so 0.1f becomes 0.1.
    return std::strtod(buffer, nullptr);
}

Json json_f64(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

std::string json_dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace veltora
