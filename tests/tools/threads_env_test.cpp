// Every program reports a bad KELO_THREADS the same way: the one message,
// after the program's name (kelo_filter: in its error block), on standard
// error, nothing on standard output, nothing written, and the program's
// exit code for a bad setting.  A good value runs as usual.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testutil.h"

namespace {

const std::string Build = KELO_BUILD_DIR;
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

const std::string Message = "KELO_THREADS needs a whole number of threads from 1 to 1024: \"two\"\n";

TEST(ThreadsFromEnvironment, EveryProgramRefusesABadValueAlike) {
  testutil::TempDir dir;
  const std::string make = Build + "/tools/make_sample_series";
  ASSERT_EQ(testutil::Run(make + " in.wib 1 32 32", "", dir.path()).exit_code, 0);
  struct Case {
    const char* name;
    std::string command;  // writes out.* when it runs
    int exit_code;
    std::string err;
  } cases[] = {
      {"kelo_filter", std::string(KELO_FILTER_EXE) + " in.wib out.wib", 8,
       "\nMODULE   : kelo_filter\nROUTINE  : FilterMain\n" + Message +
           "Status = 8 -- NoIntegerNumber: This is not an integer number\n"},
      {"wibinfo", Build + "/tools/wibinfo in.wib", 1, "wibinfo: " + Message},
      {"wib2png", Build + "/tools/wib2png in.wib out.png", 1, "wib2png: " + Message},
      {"make_sample_series", make + " out.wib 1 32 32", 2, "make_sample_series: " + Message},
      {"compare_series", Build + "/tools/compare_series in.wib in.wib in.wib", 2,
       "compare_series: " + Message},
      {"kelo_batch", Build + "/kelo_batch in.wib,1,1 out.wib 1", 2, "kelo_batch: " + Message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = c.command.substr(0, c.command.find(' '));
    if (c.name == std::string("wib2png") && !Exists(program)) continue;  // no libpng
    const auto bad = testutil::Run("KELO_THREADS=two " + c.command, "", dir.path());
    EXPECT_EQ(bad.exit_code, c.exit_code);
    EXPECT_EQ(bad.err, c.err);
    EXPECT_EQ(bad.out, "");
    EXPECT_FALSE(Exists(dir.file("out.wib")) || Exists(dir.file("out.png")));
    const auto good = testutil::Run("KELO_THREADS=1 " + c.command, "", dir.path());
    EXPECT_EQ(good.exit_code, 0) << good.err;
    std::remove(dir.file("out.wib").c_str());
    std::remove(dir.file("out.png").c_str());
  }
}

}  // namespace
