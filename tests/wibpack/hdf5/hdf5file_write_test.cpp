// Writing HDF5 files: what h5py finds in them by the NeXus default rule,
// what our reader reads back (pixels, variances, header keys), and the
// images a file refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "hdf5_fixtures.h"
#include "testutil.h"

namespace {

using hdf5test::one_to;
using hdf5test::read_image;
using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

constexpr long kDim1 = 7;  // columns
constexpr long kDim2 = 4;  // rows

// Builds write options with only the compression set and asks the HDF5 format for a writer;
// callers treat a null result as failure and read the reason from `*error`.
std::unique_ptr<imagefile::Writer> create(const std::string& path, const std::string& compression,
                                          std::string* error) {
  imagefile::WriteOptions options;
  options.compression = compression;
  return hdf5file::hdf5_format().create(path, options, error);
}

// Pixels of image `number` (from 1) of `memory` in `type`, raw.
std::vector<unsigned char> pixels(PixelType type, long memory, long number) {
  size_t size = imagefile::pixel_type_size(type);
  // One buffer of 7 x 4 = 28 pixels of the type's size; it starts zeroed, so a type the switch
  // rejects gives zero bytes as well as a test failure.
  std::vector<unsigned char> raw(static_cast<size_t>(kDim1 * kDim2) * size);
  for (long i = 0; i < kDim1 * kDim2; ++i) {
    // Image pixels take number * 100 + i, so pixel 5 of image 2 holds 205; variance pixels take
    // 0.25 * (i + number), so pixel 3 of image 1 holds 1.0, a quarter step that float32 holds
    // exactly.
    double value = memory == 1 ? number * 100 + i : 0.25 * static_cast<double>(i + number);
    unsigned char* p = raw.data() + static_cast<size_t>(i) * size;
    // Copies the typed value into the byte buffer with memcpy, so no typed store is made at an
    // offset that may not be aligned for that type.
    auto put = [p](auto v) { std::memcpy(p, &v, sizeof v); };
    switch (type) {
      case PixelType::UInt16: put(static_cast<uint16_t>(value)); break;
      case PixelType::UInt32: put(static_cast<uint32_t>(value)); break;
      // Int32 pixels hold the negated value, which is why the int32 case expects h5py's sum to be
      // -17934.0.
      case PixelType::Int32: put(static_cast<int32_t>(-value)); break;
      case PixelType::Float32: put(static_cast<float>(value)); break;
      case PixelType::Float64: put(value); break;
      default: ADD_FAILURE() << "type not used here";
    }
  }
  return raw;
}

// Header values of image `number`: geometry the same in every image or one
// a frame, values with units, keys in some images only, odd key names.
HeaderValues header_of(long number) {
  HeaderValues header = {
      {"Dim_1", std::to_string(kDim1)},
      {"Dim_2", std::to_string(kDim2)},
      {"DataType", "FloatValue"},
      {"Dummy", "-1"},
      {"DDummy", "0.1"},
      {"Center_1", "512.5"},
      {"Center_2", std::to_string(100 + number)},
      {"PSize_1", "7.5e-05"},
      {"PSize_2", "75 um"},
      {"SampleDistance", "1.5"},
      {"WaveLength", "1e-10"},
      {"Title", "round trip"},
      {"Time", "2026-12-13 17:00:00"},
      {"ExposureTime", number == 2 ? "0.75" : "0.5"},
      {"a/b %2F", "slashes"},
      {"History-1", "kelo_filter in.wib out.h5"},
  };
  // Only image 2 carries this key, and its ExposureTime differs too, so the read-back check shows
  // that keys are kept per image and not merged across the series.
  if (number == 2) header.emplace_back("OnlyInTwo", "2");
  return header;
}

// Header values of the variances of image `number`: their own, kept apart
// from those of the image (one the same in every image, one a frame).
HeaderValues variance_header_of(long number) {
  // Dummy -2 differs from the image's -1, so a reader that mixed the two headers would fail the
  // comparison.
  return {{"Dummy", "-2"}, {"Variances", "of image " + std::to_string(number)}};
}

// The values a reader gives back: those written less the keys the dataset
// itself defines.
HeaderValues sorted_without_layout(HeaderValues header) {
  // Dim_1, Dim_2 and DataType are dropped from both sides, and the sort makes the comparison
  // ignore the order the reader returns keys in.
  header.erase(std::remove_if(header.begin(), header.end(),
                              [](const std::pair<std::string, std::string>& pair) {
                                return pair.first == "Dim_1" || pair.first == "Dim_2" ||
                                       pair.first == "DataType";
                              }),
               header.end());
  std::sort(header.begin(), header.end());
  return header;
}

TEST(Hdf5Write, ReadBackByH5pyAndByOurReader) {
  struct Case {
    const char* compression;
    PixelType type;
    const char* dtype;    // as numpy names it
    const char* filters;  // as h5py lists them
    // Each memory-1 image sums to 2800 * number + 378 (0 + ... + 27 = 378), so images 1 to 3 give
    // 2800 * 6 + 3 * 378 = 17934.
    const char* sum;      // of the three images, as h5py adds them
  } cases[] = {
      {"", PixelType::Float32, "float32", "[]", "17934.0"},
      {"gzip", PixelType::UInt32, "uint32", "[1]", "17934.0"},
      {"bslz4", PixelType::UInt16, "uint16", "[32008]", "17934.0"},
      {"bslz4", PixelType::Int32, "int32", "[32008]", "-17934.0"},
      {"gzip", PixelType::Float64, "float64", "[1]", "17934.0"},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compression) + " " + c.dtype);
    // Each case gets its own file, for example out_gzipuint32.h5; the uncompressed case is
    // out_float32.h5.
    std::string path = dir.file(std::string("out_") + c.compression + c.dtype + ".h5");
    std::string error;
    auto writer = create(path, c.compression, &error);
    ASSERT_TRUE(writer) << error;
    HeaderValues general = {{"Title", "round trip"}, {"History-1", "kelo_filter in.wib out.h5"}};
    ASSERT_TRUE(writer->set_general(general, &error)) << error;
    ImageShape shape;
    shape.dim_1 = kDim1;
    shape.dim_2 = kDim2;
    // Image n and its variance n are written in turn. shape.type is set again on each pass because
    // the variance write switches it to Float32.
    for (long number = 1; number <= 3; ++number) {
      shape.type = c.type;
      ASSERT_TRUE(writer->write(1, number, header_of(number), shape,
                                pixels(c.type, 1, number).data(), &error))
          << error;
      shape.type = PixelType::Float32;
      ASSERT_TRUE(writer->write(-1, number, variance_header_of(number), shape,
                                pixels(PixelType::Float32, -1, number).data(), &error))
          << error;
    }
    // The writer must finish before it is released; only then are the file's contents read back by
    // h5py and by our reader.
    ASSERT_TRUE(writer->finish(&error)) << error;
    writer.reset();

