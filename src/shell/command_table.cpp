#include "shell/command_table.hpp"

#include "shell/plugins.hpp"
#include "system/commands.hpp"

namespace veltora::shell {

void register_commands(bridge::CommandRegistry& registry, AppContext& context) {
    (void)context;
    register_app_plugin(registry);
    system::register_system_commands(registry, context);
}

}  // namespace veltora::shell
