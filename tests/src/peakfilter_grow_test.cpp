// Tests of the filter that follows hits (peakfilter_grow): a table of
// tracks whose map must be exactly their pixels, the windows that leave
// pixels out in every kernel, and the same result for any number of
// threads, with the reference and in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/peakfilter.h"
#include "src/peakfilter_internal.h"
#include "testutil.h"
#include "testutil_threads.h"

namespace {

using peakfilter_detail::Isa;

constexpr float Dummy = -1.0f, DDummy = 0.1f;

std::vector<float> DefaultMask() {
  std::vector<float> m(81);
  EXPECT_EQ(gen_tring_mask(m.data(), 9, 9, 4.0f, 1.0f, 4.0f), m.data());
  return m;
}

bool SameBits(float x, float y) {
  std::uint32_t bx, by;
  std::memcpy(&bx, &x, 4);
  std::memcpy(&by, &y, 4);
  return bx == by;
}

// An image of noise about 1000 with things drawn into it, and the pixels
// of the hits drawn.  The noise is even in -17 .. 17 (a standard deviation
// of 10): no noise pixel stands out by itself, so what the filter finds is
// what was drawn.
struct Scene {
  long d1, d2;
  std::vector<float> img;
  std::vector<unsigned char> hit;
  Scene(long w, long h, unsigned seed) : d1(w), d2(h), img(w * h), hit(w * h, 0) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-17, 17);
    for (float& v : img) v = static_cast<float>(1000 + noise(rng));
  }
  // A straight track from (x0, y0) to (x1, y1), one pixel per step along
  // its longer axis, each pixel raised by charge (varied by up to 40 %).
  void Track(long x0, long y0, long x1, long y1, float charge) {
    const long n = std::max(std::labs(x1 - x0), std::labs(y1 - y0));
    for (long t = 0; t <= n; ++t) {
      const long x = x0 + std::lround(double(t) * double(x1 - x0) / double(n ? n : 1));
      const long y = y0 + std::lround(double(t) * double(y1 - y0) / double(n ? n : 1));
      const long k = x + y * d1;
      if (img[k] == Dummy) continue;
      img[k] += charge * (0.6f + 0.4f * float((t * 7) % 5) / 4.0f);
      hit[k] = 1;
    }
  }
  // A block of pixels from (x0, y0) to (x1, y1), each raised by charge
  // (varied by up to 40 %): a hit wider than a pixel.
  void Block(long x0, long y0, long x1, long y1, float charge) {
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) {
        img[x + y * d1] += charge * (0.6f + 0.4f * float((x * 3 + y * 7) % 5) / 4.0f);
        hit[x + y * d1] = 1;
      }
  }
  // n straight tracks of up to 40 pixels down and to the right, of random
  // charge, starting in the columns 0 .. width - 1 and the rows y0 ..
  // y0 + height - 1.
  void RandomTracks(std::mt19937& rng, int n, long width, long y0, long height) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int t = 0; t < n; ++t) {
      const long x = long(u(rng) * width), y = y0 + long(u(rng) * height);
      Track(x, y, x + long(u(rng) * 40), y + long(u(rng) * 40), float(100 + 2000 * u(rng)));
    }
  }
  // n blocks of 2 x 2 to 4 x 4 pixels of random charge (see Block),
  // with their top left corner in the columns 0 .. width - 1 and the rows
  // y0 .. y0 + height - 1.
  void RandomBlocks(std::mt19937& rng, int n, long width, long y0, long height) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int b = 0; b < n; ++b) {
      const long x = long(u(rng) * width), y = y0 + long(u(rng) * height), side = 2 + b % 3;
      Block(x, y, x + side - 1, y + side - 1, float(100 + 2000 * u(rng)));
    }
  }
  // n values that are not numbers (NaN and infinity in turn) at random
  // from the row y0 on.
  void RandomNonNumbers(std::mt19937& rng, int n, long y0) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 0; k < n; ++k)
      img[y0 * d1 + long(u(rng) * d1 * (d2 - y0))] = k % 2 ? NAN : INFINITY;
  }
  // A block of dummies.
  void Dummies(long x0, long y0, long x1, long y1) {
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) img[x + y * d1] = Dummy;
  }
  // Structure of a Gaussian profile (standard deviation sigma) at the
  // distance dist(x, y) from its middle, height above the background.
  template <class Dist>
  void Structure(float height, float sigma, Dist dist) {
    for (long y = 0; y < d2; ++y)
      for (long x = 0; x < d1; ++x) {
        const double d = dist(double(x), double(y)) / sigma;
        if (img[x + y * d1] != Dummy)
          img[x + y * d1] += std::round(height * std::exp(-0.5 * d * d));
      }
  }
};

