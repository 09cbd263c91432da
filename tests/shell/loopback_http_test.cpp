// The loopback transport over real HTTP: who gets in, what a command call answers, and the
// event stream, against a host serving the fixture page on a free port.
#include "shell/loopback_http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace veltora::test_support {
// The asset table the host serves. The tests ask it for /, /index.html, an index script, a
// stylesheet and a logo image.
const shell::AssetTable& fixture_page();
}

using namespace veltora;
using namespace veltora::shell;

namespace {

// Holds '-', '_', '.' and '~', the four punctuation characters a devhost token may contain. The
// transport must carry them unchanged in the header and in the events query string.
constexpr const char* kToken = "test-token_1.2~3";

// connect-src names a fixed port rather than the bound one. The page test only compares the served
// header with policy.text(), so that difference does not matter.
ContentPolicy test_policy() {
    const std::string_view domains[] = {"discord.com"};
    return *ContentPolicy::build("http://127.0.0.1:8787", "cdn.discordapp.com", domains);
}

class LoopbackHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A sync command with a required "text" argument; calls that leave it out get the reader's
        // missing-argument error.
        registry.add("test:echo|text", bridge::RunOn::sync, [](bridge::ArgReader& args) -> bridge::Operation {
            return [text = args.string("text")] { return Result<Json>(Json(text)); };
        });
        registry.add("test_fail", bridge::RunOn::sync, [](bridge::ArgReader&) -> bridge::Operation {
            return [] { return Result<Json>(make_error("It failed.")); };
        });
        // Runs on the worker pool, so other calls can still be answered while it blocks.
        // started_promise signals that it is running, and the operation waits on release until
        // release_promise is set.
        registry.add("test_wait", bridge::RunOn::worker, [this](bridge::ArgReader&) -> bridge::Operation {
            return [this] {
                started_promise.set_value();
                release.wait();
                return Result<Json>(Json("released"));
            };
        });
        host = std::make_unique<LoopbackHost>(test_support::fixture_page(), policy, registry, pool, events, kToken);
        // Binding to port 0 lets the system choose a free port. bind returns it, and every client
        // and own_origin use it.
        auto bound = host->bind(0);
        ASSERT_TRUE(bound.ok()) << bound.error();
        port = *bound;
        // serve() blocks, so it runs on its own thread until TearDown calls stop().
        server = std::thread([this] { host->serve(); });
    }

    void TearDown() override {
        // Releases any test_wait call still blocked before the host stops, so its worker can
        // return. The thread is joined only after stop() and before the host is destroyed.
        release_promise.set_value();
        host->stop();
        server.join();
        host.reset();
    }

    // A fresh client for every request, with a 10-second read timeout, so a host that never
    // answers fails the test instead of hanging it.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        return c;
    }
    // The exact Origin the host accepts as its own: scheme, loopback address and the bound port.
    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The command goes into the path as given, so tests pass it either percent-encoded or raw.
    // Passing headers replaces the default valid-token header entirely.
    httplib::Result call(const std::string& encoded_command, const std::string& body,
                         httplib::Headers headers = {{"X-Veltora-Token", kToken}}) const {
        return client().Post(("/ipc/" + encoded_command).c_str(), headers, body, "application/json");
    }

    ContentPolicy policy = test_policy();
    bridge::EventBus events;
    bridge::CommandRegistry registry;
    bridge::WorkerPool pool;
    std::promise<void> started_promise;
    std::promise<void> release_promise;
    // Taken from the first release_promise when the fixture is built. A promise assigned later is
    // not connected to this future.
    std::shared_future<void> release = release_promise.get_future().share();
    std::unique_ptr<LoopbackHost> host;
    std::thread server;
    std::uint16_t port = 0;
};

