// headertext: header values as the lines of text that image formats without
// a place for named values keep them in (a TIFF page's description, a CBF
// mini-header), read back into header values under the framework's keys.
//
// Two kinds of line are understood.  "key = value" lines (with or without a
// leading "# ") are header values as they are; this is how header values are
// written.  The lines area detectors write ("# Pixel_size 172e-6 m x 172e-6
// m", "# Detector_distance 0.3 m", "# Wavelength 1.0332 A", "# Beam_xy
// (1231.5, 1263.5) pixels", "# 2023-01-05T10:11:12.345") give the
// framework's keys in its units: "PSize_1"/"PSize_2", "SampleDistance" and
// "WaveLength" in metres, "Center_1"/"Center_2" in pixels, "Time"; any other
// "# Name value" line is the plain key "Name" (a trailing ':' dropped) with
// the rest of the line as its value ("# Exposure_time 0.1 s" gives
// "Exposure_time" = "0.1 s").  Lines of any other kind are kept, joined by
// blanks, under "Description".
#ifndef WIBPACK_HEADERTEXT_H
#define WIBPACK_HEADERTEXT_H

#include <string>

#include "wibpack/imagefile.h"

#pragma GCC visibility push(default)

namespace imagefile {

// Appends the header values that the lines of `text` hold to `header`; a
// key given twice keeps its last value.
void read_header_text(const std::string& text, HeaderValues* header);

// Moves the history lines ("History-1", ...) of `header` to the end of
// `history`.
void take_history(HeaderValues* header, HeaderValues* history);

// The header values as "key = value" lines, each ending in a newline, with
// `prefix` before every line; line breaks inside a value become blanks.
std::string header_text(const HeaderValues& header, const std::string& prefix);

// The detector lines ("# Pixel_size ...", "# Detector_distance ...",
// "# Wavelength ...", "# Beam_xy ...") of the geometry keys that `header`
// holds as plain numbers (both of a pair); the keys written are taken out
// of `header`, so that the rest can follow as "key = value" lines.
std::string detector_lines(HeaderValues* header);

}  // namespace imagefile

#pragma GCC visibility pop

#endif
