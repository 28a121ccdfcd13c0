/*
 * Exercises the wibio file library through its C-style calls: opening streams in each mode,
 * writing and reading header values and binary blocks, and checking the exact bytes written to
 * disk. A fixture wraps each library call and checks that the err and status outputs agree with
 * each other. Its TearDown frees every stream and resets the output settings, because data type,
 * compression, value offset, general block, header size and line width are process-wide and would
 * otherwise leak from one test into the next. Free helpers parse header text ("key = value ;"
 * lines ending in CR LF inside "{ ... }"), locate blocks, and patch one value of a block without
 * changing its length, so the damaged-file tests can corrupt a single field and observe the
 * resulting error. Most tests write a file, close it, reopen it for reading and compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// Every test starts with the default output settings and ends with all
// files closed.
class WibFile : public ::testing::Test {
 protected:
  // wib_free_data_file closes any stream a test left open, including those left open after failing
  // assertions. The calls that follow put every global output setting back to its default value.
  void TearDown() override {
    wib_free_data_file();
    wib_set_datatype(0);
    wib_set_datacompression(0);
    wib_set_datavalueoffset(0);
    wib_general_block(0);
    // The header size is reset to MINIMUM_HEADERSIZE_OUT rather than 0, unlike the other settings,
    // which go back to 0.
    wib_set_minimumheadersize(MINIMUM_HEADERSIZE_OUT);
    wib_set_max_line_width(0);
  }
  // Every file lives in the temporary directory owned by dir_, so tests never see each other's
  // files.
  std::string Path(const std::string& name) const { return dir_.file(name); }

  // Opens a stream and checks the outcome against expect, while still returning the stream for the
  // caller to use or close.
  long Open(const std::string& name, const char* mode, int expect = RoutineSucceeded) {
    // Both outputs start at -99, so a call that never sets them fails both checks below instead of
    // passing on leftover stack values.
    int err = -99, status = -99;
    long stream = wib_open_data_file(name.c_str(), mode, &err, &status);
    EXPECT_EQ(err, expect) << name << " " << mode << wib_report_data_error(err);
    // status is status_error exactly when a nonzero error is expected, and status_success
    // otherwise.
    EXPECT_EQ(status, expect ? status_error : status_success);
    // A BSL header that cannot be read names the stream it was to have.
    EXPECT_EQ(stream < 0, expect != RoutineSucceeded && expect != CannotOpenAsBslFile);
    return stream;
  }
  // Only err is checked, so a close that fails shows up as a test failure but does not stop the
  // test.
  void Close(long stream) {
    int err, status;
    wib_close_data_file(stream, &err, &status);
    EXPECT_EQ(err, RoutineSucceeded) << wib_report_data_error(err);
  }
  // dim follows the library's convention: dim[0] is the number of dimensions and the sizes follow
  // it. For example, {2, 3, 2} is a 3 x 2 array of 6 elements. dim is taken by value so that
  // .data() yields the mutable long* the call wants. err is returned so the caller can compare it
  // with an expected error code.
  int WriteFloats(long stream, long number, int memory, std::vector<long> dim,
                  const std::vector<float>& data) {
    int err, status;
    wib_write_data(stream, number, memory, dim.data(), data.data(), MFloat, &err, &status);
    // Whatever err is, status must mirror it; this is checked even when the caller expects a
    // failure.
    EXPECT_EQ(status, err ? status_error : status_success);
    return err;
  }
  // The write must return 1 and report RoutineSucceeded. Callers use this helper only where a
  // successful write is intended.
  void WriteString(long stream, long number, int memory, const char* key, const char* value) {
    int err, status;
    EXPECT_EQ(wib_write_header_string(stream, number, memory, key, value, &err, &status), 1);
    EXPECT_EQ(err, RoutineSucceeded) << wib_report_data_error(err);
  }
  // Reads a block as floats into a library array; err receives the error.
  std::vector<float> ReadFloats(long stream, long number, int memory, int* perr = nullptr,
                                std::vector<long>* pdim = nullptr) {
    // dim and data start as null, so the library allocates both. The returned array belongs to the
    // library and a later read may release it, which is why it is copied into a vector before
    // returning.
    int err, status;
    long* dim = nullptr;
    size_t size = 0;
    void* data = nullptr;
    wib_read_data(stream, number, memory, &dim, &size, &data, MFloat, &err, &status);
    // When perr is given, a failed read is the caller's to judge and is not a test failure here.
    if (perr) *perr = err;
    else EXPECT_EQ(err, RoutineSucceeded) << wib_report_data_error(err);
    EXPECT_EQ(status, err ? status_error : status_success);
    if (err) return {};
    // wib_dim_product gives the number of elements from the dim array, for example 12 for {2, 4,
    // 3}.
    long n = wib_dim_product(dim);
    // dim[0] + 1 entries are copied, the count and each size, so a caller can compare the whole
    // array with what was written.
    if (pdim) pdim->assign(dim, dim + dim[0] + 1);
    const float* f = static_cast<const float*>(data);
    return std::vector<float>(f, f + n);
  }
  // Returns "" when the key is missing or the read fails, so a test can compare the text and the
  // error separately.
  std::string ReadString(long stream, long number, int memory, const char* key,
                         int expect = RoutineSucceeded) {
    int err, status;
    const char* value = nullptr;
    wib_read_header_string(stream, number, memory, key, &value, &err, &status);
    EXPECT_EQ(err, expect) << key << wib_report_data_error(err);
    return value && !err ? value : "";
  }

  // A fresh temporary directory for each test.
  testutil::TempDir dir_;
};

// Gives scale * (i % 1000) - 7.25. For example, Ramp(4) is -7.25, -6.25, -5.25, -4.25. With the
// scales used here every value is a multiple of 0.25 below 4000, so floats hold the values exactly
// and round trips can be compared with ==. The repetition every 1000 elements also makes long
// ramps compressible.
std::vector<float> Ramp(size_t n, float scale = 1.0f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = scale * static_cast<float>(i % 1000) - 7.25f;
  return v;
}

// The value of "key = value ;" in a header text ("" when missing).
std::string HeaderValue(const std::string& text, const std::string& key) {
  // The key is matched only at the start of a line, right after CR LF. Because of that, "Size"
  // does not match inside "WIB_BinarySize".
  size_t at = text.find("\r\n" + key + " = ");
  if (at == std::string::npos) return "";
  // Adding 5 skips the two bytes of CR LF and the three of " = ", leaving at pointing at the
  // value.
  at += key.size() + 5;
  // Padding inside the value is kept. For example, WIB_DataBlocks gives "1           " with its
  // trailing spaces, which the general block tests rely on.
  return text.substr(at, text.find(" ;\r\n", at) - at);
}

// The keys of a header text in order.
std::vector<std::string> HeaderKeys(const std::string& text) {
  // Collects keys up to the closing "\r\n}\n", one per line, in file order.
  std::vector<std::string> keys;
  size_t end = text.find("\r\n}\n");
  // Scanning starts at offset 3, just past the opening "{\r\n".
  for (size_t at = 3; at < end;) {
    size_t eq = text.find(" = ", at);
    size_t eol = text.find(" ;\r\n", at);
    // Stops at the first line without " = " before the closing brace, so the padding and the
    // binary data after the header are never read as keys.
    if (eq == std::string::npos || eq > end || eol == std::string::npos) break;
    keys.push_back(text.substr(at, eq - at));
    // Adding 4 skips " ;\r\n" to the start of the next line.
    at = eol + 4;
  }
  return keys;
}

// Position of the header of block n (memory 1) in a file's bytes.
size_t BlockStart(const std::string& bytes, long n) {
  // Data block IDs have the form "<n>.Image.Psd". Searching for the opening brace as well finds
  // the start of the header rather than an occurrence of the ID elsewhere.
  size_t at = bytes.find("{\r\nWIB_DataBlockID = " + std::to_string(n) + ".Image.Psd ;");
  EXPECT_NE(at, std::string::npos) << n;
  return at;
}

// Replaces the first occurrence of from after the start of block n by to,
// keeping the header length (the padding takes up the difference).
void PatchBlock(std::string& bytes, long n, const std::string& from, const std::string& to) {
  // The search starts at block n's header, so the same text in an earlier block is left alone.
  size_t at = bytes.find(from, BlockStart(bytes, n));
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
  // The first run of 78 spaces after the change is taken as the header's padding.
  size_t pad = bytes.find(std::string(78, ' '), at);
  ASSERT_NE(pad, std::string::npos);
  // Padding is removed or added to balance the change, so the header keeps its length and every
  // later block stays at its offset. For example, "Dim_1 = 16 ;" to "Dim_1 = many ;" is 2 bytes
  // longer, so 2 padding spaces are erased.
  if (to.size() > from.size())
    bytes.erase(pad, to.size() - from.size());
  else
    bytes.insert(pad, from.size() - to.size(), ' ');
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

// The stored form of values in a data type and byte order.
template <typename T>
void Store(const std::vector<double>& values, std::vector<unsigned char>& out) {
  // Converts each double to T and copies its bytes in machine byte order.
  out.resize(values.size() * sizeof(T));
  for (size_t i = 0; i < values.size(); i++) {
    T v = static_cast<T>(values[i]);
    memcpy(out.data() + i * sizeof(T), &v, sizeof(T));
  }
}

// Builds the exact bytes a block of the given type and byte order should hold. The values are
// first stored in machine order, then byte-swapped when order differs from wib_byteorder().
std::vector<unsigned char> Stored(const std::vector<double>& values, long type, long order) {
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
  // The item size for the swap comes from the library, so it matches the stored element width of
  // type.
  size_t item = wib_data_sizeof(type);
  if (order != wib_byteorder()) wib_bswap(out.data(), out.data(), item, values.size());
  return out;
}

// The loops rely on the data-type constants from UnsignedByte to DoubleValue being consecutive.
// Each type and byte order gets its own block number, so reading back walks the same sequence.
TEST_F(WibFile, EveryDataTypeAndByteOrderRoundTrips) {
  // Stored values that every type holds exactly, in both byte orders.
  const std::vector<double> values = {0, 1, 2, 100, 127, 3, 50, 99, 7, 120, 64, 33};
  const long dim[] = {2, 4, 3};
  const std::string name = Path("types.wib");
  long s = Open(name, "new");
  long number = 1;
  for (long type = UnsignedByte; type <= DoubleValue; type++) {
    for (long order : {LowByteFirst, HighByteFirst}) {
      std::vector<unsigned char> stored = Stored(values, type, order);
      int err, status;
      // The arguments after type are value offset 0, the requested byte order and raster
      // configuration 1, so each block stores exactly the bytes built by Stored.
      wib_write_data_raw(s, number++, 1, dim, stored.data(), type, 0, order, 1, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded) << wib_datatype2string(type);
    }
  }
  Close(s);

  s = Open(name, "read");
  number = 1;
  for (long type = UnsignedByte; type <= DoubleValue; type++) {
    for (long order : {LowByteFirst, HighByteFirst}) {
      SCOPED_TRACE(std::string(wib_datatype2string(type)) + " " + wib_byteorder2string(order));
      EXPECT_EQ(ReadString(s, number, 1, "DataType"), wib_datatype2string(type));
      EXPECT_EQ(ReadString(s, number, 1, "ByteOrder"), wib_byteorder2string(order));
      int err, status;
      long* dim = nullptr;
      size_t size = 0;
      void* data = nullptr;
      // Reading as MDouble converts every stored type to double, so one comparison against values
      // covers all types.
      wib_read_data(s, number, 1, &dim, &size, &data, MDouble, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded);
      ASSERT_EQ(dim[0], 2);
      EXPECT_EQ(dim[1], 4);
      EXPECT_EQ(dim[2], 3);
      EXPECT_EQ(std::vector<double>(static_cast<double*>(data), static_cast<double*>(data) + 12),
                values);
      // The stored form comes back unchanged.
      std::vector<unsigned char> raw(values.size() * wib_data_sizeof(type) + 8);
      size_t rawsize = raw.size();
      // roffset starts at -1, so reading back 0 proves the call set it.
      long rtype = 0, roffset = -1, rorder = 0, rraster = 0;
      wib_read_data_raw(s, number, 1, nullptr, &rawsize, raw.data(), &rtype, &roffset, &rorder,
                        &rraster, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded);
      EXPECT_EQ(rawsize, values.size() * wib_data_sizeof(type));
      EXPECT_EQ(rtype, type);
      EXPECT_EQ(rorder, order);
      EXPECT_EQ(roffset, 0);
      EXPECT_EQ(rraster, 1);
      raw.resize(rawsize);
      EXPECT_EQ(raw, Stored(values, type, order));
      number++;
    }
  }
  Close(s);
}

TEST_F(WibFile, OutputDataTypeAndValueOffset) {
  const std::string name = Path("offset.wib");
  std::vector<float> image = {-5.f, 0.f, 99.4f, 100.f, 150.6f, 70000.f};
  long s = Open(name, "new");
  wib_set_datatype(UnsignedShort);
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 3, 2}, image), RoutineSucceeded);
  wib_set_datavalueoffset(100);
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 3, 2}, image), RoutineSucceeded);
  Close(s);

  std::string bytes = ReadFile(name);
  // Block 1 takes one 8192-byte header plus its 12 bytes of data padded to 512, so block 2's
  // header starts at 8192 + 512.
  std::string h1 = bytes.substr(0, 8192), h2 = bytes.substr(8192 + 512, 8192);
  EXPECT_EQ(HeaderValue(h1, "DataType"), "UnsignedShort");
  EXPECT_EQ(HeaderValue(h1, "WIB_BinarySize"), "512");
  // With no value offset set, the key is not written at all.
  EXPECT_EQ(HeaderValue(h1, "DataValueOffset"), "");
  EXPECT_EQ(HeaderValue(h2, "DataValueOffset"), "100");
  // Stored values: rounded, clipped, 100 lower with the offset.
  uint16_t stored[6];
  memcpy(stored, bytes.data() + 8192, sizeof stored);
  EXPECT_EQ(std::vector<uint16_t>(stored, stored + 6),
            (std::vector<uint16_t>{0, 0, 99, 100, 151, 65535}));
  // With offset 100, each value is lowered by 100 before rounding and clipping. For example, 150.6
  // - 100 = 50.6 is stored as 51, while 99.4 - 100 clips to 0.
  memcpy(stored, bytes.data() + 2 * 8192 + 512, sizeof stored);
  EXPECT_EQ(std::vector<uint16_t>(stored, stored + 6),
            (std::vector<uint16_t>{0, 0, 0, 0, 51, 65535}));

  s = Open(name, "read");
  EXPECT_EQ(ReadFloats(s, 1, 1), (std::vector<float>{0, 0, 99, 100, 151, 65535}));
  // Reading adds the offset back, so 0 becomes 100, 51 becomes 151 and 65535 becomes 65635. The
  // clipped values cannot be recovered.
  EXPECT_EQ(ReadFloats(s, 2, 1), (std::vector<float>{100, 100, 100, 100, 151, 65635}));
  Close(s);
}

TEST_F(WibFile, CompressedBlocksRoundTrip) {
  const std::vector<float> image = Ramp(64 * 64, 0.5f);
  struct Case {
    long compression;
    const char* name;
    // The expected first byte of the compressed stream. Gzip streams begin 0x1f 0x8b, and zlib
    // streams usually begin with 0x78.
    unsigned char first;
  };
  for (Case c : {Case{GzipCompression, "GzipCompression", 0x1f}, Case{ZCompression, "ZCompression", 0x78}}) {
    SCOPED_TRACE(c.name);
    const std::string name = Path(std::string(c.name) + ".wib");
    long s = Open(name, "new");
    wib_set_datacompression(c.compression);
    EXPECT_EQ(WriteFloats(s, 1, 1, {2, 64, 64}, image), RoutineSucceeded);
    Close(s);
    // Compression is a global setting, so it is turned off before the next case and before
    // reading.
    wib_set_datacompression(0);

    std::string bytes = ReadFile(name);
    std::string header = bytes.substr(0, 8192);
    EXPECT_EQ(HeaderValue(header, "Compression"), c.name);
    // The compressed binary section is padded to a multiple of 512 and must be smaller than the
    // 16384 raw bytes. The file is exactly one header plus that section.
    unsigned long binary = std::stoul(HeaderValue(header, "WIB_BinarySize"));
    EXPECT_EQ(binary % 512, 0u);
    EXPECT_LT(binary, image.size() * 4);
    EXPECT_EQ(bytes.size(), 8192 + binary);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8192]), c.first);
    if (c.compression == GzipCompression) {
      EXPECT_EQ(static_cast<unsigned char>(bytes[8193]), 0x8b);
    }
    // The padding after the compressed data is spaces, the same as for uncompressed blocks.
    EXPECT_EQ(bytes.back(), ' ');  // padded with spaces

    s = Open(name, "read");
    EXPECT_EQ(ReadFloats(s, 1, 1), image);
    Close(s);
  }
}

TEST_F(WibFile, IncompressibleDataCannotBeWrittenCompressed) {
  std::vector<float> noise(4096);
  // A linear congruential sequence whose 32-bit states are reinterpreted as floats, giving bytes
  // that deflate cannot shrink.
  uint32_t x = 12345;
  for (float& f : noise) {
    x = x * 1664525u + 1013904223u;
    uint32_t bits = x;
    memcpy(&f, &bits, 4);
  }
  const std::string name = Path("noise.wib");
  long s = Open(name, "new");
  wib_set_datacompression(GzipCompression);
  testutil::Capture err(stderr);
  // The failure is reported as CompressionError, and stderr names cmpr_deflate.
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 4096}, noise), CompressionError);
  EXPECT_NE(err.Text().find("cmpr_deflate"), std::string::npos);
  wib_set_datacompression(0);
  // The same block cannot be written again; another block can.
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 4096}, noise), WriteDataError);
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 4096}, noise), RoutineSucceeded);
  Close(s);
  s = Open(name, "read");
  int e, st;
  // Block 1 is absent when the file is read back.
  EXPECT_EQ(wib_test_header(s, 1, 1, &e, &st), 0);
  EXPECT_EQ(ReadFloats(s, 2, 1).size(), 4096u);
  Close(s);
}

TEST_F(WibFile, SeveralBlocksInTwoMemories) {
  const std::string name = Path("blocks.wib");
  long s = Open(name, "new");
  // Block numbers include a negative one and are not contiguous. Each block gets data in memory 1
  // and in memory -1.
  for (long n : {2, 10, -1}) {
    WriteString(s, n, 1, "Title", ("image " + std::to_string(n)).c_str());
    EXPECT_EQ(WriteFloats(s, n, 1, {2, 3, 2}, std::vector<float>(6, static_cast<float>(n))), 0);
    EXPECT_EQ(WriteFloats(s, n, -1, {2, 3, 2}, std::vector<float>(6, n * 0.5f)), 0);
  }
  Close(s);

  s = Open(name, "read");
  int err, status;
  long min = 0, max = 0;
  // The minimum and maximum cover all of memory 1: -1 and 10.
  EXPECT_EQ(wib_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(min, -1);
  EXPECT_EQ(max, 10);
  EXPECT_EQ(wib_search_minmax_number(s, -1, &min, &max, &err, &status), 1);
  // A memory with no blocks makes minmax fail with CouldNotFindHeader, whereas wib_search_numbers
  // reports such a memory as a count of 0 with success.
  EXPECT_EQ(wib_search_minmax_number(s, 2, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(status, status_error);
  long numbers[4] = {0, 0, 0, 0};
  // Returns how many numbers exist and fills the array in ascending order.
  EXPECT_EQ(wib_search_numbers(s, 1, numbers, 4, &err, &status), 3);
  EXPECT_EQ(std::vector<long>(numbers, numbers + 3), (std::vector<long>{-1, 2, 10}));
  // numbers[1] is cleared so the next check can show that a capacity of 1 writes only one number,
  // even though the return value still counts all 3.
  numbers[1] = 0;
  EXPECT_EQ(wib_search_numbers(s, -1, numbers, 1, &err, &status), 3);  // one stored
  EXPECT_EQ(numbers[0], -1);
  EXPECT_EQ(numbers[1], 0);
  EXPECT_EQ(wib_search_numbers(s, 2, nullptr, 0, &err, &status), 0);  // no such memory
  EXPECT_EQ(status, status_success);
  // Stream 19 is within range but unused, giving NoFileOpen and -1. Stream 25 is rejected as
  // InvalidStream.
  EXPECT_EQ(wib_search_numbers(19, 1, nullptr, 0, &err, &status), -1);
  EXPECT_EQ(err, NoFileOpen);
  EXPECT_EQ(wib_test_header(s, 10, 1, &err, &status), 1);
  EXPECT_EQ(wib_test_header(s, 3, 1, &err, &status), 0);
  EXPECT_EQ(status, status_success);
  // Memory 0 is reported present whatever block number is asked.
  EXPECT_EQ(wib_test_header(s, 12345, 0, &err, &status), 1);  // the general block
  EXPECT_EQ(wib_test_header(25, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(wib_test_header(19, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  // Read in any order; each read releases the block read before.
  for (long n : {10, -1, 2}) {
    EXPECT_EQ(ReadFloats(s, n, -1), std::vector<float>(6, n * 0.5f));
    EXPECT_EQ(ReadString(s, n, 1, "Title"), "image " + std::to_string(n));
    EXPECT_EQ(ReadFloats(s, n, 1), std::vector<float>(6, static_cast<float>(n)));
  }
  // Memory -1 blocks carry their number under "Image.Error", so asking for "Image" fails with
  // CouldNotFindSymbol.
  EXPECT_EQ(ReadString(s, 2, -1, "Image", CouldNotFindSymbol), "");  // the key is Image.Error
  EXPECT_EQ(ReadString(s, 2, -1, "Image.Error"), "2");
  Close(s);
}

// ---------------------------------------------------------------------------
// Layout of written files
// ---------------------------------------------------------------------------

TEST_F(WibFile, DataBlocksWithoutGeneralBlockAreLaidOutByteForByte) {
  const std::string name = Path("layout.wib");
  long s = Open(name, "new");
  WriteString(s, 1, 1, "Title", "first");
  WriteString(s, 1, 1, "Center_1", "12.5");
  WriteString(s, 1, 1, "Zeta", "last");
  WriteString(s, 1, 1, "History-1", "prog a b");
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 5, 3}, Ramp(15)), 0);
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 5, 3}, Ramp(15)), 0);
  Close(s);

  std::string bytes = ReadFile(name);
  // Each block is one 8192-byte header plus 60 data bytes padded to 512, and there are no other
  // bytes.
  ASSERT_EQ(bytes.size(), 2u * (8192 + 512));
  std::string header = bytes.substr(0, 8192);
  EXPECT_EQ(header.substr(0, 3), "{\r\n");
  EXPECT_EQ(header.substr(8188), "\r\n}\n");
  // The key order is fixed by the writer, not by the order of the calls. "Zeta", written third,
  // comes last, and HeaderID, Compression, Image and Size sit between the user keys.
  EXPECT_EQ(HeaderKeys(header),
            (std::vector<std::string>{"WIB_DataBlockID", "WIB_BinarySize", "WIB_HeaderSize",
                                      "ByteOrder", "DataType", "Dim_1", "Dim_2", "Title",
                                      "Center_1", "History-1", "HeaderID", "Compression",
                                      "Image", "Size", "Zeta"}));
  EXPECT_EQ(HeaderValue(header, "WIB_DataBlockID"), "1.Image.Psd");
  EXPECT_EQ(HeaderValue(header, "WIB_BinarySize"), "512");
  EXPECT_EQ(HeaderValue(header, "WIB_HeaderSize"), "8192");
  // HeaderID counts headers in the file: the first data block is number 1 here because there is no
  // general block.
  EXPECT_EQ(HeaderValue(header, "HeaderID"), "EH:000001:000000:000000");
  EXPECT_EQ(HeaderValue(header, "Size"), "512");
  EXPECT_EQ(HeaderValue(header, "Image"), "1");
  EXPECT_EQ(HeaderValue(header, "Compression"), "None");
  EXPECT_EQ(HeaderValue(header, "ByteOrder"), "LowByteFirst");
  // Binary section: the data, then spaces to the boundary.
  std::vector<float> ramp = Ramp(15);
  // The 15 floats, 60 bytes, appear unchanged in machine order right after the header, followed by
  // spaces to the 512-byte boundary.
  EXPECT_EQ(bytes.compare(8192, 60, reinterpret_cast<const char*>(ramp.data()), 60), 0);
  EXPECT_EQ(bytes.substr(8192 + 60, 512 - 60), std::string(512 - 60, ' '));
  EXPECT_EQ(HeaderValue(bytes.substr(8192 + 512), "HeaderID"), "EH:000002:000000:000000");
}

TEST_F(WibFile, GeneralBlockCountsTheDataBlocksInPlace) {
  // With the general block on, the file starts with a general header before any data block.
  wib_general_block(1);
  const std::string name = Path("general.wib");
  long s = Open(name, "new");
  WriteString(s, 0, 0, "Title", "the experiment");
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 2, 2}, Ramp(4)), 0);
  // The general header is inspected while the stream is still open, which shows it is already
  // written after the first data block.
  std::string general = ReadFile(name).substr(0, 8192);
  EXPECT_EQ(HeaderKeys(general),
            (std::vector<std::string>{"WIB_DataFormatVersion", "WIB_DataBlocks",
                                      "WIB_BlockBoundary", "WIB_HeaderSize", "WIB_DataKey-1",
                                      "Title", "HeaderID", "Size"}));
  EXPECT_EQ(HeaderValue(general, "WIB_DataFormatVersion"), "2.40");
  // The count is padded to a fixed width so it can be rewritten in place as blocks are added.
  EXPECT_EQ(HeaderValue(general, "WIB_DataBlocks"), "1           ");
  EXPECT_EQ(HeaderValue(general, "WIB_BlockBoundary"), "512");
  EXPECT_EQ(HeaderValue(general, "HeaderID"), "EH:000001:000000:000000");
  EXPECT_EQ(HeaderValue(general, "Size"), "0");
  // The first data block gets HeaderID 2, since the general header is number 1.
  EXPECT_EQ(HeaderValue(ReadFile(name).substr(8192), "HeaderID"), "EH:000002:000000:000000");
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 2, 2}, Ramp(4)), 0);
  std::string after = ReadFile(name).substr(0, 8192);
  EXPECT_EQ(HeaderValue(after, "WIB_DataBlocks"), "2           ");
  // Nothing else of the general block moved.
  general.replace(general.find("1           "), 12, "2           ");
  EXPECT_EQ(after, general);
  int err, status;
  // Once data blocks exist, writing to memory 0 fails with GeneralBlockNotFirst.
  EXPECT_EQ(wib_write_header_string(s, 0, 0, "Late", "x", &err, &status), 0);
  EXPECT_EQ(err, GeneralBlockNotFirst);
  Close(s);

  // Defaults from the general block, never for "WIB_" keys.
  s = Open(name, "read");
  EXPECT_EQ(ReadString(s, 2, 1, "Title"), "the experiment");
  EXPECT_EQ(ReadString(s, 2, 1, "WIB_DataBlocks", CouldNotFindSymbol), "");
  EXPECT_EQ(ReadString(s, 1, 0, "WIB_DataBlocks"), "2");
  EXPECT_EQ(ReadFloats(s, 2, 1), Ramp(4));
  Close(s);
}

TEST_F(WibFile, NewCompressedFilesAreCompressedWhenClosed) {
  // The extension alone selects whole-file compression: ".gz" gives a gzip stream and ".Z" a
  // stream starting with 0x78.
  for (const char* ext : {".gz", ".Z"}) {
    SCOPED_TRACE(ext);
    const std::string name = Path(std::string("whole") + ext);
    long s = Open(name, "new");
    EXPECT_EQ(WriteFloats(s, 1, 1, {2, 32, 32}, Ramp(1024)), 0);
    EXPECT_EQ(WriteFloats(s, 2, 1, {2, 32, 32}, Ramp(1024, 2)), 0);
    Close(s);
    std::string bytes = ReadFile(name);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), std::string(ext) == ".gz" ? 0x1f : 0x78);
    // Two blocks of 4096 data bytes each end up smaller than a single uncompressed 8192-byte
    // header.
    EXPECT_LT(bytes.size(), 8192u);

    s = Open(name, "read");
    EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(1024));
    EXPECT_EQ(ReadFloats(s, 2, 1), Ramp(1024, 2));
    Close(s);

    testutil::Capture err(stderr);
    // Modes that may rewrite an existing file, "old" and "any", are refused for compressed files
    // with the message checked below.
    Open(name, "old", CouldNotOpenFile);
    Open(name, "any", CouldNotOpenFile);
    EXPECT_NE(err.Text().find("ERROR: open_as_wib_file:: The file opening mode of " + name +
                              " does not allow compression\n"),
              std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

TEST_F(WibFile, EmptyFilesAndModes) {
  const std::string name = Path("empty.wib");
  WriteFile(name, "");
  // An empty file opens for reading and simply has no blocks. "old" on the same file fails with
  // CouldNotFindHeader.
  long s = Open(name, "read");
  int err, status;
  long min, max;
  EXPECT_EQ(wib_search_minmax_number(s, 1, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  Close(s);
  Open(name, "old", CouldNotFindHeader);
  Open(Path("missing.wib"), "read", CouldNotOpenFile);
  Open(Path("missing.wib"), "old", CouldNotOpenFile);
  // "write" is not accepted as a mode, and a directory cannot be opened in any mode.
  Open(name, "write", CouldNotOpenFile);
  for (const char* mode : {"read", "old", "any", "new"}) Open(dir_.path(), mode, CouldNotOpenFile);

  // "new" empties an existing file; "any" keeps it.
  WriteFile(name, "old contents");
  s = Open(name, "new");
  Close(s);
  EXPECT_EQ(ReadFile(name), "");
  // "any" keeps what is there and appends. After two separate "any" opens, both blocks exist and
  // the largest number is 2.
  s = Open(name, "any");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 4}, Ramp(4)), 0);
  Close(s);
  s = Open(name, "any");
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 4}, Ramp(4)), 0);
  Close(s);
  s = Open(name, "read");
  EXPECT_EQ(wib_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(max, 2);
  Close(s);

  // A temporary file keeps everything in memory.
  s = Open(Path("never.wib"), "temp");
  WriteString(s, 3, 1, "Title", "in memory");
  EXPECT_EQ(WriteFloats(s, 3, 1, {1, 4}, Ramp(4)), 0);
  EXPECT_EQ(ReadString(s, 3, 1, "Title"), "in memory");
  EXPECT_EQ(ReadFloats(s, 3, 1), Ramp(4));
  Close(s);
  EXPECT_FALSE(std::ifstream(Path("never.wib")).good());
}

TEST_F(WibFile, SearchStreamChecksTheOpeningMode) {
  const std::string name = Path("search.wib");
  long s = Open(name, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 2}, Ramp(2)), 0);
  Close(s);
  s = Open(name, "old");
  struct Case {
    const char* mode;
    int err;
  };
  // wib_search_stream returns the stream already open on the name in every case, and err tells
  // whether the requested mode fits. A file opened "old" accepts read, old and any, but not new or
  // temp.
  for (Case c : {Case{"read", RoutineSucceeded}, Case{"old", RoutineSucceeded},
                 Case{"any", RoutineSucceeded}, Case{"new", IncompatibleOpeningModes},
                 Case{"temp", IncompatibleOpeningModes}}) {
    int err, status;
    EXPECT_EQ(wib_search_stream(name.c_str(), c.mode, &err, &status), s) << c.mode;
    EXPECT_EQ(err, c.err) << c.mode;
  }
  int err, status;
  // An unknown name gives -1, and that counts as success rather than an error.
  EXPECT_EQ(wib_search_stream(Path("other.wib").c_str(), "read", &err, &status), -1);
  EXPECT_EQ(status, status_success);
  Close(s);
  s = Open(name, "read");
  // A file opened only for reading is incompatible with a request for "any".
  EXPECT_EQ(wib_search_stream(name.c_str(), "any", &err, &status), s);
  EXPECT_EQ(err, IncompatibleOpeningModes);
  Close(s);
}

TEST_F(WibFile, TwentyFilesAtOnceAndFailedOpensKeepNoEntry) {
  std::vector<long> streams;
  // Fills every stream slot, so the next open fails with NoMoreStreamsAvailable.
  for (int i = 0; i < WibMaxFiles; i++)
    streams.push_back(Open(Path("f" + std::to_string(i) + ".wib"), "new"));
  Open(Path("one-too-many.wib"), "new", NoMoreStreamsAvailable);
  Close(streams[7]);
  // A closed slot is reused, so the new file gets the same stream number.
  EXPECT_EQ(Open(Path("reused.wib"), "new"), streams[7]);
  for (long s : streams) Close(s);

  // Failed opens of every kind release their entry.
  WriteFile(Path("garbage.wib"), "this is neither a Wib nor a BSL file");
  WriteFile(Path("empty.wib"), "");
  testutil::Capture err(stderr);
  // Each kind of failing open is repeated many more times than there are slots. If any failure
  // kept its slot, the final loop of WibMaxFiles successful opens would run out. The streams it
  // leaves open are closed by TearDown.
  for (int i = 0; i < 3 * WibMaxFiles; i++) {
    Open(Path("missing.wib"), "old", CouldNotOpenFile);
    Open(Path("empty.wib"), "old", CouldNotFindHeader);
    // Unreadable content opened for reading fails as CannotOpenAsBslFile. Opened "any", the same
    // file fails as ErrorReadingGeneralBlock.
    Open(Path("garbage.wib"), "read", CannotOpenAsBslFile);
    Open(Path("garbage.wib"), "any", ErrorReadingGeneralBlock);
  }
  for (int i = 0; i < WibMaxFiles; i++) Open(Path("g" + std::to_string(i) + ".wib"), "new");
}

TEST_F(WibFile, VersionOneFilesAreLocatedWithBoundaryOne) {
  // Two headers without "WIB_" keys, not padded, named by "Image" and by
  // "HeaderID"; the binary length comes from "Size" or the dimensions.
  const float a[4] = {1, 2, 3, 4}, b[2] = {5, 6};
  // The headers use LF line endings. The first gives its length as Size = 16. The second has no
  // Size, so its 8 bytes follow from Dim_1 = 2 floats.
  std::string file = "{\nImage = 5 ;\nSize = 16 ;\nDim_1 = 2 ;\nDim_2 = 2 ;\nDataType = Float ;\n"
                     "ByteOrder = LowByteFirst ;\n}\n";
  file.append(reinterpret_cast<const char*>(a), 16);
  // A CR LF lies between the first block's data and the next "{", and the blocks are not padded to
  // any boundary.
  file += "\r\n{\nHeaderID = EH:000007:000000:000000 ;\nDim_1 = 2 ;\nDataType = FloatValue ;\n"
          "ByteOrder = LowByteFirst ;\n}\n";
  file.append(reinterpret_cast<const char*>(b), 8);
  const std::string name = Path("v1.wib");
  WriteFile(name, file);
  long s = Open(name, "read");
  int err, status;
  long min, max;
  // Memory 1 holds blocks 5 and 7, found under "Image" and under the first field of "HeaderID"
  // respectively.
  EXPECT_EQ(wib_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(min, 5);
  EXPECT_EQ(max, 7);
  EXPECT_EQ(ReadFloats(s, 5, 1), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(ReadFloats(s, 7, 1), (std::vector<float>{5, 6}));
  Close(s);
}

TEST_F(WibFile, BlockNumbersAreThoseThatFindTheirBlock) {
  // Block keys of a version 1 file are taken as written: "05" is found as
  // number 5, "x" by no number at all.
  std::string file;
  // Each block is a header followed by 4 zero bytes, one float for Dim_1 = 1.
  for (const char* key : {"05", "x", "-3"})
    file += std::string("{\nImage = ") + key + " ;\nDim_1 = 1 ;\nDataType = Float ;\n}\n" +
            std::string(4, '\0');
  const std::string name = Path("keys.wib");
  WriteFile(name, file);
  long s = Open(name, "read");
  int err, status;
  long numbers[3] = {0, 0, 0};
  // Only 2 of the 3 keys give numbers, returned sorted as -3 and 5. The "x" block is not counted.
  EXPECT_EQ(wib_search_numbers(s, 1, numbers, 3, &err, &status), 2);
  EXPECT_EQ(std::vector<long>(numbers, numbers + 2), (std::vector<long>{-3, 5}));
  for (long n : {-3L, 5L}) EXPECT_EQ(wib_test_header(s, n, 1, &err, &status), 1) << n;
  Close(s);
}

TEST_F(WibFile, HeaderListsAreWalkedInTheOrderOfAWrittenHeader) {
  const std::string name = Path("walk.wib");
  long s = Open(name, "new");
  WriteString(s, 1, 1, "Zeta", "z");
  WriteString(s, 1, 1, "Title", "a title");
  // A 1500-character value is stored as two parts but is walked as one element.
  WriteString(s, 1, 1, "Text", std::string(1500, 'x').c_str());  // two parts, one element
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 2, 1}, {1, 2}), 0);
  // The list must exist before wib_read_header can fill it from block 1.
  ASSERT_EQ(wib_new_header("walk"), 1);
  int err, status;
  EXPECT_EQ(wib_read_header(s, 1, 1, "walk", &err, &status), 1);
  Close(s);

  std::vector<std::string> walked;
  const char* key = nullptr;
  const char* value = nullptr;
  // first = 1 restarts the walk and 0 continues it. The loop ends when the walk returns 0.
  for (int first = 1; wib_walk_header("walk", first, &key, &value); first = 0)
    walked.push_back(std::string(key) + "=" + (strlen(value) > 100 ? "long" : value));
  // The walk gives the header's keys in written order without the "WIB_" keys. "Text" and "Zeta",
  // written first, come after Size.
  EXPECT_EQ(walked, (std::vector<std::string>{
                        "ByteOrder=LowByteFirst", "DataType=FloatValue", "Dim_1=2", "Dim_2=1",
                        "Title=a title", "HeaderID=EH:000001:000000:000000", "Compression=None",
                        "Image=1", "Size=512", "Text=long", "Zeta=z"}));
  // Starting again gives the first element again; a missing list nothing.
  EXPECT_EQ(wib_walk_header("walk", 1, &key, nullptr), 1);
  EXPECT_STREQ(key, "ByteOrder");
  EXPECT_EQ(wib_walk_header("none", 1, &key, &value), 0);
  wib_free_header("walk");
  EXPECT_EQ(wib_walk_header("walk", 1, &key, &value), 0);
}

TEST_F(WibFile, ExternalBinaryFiles) {
  const float data[3] = {1.5f, 2.5f, 3.5f};
  // The binary file begins with four bytes of filler, so the data start at position 4, as
  // WIB_BinaryFilePosition says.
  std::string bin = "pad.";
  bin.append(reinterpret_cast<const char*>(data), 12);
  WriteFile(Path("data.bin"), bin);
  std::string header = std::string("{\r\nWIB_DataBlockID = 4.Image.Psd ;\r\n") +
                       "WIB_BinaryFileName = data.bin ;\r\nWIB_BinaryFilePosition = 4 ;\r\n"
                       "WIB_BinarySize = 0 ;\r\nDim_1 = 3 ;\r\nByteOrder = LowByteFirst ;\r\n}\n";
  // Room to rewrite the header in place.
  header.insert(header.size() - 4, std::string(300, ' '));
  WriteFile(Path("ext.wib"), header);
  testutil::Capture err(stderr);
  long s = Open(Path("ext.wib"), "old");
  EXPECT_EQ(ReadFloats(s, 4, 1), (std::vector<float>{1.5f, 2.5f, 3.5f}));
  // Writing a key through "old" rewrites this header in place, using the inserted spaces. The data
  // stay in the external file.
  WriteString(s, 4, 1, "Note", "rewritten");
  Close(s);
  s = Open(Path("ext.wib"), "read");
  EXPECT_EQ(ReadString(s, 4, 1, "Note"), "rewritten");
  EXPECT_EQ(ReadFloats(s, 4, 1), (std::vector<float>{1.5f, 2.5f, 3.5f}));
  Close(s);
  // Without its position the block is not located.
  std::string bad = header;
  // Overwriting the first 8 characters of the position key removes it. Without a position, a block
  // with WIB_BinaryFileName is not located at all.
  bad.replace(bad.find("WIB_BinaryFilePosition"), 8, "Whatever");
  WriteFile(Path("bad.wib"), bad);
  s = Open(Path("bad.wib"), "read");
  int e, st;
  EXPECT_EQ(wib_test_header(s, 4, 1, &e, &st), 0);
  Close(s);

  // A format key after the others is not read when the block is located;
  // rewriting the header must not give it a meaning either.
  s = Open(Path("stray.wib"), "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 3}, {7, 8, 9}), 0);
  Close(s);
  std::string bytes = ReadFile(Path("stray.wib"));
  PatchBlock(bytes, 1, "Compression", "WIB_BinaryFileName = data.bin ;\r\nCompression");
  WriteFile(Path("stray.wib"), bytes);
  s = Open(Path("stray.wib"), "old");
  WriteString(s, 1, 1, "Note", "rewritten");
  Close(s);
  s = Open(Path("stray.wib"), "read");
  EXPECT_EQ(ReadString(s, 1, 1, "Note"), "rewritten");
  // After the header is rewritten, the data still come from the file itself, not from data.bin.
  EXPECT_EQ(ReadFloats(s, 1, 1), (std::vector<float>{7, 8, 9}));
  Close(s);

  std::string text = err.Text();
  // The error texts for the missing position are expected on stderr.
  EXPECT_NE(text.find("ERROR: The key \"WIB_BinaryFileName\" requires the key "
                      "\"WIB_BinaryFilePosition\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("   Missing binary file position\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST_F(WibFile, HeaderValuesAndLists) {
  const std::string name = Path("values.wib");
  long s = Open(name, "new");
  int err, status;
  // Long, float and unit values each have their own writer, and each returns 1 on success.
  EXPECT_EQ(wib_write_header_long(s, 1, 1, "Count", -42, &err, &status), 1);
  EXPECT_EQ(wib_write_header_float(s, 1, 1, "Wavelength", 1.5e-10f, &err, &status), 1);
  EXPECT_EQ(wib_write_header_unit(s, 1, 1, "Distance", 0.0015f, "mm", &err, &status), 1);
  WriteString(s, 1, 1, "Expr", "2*3+1");
  WriteString(s, 1, 1, "Text", std::string(3000, 'x').c_str());
  WriteString(s, 1, 1, "Gone", "soon");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 1}, {1}), 0);
  WriteString(s, 2, 1, "Only2", "two");
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 1}, {2}), 0);
  Close(s);

  s = Open(name, "old");
  long l = 0;
  float f = 0;
  EXPECT_EQ(wib_read_header_long(s, 1, 1, "Count", &l, &err, &status), 1);
  EXPECT_EQ(l, -42);
  // "2*3+1" read as a long gives 7, so the text is evaluated as an expression rather than only
  // parsed as digits.
  EXPECT_EQ(wib_read_header_long(s, 1, 1, "Expr", &l, &err, &status), 1);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(wib_read_header_float(s, 1, 1, "Wavelength", &f, &err, &status), 1);
  EXPECT_FLOAT_EQ(f, 1.5e-10f);
  // The unit value's text is "1.5_mm", yet reading it as a float gives back 0.0015.
  EXPECT_EQ(ReadString(s, 1, 1, "Distance"), "1.5_mm");
  EXPECT_EQ(wib_read_header_float(s, 1, 1, "Distance", &f, &err, &status), 1);
  EXPECT_FLOAT_EQ(f, 0.0015f);
  // A value that is no number still returns 1 but sets err to NumberConversionFailed and status to
  // error. A missing key or a missing block returns 0.
  EXPECT_EQ(wib_read_header_long(s, 1, 1, "Text", &l, &err, &status), 1);
  EXPECT_EQ(err, NumberConversionFailed);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(wib_read_header_long(s, 1, 1, "Missing", &l, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindSymbol);
  EXPECT_EQ(wib_read_header_long(s, 9, 1, "Count", &l, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(ReadString(s, 1, 1, "Text"), std::string(3000, 'x'));
  // wib_read_header_line copies at most WibMaxLinLen characters. The array has one more byte for
  // the terminator, and the 3000-character value is cut to that length.
  char line[WibMaxLinLen + 1];
  EXPECT_EQ(wib_read_header_line(s, 1, 1, "Text", line, &err, &status), 1);
  EXPECT_EQ(std::string(line), std::string(WibMaxLinLen, 'x'));

  // Header lists: a second block adds to the list and keeps the keys of the
  // first.
  ASSERT_EQ(wib_new_header("list"), 1);
  EXPECT_EQ(wib_read_header(s, 1, 1, "list", &err, &status), 1);
  // Reading block 2 into the same list adds its keys and keeps those from block 1. Writing the
  // list to block 3 gives it the union of both.
  EXPECT_EQ(wib_read_header(s, 2, 1, "list", &err, &status), 1);
  EXPECT_EQ(wib_write_header(s, 3, 1, "list", &err, &status), 1);
  EXPECT_EQ(WriteFloats(s, 3, 1, {1, 1}, {3}), 0);
  EXPECT_EQ(ReadString(s, 3, 1, "Count"), "-42");
  EXPECT_EQ(ReadString(s, 3, 1, "Only2"), "two");
  EXPECT_EQ(ReadString(s, 3, 1, "Text"), std::string(3000, 'x'));
  // Block 3 gets its own WIB_DataBlockID, not the one copied from block 1 or 2.
  EXPECT_EQ(ReadString(s, 3, 1, "WIB_DataBlockID"), "3.Image.Psd");

  // Deleting a key rewrites the header in place; "WIB_" keys stay.
  EXPECT_EQ(wib_delete_key(s, 1, 1, "Gone", &err, &status), 1);
  EXPECT_EQ(wib_delete_key(s, 1, 1, "WIB_BinarySize", &err, &status), 0);
  EXPECT_EQ(err, CouldNotDeleteString);
  EXPECT_EQ(wib_delete_key(s, 77, 1, "Gone", &err, &status), 1);
  Close(s);
  s = Open(name, "read");
  // After the in-place rewrite, the deleted key is gone while the other values and the data of
  // block 1 remain.
  EXPECT_EQ(ReadString(s, 1, 1, "Gone", CouldNotFindSymbol), "");
  EXPECT_EQ(ReadString(s, 1, 1, "Count"), "-42");
  EXPECT_EQ(ReadFloats(s, 1, 1), (std::vector<float>{1}));
  Close(s);
  wib_free_header("list");
}

// A long value under a key that cannot have continuation keys (one with
// '~', one of 63 or more characters) keeps its first part.
TEST_F(WibFile, KeysThatCannotContinueKeepTheFirstPart) {
  // key63 is the shortest length that cannot continue. key64 is written exactly at the 1021
  // characters that are kept, so nothing is lost.
  const std::string key63(63, 'k'), key64(64, 'q');
  struct {
    std::string key;
    size_t length;  // of the value written
    size_t kept;    // characters read back
  } cases[] = {
      {"Ti~tle", 1500, 1021}, {key63, 3000, 1021}, {key64, 1021, 1021},
      {"Note~7", 1021, 1021}, {"Note~x", 2500, 1021}, {"Plain", 2500, 2500},
  };
  const std::string name = Path("cut.wib");
  long s = Open(name, "new");
  // All cases go into the same block 1 header, so each key's cut is tested next to keys that
  // continue normally.
  for (const auto& c : cases) WriteString(s, 1, 1, c.key.c_str(), std::string(c.length, 'v').c_str());
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 1}, {1}), 0);
  Close(s);
  s = Open(name, "read");
  // The kept length depends only on the key: 1021 characters for keys that cannot continue, and
  // the full 2500 for "Plain".
  for (const auto& c : cases)
    EXPECT_EQ(ReadString(s, 1, 1, c.key.c_str()), std::string(c.kept, 'v')) << c.key;
  Close(s);
}

// A maximum line width breaks the lines of ordinary values only: chain
// keys, block IDs and the keys older readers identify blocks by stay whole,
// so that files read and written under any width keep their blocks.
TEST_F(WibFile, NarrowLinesNeverBreakKeysOrChainKeys) {
  // plain.wib is written once at the default width. Each pass reads it back under the narrow width
  // to show that reading does not depend on the width.
  const std::string plain = Path("plain.wib"), narrow = Path("narrow.wib");
  long s = Open(plain, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 2, 2}, Ramp(4)), 0);
  Close(s);
  const std::string title = "a title long enough to be broken into several lines";
  // Widths 1 and 2 are below the length of any key, and 20 and 24 fall inside the longer values
  // and IDs checked below.
  for (long W : {1L, 2L, 20L, 24L}) {
    SCOPED_TRACE(W);
    wib_set_max_line_width(W);
    wib_general_block(1);
    s = Open(plain, "read");
    EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(4));
    Close(s);
    // The narrow file is removed so each width starts from an empty file.
    std::remove(narrow.c_str());
    s = Open(narrow, "new");
    WriteString(s, 12345, 1, "Title", title.c_str());
    EXPECT_EQ(WriteFloats(s, 12345, 1, {2, 2, 2}, Ramp(4)), 0);
    Close(s);
    const std::string bytes = ReadFile(narrow);
    const std::string general = bytes.substr(0, 8192), block = bytes.substr(8192);
    // Each of these values must stay on one line under every width, so HeaderValue, which reads to
    // the end of a line, finds them whole.
    EXPECT_EQ(HeaderValue(general, "WIB_DataKey-1"), "Image.Psd");
    EXPECT_EQ(HeaderValue(block, "WIB_DataBlockID"), "12345.Image.Psd");
    EXPECT_EQ(HeaderValue(block, "Image"), "12345");
    EXPECT_EQ(HeaderValue(block, "HeaderID"), "EH:000002:000000:000000");
    EXPECT_EQ(HeaderValue(block, "Size"), "512");
    // Only the title is broken, yet it reads back whole.
    EXPECT_NE(HeaderValue(block, "Title"), title);  // broken into lines
    s = Open(narrow, "read");
    EXPECT_EQ(ReadString(s, 12345, 1, "Title"), title);
    EXPECT_EQ(ReadFloats(s, 12345, 1), Ramp(4));
    Close(s);
    // The general block is switched off at the end of each pass. The line width is reset by
    // TearDown.
    wib_general_block(0);
  }
}

// An array with a size of 0 is a block with its dimensions and no data;
// negative sizes are refused.
TEST_F(WibFile, ArraysWithoutElements) {
  const std::string name = Path("empty.wib");
  long s = Open(name, "new");
  struct {
    std::vector<long> dim;
    int err;
  } cases[] = {
      {{2, 0, 0}, RoutineSucceeded}, {{2, 0, 5}, RoutineSucceeded},
      {{2, 7, 0}, RoutineSucceeded}, {{2, -1, 5}, MissingArrayDimensions},
      {{2, -1, -5}, MissingArrayDimensions}, {{2, 0, -5}, MissingArrayDimensions},
  };
  long number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dim[1] << " x " << c.dim[2]);
    int err = -7, status = -7;
    // data is null for every case. With a zero size there is nothing to read, and the negative
    // cases are refused before any data would be needed.
    wib_write_data(s, ++number, 1, c.dim.data(), nullptr, MFloat, &err, &status);
    EXPECT_EQ(err, c.err);
  }
  Close(s);
  const std::string bytes = ReadFile(name);
  // The three accepted cases give three bare headers: WIB_BinarySize 0 and no binary section.
  EXPECT_EQ(bytes.size(), 3u * 8192u);  // headers only
  EXPECT_EQ(HeaderValue(bytes.substr(0, 8192), "Dim_1"), "0");
  EXPECT_EQ(HeaderValue(bytes.substr(0, 8192), "WIB_BinarySize"), "0");
  s = Open(name, "read");
  for (long n = 1; n <= 3; n++) {
    SCOPED_TRACE(n);
    std::vector<long> dim;
    EXPECT_EQ(ReadFloats(s, n, 1, nullptr, &dim), std::vector<float>{});
    // The dimensions come back exactly as written, including those with a zero size such as 7 x 0.
    EXPECT_EQ(dim, cases[n - 1].dim);
  }
  Close(s);
}

TEST_F(WibFile, DimensionsAndCallerBuffers) {
  const std::string name = Path("dims.wib");
  long s = Open(name, "new");
  // Blocks 1 and 2 both hold 12 elements in three dimensions. Block 1's last size is 1, block 2's
  // is 2.
  EXPECT_EQ(WriteFloats(s, 1, 1, {3, 4, 3, 1}, Ramp(12)), 0);
  EXPECT_EQ(WriteFloats(s, 2, 1, {3, 2, 3, 2}, Ramp(12)), 0);
  wib_set_datatype(DoubleValue);
  EXPECT_EQ(WriteFloats(s, 3, 1, {2, 4, 3}, Ramp(12)), 0);
  Close(s);
  wib_set_datatype(0);

  s = Open(name, "read");
  int err, status;
  // A caller-supplied dim array with room for 2 dimensions, given by its first entry.
  long dim2[3] = {2, 0, 0};
  long* pdim = dim2;
  size_t size = 0;
  // Block 1's trailing size of 1 lets it fit the two-dimensional array, so the call succeeds. size
  // reports 48 bytes, 12 floats of 4 bytes.
  EXPECT_EQ(wib_read_data_dimension(s, 1, 1, &pdim, &size, &err, &status), 1);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(dim2[1] * dim2[2], 12);
  float buffer[12];
  void* data = buffer;
  size = sizeof buffer;
  wib_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  // With a caller buffer of sufficient size, the data land there and the pointer is unchanged.
  EXPECT_EQ(data, buffer);
  EXPECT_EQ(std::vector<float>(buffer, buffer + 12), Ramp(12));
  // Block 2's third dimension of 2 does not fit a two-dimensional dim array, so both the read and
  // the dimension query report NotNdData.
  wib_read_data(s, 2, 1, &pdim, &size, &data, MFloat, &err, &status);
  EXPECT_EQ(err, NotNdData);
  EXPECT_EQ(wib_read_data_dimension(s, 2, 1, &pdim, &size, &err, &status), 1);
  EXPECT_EQ(err, NotNdData);

  // Stored doubles into a float buffer of the right size; a short buffer.
  size = sizeof buffer;
  wib_read_data(s, 3, 1, &pdim, &size, &data, MFloat, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(std::vector<float>(buffer, buffer + 12), Ramp(12));
  size = sizeof buffer - 4;
  testutil::Capture capture(stderr);
  wib_read_data(s, 3, 1, &pdim, &size, &data, MFloat, &err, &status);
  EXPECT_EQ(err, DataBufferTooSmall);
  EXPECT_EQ(status, status_error);
  EXPECT_NE(capture.Text().find("ERROR: renorm_data_array: allocated buffer < 48 | 48 bytes"),
            std::string::npos);
  // The same block read twice, as long and as float.
  long longs[12];
  data = longs;
  size = sizeof longs;
  wib_read_data(s, 3, 1, &pdim, &size, &data, MLong, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  // Reading as MLong rounds to the nearest integer. The last element, 11 - 7.25 = 3.75, becomes 4.
  EXPECT_EQ(longs[11], std::lround(std::floor(Ramp(12)[11] + 0.5)));
  EXPECT_EQ(ReadFloats(s, 3, 1), Ramp(12));
  EXPECT_EQ(ReadFloats(s, 3, 1), Ramp(12));
  // The library's array passed back in is no caller buffer: it may move.
  void* library = nullptr;
  size = 0;
  wib_read_data(s, 3, 1, nullptr, &size, &library, MFloat, &err, &status);
  void* again = library;
  wib_read_data(s, 3, 1, nullptr, &size, &again, MDouble, &err, &status);
  ASSERT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(size, 96u);
  EXPECT_EQ(static_cast<double*>(again)[11], Ramp(12)[11]);
  Close(s);
}

TEST_F(WibFile, HighByteFirstAndRasterConfigurations) {
  // A 3 x 2 array stored transposed (raster configuration 5) and high byte
  // first reads in configuration 1 and machine order.
  const uint16_t standard[6] = {1, 2, 3, 4, 5, 6};  // (i1, i2) at i1 + 3 * i2
  // The same six values in transposed order are swapped into the opposite of the machine's byte
  // order, so that reading must undo both the order and the transpose.
  uint16_t transposed[6] = {1, 4, 2, 5, 3, 6};
  wib_bswap(transposed, transposed, 2, 6);
  const long dim[] = {2, 3, 2};
  const std::string name = Path("raster.wib");
  long s = Open(name, "new");
  int err, status;
  // The value offset of 10 is added to every element when reading.
  wib_write_data_raw(s, 1, 1, dim, transposed, UnsignedShort, 10,
                     wib_byteorder() == LowByteFirst ? HighByteFirst : LowByteFirst, 5, &err,
                     &status);
  ASSERT_EQ(err, RoutineSucceeded);
  Close(s);
  EXPECT_EQ(HeaderValue(ReadFile(name), "DataRasterConfiguration"), "5");
  s = Open(name, "read");
  std::vector<float> expect;
  // The expected result is the standard order plus the offset, as floats in machine order.
  for (uint16_t v : standard) expect.push_back(v + 10.0f);
  EXPECT_EQ(ReadFloats(s, 1, 1), expect);
  Close(s);
}

// ---------------------------------------------------------------------------
// No data loss
// ---------------------------------------------------------------------------

TEST_F(WibFile, RewritingInPlaceNeverLosesTheOldBlock) {
  const std::string name = Path("rewrite.wib");
  long s = Open(name, "new");
  WriteString(s, 1, 1, "Title", "kept");
  // Each block holds 400 data bytes in a 512-byte binary section.
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 10, 10}, Ramp(100)), 0);
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 10, 10}, Ramp(100, 3)), 0);
  Close(s);
  const std::string before = ReadFile(name);

  // Growing data and growing headers fail, mark the block bad and leave the
  // file as it was.
  s = Open(name, "old");
  testutil::Capture capture(stderr);
  // 1600 bytes do not fit into 512, so the write fails. The next, smaller write to block 1 fails
  // too, because the failed attempt marked the block bad.
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 20, 20}, Ramp(400)), WriteDataError);
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 5, 5}, Ramp(25)), WriteDataError);
  // The string write itself is accepted. The later header write for block 3 reports
  // WriteDataError, and block 3 is not created.
  WriteString(s, 2, 1, "Huge", std::string(9000, 'h').c_str());
  int err, status;
  EXPECT_EQ(wib_write_header_string(s, 3, 1, "Other", "x", &err, &status), 0);
  EXPECT_EQ(err, WriteDataError);
  EXPECT_EQ(wib_test_header(s, 3, 1, &err, &status), 0);
  EXPECT_NE(capture.Text().find("do not fit"), std::string::npos);
  // After all these failures the file is byte-for-byte unchanged, and block 1 still reads.
  EXPECT_EQ(ReadFile(name), before);
  EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(100));
  EXPECT_EQ(ReadString(s, 1, 1, "Title"), "kept");
  Close(s);

  // A header value added to a block on disk keeps its other values and its
  // data; smaller data fit into the old place.
  s = Open(name, "old");
  WriteString(s, 1, 1, "Added", "yes");
  // 25 floats, 100 bytes, fit the old 512-byte section of block 2, so the file keeps its size.
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 5, 5}, Ramp(25, 2)), 0);
  Close(s);
  EXPECT_EQ(ReadFile(name).size(), before.size());
  s = Open(name, "read");
  EXPECT_EQ(ReadString(s, 1, 1, "Added"), "yes");
  EXPECT_EQ(ReadString(s, 1, 1, "Title"), "kept");
  EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(100));
  std::vector<long> dim;
  EXPECT_EQ(ReadFloats(s, 2, 1, nullptr, &dim), Ramp(25, 2));
  EXPECT_EQ(dim, (std::vector<long>{2, 5, 5}));
  Close(s);
}

TEST_F(WibFile, AppendingKeepsExistingBlocksByteForByte) {
  // Both layouts are checked. With a general block, the header count is the only earlier byte
  // allowed to change.
  for (int general : {0, 1}) {
    SCOPED_TRACE(general);
    wib_general_block(general);
    const std::string name = Path("append" + std::to_string(general) + ".wib");
    long s = Open(name, "new");
    EXPECT_EQ(WriteFloats(s, 1, 1, {2, 10, 10}, Ramp(100)), 0);
    EXPECT_EQ(WriteFloats(s, 1, -1, {2, 10, 10}, Ramp(100, 2)), 0);
    Close(s);
    std::string before = ReadFile(name);
    for (const char* mode : {"old", "any"}) {
      s = Open(name, mode);
      // "old" appends block 2 and "any" appends block 3, each as one more header plus 512 bytes.
      EXPECT_EQ(WriteFloats(s, std::string(mode) == "old" ? 2 : 3, 1, {2, 10, 10}, Ramp(100, 4)),
                0);
      Close(s);
    }
    std::string after = ReadFile(name);
    ASSERT_EQ(after.size(), before.size() + 2 * (8192 + 512));
    if (general) {
      EXPECT_EQ(HeaderValue(after, "WIB_DataBlocks"), "4           ");
      // Before the appends the file held 2 blocks, one in each memory, so the count goes from 2 to
      // 4.
      before.replace(before.find("WIB_DataBlocks = 2           "), 29,
                     "WIB_DataBlocks = 4           ");
    }
    EXPECT_EQ(after.substr(0, before.size()), before);
    s = Open(name, "read");
    EXPECT_EQ(ReadFloats(s, 1, -1), Ramp(100, 2));
    EXPECT_EQ(ReadFloats(s, 3, 1), Ramp(100, 4));
    // HeaderID counts every header in the file. Block 3 is the 4th header, or the 5th when the
    // general block comes first.
    EXPECT_EQ(ReadString(s, 3, 1, "HeaderID"), general ? "EH:000005:000000:000000"
                                                       : "EH:000004:000000:000000");
    Close(s);
  }
}

TEST_F(WibFile, WritingToAFileOpenedForReadingFails) {
  const std::string name = Path("ro.wib");
  long s = Open(name, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 3}, Ramp(3)), 0);
  Close(s);
  const std::string before = ReadFile(name);
  s = Open(name, "read");
  testutil::Capture capture(stderr);
  // A write to a stream opened "read" fails with WriteDataError and leaves the file untouched.
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 3}, Ramp(3)), WriteDataError);
  // The captured stderr text is consumed so it does not appear in the test output.
  capture.Text();
  Close(s);
  EXPECT_EQ(ReadFile(name), before);
  int err = -1, status = -1;
  // Closing stream -1 still reports status success.
  wib_close_data_file(-1, &err, &status);
  EXPECT_EQ(status, status_success);
}

// ---------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------

// A file of three blocks, one of them gzip-compressed, to be damaged.
std::string MakeFile(const std::string& name) {
  // Each block is 16 x 16 floats, 1024 bytes, whose values i % 17 repeat so that block 2
  // compresses.
  long dim[] = {2, 16, 16};
  std::vector<float> data(256);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<float>(i % 17);
  int err, status;
  // No error is checked here. A failed write would show up as a missing block in the tests that
  // use this file.
  long s = wib_open_data_file(name.c_str(), "new", &err, &status);
  wib_write_data(s, 1, 1, dim, data.data(), MFloat, &err, &status);
  // Compression is global, so it is switched on only for block 2 and switched off again before
  // block 3.
  wib_set_datacompression(GzipCompression);
  wib_write_data(s, 2, 1, dim, data.data(), MFloat, &err, &status);
  wib_set_datacompression(0);
  wib_write_data(s, 3, 1, dim, data.data(), MFloat, &err, &status);
  wib_close_data_file(s, &err, &status);
  return ReadFile(name);
}

TEST_F(WibFile, DamagedFilesEndInTheirErrorValue) {
  const std::string name = Path("damaged.wib");
  const std::string good = MakeFile(name);
  struct Case {
    const char* what;
    long block;
    const char* from;
    const char* to;
    int read_error;  // of wib_read_data
  };
  // Each case replaces one value of one block. "from" must occur in that block's header, and
  // read_error is what reading the block must report.
  const Case cases[] = {
      {"negative dimension", 3, "Dim_2 = 16 ;", "Dim_2 = -9 ;", CouldNotGetBinaryArray},
      {"no first dimension", 3, "Dim_1 = 16 ;", "Xim_1 = 16 ;", CouldNotGetBinaryArray},
      {"dimension no number", 3, "Dim_1 = 16 ;", "Dim_1 = many ;", CouldNotGetBinaryArray},
      {"overflowing product", 3, "Dim_1 = 16 ;", "Dim_1 = 999999999999999999 ;",
       CouldNotGetBinaryArray},
      {"more than the file holds", 3, "Dim_2 = 16 ;", "Dim_2 = 99999 ;", CouldNotGetBinaryArray},
      {"more than a compressed block can hold", 2, "Dim_2 = 16 ;", "Dim_2 = 9000000000000000 ;",
       CouldNotGetBinaryArray},
      {"binary size too small", 3, "WIB_BinarySize = 1024 ;", "WIB_BinarySize = 1000 ;",
       CouldNotGetBinaryArray},
      {"unknown data type", 3, "DataType = FloatValue ;", "DataType = Bogus ;",
       CouldNotGetBinaryArray},
      {"unconvertible data type", 3, "DataType = FloatValue ;", "DataType = FloatVAX32 ;",
       DataConversionFailed},
      {"unknown byte order", 3, "ByteOrder = LowByteFirst ;", "ByteOrder = Middle ;",
       DataConversionFailed},
      {"unknown compression", 2, "Compression = GzipCompression ;", "Compression = Gzipp ;",
       CouldNotGetBinaryArray},
      {"unknown raster configuration", 3, "ByteOrder", "DataRasterConfiguration = 99 ;\r\nByteOrder",
       DataConversionFailed},
  };
  // Each case starts again from the intact bytes, so the damage of one case never carries over
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    PatchBlock(bytes, c.block, c.from, c.to);
    // PatchBlock must keep the total length, so the other blocks stay where they were.
    ASSERT_EQ(bytes.size(), good.size());
    WriteFile(name, bytes);
    testutil::Capture capture(stderr);
    long s = Open(name, "read");
    int err;
    EXPECT_TRUE(ReadFloats(s, c.block, 1, &err).empty());
    EXPECT_EQ(err, c.read_error) << wib_report_data_error(err);
    // The other blocks read.
    EXPECT_EQ(ReadFloats(s, 1, 1).size(), 256u);
    Close(s);
    // Consumes the captured stderr messages of this case.
    capture.Text();
  }
  // Dimensions that are no sizes are refused when asked for as well.
  std::string bytes = good;
  // The same patch as the "negative dimension" case, but here the dimension query is used instead
  // of reading the data.
  PatchBlock(bytes, 3, "Dim_1 = 16 ;", "Dim_1 = -3 ;");
  WriteFile(name, bytes);
  long s = Open(name, "read");
  int err, status;
  long* dim = nullptr;
  size_t size;
  testutil::Capture capture(stderr);
  // The query returns 1 yet sets err to CouldNotReadDimension and status to error.
  EXPECT_EQ(wib_read_data_dimension(s, 3, 1, &dim, &size, &err, &status), 1);
  EXPECT_EQ(err, CouldNotReadDimension);
  EXPECT_EQ(status, status_error);
  Close(s);
}

TEST_F(WibFile, TruncatedAndCorruptFiles) {
  const std::string name = Path("cut.wib");
  const std::string good = MakeFile(name);
  const size_t second = BlockStart(good, 2), third = BlockStart(good, 3);
  testutil::Capture capture(stderr);
  int err, status;

  // A truncated last block is located; its data fail.
  WriteFile(name, good.substr(0, good.size() - 100));
  long s = Open(name, "read");
  EXPECT_EQ(wib_test_header(s, 3, 1, &err, &status), 1);
  ReadFloats(s, 3, 1, &err);
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  Close(s);

  // A header cut in the middle ends the file before it, with a warning.
  WriteFile(name, good.substr(0, second + 100));
  s = Open(name, "read");
  EXPECT_EQ(wib_test_header(s, 2, 1, &err, &status), 0);
  EXPECT_EQ(ReadFloats(s, 1, 1).size(), 256u);
  Close(s);

  // Garbage after the blocks.
  WriteFile(name, good + "garbage");
  s = Open(name, "read");
  EXPECT_EQ(wib_test_header(s, 3, 1, &err, &status), 1);
  Close(s);

  // A binary size beyond any position ends the file before its block.
  std::string huge = good;
  // This is the largest 64-bit unsigned value. No position can follow it, so block 2 is not found,
  // while block 1 before it still is.
  PatchBlock(huge, 2, "WIB_BinarySize = 512 ;", "WIB_BinarySize = 18446744073709551615 ;");
  WriteFile(name, huge);
  s = Open(name, "read");
  EXPECT_EQ(wib_test_header(s, 1, 1, &err, &status), 1);
  EXPECT_EQ(wib_test_header(s, 2, 1, &err, &status), 0);
  Close(s);

  // A value without its terminator runs into the next header: that header
  // is damaged, the next block still reads.
  std::string unterminated = good;
  // Removing the " ;" of the last value makes it run into the next header. Reading block 2 returns
  // 1 with ReadDataError, and block 3 still reads.
  PatchBlock(unterminated, 2, "\r\nSize = 512 ;", "\r\nSize = 512  ");
  WriteFile(name, unterminated);
  s = Open(name, "read");
  // A null output pointer is passed. Only the error matters here, because block 2's header does
  // not read.
  int result = wib_read_header_long(s, 2, 1, "Dim_1", nullptr, &err, &status);
  EXPECT_EQ(err, ReadDataError);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadFloats(s, 3, 1).size(), 256u);
  Close(s);

  // Corrupt compressed data.
  std::string corrupt = good;
  // 40 bytes inside block 2's compressed data are overwritten. The inflate failure is reported,
  // and block 3 after it still reads.
  for (size_t i = second + 8192 + 20; i < second + 8192 + 60; i++) corrupt[i] = 'x';
  WriteFile(name, corrupt);
  s = Open(name, "read");
  ReadFloats(s, 2, 1, &err);
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  EXPECT_EQ(ReadFloats(s, 3, 1).size(), 256u);
  Close(s);

  const std::string text = capture.Text();
  // The warning for the appended bytes names the file and the position where they begin, which is
  // the length of the intact file.
  EXPECT_NE(text.find("\n   WIB FILE WARNING\n   Expecting EOF or header start\n   File name    : " +
                      name + "\n   File position: " + std::to_string(good.size()) + " (0x"),
            std::string::npos);
  EXPECT_NE(text.find("   Last block ID: 3.Image.Psd\n\n"), std::string::npos);
  EXPECT_NE(text.find("cmpr_frinflate"), std::string::npos);
  // third is never used except in this check that block 3 was found in the intact file.
  EXPECT_NE(third, std::string::npos);
}

TEST_F(WibFile, AGeneralBlockRunningIntoTheNextHeaderIsAnError) {
  wib_general_block(1);
  const std::string name = Path("runs.wib");
  long s = Open(name, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 3}, Ramp(3)), 0);
  Close(s);
  std::string bytes = ReadFile(name);
  // Removing the terminator of the general block's Size makes its last value run into the next
  // header.
  bytes.replace(bytes.find("Size = 0 ;"), 10, "Size = 0  ");
  WriteFile(name, bytes);
  testutil::Capture capture(stderr);
  // In the general block this is fatal: the open fails with ErrorReadingGeneralBlock and the error
  // text below.
  Open(name, "read", ErrorReadingGeneralBlock);
  EXPECT_NE(capture.Text().find("   WIB FILE ERROR\n   Error reading header values\n"),
            std::string::npos);
}

TEST_F(WibFile, UnusableBlockBoundariesReadWithBoundaryOne) {
  wib_general_block(1);
  const std::string name = Path("boundary.wib");
  long s = Open(name, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 3}, Ramp(3)), 0);
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 3}, Ramp(3, 2)), 0);
  Close(s);
  // Each value overwrites the three characters of "512". None of them gives usable block positions
  // for this file, yet block 2 must still be found and read.
  for (const char* value : {"0  ", "abc", "1  ", "256"}) {
    SCOPED_TRACE(value);
    std::string bytes = ReadFile(name);
    size_t at = bytes.find("WIB_BlockBoundary = ") + 20;
    bytes.replace(at, 3, value);
    WriteFile(Path("b.wib"), bytes);
    testutil::Capture capture(stderr);
    s = Open(Path("b.wib"), "read");
    EXPECT_EQ(ReadFloats(s, 2, 1), Ramp(3, 2));
    Close(s);
    capture.Text();
  }
}

TEST_F(WibFile, ErrorTexts) {
  // Each error text is the constant's name framed by newlines.
  EXPECT_STREQ(wib_report_data_error(RoutineSucceeded), "\nRoutineSucceeded\n");
  EXPECT_STREQ(wib_report_data_error(RoutineFailed), "\nRoutineFailed\n");
  EXPECT_STREQ(wib_report_data_error(NoMoreStreamsAvailable), "\nNoMoreStreamsAvailable\n");
  EXPECT_STREQ(wib_report_data_error(NotVeskDataFile), "\nNotVeskDataFile\n");
  EXPECT_STREQ(wib_report_data_error(CouldNotReadHeader), "\nCouldNotReadHeader\n");
  // Values with no name give "UnknownErrorValue : n", for both positive and negative n.
  EXPECT_STREQ(wib_report_data_error(11), "\nUnknownErrorValue : 11\n");
  EXPECT_STREQ(wib_report_data_error(51), "\nUnknownErrorValue : 51\n");
  EXPECT_STREQ(wib_report_data_error(-2), "\nUnknownErrorValue : -2\n");
  // A text returned earlier stays the same after another call, so it is not a shared buffer that
  // the next call overwrites.
  const char* kept = wib_report_data_error(DataBufferTooSmall);
  wib_report_data_error(CompressionError);
  EXPECT_STREQ(kept, "\nDataBufferTooSmall\n");
}

}  // namespace
