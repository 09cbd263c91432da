// Signed script deliveries: identifier cleaning and the verification every run passes
// before anything is written or started.
#pragma once

#include "core/result.hpp"
#include "core/time.hpp"

#include <span>
#include <string>
#include <string_view>

namespace veltora::scripts {

// The eight delivery arguments of `launcher_run_script`, as received.
struct DeliveryArgs {
    std::string script_id;
    std::string script_content_base64;
    std::string delivery_id;
    std::string expected_sha256;
    std::string signature;
    std::string signature_algorithm;
    std::string signing_key_id;
    std::string expires_at;
};

struct TrustedSigningKey {
    std::string_view key_id;
    std::string_view public_key_base64;
};

// Only these forms of the identifiers are used past verification: they become file
// names, environment values and the cancellation key.
struct VerifiedDelivery {
    std::string script_id;
    std::string delivery_id;
    std::string payload;
    std::string payload_sha256;  // lower-case hexadecimal
};

// ASCII letters, digits and "_"; everything else dropped.
std::string clean_script_id(std::string_view raw);
// ASCII letters, digits, "-" and "_"; everything else dropped.
std::string clean_delivery_id(std::string_view raw);

// Checks in a fixed order; the first failure is the answer. No side effects.
Result<VerifiedDelivery> verify_delivery(const DeliveryArgs& args, std::span<const TrustedSigningKey> trusted_keys,
                                         const Clock& clock);

// The table built into this program.
std::span<const TrustedSigningKey> trusted_signing_keys();

}  // namespace veltora::scripts
