// peakfilter: passes that follow a hit over all of its pixels.
//
// The pixels of a track or cluster raise each other's neighbourhood mean
// and variance, so the plain filter finds only the brightest of them, and
// often none.  Four things make the whole hit visible:
//
// - A test leaves the pixels found before it out of the window (as if they
//   were dummies).  Besides that plain estimate it has a robust one, which
//   the rest of a hit in the window does not move: the unweighted mean and
//   variance of the window's pixels of weight above 0 without those
//   farther than ClipDeviations standard deviations from their median.
//   Median and standard deviation (from the median absolute deviation)
//   come from every ClipSample-th of these values; the clipped variance is
//   divided by ClipVarianceScale, the part of a normal variance that
//   clipping keeps.  A window is taken as it is when none of its values
//   lies that far from its mean and a fair part of them lies a standard
//   deviation below it, as in noise: a hit raises mean and variance so
//   much that none does.
// - A screening pass of the plain filter with the lower of chi2 and grow
//   lists the suspects; each is tested against chi2.  A suspect that the
//   plain estimate finds bad is found (so every pixel the plain filter
//   replaces is found); one that only the robust estimate finds bad must
//   also be sharp (below) and have a neighbour that stands out on the same
//   side by more than grow variances (a track has such neighbours, a noise
//   pixel seldom).
// - From every sharp pixel found, its eight neighbours are tested with the
//   threshold grow, round after round from the pixels each round finds,
//   until a round finds nothing; a neighbour must be sharp as well.
// - A hit wider than a pixel has pixels with as many bright neighbours as
//   dark ones, which are never sharp.  When the rounds end, the group of
//   every pixel found and of every suspect not sharp is judged as a whole
//   (see judge_groups): one that drops to the background within a pixel
//   all around is found whole, and the rounds go on from it.
//
// Sharp: the pixel stands above the mean of its neighbours not found by
// more than Sharpness times its height above its background (the lower of
// the plain and the robust mean when it was tested against the robust
// estimate).  A charge that a particle leaves spreads over a fraction of a
// pixel, while the structure an instrument images (rings, lines, spots) is
// at least a few pixels wide and falls off gently; a test that followed
// hits without this condition would also eat any structure it touches.
// The found part of a hit lies on one side of a growing neighbour and is
// left out of its neighbours' mean.
//
// What keeps it cheap: a neighbour of a hit not above the mean of its
// neighbours cannot be sharp and is rejected before any window is summed;
// a pixel not sharp against the plain mean cannot be sharp against a lower
// background and never needs the robust estimate; a window without far
// values needs no order; the order is that of a quarter of the window.
// Windows are summed a few candidates at a time, one per vector lane,
// with the same operations in the same order as one at a time.
//
// Why the result is the same for any number of threads, and in mode 0 and
// 1: the screening pass (with bands of rows) reads only in and the record
// of the pixels found before it; a round tests its candidates (in bands,
// one per thread, each writing only the findings of its own candidates)
// against the record as it was before the round, and marks what it found
// (in the record and in the map of pixels to skip) in the order of the
// candidates only after all of them are tested, so neither the order of
// the tests, the bands nor the batches of windows (see sum_batch)
// matter.  The groups are judged by one thread, in the order in which
// their pixels were found or listed.  Values are replaced only at the
// end, from in and the final record: replacements never take part in a
// test, so the pixels found do not depend on the mode.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
// standard deviations is clipped.
constexpr float ClipDeviations = 3.0f;
// The part of the variance of normal noise that clipping at k = 3
// standard deviations keeps: 1 - 2 k phi(k) / (2 Phi(k) - 1).
constexpr float ClipVarianceScale = 0.9733f;
// The median and the deviation are taken from every ClipSample-th value.
constexpr long ClipSample = 4;
// A normal standard deviation is this many median absolute deviations.
constexpr float MadToSigma = 1.4826f;
// A window is taken as it is (see robust_estimate) when at least every
// CleanPart-th value lies a standard deviation below its mean.
constexpr long CleanPart = 12;
// How much sharper than its neighbours a pixel of a hit is (see above).
constexpr float Sharpness = 0.5f;

