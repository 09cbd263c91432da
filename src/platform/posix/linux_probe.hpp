// The Linux system probe and its text parsers. The probe reads /proc and /sys below a root
// folder, so tests can hand it a made-up machine.
#pragma once

#include "platform/system_probe.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::platform::linux_probe {

// Jiffies of the "cpu" line of /proc/stat: all of them, and those spent idle or waiting for I/O.
struct CpuTimes {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
};
std::optional<CpuTimes> parse_proc_stat(std::string_view text);

// Load in percent between two readings; nothing when no time passed between them.
std::optional<float> cpu_load_between(const CpuTimes& before, const CpuTimes& after);

// One brand per "processor" block of /proc/cpuinfo (empty where the block has no model name).
std::vector<std::string> parse_cpuinfo_brands(std::string_view text);

// MemTotal and MemAvailable (MemFree on kernels without it), in bytes.
MemoryReading parse_meminfo(std::string_view text);

struct MountEntry {
    std::string device;
    std::string mount_point;
};
// /proc/self/mounts with its octal escapes undone.
std::vector<MountEntry> parse_mounts(std::string_view text);

std::unique_ptr<SystemProbe> make_probe(std::filesystem::path root);

}  // namespace veltora::platform::linux_probe
