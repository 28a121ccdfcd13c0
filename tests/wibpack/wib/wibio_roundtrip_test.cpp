// Round trips: every data type, byte order, output type, value offset and
// compression written and read back.
#include <gtest/gtest.h>

#include "wibio_file_fixture.h"

namespace {

using namespace wibfile_test;

TEST_F(WibFile, EveryDataTypeAndByteOrderRoundTrips) {
  // Stored values that every type holds exactly, in both byte orders.
  const std::vector<double> values = {0, 1, 2, 100, 127, 3, 50, 99, 7, 120, 64, 33};
  // The first entry counts the dimensions and the next two give a 4 x 3 array, matching the twelve
  // entries of values; all values lie between 0 and 127, so each type holds them exactly.
  const long dim[] = {2, 4, 3};
  const std::string name = Path("types.wib");
  long s = Open(name, "new");
  long number = 1;
  // Blocks are numbered from 1 in this loop's order, two per type, so the read loop below must
  // step through types and orders the same way for each block number to name the same type and
  // order.
  for (long type = UnsignedByte; type <= DoubleValue; type++) {
    for (long order : {LowByteFirst, HighByteFirst}) {
      std::vector<unsigned char> stored = Stored(values, type, order);
      int err, status;
      // An offset of 0 and raster configuration 1 are what the raw read further down must report
      // back unchanged.
      wib_write_data_raw(s, number++, 1, dim, stored.data(), type, 0, order, 1, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded) << wib_datatype2string(type);
    }
  }
  Close(s);

  s = Open(name, "read");
  number = 1;
  for (long type = UnsignedByte; type <= DoubleValue; type++) {
    for (long order : {LowByteFirst, HighByteFirst}) {
      SCOPED_TRACE(std::string(wib_datatype2string(type)) + " " + wib_byteorder2string(order));
      EXPECT_EQ(ReadString(s, number, 1, "DataType"), wib_datatype2string(type));
      EXPECT_EQ(ReadString(s, number, 1, "ByteOrder"), wib_byteorder2string(order));
      int err, status;
      long* dim = nullptr;
      size_t size = 0;
      void* data = nullptr;
      // Null dim and data pointers let the library supply both; asking for MDouble converts every
      // stored type to double.
      wib_read_data(s, number, 1, &dim, &size, &data, MDouble, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded);
      ASSERT_EQ(dim[0], 2);
      EXPECT_EQ(dim[1], 4);
      EXPECT_EQ(dim[2], 3);
      EXPECT_EQ(std::vector<double>(static_cast<double*>(data), static_cast<double*>(data) + 12),
                values);
      // The stored form comes back unchanged.
      std::vector<unsigned char> raw(values.size() * wib_data_sizeof(type) + 8);
      size_t rawsize = raw.size();
      // roffset starts at -1, so a read that never sets it fails the check against 0.
      long rtype = 0, roffset = -1, rorder = 0, rraster = 0;
      wib_read_data_raw(s, number, 1, nullptr, &rawsize, raw.data(), &rtype, &roffset, &rorder,
                        &rraster, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded);
      EXPECT_EQ(rawsize, values.size() * wib_data_sizeof(type));
      EXPECT_EQ(rtype, type);
      EXPECT_EQ(rorder, order);
      EXPECT_EQ(roffset, 0);
      EXPECT_EQ(rraster, 1);
      raw.resize(rawsize);
      EXPECT_EQ(raw, Stored(values, type, order));
      // Advanced only after both checks, keeping the number in step with the write loop.
      number++;
    }
  }
  Close(s);
}

TEST_F(WibFile, OutputDataTypeAndValueOffset) {
  const std::string name = Path("offset.wib");
  std::vector<float> image = {-5.f, 0.f, 99.4f, 100.f, 150.6f, 70000.f};
  long s = Open(name, "new");
  // The output type stays set for the second write too, which adds the value offset on top of it.
  wib_set_datatype(UnsignedShort);
  EXPECT_EQ(WriteFloats(s, 1, 1, {2, 3, 2}, image), RoutineSucceeded);
  wib_set_datavalueoffset(100);
  EXPECT_EQ(WriteFloats(s, 2, 1, {2, 3, 2}, image), RoutineSucceeded);
  Close(s);

  std::string bytes = ReadFile(name);
  // Block 1 takes a header of 8192 bytes and 512 bytes of data (12 bytes padded, per
  // WIB_BinarySize), so the second header starts at 8192 + 512.
  std::string h1 = bytes.substr(0, 8192), h2 = bytes.substr(8192 + 512, 8192);
  EXPECT_EQ(HeaderValue(h1, "DataType"), "UnsignedShort");
  EXPECT_EQ(HeaderValue(h1, "WIB_BinarySize"), "512");
  EXPECT_EQ(HeaderValue(h1, "DataValueOffset"), "");
  EXPECT_EQ(HeaderValue(h2, "DataValueOffset"), "100");
  // Stored values: rounded, clipped, 100 lower with the offset.
  uint16_t stored[6];
  memcpy(stored, bytes.data() + 8192, sizeof stored);
  // -5 is clipped to 0, 99.4 rounds to 99, 150.6 to 151, and 70000 clips to 65535.
  EXPECT_EQ(std::vector<uint16_t>(stored, stored + 6),
            (std::vector<uint16_t>{0, 0, 99, 100, 151, 65535}));
  // The data of block 2 follows two headers and block 1's 512 data bytes. With the offset, 150.6 -
  // 100 = 50.6 is stored as 51, and every value below 100 clips to 0.
  memcpy(stored, bytes.data() + 2 * 8192 + 512, sizeof stored);
  EXPECT_EQ(std::vector<uint16_t>(stored, stored + 6),
            (std::vector<uint16_t>{0, 0, 0, 0, 51, 65535}));

  s = Open(name, "read");
  EXPECT_EQ(ReadFloats(s, 1, 1), (std::vector<float>{0, 0, 99, 100, 151, 65535}));
  // Reading adds the offset back, so clipped values return as 100 and the clipped top value as
  // 65535 + 100 = 65635.
  EXPECT_EQ(ReadFloats(s, 2, 1), (std::vector<float>{100, 100, 100, 100, 151, 65635}));
  Close(s);
}

TEST_F(WibFile, CompressedBlocksRoundTrip) {
  const std::vector<float> image = Ramp(64 * 64, 0.5f);
  struct Case {
    long compression;
    const char* name;
    unsigned char first;
  };
  // first is the leading byte of a gzip stream and of a zlib stream; for gzip the second byte is
  // checked too.
  for (Case c : {Case{GzipCompression, "GzipCompression", 0x1f}, Case{ZCompression, "ZCompression", 0x78}}) {
    SCOPED_TRACE(c.name);
    const std::string name = Path(std::string(c.name) + ".wib");
    long s = Open(name, "new");
    wib_set_datacompression(c.compression);
    EXPECT_EQ(WriteFloats(s, 1, 1, {2, 64, 64}, image), RoutineSucceeded);
    Close(s);
    wib_set_datacompression(0);

    std::string bytes = ReadFile(name);
    std::string header = bytes.substr(0, 8192);
    EXPECT_EQ(HeaderValue(header, "Compression"), c.name);
    unsigned long binary = std::stoul(HeaderValue(header, "WIB_BinarySize"));
    // The compressed data is padded to whole 512-byte units, must be shorter than the 64 * 64 * 4
    // = 16384 raw bytes, and the file holds only the one header before it.
    EXPECT_EQ(binary % 512, 0u);
    EXPECT_LT(binary, image.size() * 4);
    EXPECT_EQ(bytes.size(), 8192 + binary);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8192]), c.first);
    if (c.compression == GzipCompression) {
      EXPECT_EQ(static_cast<unsigned char>(bytes[8193]), 0x8b);
    }
    EXPECT_EQ(bytes.back(), ' ');  // padded with spaces

    s = Open(name, "read");
    EXPECT_EQ(ReadFloats(s, 1, 1), image);
    Close(s);
  }
}

