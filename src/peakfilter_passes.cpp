// peakfilter: repeated passes of the filter and the map of replaced pixels.
//
// Why the passes give what one pass on the previous result gives: each pass
// is the plain filter from one image into another, so within a pass no
// replacement influences the test of another pixel.  The only addition is
// the record of replaced pixels, carried from pass to pass: a recorded pixel
// is copied instead of tested, so that a replacement is never found again
// (in mode 0 with an undefined dummy the replacement is an ordinary value
// that could be bad again and again), and every pixel is counted at most
// once.  The first pass reads in and writes out exactly as peakfilter does,
// so one pass gives peakfilter's result whatever else is asked.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "src/peakfilter.h"
#include "src/peakfilter_internal.h"

namespace peakfilter_detail {

float* run_passes(Isa isa, bool reference, float* out, const float* in, long dim_1,
                  long dim_2, float dummy, float ddummy, const float* msk, long mdim_1,
                  long mdim_2, float chi2, float max, int mode, int debug, long iter,
                  unsigned char* bad, long* pchanged) {
  if (pchanged) *pchanged = 0;
  if (!out || !in) return nullptr;
  auto pass = [&](float* to, const float* from, unsigned char* flags, long* count) {
    if (reference) {
      peakfilter_reference_pass(to, from, dim_1, dim_2, dummy, ddummy, msk, mdim_1, mdim_2,
                                chi2, max, mode, debug, count, flags);
    } else {
      peakfilter_fast(isa, to, from, dim_1, dim_2, dummy, ddummy, msk, mdim_1, mdim_2, chi2,
                      max, mode, debug, count, flags);
    }
  };
  const long npix = dim_1 > 0 && dim_2 > 0 ? dim_1 * dim_2 : 0;
  if (iter <= 1) {
    if (bad) std::memset(bad, 0, npix);
    pass(out, in, bad, pchanged);
    return out;
  }

  // The images of the passes alternate between out and scratch.
  std::unique_ptr<float[]> scratch(new (std::nothrow) float[npix > 0 ? npix : 1]);
  std::unique_ptr<unsigned char[]> own_flags;
  if (!bad) own_flags.reset(new (std::nothrow) unsigned char[npix > 0 ? npix : 1]);
  unsigned char* flags = bad ? bad : own_flags.get();
  if (!scratch || !flags) return nullptr;
  std::memset(flags, 0, npix);

  long changed = 0;
  pass(out, in, flags, &changed);
  long total = changed;
  float* current = out;
  float* next = scratch.get();
  for (long p = 1; p < iter && changed > 0; ++p) {
    pass(next, current, flags, &changed);
    total += changed;
    std::swap(current, next);
  }
  if (current != out) std::memcpy(out, current, npix * sizeof(float));
  if (pchanged) *pchanged = total;
  return out;
}

}  // namespace peakfilter_detail

float* peakfilter_passes(float* out, const float* in, long dim_1, long dim_2, float dummy,
                         float ddummy, const float* msk, long mdim_1, long mdim_2,
                         float chi2, float max, int mode, int debug, long iter,
                         unsigned char* bad, long* pchanged) {
  return peakfilter_detail::run_passes(peakfilter_detail::best_isa(), false, out, in, dim_1,
                                       dim_2, dummy, ddummy, msk, mdim_1, mdim_2, chi2, max,
                                       mode, debug, iter, bad, pchanged);
}

float* peakfilter_passes_reference(float* out, const float* in, long dim_1, long dim_2,
                                   float dummy, float ddummy, const float* msk, long mdim_1,
                                   long mdim_2, float chi2, float max, int mode, int debug,
                                   long iter, unsigned char* bad, long* pchanged) {
  return peakfilter_detail::run_passes(peakfilter_detail::Isa::Portable, true, out, in, dim_1,
                                       dim_2, dummy, ddummy, msk, mdim_1, mdim_2, chi2, max,
                                       mode, debug, iter, bad, pchanged);
}
