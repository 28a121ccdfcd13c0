// Files of other formats read and written through the calls of the Wib
// library, with the test image format of wibio_test_format.h.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "wibio_file_fixture.h"
#include "wibio_internal.h"
#include "wibio_test_format.h"

namespace {

using imagefile::PixelType;
using test_format::ImageText;
using test_format::Pixels;
using testutil::Capture;
using testutil::ReadFile;
using testutil::WriteFile;

// Fixture for reading and writing files of the test image format through the library calls. SetUp
// registers that format before each test, and the base WibFile TearDown closes every file and
// restores the output settings after it.
class Driver : public wibfile_test::WibFile {
 protected:
  void SetUp() override { add_image_format(&test_format::Format); }

  // Opens a file, capturing standard error into *perr when given.
  long OpenQuiet(const std::string& name, const char* mode, int* perrval,
                 std::string* perr = nullptr) {
    // The capture lasts until the return, so anything wib_open_data_file prints is kept off the
    // test output even when perr is null. Its text is taken before the capture ends.
    Capture capture(stderr);
    int status;
    // Failed opens return -1 here; the tests below check that together with *perrval.
    const long stream = wib_open_data_file(name.c_str(), mode, perrval, &status);
    if (perr) *perr = capture.Text();
    return stream;
  }
  // Lists at most 16 image numbers of one memory. A zero or negative count, whether from an error
  // or from no images, gives an empty vector rather than a huge size_t from the cast.
  std::vector<long> Numbers(long stream, int memory) {
    int err, status;
    std::vector<long> numbers(16);
    const long n = wib_search_numbers(stream, memory, numbers.data(), 16, &err, &status);
    numbers.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return numbers;
  }
  // Writes image number of memory: its header values, then 2 x 3 floats
  // from first on.
  int WriteImage(long stream, long number, int memory, float first,
                 const imagefile::HeaderValues& header = {}) {
    // Header values are written before the data, and WriteString expects each write to succeed.
    for (const auto& kv : header)
      WriteString(stream, number, memory, kv.first.c_str(), kv.second.c_str());
    std::vector<float> v(6);
    // For example, first = 10 gives 10, 11, 12, 13, 14, 15.
    for (size_t i = 0; i < v.size(); i++) v[i] = first + static_cast<float>(i);
    // The library's messages about refused writes are kept off the output; callers check the
    // returned error instead.
    Capture capture(stderr);
    // The dim array leads with the rank: {2, 3, 2} is two dimensions of 3 and 2, which is the 6
    // floats of v.
    return WriteFloats(stream, number, memory, {2, 3, 2}, v);
  }
  // A test image file with images 1 and 2 of memory 1 (2 x 3 floats from
  // 10 and from 20) and image 1 of memory -1.
  std::string HeldImages() {
    // The G line gives the file a Title that the images report, so reading Title of image 1 gives
    // "held". In each ImageText the first two numbers are the memory and the image number.
    return std::string(test_format::Signature) + "G Title=held\n" +
           ImageText(1, 1, 3, 2, PixelType::Float32, {{"Kept", "one"}},
                     Pixels(std::vector<float>{10, 11, 12, 13, 14, 15})) +
           ImageText(1, 2, 3, 2, PixelType::Float32, {{"Kept", "two"}},
                     Pixels(std::vector<float>{20, 21, 22, 23, 24, 25})) +
           ImageText(-1, 1, 3, 2, PixelType::Float32, {},
                     Pixels(std::vector<float>{1, 1, 1, 1, 1, 1}));
  }
};

// Every pixel type is read as the same values of a Wib block of that data
// type: the conversion is the library's, bit for bit.
template <typename T>
std::vector<T> Values() {
  using L = std::numeric_limits<T>;
  // Six values fill a 3 x 2 image: the type's extremes, 0, 1 and 100, and -7 for signed types or 7
  // for unsigned ones.
  return {L::lowest(), static_cast<T>(0), static_cast<T>(1), static_cast<T>(100), L::max(),
          static_cast<T>(L::is_signed ? -7 : 7)};
}

// For each pixel type, the same raw bytes are stored as image 4 of a test-format file and as block
// 4 of a Wib file. Reading both as float and as double must give identical bytes.
TEST_F(Driver, ImagesOfEveryPixelTypeReadAsTheSameValuesFromAWibFile) {
  struct Case {
    const char* name;
    PixelType type;
    long data_type;
    std::string pixels;
  } cases[] = {
      {"uint8", PixelType::UInt8, UnsignedByte, Pixels(Values<uint8_t>())},
      {"int8", PixelType::Int8, SignedByte, Pixels(Values<int8_t>())},
      {"uint16", PixelType::UInt16, UnsignedShort, Pixels(Values<uint16_t>())},
      {"int16", PixelType::Int16, SignedShort, Pixels(Values<int16_t>())},
      {"uint32", PixelType::UInt32, UnsignedInteger, Pixels(Values<uint32_t>())},
      {"int32", PixelType::Int32, SignedInteger, Pixels(Values<int32_t>())},
      {"uint64", PixelType::UInt64, Unsigned64, Pixels(Values<uint64_t>())},
      {"int64", PixelType::Int64, Signed64, Pixels(Values<int64_t>())},
      {"float32", PixelType::Float32, FloatValue,
       Pixels(std::vector<float>{-1.5f, 0, 1e30f, 3, 4, 5})},
      {"float64", PixelType::Float64, DoubleValue,
       Pixels(std::vector<double>{-1.5, 0, 1e300, 3, 4, 5})},
  };
  for (const Case& c : cases) {
    const std::string ktst = Path(std::string(c.name) + ".data");  // found by its signature
    WriteFile(ktst, std::string(test_format::Signature) + "G Title=series\n" +
                        ImageText(1, 4, 3, 2, c.type, {{"ExposureTime", "1.5"}}, c.pixels));
    const std::string wib = Path(std::string(c.name) + ".wib");
    const long w = Open(wib, "new");
    // Rank 2, with dimensions 3 and 2, matching the 3 x 2 image of the test file.
    const long dim[] = {2, 3, 2};
    int err, status;
    // Writes the unconverted pixel bytes as block 4 of memory 1, in the native byte order, with
    // the case's data type.
    wib_write_data_raw(w, 4, 1, dim, c.pixels.data(), c.data_type, 0, wib_byteorder(), 1, &err,
                       &status);
    ASSERT_EQ(err, RoutineSucceeded) << c.name;
    Close(w);

    const long s = Open(ktst, "read");
    const long r = Open(wib, "read");
    EXPECT_EQ(Numbers(s, 1), std::vector<long>{4}) << c.name;
    EXPECT_EQ(ReadString(s, 4, 1, "Title"), "series") << c.name;
    EXPECT_EQ(ReadString(s, 4, 1, "ExposureTime"), "1.5") << c.name;
    // The foreign image's DataType is the library's own name for the matching Wib data type.
    EXPECT_EQ(ReadString(s, 4, 1, "DataType"), wib_datatype2string(c.data_type)) << c.name;
    EXPECT_EQ(ReadString(s, 4, 1, "Dim_1"), "3") << c.name;
    EXPECT_EQ(ReadString(s, 4, 1, "Dim_2"), "2") << c.name;
    // Both machine types are read, so the conversion is checked to float and to double.
    for (long machine : {MFloat, MDouble}) {
      void* a = nullptr;
      void* b = nullptr;
      long* dim_a = nullptr;
      long* dim_b = nullptr;
      size_t size_a = 0, size_b = 0;
      wib_read_data(s, 4, 1, &dim_a, &size_a, &a, machine, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded) << c.name;
      wib_read_data(r, 4, 1, &dim_b, &size_b, &b, machine, &err, &status);
      ASSERT_EQ(err, RoutineSucceeded) << c.name;
      ASSERT_EQ(size_a, size_b) << c.name;
      // Only the 6 converted values are compared, each the size of the machine type.
      EXPECT_EQ(memcmp(a, b, 6 * wib_machine_sizeof(machine)), 0) << c.name;
    }
    Close(s);
    Close(r);
  }
}

// Work of wib_read_ahead is made by the reader of a file of another
// format, for an image it holds and prepares, and handed back to it by
// wib_read_ahead_finish; work for a Wib file or an image not held is none,
// and work given back to stream -1, to a stream closed since or to another
// file is dropped.  What is read is the same either way.
TEST_F(Driver, WorkOfReadingAheadGoesBackToTheReaderThatMadeIt) {
  const std::string ktst = Path("held.ktst");
  WriteFile(ktst, HeldImages());
  const std::string wib = Path("plain.wib");
  const long w = Open(wib, "new");
  WriteImage(w, 1, 1, 10);
  WriteImage(w, 2, 1, 20);
  Close(w);
  // The ways work is handed back: Keep to the stream that made it, Drop to stream -1, CloseFirst
  // to that stream after it was closed, and OtherFile to a second stream on the same test file.
  enum { Keep, Drop, CloseFirst, OtherFile };
  struct Case {
    const char* what;
    bool foreign;
    long number;
    int memory;
    bool work;   // wib_read_ahead gives work
    int finish;  // how it is handed back
  } cases[] = {
      {"kept", true, 2, 1, true, Keep},
      {"dropped", true, 2, 1, true, Drop},
      {"stream closed first", true, 2, 1, true, CloseFirst},
      {"handed to another file", true, 2, 1, true, OtherFile},
      {"an image the reader does not prepare", true, 1, 1, false, Keep},
      {"an image not held", true, 3, 1, false, Keep},
      {"a memory not held", true, 1, 2, false, Keep},
      {"a Wib file", false, 2, 1, false, Keep},
  };
  for (const Case& c : cases) {
    // The format's counters are reset so that each case counts only its own run and keep.
    test_format::read_ahead_counts = {};
    long s = Open(c.foreign ? ktst : wib, "read");
    const long other = Open(ktst, "read");
    // Returns null when there is no work to do; the cases expecting no work check for that.
    WibReadAhead* work = wib_read_ahead(s, c.number, c.memory);
    EXPECT_EQ(work != nullptr, c.work) << c.what;
    // Also called when work is null; the run count stays 0 in those cases.
    wib_read_ahead_run(work);
    long back = c.finish == Drop ? -1 : c.finish == OtherFile ? other : s;
    // Closing before the finish leaves back naming a stream that no longer exists.
    if (c.finish == CloseFirst) Close(s);
    wib_read_ahead_finish(back, work);
    EXPECT_EQ(test_format::read_ahead_counts.run, c.work ? 1 : 0) << c.what;
    // The reader counts work as kept only when it comes back to the same open stream. Dropped,
    // stale and other-file hand-backs all leave kept at 0.
    EXPECT_EQ(test_format::read_ahead_counts.kept, c.work && c.finish == Keep ? 1 : 0) << c.what;
    // The read below needs an open stream, so the stream closed for that case is reopened.
    if (c.finish == CloseFirst) s = Open(c.foreign ? ktst : wib, "read");
    // Image 2 reads the same whatever became of the work.
    EXPECT_EQ(ReadFloats(s, 2, 1), (std::vector<float>{20, 21, 22, 23, 24, 25})) << c.what;
    Close(other);
    Close(s);
  }
}

// The test file holds series "first" (image 1) and "second" (images 5 and 6). A plain name opens
// the first series and "::second" opens the second. An unknown series, "::" on a Wib file and a
// part opened for writing are all refused with a message.
TEST_F(Driver, APartOfAFileIsChosenWithTwoColons) {
  const std::string name = Path("parts.ktst");
  const std::string two = Pixels(std::vector<uint16_t>{1, 2});
  WriteFile(name, std::string(test_format::Signature) + "S first\n" +
                      ImageText(1, 1, 2, 1, PixelType::UInt16, {}, two) + "S second\n" +
                      ImageText(1, 5, 2, 1, PixelType::UInt16, {}, two) +
                      ImageText(1, 6, 2, 1, PixelType::UInt16, {}, two));
  // A Wib file whose name holds "::" is that file.
  const std::string colons = Path("w::x.wib");
  // Creates an empty Wib file, so its case lists no images.
  Close(Open(colons, "new"));
  struct Case {
    std::string name;
    int errval;
    std::vector<long> numbers;
    std::string message;
  } cases[] = {
      {name, RoutineSucceeded, {1}, ""},
      {name + "::second", RoutineSucceeded, {5, 6}, ""},
      {name + "::third", CouldNotOpenFile, {}, name + ": no series third"},
      {colons, RoutineSucceeded, {}, ""},
      {colons + "::x", CouldNotOpenFile, {}, "which has no parts to name with \"::x\""},
      {name + "::second", CouldNotOpenFile, {}, "a part is read, never written"},  // "any"
  };
  for (const Case& c : cases) {
    // The last case is found by its address because its name equals the second case's name; only
    // it is opened "any".
    const char* mode = &c == &cases[5] ? "any" : "read";
    int errval;
    std::string err;
    const long s = OpenQuiet(c.name, mode, &errval, &err);
    EXPECT_EQ(errval, c.errval) << c.name;
    // An empty message is found at position 0 of any text, so the successful cases pass whatever
    // was printed.
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    // A failed open gave no stream to list or close.
    if (errval) continue;
    EXPECT_EQ(Numbers(s, 1), c.numbers) << c.name;
    Close(s);
  }
}

TEST_F(Driver, AFileThatCannotBeReadIsAnErrorWithTheFormatsMessage) {
  const std::string damaged = Path("damaged.data");
  WriteFile(damaged, std::string(test_format::Signature) + "X what\n");
  int errval;
  std::string err;
  EXPECT_EQ(OpenQuiet(damaged, "read", &errval, &err), -1);
  EXPECT_EQ(errval, CouldNotOpenFile);
  EXPECT_EQ(err, "ERROR: wib_open_data_file: KTST: " + damaged + ": line 2: unknown line\n");

  const std::string unreadable = Path("unreadable.data");
  // The Unreadable header value makes the test format fail only when the pixels are read. The open
  // succeeds and the read returns CouldNotGetBinaryArray.
  WriteFile(unreadable, std::string(test_format::Signature) +
                            ImageText(1, 1, 1, 1, PixelType::Float32, {{"Unreadable", "1"}},
                                      Pixels(std::vector<float>{1})));
  const long s = Open(unreadable, "read");
  Capture capture(stderr);
  int read_err;
  EXPECT_TRUE(ReadFloats(s, 1, 1, &read_err).empty());
  EXPECT_EQ(read_err, CouldNotGetBinaryArray);
  EXPECT_EQ(capture.Text(),
            "ERROR: get_binary_array: KTST: " + unreadable + ": image 1 cannot be read\n");
}

// An output named .ktst is built in name + ".kelo-tmp" while open. The named file holds nothing
// until the close puts the images there and removes the temporary file.
TEST_F(Driver, AnOutputNamedForAFormatIsWrittenInItWhenItIsClosed) {
  const std::string name = Path("out.ktst");
  const long s = Open(name, "new");
  EXPECT_EQ(WriteImage(s, 1, 1, 100, {{"Title", "filtered"}, {"History-1", "kelo_filter a b"}}),
            RoutineSucceeded);
  // 0.5 starts the ramp 0.5 to 5.5 in memory -1, which is read back below.
  EXPECT_EQ(WriteImage(s, 1, -1, 0.5f), RoutineSucceeded);
  EXPECT_EQ(WriteImage(s, 2, 1, 200), RoutineSucceeded);
  // Built beside the named file, which stays empty until the close.
  struct stat st;
  EXPECT_EQ(ReadFile(name), "");
  EXPECT_EQ(stat((name + ".kelo-tmp").c_str(), &st), 0);
  Close(s);
  EXPECT_NE(stat((name + ".kelo-tmp").c_str(), &st), 0);

  const long r = Open(name, "read");
  EXPECT_EQ(Numbers(r, 1), (std::vector<long>{1, 2}));
  EXPECT_EQ(Numbers(r, -1), std::vector<long>{1});
  EXPECT_EQ(ReadFloats(r, 2, 1), (std::vector<float>{200, 201, 202, 203, 204, 205}));
  EXPECT_EQ(ReadFloats(r, 1, -1), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}));
  EXPECT_EQ(ReadString(r, 1, 1, "Title"), "filtered");
  EXPECT_EQ(ReadString(r, 1, 1, "History-1"), "kelo_filter a b");
  // The data description is the library's, not a header value of the image.
  EXPECT_EQ(ReadFile(name).find("H DataType"), std::string::npos);
  Close(r);
}

