// Solution text files: the writer. One solution of a task goes into a plain
// text file with a head (name, statuses, objective values) and one row per
// constraint, variable and semidefinite entry, in fixed printf columns.
#include "lyrax/lyraxwsol.h"

#include <cstdarg>
#include <cstring>

#include "cpub/strenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"

namespace {

// A filter of the rows written: off, absolute (a fixed limit) or relative
// (a distance from the item's bound).
struct solfilter {
  bool on = false;
  bool relative = false;
  double value = 0;
};

// Reads a filter text. Leading blanks are skipped; the sign character makes
// the filter relative; an unreadable number gives warning 300 and the filter
// stays in force with what the number reader left.
void readfilter(lyraxtask *task, int32_t param, char sign, solfilter *f) {
  *f = solfilter();
  const char *text = lyraxparam_getspar(task, param);
  if (!text) return;
  const char *p = text;
  while (*p == ' ') p++;
  if (!*p) return;
  f->on = true;
  if (*p == sign) {
    f->relative = true;
    p++;
  }
  if (!strenv_strtodouble(p, &f->value)) (void)lrxres_report_wrn_sol_filter(__FILE__, __LINE__, task, text);
}

bool haslower(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
bool hasupper(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

// Whether a row passes both filters; a NaN value fails every comparison.
bool passes(const solfilter &lo, const solfilter &up, int32_t bk, double bl, double bu, double x) {
  if (lo.on) {
    if (!lo.relative && !(x >= lo.value)) return false;
    if (lo.relative && haslower(bk) && !(x >= bl + lo.value)) return false;
  }
  if (up.on) {
    if (!up.relative && !(x <= up.value)) return false;
    if (up.relative && hasupper(bk) && !(x <= bu + up.value)) return false;
  }
  return true;
}

// The writer's state: the file with its first write failure, the name
// buffer and the name column width.
struct writer {
  lyraxtask *task;
  sysfile *file;
  bool failed;
  char *name;
  int32_t namesize;
  int32_t width;
  solfilter xclow, xcupr, xxlow, xxupr;
};

void put(writer *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
void put(writer *w, const char *format, ...) {
  if (w->failed) return;
  va_list ap;
  va_start(ap, format);
  if (sysfile_vprintf(w->file, format, ap) != 0) w->failed = true;
  va_end(ap);
}

// A text of any length left-aligned in the name column (as "%-*s" with the
// column width), written whole rather than through a bounded format buffer.
void putname(writer *w, const char *text) {
  if (w->failed) return;
  if (sysfile_writestring(w->file, text) != 0) w->failed = true;
  for (int64_t n = (int64_t)strlen(text); n < w->width && !w->failed; n++)
    if (sysfile_putc(w->file, ' ') != 0) w->failed = true;
}

// The bound columns of a row.
void putlimits(writer *w, int32_t bk, double bl, double bu) {
  if (haslower(bk))
    put(w, " %-18.8e", bl);
  else
    put(w, " %-18s", "NONE");
  if (hasupper(bk))
    put(w, " %-18.8e", bu);
  else
    put(w, " %-18s", "NONE");
}

void putheading(writer *w, bool duals, bool conic) {
  put(w, "%-10s ", "INDEX");
  putname(w, "NAME");
  put(w, " %-2s %-24s %-18s %-18s", "AT", "ACTIVITY", "LOWER LIMIT", "UPPER LIMIT");
  if (duals) put(w, " %-24s %-24s", "DUAL LOWER", "DUAL UPPER");
  if (conic) put(w, " %-24s", "DUAL CONIC");
  put(w, "\n");
}

// The start of a row: index, name, key text and value.
int32_t putrowstart(writer *w, int64_t index, int32_t sk, double x) {
  char key[LRX_MAX_STR_LEN] = "";
  int32_t r = LRX_sktostr(w->task, sk, key);
  if (r) return r;
  put(w, "%-10lld ", (long long)(index + lyraxsys_getindexbase(w->task)));
  putname(w, w->name);
  put(w, " %-2s %-24.14e", key, x);
  return 0;
}

// The constraints section (cons) or the variables section: the rows that
// pass the section's filters, with the duals except for the integer
// solution and the conic duals for the interior solution of a task with cones.
int32_t writesection(writer *w, bool cons, int32_t whichsol, int32_t generic, const int32_t *sk, const double *x,
                     const double *sl, const double *su, const double *sn) {
  lyraxtask *task = w->task;
  const solfilter &lo = cons ? w->xclow : w->xxlow, &up = cons ? w->xcupr : w->xxupr;
  const bool keepbasic = lyraxparam_getipar(task, LRX_IPAR_SOL_FILTER_KEEP_BASIC) != 0;
  const bool duals = whichsol != LRX_SOL_ITG;
  const bool conic = !cons && whichsol == LRX_SOL_ITR && lyraxdat_getnumcone(task) > 0 && sn;
  put(w, cons ? "\nCONSTRAINTS\n" : "\nVARIABLES\n");
  putheading(w, duals, conic);
  const int32_t n = cons ? lyraxdat_getnumcon(task) : lyraxdat_getnumvar(task);
  for (int32_t i = 0; i < n && !w->failed; i++) {
    int32_t bk = 0;
    double bl = 0, bu = 0;
    int32_t r = cons ? LRX_getconbound(task, i, &bk, &bl, &bu) : LRX_getvarbound(task, i, &bk, &bl, &bu);
    if (r) return r;
    if (!(keepbasic && sk[i] == LRX_SK_BAS) && !passes(lo, up, bk, bl, bu, x[i])) continue;
    r = cons ? lyraxnam_writeconname(task, generic, i, w->namesize, w->name)
             : lyraxnam_writevarname(task, generic, i, w->namesize, w->name);
    if (!r) r = putrowstart(w, i, sk[i], x[i]);
    if (r) return r;
    putlimits(w, bk, bl, bu);
    if (duals) put(w, " %-24.14e %-24.14e", sl[i], su[i]);
    if (conic) put(w, " %-24.14e", sn[i]);
    put(w, "\n");
  }
  return 0;
}

int32_t writebarvars(writer *w, int32_t generic) {
  lyraxtask *task = w->task;
  const int32_t numbarvar = lyraxdat_getnumbarvar(task);
  const int64_t total = lyraxsol_numbarentries(task);
  double *barx = nullptr, *bars = nullptr;
  int32_t r = 0;
  if (total > 0) {
    barx = static_cast<double *>(LRX_calloctask(task, (size_t)total, sizeof(double)));
    bars = static_cast<double *>(LRX_calloctask(task, (size_t)total, sizeof(double)));
    if (!barx || !bars) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    if (!r) r = LRX_getbarxslice(task, LRX_SOL_ITR, 0, numbarvar, total, barx);
    if (!r) r = LRX_getbarsslice(task, LRX_SOL_ITR, 0, numbarvar, total, bars);
  }
  if (!r) {
    put(w, "\nSYMMETRIC MATRIX VARIABLES\n");
    put(w, "%-10s ", "INDEX");
    putname(w, "NAME");
    put(w, " %-9s %-9s %-24s %-24s\n", "I", "J", "PRIMAL", "DUAL");
  }
  int64_t k = 0;
  for (int32_t j = 0; j < numbarvar && !r && !w->failed; j++) {
    r = lyraxnam_writebarvarname(task, generic, j, w->namesize, w->name);
    const int32_t d = lyraxsol_barvardim(task, j);
    for (int32_t col = 0; col < d && !r && !w->failed; col++)
      for (int32_t row = col; row < d && !w->failed; row++, k++) {
        put(w, "%-10lld ", (long long)k);
        putname(w, w->name);
        put(w, " %-9d %-9d %-24.12e %-24.12e\n", row, col, barx[k], bars[k]);
      }
  }
  LRX_freetask(task, barx);
  LRX_freetask(task, bars);
  return r;
}

// The parameters of each solution's file, by whichsol.
struct solparams {
  int32_t filename, head, cons, vars, barvars;  // barvars -1: never written
};
const solparams kSolParams[3] = {
    {LRX_SPAR_ITR_SOL_FILE_NAME, LRX_IPAR_WRITE_SOL_HEAD, LRX_IPAR_WRITE_SOL_CONSTRAINTS, LRX_IPAR_WRITE_SOL_VARIABLES,
     LRX_IPAR_WRITE_SOL_BARVARIABLES},
    {LRX_SPAR_BAS_SOL_FILE_NAME, LRX_IPAR_WRITE_BAS_HEAD, LRX_IPAR_WRITE_BAS_CONSTRAINTS, LRX_IPAR_WRITE_BAS_VARIABLES,
     -1},
    {LRX_SPAR_INT_SOL_FILE_NAME, LRX_IPAR_WRITE_INT_HEAD, LRX_IPAR_WRITE_INT_CONSTRAINTS, LRX_IPAR_WRITE_INT_VARIABLES,
     -1},
};

}  // namespace

lyraxwsol_switches lyraxwsol_getswitches(const lyraxtask *task, int32_t whichsol) {
  const solparams &p = kSolParams[whichsol];
  return {lyraxparam_getipar(task, p.head) != 0, lyraxparam_getipar(task, p.cons) != 0,
          lyraxparam_getipar(task, p.vars) != 0, p.barvars >= 0 && lyraxparam_getipar(task, p.barvars) != 0};
}

int32_t lyraxwsol_checkargs(lyraxtask *task, int32_t whichsol, const char *filename, const char **name) {
  *name = "";
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxsys_checkwhichsol(task, whichsol);
  if (r) return r;
  const char *value = filename && filename[0] ? filename : lyraxparam_getspar(task, kSolParams[whichsol].filename);
  if (value) *name = value;
  return 0;
}

int32_t lyraxwsol_write(lyraxtask *task, int32_t mode, sysfile *file, int32_t whichsol) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const lyraxwsol_switches sw = lyraxwsol_getswitches(task, whichsol);
  int32_t generic = mode == LYRAXWSOL_GENERICNAMES;
  if (mode == LYRAXWSOL_AUTONAMES) {
    int32_t classes[4], n = 0;
    if (sw.cons) classes[n++] = LYRAXNAM_CON;
    if (sw.vars) classes[n++] = LYRAXNAM_VAR;
    if (sw.barvars) classes[n++] = LYRAXNAM_BARVAR;
    classes[n] = -1;
    if (!lyraxnam_ismpsvalid(task, 0, classes)) {
      (void)lrxres_report_wrn_using_generic_names(__FILE__, __LINE__, task);
      generic = 1;
    }
  } else {
    LYRAXSYS_ASSERT(task, mode == LYRAXWSOL_REALNAMES || mode == LYRAXWSOL_GENERICNAMES);
  }
  int32_t maxlen = 0;
  r = LRX_getmaxnamelen(task, &maxlen);
  if (r) return r;
  writer w = {task, file, false, nullptr, maxlen + 1 > 64 ? maxlen + 1 : 64, maxlen + 2 > 14 ? maxlen + 2 : 14, {}, {},
              {}, {}};
  w.name = static_cast<char *>(LRX_calloctask(task, (size_t)w.namesize, 1));
  if (!w.name) return lrxres_report_err_space(__FILE__, __LINE__, task);
  if (!lyraxsol_isdefined(task, whichsol)) r = lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  int32_t prosta = 0, solsta = 0, *skc = nullptr, *skx = nullptr;
  double *xc = nullptr, *xx = nullptr, *slc = nullptr, *suc = nullptr, *slx = nullptr, *sux = nullptr,
         *snx = nullptr;
  if (!r) {
    // The filters are read at every call, also when the head switch is off.
    readfilter(task, LRX_SPAR_SOL_FILTER_XC_LOW, '+', &w.xclow);
    readfilter(task, LRX_SPAR_SOL_FILTER_XC_UPR, '-', &w.xcupr);
    readfilter(task, LRX_SPAR_SOL_FILTER_XX_LOW, '+', &w.xxlow);
    readfilter(task, LRX_SPAR_SOL_FILTER_XX_UPR, '-', &w.xxupr);
  }
  if (!r)
    r = lyraxsol_getsolarrays(__FILE__, __LINE__, task, whichsol, &prosta, &solsta, &skc, &skx, nullptr, &xc, &xx,
                              nullptr, &slc, &suc, &slx, &sux, &snx);
  if (!r && sw.head) {
    char text[LRX_MAX_STR_LEN] = "";
    put(&w, "%-20s: ", "NAME");
    const char *taskname = lyraxnam_gettaskname(task);
    if (!w.failed && sysfile_writestring(file, taskname ? taskname : "") != 0) w.failed = true;
    put(&w, "\n");
    LRX_prostatostr(task, prosta, text);
    put(&w, "%-20s: %s\n", "PROBLEM STATUS", text);
    LRX_solstatostr(task, solsta, text);
    put(&w, "%-20s: %s\n", "SOLUTION STATUS", text);
    r = lyraxnam_writeobjname(task, generic, w.namesize, w.name);
    if (!r) {
      put(&w, "%-20s: ", "OBJECTIVE NAME");
      if (!w.failed && sysfile_writestring(file, w.name) != 0) w.failed = true;
      put(&w, "\n");
      double pobj = -1e30;
      r = LRX_getprimalobj(task, whichsol, &pobj);
      put(&w, "%-20s: %-18.8e\n", "PRIMAL OBJECTIVE", pobj);
    }
    if (!r && whichsol != LRX_SOL_ITG) {
      double dobj = 1e30;
      r = LRX_getdualobj(task, whichsol, &dobj);
      put(&w, "%-20s: %-18.8e\n", "DUAL OBJECTIVE", dobj);
    }
    if (!r && sw.cons) r = writesection(&w, true, whichsol, generic, skc, xc, slc, suc, nullptr);
    if (!r && !w.failed && sw.vars) r = writesection(&w, false, whichsol, generic, skx, xx, slx, sux, snx);
    if (!r && !w.failed && sw.barvars && lyraxdat_getnumbarvar(task) > 0) r = writebarvars(&w, generic);
  }
  LRX_freetask(task, w.name);
  if (!r && w.failed) r = LRX_RES_ERR_FILE_WRITE;
  return r;
}

extern "C" {

LRXrescodee LRX_writesolution(LRXtask_t task, LRXint32t whichsol, const char *filename) {
  const char *name = nullptr;
  int32_t r = lyraxwsol_checkargs(task, whichsol, filename, &name);
  if (r) return r;
  if (!name[0]) return lrxres_report_err_invalid_sol_file_name(__FILE__, __LINE__, task, "");
  // Every refusal comes before the file is opened, so that a refused write
  // leaves an existing file as it was.
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  sysfile *file = nullptr;
  r = lyraxio_opentaskfile(task, name, 1, 0, 1, 0, LRX_COMPRESS_NONE, 0, &file);
  if (r) return r;
  const bool logfile = lyraxparam_getipar(task, LRX_IPAR_LOG) != 0 && lyraxparam_getipar(task, LRX_IPAR_LOG_FILE) != 0;
  if (logfile) LRX_echotask(task, LRX_STREAM_MSG, "Start writing.\n");
  double start = 0, end = 0;
  lyraxsys_walltime(task, &start);
  const int32_t mode = lyraxparam_getipar(task, LRX_IPAR_WRITE_SOL_IGNORE_INVALID_NAMES) == 1 ? LYRAXWSOL_REALNAMES
                       : lyraxparam_getipar(task, LRX_IPAR_WRITE_GENERIC_NAMES) == 1         ? LYRAXWSOL_GENERICNAMES
                                                                                               : LYRAXWSOL_AUTONAMES;
  r = lyraxwsol_write(task, mode, file, whichsol);
  lyraxsys_walltime(task, &end);
  if (logfile && lyraxparam_getipar(task, LRX_IPAR_LOG_LOCAL_INFO))
    LRX_echotask(task, LRX_STREAM_MSG, "done writing. Time: %.2f\n\n", end - start);
  // The last buffered bytes reach the file only at the close: a failure there
  // is a failed write as much as one on the way.
  const int32_t closed = sysfile_close(&file);
  if ((!r && closed) || r == LRX_RES_ERR_FILE_WRITE) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, name);
  return r;
}

}  // extern "C"
