// kelo_files: the Wib file operations of the Python module kelo (read,
// image_numbers, write), in plain C++ on top of the Wib library.
//
// The Wib library keeps process-wide state: its table of open files, its
// header lists and its output settings.  Every function here holds one
// mutex for its whole run: it opens the file, does its work and closes the
// file again before it lets go, so that no stream, header list or setting
// outlives a call and no two threads ever use that state at once.  The
// functions touch no Python object, and the module calls them with the
// interpreter lock released: a thread waiting for the mutex then never holds
// the interpreter lock that the thread inside needs in order to return.
//
// A failure comes back as a Failure record: its kind tells which Python
// exception fits, its text is the library's (or the framework's) own error
// text.  What the library writes to standard error during a call (its
// "ERROR: ..." details and file warnings) is caught instead and handed back
// as the call's report: the module raises it with the failure or passes it
// to Python's warnings.
#ifndef PYTHON_KELO_FILES_H
#define PYTHON_KELO_FILES_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelo_files {

enum class FailureKind {
  None,
  NoFile,       // the file could not be found (errnum tells why)
  ImageExists,  // the image exists and may not be overwritten
  Library,      // the Wib library failed (errval, its text)
  NoMemory      // an array could not be allocated
};

struct Failure {
  FailureKind kind = FailureKind::None;
  int errval = 0;    // the Wib library's error value (Library)
  int errnum = 0;    // errno of the failed look-up (NoFile)
  long series_index = 0;  // write_images: the array whose image exists or failed
  std::string text;  // "FileNotFound", "ImageProtected", "CouldNotFindHeader", ...
  explicit operator bool() const { return kind != FailureKind::None; }
};

// Header keys and values, in the order in which the library writes them.
using Header = std::vector<std::pair<std::string, std::string>>;

struct Image {
  std::vector<long> dim;  // dim[0] = n, dim[1..n] = sizes, Dim_1 first
  long machine_type = 0;  // machine type of data (wibio.h)
  std::unique_ptr<unsigned char[]> data;  // dim product times its size
  Header header;
};

// Reads image `image` of memory `memory` the way the program reads an input
// image: the file must exist ("FileNotFound" otherwise) and is opened for
// reading (.gz and .Z files are decompressed); data in machine byte order
// and raster configuration 1, as floats with the value offset added, or
// with raw in the stored data type without the offset.  The header holds
// every key of the block and of the general block (not the "WIB_" keys),
// continuation parts joined.
Failure read_image(const std::string& path, long image, int memory, bool raw, Image* out,
                   std::string* report);

// Reads the header of image `image` of memory `memory` alone, as read_image
// reads it.
Failure read_header(const std::string& path, long image, int memory, Header* out,
                    std::string* report);

// The image numbers of memory `memory`, ascending (none for a memory
// without images).
Failure image_numbers(const std::string& path, int memory, std::vector<long>* numbers,
                      std::string* report);

// Where the data of an image block lie in the file, for mapping them into
// memory: the block's place, its stored form and whether that form can be
// mapped as it is (stored in this file, complete, uncompressed, in a file
// that is not compressed as a whole).
struct BlockPlace {
  long image = 0;
  long memory = 0;
  std::vector<long> dim;  // dim[0] = n, dim[1..n] = sizes, Dim_1 first
  long data_type = 0;
  long byte_order = 0;
  unsigned long position = 0;  // of the binary section
  unsigned long length = 0;
  bool mappable = false;
};

// The image blocks of a file (every block with an image number and a
// memory other than 0) in the order of their places in the file.
Failure list_blocks(const std::string& path, std::vector<BlockPlace>* blocks,
                    std::string* report);

// What write_image writes: an array in its stored form (data type and byte
// order as given, raster configuration 1, no value offset).
struct Array {
  std::vector<long> dim;  // dim[0] = n, dim[1..n] = sizes, each at least 1
  const void* data = nullptr;
  long data_type = 0;
  long byte_order = 0;
};

// Writes images `image`, `image` + 1, ... of memory `memory`, one for each
// array, each with the header keys (which must be valid keys, not "WIB_"
// keys), compressed as given (UnCompressed, GzipCompression, ZCompression).
// mode is the program's opening mode of output files: "any" (created when
// missing), "new" (created or emptied) or "old" (must exist, "FileNotFound"
// otherwise).  When one of the images exists already, the write is refused
// like the program refuses it ("ImageProtected") and the file is left as
// it was.  All images are written in one opening of the file, so that
// "new" over an existing file replaces it, with all of them, only when
// every one was written; with "any" and "old" a failure keeps the images
// written before the one that failed (Failure::series_index).
Failure write_images(const std::string& path, long image, int memory, const char* mode,
                     const Header& header, const std::vector<Array>& arrays, long compression,
                     std::string* report);

}  // namespace kelo_files

#endif
