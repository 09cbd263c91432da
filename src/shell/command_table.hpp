// Every command the page can call, native commands and shell plug-ins alike.
#pragma once

#include "bridge/registry.hpp"
#include "shell/app_context.hpp"

namespace veltora::shell {

void register_commands(bridge::CommandRegistry& registry, AppContext& context);

}  // namespace veltora::shell
