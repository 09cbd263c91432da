#include "shell/loopback_http.hpp"

#include "core/json.hpp"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace veltora::shell {
namespace {

using namespace std::chrono_literals;

// Binding only to the IPv4 loopback address keeps the server off other interfaces, and own_host
// expects exactly this text in Host.
constexpr std::string_view kLoopback = "127.0.0.1";
// Each open event stream and each command in flight holds one of these threads, and a
// script run may hold one for hours.
constexpr std::size_t kServerThreads = 32;
// A comment line this often tells a vanished browser from a quiet one.
constexpr auto kStreamKeepAlive = 15s;

// One browser's event stream: the bus's delivery thread queues frames, the server thread
// that holds the connection writes them out.
struct EventStream {
    std::mutex mutex;  // guards `frames` and `closed`
    std::condition_variable changed;
    std::deque<std::string> frames;
    // Once set, the writer ends the response even if frames are still queued.
    bool closed = false;

    // push and close notify after unlocking, so a woken writer does not block at once on the
    // mutex.
    void push(std::string frame) {
        {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        }
        changed.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

// The comparison takes the same time for inputs of equal length; a length mismatch returns early.
// An empty expected token never matches, so a host with an empty token refuses every command and
// stream.
bool same_secret(std::string_view given, std::string_view expected) {
    return !expected.empty() && given.size() == expected.size() &&
           sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Answers with a fixed body. A sized provider keeps the server from compressing the
// answer again (it would, at top Brotli quality, on every request for a script).
void answer(httplib::Response& res, int status, std::string content_type, std::string body) {
    // The shared_ptr keeps the body alive for the provider, which the server calls after answer
    // has returned. Empty bodies are set directly.
    res.status = status;
    if (body.empty()) {
        res.set_content("", content_type);
        return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), content_type,
                             [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, length);
                             });
}

// Every refusal is a 403 plain-text line, e.g. "Forbidden: missing or wrong token.\n".
void forbid(httplib::Response& res, std::string reason) {
    answer(res, 403, "text/plain; charset=utf-8", "Forbidden: " + std::move(reason) + "\n");
}

}  // namespace

struct LoopbackHost::State {
    // The page, policy, registry, pool and bus are held by reference, so the caller's objects must
    // outlive the host.
    const AssetTable& page;
    const ContentPolicy& policy;
    const bridge::CommandRegistry& registry;
    bridge::Dispatcher dispatcher;
    bridge::EventBus& events;
    const std::string token;
    httplib::Server server;
    // Stays 0 until bind succeeds; own_host, and so every Host check, uses it.
    std::uint16_t port = 0;

    // Sync commands run one after another, as they do on the window's main thread.
    std::mutex sync_commands;

    std::mutex mutex;  // guards `stopping` and `streams`
    bool stopping = false;
    // Keyed by the raw pointer so a stream's release callback can erase its own entry; the
    // shared_ptr keeps each stream alive for stop().
    std::map<EventStream*, std::shared_ptr<EventStream>> streams;
    // True from just before the listen loop until it returns; it is atomic because stop and the
    // destructor poll it from another thread.
    std::atomic<bool> serving = false;

    State(const AssetTable& page_, const ContentPolicy& policy_, const bridge::CommandRegistry& registry_,
          bridge::WorkerPool& pool, bridge::EventBus& events_, std::string token_)
        : page(page_), policy(policy_), registry(registry_), dispatcher(registry_, pool), events(events_),
          token(std::move(token_)) {}

    std::string own_host() const { return std::string(kLoopback) + ":" + std::to_string(port); }
    std::string own_origin() const { return "http://" + own_host(); }

    // Host and Origin, on every request: a page elsewhere, or a name that merely resolves
    // to this machine, gets nothing at all.
    bool admitted(const httplib::Request& req, httplib::Response& res) const {
        const bool host_ok = req.get_header_value_count("Host") == 1 && req.get_header_value("Host") == own_host();
        const auto origins = req.get_header_value_count("Origin");
        const bool origin_ok = origins == 0 || (origins == 1 && req.get_header_value("Origin") == own_origin());
        if (host_ok && origin_ok) return true;
        forbid(res, "this host answers only pages of " + own_origin() + ".");
        return false;
    }

