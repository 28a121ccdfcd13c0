// wibio close: closing files (writing what is pending, compressing a file
// opened "new" under a compressed name, putting a file built beside its
// target in its place, syncing to disk), abandoning them after a failure,
// and the texts of the error values.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "wibpack/cmpr.h"
#include "wibio_internal.h"

namespace {

const char* const ClosePrefix = "ERROR: wib_close_data_file";

// A failing system call of closing: its message with the system's reason.
int close_failure(const char* what, const std::string& name, int errval) {
  fprintf(stderr, "%s %s(%s): %s\n", ClosePrefix, what, name.c_str(), strerror(errno));
  return errval;
}

}  // namespace

// File systems that cannot sync a directory are taken as they are.
int sync_directory(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return close_failure("open", dir, CouldNotCloseFile);
  int r = fsync(fd);
  const int err = errno;
  close(fd);
  if (r && err != EINVAL && err != EROFS) {
    errno = err;
    return close_failure("fsync", dir, CouldNotCloseFile);
  }
  return RoutineSucceeded;
}

namespace {

// Puts the scratch file beside the target in its place: 0 or
// CouldNotCloseFile (the target is then as it was).
int replace_target(DFile* file) {
  DiskFile& d = file->Disk;
  if (rename(d.TempName.c_str(), d.Target.c_str()))
    return close_failure("rename", d.TempName + ", " + d.Target, CouldNotCloseFile);
  d.TempName.clear();  // it is the target now
  d.Replaces = false;
  return sync_directory(d.Target);
}

// Compresses the scratch file of a file opened "new" under a compressed
// name into the file beside the named one, which then takes its place: 0
// or an error value.
int compress_before_closing(DFile* file) {
  const char* name = file->Name.c_str();
  const int method = cmpr_checkfiletype(name);
  if (method != CmprGzip && method != CmprZlib) {
    fprintf(stderr, "%s >>%s<< is not the name of a compressed file\n", ClosePrefix, name);
    return CompressionError;
  }
  if (file->Flags.ReadOnlyFile) {
    fprintf(stderr, "%s File is read-only %s\n", ClosePrefix, name);
    return FileIsNotWritable;
  }
  DiskFile& d = file->Disk;
  // The result file is written once: a compression that failed is not
  // tried again when the file is abandoned (its message was printed).
  if (d.TempFd < 0) return d.TempName.empty() ? RoutineSucceeded : CompressionError;
  FILE* out = fdopen(d.TempFd, "wb+");
  if (!out) {
    fprintf(stderr, "%s fopen(%s,\"wb+\"): %s\n", ClosePrefix, d.TempName.c_str(),
            strerror(errno));
    return CouldNotOpenFile;
  }
  d.TempFd = -1;  // closed with out
  int errval = 0;
  errno = 0;  // a reason printed below is one of this compression
  int failed = fflush(file->Channel) || fseek(file->Channel, 0, SEEK_SET);
  if (failed) errval = -1;
  if (!failed) failed = cmpr_deflatefile(out, file->Channel, method, nullptr, &errval);
  if (!failed && (fflush(out) || fdatasync(fileno(out)))) {
    failed = 1;
    errval = -1;
  }
  int err = errno;
  if (fclose(out) && !failed) {
    failed = 1;
    errval = -1;
    err = errno;
  }
  int result = RoutineSucceeded;
  if (failed) {
    fprintf(stderr, "%s cmpr_deflatefile errval=%d (%s)", ClosePrefix, errval,
            cmpr_errval2string(errval));
    if (errval == -1 && err) fprintf(stderr, ": %s", strerror(err));
    fprintf(stderr, "\n");
    result = CompressionError;
  } else {
    result = replace_target(file);
  }
  if (result && !d.TempName.empty()) {
    // The named file, made empty by this opening to be locked, is not left
    // behind as an empty compressed file.
    if (d.Created && !unlink(name)) {
      d.Created = false;
      sync_directory(file->Name);
    }
    if (d.Replaces)
      fprintf(stderr, "%s: %s is left as it was\n", ClosePrefix, name);
    else
      fprintf(stderr, "%s: %s is not written: the images written into it are lost\n",
              ClosePrefix, name);
  }
  return result;
}

// After a failed sync or close of a file written directly it is unknown
// which of the bytes written reached the disk: the images could be there in
// part, or seem complete now and be gone after a power loss.  So what this
// opening appended is cut off again and the cut is synced, and the file is
// as it was when it was opened; one this opening made is removed.  fd is a
// descriptor of the file that is still open.  The message of the failure
// is printed before; errval is returned.
int cut_off_appended(DFile* file, int fd, int errval) {
  DiskFile& d = file->Disk;
  if (d.AppendedFrom == ULONG_MAX) return errval;
  if (ftruncate(fd, static_cast<off_t>(d.AppendedFrom)) || fdatasync(fd)) {
    fprintf(stderr, "%s: the images written into %s could not be cut off again: %s\n",
            ClosePrefix, file->Name.c_str(), strerror(errno));
    return errval;
  }
  if (d.Created && !unlink(file->Name.c_str())) {
    d.Created = false;
    sync_directory(file->Name);
    fprintf(stderr, "%s: %s, made by this opening, is removed again\n", ClosePrefix,
            file->Name.c_str());
    return errval;
  }
  fprintf(stderr, "%s: the images written into %s are cut off again: it is as it was opened\n",
          ClosePrefix, file->Name.c_str());
  return errval;
}

// Closes the stream of a file written directly; a failure cuts off what
// this opening appended (through a second descriptor, which keeps the lock
// of the file until the cut is done).  0 or CouldNotCloseFile.
int close_written(DFile* file) {
  const int keep = dup(fileno(file->Channel));
  if (keep < 0) return close_failure("dup", file->Name, CouldNotCloseFile);
  const int failed = fclose(file->Channel);
  file->Channel = nullptr;
  int errval = RoutineSucceeded;
  if (failed) {
    errval = close_failure("close", file->Name, CouldNotCloseFile);
    cut_off_appended(file, keep, errval);
  }
  close(keep);
  return errval;
}

// Makes what was written durable and final: a compressed file is
// compressed into its place, a scratch file replaces its target, and the
// data (and a new directory entry) are synced to disk, so that success
// means the images are on disk.  0 or an error value; the file is then as
// it was before it was opened (a replaced file, or one appended to whose
// sync failed) or keeps what was written.
int commit_file(DFile* file) {
  if (file->Foreign) {
    if (const int errval = foreign_finish(file)) return errval;
    return file->Disk.TempName.empty() ? RoutineSucceeded : replace_target(file);
  }
  if (file->Flags.ReadOnlyFile || file->Flags.TemporaryFile || !file->Channel)
    return RoutineSucceeded;
  if (file->Flags.CompressBeforeClosing) return compress_before_closing(file);
  DiskFile& d = file->Disk;
  const int fd = fileno(file->Channel);
  if (fflush(file->Channel))
    return cut_off_appended(file, fd, close_failure("fflush", file->Name, CouldNotCloseFile));
  if ((d.Written || d.Replaces) && fdatasync(fd)) {
    const int errval = close_failure("fdatasync", file->Name, CouldNotCloseFile);
    return d.Replaces ? errval : cut_off_appended(file, fd, errval);
  }
  if (d.Replaces) return replace_target(file);
  if (d.Created) {
    if (const int errval = sync_directory(file->Name)) return cut_off_appended(file, fd, errval);
  }
  const int errval = d.Written ? close_written(file) : RoutineSucceeded;
  d.Created = false;
  return errval;
}

// Abandons a file of another format: one that replaces a file with content
// is dropped with its scratch file (the file stays as it was); a new one
// keeps the images written before, as a Wib file does, unless its writer
// failed; a new one without them is removed.  0 or an error value.
int abandon_foreign(DFile* file) {
  DiskFile& d = file->Disk;
  if (!file->Foreign->writable || d.Replaces) return RoutineSucceeded;
  int errval = RoutineSucceeded;
  if (d.Written && !file->Foreign->failed && !(errval = commit_file(file)))
    return RoutineSucceeded;
  if (d.Created && !unlink(file->Name.c_str())) {
    d.Created = false;
    sync_directory(file->Name);
  }
  return errval;
}

const char* const ErrorTexts[] = {
    "RoutineFailed",           "RoutineSucceeded",         "CouldNotMallocMemory",
    "CouldNotFreeHeaders",     "CouldNotGetBinaryArray",   "NoMoreStreamsAvailable",
    "InvalidStream",           "CouldNotOpenFile",         "EndOfFileDetected",
    "CompressionError",        "CouldNotFindHeader",       "CouldNotFindSymbol",
    nullptr,                   "BadDataBlock",             "CouldNotFindKeyword",
    "WriteDataError",          "ReadDataError",            "NoFileOpen",
    "NotVeskDataFile",         "NoDataBlocksFound",        "ExternalData",
    "FileIsNotWritable",       "FileIsNotOpened",          "IncompatibleOpeningModes",
    "CouldNotCloseFile",       "CouldNotCloseBlock",       "CouldNotInsertChain",
    "CouldNotInsertBlock",     "CouldNotInsertSymbol",     "MissingKeyDefinition",
    "GeneralBlockNotFirst",    "ErrorCreatingGeneralBlock", "ErrorReadingGeneralBlock",
    "ErrorLocatingBlocks",     "CouldNotSetBuffer",        "NumberConversionFailed",
    "DataConversionFailed",    "DataBufferTooSmall",       "MissingArrayDimensions",
    "NotNdData",               "Not2dData",                "CouldNotWriteDimension",
    "CouldNotReadDimension",   "CouldNotWriteBinary",      "CannotReOpenGeneralBlock",
    "CannotOpenAsBslFile",     "CouldNotInsertElement",    "CouldNotDeleteString",
    "CouldNotFindHeaderKey",   "CouldNotCreateHeader",     "CouldNotReadGeneralHeader",
    "CouldNotReadHeader"};
const int FirstErrorValue = RoutineFailed;
const int LastErrorValue = CouldNotReadHeader;
static_assert(sizeof ErrorTexts / sizeof ErrorTexts[0] == LastErrorValue - FirstErrorValue + 1,
              "one text per error value");

}  // namespace

