// Area integration of whole rows of a mapping onto a regular grid.
//
// Why the rows give the per-pixel bits.  Isum2ldw and Isum2ldwE take every
// area apart axis by axis (ipol_internal.h), and nothing an axis yields
// depends on the other axis.  The columns are taken apart once here, the
// row once per call, and every pixel then runs the same operations, in the
// same order, as the per-pixel functions.
//
// The sums of a pixel run over its input rows (outer) and, in each, over
// its input columns (inner): contribution t of column k is the same in
// every row, so it is prepared once as a "slot": input column idx and
// column weight cw (the weight of the contribution is cw * u, u being the
// row's factor; an inner cell has cw 1, and 1 * u is u exactly).  The
// kernels (ipol_internal.h) take one slot of a group of columns at a time,
// one column per vector lane, so that each column still adds its
// contributions in its own order.  A column with fewer contributions than
// the block's most has empty slots at its end, which add nothing.
//
// Interpolation (an area of exactly one pixel) is prepared the same way:
// the case of each axis (fraction below IPOLEPS or not) fixes the pixels
// and weights.  Blocks whose columns differ in their case, and the rare
// areas the kernels do not take (rows of more than kMaxRowParts input
// rows, columns wider than the slot tables allow), go pixel by pixel
// through the per-pixel code.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "wibpack/ipol.h"
#include "ipol_internal.h"

using namespace ipol_detail;

namespace {

// The most input rows an output row may span for the kernels.
constexpr int kMaxRowParts = 64;

// The contributions of one axis of an area, in order: the first cell with
// its covered part, the inner cells whole, the last cell again with its
// uncovered part.
template <class F>
void EachCell(const Span& s, F&& f) {
  f(s.i1, s.w1);
  for (int i = s.i1 + 1; i < s.i3; ++i) f(i, 1.0f);
  f(s.i3 - 1, s.w3);
}

PointCase CaseOf(const InterpolationAxis& a) {
  if (!a.inside) return kOutside;
  return a.r < IPOLEPS ? kOnPixel : kBetween;
}

}  // namespace

struct ipol_detail::RowColumns {
  RowImage im;
  int dim_1, dim_2;
  IpolSettings settings;
  Isa isa;
  long n, stride;
  std::vector<unsigned char> one;  // the column spans exactly one pixel
  std::vector<InterpolationAxis> point;
  std::vector<AreaAxis> area;

  // Area slots (see ColumnTable); slots is the most contributions of a
  // column, 0 when the table would be too large.
  long slots;
  std::vector<int> slots_of;       // per block: its most contributions
  std::vector<SlotSource> source;  // per block and slot: block * slots + t
  std::vector<std::int32_t> idx, use, open, cells, covered, i0, i1, in0, in1;
  std::vector<float> cw, extent, e, sign, r;
  ColumnTable table;

  // Interpolation per block: the case all its columns share (kOutside
  // when they differ), and whether i0 runs on by one on the array.
  std::vector<PointCase> block_case;
  std::vector<unsigned char> block_contiguous;
};

struct ipol_detail::RowsAccess {
  static RowColumns* columns(IpolRows& rows) { return rows.columns_.get(); }
};

void ipol_detail::RowsUseIsa(IpolRows& rows, Isa isa) {
  RowColumns* c = RowsAccess::columns(rows);
  if (c && cpufeatures::isa_supported(isa)) c->isa = isa;
}

IpolRows::IpolRows() noexcept = default;
IpolRows::~IpolRows() = default;

