#!/usr/bin/env python3
"""Which shapes of hit -grow follows: tracks one and two pixels wide, and
flat square clusters.

Usage: bench/grow_hit_shapes.py BUILD_DIR [MEAN]

For each shape, a 1024 x 1024 image of counting noise of mean MEAN (100)
gets 60 such hits of a uniform height of 10 or 50 noise above the
background: straight tracks of 8 to 30 pixels in a random direction, the
same with a second row of pixels beside them, and squares of 2, 3 and 4
pixels.  Each image is filtered with kelo.peakfilter as the program does
with the settings recommended for frames without and with tracks; prints a
Markdown table of the hit pixels removed and the other pixels changed.
"""
import pathlib
import sys

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
mean = float(sys.argv[2]) if len(sys.argv) > 2 else 100.0
sys.path.insert(0, str(build / "python"))

import numpy as np  # noqa: E402

import kelo  # noqa: E402

SIZE = 1024
HITS = 60
SETTINGS = {
    "-chi2 25 -npas 2": dict(chi2=25, iter=2),
    "-chi2 36 -max 8 -grow 5.5": dict(chi2=36, max=8, grow=5.5),
}


def scene(rng, shape, height):
    """Noise with HITS hits of shape, each pixel height noise high; the
    image and the map of the hit pixels."""
    image = rng.poisson(mean, (SIZE, SIZE)).astype(np.float32)
    hit = np.zeros((SIZE, SIZE), bool)
    for _ in range(HITS):
        y, x = rng.integers(40, SIZE - 40, 2)
        if shape.startswith("track"):
            length = int(rng.integers(8, 31))
            angle = rng.uniform(0.0, np.pi)
            along_rows = abs(np.sin(angle)) < abs(np.cos(angle))
            for s in np.linspace(0.0, length, 4 * length):
                py = int(round(y + s * np.sin(angle)))
                px = int(round(x + s * np.cos(angle)))
                hit[py, px] = True
                if shape == "track, 2 wide":
                    hit[py + along_rows, px + (not along_rows)] = True
        else:
            side = int(shape[-1])
            hit[y:y + side, x:x + side] = True
    image[hit] += np.float32(height * np.sqrt(mean))
    return image, hit


def main():
    rng = np.random.default_rng(3)
    print(f"| hits (mean {mean:g}, {HITS} each) | height | settings | hit pixels removed "
          "| other pixels changed |")
    print("|---|---|---|---|---|")
    for shape in ("track, 1 wide", "track, 2 wide", "square 2", "square 3", "square 4"):
        for height in (10, 50):
            image, hit = scene(rng, shape, height)
            for name, kwargs in SETTINGS.items():
                _, bad = kelo.peakfilter(image, **kwargs)
                found = int(bad[hit].sum())
                print(f"| {shape} | {height} noise | `{name}` | {found} of {int(hit.sum())} "
                      f"({100.0 * found / hit.sum():.1f} %) | {int(bad[~hit].sum())} |")


if __name__ == "__main__":
    main()
