// Whole runs of the built program whose output files must stay byte for
// byte what the program wrote while the library searched its lists
// linearly (lengths and CRC-32 below were taken from that version): an
// input of images written in random order, with headers of many keys and
// history lines, filtered in full, in part, summed and appended to.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

const std::string Exe = KELO_FILTER_EXE;

void Ok(int status, int err, const std::string& what) {
  if (status != status_success) ADD_FAILURE() << what << wib_report_data_error(err);
}

// Images 1 to 60 of 8 x 8 pixels written in random order, variances for
// the even ones; each header has geometry keys, 150 further keys and 40
// history lines (every tenth long enough for continuation keys).
void WriteInput(const std::string& path) {
  std::mt19937 gen(77u);
  std::vector<long> numbers;
  for (long n = 1; n <= 60; n++) numbers.push_back(n);
  for (size_t i = numbers.size(); i > 1; i--) std::swap(numbers[i - 1], numbers[gen() % i]);
  int err = 0, status = 0;
  long s = wib_open_data_file(path.c_str(), "new", &err, &status);
  Ok(status, err, "open");
  auto put = [&](long n, const std::string& key, const std::string& value) {
    wib_write_header_string(s, n, 1, key.c_str(), value.c_str(), &err, &status);
    Ok(status, err, key);
  };
  for (long n : numbers) {
    put(n, "Dummy", "-1");
    put(n, "DDummy", "0.1");
    put(n, "Title", "golden image " + std::to_string(n));
    put(n, "PSize_1", "75_um");
    put(n, "PSize_2", "75_um");
    put(n, "Center_1", "3.5");
    put(n, "Center_2", "4");
    put(n, "SampleDistance", "1.5_m");
    put(n, "WaveLength", "0.1_nm");
    for (int k = 149; k >= 0; k--)
      put(n, "Extra_" + std::to_string(k), std::to_string(gen() % 100000) + " counts");
    for (int h = 1; h <= 40; h++)
      put(n, "History-" + std::to_string(h),
          "step_" + std::to_string(h) + std::string(h % 10 == 0 ? 1500 : 30, 'a' + h % 26));
    std::vector<float> v(64);
    for (size_t k = 0; k < v.size(); k++) v[k] = 50.0f + static_cast<float>((gen() % 200) / 10.0);
    v[(n * 7) % 64] += 900.0f;  // a spike
    v[3] = -1.0f;               // a dummy
    const long dim[3] = {2, 8, 8};
    wib_write_data(s, n, 1, dim, v.data(), MFloat, &err, &status);
    Ok(status, err, "data");
    if (n % 2 == 0) {
      for (float& x : v) x = 4.0f;
      wib_write_data(s, n, -1, dim, v.data(), MFloat, &err, &status);
      Ok(status, err, "variance");
    }
  }
  wib_close_data_file(s, &err, &status);
  Ok(status, err, "close");
}

}  // namespace

TEST(FilterGoldenRun, OutputFilesStayByteIdentical) {
  testutil::TempDir dir;
  WriteInput(dir.file("in.wib"));
  const struct Case {
    std::string words;  // one run, or two joined by " && "
    const char* output;
    size_t size;
    uint32_t crc;
  } cases[] = {
      {"-p in.wib all.wib", "all.wib", 814080, 0xde6ce2fd},
      {"-p -i1fst 2 -i1lst 50 -i1inc 3 in.wib part.wib", "part.wib", 235008, 0x7c4b2e69},
      {"-p -oinc 0 in.wib sum.wib", "sum.wib", 9216, 0x9166400d},
      {"-p -i1lst 20 in.wib app.wib && " + Exe + " -p -i1fst 21 -omod a in.wib app.wib",
       "app.wib", 814080, 0x523f1733},
  };
  for (const Case& c : cases) {
    auto r = testutil::Run(Exe + " " + c.words, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << c.words << "\n" << r.err;
    const std::string bytes = testutil::ReadFile(dir.file(c.output));
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(bytes.size(), c.size) << c.words;
    EXPECT_EQ(crc, c.crc) << c.words << std::hex << " crc 0x" << crc;
  }
}