TEST_F(WibFile, IncompressibleDataCannotBeWrittenCompressed) {
  std::vector<float> noise(4096);
  // A fixed seed makes the linear congruential generator give the same random bit patterns on
  // every run, and such bits do not compress.
  uint32_t x = 12345;
  for (float& f : noise) {
    x = x * 1664525u + 1013904223u;
    uint32_t bits = x;
    memcpy(&f, &bits, 4);
  }
  const std::string name = Path("noise.wib");
  long s = Open(name, "new");
  wib_set_datacompression(GzipCompression);
  testutil::Capture err(stderr);
  // The failed write reports CompressionError and leaves a message from cmpr_deflate on stderr.
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 4096}, noise), CompressionError);
  EXPECT_NE(err.Text().find("cmpr_deflate"), std::string::npos);
  wib_set_datacompression(0);
  // The same block cannot be written again; another block can.
  EXPECT_EQ(WriteFloats(s, 1, 1, {1, 4096}, noise), WriteDataError);
  EXPECT_EQ(WriteFloats(s, 2, 1, {1, 4096}, noise), RoutineSucceeded);
  Close(s);
  s = Open(name, "read");
  int e, st;
  // The failed block never reaches the file.
  EXPECT_EQ(wib_test_header(s, 1, 1, &e, &st), 0);
  EXPECT_EQ(ReadFloats(s, 2, 1).size(), 4096u);
  Close(s);
}