// Collects an event stream's bytes on its own thread until told to stop.
class StreamReader {
public:
    // The GET runs on a thread of its own. Each chunk is appended under the mutex and waiters are
    // woken, and the receiver returns false once m_quit is set, which aborts the read.
    StreamReader(httplib::Client client, std::string path) : m_client(std::move(client)) {
        m_thread = std::thread([this, path] {
            auto result = m_client.Get(path.c_str(), [this](const char* data, std::size_t length) {
                std::lock_guard lock(m_mutex);
                m_text.append(data, length);
                m_changed.notify_all();
                return !m_quit;
            });
            // Whatever way the request ended, the status is recorded, -1 when no response came,
            // and every waiter is woken through m_ended.
            std::lock_guard lock(m_mutex);
            m_status = result ? result->status : -1;
            m_ended = true;
            m_changed.notify_all();
        });
    }
    // m_quit is set first so the next chunk aborts the read. The client is then stopped to end a
    // read that is waiting for data, and the thread is joined before any member is destroyed.
    ~StreamReader() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_client.stop();
        m_thread.join();
    }
    // Waits (bounded) until the text contains `needle`; returns all text so far.
    std::string wait_for(const std::string& needle) {
        std::unique_lock lock(m_mutex);
        // Also returns early when the stream ends, so callers check the returned text themselves
        // rather than assuming the needle arrived.
        m_changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return m_text.find(needle) != std::string::npos || m_ended; });
        return m_text;
    }
    // True only if the stream ended within 10 seconds.
    bool wait_for_end() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ended; });
    }

private:
    httplib::Client m_client;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_quit = false;
    bool m_ended = false;
    int m_status = 0;
};

}  // namespace

TEST_F(LoopbackHostTest, PrintsItsAddressWithTheToken) {
    // The token sits in the URL fragment, which HTTP clients do not send in requests.
    EXPECT_EQ(host->address(), own_origin() + "/#token=" + kToken);
}

TEST_F(LoopbackHostTest, LetsInOnlyThisHostsOwnPagesAndTheToken) {
    const std::string other_port = "127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1);
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"page without token", "GET", "/", {}, 200},
        {"page from own origin", "GET", "/assets/index-Fx4d5e6f.css", {{"Origin", own_origin()}}, 200},
        {"page by another name", "GET", "/", {{"Host", "localhost:" + std::to_string(port)}}, 403},
        {"page for a rebinding name", "GET", "/", {{"Host", "attacker.example"}}, 403},
        {"page for another port", "GET", "/", {{"Host", other_port}}, 403},
        {"command with token", "POST", "/ipc/test_fail", {{"X-Veltora-Token", kToken}}, 200},
        {"command without token", "POST", "/ipc/test_fail", {}, 403},
        {"command with wrong token", "POST", "/ipc/test_fail", {{"X-Veltora-Token", "test-token_1.2~4"}}, 403},
        {"command with token prefix", "POST", "/ipc/test_fail", {{"X-Veltora-Token", "test-token"}}, 403},
        {"command from own origin", "POST", "/ipc/test_fail",
         {{"X-Veltora-Token", kToken}, {"Origin", own_origin()}}, 200},
        {"command from foreign origin", "POST", "/ipc/test_fail",
         {{"X-Veltora-Token", kToken}, {"Origin", "http://attacker.example"}}, 403},
        {"command from opaque origin", "POST", "/ipc/test_fail", {{"X-Veltora-Token", kToken}, {"Origin", "null"}},
         403},
        {"command for foreign host", "POST", "/ipc/test_fail",
         {{"X-Veltora-Token", kToken}, {"Host", "attacker.example"}}, 403},
        {"events without token", "GET", "/events", {}, 403},
        {"events with wrong token", "GET", "/events?token=nope", {}, 403},
        {"events with header token only", "GET", "/events", {{"X-Veltora-Token", kToken}}, 403},
        {"events from foreign origin", "GET", std::string("/events?token=") + kToken,
         {{"Origin", "http://attacker.example"}}, 403},
    };
    // POSTs send "{}", so an admitted test_fail reaches its handler and answers 200 with an error
    // envelope. That separates it from a 403 refusal.
    for (const auto& c : cases) {
        auto result = c.method == "GET" ? client().Get(c.path.c_str(), c.headers)
                                        : client().Post(c.path.c_str(), c.headers, "{}", "application/json");
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
    }
}

