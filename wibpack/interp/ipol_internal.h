// ipol: internals shared by the per-pixel integration (ipol.cpp) and the
// integration of whole rows (ipol_rows.cpp), and the vector kernels of the
// latter.
//
// Both take every area apart the same way: each axis on its own (order of
// the corners, widening in antialiased mode, covered cells and the weights
// of the first and last cell, or for interpolation the pixel and its
// fraction), then the pixel's sums in the one order Visit prescribes.  The
// row integration prepares the axes once per column and per row and then
// runs exactly the per-pixel sums, so that both give the same bits.
//
// The functions here read no module state: the settings come in an
// IpolSettings record, which the callers take from the module on the
// calling thread.
#ifndef WIBPACK_IPOL_INTERNAL_H
#define WIBPACK_IPOL_INTERNAL_H

// Private to the component interp: its own sources, and the tests that name
// it with wibpack_internals() in their CMake target.
#ifndef WIBPACK_INSIDE_INTERP
#error "ipol_internal.h is internal to the component wibpack/interp"
#endif

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "wibpack/cpufeatures.h"
#include "wibpack/ipol.h"

namespace ipol_detail {

// The three module settings, as one call uses them.
struct IpolSettings {
  int mode;    // IPOL_NORMAL or IPOL_ANTIALIASED
  int weight;  // IPOL_EQUAL or IPOL_WEIGHTED
  float min;   // minimum weight fraction
};

// The settings of the module now.
IpolSettings CurrentSettings();

// ---------------------------------------------------------------------------
// Interpolation

// One axis of an interpolation at f: the pixel i = floor(f), the fraction r
// and whether the point lies on the array or on the half pixel around it.
struct InterpolationAxis {
  bool inside;  // floor(f) >= -1 and floor(f) < dim
  int i;
  float r;
};

inline InterpolationAxis InterpolationAt(float f, int dim) {
  InterpolationAxis a{false, 0, 0.0f};
  // Tested before any integer conversion.
  if (f >= -1.0f && static_cast<double>(f) < dim) {
    a.inside = true;
    IDX(f, a.i, a.r);
  }
  return a;
}

// Bilinear interpolation with both axes prepared.
inline int InterpolateAxes(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy,
                           bool dummies, const InterpolationAxis& a_1,
                           const InterpolationAxis& a_2, float min, float* sum,
                           float* weight) {
  float s = 0.0f, w = 0.0f;
  int count = 0, candidates = 0;
  if (a_1.inside && a_2.inside) {
    const int i_1 = a_1.i, i_2 = a_2.i;
    const float r_1 = a_1.r, r_2 = a_2.r;
    // Adds pixel (j_1, j_2) with weight wgt, in the precision of wgt.
    auto take = [&](int j_1, int j_2, auto wgt) {
      ++candidates;
      if (j_1 < 0 || j_1 >= Dim_1 || j_2 < 0 || j_2 >= Dim_2) return;
      const float x = Data[j_1 + static_cast<long>(j_2) * Dim_1];
      if (dummies && !(std::fabs(x - Dummy) > DDummy)) return;
      s = static_cast<float>(s + wgt * x);
      w = static_cast<float>(w + wgt);
      ++count;
    };
    if (r_1 < IPOLEPS) {
      if (r_2 < IPOLEPS) {
        take(i_1, i_2, 1.0f);
      } else {
        take(i_1, i_2, 1.0f - r_2);
        take(i_1, i_2 + 1, r_2);
      }
    } else if (r_2 < IPOLEPS) {
      take(i_1, i_2, 1.0f - r_1);
      take(i_1 + 1, i_2, r_1);
    } else {
      const double q_1 = 1.0 - r_1, q_2 = 1.0 - r_2;
      take(i_1, i_2, q_1 * q_2);
      take(i_1 + 1, i_2, r_1 * q_2);
      take(i_1, i_2 + 1, q_1 * r_2);
      take(i_1 + 1, i_2 + 1, r_1 * r_2);  // single precision
    }
  }
  *sum = s;
  *weight = w;
  // Weights of all candidates add up to 1 but may round below it.
  const bool full = count > 0 && count == candidates;
  if (std::fabs(w) < min && !(full && min <= 1.0f)) return 0;
  return count;
}

// ---------------------------------------------------------------------------
// Area integration

// The cells of one axis that a span [a, b] of array coordinates (pixel k
// spans [k, k + 1]) touches: i1 .. i3 - 1, with w1 the covered part of the
// first cell and w3 (<= 0) the uncovered part of the last one.
struct Span {
  int i1, i3;
  float w1, w3;
  bool clamped;  // the span reaches beyond the array
};

// Clamps [a, b] (a <= b) to the array of dim cells.  False when the span
// covers nothing of it.
inline bool CoveredSpan(float a, float b, int dim, Span& s) {
  s.clamped = false;
  if (a < 0.0f) {
    s.clamped = true;
    s.i1 = 0;
    s.w1 = 1.0f;
  } else if (static_cast<double>(a) < dim) {
    const float fl = std::floor(a);
    s.i1 = static_cast<int>(fl);
    s.w1 = 1.0f - (a - fl);
  } else {
    return false;  // beyond the last cell, or NaN
  }
  if (s.i1 >= dim) return false;
  if (static_cast<double>(b) > dim) {
    s.clamped = true;
    s.i3 = dim;
    s.w3 = 0.0f;
  } else if (b > 0.0f) {
    const float cl = std::ceil(b);
    s.i3 = static_cast<int>(cl);
    s.w3 = b - cl;
  } else {
    return false;  // before the first cell, or NaN
  }
  // A span of zero length on a cell border covers nothing either.
  return s.i3 > s.i1;
}

// One axis of an area [f1, f3] in index coordinates: its signed extent,
// its extent after widening, whether it runs backwards, and the covered
// cells.
struct AreaAxis {
  float extent;  // f3 - f1, signed
  float e;       // |extent|, or 1 when widened
  bool negative;
  bool covered;  // the span covers part of the array
  Span span;
};

inline AreaAxis AreaAxisOf(float f1, float f3, int dim, int mode) {
  AreaAxis a;
  a.extent = f3 - f1;
  a.negative = a.extent < 0.0f;
  if (a.negative) std::swap(f1, f3);
  a.e = std::fabs(a.extent);
  if (mode == IPOL_ANTIALIASED && a.e <= 1.0f) {
    const float c = (f1 + f3) * 0.5f;
    f1 = c - 0.5f;
    f3 = c + 0.5f;
    a.e = 1.0f;
  }
  a.covered = CoveredSpan(f1 + 0.5f, f3 + 0.5f, dim, a.span);
  return a;
}

// The rectangle after orientation, widening and clamping.
struct Area {
  Span s1, s2;
  float area;   // signed area A before any widening
  float scale;  // factor for sum and weight
  float ratio;  // factor for variance sums
};

// The area of two prepared axes (both covered): the sign of the area goes
// into scale, and in antialiased mode the widening as well.
inline Area AreaOf(const AreaAxis& a_1, const AreaAxis& a_2, int mode) {
  Area g;
  g.s1 = a_1.span;
  g.s2 = a_2.span;
  float sign = a_1.negative ? -1.0f : 1.0f;
  if (a_2.negative) sign = -sign;
  g.area = a_1.extent * a_2.extent;
  if (mode == IPOL_ANTIALIASED) {
    g.scale = sign * g.area / (a_1.e * a_2.e);
    g.ratio = std::fabs(g.area) / (a_1.e * a_2.e);
  } else {
    g.scale = sign;
    g.ratio = 1.0f;
  }
  return g;
}

// Hands every contribution (element, weight) of the area to acc.add in the
// order of summation: per row the first cell with its covered part, the
// inner cells whole, then the last cell once more with the (negative)
// uncovered part; the rows likewise, with the row factor u.
template <class Acc>
inline void Visit(const Area& g, long Dim_1, Acc& acc) {
  const Span& s1 = g.s1;
  const Span& s2 = g.s2;
  auto row = [&](long base, float u) {
    acc.add(base + s1.i1, s1.w1 * u);
    const long end = base + s1.i3;
    for (long k = base + s1.i1 + 1; k < end; ++k) acc.add(k, u);
    acc.add(end - 1, s1.w3 * u);
  };
  row(s2.i1 * Dim_1, s2.w1);
  for (long j = s2.i1 + 1; j < s2.i3; ++j) row(j * Dim_1, 1.0f);
  row((s2.i3 - 1L) * Dim_1, s2.w3);
}

// Whether every contribution of the area was taken (count of them) and the
// area lies on the array: then every pixel it touches carries data and it
// is fully covered.  Visit hands over n + 1 contributions per row of n
// cells and n + 1 rows for n rows of cells; each cell visited overlaps the
// area, so a pixel without data among them always shows in the count.
inline bool FullCoverage(const Area& g, long count) {
  const long visits =
      (g.s1.i3 - g.s1.i1 + 1L) * (g.s2.i3 - g.s2.i1 + 1L);
  return !g.s1.clamped && !g.s2.clamped && count == visits;
}

// A result is valid when its weight is not negligible and covers at least
// the fraction min of the area.  A fully covered area has the area as its
// weight, but summed in single precision the weight may come out below it,
// by more than rounding of the area alone (partly covered cells add and
// subtract pieces larger than a small area): full coverage is therefore
// told by the count, not by the weight, and meets any fraction up to 1.
inline bool ValidWeight(float weight, float area, bool full, float min) {
  const double w = std::fabs(static_cast<double>(weight));
  return w >= 1e-32 &&
         (w >= std::fabs(static_cast<double>(area)) * min || (full && min <= 1.0f));
}

// Plain sums over the pixels that carry data.  Without a defined dummy
// every pixel counts and the test disappears.
template <bool kDummies>
struct PlainSum {
  const float* data;
  float dummy, ddummy;
  float sum = 0.0f, weight = 0.0f;
  int count = 0;

