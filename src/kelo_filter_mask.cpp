// kelo_filter: the weighting mask of the filter and the file it is written
// to with +msk.
#include <cmath>
#include <new>
#include <string>

#include "kelopack/KeloError.h"
#include "kelopack/KeloImage.h"
#include "src/kelo_filter_internal.h"
#include "src/peakfilter.h"
#include "wibpack/wibio.h"

namespace {

// Largest mask side accepted (a bigger mask could never be allocated).
constexpr double MaxMaskSide = 32767.0;

}  // namespace

// The mask is square with the odd side 2|rmsk| + 1, so rmsk = 3 and rmsk = -3 both give 7 x 7; the
// side is formed in double so that a huge rmsk is refused here before it could overflow a long.
bool make_mask(CmdBlk* pcb, const StepParameters& p, WeightingMask* mask, int* pstatus) {
  const double side = 2.0 * std::fabs(static_cast<double>(p.rmsk)) + 1.0;
  if (side > MaxMaskSide) {
    SetKeloError(SFName, SFName, ("Mask radius too large: rmsk = " + std::to_string(p.rmsk)).c_str());
    *pstatus = NotEnoughMemoryAvailable;
    return false;
  }
  const long mdim_1 = static_cast<long>(side), mdim_2 = mdim_1;
  mask->mdim[0] = 2;
  mask->mdim[1] = mdim_1;
  mask->mdim[2] = mdim_2;
  // The nothrow form yields null instead of throwing, so a failed allocation reaches the check
  // below and is reported as NotEnoughMemoryAvailable.
  mask->data.reset(new (std::nothrow) float[mdim_1 * mdim_2]);
  if (!mask->data) {
    SetKeloError(SFName, SFName, "mask");
    *pstatus = NotEnoughMemoryAvailable;
    return false;
  }
  // A null result means w, wa or a cannot form a mask; the message quotes the parameters as they
  // were given, not their converted values.
  if (!gen_tring_mask(mask->data.get(), mdim_1, mdim_2, p.w, p.a, p.wa)) {
    std::string message = "No weighting mask for w = " + parameter_text(pcb, "w") +
                          ", wa = " + parameter_text(pcb, "wa") +
                          ", a = " + parameter_text(pcb, "a");
    SetKeloError(SFName, SFName, message.c_str());
    *pstatus = OutOfRange;
    return false;
  }
  return true;
}

void write_mask_file(const CmdBlk* pcb, const char* name, long imnum, const long* mdim,
                     const float* mask, int* pstatus) {
  refuse_open_image_file(pcb, name, "mask", "write_mask_file", pstatus);
  if (*pstatus != Success) return;
  SetKeloError(SFName, "write_mask_file", name);
  int err = 0;
  long stream = wib_open_data_file(name, "new", &err, pstatus);
  SetKeloErrorExternal(err, ReportKeloImageError);
  if (*pstatus != Success) return;
  wib_write_data(stream, imnum, 1, mdim, mask, MFloat, &err, pstatus);
  SetKeloErrorExternal(err, ReportKeloImageError);
  if (*pstatus == Success) {
    wib_close_data_file(stream, &err, pstatus);
    SetKeloErrorExternal(err, ReportKeloImageError);
  }
  // The abandon gets its own status so that the first failure, already in *pstatus, is the one
  // reported; a failed open has returned before this point.
  if (*pstatus != Success) {
    int abandon_err = 0, abandon_status = Success;
    wib_abandon_data_file(stream, &abandon_err, &abandon_status);
  }
}
