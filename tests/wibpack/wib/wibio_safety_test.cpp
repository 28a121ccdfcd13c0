// File safety of the Wib library: nothing is appended over bytes that are
// not blocks or after an incomplete block, a failed append is cut off,
// writers lock their file, "new" replaces a file only when it is closed
// successfully, files are known by device and inode, only regular files are
// written, and a compressed file is judged by its start.  Each test checks
// that the bytes that were there before are there afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"
#include "testutil_wib.h"
#include "wibpack/cmpr.h"
#include "wibpack/wibio.h"

namespace {

using testutil::BlockStarts;
using testutil::Exists;
using testutil::ReadFile;
using testutil::WriteFile;

constexpr long Side = 8;  // images of Side x Side floats: one 512-byte binary section

std::vector<float> Image(long number) {
  std::vector<float> v(Side * Side);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<float>(number * 1000 + i);
  return v;
}

// A full disk for a scope: the process may make files of at most bytes
// bytes (a write beyond fails with EFBIG instead of raising SIGXFSZ); the
// limit and the signal's handling are as they were when the scope ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_action_);
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    struct rlimit limit = saved_limit_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction saved_action_;
  struct rlimit saved_limit_;
};

class Safety : public ::testing::Test {
 protected:
  void TearDown() override { wib_free_data_file(); }
  std::string Path(const std::string& name) const { return dir_.file(name); }

  long Open(const std::string& path, const char* mode, int* perr) {
    int status;
    return wib_open_data_file(path.c_str(), mode, perr, &status);
  }
  // Writes image number into an open stream: the error value.
  int Write(long stream, long number) {
    int err, status;
    const long dim[3] = {2, Side, Side};
    const std::vector<float> data = Image(number);
    wib_write_header_string(stream, number, 1, "Title", "safety", &err, &status);
    if (err) return err;
    wib_write_data(stream, number, 1, dim, data.data(), MFloat, &err, &status);
    return err;
  }
  int Close(long stream) {
    int err, status;
    wib_close_data_file(stream, &err, &status);
    return err;
  }
  // A file of the images numbers, written "new" and closed.
  std::string Series(const std::string& name, std::vector<long> numbers) {
    int err;
    long s = Open(Path(name), "new", &err);
    EXPECT_EQ(err, RoutineSucceeded);
    for (long n : numbers) EXPECT_EQ(Write(s, n), RoutineSucceeded) << n;
    EXPECT_EQ(Close(s), RoutineSucceeded);
    return ReadFile(Path(name));
  }
  // Opens the file "any", appends image number and closes: the error value
  // of the append (the close must succeed either way).
  int Append(const std::string& path, long number, std::string* perr_text = nullptr) {
    testutil::Capture err_capture(stderr);
    int err;
    long s = Open(path, "any", &err);
    if (s < 0) {
      if (perr_text) *perr_text = err_capture.Text();
      return err;
    }
    int written = Write(s, number);
    EXPECT_EQ(Close(s), RoutineSucceeded);
    if (perr_text) *perr_text = err_capture.Text();
    return written;
  }
  // The image numbers of a file read back through the library, each
  // checked against what was written; -1 for an image that does not read
  // or differs.
  std::vector<long> ReadBack(const std::string& path) {
    return testutil::ImageNumbers(path, [](long n, const float* f, const long*) {
      return std::vector<float>(f, f + Side * Side) == Image(n);
    });
  }

  testutil::TempDir dir_;
};

// ---------------------------------------------------------------------------
// Damaged and foreign bytes
// ---------------------------------------------------------------------------

