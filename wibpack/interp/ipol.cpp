// Interpolation settings, bilinear interpolation and area integration.
#include "wibpack/ipol.h"

#include <cmath>

#include "ipol_internal.h"

namespace {

// Process-wide settings; the framework sets mode and weighting again each
// time it reads or creates an image.
int IPolMode = IPOL_NORMAL;
int IPolWeight = IPOL_EQUAL;
float IPolMin = 0.5f;

}  // namespace

int Ipolmode(int mode) {
  if (mode == IPOL_NORMAL || mode == IPOL_ANTIALIASED) IPolMode = mode;
  return IPolMode;
}

const char* Ipolmode2str(int mode) {
  switch (mode) {
    case IPOL_NORMAL: return "normal";
    case IPOL_ANTIALIASED: return "antialiased";
    default: return "undefined";
  }
}

int Ipolweight(int method) {
  if (method == IPOL_EQUAL || method == IPOL_WEIGHTED) IPolWeight = method;
  return IPolWeight;
}

const char* Ipolweight2str(int method) {
  switch (method) {
    case IPOL_EQUAL: return "equal";
    case IPOL_WEIGHTED: return "weighted";
    default: return "undefined";
  }
}

float Ipolmin(float minimum) {
  if (minimum >= 0.0f) IPolMin = minimum;  // a NaN is not taken either
  return IPolMin;
}

ipol_detail::IpolSettings ipol_detail::CurrentSettings() {
  return {IPolMode, IPolWeight, IPolMin};
}

// ---------------------------------------------------------------------------
// Bilinear interpolation

namespace {

using namespace ipol_detail;

// Ipol2ldw for present sum and weight; inlined into Isum2ldw, which takes
// this path for every output pixel of a mapping onto an identical grid.
inline int Interpolate(const float* Data, int Dim_1, int Dim_2, float Dummy,
                       float DDummy, float f_1, float f_2, float* sum,
                       float* weight) {
  *sum = 0.0f;
  *weight = 0.0f;
  if (!Data) return 0;
  return InterpolateAxes(Data, Dim_1, Dim_2, Dummy, DDummy, DUMMYDEFINED(Dummy, DDummy),
                         InterpolationAt(f_1, Dim_1), InterpolationAt(f_2, Dim_2), IPolMin,
                         sum, weight);
}

}  // namespace

int Ipol2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy,
             float f_1, float f_2, float* sum, float* weight) {
  if (!sum || !weight) return 0;
  return Interpolate(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, sum, weight);
}

int Ipol2ld(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy,
            float f_1, float f_2, float* value) {
  if (!value) return 0;
  float weight;
  const int count =
      Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value, &weight);
  if (count) *value = *value / weight;
  return count;
}

int Ipol2d(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy,
           float f_1, float f_2, float* value) {
  return Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value);
}

// ---------------------------------------------------------------------------
// Area integration

namespace {

// Orders the corners, widens small areas in antialiased mode and finds the
// covered cells.  False when the rectangle lies outside the array.
inline bool SetupArea(int Dim_1, int Dim_2, float f1_1, float f1_2, float f3_1,
                      float f3_2, Area& g) {
  const AreaAxis a_1 = AreaAxisOf(f1_1, f3_1, Dim_1, IPolMode);
  const AreaAxis a_2 = AreaAxisOf(f1_2, f3_2, Dim_2, IPolMode);
  if (!(a_1.covered && a_2.covered)) return false;
  g = AreaOf(a_1, a_2, IPolMode);
  return true;
}

// Integration with variances; Acc sums the contributions.
template <class Acc>
int IntegrateWithVariances(const float* Data, const float* VarDat, int Dim_1,
                           int Dim_2, float Dummy, float DDummy, float f1_1,
                           float f1_2, float f3_1, float f3_2, float* sum,
                           float* weight, float* varsum, float* varweight) {
  if (!(sum && weight && varsum && varweight)) return 0;
  *varsum = VarDummy;
  *varweight = 0.0f;
  *sum = 0.0f;
  *weight = 0.0f;
  if (!Data) return 0;
  Area g;
  if (!SetupArea(Dim_1, Dim_2, f1_1, f1_2, f3_1, f3_2, g)) return 0;
  return IntegrateVariances<Acc>(Data, VarDat, Dim_1, Dummy, DDummy,
                                 DUMMYDEFINED(Dummy, DDummy), g, IPolMin, sum, weight,
                                 varsum, varweight);
}

// Isum2ldw but for its fast path: kept out of line, so that the fast path
// pays for no more than it uses.
[[gnu::noinline]] int IntegrateArea(const float* Data, int Dim_1, int Dim_2,
                                    float Dummy, float DDummy, float f1_1,
                                    float f1_2, float f3_1, float f3_2,
                                    float* sum, float* weight) {
  // An area of exactly one pixel: interpolation at its centre.
  if (f3_1 - f1_1 == 1.0f && f3_2 - f1_2 == 1.0f)
    return Interpolate(Data, Dim_1, Dim_2, Dummy, DDummy, f1_1 + 0.5f,
                       f1_2 + 0.5f, sum, weight);
  *sum = 0.0f;
  *weight = 0.0f;
  if (!Data) return 0;
  Area g;
  if (!SetupArea(Dim_1, Dim_2, f1_1, f1_2, f3_1, f3_2, g)) return 0;
  return IntegratePlain(Data, Dim_1, Dummy, DDummy, DUMMYDEFINED(Dummy, DDummy), g, IPolMin,
                        sum, weight);
}

}  // namespace

