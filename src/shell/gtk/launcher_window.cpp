/*
 * Shows the app's page in a GTK window whose WebKit view loads embedded files through a custom
 * "app" scheme. Page messages go to the bridge dispatcher and come back as JSON envelopes, and bus
 * events are pushed into the page as DOM events. One Window record, created in
 * run_launcher_window, is passed as user data to every callback; its widgets are used only on the
 * GTK main thread, so worker results and events reach it through on_main_thread. When a smoke
 * report path is set, a finished load starts a loop that waits for the expected text, snapshots
 * the view and closes the window with an exit code.
 */
#include "shell/gtk/launcher_window.hpp"

#include "core/json.hpp"
#include "shell/opener.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <memory>

namespace veltora::shell::gtk {
namespace {

// Prefix that serve_app_scheme, the bridge check and the navigation policy all compare against, so
// an app: URI for another host or another scheme fails the test.
constexpr char kAppOrigin[] = "app://localhost/";
// Name the page posts its messages to; the detailed signal "::veltora" connected in
// run_launcher_window must use the same name.
constexpr char kHandlerName[] = "veltora";
// Body of a JavaScript function that deliver_event calls with the named arguments `name` and
// `payload`. The payload arrives as JSON text and is parsed in the page, so listeners get a
// CustomEvent whose detail holds both.
constexpr char kEventScript[] =
    "window.dispatchEvent(new CustomEvent('veltora:event', {detail: {event: name, payload: JSON.parse(payload)}}));";
// Smoke timing: the page text is read again every 200 ms. After 30000 ms of waiting (150 polls)
// without the expected text, the report records failure; once the text is seen, 1500 ms pass
// before the snapshot.
constexpr int kSmokePollMs = 200;
constexpr int kSmokeDeadlineMs = 30000;
constexpr int kSmokeSettleMs = 1500;

// Everything the GTK callbacks need; lives on the main thread for the whole loop.
struct Window {
    const WindowOptions* options = nullptr;
    bridge::Dispatcher* dispatcher = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set by the window's destroy handler; late events and window commands check it so they do not
    // touch widgets that are gone.
    bool closed = false;
    // Returned by run_launcher_window; only finish_smoke changes it from 0.
    int exit_code = 0;
    // Sum of the poll delays spent so far, compared against kSmokeDeadlineMs.
    int smoke_waited_ms = 0;
    // Keeps the smoke check to the first finished load only.
    bool smoke_started = false;
};

// Runs `fn` on the GTK main thread (at once when already there).
void on_main_thread(std::function<void()> fn) {
    // The function is moved to the heap because the GLib callback receives only a pointer. The
    // callback runs it once (G_SOURCE_REMOVE), and the destroy notify deletes it afterwards.
    // nullptr selects the default main context, which is the one gtk_main runs.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Opens the URL with the desktop's default handler. The GError text becomes the error, with a
// fallback when none was set.
Status launch_default(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok_status();
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error(message);
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Window*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedFile> file;
    if (g_str_has_prefix(uri, kAppOrigin)) file = self->options->files(webkit_uri_scheme_request_get_path(request));
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream reads the decompressed bytes in place; GBytes frees them after the load.
    auto* owned = new std::string(std::move(file->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The length is given up front because the body is the whole in-memory string.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    // The policy header is sent only when the file source supplied one.
    if (!file->content_security_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops this function's references once the request has been finished with the response.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Turns the reply's envelope into a JS value by dumping it to JSON text and parsing it in the
// message's own context, then answers the page's pending message with it.
void return_envelope(WebKitScriptMessageReply* reply, JSCContext* context, const bridge::Reply& answer) {
    JSCValue* value = jsc_value_new_from_json(context, json_dump(answer.envelope()).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// Returns TRUE on every path, so WebKit treats the reply as handled here, either at once or later
// from the dispatcher.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* self = static_cast<Window*>(data);
    JSCContext* context = jsc_value_get_context(message);
    // Only the app's own page may reach the commands, never a page it navigated to.
    const char* current = webkit_web_view_get_uri(self->view);
    if (!current || !g_str_has_prefix(current, kAppOrigin)) {
        return_envelope(reply, context, bridge::Reply::failure("The bridge answers only the launcher's own page."));
        return TRUE;
    }
    char* text = jsc_value_to_json(message, 0);
    // Parsed with exceptions off. A null text or bad JSON yields a discarded value, which is not
    // an object, so it takes the malformed branch.
    Json request = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        return_envelope(reply, context, bridge::Reply::failure("Malformed bridge message."));
        return TRUE;
    }
    // Missing args become an empty object; args of any other JSON type are passed on as they are.
    const Json args = request.contains("args") ? request["args"] : Json::object();

    // The reply and the context must outlive this handler because the dispatcher may answer later
    // from another thread. These extra references are released only in the main-thread task below,
    // after the answer is returned.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    self->dispatcher->dispatch(request["cmd"].get<std::string>(), args, [reply, context](bridge::Reply answer) {
        // WebKit objects are used only on the main thread, so the answer is moved into a
        // main-thread task.
        on_main_thread([reply, context, answer = std::move(answer)] {
            return_envelope(reply, context, answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    return TRUE;
}

void deliver_event(Window* self, const std::string& event, const std::string& payload_json) {
    // After destroy the view is gone, so events that arrive late are dropped.
    if (self->closed) return;
    GVariantBuilder builder;
    // The a{sv} dictionary supplies the named arguments of kEventScript; both values are strings,
    // and the payload is JSON text.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // Fire and forget: there is no cancellable and no completion callback, and -1 means the script
    // is NUL-terminated.
    webkit_web_view_call_async_javascript_function(self->view, kEventScript, -1, g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Response decisions are left to WebKit. Navigation actions to the app origin proceed. Every other
// decision, including a new-window action even to the app origin, is ignored in the view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && g_str_has_prefix(uri, kAppOrigin)) return FALSE;

    // The view never leaves the app: a primary click on an outside link goes to the default program.
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    // Only a primary-button link click without Alt or Meta held, on a URL that is_openable_url
    // accepts, is handed over. Other buttons and other navigation types are just dropped, and a
    // failed launch is discarded.
    const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (link_click && webkit_navigation_action_get_mouse_button(action) == 1 &&
        !(modifiers & (GDK_META_MASK | GDK_MOD1_MASK)) && is_openable_url(uri)) {
        (void)launch_default(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Starts a window-manager move from the pointer's current position on the default seat, because
// the undecorated window has no title bar to grab. GDK_CURRENT_TIME is used because no triggering
// event is at hand.
void start_dragging(Window* self) {
    GdkDisplay* display = gtk_widget_get_display(self->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(self->window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

// Starts a new copy alongside this process. It uses the executable from /proc/self/exe and the
// arguments after argv[0] from /proc/self/cmdline, which are split on NUL bytes.
Status relaunch() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    GError* error = nullptr;
    gchar* exe = g_file_read_link("/proc/self/exe", &error);
    if (!exe) {
        std::string message = error->message;
        g_clear_error(&error);
        return make_error(message);
    }
    std::vector<gchar*> argv{exe};
    // argv points into the strings in `args`, which stay alive until g_spawn_async returns.
    // argv[0] is the resolved executable path, so no PATH search is needed, and the list ends with
    // the nullptr that g_spawn_async requires.
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_free(exe);
    if (started) return ok_status();
    std::string message = error->message;
    g_clear_error(&error);
    return make_error(message);
}

// Window operations must run on the GTK thread: they are sync commands.
void register_window_plugins(bridge::CommandRegistry& registry, Window* self) {
    // Each window command is registered as sync, so it runs on the main thread. After destroy it
    // does nothing and still returns null. `registry` is used only while registering.
    auto window_op = [&registry, self](const char* name, void (*op)(Window*)) {
        registry.add(name, bridge::RunOn::sync, [self, op](bridge::ArgReader&) -> bridge::Operation {
            return [self, op]() -> Result<Json> {
                if (!self->closed) op(self);
                return Json(nullptr);
            };
        });
    };
    window_op("plugin:window|minimize", [](Window* w) { gtk_window_iconify(GTK_WINDOW(w->window)); });
    window_op("plugin:window|close", [](Window* w) { gtk_window_close(GTK_WINDOW(w->window)); });
    window_op("plugin:window|start_dragging", start_dragging);
    // This window is closed only after the new process has started. On failure the window stays
    // open and the error is returned with a prefix.
    registry.add("plugin:process|relaunch", bridge::RunOn::sync, [self](bridge::ArgReader&) -> bridge::Operation {
        return [self]() -> Result<Json> {
            auto started = relaunch();
            if (!started) return make_error("Failed to relaunch: " + started.error());
            gtk_window_close(GTK_WINDOW(self->window));
            return Json(nullptr);
        };
    });
    // Opener commands reuse the same default-program launcher.
    register_opener_plugin(registry, launch_default);
}

// Writes the report, sets the exit code to 0 when the text was seen and 1 otherwise, then closes
// the window, which ends gtk_main through the destroy handler.
void finish_smoke(Window* self, bool seen, const std::string& text) {
    Json report = Json::object();
    report["version_seen"] = seen;
    report["text"] = text;
    // The temporary stream writes one JSON line and closes at the end of the statement; if the
    // file cannot be opened, nothing is written.
    std::ofstream(self->options->smoke_report) << json_dump(report) << '\n';
    self->exit_code = seen ? 0 : 1;
    gtk_window_close(GTK_WINDOW(self->window));
}

// A failed snapshot (null surface) still counts as seen. The PNG goes to "<report>.png", and the
// report's text is the expected text rather than what the page showed.
void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Window*>(data);
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (surface) {
        cairo_surface_write_to_png(surface, (self->options->smoke_report + ".png").c_str());
        cairo_surface_destroy(surface);
    }
    finish_smoke(self, true, self->options->smoke_expect);
}

// A failed evaluation counts as empty text. An empty smoke_expect is found in any text, so the
// first read succeeds. Each pass schedules at most one further timeout, so only one read is ever
// in flight.
void on_page_text(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Window*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    std::string text;
    if (value) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
        g_object_unref(value);
    }
    if (text.find(self->options->smoke_expect) != std::string::npos) {
        // Let the page's entrance transition finish so the snapshot shows what a user sees.
        g_timeout_add(kSmokeSettleMs, [](gpointer d) -> gboolean {
            auto* w = static_cast<Window*>(d);
            webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                         on_snapshot, w);
            return G_SOURCE_REMOVE;
        }, self);
        return;
    }
    // Checked before the next poll is scheduled: after 150 misses smoke_waited_ms is 30000, so the
    // next miss reports failure with the last text read.
    if (self->smoke_waited_ms >= kSmokeDeadlineMs) {
        finish_smoke(self, false, text);
        return;
    }
    g_timeout_add(kSmokePollMs, [](gpointer d) -> gboolean {
        auto* w = static_cast<Window*>(d);
        w->smoke_waited_ms += kSmokePollMs;
        webkit_web_view_evaluate_javascript(w->view, "document.body ? document.body.innerText : ''", -1, nullptr,
                                            nullptr, nullptr, on_page_text, w);
        return G_SOURCE_REMOVE;
    }, self);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Ignores every load event except a finished one, returns when no report path is set, and
    // returns once smoke_started is true.
    if (event != WEBKIT_LOAD_FINISHED || self->options->smoke_report.empty() || self->smoke_started) return;
    self->smoke_started = true;
    webkit_web_view_evaluate_javascript(view, "document.body ? document.body.innerText : ''", -1, nullptr, nullptr,
                                        nullptr, on_page_text, self);
}

}  // namespace

// Builds the view and the window, then blocks in gtk_main until destroy. The addresses of `self`
// and `dispatcher` are handed to the scheme handler, the signal handlers and the registered
// commands.
int run_launcher_window(const WindowOptions& options, bridge::CommandRegistry& registry, bridge::EventBus& events,
                        bridge::WorkerPool& pool) {
    auto self = std::make_unique<Window>();
    self->options = &options;
    bridge::Dispatcher dispatcher(registry, pool);
    self->dispatcher = &dispatcher;

    WebKitWebContext* context = webkit_web_context_get_default();
    // No destroy notify is given for `self`; run_launcher_window owns it.
    webkit_web_context_register_uri_scheme(context, "app", serve_app_scheme, self.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marks app: as secure so WebKit treats its pages like https ones in secure-context and
    // mixed-content checks, and as CORS-enabled so fetches to app: can use CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Registered with a reply, so the page's message gets an answer from on_script_message;
    // nullptr selects the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::veltora", G_CALLBACK(on_script_message), self.get());

    self->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view keeps its own reference to the content manager, so this one is dropped.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(self->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(self->view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    g_signal_connect(self->view, "load-changed", G_CALLBACK(on_load_changed), self.get());

    self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(self->window, "main");
    gtk_window_set_title(GTK_WINDOW(self->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(self->window), options.width, options.height);
    // The page draws its own title bar.
    gtk_window_set_decorated(GTK_WINDOW(self->window), FALSE);
    gtk_window_set_position(GTK_WINDOW(self->window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
    // Destroy marks the record closed first, so queued events and commands stop touching the
    // widgets, then leaves gtk_main. The unary + turns the lambda into a plain function pointer
    // for G_CALLBACK.
    g_signal_connect(self->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Window*>(data)->closed = true;
                         gtk_main_quit();
                     }),
                     self.get());

    register_window_plugins(registry, self.get());
    // Bus events may fire on any thread. The payload is dumped to text there, and delivery moves
    // to the main thread.
    const int listener = events.subscribe([window = self.get()](const std::string& event, const Json& payload) {
        on_main_thread([window, event, text = json_dump(payload)] { deliver_event(window, event, text); });
    });

    webkit_web_view_load_uri(self->view, "app://localhost/index.html");
    gtk_widget_show_all(self->window);
    gtk_main();
    // The subscription is removed only after the loop ends, so events keep flowing for the
    // window's whole life.
    events.unsubscribe(listener);
    return self->exit_code;
}

}  // namespace veltora::shell::gtk
