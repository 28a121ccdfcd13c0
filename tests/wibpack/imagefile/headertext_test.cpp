// Header values as lines of text: "key = value" lines, detector lines in
// the framework's keys and units, and the lines written back.
#include "wibpack/headertext.h"

#include <gtest/gtest.h>

namespace {

using imagefile::HeaderValues;

TEST(HeaderText, LinesGiveHeaderValues) {
  struct Case {
    const char* text;
    HeaderValues header;
  } cases[] = {
      {"Title = a b\nDummy = -1\n", {{"Title", "a b"}, {"Dummy", "-1"}}},
      {"# Tau = 0 s\r\n", {{"Tau", "0 s"}}},
      {"# Pixel_size 172e-6 m x 172e-6 m", {{"PSize_1", "0.000172"}, {"PSize_2", "0.000172"}}},
      {"# Pixel_size 75 um x 0.1 mm", {{"PSize_1", "7.5e-05"}, {"PSize_2", "0.0001"}}},
      {"# Detector_distance 250 mm", {{"SampleDistance", "0.25"}}},
      {"# Wavelength 1.5406 A", {{"WaveLength", "1.5406e-10"}}},
      {"# Beam_xy (1231.50, 1263.50) pixels", {{"Center_1", "1231.5"}, {"Center_2", "1263.5"}}},
      {"# Exposure_time 0.5 s", {{"Exposure_time", "0.5 s"}}},
      {"# Detector: test, S/N 1", {{"Detector", "test, S/N 1"}}},
      {"# 2023-01-05T10:11:12.345", {{"Time", "2023-01-05T10:11:12.345"}}},
      // A geometry line that does not read is kept as it is.
      {"# Wavelength 1.5 furlongs", {{"Wavelength", "1.5 furlongs"}}},
      {"# Pixel_size 172e-6 m", {{"Pixel_size", "172e-6 m"}}},
      {"# Beam_xy (12.5) pixels", {{"Beam_xy", "(12.5) pixels"}}},
      {"free text\nmore text\nA = 1\nA = 2", {{"A", "2"}, {"Description", "free text more text"}}},
      {"#\n\n  \n#   \n", {}},
  };
  for (const Case& c : cases) {
    HeaderValues header;
    imagefile::read_header_text(c.text, &header);
    EXPECT_EQ(header, c.header) << c.text;
  }
}

TEST(HeaderText, ValuesBecomeLinesThatReadBack) {
  const HeaderValues header = {{"Title", "two\nlines"}, {"PSize_1", "0.000172"},
                               {"PSize_2", "0.000172"}, {"SampleDistance", "0.3"},
                               {"WaveLength", "1.0332e-10"}, {"Center_1", "1231.5"},
                               {"Center_2", "1263.5"}, {"Dummy", "-1"}};
  EXPECT_EQ(imagefile::header_text({header[0], header[1]}, "# "),
            "# Title = two lines\n# PSize_1 = 0.000172\n");
  HeaderValues rest = header;
  const std::string lines = imagefile::detector_lines(&rest);
  EXPECT_EQ(lines,
            "# Pixel_size 0.000172 m x 0.000172 m\n# Detector_distance 0.3 m\n"
            "# Wavelength 1.0332 A\n# Beam_xy (1231.5, 1263.5) pixels\n");
  EXPECT_EQ(rest, (HeaderValues{{"Title", "two\nlines"}, {"Dummy", "-1"}}));
  HeaderValues back;
  imagefile::read_header_text(lines + imagefile::header_text(rest, "# "), &back);
  EXPECT_EQ(back, (HeaderValues{{"PSize_1", "0.000172"}, {"PSize_2", "0.000172"},
                                {"SampleDistance", "0.3"}, {"WaveLength", "1.0332e-10"},
                                {"Center_1", "1231.5"}, {"Center_2", "1263.5"},
                                {"Title", "two lines"}, {"Dummy", "-1"}}));
  // A geometry value that is not a plain number stays a "key = value" line,
  // and so does one of a pair whose other is missing.
  HeaderValues partial = {{"PSize_1", "0.1"}, {"SampleDistance", "2 mm"}};
  EXPECT_EQ(imagefile::detector_lines(&partial), "");
  EXPECT_EQ(partial.size(), 2u);
}

}  // namespace
