// wib2png: renders one image of a Wib file as a PNG picture.
//
//   wib2png [OPTIONS] FILE[,IMAGE] OUT.png
//
// The image (default: the first image of the file) is read as the program
// reads it: raster orientation normalised, values as floats, "Dummy" and
// "DDummy" from its header.  Every pixel becomes one picture pixel, at full
// size: dimension 1 runs to the right, dimension 2 upwards (the first row of
// the image is the bottom row of the picture).
//
// Values are mapped linearly (or, with --log, logarithmically) between two
// limits onto the perceptual colour map viridis (dark blue-violet at the
// low limit, yellow at the high limit); values outside are shown in the
// colour of the nearer limit.  The limits are the 1st and 99th percentile
// of the image's values (--percentiles LO HI), or given by --range LO HI.
// Dummy pixels, and values that are not numbers, are grey (128, 128, 128).
// --region I1 I2 N1 N2 shows only the N1 x N2 pixels from pixel (I1, I2)
// on (cut at the image's edges); the percentiles are then those of the
// pixels shown.
// With --log only positive values count for the percentiles, and values of
// 0 or below take the low limit's colour.
//
// --bad MAP.wib[,IMAGE] paints every pixel whose value in the map is not 0
// red (255, 0, 0); the map (as kelo_filter writes it with +bad) must have
// the image's size and defaults to the image's number.
//
// --diff OTHER.wib[,IMAGE] shows FILE minus OTHER instead (same size,
// defaulting to the same image number) on a diverging map: purple for
// negative differences, white for 0, green for positive ones, the limits
// symmetric around 0 (the high percentile of the absolute differences that
// are not 0, or --range).  A pixel that is a dummy in either
// image is grey.
//
// The picture is written to a scratch file next to OUT.png and renamed over
// it only when complete.  Exit status 0 on success, 1 on any error (the
// message on standard error).
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/tool_args.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

using tool_args::Image;
using tool_args::ImageArg;

const char kUsage[] =
    "Usage: wib2png [OPTIONS] FILE[,IMAGE] OUT.png\n"
    "Renders one image of a Wib file (default: the first) as a PNG picture at full\n"
    "size, dimension 1 to the right and dimension 2 upwards.\n"
    "\n"
    "  --log                  logarithmic scale (positive values only)\n"
    "  --range LO HI          the values shown at both ends of the colour map\n"
    "  --percentiles LO HI    limits at these percentiles of the values (default 1 99)\n"
    "  --region I1 I2 N1 N2   only the N1 x N2 pixels from pixel (I1, I2) on\n"
    "  --bad MAP.wib[,IMAGE]  paint the pixels marked in a map of replaced pixels red\n"
    "  --diff OTHER.wib[,IMAGE]  show FILE minus OTHER (purple < 0 < green)\n"
    "  --help                 print this help and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Colours: viridis from dark blue-violet (low) to yellow (high); dummy pixels\n"
    "grey (128,128,128); marked pixels red (255,0,0).\n";

constexpr unsigned char kGrey[3] = {128, 128, 128};
constexpr unsigned char kRed[3] = {255, 0, 0};

