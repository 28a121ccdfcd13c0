// KeloOption: the descriptions of the options for GNU-style --help and
// --version and for manual pages.
//
// The lists are made from the option tables: every code the tables hold is
// listed with value words from its type and count, and with the one-line
// description and default of this file (the framework's own options) or of
// the program (the parameters it defined).  An option nobody described is
// still listed, and counted, so that a test can insist on a text for each.
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

#include "kelopack/KeloDefinition.h"
#include "kelopack/KeloError.h"
#include "kelopack/KeloImage.h"
#include "kelopack/KeloInput.h"
#include "kelopack/KeloOption.h"
#include "kelopack/KeloOption_internal.h"
#include "kelopack/KeloRoutine.h"
#include "wibpack/numio.h"
#include "wibpack/reference.h"
#include "wibpack/wibio.h"

using namespace kelo_option;

namespace {

// A framework option: what it does and its default as a user sees it; for
// image options the default of the output (defval) and of an input
// (input_defval) where they differ.  The value words follow from the type,
// unless value says otherwise (a name read into a number).
struct BuiltInText {
  const char* code;
  const char* text;
  const char* defval;
  const char* input_defval;
  const char* value = nullptr;
};

const BuiltInText CommandTexts[] = {
    {STestBit, "debug output; each +test raises the level by one, -test resets it", "off", nullptr},
    {SHelp, "print the version and usage lines and stop (status 40); +h also lists the module "
            "versions, data types and option codes", "", nullptr},
    {SPrompt, "+p asks for every positional value, -p for none", "ask when no positional word is given",
     nullptr},
    {SShift, "shift of the output image along axes 1 and 2, in output pixels", "0 0", nullptr},
    {SRSys, "reference system of geometry values: array, image, center, region, real, normal, "
            "tangens or saxs", "image", nullptr},
    {SUSys, "reference system of coordinates typed at coordinate prompts", "that of -rsys",
     nullptr},
    {SGeneralBlock, "write a general header block at the start of new output files", "off", nullptr},
    {SPassHeader, "copy the complete header of the input image into the output header", "off",
     nullptr},
    {SCreateVariance, "make and carry variance images (memory -1 of the output file)",
     "on if the input has variance images or -oerr/-i1err is given", nullptr},
    {SAntiAliased, "anti-aliased area integration onto the output grid", "off", nullptr},
    {SVarianceWeight, "weight the area integration with the variances", "off", nullptr},
    {SOutputDataType, "data type of written data, e.g. UnsignedShort, Signed32 (+h lists them)",
     "FloatValue", nullptr, "NAME"},
    {SOutputDataValueOffset, "integer subtracted from written values, recorded as DataValueOffset",
     "0", nullptr},
    {SOutputCompression,
     "compression of written data blocks: none, gzip or z; bslz4 (bitshuffle/LZ4) for HDF5 files",
     "none", nullptr, "NAME"},
    {SBslInputByteOrder, "byte order of BSL input files: 1 low byte first, 2 high byte first",
     "the machine's", nullptr},
    {SAdd, "number of input images summed into one output image", "1", nullptr},
    {SIPMin, "fraction of an output pixel that input pixels must cover, else it is a dummy", "0.5",
     nullptr},
    {SMaxLineWidth, "maximum width of written header lines (0: no limit)", "0", nullptr},
    {SMinHeaderSize, "minimum size of written headers in bytes", "8192", nullptr},
    {SCommonOrientation, "bring all images to one raster orientation (that of -oori if given)",
     "on when -oori is given", nullptr},
};

const BuiltInText ImageTexts[] = {
    {SOpenMode, "open mode: n new file, o old file, a any; +fp read only, +ip keeps existing images",
     "a+ip", "o+fp"},
    {SName, "file name; name,first,last,increment also sets the image numbers", "output.wib",
     "input.wib"},
    {SMemory, "memory (data chain) of the images; variances lie in memory -N", "the input's", "1"},
    {SFirst, "first image number", "the input's", "the file's first"},
    {SLast, "last image number", "the input's", "the file's last"},
    {SInc, "image number increment (output 0: all images are summed into one)", "the input's", "1"},
    {SMinClip, "values below become dummies", "none", "none"},
    {SMaxClip, "values above become dummies", "none", "none"},
    {SConst, "constant added to every pixel after the factor", "0", "0"},
    {SFactor, "factor applied to every pixel", "1", "1"},
    {SVal, "new value of each pixel from its value oval (i1val)", "none", "none", "EXPR"},
    {SErrVal, "new variance of each pixel from oval and its variance oerr (i1val, i1err)", "none",
     "none", "EXPR"},
    {SBin, "bin (average or add) blocks of N1 x N2 pixels into one", "1 1", "1 1"},
    {SAve, "+ave averages binned pixels, -ave adds them", "on", "on"},
    {SGnaw, "grow dummy areas by N1, N2 pixels along axes 1 and 2", "0 0", "0 0"},
    {STitle, "title (header Title)", "the input's", "the header's"},
    {STime, "time (header Time)", "the input's", "the header's"},
    {SDim, "dimensions; of the output: the size of the output grid", "the input's", "the file's"},
    {SDummy, "dummy value: pixels equal to it carry no data (0: none)", "the input's",
     "the header's, else 0"},
    {SDDummy, "dummy tolerance", "max(0.1, |dummy|*1e-5)", "max(0.1, |dummy|*1e-5)"},
    {SOffset, "offsets of the first pixel (Offset_1, Offset_2)", "the input's", "the header's, else 0 0"},
    {SCen, "beam centre in pixels (Center_1, Center_2)", "the input's", "the header's"},
    {SBinSiz, "bin sizes (BSize_1, BSize_2)", "the input's", "the header's, else 1 1"},
    {SPixSiz, "pixel sizes in m (PSize_1, PSize_2)", "the input's", "the header's"},
    {SSampleDistance, "sample-to-detector distance in m (SampleDistance)", "the input's",
     "the header's"},
    {SWaveLength, "wavelength in m (WaveLength)", "the input's", "the header's"},
    {SDetRot, "detector rotations 1 to 3 in rad, e.g. 2_deg (DetectorRotation_1 to _3)",
     "the input's", "the header's, else 0 0 0"},
    {SOrientation, "raster orientation 1 to 16 (RasterOrientation)", "the input's",
     "the header's, else 1"},
    {SProjection, "projection type: Saxs or Waxs (ProjectionType)", "the input's",
     "the header's, else Saxs"},
    {SAxisType, "axis types: Distance, Angle or Numerator (AxisType_1, AxisType_2)", "the input's",
     "the header's, else Distance"},
};

const BuiltInText* find_text(const BuiltInText* texts, size_t count, const char* code) {
  for (size_t k = 0; k < count; k++)
    if (strcmp(texts[k].code, code) == 0) return &texts[k];
  return nullptr;
}

// Word shown for each value an option takes.
const char* value_word(int ptyp) {
  switch (ptyp) {
    case IO_TypeLine: return "TEXT";
    case IO_TypeLong:
    case IO_TypeLvexp: return "INT";
    case IO_TypeFloat:
    case IO_TypeFlexp: return "NUM";
    case IO_TypeMode: return "MODE";
    case IO_TypeRSys: return "SYSTEM";
    case IO_TypeProjection:
    case IO_TypeAxis: return "TYPE";
    default: return "VALUE";
  }
}

std::string value_words(const OptDsc& dsc, const BuiltInText* t) {
  std::string words;
  for (int k = 0; k < dsc.npar; k++)
    words += std::string(" ") + (t && t->value ? t->value : value_word(dsc.ptyp));
  return words;
}

// One line of a list: the option as typed, what it does and its default.
struct Entry {
  std::string names;   // "-chi2", "+msk, -msk", "-onam, -i1nam"
  std::string values;  // " NUM NUM"
  std::string text;
  std::string defval;
};

// Escapes text for roff: backslashes, hyphens (so that options are typed
// as minus signs) and a leading dot or quote.
std::string roff(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

void write_entry(FILE* out, const Entry& e, int format) {
  std::string text = e.text;
  if (!e.defval.empty()) text += (text.empty() ? "" : " ") + ("(default " + e.defval + ")");
  if (format == OptionListRoff) {
    fprintf(out, ".TP\n\\fB%s\\fR", roff(e.names).c_str());
    if (!e.values.empty()) fprintf(out, "\\fI%s\\fR", roff(e.values).c_str());
    fprintf(out, "\n%s\n", roff(text).c_str());
    return;
  }
  constexpr size_t Column = 24;  // where the descriptions start
  std::string head = "  " + e.names + e.values;
  if (head.size() + 2 > Column) head += "\n" + std::string(Column, ' ');
  else head += std::string(Column - head.size(), ' ');
  fprintf(out, "%s%s\n", head.c_str(), text.c_str());
}

// The names of an option of the command table as typed.
std::string command_names(const OptDsc& dsc) {
  if (dsc.ptyp == IO_TypeFlag) return std::string("+") + dsc.code + ", -" + dsc.code;
  return std::string("-") + dsc.code;
}

// The names of an image option for the blocks of the program: -o for the
// output, -i1 for a single input, -i<n> for several.
std::string image_names(const CmdBlk* pcb, const OptDsc& dsc) {
  const char sign = dsc.ptyp == IO_TypeFlag ? '+' : '-';
  std::string names = std::string(1, sign) + "o" + dsc.code;
  if (pcb->ImgBlkLen == 2) names += std::string(", ") + sign + "i1" + dsc.code;
  if (pcb->ImgBlkLen > 2) names += std::string(", ") + sign + "i<n>" + dsc.code;
  return names;
}

// Current value of a program-defined parameter in slot n, as text.
std::string slot_value(const CmdBlk* pcb, int n) {
  char buffer[64];
  if (n >= IO_FirstFlagOpt) return pcb->Flg[n - IO_FirstFlagOpt].V ? "on" : "off";
  if (n >= IO_FirstLineOpt) {
    const char* v = pcb->Lin[n - IO_FirstLineOpt].V;
    return v[0] ? v : "\"\"";
  }
  if (n >= IO_FirstLvexpOpt) return pcb->Lvexp[n - IO_FirstLvexpOpt].V;
  if (n >= IO_FirstIntOpt) {
    snprintf(buffer, sizeof buffer, "%ld", pcb->Num[n - IO_FirstIntOpt].V);
    return buffer;
  }
  if (n >= IO_FirstFlexpOpt) return pcb->Flexp[n - IO_FirstFlexpOpt].V;
  snprintf(buffer, sizeof buffer, "%g", pcb->Arg[n - IO_FirstFloatOpt].V);
  return buffer;
}

bool listed(const OptDsc& dsc) { return dsc.code[0] && dsc.code[0] != '#'; }

int show_program(FILE* out, const CmdBlk* pcb, const OptionText* texts, int ntexts, int format) {
  const OptDsc* co = pcb->co;
  bool shown[IO_CmdOptLen] = {};
  int missing = 0;
  auto show = [&](int n, const char* text) {
    shown[n] = true;
    if (!text || !text[0]) missing++;
    write_entry(out, {command_names(co[n]), value_words(co[n], nullptr), text ? text : "",
                      slot_value(pcb, n)}, format);
  };
  // In the order of the program's texts, then whatever has none.
  for (int k = 0; k < ntexts; k++) {
    if (!texts[k].code) continue;
    for (int n = NCmdBuiltInEnd; n < IO_CmdOptEnd; n++)
      if (!shown[n] && listed(co[n]) && strncmp(co[n].code, texts[k].code, IO_CodeLen - 1) == 0) {
        show(n, texts[k].text);
        break;
      }
  }
  for (int n = NCmdBuiltInEnd; n < IO_CmdOptEnd; n++)
    if (!shown[n] && listed(co[n])) show(n, nullptr);
  return missing;
}

int show_command(FILE* out, const CmdBlk* pcb, int format) {
  const OptDsc* co = pcb->co;
  int missing = 0;
  for (int n = 1; n < NCmdBuiltInEnd; n++) {
    if (!listed(co[n])) continue;
    const BuiltInText* t = find_text(CommandTexts, std::size(CommandTexts), co[n].code);
    if (!t) missing++;
    write_entry(out, {command_names(co[n]), value_words(co[n], t), t ? t->text : "",
                      t ? t->defval : ""}, format);
  }
  return missing;
}

int show_images(FILE* out, const CmdBlk* pcb, int format) {
  const OptDsc* io = pcb->io;
  int missing = 0;
  for (int n = 1; n < io[0].npar && n < IO_ImgOptLen; n++) {
    if (!listed(io[n])) continue;
    const BuiltInText* t = find_text(ImageTexts, std::size(ImageTexts), io[n].code);
    if (!t) missing++;
    std::string def;
    if (t && pcb->ImgBlkLen <= 1) def = t->defval;
    else if (t && strcmp(t->defval, t->input_defval) == 0) def = t->defval;
    else if (t) def = std::string("output ") + t->defval + ", input " + t->input_defval;
    write_entry(out, {image_names(pcb, io[n]), value_words(io[n], t), t ? t->text : "", def},
                format);
  }
  return missing;
}

}  // namespace

void ShowOptionLine(FILE* out, const char* names, const char* values, const char* text,
                    const char* defval, int format) {
  if (!out || !names) return;
  try {
    write_entry(out, {names, values ? values : "", text ? text : "", defval ? defval : ""}, format);
  } catch (const std::exception&) {
    // no memory for the line: it is left out
  }
}

int LongOptionRequest(char* const argv[]) {
  if (!argv) return LongOptionNone;
  for (int k = 1; argv[0] && argv[k]; k++) {
    if (strcmp(argv[k], "--help") == 0) return LongOptionHelp;
    if (strcmp(argv[k], "--version") == 0) return LongOptionVersion;
  }
  return LongOptionNone;
}

int ShowOptionList(FILE* out, const CmdBlk* pcb, int section, const OptionText* texts,
                   int ntexts, int format) {
  if (!out || !pcb || !pcb->co) return -1;
  try {
    switch (section) {
      case OptionsOfProgram: return show_program(out, pcb, texts, ntexts, format);
      case OptionsOfCommand: return show_command(out, pcb, format);
      case OptionsOfImages:
        if (!pcb->io || pcb->ImgBlkLen <= 0) return 0;
        return show_images(out, pcb, format);
      default: return -1;
    }
  } catch (const std::exception&) {
    return -1;  // no memory for a line
  }
}

void ShowModuleVersions(FILE* out) {
  fprintf(out, "%s\n", KELO_DEFINITION_VERSION);
  fprintf(out, "%s\n", ReferenceVersion);
  fprintf(out, "%s\n", KeloErrorVersion());
  fprintf(out, "%s\n", KeloInputVersion());
  fprintf(out, "%s\n", KeloOptionVersion());
  fprintf(out, "%s\n", KeloImageVersion());
  fprintf(out, "%s\n", KeloRoutineVersion());
  fprintf(out, "%s\n", numio_version());
  fprintf(out, "%s\n", wibio_version());
}
