// Option descriptions: GNU-style requests, the option lists made from the
// tables (value words, texts, defaults, block prefixes), roff output.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KeloOption_fixture.h"
#include "kelopack/KeloOption.h"
#include "kelopack/KeloParameter.h"

namespace {

// One section of the option list as text, with the count of options
// without a description.
struct Listing {
  std::string text;
  int missing;
};
// Writes one section of the option list into a temporary file and reads it back whole. missing
// keeps the return of ShowOptionList: the count of options without a description, or -1 when there
// are no tables.
Listing List(const CmdBlk* pcb, int section, const std::vector<OptionText>& texts = {},
             int format = OptionListText) {
  FILE* f = tmpfile();
  Listing l{"", ShowOptionList(f, pcb, section, texts.data(), static_cast<int>(texts.size()),
                               format)};
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) l.text.append(buf, n);
  fclose(f);
  return l;
}

// Only the exact words --help and --version count, anywhere after the program name, and the first
// one found decides. Single-dash forms, other case, longer words and "--" are ignored.
TEST(LongOptionRequest, AnyWordTheFirstCounts) {
  struct Case {
    std::vector<const char*> words;  // after the program name
    int request;
  } cases[] = {
      {{}, LongOptionNone},
      {{"--help"}, LongOptionHelp},
      {{"--version"}, LongOptionVersion},
      {{"-w", "4", "in.wib", "--help"}, LongOptionHelp},
      {{"--version", "--help"}, LongOptionVersion},
      {{"-help", "--HELP", "--helpx", "-version", "--", "-h"}, LongOptionNone},
  };
  for (const Case& c : cases) {
    // argv starts with the program name and ends with a null pointer, as LongOptionRequest
    // expects.
    std::vector<char*> argv{const_cast<char*>("prog")};
    for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
    argv.push_back(nullptr);
    EXPECT_EQ(LongOptionRequest(argv.data()), c.request) << c.words.size() << " words";
  }
  // A null argv is no request.
  EXPECT_EQ(LongOptionRequest(nullptr), LongOptionNone);
}

using OptionUsage = OptionBlocks;

// Every option of the framework has its description; the lists hold every
// code of the tables once.
TEST_F(OptionUsage, EveryFrameworkOptionIsDescribed) {
  Listing command = List(&cb(), OptionsOfCommand), images = List(&cb(), OptionsOfImages);
  EXPECT_EQ(command.missing, 0) << command.text;
  EXPECT_EQ(images.missing, 0) << images.text;
  // Entry 0 of each table is not an option and carries npar, so the loop starts at 1 and skips
  // empty codes. A flag is listed as "+code, -code" and a value option as "-code".
  for (int n = 1; n < cb().co[0].npar; n++) {
    if (!cb().co[n].code[0]) continue;
    const std::string flag = std::string("  +") + cb().co[n].code + ", -" + cb().co[n].code + " ";
    const std::string value = std::string("  -") + cb().co[n].code + " ";
    EXPECT_TRUE(command.text.find(flag) != std::string::npos ||
                command.text.find(value) != std::string::npos)
        << cb().co[n].code;
  }
  // Image options are listed with the output prefix "o" before their code.
  for (int n = 1; n < cb().io[0].npar; n++)
    EXPECT_NE(images.text.find(std::string("o") + cb().io[n].code + ", "), std::string::npos)
        << cb().io[n].code;
}

TEST_F(OptionUsage, ValueWordsAndDefaults) {
  const std::string command = List(&cb(), OptionsOfCommand).text;
  const std::string images = List(&cb(), OptionsOfImages).text;
  // Each line must appear verbatim, value word and default included. A line given only up to its
  // description checks just the code and the value word.
  for (const char* line : {
           "  -shft NUM NUM         shift of the output image along axes 1 and 2, in output "
           "pixels (default 0 0)\n",
           "  +var, -var            make and carry variance images",
           "  -cmpr NAME            compression of written data blocks: none, gzip or z; bslz4 "
           "(bitshuffle/LZ4) for HDF5 files (default none)\n",
           "  -pmin NUM             ",
       })
    EXPECT_NE(command.find(line), std::string::npos) << line << command;
  // With the fixture's blocks, image options name both the output prefix o and the input prefix
  // i1.
  for (const char* line : {
           "  -omod, -i1mod MODE    open mode: n new file, o old file, a any; +fp read only, +ip "
           "keeps existing images (default output a+ip, input o+fp)\n",
           "  -obin, -i1bin INT INT\n                        bin (average or add) blocks of N1 x N2 "
           "pixels into one (default 1 1)\n",
           "  +oave, +i1ave         ",
           "  -oval, -i1val EXPR    ",
       })
    EXPECT_NE(images.find(line), std::string::npos) << line << images;
}

