// The link opener: web, e-mail and telephone links go to the user's default program,
// anything else (file:, javascript:, custom schemes) is refused.
#pragma once

#include "bridge/registry.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace veltora::shell {

bool is_openable_url(std::string_view url);

// Hands a checked URL to the desktop; the host supplies how.
using UrlLauncher = std::function<Status(const std::string& url)>;

// plugin:opener|open_url {url}
void register_opener_plugin(bridge::CommandRegistry& registry, UrlLauncher launch);

}  // namespace veltora::shell
