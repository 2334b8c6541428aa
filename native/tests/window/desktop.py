"""The doors the desktop opens into the window and out of it: File › Open, Edit › Paste, images
named on the command line and by a second start, File › Save As, File › New, the copy as a
drawing, and the first frame. Real keys through xdotool, the real file chooser, the real
clipboard through xclip; WebDriver only reads the page's state.
Usage: desktop.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import contextlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

import harness
import screen_reader
from gi.repository import Atspi
from harness import (WATCH_STATES, HeldTracer, application, application_windows,
                     choose_from_menu, clipboard_manager, expect_equal, fail, find_window,
                     offer_on_clipboard, press_to_close, read_clipboard, run_cases, traced,
                     type_into_chooser, visible_window, wait_for_exit, wait_until, xdotool)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
MARK = FIXTURES / "mark.png"
DISC = FIXTURES / "conversion" / "disc.png"
SKIPPED = 77

ACTIVE_STATE = "return document.querySelector('.state.active').id"


class Window(harness.Window):
    def __init__(self, driver):
        super().__init__(driver, ARTIFACTS)

    def key(self, *keys):
        """Key presses into the window, as its user makes them."""
        xdotool("windowfocus", self.id)
        for key in keys:
            xdotool("key", key)

    def state(self):
        return self.driver.run(ACTIVE_STATE)

    def wait_for_state(self, state):
        self.wait_until(f"document.getElementById('{state}').classList.contains('active')")

    def copied(self):
        """The drawing shown, as Ctrl+C copies it."""
        self.wait_until("document.getElementById('copy-btn').textContent === 'Copy SVG'")
        self.key("ctrl+c")
        self.wait_until("document.getElementById('copy-btn').textContent === 'Copied'")
        return read_clipboard()

    def expect_drawing_of(self, binary, image, what):
        """The result of a new conversion, of this image."""
        self.wait_until("window.statesShown.includes('processing-state') && "
                        "document.getElementById('result-state').classList.contains('active')")
        expect_equal(self.copied(), traced(binary, image), what)
        self.driver.run(WATCH_STATES)

    def expect_nothing_happens(self, what):
        time.sleep(1.5)
        expect_equal(self.driver.run("return window.statesShown"), [], what)


def expect_no_window(title, what):
    time.sleep(1)
    if visible_window(title) is not None:
        fail(f"{what}: a window titled {title!r} opened")


def wait_until_gone(title):
    wait_until(lambda: visible_window(title) is None, f"the window {title!r} to close")


def accept_in(title):
    press_to_close(find_window(title), "Return")


def use_pictures_folder(home):
    """A home of the test's own whose Pictures folder the desktop names, for the application
    started after this."""
    pictures = home / "Pictures"
    pictures.mkdir(parents=True)
    (home / ".config").mkdir()
    (home / ".config" / "user-dirs.dirs").write_text('XDG_PICTURES_DIR="$HOME/Pictures"\n')
    os.environ["HOME"] = str(home)
    os.environ["XDG_CONFIG_HOME"] = str(home / ".config")
    return pictures


def open_traces_the_chosen_image_and_cancel_changes_nothing(binary, scratch):
    pictures = use_pictures_folder(pathlib.Path(scratch, "home"))
    shutil.copy(MARK, pictures / "in pictures.PNG")
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        driver.run(WATCH_STATES)
        window.key("ctrl+o")
        find_window("Open Image")
        window.shoot("desktop-01-open")
        press_to_close(find_window("Open Image"), "Escape")
        wait_until_gone("Open Image")
        window.expect_nothing_happens("the page after a cancelled Open")

        # The chooser starts in Pictures: a bare name is found there.
        window.key("ctrl+o")
        type_into_chooser("Open Image", "in pictures.PNG")
        window.expect_drawing_of(binary, MARK, "the opened image's drawing")

        choose_from_menu("File", "Open…", page_state="result")
        type_into_chooser("Open Image", str(DISC))
        window.expect_drawing_of(binary, DISC, "the image opened from the menu")


FOCUS = """const focused = document.activeElement;
return [focused?.id || focused?.tagName, focused?.matches(':focus-visible') ?? false];"""


def from_the_keyboard_the_focus_follows_the_opened_image_to_its_drawing(binary, scratch):
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        expect_equal(driver.run(FOCUS), ["BODY", False], "the page's focus at start")
        window.key("ctrl+o")
        type_into_chooser("Open Image", str(MARK))
        window.wait_for_state("result-state")
        window.wait_until("document.activeElement.id === 'copy-btn'")
        expect_equal(driver.run(FOCUS), ["copy-btn", True], "focus on the drawing's first button")
        window.key("ctrl+n")
        window.wait_for_state("empty-state")
        expect_equal(driver.run(FOCUS), ["dropzone", True], "focus after File › New")
        offer_on_clipboard("text/uri-list", f"{DISC.as_uri()}\r\n".encode())
        window.key("ctrl+v")
        window.wait_for_state("result-state")
        window.wait_until("document.activeElement.id === 'copy-btn'")
        expect_equal(driver.run(FOCUS), ["copy-btn", True], "focus after Ctrl+V")


def paste_takes_a_copied_file_image_data_or_a_path(binary, scratch):
    pictures = use_pictures_folder(pathlib.Path(scratch, "home"))
    # The application's own, so that the pasted image found there is this one's.
    temporary = pathlib.Path(scratch, "tmp")
    temporary.mkdir()
    os.environ["TMPDIR"] = str(temporary)
    bitmap = pathlib.Path(scratch, "disc.bmp")
    subprocess.run(["convert", str(DISC), f"BMP3:{bitmap}"], check=True)
    pasted = [
        ("image/png", MARK.read_bytes(), MARK),
        ("text/uri-list", f"# copied\r\n{DISC.as_uri()}\r\n".encode(), DISC),
        ("x-special/gnome-copied-files", f"copy\n{MARK.as_uri()}".encode(), MARK),
        ("UTF8_STRING", f"  {DISC}\n".encode(), DISC),
        ("image/bmp", bitmap.read_bytes(), None),
        ("UTF8_STRING", MARK.as_uri().encode(), MARK),
    ]
    refused = [
        ("UTF8_STRING", b"held before"),
        ("UTF8_STRING", str(pathlib.Path(scratch, "missing.png")).encode()),
        ("UTF8_STRING", b"mark.png"),
        ("UTF8_STRING", f"{MARK}\n{DISC}".encode()),
        ("text/uri-list", b"https://example.com/mark.png\r\n"),
    ]
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        driver.run(WATCH_STATES)
        for number, (target, data, image) in enumerate(pasted):
            offer_on_clipboard(target, data)
            window.key("ctrl+v" if number % 2 == 0 else "shift+Insert")
            if image is None:
                # Any other kind of image is kept as a PNG of the same pixels.
                window.wait_until("window.statesShown.at(-1) === 'result-state'")
                kept = next(temporary.glob("lumiplot-*/Pasted image.png"))
                same = subprocess.run(["compare", "-metric", "AE", str(bitmap), str(kept),
                                       "null:"], capture_output=True, text=True)
                expect_equal(same.stderr.strip(), "0", "pixels of the pasted bitmap that changed")
                image = kept
            window.expect_drawing_of(binary, image, f"the drawing pasted from {target}")
            window.shoot(f"desktop-02-pasted-{number}")
            if number == 0:
                # A pasted image's drawing is saved in Pictures by default.
                window.key("ctrl+s")
                accept_in("Save SVG")
                saved = pictures / "Pasted image.svg"
                wait_until(saved.exists, "the pasted image's drawing in Pictures")
                expect_equal(saved.read_text(), traced(binary, MARK) + "\n", "the saved drawing")
        for target, data in refused:
            offer_on_clipboard(target, data)
            window.key("ctrl+v")
            window.expect_nothing_happens(f"the page after pasting {data[:40]!r}")
        choose_from_menu("Edit", "Paste", page_state="result")
        window.expect_nothing_happens("the page after Edit › Paste of refused text")


def a_paste_while_tracing_changes_nothing(binary, scratch):
    real_tracer = os.path.join(os.path.dirname(binary), "potrace")
    pasted_files = lambda: list(pathlib.Path(scratch, "tmp").glob("lumiplot-*/Pasted image.png"))
    pathlib.Path(scratch, "tmp").mkdir()
    os.environ["TMPDIR"] = str(pathlib.Path(scratch, "tmp"))
    with (HeldTracer(binary, pathlib.Path(scratch, "held"), f'exec "{real_tracer}" "$@"') as held,
          application(held.application, [str(MARK)]) as driver):
        window = Window(driver)
        held.wait_until_started()
        driver.run(WATCH_STATES)
        offer_on_clipboard("image/png", DISC.read_bytes())
        window.point_away()
        window.key("ctrl+v")
        time.sleep(1.5)
        expect_equal(window.state(), "processing-state", "the page while tracing")
        expect_equal(pasted_files(), [], "pasted images kept while tracing")
        held.release()
        window.wait_for_state("result-state")
        expect_equal(window.copied(), traced(binary, MARK), "the drawing of the first image")


def images_on_the_command_line_are_traced_here_or_in_the_running_window(binary, scratch):
    first, second = pathlib.Path(scratch, "first"), pathlib.Path(scratch, "second")
    for folder, image in ((first, MARK), (second, DISC)):
        folder.mkdir()
        shutil.copy(image, folder / "image.png")
    os.chdir(first)
    with application(binary, ["image.png"]) as driver:
        window = Window(driver)
        window.wait_for_state("result-state")
        window.point_away()
        expect_equal(window.copied(), traced(binary, MARK), "the drawing of the named image")
        driver.run(WATCH_STATES)

        # A second start hands its image, relative to its own folder, to the running window.
        started = time.monotonic()
        second_start = subprocess.run([binary, "image.png"], cwd=second, capture_output=True,
                                      text=True, timeout=60)
        expect_equal((second_start.returncode, second_start.stdout, second_start.stderr),
                     (0, "", ""), "the second start")
        if time.monotonic() - started > 20:
            fail("the second start waited for the first window")
        window.expect_drawing_of(binary, DISC, "the drawing of the second start's image")
        expect_equal(len(application_windows()), 1, "windows of the application")

        # Several images of a start are listed there, each traced.
        subprocess.run([binary, "image.png", str(MARK)], cwd=second, check=True, timeout=60)
        window.wait_until("document.getElementById('list-state').dataset.running === 'false' && "
                          "document.getElementById('list-state').classList.contains('active')")
        listed = driver.run("return document.getElementById('list-state').dataset.list")
        for item, image in enumerate((DISC, MARK)):
            expect_equal(harness.request(driver, "drawing:text", {"list": int(listed), "item": item}),
                         ("resolved", traced(binary, image)), f"the listed drawing of {image.name}")


def help_version_and_unknown_options_answer_without_a_window(binary, scratch):
    help_run = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=30)
    expect_equal((help_run.returncode, help_run.stderr), (0, ""), "--help")
    if not help_run.stdout.startswith("Usage: lumiplot [IMAGE...]\n"):
        fail(f"--help printed {help_run.stdout!r}")
    # Several images named make a list, every one traced.
    described = " ".join(help_run.stdout.split())
    if "several are listed in the order named, every one of them traced" not in described:
        fail(f"--help does not say what several images do: {help_run.stdout!r}")
    version = subprocess.run([binary, "--version"], capture_output=True, text=True, timeout=30)
    expect_equal((version.returncode, version.stdout, version.stderr),
                 (0, "lumiplot 1.0.0\n", ""), "--version")
    unknown = subprocess.run([binary, "--frobnicate", str(MARK)], capture_output=True,
                             text=True, timeout=30)
    expect_equal((unknown.returncode, unknown.stdout, unknown.stderr),
                 (2, "", "lumiplot: unknown option '--frobnicate'\n"
                         "Try 'lumiplot --help' for more information.\n"), "an unknown option")
    expect_equal(application_windows(), [], "windows opened")


def start_with_image(binary, driver, image):
    """Brings the window to the drawing of the image, as a second start does."""
    subprocess.run([binary, str(image)], check=True, timeout=60)
    window = Window(driver)
    window.wait_for_state("result-state")
    window.point_away()
    return window


def written_by_lumiplot_trace(binary, image, folder):
    """The file `lumiplot-trace -o` beside the application writes for the image."""
    trace = os.path.join(os.path.dirname(binary), "lumiplot-trace")
    subprocess.run([trace, "-o", str(folder), str(image)], check=True, capture_output=True)
    return (folder / (image.stem + ".svg")).read_bytes()


def save_as_writes_what_lumiplot_trace_writes_beside_the_image(binary, scratch):
    folder = pathlib.Path(scratch, "my pictures")
    folder.mkdir()
    image = folder / "my photo.png"
    shutil.copy(MARK, image)
    reference = written_by_lumiplot_trace(binary, image, pathlib.Path(scratch, "reference"))
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        for keys in ("ctrl+s", "ctrl+shift+s"):
            window.key(keys)
            expect_no_window("Save SVG", f"{keys} with no drawing shown")

        window = start_with_image(binary, driver, image)
        window.key("ctrl+s")
        find_window("Save SVG")
        window.shoot("desktop-03-save-as")
        accept_in("Save SVG")
        wait_until_gone("Save SVG")
        saved = folder / "my photo.svg"
        wait_until(saved.exists, "the saved drawing")
        expect_equal(saved.read_bytes(), reference, "the saved drawing")
        # The copy is the drawing alone; the file ends it with a newline.
        expect_equal(saved.read_bytes(), window.copied().encode() + b"\n", "the saved drawing")

        # Replacing asks first, and keeps the file's mode.
        saved.write_text("an older drawing")
        saved.chmod(0o600)
        choose_from_menu("File", "Save As…", page_state="result")
        accept_in("Save SVG")
        time.sleep(1)
        expect_equal(saved.read_text(), "an older drawing", "the file before the replacing is confirmed")
        xdotool("key", "Return")  # the question whether to replace the file
        wait_until_gone("Save SVG")
        wait_until(lambda: saved.read_bytes() == reference, "the replaced drawing")
        expect_equal(saved.stat().st_mode & 0o777, 0o600, "mode of the replaced file")
        expect_equal(sorted(path.name for path in folder.iterdir()),
                     ["my photo.png", "my photo.svg"], "files in the image's folder")


def new_clears_the_result_as_the_button_does(binary, scratch):
    with application(binary, [str(MARK)]) as driver:
        window = Window(driver)
        window.wait_for_state("result-state")
        window.point_away()
        driver.run(WATCH_STATES)
        driver.run("""window.fadedOut = new Promise((resolve) => new MutationObserver(() => {
            if (document.getElementById('preview').classList.contains('fade-out')) resolve(true);
        }).observe(document.getElementById('preview'), { attributes: true }));""")
        choose_from_menu("File", "New", page_state="result")
        window.wait_for_state("empty-state")
        expect_equal(driver.run_async("window.fadedOut.then(arguments[0])"), True,
                     "the drawing faded out")
        driver.run(WATCH_STATES)
        window.key("ctrl+n")
        window.expect_nothing_happens("Ctrl+N with no drawing shown")
        subprocess.run([binary, str(DISC)], check=True, timeout=60)
        window.wait_for_state("result-state")
        window.key("ctrl+n")
        window.wait_for_state("empty-state")


def held_from(pid, folder):
    """The files (deleted ones too) in the folders of the temporary folder that the process
    holds open or mapped; the process's own folder there is held while it runs."""
    prefix = str(folder) + "/"
    inside = lambda path: path.startswith(prefix) and "/" in path[len(prefix):]
    held = set()
    with contextlib.suppress(FileNotFoundError):
        for descriptor in pathlib.Path(f"/proc/{pid}/fd").iterdir():
            with contextlib.suppress(OSError):
                if inside(target := os.readlink(descriptor)):
                    held.add(target)
        for line in pathlib.Path(f"/proc/{pid}/maps").read_text().splitlines():
            if prefix in line and inside(path := line[line.index(prefix):]):
                held.add(path)
    return held


