// cmpr: compression of one stream in pieces, side by side.
//
// Why the pieces make one standard stream.  The input is cut into pieces of
// kPiece bytes, at fixed multiples of kPiece from the start of the stream.
// Each piece is compressed on its own as raw deflate data, with the kWindow
// input bytes before it set as its dictionary, so that its matches may
// reach back into the previous piece as those of a single compressor do.
// Every piece but the last ends with a sync flush: its deflate blocks end,
// none marked final, and its output is padded to a whole byte with an
// empty stored block.  Laid end to end the pieces are one deflate stream
// whose last block (that of the last piece) is final, and it decompresses
// to the input.  The wrapper is written here: the gzip header that zlib
// writes for these settings (no name, no time, operating system 3) and,
// at the end, the CRC-32 and the length of the whole input, combined from
// the pieces' checksums with crc32_combine; or the zlib header of the
// default level and the combined Adler-32.  A stream of a single piece is
// therefore byte for byte what one zlib stream of the same settings gives,
// and no byte depends on the number of threads or on how the input is
// handed in.
//
// Threads.  The pieces of a round are split into bands (wibpack/parallel.h),
// each with a z_stream of its own that the calling thread made.  A band
// reads the input and writes only the output buffers and checksums of its
// own pieces: no module state, no allocation, no output.  The calling
// thread joins the bands, then combines the checksums and hands the output
// on, piece after piece, in order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "wibpack/cmpr.h"
#include "cmpr_internal.h"
#include "wibpack/parallel.h"

