// Solution text files: the reader. Only the constraints and variables
// sections are read; the head is skipped and the semidefinite section reads
// as rows of unknown variables.
#include "lyrax/lyraxrsol.h"

#include <cstring>

#include "cpub/strenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxstream.h"
#include "lyrax/lyraxsys.h"
#include "lyrax/lyraxwsol.h"

namespace {

bool infield(char c) { return c != ' ' && c != '\n' && c != '\0'; }
int64_t skipblanks(const char *line, int64_t p) {
  while (line[p] == ' ') p++;
  return p;
}
int64_t fieldend(const char *line, int64_t p) {
  while (infield(line[p])) p++;
  return p;
}

// The open file and its line buffer, with the name and key copies of a row.
struct reader {
  lyraxtask *task;
  sysfile *file;
  int64_t capacity;
  char *line, *name, *key;
  int32_t status;  // the file's sticky status
};

enum : int32_t { kEndOfFile = -1 };

// The next line with its "\n": 0, kEndOfFile (also on every later call), or
// the code of a read failure.
int32_t nextline(reader *rd) {
  sysfile_getlinenl(rd->file, rd->capacity, rd->line, &rd->status);
  if (rd->status == SYSFILE_ERR_EOF) return kEndOfFile;
  return lyraxsys_iostatustores(rd->status);
}

// The arrays of the solution read into; the duals are NULL where the
// solution has none.
struct solarrays {
  int32_t *sk;
  double *x, *y, *sl, *su, *sn;
};

// Reads the rows of one section into the solution up to the end of the file
// or, for the constraints, a line that begins with "VARIABLES". Rows that
// cannot be read or name no item are counted in *ignored. *eof tells
// whether the end of the file ended the section.
int32_t readsection(reader *rd, int32_t cls, const solarrays &a, int32_t *ignored, bool *eof) {
  lyraxtask *task = rd->task;
  const char *objname = lyraxnam_getobjname(task);
  *eof = false;
  for (;;) {
    int32_t r = nextline(rd);
    if (r == kEndOfFile) {
      *eof = true;
      return 0;
    }
    if (r) return r;
    char *line = rd->line;
    if (cls == LYRAXNAM_CON && strncmp(line, "VARIABLES", 9) == 0) return 0;
    const char first = line[skipblanks(line, 0)];
    if (first == '*' || first == '\n' || first == '\0') continue;
    lyraxrsol_fields f;
    if (lyraxrsol_splitline(task, line, &f) != 0) {
      (*ignored)++;
      continue;
    }
    // The name and the key may touch in the line: each gets its own copy.
    memcpy(rd->name, line + f.namestart, (size_t)(f.nameend - f.namestart));
    rd->name[f.nameend - f.namestart] = '\0';
    memcpy(rd->key, line + f.keystart, (size_t)(f.keyend - f.keystart));
    rd->key[f.keyend - f.keystart] = '\0';
    if (cls == LYRAXNAM_CON && strcmp(rd->name, objname) == 0) continue;
    int32_t found = 0, i = 0;
    r = cls == LYRAXNAM_CON ? LRX_getconnameindex(task, rd->name, &found, &i)
                            : LRX_getvarnameindex(task, rd->name, &found, &i);
    if (r) return r;
    if (!found) {
      (*ignored)++;
      r = lrxres_report_wrn_undef_sol_file_name(__FILE__, __LINE__, task, rd->name,
                                                cls == LYRAXNAM_CON ? "constraint" : "variable");
      if (r) return r;
      continue;
    }
    // Every key text of the writer reads back, "UN" and "**" among them.
    int32_t sk = 0;
    if (LRX_strtosk(task, rd->key, &sk) != 0) return lrxres_report_err_inv_sk_str(__FILE__, __LINE__, task, rd->key);
    a.sk[i] = sk;
    a.x[i] = f.activity;
    if (a.y) a.y[i] = f.duallower - f.dualupper;
    if (a.sl) a.sl[i] = f.duallower;
    if (a.su) a.su[i] = f.dualupper;
    if (a.sn) a.sn[i] = f.dualconic;
  }
}

// Every entry of the solution's keys and values back to UNK and 0.
void clearsolution(lyraxtask *task, const solarrays &c, const solarrays &v) {
  const int32_t numcon = lyraxdat_getnumcon(task), numvar = lyraxdat_getnumvar(task);
  for (const solarrays *a : {&c, &v}) {
    const int32_t n = a == &c ? numcon : numvar;
    for (int32_t i = 0; i < n; i++) {
      a->sk[i] = LRX_SK_UNK;
      a->x[i] = 0;
      for (double *d : {a->y, a->sl, a->su, a->sn})
        if (d) d[i] = 0;
    }
  }
}

// Puts every bound back through the putters, with their checks and warnings.
void putboundsback(lyraxtask *task) {
  const int32_t numcon = lyraxdat_getnumcon(task), numvar = lyraxdat_getnumvar(task);
  for (int32_t i = 0; i < numcon; i++) {
    int32_t bk = 0;
    double bl = 0, bu = 0;
    if (LRX_getconbound(task, i, &bk, &bl, &bu) == 0) (void)LRX_putconbound(task, i, bk, bl, bu);
  }
  for (int32_t j = 0; j < numvar; j++) {
    int32_t bk = 0;
    double bl = 0, bu = 0;
    if (LRX_getvarbound(task, j, &bk, &bl, &bu) == 0) (void)LRX_putvarbound(task, j, bk, bl, bu);
  }
}

int32_t readbody(reader *rd, int32_t whichsol) {
  lyraxtask *task = rd->task;
  // The line "CONSTRAINTS" comes first: a file without it is no solution
  // file, and the solution is left as it was.
  for (;;) {
    int32_t r = nextline(rd);
    if (r == kEndOfFile) return lrxres_report_err_end_of_file(__FILE__, __LINE__, task);
    if (r) return r;
    if (strncmp(rd->line, "CONSTRAINTS", 11) == 0) break;
  }
  int32_t r = lyraxsol_isdefined(task, whichsol) ? 0 : lyraxsol_allocsolution(task, whichsol);
  solarrays c = {}, v = {};
  if (!r)
    r = lyraxsol_getsolarrays(__FILE__, __LINE__, task, whichsol, nullptr, nullptr, &c.sk, &v.sk, nullptr, &c.x, &v.x,
                              &c.y, &c.sl, &c.su, &v.sl, &v.su, &v.sn);
  if (r) return r;
  clearsolution(task, c, v);
  int32_t ignored = 0;
  bool eof = false;
  r = nextline(rd);  // the column heading
  if (r == kEndOfFile) r = 0;
  if (!r) r = readsection(rd, LYRAXNAM_CON, c, &ignored, &eof);
  if (ignored > 0) {
    const int32_t w = lrxres_report_wrn_sol_file_ignored_con(__FILE__, __LINE__, task, ignored);
    if (!r) r = w;
  }
  if (r) return r;
  ignored = 0;
  r = nextline(rd);  // the column heading
  if (r == kEndOfFile) r = 0;
  if (!r) r = readsection(rd, LYRAXNAM_VAR, v, &ignored, &eof);
  if (!r && eof) putboundsback(task);
  if (ignored > 0) {
    const int32_t w = lrxres_report_wrn_sol_file_ignored_var(__FILE__, __LINE__, task, ignored);
    if (!r) r = w;
  }
  return r;
}

}  // namespace

