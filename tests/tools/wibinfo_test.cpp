// End-to-end tests of wibinfo: the listing of blocks, the keys of an image,
// and its errors, checked as exact text with the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/wibfiles.h"
#include "testutil.h"

namespace {

using wibfiles::Block;

const std::string kWibinfo = std::string(KELO_BUILD_DIR) + "/tools/wibinfo";

// Each test gets its own temporary directory, and Info runs wibinfo inside it with empty standard
// input, so the bare file names in the cases resolve there.
class Wibinfo : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.file(name); }
  testutil::RunResult Info(const std::string& args) {
    return testutil::Run(kWibinfo + " " + args, "", dir_.path());
  }
  // 64 x 48 pixels i_1 % 7.
  static Block Image(long number, int memory, long type = FloatValue,
                     long compression = UnCompressed) {
    // 64 x 48 floats are 3072 pixels of 4 bytes, which is the 12288 bytes shown as data and as
    // Size; values repeat 0 to 6 along each row.
    Block b{
        number, memory, 64, 48, wibfiles::Pixels(64, 48, [](long i, long) { return float(i % 7); }),
        {}};
    b.type = type;
    b.compression = compression;
    return b;
  }
  testutil::TempDir dir_;
};

const std::string kTitle =
    "block                    memory image  dimensions  type            order         "
    "compression     offset      header  data       state\n";

// The row of an uncompressed float image of 64 x 48 pixels at offset.
std::string Row(const std::string& id, const std::string& memory, const std::string& image,
                const std::string& offset, const std::string& state = "ok") {
  // Appends spaces up to width w, so s must be no longer than w: with size_t arithmetic a longer s
  // would wrap rather than cut.
  auto pad = [](const std::string& s, size_t w) { return s + std::string(w - s.size(), ' '); };
  // The header of 8192 and data of 12288 are fixed here because every row built this way is an
  // uncompressed 64 x 48 float image.
  return pad(id, 25) + pad(memory, 7) + pad(image, 7) +
         "64x48       FloatValue      LowByteFirst  None            " + pad(offset, 12) +
         "8192    12288      " + state + "\n";
}

