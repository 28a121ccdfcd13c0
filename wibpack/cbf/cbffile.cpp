// cbffile: CBF files through CBFlib.  The reader parses the file at opening
// and keeps CBFlib's handle, which owns the open file and reads the binary
// section when the pixels are asked for; the writer builds the file in a
// handle and writes it at `finish`, then syncs it.  CBFlib's own error log
// is switched off on every handle: failures come back as its error numbers.
#include "wibpack/cbffile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cbf.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "wibpack/headertext.h"

namespace cbffile {

namespace {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// Bytes past the array that CBFlib's decoders may write into.
constexpr size_t kDecoderSlack = 4096;

bool recognises(const unsigned char* head, size_t size) {
  static const char signature[] = "###CBF: VERSION";
  return size >= sizeof signature - 1 && std::memcmp(head, signature, sizeof signature - 1) == 0;
}

bool writes_name(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".cbf") == 0;
}

// "<path>: <problem> (<CBFlib's text of the error>)".
std::string failure(const std::string& path, const std::string& problem, int error) {
  std::string text = path + ": " + problem;
  const char* detail = error ? cbf_strerror(error) : nullptr;
  if (detail && *detail) {
    std::string d = detail;
    d.erase(d.find_last_not_of(' ') + 1);
    text += " (CBFlib: " + d + ")";
  }
  return text;
}

// A CBFlib handle whose log goes nowhere (CBFlib loses the memory of
// messages it has no log file for, so it gets /dev/null); its owner frees
// it, then closes the log.
struct Handle {
  cbf_handle handle = nullptr;
  FILE* log = nullptr;
  ~Handle() {
    if (handle) cbf_free_handle(handle);
    if (log) std::fclose(log);
  }
  // False when CBFlib has no memory.
  bool make() {
    if (cbf_make_handle(&handle)) {
      handle = nullptr;
      return false;
    }
    log = std::fopen("/dev/null", "we");
    cbf_set_cbf_logfile(handle, log);
    return true;
  }
};

const struct {
  PixelType type;
  size_t size;
  bool is_signed, real;
} kTypes[] = {
    {PixelType::UInt8, 1, false, false},  {PixelType::Int8, 1, true, false},
    {PixelType::UInt16, 2, false, false}, {PixelType::Int16, 2, true, false},
    {PixelType::UInt32, 4, false, false}, {PixelType::Int32, 4, true, false},
    {PixelType::UInt64, 8, false, false}, {PixelType::Int64, 8, true, false},
    {PixelType::Float32, 4, true, true},  {PixelType::Float64, 8, true, true},
};

// True when `line` is one of the MIME header lines CBF writers put before
// a binary section, with a value of the form it takes.
bool mime_header_line(std::string_view line) {
  const auto value_of = [&](std::string_view name, std::string_view* value) {
    if (line.substr(0, name.size()) != name) return false;
    *value = line.substr(name.size());
    return true;
  };
  const auto only = [](std::string_view text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
  };
  static const char digits[] = "0123456789";
  static const char* const numbers[] = {
      "X-Binary-Size: ", "X-Binary-ID: ", "X-Binary-Number-of-Elements: ",
      "X-Binary-Size-Fastest-Dimension: ", "X-Binary-Size-Second-Dimension: ",
      "X-Binary-Size-Third-Dimension: ", "X-Binary-Size-Padding: "};
  std::string_view value;
  for (const char* name : numbers)
    if (value_of(name, &value)) return only(value, digits) && value.size() <= 18;
  if (value_of("Content-Type: application/octet-stream", &value)) return value.empty() || value == ";";
  if (value_of("Content-Transfer-Encoding: ", &value)) return value == "BINARY";
  if (value_of("X-Binary-Element-Byte-Order: ", &value))
    return value == "LITTLE_ENDIAN" || value == "BIG_ENDIAN";
  if (value_of("Content-MD5: ", &value))
    return value.size() == 24 &&
           only(value, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
  if (value_of("X-Binary-Element-Type: ", &value))
    return value.size() > 2 && value.size() < 40 && value.front() == '"' && value.back() == '"' &&
           only(value.substr(1, value.size() - 2),
                "abcdefghijklmnopqrstuvwxyzIEE0123456789- ");
  const size_t indent = line.find_first_not_of(" \t");
  if (indent > 0 && indent != std::string_view::npos) {
    line.remove_prefix(indent);
    if (value_of("conversions=\"", &value))
      return value.size() > 1 && value.back() == '"' &&
             only(value.substr(0, value.size() - 1),
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-;= ");
  }
  return false;
}

// Where the next binary section starts at or after `from`, as CBFlib finds
// one: a byte D5 after text, with any of the bytes 0C 1A 04 between; npos
// when there is none.
size_t next_section(std::string_view text, size_t from) {
  for (size_t at = text.find('\xD5', from); at != std::string_view::npos;
       at = text.find('\xD5', at + 1)) {
    size_t before = at;
    while (before > from && (text[before - 1] == '\x0C' || text[before - 1] == '\x1A' ||
                             text[before - 1] == '\x04'))
      --before;
    const unsigned char c = before > 0 ? static_cast<unsigned char>(text[before - 1]) : ' ';
    if (before == 0 || std::isspace(c) || std::isgraph(c)) return before;
  }
  return std::string_view::npos;
}

// True when every binary section of `bytes` comes after a MIME header of its
// own: the line "--CIF-BINARY-FORMAT-SECTION--" after the section before,
// then only header lines CBF writers write, among them the section's size,
// which the search for the next section skips.  CBFlib's parser goes wrong
// on sections without such a header (it formats a byte order it never set,
// or one whose memory it has freed), so such files are refused before
// CBFlib sees them; a size that does not fit the data makes the rest of the
// section look like a section without a header, and is refused too.
bool sections_have_headers(const std::vector<char>& bytes) {
  static const char boundary[] = "--CIF-BINARY-FORMAT-SECTION--";
  static const char size_line[] = "X-Binary-Size: ";
  const std::string_view text(bytes.data(), bytes.size());
  size_t searched = 0;  // where the data of the section before end
  for (size_t at = next_section(text, 0); at != std::string_view::npos;
       at = next_section(text, searched)) {
    // The last boundary line before the section, after the section before.
    size_t header = std::string_view::npos;
    for (size_t b = text.find(boundary, searched); b != std::string_view::npos && b < at;
         b = text.find(boundary, b + 1)) {
      const size_t end = b + sizeof boundary - 1;
      if (end < text.size() && (text[end] == '\r' || text[end] == '\n')) header = end;
    }
    if (header == std::string_view::npos) return false;
    // Its lines, up to the blank line before the section.
    std::string_view lines = text.substr(header, at - header);
    size_t size = std::string_view::npos;
    while (!lines.empty()) {
      const size_t eol = lines.find('\n');
      std::string_view line = lines.substr(0, eol);
      lines.remove_prefix(eol == std::string_view::npos ? lines.size() : eol + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && !mime_header_line(line)) return false;
      if (line.substr(0, sizeof size_line - 1) == size_line)
        size = std::strtoull(std::string(line.substr(sizeof size_line - 1)).c_str(), nullptr, 10);
    }
    const size_t data = text.find('\xD5', at) + 1;
    if (size == std::string_view::npos || size > text.size() - data) return false;
    searched = data + size;
  }
  return true;
}

class CbfReader : public imagefile::Reader {
 public:
  bool open(const std::string& path, std::string* error) {
    path_ = path;
    if (!cbf_.make()) {
      *error = path + ": no memory to read a CBF file";
      return false;
    }
    // CBFlib reads from a copy of the file in memory: on some damaged files
    // it loses its file record, and so would lose a descriptor.
    FILE* disk = std::fopen(path.c_str(), "rbe");
    if (!disk) {
      *error = path + ": cannot be opened: " + std::strerror(errno);
      return false;
    }
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, disk)) > 0) bytes_.insert(bytes_.end(), chunk, chunk + n);
    const bool read_error = std::ferror(disk);
    std::fclose(disk);
    if (read_error || bytes_.empty()) {
      *error = path + (read_error ? ": cannot be read: " + std::string(std::strerror(errno))
                                  : ": is empty");
      return false;
    }
    if (!sections_have_headers(bytes_)) {
      *error = path + ": cannot be read as a CBF file (a binary section has no sound MIME "
               "header: the file is damaged)";
      return false;
    }
    FILE* file = fmemopen(bytes_.data(), bytes_.size(), "rb");
    if (!file) {
      *error = path + ": no memory to read a CBF file";
      return false;
    }
    // The handle owns the stream from here, closing it when it is freed.
    int status = cbf_read_widefile(cbf_.handle, file, MSG_DIGEST);
    if (status) {
      *error = failure(path, "cannot be read as a CBF file", status);
      return false;
    }
    if ((status = find_data())) {
      *error = failure(path, "holds no image (no array_data.data)", status);
      return false;
    }
    unsigned int compression = 0;
    int id = 0, elsigned = 0, elunsigned = 0, minimum = 0, maximum = 0, real = 0;
    size_t elsize = 0, elements = 0, fast = 0, mid = 0, slow = 0, padding = 0;
    const char* byteorder = nullptr;
    status = cbf_get_arrayparameters_wdims_fs(cbf_.handle, &compression, &id, &elsize, &elsigned,
                                              &elunsigned, &elements, &minimum, &maximum, &real,
                                              &byteorder, &fast, &mid, &slow, &padding);
    if (status) {
      *error = failure(path, "has an image that cannot be read", status);
      return false;
    }
    if (slow > 1 || fast == 0 || mid == 0 || elements != fast * mid) {
      *error = path + ": the image is not a two-dimensional array (" + std::to_string(fast) +
               " x " + std::to_string(mid) + " x " + std::to_string(slow) + ", " +
               std::to_string(elements) + " elements)";
      return false;
    }
    bool known = false;
    for (const auto& t : kTypes)
      if (t.size == elsize && t.real == (real != 0) && (real || t.is_signed == (elsigned != 0))) {
        shape_.type = t.type;
        known = true;
      }
    if (!known) {
      *error = path + ": elements of " + std::to_string(elsize) + " bytes are not read";
      return false;
    }
    shape_.dim_1 = static_cast<long>(fast);
    shape_.dim_2 = static_cast<long>(mid);
    // The mini-header, where there is one.
    const char* text = nullptr;
    if (cbf_find_column(cbf_.handle, "header_contents") == 0 && cbf_get_value(cbf_.handle, &text) == 0 &&
        text)
      imagefile::read_header_text(text, &header_);
    imagefile::take_history(&header_, &general_);
    return true;
  }

