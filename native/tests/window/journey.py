"""A person's way through the real window, with real input only: files dragged in from another
window, clicks and key presses through xdotool, the clipboard read with xclip. WebDriver only
reads the page's state and where its elements stand. Every case saves screenshots of the window
and checks key colours and positions in them.
Usage: journey.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import decimal
import os
import pathlib
import sys
import time

import harness
from harness import (AWAIT_EVENTS, RECORD_EVENTS, HeldTracer, application, ask_to_close,
                     choose_from_menu, desktop_portal, drag, drag_source, expect_clipboard_kept,
                     expect_equal, fail, find_window, hold_drag, put_on_clipboard,
                     read_clipboard, release_drag, request, run_cases, traced, wait_for_clipboard,
                     xdotool)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
MARK = FIXTURES / "mark.png"

BACKGROUND = (10, 10, 10)
ACCENT = (0, 212, 255)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)

# Records every change of the three states' classes from now on.
WATCH_STATES = """window.stateChanges = [];
new MutationObserver((changes) => {
  for (const change of changes) {
    if (change.target.classList.contains("state")) window.stateChanges.push(change.target.id);
  }
}).observe(document.body, { attributes: true, attributeFilter: ["class"], subtree: true });"""

ACTIVE_STATES = "return [...document.querySelectorAll('.state.active')].map((state) => state.id)"


def expect_colour(actual, expected, tolerance, what):
    if any(abs(a - e) > tolerance for a, e in zip(actual, expected)):
        fail(f"{what}: expected about {expected}, got {actual}")


def brightest(samples):
    return max(samples, key=sum)


class Window(harness.Window):
    def __init__(self, driver):
        super().__init__(driver, ARTIFACTS)


def expect_near(actual, expected, tolerance, what):
    if abs(actual - expected) > tolerance:
        fail(f"{what}: expected {expected} within {tolerance}, got {actual}")


def expect_empty_state(window, shot):
    """The near-black page with the grey dashed drop zone in its centre."""
    expect_equal(window.driver.run(ACTIVE_STATES), ["empty-state"], "active states")
    zone = window.box("#dropzone")
    centre = window.centre_of("#dropzone")
    expect_near(centre[0], window.page_centre[0], 0.5, "drop zone's horizontal centre")
    expect_near(centre[1], window.page_centre[1], 0.5, "drop zone's vertical centre")
    for point in [(4, 4), (window.width - 5, zone["top"]), (zone["left"] - 30, centre[1])]:
        expect_colour(shot.at(*point), BACKGROUND, 1, f"page background at {point}")
    outline = shot.row(zone["left"] + 16, zone["right"] - 16, zone["top"])
    expect_colour(brightest(outline), (51, 51, 51), 3, "dashes of the drop zone's outline")
    if not any(sum(sample) <= 3 * 12 for sample in outline):
        fail("the drop zone's outline has no gaps between its dashes")
    expect_colour(brightest(shot.area(window.box("#dropzone h1"))), (102, 102, 102), 6,
                  "drop zone's heading")


def statistics_of(svg):
    """The statistics line that belongs to an SVG text: its "<path" count and its size in
    UTF-16 code units, in KB with one decimal, halves rounded up."""
    units = len(svg.encode("utf-16-le")) // 2
    size = (decimal.Decimal(units) / 1024).quantize(decimal.Decimal("0.1"),
                                                    rounding=decimal.ROUND_HALF_UP)
    return f"{svg.count('<path')} paths \u00b7 {size}KB"


def drop(window, start):
    """Drags from the drag source and lets go over the middle of the page."""
    drag([start, window.on_screen(*window.page_centre)])


def empty_window_lights_up_under_a_drag_and_refuses_an_svg(binary, scratch):
    # Lumiplot traces raster images: a drawing already is none.
    drawing = FIXTURES / "mark.svg"
    with application(binary) as driver, drag_source(uris=[drawing.as_uri()]) as start:
        window = Window(driver)
        window.settle()
        expect_empty_state(window, window.shoot("01-empty"))

        driver.run(RECORD_EVENTS + ";" + WATCH_STATES)
        # Held below the drop zone, so that the drag's icon stays off what is checked.
        hold_drag([start, window.on_screen(window.page_centre[0], window.page_centre[1] + 200)])
        window.wait_until("document.body.classList.contains('drag-over')")
        window.settle()
        shot = window.shoot("02-drag-over")
        zone = window.box("#dropzone")
        expect_colour(shot.at(4, 4), (10, 16, 17), 1, "page tinted cyan")
        expect_colour(brightest(shot.row(zone["left"] + 16, zone["right"] - 16, zone["top"] + 1)),
                      ACCENT, 3, "drop zone's outline")
        expect_colour(brightest(shot.area(window.box("#dropzone h1"))), ACCENT, 6,
                      "drop zone's heading")
        centre = window.centre_of("#dropzone")
        expect_equal((zone["width"], zone["height"]), (280, 200), "drop zone's size")
        expect_near(centre[0], window.page_centre[0], 0.5, "drop zone's horizontal centre")

        release_drag()
        expect_equal(driver.run_async(AWAIT_EVENTS, 2),
                     [["file-drag-hover", [str(drawing)]], ["file-drop", [str(drawing)]]], "events")
        window.wait_until("!document.body.classList.contains('drag-over')")
        expect_equal(driver.run("return window.stateChanges"), [], "states changed by the drop")
        expect_equal(driver.run(ACTIVE_STATES), ["empty-state"], "active states")


def tracing_shows_until_the_tracer_ends(binary, scratch):
    real_tracer = os.path.join(os.path.dirname(binary), "potrace")
    with (HeldTracer(binary, pathlib.Path(scratch, "held"), f'exec "{real_tracer}" "$@"') as held,
          application(held.application) as driver,
          drag_source(uris=[MARK.as_uri()]) as start):
        window = Window(driver)
        drop(window, start)
        held.wait_until_started()
        # The raster potrace reads shows, dimmed, where the drawing will be.
        window.wait_until("document.getElementById('processing-state')"
                          ".classList.contains('has-preview')")
        window.settle()
        expect_equal(driver.run(ACTIVE_STATES), ["processing-state"], "active states")
        shot = window.shoot("03-tracing")
        faded = window.centre_of(".faded-zone")
        label = window.centre_of("#processing-text")
        for axis, name in enumerate(("horizontal", "vertical")):
            expect_near(faded[axis], window.page_centre[axis], 0.5, f"faded zone's {name} centre")
            expect_near(label[axis], window.page_centre[axis], 0.5, f"label's {name} centre")
        expect_colour(shot.at(4, 4), BACKGROUND, 1, "page background")
        raster = window.box("#raster-frame img")
        expect_colour(shot.at(raster["left"] + 3, raster["top"] + 3), (84, 84, 84), 4,
                      "the raster's white, dimmed")
        expect_equal(driver.run("return document.getElementById('progress')"
                                ".getAttribute('role')"), "progressbar", "the progress bar")
        # The dots belong to the label, so its drawn text stays centred as they come and go; the
        # progress bar lies below it.
        band = range(round(faded[1] - 15), round(faded[1] + 15))
        cyan = [(x, y) for y in band for x in range(window.width) if shot.at(x, y)[2] > 128]
        if not cyan:
            fail("no cyan label in the processing state")
        expect_colour(brightest([shot.at(*point) for point in cyan]), ACCENT, 6, "label")
        xs, ys = [x for x, _ in cyan], [y for _, y in cyan]
        expect_near((min(xs) + max(xs)) / 2, faded[0], 2.5, "horizontal centre of the label")
        expect_near((min(ys) + max(ys)) / 2, faded[1], 3, "vertical centre of the label")

        held.release()
        window.wait_until("document.getElementById('result-state').classList.contains('active')")
        expect_equal(driver.run(ACTIVE_STATES), ["result-state"], "active states")
        expect_equal(window.text("#stats"), statistics_of(traced(binary, MARK)), "statistics")


def button_edge(window, selector):
    """A point inside a button near its left end, clear of its label."""
    box = window.box(selector)
    return (box["left"] + 8, box["top"] + box["height"] / 2)


def press_copy_until_shot_while_copied(window):
    """Clicks "Copy SVG" and shoots the window while it reads "Copied". Should a slow shot
    outlast the feedback, it waits for the label to come back and clicks again."""
    while True:
        window.click("#copy-btn")
        window.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
        window.settle()
        shot = window.shoot("05-copied")
        if window.text("#copy-btn") == "Copied":
            return shot
        window.wait_until("document.getElementById('copy-btn').textContent === 'Copy SVG'")


def a_dropped_png_is_traced_shown_copied_and_cleared(binary, scratch):
    svg = traced(binary, MARK)
    notes = pathlib.Path(scratch, "notes.txt")
    notes.write_text("not an image")
    with application(binary) as driver, drag_source(uris=[MARK.as_uri()]) as start:
        window = Window(driver)
        drop(window, start)
        window.wait_until("document.getElementById('result-state').classList.contains('active')")
        window.point_away()
        window.settle()
        expect_equal(driver.run(ACTIVE_STATES), ["result-state"], "active states")
        expect_equal(window.text("#stats"), statistics_of(svg), "statistics")
        expect_equal([window.text("#copy-btn"), window.text("#new-btn")], ["Copy SVG", "New"],
                     "buttons")
        shot = window.shoot("04-result")
        drawing = window.box("#preview > *")
        bar = window.box("#action-bar")
        if drawing["width"] < 400 or drawing["bottom"] > bar["top"]:
            fail(f"the drawing is not shown whole above the buttons: {drawing}, bar {bar}")
        # Centred in the room the tracing options leave beside them.
        expect_near(bar["left"] + bar["width"] / 2, window.box("#trace-controls")["left"] / 2, 0.5,
                    "bar's centre")

        def inside(fx, fy):
            return (drawing["left"] + fx * drawing["width"],
                    drawing["top"] + fy * drawing["height"])

        # mark.png is 160 x 96: a light card, the ring's band left of its centre, the middle of
        # the L's stem (its columns 75 to 79).
        for point in [inside(0.02, 0.02), inside(0.98, 0.98), inside(0.3, 0.2)]:
            expect_colour(shot.at(*point), WHITE, 2, f"card at {point}")
        for point in [inside(16 / 160, 0.5), inside(77.5 / 160, 45 / 96)]:
            expect_colour(shot.at(*point), BLACK, 8, f"shape at {point}")
        expect_colour(shot.at(drawing["left"] - 60, drawing["top"] + 10), BACKGROUND, 3,
                      "page beside the card")
        expect_colour(shot.at(*button_edge(window, "#copy-btn")), ACCENT, 3, "Copy SVG")
        expect_colour(brightest(shot.area(window.box("#new-btn"))), (136, 136, 136), 8,
                      "New's label")
        expect_colour(brightest(shot.area(window.box("#stats"))), (85, 85, 85), 6,
                      "statistics line")

        put_on_clipboard("held before")
        shot = press_copy_until_shot_while_copied(window)
        expect_colour(shot.at(*button_edge(window, "#copy-btn")), WHITE, 2, "copied button")
        expect_equal(read_clipboard(), svg, "clipboard after Copy SVG")
        window.wait_until("document.getElementById('copy-btn').textContent === 'Copy SVG'")
        window.point_away()
        window.settle()
        expect_colour(window.shoot("05-copy-again").at(*button_edge(window, "#copy-btn")), ACCENT,
                      3, "Copy SVG after the feedback")

        put_on_clipboard("something else")
        xdotool("key", "ctrl+c")
        window.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
        expect_equal(read_clipboard(), svg, "clipboard after Ctrl+C")

        driver.run(RECORD_EVENTS + ";" + WATCH_STATES)
        with drag_source(uris=[notes.as_uri()]) as text_start:
            drop(window, text_start)
            expect_equal(driver.run_async(AWAIT_EVENTS, 2)[-1], ["file-drop", [str(notes)]],
                         "the drop")
        expect_equal(driver.run("return window.stateChanges"), [], "states changed by the drop")
        expect_equal(window.text("#stats"), statistics_of(svg), "statistics after the drop")

        window.click("#new-btn")
        window.wait_until("document.getElementById('empty-state').classList.contains('active')")
        window.point_away()
        window.settle()
        shot = window.shoot("06-new")
        expect_empty_state(window, shot)
        expect_colour(shot.at(drawing["left"] + 10, drawing["top"] + 10), BACKGROUND, 1,
                      "where the drawing was")
        expect_equal(driver.run("return document.getElementById('preview').innerHTML"), "",
                     "the preview after New")


def expect_dark(colour, what):
    if sum(colour) > 3 * 80:
        fail(f"{what}: expected a dark colour, got {colour}")


def the_chrome_is_dark_and_about_shows_the_icon(binary, scratch):
    with application(binary) as driver:
        window = Window(driver)
        window.settle()
        shot = window.shoot("07-menu-bar")
        expect_dark(shot.at(window.width - 20, -window.page_top / 2), "menu bar")
        window.point_away()
        choose_from_menu("Lumiplot", "About Lumiplot")
        about = find_window("About Lumiplot")
        shot = harness.Screenshot(about, 0)
        shot.save(ARTIFACTS / "08-about.png")
        expect_dark(shot.at(4, 4), "About dialog")
        # The icon: cyan strokes; a missing one shows a grey placeholder instead.
        cyan = [pixel for pixel in shot.area({"left": 0, "top": 0, "right": shot.width,
                                              "bottom": shot.height})
                if all(abs(a - e) <= 24 for a, e in zip(pixel, ACCENT))]
        if len(cyan) < 400:
            fail(f"no application icon in the About dialog ({len(cyan)} cyan pixels)")
        ask_to_close(about)


def menu_bar_colour(window):
    return harness.Screenshot(window.id, window.page_top).at(window.width - 20, -window.page_top / 2)


def wait_for_menu_bar(window, light):
    """The menu bar's colour once it is light (or dark); the desktop's answer may come just after
    the window is drawn."""
    deadline = time.monotonic() + 10
    while True:
        colour = menu_bar_colour(window)
        if (sum(colour) > 3 * 160) == light or time.monotonic() > deadline:
            return colour
        time.sleep(0.1)


def the_chrome_follows_a_desktop_that_states_its_appearance(binary, scratch):
    with desktop_portal(2) as desktop, application(binary) as driver:
        window = Window(driver)
        colour = wait_for_menu_bar(window, light=True)
        window.settle()
        window.shoot("13-desktop-prefers-light")
        if sum(colour) <= 3 * 160:
            fail(f"menu bar on a desktop that prefers light: expected light, got {colour}")
        expect_equal(request(driver, "window:theme"), ("resolved", "light"), "theme")

        desktop.prefer(1)
        colour = wait_for_menu_bar(window, light=False)
        window.settle()
        window.shoot("14-desktop-prefers-dark")
        expect_dark(colour, "menu bar once the desktop prefers dark")
        expect_equal(request(driver, "window:theme"), ("resolved", "dark"), "theme")


def reach_the_result(window, start):
    drop(window, start)
    window.wait_until("document.getElementById('result-state').classList.contains('active')")


# The page's state as a person sees it.
PAGE_STATE = """return {
  active: [...document.querySelectorAll('.state.active')].map((state) => state.id),
  body: document.body.className,
  // The drawing shown, not its picture, which is drawn anew whenever the page's size changes.
  preview: [document.getElementById('preview').getAttribute('aria-label'),
            [...document.getElementById('preview').children].map((child) => child.tagName)],
  stats: document.getElementById('stats').textContent,
  copy: document.getElementById('copy-btn').textContent,
  location: location.href,
};"""

# Text that can be selected, as a page with selectable text would have, selected. The answer
# comes once the page has told the window (the bridge hears of the selection first).
SELECTED_TEXT = """const done = arguments[0];
document.body.insertAdjacentHTML('beforeend',
  '<p id="selectable" style="position:fixed;left:8px;top:8px;z-index:9;' +
  '-webkit-user-select:text;user-select:text">selectable words</p>');
