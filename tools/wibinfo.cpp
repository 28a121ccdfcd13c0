// wibinfo: lists the blocks of a Wib file, or the header keys of one image,
// as the Wib library reads them.
//
//   wibinfo FILE                      one line per block
//   wibinfo -k [-m MEMORY] FILE[,IMAGE]   "key = value" per header key
//
// The block listing is a table with a title line and one block a line:
// block ID, memory, image number, dimensions (e.g. 1024x1024), data type,
// byte order, compression, byte offset of the block, header length, length
// of the binary section, and a last column that says whether the block is
// sound ("ok"), runs past the end of the file ("truncated"), has a header
// that cannot be read ("unreadable header"), or is where the library stopped
// reading the file ("damaged: " and the reason).  "-" marks a field that
// does not apply.  Offsets of a compressed file (.gz, .Z) are those of its
// uncompressed content.
//
// With -k, the header keys of image IMAGE (default: the first image) of
// memory MEMORY (default 1; 0 is the general block) are printed as a
// program reads them: the image's own keys and those it takes from the
// general block, with their decoded values (continuation keys joined), in
// the order of a written header; the library's format keys ("WIB_...")
// are not among them.  Line feeds, carriage returns, tabs and backslashes
// in values are written as \n, \r, \t and \\, so that each key is one
// line.
//
// Exit status: 0 on success, 1 for a file that cannot be read, a usage
// error or standard output that cannot be written, 2 when the listing shows
// damaged, truncated or unreadable blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tool_args.h"
#include "wibpack/wibimage.h"
#include "wibpack/wibio.h"

