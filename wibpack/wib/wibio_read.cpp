// wibio read: opening blocks for reading, header values and header lists,
// data dimensions, loading the binary array of a block (plain or
// compressed, from this file or an external one) and bringing it into the
// program's form (byte order, raster configuration, machine type, value
// offset).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wibpack/cmpr.h"
#include "wibpack/numio.h"
#include "wibpack/raster.h"
#include "wibio_internal.h"

namespace {

// Prefixes of the messages that get_binary_array and renorm_data_array print on stderr;
// open_external also uses GetPrefix, since it only serves get_binary_array.
const char* const GetPrefix = "ERROR: get_binary_array:";
const char* const RenormPrefix = "ERROR: renorm_data_array:";

// Deflate expands no byte into more than 1032 bytes: a compressed section of
// n bytes cannot hold more than this many bytes of data.
size_t max_inflated(size_t n) {
  const size_t ratio = 1032, slack = 1024;
  // Keeps n * ratio + slack from wrapping: a huge n gives SIZE_MAX, so the caller's
  // "max_inflated(readlen) < L" test cannot reject it. Example: n = 100 gives 100 * 1032 + 1024 =
  // 104224 bytes.
  if (n > (SIZE_MAX - slack) / ratio) return SIZE_MAX;
  return n * ratio + slack;
}

// Forgets the data array of a block (frees it unless the caller owns it) and
// marks the data as not loaded.
void drop_block_data(DBlock* block) {
  free_block_data(block);
  // A set DataExternal makes wib_read_data call get_binary_array again on its next read of this
  // block.
  block->Flags.DataExternal = 1;
}

// Replaces the block's dimension array by a library copy of dim.
int keep_block_dim(DBlock* block, const std::vector<long>& dim) {
  long* copy = static_cast<long*>(malloc(dim.size() * sizeof(long)));
  if (!copy) return -1;
  memcpy(copy, dim.data(), dim.size() * sizeof(long));
  // The old array is freed only after the copy exists, so a failed malloc leaves the block with
  // its previous dimensions.
  free_block_dim(block);
  block->DataDim = copy;
  return 0;
}

// Dimensions of a block's data: -1 when there are none or a size is
// negative (message printed).  A size of 0 is an array without elements.
int valid_data_dim(DBlock* block, std::vector<long>& dim, const char* prefix) {
  // dim[0] holds the number of dimensions and dim[1..dim[0]] their sizes, as the loop below reads
  // them.
  if (read_data_dim(block, dim)) return -1;
  for (long i = 1; i <= dim[0]; i++) {
    if (dim[i] < 0) {
      fprintf(stderr, "%s %s%ld = %ld is not a valid size\n", prefix, DIMENSION_KEY_PREFIX, i,
              dim[i]);
      return -1;
    }
  }
  return 0;
}

// Opens an external binary file; a path without '.' is tried once more with
// a '.' appended.
FILE* open_external(const std::string& path) {
  // The file is opened in binary mode and closed again by get_binary_array's close_source.
  FILE* f = fopen(path.c_str(), "rb");
  if (f) return f;
  // The '.' test covers the whole path, directory names included, so "../img" gets no second try.
  if (path.find('.') != std::string::npos) {
    fprintf(stderr, "%s fopen: %s: %s\n", GetPrefix, path.c_str(), strerror(errno));
    return nullptr;
  }
  // Example: "image" fails, then "image." is tried; the message names the path with that trailing
  // '.'.
  f = fopen((path + ".").c_str(), "rb");
  if (!f) fprintf(stderr, "%s fopen 2: %s.: %s\n", GetPrefix, path.c_str(), strerror(errno));
  return f;
}

// Result of a header read after the block was opened (errval).
int read_result(int errval) { return errval == ReadDataError ? 1 : 0; }

// Opens the block, looks up a key with the general-block defaults and hands
// its decoded value to deliver, which returns an error value.  The result:
// 0 when the block or the key is missing, else 1.
template <typename Deliver>
int read_value(long stream, long DataNumber, long DataChain, const char* keyword,
               int* pErrorValue, int* pstatus, Deliver deliver) {
  DFile* file = nullptr;
  DBlock* block = nullptr;
  SElement* s = nullptr;
  // open_read_block also loads the block's header when the block was not active.
  int errval = open_read_block(stream, DataNumber, DataChain, &file, &block);
  // Only ReadDataError counts as the block being found (result 1); any other error of
  // open_read_block gives 0.
  int result = read_result(errval);
  if (!errval) {
    if (!keyword || search_general(block, keyword, &s)) {
      errval = CouldNotFindSymbol;
    } else {
      // deliver gets the element's string by reference, with no copy; the key counts as found
      // (result 1) even when deliver reports a conversion error.
      errval = deliver(s->String);
      result = 1;
    }
  }
  set_result(pErrorValue, pstatus, errval);
  return result;
}

// Adds the symbols of a block (not its "WIB_" keys) to a header list,
// continuation parts joined to their base key.
int add_to_header_list(HList* list, DBlock* block) {
  SElement* s = block->SymbolList;
  while (s) {
    // Exact format keys are skipped; they describe the stored data, not user header values.
    if (is_format_key_exact(s->Key.c_str())) {
      s = s->Next;
      continue;
    }
    SElement* next;
    // update_string joins the element's continuation parts into its string and gives the element
    // after them in next, so those parts are not inserted on their own.
    if (update_string(s, &next) ||
        insert_header_element(list, s->Key.c_str(), s->String.c_str(), nullptr))
      return -1;
    s = next;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------

int get_data_header(DFile* file, DBlock* block) {
  FILE* ch = file->Channel;
  // A file without a channel is reported like a failed seek.
  if (!ch || seek_to(ch, block->TextPos)) {
    perror("get_data_header->fseek");
    return ReadDataError;
  }
  // The header must start with the expected start marker at TextPos; any other result of
  // check_start is a read error.
  if (check_start(ch) != 1) {
    perror("get_data_header->check_start");
    return ReadDataError;
  }
  // The old symbols are dropped before parsing, so the new list never mixes with a stale one.
  free_symbol_list(block);
  // The symbols must end at the header's end marker, where the binary
  // section starts.
  if (get_symbol_list(ch, block, 0) != WibReadOk || !header_ends_at(ftell(ch), block->BinaryPos)) {
    perror("get_data_header->get_symbol_list");
    // A partly parsed list is freed, so a failed read leaves the block with no symbols at all.
    free_symbol_list(block);
    return ReadDataError;
  }
  // The header is now in memory and equal to the disk copy; these flags record that.
  block->Flags.HeaderExternal = 0;
  block->Flags.HeaderChanged = 0;
  block->Flags.DiskBlockFixed = 1;
  return RoutineSucceeded;
}

int load_header(DFile* file, DBlock* block) {
  // A header already in memory is kept as it is, even when it was changed.
  if (!block->Flags.HeaderExternal) return RoutineSucceeded;
  if (block->Flags.DiskBlockUsed) return get_data_header(file, block);
  // A block without a place on disk (its first writing failed) starts with
  // an empty header.
  block->Flags.HeaderExternal = 0;
  return RoutineSucceeded;
}

int open_read_block(long stream, long DataNumber, long DataChain, DFile** pfile,
                    DBlock** pblock) {
  int errval;
  // used_file gives nullptr with errval set when the stream is not an open file.
  DFile* file = used_file(stream, &errval);
  if (!file) return errval;
  DChain* chain = nullptr;
  DBlock* block = nullptr;
  if ((errval = find_data_block(file, DataNumber, DataChain, &chain, &block))) return errval;
  // Blocks of a temporary file are marked as living only in memory; wib_read_data and
  // wib_read_data_raw then copy them instead of reloading from disk.
  if (file->Flags.TemporaryFile) {
    block->Flags.InternalHeader = 1;
    block->Flags.InternalData = 1;
  }
  if (file->ActiveBlock != block) {
    // disk_write_block runs before ActiveBlock is reassigned, so it sees the block that was active
    // until now.
    if ((errval = disk_write_block(file))) return errval;
    if ((errval = load_header(file, block))) return errval;
    // ActiveBlock changes only after both steps succeed; after a failure the old block stays
    // active and the next call tries again.
    file->ActiveBlock = block;
  }
  *pfile = file;
  *pblock = block;
  return RoutineSucceeded;
}

int copydim(long* dest, const long* src) {
  // dest[0] is the number of sizes the caller's array holds; a negative count counts as 0, and
  // dest[0] itself is never changed.
  long N = dest[0] > 0 ? dest[0] : 0;
  long n = src[0] > 0 ? src[0] : 0;
  // Dimensions of src beyond dest's count must be 1. Example: src {3, 4, 5, 1} fits dest {2, ...},
  // but src {3, 4, 5, 2} gives -1.
  for (long i = N + 1; i <= n; i++)
    if (src[i] != 1) return -1;
  // Missing sizes are padded with 1. Example: src {2, 4, 5} into dest {4, ...} gives {4, 4, 5, 1,
  // 1}.
  for (long i = 1; i <= N; i++) dest[i] = i <= n ? src[i] : 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Loading and converting data arrays
// ---------------------------------------------------------------------------

int get_binary_array(DBlock* block, void* buffer, size_t buflen, int must_use_buffer) {
  // A block without a chain has no file; it then has no source unless it names an external binary
  // file.
  DFile* file = block->Chain ? block->Chain->File : nullptr;
  std::vector<long> dim;
  try {
    // The vector may throw bad_alloc, which is turned into the same error as invalid dimensions.
    if (valid_data_dim(block, dim, GetPrefix)) return CouldNotGetBinaryArray;
  } catch (const std::bad_alloc&) {
    return CouldNotGetBinaryArray;
  }
  DataDescription d;
  // The description holds the stored data type, compression, byte order, raster configuration and
  // value offset from the header.
  read_data_description(block, &d);
  // A size of 0 is how wib_data_sizeof shows an unknown data type.
  const size_t item = wib_data_sizeof(d.DataType);
  if (!item) {
    fprintf(stderr, "%s unknown data type\n", GetPrefix);
    return CouldNotGetBinaryArray;
  }
  if (d.Compression != UnCompressed && d.Compression != GzipCompression &&
      d.Compression != ZCompression) {
    fprintf(stderr, "%s unknown compression\n", GetPrefix);
    return CouldNotGetBinaryArray;
  }
  const bool compressed = d.Compression != UnCompressed;
  size_t L;
  // L is the product of the sizes times item, and array_bytes fails on overflow. Example: dims {2,
  // 100, 200} with 2-byte items give L = 40000.
  if (array_bytes(dim.data(), item, &L)) {
    fprintf(stderr, "%s the data array is too large\n", GetPrefix);
    return CouldNotGetBinaryArray;
  }

  // Source and the bytes it really holds: a file of another format gives
  // the pixels through its reader.
  const bool foreign = file && file->Foreign;
  const bool external = !foreign && !block->BinaryFileName.empty();
  FILE* src = nullptr;
  unsigned long pos = 0, available = L;
  if (external) {
    if (!(src = open_external(block->BinaryFileName))) return CouldNotGetBinaryArray;
    pos = block->BinaryFilePos;
    // A BinaryFileLen of 0 means the length is not recorded; the file size below then limits the
    // read.
    available = block->BinaryFileLen ? block->BinaryFileLen : ULONG_MAX;
  } else if (!foreign) {
    src = file ? file->Channel : nullptr;
    pos = block->BinaryPos;
    available = block->BinaryLen;
  }
  // Only an external file is closed here; the DFile's own channel stays open for later reads.
  auto close_source = [&]() {
    if (external && fclose(src)) fprintf(stderr, "%s fclose\n", GetPrefix);
  };
  if (!src && !foreign) {
    fprintf(stderr, "%s no data on disk\n", GetPrefix);
    return CouldNotGetBinaryArray;
  }
  long size = stream_size(src);
  // A negative size means it is not known, and available stays as it is. Example: a 1000-byte file
  // with pos 800 limits available to 200.
  if (size >= 0) {
    unsigned long usize = static_cast<unsigned long>(size);
    unsigned long there = pos < usize ? usize - pos : 0;
    if (there < available) available = there;
  }
  const size_t readlen = available < L ? available : L;
  // Uncompressed data must be there in full, or nothing is read.
  if (!compressed && readlen < L) {
    fprintf(stderr, "%s read bytes %zu | %lu less than array size %zu | %lu\n", GetPrefix, readlen,
            static_cast<unsigned long>(readlen), L, static_cast<unsigned long>(L));
    close_source();
    return CouldNotGetBinaryArray;
  }
  // Example: 1000 compressed bytes expand to at most 1033024 bytes, so an array of 2000000 bytes
  // is rejected before any allocation.
  if (compressed && max_inflated(readlen) < L) {
    fprintf(stderr, "%s %zu compressed bytes cannot hold an array of %zu | %lu bytes\n",
            GetPrefix, readlen, L, static_cast<unsigned long>(L));
    close_source();
    return CouldNotGetBinaryArray;
  }

  // Destination: the caller's buffer, or an array of the library.
  if (buffer && buffer == block->Data && !must_use_buffer) buffer = nullptr;
  // A buffer smaller than L is used only when must_use_buffer forces it, and that case ends below
  // with DataBufferTooSmall.
  const bool use_buffer = buffer && (buflen >= L || must_use_buffer);
  if (use_buffer && buflen < L) {
    fprintf(stderr, "%s supplied buffer < %zu | %lu bytes\n", GetPrefix, L,
            static_cast<unsigned long>(L));
    close_source();
    return DataBufferTooSmall;
  }
  void* dest;
  size_t destlen;
  if (use_buffer) {
    // The previous array is dropped before the caller's buffer takes its place.
    free_block_data(block);
    dest = buffer;
    destlen = buflen;
  } else if (block->Data && !block->Flags.ExternalDataAlloc && block->DataBufferLen >= L) {
    dest = block->Data;  // the library's array is large enough
    destlen = block->DataBufferLen;
  } else {
    free_block_data(block);
    // L can be 0 for a size-0 dimension; malloc(1) still gives a pointer that is not null.
    if (!(dest = malloc(L ? L : 1))) {  // an array without elements is an array too
      fprintf(stderr, "%s malloc of %zu | %lu bytes failed\n", GetPrefix, L,
              static_cast<unsigned long>(L));
      close_source();
      return CouldNotGetBinaryArray;
    }
    destlen = L;
  }
  block->Data = dest;
  block->DataBufferLen = destlen;
  // ExternalDataAlloc marks the array as the caller's, so free_block_data keeps it and
  // renorm_data_array will not replace it by a smaller one.
  block->Flags.ExternalDataAlloc = use_buffer ? 1 : 0;

  int errval = RoutineSucceeded;
  size_t got = 0;
  if (foreign) {
    // The foreign reader is trusted to fill all L bytes when it succeeds, so got is set to L.
    errval = foreign_read(file, block, dest, L);
    got = L;
  } else if (seek_to(src, pos)) {
    fprintf(stderr, "%s fseek: %s\n", GetPrefix, strerror(errno));
    errval = CouldNotGetBinaryArray;
  } else if (!compressed) {
    got = fread(dest, 1, L, src);
    if (got < L && ferror(src))
      fprintf(stderr, "%s fread: %s\n", GetPrefix, strerror(errno));
    else if (got < L)
      fprintf(stderr, "%s fread\n", GetPrefix);
  } else {
    int zerr = 0;
    // cmpr_frinflate reads at most readlen compressed bytes from src and writes at most L bytes
    // into dest, giving the count in got and the library's error in zerr.
    if (cmpr_frinflate(dest, L, src, readlen, static_cast<int>(d.Compression), &got, &zerr)) {
      fprintf(stderr, "%s cmpr_frinflate errval=%d\n", GetPrefix, zerr);
      errval = CouldNotGetBinaryArray;
    }
  }
  // A short result is an error even when the read or inflate step itself reported none.
  if (!errval && got < L) {
    fprintf(stderr, "%s read bytes %zu | %lu less than array size %zu | %lu\n", GetPrefix, got,
            static_cast<unsigned long>(got), L, static_cast<unsigned long>(L));
    errval = CouldNotGetBinaryArray;
  }
  close_source();
  // The dimensions are stored only once the data are complete, so block->DataDim always matches a
  // loaded array.
  if (!errval && keep_block_dim(block, dim)) errval = CouldNotGetBinaryArray;
  if (errval) {
    // After any failure the block forgets the array, whether it was the caller's buffer or the
    // library's, and counts as not loaded.
    drop_block_data(block);
    return errval;
  }
  // The block now holds the stored form, decompressed; byte order, raster configuration and value
  // offset stay as stored until renorm_data_array converts them.
  block->DataLen = L;
  block->DataType = d.DataType;
  block->DataByteOrder = d.ByteOrder;
  block->DataRasterConfiguration = d.DataRasterConfiguration;
  block->DataValueOffset = d.DataValueOffset;
  block->DataCompression = UnCompressed;
  block->Flags.DataExternal = 0;
  return RoutineSucceeded;
}

int renorm_data_array(DBlock* block, void* buffer, size_t buflen, long MachineType) {
  if (block->Flags.DataExternal || !block->Data) return ExternalData;
  if (!block->DataDim) return MissingArrayDimensions;
  // The block's own array passed as buffer is converted in the block, not into itself as a caller
  // buffer.
  if (buffer == block->Data) buffer = nullptr;
  const size_t item_out = wib_machine_sizeof(MachineType);
  const long mtype_src = wib_datatype2machinetype(block->DataType);
  const size_t item_src = wib_machine_sizeof(mtype_src);
  size_t M, n;
  // n is the element count (item size 1) and M the bytes of n items of MachineType. Example: dims
  // {2, 10, 10} from 2-byte to 4-byte items give n = 100 and M = 400, and need DataLen >= 200.
  if (!item_out || !mtype_src || array_bytes(block->DataDim, item_out, &M) ||
      array_bytes(block->DataDim, 1, &n) || n * item_src > block->DataLen) {
    fprintf(stderr, "%s cannot convert %s to %s\n", RenormPrefix,
            wib_datatype2string(block->DataType),
            wib_datatype2string(wib_machinetype2datatype(MachineType)));
    return DataConversionFailed;
  }
  // A caller-owned array cannot be replaced by a larger library one, so it must already hold M
  // bytes, just like an explicit buffer.
  if ((buffer && buflen < M) ||
      (!buffer && block->Flags.ExternalDataAlloc && block->DataBufferLen < M)) {
    fprintf(stderr, "%s allocated buffer < %zu | %lu bytes\n", RenormPrefix, M,
            static_cast<unsigned long>(M));
    return DataBufferTooSmall;
  }

  // Machine byte order.
  const long machine = wib_byteorder();
  // Single-byte items need no swap; the swap works in place on n items of item_src bytes.
  if (item_src > 1 && block->DataByteOrder != machine) {
    if (block->DataByteOrder == LowByteFirst || block->DataByteOrder == HighByteFirst) {
      wib_bswap(block->Data, block->Data, item_src, n);
    } else if (block->DataByteOrder != FixedByteOrder) {
      fprintf(stderr, "%s unknown byte order\n", RenormPrefix);
      return DataConversionFailed;
    }
  }
  // Set even when nothing was swapped, so a second call will not swap again.
  block->DataByteOrder = machine;

  // Raster configuration 1.
  if (block->DataRasterConfiguration != 1) {
    int rerr = RasterSuccess;
    // The reordering also works in place, with the item size of the stored type; only a memory
    // failure gets its own error value.
    if (raster_normalization(block->Data, block->Data, block->DataDim,
                             block->DataRasterConfiguration, item_src, &rerr)) {
      if (rerr == RasterNoMemory) {
        fprintf(stderr, "%s malloc of %zu | %lu bytes failed\n", RenormPrefix, n * item_src,
                static_cast<unsigned long>(n * item_src));
        return CouldNotMallocMemory;
      }
      return DataConversionFailed;
    }
    block->DataRasterConfiguration = 1;
  }

  // Conversion into the destination.
  void* dest;
  bool new_array = false;
  if (buffer) {
    dest = buffer;
  } else if (block->DataBufferLen < M) {
    if (!(dest = malloc(M))) {
      fprintf(stderr, "%s malloc of %zu | %lu bytes failed\n", RenormPrefix, M,
              static_cast<unsigned long>(M));
      return CouldNotMallocMemory;
    }
    new_array = true;
  } else {
    dest = block->Data;
  }
  // The conversion also applies DataValueOffset, which is why the offset is reset to 0 afterwards.
  if (wib_machine2machine(dest, MachineType, block->Data, block->DataValueOffset, mtype_src, n)) {
    // On failure only a fresh array is freed; the block keeps its swapped and reordered data.
    if (new_array) free(dest);
    fprintf(stderr, "%s cannot convert %s to %s\n", RenormPrefix,
            wib_datatype2string(block->DataType),
            wib_datatype2string(wib_machinetype2datatype(MachineType)));
    return DataConversionFailed;
  }
  if (dest != block->Data) {
    // The old array is released before the new one is adopted, and freed unless the caller owns
    // it.
    free_block_data(block);
    block->Data = dest;
    // A caller's buffer keeps its full length as capacity; a new library array holds exactly M
    // bytes.
    block->DataBufferLen = buffer ? buflen : M;
    block->Flags.ExternalDataAlloc = buffer ? 1 : 0;
  }
  // The array is now of MachineType in machine order.
  block->DataLen = M;
  block->DataValueOffset = 0;
  block->DataType = wib_machinetype2datatype(MachineType);
  return RoutineSucceeded;
}

// ---------------------------------------------------------------------------
// Public reading operations
// ---------------------------------------------------------------------------

int wib_read_header(long stream, long DataNumber, int DataChain, const char* header_key,
                    int* pErrorValue, int* pstatus) {
  HList* list;
  // The header list is made or found by header_key before the block is opened, so a failure here
  // returns 0 without touching any file.
  if (insert_header_list(header_key, &list)) {
    set_result(pErrorValue, pstatus, CouldNotCreateHeader);
    return 0;
  }
  DFile* file = nullptr;
  DBlock* block = nullptr;
  int errval = open_read_block(stream, DataNumber, DataChain, &file, &block);
  if (errval) {
    set_result(pErrorValue, pstatus, errval);
    // The same result rule as read_value: 1 only for ReadDataError.
    return read_result(errval);
  }
  // The general block's symbols go in first, then the block's own; the general block is not added
  // twice.
  if (add_to_header_list(list, file->GeneralBlock))
    errval = CouldNotReadGeneralHeader;
  else if (block != file->GeneralBlock && add_to_header_list(list, block))
    errval = CouldNotReadHeader;
  set_result(pErrorValue, pstatus, errval);
  // Once the block is open the result is 1, even when adding to the list failed.
  return 1;
}

int wib_read_header_long(long stream, long DataNumber, int DataChain, const char* keyword,
                         long* Value, int* pErrorValue, int* pstatus) {
  return read_value(stream, DataNumber, DataChain, keyword, pErrorValue, pstatus,
                    [&](const std::string& text) {
                      int numerr = 0;
                      // On a conversion error *Value is left unchanged.
                      long value = num_str2long(text.c_str(), nullptr, &numerr);
                      if (numerr) return static_cast<int>(NumberConversionFailed);
                      if (Value) *Value = value;
                      return static_cast<int>(RoutineSucceeded);
                    });
}

int wib_read_header_float(long stream, long DataNumber, int DataChain, const char* keyword,
                          float* Value, int* pErrorValue, int* pstatus) {
  return read_value(stream, DataNumber, DataChain, keyword, pErrorValue, pstatus,
                    [&](const std::string& text) {
                      int numerr = 0;
                      // The text is parsed as a double and then narrowed to float.
                      double value = num_str2double(text.c_str(), nullptr, &numerr);
                      if (numerr) return static_cast<int>(NumberConversionFailed);
                      if (Value) *Value = static_cast<float>(value);
                      return static_cast<int>(RoutineSucceeded);
                    });
}

int wib_read_header_string(long stream, long DataNumber, int DataChain, const char* keyword,
                           const char** String, int* pErrorValue, int* pstatus) {
  return read_value(stream, DataNumber, DataChain, keyword, pErrorValue, pstatus,
                    [&](const std::string& text) {
                      // The pointer points into the header element's own string, with no copy
                      // made.
                      if (String) *String = text.c_str();
                      return static_cast<int>(RoutineSucceeded);
                    });
}

int wib_read_header_line(long stream, long DataNumber, int DataChain, const char* keyword,
                         char* Value, int* pErrorValue, int* pstatus) {
  return read_value(stream, DataNumber, DataChain, keyword, pErrorValue, pstatus,
                    [&](const std::string& text) {
                      if (Value) {
                        // At most WibMaxLinLen characters are copied, so Value must hold
                        // WibMaxLinLen + 1 bytes for the terminator.
                        size_t n = std::min<size_t>(text.size(), WibMaxLinLen);
                        memcpy(Value, text.data(), n);
                        Value[n] = '\0';
                      }
                      return static_cast<int>(RoutineSucceeded);
                    });
}

int wib_read_data_dimension(long stream, long DataNumber, int DataChain, long** pDim,
                            size_t* pDataArraySize, int* pErrorValue, int* pstatus) {
  DFile* file = nullptr;
  DBlock* block = nullptr;
  int errval = open_read_block(stream, DataNumber, DataChain, &file, &block);
  if (errval) {
    set_result(pErrorValue, pstatus, errval);
    return read_result(errval);
  }
  std::vector<long> dim;
  size_t bytes = 0;
  try {
    // The same checks as get_binary_array, but the data themselves are not read.
    if (valid_data_dim(block, dim, "ERROR: wib_read_data_dimension:")) {
      errval = CouldNotReadDimension;
    } else {
      DataDescription d;
      read_data_description(block, &d);
      // The dimensions are stored in the block so that *pDim can point to them; keep_block_dim
      // replaces that array on each later call for this block.
      if (array_bytes(dim.data(), wib_data_sizeof(d.DataType), &bytes) ||
          keep_block_dim(block, dim))
        errval = CouldNotReadDimension;
    }
  } catch (const std::bad_alloc&) {
    errval = CouldNotReadDimension;
  }
  if (!errval && pDim) {
    // A null *pDim receives the block's array; otherwise the caller's array is filled by copydim,
    // and extra dimensions must be 1.
    if (!*pDim)
      *pDim = block->DataDim;
    else if (copydim(*pDim, block->DataDim))
      errval = NotNdData;
  }
  if (!errval && pDataArraySize) *pDataArraySize = bytes;
  set_result(pErrorValue, pstatus, errval);
  // As in wib_read_header, the result is 1 whenever the block was opened.
  return 1;
}

void wib_read_data(long stream, long DataNumber, int DataChain, long** pDim,
                   size_t* pDataArraySize, void** ppData, long MachineType, int* pErrorValue,
                   int* pstatus) {
  DFile* file = nullptr;
  DBlock* block = nullptr;
  int errval = open_read_block(stream, DataNumber, DataChain, &file, &block);
  if (errval) {
    set_result(pErrorValue, pstatus, errval);
    return;
  }
  void* buffer = ppData ? *ppData : nullptr;
  // The array handed out by an earlier read counts as none: it may move.
  if (buffer && buffer == block->Data) buffer = nullptr;
  // The buffer's size is taken from *pDataArraySize, and only when a buffer is given.
  size_t buflen = buffer && pDataArraySize ? *pDataArraySize : 0;
  // Data already in memory, perhaps converted by an earlier call, are used as they are; only an
  // unloaded block is read from disk.
  if (block->Flags.DataExternal) {
    errval = get_binary_array(block, buffer, buflen, 0);
    // Every load error except a too-small buffer is reported as CouldNotGetBinaryArray.
    if (errval && errval != DataBufferTooSmall) errval = CouldNotGetBinaryArray;
  }
  if (!errval && pDim && *pDim && copydim(*pDim, block->DataDim)) errval = NotNdData;
  if (!errval) {
    // With internal data, ExternalDataAlloc stays 0, and the block keeps the converted array after
    // the copy.
    if (block->Flags.InternalData && buffer) {
      // Data that live only in memory stay with the block: convert them
      // there and copy them out.
      errval = renorm_data_array(block, nullptr, 0, MachineType);
      if (!errval && buflen < block->DataLen) {
        fprintf(stderr, "%s allocated buffer < %zu | %lu bytes\n", RenormPrefix, block->DataLen,
                static_cast<unsigned long>(block->DataLen));
        errval = DataBufferTooSmall;
      }
      if (!errval) memcpy(buffer, block->Data, block->DataLen);
    } else {
      // With no buffer the result stays in the block's array, which is handed out below.
      errval = renorm_data_array(block, buffer, buflen, MachineType);
    }
  }
  if (errval) {
    // Never keep a pointer to the caller's buffer.
    if (block->Flags.ExternalDataAlloc) drop_block_data(block);
    set_result(pErrorValue, pstatus, errval);
    return;
  }
  // With a buffer, *pDataArraySize reports its length, not the number of bytes of data.
  if (buffer) {
    if (ppData) *ppData = buffer;
    if (pDataArraySize) *pDataArraySize = buflen;
    // The block drops the caller's buffer again, so that buffer is never freed or reused by the
    // library.
    if (block->Flags.ExternalDataAlloc) drop_block_data(block);
  } else {
    if (ppData) *ppData = block->Data;
    // This is the array's capacity, which can exceed DataLen when an existing array was reused.
    if (pDataArraySize) *pDataArraySize = block->DataBufferLen;
  }
  if (pDim && !*pDim) *pDim = block->DataDim;
  set_result(pErrorValue, pstatus, RoutineSucceeded);
}

void wib_read_data_raw(long stream, long DataNumber, int DataChain, long** pDim,
                       size_t* pDataArraySize, void* pData, long* pDataType,
                       long* pDataValueOffset, long* pByteOrder, long* pRasterConfiguration,
                       int* pErrorValue, int* pstatus) {
  DFile* file = nullptr;
  DBlock* block = nullptr;
  int errval = open_read_block(stream, DataNumber, DataChain, &file, &block);
  if (errval) {
    set_result(pErrorValue, pstatus, errval);
    return;
  }
  size_t buflen = pDataArraySize ? *pDataArraySize : 0;
  // A raw read needs a buffer; no library array is handed out.
  if (!pData) {
    errval = CouldNotGetBinaryArray;
  } else if (block->Flags.InternalData) {
    // In-memory data are copied in their present form, which an earlier wib_read_data may already
    // have converted.
    if (block->Flags.DataExternal || !block->Data)
      errval = CouldNotGetBinaryArray;
    else if (buflen < block->DataLen)
      errval = DataBufferTooSmall;
    else
      memcpy(pData, block->Data, block->DataLen);
  } else {
    // The stored form is read again from disk, straight into the buffer.
    drop_block_data(block);
    // must_use_buffer forces the read into pData, and a buflen below the stored size gives
    // DataBufferTooSmall.
    errval = get_binary_array(block, pData, buflen, 1);
    if (errval && errval != DataBufferTooSmall) errval = CouldNotGetBinaryArray;
  }
  if (!errval && pDim) {
    if (!*pDim)
      *pDim = block->DataDim;
    else if (copydim(*pDim, block->DataDim))
      errval = NotNdData;
  }
  if (!errval) {
    // The stored byte count and description are reported so the caller can convert the data
    // itself.
    if (pDataArraySize) *pDataArraySize = block->DataLen;
    if (pDataType) *pDataType = block->DataType;
    if (pDataValueOffset) *pDataValueOffset = block->DataValueOffset;
    if (pByteOrder) *pByteOrder = block->DataByteOrder;
    if (pRasterConfiguration) *pRasterConfiguration = block->DataRasterConfiguration;
  }
  // Whatever happened, the block does not keep a pointer to pData.
  if (block->Flags.ExternalDataAlloc) drop_block_data(block);
  set_result(pErrorValue, pstatus, errval);
}
