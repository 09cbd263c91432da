// Strict Base64, SHA-256 and Ed25519 through libsodium.
#pragma once

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace veltora {

// Standard alphabet, "=" fill required and canonical, leftover bits zero, nothing else
// (no white space, no line breaks). The error describes the first fault.
Result<std::string> decode_base64_strict(std::string_view text);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Whether 32 bytes decode to a point of the Ed25519 curve.
bool is_ed25519_point(std::string_view public_key);

bool ed25519_verify(std::string_view signature, std::string_view message, std::string_view public_key);

}  // namespace veltora
