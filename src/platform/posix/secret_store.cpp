// Secrets in the Secret Service through libsecret, one item per (service, account) under
// the launcher's own schema.
#include "platform/secret_store.hpp"

#include "core/text.hpp"

#include <veltora/settings.hpp>

#include <libsecret/secret.h>

#include <memory>

namespace veltora::platform {
namespace {

// The name is static so the c_str pointer stored in the schema stays valid; s{} zeroes the unused
// attribute slots, which end the attribute list.
const SecretSchema* launcher_schema() {
    static const std::string name = std::string(settings::kAppIdentifier) + ".Secret";
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_NONE;  // lookups match the schema name, so other programs' items never answer
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// These deleters let unique_ptr free a GError or drop a SecretValue reference on every return
// path.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// No session bus, no Secret Service on it, or a locked keyring: the store is out of reach.
Error describe(GError* error) {
    // Example: a locked collection gives kSecretStoreUnreachable followed by libsecret's message.
    // The remote D-Bus error name is stripped from that message first.
    const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                             (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    g_dbus_error_strip_remote_error(error);
    const std::string prefix = unreachable ? std::string(kSecretStoreUnreachable) : "Platform secure storage failure: ";
    return make_error(prefix + error->message);
}

class LibsecretStore final : public SecretStore {
public:
    Status store(const SecretEntry& entry, std::string_view secret) override {
        // The binary call keeps the exact bytes, embedded NULs included.
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw = nullptr;
        // Attributes go as name/value pairs closed by nullptr, the same pairs read and erase use,
        // so all three address one item.
        secret_password_store_binary_sync(launcher_schema(), SECRET_COLLECTION_DEFAULT, entry.label.c_str(),
                                          value.get(), nullptr, &raw, "service", entry.service.c_str(), "account",
                                          entry.account.c_str(), nullptr);
        // Owning raw frees the GError after describe has built its message.
        ErrorPtr error(raw);
        if (error) return describe(error.get());
        return ok_status();
    }

    Result<std::optional<std::string>> read(const SecretEntry& entry) override {
        GError* raw = nullptr;
        ValuePtr value(secret_password_lookup_binary_sync(launcher_schema(), nullptr, &raw, "service",
                                                          entry.service.c_str(), "account", entry.account.c_str(),
                                                          nullptr));
        ErrorPtr error(raw);
        if (error) return describe(error.get());
        // No error and no value means nothing is stored for this pair: an empty optional, not an
        // error.
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // A null byte pointer reads as an empty secret; otherwise length bytes are taken, embedded
        // NULs included.
        std::string secret(bytes ? bytes : "", bytes ? length : 0);
        // A secret that decode_utf8_lossy changes in any way is rejected whole.
        if (decode_utf8_lossy(secret) != secret) return make_error("Password cannot be UTF-8 encoded");
        return std::optional<std::string>(std::move(secret));
    }

    Status erase(const SecretEntry& entry) override {
        GError* raw = nullptr;
        // Only a set GError counts as failure; the call's boolean result isn't checked.
        secret_password_clear_sync(launcher_schema(), nullptr, &raw, "service", entry.service.c_str(), "account",
                                   entry.account.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error) return describe(error.get());
        return ok_status();
    }
};

}  // namespace

// One store for the process, built on first call.
SecretStore& native_secret_store() {
    static LibsecretStore store;
    return store;
}

}  // namespace veltora::platform
