"""The window end to end: from a drop to the drawing on screen, against lumiplot-trace.

Each run opens a fresh lumiplot window (no image) under WebDriver on a private Xvfb display and
session bus, waits for its page, and installs in the page an observer: it notes the wall-clock
time of every animation frame, and once `#result-state` is active and two more frames have run
(the first frame that shows the drawing has been painted), the time of that last frame. Then
the image is dropped on the window for real: a small window offers it as a file (text/uri-list),
the pointer drags it from there over the window and holds it, and after a few idle seconds lets
it go; the drop's time is taken as xdotool returns from releasing the button (its own start,
some 8 ms, is the rig's, not the window's). (A second `lumiplot IMAGE` would also count that
program's own start, some 0.15 s of loading libraries, which no drop has.) Meanwhile the
window's children are looked at every 20 ms for potrace, and the moment potrace has ended is
taken from a pidfd: the watch itself takes next to nothing from the two cores the window
needs. Right after the drawing shows, the peak memory (VmHWM) of the window's process and of
its web process is read, then the window is closed, so that each figure is one run's.

Zoomed (--zoom), the window at 1280x900 shows the 12 MP photo's drawing and the noise
picture's, opened from its command line, and is zoomed in the page as its keys do: Ctrl+1 for
actual size, Ctrl+plus step by step to the closest look, the arrow keys, Ctrl+minus back. Each
step's time runs from its key to the moment the page shows the new sharp picture of the part in
view (the shell renders it, serves it and the page decodes it); the page's animation frames are
timed meanwhile, for the longest time without one.

lumiplot-trace on the same picture (its SVG on standard output, to a file) takes turns with the
window runs, so that a busy machine slows both of a pair alike; the ratio is taken within each
pair; each lumiplot-trace starts after the same idle seconds as each drop. Run on its own it
starts its own private display:

    bench/window.py --bin build/release/bin [--runs N] [--zoom]
"""

import argparse
import contextlib
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
sys.path.insert(0, str(ROOT / "native" / "tests" / "window" / "support"))

import harness  # noqa: E402
import pictures  # noqa: E402

PICTURES = ROOT / "build" / "bench-pictures"
WITH_XVFB = ROOT / "native" / "tests" / "support" / "with-xvfb"

# potrace's kernel time swings by a second from run to run on a virtual machine, so a median
# needs five pairs to settle. A noise picture's run takes four times a photo's: fewer of them
# keep the table's time in bounds.
RUNS = 5
NOISE_RUNS = 3
LOOK_SECONDS = 0.02
STOP_CHECK_MS = 100
# Each timed start, the drop as well as lumiplot-trace, comes after the machine has been idle
# this long, as a user's would. Without it, whichever side started right after the other's
# processes ended would find their freed memory still at hand: on a virtual machine that hands
# freed memory back to its host (free page reporting, a part of the free lists every 2 s),
# memory taken afresh costs potrace up to 0.7 s more of kernel time on the 12 MP photo. That
# memory cools for some 10 s: potrace alone on that photo's raster took 0.05-0.07 s of kernel
# time right after another potrace, 0.55-0.71 s 4 s after, 0.70 s after 6 s and 0.78-0.84 s
# after 10 or 20 s. With 4 s, lumiplot-trace (4 s after the window closed) was favoured over
# the window (which starts, then idles, after lumiplot-trace ended) by 0.1-0.3 s.
SETTLE_SECONDS = 10
# The drawing of a big picture on a busy machine can take minutes; a page that never shows it
# fails the run then, not the whole table.
SCRIPT_TIMEOUT_MS = 600_000
CLOSE_SECONDS = 30

MB = 1e6

