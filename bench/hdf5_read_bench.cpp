// Reading 2048 x 2048 uint32 frames from HDF5 files through the hdf5 format
// driver: bitshuffle/LZ4 and gzip chunks against the same frames stored
// uncompressed (the peer), and a plain copy of a frame (the floor).  The
// frames look like a detector's: small counts with a ring and a few hot
// pixels, which is what bitshuffle/LZ4 is made for.  The frames are read in
// order, as the image loop reads them, with the number of threads the
// argument gives (the reader decompresses frames ahead on the call's
// threads): wall time.
#if __has_include("wibpack/hdf5file.h")

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wibpack/hdf5file.h"
#include "wibpack/parallel.h"

namespace {

constexpr long kSide = 2048;
constexpr long kFrames = 8;

std::vector<uint32_t> frame(long number) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kSide * kSide));
  uint64_t state = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(number + 1);
  for (long row = 0; row < kSide; ++row)
    for (long col = 0; col < kSide; ++col) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      double r = std::hypot(row - 1000.0, col - 1030.0);
      double mean = 2.0 + 40.0 * std::exp(-(r - 600.0) * (r - 600.0) / 800.0);
      uint32_t noise = static_cast<uint32_t>((state >> 33) % 7);
      uint32_t value = static_cast<uint32_t>(mean) + noise;
      if ((state >> 20) % 100000 == 0) value = 60000;  // a hot pixel
      pixels[static_cast<size_t>(row * kSide + col)] = value;
    }
  return pixels;
}

// One file per compression, written once per run into /tmp.
const std::string& file_of(const std::string& compression) {
  static std::map<std::string, std::string> files;
  auto it = files.find(compression);
  if (it != files.end()) return it->second;
  std::string path = "/tmp/kelo_hdf5_bench_" + std::to_string(getpid()) + "_" +
                     (compression.empty() ? "none" : compression) + ".h5";
  imagefile::WriteOptions options;
  options.compression = compression;
  std::string error;
  auto writer = hdf5file::hdf5_format().create(path, options, &error);
  imagefile::ImageShape shape{kSide, kSide, imagefile::PixelType::UInt32};
  bool ok = writer != nullptr;
  for (long number = 1; ok && number <= kFrames; ++number)
    ok = writer->write(1, number, {}, shape, frame(number).data(), &error);
  if (!ok || !writer->finish(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return files[compression] = path;
}

void read_frames(benchmark::State& state, const std::string& compression) {
  struct Threads {
    int saved = parallel_threads();
    ~Threads() { parallel_set_threads(saved); }
  } threads;
  parallel_set_threads(static_cast<int>(state.range(0)));
  std::string error;
  auto reader = hdf5file::hdf5_format().open(file_of(compression), "", &error);
  if (!reader) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(kSide * kSide));
  long number = 0;
  for (auto _ : state) {
    number = number % kFrames + 1;
    if (!reader->read(1, number, pixels.data(), pixels.size() * sizeof(uint32_t), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * kSide * kSide * 4);
  // What the file holds, as a fraction of the raw frames.
  struct stat info;
  if (stat(file_of(compression).c_str(), &info) == 0)
    state.counters["stored"] = static_cast<double>(info.st_size) / (kFrames * kSide * kSide * 4.0);
}

void BM_Hdf5ReadUncompressed(benchmark::State& state) { read_frames(state, ""); }
void BM_Hdf5ReadBitshuffleLz4(benchmark::State& state) { read_frames(state, "bslz4"); }
void BM_Hdf5ReadGzip(benchmark::State& state) { read_frames(state, "gzip"); }

void BM_CopyFrame(benchmark::State& state) {
  std::vector<uint32_t> source = frame(1);
  std::vector<uint32_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * kSide * kSide * 4);
}

BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdf5ReadUncompressed)->Unit(benchmark::kMillisecond)->Arg(1)->UseRealTime();
BENCHMARK(BM_Hdf5ReadBitshuffleLz4)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_Hdf5ReadGzip)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2)->UseRealTime();

// The files go at the end of the run.
struct RemoveFiles {
  ~RemoveFiles() {
    for (const char* compression : {"none", "bslz4", "gzip"})
      std::remove(("/tmp/kelo_hdf5_bench_" + std::to_string(getpid()) + "_" + compression + ".h5").c_str());
  }
} remove_files;

}  // namespace

#endif
