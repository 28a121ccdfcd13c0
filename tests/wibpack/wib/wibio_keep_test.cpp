// No data loss: rewriting in place and appending keep what was there;
// a file opened for reading is never written.
#include <gtest/gtest.h>

#include "wibio_file_fixture.h"

namespace {

using namespace wibfile_test;

// The file's raw bytes are saved after the first close, so later steps can prove that nothing on
// disk changed. Block 2 exists so that a later step can shrink it in place.
TEST_F(WibFile, RewritingInPlaceNeverLosesTheOldBlock) {
  const std::string name = Path("rewrite.wib");
  long s = Open(name, "new");
  WriteString(s, 1, 1, "Title", "kept");
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 10, 10}, Ramp(100)), 0);
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 10, 10}, Ramp(100, 3)), 0);
  Close(s);
  const std::string before = ReadFile(name);

  // Growing data and growing headers fail, mark the block bad and leave the
  // file as it was.
  s = Open(name, "old");
  testutil::Capture capture(stderr);
  // Block 1 holds 100 floats (400 bytes) in a 512-byte binary section. 400 floats need 1600 bytes
  // and cannot fit, so the write is refused instead of moving the block.
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 20, 20}, Ramp(400)), WriteDataError);
  // Here 25 floats would fit, yet the write still fails, because the failed write just before left
  // block 1 marked bad. The same shrinking write on the untouched block 2 succeeds further down.
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 5, 5}, Ramp(25)), WriteDataError);
  // 9000 characters cannot fit into the block's 8192-byte header.
  WriteString(s, 2, 1, "Huge", std::string(9000, 'h').c_str());
  int err, status;
  // After these failures, even a value for a block 3 that does not exist yet returns 0 with
  // WriteDataError. The next check shows that no block 3 was created.
  EXPECT_EQ(wib_write_header_string(s, 3, 1, "Other", "x", &err, &status), 0);
  EXPECT_EQ(err, WriteDataError);
  EXPECT_EQ(wib_test_header(s, 3, 1, &err, &status), 0);
  EXPECT_NE(capture.Text().find("do not fit"), std::string::npos);
  // Every refused write left the file byte for byte as it was, and the in-memory copy still reads
  // back the original values.
  EXPECT_EQ(ReadFile(name), before);
  EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(100));
  EXPECT_EQ(ReadString(s, 1, 1, "Title"), "kept");
  Close(s);

  // A header value added to a block on disk keeps its other values and its
  // data; smaller data fit into the old place.
  s = Open(name, "old");
  WriteString(s, 1, 1, "Added", "yes");
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 5, 5}, Ramp(25, 2)), 0);
  Close(s);
  // The added header value and the smaller data both fit into space already allocated, so the file
  // does not grow.
  EXPECT_EQ(ReadFile(name).size(), before.size());
  s = Open(name, "read");
  EXPECT_EQ(ReadString(s, 1, 1, "Added"), "yes");
  EXPECT_EQ(ReadString(s, 1, 1, "Title"), "kept");
  EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(100));
  std::vector<long> dim;
  // Reading back the dimensions shows that the smaller 2 x 5 x 5 shape replaced the old 10 x 10
  // one.
  EXPECT_EQ(ReadFloats(s, 2, 1, nullptr, &dim), Ramp(25, 2));
  EXPECT_EQ(dim, (std::vector<long>{2, 5, 5}));
  Close(s);
}

TEST_F(WibFile, AppendingKeepsExistingBlocksByteForByte) {
  // The test runs once without and once with a general block. wib_general_block sets this before
  // the file is created.
  for (int general : {0, 1}) {
    SCOPED_TRACE(general);
    wib_general_block(general);
    const std::string name = Path("append" + std::to_string(general) + ".wib");
    long s = Open(name, "new");
    EXPECT_EQ(WriteFloats(s, 1, 1, {2, 10, 10}, Ramp(100)), 0);
    EXPECT_EQ(WriteFloats(s, 1, -1, {2, 10, 10}, Ramp(100, 2)), 0);
    Close(s);
    std::string before = ReadFile(name);
    // Both "old" and "any" append to an existing file: the first adds block 2 and the second adds
    // block 3.
    for (const char* mode : {"old", "any"}) {
      s = Open(name, mode);
      EXPECT_EQ(WriteFloats(s, std::string(mode) == "old" ? 2 : 3, 1, {2, 10, 10}, Ramp(100, 4)),
                0);
      Close(s);
    }
    std::string after = ReadFile(name);
    // Each appended block takes an 8192-byte header plus a 512-byte binary section, because 100
    // floats (400 bytes) fit in one 512-byte section.
    ASSERT_EQ(after.size(), before.size() + 2 * (8192 + 512));
    if (general) {
      // The count is padded to a fixed width so it can be rewritten in place: the 2 original
      // blocks plus 2 appended ones give 4.
      EXPECT_EQ(HeaderValue(after, "WIB_DataBlocks"), "4           ");
      // The count is the only part of the old bytes that may change, so the expected copy gets the
      // same edit. The edit replaces 29 characters, the whole "key = value" text.
      before.replace(before.find("WIB_DataBlocks = 2           "), 29,
                     "WIB_DataBlocks = 4           ");
    }
    // Everything that existed before sits at the same offsets with the same bytes; new data only
    // follows it.
    EXPECT_EQ(after.substr(0, before.size()), before);
    s = Open(name, "read");
    EXPECT_EQ(ReadFloats(s, 1, -1), Ramp(100, 2));
    EXPECT_EQ(ReadFloats(s, 3, 1), Ramp(100, 4));
    // HeaderID numbers run on through the file. With a general block taking the first number,
    // block 3's header is the fifth; without one, it is the fourth.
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
  // A stream opened with "read" refuses writes.
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 3}, Ramp(3)), WriteDataError);
  // The captured error text is collected but not checked.
  capture.Text();
  Close(s);
  EXPECT_EQ(ReadFile(name), before);
  int err = -1, status = -1;
  // Closing stream -1, which names no open file, still reports status_success.
  wib_close_data_file(-1, &err, &status);
  EXPECT_EQ(status, status_success);
}

}  // namespace
