// Damaged files: truncated or corrupt blocks end in their error value, never
// in a crash or in wrong data.
#include <gtest/gtest.h>

#include "wibio_file_fixture.h"

namespace {

using namespace wibfile_test;

// A file of three blocks, one of them gzip-compressed, to be damaged.
std::string MakeFile(const std::string& name) {
  // 256 floats, 1024 bytes per uncompressed block, matching the WIB_BinarySize value patched
  // below.
  long dim[] = {2, 16, 16};
  std::vector<float> data(256);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<float>(i % 17);
  int err, status;
  long s = wib_open_data_file(name.c_str(), "new", &err, &status);
  wib_write_data(s, 1, 1, dim, data.data(), MFloat, &err, &status);
  // Only block 2 is gzip-compressed; compression is set back to 0 so that block 3 is stored plain
  // with a binary size of 1024.
  wib_set_datacompression(GzipCompression);
  wib_write_data(s, 2, 1, dim, data.data(), MFloat, &err, &status);
  wib_set_datacompression(0);
  wib_write_data(s, 3, 1, dim, data.data(), MFloat, &err, &status);
  wib_close_data_file(s, &err, &status);
  // The intact file's bytes; each case below damages its own copy.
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
  // Each case replaces one header text in one block and gives the error wib_read_data must end in;
  // a bad value or an unknown name gives CouldNotGetBinaryArray, and a known but unconvertible
  // form gives DataConversionFailed.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    // The replacement is made only within the header of block c.block.
    PatchBlock(bytes, c.block, c.from, c.to);
    // The damaged file keeps the intact file's size, so the other blocks stay at their positions.
    ASSERT_EQ(bytes.size(), good.size());
    WriteFile(name, bytes);
    // Warnings are captured per case and drained at the end of the loop.
    testutil::Capture capture(stderr);
    long s = Open(name, "read");
    int err;
    // A refused block yields no values at all, not part of an array.
    EXPECT_TRUE(ReadFloats(s, c.block, 1, &err).empty());
    EXPECT_EQ(err, c.read_error) << wib_report_data_error(err);
    // The other blocks read.
    EXPECT_EQ(ReadFloats(s, 1, 1).size(), 256u);
    Close(s);
    capture.Text();
  }
  // Dimensions that are no sizes are refused when asked for as well.
  std::string bytes = good;
  // A negative first dimension, this time asked for through wib_read_data_dimension.
  PatchBlock(bytes, 3, "Dim_1 = 16 ;", "Dim_1 = -3 ;");
  WriteFile(name, bytes);
  long s = Open(name, "read");
  int err, status;
  long* dim = nullptr;
  size_t size;
  testutil::Capture capture(stderr);
  // Returns 1 and sets CouldNotReadDimension.
  EXPECT_EQ(wib_read_data_dimension(s, 3, 1, &dim, &size, &err, &status), 1);
  EXPECT_EQ(err, CouldNotReadDimension);
  EXPECT_EQ(status, status_error);
  Close(s);
}