// Damage that ends the blocks that can be located (in the start, the end
// marker, the format keys or the sizes of block 2 of 3) refuses every
// append: it would land on block 2 or 3.  Damage elsewhere in a header
// only spoils reading that block.  Either way the old bytes stay.
TEST_F(Safety, DamagedBlocksAreNeverWrittenOver) {
  const std::string good = Series("good.wib", {1, 2, 3});
  const size_t two = BlockStarts(good)[1];
  struct Case {
    const char* what;
    size_t at;       // offset of the damage
    std::string to;  // the bytes put there
    bool refused;
  } cases[] = {
      {"lost start of block 2", two, "x", true},
      {"lost end marker of block 2", good.find("\r\n}\n", two), "\r\n)\n", true},
      {"NUL byte in a format key", good.find("WIB_BinarySize", two) + 4, std::string(1, '\0'),
       true},
      {"brace before a separator", good.find(" = ", good.find("WIB_HeaderSize", two)) + 1, "}",
       true},
      {"binary size too small", good.find("WIB_BinarySize = 512", two) + 17, "1", true},
      {"NUL byte in another key", good.find("Title", two) + 2, std::string(1, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes.replace(c.at, c.to.size(), c.to);
    const std::string path = Path("damaged.wib");
    WriteFile(path, bytes);

    std::string text;
    const int err = Append(path, 4, &text);
    const std::string after = ReadFile(path);
    EXPECT_TRUE(after.compare(0, bytes.size(), bytes) == 0) << "the old bytes changed";
    if (!c.refused) {
      EXPECT_EQ(err, RoutineSucceeded);
      EXPECT_EQ(ReadBack(path), (std::vector<long>{1, -1, 3, 4}));
      continue;
    }
    EXPECT_EQ(err, WriteDataError);
    EXPECT_EQ(after.size(), bytes.size());
    EXPECT_NE(text.find("ERROR: " + path + " is damaged at byte "), std::string::npos) << text;

    int status;
    testutil::Capture quiet(stderr);
    long s = Open(path, "read", nullptr);
    unsigned long pos = 0;
    EXPECT_EQ(wib_file_damage(s, &pos, nullptr, nullptr, &status), 1);
    EXPECT_GE(pos, two);
    EXPECT_LT(pos, good.size());
    EXPECT_NE(text.find("damaged at byte " + std::to_string(pos) + ":"), std::string::npos);
    Close(s);
  }
  int err, status;
  long s = Open(Path("good.wib"), "read", &err);
  EXPECT_EQ(wib_file_damage(s, nullptr, nullptr, &err, &status), 0);
  EXPECT_EQ(status, status_success);
}

TEST_F(Safety, ForeignFilesStartingWithABraceAreNeverAppendedTo) {
  const char* files[] = {
      "{\"images\": [1, 2, 3], \"detector\": \"x\"}\n",
      "{ note = first ; }\nsome text that follows\nand more\n",
      "{\r\nA = 1 ;\r\n}\n\x01\x02 binary tail",
      "{\n",
  };
  for (const char* content : files) {
    SCOPED_TRACE(content);
    const std::string path = Path("foreign.wib");
    WriteFile(path, content);
    EXPECT_NE(Append(path, 1), RoutineSucceeded);
    EXPECT_TRUE(ReadFile(path) == content) << "the file changed";
  }
}

// ---------------------------------------------------------------------------
// Files cut short
// ---------------------------------------------------------------------------

// A file cut at a block boundary is appended to; one cut inside its last
// block is refused with the way to cut it off, and appended to once that
// was done.
TEST_F(Safety, TruncatedFilesAreResumedOnlyAfterCompleteBlocks) {
  const std::string good = Series("good.wib", {1, 2, 3});
  const std::vector<size_t> starts = BlockStarts(good);
  std::vector<size_t> cuts;
  for (size_t start : starts) {
    const size_t binary = good.find("\r\n}\n", start) + 4;
    for (size_t cut : {start, start + 1, start + 100, binary - 1, binary, binary + 1, binary + 300})
      cuts.push_back(cut);
  }
  cuts.push_back(good.size() - 1);
  cuts.push_back(good.size());
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string path = Path("cut.wib");
    const std::string bytes = good.substr(0, cut);
    WriteFile(path, bytes);
    // The complete blocks before the cut, and the start of the last one.
    size_t complete = 0, last_start = 0;
    for (size_t i = 0; i < starts.size(); i++) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : good.size();
      if (end <= cut) complete = i + 1;
      if (starts[i] < cut) last_start = starts[i];
    }
    const bool boundary = cut == 0 || cut == good.size() || (complete < starts.size() && cut == starts[complete]);

    std::string text;
    const int err = Append(path, 9, &text);
    if (boundary) {
      EXPECT_EQ(err, RoutineSucceeded) << text;
      std::vector<long> expected;
      for (size_t i = 0; i < complete; i++) expected.push_back(static_cast<long>(i) + 1);
      expected.push_back(9);
      EXPECT_EQ(ReadBack(path), expected);
      continue;
    }
    EXPECT_NE(err, RoutineSucceeded);
    EXPECT_TRUE(ReadFile(path) == bytes) << "the file changed";
    // Cutting the file where the message says makes it appendable again.
    size_t at = text.find("truncate -s ");
    const size_t restart = at == std::string::npos ? last_start : std::stoul(text.substr(at + 12));
    EXPECT_EQ(restart, last_start) << text;
    if (at != std::string::npos) {
      EXPECT_EQ(text.substr(text.find(' ', at + 12) + 1), path + "\n");
    }
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(restart)), 0);
    EXPECT_EQ(Append(path, 9), RoutineSucceeded);
    std::vector<long> expected;
    for (size_t i = 0; starts[i] < restart; i++) expected.push_back(static_cast<long>(i) + 1);
    expected.push_back(9);
    EXPECT_EQ(ReadBack(path), expected);
  }
}

