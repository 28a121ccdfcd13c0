// fitsfile: the FITS format record, CFITSIO's messages and element types.
#include "wibpack/fitsfile.h"

#include <strings.h>

#include <cstring>

#include "fitsfile_internal.h"

namespace fitsformat {

namespace {

bool recognises(const unsigned char* head, size_t size) {
  // The nine bytes "SIMPLE  =" are compared without the terminating NUL, and a shorter head is
  // rejected.
  static const char signature[] = "SIMPLE  =";
  return size >= sizeof signature - 1 && std::memcmp(head, signature, sizeof signature - 1) == 0;
}

bool writes_name(const std::string& name) {
  for (const char* suffix : {".fits", ".fit", ".fts"}) {
    const size_t n = std::strlen(suffix);
    // The test ignores case, and the name must be longer than the suffix, so ".fits" alone is not
    // accepted.
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) return true;
  }
  return false;
}

// One row per element type; the three lookups below scan it and take the first match, so each type
// and each image type should appear once.
const struct {
  imagefile::PixelType type;
  int datatype, imagetype;
} kTypes[] = {
    {imagefile::PixelType::UInt8, TBYTE, BYTE_IMG},
    {imagefile::PixelType::Int8, TSBYTE, SBYTE_IMG},
    {imagefile::PixelType::UInt16, TUSHORT, USHORT_IMG},
    {imagefile::PixelType::Int16, TSHORT, SHORT_IMG},
    {imagefile::PixelType::UInt32, TUINT, ULONG_IMG},
    {imagefile::PixelType::Int32, TINT, LONG_IMG},
    {imagefile::PixelType::UInt64, TULONGLONG, ULONGLONG_IMG},
    {imagefile::PixelType::Int64, TLONGLONG, LONGLONG_IMG},
    {imagefile::PixelType::Float32, TFLOAT, FLOAT_IMG},
    {imagefile::PixelType::Float64, TDOUBLE, DOUBLE_IMG},
};

}  // namespace

std::string failure(const std::string& where, const std::string& problem, int status) {
  char text[FLEN_STATUS] = "";
  fits_get_errstatus(status, text);
  std::string detail = text;
  char message[FLEN_ERRMSG] = "";
  // fits_read_errmsg pops the oldest queued message, which is appended only if the status text
  // does not already contain it; the rest of the stack is then cleared so later failures do not
  // show stale messages.
  if (fits_read_errmsg(message) && *message && detail.find(message) == std::string::npos)
    detail += std::string(": ") + message;
  fits_clear_errmsg();
  return where + ": " + problem + (detail.empty() ? "" : " (" + detail + ")");
}

int datatype_of(imagefile::PixelType type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.datatype;
  // Element types missing from the table fall back to TDOUBLE.
  return TDOUBLE;
}

int imagetype_of(imagefile::PixelType type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.imagetype;
  return DOUBLE_IMG;
}

bool pixel_type_of(int imagetype, imagefile::PixelType* type) {
  for (const auto& t : kTypes)
    if (t.imagetype == imagetype) {
      *type = t.type;
      return true;
    }
  // For an image type not in the table, *type is left unchanged.
  return false;
}

bool structural(const std::string& name) {
  static const char* const names[] = {"SIMPLE", "BITPIX", "NAXIS",  "EXTEND", "XTENSION",
                                      "PCOUNT", "GCOUNT", "BZERO",  "BSCALE", "BLANK",
                                      "END",    "EXTNAME", "EXTVER", "CONTINUE", "CHECKSUM",
                                      "DATASUM", "COMMENT", "HISTORY", "LONGSTRN", kFirstImageCard,
                                      ""};
  // The empty entry in the list makes an empty card name structural as well.
  for (const char* n : names)
    if (strcasecmp(name.c_str(), n) == 0) return true;
  // NAXIS1, NAXIS2, ...
  return strncasecmp(name.c_str(), "NAXIS", 5) == 0 &&
         name.find_first_not_of("0123456789", 5) == std::string::npos;
}

bool compression_card(const std::string& name) {
  static const char* const names[] = {"TFIELDS",  "ZIMAGE",   "ZSIMPLE",  "ZBITPIX",  "ZEXTEND",
                                      "ZTENSION", "ZPCOUNT",  "ZGCOUNT",  "ZQUANTIZ", "ZCMPTYPE",
                                      "ZDITHER0", "ZBLANK",   "ZSCALE",   "ZZERO",    "ZMASKCMP",
                                      "ZHECKSUM", "ZDATASUM", "THEAP"};
  for (const char* n : names)
    if (strcasecmp(name.c_str(), n) == 0) return true;
  // TTYPE1, TFORM1, ZNAXIS1, ZTILE1, ZNAME1, ZVAL1, ...
  for (const char* prefix : {"TTYPE", "TFORM", "ZNAXIS", "ZTILE", "ZNAME", "ZVAL"}) {
    const size_t n = std::strlen(prefix);
    // A bare prefix such as TTYPE also matches, since an empty digit tail passes the
    // find_first_not_of test.
    if (strncasecmp(name.c_str(), prefix, n) == 0 &&
        name.find_first_not_of("0123456789", n) == std::string::npos)
      return true;
  }
  return false;
}

}  // namespace fitsformat

const imagefile::Format& fits_format() {
  // Built once as a function-local static, so the record is ready on first call whatever the
  // initialisation order of other files.
  static const imagefile::Format format = {"FITS", fitsformat::recognises, fitsformat::writes_name,
                                           fitsformat::open_reader, fitsformat::create_writer};
  return format;
}
