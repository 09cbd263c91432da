// launcher_get_system_metrics over a fake machine and a fake clock.
#include "support/fake_system.hpp"

#include "system/gpu.hpp"
#include "system/laptop.hpp"

#include <cmath>
#include <limits>

using namespace veltora;
using namespace veltora::test_support;
using namespace std::chrono_literals;

namespace {

// This is the bridge command name shared by every metrics test below.
constexpr auto kMetrics = "launcher_get_system_metrics";

}  // namespace

// The default fake machine yields 4 of 16 GB RAM (25%) and 200 of 400 GB disk (50%). Chassis [3]
// with no battery is reported as desktop. Comparing the dumped text pins both the values and the
// key order of the record.
TEST(SystemMetrics, AnswersTheWholeRecordInOrder) {
    SystemHarness h;
    EXPECT_EQ(json_dump(h.value(kMetrics)),
              R"({"cpu_percent":25.0,"cpu_name":"Test CPU 9000","gpu_percent":null,"gpu_name":null,)"
              R"("gpu_vendor":"unsure","ram_percent":25.0,"disk_percent":50.0,"cpu_cores":2,"ram_used_gb":4.0,)"
              R"("ram_total_gb":16.0,"disk_used_gb":200.0,"disk_total_gb":400.0,"updated_at":1800000000000,)"
              R"("source_status":{"cpu":"ok","ram":"ok","disk":"ok","gpu":"unavailable","laptop":"desktop"},)"
              R"("laptop_blocked":false,"laptop_battery_present":false,"laptop_chassis_types":[3],)"
              R"("laptop_block_reason":"No laptop chassis type or battery detected."})");
}

// Loads below 0 clamp to 0, and loads above 100, including infinity, clamp to 100. NaN compares
// false against both bounds, so it becomes null instead of being clamped.
TEST(SystemMetrics, CpuLoadIsClampedAndNonFiniteBecomesNull) {
    const std::pair<float, Json> cases[] = {
        {-5.0f, 0.0},
        {150.0f, 100.0},
        {std::numeric_limits<float>::infinity(), 100.0},
        {std::nanf(""), nullptr},
        {0.1f, 0.1},  // written as the shortest text of the float, not 0.10000000149011612
    };
    for (const auto& [load, expected] : cases) {
        SystemHarness h;
        h.probe.machine.cpu_load = load;
        EXPECT_EQ(h.value(kMetrics)["cpu_percent"], expected) << load;
    }
}

// With zero totals a percentage would divide by zero, so RAM and disk report 0 with status
// fallback. With no brand entries, the CPU name is empty and the core count is 0.
TEST(SystemMetrics, MemoryAndDiskFallBackWhenTotalsAreZero) {
    SystemHarness h;
    h.probe.machine.memory = {0, 0};
    h.probe.machine.volumes = {};
    h.probe.machine.brands = {};
    const auto record = h.value(kMetrics);
    EXPECT_EQ(record["ram_percent"], 0.0);
    EXPECT_EQ(record["disk_percent"], 0.0);
    EXPECT_EQ(record["disk_total_gb"], 0.0);
    EXPECT_EQ(record["source_status"]["ram"], "fallback");
    EXPECT_EQ(record["source_status"]["disk"], "fallback");
    EXPECT_EQ(record["cpu_name"], "");
    EXPECT_EQ(record["cpu_cores"], 0);
}

// For RAM and for the first volume, the available value exceeds the total, so the used amount
// stops at 0 instead of wrapping. The two kMax volumes overflow the total, which stops at the
// 64-bit maximum. That makes disk_total_gb equal kMax / kGiB, and against only 20 GiB available,
// usage reads as 100 percent.
TEST(SystemMetrics, UsedSpaceNeverGoesNegativeOrWraps) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    SystemHarness h;
    h.probe.machine.memory = {8 * kGiB, 9 * kGiB};         // available read after total grew
    h.probe.machine.volumes = {{10 * kGiB, 20 * kGiB},     // more available than total: nothing used
                               {kMax, 0}, {kMax, 0}};      // sums saturate
    const auto record = h.value(kMetrics);
    EXPECT_EQ(record["ram_percent"], 0.0);
    EXPECT_EQ(record["ram_used_gb"], 0.0);
    EXPECT_EQ(record["disk_percent"], 100.0);
    EXPECT_EQ(record["disk_total_gb"], static_cast<double>(kMax) / kGiB);
}

