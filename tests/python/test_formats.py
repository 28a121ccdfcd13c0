"""kelo.read, kelo.image_numbers and kelo.write, wibinfo and wib2png on TIFF,
FITS and CBF files, through the same library calls as Wib files; the files
are written and read back with the libraries users use for each format
(tifffile, astropy, pycbf), through tests/src/format_frames.py."""
import importlib.util
import sys

import numpy as np
import pytest

import kelo
from conftest import SOURCE, run, same_bits, spiky

sys.path.insert(0, str(SOURCE / "tests" / "src"))
import format_frames  # noqa: E402 (the path above)

# name ending, the Python module its files are written with, the element
# type kelo.write is given (CBF holds integers), images a file holds.
FORMATS = {
    "tif": ("tifffile", np.float32, 3),
    "fits": ("astropy", np.float32, 3),
    "cbf": ("pycbf", np.int32, 1),
}


@pytest.fixture(params=sorted(FORMATS))
def fmt(request, tmp_path):
    """A format's name ending; skips it when this build or Python lacks it."""
    ending = request.param
    module = FORMATS[ending][0]
    if importlib.util.find_spec(module) is None:
        pytest.skip(f"python3-{module} is missing")
    try:
        kelo.write(tmp_path / f"probe.{ending}", np.zeros((2, 2), np.int32))
    except kelo.WibError as error:
        pytest.skip(f"no {ending} files in this build: {error}")
    return ending


def stack_of(fmt):
    _, dtype, count = FORMATS[fmt]
    return np.stack([spiky((20, 30), seed=k) for k in range(count)]).astype(dtype)


def test_write_and_read_back(fmt, tmp_path):
    stack = stack_of(fmt)
    path = tmp_path / f"s.{fmt}"
    header = {"Title": "series", "PSize_1": "7.5e-05", "PSize_2": "7.5e-05",
              "SampleDistance": "0.25", "Center_1": "10.5", "Center_2": "12"}
    kelo.write(path, stack if len(stack) > 1 else stack[0], header)
    numbers = list(range(1, len(stack) + 1))
    assert kelo.image_numbers(path) == numbers
    for n, image in zip(numbers, stack):
        back, got = kelo.read(path, n)
        assert same_bits(back, image.astype(np.float32))
        assert got["Title"] == "series"
        for key in ("PSize_1", "PSize_2", "SampleDistance", "Center_1", "Center_2"):
            assert float(got[key]) == float(header[key]), key
        raw, got = kelo.read(path, n, raw=True)
        assert same_bits(raw, image)
    # The format's own library reads the same pixels.
    read = format_frames.images(path)
    assert len(read) == len(stack)
    for (_, pixels), image in zip(read, stack):
        assert np.array_equal(pixels, image)
        assert pixels.dtype.newbyteorder("=") == image.dtype


def test_a_series_from_image_101_compressed(fmt, tmp_path):
    """TIFF and FITS files start at any image and take gzip; images added
    with compression=None keep it; the format's library reads them."""
    if fmt == "cbf":
        pytest.skip("a CBF file holds one image")
    stack = stack_of(fmt)
    path = tmp_path / f"s.{fmt}"
    kelo.write(path, stack[:2], image=101, compression="gzip")
    kelo.write(path, stack[2], image=103)
    assert kelo.image_numbers(path) == [101, 102, 103]
    for n, image in zip((101, 102, 103), stack):
        assert same_bits(kelo.read(path, n, raw=True)[0], image)
    read = format_frames.images(path)
    assert [text.split("\n")[0] for text, _ in read] == [
        {"tif": "compression adobe_deflate", "fits": "compression gzip_1"}[fmt]] * 3
    for (_, pixels), image in zip(read, stack):
        assert np.array_equal(pixels, image)


def test_frames_the_formats_library_wrote(fmt, tmp_path):
    layout = {"tif": "tiles", "fits": "cube", "cbf": "byte_offset"}[fmt]
    name = str(tmp_path / ("in_%05d.cbf" if fmt == "cbf" else f"in.{fmt}"))
    frames = format_frames.frames("uint16", 500)
    {"tif": format_frames.write_tiff, "fits": format_frames.write_fits,
     "cbf": format_frames.write_cbf}[fmt](layout, frames, name)
    paths = [name % n for n in range(1, len(frames) + 1)] if fmt == "cbf" else [name]
    images = [(path, n) for path in paths for n in kelo.image_numbers(path)]
    assert len(images) == len(frames)
    for (path, n), frame in zip(images, frames):
        back, header = kelo.read(path, n)
        assert same_bits(back, frame.astype(np.float32))
        assert header["DataType"] == "UnsignedShort"


def test_float_data_to_a_cbf_file_are_refused(tmp_path):
    path = tmp_path / "out.cbf"
    try:
        kelo.write(path, np.zeros((4, 4), np.int32))
    except kelo.WibError as error:
        pytest.skip(f"no CBF files in this build: {error}")
    with pytest.raises(kelo.WibError, match=r"-type Signed32"):
        kelo.write(tmp_path / "float.cbf", np.ones((4, 4), np.float32))
    assert not (tmp_path / "float.cbf").exists()


def test_wibinfo_and_wib2png(fmt, tmp_path):
    stack = stack_of(fmt)
    kelo.write(tmp_path / f"s.{fmt}", stack if len(stack) > 1 else stack[0])
    kelo.write(tmp_path / "s.wib", stack.astype(np.float32), overwrite=True)
    listing = run(["tools/wibinfo", f"s.{fmt}"], tmp_path).stdout
    for n in range(1, len(stack) + 1):
        assert f"\n{n}.Image.Psd " in listing, listing
    assert "20x30" not in listing and "30x20" in listing, listing
    # The picture of an image is the picture of the same image of a Wib file.
    n = len(stack)
    run(["tools/wib2png", f"s.{fmt},{n}", "format.png"], tmp_path)
    run(["tools/wib2png", f"s.wib,{n}", "wib.png"], tmp_path)
    assert (tmp_path / "format.png").read_bytes() == (tmp_path / "wib.png").read_bytes()


def test_a_cut_file_names_itself(fmt, tmp_path):
    path = tmp_path / f"s.{fmt}"
    kelo.write(path, stack_of(fmt)[0])
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])
    with pytest.raises((kelo.WibError, OSError)) as error:
        kelo.read(path, 1)
    assert str(path) in str(error.value)
