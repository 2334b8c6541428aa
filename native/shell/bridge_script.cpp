/*
 * Holds, as strings, the JavaScript run in the web view. A call enters through window.shell, gets
 * an id and a place in the pending map, crosses to the bridge script as a 'lumiplot-shell:call'
 * event and is posted to the native handler; the answer returns as 'lumiplot-shell:reply' and
 * settles the promise under that id. Nothing but the event names and JSON fields ties the two
 * scripts together, so a change to either must be made in both. The shorter strings are function
 * bodies whose free names, such as `detail` or `selector`, are the arguments they are run with.
 */
#include "shell/bridge_script.hpp"

namespace lumiplot::shell {

// Arguments that JSON cannot hold reject before an id is put in `pending`, so no entry is left
// behind. A reply is split at its first line feed: '{"id":3,"ok":true}', a line feed and '<svg'
// give id 3 the value '<svg' without parsing the text. Deleting the entry first makes a second
// reply to the same id a no-op. `raise` walks a copy of the handler list, so a handler may
// unsubscribe while it runs without another being skipped, and an exception from one does not keep
// the rest from running.
const std::string_view page_world_script = R"JS((() => {
  'use strict';
  if (window.shell) return;
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;

  function send(kind, name, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let detail;
      try {
        detail = JSON.stringify({ id, kind, name: String(name), args: args === undefined ? null : args });
      } catch (error) {
        reject(String(error && error.message || error));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('lumiplot-shell:call', { detail }));
    });
  }

  function raise(event, payload) {
    for (const handler of [...(handlers.get(event) || [])]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  document.addEventListener('lumiplot-shell:reply', (event) => {
    const text = event.detail;
    const split = text.indexOf('\n');
    const reply = JSON.parse(split < 0 ? text : text.slice(0, split));
    if (split >= 0) reply.value = text.slice(split + 1);
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value);
    else entry.reject(reply.value);
  });

  document.addEventListener('lumiplot-shell:event', (event) => {
    const message = JSON.parse(event.detail);
    raise(message.event, message.payload);
  });

  const shell = {
    call: (name, args) => send('command', name, args),
    request: (name, args) => send('request', name, args),
    on(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('handler must be a function');
      const list = handlers.get(event) || [];
      list.push(handler);
      handlers.set(event, list);
      return Promise.resolve(() => {
        const index = list.indexOf(handler);
        if (index >= 0) list.splice(index, 1);
      });
    },
    emit(event, payload) {
      raise(String(event), payload === undefined ? null : payload);
      return Promise.resolve(null);
    },
  };
  Object.defineProperty(window, 'shell', { value: Object.freeze(shell), enumerable: true });
})();
)JS";

// The id is read before posting because the handler's answer carries only `ok` and `value`. For
// the menus, `told` holds the last message, so a class change or a selection change that alters
// nothing posted is dropped. With data-list "4", data-running "true" and an empty data-chosen,
// `listFacts` gives list 4, running true and an undefined chosen, which JSON.stringify leaves out;
// outside the list state it gives null, which spreads to nothing, and only `selected` remains. The
// closing call to `tell` reports the first state without waiting for a change.
const std::string_view bridge_world_script = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.lumiplot;
  // A string value, such as a drawing of hundreds of megabytes, follows the JSON head as it is
  // (JSON text holds no raw line feed), rather than escaped into it and parsed back.
  function reply(id, ok, value) {
    const detail = typeof value === 'string'
      ? JSON.stringify({ id, ok }) + '\n' + value
      : JSON.stringify({ id, ok, value });
    document.dispatchEvent(new CustomEvent('lumiplot-shell:reply', { detail }));
  }
  document.addEventListener('lumiplot-shell:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(event.detail).id;
    } catch (error) {
      return;
    }
    handler.postMessage(event.detail).then(
      (answer) => {
        const { ok, value } = typeof answer === 'string' ? JSON.parse(answer) : answer;
        reply(id, ok, value);
      },
      (error) => reply(id, false, String(error && error.message || error)));
  });
  // The native menus follow the page: which state it shows is told whenever its classes change,
  // and of a list which it is, whether its images are still traced and which one is shown; and
  // whether text is selected, which Copy would copy.
  document.addEventListener('DOMContentLoaded', () => {
    const states = [...document.querySelectorAll('.state')];
    const shownState = () =>
      ['processing-state', 'result-state', 'list-state'].find((id) =>
        document.getElementById(id)?.classList.contains('active')) || 'empty-state';
    const listFacts = (shown) => {
      const data = document.getElementById(shown)?.dataset;
      if (shown !== 'list-state' || data === undefined) return null;
      const number = (text) => (/^\d+$/.test(text ?? '') ? Number(text) : undefined);
      return { list: number(data.list), running: data.running === 'true', chosen: number(data.chosen) };
    };
    let told = null;
    const tell = () => {
      const shown = shownState();
      const selected = String(document.getSelection() ?? '') !== '';
      const message = JSON.stringify({
        kind: 'state', name: shown, args: { ...listFacts(shown), selected } });
      if (message === told) return;
      told = message;
      handler.postMessage(message).catch(() => {});
    };
    const watch = new MutationObserver(tell);
    for (const state of states) {
      watch.observe(state, {
        attributes: true, attributeFilter: ['class', 'data-list', 'data-running', 'data-chosen'] });
    }
    document.addEventListener('selectionchange', tell);
    tell();
  });
})();
)JS";

// `detail` stays text here: the page script's listener parses it and hands the payload to the
// handlers of that event.
const std::string_view raise_event_function =
    "document.dispatchEvent(new CustomEvent('lumiplot-shell:event', { detail }));\n"
    "return null;";

// The body is the active element when nothing holds the focus, hence the two tests. Without a
// match nothing happens.
const std::string_view focus_shown_control_function =
    "if (document.activeElement === null || document.activeElement === document.body) {\n"
    "  document.querySelector(selector)?.focus();\n"
    "}\n"
    "return null;";

// An `edge` of "kept" falls through to the first control when the focus is elsewhere, and an empty
// match leaves `target` undefined, so the focus stays put. The blur is needed because focusing the
// element that already has the focus raises no focus event.
const std::string_view focus_control_function =
    "const controls = [...document.querySelectorAll(selector)];\n"
    "const active = document.activeElement;\n"
    "const target = edge === 'kept' && controls.includes(active) ? active\n"
    "    : edge === 'last' ? controls.at(-1) : controls[0];\n"
    "if (target !== undefined) {\n"
    "  if (target === active) target.blur();\n"
    "  target.focus({ focusVisible: ring === 'shown' });\n"
    "}\n"
    "return null;";

// Goes through the page's own click handling, so the menu and the button cannot come to differ; no
// match is no error.
const std::string_view press_new_button_function =
    "document.querySelector(selector)?.click();\nreturn null;";

// Taken out of the rendering and put back within one task, so no frame shows the change.
const std::string_view redraw_filtered_function =
    "for (const element of document.querySelectorAll(selector)) {\n"
    "  if (getComputedStyle(element).filter === 'none') continue;\n"
    "  const style = element.getAttribute('style');\n"
    "  element.style.display = 'none';\n"
    "  element.getBoundingClientRect();\n"
    "  if (style === null) element.removeAttribute('style');\n"
    "  else element.setAttribute('style', style);\n"
    "}\n"
    "return null;";

// The text comes as an argument, so quotes or line feeds in it need no escaping.
const std::string_view console_warning_function = "console.warn(message);\nreturn null;";

}  // namespace lumiplot::shell
