/*
 * Decides which capability requests of page script are answered, and by what. serve_page_request
 * hands enabled drawing requests to the back end along with the reply, and passes all others to
 * answer_page_request, which runs a function from a fixed table or words the refusal. A request is
 * answered only if the configuration enables its name and there is code for it; being in the table
 * alone is not enough.
 */
#include "shell/page_access.hpp"

#include <algorithm>
#include <iterator>

#include "engine/decode/decoder.hpp"
#include "shell/arguments.hpp"

namespace lumiplot::shell {

namespace {

using Answer = Result<nlohmann::json> (*)(const PageRequestContext&, const nlohmann::json&);

Result<nlohmann::json> open_url(const PageRequestContext& context,
                                const nlohmann::json& arguments) {
    const std::string url = LUMIPLOT_TRY(string_member(arguments, "url:open", "url"));
    // The pattern is tested before the back end sees the URL, and the refusal repeats the URL so
    // that page script can tell which one failed.
    if (!context.config.page_access.url_allowed(url)) {
        return failure("url " + url + " is not allowed by the URL pattern");
    }
    LUMIPLOT_CHECK(context.services.open_url(url));
    return nullptr;
}

Result<nlohmann::json> write_clipboard_text(const PageRequestContext& context,
                                            const nlohmann::json& arguments) {
    std::string text = LUMIPLOT_TRY(string_member(arguments, "clipboard:write-text", "text"));
    LUMIPLOT_CHECK(context.application.clipboard().write_text(std::move(text)));
    return nullptr;
}

// The fact is a template argument, so each fact gets a plain function of the Answer type, which a
// function pointer in the table can hold; a lambda that captured the name could not be stored
// there.
template <const char* fact>
Result<nlohmann::json> window_fact(const PageRequestContext& context, const nlohmann::json&) {
    return context.services.window_fact(fact);
}

// Named arrays, because a string literal cannot be a template argument. The text is what the back
// end's window_fact receives, so it must match the names listed there.
constexpr char scale_factor[] = "scale-factor", size[] = "size", position[] = "position",
               state[] = "state", title[] = "title", theme[] = "theme", monitors[] = "monitors";

struct Request {
    std::string_view name;
    Answer answer;
};

// Searched from the top for an exact name. A new request needs an entry here and its name among
// the enabled requests before page script can use it.
const Request requests[] = {
    {"url:open", open_url},
    {"clipboard:write-text", write_clipboard_text},
    {"app:name",
     [](const PageRequestContext& c, const nlohmann::json&) -> Result<nlohmann::json> {
         return c.config.package.name;
     }},
    {"app:version",
     [](const PageRequestContext& c, const nlohmann::json&) -> Result<nlohmann::json> {
         return c.config.package.version.to_string();
     }},
    {"app:shell-version",
     [](const PageRequestContext& c, const nlohmann::json&) -> Result<nlohmann::json> {
         return c.services.shell_version();
     }},
    {"window:scale-factor", window_fact<scale_factor>},
    {"window:size", window_fact<size>},
    {"window:position", window_fact<position>},
    {"window:state", window_fact<state>},
    {"window:title", window_fact<title>},
    {"window:theme", window_fact<theme>},
    {"window:monitors", window_fact<monitors>},
    {"window:open-image",
     [](const PageRequestContext& c, const nlohmann::json&) -> Result<nlohmann::json> {
         // The null answer says only that the dialog was shown, not that an image was chosen.
         LUMIPLOT_CHECK(c.services.run_open_dialog());
         return nullptr;
     }},
    // The extensions the engine reads, which the page takes: its own copy stands in for a shell
    // without this.
    {"app:image-formats",
     [](const PageRequestContext&, const nlohmann::json&) -> Result<nlohmann::json> {
         // Made an array from the start, so that the page gets an empty list and not null if there
         // are no extensions.
         nlohmann::json formats = nlohmann::json::array();
         for (const std::string_view extension : readable_extensions()) {
             formats.push_back(extension);
         }
         return formats;
     }},
    // Showing notifications is refused, so the honest answer is that they are not permitted.
    {"notification:permission",
     [](const PageRequestContext&, const nlohmann::json&) -> Result<nlohmann::json> {
         return "denied";
     }},
};

// Served by the back end from the drawings it holds.
constexpr std::string_view drawing_requests[] = {"picture:raster", "picture:drawing",
                                                 "picture:image", "drawing:text", "drawing:copy"};

}  // namespace

bool PageAccess::url_allowed(std::string_view url) const {
    // A match anywhere in the URL is enough, so a pattern meant for the whole URL has to carry its
    // own anchors.
    return std::regex_search(url.begin(), url.end(), url_pattern);
}

Result<nlohmann::json> answer_page_request(const PageRequestContext& context, std::string_view name,
                                           const nlohmann::json& arguments) {
    const PageAccess& access = context.config.page_access;
    // An enabled name that the table lacks, such as a drawing request that comes here directly,
    // falls through to the refusals below.
    if (access.enabled_requests.contains(name)) {
        for (const Request& request : requests) {
            if (request.name == name) {
                return request.answer(context, arguments);
            }
        }
    }
    // For "url:open" the group is "url", shorter than the name, so a listed group gives "not
    // allowed". A name without a colon is its own group in full; the size test then fails and the
    // answer is "not found".
    const std::string_view group = name.substr(0, name.find(':'));
    if (group.size() < name.size() && access.groups.contains(group)) {
        return failure("capability " + std::string(name) + " is not allowed");
    }
    return failure("capability " + std::string(name) + " not found");
}

void serve_page_request(const PageRequestContext& context, std::string_view name,
                        const nlohmann::json& arguments, ReplyChannel reply) {
    // A drawing request that is not enabled skips this branch and gets its refusal from
    // answer_page_request, like any other name.
    if (context.config.page_access.enabled_requests.contains(name) &&
        std::ranges::find(drawing_requests, name) != std::end(drawing_requests)) {
        // The reply is moved away here, so nothing after this may use it; the back end now has to
        // settle it.
        context.services.serve_drawing_request(name, arguments, std::move(reply));
        return;
    }
    auto answer = answer_page_request(context, name, arguments);
    answer ? reply.resolve(std::move(*answer)) : reply.reject(std::move(answer).error());
}

}  // namespace lumiplot::shell
