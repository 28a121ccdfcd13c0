// filter_entry: the run of kelo_filter from the command line to the final
// status.
#include "src/filter_entry.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kelopack/KeloError.h"
#include "kelopack/KeloImage.h"
#include "kelopack/KeloInput.h"
#include "kelopack/KeloParameter.h"
#include "kelopack/KeloRoutine.h"
#include "src/kelo_filter.h"
#include "wibpack/parallel.h"

const char MainVersion[] = "kelo_filter V4.63 2012-01-31, Orrin";
const ProgramOption ProgramOptions[] = {
    {"--threads", "=N", "threads that filter, map and compress (1 to 1024; 1: all on one)",
     "$KELO_THREADS, else the processors it may use"},
};
const int ProgramOptionCount = static_cast<int>(std::size(ProgramOptions));

const char MainHelp[] =
    "[options] \n"
    "                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
    "                <odum> <odim1> <odim2> <w> <wa> <a> <rmsk> <chi2> <max>";

const FilterParameter FilterParameters[] = {
    {IO_TypeLine, "mnam", "msk.wib", "file name of the weighting mask written with +msk"},
    {IO_TypeFlag, "msk", "FALSE", "write the weighting mask to the file -mnam"},
    {IO_TypeLvexp, "rmsk", "4", "mask radius: the mask has 2*|rmsk|+1 pixels on each side", 4,
     "Mask radius in pixels (rmsk)", "mask radius (rmsk)", "pixels"},
    {IO_TypeLvexp, "mode", "0", "a spike becomes 0: the dummy value, 1: the mean of its neighbours"},
    {IO_TypeFlexp, "chi2", "5.0",
     "noise threshold: v is a spike if (mean-v)^2 > chi2 * neighbourhood variance", 5,
     "Noise threshold (chi2)", "noise threshold (chi2)", ""},
    {IO_TypeFlexp, "max", "0.0", "absolute threshold: ... and if |mean-v| > max", 6,
     "Absolute threshold (max)", "absolute threshold (max)", ""},
    {IO_TypeFlexp, "w", "4.0", "full width at half maximum of the mask's Gaussian, in pixels", 1,
     "Width (w) [pixel]", "width (w)", "pixel"},
    {IO_TypeFlexp, "wa", "4.0", "full width at half depth of the mask's central dip, in pixels", 2,
     "Dip width (wa) [pixel]", "dip width (wa)", "pixel"},
    {IO_TypeFlexp, "a", "1.0", "relative depth of the dip, 0 to 1; at 1 v has no weight in the mean",
     3, "Relative deepness (a) (0..1)", "relative deepness (a)", ""},
    {IO_TypeFlag, "bad", "FALSE", "write a map of the replaced pixels (1 = replaced) to the file -bnam"},
    {IO_TypeLine, "bnam", "bad.wib", "file name of the map written with +bad, opened like the output"},
    {IO_TypeLvexp, "npas", "1", "filter passes per image (a replaced pixel is not tested again)"},
    {IO_TypeFlexp, "grow", "0.0",
     "follow tracks and clusters: test the neighbours of replaced pixels with this chi2 (0: off)"},
};
const int FilterParameterCount = static_cast<int>(std::size(FilterParameters));

void DefineFilterParameters(CmdBlk* pcb) {
  for (const FilterParameter& p : FilterParameters) option_define(p.ptyp, p.code, p.defval, pcb);
}

const FilterParameter* FilterPositionalParameter(int position) {
  for (const FilterParameter& p : FilterParameters)
    if (p.position > 0 && p.position == position) return &p;
  return nullptr;
}

