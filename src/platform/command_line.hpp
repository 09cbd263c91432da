// Quoting for the Windows command line, by the rules the C run time uses to split it
// back into arguments. Portable so that it is tested on every build machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltora::platform {

std::string quote_windows_argument(std::string_view argument);
std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace veltora::platform