  void add(long k, float w) {
    const float x = data[k];
    if (kDummies) {
      // Branch-free: a rejected pixel adds exact zeros.
      const bool ok = std::fabs(x - dummy) > ddummy;
      sum += ok ? w * x : 0.0f;
      weight += ok ? w : 0.0f;
      count += ok;
    } else {
      sum += w * x;
      weight += w;
      ++count;
    }
  }
};

// The plain integral of a prepared area.
inline int IntegratePlain(const float* Data, int Dim_1, float Dummy, float DDummy, bool dummies,
                          const Area& g, float min, float* sum, float* weight) {
  float s, w;
  int count;
  if (dummies) {
    PlainSum<true> acc{Data, Dummy, DDummy};
    Visit(g, Dim_1, acc);
    s = acc.sum, w = acc.weight, count = acc.count;
  } else {
    PlainSum<false> acc{Data, Dummy, DDummy};
    Visit(g, Dim_1, acc);
    s = acc.sum, w = acc.weight, count = acc.count;
  }
  *sum = s * g.scale;
  *weight = w * g.scale;
  return ValidWeight(*weight, g.area, FullCoverage(g, count), min) ? count : 0;
}

// What an integration with variances found, before scaling.
struct Sums {
  float sum, weight, varsum;
  bool varknown;
  int count;
};

// Sums with variances of equal weight; data and variance contributions are
// counted apart so that a missing variance can be noticed.
struct EqualSum {
  const float* data;
  const float* var;
  float dummy, ddummy;
  bool dummies;
  float sum = 0.0f, weight = 0.0f, varsum = 0.0f;
  int count = 0, varcount = 0;