def after_new_the_window_lets_the_drawing_go(binary, scratch):
    temporary = pathlib.Path(scratch, "tmp")
    temporary.mkdir()
    os.environ["TMPDIR"] = str(temporary)
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        pid = int(xdotool("getwindowpid", window.id))
        for number, clear in enumerate([lambda: window.key("ctrl+n"),
                                        lambda: window.click("#new-btn")]):
            subprocess.run([binary, str(DISC)], check=True, timeout=60)
            window.wait_for_state("result-state")
            window.point_away()
            if not held_from(pid, temporary):
                fail("the drawing shown is not kept in its file")
            clear()
            window.wait_for_state("empty-state")
            wait_until(lambda: not held_from(pid, temporary),
                       f"the drawing's file to be closed and unmapped after New ({number}), "
                       f"not {held_from(pid, temporary)}", seconds=10)


def tracers_of(pid):
    return [child for child in children_of(pid) if child[1] == "potrace"]


def children_of(pid):
    """(pid, name) of the processes the process started."""
    found = []
    for status in pathlib.Path("/proc").glob("[0-9]*/status"):
        with contextlib.suppress(OSError):
            fields = dict(line.split(":\t", 1) for line in status.read_text().splitlines()
                          if ":\t" in line)
            if fields.get("PPid", "").strip() == str(pid):
                found.append((int(status.parent.name), fields["Name"].strip()))
    return found


