// peakfilter: passes that follow a hit over all of its pixels.
//
// The pixels of a track or cluster raise each other's neighbourhood mean
// and variance, so the plain filter finds only the brightest of them, and
// often none.  Three things make the whole hit visible:
//
// - A test leaves the pixels found before it out of the window (as if they
//   were dummies), and besides that plain estimate it uses a clipped one:
//   the window without also the pixels farther from its median than
//   ClipDeviations robust standard deviations (from the median absolute
//   deviation, which the rest of a hit in the window does not move as it
//   moves the mean and variance); the clipped variance is divided by
//   ClipVarianceScale, the part of a normal variance that clipping keeps.
// - A screening pass of the plain filter with the lower of chi2 and grow
//   lists the suspects; each is tested against chi2.  A suspect that the
//   plain estimate finds bad is found (so every pixel the plain filter
//   replaces is found); one that only the clipped estimate finds bad must
//   also be sharp (below) and have a neighbour that stands out on the same
//   side by more than grow variances (a track has such neighbours, a noise
//   pixel seldom).
// - From every sharp pixel found, its eight neighbours are tested with the
//   threshold grow, round after round from the pixels each round finds,
//   until a round finds nothing; a neighbour must be sharp as well.
//
// Sharp: the pixel stands above the mean of its eight neighbours by more
// than Sharpness times its height above the background of its window.  A
// charge that a particle leaves spreads over a fraction of a pixel, while
// the structure an instrument images (rings, lines, spots) is at least a
// few pixels wide and falls off gently; a test that followed hits without
// this condition would also eat any structure it touches.  Growing
// neighbours compare themselves with the neighbours not found yet (the hit
// already found lies on one side of them).
//
// Why the result is the same for any number of threads, and in mode 0 and
// 1: the screening pass (with bands of rows) reads only in and the record
// of the pixels found before it; a round tests its candidates (in bands,
// one per thread, each writing only the findings of its own candidates)
// against the record as it was before the round, and marks what it found
// in the order of the candidates only after all of them are tested, so
// neither the order of the tests nor the bands matter.  Values
// are replaced only at the end, from in and the final record: replacements
// never take part in a test, so the pixels found do not depend on the mode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "src/peakfilter.h"
#include "src/peakfilter_internal.h"
#include "wibpack/parallel.h"

