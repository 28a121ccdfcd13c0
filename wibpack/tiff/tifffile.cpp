// tifffile: the TIFF format record and libtiff's messages.
#include "wibpack/tifffile.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tifffile_internal.h"

namespace tifffile {

namespace {

bool recognises(const unsigned char* head, size_t size) {
  if (size < 4) return false;
  const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) &&
                      head[3] == 0;
  const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 &&
                   (head[3] == 42 || head[3] == 43);
  return little || big;
}

bool ends_with(const std::string& name, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

bool writes_name(const std::string& name) {
  return ends_with(name, ".tif") || ends_with(name, ".tiff");
}

}  // namespace

// Each open file gets its own handlers (libtiff's open options), so that
// nothing about one file reaches standard error or the messages of another.
TIFF* Messages::open(const std::string& path, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, this);
  // A damaged directory cannot make libtiff ask for more than this at once.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 31);
  TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

std::string Messages::take() {
  std::string text;
  text.swap(first_);
  return text;
}

int Messages::on_error(TIFF*, void* self, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<Messages*>(self);
  if (messages && messages->first_.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    messages->first_ = buf;
    if (module && *module && messages->first_.find(module) == std::string::npos)
      messages->first_ = std::string(module) + ": " + messages->first_;
  }
  return 1;  // handled: nothing is printed
}

std::string failure(const std::string& path, const std::string& problem, Messages* messages,
                    const std::string& otherwise) {
  std::string text = path + ": " + problem;
  std::string detail = messages ? messages->take() : "";
  if (detail.empty()) detail = otherwise;
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace tifffile

const imagefile::Format& tiff_format() {
  static const imagefile::Format format = {"TIFF", tifffile::recognises, tifffile::writes_name,
                                           tifffile::open_reader, tifffile::create_writer};
  return format;
}
