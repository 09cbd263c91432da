// Restore-point commands against a fake PowerShell that records what reached it.
#include "support/fake_system.hpp"

#include "support/scoped_path.hpp"
#include "system/restore_points.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace veltora;
using namespace veltora::test_support;
namespace fs = std::filesystem;

namespace {

// The file is read whole in binary. An absent file returns nullopt, which lets callers tell a
// missing name or sequence apart from an empty one.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// This holds one PowerShell invocation as recorded in a call-N folder under m_dir.
struct PowerShellCall {
    std::string kind;
    std::string script;
    std::string arguments;  // the four fixed flags and the number of arguments
    std::optional<std::string> name;
    std::optional<std::string> sequence;
};

// Both entries carry keys in mixed order, one has an extra key, and they use two date formats. The
// list reply must reorder the keys and drop the extra one.
const char* const kTwoPoints =
    R"({"restore_points":[{"sequence_number":12,"description":"Veltora - Before Tweaks","created_at":"2024-05-01T08:30:00.0000000Z","restore_point_type":0,"extra":true},)"
    R"({"restore_point_type":12,"created_at":"20240401000000.000000-000","description":"Windows Update","sequence_number":11}],"error":null})";

// The fixture runs real processes with the fixture folder first on PATH. Each test gets its own
// temporary folder, handed over through VELTORA_FAKE_PS_DIR.
class RestorePointsTest : public ::testing::Test {
protected:
    RestorePointsTest() : m_harness(&platform::native_process_runner()) {
        fs::create_directories(m_dir);
        ::setenv("VELTORA_FAKE_PS_DIR", m_dir.c_str(), 1);
        // An empty default list lets any create or delete that lists afterwards receive valid
        // output.
        answer("list", R"({"restore_points":[],"error":null})");
    }
    // The destructor body runs before the members are destroyed, so the folder is removed first
    // and the PATH guard restores PATH last.
    ~RestorePointsTest() override {
        ::unsetenv("VELTORA_FAKE_PS_DIR");
        fs::remove_all(m_dir);
    }

    // This stages stdout, stderr and the exit code for one kind of call as three files in m_dir.
    void answer(const std::string& kind, const std::string& out, int exit_code = 0, const std::string& err = "") {
        std::ofstream(m_dir / (kind + ".out"), std::ios::binary) << out;
        std::ofstream(m_dir / (kind + ".err"), std::ios::binary) << err;
        std::ofstream(m_dir / (kind + ".exit")) << exit_code;
    }

    // Folders call-0, call-1 and so on are read in order until the first missing one, giving the
    // calls in the order they were made. Absent kind, script, flags or argc files read as empty
    // text.
    std::vector<PowerShellCall> calls() const {
        std::vector<PowerShellCall> out;
        for (int i = 0;; ++i) {
            const auto call = m_dir / ("call-" + std::to_string(i));
            if (!fs::exists(call)) return out;
            out.push_back({read_file(call / "kind").value_or(""), read_file(call / "script").value_or(""),
                           read_file(call / "flags").value_or("") + " / " + read_file(call / "argc").value_or(""),
                           read_file(call / "name"), read_file(call / "sequence")});
        }
    }

    bridge::Reply call(std::string_view command, const Json& args = Json::object()) { return m_harness.call(command, args); }
    FakeMachine& machine() { return m_harness.probe.machine; }

private:
    // Declared first, this member is built before the harness and destroyed after it, so the PATH
    // prefix covers every call the harness makes.
    ScopedPathPrefix m_path{VELTORA_TEST_FIXTURES "/fake-powershell-restore"};
    // The process id and test name keep concurrent runs and separate tests from sharing a folder.
    fs::path m_dir = fs::temp_directory_path() / ("veltora-restore-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    SystemHarness m_harness;
};

}  // namespace

// The trailing CRLF is tolerated. An argc of 5 means the script is the only argument after the
// four fixed flags.
TEST_F(RestorePointsTest, ListAnswersTheScriptsPointsInTheRecordsKeyOrder) {
    answer("list", std::string(kTwoPoints) + "\r\n");
    auto reply = call("launcher_get_restore_points");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(json_dump(reply.value),
              R"({"restore_points":[{"sequence_number":12,"description":"Veltora - Before Tweaks","created_at":"2024-05-01T08:30:00.0000000Z","restore_point_type":0},)"
              R"({"sequence_number":11,"description":"Windows Update","created_at":"20240401000000.000000-000","restore_point_type":12}],"error":null})");

    const auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].script, system::kListRestorePointsScript);
    EXPECT_EQ(made[0].arguments, "-NoProfile -ExecutionPolicy Bypass -Command / 5\n");
    EXPECT_FALSE(made[0].name);
    EXPECT_FALSE(made[0].sequence);
}

