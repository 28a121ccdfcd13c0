// kelo: the Python module of kelo_filter.  It reads and writes Wib files
// through the project's Wib library and runs the program's peak filter on
// numpy arrays, so that Python sees exactly what the program reads and
// writes.
//
// Arrays are shaped (rows, columns) = (Dim_2, Dim_1): element [i_2, i_1] is
// pixel (i_1, i_2) of the library, so a C-ordered array has the library's
// layout and passes to and from it without reordering.  The file operations
// live in kelo_files (one mutex around the Wib library's process-wide
// state); the filter uses no state of its own.  Both run with the
// interpreter lock released, on memory that the caller's frame keeps alive.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "python/kelo_files.h"
#include "src/peakfilter.h"
#include "wibpack/parallel.h"
#include "wibpack/wibio.h"

namespace py = pybind11;

namespace {

// kelo.WibError, created at import (a plain pointer: the module keeps the
// reference, and no destructor may run after the interpreter has ended).
PyObject* wib_error = nullptr;

// The default ring mask of the program: rmsk 4, w 4, wa 4, a 1.
constexpr long DefaultRmsk = 4;
constexpr double DefaultWidth = 4.0, DefaultDipWidth = 4.0, DefaultDepth = 1.0;
// Largest mask side the program accepts.
constexpr double MaxMaskSide = 32767.0;

[[noreturn]] void throw_current() { throw py::error_already_set(); }

py::str decoded(const std::string& s) {
  PyObject* text = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()),
                                        "surrogateescape");
  if (!text) throw_current();
  return py::reinterpret_steal<py::str>(text);
}

std::string encoded(const py::handle& text) {
  PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (!bytes) throw_current();
  return py::reinterpret_steal<py::bytes>(bytes);
}

// A path as str, bytes or os.PathLike: its bytes for the library and the
// object to show in exceptions.
std::string file_path(const py::object& path, py::object* shown) {
  py::object p = py::module_::import("os").attr("fspath")(path);
  std::string bytes;
  if (py::isinstance<py::bytes>(p)) {
    bytes = p.cast<std::string>();
  } else {
    PyObject* b = PyUnicode_EncodeFSDefault(p.ptr());
    if (!b) throw_current();
    bytes = py::reinterpret_steal<py::bytes>(b);
  }
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  *shown = p;
  return bytes;
}

