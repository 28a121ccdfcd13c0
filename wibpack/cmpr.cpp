// cmpr: gzip and zlib compression of memory blocks and streams, chunk by
// chunk, with zlib.
#include "wibpack/cmpr.h"

#include "wibpack/filename.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// Set by cmpr_debug; only cmpr_deflate reads it, to print the byte counts on standard output when
// its output buffer runs out.
int CMPR_debug = 0;

// The text that cmpr_version returns, with zlib's run-time version appended.
const char* const CmprVersionBase = "cmpr : V1.4 Orrin 2012-06-26 -- zlib : ";

// Sets the result fields and returns 0 or -1.
int finish(int errval, size_t converted, size_t* pconverted, int* perrval) {
  // Either result pointer may be null; any nonzero errval, including zlib's negative codes, gives
  // -1.
  if (pconverted) *pconverted = converted;
  if (perrval) *perrval = errval;
  return errval ? -1 : 0;
}

// Prints the failure of function on standard error.
void report(const char* function, int errval) {
  // The message is empty for codes cmpr_errval2string does not name.
  fprintf(stderr, "%s: %s (%s)\n", function, cmpr_errval2string(errval), cmpr_version());
}

// Compression set-up of a method: 0 or zlib's error.
int deflate_setup(z_stream* strm, int method) {
  *strm = z_stream();  // no allocation functions: zlib's defaults
  switch (method) {
    case CmprGzip:
      // windowBits 15 is zlib's largest window; adding 16 makes zlib write a gzip header and
      // trailer instead of the zlib wrapper.
      return deflateInit2(strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, CMPR_DEF_MEM_LEVEL,
                          Z_DEFAULT_STRATEGY);
    case CmprZlib:
      return deflateInit(strm, Z_DEFAULT_COMPRESSION);
    default:
      // An unknown method allocates nothing, so callers need no deflateEnd; they map Z_ERRNO to -1
      // before reporting.
      return Z_ERRNO;
  }
}

int inflate_setup(z_stream* strm, int method) {
  *strm = z_stream();
  switch (method) {
    case CmprGzip:
      // 15 + 16 makes inflate accept only a gzip wrapper, matching what deflate_setup writes for
      // CmprGzip.
      return inflateInit2(strm, 15 + 16);
    case CmprZlib:
      return inflateInit(strm);
    default:
      return Z_ERRNO;
  }
}

