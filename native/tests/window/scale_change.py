"""A drawing shown while the screen's scale changes, as when the window moves to a HiDPI screen:
the desktop's settings daemon (xsettingsd, stating Gdk/WindowScalingFactor as GNOME's does under
X11) changes the scale from 1 to 2 while the window shows a drawing, whose edges must then be as
sharp as in a window started at scale 2. Screenshots of both are saved.
Usage: scale_change.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import contextlib
import math
import pathlib
import re
import signal
import subprocess
import sys
import time

import harness
from harness import application, expect_equal, fail, run_cases, wait_until, xdotool

ARTIFACTS = pathlib.Path(sys.argv[3])
UNSCALED_DPI = 96 * 1024
# The window's size in logical pixels: at scale 2 it still fits the test's screen.
LOGICAL_SIZE = (600, 400)
SHOWN = "document.getElementById('result-state').classList.contains('active')"


class DesktopSettings:
    """An XSETTINGS daemon stating the screen's scale, which a change of its file and SIGHUP
    change at run time."""

    def __init__(self, folder):
        self.file = pathlib.Path(folder, "xsettingsd.conf")
        self.daemon = None

    def state(self, scale):
        self.file.write_text(f"Gdk/WindowScalingFactor {scale}\n"
                             f"Gdk/UnscaledDPI {UNSCALED_DPI}\n"
                             f"Xft/DPI {UNSCALED_DPI * scale}\n")
        if self.daemon is None:
            self.daemon = subprocess.Popen(["xsettingsd", "-c", str(self.file)],
                                           stderr=subprocess.DEVNULL)
            wait_until(lambda: harness.selection_owner("_XSETTINGS_S0") != 0,
                       "the settings daemon to start")
        else:
            self.daemon.send_signal(signal.SIGHUP)

    def stop(self):
        if self.daemon is not None:
            self.daemon.terminate()
            self.daemon.wait()


@contextlib.contextmanager
def desktop_settings(folder):
    settings = DesktopSettings(folder)
    try:
        yield settings
    finally:
        settings.stop()


def square_image(path):
    """A black square on white: straight edges, one pixel wide once traced."""
    harness.write_png(path, 60, 60, lambda x, y: 15 <= x < 45 and 15 <= y < 45)


def place_window(scale):
    """The window at the screen's top left, at its logical size, in the screen's pixels."""
    window = harness.find_window("Lumiplot")
    xdotool("windowmove", window, 0, 0)
    xdotool("windowsize", window, LOGICAL_SIZE[0] * scale, LOGICAL_SIZE[1] * scale)
    wait_until(lambda: harness.window_geometry(window)[2:] ==
               (LOGICAL_SIZE[0] * scale, LOGICAL_SIZE[1] * scale), "the window's size")
    return window


def grey(pixel):
    return sum(pixel) // 3


def widest_edge(driver, window, scale, name):
    """The widest run of pixels between dark and light along the row through the middle of the
    drawing: a pixel or none where its edges are sharp, more where it is an enlargement of a
    smaller drawing."""
    wait_until(lambda: driver.run("return devicePixelRatio") == scale, f"the page at scale {scale}")
    wait_until(lambda: harness.window_geometry(window)[2:] ==
               (LOGICAL_SIZE[0] * scale, LOGICAL_SIZE[1] * scale), "the window's new size")
    driver.run_async(harness.SETTLE)
    time.sleep(1)
    shot = harness.steady_screenshot(window)
    shot.save(ARTIFACTS / f"{name}.png")
    box = driver.run("return document.querySelector('#preview > *')"
                     ".getBoundingClientRect().toJSON()")
    page_top = shot.height - round(driver.run("return innerHeight") * scale)
    y = page_top + round((box["top"] + box["bottom"]) / 2 * scale)
    row = [grey(shot.at(x, y)) for x in range(round(box["left"] * scale) - 8,
                                               round(box["right"] * scale) + 8)]
    if min(row) > 24 or max(row) < 231:
        fail(f"{name}: the row through the drawing's middle misses its square ({row})")
    ramps = re.findall(r"1+", "".join("1" if 24 < level < 231 else "0" for level in row))
    return max(map(len, ramps), default=0)


def the_drawing_is_sharp_after_the_screen_scale_changes(binary, scratch):
    image = pathlib.Path(scratch, "square.png")
    square_image(image)
    with desktop_settings(scratch) as settings:
        settings.state(1)
        with application(binary, [str(image)]) as driver:
            window = place_window(1)
            driver.run_async(harness.WAIT_UNTIL, SHOWN)
            widest_edge(driver, window, 1, "scale-01-at-scale-1")
            settings.state(2)
            changed = widest_edge(driver, window, 2, "scale-02-after-the-change")
        with application(binary, [str(image)]) as driver:
            window = place_window(2)
            driver.run_async(harness.WAIT_UNTIL, SHOWN)
            started = widest_edge(driver, window, 2, "scale-03-started-at-scale-2")
    expect_equal(changed, started,
                 "the widest edge of the drawing after the change, in pixels, against a window "
                 "started at that scale")


PHOTO = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "conversion" / "photo.jpg"
PICTURE = "document.querySelector('#preview img')"
# The picture shown is rendered anew for the screen: as many pixels as it takes on screen.
REDRAWN = (f"const image = {PICTURE}; const box = image?.getBoundingClientRect();"
           "return image !== null && image.complete && "
           "image.naturalWidth === Math.round(box.width * devicePixelRatio) && "
           "image.naturalHeight === Math.round(box.height * devicePixelRatio)")


def grey_levels(ppm):
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", ppm)
    pixels = ppm[header.end():]
    return int(header[1]), int(header[2]), [sum(pixels[i:i + 3]) / 3
                                            for i in range(0, len(pixels), 3)]


def reference(svg_path, width, height):
    """librsvg's rendering of the SVG at the size, on white, as grey levels."""
    png = subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height),
                          "-b", "white", str(svg_path)], check=True, capture_output=True).stdout
    ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png, check=True,
                         capture_output=True).stdout
    return grey_levels(ppm)[2]