  std::vector<long> numbers(long memory) const override {
    return memory == 1 ? std::vector<long>{1} : std::vector<long>{};
  }

  HeaderValues general() const override { return general_; }

  bool image(long memory, long number, ImageShape* shape, HeaderValues* header,
             std::string* error) override {
    if (!exists(memory, number, error)) return false;
    *shape = shape_;
    *header = header_;
    return true;
  }

  bool read(long memory, long number, void* data, size_t bytes, std::string* error) override {
    if (!exists(memory, number, error)) return false;
    const size_t element = imagefile::pixel_type_size(shape_.type);
    const size_t elements = size_t(shape_.dim_1) * size_t(shape_.dim_2);
    if (bytes != elements * element) {
      *error = path_ + ": " + std::to_string(bytes) + " bytes asked for an image of " +
               std::to_string(elements * element) + " bytes";
      return false;
    }
    // CBFlib's decoders write a little past the array on some damaged data:
    // they decode into a buffer with room to spare.
    std::vector<unsigned char> decoded;
    try {
      decoded.resize(bytes + kDecoderSlack);
    } catch (const std::bad_alloc&) {
      *error = path_ + ": no memory for an image of " + std::to_string(bytes) + " bytes";
      return false;
    }
    int id = 0, status = find_data();
    size_t read = 0;
    if (!status) {
      if (shape_.type == PixelType::Float32 || shape_.type == PixelType::Float64)
        status = cbf_get_realarray(cbf_.handle, &id, decoded.data(), element, elements, &read);
      else
        status = cbf_get_integerarray(cbf_.handle, &id, decoded.data(), element, is_signed(),
                                      elements, &read);
    }
    if (status || read != elements) {
      *error = failure(path_, "the image cannot be read" +
                                  (status ? std::string() : " (the data are cut short)"),
                       status);
      return false;
    }
    std::memcpy(data, decoded.data(), bytes);
    return true;
  }

