// dummy: the dummy convention of images.
//
// A pixel whose value equals the dummy value D within the tolerance DD
// carries no data; a dummy is defined only when |D| exceeds max(DD,
// MinDDummy), so a dummy of 0 marks nothing.  A variance below 0
// (conventionally VarDummy) is unknown.  Every part that tells data from
// dummies (interpolation, conditioning, the filter, the tools) uses these
// tests, so that they agree on every pixel.
#ifndef WIBPACK_DUMMY_H
#define WIBPACK_DUMMY_H

#include <cmath>

// The declarations of this header are the library's public interface:
// exported from the shared library, which hides everything else.
#pragma GCC visibility push(default)

constexpr double MinDDummy = 0.1;   // smallest tolerance of a dummy value
constexpr double AccDummy = 1e-5;   // relative tolerance of a dummy value
constexpr float VarDummy = -1.0f;   // variance "unknown"

// Default tolerance of the dummy value D: max(MinDDummy, |D| * AccDummy),
// formed in double precision and rounded to float.
inline float DDSET(float D) {
  const double dd = std::fabs(static_cast<double>(D)) * AccDummy;
  return static_cast<float>(dd > MinDDummy ? dd : MinDDummy);
}

// True when D marks dummies at all: |D| > max(DD, MinDDummy), compared in
// double precision.  A dummy of 0 is never defined.
inline bool DUMMYDEFINED(float D, float DD) {
  const double dd = static_cast<double>(DD);
  const double lim = dd > MinDDummy ? dd : MinDDummy;
  return std::fabs(static_cast<double>(D)) > lim;
}

inline bool NODUMMYDEFINED(float D, float DD) { return !DUMMYDEFINED(D, DD); }

// True when V is a dummy: |V - D| <= DD (difference in float) and the dummy
// is defined.
inline bool DUMMY(float V, float D, float DD) {
  return std::fabs(V - D) <= DD && DUMMYDEFINED(D, DD);
}

// True when V carries data: |V - D| > DD or the dummy is not defined.
// (Unlike !DUMMY this rejects a NaN value while a dummy is defined.)
inline bool NODUMMY(float V, float D, float DD) {
  return std::fabs(V - D) > DD || !DUMMYDEFINED(D, DD);
}

// Adds V into DE, or sets DE to V while DE still holds the dummy.
inline void UPDATE(float& DE, float V, float D, float DD) {
  if (DUMMY(DE, D, DD))
    DE = V;
  else
    DE += V;
}

#pragma GCC visibility pop

#endif  // WIBPACK_DUMMY_H
