// wibio disk: the file on disk behind an entry of the file table.  Files
// opened for writing are regular files, opened without waiting on a pipe
// and locked (an open-file-description lock of the whole named file, so
// that a second writer fails at once, also over NFS with its lock service);
// a file is known by its device and inode, so that it is found, and
// refused for writing while it is open, under any name; a file opened "new"
// over one with content is built in a scratch file beside it; a compressed
// file read is unpacked into a scratch file, judged by its first header on
// the way.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wibpack/cmpr.h"
#include "wibio_internal.h"

namespace {

const char* const OpenPrefix = "ERROR: open_as_wib_file:";
// The scratch file beside a file that is replaced when it is closed.
const char* const ScratchSuffix = ".kelo-tmp";

// Takes the lock of a file opened for writing (the whole file, exclusive,
// without waiting): 0, or an error value (message printed).  A file system
// that keeps no locks (NFS without its lock service) is written with a
// warning (when warn: it is given once, for the named file).
int lock_file(int fd, const char* fname, bool warn = true) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int r = fcntl(fd, F_OFD_SETLK, &fl);
  if (r && errno == EINVAL) r = flock(fd, LOCK_EX | LOCK_NB);  // no open-file-description locks
  if (!r) return RoutineSucceeded;
  const int err = errno;
  if (err == EAGAIN || err == EACCES || err == EWOULDBLOCK) {
    fprintf(stderr, "%s %s is locked: another process is writing it\n", OpenPrefix, fname);
    return CouldNotOpenFile;
  }
  if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) {
    if (!warn) return RoutineSucceeded;
    fprintf(stderr,
            "WARNING: %s cannot be locked (%s): another process writing it at the same time "
            "would not be noticed\n",
            fname, strerror(err));
    return RoutineSucceeded;
  }
  print_system_error(OpenPrefix, fname, err);
  return CouldNotOpenFile;
}

// A replacement keeps the owner of the file it replaces, as far as this
// process may give it (else it belongs to this process); the permissions
// are kept in any case.
void keep_owner(int fd, const struct stat& st) {
  if (fchown(fd, st.st_uid, st.st_gid) != 0) return;
}

// The first header of a compressed file, judged while the file is unpacked:
// it must start like a block (optional CR, optional LF, '{') and end ('}'
// followed by LF or CR LF) before any NUL byte outside a comment line and
// within MaxFirstHeader bytes.  Unpacking stops at the first byte that
// shows otherwise, so that a file that is no Wib file (or an endless
// header) is never unpacked in full; what was unpacked up to that byte
// makes the open fail as the whole file would.
struct FirstHeaderCheck {
  static constexpr unsigned long MaxFirstHeader = 64UL << 20;
  enum State { Start, AfterCR, AfterLF, Header, InComment, AfterBrace, AfterBraceCR, Done, Rejected };
  State state = Start;
  int prev = 0;
  unsigned long seen = 0;

  // The state after byte c, or Rejected.
  State next(int c) const {
    switch (state) {
      case Start:
        if (c == '\r') return AfterCR;
        [[fallthrough]];
      case AfterCR:
        if (c == '\n') return AfterLF;
        [[fallthrough]];
      case AfterLF:
        return c == StartHeader ? Header : Rejected;
      case InComment:
        return (c == '\r' || c == '\n') ? Header : InComment;
      case AfterBraceCR:
      case AfterBrace:
        if (c == '\n') return Done;
        if (c == '\r' && state == AfterBrace) return AfterBraceCR;
        [[fallthrough]];
      case Header:
        if (c == 0) return Rejected;
        if (c == EndHeader) return AfterBrace;
        return (c == Comment && prev == '\n') ? InComment : Header;
      default:
        return state;
    }
  }

  // 1 while the bytes are acceptable (or the header has been judged), 0 to
  // stop.
  int take(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n && state != Done; ++i) {
      if (++seen > MaxFirstHeader) return 0;
      state = next(bytes[i]);
      if (state == Rejected) return 0;
      prev = bytes[i];
    }
    return 1;
  }
  static int accept(void* arg, const unsigned char* bytes, size_t n) {
    return static_cast<FirstHeaderCheck*>(arg)->take(bytes, n);
  }
};

}  // namespace

void print_system_error(const char* prefix, const char* what, int err) {
  fprintf(stderr, "%s %s: %s\n", prefix, what, strerror(err ? err : EIO));
}

