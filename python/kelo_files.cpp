// kelo_files: reading and writing Wib files for the Python module.
#include "python/kelo_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kelopack/KeloError.h"
#include "wibpack/filename.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace kelo_files {

namespace {

// Guards every use of the Wib library's process-wide state (see the header).
std::mutex library_mutex;

// Catches what the library writes to standard error while a call holds the
// mutex.  The library writes its error details and warnings with the C
// streams (fprintf(stderr, ...), perror), which read the variable stderr at
// every call; while the mutex is held that variable names a memory stream
// instead, and the text ends up in *report.  Python writes its own output
// to file descriptor 2 through its own objects, never through the C stream,
// and no other code of the module writes to stderr; only C code of another
// extension writing to the C stream at that moment would be caught too.  A
// memory stream that cannot be made leaves stderr as it is.
class StderrReport {
 public:
  explicit StderrReport(std::string* report) : report_(report) {
    if (report_) memory_ = open_memstream(&text_, &size_);
    if (memory_) {
      saved_ = stderr;
      stderr = memory_;
    }
  }
  ~StderrReport() {
    if (!memory_) return;
    stderr = saved_;
    if (fclose(memory_) == 0 && text_) report_->append(text_, size_);
    free(text_);
  }
  StderrReport(const StderrReport&) = delete;
  StderrReport& operator=(const StderrReport&) = delete;

