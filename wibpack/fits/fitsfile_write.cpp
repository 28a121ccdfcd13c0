// fitsfile_write: FITS files for writing, an HDU per image.  The history
// lines go to the primary HDU (image 1), written as soon as both are there;
// `finish` closes the file through CFITSIO and syncs it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "fitsfile_internal.h"

namespace fitsformat {

namespace {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// True when `text` is a number as FITS writes one ([+-]digits[.digits]
// [E[+-]digits]); an exponent "e" is made "E".
bool fits_number(std::string* text) {
  if (text->empty() || text->find_first_not_of("0123456789+-.eE") != std::string::npos)
    return false;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  if (*end || !std::isfinite(value)) return false;
  for (char& c : *text)
    if (c == 'e') c = 'E';
  return true;
}

bool is_history(const std::string& key) { return key.compare(0, 8, "History-") == 0; }

class FitsWriter : public imagefile::Writer {
 public:
  ~FitsWriter() override {
    int status = 0;
    if (fits_) fits_close_file(fits_, &status);
    fits_clear_errmsg();
  }

  bool create(const std::string& path, const imagefile::WriteOptions& options,
              std::string* error) {
    path_ = path;
    compressed_ = options.compression == "gzip";
    if (!compressed_ && !options.compression.empty() && options.compression != "none") {
      *error = path + ": FITS files are written uncompressed or with the compression gzip, not " +
               "with \"" + options.compression + "\"";
      return false;
    }
    // The Wib library hands over an empty scratch file it made beside the
    // output, with the owner and mode the output is to have; CFITSIO only
    // creates files that are not there.  Such an empty file is removed and
    // its owner and mode given to the file CFITSIO makes in its place; a
    // file with content is never removed (CFITSIO then refuses it).
    struct stat made;
    const bool scratch =
        lstat(path.c_str(), &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0;
    if (scratch && unlink(path.c_str())) {
      *error = path + ": cannot be replaced by a FITS file: " + std::strerror(errno);
      return false;
    }
    int status = 0;
    if (fits_create_diskfile(&fits_, path.c_str(), &status)) {
      fits_ = nullptr;
      *error = failure(path, "cannot be created as a FITS file", status);
      return false;
    }
    // Compressed: every image in a tile-compressed extension (GZIP_1, one
    // row a tile, after an empty primary HDU), floats without quantizing,
    // so that every pixel comes back as written.
    if (compressed_ && (fits_set_compression_type(fits_, GZIP_1, &status) ||
                        fits_set_quantize_level(fits_, 0.0f, &status))) {
      *error = failure(path, "cannot be compressed", status);
      return false;
    }
    if (scratch) {
      if (chown(path.c_str(), made.st_uid, made.st_gid)) {
        // Only root gives files away; the file stays the caller's.
      }
      if (chmod(path.c_str(), made.st_mode & 07777)) {
        *error = path + ": cannot be given its mode: " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  bool set_general(const HeaderValues& general, std::string* error) override {
    general_ = general;
    return images_ == 0 || write_general(error);
  }

  bool write(long memory, long number, const HeaderValues& header, const ImageShape& shape,
             const void* data, std::string* error) override {
    const std::string where = path_ + ": image " + std::to_string(number) +
                              (memory == -1 ? " (variance)" : "");
    if (memory == 1 && !imagefile::next_in_order(path_, "a FITS file", memory, number, first_,
                                                 images_, error))
      return false;
    const bool has_image = images_ > 0 && number >= first_ && number < first_ + images_;
    if (memory == -1 && (!has_image || variances_.count(number))) {
      *error = where + ": a variance image is written once, after its image";
      return false;
    }
    if (memory != 1 && memory != -1) {
      *error = where + ": a FITS file holds memories 1 and -1, not " + std::to_string(memory);
      return false;
    }
    int status = 0;
    long axes[2] = {shape.dim_1, shape.dim_2};
    const LONGLONG elements = LONGLONG(shape.dim_1) * shape.dim_2;
    if (fits_create_img(fits_, imagetype_of(shape.type), 2, axes, &status)) {
      *error = failure(where, "cannot be written", status);
      return false;
    }
    if (memory == -1) {
      char name[] = "VARIANCE";
      fits_update_key(fits_, TSTRING, "EXTNAME", name, "variances of the image EXTVER", &status);
      fits_update_key(fits_, TLONG, "EXTVER", &number, nullptr, &status);
    }
    if (status || !write_cards(header, shape.type, where, error) ||
        fits_write_img(fits_, datatype_of(shape.type), 1, elements, const_cast<void*>(data),
                       &status)) {
      if (status) *error = failure(where, "cannot be written", status);
      // The HDU begun goes again, so that the file holds the images written
      // (a primary HDU becomes an empty one).
      int ignored = 0;
      fits_delete_hdu(fits_, nullptr, &ignored);
      fits_clear_errmsg();
      return false;
    }
    if (memory == 1 && images_++ == 0) first_ = number;
    if (memory == -1) variances_.insert(number);
    if (images_ == 1 && memory == 1 && !write_general(error)) return false;
    return true;
  }

  bool finish(std::string* error) override {
    if (images_ == 0) {
      *error = path_ + ": a FITS file needs at least one image";
      return false;
    }
    int status = 0;
    fits_close_file(fits_, &status);
    fits_ = nullptr;
    if (status) {
      *error = failure(path_, "cannot be completed", status);
      return false;
    }
    // CFITSIO closed the file: its bytes are synced through a descriptor of
    // our own (a sync reaches every write to the file).
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      *error = path_ + ": cannot be synced: " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    close(fd);
    return true;
  }

 private:
  // The header values as cards of the current HDU.
  bool write_cards(const HeaderValues& header, PixelType type, const std::string& where,
                   std::string* error) {
    int status = 0;
    for (const auto& kv : header) {
      const std::string& key = kv.first;
      if (is_history(key) || structural(key)) continue;
      std::string value = kv.second;
      if (fits_number(&value)) {
        char card[FLEN_CARD] = "";
        fits_make_key(key.c_str(), const_cast<char*>(value.c_str()), nullptr, card, &status);
        fits_update_card(fits_, key.c_str(), card, &status);
      } else {
        fits_update_key_longstr(fits_, key.c_str(), value.c_str(), nullptr, &status);
        // Check that a long value under a long name came back whole.
        char* back = nullptr;
        if (!status && value.size() > 40 && key.size() > 8 &&
            (fits_read_key_longstr(fits_, key.c_str(), &back, nullptr, &status) || !back ||
             value != back)) {
          if (back) fits_free_memory(back, &status);
          fits_clear_errmsg();
          *error = where + ": the value of \"" + key + "\" is too long for a FITS card under " +
                   "a name of " + std::to_string(key.size()) + " characters";
          return false;
        }
        if (back) fits_free_memory(back, &status);
      }
      if (status) {
        *error = failure(where, "the header value \"" + key + "\" cannot be a FITS card", status);
        return false;
      }
    }
    // An integral dummy of a signed integer image (or of bytes) is BLANK too.
    const std::string* dummy = nullptr;
    for (const auto& kv : header)
      if (kv.first == "Dummy") dummy = &kv.second;
    if (dummy && (type == PixelType::UInt8 || type == PixelType::Int16 ||
                  type == PixelType::Int32 || type == PixelType::Int64)) {
      char* end = nullptr;
      const long long blank = std::strtoll(dummy->c_str(), &end, 10);
      const double limit = type == PixelType::UInt8 ? 255.0
                           : type == PixelType::Int16 ? 32767.0
                           : type == PixelType::Int32 ? 2147483647.0
                                                      : 9.2e18;
      const double low = type == PixelType::UInt8 ? 0.0 : -limit - 1.0;
      if (*end == '\0' && end != dummy->c_str() && blank != 0 && double(blank) >= low &&
          double(blank) <= limit &&
          fits_update_key(fits_, TLONGLONG, "BLANK", const_cast<long long*>(&blank),
                          "the dummy value: pixels without data", &status)) {
        *error = failure(where, "BLANK cannot be written", status);
        return false;
      }
    }
    return true;
  }

  // The general values in the primary HDU (that of the first image, or the
  // empty one before compressed images): history lines as HISTORY cards,
  // any other value as a card; and the card FIRSTIMG with the number of
  // the first image when that is not 1 (a file written by a chunk of a
  // series).
  bool write_general(std::string* error) {
    int status = 0, kind = 0, current = 0;
    fits_get_hdu_num(fits_, &current);
    fits_movabs_hdu(fits_, 1, &kind, &status);
    if (first_ != 1)
      fits_update_key(fits_, TLONG, kFirstImageCard, &first_,
                      "the image number of the first image", &status);
    HeaderValues others;
    for (const auto& kv : general_) {
      if (is_history(kv.first))
        fits_write_history(fits_, kv.second.c_str(), &status);
      else
        others.push_back(kv);
    }
    if (status || !write_cards(others, PixelType::Float32, path_, error) ||
        fits_movabs_hdu(fits_, current, &kind, &status)) {
      if (status) *error = failure(path_, "the history cannot be written", status);
      return false;
    }
    general_.clear();
    return true;
  }

  std::string path_;
  fitsfile* fits_ = nullptr;
  HeaderValues general_;  // not yet written
  long first_ = 0;  // the image number of the first image
  bool compressed_ = false;  // images in tile-compressed extensions
  long images_ = 0;
  std::set<long> variances_;
};

}  // namespace

std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions& options,
                                                 std::string* error) {
  return imagefile::created_writer<FitsWriter>(path, options, error);
}

}  // namespace fitsformat
