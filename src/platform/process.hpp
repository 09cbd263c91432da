// Starting child programs: always hidden, arguments always a list, never a shell string.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltora::platform {

struct ChildRequest {
    // A bare name is looked up in the launcher's own folder and then the search path,
    // never the current folder.
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    // Added to (or replacing names in) the launcher's own environment, for this child only.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

// Both outputs decoded as UTF-8 with replacement and trimmed.
struct CapturedRun {
    int exit_code = 0;
    std::string stdout_text;
    std::string stderr_text;
};

// A started child that leads its own process tree.
class RunningChild {
public:
    virtual ~RunningChild() = default;
    virtual std::uint32_t pid() const = 0;
    // The exit code once the child has ended; never blocks.
    virtual std::optional<int> try_wait() = 0;
    virtual int wait() = 0;
};

// So tests can hand in fake children and record what would have been started.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Reads both outputs to their end at the same time; the exit code is taken after both close.
    virtual Result<CapturedRun> run_captured(const ChildRequest& request) = 0;
    // Outputs discarded.
    virtual Result<int> run_and_wait(const ChildRequest& request) = 0;
    // Standard input from the null device, outputs into the two files (created or truncated).
    virtual Result<std::unique_ptr<RunningChild>> start(const ChildRequest& request,
                                                        const std::filesystem::path& stdout_file,
                                                        const std::filesystem::path& stderr_file) = 0;
    // Ends the process and everything it started; failures are ignored.
    virtual void kill_tree(std::uint32_t pid) = 0;
    // Marks a file or folder hidden where the platform has such a flag; failures are ignored.
    virtual void hide_path(const std::filesystem::path& path) = 0;
    // Where a bare program name would be found, if anywhere.
    virtual std::optional<std::filesystem::path> find_program(const std::string& name) = 0;
};

// The implementation for the platform the program was built for.
ProcessRunner& native_process_runner();

}  // namespace veltora::platform
