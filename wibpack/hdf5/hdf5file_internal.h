// hdf5file internals: handles that close themselves, HDF5's errors turned
// into messages, attribute and dataset helpers, the NeXus header mapping,
// the reader and the writer.
//
// Every call into HDF5 runs while an ErrorScope is alive: it keeps HDF5 from
// printing its error stack to standard error and hands the stack's messages
// to the caller, which puts them after the file name and what failed.  The
// library is built thread-safe, so the error stack and these settings are
// the calling thread's own.
#ifndef WIBPACK_HDF5FILE_INTERNAL_H
#define WIBPACK_HDF5FILE_INTERNAL_H

#ifndef WIBPACK_INSIDE_HDF5
#error "hdf5file_internal.h is private to the hdf5 component"
#endif

#include <hdf5.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "wibpack/hdf5file.h"
#include "wibpack/imagefile.h"

namespace hdf5file {

// An HDF5 identifier closed with its own close function when the handle
// goes.
class Handle {
 public:
  Handle() = default;
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      close_ = other.close_;
      other.id_ = -1;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // Closes now; false (HDF5's message in *detail) when closing fails.
  bool close(std::string* detail);
  // Closes now; false when closing fails, HDF5's message left on its error
  // stack for the caller's ErrorScope.
  bool close() {
    herr_t status = id_ >= 0 && close_ ? close_(id_) : 0;
    id_ = -1;
    return status >= 0;
  }
  void reset() {
    if (id_ >= 0 && close_) close_(id_);
    id_ = -1;
  }

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

inline Handle file_handle(hid_t id) { return Handle(id, H5Fclose); }
inline Handle group_handle(hid_t id) { return Handle(id, H5Gclose); }
inline Handle dataset_handle(hid_t id) { return Handle(id, H5Dclose); }
inline Handle attribute_handle(hid_t id) { return Handle(id, H5Aclose); }
inline Handle space_handle(hid_t id) { return Handle(id, H5Sclose); }
inline Handle type_handle(hid_t id) { return Handle(id, H5Tclose); }
inline Handle plist_handle(hid_t id) { return Handle(id, H5Pclose); }
inline Handle object_handle(hid_t id) { return Handle(id, H5Oclose); }

// Silences HDF5's printing of errors while alive and collects what it
// reported.
class ErrorScope {
 public:
  ErrorScope();
  ~ErrorScope();
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
  // The messages HDF5 has put on the error stack since the last call, the
  // innermost last ("" when none); clears the stack.
  std::string detail();