// Opening "any" keeps the held images and their headers, and written images join them in number
// order. Writing image 2 replaces the held one, which "rewritten" and "between" check through
// image 2's values.
TEST_F(Driver, ImagesAddedToAFileAreWrittenWithTheImagesItHeld) {
  const std::string name = Path("series.ktst");
  struct Case {
    const char* what;
    std::vector<long> written;
    std::vector<long> numbers;  // memory 1 afterwards
    std::vector<float> second;  // image 2 afterwards
  } cases[] = {
      {"appended", {3}, {1, 2, 3}, {20, 21, 22, 23, 24, 25}},
      {"before", {0}, {0, 1, 2}, {20, 21, 22, 23, 24, 25}},
      {"rewritten", {2}, {1, 2}, {2000, 2001, 2002, 2003, 2004, 2005}},
      {"between", {2, 4}, {1, 2, 4}, {2000, 2001, 2002, 2003, 2004, 2005}},
  };
  for (const Case& c : cases) {
    WriteFile(name, HeldImages());
    const long s = Open(name, "any");
    EXPECT_EQ(ReadString(s, 2, 1, "Kept"), "two") << c.what;
    for (long n : c.written)
      EXPECT_EQ(WriteImage(s, n, 1, 1000.0f * n), RoutineSucceeded) << c.what;
    Close(s);
    const long r = Open(name, "read");
    EXPECT_EQ(Numbers(r, 1), c.numbers) << c.what;
    EXPECT_EQ(Numbers(r, -1), std::vector<long>{1}) << c.what;
    EXPECT_EQ(ReadFloats(r, 2, 1), c.second) << c.what;
    // Image 1, its Kept value and the file Title survive every kind of addition.
    EXPECT_EQ(ReadFloats(r, 1, 1), (std::vector<float>{10, 11, 12, 13, 14, 15})) << c.what;
    EXPECT_EQ(ReadString(r, 1, 1, "Kept"), "one") << c.what;
    EXPECT_EQ(ReadString(r, 1, 1, "Title"), "held") << c.what;
    Close(r);
  }
}