TEST_F(LoopbackHostTest, ServesThePageWithThePolicyOnTheDocument) {
    auto document = client().Get("/");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    EXPECT_EQ(document->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Only the document carries the policy header; the script response is checked below to have
    // none.
    EXPECT_EQ(document->get_header_value("Content-Security-Policy"), policy.text());
    EXPECT_NE(document->body.find("<div id=\"root\"></div>"), std::string::npos);
    auto by_name = client().Get("/index.html");
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->body, document->body);

    // Browsers ask for Brotli; the answer is the file itself, not compressed a second time.
    auto script = client().Get("/assets/index-Fx1a2b3c.js", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // No Content-Encoding header even though the request accepts compressed encodings, so the body
    // is the table's bytes.
    EXPECT_FALSE(script->has_header("Content-Encoding"));
    EXPECT_FALSE(script->has_header("Content-Security-Policy"));
    EXPECT_NE(script->body.find("fixture"), std::string::npos);

    auto image = client().Get("/assets/logo-Fx7a8b9c.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    // Bytes 1 to 3 of the PNG signature spell "PNG", so the image came back unaltered and not as
    // text.
    EXPECT_EQ(image->body.substr(1, 3), "PNG");

    // A directory path and a GET on a command path both give 404: only POST reaches commands, and
    // only listed files are served.
    for (const char* path : {"/missing.js", "/assets/", "/ipc/test_fail"}) {
        auto missing = client().Get(path);
        ASSERT_TRUE(missing) << path;
        EXPECT_EQ(missing->status, 404) << path;
    }
}

// Every outcome is HTTP 200 with a JSON envelope, including unknown commands, bad JSON and missing
// arguments. The name may arrive percent-encoded or raw, non-ASCII text comes back unescaped, and
// an empty body counts as no arguments.
TEST_F(LoopbackHostTest, AnswersEveryCallWithTheEnvelope) {
    struct Case {
        std::string command;
        std::string body;
        std::string envelope;
    };
    const Case cases[] = {
        {"test%3Aecho%7Ctext", R"({"text":"hé"})", R"({"ok":true,"value":"hé"})"},
        {"test:echo|text", R"({"text":"raw"})", R"({"ok":true,"value":"raw"})"},
        {"test%3Aecho%7Ctext", "{}", R"({"ok":false,"error":"Command test:echo|text: missing required argument text."})"},
        {"test_fail", "", R"({"ok":false,"error":"It failed."})"},
        {"test_fail", "{not json", R"({"ok":false,"error":"Arguments are not valid JSON."})"},
        {"launcher_nope", "{}", R"({"ok":false,"error":"Command launcher_nope not found."})"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.body);
        ASSERT_TRUE(result) << c.command;
        EXPECT_EQ(result->status, 200) << c.command;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(result->body, c.envelope) << c.command << " " << c.body;
    }
}

TEST_F(LoopbackHostTest, AnswersSyncCallsWhileAWorkerCallRuns) {
    // The blocking call runs on another thread, and the test waits until its operation has begun,
    // so the echo below surely overlaps it.
    auto waiting = std::async(std::launch::async, [this] { return call("test_wait", "{}"); });
    started_promise.get_future().wait();
    auto echo = call("test%3Aecho%7Ctext", R"({"text":"meanwhile"})");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->body, R"({"ok":true,"value":"meanwhile"})");
    // A zero wait that times out shows the worker call is still blocked after the echo was
    // answered.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Releases the blocked call. Setting the same promise a second time would throw
    // std::future_error.
    release_promise.set_value();
    release_promise = std::promise<void>();  // TearDown releases a fresh one
    auto released = waiting.get();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->body, R"({"ok":true,"value":"released"})");
}

TEST_F(LoopbackHostTest, StreamsEventsInOrderAndEndsTheStreamOnStop) {
    StreamReader reader(client(), std::string("/events?token=") + kToken);
    // The stream opens with an ": open" comment, so waiting for it means the events below are
    // emitted only once the stream is live.
    ASSERT_NE(reader.wait_for(": open\n\n").find(": open"), std::string::npos);

    // The newline inside "text" is escaped by the JSON encoding, so each event stays on one data
    // line. Events arrive in emit order, each as an event line, a data line and a blank line.
    events.emit("launcher-script-progress", Json{{"phase", "preparing"}, {"text", "a\nb"}});
    events.emit("updater-download-progress", Json(42));
    const std::string text = reader.wait_for("data: 42\n\n");
    EXPECT_NE(text.find("event: launcher-script-progress\ndata: {\"phase\":\"preparing\",\"text\":\"a\\nb\"}\n\n"
                        "event: updater-download-progress\ndata: 42\n\n"),
              std::string::npos)
        << text;

    // Stopping the host must also end the stream that is already open.
    host->stop();
    EXPECT_TRUE(reader.wait_for_end());
}
