// `veltora-devhost serve` as a developer starts it: the one address line, the token from the
// environment, refusals of bad options, and a clean end on SIGTERM.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include <unistd.h>

using namespace veltora::platform;
namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Gives an empty string while the file is missing or not yet written, which first_line treats as
// no output yet.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A started devhost that is always ended, by its own pid, when the test leaves.
class ServedDevhost {
public:
    // Port 0 lets the system pick a free port, and stdout and stderr go to files in this
    // instance's own directory. When the start fails, m_child stays empty, and the destructor and
    // first_line both check for that.
    explicit ServedDevhost(Env env) {
        fs::create_directories(m_dir);
        auto child = native_process_runner().start(
            {VELTORA_DEVHOST, {"serve", "--port", "0", "--exit-with-parent"}, std::nullopt, std::move(env)},
            m_dir / "out", m_dir / "err");
        EXPECT_TRUE(child.ok()) << child.error();
        if (child.ok()) m_child = std::move(*child);
    }
    // The tree is killed only while the child still runs. The child is then waited on before its
    // directory and output files are removed.
    ~ServedDevhost() {
        if (m_child && !m_child->try_wait()) native_process_runner().kill_tree(m_child->pid());
        if (m_child) m_child->wait();
        fs::remove_all(m_dir);
    }
    // The first line of its output, once it is complete (bounded wait).
    std::string first_line() {
        // Polls every 10 ms for at most 10 seconds, and stops early once the child has exited. The
        // empty result then makes the caller's regex match fail and print the empty line.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = read_text(m_dir / "out");
            if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
            if (m_child && m_child->try_wait()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    // Dereferences without a check, so call it only after first_line matched, which means the
    // start succeeded.
    RunningChild& child() { return *m_child; }

private:
    // Shared by all instances, so two devhosts in one test get different directories; the pid
    // keeps names apart across concurrent test processes.
    static inline int s_count = 0;
    fs::path m_dir = fs::temp_directory_path() /
                     ("veltora-serve-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count));
    std::unique_ptr<RunningChild> m_child;
};

// Runs the devhost to completion with the extra environment added. A failed start becomes an empty
// CapturedRun.
CapturedRun run_devhost(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    auto run = native_process_runner().run_captured({VELTORA_DEVHOST, std::move(args), std::nullopt, std::move(env)});
    EXPECT_TRUE(run.ok()) << run.error();
    return run.ok() ? *run : CapturedRun{};
}

}  // namespace

TEST(DevhostServe, PrintsTheAddressWithTheGivenTokenAndEndsOnSigterm) {
    // A token given in VELTORA_DEVHOST_TOKEN is printed unchanged in the address fragment, and the
    // port captured from that line is used to reach the server.
    ServedDevhost devhost(Env{{"VELTORA_DEVHOST_TOKEN", "given-token"}});
    const std::string line = devhost.first_line();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/#token=given-token)")))
        << line;

    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    // ':' and '|' of the command name are percent-encoded in the path, and the token travels in
    // the X-Veltora-Token header.
    auto version = client.Post("/ipc/plugin%3Aapp%7Cversion", {{"X-Veltora-Token", "given-token"}}, "{}",
                               "application/json");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, R"({"ok":true,"value":"0.1.62"})");
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->has_header("Content-Security-Policy"));

    // The destructor would kill the tree anyway. Sending SIGTERM here checks that the server ends
    // by itself with exit code 0.
    ASSERT_EQ(::kill(static_cast<pid_t>(devhost.child().pid()), SIGTERM), 0);
    EXPECT_EQ(devhost.child().wait(), 0);
}

TEST(DevhostServe, MakesAFreshTokenPerStart) {
    // With no token in the environment, each start makes a token of 64 lowercase hex digits, so
    // two servers running side by side must print different ones.
    const std::regex address(R"(listening on http://127\.0\.0\.1:\d+/#token=([0-9a-f]{64}))");
    std::smatch first, second;
    ServedDevhost one(Env{}), two(Env{});
    const std::string line_one = one.first_line(), line_two = two.first_line();
    ASSERT_TRUE(std::regex_match(line_one, first, address)) << line_one;
    ASSERT_TRUE(std::regex_match(line_two, second, address)) << line_two;
    EXPECT_NE(first[1].str(), second[1].str());
}

// Exit code 1 means the option parsed but the value is out of range, or the token is malformed or
// empty. Exit code 2 means a missing option value or an unknown option, and its stderr is not
// compared. No case writes anything to stdout.
TEST(DevhostServe, RefusesBadOptionsAndTokens) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        int exit_code;
        std::string error;
    };
    const Case cases[] = {
        {{"serve", "--port", "65536"}, {}, 1, "veltora-devhost: --port takes a number from 0 to 65535."},
        {{"serve", "--port", "80x"}, {}, 1, "veltora-devhost: --port takes a number from 0 to 65535."},
        {{"serve", "--port"}, {}, 2, ""},
        {{"serve", "--verbose"}, {}, 2, ""},
        {{"serve"}, {{"VELTORA_DEVHOST_TOKEN", "a b"}}, 1,
         "veltora-devhost: VELTORA_DEVHOST_TOKEN: The token must be 1 to 256 characters of A-Z, a-z, 0-9, '-', '.', "
         "'_' and '~'."},
        {{"serve"}, {{"VELTORA_DEVHOST_TOKEN", ""}}, 1, ""},
    };
    for (const auto& c : cases) {
        auto run = run_devhost(c.args, c.env);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back();
        if (!c.error.empty()) {
            EXPECT_EQ(run.stderr_text, c.error);
        }
        EXPECT_EQ(run.stdout_text, "");
    }
}
