// Reading header values, lists, long and broken lines, arrays, dimensions
// and caller buffers, byte orders and raster configurations.
#include <gtest/gtest.h>

#include "wibio_file_fixture.h"

namespace {

using namespace wibfile_test;

TEST_F(WibFile, HeaderValuesAndLists) {
  const std::string name = Path("values.wib");
  long s = Open(name, "new");
  int err, status;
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
  EXPECT_EQ(wib_read_header_long(s, 1, 1, "Expr", &l, &err, &status), 1);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(wib_read_header_float(s, 1, 1, "Wavelength", &f, &err, &status), 1);
  EXPECT_FLOAT_EQ(f, 1.5e-10f);
  EXPECT_EQ(ReadString(s, 1, 1, "Distance"), "1.5_mm");
  EXPECT_EQ(wib_read_header_float(s, 1, 1, "Distance", &f, &err, &status), 1);
  EXPECT_FLOAT_EQ(f, 0.0015f);
  EXPECT_EQ(wib_read_header_long(s, 1, 1, "Text", &l, &err, &status), 1);
  EXPECT_EQ(err, NumberConversionFailed);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(wib_read_header_long(s, 1, 1, "Missing", &l, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindSymbol);
  EXPECT_EQ(wib_read_header_long(s, 9, 1, "Count", &l, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(ReadString(s, 1, 1, "Text"), std::string(3000, 'x'));
  char line[WibMaxLinLen + 1];
  EXPECT_EQ(wib_read_header_line(s, 1, 1, "Text", line, &err, &status), 1);
  EXPECT_EQ(std::string(line), std::string(WibMaxLinLen, 'x'));

  // Header lists: a second block adds to the list and keeps the keys of the
  // first.
  ASSERT_EQ(wib_new_header("list"), 1);
  EXPECT_EQ(wib_read_header(s, 1, 1, "list", &err, &status), 1);
  EXPECT_EQ(wib_read_header(s, 2, 1, "list", &err, &status), 1);
  EXPECT_EQ(wib_write_header(s, 3, 1, "list", &err, &status), 1);
  EXPECT_EQ(WriteFloats(s, 3, 1, {1, 1}, {3}), 0);
  EXPECT_EQ(ReadString(s, 3, 1, "Count"), "-42");
  EXPECT_EQ(ReadString(s, 3, 1, "Only2"), "two");
  EXPECT_EQ(ReadString(s, 3, 1, "Text"), std::string(3000, 'x'));
  EXPECT_EQ(ReadString(s, 3, 1, "WIB_DataBlockID"), "3.Image.Psd");

  // Deleting a key rewrites the header in place; "WIB_" keys stay.
  EXPECT_EQ(wib_delete_key(s, 1, 1, "Gone", &err, &status), 1);
  EXPECT_EQ(wib_delete_key(s, 1, 1, "WIB_BinarySize", &err, &status), 0);
  EXPECT_EQ(err, CouldNotDeleteString);
  EXPECT_EQ(wib_delete_key(s, 77, 1, "Gone", &err, &status), 1);
  Close(s);
  s = Open(name, "read");
  EXPECT_EQ(ReadString(s, 1, 1, "Gone", CouldNotFindSymbol), "");
  EXPECT_EQ(ReadString(s, 1, 1, "Count"), "-42");
  EXPECT_EQ(ReadFloats(s, 1, 1), (std::vector<float>{1}));
  Close(s);
  wib_free_header("list");
}

// A long value under a key that cannot have continuation keys (one with
// '~', one of 63 or more characters) keeps its first part.
TEST_F(WibFile, KeysThatCannotContinueKeepTheFirstPart) {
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
  for (const auto& c : cases) WriteString(s, 1, 1, c.key.c_str(), std::string(c.length, 'v').c_str());
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 1}, {1}), 0);
  Close(s);
  s = Open(name, "read");
  for (const auto& c : cases)
    EXPECT_EQ(ReadString(s, 1, 1, c.key.c_str()), std::string(c.kept, 'v')) << c.key;
  Close(s);
}

// A maximum line width breaks the lines of ordinary values only: chain
// keys, block IDs and the keys older readers identify blocks by stay whole,
// so that files read and written under any width keep their blocks.
TEST_F(WibFile, NarrowLinesNeverBreakKeysOrChainKeys) {
  const std::string plain = Path("plain.wib"), narrow = Path("narrow.wib");
  long s = Open(plain, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 2, 2}, Ramp(4)), 0);
  Close(s);
  const std::string title = "a title long enough to be broken into several lines";
  for (long W : {1L, 2L, 20L, 24L}) {
    SCOPED_TRACE(W);
    wib_set_max_line_width(W);
    wib_general_block(1);
    s = Open(plain, "read");
    EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(4));
    Close(s);
    std::remove(narrow.c_str());
    s = Open(narrow, "new");
    WriteString(s, 12345, 1, "Title", title.c_str());
    EXPECT_EQ(WriteFloats(s, 12345, 1, {2, 2, 2}, Ramp(4)), 0);
    Close(s);
    const std::string bytes = ReadFile(narrow);
    const std::string general = bytes.substr(0, 8192), block = bytes.substr(8192);
    EXPECT_EQ(HeaderValue(general, "WIB_DataKey-1"), "Image.Psd");
    EXPECT_EQ(HeaderValue(block, "WIB_DataBlockID"), "12345.Image.Psd");
    EXPECT_EQ(HeaderValue(block, "Image"), "12345");
    EXPECT_EQ(HeaderValue(block, "HeaderID"), "EH:000002:000000:000000");
    EXPECT_EQ(HeaderValue(block, "Size"), "512");
    EXPECT_NE(HeaderValue(block, "Title"), title);  // broken into lines
    s = Open(narrow, "read");
    EXPECT_EQ(ReadString(s, 12345, 1, "Title"), title);
    EXPECT_EQ(ReadFloats(s, 12345, 1), Ramp(4));
    Close(s);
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
    wib_write_data(s, ++number, 1, c.dim.data(), nullptr, MFloat, &err, &status);
    EXPECT_EQ(err, c.err);
  }
  Close(s);
  const std::string bytes = ReadFile(name);
  EXPECT_EQ(bytes.size(), 3u * 8192u);  // headers only
  EXPECT_EQ(HeaderValue(bytes.substr(0, 8192), "Dim_1"), "0");
  EXPECT_EQ(HeaderValue(bytes.substr(0, 8192), "WIB_BinarySize"), "0");
  s = Open(name, "read");
  for (long n = 1; n <= 3; n++) {
    SCOPED_TRACE(n);
    std::vector<long> dim;
    EXPECT_EQ(ReadFloats(s, n, 1, nullptr, &dim), std::vector<float>{});
    EXPECT_EQ(dim, cases[n - 1].dim);
  }
  Close(s);
}

