"""End-to-end tests of the lumiplot window, one case per process.
Usage: e2e.py BINARY CASE (under native/tests/support/with-xvfb)."""

import http.server
import os
import pathlib
import signal
import subprocess
import threading

import time

from harness import (APPLICATION_ID, AWAIT_EVENTS, INTO_WINDOW, RECORD_EVENTS, HeldTracer,
                     application, application_windows, ask_to_close, call, clipboard_manager,
                     clipboard_text, covering_window, drag, drag_source, expect_equal, fail,
                     find_window, process_ended, put_on_clipboard, read_clipboard, request,
                     run_cases, screen_colour, selection_owner, wait_for_exit, wait_until,
                     window_geometry, traced, write_png, xdotool)

SCREEN = (1280, 1024)  # with-xvfb's screen
PAGE_BACKGROUND = (10, 10, 10)
MISSING_KEY = "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
WRONG_TYPE = "invalid args `{key}` for command `{command}`: invalid type: {found}, expected a string"


def window_opens_centred_with_its_limits_class_and_icon(binary, scratch):
    app = subprocess.Popen([binary])
    try:
        window = find_window("Lumiplot")
        x, y, width, height = window_geometry(window)
        expect_equal((width, height), (800, 600), "window size")
        expect_equal((x, y), ((SCREEN[0] - 800) // 2, (SCREEN[1] - 600) // 2), "window position")
        hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], check=True,
                               capture_output=True, text=True).stdout
        if "program specified minimum size: 600 by 400" not in hints:
            fail(f"minimum size hint missing: {hints}")
        if "maximum size" in hints:
            fail(f"the window has a maximum size: {hints}")
        icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], check=True,
                              capture_output=True, text=True).stdout
        if "Icon (128 x 128)" not in icon:
            fail(f"no 128 x 128 window icon: {icon[:200]}")
        # What a desktop entry's StartupWMClass names.
        window_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], check=True,
                                      capture_output=True, text=True).stdout.strip()
        expect_equal(window_class, f'WM_CLASS(STRING) = "{APPLICATION_ID}", "{APPLICATION_ID}"',
                     "window class")
    finally:
        app.kill()
        app.wait()


def a_second_start_brings_the_first_window_to_the_front(binary, scratch):
    first = subprocess.Popen([binary])
    try:
        window = find_window("Lumiplot")
        x, y, width, height = window_geometry(window)
        corner = (x + 40, y + height - 40)  # bare page
        with covering_window(x, y, width, height):
            expect_equal(screen_colour(*corner), (255, 0, 255), "the window, covered")
            try:
                second = subprocess.run([binary], capture_output=True, text=True, timeout=20)
            except subprocess.TimeoutExpired:
                fail("the second start opened an application of its own")
            expect_equal((second.returncode, second.stderr), (0, ""), "the second start")
            deadline = time.monotonic() + 10
            while screen_colour(*corner) != PAGE_BACKGROUND:
                if time.monotonic() > deadline:
                    fail(f"the window stayed covered: {screen_colour(*corner)}")
                time.sleep(0.05)
            expect_equal(xdotool("getwindowfocus", "-f"), window, "window with keyboard focus")
            expect_equal(application_windows(), [window], "the application's windows")
            expect_equal(first.poll(), None, "the first process")
    finally:
        first.kill()
        first.wait()


def without_a_session_bus_each_start_runs_on_its_own(binary, scratch):
    unreachable = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=f"unix:path={scratch}/no-bus")
    starts = [subprocess.Popen([binary], env=unreachable, stderr=subprocess.PIPE, text=True)
              for _ in range(2)]
    try:
        deadline = time.monotonic() + 60
        while len(application_windows()) < 2:
            if time.monotonic() > deadline or any(start.poll() is not None for start in starts):
                fail(f"two starts, windows {application_windows()}")
            time.sleep(0.1)
        for window in application_windows():
            ask_to_close(window)
        for start in starts:
            expect_equal((start.wait(timeout=30), start.stderr.read()), (0, ""),
                         "exit status and standard error")
    finally:
        for start in starts:
            start.kill()
            start.wait()