// A full disk (here: the file size limit) at any byte of an append: the
// append fails, and what it wrote is cut off again, so that the file is as
// it was and takes the image once there is room.
TEST_F(Safety, AFailedAppendIsCutOff) {
  const std::string old = Series("old.wib", {1, 2});
  const std::string path = Path("full.wib");
  WriteFile(path, old);
  ASSERT_EQ(Append(path, 3), RoutineSucceeded);
  const std::string full = ReadFile(path);

  for (size_t room : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{4096},
                      full.size() - old.size() - 600, full.size() - old.size() - 1}) {
    SCOPED_TRACE(room);
    WriteFile(path, old);
    int err, status;
    testutil::Capture quiet(stderr);
    long s = Open(path, "any", &err);
    ASSERT_GE(s, 0);
    int written;
    {
      FileSizeLimit limit(old.size() + room);
      written = Write(s, 3);
    }
    EXPECT_EQ(written, WriteDataError);
    EXPECT_TRUE(ReadFile(path) == old) << "the file changed";
    // The same stream takes the image once there is room.
    EXPECT_EQ(Write(s, 4), RoutineSucceeded);
    wib_close_data_file(s, &err, &status);
    EXPECT_EQ(ReadBack(path), (std::vector<long>{1, 2, 4}));
  }
}

// A rewritten block that claims more bytes than the file holds pads the
// file no further than the block occupies.
TEST_F(Safety, ARewrittenBlockPadsNoFurtherThanTheFile) {
  std::string bytes = Series("huge.wib", {1, 2});
  const size_t two = BlockStarts(bytes)[1];
  const std::string from = "WIB_BinarySize = 512 ;";
  const std::string to = "WIB_BinarySize = 512000000000 ;";
  size_t at = bytes.find(from, two);
  bytes.replace(at, from.size(), to);
  bytes.erase(bytes.find(std::string(78, ' '), at), to.size() - from.size());
  const std::string path = Path("huge.wib");
  WriteFile(path, bytes);
  int err;
  testutil::Capture quiet(stderr);
  long s = Open(path, "old", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Write(s, 2), RoutineSucceeded);
  EXPECT_EQ(Close(s), RoutineSucceeded);
  EXPECT_EQ(ReadFile(path).size(), bytes.size());
}

// ---------------------------------------------------------------------------
// One writer, regular files, one file under many names
// ---------------------------------------------------------------------------

TEST_F(Safety, AFileOpenForWritingIsLocked) {
  const std::string path = Path("locked.wib");
  const std::string bytes = Series("locked.wib", {1});
  auto lock = [&](int fd) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &fl);
  };
  // Another holder of the lock: every mode that writes fails at once.
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_EQ(lock(fd), 0);
  for (const char* mode : {"old", "any", "new"}) {
    SCOPED_TRACE(mode);
    testutil::Capture err_capture(stderr);
    int err;
    EXPECT_LT(Open(path, mode, &err), 0);
    EXPECT_EQ(err, CouldNotOpenFile);
    EXPECT_EQ(err_capture.Text(),
              "ERROR: open_as_wib_file: " + path + " is locked: another process is writing it\n");
  }
  int err;
  long reader = Open(path, "read", &err);  // reading takes no lock
  EXPECT_GE(reader, 0);
  Close(reader);
  close(fd);
  EXPECT_TRUE(ReadFile(path) == bytes) << "the file changed";

  // The library's lock, from opening to closing.
  long s = Open(path, "any", &err);
  ASSERT_GE(s, 0);
  fd = open(path.c_str(), O_RDWR);
  EXPECT_EQ(lock(fd), -1);
  EXPECT_EQ(Close(s), RoutineSucceeded);
  EXPECT_EQ(lock(fd), 0);
  close(fd);
}

