// hdf5file: reading a NeXus/HDF5 file as numbered images with header values.
//
// Opening finds the datasets of the series (one, or the data_000001, ... of
// a master file, each a dataset of its own, in name order), checks that they
// all hold images of one size and element type, and gathers the header
// values: one text per key for the whole series, or one a frame where a
// field holds one value a frame.  Reading an image selects its frame from
// the dataset that holds it; HDF5 converts the byte order and decompresses
// the chunk (its filters loaded from the plugin folder), or, for frames
// stored one a chunk with one filter, the reader decompresses the stored
// chunk itself outside HDF5's lock (hdf5file_chunks.cpp), frames ahead on
// the call's threads, or a frame as work for a thread of the caller's
// (read_ahead).  The pixels a detector marks as no data then get the
// Dummy value; the variances of memory -1 are left as they are.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "hdf5file_internal.h"
#include "wibpack/parallel.h"

namespace hdf5file {
namespace {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// A dataset holding frames of a series.
struct Segment {
  std::string name;  // its path in the file
  Handle dataset;
  int rank = 0;  // 2: one image; 3: frames
  hsize_t frames = 0;
  std::unique_ptr<ChunkDecoder> decoder;  // null: frames read by H5Dread
};

// The most bytes of frames decoded ahead of the calls that ask for them.
constexpr size_t kAheadBytes = size_t{256} << 20;

// The datasets of one memory, in order.
struct Series {
  std::vector<Segment> segments;
  long frames = 0;
  long first = 1;  // the image number of frame 0
  // The frame of image `number`, -1 when the series has none.
  long frame(long number) const {
    return number >= first && number - first < frames ? number - first : -1;
  }
};

// A header key with one value for every frame, or one value a frame ("" in
// a value a frame: the key is absent from that frame).
struct Field {
  std::string key;
  std::vector<std::string> values;
};

// The element type of an HDF5 datatype of pixels.
bool pixel_type(hid_t type, PixelType* pixel) {
  size_t size = H5Tget_size(type);
  switch (H5Tget_class(type)) {
    case H5T_INTEGER: {
      bool is_signed = H5Tget_sign(type) == H5T_SGN_2;
      switch (size) {
        case 1: *pixel = is_signed ? PixelType::Int8 : PixelType::UInt8; return true;
        case 2: *pixel = is_signed ? PixelType::Int16 : PixelType::UInt16; return true;
        case 4: *pixel = is_signed ? PixelType::Int32 : PixelType::UInt32; return true;
        case 8: *pixel = is_signed ? PixelType::Int64 : PixelType::UInt64; return true;
        default: return false;
      }
    }
    case H5T_FLOAT:
      if (size == 4) *pixel = PixelType::Float32;
      else if (size == 8) *pixel = PixelType::Float64;
      else return false;
      return true;
    default:
      return false;
  }
}

// The path of `name` in `group` (a name that starts with "/" is a path).
std::string join(const std::string& group, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (group.empty() || group == "/") return "/" + name;
  return group + "/" + name;
}

// What an external link points to, for messages: " (a link to FILE:PATH)".
std::string link_target(hid_t file, const std::string& name) {
  H5L_info_t info;
  if (H5Lget_info(file, name.c_str(), &info, H5P_DEFAULT) < 0 || info.type != H5L_TYPE_EXTERNAL)
    return "";
  std::vector<char> value(info.u.val_size + 1, 0);
  const char* target_file = nullptr;
  const char* target_path = nullptr;
  unsigned flags = 0;
  if (H5Lget_val(file, name.c_str(), value.data(), value.size(), H5P_DEFAULT) < 0 ||
      H5Lunpack_elink_val(value.data(), info.u.val_size, &flags, &target_file, &target_path) < 0)
    return "";
  return std::string(" (a link to ") + target_file + ":" + target_path + ")";
}

// Is `name` a dataset name of a master file's data files ("data_000001")?
bool is_data_file_name(const std::string& name) {
  if (name.size() <= 5 || name.compare(0, 5, "data_") != 0) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Hdf5Reader : public imagefile::Reader {
 public:
  explicit Hdf5Reader(std::string path) : path_(std::move(path)) {}
  bool open(const std::string& part, std::string* error);

  std::vector<long> numbers(long memory) const override {
    const Series* series = series_of(memory);
    std::vector<long> result;
    if (!series) return result;
    for (long frame = 0; frame < series->frames; ++frame) result.push_back(series->first + frame);
    return result;
  }
  HeaderValues general() const override { return general_; }
  std::string compression() const override {
    return data_.segments.empty() ? "" : written_compression(data_.segments[0].dataset.get());
  }
  bool image(long memory, long number, ImageShape* shape, HeaderValues* header,
             std::string* error) override;
  bool read(long memory, long number, void* data, size_t bytes, std::string* error) override;
  std::unique_ptr<imagefile::ReadAhead> read_ahead(long memory, long number) override;
  void keep(std::unique_ptr<imagefile::ReadAhead> work) override;

 private:
  const Series* series_of(long memory) const {
    if (memory == 1) return &data_;
    if (memory == -1 && !variance_.segments.empty()) return &variance_;
    return nullptr;
  }
  bool find_series(const std::string& part, ErrorScope& errors, std::string* error);
  bool add_segment(Series* series, const std::string& name, ErrorScope& errors, std::string* error);
  bool check_series(const Series& series, bool first, ErrorScope& errors, std::string* error);
  void gather_header(ErrorScope& errors);
  bool gather_marks(ErrorScope& errors, std::string* error);
  void set_field(const std::string& key, std::vector<std::string> values, bool replace);
  std::string group_path(const char* group) const;
  Handle open_dataset(const std::string& name) const;
  void mark_image(long memory, PixelType type, void* data) const;
  const Segment* segment_of(const Series& series, long* frame) const;
  bool read_decoded(long memory, long number, const Segment& segment, long frame, void* data,
                    size_t bytes);
  void add_ahead(long memory, long number, StoredChunk frame);
  template <typename T>
  void mark(T* pixels) const;

  std::string path_;
  Handle file_;
  Series data_;
  Series variance_;
  long dim_1_ = 0;
  long dim_2_ = 0;
  PixelType type_ = PixelType::Float32;
  std::string entry_;  // the NXentry ("" when there is none)
  std::string detector_, beam_, monochromator_;
  std::vector<Field> fields_;
  // The header values of the variances when the file keeps them apart
  // (variance_header, written by this component); else those of the images.
  bool variance_header_ = false;
  std::vector<Field> variance_fields_;
  HeaderValues general_;
  // Pixels without data: the detector's mask (1: no pixel), its saturation
  // and underload values, and the Dummy they get.
  std::vector<unsigned char> mask_;
  bool has_saturation_ = false, has_underload_ = false;
  double saturation_ = 0.0, underload_ = 0.0;
  bool marks_ = false;
  bool dummy_from_file_ = false;
  double dummy_ = 0.0;
  // Frames decoded ahead, in increasing numbers, and the image read last.
  struct Ahead {
    long memory;
    long number;
    StoredChunk frame;  // the decoded frame
  };
  std::vector<Ahead> ahead_;
  // Who made a work of read_ahead: this reader, as long as the work lives.
  std::shared_ptr<const int> identity_ = std::make_shared<const int>(0);
  long last_memory_ = 0;
  long last_number_ = 0;
};

Handle Hdf5Reader::open_dataset(const std::string& name) const {
  return dataset_handle(H5Dopen2(file_.get(), name.c_str(), H5P_DEFAULT));
}

std::string Hdf5Reader::group_path(const char* group) const {
  std::string name = group;
  if (name == "entry") return entry_;
  if (name == "detector") return detector_;
  if (name == "beam") return beam_;
  if (name == "monochromator") return monochromator_;
  return "";
}

bool Hdf5Reader::add_segment(Series* series, const std::string& name, ErrorScope& errors,
                             std::string* error) {
  Segment segment;
  segment.name = name;
  // A dataset chunked several frames a chunk is read frame by frame: give
  // HDF5 a chunk cache that holds one chunk, so that each is decompressed
  // once.
  Handle access = plist_handle(H5Pcreate(H5P_DATASET_ACCESS));
  std::string target = link_target(file_.get(), name);
  Handle probe = open_dataset(name);
  if (!probe.valid()) {
    *error = message(path_, "dataset " + name + target + " cannot be opened", errors);
    return false;
  }
  Handle create = plist_handle(H5Dget_create_plist(probe.get()));
  Handle type = type_handle(H5Dget_type(probe.get()));
  if (create.valid() && type.valid() && H5Pget_layout(create.get()) == H5D_CHUNKED) {
    hsize_t chunk[H5S_MAX_RANK];
    int rank = H5Pget_chunk(create.get(), H5S_MAX_RANK, chunk);
    if (rank == 3 && chunk[0] > 1) {
      double bytes = static_cast<double>(H5Tget_size(type.get()));
      for (int i = 0; i < rank; ++i) bytes *= static_cast<double>(chunk[i]);
      size_t cache = static_cast<size_t>(std::min(bytes + 1.0, 1024.0 * 1024 * 1024));
      H5Pset_chunk_cache(access.get(), H5D_CHUNK_CACHE_NSLOTS_DEFAULT, cache,
                         H5D_CHUNK_CACHE_W0_DEFAULT);
      probe = dataset_handle(H5Dopen2(file_.get(), name.c_str(), access.get()));
      if (!probe.valid()) {
        *error = message(path_, "dataset " + name + " cannot be opened", errors);
        return false;
      }
    }
  }
  segment.dataset = std::move(probe);
  Handle space = space_handle(H5Dget_space(segment.dataset.get()));
  int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank != 2 && rank != 3) {
    *error = message(path_,
                     "dataset " + name + " is not an image or a series of images (it has " +
                         std::to_string(rank) + " dimensions, 2 or 3 wanted)",
                     errors);
    return false;
  }
  hsize_t dims[3] = {1, 0, 0};
  H5Sget_simple_extent_dims(space.get(), rank == 3 ? dims : dims + 1, nullptr);
  Handle file_type = type_handle(H5Dget_type(segment.dataset.get()));
  PixelType pixel = PixelType::Float32;
  if (!file_type.valid() || !pixel_type(file_type.get(), &pixel)) {
    *error = message(path_,
                     "dataset " + name +
                         " holds no pixels of a type that can be read (integers of 8 to 64 bits, "
                         "float32 and float64 can)",
                     errors);
    return false;
  }
  bool first = data_.segments.empty() && series == &data_;
  if (first) {
    type_ = pixel;
    dim_2_ = static_cast<long>(dims[1]);
    dim_1_ = static_cast<long>(dims[2]);
  } else if (static_cast<long>(dims[1]) != dim_2_ || static_cast<long>(dims[2]) != dim_1_) {
    *error = message(path_,
                     "dataset " + name + " holds images of " + std::to_string(dims[2]) + " x " +
                         std::to_string(dims[1]) + " pixels, the series " + std::to_string(dim_1_) +
                         " x " + std::to_string(dim_2_),
                     errors);
    return false;
  } else if (series == &data_ && pixel != type_) {
    *error = message(path_, "dataset " + name + " holds pixels of another type than " +
                                data_.segments.front().name,
                     errors);
    return false;
  }
  // A file this component wrote may start at another image than 1.
  long long first_number = 1;
  if (series->segments.empty() &&
      read_integer_attribute(segment.dataset.get(), kFirstImageAttribute, &first_number)) {
    if (first_number < 1 || first_number > LONG_MAX - static_cast<long long>(dims[0])) {
      *error = message(path_, "dataset " + name + " has " + kFirstImageAttribute + " " +
                                  std::to_string(first_number) + ", which is no image number",
                       errors);
      return false;
    }
    series->first = static_cast<long>(first_number);
  }
  segment.rank = rank;
  segment.frames = dims[0];
  segment.decoder = ChunkDecoder::make(segment.dataset.get(), rank, static_cast<long>(dims[2]),
                                       static_cast<long>(dims[1]), native_type(pixel));
  errors.detail();
  series->frames += static_cast<long>(dims[0]);
  series->segments.push_back(std::move(segment));
  return true;
}

// The datasets: those of `part`, else by the NeXus default rule, else
// /entry/data/data or the data_NNNNNN of /entry/data.
bool Hdf5Reader::find_series(const std::string& part, ErrorScope& errors, std::string* error) {
  hid_t file = file_.get();
  std::string group;  // the NXdata group found by the default rule
  std::string signal;
  std::string name;
  if (read_string_attribute(file, "default", &name) && is_group(file, join("/", name))) {
    std::string entry = join("/", name);
    entry_ = entry;
    Handle entry_group = group_handle(H5Gopen2(file, entry.c_str(), H5P_DEFAULT));
    if (entry_group.valid() && read_string_attribute(entry_group.get(), "default", &name) &&
        is_group(file, join(entry, name))) {
      group = join(entry, name);
      Handle data_group = group_handle(H5Gopen2(file, group.c_str(), H5P_DEFAULT));
      if (data_group.valid() && read_string_attribute(data_group.get(), "signal", &name) &&
          is_dataset(file, join(group, name)))
        signal = join(group, name);
    }
  }
  if (entry_.empty() && is_group(file, "/entry")) entry_ = "/entry";
  errors.detail();  // what the search left on the error stack

  if (!part.empty()) {
    std::string dataset = part[0] == '/' ? part : "/" + part;
    if (!is_dataset(file, dataset)) {
      *error = message(path_, "has no dataset " + dataset, errors);
      return false;
    }
    return add_segment(&data_, dataset, errors, error);
  }

  std::vector<std::string> places;
  if (!group.empty()) places.push_back(group);
  if (group != "/entry/data") places.push_back("/entry/data");
  std::string place;
  if (signal.empty()) {
    for (const std::string& candidate : places) {
      if (!is_group(file, candidate)) continue;
      if (is_dataset(file, join(candidate, "data"))) {
        signal = join(candidate, "data");
        place = candidate;
        break;
      }
      Handle members = group_handle(H5Gopen2(file, candidate.c_str(), H5P_DEFAULT));
      std::vector<std::string> names = members.valid() ? link_names(members.get())
                                                       : std::vector<std::string>();
      std::sort(names.begin(), names.end());
      bool found = false;
      for (const std::string& member : names) {
        if (!is_data_file_name(member)) continue;
        if (!add_segment(&data_, join(candidate, member), errors, error)) return false;
        found = true;
      }
      if (found) {
        place = candidate;
        break;
      }
    }
    errors.detail();
    if (signal.empty() && data_.segments.empty()) {
      *error = message(path_,
                       "has no image data: no dataset named by the NeXus default attributes, no "
                       "/entry/data/data, no /entry/data/data_000001",
                       errors);
      return false;
    }
  } else {
    place = group;
  }
  if (!signal.empty() && !add_segment(&data_, signal, errors, error)) return false;
  if (!place.empty() && is_dataset(file, join(place, "variance"))) {
    if (!add_segment(&variance_, join(place, "variance"), errors, error)) return false;
  }
  errors.detail();
  return true;
}

void Hdf5Reader::set_field(const std::string& key, std::vector<std::string> values, bool replace) {
  for (Field& field : fields_)
    if (field.key == key) {
      if (replace) field.values = std::move(values);
      return;
    }
  fields_.push_back(Field{key, std::move(values)});
}

// The header values: the mapped NeXus fields, the other fields of the
// detector as plain keys, then the keys our writer keeps under
// image_header, which stand for themselves; file-wide values from
// file_header.
void Hdf5Reader::gather_header(ErrorScope& errors) {
  hid_t file = file_.get();
  long frames = data_.frames;
  if (!entry_.empty()) {
    std::string instrument = join(entry_, "instrument");
    if (!is_group(file, instrument)) {
      Handle entry = group_handle(H5Gopen2(file, entry_.c_str(), H5P_DEFAULT));
      std::string name = entry.valid() ? child_of_class(entry.get(), "NXinstrument") : "";
      instrument = name.empty() ? "" : join(entry_, name);
    }
    if (!instrument.empty()) {
      Handle group = group_handle(H5Gopen2(file, instrument.c_str(), H5P_DEFAULT));
      auto find = [&](const char* nx_class, const char* usual) -> std::string {
        if (!group.valid()) return "";
        std::string name = child_of_class(group.get(), nx_class);
        if (name.empty() && is_group(group.get(), usual)) name = usual;
        return name.empty() ? "" : join(instrument, name);
      };
      detector_ = find("NXdetector", "detector");
      beam_ = find("NXbeam", "beam");
      monochromator_ = find("NXmonochromator", "monochromator");
    }
    if (beam_.empty() && is_group(file, join(entry_, "sample/beam"))) beam_ = join(entry_, "sample/beam");
  }

  // One value, or one a frame; anything else is not a header value.
  auto usable = [frames](size_t count) { return count == 1 || static_cast<long>(count) == frames; };
  // Lengths first, so that a centre given as a length finds the pixel size
  // of its axis; the keys are then set in the table's order.
  std::map<std::string, std::vector<double>> metres;
  std::map<std::string, Field> found;
  std::vector<std::string> mapped_names;
  std::vector<const MappedField*> order;
  for (const MappedField& mapped : mapped_fields())
    if (mapped.quantity == Quantity::Length) order.push_back(&mapped);
  for (const MappedField& mapped : mapped_fields())
    if (mapped.quantity != Quantity::Length) order.push_back(&mapped);
  for (const MappedField* mapped : order) {
    for (const FieldPlace& place : {mapped->place, mapped->other}) {
      if (!place.group) continue;
      std::string group = group_path(place.group);
      if (group.empty()) continue;
      std::string name = join(group, place.field);
      if (!is_dataset(file, name)) continue;
      mapped_names.push_back(name);
      Handle dataset = open_dataset(name);
      if (!dataset.valid()) continue;
      if (mapped->quantity == Quantity::Text) {
        std::vector<std::string> texts;
        if (read_texts(dataset.get(), &texts) && usable(texts.size()))
          found[mapped->key] = Field{mapped->key, texts};
        break;
      }
      std::vector<double> numbers;
      if (!read_numbers(dataset.get(), &numbers) || !usable(numbers.size())) break;
      std::string units;
      read_string_attribute(dataset.get(), "units", &units);
      double per_metre = 1.0;
      bool known = true;
      if (mapped->quantity == Quantity::Length) {
        known = units.empty() || units_per_metre(units, &per_metre);
        if (known) {
          for (double& number : numbers) number /= per_metre;
          metres[mapped->key] = numbers;
        }
      } else if (!units.empty() && !is_pixel_unit(units)) {
        // A centre given as a length: in pixels of its axis.
        const std::vector<double>& size =
            metres[std::string(mapped->key) == "Center_1" ? "PSize_1" : "PSize_2"];
        known = units_per_metre(units, &per_metre) && !size.empty();
        for (size_t i = 0; known && i < numbers.size(); ++i)
          numbers[i] = numbers[i] / per_metre / size[std::min(i, size.size() - 1)];
      }
      std::vector<std::string> texts;
      for (double number : numbers)
        texts.push_back(format_number(number) + (known || units.empty() ? "" : " " + units));
      // A value in units not known is kept under the field's own name.
      found[mapped->key] = Field{known ? mapped->key : place.field, texts};
      break;
    }
  }
  for (const MappedField& mapped : mapped_fields()) {
    auto it = found.find(mapped.key);
    if (it != found.end()) set_field(it->second.key, it->second.values, true);
  }

  // The detector's other fields of one value or one a frame: plain keys.
  if (!detector_.empty()) {
    Handle detector = group_handle(H5Gopen2(file, detector_.c_str(), H5P_DEFAULT));
    for (const std::string& name : detector.valid() ? link_names(detector.get())
                                                    : std::vector<std::string>()) {
      std::string path = join(detector_, name);
      if (std::find(mapped_names.begin(), mapped_names.end(), path) != mapped_names.end()) continue;
      if (!is_dataset(file, path)) continue;
      Handle dataset = open_dataset(path);
      if (!dataset.valid()) continue;
      std::vector<std::string> texts;
      std::vector<double> numbers;
      if (read_texts(dataset.get(), &texts)) {
        if (!usable(texts.size())) continue;
      } else if (read_numbers(dataset.get(), &numbers) && usable(numbers.size())) {
        std::string units;
        read_string_attribute(dataset.get(), "units", &units);
        for (double number : numbers)
          texts.push_back(format_number(number) + (units.empty() ? "" : " " + units));
      } else {
        continue;
      }
      set_field(name, texts, false);
    }
  }

  // The keys our writer keeps: one string dataset a key.
  auto each_kept = [&](const char* name, auto use) {
    std::string kept = join(entry_, name);
    if (entry_.empty() || !is_group(file, kept)) return;
    Handle group = group_handle(H5Gopen2(file, kept.c_str(), H5P_DEFAULT));
    for (const std::string& key : group.valid() ? link_names(group.get())
                                                : std::vector<std::string>()) {
      Handle dataset = open_dataset(join(kept, key));
      std::vector<std::string> texts;
      if (dataset.valid() && read_texts(dataset.get(), &texts)) use(decode_key(key), texts);
    }
  };
  each_kept("image_header", [&](const std::string& key, std::vector<std::string>& texts) {
    if (usable(texts.size())) set_field(key, std::move(texts), true);
  });
  variance_header_ = !entry_.empty() && is_group(file, join(entry_, "variance_header"));
  each_kept("variance_header", [&](const std::string& key, std::vector<std::string>& texts) {
    if (texts.size() == 1 || static_cast<long>(texts.size()) == variance_.frames)
      variance_fields_.push_back(Field{key, std::move(texts)});
  });
  each_kept("file_header", [&](const std::string& key, std::vector<std::string>& texts) {
    if (texts.size() == 1) general_.emplace_back(key, texts[0]);
  });
  errors.detail();
}

// The detector's marks of pixels without data, and the Dummy they get.
bool Hdf5Reader::gather_marks(ErrorScope& errors, std::string* error) {
  hid_t file = file_.get();
  if (detector_.empty()) return true;
  auto scalar = [&](const char* field, double* value) {
    std::string name = join(detector_, field);
    if (!is_dataset(file, name)) return false;
    Handle dataset = open_dataset(name);
    std::vector<double> numbers;
    if (!dataset.valid() || !read_numbers(dataset.get(), &numbers) || numbers.size() != 1) return false;
    *value = numbers[0];
    return true;
  };
  has_saturation_ = scalar("saturation_value", &saturation_);
  has_underload_ = scalar("underload_value", &underload_);
  std::string mask_name = join(detector_, "pixel_mask");
  if (is_dataset(file, mask_name)) {
    Handle dataset = open_dataset(mask_name);
    Handle space = space_handle(dataset.valid() ? H5Dget_space(dataset.get()) : -1);
    hsize_t dims[2] = {0, 0};
    if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 2 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 ||
        static_cast<long>(dims[0]) != dim_2_ || static_cast<long>(dims[1]) != dim_1_) {
      *error = message(path_,
                       mask_name + " is not a mask of the images' " + std::to_string(dim_1_) +
                           " x " + std::to_string(dim_2_) + " pixels",
                       errors);
      return false;
    }
    std::vector<int64_t> values(static_cast<size_t>(dim_1_) * static_cast<size_t>(dim_2_));
    if (!values.empty() &&
        H5Dread(dataset.get(), H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
      *error = message(path_, mask_name + " cannot be read", errors);
      return false;
    }
    mask_.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) mask_[i] = values[i] != 0;
  }
  marks_ = !mask_.empty() || has_saturation_ || has_underload_;
  if (!marks_) return true;
  // A Dummy the file names (ours keep the framework's) serves when the type
  // holds it exactly; otherwise the type's own.
  for (Field& field : fields_) {
    if (field.key != "Dummy") continue;
    double value = 0.0;
    if (field.values.size() == 1 && parse_number(field.values[0], &value) && type_holds(type_, value)) {
      dummy_from_file_ = true;
      dummy_ = value;
      return true;
    }
  }
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [](const Field& field) {
                                 return field.key == "Dummy" || field.key == "DDummy";
                               }),
                fields_.end());
  fields_.insert(fields_.begin(), Field{"Dummy", {default_dummy_text(type_)}});
  return true;
}

