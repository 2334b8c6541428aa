#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace lumiplot::shell {

// Which of the page's states is shown, as the page's own classes say.
enum class PageState { empty, processing, result, list };

// What the page's list shows: which list, whether images of it are still being traced, and the
// image chosen to be shown large.
struct ListFacts {
    std::int64_t list = 0;
    bool running = false;
    std::optional<std::int64_t> chosen;
};

// The window's copy of what the page shows, as the bridge reports it whenever the page's state
// classes change (the id of the state shown and, with the list, what it shows of it).
class PageStateMirror {
  public:
    // What a report changed: the state shown before it, and the list the page no longer shows,
    // if it showed one.
    struct Change {
        PageState before = PageState::empty;
        std::optional<ListFacts> left;
    };
    Change take(std::string_view shown, const nlohmann::json& facts);

    PageState state() const { return state_; }
    // The list shown, while the page shows one.
    const std::optional<ListFacts>& list() const { return list_; }
    // A conversion runs, alone or of the list: it can be cancelled, and what comes in now is
    // passed over. A conversion alone, until the page shows its drawing; a list's images,
    // until the last is done.
    bool busy() const;
    // Text is selected in the page, which Copy would copy.
    bool selection() const { return selection_; }

  private:
    PageState state_ = PageState::empty;
    bool selection_ = false;
    std::optional<ListFacts> list_;
};

}  // namespace lumiplot::shell