// A missing error key is answered as null, and 4294967295, the largest unsigned 32-bit value, is
// accepted.
TEST_F(RestorePointsTest, ListAcceptsOneEntryAMissingErrorAndAnErrorText) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"restore_points":[{"sequence_number":4294967295,"description":"","created_at":"x","restore_point_type":0}]})",
         R"({"restore_points":[{"sequence_number":4294967295,"description":"","created_at":"x","restore_point_type":0}],"error":null})"},
        {R"({"restore_points":[],"error":"partial"})", R"({"restore_points":[],"error":"partial"})"},
    };
    for (const auto& [output, expected] : cases) {
        answer("list", output);
        auto reply = call("launcher_get_restore_points");
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(json_dump(reply.value), expected);
    }
}

// Every rejection carries the same prefix. Cases with a null detail check only that prefix.
TEST(RestorePointList, RejectsOutputOfTheWrongShape) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"WARNING: something", nullptr},
        {"[]", "expected a JSON object"},
        {R"({"error":null})", "missing key restore_points"},
        {R"({"restore_points":{}})", "restore_points must be an array"},
        {R"({"restore_points":[{"sequence_number":1,"created_at":"x","restore_point_type":0}]})",
         "missing key restore_points[0].description"},
        {R"({"restore_points":[{"sequence_number":-1,"description":"","created_at":"x","restore_point_type":0}]})",
         "restore_points[0].sequence_number must be an unsigned 32-bit integer"},
        {R"({"restore_points":[{"sequence_number":4294967296,"description":"","created_at":"x","restore_point_type":0}]})",
         "restore_points[0].sequence_number must be an unsigned 32-bit integer"},
        {R"({"restore_points":[{"sequence_number":1,"description":"","created_at":"x","restore_point_type":1.5}]})",
         "restore_points[0].restore_point_type must be an unsigned 32-bit integer"},
        {R"({"restore_points":[{"sequence_number":1,"description":7,"created_at":"x","restore_point_type":1}]})",
         "restore_points[0].description must be a string"},
        {R"({"restore_points":[],"error":5})", "error must be a string or null"},
    };
    for (const auto& [output, detail] : cases) {
        const auto parsed = system::parse_restore_points(output);
        ASSERT_FALSE(parsed.ok()) << output;
        const auto& error = parsed.error();
        EXPECT_TRUE(error.starts_with("Failed to parse restore point data: ")) << output << " -> " << error;
        if (detail) {
            EXPECT_EQ(error, std::string("Failed to parse restore point data: ") + detail);
        }
    }
}

// The script's stderr is passed through verbatim as the error. A PowerShell that cannot be started
// gets the "Failed to run PowerShell" prefix instead.
TEST_F(RestorePointsTest, RunnerFailuresPassThroughUnchanged) {
    answer("list", "", 1, "Get-ComputerRestorePoint : Access is denied.");
    EXPECT_EQ(call("launcher_get_restore_points").error, "Get-ComputerRestorePoint : Access is denied.");

    ::setenv("PATH", "/nonexistent", 1);  // restored by the fixture's PATH guard
    EXPECT_EQ(call("launcher_get_restore_points").error, "Failed to run PowerShell: No such file or directory");
}

// The name is trimmed and handed over apart from the script. The script text stays the fixed
// constant, the argument count stays 5, and none of the injected text appears in it. A list call
// follows the create.
TEST_F(RestorePointsTest, HostileNameReachesTheScriptOnlyThroughTheEnvironment) {
    const std::string hostile = "it's \"quoted\"; Remove-Item C:\\ -Recurse; $(Stop-Computer) `whoami` $env:PATH\n&|<>";
    answer("list", kTwoPoints);
    auto reply = call("launcher_create_restore_point", {{"name", "  " + hostile + "  "}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["restore_points"].size(), 2u);  // the list read back after creating

    const auto made = calls();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].kind, "create");
    EXPECT_EQ(made[0].script, system::kCreateRestorePointScript);
    EXPECT_EQ(made[0].script.find("Stop-Computer"), std::string::npos);
    EXPECT_EQ(made[0].name, hostile);
    EXPECT_EQ(made[0].arguments, "-NoProfile -ExecutionPolicy Bypass -Command / 5\n");
    EXPECT_EQ(made[1].kind, "list");
    EXPECT_FALSE(made[1].name);
}

