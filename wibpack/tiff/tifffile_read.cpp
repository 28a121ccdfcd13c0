// tifffile_read: TIFF files for reading.  The directories are read once at
// opening into a list of pages (shape, element type, header values, or why
// the page cannot be read); pixels are read page by page, strip by strip or
// tile by tile straight into the caller's buffer (strips) or through one
// tile buffer (tiles), so that a short or undecodable strip or tile is an
// error and never leaves a part of the image unset.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tifffile_internal.h"
#include "wibpack/headertext.h"

namespace tifffile {

namespace {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

const char kDamaged[] = "the file is damaged or cut short";

struct Page {
  ImageShape shape;
  uint16_t compression = COMPRESSION_NONE;
  HeaderValues header;
  std::string unreadable;  // why the pixels cannot be read ("" if they can)
};

// The element type of samples of `bits` bits in `format`; false with the
// reason when there is none.
bool pixel_type(uint16_t bits, uint16_t format, PixelType* type, std::string* why) {
  static const struct {
    uint16_t format, bits;
    PixelType type;
  } types[] = {
      {SAMPLEFORMAT_UINT, 8, PixelType::UInt8},     {SAMPLEFORMAT_INT, 8, PixelType::Int8},
      {SAMPLEFORMAT_UINT, 16, PixelType::UInt16},   {SAMPLEFORMAT_INT, 16, PixelType::Int16},
      {SAMPLEFORMAT_UINT, 32, PixelType::UInt32},   {SAMPLEFORMAT_INT, 32, PixelType::Int32},
      {SAMPLEFORMAT_UINT, 64, PixelType::UInt64},   {SAMPLEFORMAT_INT, 64, PixelType::Int64},
      {SAMPLEFORMAT_IEEEFP, 32, PixelType::Float32}, {SAMPLEFORMAT_IEEEFP, 64, PixelType::Float64},
  };
  if (format == SAMPLEFORMAT_VOID) format = SAMPLEFORMAT_UINT;
  for (const auto& t : types)
    if (t.format == format && t.bits == bits) {
      *type = t.type;
      return true;
    }
  const char* kind = format == SAMPLEFORMAT_UINT     ? "unsigned integer"
                     : format == SAMPLEFORMAT_INT    ? "signed integer"
                     : format == SAMPLEFORMAT_IEEEFP ? "floating point"
                                                     : "complex";
  *why = std::to_string(bits) + "-bit " + kind +
         " samples are not read (8, 16, 32 or 64-bit integers, 32 or 64-bit floats)";
  return false;
}

// Shape, element type and header values of the current directory.
Page read_page(TIFF* tif) {
  Page page;
  uint32_t width = 0, length = 0;
  uint16_t bits = 1, format = SAMPLEFORMAT_UINT, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
  page.shape.dim_1 = width;
  page.shape.dim_2 = length;
  char* description = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description)
    imagefile::read_header_text(description, &page.header);
  if (samples != 1)
    page.unreadable = std::to_string(samples) +
                      " samples per pixel (colour); only images of one sample per pixel are read";
  else if (width == 0 || length == 0)
    page.unreadable = "the image is empty (" + std::to_string(width) + " x " +
                      std::to_string(length) + " pixels)";
  else if (pixel_type(bits, format, &page.shape.type, &page.unreadable) &&
           uint64_t(width) * length > (uint64_t(1) << 40))
    page.unreadable = "the image is too large (" + std::to_string(width) + " x " +
                      std::to_string(length) + " pixels)";
  return page;
}

class TiffReader : public imagefile::Reader {
 public:
  ~TiffReader() override {
    if (tif_) TIFFClose(tif_);
  }

  // Opens the file and reads its directories; false with the message.
  bool open(const std::string& path, std::string* error) {
    path_ = path;
    tif_ = messages_.open(path, "r");
    if (!tif_) {
      *error = failure(path, "cannot be opened as a TIFF file", &messages_);
      return false;
    }
    do {
      pages_.push_back(read_page(tif_));
    } while (TIFFReadDirectory(tif_));
    const std::string problem = messages_.take();
    if (!problem.empty()) {
      *error = path + ": page " + std::to_string(pages_.size() + 1) +
               " cannot be read (" + problem + ")";
      return false;
    }
    // A file that starts at another image than 1 (written by a chunk of a
    // series) gives the number of its first image in the PageNumber of
    // page 1: the page's number counted from 0, with the count of pages 0
    // (unknown).  Other writers number their pages with the count given, and
    // some count from 1: their pages stay images 1, 2, ...
    uint16_t page = 0, total = 0;
    TIFFSetDirectory(tif_, 0);
    if (TIFFGetField(tif_, TIFFTAG_PAGENUMBER, &page, &total) && total == 0)
      first_ = long(page) + 1;
    messages_.take();
    // The history of the file: the "History-..." lines of page 1, taken out
    // of every page's values.
    for (size_t p = 0; p < pages_.size(); ++p) {
      HeaderValues history;
      imagefile::take_history(&pages_[p].header, &history);
      if (p == 0) general_ = std::move(history);
    }
    return true;
  }

  std::vector<long> numbers(long memory) const override {
    std::vector<long> list;
    if (memory == 1)
      for (size_t i = 0; i < pages_.size(); ++i) list.push_back(first_ + static_cast<long>(i));
    return list;
  }

  HeaderValues general() const override { return general_; }

