"""Shared helpers of the Python module's tests.

The tests run against the module and the programs of one build tree, named
by KELO_BUILD_DIR (ctest sets it, with PYTHONPATH=<build>/python).
"""
import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

BUILD = pathlib.Path(os.environ.get("KELO_BUILD_DIR", "build")).resolve()
SOURCE = pathlib.Path(__file__).resolve().parents[2]

# The tests of an installed package (test_wheel.py) name where it must come
# from.
if "KELO_EXPECT_PACKAGE" in os.environ:
    import kelo
    assert pathlib.Path(kelo.__file__).is_relative_to(os.environ["KELO_EXPECT_PACKAGE"]), \
        kelo.__file__


def run(args, cwd, check=True):
    """Runs a program of the build tree; returns the finished process."""
    program = str(BUILD / args[0])
    done = subprocess.run([program, *map(str, args[1:])], cwd=cwd, capture_output=True,
                          text=True, env={**os.environ, "LC_ALL": "C"})
    if check and done.returncode != 0:
        raise AssertionError(f"{args} exited {done.returncode}:\n{done.stdout}\n{done.stderr}")
    return done


def changed_counts(stdout):
    """The counts of the program's lines " (N pixels changed)", in order."""
    return [int(n) for n in re.findall(r" \((\d+) pixels changed\)", stdout)]


def same_bits(a, b):
    """Equal shapes, dtypes and bit patterns (NaN and -0.0 included)."""
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


@pytest.fixture
def sample(tmp_path):
    """A sample series of two 96 x 80 images with spikes and a dummy block."""
    path = tmp_path / "sample.wib"
    run(["tools/make_sample_series", path, 2, 96, 80], tmp_path)
    return path


def spiky(shape, seed, dummies=0.0, dummy=-1.0):
    """Counting noise on a slope with single-pixel spikes (and dummies)."""
    rng = np.random.default_rng(seed)
    rows, columns = np.indices(shape)
    image = rng.poisson(200 + 3 * rows + columns).astype(np.float32)
    image[rng.random(shape) < 0.01] += 5000
    image[rng.random(shape) < dummies] = dummy
    return image


def is_dummy(values, dummy, ddummy):
    """The dummy test of the filter (float32 difference, double comparison)."""
    defined = abs(dummy) > max(ddummy, 0.1)
    return defined & (np.abs(values - np.float32(dummy)) <= np.float32(ddummy))


def assert_like_program(out, written, dummy, ddummy):
    """out equals the program's written image bit for bit, except that the
    program marks some dummy pixels in the corner as dummy + ddummy/2 (still
    dummies)."""
    dummies = is_dummy(out, dummy, ddummy)
    assert np.array_equal(is_dummy(written, dummy, ddummy), dummies)
    assert out[~dummies].tobytes() == written[~dummies].tobytes()


def write_transposed(path, array):
    """Writes a 2-D array stored transposed (raster configuration 5) with a
    value offset of 10: a file of the transposed array with its dimensions
    exchanged and the keys put into the header's padding."""
    import kelo
    kelo.write(path, array.T.copy())
    rows, columns = array.shape
    data = path.read_bytes()
    data = data.replace(f"Dim_1 = {rows} ;".encode(), f"Dim_1 = {columns} ;".encode(), 1)
    data = data.replace(f"Dim_2 = {columns} ;".encode(), f"Dim_2 = {rows} ;".encode(), 1)
    row = b"\r\n" + b" " * 78 + b"\r\n"
    keys = b"DataRasterConfiguration = 5 ; DataValueOffset = 10 ;".ljust(78)
    assert row in data
    path.write_bytes(data.replace(row, b"\r\n" + keys + b"\r\n", 1))
