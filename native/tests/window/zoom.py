"""A drawing looked at closely in the real window at 1280x900: zoomed from the menu, the keys and
the wheel, panned with a drag, the wheel and the arrow keys, its visible part against librsvg's
rendering of the SVG at that scale and offset, the image it came from shown in its place, and a
list's chosen drawing. Screenshots at fitted, actual size and 800 % are saved.
Usage: zoom.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import pathlib
import re
import subprocess
import sys

import harness
from harness import application, choose_from_menu, expect_equal, fail, run_cases, xdotool

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
PHOTO = FIXTURES / "conversion" / "photo.jpg"
WINDOW_SIZE = (1280, 900)
RESULT_SHOWN = "document.getElementById('result-state').classList.contains('active')"
LIST_DONE = ("document.getElementById('list-state').classList.contains('active') && "
             "document.getElementById('list-state').dataset.running === 'false'")

# The last thing said in the live region.
LAST_ANNOUNCEMENT = ("const said = [...document.getElementById('announcer').children]"
                     ".filter((node) => !node.hasAttribute('aria-hidden'));"
                     "return said.length ? said[said.length - 1].textContent : null")

# The drawing's pictures in a view: the whole one's, enlarged, and the sharp one of its part.
PICTURES = """const [drawing, frame] = [...arguments].map((id) => document.getElementById(id));
const [whole, part] = drawing.querySelectorAll('img');
const box = (element) => element.getBoundingClientRect().toJSON();
return { zoomed: drawing.classList.contains('zoomed'), frame: box(frame), whole: box(whole),
         part: part ? { ...box(part), naturalWidth: part.naturalWidth,
                        naturalHeight: part.naturalHeight, complete: part.complete,
                        src: part.src } : null,
         wholeSrc: whole.src }"""


class Window(harness.Window):
    def __init__(self, driver, drawing="preview", frame="preview-container"):
        super().__init__(driver, ARTIFACTS)
        self.drawing, self.frame = drawing, frame

    def key(self, *keys):
        xdotool("windowfocus", "--sync", self.id)
        for key in keys:
            xdotool("key", "--window", self.id, key)

    def pictures(self):
        return self.driver.run(PICTURES, self.drawing, self.frame)

    def said(self):
        return self.driver.run(LAST_ANNOUNCEMENT)

    def zoom_with(self, keys, level):
        """Presses the keys until the zoom level said is the one wanted."""
        for _ in range(16):
            before = self.said()
            self.key(keys)
            harness.wait_until(lambda: self.said() not in (None, before) and
                               self.said().startswith("Zoom"), f"the level said after {keys}")
            if self.said() == level:
                return
        fail(f"{keys} never came to {level} (last said: {self.said()!r})")

    def sharp(self):
        """The part shown has its own picture, on whole device pixels at its own size, covering
        what the frame shows of the drawing."""
        shown = self.pictures()
        part, whole, frame = shown["part"], shown["whole"], shown["frame"]
        if not shown["zoomed"] or part is None or not part["complete"]:
            return None
        visible = {"left": max(frame["left"], whole["left"]), "top": max(frame["top"], whole["top"]),
                   "right": min(frame["right"], whole["right"]),
                   "bottom": min(frame["bottom"], whole["bottom"])}
        if any(abs(part[side] - visible[side]) > 1 for side in visible):
            return None
        if (part["naturalWidth"] != round(part["width"]) or
                part["naturalHeight"] != round(part["height"])):
            return None
        return shown

    def wait_until_sharp(self, what, unlike=None):
        shown = None

        def ready():
            nonlocal shown
            shown = self.sharp()
            return shown is not None and (unlike is None or shown["part"]["src"] != unlike)
        harness.wait_until(ready, what, seconds=60)
        self.settle()
        return shown

    def compared_area(self, shown):
        """The part of the sharp picture that the buttons below do not cover, in page pixels."""
        actions = self.box("#action-bar" if self.drawing == "preview" else "#list-actions")
        part = shown["part"]
        return {"left": round(part["left"]), "top": round(part["top"]),
                "right": round(part["right"]),
                "bottom": round(min(part["bottom"], actions["top"] - 30))}


def place_window(driver):
    window = harness.find_window("Lumiplot")
    xdotool("windowmove", window, 0, 0)
    xdotool("windowsize", window, *WINDOW_SIZE)
    harness.wait_until(lambda: harness.window_geometry(window)[2:] == WINDOW_SIZE,
                       "the window at 1280x900")
    return window


def grey(pixel):
    return sum(pixel) / 3


def ppm_pixels(data):
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", data)
    return int(header[1]), int(header[2]), data[header.end():]


def librsvg_part(svg_path, whole, area):
    """librsvg's rendering of the SVG enlarged to the whole drawing's box on screen, of the
    area's pixels only, on white, as grey levels."""
    width, height = area["right"] - area["left"], area["bottom"] - area["top"]
    png = subprocess.run(
        ["rsvg-convert", "--page-width", str(width), "--page-height", str(height),
         f"--left={whole['left'] - area['left']}", f"--top={whole['top'] - area['top']}",
         "-w", str(whole["width"]), "-h", str(whole["height"]), "-b", "white", str(svg_path)],
        check=True, capture_output=True).stdout
    ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png, check=True,
                         capture_output=True).stdout
    _, _, pixels = ppm_pixels(ppm)
    return [sum(pixels[i:i + 3]) / 3 for i in range(0, len(pixels), 3)]


