// imagefile: element sizes of pixel types, the order of the images written.
#include "wibpack/imagefile.h"

#include <cstdint>
#include <string>

namespace imagefile {

// Sizes follow each type's bit width; the return after the switch is reached only for a value
// outside the enumerators.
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

bool next_in_order(const std::string& path, const char* kind, long memory, long number,
                   long first, long count, std::string* error) {
  const std::string image =
      path + ": image " + std::to_string(number) + " of memory " + std::to_string(memory);
  // With nothing written yet any number from 1 up is accepted; after that the number must equal
  // first + count.
  if (count == 0 && number < 1) {
    *error = image + " cannot be written: image numbers start at 1";
    return false;
  }
  if (count == 0) return true;
  const long next = first + count;
  if (number < first) {
    *error = image + " comes before image " + std::to_string(first) + ", the first of the file";
    return false;
  }
  if (number < next) {
    *error = image + " is written already";
    return false;
  }
  // With first 5 and count 3, next is 8: number 10 reports "images 8 to 9" missing, number 9
  // "image 8".
  if (number > next) {
    const std::string missing = next == number - 1 ? "image " + std::to_string(next)
                                                   : "images " + std::to_string(next) + " to " +
                                                         std::to_string(number - 1);
    *error = image + " would leave " + missing + " missing: the images of " + kind +
             " follow one another without gaps";
    return false;
  }
  return true;
}

}  // namespace imagefile