const char* special_kind(mode_t m) {
  if (S_ISREG(m)) return nullptr;
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a pipe (FIFO)";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

const DFile* open_elsewhere(const DFile* file, const struct stat& st) {
  for (const DFile& other : FileTable)
    if (&other != file && other.Used && other.Disk.Identified && other.Disk.Dev == st.st_dev &&
        other.Disk.Ino == st.st_ino)
      return &other;
  return nullptr;
}

void identify(DFile* file, const struct stat& st) {
  file->Disk.Identified = true;
  file->Disk.Dev = st.st_dev;
  file->Disk.Ino = st.st_ino;
}

int open_locked(DFile* file, const char* fname, bool create, int* pfd) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st;
    if (stat(fname, &st) == 0) {
      if (const char* kind = special_kind(st.st_mode)) {
        fprintf(stderr, "%s %s is %s, not a file to write images into\n", OpenPrefix, fname,
                kind);
        return CouldNotOpenFile;
      }
      if (const DFile* other = open_elsewhere(file, st)) {
        fprintf(stderr, "%s %s is the file %s, which is open already\n", OpenPrefix, fname,
                other->Name.c_str());
        return IncompatibleOpeningModes;
      }
    }
    bool created = false;
    int fd = open(fname, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      fd = open(fname, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
      struct stat link;
      char to[4096];
      ssize_t n;
      if (fd < 0 && errno == EEXIST && lstat(fname, &link) == 0 && S_ISLNK(link.st_mode) &&
          stat(fname, &st) != 0 && (n = readlink(fname, to, sizeof to - 1)) >= 0) {
        // A symbolic link to nothing: no file is made where it points.
        to[n] = '\0';
        fprintf(stderr, "%s %s is a symbolic link to %s, which does not exist\n", OpenPrefix,
                fname, to);
        return CouldNotOpenFile;
      }
      if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: opened as it is
      created = fd >= 0;
    }
    if (fd < 0) {
      print_system_error(OpenPrefix, fname, errno);
      return CouldNotOpenFile;
    }
    struct stat named;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK)) {
      print_system_error(OpenPrefix, fname, errno);
      close(fd);
      return CouldNotOpenFile;
    }
    if (const char* kind = special_kind(st.st_mode)) {
      fprintf(stderr, "%s %s is %s, not a file to write images into\n", OpenPrefix, fname, kind);
      close(fd);
      return CouldNotOpenFile;
    }
    if (int errval = lock_file(fd, fname)) {
      close(fd);
      return errval;
    }
    if (stat(fname, &named) || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
      close(fd);  // the name stands for another file now
      continue;
    }
    identify(file, st);
    file->Disk.Created = created;
    // A block whose rewrite in place did not finish gets its old bytes back
    // before anything else reads or writes the file.
    file->Disk.UndoName = undo_name(fname);
    if (undo_restore(fd, file->Disk.UndoName) < 0) {
      close(fd);
      return CouldNotOpenFile;
    }
    *pfd = fd;
    return RoutineSucceeded;
  }
  fprintf(stderr, "%s %s keeps being replaced while it is opened\n", OpenPrefix, fname);
  return CouldNotOpenFile;
}

int make_scratch_beside(DFile* file, const char* fname, const struct stat* target_st, int* pfd) {
  struct stat lst;
  std::string target = fname;
  if (target_st && lstat(fname, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* resolved = realpath(fname, nullptr);
    if (!resolved) {
      print_system_error(OpenPrefix, fname, errno);
      return CouldNotOpenFile;
    }
    target = resolved;
    free(resolved);
  }
  const std::string temp = target + ScratchSuffix;
  auto refuse = [&](int fd, bool made) {
    fprintf(stderr, "%s cannot make the scratch file %s that replaces %s when it is closed: %s\n",
            OpenPrefix, temp.c_str(), target.c_str(), strerror(errno));
    if (made) unlink(temp.c_str());
    if (fd >= 0) close(fd);
    return CouldNotOpenFile;
  };
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A scratch file that is there already is another run's while that run
    // holds its lock; one that nobody holds was left by a run that was
    // killed, and is replaced.
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  target_st ? 0600 : 0666);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) fd = open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    if (fd < 0 && errno == ELOOP && !unlink(temp.c_str())) continue;  // a link is nobody's scratch
    struct stat st, named;
    if (fd < 0 || fstat(fd, &st)) return refuse(fd, made);
    if (int errval = lock_file(fd, fname, false)) {
      close(fd);
      return errval;
    }
    const bool same = lstat(temp.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
                      named.st_ino == st.st_ino;
    if (!made || !same) {
      if (same) unlink(temp.c_str());  // left behind: held by this lock, so nobody's
      close(fd);
      continue;
    }
    if (target_st) {
      keep_owner(fd, *target_st);
      if (fchmod(fd, target_st->st_mode & 07777)) return refuse(fd, true);
    }
    file->Disk.Target = target;
    file->Disk.TempName = temp;
    *pfd = fd;
    return RoutineSucceeded;
  }
  fprintf(stderr, "%s %s keeps being replaced while it is opened\n", OpenPrefix, temp.c_str());
  return CouldNotOpenFile;
}

int unpack_compressed(DFile* file, const char* fname, int method) {
  if (!(file->Channel = tmpfile())) {
    print_system_error(OpenPrefix, "tmpfile", errno);
    return CouldNotOpenFile;
  }
  FILE* in = fopen(fname, "rb");
  if (!in) {
    fprintf(stderr, "%s fopen(%s,\"rb\"): %s\n", OpenPrefix, fname, strerror(errno));
    return CouldNotOpenFile;
  }
  struct stat st;
  if (fstat(fileno(in), &st) == 0) identify(file, st);
  FirstHeaderCheck check;
  int errval = 0;
  int failed = cmpr_inflatefile_checked(file->Channel, in, method, FirstHeaderCheck::accept,
                                        &check, nullptr, &errval);
  const int err = errno;
  fclose(in);
  if (failed) {
    fprintf(stderr, "%s %s: cmpr_inflatefile errval=%d (%s)", OpenPrefix, fname, errval,
            cmpr_errval2string(errval));
    if (errval == -1 && err) fprintf(stderr, ": %s", strerror(err));
    fprintf(stderr, "\n");
    return CompressionError;
  }
  if (fseek(file->Channel, 0, SEEK_SET)) {
    print_system_error(OpenPrefix, "tmpfile", errno);
    return CouldNotOpenFile;
  }
  return RoutineSucceeded;
}