def quitting_hands_the_copy_to_a_clipboard_manager_only_where_one_runs(binary, scratch):
    def copy_and_quit(text):
        with application(binary) as driver:
            window = find_window("Lumiplot")
            pid = int(xdotool("getwindowpid", window))
            expect_equal(call(driver, "copy_to_clipboard", {"svg": text}), ("resolved", None),
                         "copy")
            owner = selection_owner("CLIPBOARD")
            x, y, width, height = window_geometry(window)
            xdotool("mousemove", x + width // 2, y + height // 2)
            xdotool("key", "ctrl+q")
            # Waiting for a clipboard manager that does not answer would take GTK ten seconds.
            wait_for_exit(pid, 3, "Ctrl+Q")
        # A request that reached the X server before it saw the process go would never be
        # answered.
        deadline = time.monotonic() + 10
        while selection_owner("CLIPBOARD") == owner:
            if time.monotonic() > deadline:
                fail("the clipboard still belongs to the ended process")
            time.sleep(0.01)

    copy_and_quit("<svg>no manager</svg>")
    expect_equal(clipboard_text(), None, "the clipboard after quitting, with no manager")
    with clipboard_manager():
        copy_and_quit("<svg>Grüße · kept</svg>")
        expect_equal(clipboard_text(), "<svg>Grüße · kept</svg>",
                     "the clipboard after quitting, with a manager")


def closing_the_window_ends_the_process(binary, scratch):
    app = subprocess.Popen([binary])
    ask_to_close(find_window("Lumiplot"))
    expect_equal(app.wait(), 0, "exit status after closing the window")


def ending_the_application_removes_its_temporary_folders(binary, scratch):
    """Closing the window, Quit and a stop signal all remove the private folders: one holding the
    BMP of a failed conversion and one in use by a conversion still running, whose tracer ends
    too."""
    image = os.path.join(scratch, "disc.png")
    write_png(image, 24, 24, lambda x, y: (x - 12) ** 2 + (y - 12) ** 2 < 64)
    for way in ("close", "quit", "terminate"):
        temporary = pathlib.Path(scratch, way, "tmp")
        temporary.mkdir(parents=True)
        os.environ["TMPDIR"] = str(temporary)
        with (HeldTracer(binary, pathlib.Path(scratch, way, "held"), "exit 1") as held,
              application(held.application) as driver):
            driver.run("window.failed = window.shell.call('vectorize', { path: arguments[0] })",
                       image)
            held.wait_until_started()
            held.release()
            driver.run_async("window.failed.catch(() => arguments[0]())")
            driver.run("window.shell.call('vectorize', { path: arguments[0] })", image)
            held.wait_until_started()
            window = find_window("Lumiplot")
            application_pid = int(xdotool("getwindowpid", window))
            if way == "close":
                ask_to_close(window)
            elif way == "terminate":
                os.kill(application_pid, signal.SIGTERM)
            else:
                x, y, width, height = window_geometry(window)
                xdotool("mousemove", x + width // 2, y + height // 2)
                xdotool("key", "ctrl+q")
            wait_until(lambda: process_ended(application_pid), f"the application to end ({way})")
            wait_until(lambda: process_ended(held.pid()), f"the held tracer to end ({way})", 5)
            expect_equal(list(temporary.iterdir()), [], f"temporary folder after {way}")
    del os.environ["TMPDIR"]


def stop_signals_end_the_application_with_the_status_a_shell_expects(binary, scratch):
    for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        app = subprocess.Popen([binary])
        try:
            find_window("Lumiplot")
            app.send_signal(stop)
            expect_equal(app.wait(timeout=20), 128 + stop, f"exit status after {stop.name}")
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()


def the_next_start_removes_what_a_killed_application_left(binary, scratch):
    """Killed outright, the application cannot clean up; its tracer dies with it, and the next
    start removes the folder it left."""
    image = os.path.join(scratch, "disc.png")
    write_png(image, 24, 24, lambda x, y: (x - 12) ** 2 + (y - 12) ** 2 < 64)
    temporary = pathlib.Path(scratch, "tmp")
    temporary.mkdir()
    os.environ["TMPDIR"] = str(temporary)
    with (HeldTracer(binary, pathlib.Path(scratch, "held"), "exit 1") as held,
          application(held.application) as driver):
        driver.run("window.shell.call('vectorize', { path: arguments[0] })", image)
        held.wait_until_started()
        application_pid = int(xdotool("getwindowpid", find_window("Lumiplot")))
        os.kill(application_pid, signal.SIGKILL)
        wait_until(lambda: process_ended(application_pid), "the killed application to end")
        wait_until(lambda: process_ended(held.pid()), "its tracer to end", 5)
    left = [entry.name for entry in temporary.iterdir()]
    expect_equal([name.startswith(f"lumiplot-{application_pid}-") for name in left], [True],
                 f"what the killed application left ({left})")
    app = subprocess.Popen([binary])
    try:
        find_window("Lumiplot")
        expect_equal(list(temporary.iterdir()), [], "temporary folder after the next start")
    finally:
        app.kill()
        app.wait()
        del os.environ["TMPDIR"]


def failure_to_start_is_reported_on_standard_error(binary, scratch):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([binary], env=environment, capture_output=True, text=True)
    expect_equal(result.returncode, 1, "exit status")
    if not result.stderr.startswith("error while running lumiplot application: "):
        fail(f"unexpected standard error: {result.stderr!r}")


def vectorize_resolves_with_the_svg(binary, scratch):
    image = os.path.join(scratch, "disc.png")
    write_png(image, 24, 24, lambda x, y: (x - 12) ** 2 + (y - 12) ** 2 < 64)
    with application(binary) as driver:
        outcome, svg = call(driver, "vectorize", {"path": image})
        expect_equal(outcome, "resolved", f"vectorize outcome ({svg!r})")
        if not (svg.startswith("<svg") and "<path" in svg and svg.endswith("</svg>")):
            fail(f"not a cleaned SVG: {svg[:200]!r}")


def a_page_that_asks_gets_a_summary_and_the_text_on_request(binary, scratch):
    image = os.path.join(scratch, "disc.png")
    write_png(image, 24, 24, lambda x, y: (x - 12) ** 2 + (y - 12) ** 2 < 64)
    svg = traced(binary, image)
    with application(binary) as driver:
        expect_equal(request(driver, "drawing:text"), ("rejected", "no drawing is shown"),
                     "the text before any drawing")
        outcome, summary = call(driver, "vectorize", {"path": image, "reply": "summary"})
        expect_equal((outcome, summary),
                     ("resolved", {"paths": svg.count("<path"), "length": len(svg),
                                   "width": 72 * 4 / 3, "height": 72 * 4 / 3}),
                     "the summary: path elements, UTF-16 length, own size in CSS pixels")
        expect_equal(request(driver, "drawing:text"), ("resolved", svg), "the text on request")
        expect_equal(request(driver, "drawing:copy"), ("resolved", None), "the copy")
        expect_equal(clipboard_text(), svg, "the copy on the clipboard")
        outcome, url = request(driver, "picture:drawing", {"width": 90, "height": 90})
        expect_equal(outcome, "resolved", f"the picture ({url!r})")
        expect_equal(driver.run_async("""const [url, done] = arguments;
            const image = new Image(); image.src = url;
            image.decode().then(() => done([image.naturalWidth, image.naturalHeight]),
                                (error) => done(String(error)));""", url["url"]),
                     [90, 90], "the picture's size")
        expect_equal(request(driver, "picture:drawing", {"width": 0, "height": 90}),
                     ("rejected", "a picture of 0x90 pixels is not drawn"), "an empty picture")


def command_rejections_reach_the_page_as_strings(binary, scratch):
    missing = os.path.join(scratch, "absent.png")
    cases = [
        ("render", {}, "command render not found"),
        ("Vectorize", {"path": missing}, "command Vectorize not found"),
        ("vectorize ", {"path": missing}, "command vectorize  not found"),
        ("copy-to-clipboard", {"svg": "x"}, "command copy-to-clipboard not found"),
        ("", {}, "command  not found"),
        ("copy_to_clipboard", {}, MISSING_KEY.format(key="svg", command="copy_to_clipboard")),
        ("copy_to_clipboard", {"SVG": "x"}, MISSING_KEY.format(key="svg", command="copy_to_clipboard")),
        ("copy_to_clipboard", {"svg": 5},
         WRONG_TYPE.format(key="svg", command="copy_to_clipboard", found="integer `5`")),
        ("vectorize", None, MISSING_KEY.format(key="path", command="vectorize")),
        ("vectorize", {"path": None},
         WRONG_TYPE.format(key="path", command="vectorize", found="null")),
        ("vectorize", {"path": 2.5},
         WRONG_TYPE.format(key="path", command="vectorize", found="floating point `2.5`")),
        ("vectorize", {"path": [missing]},
         WRONG_TYPE.format(key="path", command="vectorize", found="sequence")),
        ("vectorize", {"path": missing},
         "Failed to open image: No such file or directory (os error 2)"),
    ]
    with application(binary) as driver:
        for name, args, message in cases:
            expect_equal(call(driver, name, args), ("rejected", message), f"{name!r} {args!r}")
    if os.listdir(scratch):
        fail(f"a rejected call left files behind: {os.listdir(scratch)}")


def a_reply_after_a_reload_is_dropped_with_a_warning(binary, scratch):
    image = os.path.join(scratch, "square.png")
    write_png(image, 8, 8, lambda x, y: 2 <= x < 6 and 2 <= y < 6)
    with (HeldTracer(binary, pathlib.Path(scratch, "held"),
                     'echo "stand-in tracer stopped" >&2\nexit 1') as held,
          application(held.application) as driver):
        driver.run("window.shell.call('vectorize', { path: arguments[0] })", image)
        held.wait_until_started()
        driver.refresh()
        driver.run("""window.firstWarning = new Promise((resolve) => {
            const warn = console.warn;
            console.warn = (...args) => { resolve(args.map(String)); warn(...args); };
        });""")
        held.release()
        expect_equal(driver.run_async("window.firstWarning.then(arguments[0])"),
                     ["lumiplot: a command reply arrived after the page was reloaded and was "
                      "dropped"], "console warning")
        expect_equal(call(driver, "render", {}), ("rejected", "command render not found"),
                     "the reloaded page's bridge")


def copy_puts_exact_text_on_the_clipboard(binary, scratch):
    text = "<svg>Grüße · 日本語 · 🎨\n\t</svg>"
    with application(binary) as driver:
        put_on_clipboard("held before")
        expect_equal(call(driver, "copy_to_clipboard", {"svg": 5})[0], "rejected", "bad argument")
        expect_equal(read_clipboard(), "held before", "clipboard after a rejected copy")
        expect_equal(call(driver, "copy_to_clipboard", {"svg": text, "path": "ignored"}),
                     ("resolved", None), "copy")
        expect_equal(read_clipboard(), text, "clipboard after the copy")
        expect_equal(request(driver, "clipboard:write-text", {"text": "by capability"}),
                     ("resolved", None), "clipboard capability")
        expect_equal(read_clipboard(), "by capability", "clipboard after the capability")


def page_capabilities_allow_queries_and_refuse_the_rest(binary, scratch):
    not_allowed = "capability {} is not allowed"
    cases = [
        ("app:name", {}, ("resolved", "lumiplot")),
        ("app:version", {}, ("resolved", "1.0.0")),
        ("window:title", {}, ("resolved", "Lumiplot")),
        ("notification:permission", {}, ("resolved", "denied")),
        ("program:start", {"program": "potrace"}, ("rejected", not_allowed.format("program:start"))),
        ("clipboard:read-text", {}, ("rejected", not_allowed.format("clipboard:read-text"))),
        ("window:set-title", {"title": "x"}, ("rejected", not_allowed.format("window:set-title"))),
        ("window:close", {}, ("rejected", not_allowed.format("window:close"))),
        ("app:hide", {}, ("rejected", not_allowed.format("app:hide"))),
        ("notification:show", {"title": "x"}, ("rejected", not_allowed.format("notification:show"))),
        ("fs:read-file", {"path": "/etc/passwd"}, ("rejected", "capability fs:read-file not found")),
        ("http:fetch", {"url": "https://example.com"}, ("rejected", "capability http:fetch not found")),
        ("url:open", {"url": "file:///etc/passwd"},
         ("rejected", "url file:///etc/passwd is not allowed by the URL pattern")),
        ("url:open", {"url": "mailto:a"}, ("rejected", "url mailto:a is not allowed by the URL pattern")),
    ]
    with application(binary) as driver:
        for name, args, answer in cases:
            expect_equal(request(driver, name, args), answer, name)
        outcome, size = request(driver, "window:size")
        expect_equal((outcome, size["outer"]), ("resolved", {"width": 800, "height": 600}), "size")
        outcome, state = request(driver, "window:state")
        expect_equal((outcome, state["resizable"], state["decorated"]), ("resolved", True, True),
                     "state")
        expect_equal(request(driver, "window:theme")[1] in ("light", "dark"), True, "theme")


class Recorder(http.server.BaseHTTPRequestHandler):
    """A page of another origin that tries the bridge; every request it gets is recorded."""
    requests = []

    def do_GET(self):
        Recorder.requests.append(self.path)
        body = b"<script>window.shell && window.shell.call('vectorize', {path: '/x.png'})</script>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


PROBE_FRAME = """const done = arguments[0];
window.addEventListener('message', (event) => done(event.data), { once: true });
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = `<script>
  let parentBridge;
  try { parentBridge = typeof parent.shell; } catch (error) { parentBridge = 'blocked'; }
  const handlers = window.webkit && window.webkit.messageHandlers;
  parent.postMessage({ shell: typeof window.shell, parentBridge,
                       handler: typeof (handlers && handlers.lumiplot) }, '*');
</script>`;
document.body.appendChild(frame);"""


def other_origins_cannot_call(binary, scratch):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    other = f"http://127.0.0.1:{server.server_address[1]}/"
    try:
        with application(binary) as driver:
            expect_equal(driver.run_async(PROBE_FRAME),
                         {"shell": "undefined", "parentBridge": "blocked", "handler": "undefined"},
                         "what a frame of another origin can reach")
            # Tries both ways in, then waits for a frame of the application's own origin, whose
            # load is decided after theirs.
            driver.run_async("""const [other, done] = arguments;
                const foreign = document.createElement('iframe');
                foreign.src = other;
                document.body.appendChild(foreign);
                window.location.href = other;
                const own = document.createElement('iframe');
                own.onload = () => done();
                own.src = 'lumiplot://localhost/?after';
                document.body.appendChild(own);""", other)
            expect_equal(driver.run("return location.href"), "lumiplot://localhost/", "page")
            expect_equal(call(driver, "render", {}), ("rejected", "command render not found"),
                         "the page's own bridge still answers")
    finally:
        server.shutdown()
    expect_equal(Recorder.requests, [], "requests that reached the other origin")


def check_drag(binary, scratch, offer_files, moves, expected):
    """Drags files (or text) from the drag source through the moves and compares the events the
    page saw; "PATHS" in the expected events stands for the dragged files' paths."""
    folder = pathlib.Path(scratch, "a folder", "ünïcode")
    folder.mkdir(parents=True)
    files = [folder / "first image.png", folder / "second.png"]
    for file in files:
        file.write_bytes(b"")
    paths = [str(file) for file in files]
    offer = {"uris": [file.as_uri() for file in files]} if offer_files else {"text": "words"}
    expected = [[name, paths if payload == "PATHS" else payload] for name, payload in expected]
    with application(binary) as driver, drag_source(**offer) as start:
        driver.run(RECORD_EVENTS + "; window.marker = 'kept';")
        drag([start if point == "source" else point for point in moves])
        expect_equal(driver.run_async(AWAIT_EVENTS, len(expected)), expected, "events")
        expect_equal(driver.run("return [location.href, window.marker]"),
                     ["lumiplot://localhost/", "kept"], "the page after the drag")


def dragged_files_raise_hover_and_drop(binary, scratch):
    check_drag(binary, scratch, True, ["source", INTO_WINDOW],
               [("file-drag-hover", "PATHS"), ("file-drop", "PATHS")])


def dragged_text_raises_hover_and_drop_with_no_paths(binary, scratch):
    check_drag(binary, scratch, False, ["source", INTO_WINDOW],
               [("file-drag-hover", []), ("file-drop", [])])


def a_drag_that_leaves_is_cancelled(binary, scratch):
    check_drag(binary, scratch, True, ["source", INTO_WINDOW, "source"],
               [("file-drag-hover", "PATHS"), ("file-drag-cancelled", None)])


def a_drag_that_comes_back_hovers_again(binary, scratch):
    check_drag(binary, scratch, True, ["source", INTO_WINDOW, "source", INTO_WINDOW],
               [("file-drag-hover", "PATHS"), ("file-drag-cancelled", None),
                ("file-drag-hover", "PATHS"), ("file-drop", "PATHS")])


INNER_DRAG_PAGE = """document.body.insertAdjacentHTML('beforeend', `
  <div id="drag-from" draggable="true"
       style="position:fixed;left:40px;top:100px;width:120px;height:80px;z-index:9">from</div>
  <div id="drag-to" style="position:fixed;left:500px;top:300px;width:200px;height:150px;z-index:9">to</div>`);
document.getElementById('drag-from').addEventListener(
    'dragstart', (event) => event.dataTransfer.setData('text/plain', 'from the page'));
const target = document.getElementById('drag-to');
target.addEventListener('dragover', (event) => event.preventDefault());
window.innerDrop = new Promise((resolve) => target.addEventListener('drop', (event) => {
  event.preventDefault();
  resolve(event.dataTransfer.getData('text/plain'));
}));
return window.innerHeight;"""


def drags_inside_the_page_stay_with_the_page(binary, scratch):
    with application(binary) as driver:
        driver.run(RECORD_EVENTS)
        page_height = driver.run(INNER_DRAG_PAGE)
        x, y, width, height = window_geometry(find_window("Lumiplot"))
        top = y + height - page_height  # the page sits below the menu bar
        drag([(x + 100, top + 140), (x + 600, top + 375)])
        expect_equal(driver.run_async("window.innerDrop.then(arguments[0])"), "from the page",
                     "what the page's own drop received")
        expect_equal(driver.run("return window.seenEvents"), [], "shell events")


run_cases({case.__name__: case for case in [
    a_page_that_asks_gets_a_summary_and_the_text_on_request,
    window_opens_centred_with_its_limits_class_and_icon,
    a_second_start_brings_the_first_window_to_the_front,
    without_a_session_bus_each_start_runs_on_its_own,
    quitting_hands_the_copy_to_a_clipboard_manager_only_where_one_runs,
    closing_the_window_ends_the_process,
    ending_the_application_removes_its_temporary_folders,
    stop_signals_end_the_application_with_the_status_a_shell_expects,
    the_next_start_removes_what_a_killed_application_left,
    failure_to_start_is_reported_on_standard_error,
    vectorize_resolves_with_the_svg,
    command_rejections_reach_the_page_as_strings,
    a_reply_after_a_reload_is_dropped_with_a_warning,
    copy_puts_exact_text_on_the_clipboard,
    page_capabilities_allow_queries_and_refuse_the_rest,
    other_origins_cannot_call,
    dragged_files_raise_hover_and_drop,
    dragged_text_raises_hover_and_drop_with_no_paths,
    a_drag_that_leaves_is_cancelled,
    a_drag_that_comes_back_hovers_again,
    drags_inside_the_page_stay_with_the_page,
]})
