// tifffile_write: TIFF files for writing, one page per image.  A page is
// complete on disk when its directory is written, so the pages written
// before a failure stay readable; `finish` flushes and syncs the file.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tifffile_internal.h"
#include "wibpack/headertext.h"

namespace tifffile {

namespace {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// The libtiff compression of a compression name; false for one TIFF does
// not offer here.  Deflate pages hold zlib streams: "zlib" is "gzip".
bool compression_of(const std::string& name, uint16_t* compression) {
  static const struct {
    const char* name;
    uint16_t compression;
  } names[] = {{"", COMPRESSION_NONE},     {"none", COMPRESSION_NONE},
               {"gzip", COMPRESSION_ADOBE_DEFLATE}, {"deflate", COMPRESSION_ADOBE_DEFLATE},
               {"zlib", COMPRESSION_ADOBE_DEFLATE}, {"lzw", COMPRESSION_LZW}};
  for (const auto& n : names)
    if (strcasecmp(name.c_str(), n.name) == 0) {
      *compression = n.compression;
      return true;
    }
  return false;
}

void sample_format(PixelType type, uint16_t* format) {
  switch (type) {
    case PixelType::Int8:
    case PixelType::Int16:
    case PixelType::Int32:
    case PixelType::Int64:
      *format = SAMPLEFORMAT_INT;
      return;
    case PixelType::Float32:
    case PixelType::Float64:
      *format = SAMPLEFORMAT_IEEEFP;
      return;
    default:
      *format = SAMPLEFORMAT_UINT;
  }
}

class TiffWriter : public imagefile::GeneralKeepingWriter {
 public:
  ~TiffWriter() override {
    if (tif_) TIFFClose(tif_);
  }

  bool create(const std::string& path, const imagefile::WriteOptions& options,
              std::string* error) {
    path_ = path;
    if (!compression_of(options.compression, &compression_)) {
      *error = path + ": TIFF files are written uncompressed or with the compression gzip or lzw, "
               "not \"" + options.compression + "\"";
      return false;
    }
    tif_ = messages_.open(path, "w");
    if (!tif_) {
      *error = failure(path, "cannot be created as a TIFF file", &messages_);
      return false;
    }
    return true;
  }

  bool write(long memory, long number, const HeaderValues& header, const ImageShape& shape,
             const void* data, std::string* error) override {
    if (memory != 1) {
      *error = path_ + ": a TIFF file holds no variances (memory " + std::to_string(memory) +
               "); write them to a Wib or FITS file";
      return false;
    }
    if (!imagefile::next_in_order(path_, "a TIFF file", memory, number, first_, pages_, error))
      return false;
    // A file that starts at another image than 1 says so in the PageNumber
    // of its first page (the page's number from 0, the count of pages
    // unknown), which has 16 bits.
    const bool numbered = pages_ == 0 && number != 1;
    if (numbered && number - 1 > UINT16_MAX) {
      *error = path_ + ": image " + std::to_string(number) + " cannot be the first page of a " +
               "TIFF file (a TIFF file starts at most at image " +
               std::to_string(UINT16_MAX + 1) + "); write the series to numbered files " +
               "(name_%%%%%.tif) or to a FITS, HDF5 or Wib file";
      return false;
    }
    if (shape.dim_1 <= 0 || shape.dim_2 <= 0 || shape.dim_1 > UINT32_MAX ||
        shape.dim_2 > UINT32_MAX) {
      *error = path_ + ": image " + std::to_string(number) + " of " + std::to_string(shape.dim_1) +
               " x " + std::to_string(shape.dim_2) + " pixels cannot be a TIFF page";
      return false;
    }
    const std::string where = path_ + ": image " + std::to_string(number);
    const size_t element = imagefile::pixel_type_size(shape.type);
    uint16_t format = SAMPLEFORMAT_UINT;
    sample_format(shape.type, &format);
    const std::string description =
        imagefile::header_text(general_, "") + imagefile::header_text(header, "");
    // Offsets in a classic TIFF file have 32 bits: an uncompressed page that
    // would end past 4 GiB is refused before a byte of it is written (libtiff
    // refuses a compressed one as it passes the limit).  The pages written
    // so far end where the file ends; a page adds its pixels, its
    // description and a directory of less than 4 KiB.
    struct stat st;
    if (compression_ == COMPRESSION_NONE && fstat(TIFFFileno(tif_), &st) == 0 &&
        uint64_t(st.st_size) + uint64_t(shape.dim_1) * uint64_t(shape.dim_2) * element +
                description.size() + 4096 > UINT32_MAX) {
      *error = where + ": the page would take the file past the 4 GiB a TIFF file holds; write "
               "the series to numbered files (name_%%%%%.tif) or to a FITS, HDF5 or Wib file";
      return false;
    }
    const uint32_t width = static_cast<uint32_t>(shape.dim_1);
    const uint32_t length = static_cast<uint32_t>(shape.dim_2);
    bool ok = TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
              TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, width) &&
              TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, length) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)) &&
              TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * element)) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, format) &&
              TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression_) &&
              TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0)) &&
              (!numbered || TIFFSetField(tif_, TIFFTAG_PAGENUMBER, uint16_t(number - 1),
                                         uint16_t(0))) &&
              (description.empty() ||
               TIFFSetField(tif_, TIFFTAG_IMAGEDESCRIPTION, description.c_str()));
    const size_t row = size_t(width) * element;
    const auto* in = static_cast<const unsigned char*>(data);
    // libtiff may byte-swap or encode a row in place: each row is copied.
    std::vector<unsigned char> buffer(row);
    for (uint32_t r = 0; ok && r < length; ++r) {
      std::copy(in + r * row, in + (r + 1) * row, buffer.begin());
      ok = TIFFWriteScanline(tif_, buffer.data(), r, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif_);
    if (!ok) {
      *error = failure(where, "cannot be written", &messages_);
      return false;
    }
    if (pages_++ == 0) first_ = number;
    return true;
  }

  bool finish(std::string* error) override {
    if (pages_ == 0) {
      *error = path_ + ": a TIFF file needs at least one image";
      return false;
    }
    const bool flushed = TIFFFlush(tif_) == 1;
    const bool synced = flushed && fsync(TIFFFileno(tif_)) == 0;
    const std::string why = flushed ? std::string("cannot be synced: ") + std::strerror(errno)
                                    : std::string("cannot be flushed");
    TIFFClose(tif_);
    tif_ = nullptr;
    if (!synced) {
      *error = failure(path_, why, &messages_);
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  Messages messages_;
  TIFF* tif_ = nullptr;
  uint16_t compression_ = COMPRESSION_NONE;
  long first_ = 0;  // the image number of the first page
  long pages_ = 0;
};

}  // namespace

std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions& options,
                                                 std::string* error) {
  return imagefile::created_writer<TiffWriter>(path, options, error);
}

}  // namespace tifffile
