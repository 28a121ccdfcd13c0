// peakfilter: the ring-shaped weighting mask and the single-pixel peak filter.
//
// gen_tring_mask fills a small square mask with a Gaussian bell that has a
// dip at its centre, normalised to a mean weight of one.  peakfilter moves
// such a mask over an image and replaces every pixel that departs from the
// mask-weighted mean and variance of its neighbourhood by more than a
// chi-square threshold and by more than an absolute threshold.
//
// Arrays are dim_1 x dim_2 floats, pixel (i_1, i_2) at i_1 + i_2 * dim_1.
// A pixel v carries no data (is a dummy) when |v - dummy| <= ddummy and
// |dummy| > max(ddummy, 0.1); a dummy whose magnitude does not exceed that
// bound marks no pixel.
//
// The fast and the reference filter give identical results, bit for bit;
// peakfilter is the fast one the program uses, peakfilter_reference the
// plain pixel-by-pixel formulation it is checked against.  peakfilter_passes
// adds a map of the replaced pixels and repeated passes on the result (for
// hits that cover several pixels), again in a fast and a reference form;
// peakfilter_grow follows such hits from the pixels found to their ends.
#ifndef SRC_PEAKFILTER_H
#define SRC_PEAKFILTER_H

// Fills buffer (dim_1 * dim_2 floats) with the ring mask and returns it:
// element (i_1, i_2) at squared distance r2 from the centre
// (dim_1/2, dim_2/2) is (1 - a*exp(-16 ln2 r2^2/widtha^4)) *
// exp(-4 ln2 r2/width^2), and the elements are scaled so that they add up
// to dim_1 * dim_2 (unless their sum is within 1e-32 of 0).  width is the
// full width at half maximum of the bell, widtha the full width at half
// depth of the dip and a its relative depth.  A 1 x 1 mask is the single
// weight 1.0.
//
// A width or widtha of 0 (or so small that its square or fourth power
// underflows) gives the limit of the formula: that factor becomes 1 at the
// centre and 0 elsewhere, so the mask never holds a value that is not a
// number.  When width, widtha or a is not a number, or a is infinite, no
// mask can be formed: the buffer is filled with zeros (a filter with that
// mask changes nothing) and null is returned.  Null is also returned for a
// null buffer.
float* gen_tring_mask(float* buffer, long dim_1, long dim_2, float width, float a,
                      float widtha);

// Writes every pixel of out (dim_1 * dim_2 floats) from in, replacing the
// bad pixels: mode 1 replaces a bad pixel by the weighted mean of its
// neighbours without itself (or by dummy when their weights sum to less
// than 1e-32), every other mode by dummy.  msk is an mdim_1 x mdim_2 mask
// whose centre element (mdim_1/2, mdim_2/2) lies on the pixel under test;
// with a null msk out is a copy of in.  in and out must be distinct arrays;
// in is never changed.  With debug > 4 every bad pixel is reported on
// standard output.  *pchanged (when pchanged is not null) receives the
// number of replaced pixels.  Returns out, or null when out or in is null.
float* peakfilter(float* out, const float* in, long dim_1, long dim_2, float dummy,
                  float ddummy, const float* msk, long mdim_1, long mdim_2, float chi2,
                  float max, int mode, int debug, long* pchanged);

// The same filter computed pixel by pixel in the plainest way.
float* peakfilter_reference(float* out, const float* in, long dim_1, long dim_2,
                            float dummy, float ddummy, const float* msk, long mdim_1,
                            long mdim_2, float chi2, float max, int mode, int debug,
                            long* pchanged);

// The filter with a record of what it replaced, in up to iter passes.
//
// The first pass is peakfilter from in into out.  Each further pass filters
// the result of the pass before it, and a pixel replaced in an earlier pass
// is copied unchanged instead of being tested again (it still counts as a
// neighbour with its new value).  The passes stop after iter passes or
// after a pass that replaces nothing, whichever comes first; an iter below
// 1 counts as 1.
//
// bad (dim_1 * dim_2 bytes, or null) receives 1 for every pixel replaced in
// any pass and 0 for every other pixel.  *pchanged (when pchanged is not
// null) receives the number of replaced pixels of all passes together,
// which is the number of 1s in bad.  With iter 1, out and *pchanged are
// exactly those of peakfilter, whether bad is given or not.
//
// More than one pass needs one scratch image (and, without bad, a byte per
// pixel), allocated here; when that memory cannot be had, nothing is
// written and null is returned, with *pchanged 0.  Otherwise returns out,
// or null when out or in is null.
float* peakfilter_passes(float* out, const float* in, long dim_1, long dim_2, float dummy,
                         float ddummy, const float* msk, long mdim_1, long mdim_2,
                         float chi2, float max, int mode, int debug, long iter,
                         unsigned char* bad, long* pchanged);

// The same passes with the reference filter.
float* peakfilter_passes_reference(float* out, const float* in, long dim_1, long dim_2,
                                   float dummy, float ddummy, const float* msk, long mdim_1,
                                   long mdim_2, float chi2, float max, int mode, int debug,
                                   long iter, unsigned char* bad, long* pchanged);

// The passes of peakfilter_passes that follow hits over several pixels
// (tracks and clusters) to their ends.  With grow not above 0 (or not a
// number) this is peakfilter_passes.
//
// Otherwise each pass screens the image with the plain filter at the lower
// of chi2 and grow, and tests each pixel it marks against chi2 twice: with
// its window without the pixels found before (so every pixel that
// peakfilter would replace is found), and with a robust estimate of that
// window that leaves out also what lies far from the window's median (the
// rest of a hit); the robust test also asks for a bright, sharp pixel with
// a neighbour that stands out by grow.  From every sharp pixel found, the
// eight neighbours are tested the same way with the threshold grow (and
// found only when brighter than their background and sharp), again and
// again from the pixels each round finds, until a round finds nothing.
// "Sharp" is a pixel that stands above the mean of its neighbours not found
// by more than half of its height above its background: a hit is,
// structure a few pixels wide is not.
// Then the next pass runs, up to iter passes or until a pass finds
// nothing.  The tests read in and the record of what was found, never a
// replacement, so the pixels found are the same in every mode.  At the end
// every pixel found is replaced: by the weighted mean of the pixels of its
// window that were not found (the hit is filled from around it) in mode 1,
// when they weigh at least 1e-32, else by dummy.  With debug > 4 every
// pixel found is reported on standard output.
//
// bad and *pchanged as in peakfilter_passes.  Needs two bytes per pixel
// (three when bad is null) and lists of the pixels under test; when that memory
// cannot be had returns null (out may then be partly written), with
// *pchanged 0.  Otherwise returns out, or null when out or in is null.
float* peakfilter_grow(float* out, const float* in, long dim_1, long dim_2, float dummy,
                       float ddummy, const float* msk, long mdim_1, long mdim_2, float chi2,
                       float max, int mode, int debug, long iter, float grow,
                       unsigned char* bad, long* pchanged);

// The same with the reference filter.
float* peakfilter_grow_reference(float* out, const float* in, long dim_1, long dim_2,
                                 float dummy, float ddummy, const float* msk, long mdim_1,
                                 long mdim_2, float chi2, float max, int mode, int debug,
                                 long iter, float grow, unsigned char* bad, long* pchanged);

#endif
