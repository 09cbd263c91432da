/*
 * Builds the page's Content-Security-Policy from build settings. url_origin reduces the service
 * URL to scheme, host and optional port, and the host checks refuse anything that could end a
 * source entry. ContentPolicy::build fixes the directives once. text() renders them for each
 * response, adding that response's nonce and inline-script hashes. make_policy_nonce draws the
 * nonce from libsodium.
 */
#include "shell/content_policy.hpp"

#include "core/text.hpp"

#include <veltora/settings.hpp>

#include <sodium.h>

#include <array>
#include <cctype>

namespace veltora::shell {
namespace {

bool is_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Letters, digits, '-' and '.', with no empty label: nothing that could end a CSP source.
bool is_plain_host(std::string_view host) {
    // "a.b" passes; ".a", "a." and "a..b" fail.
    if (host.empty() || host.front() == '.' || host.back() == '.') return false;
    if (host.find("..") != std::string_view::npos) return false;
    for (char c : host) {
        if (!is_host_char(c)) return false;
    }
    return true;
}

bool is_bracketed_ipv6(std::string_view host) {
    // Needs at least one character inside the brackets, all hex digits, ':' or '.'; "[::1]"
    // passes, and the address's form is not checked further.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
}

bool is_port(std::string_view port) {
    // Five digits at most, so the sum cannot overflow. "65536" fails, while "0" and leading zeros
    // pass.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

std::string join(const std::vector<std::string>& sources) {
    std::string out;
    for (const auto& source : sources) {
        if (!out.empty()) out += ' ';
        out += source;
    }
    return out;
}

}  // namespace

Result<std::string> url_origin(std::string_view url) {
    const auto refuse = [&] { return make_error("\"" + std::string(url) + "\" is not an http or https URL."); };
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return refuse();
    const std::string scheme = ascii_lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return refuse();

    std::string_view authority = url.substr(scheme_end + 3);
    // The authority ends at the first '/', '?' or '#'. User info stays in it, and the '@' then
    // fails the host check.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority;
    std::string_view port;
    const auto colon = authority.rfind(':');
    // The last colon splits off a port only when no ']' follows it. "[::1]:8080" splits into
    // "[::1]" and "8080", while "[::1]" stays whole.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!is_port(port)) return refuse();
    }
    if (!is_plain_host(host) && !is_bracketed_ipv6(host)) return refuse();

    std::string origin = scheme + "://" + ascii_lower(host);
    if (!port.empty()) origin += ":" + std::string(port);
    return origin;
}

// Stops at the first bad setting, with an error naming it.
Result<ContentPolicy> ContentPolicy::build(std::string_view service_base_url, std::string_view discord_cdn_host,
                                           std::span<const std::string_view> discord_app_domains) {
    auto service = url_origin(service_base_url);
    if (!service) return make_error("Content policy: service_base_url " + service.error());
    if (!is_plain_host(discord_cdn_host)) {
        return make_error("Content policy: discord_cdn_host \"" + std::string(discord_cdn_host) +
                          "\" is not a host name.");
    }
    std::vector<std::string> images = {"'self'", "data:", "https://" + ascii_lower(discord_cdn_host)};
    for (std::string_view domain : discord_app_domains) {
        if (!is_plain_host(domain)) {
            return make_error("Content policy: discord_app_domains entry \"" + std::string(domain) +
                              "\" is not a host name.");
        }
        images.push_back("https://*." + ascii_lower(domain));
    }

    const std::string ipc_scheme(kIpcScheme);
    const std::string ipc_origin(kIpcOrigin);
    ContentPolicy policy;
    policy.m_directives = {
        {"default-src", {"'self'", ipc_scheme, ipc_origin}},
        {"connect-src", {"'self'", ipc_scheme, ipc_origin, *service}},
        {"img-src", std::move(images)},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"font-src", {"'self'", "data:"}},
        {"frame-src", {"'none'"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'self'"}},
    };
    return policy;
}

std::string ContentPolicy::text(const PolicyAdditions& additions) const {
    std::string out;
    for (const auto& [name, base] : m_directives) {
        // Works on a copy, so additions never change the stored policy and each response can carry
        // its own nonce.
        std::vector<std::string> sources = base;
        const bool scripts = name == "script-src";
        // The nonce goes into script-src and style-src, while hashes go into script-src only. For
        // example: "script-src 'self' 'nonce-N' 'sha256-H'". An empty nonce adds nothing.
        if (!additions.nonce.empty() && (scripts || name == "style-src")) {
            sources.push_back("'nonce-" + additions.nonce + "'");
        }
        if (scripts) sources.insert(sources.end(), additions.script_hashes.begin(), additions.script_hashes.end());
        if (!out.empty()) out += "; ";
        out += name + ' ' + join(sources);
    }
    return out;
}

Result<ContentPolicy> settings_content_policy() {
    return ContentPolicy::build(settings::kServiceBaseUrl, settings::kDiscordCdnHost, settings::kDiscordAppDomains);
}

std::string make_policy_nonce() {
    // sodium_init returns 1 when already initialised, so calling it on every nonce is fine; only a
    // negative value means failure.
    if (sodium_init() < 0) return {};  // never in practice; an empty nonce adds nothing
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // 16 random bytes encode to 24 base64 characters with padding; the length macro also counts
    // the terminating NUL, so the buffer holds 25.
    std::array<char, sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)> text{};
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    return text.data();
}

}  // namespace veltora::shell
