// Whole runs with 1, 2 and 8 threads: standard output, standard error, exit
// code and every file written are the same byte for byte, for a table of
// runs; the thread option and its environment variable; a gzip output that
// the system's gzip unpacks to the uncompressed output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kelopack/KeloError.h"
#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

const std::string Exe = KELO_FILTER_EXE;
const std::string SampleSeries = std::string(KELO_BUILD_DIR) + "/tools/make_sample_series";

// The files of a run, by name, and what it printed.
struct Outcome {
  testutil::RunResult run;
  std::vector<std::string> files;
};

// count images of d1 x d2 pixels with variance blocks: noise, spikes, a few
// dummies, and variances of which some are unknown (-1).
void WriteWithVariances(const std::string& path, long count, long d1, long d2) {
  std::mt19937 gen(3);
  std::normal_distribution<float> noise(100.0f, 10.0f);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  int err = 0, status = 0;
  const long stream = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  const long dim[3] = {2, d1, d2};
  for (long n = 1; n <= count; ++n) {
    std::vector<float> data(d1 * d2), var(d1 * d2);
    for (long k = 0; k < d1 * d2; ++k) {
      data[k] = noise(gen) + (u(gen) < 0.01f ? 900.0f : 0.0f);
      if (u(gen) < 0.01f) data[k] = -1.0f;
      var[k] = u(gen) < 0.02f ? -1.0f : data[k] * u(gen);
    }
    wib_write_header_float(stream, n, 1, "Dummy", -1.0f, &err, &status);
    wib_write_header_float(stream, n, 1, "PSize_1", 7.5e-5f, &err, &status);
    wib_write_header_float(stream, n, 1, "PSize_2", 7.5e-5f, &err, &status);
    wib_write_data(stream, n, 1, dim, data.data(), MFloat, &err, &status);
    wib_write_header_float(stream, n, -1, "Dummy", -1.0f, &err, &status);
    wib_write_data(stream, n, -1, dim, var.data(), MFloat, &err, &status);
    ASSERT_EQ(status, 0);
  }
  wib_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, 0);
}

class FilterThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    // Images large enough to be split into bands of rows (three, whatever
    // more threads are asked for) and into pieces when compressed (more
    // than are compressed at a time for the variance runs): 3 images, and
    // 2 with variance blocks.
    const std::string make = "'" + SampleSeries + "' ";
    ASSERT_EQ(std::system((make + dir_->file("in.wib") + " 3 601 421 5 >/dev/null").c_str()), 0);
    WriteWithVariances(dir_->file("v.wib"), 2, 520, 403);
  }
  static void TearDownTestSuite() { delete dir_; }

  // Runs words in a fresh directory that holds the inputs, with the
  // environment prefix env; returns what it printed and the bytes of the
  // files it was to write.
  Outcome RunIn(const std::string& env, const std::string& words,
                const std::vector<std::string>& outputs) {
    testutil::TempDir work;
    std::system(("ln -s '" + dir_->file("in.wib") + "' '" + work.file("in.wib") + "'").c_str());
    std::system(("ln -s '" + dir_->file("v.wib") + "' '" + work.file("v.wib") + "'").c_str());
    Outcome o;
    o.run = testutil::Run(env + " " + Exe + " " + words, "", work.path());
    for (const std::string& name : outputs) o.files.push_back(testutil::ReadFile(work.file(name)));
    return o;
  }

  static testutil::TempDir* dir_;
};
testutil::TempDir* FilterThreads::dir_ = nullptr;

struct Case {
  const char* name;
  const char* words;
  std::vector<std::string> outputs;
};

const Case kCases[] = {
    {"default", "in.wib out.wib", {"out.wib"}},
    {"no dummy, borders", "-odum 0 -odim 900 700 -ooff 40 -25 in.wib out.wib", {"out.wib"}},
    {"mode 1, mask file", "-mode 1 -rmsk 2 -chi2 3 +msk -mnam m.wib in.wib out.wib",
     {"out.wib", "m.wib"}},
    {"two passes, map of replaced pixels", "-npas 2 +bad -bnam b.wib in.wib out.wib",
     {"out.wib", "b.wib"}},
    {"variances made", "+var in.wib out.wib", {"out.wib"}},
    {"variances read", "-ooff 0.25 0 v.wib out.wib", {"out.wib"}},
    {"shift", "-ooff 0.5 0.5 in.wib out.wib", {"out.wib"}},
    {"shift with variances", "+var -ooff 0.3 -0.7 in.wib out.wib", {"out.wib"}},
    {"rebinning", "-opix 1.3e-4 1.1e-4 -rsys real in.wib out.wib", {"out.wib"}},
    {"rebinning, antialiased", "+aa +var -opix 5e-5 1.3e-4 -rsys real in.wib out.wib",
     {"out.wib"}},
    {"weighted variances", "+vw -opix 1.3e-4 1.3e-4 -rsys real v.wib out.wib", {"out.wib"}},
    {"series summed", "-oinc 0 in.wib out.wib", {"out.wib"}},
    {"gzip file", "-omod n +var in.wib out.wib.gz", {"out.wib.gz"}},
    {"zlib file", "-omod n in.wib out.wib.Z", {"out.wib.Z"}},
    {"gzip blocks", "-cmpr gzip +var in.wib out.wib", {"out.wib"}},
    {"failure", "in.wib out.wib 1 3 1 -1 100 100 4 4 1 4 5 x", {"out.wib"}},
};

