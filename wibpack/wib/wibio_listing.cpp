// wibio: listing the blocks of an open file, for tools that show a file as
// the library reads it.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wibpack/wibio.h"
#include "wibio_internal.h"

namespace {

// Copies a key into a record's field of WibMaxKeyLen + 1 bytes.
void copy_key(char* dest, const std::string& key) {
  // Keys longer than WibMaxKeyLen are cut so that the terminator always fits in the WibMaxKeyLen +
  // 1 bytes; a key five characters too long keeps only its first WibMaxKeyLen characters.
  const size_t n = std::min(key.size(), static_cast<size_t>(WibMaxKeyLen));
  std::memcpy(dest, key.data(), n);
  dest[n] = '\0';
}

// The block number under which find_data_block reaches block in memory
// DataChain: 1 with *pnumber, or 0.
int block_number(DFile* file, DBlock* block, long DataChain, long* pnumber) {
  const char* key = block->BlockKey.c_str();
  char* end = nullptr;
  const long number = std::strtol(key, &end, 10);
  // Only a key that is wholly a decimal number counts: "12" gives 12, while "12a" or an empty key
  // leaves end short of the terminator and yields 0.
  if (end == key || *end != '\0') return 0;
  DChain* chain = nullptr;
  DBlock* found = nullptr;
  // The parsed number counts only if looking it up again in this memory leads back to this very
  // block, so a numeric key that resolves to another block gets no number.
  if (find_data_block(file, number, DataChain, &chain, &found) || found != block) return 0;
  *pnumber = number;
  return 1;
}

// The memory number whose chain key names chain: 1 with *pmemory, or 0.
// Candidates are the numbers of the chain key definitions of the general
// block and the number in the default chain keys; each is checked by
// forming its chain key again.
int memory_number(DFile* file, const DChain* chain, long* pmemory) {
  std::vector<long> candidates;
  if (file->GeneralBlock) {
    const size_t prefix = std::strlen(KDataKeyPrefix);
    for (const SElement* s = file->GeneralBlock->SymbolList; s; s = s->Next) {
      // Each general-block symbol whose key starts with KDataKeyPrefix, compared without case,
      // adds the number that follows the prefix as a candidate.
      if (strncasecmp(s->Key.c_str(), KDataKeyPrefix, prefix) == 0)
        candidates.push_back(std::strtol(s->Key.c_str() + prefix, nullptr, 10));
    }
  }
  const char* key = chain->ChainKey.c_str();
  const std::string image = std::string(DBClassStrings[ImageClass]) + ".";
  // An image-class chain key adds a signed candidate: the psd instance gives +1 or +n for a ".n"
  // suffix, and the error instance gives -1 or -n.
  if (strncasecmp(key, image.c_str(), image.size()) == 0) {
    const char* instance = key + image.size();
    const char* psd = DBInstanceStrings[PsdInstance];
    const char* error = DBInstanceStrings[ErrorInstance];
    long sign = 0;
    const char* rest = nullptr;
    if (strncasecmp(instance, psd, std::strlen(psd)) == 0) {
      sign = 1;
      rest = instance + std::strlen(psd);
    } else if (strncasecmp(instance, error, std::strlen(error)) == 0) {
      sign = -1;
      rest = instance + std::strlen(error);
    }
    if (sign && *rest == '\0') candidates.push_back(sign);
    if (sign && *rest == '.') candidates.push_back(sign * std::strtol(rest + 1, nullptr, 10));
  }
  // A chain key equal to the general chain key adds memory 0.
  if (compare_keys(key, GENERAL_CHAIN_KEY, 1) == 0) candidates.push_back(0);
  for (long memory : candidates) {
    std::string formed;
    DChain* found = nullptr;
    // A candidate is accepted only when the chain key formed from it resolves to this same chain
    // object, and the first accepted candidate wins.
    if (!data_chain_key(file, memory, formed) && !search_data_chain(file, formed.c_str(), &found) &&
        found == chain) {
      *pmemory = memory;
      return 1;
    }
  }
  return 0;
}

// Loads the header of block and makes it the active block of file, as
// reading a header value does: 0 or an error value.
int activate(DFile* file, DBlock* block) {
  if (file->ActiveBlock == block) return RoutineSucceeded;
  // The current active block is written out before another header replaces it; if the write fails,
  // ActiveBlock stays unchanged.
  int errval = disk_write_block(file);
  if (errval) return errval;
  if ((errval = load_header(file, block))) return errval;
  file->ActiveBlock = block;
  return RoutineSucceeded;
}

// Fills the record of one block; 0, or an error value that ends the
// listing (a header that cannot be read only leaves HeaderRead 0).
int describe(DFile* file, DBlock* block, long file_size, WibBlockInfo* info) {
  *info = WibBlockInfo();
  const DChain* chain = block->Chain;
  copy_key(info->BlockKey, block->BlockKey);
  copy_key(info->ChainKey, chain->ChainKey);
  info->HasMemory = memory_number(file, chain, &info->Memory);
  // The general block is always number 0. Other blocks get a number only when their chain's memory
  // is known, because block_number needs it.
  if (block == file->GeneralBlock) {
    info->HasNumber = 1;
    info->Number = 0;
  } else if (info->HasMemory) {
    info->HasNumber = block_number(file, block, info->Memory, &info->Number);
  }
  info->OnDisk = block->Flags.DiskBlockUsed ? 1 : 0;
  info->TextPos = block->TextPos;
  info->TextLen = block->TextLen;
  info->BinaryPos = block->BinaryPos;
  info->BinaryLen = block->BinaryLen;
  info->ExternalData = block->BinaryFileName.empty() ? 0 : 1;
  // The end is checked as BinaryLen > size - BinaryPos, after BinaryPos <= size, so the sum cannot
  // wrap. With size 1000, pos 900 and len 200, 200 > 100 gives Truncated. A negative size means
  // unknown and never marks a block.
  info->Truncated = info->OnDisk && !info->ExternalData && file_size >= 0 &&
                    (block->BinaryPos > static_cast<unsigned long>(file_size) ||
                     block->BinaryLen > static_cast<unsigned long>(file_size) - block->BinaryPos);

  // The general block is described without being made the active block.
  const int errval = block == file->GeneralBlock ? RoutineSucceeded : activate(file, block);
  if (errval == ReadDataError) return RoutineSucceeded;
  if (errval) return errval;
  info->HeaderRead = 1;
  if (block != file->GeneralBlock) {
    std::vector<long> dim;
    if (read_data_dim(block, dim) == 0) {
      // Dim[0] keeps the full count, but at most WIB_LIST_DIMENSIONS sizes are copied: a count of
      // 5 with a limit of 3 copies Dim[1] to Dim[3].
      info->Dim[0] = dim[0];
      for (long i = 1; i <= dim[0] && i <= WIB_LIST_DIMENSIONS; i++) info->Dim[i] = dim[i];
    }
  }
  DataDescription d;
  read_data_description(block, &d);
  info->DataType = d.DataType;
  info->ByteOrder = d.ByteOrder;
  info->Compression = d.Compression;
  return RoutineSucceeded;
}

}  // namespace

