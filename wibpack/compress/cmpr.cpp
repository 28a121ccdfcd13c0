// cmpr: gzip and zlib compression of memory blocks and streams with zlib:
// decompression chunk by chunk, compression in pieces side by side
// (cmpr_pieces.cpp).
#include "wibpack/cmpr.h"

#include "cmpr_internal.h"
#include "wibpack/filename.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

int CMPR_debug = 0;

const char* const CmprVersionBase = "cmpr : V1.4 Orrin 2012-06-26 -- zlib : ";

}  // namespace

int cmpr_detail::finish(int errval, size_t converted, size_t* pconverted, int* perrval) {
  if (pconverted) *pconverted = converted;
  if (perrval) *perrval = errval;
  return errval ? -1 : 0;
}

void cmpr_detail::report(const char* function, int errval) {
  fprintf(stderr, "%s: %s (%s)\n", function, cmpr_errval2string(errval), cmpr_version());
}

namespace {

using cmpr_detail::finish;
using cmpr_detail::report;

int inflate_setup(z_stream* strm, int method) {
  *strm = z_stream();
  switch (method) {
    case CmprGzip:
      return inflateInit2(strm, 15 + 16);
    case CmprZlib:
      return inflateInit(strm);
    default:
      return Z_ERRNO;
  }
}

// Failure number of an inflate result that ends the work (0: go on).
int inflate_failure(int ret) {
  if (ret == Z_NEED_DICT) return Z_DATA_ERROR;
  if (ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR || ret == Z_MEM_ERROR) return ret;
  return 0;
}

// Inflates into out (outlen bytes) what next_chunk delivers: next_chunk(buf)
// sets buf to the next piece of input and returns its length, 0 at the end,
// or -1 on a read error.  Output space is offered CMPR_CHUNK bytes at a
// time.  Once out is full, input is still fed so that the end of the stream
// (the trailer) can be taken; needing more output then is a failure (-1).
template <typename NextChunk>
int inflate_into(const char* function, unsigned char* out, size_t outlen, int method,
                 NextChunk next_chunk, size_t* pconverted, int* perrval) {
  z_stream strm;
  int errval = inflate_setup(&strm, method);
  if (errval) {
    if (errval == Z_ERRNO) errval = -1;
    report(function, errval);
    return finish(errval, 0, pconverted, perrval);
  }
  size_t produced = 0;
  int ret = Z_OK;
  bool overflow = false;
  while (ret != Z_STREAM_END && !overflow && !errval) {
    const unsigned char* chunk = nullptr;
    long n = next_chunk(chunk);
    if (n < 0) {
      errval = Z_ERRNO;
      break;
    }
    if (n == 0) break;
    strm.next_in = const_cast<Bytef*>(chunk);
    strm.avail_in = static_cast<uInt>(n);
    for (;;) {
      size_t room = std::min<size_t>(CMPR_CHUNK, outlen - produced);
      strm.next_out = out ? out + produced : reinterpret_cast<Bytef*>(&strm);
      strm.avail_out = static_cast<uInt>(room);
      ret = inflate(&strm, Z_NO_FLUSH);
      if ((errval = inflate_failure(ret))) break;
      produced += room - strm.avail_out;
      if (ret == Z_STREAM_END) break;
      if (ret == Z_BUF_ERROR) {  // no progress: more output or more input needed
        overflow = strm.avail_in > 0;
        break;
      }
      if (strm.avail_out != 0) break;  // the chunk is used up
    }
  }
  inflateEnd(&strm);
  if (!errval && ret != Z_STREAM_END) {
    if (overflow) {
      errval = Z_ERRNO;
    } else {
      fprintf(stderr, "inflate should report Z_STREAM_END\n");
      errval = Z_DATA_ERROR;
    }
  }
  if (errval) report(function, errval);
  return finish(errval, produced, pconverted, perrval);
}

}  // namespace

namespace {

// The output of cmpr_deflate: the caller's buffer, filled up to its end.
struct MemorySink {
  unsigned char* out;
  size_t outlen, used;
  bool full;
  static bool take(void* context, const unsigned char* data, size_t n) {
    auto* s = static_cast<MemorySink*>(context);
    const size_t fit = std::min(n, s->outlen - s->used);
    if (fit) std::memcpy(s->out + s->used, data, fit);
    s->used += fit;
    if (fit < n) s->full = true;
    return fit == n;
  }
};

// The output of cmpr_deflatefile: a stream.
bool write_to_stream(void* context, const unsigned char* data, size_t n) {
  FILE* outp = static_cast<FILE*>(context);
  return fwrite(data, 1, n, outp) == n && !ferror(outp);
}

// Input bytes read per call of the piece compressor: whole pieces.
constexpr size_t kFileRound = 32 * cmpr_detail::kPiece;

}  // namespace

