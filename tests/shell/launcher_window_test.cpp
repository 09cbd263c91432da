// The real window under a virtual display: the page loads from the embedded table and
// shows the version it asked for through the window's bridge.
#include "core/json.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace veltora;

TEST(LauncherWindow, ShowsThePageWithTheVersionFromTheBridge) {
    auto& runner = platform::native_process_runner();
    if (!runner.find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path dir = fs::temp_directory_path() / ("veltora-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path report = dir / "smoke.json";

    platform::ChildRequest request{"xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", VELTORA_LAUNCHER}, std::nullopt, {}};
    request.extra_env = {{"VELTORA_LAUNCHER_SMOKE_REPORT", report.string()},
                         {"XDG_DATA_HOME", (dir / "data").string()},
                         {"XDG_CACHE_HOME", (dir / "cache").string()}};
    auto run = runner.run_captured(request);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->stderr_text;

    std::ifstream in(report);
    const Json seen = Json::parse(in, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << run->stderr_text;
    EXPECT_TRUE(seen["version_seen"].get<bool>()) << seen["text"];
    const fs::path screenshot = report.string() + ".png";
    EXPECT_GT(fs::file_size(screenshot), 10'000u);  // a rendered page, not a blank surface
    // Kept beside the test run for a person to look at.
    fs::copy_file(screenshot, "launcher-window.png", fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
}
