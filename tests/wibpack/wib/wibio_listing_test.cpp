// Tests of the listing of a file's blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

// TearDown frees every file entry and resets the global data type, compression and general-block
// settings. Write changes these settings, so the reset keeps them from leaking into later tests.
class WibListing : public ::testing::Test {
 protected:
  void TearDown() override {
    wib_free_data_file();
    wib_set_datatype(0);
    wib_set_datacompression(0);
    wib_general_block(0);
  }
  std::string Path(const std::string& name) const { return dir_.file(name); }

  // Writes blocks of 64 x 48 floats: each entry is (number, memory, data
  // type, compression).
  struct Block {
    long number;
    int memory;
    long type;
    long compression;
  };
  // The data type and compression are global settings, so they are set again before each block.
  // That way every block keeps its own type and compression. The Title is written before the data
  // of each block.
  void Write(const std::string& name, bool general, const std::vector<Block>& blocks) {
    wib_general_block(general ? 1 : 0);
    int err, status;
    const long stream = wib_open_data_file(Path(name).c_str(), "new", &err, &status);
    ASSERT_GE(stream, 0);
    const long dim[3] = {2, 64, 48};
    std::vector<float> data(64 * 48);
    // The values repeat 0 to 6, so the compressed blocks come out smaller than the raw ones.
    for (size_t i = 0; i < data.size(); ++i) data[i] = float(i % 7);
    for (const Block& b : blocks) {
      wib_set_datatype(b.type);
      wib_set_datacompression(b.compression);
      wib_write_header_string(stream, b.number, b.memory, "Title", "t", &err, &status);
      wib_write_data(stream, b.number, b.memory, dim, data.data(), MFloat, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded);
    }
    wib_close_data_file(stream, &err, &status);
    ASSERT_EQ(err, RoutineSucceeded);
  }
  long Open(const std::string& name) {
    int err, status;
    const long stream = wib_open_data_file(Path(name).c_str(), "read", &err, &status);
    EXPECT_GE(stream, 0) << wib_report_data_error(err);
    return stream;
  }
  // The first call with no buffer and size 0 only returns the block count. The second call fills a
  // buffer of exactly that size. A negative count gives an empty list.
  std::vector<WibBlockInfo> List(long stream) {
    int err = -9, status = -9;
    const long n = wib_list_blocks(stream, nullptr, 0, &err, &status);
    EXPECT_EQ(err, RoutineSucceeded);
    if (n < 0) return {};
    std::vector<WibBlockInfo> list(n);
    EXPECT_EQ(wib_list_blocks(stream, list.data(), n, &err, &status), n);
    EXPECT_EQ(status, status_success);
    return list;
  }

  testutil::TempDir dir_;
};

