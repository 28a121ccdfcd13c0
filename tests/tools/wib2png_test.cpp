// End-to-end tests of wib2png: the pictures it writes are decoded with
// libpng and their size and colours checked pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/tools/wibfiles.h"
#include "testutil.h"

namespace {

using wibfiles::Block;
using Rgb = std::array<int, 3>;

const std::string kWib2png = std::string(KELO_BUILD_DIR) + "/tools/wib2png";

const Rgb kGrey{128, 128, 128};
const Rgb kRed{255, 0, 0};
const Rgb kViridisLow{68, 1, 84};      // entry 0
const Rgb kViridisMid{33, 145, 140};   // entry 128
const Rgb kViridisHigh{253, 231, 37};  // entry 255
const Rgb kWhite{247, 247, 247};       // a difference of 0

struct Picture {
  long width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // The colour of image pixel (i_1, i_2): the first image row is the
  // bottom row of the picture.
  Rgb at(long i_1, long i_2) const {
    const unsigned char* p = &rgb[3 * (i_1 + (height - 1 - i_2) * width)];
    return {p[0], p[1], p[2]};
  }
};

Picture Decode(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture pic;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return pic;
  }
  image.format = PNG_FORMAT_RGB;
  pic.width = image.width;
  pic.height = image.height;
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) << image.message;
  return pic;
}

class Wib2png : public ::testing::Test {
 protected:
  void SetUp() override {
    // 5 x 3 pixels: 10 * i_1 + i_2 (0 .. 42), pixel (1, 1) the dummy -1.
    Block img{1,
              1,
              5,
              3,
              wibfiles::Pixels(5, 3, [](long i, long j) { return 10.0f * i + j; }),
              {{"Dummy", "-1"}}};
    img.data[1 + 5] = -1.0f;
    Block second = img;
    second.number = 2;
    second.data[0] = 100.0f;
    wibfiles::Write(Path("img.wib"), {img, second});
    // The map of image 2 marks pixels (0, 0) and (4, 2).
    Block map{2, 1, 5, 3, std::vector<float>(15, 0.0f), {}, UnsignedByte};
    map.data[0] = map.data[14] = 1.0f;
    wibfiles::Write(Path("bad.wib"), {map});
    // Image 2 again with pixel (3, 0) 5 higher, (2, 2) 8 lower, (4, 0) a
    // dummy.
    Block other = second;
    other.data[3] += 5.0f;
    other.data[2 + 10] -= 8.0f;
    other.data[4] = -1.0f;
    wibfiles::Write(Path("other.wib"), {other});
  }
  std::string Path(const std::string& name) const { return dir_.file(name); }
  testutil::RunResult Render(const std::string& args) {
    return testutil::Run(kWib2png + " " + args, "", dir_.path());
  }
  testutil::TempDir dir_;
};

TEST_F(Wib2png, ColoursOfValuesDummiesAndMarkedPixels) {
  struct Pixel {
    long i_1, i_2;
    Rgb colour;
  };
  struct Case {
    const char* args;
    std::vector<Pixel> pixels;
  } cases[] = {
      // Values 0 .. 40 over the range: 20 in the middle, beyond it clipped.
      {"--range 0 40 img.wib out.png",
       {{0, 0, kViridisLow},
        {2, 0, kViridisMid},
        {4, 0, kViridisHigh},
        {4, 2, kViridisHigh},
        {1, 1, kGrey}}},
      // Logarithmic: 10 lies halfway between 1 and 100; 0 takes the low end.
      {"--log --range 1 100 img.wib,1 out.png",
       {{1, 0, kViridisMid}, {0, 0, kViridisLow}, {1, 1, kGrey}}},
      // The first and last percentile of 14 values 1 .. 42 (0 and 42 clip).
      {"--percentiles 0 100 img.wib out.png", {{0, 0, kViridisLow}, {4, 2, kViridisHigh}}},
      // The map of image 2 paints its marked pixels red, whatever they hold.
      {"--bad bad.wib img.wib,2 out.png",
       {{0, 0, kRed}, {4, 2, kRed}, {1, 1, kGrey}, {0, 1, kViridisLow}}},
      // Differences: 0 white, -5 (the largest) and +8 at the ends, dummies
      // of either image grey.
      {"--diff other.wib img.wib,2 out.png",
       {{0, 0, kWhite},
        {3, 0, Rgb{118, 42, 131}},
        {2, 2, Rgb{27, 120, 55}},
        {4, 0, kGrey},
        {1, 1, kGrey}}},
  };
  for (const Case& c : cases) {
    const testutil::RunResult r = Render(c.args);
    ASSERT_EQ(r.exit_code, 0) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.args;
    const Picture pic = Decode(Path("out.png"));
    EXPECT_EQ(pic.width, 5) << c.args;
    ASSERT_EQ(pic.height, 3) << c.args;
    for (const Pixel& p : c.pixels) {
      EXPECT_EQ(pic.at(p.i_1, p.i_2), p.colour) << c.args << " pixel " << p.i_1 << "," << p.i_2;
    }
  }
}

