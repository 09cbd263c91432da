#include "shell/command_table.hpp"

#include "shell/plugins.hpp"

namespace veltora::shell {

void register_commands(bridge::CommandRegistry& registry, AppContext& context) {
    (void)context;
    register_app_plugin(registry);
}

}  // namespace veltora::shell
