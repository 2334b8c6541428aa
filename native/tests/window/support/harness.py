"""Drives the real lumiplot binary under the test's own Xvfb: WebDriver for the page, xdotool for
the pointer, xclip for the clipboard. Standard library only."""

import contextlib
import ctypes
import json
import re
import os
import pathlib
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT_TIMEOUT_MS = 120_000
APPLICATION_ID = "com.lumiplot.Lumiplot"

# The menu bar as a keyboard user walks it: each menu's items in order.
MENUS = {
    "Lumiplot": ["About Lumiplot", "Quit Lumiplot"],
    "File": ["New", "Open…", "Save As…", "Save All…", "Cancel Tracing", "Close Window"],
    "Edit": ["Copy", "Paste"],
    "View": ["Zoom In", "Zoom Out", "Fit", "Actual Size", "Black and White", "Colour", "Invert",
             "Reset Options", "Toggle Full Screen"],
    "Window": ["Minimize", "Zoom"],
}


def fail(message):
    raise AssertionError(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        fail(f"{what}: expected {expected!r}, got {actual!r}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_png(path, width, height, dark):
    """An 8-bit grey PNG; dark(x, y) says which pixels are black."""
    rows = b"".join(
        b"\0" + bytes(0 if dark(x, y) else 255 for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(rows)))
        png.write(chunk(b"IEND", b""))


class WebDriver:
    """A minimal W3C WebDriver client for WebKitWebDriver."""

    def __init__(self, binary, args=()):
        self.port = free_port()
        environment = dict(os.environ, LUMIPLOT_AUTOMATION="1")
        # The application started by the driver writes to the driver's standard error.
        self.errors = tempfile.TemporaryFile()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                       env=environment, stdout=subprocess.DEVNULL,
                                       stderr=self.errors)
        self._wait_until_ready()
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "lumiplot",
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)},
        }}}
        self.session = self._send("POST", "/session", capabilities)["sessionId"]
        self._send("POST", f"/session/{self.session}/timeouts", {"script": SCRIPT_TIMEOUT_MS})

    def _wait_until_ready(self):
        while True:
            if self.driver.poll() is not None:
                fail("WebKitWebDriver exited")
            try:
                if self._send("GET", "/status").get("ready"):
                    return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.05)

    def _send(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            fail(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}")

    def run(self, script, *args):
        return self._send("POST", f"/session/{self.session}/execute/sync",
                          {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self._send("POST", f"/session/{self.session}/execute/async",
                          {"script": script, "args": list(args)})

    def refresh(self):
        """Reloads the page and waits for the new one."""
        self._send("POST", f"/session/{self.session}/refresh", {})

    def standard_error(self):
        """What the driver and the application have written to standard error so far."""
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def close(self):
        with contextlib.suppress(Exception):
            self._send("DELETE", f"/session/{self.session}")
        self.driver.terminate()
        self.driver.wait()


@contextlib.contextmanager
def application(binary, args=()):
    """The application under WebDriver, its page loaded."""
    driver = WebDriver(binary, args)
    try:
        driver.run_async("""const done = arguments[0];
            if (document.readyState === 'complete') done();
            else window.addEventListener('load', () => done());""")
        yield driver
        expect_clean(driver.standard_error(), "the application's standard error")
    finally:
        driver.close()


# What GLib prints for a warning or a critical (an assertion that failed), as any GTK or WebKit
# program does: "(lumiplot:123): Gtk-CRITICAL **: 12:00:00.000: ...".
GLIB_WARNING = re.compile(r"^\([^)\n]*\): [\w-]*-?(WARNING|CRITICAL|ERROR) \*\*", re.MULTILINE)


def expect_clean(errors, what):
    """No warning nor critical of GLib's among what was written."""
    if GLIB_WARNING.search(errors):
        fail(f"{what} holds warnings:\n{errors}")


CALL_SCRIPT = """const [operation, name, args, done] = arguments;
window.shell[operation](name, args).then(
    (value) => done({ outcome: 'resolved', value }),
    (value) => done({ outcome: 'rejected', value, type: typeof value }));"""


def call(driver, name, args):
    """A command through the page's bridge: ('resolved', value) or ('rejected', message)."""
    return settle(driver.run_async(CALL_SCRIPT, "call", name, args))


def request(driver, name, args=None):
    """A capability request through the page's bridge."""
    return settle(driver.run_async(CALL_SCRIPT, "request", name, args or {}))


def settle(answer):
    if answer["outcome"] == "rejected" and answer["type"] != "string":
        fail(f"rejection is a {answer['type']}, not a plain string: {answer['value']!r}")
    return answer["outcome"], answer["value"]


# Events the page has seen, recorded by listeners the test installs.
RECORD_EVENTS = """window.seenEvents = [];
for (const name of ['file-drag-hover', 'file-drop', 'file-drag-cancelled']) {
  window.shell.on(name, (event) => window.seenEvents.push([name, event.payload]));
}"""

AWAIT_EVENTS = """const [count, done] = arguments;
const check = () => { if (window.seenEvents.length >= count) done(window.seenEvents); };
for (const name of ['file-drag-hover', 'file-drop', 'file-drag-cancelled']) {
  window.shell.on(name, () => setTimeout(check));
}
check();"""


def read_clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                          check=True, capture_output=True).stdout.decode()


def clipboard_text():
    """The clipboard's text, or None when it offers none."""
    try:
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                                capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        fail(f"the clipboard's owner ({selection_owner('CLIPBOARD')}) does not answer")
    return result.stdout.decode() if result.returncode == 0 else None


def expect_clipboard_kept(text, what):
    """The clipboard still holds the text a while later; a loss shows at once."""
    deadline = time.monotonic() + 1.5
    while time.monotonic() < deadline:
        expect_equal(clipboard_text(), text, what)
        time.sleep(0.1)


def wait_for_clipboard(text, what):
    deadline = time.monotonic() + 10
    while clipboard_text() != text:
        if time.monotonic() > deadline:
            fail(f"{what}: the clipboard never held {text[:80]!r}, but {clipboard_text()!r}")
        time.sleep(0.05)


def put_on_clipboard(text):
    """xclip keeps serving the text from a process of its own until another owner takes over."""
    offer_on_clipboard("UTF8_STRING", text.encode())


def clipboard_offers(target, data):
    """Whether the clipboard serves exactly these bytes under the target."""
    try:
        served = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                                capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return False
    return served.returncode == 0 and served.stdout == data


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True).stdout.strip()


def find_window(title):
    """Waits for a visible window with the title. xdotool's search dies of an X error when a
    window vanishes while it looks (as windows do while an application starts), so it is asked
    again."""
    deadline = time.monotonic() + 100
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               capture_output=True, text=True)
        if found.stdout.split():
            return found.stdout.split()[0]
        if time.monotonic() > deadline:
            fail(f"no window titled {title!r}: {found.stderr.strip()}")
        time.sleep(0.05)


