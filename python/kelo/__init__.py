"""Wib files and the peak filter of kelo_filter, for numpy.

read, write, image_numbers and open use the program's own Wib file library,
so that Python sees exactly what the program reads and writes; peakfilter
and ring_mask are the program's filter and weighting mask, bit for bit.
Images are numpy arrays of shape (Dim_2, Dim_1): rows, then columns.

    import kelo
    image, header = kelo.read("sample.wib", image=1)
    out, bad = kelo.peakfilter(image, dummy=float(header.get("Dummy", 0)))
    kelo.write("filtered.wib", out, {"Dummy": header.get("Dummy", "0")})

    with kelo.open("scan.wib") as f:          # lazy: nothing read yet
        for im in f:                          # the images in number order
            print(im.number, im.header["Title"], im.data[:10, :10].mean())

Missing pixels: NaN and the masked pixels of a numpy masked array carry no
data, like the pixels equal to the dummy value: peakfilter never uses them
for a mean and never changes them; write writes the masked pixels of a
masked array as the stated dummy value (header key Dummy).

Errors: files that cannot be found raise FileNotFoundError, images that
exist already FileExistsError, failures of the Wib library kelo.WibError
(an OSError, with the library's details); bad arguments raise ValueError or
TypeError naming the argument.  What the library reports about a file it
could still read comes as a kelo.WibWarning through the warnings module;
nothing is printed on standard error.

Threads: the functions may be called from several threads.  File
operations take turns; peakfilter releases the interpreter lock, so filter
runs go on side by side in a thread pool:

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(2) as pool:
        results = list(pool.map(lambda im: kelo.peakfilter(im, dummy=-1.0), images))

Measured with bench/kelo_python_threads.py (8 images of 1024 x 1024, mode
1, KELO_THREADS=1 so that each call uses one thread; the pool sizes take
turns, fastest of 40) on a 2-core AMD EPYC VM under a load of 12.6 from
other work:

    workers   8 images   speed-up
    1         0.384 s    1.00
    2         0.231 s    1.66

Under that load single runs of the comparison ranged from 1.1 to 1.8.
Without KELO_THREADS=1 each call already uses the machine's cores itself.
"""
import builtins
import contextlib
import numbers
import operator
import os
import shutil
import tempfile
import warnings
import weakref

import numpy as np

from . import _kelo
from ._kelo import WibError, WibWarning, __version__

__all__ = ["read", "write", "image_numbers", "open", "ring_mask", "peakfilter", "WibFile",
           "Image", "WibError", "WibWarning", "__version__"]

# The program's defaults of its filter parameters (numbers in its table of
# parameters), and of DDummy.
_RMSK, _MODE, _NPAS = (int(_kelo.filter_defaults[k]) for k in ("rmsk", "mode", "npas"))
_W, _WA, _A, _CHI2, _MAX, _GROW = (float(_kelo.filter_defaults[k])
                                   for k in ("w", "wa", "a", "chi2", "max", "grow"))
_DDUMMY = 0.1
# The dummy convention: no value is a dummy unless |dummy| exceeds this and
# ddummy.
_MIN_DDUMMY = _kelo.min_ddummy
# Largest mask radius: a mask side of at most 32767 pixels.
_MAX_RMSK = 16383


# --- Argument checks: TypeError for a wrong type, ValueError for a wrong
# value, each naming the argument.

def _integer(name, value, minimum=None, maximum=None):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    value = operator.index(value)
    if minimum is not None and value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {value}")
    if maximum is not None and value > maximum:
        raise ValueError(f"{name} must be at most {maximum}, not {value}")
    return value


def _real(name, value, minimum=None, nonzero=False, nan=False, infinite=False):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    value = float(value)
    if np.isnan(value):
        if not nan:
            raise ValueError(f"{name} must be a number, not nan")
        return value
    if np.isinf(value) and not infinite:
        raise ValueError(f"{name} must be finite, not {value}")
    if minimum is not None and value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {value}")
    if nonzero and value == 0:
        raise ValueError(f"{name} must not be 0")
    return value