// What a test reads: the image, its mask, the thresholds and the pixels
// to skip.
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
  // Not 0 for the pixels that take no part in a test: dummies and the
  // pixels found.
  const unsigned char* skip;
  // offset[m]: where mask element m lies from the middle of the window.
  const long* offset;
};

// Windows are summed a batch of BatchLanes candidates at a time, one
// candidate per lane of a vector (see sum_batch): four, the floats of a
// vector of the instruction set every x86-64 processor has, which this
// file is built for (wider vectors split by the compiler cost more).
constexpr int BatchLanes = 4;
typedef float LaneFloats __attribute__((vector_size(BatchLanes * 4)));
typedef std::int32_t LaneMasks __attribute__((vector_size(BatchLanes * 4)));

// The windows of a batch, position by position: value[m * BatchLanes + l]
// is the pixel of mask element m of the window of lane l, and valid[...]
// all bits set, or 0 and 0 where that pixel lies outside the image or is
// skipped (and in lanes without a candidate).
struct Batch {
  std::vector<float> value;
  std::vector<std::int32_t> valid;
};

// Fills lane l of b with the window of pixel k; with k below 0 the lane
// stays empty.  A window inside the image takes the short way.
void load_lane(const Search& c, long k, int l, Batch& b) {
  float* const value = b.value.data() + l;
  std::int32_t* const valid = b.valid.data() + l;
  const long window = c.mdim_1 * c.mdim_2;
  if (k < 0) {
    for (long m = 0; m < window; ++m) value[m * BatchLanes] = 0.0f, valid[m * BatchLanes] = 0;
    return;
  }
  const long i_1 = k % c.dim_1, i_2 = k / c.dim_1;
  const long first_1 = i_1 - c.mdim_1 / 2, first_2 = i_2 - c.mdim_2 / 2;
  if (first_1 >= 0 && first_1 + c.mdim_1 <= c.dim_1 && first_2 >= 0 &&
      first_2 + c.mdim_2 <= c.dim_2) {
    // Without branches: the pixels skipped (found ones, next to a hit) are
    // too many to be predicted.  The pointers are read once: the stores
    // into the batch might otherwise change them.
    const long* const offset = c.offset;
    const float* const in = c.in;
    const unsigned char* const skip = c.skip;
    for (long m = 0; m < window; ++m) {
      const long j = k + offset[m];
      const std::int32_t ok = -static_cast<std::int32_t>(skip[j] == 0);
      std::int32_t bits;
      std::memcpy(&bits, in + j, sizeof bits);
      bits &= ok;
      std::memcpy(value + m * BatchLanes, &bits, sizeof bits);
      valid[m * BatchLanes] = ok;
    }
    return;
  }
  long m = 0;
  for (long j_2 = first_2; j_2 < first_2 + c.mdim_2; ++j_2) {
    for (long j_1 = first_1; j_1 < first_1 + c.mdim_1; ++j_1, ++m) {
      const long j = j_1 + j_2 * c.dim_1;
      const bool ok = j_1 >= 0 && j_1 < c.dim_1 && j_2 >= 0 && j_2 < c.dim_2 && !c.skip[j];
      value[m * BatchLanes] = ok ? c.in[j] : 0.0f;
      valid[m * BatchLanes] = ok ? -1 : 0;
    }
  }
}

