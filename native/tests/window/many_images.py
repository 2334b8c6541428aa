"""Many images in one window: a list given on the command line or dropped, every image of it
traced as lumiplot-trace traces it, what is no image or cannot be traced named in the list, the
list as a screen reader hears it, the choice shown large and copied, and a list stopped midway.
Real images of every format, the real potrace, real keys and drags through xdotool.
Usage: many_images.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import harness
import screen_reader
from desktop import StoppedTracers, tracers_of
from harness import (application, drag, drag_source, expect_equal, fail, find_window,
                     press_to_close, read_clipboard, reader_words, run_cases, traced, wait_until,
                     xdotool)

# GTK and WebKit stay off the accessibility bus while this is set, as some desktops set it.
os.environ.pop("NO_AT_BRIDGE", None)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"

NOT_AN_IMAGE = "is not an image Lumiplot reads"

LIST_SHOWN = "document.getElementById('list-state').classList.contains('active')"
LIST_DONE = LIST_SHOWN + " && document.getElementById('list-state').dataset.running === 'false'"

# Each option of the list as a screen reader names it.
OPTION_NAMES = ("return [...document.querySelectorAll('#image-list [role=option]')]"
                ".map((option) => option.getAttribute('aria-label'))")


class Window(harness.Window):
    def __init__(self, driver):
        super().__init__(driver, ARTIFACTS)

    def key(self, *keys):
        """Keys into the page, once it knows it has the focus: back from a dialog, the window
        has it before its page hears so, and a key sent then may not reach the list."""
        xdotool("windowfocus", "--sync", self.id)
        self.wait_until("document.hasFocus()")
        for key in keys:
            xdotool("key", key)

    def drop(self, start):
        drag([start, self.on_screen(*self.page_centre)])

    def options(self):
        return self.driver.run(OPTION_NAMES)

    def listed(self, item):
        """The text of the listed drawing, as the shell holds it for the page."""
        outcome, value = harness.request(self.driver, "drawing:text", {
            "list": int(self.driver.run("return document.getElementById('list-state')"
                                        ".dataset.list")),
            "item": item})
        if outcome != "resolved":
            fail(f"the drawing of item {item}: {value}")
        return value


def statistics(svg):
    """The page's line for a drawing: its paths, and its length in UTF-16 code units in KB with
    one decimal, halves rounded up."""
    length = len(svg.encode("utf-16-le")) // 2
    tenths = (length * 20 + 1024) // 2048
    return f"{svg.count('<path')} paths \u00b7 {tenths // 10}.{tenths % 10}KB"


def mixed_batch(scratch):
    """Real images of the four formats, a damaged one and a text file, in this order."""
    folder = pathlib.Path(scratch, "batch")
    folder.mkdir()
    files = {
        "disc.png": FIXTURES / "conversion" / "disc.png",
        "notes.txt": None,
        "photo.jpg": FIXTURES / "conversion" / "photo.jpg",
        "damaged.png": None,
        "leaf.webp": FIXTURES / "images" / "webp-lossy.webp",
        "tile.avif": FIXTURES / "images" / "avif-lossy-420.avif",
    }
    for name, source in files.items():
        if source is not None:
            shutil.copy(source, folder / name)
    (folder / "notes.txt").write_text("not an image\n")
    whole = (FIXTURES / "conversion" / "disc.png").read_bytes()
    (folder / "damaged.png").write_bytes(whole[:len(whole) // 2])
    return [folder / name for name in files]


def expected_options(binary, paths):
    """Each file's option as the list names it once every image is done: traced with its
    statistics, not an image, or the reader's words."""
    names = []
    for path in paths:
        if path.suffix == ".txt":
            names.append(f"{path.name}, {NOT_AN_IMAGE}")
        elif path.name.startswith("damaged"):
            names.append(f"{path.name}, could not be traced: {reader_words(binary, path)}")
        else:
            names.append(f"{path.name}, {statistics(traced(binary, path))}")
    return names


def list_box_of(document):
    """The page's list as a screen reader reads it: its role and name, then each item's."""
    lines = [line.strip() for line in screen_reader.read_tree(document)]
    return [line for line in lines if line.startswith(("list box", "list item"))]


def name_in(line):
    """The name of a described node, as the page gave it."""
    start = line.index('"')
    return json.JSONDecoder().raw_decode(line[start:])[0]