class StoppedTracers:
    """Stops every potrace the process starts as soon as it shows, until the context ends,
    where those still there go on. The real tracer, left to run, can be done before a busy
    machine has brought the test's key to the window; stopped, its conversion is certainly still
    under way, and a cancel still ends it (the window kills its tracer)."""

    def __init__(self, pid):
        self.pid = pid
        self.held = set()
        self.done = threading.Event()
        self.watch = threading.Thread(target=self._hold)

    def __enter__(self):
        self.watch.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.watch.join()
        for tracer in self.held:
            with contextlib.suppress(ProcessLookupError):
                os.kill(tracer, signal.SIGCONT)

    def _hold(self):
        while not self.done.wait(0.02):
            for tracer, _ in tracers_of(self.pid):
                if tracer not in self.held:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(tracer, signal.SIGSTOP)
                    self.held.add(tracer)

    def wait_until_one_is_held(self):
        wait_until(lambda: self.held, "potrace to run", seconds=60)


def escape_or_cancel_tracing_stops_the_conversion_and_the_next_one_works(binary, scratch):
    temporary = pathlib.Path(scratch, "tmp")
    temporary.mkdir()
    os.environ["TMPDIR"] = str(temporary)
    # Noise takes potrace many seconds once enlarged.
    noise = pathlib.Path(scratch, "noise.png")
    subprocess.run(["convert", "-size", "1200x900", "-seed", "7", "xc:gray", "+noise", "Random",
                    "-colorspace", "gray", str(noise)], check=True)
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        pid = int(xdotool("getwindowpid", window.id))
        cancels = [lambda: window.key("Escape"),
                   lambda: choose_from_menu("File", "Cancel Tracing", page_state="processing")]
        for number, cancel in enumerate(cancels):
            with StoppedTracers(pid) as tracers:
                subprocess.run([binary, str(noise)], check=True, timeout=60)
                tracers.wait_until_one_is_held()
                window.wait_for_state("processing-state")
                cancel()
                window.wait_for_state("empty-state")
                wait_until(lambda: not tracers_of(pid), "the cancelled potrace to end")
            expect_equal([path.name for path in temporary.glob("*/*")], [],
                         "files left by the cancelled conversion")
            window.shoot(f"desktop-06-cancelled-{number}")

        subprocess.run([binary, str(MARK)], check=True, timeout=60)
        window.wait_for_state("result-state")
        expect_equal(window.copied(), traced(binary, MARK), "the next conversion's drawing")
        driver.run(WATCH_STATES)
        window.key("Escape")
        window.expect_nothing_happens("Escape with no conversion under way")


