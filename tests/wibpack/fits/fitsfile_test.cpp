// The FITS format: files written by astropy read back with their pixels,
// cards, history and dummies; our files read by astropy; damaged files
// refused.
#include "wibpack/fitsfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "wibpack/imagefile_testutil.h"

namespace {

using namespace formattest;

const std::string kScript = Script("fits");

// A fixture file made by the script (once for all tests).
std::string File(const std::string& name) { return formattest::Fixture(kScript, name); }

// Each case names a fixture pair, NAME.fits and NAME.raw, where the raw file holds the pixel bytes
// of all the file's images one after another. The expected type follows the scaling rather than
// the stored type: scaled_int16 reads as Float32 and scaled_int32 as Float64. Float images report
// the dummy -3.40282347e+38, while blank_int16 reports -999.
TEST(FitsFiles, ImagesReadInTheTypeOfTheirScaling) {
  struct Case {
    const char* name;
    const char* part;
    PixelType type;
    long images;
    const char* dummy;  // "Dummy" of image 1 (of NaN in float images)
  } cases[] = {
      {"type_uint8", "", PixelType::UInt8, 1, "<none>"},
      {"type_int8", "", PixelType::Int8, 1, "<none>"},
      {"type_int16", "", PixelType::Int16, 1, "<none>"},
      {"type_uint16", "", PixelType::UInt16, 1, "<none>"},
      {"type_int32", "", PixelType::Int32, 1, "<none>"},
      {"type_uint32", "", PixelType::UInt32, 1, "<none>"},
      {"type_int64", "", PixelType::Int64, 1, "<none>"},
      {"type_uint64", "", PixelType::UInt64, 1, "<none>"},
      {"type_float32", "", PixelType::Float32, 1, "-3.40282347e+38"},
      {"type_float64", "", PixelType::Float64, 1, "-3.40282347e+38"},
      {"scaled_int16", "", PixelType::Float32, 1, "-3.40282347e+38"},
      {"scaled_int32", "", PixelType::Float64, 1, "-3.40282347e+38"},
      {"blank_int16", "", PixelType::Int16, 1, "-999"},
      {"nan_float32", "", PixelType::Float32, 1, "-3.40282347e+38"},
      {"cube", "", PixelType::UInt16, 4, "<none>"},
      {"rice", "", PixelType::Int32, 1, "<none>"},
      {"extensions", "", PixelType::Float32, 3, "-3.40282347e+38"},
  };
  // SCOPED_TRACE puts the case name on any failure inside the loop, since one test covers every
  // fixture.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw file is compared only at the end, with the bytes of all images joined in reading
    // order.
    const std::string raw = testutil::ReadFile(File(std::string(c.name) + ".raw"));
    std::string error;
    auto reader = fits_format().open(File(std::string(c.name) + ".fits"), c.part, &error);
    ASSERT_TRUE(reader) << error;
    // Memory 1 holds the images and memory -1 the variances. None of these fixtures has a
    // variance, so numbers(-1) must be empty.
    ASSERT_EQ(reader->numbers(1).size(), static_cast<size_t>(c.images));
    EXPECT_TRUE(reader->numbers(-1).empty());
    std::string all;
    for (long n = 1; n <= c.images; ++n) {
      // Images are numbered from 1 here because none of these fixtures sets a first image number.
      Image image = Read(reader.get(), 1, n);
      ASSERT_TRUE(image.ok) << image.error;
      // Every fixture image is 31 pixels along dim_1 and 23 along dim_2, including each frame of a
      // cube.
      EXPECT_EQ(image.shape.dim_1, 31);
      EXPECT_EQ(image.shape.dim_2, 23);
      // Only image 1 has its type and dummy checked. The files may mix types: image 3 of
      // extensions reads as Int32 further down, while image 1 reads as Float32.
      if (n == 1) {
        EXPECT_EQ(image.shape.type, c.type);
        EXPECT_EQ(Value(image.header, "Dummy"), c.dummy);
      }
      all += image.bytes;
    }
    // EXPECT_TRUE over == keeps gtest from printing the whole binary strings when they differ.
    EXPECT_TRUE(all == raw);
  }
}

