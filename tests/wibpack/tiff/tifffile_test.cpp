// The TIFF format: files written by tifffile read back with their pixels
// and header values, our files read by tifffile, damaged files refused.
#include "wibpack/tifffile.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "wibpack/imagefile_testutil.h"

namespace {

using namespace formattest;

// The TIFF helper script both builds the fixture files and, with --check, reads written files
// through tifffile.
const std::string kScript = Script("tiff");

// A fixture file made by the script (once for all tests).
std::string File(const std::string& name) { return formattest::Fixture(kScript, name); }

// Each fixture has a .tif and a .raw holding the pixels of all its pages back to back, so page n
// is the n-th equal slice of the raw file. Every fixture page is 45 x 37.
TEST(TiffFiles, EveryPageReadsAsWrittenInItsType) {
  struct Case {
    const char* name;
    PixelType type;
    long pages;
  } cases[] = {
      {"strips_uint8", PixelType::UInt8, 3},     {"strips_int8", PixelType::Int8, 3},
      {"strips_uint16", PixelType::UInt16, 3},   {"strips_int16", PixelType::Int16, 3},
      {"strips_uint32", PixelType::UInt32, 3},   {"strips_int32", PixelType::Int32, 3},
      {"strips_uint64", PixelType::UInt64, 3},   {"strips_int64", PixelType::Int64, 3},
      {"strips_float32", PixelType::Float32, 3}, {"strips_float64", PixelType::Float64, 3},
      {"tiles_uint8", PixelType::UInt8, 3},      {"tiles_int8", PixelType::Int8, 3},
      {"tiles_uint16", PixelType::UInt16, 3},    {"tiles_int16", PixelType::Int16, 3},
      {"tiles_uint32", PixelType::UInt32, 3},    {"tiles_int32", PixelType::Int32, 3},
      {"tiles_uint64", PixelType::UInt64, 3},    {"tiles_int64", PixelType::Int64, 3},
      {"tiles_float32", PixelType::Float32, 3},  {"tiles_float64", PixelType::Float64, 3},
      {"deflate", PixelType::UInt16, 3},         {"lzma", PixelType::Int32, 3},
      {"deflate_float", PixelType::Float32, 3},  {"bigtiff", PixelType::Float64, 2},
      {"big_endian", PixelType::Int16, 2},       {"numbered_from_0", PixelType::UInt16, 3},
      {"numbered_from_1", PixelType::UInt16, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(std::string(c.name) + ".tif");
    const std::string raw = testutil::ReadFile(File(std::string(c.name) + ".raw"));
    std::string error;
    auto reader = tiff_format().open(path, "", &error);
    ASSERT_TRUE(reader) << error;
    std::vector<long> expected;
    // The reader numbers pages from 1 in memory 1 even for the numbered_from_0 and numbered_from_1
    // fixtures; memory -1 holds nothing in a TIFF file.
    for (long n = 1; n <= c.pages; ++n) expected.push_back(n);
    EXPECT_EQ(reader->numbers(1), expected);
    EXPECT_TRUE(reader->numbers(-1).empty());
    const size_t page_bytes = raw.size() / c.pages;
    for (long n = 1; n <= c.pages; ++n) {
      Image image = Read(reader.get(), 1, n);
      ASSERT_TRUE(image.ok) << image.error;
      EXPECT_EQ(image.shape.dim_1, 45);
      EXPECT_EQ(image.shape.dim_2, 37);
      EXPECT_EQ(image.shape.type, c.type);
      // Compared with == so that a mismatch does not print the whole pixel data into the failure
      // message.
      EXPECT_TRUE(image.bytes == raw.substr((n - 1) * page_bytes, page_bytes)) << "page " << n;
    }
  }
}

// Each line of the detector description becomes its own header value, with units kept in the
// value, such as "0 s".
TEST(TiffFiles, DetectorLinesOfTheDescriptionAreHeaderValues) {
  std::string error;
  auto reader = tiff_format().open(File("detector.tif"), "", &error);
  ASSERT_TRUE(reader) << error;
  Image image = Read(reader.get(), 1, 1);
  ASSERT_TRUE(image.ok) << image.error;
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"PSize_1", "0.000172"},        {"PSize_2", "0.000172"},
      {"SampleDistance", "0.3"},      {"WaveLength", "1.0332e-10"},
      {"Center_1", "1231.5"},         {"Center_2", "1263.5"},
      {"Exposure_time", "0.0990000 s"}, {"Tau", "0 s"},
      {"Count_cutoff", "1048576 counts"}, {"Time", "2023-01-05T10:11:12.345"},
      {"Detector", "hybrid pixel test detector, S/N 1-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(image.header, c.key), c.value) << c.key;
  EXPECT_EQ(testutil::ReadFile(File("detector.raw")), image.bytes);
}

// A description in any other form is kept whole under the key Description.
TEST(TiffFiles, AnyOtherDescriptionIsKeptAsText) {
  std::string error;
  auto reader = tiff_format().open(File("strips_uint8.tif"), "", &error);
  ASSERT_TRUE(reader) << error;
  Image image = Read(reader.get(), 1, 1);
  EXPECT_EQ(Value(image.header, "Description"), "{\"shape\": [3, 37, 45]}");
}

// Images written with header values and history, read back by tifffile
// (pixels and description lines) and by the reader.
TEST(TiffWriter, PagesComeBackThroughTifffileAndTheReader) {
  testutil::TempDir dir;
  struct Case {
    const char* compression;
    PixelType type;
    bool tifffile_decodes;  // Debian's tifffile decodes no LZW without imagecodecs
  } cases[] = {{"", PixelType::Float32, true}, {"gzip", PixelType::UInt16, true},
               {"lzw", PixelType::Int32, false}, {"", PixelType::Float64, true},
               {"", PixelType::Int8, true}};
  for (const Case& c : cases) {
    // The name joins the compression and the numeric pixel type, keeping one file per case.
    const std::string name = std::string("out_") + c.compression +
                             std::to_string(static_cast<int>(c.type));
    SCOPED_TRACE(name);
    const std::string path = dir.file(name + ".tif");
    const ImageShape shape{31, 20, c.type};
    const size_t bytes = 31 * 20 * imagefile::pixel_type_size(c.type);
    std::string raw;
    // Two images' worth of bytes. Each byte is below 0x40, so no float pixel is an infinity or NaN
    // and the byte comparison matches value for value.
    for (size_t i = 0; i < 2 * bytes; ++i) raw += static_cast<char>((i * 37 + i / 7) & 0x3f);
    std::string error;
    // An empty compression writes the file uncompressed.
    auto writer = tiff_format().create(path, {c.compression}, &error);
    ASSERT_TRUE(writer) << error;
    // General values belong to the file and are set once, before any page; they come back from
    // general(), not in page headers.
    const HeaderValues general = {{"History-1", "kelo_filter in.wib out.tif -chi2 25"}};
    ASSERT_TRUE(writer->set_general(general, &error)) << error;
    for (long n = 1; n <= 2; ++n) {
      const HeaderValues header = {{"Title", "frame " + std::to_string(n)},
                                   {"PSize_1", "0.000172"}, {"Center_2", "12.5"},
                                   {"Dummy", "-1"}};
      // Page n takes the n-th half of raw.
      ASSERT_TRUE(writer->write(1, n, header, shape, raw.data() + (n - 1) * bytes, &error))
          << error;
    }
    // finish completes the file; the writer is then destroyed before the script and the reader
    // open it.
    ASSERT_TRUE(writer->finish(&error)) << error;
    writer.reset();
    testutil::WriteFile(dir.file(name + ".raw"), raw);

    // The script prints each page's description lines as "key = value", so the last page's values
    // and the file's history appear. No PAGENUMBER appears for a file starting at image 1.
    if (c.tifffile_decodes) {
      const testutil::RunResult r =
          formattest::Python(kScript, "--check '" + path + "' '" + dir.file(name + ".raw") + "'");
      EXPECT_NE(r.out.find("Title = frame 2\nPSize_1 = 0.000172\nCenter_2 = 12.5\nDummy = -1"),
                std::string::npos) << r.out;
      EXPECT_NE(r.out.find("History-1 = kelo_filter in.wib out.tif -chi2 25"), std::string::npos);
      EXPECT_EQ(r.out.find("PAGENUMBER"), std::string::npos) << "a file from image 1";
    }

    auto reader = tiff_format().open(path, "", &error);
    ASSERT_TRUE(reader) << error;
    // The reader reports the compression the file was written with.
    EXPECT_EQ(reader->compression(), c.compression) << "the compression to add images in";
    EXPECT_EQ(reader->general(), general);
    for (long n = 1; n <= 2; ++n) {
      Image image = Read(reader.get(), 1, n);
      ASSERT_TRUE(image.ok) << image.error;
      EXPECT_EQ(image.shape.type, c.type);
      // Page headers come back exactly, without the general values.
      EXPECT_EQ(image.header,
                (HeaderValues{{"Title", "frame " + std::to_string(n)}, {"PSize_1", "0.000172"},
                              {"Center_2", "12.5"}, {"Dummy", "-1"}}));
      EXPECT_TRUE(image.bytes == raw.substr((n - 1) * bytes, bytes));
    }
  }
}

TEST(TiffWriter, RefusesWhatATiffFileCannotHold) {
  testutil::TempDir dir;
  const std::string path = dir.file("out.tif");
  std::string error;
  // Only no compression, gzip or lzw is accepted, and the message names the refused one.
  EXPECT_FALSE(tiff_format().create(path, {"bslz4"}, &error));
  EXPECT_EQ(error, path + ": TIFF files are written uncompressed or with the compression gzip "
                          "or lzw, not \"bslz4\"");
  auto writer = tiff_format().create(path, {}, &error);
  ASSERT_TRUE(writer) << error;
  const std::vector<float> data(4 * 3, 1.0f);
  const ImageShape shape{4, 3, PixelType::Float32};
  // 65538 is past 65536, the last image a file may start at.
  EXPECT_FALSE(writer->write(1, 65538, {}, shape, data.data(), &error));
  EXPECT_EQ(error, path + ": image 65538 cannot be the first page of a TIFF file (a TIFF file "
                          "starts at most at image 65536); write the series to numbered files "
                          "(name_%%%%%.tif) or to a FITS, HDF5 or Wib file");
  ASSERT_TRUE(writer->write(1, 1, {}, shape, data.data(), &error)) << error;
  // Variances, an image written twice and an image leaving a gap are each refused without spoiling
  // the writer, so finish still succeeds with the one page.
  EXPECT_FALSE(writer->write(-1, 1, {}, shape, data.data(), &error));
  EXPECT_EQ(error, path + ": a TIFF file holds no variances (memory -1); write them to a Wib or "
                          "FITS file");
  EXPECT_FALSE(writer->write(1, 1, {}, shape, data.data(), &error));
  EXPECT_EQ(error, path + ": image 1 of memory 1 is written already");
  EXPECT_FALSE(writer->write(1, 3, {}, shape, data.data(), &error));
  EXPECT_EQ(error, path + ": image 3 of memory 1 would leave image 2 missing: the images of a "
                          "TIFF file follow one another without gaps");
  EXPECT_TRUE(writer->finish(&error)) << error;
}

// A file written from another image than 1 (a chunk of a series) keeps the
// number of its first image in the PageNumber of page 1 (counted from 0),
// which tifffile shows and the reader numbers the pages from.
TEST(TiffWriter, AFileMayStartAtAnyImage) {
  testutil::TempDir dir;
  struct Case {
    long first;
    const char* page_number;  // tifffile's PageNumber of page 1
  } cases[] = {{101, "PAGENUMBER 100 0\n"},
               {2, "PAGENUMBER 1 0\n"},
               {65536, "PAGENUMBER 65535 0\n"}};
  // 65536, the highest first image allowed, gives PageNumber 65535 since it counts from 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string path = dir.file("out" + std::to_string(c.first) + ".tif");
    const ImageShape shape{5, 4, PixelType::UInt16};
    std::vector<uint16_t> raw(3 * 20);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(i * 11);
    std::string error;
    auto writer = tiff_format().create(path, {"gzip"}, &error);
    ASSERT_TRUE(writer) << error;
    for (long k = 0; k < 3; ++k)
      ASSERT_TRUE(writer->write(1, c.first + k, {{"Title", "frame " + std::to_string(k)}}, shape,
                                raw.data() + 20 * k, &error))
          << error;
    // Once pages are written, an image before the first is refused.
    EXPECT_FALSE(writer->write(1, c.first - 1, {}, shape, raw.data(), &error));
    EXPECT_EQ(error, path + ": image " + std::to_string(c.first - 1) + " of memory 1 comes " +
                         "before image " + std::to_string(c.first) + ", the first of the file");
    ASSERT_TRUE(writer->finish(&error)) << error;
    writer.reset();
    // Two bytes per uint16 pixel.
    testutil::WriteFile(path + ".raw", std::string(reinterpret_cast<const char*>(raw.data()),
                                                   raw.size() * 2));
    const testutil::RunResult r = formattest::Python(kScript, "--check '" + path + "' '" + path +
                                                                  ".raw'");
    const size_t at = r.out.find(c.page_number);
    EXPECT_NE(at, std::string::npos) << r.out;
    // A second PAGENUMBER after the first would mean a later page carries one too.
    EXPECT_EQ(r.out.find("PAGENUMBER", at + 1), std::string::npos) << "page 1 only\n" << r.out;

    auto reader = tiff_format().open(path, "", &error);
    ASSERT_TRUE(reader) << error;
    // The reader numbers the pages from the first image stored in the file.
    EXPECT_EQ(reader->numbers(1),
              (std::vector<long>{c.first, c.first + 1, c.first + 2}));
    for (long k = 0; k < 3; ++k) {
      Image image = Read(reader.get(), 1, c.first + k);
      ASSERT_TRUE(image.ok) << image.error;
      EXPECT_EQ(image.header, (HeaderValues{{"Title", "frame " + std::to_string(k)}}));
      EXPECT_TRUE(image.bytes ==
                  std::string(reinterpret_cast<const char*>(raw.data() + 20 * k), 40));
    }
    // Reading before the first image fails with a message naming the range the file holds.
    Image before = Read(reader.get(), 1, c.first - 1);
    EXPECT_FALSE(before.ok);
    EXPECT_EQ(before.error, path + ": no image " + std::to_string(c.first - 1) + " in memory 1 " +
                                "(a TIFF file holds the images " + std::to_string(c.first) +
                                " to " + std::to_string(c.first + 2) + " of memory 1)");
  }
}

// A page that would take a (classic) TIFF file past 4 GiB is refused before
// it is written; the pages before it stay.  The pixels of the large page
// are pages of zeros the kernel maps on demand: the refusal reads none.
TEST(TiffWriter, RefusesAPageThatWouldPassFourGib) {
  testutil::TempDir dir;
  const std::string path = dir.file("out.tif");
  std::string error;
  auto writer = tiff_format().create(path, {}, &error);
  ASSERT_TRUE(writer) << error;
  const std::vector<uint8_t> small(16 * 16, 7);
  ASSERT_TRUE(writer->write(1, 1, {}, {16, 16, PixelType::UInt8}, small.data(), &error))
      << error;
  const long dim = 65536;  // 65536 x 65536 bytes: the page alone is 4 GiB
  // 65536 * 65536 = 4294967296 bytes, exactly 4 GiB.
  const size_t size = size_t(dim) * dim;
  // A read-only anonymous mapping with MAP_NORESERVE reserves no memory; zero pages appear only
  // where touched.
  void* zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  EXPECT_FALSE(writer->write(1, 2, {}, {dim, dim, PixelType::UInt8}, zeros, &error));
  munmap(zeros, size);
  EXPECT_EQ(error, path + ": image 2: the page would take the file past the 4 GiB a TIFF file "
                          "holds; write the series to numbered files (name_%%%%%.tif) or to a "
                          "FITS, HDF5 or Wib file");
  // The refused page leaves the writer able to finish with page 1.
  ASSERT_TRUE(writer->finish(&error)) << error;
  EXPECT_EQ(formattest::ReadAll(tiff_format(), path), "");
  auto reader = tiff_format().open(path, "", &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->numbers(1), (std::vector<long>{1}));
}

// Recognition takes the first four bytes: "II" with 42 or 43 in little-endian order, or "MM" with
// them big-endian. Mixed byte orders and heads shorter than four bytes are refused.
TEST(TiffFormat, RecognisesItsFilesAndNames) {
  struct Case {
    const char* head;
    size_t size;
    bool recognised;
  } heads[] = {{"II*\0", 4, true},  {"MM\0*", 4, true},  {"II+\0", 4, true}, {"MM\0+", 4, true},
               {"II*", 3, false},   {"MM*\0", 4, false}, {"{\n", 2, false},  {"", 0, false}};
  for (const Case& c : heads)
    EXPECT_EQ(tiff_format().recognises(reinterpret_cast<const unsigned char*>(c.head), c.size),
              c.recognised) << std::string(c.head, c.size);
  struct Name {
    const char* name;
    bool tiff;
  } names[] = {{"a.tif", true},  {"a.TIFF", true}, {"/d/x.tiff", true}, {".tif", false},
               {"a.tif.gz", false}, {"a.wib", false}, {"tif", false}};
  // A name counts as TIFF when it ends in .tif or .tiff in any case and has something before that
  // ending.
  for (const Name& n : names) EXPECT_EQ(tiff_format().writes_name(n.name), n.tiff) << n.name;
  EXPECT_STREQ(tiff_format().name, "TIFF");
}

// Damaged copies of three fixtures must fail. A file that cannot be opened gives an error starting
// with its path, and any "::part" is refused because a TIFF file has no parts.
TEST(TiffFiles, DamagedFilesFailWithTheirNameAndNothingPrinted) {
  for (const char* name : {"deflate.tif", "tiles_int16.tif", "strips_float64.tif"})
    ExpectDamagedCopiesFail(tiff_format(), File(name));
  std::string error;
  EXPECT_FALSE(tiff_format().open(File("nothing.tif"), "", &error));
  EXPECT_EQ(error.rfind(File("nothing.tif") + ": cannot be opened as a TIFF file", 0), 0u) << error;
  EXPECT_FALSE(tiff_format().open(File("deflate.tif"), "part", &error));
  EXPECT_EQ(error, File("deflate.tif") + ": a TIFF file has no parts (\"::part\")");
}

}  // namespace
