/*
 * Feeds named page requests to answer_page_request and checks both the answer and what reached the
 * window and the back end. Each test builds its own launch config, FakeWindow and FakeServices, so
 * no state carries over. A table covers single requests; the two tests after it follow calls
 * through to the services, for URLs and for the Open dialog. Refused and unknown names are told
 * apart by the failure text.
 */
#include "shell/page_access.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/launch_config.hpp"
#include "fake_shell.hpp"

namespace lumiplot {
namespace {

using shell::answer_page_request;
using shell::LaunchConfig;

// Records what the back end was asked to do; the real one runs under Xvfb in the shell tests.
class FakeServices final : public shell::PageServices {
  public:
    Status open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    std::string shell_version() const override { return "test shell 1.2.3"; }
    // Echoes the name it is asked for, so the table shows which fact was requested: window:theme
    // must arrive here as theme, without the prefix.
    Result<nlohmann::json> window_fact(std::string_view fact) const override {
        return std::string(fact);
    }
    Status run_open_dialog() override {
        ++dialogs;
        return {};
    }

    std::vector<std::string> opened;
    int dialogs = 0;
};

struct Case {
    std::string name;
    // An empty pair of braces in the table makes a JSON null here, not an empty object, so
    // url:open without its key is also a call without any object.
    nlohmann::json arguments;
    Result<nlohmann::json> answer;
};

class PageRequests : public ::testing::TestWithParam<Case> {};

TEST_P(PageRequests, AreAnsweredOrRefused) {
    const LaunchConfig config = *make_launch_config();
    testing::FakeWindow window;
    // A known starting text lets the check below notice a refused request that wrote to the
    // clipboard anyway.
    window.clipboard_text = "held";
    FakeServices services;
    const auto answer =
        answer_page_request({config, window, services}, GetParam().name, GetParam().arguments);
    EXPECT_EQ(answer, GetParam().answer);
    if (!answer) {
        EXPECT_TRUE(services.opened.empty());
        EXPECT_EQ(window.clipboard_text, "held");
    }
}

// For names that are known but withheld from the page; names that are not known at all get the
// other text.
const auto refused = [](const std::string& name) {
    return failure("capability " + name + " is not allowed");
};
const auto absent = [](const std::string& name) {
    return failure("capability " + name + " not found");
};

// Registers the cases as Table/PageRequests, apart from the plain PageRequests tests below. The
// mailto pair marks the edge of the URL pattern: mailto:ab passes, mailto:a does not.
INSTANTIATE_TEST_SUITE_P(
    Table, PageRequests,
    ::testing::Values(
        Case{"app:name", {}, "lumiplot"}, Case{"app:version", {}, "1.0.0"},
        Case{"app:shell-version", {}, "test shell 1.2.3"}, Case{"window:theme", {}, "theme"},
        Case{"window:monitors", {}, "monitors"}, Case{"notification:permission", {}, "denied"},
        Case{"url:open", {{"url", "mailto:ab"}}, nullptr},
        Case{"app:image-formats", {}, nlohmann::json{"png",  "apng", "jpg", "jpeg", "jfif", "gif",
                                                     "webp", "pbm",  "pgm", "ppm",  "pnm",  "pam",
                                                     "tif",  "tiff", "tga", "dds",  "bmp",  "ico",
                                                     "hdr",  "exr",  "ff",  "avif", "qoi"}},
        Case{"window:open-image", {}, nullptr},
        Case{"url:open",
             {{"url", "mailto:a"}},
             failure("url mailto:a is not allowed by the URL pattern")},
        Case{"url:open",
             {},
             failure("invalid args `url` for command `url:open`: command url:open missing "
                     "required key url")},
        Case{"clipboard:write-text", {{"text", "new"}}, nullptr},
        Case{"clipboard:read-text", {}, refused("clipboard:read-text")},
        Case{"program:start", {{"program", "potrace"}}, refused("program:start")},
        Case{"window:set-size", {{"width", 1}}, refused("window:set-size")},
        Case{"window:create", {}, refused("window:create")},
        Case{"app:hide", {}, refused("app:hide")},
        Case{"notification:show", {}, refused("notification:show")},
        Case{"fs:read-file", {}, absent("fs:read-file")},
        Case{"os:platform", {}, absent("os:platform")}, Case{"window", {}, absent("window")},
        Case{"", {}, absent("")}));

TEST(PageRequests, OpenOnlyWhatThePatternAllows) {
    const LaunchConfig config = *make_launch_config();
    testing::FakeWindow window;
    FakeServices services;
    for (const char* url : {"https://example.com/a", "ftp://example.com", "tel:123"}) {
        (void)answer_page_request({config, window, services}, "url:open", {{"url", url}});
    }
    // The answers were discarded, so this list is the whole check: the ftp address must be missing
    // and the other two must arrive in the order asked.
    EXPECT_EQ(services.opened, (std::vector<std::string>{"https://example.com/a", "tel:123"}));
}

// The drop zone's click runs the window's Open dialog; a back end without one says so.
TEST(PageRequests, TheOpenDialogIsTheWindows) {
    const LaunchConfig config = *make_launch_config();
    testing::FakeWindow window;
    FakeServices services;
    EXPECT_TRUE(answer_page_request({config, window, services}, "window:open-image", {}));
    EXPECT_EQ(services.dialogs, 1);

    // Leaves run_open_dialog to the base class, so the request has to end in the failure expected
    // below. The overrides are private yet still reached, since calls go through PageServices.
    class WithoutDialog final : public shell::PageServices {
        Status open_url(const std::string&) override { return {}; }
        std::string shell_version() const override { return ""; }
        Result<nlohmann::json> window_fact(std::string_view) const override { return nullptr; }
    } bare;
    EXPECT_EQ(answer_page_request({config, window, bare}, "window:open-image", {}),
              Result<nlohmann::json>(failure("this window opens no dialog")));
}

}  // namespace
}  // namespace lumiplot
