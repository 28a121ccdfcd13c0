// Library calls on files of many small images and on headers of many keys:
// the time per image (per key) must not grow with their number.
//
//   Append/N      open a new file, write N images of 16 x 16 floats (two
//                 header values each), close
//   ReadAll/N     open that file, read every image (a header value and the
//                 data into the caller's buffer), close
//   KeysWrite/K   open a new file, write one image with K header keys, close
//   KeysOpen/K    open that file (locating its block), close
//   KeysRead/K    open it and read every key's value, close
//
// per_image and per_key are wall times per image and per key.  N is 1 000
// and 10 000, K 1 000, 20 000 and 100 000; KELO_BENCH_LARGE=1 in the
// environment adds N = 100 000 (two files of 0.9 GB in /tmp, about a
// minute).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wibpack/wibio.h"

namespace {

constexpr long Side = 16;

std::string TempName(const char* what, long n) {
  return "/tmp/wibio_scale_bench_" + std::to_string(getpid()) + "_" + what + std::to_string(n);
}

void Check(int status, const char* what) {
  if (status != status_success) {
    fprintf(stderr, "wibio_scale_bench: %s failed\n", what);
    abort();
  }
}

std::string KeyName(long k) { return "Key_" + std::to_string(k * 7919 % 1000003); }

void WriteImages(const std::string& name, long images) {
  int err, status;
  long s = wib_open_data_file(name.c_str(), "new", &err, &status);
  Check(status, "open new");
  std::vector<float> data(Side * Side);
  const long dim[] = {2, Side, Side};
  for (long n = 1; n <= images; n++) {
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<float>(n + i);
    wib_write_header_string(s, n, 1, "Title", "scale benchmark", &err, &status);
    wib_write_header_float(s, n, 1, "Dummy", -1.0f, &err, &status);
    wib_write_data(s, n, 1, dim, data.data(), MFloat, &err, &status);
    Check(status, "write");
  }
  wib_close_data_file(s, &err, &status);
  Check(status, "close");
}

void SetPerItem(benchmark::State& state, long items, const char* name) {
  state.counters[name] = benchmark::Counter(static_cast<double>(items),
                                            benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

void BM_Append(benchmark::State& state) {
  const long images = state.range(0);
  const std::string name = TempName("append", images);
  for (auto _ : state) WriteImages(name, images);
  SetPerItem(state, images, "per_image");
  remove(name.c_str());
}

void BM_ReadAll(benchmark::State& state) {
  const long images = state.range(0);
  const std::string name = TempName("read", images);
  WriteImages(name, images);
  std::vector<float> buffer(Side * Side);
  for (auto _ : state) {
    int err, status;
    long s = wib_open_data_file(name.c_str(), "read", &err, &status);
    Check(status, "open read");
    for (long n = 1; n <= images; n++) {
      float dummy = 0;
      wib_read_header_float(s, n, 1, "Dummy", &dummy, &err, &status);
      long dim[] = {2, 0, 0};
      long* pdim = dim;
      void* data = buffer.data();
      size_t size = buffer.size() * sizeof(float);
      wib_read_data(s, n, 1, &pdim, &size, &data, MFloat, &err, &status);
      Check(status, "read");
      benchmark::DoNotOptimize(data);
    }
    wib_close_data_file(s, &err, &status);
  }
  SetPerItem(state, images, "per_image");
  remove(name.c_str());
}

void WriteKeys(const std::string& name, long keys) {
  int err, status;
  long s = wib_open_data_file(name.c_str(), "new", &err, &status);
  Check(status, "open new");
  for (long k = 0; k < keys; k++)
    wib_write_header_string(s, 1, 1, KeyName(k).c_str(), "some value of a key", &err, &status);
  const float data[4] = {1, 2, 3, 4};
  const long dim[] = {2, 2, 2};
  wib_write_data(s, 1, 1, dim, data, MFloat, &err, &status);
  Check(status, "write");
  wib_close_data_file(s, &err, &status);
  Check(status, "close");
}

void BM_KeysWrite(benchmark::State& state) {
  const long keys = state.range(0);
  const std::string name = TempName("keys_write", keys);
  for (auto _ : state) WriteKeys(name, keys);
  SetPerItem(state, keys, "per_key");
  remove(name.c_str());
}

void BM_KeysOpen(benchmark::State& state) {
  const long keys = state.range(0);
  const std::string name = TempName("keys_open", keys);
  WriteKeys(name, keys);
  for (auto _ : state) {
    int err, status;
    long s = wib_open_data_file(name.c_str(), "read", &err, &status);
    Check(status, "open read");
    wib_close_data_file(s, &err, &status);
  }
  SetPerItem(state, keys, "per_key");
  remove(name.c_str());
}

void BM_KeysRead(benchmark::State& state) {
  const long keys = state.range(0);
  const std::string name = TempName("keys_read", keys);
  WriteKeys(name, keys);
  std::vector<std::string> names;
  for (long k = 0; k < keys; k++) names.push_back(KeyName(k));
  for (auto _ : state) {
    int err, status;
    long s = wib_open_data_file(name.c_str(), "read", &err, &status);
    Check(status, "open read");
    for (const std::string& key : names) {
      const char* value = nullptr;
      wib_read_header_string(s, 1, 1, key.c_str(), &value, &err, &status);
      Check(status, "read key");
      benchmark::DoNotOptimize(value);
    }
    wib_close_data_file(s, &err, &status);
  }
  SetPerItem(state, keys, "per_key");
  remove(name.c_str());
}

const bool registered = [] {
  const char* large = getenv("KELO_BENCH_LARGE");
  std::vector<long> images = {1000, 10000};
  if (large && *large && *large != '0') images.push_back(100000);
  for (long n : images) {
    benchmark::RegisterBenchmark("Append", BM_Append)->Arg(n)->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ReadAll", BM_ReadAll)->Arg(n)->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (long k : {1000L, 20000L, 100000L}) {
    benchmark::RegisterBenchmark("KeysWrite", BM_KeysWrite)->Arg(k)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("KeysOpen", BM_KeysOpen)->Arg(k)->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("KeysRead", BM_KeysRead)->Arg(k)->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