long wib_list_blocks(long stream, WibBlockInfo* list, long n, int* pErrorValue, int* pstatus) {
  int errval;
  DFile* file = used_file(stream, &errval);
  if (!file) {
    set_result(pErrorValue, pstatus, errval);
    return -1;
  }
  std::vector<DBlock*> blocks;
  try {
    for (DChain* chain = file->ChainList; chain; chain = chain->Next) {
      for (DBlock* block = chain->BlockList; block; block = block->Next) {
        // A general block that was never on disk is left out of the listing.
        if (block == file->GeneralBlock && !block->Flags.DiskBlockUsed) continue;
        blocks.push_back(block);
      }
    }
  } catch (const std::bad_alloc&) {
    set_result(pErrorValue, pstatus, CouldNotMallocMemory);
    return -1;
  }
  // Blocks on disk come first, in TextPos order. Memory-only blocks follow in chain order, because
  // the comparator returns false between them and stable_sort keeps their order.
  std::stable_sort(blocks.begin(), blocks.end(), [](const DBlock* a, const DBlock* b) {
    if (a->Flags.DiskBlockUsed != b->Flags.DiskBlockUsed) return a->Flags.DiskBlockUsed != 0;
    return a->Flags.DiskBlockUsed && a->TextPos < b->TextPos;
  });
  const long file_size = stream_size(file->Channel);
  const long count = static_cast<long>(blocks.size());
  // At most n records are filled, none when list is null. An error part way through returns -1 and
  // leaves the earlier records filled.
  for (long i = 0; i < count && i < n && list; i++) {
    if ((errval = describe(file, blocks[i], file_size, &list[i]))) {
      set_result(pErrorValue, pstatus, errval);
      return -1;
    }
  }
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  // The total count is returned even when n was smaller, so a call with n 0 tells the size needed.
  return count;
}

int wib_file_damage(long stream, unsigned long* pPosition, const char** pReason, int* pErrorValue,
                    int* pstatus) {
  int errval;
  const DFile* file = used_file(stream, &errval);
  set_result(pErrorValue, pstatus, errval);
  if (!file || file->DamageReason.empty()) return 0;
  if (pPosition) *pPosition = file->DamagePos;
  // The reason points into the file's own string and stays valid only while that string is
  // unchanged.
  if (pReason) *pReason = file->DamageReason.c_str();
  return 1;
}

int wib_block_incomplete(long stream, long DataNumber, int DataChain, unsigned long* pStart,
                         int* pErrorValue, int* pstatus) {
  int errval;
  DFile* file = used_file(stream, &errval);
  set_result(pErrorValue, pstatus, errval);
  if (!file || !file->Channel) return 0;
  DChain* chain = nullptr;
  DBlock* block = nullptr;
  // Only the last block in the file, and only one with a fixed place on disk, can be reported
  // incomplete.
  if (find_data_block(file, DataNumber, DataChain, &chain, &block) || !block ||
      block != file->LastBlockInFile || !block->Flags.DiskBlockFixed)
    return 0;
  const long size = stream_size(file->Channel);
  // With BinaryPos 900, BinaryLen 200 and a stream of 1000 bytes, the end of 1100 exceeds the
  // size, so the block is incomplete and its TextPos is returned.
  if (size < 0 || block->BinaryPos + block->BinaryLen <= static_cast<unsigned long>(size)) return 0;
  if (pStart) *pStart = block->TextPos;
  return 1;
}
