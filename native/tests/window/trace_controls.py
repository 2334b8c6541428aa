"""The tracing options beside the drawing, in the real window with the real potrace: traced anew
as they change, drawn as lumiplot-trace draws with the same flags, remembered from one window to
the next, named when the drawing holds no ink, and reached from the keyboard and over AT-SPI.
Usage: trace_controls.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import os
import pathlib
import shutil
import subprocess
import sys
import time

import harness
from harness import (application, expect_equal, fail, read_clipboard, run_cases, wait_until,
                     xdotool)

os.environ.pop("NO_AT_BRIDGE", None)

ARTIFACTS = pathlib.Path(sys.argv[3])
ARTIFACTS.mkdir(parents=True, exist_ok=True)
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
TRACING = FIXTURES / "tracing"

RESULT_SHOWN = ("document.getElementById('result-state').classList.contains('active') && "
                "document.getElementById('stats').textContent !== ''")
CONTROLS_SHOWN = "!document.getElementById('trace-controls').hidden"
SETTLED = ("document.getElementById('retrace-progress').hidden && "
           "document.querySelector('#preview img')?.complete === true")
ACCENT = (0, 212, 255)
NOTHING_DARKER = "Nothing darker than the threshold: try Auto or Invert"


def trace_with(binary, image, *flags):
    run = subprocess.run([os.path.join(os.path.dirname(binary), "lumiplot-trace"), *flags,
                          str(image)], check=True, capture_output=True, text=True)
    return run.stdout.removesuffix("\n")


class Window(harness.Window):
    def __init__(self, driver):
        super().__init__(driver, ARTIFACTS)

    def key(self, *keys):
        xdotool("windowfocus", "--sync", self.id)
        for key in keys:
            xdotool("key", key)

    def js(self, script, *args):
        return self.driver.run(script, *args)

    def warning(self):
        return self.js("const w = document.getElementById('ink-warning');"
                       "return w.hidden ? '' : w.textContent")

    def copied(self):
        """The drawing shown, read back through Ctrl+C."""
        self.js("document.getElementById('copy-btn').textContent = 'Copy SVG'")
        self.key("ctrl+c")
        self.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
        return read_clipboard()

    def focus(self, element_id):
        self.js("document.getElementById(arguments[0]).focus()", element_id)

    def settle_retrace(self):
        self.wait_until(SETTLED)


def opened(binary, image):
    return application(binary, [str(image)])


def a_light_grey_logo_is_named_blank_then_traced_with_auto(binary, scratch):
    logo = TRACING / "grey-logo.png"
    with opened(binary, logo) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.wait_until("!document.getElementById('ink-warning').hidden")
        expect_equal(window.warning(), NOTHING_DARKER, "the blank drawing, named")
        window.shoot("trace-controls-01-grey-logo-blank")
        window.focus("threshold-auto")
        window.key("space")
        window.wait_until("document.getElementById('ink-warning').hidden")
        window.settle_retrace()
        expect_equal(window.copied(), trace_with(binary, logo, "--threshold", "auto"),
                     "the drawing with Auto, against lumiplot-trace --threshold auto")
        window.shoot("trace-controls-02-grey-logo-auto")

        # What the page could send wrong is refused before any tracer starts.
        for options, message in [
                ({"alphamax": "round"}, '--alphamax takes a number from 0 to 1.34, not "round"'),
                ({"threshold": 7}, '--threshold takes a number from 0 to 1 or auto, not "7"'),
                ({"curves": 1}, 'unknown tracing option "curves"')]:
            expect_equal(harness.call(driver, "vectorize", {"path": str(logo), "options": options}),
                         ("rejected", message), f"a conversion asked with {options}")


def white_text_on_black_is_traced_with_invert_from_the_view_menu(binary, scratch):
    text = TRACING / "white-text.png"
    with opened(binary, text) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.settle()
        holes = window.copied()
        expect_equal(holes, trace_with(binary, text), "the drawing at the defaults")
        # View › Invert, walked to with the keys; the check box follows.
        window.point_away()
        harness.choose_from_menu("View", "Invert", page_state="result")
        window.wait_until("document.getElementById('invert').checked")
        window.wait_until("document.getElementById('stats').textContent !== '' && "
                          "document.getElementById('retrace-progress').hidden")
        window.settle_retrace()
        expect_equal(window.copied(), trace_with(binary, text, "--invert"),
                     "the drawing with Invert, against lumiplot-trace --invert")
        window.shoot("trace-controls-03-white-text-inverted")
        # Reset Options puts every option back: the drawing of the defaults again.
        window.key("ctrl+shift+r")
        window.wait_until("!document.getElementById('invert').checked")
        window.settle_retrace()
        expect_equal(window.copied(), holes, "the drawing after Reset Options")
        # Invert's own shortcut, both ways.
        window.key("ctrl+i")
        window.wait_until("document.getElementById('invert').checked")
        window.key("ctrl+i")
        window.wait_until("!document.getElementById('invert').checked")
        window.settle_retrace()
        expect_equal(window.copied(), holes, "the drawing after Invert twice")


def every_option_traces_as_lumiplot_trace_with_the_same_flags(binary, scratch):
    scan = TRACING / "scan.png"
    with opened(binary, scan) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.settle()
        # From the keyboard: Space on a check box, the arrows on a slider, a choice in a list.
        window.focus("local-threshold")
        window.key("space")
        window.wait_until("document.getElementById('local-threshold').checked")
        window.settle_retrace()
        window.focus("smoothness")
        window.key("Home", "Right", "Right", "Right")
        window.wait_until("document.getElementById('smoothness').value === '0.03'")
        window.focus("speckles")
        window.key("End")
        window.wait_until("document.getElementById('speckles').value === '200'")
        window.js("const size = document.getElementById('drawing-size'); size.value = 'image';"
                  "size.dispatchEvent(new Event('change'))")
        window.wait_until("document.getElementById('retrace-progress').hidden")
        window.settle_retrace()
        expect_equal(window.copied(), trace_with(binary, scan, "--local-threshold", "--alphamax",
                                                 "0.03", "--turdsize", "200", "--size", "image"),
                     "the drawing against lumiplot-trace with the same flags")


def noisy_photo(path):
    """A 12 MP photograph's worth of detail: a seeded plasma with grain, as a JPEG."""
    subprocess.run(["convert", "-seed", "7", "-size", "4032x3024", "plasma:fractal", "-blur",
                    "0x2", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "90",
                    str(path)], check=True)


