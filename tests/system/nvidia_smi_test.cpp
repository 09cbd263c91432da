// The nvidia-smi query: its CSV lines and the order in which the programs are tried.
#include "support/fake_system.hpp"

#include "system/gpu.hpp"

using namespace veltora;
using namespace veltora::test_support;

// Each non-blank line is split at its last comma, with any '%' signs, spaces and carriage return
// dropped from the load. Lines whose load does not parse, such as [N/A], are skipped, and the
// highest load is kept, clamped to 0 to 100. The name comes from the first accepted line that is
// not a Microsoft basic adapter, but that adapter's load still counts. Output without any readable
// load is rejected.
TEST(NvidiaSmi, ParsesNameAndTheHighestLoad) {
    struct Case {
        const char* output;
        bool accepted;
        std::optional<std::string> name;
        float load;
    };
    const Case cases[] = {
        {"NVIDIA GeForce RTX 3080, 37 %", true, "NVIDIA GeForce RTX 3080", 37},
        {"NVIDIA GeForce RTX 3080, 37%%\r\n", true, "NVIDIA GeForce RTX 3080", 37},
        {"GPU A, 20\nGPU B, 85\n", true, "GPU A", 85},
        {"Tesla T4, [N/A]\nTesla T4, 12.5", true, "Tesla T4", 12.5f},
        {"Quadro, Sync, Edition, 7", true, "Quadro, Sync, Edition", 7},  // only the last comma splits
        {"\n\n  \nGPU, 250\nGPU, -3\n", true, "GPU", 100},
        {"42", true, std::nullopt, 42},  // no comma: no name
        {"Microsoft Basic Display Adapter, 10\nRTX A2000, 5", true, "RTX A2000", 10},
        {"GPU, [N/A]\nGPU, N/A %", false, std::nullopt, 0},
        {"", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto reading = system::parse_nvidia_smi(c.output);
        ASSERT_EQ(reading.has_value(), c.accepted) << c.output;
        if (!reading) continue;
        EXPECT_EQ(reading->name, c.name) << c.output;
        EXPECT_EQ(reading->load, c.load) << c.output;
    }
}

// The programs are tried in list order. A non-zero exit status, or output without a load, moves on
// to the next program.
TEST(NvidiaSmi, TriesEachProgramUntilOneAnswersWithALoad) {
    FakeProcessRunner runner;
    const std::vector<std::string> programs = {"nvidia-smi", "/opt/nvidia/nvidia-smi"};
    runner.outcomes.emplace("nvidia-smi", smi_output("GPU, 50", 1));  // a failing first program is passed over
    runner.outcomes.emplace("/opt/nvidia/nvidia-smi", smi_output("GPU, 60"));
    auto reading = system::query_nvidia_smi(runner, programs);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->load, 60);
    ASSERT_EQ(runner.requests.size(), 2u);
    EXPECT_EQ(runner.requests[0].args,
              (std::vector<std::string>{"--query-gpu=name,utilization.gpu", "--format=csv,noheader,nounits"}));

    runner.requests.clear();
    runner.outcomes.clear();
    runner.outcomes.emplace("nvidia-smi", smi_output("No devices were found"));
    // The first program answers with no load and the second has no registered outcome, so no
    // reading results. Both are still attempted.
    EXPECT_FALSE(system::query_nvidia_smi(runner, programs));  // the second cannot start
    EXPECT_EQ(runner.requests.size(), 2u);
}
