// Opening files: modes, empty files, the file table, block boundaries,
// block numbers, header lists and external binary files.
#include <gtest/gtest.h>

#include "wibio_file_fixture.h"

namespace {

using namespace wibfile_test;

TEST_F(WibFile, EmptyFilesAndModes) {
  const std::string name = Path("empty.wib");
  WriteFile(name, "");
  // An empty file opens for reading but has no header, so the search returns 0 with
  // CouldNotFindHeader.
  long s = Open(name, "read");
  int err, status;
  long min, max;
  EXPECT_EQ(wib_search_minmax_number(s, 1, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  Close(s);
  // "old" refuses an empty file, a missing file fails for "read" and "old", "write" is not
  // accepted as a mode, and a directory fails in every mode.
  Open(name, "old", CouldNotFindHeader);
  Open(Path("missing.wib"), "read", CouldNotOpenFile);
  Open(Path("missing.wib"), "old", CouldNotOpenFile);
  Open(name, "write", CouldNotOpenFile);
  for (const char* mode : {"read", "old", "any", "new"}) Open(dir_.path(), mode, CouldNotOpenFile);

  // "new" empties an existing file; "any" keeps it.
  WriteFile(name, "old contents");
  s = Open(name, "new");
  Close(s);
  EXPECT_EQ(ReadFile(name), "");
  // "any" on an empty file starts a new file, and a second "any" open appends block 2 to it.
  s = Open(name, "any");
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 4}, Ramp(4)), 0);
  Close(s);
  s = Open(name, "any");
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 4}, Ramp(4)), 0);
  Close(s);
  s = Open(name, "read");
  // The search returns 1 when blocks exist and fills min and max.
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
  // The open stream is returned even when the mode does not match; "new" and "temp" conflict with
  // a file already open as "old".
  for (Case c : {Case{"read", RoutineSucceeded}, Case{"old", RoutineSucceeded},
                 Case{"any", RoutineSucceeded}, Case{"new", IncompatibleOpeningModes},
                 Case{"temp", IncompatibleOpeningModes}}) {
    int err, status;
    EXPECT_EQ(wib_search_stream(name.c_str(), c.mode, &err, &status), s) << c.mode;
    EXPECT_EQ(err, c.err) << c.mode;
  }
  int err, status;
  // A file that is not open gives -1, but the call itself succeeds.
  EXPECT_EQ(wib_search_stream(Path("other.wib").c_str(), "read", &err, &status), -1);
  EXPECT_EQ(status, status_success);
  Close(s);
  s = Open(name, "read");
  // A file open for reading is incompatible with "any".
  EXPECT_EQ(wib_search_stream(name.c_str(), "any", &err, &status), s);
  EXPECT_EQ(err, IncompatibleOpeningModes);
  Close(s);
}

TEST_F(WibFile, TwentyFilesAtOnceAndFailedOpensKeepNoEntry) {
  std::vector<long> streams;
  for (int i = 0; i < WibMaxFiles; i++)
    streams.push_back(Open(Path("f" + std::to_string(i) + ".wib"), "new"));
  // The 21st open fails; closing stream 7 frees its slot, and the next open reuses that number.
  Open(Path("one-too-many.wib"), "new", NoMoreStreamsAvailable);
  Close(streams[7]);
  EXPECT_EQ(Open(Path("reused.wib"), "new"), streams[7]);
  for (long s : streams) Close(s);

  // Failed opens of every kind release their entry.
  WriteFile(Path("garbage.wib"), "this is neither a Wib nor a BSL file");
  WriteFile(Path("empty.wib"), "");
  testutil::Capture err(stderr);
  // If any failed open kept its entry, 3 * WibMaxFiles failures would fill the table, and the
  // final WibMaxFiles new opens would fail.
  for (int i = 0; i < 3 * WibMaxFiles; i++) {
    Open(Path("missing.wib"), "old", CouldNotOpenFile);
    Open(Path("empty.wib"), "old", CouldNotFindHeader);
    // Unreadable content fails as CannotOpenAsBslFile for "read" and as ErrorReadingGeneralBlock
    // for "any".
    Open(Path("garbage.wib"), "read", CannotOpenAsBslFile);
    Open(Path("garbage.wib"), "any", ErrorReadingGeneralBlock);
  }
  for (int i = 0; i < WibMaxFiles; i++) Open(Path("g" + std::to_string(i) + ".wib"), "new");
}

