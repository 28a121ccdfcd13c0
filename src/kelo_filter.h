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
  // The output file the open map file goes with, the sizes of both before
  // this run wrote into them (-1: no file) and whether the run replaces
  // them (-omod n): what a failure to close either tells the user to do.
  std::string output, map_name;
  long output_size = -1, map_size = -1;
  bool replaces = false;
  // Whether the map file's name has the number pattern of the output files
  // (one map file per output file), or one map file goes with all of them.
  bool per_output = false;
  // Set when the map file was closed before its output, until the next one
  // is opened: a failure to close the output then leaves the map ahead.
  bool closed_before_output = false;
};

// Closes the map file of a run if it is open.  A failure sets *pstatus
// unless it already holds a failure; after a failure (*pstatus not
// Success) the file is abandoned like the outputs (wib_abandon_data_file).
void close_map_file(FilterMapFile* map, int* pstatus);

// The command block's CloseWithOutput (kelopack/KeloImageLoop.h): closes the
// map file before the image loop closes the output file it goes with (at
// the end of the loop, or before another output file when each output file
// has a map file of its own; one map file for all of them stays open).  So
// a run that stops between the two leaves the map ahead of its output,
// which a rerun of the range is told how to mend, never a new output beside
// an old map; a map that cannot be closed fails the run before the output
// is closed, with a message that says how to make both.
void close_map_with_output(CmdBlk* pcb, int last, int* pstatus);

// After a run that failed (status) while the output was closed after its
// map: says how to make both files again.
void advise_map_after_failed_output(const FilterMapFile& map, int status);

// The per-image function (a KeloImageFunction): num holds the current image
// number of each block, ihb the header blocks (0 output, 1 input).  The
// output data are replaced; input variances are added into the output's
// variance array when it has one.
void kelo_filter(CmdBlk* pcb, long* num, ImgHeadBlk* ihb, int* pstatus);

#endif
