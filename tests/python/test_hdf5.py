"""kelo.read, kelo.image_numbers and kelo.write on HDF5/NeXus files, through
the same library calls as Wib files."""
import numpy as np
import pytest

import kelo
from conftest import run, same_bits, spiky

h5py = pytest.importorskip("h5py")


@pytest.fixture
def hdf5(tmp_path):
    """Skips the test when this build writes no HDF5 files."""
    try:
        kelo.write(tmp_path / "probe.h5", np.zeros((2, 2), np.float32))
    except kelo.WibError as error:
        pytest.skip(f"no HDF5 in this build: {error}")
    return tmp_path


def test_write_and_read_back(hdf5):
    stack = np.stack([spiky((20, 30), seed=k) for k in range(3)])
    path = hdf5 / "s.h5"
    kelo.write(path, stack, {"Title": "series", "Dummy": -1, "PSize_1": "7.5e-05"})
    assert kelo.image_numbers(path) == [1, 2, 3]
    for n, image in enumerate(stack, 1):
        back, header = kelo.read(path, n)
        assert same_bits(back, image)
        assert header["Title"] == "series" and float(header["PSize_1"]) == 7.5e-05
    # More images: the file is built anew with the old ones.
    kelo.write(path, stack[0], image=4)
    assert kelo.image_numbers(path) == [1, 2, 3, 4]
    assert same_bits(kelo.read(path, 4)[0], stack[0])
    # h5py finds the frames by the NeXus default rule.
    with h5py.File(path, "r") as f:
        entry = f[f.attrs["default"]]
        group = entry[entry.attrs["default"]]
        data = group[group.attrs["signal"]]
        assert data.shape == (4, 20, 30)
        assert same_bits(data[1], stack[1])


def test_a_dataset_named_and_the_program_on_it(hdf5):
    frames = np.arange(3 * 6 * 5, dtype=np.uint16).reshape(3, 6, 5)
    with h5py.File(hdf5 / "raw.h5", "w") as f:
        f.create_dataset("scan/frames", data=frames)
    name = str(hdf5 / "raw.h5") + "::/scan/frames"
    assert kelo.image_numbers(name) == [1, 2, 3]
    back, header = kelo.read(name, 2)
    assert same_bits(back, frames[1].astype(np.float32))
    assert header["DataType"] == "UnsignedShort"
    done = run(["kelo_filter", "raw.h5::/scan/frames,2,3", "out.wib"], hdf5)
    assert "(0 pixels changed)" in done.stdout
    assert kelo.image_numbers(hdf5 / "out.wib") == [2, 3]


def test_a_damaged_file_names_itself(hdf5):
    path = hdf5 / "s.h5"
    kelo.write(path, np.zeros((8, 8), np.float32))
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])
    with pytest.raises(kelo.WibError) as error:
        kelo.read(path, 1)
    assert str(path) in str(error.value)


def test_compression_and_a_series_that_starts_later(hdf5):
    stack = np.stack([spiky((20, 30), seed=k) for k in range(3)])
    path = hdf5 / "later.h5"
    kelo.write(path, stack, image=5, compression="bslz4")
    assert kelo.image_numbers(path) == [5, 6, 7]
    for n, image in enumerate(stack, 5):
        assert same_bits(kelo.read(path, n)[0], image)
    with h5py.File(path, "r") as f:
        data = f["entry/data/data"]
        assert data.attrs["first_image_number"] == 5
        assert list(data._filters) == ["32008"]
    # A gap is refused and leaves the file as it was.
    before = path.read_bytes()
    with pytest.raises(kelo.WibError) as error:
        kelo.write(path, stack[0], image=9)
    assert "would leave image 8 missing" in str(error.value)
    assert path.read_bytes() == before


def test_images_added_without_a_compression_keep_the_files(hdf5):
    stack = np.stack([spiky((20, 30), seed=k) for k in range(4)])
    path = hdf5 / "added.h5"
    kelo.write(path, stack[:2], compression="gzip")
    kelo.write(path, stack[2], image=3)
    kelo.write(path, stack[3], image=4, compression=None)
    with h5py.File(path, "r") as f:
        data = f["entry/data/data"]
        assert list(data._filters) == ["gzip"]
        assert np.array_equal(data[...], stack)
    # A compression given decides.
    kelo.write(path, stack[0], image=5, compression="none")
    with h5py.File(path, "r") as f:
        assert list(f["entry/data/data"]._filters) == []