int Isum2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy,
             float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
             float* weight) {
  if (!sum || !weight) return 0;
  // Fast path for the mapping onto an identical grid: an area of one pixel
  // whose centre lies on a pixel centre inside the array is that pixel
  // (the interpolation's result, computed directly).
  if (f3_1 - f1_1 == 1.0f && f3_2 - f1_2 == 1.0f && Data) {
    const float f_1 = f1_1 + 0.5f, f_2 = f1_2 + 0.5f;
    if (f_1 >= 0.0f && f_2 >= 0.0f && f_1 < 2e9f && f_2 < 2e9f) {
      const int i_1 = static_cast<int>(f_1), i_2 = static_cast<int>(f_2);
      if (i_1 < Dim_1 && i_2 < Dim_2 && f_1 - static_cast<float>(i_1) < IPOLEPS &&
          f_2 - static_cast<float>(i_2) < IPOLEPS) {
        const float x = Data[i_1 + static_cast<long>(i_2) * Dim_1];
        const bool valid = NODUMMY(x, Dummy, DDummy);
        *sum = valid ? 0.0f + x : 0.0f;
        *weight = valid ? 1.0f : 0.0f;
        return *weight < IPolMin ? 0 : valid;
      }
    }
  }
  return IntegrateArea(Data, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1,
                       f3_2, sum, weight);
}

int Isum2ldwEe(const float* Data, const float* VarDat, int Dim_1, int Dim_2,
               float Dummy, float DDummy, float f1_1, float f1_2, float f3_1,
               float f3_2, float* sum, float* weight, float* varsum,
               float* varweight) {
  return IntegrateWithVariances<EqualSum>(Data, VarDat, Dim_1, Dim_2, Dummy,
                                          DDummy, f1_1, f1_2, f3_1, f3_2, sum,
                                          weight, varsum, varweight);
}

int Isum2ldwEw(const float* Data, const float* VarDat, int Dim_1, int Dim_2,
               float Dummy, float DDummy, float f1_1, float f1_2, float f3_1,
               float f3_2, float* sum, float* weight, float* varsum,
               float* varweight) {
  return IntegrateWithVariances<WeightedSum>(Data, VarDat, Dim_1, Dim_2, Dummy,
                                             DDummy, f1_1, f1_2, f3_1, f3_2,
                                             sum, weight, varsum, varweight);
}

int Isum2ldwE(const float* Data, const float* VarDat, int Dim_1, int Dim_2,
              float Dummy, float DDummy, float f1_1, float f1_2, float f3_1,
              float f3_2, float* sum, float* weight, float* varsum,
              float* varweight) {
  switch (IPolWeight) {
    case IPOL_EQUAL:
      return Isum2ldwEe(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2,
                        f3_1, f3_2, sum, weight, varsum, varweight);
    case IPOL_WEIGHTED:
      return Isum2ldwEw(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2,
                        f3_1, f3_2, sum, weight, varsum, varweight);
    default:
      return 0;
  }
}