    // What a NeXus reader finds.
    testutil::RunResult shown = testutil::Run(std::string("/usr/bin/python3 ") + KELO_HDF5_SCRIPT +
                                              " show '" + path + "'");
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    // The units come from the written values: PSize_1 in m, Center_1 in pixel, SampleDistance and
    // WaveLength in m. Center_2 and ExposureTime, which change from frame to frame, are not among
    // these lines.
    EXPECT_EQ(shown.out, std::string("signal /entry/data/data (3, 4, 7) ") + c.dtype +
                             " (1, 4, 7)\n"
                             "classes NXentry NXdata\n"
                             "sum " + c.sum + "\n"
                             "filters " + c.filters + "\n"
                             "variance (3, 4, 7) \n"
                             "title round trip \n"
                             "instrument/detector/x_pixel_size 7.5e-05 m\n"
                             "instrument/detector/beam_center_x 512.5 pixel\n"
                             "instrument/detector/distance 1.5 m\n"
                             "instrument/beam/incident_wavelength 1e-10 m\n");

    // What our reader reads back.
    auto reader = hdf5file::hdf5_format().open(path, "", &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->numbers(1), one_to(3));
    EXPECT_EQ(reader->numbers(-1), one_to(3));
    // The reader reports the compression name the file was written with; the uncompressed case
    // expects the empty string.
    EXPECT_EQ(reader->compression(), c.compression) << "the compression to add images in";
    EXPECT_EQ(reader->general(), general);
    for (long memory : {1L, -1L})
      for (long number = 1; number <= 3; ++number) {
        SCOPED_TRACE("memory " + std::to_string(memory) + " image " + std::to_string(number));
        HeaderValues header;
        // `shape` is reused from writing and overwritten here with what the reader finds.
        ASSERT_TRUE(reader->image(memory, number, &shape, &header, &error)) << error;
        EXPECT_EQ(sorted_without_layout(header),
                  sorted_without_layout(memory == 1 ? header_of(number) : variance_header_of(number)));
        EXPECT_EQ(shape.dim_1, kDim1);
        EXPECT_EQ(shape.dim_2, kDim2);
        PixelType type = memory == 1 ? c.type : PixelType::Float32;
        EXPECT_EQ(shape.type, type);
        std::vector<unsigned char> raw(static_cast<size_t>(kDim1 * kDim2) *
                                       imagefile::pixel_type_size(type));
        ASSERT_TRUE(reader->read(memory, number, raw.data(), raw.size(), &error)) << error;
        // Pixels must come back byte for byte, variances as Float32 whatever the image type.
        EXPECT_EQ(raw, pixels(type, memory, number));
      }
  }
}

