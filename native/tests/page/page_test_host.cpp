// Runs the cases of one page test script against the real page in WebKitGTK.
//
// Every case gets a freshly loaded page. Before the page's own script runs, the host injects
// the fixtures, the harness (stand-in bridge, controllable clock, assertions) and the test
// script; the harness runs the case whose index it is given and posts the outcome back through
// a script message handler. Cases can ask the host for a screenshot (saved as a PNG, with the
// colours at chosen points returned), a window resize, or the list of resources the page loaded.
// With --animations off the desktop's animations are off, as GTK's own setting turns them off,
// which the page sees as reduced motion; WebKit reads it as a page loads, so it holds for the run.
// With --theme NAME the desktop's GTK theme is NAME: HighContrast, which the page sees as a
// request for more contrast.
//
// Usage: page_test_host --page FILE --harness FILE --test FILE
//                       [--fixture NAME=FILE]... [--artifacts DIR] [--animations on|off]
//                       [--theme NAME]

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Also the fallback when a resize request leaves out its width or height.
constexpr int window_width = 800;
constexpr int window_height = 600;
// A safety net for a case that never reports; no case waits on time.
constexpr unsigned case_watchdog_seconds = 30;
// The signal detail in create_window repeats this name as literal text, so the two must change
// together.
constexpr const char* handler_name = "pageTest";

// An empty path or string means the flag was not given. parse_options insists on page, harness and
// test; an empty artifacts path saves no screenshots, and an empty theme leaves the desktop's
// theme alone.
struct Options {
    std::filesystem::path page;
    std::filesystem::path harness;
    std::filesystem::path test;
    std::vector<std::pair<std::string, std::filesystem::path>> fixtures;
    std::filesystem::path artifacts;
    bool animations = true;
    std::string theme;
};

// State of the whole run. main holds the one instance on its stack for as long as the GTK loop
// runs, and the callbacks get its address as their user data, so it must not be copied or moved
// once create_window has connected them.
struct Host {
    Options options;
    std::string fixtures_script;
    std::string harness_script;
    std::string test_script;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int case_index = 0;
    // Negative until the first result arrives, since only the page knows how many cases its script
    // holds. next_case and on_watchdog both read this to decide whether the run can go on.
    int case_count = -1;
    int failures = 0;
    // GLib source id of the running timer, with 0 meaning none; ids that GLib hands out are never
    // 0.
    guint watchdog = 0;
    std::vector<std::string> loaded_resources;
};

// An empty file gives an empty string; nullopt means the file could not be opened.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    // Arguments are taken as flag and value pairs. The bound leaves a lone last argument unread,
    // and the parity check after the loop rejects it: three pairs make argc 7, while an extra word
    // makes it 8, which is even.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--page") {
            options.page = value;
        } else if (flag == "--harness") {
            options.harness = value;
        } else if (flag == "--test") {
            options.test = value;
        } else if (flag == "--artifacts") {
            options.artifacts = value;
        } else if (flag == "--animations" && (value == "on" || value == "off")) {
            options.animations = value == "on";
        } else if (flag == "--theme" && !value.empty()) {
            options.theme = value;
        } else if (flag == "--fixture" && value.find('=') != std::string::npos) {
            // Only the first equals sign splits, so "a=b=c" names the fixture "a" and reads the
            // path "b=c".
            const auto equals = value.find('=');
            options.fixtures.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.page.empty() || options.harness.empty() || options.test.empty()) {
        return std::nullopt;
    }
    return options;
}

// Builds one script that sets window.fixtures to an object of file texts by name. With no fixtures
// it is an empty object, and when a name is given twice the later file wins.
std::optional<std::string> fixtures_script(const Options& options) {
    json fixtures = json::object();
    for (const auto& [name, path] : options.fixtures) {
        const auto text = read_text(path);
        if (!text) {
            std::cerr << "cannot read fixture " << path << "\n";
            return std::nullopt;
        }
        fixtures[name] = *text;
    }
    // Bytes that are not valid UTF-8 become replacement characters; by default dump would throw on
    // them. A binary fixture therefore does not reach the page byte for byte.
    return "window.fixtures = " + fixtures.dump(-1, ' ', false, json::error_handler_t::replace) +
           ";\n";
}