bool Hdf5Reader::open(const std::string& part, std::string* error) {
  ensure_plugin_path();
  ErrorScope errors;
  Handle access = file_access();
  file_ = file_handle(H5Fopen(path_.c_str(), H5F_ACC_RDONLY, access.get()));
  if (!file_.valid()) {
    *error = message(path_, "cannot be opened as an HDF5 file", errors);
    return false;
  }
  if (!find_series(part, errors, error)) return false;
  if (!variance_.segments.empty() && variance_.frames > data_.frames) variance_.frames = data_.frames;
  gather_header(errors);
  return gather_marks(errors, error);
}

bool Hdf5Reader::image(long memory, long number, ImageShape* shape, HeaderValues* header,
                       std::string* error) try {
  const Series* series = series_of(memory);
  if (!series || series->frame(number) < 0) {
    *error = path_ + ": has no image " + std::to_string(number) + " in memory " +
             std::to_string(memory);
    return false;
  }
  shape->dim_1 = dim_1_;
  shape->dim_2 = dim_2_;
  shape->type = type_;
  if (memory == -1) {
    Handle type = type_handle(H5Dget_type(variance_.segments.front().dataset.get()));
    if (!type.valid() || !pixel_type(type.get(), &shape->type)) {
      *error = path_ + ": the variances hold pixels of a type that cannot be read";
      return false;
    }
  }
  header->clear();
  // The header values of the image of that number (of its variance too,
  // when the file does not keep those apart).
  const bool apart = memory == -1 && variance_header_;
  const long frame = (apart ? variance_ : data_).frame(number);
  for (const Field& field : apart ? variance_fields_ : fields_) {
    if (field.values.size() == 1) {
      header->emplace_back(field.key, field.values[0]);
    } else if (frame >= 0) {
      const std::string& value = field.values[static_cast<size_t>(frame)];
      if (!value.empty()) header->emplace_back(field.key, value);
    }
  }
  return true;
} catch (const std::bad_alloc&) {
  *error = path_ + ": not enough memory for the header of image " + std::to_string(number);
  return false;
}

