// make_sample_series: writes a series of synthetic detector images into a
// Wib file, as sample input for kelo_filter.
//
//   make_sample_series [--flat MEAN [--gain G] [--readout S]] [--structure]
//                      [--tracks N] [--blobs N] [--stars N] FILE [IMAGES
//                      [DIM_1 [DIM_2 [SEED [CLEAN_FILE]]]]]
//
// Defaults: 3 images of 1024 x 1024 pixels, seed 1.  Each image shows a few
// scattering rings around the beam centre on a smooth background with
// counting noise, a rectangular block of dummy pixels (the shadow of a beam
// stop holder, value -1) and a few hundred single-pixel spikes.  The header
// carries the dummy, the geometry and a title.  The number of spikes is
// printed, one line per image.  CLEAN_FILE, when given, receives the same
// images without their spikes (and without their tracks).
//
// With --flat the images are flat instead: Poisson counts of mean MEAN in
// every pixel, no rings and no dummies, times G (an integrating detector's
// gain, default 1) plus normal read-out noise of standard deviation S
// (default 0) on a bias of 10 S, rounded; the spikes are the same.  This is pure noise for
// measuring what the filter does to pixels that are not spikes.
//
// --structure adds sharp structure that a filter must keep: three thin
// rings and six lines of a Gaussian profile of 1 pixel standard deviation
// (2.35 pixels full width at half maximum) and 40 round spots of 1.2
// pixels, each 1 to 30 times as high as the background under it; the
// counting noise includes them.  The structure is part of the clean image.
//
// --tracks N adds N tracks to each image, on top of the spikes: the charge
// that a particle crossing the sensor at a slant leaves in it, a straight
// segment of random direction and length 2 to 40 pixels, with a charge per
// pixel of length of 300 to 3000 (the same along a track, each tenth of a
// pixel fluctuating) spread by diffusion of 0.3 pixels (Gaussian).  Pixels
// of the dummy block take no charge.  The tracks come from a generator of
// their own, so the images are otherwise those without --tracks.  The
// number of track pixels (pixels that took at least 1) is printed.
//
// --blobs N adds N hits as a CCD sees them to each image, on top of the
// spikes and tracks: blobs (a charge of 500 to 20000 over a disc of up to
// 1.5 pixels' radius) and worms (a turning path of 3 to 15 pixels, 200 to
// 2000 a pixel of length), spread by diffusion of 0.3 to 1 pixel.  They
// too come from a generator of their own; their pixels are counted with
// those of the tracks.
//
// --stars N adds N stars to the structure of each image (with or without
// --structure): round spots of 2 to 4 pixels full width at half maximum,
// 0.5 to 100 times as high as the background.  They are part of the clean
// image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tools/tool_args.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

constexpr float Dummy = -1.0f;

