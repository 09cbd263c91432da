// Restarting the operating system.
#pragma once

#include "core/result.hpp"
#include "platform/process.hpp"

#include <memory>

namespace veltora::platform {

// So no test ever reboots the machine it runs on.
class Restarter {
public:
    virtual ~Restarter() = default;
    // The exit code of the platform's restart command, or why it could not start.
    virtual Result<int> restart_now() = 0;
};

// Runs the platform's restart command through `runner` and waits for it.
std::unique_ptr<Restarter> make_restarter(ProcessRunner& runner);

// The restarter over the real process runner.
Restarter& native_restarter();

}  // namespace veltora::platform
