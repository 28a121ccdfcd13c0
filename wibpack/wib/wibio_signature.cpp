// wibio: what a file that is no Wib file looks like, from the signature at
// its start.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "wibpack/cmpr.h"
#include "wibpack/wibio.h"

namespace {

// Bytes of a file's start that are looked at: enough for every signature
// and for telling text from binary data.
constexpr size_t StartBytes = 512;

// A format known by the bytes its files begin with.
struct Signature {
  const char* bytes;
  size_t length;
  const char* kind;
};

#define SIG(bytes, kind) \
  { bytes, sizeof(bytes) - 1, kind }
const Signature Signatures[] = {
    SIG("II*\0", "a TIFF image"),
    SIG("MM\0*", "a TIFF image"),
    SIG("II+\0", "a TIFF image"),
    SIG("MM\0+", "a TIFF image"),
    SIG("SIMPLE  =", "a FITS file"),
    SIG("\x89HDF\r\n\x1a\n", "an HDF5 file"),
    SIG("CDF\x01", "a netCDF file"),
    SIG("CDF\x02", "a netCDF file"),
    SIG("###CBF", "a CBF image"),
    SIG("\x89PNG\r\n\x1a\n", "a PNG picture"),
    SIG("\xff\xd8\xff", "a JPEG picture"),
    SIG("GIF87a", "a GIF picture"),
    SIG("GIF89a", "a GIF picture"),
    SIG("\x93NUMPY", "a NumPy array file"),
    SIG("%PDF-", "a PDF document"),
    SIG("\x1f\x8b",
        "a gzip-compressed file (a compressed Wib file is read under a name ending in .gz)"),
    SIG("BZh", "a bzip2-compressed file"),
    SIG("\xfd" "7zXZ\0", "an xz-compressed file"),
    SIG("\x28\xb5\x2f\xfd", "a zstd-compressed file"),
    SIG("PK\x03\x04", "a zip archive"),
    SIG("\x7f" "ELF", "a program or library (ELF)"),
};
#undef SIG

// A zlib stream begins with a method byte 0x78 (deflate, 32 KiB window) and
// a flag byte that makes the two a multiple of 31.
bool zlib_start(const unsigned char* s, size_t n) {
  return n >= 2 && s[0] == 0x78 && ((s[0] << 8) | s[1]) % 31 == 0;
}

// Text: no NUL and no control characters other than white space, escape
// and form feed (bytes above 127 may be UTF-8).
bool text_start(const unsigned char* s, size_t n) {
  if (n == 0) return false;
  for (size_t k = 0; k < n; ++k) {
    const unsigned char c = s[k];
    if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 27) return false;
    if (c == 127) return false;
  }
  return true;
}

// The start of a Wib file: an optional CR, an optional LF and '{'.
bool wib_start(const unsigned char* s, size_t n) {
  size_t k = 0;
  if (k < n && s[k] == '\r') ++k;
  if (k < n && s[k] == '\n') ++k;
  return k == n || s[k] == '{';
}

}  // namespace

const char* wib_foreign_signature(const unsigned char* start, size_t n) {
  if (!start || wib_start(start, n)) return nullptr;
  for (const Signature& s : Signatures)
    if (n >= s.length && std::memcmp(start, s.bytes, s.length) == 0) return s.kind;
  if (zlib_start(start, n))
    return "zlib-compressed data (a compressed Wib file is read under a name ending in .Z)";
  if (text_start(start, n < StartBytes ? n : StartBytes)) return "a text file";
  return nullptr;
}

const char* wib_foreign_file_text(const char* path, char* text, size_t size) {
  if (!path || cmpr_checkfiletype(path) != CmprNone) return nullptr;
  unsigned char start[StartBytes];
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  const size_t n = std::fread(start, 1, sizeof start, f);
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed || wib_start(start, n)) return nullptr;
  const char* kind = wib_foreign_signature(start, n);
  const char* const not_wib = "not a Wib file (a Wib file begins with \"{\")";
  if (text && size) {
    if (kind)
      snprintf(text, size, "%s: it looks like %s", not_wib, kind);
    else
      snprintf(text, size, "%s, so it was read as a BSL header file", not_wib);
  }
  return text;
}
