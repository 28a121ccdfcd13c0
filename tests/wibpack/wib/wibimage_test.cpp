// The C++ layer over the Wib file library: the file handle, the scope of
// the output settings and reading one image as floats.
#include "wibpack/wibimage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

using testutil::ReadFile;

// The 16 x 8 values from first on.
std::vector<float> Ramp(float first) {
  std::vector<float> data(16 * 8);
  for (size_t k = 0; k < data.size(); k++) data[k] = first + static_cast<float>(k);
  return data;
}

// Writes Ramp(first) as image number of memory into an open stream.
int WriteImage(long stream, long number, int memory, float first) {
  const long dim[3] = {2, 16, 8};
  const std::vector<float> data = Ramp(first);
  int err = RoutineSucceeded, status = status_success;
  wib_write_data(stream, number, memory, dim, data.data(), MFloat, &err, &status);
  return err;
}

bool SameState(const WibOutputState& a, const WibOutputState& b) {
  return a.DataType == b.DataType && a.DataCompression == b.DataCompression &&
         a.DataValueOffset == b.DataValueOffset && a.BslInputByteOrder == b.BslInputByteOrder &&
         a.MaxLineWidth == b.MaxLineWidth && a.MinimumHeaderSize == b.MinimumHeaderSize &&
         a.GeneralBlock == b.GeneralBlock && a.HeaderSize == b.HeaderSize;
}

// A handle left without close() abandons its stream: a file opened "new"
// over another leaves that one as it was; close() replaces it.
TEST(WibImageFile, AbandonedUnlessClosed) {
  testutil::TempDir dir;
  const std::string path = dir.file("a.wib");
  {
    wibimage::File file(path.c_str(), "new");
    ASSERT_TRUE(file.is_open());
    ASSERT_EQ(WriteImage(file.stream(), 1, 1, 10.0f), RoutineSucceeded);
    ASSERT_EQ(file.close(), RoutineSucceeded);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.close(), RoutineSucceeded);  // once more: nothing to do
  }
  const std::string before = ReadFile(path);
  {
    wibimage::File file(path.c_str(), "new");
    ASSERT_TRUE(file.is_open());
    ASSERT_EQ(WriteImage(file.stream(), 2, 1, 20.0f), RoutineSucceeded);
  }  // left early
  EXPECT_EQ(ReadFile(path), before);
  {
    wibimage::File moved(path.c_str(), "new");
    ASSERT_EQ(WriteImage(moved.stream(), 2, 1, 20.0f), RoutineSucceeded);
    wibimage::File file(std::move(moved));
    EXPECT_FALSE(moved.is_open());
    ASSERT_EQ(file.close(), RoutineSucceeded);
  }
  wibimage::File file(path.c_str(), "read");
  int err = 0, status = 0;
  EXPECT_FALSE(wib_test_header(file.stream(), 1, 1, &err, &status));
  EXPECT_TRUE(wib_test_header(file.stream(), 2, 1, &err, &status));
}

// A file that cannot be opened gives an error value and no stream.
TEST(WibImageFile, OpenErrors) {
  testutil::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* mode;
  } cases[] = {{"missing file", dir.file("none.wib"), "read"},
               {"missing file, old", dir.file("none.wib"), "old"},
               {"a directory", dir.path(), "new"}};
  for (const Case& c : cases) {
    wibimage::File file(c.path.c_str(), c.mode);
    EXPECT_FALSE(file.is_open()) << c.name;
    EXPECT_EQ(file.stream(), -1) << c.name;
    EXPECT_NE(file.open_error(), RoutineSucceeded) << c.name;
  }
  EXPECT_EQ(wibimage::File().open_error(), RoutineFailed);
}

// The settings are as they were after the scope, however it is left.
TEST(WibImageOutputSettings, RestoredAtTheEndOfTheScope) {
  WibOutputState before;
  wib_get_output_state(&before);
  const auto change = [](bool early) {
    wibimage::OutputSettingsScope keep;
    wib_set_datatype(UnsignedShort);
    wib_set_datacompression(GzipCompression);
    wib_set_datavalueoffset(5);
    wib_general_block(1);
    wib_set_minimumheadersize(1024);
    if (early) return;
    wib_headersize(0);
    wib_set_max_line_width(60);
  };
  for (bool early : {false, true}) {
    change(early);
    WibOutputState after;
    wib_get_output_state(&after);
    EXPECT_TRUE(SameState(after, before)) << (early ? "left early" : "to its end");
  }
  // What wib_set_output_state puts is what the setters set.
  WibOutputState state = before;
  state.DataCompression = GzipCompression;
  state.GeneralBlock = 1;
  {
    wibimage::OutputSettingsScope keep;
    wib_set_output_state(&state);
    WibOutputState now;
    wib_get_output_state(&now);
    EXPECT_TRUE(SameState(now, state));
  }
}

// Images as floats whatever their stored form (data type, value offset,
// compression); a block that is not there, or a buffer too small, gives an
// error value and no data.
TEST(WibImageRead, FloatImages) {
  testutil::TempDir dir;
  struct Case {
    const char* name;
    long type, offset, compression;
  } cases[] = {{"floats", FloatValue, 0, UnCompressed},
               {"unsigned short with offset", UnsignedShort, -4, UnCompressed},
               {"integers, gzip", SignedInteger, 0, GzipCompression}};
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".wib");
    {
      wibimage::OutputSettingsScope keep;
      wib_set_datatype(c.type);
      wib_set_datavalueoffset(c.offset);
      wib_set_datacompression(c.compression);
      wibimage::File file(path.c_str(), "new");
      ASSERT_EQ(WriteImage(file.stream(), 4, 1, 1.0f), RoutineSucceeded) << c.name;
      ASSERT_EQ(WriteImage(file.stream(), 4, -1, 7.0f), RoutineSucceeded) << c.name;
      ASSERT_EQ(file.close(), RoutineSucceeded) << c.name;
    }
    wibimage::File file(path.c_str(), "read");
    ASSERT_EQ(file.open_error(), RoutineSucceeded) << c.name;
    wibimage::FloatImage image;
    ASSERT_EQ(wibimage::read_float_image(file.stream(), 4, 1, &image), RoutineSucceeded) << c.name;
    EXPECT_EQ(image.dim, (std::vector<long>{2, 16, 8})) << c.name;
    EXPECT_EQ(image.data, Ramp(1.0f)) << c.name;
    ASSERT_EQ(wibimage::read_float_image(file.stream(), 4, -1, &image), RoutineSucceeded) << c.name;
    EXPECT_EQ(image.data, Ramp(7.0f)) << c.name;

    EXPECT_NE(wibimage::read_float_image(file.stream(), 5, 1, &image), RoutineSucceeded) << c.name;
    EXPECT_TRUE(image.dim.empty() && image.data.empty()) << c.name;
    long dim[3] = {2, 16, 8};
    std::vector<float> small(16 * 8 - 1);
    EXPECT_EQ(wibimage::read_float_image(file.stream(), 4, 1, dim, small.data(), small.size()),
              DataBufferTooSmall)
        << c.name;
  }
}

}  // namespace
