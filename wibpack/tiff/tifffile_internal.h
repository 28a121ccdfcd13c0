// tifffile internals: what the reader and the writer of TIFF files share.
//
//   tifffile.cpp        the format record, libtiff's messages
//   tifffile_read.cpp   the reader (pages, element types, strips and tiles)
//   tifffile_write.cpp  the writer
#ifndef WIBPACK_TIFFFILE_INTERNAL_H
#define WIBPACK_TIFFFILE_INTERNAL_H

#ifndef WIBPACK_INSIDE_TIFF
#error "tifffile_internal.h is internal to the component tiff"
#endif

#include <tiffio.h>

#include <memory>
#include <string>

#include "wibpack/imagefile.h"

namespace tifffile {

// libtiff's errors on one open file, kept instead of printed (warnings are
// dropped): the first error since the last `take`.
class Messages {
 public:
  // Opens `path` with `mode` ("r", "w") so that libtiff's messages about
  // it come here.
  TIFF* open(const std::string& path, const char* mode);
  // The first error since the last call ("" if none), cleared.
  std::string take();

 private:
  static int on_error(TIFF*, void* self, const char* module, const char* format, va_list args);
  static int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
  std::string first_;
};

// "<path>: <problem> (<libtiff's message>)", or with `otherwise` in the
// parentheses when libtiff gave none (nothing when that is "").
std::string failure(const std::string& path, const std::string& problem, Messages* messages,
                    const std::string& otherwise = "");

std::unique_ptr<imagefile::Reader> open_reader(const std::string& path, const std::string& part,
                                               std::string* error);
std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions& options,
                                                 std::string* error);

}  // namespace tifffile

#endif