TEST_F(Wib2png, ARegionOfTheImage) {
  // Pixels (2, 1) .. (4, 2), cut at the edge: 3 x 2 pixels, 21 .. 42.
  const testutil::RunResult r = Render("--region 2 1 9 9 img.wib out.png");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Picture pic = Decode(Path("out.png"));
  EXPECT_EQ(pic.width, 3);
  ASSERT_EQ(pic.height, 2);
  // The limits are those of the region: 21 low, 42 high.
  EXPECT_EQ(pic.at(0, 0), kViridisLow);
  EXPECT_EQ(pic.at(2, 1), kViridisHigh);
  const testutil::RunResult outside = Render("--region 5 0 1 1 img.wib out.png");
  EXPECT_EQ(outside.err, "wib2png: the region lies outside the image\n");
  EXPECT_EQ(outside.exit_code, 1);
}

TEST_F(Wib2png, ErrorsLeaveTheOutputAsItWas) {
  testutil::WriteFile(Path("out.png"), "old");
  wibfiles::Write(Path("small.wib"), {Block{2, 1, 4, 3, std::vector<float>(12, 1.0f), {}}});
  const std::string try_help = "Try 'wib2png --help' for more information.\n";
  struct Case {
    const char* args;
    std::string err;
  } cases[] = {
      {"img.wib", "wib2png: expected FILE[,IMAGE] and OUT.png\n" + try_help},
      {"--range 5 1 img.wib out.png", "wib2png: --range needs two numbers LO < HI\n" + try_help},
      {"--range 1 img.wib out.png", "wib2png: --range needs two numbers LO < HI\n" + try_help},
      {"--percentiles 50 101 img.wib out.png",
       "wib2png: --percentiles needs two numbers 0 <= LO < HI <= 100\n" + try_help},
      {"--log --diff other.wib img.wib out.png",
       "wib2png: --log cannot show a difference\n" + try_help},
      {"--log --range -1 1 img.wib out.png", "wib2png: --log needs a positive range\n" + try_help},
      {"--frame img.wib out.png", "wib2png: unknown option: --frame\n" + try_help},
      {"--region 0 0 2 img.wib out.png", "wib2png: --region needs four whole numbers\n" + try_help},
      {"--region 0 0 0 2 img.wib out.png",
       "wib2png: --region needs I1 I2 >= 0 and N1 N2 >= 1\n" + try_help},
      {"missing.wib out.png", "wib2png: cannot open missing.wib: No such file or directory\n"},
      {"img.wib,3 out.png", "wib2png: img.wib has no image 3\n"},
      {"--bad small.wib img.wib,2 out.png",
       "wib2png: the map differs in size from the image: small.wib\n"},
      {"--bad bad.wib img.wib,1 out.png", "wib2png: bad.wib has no image 1\n"},
      {"--diff small.wib img.wib,2 out.png",
       "wib2png: the images to compare differ in size: small.wib\n"},
  };
  for (const Case& c : cases) {
    const testutil::RunResult r = Render(c.args);
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(testutil::ReadFile(Path("out.png")), "old") << c.args;
  }
  // A directory that cannot take the picture.
  const testutil::RunResult r = Render("img.wib nodir/out.png");
  EXPECT_EQ(r.err.compare(0, 44, "wib2png: cannot create a file next to nodir/"), 0) << r.err;
  EXPECT_EQ(r.exit_code, 1);
  for (const char* args : {"--help", "--version"}) {
    const testutil::RunResult h = Render(args);
    EXPECT_EQ(h.out.compare(0, 7, args[2] == 'h' ? "Usage: " : "wib2png"), 0) << h.out;
    EXPECT_EQ(h.exit_code, 0) << args;
  }
}

}  // namespace
