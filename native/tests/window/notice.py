"""The notice above the page, as a person sees it and a screen reader hears it: a conversion that
fails, and whatever reaches the window that the page passes over, named at each door (a drop, a
paste, File › Open, the command line, a second start); closed by its button, by Escape, or by the
next conversion; none for a cancel. Read through AT-SPI (an object of the window outside the
page's document) and on screenshots, with the page beside it as it was.
Usage: notice.py BINARY CASE ARTIFACTS (under native/tests/support/with-xvfb)."""

import json
import os
import pathlib
import subprocess
import sys
import time

import harness
import screen_reader
from gi.repository import Atspi
from harness import (WATCH_STATES, HeldTracer, application, drag, drag_source, expect_equal,
                     fail, offer_on_clipboard, reader_words, run_cases, type_into_chooser,
                     wait_for_clipboard, wait_until, xdotool)

# GTK and WebKit stay off the accessibility bus while this is set, as some desktops set it.
os.environ.pop("NO_AT_BRIDGE", None)

ARTIFACTS = pathlib.Path(sys.argv[3])
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
MARK = FIXTURES / "mark.png"

ACTIVE_STATE = "return document.querySelector('.state.active').id"
NO_IMAGE = "The clipboard holds no image"


def not_an_image(name):
    return f"\u201C{name}\u201D is not an image Lumiplot reads"


def could_not_be_traced(name):
    return f"\u201C{name}\u201D could not be traced"


def could_not_be_opened(name):
    return f"\u201C{name}\u201D could not be opened"


DROP_ZONE = ("landmark \"Drop an image here, press Enter or Ctrl+O to open one, or "
             "Ctrl+V to paste one\" (focused)")

# The element that holds the page's focus, and whether its focus ring shows.
PAGE_FOCUS = """const active = document.activeElement;
return active === document.body ? null : [active.id, active.matches(':focus-visible')];"""


def notice_lines(title, cause=None):
    """The notice as a screen reader reads it: its lines can be selected, so each is a stop of
    the keyboard's."""
    texts = [title] + ([cause] if cause else [])
    return (['notification "Error"'] + [f"label {json.dumps(text, ensure_ascii=False)} (focusable)"
                                        for text in texts] +
            ['push button "Close" (focusable)'])


def text_file(scratch):
    """A file that is no image, named as none."""
    notes = pathlib.Path(scratch, "notes.txt")
    notes.write_text("not an image\n")
    return notes


