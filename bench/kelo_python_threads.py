#!/usr/bin/env python3
"""kelo.peakfilter in a thread pool: the speed-up of more workers.

Usage: bench/kelo_python_threads.py BUILD_DIR [IMAGES] [REPETITIONS]

Filters IMAGES (8) images of 1024 x 1024 float32 (noise around 100 with
0.5 % peaks, the default mask, mode 1, a given dummy) with
concurrent.futures.ThreadPoolExecutor of 1 and 2 workers, each call on one
thread of its own (KELO_THREADS=1), and, for comparison, one worker whose
calls use 2 threads (KELO_THREADS=2).  Each setting runs in a process of
its own; prints the fastest wall time of the repetitions and the speed-up
against one worker on one thread.
"""
import os
import pathlib
import subprocess
import sys

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
images = int(sys.argv[2]) if len(sys.argv) > 2 else 8
repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 7

RUN = """
import sys, time
from concurrent.futures import ThreadPoolExecutor
import numpy as np
import kelo
workers, images, repetitions = map(int, sys.argv[1:])
rng = np.random.default_rng(1)
stack = rng.normal(100.0, 10.0, (images, 1024, 1024)).astype(np.float32)
stack[rng.random(stack.shape) < 0.005] += 1000.0
best = float("inf")
with ThreadPoolExecutor(workers) as pool:
    for _ in range(repetitions):
        start = time.perf_counter()
        list(pool.map(lambda im: kelo.peakfilter(im, mode=1, dummy=-1.0), stack))
        best = min(best, time.perf_counter() - start)
print(best)
"""


def seconds(workers, threads):
    env = dict(os.environ, PYTHONPATH=str(build / "python"), KELO_THREADS=str(threads))
    done = subprocess.run([sys.executable, "-c", RUN, str(workers), str(images), str(repetitions)],
                          env=env, capture_output=True, text=True, check=True)
    return float(done.stdout)


base = seconds(1, 1)
print(f"{images} images of 1024 x 1024 with kelo.peakfilter in a thread pool, fastest of "
      f"{repetitions} (wall time, s); load {os.getloadavg()[0]:.1f}:")
print(f"  1 worker,  1 thread a call  {base:6.3f}  speed-up 1.00")
for workers, threads in ((2, 1), (1, 2)):
    t = seconds(workers, threads)
    print(f"  {workers} worker{'s' if workers > 1 else ' '}, {threads} thread"
          f"{'s' if threads > 1 else ' '} a call {t:6.3f}  speed-up {base / t:.2f}")