def write_large_drawing(path, megabytes):
    """A valid SVG of many tiny squares, so large that reading and cleaning it take a moment."""
    squares = " h1 v1 h-1 z m2 0" * 4096
    with open(path, "w") as drawing:
        drawing.write('<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><path d="M0 0')
        for _ in range(megabytes * 2**20 // len(squares)):
            drawing.write(squares)
        drawing.write('"/></svg>\n')


def menu_item(application, name):
    """The menu item as assistive technology reaches it. Found while the page is responsive:
    walking the window asks the page's web process too."""
    pending = [application]
    while pending:
        for child in screen_reader.children(pending.pop()):
            if child is None or int(child.get_role()) == screen_reader.DOCUMENT_WEB:
                continue
            if child.get_name() == name:
                return child
            pending.append(child)
    fail(f"no menu item {name!r}")


def enabled(item):
    """Whether the item reads as enabled now; asks only the application's own process."""
    return screen_reader.uncached(item).get_state_set().contains(Atspi.StateType.SENSITIVE)


def a_cancel_counts_until_the_drawing_shows(binary, scratch):
    os.environ.pop("NO_AT_BRIDGE", None)  # the menu's state is read as a screen reader reads it
    temporary = pathlib.Path(scratch, "tmp")
    temporary.mkdir()
    os.environ["TMPDIR"] = str(temporary)
    large = pathlib.Path(scratch, "large.svg")
    write_large_drawing(large, 200)
    small = pathlib.Path(scratch, "small.svg")
    small.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">'
                     '<path d="M0 0h5v5h-5z"/></svg>\n')
    drawing = pathlib.Path(scratch, "drawing.svg")
    with (HeldTracer(binary, pathlib.Path(scratch, "held"), f'cp "{drawing}" "$4"') as held,
          application(held.application) as driver):
        window = Window(driver)
        window.point_away()

        # Cancelled while the drawing is read and cleaned, after potrace has ended.
        shutil.copy(large, drawing)
        driver.run(WATCH_STATES)
        subprocess.run([held.application, str(MARK)], check=True, timeout=60)
        held.wait_until_started()
        window.wait_for_state("processing-state")
        stand_in = held.pid()
        held.release()
        wait_for_exit(stand_in, 60, "the stand-in tracer")
        window.key("Escape")
        window.wait_for_state("empty-state")
        expect_equal(driver.run("return window.statesShown"), ["processing-state", "empty-state"],
                     "states shown by a conversion cancelled after its tracer ended")
        expect_equal(driver.run("return document.querySelector('#preview > *') === null"), True,
                     "no drawing in the page")
        expect_equal([path.name for path in temporary.glob("*/*")], [],
                     "files left by the cancelled conversion")
        window.shoot("desktop-07-cancelled-after-the-tracer")

        # The page has the drawing but, kept busy here, has not shown it: Cancel Tracing is still
        # enabled, and Escape gives the drawing up.
        shutil.copy(small, drawing)
        driver.run(WATCH_STATES)
        subprocess.run([held.application, str(MARK)], check=True, timeout=60)
        held.wait_until_started()
        window.wait_for_state("processing-state")
        cancel_tracing = menu_item(screen_reader.find_application(), "Cancel Tracing")
        wait_until(lambda: enabled(cancel_tracing), "Cancel Tracing to be enabled while potrace runs")
        # Busy from half a second on, once WebDriver has had its answer.
        busy_until = time.monotonic() + 5
        driver.run("setTimeout(() => { const end = Date.now() + 4500; while (Date.now() < end); },"
                   " 500); return null;")
        time.sleep(1)
        stand_in = held.pid()
        held.release()
        wait_for_exit(stand_in, 60, "the stand-in tracer")
        time.sleep(0.5)
        if not enabled(cancel_tracing) or time.monotonic() > busy_until:
            fail("Cancel Tracing was greyed before the page showed the drawing")
        window.key("Escape")
        window.wait_for_state("empty-state")
        expect_equal(driver.run("return window.statesShown"), ["processing-state", "empty-state"],
                     "states shown when Escape comes before the drawing shows")

        # Left alone, the next drawing shows, and then nothing is left to cancel.
        driver.run(WATCH_STATES)
        subprocess.run([held.application, str(MARK)], check=True, timeout=60)
        held.wait_until_started()
        held.release()
        window.wait_for_state("result-state")
        wait_until(lambda: not enabled(cancel_tracing),
                   "Cancel Tracing to be greyed once the drawing shows", seconds=5)
        driver.run(WATCH_STATES)
        window.key("Escape")
        window.expect_nothing_happens("Escape once the drawing shows")
        expect_equal(window.copied(), small.read_text().strip(), "the drawing shown")