// The manager keeps its own reference to the script, so the local one is dropped here. Scripts
// added this way run in the order they were added.
void add_start_script(WebKitUserContentManager* manager, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Only asks the GTK loop to end; the totals and the exit code come from main once gtk_main has
// returned.
void finish_run(Host& host) {
    if (host.watchdog != 0) {
        g_source_remove(host.watchdog);
        host.watchdog = 0;
    }
    gtk_main_quit();
}

// Declared ahead because the calls form a circle: load_case arms this timer, whose handler goes
// through next_case back to load_case.
gboolean on_watchdog(gpointer data);

void load_case(Host& host) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(host.view);
    // Scripts stay with the manager across page loads, so without this each load would also run
    // the scripts of earlier cases, with their old case index.
    webkit_user_content_manager_remove_all_scripts(manager);
    // Goes in first so that the harness and the test script find the case index and the fixtures
    // already set.
    add_start_script(manager, "window.pageTestCase = " + std::to_string(host.case_index) + ";\n" +
                                  host.fixtures_script);
    add_start_script(manager, host.harness_script);
    add_start_script(manager, host.test_script);
    host.loaded_resources.clear();
    // After a normal result the previous case's timer is still running. Replacing it gives the new
    // case its full time.
    if (host.watchdog != 0) {
        g_source_remove(host.watchdog);
    }
    host.watchdog = g_timeout_add_seconds(case_watchdog_seconds, on_watchdog, &host);
    // g_filename_to_uri accepts absolute paths only, and the page may be given as a relative one.
    gchar* uri =
        g_filename_to_uri(std::filesystem::absolute(host.options.page).c_str(), nullptr, nullptr);
    webkit_web_view_load_uri(host.view, uri);
    g_free(uri);
}

// Indexes start at 0: with a count of 3, the call after case 2 raises the index to 3 and ends the
// run.
void next_case(Host& host) {
    ++host.case_index;
    if (host.case_count >= 0 && host.case_index >= host.case_count) {
        finish_run(host);
        return;
    }
    load_case(host);
}

gboolean on_watchdog(gpointer data) {
    Host& host = *static_cast<Host*>(data);
    // Returning G_SOURCE_REMOVE disposes of this timer. The id is cleared first because next_case
    // may store a new timer's id in the field before the return, and that one has to stay.
    host.watchdog = 0;
    std::cout << "FAIL case " << host.case_index << ": did not report within "
              << case_watchdog_seconds << " s" << std::endl;
    ++host.failures;
    // With no count yet there is no telling where the cases end, so the run stops here; otherwise
    // a silent case costs only itself.
    if (host.case_count < 0) {
        finish_run(host);
    } else {
        next_case(host);
    }
    return G_SOURCE_REMOVE;
}

gboolean next_case_when_idle(gpointer data) {
    next_case(*static_cast<Host*>(data));
    return G_SOURCE_REMOVE;
}

// Counts a case as one failure however many messages it lists. Each entry in the list must be a
// string. A result without a count sets it to 0, which ends the run and makes main report that no
// case came in.
void record_result(Host& host, const json& message) {
    host.case_count = message.value("count", 0);
    const std::string name = message.value("name", std::string("?"));
    const json failures = message.value("failures", json::array());
    if (failures.empty()) {
        std::cout << "PASS " << name << std::endl;
    } else {
        ++host.failures;
        std::cout << "FAIL " << name << std::endl;
        for (const auto& failure : failures) {
            std::cout << "    " << failure.get<std::string>() << std::endl;
        }
    }
    // Loading the next case from inside the message handler would tear down the page that is
    // still waiting for this reply.
    g_idle_add(next_case_when_idle, &host);
}

// Answers the page's pending message with a value. Passing nullptr sends JSON null, which serves
// as a plain acknowledgement.
void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const json& value) {
    JSCValue* result = jsc_value_new_from_json(context, value.dump().c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
}

// Samples are 8-bit RGBA; the page is opaque, so premultiplication changes nothing.
json sample_points(cairo_surface_t* surface, const json& points) {
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    json colours = json::array();
    for (const auto& point : points) {
        const int x = point.at(0).get<int>();
        const int y = point.at(1).get<int>();
        // A point outside the image yields null instead of being skipped, so answers keep the
        // positions of the points asked for.
        if (x < 0 || y < 0 || x >= width || y >= height) {
            colours.push_back(nullptr);
            continue;
        }
        // Cairo keeps a pixel as one native-endian 32-bit word with alpha in the top byte, so
        // shifts work on either byte order. The word 0xFF336699 comes out as 51, 102, 153, 255.
        // The stride is in bytes and may exceed four times the width.
        const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        colours.push_back(
            {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff, (pixel >> 24) & 0xff});
    }
    return colours;
}

// Carries a request across the asynchronous snapshot. It owns one reference each to the reply and
// the context, while the host is only borrowed; on_snapshot releases the references and deletes
// the request.
struct SnapshotRequest {
    Host* host;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string name;
    json points;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<SnapshotRequest*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The page must get an answer on this path too, or the case would wait until the watchdog
    // fires.
    if (surface == nullptr) {
        webkit_script_message_reply_return_error_message(request->reply, error->message);
        g_error_free(error);
    } else {
        // Saving is optional, but the colours are returned either way. A repeated snapshot name
        // overwrites the earlier picture.
        if (!request->host->options.artifacts.empty()) {
            std::filesystem::create_directories(request->host->options.artifacts);
            const auto file = request->host->options.artifacts / (request->name + ".png");
            cairo_surface_write_to_png(surface, file.c_str());
        }
        reply_json(request->reply, request->context, sample_points(surface, request->points));
        cairo_surface_destroy(surface);
    }
    webkit_script_message_reply_unref(request->reply);
    g_object_unref(request->context);
    delete request;
}

// Returns before the picture exists. The extra references keep the reply and its context alive
// after on_message has returned.
void take_snapshot(Host& host, const json& message, WebKitScriptMessageReply* reply,
                   JSCContext* context) {
    auto* request = new SnapshotRequest{
        &host, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)),
        message.value("name", "snapshot"), message.value("points", json::array())};
    webkit_web_view_get_snapshot(host.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, request);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    Host& host = *static_cast<Host*>(data);
    JSCContext* context = jsc_value_get_context(value);
    gchar* text = jsc_value_to_json(value, 0);
    // With exceptions off, text that does not parse gives a discarded value. That is not an
    // object, so the kind stays empty and the page gets the error reply.
    const json message = json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    const std::string kind = message.is_object() ? message.value("kind", "") : "";
    if (kind == "result") {
        // Recording first is fine because it only queues the next load; the reply below still goes
        // out to the current page.
        record_result(host, message);
        reply_json(reply, context, nullptr);
    } else if (kind == "snapshot") {
        take_snapshot(host, message, reply, context);
    } else if (kind == "resize") {
        // The reply says that the resize was requested, not that the window already has its new
        // size.
        gtk_window_resize(GTK_WINDOW(host.window), message.value("width", window_width),
                          message.value("height", window_height));
        reply_json(reply, context, nullptr);
    } else if (kind == "resources") {
        reply_json(reply, context, host.loaded_resources);
    } else {
        webkit_script_message_reply_return_error_message(reply, "unknown host request");
    }
    // Tells WebKit that the reply is taken care of, which for a snapshot happens later through the
    // reference held in its request.
    return TRUE;
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                              gpointer data) {
    // Noted as a load starts, so resources that then fail to load are listed as well.
    static_cast<Host*>(data)->loaded_resources.emplace_back(webkit_web_resource_get_uri(resource));
}

