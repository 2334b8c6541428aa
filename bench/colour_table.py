"""The colour table: Lumiplot in 8 and 16 colours beside the colour tracers that install from
npm (vtracer through its Node binding, imagetracerjs, potrace's WebAssembly build with
posterized colour), on the 8 MP and 12 MP photographs, a flat logo of five colours and a
screenshot, side by side in one run.

For each drawing: the wall-clock time and peak memory of its process (the peers read pixels
decoded beforehand by Pillow; Lumiplot decodes its own file), the SVG's size, the mean colour
error of the drawing rendered by librsvg (rsvg-convert) at the image's size against the image,
both laid onto white (0 to 255, red, green and blue), and the share of the image's opaque
pixels where a background shows through the drawing (its alpha below one half).
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy
from PIL import Image, ImageDraw, ImageFont

import pictures

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
PEERS = ROOT / "build" / "bench-colour-peers" / "node_modules"
WALLPAPERS = Path("/usr/share/backgrounds")
LOGO = ROOT / "native" / "tests" / "fixtures" / "colour" / "logo-five-colours.png"
FONTS = Path("/usr/share/fonts/truetype/dejavu")


def save_screenshot(path):
    """A user interface as a screen shows it: a title bar, a side bar of entries, buttons and
    lines of text in DejaVu, anti-aliased, 1280x800."""
    image = Image.new("RGB", (1280, 800), (246, 245, 244))
    draw = ImageDraw.Draw(image)
    regular = ImageFont.truetype(str(FONTS / "DejaVuSans.ttf"), 15)
    bold = ImageFont.truetype(str(FONTS / "DejaVuSans-Bold.ttf"), 17)
    draw.rectangle((0, 0, 1280, 46), fill=(53, 132, 228))
    draw.text((20, 13), "Lumiplot — photo.jpg", font=bold, fill=(255, 255, 255))
    draw.rectangle((0, 46, 260, 800), fill=(235, 235, 237))
    for index in range(14):
        top = 70 + index * 44
        if index == 3:
            draw.rounded_rectangle((10, top - 8, 250, top + 28), 6, fill=(53, 132, 228))
        colour = (255, 255, 255) if index == 3 else (40, 40, 40)
        draw.text((28, top), f"Drawing {index + 1:02d}.svg", font=regular, fill=colour)
    for index, label in enumerate(["Open…", "Trace", "Save As…", "Copy"]):
        left = 290 + index * 130
        draw.rounded_rectangle((left, 66, left + 116, 102), 6, fill=(255, 255, 255),
                               outline=(200, 200, 204))
        draw.text((left + 18, 75), label, font=regular, fill=(30, 30, 30))
    text = ("Lumiplot turns a raster image into an SVG drawing: it enlarges the image, hands a "
            "one-bit raster to potrace and cleans the drawing it writes. ") * 3
    y = 130
    for line in pictures.wrapped_lines(text, regular, 940):
        draw.text((290, y), line, font=regular, fill=(46, 52, 54))
        y += 24
    draw.rounded_rectangle((290, 330, 1250, 770), 10, fill=(255, 255, 255), outline=(210, 210, 214))
    draw.ellipse((420, 390, 700, 670), fill=(230, 57, 70))
    draw.rectangle((780, 420, 1120, 700), fill=(42, 157, 143))
    image.save(path)


def images(work):
    screenshot = work / "screenshot.png"
    save_screenshot(screenshot)
    return [
        ("8 MP landscape photo", WALLPAPERS / "picosdeeuropa_by_Aitzol_Berasategi.jpg", "photo"),
        ("12 MP sunset photo", WALLPAPERS / "sunset_by_Aitzol_Berasategi.jpg", "photo"),
        ("flat logo, five colours", LOGO, "poster"),
        ("screenshot", screenshot, "poster"),
    ]


def run(command, env=None):
    """Wall time and peak resident memory of one process, or None when it failed."""
    peak = Path(tempfile.mktemp(prefix="lumiplot-peak-"))
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, *command],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    seconds = time.perf_counter() - start
    peak_kib = int(peak.read_text().split()[-1]) if peak.exists() else 0
    peak.unlink(missing_ok=True)
    if done.returncode != 0:
        print(f"  {' '.join(map(str, command[:3]))} failed: "
              f"{done.stderr.decode(errors='replace').strip()[:300]}", file=sys.stderr)
        return None
    return seconds, peak_kib / 1024


def quality(svg, pixels):
    """Mean colour error on white and the uncovered share, from librsvg's rendering."""
    height, width = pixels.shape[:2]
    png = svg.with_suffix(".png")
    rendered = subprocess.run(["rsvg-convert", "-u", "-w", str(width), "-h", str(height),
                               "-o", png, svg], stderr=subprocess.PIPE)
    if rendered.returncode != 0:
        return None, None
    with Image.open(png) as picture:
        drawn = numpy.asarray(picture.convert("RGBA"), dtype=numpy.float32) / 255
    png.unlink()
    image = pixels.astype(numpy.float32) / 255

    def on_white(rgba):
        return rgba[..., :3] * rgba[..., 3:4] + (1 - rgba[..., 3:4])

    error = float(numpy.abs(on_white(drawn) - on_white(image)).mean() * 255)
    opaque = image[..., 3] >= 0.5
    uncovered = float(((drawn[..., 3] < 0.5) & opaque).sum() / max(opaque.sum(), 1) * 100)
    return error, uncovered


