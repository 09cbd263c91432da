// Shell facilities the page uses directly, as commands named "plugin:<name>|<op>".
#pragma once

#include "bridge/registry.hpp"

namespace veltora::shell {

// plugin:app|version: the build's version from the settings.
void register_app_plugin(bridge::CommandRegistry& registry);

}  // namespace veltora::shell
