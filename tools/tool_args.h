// tool_args: what the tools that read Wib files share: the number of
// threads from KELO_THREADS, whole numbers from arguments, FILE[,IMAGE]
// arguments, opening a file for reading with a message that says why it
// failed, reading one image as the program reads it, and standard output
// checked at the end.
#ifndef TOOLS_TOOL_ARGS_H
#define TOOLS_TOOL_ARGS_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "wibpack/dummy.h"
#include "wibpack/filename.h"
#include "wibpack/parallel.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace tool_args {

// The number of threads of KELO_THREADS (the processors when it is not
// set): true, or false after "tool: KELO_THREADS needs ..." on standard
// error, which stops the tool as a bad value stops every program.
inline bool threads_from_environment(const char* tool) {
  std::string message;
  if (parallel_configure_threads(nullptr, nullptr, &message)) return true;
  fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return false;
}

// Flushes standard output at the end of a run: true, or false after "tool:
// cannot write to standard output: reason" on standard error when anything
// printed there was not written (a full disk behind a redirection, a closed
// descriptor; a write that failed earlier leaves the stream's error flag
// set).  A run that printed its results in vain has not done what it was
// asked.
inline bool standard_output_written(const char* tool) {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return true;
  const int reason = errno;
  fprintf(stderr, "%s: cannot write to standard output%s%s\n", tool, reason ? ": " : "",
          reason ? std::strerror(reason) : "");
  return false;
}

// A whole decimal number: true with *value.
inline bool parse_long(const char* text, long* value) {
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

// A finite number: true with *value.
inline bool parse_double(const char* text, double* value) {
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text, &end);
  return errno == 0 && *end == '\0' && *value - *value == 0.0;
}

// FILE[,IMAGE]: split at the last comma when a whole number follows it.
struct ImageArg {
  std::string file;
  bool has_image = false;
  long image = 0;
};
inline ImageArg split_image(const std::string& arg) {
  ImageArg a;
  a.file = arg;
  const size_t comma = arg.rfind(',');
  if (comma != std::string::npos && parse_long(arg.c_str() + comma + 1, &a.image)) {
    a.file = arg.substr(0, comma);
    a.has_image = true;
  }
  return a;
}

// The library's text of an error value without its line breaks.
inline std::string error_text(int err) {
  std::string t = wib_report_data_error(err);
  while (!t.empty() && t.front() == '\n') t.erase(0, 1);
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

// Opens a file for reading: true with *file open, or false after "tool:
// cannot open FILE: reason" on standard error.
inline bool open_for_reading(const char* tool, const std::string& name, wibimage::File* file) {
  // "NAME::part" is a part of the file NAME.
  std::string path = name;
  filename_split_part(name.c_str(), &path, nullptr);
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    fprintf(stderr, "%s: cannot open %s: %s\n", tool, name.c_str(), std::strerror(errno));
    return false;
  }
  std::fclose(probe);
  *file = wibimage::File(name.c_str(), "read");
  if (const int err = file->open_error()) {
    // A file read as a BSL header file in vain is told as no Wib file.
    char foreign[256];
    const char* text = err == CannotOpenAsBslFile
                           ? wib_foreign_file_text(path.c_str(), foreign, sizeof foreign)
                           : nullptr;
    fprintf(stderr, "%s: cannot open %s: %s\n", tool, name.c_str(),
            text ? text : error_text(err).c_str());
    return false;
  }
  return true;
}

// One image as floats (raster configuration 1, value offset added) with its
// dummy ("Dummy", default 0: none) and tolerance ("DDummy", at least the
// default tolerance of the dummy).
struct Image {
  long number = 0;
  long dim_1 = 0, dim_2 = 0;
  float dummy = 0.0f, ddummy = 0.0f;
  std::vector<float> data;
  bool is_dummy(float v) const { return DUMMY(v, dummy, ddummy); }
};

// Reads image a.image of memory 1 (the first image when a has none) of an
// open stream: true, or false after a message on standard error.
inline bool read_image(const char* tool, long stream, const ImageArg& a, Image* img) {
  int err = 0, status = 0;
  img->number = a.image;
  if (!a.has_image) {
    long last;
    if (!wib_search_minmax_number(stream, 1, &img->number, &last, &err, &status)) {
      fprintf(stderr, "%s: %s holds no image\n", tool, a.file.c_str());
      return false;
    }
  }
  if (!wib_test_header(stream, img->number, 1, &err, &status)) {
    fprintf(stderr, "%s: %s has no image %ld\n", tool, a.file.c_str(), img->number);
    return false;
  }
  wibimage::FloatImage read;
  const int error = wibimage::read_float_image(stream, img->number, 1, &read);
  const std::vector<long>& dim = read.dim;
  if (error || dim[0] < 1) {
    fprintf(stderr, "%s: cannot read image %ld of %s: %s\n", tool, img->number, a.file.c_str(),
            error_text(error).c_str());
    return false;
  }
  img->dim_1 = dim[1];
  img->dim_2 = dim[0] >= 2 ? dim[2] : 1;
  for (long i = 3; i <= dim[0]; i++) {
    if (dim[i] != 1) {
      fprintf(stderr, "%s: image %ld of %s has more than two dimensions\n", tool, img->number,
              a.file.c_str());
      return false;
    }
  }
  img->data = std::move(read.data);
  float value = 0.0f;
  if (wib_read_header_float(stream, img->number, 1, "Dummy", &value, &err, &status) &&
      status == status_success)
    img->dummy = value;
  // The tolerance of the header, at least the default one (as the program
  // takes it).
  img->ddummy = DDSET(img->dummy);
  if (wib_read_header_float(stream, img->number, 1, "DDummy", &value, &err, &status) &&
      status == status_success && value > img->ddummy)
    img->ddummy = value;
  return true;
}

}  // namespace tool_args

#endif