// Raises the Python exception of a failed file operation: FileNotFoundError
// (or another OSError chosen by errno) for a missing file, FileExistsError
// for a protected image, kelo.WibError for failures of the library,
// MemoryError.  context names the image, e.g. " (image 1, memory 1)".
[[noreturn]] void raise_failure(const kelo_files::Failure& f, const py::object& path,
                                const std::string& context) {
  using kelo_files::FailureKind;
  py::object exc;
  if (f.kind == FailureKind::NoMemory) {
    PyErr_SetString(PyExc_MemoryError, ("cannot allocate " + f.text).c_str());
    throw_current();
  }
  if (f.kind == FailureKind::Library) {
    const std::string message = f.text + ": " + py::repr(path).cast<std::string>() + context;
    exc = py::reinterpret_borrow<py::object>(wib_error)(message);
    exc.attr("strerror") = f.text;
    exc.attr("filename") = path;
    exc.attr("errval") = f.errval;
  } else {
    const int errnum = f.kind == FailureKind::ImageExists ? EEXIST : f.errnum;
    const std::string text = f.kind == FailureKind::ImageExists ? f.text + context : f.text;
    exc = py::reinterpret_borrow<py::object>(PyExc_OSError)(errnum, text, path);
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw_current();
}

std::string image_context(long image, int memory) {
  return " (image " + std::to_string(image) + ", memory " + std::to_string(memory) + ")";
}

// numpy dtypes of the machine types (machine byte order).
py::dtype machine_dtype(long mtype) {
  switch (mtype) {
    case MUnsignedChar: return py::dtype("uint8");
    case MChar: return py::dtype("int8");
    case MUnsignedShort: return py::dtype("uint16");
    case MShort: return py::dtype("int16");
    case MUnsignedInteger: return py::dtype("uint32");
    case MInteger: return py::dtype("int32");
    case MUnsignedLong: return py::dtype("uint64");
    case MLong: return py::dtype("int64");
    case MDouble: return py::dtype("float64");
    default: return py::dtype("float32");
  }
}

// The Wib data type of a numpy dtype; 0 for dtypes the format has none for.
long data_type(const py::dtype& dtype) {
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  struct Entry {
    char kind;
    py::ssize_t size;
    long type;
  };
  static const Entry table[] = {
      {'u', 1, UnsignedByte},    {'i', 1, SignedByte},    {'u', 2, UnsignedShort},
      {'i', 2, SignedShort},     {'u', 4, UnsignedInteger}, {'i', 4, SignedInteger},
      {'u', 8, Unsigned64},      {'i', 8, Signed64},      {'f', 4, FloatValue},
      {'f', 8, DoubleValue}};
  for (const Entry& e : table)
    if (e.kind == kind && e.size == size) return e.type;
  return 0;
}

long byte_order(const py::dtype& dtype) {
  const char order = dtype.attr("byteorder").cast<std::string>()[0];
  if (order == '<') return LowByteFirst;
  if (order == '>') return HighByteFirst;
  return wib_byteorder();  // '=' native, '|' not applicable
}

// A header key the library writes and reads back as the same key.
std::string header_key(const py::handle& key) {
  if (!py::isinstance<py::str>(key))
    throw py::type_error("header keys must be str, not " +
                         py::str(py::type::handle_of(key).attr("__name__")).cast<std::string>());
  const std::string k = encoded(key);
  const char* why = nullptr;
  if (k.empty() || k.size() > static_cast<size_t>(WibMaxKeyLen))
    why = "a key has 1 to 64 characters";
  else if (k.front() == ' ' || k.back() == ' ')
    why = "a key neither begins nor ends with a space";
  else if (k.find_first_of("=;{}") != std::string::npos)
    why = "a key holds none of = ; { }";
  else if (strncasecmp(k.c_str(), "WIB_", 4) == 0)
    why = "keys beginning with WIB_ belong to the file format";
  for (unsigned char c : k)
    if (!why && (c < 0x20 || c > 0x7e)) why = "a key holds printable ASCII characters only";
  const size_t tilde = k.find('~');
  if (!why && tilde != std::string::npos && tilde + 1 < k.size() &&
      k.find_first_not_of("0123456789", tilde + 1) == std::string::npos &&
      k.find_first_not_of('0', tilde + 1) != std::string::npos)
    why = "KEY~n is the continuation of the value of KEY";
  if (why)
    throw py::value_error("header key " + py::repr(key).cast<std::string>() + ": " + why);
  return k;
}

// A header value: a str, or a real number (not bool) written as str()
// writes it.
std::string header_value(const py::handle& key, const py::handle& value) {
  std::string v;
  // True and False count as numbers in Python, but no program reads them.
  const bool truth = py::isinstance<py::bool_>(value) ||
                     py::isinstance(value, py::module_::import("numpy").attr("bool_"));
  if (py::isinstance<py::str>(value)) {
    v = encoded(value);
  } else if (!truth && py::isinstance(value, py::module_::import("numbers").attr("Real"))) {
    v = py::str(value).cast<std::string>();
  } else {
    throw py::type_error("the value of header key " + py::repr(key).cast<std::string>() +
                         " must be str or a real number, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  if (v.find('\0') != std::string::npos)
    throw py::value_error("the value of header key " + py::repr(key).cast<std::string>() +
                          " holds a null character");
  return v;
}

py::tuple py_read(const py::object& path, long image, int memory, bool raw) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  kelo_files::Image img;
  kelo_files::Failure f;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::read_image(p, image, memory, raw, &img);
  }
  if (f) raise_failure(f, shown, image_context(image, memory));

  std::vector<py::ssize_t> shape;
  for (long i = img.dim[0]; i >= 1; i--) shape.push_back(img.dim[static_cast<size_t>(i)]);
  py::capsule owner(img.data.get(), [](void* d) { delete[] static_cast<unsigned char*>(d); });
  unsigned char* data = img.data.release();
  py::array array(machine_dtype(img.machine_type), shape, data, owner);

  py::dict header;
  for (const auto& kv : img.header) header[decoded(kv.first)] = decoded(kv.second);
  return py::make_tuple(array, header);
}

py::list py_image_numbers(const py::object& path, int memory) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  std::vector<long> numbers;
  kelo_files::Failure f;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::image_numbers(p, memory, &numbers);
  }
  if (f) raise_failure(f, shown, " (memory " + std::to_string(memory) + ")");
  py::list list;
  for (long n : numbers) list.append(n);
  return list;
}

