// The script commands as a developer drives them: a script signed by veltora-keytool with
// the development key, run and cancelled through `veltora-devhost invoke`.
#include "core/json.hpp"
#include "platform/process.hpp"
#include "scripts/script_fixtures.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace veltora;
using namespace veltora::platform;

namespace {

// One run of the devhost tool. Every stdout line but the last is a progress event, the last line
// is the result envelope, and exit_code stays -1 when the tool could not be run.
struct Invocation {
    std::vector<Json> events;
    Json envelope;
    int exit_code = -1;
};

class DevhostScripts : public ::testing::Test {
protected:
    // Writes the script into the temp folder and has the key tool sign it with the given delivery
    // id. The tool's stdout is parsed as JSON without throwing and is used directly as the run
    // command's arguments. A failed signing records a test failure and returns an empty Json.
    Json sign(const std::string& script, const std::string& delivery_id) {
        const auto path = dir.path() / "tweak_one.sh";
        test_support::write_bytes(path, script);
        auto run = native_process_runner().run_captured(
            {VELTORA_KEYTOOL, {"sign", path.string(), "--delivery-id", delivery_id}, std::nullopt, {}});
        EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->stderr_text : run.error());
        return run.ok() ? Json::parse(run->stdout_text, nullptr, false) : Json();
    }

    Invocation invoke(const std::string& command, const Json& args) {
        auto run = native_process_runner().run_captured(
            {VELTORA_DEVHOST, {"invoke", command, args.dump()}, std::nullopt, {{"LOCALAPPDATA", dir.path().string()}}});
        Invocation out;
        if (!run.ok()) {
            ADD_FAILURE() << run.error();
            return out;
        }
        std::istringstream lines(run->stdout_text);
        std::vector<Json> parsed;
        // Each stdout line is parsed on its own, since the tool writes one JSON document per line.
        for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line, nullptr, false));
        if (!parsed.empty()) {
            out.envelope = parsed.back();
            parsed.pop_back();
        }
        for (auto& line : parsed) {
            // Every line before the envelope must be a progress event, and only its payload is
            // kept.
            EXPECT_EQ(line["event"], "launcher-script-progress");
            out.events.push_back(line["payload"]);
        }
        out.exit_code = run->exit_code;
        return out;
    }

    std::filesystem::path run_root() const { return dir.path() / "VeltoraLauncher" / "script_runs"; }

    test_support::TempDir dir;
};

}  // namespace

TEST_F(DevhostScripts, SignedScriptRunsToSuccessWithOrderedEventsAndNoLeftovers) {
    // The script writes the file named by VELTORA_SUCCESS_FILE, which the run reports as status
    // success with code OK.
    const Json args = sign("echo working\necho ok > \"$VELTORA_SUCCESS_FILE\"\nexit 0\n", "lsd_e2e1");
    auto call = invoke("launcher_run_script", args);

    ASSERT_EQ(call.exit_code, 0) << call.envelope.dump();
    const Json& value = call.envelope["value"];
    EXPECT_EQ(value["status"], "success");
    EXPECT_EQ(value["diagnostic_code"], "OK");
    EXPECT_EQ(value["exit_code"], 0);
    EXPECT_EQ(value["stdout_tail"], "");
    EXPECT_EQ(value["stderr_tail"], "");
    EXPECT_EQ(value["sanitized_error_text"], "");

    // Sequence numbers start at 1 and strictly increase from the preparing phase to the completed
    // phase.
    ASSERT_GE(call.events.size(), 2u);
    EXPECT_EQ(call.events.front()["phase"], "preparing");
    EXPECT_EQ(call.events.front()["sequence"], 1);
    EXPECT_EQ(call.events.front()["delivery_id"], "lsd_e2e1");
    EXPECT_EQ(call.events.back()["phase"], "completed");
    for (std::size_t i = 1; i < call.events.size(); ++i)
        EXPECT_GT(call.events[i]["sequence"].get<std::uint64_t>(), call.events[i - 1]["sequence"].get<std::uint64_t>());
    // The run root stays after the run, but the folder for this delivery is removed.
    EXPECT_TRUE(std::filesystem::is_directory(run_root()));
    EXPECT_FALSE(std::filesystem::exists(run_root() / "lsd_e2e1"));
}

TEST_F(DevhostScripts, BadInputIsRejectedBeforeAnythingRuns) {
    const Json signed_args = sign("echo ok > \"$VELTORA_SUCCESS_FILE\"\n", "lsd_bad1");
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    Json missing = signed_args;
    missing.erase("signature");
    Json tampered = signed_args;
    // Other valid Base64 passes decoding but no longer matches the signed digest.
    tampered["scriptContentBase64"] = "ZWNobyBoaQo=";
    Json negative_timeout = signed_args;
    negative_timeout["timeoutSeconds"] = -1;
    Json foreign_key = signed_args;
    // Names another id from the built-in table, so the key is found but the signature made with
    // the development key does not verify under it.
    foreign_key["signingKeyId"] = "prod-2026-06";
    const Case cases[] = {
        {"launcher_run_script", missing, "Command launcher_run_script: missing required argument signature."},
        {"launcher_run_script", negative_timeout,
         "Command launcher_run_script: argument timeoutSeconds must be an unsigned 64-bit integer."},
        {"launcher_run_script", tampered, "Downloaded script hash does not match the signed delivery metadata."},
        {"launcher_run_script", foreign_key, "Script delivery signature verification failed."},
        {"launcher_cancel_script", Json::object(), "Command launcher_cancel_script: missing required argument deliveryId."},
        {"launcher_cancel_script", Json{{"deliveryId", "./ !"}}, "Invalid script delivery id."},
    };
    // Each case must fail with exactly an ok false envelope carrying the message, exit code 1 and
    // no progress events, and no run folder for the signed delivery may appear.
    for (const auto& c : cases) {
        auto call = invoke(c.command, c.args);
        EXPECT_EQ(call.envelope.dump(), Json({{"ok", false}, {"error", c.error}}).dump());
        EXPECT_EQ(call.exit_code, 1);
        EXPECT_TRUE(call.events.empty()) << c.error;
    }
    EXPECT_FALSE(std::filesystem::exists(run_root() / "lsd_bad1"));
}

TEST_F(DevhostScripts, CancelOfAnIdleDeliveryAnswersNull) {
    auto call = invoke("launcher_cancel_script", Json{{"deliveryId", "lsd_idle"}, {"diagnosticCode", nullptr}});
    // Cancelling a delivery that is not running is not an error; the value is null.
    EXPECT_EQ(call.envelope.dump(), R"({"ok":true,"value":null})");
}
