// Helpers of the runs of kelo_filter and the tools on files of other formats
// (HDF5, TIFF, CBF, FITS): a short series of frames with one spike each, as
// a Wib file written through the library (the reference the same frames in
// another format must filter to), the images a file holds as bytes, the
// lines that count changed pixels, and a scratch directory in which the
// programs and Debian's Python run.
#ifndef TESTS_SRC_FOREIGN_RUNS_H
#define TESTS_SRC_FOREIGN_RUNS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace foreign {

constexpr long D1 = 12, D2 = 8, Frames = 4;

// The folder of these tests, with format_frames.py, which writes the frames
// in the other formats.
inline const std::string kSourceDir = KELO_TEST_DATA_DIR "/../src";
inline const std::string kFramesScript = kSourceDir + "/format_frames.py";

// Pixel i of frame n (from 1): a background of spike / 10 with a step
// pattern and one pixel raised by spike (format_frames.py makes the same).
inline double Value(long n, long i, long spike = 500) {
  return static_cast<double>(spike / 10 + (i * 7 + n * 13) % 11) +
         (i == (n * 5) % (D1 * D2) ? static_cast<double>(spike) : 0.0);
}

// A whole number as the data type stores it.
inline std::string Stored(long data_type, double value) {
  auto bytes = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  switch (data_type) {
    case UnsignedByte: return bytes(static_cast<uint8_t>(value));
    case SignedByte: return bytes(static_cast<int8_t>(value));
    case UnsignedShort: return bytes(static_cast<uint16_t>(value));
    case SignedShort: return bytes(static_cast<int16_t>(value));
    case UnsignedInteger: return bytes(static_cast<uint32_t>(value));
    case SignedInteger: return bytes(static_cast<int32_t>(value));
    case Unsigned64: return bytes(static_cast<uint64_t>(value));
    case Signed64: return bytes(static_cast<int64_t>(value));
    case DoubleValue: return bytes(value);
    default: return bytes(static_cast<float>(value));
  }
}

// The frames as a Wib file of the data type given, with extra header
// values (key, value) on every image.
inline void WriteWib(const std::string& path, long data_type, long spike = 500,
                     const std::vector<std::pair<std::string, std::string>>& header = {}) {
  int err = 0, status = 0;
  const long s = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  for (long n = 1; n <= Frames; n++) {
    std::string stored;
    for (long i = 0; i < D1 * D2; i++) stored += Stored(data_type, Value(n, i, spike));
    const long dim[3] = {2, D1, D2};
    wib_write_header_float(s, n, 1, "Dummy", -1.0f, &err, &status);
    for (const auto& [key, value] : header)
      wib_write_header_string(s, n, 1, key.c_str(), value.c_str(), &err, &status);
    wib_write_data_raw(s, n, 1, dim, stored.data(), data_type, 0, wib_byteorder(), 1, &err,
                       &status);
    ASSERT_EQ(status, 0);
  }
  wib_close_data_file(s, &err, &status);
  ASSERT_EQ(status, 0);
}

// The data of the images of memory 1 of a file, read through the library
// as the machine type given (of `size` bytes), one string an image; empty
// when the file cannot be read.
inline std::vector<std::string> ImageBytes(const std::string& path, int machine_type = MFloat,
                                           size_t size = sizeof(float)) {
  testutil::Capture quiet(stderr);
  int err = 0, status = 0;
  const long s = wib_open_data_file(path.c_str(), "read", &err, &status);
  if (s < 0) return {};
  std::vector<std::string> images;
  long min = 0, max = -1;
  wib_search_minmax_number(s, 1, &min, &max, &err, &status);
  for (long n = min; n <= max; n++) {
    long* dim = nullptr;
    size_t bytes = 0;
    void* data = nullptr;
    wib_read_data(s, n, 1, &dim, &bytes, &data, machine_type, &err, &status);
    images.push_back(status ? "" : std::string(static_cast<const char*>(data),
                                                 wib_dim_product(dim) * size));
  }
  wib_close_data_file(s, &err, &status);
  return images;
}

// The images one after the other.
inline std::string Joined(const std::vector<std::string>& images) {
  std::string all;
  for (const std::string& image : images) all += image;
  return all;
}

// The lines " (N pixels changed)" of a run.
inline std::string Changed(const std::string& out) {
  std::string lines;
  for (size_t at = out.find(" ("); at != std::string::npos; at = out.find(" (", at + 1)) {
    const size_t end = out.find('\n', at);
    if (out.compare(at, end - at, " (") == 0 || out.find("pixels changed", at) > end) continue;
    lines += out.substr(at, end - at + 1);
  }
  return lines;
}

// A scratch directory in which kelo_filter, the tools and Debian's Python
// run.  Libraries that load with the programs allocate memory they never
// free (a filter plugin HDF5 loads, 8 bytes in its constructor; CBFlib on
// some files): the programs run here leave allocations made while libraries
// load and those inside CBFlib out of their leak report (sanitizer builds
// only; every other allocation is checked).  Options the caller set stay in
// force: a caller that turned leak detection off, for an interpreter it
// preloads the sanitizer into, keeps it off.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(File("lsan.supp"), "leak:_dl_init\nleak:libcbf.so\n");
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    AddOption("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
    AddOption("LSAN_OPTIONS", "suppressions=" + File("lsan.supp"));
  }
  void TearDown() override {
    unsetenv("ASAN_OPTIONS");
    unsetenv("LSAN_OPTIONS");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  static void AddOption(const char* name, const std::string& option) {
    const char* value = getenv(name);
    std::string options = value && *value ? std::string(value) + ":" + option : option;
    setenv(name, options.c_str(), 1);
  }
  std::string File(const std::string& name) const { return dir_.file(name); }
  testutil::RunResult Run(const std::string& command) {
    return testutil::Run(command, "", dir_.path());
  }
  testutil::RunResult Filter(const std::string& words) {
    return Run("'" KELO_FILTER_EXE "' " + words);
  }
  testutil::RunResult Tool(const std::string& tool, const std::string& words) {
    return Run("'" KELO_BUILD_DIR "/tools/" + tool + "' " + words);
  }
  // Runs a Python script with Debian's Python in the scratch directory.
  testutil::RunResult Python(const std::string& script) {
    testutil::WriteFile(File("script.py"), script);
    return Run("/usr/bin/python3 script.py");
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  testutil::TempDir dir_;
};

}  // namespace foreign

#endif