def shown_greys(shot, area):
    return [grey(shot.at(x, y)) for y in range(area["top"], area["bottom"])
            for x in range(area["left"], area["right"])]


def expect_like_librsvg(window, svg_path, shown, name):
    shot = window.shoot(name)
    area = window.compared_area(shown)
    on_screen = shown_greys(shot, area)
    expected = librsvg_part(svg_path, shown["whole"], area)
    difference = sum(abs(a - b) for a, b in zip(on_screen, expected)) / len(on_screen)
    if difference > 2 or not 10 < sum(on_screen) / len(on_screen) < 245:
        fail(f"{name}: the visible part differs from librsvg's rendering at that scale and offset "
             f"by {difference:.2f} grey levels on average (area {area})")


def image_part(image_path, whole, area):
    """The image's own pixels where the whole drawing's box puts them, each repeated over the
    screen's pixels it covers, as (r, g, b)."""
    width, height, pixels = ppm_pixels(subprocess.run(
        ["convert", str(image_path), "-depth", "8", "ppm:-"], check=True,
        capture_output=True).stdout)
    out = []
    for y in range(area["top"], area["bottom"]):
        row = min(height - 1, int((y + 0.5 - whole["top"]) * height / whole["height"]))
        for x in range(area["left"], area["right"]):
            column = min(width - 1, int((x + 0.5 - whole["left"]) * width / whole["width"]))
            at = 3 * (row * width + column)
            out.append(tuple(pixels[at:at + 3]))
    return out


def colour_difference(a, b):
    return sum(abs(p - q) for one, other in zip(a, b) for p, q in zip(one, other)) / (3 * len(a))


