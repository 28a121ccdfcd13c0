// hdf5file: which NeXus fields carry the framework's header keys, their
// units, and the dummy rule of pixels a detector marks as no data.
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "hdf5file_internal.h"

namespace hdf5file {

const std::vector<MappedField>& mapped_fields() {
  // In the order the keys are shown.
  static const std::vector<MappedField> fields = {
      {"Center_1", {"detector", "beam_center_x"}, {nullptr, nullptr}, Quantity::Pixels},
      {"Center_2", {"detector", "beam_center_y"}, {nullptr, nullptr}, Quantity::Pixels},
      {"PSize_1", {"detector", "x_pixel_size"}, {nullptr, nullptr}, Quantity::Length},
      {"PSize_2", {"detector", "y_pixel_size"}, {nullptr, nullptr}, Quantity::Length},
      {"SampleDistance", {"detector", "distance"}, {"detector", "detector_distance"},
       Quantity::Length},
      {"WaveLength", {"beam", "incident_wavelength"}, {"monochromator", "wavelength"},
       Quantity::Length},
      {"Title", {"entry", "title"}, {nullptr, nullptr}, Quantity::Text},
  };
  return fields;
}

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool units_per_metre(const std::string& units, double* per_metre) {
  struct Unit {
    const char* name;
    double per_metre;  // a divisor, so that 75 um gives 75 / 1e6 = 7.5e-05 exactly rounded
  };
  // Compared exactly first (so that "A" is the angstrom and "m" the metre),
  // then without regard to case for the spelled-out names.
  static const Unit symbols[] = {
      {"m", 1.0},     {"cm", 1e2},    {"mm", 1e3},          {"um", 1e6},
      {"\xC2\xB5m", 1e6},            {"\xCE\xBCm", 1e6},  {"nm", 1e9},
      {"A", 1e10},    {"\xC3\x85", 1e10},                  {"pm", 1e12},
  };
  static const Unit names[] = {
      {"meter", 1.0},       {"metre", 1.0},       {"meters", 1.0},      {"metres", 1.0},
      {"centimeter", 1e2},  {"centimetre", 1e2},  {"millimeter", 1e3},  {"millimetre", 1e3},
      {"micrometer", 1e6},  {"micrometre", 1e6},  {"micron", 1e6},      {"microns", 1e6},
      {"nanometer", 1e9},   {"nanometre", 1e9},   {"angstrom", 1e10},   {"angstroms", 1e10},
      {"ang", 1e10},
  };
  for (const Unit& unit : symbols)
    if (units == unit.name) {
      *per_metre = unit.per_metre;
      return true;
    }
  std::string name = lower(units);
  for (const Unit& unit : names)
    if (name == unit.name) {
      *per_metre = unit.per_metre;
      return true;
    }
  return false;
}

bool is_pixel_unit(const std::string& units) {
  std::string name = lower(units);
  return name == "pixel" || name == "pixels" || name == "px";
}

// Masked pixels take a value the data of a detector do not reach: the top of
// an unsigned type (where a counter saturates, the value detectors use to
// mark bad pixels themselves), the bottom of a signed one, and for floating
// point the most negative single-precision number, which both float32 and
// float64 hold and the framework's single-precision images keep.
std::string default_dummy_text(imagefile::PixelType type) {
  using imagefile::PixelType;
  switch (type) {
    case PixelType::UInt8: return std::to_string(std::numeric_limits<uint8_t>::max());
    case PixelType::Int8: return std::to_string(std::numeric_limits<int8_t>::min());
    case PixelType::UInt16: return std::to_string(std::numeric_limits<uint16_t>::max());
    case PixelType::Int16: return std::to_string(std::numeric_limits<int16_t>::min());
    case PixelType::UInt32: return std::to_string(std::numeric_limits<uint32_t>::max());
    case PixelType::Int32: return std::to_string(std::numeric_limits<int32_t>::min());
    case PixelType::UInt64: return std::to_string(std::numeric_limits<uint64_t>::max());
    case PixelType::Int64: return std::to_string(std::numeric_limits<int64_t>::min());
    case PixelType::Float32:
    case PixelType::Float64: return "-3.40282347e+38";
  }
  return "0";
}

bool type_holds(imagefile::PixelType type, double value) {
  using imagefile::PixelType;
  auto integer_in = [value](double low, double high) {
    return value >= low && value <= high && value == static_cast<double>(static_cast<int64_t>(value));
  };
  switch (type) {
    case PixelType::UInt8: return integer_in(0, 255);
    case PixelType::Int8: return integer_in(-128, 127);
    case PixelType::UInt16: return integer_in(0, 65535);
    case PixelType::Int16: return integer_in(-32768, 32767);
    case PixelType::UInt32: return integer_in(0, 4294967295.0);
    case PixelType::Int32: return integer_in(-2147483648.0, 2147483647.0);
    case PixelType::UInt64: return integer_in(0, 9007199254740992.0);
    case PixelType::Int64: return integer_in(-9007199254740992.0, 9007199254740992.0);
    case PixelType::Float32: return static_cast<double>(static_cast<float>(value)) == value;
    case PixelType::Float64: return true;
  }
  return false;
}

hid_t native_type(imagefile::PixelType type) {
  using imagefile::PixelType;
  switch (type) {
    case PixelType::UInt8: return H5T_NATIVE_UINT8;
    case PixelType::Int8: return H5T_NATIVE_INT8;
    case PixelType::UInt16: return H5T_NATIVE_UINT16;
    case PixelType::Int16: return H5T_NATIVE_INT16;
    case PixelType::UInt32: return H5T_NATIVE_UINT32;
    case PixelType::Int32: return H5T_NATIVE_INT32;
    case PixelType::UInt64: return H5T_NATIVE_UINT64;
    case PixelType::Int64: return H5T_NATIVE_INT64;
    case PixelType::Float32: return H5T_NATIVE_FLOAT;
    case PixelType::Float64: return H5T_NATIVE_DOUBLE;
  }
  return H5T_NATIVE_FLOAT;
}

}  // namespace hdf5file
