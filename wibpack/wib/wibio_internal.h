// wibio internals: the in-memory model of Wib files and the helpers that the
// wibio .cpp files share.
//
//   wibio_model.cpp   file table, records, key comparison, list operations,
//                     ordered walk, header lists, freeing
//   wibio_format.cpp  header syntax (reading symbols), value encoding and
//                     decoding, continuation parts, header layout and text,
//                     end-of-header search, block IDs and chain keys
//   wibio_values.cpp  typed header values of a block (integer expressions,
//                     unsigned decimals, dimensions, data description)
//   wibio_types.cpp   data types, conversion, byte swapping, output settings,
//                     versions, debug
//   wibio_open.cpp    opening files, reading the general block, locating
//                     blocks, file reports, stream and block queries
//   wibio_disk.cpp    the file on disk: regular files, locks, identity,
//                     scratch files beside a replaced file, unpacking
//   wibio_bsl.cpp     BSL files presented as read-only Wib files
//   wibio_driver.cpp  files of other formats (wibpack/imagefile.h): the
//                     table of formats, files presented as Wib files,
//                     images handed to a format's writer
//   wibio_read.cpp    opening blocks for reading, header values, dimensions,
//                     loading and converting data arrays
//   wibio_write.cpp   opening blocks for writing, header values, data
//                     arrays, putting blocks on disk, the block counter
//   wibio_close.cpp   closing files (sync, replacement, compression),
//                     abandoning them after a failure, error value texts
//   wibio_history.cpp history lines of command lines and headers
//   wibio_listing.cpp the blocks of a file, listed with their places
//
// Model: FileTable[stream] -> chains (one per memory, sorted by chain key)
// -> blocks (sorted numerically by block key) -> symbols (sorted by key).
// Every list is doubly linked and kept sorted; beside each list an index
// (KeyIndex) finds a node by its key and the place of a new key in
// logarithmic time.  List nodes are created and destroyed only by the
// operations below, which keep list and index in step.  Operations return
// 0 on success and -1 on failure (memory exhaustion leaves the lists
// consistent).
#ifndef WIBPACK_WIBIO_INTERNAL_H
#define WIBPACK_WIBIO_INTERNAL_H

// Private to the component wib: its own sources, and the tests that name
// it with wibpack_internals() in their CMake target.
#ifndef WIBPACK_INSIDE_WIB
#error "wibio_internal.h is internal to the component wibpack/wib"
#endif

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wibpack/imagefile.h"
#include "wibpack/wibio.h"

// ---------------------------------------------------------------------------
// Format characters and keys
// ---------------------------------------------------------------------------

constexpr char StartHeader = '{';
constexpr char EndHeader = '}';
constexpr char Separator = '=';
constexpr char Terminator = ';';
constexpr char Comment = '#';
constexpr char Continuation = '~';

constexpr const char* header_begin = "{\r\n";
constexpr const char* header_end = "\r\n}\n";
constexpr const char* symbol_separator = " = ";
constexpr const char* symbol_terminator = " ;\r\n";
constexpr const char* white_spaces = " \t\r\n\f\v";

// Soft line break of a stored value: backslash, CR, LF.
constexpr const char* soft_line_break = "\\\r\n";

#define GENERAL_CHAIN_KEY "General"
#define GENERAL_BLOCK_KEY "All"
#define HEADERSIZE_PLACEHOLDER "Undetermined"

#define KFormatPrefix "WIB_"
#define KDataFormatVersion "WIB_DataFormatVersion"
#define KDataBlocks "WIB_DataBlocks"
#define KBlockBoundary "WIB_BlockBoundary"
#define KHeaderSize "WIB_HeaderSize"
#define KDataBlockID "WIB_DataBlockID"
#define KBinarySize "WIB_BinarySize"
#define KBinaryFileName "WIB_BinaryFileName"
#define KBinaryFilePosition "WIB_BinaryFilePosition"
#define KBinaryFileSize "WIB_BinaryFileSize"
#define KDataKeyPrefix "WIB_DataKey-"
#define KDataType "DataType"
#define KByteOrder "ByteOrder"
#define KCompression "Compression"
#define KDataValueOffset "DataValueOffset"
#define KDataRasterConfiguration "DataRasterConfiguration"

// Keys read by readers of format version 1.x.
#define V1_HEADER_ID_KEY "HeaderID"
#define V1_SIZE_KEY "Size"
#define V1_IMAGE_KEY "Image"
#define V1_SUPPRESS ".Psd"

// Block classes and instances that form chain keys of memory numbers.
enum DBClass { InValidDBClass = 0, GeneralClass = 1, ImageClass = 2 };
enum DBInstance { InValidDBInstance = 0, PsdInstance = 1, ErrorInstance = 2 };
extern const char* const DBClassStrings[3];     // "Invalid" "General" "Image"
extern const char* const DBInstanceStrings[3];  // "Invalid" "Psd" "Error"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct Data_File;
struct Data_Chain;
struct Data_Block;
struct Symbol_Element;

// What the key comparison compares of a key, computed once: whether the
// key is a format key, its continuation depth and its reduced text (at most
// WibMaxKeyLen graphic characters in upper case, up to the '~' of a
// continuation key).
struct KeyRank {
  int8_t format = 0;
  uint8_t length = 0;
  long depth = 0;
  char reduced[WibMaxKeyLen + 1] = {};
};
KeyRank key_rank(const char* key);
// compare_keys of the two keys the ranks were made of (sortmode 1 or 2).
int compare_ranks(const KeyRank& a, const KeyRank& b, int sortmode);

