// wibio driver: files of other formats (HDF5, TIFF, ...) read and written
// through the calls of the Wib library.
//
// A format is a record of wibpack/imagefile.h: it recognises its files by
// their first bytes and its outputs by their names, and opens them with a
// reader or a writer.  The table of formats is image_formats(); nothing
// else in the library knows a format.
//
// Reading: a file that does not begin like a Wib file and that a format
// recognises is presented as a Wib file whose blocks keep their headers in
// memory (as a BSL file is): the general header of the file in the general
// block, one block per image with its header values, "Dim_1", "Dim_2" and
// the data type of its pixels in machine byte order.  Reading a block's
// data asks the reader for the pixels and converts them as the data of a
// Wib block (renorm_data_array), so that an image read from any format is
// the image read from a Wib file with the same pixels.
//
// Writing: an output whose name a format writes is built by that format's
// writer in the scratch file beside it (NAME.kelo-tmp), while the named
// file stays locked as every output; closing finishes the writer (which
// syncs the file) and renames the scratch file over the named one.  So the
// named file is the old one or the complete new one, whatever happens to a
// run.  A block is handed to the writer when the library would put it on
// disk (its header values and data), in the data type of the block.  Images
// added to a file that held images already are written into the new file
// with the old ones, which the reader gives: each old image is copied
// before the first new image of its memory with a larger number, the rest
// at closing; an old image of a number written again is replaced.  A
// writer takes the images of a memory in increasing numbers, so a number
// that is not larger than the last one written is refused.  The new file
// is compressed as the data handed over ask (the output setting); data
// given without a setting (0) keep the compression of the images the file
// held (Reader::compression), so that adding images to a compressed file
// keeps it compressed.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wibio_internal.h"
#ifdef WIBPACK_WITH_HDF5
#include "wibpack/hdf5file.h"
#endif
#ifdef WIBPACK_WITH_TIFF
#include "wibpack/tifffile.h"
#endif
#ifdef WIBPACK_WITH_FITS
#include "wibpack/fitsfile.h"
#endif
#ifdef WIBPACK_WITH_CBF
#include "wibpack/cbffile.h"
#endif

namespace {

const char* const OpenPrefix = "ERROR: wib_open_data_file:";

// The formats this build holds, then those added.
std::vector<const imagefile::Format*>& format_table() {
  static std::vector<const imagefile::Format*> table = {
#ifdef WIBPACK_WITH_HDF5
      &hdf5file::hdf5_format(),
#endif
#ifdef WIBPACK_WITH_TIFF
      &tiff_format(),
#endif
#ifdef WIBPACK_WITH_FITS
      &fits_format(),
#endif
#ifdef WIBPACK_WITH_CBF
      &cbf_format(),
#endif
  };
  return table;
}

// Formats the library may be built with, by the extensions of the names
// their writers take and by what their files look like (the kind
// wib_foreign_signature tells from their start), so that an output named
// for a format this build lacks is refused rather than written as a Wib
// file, and an input of such a format is refused rather than read as a BSL
// header file.
struct KnownFormat {
  const char* name;
  const char* kind;
  const char* extensions[4];
};
const KnownFormat KnownFormats[] = {
    {"HDF5", "an HDF5 file", {".h5", ".hdf5", ".nxs", ".nx"}},
    {"TIFF", "a TIFF image", {".tif", ".tiff", nullptr, nullptr}},
    {"CBF", "a CBF image", {".cbf", nullptr, nullptr, nullptr}},
    {"FITS", "a FITS file", {".fits", ".fit", ".fts", nullptr}},
};

bool ends_with_nocase(const std::string& name, const char* ending) {
  const size_t n = strlen(ending);
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ending) == 0;
}