// Arrays of a few values, which compression often cannot shorten by the
// fixed cost of a stream, are written and read back with values that repeat
// and with bits that never repeat, in both methods: compressed when that
// makes them shorter, else stored uncompressed, in one block of 512 bytes
// either way.
TEST_F(WibFile, TinyArraysRoundTripCompressed) {
  struct Case {
    long elements;
    bool noise;
    bool gzip, zlib;  // the block is stored compressed by gzip, by zlib
  } cases[] = {{0, false, true, true},    {1, false, false, false},  {1, true, false, false},
               {6, false, false, true},   {6, true, false, false},   {7, false, true, true},
               {7, true, false, false},   {64, false, true, true},   {64, true, false, false},
               {128, false, true, true},  {128, true, false, false}};
  for (long compression : {GzipCompression, ZCompression}) {
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.elements) + (c.noise ? " noisy" : " equal") +
                               " values, compression " + std::to_string(compression);
      SCOPED_TRACE(what);
      std::vector<float> values(c.elements, 3.5f);
      // The seed depends on the element count, so each case gets its own noise.
      uint32_t x = 977u * static_cast<uint32_t>(c.elements);
      if (c.noise)
        for (float& f : values) {
          x = x * 1664525u + 1013904223u;
          // Clearing the top two bits and setting bit 23 keeps the sign bit clear and the exponent
          // field nonzero and below its maximum, so every value is a positive normal float that
          // compares equal to itself after reading.
          const uint32_t bits = (x & 0x3fffffffu) | 0x00800000u;  // a normal number
          memcpy(&f, &bits, 4);
        }
      const std::string name = Path("tiny.wib");
      long s = Open(name, "new");
      wib_set_datacompression(compression);
      EXPECT_EQ(WriteFloats(s, 1, 1, {1, c.elements}, values), RoutineSucceeded);
      wib_set_datacompression(0);
      Close(s);
      const std::string header = ReadFile(name).substr(0, 8192);
      // The case table decides per method whether compression paid off; otherwise the header must
      // say UnCompressed.
      EXPECT_EQ(HeaderValue(header, "Compression"),
                wib_compression2string((compression == GzipCompression ? c.gzip : c.zlib)
                                           ? compression
                                           : UnCompressed));
      // An empty array stores no bytes at all, even when its header names a compression method.
      EXPECT_EQ(HeaderValue(header, "WIB_BinarySize"), c.elements ? "512" : "0");
      s = Open(name, "read");
      EXPECT_EQ(ReadFloats(s, 1, 1), values);
      Close(s);
    }
  }
}

