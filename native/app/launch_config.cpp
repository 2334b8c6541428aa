/*
 * Assembles from fixed values what the shell starts with: the one window, the package and
 * packaging data, the embedded page and the requests that page may make. Two of the texts are
 * parsed on the way, the version and the URL pattern, and a failure of either is returned in place
 * of the configuration.
 */
#include "app/launch_config.hpp"

namespace lumiplot {

using shell::LaunchConfig;
using shell::PageAccess;
using shell::WindowSettings;

namespace {

WindowSettings main_window() {
    WindowSettings window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Lumiplot";
    window.initial_size = {800, 600};
    window.minimum_size = {600, 400};
    window.background = "#0a0a0a";  // the page's own background
    return window;
}

Result<PageAccess> page_access() {
    PageAccess access;
    access.groups = {"url",    "program",      "clipboard", "app",
                     "window", "notification", "picture",   "drawing"};
    // Each name starts with one of the groups above, followed by a colon and the request itself.
    access.enabled_requests = {
        "url:open",
        "clipboard:write-text",
        "app:name",
        "app:version",
        "app:shell-version",
        "app:image-formats",
        "window:scale-factor",
        "window:size",
        "window:position",
        "window:state",
        "window:title",
        "window:theme",
        "window:monitors",
        "window:open-image",
        "notification:permission",
        "picture:raster",
        "picture:drawing",
        "picture:image",
        "drawing:text",
        "drawing:copy",
    };
    access.url_pattern_text = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
    // std::regex reports a malformed pattern by throwing; caught here, it reaches the caller as a
    // failed Result like a bad version does.
    try {
        access.url_pattern = std::regex(access.url_pattern_text, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        return failure("invalid URL pattern `" + access.url_pattern_text + "`: " + error.what());
    }
    return access;
}

}  // namespace

Result<LaunchConfig> make_launch_config() {
    LaunchConfig config;
    config.windows = {main_window()};
    config.packaging.identifier = "com.lumiplot.Lumiplot";
    config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};
    config.packaging.side_programs = {"binaries/potrace"};
    config.page_delivery.source_folder = "../src";
    config.page_delivery.assets = embedded_page_assets();
    config.package.name = "lumiplot";
    config.package.display_name = "Lumiplot";
    config.package.version = LUMIPLOT_TRY(shell::parse_semantic_version("1.0.0"));
    config.package.authors = {"you"};
    config.package.description = "Drag, drop, copy vectors";
    config.page_access = LUMIPLOT_TRY(page_access());
    return config;
}

}  // namespace lumiplot