// The index beside a sorted list of nodes with a Rank (the KeyRank of their
// key): the nodes in key order, the last node of the list, and how far the
// list order is the key order.
//
// Invariant kept by every list operation of wibio_model.cpp: nodes holds
// exactly the nodes of the list, each under its own Rank; no two nodes of a
// list have the same key (an existing key is replaced, never added again);
// tail is the last node of the list.  Nodes are put into the list only at
// their sorted place (the first node that sorts after them) or, for the
// format keys of a block, at the head.  So the keys that are not format
// keys always form the sorted end of the list, and a new key that is no
// format key goes before the node that follows it in the index.  Only the
// run of format keys at the head can be out of order (order Unsorted then);
// the place of a new format key is found by walking that run.  A list that
// became empty is sorted again.
enum KeyIndexOrder { KeysSorted = 0, FormatHeadUnsorted = 1, KeysUnsorted = 2 };
template <typename T, int SortMode>
struct KeyIndexLess {
  using is_transparent = void;
  bool operator()(const T* a, const T* b) const {
    return compare_ranks(a->Rank, b->Rank, SortMode) < 0;
  }
  bool operator()(const T* a, const KeyRank& b) const {
    return compare_ranks(a->Rank, b, SortMode) < 0;
  }
  bool operator()(const KeyRank& a, const T* b) const {
    return compare_ranks(a, b->Rank, SortMode) < 0;
  }
};
template <typename T, int SortMode>
struct KeyIndex {
  std::set<T*, KeyIndexLess<T, SortMode>> nodes;
  T* tail = nullptr;
  int order = KeysSorted;
  // The node found last, compared first: the values of one block are read
  // or written one after the other.  It is forgotten when it leaves the list.
  mutable T* found = nullptr;
};

// Format version "2.40": Major 2, Minor 40.
typedef struct Data_Format_Version {
  uint16_t Major = 2;
  uint16_t Minor = 40;
} DFVersion;

typedef struct Data_File_Flags {
  uint16_t ExistingFile = 0;           // file existed and was read
  uint16_t ReadOnlyFile = 0;           // opened "read"
  uint16_t TemporaryFile = 0;          // opened "temp": nothing goes to disk
  uint16_t CompressBeforeClosing = 0;  // built in a scratch file, compressed at closing
  uint16_t NoGeneralHeader = 0;        // the general block is never written
} DFFlags;

typedef struct Data_Block_Flags {
  uint16_t InternalHeader = 0;     // header lives only in memory
  uint16_t InternalData = 0;       // data live only in memory
  uint16_t DiskBlockUsed = 0;      // the block has a place on disk
  uint16_t DiskBlockFixed = 0;     // place and sizes on disk are fixed
  uint16_t HeaderExternal = 0;     // header on disk, not loaded
  uint16_t HeaderChanged = 0;      // header in memory differs from disk
  uint16_t DataExternal = 1;       // data on disk (or nowhere), not loaded
  uint16_t DataChanged = 0;        // Data must be written
  uint16_t ExternalDimAlloc = 0;   // DataDim belongs to the caller
  uint16_t ExternalDataAlloc = 0;  // Data belongs to the caller
  uint16_t BadBlock = 0;           // writing failed; never written again
} DBFlags;

typedef struct Symbol_Element_Flags {
  uint16_t Read = 0;  // taken by the ordered walk
} SEFlags;

// One header symbol.  Key and Value are as stored on disk (Value is the raw,
// escaped, possibly quoted and broken text); String is the decoded value with
// its continuation parts joined, rebuilt by update_string.
typedef struct Symbol_Element {
  std::string Key;
  std::string Value;
  unsigned long KeyPos = 0;  // file position of the key; 0 when not on disk
  unsigned long ValPos = 0;  // file position of the value; 0 when not on disk
  uint16_t KeyLen = 0;       // = Key.size()
  uint16_t ValLen = 0;       // = Value.size()
  std::string String;        // decoded value (see update_string)
  SEFlags Flags;
  KeyRank Rank;              // of Key, for the index of the block's symbols
  short KeyOrderClass = -1;  // first matching pattern of the key order table; -1: not known yet
  Symbol_Element* KeyOrderNext = nullptr;  // the symbol after this one in the ordered walk
  Symbol_Element* Previous = nullptr;
  Symbol_Element* Next = nullptr;
  Data_Block* Block = nullptr;
} SElement;

