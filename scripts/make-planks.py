#!/usr/bin/env python3
"""Draws the demonstration's floor texture: 512 x 512 opaque RGBA wooden planks, written as PNG.

The picture is fixed by the seed, so running the script again gives the same bytes. The program carries the PNG
inside itself (assets/planks.png is embedded at build time); run this only to change the floor:

    scripts/make-planks.py assets/planks.png
"""
import math
import random
import sys

from png_rgba import png

SIZE = 512
PLANK_HEIGHT = 64  # eight rows of planks
GAP = 2            # dark seam between planks, in pixels
SEED = 1873


def lattice_noise(rng, cells):
    """Smooth value noise over a square of cells x cells, sampled by fractional coordinates."""
    grid = [[rng.random() for _ in range(cells + 1)] for _ in range(cells + 1)]

    def sample(u, v):
        x, y = u * cells, v * cells
        x0, y0 = int(x) % cells, int(y) % cells
        fx, fy = x - int(x), y - int(y)
        sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        top = grid[y0][x0] * (1 - sx) + grid[y0][x0 + 1] * sx
        bottom = grid[y0 + 1][x0] * (1 - sx) + grid[y0 + 1][x0 + 1] * sx
        return top * (1 - sy) + bottom * sy

    return sample


def planks():
    rng = random.Random(SEED)
    coarse = lattice_noise(rng, 8)
    fine = lattice_noise(rng, 64)
    rows = SIZE // PLANK_HEIGHT
    # Each row of planks has its own seams and each plank its own tone, as real boards do.
    layout = []
    for _ in range(rows):
        seams = sorted(rng.sample(range(40, SIZE - 40), 2))
        tones = [0.85 + 0.3 * rng.random() for _ in range(3)]
        phases = [rng.random() * 100 for _ in range(3)]
        layout.append((seams, tones, phases))

    pixels = bytearray()
    for y in range(SIZE):
        row = y // PLANK_HEIGHT
        seams, tones, phases = layout[row]
        in_row = y % PLANK_HEIGHT
        pixels.append(0)  # PNG filter: none
        for x in range(SIZE):
            board = sum(1 for s in seams if x >= s)
            edge = in_row < GAP or any(abs(x - s) < GAP for s in seams)
            u, v = x / SIZE, y / SIZE
            # Grain: stretched rings bent by low-frequency noise, streaks from high-frequency noise.
            ring = math.sin((in_row + 18 * coarse(u, v) + phases[board]) * 0.55 + 6 * coarse(v, u))
            grain = 0.75 + 0.15 * ring + 0.12 * fine(u * 0.25, v)
            shade = grain * tones[board] * (0.35 if edge else 1.0)
            r = min(255, int(176 * shade))
            g = min(255, int(118 * shade))
            b = min(255, int(64 * shade))
            pixels += bytes((r, g, b, 255))
    return bytes(pixels)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-planks.py OUT.png")
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, planks()))


if __name__ == "__main__":
    main()