 private:
  int find_data() {
    int status = cbf_rewind_datablock(cbf_.handle);
    if (!status) status = cbf_find_category(cbf_.handle, "array_data");
    if (!status) status = cbf_find_column(cbf_.handle, "data");
    if (!status) status = cbf_rewind_row(cbf_.handle);
    return status;
  }

  bool is_signed() const {
    for (const auto& t : kTypes)
      if (t.type == shape_.type) return t.is_signed;
    return false;
  }

  bool exists(long memory, long number, std::string* error) const {
    if (memory == 1 && number == 1) return true;
    *error = path_ + ": no image " + std::to_string(number) + " in memory " +
             std::to_string(memory) + " (a CBF file holds image 1 of memory 1)";
    return false;
  }

  std::string path_;
  std::vector<char> bytes_;  // the file, read by CBFlib's handle: freed after it
  Handle cbf_;
  ImageShape shape_;
  HeaderValues header_, general_;
};

class CbfWriter : public imagefile::GeneralKeepingWriter {
 public:
  ~CbfWriter() override {
    if (file_) std::fclose(file_);
  }

  bool create(const std::string& path, const imagefile::WriteOptions& options,
              std::string* error) {
    path_ = path;
    if (!options.compression.empty()) {
      *error = path + ": CBF files are written with byte-offset compression, not \"" +
               options.compression + "\"";
      return false;
    }
    if (!cbf_.make()) {
      *error = path + ": no memory to write a CBF file";
      return false;
    }
    file_ = std::fopen(path.c_str(), "wbe");
    if (!file_) {
      *error = path + ": cannot be created: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool write(long memory, long number, const HeaderValues& header, const ImageShape& shape,
             const void* data, std::string* error) override {
    const std::string where = path_ + ": image " + std::to_string(number);
    if (memory != 1) {
      *error = where + ": a CBF file holds no variances (memory " + std::to_string(memory) +
               "); write them to a Wib or FITS file";
      return false;
    }
    if (written_) {
      *error = where + ": a CBF file holds one image; write a series to a file name with a "
               "number pattern (name_%%%%%.cbf)";
      return false;
    }
    if (shape.type == PixelType::Float32 || shape.type == PixelType::Float64) {
      *error = where + ": CBF files hold integers; give the output an integer data type "
               "(-type Signed32, or -type Unsigned16 for counts below 65536)";
      return false;
    }
    bool is_signed = false;
    for (const auto& t : kTypes)
      if (t.type == shape.type) is_signed = t.is_signed;
    HeaderValues rest = header;
    std::string text = "\n" + imagefile::detector_lines(&rest);
    text += imagefile::header_text(rest, "# ") + imagefile::header_text(general_, "# ");
    const size_t elements = size_t(shape.dim_1) * size_t(shape.dim_2);
    int status = cbf_new_datablock(cbf_.handle, "image_1");
    if (!status) status = cbf_new_category(cbf_.handle, "array_data");
    if (!status) status = cbf_new_column(cbf_.handle, "header_convention");
    if (!status) status = cbf_set_value(cbf_.handle, "KELO_1.0");
    if (!status) status = cbf_new_column(cbf_.handle, "header_contents");
    if (!status) status = cbf_set_value(cbf_.handle, text.c_str());
    if (!status) status = cbf_new_column(cbf_.handle, "data");
    if (!status)
      status = cbf_set_integerarray_wdims_fs(
          cbf_.handle, CBF_BYTE_OFFSET, 1, const_cast<void*>(data),
          imagefile::pixel_type_size(shape.type), is_signed ? 1 : 0, elements, "little_endian",
          size_t(shape.dim_1), size_t(shape.dim_2), 0, 0);
    if (status) {
      *error = failure(where, "cannot be written", status);
      return false;
    }
    written_ = true;
    return true;
  }

  bool finish(std::string* error) override {
    if (!written_) {
      *error = path_ + ": a CBF file needs an image";
      return false;
    }
    const int status = cbf_write_file(cbf_.handle, file_, 0, CBF, MSG_DIGEST | MIME_HEADERS,
                                      ENC_NONE | ENC_CRTERM | ENC_LFTERM);
    if (status) {
      *error = failure(path_, "cannot be written", status);
      return false;
    }
    const bool synced = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    const int synced_errno = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!synced || !closed) {
      *error = path_ + ": cannot be written to the disk: " +
               std::strerror(synced ? errno : synced_errno);
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  Handle cbf_;
  FILE* file_ = nullptr;
  bool written_ = false;
};

std::unique_ptr<imagefile::Reader> open_reader(const std::string& path, const std::string& part,
                                               std::string* error) {
  if (!part.empty()) {
    *error = path + ": a CBF file has no parts (\"::" + part + "\")";
    return nullptr;
  }
  auto reader = std::make_unique<CbfReader>();
  if (!reader->open(path, error)) return nullptr;
  return reader;
}

std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions& options,
                                                 std::string* error) {
  return imagefile::created_writer<CbfWriter>(path, options, error);
}

}  // namespace

}  // namespace cbffile

const imagefile::Format& cbf_format() {
  static const imagefile::Format format = {"CBF", cbffile::recognises, cbffile::writes_name,
                                           cbffile::open_reader, cbffile::create_writer};
  return format;
}
