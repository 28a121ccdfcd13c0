// fitsfile_read: FITS files for reading.  The HDUs are looked at once at
// opening: each image HDU of two or more axes gives its frames as images of
// memory 1 (or -1 for a VARIANCE extension) with the header values of its
// cards.  Pixels are read frame by frame with CFITSIO's scaling straight
// into the caller's buffer.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fitsfile_internal.h"

namespace fitsformat {

namespace {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// The dummy of the undefined pixels (NaN) of a float image without "Dummy":
// no measured value comes near it.
const char kNanDummy[] = "-3.40282347e+38";

// The framework's keys, as FITS keeps them in upper case.
const char* const kFrameworkKeys[] = {
    "Dummy",   "DDummy",  "Offset_1", "Offset_2", "Center_1", "Center_2", "BSize_1",
    "BSize_2", "PSize_1", "PSize_2",  "SampleDistance", "WaveLength", "DetectorRotation_1",
    "DetectorRotation_2", "DetectorRotation_3", "Title", "Time", "RasterOrientation",
    "ProjectionType", "AxisType_1", "AxisType_2"};

std::string framework_spelling(const std::string& name) {
  for (const char* key : kFrameworkKeys)
    if (strcasecmp(key, name.c_str()) == 0) return key;
  return name;
}

const std::string* find(const HeaderValues& header, const char* key) {
  for (const auto& kv : header)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

struct Hdu {
  int number = 0;  // 1: the primary HDU
  ImageShape shape;
  long frames = 0;
  std::string extname;
  bool variance = false;  // a VARIANCE extension: memory -1
  long extver = 0;
  bool floating = false;  // read as floats: undefined pixels are NaN
  bool compressed = false;  // a tile-compressed image (a binary table)
  bool gzip = false;        // tile-compressed with GZIP_1 or GZIP_2
  HeaderValues header;
};

struct Entry {
  size_t hdu;  // index into the HDUs
  long frame;  // from 0
};

class FitsReader : public imagefile::Reader {
 public:
  ~FitsReader() override {
    int status = 0;
    if (fits_) fits_close_file(fits_, &status);
    fits_clear_errmsg();
  }

  bool open(const std::string& path, const std::string& part, std::string* error) {
    path_ = path;
    int status = 0;
    if (fits_open_diskfile(&fits_, path.c_str(), READONLY, &status)) {
      fits_ = nullptr;
      *error = failure(path, "cannot be opened as a FITS file", status);
      return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) size_ = st.st_size;
    int count = 0;
    if (fits_get_num_hdus(fits_, &count, &status)) {
      *error = failure(path, "cannot be read", status);
      return false;
    }
    for (int number = 1; number <= count; ++number)
      if (!look_at(number, error)) return false;
    // CFITSIO ends a file at the last complete header: bytes after the
    // last HDU are an HDU cut short (or damage).
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    if (fits_get_hduaddrll(fits_, &header_start, &data_start, &data_end, &status) == 0 &&
        size_ > (data_end + 2879) / 2880 * 2880) {
      *error = path + ": " + std::to_string(size_ - data_end) + " bytes after HDU " +
               std::to_string(count) + " are no complete HDU (the file is cut short or damaged)";
      return false;
    }
    // A file that starts at another image than 1 (written by a chunk of a
    // series) gives the number of its first image in the primary HDU.
    int kind = 0;
    long first = 1;
    status = 0;
    if (part.empty() && fits_movabs_hdu(fits_, 1, &kind, &status) == 0 &&
        fits_read_key(fits_, TLONG, kFirstImageCard, &first, nullptr, &status) == 0) {
      if (first < 1 || first > std::numeric_limits<long>::max() / 2) {
        *error = path + ": " + kFirstImageCard + " = " + std::to_string(first) +
                 " is no image number";
        return false;
      }
      first_ = first;
    }
    fits_clear_errmsg();
    if (hdus_.empty()) {
      *error = path + ": holds no image (no image HDU of two or more axes)";
      return false;
    }
    if (!part.empty()) return select(part, error);
    for (size_t h = 0; h < hdus_.size(); ++h) {
      Hdu& hdu = hdus_[h];
      for (long frame = 0; frame < hdu.frames; ++frame) {
        if (!hdu.variance)
          data_.push_back({h, frame});
        else if (hdu.extver > 0 && frame == 0)
          variances_.emplace_back(hdu.extver, Entry{h, 0});
      }
    }
    return true;
  }

  std::vector<long> numbers(long memory) const override {
    std::vector<long> list;
    if (memory == 1)
      for (size_t i = 0; i < data_.size(); ++i) list.push_back(first_ + static_cast<long>(i));
    if (memory == -1)
      for (const auto& v : variances_) list.push_back(v.first);
    std::sort(list.begin(), list.end());
    return list;
  }

  HeaderValues general() const override { return general_; }

  // "gzip" when the first image is tile-compressed by gzip.
  std::string compression() const override {
    return !data_.empty() && hdus_[data_[0].hdu].gzip ? "gzip" : "";
  }

  bool image(long memory, long number, ImageShape* shape, HeaderValues* header,
             std::string* error) override {
    const Entry* entry = find_entry(memory, number, error);
    if (!entry) return false;
    *shape = hdus_[entry->hdu].shape;
    *header = hdus_[entry->hdu].header;
    return true;
  }

  bool read(long memory, long number, void* data, size_t bytes, std::string* error) override {
    const Entry* entry = find_entry(memory, number, error);
    if (!entry) return false;
    const Hdu& hdu = hdus_[entry->hdu];
    const std::string where = path_ + ": HDU " + std::to_string(hdu.number);
    const LONGLONG elements = LONGLONG(hdu.shape.dim_1) * hdu.shape.dim_2;
    const size_t expected = size_t(elements) * imagefile::pixel_type_size(hdu.shape.type);
    if (bytes != expected) {
      *error = where + ": " + std::to_string(bytes) + " bytes asked for an image of " +
               std::to_string(expected) + " bytes";
      return false;
    }
    // Undefined pixels of float images come as NaN (CFITSIO sets a
    // BLANK pixel of a scaled image to the null value given), then become
    // the dummy.
    const float float_nan = std::numeric_limits<float>::quiet_NaN();
    const double double_nan = std::numeric_limits<double>::quiet_NaN();
    void* null_value = nullptr;
    if (hdu.shape.type == PixelType::Float32) null_value = const_cast<float*>(&float_nan);
    if (hdu.shape.type == PixelType::Float64) null_value = const_cast<double*>(&double_nan);
    int status = 0, kind = 0, anynul = 0;
    if (fits_movabs_hdu(fits_, hdu.number, &kind, &status) ||
        fits_read_img(fits_, datatype_of(hdu.shape.type), 1 + entry->frame * elements, elements,
                      null_value, data, &anynul, &status)) {
      *error = failure(where, "frame " + std::to_string(entry->frame + 1) + " cannot be read",
                       status);
      return false;
    }
    if (hdu.floating) {
      const std::string* dummy = find(hdu.header, "Dummy");
      const double value = std::strtod(dummy->c_str(), nullptr);
      if (hdu.shape.type == PixelType::Float32) {
        auto* p = static_cast<float*>(data);
        for (LONGLONG i = 0; i < elements; ++i)
          if (std::isnan(p[i])) p[i] = static_cast<float>(value);
      } else {
        auto* p = static_cast<double*>(data);
        for (LONGLONG i = 0; i < elements; ++i)
          if (std::isnan(p[i])) p[i] = value;
      }
    }
    return true;
  }

 private:
  // Reads the HDU `number` if it is an image HDU with an image.
  bool look_at(int number, std::string* error) {
    int status = 0, kind = 0;
    const std::string where = path_ + ": HDU " + std::to_string(number);
    if (fits_movabs_hdu(fits_, number, &kind, &status)) {
      *error = failure(where, "cannot be read", status);
      return false;
    }
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    if (fits_get_hduaddrll(fits_, &header_start, &data_start, &data_end, &status) ||
        data_end > size_) {
      *error = status ? failure(where, "cannot be read", status)
                      : where + ": its data end at byte " + std::to_string(data_end) +
                            " of a file of " + std::to_string(size_) +
                            " bytes (the file is cut short or damaged)";
      return false;
    }
    if (kind != IMAGE_HDU) return true;
    int bitpix = 0, naxis = 0, equivalent = 0;
    long naxes[9] = {0};
    if (fits_get_img_param(fits_, 9, &bitpix, &naxis, naxes, &status) ||
        fits_get_img_equivtype(fits_, &equivalent, &status)) {
      *error = failure(where, "cannot be read", status);
      return false;
    }
    if (naxis < 2) {
      if (number == 1) read_cards(nullptr);  // the history of an empty primary HDU
      return true;
    }
    Hdu hdu;
    hdu.number = number;
    hdu.shape.dim_1 = naxes[0];
    hdu.shape.dim_2 = naxes[1];
    hdu.frames = 1;
    for (int axis = 2; axis < naxis && axis < 9; ++axis) {
      if (naxes[axis] <= 0 || hdu.frames > std::numeric_limits<long>::max() / naxes[axis]) {
        hdu.frames = 0;
        break;
      }
      hdu.frames *= naxes[axis];
    }
    if (naxes[0] <= 0 || naxes[1] <= 0 || hdu.frames == 0) return true;  // no pixels
    // CFITSIO takes BITPIX 64 with BZERO 2^63 for signed: it is unsigned.
    double zero = 0.0;
    if (equivalent == LONGLONG_IMG &&
        fits_read_key(fits_, TDOUBLE, "BZERO", &zero, nullptr, &status) == 0 &&
        zero == 9223372036854775808.0)
      equivalent = ULONGLONG_IMG;
    status = 0;
    fits_clear_errmsg();
    if (!pixel_type_of(equivalent, &hdu.shape.type)) {
      *error = where + ": BITPIX " + std::to_string(bitpix) + " is not a FITS image type";
      return false;
    }
    hdu.floating = hdu.shape.type == PixelType::Float32 || hdu.shape.type == PixelType::Float64;
    char method[FLEN_VALUE] = "";
    hdu.compressed = fits_is_compressed_image(fits_, &status);
    hdu.gzip = hdu.compressed &&
               fits_read_key(fits_, TSTRING, "ZCMPTYPE", method, nullptr, &status) == 0 &&
               std::strncmp(method, "GZIP_", 5) == 0;
    status = 0;
    if (!read_cards(&hdu, error)) return false;
    char extname[FLEN_VALUE] = "";
    if (fits_read_key(fits_, TSTRING, "EXTNAME", extname, nullptr, &status) == 0) {
      hdu.extname = extname;
      hdu.variance = strcasecmp(extname, kVarianceName) == 0;
      fits_read_key(fits_, TLONG, "EXTVER", &hdu.extver, nullptr, &status);
    }
    fits_clear_errmsg();
    hdus_.push_back(std::move(hdu));
    return true;
  }

  // The cards of the current HDU as header values of `hdu` (the history
  // lines only, of the primary HDU, when it is null).
  bool read_cards(Hdu* hdu, std::string* error = nullptr) {
    int status = 0, count = 0;
    const std::string where =
        path_ + ": HDU " + std::to_string(hdu ? hdu->number : 1);
    if (fits_get_hdrspace(fits_, &count, nullptr, &status)) {
      if (error) *error = failure(where, "cannot be read", status);
      return !error;
    }
    const bool primary = !hdu || hdu->number == 1;
    bool history_continues = false;
    HeaderValues header;
    for (int k = 1; k <= count; ++k) {
      char name[FLEN_KEYWORD] = "", value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
      if (fits_read_keyn(fits_, k, name, value, comment, &status)) {
        if (error) *error = failure(where, "has a card that cannot be read", status);
        return !error;
      }
      const std::string key = name;
      if (key == "HISTORY") {
        if (!primary) continue;
        if (history_continues && !general_.empty())
          general_.back().second += comment;
        else
          general_.emplace_back("History-" + std::to_string(general_.size() + 1), comment);
        history_continues = std::strlen(comment) >= 72;
        continue;
      }
      if (!hdu) continue;
      if (structural(key) || (hdu->compressed && compression_card(key))) continue;
      std::string text = value;
      if (!text.empty() && text[0] == '\'') {
        // A string, continued on CONTINUE cards when long.
        char* longer = nullptr;
        if (fits_read_key_longstr(fits_, name, &longer, nullptr, &status) == 0 && longer)
          text = longer;
        if (longer) fits_free_memory(longer, &status);
        status = 0;
      }
      header.emplace_back(framework_spelling(key), text);
    }
    fits_clear_errmsg();
    // Keys of observatories' cards, where the framework's are not there.
    const auto take = [&](const char* from, const char* to, double factor) {
      const std::string* value = find(header, from);
      if (!value || find(header, to)) return;
      if (factor == 0.0) {
        header.emplace_back(to, *value);
        return;
      }
      char* end = nullptr;
      const double number = std::strtod(value->c_str(), &end);
      if (end == value->c_str() || *end) return;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.9g", number * factor);
      header.emplace_back(to, buf);
    };
    take("OBJECT", "Title", 0.0);
    take("DATE-OBS", "Time", 0.0);
    take("XPIXSZ", "PSize_1", 1e-6);
    take("YPIXSZ", "PSize_2", 1e-6);
    // BLANK marks undefined pixels: of an integer image by its value as the
    // dummy, of a scaled one (read as floats) as NaN.
    long long blank = 0;
    double zero = 0.0, scale = 1.0;
    if (hdu && !hdu->floating && !find(header, "Dummy") &&
        fits_read_key(fits_, TLONGLONG, "BLANK", &blank, nullptr, &status) == 0) {
      fits_read_key(fits_, TDOUBLE, "BZERO", &zero, nullptr, &status);
      status = 0;
      fits_read_key(fits_, TDOUBLE, "BSCALE", &scale, nullptr, &status);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(blank) * scale + zero);
      header.emplace_back("Dummy", buf);
    }
    // Undefined pixels of a float image (NaN) are given the dummy's value.
    if (hdu && hdu->floating && !find(header, "Dummy")) header.emplace_back("Dummy", kNanDummy);
    fits_clear_errmsg();
    if (hdu) hdu->header = std::move(header);
    return true;
  }

  bool select(const std::string& part, std::string* error) {
    char* end = nullptr;
    const long number = std::strtol(part.c_str(), &end, 10);
    const bool by_number = end != part.c_str() && *end == '\0';
    for (size_t h = 0; h < hdus_.size(); ++h) {
      const Hdu& hdu = hdus_[h];
      if (by_number ? hdu.number != number : strcasecmp(hdu.extname.c_str(), part.c_str()) != 0)
        continue;
      for (long frame = 0; frame < hdu.frames; ++frame) data_.push_back({h, frame});
      return true;
    }
    *error = path_ + ": no image HDU \"" + part + "\" (an HDU number, 1 the primary HDU, or EXTNAME)";
    return false;
  }

  const Entry* find_entry(long memory, long number, std::string* error) const {
    if (memory == 1 && number >= first_ && number - first_ < static_cast<long>(data_.size()))
      return &data_[number - first_];
    if (memory == -1)
      for (const auto& v : variances_)
        if (v.first == number) return &v.second;
    *error = path_ + ": no image " + std::to_string(number) + " in memory " +
             std::to_string(memory);
    return nullptr;
  }

  std::string path_;
  LONGLONG size_ = 0;  // bytes of the file
  fitsfile* fits_ = nullptr;
  std::vector<Hdu> hdus_;
  long first_ = 1;                                    // the number of the first image
  std::vector<Entry> data_;                           // memory 1: image n at n - first_
  std::vector<std::pair<long, Entry>> variances_;     // memory -1
  HeaderValues general_;
};

}  // namespace

std::unique_ptr<imagefile::Reader> open_reader(const std::string& path, const std::string& part,
                                               std::string* error) {
  auto reader = std::make_unique<FitsReader>();
  if (!reader->open(path, part, error)) return nullptr;
  return reader;
}

}  // namespace fitsformat