// One block: header symbols and, while in use, its data.  Data and DataDim
// are malloc'd by the library unless the caller owns them
// (ExternalDataAlloc, ExternalDimAlloc); release them with free_block_data
// and free_block_dim.
typedef struct Data_Block {
  std::string BlockKey;       // at most WibMaxKeyLen characters
  uint16_t BlockKeyLen = 0;   // length of the key as given
  unsigned long TextPos = 0;  // file position of the block's '{'
  unsigned long BinaryPos = 0;
  unsigned long TextLen = 0;  // header length on disk
  unsigned long BinaryLen = 0;
  unsigned long PadLen = 0;      // padding bytes of the header to be written
  std::string BinaryFileName;    // external binary file (full path); empty: none
  unsigned long BinaryFilePos = 0;
  unsigned long BinaryFileLen = 0;  // 0: up to the end of the file
  void* Data = nullptr;
  size_t DataBufferLen = 0;
  size_t DataLen = 0;
  long DataByteOrder = 0;
  long DataRasterConfiguration = 0;
  long DataCompression = 0;
  long DataType = 0;
  long DataValueOffset = 0;
  long* DataDim = nullptr;  // element 0 = n, elements 1..n = sizes
  std::vector<unsigned char> Raw;  // compressed copy while writing
  size_t RawLen = 0;
  DBFlags Flags;
  unsigned long SequenceNumber = 0;
  SElement* SymbolList = nullptr;
  KeyIndex<SElement, 1> SymbolIndex;
  // Ordered walk: the first pattern of the key order table that the symbol
  // taken last matches, the symbol it takes next, and whether the symbol
  // list changed since the walk was cleared.
  short KeyOrderNo = 0;
  SElement* KeyOrderNextSymbol = nullptr;
  bool KeyOrderStale = true;
  KeyRank Rank;  // of BlockKey, for the index of the chain's blocks
  Data_Block* Previous = nullptr;
  Data_Block* Next = nullptr;
  Data_Chain* Chain = nullptr;
} DBlock;

typedef struct Data_Chain {
  std::string ChainKey;      // at most WibMaxKeyLen characters
  uint16_t ChainKeyLen = 0;  // length of the key as given
  uint16_t Flags = 0;
  DBlock* BlockList = nullptr;
  KeyIndex<DBlock, 2> BlockIndex;
  KeyRank Rank;  // of ChainKey, for the index of the file's chains
  Data_Chain* Previous = nullptr;
  Data_Chain* Next = nullptr;
  Data_File* File = nullptr;
} DChain;

// The file on disk behind an entry, as far as its safety needs it.
//
// A file opened for writing ("old", "any", "new") holds an advisory lock of
// the OS on the named file (an open-file-description lock, which also works
// over NFS with lock support) from opening to closing, so that a second
// writer fails at once.  Opened "new" over a file with content, the file is
// built in a scratch file beside it (Target + ".kelo-tmp"), which replaces
// it only when it is closed successfully; a compressed name is built in an
// anonymous scratch file and compressed into the file beside it at closing.
// The lock stays on the named file all the time (LockFd), and on the
// scratch file beside it.  A compressed file that does not exist is not
// made before it is complete: LockFd is then the scratch file, which
// becomes the named file when it is renamed.  Device and inode identify
// the file whatever name it is opened under.
struct DiskFile {
  bool Identified = false;  // Dev and Ino are known
  dev_t Dev = 0;
  ino_t Ino = 0;
  int LockFd = -1;         // the named file (or the scratch file beside it), locked, when
                           // the stream is a scratch file
  int TempFd = -1;         // compressed "new": the file beside Target that receives the result
  std::string Target;      // the file replaced or compressed into (symbolic links resolved)
  std::string TempName;    // the scratch file beside Target; empty when there is none
  bool Replaces = false;   // Target had content: it is replaced only by a successful close
  bool Created = false;    // the directory entry was made by this open
  bool Written = false;    // something was written: synced to disk at closing
  // Where this opening first appended to the file written directly (its end
  // when it was opened); ULONG_MAX while nothing was appended.
  unsigned long AppendedFrom = ULONG_MAX;
  // The copy of a block's old bytes while it is rewritten in place
  // (wibio_undo.cpp), beside the named file; empty for files not written
  // directly.  UndoPending: the copy exists and the rewrite is not synced.
  std::string UndoName;
  bool UndoPending = false;
};

// A file of another format behind an entry (wibio_driver.cpp).  Its images
// are blocks whose headers live in memory (InternalHeader); the data of the
// images the file held when it was opened come from the reader.  A file
// opened for writing is built by the writer in the scratch file beside it
// (DiskFile::TempName), made when the first image is written: the images
// the file held are copied into it, each before the first image of its
// memory with a larger number and the rest at closing, so that the new file
// holds them all in increasing numbers.
struct ForeignFile {
  const imagefile::Format* format = nullptr;
  std::string path;  // the file, without the "::part" of the name
  std::unique_ptr<imagefile::Reader> reader;  // the images it held; none for a new file
  bool writable = false;
  std::unique_ptr<imagefile::Writer> writer;
  bool failed = false;    // a call of the writer failed: what it wrote is dropped
  bool finished = false;  // the writer finished the file (synced)
  // Memory and number of every block of the file.
  std::map<const Data_Block*, std::pair<long, long>> address;
  // The blocks whose data the reader gives (not written again in this run).
  std::set<const Data_Block*> from_reader;
  // Per memory: the numbers of the images held that are still to be copied
  // (ascending), and the last number handed to the writer.
  std::map<long, std::vector<long>> to_copy;
  std::map<long, long> last_written;
  // The blocks whose data were given without a compression chosen (the
  // output setting 0): the file is written in the compression of the
  // images it held.
  std::set<const Data_Block*> own_compression;
};

// Work of wib_read_ahead: what the reader of a foreign file prepares.
struct WibReadAhead {
  imagefile::Reader* reader;  // the reader that made it
  std::unique_ptr<imagefile::ReadAhead> work;
};