// Failure number of an inflate result that ends the work (0: go on).
int inflate_failure(int ret) {
  // No dictionary is ever supplied, so a stream that asks for one is treated as bad data; Z_OK and
  // Z_BUF_ERROR return 0 and let the caller decide.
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
    // Input ending before the stream's end leaves the loop without Z_STREAM_END, which the check
    // after the loop turns into Z_DATA_ERROR.
    if (n == 0) break;
    strm.next_in = const_cast<Bytef*>(chunk);
    strm.avail_in = static_cast<uInt>(n);
    for (;;) {
      // room is 0 once out is full, and always 0 when out is null, since the callers then pass
      // outlen 0.
      size_t room = std::min<size_t>(CMPR_CHUNK, outlen - produced);
      // With out null, avail_out is 0, so this pointer only keeps next_out non-null and nothing is
      // written through it.
      strm.next_out = out ? out + produced : reinterpret_cast<Bytef*>(&strm);
      strm.avail_out = static_cast<uInt>(room);
      ret = inflate(&strm, Z_NO_FLUSH);
      if ((errval = inflate_failure(ret))) break;
      produced += room - strm.avail_out;
      if (ret == Z_STREAM_END) break;
      if (ret == Z_BUF_ERROR) {  // no progress: more output or more input needed
        // Input still waiting means output space is what is lacking; with no input left, the outer
        // loop fetches the next chunk.
        overflow = strm.avail_in > 0;
        break;
      }
      // Space left over means inflate stopped for want of input.
      if (strm.avail_out != 0) break;  // the chunk is used up
    }
  }
  inflateEnd(&strm);
  if (!errval && ret != Z_STREAM_END) {
    if (overflow) {
      // Running out of output is reported as Z_ERRNO, whose text names a data buffer error.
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

int cmpr_deflate(void* out, size_t outlen, const void* inp, size_t inplen, int cmpr_method,
                 size_t* pconverted, int* perrval) {
  // A null or empty input succeeds with 0 bytes converted, before any stream is set up.
  if (!inp || inplen == 0) return finish(0, 0, pconverted, perrval);
  z_stream strm;
  int errval = deflate_setup(&strm, cmpr_method);
  if (errval) {
    if (errval == Z_ERRNO) errval = -1;
    report("cmpr_deflate", errval);
    return finish(errval, 0, pconverted, perrval);
  }
  // A null output is treated as one with no room, so deflate produces nothing and the call ends as
  // an output-too-short failure.
  if (!out) outlen = 0;
  const unsigned char* in = static_cast<const unsigned char*>(inp);
  unsigned char* o = static_cast<unsigned char*>(out);
  size_t consumed = 0, produced = 0;
  int ret = Z_OK;
  for (;;) {
    size_t chunk = std::min<size_t>(CMPR_CHUNK, inplen - consumed);
    // When the rest of the input fits in one chunk it is the last one and is passed with Z_FINISH;
    // longer input is fed CMPR_CHUNK bytes at a time with Z_NO_FLUSH.
    int flush = inplen - consumed <= CMPR_CHUNK ? Z_FINISH : Z_NO_FLUSH;
    strm.next_in = const_cast<Bytef*>(in + consumed);
    strm.avail_in = static_cast<uInt>(chunk);
    // Output is offered in windows of at most CMPR_CHUNK bytes until deflate ends the stream or
    // leaves room, meaning it has taken all of this chunk.
    while (produced < outlen) {
      size_t room = std::min<size_t>(CMPR_CHUNK, outlen - produced);
      strm.next_out = o + produced;
      strm.avail_out = static_cast<uInt>(room);
      ret = deflate(&strm, flush);
      // Any other result stays in ret and becomes the error number after the loop.
      if (ret != Z_OK && ret != Z_STREAM_END) break;
      produced += room - strm.avail_out;
      if (ret == Z_STREAM_END || strm.avail_out != 0) break;
    }
    consumed += chunk - strm.avail_in;
    // Stops on an error, after the Z_FINISH chunk, or when the output is full.
    if ((ret != Z_OK && ret != Z_STREAM_END) || flush == Z_FINISH || produced >= outlen) break;
  }
  deflateEnd(&strm);
  // Only a completed stream counts as success; a full buffer without the trailer is a failure.
  if (ret == Z_STREAM_END) return finish(0, produced, pconverted, perrval);
  if (ret != Z_OK) {
    errval = ret;
  } else if (consumed < inplen || produced >= outlen) {
    if (CMPR_debug) {
      printf(" cmpr_deflate: output buffer too short (%lu of %lu bytes used)\n",
             static_cast<unsigned long>(produced), static_cast<unsigned long>(outlen));
      printf("              %lu of %lu input bytes unprocessed.\n",
             static_cast<unsigned long>(inplen - consumed), static_cast<unsigned long>(inplen));
    }
    errval = Z_ERRNO;
  } else {
    fprintf(stderr, "deflate should report Z_STREAM_END\n");
    errval = Z_DATA_ERROR;
  }
  report("cmpr_deflate", errval);
  return finish(errval, produced, pconverted, perrval);
}

int cmpr_deflatefile(FILE* outp, FILE* inp, int cmpr_method, size_t* pconverted, int* perrval) {
  z_stream strm;
  // A null stream gives Z_ERRNO without setting up zlib, and so -1.
  int errval = (outp && inp) ? deflate_setup(&strm, cmpr_method) : Z_ERRNO;
  if (errval) {
    if (errval == Z_ERRNO) errval = -1;
    else deflateEnd(&strm);
    report("cmpr_deflatefile", errval);
    return finish(errval, 0, pconverted, perrval);
  }
  std::string inbuf(CMPR_CHUNK, '\0'), outbuf(CMPR_CHUNK, '\0');
  size_t produced = 0;
  int ret = Z_OK, flush = Z_NO_FLUSH;
  do {
    size_t n = fread(&inbuf[0], 1, CMPR_CHUNK, inp);
    if (ferror(inp)) {
      errval = Z_ERRNO;
      break;
    }
    // End of file after a read marks the last chunk; when the input's size is a multiple of
    // CMPR_CHUNK, the final read takes 0 bytes and the empty chunk carries Z_FINISH.
    flush = feof(inp) ? Z_FINISH : Z_NO_FLUSH;
    strm.next_in = reinterpret_cast<Bytef*>(&inbuf[0]);
    strm.avail_in = static_cast<uInt>(n);
    // Output is drained CMPR_CHUNK bytes at a time until deflate leaves space in outbuf.
    do {
      strm.next_out = reinterpret_cast<Bytef*>(&outbuf[0]);
      strm.avail_out = CMPR_CHUNK;
      ret = deflate(&strm, flush);
      if (ret == Z_STREAM_ERROR) {
        errval = Z_STREAM_ERROR;
        break;
      }
      size_t have = CMPR_CHUNK - strm.avail_out;
      if (have && (fwrite(outbuf.data(), 1, have, outp) != have || ferror(outp))) {
        errval = Z_ERRNO;
        break;
      }
      produced += have;
    } while (strm.avail_out == 0);
    // After draining, deflate must have taken the whole chunk; input left over is treated as a
    // write failure.
    if (!errval && strm.avail_in != 0) errval = Z_ERRNO;
  } while (!errval && flush != Z_FINISH);
  deflateEnd(&strm);
  // After the Z_FINISH chunk deflate must have ended the stream.
  if (!errval && ret != Z_STREAM_END) {
    fprintf(stderr, "deflate should report Z_STREAM_END\n");
    errval = Z_DATA_ERROR;
  }
  if (errval) report("cmpr_deflatefile", errval);
  return finish(errval, produced, pconverted, perrval);
}

int cmpr_frinflate(void* out, size_t outlen, FILE* inp, size_t inplen, int cmpr_method,
                   size_t* pconverted, int* perrval) {
  // At most inplen bytes are read from the current position of inp.
  if (!inp || inplen == 0) return finish(0, 0, pconverted, perrval);
  if (!out) outlen = 0;
  std::string inbuf(CMPR_CHUNK, '\0');
  size_t remaining = inplen;
  // Reads at most the bytes still allowed; at end of file fread returns 0, which inflate_into
  // takes as the end of input.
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
  // Hands out views into the caller's buffer without copying, returning 0 once all inplen bytes
  // are handed out.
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
  // No callback, so decompression runs to the end of the stream or the input.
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
  // Ends at the stream's end, on an error, when the callback stops it, or at the end of the input.
  while (ret != Z_STREAM_END && !errval && !stopped) {
    size_t n = fread(&inbuf[0], 1, CMPR_CHUNK, inp);
    if (ferror(inp)) {
      errval = Z_ERRNO;
      break;
    }
    // Unlike inflate_into, a stream cut short here is not an error.
    if (n == 0) break;  // the end of the input counts as success
    strm.next_in = reinterpret_cast<Bytef*>(&inbuf[0]);
    strm.avail_in = static_cast<uInt>(n);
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
      // The callback sees each piece after it is written and counted; returning false stops the
      // work without an error.
      if (have && accept &&
          !accept(arg, reinterpret_cast<const unsigned char*>(outbuf.data()), have)) {
        stopped = true;
        break;
      }
    } while (strm.avail_out == 0 && ret != Z_STREAM_END);
  }
  // Input read past the stream's end is dropped without being written.
  inflateEnd(&strm);
  if (errval) report("cmpr_inflatefile", errval);
  return finish(errval, produced, pconverted, perrval);
}

int cmpr_checkextension(const char* extension) {
  if (!extension) return CmprNone;
  // Only the first letter decides zlib, so any extension starting with z or Z counts; gzip needs
  // "gz" at the start.
  if (extension[0] == 'z' || extension[0] == 'Z') return CmprZlib;
  if ((extension[0] == 'g' || extension[0] == 'G') && (extension[1] == 'z' || extension[1] == 'Z'))
    return CmprGzip;
  return CmprNone;
}

int cmpr_checkfiletype(const char* filename) {
  char extension[4096];
  // A name without an extension is uncompressed.
  if (!filename_extension(extension, sizeof extension, filename)) return CmprNone;
  return cmpr_checkextension(extension);
}

char* cmpr_filename(char* buffer, size_t buflen, const char* filename, int cmpr) {
  if (!buffer || buflen == 0) return nullptr;
  std::string name(filename ? filename : "");
  // A recognised compression extension is cut at the last dot: "a.img.gz" becomes "a.img", then
  // ".Z" is added for CmprZlib, giving "a.img.Z".
  if (cmpr_checkfiletype(name.c_str()) != CmprNone) name.erase(name.rfind('.'));
  if (cmpr == CmprGzip) name += ".gz";
  if (cmpr == CmprZlib) name += ".Z";
  // The name is truncated to buflen - 1 bytes and always terminated.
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
  // Built on the first call and kept, so the returned pointer stays valid for the rest of the
  // program.
  static const std::string version = std::string(CmprVersionBase) + zlibVersion();
  return version.c_str();
}

// Nonzero turns on cmpr_deflate's printout of a short output buffer.
void cmpr_debug(int debug) { CMPR_debug = debug; }
