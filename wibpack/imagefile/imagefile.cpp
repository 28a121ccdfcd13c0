// imagefile: element sizes of pixel types.
#include "wibpack/imagefile.h"

#include <cstdint>

namespace imagefile {

size_t pixel_type_size(PixelType type) {
  switch (type) {
    case PixelType::UInt8:
    case PixelType::Int8:
      return 1;
    case PixelType::UInt16:
    case PixelType::Int16:
      return 2;
    case PixelType::UInt32:
    case PixelType::Int32:
    case PixelType::Float32:
      return 4;
    case PixelType::UInt64:
    case PixelType::Int64:
    case PixelType::Float64:
      return 8;
  }
  return 0;
}

}  // namespace imagefile