# Once the page has put the result on show, and before it can tell the window so (the focus moves
# to Copy SVG within the same task), it is kept busy for `busy` ms, as a loaded machine keeps it,
# having first put a mark on the clipboard through the shell so that the test knows.
HOLD_THE_SHOWN_RESULT = """const [mark, busy] = arguments;
if (window.escapesToThePage === undefined) {
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') window.escapesToThePage += 1;
  }, true);
}
window.escapesToThePage = 0;
document.getElementById('dropzone').focus();
document.addEventListener('focusin', function hold(event) {
  if (event.target.id !== 'copy-btn' ||
      !document.getElementById('result-state').classList.contains('active')) return;
  document.removeEventListener('focusin', hold);
  window.shell.request('clipboard:write-text', { text: mark });
  const end = Date.now() + busy;
  while (Date.now() < end);
});"""


def a_cancel_that_meets_the_drawing_on_its_way_still_counts(binary, scratch):
    """Escape (or New) pressed just before the drawing shows, taken by the window as a cancel
    while the page, slow to tell its state, already shows the drawing: the drawing goes, and
    the page is empty again."""
    drawing = pathlib.Path(scratch, "drawing.svg")
    drawing.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">'
                       '<path d="M0 0h5v5h-5z"/></svg>\n')
    with (HeldTracer(binary, pathlib.Path(scratch, "held"), f'cp "{drawing}" "$4"') as held,
          application(held.application) as driver):
        window = Window(driver)
        window.point_away()
        busy = 3000
        for number, key in enumerate(["Escape", "ctrl+n"]):
            while True:
                mark = f"held {number} {busy}"
                xdotool("windowfocus", window.id)
                driver.run(HOLD_THE_SHOWN_RESULT, mark, busy)
                driver.run(WATCH_STATES)
                subprocess.run([held.application, str(MARK)], check=True, timeout=60)
                held.wait_until_started()
                window.wait_for_state("processing-state")
                held.release()
                wait_until(lambda: harness.clipboard_text() == mark,
                           "the page to hold its result", seconds=60)
                window.key(key)
                window.wait_until("document.getElementById('empty-state').classList.contains("
                                  "'active') || window.escapesToThePage > 0")
                # The window heard of the result before the key: the page got the key, and no
                # cancel met the drawing. Again, with the page busy for longer.
                if driver.run("return window.escapesToThePage") == 0:
                    break
                busy *= 2
                if busy > 60_000:
                    fail("the window never took the key while the page was busy")
                window.key("ctrl+n")
                window.wait_for_state("empty-state")
            expect_equal(driver.run("return window.statesShown"),
                         ["processing-state", "result-state", "empty-state"],
                         f"states shown when {key} meets the drawing")
            driver.run(WATCH_STATES)
            window.expect_nothing_happens(f"after {key} the drawing it met")
            expect_equal(driver.run("return document.querySelector('#preview > *') === null"),
                         True, f"a drawing in the page after {key}")


