// Fuzz target: any bytes as a CBF file, its image read.
#include <cstdint>

#include "format_reader.h"
#include "wibpack/cbffile.h"

// CBFlib loses a few small records of its own on some damaged files (the
// reader hands it a copy of the file in memory, so no descriptor goes with
// them): leaks inside libcbf are not this code's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcbf.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzformat::read_through(cbf_format(), data, size);
  return 0;
}