// One entry of the file table.
typedef struct Data_File {
  int Used = 0;
  std::string Name;
  FILE* Channel = nullptr;
  std::unique_ptr<char[]> Buffer;  // WibBufferSize bytes, the stream's buffer
  DFVersion Version;
  unsigned long BlockBoundary = BLOCK_BOUNDARY;
  DFFlags Flags;
  DBlock* GeneralBlock = nullptr;
  DBlock* ActiveBlock = nullptr;
  unsigned long NextSequenceNumber = 1;
  DBlock* LastBlockInFile = nullptr;
  DChain* ChainList = nullptr;
  KeyIndex<DChain, 1> ChainIndex;
  // Where locating the file's blocks stopped at a block that could not be
  // read (the file ends there for the library) and why; empty: nowhere.
  unsigned long DamagePos = 0;
  std::string DamageReason;
  DiskFile Disk;
  std::unique_ptr<ForeignFile> Foreign;  // a file of another format; none for Wib and BSL
} DFile;

// Header lists (program side, independent of files).
typedef struct Header_Element_Flags {
  uint16_t Read = 0;
} HEFlags;

typedef struct Header_Element {
  std::string Key;
  std::string Value;  // decoded text
  HEFlags Flags;
  KeyRank Rank;              // of Key, for the index of the list's elements
  short KeyOrderClass = -1;  // as for symbols
  Header_Element* KeyOrderNext = nullptr;
  Header_Element* Previous = nullptr;
  Header_Element* Next = nullptr;
} HElement;

typedef struct Header_List {
  std::string Key;  // the list's name
  HElement* ElementRoot = nullptr;
  KeyIndex<HElement, 1> ElementIndex;
  // Ordered walk, as for the symbols of a block.
  short KeyOrderNo = 0;
  HElement* KeyOrderNextElement = nullptr;
  bool KeyOrderStale = true;
  Header_List* Previous = nullptr;
  Header_List* Next = nullptr;
} HList;

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------

// The file table (wibio_model.cpp).  Initialise it with init_file_table
// before the first use.
extern DFile FileTable[WibMaxFiles];

// Output settings (wibio_types.cpp), changed by the wib_set_... functions.
struct WibOutputSettings {
  long data_type_out = 0;
  long data_compression_out = 0;
  long data_value_offset_out = 0;
  long bsl_input_byteorder = 0;
  long max_line_width = MAX_LINE_WIDTH;
  unsigned long minimum_headersize_out = MINIMUM_HEADERSIZE_OUT;
  int write_general_block = 0;
  int write_headersize = 1;
};
extern WibOutputSettings wib_settings;

// Debug switch of the library (wibio_debug).
extern int WIBIO_debug;

// ---------------------------------------------------------------------------
// Key comparison (wibio_model.cpp)
// ---------------------------------------------------------------------------

// Orders every list of the module (negative, 0, positive):
//   sortmode 0: case kept; 1: case ignored; 2: numeric keys (block keys).
// Keys beginning with "WIB_" (any case) sort first; white space and control
// characters are ignored; at most WibMaxKeyLen characters count; a
// continuation key K~n sorts directly after K.  Another sortmode ends the
// program.
int compare_keys(const char* key1, const char* key2, int sortmode);
// Continuation depth of a key: 0 without '~', n for "K~n" with n a positive
// decimal number, -1 otherwise.
long continuation_depth(const char* key);
// 1 if key begins with "WIB_" in any case.
int is_format_key(const char* key);
// 1 if key begins with exactly "WIB_".
int is_format_key_exact(const char* key);
// Reduced key as for identity: at most WibMaxKeyLen characters, graphic
// characters only, upper case.  With stop_at_continuation the reduction
// ends at the '~' of a key of depth 1 or more.
std::string reduce_key(const char* key, int stop_at_continuation);

// ---------------------------------------------------------------------------
// File table and lists (wibio_model.cpp)
// ---------------------------------------------------------------------------

// Initialises the table once (every entry as after closing).
void init_file_table();
// Resets an entry as at initialisation (unused, version 2.40, boundary 512,
// NoGeneralHeader from the general block switch, next sequence number 1).
// Releases the stream buffer; chains and the stream must be freed first.
void reset_data_file(DFile* file);

int search_data_chain(DFile* file, const char* ChainKey, DChain** pchain);
int insert_data_chain(DFile* file, const char* ChainKey, DChain** pchain);
int search_data_block(DChain* chain, const char* BlockKey, DBlock** pblock);
int insert_data_block(DChain* chain, const char* BlockKey, DBlock** pblock);
// The last block of a chain: the one of the largest block key (null when
// the chain has none).
DBlock* last_data_block(DChain* chain);

int search_symbol(DBlock* block, const char* Key, SElement** psymbol);
// Sorted insert, or replacement of the value of an existing symbol (the key
// text stays as first stored).
int insert_symbol(DBlock* block, const char* Key, const char* Value, SElement** psymbol);
// Removes an existing symbol of Key and inserts a new one at the head.
int insert_symbol_root(DBlock* block, const char* Key, const char* Value, SElement** psymbol);
// Overwrites the value of an existing symbol, padded with spaces to its
// present ValLen; fails when the symbol is missing or the value longer.
int update_symbol(DBlock* block, const char* Key, const char* Value, SElement** psymbol);
// Unlink and free a symbol; *pnext (may be null) receives its successor.
int remove_symbol(DBlock* block, const char* Key, SElement** pnext);
int delete_symbol(DBlock* block, SElement* symbol, SElement** pnext);

