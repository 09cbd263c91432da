// The page's content security policy: directive order, sources from the settings, and what
// a host adds for the scripts and styles it injects.
#include "shell/content_policy.hpp"

#include <veltora/settings.hpp>

#include <gtest/gtest.h>

#include <array>

using namespace veltora::shell;

namespace {

constexpr std::array<std::string_view, 2> kAppDomains = {"discord.com", "discordapp.com"};

// Builds the policy that the text tests start from. The service URL is given in mixed case and
// with a path, so the tests can check that only its lowercase origin is kept.
ContentPolicy example_policy() {
    auto policy = ContentPolicy::build("https://API.Veltora.example/v1/", "cdn.discordapp.com", kAppDomains);
    EXPECT_TRUE(policy.ok()) << policy.error();
    return *policy;
}

}  // namespace

TEST(ContentPolicy, ListsTheDirectivesInOrderWithTheServiceOriginAndDiscordHosts) {
    EXPECT_EQ(example_policy().text(),
              "default-src 'self' ipc: ipc://localhost; "
              "connect-src 'self' ipc: ipc://localhost https://api.veltora.example; "
              "img-src 'self' data: https://cdn.discordapp.com https://*.discord.com https://*.discordapp.com; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; "
              "font-src 'self' data:; "
              "frame-src 'none'; "
              "object-src 'none'; "
              "base-uri 'self'");
}

TEST(ContentPolicy, AddsTheNonceToScriptsAndStylesAndTheHashesToScriptsOnly) {
    // A hash token of realistic size: 8 characters of "'sha256-", 43 filler characters and "='"
    // add up to 53. That is 44 base64 characters, the encoded length of a 32-byte SHA-256 digest.
    const std::string hash = "'sha256-" + std::string(43, 'A') + "='";
    ASSERT_EQ(hash.size(), 53u);
    // text() takes the nonce and the script hashes together. The nonce goes at the end of
    // style-src and right after 'self' in script-src, and the hashes follow it in the order given.
    const std::string text = example_policy().text({"bm9uY2U=", {hash, "'sha256-second'"}});
    EXPECT_NE(text.find("; style-src 'self' 'unsafe-inline' 'nonce-bm9uY2U='; "), std::string::npos) << text;
    EXPECT_NE(text.find("; script-src 'self' 'nonce-bm9uY2U=' " + hash + " 'sha256-second'; font-src"),
              std::string::npos)
        << text;
    // The search starts at font-src, so this shows that no hash reaches the directives after
    // script-src. The exact match on style-src above already shows there is none there.
    EXPECT_EQ(text.find("sha256", text.find("; font-src")), std::string::npos) << text;

    // Hashes without a nonce: a host whose injected scripts are all known at build time.
    const std::string hashes_only = example_policy().text({"", {hash}});
    // With an empty nonce no nonce token is written at all, so the hash follows 'self' directly
    // and "nonce" appears nowhere in the text.
    EXPECT_NE(hashes_only.find("; script-src 'self' " + hash + "; font-src"), std::string::npos) << hashes_only;
    EXPECT_EQ(hashes_only.find("nonce"), std::string::npos);
}

// Follows whatever kServiceBaseUrl and kDiscordCdnHost hold in the compiled settings, so this test
// needs no change when they do.
TEST(ContentPolicy, BuildsFromTheSettings) {
    auto policy = settings_content_policy();
    ASSERT_TRUE(policy.ok()) << policy.error();
    auto origin = url_origin(veltora::settings::kServiceBaseUrl);
    ASSERT_TRUE(origin.ok());
    EXPECT_NE(policy->text().find("connect-src 'self' ipc: ipc://localhost " + *origin + ";"), std::string::npos);
    EXPECT_NE(policy->text().find("https://" + std::string(veltora::settings::kDiscordCdnHost)), std::string::npos);
}

// url_origin keeps the scheme, the host and any explicit port, and lowercases the scheme and host.
// Path, query and fragment are dropped, an explicit :443 stays even on https, and IPv6 hosts keep
// their brackets.
TEST(ContentPolicy, TakesTheOriginOfHttpUrlsOnly) {
    const std::pair<std::string_view, std::string_view> origins[] = {
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"https://API.Veltora.example/v1/x?y=1#z", "https://api.veltora.example"},
        {"HTTPS://h.example:443", "https://h.example:443"},
        {"http://[::1]:8080/api", "http://[::1]:8080"},
        {"http://[::1]", "http://[::1]"},
    };
    for (const auto& [url, origin] : origins) {
        auto result = url_origin(url);
        ASSERT_TRUE(result.ok()) << url << ": " << result.error();
        EXPECT_EQ(*result, origin) << url;
    }
    // Every refusal gives the same error text quoting the input. The causes are a wrong or missing
    // scheme, an empty host, a space, ';', a quote or user info in the host, an empty label, or a
    // port that is empty or above 65535.
    const std::string_view refused[] = {
        "ftp://h.example",        "127.0.0.1:8787",         "http://",           "http://a b.example",
        "http://h.example;x",     "http://h'.example",      "http://u@h.example", "http://h.example:99999",
        "http://h.example:",      "http://h..example",      "javascript:alert(1)",
    };
    for (auto url : refused) {
        auto result = url_origin(url);
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_EQ(result.error(), "\"" + std::string(url) + "\" is not an http or https URL.");
    }
}

// Each of the three inputs is checked on its own, and the error names the setting that failed. A
// value holding ';' never reaches the text, and app domains must be bare names because the builder
// adds the wildcard itself.
TEST(ContentPolicy, RefusesSettingsThatAreNotPlainHosts) {
    const std::array<std::string_view, 1> wildcard = {"*.discord.com"};
    struct Case {
        std::string_view service, cdn;
        std::span<const std::string_view> domains;
        std::string error;
    };
    const Case cases[] = {
        {"ws://h.example", "cdn.example", kAppDomains,
         "Content policy: service_base_url \"ws://h.example\" is not an http or https URL."},
        {"https://h.example", "cdn.example; script-src *", kAppDomains,
         "Content policy: discord_cdn_host \"cdn.example; script-src *\" is not a host name."},
        {"https://h.example", "cdn.example", wildcard,
         "Content policy: discord_app_domains entry \"*.discord.com\" is not a host name."},
    };
    for (const auto& c : cases) {
        auto policy = ContentPolicy::build(c.service, c.cdn, c.domains);
        ASSERT_FALSE(policy.ok()) << c.error;
        EXPECT_EQ(policy.error(), c.error);
    }
}

// Two calls must differ. Each result is 24 characters from the base64 alphabet with '=' padding,
// so it can go into a nonce token unchanged.
TEST(ContentPolicy, MakesAFreshBase64NoncePerCall) {
    const std::string first = make_policy_nonce();
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_NE(first, make_policy_nonce());
}