class Window(harness.Window):
    """The window as harness.Window drives it, with real keys and clicks, and its notice read
    through AT-SPI."""

    def __init__(self, driver):
        super().__init__(driver, ARTIFACTS)
        self.application = screen_reader.find_application()
        # Read once, as a screen reader reads the window it comes to: WebKit then raises the
        # page's events too.
        screen_reader.read_tree(screen_reader.find_document(self.application))
        self.notice = screen_reader.find_notice(self.application)
        self.menu_bottom = self.extents(screen_reader.find_role(self.application, "menu bar"))[3]

    def key(self, key):
        """A real key press; without a window manager, keyboard focus has to be given first."""
        xdotool("windowfocus", "--sync", self.id)
        xdotool("key", "--window", self.id, key)

    def drop(self, start):
        drag([start, self.on_screen(*self.page_centre)])

    def state(self):
        return self.driver.run(ACTIVE_STATE)

    def reads(self):
        """The notice's lines, or None while it is hidden."""
        return screen_reader.notice_lines(screen_reader.uncached(self.notice))

    def wait_for_notice(self, expected, what):
        deadline = time.monotonic() + 30
        while (reads := self.reads()) != expected:
            if time.monotonic() > deadline:
                fail(f"{what}: the notice reads {reads}, not {expected}")
            time.sleep(0.1)

    def close_button(self):
        for node in screen_reader.shown_parts(screen_reader.uncached(self.notice)):
            if screen_reader.role_of(node) == "push button":
                return node
        fail("the notice shows no button")

    def extents(self, node):
        """The node's box in the window: left, top, right, bottom."""
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        left, top = box.x - self.x, box.y - self.y
        return left, top, left + box.width, top + box.height

    def click_close(self):
        left, top, right, bottom = self.extents(self.close_button())
        xdotool("mousemove", self.x + (left + right) // 2, self.y + (top + bottom) // 2)
        xdotool("click", 1)
        self.point_away()

    def focus_close(self):
        """Puts the keyboard's focus on the notice's close button, as a screen reader does."""
        button = self.close_button()
        Atspi.Component.grab_focus(button)
        wait_until(lambda: screen_reader.uncached(button).get_state_set().contains(
            Atspi.StateType.FOCUSED), "the focus on the notice's close button")

    def label(self, text):
        for node in screen_reader.shown_parts(screen_reader.uncached(self.notice)):
            if screen_reader.role_of(node) == "label" and node.get_name() == text:
                return node
        fail(f"the notice shows no line {text!r}")

    def selected(self, text):
        """The part of the notice's line that is selected, as a screen reader reads it."""
        line = self.label(text)
        if Atspi.Text.get_n_selections(line) == 0:
            return ""
        selection = Atspi.Text.get_selection(line, 0)
        return Atspi.Text.get_text(line, selection.start_offset, selection.end_offset)


def at(shot, x, y):
    """A pixel of the window's screenshot, in the window's own coordinates."""
    return shot.at(x, y - shot.page_top)


def expect_shown(window, name):
    """On the screen: the notice between the menu bar and the page, its title drawn in it, and
    the page pushed below it. Returns the screenshot."""
    window.settle()
    shot = window.shoot(name)
    left, top, right, bottom = window.extents(window.notice)
    expect_equal((top, window.page_top), (window.menu_bottom, bottom),
                 "the notice's top and the page's top")
    title = next(screen_reader.shown_parts(screen_reader.uncached(window.notice)))
    t_left, t_top, t_right, t_bottom = window.extents(title)
    brightness = [sum(at(shot, x, y)) for y in range(t_top, t_bottom)
                  for x in range(t_left, t_right)]
    if max(brightness) - min(brightness) < 3 * 120:
        fail(f"{name}: no text drawn where the notice's title stands "
             f"({min(brightness)} to {max(brightness)})")
    return shot


def expect_hidden(window, name):
    """On the screen: the page right below the menu bar again."""
    window.settle()
    shot = window.shoot(name)
    expect_equal(window.page_top, window.menu_bottom, f"{name}: the page's top")
    return shot


def expect_none_told(window, ears, what, name):
    """No notice shows nor was announced, and the page sits right below the menu bar."""
    expect_equal(window.reads(), None, f"the notice {what}")
    expect_equal(ears.alerts(), [], f"alerts {what}")
    expect_hidden(window, name)


def drop_zone(window, shot):
    return shot.area(window.box("#dropzone"))


def expect_same_look(pixels, before, what):
    """The same pixels as before, but for the faint shades that antialiasing gives the dashes of
    an outline drawn at another height."""
    if len(pixels) != len(before) or any(abs(a - b) > 16 for pixel, old in zip(pixels, before)
                                         for a, b in zip(pixel, old)):
        fail(f"{what}: the drop zone looks other than it did")


def a_failed_conversion_is_named_until_closed_or_the_next_one_starts(binary, scratch):
    damaged = pathlib.Path(scratch, "fake.png")
    damaged.write_text("a text file with the name of a PNG\n")
    failed = notice_lines(could_not_be_traced("fake.png"), reader_words(binary, damaged))
    alert = [[could_not_be_traced("fake.png"), reader_words(binary, damaged)]]
    real_tracer = os.path.join(os.path.dirname(binary), "potrace")
    with (screen_reader.listening(window_focus=True) as ears,
          HeldTracer(binary, pathlib.Path(scratch, "held"), f'exec "{real_tracer}" "$@"') as held,
          application(held.application) as driver):
        window = Window(driver)
        window.point_away()
        expect_equal(window.reads(), None, "the notice at start")
        zone = drop_zone(window, expect_hidden(window, "notice-01-start"))

        with drag_source(uris=[damaged.as_uri()]) as start:
            window.drop(start)
            window.wait_for_notice(failed, "a damaged image dropped")
            ears.wait_for_alerts(alert, "a damaged image dropped")
            ears.wait_for_announcements(["Tracing", "The image could not be traced"],
                                        "the page's own words")
            expect_equal(window.state(), "empty-state", "the page's state")
            shot = expect_shown(window, "notice-02-damaged")
            expect_same_look(drop_zone(window, shot), zone, "beside the notice")

            window.click_close()
            window.wait_for_notice(None, "the close button clicked")
            expect_equal(driver.run("return document.hasFocus()"), True,
                         "the page's focus once the notice is closed by a click")
            # On the shown state's control, without the ring a click never brings up.
            ears.wait_for_focus(DROP_ZONE, "the notice closed by a click")
            expect_equal(driver.run(PAGE_FOCUS), ["dropzone", False],
                         "the page's focus once the notice is closed by a click")
            shot = expect_hidden(window, "notice-03-closed")
            expect_same_look(drop_zone(window, shot), zone, "once the notice is closed")

            ears.clear()
            window.drop(start)
            window.wait_for_notice(failed, "the damaged image dropped again")
            ears.wait_for_alerts(alert, "the damaged image dropped again")
            window.focus_close()
            ears.clear()
            window.key("Escape")
            window.wait_for_notice(None, "Escape in the notice")
            expect_hidden(window, "notice-04-escape")
            expect_equal(driver.run("return document.hasFocus()"), True,
                         "the page's focus once the notice holding it went")
            ears.wait_for_focus(DROP_ZONE, "Escape in the notice")
            expect_equal(driver.run(PAGE_FOCUS), ["dropzone", True],
                         "the page's focus once Escape closed the notice")

            window.drop(start)
            window.wait_for_notice(failed, "the damaged image dropped a third time")

        ears.clear()
        with drag_source(uris=[MARK.as_uri()]) as start:
            window.drop(start)
            held.wait_until_started()
            window.wait_until("document.getElementById('processing-state')"
                              ".classList.contains('active')")
            expect_equal(window.reads(), None, "the notice while the next image traces")
            expect_hidden(window, "notice-05-next-conversion")
            held.release()
        window.wait_until("document.getElementById('result-state').classList.contains('active')")
        expect_equal(window.reads(), None, "the notice once the next drawing shows")
        expect_equal(ears.alerts(), [], "alerts after the next conversion started")


def a_cancel_and_what_arrives_while_tracing_show_no_notice(binary, scratch):
    notes = text_file(scratch)
    with (screen_reader.listening() as ears,
          HeldTracer(binary, pathlib.Path(scratch, "held"), "exit 1") as held,
          application(held.application, [str(MARK)]) as driver):
        window = Window(driver)
        held.wait_until_started()
        window.wait_until("document.getElementById('processing-state')"
                          ".classList.contains('active')")
        window.point_away()
        # Ignored as ever while a conversion runs, and not told either.
        offer_on_clipboard("UTF8_STRING", b"plain text")
        window.key("ctrl+v")
        subprocess.run([held.application, str(notes)], check=True, timeout=60)
        time.sleep(1.5)
        expect_equal(window.reads(), None, "the notice after a paste and a start while tracing")

        ears.clear()
        window.key("Escape")
        window.wait_until("document.getElementById('empty-state').classList.contains('active')")
        ears.wait_for_announcements(["Tracing cancelled"], "the cancel")
        expect_none_told(window, ears, "after the cancel", "notice-06-cancelled")


def what_the_page_passes_over_is_named_at_every_door(binary, scratch):
    notes = text_file(scratch)
    gone = pathlib.Path(scratch, "gone.png")

    # Each door acts, then waits until the notice tells what it should.
    def drop_notes(window, told):
        with drag_source(uris=[notes.as_uri()]) as start:
            window.drop(start)
            told()  # before the drag source goes: the drop's data comes from it

    def paste(target, data):
        def act(window, told):
            offer_on_clipboard(target, data)
            window.key("ctrl+v")
            told()
        return act

    def open_notes(window, told):
        window.key("ctrl+o")
        type_into_chooser("Open Image", str(notes))
        told()

    def start_with_notes(window, told):
        subprocess.run([binary, str(notes)], check=True, timeout=60)
        told()

    def paste_nothing(window, told):
        window.key("ctrl+v")
        told()

    doors = [
        ("a drop", drop_notes, not_an_image("notes.txt"), None),
        # Before anything has owned the clipboard.
        ("an empty clipboard pasted", paste_nothing, NO_IMAGE, None),
        ("plain text pasted", paste("UTF8_STRING", b"held before"), NO_IMAGE, None),
        ("a relative name pasted", paste("UTF8_STRING", b"mark.png"), NO_IMAGE, None),
        ("two paths pasted", paste("UTF8_STRING", f"{MARK}\n{MARK}".encode()), NO_IMAGE, None),
        ("a web address copied", paste("text/uri-list", b"https://example.com/mark.png\r\n"),
         NO_IMAGE, None),
        ("a file copied", paste("text/uri-list", f"{notes.as_uri()}\r\n".encode()),
         not_an_image("notes.txt"), None),
        ("the path of a missing file pasted", paste("UTF8_STRING", str(gone).encode()),
         "\u201Cgone.png\u201D could not be opened", os.strerror(2)),
        ("File › Open", open_notes, not_an_image("notes.txt"), None),
        ("a second start", start_with_notes, not_an_image("notes.txt"), None),
    ]
    with screen_reader.listening() as ears, application(binary) as driver:
        window = Window(driver)
        window.point_away()
        driver.run(WATCH_STATES)
        for number, (door, act, title, cause) in enumerate(doors):
            ears.clear()
            act(window, lambda: window.wait_for_notice(notice_lines(title, cause), door))
            # Each notice is announced, the same one again too.
            ears.wait_for_alerts([[title] + ([cause] if cause else [])], door)
            expect_shown(window, f"notice-07-door-{number}")
            expect_equal(driver.run("return window.statesShown"), [], f"the page after {door}")

        # Several files are listed, each with what became of it: nothing is told above the page.
        ears.clear()
        subprocess.run([binary, str(MARK), str(notes)], check=True, timeout=60)
        window.wait_until("document.getElementById('list-state').classList.contains('active') && "
                          "document.getElementById('list-state').dataset.running === 'false'")
        expect_none_told(window, ears, "once several files are listed", "notice-08-several-files")


def files_named_at_start_that_cannot_be_traced_are_named(binary, scratch):
    notes = text_file(scratch)
    gone = pathlib.Path(scratch, "gone.png")
    with screen_reader.listening() as ears, application(binary, [str(notes)]) as driver:
        window = Window(driver)
        window.wait_for_notice(notice_lines(not_an_image("notes.txt")), "a text file named")
        expect_equal(window.state(), "empty-state", "the page's state")
        expect_shown(window, "notice-09-command-line")

        # A missing file goes to the conversion, which fails with the system's error; the
        # notice says it as a paste of the file's path would.
        ears.clear()
        subprocess.run([binary, str(gone)], check=True, timeout=60)
        window.wait_for_notice(notice_lines(could_not_be_opened("gone.png"), os.strerror(2)),
                               "a missing file named by a second start")
        ears.wait_for_alerts([[could_not_be_opened("gone.png"), os.strerror(2)]],
                             "the missing file")
        expect_shown(window, "notice-10-missing-file")


def a_cause_quoting_bytes_of_another_encoding_keeps_them_replaced(binary, scratch):
    damaged = pathlib.Path(scratch, "damaged.pam")
    damaged.write_bytes(b"P7\nWIDTH 4\nHE\xffGHT 4\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + bytes(16))
    cause = 'Invalid Netpbm image: unknown PAM header line "HE\ufffdGHT 4"'
    with application(binary) as driver:
        window = Window(driver)
        expect_equal(harness.call(driver, "vectorize", {"path": str(damaged)}),
                     ("rejected", "Failed to open image: " + cause), "the page's rejection")
        window.wait_for_notice(notice_lines(could_not_be_traced("damaged.pam"), cause),
                               "a damaged header quoted")


def a_file_that_cannot_be_read_is_named_alike_at_every_door(binary, scratch):
    gone = pathlib.Path(scratch, "gone.png")
    pipe = pathlib.Path(scratch, "pipe.png")
    os.mkfifo(pipe)
    # Beside the window, the command line and the conversion keep the system's own words.
    expect_equal(reader_words(binary, gone), f"{os.strerror(2)} (os error 2)",
                 "lumiplot-trace on a missing file")
    missing = (could_not_be_opened("gone.png"), os.strerror(2))

    def second_start(window, told):
        subprocess.run([binary, str(gone)], check=True, timeout=60)
        told()

    def paste(window, told):
        offer_on_clipboard("UTF8_STRING", str(gone).encode())
        window.key("ctrl+v")
        told()

    def drop(window, told):
        with drag_source(uris=[gone.as_uri()]) as start:
            window.drop(start)
            told()

    def open_pipe(window, told):
        # The file chooser takes no missing file; a pipe is there, and cannot be read either.
        window.key("ctrl+o")
        type_into_chooser("Open Image", str(pipe))
        told()

    doors = [
        ("a second start", second_start, missing),
        ("a paste", paste, missing),
        ("a drop", drop, missing),
        ("File › Open", open_pipe, (could_not_be_opened("pipe.png"), "Not a regular file")),
    ]
    with (screen_reader.listening() as ears,
          application(binary, [str(gone)]) as driver):
        window = Window(driver)
        window.point_away()
        window.wait_for_notice(notice_lines(*missing), "a missing file named at the first start")
        expect_shown(window, "notice-11-unreadable-command-line")
        for number, (door, act, (title, cause)) in enumerate(doors):
            window.click_close()
            window.wait_for_notice(None, f"the notice closed before {door}")
            ears.clear()
            act(window, lambda: window.wait_for_notice(notice_lines(title, cause), door))
            ears.wait_for_alerts([[title, cause]], door)
            expect_equal(window.state(), "empty-state", f"the page's state after {door}")
            expect_shown(window, f"notice-12-unreadable-door-{number}")


def the_notices_lines_are_selected_and_left_by_the_keyboard(binary, scratch):
    gone = pathlib.Path(scratch, "gone.png")
    title, cause = could_not_be_opened("gone.png"), os.strerror(2)
    with (screen_reader.listening(window_focus=True) as ears,
          application(binary, [str(MARK)]) as driver):
        window = Window(driver)
        window.wait_until("document.getElementById('result-state').classList.contains('active')")
        window.point_away()
        offer_on_clipboard("UTF8_STRING", str(gone).encode())
        window.key("ctrl+v")
        window.wait_for_notice(notice_lines(title, cause), "a missing file pasted")

        # Back from the close button: each line in turn, shown selected whole, which Ctrl+C
        # copies; then on into the page, to the last control of the state it shows.
        window.focus_close()
        for number, line in enumerate([cause, title]):
            ears.clear()
            window.key("shift+Tab")
            ears.wait_for_focus(f"label {json.dumps(line, ensure_ascii=False)} (focused)",
                                f"Shift+Tab to the line {line!r}")
            expect_equal(window.selected(line), line, "the part of the focused line selected")
            expect_shown(window, f"notice-13-line-selected-{number}")
            window.key("ctrl+c")
            wait_for_clipboard(line, f"Ctrl+C on the line {line!r}")
        ears.clear()
        window.key("shift+Tab")
        ears.wait_for_focus('push button "Reset" (focused)', "Shift+Tab out of the notice")
        expect_equal(driver.run(PAGE_FOCUS), ["reset-options", True], "the page's focus")

        # Forward from the close button: the page's first control.
        window.focus_close()
        ears.clear()
        window.key("Tab")
        ears.wait_for_focus('push button "Copy SVG" (focused)', "Tab out of the notice")
        expect_equal(driver.run(PAGE_FOCUS), ["copy-btn", True], "the page's focus")

        # Escape: the control the page's focus was on before has it again.
        window.focus_close()
        ears.clear()
        window.key("Escape")
        window.wait_for_notice(None, "Escape in the notice")
        ears.wait_for_focus('push button "Copy SVG" (focused)', "Escape in the notice")
        expect_equal(driver.run(PAGE_FOCUS), ["copy-btn", True], "the page's focus")


def new_and_escape_in_the_page_close_the_notice(binary, scratch):
    from desktop import enabled, menu_item
    notes = text_file(scratch)
    told = notice_lines(not_an_image("notes.txt"))
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        new = menu_item(window.application, "New")

        def tell():
            subprocess.run([binary, str(notes)], check=True, timeout=60)
            window.wait_for_notice(told, "notes.txt named")

        # The empty page: New, otherwise greyed there, clears the notice.
        tell()
        wait_until(lambda: enabled(new), "New to be enabled while the notice shows")
        window.key("ctrl+n")
        window.wait_for_notice(None, "New on the empty page")
        wait_until(lambda: not enabled(new), "New to be greyed again on the empty page")

        # Escape with the focus in the page, which keeps it.
        tell()
        driver.run(WATCH_STATES)
        window.key("Escape")
        window.wait_for_notice(None, "Escape in the page")
        expect_equal(driver.run("return document.hasFocus()"), True, "the page's focus after Escape")
        expect_equal(driver.run("return window.statesShown"), [], "the page after Escape")

        # Beside a drawing: New, the menu's and the page's own button, clears both.
        for number, clear in enumerate([lambda: window.key("ctrl+n"),
                                        lambda: window.click("#new-btn")]):
            subprocess.run([binary, str(MARK)], check=True, timeout=60)
            window.wait_until(
                "document.getElementById('result-state').classList.contains('active')")
            window.point_away()
            tell()
            expect_shown(window, f"notice-15-beside-the-drawing-{number}")
            clear()
            window.wait_until(
                "document.getElementById('empty-state').classList.contains('active')")
            window.wait_for_notice(None, f"New beside the drawing, {number}")
            window.point_away()


def edit_offers_copy_only_while_there_is_something_to_copy(binary, scratch):
    from desktop import enabled, menu_item
    gone = pathlib.Path(scratch, "gone.png")
    with application(binary) as driver:
        window = Window(driver)
        window.point_away()
        copy = menu_item(window.application, "Copy")
        expect_equal([item.get_name() for item in screen_reader.children(copy.get_parent())],
                     ["Copy", "Paste"], "the items of Edit")

        def expect_copy(expected, what):
            wait_until(lambda: enabled(copy) == expected,
                       f"Copy to be {'enabled' if expected else 'greyed'} {what}", seconds=30)

        expect_copy(False, "in the empty window")
        offer_on_clipboard("UTF8_STRING", str(gone).encode())
        window.key("ctrl+v")
        window.wait_for_notice(notice_lines(could_not_be_opened("gone.png"), os.strerror(2)),
                               "a missing file pasted")
        expect_copy(False, "with a notice and nothing selected")
        window.focus_close()
        window.key("shift+Tab")  # the notice's last line, selected whole
        expect_copy(True, "with a line of the notice selected")
        window.key("Escape")
        window.wait_for_notice(None, "Escape in the notice")
        expect_copy(False, "once the notice is closed")

        subprocess.run([binary, str(MARK)], check=True, timeout=60)
        window.wait_until("document.getElementById('result-state').classList.contains('active')")
        expect_copy(True, "with the drawing shown")
        window.key("ctrl+n")
        window.wait_until("document.getElementById('empty-state').classList.contains('active')")
        expect_copy(False, "after New")


ARTIFACTS.mkdir(parents=True, exist_ok=True)
run_cases({case.__name__: case for case in [
    a_failed_conversion_is_named_until_closed_or_the_next_one_starts,
    a_cancel_and_what_arrives_while_tracing_show_no_notice,
    what_the_page_passes_over_is_named_at_every_door,
    files_named_at_start_that_cannot_be_traced_are_named,
    a_cause_quoting_bytes_of_another_encoding_keeps_them_replaced,
    a_file_that_cannot_be_read_is_named_alike_at_every_door,
    the_notices_lines_are_selected_and_left_by_the_keyboard,
    edit_offers_copy_only_while_there_is_something_to_copy,
    new_and_escape_in_the_page_close_the_notice,
]})
