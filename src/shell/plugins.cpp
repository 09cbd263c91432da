/*
 * Registers the app plugin, whose one command returns the settings' version string as JSON.
 */
#include "shell/plugins.hpp"

#include <veltora/settings.hpp>

namespace veltora::shell {

void register_app_plugin(bridge::CommandRegistry& registry) {
    registry.add("plugin:app|version", bridge::RunOn::sync, [](bridge::ArgReader&) -> bridge::Operation {
        return [] { return Result<Json>(Json(std::string(settings::kVersion))); };
    });
}

}  // namespace veltora::shell