// Asks for the window of pixel k (its values and skip bytes) to be fetched
// into the cache.  The candidates of a round lie far apart in the image,
// so their windows are seldom in the cache when they are tested, and the
// processor does not fetch such short pieces of rows ahead by itself.
void prefetch_window(const Search& c, long k) {
  const long i_1 = k % c.dim_1, i_2 = k / c.dim_1;
  const long first_1 = std::max(i_1 - c.mdim_1 / 2, 0L);
  const long last_1 = std::min(i_1 - c.mdim_1 / 2 + c.mdim_1, c.dim_1) - 1;
  const long first_2 = std::max(i_2 - c.mdim_2 / 2, 0L);
  const long end_2 = std::min(i_2 - c.mdim_2 / 2 + c.mdim_2, c.dim_2);
  for (long j_2 = first_2; j_2 < end_2; ++j_2) {
    const long row = j_2 * c.dim_1;
    __builtin_prefetch(c.in + row + first_1, 0, 1);
    __builtin_prefetch(c.in + row + last_1, 0, 1);
    __builtin_prefetch(c.skip + row + first_1, 0, 1);
    __builtin_prefetch(c.skip + row + last_1, 0, 1);
  }
}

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

// The mean of the neighbours of pixel k that are not skipped; -infinity
// when there are none.
float neighbour_mean(const Search& c, long k) {
  float sum = 0.0f;
  int n = 0;
  any_neighbour(c, k, [&](long j) {
    if (!c.skip[j]) {
      sum += c.in[j];
      ++n;
    }
    return false;
  });
  return n > 0 ? sum / n : -HUGE_VALF;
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
  // Not found, but the group of the pixel is to be judged (see
  // judge_groups): a suspect not sharp, above its window's mean.
  bool judge = false;
};

// The values of a window's pixels of weight above 0 that can be ordered
// (finite), and room for the sample of them; mdim_1 * mdim_2 floats each.
struct Scratch {
  std::vector<float> value;
  std::vector<float> sample;
  Batch batch;
};

// The unweighted sums of the pixels of weight above 0 of a window, with
// their lowest and highest value.
struct Moments {
  float sum = 0.0f;
  float sum2 = 0.0f;
  long n = 0;
  float lo = HUGE_VALF;
  float hi = -HUGE_VALF;
};

// A mean and variance.
struct Estimate {
  float mean = 0.0f;
  float var = 0.0f;
};

// The value of rank ns / 2 (from 0) among the ns values of s, none of
// them a NaN: the one with at most ns / 2 values below it and more than
// ns / 2 values below or equal to it.  Ranks are counted instead of
// ordering the values: a few hundred comparisons without branches cost
// less than the mispredicted branches of a partition, and leave s as it
// is.  Equal values (+0 and -0 among them) may stand for each other, so
// which of them is returned does not matter to the caller.
float middle_value(const float* s, long ns) {
  const long r = ns / 2;
  for (long i = 0; i < ns; ++i) {
    long below = 0, equal = 0;
    for (long j = 0; j < ns; ++j) {
      below += s[j] < s[i];
      equal += s[j] == s[i];
    }
    if (below <= r && r < below + equal) return s[i];
  }
  return s[r];
}