void py_write(const py::object& path, const py::object& array, const py::object& header,
           long image, int memory, const std::string& mode, const py::object& compression) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  if (mode != "any" && mode != "new" && mode != "old")
    throw py::value_error("mode must be 'any', 'new' or 'old', not " +
                          py::repr(py::str(mode)).cast<std::string>());
  if (memory == 0) throw py::value_error("memory 0 is the general block, which holds no data");
  long cmpr = UnCompressed;
  if (!compression.is_none()) {
    if (!py::isinstance<py::str>(compression) ||
        !(cmpr = wib_string2compression(encoded(compression).c_str())))
      throw py::value_error("compression must be None, 'none', 'gzip' or 'z', not " +
                            py::repr(compression).cast<std::string>());
  }

  py::module_ np = py::module_::import("numpy");
  // asarray would write the masked pixels' values as if they were data.
  if (py::isinstance(array, np.attr("ma").attr("MaskedArray")))
    throw py::value_error(
        "masked arrays cannot be written: give the masked pixels the dummy value first "
        "(array.filled(dummy), with the header key Dummy)");
  py::array a = np.attr("asarray")(array);
  if (a.ndim() < 1) throw py::value_error("the array has no dimensions");
  a = np.attr("ascontiguousarray")(a);
  kelo_files::Array stored;
  stored.dim.push_back(a.ndim());
  for (py::ssize_t i = a.ndim() - 1; i >= 0; i--) {
    if (a.shape(i) < 1) throw py::value_error("the array has no elements");
    stored.dim.push_back(static_cast<long>(a.shape(i)));
  }
  stored.data_type = data_type(a.dtype());
  if (!stored.data_type)
    throw py::value_error("arrays of dtype " + py::str(a.dtype()).cast<std::string>() +
                          " cannot be written: use an integer type of 1 to 8 bytes, "
                          "float32 or float64");
  stored.byte_order = byte_order(a.dtype());
  stored.data = a.data();

  kelo_files::Header keys;
  if (!header.is_none()) {
    if (!py::hasattr(header, "items"))
      throw py::type_error("the header must be a mapping of keys to values");
    py::object items = header.attr("items")();
    for (py::handle item : items) {
      if (!py::isinstance<py::tuple>(item) || py::len(item) != 2)
        throw py::type_error("the header's items() must give (key, value) pairs");
      py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
      keys.emplace_back(header_key(kv[0]), header_value(kv[0], kv[1]));
    }
  }

  kelo_files::Failure f;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::write_image(p, image, memory, mode.c_str(), keys, stored, cmpr);
  }
  if (f) raise_failure(f, shown, image_context(image, memory));
}

py::array_t<float> py_ring_mask(long rmsk, double w, double wa, double a) {
  const double side = 2.0 * std::fabs(static_cast<double>(rmsk)) + 1.0;
  if (side > MaxMaskSide)
    throw py::value_error("mask radius too large: rmsk = " + std::to_string(rmsk));
  const long m = static_cast<long>(side);
  py::array_t<float> mask({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(m)});
  if (!gen_tring_mask(mask.mutable_data(), m, m, static_cast<float>(w), static_cast<float>(a),
                      static_cast<float>(wa)))
    throw py::value_error(py::str("no weighting mask for w = {!r}, wa = {!r}, a = {!r}")
                              .format(w, wa, a)
                              .cast<std::string>());
  return mask;
}

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

