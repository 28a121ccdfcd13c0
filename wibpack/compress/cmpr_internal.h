// cmpr: internals shared by the stream functions (cmpr.cpp) and the
// compression in pieces (cmpr_pieces.cpp).
#ifndef WIBPACK_CMPR_INTERNAL_H
#define WIBPACK_CMPR_INTERNAL_H

// Private to the component compress: its own sources, and the tests that name
// it with wibpack_internals() in their CMake target.
#ifndef WIBPACK_INSIDE_COMPRESS
#error "cmpr_internal.h is internal to the component wibpack/compress"
#endif

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cmpr_detail {

// Sets the result fields and returns 0 or -1.
int finish(int errval, size_t converted, size_t* pconverted, int* perrval);
// Prints the failure of function on standard error.
void report(const char* function, int errval);

// Input bytes per piece.  Fixed, so that the compressed bytes do not
// depend on the number of threads nor on how the input arrives.
constexpr size_t kPiece = 128 * 1024;
// The deflate window: each piece is primed with this much of the input
// before it.
constexpr size_t kWindow = 32768;

// Receives compressed bytes in order; false stops the compression (the
// output is full or cannot be written).
typedef bool (*Sink)(void* context, const unsigned char* data, size_t n);

// Compression of one stream, gzip (method 2) or zlib (method 3), in pieces
// of kPiece input bytes compressed side by side (see cmpr_pieces.cpp).
class PieceDeflater {
 public:
  PieceDeflater();
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // Prepares for method; 0, or the failure number (-1 for an unknown
  // method, zlib's codes otherwise).
  int start(int method);
  // Compresses the next n input bytes (a multiple of kPiece unless last)
  // and hands the compressed bytes to sink; last ends the stream.  Returns
  // 0 or the failure number; -1 also when the sink refused bytes.
  int add(const unsigned char* data, size_t n, bool last, Sink sink, void* context);
  // Input bytes taken and compressed bytes handed to the sink so far.
  size_t consumed() const { return consumed_; }
  size_t produced() const { return produced_; }

 private:
  struct Stream;
  int method_ = 0;
  bool started_ = false;   // the header was handed out
  size_t consumed_ = 0, produced_ = 0;
  uLong check_ = 0;        // CRC-32 or Adler-32 of the input so far
  std::vector<unsigned char> window_;  // the last kWindow input bytes
  std::vector<std::unique_ptr<Stream>> streams_;  // one per band
  std::vector<std::vector<unsigned char>> out_;   // one per piece of a round
};

}  // namespace cmpr_detail

#endif  // WIBPACK_CMPR_INTERNAL_H
