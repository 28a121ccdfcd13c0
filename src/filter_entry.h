// filter_entry: the entry of the program kelo_filter: its identity, its own
// parameters and the run from the command line to the final status.
#ifndef SRC_FILTER_ENTRY_H
#define SRC_FILTER_ENTRY_H

#include "kelopack/KeloOption.h"

// Version line and usage text shown by the help and usage texts.
extern const char MainVersion[];  // "kelo_filter V4.63 2012-01-31, Orrin"
extern const char MainHelp[];     // the positional arguments
// "-digit" and "+digit" words are positional numbers.
constexpr int FilterRejectNum = 1;
// Image block 0 is the output, block 1 the one input.
constexpr int FilterImageBlocks = 2;

// The program's own GNU-style options ("--name value" or "--name=value",
// anywhere on the command line).  They are taken out of the command line
// before the framework reads it: they change how the program runs, not
// what it computes, so they stay out of the history line, and the files
// written are the same with or without them.  Each has a one-line
// description (with its default) for the help listing.
struct ProgramOption {
  const char* name;    // "--threads"
  const char* value;   // the value's placeholder as typed after the name, "=N"
  const char* text;    // what it does, in one line
  const char* defval;  // its default
};
extern const ProgramOption ProgramOptions[];
extern const int ProgramOptionCount;

// The filter's own parameters, in the order of their definition: mnam
// (line), msk (flag), rmsk, mode (integer expressions), chi2, max, w, wa, a
// (float expressions), bad (flag), bnam (line), npas (integer expression),
// grow (float expression).  This one table describes them to everything
// that shows or asks for them: each has its type, code, default (an
// expression text) and what it does in one line, which --help, the manual
// page and the Python module's defaults take from here.  Six of them (w, wa,
// a, rmsk, chi2, max) are also positional words after the image words: those
// have their place among them, the question asked when prompting and the
// echo line's label and unit.  A new parameter of the program is a new row.
struct FilterParameter {
  int ptyp;
  const char* code;
  const char* defval;
  const char* text;
  int position = 0;              // 1, 2, ... among the positional words; 0: none
  const char* prompt = nullptr;  // the question when prompting: "Width (w) [pixel]"
  const char* echo = nullptr;    // the echo line's label: "width (w)"
  const char* unit = "";         // the unit after the echoed value: "pixel", or ""
};
extern const FilterParameter FilterParameters[];
extern const int FilterParameterCount;

// The parameter at place position (1, 2, ...) among the positional words,
// null past the last.
const FilterParameter* FilterPositionalParameter(int position);

// Defines the filter's own parameters (option_define) in the order of the
// table.
void DefineFilterParameters(CmdBlk* pcb);

// GNU-style help to out: the usage text, what the program does, the
// positional words, every option with its default, the exit status.  Made
// from the option tables and the parameter table: call it after
// DefineFilterParameters and before ReadOptions.  Returns the number of
// options without a description.
int ShowFilterHelp(FILE* out, const CmdBlk* pcb);
// Parts of the help and of the manual page, in a format of ShowOptionList:
// the positional words with what they are and their defaults, and one
// section of the option list with the texts of the filter's parameters
// (returns the number of options without a description, -1 on failure).
void ShowFilterPositional(FILE* out, int format);
// The program's own options (ProgramOptions), in a format of ShowOptionList.
void ShowFilterProgramOptions(FILE* out, int format);
int ShowFilterOptions(FILE* out, const CmdBlk* pcb, int section, int format);
// The answer to --version: the version line and those of the modules.
void ShowFilterVersion(FILE* out);

// Prepares the heap for the image arrays of a run: arrays of the image
// size are kept in the heap after their release, so that the next image
// step reuses their pages, and the first 256 MiB of the heap are advised to
// use transparent huge pages (first use of fresh memory costs a page fault
// per page).  Called once at the start of the run.
void prepare_image_heap();

// Prints the usage line (only when the command line has no arguments at
// all) and the version line, takes or asks for the fourteen positional
// arguments (input name, output name, first, last and increment of the
// input images, output dummy and dimensions, then w, wa, a, rmsk, chi2,
// max) and echoes every value that was set.  Leaves *pstatus Success or the
// first failure (Abort for an aborted prompt).
void user_io(CmdBlk* pcb, ImgBlk* ib, int* pstatus);

// The whole run of the program: options, positional arguments and the image
// loop with kelo_filter; returns the final status, which is the exit code.
// Errors and the status line go to standard error.
int FilterMain(int argc, char* argv[]);

#endif