TEST_F(WibFile, TruncatedAndCorruptFiles) {
  const std::string name = Path("cut.wib");
  const std::string good = MakeFile(name);
  // Byte offsets of the starts of blocks 2 and 3 in the intact file.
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
  // 18446744073709551615 is the largest unsigned 64-bit value, so block 2 cannot end inside the
  // file and the file is taken to stop before it.
  PatchBlock(huge, 2, "WIB_BinarySize = 512 ;", "WIB_BinarySize = 18446744073709551615 ;");
  WriteFile(name, huge);
  s = Open(name, "read");
  EXPECT_EQ(wib_test_header(s, 1, 1, &err, &status), 1);
  EXPECT_EQ(wib_test_header(s, 2, 1, &err, &status), 0);
  Close(s);

  // A value without its terminator runs into the next header: that header
  // is damaged, the next block still reads.
  std::string unterminated = good;
  // The two spaces take the place of the ; terminator, so the value runs on into what follows.
  PatchBlock(unterminated, 2, "\r\nSize = 512 ;", "\r\nSize = 512  ");
  WriteFile(name, unterminated);
  s = Open(name, "read");
  // Fails with ReadDataError and result 1, while block 3 still reads.
  int result = wib_read_header_long(s, 2, 1, "Dim_1", nullptr, &err, &status);
  EXPECT_EQ(err, ReadDataError);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadFloats(s, 3, 1).size(), 256u);
  Close(s);

  // Corrupt compressed data.
  std::string corrupt = good;
  // Overwrites 40 bytes with 'x', beginning 8192 + 20 bytes past the start of block 2, so
  // inflating it fails; the stderr text below is expected to name cmpr_frinflate.
  for (size_t i = second + 8192 + 20; i < second + 8192 + 60; i++) corrupt[i] = 'x';
  WriteFile(name, corrupt);
  s = Open(name, "read");
  ReadFloats(s, 2, 1, &err);
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  EXPECT_EQ(ReadFloats(s, 3, 1).size(), 256u);
  Close(s);

  const std::string text = capture.Text();
  // The warning gives the file name and the position in decimal, followed by its hex form.
  EXPECT_NE(text.find("\n   WIB FILE WARNING\n   Expecting EOF or header start\n   File name    : " +
                      name + "\n   File position: " + std::to_string(good.size()) + " (0x"),
            std::string::npos);
  EXPECT_NE(text.find("   Last block ID: 3.Image.Psd\n\n"), std::string::npos);
  EXPECT_NE(text.find("cmpr_frinflate"), std::string::npos);
  EXPECT_NE(third, std::string::npos);
}

TEST_F(WibFile, AGeneralBlockRunningIntoTheNextHeaderIsAnError) {
  // Turns on writing of a general block, whose header contains the Size = 0 ; value patched below.
  wib_general_block(1);
  const std::string name = Path("runs.wib");
  long s = Open(name, "new");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 3}, Ramp(3)), 0);
  Close(s);
  std::string bytes = ReadFile(name);
  // Replaces the terminator of the first Size = 0 ; with two spaces, 10 characters for 10, so the
  // value runs into the next header.
  bytes.replace(bytes.find("Size = 0 ;"), 10, "Size = 0  ");
  WriteFile(name, bytes);
  testutil::Capture capture(stderr);
  // The error comes at open, while the general block is read, not at a later read.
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
  for (const char* value : {"0  ", "abc", "1  ", "256"}) {
    SCOPED_TRACE(value);
    std::string bytes = ReadFile(name);
    // Adding 20 skips the text "WIB_BlockBoundary = " to reach its value.
    size_t at = bytes.find("WIB_BlockBoundary = ") + 20;
    // Every replacement is 3 characters long, so the file keeps its size.
    bytes.replace(at, 3, value);
    WriteFile(Path("b.wib"), bytes);
    testutil::Capture capture(stderr);
    s = Open(Path("b.wib"), "read");
    // Zero, a non-number, 1 and 256 all read block 2 with the same values.
    EXPECT_EQ(ReadFloats(s, 2, 1), Ramp(3, 2));
    Close(s);
    capture.Text();
  }
}

TEST_F(WibFile, ErrorTexts) {
  // Known values give their name between newlines; values outside the list give UnknownErrorValue
  // and the number.
  EXPECT_STREQ(wib_report_data_error(RoutineSucceeded), "\nRoutineSucceeded\n");
  EXPECT_STREQ(wib_report_data_error(RoutineFailed), "\nRoutineFailed\n");
  EXPECT_STREQ(wib_report_data_error(NoMoreStreamsAvailable), "\nNoMoreStreamsAvailable\n");
  EXPECT_STREQ(wib_report_data_error(NotVeskDataFile), "\nNotVeskDataFile\n");
  EXPECT_STREQ(wib_report_data_error(CouldNotReadHeader), "\nCouldNotReadHeader\n");
  EXPECT_STREQ(wib_report_data_error(11), "\nUnknownErrorValue : 11\n");
  EXPECT_STREQ(wib_report_data_error(51), "\nUnknownErrorValue : 51\n");
  EXPECT_STREQ(wib_report_data_error(-2), "\nUnknownErrorValue : -2\n");
  // The text of an earlier call still holds after a later call.
  const char* kept = wib_report_data_error(DataBufferTooSmall);
  wib_report_data_error(CompressionError);
  EXPECT_STREQ(kept, "\nDataBufferTooSmall\n");
}

}  // namespace
