// The platform's credential store (Credential Manager, the Secret Service).
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace veltora::platform {

struct SecretEntry {
    std::string service;
    std::string account;
    // Shown by the platform's own credential tools; never read back.
    std::string label;
};

// So the secret commands can be tested without touching a real keyring.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Replaces an existing secret of the same entry.
    virtual Status store(const SecretEntry& entry, std::string_view secret) = 0;
    // Nothing when no secret is stored.
    virtual Result<std::optional<std::string>> read(const SecretEntry& entry) = 0;
    // Succeeds also when there was nothing to erase.
    virtual Status erase(const SecretEntry& entry) = 0;
};

// Errors when the store cannot be reached start with this.
inline constexpr std::string_view kSecretStoreUnreachable = "Couldn't access platform secure storage: ";

SecretStore& native_secret_store();

}  // namespace veltora::platform
