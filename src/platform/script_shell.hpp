// How this platform runs a tweak script: the file's extension and the interpreter that
// receives the file name after its fixed arguments.
#pragma once

#include <string>
#include <vector>

namespace veltora::platform {

struct ScriptShell {
    std::string file_extension;
    std::string program;
    std::vector<std::string> args_before_file;
};

const ScriptShell& script_shell();

}  // namespace veltora::platform
