/*
 * Checks a link's scheme and shape, then registers the "plugin:opener|open_url" command. That
 * command refuses any link that fails the check and passes the rest to the host-supplied launcher,
 * turning the launcher's failure into an error message.
 */
#include "shell/opener.hpp"

#include "core/text.hpp"

namespace veltora::shell {

bool is_openable_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = ascii_lower(url.substr(0, colon));
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
    return (scheme == "mailto" || scheme == "tel") && !rest.empty();
}

void register_opener_plugin(bridge::CommandRegistry& registry, UrlLauncher launch) {
    registry.add("plugin:opener|open_url", bridge::RunOn::sync, [launch](bridge::ArgReader& args) -> bridge::Operation {
        // The url argument is read when the command is parsed and copied into the operation, so
        // the check and the launch see the same string.
        return [launch, url = args.string("url")]() -> Result<Json> {
            if (!is_openable_url(url)) return make_error("Only http, https, mailto and tel links can be opened.");
            auto opened = launch(url);
            if (!opened) return make_error("Failed to open the link: " + opened.error());
            return Json(nullptr);
        };
    });
}

}  // namespace veltora::shell
