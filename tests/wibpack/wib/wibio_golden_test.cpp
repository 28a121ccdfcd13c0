// Files written through the library for a table of cases, compared by length
// and CRC-32 with the files that the library wrote while it searched its
// lists linearly (the figures below were taken from that version).  The
// cases stress what an index beside the lists could change: blocks written
// in any order over several chains and appended to later, headers of
// thousands of keys in random order, keys that sort next to each other or
// are one key, continuation keys, format keys, header lists and history
// lines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

// Calls that must succeed; the first failure is reported with its text.
struct Lib {
  int err = 0, status = 0;
  bool ok(const char* what, const std::string& detail = "") {
    if (status == status_success) return true;
    ADD_FAILURE() << what << " " << detail << wib_report_data_error(err);
    return false;
  }
  long open(const std::string& path, const char* mode) {
    long s = wib_open_data_file(path.c_str(), mode, &err, &status);
    ok("open", path);
    return s;
  }
  void close(long s) {
    wib_close_data_file(s, &err, &status);
    ok("close");
  }
  void put(long s, long n, int mem, const std::string& key, const std::string& value) {
    wib_write_header_string(s, n, mem, key.c_str(), value.c_str(), &err, &status);
    ok("write", key);
  }
  void data(long s, long n, int mem, long d1, long d2, float base) {
    std::vector<float> v(static_cast<size_t>(d1 * d2));
    for (size_t k = 0; k < v.size(); k++) v[k] = base + 0.25f * static_cast<float>(k);
    const long dim[3] = {2, d1, d2};
    wib_write_data(s, n, mem, dim, v.data(), MFloat, &err, &status);
    ok("write data", std::to_string(n));
  }
  void remove(long s, long n, int mem, const std::string& key) {
    wib_delete_key(s, n, mem, key.c_str(), &err, &status);
    ok("delete", key);
  }
};

// Pseudo-random numbers that are the same on every platform (the
// distributions of the standard library are not).
struct Random {
  std::mt19937 gen{20240611u};
  unsigned below(unsigned n) { return static_cast<unsigned>(gen() % n); }
  template <typename T>
  void shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; i--) std::swap(v[i - 1], v[below(static_cast<unsigned>(i))]);
  }
};

std::string Text(Random& r, size_t length) {
  static const char chars[] = "abcdefghij KLMNOP 0123456789 ;{}\\\"=-+.";
  std::string s;
  for (size_t i = 0; i < length; i++) s += chars[r.below(sizeof chars - 1)];
  return s;
}

// Keys of a header of many keys: families that sort next to each other,
// spellings that are one key, continuation and odd keys, keys of the key
// order table and format keys.
std::vector<std::string> ManyKeys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 1200; i++) keys.push_back("Key_" + std::to_string(i));
  for (int i = 0; i < 1200; i += 7) keys.push_back("key_" + std::to_string(i));   // one key
  for (int i = 0; i < 1200; i += 11) keys.push_back("K ey_" + std::to_string(i));  // one key
  for (int i = 0; i < 300; i++) keys.push_back("Key" + std::to_string(i) + "_");
  for (int i = 1; i <= 400; i++) keys.push_back("History-" + std::to_string(i));
  for (int i = 0; i < 60; i++) keys.push_back("HS32_" + std::to_string(i));
  for (int i = 0; i < 60; i++) keys.push_back("H" + std::to_string(i));
  for (int i = 0; i < 40; i++) keys.push_back("Center_" + std::to_string(i));
  for (const char* k : {"Title", "Title~1", "Title~x", "Title~01", "Alpha~2", "Alpha", "Beta~y",
                        "#hash", "10", "9", "010", "-1", "WIB_Extra", "wib_lower", "Zeta",
                        "ExposureTime", "Time", "DDummy", "Dummy", "Sample Distance"})
    keys.push_back(k);
  return keys;
}

// Writes the many keys in random order into blocks 1 and 2 of memory 1 and
// block 1 of memory -1 of a new file, long values among them, then rewrites
// some values shorter and others longer and deletes some keys of block 1
// after it went to disk.
void ManyKeysFile(const std::string& path, long width) {
  wib_set_max_line_width(width);
  Lib lib;
  Random r;
  std::vector<std::string> keys = ManyKeys();
  r.shuffle(keys);
  long s = lib.open(path, "new");
  for (int mem : {1, -1}) {
    for (size_t i = 0; i < keys.size(); i++) {
      const bool tilde = keys[i].find('~') != std::string::npos;
      const size_t length = !tilde && i % 97 == 5 ? 2500 : i % 13 == 1 ? 0 : 1 + r.below(40);
      lib.put(s, 1, mem, keys[i], Text(r, length));
    }
    for (size_t i = 0; i < keys.size(); i += 5) {
      const bool tilde = keys[i].find('~') != std::string::npos;
      lib.put(s, 1, mem, keys[i], Text(r, !tilde && i % 3 == 0 ? 1100 + r.below(1000) : 3));
    }
    lib.data(s, 1, mem, 3, 2, 1.0f);
  }
  for (size_t i = keys.size(); i-- > 0;) lib.put(s, 2, 1, keys[i], "v" + std::to_string(i));
  lib.data(s, 2, 1, 2, 2, 2.0f);
  for (size_t i = 3; i < keys.size(); i += 17)
    if (keys[i].compare(0, 4, "WIB_")) lib.remove(s, 1, 1, keys[i]);
  lib.close(s);
  wib_set_max_line_width(0);
}

