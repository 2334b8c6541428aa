"""The big pictures of the end-to-end table, made from what Debian ships.

Phone photos: a photograph of lomiri-wallpapers-16.04 enlarged with Lanczos to the size of a
12 MP and a 48 MP phone camera, with mild Gaussian noise (sigma 4, seeded: a sensor's grain
rather than the wallpaper's smooth gradients) and saved as JPEG quality 90. A line-art page:
the GPL's text (base-files) set in DejaVu (fonts-dejavu-core) with a drawing of lines, circles,
a table and a plotted curve, saved as an RGB PNG so that its full raster is 24-bit like the
photos'. Grey noise: every pixel's level drawn at random (seeded), a grey PNG whose drawing is
tens of megabytes of small shapes, the heaviest a window has to show. Every picture is the
same bytes each time it is made on the same Debian release; they are made once and kept under
build/.
"""

import math
import os
import sys
from pathlib import Path

import numpy
from PIL import Image, ImageDraw, ImageFont

# Raise when a recipe below changes, so that pictures made by an earlier one are made again.
RECIPE = 1

WALLPAPER = Path("/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg")  # 4:3
GPL = Path("/usr/share/common-licenses/GPL-3")
FONTS = Path("/usr/share/fonts/truetype/dejavu")

NOISE_SIGMA = 4.0
JPEG_QUALITY = 90
BAND_ROWS = 256


def usable_cores():
    """The cores the bench may run on: all of the machine's, or those taskset leaves it."""
    return len(os.sched_getaffinity(0))


def noisy_photo(size, seed):
    """The wallpaper at this size, with seeded grain; drawn in bands to keep memory low."""
    with Image.open(WALLPAPER) as wallpaper:
        pixels = numpy.asarray(wallpaper.convert("RGB").resize(size, Image.LANCZOS))
    generator = numpy.random.default_rng(seed)
    noisy = numpy.empty_like(pixels)
    for top in range(0, pixels.shape[0], BAND_ROWS):
        band = pixels[top:top + BAND_ROWS].astype(numpy.float32)
        band += generator.normal(0.0, NOISE_SIGMA, band.shape).astype(numpy.float32)
        noisy[top:top + BAND_ROWS] = numpy.clip(numpy.rint(band), 0, 255).astype(numpy.uint8)
    return Image.fromarray(noisy, "RGB")


def save_photo(size, seed, path):
    noisy_photo(size, seed).save(path, "JPEG", quality=JPEG_QUALITY)


def wrapped_lines(text, font, width):
    """The text's paragraphs broken into lines no wider than width pixels."""
    lines = []
    for paragraph in text.split("\n\n"):
        words = paragraph.split()
        line = ""
        for word in words:
            candidate = f"{line} {word}" if line else word
            if line and font.getlength(candidate) > width:
                lines.append(line)
                line = word
            else:
                line = candidate
        if line:
            lines.append(line)
        lines.append("")
    return lines


