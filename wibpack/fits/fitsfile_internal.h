// fitsfile internals: what the reader and the writer of FITS files share.
//
//   fitsfile.cpp        the format record, CFITSIO's status messages, the
//                       element types
//   fitsfile_read.cpp   the reader (HDUs, frames, cards, dummies)
//   fitsfile_write.cpp  the writer
#ifndef WIBPACK_FITSFILE_INTERNAL_H
#define WIBPACK_FITSFILE_INTERNAL_H

#ifndef WIBPACK_INSIDE_FITS
#error "fitsfile_internal.h is internal to the component fits"
#endif

#include <fitsio.h>

#include <memory>
#include <string>

#include "wibpack/imagefile.h"

namespace fitsformat {

// The name under which variance images are stored (EXTNAME).
constexpr const char* kVarianceName = "VARIANCE";

// The card of the primary HDU that holds the number of the file's first
// image when that is not 1 (a file written by a chunk of a series).
constexpr const char* kFirstImageCard = "FIRSTIMG";

// "<where>: <problem> (<CFITSIO's text of status>: <its first message>)";
// CFITSIO's message stack is emptied.
std::string failure(const std::string& where, const std::string& problem, int status);

// CFITSIO's data type (TBYTE, ...) and image type (BYTE_IMG, ...) of an
// element type, and the element type of an image type.
int datatype_of(imagefile::PixelType type);
int imagetype_of(imagefile::PixelType type);
bool pixel_type_of(int imagetype, imagefile::PixelType* type);

// True for the cards that describe the layout of an HDU rather than its
// content (SIMPLE, BITPIX, NAXISn, BZERO, ...): never header values.
bool structural(const std::string& name);
// True for the cards a tile-compressed image keeps its layout and
// compression in (the binary table's TFIELDS, TTYPEn, TFORMn and the
// ZIMAGE, ZBITPIX, ZNAXISn, ZTILEn, ZCMPTYPE, ... of the convention).
bool compression_card(const std::string& name);

std::unique_ptr<imagefile::Reader> open_reader(const std::string& path, const std::string& part,
                                               std::string* error);
std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions& options,
                                                 std::string* error);

}  // namespace fitsformat

#endif