int cmpr_deflate(void* out, size_t outlen, const void* inp, size_t inplen, int cmpr_method,
                 size_t* pconverted, int* perrval) {
  if (!inp || inplen == 0) return finish(0, 0, pconverted, perrval);
  cmpr_detail::PieceDeflater deflater;
  int errval = deflater.start(cmpr_method);
  if (!errval) {
    MemorySink sink{static_cast<unsigned char*>(out), out ? outlen : 0, 0, false};
    errval = deflater.add(static_cast<const unsigned char*>(inp), inplen, true, MemorySink::take,
                          &sink);
    if (sink.full) {
      if (CMPR_debug) {
        printf(" cmpr_deflate: output buffer too short (%lu of %lu bytes used)\n",
               static_cast<unsigned long>(sink.used), static_cast<unsigned long>(outlen));
        printf("              %lu of %lu input bytes unprocessed.\n",
               static_cast<unsigned long>(inplen - deflater.consumed()),
               static_cast<unsigned long>(inplen));
      }
      errval = Z_ERRNO;
    }
    if (!errval) return finish(0, sink.used, pconverted, perrval);
    report("cmpr_deflate", errval);
    return finish(errval, sink.used, pconverted, perrval);
  }
  report("cmpr_deflate", errval);
  return finish(errval, 0, pconverted, perrval);
}

int cmpr_deflatefile(FILE* outp, FILE* inp, int cmpr_method, size_t* pconverted, int* perrval) {
  cmpr_detail::PieceDeflater deflater;
  int errval = (outp && inp) ? deflater.start(cmpr_method) : Z_ERRNO;
  std::vector<unsigned char> buffer;
  if (!errval) {
    try {
      buffer.resize(kFileRound);
    } catch (const std::bad_alloc&) {
      errval = Z_MEM_ERROR;
    }
  }
  for (bool last = false; !errval && !last;) {
    const size_t n = fread(buffer.data(), 1, buffer.size(), inp);
    if (ferror(inp)) {
      errval = Z_ERRNO;
      break;
    }
    // The end of the input: a short read, or nothing after a full one.
    last = n < buffer.size();
    if (!last) {
      const int c = getc(inp);
      if (c == EOF && ferror(inp)) {
        errval = Z_ERRNO;
        break;
      }
      last = c == EOF;
      if (!last) ungetc(c, inp);
    }
    errval = deflater.add(buffer.data(), n, last, write_to_stream, outp);
  }
  if (errval) report("cmpr_deflatefile", errval);
  return finish(errval, deflater.produced(), pconverted, perrval);
}

int cmpr_frinflate(void* out, size_t outlen, FILE* inp, size_t inplen, int cmpr_method,
                   size_t* pconverted, int* perrval) {
  if (!inp || inplen == 0) return finish(0, 0, pconverted, perrval);
  if (!out) outlen = 0;
  std::string inbuf(CMPR_CHUNK, '\0');
  size_t remaining = inplen;
  auto next_chunk = [&](const unsigned char*& chunk) -> long {
    if (remaining == 0) return 0;
    size_t n = fread(&inbuf[0], 1, std::min<size_t>(CMPR_CHUNK, remaining), inp);
    if (ferror(inp)) return -1;
    remaining -= n;
    chunk = reinterpret_cast<const unsigned char*>(inbuf.data());
    return static_cast<long>(n);
  };
  return inflate_into("cmpr_frinflate", static_cast<unsigned char*>(out), outlen, cmpr_method,
                      next_chunk, pconverted, perrval);
}

int cmpr_inflate(void* out, size_t outlen, const void* inp, size_t inplen, int cmpr_method,
                 size_t* pconverted, int* perrval) {
  if (!inp || inplen == 0) return finish(0, 0, pconverted, perrval);
  if (!out) outlen = 0;
  const unsigned char* in = static_cast<const unsigned char*>(inp);
  size_t consumed = 0;
  auto next_chunk = [&](const unsigned char*& chunk) -> long {
    size_t n = std::min<size_t>(CMPR_CHUNK, inplen - consumed);
    chunk = in + consumed;
    consumed += n;
    return static_cast<long>(n);
  };
  return inflate_into("cmpr_inflate", static_cast<unsigned char*>(out), outlen, cmpr_method,
                      next_chunk, pconverted, perrval);
}

int cmpr_inflatefile(FILE* outp, FILE* inp, int cmpr_method, size_t* pconverted, int* perrval) {
  return cmpr_inflatefile_checked(outp, inp, cmpr_method, nullptr, nullptr, pconverted, perrval);
}

