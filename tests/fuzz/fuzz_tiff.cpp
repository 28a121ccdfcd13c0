// Fuzz target: any bytes as a TIFF file, every page read.
#include <cstdint>

#include "format_reader.h"
#include "wibpack/tifffile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzformat::read_through(tiff_format(), data, size);
  return 0;
}