namespace cmpr_detail {

namespace {

// Pieces compressed per round: their input and output stay in memory.
constexpr size_t kRound = 32;

const unsigned char kGzipHeader[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
const unsigned char kZlibHeader[] = {0x78, 0x9c};

// What a band reports of one piece.
struct PieceResult {
  int ret;          // 0, or zlib's failure
  bool unfinished;  // deflate did not end the piece
  size_t size;      // compressed bytes
  uLong check;      // CRC-32 or Adler-32 of the piece
};

}  // namespace

struct PieceDeflater::Stream {
  z_stream strm;
  bool ready = false;
  ~Stream() {
    if (ready) deflateEnd(&strm);
  }
};

PieceDeflater::PieceDeflater() = default;
PieceDeflater::~PieceDeflater() = default;

int PieceDeflater::start(int method) {
  if (method != CmprGzip && method != CmprZlib) return Z_ERRNO;
  method_ = method;
  check_ = method == CmprGzip ? crc32(0L, Z_NULL, 0) : adler32(0L, Z_NULL, 0);
  return Z_OK;
}

int PieceDeflater::add(const unsigned char* data, size_t n, bool last, Sink sink,
                       void* context) {
  if (!method_) return Z_ERRNO;
  size_t pieces = (n + kPiece - 1) / kPiece;
  if (last && pieces == 0) pieces = 1;  // an empty last piece ends the stream
  std::vector<PieceResult> results;
  try {
    results.resize(std::min(pieces, kRound));
    if (out_.size() < results.size()) out_.resize(results.size());
  } catch (const std::bad_alloc&) {
    return Z_MEM_ERROR;
  }
  const bool gzip = method_ == CmprGzip;
  auto give = [&](const unsigned char* bytes, size_t count) {
    if (count == 0) return true;
    if (!sink(context, bytes, count)) return false;
    produced_ += count;
    return true;
  };
  if (!started_) {
    const bool ok = gzip ? give(kGzipHeader, sizeof kGzipHeader)
                         : give(kZlibHeader, sizeof kZlibHeader);
    if (!ok) return Z_ERRNO;
    started_ = true;
  }

  for (size_t r0 = 0; r0 < pieces; r0 += kRound) {
    const size_t rn = std::min(kRound, pieces - r0);
    const int bands = parallel_bands(static_cast<long>(rn), 1);
    // Streams and output buffers, made here on the calling thread.
    try {
      while (streams_.size() < static_cast<size_t>(bands)) {
        std::unique_ptr<Stream> s(new Stream);
        s->strm = z_stream();
        const int ret = deflateInit2(&s->strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15,
                                     CMPR_DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
        if (ret != Z_OK) return ret;
        s->ready = true;
        streams_.push_back(std::move(s));
      }
      // Room for a piece: the bound of a finished stream, and more than
      // a sync flush adds (an empty stored block and a byte of bits).
      const size_t room = deflateBound(&streams_[0]->strm, kPiece) + 64;
      for (size_t p = 0; p < rn; ++p)
        if (out_[p].size() < room) out_[p].resize(room);
    } catch (const std::bad_alloc&) {
      return Z_MEM_ERROR;
    }

    parallel_for_bands(static_cast<long>(rn), bands, [&](int band, long p0, long p1) {
      z_stream& strm = streams_[band]->strm;
      for (long p = p0; p < p1; ++p) {
        const size_t at = (r0 + p) * kPiece;
        const size_t len = std::min(kPiece, n - std::min(n, at));
        PieceResult& res = results[p];
        res = {Z_OK, false, 0, gzip ? crc32(0L, data + at, static_cast<uInt>(len))
                             : adler32(1L, data + at, static_cast<uInt>(len))};
        int ret = deflateReset(&strm);
        // The dictionary: the input before the piece, from this call or
        // from the call before.
        if (ret == Z_OK && at > 0) {
          const size_t dict = std::min(kWindow, at);
          ret = deflateSetDictionary(&strm, data + at - dict, static_cast<uInt>(dict));
        } else if (ret == Z_OK && !window_.empty()) {
          ret = deflateSetDictionary(&strm, window_.data(), static_cast<uInt>(window_.size()));
        }
        if (ret != Z_OK) {
          res.ret = ret;
          continue;
        }
        const bool final_piece = last && r0 + p + 1 == pieces;
        strm.next_in = const_cast<Bytef*>(data + at);
        strm.avail_in = static_cast<uInt>(len);
        strm.next_out = out_[p].data();
        strm.avail_out = static_cast<uInt>(out_[p].size());
        ret = deflate(&strm, final_piece ? Z_FINISH : Z_SYNC_FLUSH);
        const bool done = final_piece ? ret == Z_STREAM_END
                                      : ret == Z_OK && strm.avail_in == 0 && strm.avail_out > 0;
        if (ret == Z_STREAM_ERROR) {
          res.ret = Z_STREAM_ERROR;
        } else if (!done) {
          res.ret = Z_DATA_ERROR;
          res.unfinished = true;
        }
        res.size = out_[p].size() - strm.avail_out;
      }
    });

    for (size_t p = 0; p < rn; ++p) {
      const PieceResult& res = results[p];
      if (res.unfinished) fprintf(stderr, "deflate should report Z_STREAM_END\n");
      if (res.ret != Z_OK) return res.ret;
      const size_t at = (r0 + p) * kPiece;
      const size_t len = std::min(kPiece, n - std::min(n, at));
      check_ = gzip ? crc32_combine(check_, res.check, static_cast<z_off_t>(len))
                    : adler32_combine(check_, res.check, static_cast<z_off_t>(len));
      if (!give(out_[p].data(), res.size)) return Z_ERRNO;
      consumed_ += len;
    }
  }

  // The last kWindow input bytes, for the dictionary of the next call.
  try {
    if (n >= kWindow) {
      window_.assign(data + n - kWindow, data + n);
    } else if (n > 0) {
      window_.insert(window_.end(), data, data + n);
      if (window_.size() > kWindow) window_.erase(window_.begin(), window_.end() - kWindow);
    }
  } catch (const std::bad_alloc&) {
    return Z_MEM_ERROR;
  }

  if (last) {
    unsigned char trailer[8];
    size_t size;
    if (gzip) {
      const uLong total = static_cast<uLong>(consumed_ & 0xffffffffu);
      for (int b = 0; b < 4; ++b) trailer[b] = static_cast<unsigned char>(check_ >> (8 * b));
      for (int b = 0; b < 4; ++b) trailer[4 + b] = static_cast<unsigned char>(total >> (8 * b));
      size = 8;
    } else {
      for (int b = 0; b < 4; ++b) trailer[b] = static_cast<unsigned char>(check_ >> (24 - 8 * b));
      size = 4;
    }
    if (!give(trailer, size)) return Z_ERRNO;
  }
  return Z_OK;
}

}  // namespace cmpr_detail