TEST_F(Wibinfo, ListsEveryBlockWithItsDescription) {
  // The general block takes offset 0 with an 8192-byte header and no data; each float block then
  // takes 8192 + 12288 = 20480 bytes, so they sit at 8192 and 28672, the gzip block at 49152, and,
  // its data being 512 bytes, the last at 49152 + 8192 + 512 = 57856.
  wibfiles::Write(Path("mixed.wib"),
                  {Image(1, 1), Image(1, -1), Image(2, 1, UnsignedShort, GzipCompression),
                   Image(-3, 1, SignedInteger, ZCompression)},
                  true);
  const testutil::RunResult r = Info("mixed.wib");
  EXPECT_EQ(r.out,
            kTitle +
                "All.General              0      -      -           -               -        "
                "     -               0           8192    0          ok\n" +
                Row("1.Image.Psd", "1", "1", "8192") + Row("1.Image.Error", "-1", "1", "28672") +
                "2.Image.Psd              1      2      64x48       UnsignedShort   "
                "LowByteFirst  GzipCompression 49152       8192    512        ok\n"
                "-3.Image.Psd             1      -3     64x48       SignedInteger   "
                "LowByteFirst  ZCompression    57856       8192    512        ok\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Wibinfo, DamagedAndTruncatedBlocksAreShownWithExitTwo) {
  wibfiles::Write(Path("good.wib"), {Image(1, 1), Image(2, 1), Image(3, 1)});
  const std::string bytes = testutil::ReadFile(Path("good.wib"));
  std::string damaged = bytes;
  // Without a general block each block is 20480 bytes, so block 3 begins at 2 * 20480 = 40960 and
  // this overwrites its first byte.
  damaged[2 * 20480] = 'x';  // block 3 lost its '{'
  testutil::WriteFile(Path("damaged.wib"), damaged);
  // Keeps block 3's 8192-byte header and only 100 bytes of its data, so the block is still listed
  // but marked truncated.
  testutil::WriteFile(Path("short.wib"), bytes.substr(0, 2 * 20480 + 8192 + 100));
  struct Case {
    const char* file;
    std::string out;
    int exit_code;
  } cases[] = {
      {"good.wib",
       kTitle + Row("1.Image.Psd", "1", "1", "0") + Row("2.Image.Psd", "1", "2", "20480") +
           Row("3.Image.Psd", "1", "3", "40960"),
       0},
      {"damaged.wib",
       kTitle + Row("1.Image.Psd", "1", "1", "0") + Row("2.Image.Psd", "1", "2", "20480") +
           "?                        -      -      -           -               -             -  "
           "             40960       -       -          damaged: Expecting EOF or header start\n",
       2},
      {"short.wib",
       kTitle + Row("1.Image.Psd", "1", "1", "0") + Row("2.Image.Psd", "1", "2", "20480") +
           Row("3.Image.Psd", "1", "3", "40960", "truncated"),
       2},
  };
  for (const Case& c : cases) {
    const testutil::RunResult r = Info(c.file);
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.file;
  }
  // The library's warning about the damage is on standard error.
  const testutil::RunResult r = Info("damaged.wib");
  // Only checks that the warning names the offset of the damaged block, not its full text.
  EXPECT_NE(r.err.find("File position: 40960"), std::string::npos) << r.err;
}

TEST_F(Wibinfo, KeysOfAnImageAsAProgramReadsThem) {
  Block b = Image(5, 1);
  // A newline and a trailing backslash test the escaping; the 1100-character value tests that a
  // long value is printed whole.
  b.keys = {{"Title", "two\nlines\\"}, {"Long", std::string(1100, 'x')}, {"Dummy", "-1"}};
  Block c = Image(7, 1);
  c.keys = {{"Title", "seven"}};
  // The general block gives Dummy 0 and Center_1; image 5 has its own Dummy -1, so only Center_1
  // is inherited in the expected listing.
  wibfiles::Write(Path("k.wib"), {b, c}, true, {{"Dummy", "0"}, {"Center_1", "12.5"}});
  // The image's own keys and those of the general block it lacks, in the
  // order of a written header; a long value in one piece; line breaks and
  // backslashes escaped.
  const std::string five =
      "ByteOrder = LowByteFirst\n"
      "DataType = FloatValue\n"
      "Dim_1 = 64\n"
      "Dim_2 = 48\n"
      "Title = two\\nlines\\\\\n"
      "Dummy = -1\n"
      "Center_1 = 12.5\n"
      "HeaderID = EH:000002:000000:000000\n"
      "Compression = None\n"
      "Image = 5\n"
      "Long = " +
      std::string(1100, 'x') +
      "\n"
      "Size = 12288\n";
  struct Case {
    const char* args;
    std::string out;
  } cases[] = {
      {"-k k.wib", five},  // the first image
      {"-k k.wib,5", five},
      {"-k -m 0 k.wib",
       "Dummy = 0\nCenter_1 = 12.5\nHeaderID = EH:000001:000000:000000\nSize = 0\n"},
  };
  for (const Case& c : cases) {
    const testutil::RunResult r = Info(c.args);
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(r.exit_code, 0) << c.args;
  }
  // Image 7 has no Dummy, so the general block's Dummy 0 follows its Title, then Center_1.
  const testutil::RunResult seven = Info("-k k.wib,7");
  EXPECT_NE(seven.out.find("\nTitle = seven\nDummy = 0\nCenter_1 = 12.5\n"), std::string::npos)
      << seven.out;
}

TEST_F(Wibinfo, UsageAndErrors) {
  wibfiles::Write(Path("a.wib"), {Image(1, 1)});
  // The length 11 is given because the bytes hold NUL characters, at which construction from a
  // plain C string would stop.
  testutil::WriteFile(Path("a.jpg"), std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11));
  const std::string try_help = "Try 'wibinfo --help' for more information.\n";
  struct Case {
    const char* args;
    std::string err;
  } cases[] = {
      {"", "wibinfo: no file given\n" + try_help},
      {"-x a.wib", "wibinfo: unknown option: -x\n" + try_help},
      {"a.wib b.wib", "wibinfo: more than one file: b.wib\n" + try_help},
      {"-m 1 a.wib", "wibinfo: -m needs -k\n" + try_help},
      {"-k -m", "wibinfo: option requires an argument: -m\n" + try_help},
      {"-k -m one a.wib", "wibinfo: not a memory number: one\n" + try_help},
      {"a.wib,1", "wibinfo: an image number needs -k: a.wib,1\n" + try_help},
      {"missing.wib", "wibinfo: cannot open missing.wib: No such file or directory\n"},
      // Read as a BSL header file in vain: told as no Wib file.
      {"a.jpg",
       "ERROR: open_bsl_file: cannot read the BSL header file a.jpg\n"
       "wibinfo: cannot open a.jpg: not a Wib file (a Wib file begins with \"{\"): it looks like "
       "a JPEG picture\n"},
      {"-k a.wib,9", "wibinfo: no image 9 in memory 1\n"},
      {"-k -m -1 a.wib", "wibinfo: no image in memory -1 of a.wib\n"},
  };
  // Every error leaves standard output empty and exits with 1, whether it is a usage error (with
  // the help hint) or a file error (without it).
  for (const Case& c : cases) {
    const testutil::RunResult r = Info(c.args);
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.exit_code, 1) << c.args;
  }
  // The third character tells the two options apart: 'h' for --help, whose text starts with
  // "Usage: ", else the program name.
  for (const char* args : {"--help", "--version"}) {
    const testutil::RunResult r = Info(args);
    EXPECT_EQ(r.out.compare(0, 7, args[2] == 'h' ? "Usage: " : "wibinfo"), 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0) << args;
  }
}

// A listing that cannot be written (standard output on a full disk, or
// closed) fails the run with the reason on standard error; a run that
// fails for another reason keeps its exit code.
TEST_F(Wibinfo, StandardOutputThatCannotBeWritten) {
  wibfiles::Write(Path("a.wib"), {Image(1, 1)});
  // Cutting at 9000 bytes leaves the header and less than the data of the one image, so listing it
  // gives exit code 2.
  testutil::WriteFile(Path("short.wib"), testutil::ReadFile(Path("a.wib")).substr(0, 9000));
  const std::string full = "wibinfo: cannot write to standard output: No space left on device\n";
  struct Case {
    const char* args;
    std::string err;
  } cases[] = {
      {"a.wib >/dev/full", full},
      {"-k a.wib >/dev/full", full},
      {"--help >/dev/full", full},
      {"--version >/dev/full", full},
      {"a.wib >&-", "wibinfo: cannot write to standard output: Bad file descriptor\n"},
  };
  // Running through sh -c makes the shell apply the redirections to wibinfo: writes to /dev/full
  // fail with no space left, and >&- closes standard output, giving a bad file descriptor.
  auto run = [&](const std::string& args) {
    return testutil::Run("sh -c '" + kWibinfo + " " + args + "'", "", dir_.path());
  };
  for (const Case& c : cases) {
    const testutil::RunResult r = run(c.args);
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.exit_code, 1) << c.args;
  }
  // The listing of a truncated file: exit 2, after the library's warning.
  const testutil::RunResult r = run("short.wib >/dev/full");
  EXPECT_EQ(r.exit_code, 2);
  ASSERT_GE(r.err.size(), full.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - full.size()), full) << r.err;
}

}  // namespace
