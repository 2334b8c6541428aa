"""The ways in and out a new user finds: the drop zone opening GTK's real Open dialog on a click,
Enter and Space; every format the conversion reads, and a folder dropped, listed in name order
with what is passed over named; Save As and Save All telling what they wrote in the notice, whose
button opens the folder with the desktop's handler of folders (a stand-in the desktop's own
settings name); the chosen image of a list showing its raster while it traces. Real clicks, keys
and drags through xdotool, the notice read over AT-SPI, screenshots of each.
Usage: doors.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import os
import pathlib
import shutil
import sys
import time

import screen_reader
from desktop import Window, accept_in, wait_until_gone
from gi.repository import Atspi
from harness import (WATCH_STATES, HeldTracer, application, drag, drag_source, expect_equal, fail,
                     find_window, press_to_close, put_on_clipboard, request, run_cases, traced, type_into_chooser,
                     visible_window, wait_until, xdotool)

# GTK and WebKit stay off the accessibility bus while this is set, as some desktops set it.
os.environ.pop("NO_AT_BRIDGE", None)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
IMAGES = FIXTURES / "images"
MARK = FIXTURES / "mark.png"
DISC = FIXTURES / "conversion" / "disc.png"

OPEN = "Open Image"
LIST_SHOWN = "document.getElementById('list-state').classList.contains('active')"
LIST_DONE = LIST_SHOWN + " && document.getElementById('list-state').dataset.running === 'false'"
ROWS = ("return [...document.querySelectorAll('#image-list [role=option]')].map((row) => "
        "[row.querySelector('.item-name').textContent, row.querySelector('.item-state').className])")

# A real file of every format the conversion reads, under every extension it answers to.
EVERY_FORMAT = {
    "png": "png-rgba8.png", "apng": "png-animated.apng", "jpg": "jpeg-baseline-420.jpg",
    "jpeg": "jpeg-grey.jpg", "jfif": "jpeg-progressive-444.jpg", "gif": "gif-transparent.gif",
    "webp": "webp-lossy-alpha.webp", "pbm": "netpbm-raw.pbm", "pgm": "netpbm-raw-16bit.pgm",
    "ppm": "netpbm-raw.ppm", "pnm": "netpbm-plain.ppm", "pam": "netpbm-rgba.pam",
    "tif": "tiff-rgb16-planar.tif", "tiff": "tiff-palette.tif", "tga": "tga-rgba-rle-bottom-up.tga",
    "dds": "dds-dxt5.dds", "bmp": "bmp-rgba32-v5.bmp", "ico": "ico-two-sizes.ico",
    "hdr": "hdr-flat.hdr", "exr": "exr-half-rgb.exr", "ff": "farbfeld-rgba16.ff",
    "avif": "avif-lossless-rgb10.avif", "qoi": "qoi-rgba.qoi",
}


def open_dialog_shows(what):
    find_window(OPEN)
    if visible_window(OPEN) is None:
        fail(f"{what}: no Open dialog")


def close_open_dialog():
    press_to_close(find_window(OPEN), "Escape")
    wait_until_gone(OPEN)


def the_drop_zone_opens_a_file_on_a_click_enter_or_space(binary, scratch):
    scan = pathlib.Path(scratch, "scan.TIFF")
    shutil.copy(IMAGES / "tiff-rgb8-lzw.tif", scan)
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        window.settle()
        window.shoot("doors-01-drop-zone")
        expect_equal(window.text("#dropzone .zone-hint"), "Ctrl+O to open \u00B7 Ctrl+V to paste",
                     "the drop zone's hint")
        driver.run(WATCH_STATES)

        window.click("#dropzone")
        open_dialog_shows("a click on the drop zone")
        close_open_dialog()
        window.expect_nothing_happens("the dialog cancelled")

        # From the keyboard: the zone is a Tab stop.
        driver.run("document.getElementById('dropzone').focus()")
        window.key("Return")
        open_dialog_shows("Enter on the drop zone")
        close_open_dialog()
        expect_equal(driver.run("return document.activeElement.id"), "dropzone",
                     "the focus once the dialog is cancelled")
        window.key("space")
        open_dialog_shows("Space on the drop zone")
        type_into_chooser(OPEN, str(scan))
        window.wait_for_state("result-state")
        expect_equal(request(driver, "drawing:text"), ("resolved", traced(binary, scan)),
                     "the TIFF chosen, traced")
        window.shoot("doors-02-tiff-traced")

        # Only the empty page's zone opens anything.
        window.click("#preview")
        window.key("space")
        time.sleep(1)
        expect_equal(visible_window(OPEN), None, "an Open dialog over a drawing")


def every_format_and_a_dropped_folder_are_traced_in_name_order(binary, scratch):
    folder = pathlib.Path(scratch, "scans")
    (folder / "more").mkdir(parents=True)
    for extension, fixture in EVERY_FORMAT.items():
        shutil.copy(IMAGES / fixture, folder / f"{extension}.{extension}")
    for name in ("scan 10.png", "scan 2.png", ".hidden.png", "more/deeper.png"):
        shutil.copy(MARK, folder / name)
    (folder / "notes.txt").write_text("not an image\n")
    expected = sorted([f"{extension}.{extension}" for extension in EVERY_FORMAT] +
                      ["more", "notes.txt", "scan"])
    at = expected.index("scan")
    expected[at:at + 1] = ["scan 2.png", "scan 10.png"]

    with application(binary) as driver, drag_source(uris=[folder.as_uri()]) as start:
        window = Window(driver)
        expect_equal(request(driver, "app:image-formats"), ("resolved", list(EVERY_FORMAT)),
                     "the formats the shell hands the page")
        drag([start, window.on_screen(*window.page_centre)])
        window.wait_until(LIST_DONE)
        rows = driver.run(ROWS)
        expect_equal([name for name, _ in rows], expected, "the folder's files, in name order")
        states = {name: state.removeprefix("item-state ") for name, state in rows}
        refused = {name for name, state in states.items() if state == "refused"}
        expect_equal(refused, {"more", "notes.txt"}, "what is passed over")
        expect_equal({state for name, state in states.items() if name not in refused}, {"traced"},
                     "every image")
        expect_equal(window.text("#list-count"), f"{len(expected) - 2} traced, 2 not images",
                     "the count")
        window.driver.run("document.getElementById('image-list').focus()")
        window.key("ctrl+Home")
        for _ in range(expected.index("notes.txt")):
            window.key("Down")
        window.wait_until("document.getElementById('list-status-title').textContent === "
                          "'notes.txt is not an image Lumiplot reads'")
        window.point_away()
        window.settle()
        window.shoot("doors-03-folder-list")

        # Each image as lumiplot-trace draws it: the first, a GIF, a TIFF and a BMP.
        for name in ("apng.apng", "gif.gif", "tiff.tiff", "bmp.bmp"):
            item = expected.index(name)
            outcome = request(driver, "drawing:text",
                              {"list": int(driver.run(
                                  "return document.getElementById('list-state').dataset.list")),
                               "item": item})
            expect_equal(outcome, ("resolved", traced(binary, folder / name)), name)

        # The folder's path pasted as text, after New: the same list.
        window.key("ctrl+n")
        window.wait_for_state("empty-state")
        put_on_clipboard(str(folder))
        window.key("ctrl+v")
        window.wait_until(LIST_DONE)
        expect_equal([name for name, _ in driver.run(ROWS)], expected, "the folder pasted")


# The desktop's handler of folders, as its own settings name it: a stand-in that notes what it
# was asked to open.
OPENER = """#!/bin/sh
printf '%s\\n' "$1" >> "$(dirname "$0")/opened"
"""


def use_folder_opener(scratch):
    data = pathlib.Path(scratch, "data")
    config = pathlib.Path(scratch, "config")
    (data / "applications").mkdir(parents=True)
    config.mkdir()
    opener = pathlib.Path(scratch, "opener")
    opener.write_text(OPENER)
    opener.chmod(0o755)
    (data / "applications" / "folder-opener.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Folder Opener\n"
        f"Exec={opener} %u\nMimeType=inode/directory;\n")
    (config / "mimeapps.list").write_text(
        "[Default Applications]\ninode/directory=folder-opener.desktop\n")
    os.environ["XDG_DATA_HOME"] = str(data)
    os.environ["XDG_CONFIG_HOME"] = str(config)
    return pathlib.Path(scratch, "opened")


def notice_of(application_node):
    return screen_reader.find_notice(application_node)


def wait_for_notice(notice, expected, what):
    deadline = time.monotonic() + 30
    while (reads := screen_reader.notice_lines(screen_reader.uncached(notice))) != expected:
        if time.monotonic() > deadline:
            fail(f"{what}: the notice reads {reads}, not {expected}")
        time.sleep(0.1)


def click_button(window, notice, name):
    for node in screen_reader.shown_parts(screen_reader.uncached(notice)):
        if screen_reader.role_of(node) == "push button" and node.get_name() == name:
            box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            xdotool("mousemove", box.x + box.width // 2, box.y + box.height // 2)
            xdotool("click", 1)
            window.point_away()
            return
    fail(f"the notice shows no button {name!r}")


def saved_lines(title, folder):
    return (['notification "Information"', f'label "{title}" (focusable)',
             f'label "in {folder}" (focusable)', 'push button "Open Folder" (focusable)',
             'push button "Close" (focusable)'])


def save_as_and_save_all_say_what_they_wrote_and_open_its_folder(binary, scratch):
    opened = use_folder_opener(scratch)
    pictures = pathlib.Path(scratch, "my pictures")
    out = pathlib.Path(scratch, "traced")
    pictures.mkdir()
    out.mkdir()
    images = [pictures / "logo.png", pictures / "disc.png"]
    shutil.copy(MARK, images[0])
    shutil.copy(DISC, images[1])

    with application(binary, [str(images[0])]) as driver:
        window = Window(driver)
        window.point_away()
        window.wait_for_state("result-state")
        app = screen_reader.find_application()
        notice = notice_of(app)
        window.key("ctrl+s")
        accept_in("Save SVG")
        wait_until_gone("Save SVG")
        wait_for_notice(notice, saved_lines("Saved \u201Clogo.svg\u201D", pictures),
                        "after Save As")
        expect_equal((pictures / "logo.svg").exists(), True, "the drawing saved")
        window.settle()
        window.shoot("doors-04-saved")
        click_button(window, notice, "Open Folder")
        wait_until(opened.exists, "the folder's handler to be asked")
        # GIO hands a local folder to a handler that takes URIs as its path.
        expect_equal(opened.read_text(), f"{pictures}\n", "what the handler was asked")
        wait_for_notice(notice, None, "once the folder is opened")

    with application(binary, list(map(str, images))) as driver:
        window = Window(driver)
        window.point_away()
        window.wait_until(LIST_DONE)
        notice = notice_of(screen_reader.find_application())
        window.key("ctrl+shift+alt+s")
        type_into_chooser("Save All", f"{out}/")
        wait_until_gone("Save All")
        wait_for_notice(notice, saved_lines("Saved 2 drawings", out), "after Save All")
        expect_equal(sorted(path.name for path in out.iterdir()), ["disc.svg", "logo.svg"],
                     "the drawings saved")
        window.settle()
        window.shoot("doors-05-saved-all")
        # Closed, it goes; the next conversion withdraws it too.
        click_button(window, notice, "Close")
        wait_for_notice(notice, None, "closed")


def the_chosen_image_of_a_list_shows_its_raster_while_it_traces(binary, scratch):
    real_tracer = os.path.join(os.path.dirname(binary), "potrace")
    # One image to trace, so that one tracer is held; the other is no image.
    images = [pathlib.Path(scratch, "logo.png"), pathlib.Path(scratch, "notes.txt")]
    shutil.copy(MARK, images[0])
    images[1].write_text("not an image\n")
    with (HeldTracer(binary, pathlib.Path(scratch, "held"), f'exec "{real_tracer}" "$@"') as held,
          application(held.application, list(map(str, images))) as driver):
        window = Window(driver)
        window.point_away()
        held.wait_until_started()
        window.wait_until(LIST_SHOWN + " && document.getElementById('list-preview-container')"
                          ".classList.contains('has-preview') && document.querySelector("
                          "'#list-preview img')?.complete === true && document.querySelector("
                          "'#list-preview img').naturalWidth > 0")
        window.settle()
        shot = window.shoot("doors-06-list-raster")
        expect_equal(window.text("#list-status-title"), "Tracing", "the chosen image's title")
        # The mark is black on white: dimmed over the dark page, its white is a grey. Its part
        # left of the title and bar over its middle, whatever room the options beside it leave.
        box = window.box("#list-preview img")
        status = window.box("#list-status")
        pixels = shot.area({"left": box["left"], "right": min(box["left"] + box["width"] / 4,
                                                              status["left"] - 2),
                            "top": box["top"], "bottom": box["bottom"]})
        levels = sorted(sum(pixel[:3]) // 3 for pixel in pixels)
        if not (levels[0] < 20 and 60 < levels[-1] < 110):
            fail(f"the raster does not show dimmed: levels {levels[0]} to {levels[-1]}")
        held.release()
        window.wait_until(LIST_DONE)
        window.wait_until("!document.getElementById('list-preview-container')"
                          ".classList.contains('has-preview')")


if __name__ == "__main__":
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    run_cases({case.__name__: case for case in [
        the_drop_zone_opens_a_file_on_a_click_enter_or_space,
        every_format_and_a_dropped_folder_are_traced_in_name_order,
        save_as_and_save_all_say_what_they_wrote_and_open_its_folder,
        the_chosen_image_of_a_list_shows_its_raster_while_it_traces,
    ]})
