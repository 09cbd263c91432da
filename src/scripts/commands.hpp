// The script commands of the command table: `launcher_run_script` and `launcher_cancel_script`.
#pragma once

#include "bridge/registry.hpp"
#include "shell/app_context.hpp"

namespace veltora::scripts {

void register_script_commands(bridge::CommandRegistry& registry, const shell::AppContext& context);

}  // namespace veltora::scripts