const char kUsage[] =
    "Usage: make_sample_series [--flat MEAN [--gain G] [--readout S]] [--structure]\n"
    "                          [--tracks N] [--blobs N] [--stars N] FILE [IMAGES\n"
    "                          [DIM_1 [DIM_2 [SEED [CLEAN_FILE]]]]]\n"
    "Writes IMAGES (3) synthetic detector images of DIM_1 x DIM_2 (1024 x 1024)\n"
    "pixels into the new Wib file FILE: scattering rings on a smooth background\n"
    "with counting noise, a block of dummy pixels (-1) and a few hundred\n"
    "single-pixel spikes; prints the number of spikes of each image.  SEED (1)\n"
    "chooses the noise and the spikes; CLEAN_FILE receives the same images\n"
    "without their spikes (and tracks).\n"
    "\n"
    "  --flat MEAN   flat images instead: Poisson counts of mean MEAN, no rings\n"
    "                and no dummies\n"
    "  --gain G      with --flat: counts times G (default 1)\n"
    "  --readout S   with --flat: normal read-out noise of standard deviation S\n"
    "                on a bias of 10 S (default 0)\n"
    "  --structure   sharp structure a filter must keep: thin rings, lines and\n"
    "                spots 1 to 30 times as high as the background\n"
    "  --tracks N    N tracks per image on top of the spikes: straight, 2 to 40\n"
    "                pixels long, the charge of a particle crossing the sensor\n"
    "  --blobs N     N hits per image as a CCD sees them: blobs and worms of a few\n"
    "                to some 30 pixels, spread by diffusion\n"
    "  --stars N     N stars per image, 2 to 4 pixels across at half maximum, 0.5\n"
    "                to 100 times as high as the background\n"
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
                const std::vector<double>* structure, std::mt19937& gen) {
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
      if (structure) mean *= 1.0 + (*structure)[i + j * d1];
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
                     const Flat& flat, const std::vector<double>* structure, std::mt19937& gen) {
  std::poisson_distribution<long> counts(flat.mean);
  std::normal_distribution<double> readout(0.0, flat.readout > 0 ? flat.readout : 1.0);
  for (size_t k = 0; k < clean.size(); k++) {
    long n;
    if (structure) {
      std::poisson_distribution<long> here(flat.mean * (1.0 + (*structure)[k]));
      n = here(gen);
    } else {
      n = counts(gen);
    }
    const double value = flat.gain * static_cast<double>(n) +
                         (flat.readout > 0 ? 10 * flat.readout + readout(gen) : 0.0);
    clean[k] = static_cast<float>(std::round(value));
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

// The sharp structure of --structure, relative to the background: rings
// around the centre of the image, lines and spots.
std::vector<double> make_structure(long d1, long d2, std::mt19937& gen) {
  std::vector<double> s(static_cast<size_t>(d1 * d2), 0.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // 1 to 30 times the background, evenly on a logarithmic scale.
  auto height = [&] { return std::exp(std::log(30.0) * unit(gen)); };
  // Adds h * exp(-d^2 / (2 sigma^2)) where the distance d of a pixel
  // (given by dist) is below 5 sigma.
  auto add = [&](double h, double sigma, long i0, long i1, long j0, long j1, auto dist) {
    for (long j = std::max(j0, 0L); j <= std::min(j1, d2 - 1); j++)
      for (long i = std::max(i0, 0L); i <= std::min(i1, d1 - 1); i++) {
        const double d = dist(static_cast<double>(i), static_cast<double>(j)) / sigma;
        if (d < 5.0) s[i + j * d1] += h * std::exp(-0.5 * d * d);
      }
  };
  const double c1 = 0.5 * d1, c2 = 0.5 * d2, size = std::min(d1, d2);
  for (double f : {0.2, 0.3, 0.42}) {
    const double r = f * size;
    add(height(), 1.0, 0, d1 - 1, 0, d2 - 1,
        [&](double i, double j) { return std::fabs(std::hypot(i - c1, j - c2) - r); });
  }
  for (int k = 0; k < 6; k++) {
    const double x0 = unit(gen) * d1, y0 = unit(gen) * d2, a = unit(gen) * M_PI;
    const double len = 0.5 * size, dx = std::cos(a), dy = std::sin(a);
    add(height(), 1.0, static_cast<long>(x0 - len) - 5, static_cast<long>(x0 + len) + 5,
        static_cast<long>(y0 - len) - 5, static_cast<long>(y0 + len) + 5,
        [&](double i, double j) {
          const double t = std::clamp((i - x0) * dx + (j - y0) * dy, -len, len);
          return std::hypot(i - x0 - t * dx, j - y0 - t * dy);
        });
  }
  for (int k = 0; k < 40; k++) {
    const double x0 = unit(gen) * d1, y0 = unit(gen) * d2;
    add(height(), 1.2, static_cast<long>(x0) - 6, static_cast<long>(x0) + 6,
        static_cast<long>(y0) - 6, static_cast<long>(y0) + 6,
        [&](double i, double j) { return std::hypot(i - x0, j - y0); });
  }
  return s;
}

// Adds the charge q, spread by diffusion of sigma pixels (Gaussian),
// about the point (x, y) into charge, over the pixels up to reach pixels
// from the one it falls into.  Pixel i covers [i - 0.5, i + 0.5].
void deposit(std::vector<double>& charge, long d1, long d2, double x, double y, double q,
             double sigma, long reach) {
  auto share = [&](long i, double c) {
    const double s = sigma * std::sqrt(2.0);
    return 0.5 * (std::erf((i + 0.5 - c) / s) - std::erf((i - 0.5 - c) / s));
  };
  const long xi = std::lround(x), yi = std::lround(y);
  for (long j = yi - reach; j <= yi + reach; j++) {
    if (j < 0 || j >= d2) continue;
    const double sy = share(j, y);
    for (long i = xi - reach; i <= xi + reach; i++)
      if (i >= 0 && i < d1) charge[i + j * d1] += q * sy * share(i, x);
  }
}

// Adds the charge, rounded, to v (not to pixels that hold the dummy);
// returns the number of pixels that took at least 1.
long add_charge(std::vector<float>& v, const std::vector<double>& charge) {
  long pixels = 0;
  for (size_t k = 0; k < v.size(); k++) {
    const double q = std::round(charge[k]);
    if (q < 1.0 || v[k] == Dummy) continue;
    v[k] += static_cast<float>(q);
    pixels++;
  }
  return pixels;
}

// Adds n tracks to v (not to pixels that hold the dummy); returns the
// number of pixels that took a charge of at least 1.
long add_tracks(std::vector<float>& v, long d1, long d2, long n, std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> charge(v.size(), 0.0);
  constexpr double Diffusion = 0.3, Step = 0.1;
  for (long t = 0; t < n; t++) {
    const double x0 = unit(gen) * d1, y0 = unit(gen) * d2, a = unit(gen) * 2 * M_PI;
    const double len = 2.0 + 38.0 * unit(gen);
    const double per_pixel = 300.0 * std::exp(std::log(10.0) * unit(gen));
    const long steps = static_cast<long>(std::ceil(len / Step));
    for (long k = 0; k < steps; k++) {
      // The charge of a tenth of a pixel: log-normal about its mean.
      const double q = per_pixel * Step * std::exp(0.5 * normal(gen) - 0.125);
      const double x = x0 + (k + 0.5) * Step * std::cos(a), y = y0 + (k + 0.5) * Step * std::sin(a);
      deposit(charge, d1, d2, x, y, q, Diffusion, 2);
    }
  }
  return add_charge(v, charge);
}

// Adds n hits as a CCD sees them to v (not to pixels that hold the dummy);
// returns the number of pixels that took a charge of at least 1.  Half of
// them are blobs: a total charge of 500 to 20000 spread evenly over a disc
// of radius 0 to 1.5 pixels; the other half worms: a path of 3 to 15
// pixels that turns as it goes, with a charge per pixel of length of 200
// to 2000.  Both are spread by diffusion of 0.3 to 1 pixel (Gaussian).
long add_blobs(std::vector<float>& v, long d1, long d2, long n, std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> charge(v.size(), 0.0);
  constexpr double Step = 0.1;
  for (long t = 0; t < n; t++) {
    double x = unit(gen) * d1, y = unit(gen) * d2;
    const double sigma = 0.3 + 0.7 * unit(gen);
    const long reach = static_cast<long>(std::ceil(4.0 * sigma)) + 1;
    if (t % 2 == 0) {
      const double total = 500.0 * std::exp(std::log(40.0) * unit(gen));
      const double radius = 1.5 * unit(gen);
      constexpr int Points = 50;
      for (int k = 0; k < Points; k++) {
        const double r = radius * std::sqrt(unit(gen)), a = unit(gen) * 2 * M_PI;
        deposit(charge, d1, d2, x + r * std::cos(a), y + r * std::sin(a), total / Points, sigma,
                reach + 2);
      }
    } else {
      const double per_pixel = 200.0 * std::exp(std::log(10.0) * unit(gen));
      const long steps = static_cast<long>(std::ceil((3.0 + 12.0 * unit(gen)) / Step));
      double a = unit(gen) * 2 * M_PI;
      for (long k = 0; k < steps; k++) {
        a += 0.1 * normal(gen);
        x += Step * std::cos(a);
        y += Step * std::sin(a);
        deposit(charge, d1, d2, x, y, per_pixel * Step * std::exp(0.5 * normal(gen) - 0.125),
                sigma, reach);
      }
    }
  }
  return add_charge(v, charge);
}

// Adds n stars to the structure s (relative to the background): round
// spots of a Gaussian profile of 2 to 4 pixels full width at half maximum,
// 0.5 to 100 times as high as the background, evenly on a logarithmic
// scale.
void add_stars(std::vector<double>& s, long d1, long d2, long n, std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (long t = 0; t < n; t++) {
    const double x0 = unit(gen) * d1, y0 = unit(gen) * d2;
    const double sigma = (2.0 + 2.0 * unit(gen)) / 2.3548;
    const double h = 0.5 * std::exp(std::log(200.0) * unit(gen));
    const long reach = static_cast<long>(std::ceil(5.0 * sigma));
    for (long j = std::max(static_cast<long>(y0) - reach, 0L);
         j <= std::min(static_cast<long>(y0) + reach, d2 - 1); j++)
      for (long i = std::max(static_cast<long>(x0) - reach, 0L);
           i <= std::min(static_cast<long>(x0) + reach, d1 - 1); i++) {
        const double d = std::hypot(i - x0, j - y0) / sigma;
        s[i + j * d1] += h * std::exp(-0.5 * d * d);
      }
  }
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

// Opens a new file into *file: true, or false after a message.  A file not
// closed with close_file (a run that failed) is abandoned: it replaces
// nothing that was there.
bool open_new(const char* name, wibimage::File* file) {
  *file = wibimage::File(name, "new");
  const int err = file->open_error();
  return ok(err ? status_error : status_success, err, "opening");
}

bool close_file(wibimage::File& file) {
  const int err = file.close();
  return ok(err ? status_error : status_success, err, "closing");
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
  bool structure = false;
  long tracks = 0, blobs = 0, stars = 0;
  while (argc > 2 && std::string(argv[1]).rfind("--", 0) == 0) {
    const std::string option = argv[1];
    int used = 2;
    if (option == "--flat") flat.mean = real_arg("--flat", argv[2]);
    else if (option == "--gain") flat.gain = real_arg("--gain", argv[2]);
    else if (option == "--readout") flat.readout = real_arg("--readout", argv[2]);
    else if (option == "--tracks") tracks = static_cast<long>(real_arg("--tracks", argv[2]));
    else if (option == "--blobs") blobs = static_cast<long>(real_arg("--blobs", argv[2]));
    else if (option == "--stars") stars = static_cast<long>(real_arg("--stars", argv[2]));
    else if (option == "--structure") structure = true, used = 1;
    else break;
    argc -= used;
    argv += used;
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

  wibimage::File file, clean_file;
  if (!open_new(argv[1], &file) || (argc > 6 && !open_new(argv[6], &clean_file))) return 1;
  const long stream = file.stream(), clean_stream = clean_file.stream();
  std::mt19937 gen(static_cast<unsigned>(seed));
  // Structure and tracks draw from generators of their own.
  std::mt19937 structure_gen(static_cast<unsigned>(seed) + 1000003u);
  std::mt19937 track_gen(static_cast<unsigned>(seed) + 2000003u);
  std::mt19937 blob_gen(static_cast<unsigned>(seed) + 3000003u);
  std::mt19937 star_gen(static_cast<unsigned>(seed) + 4000003u);
  std::vector<float> clean(static_cast<size_t>(d1 * d2)), v;
  for (long n = 1; n <= images; n++) {
    std::vector<double> sharp;
    if (structure) sharp = make_structure(d1, d2, structure_gen);
    if (stars > 0) {
      sharp.resize(static_cast<size_t>(d1 * d2), 0.0);
      add_stars(sharp, d1, d2, stars, star_gen);
    }
    const std::vector<double>* s = structure || stars > 0 ? &sharp : nullptr;
    const long spikes = flat.mean > 0 ? make_flat_image(clean, v, d1, d2, flat, s, gen)
                                       : make_image(clean, v, d1, d2, n, s, gen);
    long track_pixels = tracks > 0 ? add_tracks(v, d1, d2, tracks, track_gen) : 0;
    if (blobs > 0) track_pixels += add_blobs(v, d1, d2, blobs, blob_gen);
    if (!write_image(stream, n, d1, d2, v)) return 1;
    if (clean_stream >= 0 && !write_image(clean_stream, n, d1, d2, clean)) return 1;
    if (blobs > 0)
      printf("image %ld: %ld x %ld pixels, %ld spikes, %ld tracks and %ld blobs over %ld pixels\n",
             n, d1, d2, spikes, tracks, blobs, track_pixels);
    else if (tracks > 0)
      printf("image %ld: %ld x %ld pixels, %ld spikes, %ld tracks over %ld pixels\n", n, d1, d2,
             spikes, tracks, track_pixels);
    else
      printf("image %ld: %ld x %ld pixels, %ld spikes\n", n, d1, d2, spikes);
  }
  if (!close_file(file) || (clean_file.is_open() && !close_file(clean_file))) return 1;
  return 0;
}
