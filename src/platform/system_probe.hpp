// What the system commands read from the machine: CPU, memory, volumes, graphics adapters,
// enclosure and batteries, elevation and the boot clock.
#pragma once

#include "core/result.hpp"
#include "core/time.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltora::platform {

struct MemoryReading {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

struct VolumeReading {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

// One graphics engine instance; a missing property stays empty.
struct GpuEngineRow {
    std::optional<std::string> name;
    std::optional<std::uint64_t> utilization_percent;
};

// Readings kept between calls, because CPU load is measured between two refreshes.
class SystemSampler {
public:
    virtual ~SystemSampler() = default;
    virtual void refresh_cpu() = 0;
    virtual void refresh_memory() = 0;
    // As measured, unclamped; NaN when the source gives nonsense.
    virtual float global_cpu_load() const = 0;
    // One entry per logical processor.
    virtual std::vector<std::string> processor_brands() const = 0;
    virtual MemoryReading memory() const = 0;
};

// The device inventory (WMI on Windows), opened per use; each query can fail on its own.
class DeviceQueries {
public:
    virtual ~DeviceQueries() = default;
    virtual Result<std::vector<std::optional<std::string>>> video_controller_names() = 0;
    virtual Result<std::vector<GpuEngineRow>> gpu_engines() = 0;
    // One list per enclosure, as reported (zeros and repeats included).
    virtual Result<std::vector<std::vector<std::uint16_t>>> chassis_types() = 0;
    virtual Result<std::size_t> battery_count() = 0;
};

// The wall clock and the time since boot (sleep included), read together.
struct BootClockReading {
    UtcInstant wall;
    std::chrono::nanoseconds uptime{0};
};

// So the metrics, restore-point and boot-id logic can be tested with a fake machine.
class SystemProbe {
public:
    virtual ~SystemProbe() = default;
    // A sampler with everything refreshed once.
    virtual std::unique_ptr<SystemSampler> create_sampler() = 0;
    // Enumerates the volumes afresh.
    virtual std::vector<VolumeReading> list_volumes() = 0;
    virtual Result<std::unique_ptr<DeviceQueries>> open_device_queries() = 0;
    virtual bool is_elevated() = 0;
    virtual BootClockReading boot_clock() = 0;
    // Where nvidia-smi may be, in the order to try.
    virtual std::vector<std::string> nvidia_smi_programs() = 0;
};

SystemProbe& native_system_probe();

}  // namespace veltora::platform