namespace peakfilter_detail {

namespace {

// A window pixel farther from the median of the window than this many
// robust standard deviations (1.4826 times the median absolute deviation)
// is clipped.
constexpr float ClipDeviations = 2.236f;  // sqrt(5)
constexpr float MadToSigma = 1.4826f;
// The part of the variance of normal noise that clipping at k = sqrt(5)
// standard deviations keeps: 1 - 2 k phi(k) / (2 Phi(k) - 1).
constexpr float ClipVarianceScale = 0.8497f;
// How much sharper than its neighbours a pixel of a hit is (see above).
constexpr float Sharpness = 0.5f;

// What a test reads: the image, its mask, the thresholds and the record of
// the pixels found so far.
struct Search {
  const float* in;
  long dim_1;
  long dim_2;
  DummyTest is_dummy;
  const float* msk;
  long mdim_1;
  long mdim_2;
  float max;
  float grow;
  const unsigned char* found;
};

// Calls f(j) for every pixel j next to k (eight neighbours) inside the
// image; stops and returns true as soon as f does.
template <class F>
bool any_neighbour(const Search& c, long k, F f) {
  const long i_1 = k % c.dim_1, i_2 = k / c.dim_1;
  for (long j_2 = i_2 - 1; j_2 <= i_2 + 1; ++j_2) {
    for (long j_1 = i_1 - 1; j_1 <= i_1 + 1; ++j_1) {
      if (j_1 < 0 || j_1 >= c.dim_1 || j_2 < 0 || j_2 >= c.dim_2) continue;
      if ((j_1 != i_1 || j_2 != i_2) && f(j_1 + j_2 * c.dim_1)) return true;
    }
  }
  return false;
}

// The mean of the neighbours of pixel k that carry data (without those
// found, when skip_found); -infinity when there are none.
float neighbour_mean(const Search& c, long k, bool skip_found) {
  float sum = 0.0f;
  int n = 0;
  any_neighbour(c, k, [&](long j) {
    if (!c.is_dummy(c.in[j]) && !(skip_found && c.found[j])) {
      sum += c.in[j];
      ++n;
    }
    return false;
  });
  return n > 0 ? sum / n : -HUGE_VALF;
}

// Whether pixel k is sharp against the background of its window: above the
// mean of its neighbours (neighbour_mean) by more than Sharpness times its
// height above background.
bool sharp(const Search& c, long k, float background, bool skip_found) {
  const float v = c.in[k];
  return v - neighbour_mean(c, k, skip_found) > Sharpness * (v - background);
}

// Whether a pixel next to k stands out of (mean, var) by more than grow
// variances on the same side as k.
bool outstanding_neighbour(const Search& c, long k, float mean, float var) {
  const bool above = c.in[k] > mean;
  return any_neighbour(c, k, [&](long j) {
    const float d = c.in[j] - mean;
    return !c.is_dummy(c.in[j]) && d * d > c.grow * var && (d > 0.0f) == above;
  });
}

// The verdict on one pixel, and whether the hit is followed from it.
struct Finding {
  Verdict t;
  bool grows;
};

// The median and the median absolute deviation of the finite pixels of the
// window of (i_1, i_2) that carry data, have a weight and are not found.
// scratch holds mdim_1 * mdim_2 floats.
void median_deviation(const Search& c, long i_1, long i_2, float* scratch, float* median,
                      float* deviation) {
  long n = 0;
  long m = 0;
  for (long j_2 = i_2 - c.mdim_2 / 2; j_2 < i_2 - c.mdim_2 / 2 + c.mdim_2; ++j_2) {
    for (long j_1 = i_1 - c.mdim_1 / 2; j_1 < i_1 - c.mdim_1 / 2 + c.mdim_1; ++j_1, ++m) {
      if (j_1 < 0 || j_1 >= c.dim_1 || j_2 < 0 || j_2 >= c.dim_2 || !(c.msk[m] > 0.0f)) continue;
      const long j = j_1 + j_2 * c.dim_1;
      // (Values that are not finite have no place in an order.)
      if (!c.found[j] && !c.is_dummy(c.in[j]) && std::isfinite(c.in[j])) scratch[n++] = c.in[j];
    }
  }
  *median = *deviation = 0.0f;
  if (n == 0) return;
  float* const mid = scratch + n / 2;
  std::nth_element(scratch, mid, scratch + n);
  *median = *mid;
  for (long i = 0; i < n; ++i) scratch[i] = std::fabs(scratch[i] - *median);
  std::nth_element(scratch, mid, scratch + n);
  *deviation = *mid;
}

// Tests pixel k with the threshold thr against the plain and the clipped
// estimates of its window without the pixels found.  A suspect (seed) is
// bad when the plain estimate says so, or the clipped one and it is
// brighter than that background, sharp and has an outstanding neighbour;
// it grows when it is sharp.  A neighbour
// of a hit (not seed) is bad, and grows, when an estimate says so and it
// is brighter than that background and sharp against the neighbours not
// found.
Finding examine(const Search& c, long k, float thr, bool seed, float* scratch) {
  const long i_1 = k % c.dim_1, i_2 = k / c.dim_1;
  const float v = c.in[k];
  const Finding no{Verdict{false, 0.0f, 0.0f, 0.0f}, false};
  // A neighbour of a hit is found only when brighter than its background
  // and sharp, so only one above the mean of its neighbours (the cheap part
  // of sharp) is worth the estimates.
  if (!seed && !(v > neighbour_mean(c, k, true))) return no;
  // The plain estimate: the window without the pixels found.
  const WindowSums plain =
      window_sums(c.in, c.dim_1, c.dim_2, c.is_dummy, c.msk, c.mdim_1, c.mdim_2, i_1, i_2,
                  [&](float, long j) { return !c.found[j]; });
  if (!(plain.sumw >= kEps)) return no;
  Verdict t = judge(plain, v, thr, c.max);
  const float mean = plain.sumi / plain.sumw;
  if (t.bad) {
    const bool grows = sharp(c, k, mean, !seed);
    if (seed || (grows && v > mean)) return {t, grows};
  }
  // The same holds for the clipped estimate of a seed.
  if (seed && !(v > neighbour_mean(c, k, false))) return no;
  // The clipped estimate: also without the pixels farther from the median
  // than ClipDeviations robust standard deviations.
  float median, deviation;
  median_deviation(c, i_1, i_2, scratch, &median, &deviation);
  const float limit = ClipDeviations * MadToSigma * deviation;
  const WindowSums clipped =
      window_sums(c.in, c.dim_1, c.dim_2, c.is_dummy, c.msk, c.mdim_1, c.mdim_2, i_1, i_2,
                  [&](float I, long j) { return !c.found[j] && !(std::fabs(I - median) > limit); });
  if (!(clipped.sumw >= kEps)) return no;
  t = judge(clipped, v, thr, c.max, ClipVarianceScale);
  const float background = clipped.sumi / clipped.sumw;
  if (t.bad && v > background && sharp(c, k, background, !seed) &&
      (!seed || outstanding_neighbour(c, k, background, t.var)))
    return {t, true};
  return no;
}

// Fewest candidates a thread is given: starting a thread costs about as
// much as testing a few hundred.
constexpr long MinBandCandidates = 512;

// Tests the candidates with the threshold thr against the record as it
// is, then records those found bad: their number is added to *count, and
// those the hit is followed from are listed in grows.  The candidates are
// tested in bands, one per thread, each with its own scratch space; the
// findings are then taken in the order of the candidates.
void test_round(const Search& c, unsigned char* record, const std::vector<long>& candidates,
                float thr, bool seed, int debug, std::vector<Finding>& findings,
                std::vector<float>& scratch, std::vector<long>& grows, long* count) {
  const long n = static_cast<long>(candidates.size());
  const long window = c.mdim_1 * c.mdim_2;
  const int bands = parallel_bands(n, MinBandCandidates);
  findings.resize(n);
  scratch.resize(bands * window);
  parallel_for_bands(n, bands, [&](int band, long begin, long end) {
    for (long i = begin; i < end; ++i)
      findings[i] = examine(c, candidates[i], thr, seed, scratch.data() + band * window);
  });
  grows.clear();
  for (long i = 0; i < n; ++i) {
    const long k = candidates[i];
    if (!findings[i].t.bad) continue;
    if (debug > 4) print_bad(k % c.dim_1, k / c.dim_1, findings[i].t, c.in[k]);
    record[k] = 1;
    ++*count;
    if (findings[i].grows) grows.push_back(k);
  }
}

// The pixels next to those of frontier that carry data and are not found
// yet, in ascending order, each once.
void neighbours(const Search& c, const std::vector<long>& frontier, std::vector<long>& candidates) {
  candidates.clear();
  for (const long k : frontier) {
    any_neighbour(c, k, [&](long j) {
      if (!c.found[j] && !c.is_dummy(c.in[j])) candidates.push_back(j);
      return false;
    });
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

}  // namespace

float* run_grow(Isa isa, bool reference, float* out, const float* in, long dim_1, long dim_2,
                float dummy, float ddummy, const float* msk, long mdim_1, long mdim_2, float chi2,
                float max, int mode, int debug, long iter, float grow, unsigned char* bad,
                long* pchanged) {
  const long npix = dim_1 > 0 && dim_2 > 0 ? dim_1 * dim_2 : 0;
  // Without growth, or with nothing to find, these are the plain passes.
  if (!(grow > 0.0f) || !out || !in || !msk || npix == 0) {
    return run_passes(isa, reference, out, in, dim_1, dim_2, dummy, ddummy, msk, mdim_1, mdim_2,
                      chi2, max, mode, debug, iter, bad, pchanged);
  }
  if (pchanged) *pchanged = 0;

  // found: the record of the pixels found so far; suspect: that of a
  // screening pass.
  std::unique_ptr<unsigned char[]> own_found;
  if (!bad) own_found.reset(new (std::nothrow) unsigned char[npix]);
  std::unique_ptr<unsigned char[]> suspect(new (std::nothrow) unsigned char[npix]);
  unsigned char* found = bad ? bad : own_found.get();
  if (!found || !suspect) return nullptr;
  std::memset(found, 0, npix);

  const Search c{in, dim_1, dim_2, DummyTest(dummy, ddummy), msk, mdim_1, mdim_2, max, grow, found};
  const float screen = grow < chi2 ? grow : chi2;
  long total = 0;
  try {
    std::vector<long> candidates, frontier;
    std::vector<Finding> findings;
    std::vector<float> scratch;
    for (long p = 0; p < (iter > 1 ? iter : 1); ++p) {
      // The screening pass marks the pixels that the plain filter finds
      // bad with the lower threshold, leaving out what was found before
      // (its output is overwritten below).
      std::memcpy(suspect.get(), found, npix);
      const unsigned char* exclude = p > 0 ? found : nullptr;
      if (reference) {
        peakfilter_reference_pass(out, in, dim_1, dim_2, dummy, ddummy, msk, mdim_1, mdim_2, screen,
                                  max, 0, 0, nullptr, suspect.get(), exclude);
      } else {
        peakfilter_fast(isa, out, in, dim_1, dim_2, dummy, ddummy, msk, mdim_1, mdim_2, screen, max,
                        0, 0, nullptr, suspect.get(), exclude);
      }
      candidates.clear();
      for (long k = 0; k < npix; ++k)
        if (suspect[k] && !found[k]) candidates.push_back(k);
      const long before = total;
      test_round(c, found, candidates, chi2, true, debug, findings, scratch, frontier, &total);
      if (total == before) break;

      // Rounds from the pixels found, until one finds nothing to follow.
      while (!frontier.empty()) {
        neighbours(c, frontier, candidates);
        test_round(c, found, candidates, grow, false, debug, findings, scratch, frontier, &total);
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }

  // The output: in, with every pixel found replaced by the dummy, or in
  // mode 1 by the weighted mean of the pixels of its window that were not
  // found (the dummy when those weigh nothing).
  for (long k = 0; k < npix; ++k) {
    float value = in[k];
    if (found[k]) {
      value = dummy;
      if (mode == 1) {
        const WindowSums s =
            window_sums(in, dim_1, dim_2, c.is_dummy, msk, mdim_1, mdim_2, k % dim_1, k / dim_1,
                        [found](float, long j) { return !found[j]; });
        if (s.sumw >= kEps) value = s.sumi / s.sumw;
      }
    }
    out[k] = value;
  }
  if (pchanged) *pchanged = total;
  return out;
}

}  // namespace peakfilter_detail

float* peakfilter_grow(float* out, const float* in, long dim_1, long dim_2, float dummy,
                       float ddummy, const float* msk, long mdim_1, long mdim_2, float chi2,
                       float max, int mode, int debug, long iter, float grow, unsigned char* bad,
                       long* pchanged) {
  return peakfilter_detail::run_grow(peakfilter_detail::best_isa(), false, out, in, dim_1, dim_2,
                                     dummy, ddummy, msk, mdim_1, mdim_2, chi2, max, mode, debug,
                                     iter, grow, bad, pchanged);
}

float* peakfilter_grow_reference(float* out, const float* in, long dim_1, long dim_2, float dummy,
                                 float ddummy, const float* msk, long mdim_1, long mdim_2,
                                 float chi2, float max, int mode, int debug, long iter, float grow,
                                 unsigned char* bad, long* pchanged) {
  return peakfilter_detail::run_grow(peakfilter_detail::Isa::Portable, true, out, in, dim_1, dim_2,
                                     dummy, ddummy, msk, mdim_1, mdim_2, chi2, max, mode, debug,
                                     iter, grow, bad, pchanged);
}