document.addEventListener('selectionchange', () => done(String(getSelection())), { once: true });
getSelection().selectAllChildren(document.getElementById('selectable'));"""


# The two ways to copy: the menu (whose Copy is greyed with nothing to copy, so that the arrow
# keys pass over it) and the keyboard.
COPY_WAYS = {
    "Edit › Copy": lambda state, selected=False: choose_from_menu(
        "Edit", "Copy", page_state=state, text_selected=selected),
    "Ctrl+C": lambda state, selected=False: xdotool("key", "ctrl+c"),
}


def copying_takes_the_result_or_the_selection_and_never_empties_the_clipboard(binary, scratch):
    svg = traced(binary, MARK)
    with application(binary) as driver, drag_source(uris=[MARK.as_uri()]) as start:
        window = Window(driver)
        window.point_away()
        put_on_clipboard("held before")
        xdotool("key", "ctrl+c")
        expect_clipboard_kept("held before", "clipboard after Ctrl+C with nothing to copy")

        expect_equal(driver.run_async(SELECTED_TEXT), "selectable words", "the selection")
        for way, copy in COPY_WAYS.items():
            put_on_clipboard("held before")
            copy("empty", selected=True)
            wait_for_clipboard("selectable words", f"{way} with a selection")
        driver.run("document.getElementById('selectable').remove()")

        reach_the_result(window, start)
        window.point_away()
        for way, copy in COPY_WAYS.items():
            window.wait_until("document.getElementById('copy-btn').textContent === 'Copy SVG'")
            put_on_clipboard("held before")
            copy("result")
            window.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
            expect_equal(read_clipboard(), svg, f"clipboard after {way} in the result")


def paste_of_what_is_no_image_leaves_the_clipboard_and_the_page_alone(binary, scratch):
    with application(binary) as driver, drag_source(uris=[MARK.as_uri()]) as start:
        window = Window(driver)
        reach_the_result(window, start)
        window.point_away()
        window.settle()
        expect_equal(driver.run_async(SELECTED_TEXT), "selectable words", "the selection")
        before = driver.run(PAGE_STATE)
        put_on_clipboard("held before")
        choose_from_menu("Edit", "Paste", page_state="result")
        expect_clipboard_kept("held before", "clipboard after Paste")
        expect_equal(driver.run(PAGE_STATE), before, "the page after Paste")


def ring_points(window, selector):
    """Points 3 px outside the button's left, right, top and bottom edges, on its middle lines."""
    box = window.box(selector)
    middle_x, middle_y = (box["left"] + box["right"]) / 2, (box["top"] + box["bottom"]) / 2
    return [(box["left"] - 3, middle_y), (box["right"] + 2, middle_y),
            (middle_x, box["top"] - 3), (middle_x, box["bottom"] + 2)]


