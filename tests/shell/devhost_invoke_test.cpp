// The invoke mode as a developer uses it: a real devhost process, its last line and exit code.
#include "platform/process.hpp"

#include <gtest/gtest.h>

using namespace veltora::platform;

namespace {

// Puts "invoke" before the arguments and runs the binary found at VELTORA_DEVHOST. A failed start
// is reported and replaced by an empty CapturedRun, so the case checks still run.
CapturedRun invoke(std::vector<std::string> args) {
    args.insert(args.begin(), "invoke");
    auto run = native_process_runner().run_captured({VELTORA_DEVHOST, args, std::nullopt, {}});
    EXPECT_TRUE(run.ok()) << run.error();
    return run.ok() ? *run : CapturedRun{};
}

// With no newline, rfind gives npos and npos + 1 wraps to 0, which returns the whole text. The
// envelope must therefore be printed without a trailing newline.
std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }

}  // namespace

// Exit code 0 goes with an ok envelope and 1 with any error envelope. An explicit "{}" behaves
// like passing no arguments.
TEST(DevhostInvoke, PrintsTheEnvelopeLastAndExitsByIt) {
    struct Case {
        std::vector<std::string> args;
        std::string envelope;
        int exit_code;
    };
    const Case cases[] = {
        {{"plugin:app|version"}, R"({"ok":true,"value":"0.1.62"})", 0},
        {{"plugin:app|version", "{}"}, R"({"ok":true,"value":"0.1.62"})", 0},
        {{"launcher_nope"}, R"({"ok":false,"error":"Command launcher_nope not found."})", 1},
        {{"plugin:app|version", "{not json"}, R"({"ok":false,"error":"Arguments are not valid JSON."})", 1},
    };
    for (const auto& c : cases) {
        auto run = invoke(c.args);
        EXPECT_EQ(last_line(run.stdout_text), c.envelope) << c.args[0];
        EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0];
    }
}
