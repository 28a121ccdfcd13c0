// kelo._kelo: the compiled part of the Python package kelo (python/kelo/).
// It reads and writes Wib files through the project's Wib library and runs
// the program's peak filter on numpy arrays, so that Python sees exactly
// what the program reads and writes.  The package's Python layer checks the
// arguments, handles missing pixels (NaN, masks), series and file objects,
// and calls the functions here.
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
#include "src/filter_entry.h"
#include "src/peakfilter.h"
#include "wibpack/ipol.h"
#include "wibpack/parallel.h"
#include "wibpack/wibio.h"

namespace py = pybind11;

namespace {

// kelo.WibError and kelo.WibWarning, created at import (plain pointers: the
// module keeps the references, and no destructor may run after the
// interpreter has ended).
PyObject* wib_error = nullptr;
PyObject* wib_warning = nullptr;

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

// What the library wrote to standard error during a call, trimmed; the
// Python layer raises it with a failure or passes it to warnings.
std::string trimmed(const std::string& report) {
  const size_t first = report.find_first_not_of(" \n");
  if (first == std::string::npos) return {};
  return report.substr(first, report.find_last_not_of(" \n") - first + 1);
}

// Passes the report of a call that succeeded to warnings.warn as a
// kelo.WibWarning (an exception if the warnings filter makes it one).
void warn_report(const std::string& report) {
  const std::string text = trimmed(report);
  if (text.empty()) return;
  if (PyErr_WarnEx(wib_warning, text.c_str(), 2) < 0) throw_current();
}

// Raises the Python exception of a failed file operation: FileNotFoundError
// (or another OSError chosen by errno) for a missing file, FileExistsError
// for a protected image, kelo.WibError for failures of the library,
// MemoryError.  context names the image, e.g. " (image 1, memory 1)"; the
// library's report of the call, if any, follows the message on lines of
// its own.
[[noreturn]] void raise_failure(const kelo_files::Failure& f, const py::object& path,
                                std::string context, const std::string& report) {
  using kelo_files::FailureKind;
  const std::string details = trimmed(report);
  if (!details.empty()) context += "\n" + details;
  py::object exc;
  if (f.kind == FailureKind::NoMemory) {
    PyErr_SetString(PyExc_MemoryError, ("cannot allocate " + f.text).c_str());
    throw_current();
  }
  // The library's texts may quote bytes of a file that are not UTF-8: they
  // are decoded as file names are (surrogateescape).
  if (f.kind == FailureKind::Library) {
    const std::string message = f.text + ": " + encoded(py::repr(path)) + context;
    exc = py::reinterpret_borrow<py::object>(wib_error)(decoded(message));
    exc.attr("strerror") = decoded(f.text);
    exc.attr("filename") = path;
    exc.attr("errval") = f.errval;
  } else {
    const int errnum = f.kind == FailureKind::ImageExists ? EEXIST : f.errnum;
    const std::string text = f.kind == FailureKind::ImageExists ? f.text + context : f.text;
    exc = py::reinterpret_borrow<py::object>(PyExc_OSError)(errnum, decoded(text), path);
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

// A header value: a str, a bool (written as True or False) or a real
// number written as str() writes it.
std::string header_value(const py::handle& key, const py::handle& value) {
  std::string v;
  const bool truth = py::isinstance<py::bool_>(value) ||
                     py::isinstance(value, py::module_::import("numpy").attr("bool_"));
  if (py::isinstance<py::str>(value)) {
    v = encoded(value);
  } else if (truth) {
    v = PyObject_IsTrue(value.ptr()) ? "True" : "False";
  } else if (py::isinstance(value, py::module_::import("numbers").attr("Real"))) {
    v = py::str(value).cast<std::string>();
  } else {
    throw py::type_error("the value of header key " + py::repr(key).cast<std::string>() +
                         " must be str, bool or a real number, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  if (v.find('\0') != std::string::npos)
    throw py::value_error("the value of header key " + py::repr(key).cast<std::string>() +
                          " holds a null character");
  return v;
}

py::dict header_dict(const kelo_files::Header& keys) {
  py::dict header;
  for (const auto& kv : keys) header[decoded(kv.first)] = decoded(kv.second);
  return header;
}

py::tuple py_read(const py::object& path, long image, int memory, bool raw) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  kelo_files::Image img;
  kelo_files::Failure f;
  std::string report;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::read_image(p, image, memory, raw, &img, &report);
  }
  if (f) raise_failure(f, shown, image_context(image, memory), report);
  warn_report(report);

  std::vector<py::ssize_t> shape;
  for (long i = img.dim[0]; i >= 1; i--) shape.push_back(img.dim[static_cast<size_t>(i)]);
  py::capsule owner(img.data.get(), [](void* d) { delete[] static_cast<unsigned char*>(d); });
  unsigned char* data = img.data.release();
  py::array array(machine_dtype(img.machine_type), shape, data, owner);

  return py::make_tuple(array, header_dict(img.header));
}

py::dict py_read_header(const py::object& path, long image, int memory) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  kelo_files::Header keys;
  kelo_files::Failure f;
  std::string report;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::read_header(p, image, memory, &keys, &report);
  }
  if (f) raise_failure(f, shown, image_context(image, memory), report);
  warn_report(report);
  return header_dict(keys);
}

// The image blocks of a file: (image, memory, shape, dtype, position,
// length, mappable) each, shape as numpy orders it and dtype the stored
// type in the stored byte order (None for a type numpy has none for).
py::list py_blocks(const py::object& path) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  std::vector<kelo_files::BlockPlace> blocks;
  kelo_files::Failure f;
  std::string report;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::list_blocks(p, &blocks, &report);
  }
  if (f) raise_failure(f, shown, "", report);
  warn_report(report);
  py::list list;
  for (const auto& b : blocks) {
    py::list shape;
    for (long i = b.dim.empty() ? 0 : b.dim[0]; i >= 1; i--) shape.append(b.dim[static_cast<size_t>(i)]);
    py::object dtype = py::none();
    const long mtype = wib_datatype2machinetype(b.data_type);
    const size_t item = wib_machine_sizeof(mtype);
    if (item && wib_data_sizeof(b.data_type) == item &&
        (b.byte_order == LowByteFirst || b.byte_order == HighByteFirst))
      dtype = machine_dtype(mtype).attr("newbyteorder")(b.byte_order == LowByteFirst ? "<" : ">");
    list.append(py::make_tuple(b.image, b.memory, py::tuple(shape), dtype, b.position, b.length,
                               b.mappable));
  }
  return list;
}