// The sums of the windows of a batch: for each lane l the plain sums into
// plain[l], in mask order as the plain filter adds them, and for the
// robust estimate the moments of the pixels of weight above 0 into u[l].
//
// Why each lane's sums are those of its window alone, added in mask
// order: every lane performs, position by position, the operations one
// pixel's test performs, on its own pixel.  A position that is not valid
// holds the value +0 and adds I * W = +-0 and (I * I) * W = +-0 (its
// weight is masked to +0, its count to 0, and it never becomes the lowest
// or highest value): adding a zero never changes a sum that starts at +0,
// since in round-to-nearest such a sum is never -0 and x + (+-0) == x for
// every other x, not-a-number included.  So the lanes do not depend on
// each other, nor on the batch a candidate falls into.
void sum_batch(const Search& c, const Batch& b, WindowSums plain[BatchLanes],
               Moments u[BatchLanes]) {
  LaneFloats sumi{}, sumi2{}, sumw{}, usum{}, usum2{};
  LaneMasks un{};
  LaneFloats lo = HUGE_VALF - LaneFloats{}, hi = -HUGE_VALF - LaneFloats{};
  const long window = c.mdim_1 * c.mdim_2;
  for (long m = 0; m < window; ++m) {
    LaneFloats I;
    LaneMasks ok;
    std::memcpy(&I, b.value.data() + m * BatchLanes, sizeof I);
    std::memcpy(&ok, b.valid.data() + m * BatchLanes, sizeof ok);
    // W - (+0) is W for every W, -0 included.
    const LaneFloats W = c.msk[m] - LaneFloats{};
    sumi += I * W;
    sumi2 += (I * I) * W;
    sumw += (LaneFloats)((LaneMasks)W & ok);
    if (c.msk[m] > 0.0f) {
      usum += I;
      usum2 += I * I;
      un -= ok;
      lo = (I < lo) & ok ? I : lo;
      hi = (I > hi) & ok ? I : hi;
    }
  }
  for (int l = 0; l < BatchLanes; ++l) {
    plain[l] = WindowSums{sumi[l], sumi2[l], sumw[l]};
    u[l].sum = usum[l];
    u[l].sum2 = usum2[l];
    u[l].n = un[l];
    u[l].lo = lo[l];
    u[l].hi = hi[l];
  }
}

// The finite values of the pixels of weight above 0 of the window of lane
// l, in mask order, into value; returns their number.
long lane_values(const Search& c, const Batch& b, int l, float* value) {
  long n = 0;
  for (long m = 0; m < c.mdim_1 * c.mdim_2; ++m) {
    const float I = b.value[m * BatchLanes + l];
    if (c.msk[m] > 0.0f && b.valid[m * BatchLanes + l] && std::isfinite(I)) value[n++] = I;
  }
  return n;
}

// How many of the pixels of weight above 0 of the window of lane l of b
// lie below low.
long lane_count_below(const Search& c, const Batch& b, int l, float low) {
  long n = 0;
  for (long m = 0; m < c.mdim_1 * c.mdim_2; ++m)
    n += c.msk[m] > 0.0f && b.valid[m * BatchLanes + l] && b.value[m * BatchLanes + l] < low;
  return n;
}

// The robust estimate (see above) of the window of lane l of b, with the
// moments u; a mean and variance of 0 when it has no finite values of
// weight above 0.
Estimate robust_estimate(const Search& c, const Moments& u, const Batch& b, int l, Scratch& w) {
  Estimate e;
  if (u.n > 1 && std::isfinite(u.sum2)) {
    const float mean = u.sum / u.n, var = u.sum2 / u.n - mean * mean;
    const float limit2 = ClipDeviations * ClipDeviations * var;
    if ((u.hi - mean) * (u.hi - mean) <= limit2 && (mean - u.lo) * (mean - u.lo) <= limit2) {
      // A hit raises the mean and the variance of a window so much that
      // no value lies a standard deviation below the mean, where a
      // sixth of the values of noise lie.  The sum of their squares being
      // finite, all u.n values are: they are counted in the batch as they
      // lie, and only windows that need the order are gathered.
      const float low = mean - std::sqrt(var);
      if (lane_count_below(c, b, l, low) * CleanPart >= u.n) return {mean, var};
    }
  }
  float* const value = w.value.data();
  const long n = lane_values(c, b, l, value);
  if (n == 0) return e;
  float* const sample = w.sample.data();
  long ns = 0;
  for (long i = 0; i < n; i += ClipSample) sample[ns++] = value[i];
  const float median = middle_value(sample, ns);
  for (long i = 0; i < ns; ++i) sample[i] = std::fabs(sample[i] - median);
  const float limit = ClipDeviations * MadToSigma * middle_value(sample, ns);
  float sum = 0.0f, sum2 = 0.0f;
  long kept = 0;
  for (long i = 0; i < n; ++i) {
    const bool keep = std::fabs(value[i] - median) <= limit;
    sum += keep ? value[i] : 0.0f;
    sum2 += keep ? value[i] * value[i] : 0.0f;
    kept += keep;
  }
  if (kept == 0) return e;
  e.mean = sum / kept;
  e.var = (sum2 / kept - e.mean * e.mean) / ClipVarianceScale;
  return e;
}