namespace {

// The echo lines of the image blocks: every value that was set.
void echo_image_blocks(const ImgBlk* ib) {
  if (ib[1].Name.I) printf("i/p file                  : %s\n", ib[1].Name.V);
  if (ib[0].Name.I) printf("o/p file                  : %s\n", ib[0].Name.V);
  if (ib[1].First.I) printf("first image               : %ld\n", ib[1].First.V);
  if (ib[1].Last.I) printf("last image                : %ld\n", ib[1].Last.V);
  if (ib[1].Inc.I) printf("increment                 : %ld\n", ib[1].Inc.V);
  if (ib[0].Dummy.I) printf("output dummy              : %s\n", ib[0].Dummy.V);
  if (ib[0].Dim[1].I) printf("output dimension 1        : %s\n", ib[0].Dim[1].V);
  if (ib[0].Dim[2].I) printf("output dimension 2        : %s\n", ib[0].Dim[2].V);
}

// Asks for the positional parameter p, taking it from the command line when
// it is there.
void ask_parameter(CmdBlk* pcb, const FilterParameter& p, int* pstatus) {
  void* record = option_parameter_search(p.code, pcb, pstatus);
  if (*pstatus != Success) return;
  if (p.ptyp == IO_TypeLvexp) {
    auto* r = static_cast<IO_lvexp*>(record);
    argv_lvexp(pcb, p.prompt, r, r->V, pstatus);
  } else {
    auto* r = static_cast<IO_flexp*>(record);
    argv_flexp(pcb, p.prompt, r, r->V, pstatus);
  }
}

// The echo line of the positional parameter p when its value was set.
void echo_parameter(CmdBlk* pcb, const FilterParameter& p) {
  int status = Success;
  const void* record = option_parameter_search(p.code, pcb, &status);
  if (!record) return;
  const auto line = [&](const auto& r) {
    if (r.I) printf("%-26s: %s%s%s\n", p.echo, r.V, *p.unit ? " " : "", p.unit);
  };
  if (p.ptyp == IO_TypeLvexp)
    line(*static_cast<const IO_lvexp*>(record));
  else
    line(*static_cast<const IO_flexp*>(record));
}

// Flushes standard output: false, with the reason on standard error, when
// anything the program printed there was not written (a write that failed
// before leaves the stream's error flag set).
bool standard_output_written() {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return true;
  const int reason = errno;
  fprintf(stderr, "kelo_filter: cannot write to standard output%s%s\n", reason ? ": " : "",
          reason ? strerror(reason) : "");
  return false;
}

// Fails the run for a number of threads that cannot be used.
void bad_threads(const std::string& message, int* pstatus) {
  SetKeloError("kelo_filter", "FilterMain", message.c_str());
  *pstatus = NoIntegerNumber;
}

// Takes the program's own options out of argv, keeping the other words in
// order in words (ended by a null entry), and applies them: the number of
// threads of each --threads in turn, or of KELO_THREADS when none is given.
void take_program_options(char** argv, std::vector<char*>& words, int* pstatus) {
  const char* name = ProgramOptions[0].name;
  const size_t length = std::strlen(name);
  std::string message;
  bool given = false;
  for (int k = 0; argv[k]; ++k) {
    const char* word = argv[k];
    if (k > 0 && std::strncmp(word, name, length) == 0 &&
        (word[length] == '\0' || word[length] == '=')) {
      const char* value = word[length] == '=' ? word + length + 1 : argv[k + 1];
      if (word[length] == '\0' && value) ++k;
      if (!parallel_configure_threads(name, value ? value : "", &message))
        return bad_threads(message, pstatus);
      given = true;
      continue;
    }
    words.push_back(argv[k]);
  }
  words.push_back(nullptr);
  if (!given && !parallel_configure_threads(name, nullptr, &message))
    bad_threads(message, pstatus);
}

// The heap prepared for the image arrays: its first HeapReserve bytes use
// transparent huge pages.
constexpr size_t HeapReserve = size_t{256} << 20;
constexpr size_t HugePage = size_t{2} << 20;

}  // namespace

// Each image step allocates and releases arrays of the image size (input,
// output, work array, variances).  Fresh memory costs a page fault per
// 4 KiB page on first use, which for a 2048 x 2048 float array costs more
// than filtering it.  So the arrays are kept in the heap (no separate
// mappings, nothing given back), where the next image step finds the pages
// present, and the start of the heap is advised to use transparent huge
// pages (a fault per 2 MiB).  This only changes where memory comes from,
// never its contents.
void prepare_image_heap() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  void* block = malloc(HeapReserve);
  if (!block) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + HugePage - 1) & ~(HugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + HeapReserve) & ~(HugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  free(block);
}