def draw_figure(draw, left, top, width, height, stroke):
    """A technical drawing: a frame, a plotted curve with axes and ticks, circles and a grid
    table with hatching, in lines of a few widths."""
    draw.rectangle([left, top, left + width, top + height], outline=0, width=stroke * 2)
    # The plot, on the left half.
    plot_left, plot_top = left + 300, top + 200
    plot_width, plot_height = width // 2 - 500, height - 500
    axis_y = plot_top + plot_height
    draw.line([plot_left, plot_top, plot_left, axis_y, plot_left + plot_width, axis_y],
              fill=0, width=stroke)
    for tick in range(11):
        x = plot_left + tick * plot_width // 10
        draw.line([x, axis_y, x, axis_y + 60], fill=0, width=stroke)
        y = axis_y - tick * plot_height // 10
        draw.line([plot_left - 60, y, plot_left, y], fill=0, width=stroke)
    curve = []
    for step in range(801):
        t = step / 800
        value = 0.5 + 0.4 * math.exp(-2 * t) * math.sin(14 * t)
        curve.append((plot_left + t * plot_width, axis_y - value * plot_height))
    draw.line(curve, fill=0, width=stroke * 2, joint="curve")
    # Concentric circles and spokes, top right.
    centre_x = left + width * 3 // 4
    centre_y = top + height // 3
    for radius in range(120, 720, 120):
        draw.ellipse([centre_x - radius, centre_y - radius, centre_x + radius, centre_y + radius],
                     outline=0, width=stroke)
    for spoke in range(24):
        angle = spoke * math.pi / 12
        draw.line([centre_x + 120 * math.cos(angle), centre_y + 120 * math.sin(angle),
                   centre_x + 720 * math.cos(angle), centre_y + 720 * math.sin(angle)],
                  fill=0, width=max(1, stroke // 2))
    # A table with hatched cells, bottom right.
    table_left, table_top = left + width // 2 + 200, top + height * 2 // 3
    cell = 180
    for row in range(5):
        for column in range(8):
            x, y = table_left + column * cell, table_top + row * cell
            draw.rectangle([x, y, x + cell, y + cell], outline=0, width=stroke)
            if (row * 3 + column) % 4 == 0:
                for offset in range(0, cell, 30):
                    draw.line([x + offset, y + cell, x + cell, y + offset], fill=0, width=4)


def save_line_art(size, path):
    width, height = size
    page = Image.new("L", size, 255)
    draw = ImageDraw.Draw(page)
    margin = width // 12
    title = ImageFont.truetype(str(FONTS / "DejaVuSans-Bold.ttf"), width // 30)
    body = ImageFont.truetype(str(FONTS / "DejaVuSerif.ttf"), width // 60)
    leading = body.size * 3 // 2
    draw.text((margin, margin), "GNU General Public License, version 3", font=title, fill=0)
    lines = wrapped_lines(GPL.read_text(encoding="utf-8"), body, width - 2 * margin)
    figure_height = height // 3
    figure_top = margin + title.size * 2 + leading * 12
    y = margin + title.size * 2
    for line in lines:
        if figure_top <= y < figure_top + figure_height + leading:
            y = figure_top + figure_height + leading * 2
        if y + leading > height - margin:
            break
        draw.text((margin, y), line, font=body, fill=0)
        y += leading
    draw_figure(draw, margin, figure_top, width - 2 * margin, figure_height, stroke=width // 600)
    page.convert("RGB").save(path, "PNG")


def save_noise(size, seed, path):
    width, height = size
    levels = numpy.random.default_rng(seed).integers(0, 256, (height, width), dtype=numpy.uint8)
    Image.fromarray(levels, "L").save(path, "PNG")


def make(path, recipe):
    """Makes the picture unless it is there; an interrupted run leaves no half of one."""
    if path.exists():
        return path
    print(f"making {path}", file=sys.stderr)
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(f".{path.name}.{os.getpid()}")
    try:
        recipe(partial)
        partial.rename(path)
    finally:
        partial.unlink(missing_ok=True)
    return path


def photo_12(directory):
    """(what it is, path) of the 12 MP photo, made in directory when missing."""
    directory = Path(directory) / f"recipe-{RECIPE}"
    return ("12 MP photo", make(directory / "photo-4032x3024.jpg",
                                lambda path: save_photo((4032, 3024), 12, path)))


def pictures(directory):
    """(what it is, path) of every picture, made in directory when missing."""
    photo_48 = (8064, 6048)
    page_48 = (6048, 8064)
    recipe = Path(directory) / f"recipe-{RECIPE}"
    return [
        photo_12(directory),
        ("48 MP photo", make(recipe / "photo-8064x6048.jpg",
                             lambda path: save_photo(photo_48, 48, path))),
        ("48 MP line-art page", make(recipe / "page-6048x8064.png",
                                     lambda path: save_line_art(page_48, path))),
    ]


def noise(directory):
    """(what it is, path) of the grey noise picture, made in directory when missing."""
    directory = Path(directory) / f"recipe-{RECIPE}"
    return ("3000x2250 grey noise", make(directory / "noise-3000x2250.png",
                                         lambda path: save_noise((3000, 2250), 7, path)))


if __name__ == "__main__":
    directory = sys.argv[1] if len(sys.argv) > 1 else "build/bench-pictures"
    for kind, path in [*pictures(directory), noise(directory)]:
        print(kind, path)
