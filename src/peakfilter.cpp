// peakfilter: the fast filter and the choice of its vector kernel.
#include "src/peakfilter.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "src/peakfilter_internal.h"
#include "wibpack/parallel.h"

namespace peakfilter_detail {

// SSE2 is part of every x86-64 processor: four lanes, four vectors a group.
long run_tiles_portable(const Job& job) { return Kernel<4, 4>::run(job); }

namespace {

// The kernel of isa on the rows job.y_begin .. job.y_end - 1.
long run_tiles(Isa isa, const Job& job) {
  switch (isa) {
    case Isa::Portable:
      return run_tiles_portable(job);
    case Isa::Avx2:
      return run_tiles_avx2(job);
    case Isa::Avx512:
      return run_tiles_avx512(job);
  }
  return 0;
}

// Fewest pixels a thread is given: starting a thread costs about as much as
// filtering a few thousand pixels.
constexpr long kMinBandPixels = 65536;

// The whole image in bands of rows, one per thread.
long run_bands(Isa isa, Job job) {
  const int bands = parallel_bands(job.dim_2, (kMinBandPixels + job.dim_1 - 1) / job.dim_1);
  long counts[ParallelMaxThreads] = {};
  parallel_for_bands(job.dim_2, bands, [&](int band, long y_begin, long y_end) {
    Job part = job;
    part.y_begin = y_begin;
    part.y_end = y_end;
    counts[band] = run_tiles(isa, part);
  });
  long changed = 0;
  for (int b = 0; b < bands; ++b) changed += counts[b];
  return changed;
}

}  // namespace

float* peakfilter_fast(Isa isa, float* out, const float* in, long dim_1, long dim_2,
                       float dummy, float ddummy, const float* msk, long mdim_1,
                       long mdim_2, float chi2, float max, int mode, int debug,
                       long* pchanged, unsigned char* flags,
                       const unsigned char* exclude) {
  if (pchanged) *pchanged = 0;
  if (!out || !in) return nullptr;

  // The debug listing follows the order of the pixels, which tiles do not.
  bool vector = msk && debug <= 4 && dim_1 > 0 && dim_2 > 0 && mdim_1 > 0 &&
                mdim_2 > 0 && mdim_1 < kTileFloats && mdim_2 < kTileFloats;
  Job job{};
  if (vector) {
    job.tile_rows = kTileFloats / (kTileWidth + mdim_1 - 1) - (mdim_2 - 1);
    vector = job.tile_rows > 0;
  }
  if (vector) {
    float total_w = 0.0f;
    for (long m = 0; m < mdim_1 * mdim_2; ++m) {
      vector = vector && std::isfinite(msk[m]);
      total_w += msk[m];
    }
    job.total_w = total_w;
  }
  if (!vector) {
    return peakfilter_reference_pass(out, in, dim_1, dim_2, dummy, ddummy, msk, mdim_1,
                                     mdim_2, chi2, max, mode, debug, pchanged, flags,
                                     exclude);
  }

  job.out = out;
  job.in = in;
  job.dim_1 = dim_1;
  job.dim_2 = dim_2;
  job.dummy = dummy;
  job.ddummy = ddummy;
  job.dummy_defined = DummyTest(dummy, ddummy).defined();
  job.msk = msk;
  job.mdim_1 = mdim_1;
  job.mdim_2 = mdim_2;
  job.mcen_1 = mdim_1 / 2;
  job.mcen_2 = mdim_2 / 2;
  job.chi2 = chi2;
  job.max = max;
  job.mode = mode;
  job.w0 = msk[job.mcen_1 + job.mcen_2 * mdim_1];
  job.flags = flags;
  job.exclude = exclude;

  const long changed = run_bands(isa, job);
  if (pchanged) *pchanged = changed;
  return out;
}

}  // namespace peakfilter_detail

float* peakfilter(float* out, const float* in, long dim_1, long dim_2, float dummy,
                  float ddummy, const float* msk, long mdim_1, long mdim_2, float chi2,
                  float max, int mode, int debug, long* pchanged) {
  return peakfilter_detail::peakfilter_fast(peakfilter_detail::best_isa(), out, in,
                                            dim_1, dim_2, dummy, ddummy, msk, mdim_1,
                                            mdim_2, chi2, max, mode, debug, pchanged);
}
