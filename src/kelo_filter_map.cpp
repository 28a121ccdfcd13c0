// kelo_filter: the map file of the pixels a run replaced (+bad), and the
// refusal of output files that are open image files.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelopack/KeloError.h"
#include "kelopack/KeloImage.h"
#include "kelopack/KeloRoutine.h"
#include "src/kelo_filter_internal.h"
#include "wibpack/dummy.h"
#include "wibpack/filename.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

// Records the error value and status of a library call: true on success.
bool recorded(int err, int status, int* pstatus) {
  SetKeloErrorExternal(err, ReportKeloImageError);
  *pstatus = status;
  return status == Success;
}

// The map of an image is written before the image itself: a run that
// stopped between the two (a crash, a full disk) leaves the map one image
// ahead of the output, and a rerun of the range finds the map of an image
// that the output does not hold (the output's own protection refused the
// step otherwise).  When that map is the last block of the file (complete,
// or cut short), cutting it off keeps every other image of both files and
// lets the range run again: the advice says how.
void advise_map_ahead(const ImgBlk& b, long imnum) {
  int err = 0, status = status_success;
  unsigned long start = 0;
  if (wib_block_incomplete(b.Stream, imnum, 1, &start, &err, &status)) {
    SetKeloErrorAdvice(("The map image was cut short while it was written.  To write it again, "
                        "cut it off with\n       truncate -s " + std::to_string(start) + " " +
                        b.FileName).c_str());
    return;
  }
  const long count = wib_list_blocks(b.Stream, nullptr, 0, &err, &status);
  if (count <= 0) return;
  std::vector<WibBlockInfo> blocks(static_cast<size_t>(count));
  if (wib_list_blocks(b.Stream, blocks.data(), count, &err, &status) != count) return;
  const WibBlockInfo* last = nullptr;
  for (const WibBlockInfo& block : blocks)
    if (block.OnDisk && (!last || block.TextPos > last->TextPos)) last = &block;
  if (!last || !last->HasNumber || last->Number != imnum || !last->HasMemory || last->Memory != 1)
    return;
  SetKeloErrorAdvice(("The output does not hold this image: a run stopped after its map was "
                      "written.\n       To write both again, cut the map image off with\n       "
                      "truncate -s " + std::to_string(last->TextPos) + " " + b.FileName).c_str());
}

// The size of a file, -1 when there is none.
long file_size(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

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

int open_map_file(CmdBlk* pcb, FilterMapFile* map, const StepParameters& p, long imnum,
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
    const long map_size = file_size(name);
    OpenImageFile(pcb, &b, 0, p.bnam.V, out.FileNumber, out.OpenMode.V, pstatus);
    if (*pstatus != Success) {
      b.Stream = -1;
      return -1;
    }
    // The output holds no image of this step yet.
    map->output = out.FileName;
    map->output_size = file_size(out.FileName);
    map->map_name = b.FileName;
    map->map_size = map_size;
    map->replaces = (out.OpenMode.V & IO_New) != 0;
    map->per_output = filename_has_pattern(plain) != 0;
    map->closed_before_output = false;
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
    advise_map_ahead(b, imnum);
    *pstatus = ImageProtected;
    return -1;
  }
  return b.Stream;
}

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

  {
    wibimage::OutputSettingsScope keep;
    wib_set_datatype(UnsignedByte);
    wib_set_datavalueoffset(0);
    wib_set_datacompression(pcb->OutputCompression.I ? pcb->OutputCompression.V : 0);
    wib_write_data(stream, out.ImNum, 1, out.Dim, bad, MUnsignedChar, &err, &status);
  }
  if (!recorded(err, status, pstatus)) return;
  const auto same = std::find_if(map->written.begin(), map->written.end(),
                                 [&](const FilterMapFile::Written& w) { return w.image == out.ImNum; });
  if (same == map->written.end()) map->written.push_back({out.ImNum, pcb->ib[0].FileName});
}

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
    // The output is not closed yet: it is abandoned after this failure.  A
    // replacement of a file with content is dropped then, and the output is
    // as it was, like the map; otherwise it keeps the images of the run.
    std::string advice;
    if (map->replaces && map->output_size > 0)
      advice = "Neither " + map->output + " nor the map file holds the images of this run.\n"
               "       To write both, run the same images again (-omod n).";
    else if (map->replaces)
      advice = map->output + " holds the images of this run, but the map file does not hold "
               "their maps.\n       To write both again, run the same images again (-omod n).";
    else
      advice = map->output + " holds the images of this run, but the map file does not hold "
               "their maps.\n       To write both again, cut the output's images of this run "
               "off with\n       truncate -s " + std::to_string(std::max(map->output_size, 0L)) +
               " " + map->output + "\n       and run the same images again.";
    SetKeloErrorAdvice(advice.c_str());
  }
}

void close_map_with_output(CmdBlk* pcb, int last, int* pstatus) {
  auto* map = static_cast<FilterMapFile*>(pcb->MainData);
  // One map file for all output files stays open until the end.
  if (!map || map->block.Stream < 0 || (!last && !map->per_output)) return;
  close_map_file(map, pstatus);
  map->closed_before_output = *pstatus == Success;
}

void advise_map_after_failed_output(const FilterMapFile& map, int status) {
  const SEBlk& e = KeloErrorBlock();
  if (status == Success || !map.closed_before_output || e.Advice ||
      e.RoutineName.value_or("") != "CloseImageFile")
    return;
  // The output was closed (and failed) after its map: the output is as it
  // was before the run, the map holds the maps of the run.
  std::string advice = "The map file holds the maps of this run, but " + map.output +
                       " does not hold their images.\n       To write both again, ";
  if (map.replaces)
    advice += "run the same images again (-omod n).";
  else
    advice += "cut the map's images of this run off with\n       truncate -s " +
              std::to_string(std::max(map.map_size, 0L)) + " " + map.map_name +
              "\n       and run the same images again.";
  SetKeloErrorAdvice(advice.c_str());
}
