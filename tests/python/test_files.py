"""kelo.read, kelo.write and kelo.image_numbers against the Wib library."""
import errno
import gzip
import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest

import kelo
from conftest import same_bits, write_transposed

DTYPES = ["u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f4", "f8"]
TYPE_NAMES = {"u1": "UnsignedByte", "i1": "SignedByte", "u2": "UnsignedShort",
              "i2": "SignedShort", "u4": "UnsignedInteger", "i4": "SignedInteger",
              "u8": "Unsigned64", "i8": "Signed64", "f4": "FloatValue", "f8": "DoubleValue"}


def extremes(code):
    """A 3 x 5 array of the type's extreme and ordinary values."""
    dtype = np.dtype(code)
    info = np.iinfo(dtype) if dtype.kind in "ui" else np.finfo(dtype)
    values = [info.min, info.max, 0, 1, 7, 100, 127, 3, 2, 9, 11, 12, 13, 14, 5]
    if dtype.kind == "f":
        values[5:8] = [-2.5, 1e-30, np.float32(0.1)]
    return np.array(values, dtype=dtype).reshape(3, 5)


def binary_section(path):
    """The bytes after the first header (a file written without general block)."""
    data = pathlib.Path(path).read_bytes()
    size = int(data.split(b"WIB_HeaderSize = ")[1].split(b" ")[0])
    return data[size:]


@pytest.mark.parametrize("order", ["<", ">"])
@pytest.mark.parametrize("code", DTYPES)
def test_every_data_type_and_byte_order_round_trips(tmp_path, code, order):
    array = extremes(code).astype(np.dtype(code).newbyteorder(order))
    path = tmp_path / "types.wib"
    kelo.write(path, array, {"Title": code}, image=2)

    # The file holds the array's own bytes, described by its header.
    assert binary_section(path).startswith(array.tobytes())
    raw, header = kelo.read(path, 2, raw=True)
    assert header["DataType"] == TYPE_NAMES[code]
    big = order == ">" if array.itemsize > 1 else sys.byteorder == "big"  # '|': the machine's
    assert header["ByteOrder"] == ("HighByteFirst" if big else "LowByteFirst")
    assert (header["Dim_1"], header["Dim_2"], header["Title"]) == ("5", "3", code)
    assert raw.dtype == np.dtype(code) and raw.dtype.isnative
    assert same_bits(raw, array.astype(np.dtype(code)))

    # Without raw: float32 as the program reads it.
    image, _ = kelo.read(path, 2)
    assert image.dtype == np.float32 and image.shape == (3, 5)
    with np.errstate(over="ignore"):  # float64 extremes become infinities
        assert np.array_equal(image, array.astype(np.float32))


@pytest.mark.parametrize("compression, name", [("gzip", "GzipCompression"),
                                               ("z", "ZCompression"),
                                               ("GzipCompression", "GzipCompression"),
                                               (None, "None")])
def test_compressed_blocks(tmp_path, compression, name):
    array = np.arange(64 * 48, dtype=np.int32).reshape(48, 64) % 17
    path = tmp_path / "packed.wib"
    kelo.write(path, array, compression=compression)
    raw, header = kelo.read(path, raw=True)
    assert header["Compression"] == name
    assert same_bits(raw, array)
    if compression:
        assert len(binary_section(path)) < array.nbytes


@pytest.mark.parametrize("suffix", [".gz", ".Z"])
def test_compressed_files(tmp_path, suffix):
    array = np.linspace(0, 1, 600, dtype=np.float32).reshape(20, 30)
    path = tmp_path / ("whole.wib" + suffix)
    kelo.write(path, array, {"Title": "whole"}, mode="new")
    if suffix == ".gz":  # a real gzip file around a Wib file
        assert gzip.decompress(path.read_bytes()).startswith(b"{\r\n")
    image, header = kelo.read(path)
    assert same_bits(image, array) and header["Title"] == "whole"
    assert kelo.image_numbers(path) == [1]


