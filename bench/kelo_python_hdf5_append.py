#!/usr/bin/env python3
"""kelo.write appending images one call each: an HDF5 file against a Wib file.

Usage: bench/kelo_python_hdf5_append.py BUILD_DIR [FRAMES [SIZE [REPETITIONS]]]

Writes FRAMES (100) float32 images of SIZE x SIZE (512) pixels into a new
file, one kelo.write call an image (image=1, 2, ...), as a script that
saves each frame as it comes does, into an HDF5 file (out.h5) and into a
Wib file (out.wib); in the same run, the whole series in one call into an
HDF5 file (the floor: each frame written once).  An HDF5 file is never
changed in place: each call builds the file anew beside it with the
images it held, so the n-th call reads and writes n images.  Prints the
wall time of each way (fastest of the repetitions), the time of the last
call and the ratios.  The files go to the temporary folder (TMPDIR).
"""
import pathlib
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 100
size = int(sys.argv[3]) if len(sys.argv) > 3 else 512
repetitions = int(sys.argv[4]) if len(sys.argv) > 4 else 3
sys.path.insert(0, str(build / "python"))

import numpy as np  # noqa: E402

import kelo  # noqa: E402

series = np.random.default_rng(1).normal(100.0, 10.0, (frames, size, size)).astype(np.float32)


def one_call_an_image(path):
    """Total seconds and seconds of the last call."""
    start = time.perf_counter()
    last = 0.0
    for n in range(frames):
        call = time.perf_counter()
        kelo.write(path, series[n], image=n + 1)
        last = time.perf_counter() - call
    return time.perf_counter() - start, last


def one_call(path):
    start = time.perf_counter()
    kelo.write(path, series)
    return time.perf_counter() - start, 0.0


ways = {"HDF5, one call an image": ("out.h5", one_call_an_image),
        "Wib, one call an image": ("out.wib", one_call_an_image),
        "HDF5, the series in one call": ("all.h5", one_call)}
best = {}
with tempfile.TemporaryDirectory() as scratch:
    for _ in range(repetitions):
        for name, (file, way) in ways.items():
            path = pathlib.Path(scratch) / file
            path.unlink(missing_ok=True)
            total, last = way(str(path))
            if name not in best or total < best[name][0]:
                best[name] = (total, last)
            assert kelo.image_numbers(str(path)) == list(range(1, frames + 1))

print(f"kelo.write, {frames} float32 images of {size} x {size}, fastest of {repetitions} "
      f"(wall time, s):")
for name, (total, last) in best.items():
    print(f"  {name:32s} {total:8.2f}" + (f"   last call {last * 1000:7.1f} ms" if last else ""))
floor = best["HDF5, the series in one call"][0]
print(f"  HDF5 one call an image / the series in one call: "
      f"{best['HDF5, one call an image'][0] / floor:.1f}")
print(f"  HDF5 one call an image / Wib one call an image:  "
      f"{best['HDF5, one call an image'][0] / best['Wib, one call an image'][0]:.1f}")