// Stores a decoded value under BaseKey as one or more symbols (K, K~1, ...),
// deletes stale continuation symbols and keeps the text stored as the base
// symbol's decoded text.  A value that needs continuation parts its key
// cannot have is stored as far as the key can hold it (split_value).
// Values are encoded for writing with the module's maximum line width,
// except that soft line breaks never go into the values of format keys
// (block IDs, chain keys and sizes are read as raw values) nor into a value
// stored with soft_breaks false.
int insert_string(DBlock* block, const char* BaseKey, const char* String, SElement** psymbol,
                  bool soft_breaks = true);
// Builds base->String from base's value and the continuation symbols that
// follow it; *pnext (may be null) receives the first symbol after them.
int update_string(SElement* base, SElement** pnext);
// search_symbol, then update_string.
int search_string(DBlock* block, const char* BaseKey, SElement** psymbol);
// search_string in block, then, for keys not beginning with exactly "WIB_",
// in the general block of block's file.
int search_general(DBlock* block, const char* Key, SElement** psymbol);
// Removes the symbol of Key and its continuation symbols.
int remove_string(DBlock* block, const char* Key);
// Deletes, starting at symbol, the run of continuation symbols (depth >= 1)
// of the same base key as symbol.
int delete_continuationkeys(DBlock* block, SElement* symbol);

// Ordered walk over a block's symbols in output order (format keys at the
// head, then by the key order table, then the rest).  Every change of the
// symbol list resets the walk (the walk is cleared when it goes on next).
void clear_key_order(DBlock* block);
SElement* next_ordered_symbol(DBlock* block);
// The key order table and whether a key matches one of its patterns.
extern const char* const keyorder_DefaultTable[];
extern const int keyorder_DefaultTableSize;  // 38
int keyorder_match(const char* pattern, const char* key);

// Freeing.  free_block_data / free_block_dim release Data / DataDim unless
// the caller owns them and clear the fields.
void free_block_data(DBlock* block);
void free_block_dim(DBlock* block);
int free_symbol_list(DBlock* block);
int free_data_block_list(DChain* chain);
int free_data_chain_list(DFile* file);
// Chains, then the stream is closed, buffer and name freed, entry reset.
int free_data_file(DFile* file);

// Header lists.
HList* header_list_root();
int search_header_list(const char* header_key, HList** plist);
// Finds or creates a list.
int insert_header_list(const char* header_key, HList** plist);
int search_header_element(HList* list, const char* Key, HElement** pelement);
// Sorted insert, or replacement of an existing element's value.
int insert_header_element(HList* list, const char* Key, const char* Value, HElement** pelement);
int remove_header_element(HList* list, const char* Key);
int free_header_element_list(HList* list);
// Ordered walk over a header list (same order as for block symbols).
void clear_header_key_order(HList* list);
HElement* next_ordered_element(HList* list);

// ---------------------------------------------------------------------------
// Header syntax, values, layout (wibio_format.cpp)
// ---------------------------------------------------------------------------

// Looks for a block start at the stream's position: optional CR, optional
// LF, '{'.  1: found (stream after '{'); 0: end of file; -1: any other
// character.
int check_start(FILE* channel);

// Results of reading header symbols.
enum WibReadResult { WibReadOk = 0, WibReadBad = -1, WibReadNoMemory = -2 };
// Reads the symbols of a header from the stream (positioned after '{') into
// block.  With wib_keys_only the reader stops at the first key that does not
// begin with "WIB_" (any case) and leaves the stream at that key.  Damaged
// headers print their message on standard error and give WibReadBad.
int get_symbol_list(FILE* channel, DBlock* block, int wib_keys_only);

// Value encoding.  escape_value: CR, LF, ';', '\', '{', '}' as two-character
// escapes.  quote_value: quotes an empty text or one that starts or ends
// with white space or '"'.  break_lines: soft line breaks for a maximum line
// width W (0: none) after a key of keylen characters.  decode_value: the
// reader's decoding of a raw value.
std::string escape_value(const std::string& value);
std::string quote_value(const std::string& escaped);
std::string break_lines(const std::string& stored, long W, size_t keylen);
std::string decode_value(const std::string& raw);

// One stored part of a value: key and stored text.
struct ValuePart {
  std::string Key;
  std::string Value;
};
// Splits a decoded value into continuation parts K, K~1, ... and encodes
// each for writing with line width W.  When the value needs parts that K
// cannot have (K contains '~', or K~n would be longer than WibMaxKeyLen),
// the parts that K can have are kept and the rest of the value is dropped;
// *pkept (if given) receives the number of characters of S stored.
// Returns 0.
int split_value(const char* K, const std::string& S, long W, std::vector<ValuePart>& parts,
                size_t* pkept = nullptr);

// n rounded up to a multiple of boundary (n itself for a boundary of 0 or
// 1; ULONG_MAX when the multiple would not fit).
unsigned long round_up(unsigned long n, unsigned long boundary);
// Net header length N of the block's symbols: everything but the padding.
unsigned long net_header_length(const DBlock* block);
// Computes TextLen (max(N, minimum) rounded up to the boundary) and PadLen,
// and writes TextLen into "WIB_HeaderSize" when headersize_key is set and the
// block has that symbol.  A block whose place is fixed keeps its TextLen and
// fails when the header does not fit (the minimum does not apply to it).
// Returns 0 or -1.
int header_layout(DBlock* block, unsigned long minimum, unsigned long boundary,
                  int headersize_key);
