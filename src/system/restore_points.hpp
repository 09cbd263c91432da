// Windows restore points through constant PowerShell scripts; values reach a script only
// through one environment variable of its process.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"
#include "platform/system_probe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::system {

struct LauncherRestorePoint {
    std::uint32_t sequence_number = 0;
    std::string description;
    std::string created_at;
    std::uint32_t restore_point_type = 0;
};

struct LauncherRestorePointsResponse {
    std::vector<LauncherRestorePoint> restore_points;
    std::optional<std::string> error;

    Json to_json() const;
};

extern const std::string kListRestorePointsScript;
extern const std::string kCreateRestorePointScript;
extern const std::string kDeleteRestorePointScript;

inline constexpr std::string_view kDefaultRestorePointName = "Veltora - Before Tweaks";

// The list script's output; errors carry the "Failed to parse restore point data: " prefix.
Result<LauncherRestorePointsResponse> parse_restore_points(std::string_view output);

// Trimmed, the default when blank, at most 96 characters.
std::string restore_point_name(std::string_view requested);

class RestorePoints {
public:
    RestorePoints(platform::ProcessRunner& processes, platform::SystemProbe& probe)
        : m_processes(processes), m_probe(probe) {}

    Result<LauncherRestorePointsResponse> list();
    Result<LauncherRestorePointsResponse> create(std::string_view name);
    Result<LauncherRestorePointsResponse> remove(std::uint32_t sequence_number);

private:
    platform::ProcessRunner& m_processes;
    platform::SystemProbe& m_probe;
};

}  // namespace veltora::system