TEST(FitsFiles, CardsAreHeaderValuesAndHistoryLines) {
  std::string error;
  auto reader = fits_format().open(File("extensions.fits"), "", &error);
  ASSERT_TRUE(reader) << error;
  // HISTORY cards come back as numbered History-N values. History-2 spans more than one card and
  // must come back as one joined line.
  EXPECT_EQ(reader->general(),
            (HeaderValues{{"History-1", "first step"},
                          {"History-2", "a step whose command line is longer than one card holds: "
                                        "kelo_filter in_%%%%%.wib out.wib -chi2 25 -grow 9 -type "
                                        "Float"}}));
  Image sci = Read(reader.get(), 1, 1);
  ASSERT_TRUE(sci.ok) << sci.error;
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"OBJECT", "ring sample"}, {"Title", "ring sample"},
               {"DATE-OBS", "2023-01-05T10:11:12"}, {"Time", "2023-01-05T10:11:12"},
               {"XPIXSZ", "13.5"}, {"PSize_1", "1.35e-05"}, {"PSize_2", "1.35e-05"},
               {"EXPTIME", "1.5"}, {"ESO DET CHIP NAME", "chip one"}, {"BITPIX", "<none>"},
               {"EXTNAME", "<none>"}, {"NAXIS1", "<none>"}};
  // The << c.key names the failing card, since one loop checks them all.
  for (const Case& c : cases) EXPECT_EQ(Value(sci.header, c.key), c.value) << c.key;
  // Frames of the cube in the second extension follow, chosen by name or
  // number too.
  Image second = Read(reader.get(), 1, 3);
  // Image 3 is a frame of the cube in HDU 3 and reads as Int32, not as the Float32 of image 1.
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.shape.type, PixelType::Int32);
  // An HDU may be chosen by EXTNAME in either case or by its number. The chosen HDU alone is then
  // read, with its frames numbered 1 and 2, and frame 2 must match image 3 of the whole file.
  for (const char* part : {"RAW", "raw", "3"}) {
    auto one = fits_format().open(File("extensions.fits"), part, &error);
    ASSERT_TRUE(one) << error;
    EXPECT_EQ(one->numbers(1), (std::vector<long>{1, 2}));
    EXPECT_TRUE(Read(one.get(), 1, 2).bytes == second.bytes) << part;
  }
  // An unknown part name refuses the file. The message names the file and the forms a part may
  // take.
  EXPECT_FALSE(fits_format().open(File("extensions.fits"), "SKY", &error));
  EXPECT_EQ(error, File("extensions.fits") +
                       ": no image HDU \"SKY\" (an HDU number, 1 the primary HDU, or EXTNAME)");
}

