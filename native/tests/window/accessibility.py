"""The real window as a person who cannot see it, or who uses no mouse, meets it: the page's
accessibility tree in each state as a screen reader reads it over AT-SPI (saved as text beside the
screenshots), the announcements heard while a real image is dropped, copied and cleared and while
a damaged one fails, the way through the states with the keyboard and its focus ring, which a
mouse never brings up, and the page without motion where the desktop turns animations off.
Usage: accessibility.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import contextlib
import os
import pathlib
import subprocess
import sys
import time

import harness
import screen_reader
from gi.repository import GLib
from harness import (HeldTracer, application, ask_to_close, choose_from_menu, drag, drag_source,
                     expect_equal, fail, find_window, run_cases, xdotool)

# GTK and WebKit stay off the accessibility bus while this is set, as some desktops set it.
os.environ.pop("NO_AT_BRIDGE", None)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
MARK = FIXTURES / "mark.png"

ACCENT = (0, 212, 255)

DROP_ZONE = ("landmark \"Drop an image here, press Enter or Ctrl+O to open one, or "
             "Ctrl+V to paste one\"")

COPY_SVG = 'push button "Copy SVG"'

ACTIVE_ELEMENT = "return document.activeElement === document.body ? null : document.activeElement.id"


def shown(state):
    return f"document.getElementById('{state}-state').classList.contains('active')"


class Window(harness.Window):
    """The window as harness.Window drives it, with real keys, and its accessibility tree read
    through AT-SPI."""

    def __init__(self, driver):
        super().__init__(driver, ARTIFACTS)
        self.application = screen_reader.find_application()
        self.document = screen_reader.find_document(self.application)

    def drop(self, start):
        drag([start, self.on_screen(*self.page_centre)])

    def click(self, selector):
        super().click(selector)
        self.point_away()

    def key(self, key):
        """A real key press; without a window manager, keyboard focus has to be given first."""
        xdotool("windowfocus", "--sync", self.id)
        xdotool("key", "--window", self.id, key)

    def focused(self):
        return self.driver.run(ACTIVE_ELEMENT)

    def tree(self):
        """The window's name and its page's tree, as a screen reader reads them. A node can go
        while it is read (an announcement leaves the live region): then it is read again."""
        for attempt in range(50):
            try:
                frame = screen_reader.uncached(self.application.get_child_at_index(0))
                return [screen_reader.describe(frame)] + [
                    "  " + line for line in screen_reader.read_tree(self.document)]
            except GLib.Error:
                if attempt == 49:
                    raise
                time.sleep(0.1)

    def expect_tree(self, expected, name):
        """Waits until the tree reads as expected (WebKit updates it after the page changes),
        and saves it as a text artefact either way."""
        deadline = time.monotonic() + 20
        tree = self.tree()
        while tree != expected and time.monotonic() < deadline:
            time.sleep(0.1)
            tree = self.tree()
        (ARTIFACTS / f"accessibility-{name}.txt").write_text("\n".join(tree) + "\n")
        if tree != expected:
            fail(f"the {name} tree reads\n" + "\n".join(tree) +
                 "\nexpected\n" + "\n".join(expected))

    def ring(self, selector, name):
        """Whether a cyan ring is drawn around the element: at the points 3 px outside the middle
        of each of its edges."""
        self.settle()
        shot = self.shoot(f"accessibility-focus-{name}")
        box = self.box(selector)
        middle_x, middle_y = (box["left"] + box["right"]) / 2, (box["top"] + box["bottom"]) / 2
        colours = [shot.at(box["left"] - 3, middle_y), shot.at(box["right"] + 2, middle_y),
                   shot.at(middle_x, box["top"] - 3), shot.at(middle_x, box["bottom"] + 2)]
        cyan = [all(abs(a - e) <= 40 for a, e in zip(colour, ACCENT)) for colour in colours]
        if all(cyan) or not any(cyan):
            return all(cyan)
        fail(f"around {selector}: a ring on some sides only, {colours}")


def focused(tree, node):
    """The tree with focus on the node that the line starting with node describes: the page's
    document holds the focus too then."""
    def mark(line):
        if line.strip().startswith(node) or line.strip().startswith("document web"):
            return line.replace("(focusable)", "(focused)")
        return line
    if not any(line.strip().startswith(node) for line in tree):
        fail(f"no {node} to focus in the tree")
    return [mark(line) for line in tree]


# The trees are read at rest: an announcement leaves the live region a few seconds after it was
# made (the events show what was said), so nothing in the tree is what no longer holds.
def empty_tree():
    return ['frame "Lumiplot"',
            '  document web "Lumiplot" (focusable)',
            f"    {DROP_ZONE} (focusable)",
            "    status bar (live: polite)"]


def result_tree(window):
    """The result state's tree."""
    stats = statistics(window)
    paths = int(stats.split(" ")[0])
    return ['frame "Lumiplot"',
            '  document web "Lumiplot" (focusable)',
            f'    image "Traced drawing, {paths} path{"" if paths == 1 else "s"}"',
            '    push button "Copy SVG" (focusable)',
            '    push button "New" (focusable)',
            f'    section text "{stats}"',
            *CONTROLS_TREE,
            "    status bar (live: polite)"]