// The keys a block's data description consists of: the library sets them
// from the data, a format's header values never do.
bool description_key(const std::string& key) {
  const char* k = key.c_str();
  if (is_format_key(k)) return true;
  for (const char* d : {KDataType, KByteOrder, KCompression, KDataValueOffset,
                        KDataRasterConfiguration})
    if (compare_keys(k, d, 1) == 0) return true;
  const size_t n = strlen(DIMENSION_KEY_PREFIX);
  if (strncasecmp(k, DIMENSION_KEY_PREFIX, n) != 0 || !k[n]) return false;
  for (const char* p = k + n; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

const struct {
  imagefile::PixelType pixel;
  long data_type;
} PixelTypes[] = {
    {imagefile::PixelType::UInt8, UnsignedByte},    {imagefile::PixelType::Int8, SignedByte},
    {imagefile::PixelType::UInt16, UnsignedShort},  {imagefile::PixelType::Int16, SignedShort},
    {imagefile::PixelType::UInt32, UnsignedInteger}, {imagefile::PixelType::Int32, SignedInteger},
    {imagefile::PixelType::UInt64, Unsigned64},     {imagefile::PixelType::Int64, Signed64},
    {imagefile::PixelType::Float32, FloatValue},    {imagefile::PixelType::Float64, DoubleValue},
};

long data_type_of(imagefile::PixelType pixel) {
  for (const auto& p : PixelTypes)
    if (p.pixel == pixel) return p.data_type;
  return InValidDType;
}

bool pixel_type_of(long data_type, imagefile::PixelType* pixel) {
  for (const auto& p : PixelTypes)
    if (p.data_type == data_type) {
      *pixel = p.pixel;
      return true;
    }
  return false;
}

// A format's message (it names the file and what is wrong), with the name
// of the file a writer builds beside the named one put back to that name.
void format_error(const DFile* file, const char* prefix, const std::string& error) {
  const ForeignFile& f = *file->Foreign;
  std::string text = error.empty() ? f.path + ": failed" : error;
  const std::string& temp = file->Disk.TempName;
  for (size_t at; !temp.empty() && (at = text.find(temp)) != std::string::npos;)
    text.replace(at, temp.size(), file->Disk.Target);
  fprintf(stderr, "%s %s: %s\n", prefix, f.format->name, text.c_str());
}

// The header values of a block, as a format takes them: every key but the
// format keys and the data description, continuation parts joined, in the
// order of a Wib header.
int header_values(DBlock* block, imagefile::HeaderValues* values) {
  values->clear();
  clear_key_order(block);
  std::vector<SElement*> bases;
  for (SElement* s = next_ordered_symbol(block); s; s = next_ordered_symbol(block))
    if (continuation_depth(s->Key.c_str()) == 0 && !description_key(s->Key)) bases.push_back(s);
  for (SElement* s : bases) {
    if (update_string(s, nullptr)) return -1;
    values->emplace_back(s->Key, s->String);
  }
  return 0;
}

// The memories a format's file holds images in: data and variances.
const long Memories[] = {1, -1};

// The images of the reader as blocks (and, for a file written, the list of
// images to copy): 0, or CouldNotOpenFile (message printed) or
// CouldNotMallocMemory.
int present_reader(DFile* file) {
  ForeignFile& f = *file->Foreign;
  for (const auto& kv : f.reader->general())
    if (!is_format_key(kv.first.c_str()) &&
        insert_string(file->GeneralBlock, kv.first.c_str(), kv.second.c_str(), nullptr))
      return CouldNotMallocMemory;
  for (long memory : Memories) {
    std::vector<long> numbers = f.reader->numbers(memory);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (long number : numbers) {
      imagefile::ImageShape shape;
      imagefile::HeaderValues header;
      std::string error;
      if (!f.reader->image(memory, number, &shape, &header, &error)) {
        format_error(file, OpenPrefix, error);
        return CouldNotOpenFile;
      }
      DBlock* block = nullptr;
      if (present_block(file, memory, number, {2, shape.dim_1, shape.dim_2},
                        data_type_of(shape.type), wib_byteorder(), 1, UnCompressed, header,
                        &block))
        return CouldNotMallocMemory;
      f.address[block] = {memory, number};
      f.from_reader.insert(block);
      if (f.writable) f.to_copy[memory].push_back(number);
    }
  }
  return RoutineSucceeded;
}

// Opens the file for reading: 0 or an error value (message printed).
int open_input(DFile* file, const std::string& part) {
  ForeignFile& f = *file->Foreign;
  std::string error;
  f.reader = f.format->open(f.path, part, &error);
  if (!f.reader) {
    format_error(file, OpenPrefix, error);
    return CouldNotOpenFile;
  }
  file->Flags.ExistingFile = 1;
  file->Flags.ReadOnlyFile = 1;
  struct stat st;
  if (stat(f.path.c_str(), &st) == 0) identify(file, st);
  return present_reader(file);
}

// Opens an output, locked: a file with images of the format is read, so
// that images are added to them (not for "new"); the writer starts with the
// first image.  0 or an error value (message printed).
int open_output(DFile* file, const char* mode) {
  ForeignFile& f = *file->Foreign;
  const char* name = file->Name.c_str();
  int fd = -1;
  if (int errval = open_locked(file, name, strcmp(mode, Old) != 0, &fd)) return errval;
  file->Disk.LockFd = fd;
  file->Flags.ExistingFile = file->Disk.Created ? 0 : 1;
  struct stat st;
  if (fstat(fd, &st)) {
    print_system_error(OpenPrefix, name, errno);
    return CouldNotOpenFile;
  }
  file->Disk.Replaces = st.st_size > 0;
  if (!strcmp(mode, New) || st.st_size == 0) return RoutineSucceeded;
  unsigned char start[512];
  const ssize_t n = pread(fd, start, sizeof start, 0);
  if (n < 0) {
    print_system_error(OpenPrefix, name, errno);
    return CouldNotOpenFile;
  }
  if (!f.format->recognises(start, static_cast<size_t>(n))) {
    const char* kind = wib_foreign_signature(start, static_cast<size_t>(n));
    if (!kind && start[0] == '{') kind = "a Wib file";
    fprintf(stderr, "%s %s is no %s file%s%s%s: no images are added to it; a file opened \"new\" "
            "replaces it\n", OpenPrefix, name, f.format->name, kind ? " (it looks like " : "",
            kind ? kind : "", kind ? ")" : "");
    return CouldNotOpenFile;
  }
  std::string error;
  f.reader = f.format->open(name, "", &error);
  if (!f.reader) {
    format_error(file, OpenPrefix, error);
    return CouldNotOpenFile;
  }
  return present_reader(file);
}

const char* const PutPrefix = "ERROR: put_data_block:";

// Makes the scratch file beside the named file and starts the writer in it
// with the file's general header, in compression (InValidCompression: that
// of the images the file held, none for a new file): 0 or -1 (message
// printed).
int start_writer(DFile* file, long compression) {
  ForeignFile& f = *file->Foreign;
  struct stat st;
  int fd = -1;
  if (fstat(file->Disk.LockFd, &st)) {
    print_system_error(PutPrefix, file->Name.c_str(), errno);
    return -1;
  }
  if (make_scratch_beside(file, file->Name.c_str(), &st, &fd)) return -1;
  close(fd);  // the format opens it by its name
  imagefile::WriteOptions options;
  if (compression == GzipCompression) options.compression = "gzip";
  if (compression == ZCompression) options.compression = "zlib";
  if (compression == Bslz4Compression) options.compression = "bslz4";
  if (compression == InValidCompression && f.reader) options.compression = f.reader->compression();
  std::string error;
  imagefile::HeaderValues general;
  f.writer = f.format->create(file->Disk.TempName, options, &error);
  if (!f.writer) {
    format_error(file, PutPrefix, error);
    return -1;
  }
  if (header_values(file->GeneralBlock, &general)) return -1;
  if (!f.writer->set_general(general, &error)) {
    f.failed = true;
    format_error(file, PutPrefix, error);
    return -1;
  }
  return 0;
}

// Copies the image held of memory memory and number number into the new
// file: 0 or -1 (message printed).
int copy_held(DFile* file, long memory, long number) {
  ForeignFile& f = *file->Foreign;
  imagefile::ImageShape shape;
  imagefile::HeaderValues header;
  std::string error;
  std::vector<unsigned char> data;
  bool ok = f.reader->image(memory, number, &shape, &header, &error);
  if (ok) {
    data.resize(static_cast<size_t>(shape.dim_1) * static_cast<size_t>(shape.dim_2) *
                imagefile::pixel_type_size(shape.type));
    ok = f.reader->read(memory, number, data.data(), data.size(), &error);
  }
  if (ok && !(ok = f.writer->write(memory, number, header, shape, data.data(), &error)))
    f.failed = true;
  if (!ok) format_error(file, PutPrefix, error);
  return ok ? 0 : -1;
}

// Copies the images held of memory whose numbers are below limit (all of
// them for LONG_MAX) and drops one of number limit, which is written anew:
// 0 or -1.
int copy_held_below(DFile* file, long memory, long limit) {
  ForeignFile& f = *file->Foreign;
  std::vector<long>& numbers = f.to_copy[memory];
  size_t k = 0;
  for (; k < numbers.size() && numbers[k] < limit; ++k) {
    if (copy_held(file, memory, numbers[k])) {
      numbers.erase(numbers.begin(), numbers.begin() + static_cast<long>(k));
      return -1;
    }
    f.last_written[memory] = numbers[k];
  }
  if (k < numbers.size() && numbers[k] == limit) ++k;
  numbers.erase(numbers.begin(), numbers.begin() + static_cast<long>(k));
  return 0;
}

}  // namespace

const std::vector<const imagefile::Format*>& image_formats() { return format_table(); }

void add_image_format(const imagefile::Format* format) {
  std::vector<const imagefile::Format*>& table = format_table();
  if (format && std::find(table.begin(), table.end(), format) == table.end())
    table.push_back(format);
}

const imagefile::Format* format_of_start(const unsigned char* start, size_t n) {
  for (const imagefile::Format* format : image_formats())
    if (format->recognises(start, n)) return format;
  return nullptr;
}

const imagefile::Format* format_of_name(const std::string& name) {
  for (const imagefile::Format* format : image_formats())
    if (format->writes_name(name)) return format;
  return nullptr;
}

const char* missing_format_of_name(const std::string& name) {
  for (const KnownFormat& known : KnownFormats)
    for (const char* extension : known.extensions)
      if (extension && ends_with_nocase(name, extension)) return known.name;
  return nullptr;
}

const char* missing_format_of_start(const unsigned char* start, size_t n) {
  const char* kind = wib_foreign_signature(start, n);
  if (!kind) return nullptr;
  for (const KnownFormat& known : KnownFormats) {
    if (strcmp(kind, known.kind) != 0) continue;
    for (const imagefile::Format* format : image_formats())
      if (strcmp(format->name, known.name) == 0) return nullptr;
    return known.name;
  }
  return nullptr;
}

long take_presented_entry(const char* fname, int* perrval) {
  const long stream = take_file_entry(fname);
  if (stream < 0) {
    *perrval = NoMoreStreamsAvailable;
    return -1;
  }
  DFile* file = &FileTable[stream];
  file->Flags.NoGeneralHeader = 1;
  if (create_general_block(file)) {
    free_data_file(file);
    *perrval = ErrorCreatingGeneralBlock;
    return -1;
  }
  return stream;
}

int present_block(DFile* file, long memory, long number, const std::vector<long>& dim,
                  long data_type, long byte_order, long raster, long compression,
                  const imagefile::HeaderValues& header, DBlock** pblock) {
  try {
    std::string ChainKey;
    DChain* chain;
    DBlock* block;
    if (data_chain_key(file, memory, ChainKey) ||
        insert_data_chain(file, ChainKey.c_str(), &chain) ||
        insert_data_block(chain, std::to_string(number).c_str(), &block))
      return -1;
    block->Flags.InternalHeader = 1;
    block->Flags.HeaderExternal = 0;
    block->Flags.DataExternal = 1;
    for (const auto& kv : header)
      if (!description_key(kv.first) &&
          insert_string(block, kv.first.c_str(), kv.second.c_str(), nullptr))
        return -1;
    for (size_t i = 1; i < dim.size() && static_cast<long>(i) <= dim[0]; i++) {
      const std::string key = DIMENSION_KEY_PREFIX + std::to_string(i);
      if (insert_string(block, key.c_str(), std::to_string(dim[i]).c_str(), nullptr)) return -1;
    }
    if (insert_string(block, KDataType, wib_datatype2string(data_type), nullptr) ||
        insert_string(block, KByteOrder, wib_byteorder2string(byte_order), nullptr))
      return -1;
    if (raster != 1 &&
        insert_string(block, KDataRasterConfiguration, std::to_string(raster).c_str(), nullptr))
      return -1;
    if (insert_string(block, KCompression, wib_compression2string(compression), nullptr))
      return -1;
    if (pblock) *pblock = block;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

long open_as_foreign_file(const char* fname, const std::string& path, const std::string& part,
                          const imagefile::Format* format, const char* mode, bool writable,
                          int* perrval) {
  const long stream = take_presented_entry(fname, perrval);
  if (stream < 0) return -1;
  DFile* file = &FileTable[stream];
  int errval = RoutineSucceeded;
  try {
    file->Foreign.reset(new ForeignFile);
    file->Foreign->format = format;
    file->Foreign->path = path;
    file->Foreign->writable = writable;
    errval = writable ? open_output(file, mode) : open_input(file, part);
  } catch (const std::bad_alloc&) {
    errval = CouldNotMallocMemory;
  }
  if (!errval && !strcmp(mode, Old) && file->Foreign->address.empty())
    errval = CouldNotFindHeader;
  if (errval) {
    // A failed open keeps no entry, and no file it made.
    if (file->Disk.Created && !unlink(file->Name.c_str())) sync_directory(file->Name);
    free_data_file(file);
    *perrval = errval;
    return -1;
  }
  *perrval = RoutineSucceeded;
  return stream;
}

int foreign_read(DFile* file, DBlock* block, void* dest, size_t L) {
  ForeignFile& f = *file->Foreign;
  const char* const prefix = "ERROR: get_binary_array:";
  const auto at = f.address.find(block);
  if (at == f.address.end() || !f.from_reader.count(block)) {
    fprintf(stderr, "%s %s: image %s was written by this opening: it is read when the file is "
            "opened again\n", prefix, file->Name.c_str(), block->BlockKey.c_str());
    return CouldNotGetBinaryArray;
  }
  std::string error;
  if (!f.reader->read(at->second.first, at->second.second, dest, L, &error)) {
    format_error(file, prefix, error);
    return CouldNotGetBinaryArray;
  }
  return RoutineSucceeded;
}

WibReadAhead* wib_read_ahead(long stream, long DataNumber, int DataChain) try {
  DFile* file = used_file(stream, nullptr);
  DChain* chain = nullptr;
  DBlock* block = nullptr;
  if (!file || !file->Foreign || !file->Foreign->reader ||
      find_data_block(file, DataNumber, DataChain, &chain, &block))
    return nullptr;
  ForeignFile& f = *file->Foreign;
  const auto at = f.address.find(block);
  if (at == f.address.end() || !f.from_reader.count(block)) return nullptr;
  std::unique_ptr<imagefile::ReadAhead> work =
      f.reader->read_ahead(at->second.first, at->second.second);
  if (!work) return nullptr;
  return new WibReadAhead{f.reader.get(), std::move(work)};
} catch (const std::bad_alloc&) {
  return nullptr;  // the read prepares the image itself
}

void wib_read_ahead_run(WibReadAhead* work) {
  // A reader's work does not throw; a read without it is the same read.
  try {
    if (work) work->work->run();
  } catch (const std::exception&) {
  }
}

void wib_read_ahead_finish(long stream, WibReadAhead* work) {
  if (!work) return;
  DFile* file = used_file(stream, nullptr);
  // The reader tells its own work from any other's.
  if (file && file->Foreign && file->Foreign->reader.get() == work->reader)
    work->reader->keep(std::move(work->work));
  delete work;
}

void foreign_address(DFile* file, DBlock* block, long memory, long number) {
  if (!file->Foreign) return;
  block->Flags.InternalHeader = 1;
  try {
    file->Foreign->address[block] = {memory, number};
  } catch (const std::bad_alloc&) {
    // The block is then refused when it is written.
  }
}

void foreign_compression(DFile* file, DBlock* block, bool chosen) {
  try {
    if (chosen)
      file->Foreign->own_compression.erase(block);
    else
      file->Foreign->own_compression.insert(block);
  } catch (const std::bad_alloc&) {
    // The block is then written in the compression of the output setting.
  }
}

int foreign_put_block(DFile* file, DBlock* block) {
  ForeignFile& f = *file->Foreign;
  const char* name = file->Name.c_str();
  // The general header goes into the file when the writer starts.
  if (block == file->GeneralBlock) return 0;
  const auto at = f.address.find(block);
  if (at == f.address.end()) {
    fprintf(stderr, "%s %s: out of memory\n", PutPrefix, name);
    return -1;
  }
  const long memory = at->second.first, number = at->second.second;
  if (!block->Flags.DataChanged || !block->Data || !block->DataDim) {
    fprintf(stderr, "%s %s: image %ld of memory %ld has header values but no data: a %s file "
            "takes an image with its data\n", PutPrefix, name, number, memory, f.format->name);
    return -1;
  }
  imagefile::ImageShape shape;
  const long* dim = block->DataDim;
  bool plane = dim[0] >= 1;
  for (long i = 3; plane && i <= dim[0]; i++) plane = dim[i] == 1;
  if (!plane || !pixel_type_of(block->DataType, &shape.type) || block->DataValueOffset ||
      block->DataRasterConfiguration != 1) {
    fprintf(stderr, "%s %s: image %ld of memory %ld (%s%s%s) cannot be written into a %s file\n",
            PutPrefix, name, number, memory, wib_datatype2string(block->DataType),
            block->DataValueOffset ? ", with a value offset" : "",
            block->DataRasterConfiguration != 1 ? ", in another raster orientation" : "",
            f.format->name);
    return -1;
  }
  shape.dim_1 = dim[1];
  shape.dim_2 = dim[0] >= 2 ? dim[2] : 1;
  const auto last = f.last_written.find(memory);
  if (last != f.last_written.end() && number <= last->second) {
    fprintf(stderr, "%s %s: image %ld of memory %ld comes after image %ld: a %s file takes the "
            "images of a memory in increasing numbers\n", PutPrefix, name, number, memory,
            last->second, f.format->name);
    return -1;
  }
  if (f.failed) return -1;
  const long compression =
      f.own_compression.count(block) ? long(InValidCompression) : block->DataCompression;
  if (!f.writer && start_writer(file, compression)) return -1;
  try {
    if (copy_held_below(file, memory, number)) return -1;
    imagefile::HeaderValues header;
    if (header_values(block, &header)) return -1;
    // Pixels go to a format in machine byte order.
    const size_t item = wib_data_sizeof(block->DataType);
    std::vector<unsigned char> swapped;
    const void* data = block->Data;
    if (item > 1 && block->DataByteOrder != wib_byteorder() &&
        block->DataByteOrder != FixedByteOrder) {
      swapped.resize(block->DataLen);
      wib_bswap(swapped.data(), block->Data, item, block->DataLen / item);
      data = swapped.data();
    }
    std::string error;
    if (!f.writer->write(memory, number, header, shape, data, &error)) {
      f.failed = true;
      format_error(file, PutPrefix, error);
      return -1;
    }
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "%s %s: out of memory\n", PutPrefix, name);
    return -1;
  }
  f.last_written[memory] = number;
  f.from_reader.erase(block);
  file->Disk.Written = true;
  block->Flags.HeaderChanged = 0;
  block->Flags.DataChanged = 0;
  return 0;
}

int foreign_finish(DFile* file) {
  ForeignFile& f = *file->Foreign;
  if (!f.writable || f.finished) return RoutineSucceeded;
  // A new file without images is a file of the format all the same; a file
  // that held images and was given none stays as it was.
  if (!f.writer && f.reader) return RoutineSucceeded;
  if (f.failed || (!f.writer && start_writer(file, InValidCompression))) return WriteDataError;
  try {
    for (long memory : Memories)
      if (copy_held_below(file, memory, LONG_MAX)) return WriteDataError;
  } catch (const std::bad_alloc&) {
    return CouldNotMallocMemory;
  }
  std::string error;
  if (!f.writer->finish(&error)) {
    f.failed = true;
    format_error(file, "ERROR: wib_close_data_file:", error);
    return CouldNotCloseFile;
  }
  f.finished = true;
  return RoutineSucceeded;
}