// When the calls walk through a memory image after image (as the image loop
// does), one call decodes the frames that follow in the segment as well, as
// many as there are threads, each on a thread of its own, and keeps them
// for the calls that ask for them next: every call asks for one image, yet
// the frames are decompressed in parallel.  Each frame is decoded alone by
// the same code, so its pixels do not depend on the number of threads.
// False when the frame is to be read by H5Dread.
bool Hdf5Reader::read_decoded(long memory, long number, const Segment& segment, long frame,
                              void* data, size_t bytes) try {
  for (auto it = ahead_.begin(); it != ahead_.end(); ++it)
    if (it->memory == memory && it->number == number) {
      std::memcpy(data, it->frame.bytes.get(), bytes);
      ahead_.erase(ahead_.begin(), it + 1);
      return true;
    }
  ahead_.clear();
  long count = 1;
  if (memory == last_memory_ && number == last_number_ + 1)
    count = std::min({static_cast<long>(parallel_threads()),
                      static_cast<long>(segment.frames) - frame,
                      1 + static_cast<long>(kAheadBytes / bytes)});
  std::vector<StoredChunk> stored(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) {
    if (!segment.decoder->read_stored(segment.dataset.get(), static_cast<hsize_t>(frame + i),
                                      &stored[i])) {
      if (i == 0) return false;
      count = i;
    }
  }
  // The frames ahead stay in the buffers they are decoded into.
  std::vector<char> decoded(static_cast<size_t>(count), 0);
  parallel_for_bands(count, parallel_bands(count, 1), [&](int, long begin, long end) {
    for (long i = begin; i < end; ++i)
      decoded[i] = i == 0 ? segment.decoder->decode(&stored[i], data, bytes)
                          : segment.decoder->decode(&stored[i], bytes);
  });
  for (long i = 1; i < count && decoded[i]; ++i) add_ahead(memory, number + i, std::move(stored[i]));
  return decoded[0];
} catch (const std::bad_alloc&) {
  ahead_.clear();
  return false;
}

