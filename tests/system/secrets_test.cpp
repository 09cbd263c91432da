// The secret commands' limits and null/empty semantics over a fake store; the real Secret
// Service is exercised in tests/keyring.
#include "support/fake_system.hpp"

#include "platform/process.hpp"

using namespace veltora;
using namespace veltora::test_support;

namespace {

// Builds the service/account object that identifies one credential for all three keyring commands.
Json pair_args(const std::string& service, const std::string& account) {
    return {{"service", service}, {"account", account}};
}

// Gives count ASCII characters, each of which is one UTF-16 unit and one UTF-8 byte, so the length
// limits can be probed in exact units.
std::string utf16_units(std::size_t count) { return std::string(count, 's'); }

}  // namespace

TEST(SecretCommands, LimitsAreCheckedBeforeTheStoreIsTouched) {
    const std::string emoji = "\xF0\x9F\x94\x91";  // U+1F511, two UTF-16 units in four UTF-8 bytes
    struct Case {
        std::string service, account, secret;
        const char* error;  // nullptr: stored
    };
    // The secret limit counts UTF-16 units, not bytes. 1280 units pass and 1281 fail. 640 emoji
    // are 1280 units in 2560 bytes and pass, while 1279 ASCII characters plus one emoji are 1281
    // units in only 1283 bytes and fail.
    const Case cases[] = {
        {"veltora", "veltora-launcher", utf16_units(1280), nullptr},
        {"veltora", "veltora-launcher", utf16_units(1281), "Attribute 'password' is longer than platform limit of 2560 chars"},
        {"veltora", "veltora-launcher", [&] { std::string s; for (int i = 0; i < 640; ++i) s += emoji; return s; }(), nullptr},
        {"veltora", "veltora-launcher", utf16_units(1279) + emoji, "Attribute 'password' is longer than platform limit of 2560 chars"},
        {"veltora", std::string(514, 'a'), "x", "Attribute 'user' is longer than platform limit of 513 chars"},
        {"veltora", std::string(200, 'a'), "x", "Attribute 'comment' is longer than platform limit of 256 chars"},
        {std::string(32767, 's'), "a", "x", "Attribute 'target' is longer than platform limit of 32767 chars"},
    };
    // A 200-character account is under the 513 'user' limit yet is reported against 'comment' at
    // 256. A service of exactly 32767 characters is rejected against a 32767 'target' limit.
    for (const auto& c : cases) {
        // A fresh harness per case keeps the store's call count and contents from leaking between
        // cases.
        SystemHarness h;
        auto args = pair_args(c.service, c.account);
        args["secret"] = c.secret;
        auto reply = h.call("keyring_set_secret", args);
        if (!c.error) {
            EXPECT_TRUE(reply.ok) << reply.error;
            EXPECT_EQ(reply.value, nullptr);
            // The fake store keys secrets by the (service, account) pair.
            EXPECT_EQ(h.secrets.secrets.at({c.service, c.account}), c.secret);
            continue;
        }
        EXPECT_EQ(reply.error, c.error);
        // A zero call count proves the limit check ran before any store access.
        EXPECT_EQ(h.secrets.calls, 0);
        // Reading and deleting describe the same credential, so they fail the same way, except on the secret.
        if (std::string_view(c.error).find("password") == std::string_view::npos) {
            // Reading and deleting send no secret, so only the service and account limits can
            // apply to them.
            EXPECT_EQ(h.call("keyring_get_secret", pair_args(c.service, c.account)).error, c.error);
            EXPECT_EQ(h.call("keyring_delete_secret", pair_args(c.service, c.account)).error, c.error);
        }
    }
}

TEST(SecretCommands, AnswerNullForNothingAndPassStoreErrorsOn) {
    SystemHarness h;
    const auto pair = pair_args("veltora", "veltora-launcher");
    // An absent credential reads as null, not as an error.
    EXPECT_EQ(h.value("keyring_get_secret", pair), nullptr);
    auto with_secret = pair;
    // An empty secret is stored and read back as "", so empty stays distinct from absent.
    with_secret["secret"] = "";
    h.value("keyring_set_secret", with_secret);
    EXPECT_EQ(h.value("keyring_get_secret", pair), "");
    EXPECT_EQ(h.value("keyring_delete_secret", pair), nullptr);
    // Deleting an already-deleted credential still answers null rather than failing.
    EXPECT_EQ(h.value("keyring_delete_secret", pair), nullptr);

    // The fake's failure text must reach the caller unchanged.
    h.secrets.failure = "Couldn't access platform secure storage: no bus";
    EXPECT_EQ(h.call("keyring_get_secret", pair).error, "Couldn't access platform secure storage: no bus");
}

TEST(SecretCommands, ArgumentsMustBeStrings) {
    SystemHarness h;
    EXPECT_EQ(h.call("keyring_set_secret", pair_args("veltora", "veltora-launcher")).error,
              "Command keyring_set_secret: missing required argument secret.");
    EXPECT_EQ(h.call("keyring_get_secret", {{"service", "veltora"}, {"account", 7}}).error,
              "Command keyring_get_secret: argument account must be a string.");
    EXPECT_EQ(h.call("keyring_delete_secret", {{"account", "a"}}).error,
              "Command keyring_delete_secret: missing required argument service.");
    // Argument validation rejects all three calls before the store is reached.
    EXPECT_EQ(h.secrets.calls, 0);
}

TEST(SecretCommands, UnreachableSecretServiceIsReportedAsSuch) {
    // A separate process, so that no session bus connection of this one is reused.
    platform::ChildRequest request{VELTORA_DEVHOST,
                                   {"invoke", "keyring_get_secret", R"({"service":"veltora","account":"veltora-launcher"})"},
                                   std::nullopt,
                                   {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-test-bus"}}};
    // Runs the devhost binary with a session bus address that cannot exist, so the real keyring
    // backend has to fail.
    auto run = platform::native_process_runner().run_captured(request);
    ASSERT_TRUE(run.ok()) << run.error();
    // The child prints a JSON envelope carrying "ok" and "error" on stdout.
    const auto envelope = Json::parse(run->stdout_text);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_TRUE(envelope["error"].get<std::string>().starts_with("Couldn't access platform secure storage: "))
        << envelope["error"];
    // A failed command makes the process exit with status 1.
    EXPECT_EQ(run->exit_code, 1);
}
