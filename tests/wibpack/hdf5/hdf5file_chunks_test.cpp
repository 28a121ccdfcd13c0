// Frames the reader decompresses itself, outside HDF5's filter pipeline, are
// the bytes H5Dread gives: for every compression, element type and chunk
// layout of make_fixtures.py's chunks/ folder, with any number of threads
// and in any order of reading (frames decoded ahead, then asked for, or
// not), and when the work of read_ahead decodes them on another thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hdf5_fixtures.h"
#include "hdf5file_internal.h"
#include "wibpack/parallel.h"

namespace {

using hdf5file::ChunkDecoder;
using hdf5file::Handle;

// The frames of /entry/data/data as H5Dread gives them in the file's
// element type, in native byte order; and whether the reader decompresses
// them itself.
struct Frames {
  std::vector<std::string> bytes;
  bool outside = false;
};

Frames read_with_h5dread(const std::string& path) {
  hdf5file::ensure_plugin_path();
  hdf5file::ErrorScope errors;
  Frames frames;
  Handle file = hdf5file::file_handle(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
  Handle dataset = hdf5file::dataset_handle(H5Dopen2(file.get(), "/entry/data/data", H5P_DEFAULT));
  Handle stored = hdf5file::type_handle(H5Dget_type(dataset.get()));
  Handle type = hdf5file::type_handle(H5Tget_native_type(stored.get(), H5T_DIR_ASCEND));
  Handle space = hdf5file::space_handle(H5Dget_space(dataset.get()));
  const int rank = H5Sget_simple_extent_ndims(space.get());
  hsize_t dims[3] = {1, 0, 0};
  H5Sget_simple_extent_dims(space.get(), rank == 3 ? dims : dims + 1, nullptr);
  Handle image = hdf5file::space_handle(H5Screate_simple(2, dims + 1, nullptr));
  for (hsize_t frame = 0; frame < dims[0]; ++frame) {
    std::string bytes(dims[1] * dims[2] * H5Tget_size(type.get()), '\0');
    const hsize_t start[3] = {frame, 0, 0};
    const hsize_t count[3] = {1, dims[1], dims[2]};
    if (rank == 3) H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
    EXPECT_GE(H5Dread(dataset.get(), type.get(), image.get(), space.get(), H5P_DEFAULT, &bytes[0]),
              0)
        << path << ": " << errors.detail();
    frames.bytes.push_back(bytes);
  }
  frames.outside = ChunkDecoder::make(dataset.get(), rank, static_cast<long>(dims[2]),
                                      static_cast<long>(dims[1]), type.get()) != nullptr;
  return frames;
}

class Chunks : public ::testing::Test {
 protected:
  void SetUp() override { threads_ = parallel_threads(); }
  void TearDown() override { parallel_set_threads(threads_); }
  int threads_ = 1;
};

TEST_F(Chunks, FramesDecompressedOutsideHdf5AreTheBytesH5DreadGives) {
  struct Case {
    std::string file;
    bool outside;  // decompressed by the reader, not by H5Dread
  } cases[] = {
      {"uint16_bslz4_frame", true}, {"uint32_bslz4_frame", true}, {"float32_bslz4_frame", true},
      {"uint16_lz4_frame", true},   {"uint32_lz4_frame", true},   {"float32_lz4_frame", true},
      {"uint16_gzip_frame", true},  {"uint32_gzip_frame", true},  {"float32_gzip_frame", true},
      {"uint16_none_frame", false}, {"uint32_none_frame", false}, {"float32_none_frame", false},
      {"uint32_bslz4_image", true},
      // Chunks of another shape, a conversion or two filters: H5Dread.
      {"uint16_bslz4_big_endian", false}, {"uint32_shuffle_gzip", false},
      // A chunk not stored: H5Dread gives the fill value.
      {"uint32_bslz4_unwritten", true},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char* type : {"uint16", "uint32", "float32"})
    for (const char* compression : {"bslz4", "lz4", "gzip", "none"})
      for (const char* layout : {"pair", "half"})
        all.push_back({std::string(type) + "_" + compression + "_" + layout, false});

  for (const Case& c : all) {
    const std::string path = hdf5test::fixture("chunks/" + c.file + ".h5");
    const Frames expected = read_with_h5dread(path);
    EXPECT_EQ(expected.outside, c.outside) << c.file;
    const long n = static_cast<long>(expected.bytes.size());
    // In order (frames decoded ahead and taken), backwards (none ahead),
    // and jumping (frames decoded ahead and dropped).
    std::vector<std::vector<long>> orders = {{}, {}, {2, 3, 1, 2, 3, 4, 5, 4, 5, 1}};
    for (long k = 1; k <= n; ++k) {
      orders[0].push_back(k);
      orders[1].push_back(n + 1 - k);
    }
    for (int threads : {1, 2, 3}) {
      parallel_set_threads(threads);
      for (const std::vector<long>& order : orders) {
        std::string error;
        auto reader = hdf5test::open(path, "", &error);
        ASSERT_TRUE(reader) << c.file << ": " << error;
        for (long number : order) {
          if (number > n) continue;
          const std::string& want = expected.bytes[static_cast<size_t>(number - 1)];
          std::string got(want.size(), '\1');
          ASSERT_TRUE(reader->read(1, number, &got[0], got.size(), &error))
              << c.file << " image " << number << ": " << error;
          EXPECT_TRUE(got == want) << c.file << " image " << number << ", " << threads
                                   << " threads";
        }
      }
    }
  }
}

// Work of read_ahead, done on a thread of its own while the reader reads
// the image before (as the image loop does), gives the frames H5Dread
// gives; so does work dropped, or left undone, or handed to a reader of
// another file (which tells it from its own and drops it).
TEST_F(Chunks, FramesPreparedAheadAreTheBytesH5DreadGives) {
  enum class Use { RunAndKeep, RunAndDrop, KeepUndone, KeepInAnother };
  struct Case {
    std::string file;
    bool prepared;  // read_ahead gives work
  } cases[] = {
      {"uint16_bslz4_frame", true}, {"uint32_lz4_frame", true},   {"float32_gzip_frame", true},
      {"uint32_bslz4_image", false},  // one image: none after it
      {"uint32_none_frame", false},   {"uint32_bslz4_pair", false},
      {"uint32_bslz4_unwritten", true},
  };
  const std::string another = hdf5test::fixture("chunks/uint32_bslz4_frame.h5");
  for (const Case& c : cases) {
    const std::string path = hdf5test::fixture("chunks/" + c.file + ".h5");
    const Frames expected = read_with_h5dread(path);
    const long n = static_cast<long>(expected.bytes.size());
    for (Use use : {Use::RunAndKeep, Use::RunAndDrop, Use::KeepUndone, Use::KeepInAnother}) {
      for (int threads : {1, 2}) {
        parallel_set_threads(threads);
        const std::string name = c.file + ", use " + std::to_string(static_cast<int>(use)) +
                                 ", " + std::to_string(threads) + " threads";
        std::string error;
        auto reader = hdf5test::open(path, "", &error);
        auto other = hdf5test::open(another, "", &error);
        ASSERT_TRUE(reader && other) << name << ": " << error;
        bool prepared = false;
        for (long number = 1; number <= n; ++number) {
          std::unique_ptr<imagefile::ReadAhead> work =
              (use == Use::KeepInAnother ? other : reader)->read_ahead(1, number + 1);
          if (number < n && work) prepared = true;
          std::thread thread;
          if (work && use != Use::KeepUndone) thread = std::thread([&work] { work->run(); });
          const std::string& want = expected.bytes[static_cast<size_t>(number - 1)];
          std::string got(want.size(), '\1');
          ASSERT_TRUE(reader->read(1, number, &got[0], got.size(), &error))
              << name << " image " << number << ": " << error;
          EXPECT_TRUE(got == want) << name << " image " << number;
          if (thread.joinable()) thread.join();
          if (use != Use::RunAndDrop) reader->keep(std::move(work));
        }
        if (use != Use::KeepInAnother) {
          EXPECT_EQ(prepared, c.prepared) << name;
        }
      }
    }
  }
}

}  // namespace