// The volume list is cached for 10 seconds. At 9.999 s the old 400 GB list still answers. At
// exactly 10 s it is listed again, so the refresh fires once the elapsed time reaches the limit.
TEST(SystemMetrics, VolumesAreListedAgainOnlyAfterTenSeconds) {
    SystemHarness h;
    h.value(kMetrics);
    h.probe.machine.volumes = {{10 * kGiB, 0}};
    h.clock.advance(9'999ms);
    EXPECT_EQ(h.value(kMetrics)["disk_total_gb"], 400.0);  // the old list, not refreshed
    EXPECT_EQ(h.probe.machine.volume_listings, 1);
    h.clock.advance(1ms);
    EXPECT_EQ(h.value(kMetrics)["disk_total_gb"], 10.0);
    EXPECT_EQ(h.probe.machine.volume_listings, 2);
    EXPECT_EQ(h.probe.machine.samplers_created, 1);  // the sampler is kept between calls
}

// Blank, missing and Microsoft display adapter names are dropped, the last case-insensitively, and
// the rest are trimmed. A vendor is named only when the survivors point to exactly one of NVIDIA
// or AMD. Both, or neither, leaves unsure. The name is the first survivor naming a known vendor,
// otherwise the first survivor.
TEST(SystemMetrics, GpuIdentityComesFromTheFilteredAdapterNames) {
    struct Case {
        std::vector<std::optional<std::string>> names;
        const char* vendor;
        Json name;
    };
    const Case cases[] = {
        {{"NVIDIA GeForce RTX 4070", "AMD Radeon RX 7800"}, "unsure", "NVIDIA GeForce RTX 4070"},
        {{"AMD Radeon RX 7800", "NVIDIA GeForce RTX 4070"}, "unsure", "AMD Radeon RX 7800"},
        {{"Intel(R) UHD Graphics 770", " GeForce RTX 3060 "}, "nvidia", "GeForce RTX 3060"},
        {{"Radeon RX 6600"}, "amd", "Radeon RX 6600"},
        {{"Intel(R) Iris(R) Xe Graphics"}, "unsure", "Intel(R) Iris(R) Xe Graphics"},
        {{"Microsoft Basic Display Adapter", std::nullopt, "  ", "Microsoft REMOTE DISPLAY Adapter", "Radeon"}, "amd", "Radeon"},
        {{"Matrox G200 by AMD... or NVIDIA?"}, "unsure", "Matrox G200 by AMD... or NVIDIA?"},
    };
    for (const auto& c : cases) {
        SystemHarness h;
        h.probe.machine.controllers = c.names;
        const auto record = h.value(kMetrics);
        EXPECT_EQ(record["gpu_vendor"], c.vendor) << c.name;
        EXPECT_EQ(record["gpu_name"], c.name);
    }
}

// When the only adapter is filtered out, the name and vendor reported by nvidia-smi fill the
// identity.
TEST(SystemMetrics, NvidiaSmiDecidesTheVendorWhenNoAdapterIsUsable) {
    SystemHarness h;
    h.probe.machine.controllers = std::vector<std::optional<std::string>>{"Microsoft Basic Display Adapter"};
    h.runner.outcomes.emplace("nvidia-smi", smi_output("NVIDIA GeForce GTX 1080, 37 %"));
    auto record = h.value(kMetrics);
    EXPECT_EQ(record["gpu_vendor"], "nvidia");
    EXPECT_EQ(record["gpu_name"], "NVIDIA GeForce GTX 1080");

    // If the device queries cannot run at all, there is no identity and no load source, so the GPU
    // status is unavailable.
    SystemHarness unreachable;
    unreachable.probe.machine.device_queries_error = "COM is not initialised";
    record = unreachable.value(kMetrics);
    EXPECT_EQ(record["gpu_vendor"], "unsure");
    EXPECT_EQ(record["gpu_name"], nullptr);
    EXPECT_EQ(record["source_status"]["gpu"], "unavailable");
}

// Load comes first from engine rows (status ok) and then from nvidia-smi (status fallback). A
// known identity without a load is detected, and nothing at all is unavailable. When nvidia-smi
// supplies the load, its name replaces the adapter's only if non-blank, while its vendor still
// becomes nvidia: " , 55" keeps "Radeon RX 6600" but reports nvidia.
TEST(SystemMetrics, GpuLoadFallsBackFromEnginesToNvidiaSmiToTheIdentity) {
    using platform::GpuEngineRow;
    struct Case {
        const char* what;
        Result<std::vector<GpuEngineRow>> engines;
        std::optional<std::string> smi;  // nvidia-smi output; none: it cannot start
        std::vector<std::optional<std::string>> adapters;
        Json percent;
        const char* status;
        Json name;
        const char* vendor;
    };
    // The 3D row's 40 wins over the Copy row's 12 because render engines are preferred.
    const std::vector<GpuEngineRow> rows = {{"pid_1_engtype_3D", 40}, {"pid_1_engtype_Copy", 12}};
    const Case cases[] = {
        {"engine rows", rows, "GeForce RTX 3060, 90", {"Radeon RX 6600"}, 40.0, "ok", "Radeon RX 6600", "amd"},
        {"no rows: nvidia-smi", std::vector<GpuEngineRow>{}, "GeForce RTX 3060, 90", {"Radeon RX 6600"}, 90.0,
         "fallback", "GeForce RTX 3060", "nvidia"},
        {"query failed: nvidia-smi without a name", make_error("query failed"), " , 55", {"Radeon RX 6600"}, 55.0,
         "fallback", "Radeon RX 6600", "nvidia"},
        {"nothing reads a load", std::vector<GpuEngineRow>{}, std::nullopt, {"Radeon RX 6600"}, nullptr, "detected",
         "Radeon RX 6600", "amd"},
        {"nothing at all", std::vector<GpuEngineRow>{}, "no load here", {}, nullptr, "unavailable", nullptr, "unsure"},
    };
    for (const auto& c : cases) {
        SystemHarness h;
        h.probe.machine.engines = c.engines;
        h.probe.machine.controllers = c.adapters;
        if (c.smi) h.runner.outcomes.emplace("nvidia-smi", smi_output(*c.smi));
        const auto record = h.value(kMetrics);
        EXPECT_EQ(record["gpu_percent"], c.percent) << c.what;
        EXPECT_EQ(record["source_status"]["gpu"], c.status) << c.what;
        EXPECT_EQ(record["gpu_name"], c.name) << c.what;
        EXPECT_EQ(record["gpu_vendor"], c.vendor) << c.what;
    }
}

// Rows typed 3D, Graphics or Compute count as render engines and take precedence: Compute at 5
// beats VideoDecode at 70. Without render rows, the largest other row is used, so VideoDecode 17
// beats Copy 9, giving 17 rather than their sum. Rows without a value count as 0, and 250 is
// capped to 100.
TEST(SystemMetrics, EngineLoadPrefersRenderEnginesAndCapsAt100) {
    using platform::GpuEngineRow;
    const std::pair<std::vector<GpuEngineRow>, float> cases[] = {
        {{{"pid_4_luid_0x1_phys_0_eng_0_engtype_Copy", 12}, {"pid_4_luid_0x1_phys_0_eng_1_engtype_3D", 40}}, 40},
        {{{"x_engtype_VideoDecode", 70}, {"x_engtype_Compute_0", 5}}, 5},
        {{{"x_engtype_Graphics", 3}, {"x_engtype_Copy", 99}}, 3},
        {{{"x_engtype_VideoDecode", 17}, {"x_engtype_Copy", 9}}, 17},
        {{{"x_engtype_VideoEncode", std::nullopt}, {std::nullopt, std::nullopt}}, 0},
        {{{"x_engtype_3D", 250}}, 100},
    };
    // The first row's name labels a failing case in the output.
    for (const auto& [rows, load] : cases) EXPECT_EQ(system::engine_load(rows), load) << rows.front().name.value_or("");
}

// The GPU load and status are served from cache until 5 seconds have passed. At 4.999 s there is
// no new nvidia-smi run or engine query. At 5 s both are queried again, and with no nvidia-smi
// answer left only the detected identity remains.
TEST(SystemMetrics, GpuSampleIsServedFromTheCacheForFiveSeconds) {
    SystemHarness h;
    h.probe.machine.controllers = std::vector<std::optional<std::string>>{"Radeon RX 6600"};
    h.runner.outcomes.emplace("nvidia-smi", smi_output("NVIDIA GeForce RTX 4090, 61"));
    auto first = h.value(kMetrics);
    EXPECT_EQ(first["gpu_vendor"], "nvidia");
    EXPECT_EQ(first["gpu_name"], "NVIDIA GeForce RTX 4090");
    // This count of runner requests made by the first sample is compared after the cached call.
    const auto runs = h.runner.requests.size();

    h.runner.outcomes.clear();
    h.clock.advance(4'999ms);
    auto second = h.value(kMetrics);
    EXPECT_EQ(h.runner.requests.size(), runs);  // nothing was queried
    EXPECT_EQ(h.probe.machine.engine_queries, 1);
    EXPECT_EQ(second["gpu_percent"], 61.0);
    EXPECT_EQ(second["source_status"]["gpu"], "fallback");
    // The cache keeps only load and status; name and vendor are the identity's again.
    EXPECT_EQ(second["gpu_vendor"], "amd");
    EXPECT_EQ(second["gpu_name"], "Radeon RX 6600");

    h.clock.advance(1ms);
    auto third = h.value(kMetrics);
    EXPECT_EQ(h.probe.machine.engine_queries, 2);
    EXPECT_EQ(third["gpu_percent"], nullptr);
    EXPECT_EQ(third["source_status"]["gpu"], "detected");
}

// The chassis type 9 seen first keeps the machine blocked even after the fake machine reports
// desktop type 3 and a minute passes. Each query ran once.
TEST(SystemMetrics, IdentityAndLaptopVerdictAreComputedOncePerProcess) {
    SystemHarness h;
    h.probe.machine.controllers = std::vector<std::optional<std::string>>{"Radeon RX 6600"};
    h.probe.machine.chassis = std::vector<std::vector<std::uint16_t>>{{9}};
    h.value(kMetrics);
    // The machine changes; the verdicts do not.
    h.probe.machine.controllers = std::vector<std::optional<std::string>>{"GeForce RTX 4090"};
    h.probe.machine.chassis = std::vector<std::vector<std::uint16_t>>{{3}};
    h.clock.advance(60s);
    const auto record = h.value(kMetrics);
    EXPECT_EQ(record["gpu_name"], "Radeon RX 6600");
    EXPECT_EQ(record["laptop_blocked"], true);
    EXPECT_EQ(h.probe.machine.controller_queries, 1);
    EXPECT_EQ(h.probe.machine.chassis_queries, 1);
}

// A wall clock before 1970 makes the timestamp conversion fail, and its error text becomes the
// call's error unchanged.
TEST(SystemMetrics, ClockBefore1970FailsTheCall) {
    SystemHarness h;
    h.clock.wall = {-1, 0};
    EXPECT_EQ(h.call(kMetrics).error, "second time provided was later than self");
}

// Chassis types are flattened, sorted, stripped of zeros and deduplicated: {{10, 9}, {9, 0}}
// becomes [9, 10]. Types 9, 10 and 31 count as laptop, while 3, 33 and 65535 do not. Any battery
// blocks. When both queries fail, both messages are joined with "; " and the verdict is unknown. A
// failed chassis query still blocks if a battery is found.
TEST(LaptopVerdict, DecidesFromChassisTypesBatteriesAndErrors) {
    using Chassis = std::vector<std::vector<std::uint16_t>>;
    struct Case {
        Result<Chassis> chassis;
        Result<std::size_t> batteries;
        std::vector<std::uint16_t> types;
        bool blocked;
        const char* status;
        const char* reason;
    };
    const Case cases[] = {
        {Chassis{{3}}, std::size_t{1}, {3}, true, "blocked", "Battery detected."},
        {Chassis{{10, 9}, {9, 0}}, std::size_t{0}, {9, 10}, true, "blocked", "Laptop chassis type detected: [9, 10]"},
        {Chassis{{31}}, std::size_t{2}, {31}, true, "blocked", "Laptop chassis type and battery detected."},
        {Chassis{{0, 3}, {}}, std::size_t{0}, {3}, false, "desktop", "No laptop chassis type or battery detected."},
        {Chassis{{33, 65535}}, std::size_t{0}, {33, 65535}, false, "desktop", "No laptop chassis type or battery detected."},
        {make_error("access denied"), make_error("timed out"), {}, false, "unknown",
         "chassis query failed: access denied; battery query failed: timed out"},
        {make_error("access denied"), std::size_t{1}, {}, true, "blocked", "Battery detected."},
    };
    for (const auto& c : cases) {
        FakeMachine machine;
        machine.chassis = c.chassis;
        machine.batteries = c.batteries;
        FakeDeviceQueries queries(machine);
        const auto verdict = system::decide_laptop_verdict(&queries);
        EXPECT_EQ(verdict.chassis_types, c.types) << c.reason;
        EXPECT_EQ(verdict.blocked, c.blocked) << c.reason;
        EXPECT_EQ(verdict.status, c.status) << c.reason;
        EXPECT_EQ(verdict.reason, c.reason);
    }

    // Without any device queries the verdict is unknown and not blocked, and the reason carries
    // the error under a "wmi unavailable: " prefix.
    const auto unreachable = system::decide_laptop_verdict(make_error("0x80041003"));
    EXPECT_EQ(unreachable.reason, "wmi unavailable: 0x80041003");
    EXPECT_EQ(unreachable.status, "unknown");
    EXPECT_FALSE(unreachable.blocked);
}
