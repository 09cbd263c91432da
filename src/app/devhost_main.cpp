// veltora-devhost: the command table without a window, for development and tests.
//   invoke <command> [<args json>]   run one command; events as JSON lines, then the envelope
#include "bridge/events.hpp"
#include "bridge/registry.hpp"
#include "core/json.hpp"
#include "scripts/stale_cleanup.hpp"
#include "shell/command_table.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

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
    std::cerr << "usage: veltora-devhost invoke <command> [<args json>]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    veltora::scripts::start_stale_run_cleanup();
    const std::string mode = argv[1];
    if (mode == "invoke" && (argc == 3 || argc == 4)) return invoke(argv[2], argc == 4 ? argv[3] : "{}");
    return usage();
}
