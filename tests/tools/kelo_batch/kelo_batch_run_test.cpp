// Whole batches on the real engines: a series of 25 files in chunks of 10,
// run by GNU parallel on 2 local slots and by a job array on a one-node
// Slurm cluster that the test starts and stops.  Every output is compared
// with the output of one single run over the whole series, and a series
// with a file missing gives the listing of the failed chunk.
//
// Outputs are compared block by block: header sizes, every header line and
// the data bytes are identical; the one line that differs is History-1, in
// which each run records its own command line (a chunk names its own
// range), and that line is checked to be exactly the run's command.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

const std::string BatchExe = KELO_BATCH_EXE;
const std::string FilterExe = KELO_FILTER_EXE;
const std::string SlurmOneNode = SLURM_ONE_NODE;

constexpr int Files = 25;

std::string Numbered(const std::string& stem, int n) {
  char name[64];
  snprintf(name, sizeof name, "%s%04d.wib", stem.c_str(), n);
  return name;
}

// One image per file (or images 1 to `images` of one file, image k made as
// the image of file n + k - 1): noise on a slope, a few spikes, a dummy
// block.
void WriteFile(const std::string& path, int n, long images = 1) {
  int err = 0, status = 0;
  const long stream = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, status_success) << path << wib_report_data_error(err);
  for (long k = 1; k <= images; ++k) {
    const long d1 = 40, d2 = 32;
    std::mt19937 gen(static_cast<unsigned>(n + k - 1));
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<float> v(static_cast<size_t>(d1 * d2));
    for (long j = 0; j < d2; j++)
      for (long i = 0; i < d1; i++) v[i + j * d1] = 80.0f + i + 0.5f * j + noise(gen);
    for (int s = 0; s < 5; s++) v[(gen() % (d1 * d2))] += 500.0f + 50.0f * s;
    for (long j = 3; j < 7; j++)
      for (long i = 5; i < 9; i++) v[i + j * d1] = -1.0f;
    const long dim[3] = {2, d1, d2};
    wib_write_header_float(stream, k, 1, "Dummy", -1.0f, &err, &status);
    wib_write_header_float(stream, k, 1, "DDummy", 0.1f, &err, &status);
    wib_write_data(stream, k, 1, dim, v.data(), MFloat, &err, &status);
    ASSERT_EQ(status, status_success) << wib_report_data_error(err);
  }
  wib_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, status_success);
  wib_free_data_file();
}

// One block of a Wib file: its header lines and its data bytes.
struct Block {
  size_t header_size = 0;
  std::vector<std::string> lines;  // "key = value ;"
  std::string data;
};

std::vector<Block> Blocks(const std::string& bytes) {
  std::vector<Block> blocks;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t end = bytes.find("\r\n}", pos);
    if (bytes.compare(pos, 3, "{\r\n") != 0 || end == std::string::npos) {
      ADD_FAILURE() << "no header at byte " << pos;
      return blocks;
    }
    Block b;
    size_t binary = 0;
    for (size_t line = pos + 3; line < end;) {
      size_t eol = bytes.find("\r\n", line);
      if (eol == std::string::npos || eol > end) eol = end;
      const std::string text = bytes.substr(line, eol - line);
      if (text.find(" = ") != std::string::npos) b.lines.push_back(text);
      if (text.rfind("WIB_HeaderSize = ", 0) == 0) b.header_size = std::stoul(text.substr(17));
      if (text.rfind("WIB_BinarySize = ", 0) == 0) binary = std::stoul(text.substr(17));
      line = eol + 2;
    }
    if (!b.header_size || pos + b.header_size + binary > bytes.size()) {
      ADD_FAILURE() << "block at byte " << pos << " is cut";
      return blocks;
    }
    b.data = bytes.substr(pos + b.header_size, binary);
    blocks.push_back(b);
    pos += b.header_size + binary;
  }
  return blocks;
}

