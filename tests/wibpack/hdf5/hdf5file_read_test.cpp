// Reading HDF5 files made by h5py and hdf5plugin: series of every element
// type and compression, master files, 2-D datasets, explicit dataset paths,
// header values from NeXus fields, pixel masks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "hdf5_fixtures.h"
#include "testutil.h"

namespace {

using hdf5test::fixture;
using hdf5test::one_to;
using hdf5test::open;
using hdf5test::pixel;
using hdf5test::read_image;
using hdf5test::value_of;
using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// Each fixture must list images 1 to frames in memory 1 only, and each image must be kCols by
// kRows pixels of the stated type, holding pixel() plus the offset.
TEST(Hdf5Read, SeriesOfEveryTypeAndCompression) {
  struct Case {
    const char* file;
    const char* part;
    PixelType type;
    long frames;
    double offset;
    bool modulo_100;  // the 8-bit files hold the rule's values modulo 100
  } cases[] = {
      {"float32.nxs", "", PixelType::Float32, 3, 0.5, false},
      {"uint16_bslz4.h5", "", PixelType::UInt16, 3, 0, false},
      {"uint32_gzip.h5", "", PixelType::UInt32, 3, 7, false},
      {"uint16_lz4.h5", "", PixelType::UInt16, 3, 3, false},
      {"int8.h5", "", PixelType::Int8, 2, 0, true},
      {"uint8.h5", "", PixelType::UInt8, 2, 0, true},
      {"int16.h5", "", PixelType::Int16, 2, 0, false},
      {"int32.h5", "", PixelType::Int32, 2, 0, false},
      {"int64.h5", "", PixelType::Int64, 2, 0, false},
      {"uint64.h5", "", PixelType::UInt64, 2, 0, false},
      {"float64.h5", "", PixelType::Float64, 2, 0, false},
      {"int32_big_endian.h5", "", PixelType::Int32, 3, -500, false},
      {"image2d.h5", "", PixelType::Int16, 1, -20, false},
      {"parts.h5", "/scan/frames", PixelType::Int32, 2, 100, false},
      {"parts.h5", "scan/frames", PixelType::Int32, 2, 100, false},
      {"master/series_master.h5", "", PixelType::UInt32, 5, 0, false},
  };
  for (const Case& c : cases) {
    // The part is the dataset path; "scan/frames" without a leading slash must read the same as
    // "/scan/frames".
    SCOPED_TRACE(std::string(c.file) + "::" + c.part);
    std::string error;
    auto reader = open(fixture(c.file), c.part, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->numbers(1), one_to(c.frames));
    EXPECT_TRUE(reader->numbers(-1).empty());
    EXPECT_TRUE(reader->numbers(2).empty());
    for (long number = 1; number <= c.frames; ++number) {
      ImageShape shape;
      std::vector<double> values = read_image(*reader, 1, number, &shape, &error);
      ASSERT_FALSE(values.empty()) << error;
      // dim_1 counts columns (5), dim_2 rows (6).
      EXPECT_EQ(shape.dim_1, hdf5test::kCols);
      EXPECT_EQ(shape.dim_2, hdf5test::kRows);
      EXPECT_EQ(shape.type, c.type);
      for (long row = 0; row < hdf5test::kRows; ++row)
        for (long col = 0; col < hdf5test::kCols; ++col) {
          double expected = pixel(number - 1, row, col, c.offset);
          // E.g. image 2 row 2 col 3: 1000 + 20 + 3 = 1023, stored as 23.
          if (c.modulo_100) expected = static_cast<double>(static_cast<long>(expected) % 100);
          // Pixels lie row after row: row 1 col 2 is index 1 * 5 + 2 = 7.
          ASSERT_EQ(values[static_cast<size_t>(row * hdf5test::kCols + col)], expected)
              << "image " << number << " row " << row << " col " << col;
        }
    }
  }
}

// Links in a master file must be found relative to the master file, not the working directory, so
// the series is read from "/".
TEST(Hdf5Read, MasterFileFoundFromAnotherWorkingDirectory) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir("/"), 0);
  std::string error;
  auto reader = open(fixture("master/series_master.h5"), "", &error);
  ImageShape shape;
  // The read happens only when the file opened, so chdir back always runs before any assertion can
  // end the test.
  std::vector<double> last = reader ? read_image(*reader, 1, 5, &shape, &error) : std::vector<double>();
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_FALSE(last.empty()) << error;
  // Image 5 is frame 4: pixel(4, 0, 0) = 4000.
  EXPECT_EQ(last[0], pixel(4, 0, 0));
  HeaderValues header;
  ASSERT_TRUE(reader->image(1, 3, &shape, &header, &error)) << error;
  EXPECT_EQ(value_of(header, "PSize_1"), "7.5e-05");
}

