// kelo_filter, wibinfo and make_sample_series on HDF5/NeXus files, read and
// written through the Wib library: series made by h5py (Debian's Python)
// filter to the images the same frames give from Wib files, bit for bit;
// outputs are found by h5py through the NeXus default rule and take further
// images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteFile;

const std::string Exe = KELO_FILTER_EXE;
const std::string Tools = std::string(KELO_BUILD_DIR) + "/tools/";

constexpr long D1 = 12, D2 = 8, Frames = 4;

// Pixel i of frame n (from 1): a background with a spike.
double Value(long n, long i) {
  return 50.0 + static_cast<double>((i * 7 + n * 13) % 11) + (i == (n * 5) % (D1 * D2) ? 500 : 0);
}

// A value as the data type stores it (the values are whole numbers).
std::string Stored(long data_type, double value) {
  auto bytes = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  switch (data_type) {
    case UnsignedShort: return bytes(static_cast<uint16_t>(value));
    case UnsignedInteger: return bytes(static_cast<uint32_t>(value));
    case SignedInteger: return bytes(static_cast<int32_t>(value));
    default: return bytes(static_cast<float>(value));
  }
}

// The frames as a Wib file of the data type given.
void WriteWib(const std::string& path, long data_type) {
  int err = 0, status = 0;
  const long s = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  for (long n = 1; n <= Frames; n++) {
    std::string stored;
    for (long i = 0; i < D1 * D2; i++) stored += Stored(data_type, Value(n, i));
    const long dim[3] = {2, D1, D2};
    wib_write_header_float(s, n, 1, "Dummy", -1.0f, &err, &status);
    wib_write_data_raw(s, n, 1, dim, stored.data(), data_type, 0, wib_byteorder(), 1, &err,
                       &status);
    ASSERT_EQ(status, 0);
  }
  wib_close_data_file(s, &err, &status);
  ASSERT_EQ(status, 0);
}

// The data of the images of memory 1 of a file as float bytes, read
// through the library; empty when it cannot be read.
std::vector<std::string> ImageBytes(const std::string& path) {
  testutil::Capture quiet(stderr);
  int err = 0, status = 0;
  const long s = wib_open_data_file(path.c_str(), "read", &err, &status);
  if (s < 0) return {};
  std::vector<std::string> images;
  long min = 0, max = -1;
  wib_search_minmax_number(s, 1, &min, &max, &err, &status);
  for (long n = min; n <= max; n++) {
    long* dim = nullptr;
    size_t size = 0;
    void* data = nullptr;
    wib_read_data(s, n, 1, &dim, &size, &data, MFloat, &err, &status);
    images.push_back(status ? "" : std::string(static_cast<const char*>(data),
                                                 wib_dim_product(dim) * sizeof(float)));
  }
  wib_close_data_file(s, &err, &status);
  return images;
}

// The lines " (N pixels changed)" of a run.
std::string Changed(const std::string& out) {
  std::string lines;
  for (size_t at = out.find(" ("); at != std::string::npos; at = out.find(" (", at + 1)) {
    const size_t end = out.find('\n', at);
    if (out.compare(at, end - at, " (") == 0 || out.find("pixels changed", at) > end) continue;
    lines += out.substr(at, end - at + 1);
  }
  return lines;
}

class Hdf5Runs : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KELO_WITH_HDF5
    GTEST_SKIP() << "this build has no HDF5 component";
