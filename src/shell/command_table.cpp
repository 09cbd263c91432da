/*
 * Registers the app plug-in, the script commands and the system commands into one registry, all
 * sharing the same context.
 */
#include "shell/command_table.hpp"

#include "scripts/commands.hpp"
#include "shell/plugins.hpp"
#include "system/commands.hpp"

namespace veltora::shell {

void register_commands(bridge::CommandRegistry& registry, AppContext& context) {
    register_app_plugin(registry);
    scripts::register_script_commands(registry, context);
    system::register_system_commands(registry, context);
}

}  // namespace veltora::shell
