// Files that are not what they should be: truncated, damaged, missing parts,
// datasets that hold no images.  Each gives a message naming the file and
// what is wrong, HDF5 prints nothing, and nothing crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "hdf5_fixtures.h"
#include "testutil.h"

namespace {

using hdf5test::fixture;
using hdf5test::open;
using hdf5test::read_image;
using imagefile::ImageShape;

// Opens `path` and reads every image: true when all of it could be read,
// else the first message.  HDF5 must print nothing while it runs.
bool read_everything(const std::string& path, std::string* error) {
  testutil::Capture err(stderr);
  testutil::Capture out(stdout);
  bool ok = false;
  if (auto reader = open(path, "", error)) {
    ok = true;
    for (long number : reader->numbers(1)) {
      ImageShape shape;
      if (read_image(*reader, 1, number, &shape, error).empty()) {
        ok = false;
        break;
      }
    }
  }
  EXPECT_EQ(err.Text(), "") << path;
  EXPECT_EQ(out.Text(), "") << path;
  return ok;
}

TEST(Hdf5Damaged, FilesThatHoldNoImagesSayWhy) {
  struct Case {
    std::string file;
    std::string part;
    std::string message;  // after "<file>: "
  } cases[] = {
      {"empty.h5", "",
       "has no image data: no dataset named by the NeXus default attributes, no /entry/data/data, "
       "no /entry/data/data_000001"},
      {"text_data.h5", "",
       "dataset /entry/data/data holds no pixels of a type that can be read (integers of 8 to 64 "
       "bits, float32 and float64 can)"},
      {"parts.h5", "/scan/line",
       "dataset /scan/line is not an image or a series of images (it has 1 dimensions, 2 or 3 "
       "wanted)"},
      {"parts.h5", "/scan/volume",
       "dataset /scan/volume is not an image or a series of images (it has 4 dimensions, 2 or 3 "
       "wanted)"},
      {"parts.h5", "/scan/nothing", "has no dataset /scan/nothing"},
      {"parts.h5", "/nowhere/at/all", "has no dataset /nowhere/at/all"},
      {"parts.h5", "/scan", "has no dataset /scan"},
      {"bad_mask.h5", "", "/entry/instrument/detector/pixel_mask is not a mask of the images' 5 x 6 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + "::" + c.part);
    testutil::Capture err(stderr);
    std::string error;
    EXPECT_FALSE(open(fixture(c.file), c.part, &error));
    EXPECT_EQ(error, fixture(c.file) + ": " + c.message);
    EXPECT_EQ(err.Text(), "");
  }
}

TEST(Hdf5Damaged, MissingDataFileOfAMasterFileIsNamed) {
  std::string error;
  EXPECT_FALSE(read_everything(fixture("master/broken_master.h5"), &error));
  std::string start = fixture("master/broken_master.h5") +
                      ": dataset /entry/data/data_000002 (a link to "
                      "missing_data_000002.h5:/entry/data/data) cannot be opened (HDF5: ";
  EXPECT_EQ(error.substr(0, start.size()), start) << error;
}

TEST(Hdf5Damaged, NotAnHdf5File) {
  testutil::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text.h5", "{\r\nDim_1 = 5 ;\r\n}\n"},
      {"empty.h5", ""},
      {"signature_only.h5", std::string("\x89HDF\r\n\x1a\n", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(dir.file(c.name), c.bytes);
    std::string error;
    EXPECT_FALSE(read_everything(dir.file(c.name), &error));
    std::string start = dir.file(c.name) + ": cannot be opened as an HDF5 file (HDF5: ";
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
  }
  std::string error;
  EXPECT_FALSE(read_everything(dir.file("no_such_file.h5"), &error));
  EXPECT_NE(error.find(dir.file("no_such_file.h5") + ": cannot be opened as an HDF5 file"),
            std::string::npos)
      << error;
}

// A file cut at every length a crash could leave: it is read completely or
// fails with a message naming it.
TEST(Hdf5Damaged, TruncatedFilesFailWithAMessage) {
  testutil::TempDir dir;
  for (const char* name : {"uint32_bslz4.h5", "float32.nxs", "uint32_gzip.h5"}) {
    std::string bytes = testutil::ReadFile(fixture(name));
    size_t failures = 0;
    for (size_t length = 0; length < bytes.size(); length += length < 4096 ? 61 : 251) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(length));
      std::string path = dir.file("cut.h5");
      testutil::WriteFile(path, bytes.substr(0, length));
      std::string error;
      if (read_everything(path, &error)) continue;
      ++failures;
      EXPECT_EQ(error.substr(0, path.size() + 2), path + ": ") << error;
    }
    EXPECT_GT(failures, 0u) << name;
  }
}

// A damaged compressed frame: that image fails, naming it; the others read.
TEST(Hdf5Damaged, DamagedChunkNamesTheImage) {
  testutil::TempDir dir;
  std::string bytes = testutil::ReadFile(fixture("uint32_bslz4.h5"));
  std::ifstream where(fixture("uint32_bslz4.chunk2"));
  size_t offset = 0, size = 0;
  ASSERT_TRUE(where >> offset >> size);
  ASSERT_LE(offset + size, bytes.size());
  // The bitshuffle stream starts with its total size: claim far too much.
  for (size_t i = offset; i < offset + 8; ++i) bytes[i] = '\x7f';
  std::string path = dir.file("damaged.h5");
  testutil::WriteFile(path, bytes);
  std::string error;
  auto reader = open(path, "", &error);
  ASSERT_TRUE(reader) << error;
  ImageShape shape;
  EXPECT_FALSE(read_image(*reader, 1, 1, &shape, &error).empty()) << error;
  testutil::Capture err(stderr);
  EXPECT_TRUE(read_image(*reader, 1, 2, &shape, &error).empty());
  std::string start = path + ": image 2 cannot be read from dataset /entry/data/data (HDF5: ";
  EXPECT_EQ(error.substr(0, start.size()), start) << error;
  EXPECT_FALSE(read_image(*reader, 1, 3, &shape, &error).empty()) << error;
  EXPECT_EQ(err.Text(), "");
}

}  // namespace