def tracer_log(binary, folder):
    """A copy of the application beside a potrace that notes each start (its process id) in a
    log, then becomes the real potrace."""
    folder.mkdir()
    application_copy = folder / "lumiplot"
    shutil.copy(binary, application_copy)
    log = folder / "starts"
    log.write_text("")
    real = os.path.join(os.path.dirname(binary), "potrace")
    tracer = folder / "potrace"
    tracer.write_text(f'#!/bin/sh\necho $$ >> "{log}"\nexec "{real}" "$@"\n')
    tracer.chmod(0o755)
    return str(application_copy), log


def starts(log):
    return [int(line) for line in log.read_text().split()]


def a_threshold_dragged_end_to_end_starts_a_few_traces_and_shows_the_last(binary, scratch):
    photo = pathlib.Path(scratch, "photo.jpg")
    noisy_photo(photo)
    application_copy, log = tracer_log(binary, pathlib.Path(scratch, "traced"))
    with opened(application_copy, photo) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.settle()
        before = len(starts(log))
        window.js("window.rasterShown = false; new MutationObserver(() => { window.rasterShown ||="
                  " document.querySelector('#preview img.raster-picture') !== null; })"
                  ".observe(document.getElementById('preview'), { childList: true })")
        window.focus("threshold")
        # Twenty steps in two seconds, from one end to the other.
        window.key("Home")
        began = time.monotonic()
        for _ in range(20):
            window.key("Right")
            time.sleep(0.1)
        dragged = time.monotonic() - began
        window.wait_until("document.getElementById('threshold').value === '1'")
        window.wait_until("document.getElementById('retrace-progress').hidden")
        window.settle_retrace()
        expect_equal(window.js("return window.rasterShown"), True,
                     "the 1-bit picture, shown before the tracer had drawn it")
        runs = starts(log)[before:]
        # A busy machine may stretch the drag: still one trace at most every 0.7 s of it.
        if not 1 <= len(runs) <= max(6, int(dragged / 0.7) + 2):
            fail(f"the drag of {dragged:.1f} s started {len(runs)} traces")
        for pid in starts(log):
            wait_until(lambda: harness.process_ended(pid), f"potrace {pid} to end", 60)
        expect_equal(window.copied(), trace_with(binary, photo, "--threshold", "1"),
                     "the drawing of the last position")
        expect_equal(window.warning(), "Ink covers almost everything: try Auto or Invert",
                     "a drawing of nothing but ink, named")
        (ARTIFACTS / "trace-controls-drag-runs.txt").write_text(
            f"{len(runs)} potrace runs for a drag of {dragged:.1f} s\n")


