// wibio open: opening files in the five modes, reading the general block,
// locating the blocks of an existing file, the file error and warning
// reports, and the queries on open files (search a stream, test a block,
// smallest and largest block number).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wibpack/cmpr.h"
#include "wibpack/filename.h"
#include "wibio_internal.h"

namespace {

const char* const OpenPrefix = "ERROR: open_as_wib_file:";

// Results of locating one block.
enum LocateResult {
  LocateIOError = -2,
  LocateNoMemory = -1,
  LocateFound = 0,
  LocateEnd = 1,
  LocateStop = 2
};

// A read, seek or tell of the stream failed.  Such a failure is never taken
// for the end of the file: the file error report gives the system's reason
// and the open fails, for an end read too early would make the next block
// be appended over blocks that are there.
void report_io_error(const DFile* file, unsigned long position, int err) {
  const std::string message =
      std::string("Cannot read the file: ") + strerror(err ? err : EIO);
  print_file_report(file, position, message.c_str(), 0);
}

// The stream's error indicator, with errno kept for the report.
bool read_failed(FILE* channel, int* perr) {
  if (!ferror(channel)) return false;
  *perr = errno;
  return true;
}

bool is_mode(const char* mode, const char* name) { return mode && strcmp(mode, name) == 0; }

// Switches a file whose binary section starts off the block boundary to
// boundary 1, with the warning (the period ends the first message's second
// line only for the general block).
void check_binary_alignment(DFile* file, unsigned long BinaryPos, unsigned long BinaryLen,
                            bool general) {
  unsigned long B = file->BlockBoundary;
  if (B <= 1 || BinaryPos % B == 0) return;
  if (BinaryLen) {
    fprintf(stderr, "WARNING: The binary section of this block starts at position %lu.\n",
            BinaryPos);
    fprintf(stderr, "         This is not a multiple of the block boundary %lu%s\n", B,
            general ? "." : "");
  }
  fprintf(stderr, "\nINFO: Reading the file %s with block boundary 1.\n\n", file->Name.c_str());
  file->BlockBoundary = 1;
}

// The external binary data of a block ("WIB_BinaryFileName" and its
// position and size keys) read from the symbols of header: 0, 1 when there
// are none, -1 when the position is missing (message printed).
int external_binary(const DFile* file, DBlock* header, std::string& name, unsigned long& pos,
                    unsigned long& len, bool general) {
  SElement* s;
  if (search_string(header, KBinaryFileName, &s)) return 1;
  name = filename_directory(file->Name.c_str()) + s->String;
  if (search_string(header, KBinaryFilePosition, &s)) {
    if (general)
      fprintf(stderr, "ERROR: %s requires %s\n", KBinaryFileName, KBinaryFilePosition);
    else
      fprintf(stderr, "ERROR: The key \"%s\" requires the key \"%s\"\n", KBinaryFileName,
              KBinaryFilePosition);
    return -1;
  }
  pos = str2unsigned(s->String.c_str());
  len = search_string(header, KBinaryFileSize, &s) ? 0 : str2unsigned(s->String.c_str());
  return 0;
}

// Position after the binary section; -1 when it lies beyond what a stream
// can address.
int next_block_position(unsigned long BinaryPos, unsigned long BinaryLen, unsigned long* pnext) {
  if (BinaryLen > static_cast<unsigned long>(LONG_MAX) - BinaryPos) return -1;
  *pnext = BinaryPos + BinaryLen;
  return 0;
}

// The file has no general block on disk: a fresh internal general block.
int no_general_block(DFile* file, bool v2) {
  file->Flags.NoGeneralHeader = 1;
  file->Version.Major = v2 ? 2 : 1;
  file->Version.Minor = 0;
  if (!v2) file->BlockBoundary = 1;
  free_data_chain_list(file);
  if (create_general_block(file)) return -1;
  if (fseek(file->Channel, 0, SEEK_SET)) {
    report_io_error(file, 0, errno);
    return -1;
  }
  return 0;
}

// Reads the first header of an existing file into the general block, or
// finds that the file has no general block on disk: 0 or -1.
int read_general_block(DFile* file) {
  FILE* ch = file->Channel;
  DBlock* general = file->GeneralBlock;
  int err = 0;
  if (fseek(ch, 0, SEEK_SET)) {
    report_io_error(file, 0, errno);
    return -1;
  }
  int start = check_start(ch);
  if (read_failed(ch, &err)) {
    report_io_error(file, 0, err);
    return -1;
  }
  if (start == 0) return no_general_block(file, true);  // an empty file
  if (start < 0) {
    char message[64];
    snprintf(message, sizeof message, "This file is not a %s file", DATA_FORMAT_NAME);
    print_file_report(file, 0, message, 0);
    return -1;
  }
  const int r = get_symbol_list(ch, general, 0);
  const long symbols_end = r == WibReadOk ? ftell(ch) : 0;
  if (read_failed(ch, &err) || symbols_end < 0) {
    report_io_error(file, 0, err ? err : errno);
    return -1;
  }
  if (r != WibReadOk) {
    print_file_report(file, 0, "Error reading header values", 0);
    return -1;
  }
  if (search_symbol(general, KDataFormatVersion, nullptr))
    return no_general_block(file, search_symbol(general, KDataBlockID, nullptr) == 0);

  SElement* s;
  if (search_string(general, KBlockBoundary, &s) == 0) {
    int valid;
    file->BlockBoundary = block_boundary_value(s->String.c_str(), &valid);
    if (!valid)
      fprintf(stderr, "WARNING: %s = %s cannot serve as block boundary\n", KBlockBoundary,
              s->String.c_str());
  }
  unsigned long BinaryLen = 0;
  if (search_string(general, KBinarySize, &s) == 0) BinaryLen = str2unsigned(s->String.c_str());
  std::string extname;
  unsigned long extpos = 0, extlen = 0;
  int external = external_binary(file, general, extname, extpos, extlen, true);
  if (external < 0) return -1;

  unsigned long BinaryPos = 0, next = 0;
  const int end = find_header_end(ch, 0, file->BlockBoundary, &BinaryPos);
  if (end == -2 || read_failed(ch, &err)) {
    report_io_error(file, 0, end == -2 ? errno : err);
    return -1;
  }
  if (end) {
    print_file_report(file, 0, "Header end marker not found", 0);
    return -1;
  }
  // A value that runs over the end marker (a terminator missing) makes the
  // symbols read belong to more than this header.
  if (!header_ends_at(symbols_end, BinaryPos)) {
    print_file_report(file, 0, "Error reading header values", 0);
    return -1;
  }
  if (next_block_position(BinaryPos, BinaryLen, &next)) {
    print_file_report(file, 0, "Cannot find start of next block", 0);
    return -1;
  }
  general->TextPos = 0;
  general->TextLen = BinaryPos;
  general->BinaryPos = BinaryPos;
  general->BinaryLen = BinaryLen;
  general->BinaryFileName = external == 0 ? extname : std::string();
  general->BinaryFilePos = external == 0 ? extpos : BinaryPos;
  general->BinaryFileLen = external == 0 ? extlen : BinaryLen;
  check_binary_alignment(file, BinaryPos, BinaryLen, true);

  general->Flags.DiskBlockUsed = 1;
  general->Flags.DiskBlockFixed = 1;
  general->Flags.HeaderExternal = 0;
  general->Flags.HeaderChanged = 0;
  file->LastBlockInFile = general;
  if (!file->Flags.NoGeneralHeader) general->SequenceNumber = file->NextSequenceNumber++;
  if (seek_to(ch, next)) {
    perror("read_general_block->fseek");
    return -1;
  }
  return 0;
}

// A scratch block that reads a header while locating; it sees the general
// block of its file for defaults.
struct ScratchBlock {
  DChain chain;
  DBlock block;
  explicit ScratchBlock(DFile* file) {
    chain.File = file;
    block.Chain = &chain;
  }
  ~ScratchBlock() { free_symbol_list(&block); }
};

// The block ID of a located header: "WIB_DataBlockID", else the value of
// "Image" or the number of "HeaderID" in memory 1, else the sequence number.
void located_block_id(DFile* file, DBlock* header, std::string& BlockKey,
                      std::string& ChainKey) {
  const std::string psd = std::string(DBClassStrings[ImageClass]) + "." +
                          DBInstanceStrings[PsdInstance];
  std::string id;
  SElement* s;
  if (search_symbol(header, KDataBlockID, &s) == 0) {
    id = s->Value;
  } else if (search_symbol(header, V1_IMAGE_KEY, &s) == 0) {
    id = s->Value + "." + psd;
  } else if (search_symbol(header, V1_HEADER_ID_KEY, &s) == 0 && strchr(s->Value.c_str(), ':')) {
    id = std::to_string(strtol(strchr(s->Value.c_str(), ':') + 1, nullptr, 10)) + "." + psd;
  }
  if (id.empty() || split_block_id(id.c_str(), BlockKey, ChainKey)) {
    fprintf(stderr, "WARNING: Missing block ID, using sequence number\n");
    id = std::to_string(static_cast<long>(file->NextSequenceNumber) - 1) + "." + psd;
    split_block_id(id.c_str(), BlockKey, ChainKey);
  }
}

// Binary length of a located header without "WIB_BinarySize" and "Size":
// the product of its dimensions times the size of its data type, 0 when
// that cannot be formed.
unsigned long binary_length_from_dimensions(DBlock* header) {
  std::vector<long> dim;
  if (read_data_dim(header, dim)) return 0;
  DataDescription description;
  read_data_description(header, &description);
  size_t bytes;
  if (array_bytes(dim.data(), wib_data_sizeof(description.DataType), &bytes)) return 0;
  return bytes;
}

// Reports the block at position that ends the walk over the blocks, and
// records it as the place and reason of the file's damage, which no block
// may be appended over (wibio_write.cpp).
int stop_locating(DFile* file, unsigned long position, const char* reason) {
  print_file_report(file, position, reason, 1);
  file->DamagePos = position;
  file->DamageReason = reason;
  return LocateStop;
}

// Locates the block that starts at the stream's position and records it
// (*pblock).  The header symbols read are not kept.
int locate_block(DFile* file, DBlock** pblock) {
  FILE* ch = file->Channel;
  int err = 0;
  const long here = ftell(ch);
  if (here < 0) {
    report_io_error(file, 0, errno);
    return LocateIOError;
  }
  const unsigned long start_pos = static_cast<unsigned long>(here);
  const int start = check_start(ch);
  if (read_failed(ch, &err)) {
    report_io_error(file, start_pos, err);
    return LocateIOError;
  }
  if (start == 0) return LocateEnd;
  if (start < 0) return stop_locating(file, start_pos, "Expecting EOF or header start");
  const long brace = ftell(ch);
  if (brace < 1) {
    report_io_error(file, start_pos, errno);
    return LocateIOError;
  }
  const unsigned long TextPos = static_cast<unsigned long>(brace) - 1;
  const bool v1 = file->Version.Major < 2;

  ScratchBlock scratch(file);
  DBlock* header = &scratch.block;
  int r = get_symbol_list(ch, header, v1 ? 0 : 1);
  // A header of a version 2.x file whose leading keys lack the block ID was
  // written by an older writer (the first block of such a file may have
  // been rewritten since): it is read in full, so that its ID, binary size
  // and dimensions come from the keys that writer used.
  bool full = v1;
  if (r == WibReadOk && !v1 && search_symbol(header, KDataBlockID, nullptr)) {
    full = true;
    free_symbol_list(header);
    if (fseek(ch, static_cast<long>(TextPos) + 1, SEEK_SET)) {
      report_io_error(file, TextPos, errno);
      return LocateIOError;
    }
    r = get_symbol_list(ch, header, 0);
  }
  const long symbols_end = r == WibReadOk ? ftell(ch) : 0;
  if (read_failed(ch, &err) || symbols_end < 0) {
    report_io_error(file, TextPos, err ? err : errno);
    return LocateIOError;
  }
  if (r == WibReadNoMemory) return LocateNoMemory;
  if (r != WibReadOk)
    return stop_locating(file, TextPos,
                         v1 ? "Error reading header values V1.xx" : "Error reading header values");

  std::string BlockKey, ChainKey;
  try {
    located_block_id(file, header, BlockKey, ChainKey);
  } catch (const std::bad_alloc&) {
    return LocateNoMemory;
  }
  // A data block cannot take the place of the general block.
  if (compare_keys(ChainKey.c_str(), GENERAL_CHAIN_KEY, 1) == 0)
    return stop_locating(file, TextPos, "Error reading header values");

  SElement* s;
  unsigned long BinaryLen;
  if (search_string(header, KBinarySize, &s) == 0 || search_string(header, V1_SIZE_KEY, &s) == 0)
    BinaryLen = str2unsigned(s->String.c_str());
  else
    BinaryLen = binary_length_from_dimensions(header);

  std::string extname;
  unsigned long extpos = 0, extlen = 0;
  int external = external_binary(file, header, extname, extpos, extlen, false);
  if (external < 0) return stop_locating(file, TextPos, "Missing binary file position");

  unsigned long BinaryPos = 0, next = 0;
  int end = find_header_end(ch, TextPos, file->BlockBoundary, &BinaryPos);
  if (end == -2 || read_failed(ch, &err)) {
    report_io_error(file, TextPos, end == -2 ? errno : err);
    return LocateIOError;
  }
  // The end marker must be where the header's own size puts it: found any
  // further, the marker of this header was lost and a later one was taken,
  // which would swallow the blocks in between.
  if (!end && search_string(header, KHeaderSize, &s) == 0 &&
      str2unsigned(s->String.c_str()) != BinaryPos - TextPos)
    end = -1;
  if (end) return stop_locating(file, TextPos, "Header end marker not found");
  if (full && !header_ends_at(symbols_end, BinaryPos))
    return stop_locating(
        file, TextPos, v1 ? "Error reading header values V1.xx" : "Error reading header values");
  if (next_block_position(BinaryPos, BinaryLen, &next))
    return stop_locating(file, TextPos, "Cannot find start of next block");
  check_binary_alignment(file, BinaryPos, BinaryLen, false);

  DChain* chain = nullptr;
  DBlock* block = nullptr;
  if (insert_data_chain(file, ChainKey.c_str(), &chain) ||
      insert_data_block(chain, BlockKey.c_str(), &block))
    return LocateNoMemory;
  block->TextPos = TextPos;
  block->TextLen = BinaryPos - TextPos;
  block->BinaryPos = BinaryPos;
  block->BinaryLen = BinaryLen;
  block->BinaryFileName = external == 0 ? extname : std::string();
  block->BinaryFilePos = external == 0 ? extpos : BinaryPos;
  block->BinaryFileLen = external == 0 ? extlen : BinaryLen;
  DBFlags flags;
  flags.DiskBlockUsed = 1;
  flags.DiskBlockFixed = 1;
  flags.HeaderExternal = 1;
  flags.DataExternal = 1;
  block->Flags = flags;
  *pblock = block;

  if (seek_to(ch, next)) {
    report_io_error(file, TextPos, errno);
    return LocateIOError;
  }
  return LocateFound;
}

// A stream on a descriptor: 0, or CouldNotOpenFile (the descriptor is
// closed then).
int stream_on(DFile* file, int fd, const char* mode) {
  if (!(file->Channel = fdopen(fd, mode))) {
    print_system_error(OpenPrefix, file->Name.c_str(), errno);
    close(fd);
    return CouldNotOpenFile;
  }
  return RoutineSucceeded;
}

// "new": a file with content is replaced only when the new one is closed
// successfully, for it is built in a scratch file beside it; an empty one,
// or one made now, is written directly.  A compressed name is built in an
// anonymous scratch file and compressed beside the named file when it is
// closed.  While a scratch file is written, the named file stays open and
// locked (LockFd).  A compressed file that does not exist yet is not made
// before it is complete, so that a run that fails or is killed leaves no
// empty one: the lock is then on the scratch file beside it.  0 or an
// error value (message printed).
int open_new(DFile* file, const char* fname, bool compressed) {
  int fd = -1;
  struct stat st;
  int errval;
  if (compressed && lstat(fname, &st) != 0 && errno == ENOENT) {
    if ((errval = make_scratch_beside(file, fname, nullptr, &fd))) return errval;
    file->Disk.LockFd = fd;
    if (fstat(fd, &st) == 0) identify(file, st);  // it becomes the named file
    if ((fd = dup(fd)) < 0) {
      print_system_error(OpenPrefix, file->Disk.TempName.c_str(), errno);
      return CouldNotOpenFile;
    }
  } else {
    if ((errval = open_locked(file, fname, true, &fd))) return errval;
    if (fstat(fd, &st)) {
      print_system_error(OpenPrefix, fname, errno);
      close(fd);
      return CouldNotOpenFile;
    }
    if (!compressed && st.st_size == 0) return stream_on(file, fd, "wb+");
    file->Disk.LockFd = fd;
    file->Disk.Replaces = st.st_size > 0;
    if ((errval = make_scratch_beside(file, fname, &st, &fd))) return errval;
    if (!compressed) return stream_on(file, fd, "wb+");
  }
  file->Disk.TempFd = fd;
  file->Flags.CompressBeforeClosing = 1;
  if (!(file->Channel = tmpfile())) {
    print_system_error(OpenPrefix, "tmpfile", errno);
    return CouldNotOpenFile;
  }
  return RoutineSucceeded;
}

// Opens the stream of an entry as the mode says: 0 or an error value
// (message printed, with the system's reason where there is one).
int open_stream(DFile* file, const char* fname, const char* mode) {
  const int method = cmpr_checkfiletype(fname);
  const bool compressed = method == CmprGzip || method == CmprZlib;
  int errval = RoutineSucceeded;
  int fd = -1;
  if (is_mode(mode, Read)) {
    file->Flags.ExistingFile = 1;
    file->Flags.ReadOnlyFile = 1;
    if (compressed) {
      errval = unpack_compressed(file, fname, method);
    } else if (!(file->Channel = fopen(fname, "rb"))) {
      print_system_error(OpenPrefix, fname, errno);
      errval = CouldNotOpenFile;
    } else {
      struct stat st;
      if (fstat(fileno(file->Channel), &st) == 0) identify(file, st);
    }
  } else if (is_mode(mode, Old) || is_mode(mode, Any)) {
    if (compressed) {
      fprintf(stderr, "%s: The file opening mode of %s does not allow compression\n", OpenPrefix,
              fname);
      return CouldNotOpenFile;
    }
    // Only a file that does not exist is created: one that cannot be
    // opened for update is never emptied.
    errval = open_locked(file, fname, is_mode(mode, Any), &fd);
    if (!errval) {
      file->Flags.ExistingFile = file->Disk.Created ? 0 : 1;
      errval = stream_on(file, fd, "rb+");
    }
  } else if (is_mode(mode, New)) {
    errval = open_new(file, fname, compressed);
  } else if (is_mode(mode, Temp)) {
    file->Flags.TemporaryFile = 1;
    return RoutineSucceeded;
  } else {
    return CouldNotOpenFile;  // an unknown mode
  }
  if (errval) return errval;
  if (!file->Channel) return CouldNotOpenFile;
  file->Buffer.reset(new (std::nothrow) char[WibBufferSize]);
  if (!file->Buffer) return CouldNotMallocMemory;
  if (setvbuf(file->Channel, file->Buffer.get(), _IOFBF, WibBufferSize)) return CouldNotSetBuffer;
  return RoutineSucceeded;
}

// The first place at or after from, on the file's block boundary and
// before size, where a block seems to start ('{', a line end and the first
// letter of a key), or -1 (also when the bytes cannot be read).
long next_block_start(DFile* file, unsigned long from, unsigned long size) {
  FILE* ch = file->Channel;
  const unsigned long B = file->BlockBoundary > 1 ? file->BlockBoundary : 1;
  unsigned long pos = (from + B - 1) / B * B;
  if (pos >= size || seek_to(ch, pos)) return -1;
  // The bytes seen from the last '{' on a boundary: the brace, an optional
  // CR, a LF; start is where that brace is.
  long start = -1;
  int seen = 0;
  for (int c; pos < size && (c = getc(ch)) != EOF; ++pos) {
    if (start >= 0) {
      if (seen == 1 && c == '\r') {
        seen = 2;
        continue;
      }
      if (seen < 3 && c == '\n') {
        seen = 3;
        continue;
      }
      if (seen == 3 && (isalpha(c) || c == '_')) return start;
      start = -1;
    }
    if (c == StartHeader && pos % B == 0) {
      start = static_cast<long>(pos);
      seen = 1;
    }
  }
  return -1;
}

// A last block that claims more bytes than the file holds was cut short
// while it was written (a crash, a full disk): a warning (nothing is ever
// appended after it, wibio_write.cpp).  When a block starts within the
// bytes it claims, its size is damaged instead, and the blocks behind it
// must be kept: that is damage (stop_locating), not an incomplete block
// that may be cut off.
void check_last_block(DFile* file) {
  const DBlock* last = file->LastBlockInFile;
  const long size = stream_size(file->Channel);
  if (!last || size < 0 || last->BinaryPos + last->BinaryLen <= static_cast<unsigned long>(size))
    return;
  const long here = ftell(file->Channel);
  const long next = next_block_start(file, last->BinaryPos, static_cast<unsigned long>(size));
  if (here >= 0) seek_to(file->Channel, static_cast<unsigned long>(here));
  clearerr(file->Channel);
  if (next >= 0) {
    const std::string message = "The size of this block, " + std::to_string(last->BinaryLen) +
                                " bytes, reaches past the start of the block at byte " +
                                std::to_string(next) + ": its header is damaged";
    stop_locating(file, last->TextPos, message.c_str());
    return;
  }
  const std::string message = "The last block needs the bytes up to " +
                              std::to_string(last->BinaryPos + last->BinaryLen) +
                              ", after the end of the file: it is incomplete";
  print_file_report(file, last->TextPos, message.c_str(), 1);
}

// Opens a Wib file (or creates one): the stream, or -1 with *perrval.
long open_as_wib_file(const char* fname, const char* mode, int* perrval) {
  *perrval = RoutineSucceeded;
  long stream = take_file_entry(fname);
  if (stream < 0) {
    *perrval = NoMoreStreamsAvailable;
    return -1;
  }
  DFile* file = &FileTable[stream];
  int errval = open_stream(file, fname, mode);
  if (!errval && create_general_block(file)) errval = ErrorCreatingGeneralBlock;
  if (!errval && file->Flags.ExistingFile) {
    if (read_general_block(file)) {
      errval = ErrorReadingGeneralBlock;
    } else {
      for (;;) {
        DBlock* block = nullptr;
        int r = locate_block(file, &block);
        if (r == LocateFound) {
          file->LastBlockInFile = block;
          block->SequenceNumber = file->NextSequenceNumber++;
        } else {
          if (r == LocateNoMemory || r == LocateIOError) errval = ErrorLocatingBlocks;
          break;
        }
      }
    }
  }
  if (!errval && file->Flags.ExistingFile && file->DamageReason.empty()) check_last_block(file);
  if (!errval && !file->Flags.ExistingFile) file->GeneralBlock->Flags.HeaderChanged = 1;
  if (!errval && is_mode(mode, Old) && !file->LastBlockInFile) errval = CouldNotFindHeader;
  if (errval) {
    // A failed open keeps no entry.
    if (free_data_file(file) && errval == ErrorReadingGeneralBlock) errval = CouldNotCloseFile;
    *perrval = errval;
    return -1;
  }
  return stream;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared by the file operations
// ---------------------------------------------------------------------------

void set_result(int* pErrorValue, int* pstatus, int errval) {
  if (pErrorValue) *pErrorValue = errval;
  if (pstatus) *pstatus = errval == RoutineSucceeded ? status_success : status_error;
}

DFile* used_file(long stream, int* perrval) {
  init_file_table();
  if (stream < 0 || stream >= WibMaxFiles) {
    if (perrval) *perrval = InvalidStream;
    return nullptr;
  }
  if (!FileTable[stream].Used) {
    if (perrval) *perrval = NoFileOpen;
    return nullptr;
  }
  if (perrval) *perrval = RoutineSucceeded;
  return &FileTable[stream];
}

long take_file_entry(const char* fname) {
  init_file_table();
  for (long stream = 0; stream < WibMaxFiles; stream++) {
    DFile* file = &FileTable[stream];
    if (file->Used) continue;
    reset_data_file(file);
    try {
      file->Name = fname ? fname : "";
    } catch (const std::bad_alloc&) {
      return -1;
    }
    file->Used = 1;
    return stream;
  }
  return -1;
}

int create_general_block(DFile* file) {
  DChain* chain = nullptr;
  DBlock* block = nullptr;
  if (insert_data_chain(file, GENERAL_CHAIN_KEY, &chain) ||
      insert_data_block(chain, GENERAL_BLOCK_KEY, &block))
    return -1;
  const std::string key = KDataKeyPrefix + std::to_string(1);
  const std::string value =
      std::string(DBClassStrings[ImageClass]) + "." + DBInstanceStrings[PsdInstance];
  if (insert_string(block, key.c_str(), value.c_str(), nullptr)) return -1;
  if (file->Flags.NoGeneralHeader || file->Flags.TemporaryFile) {
    block->Flags.InternalHeader = 1;
    block->Flags.InternalData = 1;
  }
  file->GeneralBlock = block;
  file->ActiveBlock = block;
  return 0;
}

unsigned long block_boundary_value(const char* text, int* pvalid) {
  unsigned long B = str2unsigned(text);
  bool valid = B >= 1 && B <= MAX_BLOCK_BOUNDARY;
  if (pvalid) *pvalid = valid ? 1 : 0;
  return valid ? B : 1;
}

int seek_to(FILE* channel, unsigned long position) {
  if (!channel || position > static_cast<unsigned long>(LONG_MAX)) return -1;
  return fseek(channel, static_cast<long>(position), SEEK_SET) ? -1 : 0;
}

bool header_ends_at(long symbols_end, unsigned long BinaryPos) {
  return symbols_end >= 0 && static_cast<unsigned long>(symbols_end) == BinaryPos;
}

long stream_size(FILE* channel) {
  if (!channel) return -1;
  fflush(channel);
  struct stat st;
  if (fstat(fileno(channel), &st) || st.st_size < 0) return -1;
  return static_cast<long>(st.st_size);
}

void print_file_report(const DFile* file, unsigned long position, const char* message,
                       int warning) {
  fprintf(stderr, warning ? "\n   %s FILE WARNING\n" : "\n   %s FILE ERROR\n", DATA_FORMAT_NAME);
  fprintf(stderr, "   %s\n", message);
  fprintf(stderr, "   File name    : %s\n", file->Name.c_str());
  fprintf(stderr, "   File position: %lu (%#lx)\n", position, position);
  if (file->LastBlockInFile)
    fprintf(stderr, "   Last block ID: %s\n", block_id(file->LastBlockInFile));
  else
    fprintf(stderr, "   Last block ID: (no block read)\n");
  fprintf(stderr, "\n");
}

// ---------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------

long wib_open_data_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  long stream = -1;
  init_file_table();
  if (!fname || !mode) {
    set_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  const char* const prefix = "ERROR: wib_open_data_file:";
  // "NAME::part" opens a part of the file NAME (a format with parts says
  // which); the file is NAME.
  std::string path = fname, part;
  const bool has_part = !is_mode(mode, Temp) && filename_split_part(fname, &path, &part);
  const char* const file_name = path.c_str();
  if (has_part && !is_mode(mode, Read) && !is_mode(mode, Old)) {
    fprintf(stderr, "%s %s names a part of the file %s: a part is read, never written\n", prefix,
            fname, file_name);
    set_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  const bool compressed = cmpr_checkfiletype(file_name) != CmprNone;
  // An output is written in the format its name says; a name no format
  // writes is a Wib file.
  const imagefile::Format* format = nullptr;
  const bool output = !has_part && !compressed && (is_mode(mode, New) || is_mode(mode, Any) ||
                                                    is_mode(mode, Old));
  if (output && !(format = format_of_name(path))) {
    if (const char* missing = missing_format_of_name(path)) {
      fprintf(stderr, "%s %s is named as a file of the format %s, which this build of the Wib "
              "library cannot write (it was built without %s files)\n", prefix, fname, missing,
              missing);
      set_result(pErrorValue, pstatus, CouldNotOpenFile);
      return -1;
    }
  }
  bool bsl = false;
  if (!format && (is_mode(mode, Old) || is_mode(mode, Read))) {
    // Only regular files are read, as only they are written: a pipe without
    // a writer would hold the open up for ever, a device like /dev/zero
    // would never end, and a directory is no file.
    struct stat st;
    const char* kind = nullptr;
    FILE* probe = nullptr;
    bool refused = true;
    if (stat(file_name, &st)) {
      // A compressed file that is not there is reported when it is opened.
      refused = !compressed;
      if (refused) print_system_error(prefix, file_name, errno);
    } else if ((kind = special_kind(st.st_mode))) {
      fprintf(stderr, "%s %s is %s, not a file of images\n", prefix, file_name, kind);
    } else if (compressed) {
      refused = false;
    } else if (!(probe = fopen(file_name, "rb"))) {
      print_system_error(prefix, file_name, errno);
    } else {
      refused = false;
    }
    if (refused) {
      set_result(pErrorValue, pstatus, CouldNotOpenFile);
      return -1;
    }
    if (probe && undo_for_reader(file_name)) {
      fclose(probe);
      set_result(pErrorValue, pstatus, CouldNotOpenFile);
      return -1;
    }
    if (probe) {
      // A file that does not begin like a Wib file is read by the format
      // that recognises its start; one of a format this build lacks is
      // refused; any other is read as a BSL header file.
      bsl = check_start(probe) < 0;
      unsigned char start[512];
      size_t n = 0;
      if (bsl) {
        rewind(probe);
        n = fread(start, 1, sizeof start, probe);
      }
      int err = 0;
      const bool failed = read_failed(probe, &err);
      fclose(probe);
      if (failed) {
        print_system_error(prefix, file_name, err);
        set_result(pErrorValue, pstatus, CouldNotOpenFile);
        return -1;
      }
      if (bsl && (format = format_of_start(start, n))) bsl = false;
      if (const char* missing = bsl ? missing_format_of_start(start, n) : nullptr) {
        fprintf(stderr, "%s %s is a file of the format %s, which this build of the Wib library "
                "cannot read (it was built without %s files)\n", prefix, file_name, missing,
                missing);
        set_result(pErrorValue, pstatus, CouldNotOpenFile);
        return -1;
      }
    }
    if (has_part && !format) {
      fprintf(stderr, "%s %s is %s file, which has no parts to name with \"::%s\"\n", prefix,
              file_name, bsl ? "a BSL header" : "a Wib", part.c_str());
      set_result(pErrorValue, pstatus, CouldNotOpenFile);
      return -1;
    }
  }
  if (format)
    stream = open_as_foreign_file(fname, path, part, format, mode, output, &errval);
  else
    stream = bsl ? open_as_bsl_file(fname, mode, &errval) : open_as_wib_file(fname, mode, &errval);
  // Every file on disk is known by its device and inode, so that it is
  // found under another name too.
  struct stat st;
  if (!errval && stream >= 0 && !FileTable[stream].Disk.Identified && !is_mode(mode, Temp) &&
      stat(file_name, &st) == 0)
    identify(&FileTable[stream], st);
  set_result(pErrorValue, pstatus, errval);
  return stream;
}

long wib_search_stream(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  init_file_table();
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  if (!fname) return -1;
  // A file is found by its name, or else by its device and inode under
  // another name (a symbolic or hard link).
  long found = -1;
  for (long stream = 0; stream < WibMaxFiles && found < 0; stream++)
    if (FileTable[stream].Used && FileTable[stream].Name == fname) found = stream;
  struct stat st;
  if (found < 0 && stat(fname, &st) == 0) {
    if (const DFile* other = open_elsewhere(nullptr, st)) found = other - FileTable;
  }
  if (found < 0) return -1;
  const DFFlags& f = FileTable[found].Flags;
  bool allowed = is_mode(mode, Read) ||
                 (is_mode(mode, Old) && f.ExistingFile && !f.ReadOnlyFile) ||
                 (is_mode(mode, New) && !f.ExistingFile && !f.ReadOnlyFile) ||
                 (is_mode(mode, Any) && !f.ReadOnlyFile);
  if (!allowed) set_result(pErrorValue, pstatus, IncompatibleOpeningModes);
  return found;
}

int find_data_block(DFile* file, long DataNumber, long DataChain, DChain** pchain,
                    DBlock** pblock) {
  std::string ChainKey, BlockKey;
  if (data_chain_key(file, DataChain, ChainKey) || data_block_key(DataNumber, DataChain, BlockKey))
    return MissingKeyDefinition;
  if (search_data_chain(file, ChainKey.c_str(), pchain)) return CouldNotFindHeader;
  if (pblock && search_data_block(*pchain, BlockKey.c_str(), pblock)) return CouldNotFindHeader;
  return RoutineSucceeded;
}

int wib_test_header(long stream, long DataNumber, int DataChain, int* pErrorValue, int* pstatus) {
  int errval;
  DFile* file = used_file(stream, &errval);
  DChain* chain = nullptr;
  DBlock* block = nullptr;
  if (file) errval = find_data_block(file, DataNumber, DataChain, &chain, &block);
  if (errval == CouldNotFindHeader) {
    set_result(pErrorValue, pstatus, RoutineSucceeded);
    return 0;
  }
  set_result(pErrorValue, pstatus, errval);
  return errval ? 0 : 1;
}

long wib_search_numbers(long stream, int DataChain, long* Numbers, long Capacity,
                        int* pErrorValue, int* pstatus) {
  int errval;
  DFile* file = used_file(stream, &errval);
  DChain* chain = nullptr;
  if (file) errval = find_data_block(file, 0, DataChain, &chain, nullptr);
  if (errval == CouldNotFindHeader) {  // no such memory: no blocks
    set_result(pErrorValue, pstatus, RoutineSucceeded);
    return 0;
  }
  if (!errval && Capacity > 0 && !Numbers) errval = RoutineFailed;
  if (errval) {
    set_result(pErrorValue, pstatus, errval);
    return -1;
  }
  // A block counts when the key of its number is its own key (the search of
  // find_data_block compares in the same way); the chain need not be in
  // order, so the numbers are sorted here.
  std::vector<long> numbers;
  try {
    std::string key;
    for (const DBlock* b = chain->BlockList; b; b = b->Next) {
      const long n = strtol(b->BlockKey.c_str(), nullptr, 10);
      if (!data_block_key(n, DataChain, key) &&
          compare_keys(key.c_str(), b->BlockKey.c_str(), 2) == 0)
        numbers.push_back(n);
    }
  } catch (const std::bad_alloc&) {
    set_result(pErrorValue, pstatus, CouldNotMallocMemory);
    return -1;
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  const long count = static_cast<long>(numbers.size());
  for (long i = 0; i < count && i < Capacity; i++) Numbers[i] = numbers[i];
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return count;
}

int wib_search_minmax_number(long stream, int DataChain, long* pMinNumber, long* pMaxNumber,
                             int* pErrorValue, int* pstatus) {
  if (pMinNumber) *pMinNumber = -1;
  if (pMaxNumber) *pMaxNumber = -2;
  int errval;
  DFile* file = used_file(stream, &errval);
  DChain* chain = nullptr;
  if (file) errval = find_data_block(file, 0, DataChain, &chain, nullptr);
  if (!errval && !chain->BlockList) errval = NoDataBlocksFound;
  if (errval) {
    set_result(pErrorValue, pstatus, errval);
    return 0;
  }
  // The chain is sorted by block key: its first and its last block.
  const DBlock* min = chain->BlockList;
  const DBlock* max = last_data_block(chain);
  if (pMinNumber) *pMinNumber = strtol(min->BlockKey.c_str(), nullptr, 10);
  if (pMaxNumber) *pMaxNumber = strtol(max->BlockKey.c_str(), nullptr, 10);
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}