// Keeps a decoded frame for the read that asks for it; the frames kept stay
// in increasing numbers of one memory.
void Hdf5Reader::add_ahead(long memory, long number, StoredChunk frame) {
  if (!ahead_.empty() && (ahead_.back().memory != memory || ahead_.back().number >= number))
    ahead_.clear();
  ahead_.push_back(Ahead{memory, number, std::move(frame)});
}

// The segment that holds frame *frame of a series, *frame then counted in
// that segment.
const Segment* Hdf5Reader::segment_of(const Series& series, long* frame) const {
  for (const Segment& candidate : series.segments) {
    if (*frame < static_cast<long>(candidate.frames)) return &candidate;
    *frame -= static_cast<long>(candidate.frames);
  }
  return nullptr;
}

// The work of read_ahead: the stored bytes of one frame, taken from the
// file under HDF5's lock by the reader's thread, and decoded by `run` into
// the work's own memory with a copy of the decoder's settings.  `run` makes
// no HDF5 call of its own (a plugin's filter function may call HDF5's
// memory functions, which the thread-safe library the decoder requires
// locks) and touches nothing of the reader, so it may run on another
// thread while the reader reads and writes on; the frame is the one read()
// would decode itself (the same code on the same bytes), so the pixels do
// not depend on where or whether the work ran.
class FrameDecode : public imagefile::ReadAhead {
 public:
  FrameDecode(std::shared_ptr<const int> owner, const ChunkDecoder& decoder)
      : owner(std::move(owner)), decoder(decoder) {}
  void run() override { decoded = decoder.decode(&stored, bytes); }

