// hdf5file: the file driver the writer's files go through.
//
// HDF5 1.10 cannot take back a close that failed: when a write made while
// H5Fclose flushes a file fails, the file's record is freed but its
// identifier stays registered, and the library crashes when it closes what
// is left at the exit of the process.  Other calls that fail on a write
// leave HDF5's caches and the file disagreeing.  So the writer's file is
// written through this driver: POSIX calls as HDF5's default driver makes
// them, except that a write, a truncation or a close that fails is recorded
// in the file's WriteRecord and reported to HDF5 as done.  HDF5 then goes
// on consistently; the writer reads the record after each image and after
// closing the file, and fails with the system's reason.  A file with a
// failed write is never completed (the Wib library removes it), so what
// HDF5 believes it holds does not matter, only that HDF5 survives it.
//
// What keeps HDF5 sound after a failure: from the first failed write on,
// nothing more goes to the disk; the bytes of that write and of every later
// one are kept in memory in order, and a read lays them over what it reads
// from the disk.  HDF5 therefore reads back whatever it wrote, never
// metadata that is missing on the disk.  The writer stops taking images at
// the first failure, so what is kept is what HDF5 flushes while the file is
// closed.  Reads report their failures to HDF5 as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "hdf5file_internal.h"

namespace hdf5file {
namespace {

// What H5Pset_driver keeps in a file access list (copied byte for byte).
struct DriverInfo {
  WriteRecord* record;
};

// The bytes of a write that did not go to the disk.
struct Kept {
  haddr_t addr;
  std::vector<unsigned char> bytes;
};

struct DriverFile {
  H5FD_t pub;  // HDF5's part, first
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  haddr_t eoa = 0;
  haddr_t eof = 0;
  WriteRecord* record = nullptr;
  std::vector<Kept> kept;
};

DriverFile* of(H5FD_t* file) { return reinterpret_cast<DriverFile*>(file); }
const DriverFile* of(const H5FD_t* file) { return reinterpret_cast<const DriverFile*>(file); }

// The largest address: that of the largest offset of the system.
constexpr haddr_t kMaxAddress = (static_cast<haddr_t>(1) << (8 * sizeof(off_t) - 1)) - 1;

void push_error(H5E_minor_t minor, const char* what, int error) {
  H5Epush2(H5E_DEFAULT, __FILE__, what, __LINE__, H5E_ERR_CLS, H5E_IO, minor, "%s",
           std::strerror(error));
}

void record_failure(DriverFile* f, int error) {
  if (f->record && f->record->error == 0) f->record->error = error ? error : EIO;
}

bool failed(const DriverFile* f) { return f->record && f->record->error != 0; }

H5FD_t* driver_open(const char* name, unsigned flags, hid_t fapl, haddr_t maxaddr) {
  const auto* info = static_cast<const DriverInfo*>(H5Pget_driver_info(fapl));
  if (!name || !*name || maxaddr == 0 || maxaddr == HADDR_UNDEF || maxaddr > kMaxAddress) {
    push_error(H5E_CANTOPENFILE, "driver_open", EINVAL);
    return nullptr;
  }
  int mode = (flags & H5F_ACC_RDWR) ? O_RDWR : O_RDONLY;
  if (flags & H5F_ACC_TRUNC) mode |= O_TRUNC;
  if (flags & H5F_ACC_CREAT) mode |= O_CREAT;
  if (flags & H5F_ACC_EXCL) mode |= O_EXCL;
  int fd = ::open(name, mode | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    // Not recorded: HDF5 tries to open a file it creates before it makes it.
    push_error(H5E_CANTOPENFILE, "driver_open", error);
    return nullptr;
  }
  auto* f = new (std::nothrow) DriverFile();
  if (!f) {
    ::close(fd);
    push_error(H5E_CANTOPENFILE, "driver_open", ENOMEM);
    return nullptr;
  }
  f->fd = fd;
  f->device = st.st_dev;
  f->inode = st.st_ino;
  f->eof = static_cast<haddr_t>(st.st_size);
  f->record = info ? info->record : nullptr;
  return &f->pub;
}

herr_t driver_close(H5FD_t* file) {
  DriverFile* f = of(file);
  if (::close(f->fd) != 0) record_failure(f, errno);
  delete f;
  return 0;
}

int driver_compare(const H5FD_t* a, const H5FD_t* b) {
  const DriverFile* f = of(a);
  const DriverFile* g = of(b);
  if (f->device != g->device) return f->device < g->device ? -1 : 1;
  if (f->inode != g->inode) return f->inode < g->inode ? -1 : 1;
  return 0;
}

herr_t driver_query(const H5FD_t*, unsigned long* flags) {
  if (flags)
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
  return 0;
}

haddr_t driver_get_eoa(const H5FD_t* file, H5FD_mem_t) { return of(file)->eoa; }

herr_t driver_set_eoa(H5FD_t* file, H5FD_mem_t, haddr_t addr) {
  of(file)->eoa = addr;
  return 0;
}

haddr_t driver_get_eof(const H5FD_t* file, H5FD_mem_t) { return of(file)->eof; }

bool bad_range(haddr_t addr, size_t size) {
  return addr == HADDR_UNDEF || addr > kMaxAddress || size > kMaxAddress - addr;
}

herr_t driver_read(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t addr, size_t size, void* buffer) {
  DriverFile* f = of(file);
  if (bad_range(addr, size)) {
    push_error(H5E_OVERFLOW, "driver_read", EINVAL);
    return -1;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(f->fd, out + done, std::min<size_t>(size - done, 1u << 30),
                        static_cast<off_t>(addr + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      push_error(H5E_READERROR, "driver_read", errno);
      return -1;
    }
    if (n == 0) {  // past the end of the file: zeros
      std::memset(out + done, 0, size - done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  for (const Kept& k : f->kept) {
    haddr_t from = std::max(addr, k.addr);
    haddr_t to = std::min(addr + size, k.addr + k.bytes.size());
    if (from < to) std::memcpy(out + (from - addr), k.bytes.data() + (from - k.addr), to - from);
  }
  return 0;
}

herr_t driver_write(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t addr, size_t size,
                    const void* buffer) {
  DriverFile* f = of(file);
  if (bad_range(addr, size)) {
    push_error(H5E_OVERFLOW, "driver_write", EINVAL);
    return -1;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (!failed(f) && done < size) {
    ssize_t n = ::pwrite(f->fd, in + done, std::min<size_t>(size - done, 1u << 30),
                         static_cast<off_t>(addr + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) record_failure(f, n < 0 ? errno : ENOSPC);
    else done += static_cast<size_t>(n);
  }
  if (failed(f)) {
    try {
      f->kept.push_back({addr, std::vector<unsigned char>(in, in + size)});
    } catch (const std::bad_alloc&) {
      push_error(H5E_WRITEERROR, "driver_write", ENOMEM);
      return -1;
    }
  }
  f->eof = std::max(f->eof, addr + size);
  return 0;
}

herr_t driver_truncate(H5FD_t* file, hid_t, hbool_t) {
  DriverFile* f = of(file);
  if (f->eoa == f->eof) return 0;
  if (!failed(f) && ::ftruncate(f->fd, static_cast<off_t>(f->eoa)) != 0) record_failure(f, errno);
  f->eof = f->eoa;
  return 0;
}

H5FD_class_t driver_class() {
  H5FD_class_t c;
  std::memset(&c, 0, sizeof c);
  c.name = "kelo_recording";
  c.maxaddr = kMaxAddress;
  c.fc_degree = H5F_CLOSE_WEAK;
  c.fapl_size = sizeof(DriverInfo);
  c.open = driver_open;
  c.close = driver_close;
  c.cmp = driver_compare;
  c.query = driver_query;
  c.get_eoa = driver_get_eoa;
  c.set_eoa = driver_set_eoa;
  c.get_eof = driver_get_eof;
  c.read = driver_read;
  c.write = driver_write;
  c.truncate = driver_truncate;
  const H5FD_mem_t map[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
  std::copy(map, map + H5FD_MEM_NTYPES, c.fl_map);
  return c;
}

// The driver's identifier, registered again when HDF5 was closed since.
hid_t driver_id() {
  static const H5FD_class_t kClass = driver_class();
  static std::mutex mutex;
  static hid_t id = -1;
  std::lock_guard<std::mutex> lock(mutex);
  if (id < 0 || H5Iis_valid(id) <= 0) id = H5FDregister(&kClass);
  return id;
}

}  // namespace

Handle write_access(WriteRecord* record) {
  Handle access = plist_handle(H5Pcreate(H5P_FILE_ACCESS));
  const DriverInfo info = {record};
  hid_t driver = driver_id();
  if (!access.valid() || driver < 0 || H5Pset_driver(access.get(), driver, &info) < 0)
    access.reset();
  return access;
}

}  // namespace hdf5file