int32_t lyraxrsol_splitline(lyraxtask *task, char *line, lyraxrsol_fields *out) {
  int64_t p = fieldend(line, skipblanks(line, 0));  // the index column
  p = skipblanks(line, p);
  const int32_t width = lyraxparam_getipar(task, LRX_IPAR_SOL_READ_NAME_WIDTH);
  out->namestart = p;
  if (width < 0) {
    p = fieldend(line, p);
    out->nameend = p;
  } else {
    while (p - out->namestart < width && line[p] != '\n' && line[p] != '\0') p++;
    int64_t e = p;
    while (e > out->namestart && line[e - 1] == ' ') e--;
    out->nameend = e;
  }
  p = skipblanks(line, p);
  out->keystart = p;
  p = fieldend(line, p);
  out->keyend = p;
  double *const values[6] = {&out->activity, nullptr, nullptr, &out->duallower, &out->dualupper, &out->dualconic};
  int32_t r = 0;
  for (double *value : values) {
    const int64_t s = skipblanks(line, p);
    p = fieldend(line, s);
    if (!value) continue;  // the limit columns are not read
    *value = 0;
    if (p == s) continue;
    const char save = line[p];
    line[p] = '\0';
    double x = 0;
    if (strenv_strtodouble(line + s, &x))
      *value = x;
    else
      r = LRX_RES_ERR_SOL_FILE_INVALID_NUMBER;
    line[p] = save;
  }
  return r;
}

extern "C" {

LRXrescodee LRX_readsolution(LRXtask_t task, LRXint32t whichsol, const char *filename) {
  const char *name = nullptr;
  int32_t r = lyraxwsol_checkargs(task, whichsol, filename, &name);
  if (r) return r;
  if (lyraxparam_getipar(task, LRX_IPAR_LOG) != 0) {
    LRX_echotask(task, LRX_STREAM_MSG, "Reading solution file - ");
    lyraxstream_write(&task->chan, LRX_STREAM_MSG, name);
    LRX_echotask(task, LRX_STREAM_MSG, "\n");
  }
  reader rd = {task, nullptr, 0, nullptr, nullptr, nullptr, 0};
  sysfile_open(task->sys, name, 1, 1, 0, 0, SYSFILE_NONE, 0, &rd.file, &rd.status);
  if (rd.status) {
    (void)sysfile_close(&rd.file);
    return lyraxsys_iostatustores(rd.status);
  }
  const bool logfile = lyraxparam_getipar(task, LRX_IPAR_LOG) != 0 && lyraxparam_getipar(task, LRX_IPAR_LOG_FILE) != 0;
  if (logfile) LRX_echotask(task, LRX_STREAM_MSG, "Start reading.\n");
  double start = 0, end = 0;
  lyraxsys_walltime(task, &start);
  rd.capacity = lyraxparam_getipar(task, LRX_IPAR_SOL_READ_WIDTH);
  rd.line = static_cast<char *>(LRX_calloctask(task, 3, (size_t)rd.capacity));
  if (!rd.line) {
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  } else {
    rd.name = rd.line + rd.capacity;
    rd.key = rd.name + rd.capacity;
    r = readbody(&rd, whichsol);
  }
  LRX_freetask(task, rd.line);
  // The summary is printed after a failure too; its own failure (out of
  // memory) is the result of a read that went well.
  const int32_t summary = LRX_solutionsummary(task, LRX_STREAM_MSG);
  if (!r) r = summary;
  lyraxsys_walltime(task, &end);
  if (logfile) LRX_echotask(task, LRX_STREAM_MSG, "done reading. Time: %.2f\n\n", end - start);
  (void)sysfile_close(&rd.file);  // a file that was only read has nothing left to fail on
  return r;
}

}  // extern "C"
