/*
 * Keeps the window's copy of the page's state up to date from each report, and works out which
 * list, if any, the report took off the page.
 */
#include "shell/page_state.hpp"

#include "shell/arguments.hpp"

namespace lumiplot::shell {

namespace {

// An id not known here counts as the empty state.
PageState state_named(std::string_view shown) {
    return shown == "processing-state" ? PageState::processing
           : shown == "result-state"   ? PageState::result
           : shown == "list-state"     ? PageState::list
                                       : PageState::empty;
}

std::optional<ListFacts> list_facts(const nlohmann::json& facts) {
    // Without a whole number for the list there are no facts, and the mirror holds no list even in
    // the list state.
    const auto list = integer_member(facts, "list");
    if (!list) {
        return std::nullopt;
    }
    const auto running = facts.find("running");
    return ListFacts{*list, running != facts.end() && *running == true,
                     integer_member(facts, "chosen")};
}

}  // namespace

PageStateMirror::Change PageStateMirror::take(std::string_view shown, const nlohmann::json& facts) {
    // Copied before the members are overwritten, since the comparison below needs the old list.
    const Change change{state_, list_};
    state_ = state_named(shown);
    list_ = state_ == PageState::list ? list_facts(facts) : std::nullopt;
    selection_ = facts.is_object() && facts.contains("selected") && facts["selected"] == true;
    // Going from list 3 to list 4, or to a result, leaves 3; a new report on list 3 leaves
    // nothing.
    if (change.left && (!list_ || list_->list != change.left->list)) {
        return change;
    }
    return {change.before, std::nullopt};
}

bool PageStateMirror::busy() const {
    return state_ == PageState::processing || (list_ && list_->running);
}

}  // namespace lumiplot::shell
