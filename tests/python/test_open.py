"""kelo.open: Wib files as file objects, read lazily, memory-mapped; file
objects (io.BytesIO, open files) in place of paths."""
import gzip
import io
import os
import pathlib
import subprocess
import sys
import tracemalloc

import numpy as np
import pytest

import kelo
from conftest import same_bits, spiky, write_transposed


@pytest.fixture
def series(tmp_path):
    """Images 2, 3 and 7 of different types, image 3 with variances."""
    path = tmp_path / "series.wib"
    kelo.write(path, spiky((30, 40), seed=1), {"Title": "two"}, image=2)
    kelo.write(path, np.arange(12, dtype=np.int16).reshape(3, 4), {"Title": "three"}, image=3)
    kelo.write(path, np.full((3, 4), 2.5, np.float32), image=3, memory=-1)
    kelo.write(path, np.ones((5, 6), np.float64), {"Title": "seven"}, image=7)
    return path


def test_a_file_as_a_sequence_of_images(series):
    with kelo.open(series) as f:
        assert len(f) == 3 and f.image_numbers == [2, 3, 7]
        assert [im.number for im in f] == [2, 3, 7]
        assert 3 in f and 4 not in f
        for n in f.image_numbers:
            image = f[n]
            data, header = kelo.read(series, n, raw=True)
            assert image.shape == data.shape and image.dtype == data.dtype
            assert same_bits(np.asarray(image.data), data) and image.header == header
        assert f[3].header["Title"] == "three"
        assert same_bits(np.asarray(f.variance(3).data), np.full((3, 4), 2.5, np.float32))
        with pytest.raises(KeyError):
            f[4]
        with pytest.raises(KeyError):
            f.variance(2)
    assert f.closed
    with pytest.raises(ValueError, match="closed"):
        f[2].header
    with pytest.raises(ValueError, match="closed"):
        len(f)


def test_uncompressed_blocks_are_memory_maps(series):
    with kelo.open(series) as f:
        data = f[2].data
        assert isinstance(data, np.memmap) and not data.flags.writeable
        with pytest.raises(ValueError):
            data[0, 0] = 1


def test_blocks_that_are_read_whole(tmp_path):
    # Compressed blocks, files compressed whole, other byte orders, other
    # raster configurations and value offsets are read by the library.
    array = (np.arange(600, dtype=np.int32) % 17).reshape(20, 30)
    other = ">" if sys.byteorder == "little" else "<"
    cases = [("gzip.wib", array, dict(compression="gzip")),
             ("whole.wib.gz", array, dict(mode="new")),
             ("order.wib", array.astype(np.dtype("i4").newbyteorder(other)), {})]
    for name, stored, kwargs in cases:
        kelo.write(tmp_path / name, stored, **kwargs)
        with kelo.open(tmp_path / name) as f:
            data = f[1].data
            assert not isinstance(data, np.memmap) and data.dtype.isnative, name
            assert np.array_equal(data, array), name
    # Raster configuration 5 and a value offset.
    path = tmp_path / "raster.wib"
    write_transposed(path, array)
    with kelo.open(path) as f:
        assert not isinstance(f[1].data, np.memmap)
        assert same_bits(f[1].data, kelo.read(path, raw=True)[0])


