/*
 * Runs the opener command through a dispatcher with a recording launch function. Links using http
 * or https (in any case), mailto or tel reach that function, and everything else is refused before
 * it. A launch failure comes back wrapped in the reply's error text.
 */
#include "shell/opener.hpp"

#include <gtest/gtest.h>

using namespace veltora;
using namespace veltora::shell;

TEST(OpenerPlugin, OpensOnlyWebMailAndTelephoneLinks) {
    std::vector<std::string> launched;
    bridge::CommandRegistry registry;
    // Records each URL it is given instead of opening it, and reports success.
    register_opener_plugin(registry, [&](const std::string& url) {
        launched.push_back(url);
        return ok_status();
    });
    bridge::WorkerPool pool;
    bridge::Dispatcher dispatcher(registry, pool);
    const char* allowed[] = {"https://discord.gg/veltora", "HTTP://example.com/a?b", "mailto:help@example.com",
                             "tel:+15550100"};
    for (const char* url : allowed) {
        EXPECT_TRUE(dispatcher.dispatch_and_wait("plugin:opener|open_url", {{"url", url}}).ok) << url;
    }
    // "https:" alone is refused, so a scheme with nothing after it is not enough; an empty string
    // gets the same refusal text.
    const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "app://localhost/index.html",
                             "https:", "steam://run/1", "/relative", ""};
    for (const char* url : refused) {
        auto reply = dispatcher.dispatch_and_wait("plugin:opener|open_url", {{"url", url}});
        EXPECT_EQ(reply.error, "Only http, https, mailto and tel links can be opened.") << url;
    }
    // Only the allowed links were handed on; refused ones never reached the launch function.
    EXPECT_EQ(launched.size(), std::size(allowed));
    // A missing url is caught by the argument reader before the scheme check, with its own
    // message.
    EXPECT_EQ(dispatcher.dispatch_and_wait("plugin:opener|open_url", Json::object()).error,
              "Command plugin:opener|open_url: missing required argument url.");
}

TEST(OpenerPlugin, ReportsWhenTheDesktopCannotOpenTheLink) {
    bridge::CommandRegistry registry;
    register_opener_plugin(registry, [](const std::string&) { return Status(make_error("no handler for https")); });
    bridge::WorkerPool pool;
    auto reply = bridge::Dispatcher(registry, pool).dispatch_and_wait("plugin:opener|open_url", {{"url", "https://x.y"}});
    // The launcher's own error text is kept after a fixed prefix.
    EXPECT_EQ(reply.error, "Failed to open the link: no handler for https");
}
