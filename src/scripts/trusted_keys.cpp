// The trusted signing keys fixed at build time (generated from the settings file).
#include "scripts/delivery.hpp"

#include <veltora/signing_keys.hpp>

#include <array>

namespace veltora::scripts {
namespace {

template <std::size_t N>
constexpr std::array<TrustedSigningKey, N> to_table(const std::array<settings::SigningKeySetting, N>& settings) {
    std::array<TrustedSigningKey, N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = {settings[i].key_id, settings[i].public_key_base64};
    return table;
}

constexpr auto kTrustedKeys = to_table(settings::kSigningKeys);

}  // namespace

std::span<const TrustedSigningKey> trusted_signing_keys() { return kTrustedKeys; }

}  // namespace veltora::scripts
