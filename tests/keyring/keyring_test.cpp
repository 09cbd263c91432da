// The secret commands against a real Secret Service: this binary re-runs itself under
// tests/support/with-secret-service, which gives it a private bus and keyring.
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "support/fake_system.hpp"

#include <veltora/settings.hpp>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace veltora;
using namespace veltora::test_support;

namespace {

constexpr auto kReadyVariable = "VELTORA_TEST_SECRET_SERVICE";

// The commands with the real store; everything else is fake.
class KeyringHarness : public SystemHarness {
public:
    KeyringHarness() : SystemHarness(nullptr, &platform::native_secret_store()) {}

    Json get(const std::string& account) { return value("keyring_get_secret", pair(account)); }
    bridge::Reply set(const std::string& account, const std::string& secret) {
        auto args = pair(account);
        args["secret"] = secret;
        return call("keyring_set_secret", args);
    }
    Json remove(const std::string& account) { return value("keyring_delete_secret", pair(account)); }

private:
    static Json pair(const std::string& account) { return {{"service", "veltora"}, {"account", account}}; }
};

}  // namespace

TEST(Keyring, StoresReplacesAndDeletesOneSecretPerPair) {
    KeyringHarness h;
    EXPECT_EQ(h.get("veltora-launcher"), nullptr);  // before anything was stored
    ASSERT_TRUE(h.set("veltora-launcher", "refresh-token-1").ok);
    ASSERT_TRUE(h.set("other-account", "unrelated").ok);
    EXPECT_EQ(h.get("veltora-launcher"), "refresh-token-1");
    ASSERT_TRUE(h.set("veltora-launcher", "refresh-token-2").ok);
    EXPECT_EQ(h.get("veltora-launcher"), "refresh-token-2");

    EXPECT_EQ(h.remove("veltora-launcher"), nullptr);
    EXPECT_EQ(h.remove("veltora-launcher"), nullptr);  // nothing left: still fine
    EXPECT_EQ(h.get("veltora-launcher"), nullptr);
    EXPECT_EQ(h.get("other-account"), "unrelated");
}

TEST(Keyring, KeepsEmptyUnusualAndLongestSecretsExactly) {
    KeyringHarness h;
    std::string astral;
    for (int i = 0; i < 640; ++i) astral += "\xF0\x9F\x94\x91";  // U+1F511: 1280 UTF-16 units in all
    const std::string secrets[] = {
        "",
        astral,
        std::string(1280, 'x'),
        std::string("nul\0inside", 10),
        "quotes \" ' and \\ and \n newlines",
    };
    for (const auto& secret : secrets) {
        auto reply = h.set("veltora-launcher", secret);
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(h.get("veltora-launcher"), secret);
    }

    // One unit too many is refused and leaves the stored secret alone.
    ASSERT_TRUE(h.set("veltora-launcher", std::string(1280, 'x')).ok);
    EXPECT_EQ(h.set("veltora-launcher", std::string(1281, 'y')).error,
              "Attribute 'password' is longer than platform limit of 2560 chars");
    EXPECT_EQ(h.get("veltora-launcher"), std::string(1280, 'x'));
}

TEST(Keyring, ReportsASecretThatIsNotText) {
    // Another program stored raw bytes under the launcher's schema.
    const std::string schema = std::string(settings::kAppIdentifier) + ".Secret";
    platform::ChildRequest request{
        "sh",
        {"-c", "printf '\\377\\376' | secret-tool store --label=raw xdg:schema \"$0\" service veltora account raw-bytes",
         schema},
        std::nullopt,
        {}};
    auto stored = platform::native_process_runner().run_captured(request);
    ASSERT_TRUE(stored.ok() && stored->exit_code == 0) << (stored.ok() ? stored->stderr_text : stored.error());

    KeyringHarness h;
    EXPECT_EQ(h.call("keyring_get_secret", {{"service", "veltora"}, {"account", "raw-bytes"}}).error,
              "Password cannot be UTF-8 encoded");
}

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing && !std::getenv(kReadyVariable)) {
        // Run again inside a private bus with a keyring; that run finds the variable set.
        ::setenv(kReadyVariable, "1", 1);
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
        static char wrapper[] = VELTORA_TEST_FIXTURES "/../support/with-secret-service";
        std::vector<char*> args{wrapper, self};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(wrapper, args.data());
        std::perror("with-secret-service");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
