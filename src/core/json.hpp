// JSON as the bridge writes it: keys in insertion order, optional values as null,
// non-finite floats as null.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace veltora {

using Json = nlohmann::ordered_json;

// A 32-bit float written as the shortest decimal that reads back as the same float
// (0.1f stays 0.1 rather than 0.10000000149011612). Non-finite values become null.
Json json_f32(float value);

// Non-finite doubles become null (the serializer would also do this; being explicit
// keeps records that are compared as values consistent).
Json json_f64(double value);

template <typename T>
Json json_optional(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

inline Json json_optional_f32(const std::optional<float>& value) {
    return value ? json_f32(*value) : Json(nullptr);
}

// Serialises without throwing on invalid UTF-8 (invalid bytes become U+FFFD).
std::string json_dump(const Json& value);

}  // namespace veltora