// File a, written by the command command_a, holds what file b holds.
void ExpectSameImages(const std::string& a, const std::string& command_a, const std::string& b,
                      const std::string& command_b) {
  SCOPED_TRACE(a + " against " + b);
  const std::string bytes_a = testutil::ReadFile(a), bytes_b = testutil::ReadFile(b);
  ASSERT_FALSE(bytes_a.empty());
  EXPECT_EQ(bytes_a.size(), bytes_b.size());
  std::vector<Block> ba = Blocks(bytes_a), bb = Blocks(bytes_b);
  ASSERT_EQ(ba.size(), bb.size());
  for (size_t k = 0; k < ba.size(); ++k) {
    EXPECT_EQ(ba[k].header_size, bb[k].header_size);
    EXPECT_TRUE(ba[k].data == bb[k].data) << "data of block " << k;
    ASSERT_EQ(ba[k].lines.size(), bb[k].lines.size());
    for (size_t i = 0; i < ba[k].lines.size(); ++i) {
      if (ba[k].lines[i].rfind("History-1 = ", 0) == 0) {
        EXPECT_EQ(ba[k].lines[i], "History-1 = " + command_a + " ;");
        EXPECT_EQ(bb[k].lines[i], "History-1 = " + command_b + " ;");
      } else {
        EXPECT_EQ(ba[k].lines[i], bb[k].lines[i]);
      }
    }
  }
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool OnPath(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The chunks of scan%%%%.wib,1,25 in tens.
const char* const ChunkRanges[] = {"1,10", "11,20", "21,25"};
int ChunkOf(int file) { return (file - 1) / 10; }

// The final report of a chunk whose file 13 was missing.
const std::string Missing13 =
    "\nMODULE   : KeloImage\nROUTINE  : WriteImage\nInput missing: scan0013.wib (no such "
    "file)\nStatus = 28 -- HeaderNotInitialized\n";

// The README's recipes, run here word for word (kelo_batch finds the
// kelo_filter next to it).
const std::string PrintCommands = "kelo_batch 'scan%%%%.wib' 'clean%%%%.wib' 10";
const std::string RunParallel = "kelo_batch --parallel --jobs 2 'scan%%%%.wib' 'clean%%%%.wib' 10";
const std::string WriteSlurm = "kelo_batch --slurm 'scan%%%%.wib' 'clean%%%%.wib' 10";
const std::string Check = "kelo_batch --check kelo_batch.logs";
const std::string RerunParallel =
    "kelo_batch --parallel --jobs 2 --only 2 'scan%%%%.wib' 'clean%%%%.wib' 10 -- -omod n";

TEST(Readme, ShowsTheRecipesAsTested) {
  const std::string readme = testutil::ReadFile(std::string(KELO_SOURCE_DIR) + "/README.md");
  const size_t section = readme.find("\n## Thousands of images on many machines\n");
  ASSERT_NE(section, std::string::npos);
  const std::string text = readme.substr(section, readme.find("\n## ", section + 1) - section);
  for (const std::string& command : {PrintCommands, RunParallel, Check, RerunParallel, WriteSlurm})
    EXPECT_NE(text.find("\n" + command + "\n"), std::string::npos) << command;
}

class Batch : public ::testing::Test {
 protected:
  // The series, and the outputs of one single run over it in single/.
  void SetUp() override {
    for (int n = 1; n <= Files; ++n) WriteFile(dir_.file(Numbered("scan", n)), n);
    ASSERT_EQ(mkdir(dir_.file("single").c_str(), 0777), 0);
    auto r = testutil::Run(FilterExe + " -p '../scan%%%%.wib,1,25' 'clean%%%%.wib'", "",
                           dir_.file("single"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // A command of the README with the built kelo_batch.
  testutil::RunResult Run(const std::string& command, const std::string& env = "") {
    return testutil::Run(env + BatchExe + command.substr(std::string("kelo_batch").size()), "",
                         dir_.path());
  }

  // Every output against the single run; the chunks ran with the options
  // given.
  void ExpectAllOutputs(const std::vector<std::string>& options) {
    for (int n = 1; n <= Files; ++n) {
      const int k = ChunkOf(n);
      const std::string command = "kelo_filter -p " + options[k] + "scan%%%%.wib," +
                                  ChunkRanges[k] + " clean%%%%.wib";
      ExpectSameImages(dir_.file(Numbered("clean", n)), command,
                       dir_.file("single/" + Numbered("clean", n)),
                       "kelo_filter -p ../scan%%%%.wib,1,25 clean%%%%.wib");
    }
  }

  // Starts again without outputs and logs, and without file 13.
  void LoseFile13() {
    for (int n = 1; n <= Files; ++n) unlink(dir_.file(Numbered("clean", n)).c_str());
    ASSERT_EQ(std::system(("rm -r '" + Logs() + "'").c_str()), 0);
    ASSERT_EQ(rename(dir_.file("scan0013.wib").c_str(), dir_.file("away.wib").c_str()), 0);
  }

  // The outputs of a run without file 13: chunks 1 and 3 complete, chunk 2
  // up to file 12; its log ends with the report naming the file.
  void ExpectFailedChunk2() {
    for (int n = 1; n <= Files; ++n)
      EXPECT_EQ(Exists(dir_.file(Numbered("clean", n))), n <= 12 || n > 20) << n;
    const std::string log = testutil::ReadFile(Logs() + "/chunk-2.log");
    ASSERT_GE(log.size(), Missing13.size());
    EXPECT_EQ(log.substr(log.size() - Missing13.size()), Missing13);
    EXPECT_EQ(testutil::ReadFile(Logs() + "/chunk-1.exit"), "0\n");
    EXPECT_EQ(testutil::ReadFile(Logs() + "/chunk-2.exit"), "28\n");
    auto check = Run(Check);
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out, Listing());
  }

  std::string Logs() const { return dir_.file("kelo_batch.logs"); }
  std::string Listing() const { return "chunk 2 exit 28 log " + Logs() + "/chunk-2.log\n"; }

  testutil::TempDir dir_;
};

TEST_F(Batch, GnuParallelOnTwoSlots) {
  if (!OnPath("parallel")) GTEST_SKIP() << "GNU parallel not found (Debian package parallel)";
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "2 slots of 1 thread need 2 cores";
  const std::string started = "kelo_batch: 3 chunks with GNU parallel, 2 jobs at a time, "
                              "KELO_THREADS=1, logs in " + Logs() + "\n";

  // The commands, one a line, in the working directory.
  auto p = Run(PrintCommands);
  EXPECT_EQ(p.exit_code, 0);
  const std::string run = "cd " + dir_.path() + " && KELO_THREADS=1 " + FilterExe + " -p ";
  EXPECT_EQ(p.out, run + "scan%%%%.wib,1,10 clean%%%%.wib\n" + run +
                       "scan%%%%.wib,11,20 clean%%%%.wib\n" + run +
                       "scan%%%%.wib,21,25 clean%%%%.wib\n");

  // The whole series, its range found from the files.
  auto r = Run(RunParallel);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, started + "kelo_batch: all 3 chunks succeeded\n");
  ExpectAllOutputs({"", "", ""});

  // File 13 missing: chunk 2 fails, the others are done.
  LoseFile13();
  auto f = Run(RunParallel);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.out, Listing());
  EXPECT_EQ(f.err, started + "kelo_batch: 1 of 3 chunks failed or did not finish; rerun them "
                             "alone with --only 2\n");
  ExpectFailedChunk2();

  // With the file back, chunk 2 alone, writing its outputs anew.
  ASSERT_EQ(rename(dir_.file("away.wib").c_str(), dir_.file("scan0013.wib").c_str()), 0);
  auto again = Run(RerunParallel);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "kelo_batch: 1 chunk with GNU parallel, 2 jobs at a time, "
                       "KELO_THREADS=1, logs in " + Logs() +
                       "\nkelo_batch: all 3 chunks succeeded\n");
  ExpectAllOutputs({"", "-omod n ", ""});
}

// Two free TCP ports on 127.0.0.1.
bool FreePorts(int* a, int* b) {
  int fds[2] = {-1, -1}, ports[2] = {0, 0};
  bool ok = true;
  for (int k = 0; k < 2 && ok; ++k) {
    fds[k] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ok = fds[k] >= 0 && bind(fds[k], reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         getsockname(fds[k], reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ports[k] = ntohs(addr.sin_port);
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  *a = ports[0];
  *b = ports[1];
  return ok;
}

// A one-node cluster in a scratch folder, stopped when this goes (and by
// its watchdog should the test process be killed).
class SlurmCluster {
 public:
  // False, with the reason in *why, when the cluster cannot run here.
  bool Start(std::string* why) {
    int p1 = 0, p2 = 0;
    if (!FreePorts(&p1, &p2)) {
      *why = "no free ports on 127.0.0.1";
      return false;
    }
    auto r = testutil::Run("sh " + SlurmOneNode + " start " + dir_.path() + " " +
                           std::to_string(p1) + " " + std::to_string(p2) + " " +
                           std::to_string(getpid()));
    started_ = true;
    *why = r.out + r.err;
    return r.exit_code == 0;
  }
  ~SlurmCluster() {
    if (started_) testutil::Run("sh " + SlurmOneNode + " stop " + dir_.path());
  }
  std::string Env() const { return "SLURM_CONF=" + dir_.file("slurm.conf") + " "; }

 private:
  testutil::TempDir dir_;
  bool started_ = false;
};

TEST_F(Batch, SlurmJobArray) {
  SlurmCluster cluster;
  std::string why;
  if (!cluster.Start(&why)) GTEST_SKIP() << why;

  // The script, submitted as the README says (waiting for its end).
  auto w = Run(WriteSlurm, cluster.Env());
  const std::string script = Logs() + "/kelo_batch.sh";
  EXPECT_EQ(w.exit_code, 0);
  EXPECT_EQ(w.out, script + "\n");
  EXPECT_EQ(w.err, "kelo_batch: 3 chunks; submit them with: sbatch " + script + "\n");
  EXPECT_NE(testutil::ReadFile(script).find("\n#SBATCH --array=1-3\n#SBATCH --cpus-per-task=1\n"),
            std::string::npos);
  auto s = testutil::Run(cluster.Env() + "sbatch --wait kelo_batch.logs/kelo_batch.sh", "",
                         dir_.path());
  EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
  auto c = Run(Check);
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "kelo_batch: all 3 chunks succeeded\n");
  ExpectAllOutputs({"", "", ""});

  // Submitted and waited for by kelo_batch, without file 13.
  LoseFile13();
  auto f = Run("kelo_batch --slurm --wait 'scan%%%%.wib' 'clean%%%%.wib' 10", cluster.Env());
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.out.rfind("Submitted batch job ", 0), 0u) << f.out;
  EXPECT_EQ(f.out.substr(f.out.find('\n') + 1), Listing());
  EXPECT_EQ(f.err, "kelo_batch: 1 of 3 chunks failed or did not finish; rerun them alone with "
                   "--only 2\n");
  ExpectFailedChunk2();
}

// The images of memory 1 of a file read through the library: number and
// data as floats.
std::vector<std::pair<long, std::string>> Images(const std::string& path) {
  std::vector<std::pair<long, std::string>> images;
  {
    wibimage::File file(path.c_str(), "read");
    if (!file.is_open()) return images;
    int err = 0, status = 0;
    long min = 0, max = -1;
    wib_search_minmax_number(file.stream(), 1, &min, &max, &err, &status);
    for (long n = min; n <= max; n++) {
      wibimage::FloatImage image;
      const bool read = wibimage::read_float_image(file.stream(), n, 1, &image) == 0;
      images.emplace_back(n, read ? std::string(reinterpret_cast<const char*>(image.data.data()),
                                                image.data.size() * sizeof(float))
                                  : "");
    }
  }
  wib_free_data_file();
  return images;
}

// The images of one file in chunks, each chunk into an output file of its
// own in a format that may start at any image (HDF5, TIFF, FITS): every
// chunk's file holds its images under their numbers, as one single run
// writes them, and the format's own Python library finds the first number
// where the format keeps it.
TEST(BatchOfFormatOutputs, EachChunkHoldsItsImagesUnderTheirNumbers) {
  if (!OnPath("parallel")) GTEST_SKIP() << "GNU parallel not found (Debian package parallel)";
  struct Case {
    const char* format;
    bool built;
    const char* extension;
    const char* first_number;  // Python printing the first number of clean2
  } cases[] = {
      {"HDF5", KELO_HAS_HDF5, "h5",
       "import h5py; print(h5py.File('clean2.h5', 'r')['entry/data/data']"
       ".attrs['first_image_number'], h5py.File('clean2.h5', 'r')['entry/data/data'].shape[0])"},
      {"TIFF", KELO_HAS_TIFF, "tif",
       "import tifffile; t = tifffile.TiffFile('clean2.tif'); "
       "print(t.pages[0].tags['PageNumber'].value[0] + 1, len(t.pages))"},
      {"FITS", KELO_HAS_FITS, "fits",
       "from astropy.io import fits; f = fits.open('clean2.fits'); "
       "print(f[0].header['FIRSTIMG'], len(f))"},
  };
  testutil::TempDir dir;
  WriteFile(dir.file("run.wib"), 1, 8);
  auto r = testutil::Run(FilterExe + " run.wib single.wib", "", dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto single = Images(dir.file("single.wib"));
  ASSERT_EQ(single.size(), 8u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    if (!c.built) continue;
    const std::string ext = c.extension;
    r = testutil::Run(BatchExe + " --parallel --jobs 2 --threads 1 'run.wib,1,8' 'clean@." + ext +
                          "' 3",
                      "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const struct {
      std::string file;
      size_t first, count;
    } chunks[] = {{"clean1." + ext, 0, 3}, {"clean2." + ext, 3, 3}, {"clean3." + ext, 6, 2}};
    for (const auto& chunk : chunks) {
      SCOPED_TRACE(chunk.file);
      const auto images = Images(dir.file(chunk.file));
      EXPECT_TRUE(images == decltype(images)(single.begin() + chunk.first,
                                             single.begin() + chunk.first + chunk.count))
          << "images of the chunk";
    }
    r = testutil::Run("/usr/bin/python3 -c \"" + std::string(c.first_number) + "\"", "",
                      dir.path());
    EXPECT_EQ(r.out, "4 3\n") << r.err;
  }
}

}  // namespace