def test_a_corner_of_a_large_image_costs_little_memory(tmp_path):
    # The growth of the peak resident memory of a process of its own, which
    # sees the library's buffers as well as numpy's: a corner of a 4096 x
    # 4096 image against the same from a 10 x 10 image (what a first call
    # costs whatever the size) and against a whole read (which shows that
    # the measure sees a read of the 64 MiB).
    path = tmp_path / "large.wib"
    kelo.write(path, np.broadcast_to(np.arange(4096, dtype=np.float32), (4096, 4096)))
    small = tmp_path / "small.wib"
    kelo.write(small, np.broadcast_to(np.arange(10, dtype=np.float32), (10, 10)))
    script = """
import sys
import numpy as np
import kelo
def peak():  # the peak resident memory of this process (not of its parent)
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024
before = peak()
if sys.argv[2] == "read":
    corner = kelo.read(sys.argv[1])[0][:10, :10].copy()
else:
    with kelo.open(sys.argv[1]) as f:
        corner = np.array(f[1].data[:10, :10])
assert np.array_equal(corner, np.broadcast_to(np.arange(10, dtype=np.float32), (10, 10)))
print(peak() - before)
"""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kelo.__file__).parents[1]))
    growth = {}
    for name, file, how in (("corner", path, "open"), ("small", small, "open"),
                            ("whole", path, "read")):
        done = subprocess.run([sys.executable, "-c", script, str(file), how], env=env,
                              capture_output=True, text=True, timeout=120, check=True)
        growth[name] = int(done.stdout)
    MiB = 1024 * 1024
    assert growth["corner"] - growth["small"] < 2 * MiB < 64 * MiB < growth["whole"], growth
    if "asan" not in os.environ.get("LD_PRELOAD", ""):  # (its shadow memory grows too)
        assert growth["corner"] < 2 * MiB, growth

    # numpy's allocations alone, in this process.
    tracemalloc.start()
    try:
        with kelo.open(path) as f:
            np.array(f[1].data[:10, :10])
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 2 * 1024 * 1024, f"{peak} bytes"


def test_append(tmp_path):
    path = tmp_path / "grown.wib"
    with kelo.open(path, "a") as f:
        assert len(f) == 0
        assert f.append(np.zeros((2, 3), np.float32), {"Title": "first"}) == 1
        assert f.append(np.ones((2, 2, 3), np.float32)) == 2  # a series: 2 and 3
        assert f.image_numbers == [1, 2, 3] and f[1].header["Title"] == "first"
    with kelo.open(path, "a") as f:
        assert f.append(np.full((2, 3), 4.0)) == 4
    with kelo.open(path) as f:
        assert len(f) == 4
        with pytest.raises(ValueError, match="mode 'a'"):
            f.append(np.zeros((2, 3)))
    with pytest.raises(FileNotFoundError):
        kelo.open(tmp_path / "missing.wib")


class Path:
    """A path-like object of its own."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_paths_of_every_kind(series):
    for path in (series, str(series), bytes(series), Path(str(series)), pathlib.PurePath(series)):
        with kelo.open(path) as f:
            assert f.image_numbers == [2, 3, 7] and f[7].header["Title"] == "seven"
            assert np.array_equal(f[7].data, np.ones((5, 6)))


def test_file_objects(tmp_path, series):
    content = series.read_bytes()
    buffer = io.BytesIO(b"ahead" + content)
    buffer.seek(5)
    assert kelo.image_numbers(buffer) == [2, 3, 7] and buffer.tell() == 5
    image, header = kelo.read(buffer, 3, raw=True)
    assert same_bits(image, kelo.read(series, 3, raw=True)[0]) and header["Title"] == "three"
    with kelo.open(buffer) as f:
        assert f.image_numbers == [2, 3, 7]
        data = f[2].data
    assert same_bits(np.asarray(data), kelo.read(series, 2, raw=True)[0])  # kept after close
    assert kelo.read(io.BytesIO(gzip.compress(content)), 7)[1]["Title"] == "seven"

    out = io.BytesIO()
    kelo.write(out, np.arange(6, dtype=np.int16).reshape(2, 3), {"Title": "into memory"})
    (tmp_path / "copy.wib").write_bytes(out.getvalue())
    back, header = kelo.read(tmp_path / "copy.wib", raw=True)
    assert back.tolist() == [[0, 1, 2], [3, 4, 5]] and header["Title"] == "into memory"
    with open(tmp_path / "file.wib", "wb") as f:
        kelo.write(f, np.ones((2, 2), np.float32))
    with open(tmp_path / "file.wib", "rb") as f:
        assert kelo.read(f)[0].tolist() == [[1, 1], [1, 1]]
    for call, error in ((lambda: kelo.read(io.StringIO("text")), TypeError),
                        (lambda: kelo.write(io.BytesIO(), np.ones(2), mode="old"), ValueError),
                        (lambda: kelo.open(io.BytesIO(content), "a"), ValueError),
                        (lambda: kelo.read(io.BytesIO(b"not a file")), kelo.WibError)):
        with pytest.raises(error):
            call()