def the_drawing_shown_is_the_svg_at_every_size_and_scale(binary, scratch):
    svg_path = pathlib.Path(scratch, "photo.svg")
    svg_path.write_text(harness.traced(binary, PHOTO))
    with desktop_settings(scratch) as settings:
        settings.state(1)
        with application(binary, [str(PHOTO)]) as driver:
            place_window(1)
            driver.run_async(harness.WAIT_UNTIL, SHOWN)
            # The window's height above the page, in the page's pixels at every scale.
            menu_bar = harness.window_geometry(harness.find_window("Lumiplot"))[3] - driver.run(
                "return innerHeight")
            for scale, size in [(1, (600, 400)), (1, (1000, 760)), (2, (600, 400))]:
                settings.state(scale)
                window = harness.find_window("Lumiplot")
                xdotool("windowsize", window, size[0] * scale, size[1] * scale)
                wait_until(lambda: driver.run("return devicePixelRatio") == scale,
                           f"the page at scale {scale}")
                # Until the page has its new size, the window shows its last frame scaled.
                wait_until(lambda: driver.run("return [innerWidth, innerHeight + arguments[0]]",
                                              menu_bar) == list(size),
                           f"the page laid out at {size}")
                wait_until(lambda: driver.run(REDRAWN), f"the picture drawn for {size} at {scale}")
                driver.run_async(harness.SETTLE)
                shot = harness.steady_screenshot(window)
                name = f"scale-04-drawing-{size[0]}x{size[1]}-at-{scale}"
                shot.save(ARTIFACTS / f"{name}.png")
                box = driver.run(f"return {PICTURE}.getBoundingClientRect().toJSON()")
                page_top = shot.height - round(driver.run("return innerHeight") * scale)
                # WebKit puts a picture at half a pixel on the pixel after it.
                left = math.floor(box["left"] * scale + 0.5)
                top = page_top + math.floor(box["top"] * scale + 0.5)
                width, height = round(box["width"] * scale), round(box["height"] * scale)
                shown = [grey(shot.at(x, y)) for y in range(top, top + height)
                         for x in range(left, left + width)]
                expected = reference(svg_path, width, height)
                difference = sum(abs(a - b) for a, b in zip(shown, expected)) / len(shown)
                if difference > 2:
                    fail(f"{name}: the drawing shown differs from the SVG rendered at "
                         f"{width}x{height} by {difference:.2f} grey levels on average")


