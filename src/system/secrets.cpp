/*
 * Builds the credential entry for a service/account pair and checks it, and the secret, against
 * Credential Manager's size limits before the platform store is called. set_secret, get_secret and
 * delete_secret each call secret_entry first and return its error unchanged, so an oversized pair
 * never reaches the store.
 */
#include "system/secrets.hpp"

#include "core/text.hpp"

#include <veltora/settings.hpp>

namespace veltora::system {
namespace {

// Credential Manager's limits in UTF-8 bytes, applied on every platform so that what is
// stored here could be stored there. The target alias is always empty, so never too long.
constexpr std::size_t kMaxUser = 513;
constexpr std::size_t kMaxTarget = 32767;
constexpr std::size_t kMaxComment = 256;
// Counted as UTF-16 units times two: 1280 units fit, while 1281 give 2562 > 2560. A character
// above U+FFFF takes two units.
constexpr std::size_t kMaxPasswordBytes = 2560;  // UTF-16

Error too_long(std::string_view field, std::size_t limit) {
    return make_error("Attribute '" + std::string(field) + "' is longer than platform limit of " +
                      std::to_string(limit) + " chars");
}

}  // namespace

// The target is account '.' service, and the label names the product, version, service and
// account. Limits are checked in the order user, target, comment, and only the first broken one is
// reported. The account alone is limited to 513 bytes, while the target also counts the service.
Result<platform::SecretEntry> secret_entry(std::string_view service, std::string_view account) {
    const std::string target = std::string(account) + "." + std::string(service);
    platform::SecretEntry entry{std::string(service), std::string(account),
                                std::string(settings::kProductName) + " " + std::string(settings::kVersion) +
                                    " secret for service '" + std::string(service) + "', account '" +
                                    std::string(account) + "'"};
    if (account.size() > kMaxUser) return too_long("user", kMaxUser);
    if (target.size() > kMaxTarget) return too_long("target", kMaxTarget);
    if (entry.label.size() > kMaxComment) return too_long("comment", kMaxComment);
    return entry;
}

Status set_secret(platform::SecretStore& store, std::string_view service, std::string_view account,
                  std::string_view secret) {
    auto entry = secret_entry(service, account);
    if (!entry) return make_error(entry.error());
    if (utf16_length(secret) * 2 > kMaxPasswordBytes) return too_long("password", kMaxPasswordBytes);
    return store.store(*entry, secret);
}

Result<std::optional<std::string>> get_secret(platform::SecretStore& store, std::string_view service,
                                              std::string_view account) {
    auto entry = secret_entry(service, account);
    if (!entry) return make_error(entry.error());
    return store.read(*entry);
}

Status delete_secret(platform::SecretStore& store, std::string_view service, std::string_view account) {
    auto entry = secret_entry(service, account);
    if (!entry) return make_error(entry.error());
    return store.erase(*entry);
}

}  // namespace veltora::system
