// The page's content security policy: scripts only from the app's own origin, the native
// side only through the shell's IPC, the network only at the service, remote images only
// from Discord's hosts, no frames, no plug-in objects.
#pragma once

#include "core/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltora::shell {

// The shell's IPC scheme and its origin on this machine (the window's `ipc://localhost/`).
inline constexpr std::string_view kIpcScheme = "ipc:";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

// What a host adds for the scripts and styles it injects into one response.
struct PolicyAdditions {
    std::string nonce;                            // empty: nothing injected; else added to script-src and style-src
    std::vector<std::string_view> script_hashes;  // "'sha256-…'" sources added to script-src
};

class ContentPolicy {
public:
    // `service_base_url` is reduced to its origin; the CDN host is allowed as is and every
    // subdomain of each application domain. Values that are not plain hosts are refused,
    // since they end up in a response header.
    static Result<ContentPolicy> build(std::string_view service_base_url, std::string_view discord_cdn_host,
                                       std::span<const std::string_view> discord_app_domains);

    // Directives in their fixed order, sources separated by single spaces, directives by "; ".
    std::string text(const PolicyAdditions& additions = {}) const;

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> m_directives;
};

// The policy of this build, from config/settings.json.
Result<ContentPolicy> settings_content_policy();

// A fresh nonce for one response: 16 random bytes in standard Base64.
std::string make_policy_nonce();

// "scheme://host[:port]" of an http or https URL, scheme and host lower-cased.
Result<std::string> url_origin(std::string_view url);

}  // namespace veltora::shell
