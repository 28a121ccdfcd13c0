// Helpers of the HDF5 tests: the files make_fixtures.py made, the pixel rule
// they follow, opening and reading through the format record.
#ifndef TESTS_WIBPACK_HDF5_FIXTURES_H
#define TESTS_WIBPACK_HDF5_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wibpack/hdf5file.h"
#include "wibpack/imagefile.h"

namespace hdf5test {

constexpr long kRows = 6;
constexpr long kCols = 5;

inline std::string fixture(const std::string& name) {
  return std::string(KELO_HDF5_FIXTURES) + "/" + name;
}

// The pixel rule of make_fixtures.py (frame from 0).
inline double pixel(long frame, long row, long col, double offset = 0.0) {
  return static_cast<double>(frame * 1000 + row * 10 + col) + offset;
}

inline std::unique_ptr<imagefile::Reader> open(const std::string& path, const std::string& part,
                                               std::string* error) {
  return hdf5file::hdf5_format().open(path, part, error);
}

// The pixels of image `number` of `memory` as doubles, whatever their type.
inline std::vector<double> read_image(imagefile::Reader& reader, long memory, long number,
                                      imagefile::ImageShape* shape, std::string* error) {
  imagefile::HeaderValues header;
  if (!reader.image(memory, number, shape, &header, error)) return {};
  size_t count = static_cast<size_t>(shape->dim_1 * shape->dim_2);
  std::vector<unsigned char> raw(count * imagefile::pixel_type_size(shape->type));
  if (!reader.read(memory, number, raw.data(), raw.size(), error)) return {};
  std::vector<double> values(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = raw.data() + i * imagefile::pixel_type_size(shape->type);
    auto get = [p](auto value) {
      std::memcpy(&value, p, sizeof value);
      return static_cast<double>(value);
    };
    using imagefile::PixelType;
    switch (shape->type) {
      case PixelType::UInt8: values[i] = get(uint8_t()); break;
      case PixelType::Int8: values[i] = get(int8_t()); break;
      case PixelType::UInt16: values[i] = get(uint16_t()); break;
      case PixelType::Int16: values[i] = get(int16_t()); break;
      case PixelType::UInt32: values[i] = get(uint32_t()); break;
      case PixelType::Int32: values[i] = get(int32_t()); break;
      case PixelType::UInt64: values[i] = get(uint64_t()); break;
      case PixelType::Int64: values[i] = get(int64_t()); break;
      case PixelType::Float32: values[i] = get(float()); break;
      case PixelType::Float64: values[i] = get(double()); break;
    }
  }
  return values;
}

// The value of `key` in `header` ("<absent>" when it is not there).
inline std::string value_of(const imagefile::HeaderValues& header, const std::string& key) {
  for (const auto& pair : header)
    if (pair.first == key) return pair.second;
  return "<absent>";
}

inline std::vector<long> one_to(long n) {
  std::vector<long> numbers;
  for (long i = 1; i <= n; ++i) numbers.push_back(i);
  return numbers;
}

}  // namespace hdf5test

#endif