def application_windows():
    """The visible windows whose class is the application's."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", f"^{APPLICATION_ID}$"],
                           capture_output=True, text=True).stdout
    return found.split()


def visible_window(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def press_to_close(window, key):
    """A key that closes the window: pressed on the keyboard itself, into the window focused
    first. Sent to the window (`key --window`), its release would go to a window that the press
    may already have closed, and xdotool would fail."""
    xdotool("windowfocus", window)
    xdotool("key", key)


def type_into_chooser(title, text, until=None):
    """Types a location into GTK's file chooser and presses Return until the chooser has
    closed, or until a window titled `until` shows: the completion pop-up that typing opens can
    take the first Return, and replacing a file asks first."""
    dialog = find_window(title)
    xdotool("windowfocus", dialog)
    xdotool("key", "--window", dialog, "ctrl+a")
    xdotool("type", "--delay", "15", text)
    time.sleep(0.3)
    done = (lambda: visible_window(until) is not None) if until else (
        lambda: visible_window(title) is None)
    for _ in range(4):
        if done():
            return
        xdotool("key", "Return")
        time.sleep(0.7)


def offer_on_clipboard(target, data):
    """xclip serves the data under the one target until another owner takes over. Its process
    serving it takes the clipboard a moment after xclip returns, later still on a busy machine;
    until then a paste would get what was there before."""
    subprocess.run(["xclip", "-i", "-selection", "clipboard", "-t", target], input=data,
                   check=True)
    wait_until(lambda: clipboard_offers(target, data), f"the clipboard to offer {data[:40]!r}")


# Items enabled only in some of the page's states; elsewhere the arrow keys pass over them.
# "list": a list done, its chosen image traced; "list-running": images of it still traced.
ENABLED_ONLY_IN = {"New": {"result", "processing", "list", "list-running"},
                   "Black and White": {"result", "list", "list-running"},
                   "Colour": {"result", "list", "list-running"},
                   "Invert": {"result", "list", "list-running"},
                   "Reset Options": {"result", "list", "list-running"},
                   "Save As…": {"result", "list"},
                   "Cancel Tracing": {"processing", "list-running"},
                   **{zoom: {"result", "list"} for zoom in ["Zoom In", "Zoom Out", "Fit",
                                                            "Actual Size"]}}
# Enabled only while the list holds a traced image, whatever the page's state.
ENABLED_WITH_TRACED_LIST = {"Save All…"}
# Enabled where a drawing is shown, and wherever text is selected.
COPYING = {"Copy": {"result", "list"}}


def choose_from_menu(menu, item, page_state="empty", list_traced=False, text_selected=False):
    """Opens the menu bar with F10 and walks to the item with the arrow keys, as a keyboard user
    does; the pointer must rest on the window."""
    enabled = [entry for entry in MENUS[menu]
               if (list_traced if entry in ENABLED_WITH_TRACED_LIST
                   else text_selected or page_state in COPYING[entry] if entry in COPYING
                   else page_state in ENABLED_ONLY_IN.get(entry, {page_state}))]
    keys = ["F10"] + ["Right"] * list(MENUS).index(menu) + ["Down"] * (enabled.index(item) + 1)
    for key in keys + ["Return"]:
        xdotool("key", key)
        time.sleep(0.15)  # lets each menu open before the next key


def wait_for_exit(pid, seconds, what):
    deadline = time.monotonic() + seconds
    while not process_ended(pid):
        if time.monotonic() > deadline:
            fail(f"{what}: the process still runs {seconds} s later")
        time.sleep(0.01)


def window_geometry(window):
    """(x, y, width, height) of the window on the screen."""
    shell_values = dict(line.split("=", 1)
                        for line in xdotool("getwindowgeometry", "--shell", window).splitlines())
    return tuple(int(shell_values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def xlib():
    library = ctypes.CDLL("libX11.so.6")
    library.XOpenDisplay.restype = ctypes.c_void_p
    library.XOpenDisplay.argtypes = [ctypes.c_char_p]
    library.XInternAtom.restype = ctypes.c_ulong
    library.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    library.XGetSelectionOwner.restype = ctypes.c_ulong
    library.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    library.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return library


def selection_owner(selection):
    """The window that owns the X selection, 0 when none does."""
    x = xlib()
    display = x.XOpenDisplay(None)
    owner = x.XGetSelectionOwner(display, x.XInternAtom(display, selection.encode(), False))
    x.XCloseDisplay(display)
    return owner


@contextlib.contextmanager
def clipboard_manager():
    """Xfce's settings daemon, whose clipboard manager takes over what a quitting program hands
    it (the CLIPBOARD_MANAGER selection and its SAVE_TARGETS request)."""
    log = tempfile.TemporaryFile()
    manager = subprocess.Popen(["xfsettingsd", "--disable-wm-check", "--sm-client-disable"],
                               stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 30
        while selection_owner("CLIPBOARD_MANAGER") == 0:
            if manager.poll() is not None or time.monotonic() > deadline:
                log.seek(0)
                fail(f"the clipboard manager did not start ({manager.poll()}): "
                     f"{log.read().decode(errors='replace')}")
            time.sleep(0.05)
        yield
    finally:
        manager.terminate()
        try:
            manager.wait(timeout=10)
        except subprocess.TimeoutExpired:
            manager.kill()
            manager.wait()


# A desktop's settings portal, reduced to the one setting it serves here: the colour scheme
# (0 no preference, 1 prefer dark, 2 prefer light). A line with a scheme's number on its
# standard input changes the setting, as when the user flips it in the desktop's preferences.
PORTAL_SCRIPT = """import sys
from gi.repository import Gio, GLib
NODE = Gio.DBusNodeInfo.new_for_xml('''<node>
<interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>''')
scheme = int(sys.argv[1])
def answer(bus, sender, path, interface, method, arguments, invocation):
    if tuple(arguments) == ("org.freedesktop.appearance", "color-scheme"):
        inner = GLib.Variant("v", GLib.Variant("u", scheme))
        invocation.return_value(GLib.Variant("(v)", (inner,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
def change(channel, condition, bus):
    global scheme
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    scheme = int(line)
    bus.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                    "SettingChanged", GLib.Variant("(ssv)", ("org.freedesktop.appearance",
                    "color-scheme", GLib.Variant("u", scheme))))
    return True
def acquired(bus, name):
    print("ready", flush=True)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, change, bus)
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.register_object("/org/freedesktop/portal/desktop", NODE.interfaces[0], answer)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                               Gio.BusNameOwnerFlags.NONE, acquired, None)
loop = GLib.MainLoop()
loop.run()"""


class DesktopPortal:
    def __init__(self, process):
        self.process = process

    def prefer(self, scheme):
        self.process.stdin.write(f"{scheme}\n")
        self.process.stdin.flush()


@contextlib.contextmanager
def desktop_portal(scheme):
    """A settings portal on the test's session bus that states the given colour scheme."""
    portal = subprocess.Popen(["/usr/bin/python3", "-c", PORTAL_SCRIPT, str(scheme)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if portal.stdout.readline().strip() != "ready":
            fail("the settings portal did not start")
        yield DesktopPortal(portal)
    finally:
        portal.stdin.close()
        try:
            portal.wait(timeout=10)
        except subprocess.TimeoutExpired:
            portal.kill()
            portal.wait()


@contextlib.contextmanager
def covering_window(x, y, width, height):
    """Another program's magenta window over the given part of the screen."""
    script = f"""import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="cover")
window.set_default_size({width}, {height})
window.move({x}, {y})
style = Gtk.CssProvider()
style.load_from_data(b"window {{ background: #ff00ff; }}")
window.get_style_context().add_provider(style, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
Gtk.main()"""
    cover = subprocess.Popen(["/usr/bin/python3", "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        if cover.stdout.readline().strip() != "ready":
            fail("the covering window did not open")
        yield
    finally:
        cover.terminate()
        cover.wait()


def screen_colour(x, y):
    """The colour of one pixel of the screen."""
    rgb = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                          "rgb:-"], check=True, capture_output=True).stdout
    return tuple(rgb[:3])


def ask_to_close(window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = xlib.XOpenDisplay(None)
    event = Event()
    event.message.type = 33  # ClientMessage
    event.message.window = int(window)
    event.message.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", False)
    event.message.format = 32
    event.message.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    event.message.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, int(window), False, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


# A point inside the window wherever it is placed on with-xvfb's screen: the screen's middle.
INTO_WINDOW = (640, 512)


@contextlib.contextmanager
def drag_source(uris=None, text=None):
    """A small window at the top left of the screen that can be dragged from, offering files
    (as text/uri-list) or plain text. Yields the point to press on."""
    args = ["/usr/bin/python3", os.path.join(HERE, "drag_source.py")]
    args += ["--uris", *uris] if uris is not None else ["--text", text]
    source = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    try:
        if source.stdout.readline().strip() != "ready":
            fail("the drag source did not start")
        yield (80, 80)
    finally:
        source.terminate()
        source.wait()


def drag(path):
    """A real pointer drag through the points, released on the last."""
    hold_drag(path)
    release_drag()


def hold_drag(path):
    """Presses on the first point and drags through the others, about twenty separate moves
    between each pair (one jump is never seen as a drag); the button stays down."""
    xdotool("mousemove", *path[0])
    xdotool("mousedown", 1)
    for (x0, y0), (x1, y1) in zip(path, path[1:]):
        for step in range(1, 21):
            xdotool("mousemove", x0 + (x1 - x0) * step // 20, y0 + (y1 - y0) * step // 20)
            time.sleep(0.03)


def release_drag():
    """A short hold where the pointer is, then the release."""
    time.sleep(0.3)
    xdotool("mouseup", 1)


class HeldTracer:
    """A copy of the application beside a stand-in for potrace that waits until the test
    releases it, so that a conversion stays pending; the real tracer cannot be held still.
    Once released, the stand-in runs the shell lines `then` with the tracer's arguments.
    Used as a context: a stand-in still held at the end is stopped, so that a failed case
    leaves nothing waiting behind it."""

    SCRIPT = """#!/bin/sh
here=$(dirname "$0")
echo $$ > "$here/pid"
echo started > "$here/started"
read go < "$here/release"
"""

    def __init__(self, binary, folder, then):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir()
        self.application = str(self.folder / "lumiplot")
        shutil.copy(binary, self.application)
        tracer = self.folder / "potrace"
        tracer.write_text(self.SCRIPT + then + "\n")
        tracer.chmod(0o755)
        for fifo in ("started", "release"):
            os.mkfifo(self.folder / fifo)
        self.released = False

    def __enter__(self):
        return self

    def __exit__(self, *_):
        pid = self.folder / "pid"
        if not self.released and pid.exists():
            with contextlib.suppress(ProcessLookupError, ValueError):
                os.kill(int(pid.read_text()), signal.SIGKILL)

    def wait_until_started(self):
        (self.folder / "started").read_text()
        self.released = False

    def pid(self):
        """The process of the stand-in that started last."""
        return int((self.folder / "pid").read_text())

    def release(self):
        (self.folder / "release").write_text("go\n")
        self.released = True


def process_ended(pid):
    """Gone, or a zombie whose threads have all ended (the first thread shows as a zombie while
    the others still exit, still holding the process's files)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
        threads = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):  # the latter: reaped while it was read
        return True
    return stat[stat.rindex(")") + 2] == "Z" and len(threads) <= 1


def wait_until(condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail(f"still waiting after {seconds} s: {what}")
        time.sleep(0.05)


# Waits for every transition and one-off animation to end (the endless dots excepted), then for
# two frames, so that what the window shows has caught up with the page.
SETTLE = """const done = arguments[0];
const ending = document.getAnimations()
    .filter((animation) => animation.effect.getComputedTiming().iterations !== Infinity)
    .map((animation) => animation.finished.catch(() => {}));
Promise.all(ending).then(() =>
    requestAnimationFrame(() => requestAnimationFrame(() => done())));"""

WAIT_UNTIL = """const [condition, done] = arguments;
const holds = new Function("return " + condition);
const check = () => (holds() ? done() : requestAnimationFrame(check));
check();"""

# Records every state the page shows from now on.
WATCH_STATES = """window.statesShown = [];
let last = document.querySelector('.state.active').id;
window.stateWatch?.disconnect();
window.stateWatch = new MutationObserver(() => {
  const shown = document.querySelector('.state.active').id;
  if (shown !== last) window.statesShown.push(last = shown);
});
window.stateWatch.observe(document.body,
                          { attributes: true, attributeFilter: ['class'], subtree: true });"""


class Screenshot:
    """The window's pixels as the X server holds them."""

    def __init__(self, window_id, page_top):
        self.ppm = subprocess.run(["import", "-window", window_id, "-depth", "8", "ppm:-"],
                                  check=True, capture_output=True).stdout
        # One white-space byte ends the header: the pixels may start with bytes that look like
        # white space.
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", self.ppm)
        if header is None:
            fail(f"unexpected screenshot format {self.ppm[:16]!r}")
        self.width, self.height = int(header[1]), int(header[2])
        self.pixels = self.ppm[header.end():]
        self.page_top = page_top

    def save(self, path):
        subprocess.run(["convert", "ppm:-", str(path)], input=self.ppm, check=True)

    def at(self, x, y):
        """The colour at a point of the page, in page pixels."""
        offset = 3 * ((round(y) + self.page_top) * self.width + round(x))
        return tuple(self.pixels[offset:offset + 3])

    def row(self, left, right, y):
        return [self.at(x, y) for x in range(round(left), round(right))]

    def area(self, box):
        return [self.at(x, y) for y in range(round(box["top"]), round(box["bottom"]))
                for x in range(round(box["left"]), round(box["right"]))]


class Window:
    """The application's window on the screen, and its page through WebDriver."""

    def __init__(self, driver, artifacts):
        self.driver = driver
        self.artifacts = artifacts
        self.id = find_window("Lumiplot")
        self.x, self.y, self.width, self.height = window_geometry(self.id)

    @property
    def page_top(self):
        """Where the page starts in the window: below the menu bar, and below the notice while
        one shows."""
        return self.height - self.driver.run("return innerHeight")

    @property
    def page_centre(self):
        return (self.width / 2, self.driver.run("return innerHeight") / 2)

    def on_screen(self, x, y):
        return (self.x + round(x), self.y + self.page_top + round(y))

    def box(self, selector):
        return self.driver.run("return document.querySelector(arguments[0])"
                               ".getBoundingClientRect().toJSON()", selector)

    def centre_of(self, selector):
        box = self.box(selector)
        return (box["left"] + box["width"] / 2, box["top"] + box["height"] / 2)

    def text(self, selector):
        return self.driver.run("return document.querySelector(arguments[0]).textContent",
                               selector)

    def wait_until(self, condition):
        try:
            self.driver.run_async(WAIT_UNTIL, condition)
        except AssertionError as error:
            fail(f"the page never came to {condition}: {error}")

    def settle(self):
        self.driver.run_async(SETTLE)

    def click(self, selector):
        xdotool("mousemove", *self.on_screen(*self.centre_of(selector)))
        xdotool("click", 1)

    def point_away(self):
        """Rests the pointer on the window's top left corner, where nothing reacts to it."""
        xdotool("mousemove", *self.on_screen(4, 4))

    def shoot(self, name):
        """A screenshot of the window, saved as the test's artefact."""
        shot = steady_screenshot(self.id, self.page_top)
        shot.save(self.artifacts / f"{name}.png")
        return shot


def steady_screenshot(window_id, page_top=0):
    """A screenshot of the window, taken once two in a row agree so that it is not caught half
    drawn."""
    previous = None
    while True:
        shot = Screenshot(window_id, page_top)
        if previous is not None and shot.pixels == previous.pixels:
            return shot
        previous = shot


def traced(binary, image):
    """What the application's conversion makes of an image, through lumiplot-trace beside it,
    which runs the same conversion and ends its output with a newline."""
    trace = os.path.join(os.path.dirname(binary), "lumiplot-trace")
    svg = subprocess.run([trace, str(image)], check=True, capture_output=True,
                         text=True).stdout
    return svg.removesuffix("\n")


def reader_words(binary, image):
    """The image reader's own words for why the image cannot be read, as lumiplot-trace beside
    the application prints them."""
    trace = os.path.join(os.path.dirname(binary), "lumiplot-trace")
    run = subprocess.run([trace, str(image)], capture_output=True, text=True)
    prefix = f"lumiplot-trace: {image}: Failed to open image: "
    if run.returncode != 1 or not run.stderr.startswith(prefix):
        fail(f"lumiplot-trace on {image}: {run.returncode} {run.stderr!r}")
    return run.stderr[len(prefix):].rstrip("\n")


def run_cases(cases):
    """Runs the case named on the command line: e2e.py BINARY CASE."""
    binary, name = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        # The window remembers its tracing options: each case starts from none, and leaves the
        # user's own alone.
        os.environ["XDG_CONFIG_HOME"] = os.path.join(scratch, "config")
        cases[name](binary, scratch)
    print(f"{name}: passed")