// The header text of the block as written at block->TextPos: "{\r\n", the
// symbols in output order (recording KeyPos and ValPos), the padding of
// PadLen bytes and "\r\n}\n".  A key beginning with '#' is written after a
// space, so that it is not read back as a comment line.
int header_text(DBlock* block, std::string& text);
// Appends PadLen bytes of padding (rows of PAD_WIDTH spaces ended by CR LF).
void pad_spaces(std::string& text, unsigned long PadLen);

// Finds the end of a header that starts at TextPos: "\r\n}\n" ending at a
// multiple of the boundary B (B >= 4), else the first '}' followed by LF or
// CR LF.  *pBinaryPos receives the position after the LF.  0, -1 when there
// is no end marker, or -2 when the stream could not be positioned (a read
// error leaves the stream's error indicator set).
int find_header_end(FILE* channel, unsigned long TextPos, unsigned long B,
                    unsigned long* pBinaryPos);

// Chain key of a memory number: "General" for 0; for n >= 1 the raw value
// of "WIB_DataKey-n" in the file's general block if present; otherwise
// Image.Psd, Image.Psd.n, Image.Error, Image.Error.n.
int data_chain_key(const DFile* file, long DataChain, std::string& ChainKey);
// Block key of a block number: "%ld", or "All" for memory 0.
int data_block_key(long DataNumber, long DataChain, std::string& BlockKey);
// Block ID "%s.%s" (block key, chain key) in a module buffer that the next
// call overwrites.
const char* block_id(const DBlock* block);
// Splits a block ID at its first '.'; -1 when a part is missing.
int split_block_id(const char* id, std::string& BlockKey, std::string& ChainKey);
// The key under which a data block stores its block key for readers of
// version 1.x: the chain key less a final ".Psd" (any case).
std::string v1_block_key_name(const char* ChainKey);
// "HeaderID" value "EH:%6lu:%6u:%6u" with zeros for spaces.
std::string header_id(unsigned long SequenceNumber);
// Format version text <-> record.
DFVersion parse_version(const char* text);
std::string version_text(DFVersion version);
int compare_versions(DFVersion a, DFVersion b);

// ---------------------------------------------------------------------------
// Typed header values of a block, with general-block defaults
// (wibio_values.cpp)
// ---------------------------------------------------------------------------

// Leading decimal digits of text (none: 0; too large: ULONG_MAX).
unsigned long str2unsigned(const char* text);
// Integer expression value of a key: 0, or -1 when the key is missing or
// its value is no integer (*perrval, may be null, receives the
// expression error value, 0 for a missing key).
int header_value_long(DBlock* block, const char* Key, long* pValue, int* perrval);
// Unsigned decimal value of a key: 0, or -1 when missing.
int header_value_unsigned(DBlock* block, const char* Key, unsigned long* pValue);
// Dimensions from "Dim_1", "Dim_2", ...: dim[0] = n, dim[1..n] = sizes.
// -1 when there is no "Dim_1", a size is no integer or there are more than
// WibMaxDimensions sizes (message printed).
int read_data_dim(DBlock* block, std::vector<long>& dim);
// Data description keys with their defaults.
struct DataDescription {
  long DataType = FloatValue;
  long ByteOrder = HighByteFirst;
  long Compression = UnCompressed;
  long DataValueOffset = 0;
  long DataRasterConfiguration = 1;
};
void read_data_description(DBlock* block, DataDescription* description);

// ---------------------------------------------------------------------------
// Conversion (wibio_types.cpp)
// ---------------------------------------------------------------------------

// One converter per destination machine type; In may equal Out.
int Convert2UnsignedShort(void* Out, const void* In, long ValueOffset, long MachineTypeIn,
                          size_t DataCount);
int Convert2Short(void* Out, const void* In, long ValueOffset, long MachineTypeIn,
                  size_t DataCount);
int Convert2Integer(void* Out, const void* In, long ValueOffset, long MachineTypeIn,
                    size_t DataCount);
int Convert2Long(void* Out, const void* In, long ValueOffset, long MachineTypeIn,
                 size_t DataCount);
int Convert2Float(void* Out, const void* In, long ValueOffset, long MachineTypeIn,
                  size_t DataCount);
int Convert2Double(void* Out, const void* In, long ValueOffset, long MachineTypeIn,
                   size_t DataCount);

// Byte size of a data array: product of dim times size; -1 on overflow or
// for a bad dimension array.
int array_bytes(const long* dim, size_t size, size_t* pbytes);

// ---------------------------------------------------------------------------
// Files (wibio_open.cpp, wibio_bsl.cpp, wibio_read.cpp, wibio_write.cpp,
// wibio_close.cpp)
// ---------------------------------------------------------------------------

// Opening modes.
constexpr const char* Read = "read";
constexpr const char* Old = "old";
constexpr const char* New = "new";
constexpr const char* Any = "any";
constexpr const char* Temp = "temp";

// Stores an error value through pErrorValue and its status (status_error
// for every value but RoutineSucceeded) through pstatus; both may be null.
void set_result(int* pErrorValue, int* pstatus, int errval);

// The used file table entry of a stream; null with *perrval InvalidStream
// (stream outside 0..WibMaxFiles-1) or NoFileOpen (entry unused).
DFile* used_file(long stream, int* perrval);

