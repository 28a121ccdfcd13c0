// wibio undo: rewriting a block in place keeps the old block until the new
// one is on disk.
//
// Why a rewrite leaves the old image or the new one.  Before the first byte
// of a block is written over, the bytes of its place in the file (and the
// file's size) are copied into NAME.kelo-undo beside the file, with a
// checksum, and that copy and its directory entry are synced.  Only then is
// the block written in place; the file is synced, and the copy removed (and
// the removal synced).  So at any moment either no copy exists and the
// place holds a whole image (the old one before, the new one after), or a
// complete copy of the old bytes exists.  A copy that is not complete (its
// checksum or length does not match) was cut short before anything was
// written in place and is dropped.  A complete copy is put back whenever
// the file is opened next (by a writer, which holds the lock; by a reader
// that can take the lock, so no writer is at work), and when a rewrite
// fails or its sync does: the file then holds the old image again.
//
// The cost is paid by rewrites only (appends and new files have their own
// ways, wibio_write.cpp and wibio_close.cpp): the old bytes of the block
// are read and written once more, and each rewrite takes two syncs of data
// and two of the directory.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wibio_internal.h"

namespace {

const char* const UndoPrefix = "ERROR: rewrite in place:";
const char* const UndoSuffix = ".kelo-undo";
const char* const UndoMagic = "kelo-undo 1";
constexpr size_t Chunk = 1 << 20;

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool pwrite_all(int fd, const char* p, size_t n, off_t at) {
  while (n) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

bool pread_all(int fd, char* p, size_t n, off_t at) {
  while (n) {
    const ssize_t r = pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

// The copy: "kelo-undo 1 <position> <length> <file size> <crc32>\n" and the
// length bytes.
struct UndoCopy {
  unsigned long pos = 0, len = 0, size = 0, crc = 0;
  std::string bytes;
};

// Reads a complete copy: true, or false for none or one cut short.
bool read_copy(const std::string& name, UndoCopy* copy) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[128] = {0};
  const ssize_t got = pread(fd, head, sizeof head - 1, 0);
  bool ok = got > 0;
  const char* eol = ok ? static_cast<const char*>(memchr(head, '\n', static_cast<size_t>(got))) : nullptr;
  ok = eol && !strncmp(head, UndoMagic, strlen(UndoMagic)) &&
       sscanf(head + strlen(UndoMagic), "%lu %lu %lu %lu", &copy->pos, &copy->len, &copy->size,
              &copy->crc) == 4;
  struct stat st;
  const size_t skip = eol ? static_cast<size_t>(eol - head + 1) : 0;
  ok = ok && fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_size) == skip + copy->len;
  if (ok) {
    try {
      copy->bytes.resize(copy->len);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  ok = ok && pread_all(fd, &copy->bytes[0], copy->len, static_cast<off_t>(skip)) &&
       crc32(0L, reinterpret_cast<const Bytef*>(copy->bytes.data()),
             static_cast<uInt>(copy->len)) == copy->crc;
  close(fd);
  return ok;
}

// Drops the copy and syncs its directory: 0 or -1 (message printed).
int drop_copy(const std::string& name) {
  if (unlink(name.c_str()) && errno != ENOENT) {
    print_system_error(UndoPrefix, name.c_str(), errno);
    return -1;
  }
  return sync_directory(name) ? -1 : 0;
}

}  // namespace

std::string undo_name(const char* fname) {
  char* resolved = realpath(fname, nullptr);
  std::string name = resolved ? resolved : fname;
  free(resolved);
  return name + UndoSuffix;
}

int undo_restore(int fd, const std::string& name) {
  UndoCopy copy;
  if (access(name.c_str(), F_OK)) return 0;
  if (!read_copy(name, &copy)) return drop_copy(name) ? -1 : 0;  // nothing was written over
  if (!pwrite_all(fd, copy.bytes.data(), copy.len, static_cast<off_t>(copy.pos)) ||
      ftruncate(fd, static_cast<off_t>(copy.size)) || fdatasync(fd)) {
    print_system_error(UndoPrefix, name.c_str(), errno);
    return -1;
  }
  fprintf(stderr,
          "WARNING: a rewrite of the block at byte %lu did not finish: its old bytes are back "
          "from %s\n",
          copy.pos, name.c_str());
  return drop_copy(name) ? -1 : 1;
}

int undo_save(DFile* file, unsigned long pos, unsigned long len) {
  DiskFile& d = file->Disk;
  FILE* ch = file->Channel;
  const long size = stream_size(ch);
  if (size < 0 || fflush(ch)) {
    print_system_error(UndoPrefix, file->Name.c_str(), errno);
    return -1;
  }
  if (pos >= static_cast<unsigned long>(size)) len = 0;
  else if (len > static_cast<unsigned long>(size) - pos) len = static_cast<unsigned long>(size) - pos;
  const int fd = fileno(ch);
  std::string bytes;
  uLong crc = crc32(0L, Z_NULL, 0);
  try {
    bytes.resize(len);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "%s no memory for the %lu bytes of the block at byte %lu\n", UndoPrefix, len,
            pos);
    return -1;
  }
  if (len && !pread_all(fd, &bytes[0], len, static_cast<off_t>(pos))) {
    print_system_error(UndoPrefix, file->Name.c_str(), errno ? errno : EIO);
    return -1;
  }
  for (size_t at = 0; at < len; at += Chunk) {
    const size_t n = len - at < Chunk ? len - at : Chunk;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
  }
  const std::string name = d.UndoName;
  const int out = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  char head[128];
  snprintf(head, sizeof head, "%s %lu %lu %ld %lu\n", UndoMagic, pos, len, size,
           static_cast<unsigned long>(crc));
  const bool ok = out >= 0 && write_all(out, head, strlen(head)) &&
                  write_all(out, bytes.data(), bytes.size()) && fdatasync(out) == 0;
  const int err = errno;
  if (out >= 0) close(out);
  if (!ok || sync_directory(name)) {
    if (!ok) print_system_error(UndoPrefix, name.c_str(), err);
    unlink(name.c_str());
    return -1;
  }
  d.UndoPending = true;
  return 0;
}

int undo_finish(DFile* file) {
  DiskFile& d = file->Disk;
  if (!d.UndoPending) return 0;
  if (fflush(file->Channel) || fdatasync(fileno(file->Channel))) {
    print_system_error(UndoPrefix, file->Name.c_str(), errno);
    return -1;
  }
  d.UndoPending = false;
  return drop_copy(d.UndoName);
}

void undo_after_failure(DFile* file) {
  DiskFile& d = file->Disk;
  if (!d.UndoPending) return;
  FILE* ch = file->Channel;
  __fpurge(ch);
  if (undo_restore(fileno(ch), d.UndoName) >= 0) d.UndoPending = false;
}

int undo_for_reader(const char* fname) {
  const std::string name = undo_name(fname);
  if (access(name.c_str(), F_OK)) return 0;
  int fd = open(fname, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr,
            "ERROR: wib_open_data_file: %s holds a block whose rewrite did not finish (%s): "
            "opening it once for writing puts the old bytes back (%s)\n",
            fname, name.c_str(), strerror(errno));
    return -1;
  }
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // A writer at work holds the lock: the copy is its own.
  const int r = fcntl(fd, F_OFD_SETLK, &fl) ? 0 : undo_restore(fd, name);
  close(fd);
  return r < 0 ? -1 : 0;
}
