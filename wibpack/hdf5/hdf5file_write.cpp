// hdf5file: writing images into a new NeXus/HDF5 file.
#include "hdf5file_internal.h"

namespace hdf5file {

std::unique_ptr<imagefile::Writer> create_writer(const std::string& path,
                                                 const imagefile::WriteOptions&,
                                                 std::string* error) {
  *error = path + ": HDF5 files cannot be written yet";
  return nullptr;
}

}  // namespace hdf5file
