// Whole rows of areas (IpolRows) against one Isum2ldw / Isum2ldwE call per
// pixel, bit for bit, with every kernel the processor can run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "wibpack/ipol.h"
#include "wibpack/ipol_internal.h"

namespace {

using ipol_detail::RowIsa;

// Restores the process-wide interpolation settings after a test.
class IpolRowsTest : public ::testing::Test {
 protected:
  // The values these calls return are stored in the fields below and handed back to the same three
  // calls in TearDown, so a mapping that changes mode, weight or minimum cannot leak its settings
  // into a later test.
  void SetUp() override {
    mode_ = Ipolmode(0);
    weight_ = Ipolweight(0);
    min_ = Ipolmin(-1.0f);
  }
  void TearDown() override {
    Ipolmode(mode_);
    Ipolweight(weight_);
    Ipolmin(min_);
  }

 private:
  int mode_ = 0, weight_ = 0;
  float min_ = 0.0f;
};

// Results are compared by bit pattern rather than with ==, so a NaN matches only a NaN with the
// same bits, and -0.0f and +0.0f count as different.
std::uint32_t Bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Only used to label failures in SCOPED_TRACE. A value outside the three named cases yields "?".
const char* IsaName(RowIsa isa) {
  switch (isa) {
    case RowIsa::Portable:
      return "portable";
    case RowIsa::Avx2:
      return "avx2";
    case RowIsa::Avx512:
      return "avx512";
  }
  return "?";
}

// A mapping: output column k takes [x0 + k dx, ... + dx], row i
// [y0 + i dy, ... + dy], the coordinates formed as running sums.
struct Mapping {
  const char* name;
  int in_1, in_2;    // input size
  int out_1, out_2;  // output size
  float x0, dx, y0, dy;
  float dummy;       // input dummy (0: none defined)
  int mode;          // interpolation mode
  float min;         // minimum weight fraction
  bool holes;        // variances: some unknown (negative)
};

// Example: "whole-shift" has x0 2.5 and dx 1, so column k covers [2.5 + k, 3.5 + k]. "mirror" has
// negative steps, so each area runs from a larger to a smaller coordinate. "far-off" starts at
// column 1e6, far past the 40 input columns. A dummy of 0.0f is marked in the field comment as
// "none defined".
const Mapping kMappings[] = {
    {"identity", 40, 30, 40, 30, -0.5f, 1.0f, -0.5f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, false},
    {"whole-shift", 40, 30, 37, 33, 2.5f, 1.0f, -3.5f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, true},
    {"half-shift", 40, 30, 41, 31, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, false},
    {"shift-0.3", 40, 30, 40, 30, -0.2f, 1.0f, -0.8f, 1.0f, 0.0f, IPOL_NORMAL, 0.5f, true},
    {"column-shift", 40, 30, 40, 30, -0.2f, 1.0f, -0.5f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, false},
    {"rebin-1.73", 70, 50, 45, 33, -0.5f, 1.7333f, -0.5f, 1.7333f, -1.0f, IPOL_NORMAL, 0.5f,
     true},
    {"rebin-x", 70, 50, 45, 53, -0.5f, 1.7333f, -0.5f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, false},
    {"rebin-3", 90, 60, 33, 22, -1.7f, 3.0f, -0.6f, 2.5f, 0.0f, IPOL_NORMAL, 0.5f, false},
    {"wide", 200, 20, 3, 4, -20.5f, 90.25f, -2.5f, 9.0f, -1.0f, IPOL_NORMAL, 0.5f, true},
    {"tall", 20, 200, 5, 3, -0.5f, 4.0f, -10.0f, 70.0f, -1.0f, IPOL_NORMAL, 0.5f, false},
    {"zoom", 20, 16, 70, 45, -0.5f, 0.31f, -0.9f, 0.37f, -1.0f, IPOL_NORMAL, 0.5f, true},
    {"zoom-aa", 20, 16, 70, 45, -0.5f, 0.31f, -0.9f, 0.37f, -1.0f, IPOL_ANTIALIASED, 0.5f,
     false},
    {"rebin-aa", 70, 50, 45, 33, -0.5f, 1.7333f, 0.1f, 0.8f, -1.0f, IPOL_ANTIALIASED, 0.2f,
     true},
    {"mirror", 40, 30, 40, 30, 39.7f, -1.0f, 29.5f, -1.3f, -1.0f, IPOL_NORMAL, 0.5f, false},
    {"mirror-x", 40, 30, 44, 30, 39.7f, -0.8f, -0.5f, 1.0f, -1.0f, IPOL_ANTIALIASED, 0.5f, true},
    {"min-1", 70, 50, 45, 33, -0.5f, 1.7333f, -0.5f, 1.1f, -1.0f, IPOL_NORMAL, 1.0f, false},
    {"min-0", 40, 30, 41, 31, -0.75f, 1.0f, -1.25f, 1.0f, -1.0f, IPOL_NORMAL, 0.0f, false},
    {"min-2", 40, 30, 41, 31, -0.75f, 1.0f, -0.5f, 1.0f, -1.0f, IPOL_NORMAL, 2.0f, false},
    {"outside", 40, 30, 60, 50, -10.5f, 1.0f, -10.25f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, true},
    {"near-pixel", 40, 30, 40, 30, -0.49995f, 1.0f, -0.5f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, false},
    {"far-off", 40, 30, 40, 30, 1e6f, 1.0f, -0.5f, 1.0f, -1.0f, IPOL_NORMAL, 0.5f, false},
};

// The input: random values with dummies, a not-a-number, infinities and
// negative zeros sprinkled in; variances random, some unknown.
struct Input {
  std::vector<float> data, var;
};

// The seed is fixed, so every kernel and both weightings see the same input. pick is uniform over
// 0..96, so each special case hits roughly 1 in 97 pixels. With holes set, picks 90..96 (7 of 97)
// make the variance -1. Otherwise variances are fabs of a draw and never negative.
Input MakeInput(const Mapping& m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> value(-50.0f, 400.0f);
  Input in;
  const size_t n = static_cast<size_t>(m.in_1) * m.in_2;
  in.data.resize(n);
  in.var.resize(n);
  for (size_t k = 0; k < n; ++k) {
    in.data[k] = value(gen);
    in.var[k] = std::fabs(value(gen));
    const unsigned pick = gen() % 97;
    if (pick == 0) in.data[k] = m.dummy;
    if (pick == 1) in.data[k] = std::numeric_limits<float>::quiet_NaN();
    if (pick == 2) in.data[k] = std::numeric_limits<float>::infinity();
    if (pick == 3) in.data[k] = -0.0f;
    if (pick == 4) in.var[k] = 0.0f;
    if (m.holes && pick >= 90) in.var[k] = -1.0f;
  }
  return in;
}

// Running coordinates of one axis.
void Coordinates(float f0, float df, int n, std::vector<float>& from, std::vector<float>& to) {
  from.resize(n);
  to.resize(n);
  // Coordinates are accumulated with f += df, not computed as f0 + k * df. to[k] and the next
  // from[k+1] come from the same float addition, so adjacent areas share their edge bit for bit.
  float f = f0;
  for (int k = 0; k < n; ++k) {
    from[k] = f;
    to[k] = f + df;
    f += df;
  }
}

// Compares every pixel of every row of the mapping with the per-pixel
// functions; variances with each weighting method.
void CheckMapping(const Mapping& m, RowIsa isa) {
  // Every failure below is tagged with the mapping name and the kernel.
  SCOPED_TRACE(std::string(m.name) + " " + IsaName(isa));
  Ipolmode(m.mode);
  Ipolmin(m.min);
  const Input in = MakeInput(m, 7);
  const float ddummy = DDSET(m.dummy);
  std::vector<float> x1, x3, y1, y3;
  Coordinates(m.x0, m.dx, m.out_1, x1, x3);
  Coordinates(m.y0, m.dy, m.out_2, y1, y3);
  const int n = m.out_1;

  // A fresh IpolRows is prepared for each weighting, after Ipolweight has been set.
  for (int weighting : {IPOL_EQUAL, IPOL_WEIGHTED}) {
    Ipolweight(weighting);
    IpolRows rows;
    ASSERT_TRUE(rows.prepare(in.data.data(), in.var.data(), m.in_1, m.in_2, m.dummy, ddummy,
                             x1.data(), x3.data(), n));
    // Forces the kernel under test, so each supported ISA is checked rather than only whichever
    // one would otherwise be picked.
    ipol_detail::RowsUseIsa(rows, isa);
    std::vector<int> result(n);
    std::vector<float> sum(n), weight(n), varsum(n), varweight(n);
    // Both counters restart for each weighting. Only the first five mismatches are printed, to
    // keep the output short on a broken kernel.
    long differ = 0, found = 0;
    for (int i = 0; i < m.out_2; ++i) {
      // sums has no variance output, so it is checked only once, under IPOL_EQUAL, while
      // sums_with_variances is checked under both weightings.
      if (weighting == IPOL_EQUAL) {
        rows.sums(y1[i], y3[i], result.data(), sum.data(), weight.data());
        for (int k = 0; k < n; ++k) {
          // -7 is a sentinel: if Isum2ldw left an output unwritten, the bitwise compare would flag
          // it unless the row code produced exactly -7 too.
          float s = -7.0f, w = -7.0f;
          const int r = Isum2ldw(in.data.data(), m.in_1, m.in_2, m.dummy, ddummy, x1[k], y1[i],
                                 x3[k], y3[i], &s, &w);
          // Counts pixels where the per-pixel function returned nonzero. The check at the end uses
          // it to catch a mapping that silently hit no data.
          found += r != 0;
          if (r != result[k] || Bits(s) != Bits(sum[k]) || Bits(w) != Bits(weight[k])) {
            if (differ++ < 5)
              ADD_FAILURE() << "Isum2ldw row " << i << " column " << k << ": " << result[k]
                            << " " << sum[k] << " " << weight[k] << " instead of " << r << " "
                            << s << " " << w;
          }
        }
      }
      rows.sums_with_variances(y1[i], y3[i], result.data(), sum.data(), weight.data(),
                               varsum.data(), varweight.data());
      for (int k = 0; k < n; ++k) {
        float s = -7.0f, w = -7.0f, vs = -7.0f, vw = -7.0f;
        const int r = Isum2ldwE(in.data.data(), in.var.data(), m.in_1, m.in_2, m.dummy, ddummy,
                                x1[k], y1[i], x3[k], y3[i], &s, &w, &vs, &vw);
        if (r != result[k] || Bits(s) != Bits(sum[k]) || Bits(w) != Bits(weight[k]) ||
            Bits(vs) != Bits(varsum[k]) || Bits(vw) != Bits(varweight[k])) {
          if (differ++ < 5)
            ADD_FAILURE() << "Isum2ldwE (" << weighting << ") row " << i << " column " << k
                          << ": " << result[k] << " " << sum[k] << " " << weight[k] << " "
                          << varsum[k] << " " << varweight[k] << " instead of " << r << " " << s
                          << " " << w << " " << vs << " " << vw;
        }
      }
    }
    EXPECT_EQ(differ, 0);
    // Every mapping that reaches the input with a fraction it can meet
    // finds data.
    if (weighting == IPOL_EQUAL && m.x0 < 1e5f && m.min <= 1.0f) {
      EXPECT_GT(found, 0);
    }
  }
}

TEST_F(IpolRowsTest, RowsEqualPixels) {
  // Kernels the processor cannot run are skipped, so the set of ISAs covered depends on the
  // machine.
  for (RowIsa isa : ipol_detail::kAllRowIsas) {
    if (!ipol_detail::RowIsaSupported(isa)) continue;
    for (const Mapping& m : kMappings) CheckMapping(m, isa);
  }
}

TEST_F(IpolRowsTest, NoDataAndNoColumns) {
  const float x1[] = {0.0f, 1.0f}, x3[] = {1.0f, 2.0f};
  IpolRows rows;
  // prepare accepts null data and variance pointers and still returns true. The outputs start at
  // 5, so the checks below show that sums and sums_with_variances overwrite them: result 0, sum 0,
  // and varsum set to VarDummy.
  ASSERT_TRUE(rows.prepare(nullptr, nullptr, 4, 4, -1.0f, 0.1f, x1, x3, 2));
  int result[2] = {5, 5};
  float sum[2] = {5, 5}, weight[2] = {5, 5}, varsum[2] = {5, 5}, varweight[2] = {5, 5};
  rows.sums(0.0f, 1.0f, result, sum, weight);
  EXPECT_EQ(result[0], 0);
  EXPECT_EQ(sum[1], 0.0f);
  rows.sums_with_variances(0.0f, 1.5f, result, sum, weight, varsum, varweight);
  EXPECT_EQ(result[1], 0);
  EXPECT_EQ(varsum[0], VarDummy);

  IpolRows none;
  float data[16] = {};
  // With zero columns prepare still succeeds, and sums must not touch the output arrays.
  ASSERT_TRUE(none.prepare(data, nullptr, 4, 4, -1.0f, 0.1f, x1, x3, 0));
  none.sums(0.0f, 1.0f, result, sum, weight);  // nothing to write
  IpolRows unprepared;
  // sums on an object that was never prepared must not crash. result[1] is already 0 from the
  // earlier call, so the check holds only if this call writes no nonzero result there.
  unprepared.sums(0.0f, 1.0f, result, sum, weight);
  EXPECT_EQ(result[1], 0);
}

}  // namespace
