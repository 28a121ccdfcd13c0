// wibio model: the file table, key comparison, the sorted lists of chains,
// blocks, symbols and header lists with their indexes, the ordered walk and
// freeing.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wibio_internal.h"

DFile FileTable[WibMaxFiles];

namespace {

bool FileTableInit = false;
HList* HeaderListRoot = nullptr;

KeyRank stored_rank(const char* key);

// ---------------------------------------------------------------------------
// Doubly linked lists (every record has Previous and Next)
// ---------------------------------------------------------------------------

// Links node between prev and next, neighbours in the list (null: its
// start or end).
template <typename T>
void link_between(T*& head, T* node, T* prev, T* next) {
  node->Previous = prev;
  node->Next = next;
  if (prev)
    prev->Next = node;
  else
    head = node;
  if (next) next->Previous = node;
}

// Links node before pos (pos null: at the end).  For the lists of header
// lists, which have no index.
template <typename T>
void link_before(T*& head, T* node, T* pos) {
  if (pos) return link_between(head, node, pos->Previous, pos);
  T* last = head;
  while (last && last->Next) last = last->Next;
  link_between(head, node, last, static_cast<T*>(nullptr));
}

template <typename T>
void unlink(T*& head, T* node) {
  if (node->Previous)
    node->Previous->Next = node->Next;
  else
    head = node->Next;
  if (node->Next) node->Next->Previous = node->Previous;
  node->Previous = node->Next = nullptr;
}

// ---------------------------------------------------------------------------
// Indexed lists: a list head and its KeyIndex (wibio_internal.h says which
// invariant keeps the two in step)
// ---------------------------------------------------------------------------

// The node of a key (of its rank), or null.
template <typename T, int M>
T* indexed_find(const KeyIndex<T, M>& index, const KeyRank& rank) {
  if (index.found && compare_ranks(index.found->Rank, rank, M) == 0) return index.found;
  auto it = index.nodes.find(rank);
  if (it == index.nodes.end()) return nullptr;
  index.found = *it;
  return *it;
}

// The first node of the list that sorts after rank: the place of a new key.
template <typename T, int M>
T* indexed_place(T* head, const KeyIndex<T, M>& index, const KeyRank& rank) {
  if (index.order == KeysSorted || (index.order == FormatHeadUnsorted && !rank.format)) {
    auto it = index.nodes.upper_bound(rank);
    return it == index.nodes.end() ? nullptr : *it;
  }
  // A format key among format keys out of order: the walk ends at the
  // first key that is no format key at the latest (it sorts after rank).
  for (T* e = head; e; e = e->Next)
    if (compare_ranks(e->Rank, rank, M) > 0) return e;
  return nullptr;
}

// Links node (its Rank set, its key not in the list) before pos (null: at
// the end).  -1 when the index cannot grow; the list is then unchanged.
template <typename T, int M>
int indexed_link(T*& head, KeyIndex<T, M>& index, T* node, T* pos) {
  try {
    if (!index.nodes.insert(node).second) return -1;  // the key is there already
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (pos) {
    link_between(head, node, pos->Previous, pos);
  } else {
    link_between(head, node, index.tail, static_cast<T*>(nullptr));
    index.tail = node;
  }
  return 0;
}

template <typename T, int M>
void indexed_unlink(T*& head, KeyIndex<T, M>& index, T* node) {
  index.nodes.erase(node);
  if (index.found == node) index.found = nullptr;
  if (index.tail == node) index.tail = node->Previous;
  unlink(head, node);
  if (!head) index.order = KeysSorted;
}

// Forgets all nodes (the caller frees them).
template <typename T, int M>
void indexed_clear(T*& head, KeyIndex<T, M>& index) {
  index.nodes.clear();
  index.found = nullptr;
  index.tail = nullptr;
  index.order = KeysSorted;
  head = nullptr;
}

// Finds the node of key, or creates it with init (which fills the new
// node's fields, its Rank too) at its sorted place.
template <typename T, int M, typename Init>
int find_or_insert(T*& head, KeyIndex<T, M>& index, const char* key, T** pnode, Init init) {
  T* node = indexed_find(index, stored_rank(key));
  if (!node) {
    node = new (std::nothrow) T;
    if (!node) return -1;
    try {
      init(node);
    } catch (const std::bad_alloc&) {
      delete node;
      return -1;
    }
    if (indexed_link(head, index, node, indexed_place(head, index, node->Rank))) {
      delete node;
      return -1;
    }
  }
  if (pnode) *pnode = node;
  return 0;
}

// Lists without index (the header lists themselves).
template <typename T, typename KeyOf>
T* find_key(T* head, const char* key, int sortmode, KeyOf key_of) {
  for (T* e = head; e; e = e->Next)
    if (compare_keys(key_of(e), key, sortmode) == 0) return e;
  return nullptr;
}

const char* list_key(const HList* l) { return l->Key.c_str(); }

uint16_t length16(size_t len) { return len > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(len); }

// Keys longer than WibMaxKeyLen are stored cut, with a warning.
std::string stored_key(const char* key, const char* where) {
  size_t len = strlen(key);
  if (len > WibMaxKeyLen) {
    fprintf(stderr, "\nWARNING%s: The length %zu | %lu of %10s... exceeds %d\n", where, len,
            static_cast<unsigned long>(len), key, WibMaxKeyLen);
    return std::string(key, WibMaxKeyLen);
  }
  return std::string(key);
}

// The rank of a key as stored (cut to WibMaxKeyLen characters): symbols,
// blocks and chains are found under the key they were stored with.
KeyRank stored_rank(const char* key) {
  if (strlen(key) <= WibMaxKeyLen) return key_rank(key);
  return key_rank(std::string(key, WibMaxKeyLen).c_str());
}

// ---------------------------------------------------------------------------
// Key reduction
// ---------------------------------------------------------------------------

// Graphic: neither white space nor a control character.  Bytes above 127
// (letters of other alphabets) count as graphic so that such keys stay
// distinct.
bool is_graphic(unsigned char c) { return c > 0x20 && c != 0x7F; }

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reduced key into buf (at least WibMaxKeyLen + 1 bytes); returns its length.
size_t reduce_into(const char* key, bool stop_at_tilde, bool upper, char* buf) {
  size_t n = 0;
  for (size_t i = 0; i < WibMaxKeyLen && key[i]; i++) {
    char c = key[i];
    if (stop_at_tilde && c == Continuation) break;
    if (!is_graphic(static_cast<unsigned char>(c))) continue;
    buf[n++] = upper ? upper_ascii(c) : c;
  }
  buf[n] = '\0';
  return n;
}

int sign_of(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Numeric comparison of reduced keys (sortmode 2).
int compare_numeric(const char* a, const char* b) {
  int sa = 1, sb = 1;
  if (*a == '+' || *a == '-') sa = (*a++ == '-') ? -1 : 1;
  if (*b == '+' || *b == '-') sb = (*b++ == '-') ? -1 : 1;
  if (sa != sb) return sa < sb ? -1 : 1;
  auto strip = [](const char* s) {
    if (!*s) return s;
    while (*s == '0') s++;
    return *s ? s : s - 1;  // a key of zeros becomes "0"
  };
  a = strip(a);
  b = strip(b);
  size_t la = strlen(a), lb = strlen(b);
  int cmp;
  if (la != lb) {
    // The shorter key is filled with '0' on the left: compare the longer
    // key's excess digits with '0' first.
    const char* longer = la > lb ? a : b;
    size_t excess = la > lb ? la - lb : lb - la;
    cmp = 0;
    for (size_t i = 0; i < excess && !cmp; i++)
      cmp = sign_of(static_cast<unsigned char>(longer[i]) - static_cast<unsigned char>('0'));
    if (la < lb) cmp = -cmp;
    if (!cmp) cmp = sign_of(strcmp(la > lb ? a + excess : a, la > lb ? b : b + excess));
  } else {
    cmp = sign_of(strcmp(a, b));
  }
  return sa * cmp;
}

}  // namespace

// ---------------------------------------------------------------------------
// Key comparison
// ---------------------------------------------------------------------------

long continuation_depth(const char* key) {
  const char* t = strchr(key, Continuation);
  if (!t) return 0;
  t++;
  if (!*t) return -1;
  long v = 0;
  for (; *t; t++) {
    if (*t < '0' || *t > '9') return -1;
    int d = *t - '0';
    if (v > (LONG_MAX - d) / 10) return -1;
    v = v * 10 + d;
  }
  return v > 0 ? v : -1;
}

int is_format_key(const char* key) {
  return key && strncasecmp(key, KFormatPrefix, 4) == 0;
}

int is_format_key_exact(const char* key) {
  return key && strncmp(key, KFormatPrefix, 4) == 0;
}

std::string reduce_key(const char* key, int stop_at_continuation) {
  char buf[WibMaxKeyLen + 1];
  bool stop = stop_at_continuation && continuation_depth(key) >= 1;
  reduce_into(key, stop, true, buf);
  return buf;
}

namespace {

KeyRank make_rank(const char* key, bool upper) {
  KeyRank r;
  r.format = static_cast<int8_t>(is_format_key(key));
  r.depth = continuation_depth(key);
  r.length = static_cast<uint8_t>(reduce_into(key, r.depth >= 1, upper, r.reduced));
  return r;
}

}  // namespace

KeyRank key_rank(const char* key) { return make_rank(key, true); }

int compare_ranks(const KeyRank& a, const KeyRank& b, int sortmode) {
  if (a.format != b.format) return a.format ? -1 : 1;
  int cmp = sortmode == 2 ? compare_numeric(a.reduced, b.reduced)
                          : sign_of(strcmp(a.reduced, b.reduced));
  if (cmp) return cmp;
  if (a.depth == b.depth) return 0;
  if (a.depth < 0) return 1;
  if (b.depth < 0) return -1;
  return a.depth < b.depth ? -1 : 1;
}

int compare_keys(const char* key1, const char* key2, int sortmode) {
  if (sortmode < 0 || sortmode > 2) {
    printf("ERROR: Unknown sortmode\n");
    exit(-1);
  }
  const bool upper = sortmode != 0;
  return compare_ranks(make_rank(key1, upper), make_rank(key2, upper), sortmode);
}

// ---------------------------------------------------------------------------
// File table
// ---------------------------------------------------------------------------

void reset_data_file(DFile* file) {
  file->Used = 0;
  file->Name.clear();
  file->Channel = nullptr;
  file->Buffer.reset();
  file->Version = DFVersion();
  file->BlockBoundary = BLOCK_BOUNDARY;
  file->Flags = DFFlags();
  file->Flags.NoGeneralHeader = wib_settings.write_general_block ? 0 : 1;
  file->GeneralBlock = nullptr;
  file->ActiveBlock = nullptr;
  file->NextSequenceNumber = 1;
  file->LastBlockInFile = nullptr;
  indexed_clear(file->ChainList, file->ChainIndex);
  file->DamagePos = 0;
  file->DamageReason.clear();
  file->Disk = DiskFile();
  file->Foreign.reset();
}

void init_file_table() {
  if (FileTableInit) return;
  for (DFile& file : FileTable) reset_data_file(&file);
  FileTableInit = true;
}

// ---------------------------------------------------------------------------
// Chains and blocks
// ---------------------------------------------------------------------------

int search_data_chain(DFile* file, const char* ChainKey, DChain** pchain) {
  DChain* chain =
      (file && ChainKey) ? indexed_find(file->ChainIndex, stored_rank(ChainKey)) : nullptr;
  if (pchain) *pchain = chain;
  return chain ? 0 : -1;
}

int insert_data_chain(DFile* file, const char* ChainKey, DChain** pchain) {
  if (pchain) *pchain = nullptr;
  if (!file || !ChainKey) return -1;
  return find_or_insert(file->ChainList, file->ChainIndex, ChainKey, pchain, [&](DChain* chain) {
    chain->ChainKey = stored_key(ChainKey, "");
    chain->ChainKeyLen = length16(strlen(ChainKey));
    chain->Rank = key_rank(chain->ChainKey.c_str());
    chain->File = file;
  });
}

int search_data_block(DChain* chain, const char* BlockKey, DBlock** pblock) {
  DBlock* block =
      (chain && BlockKey) ? indexed_find(chain->BlockIndex, stored_rank(BlockKey)) : nullptr;
  if (pblock) *pblock = block;
  return block ? 0 : -1;
}

int insert_data_block(DChain* chain, const char* BlockKey, DBlock** pblock) {
  if (pblock) *pblock = nullptr;
  if (!chain || !BlockKey) return -1;
  return find_or_insert(chain->BlockList, chain->BlockIndex, BlockKey, pblock, [&](DBlock* block) {
    block->BlockKey = stored_key(BlockKey, "");
    block->BlockKeyLen = length16(strlen(BlockKey));
    block->Rank = key_rank(block->BlockKey.c_str());
    block->Chain = chain;
  });
}

DBlock* last_data_block(DChain* chain) { return chain ? chain->BlockIndex.tail : nullptr; }

// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------

namespace {

// Every change of the symbol list restarts the ordered walk: it is cleared
// when it goes on next (clearing at every change would cost a pass over
// all symbols for each one inserted).
void symbols_changed(DBlock* block) { block->KeyOrderStale = true; }

// A new symbol, not yet linked.
SElement* new_symbol(DBlock* block, const char* Key, const char* Value) {
  SElement* s = new (std::nothrow) SElement;
  if (!s) return nullptr;
  try {
    s->Key = stored_key(Key, "");
    s->Value = Value;
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  s->KeyLen = length16(s->Key.size());
  s->ValLen = length16(s->Value.size());
  s->Rank = key_rank(s->Key.c_str());
  s->Block = block;
  return s;
}

// Same base key: both reduced up to the '~' of a continuation key.
bool same_base_key(const char* a, const char* b) {
  char ra[WibMaxKeyLen + 1], rb[WibMaxKeyLen + 1];
  reduce_into(a, continuation_depth(a) >= 1, true, ra);
  reduce_into(b, continuation_depth(b) >= 1, true, rb);
  return strcmp(ra, rb) == 0;
}

}  // namespace

int search_symbol(DBlock* block, const char* Key, SElement** psymbol) {
  SElement* s = nullptr;
  if (block && Key) {
    size_t len = strlen(Key);
    if (len > WibMaxKeyLen)
      fprintf(stderr, "\nWARNING (search_symbol): The length %zu | %lu of %10s... exceeds %d\n",
              len, static_cast<unsigned long>(len), Key, WibMaxKeyLen);
    s = indexed_find(block->SymbolIndex, stored_rank(Key));
  }
  if (psymbol) *psymbol = s;
  return s ? 0 : -1;
}

int insert_symbol(DBlock* block, const char* Key, const char* Value, SElement** psymbol) {
  if (psymbol) *psymbol = nullptr;
  if (!block || !Key) return -1;
  if (!Value) Value = "";
  SElement* s = indexed_find(block->SymbolIndex, stored_rank(Key));
  if (s) {
    try {
      s->Value = Value;
    } catch (const std::bad_alloc&) {
      return -1;
    }
    s->ValLen = length16(s->Value.size());
    s->String.clear();
  } else {
    s = new_symbol(block, Key, Value);
    if (!s) return -1;
    if (indexed_link(block->SymbolList, block->SymbolIndex, s,
                     indexed_place(block->SymbolList, block->SymbolIndex, s->Rank))) {
      delete s;
      return -1;
    }
  }
  symbols_changed(block);
  if (psymbol) *psymbol = s;
  return 0;
}

int insert_symbol_root(DBlock* block, const char* Key, const char* Value, SElement** psymbol) {
  if (psymbol) *psymbol = nullptr;
  if (!block || !Key) return -1;
  SElement* s = new_symbol(block, Key, Value ? Value : "");
  if (!s) return -1;
  KeyIndex<SElement, 1>& index = block->SymbolIndex;
  auto old = index.nodes.find(s->Rank);
  if (old != index.nodes.end()) {
    // The new symbol takes the old one's entry of the index (same rank), so
    // that nothing can fail once the old symbol is gone.
    SElement* replaced = *old;
    auto entry = index.nodes.extract(old);
    entry.value() = s;
    delete_symbol(block, replaced, nullptr);
    index.nodes.insert(std::move(entry));
  } else {
    try {
      index.nodes.insert(s);
    } catch (const std::bad_alloc&) {
      delete s;
      return -1;
    }
  }
  // At the head: the list stays sorted only when the new key sorts first.
  SElement* head = block->SymbolList;
  if (head && compare_ranks(s->Rank, head->Rank, 1) > 0)
    index.order = s->Rank.format && index.order != KeysUnsorted ? FormatHeadUnsorted : KeysUnsorted;
  else if (head && !s->Rank.format && index.order != KeysSorted)
    index.order = KeysUnsorted;
  s->Previous = nullptr;
  s->Next = head;
  if (head)
    head->Previous = s;
  else
    index.tail = s;
  block->SymbolList = s;
  symbols_changed(block);
  if (psymbol) *psymbol = s;
  return 0;
}

int update_symbol(DBlock* block, const char* Key, const char* Value, SElement** psymbol) {
  if (psymbol) *psymbol = nullptr;
  if (!block || !Key) return -1;
  if (!Value) Value = "";
  SElement* s = indexed_find(block->SymbolIndex, stored_rank(Key));
  if (!s) return -1;
  size_t len = strlen(Value);
  if (len > s->Value.size()) return -1;
  // Same length as before, so that the value can be rewritten in place.
  for (size_t i = 0; i < s->Value.size(); i++) s->Value[i] = i < len ? Value[i] : ' ';
  s->String.clear();
  if (psymbol) *psymbol = s;
  return 0;
}

int delete_symbol(DBlock* block, SElement* symbol, SElement** pnext) {
  if (pnext) *pnext = nullptr;
  if (!block || !symbol) return -1;
  SElement* next = symbol->Next;
  indexed_unlink(block->SymbolList, block->SymbolIndex, symbol);
  delete symbol;
  symbols_changed(block);
  if (pnext) *pnext = next;
  return 0;
}

int remove_symbol(DBlock* block, const char* Key, SElement** pnext) {
  if (pnext) *pnext = nullptr;
  if (!block || !Key) return -1;
  SElement* s = indexed_find(block->SymbolIndex, stored_rank(Key));
  if (!s) return -1;
  return delete_symbol(block, s, pnext);
}

int delete_continuationkeys(DBlock* block, SElement* symbol) {
  if (!block) return -1;
  if (!symbol || continuation_depth(symbol->Key.c_str()) < 1) return 0;
  std::string base = symbol->Key;
  while (symbol && continuation_depth(symbol->Key.c_str()) >= 1 &&
         same_base_key(symbol->Key.c_str(), base.c_str())) {
    SElement* next;
    delete_symbol(block, symbol, &next);
    symbol = next;
  }
  return 0;
}

int update_string(SElement* base, SElement** pnext) {
  if (pnext) *pnext = nullptr;
  if (!base) return -1;
  SElement* s = base->Next;
  try {
    base->String = decode_value(base->Value);
    long depth = continuation_depth(base->Key.c_str());
    if (depth >= 0) {
      // Parts K~1, K~2, ... in sequence; a gap ends the value.
      for (long expected = depth + 1;
           s && continuation_depth(s->Key.c_str()) == expected &&
           same_base_key(s->Key.c_str(), base->Key.c_str());
           s = s->Next, expected++)
        base->String += decode_value(s->Value);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (pnext) *pnext = s;
  return 0;
}

int search_string(DBlock* block, const char* BaseKey, SElement** psymbol) {
  SElement* s;
  if (search_symbol(block, BaseKey, &s) || update_string(s, nullptr)) {
    if (psymbol) *psymbol = nullptr;
    return -1;
  }
  if (psymbol) *psymbol = s;
  return 0;
}

int search_general(DBlock* block, const char* Key, SElement** psymbol) {
  if (search_string(block, Key, psymbol) == 0) return 0;
  if (!block || !Key || is_format_key_exact(Key)) return -1;
  DBlock* general = (block->Chain && block->Chain->File) ? block->Chain->File->GeneralBlock : nullptr;
  if (!general || general == block) return -1;
  return search_string(general, Key, psymbol);
}

int insert_string(DBlock* block, const char* BaseKey, const char* String, SElement** psymbol,
                  bool soft_breaks) {
  if (psymbol) *psymbol = nullptr;
  if (!block || !BaseKey) return -1;
  if (!String) String = "";
  std::vector<ValuePart> parts;
  const long W = soft_breaks && !is_format_key(BaseKey) ? wib_settings.max_line_width : 0;
  try {
    const std::string value(String);
    size_t kept = 0;
    if (split_value(BaseKey, value, W, parts, &kept) || parts.empty()) return -1;
    SElement *base = nullptr, *last = nullptr;
    for (const ValuePart& part : parts) {
      if (insert_symbol(block, part.Key.c_str(), part.Value.c_str(), &last)) return -1;
      if (!base) base = last;
    }
    // Parts left from a longer earlier value.
    SElement* stale = last->Next;
    if (stale && continuation_depth(stale->Key.c_str()) >= 1 &&
        same_base_key(stale->Key.c_str(), base->Key.c_str()))
      delete_continuationkeys(block, stale);
    base->String.assign(value, 0, kept);
    if (psymbol) *psymbol = base;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int remove_string(DBlock* block, const char* Key) {
  SElement* next;
  if (remove_symbol(block, Key, &next)) return -1;
  if (next && continuation_depth(next->Key.c_str()) >= 1 && same_base_key(next->Key.c_str(), Key))
    delete_continuationkeys(block, next);
  return 0;
}

// ---------------------------------------------------------------------------
// Ordered walk
// ---------------------------------------------------------------------------

const char* const keyorder_DefaultTable[] = {
    "ByteOrder", "DataType",    "DataRasterConfiguration",
    "Dim_*",     "Title",       "Time",
    "Intensity*", "ExposureTime", "Dummy",
    "DDummy",    "Offset_*",    "Center_*",
    "BSize_*",   "PSize_*",     "Sample*",
    "WaveLength", "DetectorRotation_*", "Projection*",
    "Raster*",   "AxisType_*",  "Norm*",
    "Attenuator*", "Detector*", "Experiment*",
    "Gestion*",  "Machine*",    "Monitor*",
    "Msensi*",   "Optics*",     "Proposal*",
    "Psic*",     "Session*",    "Pslit*",
    "Slit*",     "Station*",    "History-*",
    "HS32*",     "H*"};
const int keyorder_DefaultTableSize =
    static_cast<int>(sizeof keyorder_DefaultTable / sizeof keyorder_DefaultTable[0]);

namespace {

// Wildcard match of a pattern of the key order table against a reduced
// key, with backtracking to the last '*'.
bool match_reduced(const char* pattern, const char* k) {
  const char* p = pattern;
  const char* s = k;
  const char *star = nullptr, *mark = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      mark = s;
    } else if (*p && upper_ascii(*p) == *s) {
      p++;
      s++;
    } else if (star) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (*p == '*') p++;
  return *p == '\0';
}

// The first pattern of the key order table that a key matches, or the
// table size when it matches none.  No pattern begins with '*', so a
// pattern whose first letter differs cannot match.
short key_order_class(const char* key) {
  char k[WibMaxKeyLen + 1];
  reduce_into(key, false, true, k);
  for (int p = 0; p < keyorder_DefaultTableSize; p++) {
    const char* pattern = keyorder_DefaultTable[p];
    if (upper_ascii(pattern[0]) == k[0] && match_reduced(pattern, k)) return static_cast<short>(p);
  }
  return static_cast<short>(keyorder_DefaultTableSize);
}

template <typename T>
short order_class(T* e) {
  if (e->KeyOrderClass < 0) e->KeyOrderClass = key_order_class(e->Key.c_str());
  return e->KeyOrderClass;
}

// The ordered walk over a list of records with Key, Flags.Read,
// KeyOrderClass and KeyOrderNext.  The run of records at the head whose keys
// begin with exactly "WIB_" comes first; then, for each pattern of the key
// order table in turn, the records not taken yet that match it, in list
// order; the end of the table stands for any key.  A record not taken yet
// that matches a pattern matches no earlier one (it would have been taken
// there), so a record is taken at its class (its first matching pattern):
// clearing the walk chains the records, in one pass over the list, in the
// order of their classes and within a class in list order, behind the run
// at the head; the walk follows that chain.
template <typename T>
void clear_walk(T* head, short& pattern, T*& next, bool& stale) {
  constexpr int Classes = keyorder_DefaultTableSize + 1;
  T* first[Classes + 1] = {};  // [0]: the run at the head, [c + 1]: class c
  T* last[Classes + 1] = {};
  bool in_head = true;
  for (T* e = head; e; e = e->Next) {
    e->Flags.Read = 0;
    e->KeyOrderNext = nullptr;
    in_head = in_head && is_format_key_exact(e->Key.c_str());
    const int c = in_head ? 0 : order_class(e) + 1;
    if (last[c])
      last[c]->KeyOrderNext = e;
    else
      first[c] = e;
    last[c] = e;
  }
  T* tail = nullptr;
  next = nullptr;
  for (int c = 0; c <= Classes; c++) {
    if (!first[c]) continue;
    if (tail)
      tail->KeyOrderNext = first[c];
    else
      next = first[c];
    tail = last[c];
  }
  pattern = 0;
  stale = false;
}

template <typename T>
T* walk_on(short& pattern, T*& next) {
  T* e = next;
  if (!e) return nullptr;
  next = e->KeyOrderNext;
  e->Flags.Read = 1;
  pattern = order_class(e);
  return e;
}

}  // namespace

int keyorder_match(const char* pattern, const char* key) {
  char k[WibMaxKeyLen + 1];
  reduce_into(key, false, true, k);
  return match_reduced(pattern, k) ? 1 : 0;
}

void clear_key_order(DBlock* block) {
  if (!block) return;
  clear_walk(block->SymbolList, block->KeyOrderNo, block->KeyOrderNextSymbol,
             block->KeyOrderStale);
}

SElement* next_ordered_symbol(DBlock* block) {
  if (!block) return nullptr;
  if (block->KeyOrderStale) clear_key_order(block);
  return walk_on(block->KeyOrderNo, block->KeyOrderNextSymbol);
}

// ---------------------------------------------------------------------------
// Freeing
// ---------------------------------------------------------------------------

void free_block_data(DBlock* block) {
  if (!block) return;
  if (block->Data && !block->Flags.ExternalDataAlloc) free(block->Data);
  block->Data = nullptr;
  block->DataBufferLen = 0;
  block->DataLen = 0;
  block->Flags.ExternalDataAlloc = 0;
}

void free_block_dim(DBlock* block) {
  if (!block) return;
  if (block->DataDim && !block->Flags.ExternalDimAlloc) free(block->DataDim);
  block->DataDim = nullptr;
  block->Flags.ExternalDimAlloc = 0;
}

int free_symbol_list(DBlock* block) {
  if (!block) return -1;
  SElement* s = block->SymbolList;
  while (s) {
    SElement* next = s->Next;
    delete s;
    s = next;
  }
  indexed_clear(block->SymbolList, block->SymbolIndex);
  clear_key_order(block);
  return 0;
}

int free_data_block_list(DChain* chain) {
  if (!chain) return -1;
  DBlock* b = chain->BlockList;
  while (b) {
    DBlock* next = b->Next;
    free_symbol_list(b);
    free_block_data(b);
    free_block_dim(b);
    delete b;
    b = next;
  }
  indexed_clear(chain->BlockList, chain->BlockIndex);
  return 0;
}

int free_data_chain_list(DFile* file) {
  if (!file) return -1;
  DChain* c = file->ChainList;
  while (c) {
    DChain* next = c->Next;
    free_data_block_list(c);
    delete c;
    c = next;
  }
  indexed_clear(file->ChainList, file->ChainIndex);
  file->GeneralBlock = nullptr;
  file->ActiveBlock = nullptr;
  file->LastBlockInFile = nullptr;
  return 0;
}

int free_data_file(DFile* file) {
  if (!file) return -1;
  int status = free_data_chain_list(file);
  if (file->Channel && fclose(file->Channel)) status = -1;
  file->Channel = nullptr;
  if (release_disk_file(file)) status = -1;
  reset_data_file(file);  // releases the stream buffer and the name
  return status;
}

int wib_free_data_file(void) {
  init_file_table();
  int status = 0;
  for (DFile& file : FileTable)
    if (free_data_file(&file)) status = -1;
  return status;
}

// ---------------------------------------------------------------------------
// Header lists
// ---------------------------------------------------------------------------

HList* header_list_root() { return HeaderListRoot; }

int search_header_list(const char* header_key, HList** plist) {
  HList* list = header_key ? find_key(HeaderListRoot, header_key, 1, list_key) : nullptr;
  if (plist) *plist = list;
  return list ? 0 : -1;
}

int insert_header_list(const char* header_key, HList** plist) {
  if (plist) *plist = nullptr;
  if (!header_key) return -1;
  HList* list = find_key(HeaderListRoot, header_key, 1, list_key);
  if (!list) {
    list = new (std::nothrow) HList;
    if (!list) return -1;
    try {
      list->Key = header_key;
    } catch (const std::bad_alloc&) {
      delete list;
      return -1;
    }
    // Header lists are kept in descending key order.
    HList* pos = HeaderListRoot;
    while (pos && compare_keys(pos->Key.c_str(), header_key, 1) > 0) pos = pos->Next;
    link_before(HeaderListRoot, list, pos);
  }
  if (plist) *plist = list;
  return 0;
}

int search_header_element(HList* list, const char* Key, HElement** pelement) {
  HElement* e = (list && Key) ? indexed_find(list->ElementIndex, key_rank(Key)) : nullptr;
  if (pelement) *pelement = e;
  return e ? 0 : -1;
}

int insert_header_element(HList* list, const char* Key, const char* Value, HElement** pelement) {
  if (pelement) *pelement = nullptr;
  if (!list || !Key) return -1;
  if (!Value) Value = "";
  HElement* e = indexed_find(list->ElementIndex, key_rank(Key));
  try {
    if (e) {
      e->Value = Value;
    } else {
      e = new (std::nothrow) HElement;
      if (!e) return -1;
      try {
        e->Key = Key;
        e->Value = Value;
      } catch (const std::bad_alloc&) {
        delete e;
        return -1;
      }
      e->Rank = key_rank(Key);
      if (indexed_link(list->ElementRoot, list->ElementIndex, e,
                       indexed_place(list->ElementRoot, list->ElementIndex, e->Rank))) {
        delete e;
        return -1;
      }
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  list->KeyOrderStale = true;
  if (pelement) *pelement = e;
  return 0;
}

int remove_header_element(HList* list, const char* Key) {
  HElement* e;
  if (search_header_element(list, Key, &e)) return -1;
  indexed_unlink(list->ElementRoot, list->ElementIndex, e);
  delete e;
  list->KeyOrderStale = true;
  return 0;
}

int free_header_element_list(HList* list) {
  if (!list) return -1;
  HElement* e = list->ElementRoot;
  while (e) {
    HElement* next = e->Next;
    delete e;
    e = next;
  }
  indexed_clear(list->ElementRoot, list->ElementIndex);
  clear_header_key_order(list);
  return 0;
}

void clear_header_key_order(HList* list) {
  if (!list) return;
  clear_walk(list->ElementRoot, list->KeyOrderNo, list->KeyOrderNextElement,
             list->KeyOrderStale);
}

HElement* next_ordered_element(HList* list) {
  if (!list) return nullptr;
  if (list->KeyOrderStale) clear_header_key_order(list);
  return walk_on(list->KeyOrderNo, list->KeyOrderNextElement);
}

int wib_new_header(const char* header_key) {
  HList* list;
  if (insert_header_list(header_key, &list)) return 0;
  free_header_element_list(list);
  return 1;
}

int wib_walk_header(const char* header_key, int first, const char** pKey, const char** pValue) {
  HList* list;
  if (search_header_list(header_key, &list)) return 0;
  if (first) clear_header_key_order(list);
  const HElement* e = next_ordered_element(list);
  if (!e) return 0;
  if (pKey) *pKey = e->Key.c_str();
  if (pValue) *pValue = e->Value.c_str();
  return 1;
}

int wib_free_header(const char* header_key) {
  HList* list = HeaderListRoot;
  while (list) {
    HList* next = list->Next;
    if (!header_key || compare_keys(list->Key.c_str(), header_key, 1) == 0) {
      free_header_element_list(list);
      unlink(HeaderListRoot, list);
      delete list;
    }
    list = next;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------

int wib_maxfiles(void) { return WibMaxFiles; }
int wib_maxkeylen(void) { return WibMaxKeyLen; }
int wib_maxvallen(void) { return WibMaxValLen; }
int wib_maxlinlen(void) { return WibMaxLinLen; }
int wib_maxdatachains(void) { return WibMaxDataChains; }
int wib_buffersize(void) { return WibBufferSize; }
int wib_maxdimensions(void) { return WibMaxDimensions; }