// A new compressed file is not made before it is closed: while it is
// written only its scratch file is there, locked; a second writer fails at
// once, and a scratch file that nobody holds (left by a run that was
// killed) is replaced.
TEST_F(Safety, ANewCompressedFileIsMadeWhenItIsClosed) {
  const std::string path = Path("new.wib.gz"), temp = path + ".kelo-tmp";
  int err;
  long s = Open(path, "new", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Write(s, 1), RoutineSucceeded);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(temp));
  int fd = open(temp.c_str(), O_RDWR);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), -1) << "the scratch file is not locked";
  close(fd);
  {
    testutil::Capture err_capture(stderr);
    EXPECT_LT(Open(path, "new", &err), 0);
    EXPECT_EQ(err_capture.Text(),
              "ERROR: open_as_wib_file: " + path + " is locked: another process is writing it\n");
  }
  EXPECT_EQ(Close(s), RoutineSucceeded);
  EXPECT_EQ(ReadBack(path), (std::vector<long>{1}));
  EXPECT_FALSE(Exists(temp));

  // A scratch file left behind, and one run that fails with nothing written.
  ASSERT_EQ(unlink(path.c_str()), 0);
  WriteFile(temp, "left by a run that was killed");
  s = Open(path, "new", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(ReadFile(temp), "");
  wib_abandon_data_file(s, &err, &fd);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(temp));
}

TEST_F(Safety, OnlyRegularFilesAreWritten) {
  ASSERT_EQ(mkfifo(Path("pipe.wib").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("dir.wib").c_str(), 0700), 0);
  for (const char* name : {"pipe.wib", "dir.wib"}) {
    for (const char* mode : {"old", "any", "new"}) {
      SCOPED_TRACE(std::string(name) + " " + mode);
      testutil::Capture err_capture(stderr);
      int err;
      EXPECT_LT(Open(Path(name), mode, &err), 0);  // and does not wait for a writer
      EXPECT_EQ(err, CouldNotOpenFile);
      EXPECT_NE(err_capture.Text().find(Path(name) + " is a "), std::string::npos);
    }
  }
}

// Inputs too: a pipe without a writer would hold the open up for ever and
// a device like /dev/zero would never end; both fail at once.
TEST_F(Safety, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo(Path("pipe.wib").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("pipe.wib.gz").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("dir.wib").c_str(), 0700), 0);
  struct Case {
    std::string path;
    const char* kind;
  } cases[] = {
      {Path("pipe.wib"), "a pipe (FIFO)"},
      {Path("pipe.wib.gz"), "a pipe (FIFO)"},
      {Path("dir.wib"), "a directory"},
      {"/dev/zero", "a character device"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"read", "old"}) {
      SCOPED_TRACE(c.path + " " + mode);
      testutil::Capture err_capture(stderr);
      int err;
      EXPECT_LT(Open(c.path, mode, &err), 0);
      EXPECT_EQ(err, CouldNotOpenFile);
      const std::string text = err_capture.Text();
      if (std::string(mode) == "read" || c.path.find(".gz") == std::string::npos) {
        EXPECT_NE(text.find(c.path + " is " + c.kind), std::string::npos) << text;
      }
    }
  }
}

TEST_F(Safety, AFileIsFoundUnderEveryNameItHas) {
  const std::string bytes = Series("data.wib", {1, 2});
  const std::string path = Path("data.wib");
  ASSERT_EQ(symlink(path.c_str(), Path("symlink.wib").c_str()), 0);
  ASSERT_EQ(link(path.c_str(), Path("hardlink.wib").c_str()), 0);
  int err, status;
  long s = Open(path, "read", &err);
  ASSERT_GE(s, 0);
  for (const char* alias : {"symlink.wib", "hardlink.wib"}) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(wib_search_stream(Path(alias).c_str(), "read", &err, &status), s);
    EXPECT_EQ(err, RoutineSucceeded);
    EXPECT_EQ(wib_search_stream(Path(alias).c_str(), "any", &err, &status), s);
    EXPECT_EQ(err, IncompatibleOpeningModes);
    for (const char* mode : {"new", "any", "old"}) {
      testutil::Capture err_capture(stderr);
      EXPECT_LT(Open(Path(alias), mode, &err), 0) << mode;
      EXPECT_EQ(err, IncompatibleOpeningModes) << mode;
      EXPECT_EQ(err_capture.Text(), "ERROR: open_as_wib_file: " + Path(alias) + " is the file " +
                                        path + ", which is open already\n");
    }
  }
  Close(s);
  EXPECT_TRUE(ReadFile(path) == bytes) << "the file changed";
}