  std::shared_ptr<const int> owner;  // the identity of the reader that made it
  ChunkDecoder decoder;
  StoredChunk stored;
  long memory = 0, number = 0;
  size_t bytes = 0;
  bool decoded = false;
};

std::unique_ptr<imagefile::ReadAhead> Hdf5Reader::read_ahead(long memory, long number) try {
  const Series* series = series_of(memory);
  long frame = series ? series->frame(number) : -1;
  if (frame < 0) return nullptr;
  const Segment* segment = segment_of(*series, &frame);
  if (!segment || !segment->decoder) return nullptr;
  for (const Ahead& ahead : ahead_)
    if (ahead.memory == memory && ahead.number == number) return nullptr;
  ErrorScope errors;
  Handle file_type = type_handle(H5Dget_type(segment->dataset.get()));
  PixelType type = type_;
  if (!file_type.valid() || !pixel_type(file_type.get(), &type)) return nullptr;
  auto work = std::make_unique<FrameDecode>(identity_, *segment->decoder);
  work->memory = memory;
  work->number = number;
  work->bytes =
      static_cast<size_t>(dim_1_) * static_cast<size_t>(dim_2_) * imagefile::pixel_type_size(type);
  // A frame that cannot be taken so is left to read(), which says why.
  if (work->bytes == 0 ||
      !segment->decoder->read_stored(segment->dataset.get(), static_cast<hsize_t>(frame),
                                     &work->stored))
    return nullptr;
  return work;
} catch (const std::bad_alloc&) {
  return nullptr;
}

