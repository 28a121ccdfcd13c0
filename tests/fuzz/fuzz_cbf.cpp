// Fuzz target: any bytes as a CBF file, its image read.
#include <cstdint>

#include "format_reader.h"
#include "wibpack/cbffile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzformat::read_through(cbf_format(), data, size);
  return 0;
}
