// hdf5file: HDF5 files laid out by the NeXus conventions, read and written
// through the interface of imagefile.h.
//
// A file is recognised by the HDF5 signature, whatever its name; an output
// is HDF5 when its name ends in ".h5", ".hdf5", ".nxs" or ".nx".  Reading
// takes the dataset the NeXus default rule names (the `default` attribute of
// the file, then of the entry, then the `signal` attribute of the NXdata
// group), else /entry/data/data, or the dataset a part names
// ("FILE::/path"): a 3-D dataset (frames, rows, columns) is a series, frame
// k image k of memory 1, a 2-D dataset image 1; the data_000001,
// data_000002, ... of a master file (external links) make one series
// numbered across them; a dataset "variance" beside the data holds memory -1
// (with the header values kept under /entry/variance_header, else those of
// the images).  NeXus fields become header values in the framework's units
// (PSize_1/2 and SampleDistance and WaveLength in metres, Center_1/2 in
// pixels, Title), other detector fields plain keys.  Pixels a detector marks
// as no data (its pixel_mask, values at or beyond its saturation_value or
// underload_value) get the value of the header key "Dummy": the largest
// value of an unsigned type, the smallest of a signed integer type,
// -3.40282347e38 for floating point, unless the file names a Dummy the type
// holds exactly.
//
// Writing makes an NXentry "entry" with an NXdata "data" whose signal is the
// 3-D dataset "data" (frames, Dim_2, Dim_1), one frame a chunk, growing as
// images come in order (an image number that leaves a gap is refused);
// variances go to "variance" beside it, their header values to
// /entry/variance_header.  Frame 0 holds the first image written, whatever
// its number; a number other than 1 is kept in the attribute
// "first_image_number" of the dataset, which reading honours.  The geometry
// goes back to the NeXus fields it is read from; every other header value is
// kept under /entry/image_header (file-wide values under
// /entry/file_header), so that reading the file back gives the same keys.
// Compression: "" (none), "gzip", "bslz4" (bitshuffle with LZ4, the filter
// HDF5 loads from Debian's plugin folder).
#ifndef WIBPACK_HDF5FILE_H
#define WIBPACK_HDF5FILE_H

#include "wibpack/imagefile.h"

#pragma GCC visibility push(default)

namespace hdf5file {

// The format record of HDF5 files, for the table of formats.
const imagefile::Format& hdf5_format();

}  // namespace hdf5file

#pragma GCC visibility pop

#endif
