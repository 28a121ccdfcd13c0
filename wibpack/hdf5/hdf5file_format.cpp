// hdf5file: the format record: HDF5 files by their signature when reading,
// by the extensions of HDF5 and NeXus files when writing.
#include <cctype>
#include <cstring>

#include "hdf5file_internal.h"

namespace hdf5file {
namespace {

// The signature HDF5 puts at the start of a file (or after a user block of
// 512, 1024, 2048, ... bytes, which the first 512 bytes cannot show).
const unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

bool recognises(const unsigned char* head, size_t size) {
  return size >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

bool writes_name(const std::string& name) {
  static const char* const extensions[] = {".h5", ".hdf5", ".nxs", ".nx"};
  for (const char* extension : extensions) {
    size_t length = std::strlen(extension);
    if (name.size() <= length) continue;
    bool same = true;
    for (size_t i = 0; i < length; ++i)
      same = same && std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) ==
                         extension[i];
    if (same) return true;
  }
  return false;
}

std::unique_ptr<imagefile::Reader> open(const std::string& path, const std::string& part,
                                        std::string* error) {
  return open_reader(path, part, error);
}

std::unique_ptr<imagefile::Writer> create(const std::string& path,
                                          const imagefile::WriteOptions& options,
                                          std::string* error) {
  return create_writer(path, options, error);
}

}  // namespace

const imagefile::Format& hdf5_format() {
  static const imagefile::Format format = {"HDF5", recognises, writes_name, open, create};
  return format;
}

}  // namespace hdf5file
