#!/usr/bin/python3
"""Whole runs of kelo_filter side by side: the rows of the speed table.

Usage: whole_runs.py [--build DIR] [--reps N] [--threads 1,2] [--baseline PROGRAM]
                     [--hdf5 FRAMES [--hdf5-only]] [--scratch DIR]

Makes a 2048 x 2048 float sample image and a series of ten such images
with tools/make_sample_series in a scratch directory, then times whole
processes (wall time), every row once per repetition and the rows
interleaved in a new order each time, so that all figures of a repetition
share the load of the machine.  Prints the median of each row and the ratios the table asks for,
each ratio formed from medians of the same run:

  default, one image         / cat of the same file (the I/O floor)
  series of ten into one file / cat of the series file
  +var, -ooff 0.5 0.5, -opix 1.3e-4 1.3e-4 -rsys real
                               / default, at the same number of threads
  .gz output (-omod n)         / today's program (--baseline) and / gzip -6

KELO_THREADS sets the threads of each run.  --baseline names another
build of the program (for instance of the main branch before a change),
timed in the same run with one thread (the HDF5 series of --hdf5 at every
thread count).

--hdf5 FRAMES adds a detector's series: FRAMES frames of 2048 x 2048
uint32 counts (Poisson noise on a ring, a few hot pixels), the same
pixels three times: an uncompressed Wib file (written by the Python module
kelo of the build), an HDF5/NeXus file made by h5py with hdf5plugin's
bitshuffle/LZ4 filter, one frame a chunk, as detectors write them, and the
same HDF5 file uncompressed.  Each is filtered into a file of its own
format, and the ratios are

  bitshuffle/LZ4 HDF5 into HDF5 / uncompressed Wib into Wib
  uncompressed HDF5 into HDF5   / uncompressed Wib into Wib

--hdf5-only times these rows alone.  The series is made with Debian's
numpy, h5py and hdf5plugin (python3-h5py, python3-hdf5plugin).

--scratch DIR puts the scratch directory in DIR (default: the system's
temporary directory); a memory file system (/dev/shm) takes the disk's
writing and syncing out of the times, leaving the program's own work.
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.dirname(here), help="the build directory")
    parser.add_argument("--reps", type=int, default=7, help="repetitions (median taken)")
    parser.add_argument("--threads", default="1,2", help="thread counts to time")
    parser.add_argument("--baseline", help="another kelo_filter to time alongside")
    parser.add_argument("--hdf5", type=int, default=0, metavar="FRAMES",
                        help="time a series of FRAMES 2048 x 2048 uint32 frames from HDF5 too")
    parser.add_argument("--hdf5-only", action="store_true", help="time the HDF5 rows alone")
    parser.add_argument("--scratch", help="where to make the scratch directory")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    program = os.path.join(build, "kelo_filter")
    sample = os.path.join(build, "tools", "make_sample_series")
    for path in (program, sample):
        if not os.access(path, os.X_OK):
            sys.exit("whole_runs.py: %s is missing (build the program first)" % path)
    threads = [int(t) for t in args.threads.split(",")]
    if args.hdf5_only and args.hdf5 < 1:
        sys.exit("whole_runs.py: --hdf5-only needs --hdf5 FRAMES")

    work = tempfile.mkdtemp(prefix="kelo_runs_", dir=args.scratch)
    try:
        devnull = subprocess.DEVNULL
        if not args.hdf5_only:
            for name, count in (("in1.wib", "1"), ("in10.wib", "10")):
                subprocess.run([sample, os.path.join(work, name), count, "2048"], check=True,
                               stdout=devnull)
        if args.hdf5:
            make_detector_series(build, work, args.hdf5)

        words = {
            "default": ["in1.wib", "out.wib"],
            "series": ["in10.wib", "out.wib"],
            "var": ["+var", "in1.wib", "out.wib"],
            "ooff": ["-ooff", "0.5", "0.5", "in1.wib", "out.wib"],
            "opix": ["-opix", "1.3e-4", "1.3e-4", "-rsys", "real", "in1.wib", "out.wib"],
            "gz": ["-omod", "n", "in1.wib", "out.wib.gz"],
        }
        # Each row: (name, command, environment).
        rows = [("cat", ["sh", "-c", "cat in1.wib > out.wib"], None),
                ("cat10", ["sh", "-c", "cat in10.wib > out.wib"], None),
                ("gzip-6", ["sh", "-c", "gzip -6 -c in1.wib > out.wib.gz"], None)]
        if args.hdf5_only:
            rows = []
            words = {}
        for t in threads:
            for key, w in words.items():
                rows.append(("%s/%d" % (key, t), [program] + w, {"KELO_THREADS": str(t)}))
            if args.hdf5:
                for key, w in HDF5_WORDS.items():
                    rows.append(("%s/%d" % (key, t), [program] + w, {"KELO_THREADS": str(t)}))
        if baseline:
            for key, w in words.items():
                rows.append(("%s/today" % key, [baseline] + w, {"KELO_THREADS": "1"}))
            if args.hdf5:
                for t in threads:
                    rows.append(("h5-bslz4/%d/today" % t, [baseline] + HDF5_WORDS["h5-bslz4"],
                                 {"KELO_THREADS": str(t)}))

        load_before = os.getloadavg()
        times = {name: [] for name, _, _ in rows}
        cpu = {name: [] for name, _, _ in rows}
        for rep in range(args.reps):
            # A new order each repetition, so that no row always follows
            # the same one (a row after gzip or a long series pays for what
            # that left behind: a hot processor, pages to reclaim).
            for name, command, env in random.Random(rep).sample(rows, len(rows)):
                for f in ("out.wib", "out.wib.gz", "out.h5"):
                    if os.path.exists(os.path.join(work, f)):
                        os.remove(os.path.join(work, f))
                # Dirty pages that earlier rows left would be written back
                # inside the next run's fdatasync (the file system commits
                # them together): every row starts with none.
                os.sync()
                environment = dict(os.environ)
                environment.pop("KELO_THREADS", None)
                if env:
                    environment.update(env)
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                result = subprocess.run(command, cwd=work, env=environment, stdout=devnull,
                                        stderr=subprocess.PIPE)
                elapsed = time.perf_counter() - start
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[name].append(1000.0 * (after.ru_utime + after.ru_stime
                                           - before.ru_utime - before.ru_stime))
                if result.returncode != 0:
                    sys.exit("whole_runs.py: %s failed: %s" % (name, result.stderr.decode()))
                times[name].append(elapsed * 1000.0)
        load_after = os.getloadavg()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {name: statistics.median(t) for name, t in times.items()}
    print("machine: %s, %d online processors" % (cpu_name(), os.cpu_count()))
    print("load average before / after: %.1f / %.1f" % (load_before[0], load_after[0]))
    print("scratch directory in %s" % (args.scratch or tempfile.gettempdir()))
    fastest = {name: min(t) for name, t in times.items()}
    print("wall time of %d interleaved repetitions (ms): median (fastest-slowest), "
          "processor time (user + system) median" % args.reps)
    for name, _, _ in rows:
        print("  %-14s %8.1f   (%.0f-%.0f)   cpu %7.1f"
              % (name, median[name], fastest[name], max(times[name]),
                 statistics.median(cpu[name])))
    # The medians, and the fastest runs (what a run costs when the VM's
    # neighbours and the disk leave it alone).
    for label, figure in (("ratios of the medians", median), ("ratios of the fastest", fastest)):
        print(label + ":")
        for t in threads:
            m = lambda key: figure["%s/%d" % (key, t)]
            if args.hdf5:
                print("  %d thread(s), %d frames: bitshuffle/LZ4 HDF5 / Wib %.2f, "
                      "uncompressed HDF5 / Wib %.2f"
                      % (t, args.hdf5, m("h5-bslz4") / m("wib-series"),
                         m("h5-plain") / m("wib-series"))
                      + (", bitshuffle/LZ4 HDF5 / today %.2f (today / Wib %.2f)"
                         % (m("h5-bslz4") / figure["h5-bslz4/%d/today" % t],
                            figure["h5-bslz4/%d/today" % t] / m("wib-series"))
                         if baseline else ""))
            if args.hdf5_only:
                continue
            print("  %d thread(s): default / cat %.2f, series / cat %.2f, +var / default %.2f, "
                  "-ooff / default %.2f, -opix / default %.2f, .gz / gzip -6 %.2f"
                  % (t, m("default") / figure["cat"], m("series") / figure["cat10"],
                     m("var") / m("default"), m("ooff") / m("default"),
                     m("opix") / m("default"), m("gz") / figure["gzip-6"]))
            if baseline:
                print("  %d thread(s) / today: " % t + ", ".join(
                    "%s %.2f" % (key, m(key) / figure["%s/today" % key]) for key in words))


# The rows of the detector's series (--hdf5): each file filtered into a file
# of its own format.
HDF5_WORDS = {
    "wib-series": ["series.wib", "out.wib"],
    "h5-bslz4": ["series_bslz4.h5", "out.h5"],
    "h5-plain": ["series_plain.h5", "out.h5"],
}


def make_detector_series(build, work, frames):
    """The detector's series of --hdf5 in work: series.wib, series_bslz4.h5
    and series_plain.h5, the same uint32 pixels in each."""
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import numpy as np
        import h5py
        import hdf5plugin
        import kelo
    except ImportError as e:
        sys.exit("whole_runs.py: --hdf5 needs numpy, h5py, hdf5plugin (Debian's python3-h5py, "
                 "python3-hdf5plugin) and the build's Python module kelo: %s" % e)
    side = 2048
    rng = np.random.default_rng(27)
    rows, cols = np.mgrid[0:side, 0:side]
    radius = np.hypot(rows - 1000.0, cols - 1030.0)
    mean = 2.0 + 40.0 * np.exp(-(radius - 600.0) ** 2 / 800.0)
    files = []
    for name, options in (("series_bslz4.h5", hdf5plugin.Bitshuffle(nelems=0, cname="lz4")),
                          ("series_plain.h5", {})):
        h5 = h5py.File(os.path.join(work, name), "w")
        h5.attrs["default"] = "entry"
        entry = h5.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        entry.attrs["default"] = "data"
        group = entry.create_group("data")
        group.attrs["NX_class"] = "NXdata"
        group.attrs["signal"] = "data"
        files.append((h5, group.create_dataset("data", shape=(frames, side, side),
                                               dtype="uint32", chunks=(1, side, side),
                                               **options)))
    wib = os.path.join(work, "series.wib")
    for k in range(frames):
        frame = rng.poisson(mean).astype(np.uint32)
        hot = rng.integers(0, side * side, 40)
        frame.flat[hot] = 60000
        for _, dataset in files:
            dataset[k] = frame
        kelo.write(wib, frame, image=k + 1)
    for h5, _ in files:
        h5.close()


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


if __name__ == "__main__":
    main()