# Where the layout puts the drawing before the page moves it onto whole device pixels.
LAID_OUT = ("const drawing = document.getElementById('preview'); const moved = drawing.style.translate;"
            "drawing.style.translate = ''; const box = drawing.getBoundingClientRect().toJSON();"
            "drawing.style.translate = moved; return box")


def the_drawing_and_its_white_backing_share_their_edge_on_half_pixels(binary, scratch):
    """Black reaching the drawing's left and top edges, in windows whose odd sizes at scale 2 put
    the drawing on half a device pixel: beside the black, no light line of the backing."""
    image = pathlib.Path(scratch, "half.png")
    # Wider than the window: its width is the window's share, a whole number of device pixels
    # that is odd for some of these sizes, and so are its offsets from the window's edges.
    harness.write_png(image, 200, 100, lambda x, y: x < 100 or y < 20)
    with desktop_settings(scratch) as settings:
        settings.state(2)
        with application(binary, [str(image)]) as driver:
            place_window(2)
            driver.run_async(harness.WAIT_UNTIL, SHOWN)
            menu_bar = None
            halves = 0
            for size in [(601, 401), (603, 403), (605, 405), (607, 407)]:
                window = harness.find_window("Lumiplot")
                xdotool("windowsize", window, size[0] * 2, size[1] * 2)
                menu_bar = menu_bar or harness.window_geometry(window)[3] - driver.run(
                    "return innerHeight") * 2
                wait_until(lambda: driver.run("return innerWidth") == size[0],
                           f"the page laid out at {size}")
                wait_until(lambda: driver.run(REDRAWN), f"the picture drawn for {size}")
                driver.run_async(harness.SETTLE)
                shot = harness.steady_screenshot(window)
                name = f"scale-05-edge-{size[0]}x{size[1]}-at-2"
                shot.save(ARTIFACTS / f"{name}.png")
                box = driver.run(f"return {PICTURE}.getBoundingClientRect().toJSON()")
                page_top = shot.height - round(driver.run("return innerHeight") * 2)
                laid = driver.run(LAID_OUT)
                halves += (laid["left"] * 2) % 1 != 0 or (laid["top"] * 2) % 1 != 0
                left, top = round(box["left"] * 2), page_top + round(box["top"] * 2)
                right, bottom = round(box["right"] * 2), page_top + round(box["bottom"] * 2)
                # Across the left edge through the black half, across the top edge through the
                # black band: two device pixels either side.
                middle_y, middle_x = (top + bottom) // 2, (left + right) // 2
                across_left = [grey(shot.at(x, middle_y)) for x in range(left - 2, left + 2)]
                across_top = [grey(shot.at(middle_x, y)) for y in range(top - 2, top + 2)]
                for what, line in [("left", across_left), ("top", across_top)]:
                    if max(line) > 40:
                        fail(f"{name}: a light line at the drawing's {what} edge: {line} "
                             f"(box {box})")
            if halves == 0:
                fail("no window size put the drawing on half a device pixel")


ARTIFACTS.mkdir(parents=True, exist_ok=True)
run_cases({case.__name__: case for case in [
    the_drawing_is_sharp_after_the_screen_scale_changes,
    the_drawing_shown_is_the_svg_at_every_size_and_scale,
    the_drawing_and_its_white_backing_share_their_edge_on_half_pixels,
]})
