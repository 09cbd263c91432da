// The laptop verdict: enclosure chassis types and batteries decide whether scripts are blocked.
#pragma once

#include "platform/system_probe.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::system {

struct LaptopVerdict {
    std::vector<std::uint16_t> chassis_types;  // non-zero, ascending, unique
    std::string reason;
    std::string status;  // "desktop", "blocked" or "unknown"
    bool blocked = false;
    bool battery_present = false;
};

// `queries` is the opened device inventory, or why it could not be opened.
LaptopVerdict decide_laptop_verdict(Result<platform::DeviceQueries*> queries);

}  // namespace veltora::system
