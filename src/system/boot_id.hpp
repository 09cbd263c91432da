// The boot identity (stable until the machine restarts) and the restart itself.
#pragma once

#include "core/result.hpp"
#include "platform/restarter.hpp"
#include "platform/system_probe.hpp"

#include <string>

namespace veltora::system {

// "windows-boot-" and the boot instant in whole seconds since 1970.
Result<std::string> windows_boot_id(const platform::BootClockReading& clock);

// Nothing on success: the machine is going down.
Status restart_windows(platform::Restarter& restarter);

}  // namespace veltora::system