 private:
  H5E_auto2_t saved_func_ = nullptr;
  void* saved_data_ = nullptr;
};

// "path: what (HDF5's detail)", or without the parentheses when HDF5 said
// nothing.
std::string message(const std::string& path, const std::string& what, ErrorScope& errors);

// Makes sure HDF5 searches Debian's folder of filter plugins, even when
// HDF5_PLUGIN_PATH names others.
void ensure_plugin_path();

// File access: HDF5's own file lock where the file system offers locks,
// none where it does not (network file systems), instead of failing there.
Handle file_access();

// A creation list of `list_class` (H5P_GROUP_CREATE, H5P_DATASET_CREATE)
// whose objects carry no times of creation and change, so that writing the
// same images again gives the same bytes; an invalid handle when it cannot
// be made.
Handle untimed_creation(hid_t list_class);

// What happened to the writes of a file opened with write_access(): the
// system's error number of the first write, truncation or close that
// failed, 0 while none did.
struct WriteRecord {
  int error = 0;
};
// A file access list for a file the writer makes: its driver writes with
// POSIX calls and records a write, truncation or close that fails in
// *record instead of failing HDF5's call (hdf5file_driver.cpp tells why);
// an invalid handle when it cannot be made.  *record must outlive the file.
Handle write_access(WriteRecord* record);

// Text helpers.
std::string format_number(double value);  // shortest text of up to 15 digits
bool parse_number(const std::string& text, double* value);  // the whole text a number

// Attributes and datasets.
bool has_attribute(hid_t object, const char* name);
// A string attribute of one element (fixed or variable length).
bool read_string_attribute(hid_t object, const char* name, std::string* value);
bool write_string_attribute(hid_t object, const char* name, const std::string& value);
// A scalar integer attribute (read from any integer type).
bool read_integer_attribute(hid_t object, const char* name, long long* value);
bool write_integer_attribute(hid_t object, const char* name, long long value);
// The attribute of the dataset "data" or "variance" of a file this component
// wrote that gives the image number of its frame 0, when it is not 1.
constexpr const char* kFirstImageAttribute = "first_image_number";
// The compression the writer takes ("gzip", "bslz4") that stored the
// frames of `dataset`; "" for none or any other filters.
std::string written_compression(hid_t dataset);
// Every element of a string dataset, or of a numeric one as numbers (only
// one of the two outputs is filled); false when it is neither.
bool read_texts(hid_t dataset, std::vector<std::string>* texts);
bool read_numbers(hid_t dataset, std::vector<double>* numbers);
// Is `name` a dataset / group below `parent` (following links)?
bool is_dataset(hid_t parent, const std::string& name);
bool is_group(hid_t parent, const std::string& name);
// Names of the links of a group in name order, or in creation order when the
// group tracks it.
std::vector<std::string> link_names(hid_t group);
// The first member group of `parent` whose NX_class is `nx_class`, else "".
std::string child_of_class(hid_t parent, const char* nx_class);

// Writes a scalar variable-length string dataset, or one string a frame.
bool write_texts(hid_t parent, const std::string& name, const std::vector<std::string>& texts);
// Writes numbers (one, or one a frame) as float64 with a units attribute.
bool write_numbers(hid_t parent, const std::string& name, const std::vector<double>& numbers,
                   const char* units);

// Header keys stored as HDF5 link names: '/' and '%' escaped as %2F and %25,
// "." as %2E.
std::string encode_key(const std::string& key);
std::string decode_key(const std::string& name);

// The NeXus fields that carry header keys of the framework.
enum class Quantity { Length, Pixels, Text };
struct FieldPlace {
  const char* group;  // "detector" (the NXdetector), "beam" (the NXbeam),
                      // "monochromator" or "entry"
  const char* field;  // name of the NeXus field
};
struct MappedField {
  const char* key;   // the framework's header key
  FieldPlace place;  // where it is written and read first
  FieldPlace other;  // where it is read otherwise ({nullptr, nullptr}: nowhere)
  Quantity quantity;
};
const std::vector<MappedField>& mapped_fields();
// Units of a length in one metre ("mm" -> 1e3); false for units not known.
bool units_per_metre(const std::string& units, double* per_metre);
bool is_pixel_unit(const std::string& units);

// The dummy rule: the value masked pixels of `type` get unless the file
// names one the type holds (the type's largest value when unsigned, its
// smallest when a signed integer, -3.40282347e+38 for floating point).
std::string default_dummy_text(imagefile::PixelType type);
// True when `value` is exactly representable in `type`.
bool type_holds(imagefile::PixelType type, double value);
// The memory type of HDF5 for `type`.
hid_t native_type(imagefile::PixelType type);

// The stored bytes of one chunk as H5Dread_chunk gives them, in a buffer
// from malloc (a filter function replaces it with its output).
struct StoredChunk {
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> bytes;
  size_t size = 0;
  uint32_t filter_mask = 0;  // bit 0: the filter was skipped for this chunk
};

// Frames of a dataset stored one frame a chunk, compressed by one filter
// whose own code can run outside HDF5 (hdf5file_chunks.cpp): deflate
// through zlib, bitshuffle and LZ4 through their plugins' filter functions.
class ChunkDecoder {
 public:
  // A decoder for the frames of `dataset` (of rank 2 or 3, frames of dim_1
  // x dim_2 pixels read as memory_type), or null when they are not stored
  // so.  An HDF5 call.
  static std::unique_ptr<ChunkDecoder> make(hid_t dataset, int rank, long dim_1, long dim_2,
                                            hid_t memory_type);
  // The stored bytes of frame `frame` (from 0); false when the chunk is not
  // stored (its pixels are the fill value) or cannot be read.  An HDF5 call.
  bool read_stored(hid_t dataset, hsize_t frame, StoredChunk* stored) const;
  // Decompresses a stored chunk into `pixels` (bytes: one frame); false
  // when that does not give one frame.  No HDF5 call: pure computation on
  // the chunk, on any thread.
  bool decode(StoredChunk* stored, void* pixels, size_t bytes) const;
  // The same, the frame then held by *stored (its bytes and size).
  bool decode(StoredChunk* stored, size_t bytes) const;

 private:
  ChunkDecoder() = default;
  int rank_ = 3;
  unsigned flags_ = 0;
  size_t count_ = 0;
  unsigned values_[16] = {};
  H5Z_func_t plugin_ = nullptr;  // null: deflate
};

std::unique_ptr<imagefile::Reader> open_reader(const std::string& path, const std::string& part,
                                               std::string* error);
std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions& options,
                                                 std::string* error);

}  // namespace hdf5file

#endif