def expect_ring(shot, window, selector, shown):
    for point in ring_points(window, selector):
        colour = shot.at(*point)
        near_accent = all(abs(a - e) <= 40 for a, e in zip(colour, ACCENT))
        if near_accent != shown:
            fail(f"{selector} at {point}: {colour}, expected {'a' if shown else 'no'} ring")


def keyboard_focus_shows_a_ring_and_a_click_does_not(binary, scratch):
    with application(binary) as driver, drag_source(uris=[MARK.as_uri()]) as start:
        window = Window(driver)
        reach_the_result(window, start)
        window.point_away()
        window.settle()
        unfocused = window.shoot("09-unfocused")
        ring_places = ring_points(window, "#copy-btn") + ring_points(window, "#new-btn")

        xdotool("key", "Tab")
        window.wait_until("document.activeElement.id === 'copy-btn'")
        window.settle()
        shot = window.shoot("10-focus-on-copy")
        expect_ring(shot, window, "#copy-btn", True)
        expect_ring(shot, window, "#new-btn", False)
        xdotool("key", "Tab")
        window.wait_until("document.activeElement.id === 'new-btn'")
        window.settle()
        shot = window.shoot("11-focus-on-new")
        expect_ring(shot, window, "#copy-btn", False)
        expect_ring(shot, window, "#new-btn", True)

        window.click("#copy-btn")
        window.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
        window.wait_until("document.getElementById('copy-btn').textContent === 'Copy SVG'")
        expect_equal(driver.run("return document.activeElement.id"), "copy-btn", "focus")
        window.point_away()
        window.settle()
        clicked = window.shoot("12-clicked")
        for point in ring_places:
            expect_colour(clicked.at(*point), unfocused.at(*point), 4, f"after the click at {point}")
        expect_equal(driver.run("return ['copy-btn', 'new-btn'].map((id) => "
                                "getComputedStyle(document.getElementById(id)).outlineStyle)"),
                     ["none", "none"], "outlines after the click")


ARTIFACTS.mkdir(parents=True, exist_ok=True)
run_cases({case.__name__: case for case in [
    empty_window_lights_up_under_a_drag_and_refuses_an_svg,
    tracing_shows_until_the_tracer_ends,
    a_dropped_png_is_traced_shown_copied_and_cleared,
    the_chrome_is_dark_and_about_shows_the_icon,
    the_chrome_follows_a_desktop_that_states_its_appearance,
    copying_takes_the_result_or_the_selection_and_never_empties_the_clipboard,
    paste_of_what_is_no_image_leaves_the_clipboard_and_the_page_alone,
    keyboard_focus_shows_a_ring_and_a_click_does_not,
]})
