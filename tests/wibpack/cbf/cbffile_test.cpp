// The CBF format: files written by pycbf in every compression read back
// with their pixels and mini-header, our files read by pycbf, float data
// and damaged files refused.
#include "wibpack/cbffile.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "wibpack/imagefile_testutil.h"

// CBFlib loses a few small records of its own on some damaged files (the
// reader hands it a copy of the file in memory, so no descriptor goes with
// them): leaks inside libcbf are not this code's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcbf.so\n"; }

namespace {

using namespace formattest;

const std::string kScript = Script("cbf");

// A fixture file made by the script (once for all tests).
std::string File(const std::string& name) { return formattest::Fixture(kScript, name); }

TEST(CbfFiles, ImagesReadInEveryCompression) {
  struct Case {
    const char* name;
    PixelType type;
  } cases[] = {
      {"byte_offset_int32", PixelType::Int32},  {"byte_offset_uint32", PixelType::UInt32},
      {"byte_offset_int16", PixelType::Int16},  {"byte_offset_uint16", PixelType::UInt16},
      {"byte_offset_int8", PixelType::Int8},    {"byte_offset_uint8", PixelType::UInt8},
      {"none_int32", PixelType::Int32},         {"packed_int32", PixelType::Int32},
      {"packed_v2_int32", PixelType::Int32},    {"canonical_int16", PixelType::Int16},
      {"none_float32", PixelType::Float32},     {"none_float64", PixelType::Float64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto reader = cbf_format().open(File(std::string(c.name) + ".cbf"), "", &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->numbers(1), (std::vector<long>{1}));
    EXPECT_TRUE(reader->numbers(-1).empty());
    Image image = Read(reader.get(), 1, 1);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.shape.dim_1, 37);
    EXPECT_EQ(image.shape.dim_2, 29);
    EXPECT_EQ(image.shape.type, c.type);
    EXPECT_TRUE(image.bytes == testutil::ReadFile(File(std::string(c.name) + ".raw")));
  }
}

TEST(CbfFiles, MiniHeaderLinesAreHeaderValues) {
  std::string error;
  auto reader = cbf_format().open(File("byte_offset_int32.cbf"), "", &error);
  ASSERT_TRUE(reader) << error;
  Image image = Read(reader.get(), 1, 1);
  ASSERT_TRUE(image.ok) << image.error;
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"PSize_1", "0.000172"},          {"PSize_2", "0.000172"},
      {"SampleDistance", "0.25"},       {"WaveLength", "9.7918e-11"},
      {"Center_1", "1231.5"},           {"Center_2", "1263.5"},
      {"Exposure_time", "0.0990000 s"}, {"Count_cutoff", "1048576 counts"},
      {"Time", "2023-01-05T10:11:12.345"}, {"Detector", "hybrid pixel test detector, S/N 1-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(image.header, c.key), c.value) << c.key;
}

// An image written with its header values and history, read by pycbf (data,
// detector lines) and by the reader.
TEST(CbfWriter, TheImageComesBackThroughPycbfAndTheReader) {
  struct Case {
    PixelType type;
    const char* numpy;
  } cases[] = {{PixelType::Int32, "int32"}, {PixelType::UInt16, "uint16"},
               {PixelType::Int64, "int64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numpy);
    testutil::TempDir dir;
    const std::string path = dir.file("out.cbf");
    const ImageShape shape{33, 21, c.type};
    const size_t bytes = 33 * 21 * imagefile::pixel_type_size(c.type);
    std::string raw;
    for (size_t i = 0; i < bytes; ++i) raw += static_cast<char>((i * 29 + i / 5) & 0x7f);
    std::string error;
    auto writer = cbf_format().create(path, {}, &error);
    ASSERT_TRUE(writer) << error;
    const HeaderValues general = {{"History-1", "kelo_filter in.cbf out.cbf -chi2 25"}};
    ASSERT_TRUE(writer->set_general(general, &error)) << error;
    const HeaderValues header = {{"Title", "frame 7"},     {"PSize_1", "0.000172"},
                                 {"PSize_2", "0.000172"},  {"SampleDistance", "0.25"},
                                 {"WaveLength", "9.7918e-11"}, {"Center_1", "1231.5"},
                                 {"Center_2", "1263.5"},   {"Dummy", "-1"}};
    ASSERT_TRUE(writer->write(1, 7, header, shape, raw.data(), &error)) << error;
    EXPECT_FALSE(writer->write(1, 8, header, shape, raw.data(), &error));
    EXPECT_EQ(error, path + ": image 8: a CBF file holds one image; write a series to a file "
                            "name with a number pattern (name_%%%%%.cbf)");
    ASSERT_TRUE(writer->finish(&error)) << error;
    writer.reset();
    testutil::WriteFile(dir.file("out.raw"), raw);

    const testutil::RunResult r = formattest::Python(
        kScript, "--check '" + path + "' '" + dir.file("out.raw") + "'");
    for (const char* line :
         {"TYPE ", "COMPRESSION 112 SHAPE 33 21", "# Pixel_size 0.000172 m x 0.000172 m\n",
          "# Detector_distance 0.25 m\n", "# Wavelength 0.97918 A\n",
          "# Beam_xy (1231.5, 1263.5) pixels\n", "# Title = frame 7\n", "# Dummy = -1\n",
          "# History-1 = kelo_filter in.cbf out.cbf -chi2 25\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("TYPE ") + c.numpy), std::string::npos) << r.out;

    auto reader = cbf_format().open(path, "", &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->general(), general);
    Image image = Read(reader.get(), 1, 1);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.shape.type, c.type);
    EXPECT_TRUE(image.bytes == raw);
    for (const auto& kv : header) EXPECT_EQ(Value(image.header, kv.first), kv.second) << kv.first;
  }
}

TEST(CbfWriter, RefusesWhatACbfFileCannotHold) {
  testutil::TempDir dir;
  const std::string path = dir.file("out.cbf");
  std::string error;
  EXPECT_FALSE(cbf_format().create(path, {"gzip"}, &error));
  EXPECT_EQ(error, path + ": CBF files are written with byte-offset compression, not \"gzip\"");
  auto writer = cbf_format().create(path, {}, &error);
  ASSERT_TRUE(writer) << error;
  const std::vector<double> data(6, 1.5);
  for (PixelType type : {PixelType::Float32, PixelType::Float64}) {
    EXPECT_FALSE(writer->write(1, 1, {}, ImageShape{3, 2, type}, data.data(), &error));
    EXPECT_EQ(error, path + ": image 1: CBF files hold integers; give the output an integer data "
                            "type (-type Signed32, or -type Unsigned16 for counts below 65536)");
  }
  EXPECT_FALSE(writer->write(-1, 1, {}, ImageShape{3, 2, PixelType::Int32}, data.data(), &error));
  EXPECT_EQ(error, path + ": image 1: a CBF file holds no variances (memory -1); write them to a "
                          "Wib or FITS file");
  EXPECT_FALSE(writer->finish(&error));
  EXPECT_EQ(error, path + ": a CBF file needs an image");
}

TEST(CbfFormat, RecognisesItsFilesAndNames) {
  const std::string head = "###CBF: VERSION 1.5\r\n";
  EXPECT_TRUE(cbf_format().recognises(reinterpret_cast<const unsigned char*>(head.data()),
                                      head.size()));
  EXPECT_FALSE(cbf_format().recognises(reinterpret_cast<const unsigned char*>("###CBF"), 6));
  struct Name {
    const char* name;
    bool cbf;
  } names[] = {{"a.cbf", true}, {"x/a_00001.CBF", true}, {".cbf", false}, {"a.cbf.gz", false}};
  for (const Name& n : names) EXPECT_EQ(cbf_format().writes_name(n.name), n.cbf) << n.name;
}

TEST(CbfFiles, DamagedFilesFailWithTheirNameAndNothingPrinted) {
  for (const char* name : {"byte_offset_int32.cbf", "packed_int32.cbf", "none_float32.cbf"})
    ExpectDamagedCopiesFail(cbf_format(), File(name));
}

// A file CBFlib fails to parse in a way that loses its file record costs no
// descriptor: a run over many such files does not run out of them.
// (The file is one the fuzzer found.)
TEST(CbfReader, FailedFilesKeepNoDescriptorOpen) {
  const std::string path =
      std::string(KELO_TEST_DATA_DIR) + "/../fuzz/corpus/fuzz_cbf/seed5";
  const auto descriptors = [] {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (readdir(dir)) ++count;
      closedir(dir);
    }
    return count;
  };
  const int before = descriptors();
  for (int i = 0; i < 20; ++i) {
    std::string error;
    EXPECT_FALSE(cbf_format().open(path, "", &error));
    EXPECT_EQ(error.rfind(path + ": cannot be read as a CBF file (CBFlib: ", 0), 0u) << error;
  }
  EXPECT_EQ(descriptors(), before);
}

// Files the fuzzer found that CBFlib fails on (on the second and the fourth
// it would format text it never set or has freed, on the third its decoder
// writes past the array) are refused with their name, before CBFlib reads
// their data.
TEST(CbfReader, FilesCbflibFailsOnAreRefused) {
  const std::string corpus = std::string(KELO_TEST_DATA_DIR) + "/../fuzz/corpus/fuzz_cbf/";
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"seed5", ": cannot be read as a CBF file (CBFlib: "},
      {"seed6", ": cannot be read as a CBF file (a binary section has no sound MIME header: "
                "the file is damaged)"},
      {"seed7", ": cannot be read as a CBF file (a binary section has no sound MIME header: "
                "the file is damaged)"},
      {"seed8", ": cannot be read as a CBF file (a binary section has no sound MIME header: "
                "the file is damaged)"},
      {"seed9", ": cannot be read as a CBF file (a binary section has no sound MIME header: "
                "the file is damaged)"},
  };
  for (const Case& c : cases) {
    const std::string error = formattest::ReadAll(cbf_format(), corpus + c.file);
    EXPECT_EQ(error.rfind(corpus + c.file + c.error, 0), 0u) << error;
  }
}

}  // namespace
