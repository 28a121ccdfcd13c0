// compare_series: shows what a filter run did to a sample series.
//
//   compare_series [--tracks] [--structure] SAMPLE CLEAN FILTERED
//
// SAMPLE and CLEAN are the files of make_sample_series (with and without
// spikes), FILTERED the output of kelo_filter for SAMPLE.  For every image
// of SAMPLE it counts, among the pixels that carry data, the spikes (pixels
// where SAMPLE differs from CLEAN), those the filter changed, those it left,
// and the other pixels it changed.
//
// With --tracks (for series made with make_sample_series --tracks) a pixel
// where SAMPLE differs from CLEAN counts as a spike only when none of its
// eight neighbours does; the others are track pixels, counted on a second
// line: all of them, and those that stand more than 3 times the noise above
// the background (in SAMPLE: a track pixel whose charge is hidden by the
// noise cannot be told from the noise), each with how many the filter
// changed and left.  The background of a pixel is the median of CLEAN over
// the 9 x 9 pixels around it, the noise 1.4826 times their median absolute
// deviation (both robust against structure there).
//
// With --structure a third line counts the structure pixels: those that
// are no spike or track pixel and stand more than 3 times the noise above
// the background in CLEAN (stars, rings, lines, and the noise's own tail),
// and how many of them the filter changed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/tool_args.h"
#include "wibpack/dummy.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

constexpr float Dummy = -1.0f, DDummy = 0.1f;

struct File {
  const char* name;
  wibimage::File file = {};
};

bool open_file(File& f) {
  f.file = wibimage::File(f.name, "read");
  const int err = f.file.open_error();
  if (!err) return true;
  fprintf(stderr, "compare_series: cannot open %s:%s", f.name, wib_report_data_error(err));
  return false;
}

// Image n of a file as floats; empty when it cannot be read.
std::vector<float> read_image(const File& f, long n, long* d1, long* d2) {
  wibimage::FloatImage image;
  const int err = wibimage::read_float_image(f.file.stream(), n, 1, &image);
  if (err || image.dim[0] != 2) {
    fprintf(stderr, "compare_series: cannot read image %ld of %s:%s", n, f.name,
            wib_report_data_error(err));
    return {};
  }
  *d1 = image.dim[1];
  *d2 = image.dim[2];
  return std::move(image.data);
}

bool is_dummy(float v) { return DUMMY(v, Dummy, DDummy); }

// The background and noise of CLEAN at pixel (i, j): the median of the
// data pixels of the 9 x 9 pixels around it and 1.4826 times their median
// absolute deviation (both robust against structure there).
struct Local {
  double background;
  double noise;
};
Local local_noise(const std::vector<float>& c, long d1, long d2, long i, long j) {
  std::vector<double> w;
  for (long y = std::max(j - 4, 0L); y <= std::min(j + 4, d2 - 1); y++)
    for (long x = std::max(i - 4, 0L); x <= std::min(i + 4, d1 - 1); x++)
      if (!is_dummy(c[x + y * d1])) w.push_back(c[x + y * d1]);
  if (w.empty()) return {0.0, 0.0};
  auto median = [](std::vector<double>& a) {
    std::nth_element(a.begin(), a.begin() + a.size() / 2, a.end());
    return a[a.size() / 2];
  };
  const double m = median(w);
  for (double& x : w) x = std::fabs(x - m);
  return {m, 1.4826 * median(w)};
}

}  // namespace

int main(int argc, char** argv) {
  bool tracks = false, structure = false;
  for (; argc > 1; argc--, argv++) {
    if (std::strcmp(argv[1], "--tracks") == 0) tracks = true;
    else if (std::strcmp(argv[1], "--structure") == 0) structure = true;
    else break;
  }
  if (argc != 4) {
    fprintf(stderr, "Usage: compare_series [--tracks] [--structure] SAMPLE CLEAN FILTERED\n");
    return 2;
  }
  if (!tool_args::threads_from_environment("compare_series")) return 2;
  File sample{argv[1]}, clean{argv[2]}, filtered{argv[3]};
  if (!open_file(sample) || !open_file(clean) || !open_file(filtered)) return 1;
  int err = 0, status = 0;
  long first = 0, last = -1;
  wib_search_minmax_number(sample.file.stream(), 1, &first, &last, &err, &status);
  for (long n = first; n <= last; n++) {
    long d1 = 0, d2 = 0, c1 = 0, c2 = 0, f1 = 0, f2 = 0;
    std::vector<float> s = read_image(sample, n, &d1, &d2);
    std::vector<float> c = read_image(clean, n, &c1, &c2);
    std::vector<float> f = read_image(filtered, n, &f1, &f2);
    if (s.empty() || c.empty() || f.empty()) return 1;
    if (c1 != d1 || c2 != d2 || f1 != d1 || f2 != d2) {
      fprintf(stderr, "compare_series: image %ld differs in size\n", n);
      return 1;
    }
    // A hit pixel with a hit next to it is part of a track (with --tracks).
    auto hit = [&](long x, long y) {
      if (x < 0 || x >= d1 || y < 0 || y >= d2) return false;
      const long k = x + y * d1;
      return !is_dummy(s[k]) && s[k] != c[k];
    };
    long spikes = 0, removed = 0, others = 0;
    long track = 0, track_removed = 0, strong = 0, strong_removed = 0;
    long sharp = 0, sharp_changed = 0;
    for (long k = 0; k < static_cast<long>(s.size()); k++) {
      if (is_dummy(s[k])) continue;
      const bool changed = f[k] != s[k];
      if (!hit(k % d1, k / d1)) {
        others += changed;
        if (structure) {
          const Local l = local_noise(c, d1, d2, k % d1, k / d1);
          if (c[k] - l.background > 3.0 * l.noise) {
            sharp++;
            sharp_changed += changed;
          }
        }
        continue;
      }
      bool in_track = false;
      for (long y = k / d1 - 1; tracks && y <= k / d1 + 1; y++)
        for (long x = k % d1 - 1; x <= k % d1 + 1; x++)
          in_track = in_track || ((x != k % d1 || y != k / d1) && hit(x, y));
      if (!in_track) {
        spikes++;
        removed += changed;
        continue;
      }
      track++;
      track_removed += changed;
      const Local l = local_noise(c, d1, d2, k % d1, k / d1);
      if (s[k] - l.background > 3.0 * l.noise) {
        strong++;
        strong_removed += changed;
      }
    }
    printf("image %ld: %ld spikes, %ld removed, %ld left; %ld other pixels changed (%.3f %%)\n", n,
           spikes, removed, spikes - removed, others, 100.0 * others / s.size());
    if (tracks)
      printf("image %ld: %ld track pixels, %ld removed, %ld left; above 3 sigma: %ld, %ld removed, "
             "%ld left\n",
             n, track, track_removed, track - track_removed, strong, strong_removed,
             strong - strong_removed);
    if (structure)
      printf("image %ld: %ld structure pixels (above 3 sigma in CLEAN), %ld changed\n", n, sharp,
             sharp_changed);
  }
  return 0;
}