void Hdf5Reader::keep(std::unique_ptr<imagefile::ReadAhead> work) try {
  auto* frame = dynamic_cast<FrameDecode*>(work.get());
  if (!frame || frame->owner != identity_ || !frame->decoded) return;
  add_ahead(frame->memory, frame->number, std::move(frame->stored));
} catch (const std::bad_alloc&) {
  ahead_.clear();
}

template <typename T>
void Hdf5Reader::mark(T* pixels) const {
  T dummy = dummy_from_file_ ? static_cast<T>(dummy_)
            : std::numeric_limits<T>::is_integer ? (std::numeric_limits<T>::is_signed
                                                        ? std::numeric_limits<T>::min()
                                                        : std::numeric_limits<T>::max())
                                                 : static_cast<T>(-std::numeric_limits<float>::max());
  size_t count = static_cast<size_t>(dim_1_) * static_cast<size_t>(dim_2_);
  for (size_t i = 0; i < count; ++i) {
    double value = static_cast<double>(pixels[i]);
    if ((!mask_.empty() && mask_[i]) || (has_saturation_ && value >= saturation_) ||
        (has_underload_ && value <= underload_))
      pixels[i] = dummy;
  }
}

bool Hdf5Reader::read(long memory, long number, void* data, size_t bytes, std::string* error) {
  const Series* series = series_of(memory);
  if (!series || series->frame(number) < 0) {
    *error = path_ + ": has no image " + std::to_string(number) + " in memory " +
             std::to_string(memory);
    return false;
  }
  ErrorScope errors;
  long frame = series->frame(number);
  const Segment* segment = segment_of(*series, &frame);
  Handle file_type = type_handle(H5Dget_type(segment->dataset.get()));
  PixelType type = type_;
  if (!file_type.valid() || !pixel_type(file_type.get(), &type)) {
    *error = message(path_, "dataset " + segment->name + " cannot be read", errors);
    return false;
  }
  size_t expected =
      static_cast<size_t>(dim_1_) * static_cast<size_t>(dim_2_) * imagefile::pixel_type_size(type);
  if (bytes != expected) {
    *error = path_ + ": image " + std::to_string(number) + " holds " + std::to_string(expected) +
             " bytes, " + std::to_string(bytes) + " asked for";
    return false;
  }
  if (expected == 0) return true;
  const bool decoded = segment->decoder && read_decoded(memory, number, *segment, frame, data, bytes);
  last_memory_ = memory;
  last_number_ = number;
  if (decoded) {
    mark_image(memory, type, data);
    return true;
  }
  errors.detail();  // what a chunk read outside the pipeline left
  Handle space = space_handle(H5Dget_space(segment->dataset.get()));
  hsize_t image[2] = {static_cast<hsize_t>(dim_2_), static_cast<hsize_t>(dim_1_)};
  Handle memory_space = space_handle(H5Screate_simple(2, image, nullptr));
  if (segment->rank == 3) {
    hsize_t start[3] = {static_cast<hsize_t>(frame), 0, 0};
    hsize_t count[3] = {1, image[0], image[1]};
    H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
  }
  if (!space.valid() || !memory_space.valid() ||
      H5Dread(segment->dataset.get(), native_type(type), memory_space.get(), space.get(),
              H5P_DEFAULT, data) < 0) {
    *error = message(path_,
                     "image " + std::to_string(number) + " cannot be read from dataset " +
                         segment->name,
                     errors);
    return false;
  }
  mark_image(memory, type, data);
  return true;
}

