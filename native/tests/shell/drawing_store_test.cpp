#include "shell/drawing_store.hpp"

#include <gtest/gtest.h>

#include "shell/page_state.hpp"

namespace lumiplot::shell {
namespace {

ParkedDrawing in_memory(std::string source, std::string text) {
    return {std::move(source), std::make_shared<const std::string>(std::move(text)), std::nullopt};
}

std::vector<std::string> sources(const std::vector<Drawing>& drawings) {
    std::vector<std::string> found;
    for (const Drawing& drawing : drawings) {
        found.push_back(drawing.source);
    }
    return found;
}

nlohmann::json list_facts(std::int64_t list, bool running, std::optional<std::int64_t> chosen) {
    nlohmann::json facts{{"list", list}, {"running", running}};
    if (chosen) {
        facts["chosen"] = *chosen;
    }
    return facts;
}

// The window's part: the page's report taken, then the store told.
struct Window {
    PageStateMirror page;
    DrawingStore drawings;

    PageStateMirror::Change shows(std::string_view state, const nlohmann::json& facts = nullptr) {
        const auto change = page.take(state, facts);
        drawings.follow(page, change);
        return change;
    }
};

TEST(PageStateMirror, FollowsTheStateShownAndIsBusyWhileAConversionRuns) {
    PageStateMirror page;
    EXPECT_EQ(page.state(), PageState::empty);
    EXPECT_FALSE(page.busy());
    page.take("processing-state", nullptr);
    EXPECT_TRUE(page.busy());
    page.take("result-state", nullptr);
    EXPECT_EQ(page.state(), PageState::result);
    EXPECT_FALSE(page.busy());

    page.take("list-state", list_facts(4, true, 0));
    EXPECT_TRUE(page.busy());
    ASSERT_TRUE(page.list().has_value());
    EXPECT_EQ(page.list()->chosen, 0);
    EXPECT_FALSE(page.take("list-state", list_facts(4, false, 2)).left.has_value());
    EXPECT_FALSE(page.busy());

    // Left for another list or another state: the report names the list left.
    const auto left = page.take("list-state", list_facts(5, true, std::nullopt)).left;
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->list, 4);
    EXPECT_EQ(page.take("empty-state", nullptr).left->list, 5);
    EXPECT_FALSE(page.list().has_value());
    // A report without the list's number shows no list.
    page.take("list-state", nlohmann::json::object());
    EXPECT_FALSE(page.list().has_value());
}

TEST(DrawingStore, AListsDrawingsThatComeBeforeThePageShowsTheListAreKept) {
    Window window;
    window.shows("list-state", list_facts(1, false, 0));
    window.drawings.keep({1, 0}, in_memory("/old.png", "<svg/>"));
    // The page asks for the next list's conversions before it tells that it shows the list.
    window.drawings.keep({2, 1}, in_memory("/b.png", "<svg>b</svg>"));
    window.drawings.keep({2, 0}, in_memory("/a.png", "<svg>a</svg>"));
    window.shows("list-state", list_facts(2, true, 0));

    EXPECT_EQ(sources(window.drawings.of_shown_list(window.page)),
              (std::vector<std::string>{"/a.png", "/b.png"}));
    EXPECT_TRUE(window.drawings.holds_shown_list(window.page));
    ASSERT_TRUE(window.drawings.shown(window.page).has_value());
    EXPECT_EQ(*window.drawings.shown(window.page)->svg, "<svg>a</svg>");
    EXPECT_FALSE(window.drawings.listed({1, 0}).has_value());

    // New: the list goes, with drawings of it still on their way.
    window.shows("empty-state");
    window.drawings.keep({2, 2}, in_memory("/late.png", "<svg/>"));
    EXPECT_FALSE(window.drawings.listed({2, 2}).has_value());
    window.shows("list-state", list_facts(2, false, 2));
    EXPECT_FALSE(window.drawings.holds_shown_list(window.page));
}

TEST(DrawingStore, TheResultsDrawingIsShownOnlyWithTheResult) {
    Window window;
    window.shows("processing-state");
    window.drawings.keep(in_memory("/mark.png", "<svg>mark</svg>"), window.page);
    EXPECT_FALSE(window.drawings.shows_one(window.page));
    EXPECT_FALSE(window.drawings.shown(window.page).has_value());
    window.shows("result-state");
    EXPECT_TRUE(window.drawings.shows_one(window.page));
    EXPECT_EQ(window.drawings.shown(window.page)->source, "/mark.png");
    EXPECT_EQ(sources(window.drawings.of_shown_list(window.page)), std::vector<std::string>{});
    // No longer shown, it is let go: its file closed now.
    window.shows("list-state", list_facts(1, true, std::nullopt));
    EXPECT_FALSE(window.drawings.shows_one(window.page));
    EXPECT_FALSE(window.drawings.single().has_value());
}

// A drop while the image traced makes a list with it first: its drawing is the list's, whichever
// the window hears of first.
TEST(DrawingStore, TheTracedImageADropMadeTheFirstOfAListGivesTheListItsDrawing) {
    for (const bool drawing_first : {true, false}) {
        SCOPED_TRACE(drawing_first ? "the drawing first" : "the list first");
        Window window;
        window.shows("processing-state");
        if (drawing_first) {
            window.drawings.keep(in_memory("/mark.png", "<svg/>"), window.page);
        }
        window.shows("list-state", list_facts(1, true, 0));
        if (!drawing_first) {
            window.drawings.keep(in_memory("/mark.png", "<svg/>"), window.page);
        }
        ASSERT_TRUE(window.drawings.listed({1, 0}).has_value());
        EXPECT_EQ(window.drawings.listed({1, 0})->source, "/mark.png");
    }
    // A result shown before the drop stays the result's.
    Window window;
    window.shows("processing-state");
    window.drawings.keep(in_memory("/mark.png", "<svg/>"), window.page);
    window.shows("result-state");
    window.shows("list-state", list_facts(1, true, 0));
    EXPECT_FALSE(window.drawings.listed({1, 0}).has_value());
}

}  // namespace
}  // namespace lumiplot::shell
