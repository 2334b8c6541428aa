"""Pillow's side of the benchmark: open, decode, enlarge 3x with Lanczos, save as BMP.

Prints the seconds spent on that work, which leaves out the interpreter's start-up.
Usage: pillow_resize.py IN OUT.bmp
"""
import sys
import time

from PIL import Image

start = time.perf_counter()
image = Image.open(sys.argv[1])
image.load()
# Pillow resizes palette and bilevel images with nearest neighbour only; give it the
# colour layout it filters.
if image.mode not in ("L", "RGB", "RGBA"):
    transparent = "A" in image.mode or "transparency" in image.info
    image = image.convert("RGBA" if transparent else "RGB")
enlarged = image.resize((image.width * 3, image.height * 3), Image.LANCZOS)
enlarged.save(sys.argv[2], "BMP")
print(time.perf_counter() - start)