@contextlib.contextmanager
def small_folder(path, fill, read_only):
    """A tmpfs of one page with an older drawing in it, filled up or made read-only; None where
    this machine allows no mount."""
    path.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", str(path)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        yield None
        return
    try:
        (path / "drawing.svg").write_text("an older drawing")
        if fill:
            with contextlib.suppress(OSError), open(path / "filler", "wb") as filler:
                while True:
                    filler.write(b"\0" * 512)
                    filler.flush()
        if read_only:
            subprocess.run(["mount", "-o", "remount,ro", str(path)], check=True)
        yield path
    finally:
        subprocess.run(["umount", "-l", str(path)], check=False)


def saving_into_a_full_or_read_only_folder_tells_and_loses_nothing(binary, scratch):
    with application(binary, [str(MARK)]) as driver:
        window = Window(driver)
        window.wait_for_state("result-state")
        window.point_away()
        for name, fill, read_only in (("full", True, False), ("read-only", False, True)):
            with small_folder(pathlib.Path(scratch, name), fill, read_only) as folder:
                if folder is None:
                    print("skipped: this machine allows no tmpfs mount")
                    sys.exit(SKIPPED)
                before = sorted(path.name for path in folder.iterdir())
                window.key("ctrl+s")
                # Replacing the older drawing is confirmed on the way.
                type_into_chooser("Save SVG", str(folder / "drawing.svg"), until="Save Failed")
                window.shoot(f"desktop-04-save-failed-{name}")
                accept_in("Save Failed")
                wait_until_gone("Save Failed")
                expect_equal((folder / "drawing.svg").read_text(), "an older drawing",
                             f"the older drawing in the {name} folder")
                expect_equal(sorted(path.name for path in folder.iterdir()), before,
                             f"files in the {name} folder")


