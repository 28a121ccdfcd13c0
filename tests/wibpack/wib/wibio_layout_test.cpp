// The layout of written files, byte for byte: data blocks, the general
// block, files compressed when closed.
#include <gtest/gtest.h>

#include "wibio_file_fixture.h"

namespace {

using namespace wibfile_test;

// The four header values are written in an order different from the one they take on disk. The key
// check below shows that a fixed key order decides where they go, not the order of insertion.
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
  // Two blocks, each an 8192-byte header and a 512-byte binary section, since 15 floats (60 bytes)
  // fit in one boundary.
  ASSERT_EQ(bytes.size(), 2u * (8192 + 512));
  std::string header = bytes.substr(0, 8192);
  // The header opens with "{\r\n", and its closing "\r\n}\n" fills the last four bytes, so the
  // header is padded out to its full 8192 bytes.
  EXPECT_EQ(header.substr(0, 3), "{\r\n");
  EXPECT_EQ(header.substr(8188), "\r\n}\n");
  // The format keys come first, then keys matched by the key order (ByteOrder, DataType, Dim_*,
  // Title, Center_*, History-*, ...). Keys that match no entry, such as Zeta, come last.
  EXPECT_EQ(HeaderKeys(header),
            (std::vector<std::string>{"WIB_DataBlockID", "WIB_BinarySize", "WIB_HeaderSize",
                                      "ByteOrder", "DataType", "Dim_1", "Dim_2", "Title",
                                      "Center_1", "History-1", "HeaderID", "Compression",
                                      "Image", "Size", "Zeta"}));
  // The block ID joins the block number and the chain name.
  EXPECT_EQ(HeaderValue(header, "WIB_DataBlockID"), "1.Image.Psd");
  EXPECT_EQ(HeaderValue(header, "WIB_BinarySize"), "512");
  EXPECT_EQ(HeaderValue(header, "WIB_HeaderSize"), "8192");
  // HeaderID counts headers in file order, starting at 1.
  EXPECT_EQ(HeaderValue(header, "HeaderID"), "EH:000001:000000:000000");
  EXPECT_EQ(HeaderValue(header, "Size"), "512");
  EXPECT_EQ(HeaderValue(header, "Image"), "1");
  EXPECT_EQ(HeaderValue(header, "Compression"), "None");
  EXPECT_EQ(HeaderValue(header, "ByteOrder"), "LowByteFirst");
  // Binary section: the data, then spaces to the boundary.
  std::vector<float> ramp = Ramp(15);
  // The 60 data bytes are compared with the ramp's bytes in memory, so the stored floats match the
  // host's own byte layout.
  EXPECT_EQ(bytes.compare(8192, 60, reinterpret_cast<const char*>(ramp.data()), 60), 0);
  // The remaining 452 bytes of the 512-byte section are spaces.
  EXPECT_EQ(bytes.substr(8192 + 60, 512 - 60), std::string(512 - 60, ' '));
  // The second block starts right after the first block's 8192 + 512 bytes and carries HeaderID 2.
  EXPECT_EQ(HeaderValue(bytes.substr(8192 + 512), "HeaderID"), "EH:000002:000000:000000");
}

