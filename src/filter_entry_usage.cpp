// filter_entry: the GNU-style --help and --version of kelo_filter, made from
// the option tables and the table of the filter's parameters.
#include <cstdio>
#include <exception>
#include <vector>

#include "src/filter_entry.h"

namespace {

// The positional words of the image blocks, in the order of the usage text,
// with the defaults a run without them takes.
struct PositionalWord {
  // Each word fills one ShowOptionLine row: word as the option's name, with an empty value
  // placeholder, text as its description and defval as its default column.
  const char* word;
  const char* text;
  const char* defval;
};
// The eight image-block words, in the order user_io takes them (input name, output name, first,
// last, increment, dummy, two dimensions); the filter's positional parameters are listed after
// them.
const PositionalWord ImageWords[] = {
    {"i1nam", "input file; name,first,last,increment selects the images", "input.wib"},
    {"onam", "output file", "output.wib"},
    {"i1fst", "first input image", "the file's first"},
    {"i1lst", "last input image", "the file's last, or i1fst when it is the last word"},
    {"i1inc", "input image number increment", "1"},
    {"odum", "output dummy value", "the input's"},
    {"odim1", "output dimension 1", "the input's"},
    {"odim2", "output dimension 2", "the input's"},
};
}  // namespace

void ShowFilterPositional(FILE* out, int format) {
  for (const PositionalWord& w : ImageWords)
    ShowOptionLine(out, w.word, "", w.text, w.defval, format);
  // Walks positions 1, 2, ... until FilterPositionalParameter returns null; the declaration in the
  // condition both binds p and ends the loop, so parameter words follow the image words in their
  // positional order.
  for (int k = 1; const FilterParameter* p = FilterPositionalParameter(k); k++)
    ShowOptionLine(out, p->code, "", p->text, p->defval, format);
}

void ShowFilterProgramOptions(FILE* out, int format) {
  for (int k = 0; k < ProgramOptionCount; k++) {
    const ProgramOption& o = ProgramOptions[k];
    ShowOptionLine(out, o.name, o.value, o.text, o.defval, format);
  }
}

// Pairs each parameter's code with its one-line text so ShowOptionList can attach descriptions to
// the options of the given section; a throwing push_back (allocation failure) becomes the -1
// result instead of escaping.
int ShowFilterOptions(FILE* out, const CmdBlk* pcb, int section, int format) {
  std::vector<OptionText> texts;
  try {
    for (int k = 0; k < FilterParameterCount; k++)
      texts.push_back({FilterParameters[k].code, FilterParameters[k].text});
  } catch (const std::exception&) {
    return -1;
  }
  // The count of options left without a description comes straight from ShowOptionList.
  return ShowOptionList(out, pcb, section, texts.data(), static_cast<int>(texts.size()), format);
}

int ShowFilterHelp(FILE* out, const CmdBlk* pcb) {
  fprintf(out, "Usage: kelo_filter %s\n", MainHelp);
  fputs("Removes isolated bad pixels (spikes) from a series of 2-D detector images in\n"
        "Wib files: a pixel v is replaced when it departs from the weighted mean of its\n"
        "neighbourhood by more than the noise threshold chi2 and the absolute threshold\n"
        "max.  The filtered images are written with their headers and history.\n"
        "\n"
        "Positional words, in this order, after the options.  Words left out take their\n"
        "defaults; with none at all every value is asked for.  \"...\" skips a word, \"=\"\n"
        "takes its default.\n",
        out);
  ShowFilterPositional(out, OptionListText);
  const struct {
    const char* heading;
    int section;
  } sections[] = {{"\nParameters of the filter:\n", OptionsOfProgram},
                  {"\nCommand options:\n", OptionsOfCommand},
                  {"\nImage options, -o... for the output and -i1... for the input:\n",
                   OptionsOfImages}};
  // Sums the undescribed options over the three sections, but once any section returns -1 the
  // total stays -1: counts 1, 0, 2 give 3, while 0, -1, 2 give -1.
  int missing = 0;
  for (const auto& part : sections) {
    fputs(part.heading, out);
    const int m = ShowFilterOptions(out, pcb, part.section, OptionListText);
    missing = m < 0 || missing < 0 ? -1 : missing + m;
  }
  fputs("\n", out);
  // The program's own options follow the three sections, ahead of the fixed --help and --version
  // lines.
  ShowFilterProgramOptions(out, OptionListText);
  fputs("  --help                show this help and stop\n"
        "  --version             show the version and stop\n"
        "\n"
        "Every INT and NUM is an expression: 2*sqrt(2), 0.3_mm, [PSize_1] (a header\n"
        "value of the input image).  A flag is switched on with +name, off with -name.\n"
        "Exit status: 0 when everything asked was done, else the status number (255 for\n"
        "Failed), with the reason on standard error.  The manual: man kelo_filter.\n",
        out);
  return missing;
}

void ShowFilterVersion(FILE* out) {
  fprintf(out, "%s\n", MainVersion);
  ShowModuleVersions(out);
}
