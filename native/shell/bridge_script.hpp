#pragma once

#include <string_view>

namespace lumiplot::shell {

// The page talks to the native side through two scripts that share only DOM events carrying
// JSON text. The page's world gets `window.shell`; a separate script world, which only the
// application's own page ever runs, holds the native message handler. Frames of other origins
// therefore never see the handler.

// The script world that holds the native message handler, and the handler's name in it (the
// bridge world's script names it too).
inline constexpr const char* bridge_world_name = "lumiplot-bridge";
inline constexpr const char* message_handler_name = "lumiplot";

// Installed in the page's world before any page script runs.
//   window.shell.call(name, args) -> Promise: resolves with the command's value, rejects with
//     its message string.
//   window.shell.request(name, args) -> Promise: a capability request ("app:version", ...).
//   window.shell.on(event, handler) -> Promise of a function that unsubscribes; the handler
//     gets { event, payload } for every occurrence.
//   window.shell.emit(event, payload): raises an event for this page's own handlers.
extern const std::string_view page_world_script;

// Installed in the bridge's world: forwards calls to the native handler, posts replies back.
extern const std::string_view bridge_world_script;

// Run in the bridge's world with one argument, `detail` (the JSON text
// {"event": NAME, "payload": VALUE}), to raise an event in the page.
extern const std::string_view raise_event_function;

// The controls of the state the page shows, in their Tab order: not those out of it, a hidden
// button or an element focusable only by a click.
inline constexpr const char* shown_controls_selector =
    ".state.active [tabindex]:not([tabindex='-1']), .state.active button:not([hidden]), "
    ".state.active input, .state.active select";

// Run in the bridge's world with one argument, `selector`: where nothing in the page has the
// focus, gives it to the first element that matches.
extern const std::string_view focus_shown_control_function;

// Run in the bridge's world with three arguments, `selector`, `edge` and `ring`: gives the focus
// to the first ("first") or last ("last") element that matches, or ("kept") to the one that
// holds the page's focus where it matches, else the first; with the focus ring where `ring` is
// "shown" (the keyboard's way), without where it is "hidden". Given afresh, so that a screen reader
// hears where the focus is even when the page had it there before.
extern const std::string_view focus_control_function;

// Run in the bridge's world with one argument, `selector`: clicks the page's element, as the
// menu's File › New does with the page's "New" button.
extern const std::string_view press_new_button_function;

// Run in the bridge's world with one argument, `selector`: renders afresh, unchanged, each
// matching element that has a CSS filter, whose output WebKit would otherwise keep as it was.
extern const std::string_view redraw_filtered_function;

// Run with one argument, `message`, to warn in the page's console.
extern const std::string_view console_warning_function;

}  // namespace lumiplot::shell