TEST_F(WibFile, GeneralBlockCountsTheDataBlocksInPlace) {
  wib_general_block(1);
  const std::string name = Path("general.wib");
  long s = Open(name, "new");
  // Block 0 with memory 0 addresses the general block.
  WriteString(s, 0, 0, "Title", "the experiment");
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 2, 2}, Ramp(4)), 0);
  // The file is read while it is still open: once the first data block is written, the general
  // block is already on disk.
  std::string general = ReadFile(name).substr(0, 8192);
  EXPECT_EQ(HeaderKeys(general),
            (std::vector<std::string>{"WIB_DataFormatVersion", "WIB_DataBlocks",
                                      "WIB_BlockBoundary", "WIB_HeaderSize", "WIB_DataKey-1",
                                      "Title", "HeaderID", "Size"}));
  EXPECT_EQ(HeaderValue(general, "WIB_DataFormatVersion"), "2.40");
  // The count is padded to 12 characters, so adding blocks can rewrite it without moving anything.
  EXPECT_EQ(HeaderValue(general, "WIB_DataBlocks"), "1           ");
  EXPECT_EQ(HeaderValue(general, "WIB_BlockBoundary"), "512");
  EXPECT_EQ(HeaderValue(general, "HeaderID"), "EH:000001:000000:000000");
  // The general block has no binary data.
  EXPECT_EQ(HeaderValue(general, "Size"), "0");
  // The first data block gets HeaderID 2, because the general block took 1.
  EXPECT_EQ(HeaderValue(ReadFile(name).substr(8192), "HeaderID"), "EH:000002:000000:000000");
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 2, 2}, Ramp(4)), 0);
  std::string after = ReadFile(name).substr(0, 8192);
  EXPECT_EQ(HeaderValue(after, "WIB_DataBlocks"), "2           ");
  // Nothing else of the general block moved.
  general.replace(general.find("1           "), 12, "2           ");
  EXPECT_EQ(after, general);
  int err, status;
  // Once data blocks exist, the general block no longer accepts values. The call returns 0 and
  // reports GeneralBlockNotFirst.
  EXPECT_EQ(wib_write_header_string(s, 0, 0, "Late", "x", &err, &status), 0);
  EXPECT_EQ(err, GeneralBlockNotFirst);
  Close(s);

  // Defaults from the general block, never for "WIB_" keys.
  s = Open(name, "read");
  // Block 2 has no Title of its own, so the general block supplies it.
  EXPECT_EQ(ReadString(s, 2, 1, "Title"), "the experiment");
  // Format keys are never taken from the general block, so the lookup from block 2 fails with
  // CouldNotFindSymbol.
  EXPECT_EQ(ReadString(s, 2, 1, "WIB_DataBlocks", CouldNotFindSymbol), "");
  // This read returns the count without its space padding.
  EXPECT_EQ(ReadString(s, 1, 0, "WIB_DataBlocks"), "2");
  EXPECT_EQ(ReadFloats(s, 2, 1), Ramp(4));
  Close(s);
}

TEST_F(WibFile, NewCompressedFilesAreCompressedWhenClosed) {
  for (const char* ext : {".gz", ".Z"}) {
    SCOPED_TRACE(ext);
    const std::string name = Path(std::string("whole") + ext);
    long s = Open(name, "new");
    // Each block holds 1024 floats (4096 bytes), so the uncompressed file would be larger than one
    // 8192-byte header.
    EXPECT_EQ(WriteFloats(s, 1, 1, {2, 32, 32}, Ramp(1024)), 0);
    EXPECT_EQ(WriteFloats(s, 2, 1, {2, 32, 32}, Ramp(1024, 2)), 0);
    Close(s);
    std::string bytes = ReadFile(name);
    ASSERT_GT(bytes.size(), 2u);
    // The first byte of the closed file depends on the compression the extension selects.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), std::string(ext) == ".gz" ? 0x1f : 0x78);
    // The closed file is smaller than a single uncompressed header, so the whole file was
    // compressed.
    EXPECT_LT(bytes.size(), 8192u);

    s = Open(name, "read");
    EXPECT_EQ(ReadFloats(s, 1, 1), Ramp(1024));
    EXPECT_EQ(ReadFloats(s, 2, 1), Ramp(1024, 2));
    Close(s);

    testutil::Capture err(stderr);
    // A compressed file cannot be opened for updating. Both "old" and "any" fail with
    // CouldNotOpenFile and print the message checked below.
    Open(name, "old", CouldNotOpenFile);
    Open(name, "any", CouldNotOpenFile);
    EXPECT_NE(err.Text().find("ERROR: open_as_wib_file:: The file opening mode of " + name +
                              " does not allow compression\n"),
              std::string::npos);
  }
}

}  // namespace
