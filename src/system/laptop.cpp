/*
 * Combines the device inventory's chassis types and battery count into a verdict on whether
 * scripts are blocked. Either a laptop chassis type or a present battery blocks, even when the
 * other query failed. Query errors decide the status only when nothing was detected; they then
 * make it "unknown" and become the reason.
 */
#include "system/laptop.hpp"

#include <algorithm>

namespace veltora::system {
namespace {

bool is_laptop_chassis(std::uint16_t type) {
    // Portable, Laptop, Notebook, Sub Notebook, Tablet, Convertible, Detachable.
    constexpr std::uint16_t kLaptopTypes[] = {8, 9, 10, 14, 30, 31, 32};
    return std::find(std::begin(kLaptopTypes), std::end(kLaptopTypes), type) != std::end(kLaptopTypes);
}

// Formats the values as a list, for example {3, 10} as "[3, 10]".
std::string bracketed(const std::vector<std::uint16_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

LaptopVerdict decide_laptop_verdict(Result<platform::DeviceQueries*> queries) {
    LaptopVerdict verdict;
    std::vector<std::string> errors;
    if (!queries) {
        errors.push_back("wmi unavailable: " + queries.error());
    } else {
        if (auto rows = (*queries)->chassis_types()) {
            for (const auto& row : *rows)
                for (auto type : row)
                    if (type != 0) verdict.chassis_types.push_back(type);
            std::sort(verdict.chassis_types.begin(), verdict.chassis_types.end());
            // std::unique removes only adjacent duplicates, so the sort first makes the list
            // ascending and unique.
            verdict.chassis_types.erase(std::unique(verdict.chassis_types.begin(), verdict.chassis_types.end()),
                                        verdict.chassis_types.end());
        } else {
            errors.push_back("chassis query failed: " + rows.error());
        }
        // A failed battery query leaves battery_present false and only adds an error.
        if (auto batteries = (*queries)->battery_count()) verdict.battery_present = *batteries > 0;
        else errors.push_back("battery query failed: " + batteries.error());
    }

    const bool laptop_chassis = std::any_of(verdict.chassis_types.begin(), verdict.chassis_types.end(), is_laptop_chassis);
    verdict.blocked = laptop_chassis || verdict.battery_present;
    if (laptop_chassis && verdict.battery_present) {
        verdict.reason = "Laptop chassis type and battery detected.";
    } else if (laptop_chassis) {
        // The reason lists every chassis type found, not only the laptop ones, for example "[3,
        // 10]".
        verdict.reason = "Laptop chassis type detected: " + bracketed(verdict.chassis_types);
    } else if (verdict.battery_present) {
        verdict.reason = "Battery detected.";
    } else if (!errors.empty()) {
        verdict.reason = joined(errors, "; ");
        verdict.status = "unknown";
        return verdict;
    } else {
        verdict.reason = "No laptop chassis type or battery detected.";
        verdict.status = "desktop";
        return verdict;
    }
    verdict.status = "blocked";
    return verdict;
}

}  // namespace veltora::system
