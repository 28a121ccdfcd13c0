// make_manpage: writes the manual page kelo_filter(1) from its template at
// build time.
//
//   make_manpage TEMPLATE OUTPUT VERSION
//
// The template (docs/man/kelo_filter.1.in) is roff text; each line that is
// exactly one of the words below is replaced by a list made from the
// program's option tables, so that the page lists every option with the
// description and default that --help shows:
//   @POSITIONAL@       the positional words
//   @PROGRAM_OPTIONS@  the filter's parameters
//   @COMMAND_OPTIONS@  the framework's command options
//   @IMAGE_OPTIONS@    the image options
//   @RUN_OPTIONS@      the program's own options (--threads)
//   @EXIT_STATUS@      every exit code with its status text
// and @VERSION@ anywhere is replaced by VERSION.  Fails (exit 1) when an
// option has no description or a file cannot be read or written.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "kelopack/KeloError.h"
#include "kelopack/KeloOption.h"
#include "src/filter_entry.h"

namespace {

struct Blocks {
  CmdBlk cb;
  ImgBlk ib[FilterImageBlocks];
};

void exit_status(FILE* out) {
  for (int status = Failed; status <= ExternalErrorReport; status++) {
    const std::string text = KeloStatusText(status);
    if (text == "...") continue;  // not assigned
    fprintf(out, ".TP\n.B %d\n%s\n", status & 0xff, text.c_str());
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    fprintf(stderr, "usage: make_manpage TEMPLATE OUTPUT VERSION\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    fprintf(stderr, "make_manpage: cannot read %s\n", argv[1]);
    return 1;
  }
  FILE* out = fopen(argv[2], "w");
  if (!out) {
    fprintf(stderr, "make_manpage: cannot write %s\n", argv[2]);
    return 1;
  }
  auto blocks = std::make_unique<Blocks>();
  CmdBlk* pcb = &blocks->cb;
  InitOptions(MainHelp, MainVersion, nullptr, FilterRejectNum, pcb, blocks->ib, FilterImageBlocks);
  DefineFilterParameters(pcb);

  int missing = 0;
  std::string line;
  while (std::getline(in, line)) {
    const int section = line == "@PROGRAM_OPTIONS@"   ? OptionsOfProgram
                        : line == "@COMMAND_OPTIONS@" ? OptionsOfCommand
                        : line == "@IMAGE_OPTIONS@"   ? OptionsOfImages
                                                      : -1;
    if (line == "@POSITIONAL@") {
      ShowFilterPositional(out, OptionListRoff);
    } else if (line == "@RUN_OPTIONS@") {
      ShowFilterProgramOptions(out, OptionListRoff);
    } else if (section >= 0) {
      const int m = ShowFilterOptions(out, pcb, section, OptionListRoff);
      missing += m < 0 ? 1 : m;
    } else if (line == "@EXIT_STATUS@") {
      exit_status(out);
    } else {
      for (size_t at; (at = line.find("@VERSION@")) != std::string::npos;)
        line.replace(at, 9, argv[3]);
      fprintf(out, "%s\n", line.c_str());
    }
  }
  ReleaseOptions(pcb);
  bool written = fflush(out) == 0 && !ferror(out);
  written = fclose(out) == 0 && written;
  if (missing != 0 || !written) {
    fprintf(stderr, "make_manpage: %s\n",
            written ? "options without a description" : "write failed");
    remove(argv[2]);
    return 1;
  }
  return 0;
}
