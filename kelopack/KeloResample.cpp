// KeloResample: an input image mapped onto the grid of an output image by
// area integration, a row at a time and in bands of rows on threads.
#include "kelopack/KeloResample.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kelopack/KeloError.h"
#include "wibpack/ipol.h"
#include "wibpack/parallel.h"

namespace {

// Input pixel of a one-pixel area [f, f + df] when the integration takes it
// whole (the area's centre on a pixel centre inside 0 .. dim - 1), else -1.
// Mirrors the test of the integration's one-pixel case exactly.
long whole_pixel(float f, float df, long dim) {
  if (!((f + df) - f == 1.0f)) return -1;
  const float c = f + 0.5f;
  if (!(c >= 0.0f && c < 2e9f)) return -1;
  const long i = static_cast<long>(c);
  if (i >= dim || !(c - static_cast<float>(i) < IPOLEPS)) return -1;
  return i;
}

// The first input column of a row when every output column of the mapping
// takes whole consecutive input pixels, else -1.  The columns are the same
// in every row, since each row starts again at f1_1.
long identity_columns(const ResampleMapping& m, long in_dim_1) {
  float f_1 = m.f1_1;
  long first = -1;
  for (int i_1 = m.Imin_1; i_1 <= m.Imax_1; i_1++) {
    const long i = whole_pixel(f_1, m.Df_1, in_dim_1);
    if (i < 0) return -1;
    if (i_1 == m.Imin_1)
      first = i;
    else if (i != first + (i_1 - m.Imin_1))
      return -1;
    f_1 += m.Df_1;
  }
  return first;
}

// Fills n pixels with the dummy.
void fill(float* dst, long n, float value) {
  for (long k = 0; k < n; k++) dst[k] = value;
}

// a when c, else b, chosen on the bits, so that loops of such choices
// vectorise (a choice between floats after a comparison of floats is not).
inline float choose(bool c, float a, float b) {
  uint32_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  const uint32_t m = 0u - static_cast<uint32_t>(c);
  const uint32_t r = (ia & m) | (ib & ~m);
  float f;
  std::memcpy(&f, &r, sizeof f);
  return f;
}

// One row of whole input pixels onto pixels that hold the output dummy oD:
// a pixel x that carries data gives add + (0 + x), add being 0 when the
// dummy rule replaces the dummy (the sum then equals 0 + x bit for bit)
// and oD when it adds to it; any other pixel leaves oD.  Branch-free, so
// that the compiler vectorises it.
void whole_pixel_row(const float* src, float* dst, long n, float iD, float iDD, bool no_dummies,
                     float add, float oD) {
  if (no_dummies) {
    for (long k = 0; k < n; k++) dst[k] = add + (0.0f + src[k]);
    return;
  }
  // The choice is made on the bits, so that both values are formed for
  // every pixel and no branch remains.
  uint32_t dummy_bits;
  std::memcpy(&dummy_bits, &oD, sizeof dummy_bits);
  for (long k = 0; k < n; k++) {
    const float x = src[k];
    const float v = add + (0.0f + x);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const uint32_t keep = 0u - static_cast<uint32_t>(std::fabs(x - iD) > iDD);
    bits = (bits & keep) | (dummy_bits & ~keep);
    std::memcpy(&dst[k], &bits, sizeof bits);
  }
}

// The input areas of a mapping, axis by axis: output pixel (i_1, i_2) takes
// the input rectangle [f1_1[i_1 - Imin_1], f3_1[...]] x [f1_2[i_2 - Imin_2],
// f3_2[...]].  Each coordinate is the running sum of the steps, formed in
// the order the mapping has always formed it (one step added per pixel),
// so that every area is the same to the bit.
struct Areas {
  std::vector<float> f1_1, f3_1, f1_2, f3_2;
};

void axis_areas(float f1, float df, long n, std::vector<float>& from, std::vector<float>& to) {
  from.resize(n > 0 ? n : 0);
  to.resize(n > 0 ? n : 0);
  float f = f1;
  for (long k = 0; k < n; k++) {
    from[k] = f;
    to[k] = f + df;
    f += df;
  }
}

Areas areas_of(const ResampleMapping& m) {
  Areas a;
  axis_areas(m.f1_1, m.Df_1, m.Imax_1 - m.Imin_1 + 1L, a.f1_1, a.f3_1);
  axis_areas(m.f1_2, m.Df_2, m.Imax_2 - m.Imin_2 + 1L, a.f1_2, a.f3_2);
  return a;
}

// The areas of the mapping and its n_1 columns prepared for integration
// over the input in (with the variances var, or none).  False when memory
// is short.
bool prepare_rows(const ImgHeadBlk& in, const float* var, const ResampleMapping& m, long n_1,
                  Areas& a, IpolRows& rows) {
  try {
    a = areas_of(m);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return rows.prepare(in.Data, var, static_cast<int>(in.Dim[1]), static_cast<int>(in.Dim[2]),
                      in.Dummy.V, in.DDummy.V, a.f1_1.data(), a.f3_1.data(), n_1);
}

// True when a variance holds the unknown mark -1: |v + 1| <= 0.1, compared
// in double precision with the single-precision 0.1.  The sum in single
// precision is the same test: for v in [-2, -0.5] the sum is exact in both
// precisions (the operands are within a factor of two), and outside that
// range |v + 1| is at least 0.5 in both; a NaN fails both.  In single
// precision the loop below vectorises.
inline bool unknown_variance(float v) { return std::fabs(v + 1.0f) <= 0.1f; }

struct RowSums;

// Puts the integrals of a row (RowSums) into its n pixels data, which all
// hold the output dummy oD, by the dummy rule (UPDATE): the value replaces
// the pixel when replace (oD is a dummy), else is added to it; the value is
// divided by the weight when Ave.  With vars, the variances are put there
// the same way: replacing the unknown mark, else added, divided by the
// square of the weight when Ave; a pixel without data, or without a known
// variance, keeps its variance.  Every value is formed for every pixel and
// kept where it applies, so that the loop vectorises.
template <bool Ave>
void update_row(float* data, float* vars, const RowSums& r, long n, bool replace, float oD);

// Fewest pixels a thread is given: starting a thread costs about as much as
// mapping some ten thousand pixels.
constexpr long MinBandPixels = 65536;

// Fills n pixels with value, in bands of at least MinBandPixels per thread.
void fill_parallel(float* dst, long n, float value) {
  const int bands = parallel_bands(n, 4 * MinBandPixels);
  parallel_for_bands(n, bands, [&](int, long begin, long end) { fill(dst + begin, end - begin, value); });
}

// The sums of one row of output pixels.
struct RowSums {
  std::vector<int> found;
  std::vector<float> sum, weight, varsum, varweight;
};

template <bool Ave>
void update_row(float* data, float* vars, const RowSums& r, long n, bool replace, float oD) {
  for (long k = 0; k < n; k++) {
    const bool found = r.found[k] != 0;
    const float value = Ave ? r.sum[k] / r.weight[k] : r.sum[k];
    data[k] = choose(found, choose(replace, value, oD + value), data[k]);
  }
  if (!vars) return;
  for (long k = 0; k < n; k++) {
    const float var = Ave ? r.varsum[k] / (r.varweight[k] * r.varweight[k]) : r.varsum[k];
    const float v = vars[k], added = v + var;
    const bool known = (r.found[k] != 0) & (r.varsum[k] >= 0.0f);
    vars[k] = choose(known, choose(unknown_variance(v), var, added), v);
  }
}

// Runs band(sums, first row, end row) over the covered output rows Imin_2 ..
// Imax_2 of the mapping, in bands of rows, one band per thread, each with
// its own row sums of n_1 pixels.  False when memory is short.
//
// Why threads change nothing: an output row is computed from the input
// and the prepared IpolRows alone (no module state: IpolRows took the
// interpolation settings when it was prepared), and it writes only its own
// pixels of I0 and of the output's variances.
template <class Band>
bool for_row_bands(const ResampleMapping& m, long n_1, bool variances, Band&& band) {
  const long nrows = m.Imax_2 - m.Imin_2 + 1L;
  const int bands = parallel_bands(nrows, (MinBandPixels + n_1 - 1) / (n_1 > 0 ? n_1 : 1));
  std::vector<RowSums> sums;
  try {
    sums.resize(bands);
    for (RowSums& r : sums) {
      r.found.resize(n_1);
      r.sum.resize(n_1);
      r.weight.resize(n_1);
      if (variances) {
        r.varsum.resize(n_1);
        r.varweight.resize(n_1);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  parallel_for_bands(nrows, bands, [&](int b, long begin, long end) {
    band(sums[b], m.Imin_2 + begin, m.Imin_2 + end);
  });
  return true;
}

}  // namespace

// Maps the input data onto the work array I0 of the output's size: each
// covered output pixel receives the integral of its input area (divided by
// its weight when ave is set), by the dummy rule of the output; every other
// pixel holds the output dummy.
//
// Where the areas are whole input pixels (the same grid, shifted by whole
// pixels) a row is taken directly: the integration of such an area gives
// 0 + x with weight 1 for a pixel x that carries data and nothing for a
// dummy, which whole_pixel_row reproduces bit for bit.  The minimum weight
// fraction must not exceed 1 for that, else every area is rejected.  Other
// rows are integrated a row at a time (IpolRows), with the same bits as one
// Isum2ldw per pixel.
void ResampleImage(const ImgHeadBlk& in, const ImgHeadBlk& out, const ResampleMapping& m, int ave,
                   float* I0, int* pstatus) {
  const long od_1 = out.Dim[1], od_2 = out.Dim[2];
  const long id_1 = in.Dim[1], id_2 = in.Dim[2];
  const float oD = out.Dummy.V, oDD = out.DDummy.V;
  const float iD = in.Dummy.V, iDD = in.DDummy.V;

  const long col0 = in.Data && Ipolmin(-1.0f) <= 1.0f ? identity_columns(m, id_1) : -1;
  // The dummy rule applied to a pixel that still holds the output dummy.
  const float add = DUMMY(oD, oD, oDD) ? 0.0f : oD;
  const bool replace = DUMMY(oD, oD, oDD);
  const bool no_dummies = !DUMMYDEFINED(iD, iDD);
  const long n_1 = m.Imax_1 >= m.Imin_1 ? m.Imax_1 - m.Imin_1 + 1L : 0;

  // Rows the input does not reach.
  const long rows_before = m.Imin_2 < od_2 ? m.Imin_2 : od_2;
  fill_parallel(I0, rows_before * od_1, oD);
  const long rows_end = m.Imax_2 >= m.Imin_2 ? m.Imax_2 + 1 : rows_before;
  fill_parallel(I0 + rows_end * od_1, (od_2 - rows_end) * od_1, oD);
  if (rows_end == rows_before) return;

  Areas a;
  IpolRows rows;
  if (!prepare_rows(in, nullptr, m, n_1, a, rows)) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }

  auto band = [&](RowSums& r, long first, long end) {
    for (long i_2 = first; i_2 < end; i_2++) {
      const float f1_2 = a.f1_2[i_2 - m.Imin_2], f3_2 = a.f3_2[i_2 - m.Imin_2];
      float* line = I0 + i_2 * od_1;
      fill(line, m.Imin_1, oD);
      fill(line + m.Imax_1 + 1, od_1 - m.Imax_1 - 1, oD);
      float* dst = line + m.Imin_1;
      const long row = col0 >= 0 ? whole_pixel(f1_2, m.Df_2, id_2) : -1;
      if (row >= 0) {
        whole_pixel_row(in.Data + col0 + row * id_1, dst, n_1, iD, iDD, no_dummies, add, oD);
        continue;
      }
      fill(dst, n_1, oD);
      rows.sums(f1_2, f3_2, r.found.data(), r.sum.data(), r.weight.data());
      if (ave)
        update_row<true>(dst, nullptr, r, n_1, replace, oD);
      else
        update_row<false>(dst, nullptr, r, n_1, replace, oD);
    }
  };
  if (!for_row_bands(m, n_1, false, band)) *pstatus = NotEnoughMemoryAvailable;
}

// ResampleImage with variances: the output's variance pixels receive the variance
// of their value (divided by the square of the weight when ave is set),
// replacing the unknown mark or added to what they hold.  A pixel for which
// no data are found keeps its variance.
void ResampleImageWithVariances(const ImgHeadBlk& in, ImgHeadBlk& out, const ResampleMapping& m,
                                int ave, float* I0, int* pstatus) {
  const long od_1 = out.Dim[1];
  const float oD = out.Dummy.V, oDD = out.DDummy.V;
  const bool replace = DUMMY(oD, oD, oDD);
  const long n_1 = m.Imax_1 - m.Imin_1 + 1;
  const long od_2 = out.Dim[2];
  fill_parallel(I0, od_1 > 0 && od_2 > 0 ? od_1 * od_2 : 0, oD);
  if (n_1 <= 0 || m.Imax_2 < m.Imin_2) return;

  Areas a;
  IpolRows rows;
  if (!prepare_rows(in, in.VarDat, m, n_1, a, rows)) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }

  auto band = [&](RowSums& r, long first, long end) {
    for (long i_2 = first; i_2 < end; i_2++) {
      rows.sums_with_variances(a.f1_2[i_2 - m.Imin_2], a.f3_2[i_2 - m.Imin_2], r.found.data(),
                               r.sum.data(), r.weight.data(), r.varsum.data(),
                               r.varweight.data());
      float* data = I0 + m.Imin_1 + i_2 * od_1;
      float* vars = out.VarDat + m.Imin_1 + i_2 * od_1;
      if (ave)
        update_row<true>(data, vars, r, n_1, replace, oD);
      else
        update_row<false>(data, vars, r, n_1, replace, oD);
    }
  };
  if (!for_row_bands(m, n_1, true, band)) *pstatus = NotEnoughMemoryAvailable;
}
