// peakfilter: the filter computed pixel by pixel, step by step.  It is the
// yardstick of the fast filter and serves it where speed does not matter
// (debug listings, unusual masks).
#include <cmath>
#include <cstdio>

#include "src/peakfilter.h"
#include "src/peakfilter_internal.h"

using peakfilter_detail::DummyTest;
using peakfilter_detail::judge;
using peakfilter_detail::kEps;
using peakfilter_detail::Verdict;
using peakfilter_detail::window_sums;
using peakfilter_detail::WindowSums;

// One pass of the filter from in into out. Window sums read only in, so a replacement written to
// out never changes another pixel's test within the pass; flags skips pixels replaced earlier and
// records new replacements.
float* peakfilter_detail::peakfilter_reference_pass(float* out, const float* in, long dim_1,
                                                    long dim_2, float dummy, float ddummy,
                                                    const float* msk, long mdim_1,
                                                    long mdim_2, float chi2, float max,
                                                    int mode, int debug, long* pchanged,
                                                    unsigned char* flags,
                                                    const unsigned char* exclude) {
  // Cleared before the null check, so a refused call reports zero changes.
  if (pchanged) *pchanged = 0;
  if (!out || !in) return nullptr;

  const DummyTest is_dummy(dummy, ddummy);
  // Centre of the mask, e.g. 2 for both a 5-wide and a 4-wide mask; its weight is taken out of the
  // mode 1 mean.
  const long mcen_1 = mdim_1 / 2;
  const long mcen_2 = mdim_2 / 2;
  long changed = 0;

  for (long i_2 = 0; i_2 < dim_2; ++i_2) {
    for (long i_1 = 0; i_1 < dim_1; ++i_1) {
      const float v = in[i_1 + i_2 * dim_1];
      float* pout = &out[i_1 + i_2 * dim_1];
      *pout = v;
      // The copy comes first, so dummy, unmasked and already replaced pixels leave the pass
      // unchanged.
      if (is_dummy(v) || !msk || (flags && flags[i_1 + i_2 * dim_1])) continue;

      // Neighbour j counts unless exclude marks it; a null exclude keeps every neighbour.
      const auto kept = [exclude](float, long j) { return !exclude || !exclude[j]; };
      const WindowSums s =
          window_sums(in, dim_1, dim_2, is_dummy, msk, mdim_1, mdim_2, i_1, i_2, kept);
      if (!(s.sumw >= kEps)) continue;  // also when sumw is not a number

      const Verdict t = judge(s, v, chi2, max);
      if (t.bad) {
        float replacement = dummy;
        if (mode == 1) {
          const float w0 = msk[mcen_1 + mcen_2 * mdim_1];
          const float rest = s.sumw - w0;
          // Weighted mean of the neighbours without the centre: sumi 10, w0 1, v 6 and sumw 3 give
          // (10 - 6) / 2 = 2. With too little remaining weight the dummy is kept.
          if (rest >= kEps) replacement = (s.sumi - w0 * v) / rest;
        }
        if (debug > 4) print_bad(i_1, i_2, t, v);
        ++changed;
        *pout = replacement;
        // The mark makes later passes copy this pixel instead of testing it again.
        if (flags) flags[i_1 + i_2 * dim_1] = 1;
      }
    }
  }

  if (pchanged) *pchanged = changed;
  return out;
}

void peakfilter_detail::print_bad(long i_1, long i_2, const Verdict& t, float v) {
  std::printf(
      "BAD VALUE DETECTED IN [%d,%d]: XI2=%g, I=%g, (<I>-I)^2=%g,  "
      "(<I^2>-<I>*<I>)=%g\n",
      static_cast<int>(i_1), static_cast<int>(i_2), t.xi2, v, t.diff2, t.var);
}

float* peakfilter_reference(float* out, const float* in, long dim_1, long dim_2,
                            float dummy, float ddummy, const float* msk, long mdim_1,
                            long mdim_2, float chi2, float max, int mode, int debug,
                            long* pchanged) {
  // No flags and no exclusions, so every neighbour counts and nothing is recorded.
  return peakfilter_detail::peakfilter_reference_pass(out, in, dim_1, dim_2, dummy, ddummy,
                                                      msk, mdim_1, mdim_2, chi2, max, mode,
                                                      debug, pchanged, nullptr);
}
