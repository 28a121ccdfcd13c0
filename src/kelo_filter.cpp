// kelo_filter: the per-image function of the program kelo_filter: the step
// that joins the parameters, the mask, the mapping onto the output grid, the
// filter and the map file.
#include "src/kelo_filter.h"

#include <cstdio>
#include <memory>
#include <new>

#include "kelopack/KeloError.h"
#include "kelopack/KeloImage.h"
#include "kelopack/KeloResample.h"
#include "kelopack/KeloRoutine.h"
#include "src/kelo_filter_internal.h"
#include "src/peakfilter.h"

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

  StepParameters p;
  read_parameters(pcb, num, &p, pstatus);
  if (*pstatus != Success) return;

  // The mask.
  WeightingMask weights;
  if (!make_mask(pcb, p, &weights, pstatus)) return;
  const long* mdim = weights.mdim;
  const long mdim_1 = mdim[1], mdim_2 = mdim[2];
  const float* mask = weights.data.get();

  if (p.msk.V) {
    write_mask_file(pcb, p.mnam.V, ihb[0].ImNum, mdim, mask, pstatus);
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
    peakfilter(out.Data, I0.get(), od_1, od_2, out.Dummy.V, out.DDummy.V, mask, mdim_1,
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
                         mask, mdim_1, mdim_2, p.chi2, p.max, p.mode == 1 ? 1 : 0,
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
