// Helpers of the tests of the image file formats (tests/wibpack/tiff, fits,
// cbf): reading whole images through a format, header lookups, fixture
// files made by Debian's Python with the libraries users write such files
// with, and damaged copies of files.
#ifndef TESTS_WIBPACK_IMAGEFILE_TESTUTIL_H
#define TESTS_WIBPACK_IMAGEFILE_TESTUTIL_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/imagefile.h"

namespace formattest {

// The names of the format interface every format's tests use (a test file
// takes them with `using namespace formattest;`).
using imagefile::HeaderValues;
using imagefile::ImageShape;
using imagefile::PixelType;

// The fixture script of the tests of `format` ("tiff"): make_tiff_fixtures.py
// in tests/wibpack/tiff.
inline std::string Script(const std::string& format) {
  return std::string(KELO_TEST_DATA_DIR) + "/../wibpack/" + format + "/make_" + format +
         "_fixtures.py";
}

// Runs Debian's Python on a script of this test directory with `args`;
// fails the test with the script's output when it fails.
inline testutil::RunResult Python(const std::string& script, const std::string& args) {
  testutil::RunResult r = testutil::Run("/usr/bin/python3 '" + script + "' " + args);
  EXPECT_EQ(r.exit_code, 0) << script << " " << args << "\n" << r.out << r.err;
  return r;
}

// The path of the fixture file `name` that `script` makes: the script runs
// once a test program, writing every fixture into a scratch directory
// removed at exit.
inline std::string Fixture(const std::string& script, const std::string& name) {
  static std::map<std::string, std::unique_ptr<testutil::TempDir>> made;
  std::unique_ptr<testutil::TempDir>& dir = made[script];
  if (!dir) {
    dir = std::make_unique<testutil::TempDir>();
    Python(script, "'" + dir->path() + "'");
  }
  return dir->file(name);
}

// The value of `key` in `header`, "<none>" when it is not there.
inline std::string Value(const imagefile::HeaderValues& header, const std::string& key) {
  for (const auto& kv : header)
    if (kv.first == key) return kv.second;
  return "<none>";
}

// Shape, header and pixels of one image, read through `reader`.
struct Image {
  bool ok = false;
  std::string error;
  imagefile::ImageShape shape;
  imagefile::HeaderValues header;
  std::string bytes;
};

inline Image Read(imagefile::Reader* reader, long memory, long number) {
  Image image;
  image.ok = reader->image(memory, number, &image.shape, &image.header, &image.error);
  if (!image.ok) return image;
  image.bytes.resize(image.shape.dim_1 * image.shape.dim_2 *
                     imagefile::pixel_type_size(image.shape.type));
  image.ok = reader->read(memory, number, &image.bytes[0], image.bytes.size(), &image.error);
  return image;
}

// Opens `path` through `format`, reads every image of memory 1 and reports
// the first failure; nothing may be printed on standard error.  Returns
// "" when all is read, else the message.
inline std::string ReadAll(const imagefile::Format& format, const std::string& path) {
  testutil::Capture err(stderr);
  std::string error;
  auto reader = format.open(path, "", &error);
  if (reader) {
    for (long n : reader->numbers(1)) {
      Image image = Read(reader.get(), 1, n);
      if (!image.ok) {
        error = image.error;
        break;
      }
    }
  }
  reader.reset();
  const std::string printed = err.Text();
  EXPECT_EQ(printed, "") << path;
  return error;
}

// Copies of `good` cut at `cuts` evenly spread offsets and with `flips`
// bytes overwritten at spread offsets (one damage a copy), each written to
// `dir`/damaged_<i>; their paths.
inline std::vector<std::string> Damaged(const std::string& good, const std::string& dir,
                                        int cuts, int flips) {
  std::vector<std::string> paths;
  for (int i = 0; i < cuts + flips; ++i) {
    std::string bytes = good;
    if (i < cuts) {
      bytes.resize(good.size() * i / cuts);
    } else {
      const size_t at = (good.size() * (i - cuts) / flips + 7) % good.size();
      bytes[at] = static_cast<char>(bytes[at] ^ 0xA5);
    }
    paths.push_back(dir + "/damaged_" + std::to_string(i));
    testutil::WriteFile(paths.back(), bytes);
  }
  return paths;
}

// Reads copies of the file `good_path` cut at 24 spread offsets and with
// one of 24 spread bytes changed through `format`: nothing is printed, a
// copy that fails names itself first, and every cut copy fails but one
// that `whole` (when given) says is a whole file of fewer images by its
// length.
inline void ExpectDamagedCopiesFail(const imagefile::Format& format, const std::string& good_path,
                                    bool (*whole)(size_t length) = nullptr) {
  const std::string good = testutil::ReadFile(good_path);
  testutil::TempDir dir;
  constexpr int kCuts = 24;
  const auto paths = Damaged(good, dir.path(), kCuts, 24);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string error = ReadAll(format, paths[i]);
    const size_t length = good.size() * i / kCuts;
    if (i < kCuts && !(whole && whole(length))) {
      EXPECT_NE(error, "") << good_path << " cut at " << length;
    }
    if (!error.empty()) {
      EXPECT_EQ(error.rfind(paths[i] + ": ", 0), 0u) << error;
    }
  }
}

}  // namespace formattest

#endif