TEST_F(WibFile, DimensionsAndCallerBuffers) {
  const std::string name = Path("dims.wib");
  long s = Open(name, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {3, 4, 3, 1}, Ramp(12)), 0);
  EXPECT_EQ(WriteFloats(s, 2, 1, {3, 2, 3, 2}, Ramp(12)), 0);
  wib_set_datatype(DoubleValue);
  EXPECT_EQ(WriteFloats(s, 3, 1, {2, 4, 3}, Ramp(12)), 0);
  Close(s);
  wib_set_datatype(0);

  s = Open(name, "read");
  int err, status;
  long dim2[3] = {2, 0, 0};
  long* pdim = dim2;
  size_t size = 0;
  EXPECT_EQ(wib_read_data_dimension(s, 1, 1, &pdim, &size, &err, &status), 1);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(dim2[1] * dim2[2], 12);
  float buffer[12];
  void* data = buffer;
  size = sizeof buffer;
  wib_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(data, buffer);
  EXPECT_EQ(std::vector<float>(buffer, buffer + 12), Ramp(12));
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
  uint16_t transposed[6] = {1, 4, 2, 5, 3, 6};
  wib_bswap(transposed, transposed, 2, 6);
  const long dim[] = {2, 3, 2};
  const std::string name = Path("raster.wib");
  long s = Open(name, "new");
  int err, status;
  wib_write_data_raw(s, 1, 1, dim, transposed, UnsignedShort, 10,
                     wib_byteorder() == LowByteFirst ? HighByteFirst : LowByteFirst, 5, &err,
                     &status);
  ASSERT_EQ(err, RoutineSucceeded);
  Close(s);
  EXPECT_EQ(HeaderValue(ReadFile(name), "DataRasterConfiguration"), "5");
  s = Open(name, "read");
  std::vector<float> expect;
  for (uint16_t v : standard) expect.push_back(v + 10.0f);
  EXPECT_EQ(ReadFloats(s, 1, 1), expect);
  Close(s);
}

}  // namespace