def closing_and_opening_keeps_the_options_and_damage_opens_with_defaults(binary, scratch):
    text = TRACING / "white-text.png"
    with opened(binary, text) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.focus("invert")
        window.key("space")
        window.focus("smoothness")
        window.key("Right", "Right")
        window.wait_until("document.getElementById('smoothness').value === '0.82'")
        window.settle_retrace()
        harness.press_to_close(window.id, "ctrl+w")
        wait_until(lambda: harness.visible_window("Lumiplot") is None, "the window to close")
    settings = pathlib.Path(os.environ["XDG_CONFIG_HOME"], "lumiplot", "trace-options")
    if "invert = true" not in settings.read_text():
        fail(f"the settings file holds {settings.read_text()!r}")
    with opened(binary, text) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        expect_equal(window.js("return [document.getElementById('invert').checked,"
                               "document.getElementById('smoothness').value]"), [True, "0.82"],
                     "the options the window opens with")
        window.settle()
        expect_equal(window.copied(), trace_with(binary, text, "--invert", "--alphamax", "0.82"),
                     "the first drawing, traced with the kept options")
        harness.press_to_close(window.id, "ctrl+w")
        wait_until(lambda: harness.visible_window("Lumiplot") is None, "the window to close")
    settings.write_bytes(b"\xff\xfe\x00 invert = maybe\nalphamax = 9\nthreshold\n=\n" +
                         bytes(range(256)))
    with opened(binary, text) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        expect_equal(window.js("return [document.getElementById('invert').checked,"
                               "document.getElementById('smoothness').value,"
                               "document.getElementById('threshold').value]"),
                     [False, "0.8", "0.5"], "the options of a damaged file")
        window.settle()
        expect_equal(window.copied(), trace_with(binary, text), "the drawing at the defaults")
        expect_equal(window.page_top, harness.Window(driver, ARTIFACTS).page_top,
                     "the page's place")


# Each control as a screen reader reads it, in the order Tab reaches it from New.
CONTROLS = [
    ("mode-black-and-white", 'radio button "Black and white"'),
    ("threshold", 'slider "Threshold" (value 0.5 of 1)'),
    ("threshold-auto", 'check box "Auto threshold"'),
    ("invert", 'check box "Invert"'),
    ("local-threshold", 'check box "Local threshold"'),
    ("speckles", 'slider "Speckles" (value 30 of 200)'),
    ("smoothness", 'slider "Smoothness" (value 0.8 of 1.34)'),
    ("drawing-size", 'combo box "Size"'),
    ("reset-options", 'push button "Reset"'),
]


def every_control_reads_with_its_name_and_value_and_tab_reaches_each(binary, scratch):
    import screen_reader
    from gi.repository import Atspi
    with opened(binary, FIXTURES / "mark.png") as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.settle()
        document = screen_reader.find_document(screen_reader.find_application())
        heard = screen_reader.read_tree(document)
        (ARTIFACTS / "trace-controls-tree.txt").write_text("\n".join(heard) + "\n")
        lines = [line.strip() for line in heard]
        for _, expected in CONTROLS:
            if f"{expected} (focusable)" not in lines:
                fail(f"no {expected} in the tree:\n" + "\n".join(heard))
        if 'landmark "Tracing options"' not in lines:
            fail("the options are no named landmark")

        window.focus("new-btn")
        reached = []
        for _ in CONTROLS:
            window.key("Tab")
            window.settle()
            reached.append(window.js("return document.activeElement.id"))
        expect_equal(reached, [element for element, _ in CONTROLS], "Tab's way through them")
        # The last reached from the keyboard wears the accent's ring, as the buttons do.
        window.point_away()
        shot = window.shoot("trace-controls-focus-ring")
        box = window.box("#reset-options")
        middle_x, middle_y = (box["left"] + box["right"]) / 2, (box["top"] + box["bottom"]) / 2
        around = [shot.at(box["left"] - 3, middle_y), shot.at(box["right"] + 2, middle_y),
                  shot.at(middle_x, box["top"] - 3), shot.at(middle_x, box["bottom"] + 2)]
        if not all(all(abs(a - e) <= 40 for a, e in zip(colour, ACCENT)) for colour in around):
            fail(f"no ring around Reset: {around}")

        # A check box's state and a slider's new value, read afresh.
        window.focus("invert")
        window.key("space")
        window.focus("speckles")
        window.key("Left")
        window.wait_until("document.getElementById('speckles').value === '29'")
        window.focus("threshold")
        window.key("Prior")
        window.wait_until("Number(document.getElementById('threshold').value) > 0.5")
        window.key("Next", "Next")
        window.wait_until("Number(document.getElementById('threshold').value) < 0.5")

        def node(name):
            found = []

            def walk(each):
                for child in screen_reader.children(each):
                    if child is None:
                        continue
                    if child.get_name() == name:
                        found.append(child)
                    walk(child)
            walk(document)
            return found[0] if found else None

        wait_until(lambda: node("Invert").get_state_set().contains(Atspi.StateType.CHECKED),
                   "Invert read as checked")
        wait_until(lambda: node("Speckles").get_value_iface().get_current_value() == 29,
                   "Speckles read at 29")
        window.settle_retrace()