def zoomed_the_visible_part_is_the_svg_at_that_scale_and_offset(binary, scratch):
    svg_path = pathlib.Path(scratch, "photo.svg")
    svg_path.write_text(harness.traced(binary, PHOTO))
    with application(binary, [str(PHOTO)]) as driver:
        driver.run_async(harness.WAIT_UNTIL, RESULT_SHOWN)
        place_window(driver)
        window = Window(driver)
        harness.wait_until(lambda: window.pictures()["whole"]["width"] > 500,
                           "the drawing fitted to the larger window")
        window.point_away()
        window.settle()
        window.shoot("zoom-01-fitted")

        choose_from_menu("View", "Actual Size", "result")
        harness.wait_until(lambda: window.said() == "Zoom 100 %", "View › Actual Size said")
        shown = window.wait_until_sharp("the drawing at actual size")
        # One CSS pixel for each of the image's 213 x 171 pixels.
        expect_equal([round(shown["whole"]["width"]), round(shown["whole"]["height"])], [213, 171],
                     "the drawing's size at actual size")
        window.shoot("zoom-02-actual-size")

        window.zoom_with("ctrl+plus", "Zoom 800 %")
        shown = window.wait_until_sharp("the drawing's part at 800 %")
        expect_equal(round(shown["whole"]["width"]), 213 * 8, "the drawing's width at 800 %")
        expect_like_librsvg(window, svg_path, shown, "zoom-03-800-percent")

        # A drag with the primary button pans, and drags no picture out of the window.
        start = window.on_screen(640, 400)
        harness.drag([start, (start[0] - 300, start[1] - 200)])
        panned = window.wait_until_sharp("the part's picture after the drag", shown["part"]["src"])
        moved = [panned["whole"][side] - shown["whole"][side] for side in ("left", "top")]
        if not (moved[0] < -200 and moved[1] < -100):
            fail(f"the drag moved the drawing by {moved}, not along with the pointer")
        expect_like_librsvg(window, svg_path, panned, "zoom-04-800-percent-dragged")

        # The wheel scrolls down; with Shift, across.
        window.point_away()
        xdotool("mousemove", *window.on_screen(640, 400))
        xdotool("click", "--repeat", "3", "--delay", "50", "4")
        wheeled = window.wait_until_sharp("the part's picture after the wheel",
                                          panned["part"]["src"])
        if not wheeled["whole"]["top"] > panned["whole"]["top"]:
            fail("the wheel up did not scroll the drawing down")
        expect_like_librsvg(window, svg_path, wheeled, "zoom-05-800-percent-wheeled")

        # The arrow keys, with the drawing focused by the drag.
        expect_equal(driver.run("return document.activeElement.id"), "preview", "the focus")
        # The drag took the drawing to its right edge: the left arrow goes back.
        window.key("Left", "Left")
        keyed = window.wait_until_sharp("the part's picture after the arrow keys",
                                        wheeled["part"]["src"])
        if not keyed["whole"]["left"] > wheeled["whole"]["left"]:
            fail("the left arrow did not pan to the left of the drawing")

        # Ctrl+wheel zooms about the pointer: the point under it stays (zooming in, the drawing
        # still covers the frame, which zooming out near its edge would not keep).
        pointer = (500, 300)
        xdotool("mousemove", *window.on_screen(*pointer))
        before = window.pictures()["whole"]
        share = [(pointer[0] - before["left"]) / before["width"],
                 (pointer[1] - before["top"]) / before["height"]]
        xdotool("keydown", "ctrl")
        xdotool("click", "--repeat", "2", "--delay", "50", "4")
        xdotool("keyup", "ctrl")
        harness.wait_until(lambda: window.pictures()["whole"]["width"] > before["width"],
                           "Ctrl+wheel up to zoom in")
        after = window.pictures()["whole"]
        kept = [(pointer[0] - after["left"]) / after["width"],
                (pointer[1] - after["top"]) / after["height"]]
        if max(abs(a - b) for a, b in zip(share, kept)) > 0.01:
            fail(f"Ctrl+wheel moved the point under the pointer from {share} to {kept}")

        before = window.said()
        window.key("ctrl+0")
        harness.wait_until(lambda: not window.pictures()["zoomed"], "Ctrl+0 to fit")
        harness.wait_until(lambda: window.said() != before and
                           re.fullmatch(r"Zoom \d+ %", window.said() or ""),
                           "the fitted view's level said")