  // That of page 1, when the writer offers it.
  std::string compression() const override {
    switch (pages_[0].compression) {
      case COMPRESSION_ADOBE_DEFLATE:
      case COMPRESSION_DEFLATE:
        return "gzip";
      case COMPRESSION_LZW:
        return "lzw";
      default:
        return "";
    }
  }

  bool image(long memory, long number, ImageShape* shape, HeaderValues* header,
             std::string* error) override {
    const Page* page = find(memory, number, error);
    if (!page) return false;
    *shape = page->shape;
    *header = page->header;
    return true;
  }

  bool read(long memory, long number, void* data, size_t bytes, std::string* error) override {
    const Page* page = find(memory, number, error);
    if (!page) return false;
    const long index = number - first_;  // of the page, from 0
    const std::string where = path_ + ": page " + std::to_string(index + 1);
    if (!page->unreadable.empty()) {
      *error = where + ": " + page->unreadable;
      return false;
    }
    const size_t element = imagefile::pixel_type_size(page->shape.type);
    const size_t row = static_cast<size_t>(page->shape.dim_1) * element;
    if (bytes != row * static_cast<size_t>(page->shape.dim_2)) {
      *error = where + ": " + std::to_string(bytes) + " bytes asked for an image of " +
               std::to_string(row * page->shape.dim_2) + " bytes";
      return false;
    }
    if (!TIFFSetDirectory(tif_, static_cast<tdir_t>(index))) {
      *error = failure(where, "cannot be found again", &messages_);
      return false;
    }
    messages_.take();
    const bool ok = TIFFIsTiled(tif_) ? read_tiles(page->shape, element, data, where, error)
                                      : read_strips(page->shape, row, data, where, error);
    return ok;
  }

 private:
  const Page* find(long memory, long number, std::string* error) const {
    const long last = first_ + static_cast<long>(pages_.size()) - 1;
    if (memory != 1 || number < first_ || number > last) {
      *error = path_ + ": no image " + std::to_string(number) + " in memory " +
               std::to_string(memory) + " (a TIFF file holds the images " +
               std::to_string(first_) + " to " + std::to_string(last) + " of memory 1)";
      return nullptr;
    }
    return &pages_[number - first_];
  }

  bool read_strips(const ImageShape& shape, size_t row, void* data, const std::string& where,
                   std::string* error) {
    uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    const uint32_t length = static_cast<uint32_t>(shape.dim_2);
    if (rows_per_strip == 0 || rows_per_strip > length) rows_per_strip = length;
    auto* out = static_cast<unsigned char*>(data);
    for (uint32_t first = 0; first < length; first += rows_per_strip) {
      const uint32_t rows = std::min(rows_per_strip, length - first);
      const tmsize_t want = static_cast<tmsize_t>(rows * row);
      const uint32_t strip = TIFFComputeStrip(tif_, first, 0);
      if (TIFFReadEncodedStrip(tif_, strip, out + first * row, want) != want) {
        *error = failure(where, "strip " + std::to_string(strip) + " cannot be read", &messages_,
                         kDamaged);
        return false;
      }
    }
    return true;
  }

  bool read_tiles(const ImageShape& shape, size_t element, void* data, const std::string& where,
                  std::string* error) {
    uint32_t tile_width = 0, tile_length = 0;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tile_length);
    const tmsize_t tile_size = TIFFTileSize(tif_);
    // A tile reaches at most 15 pixels past the image on each side; much
    // larger ones are damage, not worth a buffer.
    const size_t image_bytes = size_t(shape.dim_1) * size_t(shape.dim_2) * element;
    if (tile_width == 0 || tile_length == 0 || tile_size <= 0 ||
        static_cast<size_t>(tile_size) != size_t(tile_width) * tile_length * element ||
        static_cast<size_t>(tile_size) > 4 * image_bytes + (size_t(1) << 20)) {
      *error = failure(where, "has tiles of an impossible size", &messages_);
      return false;
    }
    std::vector<unsigned char> tile(static_cast<size_t>(tile_size));
    const uint32_t width = static_cast<uint32_t>(shape.dim_1);
    const uint32_t length = static_cast<uint32_t>(shape.dim_2);
    const size_t row = size_t(width) * element;
    auto* out = static_cast<unsigned char*>(data);
    for (uint32_t y = 0; y < length; y += tile_length)
      for (uint32_t x = 0; x < width; x += tile_width) {
        const uint32_t index = TIFFComputeTile(tif_, x, y, 0, 0);
        if (TIFFReadEncodedTile(tif_, index, tile.data(), tile_size) != tile_size) {
          *error = failure(where, "tile " + std::to_string(index) + " cannot be read", &messages_,
                           kDamaged);
          return false;
        }
        const size_t columns = std::min(tile_width, width - x) * element;
        const uint32_t rows = std::min(tile_length, length - y);
        for (uint32_t r = 0; r < rows; ++r)
          std::memcpy(out + (y + r) * row + x * element, tile.data() + r * tile_width * element,
                      columns);
      }
    return true;
  }

  std::string path_;
  Messages messages_;
  TIFF* tif_ = nullptr;
  std::vector<Page> pages_;
  long first_ = 1;  // the image number of page 1
  HeaderValues general_;
};

}  // namespace

std::unique_ptr<imagefile::Reader> open_reader(const std::string& path, const std::string& part,
                                               std::string* error) {
  if (!part.empty()) {
    *error = path + ": a TIFF file has no parts (\"::" + part + "\")";
    return nullptr;
  }
  auto reader = std::make_unique<TiffReader>();
  if (!reader->open(path, error)) return nullptr;
  return reader;
}

}  // namespace tifffile