// The viridis colour map (public domain, CC0), 256 entries, 8-bit RGB.
constexpr unsigned char kViridis[256][3] = {
    {68, 1, 84},    {68, 2, 86},    {69, 4, 87},    {69, 5, 89},    {70, 7, 90},    {70, 8, 92},
    {70, 10, 93},   {70, 11, 94},   {71, 13, 96},   {71, 14, 97},   {71, 16, 99},   {71, 17, 100},
    {71, 19, 101},  {72, 20, 103},  {72, 22, 104},  {72, 23, 105},  {72, 24, 106},  {72, 26, 108},
    {72, 27, 109},  {72, 28, 110},  {72, 29, 111},  {72, 31, 112},  {72, 32, 113},  {72, 33, 115},
    {72, 35, 116},  {72, 36, 117},  {72, 37, 118},  {72, 38, 119},  {72, 40, 120},  {72, 41, 121},
    {71, 42, 122},  {71, 44, 122},  {71, 45, 123},  {71, 46, 124},  {71, 47, 125},  {70, 48, 126},
    {70, 50, 126},  {70, 51, 127},  {70, 52, 128},  {69, 53, 129},  {69, 55, 129},  {69, 56, 130},
    {68, 57, 131},  {68, 58, 131},  {68, 59, 132},  {67, 61, 132},  {67, 62, 133},  {66, 63, 133},
    {66, 64, 134},  {66, 65, 134},  {65, 66, 135},  {65, 68, 135},  {64, 69, 136},  {64, 70, 136},
    {63, 71, 136},  {63, 72, 137},  {62, 73, 137},  {62, 74, 137},  {62, 76, 138},  {61, 77, 138},
    {61, 78, 138},  {60, 79, 138},  {60, 80, 139},  {59, 81, 139},  {59, 82, 139},  {58, 83, 139},
    {58, 84, 140},  {57, 85, 140},  {57, 86, 140},  {56, 88, 140},  {56, 89, 140},  {55, 90, 140},
    {55, 91, 141},  {54, 92, 141},  {54, 93, 141},  {53, 94, 141},  {53, 95, 141},  {52, 96, 141},
    {52, 97, 141},  {51, 98, 141},  {51, 99, 141},  {50, 100, 142}, {50, 101, 142}, {49, 102, 142},
    {49, 103, 142}, {49, 104, 142}, {48, 105, 142}, {48, 106, 142}, {47, 107, 142}, {47, 108, 142},
    {46, 109, 142}, {46, 110, 142}, {46, 111, 142}, {45, 112, 142}, {45, 113, 142}, {44, 113, 142},
    {44, 114, 142}, {44, 115, 142}, {43, 116, 142}, {43, 117, 142}, {42, 118, 142}, {42, 119, 142},
    {42, 120, 142}, {41, 121, 142}, {41, 122, 142}, {41, 123, 142}, {40, 124, 142}, {40, 125, 142},
    {39, 126, 142}, {39, 127, 142}, {39, 128, 142}, {38, 129, 142}, {38, 130, 142}, {38, 130, 142},
    {37, 131, 142}, {37, 132, 142}, {37, 133, 142}, {36, 134, 142}, {36, 135, 142}, {35, 136, 142},
    {35, 137, 142}, {35, 138, 141}, {34, 139, 141}, {34, 140, 141}, {34, 141, 141}, {33, 142, 141},
    {33, 143, 141}, {33, 144, 141}, {33, 145, 140}, {32, 146, 140}, {32, 146, 140}, {32, 147, 140},
    {31, 148, 140}, {31, 149, 139}, {31, 150, 139}, {31, 151, 139}, {31, 152, 139}, {31, 153, 138},
    {31, 154, 138}, {30, 155, 138}, {30, 156, 137}, {30, 157, 137}, {31, 158, 137}, {31, 159, 136},
    {31, 160, 136}, {31, 161, 136}, {31, 161, 135}, {31, 162, 135}, {32, 163, 134}, {32, 164, 134},
    {33, 165, 133}, {33, 166, 133}, {34, 167, 133}, {34, 168, 132}, {35, 169, 131}, {36, 170, 131},
    {37, 171, 130}, {37, 172, 130}, {38, 173, 129}, {39, 173, 129}, {40, 174, 128}, {41, 175, 127},
    {42, 176, 127}, {44, 177, 126}, {45, 178, 125}, {46, 179, 124}, {47, 180, 124}, {49, 181, 123},
    {50, 182, 122}, {52, 182, 121}, {53, 183, 121}, {55, 184, 120}, {56, 185, 119}, {58, 186, 118},
    {59, 187, 117}, {61, 188, 116}, {63, 188, 115}, {64, 189, 114}, {66, 190, 113}, {68, 191, 112},
    {70, 192, 111}, {72, 193, 110}, {74, 193, 109}, {76, 194, 108}, {78, 195, 107}, {80, 196, 106},
    {82, 197, 105}, {84, 197, 104}, {86, 198, 103}, {88, 199, 101}, {90, 200, 100}, {92, 200, 99},
    {94, 201, 98},  {96, 202, 96},  {99, 203, 95},  {101, 203, 94}, {103, 204, 92}, {105, 205, 91},
    {108, 205, 90}, {110, 206, 88}, {112, 207, 87}, {115, 208, 86}, {117, 208, 84}, {119, 209, 83},
    {122, 209, 81}, {124, 210, 80}, {127, 211, 78}, {129, 211, 77}, {132, 212, 75}, {134, 213, 73},
    {137, 213, 72}, {139, 214, 70}, {142, 214, 69}, {144, 215, 67}, {147, 215, 65}, {149, 216, 64},
    {152, 216, 62}, {155, 217, 60}, {157, 217, 59}, {160, 218, 57}, {162, 218, 55}, {165, 219, 54},
    {168, 219, 52}, {170, 220, 50}, {173, 220, 48}, {176, 221, 47}, {178, 221, 45}, {181, 222, 43},
    {184, 222, 41}, {186, 222, 40}, {189, 223, 38}, {192, 223, 37}, {194, 223, 35}, {197, 224, 33},
    {200, 224, 32}, {202, 225, 31}, {205, 225, 29}, {208, 225, 28}, {210, 226, 27}, {213, 226, 26},
    {216, 226, 25}, {218, 227, 25}, {221, 227, 24}, {223, 227, 24}, {226, 228, 24}, {229, 228, 25},
    {231, 228, 25}, {234, 229, 26}, {236, 229, 27}, {239, 229, 28}, {241, 229, 29}, {244, 230, 30},
    {246, 230, 32}, {248, 230, 33}, {251, 231, 35}, {253, 231, 37},
};

