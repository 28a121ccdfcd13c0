// imagefile: the interface between the Wib file library and the readers and
// writers of other image file formats (HDF5, TIFF, CBF, FITS).
//
// A format presents a file as images numbered from 1 in memories (memory 1
// holds the data images, memory -1 their variances, as in a Wib file), each
// with its header values under the framework's keys and units ("Dim_1",
// "PSize_1" in metres, "Center_1" in pixels, "SampleDistance" and
// "WaveLength" in metres, "Title", ...), and takes images with their header
// values to write.  Pixel data travel raw: native byte order, the first
// dimension running fastest, in the element type the file holds, so that the
// Wib library converts them by the same rules as the data of its own files.
// Pixels without data (a detector's mask, its overflow value) hold the value
// of the header key "Dummy" (with "DDummy"), as in a Wib file.  The format
// records are the whole of what the Wib library knows of a format; it owns
// the safety of files (locks, temporary names, renames, syncs).
// A format never throws: a failure is `false` with a message that names the
// file and what is wrong in `error`.
#ifndef WIBPACK_IMAGEFILE_H
#define WIBPACK_IMAGEFILE_H

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#pragma GCC visibility push(default)

namespace imagefile {

// Element type of pixel data as held in a file, native byte order.
enum class PixelType { UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64 };

// Bytes of one element of `type`.
size_t pixel_type_size(PixelType type);

// Header values of one image as (key, value) pairs, in the order to show.
using HeaderValues = std::vector<std::pair<std::string, std::string>>;

// Size and element type of one image.
struct ImageShape {
  long dim_1 = 0;  // pixels along the first (fast) dimension
  long dim_2 = 0;  // pixels along the second dimension
  PixelType type = PixelType::Float32;
};

// Work a reader hands out that prepares an image for a later `read` on
// another thread (decompressing it, for instance): `run` computes on the
// work's own memory alone, from what the reader took from the file when it
// made the work, and touches neither the reader nor any state of a library,
// so it may run on any thread while the caller goes on using the reader.
class ReadAhead {
 public:
  virtual ~ReadAhead() = default;
  virtual void run() = 0;
};

// A file open for reading.
class Reader {
 public:
  virtual ~Reader() = default;
  // The image numbers of `memory` in increasing order (empty: no such memory).
  virtual std::vector<long> numbers(long memory) const = 0;
  // Header values of the file as a whole (title, history lines as
  // "History-1", ...), shown before those of every image.
  virtual HeaderValues general() const = 0;
  // Shape and header values of image `number` of `memory`.
  virtual bool image(long memory, long number, ImageShape* shape, HeaderValues* header,
                     std::string* error) = 0;
  // Reads the pixels of image `number` of `memory` into `data`, which holds
  // `bytes` = dim_1 * dim_2 * pixel_type_size(type) bytes.
  virtual bool read(long memory, long number, void* data, size_t bytes, std::string* error) = 0;
  // The compression of the file's images as the format's writer takes it
  // (WriteOptions): the Wib library writes images added to a file with it
  // when the caller chose none.  "" when they are uncompressed or stored
  // in a way the writer does not offer; a format that writes no
  // compression keeps this default.
  virtual std::string compression() const { return ""; }
  // Work that prepares image `number` of `memory` for a later `read`, or
  // null when the reader has nothing to prepare (the image is read as it is
  // stored, or is prepared already).  Giving the work back with `keep` after
  // its `run` makes that read use it; work not given back is dropped.  A
  // read never depends on whether work was done: the pixels are the same.
  virtual std::unique_ptr<ReadAhead> read_ahead(long memory, long number) {
    (void)memory;
    (void)number;
    return nullptr;
  }
  // Takes back work of `read_ahead` of this reader, run or not.
  virtual void keep(std::unique_ptr<ReadAhead> work) { (void)work; }
};

// How a writer stores pixels: "" (uncompressed) or a compression the format
// offers ("gzip", "bslz4", ...); a format refuses one it does not know.
struct WriteOptions {
  std::string compression;
};

// A file open for writing, at the path its caller chose: the Wib library
// builds a new file under a temporary name beside the target and renames it
// when it is complete.  A writer destroyed without `finish` closes what it
// wrote; the caller removes it.
class Writer {
 public:
  virtual ~Writer() = default;
  // Header values of the file as a whole (title, history lines).
  virtual bool set_general(const HeaderValues& general, std::string* error) = 0;
  // Adds image `number` of `memory` with its header values and pixels.
  virtual bool write(long memory, long number, const HeaderValues& header,
                     const ImageShape& shape, const void* data, std::string* error) = 0;
  // Completes the file: everything written, closed and synced.
  virtual bool finish(std::string* error) = 0;
};

// What a format's writer shares, for its implementation.

// A writer whose file takes the file-wide header values only with its
// images (a page's description, a mini-header): `set_general` keeps them
// for `write` to use.
class GeneralKeepingWriter : public Writer {
 public:
  bool set_general(const HeaderValues& general, std::string*) override {
    general_ = general;
    return true;
  }

 protected:
  HeaderValues general_;
};

// The writer of type W made at `path`: W() then W::create(path, options,
// error), which says why it cannot be made (null, *error set).
template <class W>
std::unique_ptr<Writer> created_writer(const std::string& path, const WriteOptions& options,
                                       std::string* error) {
  try {
    auto writer = std::make_unique<W>();
    if (!writer->create(path, options, error)) return nullptr;
    return writer;
  } catch (const std::bad_alloc&) {
    *error = path + ": not enough memory to create the file";
    return nullptr;
  }
}

// The order a writer takes the images of a memory in: the first may have
// any number from 1 on (a file written by a chunk of a series starts where
// the chunk does), each further one the number after the one before.  True
// when image `number` of `memory` may follow the `count` images from
// `first` on that the file `path` holds (count 0: none yet); else false
// with the message, which calls the file `kind` ("an HDF5 file").
bool next_in_order(const std::string& path, const char* kind, long memory, long number,
                   long first, long count, std::string* error);

// A format: how the Wib library recognises its files and opens them.
struct Format {
  const char* name;  // "HDF5", "TIFF", ...
  // True when the first `size` bytes of a file (at most 512) are this format's.
  bool (*recognises)(const unsigned char* head, size_t size);
  // True when an output named `name` is to be written in this format (by
  // its extension).
  bool (*writes_name)(const std::string& name);
  // Opens `path` for reading; `part` selects a part of the file (the text
  // after "::" in "NAME::part", e.g. an HDF5 dataset path), "" the default.
  std::unique_ptr<Reader> (*open)(const std::string& path, const std::string& part,
                                  std::string* error);
  // Creates a new file at `path`; an empty file there (the scratch file
  // the Wib library makes beside an output, with the output's owner and
  // mode) is replaced.
  std::unique_ptr<Writer> (*create)(const std::string& path, const WriteOptions& options,
                                    std::string* error);
};

}  // namespace imagefile

#pragma GCC visibility pop

#endif