void wib_close_data_file(long stream, int* pErrorValue, int* pstatus) {
  init_file_table();
  if (stream < 0 || stream >= WibMaxFiles || !FileTable[stream].Used) {
    set_result(pErrorValue, pstatus, RoutineSucceeded);
    return;
  }
  DFile* file = &FileTable[stream];
  int errval = disk_write_block(file);
  if (!errval) errval = commit_file(file);
  if (!errval && free_data_file(file)) errval = CouldNotCloseFile;
  set_result(pErrorValue, pstatus, errval);
}

void wib_abandon_data_file(long stream, int* pErrorValue, int* pstatus) {
  init_file_table();
  if (stream < 0 || stream >= WibMaxFiles || !FileTable[stream].Used) {
    set_result(pErrorValue, pstatus, RoutineSucceeded);
    return;
  }
  DFile* file = &FileTable[stream];
  // The active block may be half made: it is released, not written.
  release_data_block(file->ActiveBlock);
  file->ActiveBlock = nullptr;
  // A file this opening made and wrote nothing into is removed again, and a
  // compressed one that holds nothing (written or cut back to nothing) is
  // not made: a failed run leaves no empty file behind.
  DiskFile& d = file->Disk;
  int errval = RoutineSucceeded;
  const bool compressed = file->Flags.CompressBeforeClosing;
  if (file->Foreign) {
    errval = abandon_foreign(file);
  } else if ((compressed ? stream_size(file->Channel) == 0 : !d.Written) && !d.Replaces &&
             (d.Created || compressed)) {
    if (d.Created && !unlink(file->Name.c_str())) {
      d.Created = false;
      sync_directory(file->Name);
    }
  } else if (!d.Replaces) {
    errval = commit_file(file);
  }
  if (free_data_file(file) && !errval) errval = CouldNotCloseFile;
  set_result(pErrorValue, pstatus, errval);
}

