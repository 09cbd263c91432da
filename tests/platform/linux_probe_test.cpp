// The Linux system probe over a made-up /proc and /sys tree.
#include "platform/posix/linux_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace veltora;
using namespace veltora::platform;
namespace fs = std::filesystem;

namespace {

// /proc/meminfo gives sizes in kB of 1024 bytes, so expected byte counts are multiplied by this.
constexpr std::uint64_t kKiB = 1024;

// Temporary folder that stands in for the root the probe reads /proc and /sys under. The pid and a
// steady-clock count keep the names of parallel test processes apart. The destructor removes the
// whole tree.
class FakeRoot {
public:
    FakeRoot() { fs::create_directories(path); }
    ~FakeRoot() { fs::remove_all(path); }

    // Missing parent folders are created first, so a test can write a deep path such as
    // sys/class/drm/card1/device/vendor in one call.
    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories((path / relative).parent_path());
        std::ofstream(path / relative, std::ios::binary) << text;
    }

    const fs::path path = fs::temp_directory_path() /
                          ("veltora-root-" + std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
};

// Puts all busy time in the user field of the aggregate cpu line. The guest field of 50 and the
// trailing cpu0 and intr lines must not change the totals the parser reports.
std::string stat_line(std::uint64_t busy, std::uint64_t idle, std::uint64_t iowait = 0) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    return "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " " + std::to_string(iowait) +
           " 0 0 0 50 0\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1 2 3\n";
}

}  // namespace

TEST(LinuxProbe, CpuLoadIsMeasuredBetweenRefreshes) {
    FakeRoot root;
    root.write("proc/stat", stat_line(300, 700));
    root.write("proc/cpuinfo",
               "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 7700X 8-Core Processor  \n\n"
               "processor\t: 1\nmodel name\t: AMD Ryzen 7 7700X 8-Core Processor\n\n");
    root.write("proc/meminfo", "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n");
    auto sampler = linux_probe::make_probe(root.path)->create_sampler();
    // 300 busy ticks out of 300 + 700 = 1000 total gives 30 percent.
    EXPECT_FLOAT_EQ(sampler->global_cpu_load(), 30);  // since boot, so a first call is not empty
    EXPECT_EQ(sampler->processor_brands(),
              (std::vector<std::string>{"AMD Ryzen 7 7700X 8-Core Processor", "AMD Ryzen 7 7700X 8-Core Processor"}));
    EXPECT_EQ(sampler->memory().total_bytes, 16000000 * kKiB);
    EXPECT_EQ(sampler->memory().available_bytes, 4000000 * kKiB);

    // From 300/700 to 390/710, total time grows by 100 and busy time by 90, giving 90 percent.
    root.write("proc/stat", stat_line(390, 710, 0));
    sampler->refresh_cpu();
    EXPECT_FLOAT_EQ(sampler->global_cpu_load(), 90);

    sampler->refresh_cpu();  // no tick since: the last load stands
    EXPECT_FLOAT_EQ(sampler->global_cpu_load(), 90);

    // Only idle time grows, by 90, so none of the change is busy and the load is 0.
    root.write("proc/stat", stat_line(390, 800, 0));
    sampler->refresh_cpu();
    EXPECT_FLOAT_EQ(sampler->global_cpu_load(), 0);

    root.write("proc/meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\n");  // kernels without MemAvailable
    sampler->refresh_memory();
    // Without MemAvailable, MemFree is reported as the available amount.
    EXPECT_EQ(sampler->memory().available_bytes, 1024 * kKiB);
}

