// Whole runs of the built program with the map of replaced pixels (+bad,
// bnam), repeated passes (npas) and hits followed to their ends (grow): the
// map against the pixels that the filter changed, the counts, the
// unchanged default, the map file kept safe like an output file, and the
// results of -grow equal to the library's for any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/peakfilter.h"
#include "testutil.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

const std::string Exe = KELO_FILTER_EXE;

constexpr long D1 = 32, D2 = 24;

// Image num: a slope with noise, a block of dummies (-1), single spikes (two
// on the border, one in a corner) and a hit of four pixels in a row that
// fades from 5000 to 150, which one pass cannot remove whole.
std::vector<float> Make(long num) {
  std::mt19937 gen(static_cast<unsigned>(num * 31));
  std::normal_distribution<float> noise(0.0f, 2.0f);
  std::vector<float> v(D1 * D2);
  for (long j = 0; j < D2; j++)
    for (long i = 0; i < D1; i++) v[i + j * D1] = 50.0f + i + 0.5f * j + noise(gen);
  for (long j = 2; j < 5; j++)
    for (long i = 3; i < 6; i++) v[i + j * D1] = -1.0f;
  v[0] += 900.0f;
  v[D1 - 1 + 7 * D1] += 700.0f;
  v[11 + (D2 - 1) * D1] += 600.0f;
  v[20 + 6 * D1] += 450.0f + 10.0f * num;
  const float hit[] = {5000.0f, 400.0f, 200.0f, 150.0f};
  for (long k = 0; k < 4; k++) v[12 + k + (12 + num) * D1] = hit[k];
  return v;
}

// Writes images 1 .. images of make(n), d1 x d2 pixels with the dummy -1.
void WriteInput(const std::string& path, long images, std::vector<float> (*make)(long) = Make,
                long d1 = D1, long d2 = D2) {
  int err = 0, status = 0;
  const long stream = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  for (long n = 1; n <= images; n++) {
    const std::vector<float> v = make(n);
    const long dim[3] = {2, d1, d2};
    wib_write_header_float(stream, n, 1, "Dummy", -1.0f, &err, &status);
    wib_write_data(stream, n, 1, dim, v.data(), MFloat, &err, &status);
    ASSERT_EQ(status, 0);
  }
  wib_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, 0);
}

// An image of a file as floats, empty when it cannot be read.
struct Pixels {
  long d1 = 0, d2 = 0;
  std::vector<float> v;
  std::string type;
};
Pixels Load(const std::string& path, long num) {
  Pixels p;
  wibimage::File file(path.c_str(), "read");
  if (!file.is_open()) return p;
  wibimage::FloatImage image;
  if (!wibimage::read_float_image(file.stream(), num, 1, &image) && image.dim[0] == 2) {
    p.d1 = image.dim[1];
    p.d2 = image.dim[2];
    p.v = std::move(image.data);
    int err = 0, status = 0;
    const char* type = nullptr;
    if (wib_read_header_string(file.stream(), num, 1, "DataType", &type, &err, &status))
      p.type = type;
  }
  return p;
}

// The counts of the progress lines " (N pixels changed)".
std::vector<long> Counts(const std::string& out) {
  std::vector<long> counts;
  const std::string key = " (";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    const size_t end = out.find(" pixels changed)", at);
    if (end != std::string::npos && out.find('\n', at) > end)
      counts.push_back(std::stol(out.substr(at + 2, end - at - 2)));
  }
  return counts;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class FilterMapRun : public ::testing::Test {
 protected:
  void SetUp() override { WriteInput(File("in.wib"), 3); }
  testutil::RunResult Run(const std::string& words) {
    return testutil::Run(Exe + " " + words, "", dir_.path());
  }
  std::string File(const std::string& name) const { return dir_.file(name); }
  testutil::TempDir dir_;
};