// Tests pixel k with the threshold thr against the plain estimate of its
// window without the pixels found and then against the robust one, as
// described above for a seed (a suspect of the screening pass) and for a
// neighbour of a hit.  around is the mean of its neighbours not found;
// the window is lane l of b, its plain sums plain and its moments u.
Finding examine(const Search& c, long k, float thr, bool seed, float around,
                const WindowSums& plain, const Moments& u, const Batch& b, int l, Scratch& w) {
  const float v = c.in[k];
  const Finding no{Verdict{false, 0.0f, 0.0f, 0.0f}, false};
  if (!(plain.sumw >= kEps)) return no;
  Verdict t = judge(plain, v, thr, c.max);
  const float mean = plain.sumi / plain.sumw;
  if (t.bad && (seed || v > mean)) {
    const bool sharp = v - around > Sharpness * (v - mean);
    if (seed || sharp) return {t, sharp};
  }
  if (!(v - around > Sharpness * (v - mean))) return {no.t, false, seed && v > mean};
  const Estimate e = robust_estimate(c, u, b, l, w);
  const float diff = e.mean - v;
  const float diff2 = diff * diff;
  const float xi2 = std::fabs(diff2) > kEps && std::fabs(e.var) > kEps ? diff2 / e.var : 0.0f;
  t = Verdict{xi2 > thr && std::fabs(diff) > c.max, xi2, diff2, e.var};
  const float background = e.mean < mean ? e.mean : mean;
  if (t.bad && v > e.mean && v - around > Sharpness * (v - background) &&
      (!seed || outstanding_neighbour(c, k, e.mean, e.var)))
    return {t, true};
  return no;
}

// How many candidates ahead of the one under test its window is fetched.
constexpr long PrefetchAhead = 8;

// Tests the candidates[begin .. end) into findings, a batch of windows at
// a time.  A neighbour of a hit must be sharp, so above its neighbours:
// one that is not is rejected before its window is loaded.
void test_band(const Search& c, const std::vector<long>& candidates, long begin, long end,
               float thr, bool seed, std::vector<Finding>& findings, Scratch& w) {
  const Finding no{Verdict{false, 0.0f, 0.0f, 0.0f}, false};
  long index[BatchLanes];
  float around[BatchLanes];
  WindowSums plain[BatchLanes];
  Moments u[BatchLanes];
  int lanes = 0;
  auto flush = [&] {
    for (int l = lanes; l < BatchLanes; ++l) load_lane(c, -1, l, w.batch);
    sum_batch(c, w.batch, plain, u);
    for (int l = 0; l < lanes; ++l)
      findings[index[l]] =
          examine(c, candidates[index[l]], thr, seed, around[l], plain[l], u[l], w.batch, l, w);
    lanes = 0;
  };
  for (long i = begin; i < end; ++i) {
    if (i + PrefetchAhead < end) prefetch_window(c, candidates[i + PrefetchAhead]);
    const long k = candidates[i];
    const float a = neighbour_mean(c, k);
    if (!seed && !(c.in[k] > a)) {
      findings[i] = no;
      continue;
    }
    index[lanes] = i;
    around[lanes] = a;
    load_lane(c, k, lanes, w.batch);
    if (++lanes == BatchLanes) flush();
  }
  if (lanes > 0) flush();
}

// Fewest candidates a thread is given: a thread is started for every
// round, which only a round of thousands of tests earns back.
constexpr long MinBandCandidates = 4096;

