// Helper of the fuzz targets of the image file formats (fuzz_tiff,
// fuzz_fits, fuzz_cbf): any bytes as a file opened through a format, every
// image of memories 1 and -1 read the way the Wib library reads them.
#ifndef TESTS_FUZZ_FORMAT_READER_H
#define TESTS_FUZZ_FORMAT_READER_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "wibpack/imagefile.h"

namespace fuzzformat {

inline void read_through(const imagefile::Format& format, const uint8_t* data, size_t size) {
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelo_fuzz_format_XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
  format.recognises(data, size < 512 ? size : 512);
  std::string error;
  auto reader = format.open(path, "", &error);
  if (!reader && error.compare(0, path.size(), path) != 0) abort();  // the message names the file
  if (reader) {
    reader->general();
    for (long memory : {1L, -1L})
      for (long number : reader->numbers(memory)) {
        imagefile::ImageShape shape;
        imagefile::HeaderValues header;
        if (!reader->image(memory, number, &shape, &header, &error)) continue;
        if (shape.dim_1 <= 0 || shape.dim_2 <= 0) abort();
        const size_t bytes = size_t(shape.dim_1) * size_t(shape.dim_2) *
                             imagefile::pixel_type_size(shape.type);
        if (bytes > (size_t(64) << 20)) continue;  // the fuzzer's memory is limited
        std::vector<unsigned char> pixels(bytes);
        reader->read(memory, number, pixels.data(), bytes, &error);
      }
  }
  reader.reset();
  unlink(path.c_str());
}

}  // namespace fuzzformat

#endif
