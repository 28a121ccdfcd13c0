// Whole runs of the program under faults: one I/O error injected at the
// N-th read, seek, write or sync of a file (N = 1, 2, ... until a run sees
// no fault, strace's fault injection), a full disk at every block of an
// append, damaged and truncated outputs, two writers at once, files under
// other names, a failing input under "new" and under a compressed output, a
// pipe as output.  Every run is checked against invariants rather than one
// expected outcome: the images that were in a file before are byte for byte
// there afterwards, the file holds only complete images (each as a clean
// run writes it), and the exit code is 0 only when the run did all it was
// asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kelopack/KeloError.h"
#include "wibpack/cmpr.h"
#include "testutil.h"
#include "testutil_wib.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

using testutil::Exists;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteFile;

const std::string Exe = KELO_FILTER_EXE;

// Small images with headers of 512 bytes (the input here, the outputs by
// -mhs 512) keep each run short and the number of its reads small: the
// fault loops run the program a few hundred times.
constexpr long D1 = 12, D2 = 8;
const std::string Small = "-mhs 512 ";

// The header keys of the input besides "Dummy" ("Title" differs between
// images).
const char* const GeometryKeys[] = {"Center_1", "Center_2", "PSize_1", "PSize_2",
                                    "SampleDistance", "WaveLength", "Title"};

void WriteInput(const std::string& path, long count, bool geometry = false) {
  int err = 0, status = 0;
  wib_set_minimumheadersize(512);
  long s = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  for (long n = 1; n <= count; n++) {
    std::vector<float> data(D1 * D2);
    for (size_t i = 0; i < data.size(); i++) data[i] = 50.0f + (i * 7 + n * 13) % 11;
    data[(n * 5) % data.size()] += 500.0f;  // a spike
    const long dim[3] = {2, D1, D2};
    wib_write_header_float(s, n, 1, "Dummy", -1.0f, &err, &status);
    if (geometry) {
      const std::string title = "image " + std::to_string(n);
      const char* const values[] = {"6.25", "3.5", "7.5e-05", "7.5e-05", "0.25", "1e-10",
                                    title.c_str()};
      for (size_t k = 0; k < sizeof values / sizeof *values; k++)
        wib_write_header_string(s, n, 1, GeometryKeys[k], values[k], &err, &status);
    }
    wib_write_data(s, n, 1, dim, data.data(), MFloat, &err, &status);
    ASSERT_EQ(status, 0);
  }
  wib_close_data_file(s, &err, &status);
  wib_set_minimumheadersize(MINIMUM_HEADERSIZE_OUT);
  ASSERT_EQ(status, 0);
}

// The image numbers a file holds; -1 for a block that does not read, {-2}
// when the file cannot be opened.
std::vector<long> Images(const std::string& path) { return testutil::ImageNumbers(path); }

// Where the blocks of a file start, and its end.
std::vector<size_t> Boundaries(const std::string& bytes) {
  std::vector<size_t> at = testutil::BlockStarts(bytes);
  at.push_back(bytes.size());
  return at;
}

// strace in front of a command; the leak checker of a sanitizer build
// cannot work under it and is switched off for the traced run.
const std::string Strace = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace ";

bool Usable(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override { WriteInput(File("in.wib"), 4); }
  void TearDown() override { wib_free_data_file(); }
  std::string File(const std::string& name) const { return dir_.file(name); }
  RunResult Run(const std::string& words, const std::string& wrapper = "") {
    return testutil::Run(wrapper + " '" + Exe + "' " + Small + words, "", dir_.path());
  }
  // strace must be there and allowed to trace.
  void NeedStrace() {
    if (!Usable("strace -qq -e trace=none true"))
      GTEST_SKIP() << "strace cannot run here (.ci/install-deps installs it; tracing must be "
                      "allowed)";
  }
  // The run under strace with the n-th call of syscall on path failing
  // with error; *pfault tells whether a call failed.
  RunResult RunWithFault(const std::string& words, const std::string& syscall,
                         const std::string& error, int n, const std::string& path, bool* pfault) {
    const std::string log = File("strace.log");
    unlink(log.c_str());
    RunResult r = Run(words, Strace + "-f -qq -o '" + log + "' -e trace=" + syscall +
                                 " -e inject=" + syscall + ":error=" + error +
                                 ":when=" + std::to_string(n) + " -P '" + path + "'");
    *pfault = ReadFile(log).find("(INJECTED)") != std::string::npos;
    return r;
  }

  testutil::TempDir dir_;
};

// The states an output may be in after an append from before to after: the
// old bytes followed by complete blocks of the clean run.
bool ValidState(const std::string& bytes, const std::string& before, const std::string& after) {
  if (bytes.size() < before.size() || after.compare(0, bytes.size(), bytes) != 0) return false;
  for (size_t b : Boundaries(after))
    if (b == bytes.size()) return true;
  return false;
}

// ---------------------------------------------------------------------------
// One I/O error at every read, seek, write, sync and close of an output
// ---------------------------------------------------------------------------

TEST_F(FileSafety, OneIOErrorAnywhereInAnOutput) {
  NeedStrace();
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 2").exit_code, 0);
  const std::string before = ReadFile(out);
  ASSERT_EQ(Run("in.wib out.wib 3 4").exit_code, 0);
  const std::string after = ReadFile(out);

  for (const char* syscall : {"read", "lseek", "write", "fdatasync", "close"}) {
    const bool sync_or_close = !strcmp(syscall, "fdatasync") || !strcmp(syscall, "close");
    bool fault = true;
    int n = 1;
    for (; fault; n++) {
      SCOPED_TRACE(std::string(syscall) + " " + std::to_string(n));
      WriteFile(out, before);
      RunResult r = RunWithFault("in.wib out.wib 3 4", syscall, "EIO", n, out, &fault);
      const std::string bytes = ReadFile(out);
      EXPECT_TRUE(ValidState(bytes, before, after)) << r.err;
      if (r.exit_code == 0) {
        EXPECT_TRUE(bytes == after) << "exit 0 without all images";
      } else if (fault) {
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        // After a failed sync or close nothing tells which bytes reached
        // the disk: the images appended are cut off again.
        if (sync_or_close) {
          EXPECT_TRUE(bytes == before) << "images left after a failed " << syscall;
        }
      }
      if (!fault) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
      }
    }
    EXPECT_GT(n, 2) << syscall << " was never called";
  }
}

