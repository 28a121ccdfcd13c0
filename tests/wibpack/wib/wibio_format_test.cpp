/*
 * Tests the Wib header codec functions directly, on tmpfile streams and on blocks that belong to
 * no file. check_start finds the opening brace, and only after it returns 1 does get_symbol_list
 * parse key = value ; statements into a block's symbol list. On writing, a value goes through
 * escape_value, then quote_value, then break_lines, and decode_value reverses all three. Values
 * that are too long are split into ~n continuation keys by split_value and insert_string, and
 * search_string joins them again. header_layout sizes and pads the header text that header_text
 * produces, and the last test covers block ids, chain keys and version numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"
#include "wibio_internal.h"

namespace {

// A scratch stream holding bytes, positioned at the start.
FILE* Stream(const std::string& bytes) {
  // Writes the bytes, then rewinds so that reading starts at offset 0.
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// A block outside any file, freed at the end.
struct ScratchBlock {
  DBlock block;
  // Frees the symbols inserted into the block, once the ScratchBlock goes out of scope.
  ~ScratchBlock() { free_symbol_list(&block); }
  std::vector<std::pair<std::string, std::string>> Symbols() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (SElement* s = block.SymbolList; s; s = s->Next) out.emplace_back(s->Key, s->Value);
    return out;
  }
};

// start is check_start's result (1 when a brace was found), result is get_symbol_list's, err is
// the captured standard error, and pos is how far the stream was read.
struct ReadResult {
  int start = 0;
  int result = 0;
  std::vector<std::pair<std::string, std::string>> symbols;
  std::string err;
  long pos = 0;  // stream position afterwards
};

ReadResult ReadHeader(const std::string& bytes, int wib_keys_only = 0) {
  ReadResult r;
  FILE* f = Stream(bytes);
  ScratchBlock b;
  testutil::Capture err(stderr);
  r.start = check_start(f);
  // get_symbol_list is called only after check_start found the brace, which is the order it needs.
  if (r.start == 1) r.result = get_symbol_list(f, &b.block, wib_keys_only);
  r.err = err.Text();
  // Taken before the stream is closed; the tolerant cases expect it to equal the whole input
  // length.
  r.pos = ftell(f);
  r.symbols = b.Symbols();
  fclose(f);
  return r;
}

using Symbols = std::vector<std::pair<std::string, std::string>>;

// The write path in its order: escape, then quote, then break lines for width W after a key of
// keylen characters.
std::string Encode(const std::string& value, long W, size_t keylen) {
  return break_lines(quote_value(escape_value(value)), W, keylen);
}

}  // namespace

// A brace is found when it comes first or after one line end (CR LF, LF or CR). Empty input or a
// single line end gives 0. Any other byte, a second line end or a blank gives -1.
TEST(WibioFormat, BlockStart) {
  const struct {
    std::string bytes;
    int expect;
  } cases[] = {{"{", 1},     {"\r\n{", 1},  {"\n{", 1},   {"\r{", 1}, {"", 0},
               {"\r", 0},    {"\r\n", 0},   {"x{", -1},   {std::string(1, '\0'), -1},
               {"\r\r{", -1}, {"\n\n{", -1}, {" {", -1}};
  for (const auto& c : cases) {
    FILE* f = Stream(c.bytes);
    EXPECT_EQ(check_start(f), c.expect) << "bytes: " << testing::PrintToString(c.bytes);
    fclose(f);
  }
}

// Tolerated input includes # comments at the start of a line, missing blanks, empty ; statements,
// and blanks around a key with the inner ones kept. For a repeated key the last value wins. A
// value loses its leading blanks and line breaks but only the one blank before ';', and a missing
// ';' runs the value on to the next one. Keys are cut to 64 characters and values to 2048.
TEST(WibioFormat, ReadsHeadersTolerantly) {
  const std::string long_key(70, 'K');
  const std::string long_value(2100, 'v');
  const struct {
    std::string bytes;
    Symbols expect;
  } cases[] = {
      {"{\r\nA = 1 ;\r\nB = two words ;\r\n\r\n}\n", {{"A", "1"}, {"B", "two words"}}},
      {"{\r\n# Title = no ;\r\nA = 1 ;\r\n}\r\n", {{"A", "1"}}},
      {"{\r\n#c1\r\n#c2 = x ;\nA=1;}\n", {{"A", "1"}}},
      {"{ #A = 1 ;\r\n}\n", {{"#A", "1"}}},
      {"{\r\nA = 1 ;\r\n#B = 2 ;}\r\n}\n", {{"A", "1"}}},
      {"{\r\nno separator here\r\nA = 1 ;\r\n}\n", {{"A", "1"}}},
      {"{\r\npartial; A = 1 ;\r\n}\n", {{"A", "1"}}},
      {"{;;;\tDim _1\t= 5 ;;;\r\n}\n", {{"Dim _1", "5"}}},
      {"{\r\nA = 1 ;\r\nA = 2 ;\r\n}\n", {{"A", "2"}}},
      {"{\r\nA =   \r\n  first\r\n second  ;\r\n}\n", {{"A", "first\r\n second "}}},
      {"{\r\nA = ;\r\n}\n", {{"A", ""}}},
      {"{\r\nA = 1\r\nB = 2 ;\r\n}\n", {{"A", "1\r\nB = 2"}}},
      {"{\r\n" + long_key + " = x ;\r\n}\n", {{long_key.substr(0, 64), "x"}}},
      {"{\r\nV = " + long_value + " ;\r\n}\n", {{"V", long_value.substr(0, 2048)}}},
      {"{}\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 80)));
    ReadResult r = ReadHeader(c.bytes);
    EXPECT_EQ(r.start, 1);
    EXPECT_EQ(r.result, WibReadOk);
    EXPECT_EQ(r.symbols, c.expect);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.pos, static_cast<long>(c.bytes.size()));
  }
}

// A position counts the bytes read so far: the '}' at offset 5 of the first case is reported as 6.
// The end of input and a NUL byte both show as '?'. After the closing brace only a line end is
// accepted, so "}\rx" fails at x.
TEST(WibioFormat, DamagedHeadersAreReported) {
  const std::string nul(1, '\0');
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"{\r\nAB}C = 1 ;\r\n}\n", "\nERROR: position 6, '}' read, separator '=' not found\n"},
      {"{\r\nABC", "\nERROR: position 6, '?' read, separator '=' not found\n"},
      {"{\r\nA" + nul + "B = 1 ;\r\n}\n", "\nERROR: position 5, '?' read, separator '=' not found\n"},
      {"{\r\nA = 1", "\nERROR: position 8,'?' read, terminator ';' not found\n"},
      {"{\r\nA = 1" + nul + " ;}\n", "\nERROR: position 9,'?' read, terminator ';' not found\n"},
      {"{\r\nA = 1 ;\r\n}x", "\nERROR: position 14, end marker \xB4x\xB4 not followed by eol\n"},
      {"{\r\nA = 1 ;\r\n}\rx", "\nERROR: position 15, end marker \xB4x\xB4 not followed by eol\n"},
      {"{\r\nA = 1 ;\r\n}", "\nERROR: position 13, end marker \xB4?\xB4 not followed by eol\n"},
      {"{\r\n# only a comment", "\nERROR: position 19, '?' read, separator '=' not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ReadResult r = ReadHeader(c.bytes);
    EXPECT_EQ(r.result, WibReadBad);
    EXPECT_EQ(r.err, c.message);
  }
}

// With wib_keys_only set, reading stops at the first key that does not start with WIB_ in either
// case. The stream is left at that key, at the position of "Title". KeyPos and ValPos are offsets
// in the stream, and ValPos skips the two blanks before "2".
TEST(WibioFormat, SymbolPositionsAndFormatKeysOnly) {
  const std::string bytes = "{\r\nWIB_A = 1 ;\r\nwib_b =  2 ;\r\nTitle = x ;\r\nWIB_C = 3 ;\r\n}\n";
  FILE* f = Stream(bytes);
  ScratchBlock b;
  ASSERT_EQ(check_start(f), 1);
  ASSERT_EQ(get_symbol_list(f, &b.block, 1), WibReadOk);
  EXPECT_EQ(b.Symbols(), (Symbols{{"WIB_A", "1"}, {"wib_b", "2"}}));
  EXPECT_EQ(ftell(f), static_cast<long>(bytes.find("Title")));
  SElement* s;
  ASSERT_EQ(search_symbol(&b.block, "wib_b", &s), 0);
  EXPECT_EQ(s->KeyPos, bytes.find("wib_b"));
  EXPECT_EQ(s->ValPos, bytes.find("2"));
  fclose(f);
}

TEST(WibioFormat, EscapesQuotesAndDecodes) {
  // ';' becomes \:, the braces become \( and \), a backslash is doubled, and a newline becomes \l.
  EXPECT_EQ(escape_value("a;b{c}\\d\ne"), "a\\:b\\(c\\)\\\\d\\le");
  EXPECT_EQ(Encode("a;b{c}", 0, 1), "a\\:b\\(c\\)");
  // Quotes are put around the empty value, a value with a leading or trailing blank or tab, and a
  // value starting with '"'; quotes inside are left alone.
  EXPECT_EQ(Encode("", 0, 1), "\"\"");
  EXPECT_EQ(Encode(" x", 0, 1), "\" x\"");
  EXPECT_EQ(Encode("x\t", 0, 1), "\"x\t\"");
  EXPECT_EQ(Encode("\"q", 0, 1), "\"\"q\"");
  EXPECT_EQ(Encode("plain text", 0, 1), "plain text");

  // Decoding trims blanks outside quotes and drops one pair of outer quotes. \s, \t, \n, \r, \l,
  // \f and \v give their characters, with \l giving a newline. A backslash before a line end joins
  // the lines, a bare line end with its following blanks becomes one blank, an unknown escape
  // gives its character, and a trailing lone backslash is dropped.
  const struct {
    std::string raw, expect;
  } cases[] = {
      {"abc", "abc"},       {"  abc  ", "abc"},      {"\"\"", ""},
      {"\" a \"", " a "},   {"a\\sb\\tc", "a b\tc"}, {"x\\s", "x "},
      {"\\n\\r\\l\\f\\v", "\n\r\n\f\v"},             {"\\:\\(\\)", ";{}"},
      {"a\\\\b", "a\\b"},   {"a\\\"", "a\""},        {"end\\", "end"},
      {"ab\\\r\ncd", "abcd"}, {"ab\\\ncd", "abcd"},   {"one\r\n two", "one two"},
      {"\"q\"\"", "q\""},   {"a\\x", "ax"},          {"ab\\\r\nsd", "absd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_value(c.raw), c.expect) << testing::PrintToString(c.raw);
}

TEST(WibioFormat, EveryValueRoundTrips) {
  const std::vector<std::string> values = {
      "",
      " ",
      "a;b{c}d\\e",
      " leading",
      "trailing ",
      "\tboth\t",
      "line one\nline two\r\nline three\rend",
      "\r\n",
      "\"",
      "\"quoted\"",
      "\\",
      "x\\",
      "ends with escape ;",
      "a b c d e f g h i j k l m n o p q r s t u v w x y z",
      "spaces    inside    and  ;;  {{ }} \\\\ at  the   end   ",
      std::string("byte \xB4 and \xE9 stay"),
      std::string(300, 'x') + " " + std::string(5, 's') + "\\s\\l",
  };
  // W = 0 means no breaks, while widths 1 to 3 force a break almost everywhere. The round trip
  // must hold for every width and key length.
  for (long W : {0L, 1L, 2L, 3L, 10L, 80L}) {
    for (size_t keylen : {1u, 8u, 20u}) {
      for (const std::string& v : values) {
        std::string stored = Encode(v, W, keylen);
        EXPECT_EQ(decode_value(stored), v)
            << "W=" << W << " keylen=" << keylen << " value=" << testing::PrintToString(v)
            << " stored=" << testing::PrintToString(stored);
      }
    }
  }
}

TEST(WibioFormat, SoftLineBreaksKeepLinesWithinTheWidth) {
  EXPECT_EQ(break_lines("hello world foo", 10, 0), "hello \\\r\nworld foo");
  // A key of 1 plus " = " takes 4 places, so the first line holds "a\" and later lines hold 5
  // characters and the backslash.
  EXPECT_EQ(break_lines("abcdefghij", 6, 1), "a\\\r\nbcdef\\\r\nghij");
  // Even a key of 5 that fills the width leaves one character on the first line.
  EXPECT_EQ(break_lines("abc", 1, 5), "a\\\r\nbc");
  // Escapes are not split; no break before a single last character.
  EXPECT_EQ(break_lines("\\:\\:\\:", 2, 0), "\\:\\\r\n\\:\\\r\n\\:");
  EXPECT_EQ(break_lines("abc", 2, 0), "a\\\r\nbc");

  const std::string text =
      "The quick brown fox jumps over the lazy dog; then it runs {far} away into the forest "
      "and never comes back again, which is a long sentence without much meaning at all.";
  for (long W : {10L, 20L, 80L}) {
    const size_t keylen = 9;
    std::string stored = Encode(text, W, keylen);
    size_t start = 0, line = 0;
    for (;;) {
      size_t brk = stored.find("\\\r\n", start);
      // The length includes the backslash of the soft break, which is at brk.
      size_t len = (brk == std::string::npos ? stored.size() : brk + 1) - start;
      // The first line always holds a character, even after a long key.
      size_t width = len + (line == 0 ? keylen + 3 : 0);
      // The first line may exceed W up to keylen + 5: the key, " = ", one character and the
      // backslash. With keylen 9 that is 14.
      size_t limit = line == 0 ? std::max<size_t>(W, keylen + 5) : W;
      EXPECT_LE(width, limit) << "W=" << W << " line " << line;
      if (brk == std::string::npos) break;
      // Skips the three bytes of the backslash, CR and LF.
      start = brk + 3;
      line++;
    }
    EXPECT_GT(line, 0u);
    EXPECT_EQ(decode_value(stored), text);
  }
}

TEST(WibioFormat, ContinuationParts) {
  std::vector<ValuePart> parts;
  // 3000 characters give parts of 1021, 1021 and 958 under K, K~1 and K~2.
  ASSERT_EQ(split_value("K", std::string(3000, 'a'), 0, parts), 0);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Key, "K");
  EXPECT_EQ(parts[1].Key, "K~1");
  EXPECT_EQ(parts[2].Key, "K~2");
  EXPECT_EQ(parts[0].Value.size(), 1021u);
  EXPECT_EQ(parts[1].Value.size(), 1021u);
  EXPECT_EQ(parts[2].Value.size(), 958u);
  ScratchBlock b;
  SElement* s;
  // insert_string stores the parts, and search_string returns them joined in String.
  ASSERT_EQ(insert_string(&b.block, "K", std::string(3000, 'a').c_str(), nullptr), 0);
  ASSERT_EQ(search_string(&b.block, "K", &s), 0);
  EXPECT_EQ(s->String, std::string(3000, 'a'));

  // Characters with escapes take two places, line breaks four.
  ASSERT_EQ(split_value("K", std::string(600, ';'), 0, parts), 0);
  // 511 escaped ';' fill the first part, 1022 bytes in all.
  EXPECT_EQ(parts[0].Value, [] {
    std::string s;
    for (int i = 0; i < 511; i++) s += "\\:";
    return s;
  }());
  ASSERT_EQ(split_value("K", std::string(300, '\n'), 0, parts), 0);
  EXPECT_EQ(parts[0].Value.size(), 2u * 256);  // 255 * 4 = 1020 places, then one more

  // The key of a part loses its blanks; keys that cannot continue keep the
  // first part and drop the rest.
  ASSERT_EQ(split_value(" Title ", std::string(1500, 'x'), 0, parts), 0);
  EXPECT_EQ(parts[1].Key, "Title~1");
  struct {
    std::string key;
    size_t length, parts, kept;
  } cut[] = {
      {"Ti~tle", 1500, 1, 1021},
      {std::string(63, 'k'), 1500, 1, 1021},
      {std::string(63, 'k'), 5, 1, 5},
      {std::string(62, 'k'), 1500, 2, 1500},
      {std::string(62, 'k'), 11000, 10, 10 * 1021},  // K~10 would be 65 long
  };
  for (const auto& c : cut) {
    size_t kept = 0;
    ASSERT_EQ(split_value(c.key.c_str(), std::string(c.length, 'x'), 0, parts, &kept), 0);
    EXPECT_EQ(parts.size(), c.parts) << c.key << " " << c.length;
    EXPECT_EQ(kept, c.kept) << c.key << " " << c.length;
    EXPECT_EQ(parts[0].Key, c.key);
  }

  // With a tiny line width a part stays readable (within the raw limit).
  std::string value(2500, 'y');
  // Width 2 breaks nearly every character, yet each part stays within WibMaxValLen and the decoded
  // parts join to the value.
  ASSERT_EQ(split_value("K", value, 2, parts), 0);
  std::string joined;
  for (const ValuePart& p : parts) {
    EXPECT_LE(p.Value.size(), static_cast<size_t>(WibMaxValLen));
    joined += decode_value(p.Value);
  }
  EXPECT_EQ(joined, value);
}

TEST(WibioFormat, LongValuesAreStoredInPartsAndReadBackWhole) {
  ScratchBlock b;
  std::string value;
  // Every seventh word is followed by ";{}\\\n", so escapes appear among the parts. Over 5000
  // characters, the value needs at least 5 keys.
  for (int i = 0; value.size() < 5000; i++) value += "word" + std::to_string(i) + (i % 7 ? " " : ";{}\\\n");
  SElement* s;
  ASSERT_EQ(insert_string(&b.block, "Title", value.c_str(), &s), 0);
  EXPECT_EQ(s->Key, "Title");
  std::vector<std::string> keys;
  for (SElement* e = b.block.SymbolList; e; e = e->Next) keys.push_back(e->Key);
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(keys[1], "Title~1");
  // The lowercase "title" is found, so the search ignores case.
  ASSERT_EQ(search_string(&b.block, "title", &s), 0);
  EXPECT_EQ(s->String, value);

  // A shorter value removes the parts left from the longer one.
  ASSERT_EQ(insert_string(&b.block, "Title", "short", &s), 0);
  EXPECT_EQ(b.Symbols(), (Symbols{{"Title", "short"}}));
  ASSERT_EQ(search_string(&b.block, "Title", &s), 0);
  EXPECT_EQ(s->String, "short");

  // Reading a file with such parts reassembles them.
  ScratchBlock written;
  ASSERT_EQ(insert_string(&written.block, "Title", value.c_str(), nullptr), 0);
  std::string bytes = "{\r\n";
  // The stored parts are written as header statements, so that reading them back shows they are
  // reassembled.
  for (SElement* e = written.block.SymbolList; e; e = e->Next) bytes += e->Key + " = " + e->Value + " ;\r\n";
  bytes += "}\n";
  FILE* f = Stream(bytes);
  ScratchBlock read;
  ASSERT_EQ(check_start(f), 1);
  ASSERT_EQ(get_symbol_list(f, &read.block, 0), WibReadOk);
  fclose(f);
  ASSERT_EQ(search_string(&read.block, "Title", &s), 0);
  EXPECT_EQ(s->String, value);
}

TEST(WibioFormat, DefaultHeaderIs8192BytesWithPaddingRows) {
  ScratchBlock b;
  // Offsets the header in the stream, so KeyPos and ValPos come out 1024 beyond their place in the
  // text.
  b.block.TextPos = 1024;
  insert_symbol(&b.block, "Title", "a title", nullptr);
  insert_symbol(&b.block, "Dim_1", "100", nullptr);
  insert_symbol(&b.block, "DataType", "FloatValue", nullptr);
  insert_symbol_root(&b.block, KHeaderSize, HEADERSIZE_PLACEHOLDER, nullptr);
  insert_symbol_root(&b.block, KBinarySize, "40448", nullptr);
  insert_symbol_root(&b.block, KDataBlockID, "1.Image.Psd", nullptr);
  // The placeholder of KHeaderSize is replaced by the chosen length, 8192 for these few keys.
  ASSERT_EQ(header_layout(&b.block, MINIMUM_HEADERSIZE_OUT, BLOCK_BOUNDARY, 1), 0);
  EXPECT_EQ(b.block.TextLen, 8192u);
  std::string text;
  ASSERT_EQ(header_text(&b.block, text), 0);
  ASSERT_EQ(text.size(), 8192u);
  // The root keys come first, in the reverse of their insertion order, then the other keys as
  // listed.
  const std::string head =
      "{\r\nWIB_DataBlockID = 1.Image.Psd ;\r\nWIB_BinarySize = 40448 ;\r\n"
      "WIB_HeaderSize = 8192 ;\r\nDataType = FloatValue ;\r\nDim_1 = 100 ;\r\n"
      "Title = a title ;\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n}\n");
  // Padding: rows of 78 spaces ended by CR LF, then a short row of spaces.
  std::string pad = text.substr(head.size(), text.size() - 4 - head.size());
  EXPECT_EQ(pad.size(), b.block.PadLen);
  const std::string row = std::string(78, ' ') + "\r\n";
  size_t rows = pad.size() / row.size();
  for (size_t r = 0; r < rows; r++) ASSERT_EQ(pad.substr(r * row.size(), row.size()), row) << r;
  EXPECT_EQ(pad.substr(rows * row.size()), std::string(pad.size() % row.size(), ' '));
  SElement* s;
  ASSERT_EQ(search_symbol(&b.block, "Title", &s), 0);
  EXPECT_EQ(s->KeyPos, 1024 + head.find("Title"));
  EXPECT_EQ(s->ValPos, 1024 + head.find("a title"));
}

TEST(WibioFormat, HeaderLayoutGrowsAndFixedPlacesHold) {
  ScratchBlock b;
  insert_symbol_root(&b.block, KHeaderSize, HEADERSIZE_PLACEHOLDER, nullptr);
  for (int i = 0; i < 400; i++)
    insert_symbol(&b.block, ("Key_" + std::to_string(i)).c_str(), "some value here", nullptr);
  // 400 keys outgrow 8192 bytes, so the length becomes the next multiple of 512 above the text,
  // and the WIB_HeaderSize value reports it.
  ASSERT_EQ(header_layout(&b.block, 8192, 512, 1), 0);
  EXPECT_EQ(b.block.TextLen % 512, 0u);
  EXPECT_GT(b.block.TextLen, 8192u);
  std::string text;
  ASSERT_EQ(header_text(&b.block, text), 0);
  EXPECT_EQ(text.size(), b.block.TextLen);
  EXPECT_NE(text.find("WIB_HeaderSize = " + std::to_string(b.block.TextLen) + " ;"), std::string::npos);

  // A fixed place keeps its length, and a header that outgrows it fails.
  unsigned long len = b.block.TextLen;
  // With DiskBlockFixed set the length stays as it was, even though one key fewer would fit a
  // smaller one. A text longer than that place makes header_layout return -1.
  b.block.Flags.DiskBlockFixed = 1;
  remove_symbol(&b.block, "Key_0", nullptr);
  ASSERT_EQ(header_layout(&b.block, 512, 512, 1), 0);
  EXPECT_EQ(b.block.TextLen, len);
  ASSERT_EQ(header_text(&b.block, text), 0);
  EXPECT_EQ(text.size(), len);
  for (int i = 0; i < 100; i++)
    insert_symbol(&b.block, ("More_" + std::to_string(i)).c_str(), "some value here", nullptr);
  EXPECT_EQ(header_layout(&b.block, 512, 512, 1), -1);

  // Without the size key, and with tiny minimum and boundary.
  ScratchBlock small;
  insert_symbol(&small.block, "A", "1", nullptr);
  ASSERT_EQ(header_layout(&small.block, 0, 1, 0), 0);
  ASSERT_EQ(header_text(&small.block, text), 0);
  // With no size key, no minimum and a boundary of 1, the text is only the keys and the closing
  // "\r\n}\n".
  EXPECT_EQ(text, "{\r\nA = 1 ;\r\n\r\n}\n");
}

TEST(WibioFormat, PaddingOfAnyLength) {
  for (unsigned long len : {0ul, 1ul, 2ul, 3ul, 78ul, 79ul, 80ul, 81ul, 82ul, 160ul, 161ul, 1000ul}) {
    std::string pad;
    pad_spaces(pad, len);
    ASSERT_EQ(pad.size(), len);
    // A row's CR LF is written only where it ends before the last two bytes.
    for (size_t i = 0; i < pad.size(); i++) {
      // Rows are 80 bytes, 78 blanks then CR LF. The CR of a row is at row start + 78.
      size_t in_row = i % 80, cr = i - in_row + 78;
      char expect = ' ';
      // A row's CR LF is written only when it ends before the last two bytes. With len 80 all 80
      // bytes are blanks, while with len 81 the first row ends in CR LF and one blank follows.
      if (cr + 2 < len && in_row == 78) expect = '\r';
      if (cr + 2 < len && in_row == 79) expect = '\n';
      ASSERT_EQ(pad[i], expect) << "len " << len << " at " << i;
    }
  }
}

TEST(WibioFormat, FindsTheEndOfAHeader) {
  std::string header = "{\r\nA = 1 ;\r\n" + std::string(512 - 16, ' ') + "\r\n}\n";
  ASSERT_EQ(header.size(), 512u);
  std::string binary(512, 'B');
  binary[100] = '}';
  binary[101] = '\n';
  FILE* f = Stream(std::string(512, 'x') + header + binary);
  unsigned long pos = 0;
  // The end is looked for at multiples of 512, so the "}\n" inside the binary bytes is never seen.
  // The header ending at offset 1023 gives 1024, the offset just after it.
  ASSERT_EQ(find_header_end(f, 512, 512, &pos), 0);
  EXPECT_EQ(pos, 1024u);
  fclose(f);

  // Not at a boundary multiple: found character by character.
  f = Stream("{\r\nA = 1 ;\r\n}\r\nBINARY");
  // "}\r\n" also ends a header, and pos is just past it: 15, whatever the boundary.
  ASSERT_EQ(find_header_end(f, 0, 512, &pos), 0);
  EXPECT_EQ(pos, 15u);
  ASSERT_EQ(find_header_end(f, 0, 1, &pos), 0);
  EXPECT_EQ(pos, 15u);
  fclose(f);

  f = Stream("{\r\nA = 1 ;\r\n}x}");
  // A '}' followed by anything other than a line end, and no other end before the input runs out,
  // gives -1.
  EXPECT_EQ(find_header_end(f, 0, 512, &pos), -1);
  fclose(f);
}

TEST(WibioFormat, BlockIdsChainKeysAndVersions) {
  DFile file;
  std::string key;
  const struct {
    long memory;
    const char* expect;
  } chains[] = {{0, "General"}, {1, "Image.Psd"}, {-1, "Image.Error"}, {3, "Image.Psd.3"},
                {-2, "Image.Error.2"}};
  for (const auto& c : chains) {
    ASSERT_EQ(data_chain_key(&file, c.memory, key), 0);
    EXPECT_EQ(key, c.expect);
  }
  DChain chain;
  DBlock general;
  general.Chain = &chain;
  chain.File = &file;
  file.GeneralBlock = &general;
  // A WIB_DataKey-2 entry of the general block renames the chain of memory 2 only; memory -2 keeps
  // its default name.
  insert_symbol(&general, "WIB_DataKey-2", "Other.Chain", nullptr);
  ASSERT_EQ(data_chain_key(&file, 2, key), 0);
  EXPECT_EQ(key, "Other.Chain");
  ASSERT_EQ(data_chain_key(&file, -2, key), 0);
  EXPECT_EQ(key, "Image.Error.2");
  free_symbol_list(&general);

  ASSERT_EQ(data_block_key(-3, 1, key), 0);
  EXPECT_EQ(key, "-3");
  ASSERT_EQ(data_block_key(7, 0, key), 0);
  // With a second argument of 0 the key is "All" whatever the number.
  EXPECT_EQ(key, "All");

  DBlock block;
  block.BlockKey = "5";
  DChain image;
  image.ChainKey = "Image.Psd";
  block.Chain = &image;
  EXPECT_STREQ(block_id(&block), "5.Image.Psd");
  std::string bk, ck;
  // A block id is split at its first '.'. It fails with no dot or with an empty block key.
  ASSERT_EQ(split_block_id("5.Image.Psd", bk, ck), 0);
  EXPECT_EQ(bk, "5");
  EXPECT_EQ(ck, "Image.Psd");
  EXPECT_EQ(split_block_id("5", bk, ck), -1);
  EXPECT_EQ(split_block_id(".x", bk, ck), -1);

  EXPECT_EQ(v1_block_key_name("Image.Psd"), "Image");
  EXPECT_EQ(v1_block_key_name("Image.psd"), "Image");
  EXPECT_EQ(v1_block_key_name("Image.Error"), "Image.Error");
  // The number is padded to six digits, and longer numbers are kept whole.
  EXPECT_EQ(header_id(2), "EH:000002:000000:000000");
  EXPECT_EQ(header_id(12345678), "EH:12345678:000000:000000");

  // A leading V is accepted. The minor part prints as two digits, so "1.5" gives 1.05 and "1"
  // gives 1.00.
  DFVersion v = parse_version("V2.40");
  EXPECT_EQ(v.Major, 2);
  EXPECT_EQ(v.Minor, 40);
  EXPECT_EQ(version_text(v), "2.40");
  EXPECT_EQ(version_text(parse_version("1")), "1.00");
  EXPECT_EQ(version_text(parse_version("1.5")), "1.05");
  EXPECT_LT(compare_versions(parse_version("1.99"), parse_version("2.00")), 0);
  // DATA_FORMAT_VERSION compares equal to 2.40, and an older version compares below a newer one.
  EXPECT_EQ(compare_versions(parse_version("2.40"), parse_version(DATA_FORMAT_VERSION)), 0);
}