def test_raster_configuration_and_value_offset(tmp_path):
    # A 3 x 2 image stored transposed (raster configuration 5), high byte
    # first, with a value offset of 10.
    standard = np.array([[1, 2, 3], [4, 5, 6]], dtype=">u2")
    path = tmp_path / "raster.wib"
    write_transposed(path, standard)

    image, header = kelo.read(path)
    assert np.array_equal(image, standard.astype(np.float32) + 10)
    raw, _ = kelo.read(path, raw=True)
    assert raw.dtype == np.uint16 and np.array_equal(raw, standard)
    assert (header["DataRasterConfiguration"], header["DataValueOffset"]) == ("5", "10")


@pytest.mark.parametrize("shape", [(7,), (2, 2, 3, 4), (1, 1)])
def test_arrays_of_other_dimensions(tmp_path, shape):
    array = np.arange(np.prod(shape), dtype=np.float32).reshape(shape)
    kelo.write(tmp_path / "dims.wib", array)
    image, header = kelo.read(tmp_path / "dims.wib")
    assert same_bits(image, array)
    assert [header[f"Dim_{i + 1}"] for i in range(len(shape))] == [str(n) for n in shape[::-1]]


def test_header_values_round_trip(tmp_path):
    header = {
        "Title": "a;b{c}d\\e\nnext line",
        "Spaces": "  both ends  ",
        "Empty": "",
        "Long": "x" * 3000,  # stored as continuation keys, read back joined
        "Unicode": "Å 3 µm",
        "Bytes": "\udcb4 raw byte",  # a byte that is not UTF-8
        "Count": 42,
        "Wavelength": 1.5e-10,
        "Single": np.float32(0.1),
        "Flag": True,  # written as str() writes it
        "Off": np.bool_(False),
        "Dummy": -1,
    }
    kelo.write(tmp_path / "keys.wib", np.zeros((2, 2), np.float32), header)
    _, back = kelo.read(tmp_path / "keys.wib")
    for key, value in header.items():
        assert back[key] == (value if isinstance(value, str) else str(value)), key
    # In the order of a written header: the data description first.
    assert list(back)[:5] == ["ByteOrder", "DataType", "Dim_1", "Dim_2", "Title"]
    # Written again, the header reproduces itself (the library's keys
    # describe the new data).
    kelo.write(tmp_path / "keys.wib", np.ones(3, np.int16), back, image=2)
    _, again = kelo.read(tmp_path / "keys.wib", 2)
    library = {"ByteOrder", "DataType", "Dim_1", "Dim_2", "Compression", "HeaderID", "Image",
               "Size"}
    assert {k: v for k, v in again.items() if k not in library} \
        == {k: v for k, v in back.items() if k not in library}
    assert (again["DataType"], again["Dim_1"]) == ("SignedShort", "3")


@pytest.mark.parametrize("key, error", [
    ("K" * 65, ValueError), (" Lead", ValueError), ("Trail ", ValueError),
    ("a=b", ValueError), ("a;b", ValueError), ("a{", ValueError), ("WIB_HeaderSize", ValueError),
    ("wib_x", ValueError), ("Title~1", ValueError), ("Tab\there", ValueError),
    ("Größe", ValueError), (1, TypeError), (b"Title", TypeError),
])
def test_header_keys_that_cannot_be_written(tmp_path, key, error):
    with pytest.raises(error):
        kelo.write(tmp_path / "k.wib", np.zeros(2), {key: "v"})
    assert not (tmp_path / "k.wib").exists()


def test_header_keys_at_the_limits(tmp_path):
    header = {"K" * 64: "64", "Title~x": "not continued", "Note~0": "zero", "A b": "inner space"}
    kelo.write(tmp_path / "k.wib", np.zeros(2), header)
    _, back = kelo.read(tmp_path / "k.wib")
    assert {k: back[k] for k in header} == header


@pytest.mark.parametrize("value, error", [([1, 2], TypeError), (None, TypeError),
                                          (1 + 2j, TypeError), ("a\0b", ValueError)])
def test_header_values_that_cannot_be_written(tmp_path, value, error):
    with pytest.raises(error):
        kelo.write(tmp_path / "v.wib", np.zeros(2), {"Key": value})