TEST_F(FilterThreads, SameBytesForAnyNumberOfThreads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome one = RunIn("KELO_THREADS=1", c.words, c.outputs);
    if (std::string(c.name) != "failure") {
      EXPECT_EQ(one.run.exit_code, 0) << one.run.err;
      for (const std::string& f : one.files) EXPECT_GT(f.size(), 1000u);
    }
    for (const char* env : {"KELO_THREADS=2", "KELO_THREADS=8"}) {
      SCOPED_TRACE(env);
      const Outcome more = RunIn(env, c.words, c.outputs);
      EXPECT_EQ(more.run.exit_code, one.run.exit_code);
      EXPECT_EQ(more.run.out, one.run.out);
      EXPECT_EQ(more.run.err, one.run.err);
      for (size_t k = 0; k < c.outputs.size(); ++k)
        EXPECT_TRUE(more.files[k] == one.files[k]) << c.outputs[k] << " differs";
    }
  }
}

// The option sets the threads like the variable and, not being part of the
// processing, stays out of the history line: the files are those of a run
// without it.
TEST_F(FilterThreads, OptionAndVariable) {
  const Outcome plain = RunIn("", "+var in.wib out.wib", {"out.wib"});
  ASSERT_EQ(plain.run.exit_code, 0);
  // The option wins over the variable, also over a bad one.
  for (const char* env : {"KELO_THREADS=2", "KELO_THREADS=two", "KELO_THREADS=0"}) {
    for (const char* words : {"--threads 8 +var in.wib out.wib", "+var --threads=1 in.wib out.wib",
                              "+var in.wib out.wib --threads 3"}) {
      SCOPED_TRACE(std::string(env) + " " + words);
      const Outcome o = RunIn(env, words, {"out.wib"});
      EXPECT_EQ(o.run.exit_code, 0) << o.run.err;
      EXPECT_EQ(o.run.out, plain.run.out);
      EXPECT_TRUE(o.files[0] == plain.files[0]);
    }
  }

  struct Bad {
    const char* env;
    const char* words;
    const char* message;
  } bad[] = {
      {"KELO_THREADS=0", "", "KELO_THREADS"},
      {"KELO_THREADS=two", "", "KELO_THREADS"},
      {"", "--threads 0", "--threads"},
      {"", "--threads=-2", "--threads"},
      {"", "--threads 1025", "--threads"},
      {"", "--threads", "--threads"},
      {"KELO_THREADS=2", "--threads 2 --threads 0", "--threads"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.env) + " " + b.words);
    const Outcome o = RunIn(b.env, std::string(b.words) + " in.wib out.wib", {"out.wib"});
    EXPECT_EQ(o.run.exit_code, NoIntegerNumber);
    EXPECT_EQ(o.run.out, "");
    EXPECT_NE(o.run.err.find(b.message), std::string::npos) << o.run.err;
    EXPECT_EQ(o.files[0], "");  // nothing written
  }
}

// A gzip file unpacked by the system's gzip is the file the same run writes
// uncompressed (names of equal length keep the history lines in place).
TEST_F(FilterThreads, SystemGzipUnpacksTheCompressedOutput) {
  const Outcome gz = RunIn("KELO_THREADS=2", "-omod n +var in.wib x.wib.gz", {"x.wib.gz"});
  const Outcome plain = RunIn("KELO_THREADS=2", "-omod n +var in.wib xyz1.wib", {"xyz1.wib"});
  ASSERT_EQ(gz.run.exit_code, 0);
  ASSERT_EQ(plain.run.exit_code, 0);
  testutil::TempDir tmp;
  testutil::WriteFile(tmp.file("x.wib.gz"), gz.files[0]);
  const auto unpacked = testutil::Run("gzip -dk x.wib.gz", "", tmp.path());
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  std::string expected = plain.files[0];
  size_t at = 0, replaced = 0;
  while ((at = expected.find("xyz1.wib", at)) != std::string::npos) {
    expected.replace(at, 8, "x.wib.gz");
    ++replaced;
  }
  EXPECT_GT(replaced, 0u);
  EXPECT_TRUE(testutil::ReadFile(tmp.file("x.wib")) == expected);
  EXPECT_LT(gz.files[0].size(), plain.files[0].size());
}

}  // namespace