def _boolean(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def _memory(value):
    memory = _integer("memory", value)
    if memory == 0:
        raise ValueError("memory must not be 0 (the general block, which holds no data)")
    return memory


# --- Files

def _is_file_object(path):
    """An open file or io.BytesIO rather than a path."""
    return (hasattr(path, "read") or hasattr(path, "write")) and not isinstance(
        path, (str, bytes, os.PathLike))


def _file_copy(fileobj, directory):
    """The content of a readable binary file object, from its position on,
    as a file in directory (named by its compression, which the library
    tells by the name); the object's position is kept where it can be."""
    if not hasattr(fileobj, "read"):
        raise ValueError("path: the file object is not readable")
    start = fileobj.tell() if getattr(fileobj, "seekable", lambda: False)() else None
    data = fileobj.read()
    if start is not None:
        fileobj.seek(start)
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("path: file objects must be opened in binary mode")
    data = bytes(data)
    suffix = {b"\x1f\x8b": ".wib.gz", b"\x1f\x9d": ".wib.Z"}.get(data[:2], ".wib")
    path = os.path.join(directory, "file" + suffix)
    with builtins.open(path, "wb") as f:
        f.write(data)
    return path


@contextlib.contextmanager
def _readable(path):
    """path itself, or a temporary copy of a file object's content."""
    if not _is_file_object(path):
        yield path
        return
    with tempfile.TemporaryDirectory(prefix="kelo-") as directory:
        yield _file_copy(path, directory)


def read(path, image=1, memory=1, *, raw=False):
    """Read one image of a Wib file: (array, header).

    The array has the shape (Dim_2, Dim_1) and, like the program's input
    images, the values as float32 with the block's value offset added, in
    machine byte order and raster configuration 1 (the orientation the
    program works in).  With raw=True it has the file's own data type
    instead (an integer type, float32 or float64) and the stored values,
    without the offset (which the header gives as DataValueOffset).
    Compressed blocks and .gz or .Z files are read as the program reads
    them.

    header maps every key of the block (and of the file's general block) to
    its value as str, in the order of a written header; continued values
    are joined.  memory -1 holds the variances of memory 1.  path is a str,
    bytes or path-like object, or a file object opened for reading in
    binary mode (an open file, io.BytesIO), read from its position on
    (which it keeps where it can).

        image, header = kelo.read("scan.wib", 3)
        print(image.shape, header["Dummy"])

    Raises FileNotFoundError, kelo.WibError (for example CouldNotFindHeader
    when the image does not exist)."""
    image, memory, raw = _integer("image", image), _memory(memory), _boolean("raw", raw)
    with _readable(path) as p:
        return _kelo.read(p, image, memory, raw)


def image_numbers(path, memory=1):
    """The numbers of the images in memory `memory` of a Wib file, ascending.

        for n in kelo.image_numbers("scan.wib"):
            image, header = kelo.read("scan.wib", n)

    A memory without images gives an empty list."""
    memory = _memory(memory)
    with _readable(path) as p:
        return _kelo.image_numbers(p, memory)


# Header keys of other formats that hold no value: FITS comment cards and
# blank keys.
_CARDS_WITHOUT_VALUE = ("COMMENT", "HISTORY")


def _header_items(header):
    """The header's (key, value) pairs without blank keys and comment cards
    (with a warning that names what was left out)."""
    if header is None:
        return []
    if not hasattr(header, "items"):
        raise TypeError("header must be a mapping of keys to values")
    items, skipped = [], []
    for item in header.items():
        if not isinstance(item, tuple) or len(item) != 2:
            raise TypeError("the header's items() must give (key, value) pairs")
        key = item[0]
        if isinstance(key, str) and (not key.strip() or key in _CARDS_WITHOUT_VALUE):
            skipped.append(key)
        else:
            items.append(item)
    if skipped:
        names = ", ".join(sorted({repr(k) for k in skipped}))
        warnings.warn(f"header: {len(skipped)} cards without a value left out (keys {names})",
                      WibWarning, stacklevel=3)
    return items


def _header_value(items, key):
    """The value of a key in (key, value) pairs; keys that differ only in
    case are one key, as in the file."""
    for k, v in items:
        if isinstance(k, str) and k.lower() == key.lower():
            return k, v
    return None, None


def _filled(array, items, dummy):
    """A masked array with its masked pixels set to the dummy value stated
    by dummy or by the header key Dummy, and the header items with that
    Dummy."""
    key, stated = _header_value(items, "Dummy")
    if dummy is not None:
        dummy = _real("dummy", dummy)
        if stated is not None and float(stated) != dummy:
            raise ValueError(f"dummy = {dummy} differs from the header's {key} = {stated!r}")
        if key is None:
            items = items + [("Dummy", dummy)]
    elif stated is not None:
        try:
            dummy = float(stated)
        except (TypeError, ValueError):
            raise ValueError(f"the header's {key} = {stated!r} is not a number") from None
    if not isinstance(array, np.ma.MaskedArray):
        return array, items
    if dummy is None:
        raise ValueError("a masked array is written with its masked pixels as dummies: give "
                         "dummy= (or the header key Dummy), a value that no pixel has")
    _, dd = _header_value(items, "DDummy")
    ddummy = _DDUMMY if dd is None else float(dd)
    if not _marks_pixels(dummy, ddummy):
        raise ValueError(f"dummy = {dummy} marks no pixel: a dummy must exceed "
                         f"max(DDummy, 0.1) = {max(ddummy, _MIN_DDUMMY)} in magnitude")
    data = np.ma.getdata(array)
    if data.dtype.kind in "ui":
        info = np.iinfo(data.dtype)
        if dummy != int(dummy) or not info.min <= dummy <= info.max:
            raise ValueError(f"dummy = {dummy} is not a value of the array's dtype {data.dtype}")
    kept = data[~np.ma.getmaskarray(array)].astype(np.float32)
    clash = np.count_nonzero(_is_dummy(kept, dummy, ddummy))
    if clash:
        warnings.warn(f"{clash} pixels that are not masked lie within DDummy of the dummy "
                      f"{dummy} and will be read as dummies", WibWarning, stacklevel=3)
    return array.filled(np.array(dummy).astype(data.dtype)), items


def write(path, array, header=None, image=1, memory=1, mode="any", *, compression=None,
          overwrite=False, dummy=None):
    """Write an array as an image of a Wib file, a 3-D array as a series.

    The data type and byte order come from the array's dtype (integers of 1
    to 8 bytes, float32, float64; '>u2' is written as UnsignedShort in
    HighByteFirst order).  A 2-D array of shape (Dim_2, Dim_1) is image
    `image`; a 3-D array of shape (N, Dim_2, Dim_1) is the series of images
    image, image + 1, ..., image + N - 1 (1 to N by default), each with the
    same header; other shapes give one image of that many dimensions.

    header maps keys to values: str, bool (written True or False), or real
    numbers written as str() writes them.  Blank keys and the comment cards
    COMMENT and HISTORY of a FITS header hold no value: they are left out
    with a kelo.WibWarning, so that a FITS header can be passed as it is.
    The keys that describe the data and the file format are the library's
    own, and keys that differ only in case are one key.

    A masked array is written with its masked pixels as dummies: dummy= or
    the header key Dummy states the value (written as Dummy), which must
    mark pixels (|dummy| > max(DDummy, 0.1)); unmasked pixels that equal it
    are reported with a warning.  dummy= without a masked array just sets
    the header key Dummy.

    compression is None, 'gzip' or 'z'; a compressed block must come out
    shorter than the data, else kelo.WibError CompressionError.  An HDF5
    file takes None, 'gzip' (or 'z', the same deflate chunks) or 'bslz4'
    (bitshuffle with LZ4), a TIFF file 'gzip' ('z'), a FITS file 'gzip'
    (tile compression).  None writes a new file uncompressed; images added
    to an HDF5, TIFF or FITS file with None keep the compression of the
    images it held.

    mode opens the file as the program opens its output: 'any' (created
    when missing), 'new' (created or emptied) or 'old' (it must exist).
    Like the program, write never overwrites an image that exists: it
    raises FileExistsError and leaves the file as it was.  overwrite=True
    (as in astropy and tifffile) replaces the whole file instead, with mode
    'any' or 'new': the new file is written beside the old one and takes
    its place only when it is complete, so a write that fails leaves the
    old file as it was.  A series that fails part-way in mode 'any' or
    'old' keeps the images written before the one the exception names.  path may be a file object opened for writing in
    binary mode (an open file, io.BytesIO): it receives a whole new file
    at its position.

        kelo.write("out.wib", image, {"Title": "cleaned", "Dummy": -1}, image=2)
        kelo.write("series.wib", stack, overwrite=True)   # images 1..len(stack)

    Raises FileNotFoundError, FileExistsError, kelo.WibError, ValueError and
    TypeError (bad dtype, key, value, mode or compression)."""
    image = _integer("image", image)
    memory = _memory(memory)
    if not isinstance(mode, str) or mode not in ("any", "new", "old"):
        raise ValueError(f"mode must be 'any', 'new' or 'old', not {mode!r}")
    if _boolean("overwrite", overwrite):
        if mode == "old":
            raise ValueError("overwrite=True replaces the file: mode must be 'any' or 'new'")
        mode = "new"
    items = _header_items(header)
    if not isinstance(array, np.ma.MaskedArray):
        array = np.asarray(array)
    array, items = _filled(array, items, dummy)
    arrays = list(array) if array.ndim == 3 else [array]
    if not _is_file_object(path):
        _kelo.write(path, arrays, _Pairs(items), image, memory, mode, compression)
        return
    if mode == "old" or not hasattr(path, "write"):
        raise ValueError("path: a file object takes a new file (mode 'any' or 'new'), "
                         "opened for writing in binary mode")
    with tempfile.TemporaryDirectory(prefix="kelo-") as directory:
        made = os.path.join(directory, "file.wib")
        _kelo.write(made, arrays, _Pairs(items), image, memory, "new", compression)
        with builtins.open(made, "rb") as f:
            shutil.copyfileobj(f, path)


class _Pairs:
    """(key, value) pairs as the compiled write takes them, in order."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return self._items


def open(path, mode="r"):  # noqa: A001 (kelo.open, like gzip.open)
    """Open a Wib file as a kelo.WibFile: mode 'r' reads, 'a' reads and
    appends images (the file is made by the first append when missing).

        with kelo.open("scan.wib") as f:
            print(len(f), f.image_numbers)
            corner = f[1].data[:10, :10]    # reads 100 pixels, not the image
            header = f[1].header

    Nothing but the places of the blocks is read when the file is opened;
    an image's header and data are read when first asked for.  path is a
    str, bytes or path-like object, or (mode 'r') a file object opened for
    reading in binary mode: its content is copied into a temporary file
    that close() removes."""
    return WibFile(path, mode)


class Image:
    """One image of a WibFile: number, memory, shape, dtype, and header and
    data, each read when first asked for.

    data is the stored array, as kelo.read(path, n, raw=True) gives it (use
    kelo.read for the float32 values with the value offset the program
    works with).  For an uncompressed block stored in machine byte order
    and raster configuration 1 it is a read-only np.memmap of the file:
    only the pixels used are read.  Other blocks are read whole through the
    library.  A memory map reads the file as it is when the pixels are
    used: a file changed in place meanwhile (not replaced, as write
    replaces files) gives the changed bytes."""

    def __init__(self, file, place):
        self._file = file
        (self.number, self.memory, self.shape, self._stored_dtype, self._position,
         self._length, self._mappable) = place
        self._header = None
        self._data = None

    @property
    def dtype(self):
        """The stored data type, in machine byte order."""
        return None if self._stored_dtype is None else self._stored_dtype.newbyteorder("=")

    @property
    def header(self):
        if self._header is None:
            self._file._check_open()
            self._header = _kelo.read_header(self._file._path, self.number, self.memory)
        return self._header

    @property
    def data(self):
        if self._data is None:
            self._file._check_open()
            self._data = self._memory_map()
            if self._data is None:
                self._data, self._header = _kelo.read(self._file._path, self.number,
                                                      self.memory, True)
        return self._data

    def _memory_map(self):
        dtype = self._stored_dtype
        if not self._mappable or dtype is None or not dtype.isnative or not self.shape:
            return None
        header = self.header
        if (header.get("DataRasterConfiguration", "1").strip() != "1" or
                header.get("DataValueOffset", "0").strip() not in ("", "0") or
                self._length < np.prod(self.shape, dtype=np.int64) * dtype.itemsize):
            return None
        return np.memmap(self._file._path, dtype=dtype, mode="r", offset=self._position,
                         shape=self.shape)

    def __repr__(self):
        return (f"<kelo.Image {self.number} (memory {self.memory}) of {self._file._path!r}: "
                f"{self.shape}, {self.dtype}>")


class WibFile:
    """An open Wib file (kelo.open): a sequence of the images of memory 1 in
    number order, each a kelo.Image.

        len(f)             the number of images
        f.image_numbers    their numbers, ascending
        f[n]               image number n (KeyError when there is none)
        for im in f: ...   the images in number order
        n in f             whether image n is there
        f.variance(n)      image n of memory -1 (its variances)
        f.append(data, header)   in mode 'a': the next image number

    Usable in `with`; close() ends it (reading its images then raises
    ValueError, except for the data already read).  The file is opened by
    the library for each read and closed again, so other programs may read
    it meanwhile."""

    def __init__(self, path, mode="r"):
        if not isinstance(mode, str) or mode not in ("r", "a"):
            raise ValueError(f"mode must be 'r' or 'a', not {mode!r}")
        self.mode = mode
        self.closed = False
        self._images = {}
        self._cleanup = None
        if _is_file_object(path):
            if mode != "r":
                raise ValueError("mode: a file object is opened with mode 'r'")
            directory = tempfile.mkdtemp(prefix="kelo-")
            self._cleanup = weakref.finalize(self, shutil.rmtree, directory, True)
            try:
                path = _file_copy(path, directory)
            except BaseException:
                self._cleanup()
                raise
        self._path = os.fspath(path)
        if mode == "a" and not os.path.exists(self._path):
            return
        try:
            self._scan()
        except BaseException:
            self.close()
            raise

    def _scan(self):
        images = {}
        for place in _kelo.blocks(self._path):
            key = (place[0], place[1])
            if key not in images:
                images[key] = Image(self, place)
        self._images = dict(sorted(images.items()))

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    @property
    def name(self):
        return self._path

    @property
    def image_numbers(self):
        self._check_open()
        return [n for n, m in self._images if m == 1]

    def __len__(self):
        return len(self.image_numbers)

    def __iter__(self):
        return (self[n] for n in self.image_numbers)

    def __contains__(self, number):
        self._check_open()
        return (number, 1) in self._images

    def __getitem__(self, number):
        return self._image(number, 1)

    def variance(self, number):
        """Image `number` of memory -1: the variances of image `number`."""
        return self._image(number, -1)

    def _image(self, number, memory):
        self._check_open()
        number = _integer("image number", number)
        try:
            return self._images[(number, memory)]
        except KeyError:
            raise KeyError(f"no image {number} in memory {memory} of {self._path!r}") from None

    def append(self, data, header=None, *, compression=None, dummy=None):
        """Write data (and header) as the image after the last one (image 1
        in a file without images); a 3-D array appends a series.  Returns
        the number of the first image written.  Only in mode 'a'."""
        self._check_open()
        if self.mode != "a":
            raise ValueError("append needs a file opened with mode 'a'")
        numbers = self.image_numbers
        first = numbers[-1] + 1 if numbers else 1
        write(self._path, data, header, image=first, compression=compression, dummy=dummy)
        self._scan()
        return first

    def close(self):
        self.closed = True
        if self._cleanup:
            self._cleanup()  # (memory maps made keep their pages)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self)} images"
        return f"<kelo.WibFile {self._path!r}, mode {self.mode!r}, {state}>"


# --- The filter

def ring_mask(rmsk=_RMSK, w=_W, wa=_WA, a=_A):
    """The program's weighting mask: a float32 array of 2*|rmsk|+1 rows and
    columns.

    A Gaussian of full width at half maximum w (pixels) with a dip of full
    width at half depth wa and relative depth a at its centre, scaled to a
    mean weight of 1; the same mask as kelo_filter -rmsk ... -w ... -wa ...
    -a ... uses.

        mask = kelo.ring_mask(rmsk=2, w=3.0)   # 5 x 5

    Raises ValueError (naming the argument) for |rmsk| > 16383, for w or wa
    0 (the program refuses them too), and for w, wa or a not a finite
    number."""
    rmsk = _integer("rmsk", rmsk, -_MAX_RMSK, _MAX_RMSK)
    w = _real("w", w, nonzero=True)
    wa = _real("wa", wa, nonzero=True)
    a = _real("a", a)
    return _kelo.ring_mask(rmsk, w, wa, a)


def _marks_pixels(dummy, ddummy):
    """Whether a dummy value marks pixels at all (in double precision)."""
    return abs(dummy) > builtins.max(ddummy, _MIN_DDUMMY)


def _is_dummy(values, dummy, ddummy):
    """The filter's dummy test of values (float32) against a dummy."""
    if not _marks_pixels(dummy, ddummy):
        return np.zeros(values.shape, bool)
    return np.abs(values - np.float32(dummy)) <= np.float32(ddummy)


def peakfilter(image, mask=None, chi2=_CHI2, max=_MAX, mode=_MODE, dummy=None, ddummy=_DDUMMY,
               iter=_NPAS, grow=_GROW):
    """Run the program's peak filter on a 2-D image: (out, bad).

    A pixel is replaced when the square of its difference from the
    mask-weighted mean of its neighbourhood is more than chi2 times the
    neighbourhood's weighted variance (a chi-square test) and the difference
    is more than max: by the dummy value in mode 0, by the weighted mean of
    its neighbours in mode 1.  With iter > 1 the filter runs again on its
    own result, up to iter passes, until a pass replaces nothing; a replaced
    pixel is not tested again (the program's -npas).  With grow > 0 hits of
    several pixels (tracks, clusters) are followed to their ends: the
    neighbours of the pixels found are tested with the threshold grow,
    against their neighbourhood without what was found and without what
    stands out in it (the program's -grow; 0 is off).

    Pixels without data are never used for a mean and never changed:
    pixels v with |v - dummy| <= ddummy (when |dummy| > max(ddummy, 0.1)),
    NaN pixels, and the masked pixels of a numpy masked array (for which out
    is a masked array with the same mask).  A spike next to such a pixel is
    found like any other.

    dummy is the value bad pixels are replaced by (mode 0, and mode 1 when a
    pixel has no neighbours with data).  When it is not given, it is NaN for
    an image of floats, so that a replaced pixel stands out as a pixel
    without data, and 0 (the program's default) for an image of integers;
    bad tells which pixels were replaced either way.  Pass the file's Dummy
    (as the program uses it) to get the program's results: with a given
    dummy and no NaN or masked pixels, out equals the program's output bit
    for bit.

    image is taken as float32 (like the images the program filters); mask
    (the weighting mask, not a numpy mask) defaults to ring_mask().  out is
    the filtered float32 image and bad a boolean map of the replaced pixels
    (bad.sum() is the count the program prints, bad the map that +bad
    writes).  The interpreter lock is released while the filter runs.

        out, bad = kelo.peakfilter(image, chi2=5.0, dummy=-1.0)
        print(bad.sum(), "pixels changed")

    Raises ValueError (naming the argument) for an image that is not 2-D, a
    bad mask, chi2, max or ddummy negative or not a number, mode other than
    0 or 1, dummy infinite, iter < 1, or grow negative or not a number."""
    chi2 = _real("chi2", chi2, minimum=0.0, infinite=True)
    max = _real("max", max, minimum=0.0, infinite=True)  # noqa: A001 (the program's name)
    if isinstance(mode, (bool, np.bool_)) or mode not in (0, 1):
        raise ValueError(f"mode must be 0 (replace by dummy) or 1 (by the mean), not {mode!r}")
    ddummy = _real("ddummy", ddummy, minimum=0.0)
    if dummy is not None:
        dummy = _real("dummy", dummy, nan=True)
    iter = _integer("iter", iter, minimum=1)  # noqa: A001 (the program's name)
    grow = _real("grow", grow, minimum=0.0, infinite=True)

    masked = isinstance(image, np.ma.MaskedArray)
    given = np.ma.getdata(image) if masked else image
    try:
        data = np.asarray(given, dtype=np.float32, order="C")
    except (TypeError, ValueError) as e:
        raise TypeError(f"image must be an array of numbers: {e}") from None
    if data.ndim != 2:
        raise ValueError(f"image must have 2 dimensions, not {data.ndim}")
    if mask is None:
        mask = ring_mask()
    else:
        try:
            mask = np.asarray(mask, dtype=np.float32, order="C")
        except (TypeError, ValueError) as e:
            raise TypeError(f"mask must be an array of numbers: {e}") from None
        if mask.ndim != 2 or mask.size < 1:
            raise ValueError("mask must be a 2-dimensional array with elements")
    floats = np.asarray(given).dtype.kind in "fc"
    if dummy is None:
        dummy = float("nan") if floats else 0.0
    missing = np.isnan(data)
    if masked:
        missing |= np.ma.getmaskarray(image)
    # Without missing pixels the program's filter does it all; so it does
    # with the NaN replacement in one pass (a NaN dummy marks no pixel).
    if missing.any() or (np.isnan(dummy) and iter > 1):
        out, bad = _filter_missing(data, missing, mask, chi2, max, mode, dummy, ddummy, iter,
                                   grow)
    else:
        out, bad = _kelo.peakfilter(data, mask, chi2, max, mode, dummy, ddummy, iter, grow)
    if masked:
        out = np.ma.MaskedArray(out, mask=np.ma.getmaskarray(image).copy())
    return out, bad


def _filter_missing(data, missing, mask, chi2, max, mode, dummy, ddummy, iter, grow):
    """The filter of an image whose pixels `missing` (NaN, masked) have no
    data, replacing bad pixels by dummy (NaN, or a dummy that marks no pixel)."""
    # The pixels without data become dummies of the filter: the given dummy
    # when it marks pixels, else a marker value further from every pixel
    # than ddummy.  The pixels the filter replaced by the marker get the
    # dummy, the pixels without data their own values again.
    if _marks_pixels(dummy, ddummy):
        marker = dummy
    else:
        low, high = (float(f(data, initial=0.0, where=~np.isinf(data)))
                     for f in (np.nanmin, np.nanmax))
        marker = -(2.0 * builtins.max(-low, high) + 2.0 * ddummy + 2.0)
        if not np.isfinite(np.float32(marker)):
            raise ValueError("image: its values are too large to mark its pixels without data; "
                             "give a dummy value")
    work = data
    if missing.any():
        work = data.copy()
        work[missing] = marker
    out, bad = _kelo.peakfilter(work, mask, chi2, max, mode, marker, ddummy, iter, grow)
    if marker != dummy:
        out[bad & (out == np.float32(marker))] = dummy
    out[missing] = data[missing]
    return out, bad