TEST(LinuxProbe, ProcParsersHandleOddInput) {
    // Input with no aggregate cpu line, or with a non-numeric field in it, gives no times at all
    // rather than partial ones.
    EXPECT_FALSE(linux_probe::parse_proc_stat("intr 1 2\n"));
    EXPECT_FALSE(linux_probe::parse_proc_stat("cpu 1 2 x 4 5\n"));
    const auto times = linux_probe::parse_proc_stat(stat_line(10, 20, 5));
    ASSERT_TRUE(times);
    // Total is busy 10 + idle 20 + iowait 5 = 35, and idle includes iowait: 20 + 5 = 25.
    EXPECT_EQ(times->total, 35u);  // guest time is part of user time already
    EXPECT_EQ(times->idle, 25u);
    // I/O wait may step back; load stays within 0..100.
    EXPECT_EQ(linux_probe::cpu_load_between({100, 50}, {200, 40}), 100.0f);
    // Equal totals mean no tick has passed, so no load is returned; the refresh test relies on
    // this to keep the previous load.
    EXPECT_FALSE(linux_probe::cpu_load_between({100, 50}, {100, 60}));

    // Each processor block gives one entry even without a model name line, so the number of brands
    // follows the number of processors.
    EXPECT_EQ(linux_probe::parse_cpuinfo_brands("processor : 0\nprocessor : 1\nBogoMIPS : 50\n"),
              (std::vector<std::string>{"", ""}));

    // Mount fields use octal escapes, where \040 is a space and \134 a backslash. The blank line
    // and the line with too few fields are dropped.
    const auto mounts = linux_probe::parse_mounts(
        "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/My\\040Disk\\134x vfat rw 0 0\n\nbroken\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[1].device, "/dev/sdb1");
    EXPECT_EQ(mounts[1].mount_point, "/media/My Disk\\x");
}

TEST(LinuxProbe, VolumesAreMountedDisksCountedOnce) {
    FakeRoot root;
    // home and snap/core exist, so the repeated and loop entries are dropped for what they are and
    // not for being unreachable.
    fs::create_directories(root.path / "home");
    fs::create_directories(root.path / "snap/core");
    root.write("proc/self/mounts",
               "/dev/vda1 / ext4 rw 0 0\n"
               "/dev/vda1 /home ext4 rw 0 0\n"          // the same file system again
               "/dev/loop3 /snap/core squashfs ro 0 0\n"  // an image, not a disk
               "tmpfs /run tmpfs rw 0 0\n"
               "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
               "/dev/vdb1 /missing ext4 rw 0 0\n");      // not reachable: skipped
    const auto volumes = linux_probe::make_probe(root.path)->list_volumes();
    ASSERT_EQ(volumes.size(), 1u);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(root.path.c_str(), &vfs), 0);
    // The one remaining volume is the root, whose size comes from statvfs on the fake root folder,
    // so the expected total is worked out the same way.
    EXPECT_EQ(volumes[0].total_bytes, static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize);
}

TEST(LinuxProbe, AdaptersEnginesChassisAndBatteriesComeFromSys) {
    FakeRoot root;
    root.write("sys/class/drm/card1/device/vendor", "0x1002\n");
    root.write("sys/class/drm/card1/device/device", "0x73bf\n");
    root.write("sys/class/drm/card1/device/gpu_busy_percent", "37\n");
    root.write("sys/class/drm/card0/device/vendor", "0x10de\n");
    root.write("sys/class/drm/card0/device/device", "0x2684\n");
    root.write("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    root.write("sys/class/drm/card2/device/vendor", "0x1af4\n");
    root.write("sys/class/drm/card2/device/device", "0x1050\n");
    root.write("sys/class/drm/renderD128/dev", "226:128\n");
    root.write("sys/class/dmi/id/chassis_type", "10\n");
    root.write("sys/class/power_supply/AC/type", "Mains\n");
    root.write("sys/class/power_supply/BAT0/type", "Battery\n");
    root.write("sys/class/power_supply/BAT0/scope", "System\n");
    root.write("sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
    root.write("sys/class/power_supply/hidpp_battery_0/scope", "Device\n");

    // Adapters come in card-name order, and known vendor ids get a vendor name in the label.
    // Connector folders such as card0-HDMI-A-1 and render nodes such as renderD128 are not
    // adapters, and Mains supplies are not batteries.
    auto queries = linux_probe::make_probe(root.path)->open_device_queries();
    ASSERT_TRUE(queries.ok());
    EXPECT_EQ(*(*queries)->video_controller_names(),
              (std::vector<std::optional<std::string>>{"NVIDIA graphics adapter [10de:2684]",
                                                      "AMD graphics adapter [1002:73bf]",
                                                      "graphics adapter [1af4:1050]"}));
    // Only a card that exposes gpu_busy_percent gives an engine, named after its card folder.
    const auto engines = *(*queries)->gpu_engines();
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engines[0].name, "card1");
    EXPECT_EQ(engines[0].utilization_percent, 37u);
    EXPECT_EQ(*(*queries)->chassis_types(), (std::vector<std::vector<std::uint16_t>>{{10}}));
    EXPECT_EQ(*(*queries)->battery_count(), 1u);  // the mouse's battery is not the machine's
}

// Absent folders read as empty lists and zero batteries. A missing chassis file is an error that
// carries the path and the system message.
TEST(LinuxProbe, MissingSysFilesMeanNothingFoundExceptForTheChassis) {
    FakeRoot root;
    auto queries = linux_probe::make_probe(root.path)->open_device_queries();
    ASSERT_TRUE(queries.ok());
    EXPECT_TRUE((*queries)->video_controller_names()->empty());
    EXPECT_TRUE((*queries)->gpu_engines()->empty());
    EXPECT_EQ(*(*queries)->battery_count(), 0u);
    const auto chassis = (*queries)->chassis_types();
    ASSERT_FALSE(chassis.ok());
    EXPECT_EQ(chassis.error(), (root.path / "sys/class/dmi/id/chassis_type").string() + ": No such file or directory");

    root.write("sys/class/dmi/id/chassis_type", "laptop\n");
    // A chassis value that is not a number is reported with its text in quotes.
    EXPECT_EQ((*queries)->chassis_types().error(), "unexpected chassis type \"laptop\"");
}
