// Test helpers of the file-safety tests: what a Wib file holds, read back
// through the library (tests that use them link the component wib).
#ifndef TESTS_TESTUTIL_WIB_H
#define TESTS_TESTUTIL_WIB_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace testutil {

// Whether path names anything (a symbolic link to nothing too).
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Where the blocks of a file of the library start.
inline std::vector<size_t> BlockStarts(const std::string& bytes) {
  std::vector<size_t> starts;
  for (size_t at = bytes.find("{\r\nWIB_"); at != std::string::npos;
       at = bytes.find("{\r\nWIB_", at + 1))
    starts.push_back(at);
  return starts;
}

// The image numbers of a file in order, each read back through the
// library: the number when its data read (as floats, and same(n, pixels,
// dim) holds where given), -1 when not.  {-2} when the file cannot be
// opened.
inline std::vector<long> ImageNumbers(
    const std::string& path,
    const std::function<bool(long, const float*, const long*)>& same = nullptr) {
  Capture quiet(stderr);
  wibimage::File file(path.c_str(), "read");
  if (!file.is_open()) return {-2};
  std::vector<long> numbers;
  int err = 0, status = 0;
  long min = 0, max = -1;
  if (wib_search_minmax_number(file.stream(), 1, &min, &max, &err, &status)) {
    for (long n = min; n <= max; n++) {
      if (!wib_test_header(file.stream(), n, 1, &err, &status)) continue;
      wibimage::FloatImage image;
      const bool read = wibimage::read_float_image(file.stream(), n, 1, &image) == 0 &&
                        (!same || same(n, image.data.data(), image.dim.data()));
      numbers.push_back(read ? n : -1);
    }
  }
  return numbers;
}

}  // namespace testutil

#endif
