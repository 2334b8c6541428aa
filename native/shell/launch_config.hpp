#pragma once

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/semantic_version.hpp"

// The shape of the fixed configuration the shell is built from. The application fills in the
// values; the shell only reads them.
namespace lumiplot::shell {

// Sizes are logical pixels of the window's content area.
struct WindowSize {
    int width = 0;
    int height = 0;
};

enum class ColourTheme { light, dark };

struct WindowSettings {
    std::string label;
    std::string page;
    std::string title;
    WindowSize initial_size;
    WindowSize minimum_size;
    std::optional<WindowSize> maximum_size;
    bool centred = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen_at_start = false;
    bool maximized_at_start = false;
    bool visible_at_start = true;
    bool decorations = true;
    bool always_on_top = false;
    bool content_protected = false;
    bool title_hidden = false;
    std::optional<ColourTheme> theme;  // none: follow the system
    bool file_drop_handling = true;
    bool first_click_reaches_page = false;
    std::optional<std::string> user_agent;  // none: the web view's own
    std::optional<std::string> background;  // a CSS colour shown until the page has loaded
};

struct PageDelivery {
    std::string source_folder;
    AssetTable assets;
    bool global_bridge = true;
};

struct PageSecurity {
    std::optional<std::string> content_security_policy;  // none: no header, no nonces
    bool freeze_prototypes = false;
};

// What page script may reach on the native side besides the application commands. Requests are
// named "group:action"; a request of a listed group that is not enabled is refused, a request of
// any other group does not exist.
struct PageAccess {
    bool application_commands = true;
    bool events = true;
    std::set<std::string, std::less<>> groups;
    std::set<std::string, std::less<>> enabled_requests;
    std::string url_pattern_text;
    std::regex url_pattern;                  // compiled once, at start-up
    std::vector<std::string> program_scope;  // programs page script may start: none

    bool url_allowed(std::string_view url) const;
};

struct PackageDetails {
    std::string name;          // the program's: its command, its messages, what page script reads
    std::string display_name;  // the application's, as people read it on the desktop
    SemanticVersion version;
    std::vector<std::string> authors;
    std::string description;
};

struct PackagingSettings {
    // The application's identity on the desktop: its D-Bus name, window class, icon name and
    // the name of its desktop entry.
    std::string identifier;
    std::vector<std::string> icons;
    std::vector<std::string> side_programs;
};

// The whole fixed configuration; built once at start-up and never changed afterwards.
struct LaunchConfig {
    std::vector<WindowSettings> windows;
    PageDelivery page_delivery;
    PageSecurity page_security;
    PageAccess page_access;
    PackageDetails package;
    PackagingSettings packaging;
};

}  // namespace lumiplot::shell