// Header values must come in the listed order with nothing more, and no file gives general values.
TEST(Hdf5Read, HeaderValuesInTheFrameworksUnits) {
  struct Case {
    const char* file;
    long number;
    HeaderValues expected;  // in this order, and nothing else
  } cases[] = {
      {"float32.nxs", 2,
       {{"Center_1", "2.5"},
        {"Center_2", "3.25"},
        {"PSize_1", "7.5e-05"},
        {"PSize_2", "0.000172"},
        {"SampleDistance", "0.15"},
        {"WaveLength", "1.5e-10"},
        {"Title", "float series"},
        {"count_time", "0.1 s"},
        {"description", "test detector"}}},
      // Centres given in mm, a distance one a frame.
      {"uint16_bslz4.h5", 1,
       {{"Center_1", "2.5"}, {"Center_2", "3.5"}, {"PSize_1", "0.0001"}, {"PSize_2", "0.0001"},
        {"SampleDistance", "1"}}},
      {"uint16_bslz4.h5", 3,
       {{"Center_1", "2.5"}, {"Center_2", "3.5"}, {"PSize_1", "0.0001"}, {"PSize_2", "0.0001"},
        {"SampleDistance", "2"}}},
      {"uint32_gzip.h5", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " image " + std::to_string(c.number));
    std::string error;
    auto reader = open(fixture(c.file), "", &error);
    ASSERT_TRUE(reader) << error;
    ImageShape shape;
    HeaderValues header;
    ASSERT_TRUE(reader->image(1, c.number, &shape, &header, &error)) << error;
    // Comparing the whole vector checks order as well as contents; uint32_gzip.h5 gives none.
    EXPECT_EQ(header, c.expected);
    EXPECT_TRUE(reader->general().empty());
  }
}

// Pixels named by the mask, or past the value limits, read as the Dummy value the header gives.
TEST(Hdf5Read, MaskedAndSaturatedPixelsGetTheDummy) {
  struct Case {
    const char* file;
    double offset;
    const char* dummy_text;
    double dummy;
    // Decides from the pixel's frame, position and raw value whether it reads as the dummy.
    bool (*masked)(long frame, long row, long col, double raw);
  } cases[] = {
      {"uint32_bslz4.h5", 0, "4294967295", 4294967295.0,
       [](long, long row, long col, double raw) {
         // E.g. image 3 row 4 col 3: 2000 + 40 + 3 = 2043, so it reads as the dummy.
         return (row == 1 && col == 2) || (row == 4 && col == 0) || raw >= 2043;
       }},
      {"float32_underload.h5", 0.5, "-3.40282347e+38", -static_cast<double>(std::numeric_limits<float>::max()),
       [](long, long row, long col, double raw) { return (row == 5 && col == 4) || raw <= 11.5; }},
      {"int16_own_dummy.h5", -30, "-1", -1,
       [](long, long, long, double raw) { return raw >= 1020; }},
  };
  for (const Case& c : cases) {
    std::string error;
    auto reader = open(fixture(c.file), "", &error);
    ASSERT_TRUE(reader) << error;
    for (long number = 1; number <= 3; ++number) {
      SCOPED_TRACE(std::string(c.file) + " image " + std::to_string(number));
      ImageShape shape;
      HeaderValues header;
      ASSERT_TRUE(reader->image(1, number, &shape, &header, &error)) << error;
      EXPECT_EQ(value_of(header, "Dummy"), c.dummy_text);
      std::vector<double> values = read_image(*reader, 1, number, &shape, &error);
      ASSERT_FALSE(values.empty()) << error;
      for (long row = 0; row < hdf5test::kRows; ++row)
        for (long col = 0; col < hdf5test::kCols; ++col) {
          double raw = pixel(number - 1, row, col, c.offset);
          // In float32_underload, frame 0 row 1 col 1 is 11 + 0.5 = 11.5, within the limit, so
          // dummy; in int16_own_dummy, frame 1 row 5 col 0 is 1050 - 30 = 1020, so -1.
          double expected = c.masked(number - 1, row, col, raw) ? c.dummy : raw;
          EXPECT_EQ(values[static_cast<size_t>(row * hdf5test::kCols + col)], expected)
              << "row " << row << " col " << col;
        }
    }
  }
}