// Blocks written in random order into three chains of a file with a
// general block, then reopened: a header value of a block on disk
// rewritten, data of a block rewritten in place, blocks appended before,
// between and after the others.
void BlocksFile(const std::string& path) {
  wib_general_block(1);
  Lib lib;
  Random r;
  std::vector<long> numbers;
  for (long n = 1; n <= 300; n++) numbers.push_back(n);
  r.shuffle(numbers);
  long s = lib.open(path, "new");
  lib.put(s, 0, 0, "Experiment", "golden");
  lib.put(s, 0, 0, "Dummy", "-1");
  for (long n : numbers) {
    lib.put(s, n, 1, "Title", "image " + std::to_string(n));
    lib.data(s, n, 1, 4, 4, static_cast<float>(n));
    if (n % 3 == 0) lib.data(s, n, -1, 4, 4, 0.5f * static_cast<float>(n));
    if (n % 50 == 0) lib.data(s, n, 2, 2, 3, -static_cast<float>(n));
  }
  lib.close(s);

  s = lib.open(path, "old");
  lib.put(s, 17, 1, "Title", "image XVII");
  lib.data(s, 200, 1, 4, 4, 1000.0f);
  for (long n : {305L, 301L, -3L, 0L, 150L, 302L, -1L}) {
    lib.put(s, n, 1, "Title", "late " + std::to_string(n));
    lib.data(s, n, 1, 4, 4, static_cast<float>(n));
  }
  lib.data(s, 7, -1, 4, 4, 7.0f);
  lib.close(s);
  wib_general_block(0);
}

// A header list read from the blocks of the many-keys file (the second
// adding to the first) and written into blocks of a new file.
void HeaderListFile(const std::string& path) {
  const std::string input = path + ".in";
  ManyKeysFile(input, 0);
  Lib lib;
  long in = lib.open(input, "read");
  long out = lib.open(path, "new");
  wib_new_header("golden");
  wib_read_header(in, 1, 1, "golden", &lib.err, &lib.status);
  lib.ok("read header 1");
  wib_write_header(out, 1, 1, "golden", &lib.err, &lib.status);
  lib.ok("write header 1");
  lib.data(out, 1, 1, 2, 2, 1.0f);
  wib_read_header(in, 2, 1, "golden", &lib.err, &lib.status);
  lib.ok("read header 2");
  wib_write_header(out, 2, 1, "golden", &lib.err, &lib.status);
  lib.ok("write header 2");
  lib.data(out, 2, 1, 2, 2, 2.0f);
  wib_free_header("golden");
  lib.close(in);
  lib.close(out);
}

// History lines: an input block with hundreds of them (some long enough for
// continuation keys) and one without, each carried with the command line of
// this "run" into blocks of a new file.
void HistoryFile(const std::string& path) {
  const std::string input = path + ".in";
  Lib lib;
  Random r;
  long in = lib.open(input, "new");
  for (int n = 1; n <= 500; n++)
    lib.put(in, 1, 1, "History-" + std::to_string(n),
            "prog_" + std::to_string(n) + " " + Text(r, n % 50 == 0 ? 1500 : 20 + r.below(60)));
  lib.put(in, 1, 1, "Title", "with history");
  lib.data(in, 1, 1, 2, 2, 1.0f);
  lib.put(in, 2, 1, "Title", "without history");
  lib.data(in, 2, 1, 2, 2, 2.0f);
  lib.close(in);

  wib_history_new("golden");
  for (const char* word : {"prog", "-i1fst", "1", "in put.wib", "\"quoted", "(x)"})
    wib_history_argv("golden", word);
  in = lib.open(input, "read");
  long out = lib.open(path, "new");
  for (long n : {1L, 2L}) {
    wib_read_header_history(in, n, 1, "golden", &lib.err, &lib.status);
    lib.ok("read history");
    wib_write_header_history(out, n, 1, "golden", &lib.err, &lib.status);
    lib.ok("write history");
    lib.put(out, n, 1, "Title", "out " + std::to_string(n));
    lib.data(out, n, 1, 2, 2, static_cast<float>(n));
  }
  lib.close(in);
  lib.close(out);
}

struct Written {
  size_t size;
  uint32_t crc;
};

Written Examine(const std::string& path) {
  const std::string bytes = testutil::ReadFile(path);
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return {bytes.size(), crc};
}

}  // namespace

TEST(WibioGolden, WrittenFilesStayByteIdentical) {
  const struct Case {
    const char* name;
    void (*write)(const std::string&);
    size_t size;
    uint32_t crc;
  } cases[] = {
      {"many keys", [](const std::string& p) { ManyKeysFile(p, 0); }, 837632, 0x36e1b353},
      {"many keys, line width 77", [](const std::string& p) { ManyKeysFile(p, 77); }, 867328,
       0x5a13c350},
      {"blocks in any order", BlocksFile, 3602944, 0x4ea0d674},
      {"header lists", HeaderListFile, 408576, 0xc4b6d442},
      {"history lines", HistoryFile, 67072, 0xc99bb239},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    const std::string path = dir.file("golden.wib");
    c.write(path);
    wib_free_data_file();
    const Written w = Examine(path);
    EXPECT_EQ(w.size, c.size) << c.name;
    EXPECT_EQ(w.crc, c.crc) << c.name << std::hex << " crc 0x" << w.crc;
  }
}