py::list py_image_numbers(const py::object& path, int memory) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  std::vector<long> numbers;
  kelo_files::Failure f;
  std::string report;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::image_numbers(p, memory, &numbers, &report);
  }
  if (f) raise_failure(f, shown, " (memory " + std::to_string(memory) + ")", report);
  warn_report(report);
  py::list list;
  for (long n : numbers) list.append(n);
  return list;
}

// The stored form of one array; the array (made contiguous) is kept in
// *keep, for its memory must live until the write is done.
kelo_files::Array stored_array(const py::object& array, py::list* keep) {
  py::module_ np = py::module_::import("numpy");
  // asarray would write the masked pixels' values as if they were data.
  if (py::isinstance(array, np.attr("ma").attr("MaskedArray")))
    throw py::value_error(
        "masked arrays cannot be written: give the masked pixels the dummy value first "
        "(array.filled(dummy), with the header key Dummy)");
  py::array a = np.attr("asarray")(array);
  if (a.ndim() < 1) throw py::value_error("the array has no dimensions");
  a = np.attr("ascontiguousarray")(a);
  keep->append(a);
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
  return stored;
}

// Writes the arrays as images image, image + 1, ... in one opening of the
// file.
void py_write(const py::object& path, const py::sequence& arrays, const py::object& header,
              long image, int memory, const std::string& mode, const py::object& compression) {
  py::object shown;
  const std::string p = file_path(path, &shown);
  if (mode != "any" && mode != "new" && mode != "old")
    throw py::value_error("mode must be 'any', 'new' or 'old', not " +
                          py::repr(py::str(mode)).cast<std::string>());
  if (memory == 0) throw py::value_error("memory 0 is the general block, which holds no data");
  long cmpr = 0;  // None: uncompressed, or the compression of the file added to
  if (!compression.is_none()) {
    if (!py::isinstance<py::str>(compression) ||
        !(cmpr = wib_string2compression(encoded(compression).c_str())))
      throw py::value_error("compression must be None, 'none', 'gzip' or 'z', not " +
                            py::repr(compression).cast<std::string>());
  }

  py::list keep;
  std::vector<kelo_files::Array> stored;
  for (py::handle array : arrays)
    stored.push_back(stored_array(py::reinterpret_borrow<py::object>(array), &keep));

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
  std::string report;
  {
    py::gil_scoped_release nogil;
    f = kelo_files::write_images(p, image, memory, mode.c_str(), keys, stored, cmpr, &report);
  }
  if (f) raise_failure(f, shown, image_context(image + f.series_index, memory), report);
  warn_report(report);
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
                     int mode, double dummy, double ddummy, long iter, double grow) {
  if (image.ndim() != 2)
    throw py::value_error("the image must have 2 dimensions, not " +
                          std::to_string(image.ndim()));
  if (iter < 1) throw py::value_error("iter must be at least 1, not " + std::to_string(iter));
  if (!(grow >= 0.0))
    throw py::value_error(
        py::str("grow must be 0 (off) or more, not {!r}").format(grow).cast<std::string>());
  FloatArray msk = FloatArray::ensure(mask);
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
    result = peakfilter_grow(pout, pimage, static_cast<long>(columns), static_cast<long>(rows),
                             static_cast<float>(dummy), static_cast<float>(ddummy), pmask,
                             mask_columns, mask_rows, static_cast<float>(chi2),
                             static_cast<float>(max), mode, 0, iter, static_cast<float>(grow),
                             pbad, &changed);
  }
  if (!result) throw std::bad_alloc();
  return py::make_tuple(out, bad);
}

}  // namespace

