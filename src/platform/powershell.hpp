// Runs a constant PowerShell script hidden; values reach it only through one
// environment variable of the child, never inside the script text.
#pragma once

#include "core/result.hpp"
#include "platform/process.hpp"

#include <optional>
#include <string>
#include <utility>

namespace veltora::platform {

using EnvVar = std::pair<std::string, std::string>;

// The trimmed standard output on exit code 0, otherwise an error string.
Result<std::string> run_powershell(ProcessRunner& runner, const std::string& script,
                                   const std::optional<EnvVar>& env = std::nullopt);

}  // namespace veltora::platform