// Takes the first unused entry of the file table, resets it, marks it used
// and copies the name: its stream number, or -1 when none is left.
long take_file_entry(const char* fname);
// Creates the general block in memory (chain "General", block "All", the
// chain key definition of memory 1) and makes it the active block; internal
// for files without general header on disk and temporary files.  0 or -1.
int create_general_block(DFile* file);

// A usable block boundary from the text of "WIB_BlockBoundary": values from
// 1 to MAX_BLOCK_BOUNDARY; 0, garbage and larger values give 1 with
// *pvalid (may be null) 0.
#define MAX_BLOCK_BOUNDARY (1UL << 24)
unsigned long block_boundary_value(const char* text, int* pvalid);
// Seeks to an absolute position; -1 for positions beyond the range of a
// stream position or a failing seek.
int seek_to(FILE* channel, unsigned long position);
// Whether the symbols of a header, read up to stream position symbols_end,
// end exactly at its end marker (BinaryPos is the position after it).
bool header_ends_at(long symbols_end, unsigned long BinaryPos);
// Size of the file behind a stream (the stream position is kept); -1 when
// unknown.
long stream_size(FILE* channel);

// File error or warning report on standard error: the message, the file
// name, the position and the ID of the last block located.
void print_file_report(const DFile* file, unsigned long position, const char* message,
                       int warning);
// "<prefix> <what>: <the system's reason for err>" on standard error.
void print_system_error(const char* prefix, const char* what, int err);

// The file on disk (wibio_disk.cpp).  Messages go to standard error, with
// the system's reason.
//
// What a name that is no regular file stands for ("a directory", "a pipe
// (FIFO)", ...); null for a regular file.
const char* special_kind(mode_t m);
// The used entry of the file table, other than file (may be null), that has
// the file of st open; null when there is none.
const DFile* open_elsewhere(const DFile* file, const struct stat& st);
// Records the device and inode of st as the entry's file.
void identify(DFile* file, const struct stat& st);
// Opens the named file for writing and locks it: the descriptor in *pfd,
// or an error value (message printed).  With create a file that does not
// exist is made (file->Disk.Created).  Only a regular file is written, and
// none that another entry of the table has open (under whatever name):
// both are refused before the file is opened for writing
// (CouldNotOpenFile, IncompatibleOpeningModes), as is a file another
// process has locked (CouldNotOpenFile).  Opening never waits for the other
// end of a pipe.  The name is looked up again once the lock is held, so
// that the lock is on the file the name stands for, not on one that was
// replaced meanwhile.
int open_locked(DFile* file, const char* fname, bool create, int* pfd);
// Makes the scratch file beside the file fname stands for (symbolic links
// followed), with that file's owner and permissions (target_st; null when
// there is no such file yet), for a file that is built whole and renamed
// over it when it is closed (file->Disk.Target, file->Disk.TempName): its
// descriptor in *pfd, locked, or an error value (message printed).  A
// scratch file that another run holds locked refuses the opening; one left
// by a run that was killed is replaced.
int make_scratch_beside(DFile* file, const char* fname, const struct stat* target_st, int* pfd);
// Unpacks a compressed file into a scratch stream, the entry's channel: 0
// or an error value (message printed).  Its first header is judged while
// it is unpacked, so that a file that is no Wib file is not unpacked in
// full.
int unpack_compressed(DFile* file, const char* fname, int method);

// Syncs the directory that holds name, so that a new, renamed or removed
// entry outlives a crash (wibio_close.cpp): 0 or CouldNotCloseFile (message
// printed).
int sync_directory(const std::string& name);

// Rewriting a block in place (wibio_undo.cpp): the old bytes are copied
// beside the file before the block is written over, and put back when the
// rewrite fails or is interrupted.
//
// The name of the copy for the file fname (symbolic links followed).
std::string undo_name(const char* fname);
// Puts back the old bytes of a complete copy named name into the file fd
// is open on, syncs it and removes the copy (a copy cut short is removed
// only): 1 when bytes were put back, 0 when there was nothing to put back,
// -1 on a failure (message printed).
int undo_restore(int fd, const std::string& name);
// Copies the len bytes at pos of the file (fewer at its end) and its size
// into file->Disk.UndoName and syncs the copy: 0 or -1 (message printed).
int undo_save(DFile* file, unsigned long pos, unsigned long len);
// After the block was written in place: syncs the file and removes the
// copy.  0 or -1 (message printed; the copy stays, to be put back).
int undo_finish(DFile* file);
// After a failed rewrite: drops what is buffered and puts the old bytes
// back.
void undo_after_failure(DFile* file);
// Before a file is read: a copy left by a rewrite that did not finish is
// put back when no writer is at work.  0, or -1 when it cannot be (message
// printed).
int undo_for_reader(const char* fname);

// Releases what an entry holds on disk besides its stream (wibio_close.cpp):
// closes the lock and scratch descriptors and removes a scratch file that
// did not replace its target.  0, or -1 when a descriptor could not be
// closed.
int release_disk_file(DFile* file);

// Presents a BSL file as a read-only Wib file (wibio_bsl.cpp): the stream
// number, or with *perrval set -1, or the stream number it was to have when
// the header cannot be read (CannotOpenAsBslFile); the entry of a failed
// open is released again.
long open_as_bsl_file(const char* fname, const char* mode, int* perrval);