// Tests the candidates with the threshold thr against the record as it
// is, then records those found bad (in record and skip) and appends them
// to found; those the hit is followed from are listed in grows, and with
// judge those whose group is to be judged there.  The candidates are
// tested in bands, one per thread, each with its own scratch space; the
// findings are then taken in the order of the candidates.
void test_round(const Search& c, unsigned char* record, unsigned char* skip,
                const std::vector<long>& candidates, float thr, bool seed, int debug,
                std::vector<Finding>& findings, std::vector<Scratch>& scratch,
                std::vector<long>& grows, std::vector<long>& found, std::vector<long>* judge) {
  const long n = static_cast<long>(candidates.size());
  const long window = c.mdim_1 * c.mdim_2;
  const int bands = parallel_bands(n, MinBandCandidates);
  findings.resize(n);
  if (static_cast<long>(scratch.size()) < bands) scratch.resize(bands);
  for (int b = 0; b < bands; ++b) {
    scratch[b].value.resize(window);
    scratch[b].sample.resize(window);
    scratch[b].batch.value.resize(window * BatchLanes);
    scratch[b].batch.valid.resize(window * BatchLanes);
  }
  parallel_for_bands(n, bands, [&](int band, long begin, long end) {
    test_band(c, candidates, begin, end, thr, seed, findings, scratch[band]);
  });
  grows.clear();
  for (long i = 0; i < n; ++i) {
    const long k = candidates[i];
    if (judge && findings[i].judge) judge->push_back(k);
    if (!findings[i].t.bad) continue;
    if (debug > 4) print_bad(k % c.dim_1, k / c.dim_1, findings[i].t, c.in[k]);
    record[k] = skip[k] = 1;
    found.push_back(k);
    if (findings[i].grows) grows.push_back(k);
  }
}