def a_list_named_on_the_command_line_is_traced_as_lumiplot_trace_traces_it(binary, scratch):
    # A file that is gone by the time it is read is named as the notice would name it.
    paths = mixed_batch(scratch) + [pathlib.Path(scratch, "gone.png")]
    expected = expected_options(binary, paths[:-1]) + [
        f"gone.png, could not be opened: {os.strerror(2)}"]
    with application(binary, [str(path) for path in paths]) as driver:
        window = Window(driver)
        window.wait_until(LIST_DONE)
        expect_equal(window.options(), expected, "the list once done")
        for item, path in enumerate(paths):
            if not expected[item].endswith(NOT_AN_IMAGE) and "could not" not in expected[item]:
                expect_equal(window.listed(item), traced(binary, path), f"the drawing of {path.name}")
        expect_equal(window.text("#list-count"), "4 traced, 2 failed, 1 not an image",
                     "the count once done")

        document = screen_reader.find_document(screen_reader.find_application())
        heard = list_box_of(document)
        (ARTIFACTS / "many-images-list.txt").write_text("\n".join(heard) + "\n")
        expect_equal(heard[0].split(" (")[0], 'list box "Images"', "the list's role and name")
        expect_equal([name_in(line) for line in heard[1:]], expected,
                     "the items as a screen reader names them")
        if not all(line.startswith("list item") for line in heard[1:]):
            fail(f"the items are not list items: {heard[1:]}")
        window.shoot("many-images-01-command-line")


def a_dropped_list_shows_copies_and_chooses_from_the_keyboard(binary, scratch):
    paths = mixed_batch(scratch)
    with (screen_reader.listening() as ears,
          application(binary) as driver,
          drag_source(uris=[path.as_uri() for path in paths]) as start):
        window = Window(driver)
        # WebKit announces only what a screen reader has read before.
        screen_reader.read_tree(screen_reader.find_document(screen_reader.find_application()))
        window.drop(start)
        window.wait_until(LIST_DONE)
        heard = ears.wait_until_heard("4 traced, 1 failed, 1 not an image", "the list's end")
        counts = [int(text.split(" ")[0]) for text in heard]
        if heard[0] != "0 of 5 traced" or counts != sorted(counts) or not all(
                text.endswith(" of 5 traced") for text in heard[:-1]):
            fail(f"the list's progress was heard as {heard}")
        expect_equal(window.driver.run("return document.activeElement.id"), "image-list",
                     "the focus, on the list")
        # The first image is chosen; Down twice passes the text file to the photo.
        expect_equal(window.text("#list-stats"), statistics(traced(binary, paths[0])),
                     "the first image's statistics")
        window.key("Down", "Down")
        photo = traced(binary, paths[2])
        window.wait_until(f"document.getElementById('list-stats').textContent === "
                          f"'{statistics(photo)}'")
        window.wait_until("document.querySelector('#list-preview img')?.complete === true")
        window.key("ctrl+c")
        window.wait_until("document.getElementById('list-copy-btn').textContent === 'Copied'")
        expect_equal(read_clipboard(), photo, "Ctrl+C copies the chosen drawing")
        window.shoot("many-images-02-dropped-photo-chosen")

        # Save As saves the chosen drawing, beside its image.
        window.key("ctrl+s")
        press_to_close(find_window("Save SVG"), "Return")
        saved = paths[2].with_suffix(".svg")
        wait_until(saved.exists, "the saved drawing")
        wait_until(lambda: saved.read_text() == photo + "\n", "the saved drawing's text")

        # A failure is told in the list's words, and there is nothing to copy.
        window.key("Down")
        window.wait_until("document.getElementById('list-status-title').textContent === "
                          "'could not be traced'")
        expect_equal(window.driver.run("return document.getElementById('list-copy-btn').disabled"),
                     True, "Copy SVG for a failed image")
        window.shoot("many-images-03-dropped-failure-chosen")

        window.key("ctrl+n")
        window.wait_until("document.getElementById('empty-state').classList.contains('active')")

        # Files copied together in a file manager and pasted are listed alike.
        copied = [paths[4], paths[0]]
        harness.offer_on_clipboard("text/uri-list",
                                   "".join(f"{path.as_uri()}\r\n" for path in copied).encode())
        window.key("ctrl+v")
        window.wait_until(LIST_DONE)
        expect_equal(window.options(), expected_options(binary, copied), "the pasted list")


