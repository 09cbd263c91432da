// veltora-launcher: the desktop program. One window showing the embedded page.
#include "bridge/events.hpp"
#include "bridge/registry.hpp"
#include "shell/assets.hpp"
#include "shell/command_table.hpp"
#include "shell/content_policy.hpp"
#include "scripts/stale_cleanup.hpp"
#include "shell/gtk/launcher_window.hpp"

#include <veltora/settings.hpp>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace veltora;

int fail(const std::string& reason) {
    std::fprintf(stderr, "error while running Veltora launcher: %s\n", reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("veltora-launcher");
    if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");

    scripts::start_stale_run_cleanup();

    bridge::EventBus events;
    bridge::CommandRegistry registry;
    bridge::WorkerPool pool;
    shell::AppContext context{events, platform::native_process_runner(), system_clock()};
    shell::register_commands(registry, context);

    shell::gtk::WindowOptions options;
    options.title = std::string(settings::kProductName);
    auto policy = shell::settings_content_policy();
    if (!policy) return fail(policy.error());
    options.files = [policy = *policy](std::string_view path) -> std::optional<shell::gtk::ServedFile> {
        auto response = shell::respond_with_asset(shell::embedded_page(), policy, path);
        if (response.status != 200) return std::nullopt;
        return shell::gtk::ServedFile{std::move(response.body), std::move(response.content_type),
                                      std::move(response.content_security_policy)};
    };
    if (const char* report = std::getenv("VELTORA_LAUNCHER_SMOKE_REPORT")) {
        options.smoke_report = report;
        options.smoke_expect = std::string(settings::kVersion);
    }
    const int code = shell::gtk::run_launcher_window(options, registry, events, pool);
    // Closing the window ends the program at once, even while a worker command still runs.
    std::fflush(nullptr);
    ::_exit(code);
}
