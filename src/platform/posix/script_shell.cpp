// Linux stands in for cmd.exe with the POSIX shell.
#include "platform/script_shell.hpp"

namespace veltora::platform {

const ScriptShell& script_shell() {
    static const ScriptShell shell{".sh", "/bin/sh", {}};
    return shell;
}

}  // namespace veltora::platform
