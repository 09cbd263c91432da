// Linux stand-ins for the Windows sources: /proc for CPU and memory, statvfs over mounted
// block devices, /sys/class/drm for graphics adapters, DMI and power_supply for the enclosure.
#include "platform/posix/linux_probe.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace veltora::platform::linux_probe {
namespace {

namespace fs = std::filesystem;

// A null description falls back to the number, for example "error 999".
std::string os_error(int code) {
    const char* text = ::strerrordesc_np(code);
    return text ? text : "error " + std::to_string(code);
}

// Whole small files from /proc and /sys (whose sizes read as 0 or 4096, so read to the end).
Result<std::string> read_text(const fs::path& path) {
    // Reads in 8 KiB chunks until read returns 0, retrying on EINTR; any other error closes the
    // descriptor and is reported as "path: description".
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(path.string() + ": " + os_error(errno));
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            const int error = n < 0 ? errno : 0;
            ::close(fd);
            if (error) return make_error(path.string() + ": " + os_error(error));
            return text;
        }
    }
}

// Any read failure gives an empty string, which callers treat like a missing or unparsable value.
std::string read_trimmed(const fs::path& path) {
    auto text = read_text(path);
    return text ? std::string(trim_unicode(*text)) : std::string();
}

// Only a whole field of digits parses: "42" gives 42, while "42 ", "" or a value too big for T
// give nothing. Base 16 allows a 0x prefix, so "0x10de" gives 0x10de.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text, int base = 10) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Splits at runs of blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        // Leading, trailing and repeated blanks make no empty fields: " a  b" gives {"a", "b"}.
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) break;
        const auto end = std::min(line.find_first_of(" \t", pos), line.size());
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

// Each line goes to visit without its newline; a final newline adds no empty line, but blank lines
// inside the text are visited as empty.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto newline = text.find('\n');
        visit(text.substr(0, newline));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
}

// A backslash and three octal digits become one byte, so "/mnt/my\040disk" becomes "/mnt/my disk";
// a backslash without three octal digits after it, or a value above 255, stays as text.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto value = parse_unsigned<unsigned>(field.substr(i + 1, 3), 8);
            if (value && *value < 256) {
                out.push_back(static_cast<char>(*value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Card folders ("card0", not connector folders such as "card0-HDMI-A-1"), by number.
std::vector<std::pair<unsigned, fs::path>> drm_cards(const fs::path& root) {
    std::vector<std::pair<unsigned, fs::path>> cards;
    std::error_code ec;
    // A missing drm folder sets ec and gives no cards.
    for (const auto& entry : fs::directory_iterator(root / "sys/class/drm", ec)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("card")) continue;
        // "card0-HDMI-A-1" leaves "0-HDMI-A-1", which parse_unsigned rejects.
        if (auto number = parse_unsigned<unsigned>(std::string_view(name).substr(4))) cards.emplace_back(*number, entry.path());
    }
    // Pairs sort by number first, so card2 comes before card10.
    std::sort(cards.begin(), cards.end());
    return cards;
}

// Builds names such as "NVIDIA graphics adapter [10de:1234]" from the PCI ids; an unknown vendor
// gives "graphics adapter", and the id suffix is left off when either id can't be read.
std::string adapter_name(const fs::path& card) {
    const auto vendor_text = read_trimmed(card / "device/vendor");
    const auto device_text = read_trimmed(card / "device/device");
    const auto vendor = parse_unsigned<std::uint32_t>(vendor_text, 16);
    const auto device = parse_unsigned<std::uint32_t>(device_text, 16);
    std::string label;
    if (vendor == 0x10de) label = "NVIDIA ";
    else if (vendor == 0x1002) label = "AMD ";
    else if (vendor == 0x8086) label = "Intel ";
    std::string name = label + "graphics adapter";
    if (vendor && device) {
        char ids[16];
        // Each id is masked to 16 bits, so the text is at most 12 characters and fits ids.
        std::snprintf(ids, sizeof ids, " [%04x:%04x]", *vendor & 0xffff, *device & 0xffff);
        name += ids;
    }
    return name;
}

class LinuxDeviceQueries final : public DeviceQueries {
public:
    explicit LinuxDeviceQueries(fs::path root) : m_root(std::move(root)) {}

    Result<std::vector<std::optional<std::string>>> video_controller_names() override {
        std::vector<std::optional<std::string>> names;
        // Each card gives one name, never an empty optional.
        for (const auto& [number, card] : drm_cards(m_root)) names.emplace_back(adapter_name(card));
        return names;
    }

    // Only some drivers (amdgpu among them) report a busy percentage.
    Result<std::vector<GpuEngineRow>> gpu_engines() override {
        std::vector<GpuEngineRow> rows;
        for (const auto& [number, card] : drm_cards(m_root)) {
            // Cards whose file is missing or isn't a decimal number give no row.
            auto busy = parse_unsigned<std::uint64_t>(read_trimmed(card / "device/gpu_busy_percent"));
            if (busy) rows.push_back({card.filename().string(), busy});
        }
        return rows;
    }

    Result<std::vector<std::vector<std::uint16_t>>> chassis_types() override {
        // DMI reports one chassis type, returned as a list holding one list of one value.
        auto text = read_text(m_root / "sys/class/dmi/id/chassis_type");
        if (!text) return make_error(text.error());
        const auto trimmed = trim_unicode(*text);
        auto type = parse_unsigned<std::uint16_t>(trimmed);
        if (!type) return make_error("unexpected chassis type \"" + std::string(trimmed) + "\"");
        return std::vector<std::vector<std::uint16_t>>{{*type}};
    }

    // Peripherals (a wireless mouse, a game pad) report batteries of scope "Device"; they are not the machine's.
    Result<std::size_t> battery_count() override {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_root / "sys/class/power_supply", ec)) {
            // A missing scope reads as empty, so such a supply counts whenever its type is
            // Battery.
            if (read_trimmed(entry.path() / "type") != "Battery") continue;
            if (read_trimmed(entry.path() / "scope") == "Device") continue;
            ++count;
        }
        return count;
    }

private:
    fs::path m_root;
};