// ---------------------------------------------------------------------------
// "new": a file with content is replaced only by a successful close
// ---------------------------------------------------------------------------

TEST_F(Safety, NewReplacesAFileOnlyWhenClosedSuccessfully) {
  struct Case {
    const char* name;
    bool existing;
    bool closed;  // closed successfully, else abandoned
  } cases[] = {
      {"plain.wib", true, true},   {"plain.wib", true, false},  {"plain.wib", false, true},
      {"plain.wib", false, false}, {"packed.wib.gz", true, true}, {"packed.wib.gz", true, false},
      {"packed.wib.gz", false, true}, {"packed.wib.gz", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.existing ? " existing" : " new") +
                 (c.closed ? " closed" : " abandoned"));
    const std::string path = Path(c.name);
    unlink(path.c_str());
    std::string old;
    if (c.existing) {
      old = Series(c.name, {7});
      chmod(path.c_str(), 0640);
    }
    int err, status;
    long s = Open(path, "new", &err);
    ASSERT_GE(s, 0);
    EXPECT_EQ(Write(s, 1), RoutineSucceeded);
    EXPECT_EQ(Write(s, 2), RoutineSucceeded);
    // A block that was begun, not finished.
    wib_write_header_string(s, 3, 1, "Title", "half", &err, &status);
    if (c.existing) {
      EXPECT_TRUE(ReadFile(path) == old) << "replaced before closing";
    }
    if (c.closed)
      wib_close_data_file(s, &err, &status);
    else
      wib_abandon_data_file(s, &err, &status);
    EXPECT_EQ(err, RoutineSucceeded);
    EXPECT_FALSE(Exists(path + ".kelo-tmp"));
    if (c.existing && !c.closed) {
      EXPECT_TRUE(ReadFile(path) == old) << "the file changed";
    } else {
      // A closed file holds the begun block too (a header without data);
      // an abandoned one only the finished blocks.
      std::vector<long> expected = {1, 2};
      if (c.closed) expected.push_back(-1);
      EXPECT_EQ(ReadBack(path), expected);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (c.existing) {
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
  }
}

// A new compressed file whose compression fails when it is closed (here:
// at the file size limit) leaves nothing: no empty file, no scratch file.
TEST_F(Safety, ANewCompressedFileThatCannotBeCompressedLeavesNothing) {
  const std::string path = Path("full.wib.gz");
  int err, status;
  long s = Open(path, "new", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Write(s, 1), RoutineSucceeded);
  {
    testutil::Capture quiet(stderr);
    FileSizeLimit limit(16);
    wib_close_data_file(s, &err, &status);
  }
  EXPECT_EQ(err, CompressionError);
  wib_abandon_data_file(s, &err, &status);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".kelo-tmp"));
}

// "new" through a symbolic link replaces the file it links to; the link
// stays.
TEST_F(Safety, NewThroughASymbolicLinkReplacesItsTarget) {
  Series("target.wib", {5});
  ASSERT_EQ(symlink(Path("target.wib").c_str(), Path("link.wib").c_str()), 0);
  int err;
  long s = Open(Path("link.wib"), "new", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Write(s, 1), RoutineSucceeded);
  EXPECT_EQ(Close(s), RoutineSucceeded);
  struct stat st;
  ASSERT_EQ(lstat(Path("link.wib").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadBack(Path("target.wib")), (std::vector<long>{1}));
}

// ---------------------------------------------------------------------------
// Compressed files are judged by their first header
// ---------------------------------------------------------------------------

// Writes count bytes of content (repeated) as a gzip file.
void WriteGzip(const std::string& path, const std::string& content, size_t count) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  for (size_t done = 0; done < count; done += content.size())
    gzwrite(gz, content.data(), static_cast<unsigned>(content.size()));
  gzclose(gz);
}

