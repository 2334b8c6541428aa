"""Measures our raster preparation beside libvips and Pillow, and the whole conversion beside
potrace alone, on the same images in the same run, and prints one table; then the whole
conversion of big pictures beside potrace alone on their full raster (see end_to_end.py); then
colour drawings beside the colour tracers of npm (see colour_table.py); then the window from a drop to the drawing on screen beside lumiplot-trace (see window.py).

Every command runs as its own process, the commands of one image taking turns run after run,
so that a busy machine slows them alike. Times are wall-clock seconds of the process (Pillow's
are measured inside the interpreter, leaving out its start-up); peak memory is the process's
maximum resident set, from /usr/bin/time -f %M (a small parent, so nothing of this script's
own memory is counted in).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import skimage

import colour_table
import end_to_end
import pictures

BENCH = Path(__file__).resolve().parent
WINDOW = BENCH / "window.py"
SAMPLES = Path(skimage.__file__).parent / "data"  # python3-skimage
WALLPAPERS = Path("/usr/share/backgrounds")  # lomiri-wallpapers-16.04
# The end-to-end table's big pictures, made on the first run.
PICTURES = BENCH.parent / "build" / "bench-pictures"

# (what it is, file): photographs first, then line art.
IMAGES = [
    ("photo, grey", SAMPLES / "camera.png"),
    ("photo", SAMPLES / "astronaut.png"),
    ("photo", SAMPLES / "coffee.png"),
    ("photo", SAMPLES / "hubble_deep_field.jpg"),
    ("photo", SAMPLES / "retina.jpg"),
    ("photo", WALLPAPERS / "picosdeeuropa_by_Aitzol_Berasategi.jpg"),
    ("photo", WALLPAPERS / "Dragonfly_by_Bolly.jpg"),
    ("photo", WALLPAPERS / "seeding_by_Clements_Engelhardt.jpg"),
    ("line art, RGBA", SAMPLES / "horse.png"),
    ("line art, RGBA", SAMPLES / "logo.png"),
    ("line art, grey", SAMPLES / "text.png"),
    ("line art, grey", SAMPLES / "page.png"),
]

POTRACE_ARGUMENTS = ["-s", "-o", None, "--turdsize", "30", "--alphamax", "0.8",
                     "--opttolerance", "0.05", "--flat"]


class Run:
    def __init__(self, seconds, peak_kib, output, ok):
        self.seconds = seconds
        self.peak_kib = peak_kib
        self.output = output
        self.ok = ok


def run(command, work, env=None):
    """Runs the command to its end; its standard output goes to a file and is returned."""
    peak_file = work / "peak"
    with open(work / "stdout", "w+b") as stdout, open(work / "stderr", "w+b") as stderr:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file, *command],
                                 stdout=stdout, stderr=stderr, env=env)
        seconds = time.perf_counter() - start
        stdout.seek(0)
        stderr.seek(0)
        ok = process.returncode == 0
        if not ok:
            message = stderr.read().decode(errors="replace").strip()
            print(f"  {Path(command[0]).name} failed: {message}", file=sys.stderr)
        output = stdout.read(4096).decode(errors="replace")
        peak_kib = int(peak_file.read_text().split()[-1]) if ok else 0
        return Run(seconds, peak_kib, output, ok)


def image_size(path):
    from PIL import Image
    with Image.open(path) as image:
        return image.width, image.height


class Tools:
    def __init__(self, binaries, work):
        self.binaries = binaries
        self.work = work
        self.environment = dict(os.environ, TMPDIR=str(work))

    def fresh(self, name):
        """The path of an output, with what an earlier run left there removed: replacing a
        file of hundreds of megabytes costs its writer more than writing it anew, and a
        conversion deletes its BMP when done."""
        path = self.work / name
        path.unlink(missing_ok=True)
        return path

    def ours(self, image):
        return run([self.binaries / "lumiplot-prepare-bench", image, self.fresh("ours.bmp")],
                   self.work, self.environment)

    def vips(self, image):
        return run(["vips", "resize", image, self.fresh("vips.v"), "--kernel", "lanczos3", "3"],
                   self.work)

    def pillow(self, image):
        result = run(["/usr/bin/python3", BENCH / "pillow_resize.py", image,
                      self.fresh("pillow.bmp")], self.work)
        if result.ok:
            result.seconds = float(result.output.strip())
        return result

    def potrace(self, image):
        arguments = [str(self.fresh("potrace.svg")) if a is None else a
                     for a in POTRACE_ARGUMENTS]
        return run([self.binaries / "potrace", self.work / "ours.bmp", *arguments], self.work)

    def trace(self, image):
        return run([self.binaries / "lumiplot-trace", image], self.work, self.environment)

    def verify(self, image):
        return run([self.binaries / "lumiplot-prepare-bench", "--verify", image,
                    self.work / "verify"], self.work, self.environment)


COLUMNS = ["ours", "vips", "pillow", "potrace", "trace"]


def measure_image(tools, image, runs):
    """All commands on one image, taking turns; the first round warms the caches up."""
    results = {name: [] for name in COLUMNS}
    for round_number in range(runs + 1):
        for name in COLUMNS:
            result = getattr(tools, name)(image)
            if round_number > 0:
                results[name].append(result)
    return results


def summary(results):
    if not results or not all(r.ok for r in results):
        return None
    times = [r.seconds for r in results]
    return {"median": statistics.median(times), "min": min(times),
            "peak_mib": max(r.peak_kib for r in results) / 1024}


def seconds_text(stats):
    if stats is None:
        return "failed"
    return f"{stats['median']:.3f} ({stats['min']:.3f})"


def ratio_text(numerator, denominator):
    if numerator is None or denominator is None:
        return "-"
    return f"{numerator['median'] / denominator['median']:.2f}"


def preparation_table(binaries, runs):
    rows = []
    with tempfile.TemporaryDirectory(prefix="lumiplot-bench-") as directory:
        tools = Tools(binaries, Path(directory))
        for kind, image in IMAGES:
            width, height = image_size(image)
            print(f"measuring {image.name} ({width} x {height})", file=sys.stderr)
            verified = tools.verify(image)
            same = verified.output.strip() if verified.ok else "failed"
            results = {name: summary(values)
                       for name, values in measure_image(tools, image, runs).items()}
            rows.append((kind, image, width, height, same, results))
        largest = max(rows, key=lambda row: row[2] * row[3])[1]
        print(f"timing the steps on {largest.name}", file=sys.stderr)
        breakdown = run([binaries / "lumiplot-prepare-bench", "--breakdown", str(runs),
                         largest, Path(directory) / "breakdown.bmp"], Path(directory),
                        tools.environment)

    print(f"Raster preparation (decode, 3x Lanczos-3, BMP) on {pictures.usable_cores()} cores: "
          f"median (minimum) of {runs} runs in seconds; peak memory in MiB.")
    print("ours: decode, enlarge and the full 8-bit BMP (lumiplot-prepare-bench). vips ÷ ours "
          "and Pillow ÷ ours: how many times faster ours is. trace ÷ potrace: our whole "
          "conversion (lumiplot-trace, whose potrace reads a 1-bit raster) against potrace "
          "alone on the full BMP.")
    print()
    print("| image | size | MP | ours | vips | Pillow | potrace | lumiplot-trace "
          "| peak MiB ours / vips / Pillow / potrace | vips ÷ ours | Pillow ÷ ours "
          "| trace ÷ potrace | BMP as reference |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    slowest_lead = None
    for kind, image, width, height, same, results in rows:
        megapixels = width * height / 1e6
        peaks = " / ".join("-" if results[name] is None else f"{results[name]['peak_mib']:.0f}"
                           for name in ["ours", "vips", "pillow", "potrace"])
        print(f"| {image.name} ({kind}) | {width}x{height} | {megapixels:.2f} "
              f"| {seconds_text(results['ours'])} | {seconds_text(results['vips'])} "
              f"| {seconds_text(results['pillow'])} | {seconds_text(results['potrace'])} "
              f"| {seconds_text(results['trace'])} | {peaks} "
              f"| {ratio_text(results['vips'], results['ours'])} "
              f"| {ratio_text(results['pillow'], results['ours'])} "
              f"| {ratio_text(results['trace'], results['potrace'])} | {same} |")
        if megapixels >= 1:
            for peer in ["vips", "pillow"]:
                if results["ours"] is None or results[peer] is None:
                    lead = 0.0
                else:
                    lead = results[peer]["median"] / results["ours"]["median"]
                slowest_lead = lead if slowest_lead is None else min(slowest_lead, lead)
    print()
    if slowest_lead is not None:
        verdict = "yes" if slowest_lead >= 3 else "NO"
        print(f"At least 3x faster than libvips and Pillow on every image of 1 MP or more: "
              f"{verdict} (smallest lead {slowest_lead:.2f}x).")
    print()
    print(breakdown.output if breakdown.ok else "(the breakdown failed)")


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", type=Path, required=True, help="the release build's bin/")
    parser.add_argument("--runs", type=int,
                        help="timed runs of every command in every table (default: 5 for the "
                             "raster preparation, 3 rounds for the end-to-end table, whose 48 MP "
                             "runs take 10-16 s each, 5 pairs for the window table and 3 for its "
                             "noise picture)")
    parser.add_argument("--only", choices=["preparation", "end-to-end", "window", "colour"],
                        help="print this table alone")
    arguments = parser.parse_args()
    binaries = arguments.bin.resolve()
    chosen = ([arguments.only] if arguments.only
              else ["preparation", "end-to-end", "colour", "window"])

    if "preparation" in chosen:
        preparation_table(binaries, arguments.runs or 5)
    if "end-to-end" in chosen:
        if chosen[0] != "end-to-end":
            print()
        runs = arguments.runs or 3
        with tempfile.TemporaryDirectory(prefix="lumiplot-bench-") as directory:
            rows = end_to_end.measure(binaries, pictures.pictures(PICTURES), runs, Path(directory))
        end_to_end.print_table(rows, runs, pictures.usable_cores(),
                               end_to_end.chosen_heap(binaries))
    if "colour" in chosen:
        if chosen[0] != "colour":
            print()
        colour_table.main(binaries)
    if "window" in chosen:
        if chosen[0] != "window":
            print()
        # On a private display and session bus of its own, which window.py starts.
        sys.stdout.flush()
        runs = ["--runs", str(arguments.runs)] if arguments.runs else []
        subprocess.run(["/usr/bin/python3", WINDOW, "--bin", binaries, *runs], check=True)


if __name__ == "__main__":
    main()