class LinuxSampler final : public SystemSampler {
public:
    explicit LinuxSampler(fs::path root) : m_root(std::move(root)) {
        // The first reading covers the time since boot, so even a first call reports a real load.
        if (auto times = read_cpu_times()) {
            m_previous = *times;
            // Without a readable /proc/stat, m_load stays 0 and m_previous stays zero, so the
            // first refresh_cpu measures since boot.
            m_load = cpu_load_between(CpuTimes{}, *times).value_or(0);
        }
        auto cpuinfo = read_text(m_root / "proc/cpuinfo");
        m_brands = parse_cpuinfo_brands(cpuinfo ? *cpuinfo : std::string());
        // With no processor blocks, one empty brand per online CPU is used, and one if sysconf
        // fails with -1.
        if (m_brands.empty()) m_brands.resize(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
        refresh_memory();
    }

    void refresh_cpu() override {
        auto times = read_cpu_times();
        if (!times) return;
        // Within one clock tick nothing is measurable; keep the last load and let the window grow.
        if (auto load = cpu_load_between(m_previous, *times)) {
            m_load = *load;
            m_previous = *times;
        }
    }

    void refresh_memory() override {
        auto text = read_text(m_root / "proc/meminfo");
        // An unreadable meminfo gives an all-zero reading rather than keeping the last one.
        m_memory = text ? parse_meminfo(*text) : MemoryReading{};
    }

    float global_cpu_load() const override { return m_load; }
    std::vector<std::string> processor_brands() const override { return m_brands; }
    MemoryReading memory() const override { return m_memory; }

private:
    std::optional<CpuTimes> read_cpu_times() const {
        auto text = read_text(m_root / "proc/stat");
        return text ? parse_proc_stat(*text) : std::nullopt;
    }

    fs::path m_root;
    CpuTimes m_previous;
    float m_load = 0;
    std::vector<std::string> m_brands;
    MemoryReading m_memory;
};

class LinuxSystemProbe final : public SystemProbe {
public:
    explicit LinuxSystemProbe(fs::path root) : m_root(std::move(root)) {}

    std::unique_ptr<SystemSampler> create_sampler() override { return std::make_unique<LinuxSampler>(m_root); }

    // Keeps disk mounts, maps each mount point under m_root ("/home" becomes root/home), and
    // reports total and unprivileged-free bytes as block counts times fragment size.
    std::vector<VolumeReading> list_volumes() override {
        auto mounts = read_text(m_root / "proc/self/mounts");
        if (!mounts) return {};
        std::vector<VolumeReading> volumes;
        std::set<dev_t> seen;  // a file system mounted twice (bind mounts) counts once
        for (const auto& mount : parse_mounts(*mounts)) {
            if (!is_disk_device(mount.device)) continue;
            const auto path = m_root / fs::path(mount.mount_point).relative_path();
            struct stat st {};
            struct statvfs vfs {};
            // stat comes before the seen check, so a bind mount of a counted device is skipped
            // before statvfs.
            if (::stat(path.c_str(), &st) != 0 || !seen.insert(st.st_dev).second) continue;
            if (::statvfs(path.c_str(), &vfs) != 0) continue;
            volumes.push_back({static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                               static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize});
        }
        return volumes;
    }