PYBIND11_MODULE(_kelo, m) {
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
  m.doc() = "The compiled part of the package kelo (see help(kelo)).";
  m.attr("__version__") = KELO_VERSION;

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
    its error value and filename the file.  The library's details of the
    failure, if it gave any, follow the message on lines of their own."""

    errval = 0

    def __str__(self):
        return str(self.args[0]) if len(self.args) == 1 else OSError.__str__(self)


class WibWarning(UserWarning):
    """What the Wib file library reports about a file it could still read or
    write (a block it had to skip, a value it could not convert, ...)."""
)",
           scope);
  wib_error = scope["WibError"].ptr();
  Py_INCREF(wib_error);
  wib_warning = scope["WibWarning"].ptr();
  Py_INCREF(wib_warning);
  m.add_object("WibError", py::reinterpret_borrow<py::object>(wib_error));
  m.add_object("WibWarning", py::reinterpret_borrow<py::object>(wib_warning));

  // The arguments are checked by the package's Python layer (kelo/__init__.py),
  // which documents the functions.
  using namespace pybind11::literals;
  m.def("read", &py_read, "path"_a, "image"_a, "memory"_a, "raw"_a);
  m.def("read_header", &py_read_header, "path"_a, "image"_a, "memory"_a);
  m.def("blocks", &py_blocks, "path"_a);
  m.def("image_numbers", &py_image_numbers, "path"_a, "memory"_a);
  m.def("write", &py_write, "path"_a, "arrays"_a, "header"_a, "image"_a, "memory"_a, "mode"_a,
        "compression"_a);
  m.def("ring_mask", &py_ring_mask, "rmsk"_a, "w"_a, "wa"_a, "a"_a);
  // The program's parameters with their defaults (expression texts), for
  // the defaults of the functions.
  py::dict defaults;
  for (int i = 0; i < FilterParameterCount; i++)
    defaults[FilterParameters[i].code] = FilterParameters[i].defval;
  m.attr("filter_defaults") = defaults;
  m.attr("min_ddummy") = MinDDummy;

  m.def("peakfilter", &py_peakfilter, "image"_a, "mask"_a, "chi2"_a, "max"_a, "mode"_a,
        "dummy"_a, "ddummy"_a, "iter"_a, "grow"_a);
}
