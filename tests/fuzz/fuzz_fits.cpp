// Fuzz target: any bytes as a FITS file, every image of every HDU read.
#include <cstdint>

#include "format_reader.h"
#include "wibpack/fitsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzformat::read_through(fits_format(), data, size);
  return 0;
}
