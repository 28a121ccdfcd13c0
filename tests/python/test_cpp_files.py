"""kelo.read on every file the C++ test programs write."""
import os
import subprocess

import numpy as np
import pytest

import kelo
from conftest import BUILD


def test_every_file_the_cpp_tests_write(tmp_path):
    # The C++ test programs leave a copy of each scratch directory here;
    # every file in them either reads (first image of memories 1 and -1,
    # float and raw consistent with each other and with the header) or
    # raises an OSError.
    keep = tmp_path / "kept"
    keep.mkdir()
    env = {**os.environ, "KELO_KEEP_TEST_FILES": str(keep), "LC_ALL": "C"}
    tests = BUILD / "tests"
    programs = sorted(tests.glob("wibpack_*_tests")) + [tests / "kelopack_tests", tests / "src_tests"]
    for program in programs:
        subprocess.run([str(program)], cwd=tmp_path, env=env, capture_output=True, check=True)
    files = [p for p in keep.rglob("*") if p.is_file()]
    assert len(files) > 100
    read = 0
    for path in files:
        for memory in (1, -1):
            try:
                numbers = kelo.image_numbers(path, memory)
            except OSError:
                continue
            for n in numbers[:1]:
                try:
                    image, header = kelo.read(path, n, memory)
                except OSError:
                    with pytest.raises(OSError):
                        kelo.read(path, n, memory, raw=True)
                    continue
                raw, _ = kelo.read(path, n, memory, raw=True)
                dims = [int(header[f"Dim_{i}"]) for i in range(1, image.ndim + 1)]
                assert image.shape == tuple(dims[::-1]) == raw.shape, path
                offset = int(header.get("DataValueOffset", "0"))
                with np.errstate(all="ignore"):  # NaN and infinities compare as such
                    expected = (raw.astype(np.float64) + offset).astype(np.float32)
                assert np.array_equal(expected, image, equal_nan=True), path
                read += 1
    assert read > 100
