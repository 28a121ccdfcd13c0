#!/usr/bin/env python3
"""kelo.peakfilter in a thread pool: the speed-up of two workers.

Usage: bench/kelo_python_threads.py BUILD_DIR [IMAGES] [REPETITIONS]

Filters IMAGES (8) images of 1024 x 1024 float32 (noise around 100 with
0.5 % peaks, the default mask, mode 1, a given dummy) with
concurrent.futures.ThreadPoolExecutor of 1 and of 2 workers, each call on
one thread (KELO_THREADS=1, so that the pool alone decides).  The two pool
sizes take turns, repetition by repetition, in one process, so that both
see the same load; prints the fastest wall time of each and their ratio.
"""
import os
import pathlib
import sys
import time
from concurrent.futures import ThreadPoolExecutor

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
images = int(sys.argv[2]) if len(sys.argv) > 2 else 8
repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 15
os.environ["KELO_THREADS"] = "1"  # read when kelo is imported
sys.path.insert(0, str(build / "python"))

import numpy as np  # noqa: E402

import kelo  # noqa: E402

rng = np.random.default_rng(1)
stack = rng.normal(100.0, 10.0, (images, 1024, 1024)).astype(np.float32)
stack[rng.random(stack.shape) < 0.005] += 1000.0
pools = {workers: ThreadPoolExecutor(workers) for workers in (1, 2)}
best = {workers: float("inf") for workers in pools}
for _ in range(repetitions):
    for workers, pool in pools.items():
        start = time.perf_counter()
        list(pool.map(lambda image: kelo.peakfilter(image, mode=1, dummy=-1.0), stack))
        best[workers] = min(best[workers], time.perf_counter() - start)
print(f"{images} images of 1024 x 1024, kelo.peakfilter in a thread pool, one thread a call, "
      f"fastest of {repetitions} (wall time, s); load {os.getloadavg()[0]:.1f}:")
for workers, seconds in best.items():
    print(f"  {workers} worker{'s' if workers > 1 else ' '}  {seconds:6.3f}  "
          f"speed-up {best[1] / seconds:.2f}")
