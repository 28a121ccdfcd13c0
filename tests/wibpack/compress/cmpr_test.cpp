/*
 * Checks the cmpr compression layer against zlib for gzip and zlib streams, in memory and through
 * FILE streams. The helpers build test data: Compressible gives repeating text, Noise gives
 * random-looking bytes, Deflate compresses through cmpr_deflate, and Stream and Contents move
 * bytes in and out of temporary files. Each test compresses, decompresses and compares the result,
 * or checks the error value and the stderr message of a failing call. Compression in pieces is
 * compared across thread counts with zlib's own one-call deflate and inflate. The last test covers
 * file-name extensions, error texts and the version string.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"
#include "testutil_threads.h"
#include "wibpack/cmpr.h"

namespace {

// Returns n bytes of text that repeats with a 14-byte period and so compresses well, but is not
// one single repeat over the whole length.
std::string Compressible(size_t n) {
  std::string s(n, '\0');
  // The offset (i / 5000) % 3 adds 0, 1 or 2 to each character and changes every 5000 bytes; for
  // example, byte 5003 is phrase character 5003 % 14 = 5 plus 1.
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>("kelo wib data "[i % 14] + (i / 5000) % 3);
  return s;
}

// Returns n bytes that barely compress, from a linear congruential sequence; the same seed always
// gives the same bytes, so runs can be repeated.
std::string Noise(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (char& c : s) {
    // Takes the top byte of the 32-bit state, because the low bits of this kind of generator
    // repeat with short periods.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// Compresses through cmpr_deflate and reports any failure as a test failure, then returns only the
// n bytes written.
std::string Deflate(const std::string& in, int method) {
  // Gives 1024 bytes more than the input so that even noise, which grows a little when compressed,
  // fits.
  std::string out(in.size() + 1024, '\0');
  size_t n = 0;
  int err = 0;
  EXPECT_EQ(cmpr_deflate(&out[0], out.size(), in.data(), in.size(), method, &n, &err), 0);
  EXPECT_EQ(err, 0);
  out.resize(n);
  return out;
}

// The returned file is positioned at its start and ready to read; the caller closes it.
FILE* Stream(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// Rewinds first, so it reads the whole file no matter where earlier writes left the position.
std::string Contents(FILE* f) {
  std::string out;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Compresses 100000 compressible bytes with each method and reads them back from memory and from a
// padded stream.
TEST(Cmpr, MemoryRoundTripsWithTheFormatHeaders) {
  const std::string data = Compressible(100000);
  for (int method : {CmprGzip, CmprZlib}) {
    SCOPED_TRACE(method);
    std::string z = Deflate(data, method);
    ASSERT_GT(z.size(), 2u);
    // Compressible data must shrink to under a quarter of its size, which shows that the method
    // actually compressed it.
    EXPECT_LT(z.size(), data.size() / 4);
    // A gzip stream starts with the bytes 0x1f 0x8b and a zlib stream with default settings starts
    // with 0x78.
    if (method == CmprGzip) {
      EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x1f);
      EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x8b);
    } else {
      EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);
    }
    std::string back(data.size(), '\0');
    size_t n = 0;
    int err = 1;
    EXPECT_EQ(cmpr_inflate(&back[0], back.size(), z.data(), z.size(), method, &n, &err), 0);
    EXPECT_EQ(n, data.size());
    EXPECT_EQ(back, data);
    // From a stream, with the block's padding after the compressed data.
    FILE* f = Stream(z + std::string(700, ' '));
    // The 700 trailing spaces after the stream are counted in the length given to cmpr_frinflate;
    // the call must stop at the stream's end and still succeed.
    std::string fromfile(data.size(), '\0');
    EXPECT_EQ(cmpr_frinflate(&fromfile[0], fromfile.size(), f, z.size() + 700, method, &n, &err), 0);
    EXPECT_EQ(n, data.size());
    EXPECT_EQ(fromfile, data);
    fclose(f);
  }
}

// Compresses file to file and back, then cuts the compressed file in three ways and expects each
// cut to fail with the data that could be unpacked before the cut.
TEST(Cmpr, FilesRoundTripAndTruncatedFilesFailAfterWhatTheyHold) {
  const std::string data = Compressible(200000) + Noise(50000);
  for (int method : {CmprGzip, CmprZlib}) {
    SCOPED_TRACE(method);
    FILE* in = Stream(data);
    FILE* z = tmpfile();
    size_t n = 0;
    int err = 1;
    // With cmpr_deflatefile, n counts the compressed bytes written; with cmpr_inflatefile below, n
    // counts the decompressed bytes.
    ASSERT_EQ(cmpr_deflatefile(z, in, method, &n, &err), 0);
    const std::string compressed = Contents(z);
    EXPECT_EQ(n, compressed.size());
    rewind(z);
    FILE* out = tmpfile();
    ASSERT_EQ(cmpr_inflatefile(out, z, method, &n, &err), 0);
    EXPECT_EQ(n, data.size());
    EXPECT_EQ(Contents(out), data);
    fclose(in);
    fclose(z);
    fclose(out);

    // Truncated (in the middle, or only the end of the stream missing): a
    // failure that names the cut, after the bytes it could unpack.
    struct Case {
      const char* what;
      size_t length;
    } cases[] = {
        {"half", compressed.size() / 2},
        {"without its last 4 bytes", compressed.size() - 4},
        {"one byte", 1},
    };
    // The cut at "without its last 4 bytes" removes part of the trailer, so every block
    // decompresses and only the end check can notice the cut.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      FILE* cut = Stream(compressed.substr(0, c.length));
      out = tmpfile();
      testutil::Capture err_capture(stderr);
      err = 0;
      EXPECT_EQ(cmpr_inflatefile(out, cut, method, &n, &err), -1);
      // -3 is zlib's Z_DATA_ERROR, whose text cmpr_errval2string(-3) gives as "invalid or
      // incomplete deflate data".
      EXPECT_EQ(err, -3);
      // rfind with position 0 only matches at the start, so this checks that the message begins
      // with the text.
      EXPECT_EQ(err_capture.Text().rfind(
                    "cmpr_inflatefile: the input ends before its compressed stream does (", 0),
                0u);
      std::string part = Contents(out);
      EXPECT_EQ(n, part.size());
      EXPECT_LE(part.size(), data.size());
      // Whatever was written before the failure must be an exact prefix of the original data, and
      // n must count exactly those bytes.
      EXPECT_EQ(part, data.substr(0, part.size()));
      fclose(cut);
      fclose(out);
    }
  }
  // An empty file compresses to a stream that decompresses to nothing.
  FILE* empty = tmpfile();
  FILE* z = tmpfile();
  // n starts at 1 so the test can see the call set it to 0; a null error pointer is accepted.
  size_t n = 1;
  EXPECT_EQ(cmpr_deflatefile(z, empty, CmprGzip, &n, nullptr), 0);
  rewind(z);
  FILE* out = tmpfile();
  EXPECT_EQ(cmpr_inflatefile(out, z, CmprGzip, &n, nullptr), 0);
  EXPECT_EQ(n, 0u);
  fclose(empty);
  fclose(z);
  fclose(out);
}

// Tries noise lengths until the gzip stream is 1 to 8 bytes longer than CMPR_CHUNK, so the data
// fill the output buffer within the first chunk and the 8-byte gzip trailer is read in the next
// one.
TEST(Cmpr, AnOutputBufferFilledBeforeTheStreamEndStillFinishes) {
  // Compressed streams whose trailer lies in the chunk after the one that
  // fills the output buffer.
  int tested = 0;
  for (size_t len = 16300; len < 16420; len++) {
    std::string data = Noise(len, static_cast<uint32_t>(len));
    std::string z = Deflate(data, CmprGzip);
    // Lengths whose compressed size falls outside that window are skipped.
    if (z.size() <= CMPR_CHUNK || z.size() > CMPR_CHUNK + 8) continue;
    tested++;
    FILE* f = Stream(z);
    std::string back(len, '\0');
    size_t n = 0;
    int err = 1;
    EXPECT_EQ(cmpr_frinflate(&back[0], len, f, z.size(), CmprGzip, &n, &err), 0) << len;
    EXPECT_EQ(back, data);
    fclose(f);
  }
  // Shows that at least one length in the range hit the window, so the test did check something.
  EXPECT_GT(tested, 0);
}

TEST(Cmpr, Failures) {
  // The version string is read before stderr is captured, because every error message ends with it
  // in parentheses.
  const std::string version = cmpr_version();
  testutil::Capture capture(stderr);
  size_t n = 99;
  int err = 0;

  // Incompressible data do not fit into a buffer as long as the data.
  const std::string noise = Noise(20000);
  std::string out(noise.size(), '\0');
  // Noise grows when compressed, so an output buffer as long as the input is too small; the call
  // fails with err -1, the buffer error.
  EXPECT_EQ(cmpr_deflate(&out[0], out.size(), noise.data(), noise.size(), CmprGzip, &n, &err), -1);
  EXPECT_EQ(err, -1);

  // Corrupt data, data longer than the buffer, an unknown method, an empty
  // input.
  std::string z = Deflate(Compressible(50000), CmprZlib);
  std::string corrupt = z;
  // Overwrites 30 bytes in the middle of the zlib stream so that inflate reports a data error
  // instead of a short buffer.
  for (size_t i = 10; i < 40; i++) corrupt[i] = 'x';
  std::string back(50000, '\0');
  EXPECT_EQ(cmpr_inflate(&back[0], back.size(), corrupt.data(), corrupt.size(), CmprZlib, &n, &err), -1);
  EXPECT_EQ(err, Z_DATA_ERROR);
  // The data decompress to 50000 bytes, but only 1000 bytes of room are given, so the call fails
  // with the buffer error -1.
  EXPECT_EQ(cmpr_inflate(&back[0], 1000, z.data(), z.size(), CmprZlib, &n, &err), -1);
  EXPECT_EQ(err, -1);
  // Reading a zlib stream as gzip fails on the header, with a data error.
  EXPECT_EQ(cmpr_inflate(&back[0], back.size(), z.data(), z.size(), CmprGzip, &n, &err), -1);
  EXPECT_EQ(err, Z_DATA_ERROR);
  // In memory, a stream cut in half is a data error; from a file the same cut gets its own
  // message, as the test above shows.
  EXPECT_EQ(cmpr_inflate(&back[0], back.size(), z.data(), z.size() / 2, CmprZlib, &n, &err), -1);
  EXPECT_EQ(err, Z_DATA_ERROR);
  EXPECT_EQ(cmpr_deflate(&out[0], out.size(), noise.data(), noise.size(), 7, &n, &err), -1);
  EXPECT_EQ(err, -1);
  // Empty input with a valid method succeeds and reports 0 bytes.
  EXPECT_EQ(cmpr_deflate(&out[0], out.size(), noise.data(), 0, CmprGzip, &n, &err), 0);
  EXPECT_EQ(n, 0u);
  const std::string text = capture.Text();
  // Each message has the form "function: error text (version)".
  EXPECT_NE(text.find("cmpr_deflate: error reading or writing data buffer (" + version + ")\n"),
            std::string::npos);
  EXPECT_NE(text.find("cmpr_inflate: invalid or incomplete deflate data (" + version + ")\n"),
            std::string::npos);
  EXPECT_NE(text.find("inflate should report Z_STREAM_END\n"), std::string::npos);
}

// One zlib stream of the settings cmpr compresses with.
std::string ZlibStream(const std::string& in, int method) {
  // Sets up a stream with the same settings that the comparison below expects cmpr to use:
  // windowBits 31 (15 plus 16 for the gzip wrapper) or 15 for zlib, memLevel 8 and the default
  // strategy.
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, method == CmprGzip ? 31 : 15, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // A buffer of deflateBound bytes always holds the whole output, so one Z_FINISH call ends the
  // stream.
  std::string out(deflateBound(&s, in.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// zlib's own inflate of one whole stream, in one call.
std::string ZlibInflate(const std::string& z, size_t size, int method) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, method == CmprGzip ? 31 : 15), Z_OK);
  // One byte more than the expected size, so any extra output makes the result longer and the
  // comparison fails.
  std::string out(size + 1, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call must reach the end of the stream; if cmpr had joined several streams,
  // inflate would stop early and leave input unread.
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);  // nothing after the stream
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  return out;
}

// Compression in pieces: the bytes do not depend on the number of threads
// nor on memory or stream input, they make one stream that zlib's single
// inflate and the library's readers take, and data of one piece give what
// one zlib stream gives.
TEST(Cmpr, PiecesMakeOneStreamWhateverTheThreads) {
  // Pieces of 128 KiB; the listed sizes test the edges around one piece and the case of more than
  // 32 pieces.
  const size_t piece = 128 * 1024;
  // Sizes around a piece, and beyond the 32 pieces compressed at a time.
  const size_t sizes[] = {1, 1000, piece - 1, piece, piece + 1, 3 * piece + 17, 33 * piece + 5};
  for (size_t size : sizes) {
    // Repeats that reach back over piece boundaries, and noise.
    const std::string data = (Compressible(size / 2) + Noise(size / 4 + 1) +
                              Compressible(size)).substr(0, size);
    for (int method : {CmprGzip, CmprZlib}) {
      if (size > 32 * piece && method == CmprZlib) continue;  // one method is enough
      SCOPED_TRACE(testing::Message() << size << " bytes, method " << method);
      std::string one;
      {
        // The single-thread output is the reference that every other thread count must match byte
        // for byte.
        testutil::Threads t(1);
        one = Deflate(data, method);
      }
      for (int threads : {2, 8}) {
        testutil::Threads t(threads);
        EXPECT_TRUE(Deflate(data, method) == one) << threads << " threads";
      }
      // zlib's one-call inflate must read the whole output as one stream and give the data back.
      EXPECT_TRUE(ZlibInflate(one, data.size(), method) == data);
      std::string back(data.size(), '\0');
      size_t n = 0;
      int err = 1;
      EXPECT_EQ(cmpr_inflate(&back[0], back.size(), one.data(), one.size(), method, &n, &err), 0);
      EXPECT_TRUE(back == data);
      // The file path runs with 3 threads, a number not used above, and must still write exactly
      // the reference bytes.
      testutil::Threads t(3);
      FILE* in = Stream(data);
      FILE* z = tmpfile();
      ASSERT_EQ(cmpr_deflatefile(z, in, method, &n, &err), 0);
      EXPECT_EQ(n, one.size());
      EXPECT_TRUE(Contents(z) == one);
      fclose(in);
      fclose(z);
      // Data that fit into one piece must give exactly what plain zlib gives with the same
      // settings.
      if (size <= piece) {
        EXPECT_TRUE(one == ZlibStream(data, method));
      }
    }
  }
}

TEST(Cmpr, NamesTextsAndVersion) {
  struct Case {
    const char* extension;
    int method;
  };
  for (Case c : {Case{"Z", 3}, Case{"z", 3}, Case{"zip", 3}, Case{"gz", 2}, Case{"GZ", 2},
                 Case{"gzip", 2}, Case{"g", 1}, Case{"wib", 1}, Case{"", 1}})
    EXPECT_EQ(cmpr_checkextension(c.extension), c.method) << c.extension;
  // Only the extension of the last path component counts: the ".gz" of the directory is ignored,
  // and so is the text after a comma, as in "image.Z,1,10".
  EXPECT_EQ(cmpr_checkfiletype("dir.gz/image.wib"), 1);
  EXPECT_EQ(cmpr_checkfiletype("dir/image.wib.gz"), 2);
  EXPECT_EQ(cmpr_checkfiletype("image.Z,1,10"), 3);
  EXPECT_EQ(cmpr_checkfiletype("image"), 1);
  char buf[64];
  // cmpr_filename replaces a known compression extension, adds one, or with CmprNone removes it.
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "a/image.wib.gz", CmprZlib), "a/image.wib.Z");
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "image.wib", CmprGzip), "image.wib.gz");
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "image.wib.Z", CmprNone), "image.wib");
  // With a 6-byte buffer the name is cut to 5 characters and its terminator.
  EXPECT_STREQ(cmpr_filename(buf, 6, "image.wib", CmprNone), "image");
  EXPECT_STREQ(cmpr_errval2string(-6), "zlib version mismatch!");
  EXPECT_STREQ(cmpr_errval2string(-4), "out of memory");
  EXPECT_STREQ(cmpr_errval2string(-3), "invalid or incomplete deflate data");
  EXPECT_STREQ(cmpr_errval2string(-2), "invalid compression level");
  EXPECT_STREQ(cmpr_errval2string(-1), "error reading or writing data buffer");
  // An error value with no text of its own, here -5, gives an empty string.
  EXPECT_STREQ(cmpr_errval2string(-5), "");
  // The version joins cmpr's own version text with the version reported by the zlib library at run
  // time.
  EXPECT_EQ(std::string(cmpr_version()),
            std::string("cmpr : V1.4 Orrin 2012-06-26 -- zlib : ") + zlibVersion());
}

}  // namespace
