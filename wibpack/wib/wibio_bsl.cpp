// wibio BSL: a BSL header file presented as a read-only Wib file whose
// blocks keep their headers in memory (present_block, as the images of
// files of other formats) and take their data from the BSL binary files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wibpack/bslio.h"
#include "wibio_internal.h"

namespace {

// Stores the header of one frame in a block of its own, whose data are in
// the BSL binary file.
int present_frame(DFile* file, long memory, const BslFrame& frame) {
  const BslDataSpec& dataspec = frame.DataSpec;
  const long byteorder =
      wib_settings.bsl_input_byteorder ? wib_settings.bsl_input_byteorder : dataspec.ByteOrder;
  DBlock* block = nullptr;
  if (present_block(file, memory, atol(frame.FrameKey.c_str()), dataspec.Dim, dataspec.DataType,
                    byteorder, dataspec.RasterConfiguration, dataspec.Compression, {}, &block))
    return -1;
  block->BinaryFileName = dataspec.BinaryFileName;
  block->BinaryFilePos = dataspec.BinaryFilePos;
  block->BinaryFileLen = dataspec.BinaryFileLen;
  return 0;
}

// The model of a BSL table entry: titles in the general block, one block per
// frame, memories and frames in numerical order.
int present_bsl_file(DFile* file, const BslFile* bsl) {
  DBlock* general = file->GeneralBlock;
  if (insert_string(general, "Title", bsl->FirstHeader.c_str(), nullptr) ||
      insert_string(general, "SubTitle", bsl->SecondHeader.c_str(), nullptr))
    return -1;
  std::vector<const BslMemory*> memories;
  for (const BslMemory& m : bsl->MemoryList) memories.push_back(&m);
  std::sort(memories.begin(), memories.end(), [](const BslMemory* a, const BslMemory* b) {
    return atol(a->MemoryKey.c_str()) < atol(b->MemoryKey.c_str());
  });
  for (const BslMemory* m : memories)
    for (const BslFrame& frame : m->FrameList)
      if (present_frame(file, atol(m->MemoryKey.c_str()), frame)) return -1;
  return 0;
}

}  // namespace

long open_as_bsl_file(const char* fname, const char* mode, int* perrval) {
  if (strcmp(mode, Old) && strcmp(mode, Read)) {
    *perrval = CannotOpenAsBslFile;
    return -1;
  }
  const long stream = take_presented_entry(fname, perrval);
  if (stream < 0) return -1;
  DFile* file = &FileTable[stream];
  int errval = RoutineSucceeded;
  int entry = -1;
  // A header that cannot be read as a BSL file names the stream it was to
  // have (the entry itself is not kept, as for every failed open).
  long result = -1;
  if ((entry = open_bsl_file(fname, Read)) < 0) {
    errval = CannotOpenAsBslFile;
    result = stream;
  } else {
    try {
      if (present_bsl_file(file, bsl_file(entry))) errval = CannotOpenAsBslFile;
    } catch (const std::bad_alloc&) {
      errval = CannotOpenAsBslFile;
    }
    close_bsl_file(entry);
  }
  if (!errval) {
    file->Flags.ExistingFile = 1;
    file->Flags.ReadOnlyFile = 1;
    file->Channel = fopen(fname, "rb");
    file->Buffer.reset(new (std::nothrow) char[WibBufferSize]);
    if (!file->Channel)
      errval = CouldNotOpenFile;
    else if (!file->Buffer)
      errval = CouldNotMallocMemory;
    else if (setvbuf(file->Channel, file->Buffer.get(), _IOFBF, WibBufferSize))
      errval = CouldNotSetBuffer;
  }
  if (errval) {
    free_data_file(file);  // a failed open keeps no entry
    *perrval = errval;
    return result;
  }
  *perrval = RoutineSucceeded;
  return stream;
}
