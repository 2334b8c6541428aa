"""What a screen reader gets from the application over AT-SPI, as Orca gets it: the page's
accessibility tree, and the announcements of live regions and the focus changes, caught as events.

WebKit serves the page from its web process under GTK's window: the tree is walked child by child
(a call for all children at once leaves the page out), roles are read as numbers (WebKit gives no
role names) and every value is asked for afresh rather than from libatspi's cache, which can hold
a name the page has since changed. GTK and WebKit join the accessibility bus only where
NO_AT_BRIDGE is unset; with-xvfb's private session bus starts that bus on demand.

The window's notice is GTK's, beside the page: a notification (the role an alert has over
AT-SPI), which a screen reader speaks when it appears.

As a module: find_application, find_document, read_tree, find_notice, notice_lines and
listening(). As a script, the listener's own process: screen_reader.py listen."""

import contextlib
import json
import os
import queue
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from harness import APPLICATION_ID, fail  # noqa: E402

DOCUMENT_WEB = int(Atspi.Role.DOCUMENT_WEB)
NOTIFICATION = int(Atspi.Role.NOTIFICATION)  # the role of an alert


def uncached(node):
    """The node, with whatever libatspi held of it forgotten, so that it is asked afresh."""
    if node is not None:
        node.clear_cache()
    return node


def children(node):
    return [uncached(node.get_child_at_index(i)) for i in range(node.get_child_count())]


def role_of(node):
    return Atspi.Role(int(node.get_role())).value_nick.replace("-", " ")


def text_of(node):
    """The node's own text where it has one of its own to read, else None."""
    if "Text" not in node.get_interfaces():
        return None
    count = Atspi.Text.get_character_count(node)
    return Atspi.Text.get_text(node, 0, count) if count > 0 else None


def find_application(name=APPLICATION_ID, seconds=60):
    desktop = Atspi.get_desktop(0)
    deadline = time.monotonic() + seconds
    while True:
        for app in children(desktop):
            if app is not None and app.get_name() == name:
                return app
        if time.monotonic() > deadline:
            fail(f"no application {name!r} on the accessibility bus")
        time.sleep(0.1)


def find_document(app, seconds=60):
    """The page's document, once WebKit's web process has put it under the window."""
    deadline = time.monotonic() + seconds
    while True:
        found = _first_document(app)
        if found is not None:
            return found
        if time.monotonic() > deadline:
            fail("no web document under the application's window")
        time.sleep(0.1)


def _first_document(node):
    for child in children(node):
        if child is None:
            continue
        if int(child.get_role()) == DOCUMENT_WEB:
            return child
        found = _first_document(child)
        if found is not None:
            return found
    return None


def find_notice(app):
    """The window's notice, an object of the window outside the page's document."""
    return find_role(app, "notification")


def find_role(app, role):
    """The first object of the role in the application's windows, outside the page's document."""
    found = _first_of_role(app, role)
    if found is None:
        fail(f"no {role} in the application's windows")
    return found


def _first_of_role(node, role):
    for child in children(node):
        if child is None or int(child.get_role()) == DOCUMENT_WEB:
            continue
        if role_of(child) == role:
            return child
        found = _first_of_role(child, role)
        if found is not None:
            return found
    return None


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def notice_lines(notice):
    """The notice as a screen reader reads it while it shows: itself, then the texts and the
    buttons it shows, one described node a line; None while it is hidden."""
    if not showing(notice):
        return None
    return [describe(notice)] + [describe(node) for node in shown_parts(notice)]


def notice_texts(notice):
    """What a screen reader speaks of the notice beside its role: the texts it shows."""
    return [node.get_name() for node in shown_parts(notice)
            if role_of(node) == "label"]


def shown_parts(node):
    for child in children(node):
        if child is None or not showing(child):
            continue
        if role_of(child) in ("label", "push button"):
            yield child
        else:
            yield from shown_parts(child)


def describe(node):
    """One line as a screen reader reads the node: its role, its name, the text it holds itself
    when it has no children to read instead, its value, and whether it is live or focused."""
    parts = [role_of(node)]
    name = node.get_name()
    if name:
        parts.append(json.dumps(name, ensure_ascii=False))
    kids = node.get_child_count()
    text = text_of(node) if kids == 0 else None
    if text and not name:
        parts.append("text " + json.dumps(text, ensure_ascii=False))
    value = node.get_value_iface()
    if value is not None:
        parts.append(f"(value {value.get_current_value():g} of {value.get_maximum_value():g})")
    attributes = node.get_attributes() or {}
    if attributes.get("live"):
        parts.append(f"(live: {attributes['live']})")
    states = node.get_state_set()
    if states.contains(Atspi.StateType.FOCUSED):
        parts.append("(focused)")
    elif states.contains(Atspi.StateType.FOCUSABLE):
        parts.append("(focusable)")
    return " ".join(parts)


def read_tree(node, depth=0):
    """The node and everything under it, one described node a line, indented by depth."""
    lines = ["  " * depth + describe(node)]
    for child in children(node):
        if child is not None:
            lines.extend(read_tree(child, depth + 1))
    return lines