// For each case the run with the map is compared with a run that changes
// nothing (chi2 too high): its output is the mapped input, marks of the
// dummies included.  A pixel is marked exactly where the output differs.
TEST_F(FilterMapRun, TheMapMarksExactlyTheChangedPixels) {
  struct Case {
    const char* options;
    const char* out;  // output name, map name: bad + what follows "out"
    long files;       // output files (one per image for a pattern)
  } cases[] = {
      {"", "out.wib", 1},
      {"-mode 1", "out.wib", 1},
      {"-npas 2", "out.wib", 1},
      {"-npas 3 -mode 1", "out.wib", 1},
      {"-npas 3 -odum 0 -mode 1", "out.wib", 1},        // no dummy defined
      {"-npas 2 -odim 40 30 -ooff 4 3", "out.wib", 1},  // output borders
      {"-npas 3", "out%%.wib", 3},                      // a series into a pattern
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + std::string(" ") + c.out);
    const std::string out = c.out, rest = out.substr(3);
    const std::string map = "bad" + rest, ref = "ref" + rest;
    std::system(("cd " + dir_.path() + " && rm -f out*.wib bad*.wib ref*.wib").c_str());
    const auto r = Run(std::string("+bad -bnam ") + map + " " + c.options + " in.wib " + out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto n = Run(std::string("-chi2 1e30 ") + c.options + " in.wib " + ref);
    ASSERT_EQ(n.exit_code, 0) << n.err;
    const std::vector<long> counts = Counts(r.out);
    ASSERT_EQ(counts.size(), 3u) << r.out;
    long total = 0;
    for (long k = 0; k < 3; k++) {
      char name[16];
      const long file = c.files == 1 ? 1 : k + 1, image = c.files == 1 ? k + 1 : 1;
      auto path = [&](const std::string& pattern) {
        std::string p = pattern;
        const size_t at = p.find("%%");
        if (at != std::string::npos) {
          snprintf(name, sizeof name, "%02ld", file);
          p.replace(at, 2, name);
        }
        return File(p);
      };
      const Pixels o = Load(path(out), image), e = Load(path(ref), image),
                   m = Load(path(map), image);
      ASSERT_FALSE(o.v.empty());
      ASSERT_EQ(m.d1, o.d1);
      ASSERT_EQ(m.d2, o.d2);
      ASSERT_EQ(e.v.size(), o.v.size());
      EXPECT_EQ(m.type, "UnsignedByte");
      long ones = 0, wrong = 0;
      for (size_t i = 0; i < o.v.size(); i++) {
        ones += m.v[i] == 1.0f;
        wrong += (m.v[i] == 1.0f) == SameBits(o.v[i], e.v[i]) || (m.v[i] != 0 && m.v[i] != 1);
      }
      EXPECT_EQ(wrong, 0) << "image " << k + 1;
      EXPECT_EQ(ones, counts[k]) << "image " << k + 1;
      total += ones;
    }
    EXPECT_GT(total, 0);
  }
}

TEST_F(FilterMapRun, MorePassesReplaceTheRestOfTheHits) {
  // Each of the first three passes finds more of the fading hit; after the
  // third nothing is left, and further passes change nothing.
  struct Case {
    long npas;
    bool clean;  // no pixel of the hit left
  } cases[] = {{1, false}, {2, false}, {3, true}, {4, true}, {9, true}};
  std::vector<long> before;
  for (const Case& c : cases) {
    std::system(("rm -f " + File("out.wib")).c_str());
    const auto r = Run("-npas " + std::to_string(c.npas) + " in.wib out.wib");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<long> counts = Counts(r.out);
    ASSERT_EQ(counts.size(), 3u);
    for (size_t k = 0; k < before.size(); k++) {
      if (c.npas <= 3) {
        EXPECT_GT(counts[k], before[k]) << c.npas;
      } else {
        EXPECT_EQ(counts[k], before[k]) << c.npas;
      }
    }
    before = counts;
    for (long n = 1; n <= 3; n++) {
      long high = 0;
      for (float v : Load(File("out.wib"), n).v) high += v > 140.0f;
      EXPECT_EQ(high == 0, c.clean) << c.npas << ": " << high;
    }
  }
}

TEST_F(FilterMapRun, OnePassAndTheMapLeaveTheOutputAsItWas) {
  ASSERT_EQ(Run("in.wib plain.wib").exit_code, 0);
  for (const char* options : {"-npas 1", "+bad", "-bad"}) {
    std::system(("rm -f " + File("out.wib") + " " + File("bad.wib")).c_str());
    const auto r = Run(std::string(options) + " in.wib out.wib");
    ASSERT_EQ(r.exit_code, 0) << options << r.err;
    for (long n = 1; n <= 3; n++) {
      const Pixels a = Load(File("plain.wib"), n), b = Load(File("out.wib"), n);
      ASSERT_EQ(a.v.size(), b.v.size());
      EXPECT_EQ(std::memcmp(a.v.data(), b.v.data(), a.v.size() * sizeof(float)), 0) << options;
    }
    // The map is written only with +bad, into bad.wib by default.
    EXPECT_EQ(!Load(File("bad.wib"), 1).v.empty(), std::string(options) == "+bad") << options;
  }
}

