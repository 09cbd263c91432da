// The system services' commands: metrics, restore points, boot id, restart, secret store.
#pragma once

#include "bridge/registry.hpp"
#include "platform/restarter.hpp"
#include "platform/secret_store.hpp"
#include "platform/system_probe.hpp"
#include "shell/app_context.hpp"

namespace veltora::system {

// What the commands reach the machine through; tests hand in fakes.
struct SystemPlatform {
    platform::SystemProbe& probe;
    platform::SecretStore& secrets;
    platform::Restarter& restarter;
};

// With this platform's probe, secret store and restarter.
void register_system_commands(bridge::CommandRegistry& registry, shell::AppContext& context);
void register_system_commands(bridge::CommandRegistry& registry, shell::AppContext& context,
                              SystemPlatform platform);

}  // namespace veltora::system