# The tracing options beside the drawing, at their defaults.
CONTROLS_TREE = ['    landmark "Tracing options"',
                 '      panel "Drawing"',
                 "        label",
                 '          radio button "Black and white" (focusable)',
                 "        label",
                 '          radio button "Colour" (focusable)',
                 '      slider "Threshold" (value 0.5 of 1) (focusable)',
                 "      label",
                 '        check box "Auto threshold" (focusable)',
                 "      label",
                 '        check box "Invert" (focusable)',
                 "      label",
                 '        check box "Local threshold" (focusable)',
                 '      slider "Speckles" (value 30 of 200) (focusable)',
                 '      slider "Smoothness" (value 0.8 of 1.34) (focusable)',
                 "      label",
                 '        combo box "Size" (focusable)',
                 "          menu",
                 '            menu item "As traced"',
                 '            menu item "Image\u2019s own"',
                 '      push button "Reset" (focusable)']


# Held before potrace starts: read and enlarged, the bar's first 15 %.
PROCESSING_TREE = ['frame "Lumiplot"',
                   '  document web "Lumiplot" (focusable)',
                   '    paragraph text "Tracing"',
                   '    progress bar "Tracing" (value 15 of 100)',
                   "    status bar (live: polite)"]


def live_region(window):
    """What the page's live region holds for a reader, one described node a line."""
    tree = window.tree()
    start = next(number for number, line in enumerate(tree) if "status bar" in line)
    depth = len(tree[start]) - len(tree[start].lstrip())
    held = []
    for line in tree[start + 1:]:
        if len(line) - len(line.lstrip()) <= depth:
            break
        held.append(line.strip())
    return held


def expect_live_region(window, expected, what):
    """Waits a moment for WebKit to update the tree; a message leaves after five seconds, so
    what is read within three is what came last."""
    deadline = time.monotonic() + 3
    while (held := live_region(window)) != expected and time.monotonic() < deadline:
        time.sleep(0.1)
    expect_equal(held, expected, what)


def statistics(window):
    return window.driver.run("return document.getElementById('stats').textContent")


@contextlib.contextmanager
def held_conversions(binary, folder):
    """The window, heard by a screen reader and read at rest, beside a tracer that holds each
    conversion until released, and a drag source offering the mark."""
    real_tracer = os.path.join(os.path.dirname(binary), "potrace")
    with (screen_reader.listening() as ears,
          HeldTracer(binary, pathlib.Path(folder, "held"), f'exec "{real_tracer}" "$@"') as held,
          application(held.application) as driver,
          drag_source(uris=[MARK.as_uri()]) as start):
        window = Window(driver)
        window.expect_tree(empty_tree(), "empty")
        yield ears, held, window, start


def each_state_reads_as_it_is_shown_and_only_that(binary, scratch):
    with held_conversions(binary, scratch) as (ears, held, window, start):
        window.drop(start)
        held.wait_until_started()
        window.wait_until(shown("processing"))
        window.expect_tree(PROCESSING_TREE, "processing")

        held.release()
        window.wait_until(shown("result"))
        window.expect_tree(result_tree(window), "result")
        ears.wait_for_announcements(["Tracing", statistics(window)], "a conversion")