TEST(Hdf5Read, FiltersFoundWhenThePluginPathNamesAnotherFolder) {
  testutil::TempDir empty;
  // An empty folder in HDF5_PLUGIN_PATH must not stop the bitshuffle frames from being decoded.
  setenv("HDF5_PLUGIN_PATH", empty.path().c_str(), 1);
  std::string error;
  auto reader = open(fixture("uint16_bslz4.h5"), "", &error);
  ASSERT_TRUE(reader) << error;
  ImageShape shape;
  std::vector<double> values = read_image(*reader, 1, 2, &shape, &error);
  ASSERT_FALSE(values.empty()) << error;
  // Index 7 is row 1 col 2 of image 2: 1000 + 10 + 2 = 1012.
  EXPECT_EQ(values[7], pixel(1, 1, 2));
  unsetenv("HDF5_PLUGIN_PATH");
}

TEST(Hdf5Read, ImagesOutsideTheSeriesAreRefused) {
  std::string error;
  auto reader = open(fixture("image2d.h5"), "", &error);
  ASSERT_TRUE(reader) << error;
  struct Case {
    long memory, number;
  } cases[] = {{1, 0}, {1, 2}, {-1, 1}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.memory) + ":" + std::to_string(c.number));
    ImageShape shape;
    HeaderValues header;
    error.clear();
    EXPECT_FALSE(reader->image(c.memory, c.number, &shape, &header, &error));
    EXPECT_EQ(error, fixture("image2d.h5") + ": has no image " + std::to_string(c.number) +
                         " in memory " + std::to_string(c.memory));
    unsigned char buffer[1];
    error.clear();
    EXPECT_FALSE(reader->read(c.memory, c.number, buffer, sizeof buffer, &error));
    EXPECT_NE(error.find("has no image"), std::string::npos) << error;
  }
  ImageShape shape;
  HeaderValues header;
  ASSERT_TRUE(reader->image(1, 1, &shape, &header, &error));
  // One 5 by 6 image of int16 is 30 * 2 = 60 bytes, so a 6-byte buffer is refused, naming both
  // sizes.
  std::vector<int16_t> short_buffer(3);
  EXPECT_FALSE(reader->read(1, 1, short_buffer.data(), 6, &error));
  EXPECT_EQ(error, fixture("image2d.h5") + ": image 1 holds 60 bytes, 6 asked for");
}

TEST(Hdf5Format, RecognisesBySignatureAndWritesByExtension) {
  const imagefile::Format& format = hdf5file::hdf5_format();
  EXPECT_STREQ(format.name, "HDF5");
  std::string head = testutil::ReadFile(fixture("float32.nxs")).substr(0, 512);
  // The first 512 bytes of a real file are recognised; the table shows all 8 signature bytes are
  // needed, so 7 are not enough.
  EXPECT_TRUE(format.recognises(reinterpret_cast<const unsigned char*>(head.data()), head.size()));
  struct Head {
    std::string bytes;
    bool hdf5;
  } heads[] = {
      {std::string("\x89HDF\r\n\x1a\n", 8), true},
      {std::string("\x89HDF\r\n\x1a", 7), false},
      {"{\r\nHeaderID = EH:000001:000000:000000 ;", false},
      {"", false},
  };
  for (const Head& h : heads)
    EXPECT_EQ(format.recognises(reinterpret_cast<const unsigned char*>(h.bytes.data()), h.bytes.size()),
              h.hdf5)
        << h.bytes;
  struct Name {
    const char* name;
    bool hdf5;
  } names[] = {{"out.h5", true},   {"out.hdf5", true}, {"out.nxs", true},  {"out.nx", true},
               {"OUT.H5", true},   {"a/b.c/x.NXS", true}, {"out.wib", false}, {"h5", false},
               {".h5x", false},    {"out.h5.gz", false}, {"out", false},    {"nx", false}};
  // Names are matched by their last extension without regard to case; a dot in a folder name does
  // not count, and ".h5x", ".h5.gz" or a bare "h5" are not HDF5.
  for (const Name& n : names) EXPECT_EQ(format.writes_name(n.name), n.hdf5) << n.name;
}

}  // namespace
