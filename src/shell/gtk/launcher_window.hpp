// The desktop window on Linux: one undecorated GTK window whose WebKit view shows the
// embedded page from app://localhost/ and talks to the command table.
#pragma once

#include "bridge/events.hpp"
#include "bridge/registry.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::shell::gtk {

struct ServedFile {
    std::string bytes;
    std::string content_type;
    std::string content_security_policy;  // empty: no policy header
};

// Looks up the embedded file for an absolute path ("/index.html").
using FileSource = std::function<std::optional<ServedFile>(std::string_view path)>;

struct WindowOptions {
    std::string title;
    int width = 1050;
    int height = 720;
    FileSource files;
    // When set, the window waits for the page to show `smoke_expect`, saves a snapshot
    // next to this path and quits: how tests see the page through the real window.
    std::string smoke_report;
    std::string smoke_expect;
};

// Creates the window, registers the window and process plug-ins into `registry`, and
// runs the GTK main loop until the window closes. Returns the process exit code.
int run_launcher_window(const WindowOptions& options, bridge::CommandRegistry& registry, bridge::EventBus& events,
                        bridge::WorkerPool& pool);

}  // namespace veltora::shell::gtk
