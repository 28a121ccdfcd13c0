// cbffile: CBF files (crystallographic binary files of one image, as pixel
// detectors write them) as an image file format (wibpack/imagefile.h), read
// and written through CBFlib.
//
// A file holds image 1 of memory 1: the array of the column
// array_data.data, in any compression CBFlib decodes (byte-offset, packed,
// canonical, none, ...), integers of 8 to 64 bits signed or unsigned, or
// IEEE floats.  The text of array_data.header_contents gives the header
// values: the detector lines ("# Pixel_size ...", "# Detector_distance
// ...", "# Wavelength ...", "# Beam_xy ...") in the framework's keys and
// units, other "# Name value" lines as plain keys, "# key = value" lines as
// they are (wibpack/headertext.h); "History-..." lines are the history.  A
// series is a series of files, one a number.
//
// Written: the image in byte-offset compression with the header values in
// header_contents, the geometry as the detector lines; CBF holds integers
// only, so float data are refused (give the output an integer type).  One
// image a file, of memory 1; no compression choice.
#ifndef WIBPACK_CBFFILE_H
#define WIBPACK_CBFFILE_H

#include "wibpack/imagefile.h"

#pragma GCC visibility push(default)

// The CBF format: recognises "###CBF: VERSION" at the start, writes names
// ending in ".cbf" (any case).
const imagefile::Format& cbf_format();

#pragma GCC visibility pop

#endif
