// A small image format of the tests, behind the interface of the readers and
// writers of other formats (wibpack/imagefile.h), so that the Wib library's
// driver layer is tested without a format library:
//
//   KTST 1                      first line (the signature)
//   G key=value                 header values of the file
//   S name                      a series (a part: "NAME::name"); the images
//                               before the first S form the series ""
//   I memory number dim_1 dim_2 type    an image (type: PixelType number)
//   H key=value                 its header values
//   D                           then its pixels, raw
//
// Outputs are named *.ktst.  The reader fails to read an image that has the
// header key "Unreadable"; the writer fails to write one that has the key
// "Unwritable", and knows the compressions "" and "gzip".  The reader
// prepares every image but the first ahead (read_ahead: a copy of its
// pixels) and counts the works run and given back to it (kept): a read of an
// image prepared takes the copy.
#ifndef TESTS_WIBPACK_WIB_WIBIO_TEST_FORMAT_H
#define TESTS_WIBPACK_WIB_WIBIO_TEST_FORMAT_H

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "wibpack/imagefile.h"

namespace test_format {

using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

constexpr const char* Signature = "KTST 1\n";

struct Image {
  std::string series;
  long memory = 1, number = 0;
  ImageShape shape;
  HeaderValues header;
  std::string pixels;
};

bool HasKey(const HeaderValues& header, const std::string& key) {
  for (const auto& kv : header)
    if (kv.first == key) return true;
  return false;
}

// What the readers of the test format did with work of read_ahead.
struct ReadAheadCounts {
  int run = 0;   // works run
  int kept = 0;  // works given back to their reader after they ran
};
inline ReadAheadCounts read_ahead_counts;

class Reader : public imagefile::Reader {
 public:
  struct Work : imagefile::ReadAhead {
    const Reader* owner = nullptr;
    const Image* image = nullptr;
    std::string pixels;
    void run() override {
      pixels = image->pixels;
      ++read_ahead_counts.run;
    }
  };
  std::string path;
  HeaderValues general_values;
  std::vector<Image> images;  // of the series chosen

  std::vector<long> numbers(long memory) const override {
    std::vector<long> n;
    for (const Image& i : images)
      if (i.memory == memory) n.push_back(i.number);
    return n;
  }
  HeaderValues general() const override { return general_values; }
  bool image(long memory, long number, ImageShape* shape, HeaderValues* header,
             std::string* error) override {
    const Image* i = find(memory, number, error);
    if (!i) return false;
    *shape = i->shape;
    *header = i->header;
    return true;
  }
  bool read(long memory, long number, void* data, size_t bytes, std::string* error) override {
    const Image* i = find(memory, number, error);
    if (!i) return false;
    if (HasKey(i->header, "Unreadable") || bytes != i->pixels.size()) {
      *error = path + ": image " + std::to_string(number) + " cannot be read";
      return false;
    }
    const bool prepared = prepared_ && prepared_->image == i;
    memcpy(data, (prepared ? prepared_->pixels : i->pixels).data(), bytes);
    return true;
  }
  std::unique_ptr<imagefile::ReadAhead> read_ahead(long memory, long number) override {
    std::string error;
    const Image* i = find(memory, number, &error);
    if (!i || i == &images.front()) return nullptr;
    auto work = std::make_unique<Work>();
    work->owner = this;
    work->image = i;
    return work;
  }
  void keep(std::unique_ptr<imagefile::ReadAhead> work) override {
    auto* mine = dynamic_cast<Work*>(work.get());
    if (!mine || mine->owner != this || mine->pixels.empty()) return;
    ++read_ahead_counts.kept;
    prepared_.reset(static_cast<Work*>(work.release()));
  }

 private:
  std::unique_ptr<Work> prepared_;
  const Image* find(long memory, long number, std::string* error) const {
    for (const Image& i : images)
      if (i.memory == memory && i.number == number) return &i;
    *error = path + ": no image " + std::to_string(number) + " in memory " + std::to_string(memory);
    return nullptr;
  }
};

bool Recognises(const unsigned char* head, size_t size) {
  return size >= strlen(Signature) && memcmp(head, Signature, strlen(Signature)) == 0;
}

bool WritesName(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".ktst") == 0;
}