    Result<std::unique_ptr<DeviceQueries>> open_device_queries() override {
        return std::unique_ptr<DeviceQueries>(std::make_unique<LinuxDeviceQueries>(m_root));
    }

    bool is_elevated() override { return ::geteuid() == 0; }

    // CLOCK_BOOTTIME keeps counting through suspend, so wall time minus this duration gives the
    // boot instant.
    BootClockReading boot_clock() override {
        timespec wall {}, boot {};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        ::clock_gettime(CLOCK_BOOTTIME, &boot);
        return {UtcInstant{wall.tv_sec, static_cast<std::uint32_t>(wall.tv_nsec)},
                std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec)};
    }

    std::vector<std::string> nvidia_smi_programs() override { return {"nvidia-smi"}; }

private:
    // Fixed and removable disks, as on Windows: not loop images, optical drives or RAM disks.
    static bool is_disk_device(std::string_view device) {
        if (!device.starts_with("/dev/")) return false;
        // "/dev/mapper/root" is checked as "root", "/dev/loop3" as "loop3", which is skipped.
        const auto name = device.substr(device.rfind('/') + 1);
        for (std::string_view skipped : {"loop", "sr", "ram", "zram", "fd"})
            if (name.starts_with(skipped)) return false;
        return true;
    }

    fs::path m_root;
};

}  // namespace

// Only a line whose first field is exactly "cpu" counts, so "cpu0" lines are ignored; a cpu line
// with fewer than four numbers, or with an unparsable value among its first eight, is skipped.
std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
    std::optional<CpuTimes> times;
    for_each_line(text, [&](std::string_view line) {
        const auto fields = fields_of(line);
        if (times || fields.size() < 5 || fields[0] != "cpu") return;
        // user nice system idle iowait irq softirq steal; guest time is already in user and nice.
        CpuTimes t;
        for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
            const auto value = parse_unsigned<std::uint64_t>(fields[i]);
            if (!value) return;
            t.total += *value;
            // Fields 4 and 5 are idle and iowait; at most eight fields add to total.
            if (i == 4 || i == 5) t.idle += *value;
        }
        times = t;
    });
    return times;
}

// Example: from total 1000, idle 800 to total 1200, idle 950 the window is 200 jiffies with 150
// idle, giving 25%.
std::optional<float> cpu_load_between(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return std::nullopt;
    const auto total = after.total - before.total;
    // The I/O wait counter may step backwards; idle time is never more than all time.
    const auto idle = std::min(after.idle > before.idle ? after.idle - before.idle : 0, total);
    return static_cast<float>(static_cast<double>(total - idle) / static_cast<double>(total) * 100.0);
}

// A "processor" key opens a new empty brand and a later "model name" fills it; a model name before
// any processor line is dropped.
std::vector<std::string> parse_cpuinfo_brands(std::string_view text) {
    std::vector<std::string> brands;
    for_each_line(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto key = trim_unicode(line.substr(0, colon));
        const auto value = trim_unicode(line.substr(colon + 1));
        if (key == "processor") brands.emplace_back();
        else if (key == "model name" && !brands.empty()) brands.back() = std::string(value);
    });
    return brands;
}

// Values are in kB: "MemTotal: 16384 kB" gives 16777216 bytes. MemAvailable wins over MemFree
// whatever their order; a missing total reads as 0.
MemoryReading parse_meminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available, free;
    for_each_line(text, [&](std::string_view line) {
        const auto fields = fields_of(line);
        if (fields.size() < 2) return;
        const auto kib = parse_unsigned<std::uint64_t>(fields[1]);
        if (!kib) return;
        if (fields[0] == "MemTotal:") total = *kib * 1024;
        else if (fields[0] == "MemAvailable:") available = *kib * 1024;
        else if (fields[0] == "MemFree:") free = *kib * 1024;
    });
    return {total.value_or(0), available ? *available : free.value_or(0)};
}

// The first two fields are device and mount point; shorter lines are skipped.
std::vector<MountEntry> parse_mounts(std::string_view text) {
    std::vector<MountEntry> entries;
    for_each_line(text, [&](std::string_view line) {
        const auto fields = fields_of(line);
        if (fields.size() >= 2) entries.push_back({unescape_mount_field(fields[0]), unescape_mount_field(fields[1])});
    });
    return entries;
}

std::unique_ptr<SystemProbe> make_probe(std::filesystem::path root) {
    return std::make_unique<LinuxSystemProbe>(std::move(root));
}

}  // namespace veltora::platform::linux_probe

namespace veltora::platform {

// Built once, on first call, over the real root.
SystemProbe& native_system_probe() {
    static const auto probe = linux_probe::make_probe("/");
    return *probe;
}

}  // namespace veltora::platform
