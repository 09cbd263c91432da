/*
 * Runs a PowerShell command through the given runner with its output captured, using
 * powershell.exe when the runner finds it and powershell otherwise. Exit code 0 gives standard
 * output; any other code gives an error from standard error, else standard output, else the exit
 * code.
 */
#include "platform/powershell.hpp"

namespace veltora::platform {

Result<std::string> run_powershell(ProcessRunner& runner, const std::string& script,
                                   const std::optional<EnvVar>& env) {
    ChildRequest request;
    request.program = runner.find_program("powershell.exe") ? "powershell.exe" : "powershell";
    request.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script};
    if (env) request.extra_env.push_back(*env);

    auto run = runner.run_captured(request);
    if (!run) return make_error("Failed to run PowerShell: " + run.error());
    if (run->exit_code == 0) return std::move(run->stdout_text);
    if (!run->stderr_text.empty()) return make_error(std::move(run->stderr_text));
    if (!run->stdout_text.empty()) return make_error(std::move(run->stdout_text));
    return make_error("PowerShell exited with code " + std::to_string(run->exit_code));
}

}  // namespace veltora::platform