def overlaps(first, second):
    return (first["left"] < second["right"] and second["left"] < first["right"] and
            first["top"] < second["bottom"] and second["top"] < first["bottom"])


BOXES = """const boxes = {};
for (const [name, selector] of Object.entries(arguments[0])) {
  const element = document.querySelector(selector);
  if (element !== null && element.getClientRects().length > 0) {
    boxes[name] = element.getBoundingClientRect().toJSON();
  }
}
const panel = document.getElementById('trace-controls');
boxes.fits = panel.scrollHeight <= panel.clientHeight && panel.scrollWidth <= panel.clientWidth;
boxes.page = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
return boxes;"""


PANEL_SIZE = """const panel = document.getElementById('trace-controls');
return [panel.scrollHeight, panel.clientHeight, panel.scrollWidth, panel.clientWidth];"""


def expect_laid_out(window, parts, what):
    """Nothing of the options overlaps the drawing, its buttons or its line, nor runs out of the
    window or out of its own column."""
    boxes = window.js(BOXES, parts)
    if not boxes.pop("fits"):
        fail(f"{what}: the options do not fit their column: {window.js(PANEL_SIZE)}")
    page = boxes.pop("page")
    controls = boxes.pop("controls")
    for name, box in boxes.items():
        if overlaps(box, controls):
            fail(f"{what}: the options overlap the {name}: {box} and {controls}")
        if box["left"] < 0 or box["top"] < 0 or box["right"] > page["right"] + 0.5 or \
                box["bottom"] > page["bottom"] + 0.5:
            fail(f"{what}: the {name} runs out of the window: {box}")
    for first in boxes:
        for second in boxes:
            if first < second and overlaps(boxes[first], boxes[second]) and \
                    {first, second} != {"frame", "drawing"} and "frame" not in (first, second):
                fail(f"{what}: the {first} and the {second} overlap")


RESULT_PARTS = {"controls": "#trace-controls", "frame": "#preview-container",
                "drawing": "#preview", "buttons": "#action-bar", "line": "#stats"}
LIST_PARTS = {"controls": "#trace-controls", "list": "#list-panel", "frame": "#list-preview-container",
              "drawing": "#list-preview", "buttons": "#list-actions", "line": "#list-stats"}


def resize(window, size):
    """The window at the size, wholly on the screen."""
    xdotool("windowmove", "--sync", window.id, 0, 0)
    xdotool("windowsize", "--sync", window.id, *size)
    window.wait_until(f"innerWidth === {size[0]}")
    window.x, window.y, window.width, window.height = harness.window_geometry(window.id)


def the_options_fit_the_smallest_window_and_a_large_one(binary, scratch):
    images = [FIXTURES / "mark.png", TRACING / "grey-logo.png", FIXTURES / "conversion" / "disc.png"]
    for size in [(600, 400), (1280, 900)]:
        with opened(binary, images[1]) as driver:
            window = Window(driver)
            window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
            resize(window, size)
            window.wait_until("!document.getElementById('ink-warning').hidden")
            window.settle()
            expect_laid_out(window, RESULT_PARTS, f"the result at {size}")
            window.shoot(f"trace-controls-result-{size[0]}x{size[1]}")
        with application(binary, [str(image) for image in images]) as driver:
            window = Window(driver)
            window.wait_until("document.getElementById('list-state').dataset.running === 'false'"
                              " && " + CONTROLS_SHOWN)
            resize(window, size)
            window.settle()
            expect_laid_out(window, LIST_PARTS, f"the list at {size}")
            window.shoot(f"trace-controls-list-{size[0]}x{size[1]}")