// A full disk (the file size limit) at every 128 bytes of an append: what
// an image could not finish is cut off again.
TEST_F(FileSafety, AFullDiskAtEveryBlockOfAnAppend) {
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 2").exit_code, 0);
  const std::string before = ReadFile(out);
  ASSERT_EQ(Run("in.wib out.wib 3 4").exit_code, 0);
  const std::string after = ReadFile(out);
  for (size_t limit = before.size(); limit <= after.size(); limit += 128) {
    SCOPED_TRACE(limit);
    WriteFile(out, before);
    RunResult r = Run("in.wib out.wib 3 4", "trap '' XFSZ; prlimit --fsize=" +
                                                std::to_string(limit) + " ");
    const std::string bytes = ReadFile(out);
    EXPECT_TRUE(ValidState(bytes, before, after)) << r.err;
    EXPECT_EQ(r.exit_code == 0, bytes == after) << r.err;
    if (limit < after.size()) {
      EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    }
  }
}

// The pixels of image n of a file read back through the library; empty
// when it cannot be read.
std::vector<float> Pixels(const std::string& path, long n) {
  testutil::Capture quiet(stderr);
  wibimage::File file(path.c_str(), "read");
  wibimage::FloatImage image;
  if (!file.is_open() || wibimage::read_float_image(file.stream(), n, 1, &image) != 0 ||
      image.dim[0] != 2)
    return {};
  return std::move(image.data);
}

// The values of GeometryKeys and "Dummy" of image n of a file, "?" where
// one cannot be read; empty when the file cannot be opened.
std::vector<std::string> HeaderValues(const std::string& path, long n) {
  testutil::Capture quiet(stderr);
  int err = 0, status = 0;
  long s = wib_open_data_file(path.c_str(), "read", &err, &status);
  if (s < 0) return {};
  std::vector<std::string> values;
  std::vector<const char*> keys(std::begin(GeometryKeys), std::end(GeometryKeys));
  keys.push_back("Dummy");
  for (const char* key : keys) {
    char value[WibMaxLinLen + 1];
    status = 0;
    const bool read = wib_read_header_line(s, n, 1, key, value, &err, &status) && status == 0;
    values.push_back(std::string(key) + " = " + (read ? value : "?"));
  }
  wib_close_data_file(s, &err, &status);
  return values;
}

// Images written again in place (-omod a): an I/O error at every write, or
// the process killed there, leaves each image old or new, never a mix that
// reads back without error.  A copy of the old bytes that a killed run
// leaves is put back by the next opening.
TEST_F(FileSafety, ARewriteInPlaceLeavesTheOldImageOrTheNew) {
  NeedStrace();
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 2").exit_code, 0);
  const std::string before = ReadFile(out);
  const std::string rewrite = "-omod a -chi2 1e30 in.wib out.wib 1 2";
  ASSERT_EQ(Run(rewrite).exit_code, 0);
  const std::string after = ReadFile(out);
  ASSERT_EQ(after.size(), before.size()) << "not rewritten in place";
  ASSERT_EQ(Boundaries(after), Boundaries(before));
  std::vector<float> old_pixels[3], new_pixels[3];
  for (long n = 1; n <= 2; n++) {
    WriteFile(out, before);
    old_pixels[n] = Pixels(out, n);
    WriteFile(out, after);
    new_pixels[n] = Pixels(out, n);
    ASSERT_FALSE(old_pixels[n].empty());
    ASSERT_NE(old_pixels[n], new_pixels[n]);
  }
  for (const char* fault : {"error=EIO", "signal=SIGKILL"}) {
    bool hit = true;
    for (int n = 1; hit; n++) {
      SCOPED_TRACE(std::string(fault) + " at write " + std::to_string(n));
      WriteFile(out, before);
      const std::string log = File("strace.log");
      unlink(log.c_str());
      RunResult r = Run(rewrite, Strace + "-f -qq -o '" + log + "' -e trace=write -e inject=write:" +
                                     fault + ":when=" + std::to_string(n) + " -P '" + out + "'");
      hit = ReadFile(log).find("(INJECTED)") != std::string::npos ||
            ReadFile(log).find("+++ killed") != std::string::npos;
      for (long k = 1; k <= 2; k++) {
        const std::vector<float> pixels = Pixels(out, k);
        EXPECT_TRUE(pixels == old_pixels[k] || pixels == new_pixels[k]) << "image " << k;
      }
      EXPECT_FALSE(Exists(out + ".kelo-undo"));
      // Each block, header and data, as one of the two runs wrote it.
      const std::string bytes = ReadFile(out);
      ASSERT_EQ(bytes.size(), before.size());
      const std::vector<size_t> blocks = Boundaries(before);
      for (size_t k = 0; k + 1 < blocks.size(); k++) {
        const size_t at = blocks[k], len = blocks[k + 1] - at;
        EXPECT_TRUE(bytes.compare(at, len, before, at, len) == 0 ||
                    bytes.compare(at, len, after, at, len) == 0)
            << "block " << k + 1 << " is neither old nor new";
      }
      if (r.exit_code == 0) {
        EXPECT_TRUE(ReadFile(out) == after) << "exit 0 without all images";
      }
    }
  }
}

