// kelo_filter: the per-image function of the program kelo_filter.
#include "src/kelo_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kelopack/KeloError.h"
#include "kelopack/KeloImage.h"
#include "kelopack/KeloParameter.h"
#include "kelopack/KeloResample.h"
#include "kelopack/KeloRoutine.h"
#include "src/peakfilter.h"
#include "wibpack/dummy.h"
#include "wibpack/filename.h"
#include "wibpack/wibio.h"

namespace {

// Module and routine name of this function in error reports.
constexpr char SFName[] = "kelo_filter";

// The filter's parameters for one image.
struct FilterParameters {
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
std::string parameter_text(CmdBlk* pcb, const char* name) {
  int status = Success;
  const auto* record = static_cast<const IO_flexp*>(option_parameter_search(name, pcb, &status));
  return record ? record->V : "";
}

// Reads the parameters for the image numbers num, with the header keys of
// input block 1, and rejects a width or dip width of 0, for which the mask
// has no value.  Stops at the first failure.
void read_parameters(CmdBlk* pcb, long* num, FilterParameters* p, int* pstatus) {
  ImgBlk* ib = pcb->ib;
  p->msk = option_flag("msk", pcb, pstatus);
  if (*pstatus != Success) return;
  p->mnam = option_line("mnam", pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return;
  p->rmsk = option_long("rmsk", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  p->mode = option_long("mode", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  struct {
    const char* name;
    float* value;
  } floats[] = {{"chi2", &p->chi2}, {"max", &p->max}, {"w", &p->w}, {"wa", &p->wa}, {"a", &p->a}};
  for (const auto& f : floats) {
    *f.value = option_float(f.name, pcb, ib, num, 1, pstatus).V;
    if (*pstatus != Success) return;
  }
  for (const char* name : {"w", "wa"}) {
    const float v = name[1] ? p->wa : p->w;
    if (v == 0.0f) {
      std::string message = std::string("The ") + (name[1] ? "dip width" : "width") + " (" +
                            name + ") must not be 0: " + name + " = " +
                            parameter_text(pcb, name);
      SetKeloError(SFName, SFName, message.c_str());
      *pstatus = OutOfRange;
      return;
    }
  }
  p->bad = option_flag("bad", pcb, pstatus);
  if (*pstatus != Success) return;
  p->bnam = option_line("bnam", pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return;
  p->npas = option_long("npas", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  if (p->npas < 1) {
    const std::string message =
        "The number of passes (npas) must be at least 1: npas = " + parameter_text(pcb, "npas");
    SetKeloError(SFName, SFName, message.c_str());
    *pstatus = OutOfRange;
    return;
  }
  p->grow = option_float("grow", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  if (!(p->grow >= 0.0f)) {
    const std::string message =
        "The threshold for neighbours (grow) must be 0 (off) or more: grow = " +
        parameter_text(pcb, "grow");
    SetKeloError(SFName, SFName, message.c_str());
    *pstatus = OutOfRange;
  }
}

// Largest mask side accepted (a bigger mask could never be allocated).
constexpr double MaxMaskSide = 32767.0;

// Refuses (FileAlreadyOpened) a file name that is the open file of an image
// block, under whatever name (compared by device and inode): writing it as
// a file of its own would damage the images.  what names the file in the
// message ("mask", "map").
void refuse_open_image_file(const CmdBlk* pcb, const char* name, const char* what,
                            const char* routine, int* pstatus) {
  for (int k = 0; k < pcb->ImgBlkLen; k++) {
    const ImgBlk& b = pcb->ib[k];
    if (b.Stream >= 0 && filename_same_file(name, b.FileName)) {
      const std::string message = "The " + std::string(what) + " file " + name +
                                  " is the open file of image block " + std::to_string(k);
      SetKeloError(SFName, routine, message.c_str());
      *pstatus = FileAlreadyOpened;
      return;
    }
  }
}

// Writes the mask as image number imnum into a new file name.  The error
// value of each library call is recorded; a failing write abandons the file
// (an old mask file stays as it was).  A name that is the open file of an
// image block is refused: opening it as a new file would replace it.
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
  if (*pstatus != Success) {
    int abandon_err = 0, abandon_status = Success;
    wib_abandon_data_file(stream, &abandon_err, &abandon_status);
  }
}

// Records the error value and status of a library call: true on success.
bool recorded(int err, int status, int* pstatus) {
  SetKeloErrorExternal(err, ReportKeloImageError);
  *pstatus = status;
  return status == Success;
}

// Makes the map file of this step open (bnam with the output's file number
// in its pattern, the output's open mode) and checks that image imnum may be
// written into it: the stream, or -1 when nothing is to be written (the
// dummy file) or on failure (*pstatus).  The map must not be the open file
// of an image block nor the mask file.
int open_map_file(CmdBlk* pcb, FilterMapFile* map, const FilterParameters& p, long imnum,
                  int* pstatus) {
  const char* routine = "open_map_file";
  SetKeloError(SFName, routine, p.bnam.V);
  const ImgBlk& out = pcb->ib[0];
  char plain[IO_len], name[IO_len];
  if (!filename_parameter(plain, sizeof plain, p.bnam.V, 0) ||
      !filename_pattern(name, sizeof name, plain, out.FileNumber)) {
    *pstatus = FileNameError;
    return -1;
  }
  refuse_open_image_file(pcb, name, "map", routine, pstatus);
  if (*pstatus != Success) return -1;
  if (p.msk.V && filename_same_file(name, p.mnam.V)) {
    SetKeloError(SFName, routine, ("The map file " + std::string(name) + " is the mask file").c_str());
    *pstatus = FileAlreadyOpened;
    return -1;
  }

  ImgBlk& b = map->block;
  if (!AlreadyOpened(pcb, &b, 0, p.bnam.V, out.FileNumber, pstatus)) {
    if (*pstatus != Success) return -1;
    close_map_file(map, pstatus);
    if (*pstatus != Success) return -1;
    OpenImageFile(pcb, &b, 0, p.bnam.V, out.FileNumber, out.OpenMode.V, pstatus);
    if (*pstatus != Success) {
      b.Stream = -1;
      return -1;
    }
  }
  SetKeloError(SFName, routine, b.FileName);
  if (b.Stream < 0) return -1;  // the dummy file
  if (out.OpenMode.V & IO_FileProtect) {
    *pstatus = FileProtected;
    return -1;
  }
  // An image that was in the file before this run is protected like the
  // output's images.  One this run wrote may be written again for the same
  // output image, never for the image of another output file (a map file
  // without the output's number pattern would keep only the last map).
  const auto same = std::find_if(map->written.begin(), map->written.end(),
                                 [&](const FilterMapFile::Written& w) { return w.image == imnum; });
  if (same != map->written.end()) {
    if (same->output == out.FileName) return b.Stream;
    const std::string message = std::string(b.FileName) + ", image " + std::to_string(imnum) +
                                " holds the map of " + same->output +
                                " (a number pattern in bnam, like the output's, keeps them apart)";
    SetKeloError(SFName, routine, message.c_str());
    *pstatus = ImageProtected;
    return -1;
  }
  int err = 0, status = status_success;
  const int exists = wib_test_header(b.Stream, imnum, 1, &err, &status);
  if (!recorded(err, status, pstatus)) return -1;
  if (exists && (out.OpenMode.V & IO_ImageProtect)) {
    SetKeloError(SFName, routine,
                 (std::string(b.FileName) + ", image " + std::to_string(imnum)).c_str());
    *pstatus = ImageProtected;
    return -1;
  }
  return b.Stream;
}

// Writes the map bad (1 for a replaced pixel) of the output image out into
// the map file's stream: the output's geometry and history with Dummy 0,
// the bytes as they are.  The library's output settings are those of the
// output again afterwards.
void write_map(CmdBlk* pcb, FilterMapFile* map, int stream, const ImgHeadBlk& out,
               const unsigned char* bad, int* pstatus) {
  ImgHeadBlk h;
  init_header_block(&h, 0);
  template_header_block(out.ImNum, 0, 0, 0, out.Dim, nullptr, &out, &h);
  h.Dummy.V = 0.0f;
  h.Dummy.I = 1;
  h.DDummy.V = static_cast<float>(MinDDummy);
  h.DDummy.I = 1;
  h.Title.I = 0;
  int err = 0, status = status_success;
  write_image_header(stream, 1, &h, &err, &status);
  if (!recorded(err, status, pstatus)) return;

  wib_set_datatype(UnsignedByte);
  wib_set_datavalueoffset(0);
  wib_set_datacompression(pcb->OutputCompression.V);
  wib_write_data(stream, out.ImNum, 1, out.Dim, bad, MUnsignedChar, &err, &status);
  wib_set_datacompression(UnCompressed);
  wib_set_datavalueoffset(pcb->OutputDataValueOffset.V);
  wib_set_datatype(pcb->OutputDataType.V);
  if (!recorded(err, status, pstatus)) return;
  const auto same = std::find_if(map->written.begin(), map->written.end(),
                                 [&](const FilterMapFile::Written& w) { return w.image == out.ImNum; });
  if (same == map->written.end()) map->written.push_back({out.ImNum, pcb->ib[0].FileName});
}

}  // namespace

FilterMapFile::FilterMapFile() : block() { InitImageBlock(&block, 0); }

void close_map_file(FilterMapFile* map, int* pstatus) {
  ImgBlk& b = map->block;
  map->written.clear();
  if (b.Stream < 0) return;
  int err = 0, status = status_success;
  if (*pstatus == Success) wib_close_data_file(b.Stream, &err, &status);
  if (*pstatus != Success || status != status_success) {
    // After a failed run (or close) the file is abandoned like the outputs.
    int abandon_err = 0, abandon_status = status_success;
    wib_abandon_data_file(b.Stream, &abandon_err, &abandon_status);
  }
  b.Stream = -1;
  b.FileName[0] = '\0';
  if (status != status_success && *pstatus == Success) {
    SetKeloError(SFName, "close_map_file", nullptr);
    SetKeloErrorExternal(err, ReportKeloImageError);
    *pstatus = status;
  }
}

void kelo_filter(CmdBlk* pcb, long* num, ImgHeadBlk* ihb, int* pstatus) {
  *pstatus = Success;
  const int imax = pcb->ImgBlkLen;

  printf("\n Calculating ihb[0,% ld] = Function(", ihb[0].ImNum);
  for (int i = 1; i < imax; i++) printf("ihb[% d,% ld] ", i, ihb[i].ImNum);
  printf(")\n");

  if (imax != 2) {
    fprintf(stderr, "%d images found, 1 input and 1 output image required\n", imax);
    *pstatus = Failed;
    return;
  }

  // Reference parameters and the output range covered by the input.
  float Off_1[2], Off_2[2], Ps_1[2], Ps_2[2];
  GetReferenceParameters(pcb, ihb, 0, imax - 1, Off_1, Off_2, Ps_1, Ps_2, pstatus);
  if (*pstatus != Success) return;
  UpdateImageParameters(pcb, ihb, 1, imax - 1, Off_1, Off_2, Ps_1, Ps_2, pstatus);
  if (*pstatus != Success) return;
  float f1_1[2], f3_1[2], Df_1[2], f1_2[2], f3_2[2], Df_2[2];
  float Wmin_1, Wmax_1, DW_1, Wmin_2, Wmax_2, DW_2;
  ResampleMapping m{};
  GetImageRange(pcb, ihb, 1, imax - 1, Off_1, Off_2, Ps_1, Ps_2, f1_1, f3_1, Df_1, f1_2, f3_2,
                Df_2, &m.Imin_1, &m.Imax_1, &m.Imin_2, &m.Imax_2, &Wmin_1, &Wmax_1, &DW_1,
                &Wmin_2, &Wmax_2, &DW_2, 1);
  m.f1_1 = f1_1[1];
  m.f1_2 = f1_2[1];
  m.Df_1 = Df_1[1];
  m.Df_2 = Df_2[1];

  FilterParameters p;
  read_parameters(pcb, num, &p, pstatus);
  if (*pstatus != Success) return;

  // The mask.
  const double side = 2.0 * std::fabs(static_cast<double>(p.rmsk)) + 1.0;
  if (side > MaxMaskSide) {
    SetKeloError(SFName, SFName, ("Mask radius too large: rmsk = " + std::to_string(p.rmsk)).c_str());
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  const long mdim_1 = static_cast<long>(side), mdim_2 = mdim_1;
  const long mdim[3] = {2, mdim_1, mdim_2};
  std::unique_ptr<float[]> mask(new (std::nothrow) float[mdim_1 * mdim_2]);
  if (!mask) {
    SetKeloError(SFName, SFName, "mask");
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  if (!gen_tring_mask(mask.get(), mdim_1, mdim_2, p.w, p.a, p.wa)) {
    std::string message = "No weighting mask for w = " + parameter_text(pcb, "w") +
                          ", wa = " + parameter_text(pcb, "wa") +
                          ", a = " + parameter_text(pcb, "a");
    SetKeloError(SFName, SFName, message.c_str());
    *pstatus = OutOfRange;
    return;
  }

  if (p.msk.V) {
    write_mask_file(pcb, p.mnam.V, ihb[0].ImNum, mdim, mask.get(), pstatus);
    if (*pstatus != Success) return;
  }

  // The input mapped onto the output grid.
  ImgHeadBlk& out = ihb[0];
  const ImgHeadBlk& in = ihb[1];
  const long od_1 = out.Dim[1], od_2 = out.Dim[2];
  const long npix = od_1 > 0 && od_2 > 0 ? od_1 * od_2 : 0;
  std::unique_ptr<float[]> I0(new (std::nothrow) float[npix > 0 ? npix : 1]);
  if (!I0) {
    SetKeloError(SFName, SFName, "work array");
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  // The range lies inside the output image; kept there for safety.
  if (m.Imin_1 < 0) m.Imin_1 = 0;
  if (m.Imin_2 < 0) m.Imin_2 = 0;
  if (m.Imax_1 > od_1 - 1) m.Imax_1 = static_cast<int>(od_1 - 1);
  if (m.Imax_2 > od_2 - 1) m.Imax_2 = static_cast<int>(od_2 - 1);

  const int ave = pcb->ib[1].Ave.V != 0;
  if (out.VarDat)
    ResampleImageWithVariances(in, out, m, ave, I0.get(), pstatus);
  else
    ResampleImage(in, out, m, ave, I0.get(), pstatus);
  if (*pstatus != Success) {
    SetKeloError(SFName, SFName, "mapping");
    return;
  }

  long changed = 0;
  if (!p.bad.V && p.npas == 1 && p.grow == 0.0f) {
    peakfilter(out.Data, I0.get(), od_1, od_2, out.Dummy.V, out.DDummy.V, mask.get(), mdim_1,
               mdim_2, p.chi2, p.max, p.mode == 1 ? 1 : 0, pcb->TestBit, &changed);
  } else {
    // The map file is made ready before the filter runs, so that a map that
    // cannot be written stops the step before anything is done.
    auto* map = static_cast<FilterMapFile*>(pcb->MainData);
    int map_stream = -1;
    if (p.bad.V) {
      if (!map) {
        SetKeloError(SFName, SFName, "no map file for +bad");
        *pstatus = Failed;
        return;
      }
      map_stream = open_map_file(pcb, map, p, out.ImNum, pstatus);
      if (*pstatus != Success) return;
    }
    std::unique_ptr<unsigned char[]> bad;
    if (map_stream >= 0) bad.reset(new (std::nothrow) unsigned char[npix > 0 ? npix : 1]);
    if ((map_stream >= 0 && !bad) ||
        !peakfilter_grow(out.Data, I0.get(), od_1, od_2, out.Dummy.V, out.DDummy.V,
                         mask.get(), mdim_1, mdim_2, p.chi2, p.max, p.mode == 1 ? 1 : 0,
                         pcb->TestBit, p.npas, p.grow, bad.get(), &changed)) {
      SetKeloError(SFName, SFName, "filter passes");
      *pstatus = NotEnoughMemoryAvailable;
      return;
    }
    if (map_stream >= 0) {
      write_map(pcb, map, map_stream, out, bad.get(), pstatus);
      if (*pstatus != Success) return;
    }
  }

  printf(" (%ld pixels changed)\n", changed);
}
