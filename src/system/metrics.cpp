/*
 * Builds one machine snapshot per call: CPU and memory from a lazily created sampler, disk totals
 * from a volume list refreshed every 10 seconds, and GPU identity and laptop verdict computed once
 * per process. It also uses a GPU load sample reused for 5 seconds. snapshot() calls the readers
 * in order, filling one LauncherSystemMetrics. The GPU load step may replace the identity's name
 * and vendor with fresh nvidia-smi results. Each cached piece has its own mutex, so overlapping
 * calls block only on the piece they share.
 */
#include "system/metrics.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <limits>

namespace veltora::system {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;
constexpr auto kDiskRefreshSeconds = 10;
constexpr auto kGpuCacheSeconds = 5;

// The result is capped at 100. Callers only call this when whole is above zero.
float percent_of(std::uint64_t part, std::uint64_t whole) {
    const auto percent = static_cast<float>(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
    return std::min(percent, 100.0f);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // An overflowing sum sticks at the maximum instead of wrapping, so a huge volume cannot make
    // the total small.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Whole seconds since `then`; zero when the clock reads earlier.
std::int64_t whole_seconds_since(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
    // A backwards clock gives 0, which counts as fresh, so the cache is not refreshed early.
    return now > then ? duration_cast<seconds>(now - then).count() : 0;
}

}  // namespace

Json LauncherSystemMetrics::to_json() const {
    Json status = Json::object();
    status["cpu"] = source_status.cpu;
    status["ram"] = source_status.ram;
    status["disk"] = source_status.disk;
    status["gpu"] = source_status.gpu;
    status["laptop"] = source_status.laptop;

    Json out = Json::object();
    // The f32 helpers receive the float fields; gpu_percent and gpu_name go through the optional
    // helpers as they stand.
    out["cpu_percent"] = json_f32(cpu_percent);
    out["cpu_name"] = cpu_name;
    out["gpu_percent"] = json_optional_f32(gpu_percent);
    out["gpu_name"] = json_optional(gpu_name);
    out["gpu_vendor"] = gpu_vendor;
    out["ram_percent"] = json_f32(ram_percent);
    out["disk_percent"] = json_f32(disk_percent);
    out["cpu_cores"] = cpu_cores;
    out["ram_used_gb"] = json_f64(ram_used_gb);
    out["ram_total_gb"] = json_f64(ram_total_gb);
    out["disk_used_gb"] = json_f64(disk_used_gb);
    out["disk_total_gb"] = json_f64(disk_total_gb);
    out["updated_at"] = updated_at;
    out["source_status"] = std::move(status);
    out["laptop_blocked"] = laptop_blocked;
    out["laptop_battery_present"] = laptop_battery_present;
    out["laptop_chassis_types"] = laptop_chassis_types;
    out["laptop_block_reason"] = laptop_block_reason;
    return out;
}

MetricsService::MetricsService(platform::SystemProbe& probe, platform::ProcessRunner& processes, const Clock& clock)
    : m_probe(probe), m_processes(processes), m_clock(clock) {}

Result<LauncherSystemMetrics> MetricsService::snapshot() {
    LauncherSystemMetrics out;
    read_cpu_and_memory(out);
    read_disks(out);

    // The identity must be filled before read_gpu_load. A fresh GPU sample may replace the name
    // and vendor set here, and the "detected" status depends on a name already being present.
    const auto& identity = gpu_identity();
    out.gpu_name = identity.name;
    out.gpu_vendor = identity.vendor;
    read_gpu_load(out);

    const auto& verdict = laptop_verdict();
    out.laptop_chassis_types = verdict.chassis_types;
    out.laptop_block_reason = verdict.reason;
    out.laptop_blocked = verdict.blocked;
    out.laptop_battery_present = verdict.battery_present;
    out.source_status.laptop = verdict.status;

    const auto now = m_clock.wall_now();
    // A wall clock before 1970 fails the whole snapshot, since updated_at is unsigned
    // milliseconds.
    if (now.seconds < 0) return make_error("second time provided was later than self");
    out.updated_at = now.unix_millis();
    return out;
}

void MetricsService::read_cpu_and_memory(LauncherSystemMetrics& out) {
    platform::MemoryReading memory;
    {
        std::lock_guard lock(m_sampler_mutex);
        // The sampler is created on first use and reused, so each refresh measures against the
        // sampler's earlier state.
        if (!m_sampler) m_sampler = m_probe.create_sampler();
        m_sampler->refresh_cpu();
        m_sampler->refresh_memory();
        const float load = m_sampler->global_cpu_load();
        // Clamps to 0..100 through comparisons; a NaN load fails both and is kept.
        out.cpu_percent = load < 0 ? 0 : load > 100 ? 100 : load;  // NaN stays NaN
        const auto brands = m_sampler->processor_brands();
        out.cpu_name = brands.empty() ? std::string() : std::string(trim_unicode(brands.front()));
        // The core count is the number of brand strings the sampler reports; with none, the name
        // is empty and the count is 0.
        out.cpu_cores = brands.size();
        memory = m_sampler->memory();
    }
    out.source_status.cpu = "ok";

    // Available can briefly exceed total while the kernel updates both.
    const auto used = memory.total_bytes - std::min(memory.available_bytes, memory.total_bytes);
    // A zero total reports 0 % with status "fallback", which avoids dividing by zero.
    if (memory.total_bytes > 0) {
        out.ram_percent = percent_of(used, memory.total_bytes);
        out.source_status.ram = "ok";
    } else {
        out.ram_percent = 0;
        out.source_status.ram = "fallback";
    }
    // Example: total 16 GiB with 4 GiB available gives used 12 GiB and 75 %.
    out.ram_used_gb = static_cast<double>(used) / kBytesPerGib;
    out.ram_total_gb = static_cast<double>(memory.total_bytes) / kBytesPerGib;
}

void MetricsService::read_disks(LauncherSystemMetrics& out) {
    std::uint64_t total = 0, used = 0;
    {
        std::lock_guard lock(m_disk_mutex);
        const auto now = m_clock.monotonic_now();
        bool stale = false;
        {
            std::lock_guard time_lock(m_disk_time_mutex);
            // The first call always lists the volumes; later calls relist once 10 or more whole
            // seconds have passed.
            stale = !m_disks_listed_at || whole_seconds_since(*m_disks_listed_at, now) >= kDiskRefreshSeconds;
        }
        if (stale) {
            // The listing runs under m_disk_mutex, so concurrent snapshots wait and then sum the
            // same fresh list.
            m_volumes = m_probe.list_volumes();
            std::lock_guard time_lock(m_disk_time_mutex);
            m_disks_listed_at = now;
        }
        for (const auto& volume : m_volumes) {
            total = saturating_add(total, volume.total_bytes);
            // Available space is clamped to the total, so a volume never adds a negative or
            // wrapped used figure.
            const auto free = std::min(volume.available_bytes, volume.total_bytes);
            used = saturating_add(used, volume.total_bytes - free);
        }
    }
    // With no volumes or all-zero totals, disk reads 0 % with status "fallback"; used still comes
    // from the sums.
    if (total > 0) {
        out.disk_percent = percent_of(used, total);
        out.disk_total_gb = static_cast<double>(total) / kBytesPerGib;
        out.source_status.disk = "ok";
    } else {
        out.disk_percent = 0;
        out.disk_total_gb = 0;
        out.source_status.disk = "fallback";
    }
    out.disk_used_gb = static_cast<double>(used) / kBytesPerGib;
}

const GpuIdentity& MetricsService::gpu_identity() {
    // It runs once even if it found nothing: a machine with no matching adapters and no working
    // nvidia-smi stays "unsure" until the process restarts.
    std::call_once(m_identity_once, [this] {
        std::vector<std::string> names;
        // If the device inventory cannot be opened, names stays empty and the nvidia-smi fallback
        // decides.
        if (auto queries = m_probe.open_device_queries()) {
            if (auto rows = (*queries)->video_controller_names()) {
                for (const auto& raw : *rows)
                    if (auto name = filter_adapter_name(raw.value_or(""))) names.push_back(std::move(*name));
            }
        }
        if (auto identity = identity_from_names(names)) {
            m_identity = std::move(*identity);
        } else if (auto smi = query_nvidia_smi(m_processes, m_probe.nvidia_smi_programs())) {
            // Only a successful nvidia-smi answer names the vendor "nvidia"; its name may be
            // absent.
            m_identity = GpuIdentity{"nvidia", std::move(smi->name)};
        } else {
            m_identity = GpuIdentity{"unsure", std::nullopt};
        }
    });
    return m_identity;
}

void MetricsService::read_gpu_load(LauncherSystemMetrics& out) {
    {
        std::lock_guard lock(m_gpu_mutex);
        // A sample younger than 5 whole seconds is reused without querying; on a miss the lock is
        // released before sampling.
        if (m_gpu_sample && whole_seconds_since(m_gpu_sample->taken, m_clock.monotonic_now()) < kGpuCacheSeconds) {
            // A cached sample carries only the load and the status; name and vendor stay the identity's.
            out.gpu_percent = m_gpu_sample->load;
            out.source_status.gpu = m_gpu_sample->status;
            return;
        }
    }
    // The sample is taken without holding m_gpu_mutex, so overlapping calls may both sample; the
    // last one stored is kept.
    auto sample = sample_gpu(out);
    // The timestamp marks the end of sampling, so a slow nvidia-smi run does not shorten the cache
    // window.
    sample.taken = m_clock.monotonic_now();
    out.source_status.gpu = sample.status;
    std::lock_guard lock(m_gpu_mutex);
    m_gpu_sample = std::move(sample);
}

MetricsService::GpuSample MetricsService::sample_gpu(LauncherSystemMetrics& out) {
    if (auto queries = m_probe.open_device_queries()) {
        // An empty set of engine rows counts as no data and falls through to nvidia-smi.
        if (auto rows = (*queries)->gpu_engines(); rows && !rows->empty()) {
            out.gpu_percent = engine_load(*rows);
            return {"ok", out.gpu_percent, {}};
        }
    }
    if (auto smi = query_nvidia_smi(m_processes, m_probe.nvidia_smi_programs())) {
        out.gpu_percent = smi->load;
        if (smi->name) out.gpu_name = std::move(smi->name);
        out.gpu_vendor = "nvidia";
        return {"fallback", out.gpu_percent, {}};
    }
    out.gpu_percent = std::nullopt;
    // With no load but a known adapter name, the status is "detected" and the identity's vendor is
    // kept; with neither, the vendor is reset to "unsure".
    if (out.gpu_name) return {"detected", std::nullopt, {}};
    out.gpu_vendor = "unsure";
    return {"unavailable", std::nullopt, {}};
}

const LaptopVerdict& MetricsService::laptop_verdict() {
    std::call_once(m_verdict_once, [this] {
        auto queries = m_probe.open_device_queries();
        // The verdict receives a raw pointer from the opened inventory, which `queries` keeps
        // alive during the call; on failure it receives the open error instead.
        m_verdict = queries ? decide_laptop_verdict(queries->get()) : decide_laptop_verdict(make_error(queries.error()));
    });
    return m_verdict;
}

}  // namespace veltora::system