// An HDF5 output that takes more images is built anew beside it: an I/O
// error at every write, sync, close and rename of the new file, or the
// process killed at any of its writes, leaves the old file byte for byte;
// exit 0 means every image is in the file with its header values (HDF5
// writes those last, while the file is closed).  A failed run leaves no
// scratch file (a killed one may, and the next run replaces it) and ends
// with its status, never a crash.
TEST_F(FileSafety, AnHdf5OutputIsTheOldFileOrTheCompleteNewOne) {
#ifndef KELO_WITH_HDF5
  GTEST_SKIP() << "this build has no HDF5 component";
#endif
  NeedStrace();
  const std::string out = File("out.h5");
  const std::string temp = out + ".kelo-tmp";
  WriteInput(File("in.wib"), 4, true);
  ASSERT_EQ(Run("in.wib out.h5 1 2").exit_code, 0);
  const std::string before = ReadFile(out);
  ASSERT_EQ(Run("in.wib out.h5 3 4").exit_code, 0);
  std::vector<float> after[5];
  std::vector<std::string> after_header[5];
  for (long n = 1; n <= 4; n++) {
    ASSERT_FALSE((after[n] = Pixels(out, n)).empty());
    after_header[n] = HeaderValues(out, n);
    ASSERT_EQ(after_header[n][0], "Center_1 = 6.25");
    ASSERT_EQ(after_header[n][6], "Title = image " + std::to_string(n));
  }
  struct Case {
    const char* syscall;
    const char* fault;
  } cases[] = {
      {"pwrite64", "error=EIO"}, {"fsync", "error=EIO"},          {"close", "error=EIO"},
      {"rename", "error=EIO"},   {"pwrite64", "signal=SIGKILL"},
  };
  for (const Case& c : cases) {
    bool hit = true;
    int n = 1;
    for (; hit; n++) {
      SCOPED_TRACE(std::string(c.syscall) + " " + c.fault + " at " + std::to_string(n));
      WriteFile(out, before);
      WriteFile(temp, "");  // the name strace watches
      const std::string log = File("strace.log");
      unlink(log.c_str());
      RunResult r = Run("in.wib out.h5 3 4",
                        Strace + "-f -qq -o '" + log + "' -e trace=" + c.syscall + " -e inject=" +
                            c.syscall + ":" + c.fault + ":when=" + std::to_string(n) + " -P '" +
                            temp + "'");
      const std::string trace = ReadFile(log);
      hit = trace.find("(INJECTED)") != std::string::npos ||
            trace.find("+++ killed") != std::string::npos;
      if (r.exit_code == 0) {
        for (long k = 1; k <= 4; k++) {
          EXPECT_TRUE(Pixels(out, k) == after[k]) << "image " << k;
          EXPECT_EQ(HeaderValues(out, k), after_header[k]) << "image " << k;
        }
        EXPECT_FALSE(Exists(temp)) << "a scratch file left behind";
      } else {
        EXPECT_TRUE(ReadFile(out) == before) << "the old file changed: " << r.err;
        if (!strcmp(c.fault, "error=EIO")) {
          EXPECT_TRUE(r.exit_code > 0 && r.exit_code < 128) << "a crash: " << r.err;
          EXPECT_FALSE(Exists(temp)) << "a scratch file left behind";
          EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        }
      }
    }
    EXPECT_GT(n, 2) << c.syscall << " was never called";
  }
}

// ---------------------------------------------------------------------------
// Damaged and truncated outputs
// ---------------------------------------------------------------------------