// Ends the whole run, since every case loads the same page. Returning TRUE keeps WebKit from
// showing its own error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    Host& host = *static_cast<Host*>(data);
    std::cout << "FAIL cannot load " << uri << ": " << error->message << std::endl;
    ++host.failures;
    finish_run(host);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    Host& host = *static_cast<Host*>(data);
    std::cout << "FAIL the web process ended during case " << host.case_index << std::endl;
    ++host.failures;
    finish_run(host);
}

void create_window(Host& host) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations",
                 host.options.animations ? TRUE : FALSE, nullptr);
    if (!host.options.theme.empty()) {
        g_object_set(gtk_settings_get_default(), "gtk-theme-name", host.options.theme.c_str(),
                     nullptr);
    }
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name,
                                                                           nullptr);
    // The part after the colons selects the handler by name; a mismatch would leave on_message
    // uncalled and the cases would run into the watchdog.
    g_signal_connect(manager, "script-message-with-reply-received::pageTest",
                     G_CALLBACK(on_message), &host);
    host.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    // The view holds its own reference to the manager, which is how load_case reaches it later.
    g_object_unref(manager);
    // Puts the page's console output among the PASS and FAIL lines.
    webkit_settings_set_enable_write_console_messages_to_stdout(
        webkit_web_view_get_settings(host.view), TRUE);
    g_signal_connect(host.view, "resource-load-started", G_CALLBACK(on_resource_load_started),
                     &host);
    g_signal_connect(host.view, "load-failed", G_CALLBACK(on_load_failed), &host);
    g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &host);

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(host.window), window_width, window_height);
    gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
    gtk_widget_show_all(host.window);
}

// Reads everything once, before a window exists, and load_case reuses the texts for each case. The
// page itself is loaded from disk each time.
bool load_scripts(Host& host) {
    const auto harness = read_text(host.options.harness);
    const auto test = read_text(host.options.test);
    const auto fixtures = fixtures_script(host.options);
    if (!harness || !test || !fixtures) {
        std::cerr << "cannot read the harness, the test script or a fixture\n";
        return false;
    }
    host.harness_script = *harness;
    host.test_script = *test;
    host.fixtures_script = *fixtures;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes GTK's own options out of argc and argv, so parse_options, which rejects unknown flags,
    // sees only what remains.
    gtk_init(&argc, &argv);
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: page_test_host --page FILE --harness FILE --test FILE"
                     " [--fixture NAME=FILE]... [--artifacts DIR] [--animations on|off]"
                     " [--theme NAME]\n";
        return 2;
    }
    Host host;
    host.options = *options;
    if (!load_scripts(host)) {
        return 2;
    }
    create_window(host);
    load_case(host);
    gtk_main();
    // Covers both a run that ended before a result came, where the count is still -1, and a script
    // that announced 0 cases. Neither may pass as success.
    if (host.case_count <= 0) {
        std::cout << "FAIL no case reported" << std::endl;
        return 1;
    }
    // The first number is the count the page announced, even if the run ended early. The exit code
    // is 0 with no failures and 1 otherwise; 2 is kept for bad arguments or unreadable scripts.
    std::cout << host.case_count << " cases, " << host.failures << " failed" << std::endl;
    return host.failures == 0 ? 0 : 1;
}
