// Batch files under cmd.exe; /D skips the AutoRun commands set in the registry.
#include "platform/script_shell.hpp"

namespace veltora::platform {

const ScriptShell& script_shell() {
    static const ScriptShell shell{".bat", "cmd.exe", {"/D", "/C", "call"}};
    return shell;
}

}  // namespace veltora::platform
