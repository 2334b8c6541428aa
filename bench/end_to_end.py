"""End to end on big pictures: lumiplot-trace against potrace alone on the full raster.

For every picture, potrace's input is first written once as the full 24-bit raster of the
enlarged picture (lumiplot-prepare-bench IMAGE OUT.bmp). Then, run after run, lumiplot-trace converts
the picture (its SVG on standard output, to a file) three times, its potrace's heap the one
lumiplot chooses on this machine, jemalloc in huge pages whatever the machine
(LUMIPLOT_FAST_TRACER=1) and the system's (LUMIPLOT_FAST_TRACER=0), and potrace alone traces
that raster with our arguments, one after the other, so that a busy machine slows all four
alike; the ratios are taken within each round. Processor time (user and system,
potrace's included in lumiplot-trace's) is shown beside wall time: it is less shaken by the
machine's other work.

Peak memory is each process's own maximum resident set (VmHWM), and page faults its own minor
and major faults, read by lumiplot-bench-peak-memory as each process of the tree exits:
lumiplot-trace's own apart from its potrace child's. The temporary folder is a private TMPDIR whose allocated size is polled
every few milliseconds during the run. Every run's drawing is compared with potrace's SVG on
the full raster after the clean-up lumiplot applies to it.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

POTRACE_ARGUMENTS = ["-s", "-o", None, "--turdsize", "30", "--alphamax", "0.8",
                     "--opttolerance", "0.05", "--flat"]

POLL_SECONDS = 0.004

# What lumiplot's clean-up removes from potrace's SVG: these two declarations wherever they
# stand, then Unicode white space at either end.
XML_DECLARATION = b'<?xml version="1.0" standalone="no"?>\n'
DOCTYPE = (b'<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 20010904//EN"\n'
           b' "http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd">\n')
WHITE_SPACE = ("\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
               "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")

MB = 1e6


def cleaned(svg):
    text = svg.replace(XML_DECLARATION, b"").replace(DOCTYPE, b"")
    return text.decode("utf-8").strip(WHITE_SPACE).encode("utf-8")


def allocated_bytes(folder):
    """The space the files under folder take, read while they come and go."""
    total = 0
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return 0
    for entry in entries:
        try:
            if entry.is_dir(follow_symlinks=False):
                total += allocated_bytes(entry.path)
            else:
                total += entry.stat(follow_symlinks=False).st_blocks * 512
        except OSError:
            pass
    return total


class FolderWatch:
    """The largest size a folder reaches while the block runs."""

    def __init__(self, folder):
        self.folder = folder
        self.largest = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll)

    def _poll(self):
        while not self._stop.wait(POLL_SECONDS):
            self.largest = max(self.largest, allocated_bytes(self.folder))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()
        self.largest = max(self.largest, allocated_bytes(self.folder))


def processor_seconds_of_children():
    """User and system time of every process this one has waited for, and theirs."""
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


class Run:
    def __init__(self, ok, seconds=0.0, processor_seconds=0.0, peaks=(), folder_bytes=0,
                 output=None):
        self.ok = ok
        self.seconds = seconds
        # Less shaken than wall time by whatever else the machine runs meanwhile.
        self.processor_seconds = processor_seconds
        # (name, KiB, page faults) of every process, the command's own first.
        self.peaks = list(peaks)
        self.folder_bytes = folder_bytes
        # The drawing, kept until the next run of the same side writes its own.
        self.output = output
        self.output_bytes = output.stat().st_size if output else 0

    def own_peak_mb(self):
        return self.peaks[0][1] * 1024 / MB

    def children_peak_mb(self):
        return max((kib for _, kib, _ in self.peaks[1:]), default=0) * 1024 / MB

    def own_faults(self):
        return self.peaks[0][2]

    def children_faults(self):
        return max((faults for _, _, faults in self.peaks[1:]), default=0)


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir()
    return path


class Sides:
    def __init__(self, binaries, work):
        self.binaries = binaries
        self.work = work
        self.peak_report = work / "peaks"

    def timed(self, command, stdout_path, output, watched, env=None):
        stdout_path.unlink(missing_ok=True)
        with open(stdout_path, "wb") as stdout, FolderWatch(watched) as watch:
            used_before = processor_seconds_of_children()
            start = time.perf_counter()
            process = subprocess.run(
                [self.binaries / "lumiplot-bench-peak-memory", self.peak_report, *command],
                stdout=stdout, stderr=subprocess.PIPE, env=env)
            seconds = time.perf_counter() - start
            used = processor_seconds_of_children() - used_before
        if process.returncode != 0:
            message = process.stderr.decode(errors="replace").strip()
            print(f"  {Path(command[0]).name} failed: {message}", file=sys.stderr)
            return Run(False)
        peaks = []
        for line in self.peak_report.read_text().splitlines():
            kib, faults, name = line.split(maxsplit=2)
            peaks.append((name, int(kib), int(faults)))
        return Run(True, seconds, used, peaks, watch.largest, output)

    def lumiplot_trace(self, image, heap):
        # Its own temporary folder, empty at the start, so that all it holds is this run's.
        temporary = fresh_folder(self.work / "tmp")
        environment = dict(os.environ, TMPDIR=str(temporary))
        environment.pop("LUMIPLOT_FAST_TRACER", None)
        if heap is not None:
            environment["LUMIPLOT_FAST_TRACER"] = heap
        svg = self.work / f"trace-{heap or 'chosen'}.svg"
        return self.timed([self.binaries / "lumiplot-trace", image], svg, svg, temporary,
                          environment)

    def potrace(self, raster):
        # Watched like lumiplot-trace's folder, so that both runs share the polling's cost.
        folder = fresh_folder(self.work / "potrace")
        svg = folder / "potrace.svg"
        arguments = [str(svg) if a is None else a for a in POTRACE_ARGUMENTS]
        return self.timed([self.binaries / "potrace", raster, *arguments],
                          self.work / "potrace.stdout", svg, folder)


def full_raster(binaries, image, path):
    """Writes the full raster of the enlarged picture, settled on disk so that writing it
    back does not land in a timed run; returns its bits per pixel (shown in the table, so
    that a raster other than the full one cannot pass unseen), or None."""
    path.unlink(missing_ok=True)
    # Its TMPDIR on the same file system as path, where the tool may move its file.
    environment = dict(os.environ, TMPDIR=str(path.parent))
    written = subprocess.run([binaries / "lumiplot-prepare-bench", image, path],
                             env=environment)
    if written.returncode != 0:
        return None
    with open(path, "rb") as raster:
        os.fsync(raster.fileno())
        header = raster.read(30)
    return int.from_bytes(header[28:30], "little")


def first_difference(a, b):
    """The offset of the first byte where a and b differ, or None when they are equal."""
    if a == b:
        return None
    chunk = 1 << 16
    start = 0
    while a[start:start + chunk] == b[start:start + chunk]:
        start += chunk
    return start + next((i for i, (x, y) in enumerate(zip(a[start:start + chunk],
                                                            b[start:start + chunk])) if x != y),
                        min(len(a), len(b)) - start)


def same_drawing(trace, potrace):
    """None when lumiplot-trace printed potrace's cleaned SVG and a line break, else the
    offset of the first byte that differs."""
    reference = cleaned(potrace.output.read_bytes()) + b"\n"
    return first_difference(trace.output.read_bytes(), reference)


# What the fast heap is chosen by: huge pages offered, free memory reported to a hypervisor.
SETTINGS = {
    "transparent huge pages": "/sys/kernel/mm/transparent_hugepage/enabled",
    "free page reporting order": "/sys/module/page_reporting/parameters/page_reporting_order",
}

# LUMIPLOT_FAST_TRACER's value for each row, and the row's name.
HEAPS = {None: "fast (as chosen here)", "1": "jemalloc in huge pages (=1)",
         "0": "system's (=0)"}


def chosen_heap(binaries):
    """What lumiplot's fast heap is on this machine, in the engine's own words, and the kernel
    settings it is chosen by."""
    environment = dict(os.environ)
    environment.pop("LUMIPLOT_FAST_TRACER", None)
    said = subprocess.run([binaries / "lumiplot-prepare-bench", "--fast-heap"],
                          env=environment, capture_output=True, text=True)
    variables = " ".join(said.stdout.split()) or "none: the system's heap"
    settings = []
    for name, path in SETTINGS.items():
        try:
            settings.append(f"{name} {Path(path).read_text().strip()}")
        except OSError:
            settings.append(f"{name} absent")
    return f"{variables} ({'; '.join(settings)})"


class Row:
    def __init__(self, kind, image, size, raster_bits, raster_bytes, heap):
        self.kind = kind
        self.heap = heap
        self.image = image
        self.size = size
        self.raster_bits = raster_bits
        self.raster_bytes = raster_bytes
        self.trace = []
        self.potrace = []
        self.differences = []


def measure_picture(sides, kind, image, runs):
    from PIL import Image
    with Image.open(image) as opened:
        size = opened.size
    print(f"end to end on {image.name} ({size[0]} x {size[1]})", file=sys.stderr)
    raster = sides.work / "full.bmp"
    bits = full_raster(sides.binaries, image, raster)
    rows = [Row(kind, image, size, bits, raster.stat().st_size if bits else 0, heap)
            for heap in HEAPS]
    if bits is None:
        return rows
    for round_number in range(runs):
        # Taking turns at going first, so that no heap always runs after potrace alone.
        order = rows if round_number % 2 == 0 else rows[::-1]
        traces = {row.heap: sides.lumiplot_trace(image, row.heap) for row in order}
        potrace = sides.potrace(raster)
        for row in rows:
            trace = traces[row.heap]
            row.trace.append(trace)
            row.potrace.append(potrace)
            if trace.ok and potrace.ok:
                row.differences.append(same_drawing(trace, potrace))
    raster.unlink()
    return rows


def measure(binaries, pictures, runs, work):
    sides = Sides(binaries, work)
    return [row for kind, image in pictures for row in measure_picture(sides, kind, image, runs)]


def seconds_text(runs):
    if not runs or not all(r.ok for r in runs):
        return "failed"
    times = [r.seconds for r in runs]
    return f"{statistics.median(times):.2f} ({min(times):.2f})"


def ratio_text(row):
    pairs = [t.seconds / p.seconds for t, p in zip(row.trace, row.potrace) if t.ok and p.ok]
    if not pairs or len(pairs) < len(row.trace):
        return "-"
    return f"{statistics.median(pairs):.2f} ({min(pairs):.2f}-{max(pairs):.2f})"


def processor_text(row):
    if not all(r.ok for r in row.potrace + row.trace):
        return "-"
    potrace = statistics.median(r.processor_seconds for r in row.potrace)
    trace = statistics.median(r.processor_seconds for r in row.trace)
    return f"{potrace:.2f} / {trace:.2f}"


def faults_text(runs, value):
    if not runs or not all(r.ok for r in runs):
        return "-"
    return f"{statistics.median(value(r) for r in runs):,.0f}"


def largest_text(runs, value):
    if not runs or not all(r.ok for r in runs):
        return "-"
    return f"{max(value(r) for r in runs):.0f}"


def drawing_text(row):
    if not row.differences or len(row.differences) < len(row.trace):
        return "-"
    different = [offset for offset in row.differences if offset is not None]
    if not different:
        return "identical"
    return (f"DIFFERENT in {len(different)} of {len(row.differences)} runs "
            f"(first from byte {different[0]})")


def print_table(rows, runs, cores, heap):
    print(f"End to end on big pictures, {cores} cores: lumiplot-trace IMAGE (SVG on standard "
          f"output, to a file), its potrace's heap the one chosen on this machine, jemalloc in "
          f"huge pages (LUMIPLOT_FAST_TRACER=1) and the system's (LUMIPLOT_FAST_TRACER=0), "
          f"against potrace alone with our arguments on the full "
          f"raster of the same enlarged picture, in {runs} rounds of runs taking turns. Seconds: "
          f"median (minimum); ratio: median (range) of the rounds' lumiplot-trace ÷ potrace; "
          f"processor: median user + system seconds of each, children included. Page faults: "
          f"median of each process's own, minor and major. Peak "
          f"memory: each process's own largest resident set, in MB. Temporary folder: the "
          f"largest size lumiplot-trace's TMPDIR reached, in MB. Drawing: lumiplot-trace's "
          f"SVG against potrace's on the full raster after lumiplot's clean-up, every run.")
    print()
    print(f"The fast heap on this machine: {heap}. Where the kernel reports its free memory to "
          f"a hypervisor (an order of 10 or less), every free 2 MiB block goes back to the host, "
          f"so each huge page potrace touches must be filled again by the host, while 4 KiB "
          f"faults are served from smaller free pieces the kernel keeps: there lumiplot keeps "
          f"the system's heap.")
    print()
    print("| picture | size | full raster | tracer's heap | potrace alone s | lumiplot-trace s "
          "| lumiplot-trace ÷ potrace | processor s potrace alone / lumiplot-trace "
          "| page faults potrace alone | page faults its potrace "
          "| peak MB potrace alone | peak MB lumiplot-trace | peak MB its potrace "
          "| temporary folder MB | SVG MB | drawing |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        width, height = row.size
        raster = (f"{row.raster_bits}-bit, {row.raster_bytes / MB:.0f} MB"
                  if row.raster_bits else "failed")
        svg = largest_text(row.potrace, lambda r: r.output_bytes / MB)
        print(f"| {row.kind} ({row.image.name}) | {width}x{height} | {raster} "
              f"| {HEAPS[row.heap]} "
              f"| {seconds_text(row.potrace)} | {seconds_text(row.trace)} | {ratio_text(row)} "
              f"| {processor_text(row)} "
              f"| {faults_text(row.potrace, Run.own_faults)} "
              f"| {faults_text(row.trace, Run.children_faults)} "
              f"| {largest_text(row.potrace, Run.own_peak_mb)} "
              f"| {largest_text(row.trace, Run.own_peak_mb)} "
              f"| {largest_text(row.trace, Run.children_peak_mb)} "
              f"| {largest_text(row.trace, lambda r: r.folder_bytes / MB)} "
              f"| {svg} | {drawing_text(row)} |")