// The diverging map of differences at t in [0, 1]: purple (0), white (0.5),
// green (1).
void diverging(double t, unsigned char* rgb) {
  static const double low[3] = {118, 42, 131}, mid[3] = {247, 247, 247}, high[3] = {27, 120, 55};
  const double* a = t < 0.5 ? low : mid;
  const double* b = t < 0.5 ? mid : high;
  const double u = t < 0.5 ? 2.0 * t : 2.0 * t - 1.0;
  for (int c = 0; c < 3; c++)
    rgb[c] = static_cast<unsigned char>(std::lround(a[c] + (b[c] - a[c]) * u));
}

int fail(const char* message, const std::string& what = "") {
  fprintf(stderr, "wib2png: %s%s\n", message, what.c_str());
  return 1;
}

int usage_error(const char* message, const std::string& what = "") {
  fprintf(stderr, "wib2png: %s%s\nTry 'wib2png --help' for more information.\n", message,
          what.c_str());
  return 1;
}

// Opens the file of a FILE[,IMAGE] argument and reads the image (default:
// image default_number when given, else the first image).
bool load(const ImageArg& arg, long default_number, bool has_default, Image* img) {
  ImageArg a = arg;
  if (!a.has_image && has_default) {
    a.has_image = true;
    a.image = default_number;
  }
  wibimage::File file;
  return tool_args::open_for_reading("wib2png", a.file, &file) &&
         tool_args::read_image("wib2png", file.stream(), a, img);
}

// The value at percentile p (0..100) of values, which it reorders.
double percentile(std::vector<float>& values, double p) {
  const size_t n = values.size();
  const double pos = std::min(std::max(p, 0.0), 100.0) / 100.0 * static_cast<double>(n - 1);
  const size_t k = static_cast<size_t>(pos);
  std::nth_element(values.begin(), values.begin() + k, values.end());
  return values[k];
}

