// KeloResample: an input image mapped onto the grid of an output image by
// area integration (wibpack/ipol.h), the step every program of the
// framework takes before it works on the output's pixels.
//
// The caller finds the mapping (GetReferenceParameters and the output range
// of KeloRoutine.h): the covered output pixels Imin..Imax of each axis, the
// input rectangle of the first one and the step per output pixel.  Each
// covered output pixel receives the integral of its input area by the
// output's dummy rule, divided by its weight when averaging; every other
// pixel holds the output dummy.  The results are the same bits as one
// Isum2ldw per pixel, for any number of threads (wibpack/parallel.h).
#ifndef KELOPACK_KELORESAMPLE_H
#define KELOPACK_KELORESAMPLE_H

#include "kelopack/KeloImage.h"

// The declarations of this header are the library's public interface:
// exported from the shared library, which hides everything else.
#pragma GCC visibility push(default)

// The mapping of the input onto the output grid: output pixels Imin..Imax of
// each axis, the input rectangle of the first one and the step per pixel.
struct ResampleMapping {
  float f1_1, f1_2, Df_1, Df_2;
  int Imin_1, Imax_1, Imin_2, Imax_2;
};

// Maps the data of in onto I0, an array of the output's size (out gives
// its size and dummy): ave averages.  *pstatus becomes
// NotEnoughMemoryAvailable when memory is short, else is left alone.
void ResampleImage(const ImgHeadBlk& in, const ImgHeadBlk& out, const ResampleMapping& m, int ave,
                   float* I0, int* pstatus);

// ResampleImage with variances: besides the data, the output's variance
// pixels receive the variance of their value (divided by the square of the
// weight when ave is set), replacing the unknown mark or added to what they
// hold.  A pixel for which no data are found keeps its variance.
void ResampleImageWithVariances(const ImgHeadBlk& in, ImgHeadBlk& out, const ResampleMapping& m,
                                int ave, float* I0, int* pstatus);

#pragma GCC visibility pop

#endif