def the_copy_offers_text_and_a_drawing_and_both_outlive_the_application(binary, scratch):
    svg = traced(binary, MARK)
    with clipboard_manager(), application(binary, [str(MARK)]) as driver:
        window = Window(driver)
        window.wait_for_state("result-state")
        window.point_away()
        expect_equal(window.copied(), svg, "the copied text")
        pid = int(xdotool("getwindowpid", window.id))
        expect_clipboard_offers(svg, "the application")
        window.key("ctrl+q")
        wait_for_exit(pid, 30, "the quit application")
        expect_clipboard_offers(svg, "the clipboard manager")


def expect_clipboard_offers(svg, owner):
    """The drawing as text for a text editor and as SVG for a drawing program."""
    targets = clipboard_read("TARGETS").decode().split()
    for target in ("UTF8_STRING", "image/svg+xml"):
        if target not in targets:
            fail(f"{owner} offers no {target}: {targets}")
        expect_equal(clipboard_read(target).decode(), svg, f"{target} from {owner}")


def clipboard_read(target):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                          check=True, capture_output=True, timeout=20).stdout


def web_processes_of(pid):
    """The web page's processes that the application started."""
    return [child for child, name in children_of(pid) if name.startswith("WebKitWebProc")]


def the_window_is_dark_from_its_first_frame(binary, scratch):
    # The page's process is held before it draws anything, as on a busy machine: what the
    # window shows then is the view's own background.
    application_process = subprocess.Popen([binary])
    held = []
    try:
        wait_until(lambda: web_processes_of(application_process.pid),
                   "the page's process to start", seconds=60)
        held = web_processes_of(application_process.pid)
        for pid in held:
            os.kill(pid, signal.SIGSTOP)
        window = find_window("Lumiplot")
        x, y, width, height = harness.window_geometry(window)
        time.sleep(1)
        colour = harness.screen_colour(x + width // 2, y + height // 2)
        subprocess.run(["import", "-window", window, str(ARTIFACTS / "desktop-05-first-frame.png")],
                       check=True)
        if any(abs(channel - 10) > 2 for channel in colour):
            fail(f"the window shows {colour} before its page is drawn, not the page's background")
    finally:
        for pid in held:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGCONT)
        application_process.terminate()
        application_process.wait(timeout=30)


if __name__ == "__main__":
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    run_cases({case.__name__: case for case in [
        open_traces_the_chosen_image_and_cancel_changes_nothing,
        from_the_keyboard_the_focus_follows_the_opened_image_to_its_drawing,
        paste_takes_a_copied_file_image_data_or_a_path,
        a_paste_while_tracing_changes_nothing,
        images_on_the_command_line_are_traced_here_or_in_the_running_window,
        help_version_and_unknown_options_answer_without_a_window,
        save_as_writes_what_lumiplot_trace_writes_beside_the_image,
        new_clears_the_result_as_the_button_does,
        after_new_the_window_lets_the_drawing_go,
        escape_or_cancel_tracing_stops_the_conversion_and_the_next_one_works,
        a_cancel_counts_until_the_drawing_shows,
        a_cancel_that_meets_the_drawing_on_its_way_still_counts,
        saving_into_a_full_or_read_only_folder_tells_and_loses_nothing,
        the_copy_offers_text_and_a_drawing_and_both_outlive_the_application,
        the_window_is_dark_from_its_first_frame,
    ]})
