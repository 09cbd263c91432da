// Graphics adapter identity and load: the adapter filter, vendor classification, the
// engine-row load and the nvidia-smi query.
#pragma once

#include "platform/process.hpp"
#include "platform/system_probe.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::system {

enum class GpuClass { nvidia, amd, other };

// Trims an adapter name; nothing when it is empty or a basic/remote display adapter.
std::optional<std::string> filter_adapter_name(std::string_view raw);

GpuClass classify_adapter(std::string_view name);

struct GpuIdentity {
    std::string vendor = "unsure";  // "nvidia", "amd" or "unsure"
    std::optional<std::string> name;
};

// The identity from already filtered names; nothing when there are none.
std::optional<GpuIdentity> identity_from_names(const std::vector<std::string>& names);

// Load from engine rows: the busiest 3D/compute/graphics engine, else the busiest row, at most 100.
float engine_load(const std::vector<platform::GpuEngineRow>& rows);

struct NvidiaSmiReading {
    std::optional<std::string> name;
    float load = 0;
};

// nvidia-smi's "name, utilization" CSV; nothing when no line carries a load.
std::optional<NvidiaSmiReading> parse_nvidia_smi(std::string_view output);

// Tries each program in order; the first that exits 0 with a usable line answers.
std::optional<NvidiaSmiReading> query_nvidia_smi(platform::ProcessRunner& runner,
                                                 const std::vector<std::string>& programs);

}  // namespace veltora::system