  void add(long k, float w) {
    const float x = data[k];
    if (dummies && !(std::fabs(x - dummy) > ddummy)) return;
    sum += w * x;
    weight += w;
    ++count;
    const float v = var ? var[k] : 0.0f;
    if (v >= 0.0f) {
      varsum += w * v;
      ++varcount;
    }
  }

  // Some valid pixel without a valid variance: no variance for the area.
  Sums finish() const {
    return {sum, weight, varsum, count == varcount, count};
  }
};

// Inverse-variance weighted sums.  A pixel of variance 0 ends the weighting
// for good: from then on only pixels of variance 0 are summed, plainly.
struct WeightedSum {
  const float* data;
  const float* var;
  float dummy, ddummy;
  bool dummies;
  bool weighted = true;
  float sum = 0.0f, weight = 0.0f;  // plain sums over variance-0 pixels
  int count = 0;
  float wsum = 0.0f, wweight = 0.0f, plainweight = 0.0f;
  int wcount = 0;

  void add(long k, float w) {
    const float x = data[k];
    if (dummies && !(std::fabs(x - dummy) > ddummy)) return;
    const float v = var ? var[k] : 0.0f;
    if (v == 0.0f) {
      sum += w * x;
      weight += w;
      ++count;
      weighted = false;
    } else if (v > 0.0f && weighted) {
      const float q = 1.0f / v;
      wweight += w * q;
      wsum += w * q * x;
      plainweight += w;
      ++wcount;
    }
  }