TEST_F(FileSafety, DamagedHeaderBytesInBlockTwoOfThree) {
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 3").exit_code, 0);
  const std::string good = ReadFile(out);
  const size_t two = Boundaries(good)[1];
  struct Case {
    const char* what;
    size_t at;
    std::string to;
  } cases[] = {
      {"lost '{'", two, " "},
      {"lost end marker", good.find("\r\n}\n", two) + 2, "x"},
      {"bad byte in a format key", good.find("WIB_BinarySize", two) + 3, "\x01"},
      {"bad binary size", good.find("WIB_BinarySize = ", two) + 17, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes.replace(c.at, c.to.size(), c.to);
    WriteFile(out, bytes);
    RunResult r = Run("in.wib out.wib 4 4");
    EXPECT_EQ(r.exit_code, ExternalErrorReport);
    EXPECT_TRUE(ReadFile(out) == bytes) << "the file changed";
    const size_t at = r.err.find("ERROR: " + out + " is damaged at byte ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t pos = std::stoul(r.err.substr(r.err.find("byte ", at) + 5));
    EXPECT_GE(pos, two);
    EXPECT_LT(pos, good.size());
    EXPECT_NE(r.err.find("\nWriteDataError\n"), std::string::npos) << r.err;
  }
}

// Cut at every block boundary, inside headers and inside data: an output
// cut after a complete image is resumed; one cut inside an image is left as
// it is until it is cut off as the message says, and then resumed.
TEST_F(FileSafety, TruncatedOutputsAreResumed) {
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 3").exit_code, 0);
  const std::string good = ReadFile(out);
  const std::vector<size_t> blocks = Boundaries(good);
  for (size_t k = 0; k + 1 < blocks.size(); k++) {
    const size_t start = blocks[k], data = good.find("\r\n}\n", start) + 4;
    for (size_t cut : {start, (start + data) / 2, data - 2, data, data + 100, blocks[k + 1] - 1}) {
      SCOPED_TRACE(cut);
      const std::string bytes = good.substr(0, cut);
      WriteFile(out, bytes);
      // The next image after the complete ones (cut at a block start) or
      // after the one cut short.
      const long next = static_cast<long>(k) + (cut == start ? 1 : 2);
      RunResult r = Run("in.wib out.wib " + std::to_string(next) + " 4");
      if (cut == start) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(Images(out), (std::vector<long>{1, 2, 3, 4}));
        continue;
      }
      EXPECT_NE(r.exit_code, 0);
      EXPECT_TRUE(ReadFile(out) == bytes) << "the file changed";
      if (k == 0 && cut < data) {
        // The first header cut short: the file does not open at all.
        EXPECT_NE(r.err.find("\nErrorReadingGeneralBlock\n"), std::string::npos) << r.err;
        ASSERT_EQ(truncate(out.c_str(), 0), 0);
      }
      const std::string cut_off = "truncate -s " + std::to_string(start) + " " + out + "\n";
      if (data <= cut) {
        // An image that is there in part: the message names it and says how
        // to cut it off.
        EXPECT_NE(r.err.find("ERROR: " + out + " is incomplete: its last block, " +
                             std::to_string(k + 1) + ".Image.Psd (image " +
                             std::to_string(k + 1) + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(cut_off), std::string::npos) << r.err;
      } else if (k > 0) {
        EXPECT_NE(r.err.find("ERROR: " + out + " is damaged at byte " + std::to_string(start)),
                  std::string::npos)
            << r.err;
      }
      ASSERT_EQ(truncate(out.c_str(), static_cast<off_t>(start)), 0);
      RunResult resumed = Run("in.wib out.wib " + std::to_string(k + 1) + " 4");
      EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
      EXPECT_EQ(Images(out), (std::vector<long>{1, 2, 3, 4}));
    }
  }
}

// A size in a header that reaches past the start of the next block is
// damage, not an image cut short: no advice may cut off the intact images
// behind it.
TEST_F(FileSafety, ASizeReachingIntoTheNextBlockIsDamage) {
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 3").exit_code, 0);
  std::string bytes = ReadFile(out);
  const size_t two = Boundaries(bytes)[1];
  struct Case {
    const char* what;
    std::string to;  // the size of block 2
  } cases[] = {
      {"a block past the end of the file", "2048"},
      {"far past the end of the file", "512000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes;
    const std::string from = "WIB_BinarySize = 512 ;";
    const size_t at = damaged.find(from, two);
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at, from.size(), "WIB_BinarySize = " + c.to + " ;");
    damaged.erase(damaged.find("  \r\n", at), c.to.size() - 3);  // the header keeps its size
    ASSERT_EQ(damaged.size(), bytes.size());
    WriteFile(out, damaged);
    RunResult r = Run("in.wib out.wib 4 4");
    EXPECT_EQ(r.exit_code, ExternalErrorReport);
    EXPECT_NE(r.err.find("ERROR: " + out + " is damaged at byte "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("truncate"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(out) == damaged) << "the file changed";
  }
}

// After a crash that cut the last image short, rerunning the same range
// or the range after it says how to cut the image off (never to replace
// the file, which would drop the complete images); after the cut the run
// completes.
TEST_F(FileSafety, RerunsAfterACrashAreAdvisedToCutTheImageOff) {
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 3").exit_code, 0);
  const std::string good = ReadFile(out);
  const size_t three = Boundaries(good)[2];
  const std::string cut = good.substr(0, good.size() - 100);
  const std::string advice = "truncate -s " + std::to_string(three) + " ";
  for (const char* range : {"3 4", "4 4"}) {
    SCOPED_TRACE(range);
    WriteFile(out, cut);
    RunResult r = Run(std::string("in.wib out.wib ") + range);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(advice), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("use -omod n"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(out) == cut) << "the file changed";
  }
  ASSERT_EQ(truncate(out.c_str(), static_cast<off_t>(three)), 0);
  EXPECT_EQ(Run("in.wib out.wib 3 4").exit_code, 0);
  EXPECT_EQ(Images(out), (std::vector<long>{1, 2, 3, 4}));
}

// Follows the advice of the failed run r of words ("truncate -s SIZE
// NAME", or a rerun with -omod n where the advice says so) and runs words
// again until a run succeeds: the reruns it took, or -1 when a failed run
// gives no advice to follow.
int FollowAdvice(RunResult r, const std::function<RunResult(const std::string&)>& run,
                 std::string words, const std::string& dir) {
  for (int reruns = 0; reruns <= 3; reruns++) {
    if (r.exit_code == 0) return reruns;
    const size_t at = r.err.find("truncate -s ");
    if (at != std::string::npos) {
      const std::string command = r.err.substr(at, r.err.find('\n', at) - at);
      if (std::system(("cd '" + dir + "' && " + command).c_str()) != 0) return -1;
    } else if (r.err.find("(-omod n)") != std::string::npos) {
      words = "-omod n " + words;
    } else if (r.err.find("run the same images again.") == std::string::npos) {
      ADD_FAILURE() << "no advice to follow:\n" << r.err;
      return -1;
    }
    r = run(words);
  }
  return -1;
}

// Outputs with their maps of replaced pixels (+bad): the process killed at
// every write of an append into either file leaves them at most one image
// apart, and rerunning the range with the advice of each refusal (cut off
// the image cut short, or the map of an image the output lacks) ends with
// both as a clean run writes them.  A map that cannot be closed after the
// output was fails the run with advice that makes both again.
TEST_F(FileSafety, AnOutputAndItsMapAfterACrashOrAFailedClose) {
  NeedStrace();
  const std::string out = File("out.wib"), map = File("map.wib");
  const std::string words = "+bad -bnam map.wib in.wib out.wib 3 4";
  auto run = [&](const std::string& w) { return Run(w); };
  ASSERT_EQ(Run("+bad -bnam map.wib in.wib out.wib 1 2").exit_code, 0);
  const std::string out_before = ReadFile(out), map_before = ReadFile(map);
  ASSERT_EQ(Run(words).exit_code, 0);
  const std::string out_after = ReadFile(out), map_after = ReadFile(map);
  WriteFile(File("clean_out.wib"), out_after);
  WriteFile(File("clean_map.wib"), map_after);
  // Both files hold images 1 to 4 as the clean run wrote them (the history
  // in their headers names the ranges run).
  auto as_clean = [&]() {
    EXPECT_EQ(Images(out), (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(Images(map), (std::vector<long>{1, 2, 3, 4}));
    for (long n = 1; n <= 4; n++) {
      EXPECT_EQ(Pixels(out, n), Pixels(File("clean_out.wib"), n)) << "output image " << n;
      EXPECT_EQ(Pixels(map, n), Pixels(File("clean_map.wib"), n)) << "map image " << n;
    }
  };

  for (const std::string& file : {out, map}) {
    bool killed = true;
    for (int n = 1; killed; n++) {
      SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + file);
      WriteFile(out, out_before);
      WriteFile(map, map_before);
      const std::string log = File("strace.log");
      unlink(log.c_str());
      Run(words, Strace + "-f -qq -o '" + log + "' -e trace=write -e inject=write:signal=SIGKILL:when=" +
                     std::to_string(n) + " -P '" + file + "'");
      killed = ReadFile(log).find("+++ killed") != std::string::npos;
      EXPECT_EQ(ReadFile(out).compare(0, out_before.size(), out_before), 0) << "images lost";
      EXPECT_EQ(ReadFile(map).compare(0, map_before.size(), map_before), 0) << "maps lost";
      // The range again from the first image the output does not hold
      // whole.
      const std::vector<long> held = Images(out);
      long next = 1;
      while (next <= static_cast<long>(held.size()) && held[next - 1] == next) next++;
      if (next <= 4) {
        const std::string again = "+bad -bnam map.wib in.wib out.wib " + std::to_string(next) + " 4";
        EXPECT_GE(FollowAdvice(run(again), run, again, dir_.path()), 0);
      }
      as_clean();
    }
  }

  // The map is closed before its output.  A map that cannot be closed
  // (its sync or its rename fails) fails the run before the output is
  // closed: both are as they were.  An output that cannot be closed after
  // its map was leaves the map ahead, and the advice says how to mend it.
  const std::string ahead = "The map file holds the maps of this run, but out.wib does not "
                            "hold their images.\n       To write both again, ";
  struct Case {
    const char* words;
    const char* call;
    std::string path;
    const char* output;  // the output holds "old" images or "all"
    const char* map;     // the map holds "old" images or "all"
    std::string advice;
  } cases[] = {
      // The map cannot be closed: the output is abandoned after it.
      {"+bad -bnam map.wib in.wib out.wib 3 4", "fdatasync", map, "all", "old",
       "out.wib holds the images of this run, but the map file does not hold their maps.\n"
       "       To write both again, cut the output's images of this run off with\n"
       "       truncate -s " + std::to_string(out_before.size()) + " out.wib\n"
       "       and run the same images again.\n"},
      {"-omod n +bad -bnam map.wib in.wib out.wib 1 4", "rename", map + ".kelo-tmp", "old", "old",
       "Neither out.wib nor the map file holds the images of this run.\n"
       "       To write both, run the same images again (-omod n).\n"},
      // The output cannot be closed after its map was.
      {"+bad -bnam map.wib in.wib out.wib 3 4", "fdatasync", out, "old", "all",
       ahead + "cut the map's images of this run off with\n       truncate -s " +
           std::to_string(map_before.size()) + " map.wib\n       and run the same images again.\n"},
      {"-omod n +bad -bnam map.wib in.wib out.wib 1 4", "rename", out + ".kelo-tmp", "old", "all",
       ahead + "run the same images again (-omod n).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + ", " + c.call + " of " + c.path);
    WriteFile(out, out_before);
    WriteFile(map, map_before);
    bool fault = false;
    RunResult r = RunWithFault(c.words, c.call, "EIO", 1, c.path, &fault);
    ASSERT_TRUE(fault);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
    for (const auto& [path, before, holds] :
         {std::make_tuple(out, out_before, std::string(c.output)),
          std::make_tuple(map, map_before, std::string(c.map))}) {
      if (holds == "old")
        EXPECT_TRUE(ReadFile(path) == before) << path << " changed";
      else
        EXPECT_EQ(Images(path), (std::vector<long>{1, 2, 3, 4})) << path;
    }
    EXPECT_EQ(FollowAdvice(r, run, c.words, dir_.path()), 1);
    as_clean();
  }
}

// A run that replaces an output and its map (-omod n), failed (EIO) or
// killed at each sync and rename of either: each file is the old one or
// the new one, the output is never new beside an old map, a failed run
// that leaves the map ahead says so, and the same command run again makes
// both.
TEST_F(FileSafety, AnOutputAndItsMapReplacedUnderFaults) {
  NeedStrace();
  const std::string out = File("out.wib"), map = File("map.wib");
  const std::string words = "-omod n +bad -bnam map.wib in.wib out.wib 1 4";
  ASSERT_EQ(Run("+bad -bnam map.wib in.wib out.wib 1 2").exit_code, 0);
  const std::string out_old = ReadFile(out), map_old = ReadFile(map);
  ASSERT_EQ(Run(words).exit_code, 0);
  const std::string out_new = ReadFile(out), map_new = ReadFile(map);
  ASSERT_NE(out_new, out_old);
  ASSERT_NE(map_new, map_old);
  const std::string log = File("strace.log");
  for (const char* syscall : {"fdatasync", "rename"}) {
    for (const char* fault : {"error=EIO", "signal=SIGKILL"}) {
      bool faulted = true;
      for (int n = 1; faulted; n++) {
        SCOPED_TRACE(std::string(syscall) + " " + std::to_string(n) + " " + fault);
        WriteFile(out, out_old);
        WriteFile(map, map_old);
        unlink(log.c_str());
        RunResult r = Run(words, Strace + "-f -qq -o '" + log + "' -e trace=" + syscall +
                                     " -e inject=" + syscall + ":" + fault +
                                     ":when=" + std::to_string(n));
        const std::string trace = ReadFile(log);
        faulted = trace.find("(INJECTED)") != std::string::npos ||
                  trace.find("+++ killed") != std::string::npos;
        const std::string o = ReadFile(out), m = ReadFile(map);
        EXPECT_TRUE(o == out_old || o == out_new) << "the output is neither old nor new";
        EXPECT_TRUE(m == map_old || m == map_new) << "the map is neither old nor new";
        EXPECT_FALSE(o == out_new && m == map_old) << "a new output beside the old map";
        if (!faulted) {
          EXPECT_EQ(r.exit_code, 0) << r.err;
          break;
        }
        EXPECT_NE(r.exit_code, 0);
        if (o == out_old && m == map_new && r.exit_code != -1 && r.exit_code < 128)
          EXPECT_NE(r.err.find("The map file holds the maps of this run, but out.wib does not "
                               "hold their images.\n       To write both again, run the same "
                               "images again (-omod n).\n"),
                    std::string::npos)
              << r.err;
        ASSERT_EQ(Run(words).exit_code, 0);
        EXPECT_TRUE(ReadFile(out) == out_new) << "the output after the same command again";
        EXPECT_TRUE(ReadFile(map) == map_new) << "the map after the same command again";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// One writer per file
// ---------------------------------------------------------------------------

TEST_F(FileSafety, ASecondWriterFailsAtOnce) {
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 1").exit_code, 0);
  const std::string before = ReadFile(out);
  // The library of this process holds the file open for writing.
  int err = 0, status = 0;
  long s = wib_open_data_file(out.c_str(), "any", &err, &status);
  ASSERT_GE(s, 0);
  for (const char* mode : {"", "-omod n ", "-omod o ", "-omod a "}) {
    SCOPED_TRACE(mode);
    RunResult r = Run(std::string(mode) + "in.wib out.wib 2 3");
    EXPECT_EQ(r.exit_code, ExternalErrorReport);
    EXPECT_EQ(r.err.rfind("ERROR: open_as_wib_file: " + out +
                              " is locked: another process is writing it\n",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(ReadFile(out) == before) << "the file changed";
  }
  wib_close_data_file(s, &err, &status);
  EXPECT_EQ(Run("in.wib out.wib 2 3").exit_code, 0);
}

// Two runs of the program on one output: the one that comes second while
// the first writes (held up by a delay in its first write) fails at once;
// the first completes.
TEST_F(FileSafety, TwoRunsAtOnce) {
  NeedStrace();
  const std::string out = File("out.wib");
  const std::string rc = File("first.rc");
  const std::string first = "cd '" + dir_.path() + "' && (" + Strace +
                            "-f -qq -o /dev/null -e inject=write:delay_enter=1500000:when=1 -P '" +
                            out + "' '" + Exe + "' " + Small +
                            "in.wib out.wib 1 2 >/dev/null 2>&1; echo $? > '" + rc + "') &";
  ASSERT_EQ(std::system(first.c_str()), 0);
  // Wait until the first run holds the lock.
  bool locked = false;
  for (int i = 0; i < 1000 && !locked; i++) {
    int fd = open(out.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    if (fd >= 0) close(fd);
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(locked);
  RunResult second = Run("in.wib out.wib 3 4");
  EXPECT_EQ(second.exit_code, ExternalErrorReport);
  EXPECT_NE(second.err.find("is locked: another process is writing it"), std::string::npos);
  for (int i = 0; i < 3000 && ReadFile(rc).empty(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(rc), "0\n");
  EXPECT_EQ(Images(out), (std::vector<long>{1, 2}));
}

// ---------------------------------------------------------------------------
// "new" and compressed outputs after a failing input
// ---------------------------------------------------------------------------

TEST_F(FileSafety, NewOverAGoodFileWithAFailingInput) {
  NeedStrace();
  const std::string out = File("out.wib");
  ASSERT_EQ(Run("in.wib out.wib 1 1").exit_code, 0);
  const std::string old = ReadFile(out);
  ASSERT_EQ(Run("-omod n in.wib out.wib 1 3").exit_code, 0);
  const std::string replaced = ReadFile(out);
  bool fault = true;
  for (int n = 1; fault; n++) {
    SCOPED_TRACE(n);
    WriteFile(out, old);
    RunResult r = RunWithFault("-omod n in.wib out.wib 1 3", "read", "EIO", n, File("in.wib"),
                               &fault);

    EXPECT_TRUE(ReadFile(out) == (r.exit_code == 0 ? replaced : old)) << r.err;
    if (!fault) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_FALSE(Exists(out + ".kelo-tmp"));
  }
}

// A compressed output whose fourth image fails: a file that did not exist
// keeps the three images written before; one that did stays as it was.
TEST_F(FileSafety, ACompressedOutputWhoseFourthImageFails) {
  WriteInput(File("in5.wib"), 5);
  std::string in = ReadFile(File("in5.wib"));
  const size_t four = Boundaries(in)[3];
  const size_t at = in.find("FloatValue", four);
  in.replace(at, 10, "FloatVaxue");  // the data of image 4 cannot be read
  WriteFile(File("in5.wib"), in);

  const std::string out = File("out.wib.gz");
  RunResult r = Run("-omod n in5.wib out.wib.gz");
  EXPECT_EQ(r.exit_code, ExternalErrorReport);
  EXPECT_EQ(Images(out), (std::vector<long>{1, 2, 3}));
  EXPECT_FALSE(Exists(out + ".kelo-tmp"));

  const std::string old = ReadFile(out);
  r = Run("-omod n in5.wib out.wib.gz 2 5");
  EXPECT_EQ(r.exit_code, ExternalErrorReport);
  EXPECT_TRUE(ReadFile(out) == old) << "the file changed";
  EXPECT_FALSE(Exists(out + ".kelo-tmp"));
}

// The bytes a compressed file unpacks to; "-" when it does not unpack.
std::string Unpacked(const std::string& path) {
  testutil::Capture quiet(stderr);
  FILE* in = fopen(path.c_str(), "rb");
  FILE* out = tmpfile();
  int errval = 0;
  const bool good = in && out && !cmpr_inflatefile(out, in, CmprGzip, nullptr, &errval);
  std::string bytes = "-";
  if (good) {
    rewind(out);
    bytes.clear();
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) bytes.append(buffer, n);
  }
  if (in) fclose(in);
  if (out) fclose(out);
  return bytes;
}

// A new compressed output under a full temporary folder (no space at every
// write of the run, N = 1, 2, ...: the unpacked images in the anonymous
// scratch file, then the compressed file beside the output), and killed at
// every write, sync and rename: there is no output, or one that holds
// complete images as a clean run writes them; never an empty one.  The
// images done before a full temporary folder are kept, and the message
// names the cause, or says that the images are lost.
TEST_F(FileSafety, ANewCompressedOutputUnderFaults) {
  NeedStrace();
  const std::string out = File("out.wib.gz"), temp = out + ".kelo-tmp";
  const std::string words = "-omod n in.wib out.wib.gz 1 4";
  ASSERT_EQ(Run(words).exit_code, 0);
  const std::string clean = Unpacked(out);
  ASSERT_EQ(Images(out), (std::vector<long>{1, 2, 3, 4}));
  const std::string log = File("strace.log");
  auto valid = [&](const RunResult& r) {
    if (!Exists(out)) return true;
    const std::string bytes = Unpacked(out);
    EXPECT_FALSE(bytes.empty()) << "an output without images\n" << r.err;
    EXPECT_TRUE(ValidState(bytes, "", clean)) << "not the images of a clean run\n" << r.err;
    EXPECT_TRUE(r.exit_code != 0 || bytes == clean) << "exit 0 without all images";
    return !bytes.empty() && ValidState(bytes, "", clean);
  };

  bool fault = true;
  int n = 1;
  for (; fault; n++) {
    SCOPED_TRACE("no space at write " + std::to_string(n));
    unlink(out.c_str());
    unlink(log.c_str());
    RunResult r = Run(words, Strace + "-f -qq -y -o '" + log +
                                 "' -e trace=write -e inject=write:error=ENOSPC:when=" +
                                 std::to_string(n));
    // The writes before the failing one, and the failing one.
    const std::string calls = ReadFile(log);
    const size_t injected = calls.find("(INJECTED)");
    fault = injected != std::string::npos;
    const size_t line = fault ? calls.rfind('\n', injected) + 1 : calls.size();
    const std::string failing = calls.substr(line, injected - line);
    EXPECT_TRUE(valid(r));
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(r.err.find("Invalid argument"), std::string::npos) << r.err;
    if (!fault || failing.find("write(1<") != std::string::npos) continue;  // standard output
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    if (failing.find("(deleted)") == std::string::npos) {
      // The compressed file beside the output could not be written.
      EXPECT_FALSE(Exists(out));
      EXPECT_NE(r.err.find(out + " is not written: the images written into it are lost"),
                std::string::npos)
          << r.err;
      continue;
    }
    // The scratch file in the temporary folder is full: the images whose
    // every write came before are kept.
    const std::string before = calls.substr(0, line);
    long headers = 0;
    for (size_t at = before.find("{\\r\\nWIB_"); at != std::string::npos;
         at = before.find("{\\r\\nWIB_", at + 1))
      headers++;
    const long done = headers - (failing.find("{\\r\\nWIB_") == std::string::npos ? 1 : 0);
    std::vector<long> kept;
    for (long k = 1; k <= done; k++) kept.push_back(k);
    if (kept.empty()) kept = {-2};  // no output at all
    EXPECT_EQ(Images(out), kept) << failing << "\n" << r.err;
  }
  EXPECT_GT(n, 12) << "the scratch file was not written";

  for (const char* syscall : {"write", "fdatasync", "rename"}) {
    bool killed = true;
    int k = 1;
    for (; killed; k++) {
      SCOPED_TRACE(std::string("killed at ") + syscall + " " + std::to_string(k));
      unlink(out.c_str());
      unlink(log.c_str());
      RunResult r = Run(words, Strace + "-f -qq -o '" + log + "' -e trace=" + syscall +
                                   " -e inject=" + syscall + ":signal=SIGKILL:when=" +
                                   std::to_string(k));
      killed = ReadFile(log).find("+++ killed") != std::string::npos;
      EXPECT_TRUE(valid(r));
      if (!killed) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        continue;
      }
      EXPECT_NE(r.exit_code, 0);
      // Whatever the killed run left, the next run makes the output.
      EXPECT_EQ(Run(words).exit_code, 0);
      EXPECT_TRUE(Unpacked(out) == clean);
      EXPECT_FALSE(Exists(temp));
    }
    EXPECT_GT(k, 2) << syscall << " was never called";
  }
}

// ---------------------------------------------------------------------------
// Files under other names, and files that are no files
// ---------------------------------------------------------------------------

TEST_F(FileSafety, AnInputUnderAnotherNameIsNeverWritten) {
  const std::string in = ReadFile(File("in.wib"));
  ASSERT_EQ(symlink("in.wib", File("symlink.wib").c_str()), 0);
  ASSERT_EQ(link(File("in.wib").c_str(), File("hardlink.wib").c_str()), 0);
  for (const char* alias : {"symlink.wib", "hardlink.wib"}) {
    for (const char* mode : {"", "-omod n ", "-omod a ", "-omod o "}) {
      SCOPED_TRACE(std::string(mode) + alias);
      RunResult r = Run(std::string(mode) + "in.wib " + alias);
      EXPECT_EQ(r.exit_code, ExternalErrorReport);
      EXPECT_EQ(r.err, "\nMODULE   : KeloImage\nROUTINE  : OpenImageFile\n" +
                           std::string(alias) + "\n\nIncompatibleOpeningModes\n\n" + alias +
                           " is the file in.wib of image block 1, which is open already in a "
                           "mode that does not allow this one\nStatus = 100 -- "
                           "ExternalErrorReport\n");
      EXPECT_TRUE(ReadFile(File("in.wib")) == in) << "the input changed";
    }
    // The weighting mask written over the input.
    RunResult m = Run(std::string("+msk -mnam ") + alias + " in.wib out.wib");
    EXPECT_EQ(m.exit_code, FileAlreadyOpened);
    EXPECT_NE(m.err.find("The mask file " + std::string(alias) +
                         " is the open file of image block 1"),
              std::string::npos)
        << m.err;
    EXPECT_TRUE(ReadFile(File("in.wib")) == in) << "the input changed";
  }
}

TEST_F(FileSafety, APipeAsOutputIsRefused) {
  ASSERT_EQ(mkfifo(File("pipe.wib").c_str(), 0600), 0);
  for (const char* mode : {"", "-omod n ", "-omod o "}) {
    SCOPED_TRACE(mode);
    RunResult r = Run(std::string(mode) + "in.wib pipe.wib", "timeout 30");
    EXPECT_EQ(r.exit_code, ExternalErrorReport) << r.err;
    EXPECT_NE(r.err.find(File("pipe.wib") + " is a pipe (FIFO)"), std::string::npos) << r.err;
  }
}

// The map of +bad in a file that cannot be opened for writing: the run
// fails with the reason, and the file stays as it was.
TEST_F(FileSafety, AMapFileThatCannotBeOpened) {
  WriteFile(File("foreign.wib"), "a text that is no image file\n");
  WriteFile(File("byte.wib"), "x");
  ASSERT_EQ(mkfifo(File("pipe.wib").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(File("dir.wib").c_str(), 0700), 0);
  ASSERT_EQ(Run("+bad -bnam locked.wib in.wib o.wib 1 1").exit_code, 0);
  // The library of this process writes locked.wib.
  int err = 0, status = 0;
  long s = wib_open_data_file(File("locked.wib").c_str(), "any", &err, &status);
  ASSERT_GE(s, 0);
  struct Case {
    const char* map;
    const char* reason;  // in the report
    bool file;           // a file whose bytes must stay
  } cases[] = {
      {"foreign.wib", "not a WIB file", true},
      {"byte.wib", "not a WIB file", true},
      {"pipe.wib", "is a pipe (FIFO)", false},
      {"/dev/zero", "is a character device", false},
      {"dir.wib", "is a directory", false},
      {"locked.wib", "is locked: another process is writing it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    const std::string before = c.file ? ReadFile(File(c.map)) : "";
    unlink(File("out.wib").c_str());
    RunResult r = Run(std::string("+bad -bnam ") + c.map + " in.wib out.wib 1 1", "timeout 30");
    EXPECT_EQ(r.exit_code, ExternalErrorReport) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nROUTINE  : OpenImageFile\n"), std::string::npos) << r.err;
    if (c.file) {
      EXPECT_TRUE(ReadFile(File(c.map)) == before) << "the map file changed";
    }
    EXPECT_FALSE(Exists(File("out.wib"))) << "a failed run left an output file";
  }
  wib_close_data_file(s, &err, &status);
}

TEST_F(FileSafety, ASymbolicLinkToNothingAsOutputIsRefused) {
  ASSERT_EQ(symlink("nowhere.wib", File("dangling.wib").c_str()), 0);
  for (const char* mode : {"", "-omod n "}) {
    SCOPED_TRACE(mode);
    RunResult r = Run(std::string(mode) + "in.wib dangling.wib");
    EXPECT_EQ(r.exit_code, ExternalErrorReport) << r.err;
    EXPECT_NE(r.err.find(File("dangling.wib") + " is a symbolic link to nowhere.wib, which does "
                                                "not exist"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(File("nowhere.wib")));
  }
}

TEST_F(FileSafety, AnOutputThatMustExistAndDoesNot) {
  RunResult r = Run("-omod o in.wib none.wib");
  EXPECT_EQ(r.exit_code, FileNotFound);
  EXPECT_EQ(r.err, "\nMODULE   : KeloImage\nROUTINE  : OpenImageFile\nnone.wib\n" +
                       File("none.wib") + ": No such file or directory\nStatus = 22 -- "
                       "FileNotFound\n");
  EXPECT_EQ(r.out.find("Writing"), std::string::npos);
  EXPECT_FALSE(Exists(File("none.wib")));
}

// A damaged input: the images found before the damage are filtered, but a
// run that reaches the damage (as the default range does) does not end as
// a success.
TEST_F(FileSafety, ADamagedInputIsNoSuccess) {
  std::string in = ReadFile(File("in.wib"));
  const size_t three = Boundaries(in)[2];
  in[three] = 'x';
  WriteFile(File("in.wib"), in);
  const std::string failure =
      "\nMODULE   : KeloImage\nROUTINE  : ImageLoop\nin.wib\nin.wib is damaged at byte " +
      std::to_string(three) +
      ": images behind that byte cannot be read (images 1 to 2 were found before it)\n"
      "Status = 30 -- FileReadError\n";
  struct Case {
    const char* range;
    int exit_code;
  } cases[] = {{"", FileReadError}, {" 1 2", FileReadError}, {" 1 4", FileReadError},
               {" 1 1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    unlink(File("out.wib").c_str());
    RunResult r = Run(std::string("in.wib out.wib") + c.range);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find("   Expecting EOF or header start\n"), std::string::npos);
    if (c.exit_code) {
      EXPECT_EQ(r.err.substr(r.err.size() - failure.size()), failure);
      EXPECT_EQ(Images(File("out.wib")), (std::vector<long>{1, 2}));
    }
  }
}

// ---------------------------------------------------------------------------
// Exit 0 means on disk
// ---------------------------------------------------------------------------

// The calls of an strace log written with -y, each as its name and the
// first file it names: "fdatasync /dir/out.wib", "rename /dir/a".
std::vector<std::string> Calls(const std::string& log) {
  std::vector<std::string> calls;
  size_t line = 0;
  while (line < log.size()) {
    const size_t eol = log.find('\n', line);
    const std::string text = log.substr(line, eol - line);
    line = eol == std::string::npos ? log.size() : eol + 1;
    const size_t paren = text.find('(');
    if (paren == std::string::npos) continue;
    const size_t name = text.rfind(' ', paren) + 1;
    size_t open = text.find_first_of("<\"", paren);
    if (open == std::string::npos) continue;
    const size_t close = text.find(text[open] == '<' ? '>' : '"', open + 1);
    calls.push_back(text.substr(name, paren - name) + " " + text.substr(open + 1, close - open - 1));
  }
  return calls;
}

TEST_F(FileSafety, OutputsAreSyncedBeforeTheyAreClosed) {
  NeedStrace();
  const std::string out = File("out.wib"), temp = out + ".kelo-tmp", dir = dir_.path();
  const std::string map = File("map.wib");
  const std::string log = File("sync.log");
  struct Case {
    const char* words;
    std::vector<std::string> calls;  // in this order
  } cases[] = {
      // A new file: its data, then the directory that got its name.
      {"in.wib out.wib 1 1", {"fdatasync " + out, "fsync " + dir, "close " + out}},
      {"in.wib out.wib 2 2", {"fdatasync " + out, "close " + out}},
      // A replacement: its data, then the rename, then the directory.
      {"-omod n in.wib out.wib 1 2",
       {"fdatasync " + temp, "rename " + temp, "fsync " + dir}},
      // A map of replaced pixels is on disk before its output: appended
      // (both), new (the map) and replaced (both).
      {"+bad -bnam map.wib in.wib out.wib 3 3",
       {"fdatasync " + map, "close " + map, "fdatasync " + out, "close " + out}},
      {"+bad -bnam map.wib in.wib out.wib 4 4",
       {"fdatasync " + map, "close " + map, "fdatasync " + out, "close " + out}},
      {"-omod n +bad -bnam map.wib in.wib out.wib 1 2",
       {"fdatasync " + map + ".kelo-tmp", "rename " + map + ".kelo-tmp",
        "fdatasync " + temp, "rename " + temp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    RunResult r = Run(c.words, Strace + "-f -qq -y -o '" + log +
                                   "' -e trace=fdatasync,fsync,rename,close");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> calls = Calls(ReadFile(log));
    auto at = calls.begin();
    for (const std::string& call : c.calls) {
      at = std::find(at, calls.end(), call);
      EXPECT_NE(at, calls.end()) << call << "\n" << ReadFile(log);
    }
  }
}

}  // namespace