def a_drop_a_copy_new_and_a_damaged_image_are_announced(binary, scratch):
    damaged = pathlib.Path(scratch, "damaged.png")
    damaged.write_bytes(MARK.read_bytes()[:120])
    with (screen_reader.listening() as ears, application(binary) as driver,
          drag_source(uris=[MARK.as_uri()]) as start):
        window = Window(driver)
        window.expect_tree(empty_tree(), "empty")

        window.drop(start)
        window.wait_until(shown("result"))
        ears.wait_for_announcements(["Tracing", statistics(window)], "a conversion")

        ears.clear()
        window.click("#copy-btn")
        window.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
        ears.wait_for_announcements(["Copied"], "Copy SVG")
        window.expect_tree(focused(result_tree(window), COPY_SVG),
                           "result-copied")

        ears.clear()
        window.click("#new-btn")
        window.wait_until(shown("empty"))
        window.expect_tree(focused(empty_tree(), DROP_ZONE), "empty-after-new")
        ears.wait_for_announcements([], "New")

        with drag_source(uris=[damaged.as_uri()]) as damaged_start:
            window.drop(damaged_start)
            ears.wait_for_announcements(["Tracing", "The image could not be traced"], "a failure")
        window.wait_until(shown("empty"))
        window.expect_tree(focused(empty_tree(),
                                   DROP_ZONE), "empty-after-failure")


def the_live_region_holds_only_the_latest_message(binary, scratch):
    damaged = pathlib.Path(scratch, "damaged.png")
    damaged.write_bytes(MARK.read_bytes()[:120])
    with held_conversions(binary, scratch) as (ears, held, window, start):
        window.drop(start)
        held.wait_until_started()
        held.release()
        window.wait_until(shown("result"))
        expect_live_region(window, [f'paragraph text "{statistics(window)}"'],
                           "the live region right after the result")
        ears.wait_for_announcements(["Tracing", statistics(window)], "a conversion")

        ears.clear()
        with drag_source(uris=[damaged.as_uri()]) as damaged_start:
            window.drop(damaged_start)
            ears.wait_for_announcements(["Tracing", "The image could not be traced"], "a failure")
        expect_live_region(window, ['paragraph text "The image could not be traced"'],
                           "the live region right after the failure")

        ears.clear()
        window.drop(start)
        held.wait_until_started()
        window.wait_until(shown("processing"))
        expect_live_region(window, ['paragraph text "Tracing"'],
                           "the live region while an image traces after a failure")
        window.expect_tree(PROCESSING_TREE, "processing-after-failure")
        ears.wait_for_announcements(["Tracing"], "the conversion after the failure")
        held.release()
        window.wait_until(shown("result"))


def the_menu_and_the_about_dialog_name_lumiplot(binary, scratch):
    with application(binary) as driver:
        window = Window(driver)
        menu_bar = screen_reader.read_tree(
            screen_reader.find_role(window.application, "menu bar"))
        (ARTIFACTS / "accessibility-menu-bar.txt").write_text("\n".join(menu_bar) + "\n")
        expect_equal(menu_bar[:5], ["menu bar", '  menu "Lumiplot"',
                                    '    menu item "About Lumiplot"', "    separator",
                                    '    menu item "Quit Lumiplot"'], "the application's menu")

        window.point_away()
        choose_from_menu("Lumiplot", "About Lumiplot")
        about = find_window("About Lumiplot")
        harness.steady_screenshot(about).save(ARTIFACTS / "accessibility-about.png")
        dialog = next(child for child in screen_reader.children(window.application)
                      if child is not None and child.get_name() == "About Lumiplot")
        lines = screen_reader.read_tree(dialog)
        (ARTIFACTS / "accessibility-about.txt").write_text("\n".join(lines) + "\n")
        shown = [each.strip().removesuffix(" (focusable)") for each in lines]
        expect_equal(shown[0], 'dialog "About Lumiplot"', "the About dialog")
        for line in ['label "Lumiplot"', 'label "1.0.0"']:
            if line not in shown:
                fail(f"the About dialog has no {line}:\n" + "\n".join(lines))
        ask_to_close(about)


