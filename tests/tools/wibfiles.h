// Small Wib files for the tests of the tools, written with the library.
#ifndef TESTS_TOOLS_WIBFILES_H
#define TESTS_TOOLS_WIBFILES_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace wibfiles {

// One block: number and memory, its header keys, its data as floats of
// dim_1 x dim_2 pixels written as data type type with compression.
struct Block {
  long number;
  int memory;
  long dim_1, dim_2;
  std::vector<float> data;
  std::vector<std::pair<std::string, std::string>> keys;
  long type = FloatValue;
  long compression = UnCompressed;
};

// Writes the blocks into a new file (with a general block when general is
// set, holding general_keys).
inline void Write(const std::string& path, const std::vector<Block>& blocks, bool general = false,
                  const std::vector<std::pair<std::string, std::string>>& general_keys = {}) {
  wibimage::OutputSettingsScope keep;
  wib_general_block(general ? 1 : 0);
  wibimage::File file(path.c_str(), "new");
  ASSERT_TRUE(file.is_open()) << path;
  const long stream = file.stream();
  int err = 0, status = 0;
  for (const auto& kv : general_keys)
    wib_write_header_string(stream, 0, 0, kv.first.c_str(), kv.second.c_str(), &err, &status);
  for (const Block& b : blocks) {
    for (const auto& kv : b.keys)
      wib_write_header_string(stream, b.number, b.memory, kv.first.c_str(), kv.second.c_str(), &err,
                              &status);
    wib_set_datacompression(b.compression);
    const long dim[3] = {2, b.dim_1, b.dim_2};
    if (b.type == UnsignedByte) {
      // Floats are not converted to bytes: bytes are written as they are.
      std::vector<unsigned char> bytes(b.data.begin(), b.data.end());
      wib_set_datatype(0);
      wib_write_data(stream, b.number, b.memory, dim, bytes.data(), MUnsignedChar, &err, &status);
    } else {
      wib_set_datatype(b.type);
      wib_write_data(stream, b.number, b.memory, dim, b.data.data(), MFloat, &err, &status);
    }
    ASSERT_EQ(err, RoutineSucceeded) << path << " block " << b.number;
  }
  ASSERT_EQ(file.close(), RoutineSucceeded) << path;
}

// dim_1 x dim_2 pixels of value(i_1, i_2).
template <typename F>
std::vector<float> Pixels(long dim_1, long dim_2, F value) {
  std::vector<float> v(dim_1 * dim_2);
  for (long j = 0; j < dim_2; j++)
    for (long i = 0; i < dim_1; i++) v[i + j * dim_1] = value(i, j);
  return v;
}

}  // namespace wibfiles

#endif
