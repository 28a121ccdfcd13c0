// End-to-end tests of the sample series tools: make_sample_series with
// tracks and structure, and what compare_series --tracks counts of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

const std::string kTools = std::string(KELO_BUILD_DIR) + "/tools/";

testutil::RunResult Tool(const std::string& words, const std::string& dir) {
  return testutil::Run(kTools + words, "", dir);
}

// Image 1 of a file as floats.
std::vector<float> Load(const std::string& path) {
  wibimage::File file(path.c_str(), "read");
  wibimage::FloatImage image;
  if (!file.is_open() || wibimage::read_float_image(file.stream(), 1, 1, &image) ||
      image.dim[0] != 2)
    return {};
  return std::move(image.data);
}

// Tracks (--tracks) and hits as a CCD sees them (--blobs) are added on
// top of the spikes: the images without them are the same, and the pixels
// of the hits are those counted, as track pixels.
TEST(SampleSeries, HitsOnTopOfTheSameImage) {
  testutil::TempDir dir;
  ASSERT_EQ(Tool("make_sample_series --flat 100 a.wib 1 200 160 4 ac.wib", dir.path()).exit_code,
            0);
  const std::vector<float> a = Load(dir.file("a.wib"));
  struct Case {
    const char* option;
    const char* printed;  // before the number of pixels
    long fewest;          // pixels at least
  } cases[] = {{"--tracks 12", ", 12 tracks over ", 12 * 2},
               {"--blobs 10", ", 0 tracks and 10 blobs over ", 10 * 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const auto made = Tool(
        std::string("make_sample_series --flat 100 ") + c.option + " t.wib 1 200 160 4 tc.wib",
        dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::vector<float> t = Load(dir.file("t.wib"));
    EXPECT_EQ(Load(dir.file("ac.wib")), Load(dir.file("tc.wib")));
    ASSERT_EQ(a.size(), t.size());
    long pixels = 0;
    for (size_t k = 0; k < a.size(); k++) {
      EXPECT_GE(t[k], a[k]) << k;
      pixels += t[k] != a[k];
    }
    EXPECT_GT(pixels, c.fewest);
    EXPECT_NE(made.out.find(c.printed + std::to_string(pixels) + " pixels\n"), std::string::npos)
        << made.out;
    // Nothing filtered: every track pixel is left.
    const auto same = Tool("compare_series --tracks t.wib tc.wib t.wib", dir.path());
    ASSERT_EQ(same.exit_code, 0) << same.err;
    EXPECT_NE(same.out.find(" spikes, 0 removed, "), std::string::npos) << same.out;
    EXPECT_NE(same.out.find(" left; 0 other pixels changed"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find(" track pixels, 0 removed, "), std::string::npos) << same.out;
    // All filtered: none is left.
    const auto all = Tool("compare_series --tracks t.wib tc.wib tc.wib", dir.path());
    EXPECT_NE(all.out.find(" 0 left; above 3 sigma: "), std::string::npos) << all.out;
    ASSERT_EQ(unlink(dir.file("t.wib").c_str()), 0);
    ASSERT_EQ(unlink(dir.file("tc.wib").c_str()), 0);
  }
}

// Stars (--stars) are part of the clean image, and compare_series
// --structure counts their pixels the filter changed.
TEST(SampleSeries, StarsInTheCleanImage) {
  testutil::TempDir dir;
  ASSERT_EQ(Tool("make_sample_series --flat 100 --stars 20 s.wib 1 200 160 4 sc.wib", dir.path())
                .exit_code,
            0);
  const std::vector<float> stars = Load(dir.file("sc.wib"));
  float high = 0;
  for (float v : stars) high = v > high ? v : high;
  EXPECT_GT(high, 1000.0f);  // the brightest of 20 stars, 0.5 to 100 times the background
  struct Case {
    const char* name;
    const char* filtered;
    const char* line;
  } cases[] = {
      {"nothing filtered", "s.wib", " structure pixels (above 3 sigma in CLEAN), 0 changed\n"},
      {"the clean image", "sc.wib", " 0 left; 0 other pixels changed"}};
  for (const Case& c : cases) {
    const auto r = Tool(
        std::string("compare_series --tracks --structure s.wib sc.wib ") + c.filtered, dir.path());
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find("image 1: "), r.out.rfind("image 1: ")) << c.name;
  }
  // The structure pixels are counted from CLEAN: many with the stars.
  const auto counted = Tool("compare_series --structure s.wib sc.wib s.wib", dir.path());
  const size_t at = counted.out.rfind("image 1: ");
  ASSERT_NE(at, std::string::npos) << counted.out;
  EXPECT_GT(std::stol(counted.out.substr(at + 9)), 20) << counted.out;
}

// Structure is part of the clean image; bad words are refused.
TEST(SampleSeries, StructureAndArguments) {
  testutil::TempDir dir;
  ASSERT_EQ(Tool("make_sample_series --flat 10 s.wib 1 128 128 2 sc.wib", dir.path()).exit_code,
            0);
  ASSERT_EQ(
      Tool("make_sample_series --flat 10 --structure r.wib 1 128 128 2 rc.wib", dir.path())
          .exit_code,
      0);
  const std::vector<float> flat = Load(dir.file("sc.wib")), sharp = Load(dir.file("rc.wib"));
  ASSERT_EQ(flat.size(), sharp.size());
  float high = 0;
  for (float v : sharp) high = v > high ? v : high;
  EXPECT_GT(high, 100.0f);  // 1 to 30 times the background of 10
  struct Case {
    const char* words;
  } cases[] = {{"make_sample_series --tracks x t.wib"},
               {"make_sample_series --tracks -3 t.wib"},
               {"make_sample_series --blobs x t.wib"},
               {"make_sample_series --stars -1 t.wib"},
               {"compare_series --structure a.wib b.wib"},
               {"compare_series --tracks a.wib b.wib"},
               {"compare_series --track a.wib b.wib c.wib"}};
  for (const Case& c : cases) {
    const auto r = Tool(c.words, dir.path());
    EXPECT_NE(r.exit_code, 0) << c.words;
    EXPECT_NE(r.err, "") << c.words;
  }
}

// A run that fails leaves no file behind, and an old file as it was: here
// the file of the clean images cannot be made.
TEST(SampleSeries, FailedRunLeavesNoFile) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.file("old.wib"), "old bytes");
  struct Case {
    const char* name;
    const char* words;
    const char* file;  // the file that must be as it was (or not be there)
  } cases[] = {
      {"clean file in no directory", "make_sample_series a.wib 1 8 8 1 none/c.wib", "a.wib"},
      {"clean file in no directory, over an old file",
       "make_sample_series old.wib 1 8 8 1 none/c.wib", "old.wib"}};
  for (const Case& c : cases) {
    const std::string path = dir.file(c.file);
    const bool existed = access(path.c_str(), F_OK) == 0;
    const std::string before = testutil::ReadFile(path);
    const auto run = Tool(c.words, dir.path());
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, existed) << c.name;
    EXPECT_EQ(testutil::ReadFile(path), before) << c.name;
  }
}

}  // namespace
