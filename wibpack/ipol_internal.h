// ipol: internals shared by the per-pixel integration (ipol.cpp) and the
// integration of whole rows (ipol_rows.cpp).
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

#include <cmath>
#include <utility>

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

#endif  // WIBPACK_IPOL_INTERNAL_H