// Whitespace, including the ideographic space U+3000, is trimmed first, and an empty result takes
// the default. The name is then cut to 96 UTF-16 units. 95 letters plus the two-unit emoji would
// need 97, so the emoji is dropped whole. 94 plus 2 fits exactly.
TEST_F(RestorePointsTest, NamesAreTrimmedDefaultedAndCutToWholeCharacters) {
    const std::string hundred(100, 'n');
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    const std::pair<std::string, std::string> cases[] = {
        {" \t\u3000 ", "Veltora - Before Tweaks"},
        {"", "Veltora - Before Tweaks"},
        {hundred, hundred.substr(0, 96)},
        {std::string(96, 'a') + "  ", std::string(96, 'a')},
        {std::string(95, 'a') + emoji + "b", std::string(95, 'a')},  // never half of a surrogate pair
        {std::string(94, 'a') + emoji + "b", std::string(94, 'a') + emoji},
        {"Caf\xC3\xA9 \xE2\x80\x94 avant", "Caf\xC3\xA9 \xE2\x80\x94 avant"},
    };
    for (const auto& [requested, expected] : cases) EXPECT_EQ(system::restore_point_name(requested), expected);

    // A blank name sent through the command reaches PowerShell as the default.
    ASSERT_TRUE(call("launcher_create_restore_point", {{"name", "   "}}).ok);
    EXPECT_EQ(calls().at(0).name, "Veltora - Before Tweaks");
}

// Without elevation the call fails before any process starts. A failing create passes its stderr
// through and skips the listing. A successful create whose follow-up list is unparsable reports
// the parse error.
TEST_F(RestorePointsTest, CreateNeedsElevationAndReportsTheScriptsFailure) {
    machine().elevated = false;
    EXPECT_EQ(call("launcher_create_restore_point", {{"name", "x"}}).error,
              "Restart Veltora Launcher as administrator before creating a restore point.");
    EXPECT_TRUE(calls().empty());

    machine().elevated = true;
    answer("create", "", 1,
           "Could not create restore point. SystemRestore.CreateRestorePoint returned code 1058. | Service disabled");
    EXPECT_EQ(call("launcher_create_restore_point", {{"name", "x"}}).error,
              "Could not create restore point. SystemRestore.CreateRestorePoint returned code 1058. | Service disabled");
    EXPECT_EQ(calls().size(), 1u);  // no listing after a failure

    answer("create", "");
    answer("list", "oops");
    EXPECT_TRUE(call("launcher_create_restore_point", {{"name", "x"}}).error.starts_with(
        "Failed to parse restore point data: "));
}

// Zero is refused before anything runs. 3000000000 fits in 32 unsigned bits, so it reaches the
// script, which rejects it itself. Only the successful delete is followed by a list, which gives
// four calls.
TEST_F(RestorePointsTest, DeleteHandsTheNumberToTheScriptAndListsAfterwards) {
    EXPECT_EQ(call("launcher_delete_restore_point", {{"sequenceNumber", 0u}}).error,
              "Invalid restore point sequence number.");
    EXPECT_TRUE(calls().empty());

    answer("list", kTwoPoints);
    ASSERT_TRUE(call("launcher_delete_restore_point", {{"sequenceNumber", 13u}}).ok);
    answer("delete", "", 1, "Invalid restore point sequence number.");
    EXPECT_EQ(call("launcher_delete_restore_point", {{"sequenceNumber", 3000000000u}}).error,
              "Invalid restore point sequence number.");
    answer("delete", "", 1, "Windows returned code 5 while deleting restore point #12.");
    EXPECT_EQ(call("launcher_delete_restore_point", {{"sequenceNumber", 12u}}).error,
              "Windows returned code 5 while deleting restore point #12.");

    const auto made = calls();
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0].kind, "delete");
    EXPECT_EQ(made[0].script, system::kDeleteRestorePointScript);
    EXPECT_EQ(made[0].sequence, "13");
    EXPECT_EQ(made[1].kind, "list");
    EXPECT_EQ(made[2].sequence, "3000000000");
    EXPECT_EQ(made[3].sequence, "12");
}

// Arguments are checked before any process runs. The string "7" is not coerced to a number, and a
// value of 4294967296 exceeds the 32-bit range.
TEST_F(RestorePointsTest, BadArgumentsAreRejectedBeforeAnythingRuns) {
    const std::pair<Json, const char*> cases[] = {
        {Json::object(), "Command launcher_delete_restore_point: missing required argument sequenceNumber."},
        {{{"sequenceNumber", -1}}, "Command launcher_delete_restore_point: argument sequenceNumber must be an unsigned 32-bit integer."},
        {{{"sequenceNumber", 1.5}}, "Command launcher_delete_restore_point: argument sequenceNumber must be an unsigned 32-bit integer."},
        {{{"sequenceNumber", 4294967296u}}, "Command launcher_delete_restore_point: argument sequenceNumber must be an unsigned 32-bit integer."},
        {{{"sequenceNumber", "7"}}, "Command launcher_delete_restore_point: argument sequenceNumber must be an unsigned 32-bit integer."},
    };
    for (const auto& [args, error] : cases) EXPECT_EQ(call("launcher_delete_restore_point", args).error, error);
    EXPECT_EQ(call("launcher_create_restore_point", {{"name", 5}}).error,
              "Command launcher_create_restore_point: argument name must be a string.");
    EXPECT_EQ(call("launcher_create_restore_point").error,
              "Command launcher_create_restore_point: missing required argument name.");
    EXPECT_TRUE(calls().empty());
}
