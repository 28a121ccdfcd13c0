// kelo_filter on TIFF, CBF and FITS files, read and written through the Wib
// library: frames written by the libraries users write such files with
// (tifffile, pycbf, astropy, in Debian's Python) filter to the images the
// same frames give from Wib files, bit for bit; what kelo_filter writes
// reads back in those libraries with the same data and the geometry; float
// data are refused for CBF with the data type to give; damaged and cut
// files end in an error that names them, never in a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foreign_runs.h"
#include "testutil.h"
#include "wibpack/imagefile_testutil.h"
#include "wibpack/wibio.h"

namespace {

using foreign::Changed;
using foreign::ImageBytes;
using foreign::Joined;
using foreign::WriteWib;
using testutil::ReadFile;
using testutil::RunResult;

// Whether this build reads and writes the format, and the Python module
// the tests write and read its files with.
struct Format {
  const char* name;
  bool built;
  const char* module;
};
constexpr Format kFormats[] = {
#ifdef KELO_WITH_TIFF
    {"tiff", true, "tifffile"},
#else
    {"tiff", false, "tifffile"},
#endif
#ifdef KELO_WITH_CBF
    {"cbf", true, "pycbf"},
#else
    {"cbf", false, "pycbf"},
#endif
#ifdef KELO_WITH_FITS
    {"fits", true, "astropy"},
#else
    {"fits", false, "astropy"},
#endif
};

// "" when the format can be tested here, else why not.
std::string Untestable(const std::string& format) {
  for (const Format& f : kFormats) {
    if (format != f.name) continue;
    if (!f.built) return "this build has no " + format + " component";
    if (testutil::Run("/usr/bin/python3 -c 'import " + std::string(f.module) + "'").exit_code)
      return std::string("python3-") + f.module + " is missing";
    return "";
  }
  return "unknown format " + format;
}

// True, with a line that says why, when a case's format cannot be tested
// here.
bool Skipped(const char* what, const std::string& format) {
  const std::string why = Untestable(format);
  if (!why.empty()) std::printf("skipped %s: %s\n", what, why.c_str());
  return !why.empty();
}

class FormatRuns : public foreign::Runs {
 protected:
  // The frames written by format_frames.py as `format` in `layout`.
  void WriteFrames(const std::string& format, const std::string& layout,
                   const std::string& dtype, const std::string& name, long spike) {
    const RunResult r = Run("/usr/bin/python3 '" + foreign::kFramesScript + "' write " + format +
                            " " + layout + " " + dtype + " '" + name + "' " +
                            std::to_string(spike));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // What format_frames.py reads in `files`: its listing; the pixels go to
  // pixels.raw.
  std::string ReadBack(const std::string& files) {
    const RunResult r = Run("/usr/bin/python3 '" + foreign::kFramesScript + "' read " + files);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.out;
  }
};

TEST_F(FormatRuns, FramesOfEachFormatFilterAsTheSameFramesOfAWibFile) {
  struct Case {
    const char* what;
    const char* format;
    const char* layout;
    const char* dtype;
    long data_type;  // of the Wib file with the same frames
    long spike;      // 100 for 8-bit pixels
    const char* input;  // what kelo_filter is given
    const char* range;  // of both inputs
  } cases[] = {
      {"TIFF uint8, deflate", "tiff", "zlib", "uint8", UnsignedByte, 100, "in.tif", ""},
      {"TIFF int8, LZMA", "tiff", "lzma", "int8", SignedByte, 100, "in.tif", ""},
      {"TIFF uint16, strips", "tiff", "strips", "uint16", UnsignedShort, 500, "in.tif", ""},
      {"TIFF int16, tiles", "tiff", "tiles", "int16", SignedShort, 500, "in.tif", ""},
      {"TIFF uint32, deflate", "tiff", "zlib", "uint32", UnsignedInteger, 500, "in.tif", ""},
      {"TIFF int32, tiles, pages 2 to 3", "tiff", "tiles", "int32", SignedInteger, 500,
       "in.tif", ",2,3"},
      {"TIFF uint64, strips", "tiff", "strips", "uint64", Unsigned64, 500, "in.tif", ""},
      {"TIFF int64, LZMA", "tiff", "lzma", "int64", Signed64, 500, "in.tif", ""},
      {"TIFF float32, tiles", "tiff", "tiles", "float32", FloatValue, 500, "in.tif", ""},
      {"TIFF float64, strips", "tiff", "strips", "float64", DoubleValue, 500, "in.tif", ""},
      {"CBF int32, byte-offset, a file a frame", "cbf", "byte_offset", "int32", SignedInteger,
       500, "in_%%%%%.cbf", ",1,4"},
      {"CBF uint16, packed, files 2 to 3", "cbf", "packed", "uint16", UnsignedShort, 500,
       "in_%%%%%.cbf", ",2,3"},
      {"FITS uint16 (BZERO 32768), a cube", "fits", "cube", "uint16", UnsignedShort, 500,
       "in.fits", ""},
      {"FITS uint8, a cube", "fits", "cube", "uint8", UnsignedByte, 100, "in.fits", ""},
      {"FITS int64, a cube, frames 2 to 3", "fits", "cube", "int64", Signed64, 500, "in.fits",
       ",2,3"},
      {"FITS int32, an extension a frame", "fits", "extensions", "int32", SignedInteger, 500,
       "in.fits", ""},
      {"FITS float64, an extension a frame", "fits", "extensions", "float64", DoubleValue, 500,
       "in.fits", ""},
      {"FITS int16 scaled by BSCALE and BZERO", "fits", "scaled", "int16", FloatValue, 500,
       "in.fits", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (Skipped(c.what, c.format)) continue;
    Run("rm -f in* from_*");
    WriteFrames(c.format, c.layout, c.dtype,
                c.format == std::string("cbf") ? "in_%05d.cbf" : c.input, c.spike);
    WriteWib(File("in.wib"), c.data_type, c.spike);
    const RunResult f = Filter(std::string("-omod n -odum -1 '") + c.input + c.range +
                               "' from_format.wib");
    ASSERT_EQ(f.exit_code, 0) << f.out << f.err;
    const RunResult w = Filter(std::string("-omod n -odum -1 in.wib") + c.range +
                               " from_wib.wib");
    ASSERT_EQ(w.exit_code, 0) << w.err;
    EXPECT_NE(Changed(f.out).find("(1 pixels changed)"), std::string::npos) << f.out;
    EXPECT_EQ(Changed(f.out), Changed(w.out));
    const std::vector<std::string> from_format = ImageBytes(File("from_format.wib"));
    EXPECT_EQ(from_format.size(), std::string(c.range) == ",2,3" ? 2u : 4u);
    EXPECT_TRUE(from_format == ImageBytes(File("from_wib.wib"))) << "the images differ";
  }
}

// The geometry of the frames of the output tests.
const std::vector<std::pair<std::string, std::string>> kGeometry = {
    {"PSize_1", "0.000172"},   {"PSize_2", "0.000175"},  {"SampleDistance", "0.25"},
    {"WaveLength", "1e-10"},   {"Center_1", "6.5"},      {"Center_2", "4.25"},
    {"Title", "four frames"}};

TEST_F(FormatRuns, OutputsReadBackInTheFormatsLibrariesWithTheDataAndTheGeometry) {
  struct Case {
    const char* what;
    const char* format;
    const char* options;  // of both runs
    const char* output;   // as given to kelo_filter
    const char* input;    // the output as input to kelo_filter
    const char* files;    // as given to format_frames.py
    int machine_type;     // of the pixels the library reads
    size_t size;
    std::vector<std::string> lines;  // in what the library reads
  } cases[] = {
      {"TIFF, float32", "tiff", "", "out.tif", "out.tif", "out.tif", MFloat, 4,
       {"IMAGE float32 (8, 12)", "compression none", "PSize_1 = 0.000172", "PSize_2 = 0.000175",
        "SampleDistance = 0.25", "WaveLength = 1e-10", "Center_1 = 6.5", "Center_2 = 4.25",
        "Title = four frames"}},
      {"TIFF, uint16 deflated", "tiff", "-type UnsignedShort -cmpr gzip", "out.tiff",
       "out.tiff", "out.tiff", MUnsignedShort, 2,
       {"IMAGE uint16 (8, 12)", "compression adobe_deflate", "PSize_1 = 0.000172"}},
      {"CBF, Signed32, a file an image", "cbf", "-type Signed32", "'out_%%%%%.cbf'",
       "'out_%%%%%.cbf,1,4'", "out_0000[1-4].cbf", MInteger, 4,
       {"IMAGE int32 (8, 12)", "compression byte_offset", "# Pixel_size 0.000172 m x 0.000175 m",
        "# Detector_distance 0.25 m", "# Wavelength 1 A", "# Beam_xy (6.5, 4.25) pixels",
        "# Title = four frames"}},
      {"CBF, Unsigned16", "cbf", "-type Unsigned16", "'out_%%%%%.cbf'",
       "'out_%%%%%.cbf,1,4'", "out_0000[1-4].cbf", MUnsignedShort, 2,
       {"IMAGE uint16 (8, 12)", "# Beam_xy (6.5, 4.25) pixels"}},
      {"FITS, float32", "fits", "", "out.fits", "out.fits", "out.fits", MFloat, 4,
       {"IMAGE float32 (8, 12)", "PSIZE_1 = 0.000172", "PSIZE_2 = 0.000175",
        "SAMPLEDISTANCE = 0.25", "WAVELENGTH = 1e-10", "CENTER_1 = 6.5", "CENTER_2 = 4.25",
        "TITLE = 'four frames'", "XTENSION = 'IMAGE'"}},
      {"FITS, int32", "fits", "-type Signed32", "out.fit", "out.fit", "out.fit", MInteger, 4,
       {"IMAGE int32 (8, 12)", "BITPIX = 32", "CENTER_1 = 6.5"}},
      {"FITS, float32 tile-compressed", "fits", "-cmpr gzip", "out.fits", "out.fits", "out.fits",
       MFloat, 4, {"IMAGE float32 (8, 12)", "compression gzip_1", "CENTER_1 = 6.5",
                   "TITLE = 'four frames'"}},
      {"FITS, int32 tile-compressed", "fits", "-type Signed32 -cmpr gzip", "out.fit", "out.fit",
       "out.fit", MInteger, 4, {"IMAGE int32 (8, 12)", "compression gzip_1", "CENTER_1 = 6.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (Skipped(c.what, c.format)) continue;
    Run("rm -f out* ref.wib pixels.raw");
    WriteWib(File("in.wib"), FloatValue, 500, kGeometry);
    const RunResult w = Filter(std::string("-omod n ") + c.options + " in.wib ref.wib");
    ASSERT_EQ(w.exit_code, 0) << w.err;
    const RunResult f = Filter(std::string("-omod n ") + c.options + " in.wib " + c.output);
    ASSERT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_EQ(Changed(f.out), Changed(w.out));
    const std::string listing = ReadBack(c.files);
    for (const std::string& line : c.lines)
      EXPECT_NE(listing.find("\n" + line + "\n"), std::string::npos) << line << "\n" << listing;
    const std::vector<std::string> reference = ImageBytes(File("ref.wib"), c.machine_type, c.size);
    ASSERT_EQ(reference.size(), 4u);
    EXPECT_TRUE(ReadFile(File("pixels.raw")) == Joined(reference)) << "the pixels differ";
    // Read back by the program, the output gives the same images again.
    const RunResult again = Filter("-omod n -type Float " + std::string(c.input) + " again.wib");
    ASSERT_EQ(again.exit_code, 0) << again.err;
    ASSERT_EQ(Filter("-omod n -type Float ref.wib ref_again.wib").exit_code, 0);
    EXPECT_TRUE(ImageBytes(File("again.wib")) == ImageBytes(File("ref_again.wib")));
  }
}

// Images added to a TIFF or FITS output without -cmpr keep the compression
// of the images it held (tifffile and astropy list every image's); -cmpr
// given decides (z, zlib, as gzip for TIFF: deflate).
TEST_F(FormatRuns, ImagesAddedToAnOutputKeepItsCompression) {
  WriteWib(File("in.wib"), FloatValue);
  ASSERT_EQ(Filter("-omod n in.wib ref.wib").exit_code, 0);
  const std::vector<std::string> reference = ImageBytes(File("ref.wib"));
  struct Case {
    const char* format;
    const char* first;   // -cmpr of the run over images 1 and 2
    const char* second;  // of the run that adds images 3 and 4
    const char* method;  // the compression the format's library gives every image
  } cases[] = {
      {"tiff", "-cmpr gzip", "", "adobe_deflate"},
      {"tiff", "", "", "none"},
      {"tiff", "-cmpr gzip", "-cmpr none", "none"},
      {"tiff", "", "-cmpr gzip", "adobe_deflate"},
      {"tiff", "-cmpr z", "", "adobe_deflate"},  // deflate pages are zlib streams
      {"fits", "-cmpr gzip", "", "gzip_1"},
      {"fits", "", "", "none"},
      {"fits", "-cmpr gzip", "-cmpr none", "none"},
      {"fits", "", "-cmpr gzip", "gzip_1"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.format) + " " + c.first + " then " + c.second;
    SCOPED_TRACE(what);
    if (Skipped(what.c_str(), c.format)) continue;
    const std::string output = c.format == std::string("tiff") ? "out.tif" : "out.fits";
    RunResult r = Filter(std::string("-omod n ") + c.first + " in.wib " + output + " 1 2");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = Filter(std::string(c.second) + " in.wib " + output + " 3 4");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ImageBytes(File(output)), reference);
    const std::string listing = ReadBack(output);
    size_t images = 0;
    for (size_t at = 0; (at = listing.find("\ncompression ", at)) != std::string::npos; ++at) {
      ++images;
      EXPECT_EQ(listing.compare(at + 13, std::string(c.method).size() + 1,
                                std::string(c.method) + "\n"),
                0)
          << listing;
    }
    EXPECT_EQ(images, 4u) << listing;
  }
}

TEST_F(FormatRuns, FloatDataToACbfFileAreRefusedWithTheTypeToGive) {
  const std::string why = Untestable("cbf");
  if (!why.empty()) GTEST_SKIP() << why;
  WriteWib(File("in.wib"), FloatValue);
  for (const char* output : {"out.cbf", "out_%%%%%.cbf"}) {
    SCOPED_TRACE(output);
    const RunResult r = Filter(std::string("-omod n in.wib '") + output + "'");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("CBF files hold integers; give the output an integer data type "
                         "(-type Signed32, or -type Unsigned16 for counts below 65536)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Run("ls").out, "in.wib\nlsan.supp\n") << "nothing is left behind";
  }
}

TEST_F(FormatRuns, DamagedAndCutFilesEndInAnErrorThatNamesThem) {
  struct Case {
    const char* what;
    const char* format;
    const char* layout;
    const char* dtype;
    const char* file;  // as format_frames.py writes it
  } cases[] = {
      {"TIFF, tiles", "tiff", "tiles", "uint16", "good.tif"},
      {"TIFF, deflate", "tiff", "zlib", "int32", "good.tif"},
      {"CBF, byte-offset", "cbf", "byte_offset", "int32", "good_%05d.cbf"},
      {"FITS, extensions", "fits", "extensions", "int16", "good.fits"},
      {"FITS, BZERO", "fits", "cube", "uint16", "good.fits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (Skipped(c.what, c.format)) continue;
    Run("rm -f good* damaged_*");
    WriteFrames(c.format, c.layout, c.dtype, c.file, 500);
    const std::string good = ReadFile(File(c.format == std::string("cbf") ? "good_00001.cbf"
                                                                           : c.file));
    const int cuts = 16;
    const auto paths = formattest::Damaged(good, File(""), cuts, 16);
    for (size_t i = 0; i < paths.size(); i++) {
      const std::string name = "damaged_" + std::to_string(i);
      const RunResult r = Filter("-omod n " + name + " out.wib");
      SCOPED_TRACE(name + (i < cuts ? " (cut)" : " (a byte changed)") + "\n" + r.err);
      EXPECT_TRUE(r.exit_code >= 0 && (r.exit_code < 128 || r.exit_code == 255)) << "a crash";
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos);
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos);
      if (r.exit_code != 0) {
        EXPECT_NE(r.err.find(name), std::string::npos) << "names the file";
      }
      if (i < static_cast<size_t>(cuts)) {
        EXPECT_NE(r.exit_code, 0) << "a cut file is read";
      }
    }
  }
}

}  // namespace