// Encodes dim_2 rows of dim_1 RGB pixels (top row first) as PNG into f.
bool encode(FILE* f, long dim_1, long dim_2, const unsigned char* rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  // The fastest compression: a 2048 x 2048 picture takes a quarter of a
  // second, and is only a tenth larger than with the default level.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(dim_1), static_cast<png_uint_32>(dim_2), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (long r = 0; r < dim_2; r++) png_write_row(png, const_cast<png_bytep>(rgb + 3 * r * dim_1));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes the picture into a scratch file next to path and renames it over
// path when it is complete: true, or false after a message.
bool write_png(const std::string& path, long dim_1, long dim_2,
               const std::vector<unsigned char>& rgb) {
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    fail("cannot create a file next to ", path + ": " + std::strerror(errno));
    return false;
  }
  // The permissions of a file created plainly (mkstemp gives 0600).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  bool ok = f && encode(f, dim_1, dim_2, rgb.data());
  if (f) {
    ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
  }
  const int saved = errno;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  fail("cannot write ", path + ": " + std::strerror(ok ? errno : saved));
  std::remove(tmp.c_str());
  return false;
}

struct Options {
  bool log = false;
  bool has_range = false;
  double lo = 0.0, hi = 0.0;
  double p_lo = 1.0, p_hi = 99.0;
  bool has_region = false;
  long region[4] = {0, 0, 0, 0};  // first pixel (i_1, i_2) and sizes
  bool has_bad = false, has_diff = false;
  ImageArg bad, diff, in;
  std::string out;
};

