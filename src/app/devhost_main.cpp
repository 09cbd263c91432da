// veltora-devhost: the command table without a window, for development and tests.
//   invoke <command> [<args json>]   run one command; events as JSON lines, then the envelope
//   serve [--port N] [--exit-with-parent]
//                                    the page and the bridge on http://127.0.0.1:N (0: any port)
#include "bridge/events.hpp"
#include "bridge/registry.hpp"
#include "core/json.hpp"
#include "shell/assets.hpp"
#include "shell/command_table.hpp"
#include "shell/content_policy.hpp"
#include "shell/loopback_http.hpp"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>

namespace {

using namespace veltora;

void print_line(const Json& value) {
    static std::mutex stdout_mutex;
    std::lock_guard lock(stdout_mutex);
    std::cout << json_dump(value) << '\n' << std::flush;
}

int invoke(const std::string& command, const std::string& args_text) {
    bridge::EventBus events;
    bridge::CommandRegistry registry;
    bridge::WorkerPool pool;
    shell::AppContext context{events, platform::native_process_runner(), system_clock()};
    shell::register_commands(registry, context);

    events.subscribe([](const std::string& event, const Json& payload) {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        print_line(line);
    });

    bridge::Reply reply;
    Json args = Json::parse(args_text, nullptr, false);
    if (args.is_discarded()) {
        reply = bridge::Reply::failure("Arguments are not valid JSON.");
    } else {
        bridge::Dispatcher dispatcher(registry, pool);
        reply = dispatcher.dispatch_and_wait(command, args);
    }
    events.flush();
    print_line(reply.envelope());
    return reply.ok ? 0 : 1;
}

int usage() {
    std::cerr << "usage: veltora-devhost invoke <command> [<args json>]\n"
                 "       veltora-devhost serve [--port N] [--exit-with-parent]\n";
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "veltora-devhost: " << message << '\n';
    return 1;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Result<std::string> start_token() {
    const char* given = std::getenv("VELTORA_DEVHOST_TOKEN");
    if (!given) return shell::make_access_token();
    if (auto checked = shell::check_access_token(given); !checked) {
        return make_error("VELTORA_DEVHOST_TOKEN: " + checked.error());
    }
    return std::string(given);
}

int serve(int argc, char** argv) {
    std::uint16_t port = 0;
    bool exit_with_parent = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            auto parsed = parse_port(argv[++i]);
            if (!parsed) return fail("--port takes a number from 0 to 65535.");
            port = *parsed;
        } else if (arg == "--exit-with-parent") {
            exit_with_parent = true;
        } else {
            return usage();
        }
    }
    auto token = start_token();
    if (!token) return fail(token.error());
    auto policy = shell::settings_content_policy();
    if (!policy) return fail(policy.error());

    // Stop signals are taken by one thread with sigwait; blocked before any other thread
    // starts so that every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A test harness that dies must not leave its server behind.
    if (exit_with_parent) prctl(PR_SET_PDEATHSIG, SIGTERM);

    bridge::EventBus events;
    bridge::CommandRegistry registry;
    bridge::WorkerPool pool;
    shell::AppContext context{events, platform::native_process_runner(), system_clock()};
    shell::register_commands(registry, context);
    // STALE-RUN CLEANUP: start it here on a detached thread once the script runner provides it.

    shell::LoopbackHost host(shell::embedded_page(), *policy, registry, pool, events, *token);
    if (auto bound = host.bind(port); !bound) return fail(bound.error());
    std::cout << "listening on " << host.address() << '\n' << std::flush;

    std::thread([&host, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        host.stop();
        // A command still running (a script may take hours) must not hold the exit.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::_Exit(0);
    }).detach();
    host.serve();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "invoke" && (argc == 3 || argc == 4)) return invoke(argv[2], argc == 4 ? argv[3] : "{}");
    if (mode == "serve") return serve(argc, argv);
    return usage();
}