void user_io(CmdBlk* pcb, ImgBlk* ib, int* pstatus) {
  *pstatus = Success;
  char progfn[IO_len];
  RightFR(pcb->argv && pcb->argv[0] ? pcb->argv[0] : "", DirSeparator, progfn, IO_len);

  if (pcb->argc <= 1) printf("Usage: %s %s\n", progfn, pcb->MainHelp);
  printf("\n   %s %s\n\n", progfn, pcb->MainVersion);

  // The header blocks only serve the defaults shown in the prompts.
  auto ihb = std::make_unique<ImgHeadBlk[]>(FilterImageBlocks);
  for (int k = 0; k < FilterImageBlocks; k++) init_header_block(ihb.get(), k);
  ArgvFilenames(pcb, ib, ihb.get(), 0, 1, pstatus);
  for (int k = 0; k < FilterImageBlocks; k++) free_image_memory(&ihb[k]);
  if (*pstatus != Success) return;

  for (int k = 1; const FilterParameter* p = FilterPositionalParameter(k); k++) {
    ask_parameter(pcb, *p, pstatus);
    if (*pstatus != Success) return;
  }

  printf("\n");
  echo_image_blocks(ib);
  for (int k = 1; const FilterParameter* p = FilterPositionalParameter(k); k++)
    echo_parameter(pcb, *p);
  printf("\n");

  if (pcb->TestBit) {
    PrintBlocks(pcb, ib);
    printf("\n");
  }
}

int FilterMain(int argc, char* argv[]) {
  int status = Success;
  prepare_image_heap();
  // The blocks live for the whole run.
  struct Blocks {
    CmdBlk cb;
    ImgBlk ib[FilterImageBlocks];
  };
  auto blocks = std::make_unique<Blocks>();
  CmdBlk* pcb = &blocks->cb;
  ImgBlk* ib = blocks->ib;

  // The file of the maps of replaced pixels lives for the whole run too.
  FilterMapFile map;
  InitOptions(MainHelp, MainVersion, &map, FilterRejectNum, pcb, ib, FilterImageBlocks);
  pcb->CloseWithOutput = close_map_with_output;
  DefineFilterParameters(pcb);

  // GNU-style --help and --version, answered before the options are read,
  // so that the help shows the defaults.
  if (const int request = LongOptionRequest(argv)) {
    if (request == LongOptionHelp) ShowFilterHelp(stdout, pcb);
    else ShowFilterVersion(stdout);
    ReleaseOptions(pcb);
    return standard_output_written() ? Success : Failed;
  }

  // The words the framework reads; they live as long as the run.
  std::vector<char*> words;
  (void)argc;  // argv ends with its null entry
  take_program_options(argv, words, &status);

  int arg_no = 0;
  if (status == Success) ReadOptions(words.data(), &arg_no, pcb, ib, &status);
  if (status == NoOption || status == ScanEmpty || status == ScanError)
    SetKeloErrorAdvice("kelo_filter --help lists the options and the values they take.");

  if (status == Success) {
    // Prompting starts by itself when no positional word follows.
    argv_start(pcb, 1);
    user_io(pcb, ib, &status);
    // After a failure the words not read yet are not surplus words.
    if (status != Success && pcb->parg_no) *pcb->parg_no = pcb->argc;
    argv_end(pcb);
  }
  if (status == Success) ImageLoop(pcb, ib, kelo_filter, nullptr, nullptr, 1, &status);
  advise_map_after_failed_output(map, status);
  close_map_file(&map, &status);

  ReleaseOptions(pcb);
  const int code = ReportKeloStatus(status, 0);
  // A run whose progress lines were lost (a full disk behind a redirection)
  // did not do all it was asked.
  if (!standard_output_written() && code == Success) return Failed;
  return code;
}