// Images, variances, header values and history written, read by astropy and
// by the reader.
TEST(FitsWriter, ImagesAndVariancesComeBackThroughAstropyAndTheReader) {
  testutil::TempDir dir;
  const std::string path = dir.file("out.fits");
  std::string error;
  // The empty option list asks for an uncompressed file.
  auto writer = fits_format().create(path, {}, &error);
  ASSERT_TRUE(writer) << error;
  // long_line is longer than one card can hold, so it must be carried over several cards and come
  // back whole.
  const std::string long_line =
      "kelo_filter in_%%%%%.wib out.fits -chi2 25 -grow 9 -type Float -var 1 -title "
      "\"a title of some length\"";
  const HeaderValues general = {{"History-1", "first"}, {"History-2", long_line}};
  ASSERT_TRUE(writer->set_general(general, &error)) << error;
  // An ImageShape is {dim_1, dim_2, type}, so 7 by 5 makes 35 pixels: 70 bytes as Int16 and 140 as
  // Float32.
  const ImageShape ints{7, 5, PixelType::Int16};
  const ImageShape floats{7, 5, PixelType::Float32};
  std::vector<int16_t> a(35);
  std::vector<float> b(35), v(35);
  for (int i = 0; i < 35; ++i) {
    // The ramp runs from -1000 to 2400 and sums to 24500 over all 35 pixels.
    a[i] = static_cast<int16_t>(i * 100 - 1000);
    b[i] = i / 8.0f;
    v[i] = i * 0.5f;
  }
  // a[3] takes the value -1, which header1 gives as Dummy. The writer turns that Dummy into a
  // BLANK card, which astropy applies.
  a[3] = -1;
  const std::string long_title = "first image " + std::string(100, 'x');
  // The title is 112 characters long, more than one card value holds. The other keys check how
  // names and values are carried into cards.
  const HeaderValues header1 = {{"Title", long_title},    {"Dummy", "-1"},
                                {"PSize_1", "0.000172"},  {"WaveLength", "1.0332e-10"},
                                {"Center_1", "12.5"},     {"Exposure_time", "0.5 s"}};
  ASSERT_TRUE(writer->write(1, 1, header1, ints, a.data(), &error)) << error;
  ASSERT_TRUE(writer->write(1, 2, {{"Title", "second"}}, floats, b.data(), &error)) << error;
  // Memory -1 writes the variance of image 2, after image 2 itself.
  ASSERT_TRUE(writer->write(-1, 2, {{"Title", "second"}}, floats, v.data(), &error)) << error;
  // Image 4 would leave a gap after image 2, so it is refused. The error names the missing image
  // 3.
  EXPECT_FALSE(writer->write(1, 4, {}, floats, b.data(), &error));
  EXPECT_EQ(error, path + ": image 4 of memory 1 would leave image 3 missing: the images of a "
                          "FITS file follow one another without gaps");
  // A second variance for image 2 is refused.
  EXPECT_FALSE(writer->write(-1, 2, {}, floats, v.data(), &error));
  EXPECT_EQ(error, path + ": image 2 (variance): a variance image is written once, after its "
                          "image");
  // The writer is finished and released before Python reads the file.
  ASSERT_TRUE(writer->finish(&error)) << error;
  writer.reset();

  const testutil::RunResult r = formattest::Python(kScript, "--check '" + path + "'");
  // The primary HDU reads as float32 in astropy because BLANK applies. Its sum of 25200 is the
  // 24500 of the ramp less the -700 that a[3] held, so the blank pixel is left out. The second
  // image sums to 595/8 = 74.375 and its variance to 595*0.5 = 297.5. The VARIANCE HDU carries
  // EXTVER 2 for its image.
  for (const char* line :
       {"HDU PRIMARY float32 (5, 7) 25200.0\n", "CARD TITLE = 'first image xxx",
        "CARD DUMMY = -1\n", "CARD BLANK = -1\n", "CARD PSIZE_1 = 0.000172\n",
        "CARD WAVELENGTH = 1.0332e-10\n", "CARD EXPOSURE_TIME = '0.5 s'\n",
        "HISTORY first\n", "HDU  float32 (5, 7) 74.375\n", "CARD TITLE = 'second'\n",
        "HDU VARIANCE float32 (5, 7) 297.5\n", "CARD EXTVER = 2\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // A file that starts at image 1 gets no FIRSTIMG card.
  EXPECT_EQ(r.out.find("FIRSTIMG"), std::string::npos) << "a file from image 1";

  auto reader = fits_format().open(path, "", &error);
  ASSERT_TRUE(reader) << error;
  // The history lines round-trip exactly, long_line included.
  EXPECT_EQ(reader->general(), general);
  EXPECT_EQ(reader->numbers(1), (std::vector<long>{1, 2}));
  EXPECT_EQ(reader->numbers(-1), (std::vector<long>{2}));
  Image first = Read(reader.get(), 1, 1);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.shape.type, PixelType::Int16);
  EXPECT_TRUE(first.bytes == std::string(reinterpret_cast<const char*>(a.data()), 70));
  // Values come back as the cards hold them. WaveLength's value comes back with a capital E,
  // Exposure_time comes back under the name EXPOSURE_TIME, and the BLANK card shows up only as
  // Dummy.
  EXPECT_EQ(first.header,
            (HeaderValues{{"Title", long_title},    {"Dummy", "-1"},
                          {"PSize_1", "0.000172"},  {"WaveLength", "1.0332E-10"},
                          {"Center_1", "12.5"},     {"EXPOSURE_TIME", "0.5 s"}}));
  Image variance = Read(reader.get(), -1, 2);
  ASSERT_TRUE(variance.ok) << variance.error;
  EXPECT_TRUE(variance.bytes == std::string(reinterpret_cast<const char*>(v.data()), 140));
}

// A file written from another image than 1 (a chunk of a series) keeps the
// number of its first image in the card FIRSTIMG of the primary HDU, which
// astropy shows and the reader numbers the images from; variances keep
// their image's number as EXTVER.
TEST(FitsWriter, AFileMayStartAtAnyImage) {
  // Twelve pixels per image, with pixels holding three images of 12 each: image 101, image 102 and
  // the variance of 102.
  const ImageShape shape{4, 3, PixelType::Float32};
  std::vector<float> pixels(3 * 12);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i * 0.25f;
  testutil::TempDir dir;
  const std::string path = dir.file("out.fits");
  std::string error;
  auto writer = fits_format().create(path, {}, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_TRUE(writer->set_general({{"History-1", "chunk 2"}}, &error)) << error;
  // A variance cannot come before its image, even as the first write of the file.
  EXPECT_FALSE(writer->write(-1, 101, {}, shape, pixels.data(), &error));
  EXPECT_EQ(error, path + ": image 101 (variance): a variance image is written once, after its "
                          "image");
  // The FIRSTIMG of 7 given in the header is not kept. The writer records 101, the first image, as
  // the check below shows.
  ASSERT_TRUE(writer->write(1, 101, {{"Title", "a"}, {"FIRSTIMG", "7"}}, shape, pixels.data(),
                            &error))
      << error;
  ASSERT_TRUE(writer->write(1, 102, {{"Title", "b"}}, shape, pixels.data() + 12, &error)) << error;
  ASSERT_TRUE(writer->write(-1, 102, {}, shape, pixels.data() + 24, &error)) << error;
  // The variance of image 100, an image that was never written, is refused with the same message.
  EXPECT_FALSE(writer->write(-1, 100, {}, shape, pixels.data(), &error));
  EXPECT_EQ(error, path + ": image 100 (variance): a variance image is written once, after its "
                          "image");
  // An image numbered below the file's first image is refused once images 101 and 102 are written.
  EXPECT_FALSE(writer->write(1, 100, {}, shape, pixels.data(), &error));
  EXPECT_EQ(error, path + ": image 100 of memory 1 comes before image 101, the first of the file");
  ASSERT_TRUE(writer->finish(&error)) << error;
  writer.reset();

  const testutil::RunResult r = formattest::Python(kScript, "--check '" + path + "'");
  // Image 101 fills the primary HDU. Its twelve pixels sum to 66 * 0.25 = 16.5, and astropy lists
  // the shape in reverse as (3, 4).
  EXPECT_NE(r.out.find("HDU PRIMARY float32 (3, 4) 16.5\n"), std::string::npos) << r.out;
  // In the primary HDU, FIRSTIMG follows the image's own cards and comes before the history.
  EXPECT_NE(r.out.find("CARD TITLE = 'a'\nCARD FIRSTIMG = 101\nHISTORY chunk 2\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("FIRSTIMG = 7"), std::string::npos) << "a header key FIRSTIMG";

  auto reader = fits_format().open(path, "", &error);
  ASSERT_TRUE(reader) << error;
  // The reader numbers images from FIRSTIMG, so the file holds 101 and 102, with a variance only
  // for 102.
  EXPECT_EQ(reader->numbers(1), (std::vector<long>{101, 102}));
  EXPECT_EQ(reader->numbers(-1), (std::vector<long>{102}));
  EXPECT_EQ(reader->general(), (HeaderValues{{"History-1", "chunk 2"}}));
  struct Case {
    long memory, number;
    const char* title;
    size_t offset;
  } cases[] = {{1, 101, "a", 0}, {1, 102, "b", 12}, {-1, 102, "<none>", 24}};
  for (const Case& c : cases) {
    Image image = Read(reader.get(), c.memory, c.number);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(Value(image.header, "Title"), c.title) << c.number;
    // FIRSTIMG is file bookkeeping and never shows up as a header value of any image.
    EXPECT_EQ(Value(image.header, "FIRSTIMG"), "<none>") << c.number;
    EXPECT_TRUE(image.bytes ==
                std::string(reinterpret_cast<const char*>(pixels.data() + c.offset), 48))
        << c.memory << " " << c.number;
  }
  // Asking for an image the file does not hold fails with a message that names the image and
  // memory.
  Image missing = Read(reader.get(), 1, 1);
  EXPECT_EQ(missing.error, path + ": no image 1 in memory 1");
  // One HDU chosen by its number: its frames from 1.
  auto part = fits_format().open(path, "1", &error);
  ASSERT_TRUE(part) << error;
  // A single chosen HDU is numbered from 1 even though it holds image 101.
  EXPECT_EQ(part->numbers(1), (std::vector<long>{1}));
}

// Compressed with gzip: every image in a tile-compressed extension after an
// empty primary HDU, read back by astropy and the reader pixel for pixel
// (floats not quantized), and copied from such a file into another one as
// the Wib library adds images to a file.
TEST(FitsWriter, GzipWritesTileCompressedImagesThatComeBackWhole) {
  const ImageShape floats{7, 5, PixelType::Float32}, ints{7, 5, PixelType::Int16};
  std::vector<float> f(35);
  std::vector<int16_t> n(35);
  for (int i = 0; i < 35; ++i) {
    // ldexp spreads the values over exponents -4 to 4 with mantissas that are not round. Any
    // quantizing would change their bytes, which are compared exactly below.
    f[i] = std::ldexp(1.0f + i / 37.0f, i % 9 - 4);
    // The values run from -16000 to 15858, inside the Int16 range.
    n[i] = static_cast<int16_t>(i * 937 - 16000);
  }
  // n[4] equals the Dummy -1 given with image 4.
  n[4] = -1;
  testutil::TempDir dir;
  std::string error;
  const std::string path = dir.file("z.fits"), copy = dir.file("copy.fits");
  // The option "gzip" asks for tile compression.
  auto writer = fits_format().create(path, {"gzip"}, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_TRUE(writer->set_general({{"History-1", "made"}}, &error)) << error;
  ASSERT_TRUE(writer->write(1, 3, {{"Title", "f"}}, floats, f.data(), &error)) << error;
  ASSERT_TRUE(writer->write(-1, 3, {}, floats, f.data(), &error)) << error;
  ASSERT_TRUE(writer->write(1, 4, {{"Title", "n"}, {"Dummy", "-1"}}, ints, n.data(), &error))
      << error;
  ASSERT_TRUE(writer->finish(&error)) << error;
  writer.reset();

  const testutil::RunResult r = formattest::Python(kScript, "--check '" + path + "'");
  // With compression the primary HDU holds no image, which the check prints as None. It still
  // carries FIRSTIMG 3 and the history, and every image and variance goes into an extension of its
  // own.
  for (const char* line : {"HDU PRIMARY None None None\n", "CARD FIRSTIMG = 3\n",
                           "HISTORY made\n", "HDU COMPRESSED_IMAGE float32 (5, 7) ",
                           "HDU VARIANCE float32 (5, 7) ", "CARD TITLE = 'n'\n",
                           "HDU COMPRESSED_IMAGE int16 (5, 7) "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  auto reader = fits_format().open(path, "", &error);
  ASSERT_TRUE(reader) << error;
  // compression() reports the file's compression so that it can be passed back to create, as the
  // copy does.
  EXPECT_EQ(reader->compression(), "gzip");
  EXPECT_EQ(reader->general(), (HeaderValues{{"History-1", "made"}}));
  EXPECT_EQ(reader->numbers(1), (std::vector<long>{3, 4}));
  EXPECT_EQ(reader->numbers(-1), (std::vector<long>{3}));
  // The copy is written with the same compression as the file it is copied from.
  auto copied = fits_format().create(copy, {reader->compression()}, &error);
  ASSERT_TRUE(copied) << error;
  struct Case {
    long memory, number;
    std::string bytes;
  } cases[] = {{1, 3, std::string(reinterpret_cast<const char*>(f.data()), 140)},
               {-1, 3, std::string(reinterpret_cast<const char*>(f.data()), 140)},
               {1, 4, std::string(reinterpret_cast<const char*>(n.data()), 70)}};
  // Each image goes straight into the copy with the header and shape read back. The order of image
  // 3, its variance, then image 4 satisfies the writer's ordering rules.
  for (const Case& c : cases) {
    Image image = Read(reader.get(), c.memory, c.number);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_TRUE(image.bytes == c.bytes) << c.memory << " " << c.number;
    EXPECT_TRUE(copied->write(c.memory, c.number, image.header, image.shape, image.bytes.data(),
                              &error))
        << error;
  }
  ASSERT_TRUE(copied->finish(&error)) << error;
  // The copy must give back the same bytes, so headers and shapes read back are valid input to the
  // writer.
  auto again = fits_format().open(copy, "", &error);
  ASSERT_TRUE(again) << error;
  for (const Case& c : cases)
    EXPECT_TRUE(Read(again.get(), c.memory, c.number).bytes == c.bytes) << c.number;
}

// A refused image leaves the file as it was: image 1 then follows in an
// extension after an empty primary HDU.
TEST(FitsWriter, ARefusedImageLeavesNoHduBehind) {
  testutil::TempDir dir;
  const std::string path = dir.file("out.fits");
  std::string error;
  auto writer = fits_format().create(path, {}, &error);
  ASSERT_TRUE(writer) << error;
  const std::vector<float> pixels(6, 2.0f);
  const ImageShape shape{3, 2, PixelType::Float32};
  // A long value under a long name does not fit the cards CFITSIO makes.
  EXPECT_FALSE(writer->write(1, 1, {{"Long_description", std::string(70, 'x')}}, shape,
                             pixels.data(), &error));
  // The error names the key and its 16-character length, and the image is refused.
  EXPECT_EQ(error, path + ": image 1: the value of \"Long_description\" is too long for a FITS "
                          "card under a name of 16 characters");
  // After the refusal, image 1 can still be written, and the file ends up holding only this one.
  ASSERT_TRUE(writer->write(1, 1, {{"Title", "t"}}, shape, pixels.data(), &error)) << error;
  ASSERT_TRUE(writer->finish(&error)) << error;
  auto reader = fits_format().open(path, "", &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->numbers(1), (std::vector<long>{1}));
  Image image = Read(reader.get(), 1, 1);
  // The float image gets the dummy -3.40282347e+38 even though its header did not give one.
  EXPECT_EQ(image.header, (HeaderValues{{"Title", "t"}, {"Dummy", "-3.40282347e+38"}}));
  EXPECT_TRUE(image.bytes == std::string(reinterpret_cast<const char*>(pixels.data()), 24));
  std::string refused;
  // The path now holds a finished FITS file, unlike the empty file of the next test, so create
  // refuses it.
  EXPECT_FALSE(fits_format().create(path, {}, &refused));
  // Only the start of the message is fixed; rfind at position 0 tests that prefix.
  EXPECT_EQ(refused.rfind(path + ": cannot be created as a FITS file", 0), 0u) << refused;
  // Any compression other than gzip is refused before a file is made.
  EXPECT_FALSE(fits_format().create(dir.file("b.fits"), {"bslz4"}, &refused));
  EXPECT_EQ(refused, dir.file("b.fits") + ": FITS files are written uncompressed or with the "
                                          "compression gzip, not with \"bslz4\"");
}

// The Wib library writes an output into an empty scratch file it made
// beside it, with the output's mode: the FITS file takes its place and
// its mode.
TEST(FitsWriter, TakesThePlaceAndModeOfAnEmptyFile) {
  testutil::TempDir dir;
  const std::string path = dir.file("scratch");
  // An empty file with mode 0640 stands in the place the writer is to take.
  testutil::WriteFile(path, "");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string error;
  auto writer = fits_format().create(path, {}, &error);
  ASSERT_TRUE(writer) << error;
  const std::vector<int32_t> pixels{1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(writer->write(1, 1, {}, {3, 2, PixelType::Int32}, pixels.data(), &error)) << error;
  ASSERT_TRUE(writer->finish(&error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Once finish has run, the file at the path keeps the 0640 mode of the empty file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(formattest::ReadAll(fits_format(), path), "");
}

TEST(FitsFormat, RecognisesItsFilesAndNames) {
  // A full SIMPLE card is recognised.
  const std::string card = "SIMPLE  =                    T";
  EXPECT_TRUE(fits_format().recognises(reinterpret_cast<const unsigned char*>(card.data()),
                                       card.size()));
  // Eight bytes without the value column are not enough.
  EXPECT_FALSE(fits_format().recognises(reinterpret_cast<const unsigned char*>("SIMPLE ="), 8));
  EXPECT_FALSE(fits_format().recognises(reinterpret_cast<const unsigned char*>("II*\0"), 4));
  struct Name {
    const char* name;
    bool fits;
  } names[] = {{"a.fits", true}, {"a.FIT", true}, {"x/a.fts", true}, {".fits", false},
               {"a.fits.gz", false}, {"a.tif", false}};
  // Names ending in .fits, .fit or .fts in any case are written. A bare ".fits" with no stem and a
  // name ending in .fits.gz are not.
  for (const Name& n : names) EXPECT_EQ(fits_format().writes_name(n.name), n.fits) << n.name;
}

// For each cut length, the lambda tells ExpectDamagedCopiesFail whether a copy of that length
// counts as a whole file.
TEST(FitsFiles, DamagedFilesFailWithTheirNameAndNothingPrinted) {
  // A file cut at the end of an HDU (of 2880-byte blocks) is a whole file
  // of fewer HDUs.
  for (const char* name : {"extensions.fits", "cube.fits", "scaled_int16.fits"})
    ExpectDamagedCopiesFail(fits_format(), File(name), [](size_t length) {
      return length % 2880 == 0;
    });
}

}  // namespace