  Sums finish() const {
    if (!weighted) return {sum, weight, 0.0f, true, count};
    if (!(wweight > 0.0f && plainweight > 0.0f)) return {0.0f, 0.0f, 0.0f, true, wcount};
    // Normalised by the mean inverse variance m over the covered area, so
    // that weight is the covered area and varsum / weight^2 the variance of
    // the weighted mean (1 / sum of inverse variances for whole pixels).  m
    // is weighted with the coverage of each contribution: the corrections
    // for partly covered pixels cancel out of it.
    const float m = wweight / plainweight;
    return {wsum / m, wweight / m, plainweight / m, true, wcount};
  }
};

// The integral with variances of a prepared area; Acc sums the
// contributions.  sum, weight, varsum and varweight hold their values for
// an area outside the array (0, 0, VarDummy, 0) on entry.
template <class Acc>
inline int IntegrateVariances(const float* Data, const float* VarDat, int Dim_1, float Dummy,
                              float DDummy, bool dummies, const Area& g, float min, float* sum,
                              float* weight, float* varsum, float* varweight) {
  Acc acc{Data, VarDat, Dummy, DDummy, dummies};
  Visit(g, Dim_1, acc);
  const Sums r = acc.finish();
  *sum = r.sum * g.scale;
  *weight = r.weight * g.scale;
  *varsum = r.varknown ? r.varsum * g.ratio : VarDummy;
  *varweight = std::fabs(*weight);
  return ValidWeight(*weight, g.area, FullCoverage(g, r.count), min) ? r.count : 0;
}

}  // namespace ipol_detail