def compare_shows_the_image_in_the_drawings_place(binary, scratch):
    with application(binary, [str(PHOTO)]) as driver:
        driver.run_async(harness.WAIT_UNTIL, RESULT_SHOWN)
        place_window(driver)
        window = Window(driver)
        window.point_away()
        window.key("ctrl+1")
        window.zoom_with("ctrl+equal", "Zoom 800 %")
        drawing = window.wait_until_sharp("the drawing's part at 800 %")
        shot = window.shoot("zoom-06-drawing-before-compare")
        area = window.compared_area(drawing)
        expected = image_part(PHOTO, drawing["whole"], area)
        drawn = [shot.at(x, y) for y in range(area["top"], area["bottom"])
                 for x in range(area["left"], area["right"])]

        expect_equal(driver.run("return document.querySelector('#action-bar .compare-button')"
                                ".getAttribute('aria-pressed')"), "false", "Compare at first")
        window.click("#action-bar .compare-button")
        window.point_away()
        image = window.wait_until_sharp("the image's part at 800 %", drawing["part"]["src"])
        expect_equal(image["whole"], drawing["whole"], "the image's place against the drawing's")
        shot = window.shoot("zoom-07-compare-800-percent")
        shown = [shot.at(x, y) for y in range(area["top"], area["bottom"])
                 for x in range(area["left"], area["right"])]
        difference = colour_difference(shown, expected)
        if difference > 2:
            fail(f"Compare differs from the image's pixels by {difference:.2f} levels on average")
        if colour_difference(drawn, expected) < 10:
            fail("the drawing shown before Compare was already the image")

        window.click("#action-bar .compare-button")
        window.point_away()
        back = window.wait_until_sharp("the drawing again", image["part"]["src"])
        # Held, the C key shows the image until it is let go.
        xdotool("windowfocus", "--sync", window.id)
        xdotool("keydown", "c")
        held = window.wait_until_sharp("the image while C is held", back["part"]["src"])
        xdotool("keyup", "c")
        window.wait_until_sharp("the drawing once C is let go", held["part"]["src"])
        expect_equal(driver.run("return document.querySelector('#action-bar .compare-button')"
                                ".getAttribute('aria-pressed')"), "false", "Compare at the end")

        # A smaller window keeps the level: the part in view is drawn anew for it.
        before = window.pictures()
        xdotool("windowsize", window.id, 1000, 700)
        resized = window.wait_until_sharp("the part's picture in the smaller window",
                                          before["part"]["src"])
        expect_equal(round(resized["whole"]["width"]), 213 * 8, "the width at 800 % still")
        if not resized["frame"]["width"] < before["frame"]["width"]:
            fail("the frame did not follow the window")


def a_lists_chosen_drawing_zooms_and_another_choice_is_fitted(binary, scratch):
    second = pathlib.Path(scratch, "mark.png")
    second.write_bytes((FIXTURES / "mark.png").read_bytes())
    with application(binary, [str(PHOTO), str(second)]) as driver:
        driver.run_async(harness.WAIT_UNTIL, LIST_DONE)
        place_window(driver)
        window = Window(driver, "list-preview", "list-preview-container")
        harness.wait_until(lambda: driver.run(
            "return document.querySelector('#list-preview img')?.complete === true"),
            "the chosen drawing")
        window.point_away()
        choose_from_menu("View", "Zoom In", "list")
        window.wait_until_sharp("the chosen drawing zoomed in")
        harness.wait_until(lambda: (window.said() or "").startswith("Zoom"),
                           "the zoom level said in the list")
        window.shoot("zoom-08-list-zoomed")
        driver.run("document.getElementById('image-list').focus()")
        window.key("Down")
        harness.wait_until(lambda: driver.run(
            "return document.getElementById('image-list').getAttribute('aria-activedescendant')"
            ".endsWith('-1') && document.querySelector('#list-preview img')?.complete === true"),
            "the second image chosen")
        if window.pictures()["zoomed"]:
            fail("the drawing chosen next was shown zoomed")


ARTIFACTS.mkdir(parents=True, exist_ok=True)
run_cases({case.__name__: case for case in [
    zoomed_the_visible_part_is_the_svg_at_that_scale_and_offset,
    compare_shows_the_image_in_the_drawings_place,
    a_lists_chosen_drawing_zooms_and_another_choice_is_fitted,
]})