// The pixels next to those of frontier that are not skipped, in ascending
// order, each once.
void neighbours(const Search& c, const std::vector<long>& frontier, std::vector<long>& candidates) {
  candidates.clear();
  for (const long k : frontier) {
    any_neighbour(c, k, [&](long j) {
      if (!c.skip[j]) candidates.push_back(j);
      return false;
    });
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

// Lists the pixels marked in suspect but not in found (both 0 or 1 per
// pixel), in ascending order, into candidates.  The records are compared
// eight bytes at a time: most of the image is neither.
void new_suspects(const unsigned char* suspect, const unsigned char* found, long npix,
                  std::vector<long>& candidates) {
  candidates.clear();
  for (long k0 = 0; k0 < npix; k0 += 8) {
    const long k1 = npix - k0 < 8 ? npix : k0 + 8;
    if (k1 - k0 == 8) {
      std::uint64_t s, f;
      std::memcpy(&s, suspect + k0, sizeof s);
      std::memcpy(&f, found + k0, sizeof f);
      if ((s & ~f) == 0) continue;
    }
    for (long k = k0; k < k1; ++k)
      if (suspect[k] && !found[k]) candidates.push_back(k);
  }
}

// A group of pixels judged as a whole (see judge_groups) has at most this
// many pixels.
constexpr long GroupMost = 100;
// A group is a hit when the mean of the pixels around it stands above the
// background by at most this part of the mean of its outer pixels.
constexpr float GroupEdge = 0.12f;

// The median and the standard deviation (from the median absolute
// deviation) of the finite pixels of the window of pixel k that are not
// skipped; false when there are none.
bool window_background(const Search& c, long k, std::vector<float>& value, float* median,
                       float* sigma) {
  value.clear();
  const long i_1 = k % c.dim_1, i_2 = k / c.dim_1;
  for (long m = 0; m < c.mdim_1 * c.mdim_2; ++m) {
    const long j_1 = i_1 + m % c.mdim_1 - c.mdim_1 / 2, j_2 = i_2 + m / c.mdim_1 - c.mdim_2 / 2;
    if (j_1 < 0 || j_1 >= c.dim_1 || j_2 < 0 || j_2 >= c.dim_2) continue;
    const long j = j_1 + j_2 * c.dim_1;
    if (!c.skip[j] && std::isfinite(c.in[j])) value.push_back(c.in[j]);
  }
  if (value.empty()) return false;
  const auto middle = value.begin() + value.size() / 2;
  std::nth_element(value.begin(), middle, value.end());
  *median = *middle;
  for (float& v : value) v = std::fabs(v - *median);
  std::nth_element(value.begin(), middle, value.end());
  *sigma = MadToSigma * *middle;
  return true;
}

// Judges, in order, the hit of every pixel of seeds whose peak was not
// judged before (marked in seen).  The peak is reached by climbing from
// the pixel to its brightest neighbour while there is a brighter one; it
// must stand above the background of the pixel's window (the median of
// the pixels not skipped) by more than chi2 variances (from their median
// absolute deviation) and by more than max.  The group is the pixels
// connected to the peak over 8 neighbours that stand above the background
// by more than half the peak does and by more than grow variances.  A
// group of at most GroupMost pixels whose surroundings (the pixels next to
// it, found ones left out) stand above the background by at most GroupEdge
// times its outer pixels do is a hit with a sharp edge, however wide: its
// pixels not yet found are found (in record and skip) and appended to
// found and to grows, so that the rounds that follow peel its rim.  A
// star falls off gently (around FWHM 2 pixels its surroundings stand at a
// fifth of its outer pixels), a ring or a line is longer.
void judge_groups(const Search& c, unsigned char* record, unsigned char* skip,
                  std::vector<unsigned char>& seen, const std::vector<long>& seeds, float chi2,
                  int debug, std::vector<long>& grows, std::vector<long>& found) {
  grows.clear();
  std::vector<float> value;
  std::vector<long> group, ring;
  // A pixel found whose neighbours not found all lie in the lower half
  // between it and its lowest neighbour (a pixel of a track one pixel
  // wide) leaves nothing to a group.
  auto nothing_left = [&](long k) {
    if (!record[k]) return false;
    float low = c.in[k];
    any_neighbour(c, k, [&](long j) {
      if (!c.is_dummy(c.in[j])) low = std::min(low, c.in[j]);
      return false;
    });
    const float middle = 0.5f * (c.in[k] + low);
    return !any_neighbour(c, k, [&](long j) {
      return !record[j] && !c.is_dummy(c.in[j]) && c.in[j] > middle;
    });
  };
  for (const long seed : seeds) {
    if (nothing_left(seed)) continue;
    long peak = seed;
    for (long next = peak;; peak = next) {
      any_neighbour(c, peak, [&](long j) {
        if (!c.is_dummy(c.in[j]) && c.in[j] > c.in[next]) next = j;
        return false;
      });
      if (next == peak) break;
    }
    if (seen[peak]) continue;
    seen[peak] = 1;
    float background, sigma;
    if (!window_background(c, seed, value, &background, &sigma)) continue;
    const float height = c.in[peak] - background;
    if (!(height * height > chi2 * sigma * sigma && height > c.max)) continue;
    const float limit = std::max(std::sqrt(c.grow) * sigma, 0.5f * height);
    auto member = [&](long j) { return !c.is_dummy(c.in[j]) && c.in[j] - background > limit; };
    group.assign(1, peak);
    bool small = true;
    for (size_t g = 0; g < group.size() && small; ++g) {
      any_neighbour(c, group[g], [&](long j) {
        if (!member(j) || std::find(group.begin(), group.end(), j) != group.end()) return false;
        group.push_back(j);
        return !(small = static_cast<long>(group.size()) <= GroupMost);
      });
    }
    if (!small) continue;
    // The ring of pixels around the group and its outer pixels.
    ring.clear();
    float outer = 0.0f;
    long n_outer = 0;
    for (const long k : group) {
      bool edge = false;
      any_neighbour(c, k, [&](long j) {
        if (c.is_dummy(c.in[j]) || member(j)) return false;
        edge = true;
        if (!record[j]) ring.push_back(j);
        return false;
      });
      if (edge) outer += c.in[k] - background, ++n_outer;
    }
    std::sort(ring.begin(), ring.end());
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    if (ring.empty() || n_outer == 0) continue;
    float around = 0.0f;
    for (const long j : ring) around += c.in[j] - background;
    if (!(around / ring.size() <= GroupEdge * (outer / n_outer))) continue;
    for (const long k : group) {
      if (record[k]) continue;
      if (debug > 4) {
        const float d = c.in[k] - background;
        const Verdict t{true, d * d / (sigma * sigma), d * d, sigma * sigma};
        print_bad(k % c.dim_1, k / c.dim_1, t, c.in[k]);
      }
      record[k] = skip[k] = 1;
      found.push_back(k);
      grows.push_back(k);
    }
  }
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
  // screening pass; skip: the dummies and the pixels found.
  std::unique_ptr<unsigned char[]> own_found;
  if (!bad) own_found.reset(new (std::nothrow) unsigned char[npix]);
  std::unique_ptr<unsigned char[]> suspect(new (std::nothrow) unsigned char[npix]);
  std::unique_ptr<unsigned char[]> skip(new (std::nothrow) unsigned char[npix]);
  unsigned char* found = bad ? bad : own_found.get();
  if (!found || !suspect || !skip) return nullptr;
  std::memset(found, 0, npix);
  const DummyTest is_dummy(dummy, ddummy);
  if (is_dummy.defined()) {
    for (long k = 0; k < npix; ++k) skip[k] = is_dummy(in[k]);
  } else {
    std::memset(skip.get(), 0, npix);
  }

  // The pixels found, in the order they were found.
  std::vector<long> found_list;
  try {
    std::vector<long> offset(mdim_1 * mdim_2);
    for (long m = 0; m < mdim_1 * mdim_2; ++m)
      offset[m] = (m % mdim_1 - mdim_1 / 2) + (m / mdim_1 - mdim_2 / 2) * dim_1;
    const Search c{in, dim_1, dim_2, is_dummy, msk, mdim_1, mdim_2, max, grow, skip.get(),
                   offset.data()};
    const float screen = grow < chi2 ? grow : chi2;
    std::vector<long> candidates, frontier;
    std::vector<Finding> findings;
    std::vector<Scratch> scratch;
    std::vector<unsigned char> seen(npix, 0);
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
      new_suspects(suspect.get(), found, npix, candidates);
      const size_t before = found_list.size();
      std::vector<long> judge;
      test_round(c, found, skip.get(), candidates, chi2, true, debug, findings, scratch, frontier,
                 found_list, &judge);
      if (found_list.size() == before && judge.empty()) break;

      // Rounds from the pixels found, until one finds nothing to follow;
      // then the groups of the pixels found, and rounds from what they add.
      for (size_t judged = before;;) {
        while (!frontier.empty()) {
          neighbours(c, frontier, candidates);
          test_round(c, found, skip.get(), candidates, grow, false, debug, findings, scratch,
                     frontier, found_list, nullptr);
        }
        judge.insert(judge.end(), found_list.begin() + judged, found_list.end());
        judged = found_list.size();
        if (judge.empty()) break;
        judge_groups(c, found, skip.get(), seen, judge, chi2, debug, frontier, found_list);
        judge.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }

  // The output: in, with every pixel found replaced by the dummy, or in
  // mode 1 by the weighted mean of the pixels of its window that were not
  // found (the dummy when those weigh nothing).
  std::memcpy(out, in, npix * sizeof(float));
  for (const long k : found_list) {
    float value = dummy;
    if (mode == 1) {
      const WindowSums s = window_sums(in, dim_1, dim_2, is_dummy, msk, mdim_1, mdim_2, k % dim_1,
                                       k / dim_1, [found](float, long j) { return !found[j]; });
      if (s.sumw >= kEps) value = s.sumi / s.sumw;
    }
    out[k] = value;
  }
  if (pchanged) *pchanged = static_cast<long>(found_list.size());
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