TEST_F(WibFile, SeveralBlocksInTwoMemories) {
  const std::string name = Path("blocks.wib");
  long s = Open(name, "new");
  // Numbers are written out of order, including a negative one, and each goes into memory 1 and
  // memory -1.
  for (long n : {2, 10, -1}) {
    WriteString(s, n, 1, "Title", ("image " + std::to_string(n)).c_str());
    EXPECT_EQ(WriteFloats(s, n, 1, {2, 3, 2}, std::vector<float>(6, static_cast<float>(n))), 0);
    EXPECT_EQ(WriteFloats(s, n, -1, {2, 3, 2}, std::vector<float>(6, n * 0.5f)), 0);
  }
  Close(s);

  s = Open(name, "read");
  int err, status;
  long min = 0, max = 0;
  EXPECT_EQ(wib_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(min, -1);
  EXPECT_EQ(max, 10);
  EXPECT_EQ(wib_search_minmax_number(s, -1, &min, &max, &err, &status), 1);
  // Memory 2 was never written, so the search fails with an error status.
  EXPECT_EQ(wib_search_minmax_number(s, 2, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(status, status_error);
  long numbers[4] = {0, 0, 0, 0};
  // The return is the count of numbers found, filled in ascending order.
  EXPECT_EQ(wib_search_numbers(s, 1, numbers, 4, &err, &status), 3);
  EXPECT_EQ(std::vector<long>(numbers, numbers + 3), (std::vector<long>{-1, 2, 10}));
  numbers[1] = 0;
  // With room for one entry the call still returns all three but stores only the smallest;
  // numbers[1] was reset to 0 to show it stays untouched.
  EXPECT_EQ(wib_search_numbers(s, -1, numbers, 1, &err, &status), 3);  // one stored
  EXPECT_EQ(numbers[0], -1);
  EXPECT_EQ(numbers[1], 0);
  // A missing memory here yields 0 with a success status, unlike wib_search_minmax_number above.
  EXPECT_EQ(wib_search_numbers(s, 2, nullptr, 0, &err, &status), 0);  // no such memory
  EXPECT_EQ(status, status_success);
  EXPECT_EQ(wib_search_numbers(19, 1, nullptr, 0, &err, &status), -1);
  EXPECT_EQ(err, NoFileOpen);
  EXPECT_EQ(wib_test_header(s, 10, 1, &err, &status), 1);
  EXPECT_EQ(wib_test_header(s, 3, 1, &err, &status), 0);
  EXPECT_EQ(status, status_success);
  // Memory 0 is the general block and is found whatever number is passed.
  EXPECT_EQ(wib_test_header(s, 12345, 0, &err, &status), 1);  // the general block
  // Stream 25 is refused as invalid, while 19 is refused as having no file open.
  EXPECT_EQ(wib_test_header(25, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(wib_test_header(19, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  // Read in any order; each read releases the block read before.
  for (long n : {10, -1, 2}) {
    EXPECT_EQ(ReadFloats(s, n, -1), std::vector<float>(6, n * 0.5f));
    EXPECT_EQ(ReadString(s, n, 1, "Title"), "image " + std::to_string(n));
    EXPECT_EQ(ReadFloats(s, n, 1), std::vector<float>(6, static_cast<float>(n)));
  }
  EXPECT_EQ(ReadString(s, 2, -1, "Image", CouldNotFindSymbol), "");  // the key is Image.Error
  EXPECT_EQ(ReadString(s, 2, -1, "Image.Error"), "2");
  Close(s);
}

}  // namespace