std::unique_ptr<imagefile::Reader> Open(const std::string& path, const std::string& part,
                                        std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": cannot be opened";
    return nullptr;
  }
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);
  std::unique_ptr<Reader> r(new Reader);
  r->path = path;
  std::string series;
  std::vector<Image> images;
  size_t at = 0;
  int line_number = 0;
  auto fail = [&](const std::string& what) {
    *error = path + ": line " + std::to_string(line_number) + ": " + what;
    return nullptr;
  };
  while (at < bytes.size()) {
    const size_t eol = bytes.find('\n', at);
    if (eol == std::string::npos) return fail("the line does not end");
    const std::string line = bytes.substr(at, eol - at);
    at = eol + 1;
    ++line_number;
    if (line_number == 1) {
      if (line + "\n" != Signature) return fail("not a test image file");
      continue;
    }
    const std::string rest = line.size() > 2 ? line.substr(2) : "";
    const size_t eq = rest.find('=');
    if (line[0] == 'G' && eq != std::string::npos) {
      r->general_values.emplace_back(rest.substr(0, eq), rest.substr(eq + 1));
    } else if (line[0] == 'S') {
      series = rest;
    } else if (line[0] == 'I') {
      Image image;
      image.series = series;
      int type = 0;
      std::istringstream in(rest);
      if (!(in >> image.memory >> image.number >> image.shape.dim_1 >> image.shape.dim_2 >> type))
        return fail("an image line needs five numbers");
      image.shape.type = static_cast<PixelType>(type);
      for (;;) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos) return fail("the image has no data line");
        const std::string h = bytes.substr(at, end - at);
        at = end + 1;
        ++line_number;
        if (h == "D") break;
        const size_t e = h.find('=');
        if (h.compare(0, 2, "H ") != 0 || e == std::string::npos) return fail("no header line");
        image.header.emplace_back(h.substr(2, e - 2), h.substr(e + 1));
      }
      const size_t size = static_cast<size_t>(image.shape.dim_1 * image.shape.dim_2) *
                          imagefile::pixel_type_size(image.shape.type);
      if (bytes.size() - at < size) return fail("the data end before the image does");
      image.pixels = bytes.substr(at, size);
      at += size;
      images.push_back(image);
    } else {
      return fail("unknown line");
    }
  }
  // The series of the part, else the first one.
  const std::string chosen = !part.empty() ? part : images.empty() ? "" : images[0].series;
  for (const Image& image : images)
    if (image.series == chosen) r->images.push_back(image);
  if (!part.empty() && r->images.empty()) {
    *error = path + ": no series " + part;
    return nullptr;
  }
  return std::unique_ptr<imagefile::Reader>(r.release());
}

class Writer : public imagefile::Writer {
 public:
  std::string path;
  FILE* f = nullptr;
  ~Writer() override {
    if (f) fclose(f);
  }
  bool set_general(const HeaderValues& general, std::string* error) override {
    for (const auto& kv : general)
      if (fprintf(f, "G %s=%s\n", kv.first.c_str(), kv.second.c_str()) < 0) return fail(error);
    return true;
  }
  bool write(long memory, long number, const HeaderValues& header, const ImageShape& shape,
             const void* data, std::string* error) override {
    if (HasKey(header, "Unwritable")) {
      *error = path + ": image " + std::to_string(number) + " cannot be written";
      return false;
    }
    fprintf(f, "I %ld %ld %ld %ld %d\n", memory, number, shape.dim_1, shape.dim_2,
            static_cast<int>(shape.type));
    for (const auto& kv : header) fprintf(f, "H %s=%s\n", kv.first.c_str(), kv.second.c_str());
    fprintf(f, "D\n");
    const size_t size = static_cast<size_t>(shape.dim_1 * shape.dim_2) *
                        imagefile::pixel_type_size(shape.type);
    if (fwrite(data, 1, size, f) != size) return fail(error);
    return true;
  }
  bool finish(std::string* error) override {
    const bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    const bool closed = fclose(f) == 0;
    f = nullptr;
    return ok && closed ? true : fail(error);
  }

 private:
  bool fail(std::string* error) {
    *error = path + ": cannot be written";
    return false;
  }
};

std::unique_ptr<imagefile::Writer> Create(const std::string& path,
                                          const imagefile::WriteOptions& options,
                                          std::string* error) {
  if (!options.compression.empty() && options.compression != "gzip") {
    *error = path + ": unknown compression " + options.compression;
    return nullptr;
  }
  std::unique_ptr<Writer> w(new Writer);
  w->path = path;
  if (!(w->f = fopen(path.c_str(), "wb")) || fputs(Signature, w->f) < 0) {
    *error = path + ": cannot be created";
    return nullptr;
  }
  return std::unique_ptr<imagefile::Writer>(w.release());
}

const imagefile::Format Format = {"KTST", Recognises, WritesName, Open, Create};

// The text of one image of a test image file.
inline std::string ImageText(long memory, long number, long dim_1, long dim_2, PixelType type,
                             const HeaderValues& header, const std::string& pixels) {
  std::string text = "I " + std::to_string(memory) + " " + std::to_string(number) + " " +
                     std::to_string(dim_1) + " " + std::to_string(dim_2) + " " +
                     std::to_string(static_cast<int>(type)) + "\n";
  for (const auto& kv : header) text += "H " + kv.first + "=" + kv.second + "\n";
  return text + "D\n" + pixels;
}

template <typename T>
std::string Pixels(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

}  // namespace test_format

#endif
