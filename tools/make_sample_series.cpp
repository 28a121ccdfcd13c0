// make_sample_series: writes a series of synthetic detector images into a
// Wib file, as sample input for kelo_filter.
//
//   make_sample_series [--flat MEAN [--gain G] [--readout S]] FILE [IMAGES
//                      [DIM_1 [DIM_2 [SEED [CLEAN_FILE]]]]]
//
// Defaults: 3 images of 1024 x 1024 pixels, seed 1.  Each image shows a few
// scattering rings around the beam centre on a smooth background with
// counting noise, a rectangular block of dummy pixels (the shadow of a beam
// stop holder, value -1) and a few hundred single-pixel spikes.  The header
// carries the dummy, the geometry and a title.  The number of spikes is
// printed, one line per image.  CLEAN_FILE, when given, receives the same
// images without their spikes.
//
// With --flat the images are flat instead: Poisson counts of mean MEAN in
// every pixel, no rings and no dummies, times G (an integrating detector's
// gain, default 1) plus normal read-out noise of standard deviation S
// (default 0) on a bias of 10 S, rounded; the spikes are the same.  This is pure noise for
// measuring what the filter does to pixels that are not spikes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tools/tool_args.h"
#include "wibpack/wibio.h"

namespace {

constexpr float Dummy = -1.0f;

const char kUsage[] =
    "Usage: make_sample_series [--flat MEAN [--gain G] [--readout S]] FILE [IMAGES\n"
    "                          [DIM_1 [DIM_2 [SEED [CLEAN_FILE]]]]]\n"
    "Writes IMAGES (3) synthetic detector images of DIM_1 x DIM_2 (1024 x 1024)\n"
    "pixels into the new Wib file FILE: scattering rings on a smooth background\n"
    "with counting noise, a block of dummy pixels (-1) and a few hundred\n"
    "single-pixel spikes; prints the number of spikes of each image.  SEED (1)\n"
    "chooses the noise and the spikes; CLEAN_FILE receives the same images\n"
    "without their spikes.\n"
    "\n"
    "  --flat MEAN   flat images instead: Poisson counts of mean MEAN, no rings\n"
    "                and no dummies\n"
    "  --gain G      with --flat: counts times G (default 1)\n"
    "  --readout S   with --flat: normal read-out noise of standard deviation S\n"
    "                on a bias of 10 S (default 0)\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n";

// Reads a positive number argument, or the default when absent.
long number_arg(int argc, char** argv, int k, long def) {
  if (argc <= k) return def;
  char* end = nullptr;
  long v = std::strtol(argv[k], &end, 10);
  if (!end || *end || v < 1) {
    fprintf(stderr, "make_sample_series: not a positive number: %s\n", argv[k]);
    exit(2);
  }
  return v;
}

// One image: rings, background, noise and dummy block in clean, then the
// same with spikes in v.  Returns the number of spikes put in.
long make_image(std::vector<float>& clean, std::vector<float>& v, long d1, long d2, long number,
                std::mt19937& gen) {
  const double c1 = 0.5 * d1 + 0.1 * d1 * std::sin(0.1 * number), c2 = 0.47 * d2;
  const double scale = std::min(d1, d2) / 1024.0;
  const double ring_r[] = {90 * scale, 160 * scale, 250 * scale, 370 * scale};
  const double ring_h[] = {900, 400, 250, 120};
  const double ring_w = 4.0 * scale + 1.0;
  std::normal_distribution<double> normal(0.0, 1.0);
  for (long j = 0; j < d2; j++) {
    for (long i = 0; i < d1; i++) {
      const double r = std::hypot(i - c1, j - c2);
      double mean = 40.0 + 2000.0 / (1.0 + (r / (60.0 * scale)) * (r / (60.0 * scale)));
      for (int k = 0; k < 4; k++) {
        const double x = (r - ring_r[k]) / ring_w;
        mean += ring_h[k] * std::exp(-0.5 * x * x);
      }
      // Counting noise: a normal approximation of the Poisson law, rounded.
      const double counts = std::round(mean + std::sqrt(mean) * normal(gen));
      clean[i + j * d1] = static_cast<float>(counts < 0 ? 0 : counts);
    }
  }
  // A block of dummies from the lower edge up to the beam centre.
  for (long j = 0; j < static_cast<long>(c2); j++)
    for (long i = static_cast<long>(c1 - 8 * scale); i <= static_cast<long>(c1 + 8 * scale); i++)
      if (i >= 0 && i < d1) clean[i + j * d1] = Dummy;
  v = clean;
  // Spikes: single pixels far above their neighbourhood.
  const long tries = 200 + static_cast<long>(gen() % 200) * d1 / 1024 * d2 / 1024;
  std::uniform_int_distribution<long> where(0, d1 * d2 - 1);
  std::uniform_real_distribution<double> height(3000.0, 30000.0);
  long spikes = 0;  // distinct pixels that carry data
  for (long k = 0; k < tries; k++) {
    const long at = where(gen);
    if (v[at] == Dummy) continue;
    spikes += v[at] == clean[at];
    v[at] += static_cast<float>(std::round(height(gen)));
  }
  return spikes;
}

// How a flat image is made (--flat).
struct Flat {
  double mean = 0;  // 0: the rings instead
  double gain = 1;
  double readout = 0;
};

// Flat Poisson counts times the gain with read-out noise, then the spikes.
long make_flat_image(std::vector<float>& clean, std::vector<float>& v, long d1, long d2,
                     const Flat& flat, std::mt19937& gen) {
  std::poisson_distribution<long> counts(flat.mean);
  std::normal_distribution<double> readout(0.0, flat.readout > 0 ? flat.readout : 1.0);
  for (float& pixel : clean) {
    const double value = flat.gain * static_cast<double>(counts(gen)) +
                         (flat.readout > 0 ? 10 * flat.readout + readout(gen) : 0.0);
    pixel = static_cast<float>(std::round(value));
  }
  v = clean;
  const long tries = 200 + static_cast<long>(gen() % 200) * d1 / 1024 * d2 / 1024;
  std::uniform_int_distribution<long> where(0, d1 * d2 - 1);
  std::uniform_real_distribution<double> height(3000.0, 30000.0);
  long spikes = 0;
  for (long k = 0; k < tries; k++) {
    const long at = where(gen);
    spikes += v[at] == clean[at];
    v[at] += static_cast<float>(std::round(height(gen)));
  }
  return spikes;
}

// Reads a positive real number of an option.
double real_arg(const char* option, const char* word) {
  char* end = nullptr;
  const double v = word ? std::strtod(word, &end) : 0.0;
  if (!word || !end || *end || !(v >= 0) || v > 1e9) {
    fprintf(stderr, "make_sample_series: %s needs a number from 0 to 1e9\n", option);
    exit(2);
  }
  return v;
}

bool ok(int status, int err, const char* what) {
  if (status == 0) return true;
  fprintf(stderr, "make_sample_series: %s failed:%s", what, wib_report_data_error(err));
  return false;
}

// Writes image n with its header.
bool write_image(long stream, long n, long d1, long d2, const std::vector<float>& v) {
  int err = 0, status = 0;
  const std::string title = "sample series image " + std::to_string(n);
  struct {
    const char* key;
    float value;
  } keys[] = {{"Dummy", Dummy},
              {"DDummy", 0.1f},
              {"Offset_1", 0.0f},
              {"Offset_2", 0.0f},
              {"Center_1", 0.5f * d1},
              {"Center_2", 0.47f * d2},
              {"PSize_1", 75e-6f},
              {"PSize_2", 75e-6f},
              {"SampleDistance", 1.5f},
              {"WaveLength", 1e-10f}};
  for (const auto& k : keys) {
    wib_write_header_float(stream, n, 1, k.key, k.value, &err, &status);
    if (!ok(status, err, k.key)) return false;
  }
  wib_write_header_string(stream, n, 1, "Title", title.c_str(), &err, &status);
  if (!ok(status, err, "Title")) return false;
  const long dim[3] = {2, d1, d2};
  wib_write_data(stream, n, 1, dim, v.data(), MFloat, &err, &status);
  return ok(status, err, "writing");
}

long open_new(const char* name) {
  int err = 0, status = 0;
  const long stream = wib_open_data_file(name, "new", &err, &status);
  return ok(status, err, "opening") ? stream : -1;
}

bool close_file(long stream) {
  int err = 0, status = 0;
  wib_close_data_file(stream, &err, &status);
  return ok(status, err, "closing");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    printf("make_sample_series (kelo_filter tools)\n%s\n", wibio_version());
    return 0;
  }
  if (!tool_args::threads_from_environment("make_sample_series")) return 2;
  Flat flat;
  while (argc > 2 && std::string(argv[1]).rfind("--", 0) == 0) {
    const std::string option = argv[1];
    if (option == "--flat") flat.mean = real_arg("--flat", argv[2]);
    else if (option == "--gain") flat.gain = real_arg("--gain", argv[2]);
    else if (option == "--readout") flat.readout = real_arg("--readout", argv[2]);
    else break;
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || argc > 7 || argv[1][0] == '-') {
    fputs(kUsage, stderr);
    return 2;
  }
  const long images = number_arg(argc, argv, 2, 3);
  const long d1 = number_arg(argc, argv, 3, 1024);
  const long d2 = number_arg(argc, argv, 4, d1);
  const long seed = number_arg(argc, argv, 5, 1);
  if (d1 > 32768 || d2 > 32768 || images > 1000000) {
    fprintf(stderr, "make_sample_series: too large\n");
    return 2;
  }

  const long stream = open_new(argv[1]);
  const long clean_stream = argc > 6 ? open_new(argv[6]) : -1;
  if (stream < 0 || (argc > 6 && clean_stream < 0)) return 1;
  std::mt19937 gen(static_cast<unsigned>(seed));
  std::vector<float> clean(static_cast<size_t>(d1 * d2)), v;
  for (long n = 1; n <= images; n++) {
    const long spikes = flat.mean > 0 ? make_flat_image(clean, v, d1, d2, flat, gen)
                                       : make_image(clean, v, d1, d2, n, gen);
    if (!write_image(stream, n, d1, d2, v)) return 1;
    if (clean_stream >= 0 && !write_image(clean_stream, n, d1, d2, clean)) return 1;
    printf("image %ld: %ld x %ld pixels, %ld spikes\n", n, d1, d2, spikes);
  }
  if (!close_file(stream) || (clean_stream >= 0 && !close_file(clean_stream))) return 1;
  return 0;
}