struct Filtered {
  std::vector<float> out;
  std::vector<unsigned char> bad;
  long changed = -1;
};

Filtered Grow(const Scene& s, float grow, int mode = 0, long iter = 1, bool reference = false) {
  const std::vector<float> m = DefaultMask();
  Filtered r{std::vector<float>(s.img.size(), -7.0f), std::vector<unsigned char>(s.img.size(), 9)};
  auto f = reference ? peakfilter_grow_reference : peakfilter_grow;
  EXPECT_EQ(f(r.out.data(), s.img.data(), s.d1, s.d2, Dummy, DDummy, m.data(), 9, 9, 25.0f, 0.0f,
              mode, 0, iter, grow, r.bad.data(), &r.changed),
            r.out.data());
  return r;
}

// Lists the pixels where two maps differ, for a failure message.
std::string Differences(const Scene& s, const std::vector<unsigned char>& got) {
  std::string text;
  for (long k = 0; k < long(got.size()); ++k)
    if ((got[k] != 0) != (s.hit[k] != 0))
      text += " (" + std::to_string(k % s.d1) + "," + std::to_string(k / s.d1) + ")" +
              (got[k] ? "+" : "-");
  return text;
}

// The table of the issue: the map is exactly the pixels of the tracks,
// whatever lies next to them, while the plain filter finds only part of
// them.
TEST(PeakFilterGrow, TheMapIsExactlyTheTracks) {
  struct Case {
    const char* name;
    void (*draw)(Scene&);
    // Hits wider than a pixel are seeded by the screening pass at the
    // threshold grow, and take the lower one of the recommended settings.
    float grow = 9.0f;
  } cases[] = {
      {"horizontal", [](Scene& s) { s.Track(10, 30, 35, 30, 400.0f); }},
      {"vertical", [](Scene& s) { s.Track(40, 8, 40, 40, 300.0f); }},
      {"diagonal", [](Scene& s) { s.Track(12, 12, 40, 40, 500.0f); }},
      {"steep", [](Scene& s) { s.Track(20, 10, 30, 50, 350.0f); }},
      {"short", [](Scene& s) { s.Track(30, 30, 31, 31, 250.0f); }},
      {"crossing",
       [](Scene& s) {
         s.Track(10, 32, 50, 32, 400.0f);
         s.Track(30, 10, 30, 55, 400.0f);
       }},
      {"touching a dummy area",
       [](Scene& s) {
         s.Dummies(36, 20, 50, 40);
         s.Track(15, 25, 35, 25, 400.0f);
       }},
      {"at the border",
       [](Scene& s) {
         s.Track(0, 0, 25, 0, 400.0f);
         s.Track(63, 20, 63, 50, 400.0f);
         s.Track(40, 63, 63, 40, 400.0f);
       }},
      {"next to a line",
       [](Scene& s) {
         s.Structure(3000.0f, 1.2f, [](double x, double) { return std::fabs(x - 20.0); });
         s.Track(28, 8, 28, 50, 400.0f);
       }},
      {"next to a ring",
       [](Scene& s) {
         s.Structure(2000.0f, 1.2f,
                     [](double x, double y) { return std::fabs(std::hypot(x - 32, y - 32) - 18); });
         s.Track(2, 10, 18, 10, 400.0f);
         s.Track(30, 30, 40, 35, 500.0f);
       }},
      {"next to a spot",
       [](Scene& s) {
         s.Structure(5000.0f, 1.5f, [](double x, double y) { return std::hypot(x - 30, y - 30); });
         s.Track(37, 20, 37, 45, 400.0f);
       }},
      {"two pixels wide",
       [](Scene& s) {
         s.Track(10, 30, 35, 30, 400.0f);
         s.Track(10, 31, 35, 31, 400.0f);
       },
       5.5f},
      {"two pixels wide, diagonal",
       [](Scene& s) {
         s.Track(12, 12, 40, 40, 500.0f);
         s.Track(13, 12, 41, 40, 500.0f);
       },
       5.5f},
      {"two pixels wide, bent",
       [](Scene& s) {
         s.Track(10, 20, 25, 20, 600.0f);
         s.Track(10, 21, 25, 21, 600.0f);
         s.Track(24, 22, 24, 35, 600.0f);
         s.Track(25, 22, 25, 35, 600.0f);
       },
       5.5f},
      {"squares of 2, 3 and 4 pixels",
       [](Scene& s) {
         s.Block(8, 8, 9, 9, 300.0f);
         s.Block(30, 10, 32, 12, 400.0f);
         s.Block(20, 40, 23, 43, 700.0f);
         s.Track(24, 42, 40, 42, 700.0f);
       },
       5.5f},
      {"wide, touching a dummy area",
       [](Scene& s) {
         s.Dummies(36, 20, 50, 40);
         s.Block(27, 28, 35, 29, 500.0f);
       },
       5.5f},
      {"wide, at the border",
       [](Scene& s) {
         s.Block(0, 0, 2, 1, 500.0f);
         s.Track(45, 45, 45, 63, 500.0f);
         s.Track(46, 45, 46, 63, 500.0f);
       },
       5.5f},
      {"wide, next to a line",
       [](Scene& s) {
         s.Structure(3000.0f, 1.2f, [](double x, double) { return std::fabs(x - 20.0); });
         s.Block(27, 10, 29, 16, 500.0f);
       },
       5.5f},
      {"wide, next to a spot",
       [](Scene& s) {
         s.Structure(5000.0f, 1.5f, [](double x, double y) { return std::hypot(x - 30, y - 30); });
         s.Block(37, 26, 39, 34, 500.0f);
       },
       5.5f},
      {"spots and a short line alone",
       [](Scene& s) {
         s.Structure(3000.0f, 1.5f, [](double x, double y) { return std::hypot(x - 15, y - 15); });
         s.Structure(1500.0f, 1.6f, [](double x, double y) { return std::hypot(x - 45, y - 15); });
         s.Structure(5000.0f, 1.7f, [](double x, double y) { return std::hypot(x - 15, y - 45); });
         s.Structure(2000.0f, 1.2f, [](double x, double y) {
           return std::hypot(x - std::clamp(x, 35.0, 55.0), y - 45.0);
         });
       },
       5.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(64, 64, 3);
    c.draw(s);
    long pixels = 0;
    for (unsigned char h : s.hit) pixels += h;
    const Filtered r = Grow(s, c.grow);
    EXPECT_EQ(r.bad, s.hit) << Differences(s, r.bad);
    EXPECT_EQ(r.changed, pixels);
    for (size_t k = 0; k < s.img.size(); ++k) {
      ASSERT_TRUE(SameBits(r.out[k], s.hit[k] ? Dummy : s.img[k])) << "pixel " << k;
    }
    if (pixels > 4) {
      const Filtered plain = Grow(s, 0.0f);
      EXPECT_LT(plain.changed, pixels);
    }
  }
}

// Mode 1 finds the same pixels and fills a track from the pixels around it
// (the background here), not from the track.
TEST(PeakFilterGrow, ModeOneFillsFromAroundTheTrack) {
  Scene s(64, 64, 4);
  s.Track(10, 12, 50, 44, 600.0f);
  const Filtered zero = Grow(s, 9.0f, 0), one = Grow(s, 9.0f, 1);
  EXPECT_EQ(one.bad, zero.bad);
  EXPECT_EQ(one.bad, s.hit);
  EXPECT_EQ(one.changed, zero.changed);
  for (size_t k = 0; k < s.img.size(); ++k) {
    if (s.hit[k]) {
      EXPECT_NEAR(one.out[k], 1000.0f, 10.0f) << "pixel " << k;
    } else {
      EXPECT_TRUE(SameBits(one.out[k], s.img[k])) << "pixel " << k;
    }
  }
}

// A pixel's verdict is its own: windows are tested a few at a time side
// by side, and what is tested beside them (one to seven spikes far away,
// whose tests come first and shift the others through the batches)
// changes nothing of the map and values of an image of many tracks with
// dummies and values that are not numbers.
TEST(PeakFilterGrow, AHitIsFoundTheSameWhateverIsTestedBesideIt) {
  const long d1 = 300, d2 = 260;
  Scene alone(d1, d2, 8);
  std::mt19937 rng(9);
  // Everything in the rows from 60 on, more than two windows from the
  // spikes in the rows 3 to 5.
  alone.RandomTracks(rng, 60, 260, 60, 160);
  alone.Dummies(100, 150, 130, 200);
  alone.RandomNonNumbers(rng, 120, 60);
  const Filtered a = Grow(alone, 9.0f, 1);
  EXPECT_GT(a.changed, 1000);
  for (int extra = 1; extra < 8; ++extra) {
    SCOPED_TRACE(::testing::Message() << extra << " spikes");
    Scene s = alone;
    for (int e = 0; e < extra; ++e) s.img[6 + 7 * e + (3 + e % 3) * d1] += 900.0f;
    const Filtered r = Grow(s, 9.0f, 1);
    EXPECT_EQ(r.changed, a.changed + extra);
    for (int e = 0; e < extra; ++e) EXPECT_EQ(r.bad[6 + 7 * e + (3 + e % 3) * d1], 1) << e;
    for (long k = 40 * d1; k < d1 * d2; ++k) {
      ASSERT_EQ(r.bad[k], a.bad[k]) << "pixel " << k;
      ASSERT_TRUE(SameBits(r.out[k], a.out[k])) << "pixel " << k;
    }
  }
}

// Random images with hits (tracks and wide blocks), dummies and values
// that are not numbers: the pixels the plain filter replaces are found
// too; the fast and the reference filter, every number of threads and
// passes give the same.
TEST(PeakFilterGrow, SameForThreadsPassesAndTheReference) {
  const long d1 = 600, d2 = 440;
  Scene s(d1, d2, 5);
  std::mt19937 rng(6);
  s.RandomTracks(rng, 150, 560, 0, 400);
  s.RandomBlocks(rng, 60, 560, 0, 400);
  s.Dummies(100, 100, 140, 300);
  s.RandomNonNumbers(rng, 200, 0);
  const std::vector<float> m = DefaultMask();
  struct Case {
    long iter;
    float grow;
  } cases[] = {{1, 9.0f}, {3, 9.0f}, {1, 5.5f}, {2, 5.5f}};
  for (const Case& c : cases) {
    const long iter = c.iter;
    SCOPED_TRACE(::testing::Message() << "iter " << iter << ", grow " << c.grow);
    const Filtered ref = Grow(s, c.grow, 1, iter, true);
    EXPECT_GT(ref.changed, 0);
    std::vector<float> plain(s.img.size());
    std::vector<unsigned char> plain_bad(s.img.size());
    peakfilter_passes(plain.data(), s.img.data(), d1, d2, Dummy, DDummy, m.data(), 9, 9, 25.0f,
                      0.0f, 1, 0, 1, plain_bad.data(), nullptr);
    for (size_t k = 0; k < s.img.size(); ++k) ASSERT_LE(plain_bad[k], ref.bad[k]) << k;
    for (int threads : {1, 2, 8}) {
      testutil::Threads t(threads);
      const Filtered fast = Grow(s, c.grow, 1, iter);
      EXPECT_EQ(fast.changed, ref.changed) << threads;
      EXPECT_EQ(fast.bad, ref.bad) << threads;
      for (size_t k = 0; k < s.img.size(); ++k)
        ASSERT_TRUE(SameBits(fast.out[k], ref.out[k])) << threads << " threads, pixel " << k;
    }
  }
}

// A grow of 0, below 0 or not a number is the plain passes, bit for bit.
TEST(PeakFilterGrow, OffIsThePlainPasses) {
  Scene s(80, 60, 7);
  s.Track(10, 10, 50, 30, 400.0f);
  const std::vector<float> m = DefaultMask();
  for (long iter : {1L, 2L}) {
    std::vector<float> out(s.img.size());
    std::vector<unsigned char> bad(s.img.size());
    long changed = -1;
    peakfilter_passes(out.data(), s.img.data(), 80, 60, Dummy, DDummy, m.data(), 9, 9, 25.0f, 0.0f,
                      1, 0, iter, bad.data(), &changed);
    for (float grow : {0.0f, -3.0f, NAN}) {
      std::vector<float> gout(s.img.size());
      std::vector<unsigned char> gbad(s.img.size());
      long gchanged = -2;
      peakfilter_grow(gout.data(), s.img.data(), 80, 60, Dummy, DDummy, m.data(), 9, 9, 25.0f, 0.0f,
                      1, 0, iter, grow, gbad.data(), &gchanged);
      EXPECT_EQ(gchanged, changed) << grow;
      EXPECT_EQ(gbad, bad) << grow;
      for (size_t k = 0; k < out.size(); ++k) ASSERT_TRUE(SameBits(gout[k], out[k])) << k;
    }
  }
  long changed = 5;
  EXPECT_EQ(peakfilter_grow(nullptr, s.img.data(), 80, 60, Dummy, DDummy, m.data(), 9, 9, 25.0f,
                            0.0f, 1, 0, 1, 9.0f, nullptr, &changed),
            nullptr);
  EXPECT_EQ(changed, 0);
}

// The windows that leave pixels out: every kernel gives the reference's
// image, count and record, on images with dummies and special values.
TEST(PeakFilterGrow, ExcludedPixelsInEveryKernel) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  struct Case {
    long d1, d2, radius;
    float a, chi2;
  } cases[] = {{37, 23, 2, 1.0f, 1.0f},
               {130, 70, 4, 0.5f, 3.0f},
               {200, 9, 1, 0.0f, 0.5f},
               {5, 40, 3, 1.0f, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.d1 << "x" << c.d2 << " radius " << c.radius);
    Scene s(c.d1, c.d2, 9);
    std::vector<unsigned char> exclude(s.img.size());
    for (size_t k = 0; k < s.img.size(); ++k) {
      const float p = u(rng);
      if (p < 0.05f)
        s.img[k] += 500.0f;
      else if (p < 0.07f)
        s.img[k] = Dummy;
      else if (p < 0.08f)
        s.img[k] = NAN;
      exclude[k] = u(rng) < 0.2f;
    }
    const long n = 2 * c.radius + 1;
    std::vector<float> m(n * n);
    gen_tring_mask(m.data(), n, n, 4.0f, c.a, 4.0f);
    std::vector<float> ref(s.img.size());
    std::vector<unsigned char> ref_flags(exclude);
    long ref_changed = -1;
    peakfilter_detail::peakfilter_reference_pass(ref.data(), s.img.data(), c.d1, c.d2, Dummy,
                                                 DDummy, m.data(), n, n, c.chi2, 0.0f, 1, 0,
                                                 &ref_changed, ref_flags.data(), exclude.data());
    EXPECT_GT(ref_changed, 0);
    for (Isa isa : peakfilter_detail::kAllIsas) {
      if (!peakfilter_detail::isa_supported(isa)) continue;
      std::vector<float> out(s.img.size(), -5.0f);
      std::vector<unsigned char> flags(exclude);
      long changed = -1;
      peakfilter_detail::peakfilter_fast(isa, out.data(), s.img.data(), c.d1, c.d2, Dummy, DDummy,
                                         m.data(), n, n, c.chi2, 0.0f, 1, 0, &changed, flags.data(),
                                         exclude.data());
      EXPECT_EQ(changed, ref_changed) << peakfilter_detail::isa_name(isa);
      EXPECT_EQ(flags, ref_flags) << peakfilter_detail::isa_name(isa);
      for (size_t k = 0; k < out.size(); ++k)
        ASSERT_TRUE(SameBits(out[k], ref[k]) || (std::isnan(out[k]) && std::isnan(ref[k])))
            << peakfilter_detail::isa_name(isa) << " pixel " << k;
    }
  }
}

// With debug above 4 every pixel found is listed, once.
TEST(PeakFilterGrow, DebugListsEveryPixelFound) {
  Scene s(40, 40, 10);
  s.Track(5, 20, 30, 20, 400.0f);
  const std::vector<float> m = DefaultMask();
  std::vector<float> out(s.img.size());
  long changed = 0;
  testutil::Capture capture(stdout);
  peakfilter_grow(out.data(), s.img.data(), 40, 40, Dummy, DDummy, m.data(), 9, 9, 25.0f, 0.0f, 0,
                  5, 1, 9.0f, nullptr, &changed);
  const std::string text = capture.Text();
  long lines = 0;
  for (size_t at = text.find("BAD VALUE DETECTED IN ["); at != std::string::npos;
       at = text.find("BAD VALUE DETECTED IN [", at + 1))
    ++lines;
  EXPECT_EQ(lines, changed);
  EXPECT_EQ(changed, 26);
  EXPECT_NE(text.find("BAD VALUE DETECTED IN [17,20]: XI2="), std::string::npos) << text;
}

}  // namespace
