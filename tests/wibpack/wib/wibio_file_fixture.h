// The fixture of the Wib file tests (wibio_*_test.cpp by concern): a
// scratch directory, the default output settings restored after every test,
// and helpers that open, write and read files and look into their bytes.
#ifndef TESTS_WIBPACK_WIB_WIBIO_FILE_FIXTURE_H
#define TESTS_WIBPACK_WIB_WIBIO_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace wibfile_test {

using testutil::ReadFile;
using testutil::WriteFile;

// Every test starts with the default output settings and ends with all
// files closed.
class WibFile : public ::testing::Test {
 protected:
  void TearDown() override {
    wib_free_data_file();
    wib_set_datatype(0);
    wib_set_datacompression(0);
    wib_set_datavalueoffset(0);
    wib_general_block(0);
    wib_set_minimumheadersize(MINIMUM_HEADERSIZE_OUT);
    wib_set_max_line_width(0);
  }
  std::string Path(const std::string& name) const { return dir_.file(name); }

  long Open(const std::string& name, const char* mode, int expect = RoutineSucceeded) {
    int err = -99, status = -99;
    long stream = wib_open_data_file(name.c_str(), mode, &err, &status);
    EXPECT_EQ(err, expect) << name << " " << mode << wib_report_data_error(err);
    EXPECT_EQ(status, expect ? status_error : status_success);
    // A BSL header that cannot be read names the stream it was to have.
    EXPECT_EQ(stream < 0, expect != RoutineSucceeded && expect != CannotOpenAsBslFile);
    return stream;
  }
  void Close(long stream) {
    int err, status;
    wib_close_data_file(stream, &err, &status);
    EXPECT_EQ(err, RoutineSucceeded) << wib_report_data_error(err);
  }
  int WriteFloats(long stream, long number, int memory, std::vector<long> dim,
                  const std::vector<float>& data) {
    int err, status;
    wib_write_data(stream, number, memory, dim.data(), data.data(), MFloat, &err, &status);
    EXPECT_EQ(status, err ? status_error : status_success);
    return err;
  }
  void WriteString(long stream, long number, int memory, const char* key, const char* value) {
    int err, status;
    EXPECT_EQ(wib_write_header_string(stream, number, memory, key, value, &err, &status), 1);
    EXPECT_EQ(err, RoutineSucceeded) << wib_report_data_error(err);
  }
  // Reads a block as floats into a library array; err receives the error.
  std::vector<float> ReadFloats(long stream, long number, int memory, int* perr = nullptr,
                                std::vector<long>* pdim = nullptr) {
    int err, status;
    long* dim = nullptr;
    size_t size = 0;
    void* data = nullptr;
    wib_read_data(stream, number, memory, &dim, &size, &data, MFloat, &err, &status);
    if (perr) *perr = err;
    else EXPECT_EQ(err, RoutineSucceeded) << wib_report_data_error(err);
    EXPECT_EQ(status, err ? status_error : status_success);
    if (err) return {};
    long n = wib_dim_product(dim);
    if (pdim) pdim->assign(dim, dim + dim[0] + 1);
    const float* f = static_cast<const float*>(data);
    return std::vector<float>(f, f + n);
  }
  std::string ReadString(long stream, long number, int memory, const char* key,
                         int expect = RoutineSucceeded) {
    int err, status;
    const char* value = nullptr;
    wib_read_header_string(stream, number, memory, key, &value, &err, &status);
    EXPECT_EQ(err, expect) << key << wib_report_data_error(err);
    return value && !err ? value : "";
  }

  testutil::TempDir dir_;
};

inline std::vector<float> Ramp(size_t n, float scale = 1.0f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = scale * static_cast<float>(i % 1000) - 7.25f;
  return v;
}

// The value of "key = value ;" in a header text ("" when missing).
inline std::string HeaderValue(const std::string& text, const std::string& key) {
  size_t at = text.find("\r\n" + key + " = ");
  if (at == std::string::npos) return "";
  at += key.size() + 5;
  return text.substr(at, text.find(" ;\r\n", at) - at);
}

// The keys of a header text in order.
inline std::vector<std::string> HeaderKeys(const std::string& text) {
  std::vector<std::string> keys;
  size_t end = text.find("\r\n}\n");
  for (size_t at = 3; at < end;) {
    size_t eq = text.find(" = ", at);
    size_t eol = text.find(" ;\r\n", at);
    if (eq == std::string::npos || eq > end || eol == std::string::npos) break;
    keys.push_back(text.substr(at, eq - at));
    at = eol + 4;
  }
  return keys;
}

// Position of the header of block n (memory 1) in a file's bytes.
inline size_t BlockStart(const std::string& bytes, long n) {
  size_t at = bytes.find("{\r\nWIB_DataBlockID = " + std::to_string(n) + ".Image.Psd ;");
  EXPECT_NE(at, std::string::npos) << n;
  return at;
}

// Replaces the first occurrence of from after the start of block n by to,
// keeping the header length (the padding takes up the difference).
inline void PatchBlock(std::string& bytes, long n, const std::string& from, const std::string& to) {
  size_t at = bytes.find(from, BlockStart(bytes, n));
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
  size_t pad = bytes.find(std::string(78, ' '), at);
  ASSERT_NE(pad, std::string::npos);
  if (to.size() > from.size())
    bytes.erase(pad, to.size() - from.size());
  else
    bytes.insert(pad, from.size() - to.size(), ' ');
}

// The stored form of values in a data type and byte order.
template <typename T>
void Store(const std::vector<double>& values, std::vector<unsigned char>& out) {
  out.resize(values.size() * sizeof(T));
  for (size_t i = 0; i < values.size(); i++) {
    T v = static_cast<T>(values[i]);
    memcpy(out.data() + i * sizeof(T), &v, sizeof(T));
  }
}

inline std::vector<unsigned char> Stored(const std::vector<double>& values, long type, long order) {
  std::vector<unsigned char> out;
  switch (type) {
    case UnsignedByte: Store<uint8_t>(values, out); break;
    case SignedByte: Store<int8_t>(values, out); break;
    case UnsignedShort: Store<uint16_t>(values, out); break;
    case SignedShort: Store<int16_t>(values, out); break;
    case UnsignedInteger: Store<uint32_t>(values, out); break;
    case SignedInteger: Store<int32_t>(values, out); break;
    case Unsigned64: Store<uint64_t>(values, out); break;
    case Signed64: Store<int64_t>(values, out); break;
    case FloatValue: Store<float>(values, out); break;
    case DoubleValue: Store<double>(values, out); break;
  }
  size_t item = wib_data_sizeof(type);
  if (order != wib_byteorder()) wib_bswap(out.data(), out.data(), item, values.size());
  return out;
}

}  // namespace wibfile_test

#endif
