/*
 * Turns the raw strings of a script delivery into a VerifiedDelivery. Identifiers are filtered to
 * fixed ASCII sets, the payload is strictly base64-decoded and must be non-empty, its SHA-256 must
 * equal the given digest, the algorithm tag and expiry are checked, and an Ed25519 signature over
 * the payload bytes is verified with a key looked up by id in the built-in table. The helpers in
 * the anonymous namespace do the character filtering and the digest-form check.
 */
#include "scripts/delivery.hpp"

#include "core/text.hpp"
#include "core/crypto.hpp"

#include <algorithm>

namespace veltora::scripts {
namespace {

// Compares byte ranges directly, so the result does not depend on locale and every byte at or
// above 0x80, including each byte of a multi-byte UTF-8 character, is dropped.
bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

template <typename Keep>
std::string keep_only(std::string_view raw, Keep keep) {
    std::string out;
    std::copy_if(raw.begin(), raw.end(), std::back_inserter(out), keep);
    return out;
}

// Exactly 64 characters, the hexadecimal length of a SHA-256 digest; upper-case letters fail here,
// so callers lower-case first.
bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

}  // namespace

std::string clean_script_id(std::string_view raw) {
    return keep_only(raw, [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

std::string clean_delivery_id(std::string_view raw) {
    return keep_only(raw, [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

Result<VerifiedDelivery> verify_delivery(const DeliveryArgs& args, std::span<const TrustedSigningKey> trusted_keys,
                                         const Clock& clock) {
    VerifiedDelivery delivery;
    delivery.script_id = clean_script_id(args.script_id);
    if (delivery.script_id.empty()) return make_error("Invalid script id.");
    delivery.delivery_id = clean_delivery_id(args.delivery_id);
    if (delivery.delivery_id.empty()) return make_error("Invalid script delivery id.");

    // Not trimmed: white space anywhere makes the payload invalid.
    auto payload = decode_base64_strict(args.script_content_base64);
    if (!payload) return make_error("Failed to decode script payload: " + payload.error());
    if (payload->empty()) return make_error("Script payload is empty.");
    delivery.payload = std::move(payload).value();

    // Trimmed and lower-cased before the check, so a padded or upper-case digest still matches the
    // lower-case output of sha256_hex.
    const std::string expected = ascii_lower(trim_unicode(args.expected_sha256));
    if (!is_lower_hex_digest(expected)) return make_error("Script delivery is missing a valid SHA-256 hash.");
    delivery.payload_sha256 = sha256_hex(delivery.payload);
    if (delivery.payload_sha256 != expected)
        return make_error("Downloaded script hash does not match the signed delivery metadata.");

    // Compared exactly after trimming, so a tag differing only in letter case is rejected.
    if (trim_unicode(args.signature_algorithm) != "ed25519-v1")
        return make_error("Unsupported script signature algorithm.");

    auto expiry = parse_rfc3339(trim_unicode(args.expires_at));
    if (!expiry) return make_error("Script delivery expiration is invalid.");
    // An expiry equal to now is still valid; there is no allowance for skew.
    if (clock.wall_now() > *expiry) return make_error("Script delivery has expired. Refresh and try again.");

    // Key ids are matched exactly after trimming, with no case folding; the first matching table
    // entry wins.
    const std::string key_id = trimmed(args.signing_key_id);
    const auto key = std::find_if(trusted_keys.begin(), trusted_keys.end(),
                                  [&](const TrustedSigningKey& entry) { return entry.key_id == key_id; });
    if (key == trusted_keys.end()) return make_error("Unknown script signing key.");
    auto public_key = decode_base64_strict(key->public_key_base64);
    if (!public_key) return make_error("Embedded script signing key is invalid.");
    // An Ed25519 public key is 32 bytes and a signature 64; the point check then rejects 32-byte
    // values that are not valid curve points.
    if (public_key->size() != 32) return make_error("Embedded script signing key has invalid length.");
    if (!is_ed25519_point(*public_key)) return make_error("Embedded script signing key could not be loaded.");

    // Unlike the payload, the signature is trimmed before strict decoding, so surrounding white
    // space is tolerated here.
    auto signature = decode_base64_strict(trim_unicode(args.signature));
    if (!signature) return make_error("Script delivery signature is invalid base64.");
    if (signature->size() != 64) return make_error("Script delivery signature has invalid length.");
    // The signed message is the decoded script bytes alone.
    if (!ed25519_verify(*signature, delivery.payload, *public_key))
        return make_error("Script delivery signature verification failed.");
    return delivery;
}

}  // namespace veltora::scripts
