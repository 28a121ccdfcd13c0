// sx: the geometry record, its listings, error texts and debug flags.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wibpack/raster.h"
#include "wibpack/sx.h"
#include "sx_internal.h"

namespace {

// Set only by sx_debug_set and read through sx_internal::Debug and sx_debug; one value for the
// whole module, shared by every caller.
int SxDebug = 0;   // debug flags
// Cached so that sx_level need not mask again. Example: debug 0x6 gives (0x6 & 0x6) >> 1 = 3,
// debug 0x2 gives 1, and bit 0x1 (verbose) never reaches the level.
int SxLevel = 0;   // (SxDebug & SX_LEVEL) >> 1
// One static buffer: every sx_usage2str call rewrites it and returns the same pointer.
char SX_Usage[SXBUFLEN];

constexpr double RadToDeg = 57.29577951308232;

// The listing column of sx_pr_params: "X" for a set flag, a blank otherwise, so the columns stay
// aligned.
const char* Mark(int flag) { return flag ? "X" : " "; }

}  // namespace

namespace sx_internal {

int Debug() { return SxDebug; }

// R[i][j] goes to M[i + 3 * j], so R[0][1] lands in M[3]; the raster printer then reads column by
// column and shows the rows of R as they are stored.
void PrintMatrix(const double R[3][3], const char* label) {
  // The raster module prints matrices stored column by column.
  double M[9];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) M[i + 3 * j] = R[i][j];
  raster_fprint_matrix(stdout, 3, 3, M, label);
}

void PrintAngles(const double A[3], const char* label) {
  // A 1 x 3 matrix, so the three angles print on one row.
  raster_fprint_matrix(stdout, 1, 3, A, label);
}

}  // namespace sx_internal

const char* sx_version() { return "sx : V1.09 Orrin 2011-12-14"; }

SXParams* sx_init_params(SXParams* params) {
  if (!params) return nullptr;
  *params = SXParams{};  // every value 0, every flag 0
  params->pro.V = 1;
  params->ori.V = 1;
  params->axis1.V = 1;
  params->axis2.V = 1;
  params->dim1.V = 0;
  // dim1 stays 0 while dim2 starts at 1, as the header's initial values note.
  params->dim2.V = 1;
  params->bis1.V = params->bis2.V = 1.0;
  params->pix1.V = params->pix2.V = 1.0;
  params->dis.V = 1.0;
  params->wvl.V = 1.0;
  params->bdis.V = 1.0;
  return params;
}

SXParams* sx_new(SXParams* params) {
  if (!params) {
    // A record allocated here must be released by the caller with free(); a given record is
    // overwritten by sx_init_params either way.
    params = static_cast<SXParams*>(malloc(sizeof(SXParams)));
    if (!params) return nullptr;
  }
  return sx_init_params(params);
}

SXParams* sx_cp_params(SXParams* params_out, const SXParams* params_in) {
  if (!params_out || !params_in) return nullptr;
  // Copying a record onto itself is skipped; the result is the same.
  if (params_out != params_in) *params_out = *params_in;
  return params_out;
}

char* sx_errval2str(char* buffer, size_t buflen, int errval) {
  if (!buffer || buflen == 0) return nullptr;
  // Indexed by the error value, so the order must follow SXErrorValue. A raster failure reports
  // SX_RASTER_ERROR plus the raster's own value, e.g. 15 + 2 = 17, which is at least n = 16 and
  // prints "error value".
  static const char* const texts[] = {
      "success",
      "NULL pointer",
      "invalid projection",
      "invalid orientation",
      "invalid axis type",
      "memory allocation error",
      "order calculation error",
      "matrix calculation error",
      "angle calculation error",
      "beam center calculation error",
      "beam distance calculation error",
      "center calculation error",
      "distance calculation error",
      "copying error",
      "array size too small",
      "raster error",
  };
  constexpr int n = sizeof texts / sizeof texts[0];
  const char* text = errval >= 0 && errval < n ? texts[errval] : "error value";
  // At most buflen - 1 characters, and then the terminator. Example: buflen 5 and "success" give
  // "succ"; buflen 1 gives the empty string.
  strncpy(buffer, text, buflen - 1);
  buffer[buflen - 1] = '\0';
  return buffer;
}