@pytest.mark.parametrize("array", [
    np.zeros((2, 2), bool), np.zeros((2, 2), np.complex64), np.zeros((2, 2), np.float16),
    np.array([["a"]]), np.array([[object()]]), np.zeros((2, 2), "datetime64[s]"),
    np.float32(1), np.zeros((0, 3), np.float32),
    np.ma.masked_array(np.zeros((2, 2), np.float32), mask=[[1, 0], [0, 0]]),
])
def test_arrays_that_cannot_be_written(tmp_path, array):
    with pytest.raises(ValueError):
        kelo.write(tmp_path / "a.wib", array)
    assert not (tmp_path / "a.wib").exists()


@pytest.mark.parametrize("kwargs, error", [
    ({"mode": "append"}, ValueError), ({"mode": "read"}, ValueError), ({"memory": 0}, ValueError),
    ({"compression": "bzip2"}, ValueError), ({"compression": 2}, ValueError),
    ({"header": [("Key", "value")]}, TypeError),
    ({"header": type("Pairs", (), {"items": lambda self: [["Key", "value"]]})()}, TypeError),
    ({"header": type("Triples", (), {"items": lambda self: [("Key", "v", 1)]})()}, TypeError),
])
def test_write_arguments_that_are_refused(tmp_path, kwargs, error):
    with pytest.raises(error):
        kelo.write(tmp_path / "w.wib", np.zeros(2), **kwargs)
    assert not (tmp_path / "w.wib").exists()


def test_existing_images_are_never_overwritten(tmp_path):
    path = tmp_path / "out.wib"
    kelo.write(path, np.full((4, 4), 1, np.float32))
    kelo.write(path, np.full((4, 4), -1, np.float32), memory=-1)
    before = path.read_bytes()
    for mode in ("any", "old"):
        with pytest.raises(FileExistsError) as info:
            kelo.write(path, np.zeros((4, 4), np.float32), mode=mode)
        assert info.value.errno == errno.EEXIST and info.value.filename == str(path)
        assert "ImageProtected" in str(info.value)
    assert path.read_bytes() == before
    kelo.write(path, np.full((4, 4), 2, np.float32), image=2, mode="old")
    assert kelo.image_numbers(path) == [1, 2] and kelo.image_numbers(path, -1) == [1]
    # "new" starts the file again.
    kelo.write(path, np.full((4, 4), 3, np.float32), image=5, mode="new")
    assert kelo.image_numbers(path) == [5]
    with pytest.raises(FileNotFoundError):
        kelo.write(tmp_path / "missing.wib", np.zeros(2), mode="old")
    assert not (tmp_path / "missing.wib").exists()


def test_image_numbers(tmp_path):
    path = tmp_path / "numbers.wib"
    for n in (10, -3, 2, 7):
        kelo.write(path, np.full(3, n, np.int16), image=n)
    kelo.write(path, np.zeros(3, np.int16), image=7, memory=-1)
    assert kelo.image_numbers(path) == [-3, 2, 7, 10]
    assert kelo.image_numbers(path, memory=-1) == [7]
    assert kelo.image_numbers(path, memory=3) == []
    assert [kelo.read(path, n, raw=True)[0][0] for n in kelo.image_numbers(path)] == [-3, 2, 7, 10]


def test_paths_of_every_kind(tmp_path):
    name = tmp_path / "naïve name.wib"
    kelo.write(str(name), np.ones(2))
    for path in (name, str(name), os.fsencode(name)):
        assert kelo.read(path)[0].tolist() == [1.0, 1.0]
    with pytest.raises(ValueError):
        kelo.read(str(name) + "\0x")
    with pytest.raises(TypeError):
        kelo.read(3.5)


def damaged_files(tmp_path):
    good = tmp_path / "good.wib"
    kelo.write(good, np.arange(1024, dtype=np.float32).reshape(32, 32), {"Title": "good"})
    data = good.read_bytes()
    files = {
        "truncated data": data[:-1024],
        "cut in the header": data[:100],
        "brace in a key": data.replace(b"Title", b"Ti}le"),
        "text": b"not a Wib file at all\n",
        "dimension not a number": data.replace(b"Dim_1 = 32 ;", b"Dim_1 = xy ;"),
        "unknown data type": data.replace(b"DataType = FloatValue ;", b"DataType = Nothing   ;"),
    }
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
    return files


