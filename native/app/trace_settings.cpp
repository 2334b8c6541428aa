/*
 * Keeps the tracing options in a text file by way of the page's JSON form. Writing turns the
 * options into that object and prints one line per member; reading splits the text into lines and
 * sets each option through the same checks a value from the page meets. Reading falls back to
 * defaults without a word, while writing reports what went wrong.
 */
#include "app/trace_settings.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>

#include "app/page_trace_options.hpp"
#include "engine/common/file_io.hpp"

namespace lumiplot {

namespace {

constexpr std::string_view file_heading =
    "# Lumiplot's tracing options, as the window last used them.\n";

// Carriage returns count as blanks, so a file with CRLF line ends reads the same. Text of nothing
// but blanks comes back empty.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value as the page would send it: flags as true or false, every other value as its text.
nlohmann::json page_value(std::string_view text) {
    // Flags are accepted only as JSON booleans, so these two words cannot stay text. Numbers can:
    // `0.5` is passed on as the string and parsed later.
    if (text == "true" || text == "false") {
        return text == "true";
    }
    return std::string(text);
}

// One line's option, unless it cannot be read: then nothing changes.
void apply_line(TraceOptions& options, std::string_view line) {
    // Blank lines have no equals sign and end here as well.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    // Set on a copy, so that a refused value cannot leave the options half changed.
    TraceOptions changed = options;
    const std::string name(trimmed(line.substr(0, equals)));
    if (set_page_trace_option(changed, name, page_value(trimmed(line.substr(equals + 1))))) {
        options = changed;
    }
}

}  // namespace

std::optional<std::string> trace_settings_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder;
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME, as neither is an
    // absolute path.
    if (config != nullptr && std::filesystem::path(config).is_absolute()) {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return (folder / "lumiplot" / "trace-options").string();
}

TraceOptions trace_settings_from_text(std::string_view text) {
    TraceOptions options;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!trimmed(line).starts_with('#')) {
            apply_line(options, line);
        }
        // A last line without a newline has `end` at npos: substr above took all that was left,
        // and the empty text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return options;
}

std::string trace_settings_text(const TraceOptions& options) {
    std::string text(file_heading);
    const nlohmann::json named = page_trace_options(options);
    for (const auto& [name, value] : named.items()) {
        // The value is written without JSON quotes, as in `threshold = auto` or `invert = false`,
        // which is the form apply_line takes apart.
        text += name + " = " + page_value_text(value) + "\n";
    }
    return text;
}

TraceOptions read_trace_settings() {
    const auto path = trace_settings_path();
    if (!path) {
        return {};
    }
    const auto text = read_regular_text_file(*path);
    return text ? trace_settings_from_text(*text) : TraceOptions{};
}

Status write_trace_settings(const TraceOptions& options) {
    const auto path = trace_settings_path();
    if (!path) {
        return failure("no folder for settings: neither XDG_CONFIG_HOME nor HOME is set");
    }
    std::error_code error;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), error);
    if (error) {
        return failure("could not make the settings folder: " + error.message());
    }
    const std::string text = trace_settings_text(options);
    return replace_file(*path,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace lumiplot