TEST_F(FilterMapRun, TheMapFileIsKeptLikeAnOutputFile) {
  ASSERT_EQ(Run("+bad -bnam m.wib in.wib o1.wib").exit_code, 0);
  const std::string before = testutil::ReadFile(File("m.wib"));
  const std::string input = testutil::ReadFile(File("in.wib"));
  ASSERT_FALSE(before.empty());
  const std::string tail = "Status = ";
  struct Case {
    const char* words;
    int exit_code;
    std::string err;  // the report, up to the status line
  } cases[] = {
      // Images of an earlier run are protected.
      {"+bad -bnam m.wib in.wib o2.wib", 23,
       "MODULE   : kelo_filter\nROUTINE  : open_map_file\nm.wib, image 1\n"
       "Status = 23 -- ImageProtected\n"},
      // The map cannot be an open image file, nor the mask file.
      {"+bad -bnam in.wib in.wib o3.wib", 26,
       "MODULE   : kelo_filter\nROUTINE  : open_map_file\n"
       "The map file in.wib is the open file of image block 1\n"
       "Status = 26 -- FileAlreadyOpened\n"},
      {"+bad -bnam o4.wib in.wib o4.wib", 26,
       "MODULE   : kelo_filter\nROUTINE  : open_map_file\n"
       "The map file o4.wib is the open file of image block 0\n"
       "Status = 26 -- FileAlreadyOpened\n"},
      {"+msk -mnam x.wib +bad -bnam x.wib in.wib o5.wib", 26,
       "MODULE   : kelo_filter\nROUTINE  : open_map_file\nThe map file x.wib is the mask file\n"
       "Status = 26 -- FileAlreadyOpened\n"},
      {"-npas 0 in.wib o6.wib", 38,
       "MODULE   : kelo_filter\nROUTINE  : kelo_filter\n"
       "The number of passes (npas) must be at least 1: npas = 0\n"
       "Status = 38 -- OutOfRange\n"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.words);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.words;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.words << "\n" << r.err;
    EXPECT_EQ(testutil::ReadFile(File("m.wib")), before) << c.words;
    EXPECT_EQ(testutil::ReadFile(File("in.wib")), input) << c.words;
  }
  // One map file for a series of output files would keep only the last map.
  const auto one = Run("+bad -bnam one.wib in.wib 'p%%.wib'");
  EXPECT_EQ(one.exit_code, 23);
  EXPECT_NE(one.err.find("\none.wib, image 1 holds the map of p01.wib (a number pattern in bnam, "
                         "like the output's, keeps them apart)\nStatus = 23 -- ImageProtected\n"),
            std::string::npos)
      << one.err;
  EXPECT_FALSE(Load(File("one.wib"), 1).v.empty());
  // A new output file makes a new map file, as it does for the output.
  const auto r = Run("-omod n +bad -bnam m.wib in.wib o1.wib");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Load(File("m.wib"), 3).v.size(), size_t{D1 * D2});
  const std::string after = testutil::ReadFile(File("m.wib"));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);  // the history line names the new run
}

constexpr long TrackD1 = 300, TrackD2 = 260;

// Image num of the runs with -grow: noise about 500 with tracks of random direction and spikes,
// a block of dummies (-1) at the left.
std::vector<float> MakeTracks(long num) {
  std::mt19937 gen(static_cast<unsigned>(num * 17));
  std::normal_distribution<float> noise(500.0f, 20.0f);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<float> v(TrackD1 * TrackD2);
  for (float& x : v) x = std::round(noise(gen));
  for (int t = 0; t < 40; t++) {
    const double x0 = 10 + u(gen) * (TrackD1 - 20), y0 = 10 + u(gen) * (TrackD2 - 20);
    const double a = u(gen) * 6.283, len = 2 + 30 * u(gen), q = 300 + 2000 * u(gen);
    for (double s = 0; s < len; s += 0.25) {
      const long x = std::lround(x0 + s * std::cos(a)), y = std::lround(y0 + s * std::sin(a));
      if (x >= 0 && x < TrackD1 && y >= 0 && y < TrackD2)
        v[x + y * TrackD1] += static_cast<float>(q / 4);
    }
  }
  for (int s = 0; s < 30; s++) v[static_cast<long>(u(gen) * TrackD1 * TrackD2)] += 5000.0f;
  for (long j = 100; j < 160; j++)
    for (long i = 0; i < 20; i++) v[i + j * TrackD1] = -1.0f;
  return v;
}

class FilterGrowRun : public FilterMapRun {
 protected:
  void SetUp() override { WriteInput(File("in.wib"), 2, MakeTracks, TrackD1, TrackD2); }
};

