#include "core/crypto.hpp"

#include <sodium.h>

namespace veltora {
namespace {

// Idempotent and thread-safe; its only failure (no entropy source) does not touch
// hashing or verification.
void ensure_sodium() { [[maybe_unused]] const int status = sodium_init(); }

bool is_base64_symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// libsodium says only that decoding failed; name the fault for the error text.
std::string describe_fault(std::string_view text) {
    std::size_t symbols = 0;
    while (symbols < text.size() && is_base64_symbol(text[symbols])) ++symbols;
    std::size_t end = symbols;
    while (end < text.size() && text[end] == '=') ++end;
    if (end < text.size()) return "invalid character at offset " + std::to_string(end);
    if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size());
    if (end - symbols > 2 || symbols % 4 == 1) return "invalid padding";
    return "invalid last symbol at offset " + std::to_string(symbols == 0 ? 0 : symbols - 1);
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
    ensure_sodium();
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Without an ignore set libsodium stops quietly at the first character it does not
    // accept, so the whole input must have been consumed.
    const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                                     text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != text.data() + text.size()) return make_error(describe_fault(text));
    out.resize(length);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    ensure_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes_of(bytes), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool is_ed25519_point(std::string_view public_key) {
    ensure_sodium();
    if (public_key.size() != crypto_core_ed25519_BYTES) return false;
    // Point addition fails exactly when an operand does not decode to a curve point; the
    // other validity checks libsodium offers also reject small-order points.
    unsigned char sum[crypto_core_ed25519_BYTES];
    return crypto_core_ed25519_add(sum, bytes_of(public_key), bytes_of(public_key)) == 0;
}

bool ed25519_verify(std::string_view signature, std::string_view message, std::string_view public_key) {
    ensure_sodium();
    if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(),
                                       bytes_of(public_key)) == 0;
}

}  // namespace veltora
