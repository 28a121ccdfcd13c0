// fitsfile: FITS files as an image file format (wibpack/imagefile.h), read
// and written through CFITSIO.
//
// Reading: every image HDU of two or more axes (the primary HDU and image
// extensions, tile-compressed ones too) holds images of memory 1, numbered
// 1, 2, ... (or from the card FIRSTIMG of the primary HDU on) across the
// HDUs in file order; a cube of NAXIS3 frames (and any
// further axes) is a series, frame k after frame k - 1.  Image extensions
// named VARIANCE hold memory -1, their EXTVER the image number.  The part
// "NAME::part" selects one HDU by number (1 is the primary HDU) or by
// EXTNAME.  Pixels come in the type CFITSIO gives with BZERO and BSCALE
// applied: 8/16/32/64-bit integers with the unsigned and signed-byte
// offsets as such; other scaled integers as 32-bit floats (from 8 and 16
// bits) or 64-bit floats (from 32 and 64 bits).  Header values are the
// cards of the HDU (the structural ones left out), the framework's keys in
// its spelling, the others in upper case as FITS keeps them; OBJECT,
// DATE-OBS and XPIXSZ/YPIXSZ (micrometres) give "Title", "Time" and
// "PSize_1"/"PSize_2" where those are not there.  HISTORY cards of the
// primary HDU are the history lines ("History-1", ...), a full card of 72
// characters continued on the next.  Pixels without data: an integer image
// with BLANK has "Dummy" at BLANK's value; in a float image (scaled ones
// too) NaN and BLANK pixels become the value of "Dummy", which is
// -3.40282347e+38 (no measured value) when the HDU does not give one.
//
// Writing: the first image in the primary HDU, every further image in an image
// extension of its own, a variance image (memory -1) in an extension named
// VARIANCE with EXTVER its number; BITPIX from the element type (unsigned
// and signed bytes with BZERO); header values as cards (plain numbers as
// numbers, other values as strings, long ones continued), an integer
// "Dummy" of a signed type also as BLANK; the history lines as HISTORY
// cards of the primary HDU.  Images in order without gaps from any first
// number (imagefile::next_in_order), which is the card FIRSTIMG of the
// primary HDU when it is not 1.  With the compression "gzip" every image
// goes to a tile-compressed extension (GZIP_1, floats not quantized) after
// an empty primary HDU.
#ifndef WIBPACK_FITSFILE_H
#define WIBPACK_FITSFILE_H

#include "wibpack/imagefile.h"

#pragma GCC visibility push(default)

// The FITS format: recognises "SIMPLE  =" at the start, writes names ending
// in ".fits", ".fit" or ".fts" (any case).
const imagefile::Format& fits_format();

#pragma GCC visibility pop

#endif