    void route(const httplib::Request& req, httplib::Response& res) {
        // POST is routed only under /ipc/, and /events only for GET. Any other GET or HEAD is
        // treated as an asset path, with "/" mapped to "/index.html", and everything else gets a
        // 404.
        if (req.method == "POST" && req.path.starts_with("/ipc/")) return invoke(req, res);
        if (req.method == "GET" && req.path == "/events") return open_events(req, res);
        if (req.method == "GET" || req.method == "HEAD") return serve_page(req.path == "/" ? "/index.html" : req.path, res);
        answer(res, 404, "text/plain; charset=utf-8", "Not found\n");
    }

    void serve_page(std::string_view path, httplib::Response& res) const {
        // respond_with_asset decides the status, content type and policy; the policy header is set
        // only when it is non-empty.
        AssetResponse asset = respond_with_asset(page, policy, path);
        if (!asset.content_security_policy.empty()) {
            res.set_header("Content-Security-Policy", asset.content_security_policy);
        }
        answer(res, asset.status, std::move(asset.content_type), std::move(asset.body));
    }

    void invoke(const httplib::Request& req, httplib::Response& res) {
        // The token is checked before anything in the request is parsed.
        if (!same_secret(req.get_header_value(std::string(kTokenHeader)), token)) {
            return forbid(res, "missing or wrong token.");
        }
        // The command name is the rest of the path, so "/ipc/greet" gives "greet".
        const std::string command = req.path.substr(std::strlen("/ipc/"));
        // An empty body means no arguments. Other text is parsed with exceptions off, and invalid
        // JSON yields a discarded value that is answered as a failure.
        const Json args = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
        bridge::Reply reply;
        if (args.is_discarded()) {
            reply = bridge::Reply::failure("Arguments are not valid JSON.");
        } else if (const auto* found = registry.find(command); found && found->run_on == bridge::RunOn::sync) {
            std::lock_guard lock(sync_commands);
            reply = dispatcher.dispatch_and_wait(command, args);
        } else {
            reply = dispatcher.dispatch_and_wait(command, args);
        }
        // The status is always 200; success or failure travels in the envelope.
        answer(res, 200, "application/json", json_dump(reply.envelope()));
    }

    void open_events(const httplib::Request& req, httplib::Response& res) {
        // The token comes as a query parameter because a browser EventSource cannot set request
        // headers.
        if (!same_secret(req.get_param_value("token"), token)) return forbid(res, "missing or wrong token.");
        auto stream = std::make_shared<EventStream>();
        {
            std::lock_guard lock(mutex);
            // stop sets `stopping` and copies the streams under this same mutex, so every stream
            // is either closed by stop or refused here.
            if (stopping) return answer(res, 503, "text/plain; charset=utf-8", "Stopping\n");
            streams.emplace(stream.get(), stream);
        }
        // Sent at once so the browser sees the stream open before any event.
        stream->push(": open\n\n");
        // The subscriber holds the stream by shared_ptr. Each event becomes one SSE frame made of
        // an event line and a data line.
        const int subscription = events.subscribe([stream](const std::string& event, const Json& payload) {
            stream->push("event: " + event + "\ndata: " + json_dump(payload) + "\n\n");
        });

        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t, httplib::DataSink& sink) {
                // Waits up to kStreamKeepAlive for frames or a close. If nothing is queued by
                // then, a keep-alive comment is written, and a failed write ends the response when
                // the browser has gone. Queued frames are drained in one write after unlocking, so
                // a slow socket never blocks push.
                std::unique_lock lock(stream->mutex);
                stream->changed.wait_for(lock, kStreamKeepAlive,
                                         [&] { return !stream->frames.empty() || stream->closed; });
                if (stream->closed) {
                    lock.unlock();
                    sink.done();
                    return true;
                }
                std::string out = stream->frames.empty() ? ": keep-alive\n\n" : std::string();
                for (; !stream->frames.empty(); stream->frames.pop_front()) out += stream->frames.front();
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [this, stream, subscription](bool) {
                // Runs when the response ends for any reason; it unsubscribes and forgets the
                // stream.
                events.unsubscribe(subscription);
                std::lock_guard lock(mutex);
                streams.erase(stream.get());
            });
    }
};