// ---------------------------------------------------------------------------
// The vector kernels of the row integration (ipol_rows.cpp)
//
// How the kernels stay exact.  A vector holds neighbouring output columns
// of one row, one column per lane, and every lane performs exactly the
// operations the per-pixel functions perform for its pixel, in their
// order and precision: the area sums slot by slot (see ipol_rows.cpp), the
// interpolation take by take with the weights in double precision where
// the per-pixel function forms them so, and then the same scaling and the
// same validity test.  A contribution that the per-pixel function skips
// (a dummy, an empty slot, a pixel off the array) adds the bits of +0
// here: a sum that starts at +0 is never -0 in round-to-nearest, and x +
// (+0) is x for every other x, not-a-number included.  Weights are
// multiplied by the data before the selection, so a not-a-number or an
// infinity in a skipped pixel never reaches a sum.  (Where two values that
// are not numbers meet, the processor passes on one of them, chosen by the
// order of the operands the compiler picks: such a result is not a number
// in both forms, but its sign and payload may differ between builds.)
//
// A file that builds the kernels for a wider instruction set defines
// IPOL_KERNEL_TARGET as the GCC target pragma and IPOL_KERNEL_LANES as the
// number of float lanes before including this header; as in the peak
// filter, the pragma covers the kernels only.  Without them the kernels
// are the portable ones, four lanes of SSE2.
namespace ipol_detail {

// Column arrays are padded with empty columns to a multiple of this.
constexpr long kLanesMax = 16;
// Columns per block: the slot data of a block stay in the first-level
// cache while its rows are summed.
constexpr long kBlock = 256;

// The image and the settings of a row integration.
struct RowImage {
  const float* data;
  const float* var;  // null: every variance 0
  long dim_1;
  float dummy, ddummy;
  bool dummies;
  int mode;
  float min;
};

// What the kernels read of the prepared columns (padded to stride).
struct ColumnTable {
  long n;       // columns
  long stride;  // padded columns
  // Area slots: slot t of column k at t * stride + k; an empty slot has
  // use 0 and reads a pixel of the row that exists.
  const std::int32_t* idx;
  const float* cw;
  const std::int32_t* use;  // -1 or 0
  // Per column, for the scaling and the validity test.
  const float* extent;  // signed extent
  const float* e;       // extent after widening
  const float* sign;    // -1 when the column runs backwards, else 1
  const std::int32_t* open;   // -1 when the span is not clamped, else 0
  const std::int32_t* cells;  // contributions per row
  const std::int32_t* covered;  // -1 when the span covers part of the array
  // Interpolation: the fraction and the two input columns (clamped onto
  // the array) with -1 where they lie on it.
  const float* r;
  const std::int32_t* i0;
  const std::int32_t* i1;
  const std::int32_t* in0;
  const std::int32_t* in1;
};

// Where the input column of a slot of a block comes from: base + k for
// the k-th column of the block when contiguous, else the slot's idx.
struct SlotSource {
  bool contiguous;
  std::int32_t base;
};

// The input rows of one output row: row offset j (row times dim_1) with
// factor u, in the order of summation.
struct RowPart {
  long j;
  float u;
};

// One block of a row of areas.
struct AreaJob {
  RowImage im;
  const ColumnTable* cols;
  const RowPart* rows;
  int nrows;
  // The row's axis.
  float extent_2, e_2, sign_2;
  bool open_2;
  // The block: columns k0 .. k1 - 1 and their slots.
  long k0, k1;
  int slots;
  const SlotSource* source;
  bool variances;  // equal-weight sums with variances, else plain sums
  // Outputs, indexed from k0.
  int* result;
  float* sum;
  float* weight;
  float* varsum;
  float* varweight;
};

// Interpolation cases of an axis.
enum PointCase : unsigned char { kOutside, kOnPixel, kBetween };

// One block of a row of interpolations whose columns share the case
// case_1 (not kOutside), the row's axis being inside.
struct PointJob {
  RowImage im;
  const ColumnTable* cols;
  long k0, k1;
  PointCase case_1;
  bool contiguous;  // i0 and i1 run on by one over the block, on the array
  long dim_2;
  int i_2;
  float r_2;
  int* result;
  float* sum;
  float* weight;
};

// Instruction sets of the kernels (wibpack/cpufeatures.h): prepared rows use
// the widest supported one.
using cpufeatures::Isa;
// Makes prepared rows use the kernels of isa (when supported); they use
// the widest supported set otherwise.  For tests.
void RowsUseIsa(IpolRows& rows, Isa isa);

// The kernels for each instruction set.
void area_block_portable(const AreaJob& job);
void area_block_avx2(const AreaJob& job);
void area_block_avx512(const AreaJob& job);
void point_block_portable(const PointJob& job);
void point_block_avx2(const PointJob& job);
void point_block_avx512(const PointJob& job);

#ifndef IPOL_KERNEL_LANES
#define IPOL_KERNEL_LANES 4
#endif

#ifdef IPOL_KERNEL_TARGET
#pragma GCC push_options
IPOL_KERNEL_TARGET
#endif

namespace {

// Conversions between a vector of N floats (or 32-bit masks) and its two
// halves in double precision (or 64-bit masks).  The lane lists of the
// shuffles are spelled out for each width.
#define IPOL_HALVES(N, LO, HI, ALL)                                       \
  template <>                                                             \
  struct Halves<N> {                                                      \
    typedef float F __attribute__((vector_size(N * 4)));                  \
    typedef std::int32_t I __attribute__((vector_size(N * 4)));           \
    typedef float FH __attribute__((vector_size(N * 2)));                 \
    typedef std::int32_t IH __attribute__((vector_size(N * 2)));          \
    typedef double D __attribute__((vector_size(N * 4)));                 \
    typedef std::int64_t L __attribute__((vector_size(N * 4)));           \
    static void widen(F v, D& lo, D& hi) {                                \
      lo = __builtin_convertvector(__builtin_shufflevector(v, v, LO), D); \
      hi = __builtin_convertvector(__builtin_shufflevector(v, v, HI), D); \
    }                                                                     \
    static F narrow(D lo, D hi) {                                         \
      const FH a = __builtin_convertvector(lo, FH);                       \
      const FH b = __builtin_convertvector(hi, FH);                       \
      return __builtin_shufflevector(a, b, ALL);                          \
    }                                                                     \
    static I narrow(L lo, L hi) {                                         \
      const IH a = __builtin_convertvector(lo, IH);                       \
      const IH b = __builtin_convertvector(hi, IH);                       \
      return __builtin_shufflevector(a, b, ALL);                          \
    }                                                                     \
  };

template <int N>
struct Halves;
#define IPOL_LIST(...) __VA_ARGS__
#if IPOL_KERNEL_LANES == 4
IPOL_HALVES(4, IPOL_LIST(0, 1), IPOL_LIST(2, 3), IPOL_LIST(0, 1, 2, 3))
#elif IPOL_KERNEL_LANES == 8
IPOL_HALVES(8, IPOL_LIST(0, 1, 2, 3), IPOL_LIST(4, 5, 6, 7), IPOL_LIST(0, 1, 2, 3, 4, 5, 6, 7))
#elif IPOL_KERNEL_LANES == 16
IPOL_HALVES(16, IPOL_LIST(0, 1, 2, 3, 4, 5, 6, 7), IPOL_LIST(8, 9, 10, 11, 12, 13, 14, 15),
            IPOL_LIST(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))
#endif
#undef IPOL_LIST
#undef IPOL_HALVES

template <int N>
struct RowKernel {
  using H = Halves<N>;
  using F = typename H::F;
  using I = typename H::I;
  using D = typename H::D;
  using L = typename H::L;