#endif
    if (testutil::Run("/usr/bin/python3 -c 'import h5py, hdf5plugin'").exit_code != 0)
      GTEST_SKIP() << "python3-h5py and python3-hdf5plugin are missing";
    // A filter plugin HDF5 loads allocates 8 bytes in its constructor that it
    // never frees: the programs run here leave allocations made while
    // libraries load out of their leak report (sanitizer builds only; every
    // other allocation is checked). Options the caller set stay in force:
    // a caller that turned leak detection off, for an interpreter it
    // preloads the sanitizer into, keeps it off.
    testutil::WriteFile(File("lsan.supp"), "leak:_dl_init\n");
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    AddOption("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
    AddOption("LSAN_OPTIONS", "suppressions=" + File("lsan.supp"));
  }
  static void AddOption(const char* name, const std::string& option) {
    const char* value = getenv(name);
    std::string options = value && *value ? std::string(value) + ":" + option : option;
    setenv(name, options.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ASAN_OPTIONS");
    unsetenv("LSAN_OPTIONS");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
  std::string File(const std::string& name) const { return dir_.file(name); }
  RunResult Run(const std::string& command) { return testutil::Run(command, "", dir_.path()); }
  RunResult Filter(const std::string& words) { return Run("'" + Exe + "' " + words); }
  // Runs a Python script with h5py in the scratch directory.
  RunResult Python(const std::string& script) {
    WriteFile(File("script.py"), script);
    return Run("/usr/bin/python3 script.py");
  }
  // The frames as a NeXus series made by h5py: dataset at path, with
  // compression "", "gzip" or "bslz4".
  void WriteHdf5(const std::string& name, const std::string& dtype, const std::string& path,
                 const std::string& compression) {
    const RunResult r = Python(
        "import h5py, hdf5plugin, numpy as np\n"
        "D1, D2, F = " + std::to_string(D1) + ", " + std::to_string(D2) + ", " +
        std::to_string(Frames) + "\n"
        "i = np.arange(D1 * D2)\n"
        "frames = np.array([50.0 + (i * 7 + n * 13) % 11 + np.where(i == (n * 5) % (D1 * D2), "
        "500, 0) for n in range(1, F + 1)]).reshape(F, D2, D1)\n"
        "extra = {'gzip': dict(compression='gzip'), 'bslz4': hdf5plugin.Bitshuffle(cname='lz4'),"
        " '': {}}['" + compression + "']\n"
        "with h5py.File('" + name + "', 'w') as f:\n"
        "    f.attrs['default'] = 'entry'\n"
        "    entry = f.create_group('entry')\n"
        "    entry.attrs['NX_class'] = 'NXentry'\n"
        "    entry.attrs['default'] = 'data'\n"
        "    data = entry.create_group('data')\n"
        "    data.attrs['NX_class'] = 'NXdata'\n"
        "    data.attrs['signal'] = 'data'\n"
        "    f.create_dataset('" + path + "', data=frames.astype('" + dtype + "'), "
        "chunks=(1, D2, D1), **extra)\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  testutil::TempDir dir_;
};

TEST_F(Hdf5Runs, FramesOfAnHdf5SeriesFilterAsTheSameFramesOfAWibFile) {
  struct Case {
    const char* what;
    const char* dtype;
    long data_type;
    const char* compression;
    std::string dataset;  // the path given with "::" ("": the default rule)
    std::string range;
  } cases[] = {
      {"uint16", "uint16", UnsignedShort, "", "", ""},
      {"uint32, bitshuffle/LZ4", "uint32", UnsignedInteger, "bslz4", "", ""},
      {"float32, gzip", "float32", FloatValue, "gzip", "", ""},
      {"int32, a dataset named, images 2 to 3", "int32", SignedInteger, "",
       "/entry/other/frames", ",2,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.dataset.empty() ? "/entry/data/data" : c.dataset;
    WriteHdf5("in.h5", c.dtype, path, c.compression);
    WriteWib(File("in.wib"), c.data_type);
    const std::string part = c.dataset.empty() ? "" : "::" + c.dataset;
    const RunResult h = Filter("-omod n -odum -1 in.h5" + part + c.range + " from_h5.wib");
    ASSERT_EQ(h.exit_code, 0) << h.err;
    const RunResult w = Filter("-omod n -odum -1 in.wib" + c.range + " from_wib.wib");
    ASSERT_EQ(w.exit_code, 0) << w.err;
    EXPECT_NE(Changed(h.out), "");
    EXPECT_EQ(Changed(h.out), Changed(w.out));
    const std::vector<std::string> from_h5 = ImageBytes(File("from_h5.wib"));
    EXPECT_EQ(from_h5.size(), c.range.empty() ? 4u : 2u);
    EXPECT_TRUE(from_h5 == ImageBytes(File("from_wib.wib"))) << "the images differ";
  }
}

TEST_F(Hdf5Runs, AnHdf5OutputIsFoundByTheNexusRuleAndTakesMoreImages) {
  WriteWib(File("in.wib"), FloatValue);
  ASSERT_EQ(Filter("in.wib ref.wib").exit_code, 0);
  const std::vector<std::string> reference = ImageBytes(File("ref.wib"));
  ASSERT_EQ(reference.size(), 4u);

  RunResult r = Filter("in.wib out.h5 1 2");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ImageBytes(File("out.h5")),
            std::vector<std::string>(reference.begin(), reference.begin() + 2));
  // The default adds to an existing output: the file is built anew beside
  // it with the images it held.
  r = Filter("in.wib out.h5 3 4");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ImageBytes(File("out.h5")), reference);
  EXPECT_FALSE(testutil::Run("test -e '" + File("out.h5.kelo-tmp") + "'").exit_code == 0);

  // h5py finds the data by the default attributes.
  r = Python(
      "import h5py, numpy as np\n"
      "f = h5py.File('out.h5', 'r')\n"
      "entry = f[f.attrs['default']]\n"
      "group = entry[entry.attrs['default']]\n"
      "data = group[group.attrs['signal']]\n"
      "print(data.shape, data.dtype)\n"
      "open('out.raw', 'wb').write(np.ascontiguousarray(data[...]).tobytes())\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "(4, 8, 12) float32\n");
  EXPECT_TRUE(ReadFile(File("out.raw")) ==
              reference[0] + reference[1] + reference[2] + reference[3]);

  // A run that fails leaves the file as it was.
  const std::string before = ReadFile(File("out.h5"));
  r = Filter("in.wib,5,5 out.h5");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(ReadFile(File("out.h5")) == before);
}

TEST_F(Hdf5Runs, WibinfoListsTheImagesOfAnHdf5File) {
  WriteHdf5("in.h5", "uint16", "/entry/data/data", "");
  const RunResult r = Run("'" + Tools + "wibinfo' in.h5");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const char* const line =
      "1.Image.Psd              1      1      12x8        UnsignedShort   LowByteFirst  None"
      "            -           -       -          ok\n";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n4.Image.Psd "), std::string::npos) << r.out;
}

TEST_F(Hdf5Runs, MakeSampleSeriesWritesHdf5ByName) {
  for (const char* name : {"s.h5", "s.wib"}) {
    const RunResult r = Run("'" + Tools + "make_sample_series' " + name + " 2 16 12");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ASSERT_EQ(ReadFile(File("s.h5")).compare(0, 4, "\x89HDF"), 0);
  EXPECT_EQ(ImageBytes(File("s.h5")), ImageBytes(File("s.wib")));
  ASSERT_EQ(ImageBytes(File("s.h5")).size(), 2u);
}

}  // namespace