TEST_F(FilterGrowRun, OutputMapAndCountAreThoseOfTheLibrary) {
  std::vector<float> mask(81);
  gen_tring_mask(mask.data(), 9, 9, 4.0f, 1.0f, 4.0f);
  struct Case {
    const char* words;
    int mode;
    long npas;
    float grow;
  } cases[] = {{"-chi2 25 -grow 9", 0, 1, 9.0f},
               {"-chi2 25 -grow 9 -mode 1", 1, 1, 9.0f},
               {"-chi2 20 -grow 4 -npas 3 -mode 1", 1, 3, 4.0f},
               {"-chi2 25 -grow 9 -max 100", 0, 1, 9.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    std::system(("rm -f " + File("out.wib") + " " + File("bad.wib")).c_str());
    const auto r = Run(std::string(c.words) + " +bad in.wib out.wib");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<long> counts = Counts(r.out);
    ASSERT_EQ(counts.size(), 2u);
    const float max = std::string(c.words).find("-max 100") != std::string::npos ? 100.0f : 0.0f;
    const float chi2 = std::string(c.words).find("-chi2 20") != std::string::npos ? 20.0f : 25.0f;
    for (long n = 1; n <= 2; n++) {
      const std::vector<float> in = MakeTracks(n);
      std::vector<float> out(in.size());
      std::vector<unsigned char> bad(in.size());
      long changed = -1;
      peakfilter_grow(out.data(), in.data(), TrackD1, TrackD2, -1.0f, 0.1f, mask.data(), 9, 9,
                      chi2, max, c.mode, 0, c.npas, c.grow, bad.data(), &changed);
      EXPECT_GT(changed, 0);
      EXPECT_EQ(counts[n - 1], changed) << "image " << n;
      // The program may mark a dummy as another value within DDummy.
      const std::vector<float> file = Load(File("out.wib"), n).v;
      ASSERT_EQ(file.size(), out.size());
      long differ = 0;
      for (size_t k = 0; k < out.size(); k++) {
        const bool dummies = std::fabs(file[k] + 1.0f) <= 0.1f && std::fabs(out[k] + 1.0f) <= 0.1f;
        differ += !dummies && std::memcmp(&file[k], &out[k], sizeof(float)) != 0;
      }
      EXPECT_EQ(differ, 0) << "image " << n;
      const std::vector<float> map = Load(File("bad.wib"), n).v;
      ASSERT_EQ(map.size(), bad.size());
      differ = 0;
      for (size_t k = 0; k < bad.size(); k++) differ += map[k] != static_cast<float>(bad[k]);
      EXPECT_EQ(differ, 0) << "image " << n;
    }
  }
}

TEST_F(FilterGrowRun, FilesAreTheSameForAnyNumberOfThreads) {
  std::string first_out, first_map;
  for (const char* threads : {"1", "2", "8"}) {
    std::system(("rm -f " + File("out.wib") + " " + File("bad.wib")).c_str());
    const auto r = Run(std::string("--threads ") + threads +
                       " -chi2 25 -grow 9 -mode 1 -npas 2 +bad in.wib out.wib");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testutil::ReadFile(File("out.wib"));
    const std::string map = testutil::ReadFile(File("bad.wib"));
    if (first_out.empty()) {
      first_out = out;
      first_map = map;
      EXPECT_FALSE(out.empty());
    }
    EXPECT_TRUE(out == first_out) << threads;
    EXPECT_TRUE(map == first_map) << threads;
  }
}

TEST_F(FilterGrowRun, GrowBelowZeroIsRefused) {
  for (const char* value : {"-1", "-0.5"}) {
    const auto r = Run(std::string("-grow ") + value + " in.wib out.wib");
    EXPECT_EQ(r.exit_code, 38) << value;
    EXPECT_NE(r.err.find("MODULE   : kelo_filter\nROUTINE  : kelo_filter\n"
                         "The threshold for neighbours (grow) must be 0 (off) or more: grow = " +
                         std::string(value) + "\nStatus = 38 -- OutOfRange\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Load(File("out.wib"), 1).v.empty()) << value;
  }
  // 0 is the filter as it was.
  ASSERT_EQ(Run("-chi2 25 in.wib plain.wib").exit_code, 0);
  ASSERT_EQ(Run("-chi2 25 -grow 0 in.wib zero.wib").exit_code, 0);
  for (long n = 1; n <= 2; n++)
    EXPECT_EQ(Load(File("zero.wib"), n).v, Load(File("plain.wib"), n).v);
}

}  // namespace