// Takes an entry for a file whose blocks keep their headers in memory (BSL
// files, files of other formats; wibio_driver.cpp): the stream number, with
// NoGeneralHeader set and the general block made, or -1 with *perrval
// (NoMoreStreamsAvailable, ErrorCreatingGeneralBlock; no entry is kept).
long take_presented_entry(const char* fname, int* perrval);
// Blocks whose headers live in memory (wibio_driver.cpp): block number of
// memory, its header values (format keys and the data description keys
// among them are left out), then "Dim_1", ... from dim (dim[0] = n), the
// data type, byte order, raster configuration (when not 1) and compression.
// The data are not loaded (DataExternal).  0 or -1.
int present_block(DFile* file, long memory, long number, const std::vector<long>& dim,
                  long data_type, long byte_order, long raster, long compression,
                  const imagefile::HeaderValues& header, DBlock** pblock);

// Files of other formats (wibio_driver.cpp).
//
// The formats the library knows: those built into it and those added with
// add_image_format (tests add formats of their own).
const std::vector<const imagefile::Format*>& image_formats();
void add_image_format(const imagefile::Format* format);
// The format that recognises the n bytes at the start of a file, or null.
const imagefile::Format* format_of_start(const unsigned char* start, size_t n);
// The format that writes a file named name, or null (a Wib file).
const imagefile::Format* format_of_name(const std::string& name);
// A name that a format writes whose component this build lacks: the
// format's name ("HDF5"), else null.
const char* missing_format_of_name(const std::string& name);
// A file whose n bytes at start show the signature of a format whose
// component this build lacks: the format's name ("HDF5"), else null.
const char* missing_format_of_start(const unsigned char* start, size_t n);
// Opens fname, the file path (with part: "NAME::part"), through format:
// for reading (modes "read" and "old" of a file the format recognises:
// read only) or, writable, for an output name the format writes ("new",
// "any", "old").  The stream number, or -1 with *perrval (message printed;
// the entry of a failed open is released).
long open_as_foreign_file(const char* fname, const std::string& path, const std::string& part,
                          const imagefile::Format* format, const char* mode, bool writable,
                          int* perrval);
// Reads the data of a block of a file of another format into dest (L
// bytes): 0 or CouldNotGetBinaryArray (message printed).
int foreign_read(DFile* file, DBlock* block, void* dest, size_t L);
// Records the memory and number of a block opened for writing.
void foreign_address(DFile* file, DBlock* block, long memory, long number);
// Records whether the data given to a block came with a compression chosen
// (the output setting, not 0) or are to keep the file's own.
void foreign_compression(DFile* file, DBlock* block, bool chosen);
// Hands a block to the writer (the general block is kept for the file's
// start): 0 or -1 (message printed).
int foreign_put_block(DFile* file, DBlock* block);
// Completes the file built beside a file of another format (the images
// held copied, the writer finished and synced): 0 with file->Disk.TempName
// still to be renamed over the target, or an error value (message printed).
// A file read only, or one nothing was written into, has nothing to do.
int foreign_finish(DFile* file);

// The chain of a memory number and (pblock not null) the block of a block
// number: 0, or MissingKeyDefinition, or CouldNotFindHeader when missing.
int find_data_block(DFile* file, long DataNumber, long DataChain, DChain** pchain,
                    DBlock** pblock);
// Opening a block of a stream for reading (open_read_block) or writing
// (open_write_block): writes and releases another active block of the file,
// loads the header of a block that is on disk and makes the block active.
// 0 with *pblock, or an error value (CouldNotFindHeader for a missing block
// when reading).
int open_read_block(long stream, long DataNumber, long DataChain, DFile** pfile, DBlock** pblock);
int open_write_block(long stream, long DataNumber, long DataChain, DFile** pfile,
                     DBlock** pblock);
// Loads the header symbols of a block from disk: 0, or ReadDataError.
int get_data_header(DFile* file, DBlock* block);
// Loads the header of a block that is not loaded: from disk when the block
// has a place there, else as an empty header.  0, or ReadDataError.
int load_header(DFile* file, DBlock* block);

// Loads the binary array of a block (dimensions and description from its
// header) into buffer (buflen bytes), or into an array of the library: 0 or
// an error value.  must_use_buffer: the data must go into buffer.
int get_binary_array(DBlock* block, void* buffer, size_t buflen, int must_use_buffer);
// Brings the loaded data of a block into machine order, raster
// configuration 1 and MachineType with the value offset added, into buffer
// if given: 0 or an error value.
int renorm_data_array(DBlock* block, void* buffer, size_t buflen, long MachineType);
// Copies dimensions into a caller's array of capacity dest[0]: -1 when a
// dimension beyond the capacity is not 1.
int copydim(long* dest, const long* src);

// Writes the active block of a file if it changed and releases it: 0 or an
// error value.  A block that cannot be written is marked bad; it is released
// all the same, so that it keeps no pointer to the caller's data.
int disk_write_block(DFile* file);
// Puts one block on disk (sync_data_block, flush_data_block,
// update_general): 0 or -1 (the block is then marked bad).
int put_data_block(DFile* file, DBlock* block);
int sync_data_block(DFile* file, DBlock* block);
int flush_data_block(DFile* file, DBlock* block);
int update_general(DFile* file);
// Releases a block: its symbols and data unless they are internal or it is
// the general block.
void release_data_block(DBlock* block);

#endif
