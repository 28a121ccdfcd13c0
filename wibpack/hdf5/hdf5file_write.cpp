// hdf5file: writing images into a new NeXus/HDF5 file.
//
// The pixels go to disk as they come: the dataset grows by one frame, one
// frame a chunk, compressed by the filter chosen.  The header values are
// kept in memory and written when the file is finished: the geometry to the
// NeXus fields (one value, or one a frame where the images differ), every
// other key under /entry/image_header, the file-wide values under
// /entry/file_header.  Until `finish` the file is incomplete; the Wib
// library writes it under a temporary name and removes it when the run
// fails.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "hdf5file_internal.h"

namespace hdf5file {
namespace {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// Filter numbers registered with The HDF Group: bitshuffle (which does the
// LZ4 compression itself when told so).
constexpr H5Z_filter_t kBitshuffleFilter = 32008;
constexpr unsigned kBitshuffleLz4 = 2;

}  // namespace

std::string written_compression(hid_t dataset) {
  Handle create = plist_handle(H5Dget_create_plist(dataset));
  if (!create.valid() || H5Pget_nfilters(create.get()) != 1) return "";
  unsigned flags = 0, values[8] = {0};
  size_t count = 8;
  const H5Z_filter_t id =
      H5Pget_filter2(create.get(), 0, &flags, &count, values, 0, nullptr, nullptr);
  if (id == H5Z_FILTER_DEFLATE) return "gzip";
  // Bitshuffle's values end in its compression: (block size, LZ4) as
  // given, (version, version, element size, block size, LZ4) as stored.
  if (id == kBitshuffleFilter && count >= 2 && count <= 8 && values[count - 1] == kBitshuffleLz4)
    return "bslz4";
  return "";
}

namespace {

// Keys the dataset itself defines: not kept as header values.
bool defined_by_dataset(const std::string& key) {
  return key == "Dim_1" || key == "Dim_2" || key == "Dim_3" || key == "DataType" ||
         key == "ByteOrder" || key == "Size" || key == "Compression";
}

const char* type_name(PixelType type) {
  switch (type) {
    case PixelType::UInt8: return "uint8";
    case PixelType::Int8: return "int8";
    case PixelType::UInt16: return "uint16";
    case PixelType::Int16: return "int16";
    case PixelType::UInt32: return "uint32";
    case PixelType::Int32: return "int32";
    case PixelType::UInt64: return "uint64";
    case PixelType::Int64: return "int64";
    case PixelType::Float32: return "float32";
    case PixelType::Float64: return "float64";
  }
  return "?";
}

// The frames of one memory: "data" (memory 1) or "variance" (memory -1).
struct Stack {
  const char* name;
  Handle dataset;
  PixelType type = PixelType::Float32;
  long frames = 0;
  long first = 0;  // the image number of frame 0; 0 before the first frame
};

class Hdf5Writer : public imagefile::Writer {
 public:
  Hdf5Writer(std::string path, imagefile::WriteOptions options)
      : path_(std::move(path)), options_(std::move(options)) {}
  bool create(std::string* error);
  bool set_general(const HeaderValues& general, std::string*) override {
    general_ = general;
    return true;
  }
  bool write(long memory, long number, const HeaderValues& header, const ImageShape& shape,
             const void* data, std::string* error) override;
  bool finish(std::string* error) override;

 private:
  bool make_dataset(Stack* stack, const ImageShape& shape, ErrorScope& errors, std::string* error);
  bool write_header(ErrorScope& errors, std::string* error);
  Handle group(const std::string& name, const char* nx_class, bool ordered);

  // A write that failed (errno in *written), as the message of the file:
  // false, *error set; else true.
  bool check_written(const std::string& what, std::string* error);

