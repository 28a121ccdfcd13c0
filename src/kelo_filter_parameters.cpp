// kelo_filter: the filter's parameters for one image.
#include <string>

#include "kelopack/KeloError.h"
#include "kelopack/KeloParameter.h"
#include "src/kelo_filter_internal.h"

// The text of the option as it was given, or an empty string when the option is not found; the
// search status is dropped, since this only feeds error messages.
std::string parameter_text(CmdBlk* pcb, const char* name) {
  int status = Success;
  const auto* record = static_cast<const IO_flexp*>(option_parameter_search(name, pcb, &status));
  return record ? record->V : "";
}

// Each option is read in turn and the first failure returns at once, leaving the later fields of p
// as they were.
void read_parameters(CmdBlk* pcb, long* num, StepParameters* p, int* pstatus) {
  ImgBlk* ib = pcb->ib;
  p->msk = option_flag("msk", pcb, pstatus);
  if (*pstatus != Success) return;
  p->mnam = option_line("mnam", pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return;
  p->rmsk = option_long("rmsk", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  p->mode = option_long("mode", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  struct {
    const char* name;
    float* value;
  } floats[] = {{"chi2", &p->chi2}, {"max", &p->max}, {"w", &p->w}, {"wa", &p->wa}, {"a", &p->a}};
  for (const auto& f : floats) {
    *f.value = option_float(f.name, pcb, ib, num, 1, pstatus).V;
    if (*pstatus != Success) return;
  }
  // name[1] is '\0' for "w" and 'a' for "wa", which selects both the value tested and the wording;
  // a width of exactly 0 is refused with OutOfRange.
  for (const char* name : {"w", "wa"}) {
    const float v = name[1] ? p->wa : p->w;
    if (v == 0.0f) {
      std::string message = std::string("The ") + (name[1] ? "dip width" : "width") + " (" +
                            name + ") must not be 0: " + name + " = " +
                            parameter_text(pcb, name);
      SetKeloError(SFName, SFName, message.c_str());
      *pstatus = OutOfRange;
      return;
    }
  }
  p->bad = option_flag("bad", pcb, pstatus);
  if (*pstatus != Success) return;
  p->bnam = option_line("bnam", pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return;
  p->npas = option_long("npas", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  // Zero and negative pass counts are refused with OutOfRange, quoting npas as it was given.
  if (p->npas < 1) {
    const std::string message =
        "The number of passes (npas) must be at least 1: npas = " + parameter_text(pcb, "npas");
    SetKeloError(SFName, SFName, message.c_str());
    *pstatus = OutOfRange;
    return;
  }
  p->grow = option_float("grow", pcb, ib, num, 1, pstatus).V;
  if (*pstatus != Success) return;
  // The comparison is negated so that a grow that is not a number fails the test too; 0 itself is
  // accepted.
  if (!(p->grow >= 0.0f)) {
    const std::string message =
        "The threshold for neighbours (grow) must be 0 (off) or more: grow = " +
        parameter_text(pcb, "grow");
    SetKeloError(SFName, SFName, message.c_str());
    *pstatus = OutOfRange;
  }
}