TEST_F(Safety, ACompressedFileIsJudgedByItsFirstHeader) {
  // 8 MiB of zeros, and a header start followed by zeros: the unpacking
  // stops within the first chunk.
  struct Case {
    std::string start;
    size_t unpacked_at_most;
  } cases[] = {{std::string(4096, '\0'), CMPR_CHUNK}, {"{\r\n" + std::string(4093, '\0'), CMPR_CHUNK}};
  for (const Case& c : cases) {
    const std::string path = Path("zeros.wib.gz");
    WriteGzip(path, c.start, 1 << 16);
    {
      gzFile gz = gzopen(path.c_str(), "ab");
      std::string zeros(1 << 20, '\0');
      for (int i = 0; i < 8; i++) gzwrite(gz, zeros.data(), static_cast<unsigned>(zeros.size()));
      gzclose(gz);
    }
    FILE* in = fopen(path.c_str(), "rb");
    FILE* out = tmpfile();
    size_t converted = 0;
    int errval = 0;
    auto reject_at_nul = [](void*, const unsigned char* bytes, size_t n) {
      for (size_t i = 0; i < n; i++)
        if (!bytes[i]) return 0;
      return 1;
    };
    EXPECT_EQ(cmpr_inflatefile_checked(out, in, CmprGzip, reject_at_nul, nullptr, &converted,
                                       &errval),
              0);
    EXPECT_LE(converted, c.unpacked_at_most);
    fclose(in);
    fclose(out);

    int err;
    testutil::Capture quiet(stderr);
    EXPECT_LT(Open(path, "read", &err), 0);
    EXPECT_EQ(err, ErrorReadingGeneralBlock);
  }
  // A Wib file compressed whole reads as it is.
  Series("fine.wib.gz", {1, 2});
  EXPECT_EQ(ReadBack(Path("fine.wib.gz")), (std::vector<long>{1, 2}));
}

// A gzip file of several members (files compressed one by one and joined,
// as `gzip -c a >f.gz; gzip -c b >>f.gz` makes it) is read whole, as
// `gzip -dc` reads it; bytes after the last member are left alone.
TEST_F(Safety, AGzipFileOfSeveralMembersIsReadWhole) {
  const std::string bytes = Series("three.wib", {1, 2, 3});
  const std::vector<size_t> starts = BlockStarts(bytes);
  struct Case {
    const char* what;
    std::vector<size_t> cuts;  // where a member ends
    std::string tail;          // bytes after the last member
  } cases[] = {
      {"one member", {}, ""},
      {"a member per image", {starts[1], starts[2]}, ""},
      {"members cut inside a block", {starts[1] + 100, starts[2] + 700}, ""},
      {"an empty member", {starts[1], starts[1]}, ""},
      {"zeros after the last member", {starts[2]}, std::string(64, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("joined.wib.gz");
    unlink(path.c_str());
    size_t from = 0;
    std::vector<size_t> ends = c.cuts;
    ends.push_back(bytes.size());
    for (size_t end : ends) {
      gzFile gz = gzopen(path.c_str(), "ab");
      ASSERT_NE(gz, nullptr);
      if (end > from) gzwrite(gz, bytes.data() + from, static_cast<unsigned>(end - from));
      gzclose(gz);
      from = end;
    }
    if (!c.tail.empty()) WriteFile(path, ReadFile(path) + c.tail);
    EXPECT_EQ(ReadBack(path), (std::vector<long>{1, 2, 3}));
  }
}

// A gzip file cut short (a copy or a transfer that stopped) is never read
// as what it holds up to the cut: opening it fails, naming the file, also
// when only the end of its last member is missing.
TEST_F(Safety, AGzipFileCutShortIsNoSuccess) {
  const std::string bytes = Series("three.wib", {1, 2, 3});
  const std::vector<size_t> starts = BlockStarts(bytes);
  const std::string path = Path("cut.wib.gz");
  for (size_t from : {size_t{0}, starts[1], starts[2]}) {  // a member per image
    gzFile gz = gzopen(path.c_str(), "ab");
    ASSERT_NE(gz, nullptr);
    const size_t end = from == starts[2] ? bytes.size() : from == 0 ? starts[1] : starts[2];
    gzwrite(gz, bytes.data() + from, static_cast<unsigned>(end - from));
    gzclose(gz);
  }
  const std::string whole = ReadFile(path);
  ASSERT_EQ(ReadBack(path), (std::vector<long>{1, 2, 3}));
  for (size_t cut : {size_t{8}, size_t{1}, whole.size() / 2}) {
    SCOPED_TRACE(cut);
    WriteFile(path, whole.substr(0, whole.size() - cut));
    testutil::Capture err_capture(stderr);
    int err;
    EXPECT_LT(Open(path, "read", &err), 0);
    EXPECT_EQ(err, CompressionError);
    EXPECT_NE(err_capture.Text().find(path + ": cmpr_inflatefile errval=-3"), std::string::npos);
  }
}

}  // namespace