def test_errors_raise_oserror_with_the_library_text(tmp_path):
    damaged_files(tmp_path)
    texts = {}
    for name in ("truncated data", "cut in the header", "brace in a key", "text",
                 "dimension not a number", "unknown data type"):
        with pytest.raises(kelo.WibError) as info:
            kelo.read(tmp_path / name)
        e = info.value
        assert isinstance(e, OSError) and e.filename == str(tmp_path / name)
        assert e.strerror and e.errval > 0 and str(e).startswith(e.strerror + ": ")
        texts[name] = e.strerror
    assert texts["truncated data"] == "CouldNotGetBinaryArray"
    assert texts["text"] == "CannotOpenAsBslFile"

    with pytest.raises(FileNotFoundError) as info:
        kelo.read(tmp_path / "nowhere.wib")
    assert info.value.errno == errno.ENOENT and "FileNotFound" in str(info.value)
    with pytest.raises(FileNotFoundError):
        kelo.image_numbers(tmp_path / "nowhere.wib")
    with pytest.raises(kelo.WibError) as info:
        kelo.read(tmp_path / "good.wib", image=4)
    assert info.value.strerror == "CouldNotFindHeader"
    assert str(info.value).endswith("(image 4, memory 1)")
    with pytest.raises(kelo.WibError):
        kelo.read(tmp_path)  # a directory
    with pytest.raises(kelo.WibError):
        kelo.write(tmp_path, np.zeros(2))


def test_a_failed_write_leaves_the_file_as_it_was(tmp_path):
    # Writes that fail at the disk (here: beyond the process's file size
    # limit) must neither replace the file they were to replace nor keep
    # entries of the library's file table: more failures than the table has
    # entries, then a write that succeeds.
    path = tmp_path / "kept.wib"
    kelo.write(path, np.arange(4, dtype=np.float32).reshape(2, 2), {"Title": "kept"})
    before = path.read_bytes()
    script = """
import resource, signal, sys
import numpy as np
import kelo
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (100000, hard))
for k in range(40):
    for mode in ("new", "any"):
        try:
            kelo.write(sys.argv[1], np.zeros((300, 300), np.float32), image=2, mode=mode)
            sys.exit("written beyond the limit")
        except kelo.WibError:
            pass
resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
kelo.write(sys.argv[1], np.ones((2, 2), np.float32), image=3)
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(kelo.__file__)))
    done = subprocess.run([sys.executable, "-c", script, str(path)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert path.read_bytes().startswith(before)
    assert kelo.image_numbers(path) == [1, 3]
    assert kelo.read(path)[1]["Title"] == "kept"


def test_pipes_are_refused_without_waiting(tmp_path):
    fifo = tmp_path / "pipe.wib"
    os.mkfifo(fifo)
    for call in (kelo.read, kelo.image_numbers):
        with pytest.raises(OSError) as info:
            call(fifo)
        assert info.value.errno == errno.EINVAL and "not a regular file" in str(info.value)


def test_threads_share_the_library_safely(tmp_path):
    # Every thread writes, lists and reads files of its own, all at once;
    # the library's one file table must keep them apart.
    errors = []

    def work(k):
        try:
            for n in range(1, 6):
                array = np.full((16, 8 + k), k * 100 + n, np.int32)
                kelo.write(tmp_path / f"t{k}.wib", array, {"Thread": k}, image=n)
            assert kelo.image_numbers(tmp_path / f"t{k}.wib") == [1, 2, 3, 4, 5]
            for n in range(1, 6):
                image, header = kelo.read(tmp_path / f"t{k}.wib", n, raw=True)
                assert header["Thread"] == str(k) and image.shape == (16, 8 + k)
                assert (image == k * 100 + n).all()
            with pytest.raises(FileExistsError):
                kelo.write(tmp_path / f"t{k}.wib", np.zeros(1), image=3)
        except BaseException as e:  # noqa: B036 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
