/*
 * Tests reading BSL data through the Wib stream calls. Each test writes raw float files and a text
 * header into a temporary directory: two title lines, then for each memory a line of ten numbers
 * followed by the name of its binary file. It then opens the header with wib_open_data_file and
 * checks frame ranges, dimensions, header strings and the bslio table. Frames builds the binary
 * data so that every value shows its frame, and a read can be compared byte for byte with a slice
 * of the same string. TearDown calls wib_free_data_file and resets the BSL input byte order, so a
 * test's setting does not reach the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/bslio.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

using testutil::WriteFile;

// Frame f of a BSL data file: value f * 1000 + i % 977 at index i.
std::string Frames(long n1, long n2, long frames, bool swap = false) {
  // Holds n1 * n2 * frames floats; for 512 x 256 x 3 that is 393216 values, or 1572864 bytes.
  std::vector<float> v(static_cast<size_t>(n1 * n2 * frames));
  // Index i lies in frame i / (n1 * n2) counted from 0, and the + 1 numbers frames from 1: for 4 x
  // 3 frames, i = 13 is frame 2, position 1, value 2001.
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<float>(static_cast<long>(i) / (n1 * n2) + 1) * 1000 +
           static_cast<float>(i % static_cast<size_t>(n1 * n2) % 977);
  // Byte-swaps the floats in place, 4 bytes each; the tests pass true on a LowByteFirst host, so
  // the file always holds high-byte-first data.
  if (swap) wib_bswap(v.data(), v.data(), 4, v.size());
  // The raw bytes, 4 per float, in the order WriteFile puts them on disk.
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

class Bsl : public ::testing::Test {
 protected:
  // The data file table and the byte order setting outlive a test, so they are reset here whether
  // the test passed or stopped at an ASSERT.
  void TearDown() override {
    wib_free_data_file();
    wib_set_bsl_input_byteorder(0);
  }
  // A failed read is reported through EXPECT with the error text, and whatever the image holds is
  // returned, so the caller's size checks still run.
  std::vector<float> Read(long stream, long frame, int memory, std::vector<long>* pdim) {
    wibimage::FloatImage image;
    const int err = wibimage::read_float_image(stream, frame, memory, &image);
    EXPECT_EQ(err, RoutineSucceeded) << wib_report_data_error(err);
    *pdim = image.dim;
    return image.data;
  }
  testutil::TempDir dir_;
};

// The title lines carry leading and trailing spaces that the Title and SubTitle strings must not
// keep.
TEST_F(Bsl, TheExampleHeaderGivesThreeFramesOfOneMemory) {
  WriteFile(dir_.file("X01000.DAT"), Frames(512, 256, 3));
  WriteFile(dir_.file("X00000.000"),
            "  The first title  \r\nsecond title\r\n 512 256 3 0 1 0 0 0 0 0 \r\nX01000.DAT\r\n");
  int err, status;
  long s = wib_open_data_file(dir_.file("X00000.000").c_str(), "read", &err, &status);
  ASSERT_EQ(err, RoutineSucceeded);
  ASSERT_GE(s, 0);
  long min, max;
  EXPECT_EQ(wib_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(min, 1);
  EXPECT_EQ(max, 3);
  const std::string expected = Frames(512, 256, 3);
  for (long f = 1; f <= 3; f++) {
    std::vector<long> dim;
    std::vector<float> v = Read(s, f, 1, &dim);
    // The first entry is the number of dimensions, followed by 512 and 256 from the header.
    EXPECT_EQ(dim, (std::vector<long>{2, 512, 256}));
    ASSERT_EQ(v.size(), 512u * 256u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4),
              expected.substr(static_cast<size_t>(f - 1) * 524288, 524288));
    const char* title = nullptr;
    wib_read_header_string(s, f, 1, "Title", &title, &err, &status);
    EXPECT_STREQ(title, "The first title");
    wib_read_header_string(s, f, 1, "SubTitle", &title, &err, &status);
    EXPECT_STREQ(title, "second title");
  }
  // The path is found as the stream already open for reading, but asking for it in "old" mode
  // gives IncompatibleOpeningModes.
  EXPECT_EQ(wib_search_stream(dir_.file("X00000.000").c_str(), "old", &err, &status), s);
  EXPECT_EQ(err, IncompatibleOpeningModes);  // a BSL file is read only
  wib_close_data_file(s, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);

  // The table of bslio itself.
  int entry = open_bsl_file(dir_.file("X00000.000").c_str(), "read");
  ASSERT_GE(entry, 0);
  const BslFile* bsl = bsl_file(entry);
  ASSERT_NE(bsl, nullptr);
  EXPECT_EQ(bsl->Path, dir_.path() + "/");
  ASSERT_EQ(bsl->MemoryList.size(), 1u);
  const BslMemory& m = bsl->MemoryList[0];
  EXPECT_EQ(m.MemoryKey, "1");
  EXPECT_EQ(m.FileName, "X01000.DAT");
  // The number line is kept with its surrounding spaces trimmed.
  EXPECT_EQ(m.Indicator, "512 256 3 0 1 0 0 0 0 0");
  ASSERT_EQ(m.FrameList.size(), 3u);
  for (unsigned long f = 0; f < 3; f++) {
    EXPECT_EQ(m.FrameList[f].FrameKey, std::to_string(f + 1));
    // Frames lie back to back in the binary file: 0, 524288 and 1048576.
    EXPECT_EQ(m.FrameList[f].DataSpec.BinaryFilePos, f * 524288);
    EXPECT_EQ(m.FrameList[f].DataSpec.BinaryFileLen, 524288u);
    EXPECT_EQ(m.FrameList[f].DataSpec.BinaryFileName, dir_.file("X01000.DAT"));
  }
  EXPECT_EQ(close_bsl_file(entry), 0);
  // After closing, the entry number no longer resolves to a table entry.
  EXPECT_EQ(bsl_file(entry), nullptr);
}

TEST_F(Bsl, HighByteFirstDataAndSeveralMemories) {
  WriteFile(dir_.file("A.DAT"), Frames(4, 3, 2, wib_byteorder() == LowByteFirst));
  WriteFile(dir_.file("B.DAT"), Frames(2, 2, 1, wib_byteorder() == LowByteFirst));
  WriteFile(dir_.file("H.000"), "t1\nt2\n4 3 2 0 0 0 0 0 0 0\nA.DAT\n2 2 1 0 0 0 0 0 0 0\nB.DAT\n");
  // Set before opening; frame 2 reads as 2000 to 2011 only because the data are taken as high byte
  // first.
  wib_set_bsl_input_byteorder(HighByteFirst);
  int err, status;
  long s = wib_open_data_file(dir_.file("H.000").c_str(), "old", &err, &status);
  ASSERT_EQ(err, RoutineSucceeded);
  std::vector<long> dim;
  std::vector<float> v = Read(s, 2, 1, &dim);
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0], 2000.f);
  EXPECT_EQ(v[11], 2011.f);
  const char* order = nullptr;
  wib_read_header_string(s, 2, 1, "ByteOrder", &order, &err, &status);
  EXPECT_STREQ(order, "HighByteFirst");
  // Memory 2 (B.DAT) holds one frame, so frame 1 is there and frame 2 is not.
  EXPECT_EQ(wib_test_header(s, 1, 2, &err, &status), 1);  // memory 2: Image.Psd.2
  EXPECT_EQ(wib_test_header(s, 2, 2, &err, &status), 0);
  // The byte order was fixed when the file was opened; the header of a
  // frame stays in memory when other frames are read.
  wib_set_bsl_input_byteorder(0);
  v = Read(s, 1, 2, &dim);
  EXPECT_EQ(dim, (std::vector<long>{2, 2, 2}));
  EXPECT_EQ(v, (std::vector<float>{1000, 1001, 1002, 1003}));
  wib_read_header_string(s, 2, 1, "ByteOrder", &order, &err, &status);
  EXPECT_STREQ(order, "HighByteFirst");
  // Nothing can be written: the change fails when it would go to disk.
  EXPECT_EQ(wib_write_header_string(s, 2, 1, "Note", "lost", &err, &status), 1);
  testutil::Capture capture(stderr);
  wib_close_data_file(s, &err, &status);
  EXPECT_EQ(err, WriteDataError);
  EXPECT_EQ(status, status_error);
  // Closing again does not repeat the write error.
  wib_close_data_file(s, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_NE(capture.Text().find("is opened for reading only"), std::string::npos);
}

TEST_F(Bsl, BadHeaderFiles) {
  WriteFile(dir_.file("D.DAT"), Frames(4, 4, 2));
  struct Case {
    const char* what;
    const char* text;
    int err;
  };
  // Each header breaks one rule of the format: too few lines, nine numbers instead of ten, a zero
  // or negative size, a value beyond the range of a long, or binary bytes.
  const Case cases[] = {
      {"one title line", "only one line\n", CannotOpenAsBslFile},
      {"nine numbers", "a\nb\n4 4 2 0 0 0 0 0 0\nD.DAT\n", CannotOpenAsBslFile},
      {"zero size", "a\nb\n0 4 2 0 0 0 0 0 0 0\nD.DAT\n", CannotOpenAsBslFile},
      {"negative frames", "a\nb\n4 4 -2 0 0 0 0 0 0 0\nD.DAT\n", CannotOpenAsBslFile},
      {"number too large", "a\nb\n4 99999999999999999999 2 0 0 0 0 0 0 0\nD.DAT\n",
       CannotOpenAsBslFile},
      {"binary data", "\x01\x02\x03\n\x00\x00\n", CannotOpenAsBslFile},
  };
  testutil::Capture capture(stderr);
  // A header that cannot be read gives the stream number it was to have
  // (the entry is not kept: every case gets the same one).
  int err, status;
  for (const Case& c : cases) {
    WriteFile(dir_.file("bad.000"), c.text);
    // Every case returns stream 0 with CannotOpenAsBslFile.
    EXPECT_EQ(wib_open_data_file(dir_.file("bad.000").c_str(), "read", &err, &status), 0)
        << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(status, status_error);
  }
  // Closing stream 0 still succeeds although no header was kept for it.
  wib_close_data_file(0, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  // A BSL file cannot be opened for writing.
  WriteFile(dir_.file("one.000"), "a\nb\n4 4 1 0 0 0 0 0 0 0\nD.DAT\n");
  // A mode other than "read" or "old" fails with -1 and ErrorReadingGeneralBlock.
  EXPECT_EQ(wib_open_data_file(dir_.file("one.000").c_str(), "any", &err, &status), -1);
  EXPECT_EQ(err, ErrorReadingGeneralBlock);
  // Drains the captured error messages without checking them.
  capture.Text();
}

// Frames the header states but the binary file lacks are kept and fail
// when they are read; of a count far beyond the file, only 4096 frames
// after those in the file are kept.
TEST_F(Bsl, MissingFramesFailWhenRead) {
  // A 4 x 4 frame is 64 bytes, so 128 bytes of frames plus 30 stray bytes hold two whole frames.
  WriteFile(dir_.file("D.DAT"), Frames(4, 4, 2) + std::string(30, 'x'));  // 2 and a part
  // Four memories: 5 frames in D.DAT, 3 in a file that does not exist, 10^12 in D.DAT again, and a
  // last number line with no file name.
  WriteFile(dir_.file("many.000"),
            "a\nb\n4 4 5 0 0 0 0 0 0 0\nD.DAT\n4 4 3 0 0 0 0 0 0 0\nNONE.DAT\n"
            "4 4 1000000000000 0 0 0 0 0 0 0\nD.DAT\n4 4 1 0 0 0 0 0 0 0\n");
  testutil::Capture capture(stderr);
  int err, status;
  long s = wib_open_data_file(dir_.file("many.000").c_str(), "read", &err, &status);
  ASSERT_EQ(err, RoutineSucceeded);
  struct {
    int memory;
    long max;
    std::vector<long> readable, failing;
  } cases[] = {
      {1, 5, {1, 2}, {3, 4, 5}},
      {2, 3, {}, {1, 3}},
      {3, 2 + 4096, {1, 2}, {3, 4098}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    long min = 0, max = 0;
    EXPECT_EQ(wib_search_minmax_number(s, c.memory, &min, &max, &err, &status), 1);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(max, c.max);
    for (long f : c.readable) {
      std::vector<long> dim;
      EXPECT_EQ(Read(s, f, c.memory, &dim).size(), 16u) << f;
    }
    for (long f : c.failing) {
      long* dim = nullptr;
      size_t size = 0;
      void* data = nullptr;
      // Called directly instead of Read, because Read would report the expected failure as a test
      // error.
      wib_read_data(s, f, c.memory, &dim, &size, &data, MFloat, &err, &status);
      EXPECT_EQ(err, CouldNotGetBinaryArray) << f;
      EXPECT_EQ(status, status_error);
    }
  }
  // The last number line has no file name, so memory 4 has no frame 1.
  EXPECT_EQ(wib_test_header(s, 1, 4, &err, &status), 0);
  wib_close_data_file(s, &err, &status);
  const std::string text = capture.Text();
  EXPECT_NE(text.find("WARNING: " + dir_.file("D.DAT") + " holds 2 of 5 frames\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WARNING: " + dir_.file("NONE.DAT") + " holds 0 of 3 frames\n"),
            std::string::npos);
  EXPECT_NE(text.find("WARNING: " + dir_.file("D.DAT") +
                      " holds 2 of 1000000000000 frames; 4098 are kept\n"),
            std::string::npos);
}

}  // namespace