  template <class V, class T>
  static V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class V, class T>
  static void store(T* p, V v) {
    std::memcpy(p, &v, sizeof v);
  }
  static F splat(float s) { return s - F{}; }
  static D splat(double s) { return s - D{}; }
  static F bits(I m) { return (F)m; }
  static I bits(F v) { return (I)v; }
  static F fabs(F v) { return bits(bits(v) & 0x7fffffff); }
  static D fabs(D v) { return (D)((L)v & 0x7fffffffffffffffLL); }
  static F select(I m, F a, F b) { return bits((bits(a) & m) | (bits(b) & ~m)); }
  static I select(I m, I a, I b) { return (a & m) | (b & ~m); }
  // a where m, else +0.
  static F keep(I m, F a) { return bits(bits(a) & m); }

  // The halves of a float vector in double precision, and back (rounded
  // to nearest, as a conversion to float is).
  static void widen(F v, D& lo, D& hi) { H::widen(v, lo, hi); }
  static F narrow(D lo, D hi) { return H::narrow(lo, hi); }
  static I narrow(L lo, L hi) { return H::narrow(lo, hi); }

  // Lanes that carry data: not a dummy (a NaN is not data while a dummy
  // is defined).
  static I data(const RowImage& im, F x) {
    if (!im.dummies) return ~I{};
    return fabs(x - splat(im.dummy)) > splat(im.ddummy);
  }

  // The pixels of a row for the lanes: N contiguous ones from row + base,
  // or gathered through idx (by the processor's gather where the kernels
  // are built for AVX2 or AVX512 by GCC, lane by lane otherwise).
  static F fetch(const float* row, bool contiguous, long base, const std::int32_t* idx) {
    if (contiguous) return load<F>(row + base);
#if IPOL_KERNEL_LANES == 16 && !defined(__clang__)
    return (F)_mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, load<__m512i>(idx), row, 4);
#elif IPOL_KERNEL_LANES == 8 && !defined(__clang__)
    return (F)_mm256_i32gather_ps(row, load<__m256i>(idx), 4);
#else
    float x[N];
    for (int l = 0; l < N; ++l) x[l] = row[idx[l]];
    return load<F>(x);
#endif
  }

