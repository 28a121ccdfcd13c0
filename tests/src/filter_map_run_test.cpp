// Whole runs of the built program with the map of replaced pixels (+bad,
// bnam) and repeated passes (npas): the map against the pixels that the
// filter changed, the counts, the unchanged default, and the map file kept
// safe like an output file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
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

void WriteInput(const std::string& path, long images) {
  int err = 0, status = 0;
  const long stream = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  for (long n = 1; n <= images; n++) {
    const std::vector<float> v = Make(n);
    const long dim[3] = {2, D1, D2};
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
  int err = 0, status = 0;
  const long stream = wib_open_data_file(path.c_str(), "read", &err, &status);
  if (status != 0) return p;
  long* dim = nullptr;
  size_t size = 0;
  void* data = nullptr;
  wib_read_data(stream, num, 1, &dim, &size, &data, MFloat, &err, &status);
  if (status == 0 && dim && dim[0] == 2) {
    p.d1 = dim[1];
    p.d2 = dim[2];
    const float* f = static_cast<const float*>(data);
    p.v.assign(f, f + p.d1 * p.d2);
    const char* type = nullptr;
    if (wib_read_header_string(stream, num, 1, "DataType", &type, &err, &status)) p.type = type;
  }
  wib_close_data_file(stream, &err, &status);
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

}  // namespace