TEST_F(WibFile, VersionOneFilesAreLocatedWithBoundaryOne) {
  // Two headers without "WIB_" keys, not padded, named by "Image" and by
  // "HeaderID"; the binary length comes from "Size" or the dimensions.
  const float a[4] = {1, 2, 3, 4}, b[2] = {5, 6};
  // Block 5 declares Size = 16, and its 16 data bytes follow the closing "}\n" directly.
  std::string file = "{\nImage = 5 ;\nSize = 16 ;\nDim_1 = 2 ;\nDim_2 = 2 ;\nDataType = Float ;\n"
                     "ByteOrder = LowByteFirst ;\n}\n";
  file.append(reinterpret_cast<const char*>(a), 16);
  // Block 7 takes its number from HeaderID. It has no Size, so its 8 bytes follow from Dim_1 = 2
  // floats.
  file += "\r\n{\nHeaderID = EH:000007:000000:000000 ;\nDim_1 = 2 ;\nDataType = FloatValue ;\n"
          "ByteOrder = LowByteFirst ;\n}\n";
  file.append(reinterpret_cast<const char*>(b), 8);
  const std::string name = Path("v1.wib");
  WriteFile(name, file);
  long s = Open(name, "read");
  int err, status;
  long min, max;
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
  for (const char* key : {"05", "x", "-3"})
    file += std::string("{\nImage = ") + key + " ;\nDim_1 = 1 ;\nDataType = Float ;\n}\n" +
            std::string(4, '\0');
  const std::string name = Path("keys.wib");
  WriteFile(name, file);
  long s = Open(name, "read");
  int err, status;
  long numbers[3] = {0, 0, 0};
  // Only 2 of the 3 keys give a number, and the numbers come back in ascending order.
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
  WriteString(s, 1, 1, "Text", std::string(1500, 'x').c_str());  // two parts, one element
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 2, 1}, {1, 2}), 0);
  ASSERT_EQ(wib_new_header("walk"), 1);
  int err, status;
  // The block's header is copied into the list "walk".
  EXPECT_EQ(wib_read_header(s, 1, 1, "walk", &err, &status), 1);
  Close(s);

  std::vector<std::string> walked;
  const char* key = nullptr;
  const char* value = nullptr;
  for (int first = 1; wib_walk_header("walk", first, &key, &value); first = 0)
    walked.push_back(std::string(key) + "=" + (strlen(value) > 100 ? "long" : value));
  // The walk follows the key order used when writing, with WIB_ keys absent. The 1500-character
  // Text comes back as one joined value, and unmatched keys come last.
  EXPECT_EQ(walked, (std::vector<std::string>{
                        "ByteOrder=LowByteFirst", "DataType=FloatValue", "Dim_1=2", "Dim_2=1",
                        "Title=a title", "HeaderID=EH:000001:000000:000000", "Compression=None",
                        "Image=1", "Size=512", "Text=long", "Zeta=z"}));
  // Starting again gives the first element again; a missing list nothing.
  EXPECT_EQ(wib_walk_header("walk", 1, &key, nullptr), 1);
  EXPECT_STREQ(key, "ByteOrder");
  EXPECT_EQ(wib_walk_header("none", 1, &key, &value), 0);
  wib_free_header("walk");
  // After the list is freed, the walk finds nothing.
  EXPECT_EQ(wib_walk_header("walk", 1, &key, &value), 0);
}

TEST_F(WibFile, ExternalBinaryFiles) {
  const float data[3] = {1.5f, 2.5f, 3.5f};
  // The four leading bytes are skipped through WIB_BinaryFilePosition = 4.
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
  // Rewriting the header in place keeps the reference to the external data.
  WriteString(s, 4, 1, "Note", "rewritten");
  Close(s);
  s = Open(Path("ext.wib"), "read");
  EXPECT_EQ(ReadString(s, 4, 1, "Note"), "rewritten");
  EXPECT_EQ(ReadFloats(s, 4, 1), (std::vector<float>{1.5f, 2.5f, 3.5f}));
  Close(s);
  // Without its position the block is not located.
  std::string bad = header;
  // Overwriting the first eight characters renames the position key, so the block has a file name
  // but no position.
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
  // WIB_BinaryFileName is inserted after the other keys of block 1, so locating the block ignores
  // it. After the rewrite, the data is still read from the file itself.
  PatchBlock(bytes, 1, "Compression", "WIB_BinaryFileName = data.bin ;\r\nCompression");
  WriteFile(Path("stray.wib"), bytes);
  s = Open(Path("stray.wib"), "old");
  WriteString(s, 1, 1, "Note", "rewritten");
  Close(s);
  s = Open(Path("stray.wib"), "read");
  EXPECT_EQ(ReadString(s, 1, 1, "Note"), "rewritten");
  EXPECT_EQ(ReadFloats(s, 1, 1), (std::vector<float>{7, 8, 9}));
  Close(s);

  std::string text = err.Text();
  // Both messages come from opening bad.wib.
  EXPECT_NE(text.find("ERROR: The key \"WIB_BinaryFileName\" requires the key "
                      "\"WIB_BinaryFilePosition\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("   Missing binary file position\n"), std::string::npos);
}

}  // namespace
