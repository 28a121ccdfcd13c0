// kelo_filter: the per-image function of the program kelo_filter.
//
// The image loop calls it once per image step with header block 0 holding
// the freshly created output image and header block 1 the input image.  It
// maps the input onto the output grid by area integration (with variances
// when the output has a variance array), optionally writes the weighting
// mask to a file of its own, runs the peak filter from the mapped image into
// the output image and prints how many pixels it replaced.
//
// The filter's parameters are read per image from the program-defined
// parameters (mnam, msk, rmsk, mode, chi2, max, w, wa, a, bad, bnam, npas,
// grow), with header keys of the input image replaced.  A width (w) or dip
// width (wa) of 0 leaves the mask undefined: the step then fails with
// status OutOfRange, as it does when the mask cannot be formed at all (a
// width or depth that is not a number), and so do a number of passes (npas)
// below 1 and a negative grow (or one that is not a number).
//
// With npas above 1 the filter runs up to that many passes on its own
// result (peakfilter_passes); with grow above 0 each pass is followed by
// tests of the neighbours of the pixels it replaced with the threshold
// grow, until a hit is followed to its end (peakfilter_grow).  The count
// printed covers all passes.  With +bad every step also writes the map of
// the pixels it replaced: an image of unsigned bytes of the output's size,
// 1 where a pass replaced the pixel, under the output's image number into
// the file bnam.  That file is opened like the output file (its open mode,
// its file number put into the name's number pattern, existing images
// protected unless the output's are not) and stays open for the run; its
// header carries the output's geometry, Dummy 0 (no dummies) and the
// history lines.
#ifndef SRC_KELO_FILTER_H
#define SRC_KELO_FILTER_H

#include <string>
#include <vector>

#include "kelopack/KeloDefinition.h"
#include "kelopack/KeloOption.h"

// The file of the maps of replaced pixels, for one run: kelo_filter finds
// it as the command block's MainData (without one, +bad fails).
struct FilterMapFile {
  FilterMapFile();
  ImgBlk block;               // the file as an image block: name, mode, stream
  // The images this run wrote into the open file, with the output file
  // whose images they map.
  struct Written {
    long image;
    std::string output;
  };
  std::vector<Written> written;
  // The output file the open map file goes with, its size before this run
  // wrote into it (-1: unknown) and whether the run replaces it (-omod n):
  // what a failure to close the map tells the user to do.
  std::string output;
  long output_size = -1;
  bool replaces = false;
};

// Closes the map file of a run if it is open.  A failure sets *pstatus
// unless it already holds a failure; after a failure (*pstatus not
// Success) the file is abandoned like the outputs (wib_abandon_data_file).
void close_map_file(FilterMapFile* map, int* pstatus);

// The per-image function (a KeloImageFunction): num holds the current image
// number of each block, ihb the header blocks (0 output, 1 input).  The
// output data are replaced; input variances are added into the output's
// variance array when it has one.
void kelo_filter(CmdBlk* pcb, long* num, ImgHeadBlk* ihb, int* pstatus);

#endif