  // The validity test of a result: |weight| >= 1e-32 and |weight| >=
  // |area| * min, or full coverage with min <= 1; in double precision.
  static I valid(const RowImage& im, F weight, F area, I full) {
    D wl, wh, al, ah;
    widen(weight, wl, wh);
    widen(area, al, ah);
    const D tiny = splat(1e-32), min = splat(static_cast<double>(im.min));
    wl = fabs(wl), wh = fabs(wh);
    const I enough = narrow((L)((wl >= tiny) & (wl >= fabs(al) * min)),
                            (L)((wh >= tiny) & (wh >= fabs(ah) * min)));
    const I tiny_ok = narrow((L)(wl >= tiny), (L)(wh >= tiny));
    return enough | (tiny_ok & full & (im.min <= 1.0f ? ~I{} : I{}));
  }

  static void area(const AreaJob& j) {
    const ColumnTable& c = *j.cols;
    const RowImage& im = j.im;
    for (long k = j.k0; k < j.k1; k += N) {
      // A partial group gathers: contiguous loads could leave the row.
      const bool whole = k + N <= j.k1;
      F s{}, w{}, vs{};
      I count{}, varcount{};
      for (int r = 0; r < j.nrows; ++r) {
        const float* row = im.data + j.rows[r].j;
        const float* vrow = im.var ? im.var + j.rows[r].j : nullptr;
        const F u = splat(j.rows[r].u);
        for (int t = 0; t < j.slots; ++t) {
          const SlotSource& src = j.source[t];
          const bool contiguous = src.contiguous && whole;
          const long base = src.base + (k - j.k0);
          const long at = t * c.stride + k;
          const F x = fetch(row, contiguous, base, c.idx + at);
          const F wt = load<F>(c.cw + at) * u;
          const F wx = wt * x;
          const I ok = load<I>(c.use + at) & data(im, x);
          s += keep(ok, wx);
          w += keep(ok, wt);
          count -= ok;
          if (j.variances) {
            const F v = vrow ? fetch(vrow, contiguous, base, c.idx + at) : F{};
            const F wv = wt * v;
            const I known = ok & (v >= F{});
            vs += keep(known, wv);
            varcount -= known;
          }
        }
      }
      finish(j, k, s, w, vs, count, varcount);
    }
  }

  // Scaling and validity of the sums of the columns from k on.
  static void finish(const AreaJob& j, long k, F s, F w, F vs, I count, I varcount) {
    const ColumnTable& c = *j.cols;
    const RowImage& im = j.im;
    const F extent_1 = load<F>(c.extent + k);
    const F sign = load<F>(c.sign + k) * splat(j.sign_2);
    const F area = extent_1 * splat(j.extent_2);
    F scale = sign, ratio = splat(1.0f);
    if (im.mode == IPOL_ANTIALIASED) {
      const F ee = load<F>(c.e + k) * splat(j.e_2);
      scale = sign * area / ee;
      ratio = fabs(area) / ee;
    }
    const F sum = s * scale, weight = w * scale;
    const I full = load<I>(c.open + k) & (j.open_2 ? ~I{} : I{}) &
                   (count == load<I>(c.cells + k) * j.nrows);
    const I covered = load<I>(c.covered + k);
    const I ok = valid(im, weight, area, full) & covered;
    const I result = select(ok, count, I{});
    const long m = j.k1 - k < N ? j.k1 - k : N;
    const long at = k - j.k0;
    // Columns that are not covered give what the per-pixel function gives
    // for an area outside the array.
    F out_sum = keep(covered, sum), out_weight = keep(covered, weight);
    F out_varsum = splat(VarDummy), out_varweight = F{};
    if (j.variances) {
      out_varsum = select(covered & (count == varcount), vs * ratio, splat(VarDummy));
      out_varweight = keep(covered, fabs(weight));
    }
    put(j.result + at, result, m);
    put(j.sum + at, out_sum, m);
    put(j.weight + at, out_weight, m);
    if (j.variances) {
      put(j.varsum + at, out_varsum, m);
      put(j.varweight + at, out_varweight, m);
    }
  }

  static void put(float* p, F v, long m) {
    if (m == N) return store(p, v);
    float t[N];
    store(t, v);
    std::memcpy(p, t, m * sizeof(float));
  }
  static void put(int* p, I v, long m) {
    static_assert(sizeof(int) == sizeof(std::int32_t), "results are 32-bit lanes");
    if (m == N) return store(p, v);
    std::int32_t t[N];
    store(t, v);
    std::memcpy(p, t, m * sizeof(int));
  }

