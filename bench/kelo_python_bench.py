#!/usr/bin/env python3
"""kelo.peakfilter from Python against the program's own filter.

Usage: bench/kelo_python_bench.py BUILD_DIR [REPETITIONS]

Times kelo.peakfilter (wall time of one call, from Python, new output
arrays each call) on a 2048 x 2048 float32 image and, in the same run, the
program's filter function as bench/peakfilter_bench measures it (BM_Fast:
the same image size and statistics, the default 9 x 9 mask, chi2 5,
mode 1), without and with 1 % dummy pixels; prints both, fastest of the
repetitions, and their ratio.
"""
import json
import pathlib
import subprocess
import sys
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 15
sys.path.insert(0, str(build / "python"))

import numpy as np  # noqa: E402

import kelo  # noqa: E402


def scene(dummies, seed):
    """Noise around 100 with 0.5 % peaks (and 1 % dummies -1), as in
    bench/peakfilter_bench."""
    rng = np.random.default_rng(seed)
    image = rng.normal(100.0, 10.0, (2048, 2048)).astype(np.float32)
    image[rng.random(image.shape) < 0.005] += 1000.0
    if dummies:
        image[rng.random(image.shape) < 0.01] = -1.0
    return image


def python_ms(image, dummy):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        kelo.peakfilter(image, chi2=5.0, mode=1, dummy=dummy)
        times.append(time.perf_counter() - start)
    return 1000.0 * min(times)


def program_ms():
    done = subprocess.run(
        [str(build / "bench" / "peakfilter_bench"), "--benchmark_filter=BM_Fast/",
         f"--benchmark_repetitions={repetitions}", "--benchmark_format=json"],
        capture_output=True, text=True, check=True)
    runs = json.loads(done.stdout)["benchmarks"]
    return {r["run_name"].endswith("dummies:1"): r["real_time"]
            for r in runs if r.get("aggregate_name") == "min"}


program = program_ms()
print(f"kelo.peakfilter against the program's filter, 2048 x 2048 float32, 9 x 9 mask, "
      f"mode 1, fastest of {repetitions} (wall time, ms):")
for dummies in (False, True):
    ours = python_ms(scene(dummies, 1), -1.0 if dummies else 0.0)
    theirs = program[dummies]
    print(f"  {'1 % dummies' if dummies else 'no dummies '}  program {theirs:6.1f}  "
          f"kelo.peakfilter {ours:6.1f}  ratio {ours / theirs:.2f}")