 private:
  std::string* report_;
  FILE* memory_ = nullptr;
  FILE* saved_ = nullptr;
  char* text_ = nullptr;
  size_t size_ = 0;
};

// The library's header list that read_image fills and removes again.
constexpr char HeaderList[] = "kelo.read";

// The library's text of an error value, without the line breaks around it.
std::string error_text(int errval) {
  std::string text = wib_report_data_error(errval);
  const size_t first = text.find_first_not_of('\n');
  const size_t last = text.find_last_not_of('\n');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

Failure library_failure(int errval) {
  Failure f;
  f.kind = FailureKind::Library;
  f.errval = errval;
  f.text = error_text(errval);
  return f;
}

// The program's check that a file exists before it opens it.  A pipe or
// device is refused here: opening it would block while the lock is held,
// and every other call with it.  Directories are left to the library.
Failure must_exist(const std::string& path) {
  struct stat st;
  Failure f;
  f.kind = FailureKind::NoFile;
  // "NAME::part" is a part of the file NAME.
  std::string file = path;
  filename_split_part(path.c_str(), &file, nullptr);
  if (stat(file.c_str(), &st) != 0) {
    f.errnum = errno;
    f.text = f.errnum == ENOENT ? KeloStatusText(FileNotFound) : strerror(f.errnum);
    return f;
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  f.errnum = EINVAL;
  f.text = "not a regular file";
  return f;
}

// The header list of a block as keys and values in written order.
int read_header(long stream, long image, int memory, Header* header) {
  if (!wib_new_header(HeaderList)) return CouldNotCreateHeader;
  int errval = RoutineSucceeded, status = status_success;
  wib_read_header(stream, image, memory, HeaderList, &errval, &status);
  const char* key = nullptr;
  const char* value = nullptr;
  if (!errval)
    for (int first = 1; wib_walk_header(HeaderList, first, &key, &value); first = 0)
      header->emplace_back(key, value);
  wib_free_header(HeaderList);
  return errval;
}

// The stored array in machine byte order and raster configuration 1.
int read_raw(long stream, long image, int memory, long* dim, size_t bytes, Image* out) {
  long datatype = 0, offset = 0, order = 0, raster = 0;
  int errval = RoutineSucceeded, status = status_success;
  size_t size = bytes;
  wib_read_data_raw(stream, image, memory, &dim, &size, out->data.get(), &datatype, &offset,
                    &order, &raster, &errval, &status);
  if (errval) return errval;
  const long mtype = wib_datatype2machinetype(datatype);
  const size_t item = wib_machine_sizeof(mtype);
  if (!item || wib_dim_product(dim) * item != bytes) return DataConversionFailed;
  const long machine = wib_byteorder();
  if (item > 1 && order != machine && order != FixedByteOrder) {
    if (order != LowByteFirst && order != HighByteFirst) return DataConversionFailed;
    wib_bswap(out->data.get(), out->data.get(), item, bytes / item);
  }
  if (raster != 1 &&
      wib_raster_normalization(out->data.get(), out->data.get(), dim, raster, item))
    return DataConversionFailed;
  out->machine_type = mtype;
  return RoutineSucceeded;
}

// Runs work(stream) on the file opened for reading, with the mutex held and
// the library's report caught until the file is closed (or abandoned after
// a failure); a failed close fails the call.
template <class Work>
Failure with_file(const std::string& path, std::string* report, Work&& work) {
  std::lock_guard<std::mutex> lock(library_mutex);
  StderrReport caught(report);
  if (Failure f = must_exist(path)) return f;
  wibimage::File s(path.c_str(), "read");
  if (int errval = s.open_error()) return library_failure(errval);
  if (Failure f = work(s.stream())) return f;
  if (int errval = s.close()) return library_failure(errval);
  return {};
}

}  // namespace

Failure read_image(const std::string& path, long image, int memory, bool raw, Image* out,
                   std::string* report) {
  return with_file(path, report, [&](long stream) -> Failure {
    int errval = RoutineSucceeded, status = status_success;
    long* libdim = nullptr;  // the library's array, valid while the block is
    size_t bytes = 0;
    if (!wib_read_data_dimension(stream, image, memory, &libdim, &bytes, &errval, &status) ||
        errval)
      return library_failure(errval);
    std::vector<long> dim(libdim, libdim + libdim[0] + 1);
    if ((errval = read_header(stream, image, memory, &out->header)))
      return library_failure(errval);

    const size_t n = static_cast<size_t>(wib_dim_product(dim.data()));
    const bool fits = raw || n <= SIZE_MAX / sizeof(float);
    const size_t size = raw ? bytes : n * sizeof(float);
    if (fits) out->data.reset(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!out->data) {
      Failure f;
      f.kind = FailureKind::NoMemory;
      f.text = "an array of " + std::to_string(n) + " values";
      return f;
    }
    if (raw) {
      errval = read_raw(stream, image, memory, dim.data(), bytes, out);
    } else {
      // As the program reads an input image: into its own buffer, as floats.
      errval = wibimage::read_float_image(stream, image, memory, dim.data(),
                                          reinterpret_cast<float*>(out->data.get()), n);
      out->machine_type = MFloat;
    }
    if (errval) return library_failure(errval);
    out->dim = std::move(dim);
    return {};
  });
}

Failure read_header(const std::string& path, long image, int memory, Header* out,
                    std::string* report) {
  return with_file(path, report, [&](long stream) -> Failure {
    if (int errval = read_header(stream, image, memory, out)) return library_failure(errval);
    return {};
  });
}

Failure image_numbers(const std::string& path, int memory, std::vector<long>* numbers,
                      std::string* report) {
  return with_file(path, report, [&](long stream) -> Failure {
    int errval = RoutineSucceeded, status = status_success;
    const long count = wib_search_numbers(stream, memory, nullptr, 0, &errval, &status);
    if (count < 0) return library_failure(errval);
    numbers->resize(static_cast<size_t>(count));
    if (count && wib_search_numbers(stream, memory, numbers->data(), count, &errval, &status) < 0)
      return library_failure(errval);
    return {};
  });
}

Failure list_blocks(const std::string& path, std::vector<BlockPlace>* blocks,
                    std::string* report) {
  return with_file(path, report, [&](long stream) -> Failure {
    // A file compressed as a whole is read from a scratch copy: the places
    // the library gives are those of its content, not of the named file.
    bool packed = false;
    if (FILE* file = fopen(path.c_str(), "rb")) {
      unsigned char magic[2] = {0, 0};
      packed = fread(magic, 1, 2, file) == 2 && magic[0] == 0x1f &&
               (magic[1] == 0x8b || magic[1] == 0x9d);
      fclose(file);
    }
    int errval = RoutineSucceeded, status = status_success;
    const long count = wib_list_blocks(stream, nullptr, 0, &errval, &status);
    if (count < 0) return library_failure(errval);
    std::vector<WibBlockInfo> list(static_cast<size_t>(count));
    if (count && wib_list_blocks(stream, list.data(), count, &errval, &status) < 0)
      return library_failure(errval);
    for (const WibBlockInfo& b : list) {
      if (!b.HasNumber || !b.HasMemory || b.Memory == 0) continue;
      BlockPlace place;
      place.image = b.Number;
      place.memory = b.Memory;
      const long n = b.HeaderRead ? std::min<long>(b.Dim[0], WIB_LIST_DIMENSIONS) : 0;
      place.dim.assign(b.Dim, b.Dim + n + 1);
      place.data_type = b.DataType;
      place.byte_order = b.ByteOrder;
      place.position = b.BinaryPos;
      place.length = b.BinaryLen;
      place.mappable = !packed && b.HeaderRead && b.OnDisk && !b.ExternalData && !b.Truncated &&
                       n == b.Dim[0] && b.Compression == UnCompressed;
      blocks->push_back(std::move(place));
    }
    return {};
  });
}

Failure write_images(const std::string& path, long image, int memory, const char* mode,
                     const Header& header, const std::vector<Array>& arrays, long compression,
                     std::string* report) {
  std::lock_guard<std::mutex> lock(library_mutex);
  StderrReport caught(report);
  if (!strcmp(mode, "old"))
    if (Failure f = must_exist(path)) return f;
  wibimage::File s(path.c_str(), mode);
  if (int errval = s.open_error()) return library_failure(errval);

  int errval = RoutineSucceeded, status = status_success;
  for (size_t k = 0; k < arrays.size(); k++) {
    const int exists = wib_test_header(s.stream(), image + static_cast<long>(k), memory, &errval,
                                       &status);
    if (errval) return library_failure(errval);
    if (exists) {
      Failure f;
      f.kind = FailureKind::ImageExists;
      f.text = KeloStatusText(ImageProtected);
      f.series_index = static_cast<long>(k);
      return f;
    }
  }
  for (size_t k = 0; k < arrays.size(); k++) {
    const long number = image + static_cast<long>(k);
    for (const auto& kv : header)
      if (!wib_write_header_string(s.stream(), number, memory, kv.first.c_str(), kv.second.c_str(),
                                   &errval, &status))
        return library_failure(errval);  // (before any data: nothing written)
    // The compression is an output setting of the library: set for this one
    // array only, as the program does.
    const Array& array = arrays[k];
    {
      wibimage::OutputSettingsScope keep;
      wib_set_datacompression(compression);
      wib_write_data_raw(s.stream(), number, memory, array.dim.data(), array.data,
                         array.data_type, 0, array.byte_order, 1, &errval, &status);
    }
    if (errval) {
      Failure f = library_failure(errval);
      f.series_index = static_cast<long>(k);
      return f;
    }
  }
  if ((errval = s.close())) return library_failure(errval);
  return {};
}

}  // namespace kelo_files