py::tuple py_peakfilter(const FloatArray& image, const py::object& mask, double chi2, double max,
                     int mode, double dummy, double ddummy, long iter) {
  if (image.ndim() != 2)
    throw py::value_error("the image must have 2 dimensions, not " +
                          std::to_string(image.ndim()));
  if (iter < 1) throw py::value_error("iter must be at least 1, not " + std::to_string(iter));
  FloatArray msk = mask.is_none()
                       ? FloatArray(py_ring_mask(DefaultRmsk, DefaultWidth, DefaultDipWidth,
                                              DefaultDepth))
                       : FloatArray::ensure(mask);
  if (!msk) throw py::type_error("the mask must be an array of numbers");
  if (msk.ndim() != 2 || msk.size() < 1)
    throw py::value_error("the mask must be a 2-dimensional array with elements");

  const py::ssize_t rows = image.shape(0), columns = image.shape(1);
  py::array_t<float> out({rows, columns});
  py::array_t<bool> bad({rows, columns});
  float* pout = out.mutable_data();
  unsigned char* pbad = reinterpret_cast<unsigned char*>(bad.mutable_data());
  // Everything read from the arrays is read while the interpreter lock is
  // held.
  const float* pimage = image.data();
  const float* pmask = msk.data();
  const long mask_columns = static_cast<long>(msk.shape(1));
  const long mask_rows = static_cast<long>(msk.shape(0));
  long changed = 0;
  const float* result;
  {
    py::gil_scoped_release nogil;
    result = peakfilter_passes(pout, pimage, static_cast<long>(columns), static_cast<long>(rows),
                               static_cast<float>(dummy), static_cast<float>(ddummy), pmask,
                               mask_columns, mask_rows, static_cast<float>(chi2),
                               static_cast<float>(max), mode, 0, iter, pbad, &changed);
  }
  if (!result) throw std::bad_alloc();
  return py::make_tuple(out, bad);
}

}  // namespace