// The Dummy value into the pixels of an image of memory 1 that the detector
// marks as no data.
void Hdf5Reader::mark_image(long memory, PixelType type, void* data) const {
  if (memory != 1 || !marks_) return;
  switch (type) {
    case PixelType::UInt8: mark(static_cast<uint8_t*>(data)); break;
    case PixelType::Int8: mark(static_cast<int8_t*>(data)); break;
    case PixelType::UInt16: mark(static_cast<uint16_t*>(data)); break;
    case PixelType::Int16: mark(static_cast<int16_t*>(data)); break;
    case PixelType::UInt32: mark(static_cast<uint32_t*>(data)); break;
    case PixelType::Int32: mark(static_cast<int32_t*>(data)); break;
    case PixelType::UInt64: mark(static_cast<uint64_t*>(data)); break;
    case PixelType::Int64: mark(static_cast<int64_t*>(data)); break;
    case PixelType::Float32: mark(static_cast<float*>(data)); break;
    case PixelType::Float64: mark(static_cast<double*>(data)); break;
  }
}

}  // namespace

std::unique_ptr<imagefile::Reader> open_reader(const std::string& path, const std::string& part,
                                               std::string* error) {
  try {
    auto reader = std::make_unique<Hdf5Reader>(path);
    if (!reader->open(part, error)) return nullptr;
    return reader;
  } catch (const std::bad_alloc&) {
    // A damaged file may claim sizes beyond any memory.
    *error = path + ": not enough memory for what the file claims to hold";
    return nullptr;
  } catch (const std::exception& e) {
    *error = path + ": " + e.what();
    return nullptr;
  }
}

}  // namespace hdf5file