// wib_abandon_data_file leaves the old file byte for byte as it was and removes the temporary
// file. This holds after a new file, after additions, after image 4 written after 5, and after a
// refused image.
TEST_F(Driver, AFailedRunLeavesTheFileItWasToReplaceAsItWas) {
  const std::string name = Path("old.ktst");
  struct Case {
    const char* what;
    const char* mode;
    std::vector<long> written;  // 99: an image the writer refuses
    int errval;                 // of the last write
  } cases[] = {
      {"replaced, abandoned", "new", {1}, RoutineSucceeded},
      {"added to, abandoned", "any", {3}, RoutineSucceeded},
      {"out of order", "any", {5, 4}, WriteDataError},
      {"writer fails", "any", {3, 99}, WriteDataError},
  };
  for (const Case& c : cases) {
    WriteFile(name, HeldImages());
    const long s = Open(name, c.mode);
    int errval = RoutineSucceeded;
    for (long n : c.written)
      errval = WriteImage(s, n, 1, 1, n == 99 ? imagefile::HeaderValues{{"Unwritable", "1"}}
                                               : imagefile::HeaderValues{});
    EXPECT_EQ(errval, c.errval) << c.what;
    int err, status;
    wib_abandon_data_file(s, &err, &status);
    EXPECT_EQ(err, RoutineSucceeded) << c.what;
    EXPECT_EQ(ReadFile(name), HeldImages()) << c.what;
    struct stat st;
    EXPECT_NE(stat((name + ".kelo-tmp").c_str(), &st), 0) << c.what;
  }
}

