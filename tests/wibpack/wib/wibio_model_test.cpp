/*
 * Exercises the in-memory model directly on DFile, DChain, DBlock and SElement values that belong
 * to no open file: key comparison, sorted chain, block and symbol lists, the symbol index, the
 * ordered walk through the key-order table, continuation strings, general-block defaults, header
 * lists and the file table. Chains hang off a file, blocks off a chain and symbols off a block,
 * and each inserted element points back to its owner. Two helpers read a block in two ways:
 * SymbolKeys follows the stored Next links, and WalkOrder resets the block's walk and then drains
 * next_ordered_symbol. Each test frees what it built, either through ScratchFile's destructor or
 * through free_symbol_list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibio_internal.h"

namespace {

// compare_keys results are checked only by their sign, so they are folded to -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Follows the Next links from SymbolList, which gives the stored list order.
std::vector<std::string> SymbolKeys(const DBlock* block) {
  std::vector<std::string> keys;
  for (const SElement* s = block->SymbolList; s; s = s->Next) keys.push_back(s->Key);
  return keys;
}

// Resets the block's walk first; otherwise next_ordered_symbol would continue from an earlier
// position.
std::vector<std::string> WalkOrder(DBlock* block) {
  std::vector<std::string> keys;
  clear_key_order(block);
  for (SElement* s = next_ordered_symbol(block); s; s = next_ordered_symbol(block))
    keys.push_back(s->Key);
  return keys;
}

// A file entry of its own with one chain, freed at the end.
struct ScratchFile {
  DFile file;
  ~ScratchFile() { free_data_chain_list(&file); }
};

}  // namespace

// Mode 1 ignores case and blanks and puts WIB_ keys before all others. Mode 0 ignores blanks but
// not case. A "~n" suffix sorts after its base key, numerically ("~10" after "~9", "~01" equal to
// "~1"), and a non-numeric suffix sorts after numeric ones. Mode 2 compares as integers ("007"
// equals "7", "-0" sorts before "0") and puts "All" after numbers. Mode 1 compares "2" and "10" as
// text.
TEST(WibioModel, CompareKeys) {
  const struct {
    const char* a;
    const char* b;
    int mode;
    int expect;
  } cases[] = {
      {"Dim_1", "DIM_1", 1, 0},           {"Dim_1", "Dim _1", 1, 0},
      {"Dim_1", "dim_1", 0, -1},           {"Dim\t_1", "Dim_1", 0, 0},
      {"WIB_Size", "Aaa", 1, -1},         {"Zzz", "wib_x", 1, 1},
      {"WIB_A", "wib_a", 1, 0},           {"Title", "Title~1", 1, -1},
      {"Title~2", "Title~1", 1, 1},       {"Title~10", "Title~9", 1, 1},
      {"Title~x", "Title", 1, 1},         {"Title~x", "Title~1", 1, 1},
      {"Title~x", "TITLE~X", 1, 0},       {"Title~0", "Title", 1, 1},
      {"Title~01", "Title~1", 1, 0},      {"Title1", "Title~5", 1, 1},
      {"-1", "2", 2, -1},                 {"2", "10", 2, -1},
      {"10", "2", 2, 1},                  {"-10", "-2", 2, -1},
      {"007", "7", 2, 0},                 {"+7", "7", 2, 0},
      {"000", "0", 2, 0},                 {"-0", "0", 2, -1},
      {"2", "10", 1, 1},                  {"All", "1", 2, 1},
      {"\xE9t\xE9", "et", 1, 1},
  };
  // Each case is checked in both directions, so swapping the arguments flips the sign.
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(compare_keys(c.a, c.b, c.mode)), c.expect)
        << c.a << " vs " << c.b << " mode " << c.mode;
    EXPECT_EQ(Sign(compare_keys(c.b, c.a, c.mode)), -c.expect) << c.b << " vs " << c.a;
  }
  // At most 64 characters count.
  std::string a(64, 'a'), b = a;
  // Only the first 64 characters count, so keys that differ only in the 65th compare equal.
  EXPECT_EQ(compare_keys((a + "x").c_str(), (b + "y").c_str(), 1), 0);
  // Returns the number after "~", 0 without a suffix, and -1 for an empty, non-digit or
  // overflowing suffix.
  EXPECT_EQ(continuation_depth("K~12"), 12);
  EXPECT_EQ(continuation_depth("K"), 0);
  EXPECT_EQ(continuation_depth("K~"), -1);
  EXPECT_EQ(continuation_depth("K~1x"), -1);
  EXPECT_EQ(continuation_depth("K~99999999999999999999999"), -1);
}

TEST(WibioModelDeathTest, UnknownSortModeEndsTheProgram) {
  // Mode 3 is unknown and ends the process with exit code 255, which the death test checks in a
  // child process.
  EXPECT_EXIT(compare_keys("a", "b", 3), testing::ExitedWithCode(255), "");
}

TEST(WibioModel, BlocksSortNumericallyInAnyInsertionOrder) {
  std::vector<std::string> keys = {"10", "2", "-1"};
  // Sorting first lets next_permutation visit all six insertion orders.
  std::sort(keys.begin(), keys.end());
  do {
    ScratchFile f;
    DChain* chain;
    ASSERT_EQ(insert_data_chain(&f.file, "Image.Psd", &chain), 0);
    for (const std::string& k : keys) ASSERT_EQ(insert_data_block(chain, k.c_str(), nullptr), 0);
    std::vector<std::string> order;
    for (DBlock* b = chain->BlockList; b; b = b->Next) order.push_back(b->BlockKey);
    EXPECT_EQ(order, (std::vector<std::string>{"-1", "2", "10"}));
  } while (std::next_permutation(keys.begin(), keys.end()));
}

TEST(WibioModel, SymbolsSortWithFormatKeysFirstAndPartsAfterTheirKey) {
  // Whatever the insertion order, WIB_BinarySize comes first, the other keys sort alphabetically,
  // and Title's parts follow Title, "~1" before "~x".
  std::vector<std::string> keys = {"Title~1", "Title", "WIB_BinarySize", "Center_1", "Title~x"};
  std::sort(keys.begin(), keys.end());
  do {
    DBlock block;
    for (const std::string& k : keys) ASSERT_EQ(insert_symbol(&block, k.c_str(), "v", nullptr), 0);
    EXPECT_EQ(SymbolKeys(&block), (std::vector<std::string>{"WIB_BinarySize", "Center_1", "Title",
                                                           "Title~1", "Title~x"}));
    free_symbol_list(&block);
  } while (std::next_permutation(keys.begin(), keys.end()));
}

// The symbol list under random operations keeps the order that sorted
// insertion by linear search gives (the reference below: the first symbol
// that sorts after a new key is its place, a root symbol goes to the head),
// every key is found through the index, and the ordered walk takes the
// symbols as a pass over the list per pattern would.
TEST(WibioModel, IndexedSymbolsKeepTheOrderOfLinearInsertion) {
  // Several keys compare equal in mode 1 ("A"/"a", "A ~1"/"A~1", "WIB_Size"/"wib_size", "WIB_C"/"
  // WIB_C"), so many inserts hit an existing key and replace it.
  const std::vector<std::string> keys = {
      "A",      "a",    "A ~1", "A~1",   "A~2",     "A~x",   "B",      "AB",        "A B",
      "Ab~01",  "10",   "9",    "010",   "Title",   "Title~1", "Dim_1", "WIB_Size",  "wib_size",
      "WIB_A",  "WIB_B", "WIB_C", " WIB_C", "WIB_C~1", "#x",   "History-2", "History-10",
      "Hx",     "HS32a", "Dummy", "DDummy", "Center_2", "Dim_2"};
  // A fixed seed makes every run follow the same operations.
  std::mt19937 gen(5);
  for (int round = 0; round < 40; round++) {
    DBlock block;
    std::vector<std::string> reference;  // keys in list order
    auto find = [&](const std::string& key) {
      for (size_t i = 0; i < reference.size(); i++)
        if (compare_keys(reference[i].c_str(), key.c_str(), 1) == 0) return static_cast<long>(i);
      return -1L;
    };
    for (int op = 0; op < 60; op++) {
      const std::string key = keys[gen() % keys.size()];
      const int what = static_cast<int>(gen() % 10);
      long at = find(key);
      // Six in ten operations do a sorted insert. An existing equal key keeps its place and
      // spelling, so the reference changes only for new keys, which go before the first key that
      // sorts after them.
      if (what < 6) {  // sorted insert or replacement
        ASSERT_EQ(insert_symbol(&block, key.c_str(), "v", nullptr), 0);
        if (at < 0) {
          size_t place = 0;
          while (place < reference.size() &&
                 compare_keys(reference[place].c_str(), key.c_str(), 1) <= 0)
            place++;
          reference.insert(reference.begin() + static_cast<long>(place), key);
        }
      } else if (what < 8 && (round % 4 || key.compare(0, 4, "WIB_") == 0)) {  // at the head
        ASSERT_EQ(insert_symbol_root(&block, key.c_str(), "r", nullptr), 0);
        if (at >= 0) reference.erase(reference.begin() + at);
        reference.insert(reference.begin(), key);
      } else {
        // All other operations remove the key, which returns -1 when it is absent.
        EXPECT_EQ(remove_symbol(&block, key.c_str(), nullptr), at < 0 ? -1 : 0);
        if (at >= 0) reference.erase(reference.begin() + at);
      }
      ASSERT_EQ(SymbolKeys(&block), reference) << "round " << round << " op " << op;
      std::vector<std::string> walk;
      std::vector<bool> taken(reference.size(), false);
      // The expected walk takes the leading WIB_ keys (matched case-sensitively) in list order.
      // Then, for each key-order pattern, it takes the untaken keys that match. The last pass
      // takes what is left, in list order.
      for (size_t i = 0; i < reference.size() && reference[i].compare(0, 4, "WIB_") == 0; i++) {
        walk.push_back(reference[i]);
        taken[i] = true;
      }
      for (int p = 0; p <= keyorder_DefaultTableSize; p++)
        for (size_t i = 0; i < reference.size(); i++)
          if (!taken[i] && (p == keyorder_DefaultTableSize ||
                            keyorder_match(keyorder_DefaultTable[p], reference[i].c_str()))) {
            walk.push_back(reference[i]);
            taken[i] = true;
          }
      ASSERT_EQ(WalkOrder(&block), walk) << "round " << round << " op " << op;
      // Every candidate key is looked up through the index and must land on the same entry that
      // the linear reference finds.
      for (const std::string& k : keys) {
        SElement* s = nullptr;
        const long i = find(k);
        ASSERT_EQ(search_symbol(&block, k.c_str(), &s), i < 0 ? -1 : 0) << k;
        if (i >= 0) {
          EXPECT_EQ(s->Key, reference[i]) << k;
        }
      }
    }
    free_symbol_list(&block);
  }
}

TEST(WibioModel, ChainsAndBlocks) {
  ScratchFile f;
  DChain *a, *b, *again;
  ASSERT_EQ(insert_data_chain(&f.file, "Image.Psd", &a), 0);
  ASSERT_EQ(insert_data_chain(&f.file, "General", &b), 0);
  // Chain names compare without case, so "image.psd" returns the existing chain. "General" sorts
  // before it and heads ChainList.
  ASSERT_EQ(insert_data_chain(&f.file, "image.psd", &again), 0);
  EXPECT_EQ(again, a);
  EXPECT_EQ(f.file.ChainList, b);
  EXPECT_EQ(a->File, &f.file);
  EXPECT_EQ(search_data_chain(&f.file, "Image.Error", &again), -1);
  EXPECT_EQ(again, nullptr);

  DBlock* block;
  ASSERT_EQ(insert_data_block(a, "3", &block), 0);
  EXPECT_EQ(block->Chain, a);
  // A new block starts with DataExternal set, HeaderExternal clear, and zero positions, lengths
  // and sequence number.
  EXPECT_EQ(block->Flags.DataExternal, 1);
  EXPECT_EQ(block->Flags.HeaderExternal, 0);
  EXPECT_EQ(block->TextPos + block->TextLen + block->BinaryLen + block->SequenceNumber, 0u);
  DBlock* found;
  // Block keys compare numerically, so "+03" finds block "3".
  ASSERT_EQ(search_data_block(a, "+03", &found), 0);
  EXPECT_EQ(found, block);

  // Keys longer than 64 characters are stored cut, with a warning.
  std::string long_key(70, 'c');
  testutil::Capture err(stderr);
  // The stored key is cut to 64 characters, ChainKeyLen keeps the full 70, and a warning is
  // printed.
  ASSERT_EQ(insert_data_chain(&f.file, long_key.c_str(), &again), 0);
  EXPECT_EQ(again->ChainKey, long_key.substr(0, 64));
  EXPECT_EQ(again->ChainKeyLen, 70);
  EXPECT_EQ(err.Text(), "\nWARNING: The length 70 | 70 of " + long_key + "... exceeds 64\n");
}

TEST(WibioModel, SymbolOperations) {
  DBlock block;
  SElement* s;
  ASSERT_EQ(insert_symbol(&block, "Dim_1", "100", &s), 0);
  EXPECT_EQ(s->KeyLen, 5);
  EXPECT_EQ(s->ValLen, 3);
  EXPECT_EQ(s->Block, &block);
  // "DIM _1" equals "Dim_1", so the value is replaced and the first spelling of the key stays.
  ASSERT_EQ(insert_symbol(&block, "DIM _1", "200", &s), 0);
  EXPECT_EQ(SymbolKeys(&block), (std::vector<std::string>{"Dim_1"}));
  EXPECT_EQ(s->Value, "200");

  // Root symbols go to the head, replacing an existing one.
  insert_symbol(&block, "Title", "t", nullptr);
  insert_symbol_root(&block, "WIB_HeaderSize", "Undetermined", nullptr);
  insert_symbol_root(&block, "WIB_BinarySize", "0", nullptr);
  // A root insert of an existing key moves it to the head instead of adding a second one.
  insert_symbol_root(&block, "WIB_HeaderSize", "Undetermined", nullptr);
  EXPECT_EQ(SymbolKeys(&block),
            (std::vector<std::string>{"WIB_HeaderSize", "WIB_BinarySize", "Dim_1", "Title"}));

  // In-place update keeps the length.
  ASSERT_EQ(update_symbol(&block, "WIB_HeaderSize", "3", &s), 0);
  EXPECT_EQ(s->Value, "3           ");
  EXPECT_EQ(update_symbol(&block, "WIB_BinarySize", "12", nullptr), -1);
  EXPECT_EQ(update_symbol(&block, "Missing", "1", nullptr), -1);

  SElement* next;
  // The symbol that followed the removed one is returned through the last argument.
  ASSERT_EQ(remove_symbol(&block, "dim_1", &next), 0);
  EXPECT_EQ(next->Key, "Title");
  EXPECT_EQ(remove_symbol(&block, "dim_1", nullptr), -1);

  std::string long_key(65, 'k');
  testutil::Capture err(stderr);
  // A 65-character key is refused with a warning and never searched.
  EXPECT_EQ(search_symbol(&block, long_key.c_str(), &s), -1);
  EXPECT_EQ(err.Text(), "\nWARNING (search_symbol): The length 65 | 65 of " + long_key + "... exceeds 64\n");
  free_symbol_list(&block);
  EXPECT_EQ(block.SymbolList, nullptr);
}

TEST(WibioModel, ContinuationStrings) {
  DBlock block;
  for (const char* k : {"A", "A~1", "A~2", "A~4", "B~1", "B~2", "C"}) {
    std::string v = std::string("<") + k + ">";
    insert_symbol(&block, k, v.c_str(), nullptr);
  }
  SElement *s, *next;
  ASSERT_EQ(search_symbol(&block, "A", &s), 0);
  // Values of the key and of its consecutive parts are joined. The gap after "~2" stops the join,
  // and next points at the first part that was not joined.
  ASSERT_EQ(update_string(s, &next), 0);
  EXPECT_EQ(s->String, "<A><A~1><A~2>");  // the gap before A~4 ends the value
  EXPECT_EQ(next->Key, "A~4");
  ASSERT_EQ(search_string(&block, "C", &s), 0);
  EXPECT_EQ(s->String, "<C>");

  // Removing a key removes its parts, but never those of another key.
  ASSERT_EQ(remove_string(&block, "A"), 0);
  EXPECT_EQ(SymbolKeys(&block), (std::vector<std::string>{"B~1", "B~2", "C"}));
  insert_symbol(&block, "A", "a", nullptr);
  ASSERT_EQ(search_symbol(&block, "A", &s), 0);
  // Starting at B~1, the run of continuation keys B~1 and B~2 is removed. C has no suffix and ends
  // the run.
  ASSERT_EQ(delete_continuationkeys(&block, s->Next), 0);
  EXPECT_EQ(SymbolKeys(&block), (std::vector<std::string>{"A", "C"}));
  free_symbol_list(&block);
}

TEST(WibioModel, GeneralBlockSuppliesDefaults) {
  ScratchFile f;
  DChain *gc, *ic;
  DBlock *general, *block;
  insert_data_chain(&f.file, "General", &gc);
  insert_data_block(gc, "All", &general);
  f.file.GeneralBlock = general;
  insert_data_chain(&f.file, "Image.Psd", &ic);
  insert_data_block(ic, "1", &block);
  insert_string(general, "Dummy", "-1", nullptr);
  insert_string(general, "WIB_Special", "g", nullptr);
  insert_string(general, "wib_lower", "g", nullptr);
  insert_string(general, "Title", "general", nullptr);
  insert_string(block, "Title", "own", nullptr);

  SElement* s;
  // The block's own value wins; otherwise the general block's value is used, and the lookup
  // ignores case.
  ASSERT_EQ(search_general(block, "Title", &s), 0);
  EXPECT_EQ(s->String, "own");
  ASSERT_EQ(search_general(block, "dummy", &s), 0);
  EXPECT_EQ(s->String, "-1");
  // Only the upper-case "WIB_" prefix is excluded from defaults, and on a miss the result pointer
  // is cleared.
  EXPECT_EQ(search_general(block, "WIB_Special", &s), -1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(search_general(block, "wib_lower", &s), 0);
  EXPECT_EQ(search_general(block, "Missing", &s), -1);
}

TEST(WibioModel, OrderedWalkFollowsTheKeyOrderTable) {
  EXPECT_EQ(keyorder_DefaultTableSize, 38);
  DBlock block;
  for (const char* k : {"Zeta", "Title~1", "History-2", "Dim_2", "Title", "HS32Len", "Center_1",
                        "ByteOrder", "Dim_1", "Alpha", "Hx", "Offset_1", "wib_odd"})
    insert_symbol(&block, k, "v", nullptr);
  insert_symbol_root(&block, "WIB_HeaderSize", "Undetermined", nullptr);
  insert_symbol_root(&block, "WIB_BinarySize", "0", nullptr);
  insert_symbol_root(&block, "WIB_DataBlockID", "1.Image.Psd", nullptr);
  const std::vector<std::string> expect = {
      "WIB_DataBlockID", "WIB_BinarySize", "WIB_HeaderSize", "ByteOrder", "Dim_1", "Dim_2",
      "Title", "Offset_1", "Center_1", "History-2", "HS32Len", "Hx", "wib_odd", "Alpha",
      "Title~1", "Zeta"};
  // Root WIB_ keys come first, then the keys that match table patterns, in table order. Unmatched
  // keys follow in list order. wib_odd sorts among the format keys in the list but is not taken as
  // one, so it leads the unmatched keys.
  EXPECT_EQ(WalkOrder(&block), expect);
  // A change restarts the walk.
  next_ordered_symbol(&block);
  // A key inserted after a partial walk appears in the next full walk in its table position,
  // fifth.
  insert_symbol(&block, "DataType", "FloatValue", nullptr);
  std::vector<std::string> again = WalkOrder(&block);
  EXPECT_EQ(again.size(), expect.size() + 1);
  EXPECT_EQ(again[4], "DataType");
  free_symbol_list(&block);

  // Matching ignores case and blanks, and '*' stands for any tail or head, even an empty one. A
  // pattern without '*' does not match a continuation key.
  EXPECT_TRUE(keyorder_match("Dim_*", "dim _12"));
  EXPECT_TRUE(keyorder_match("H*", "H"));
  EXPECT_TRUE(keyorder_match("*Time", "ExposureTime"));
  EXPECT_FALSE(keyorder_match("Title", "Title~1"));
  EXPECT_FALSE(keyorder_match("Dim_*", "Dim1"));
}

TEST(WibioModel, HeaderLists) {
  ASSERT_EQ(wib_new_header("i1"), 1);
  ASSERT_EQ(wib_new_header("i2"), 1);
  ASSERT_EQ(wib_new_header("a"), 1);
  std::vector<std::string> names;
  for (HList* l = header_list_root(); l; l = l->Next) names.push_back(l->Key);
  EXPECT_EQ(names, (std::vector<std::string>{"i2", "i1", "a"}));

  HList* list;
  // List names compare without case.
  ASSERT_EQ(search_header_list("I1", &list), 0);
  insert_header_element(list, "Title", "x", nullptr);
  insert_header_element(list, "Dim_1", "5", nullptr);
  // "TITLE" equals "Title", so it replaces that element's value.
  insert_header_element(list, "TITLE", "y", nullptr);
  HElement* e;
  ASSERT_EQ(search_header_element(list, "title", &e), 0);
  EXPECT_EQ(e->Value, "y");
  std::vector<std::string> walk;
  clear_header_key_order(list);
  for (e = next_ordered_element(list); e; e = next_ordered_element(list)) walk.push_back(e->Key);
  EXPECT_EQ(walk, (std::vector<std::string>{"Dim_1", "Title"}));
  EXPECT_EQ(remove_header_element(list, "Dim_1"), 0);
  EXPECT_EQ(remove_header_element(list, "Dim_1"), -1);

  // Creating an existing list empties it.
  ASSERT_EQ(wib_new_header("i1"), 1);
  EXPECT_EQ(list->ElementRoot, nullptr);
  EXPECT_EQ(wib_new_header(nullptr), 0);

  EXPECT_EQ(wib_free_header("i2"), 1);
  EXPECT_EQ(search_header_list("i2", nullptr), -1);
  EXPECT_EQ(search_header_list("a", nullptr), 0);
  // A null name frees all header lists.
  EXPECT_EQ(wib_free_header(nullptr), 1);
  EXPECT_EQ(header_list_root(), nullptr);
}

TEST(WibioModel, FileTableEntriesResetWhenFreed) {
  // Each entry starts with boundary 512, sequence number 1 and no general header.
  init_file_table();
  DFile& f = FileTable[WibMaxFiles - 1];
  EXPECT_EQ(f.Used, 0);
  EXPECT_EQ(f.BlockBoundary, 512u);
  EXPECT_EQ(f.NextSequenceNumber, 1u);
  EXPECT_EQ(f.Flags.NoGeneralHeader, 1);
  f.Used = 1;
  f.Name = "x.wib";
  // A used entry is simulated by hand: a temporary channel with its own buffer, a chain, a block
  // with a symbol, allocated dimensions and data, and an active block.
  f.Channel = tmpfile();
  f.Buffer.reset(new char[WibBufferSize]);
  setvbuf(f.Channel, f.Buffer.get(), _IOFBF, WibBufferSize);
  f.BlockBoundary = 1;
  DChain* c;
  DBlock* b;
  insert_data_chain(&f, "Image.Psd", &c);
  insert_data_block(c, "1", &b);
  insert_symbol(b, "A", "1", nullptr);
  b->DataDim = static_cast<long*>(malloc(3 * sizeof(long)));
  b->Data = malloc(16);
  f.ActiveBlock = b;
  // Freeing clears every part of the entry and restores the defaults that init_file_table set.
  ASSERT_EQ(wib_free_data_file(), 0);
  EXPECT_EQ(f.Used, 0);
  EXPECT_EQ(f.Name, "");
  EXPECT_EQ(f.Channel, nullptr);
  EXPECT_EQ(f.ChainList, nullptr);
  EXPECT_EQ(f.ActiveBlock, nullptr);
  EXPECT_EQ(f.BlockBoundary, 512u);

  // Caller-owned arrays stay with the caller.
  DBlock block;
  long dim[3] = {2, 1, 1};
  block.DataDim = dim;
  // ExternalDimAlloc marks the dimensions as caller-owned, so freeing only drops the pointer and
  // the array keeps its contents.
  block.Flags.ExternalDimAlloc = 1;
  free_block_dim(&block);
  EXPECT_EQ(block.DataDim, nullptr);
  EXPECT_EQ(dim[0], 2);
}

TEST(WibioModel, Limits) {
  EXPECT_EQ(wib_maxfiles(), 20);
  EXPECT_EQ(wib_maxkeylen(), 64);
  EXPECT_EQ(wib_maxvallen(), 2048);
  EXPECT_EQ(wib_maxlinlen(), 1023);
  EXPECT_EQ(wib_maxdatachains(), 20);
  EXPECT_EQ(wib_buffersize(), 512);
  EXPECT_EQ(wib_maxdimensions(), 512);
}
