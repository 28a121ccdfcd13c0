// tifffile: TIFF image files as an image file format (wibpack/imagefile.h),
// read and written through libtiff.
//
// Every page (image file directory) of a file is an image of memory 1,
// numbered 1, 2, ... in file order (from P + 1 on when page 1 has the
// PageNumber P, counted from 0); a TIFF file holds no variances.  A page
// is read when it has one sample per pixel of 8, 16, 32 or 64 bits (unsigned
// or signed integers, IEEE floats of 32 or 64 bits), in strips or tiles,
// with any compression libtiff decodes.  Its ImageDescription gives the
// header values ("key = value" lines and detector lines, as
// wibpack/headertext.h reads them); the "History-..." lines of page 1 are the
// file's history.  Written: one page per image in the element type given,
// header values of the file and of the image as "key = value" lines of the
// ImageDescription, uncompressed or with the compression "gzip" (deflate) or
// "lzw"; images in order without gaps from any first number
// (imagefile::next_in_order), a first number F other than 1 as the
// PageNumber F - 1 of page 1.  Files are classic TIFF
// (up to 4 GiB); BigTIFF files are read as well.
#ifndef WIBPACK_TIFFFILE_H
#define WIBPACK_TIFFFILE_H

#include "wibpack/imagefile.h"

#pragma GCC visibility push(default)

// The TIFF format: recognises "II*\0", "MM\0*" and their BigTIFF forms,
// writes names ending in ".tif" or ".tiff" (any case).
const imagefile::Format& tiff_format();

#pragma GCC visibility pop

#endif