int sx_pr_params(FILE* out, const SXParams* p) {
  // A null stream or record prints nothing and still returns 0.
  if (!out || !p) return 0;
  fprintf(out, "  %s pro       = %10d : projection type (%d,%d)\n", Mark(p->pro.I), p->pro.V, 1,
          2);
  fprintf(out, "  %s ori       = %10ld : orientation number (1-16)\n", Mark(p->ori.I),
          p->ori.V);
  fprintf(out, "  %s axis1     = %10d : type of axis 1 (%d,%d,%d)\n", Mark(p->axis1.I),
          p->axis1.V, 1, 2, 3);
  fprintf(out, "  %s axis2     = %10d : type of axis 2 (%d,%d,%d)\n", Mark(p->axis2.I),
          p->axis2.V, 1, 2, 3);
  fprintf(out, "  %s dim1      = %10ld : dimension 1 of 2d array\n", Mark(p->dim1.I), p->dim1.V);
  fprintf(out, "  %s dim2      = %10ld : dimension 2 of 2d array\n", Mark(p->dim2.I), p->dim2.V);
  fprintf(out, "  %s off1      = %10lg : offset 1 of array coordinates\n", Mark(p->off1.I),
          p->off1.V);
  fprintf(out, "  %s off2      = %10lg : offset 2 of array coordinates\n", Mark(p->off2.I),
          p->off2.V);
  fprintf(out, "  %s bis1      = %10lg : binning size 1\n", Mark(p->bis1.I), p->bis1.V);
  fprintf(out, "  %s bis2      = %10lg : binning size 2\n", Mark(p->bis2.I), p->bis2.V);
  fprintf(out, "  %s ras1      = %10lg : raster region of axis 1\n", Mark(p->ras1.I), p->ras1.V);
  fprintf(out, "  %s ras2      = %10lg : raster region of axis 2\n", Mark(p->ras2.I), p->ras2.V);
  fprintf(out, "  %s pix1      = %10lg : pixel size 1 [m]\n", Mark(p->pix1.I), p->pix1.V);
  fprintf(out, "  %s pix2      = %10lg : pixel size 2 [m]\n", Mark(p->pix2.I), p->pix2.V);
  fprintf(out, "  %s cen1      = %10lg : PONI 1 (point of normal incidence)\n", Mark(p->cen1.I),
          p->cen1.V);
  fprintf(out, "  %s cen2      = %10lg : PONI 2 (point of normal incidence)\n", Mark(p->cen2.I),
          p->cen2.V);
  fprintf(out, "  %s dis       = %10lg : distance sample-PONI [m]\n", Mark(p->dis.I), p->dis.V);
  // Angles are listed in radians and, through RadToDeg, in degrees.
  const SXD* rot[3] = {&p->rot1, &p->rot2, &p->rot3};
  for (int k = 0; k < 3; k++) {
    fprintf(out, "  %s rot%d      = %10lg : detector rotation %d [rad] (%10lg deg)\n",
            Mark(rot[k]->I), k + 1, rot[k]->V, k + 1, rot[k]->V * RadToDeg);
  }
  fprintf(out, "  %s wvl       = %10lg : wavelength [m]\n", Mark(p->wvl.I), p->wvl.V);
  fprintf(out, "  %s bcen1     = %10lg : beam center 1\n", Mark(p->bcen1.I), p->bcen1.V);
  fprintf(out, "  %s bcen2     = %10lg : beam center 2\n", Mark(p->bcen2.I), p->bcen2.V);
  fprintf(out, "  %s bdis      = %10lg : distance sample-bcen [m]\n", Mark(p->bdis.I),
          p->bdis.V);
  const SXD* tilt[3] = {&p->tilt1, &p->tilt2, &p->tilt3};
  for (int k = 0; k < 3; k++) {
    fprintf(out, "  %s tilt%d      = %10lg : detector tilt %d [rad] (%10lg deg)\n",
            Mark(tilt[k]->I), k + 1, tilt[k]->V, k + 1, tilt[k]->V * RadToDeg);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// One-line listing and reading, both in the order of SXPARAMS

namespace {

// The fields in listing order: integer fields (int or long) and doubles.
struct Field {
  SXI* i = nullptr;
  SXL* l = nullptr;
  SXD* d = nullptr;
  // Reported by sx_rd_params when this field's word does not parse as a number.
  int error;  // error value of a word that is no number
};

// Calls f for each field until it returns false.  The listing only reads
// through the pointers.
template <class F>
void ForEachField(const SXParams* p, F&& f) {
  // One table serves both directions: sx_rd_params writes through these pointers, while the
  // listing only reads them.
  SXParams& q = const_cast<SXParams&>(*p);
  const Field fields[] = {
      {&q.pro, nullptr, nullptr, SX_INVALID_PROJECTION},
      {nullptr, &q.ori, nullptr, SX_INVALID_ORIENTATION},
      {&q.axis1, nullptr, nullptr, SX_INVALID_AXISTYPE},
      {&q.axis2, nullptr, nullptr, SX_INVALID_AXISTYPE},
      {nullptr, &q.dim1, nullptr, SX_COPY_ERROR},
      {nullptr, &q.dim2, nullptr, SX_COPY_ERROR},
      {nullptr, nullptr, &q.off1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.off2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.bis1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.bis2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.ras1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.ras2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.pix1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.pix2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.cen1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.cen2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.dis, SX_COPY_ERROR},
      {nullptr, nullptr, &q.rot1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.rot2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.rot3, SX_COPY_ERROR},
      {nullptr, nullptr, &q.wvl, SX_COPY_ERROR},
      {nullptr, nullptr, &q.bcen1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.bcen2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.bdis, SX_COPY_ERROR},
      {nullptr, nullptr, &q.tilt1, SX_COPY_ERROR},
      {nullptr, nullptr, &q.tilt2, SX_COPY_ERROR},
      {nullptr, nullptr, &q.tilt3, SX_COPY_ERROR},
  };
  for (const Field& field : fields) {
    // A false return ends the walk; sx_rd_params uses this at the end of its word list and at a
    // bad word.
    if (!f(field)) return;
  }
}

// The shortest of 15 or 17 significant digits that reads back exactly.
void PrintDouble(FILE* out, double v) {
  char text[40];
  // 15 digits are tried first and 17 only if strtod does not give v back. Example: 0.1 prints as
  // "0.1", but 0.1 + 0.2 prints at 15 digits as "0.3", which reads back differently, so 17 digits
  // give "0.30000000000000004".
  snprintf(text, sizeof text, "%.15lg", v);
  if (strtod(text, nullptr) != v) snprintf(text, sizeof text, "%.17lg", v);
  fprintf(out, "%s ", text);
}

}  // namespace

int sx_pr_params_line(FILE* out, const SXParams* params) {
  if (!out || !params) return 0;
  // Each value and each "-" is followed by a space; the output is one line in SXPARAMS order and
  // can be read back with sx_rd_params.
  ForEachField(params, [&](const Field& f) {
    if (f.i) {
      if (f.i->I) fprintf(out, "%d ", f.i->V); else fputs("- ", out);
    } else if (f.l) {
      if (f.l->I) fprintf(out, "%ld ", f.l->V); else fputs("- ", out);
    } else {
      if (f.d->I) PrintDouble(out, f.d->V); else fputs("- ", out);
    }
    return true;
  });
  fputc('\n', out);
  return 0;
}

SXParams* sx_rd_params(SXParams* params, const char* const argv[], int* perrval) {
  int dummy;
  // Lets callers pass a null perrval; errors then go to a local that is thrown away.
  if (!perrval) perrval = &dummy;
  if (!params || !argv) {
    *perrval = SX_NULL_POINTER;
    return nullptr;
  }
  *perrval = SX_SUCCESS;
  const char* const* word = argv;
  ForEachField(params, [&](const Field& f) {
    // A list shorter than 27 words leaves the remaining fields untouched and still succeeds.
    if (!*word) return false;
    const char* s = *word++;
    // "-" uses up its word but leaves the field's value and flag as they were.
    if (strcmp(s, "-") == 0) return true;
    char* end = nullptr;
    // Cleared first so that only this conversion can report ERANGE.
    errno = 0;
    if (f.d) {
      const double v = strtod(s, &end);
      // Rejects a word with no digits, trailing characters ("1.5m" stops at 'm') or an
      // out-of-range value.
      if (end == s || *end != '\0' || errno == ERANGE) {
        *perrval = f.error;
        return false;
      }
      f.d->V = v;
      f.d->I = 1;
    } else {
      const long v = strtol(s, &end, 10);
      // Fields held in int (pro, axis1, axis2) must also fit 32-bit int limits, e.g. pro
      // "3000000000" fails with SX_INVALID_PROJECTION. Only the form of the number is checked
      // here, not whether the projection or axis type is one of the listed values.
      if (end == s || *end != '\0' || errno == ERANGE ||
          (f.i && (v < -2147483647L - 1 || v > 2147483647L))) {
        *perrval = f.error;
        return false;
      }
      if (f.i) {
        f.i->V = static_cast<int>(v);
        f.i->I = 1;
      } else {
        f.l->V = v;
        f.l->I = 1;
      }
    }
    return true;
  });
  // On failure, fields read before the bad word keep their new values and flags, and null is
  // returned.
  return *perrval == SX_SUCCESS ? params : nullptr;
}

// ---------------------------------------------------------------------------
// Debug flags

int sx_debug_set(int debug) {
  SxDebug = debug;
  SxLevel = (debug & SX_LEVEL) >> 1;
  // The raster module's debug output follows bit 0x40 on every call, so clearing that bit also
  // switches it off there.
  raster_debug(debug & SX_RASTER_DEBUG ? 1 : 0);
  if (debug & SX_DEBUG) {
    printf("debug      = 0x%x\n", static_cast<unsigned>(debug));
    printf("verbose    = %d\n", debug & SX_VERBOSE ? 1 : 0);
    printf("level      = %d\n", SxLevel);
    printf("showdata   = %d\n", debug & SX_SHOWDATA ? 1 : 0);
    printf("showtemp   = %d\n", debug & SX_SHOWTEMP ? 1 : 0);
    printf("sxdebug    = %d\n", debug & SX_DEBUG ? 1 : 0);
    printf("sxraster   = %d\n", debug & SX_RASTER_DEBUG ? 1 : 0);
  }
  return 0;
}

int sx_debug() { return SxDebug; }

int sx_level() { return SxLevel; }

const char* sx_usage2str() {
  // The text is rebuilt from the flag macros on every call, so it always matches their current
  // values.
  snprintf(SX_Usage, SXBUFLEN,
           "verbose:0x%x,level:0x%x,showdata:0x%x,showtemp:0x%x,sxdebug:0x%x,sxraster:0x%x",
           SX_VERBOSE, SX_LEVEL, SX_SHOWDATA, SX_SHOWTEMP, SX_DEBUG, SX_RASTER_DEBUG);
  return SX_Usage;
}