  // Interpolation of the columns of a block (see PointJob): the takes of
  // the per-pixel function for its case, in its order.
  static void point(const PointJob& j) {
    const ColumnTable& c = *j.cols;
    const RowImage& im = j.im;
    const int i_2 = j.i_2;
    const float r_2 = j.r_2;
    for (long k = j.k0; k < j.k1; k += N) {
      const bool contiguous = j.contiguous && k + N <= j.k1;
      F s{}, w{};
      I count{};
      int candidates = 0;
      const I in0 = load<I>(c.in0 + k), in1 = load<I>(c.in1 + k);
      // Takes input column 0 or 1 of the lanes in row i with the weight
      // g (a float vector, or a double vector per half).
      auto take = [&](int i, bool col_1, auto g_lo, auto g_hi) {
        ++candidates;
        if (i < 0 || i >= j.dim_2) return;
        const float* row = im.data + static_cast<long>(i) * im.dim_1;
        const std::int32_t* ix = col_1 ? c.i1 + k : c.i0 + k;
        const F x = fetch(row, contiguous, ix[0], ix);
        const I ok = (col_1 ? in1 : in0) & data(im, x);
        F ns, nw;
        add(s, w, x, g_lo, g_hi, ns, nw);
        s = select(ok, ns, s);
        w = select(ok, nw, w);
        count -= ok;
      };
      const F r_1 = load<F>(c.r + k);
      if (j.case_1 == kOnPixel) {
        if (r_2 < IPOLEPS) {
          take(i_2, false, splat(1.0f), F{});
        } else {
          take(i_2, false, splat(1.0f - r_2), F{});
          take(i_2 + 1, false, splat(r_2), F{});
        }
      } else if (r_2 < IPOLEPS) {
        take(i_2, false, splat(1.0f) - r_1, F{});
        take(i_2, true, r_1, F{});
      } else {
        D r_lo, r_hi;
        widen(r_1, r_lo, r_hi);
        const D one = splat(1.0), q_2 = splat(1.0 - r_2), r2 = splat(static_cast<double>(r_2));
        const D q_lo = one - r_lo, q_hi = one - r_hi;
        take(i_2, false, q_lo * q_2, q_hi * q_2);
        take(i_2, true, r_lo * q_2, r_hi * q_2);
        take(i_2 + 1, false, q_lo * r2, q_hi * r2);
        take(i_2 + 1, true, r_1 * splat(r_2), F{});  // single precision
      }
      finish_point(j, k, s, w, count, candidates);
    }
  }

  // s + g * x and w + g in the precision of g.
  static void add(F s, F w, F x, F g, F, F& ns, F& nw) {
    ns = s + g * x;
    nw = w + g;
  }
  static void add(F s, F w, F x, D g_lo, D g_hi, F& ns, F& nw) {
    D s_lo, s_hi, w_lo, w_hi, x_lo, x_hi;
    widen(s, s_lo, s_hi);
    widen(w, w_lo, w_hi);
    widen(x, x_lo, x_hi);
    ns = narrow(s_lo + g_lo * x_lo, s_hi + g_hi * x_hi);
    nw = narrow(w_lo + g_lo, w_hi + g_hi);
  }

  static void finish_point(const PointJob& j, long k, F s, F w, I count, int candidates) {
    const I full = (count > I{}) & (count == candidates);
    const I small = fabs(w) < splat(j.im.min);
    const I fail = small & ~(full & (j.im.min <= 1.0f ? ~I{} : I{}));
    const long m = j.k1 - k < N ? j.k1 - k : N;
    const long at = k - j.k0;
    put(j.result + at, select(fail, I{}, count), m);
    put(j.sum + at, s, m);
    put(j.weight + at, w, m);
  }
};

}  // namespace

#ifdef IPOL_KERNEL_TARGET
#pragma GCC pop_options
#endif

}  // namespace ipol_detail

#endif  // WIBPACK_IPOL_INTERNAL_H