TEST_F(WibListing, BlocksInFileOrderWithTheirDescription) {
  // The general block adds an "All"/"General" entry at the front, so four written blocks list as
  // five.
  Write("a.wib", true,
        {{1, 1, FloatValue, UnCompressed},
         {1, -1, FloatValue, UnCompressed},
         {2, 1, UnsignedShort, GzipCompression},
         {-3, 1, SignedInteger, ZCompression}});
  const long stream = Open("a.wib");
  const std::vector<WibBlockInfo> list = List(stream);
  ASSERT_EQ(list.size(), 5u);
  struct Expected {
    const char* block;
    const char* chain;
    long number, memory;
    long dims, type, compression;
  } expected[] = {{"All", "General", 0, 0, 0, FloatValue, UnCompressed},
                  {"1", "Image.Psd", 1, 1, 2, FloatValue, UnCompressed},
                  {"1", "Image.Error", 1, -1, 2, FloatValue, UnCompressed},
                  {"2", "Image.Psd", 2, 1, 2, UnsignedShort, GzipCompression},
                  {"-3", "Image.Psd", -3, 1, 2, SignedInteger, ZCompression}};
  unsigned long next = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const WibBlockInfo& b = list[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(i);
    EXPECT_STREQ(b.BlockKey, e.block);
    EXPECT_STREQ(b.ChainKey, e.chain);
    EXPECT_EQ(b.HasNumber, 1);
    EXPECT_EQ(b.Number, e.number);
    EXPECT_EQ(b.HasMemory, 1);
    EXPECT_EQ(b.Memory, e.memory);
    EXPECT_EQ(b.OnDisk, 1);
    EXPECT_EQ(b.HeaderRead, 1);
    EXPECT_EQ(b.Truncated, 0);
    EXPECT_EQ(b.ExternalData, 0);
    EXPECT_EQ(b.Dim[0], e.dims);
    // The general block has no dimensions, so its sizes and byte order are not checked.
    if (e.dims) {
      EXPECT_EQ(b.Dim[1], 64);
      EXPECT_EQ(b.Dim[2], 48);
      EXPECT_EQ(b.ByteOrder, wib_byteorder());
    }
    EXPECT_EQ(b.DataType, e.type);
    EXPECT_EQ(b.Compression, e.compression);
    // Blocks lie back to back.
    EXPECT_EQ(b.TextPos, next);
    EXPECT_EQ(b.BinaryPos, b.TextPos + b.TextLen);
    EXPECT_EQ(b.TextLen % 512, 0u);
    next = b.BinaryPos + b.BinaryLen;
  }
  // The raw float block is exactly 64 * 48 * 4 = 12288 bytes.
  EXPECT_EQ(list[1].BinaryLen, 64u * 48 * 4);
  // The gzip-compressed shorts take less than the 6144 raw bytes.
  EXPECT_LT(list[3].BinaryLen, 64u * 48 * 2);
  // The last block ends exactly at the end of the file.
  EXPECT_EQ(next, testutil::ReadFile(Path("a.wib")).size());
  int err, status;
  // An undamaged file reports 0.
  EXPECT_EQ(wib_file_damage(stream, nullptr, nullptr, &err, &status), 0);
  EXPECT_EQ(err, RoutineSucceeded);
}

TEST_F(WibListing, DamagedAndTruncatedBlocks) {
  Write("b.wib", false,
        {{1, 1, FloatValue, UnCompressed},
         {2, 1, FloatValue, UnCompressed},
         {3, 1, FloatValue, UnCompressed}});
  std::string bytes = testutil::ReadFile(Path("b.wib"));
  // With no general block and identical data, the three blocks are the same size, so each takes a
  // third of the file.
  const size_t block = bytes.size() / 3;
  // Block 3 lost its '{'; a copy of the file that ends inside block 2's data.
  std::string damaged = bytes;
  // The first byte of block 3, its opening '{', is overwritten.
  damaged[2 * block] = 'x';
  testutil::WriteFile(Path("damaged.wib"), damaged);
  // The short copy keeps block 1, block 2's 8192-byte header and 4000 of its 12288 data bytes.
  testutil::WriteFile(Path("short.wib"), bytes.substr(0, block + 8192 + 4000));

  testutil::Capture cap(stderr);
  const long d = Open("damaged.wib");
  const long s = Open("short.wib");
  const std::string warnings = cap.Text();
  EXPECT_NE(warnings.find("Expecting EOF or header start"), std::string::npos) << warnings;

  std::vector<WibBlockInfo> list = List(d);
  // Listing stops at the damage, so only blocks 1 and 2 appear.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Truncated, 0);
  unsigned long position = 0;
  const char* reason = nullptr;
  int err, status;
  // The damage call returns 1 with the file offset of the lost '{' and the reason it gave.
  EXPECT_EQ(wib_file_damage(d, &position, &reason, &err, &status), 1);
  EXPECT_EQ(position, 2 * block);
  EXPECT_STREQ(reason, "Expecting EOF or header start");

  list = List(s);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Truncated, 0);
  // The cut block 2 is listed and flagged Truncated, but truncation is not reported as damage.
  EXPECT_EQ(list[1].Truncated, 1);
  EXPECT_EQ(wib_file_damage(s, &position, &reason, &err, &status), 0);

  // WibMaxFiles is one past the last stream number, so it is rejected.
  EXPECT_EQ(wib_list_blocks(WibMaxFiles, nullptr, 0, &err, &status), -1);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(wib_file_damage(-1, &position, &reason, &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
}

}  // namespace