class Listener:
    """A screen reader's ears: a process of its own that hears the application's announcements
    (nodes added to a live region) and focus changes as they happen, and reads their text at
    once, before the page can replace them. Start it before the application, which learns of
    listeners when it joins the bus. WebKit raises the page's events only for nodes that an
    assistive technology has already read, as Orca does when the window gets the focus: read the
    tree (read_tree) before an announcement is due."""

    def __init__(self, window_focus=False):
        """With window_focus, focus changes in the application's own widgets are heard too (such
        as the notice's, or the web view's itself), not only the page's."""
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), "listen"] +
            (["--window-focus"] if window_focus else []),
            stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.events = []
        if self._line(30) != {"kind": "ready"}:
            fail("the screen reader's listener did not start")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def _line(self, seconds):
        try:
            event = self.lines.get(timeout=seconds) if seconds > 0 else self.lines.get_nowait()
        except queue.Empty:
            return None
        if event is None:
            fail("the screen reader's listener ended")
        return event

    def _take(self, seconds):
        event = self._line(seconds)
        if event is not None:
            self.events.append(event)
        return event

    def announcements(self):
        return [event["text"] for event in self.events if event["kind"] == "announcement"]

    def alerts(self):
        """The texts of each notice that appeared, as the screen reader spoke them."""
        return [event["texts"] for event in self.events if event["kind"] == "alert"]

    def wait_for_alerts(self, expected, what, seconds=30):
        """Waits for as many alerts as expected since the last clear(), and for anything more
        already on its way; then they must be the expected ones."""
        self._wait_for(self.alerts, "alerts", expected, what, seconds)

    def wait_for_announcements(self, expected, what, seconds=60):
        """Waits for as many announcements as expected, heard since the last clear(), and for
        anything more already on its way; then they must be the expected ones."""
        self._wait_for(self.announcements, "announcements", expected, what, seconds)

    def wait_until_heard(self, text, what, seconds=60):
        """Waits until the text is announced; returns every announcement heard since the last
        clear(), for what may come between."""
        deadline = time.monotonic() + seconds
        while text not in self.announcements():
            if self._take(max(0.0, deadline - time.monotonic())) is None:
                fail(f"{what}: never heard {text!r}, only {self.announcements()}")
        return self.announcements()

    def _wait_for(self, heard, kind, expected, what, seconds):
        deadline = time.monotonic() + seconds
        while len(heard()) < len(expected):
            if self._take(max(0.0, deadline - time.monotonic())) is None:
                break
        while self._take(0.5) is not None:
            pass
        if heard() != expected:
            fail(f"{what}: expected the {kind} {expected}, heard {heard()}")

    def focus_changes(self):
        """What the focus landed on, as described nodes, since the last clear()."""
        while self._take(0) is not None:
            pass
        return [event["node"] for event in self.events if event["kind"] == "focus"]

    def wait_for_focus(self, expected, what, seconds=20):
        """Waits until the last focus change heard lands on the node described as expected."""
        deadline = time.monotonic() + seconds
        while not self.focus_changes() or self.focus_changes()[-1] != expected:
            if self._take(max(0.0, deadline - time.monotonic())) is None:
                fail(f"{what}: the focus went to {self.focus_changes()}, not to {expected!r}")

    def clear(self):
        while self._take(0) is not None:
            pass
        self.events = []

    def close(self):
        self.process.terminate()
        self.process.wait()


@contextlib.contextmanager
def listening(window_focus=False):
    listener = Listener(window_focus)
    try:
        yield listener
    finally:
        listener.close()


def _listen(window_focus):
    """Hears the page's live regions and focus changes, and the window's notices as they appear;
    the other windows on the bus (such as a test's drag source) are not the page. With
    window_focus, the focus changes of the application's own widgets too."""
    def emit(record):
        print(json.dumps(record, ensure_ascii=False), flush=True)

    def on_event(event):
        try:
            if event.type.startswith("object:state-changed:showing"):
                source = uncached(event.source)
                if event.detail1 == 1 and int(source.get_role()) == NOTIFICATION:
                    emit({"kind": "alert", "texts": notice_texts(source)})
                return
            attributes = event.source.get_attributes() or {}
            if attributes.get("toolkit") != "WebKitGTK":
                if (window_focus and event.type.startswith("object:state-changed:focused") and
                        event.detail1 == 1 and
                        event.source.get_application().get_name() == APPLICATION_ID):
                    emit({"kind": "focus", "node": describe(uncached(event.source))})
                return
            politeness = attributes.get("live")
            if event.type.startswith("object:children-changed:add") and politeness:
                added = uncached(event.any_data)
                emit({"kind": "announcement", "politeness": politeness,
                      "text": text_of(added) or added.get_name()})
            elif event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
                emit({"kind": "focus", "node": describe(uncached(event.source))})
        except GLib.GError:
            pass  # the node went before it could be read: a screen reader hears nothing either

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:children-changed:add")
    listener.register("object:state-changed:focused")
    listener.register("object:state-changed:showing")
    emit({"kind": "ready"})
    GLib.MainLoop().run()


if __name__ == "__main__" and sys.argv[1:2] == ["listen"]:
    _listen("--window-focus" in sys.argv[2:])