def noise(path, seed):
    """Noise takes potrace many seconds once enlarged."""
    subprocess.run(["convert", "-size", "1200x900", "-seed", str(seed), "xc:gray", "+noise",
                    "Random", "-colorspace", "gray", str(path)], check=True)


def escape_stops_the_rest_of_a_list_and_keeps_what_is_traced(binary, scratch):
    temporary = pathlib.Path(scratch, "tmp")
    temporary.mkdir()
    os.environ["TMPDIR"] = str(temporary)
    mark = pathlib.Path(scratch, "mark.png")
    shutil.copy(FIXTURES / "mark.png", mark)
    noises = [pathlib.Path(scratch, f"noise{seed}.png") for seed in (1, 2, 3)]
    for seed, path in enumerate(noises):
        noise(path, seed)
    with application(binary, [str(mark)] + [str(path) for path in noises]) as driver:
        window = Window(driver)
        pid = int(xdotool("getwindowpid", window.id))
        window.wait_until(LIST_SHOWN + " && document.querySelector('#image-list li')"
                          ".getAttribute('aria-label').includes('paths')")
        with StoppedTracers(pid) as tracers:
            tracers.wait_until_one_is_held()
            window.key("Escape")
            window.wait_until(LIST_DONE)
            wait_until(lambda: not tracers_of(pid), "the cancelled tracers to end")
        expect_equal(window.options(),
                     [f"mark.png, {statistics(traced(binary, mark))}"] +
                     [f"{path.name}, Cancelled" for path in noises], "the list after Escape")
        expect_equal(window.listed(0), traced(binary, mark), "the drawing traced before Escape")
        expect_equal([path.name for path in temporary.glob("*/*")], [],
                     "files left by the cancelled conversions")
        window.shoot("many-images-04-cancelled")

        # New clears the list; a list closed midway leaves no file behind.
        window.key("ctrl+n")
        window.wait_until("document.getElementById('empty-state').classList.contains('active')")
        subprocess.run([binary] + [str(path) for path in noises], check=True, timeout=60)
        wait_until(lambda: tracers_of(pid), "potrace to trace the next list", seconds=60)
        harness.ask_to_close(find_window("Lumiplot"))
        wait_until(lambda: harness.process_ended(pid), "the application to end", seconds=30)
    expect_equal(list(temporary.iterdir()), [], "the temporary folder once the window closed")
    del os.environ["TMPDIR"]


def a_drop_while_an_image_traces_makes_a_list_with_it(binary, scratch):
    first, second = FIXTURES / "conversion" / "disc.png", FIXTURES / "conversion" / "photo.jpg"
    real_tracer = os.path.join(os.path.dirname(binary), "potrace")
    with (harness.HeldTracer(binary, pathlib.Path(scratch, "held"),
                             f'exec "{real_tracer}" "$@"') as held,
          application(held.application, [str(first)]) as driver,
          drag_source(uris=[second.as_uri()]) as start):
        window = Window(driver)
        held.wait_until_started()
        window.drop(start)
        window.wait_until(LIST_SHOWN)
        expect_equal(window.options(), ["disc.png, Tracing", "photo.jpg, Waiting"],
                     "the image traced heads the list, the dropped one waits")
        window.shoot("many-images-05-dropped-while-tracing")
        held.release()
        # The dropped image is handed over once the first is done.
        held.wait_until_started()
        held.release()
        window.wait_until(LIST_DONE)
        expect_equal(window.listed(0), traced(binary, first), "the first image's drawing, listed")
        expect_equal(window.listed(1), traced(binary, second), "the dropped image's drawing")
        expect_equal(window.text("#list-count"), "2 traced", "the count once done")


ARTIFACTS.mkdir(parents=True, exist_ok=True)
run_cases({case.__name__: case for case in [
    a_drop_while_an_image_traces_makes_a_list_with_it,
    a_list_named_on_the_command_line_is_traced_as_lumiplot_trace_traces_it,
    a_dropped_list_shows_copies_and_chooses_from_the_keyboard,
    escape_stops_the_rest_of_a_list_and_keeps_what_is_traced,
]})
