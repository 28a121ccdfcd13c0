// hdf5file: frames decompressed outside HDF5.
//
// HDF5 holds one lock over every call, and H5Dread runs a chunk's filters
// inside it, so frames read by several threads are decompressed one after
// the other.  For the layout detectors write (one frame a chunk, one
// compression filter, pixels stored in the memory's byte order) the reader
// instead takes the stored bytes of a chunk with H5Dread_chunk, under the
// lock, and runs the filter itself, outside it, on any thread:
//
// - deflate (gzip) through zlib, which HDF5's own deflate filter calls;
// - bitshuffle (32008) and LZ4 (32004) through the filter function of the
//   plugin HDF5 loaded for the dataset, found through the plugin interface
//   (H5PLget_plugin_info of the loaded library that provides the filter).
//
// The code that decompresses is the code H5Dread runs, so the pixels are
// the same bytes.  Whatever is not that case (another filter or several,
// chunks of another shape, a conversion of the byte order, a chunk not
// stored, a decompressed size that is not one frame, a filter that fails)
// is read by H5Dread as before, which then reports any fault in its own
// words.
#include <dlfcn.h>
#include <link.h>
#include <zlib.h>

#include <H5PLextern.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hdf5file_internal.h"

namespace hdf5file {
namespace {

// The filters whose code runs outside HDF5 besides deflate: functions of
// their input, which may call HDF5's memory functions and error stack (so
// they run outside HDF5 only in a thread-safe build of the library).
constexpr H5Z_filter_t kBitshuffle = 32008;
constexpr H5Z_filter_t kLz4 = 32004;

// Looks through the libraries loaded into the process (without loading
// any) for the filter plugin that provides `id`.
struct PluginSearch {
  H5Z_filter_t id;
  H5Z_func_t filter = nullptr;
};

int search_library(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<PluginSearch*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  void* library = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return 0;
  using TypeFunction = H5PL_type_t (*)();
  using InfoFunction = const void* (*)();
  auto type = reinterpret_cast<TypeFunction>(dlsym(library, "H5PLget_plugin_type"));
  auto get_info = reinterpret_cast<InfoFunction>(dlsym(library, "H5PLget_plugin_info"));
  if (type && get_info && type() == H5PL_TYPE_FILTER) {
    const auto* filter_class = static_cast<const H5Z_class2_t*>(get_info());
    if (filter_class && filter_class->version == H5Z_CLASS_T_VERS &&
        filter_class->id == search->id && filter_class->decoder_present && filter_class->filter)
      search->filter = filter_class->filter;
  }
  // The library stays loaded: HDF5 holds it.
  dlclose(library);
  return search->filter ? 1 : 0;
}

}  // namespace

std::unique_ptr<ChunkDecoder> ChunkDecoder::make(hid_t dataset, int rank, long dim_1, long dim_2,
                                                 hid_t memory_type) {
  Handle create = plist_handle(H5Dget_create_plist(dataset));
  Handle type = type_handle(H5Dget_type(dataset));
  if (!create.valid() || !type.valid() || H5Pget_layout(create.get()) != H5D_CHUNKED ||
      H5Tequal(type.get(), memory_type) <= 0 || H5Pget_nfilters(create.get()) != 1)
    return nullptr;
  hsize_t chunk[3] = {0, 0, 0};
  if (H5Pget_chunk(create.get(), 3, chunk) != rank) return nullptr;
  const hsize_t frame[3] = {1, static_cast<hsize_t>(dim_2), static_cast<hsize_t>(dim_1)};
  if (!std::equal(chunk, chunk + rank, frame + 3 - rank)) return nullptr;

  auto decoder = std::unique_ptr<ChunkDecoder>(new ChunkDecoder);
  decoder->rank_ = rank;
  size_t count = sizeof decoder->values_ / sizeof decoder->values_[0];
  unsigned config = 0;
  H5Z_filter_t id = H5Pget_filter2(create.get(), 0, &decoder->flags_, &count, decoder->values_, 0,
                                   nullptr, &config);
  if (id < 0 || count > sizeof decoder->values_ / sizeof decoder->values_[0]) return nullptr;
  decoder->count_ = count;
  if (id == H5Z_FILTER_DEFLATE) return decoder;
  if (id != kBitshuffle && id != kLz4) return nullptr;
  // A plugin's filter function may call HDF5, which threads other than the
  // one calling the library may do only when the library is thread-safe (as
  // Debian builds it); otherwise H5Dread runs the filter.
  hbool_t threadsafe = false;
  if (H5is_library_threadsafe(&threadsafe) < 0 || !threadsafe) return nullptr;
  // HDF5 loads the plugin when it is asked whether the filter is there.
  if (H5Zfilter_avail(id) <= 0) return nullptr;
  PluginSearch search{id};
  dl_iterate_phdr(search_library, &search);
  if (!search.filter) return nullptr;
  decoder->plugin_ = search.filter;
  return decoder;
}

bool ChunkDecoder::read_stored(hid_t dataset, hsize_t frame, StoredChunk* stored) const {
  const hsize_t offset[3] = {frame, 0, 0};
  const hsize_t* at = rank_ == 3 ? offset : offset + 1;
  hsize_t bytes = 0;
  if (H5Dget_chunk_storage_size(dataset, at, &bytes) < 0 || bytes == 0) return false;
  // The filter functions free the buffer they are given and return one
  // from malloc.
  void* buffer = std::malloc(static_cast<size_t>(bytes));
  if (!buffer) return false;
  stored->bytes.reset(buffer);
  stored->size = static_cast<size_t>(bytes);
  return H5Dread_chunk(dataset, H5P_DEFAULT, at, &stored->filter_mask, buffer) >= 0;
}

namespace {

// Inflates a deflate (gzip) chunk: one zlib stream of exactly one frame.
bool inflate_frame(const StoredChunk& stored, void* pixels, size_t bytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = static_cast<Bytef*>(stored.bytes.get());
  stream.next_out = static_cast<Bytef*>(pixels);
  bool ok = true;
  for (size_t in = stored.size, out = bytes; ok;) {
    // zlib counts in unsigned int: feed it pieces.
    const uInt in_piece = static_cast<uInt>(std::min<size_t>(in, 1u << 30));
    const uInt out_piece = static_cast<uInt>(std::min<size_t>(out, 1u << 30));
    stream.avail_in = in_piece;
    stream.avail_out = out_piece;
    const int result = inflate(&stream, Z_NO_FLUSH);
    in -= in_piece - stream.avail_in;
    out -= out_piece - stream.avail_out;
    if (result == Z_STREAM_END) {
      ok = out == 0;
      break;
    }
    // Neither input nor room left before the stream's end: not one frame.
    ok = result == Z_OK && in > 0 && out > 0;
  }
  inflateEnd(&stream);
  return ok;
}

}  // namespace

bool ChunkDecoder::decode(StoredChunk* stored, size_t bytes) const {
  if (!stored->bytes) return false;
  // A chunk the optional filter left as it was when it was written.
  if (stored->filter_mask & 1u) return stored->size == bytes;
  if (!plugin_) {
    StoredChunk frame;
    frame.bytes.reset(std::malloc(bytes));
    if (!frame.bytes || !inflate_frame(*stored, frame.bytes.get(), bytes)) return false;
    frame.size = bytes;
    *stored = std::move(frame);
    return true;
  }
  void* buffer = stored->bytes.release();
  size_t buffer_size = stored->size;
  const size_t result =
      plugin_(flags_ | H5Z_FLAG_REVERSE, count_, values_, stored->size, &buffer_size, &buffer);
  stored->bytes.reset(buffer);
  stored->size = result;
  return result == bytes;
}

bool ChunkDecoder::decode(StoredChunk* stored, void* pixels, size_t bytes) const {
  if (!stored->bytes) return false;
  // Deflate writes the frame where it is wanted.
  if (!plugin_ && !(stored->filter_mask & 1u)) return inflate_frame(*stored, pixels, bytes);
  if (!decode(stored, bytes)) return false;
  std::memcpy(pixels, stored->bytes.get(), bytes);
  return true;
}

}  // namespace hdf5file