def the_keyboard_reaches_everything_and_only_it_brings_up_a_ring(binary, scratch):
    with (screen_reader.listening() as ears, application(binary) as driver,
          drag_source(uris=[MARK.as_uri()]) as start):
        window = Window(driver)
        window.expect_tree(empty_tree(), "empty")
        window.point_away()
        expect_equal(window.ring("#dropzone", "none"), False, "ring on the drop zone at start")

        # The mouse: a click focuses what it hits, and where the page moves the focus on from
        # there no ring shows.
        window.click("#dropzone")
        ears.wait_for_focus(f"{DROP_ZONE} (focused)", "a click on the drop zone")
        # The click opens the Open dialog, as File › Open does; cancelled, the zone has the
        # focus again.
        harness.press_to_close(harness.find_window("Open Image"), "Escape")
        harness.wait_until(lambda: harness.visible_window("Open Image") is None,
                           "the Open dialog to close")
        ears.wait_for_focus(f"{DROP_ZONE} (focused)", "the Open dialog cancelled")
        expect_equal(window.ring("#dropzone", "mouse-click"), False,
                     "ring on the drop zone after a click on it")
        window.drop(start)
        ears.wait_for_focus(f"{COPY_SVG} (focused)", "the result after a drop by mouse")
        expect_equal(window.ring("#copy-btn", "mouse-result"), False,
                     "ring on Copy SVG after a drop by mouse")

        # Tab goes from the buttons on to the tracing options beside them, and back.
        tabbed = []
        for key in ["Tab", "Tab", "shift+Tab", "shift+Tab"]:
            window.key(key)
            window.settle()
            tabbed.append(window.focused())
        expect_equal(tabbed, ["new-btn", "mode-black-and-white", "new-btn", "copy-btn"],
                     "focus after each key")

        window.key("Tab")
        ears.wait_for_focus('push button "New" (focused)', "Tab to New")
        window.key("Return")
        ears.wait_for_focus(f"{DROP_ZONE} (focused)", "New from the keyboard")
        expect_equal(window.focused(), "dropzone", "focus after New")
        expect_equal(window.ring("#dropzone", "keyboard-new"), True,
                     "ring on the drop zone after New from the keyboard")

        # A file copied elsewhere, pasted while the focus is on the drop zone.
        harness.offer_on_clipboard("text/uri-list", f"{MARK.as_uri()}\r\n".encode())
        window.key("ctrl+v")
        ears.wait_for_focus(f"{COPY_SVG} (focused)", "the result of Ctrl+V")
        expect_equal(window.focused(), "copy-btn", "focus once the result shows")
        expect_equal(window.ring("#copy-btn", "keyboard-result"), True,
                     "ring on Copy SVG once the result shows")

        window.click("#copy-btn")
        window.click("#new-btn")
        ears.wait_for_focus(f"{DROP_ZONE} (focused)", "New clicked")
        expect_equal(window.ring("#dropzone", "mouse-new"), False,
                     "ring on the drop zone after a click on New")

        window.key("Tab")
        window.settle()
        expect_equal(window.focused(), "dropzone", "focus after Tab in the empty state")
        expect_equal(window.ring("#dropzone", "keyboard-tab"), True,
                     "ring on the drop zone after Tab")


def a_desktop_without_animations_gets_a_page_without_motion(binary, scratch):
    config = pathlib.Path(scratch, "config")
    (config / "gtk-3.0").mkdir(parents=True)
    (config / "gtk-3.0" / "settings.ini").write_text("[Settings]\ngtk-enable-animations=0\n")
    os.environ["XDG_CONFIG_HOME"] = str(config)
    real_tracer = os.path.join(os.path.dirname(binary), "potrace")
    with (HeldTracer(binary, pathlib.Path(scratch, "held"), f'exec "{real_tracer}" "$@"') as held,
          application(held.application) as driver,
          drag_source(uris=[MARK.as_uri()]) as start):
        window = Window(driver)
        expect_equal(driver.run("return matchMedia('(prefers-reduced-motion: reduce)').matches"),
                     True, "reduced motion")
        window.drop(start)
        held.wait_until_started()
        window.wait_until(shown("processing"))
        expect_equal(driver.run("return document.getAnimations().length"), 0,
                     "animations while tracing")
        expect_equal(driver.run("return getComputedStyle(document.getElementById("
                                "'processing-text'), '::after').content"), '"..."', "the dots")
        held.release()
        window.wait_until(shown("result"))
        expect_equal(driver.run("return document.getAnimations().length"), 0,
                     "animations once the result shows")


ARTIFACTS.mkdir(parents=True, exist_ok=True)
run_cases({case.__name__: case for case in [
    each_state_reads_as_it_is_shown_and_only_that,
    a_drop_a_copy_new_and_a_damaged_image_are_announced,
    the_live_region_holds_only_the_latest_message,
    the_menu_and_the_about_dialog_name_lumiplot,
    the_keyboard_reaches_everything_and_only_it_brings_up_a_ring,
    a_desktop_without_animations_gets_a_page_without_motion,
]})