LoopbackHost::LoopbackHost(const AssetTable& page, const ContentPolicy& policy,
                           const bridge::CommandRegistry& registry, bridge::WorkerPool& pool,
                           bridge::EventBus& events, std::string token)
    : m_state(std::make_unique<State>(page, policy, registry, pool, events, std::move(token))) {
    State& state = *m_state;
    // httplib calls this factory for its task queue, giving the server kServerThreads worker
    // threads.
    state.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Unhandled lets routing continue; Handled sends the 403 that admitted has already written.
    state.server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
        return state.admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                        : httplib::Server::HandlerResponse::Handled;
    });
    const auto route = [&state](const httplib::Request& req, httplib::Response& res) { state.route(req, res); };
    // ".*" sends every GET and POST path to route, which does its own dispatching.
    state.server.Get(".*", route);
    state.server.Post(".*", route);
}

LoopbackHost::~LoopbackHost() {
    stop();
    // The server's threads use the state until serve() has returned.
    while (m_state->serving) std::this_thread::sleep_for(1ms);
}

Result<std::uint16_t> LoopbackHost::bind(std::uint16_t port) {
    State& state = *m_state;
    errno = 0;
    // Port 0 lets the OS pick a free port and returns it; a given port returns itself, or -1 on
    // failure. errno is cleared first so a stale value is not reported.
    const int bound = port == 0 ? state.server.bind_to_any_port(std::string(kLoopback))
                                : (state.server.bind_to_port(std::string(kLoopback), port) ? port : -1);
    if (bound <= 0) {
        const std::string reason = errno != 0 ? std::strerror(errno) : "unknown error";
        return make_error("Cannot listen on " + std::string(kLoopback) + ":" + std::to_string(port) + ": " + reason +
                          ".");
    }
    state.port = static_cast<std::uint16_t>(bound);
    return state.port;
}

// `serving` is set under the mutex. A stop() that took the mutex first makes serve return at once,
// and one that comes later sees `serving` and waits for the loop to start.
void LoopbackHost::serve() {
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping) return;
        state.serving = true;
    }
    state.server.listen_after_bind();
    state.serving = false;
}

// Marks the host stopping, closes every registered stream so its provider ends, then stops the
// listen loop. If serve was never called, `serving` is false and the wait is skipped.
void LoopbackHost::stop() {
    State& state = *m_state;
    std::map<EventStream*, std::shared_ptr<EventStream>> streams;
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
        streams = state.streams;
    }
    for (auto& [key, stream] : streams) stream->close();
    // serve() may sit between its check and the listening loop; wait until the loop runs
    // (or serve() has returned), since stopping a server that is not yet running does nothing.
    while (state.serving) {
        if (state.server.is_running()) {
            state.server.stop();
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
}

std::string LoopbackHost::address() const {
    return m_state->own_origin() + "/#token=" + m_state->token;
}

// Makes 32 random bytes as 64 lower-case hex characters. sodium_init must succeed before
// randombytes_buf is used, and the 65-byte buffer holds the NUL that sodium_bin2hex writes.
Result<std::string> make_access_token() {
    if (sodium_init() < 0) return make_error("Cannot make a token: no source of random numbers.");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex);
}

Status check_access_token(std::string_view token) {
    constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    // Allows 1 to 256 characters from the URL-unreserved set, so a token fits in the fragment and
    // a query parameter without escaping; a token from make_access_token always passes.
    if (token.empty() || token.size() > 256 || token.find_first_not_of(kAllowed) != std::string_view::npos) {
        return make_error("The token must be 1 to 256 characters of A-Z, a-z, 0-9, '-', '.', '_' and '~'.");
    }
    return ok_status();
}

}  // namespace veltora::shell