# Installed before the drop. Frames are counted from here on, so that the frame before the drop
# is known too; the page's own code is left alone and only its classes are read, so the observer
# keeps working whatever draws the drawing.
OBSERVE = """const bench = window.lumiplotBench = { frames: [], shown: null, failed: null,
                                             answer: null };
const now = () => performance.timeOrigin + performance.now();
const frame = () => {
  bench.frames.push(now());
  if (bench.shown === null && bench.failed === null) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
const finish = () => { observer.disconnect(); bench.answer?.(); };
let resultSeen = false;
let leftEmpty = false;
const check = () => {
  if (resultSeen || bench.failed !== null) return;
  if (document.querySelector('#result-state.active')) {
    resultSeen = true;
    requestAnimationFrame(() => requestAnimationFrame(() => { bench.shown = now(); finish(); }));
    return;
  }
  // Back where it started without a drawing: the conversion failed, and says why.
  const empty = document.querySelector('#empty-state.active') !== null;
  if (!empty) leftEmpty = true;
  else if (leftEmpty) {
    bench.failed = document.getElementById('announcer')?.textContent || 'no drawing';
    finish();
  }
};
const observer = new MutationObserver(check);
observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'],
                                            subtree: true, childList: true });"""

# Waits for the observer's answer, which may already be there.
AWAIT_DRAWING = """const done = arguments[0];
const bench = window.lumiplotBench;
bench.answer = () => done({ shown: bench.shown, failed: bench.failed, frames: bench.frames });
if (bench.shown !== null || bench.failed !== null) bench.answer();"""


def children(pid):
    """(pid, name) of the process's children, of whichever of its threads started them."""
    found = []
    with contextlib.suppress(OSError):
        for task in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError):
                for child in Path(f"/proc/{pid}/task/{task}/children").read_text().split():
                    with contextlib.suppress(OSError):
                        name = Path(f"/proc/{child}/comm").read_text().strip()
                        found.append((int(child), name))
    return found


def peak_kib(pid):
    """The process's own high-water mark of resident memory, or 0 when it has none to read."""
    with contextlib.suppress(OSError):
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class TracerWatch:
    """The wall-clock time at which the process's potrace child ended. The child is looked for
    now and then, which costs the window's two cores little while it decodes and enlarges; its
    end is then awaited on a pidfd, which takes no processor at all and wakes at the moment."""

    def __init__(self, pid):
        self.pid = pid
        self.ended = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch)

    def _watch(self):
        while not self._stop.wait(LOOK_SECONDS):
            tracers = [child for child, name in children(self.pid) if name == "potrace"]
            if tracers:
                self._await_end(tracers[0])

    def _await_end(self, tracer):
        try:
            pidfd = os.pidfd_open(tracer)
        except ProcessLookupError:
            return
        try:
            waiting = select.poll()
            waiting.register(pidfd, select.POLLIN)
            while not self._stop.is_set():
                if waiting.poll(STOP_CHECK_MS):
                    self.ended = time.time()
                    # A zombie is still a child until the window reaps it: wait for that, so
                    # that it is not found again.
                    while tracer in (child for child, _ in children(self.pid)):
                        if self._stop.wait(LOOK_SECONDS):
                            return
                    return
        finally:
            os.close(pidfd)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()


class WindowRun:
    def __init__(self, ok, message="", drop_to_drawing=0.0, tracer_exit_to_drawing=None,
                 longest_frame_gap=0.0, window_kib=0, web_kib=0):
        self.ok = ok
        self.message = message
        self.drop_to_drawing = drop_to_drawing
        self.tracer_exit_to_drawing = tracer_exit_to_drawing
        self.longest_frame_gap = longest_frame_gap
        self.window_kib = window_kib
        self.web_kib = web_kib


def longest_gap(frames, since):
    """The longest time without a frame from since on, in seconds; frames in ms."""
    before = [t for t in frames if t < since]
    after = [t for t in frames if t >= since]
    times = before[-1:] + after
    return max((b - a for a, b in zip(times, times[1:])), default=0.0) / 1000


def window_pid(driver):
    """The window's process, the one that WebDriver started."""
    for child, name in children(driver.driver.pid):
        if name == "lumiplot":
            return child
    return int(harness.xdotool("getwindowpid", harness.find_window("Lumiplot")))