def a_change_traces_the_list_anew_chosen_first_and_save_all_writes_it(binary, scratch):
    from desktop import accept_in
    folder = pathlib.Path(scratch, "images")
    folder.mkdir()
    images = [folder / name for name in ("white-text.png", "grey-logo.png", "dark-text.png")]
    for image in images:
        shutil.copy(TRACING / image.name, image)
    reference = pathlib.Path(scratch, "by lumiplot-trace")
    subprocess.run([os.path.join(os.path.dirname(binary), "lumiplot-trace"), "--threshold",
                    "auto", "-o", str(reference), *map(str, images)], check=True,
                   capture_output=True)
    with application(binary, [str(image) for image in images]) as driver:
        window = Window(driver)
        window.point_away()
        listed = "document.getElementById('list-state')"
        window.wait_until(f"{listed}.dataset.running === 'false' && " + CONTROLS_SHOWN)
        window.focus("image-list")
        window.key("Down")
        window.wait_until(f"{listed}.dataset.chosen === '1'")
        window.wait_until("!document.getElementById('ink-warning').hidden")
        # A conversion's start is its first word, "reading"; the last word of one traced before
        # may still come, held back by the progress throttle.
        window.js("window.started = [];"
                  "window.shell.on('conversion-progress', ({ payload }) => {"
                  " if (payload.step === 'reading' && !window.started.includes(payload.item))"
                  " window.started.push(payload.item);"
                  " });")
        window.focus("threshold-auto")
        window.key("space")
        window.wait_until(f"{listed}.dataset.running === 'false' && "
                          "document.getElementById('retrace-progress').hidden && "
                          "document.getElementById('ink-warning').hidden")
        started = window.js("return window.started")
        expect_equal((started[:1], sorted(started)), ([1], [0, 1, 2]),
                     "the images traced anew, the chosen one first")
        list_id = int(window.js(f"return {listed}.dataset.list"))
        for item, image in enumerate(images):
            outcome, value = harness.request(driver, "drawing:text", {"list": list_id,
                                                                      "item": item})
            expect_equal((outcome, value), ("resolved", trace_with(binary, image, "--threshold",
                                                                     "auto")),
                         f"the drawing of {image.name} with Auto")
        window.shoot("trace-controls-list-auto")
        # What Save All writes is what the list shows.
        window.key("ctrl+shift+alt+s")
        accept_in("Save All")
        wait_until(lambda: len(list(folder.glob("*.svg"))) == 3, "the saved drawings")
        for image in images:
            name = image.with_suffix(".svg").name
            wait_until(lambda: (folder / name).read_bytes() == (reference / name).read_bytes(),
                       f"{name} as lumiplot-trace --threshold auto -o writes it")


def colour_traces_as_lumiplot_trace_with_colors(binary, scratch):
    logo = TRACING / "grey-logo.png"
    check = subprocess.run([os.path.join(os.path.dirname(binary), "lumiplot-trace"), "--colors",
                            "auto", str(logo)], capture_output=True, text=True)
    if check.returncode != 0:
        print(f"this build traces no colour: {check.stderr.strip()}")
        sys.exit(77)
    with opened(binary, logo) as driver:
        window = Window(driver)
        window.wait_until(RESULT_SHOWN + " && " + CONTROLS_SHOWN)
        window.settle()
        # View › Colour, by its shortcut: the number of colours shows, black and white's go.
        window.key("ctrl+l")
        window.wait_until("document.getElementById('mode-colour').checked && "
                          "document.getElementById('colour-count').checkVisibility() && "
                          "!document.getElementById('threshold').checkVisibility()")
        window.settle_retrace()
        expect_equal(window.copied(), trace_with(binary, logo, "--colors", "auto"),
                     "the drawing in colour, against lumiplot-trace --colors auto")
        window.focus("colour-count")
        window.js("const count = document.getElementById('colour-count'); count.value = '8';"
                  "count.dispatchEvent(new Event('change'))")
        window.wait_until("document.getElementById('retrace-progress').hidden")
        window.settle_retrace()
        expect_equal(window.copied(), trace_with(binary, logo, "--colors", "8"),
                     "eight colours, against lumiplot-trace --colors 8")
        window.shoot("trace-controls-colour")
        # View › Black and White: the drawing of the defaults again.
        window.key("ctrl+b")
        window.wait_until("document.getElementById('mode-black-and-white').checked")
        window.settle_retrace()
        expect_equal(window.copied(), trace_with(binary, logo), "back in black and white")


run_cases({name: case for name, case in list(globals().items()) if name[0].islower() and
           callable(case) and case.__code__.co_varnames[:2] == ("binary", "scratch")})
