// The secret store commands: the credential's description, the platform's size limits
// (checked before the store is touched), and null/empty semantics.
#pragma once

#include "core/result.hpp"
#include "platform/secret_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace veltora::system {

// The entry for (service, account), or the first limit it breaks.
Result<platform::SecretEntry> secret_entry(std::string_view service, std::string_view account);

Status set_secret(platform::SecretStore& store, std::string_view service, std::string_view account,
                  std::string_view secret);
Result<std::optional<std::string>> get_secret(platform::SecretStore& store, std::string_view service,
                                              std::string_view account);
Status delete_secret(platform::SecretStore& store, std::string_view service, std::string_view account);

}  // namespace veltora::system