// Parses the command line: 0 to go on, or the exit status.
int parse(int argc, char** argv, Options* o, bool* stop) {
  std::vector<std::string> positional;
  *stop = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto two_numbers = [&](double* x, double* y) {
      if (i + 2 >= argc) return false;
      const bool ok =
          tool_args::parse_double(argv[i + 1], x) && tool_args::parse_double(argv[i + 2], y);
      i += 2;
      return ok;
    };
    if (a == "--help") {
      fputs(kUsage, stdout);
      *stop = true;
      return 0;
    } else if (a == "--version") {
      printf("wib2png (kelo_filter tools)\n%s\nlibpng %s\n", wibio_version(),
             png_get_libpng_ver(nullptr));
      *stop = true;
      return 0;
    } else if (a == "--log") {
      o->log = true;
    } else if (a == "--range") {
      if (!two_numbers(&o->lo, &o->hi) || !(o->lo < o->hi))
        return usage_error("--range needs two numbers LO < HI");
      o->has_range = true;
    } else if (a == "--percentiles") {
      if (!two_numbers(&o->p_lo, &o->p_hi) ||
          !(0 <= o->p_lo && o->p_lo < o->p_hi && o->p_hi <= 100))
        return usage_error("--percentiles needs two numbers 0 <= LO < HI <= 100");
    } else if (a == "--region") {
      if (i + 4 >= argc) return usage_error("--region needs four whole numbers");
      for (int k = 0; k < 4; k++)
        if (!tool_args::parse_long(argv[++i], &o->region[k]))
          return usage_error("--region needs four whole numbers");
      if (o->region[0] < 0 || o->region[1] < 0 || o->region[2] < 1 || o->region[3] < 1)
        return usage_error("--region needs I1 I2 >= 0 and N1 N2 >= 1");
      o->has_region = true;
    } else if (a == "--bad" || a == "--diff") {
      if (++i >= argc) return usage_error("option requires an argument: ", a);
      (a == "--bad" ? o->bad : o->diff) = tool_args::split_image(argv[i]);
      (a == "--bad" ? o->has_bad : o->has_diff) = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option: ", a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return usage_error("expected FILE[,IMAGE] and OUT.png");
  if (o->log && o->has_diff) return usage_error("--log cannot show a difference");
  if (o->log && o->has_range && !(o->lo > 0)) return usage_error("--log needs a positive range");
  o->in = tool_args::split_image(positional[0]);
  o->out = positional[1];
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool stop;
  if (int rc = parse(argc, argv, &o, &stop)) return rc;
  if (stop) return 0;
  if (!tool_args::threads_from_environment("wib2png")) return 1;

  Image img;
  if (!load(o.in, 0, false, &img)) return 1;
  const long n = img.dim_1 * img.dim_2;
  if (img.dim_1 > 1000000 || img.dim_2 > 1000000) return fail("image too large for a picture");

  // The values shown: the image, or its difference from the other image;
  // NaN marks the pixels shown grey.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> v(img.data);
  for (long k = 0; k < n; k++)
    if (img.is_dummy(v[k])) v[k] = nan;
  if (o.has_diff) {
    Image other;
    if (!load(o.diff, img.number, true, &other)) return 1;
    if (other.dim_1 != img.dim_1 || other.dim_2 != img.dim_2)
      return fail("the images to compare differ in size: ", o.diff.file);
    for (long k = 0; k < n; k++) v[k] = other.is_dummy(other.data[k]) ? nan : v[k] - other.data[k];
  }
  std::vector<unsigned char> marked;
  if (o.has_bad) {
    Image map;
    if (!load(o.bad, img.number, true, &map)) return 1;
    if (map.dim_1 != img.dim_1 || map.dim_2 != img.dim_2)
      return fail("the map differs in size from the image: ", o.bad.file);
    marked.resize(n);
    for (long k = 0; k < n; k++) marked[k] = map.data[k] != 0.0f;
  }

  // The part shown: pixels x0 .. x0 + w - 1, y0 .. y0 + h - 1.
  long x0 = 0, y0 = 0, w = img.dim_1, h = img.dim_2;
  if (o.has_region) {
    x0 = o.region[0];
    y0 = o.region[1];
    if (x0 >= img.dim_1 || y0 >= img.dim_2) return fail("the region lies outside the image");
    w = std::min(o.region[2], img.dim_1 - x0);
    h = std::min(o.region[3], img.dim_2 - y0);
  }

  // Limits, from the values shown.
  double lo = o.lo, hi = o.hi;
  if (!o.has_range) {
    std::vector<float> sample;
    sample.reserve(w * h);
    for (long k = 0; k < n; k++) {
      const long c = k % img.dim_1 - x0, r = k / img.dim_1 - y0;
      if (c < 0 || c >= w || r < 0 || r >= h) continue;
      const float x = v[k];
      // Differences of 0 (most pixels of a filtered image) would make the
      // limits 0.
      if (!std::isfinite(x) || (o.log && x <= 0.0f) || (o.has_diff && x == 0.0f)) continue;
      sample.push_back(o.has_diff ? std::fabs(x) : x);
    }
    if (o.has_diff) {
      hi = sample.empty() ? 1.0 : percentile(sample, o.p_hi);
      lo = -hi;
    } else if (sample.empty()) {
      lo = o.log ? 1.0 : 0.0;
      hi = lo + 1.0;
    } else {
      lo = percentile(sample, o.p_lo);
      hi = percentile(sample, o.p_hi);
    }
    // A flat image: a range around its value.
    if (!(hi > lo)) {
      const double d = std::max(std::fabs(lo) * 1e-6, 1e-30);
      lo = o.log ? lo : lo - d;
      hi = lo + 2.0 * d;
    }
  }
  const double a = o.log ? std::log10(lo) : lo;
  const double scale = 1.0 / ((o.log ? std::log10(hi) : hi) - a);

  // Colours, top row of the picture = last row shown.
  std::vector<unsigned char> rgb(3 * w * h);
  for (long r = 0; r < h; r++) {
    const long row = y0 + h - 1 - r;
    for (long c = 0; c < w; c++) {
      const long k = x0 + c + row * img.dim_1;
      unsigned char* p = &rgb[3 * (c + r * w)];
      const float x = v[k];
      const unsigned char* colour = kGrey;
      unsigned char mixed[3];
      if (!marked.empty() && marked[k]) {
        colour = kRed;
      } else if (!std::isnan(x)) {
        double t = o.log ? (x > 0 ? (std::log10(x) - a) * scale : 0.0) : (x - a) * scale;
        t = std::min(std::max(t, 0.0), 1.0);
        if (o.has_diff) {
          diverging(t, mixed);
          colour = mixed;
        } else {
          colour = kViridis[static_cast<int>(t * 255.0 + 0.5)];
        }
      }
      std::memcpy(p, colour, 3);
    }
  }
  return write_png(o.out, w, h, rgb) ? 0 : 1;
}
