"""File › Save All…: every drawing of the window's list written into a folder, as
`lumiplot-trace -o` writes them, replacing files only once asked, and failures named in one
dialog. Real keys through xdotool, the real folder chooser and dialogs, read over AT-SPI as a
screen reader reads them; WebDriver only reads the page's state.
Usage: save_all.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import time

import harness
import screen_reader
from desktop import (SKIPPED, Window, accept_in, enabled, expect_no_window, menu_item,
                     small_folder, wait_until_gone)
from harness import (application, drag, drag_source, expect_equal, fail, find_window,
                     offer_on_clipboard, press_to_close, read_clipboard, run_cases, traced,
                     type_into_chooser, wait_until, write_png, xdotool)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
MARK = FIXTURES / "mark.png"
DISC = FIXTURES / "conversion" / "disc.png"
DISC_ON_CLEAR = FIXTURES / "conversion" / "disc-transparent.png"
SAVE_ALL = "Save All…"
QUESTION = "Replace Existing Drawings"
FAILED = "Save Failed"
LABEL = int(screen_reader.Atspi.Role.LABEL)
ALERT = int(screen_reader.Atspi.Role.ALERT)

# The menu's state and the dialogs are read as a screen reader reads them.
os.environ.pop("NO_AT_BRIDGE", None)


def save_all_comes_after_save_as_and_waits_for_a_traced_list(binary, scratch):
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        item = menu_item(screen_reader.find_application(), SAVE_ALL)
        names = [child.get_name() for child in screen_reader.children(item.get_parent())]
        expect_equal(names[names.index("Save As…") + 1], SAVE_ALL, "the item after Save As…")
        expect_equal(enabled(item), False, "Save All… with nothing traced")
        window.key("ctrl+shift+alt+s")
        expect_no_window("Save All", "Shift+Ctrl+Alt+S with nothing traced")


def open_list(driver, images):
    """The window with every image of the list traced, and Save All… enabled."""
    window = Window(driver)
    window.point_away()
    count = len(images)
    window.wait_until(f"document.getElementById('list-count').textContent === "
                      f"'{count} traced' && "
                      "document.getElementById('list-state').dataset.running === 'false'")
    save_all = menu_item(screen_reader.find_application(), SAVE_ALL)
    wait_until(lambda: enabled(save_all), "Save All… to be enabled", seconds=10)
    return window


def dialog_lines():
    """The texts of the message dialog shown, as a screen reader reads them: an alert."""
    alerts = [frame for frame in screen_reader.children(screen_reader.find_application())
              if frame is not None and int(frame.get_role()) == ALERT]
    if len(alerts) != 1:
        fail(f"{len(alerts)} alerts over AT-SPI, not one")
    lines, pending = [], [alerts[0]]
    while pending:
        node = pending.pop(0)
        if int(node.get_role()) == LABEL and node.get_name():
            lines.append(node.get_name())
        pending.extend(child for child in screen_reader.children(node) if child is not None)
    return lines


def answer(title, key):
    dialog = find_window(title)
    xdotool("windowfocus", dialog)
    time.sleep(0.3)  # the dialog takes the focus before the key
    xdotool("key", key)
    wait_until_gone(title)


def files_in(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir() if path.suffix == ".svg"}


def save_all_writes_what_lumiplot_trace_writes_asking_once_before_replacing(binary, scratch):
    pictures = pathlib.Path(scratch, "my pictures")
    elsewhere = pathlib.Path(scratch, "elsewhere")
    pictures.mkdir()
    elsewhere.mkdir()
    images = [pictures / "logo.png", pictures / "disc.png", pictures / "disc on clear.png",
              elsewhere / "logo.png"]
    for image, fixture in zip(images, [MARK, DISC, DISC_ON_CLEAR, DISC]):
        shutil.copy(fixture, image)
    reference = pathlib.Path(scratch, "by lumiplot-trace")
    trace = os.path.join(os.path.dirname(binary), "lumiplot-trace")
    subprocess.run([trace, "-o", str(reference), *map(str, images)], capture_output=True,
                   timeout=120)
    expect_equal(sorted(files_in(reference)), ["disc on clear.svg", "disc.svg", "logo.svg"],
                 "what lumiplot-trace wrote")
    (pictures / "disc.svg").write_text("an older drawing")

    with application(binary, list(map(str, images))) as driver:
        window = open_list(driver, images)

        # The chooser starts in the first image's folder; one question for the batch, and
        # Cancel writes nothing.
        window.key("ctrl+shift+alt+s")
        accept_in("Save All")
        find_window(QUESTION)
        window.shoot("save-all-01-replace")
        lines = dialog_lines()
        expect_equal(lines[0], "Replace 1 existing drawing?", "the question")
        if "disc.svg" not in lines[1]:
            fail(f"the question names no disc.svg: {lines}")
        answer(QUESTION, "Escape")
        expect_equal(files_in(pictures), {"disc.svg": b"an older drawing"}, "after Cancel")

        # Replace: every drawing but the second logo's, which lumiplot-trace refuses too.
        window.key("ctrl+shift+alt+s")
        accept_in("Save All")
        answer(QUESTION, "alt+r")
        find_window(FAILED)
        window.shoot("save-all-02-not-saved")
        expect_equal(dialog_lines(),
                     ["1 drawing could not be saved",
                      f"logo.svg: {pictures / 'logo.svg'} is already the tracing of "
                      f"{images[0]}"], "the failure dialog")
        answer(FAILED, "Return")
        expect_equal(files_in(pictures), files_in(reference), "the saved drawings")


def save_all_into_a_full_or_read_only_folder_tells_and_loses_nothing(binary, scratch):
    images = [pathlib.Path(scratch, "drawing.png"), pathlib.Path(scratch, "another.png")]
    shutil.copy(MARK, images[0])
    shutil.copy(DISC, images[1])
    with application(binary, list(map(str, images))) as driver:
        window = open_list(driver, images)
        for name, fill, read_only, cause in (
                ("full", True, False, "No space left on device (os error 28)"),
                ("read-only", False, True, "Read-only file system (os error 30)")):
            with small_folder(pathlib.Path(scratch, name), fill, read_only) as folder:
                if folder is None:
                    print("skipped: this machine allows no tmpfs mount")
                    sys.exit(SKIPPED)
                before = sorted(path.name for path in folder.iterdir())
                window.key("ctrl+shift+alt+s")
                type_into_chooser("Save All", f"{folder}/", until=QUESTION)
                answer(QUESTION, "alt+r")
                find_window(FAILED)
                window.shoot(f"save-all-03-{name}")
                expect_equal(dialog_lines(),
                             [f"{len(images)} drawings could not be saved",
                              "\n".join(f"{image.stem}.svg: {cause}" for image in images)],
                             f"the failure dialog of the {name} folder")
                answer(FAILED, "Return")
                expect_equal((folder / "drawing.svg").read_text(), "an older drawing",
                             f"the older drawing in the {name} folder")
                expect_equal(sorted(path.name for path in folder.iterdir()), before,
                             f"files in the {name} folder")


def small_shapes(folder, count):
    """Images of a few pixels, each of its own rectangle: each traces in a moment, and so the
    drawings of the first come back while the page is still handing out the rest."""
    folder.mkdir()
    images = [folder / f"shape {number:03}.png" for number in range(count)]
    for number, image in enumerate(images):
        left, top, side = number % 7, number // 7 % 6, 5 + number % 9
        write_png(image, 20, 20,
                  lambda x, y: left <= x < left + side and top <= y < top + side + number % 3)
    return images


def every_drawing_of_a_long_list_is_there_to_copy_and_save(binary, scratch):
    images = small_shapes(pathlib.Path(scratch, "shapes"), 300)
    reference = pathlib.Path(scratch, "by lumiplot-trace")
    trace = os.path.join(os.path.dirname(binary), "lumiplot-trace")
    subprocess.run([trace, "-o", str(reference), *map(str, images)], capture_output=True,
                   check=True, timeout=180)
    expected = files_in(reference)
    expect_equal(len(expected), len(images), "drawings written by lumiplot-trace")

    with application(binary, list(map(str, images))) as driver:
        window = open_list(driver, images)
        drawing_of = {image: expected[f"{image.stem}.svg"].decode().removesuffix("\n")
                      for image in images}
        # Each as the page's Copy SVG asks for it.
        shown = int(driver.run("return document.getElementById('list-state').dataset.list"))
        for item, image in enumerate(images):
            outcome, value = harness.request(driver, "drawing:copy", {"list": shown, "item": item})
            expect_equal((outcome, value), ("resolved", None), f"the copy of {image.name}")
            expect_equal(read_clipboard(), drawing_of[image], f"the copied drawing of {image.name}")
        # The first image is chosen: Ctrl+C copies it.
        window.key("ctrl+c")
        window.wait_until("document.getElementById('list-copy-btn').textContent === 'Copied'")
        expect_equal(read_clipboard(), drawing_of[images[0]], "Ctrl+C on the first image")

        # The chooser starts in the images' folder.
        window.key("ctrl+shift+alt+s")
        accept_in("Save All")
        wait_until(lambda: len(files_in(images[0].parent)) == len(images),
                   f"Save All to write {len(images)} drawings", seconds=60)
        expect_no_window(FAILED, "Save All of a long list")
        expect_equal(files_in(images[0].parent), expected, "the saved drawings")


def save_all_never_waits_on_a_special_file_nor_removes_it(binary, scratch):
    # A pipe where a drawing is first written, and one where it goes: the window neither waits
    # on them nor replaces them, and names each.
    pictures = pathlib.Path(scratch, "pictures")
    pictures.mkdir()
    images = [pictures / "logo.png", pictures / "disc.png", pictures / "disc on clear.png"]
    for image, fixture in zip(images, [MARK, DISC, DISC_ON_CLEAR]):
        shutil.copy(fixture, image)
    os.mkfifo(pictures / "logo.svg.partial")
    os.mkfifo(pictures / "disc.svg")
    with application(binary, list(map(str, images))) as driver:
        window = open_list(driver, images)
        window.key("ctrl+shift+alt+s")
        accept_in("Save All")
        answer(QUESTION, "alt+r")
        find_window(FAILED)
        window.shoot("save-all-04-special-files")
        expect_equal(dialog_lines(),
                     ["2 drawings could not be saved",
                      f"logo.svg: {pictures / 'logo.svg.partial'} is a named pipe, not a regular "
                      f"file\ndisc.svg: {pictures / 'disc.svg'} is a named pipe, not a regular "
                      "file"], "the failure dialog")
        answer(FAILED, "Return")
        expect_equal(sorted(path.name for path in pictures.glob("*.svg") if path.is_file()),
                     ["disc on clear.svg"], "the drawings written")
        for pipe in ("logo.svg.partial", "disc.svg"):
            if not stat.S_ISFIFO(os.lstat(pictures / pipe).st_mode):
                fail(f"{pipe} is no longer the pipe it was")


def names_that_are_not_text_reach_their_files_at_every_door(binary, scratch):
    # Latin-1 names, as an old archive holds them: bytes that are not UTF-8.
    alone = pathlib.Path(scratch, "alone")
    pictures = pathlib.Path(scratch, "pictures")
    alone.mkdir()
    pictures.mkdir()
    image = alone / os.fsdecode(b"caf\xe9.png")
    shutil.copy(DISC, image)
    images = [pictures / os.fsdecode(b"caf\xe9 \xff.png"), pictures / os.fsdecode(b"\xe0 mark.png")]
    shutil.copy(DISC, images[0])
    shutil.copy(MARK, images[1])
    reference = pathlib.Path(scratch, "by lumiplot-trace")
    trace = os.path.join(os.path.dirname(binary), "lumiplot-trace")
    subprocess.run([trace, "-o", str(reference), *map(str, images)], check=True,
                   capture_output=True, timeout=120)
    shown = ["caf\ufffd \ufffd.png", "\ufffd mark.png"]
    options = ("return [...document.querySelectorAll('#image-list [role=option]')]"
               ".map((option) => option.getAttribute('aria-label').split(',')[0])")

    # Named on the command line of the first start: its drawing is what Ctrl+C copies.
    drawing = traced(binary, image)
    first = subprocess.Popen([binary, str(image)], stderr=subprocess.PIPE)
    try:
        first_window = find_window("Lumiplot")

        def copied_by_the_first_start():
            xdotool("windowfocus", first_window)
            xdotool("key", "ctrl+c")
            return harness.clipboard_text() == drawing

        wait_until(copied_by_the_first_start, "the first start's drawing on the clipboard",
                   seconds=60)
    finally:
        first.terminate()
        harness.expect_clean(first.communicate(timeout=30)[1].decode(errors="replace"),
                             "the first start's standard error")

    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        window.driver.run(harness.WATCH_STATES)
        # Named by a start of the program, handed to the running window.
        subprocess.run([binary, str(image)], check=True, timeout=60)
        window.expect_drawing_of(binary, image, "the drawing of a name that is not text")
        # Save As suggests the name as shown, and saves under the image's own bytes.
        window.key("ctrl+s")
        press_to_close(find_window("Save SVG"), "Return")
        saved = alone / os.fsdecode(b"caf\xe9.svg")
        wait_until(saved.exists, "the saved drawing")
        wait_until(lambda: saved.read_text() == traced(binary, image) + "\n",
                   "the saved drawing's text")
        expect_equal(sorted(path.name for path in alone.iterdir()),
                     sorted([image.name, saved.name]), "the folder of the image")

        # A list, its names shown as the desktop shows them, copied and saved as lumiplot-trace
        # names its drawings.
        subprocess.run([binary, *map(str, images)], check=True, timeout=60)
        window = open_list(driver, images)
        expect_equal(window.driver.run(options), shown, "the names in the list")
        window.key("ctrl+c")
        window.wait_until("document.getElementById('list-copy-btn').textContent === 'Copied'")
        expect_equal(read_clipboard(), traced(binary, images[0]), "the copied drawing")
        window.key("ctrl+shift+alt+s")
        accept_in("Save All")
        wait_until(lambda: len(files_in(pictures)) == 2, "the saved drawings")
        expect_equal(files_in(pictures), files_in(reference), "the saved drawings")

        # Files copied in a file manager and pasted, then dropped.
        window.key("ctrl+n")
        window.wait_for_state("empty-state")
        offer_on_clipboard("text/uri-list",
                           "".join(f"{path.as_uri()}\r\n" for path in images).encode())
        window.key("ctrl+v")
        open_list(driver, images)
        expect_equal(window.driver.run(options), shown, "the names in the pasted list")
        window.key("ctrl+n")
        window.wait_for_state("empty-state")
        with drag_source(uris=[path.as_uri() for path in images]) as start:
            drag([start, window.on_screen(*window.page_centre)])
            open_list(driver, images)
        expect_equal(window.driver.run(options), shown, "the names in the dropped list")


ARTIFACTS.mkdir(parents=True, exist_ok=True)
run_cases({case.__name__: case for case in [
    save_all_comes_after_save_as_and_waits_for_a_traced_list,
    save_all_writes_what_lumiplot_trace_writes_asking_once_before_replacing,
    save_all_into_a_full_or_read_only_folder_tells_and_loses_nothing,
    every_drawing_of_a_long_list_is_there_to_copy_and_save,
    save_all_never_waits_on_a_special_file_nor_removes_it,
    names_that_are_not_text_reach_their_files_at_every_door,
]})