bool IpolRows::prepare(const float* Data, const float* VarDat, int Dim_1, int Dim_2,
                       float Dummy, float DDummy, const float* f1_1, const float* f3_1,
                       long n) noexcept {
  columns_.reset();
  if (n < 0) n = 0;
  std::unique_ptr<RowColumns> c(new (std::nothrow) RowColumns);
  if (!c) return false;
  c->settings = CurrentSettings();
  // An image of no pixels is one without data: nothing of it is read.
  const bool pixels = Dim_1 > 0 && Dim_2 > 0;
  c->im = {pixels ? Data : nullptr, VarDat, Dim_1, Dummy, DDummy, DUMMYDEFINED(Dummy, DDummy),
           c->settings.mode, c->settings.min};
  c->dim_1 = Dim_1;
  c->dim_2 = Dim_2;
  c->isa = cpufeatures::best_isa();
  c->n = n;
  const long stride = (n + kLanesMax - 1) / kLanesMax * kLanesMax;
  c->stride = stride;
  const long blocks = (n + kBlock - 1) / kBlock;
  try {
    c->one.resize(n);
    c->point.resize(n);
    c->area.resize(n);
    long slots = 0;
    for (long k = 0; k < n; ++k) {
      c->one[k] = f3_1[k] - f1_1[k] == 1.0f;
      c->point[k] = InterpolationAt(f1_1[k] + 0.5f, Dim_1);
      c->area[k] = AreaAxisOf(f1_1[k], f3_1[k], Dim_1, c->settings.mode);
      const Span& s = c->area[k].span;
      if (c->area[k].covered) slots = std::max(slots, s.i3 - s.i1 + 1L);
    }
    // Columns that together reach over far more input than the image has
    // (areas much wider than the image) are summed pixel by pixel instead.
    if (slots > (1L << 20) || slots * stride > 8 * (static_cast<long>(Dim_1) + 2 * stride) + 65536)
      slots = 0;
    c->slots = slots;

    // Per column, padded with empty columns.
    for (auto* v : {&c->open, &c->cells, &c->covered, &c->i0, &c->i1, &c->in0, &c->in1})
      v->assign(stride, 0);
    for (auto* v : {&c->extent, &c->e, &c->sign, &c->r}) v->assign(stride, 0.0f);
    for (long k = 0; k < n; ++k) {
      const AreaAxis& a = c->area[k];
      c->extent[k] = a.extent;
      c->e[k] = a.e;
      c->sign[k] = a.negative ? -1.0f : 1.0f;
      c->covered[k] = a.covered ? -1 : 0;
      c->open[k] = a.covered && !a.span.clamped ? -1 : 0;
      c->cells[k] = a.covered ? a.span.i3 - a.span.i1 + 1 : 0;
      const InterpolationAxis& p = c->point[k];
      c->r[k] = p.r;
      if (!p.inside) continue;
      c->in0[k] = p.i >= 0 && p.i < Dim_1 ? -1 : 0;
      c->in1[k] = p.i + 1 >= 0 && p.i + 1 < Dim_1 ? -1 : 0;
      c->i0[k] = c->in0[k] ? p.i : 0;
      c->i1[k] = c->in1[k] ? p.i + 1 : 0;
    }

    // Area slots.  An empty slot reads the column's first cell (or cell 0),
    // which lies on the array.
    c->slots_of.assign(blocks, 0);
    c->idx.assign(slots * stride, 0);
    c->cw.assign(slots * stride, 0.0f);
    c->use.assign(slots * stride, 0);
    c->source.assign(blocks * slots, SlotSource{false, 0});
    for (long k = 0; k < n && slots > 0; ++k) {
      const AreaAxis& a = c->area[k];
      if (!a.covered) continue;
      long t = 0;
      EachCell(a.span, [&](int i, float w) {
        c->idx[t * stride + k] = i;
        c->cw[t * stride + k] = w;
        c->use[t * stride + k] = -1;
        ++t;
      });
      for (long u = t; u < slots; ++u) c->idx[u * stride + k] = a.span.i1;
      int& most = c->slots_of[k / kBlock];
      most = std::max<int>(most, static_cast<int>(t));
    }
    for (long b = 0; b < blocks; ++b) {
      const long k0 = b * kBlock, k1 = std::min(n, k0 + kBlock);
      for (long t = 0; t < c->slots_of[b]; ++t) {
        const std::int32_t* idx = &c->idx[t * stride];
        bool contiguous = true;
        for (long k = k0; k < k1 && contiguous; ++k) contiguous = idx[k] == idx[k0] + (k - k0);
        c->source[b * slots + t] = {contiguous, idx[k0]};
      }
    }

    // Interpolation blocks.
    c->block_case.assign(blocks, kOutside);
    c->block_contiguous.assign(blocks, 0);
    for (long b = 0; b < blocks; ++b) {
      const long k0 = b * kBlock, k1 = std::min(n, k0 + kBlock);
      PointCase pc = CaseOf(c->point[k0]);
      bool contiguous = true;
      for (long k = k0; k < k1; ++k) {
        if (CaseOf(c->point[k]) != pc || !c->one[k]) pc = kOutside;
        contiguous = contiguous && c->in0[k] && c->in1[k] &&
                     c->point[k].i == c->point[k0].i + (k - k0);
      }
      c->block_case[b] = pc;
      c->block_contiguous[b] = contiguous;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  c->table = {n,         stride,        c->idx.data(),    c->cw.data(),    c->use.data(),
              c->extent.data(), c->e.data(),  c->sign.data(), c->open.data(), c->cells.data(),
              c->covered.data(), c->r.data(), c->i0.data(),   c->i1.data(),   c->in0.data(),
              c->in1.data()};
  columns_ = std::move(c);
  return true;
}

namespace {

// The rows of an area axis, in the order of summation; how many there are.
int RowParts(const AreaAxis& a, long dim_1, RowPart* parts) {
  int n = 0;
  EachCell(a.span, [&](int j, float u) {
    if (n < kMaxRowParts) parts[n] = {j * dim_1, u};
    ++n;
  });
  return n;
}

// The block kernels of an instruction set.
struct BlockKernels {
  void (*area)(const AreaJob&);
  void (*point)(const PointJob&);
};

BlockKernels KernelsOf(Isa isa) {
  switch (isa) {
    case Isa::Avx2:
      return {area_block_avx2, point_block_avx2};
    case Isa::Avx512:
      return {area_block_avx512, point_block_avx512};
    case Isa::Portable:
      break;
  }
  return {area_block_portable, point_block_portable};
}

// A block job for the row's axis area_2 (covered) with the parts rows.
AreaJob AreaJobOf(const RowColumns& c, const AreaAxis& area_2, const RowPart* rows, int nrows,
                  bool variances) {
  AreaJob job{};
  job.im = c.im;
  job.cols = &c.table;
  job.rows = rows;
  job.nrows = nrows;
  job.extent_2 = area_2.extent;
  job.e_2 = area_2.e;
  job.sign_2 = area_2.negative ? -1.0f : 1.0f;
  job.open_2 = !area_2.span.clamped;
  job.variances = variances;
  return job;
}

}  // namespace

void IpolRows::sums(float f1_2, float f3_2, int* result, float* sum, float* weight) const noexcept {
  if (!columns_) return;
  const RowColumns& c = *columns_;
  const long n = c.n;
  std::fill(result, result + n, 0);
  std::fill(sum, sum + n, 0.0f);
  std::fill(weight, weight + n, 0.0f);
  if (!c.im.data) return;

  const bool one_2 = f3_2 - f1_2 == 1.0f;
  const InterpolationAxis point_2 = InterpolationAt(f1_2 + 0.5f, c.dim_2);
  const AreaAxis area_2 = AreaAxisOf(f1_2, f3_2, c.dim_2, c.settings.mode);
  RowPart rows[kMaxRowParts];
  const int nrows = area_2.covered ? RowParts(area_2, c.dim_1, rows) : 0;
  // Whether the kernels take the areas of this row.
  const bool kernel = c.slots > 0 && nrows <= kMaxRowParts;
  AreaJob area = AreaJobOf(c, area_2, rows, nrows, false);

  for (long k0 = 0; k0 < n; k0 += kBlock) {
    const long k1 = std::min(n, k0 + kBlock);
    const long block = k0 / kBlock;
    if (one_2 && point_2.inside && c.block_case[block] != kOutside) {
      PointJob job{};
      job.im = c.im;
      job.cols = &c.table;
      job.k0 = k0;
      job.k1 = k1;
      job.case_1 = c.block_case[block];
      job.contiguous = c.block_contiguous[block] != 0;
      job.dim_2 = c.dim_2;
      job.i_2 = point_2.i;
      job.r_2 = point_2.r;
      job.result = result + k0;
      job.sum = sum + k0;
      job.weight = weight + k0;
      KernelsOf(c.isa).point(job);
      continue;
    }
    if (kernel && nrows > 0) {
      area.k0 = k0;
      area.k1 = k1;
      area.slots = c.slots_of[block];
      area.source = &c.source[block * c.slots];
      area.result = result + k0;
      area.sum = sum + k0;
      area.weight = weight + k0;
      KernelsOf(c.isa).area(area);
    }
    // The pixels the kernels did not take: interpolated ones, and all of
    // them when the row is beyond the kernels.
    for (long k = k0; k < k1; ++k) {
      if (one_2 && c.one[k]) {
        result[k] = InterpolateAxes(c.im.data, c.dim_1, c.dim_2, c.im.dummy, c.im.ddummy,
                                    c.im.dummies, c.point[k], point_2, c.settings.min, &sum[k],
                                    &weight[k]);
      } else if (!kernel && c.area[k].covered && area_2.covered) {
        result[k] = IntegratePlain(c.im.data, c.dim_1, c.im.dummy, c.im.ddummy, c.im.dummies,
                                   AreaOf(c.area[k], area_2, c.settings.mode), c.settings.min,
                                   &sum[k], &weight[k]);
      }
    }
  }
}

void IpolRows::sums_with_variances(float f1_2, float f3_2, int* result, float* sum,
                                   float* weight, float* varsum,
                                   float* varweight) const noexcept {
  if (!columns_) return;
  const RowColumns& c = *columns_;
  const long n = c.n;
  std::fill(result, result + n, 0);
  const bool equal = c.settings.weight == IPOL_EQUAL;
  const bool weighted = c.settings.weight == IPOL_WEIGHTED;
  if (!equal && !weighted) return;  // Isum2ldwE leaves its outputs
  std::fill(sum, sum + n, 0.0f);
  std::fill(weight, weight + n, 0.0f);
  std::fill(varsum, varsum + n, VarDummy);
  std::fill(varweight, varweight + n, 0.0f);
  if (!c.im.data) return;

  const AreaAxis area_2 = AreaAxisOf(f1_2, f3_2, c.dim_2, c.settings.mode);
  if (!area_2.covered) return;
  RowPart rows[kMaxRowParts];
  const int nrows = RowParts(area_2, c.dim_1, rows);
  const bool kernel = equal && c.slots > 0 && nrows <= kMaxRowParts;
  AreaJob area = AreaJobOf(c, area_2, rows, nrows, true);
  for (long k0 = 0; k0 < n; k0 += kBlock) {
    const long k1 = std::min(n, k0 + kBlock);
    const long block = k0 / kBlock;
    if (kernel) {
      area.k0 = k0;
      area.k1 = k1;
      area.slots = c.slots_of[block];
      area.source = &c.source[block * c.slots];
      area.result = result + k0;
      area.sum = sum + k0;
      area.weight = weight + k0;
      area.varsum = varsum + k0;
      area.varweight = varweight + k0;
      KernelsOf(c.isa).area(area);
      continue;
    }
    for (long k = k0; k < k1; ++k) {
      if (!c.area[k].covered) continue;
      const Area g = AreaOf(c.area[k], area_2, c.settings.mode);
      result[k] = equal ? IntegrateVariances<EqualSum>(c.im.data, c.im.var, c.dim_1, c.im.dummy,
                                                       c.im.ddummy, c.im.dummies, g,
                                                       c.settings.min, &sum[k], &weight[k],
                                                       &varsum[k], &varweight[k])
                        : IntegrateVariances<WeightedSum>(c.im.data, c.im.var, c.dim_1,
                                                          c.im.dummy, c.im.ddummy, c.im.dummies,
                                                          g, c.settings.min, &sum[k],
                                                          &weight[k], &varsum[k], &varweight[k]);
    }
  }
}

// SSE2 is part of every x86-64 processor: four lanes.
void ipol_detail::area_block_portable(const AreaJob& job) { RowKernel<4>::area(job); }
void ipol_detail::point_block_portable(const PointJob& job) { RowKernel<4>::point(job); }
