// hdf5file: handles, HDF5's errors as messages, the plugin folder, and the
// attribute, dataset and text helpers of the reader and the writer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hdf5file_internal.h"

namespace hdf5file {

// Closing an already-closed or never-opened handle (negative id) succeeds at once; otherwise a
// failed close leaves HDF5's reason in *detail, so detail must point to a string.
bool Handle::close(std::string* detail) {
  if (id_ < 0) return true;
  ErrorScope errors;
  if (close()) return true;
  *detail = errors.detail();
  return false;
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

ErrorScope::ErrorScope() {
  // Saves the current automatic error printer and then turns it off, so failures inside the scope
  // are not printed and stay on the stack for detail().
  H5Eget_auto2(H5E_DEFAULT, &saved_func_, &saved_data_);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

ErrorScope::~ErrorScope() {
  // The stack is cleared before the saved printer comes back, so errors left by this scope are
  // never printed later.
  H5Eclear2(H5E_DEFAULT);
  H5Eset_auto2(H5E_DEFAULT, saved_func_, saved_data_);
}

namespace {

// Returning 0 keeps the walk going; entries with no or empty description are skipped.
herr_t collect_error(unsigned, const H5E_error2_t* error, void* data) {
  auto* descriptions = static_cast<std::vector<std::string>*>(data);
  if (error->desc && *error->desc) descriptions->push_back(error->desc);
  return 0;
}

}  // namespace

std::string ErrorScope::detail() {
  std::vector<std::string> descriptions;
  // A downward walk visits the outermost call first, so front() and back() are the two ends of the
  // chain.
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_error, &descriptions);
  // Clearing here means a second detail() call does not repeat the same errors.
  H5Eclear2(H5E_DEFAULT);
  if (descriptions.empty()) return "";
  // The outermost says what failed, the innermost why.
  std::string text = descriptions.front();
  // For example, "unable to open file" then "file not found" gives "unable to open file: file not
  // found"; a single description or identical ends give just the first.
  if (descriptions.size() > 1 && descriptions.back() != text) text += ": " + descriptions.back();
  return text;
}

// For example, path "run.h5", what "cannot read" and detail "x" give "run.h5: cannot read (HDF5:
// x)"; with no detail the parenthesis is left out.
std::string message(const std::string& path, const std::string& what, ErrorScope& errors) {
  std::string detail = errors.detail();
  std::string text = path + ": " + what;
  if (!detail.empty()) text += " (HDF5: " + detail + ")";
  return text;
}

// ---------------------------------------------------------------------------
// Filter plugins
// ---------------------------------------------------------------------------

void ensure_plugin_path() {
#ifdef KELO_HDF5_PLUGIN_DIR
  static std::once_flag once;
  // Runs once per process even with many threads; if the directory is already on HDF5's plugin
  // search path it is not appended again.
  std::call_once(once, [] {
    ErrorScope errors;
    unsigned count = 0;
    if (H5PLsize(&count) < 0) return;
    for (unsigned i = 0; i < count; ++i) {
      char dir[4096];
      // H5PLget returns the length of the stored path, so zero or an error skips the comparison.
      if (H5PLget(i, dir, sizeof dir) > 0 && std::strcmp(dir, KELO_HDF5_PLUGIN_DIR) == 0) return;
    }
    H5PLappend(KELO_HDF5_PLUGIN_DIR);
  });
#endif
}

Handle file_access() {
  Handle access = plist_handle(H5Pcreate(H5P_FILE_ACCESS));
#if H5_VERSION_GE(1, 10, 7)
  // Asks for file locking but lets HDF5 go on without it where locking is disabled; the result is
  // not checked, so the list is returned either way.
  if (access.valid()) H5Pset_file_locking(access.get(), true, true);
#endif
  return access;
}

Handle untimed_creation(hid_t list_class) {
  Handle create = plist_handle(H5Pcreate(list_class));
  // Objects made with this list store no modification times; on failure the handle is reset, so
  // the caller's valid() check fails.
  if (create.valid() && H5Pset_obj_track_times(create.get(), false) < 0) create.reset();
  return create;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// At most 15 significant digits, so that a unit conversion's rounding
// (0.172 mm = 0.00017199999999999998 m) does not show.
std::string format_number(double value) {
  char text[40];
  // Tries 1, 2, … digits and stops at the first text that reads back as exactly the value, e.g.
  // 0.5 stops at "0.5"; if none up to 15 does, the 15-digit text is kept.
  for (int digits = 1; digits <= 15; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// Leading and trailing spaces and tabs are allowed; empty or blank text, leftover characters such
// as "1.5x", and inf or nan give false with *value unchanged.
bool parse_number(const std::string& text, double* value) {
  const char* start = text.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  if (!*start) return false;
  char* end = nullptr;
  double number = std::strtod(start, &end);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end || !std::isfinite(number)) return false;
  *value = number;
  return true;
}

std::string encode_key(const std::string& key) {
  // A bare "." names the group itself in an HDF5 path, so it is encoded whole.
  if (key == ".") return "%2E";
  std::string name;
  // For example, "a/b%c" becomes "a%2Fb%25c"; escaping '%' keeps decode_key from reading a literal
  // "%2F" in a key as a slash.
  for (char c : key) {
    if (c == '/') name += "%2F";
    else if (c == '%') name += "%25";
    else name += c;
  }
  return name;
}

std::string decode_key(const std::string& name) {
  std::string key;
  for (size_t i = 0; i < name.size(); ++i) {
    // Only the three codes written by encode_key are decoded; a lone '%' or any other code is
    // copied unchanged.
    if (name[i] == '%' && i + 2 < name.size()) {
      std::string code = name.substr(i + 1, 2);
      if (code == "2F") { key += '/'; i += 2; continue; }
      if (code == "25") { key += '%'; i += 2; continue; }
      if (code == "2E") { key += '.'; i += 2; continue; }
    }
    key += name[i];
  }
  return key;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

bool has_attribute(hid_t object, const char* name) {
  return H5Aexists(object, name) > 0;
}

namespace {

// Reads the `count` strings of an attribute or a dataset of string type.
bool read_strings(hid_t object, bool attribute, hid_t file_type, size_t count,
                  std::vector<std::string>* texts) {
  texts->clear();
  // The memory type copies the file's character set, so text is read with the same encoding it was
  // written with.
  Handle memory = type_handle(H5Tcopy(H5T_C_S1));
  if (!memory.valid()) return false;
  H5Tset_cset(memory.get(), H5Tget_cset(file_type));
  auto read = [&](void* buffer) {
    return attribute ? H5Aread(object, memory.get(), buffer)
                     : H5Dread(object, memory.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
  };
  // For variable-length strings HDF5 allocates each string; each one is copied and then freed, and
  // null pointers become empty strings.
  if (H5Tis_variable_str(file_type) > 0) {
    H5Tset_size(memory.get(), H5T_VARIABLE);
    std::vector<char*> pointers(count, nullptr);
    if (read(pointers.data()) < 0) return false;
    for (char* text : pointers) {
      texts->push_back(text ? text : "");
      if (text) H5free_memory(text);
    }
    return true;
  }
  // Fixed-length strings take size bytes each; count must match the element count, since the whole
  // space is read.
  size_t size = H5Tget_size(file_type);
  if (size == 0) return false;
  H5Tset_size(memory.get(), size);
  H5Tset_strpad(memory.get(), H5T_STR_NULLPAD);
  std::vector<char> buffer(size * count);
  if (read(buffer.data()) < 0) return false;
  for (size_t i = 0; i < count; ++i) {
    const char* text = buffer.data() + i * size;
    // strnlen stops at size, so a string that fills its slot without a terminator is still
    // bounded; e.g. size 8 holding "abc  " followed by NULs gives "abc".
    size_t length = strnlen(text, size);
    while (length > 0 && text[length - 1] == ' ') --length;  // space padded
    texts->emplace_back(text, length);
  }
  return true;
}

size_t element_count(hid_t space) {
  hssize_t count = H5Sget_simple_extent_npoints(space);
  // An error from H5Sget_simple_extent_npoints is counted as zero elements.
  return count < 0 ? 0 : static_cast<size_t>(count);
}

}  // namespace

// Accepts only a string attribute with exactly one element, scalar or one-element array; otherwise
// false with *value unchanged.
bool read_string_attribute(hid_t object, const char* name, std::string* value) {
  if (!has_attribute(object, name)) return false;
  Handle attribute = attribute_handle(H5Aopen(object, name, H5P_DEFAULT));
  if (!attribute.valid()) return false;
  Handle type = type_handle(H5Aget_type(attribute.get()));
  Handle space = space_handle(H5Aget_space(attribute.get()));
  if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING) return false;
  if (element_count(space.get()) != 1) return false;
  std::vector<std::string> texts;
  if (!read_strings(attribute.get(), true, type.get(), 1, &texts)) return false;
  *value = texts[0];
  return true;
}

bool write_string_attribute(hid_t object, const char* name, const std::string& value) {
  Handle type = type_handle(H5Tcopy(H5T_C_S1));
  if (!type.valid()) return false;
  // A scalar, variable-length UTF-8 string; H5Awrite is given the address of one char pointer, as
  // variable-length writes need.
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_cset(type.get(), H5T_CSET_UTF8);
  Handle space = space_handle(H5Screate(H5S_SCALAR));
  Handle attribute =
      attribute_handle(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!attribute.valid()) return false;
  const char* text = value.c_str();
  return H5Awrite(attribute.get(), type.get(), &text) >= 0 && attribute.close();
}

bool read_integer_attribute(hid_t object, const char* name, long long* value) {
  if (!has_attribute(object, name)) return false;
  Handle attribute = attribute_handle(H5Aopen(object, name, H5P_DEFAULT));
  // Passing -1 when the attribute failed to open makes both handles invalid, so the check below
  // rejects it.
  Handle type = type_handle(attribute.valid() ? H5Aget_type(attribute.get()) : -1);
  Handle space = space_handle(attribute.valid() ? H5Aget_space(attribute.get()) : -1);
  if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_INTEGER ||
      element_count(space.get()) != 1)
    return false;
  // HDF5 converts any stored integer type to long long, e.g. a 16-bit attribute reads the same
  // way.
  return H5Aread(attribute.get(), H5T_NATIVE_LLONG, value) >= 0;
}

bool write_integer_attribute(hid_t object, const char* name, long long value) {
  Handle space = space_handle(H5Screate(H5S_SCALAR));
  Handle attribute = attribute_handle(
      H5Acreate2(object, name, H5T_STD_I64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT));
  return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_LLONG, &value) >= 0 &&
         attribute.close();
}

bool read_texts(hid_t dataset, std::vector<std::string>* texts) {
  Handle type = type_handle(H5Dget_type(dataset));
  Handle space = space_handle(H5Dget_space(dataset));
  if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING) return false;
  return read_strings(dataset, false, type.get(), element_count(space.get()), texts);
}

bool read_numbers(hid_t dataset, std::vector<double>* numbers) {
  Handle type = type_handle(H5Dget_type(dataset));
  Handle space = space_handle(H5Dget_space(dataset));
  if (!type.valid() || !space.valid()) return false;
  H5T_class_t type_class = H5Tget_class(type.get());
  if (type_class != H5T_INTEGER && type_class != H5T_FLOAT) return false;
  // Any integer or float dataset is converted to double; an empty dataset gives an empty vector
  // and true without reading.
  numbers->assign(element_count(space.get()), 0.0);
  if (numbers->empty()) return true;
  return H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, numbers->data()) >= 0;
}

namespace {

H5O_type_t object_type(hid_t parent, const std::string& name) {
  // Every step of the path must exist before the object is asked for.
  size_t from = name[0] == '/' ? 1 : 0;
  while (true) {
    size_t slash = name.find('/', from);
    std::string prefix = name.substr(0, slash);
    if (!prefix.empty() && prefix != "/" && H5Lexists(parent, prefix.c_str(), H5P_DEFAULT) <= 0)
      return H5O_TYPE_UNKNOWN;
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  H5O_info_t info;
  // A link that exists but points nowhere fails here and also counts as unknown.
  if (H5Oget_info_by_name(parent, name.c_str(), &info, H5P_DEFAULT) < 0) return H5O_TYPE_UNKNOWN;
  return info.type;
}

}  // namespace

bool is_dataset(hid_t parent, const std::string& name) {
  // The empty check matters because object_type reads name[0].
  return !name.empty() && object_type(parent, name) == H5O_TYPE_DATASET;
}

bool is_group(hid_t parent, const std::string& name) {
  return !name.empty() && object_type(parent, name) == H5O_TYPE_GROUP;
}

namespace {

herr_t collect_name(hid_t, const char* name, const H5L_info_t*, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(name);
  return 0;
}

}  // namespace

std::vector<std::string> link_names(hid_t group) {
  std::vector<std::string> names;
  // Names come in creation order when the group indexes it, otherwise in name order; any iteration
  // error gives an empty list.
  H5_index_t index = H5_INDEX_NAME;
  Handle plist = plist_handle(H5Gget_create_plist(group));
  unsigned flags = 0;
  if (plist.valid() && H5Pget_link_creation_order(plist.get(), &flags) >= 0 &&
      (flags & H5P_CRT_ORDER_INDEXED))
    index = H5_INDEX_CRT_ORDER;
  hsize_t position = 0;
  if (H5Literate(group, index, H5_ITER_INC, &position, collect_name, &names) < 0) names.clear();
  return names;
}

// Returns the first child group, in link_names order, whose NX_class attribute equals nx_class, or
// "" when none does.
std::string child_of_class(hid_t parent, const char* nx_class) {
  for (const std::string& name : link_names(parent)) {
    // Names whose link cannot be queried are skipped.
    if (H5Lget_info(parent, name.c_str(), nullptr, H5P_DEFAULT) < 0) continue;
    if (!is_group(parent, name)) continue;
    Handle group = group_handle(H5Gopen2(parent, name.c_str(), H5P_DEFAULT));
    std::string value;
    if (group.valid() && read_string_attribute(group.get(), "NX_class", &value) && value == nx_class)
      return name;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Writing fields
// ---------------------------------------------------------------------------

bool write_texts(hid_t parent, const std::string& name, const std::vector<std::string>& texts) {
  Handle type = type_handle(H5Tcopy(H5T_C_S1));
  if (!type.valid()) return false;
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_cset(type.get(), H5T_CSET_UTF8);
  hsize_t count = texts.size();
  // One text makes a scalar dataset; otherwise a 1-D dataset, e.g. three texts give shape {3}, and
  // none gives shape {0}.
  Handle space = space_handle(count == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr));
  Handle create = untimed_creation(H5P_DATASET_CREATE);
  if (!create.valid()) return false;
  Handle dataset = dataset_handle(H5Dcreate2(parent, name.c_str(), type.get(), space.get(),
                                             H5P_DEFAULT, create.get(), H5P_DEFAULT));
  if (!dataset.valid()) return false;
  std::vector<const char*> pointers;
  // The pointers borrow each string's buffer, which lives until the write returns.
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  // The values reach the file when the dataset is closed.
  return H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data()) >= 0 &&
         dataset.close();
}

// units must not be null, since it is turned into a std::string for the attribute.
bool write_numbers(hid_t parent, const std::string& name, const std::vector<double>& numbers,
                   const char* units) {
  hsize_t count = numbers.size();
  Handle space =
      space_handle(count == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr));
  Handle create = untimed_creation(H5P_DATASET_CREATE);
  if (!create.valid()) return false;
  Handle dataset = dataset_handle(H5Dcreate2(parent, name.c_str(), H5T_IEEE_F64LE, space.get(),
                                             H5P_DEFAULT, create.get(), H5P_DEFAULT));
  if (!dataset.valid()) return false;
  // On failure here the dataset stays in the file without its units attribute.
  if (H5Dwrite(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, numbers.data()) < 0)
    return false;
  // The values reach the file when the dataset is closed.
  return write_string_attribute(dataset.get(), "units", units) && dataset.close();
}

}  // namespace hdf5file
