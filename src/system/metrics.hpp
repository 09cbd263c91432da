// The machine snapshot behind launcher_get_system_metrics, and the state kept between calls.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/process.hpp"
#include "platform/system_probe.hpp"
#include "system/gpu.hpp"
#include "system/laptop.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltora::system {

struct SourceStatus {
    std::string cpu, ram, disk, gpu, laptop;
};

struct LauncherSystemMetrics {
    float cpu_percent = 0;
    std::string cpu_name;
    std::optional<float> gpu_percent;
    std::optional<std::string> gpu_name;
    std::string gpu_vendor;
    float ram_percent = 0;
    float disk_percent = 0;
    std::uint64_t cpu_cores = 0;
    double ram_used_gb = 0;
    double ram_total_gb = 0;
    double disk_used_gb = 0;
    double disk_total_gb = 0;
    std::uint64_t updated_at = 0;
    SourceStatus source_status;
    bool laptop_blocked = false;
    bool laptop_battery_present = false;
    std::vector<std::uint16_t> laptop_chassis_types;
    std::string laptop_block_reason;

    Json to_json() const;
};

// Process-wide metrics state. Calls may overlap; each piece of state has its own lock.
class MetricsService {
public:
    MetricsService(platform::SystemProbe& probe, platform::ProcessRunner& processes, const Clock& clock);

    Result<LauncherSystemMetrics> snapshot();

private:
    struct GpuSample {
        std::string status;
        std::optional<float> load;
        std::chrono::steady_clock::time_point taken;
    };

    void read_cpu_and_memory(LauncherSystemMetrics& out);
    void read_disks(LauncherSystemMetrics& out);
    const GpuIdentity& gpu_identity();
    void read_gpu_load(LauncherSystemMetrics& out);
    GpuSample sample_gpu(LauncherSystemMetrics& out);
    const LaptopVerdict& laptop_verdict();

    platform::SystemProbe& m_probe;
    platform::ProcessRunner& m_processes;
    const Clock& m_clock;

    // Held for the CPU and memory refresh and reads; created by the first call.
    std::mutex m_sampler_mutex;
    std::unique_ptr<platform::SystemSampler> m_sampler;

    // Held for the refresh decision, the refresh and the sums.
    std::mutex m_disk_mutex;
    std::vector<platform::VolumeReading> m_volumes;
    // Taken inside m_disk_mutex, only to read or set the time of the last enumeration.
    std::mutex m_disk_time_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_disks_listed_at;

    // Held only to read or store the sample, never while a query runs.
    std::mutex m_gpu_mutex;
    std::optional<GpuSample> m_gpu_sample;

    // Computed once per process, also when the first attempt found nothing.
    std::once_flag m_identity_once;
    GpuIdentity m_identity;
    std::once_flag m_verdict_once;
    LaptopVerdict m_verdict;
};

}  // namespace veltora::system