def tools(binaries, kind):
    lumiplot = binaries / "lumiplot-trace"
    vtracer = f"vtracer-{kind}"
    return [
        ("Lumiplot, 8 colours", lambda image, raw, out: [lumiplot, "--colors", "8", "-o", out.parent, image]),
        ("Lumiplot, 16 colours", lambda image, raw, out: [lumiplot, "--colors", "16", "-o", out.parent, image]),
        (f"vtracer ({kind} preset)", lambda image, raw, out: ["node", BENCH / "colour_peers.mjs", vtracer, *raw, out]),
        ("imagetracerjs (16 colours)", lambda image, raw, out: ["node", BENCH / "colour_peers.mjs", "imagetracerjs", *raw, out]),
        ("potrace WebAssembly, posterized", lambda image, raw, out: ["node", BENCH / "colour_peers.mjs", "potrace-wasm", *raw, out]),
    ]


def measure(binaries):
    environment = dict(os.environ, NODE_PATH=str(PEERS))
    rows = []
    with tempfile.TemporaryDirectory(prefix="lumiplot-colour-bench-") as directory:
        work = Path(directory)
        environment["TMPDIR"] = str(work)
        for name, image, kind in images(work):
            with Image.open(image) as opened:
                pixels = numpy.asarray(opened.convert("RGBA"))
            raw = work / "pixels.rgba"
            raw.write_bytes(pixels.tobytes())
            raw_arguments = [raw, str(pixels.shape[1]), str(pixels.shape[0])]
            for tool, command in tools(binaries, kind):
                print(f"measuring {tool} on {name}", file=sys.stderr)
                out_directory = work / "out"
                out_directory.mkdir(exist_ok=True)
                # lumiplot-trace -o names the drawing after the image.
                out = out_directory / (image.stem + ".svg")
                out.unlink(missing_ok=True)
                measured = run(command(image, raw_arguments, out), environment)
                if measured is None or not out.exists():
                    rows.append((name, tool, None, None, None, None, None))
                    continue
                error, uncovered = quality(out, pixels)
                rows.append((name, tool, *measured, out.stat().st_size / 1e6, error, uncovered))
                out.unlink()
            raw.unlink()
    return rows


def print_table(rows):
    print(f"Colour, on {pictures.usable_cores()} cores: one run of each, side by side. Mean error: "
          "the drawing rendered by librsvg at the image's size against the image, both on white, "
          "0 to 255. Uncovered: the share of the image's opaque pixels where the background "
          "shows through.")
    print()
    print("| image | tracer | wall s | peak MiB | SVG MB | mean error | uncovered % |")
    print("|---|---|---|---|---|---|---|")
    for name, tool, seconds, peak, size, error, uncovered in rows:
        if seconds is None:
            print(f"| {name} | {tool} | failed | | | | |")
            continue
        error_text = "-" if error is None else f"{error:.1f}"
        uncovered_text = "-" if uncovered is None else f"{uncovered:.2f}"
        print(f"| {name} | {tool} | {seconds:.2f} | {peak:.0f} | {size:.2f} | {error_text} "
              f"| {uncovered_text} |")


def main(binaries):
    print_table(measure(binaries))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