// The file holds no times of its own: the same images written a second
// later give the same bytes, so that a series filtered again can be
// compared with its first run by checksums.
TEST(Hdf5Write, TheSameImagesGiveTheSameBytes) {
  testutil::TempDir first, second;
  auto write = [](const std::string& path) {
    std::string error;
    auto writer = create(path, "gzip", &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->set_general({{"Title", "again"}}, &error)) << error;
    // Aggregate order is dim_1, dim_2, type.
    ImageShape shape{kDim1, kDim2, PixelType::UInt32};
    for (long number = 1; number <= 2; ++number)
      ASSERT_TRUE(writer->write(1, number, header_of(number), shape,
                                pixels(shape.type, 1, number).data(), &error))
          << error;
    ASSERT_TRUE(writer->finish(&error)) << error;
  };
  write(first.file("out.h5"));
  // The pause is over one second, so a timestamp stored at second resolution would differ between
  // the two files and the whole-file comparison would catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  write(second.file("out.h5"));
  EXPECT_TRUE(testutil::ReadFile(first.file("out.h5")) == testutil::ReadFile(second.file("out.h5")));
}

TEST(Hdf5Write, ImagesThatDoNotFitAreRefused) {
  testutil::TempDir dir;
  std::string path = dir.file("refusals.nxs");
  std::string error;
  auto writer = create(path, "", &error);
  ASSERT_TRUE(writer) << error;
  ImageShape shape;
  shape.dim_1 = kDim1;
  shape.dim_2 = kDim2;
  shape.type = PixelType::Float32;
  std::vector<unsigned char> data = pixels(PixelType::Float32, 1, 1);
  // The other_size case is 8 x 4 = 32 float32 pixels, more than `data` holds; `big` (112 floats)
  // keeps that write inside a buffer.
  std::vector<unsigned char> big(data.size() * 4);
  ImageShape other_size = shape;
  other_size.dim_1 = kDim1 + 1;
  ImageShape other_type = shape;
  other_type.type = PixelType::UInt16;
  ImageShape empty = shape;
  // Zero rows: an image with no pixels, refused before any ordering rule applies.
  empty.dim_2 = 0;
  struct Case {
    long memory, number;
    ImageShape shape;
    bool ok;
    std::string message;  // after "<path>: "
  } cases[] = {
      {1, 2, empty, false, "image 2 has no pixels"},
      // The first image may have any number; the others follow it.
      {1, 2, shape, true, ""},
      {1, 2, shape, false, "image 2 of memory 1 is written already"},
      {1, 1, shape, false, "image 1 of memory 1 comes before image 2, the first of the file"},
      {1, 5, shape, false,
       "image 5 of memory 1 would leave images 3 to 4 missing: the images of an HDF5 file follow "
       "one another without gaps"},
      {1, 4, shape, false,
       "image 4 of memory 1 would leave image 3 missing: the images of an HDF5 file follow one "
       "another without gaps"},
      {1, 3, other_size, false, "image 3 has 8 x 4 pixels, the images of the file 7 x 4"},
      {1, 3, other_type, false, "image 3 holds uint16 pixels, the data of the file float32"},
      {2, 1, shape, false,
       "HDF5 files hold images (memory 1) and their variances (memory -1), not memory 2"},
      {-1, 3, shape, true, ""},
      {-1, 5, shape, false,
       "image 5 of memory -1 would leave image 4 missing: the images of an HDF5 file follow one "
       "another without gaps"},
      {1, 3, shape, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.memory) + ":" + std::to_string(c.number));
    // Cleared so an accepted write can be checked to leave the error empty.
    error.clear();
    // Only the wider shape needs the larger buffer.
    const void* bytes = c.shape.dim_1 > kDim1 ? big.data() : data.data();
    EXPECT_EQ(writer->write(c.memory, c.number, {}, c.shape, bytes, &error), c.ok);
    // Each refusal is prefixed with the file path and ": ".
    EXPECT_EQ(error, c.ok ? "" : path + ": " + c.message);
  }
  // What was refused left the file as it was.
  ASSERT_TRUE(writer->finish(&error)) << error;
  auto reader = hdf5file::hdf5_format().open(path, "", &error);
  ASSERT_TRUE(reader) << error;
  // The refused writes left no trace: memory 1 holds 2 and 3, memory -1 only 3.
  EXPECT_EQ(reader->numbers(1), (std::vector<long>{2, 3}));
  EXPECT_EQ(reader->numbers(-1), (std::vector<long>{3}));
  // The images read back under their numbers; h5py finds the first number.
  std::vector<unsigned char> raw(data.size());
  // Images 2 and 3 were both written from `data`, so each must read back equal to it.
  for (long number : {2, 3}) {
    ImageShape read_shape;
    imagefile::HeaderValues header;
    EXPECT_TRUE(reader->image(1, number, &read_shape, &header, &error)) << error;
    EXPECT_TRUE(reader->read(1, number, raw.data(), raw.size(), &error)) << error;
    EXPECT_EQ(raw, data);
  }
  // Image 1 was refused, so reading it fails with this message; image 4 was never written, and
  // only the failure is checked.
  EXPECT_FALSE(reader->read(1, 1, raw.data(), raw.size(), &error));
  EXPECT_EQ(error, path + ": has no image 1 in memory 1");
  EXPECT_FALSE(reader->read(1, 4, raw.data(), raw.size(), &error));
  const testutil::RunResult r = testutil::Run(
      "/usr/bin/python3 -c \"import h5py; f = h5py.File('" + path +
      "', 'r'); print(f['entry/data/data'].attrs['first_image_number'], "
      "f['entry/data/variance'].attrs['first_image_number'], f['entry/data/data'].shape)\"");
  // Each dataset stores its own first number as an attribute, and the data dataset holds two
  // images.
  EXPECT_EQ(r.out, "2 3 (2, 4, 7)\n") << r.err;
}

TEST(Hdf5Write, FilesThatCannotBeMade) {
  testutil::TempDir dir;
  struct Case {
    std::string path;
    const char* compression;
    std::string message;  // the start of it, after "<path>: "
  } cases[] = {
      {dir.file("out.h5"), "zip",
       "the compression \"zip\" is not one of HDF5 files (\"gzip\", \"zlib\" or \"bslz4\")"},
      {dir.file("no/such/folder/out.h5"), "", "cannot be created as an HDF5 file (HDF5: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Errors must come back only through `error`; anything the writer or library prints on
    // standard error fails the test.
    testutil::Capture err(stderr);
    std::string error;
    EXPECT_FALSE(create(c.path, c.compression, &error));
    std::string start = c.path + ": " + c.message;
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    EXPECT_EQ(err.Text(), "");
  }
}

}  // namespace