int cmpr_inflatefile_checked(FILE* outp, FILE* inp, int cmpr_method, CmprAccept accept,
                             void* arg, size_t* pconverted, int* perrval) {
  z_stream strm;
  int errval = (outp && inp) ? inflate_setup(&strm, cmpr_method) : Z_ERRNO;
  if (errval) {
    if (errval == Z_ERRNO) errval = -1;
    else inflateEnd(&strm);
    report("cmpr_inflatefile", errval);
    return finish(errval, 0, pconverted, perrval);
  }
  std::string inbuf(CMPR_CHUNK, '\0'), outbuf(CMPR_CHUNK, '\0');
  size_t produced = 0;
  int ret = Z_OK;
  bool stopped = false;
  // More input once the last is used up: false at the end or on a failure.
  auto refill = [&]() {
    if (strm.avail_in) return true;
    size_t n = fread(&inbuf[0], 1, CMPR_CHUNK, inp);
    if (ferror(inp)) errval = Z_ERRNO;
    if (n == 0) return false;
    strm.next_in = reinterpret_cast<Bytef*>(&inbuf[0]);
    strm.avail_in = static_cast<uInt>(n);
    return true;
  };
  while (!errval && !stopped) {
    if (ret == Z_STREAM_END) {
      // A gzip file may hold several members one after the other (files
      // compressed one by one and joined): they are unpacked as one.
      // Bytes after the last member that start no member are left alone.
      if (cmpr_method != CmprGzip || !refill() || strm.next_in[0] != 0x1f) break;
      if ((errval = inflateReset(&strm))) break;
      ret = Z_OK;
    }
    if (!refill()) break;
    do {
      strm.next_out = reinterpret_cast<Bytef*>(&outbuf[0]);
      strm.avail_out = CMPR_CHUNK;
      ret = inflate(&strm, Z_NO_FLUSH);
      if ((errval = inflate_failure(ret))) break;
      size_t have = CMPR_CHUNK - strm.avail_out;
      if (have && (fwrite(outbuf.data(), 1, have, outp) != have || ferror(outp))) {
        errval = Z_ERRNO;
        break;
      }
      produced += have;
      if (have && accept &&
          !accept(arg, reinterpret_cast<const unsigned char*>(outbuf.data()), have)) {
        stopped = true;
        break;
      }
    } while (strm.avail_out == 0 && ret != Z_STREAM_END);
  }
  inflateEnd(&strm);
  // Input that ends before its (last) compressed stream does was cut
  // short: a failure, never a success with what could be unpacked.
  if (!errval && !stopped && ret != Z_STREAM_END) {
    fprintf(stderr, "cmpr_inflatefile: the input ends before its compressed stream does (%s)\n",
            cmpr_version());
    return finish(Z_DATA_ERROR, produced, pconverted, perrval);
  }
  if (errval) report("cmpr_inflatefile", errval);
  return finish(errval, produced, pconverted, perrval);
}

int cmpr_checkextension(const char* extension) {
  if (!extension) return CmprNone;
  if (extension[0] == 'z' || extension[0] == 'Z') return CmprZlib;
  if ((extension[0] == 'g' || extension[0] == 'G') && (extension[1] == 'z' || extension[1] == 'Z'))
    return CmprGzip;
  return CmprNone;
}

int cmpr_checkfiletype(const char* filename) {
  char extension[4096];
  if (!filename_extension(extension, sizeof extension, filename)) return CmprNone;
  return cmpr_checkextension(extension);
}

char* cmpr_filename(char* buffer, size_t buflen, const char* filename, int cmpr) {
  if (!buffer || buflen == 0) return nullptr;
  std::string name(filename ? filename : "");
  if (cmpr_checkfiletype(name.c_str()) != CmprNone) name.erase(name.rfind('.'));
  if (cmpr == CmprGzip) name += ".gz";
  if (cmpr == CmprZlib) name += ".Z";
  size_t n = std::min(name.size(), buflen - 1);
  memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return buffer;
}

const char* cmpr_errval2string(int errval) {
  switch (errval) {
    case Z_VERSION_ERROR: return "zlib version mismatch!";
    case Z_MEM_ERROR: return "out of memory";
    case Z_DATA_ERROR: return "invalid or incomplete deflate data";
    case Z_STREAM_ERROR: return "invalid compression level";
    case Z_ERRNO: return "error reading or writing data buffer";
    default: return "";
  }
}

const char* cmpr_version(void) {
  static const std::string version = std::string(CmprVersionBase) + zlibVersion();
  return version.c_str();
}

void cmpr_debug(int debug) { CMPR_debug = debug; }
