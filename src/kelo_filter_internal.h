// kelo_filter internals: the pieces of the per-image function, one file
// each: the filter's parameters for one image (kelo_filter_parameters.cpp),
// the weighting mask and its file (kelo_filter_mask.cpp), the map file of
// replaced pixels (kelo_filter_map.cpp) and the step that joins them
// (kelo_filter.cpp).  Each reports a failure through *pstatus with the
// routine's name in the error record and leaves Success untouched.
#ifndef SRC_KELO_FILTER_INTERNAL_H
#define SRC_KELO_FILTER_INTERNAL_H

#include <memory>
#include <string>

#include "kelopack/KeloDefinition.h"
#include "kelopack/KeloOption.h"
#include "src/kelo_filter.h"

// Module and routine name of the per-image function in error reports.
constexpr char SFName[] = "kelo_filter";

// The filter's parameters for one image.
struct StepParameters {
  IO_long msk;   // write the mask file
  IO_line mnam;  // its name
  long rmsk;     // mask radius
  long mode;     // replacement mode
  float chi2, max, w, wa, a;
  IO_long bad;   // write the map of replaced pixels
  IO_line bnam;  // its file name (a pattern like the output's)
  long npas;     // passes of the filter
  float grow;    // threshold for the neighbours of replaced pixels (0: off)
};

// The text of a parameter as it was given (for messages).
std::string parameter_text(CmdBlk* pcb, const char* name);

// Reads the parameters for the image numbers num, with the header keys of
// input block 1, and rejects a width or dip width of 0, for which the mask
// has no value.  Stops at the first failure.
void read_parameters(CmdBlk* pcb, long* num, StepParameters* p, int* pstatus);

// The weighting mask of the parameters p: mdim[0] = 2, mdim[1] and mdim[2]
// its sides.
struct WeightingMask {
  long mdim[3];
  std::unique_ptr<float[]> data;
};

// Makes the weighting mask of p (rmsk, w, wa, a): false (with *pstatus set)
// when its side is too large, memory is short or no mask can be formed.
bool make_mask(CmdBlk* pcb, const StepParameters& p, WeightingMask* mask, int* pstatus);

// Writes the mask as image number imnum into a new file name.  The error
// value of each library call is recorded; a failing write abandons the file
// (an old mask file stays as it was).  A name that is the open file of an
// image block is refused: opening it as a new file would replace it.
void write_mask_file(const CmdBlk* pcb, const char* name, long imnum, const long* mdim,
                     const float* mask, int* pstatus);

// Refuses (FileAlreadyOpened) a file name that is the open file of an image
// block, under whatever name (compared by device and inode): writing it as
// a file of its own would damage the images.  what names the file in the
// message ("mask", "map").
void refuse_open_image_file(const CmdBlk* pcb, const char* name, const char* what,
                            const char* routine, int* pstatus);

// Makes the map file of this step open (bnam with the output's file number
// in its pattern, the output's open mode) and checks that image imnum may be
// written into it: the stream, or -1 when nothing is to be written (the
// dummy file) or on failure (*pstatus).  The map must not be the open file
// of an image block nor the mask file.
int open_map_file(CmdBlk* pcb, FilterMapFile* map, const StepParameters& p, long imnum,
                  int* pstatus);

// Writes the map bad (1 for a replaced pixel) of the output image out into
// the map file's stream: the output's geometry and history with Dummy 0,
// the bytes as they are.  The library's output settings are those of the
// output again afterwards.
void write_map(CmdBlk* pcb, FilterMapFile* map, int stream, const ImgHeadBlk& out,
               const unsigned char* bad, int* pstatus);

#endif
