"""kelo.write as users of astropy and tifffile expect it: series, overwrite,
headers of other formats."""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import kelo
from conftest import changed_counts, run, same_bits, spiky


def test_a_3d_array_is_a_series(tmp_path):
    stack = np.stack([spiky((40, 50), seed=k) for k in range(3)])
    kelo.write(tmp_path / "s.wib", stack, {"Title": "series", "Dummy": -1})
    assert kelo.image_numbers(tmp_path / "s.wib") == [1, 2, 3]
    for n, image in enumerate(stack, 1):
        back, header = kelo.read(tmp_path / "s.wib", n)
        assert same_bits(back, image) and header["Title"] == "series"
    # The program filters it as a series.
    done = run(["kelo_filter", "s.wib", "out.wib"], tmp_path)
    assert len(changed_counts(done.stdout)) == 3
    # From image 5 on, and refused as a whole when one of them exists.
    kelo.write(tmp_path / "s.wib", stack[:2], image=5)
    before = (tmp_path / "s.wib").read_bytes()
    with pytest.raises(FileExistsError, match="image 5"):
        kelo.write(tmp_path / "s.wib", stack, image=4)
    assert (tmp_path / "s.wib").read_bytes() == before
    assert kelo.image_numbers(tmp_path / "s.wib") == [1, 2, 3, 5, 6]


def test_overwrite_replaces_the_file(tmp_path):
    path = tmp_path / "o.wib"
    kelo.write(path, np.zeros((4, 4), np.float32), image=1)
    kelo.write(path, np.zeros((4, 4), np.float32), image=2)
    with pytest.raises(FileExistsError):
        kelo.write(path, np.ones((3, 3), np.int16))
    kelo.write(path, np.ones((3, 3), np.int16), {"Title": "new"}, overwrite=True)
    assert kelo.image_numbers(path) == [1]
    back, header = kelo.read(path, raw=True)
    assert back.dtype == np.int16 and header["Title"] == "new"
    # A missing file is made, and a write that fails keeps the old file.
    kelo.write(tmp_path / "fresh.wib", np.ones((2, 2)), overwrite=True, mode="new")
    assert kelo.image_numbers(tmp_path / "fresh.wib") == [1]
    before = path.read_bytes()
    with pytest.raises(kelo.WibError):
        noise = np.random.default_rng(0).random((10, 10))  # does not compress
        kelo.write(path, noise, overwrite=True, compression="gzip")
    assert path.read_bytes() == before and sorted(os.listdir(tmp_path)) == ["fresh.wib", "o.wib"]


class FitsLikeHeader:
    """A header as astropy.io.fits gives it: repeated COMMENT and HISTORY
    cards, blank keys, bool, int, float and str values."""

    def items(self):
        return [("SIMPLE", True), ("BITPIX", -32), ("NAXIS", 2), ("EXPTIME", 1.5),
                ("OBJECT", "sample 7"), ("COMMENT", "first comment"), ("", ""),
                ("COMMENT", "second comment"), ("HISTORY", "reduced"), ("   ", "blank"),
                ("FLAG", np.bool_(False))]


def test_a_fits_like_header(tmp_path):
    with pytest.warns(kelo.WibWarning, match="5 cards without a value left out") as caught:
        kelo.write(tmp_path / "f.wib", np.zeros((2, 2), np.float32), FitsLikeHeader())
    assert "'COMMENT'" in str(caught[0].message) and "'HISTORY'" in str(caught[0].message)
    _, header = kelo.read(tmp_path / "f.wib")
    assert {k: header[k] for k in ("SIMPLE", "BITPIX", "NAXIS", "EXPTIME", "OBJECT", "FLAG")} \
        == {"SIMPLE": "True", "BITPIX": "-32", "NAXIS": "2", "EXPTIME": "1.5",
            "OBJECT": "sample 7", "FLAG": "False"}
    assert not any(k in header for k in ("COMMENT", "HISTORY", ""))


def test_a_series_that_fails_part_way(tmp_path):
    # Beyond the process's file size limit: with 'new' the file stays as it
    # was; with 'any' the images before the one that failed are kept whole,
    # and the exception names that image.
    path = tmp_path / "s.wib"
    kelo.write(path, np.zeros((2, 2), np.float32), {"Title": "kept"})
    before = path.read_bytes()
    script = """
import resource, signal, sys
import numpy as np
import kelo
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (300000, resource.RLIM_INFINITY))
for mode in ("new", "any"):
    try:
        kelo.write(sys.argv[1], np.ones((3, 200, 200), np.float32), image=2, mode=mode)
    except kelo.WibError as e:
        print(mode, str(e).splitlines()[0])
"""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kelo.__file__).parents[1]))
    done = subprocess.run([sys.executable, "-c", script, str(path)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.splitlines() == [
        f"new WriteDataError: {str(path)!r} (image 3, memory 1)",
        f"any WriteDataError: {str(path)!r} (image 3, memory 1)"]
    assert path.read_bytes().startswith(before) and kelo.image_numbers(path) == [1, 2]
    assert same_bits(kelo.read(path, 2)[0], np.ones((200, 200), np.float32))