def wait_for_the_end(pids):
    """Waits for the processes to end, stopping those that outstay; the next run's window must
    be a fresh one, and nothing of this one may run beside it."""
    deadline = time.monotonic() + CLOSE_SECONDS
    for pid in pids:
        while not harness.process_ended(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        with contextlib.suppress(ProcessLookupError):
            if not harness.process_ended(pid):
                os.kill(pid, signal.SIGKILL)


def window_run(binaries, image):
    lumiplot = str(binaries / "lumiplot")
    processes = []
    try:
        with harness.application(lumiplot) as driver:
            driver._send("POST", f"/session/{driver.session}/timeouts",
                         {"script": SCRIPT_TIMEOUT_MS})
            pid = window_pid(driver)
            processes = [pid] + [child for child, _ in children(pid)]
            driver.run(OBSERVE)
            with harness.drag_source(uris=[image.resolve().as_uri()]) as source:
                harness.hold_drag([source, harness.INTO_WINDOW])
                time.sleep(SETTLE_SECONDS)
                with TracerWatch(pid) as tracer:
                    harness.xdotool("mouseup", 1)
                    dropped = time.time()
                    answer = driver.run_async(AWAIT_DRAWING)
            web = [child for child, name in children(pid) if name.startswith("WebKitWebProc")]
            window_kib = peak_kib(pid)
            web_kib = max((peak_kib(child) for child in web), default=0)
            processes = [pid] + [child for child, _ in children(pid)]
    except (AssertionError, subprocess.SubprocessError, OSError) as error:
        return WindowRun(False, str(error))
    finally:
        wait_for_the_end(processes)
    if answer["failed"] is not None:
        return WindowRun(False, f"the window showed no drawing: {answer['failed']}")
    shown = answer["shown"] / 1000
    exit_to_drawing = shown - tracer.ended if tracer.ended is not None else None
    return WindowRun(True, "", shown - dropped, exit_to_drawing,
                     longest_gap(answer["frames"] + [answer["shown"]], dropped * 1000),
                     window_kib, web_kib)


class TraceRun:
    def __init__(self, ok, seconds=0.0, svg_bytes=0):
        self.ok = ok
        self.seconds = seconds
        self.svg_bytes = svg_bytes


def trace_run(binaries, image, work):
    svg = work / "trace.svg"
    svg.unlink(missing_ok=True)
    time.sleep(SETTLE_SECONDS)
    with open(svg, "wb") as stdout:
        start = time.perf_counter()
        process = subprocess.run([binaries / "lumiplot-trace", image], stdout=stdout,
                                 stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    if process.returncode != 0:
        print(f"  lumiplot-trace failed: {process.stderr.decode(errors='replace').strip()}",
              file=sys.stderr)
        return TraceRun(False)
    return TraceRun(True, seconds, svg.stat().st_size)


class Row:
    def __init__(self, kind, image):
        self.kind = kind
        self.image = image
        self.window = []
        self.trace = []


def measure_picture(binaries, kind, image, runs, work):
    print(f"the window on {image.name}, {runs} pairs", file=sys.stderr)
    row = Row(kind, image)
    for _ in range(runs):
        window = window_run(binaries, image)
        if not window.ok:
            print(f"  the window failed: {window.message}", file=sys.stderr)
        row.window.append(window)
        row.trace.append(trace_run(binaries, image, work))
    return row


def measure(binaries, runs, work):
    """One row per picture: the end-to-end table's pictures and the noise picture."""
    noise_runs = runs or NOISE_RUNS
    chosen = [(kind, image, runs or RUNS) for kind, image in pictures.pictures(PICTURES)]
    kind, image = pictures.noise(PICTURES)
    chosen.append((kind, image, noise_runs))
    return [measure_picture(binaries, kind, image, count, work) for kind, image, count in chosen]


# Runs every zoom step in the page, as its keys would, each once the last one's picture shows,
# and answers each step's time in ms and every animation frame's time.
ZOOM_STEPS = """const done = arguments[0];
const drawing = document.getElementById('preview');
const frames = [];
let running = true;
const tick = () => { frames.push(performance.now()); if (running) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
const part = () => drawing.querySelectorAll('img')[1]?.getAttribute('src') ?? null;
const steps = [{ key: '1', ctrlKey: true }, ...Array(10).fill({ key: '=', ctrlKey: true }),
               ...Array(4).fill({ key: 'ArrowLeft' }), ...Array(4).fill({ key: 'ArrowUp' }),
               ...Array(5).fill({ key: '-', ctrlKey: true })];
const times = [];
const step = (index) => {
  if (index === steps.length) { running = false; done({ times, frames }); return; }
  const before = part();
  const start = performance.now();
  // A step that shows no new picture in 10 s counts as 10 s.
  const next = () => { observer.disconnect(); clearTimeout(late); setTimeout(() => step(index + 1), 200); };
  const late = setTimeout(() => { times.push(10000); next(); }, 10000);
  const observer = new MutationObserver(() => {
    if (part() !== null && part() !== before) {
      times.push(performance.now() - start);
      next();
    }
  });
  observer.observe(drawing, { attributes: true, attributeFilter: ['src'], subtree: true,
                              childList: true });
  drawing.focus();
  document.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true,
                                                        ...steps[index] }));
};
step(0);"""


def zoom_run(binaries, image):
    """Each zoom step's time in ms, and the longest time without a frame, in ms."""
    with harness.application(str(binaries / "lumiplot"), [str(image)]) as driver:
        driver._send("POST", f"/session/{driver.session}/timeouts", {"script": SCRIPT_TIMEOUT_MS})
        driver.run_async(harness.WAIT_UNTIL,
                         "document.getElementById('result-state').classList.contains('active')")
        window = harness.find_window("Lumiplot")
        harness.xdotool("windowmove", window, 0, 0)
        harness.xdotool("windowsize", window, 1280, 900)
        harness.wait_until(lambda: harness.window_geometry(window)[2:] == (1280, 900),
                           "the window at 1280x900")
        driver.run_async(harness.WAIT_UNTIL, "document.querySelector('#preview img')?.complete")
        time.sleep(1)
        answer = driver.run_async(ZOOM_STEPS)
        frames = answer["frames"]
        gap = max((b - a for a, b in zip(frames, frames[1:])), default=0.0)
        return answer["times"], gap


def measure_zoom(binaries, runs):
    rows = []
    for kind, image in [pictures.photo_12(PICTURES), pictures.noise(PICTURES)]:
        print(f"zoomed in the window on {image.name}, {runs} runs", file=sys.stderr)
        times, gaps = [], []
        for _ in range(runs):
            run_times, gap = zoom_run(binaries, image)
            times += run_times
            gaps.append(gap)
        rows.append((kind, image, times, gaps))
    return rows


def print_zoom_table(rows, cores, runs):
    print(f"Zoomed in the window at 1280x900, {cores} cores, {runs} runs of 24 steps each "
          f"(Ctrl+1, Ctrl+plus to the closest look, arrow keys, Ctrl+minus): ms from each "
          f"step's key to the new sharp picture of the part in view on the page, and the "
          f"longest time without an animation frame over the runs.")
    print()
    print("| drawing of | steps | median ms | 90th percentile ms | slowest ms "
          "| longest frame gap ms |")
    print("|---|---|---|---|---|---|")
    for kind, image, times, gaps in rows:
        ordered = sorted(times)
        tenth = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
        print(f"| {kind} ({image.name}) | {len(times)} | {statistics.median(times):.0f} "
              f"| {tenth:.0f} | {max(times):.0f} | {max(gaps):.0f} |")


def all_ok(runs):
    return bool(runs) and all(r.ok for r in runs)


def median_and_range(values, digits=2):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def row_text(row):
    name = f"{row.kind} ({row.image.name})"
    if not all_ok(row.trace):
        return f"| {name} | - | failed | - | - | - | - | - |"
    drawing = f"{max(r.svg_bytes for r in row.trace) / MB:.1f}"
    trace = median_and_range([r.seconds for r in row.trace])
    if not all_ok(row.window):
        return f"| {name} | {drawing} | {trace} | failed | - | - | - | - |"
    window = median_and_range([r.drop_to_drawing for r in row.window])
    ratio = median_and_range([w.drop_to_drawing / t.seconds
                              for w, t in zip(row.window, row.trace)])
    exits = [r.tracer_exit_to_drawing for r in row.window]
    exit_text = "-" if None in exits else median_and_range(exits)
    gap = f"{max(r.longest_frame_gap for r in row.window) * 1000:.0f}"
    peaks = (f"{max(r.window_kib for r in row.window) * 1024 / MB:.0f} / "
             f"{max(r.web_kib for r in row.window) * 1024 / MB:.0f}")
    return (f"| {name} | {drawing} | {trace} | {window} | {ratio} | {exit_text} | {gap} "
            f"| {peaks} |")


def print_table(rows, cores):
    pairs = f"{len(rows[0].window)} pairs"
    if len(rows[-1].window) != len(rows[0].window):
        pairs += f" ({len(rows[-1].window)} for the noise picture, whose runs take the longest)"
    print(f"The window end to end, {cores} cores, in {pairs} of runs taking turns: "
          f"a fresh lumiplot window under Xvfb for each run, the "
          f"picture dropped on it from another window by a real pointer drag, against "
          f"lumiplot-trace IMAGE (SVG on standard output, to a file), each started after "
          f"{SETTLE_SECONDS} s idle. Seconds: median "
          f"(range). Drop → drawing: from the button's release (as xdotool returns) to the "
          f"second animation frame after `#result-state` is shown; ratio: the pairs' window ÷ "
          f"lumiplot-trace; potrace exit → drawing: from the moment the window's potrace "
          f"child has ended. Longest frame gap: the longest time without an animation frame in "
          f"the page from the drop to the drawing, over all runs. Peak MB: the largest VmHWM of "
          f"the window's own process and of its web process right after the drawing shows, "
          f"over all runs.")
    print()
    print("| picture | drawing MB | lumiplot-trace s | window drop → drawing s "
          "| window ÷ lumiplot-trace | potrace exit → drawing s | longest frame gap ms "
          "| peak MB window process / web process |")
    print("|---|---|---|---|---|---|---|---|")
    for row in rows:
        print(row_text(row))


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", type=Path, required=True, help="the release build's bin/")
    parser.add_argument("--runs", type=int,
                        help=f"pairs of runs of every picture (default: {RUNS}, and {NOISE_RUNS} "
                             f"for the noise picture)")
    parser.add_argument("--zoom", action="store_true",
                        help="the zoom row alone: each new picture's time while zoomed")
    # Where the table goes when run on the private display.
    parser.add_argument("--table", type=Path, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.table is None:
        on_private_display(sys.argv[1:])
        return
    binaries = arguments.bin.resolve()
    if arguments.zoom:
        runs = arguments.runs or 3
        rows = measure_zoom(binaries, runs)
        with open(arguments.table, "w") as table, contextlib.redirect_stdout(table):
            print_zoom_table(rows, pictures.usable_cores(), runs)
        return
    with tempfile.TemporaryDirectory(prefix="lumiplot-bench-") as directory:
        rows = measure(binaries, arguments.runs, Path(directory))
    with open(arguments.table, "w") as table, contextlib.redirect_stdout(table):
        print_table(rows, pictures.usable_cores())


def on_private_display(arguments):
    """Runs the table on a display and session bus of its own, never the desktop's, whose
    Lumiplot would take the second start. What the bus's services print goes to standard
    error with the progress, and the table alone to standard output."""
    with tempfile.NamedTemporaryFile(prefix="lumiplot-window-table-") as table:
        subprocess.run([WITH_XVFB, "/usr/bin/python3", __file__, *arguments, "--table",
                        table.name], stdout=sys.stderr, check=True)
        print(Path(table.name).read_text(), end="")


if __name__ == "__main__":
    main()