  std::string path_;
  imagefile::WriteOptions options_;
  WriteRecord written_;  // outlives file_, whose driver records into it
  Handle file_;  // declared first of the handles: closed last
  Handle data_group_;
  Stack data_{"data", {}, PixelType::Float32, 0};
  Stack variance_{"variance", {}, PixelType::Float32, 0};
  long dim_1_ = 0;
  long dim_2_ = 0;
  std::vector<HeaderValues> headers_;           // of the images of memory 1
  std::vector<HeaderValues> variance_headers_;  // of memory -1
  HeaderValues general_;
  std::string failure_;  // why the file cannot be completed
};

Handle Hdf5Writer::group(const std::string& name, const char* nx_class, bool ordered) {
  Handle create = untimed_creation(H5P_GROUP_CREATE);
  if (ordered) H5Pset_link_creation_order(create.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  Handle made = group_handle(H5Gcreate2(file_.get(), name.c_str(), H5P_DEFAULT, create.get(), H5P_DEFAULT));
  if (made.valid() && !write_string_attribute(made.get(), "NX_class", nx_class)) made.reset();
  return made;
}

bool Hdf5Writer::create(std::string* error) {
  // HDF5's deflate filter stores zlib streams: "zlib" is written as "gzip".
  if (options_.compression == "zlib") options_.compression = "gzip";
  const std::string& compression = options_.compression;
  if (compression != "" && compression != "gzip" && compression != "bslz4") {
    *error = path_ + ": the compression \"" + compression +
             "\" is not one of HDF5 files (\"gzip\", \"zlib\" or \"bslz4\")";
    return false;
  }
  ensure_plugin_path();
  ErrorScope errors;
  if (compression == "bslz4" && H5Zfilter_avail(kBitshuffleFilter) <= 0) {
    *error = message(path_,
                     "the bitshuffle filter of HDF5 (filter 32008, Debian package bitshuffle) is "
                     "not installed",
                     errors);
    return false;
  }
  Handle access = write_access(&written_);
  file_ = file_handle(access.valid() ? H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get())
                                     : -1);
  if (!file_.valid()) {
    *error = message(path_, "cannot be created as an HDF5 file", errors);
    return false;
  }
  // The NeXus default rule leads to /entry/data/data.
  Handle entry = group("/entry", "NXentry", false);
  data_group_ = group("/entry/data", "NXdata", false);
  if (!entry.valid() || !data_group_.valid() ||
      !write_string_attribute(file_.get(), "default", "entry") ||
      !write_string_attribute(entry.get(), "default", "data") || !entry.close()) {
    *error = message(path_, "the NeXus entry cannot be made", errors);
    return false;
  }
  return check_written("the NeXus entry", error);
}

bool Hdf5Writer::check_written(const std::string& what, std::string* error) {
  if (written_.error == 0) return true;
  *error = path_ + ": " + what + " cannot be written (" + std::strerror(written_.error) + ")";
  failure_ = *error;
  return false;
}

bool Hdf5Writer::make_dataset(Stack* stack, const ImageShape& shape, ErrorScope& errors,
                              std::string* error) {
  hsize_t dims[3] = {0, static_cast<hsize_t>(shape.dim_2), static_cast<hsize_t>(shape.dim_1)};
  hsize_t max_dims[3] = {H5S_UNLIMITED, dims[1], dims[2]};
  hsize_t chunk[3] = {1, dims[1], dims[2]};
  Handle space = space_handle(H5Screate_simple(3, dims, max_dims));
  Handle create = untimed_creation(H5P_DATASET_CREATE);
  bool made = space.valid() && create.valid() && H5Pset_chunk(create.get(), 3, chunk) >= 0;
  if (made && options_.compression == "gzip") made = H5Pset_deflate(create.get(), 4) >= 0;
  if (made && options_.compression == "bslz4") {
    const unsigned values[2] = {0, kBitshuffleLz4};  // block size chosen by the filter, LZ4
    made = H5Pset_filter(create.get(), kBitshuffleFilter, H5Z_FLAG_MANDATORY, 2, values) >= 0;
  }
  if (made) {
    stack->dataset = dataset_handle(H5Dcreate2(data_group_.get(), stack->name, native_type(shape.type),
                                               space.get(), H5P_DEFAULT, create.get(), H5P_DEFAULT));
    made = stack->dataset.valid();
  }
  if (made && stack == &data_) made = write_string_attribute(data_group_.get(), "signal", "data");
  if (made && stack->first != 1)
    made = write_integer_attribute(stack->dataset.get(), kFirstImageAttribute, stack->first);
  if (!made) {
    *error = message(path_, std::string("the dataset ") + stack->name + " cannot be made", errors);
    return false;
  }
  stack->type = shape.type;
  return true;
}

bool Hdf5Writer::write(long memory, long number, const HeaderValues& header,
                       const ImageShape& shape, const void* data, std::string* error) try {
  std::string image = "image " + std::to_string(number);
  if (memory != 1 && memory != -1) {
    *error = path_ + ": HDF5 files hold images (memory 1) and their variances (memory -1), not "
                     "memory " + std::to_string(memory);
    return false;
  }
  Stack* stack = memory == 1 ? &data_ : &variance_;
  if (!imagefile::next_in_order(path_, "an HDF5 file", memory, number, stack->first,
                                stack->frames, error))
    return false;
  if (shape.dim_1 <= 0 || shape.dim_2 <= 0) {
    *error = path_ + ": " + image + " has no pixels";
    return false;
  }
  if (dim_1_ == 0) {
    dim_1_ = shape.dim_1;
    dim_2_ = shape.dim_2;
  } else if (shape.dim_1 != dim_1_ || shape.dim_2 != dim_2_) {
    *error = path_ + ": " + image + " has " + std::to_string(shape.dim_1) + " x " +
             std::to_string(shape.dim_2) + " pixels, the images of the file " +
             std::to_string(dim_1_) + " x " + std::to_string(dim_2_);
    return false;
  }
  if (stack->frames > 0 && shape.type != stack->type) {
    *error = path_ + ": " + image + " holds " + type_name(shape.type) + " pixels, the " +
             stack->name + " of the file " + type_name(stack->type);
    return false;
  }
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  ErrorScope errors;
  if (!stack->dataset.valid()) {
    stack->first = number;
    if (!make_dataset(stack, shape, errors, error)) {
      failure_ = *error;
      return false;
    }
  }
  const hsize_t frame = static_cast<hsize_t>(number - stack->first);
  hsize_t dims[3] = {frame + 1, static_cast<hsize_t>(dim_2_), static_cast<hsize_t>(dim_1_)};
  hsize_t start[3] = {frame, 0, 0};
  hsize_t count[3] = {1, dims[1], dims[2]};
  bool written = H5Dset_extent(stack->dataset.get(), dims) >= 0;
  Handle create = plist_handle(H5Dget_create_plist(stack->dataset.get()));
  Handle stored_type = type_handle(H5Dget_type(stack->dataset.get()));
  if (create.valid() && stored_type.valid() && H5Pget_nfilters(create.get()) == 0 &&
      H5Tequal(stored_type.get(), native_type(shape.type)) > 0) {
    // Uncompressed and in the memory's type, the frame's chunk is the
    // pixels as they are: written as it is, without H5Dwrite's pass through
    // a chunk buffer that it first fills and then copies into.
    const size_t bytes = static_cast<size_t>(dims[1]) * static_cast<size_t>(dims[2]) *
                         imagefile::pixel_type_size(shape.type);
    written = written && H5Dwrite_chunk(stack->dataset.get(), H5P_DEFAULT, 0, start, bytes, data) >= 0;
  } else {
    Handle space = space_handle(written ? H5Dget_space(stack->dataset.get()) : -1);
    Handle memory_space = space_handle(H5Screate_simple(2, dims + 1, nullptr));
    written = written && space.valid() && memory_space.valid() &&
              H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
              H5Dwrite(stack->dataset.get(), native_type(shape.type), memory_space.get(), space.get(),
                       H5P_DEFAULT, data) >= 0;
  }
  if (!written) {
    // The dataset may have grown by a frame without pixels: the file
    // cannot be completed any more.
    *error = message(path_, image + " of memory " + std::to_string(memory) + " cannot be written",
                     errors);
    failure_ = *error;
    return false;
  }
  if (!check_written(image + " of memory " + std::to_string(memory), error)) return false;
  stack->frames = static_cast<long>(frame) + 1;
  (memory == 1 ? headers_ : variance_headers_).push_back(header);
  return true;
} catch (const std::bad_alloc&) {
  *error = path_ + ": not enough memory to write image " + std::to_string(number);
  failure_ = *error;
  return false;
}

// The header keys of a series of frames in the order they first come, with
// their value in every frame (false where a frame lacks the key).
struct KeyTable {
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::pair<bool, std::string>>> values;
};

KeyTable key_table(const std::vector<HeaderValues>& headers) {
  KeyTable table;
  size_t frames = headers.size();
  for (size_t frame = 0; frame < frames; ++frame) {
    for (const auto& pair : headers[frame]) {
      if (defined_by_dataset(pair.first)) continue;
      auto& per_frame = table.values[pair.first];
      if (per_frame.empty()) {
        table.keys.push_back(pair.first);
        per_frame.resize(frames);
      }
      per_frame[frame] = {true, pair.second};
    }
  }
  return table;
}

// The keys of a table but those in `skip` as string datasets of `group`:
// one value when every frame has the same, else one a frame ("" where a
// frame lacks the key); false, with the key in *failed, when one cannot be
// written.
bool write_kept(hid_t group, const KeyTable& table, const std::vector<std::string>& skip,
                std::string* failed) {
  for (const std::string& key : table.keys) {
    if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
    const auto& per_frame = table.values.at(key);
    bool uniform = std::all_of(per_frame.begin(), per_frame.end(), [&](const std::pair<bool, std::string>& v) {
      return v.first && v.second == per_frame[0].second;
    });
    std::vector<std::string> texts;
    if (uniform) texts.push_back(per_frame[0].second);
    else
      for (const auto& value : per_frame) texts.push_back(value.first ? value.second : "");
    if (!write_texts(group, encode_key(key), texts)) {
      *failed = key;
      return false;
    }
  }
  return true;
}

// The header values: mapped keys to their NeXus fields where every image
// has a value the field can hold, all others kept as texts; those of the
// variances all kept as texts.
bool Hdf5Writer::write_header(ErrorScope& errors, std::string* error) {
  size_t frames = headers_.size();
  const KeyTable table = key_table(headers_);
  const auto& values = table.values;
  auto fail = [&](const std::string& what) {
    *error = message(path_, what + " cannot be written", errors);
    return false;
  };

  // The group a mapped field goes to, made when first needed: the entry, or
  // the group of /entry/instrument of that name and NeXus class.
  std::map<std::string, Handle> groups;
  auto nexus_group = [&](const std::string& name) -> hid_t {
    Handle& made = groups[name];
    if (made.valid()) return made.get();
    if (name == "entry") {
      made = group_handle(H5Gopen2(file_.get(), "/entry", H5P_DEFAULT));
    } else {
      Handle& instrument = groups["instrument"];
      if (!instrument.valid()) instrument = group("/entry/instrument", "NXinstrument", false);
      made = group("/entry/instrument/" + name, ("NX" + name).c_str(), false);
    }
    return made.get();
  };

  std::vector<std::string> mapped;
  for (const MappedField& field : mapped_fields()) {
    auto it = values.find(field.key);
    if (it == values.end()) continue;
    const auto& per_frame = it->second;
    bool everywhere = std::all_of(per_frame.begin(), per_frame.end(),
                                  [](const std::pair<bool, std::string>& v) { return v.first; });
    if (!everywhere) continue;
    bool same = std::all_of(per_frame.begin(), per_frame.end(),
                            [&](const std::pair<bool, std::string>& v) { return v.second == per_frame[0].second; });
    hid_t place = nexus_group(field.place.group);
    if (place < 0) return fail(std::string("the group of ") + field.place.field);
    if (field.quantity == Quantity::Text) {
      if (!same) continue;  // one title a file
      if (!write_texts(place, field.place.field, {per_frame[0].second}))
        return fail(std::string("the field ") + field.place.field);
    } else {
      std::vector<double> numbers;
      for (const auto& value : per_frame) {
        double number = 0.0;
        if (!parse_number(value.second, &number)) break;
        numbers.push_back(number);
      }
      if (numbers.size() != frames) continue;  // a value with units or an expression: as text
      if (same) numbers.resize(1);
      if (!write_numbers(place, field.place.field, numbers,
                         field.quantity == Quantity::Length ? "m" : "pixel"))
        return fail(std::string("the field ") + field.place.field);
    }
    mapped.push_back(field.key);
  }

  std::string failed;
  Handle kept = group("/entry/image_header", "NXcollection", true);
  if (!kept.valid()) return fail("/entry/image_header");
  if (!write_kept(kept.get(), table, mapped, &failed)) return fail("the header value " + failed);
  Handle variance_kept;
  if (!variance_headers_.empty()) {
    variance_kept = group("/entry/variance_header", "NXcollection", true);
    if (!variance_kept.valid()) return fail("/entry/variance_header");
    if (!write_kept(variance_kept.get(), key_table(variance_headers_), {}, &failed))
      return fail("the header value " + failed + " of the variances");
  }
  Handle file_wide = group("/entry/file_header", "NXcollection", true);
  if (!file_wide.valid()) return fail("/entry/file_header");
  for (const auto& pair : general_)
    if (!write_texts(file_wide.get(), encode_key(pair.first), {pair.second}))
      return fail("the file header value " + pair.first);
  bool closed = kept.close() && variance_kept.close() && file_wide.close();
  for (auto& pair : groups) closed = pair.second.close() && closed;
  if (!closed) return fail("the groups of the header values");
  return true;
}

bool Hdf5Writer::finish(std::string* error) try {
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  if (!file_.valid()) {
    *error = path_ + ": the file is finished already";
    return false;
  }
  ErrorScope errors;
  if (!write_header(errors, error)) return false;
  std::string detail;
  bool closed = H5Fflush(file_.get(), H5F_SCOPE_GLOBAL) >= 0 &&
                data_.dataset.close(&detail) && variance_.dataset.close(&detail) &&
                data_group_.close(&detail) && file_.close(&detail);
  if (!closed) {
    if (detail.empty()) detail = errors.detail();
    *error = path_ + ": the file cannot be completed" + (detail.empty() ? "" : " (HDF5: " + detail + ")");
    return false;
  }
  // Every write of the file, the last ones made by closing it, is done.
  if (!check_written("the file", error)) return false;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    *error = path_ + ": the file cannot be synced to disk (" + std::strerror(errno) + ")";
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
} catch (const std::bad_alloc&) {
  *error = path_ + ": not enough memory to complete the file";
  return false;
}

}  // namespace

std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions& options,
                                                 std::string* error) {
  try {
    auto writer = std::make_unique<Hdf5Writer>(path, options);
    if (!writer->create(error)) return nullptr;
    return writer;
  } catch (const std::bad_alloc&) {
    *error = path + ": not enough memory to create the file";
    return nullptr;
  }
}

}  // namespace hdf5file