// Abandoning a new file with no images leaves no file at all. Once an image is written, abandoning
// it still leaves a readable file with that image.
TEST_F(Driver, ANewFileOfAFailedRunKeepsTheImagesWrittenOrIsNotMade) {
  const std::string name = Path("new.ktst");
  struct stat st;
  long s = Open(name, "new");
  int err, status;
  wib_abandon_data_file(s, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_NE(stat(name.c_str(), &st), 0);

  s = Open(name, "new");
  EXPECT_EQ(WriteImage(s, 1, 1, 7), RoutineSucceeded);
  wib_abandon_data_file(s, &err, &status);
  EXPECT_EQ(err, RoutineSucceeded);
  const long r = Open(name, "read");
  EXPECT_EQ(Numbers(r, 1), std::vector<long>{1});
  Close(r);
}

TEST_F(Driver, OutputsThatCannotBeWrittenAreRefusedWhenOpened) {
  // The bytes look like an empty Wib header, although the name is a KTST name.
  WriteFile(Path("wib.ktst"), "{\r\n}\n");
  struct Case {
    std::string name;
    const char* mode;
    std::string message;
  } cases[] = {
      {Path("wib.ktst"), "any",
       "ERROR: wib_open_data_file: " + Path("wib.ktst") +
           " is no KTST file (it looks like a Wib file): no images are added to it; a file "
           "opened \"new\" replaces it\n"},
      {Path("missing.ktst"), "old", "No such file or directory"},
  };
  for (const Case& c : cases) {
    int errval;
    std::string err;
    // Both opens fail without changing anything: "any" on a Wib-looking file, and "old" on a file
    // that does not exist, which gets the system's message.
    EXPECT_EQ(OpenQuiet(c.name, c.mode, &errval, &err), -1) << c.name;
    EXPECT_EQ(errval, CouldNotOpenFile) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
  }
  // The refused "any" open left the Wib-looking file untouched.
  EXPECT_EQ(ReadFile(Path("wib.ktst")), "{\r\n}\n");
}

TEST_F(Driver, AnOutputNamedForAFormatThisBuildLacksIsRefused) {
  // This build of the tests has no TIFF writer.
  if (format_of_name("x.tif")) GTEST_SKIP() << "TIFF is built";
  int errval;
  std::string err;
  EXPECT_EQ(OpenQuiet(Path("x.tif"), "new", &errval, &err), -1);
  EXPECT_EQ(errval, CouldNotOpenFile);
  EXPECT_EQ(err, "ERROR: wib_open_data_file: " + Path("x.tif") +
                     " is named as a file of the format TIFF, which this build of the Wib library "
                     "cannot write (it was built without TIFF files)\n");
  struct stat st;
  // A refused output creates no file.
  EXPECT_NE(stat(Path("x.tif").c_str(), &st), 0);
}

TEST_F(Driver, AnInputOfAFormatThisBuildLacksIsRefused) {
  // Each file begins with the signature of a format; those this build reads
  // are left out.  A file of a format is one whatever its name, read or
  // opened to add images to.
  const std::string hdf5 = std::string("\x89HDF\r\n\x1a\n", 8) + std::string(200, '\0');
  struct Case {
    const char* format;
    const char* name;
    const char* mode;
    std::string start;
  } cases[] = {
      {"HDF5", "scan.h5", "read", hdf5},
      {"HDF5", "scan_master.dat", "read", hdf5},
      {"HDF5", "scan_master.dat", "old", hdf5},
      {"TIFF", "frame.tif", "read", std::string("II*\0\x08\0\0\0", 8) + std::string(200, '\0')},
      {"FITS", "frame.fits", "read", "SIMPLE  =                    T" + std::string(50, ' ')},
      {"CBF", "frame.cbf", "read", "###CBF: VERSION 1.5\r\n"},
  };
  // Counts the cases that this build cannot read. If none remain, the test is skipped at the end.
  int tried = 0;
  for (const Case& c : cases) {
    const std::string name = Path(c.name);
    WriteFile(name, c.start);
    int errval;
    std::string err;
    // The file is written first, so only the signature decides whether the build reads it; the
    // name plays no part.
    if (format_of_start(reinterpret_cast<const unsigned char*>(c.start.data()), c.start.size()))
      continue;  // this build reads the format
    ++tried;
    EXPECT_EQ(OpenQuiet(name, c.mode, &errval, &err), -1) << c.name << " " << c.mode;
    EXPECT_EQ(errval, CouldNotOpenFile) << c.name << " " << c.mode;
    EXPECT_EQ(err, "ERROR: wib_open_data_file: " + name + " is a file of the format " + c.format +
                       ", which this build of the Wib library cannot read (it was built without " +
                       c.format + " files)\n")
        << c.name << " " << c.mode;
    // Even a refused "old" open leaves the file's bytes unchanged.
    EXPECT_EQ(ReadFile(name), c.start) << c.name;
  }
  if (tried == 0) GTEST_SKIP() << "this build reads HDF5, TIFF, FITS and CBF files";
}

}  // namespace