// The program's parameters: in the order of its texts, then those without a
// text (counted); defaults are the records' values.
TEST_F(OptionUsage, ProgramParametersInTheOrderOfTheirTexts) {
  // The default of fr is the expression 1/4 and is listed as its value 0.25; the flag default TRUE
  // is listed as on.
  option_define(IO_TypeFlexp, "wid", "2.5", &cb());
  option_define(IO_TypeLong, "cnt", "7", &cb());
  option_define(IO_TypeLine, "nm", "", &cb());
  option_define(IO_TypeFlag, "sw", "TRUE", &cb());
  option_define(IO_TypeFloat, "fr", "1/4", &cb());
  Listing l = List(&cb(), OptionsOfProgram,
                   {{"fr", "a fraction"}, {"wid", "a width"}, {"sw", "a switch"}});
  // cnt and nm have no text, so they come last, without a description, and count as missing.
  EXPECT_EQ(l.missing, 2);
  EXPECT_EQ(l.text,
            "  -fr NUM               a fraction (default 0.25)\n"
            "  -wid NUM              a width (default 2.5)\n"
            "  +sw, -sw              a switch (default on)\n"
            "  -cnt INT              (default 7)\n"
            "  -nm TEXT              (default \"\")\n");
}

// Image options name the blocks the program has.
TEST(OptionUsageBlocks, ImageOptionsNameTheBlocks) {
  // With one block only the output prefix appears, with two the input block i1 too, and with three
  // the input blocks are written i<n>.
  struct Case {
    int blocks;
    const char* line;  // start of the line of the option nam
  } cases[] = {
      {1, "  -onam TEXT            file name; name,first,last,increment also sets the image "
          "numbers (default output.wib)\n"},
      {2, "  -onam, -i1nam TEXT    "},
      {3, "  -onam, -i<n>nam TEXT  "},
  };
  for (const Case& c : cases) {
    struct Blocks {
      CmdBlk cb;
      ImgBlk ib[3];
    };
    // Each case sets up a fresh command block with c.blocks image blocks and releases it after
    // listing.
    auto b = std::make_unique<Blocks>();
    InitOptions("<usage>", "prog V1.0", nullptr, 1, &b->cb, b->ib, c.blocks);
    Listing l = List(&b->cb, OptionsOfImages);
    EXPECT_EQ(l.missing, 0);
    EXPECT_NE(l.text.find(c.line), std::string::npos) << c.blocks << " blocks\n" << l.text;
    ReleaseOptions(&b->cb);
  }
}

TEST_F(OptionUsage, RoffEscapesMinusAndBackslash) {
  // In roff output a minus becomes \- and a backslash in the default becomes \e; the dot inside
  // the text stays as it is.
  option_define(IO_TypeLine, "bs", "a\\b", &cb());
  Listing l = List(&cb(), OptionsOfProgram, {{"bs", "-x or .y"}}, OptionListRoff);
  EXPECT_EQ(l.text, ".TP\n\\fB\\-bs\\fR\\fI TEXT\\fR\n\\-x or .y (default a\\eb)\n");
  const std::string images = List(&cb(), OptionsOfImages, {}, OptionListRoff).text;
  EXPECT_NE(images.find(".TP\n\\fB\\-odim, \\-i1dim\\fR\\fI INT INT\\fR\ndimensions;"),
            std::string::npos)
      << images;
}

TEST(OptionUsageBlocks, NothingWithoutTables) {
  CmdBlk cb{};
  // A zero-initialized command block has no tables, so the listing reports -1; a null stream
  // reports -1 as well.
  EXPECT_EQ(List(&cb, OptionsOfCommand).missing, -1);
  EXPECT_EQ(ShowOptionList(nullptr, &cb, OptionsOfCommand, nullptr, 0, OptionListText), -1);
}

}  // namespace