int release_disk_file(DFile* file) {
  DiskFile& d = file->Disk;
  int status = 0;
  // A writer is closed before its scratch file is removed.
  file->Foreign.reset();
  if (d.TempFd >= 0 && close(d.TempFd)) status = -1;
  d.TempFd = -1;
  if (!d.TempName.empty()) unlink(d.TempName.c_str());  // it replaced nothing
  d.TempName.clear();
  // Closing the named file last releases its lock.
  if (d.LockFd >= 0 && close(d.LockFd)) status = -1;
  d.LockFd = -1;
  return status;
}

const char* wib_report_data_error(int ErrorValue) {
  // Every text is made once and kept, so that callers may keep it.
  static std::map<int, std::string> texts;
  auto it = texts.find(ErrorValue);
  if (it != texts.end()) return it->second.c_str();
  const char* name = ErrorValue >= FirstErrorValue && ErrorValue <= LastErrorValue
                         ? ErrorTexts[ErrorValue - FirstErrorValue]
                         : nullptr;
  char buffer[512];
  if (name)
    snprintf(buffer, sizeof buffer, "\n%s\n", name);
  else
    snprintf(buffer, sizeof buffer, "\n%s : %d\n", "UnknownErrorValue", ErrorValue);
  try {
    return texts.emplace(ErrorValue, buffer).first->second.c_str();
  } catch (const std::bad_alloc&) {
    return "\nUnknownErrorValue\n";
  }
}