PYBIND11_MODULE(kelo, m) {
  // The number of threads (KELO_THREADS, else the processors) is settled
  // here, once, before calls that release the interpreter lock can read it
  // from several threads.  A bad KELO_THREADS is told as a RuntimeWarning
  // with the programs' message, and the processors are used.
  std::string threads_message;
  if (!parallel_configure_threads(nullptr, nullptr, &threads_message)) {
    parallel_set_threads(parallel_available_processors());
    if (PyErr_WarnEx(PyExc_RuntimeWarning, threads_message.c_str(), 1) < 0)
      throw py::error_already_set();
  }
  parallel_threads();
  m.doc() = R"(Wib files and the peak filter of kelo_filter, for numpy.

read, write and image_numbers use the program's own Wib file library, so
that Python sees exactly what the program reads and writes; peakfilter and
ring_mask are the program's filter and weighting mask, bit for bit.  Images
are numpy arrays of shape (Dim_2, Dim_1): rows, then columns.

    import kelo
    image, header = kelo.read("sample.wib", image=1)
    out, bad = kelo.peakfilter(image, dummy=float(header.get("Dummy", 0)))
    kelo.write("filtered.wib", out, {"Dummy": header.get("Dummy", "0")})

Files that cannot be found raise FileNotFoundError, images that exist
already FileExistsError, failures of the Wib library kelo.WibError (an
OSError); bad arguments raise ValueError or TypeError.  The functions may
be called from several threads: file operations take turns, filter runs
go on side by side.)";

  // An OSError shows "[Errno ...]" once it has a file name; WibError has no
  // errno and shows its message.
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["__name__"] = "kelo";
  py::exec(R"(
class WibError(OSError):
    """A failure of the Wib file library: a damaged file, an image that does
    not exist, data that cannot be converted, ...

    strerror is the library's error text ("CouldNotFindHeader", ...), errval
    its error value and filename the file."""

    errval = 0

    def __str__(self):
        return str(self.args[0]) if len(self.args) == 1 else OSError.__str__(self)
)",
           scope);
  wib_error = scope["WibError"].ptr();
  Py_INCREF(wib_error);
  m.add_object("WibError", py::reinterpret_borrow<py::object>(wib_error));

  using namespace pybind11::literals;
  m.def("read", &py_read, "path"_a, "image"_a = 1, "memory"_a = 1, py::kw_only(), "raw"_a = false,
        R"(Read one image of a Wib file: (array, header).

The array has the shape (Dim_2, Dim_1) and, like the program's input
images, the values as float32 with the block's value offset added, in
machine byte order and raster configuration 1 (the orientation the
program works in).  With raw=True it has the file's own data type
instead (an integer type, float32 or float64) and the stored values,
without the offset (which the header gives as DataValueOffset).
Compressed blocks and .gz or .Z files are read as the program reads
them.

header maps every key of the block (and of the file's general block) to
its value as str, in the order of a written header; continued values are
joined.  memory -1 holds the variances of memory 1.

    image, header = kelo.read("scan.wib", 3)
    print(image.shape, header["Dummy"])

Raises FileNotFoundError, kelo.WibError (for example CouldNotFindHeader
when the image does not exist).)");

  m.def("image_numbers", &py_image_numbers, "path"_a, "memory"_a = 1,
        R"(The numbers of the images in memory `memory` of a Wib file, ascending.

    for n in kelo.image_numbers("scan.wib"):
        image, header = kelo.read("scan.wib", n)

A memory without images gives an empty list.)");

  m.def("write", &py_write, "path"_a, "array"_a, "header"_a = py::none(), "image"_a = 1,
        "memory"_a = 1, "mode"_a = "any", py::kw_only(), "compression"_a = py::none(),
        R"(Write an array as one image of a Wib file.

The data type and byte order come from the array's dtype (integers of 1
to 8 bytes, float32, float64; '>u2' is written as UnsignedShort in
HighByteFirst order); the array's shape (..., Dim_2, Dim_1) gives the
dimensions.  header maps keys to values (str, or real numbers written as
str() writes them; not bool); the keys that describe the data and the
file format are the library's own, and keys that differ only in case are
one key.  A masked array is refused: fill its masked pixels with the
dummy value first.  compression is None, 'gzip' or 'z'; a compressed
block must come out shorter than the data, else kelo.WibError
CompressionError.  A write that fails leaves the file as it was ('new'
over a file) or with the images it had.

mode opens the file as the program opens its output: 'any' (created when
missing), 'new' (created or emptied) or 'old' (it must exist).  Like the
program, write never overwrites an image that exists: it raises
FileExistsError and leaves the file as it was.

    kelo.write("out.wib", image, {"Title": "cleaned", "Dummy": -1}, image=2)

Raises FileNotFoundError, FileExistsError, kelo.WibError, ValueError and
TypeError (bad dtype, key, value, mode or compression).)");

  m.def("ring_mask", &py_ring_mask, "rmsk"_a = DefaultRmsk, "w"_a = DefaultWidth,
        "wa"_a = DefaultDipWidth, "a"_a = DefaultDepth,
        R"(The program's weighting mask: a float32 array of 2*|rmsk|+1 rows and columns.

A Gaussian of full width at half maximum w (pixels) with a dip of full
width at half depth wa and relative depth a at its centre, scaled to a
mean weight of 1; the same mask as kelo_filter -rmsk ... -w ... -wa ...
-a ... uses.

    mask = kelo.ring_mask(rmsk=2, w=3.0)   # 5 x 5

Raises ValueError when no mask can be formed (w, wa or a not a number)
or rmsk is too large.)");

  m.def("peakfilter", &py_peakfilter, "image"_a, "mask"_a = py::none(), "chi2"_a = 5.0,
        "max"_a = 0.0, "mode"_a = 0, "dummy"_a = 0.0, "ddummy"_a = 0.1, "iter"_a = 1,
        R"(Run the program's peak filter on a 2-D image: (out, bad).

A pixel is replaced when the square of its difference from the
mask-weighted mean of its neighbourhood is more than chi2 times the
neighbourhood's weighted variance (a chi-square test) and the difference
is more than max: by dummy in mode 0, by the weighted mean of its
neighbours in mode 1.  A pixel v is a dummy
(no data, never tested nor used) when |v - dummy| <= ddummy and |dummy|
> max(ddummy, 0.1).  With iter > 1 the filter runs again on its own
result, up to iter passes, until a pass replaces nothing; a replaced
pixel is not tested again (the program's -npas).

image is taken as float32 (like the images the program filters); mask
defaults to ring_mask().  out is the filtered float32 image and bad a
boolean map of the replaced pixels (bad.sum() is the count the program
prints, bad the map that +bad writes).  The results equal the program's bit for bit.  The interpreter
lock is released while the filter runs.

    out, bad = kelo.peakfilter(image, chi2=5.0, dummy=-1.0)
    print(bad.sum(), "pixels changed")

Raises ValueError for an image that is not 2-D, a bad mask or iter < 1.)");
}
