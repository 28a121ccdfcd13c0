// wibimage: a small C++ layer over the Wib file library for code that
// reads or writes a few images (the tools, the Python module, tests): a
// file handle that closes its stream, or abandons it when the scope is left
// early; a scope that keeps the library's output settings; and reading one
// image as floats the way the program reads an input image.
//
// The library reports through error values and keeps process-wide state
// (its table of open files, its output settings).  These helpers tie both to
// a C++ scope, so that an early return neither leaves a stream open, nor
// lets a failed write replace an old file, nor leaves a setting changed for
// the next file.  They report the library's error values (RoutineSucceeded
// on success) and throw nothing.  Everything here is inline over wibio.h.
//
//   wibimage::File file(path, "read");
//   if (int err = file.open_error()) ...
//   wibimage::FloatImage image;
//   if (int err = wibimage::read_float_image(file.stream(), 1, 1, &image)) ...
//   // image.dim = {2, Dim_1, Dim_2}, image.data: Dim_1 * Dim_2 floats
#ifndef WIBPACK_WIBIMAGE_H
#define WIBPACK_WIBIMAGE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "wibpack/wibio.h"

namespace wibimage {

// An open stream of the library.  close() writes what is pending and
// reports a failure; a stream that is not closed that way (a scope left
// early, after a failure) is abandoned when the handle goes out of scope
// (wib_abandon_data_file): a file opened "new" over another leaves that file
// as it was.  A failed close abandons the stream too, so that the library's
// table never keeps an entry of a handle that is gone.  A file opened for
// reading has nothing pending: leaving it to the destructor closes it.
class File {
 public:
  File() = default;
  // Opens path in mode ("read", "old", "new", "any", as wib_open_data_file).
  File(const char* path, const char* mode) {
    int status = status_success;
    stream_ = wib_open_data_file(path, mode, &error_, &status);
    // A failed open may still name the stream it was to have; it keeps no
    // entry in the table.
    if (error_ != RoutineSucceeded) stream_ = -1;
  }
  ~File() { abandon(); }
  File(File&& other) noexcept : stream_(other.stream_), error_(other.error_) {
    other.stream_ = -1;
  }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      abandon();
      stream_ = other.stream_;
      error_ = other.error_;
      other.stream_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return stream_ >= 0; }
  // The stream number for the functions of wibio.h (-1 when not open).
  long stream() const { return stream_; }
  // RoutineSucceeded while open, else the error value of the failed open
  // (RoutineFailed when the library named none).
  int open_error() const {
    if (stream_ >= 0) return RoutineSucceeded;
    return error_ != RoutineSucceeded ? error_ : RoutineFailed;
  }

  // Writes what is pending and closes the stream: RoutineSucceeded (the
  // file is complete on disk), or the error value of the failed close, after
  // which the stream is abandoned.
  int close() {
    if (stream_ < 0) return RoutineSucceeded;
    int error = RoutineSucceeded, status = status_success;
    wib_close_data_file(stream_, &error, &status);
    if (error != RoutineSucceeded) wib_abandon_data_file(stream_, nullptr, nullptr);
    stream_ = -1;
    return error;
  }
  // Closes the stream without writing its pending block.
  void abandon() {
    if (stream_ < 0) return;
    wib_abandon_data_file(stream_, nullptr, nullptr);
    stream_ = -1;
  }

 private:
  long stream_ = -1;
  int error_ = RoutineSucceeded;
};

// Keeps the library's output settings (data type, compression, value
// offset, general block, ...) for a scope: whatever is set inside, they are
// as they were again when the scope ends, however it ends.
class OutputSettingsScope {
 public:
  OutputSettingsScope() { wib_get_output_state(&saved_); }
  ~OutputSettingsScope() { wib_set_output_state(&saved_); }
  OutputSettingsScope(const OutputSettingsScope&) = delete;
  OutputSettingsScope& operator=(const OutputSettingsScope&) = delete;

 private:
  WibOutputState saved_;
};

// Reads the data of block image of memory memory (the image's number and
// memory, as in wibio.h) as the program reads an input image: floats, value
// offset added, machine byte order, raster configuration 1.  dim is the
// block's dimension array as wib_read_data_dimension gives it (element 0 =
// n, then the sizes, Dim_1 first; the read writes the sizes into it again);
// data has room for count floats, at least their product.  Returns the
// library's error value.
inline int read_float_image(long stream, long image, int memory, long* dim, float* data,
                            size_t count) {
  void* buffer = data;
  size_t capacity = count * sizeof(float);
  int error = RoutineSucceeded, status = status_success;
  wib_read_data(stream, image, memory, &dim, &capacity, &buffer, MFloat, &error, &status);
  // The caller's array receives the values (never the library's array).
  if (error == RoutineSucceeded && buffer != data) return CouldNotGetBinaryArray;
  return error;
}

// One image as floats.
struct FloatImage {
  std::vector<long> dim;    // dim[0] = n, dim[1..n] = the sizes, Dim_1 first
  std::vector<float> data;  // the product of the sizes, Dim_1 running fastest
};

// Reads block image of memory memory into *out, as above: the library's
// error value; on failure *out is empty.
inline int read_float_image(long stream, long image, int memory, FloatImage* out) {
  out->dim.clear();
  out->data.clear();
  long* dim = nullptr;  // the library's array, valid while the block is
  size_t bytes = 0;
  int error = RoutineSucceeded, status = status_success;
  if (!wib_read_data_dimension(stream, image, memory, &dim, &bytes, &error, &status) ||
      error != RoutineSucceeded)
    return error != RoutineSucceeded ? error : RoutineFailed;
  const long product = wib_dim_product(dim);
  if (product < 0 || static_cast<unsigned long>(product) > SIZE_MAX / sizeof(float))
    return CouldNotMallocMemory;
  const size_t n = static_cast<size_t>(product);
  try {
    out->dim.assign(dim, dim + dim[0] + 1);
    out->data.resize(n ? n : 1);  // a caller's buffer is never null
  } catch (const std::bad_alloc&) {
    out->dim.clear();
    return CouldNotMallocMemory;
  }
  error = read_float_image(stream, image, memory, out->dim.data(), out->data.data(), n);
  if (error != RoutineSucceeded) {
    out->dim.clear();
    out->data.clear();
    return error;
  }
  out->data.resize(n);
  return RoutineSucceeded;
}

}  // namespace wibimage

#endif
