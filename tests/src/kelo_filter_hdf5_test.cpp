// kelo_filter, wibinfo and make_sample_series on HDF5/NeXus files, read and
// written through the Wib library: series made by h5py (Debian's Python)
// filter to the images the same frames give from Wib files, bit for bit;
// outputs are found by h5py through the NeXus default rule and take further
// images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foreign_runs.h"
#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

using foreign::Changed;
using foreign::ImageBytes;
using foreign::WriteWib;
using testutil::ReadFile;
using testutil::RunResult;

class Hdf5Runs : public foreign::Runs {
 protected:
  void SetUp() override {
#ifndef KELO_WITH_HDF5
    GTEST_SKIP() << "this build has no HDF5 component";
#endif
    if (testutil::Run("/usr/bin/python3 -c 'import h5py, hdf5plugin'").exit_code != 0)
      GTEST_SKIP() << "python3-h5py and python3-hdf5plugin are missing";
    foreign::Runs::SetUp();
  }
  // The frames as a NeXus series made by h5py: dataset at path, with
  // compression "", "gzip" or "bslz4".
  void WriteHdf5(const std::string& name, const std::string& dtype, const std::string& path,
                 const std::string& compression) {
    const RunResult r = Python(
        "import sys, h5py, hdf5plugin\n"
        "sys.path.insert(0, '" + foreign::kSourceDir + "')\n"
        "from format_frames import D1, D2, frames\n"
        "frames = frames('float64', 500)\n"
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
  // The filters h5py lists for the data and the variances of out.h5, whose
  // four images must be those of plain.h5 (else ""): read by h5py, since a
  // compressed file opened in this process would have the filter plugin's
  // allocation reported as a leak.
  std::string OutputFilters() {
    const RunResult r = Python(
        "import h5py, hdf5plugin, numpy as np\n"
        "f, plain = h5py.File('out.h5', 'r'), h5py.File('plain.h5', 'r')\n"
        "data, variance = f['entry/data/data'], f['entry/data/variance']\n"
        "print(sorted(data._filters), sorted(variance._filters))\n"
        "assert data.shape == (4, 8, 12)\n"
        "assert np.array_equal(data[...], plain['entry/data/data'][...])\n"
        "assert np.array_equal(variance[...], plain['entry/data/variance'][...])\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? r.out : "";
  }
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

// With more than one thread the image loop has the next frame of a
// compressed series decompressed while it filters the current one: the
// images written are the same for any number of threads, into Wib and into
// HDF5, whether the loop steps through the frames one by one, by two, or
// over a part of them.
TEST_F(Hdf5Runs, TheSameImagesForAnyNumberOfThreads) {
  struct Case {
    const char* what;
    const char* dtype;
    const char* compression;
    std::string words;
  } cases[] = {
      {"uint32, bitshuffle/LZ4, into Wib", "uint32", "bslz4", "in.h5 out.wib"},
      {"uint32, bitshuffle/LZ4, into HDF5", "uint32", "bslz4", "in.h5 out.h5"},
      {"float32, gzip, images 2 to 4 into HDF5", "float32", "gzip", "in.h5,2,4 out.h5"},
      {"uint16, bitshuffle/LZ4, every second image", "uint16", "bslz4", "in.h5,1,4,2 out.wib"},
      {"int32, uncompressed, with variances", "int32", "", "+var in.h5 out.h5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHdf5("in.h5", c.dtype, "/entry/data/data", c.compression);
    const std::string output = c.words.find("out.h5") != std::string::npos ? "out.h5" : "out.wib";
    std::vector<std::string> one;
    for (const char* threads : {"1", "2", "3"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      testutil::Run("rm -f '" + File(output) + "'");
      const RunResult r =
          Run(std::string("KELO_THREADS=") + threads + " '" KELO_FILTER_EXE "' -omod n " + c.words);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const std::vector<std::string> images = ImageBytes(File(output));
      EXPECT_FALSE(images.empty());
      if (one.empty())
        one = images;
      else
        EXPECT_TRUE(images == one) << "the images differ from those of one thread";
    }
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

// -cmpr chooses the filter of an HDF5 output's datasets (z, zlib, as
// gzip: deflate); images added to the file without -cmpr keep its
// compression (the images it held and the new ones).  h5py reads the images
// back as those of an uncompressed output.  bslz4 is refused for a Wib
// output, which is then not made.
TEST_F(Hdf5Runs, CmprChoosesTheCompressionOfAnHdf5Output) {
  WriteWib(File("in.wib"), FloatValue);
  ASSERT_EQ(Filter("-omod n +var in.wib plain.h5").exit_code, 0);
  struct Case {
    const char* options;  // of the run that writes the file
    const char* added;    // of a run that adds images 3 and 4 to images 1 and 2; none: one run
    const char* filters;  // the filters h5py lists for the data and the variances
  } cases[] = {
      {"-cmpr bslz4", nullptr, "['32008'] ['32008']"},
      {"-cmpr Bslz4", nullptr, "['32008'] ['32008']"},
      {"-cmpr gzip", nullptr, "['gzip'] ['gzip']"},
      {"-cmpr z", nullptr, "['gzip'] ['gzip']"},  // deflate chunks are zlib streams
      {"-cmpr none", nullptr, "[] []"},
      {"-cmpr bslz4", "", "['32008'] ['32008']"},
      {"-cmpr gzip", "", "['gzip'] ['gzip']"},
      {"", "", "[] []"},
      {"-cmpr gzip", "-cmpr none", "[] []"},
      {"-cmpr bslz4", "-cmpr gzip", "['gzip'] ['gzip']"},
      {"", "-cmpr bslz4", "['32008'] ['32008']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.added ? std::string(" then ") + c.added : ""));
    RunResult r = Filter(std::string("-omod n +var ") + c.options + " in.wib out.h5" +
                         (c.added ? " 1 2" : ""));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (c.added) {
      r = Filter(std::string("+var ") + c.added + " in.wib out.h5 3 4");
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_EQ(OutputFilters(), std::string(c.filters) + "\n");
  }
  const RunResult r = Filter("-omod n -cmpr bslz4 in.wib out.wib");
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_NE(r.err.find("out.wib: the compression Bslz4 is one of HDF5 files, not of Wib files\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(testutil::Run("test -e '" + File("out.wib") + "'").exit_code == 0);
}

TEST_F(Hdf5Runs, WibinfoListsTheImagesOfAnHdf5File) {
  WriteHdf5("in.h5", "uint16", "/entry/data/data", "");
  const RunResult r = Tool("wibinfo", "in.h5");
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
    const RunResult r = Tool("make_sample_series", std::string(name) + " 2 16 12");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ASSERT_EQ(ReadFile(File("s.h5")).compare(0, 4, "\x89HDF"), 0);
  EXPECT_EQ(ImageBytes(File("s.h5")), ImageBytes(File("s.wib")));
  ASSERT_EQ(ImageBytes(File("s.h5")).size(), 2u);
}

}  // namespace