namespace {

using tool_args::error_text;

const char kUsage[] =
    "Usage: wibinfo [-k [-m MEMORY]] FILE[,IMAGE]\n"
    "Lists the blocks of a Wib file, one line per block: block ID, memory, image\n"
    "number, dimensions, data type, byte order, compression, byte offset, header\n"
    "and data lengths, and whether the block is sound.\n"
    "\n"
    "  -k          print every header key of one image with its value\n"
    "  -m MEMORY   memory of that image (default 1: images, -1: variances,\n"
    "              0: the general block)\n"
    "  IMAGE       image number (default: the first image of the memory)\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 error, 2 the file has damaged or truncated blocks.\n";

int usage_error(const char* message, const char* what) {
  fprintf(stderr, "wibinfo: %s%s\nTry 'wibinfo --help' for more information.\n", message,
          what ? what : "");
  return 1;
}

std::string number_or_dash(int has, long value) { return has ? std::to_string(value) : "-"; }

std::string dimensions(const WibBlockInfo& b) {
  if (!b.HeaderRead || b.Dim[0] <= 0) return "-";
  std::string text;
  for (long i = 1; i <= b.Dim[0]; i++) {
    if (i > 1) text += "x";
    text += i <= WIB_LIST_DIMENSIONS ? std::to_string(b.Dim[i]) : "?";
  }
  return text;
}

// A value on one line: control characters of a line and backslashes escaped.
std::string one_line(const char* value) {
  std::string text;
  for (const char* p = value; *p; p++) {
    switch (*p) {
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        text += *p;
    }
  }
  return text;
}

void print_row(const std::vector<std::string>& cells) {
  static const int widths[] = {24, 6, 6, 11, 15, 13, 15, 11, 7, 10};
  std::string line;
  for (size_t i = 0; i < cells.size(); i++) {
    line += cells[i];
    if (i + 1 < cells.size()) {
      const size_t w = i < sizeof widths / sizeof widths[0] ? widths[i] : 0;
      line += std::string(cells[i].size() < w ? w - cells[i].size() : 0, ' ') + " ";
    }
  }
  printf("%s\n", line.c_str());
}

int list_blocks(long stream) {
  int err = 0, status = 0;
  const long n = wib_list_blocks(stream, nullptr, 0, &err, &status);
  std::vector<WibBlockInfo> list(n > 0 ? n : 0);
  if (n < 0 || wib_list_blocks(stream, list.data(), n, &err, &status) < 0) {
    fprintf(stderr, "wibinfo: cannot list the blocks: %s\n", error_text(err).c_str());
    return 1;
  }
  unsigned long damage_pos = 0;
  const char* reason = nullptr;
  const bool damaged = wib_file_damage(stream, &damage_pos, &reason, &err, &status) == 1;

  print_row({"block", "memory", "image", "dimensions", "type", "order", "compression", "offset",
             "header", "data", "state"});
  bool sound = !damaged;
  for (const WibBlockInfo& b : list) {
    const bool general = b.HasMemory && b.Memory == 0;
    const bool data = b.HeaderRead && !general;
    std::string state = "ok";
    if (!b.HeaderRead)
      state = "unreadable header";
    else if (b.Truncated)
      state = "truncated";
    if (state != "ok") sound = false;
    print_row({std::string(b.BlockKey) + "." + b.ChainKey, number_or_dash(b.HasMemory, b.Memory),
               general ? "-" : number_or_dash(b.HasNumber, b.Number), dimensions(b),
               data ? wib_datatype2string(b.DataType) : "-",
               data ? wib_byteorder2string(b.ByteOrder) : "-",
               data ? wib_compression2string(b.Compression) : "-",
               b.OnDisk ? std::to_string(b.TextPos) : "-",
               b.OnDisk ? std::to_string(b.TextLen) : "-",
               b.OnDisk ? std::to_string(b.BinaryLen) : "-", state});
  }
  if (damaged) {
    print_row({"?", "-", "-", "-", "-", "-", "-", std::to_string(damage_pos), "-", "-",
               std::string("damaged: ") + reason});
  }
  return sound ? 0 : 2;
}

// The keys of an image as "key = value" lines, as a program reads them:
// its own keys and those it takes from the general block.
int list_keys(long stream, long image, long memory) {
  int err = 0, status = 0;
  if (!wib_test_header(stream, image, static_cast<int>(memory), &err, &status)) {
    fprintf(stderr, "wibinfo: no image %ld in memory %ld\n", image, memory);
    return 1;
  }
  const char* list = "wibinfo";
  wib_read_header(stream, image, static_cast<int>(memory), list, &err, &status);
  if (status != status_success) {
    fprintf(stderr, "wibinfo: cannot read the header: %s\n", error_text(err).c_str());
    wib_free_header(list);
    return 1;
  }
  const char* key = nullptr;
  const char* value = nullptr;
  for (int first = 1; wib_walk_header(list, first, &key, &value); first = 0)
    printf("%s = %s\n", key, one_line(value).c_str());
  wib_free_header(list);
  return 0;
}

int run(int argc, char** argv) {
  bool keys = false;
  long memory = 1;
  bool has_memory = false;
  std::string arg;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      printf("wibinfo (kelo_filter tools)\n%s\n", wibio_version());
      return 0;
    } else if (a == "-k") {
      keys = true;
    } else if (a == "-m") {
      if (++i >= argc) return usage_error("option requires an argument: ", "-m");
      if (!tool_args::parse_long(argv[i], &memory))
        return usage_error("not a memory number: ", argv[i]);
      has_memory = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option: ", a.c_str());
    } else if (!arg.empty()) {
      return usage_error("more than one file: ", a.c_str());
    } else {
      arg = a;
    }
  }
  if (arg.empty()) return usage_error("no file given", nullptr);
  if (has_memory && !keys) return usage_error("-m needs -k", nullptr);

  const tool_args::ImageArg image_arg = tool_args::split_image(arg);
  if (image_arg.has_image && !keys) return usage_error("an image number needs -k: ", arg.c_str());
  if (!tool_args::threads_from_environment("wibinfo")) return 1;
  const std::string& file = image_arg.file;
  long image = image_arg.image;

  wibimage::File opened;
  if (!tool_args::open_for_reading("wibinfo", file, &opened)) return 1;
  const long stream = opened.stream();
  if (!keys) return list_blocks(stream);
  if (!image_arg.has_image && memory != 0) {
    long last;
    int err = 0, status = 0;
    if (!wib_search_minmax_number(stream, static_cast<int>(memory), &image, &last, &err,
                                  &status)) {
      fprintf(stderr, "wibinfo: no image in memory %ld of %s\n", memory, file.c_str());
      return 1;
    }
  }
  return list_keys(stream, image, memory);
}

}  // namespace

int main(int argc, char** argv) {
  const int code = run(argc, argv);
  // A listing that did not reach standard output fails a run that did all
  // else; a failed run keeps its own status.
  if (!tool_args::standard_output_written("wibinfo") && code == 0) return 1;
  return code;
}
