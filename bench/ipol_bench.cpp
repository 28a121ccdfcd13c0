// Resampling a whole image by area integration, one Isum2ldw call per output
// pixel, stepping through the input as the filter function does.
#include <benchmark/benchmark.h>

#include <vector>

#include "wibpack/ipol.h"

namespace {

constexpr int kIn = 2048;

std::vector<float> InputImage(float dummy) {
  std::vector<float> data(static_cast<size_t>(kIn) * kIn);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<float>((k * 7919) % 1000);
  if (dummy != 0.0f)  // a dummy every 97th pixel
    for (size_t k = 0; k < data.size(); k += 97) data[k] = dummy;
  return data;
}

// Maps the input onto an output of kIn / bin pixels per axis, each covering
// bin x bin input pixels, averaging and updating the output by the dummy rule.
void Resample(benchmark::State& state) {
  const int bin = static_cast<int>(state.range(0));
  const float dummy = static_cast<float>(state.range(1));
  const float ddummy = DDSET(dummy);
  const int out = kIn / bin;
  const std::vector<float> in = InputImage(dummy);
  std::vector<float> work(static_cast<size_t>(out) * out);
  const float Df = static_cast<float>(bin);
  for (auto _ : state) {
    std::fill(work.begin(), work.end(), dummy);
    float f_2 = -0.5f;
    for (int i_2 = 0; i_2 < out; ++i_2) {
      float f_1 = -0.5f;
      float* pout = &work[static_cast<size_t>(i_2) * out];
      for (int i_1 = 0; i_1 < out; ++i_1) {
        float sum, weight;
        if (Isum2ldw(in.data(), kIn, kIn, dummy, ddummy, f_1, f_2, f_1 + Df, f_2 + Df, &sum,
                     &weight))
          UPDATE(pout[i_1], sum / weight, dummy, ddummy);
        f_1 += Df;
      }
      f_2 += Df;
    }
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(out) * out * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

// Arguments: binning factor (1: identical grid, 2: doubled pixel size) and
// dummy value (0: no dummies defined, -1: dummies defined and present).
BENCHMARK(Resample)
    ->ArgNames({"bin", "dummy"})
    ->Args({1, 0})
    ->Args({1, -1})
    ->Args({2, 0})
    ->Args({2, -1})
    ->Unit(benchmark::kMillisecond);

namespace {

// The mappings of the whole-run table, 2048 x 2048 pixels in and out: a
// shift by half a pixel (every area one pixel: interpolation), rebinning
// by 1.733 (general areas), and the identical grid with variances.  Each
// maps the whole image row by row with IpolRows (arg 1) or with one
// Isum2ldw / Isum2ldwE call per pixel (arg 0), bit-identical results.
enum Kind { kShift, kRebin, kVariances };

void Rows(benchmark::State& state, Kind kind) {
  const bool rows_at_once = state.range(0) != 0;
  const float dummy = -1.0f, ddummy = DDSET(dummy);
  const std::vector<float> in = InputImage(dummy);
  const std::vector<float> var(in.size(), 0.0f);
  const float d = kind == kRebin ? 1.7333f : 1.0f;
  const float f0 = kind == kShift ? -1.0f : -0.5f;
  const int out = kind == kRebin ? static_cast<int>(kIn / d) : kIn;
  std::vector<float> x1(out), x3(out), y1(out), y3(out);
  float f = f0;
  for (int k = 0; k < out; ++k, f += d) x1[k] = y1[k] = f, x3[k] = y3[k] = f + d;
  std::vector<float> sum(out), weight(out), varsum(out), varweight(out);
  std::vector<int> found(out);
  const float* v = kind == kVariances ? var.data() : nullptr;
  for (auto _ : state) {
    if (rows_at_once) {
      IpolRows rows;
      rows.prepare(in.data(), v, kIn, kIn, dummy, ddummy, x1.data(), x3.data(), out);
      for (int i = 0; i < out; ++i) {
        if (v)
          rows.sums_with_variances(y1[i], y3[i], found.data(), sum.data(), weight.data(),
                                   varsum.data(), varweight.data());
        else
          rows.sums(y1[i], y3[i], found.data(), sum.data(), weight.data());
        benchmark::DoNotOptimize(sum.data());
      }
    } else {
      for (int i = 0; i < out; ++i) {
        for (int k = 0; k < out; ++k) {
          if (v)
            found[k] = Isum2ldwE(in.data(), v, kIn, kIn, dummy, ddummy, x1[k], y1[i], x3[k],
                                 y3[i], &sum[k], &weight[k], &varsum[k], &varweight[k]);
          else
            found[k] = Isum2ldw(in.data(), kIn, kIn, dummy, ddummy, x1[k], y1[i], x3[k], y3[i],
                                &sum[k], &weight[k]);
        }
        benchmark::DoNotOptimize(sum.data());
      }
    }
  }
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(out) * out * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(Rows, shift_half_pixel, kShift)
    ->ArgNames({"rows"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rows, rebin_1_733, kRebin)
    ->ArgNames({"rows"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rows, identity_variances, kVariances)
    ->ArgNames({"rows"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
