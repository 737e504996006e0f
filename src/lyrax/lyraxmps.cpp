// The MPS reader. It builds the task only through the public task functions,
// so that every check of the task interface applies to file input as well;
// its own checks report the MPS codes with the position of the failing line.
#include "lyrax/lyraxmps.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cpub/dtoaenv.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/logmsg.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxalc.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxsys.h"
#include "lyrax/readmps.h"
#include "math/symmat.h"
#include "misc/sort.h"

namespace {

// Passed as the value of the side a bound does not have. The bound key that goes with it says
// which side that is, so the two must agree in each put call.
constexpr double kInf = 1e30;
constexpr int64_t kProgressStep = 10000000;  // read nonzeros between two progress reports

// The handle that readmps_create passes back to readline. It lives on the stack of lyraxmps_read
// and must stay there for as long as the line reader exists.
struct linesource {
  lyraxtask *task;
  sysfile *file;
};

// The line reader's callback. The file status is turned into a response code first and then folded
// into three results: 0 for a line read, 1 for the end of the file and 2 for any other failure.
int32_t readline(void *handle, int64_t capacity, int64_t *length, char *buffer) {
  linesource *src = static_cast<linesource *>(handle);
  int32_t status = 0;
  sysfile_getline(src->file, capacity, length, buffer, &status);
  const int32_t code = lyraxsys_iostatustores(status);
  return code == 0 ? 0 : code == LRX_RES_ERR_END_OF_FILE ? 1 : 2;
}

// One read: the line reader, the work buffers and the element arrays.
struct mpsreader {
  lyraxtask *task;
  readmps *rd;
  // One buffer for all sections, each of which overwrites it. Nothing may rely on the name of an
  // earlier section still being here.
  char *cur;          // current column, chosen vector or cone name
  int64_t bufsize;
  char *probname;
  char *objname;      // the name an OBJNAME section gave; "" when none
  // Starts at 0 and moves to one past each ordinary section read, so a repeated section is as much
  // out of order as an early one.
  int32_t secpos;     // lowest section index still allowed
  int32_t objrow;     // objective row once ROWS has ended
  bool hasobj;
  // Set from the right-hand side of the objective row with its sign turned, and given to the task
  // only in finish. It stays 0 when there is no such entry.
  double cfix;
  // Cones appended so far, which is also the index the next one gets when readcone names it.
  int32_t numcsec;
  // Capacity and used length, shared by the three arrays below. They are reused from section to
  // section and only ever grow.
  int64_t qcap, qnum;
  int32_t *qi, *qj;
  double *qv;
  // Current data line.
  const char *f1, *f2, *f3, *f5;
  // Each record call sets these together with the field pointers above. What must survive the next
  // line is copied into cur or objname first.
  double v4, v6;
};

bool logfile(lyraxtask *task) {
  return lyraxparam_getipar(task, LRX_IPAR_LOG) != 0 && lyraxparam_getipar(task, LRX_IPAR_LOG_FILE) != 0;
}

void usingmessage(lyraxtask *task, const char *name, const char *what) {
  if (logfile(task)) LRX_echotask(task, LRX_STREAM_MSG, "Using '%s' as %s vector\n", name, what);
}

// Where the failing line is: line count and position, and the line itself
// with a caret under the position when the reader keeps a raw copy.
void reportposition(mpsreader *m) {
  lyraxtask *task = m->task;
  logmsg_errorlinepos(task, readmps_getlinecount(m->rd), readmps_geterrorpos(m->rd));
  const char *raw = readmps_getrawline(m->rd);
  if (raw) {
    LRX_echotask(task, LRX_STREAM_ERR, "%s\n", raw);
    for (int32_t i = 0; i < readmps_geterrorpos(m->rd); i++) LRX_echotask(task, LRX_STREAM_MSG, " ");
    LRX_echotask(task, LRX_STREAM_MSG, "^\n");
  } else {
    LRX_echotask(task, LRX_STREAM_ERR, "%s\n", "Turn debugging by setting LRX_IPAR_READ_DEBUG LRX_ON.");
  }
}

// A line reader status as a reported response code.
int32_t reportstatus(mpsreader *m, int32_t status) {
  lyraxtask *task = m->task;
  int32_t r = 0;
  switch (status) {
    // Neither status is an error, so no position is printed and the caller carries on.
    case READMPS_OK:
    case READMPS_NOTDATA: return 0;
    case READMPS_BADFIELD2:
    case READMPS_BADFIELD3:
    case READMPS_BADFIELD4:
    case READMPS_BADFIELD5:
    // The difference is reported as the field number, so a status of 7 names field 2. The five
    // codes must stay consecutive for this to hold.
    case READMPS_BADFIELD6: r = lrxres_report_err_mps_inv_field(__FILE__, __LINE__, task, status - 5); break;
    case READMPS_TABFIELD2: r = lrxres_report_err_mps_tab_in_field2(__FILE__, __LINE__, task); break;
    case READMPS_TABFIELD3: r = lrxres_report_err_mps_tab_in_field3(__FILE__, __LINE__, task); break;
    case READMPS_TABFIELD5: r = lrxres_report_err_mps_tab_in_field5(__FILE__, __LINE__, task); break;
    case READMPS_END: r = lrxres_report_err_end_of_file(__FILE__, __LINE__, task); break;
    default: r = lrxres_report_err_mps_file(__FILE__, __LINE__, task);
  }
  reportposition(m);
  return r;
}

// A check of the reader that failed: the code's report is made by the
// caller; this adds the position.
int32_t withposition(mpsreader *m, int32_t code) {
  // Zero passes through without a word, so the result of a report or a lookup can be wrapped
  // without testing it first.
  if (code) reportposition(m);
  return code;
}

// Splits the current line; *data is false at a line that is no data line.
int32_t record(mpsreader *m, int32_t section, bool *data) {
  const int32_t s = readmps_readrecord(m->rd, section, &m->f1, &m->f2, &m->f3, &m->v4, &m->f5, &m->v6);
  *data = s == READMPS_OK;
  // This is how a section ends. A zero return with data false stops the section's loop, and the
  // line stays current so that parse can read it as the next header.
  if (s == READMPS_NOTDATA) return 0;
  return reportstatus(m, s);
}

// Reads the next line and splits it for the section.
int32_t nextrecord(mpsreader *m, int32_t section, bool *data) {
  *data = false;
  const int32_t s = readmps_nextline(m->rd);
  // The end of the file is an error here like the others: a section has to be closed by another
  // header line, at the latest by the one that ends the file.
  if (s) return reportstatus(m, s);
  return record(m, section, data);
}

// Room for at least need elements: the three arrays grow to the larger of
// 32 and twice their capacity.
int32_t growq(mpsreader *m, int64_t need) {
  while (m->qcap < need) {
    // From an empty start the capacities are 32, 64, 128 and so on, so a need of 100 takes three
    // rounds and ends at 128.
    const int64_t cap = m->qcap * 2 > 32 ? m->qcap * 2 : 32;
    int32_t *qi = static_cast<int32_t *>(lyraxalc_realloctask(m->task, m->qi, cap * sizeof(int32_t), __FILE__, __LINE__));
    // Each new pointer is stored as soon as its own call succeeds, because the old block may be
    // gone by then. The capacity is raised only after all three have grown, so a failure halfway
    // leaves pointers that can still be freed and a capacity that holds for each array.
    if (qi) m->qi = qi;
    int32_t *qj = qi ? static_cast<int32_t *>(lyraxalc_realloctask(m->task, m->qj, cap * sizeof(int32_t), __FILE__, __LINE__))
                     : nullptr;
    if (qj) m->qj = qj;
    double *qv = qj ? static_cast<double *>(lyraxalc_realloctask(m->task, m->qv, cap * sizeof(double), __FILE__, __LINE__))
                    : nullptr;
    if (!qv) return lrxres_report_err_space(__FILE__, __LINE__, m->task);
    m->qv = qv;
    m->qcap = cap;
  }
  return 0;
}

int32_t addqelement(mpsreader *m, int32_t i, int32_t j, double v) {
  // Values up to the tolerance are dropped without a message, and the negated test drops a NaN as
  // well. This happens before checkfullmatrix, which sees only the elements kept.
  if (!(fabs(v) > lyraxparam_getdpar(m->task, LRX_DPAR_DATA_TOL_QIJ))) return 0;
  int32_t r = growq(m, m->qnum + 1);
  if (r) return r;
  m->qi[m->qnum] = i;
  m->qj[m->qnum] = j;
  m->qv[m->qnum] = v;
  m->qnum++;
  return 0;
}

// Looks up a row by name and reports an unknown one, but without the position. The callers add it
// when they see the undefined-name code, so other failures of the lookup are not blamed on the
// input line.
int32_t findcon(mpsreader *m, const char *name, int32_t *index) {
  int32_t found = 0;
  int32_t r = LRX_getconnameindex(m->task, name, &found, index);
  if (!r && !found) r = lrxres_report_err_mps_undef_con_name(__FILE__, __LINE__, m->task, name);
  return r;
}

// The counterpart of findcon for columns, with the same split: the report is made here and the
// position is added by the caller.
int32_t findvar(mpsreader *m, const char *name, int32_t *index) {
  int32_t found = 0;
  int32_t r = LRX_getvarnameindex(m->task, name, &found, index);
  if (!r && !found) r = lrxres_report_err_mps_undef_var_name(__FILE__, __LINE__, m->task, name);
  return r;
}

// Names from parameters are compared exactly, so padding would keep them from matching. A text of
// blanks only becomes empty, which the callers take as no name given.
void striptrailing(char *text) {
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// ---- sections

int32_t readobjsense(mpsreader *m) {
  const int32_t s = readmps_nextline(m->rd);
  if (s) return reportstatus(m, s);
  const int32_t t = readmps_readrecord(m->rd, READMPS_OBJSENSE, &m->f1, &m->f2, &m->f3, &m->v4, &m->f5, &m->v6);
  if (t) return reportstatus(m, t);
  if (!strcmp(m->f2, "MAX") || !strcmp(m->f2, "MAXIMIZE"))
    lyraxdat_setobjsense(m->task, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  else if (!strcmp(m->f2, "MIN") || !strcmp(m->f2, "MINIMIZE"))
    lyraxdat_setobjsense(m->task, LRX_OBJECTIVE_SENSE_MINIMIZE);
  else
    return lrxres_report_err_mps_invalid_objsense(__FILE__, __LINE__, m->task, m->f2);
  return 0;
}

// An OBJNAME line names the objective row of this file only: the name is
// kept here, and LRX_SPAR_READ_MPS_OBJ_NAME stays as the caller set it.
int32_t readobjname(mpsreader *m, bool *pending) {
  bool data = false;
  // Without a data line the current line is already the next header, and pending tells parse not
  // to read past it. With one, the line is used up and parse must fetch another.
  int32_t r = nextrecord(m, READMPS_OBJNAME, &data);
  *pending = !data;
  if (r || !data) return r;
  if (m->f1[0]) return lrxres_report_err_mps_inv_field(__FILE__, __LINE__, m->task, 1);
  lyraxsys_strlcpy(m->bufsize, m->objname, m->f2);
  return 0;
}

// Picks the objective row by precedence: the OBJNAME section, then the parameter, then the first
// free row in file order. It can run only when all rows are in the task, since both a name and a
// bound key are looked up there.
int32_t chooseobjective(mpsreader *m) {
  lyraxtask *task = m->task;
  char *name = nullptr;
  int32_t r = 0;
  if (!m->objname[0]) r = LRX_getstrparamal(task, LRX_SPAR_READ_MPS_OBJ_NAME, 0, &name);
  if (r) return r;
  const char *given = m->objname[0] ? m->objname : name;
  if (name) striptrailing(name);
  int32_t row = -1;
  if (given[0]) {
    int32_t found = 0;
    r = LRX_getconnameindex(task, given, &found, &row);
    // A name that was asked for but is not among the rows is an error. The search does not fall
    // back to the first free row.
    if (!r && !found) r = lrxres_report_err_mps_invalid_obj_name(__FILE__, __LINE__, task, given);
  } else {
    const int32_t numcon = lyraxdat_getnumcon(task);
    const int32_t *bkc = lyraxdat_getbkc(task);
    for (int32_t i = 0; i < numcon && row < 0; i++)
      if (bkc[i] == LRX_BK_FR) row = i;
    if (row < 0) r = lrxres_report_err_mps_no_objective(__FILE__, __LINE__, task);
  }
  if (!r) {
    m->objrow = row;
    m->hasobj = true;
    // A copy: the name pool may move while the objective's name is stored in it.
    lyraxsys_strlcpy(m->bufsize, m->cur, lyraxnam_getconname(task, row));
    usingmessage(task, m->cur, "objective");
    r = LRX_putobjname(task, m->cur);
  }
  // The parameter's text belongs to this function, so both the good and the failing path come
  // through here.
  LRX_freetask(task, name);
  return r;
}

int32_t readrows(mpsreader *m) {
  lyraxtask *task = m->task;
  int32_t r = 0;
  bool data = false;
  for (r = nextrecord(m, READMPS_ROWS, &data); !r && data; r = nextrecord(m, READMPS_ROWS, &data)) {
    if (!m->f2[0]) return withposition(m, lrxres_report_err_mps_null_con_name(__FILE__, __LINE__, task));
    char key = 0;
    int32_t letters = 0;
    // The key letter may stand anywhere in field 1. Blanks are skipped and the other characters
    // counted, so 'N' with a blank on either side is accepted, while 'LE' counts two letters and
    // is refused.
    for (const char *p = m->f1; *p; p++)
      if (*p != ' ') {
        key = *p;
        letters++;
      }
    int32_t bk = -1;
    if (letters == 1) bk = key == 'L' ? LRX_BK_UP : key == 'E' ? LRX_BK_FX : key == 'G' ? LRX_BK_LO : key == 'N' ? LRX_BK_FR : -1;
    if (bk < 0) return withposition(m, lrxres_report_err_mps_inv_con_key(__FILE__, __LINE__, task, m->f1, m->f2));
    const int32_t i = lyraxdat_getnumcon(task);
    r = LRX_appendcons(task, 1);
    // Zero is the right-hand side of a row the RHS section does not mention. The key stored here
    // is what applyrhs and rangepair later use to decide which side a value belongs to.
    if (!r) r = LRX_putconbound(task, i, bk, 0, 0);
    int32_t found = 0, other = 0;
    // The lookup must come before the new row gets its name, or the row would find itself and each
    // name would look like a duplicate.
    if (!r) r = LRX_getconnameindex(task, m->f2, &found, &other);
    if (!r && found) r = withposition(m, lrxres_report_err_mps_mul_con_name(__FILE__, __LINE__, task, m->f2));
    if (!r) r = LRX_putconname(task, i, m->f2);
    if (r) return r;
  }
  return r ? r : chooseobjective(m);
}

// The COLUMNS section: each column is assembled in place (the row map gives
// an entry's place in constant time) and handed to the task in one call.
struct columnwork {
  int32_t *rows;
  double *vals;
  int32_t *place;  // 1-based place of a row in the current column, 0 when absent
  int32_t count;
  int32_t col;     // -1 before the first column
};

int32_t finishcolumn(mpsreader *m, columnwork *w, int64_t *numnz) {
  // The first column's start also calls this, when there is nothing to hand over yet.
  if (w->col < 0) return 0;
  lyraxtask *task = m->task;
  int32_t r = 0;
  // The objective row's entry becomes the cost of the column and also stays in the column, since
  // the row is still an ordinary row at this point. The 1 is taken off because places count from
  // 1.
  if (m->hasobj && w->place[m->objrow]) r = LRX_putcj(task, w->col, w->vals[w->place[m->objrow] - 1]);
  if (!r) r = LRX_putacol(task, w->col, w->count, w->rows, w->vals);
  // Only the rows this column touched are cleared, so the reset costs as much as the column has
  // entries and not as much as there are rows. It must happen before the next column, which would
  // otherwise add to stale places.
  for (int32_t k = 0; k < w->count; k++) w->place[w->rows[k]] = 0;
  *numnz += w->count;
  w->count = 0;
  return r;
}

int32_t columnpair(mpsreader *m, columnwork *w, const char *row, double value) {
  // A line may carry one or two pairs. A blank name with a zero value is a pair that is not there;
  // a blank name with a value goes on to the lookup.
  if (!row[0] && value == 0) return 0;
  int32_t i = 0;
  int32_t r = findcon(m, row, &i);
  if (r) return r == LRX_RES_ERR_MPS_UNDEF_CON_NAME ? withposition(m, r) : r;
  // An explicit zero is not stored, but its row name has been checked by now.
  if (value == 0) return 0;
  if (w->place[i]) {
    // A row named twice in one column is summed: entries 2 and 3 give a single element 5, and
    // count stays the same. This also keeps count within the number of rows, which is what the
    // arrays are sized for.
    w->vals[w->place[i] - 1] += value;
  } else {
    w->rows[w->count] = i;
    w->vals[w->count] = value;
    // Incrementing first gives the place counted from 1, so that 0 stays free to mean absent.
    w->place[i] = ++w->count;
  }
  return 0;
}

int32_t readcolumns(mpsreader *m) {
  lyraxtask *task = m->task;
  const int32_t numcon = lyraxdat_getnumcon(task);
  int32_t r = 0;
  columnwork w = {};
  w.col = -1;
  // The extra element keeps the request above zero bytes when there are no rows. The allocations
  // share one response code, which is tested before the first line is read.
  w.rows = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numcon + 1, sizeof(int32_t), &r));
  w.vals = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numcon + 1, sizeof(double), &r));
  w.place = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numcon + 1, sizeof(int32_t), &r));
  if (w.place) memset(w.place, 0, sizeof(int32_t) * (numcon + 1));
  double start = 0, now = 0;
  lyraxsys_walltime(task, &start);
  int64_t numnz = 0, nextreport = kProgressStep;
  bool integer = false, data = false;
  if (!r) r = nextrecord(m, READMPS_COLUMNS, &data);
  for (; !r && data; r = r ? r : nextrecord(m, READMPS_COLUMNS, &data)) {
    // A marker line switches the integer state for the columns that follow and carries no entries.
    // Inside an integer block only INTEND is accepted, and outside one only INTORG has an effect.
    if (!strcmp(m->f3, "'MARKER'")) {
      if (integer) {
        if (!strcmp(m->f5, "'INTEND'"))
          integer = false;
        else
          r = withposition(m, lrxres_report_err_mps_inv_marker(__FILE__, __LINE__, task));
      } else if (!strcmp(m->f5, "'INTORG'")) {
        integer = true;
      }
      // The open column is not closed here. Its type was settled at its first line, so a marker
      // affects the next column to start.
      continue;
    }
    if (!m->f2[0]) {
      r = withposition(m, lrxres_report_err_mps_null_var_name(__FILE__, __LINE__, task));
      break;
    }
    // Columns are told apart by a change of name from one line to the next, so the lines of a
    // column must stand together.
    if (w.col < 0 || strcmp(m->f2, m->cur) != 0) {
      r = finishcolumn(m, &w, &numnz);
      const int32_t j = lyraxdat_getnumvar(task);
      if (!r) r = LRX_appendvars(task, 1);
      // The default range is zero to infinity, for integer columns too. Those may be narrowed to 0
      // and 1 at the end of a BOUNDS section.
      if (!r) r = LRX_putvarbound(task, j, LRX_BK_LO, 0, kInf);
      if (!r) r = LRX_putvartype(task, j, integer ? LRX_VAR_TYPE_INT : LRX_VAR_TYPE_CONT);
      if (r) break;
      w.col = j;
      lyraxsys_strlcpy(m->bufsize, m->cur, m->f2);
      int32_t found = 0, other = 0;
      // Looked up before the column gets its name. A hit means the name was used by an earlier
      // column that is already closed: with the lines X, Y, X the third one fails here.
      r = LRX_getvarnameindex(task, m->cur, &found, &other);
      if (!r && found) r = withposition(m, lrxres_report_err_mps_splitted_var(__FILE__, __LINE__, task, m->cur));
      if (!r) r = LRX_putvarname(task, j, m->cur);
      if (r) break;
    }
    r = columnpair(m, &w, m->f3, m->v4);
    if (!r) r = columnpair(m, &w, m->f5, m->v6);
    // The count includes the column still being assembled. The threshold moves up by one step per
    // report, so the message comes about once per step and not on each line after it.
    if (!r && numnz + w.count >= nextreport) {
      nextreport += kProgressStep;
      lyraxsys_walltime(task, &now);
      lyraxlog_readstats(task, numnz + w.count, "A nonzeros", now - start);
      // A nonzero return ends the loop and so the read.
      r = lyraxlog_emitcallback(task, LRX_CALLBACK_IM_READ);
    }
  }
  // No later line closes the last column, so it is handed over here. After an error it is left
  // out.
  if (!r) r = finishcolumn(m, &w, &numnz);
  if (!r) {
    lyraxsys_walltime(task, &now);
    lyraxlog_readstats(task, numnz, "A nonzeros", now - start);
  }
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&w.rows));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&w.vals));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&w.place));
  return r;
}

// The vector a line of RHS, RANGES or BOUNDS belongs to decides whether it is
// used: the one the parameter names, else the first one met.
struct vectorchoice {
  char *wanted;  // the parameter's value, trailing blanks removed
  int32_t state; // 0 none chosen yet, 1 in the chosen vector's lines, 2 left them
};

// Decides line by line whether a vector is in use. With no name wanted, the lines A, A, B, A are
// used, used, skipped and used again, the last with a warning that the vector is split.
int32_t choosevector(mpsreader *m, vectorchoice *v, const char *what, int32_t section, bool *use) {
  *use = false;
  lyraxtask *task = m->task;
  const char *name = m->f2;
  if (v->state == 0) {
    // The state stays at 0, so the search goes on with the next line. If the wanted vector never
    // comes, no line of the section is used.
    if (v->wanted[0] && strcmp(name, v->wanted) != 0) return 0;
    // The name is copied because the next line replaces the field it points to, and later lines
    // are compared with it.
    lyraxsys_strlcpy(m->bufsize, m->cur, name);
    v->state = 1;
    usingmessage(task, m->cur, what);
    *use = true;
    return 0;
  }
  const bool same = strcmp(name, m->cur) == 0;
  if (v->state == 1) {
    if (same)
      *use = true;
    else
      v->state = 2;
    return 0;
  }
  if (!same) return 0;
  // Going back to state 1 limits the warning to one for each time the vector is resumed, not one
  // for each of its lines.
  v->state = 1;
  *use = true;
  switch (section) {
    case READMPS_RHS: return lrxres_report_wrn_mps_split_rhs_vector(__FILE__, __LINE__, task, m->cur);
    case READMPS_RANGES: return lrxres_report_wrn_mps_split_ran_vector(__FILE__, __LINE__, task, m->cur);
    default: return lrxres_report_wrn_mps_split_bou_vector(__FILE__, __LINE__, task, m->cur);
  }
}

// The key from the ROWS section decides which side the value sets. A value of 4 gives [4, inf) for
// a G row, (-inf, 4] for an L row and [4, 4] for an E row.
int32_t applyrhs(mpsreader *m, int32_t i, double value) {
  lyraxtask *task = m->task;
  switch (lyraxdat_getbkc(task)[i]) {
    case LRX_BK_LO: return LRX_putconbound(task, i, LRX_BK_LO, value, kInf);
    case LRX_BK_UP: return LRX_putconbound(task, i, LRX_BK_UP, -kInf, value);
    case LRX_BK_FX: return LRX_putconbound(task, i, LRX_BK_FX, value, value);
    case LRX_BK_FR:
      // The objective row's right-hand side stands for the negated constant: a value of -5 gives a
      // constant of 5. Values on other free rows are ignored.
      if (m->hasobj && i == m->objrow) m->cfix = -value;
      return 0;
    default: return 0;
  }
}

int32_t rhsline(mpsreader *m) {
  lyraxtask *task = m->task;
  // The first pair is required, unlike the second, so a blank name is an error here even when the
  // value is zero.
  if (!m->f3[0]) return withposition(m, lrxres_report_err_mps_null_con_name(__FILE__, __LINE__, task));
  int32_t i = 0;
  int32_t r = findcon(m, m->f3, &i);
  if (!r) r = applyrhs(m, i, m->v4);
  if (r) return r == LRX_RES_ERR_MPS_UNDEF_CON_NAME ? withposition(m, r) : r;
  // Nothing in either part of the second pair means the line has only one.
  if (!m->f5[0] && m->v6 == 0) return 0;
  if (!m->f5[0]) return withposition(m, lrxres_report_err_mps_null_con_name(__FILE__, __LINE__, task));
  r = findcon(m, m->f5, &i);
  if (r) return r == LRX_RES_ERR_MPS_UNDEF_CON_NAME ? withposition(m, r) : r;
  if (lyraxdat_getbkc(task)[i] != LRX_BK_FR && fabs(m->v6) >= lyraxparam_getdpar(task, LRX_DPAR_DATA_TOL_BOUND_WRN)) {
    r = lrxres_report_wrn_large_bound(__FILE__, __LINE__, task, m->v6, "constraint", m->f5,
                                      (int32_t)lyraxsys_displayindex(task, i));
    if (r) return r;
  }
  return applyrhs(m, i, m->v6);
}

int32_t rangepair(mpsreader *m, const char *row, double range) {
  if (!row[0] && range == 0) return 0;
  lyraxtask *task = m->task;
  int32_t i = 0;
  int32_t r = findcon(m, row, &i);
  if (r) return r == LRX_RES_ERR_MPS_UNDEF_CON_NAME ? withposition(m, r) : r;
  int32_t bk = 0;
  double bl = 0, bu = 0;
  // The range is measured from the bounds as they stand now, so the right-hand sides must have
  // been applied before.
  r = LRX_getconbound(task, i, &bk, &bl, &bu);
  if (r) return r;
  const double a = fabs(range);
  switch (bk) {
    // For L and G rows the sign is ignored. With a right-hand side of 4 and a range of 3 or -3, a
    // G row becomes [4, 7] and an L row [1, 4]. A range of zero turns either into an equality.
    case LRX_BK_LO: return a > 0 ? LRX_putconbound(task, i, LRX_BK_RA, bl, bl + a) : LRX_putconbound(task, i, LRX_BK_FX, bl, bl);
    case LRX_BK_UP: return a > 0 ? LRX_putconbound(task, i, LRX_BK_RA, bu - a, bu) : LRX_putconbound(task, i, LRX_BK_FX, bu, bu);
    case LRX_BK_FX:
      // Only for an E row does the sign count: from 4, a range of 3 gives [4, 7] and -3 gives [1,
      // 4]. Zero leaves the equality as it is.
      if (range > 0) return LRX_putconbound(task, i, LRX_BK_RA, bl, bu + range);
      if (range < 0) return LRX_putconbound(task, i, LRX_BK_RA, bl + range, bu);
      return 0;
    // Free rows ignore a range, and so does a row that an earlier entry has already made ranged.
    default: return 0;
  }
}

int32_t boundline(mpsreader *m, int32_t *flag) {
  lyraxtask *task = m->task;
  int32_t j = 0;
  int32_t r = findvar(m, m->f3, &j);
  if (r) return r == LRX_RES_ERR_MPS_UNDEF_VAR_NAME ? withposition(m, r) : r;
  // One line of the chosen vector, whatever its type, takes the column out of the binary default
  // that readvectors applies at the end.
  flag[j] = 0;
  int32_t bk = 0;
  double l = 0, u = 0;
  r = LRX_getvarbound(task, j, &bk, &l, &u);
  if (r) return r;
  // The sides in force are read back from the key, so a line changes its own side and keeps the
  // other. On a fresh column UP 4 gives [0, 4], and a following MI then gives (-inf, 4].
  bool lower = bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA;
  bool upper = bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA;
  bool fixed = false;
  const char *t = m->f1;
  const double v = m->v4;
  if (!strcmp(t, "MI")) {
    lower = false;
  } else if (!strcmp(t, "PL")) {
    upper = false;
  } else if (!strcmp(t, "BV")) {
    r = LRX_putvartype(task, j, LRX_VAR_TYPE_INT);
    // The range is always 0 to 1; a number on the line is not used.
    l = 0;
    u = 1;
    lower = upper = true;
  } else if (!strcmp(t, "FR")) {
    lower = upper = false;
  } else if (!strcmp(t, "FX")) {
    l = u = v;
    // The flag separates a fixed column from a range whose ends happen to meet. It is not carried
    // over: FX 3 followed by UP 5 gives the range [3, 5].
    lower = upper = fixed = true;
  } else if (!strcmp(t, "LO")) {
    l = v;
    lower = true;
  } else if (!strcmp(t, "LI")) {
    r = LRX_putvartype(task, j, LRX_VAR_TYPE_INT);
    // The bound is rounded into the feasible side, so 2.3 becomes 3. The upper counterpart rounds
    // down, from 2.7 to 2.
    l = ceil(v);
    lower = true;
  } else if (!strcmp(t, "UP")) {
    // The lower side stays even when the new value lies below it, so crossed bounds written as two
    // lines come back crossed.
    u = v;
    upper = true;
  } else if (!strcmp(t, "UI")) {
    r = LRX_putvartype(task, j, LRX_VAR_TYPE_INT);
    u = floor(v);
    upper = true;
  } else {
    return withposition(m, lrxres_report_err_mps_inv_bound_key(__FILE__, __LINE__, task, t));
  }
  if (r) return r;
  // The fixed case must be tested first, because it also has both sides set. With neither side set
  // the column is free.
  const int32_t key = fixed            ? LRX_BK_FX
                      : lower && upper ? LRX_BK_RA
                      : lower          ? LRX_BK_LO
                      : upper          ? LRX_BK_UP
                                       : LRX_BK_FR;
  return LRX_putvarbound(task, j, key, lower ? l : -kInf, upper ? u : kInf);
}

// RHS, RANGES and BOUNDS: the lines of the chosen vector.
int32_t readvectors(mpsreader *m, int32_t section) {
  lyraxtask *task = m->task;
  const int32_t param = section == READMPS_RHS      ? LRX_SPAR_READ_MPS_RHS_NAME
                        : section == READMPS_RANGES ? LRX_SPAR_READ_MPS_RAN_NAME
                                                    : LRX_SPAR_READ_MPS_BOU_NAME;
  const char *what = section == READMPS_RHS ? "rhs" : section == READMPS_RANGES ? "range" : "bound";
  vectorchoice v = {nullptr, 0};
  int32_t r = LRX_getstrparamal(task, param, 0, &v.wanted);
  if (r) return r;
  // A blank parameter becomes empty here, which makes choosevector take the first vector it meets.
  striptrailing(v.wanted);
  const int32_t numvar = lyraxdat_getnumvar(task);
  int32_t *flag = nullptr;
  if (section == READMPS_BOUNDS) {
    flag = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numvar + 1, sizeof(int32_t), &r));
    // Marks the integer columns before any line is read. Those still marked at the end become
    // binary, so a column named only in another vector's lines counts as not named. Without a
    // BOUNDS section this never runs and integer columns keep zero to infinity.
    for (int32_t j = 0; j < numvar && !r; j++) flag[j] = lyraxdat_getvartype(task, j) == LRX_VAR_TYPE_INT;
  }
  bool data = false, use = false;
  if (!r) r = nextrecord(m, section, &data);
  for (; !r && data; r = r ? r : nextrecord(m, section, &data)) {
    r = choosevector(m, &v, what, section, &use);
    // The loop's own step reads the next line, and only while r is zero, so this both skips an
    // unused line and leaves on an error.
    if (r || !use) continue;
    if (section == READMPS_RHS) {
      r = rhsline(m);
    } else if (section == READMPS_RANGES) {
      r = rangepair(m, m->f3, m->v4);
      if (!r) r = rangepair(m, m->f5, m->v6);
    } else {
      r = boundline(m, flag);
    }
  }
  // Integer columns that no bound line named are binary.
  for (int32_t j = 0; flag && j < numvar && !r; j++)
    if (flag[j]) r = LRX_putvarbound(task, j, LRX_BK_RA, 0, 1);
  if (flag) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&flag));
  LRX_freetask(task, v.wanted);
  return r;
}

// Reads over the section without using its contents. The lines must still split into fields, since
// a bad one ends the read with an error.
int32_t readsets(mpsreader *m) {
  bool data = false;
  int32_t r = nextrecord(m, READMPS_SETS, &data);
  while (!r && data) r = nextrecord(m, READMPS_SETS, &data);
  return r;
}

// The row of a quadratic section: the objective row, or the row its header names.
int32_t quadrow(mpsreader *m, int32_t section, const char *rowname, int32_t *row) {
  lyraxtask *task = m->task;
  int32_t r = 0;
  // These two sections belong to the objective without naming it. Their terms are stored on the
  // objective row for now, and finish moves them to the objective.
  if (section == READMPS_QUADOBJ || section == READMPS_QMATRIX) {
    // Without a ROWS section there is no objective row to hold the terms.
    if (!m->hasobj) return lrxres_report_err_mps_no_objective(__FILE__, __LINE__, task);
    *row = m->objrow;
  } else {
    int32_t found = 0;
    r = LRX_getconnameindex(task, rowname, &found, row);
    if (!r && !found) r = lrxres_report_err_mps_undef_con_name(__FILE__, __LINE__, task, rowname);
    if (r) return withposition(m, r);
  }
  // A row may receive terms from one section only, since the later put call hands over a whole
  // block. A section that left no elements does not count.
  int64_t nz = 0;
  r = LRX_getnumqconknz64(task, *row, &nz);
  if (!r && nz > 0)
    r = withposition(m, lrxres_report_err_mps_mul_qsec(__FILE__, __LINE__, task, lyraxnam_getconname(task, *row)));
  return r;
}

// The full-matrix sections: every off-diagonal element needs its mirror, no
// element may come twice, and the lower triangle is kept.
int32_t checkfullmatrix(mpsreader *m, bool doubled) {
  lyraxtask *task = m->task;
  sysenv *sys = task->sys;
  const int32_t numvar = lyraxdat_getnumvar(task);
  const int64_t n = m->qnum;
  int32_t r = 0;
  const int64_t poolsize = 5 * n + 2 * (int64_t)numvar + 1;
  int64_t *pos = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n + 1, sizeof(int64_t), &r));
  int32_t *pool = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, poolsize, sizeof(int32_t), &r));
  int64_t *next = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numvar + 1, sizeof(int64_t), &r));
  int64_t *end = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numvar + 1, sizeof(int64_t), &r));
  double *val = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n + 1, sizeof(double), &r));
  if (!r) {
    // Sort by column, then row; the values follow through the permutation.
    for (int64_t t = 0; t < n; t++) pos[t] = t;
    // The column and row arrays are sorted in place, while the values stay where they were. From
    // here on val holds them in sorted order and qv is only written to.
    sort_twokeys(sys, numvar, numvar, n, m->qj, m->qi, pos, 0, poolsize, pool);
    for (int64_t t = 0; t < n; t++) val[t] = m->qv[pos[t]];
    const int32_t *row = m->qi, *col = m->qj;
    // Sorting puts equal positions side by side, so comparing neighbours finds each duplicate.
    for (int64_t t = 1; t < n && !r; t++)
      if (row[t] == row[t - 1] && col[t] == col[t - 1])
        r = lrxres_report_err_mps_duplicate_q_element(__FILE__, __LINE__, task, lyraxnam_getvarname(task, row[t]),
                                                      lyraxnam_getvarname(task, col[t]));
    for (int32_t c = 0; c < numvar; c++) next[c] = end[c] = 0;
    // Going backwards leaves the first position of each column in next, and the forward loop below
    // leaves one past its last in end. An empty column keeps 0 for both and so has nothing to
    // match.
    for (int64_t t = n; t-- > 0;) next[col[t]] = t;
    for (int64_t t = 0; t < n; t++) end[col[t]] = t + 1;
    for (int64_t t = 0; t < n && !r; t++) {
      const int32_t rr = row[t], c = col[t];
      if (rr > c) {
        // The mirror of (rr, c) is (c, rr) in column rr. As the scan goes through the columns in
        // rising order, the mirrors needed from column rr also come in rising order, so one
        // pointer per column is enough and the whole check is linear after the sort.
        const int64_t p = next[rr];
        // The next unmatched element of column rr is missing or lies below the mirror wanted, so
        // (rr, c) has no mirror. In the case after this one it lies above, and then that element
        // is the one without a mirror, because the column holding its partner has already been
        // passed.
        if (p >= end[rr] || row[p] > c)
          r = lrxres_report_err_mps_non_symmetric_q(__FILE__, __LINE__, task, lyraxnam_getvarname(task, rr),
                                                    lyraxnam_getvarname(task, c));
        else if (row[p] < c)
          r = lrxres_report_err_mps_non_symmetric_q(__FILE__, __LINE__, task, lyraxnam_getvarname(task, row[p]),
                                                    lyraxnam_getvarname(task, rr));
        else
          next[rr]++;
      } else if (rr < c && t >= next[c]) {
        // When the scan reaches column c, the columns before it are done and have moved next[c]
        // past the matched elements above the diagonal. One at or beyond the pointer was never
        // matched.
        r = lrxres_report_err_mps_non_symmetric_q(__FILE__, __LINE__, task, lyraxnam_getvarname(task, rr),
                                                  lyraxnam_getvarname(task, c));
      }
    }
    // Keep the lower triangle, in sorted order.
    int64_t kept = 0;
    // Packing in place works because kept never runs ahead of t. The value kept is the one below
    // the diagonal.
    for (int64_t t = 0; t < n && !r; t++)
      if (row[t] >= col[t]) {
        m->qi[kept] = row[t];
        m->qj[kept] = col[t];
        // Doubling undoes the halving in writeqblock: a task value of 4 is written as 2 on both
        // sides of the diagonal and becomes 4 again here.
        m->qv[kept] = doubled ? 2 * val[t] : val[t];
        kept++;
      }
    if (!r) m->qnum = kept;
  }
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&pos));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&pool));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&next));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&end));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&val));
  return r;
}

int32_t readquadratic(mpsreader *m, int32_t section, const char *rowname) {
  lyraxtask *task = m->task;
  int32_t row = 0;
  int32_t r = quadrow(m, section, rowname, &row);
  if (r) return r;
  const bool full = section == READMPS_QMATRIX || section == READMPS_QCMATRIX;
  // Empties the list but keeps the arrays from an earlier section for reuse.
  m->qnum = 0;
  bool data = false;
  r = nextrecord(m, section, &data);
  for (; !r && data; r = r ? r : nextrecord(m, section, &data)) {
    if (m->f1[0]) {
      r = withposition(m, lrxres_report_err_mps_inv_bound_key(__FILE__, __LINE__, task, m->f1));
      break;
    }
    int32_t a = 0, b = 0;
    r = findvar(m, m->f2, &a);
    if (!r) r = findvar(m, m->f3, &b);
    if (r) return r == LRX_RES_ERR_MPS_UNDEF_VAR_NAME ? withposition(m, r) : r;
    // Full-matrix sections keep the position as given, because the check needs both sides. For the
    // triangular ones the larger index becomes the row, so (2, 5) and (5, 2) are both stored as
    // row 5, column 2.
    r = full ? addqelement(m, a, b, m->v4) : addqelement(m, a > b ? a : b, a > b ? b : a, m->v4);
    // Without a second pair the loop moves on to the next line.
    if (r || (!m->f5[0] && m->v6 == 0)) continue;
    r = findvar(m, m->f5, &b);
    if (r) return r == LRX_RES_ERR_MPS_UNDEF_VAR_NAME ? withposition(m, r) : r;
    r = full ? addqelement(m, a, b, m->v6) : addqelement(m, a > b ? a : b, a > b ? b : a, m->v6);
  }
  // The check also drops the upper triangle, so it must run before the elements are handed to the
  // task. Only QCMATRIX values are doubled.
  if (!r && full) r = checkfullmatrix(m, section == READMPS_QCMATRIX);
  if (!r) r = LRX_putqconk(task, row, (int32_t)m->qnum, m->qi, m->qj, m->qv);
  return r;
}

int32_t readcone(mpsreader *m, const char *name, double par, const char *type) {
  lyraxtask *task = m->task;
  int32_t found = 0, other = 0;
  int32_t r = LRX_getconenameindex(task, name, &found, &other);
  if (r) return withposition(m, r);
  if (found) return withposition(m, lrxres_report_err_mps_mul_csec(__FILE__, __LINE__, task, name));
  // The header's texts are used up before the first member line is read: the name is copied here
  // and the type becomes a number below.
  lyraxsys_strlcpy(m->bufsize, m->cur, name);
  // The position in this table is passed on as the cone type, so the order must be that of the
  // type constants. The table in writecones has to match it.
  static const char *const types[] = {"QUAD", "RQUAD", "PEXP", "DEXP", "PPOW", "DPOW", "ZERO"};
  int32_t ct = -1;
  for (int32_t t = 0; t < 7 && ct < 0; t++)
    if (!strcmp(type, types[t])) ct = t;
  if (ct < 0) return withposition(m, lrxres_report_err_mps_cone_type(__FILE__, __LINE__, task, type));
  const int32_t numvar = lyraxdat_getnumvar(task);
  int32_t *members = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numvar + 1, sizeof(int32_t), &r));
  int32_t count = 0;
  bool data = false;
  if (!r) r = nextrecord(m, READMPS_CSECTION, &data);
  for (; !r && data; r = r ? r : nextrecord(m, READMPS_CSECTION, &data)) {
    if (m->f1[0]) {
      r = withposition(m, lrxres_report_err_mps_inv_bound_key(__FILE__, __LINE__, task, m->f1));
      break;
    }
    int32_t j = 0;
    r = findvar(m, m->f2, &j);
    if (r) {
      // The result is dropped on purpose, since r already holds the code and only the position is
      // wanted.
      if (r == LRX_RES_ERR_MPS_UNDEF_VAR_NAME) withposition(m, r);
      break;
    }
    // A list as long as the number of variables is full: one more member
    // must repeat a variable, which a cone may not hold.
    if (count == numvar) {
      r = lrxres_report_err_cone_rep_var(__FILE__, __LINE__, task, m->f2, (int32_t)lyraxsys_displayindex(task, j));
      break;
    }
    members[count++] = j;
  }
  if (!r) r = LRX_appendcone(task, ct, par, count, members);
  // The name goes to the index counted here, which is right only while this reader's cones are the
  // only ones in the task.
  if (!r) r = LRX_putconename(task, m->numcsec, m->cur);
  if (!r) m->numcsec++;
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&members));
  return r;
}

// After ENDATA: the objective row's quadratic terms become the objective's,
// and the free rows go unless they are to be kept.
int32_t finish(mpsreader *m) {
  lyraxtask *task = m->task;
  const bool keepfree = lyraxparam_getipar(task, LRX_IPAR_READ_KEEP_FREE_CON) != 0;
  int32_t r = LRX_putcfix(task, m->cfix);
  if (!r && m->hasobj && m->objrow < lyraxdat_getnumcon(task)) {
    int32_t nz = 0, surplus = 0, num = 0;
    // quadrow put the objective's terms on this row. They are read back into the work arrays,
    // which growq first makes large enough, and then stored as the objective's own.
    r = LRX_getnumqconknz(task, m->objrow, &nz);
    if (!r && nz > 0) {
      r = growq(m, nz);
      // Tells the call how many elements the arrays can take; num receives the number of elements
      // it gave.
      surplus = nz;
      if (!r) r = LRX_getqconk(task, m->objrow, nz, &surplus, &num, m->qi, m->qj, m->qv);
      if (!r && !keepfree) r = LRX_putqconk(task, m->objrow, 0, nullptr, nullptr, nullptr);
      if (!r) r = LRX_putqobj(task, num, m->qi, m->qj, m->qv);
    }
  }
  if (!r && !keepfree) {
    // The indices are collected first and removed in one call, because removing rows one at a time
    // would shift those still to come. Free rows other than the objective go too. The costs are
    // not lost, as finishcolumn stored them apart from the rows.
    const int32_t numcon = lyraxdat_getnumcon(task);
    int32_t *list = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numcon + 1, sizeof(int32_t), &r));
    int32_t count = 0;
    const int32_t *bkc = lyraxdat_getbkc(task);
    for (int32_t i = 0; i < numcon && !r; i++)
      if (bkc[i] == LRX_BK_FR) list[count++] = i;
    if (!r && count) r = LRX_removecons(task, count, list);
    lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&list));
  }
  return r;
}

// Reads headers until the closing one and gives each section to its reader. A section reader stops
// at the first line that is not its own, which is why that line is looked at a second time here.
int32_t parse(mpsreader *m) {
  lyraxtask *task = m->task;
  bool pending = false;  // the current line ended a section and is the next header
  for (;;) {
    int32_t s = 0;
    if (!pending) {
      s = readmps_nextline(m->rd);
      if (s) return reportstatus(m, s);
    }
    pending = false;
    int32_t section = 0;
    const char *name1 = nullptr, *name2 = nullptr, *name3 = nullptr;
    double num = 0, num2 = 0;
    s = readmps_readheader(m->rd, &section, &name1, &name2, &num, &name3, &num2);
    if (s) return reportstatus(m, s);
    // Quadratic and cone sections may repeat and may come in any order among themselves. They test
    // the position but do not move it, so they do not close off the ordinary sections.
    if (section >= READMPS_QUADOBJ && section <= READMPS_CSECTION) {
      if (m->secpos < READMPS_COLUMNS)
        return withposition(m, lrxres_report_err_mps_inv_sec_order(__FILE__, __LINE__, task, readmps_keyword(section)));
    } else if (section < m->secpos) {
      return withposition(m, lrxres_report_err_mps_inv_sec_order(__FILE__, __LINE__, task, readmps_keyword(section)));
    } else if (section != READMPS_SETS) {
      // Ordinary sections may be left out but not repeated or reordered, since their own index is
      // now below the limit. SETS does not move the limit and may come more than once.
      m->secpos = section + 1;
    }
    int32_t r = 0;
    // The rule for most sections; those that use up their last line themselves set it back.
    pending = true;
    switch (section) {
      case READMPS_NAME:
        r = reportstatus(m, readmps_readname(m->rd, m->bufsize, m->probname));
        if (!r) r = LRX_puttaskname(task, m->probname);
        // The name stands on the header line itself, so the next line has not been read yet.
        pending = false;
        break;
      case READMPS_OBJSENSE:
        r = readobjsense(m);
        pending = false;
        break;
      case READMPS_OBJNAME: r = readobjname(m, &pending); break;
      case READMPS_ROWS: r = readrows(m); break;
      case READMPS_COLUMNS: r = readcolumns(m); break;
      case READMPS_RHS:
      case READMPS_RANGES:
      case READMPS_BOUNDS: r = readvectors(m, section); break;
      case READMPS_SETS: r = readsets(m); break;
      case READMPS_QUADOBJ:
      case READMPS_QSECTION:
      case READMPS_QMATRIX:
      case READMPS_QCMATRIX: {
        // The header's name lives in the line buffer, which the section's lines overwrite.
        lyraxsys_strlcpy(m->bufsize, m->cur, name2);
        r = readquadratic(m, section, m->cur);
        break;
      }
      case READMPS_CSECTION: r = readcone(m, name2, num, name3); break;
      // Reading stops here, so lines after the closing header are never looked at.
      default: return finish(m);  // ENDATA
    }
    if (r) return r;
  }
}

}  // namespace

int32_t lyraxmps_read(lyraxtask *task, int32_t dialect, sysfile *file) {
  const int32_t width = lyraxparam_getipar(task, LRX_IPAR_READ_MPS_WIDTH);
  // Any dialect other than the first two is read in the free form, the CPLEX one included.
  const int32_t mode = dialect == LRX_MPS_FORMAT_STRICT    ? READMPS_STRICT
                       : dialect == LRX_MPS_FORMAT_RELAXED ? READMPS_RELAXED
                                                           : READMPS_FREE;
  // Zeroed so that the cleanup at the end can run from any point, whatever has been allocated by
  // then.
  mpsreader m = {};
  m.task = task;
  // One more than the line width given to the reader, for the terminating zero.
  m.bufsize = (int64_t)width + 1;
  int32_t r = 0;
  m.cur = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m.bufsize, 1, &r));
  m.probname = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m.bufsize, 1, &r));
  m.objname = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, m.bufsize, 1, &r));
  linesource src = {task, file};
  if (!r) {
    m.cur[0] = m.probname[0] = m.objname[0] = '\0';
    m.rd = readmps_create(task->sys, task->dtoa, mode, width, lyraxparam_getipar(task, LRX_IPAR_READ_DEBUG), &src,
                          readline);
    if (!m.rd) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (!r) r = parse(&m);
  // Reached on success and failure alike, so the section readers may return at once and leave the
  // shared buffers to this place.
  readmps_destroy(&m.rd);
  LRX_freetask(task, m.qi);
  LRX_freetask(task, m.qj);
  LRX_freetask(task, m.qv);
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&m.cur));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&m.probname));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&m.objname));
  return r;
}

// ---------------------------------------------------------------------------
// The writer.

namespace {

struct mpswriter {
  lyraxtask *task;
  sysfile *file;
  int32_t status;    // the file's sticky status
  int32_t cplex;     // the CPLEX dialect
  int32_t generic;
  int32_t freecon;   // free constraints are written as N rows
  int32_t precision;
  // Sizes of the name buffers and of the line buffer, both worked out from the longest name in the
  // task.
  int64_t namesize, linesize;
  char *objname, *name1, *name2, *line;
  // number returns a pointer to this buffer, so one put call may print only one number.
  char num[800];
};

void put(mpswriter *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats into the shared line buffer, cut at its size, and sends it to the file. It returns
// nothing: the status stays in the writer and is looked at once, at the end of lyraxmps_write.
void put(mpswriter *w, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(w->line, (size_t)w->linesize, format, ap);
  va_end(ap);
  sysfile_puts(w->file, w->line, &w->status);
}

// A value as written: "0" for zero, else the shortest exponent form of the
// chosen precision.
const char *number(mpswriter *w, double v) {
  if (v == 0) return "0";
  if (!dtoaenv_fmte(w->task->dtoa, w->precision, sizeof w->num, w->num, v)) return "0";
  return w->num;
}

int32_t conname(mpswriter *w, int32_t i, char *buffer) {
  return lyraxnam_writeconname(w->task, w->generic, i, (int32_t)w->namesize, buffer);
}
int32_t varname(mpswriter *w, int32_t j, char *buffer) {
  return lyraxnam_writevarname(w->task, w->generic, j, (int32_t)w->namesize, buffer);
}

bool haslower(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
bool hasupper(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

// In the CPLEX dialect the position (1 or 2) of a variable that is the first
// member of a quadratic cone or one of the first two of a rotated one; 0 else.
int32_t conehead(mpswriter *w, int32_t j, int32_t *cone) {
  if (!w->cplex) return 0;
  const int32_t *marks = lyraxdat_getvarconemarks(w->task);
  if (!marks || !marks[j]) return 0;
  // The marks hold the cone's index plus one, so that 0 can mean no cone.
  const int32_t k = marks[j] - 1;
  const int32_t type = lyraxdat_getconetype(w->task, k);
  const int32_t *mem = lyraxdat_getconemembers(w->task, k);
  const int32_t len = lyraxdat_getconelength(w->task, k);
  *cone = k;
  // The callers use the cone index only when the result is nonzero; for a member further down the
  // cone it is set as well but means nothing to them.
  if ((type == LRX_CT_QUAD || type == LRX_CT_RQUAD) && len > 0 && mem[0] == j) return 1;
  if (type == LRX_CT_RQUAD && len > 1 && mem[1] == j) return 2;
  return 0;
}

int32_t choosenames(mpswriter *w, int32_t generic) {
  lyraxtask *task = w->task;
  // Generic names are the starting point, so each early return leaves them in force. Own names are
  // used only after they pass all the checks.
  w->generic = 1;
  if (generic || !lyraxnam_ismpsvalid(task, 1, nullptr)) return 0;
  int32_t found = 0, index = 0, dup = 0, unused = 0;
  // The objective is written as a row of its own, so its name must not be that of a constraint
  // either.
  int32_t r = LRX_getconnameindex(task, lyraxnam_getobjname(task), &found, &index);
  if (!r) r = lyraxnam_checkduplicates(task, &unused, &dup);
  if (r) return r;
  if (found || dup) return lrxres_report_wrn_using_generic_names(__FILE__, __LINE__, task);
  w->generic = 0;
  return 0;
}

void writerows(mpswriter *w) {
  lyraxtask *task = w->task;
  const int32_t *bkc = lyraxdat_getbkc(task);
  put(w, "ROWS\n");
  // The objective has to be the first N row, because the reader takes the first free row when no
  // name is given.
  put(w, " N  %-s\n", w->objname);
  int32_t r = 0;
  for (int32_t i = 0; i < lyraxdat_getnumcon(task) && !r; i++) {
    // writecolumns and writequadratic skip the same rows. The three tests must stay alike, or the
    // file would name a row it never declared.
    if (bkc[i] == LRX_BK_FR && !w->freecon) continue;
    // A ranged row becomes a G row, with its lower bound as right-hand side and its width in
    // RANGES. The row [2, 5] is written as G, 2 and 3, which rangepair turns back into [2, 5].
    const char letter = bkc[i] == LRX_BK_FR ? 'N' : bkc[i] == LRX_BK_FX ? 'E' : bkc[i] == LRX_BK_UP ? 'L' : 'G';
    r = conname(w, i, w->name1);
    if (!r) put(w, " %c  %-8s\n", letter, w->name1);
  }
  if (!w->cplex) return;
  const int32_t *bkx = lyraxdat_getbkx(task);
  for (int32_t k = 0; k < lyraxdat_getnumcone(task); k++) {
    lyraxnam_writeconename(task, w->generic, k, (int32_t)w->namesize, w->name1);
    // Each cone becomes an L row. It gets no line in RHS, so its right-hand side is zero; its
    // quadratic terms follow in writecones.
    put(w, " L  %-8s\n", w->name1);
    const int32_t type = lyraxdat_getconetype(task, k);
    const int32_t heads = type == LRX_CT_QUAD ? 1 : type == LRX_CT_RQUAD ? 2 : 0;
    const int32_t *mem = lyraxdat_getconemembers(task, k);
    for (int32_t p = 1; p <= heads && p <= lyraxdat_getconelength(task, k); p++) {
      // The bounds of a cone's leading variables are written as rows of their own, named by cone
      // and place: L1_2 is the lower bound of the second member of the first cone. writecolumns
      // and writerhs build the same names again.
      if (haslower(bkx[mem[p - 1]])) put(w, " G  L%d_%d\n", k + 1, p);
      if (hasupper(bkx[mem[p - 1]])) put(w, " L  U%d_%d\n", k + 1, p);
    }
  }
}

int32_t writecolumns(mpswriter *w, int32_t *rows, double *vals) {
  lyraxtask *task = w->task;
  const double *c = lyraxdat_getc(task);
  const int32_t *bkc = lyraxdat_getbkc(task), *bkx = lyraxdat_getbkx(task);
  put(w, "COLUMNS\n");
  int32_t r = 0;
  for (int32_t j = 0; j < lyraxdat_getnumvar(task) && !r; j++) {
    r = varname(w, j, w->name1);
    // Written even when the cost is zero, so that a column without any entries still appears in
    // the file and keeps its place in the order.
    if (!r) put(w, "    %-8s  %-8s  %-s\n", w->name1, w->objname, number(w, c[j]));
    int32_t nz = 0;
    if (!r) r = LRX_getacol(task, j, &nz, rows, vals);
    for (int32_t t = 0; t < nz && !r; t++) {
      if (bkc[rows[t]] == LRX_BK_FR && !w->freecon) continue;
      r = conname(w, rows[t], w->name2);
      if (!r) put(w, "    %-8s  %-8s  %-s\n", w->name1, w->name2, number(w, vals[t]));
    }
    int32_t k = 0;
    const int32_t p = r ? 0 : conehead(w, j, &k);
    // The single entry 1.0 turns the row declared in writerows into a bound on this variable.
    if (p && haslower(bkx[j])) put(w, "    %-8s  L%d_%d 1.0\n", w->name1, k + 1, p);
    if (p && hasupper(bkx[j])) put(w, "    %-8s  U%d_%d 1.0\n", w->name1, k + 1, p);
  }
  return r;
}

int32_t writerhs(mpswriter *w) {
  lyraxtask *task = w->task;
  const int32_t *bkc = lyraxdat_getbkc(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  put(w, "RHS\n");
  const double cfix = lyraxdat_getcfix(task);
  // Negated to match applyrhs, which turns the sign again: a constant of 5 is written as -5 and
  // read as 5.
  if (cfix != 0) put(w, "    %-8s  %-8s  %-s\n", "rhs", w->objname, number(w, -cfix));
  int32_t r = 0;
  for (int32_t i = 0; i < lyraxdat_getnumcon(task) && !r; i++) {
    // Ranged and fixed rows give their lower bound. Zeros are left out, since that is what a row
    // has before RHS is read.
    const double v = bkc[i] == LRX_BK_UP ? buc[i] : bkc[i] == LRX_BK_FR ? 0 : blc[i];
    if (v == 0) continue;
    r = conname(w, i, w->name1);
    if (!r) put(w, "    %-8s  %-8s  %-s\n", "rhs", w->name1, number(w, v));
  }
  if (!w->cplex || r) return r;
  const int32_t *bkx = lyraxdat_getbkx(task);
  const double *blx = lyraxdat_getblx(task), *bux = lyraxdat_getbux(task);
  for (int32_t k = 0; k < lyraxdat_getnumcone(task); k++) {
    const int32_t type = lyraxdat_getconetype(task, k);
    const int32_t heads = type == LRX_CT_QUAD ? 1 : type == LRX_CT_RQUAD ? 2 : 0;
    const int32_t *mem = lyraxdat_getconemembers(task, k);
    for (int32_t p = 1; p <= heads && p <= lyraxdat_getconelength(task, k); p++) {
      const int32_t j = mem[p - 1];
      // The counterpart of the bound rows from writerows. Here the value is written even when it
      // is zero.
      if (haslower(bkx[j])) put(w, "    %-8s  L%d_%d  %s\n", "rhs", k + 1, p, number(w, blx[j]));
      if (hasupper(bkx[j])) put(w, "    %-8s  U%d_%d  %s\n", "rhs", k + 1, p, number(w, bux[j]));
    }
  }
  return 0;
}

int32_t writeranges(mpswriter *w) {
  lyraxtask *task = w->task;
  const int32_t *bkc = lyraxdat_getbkc(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  put(w, "RANGES\n");
  int32_t r = 0;
  for (int32_t i = 0; i < lyraxdat_getnumcon(task) && !r; i++) {
    if (bkc[i] != LRX_BK_RA) continue;
    r = conname(w, i, w->name1);
    // The reader adds this width to the lower bound. A ranged row whose ends meet is written with
    // the width 0 and comes back as an equality.
    if (!r) put(w, "    %-8s  %-8s  %-s\n", "ran", w->name1, number(w, buc[i] - blc[i]));
  }
  return r;
}

int32_t writebounds(mpswriter *w) {
  lyraxtask *task = w->task;
  const int32_t *bkx = lyraxdat_getbkx(task);
  const double *blx = lyraxdat_getblx(task), *bux = lyraxdat_getbux(task);
  // No markers are written in COLUMNS, so the integer type is carried only by the LI, UI and BV
  // lines below. With the parameter off, integer columns get the same lines as continuous ones.
  const bool mpsint = lyraxparam_getipar(task, LRX_IPAR_WRITE_MPS_INT) != 0;
  put(w, "BOUNDS\n");
  int32_t r = 0;
  for (int32_t j = 0; j < lyraxdat_getnumvar(task) && !r; j++) {
    r = varname(w, j, w->name1);
    if (r) break;
    const char *n = w->name1;
    const double l = blx[j], u = bux[j];
    int32_t k = 0;
    if (conehead(w, j, &k)) {
      // Only the sign restriction of the cone's leading variable goes here. Its real bounds are
      // already in the L and U rows.
      put(w, " LO %-8s  %-8s  %-s\n", "bound", n, "0.0");
      continue;
    }
    const int32_t bk = bkx[j];
    if (mpsint && lyraxdat_getvartype(task, j) == LRX_VAR_TYPE_INT) {
      switch (bk) {
        // Written even for a bound of zero, because this line is what makes the column integer.
        case LRX_BK_LO: put(w, " LI %-8s  %-8s  %-s\n", "bound", n, number(w, l)); break;
        case LRX_BK_UP:
          // Needed because a column starts with a lower bound of zero, which UI alone would leave
          // in place.
          put(w, " MI %-8s  %-8s\n", "bound", n);
          put(w, " UI %-8s  %-8s  %-s\n", "bound", n, number(w, u));
          break;
        case LRX_BK_FR:
          // The order matters: LI marks the column as integer but sets a lower bound of zero,
          // which MI then takes away. The other way round the column would keep that bound.
          put(w, " LI %-8s  %-8s  %-s\n", "bound", n, "0");
          put(w, " MI %-8s  %-8s\n", "bound", n);
          break;
        default:
          // This branch takes both ranged and fixed columns. A fixed one at 3 is written as LI 3
          // and UI 3 and comes back as the range [3, 3].
          if (l == 0 && u == 1) {
            put(w, " BV %-8s  %-8s\n", "bound", n);
          } else {
            put(w, " LI %-8s  %-8s  %-s\n", "bound", n, number(w, l));
            put(w, " UI %-8s  %-8s  %-s\n", "bound", n, number(w, u));
          }
      }
      continue;
    }
    switch (bk) {
      case LRX_BK_LO:
      case LRX_BK_RA:
        // A lower bound of zero is the reader's default and needs no line, so a plain nonnegative
        // column has none in this section.
        if (l != 0) put(w, " LO %-8s  %-8s  %-s\n", "bound", n, number(w, l));
        if (bk == LRX_BK_RA) put(w, " UP %-8s  %-8s  %-s\n", "bound", n, number(w, u));
        break;
      case LRX_BK_UP:
        // Takes away the default lower bound of zero before the upper one is set.
        put(w, " MI %-8s  %-8s\n", "bound", n);
        put(w, " UP %-8s  %-8s  %-s\n", "bound", n, number(w, u));
        break;
      case LRX_BK_FX: put(w, " FX %-8s  %-8s  %-s\n", "bound", n, number(w, l)); break;
      default: put(w, " FR %-8s  %-8s\n", "bound", n);
    }
  }
  return r;
}

// The triplets of one quadratic block, normalised (lower triangle, sorted,
// duplicates added) in a copy, then written.
int32_t writeqblock(mpswriter *w, int32_t k, int32_t *wi, int32_t *wj, double *wv, int32_t *iwork, double *dwork) {
  lyraxtask *task = w->task;
  int32_t num = 0;
  const int32_t *si = nullptr, *sj = nullptr;
  const double *sv = nullptr;
  lyraxq_getblock(task, k, &num, &si, &sj, &sv);
  const int32_t numvar = lyraxdat_getnumvar(task);
  for (int32_t t = 0; t < num; t++) {
    wi[t] = si[t];
    wj[t] = sj[t];
    wv[t] = sv[t];
  }
  int64_t end = num;
  // Merging can shorten the list, so end and not num is the length from here on. The work sizes
  // passed here must match what writequadratic allocates.
  if (num > 0) symmat_sortmerge(task->sys, numvar, 0, num, &end, wi, wj, wv, 4 * (int64_t)numvar, iwork, numvar, dwork);
  int32_t r = 0;
  for (int64_t t = 0; t < end && !r; t++) {
    r = varname(w, wi[t], w->name1);
    if (!r) r = varname(w, wj[t], w->name2);
    if (r) break;
    if (!w->cplex || k < 0) {
      put(w, "    %-8s  %-8s  %-s\n", w->name1, w->name2, number(w, wv[t]));
    } else {
      // The full symmetric matrix: half of each value, on both sides of the diagonal.
      const double half = wv[t] / 2;
      // A value of 4 off the diagonal is written as 2 in both places, and on the diagonal as 2
      // once.
      put(w, "    %-8s  %-8s  %-s\n", w->name2, w->name1, number(w, half));
      if (wi[t] != wj[t]) put(w, "    %-8s  %-8s  %-s\n", w->name1, w->name2, number(w, half));
    }
  }
  return r;
}

int32_t writequadratic(mpswriter *w) {
  lyraxtask *task = w->task;
  const int32_t numvar = lyraxdat_getnumvar(task), numcon = lyraxdat_getnumcon(task);
  if (lyraxdat_getnumqobjnz(task) == 0 && !lyraxdat_hasqcon(task)) return 0;
  // The work arrays serve all blocks in turn, so they are sized for the largest, be it the
  // objective's or a row's.
  int32_t most = lyraxdat_getnumqobjnz(task);
  for (int32_t i = 0; i < numcon; i++) {
    int32_t num = 0;
    const int32_t *si, *sj;
    const double *sv;
    lyraxq_getblock(task, i, &num, &si, &sj, &sv);
    if (num > most) most = num;
  }
  int32_t r = 0;
  int32_t *iwork = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, 4 * (int64_t)numvar + 1, sizeof(int32_t), &r));
  double *dwork = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numvar + 1, sizeof(double), &r));
  int32_t *wi = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, most + 1, sizeof(int32_t), &r));
  int32_t *wj = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, most + 1, sizeof(int32_t), &r));
  double *wv = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, most + 1, sizeof(double), &r));
  if (!r && lyraxdat_getnumqobjnz(task) > 0) {
    if (w->cplex)
      put(w, "%-14s\n", "QUADOBJ");
    else
      put(w, "%-14s%-s\n", "QSECTION", w->objname);
    // The index -1 stands for the objective's block; it also keeps writeqblock on the triangular
    // form in both dialects.
    r = writeqblock(w, -1, wi, wj, wv, iwork, dwork);
  }
  const int32_t *bkc = lyraxdat_getbkc(task);
  for (int32_t i = 0; i < numcon && !r; i++) {
    int32_t num = 0;
    const int32_t *si, *sj;
    const double *sv;
    lyraxq_getblock(task, i, &num, &si, &sj, &sv);
    if (num == 0 || (bkc[i] == LRX_BK_FR && !w->freecon)) continue;
    r = conname(w, i, w->name1);
    if (!r) put(w, "%-14s%-8s\n", w->cplex ? "QCMATRIX" : "QSECTION", w->name1);
    if (!r) r = writeqblock(w, i, wi, wj, wv, iwork, dwork);
  }
  for (void *p : {(void *)iwork, (void *)dwork, (void *)wi, (void *)wj, (void *)wv}) {
    void *q = p;
    lyraxbuf_free(__FILE__, __LINE__, task, &q);
  }
  return r;
}

int32_t writecones(mpswriter *w) {
  lyraxtask *task = w->task;
  static const char *const types[] = {"QUAD", "RQUAD", "PEXP", "DEXP", "PPOW", "DPOW", "ZERO"};
  int32_t r = 0;
  for (int32_t k = 0; k < lyraxdat_getnumcone(task) && !r; k++) {
    r = lyraxnam_writeconename(task, w->generic, k, (int32_t)w->namesize, w->name1);
    if (r) break;
    const int32_t type = lyraxdat_getconetype(task, k), len = lyraxdat_getconelength(task, k);
    const int32_t *mem = lyraxdat_getconemembers(task, k);
    if (!w->cplex) {
      // No line end here: the parameter and the type go on the same line through the next call.
      put(w, "%-14s%-8s", "CSECTION", w->name1);
      put(w, "  %-12s   %s\n", number(w, lyraxdat_getconepar(task, k)), types[type]);
      for (int32_t t = 0; t < len && !r; t++) {
        r = varname(w, mem[t], w->name1);
        if (!r) put(w, "    %-8s\n", w->name1);
      }
      continue;
    }
    put(w, "%-14s%-8s\n", "QCMATRIX", w->name1);
    // Types other than these two were refused by lyraxmps_checkwritable, so one leading member
    // means a quadratic cone here.
    const int32_t heads = type == LRX_CT_RQUAD ? 2 : 1;
    if (len >= heads) {
      r = varname(w, mem[0], w->name1);
      if (!r) r = varname(w, mem[heads - 1], w->name2);
      // With one leading member both names are the same, giving -1 on the diagonal: the squares of
      // the others minus its own square are at most zero. With two, the mirrored pair of -1
      // entries gives minus twice their product.
      if (!r) put(w, "    %-8s  %-8s  %-s\n", w->name1, w->name2, "-1.0");
      if (!r && heads == 2) put(w, "    %-8s  %-8s  %-s\n", w->name2, w->name1, "-1.0");
    }
    for (int32_t t = heads; t < len && !r; t++) {
      r = varname(w, mem[t], w->name1);
      if (!r) put(w, "    %-8s  %-8s  %-s\n", w->name1, w->name1, "1.0");
    }
  }
  return r;
}

}  // namespace

int32_t lyraxmps_checkwritable(lyraxtask *task, int32_t dialect) {
  const bool ignore = lyraxparam_getipar(task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS) != 0;
  // The parameter lets a task with symmetric matrix variables through, but it does not relax the
  // tests for cones and crossed bounds below.
  if (!ignore && lyraxdat_getnumbarvar(task) > 0)
    return lrxres_report_err_invalid_file_format_for_sym_mat(__FILE__, __LINE__, task);
  // The CPLEX dialect holds quadratic and rotated quadratic cones only, as
  // quadratic rows.
  if (dialect == LRX_MPS_FORMAT_CPLEX)
    for (int32_t k = 0; k < lyraxdat_getnumcone(task); k++) {
      const int32_t type = lyraxdat_getconetype(task, k);
      if (type != LRX_CT_QUAD && type != LRX_CT_RQUAD)
        return lrxres_report_err_invalid_file_format_for_cones(__FILE__, __LINE__, task);
    }
  // A ranged row is written as its lower bound and the width of the range,
  // which the reader adds to the lower bound again: crossed bounds [2, 1]
  // would come back as [2, 3], a different problem. No row of the format holds
  // them. Crossed variable bounds are written as two bound lines and come back
  // as they were.
  const int32_t *bkc = lyraxdat_getbkc(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  for (int32_t i = 0; i < lyraxdat_getnumcon(task); i++)
    if (bkc[i] == LRX_BK_RA && blc[i] > buc[i])
      return lrxres_report_err_feasrepair_inconsistent_bound(__FILE__, __LINE__, task, "constraint",
                                                             lyraxnam_getconname(task, i),
                                                             (int32_t)lyraxsys_displayindex(task, i));
  return 0;
}

int32_t lyraxmps_write(lyraxtask *task, int32_t dialect, int32_t generic, sysfile *file) {
  // Done before the first line goes out, so a refused task leaves nothing written to the file.
  int32_t check = lyraxmps_checkwritable(task, dialect);
  if (check) return check;
  mpswriter w = {};
  w.task = task;
  w.file = file;
  w.cplex = dialect == LRX_MPS_FORMAT_CPLEX;
  int32_t maxlen = 0;
  int32_t r = LRX_getintparam(task, LRX_IPAR_WRITE_PRECISION, &w.precision);
  if (!r) r = LRX_getmaxnamelen(task, &maxlen);
  // Nothing has been allocated up to here; later failures have to pass through the cleanup loop at
  // the end.
  if (r) return r;
  w.freecon = lyraxparam_getipar(task, LRX_IPAR_WRITE_FREE_CON);
  const int64_t L = maxlen > 1024 ? maxlen : 1024;
  w.namesize = L + 1;
  w.linesize = 3 * L + 2051;
  const int32_t numcon = lyraxdat_getnumcon(task);
  w.objname = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, w.namesize, 1, &r));
  w.name1 = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, w.namesize, 1, &r));
  w.name2 = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, w.namesize, 1, &r));
  w.line = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, w.linesize, 1, &r));
  // A column has at most one element per row, so these hold whatever writecolumns fetches.
  int32_t *rows = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numcon + 1, sizeof(int32_t), &r));
  double *vals = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, numcon + 1, sizeof(double), &r));
  if (!r) r = choosenames(&w, generic);
  if (!r) r = lyraxnam_writeobjname(task, w.generic, (int32_t)w.namesize, w.objname);
  if (!r) {
    const char *taskname = lyraxnam_gettaskname(task);
    if (!w.generic && taskname && taskname[0])
      put(&w, "%-14s %-s\n", "NAME", taskname);
    else
      put(&w, "NAME\n");
    int32_t v[3] = {0, 0, 0};
    LRX_getversion(&v[0], &v[1], &v[2]);
    put(&w, "* Written by LYRAX version %d.%d.%d\n", v[0], v[1], v[2]);
    put(&w, "OBJSENSE\n");
    // Both formats take the empty text, padded to four blanks, as the indent.
    put(&w, lyraxdat_getobjsense(task) == LRX_OBJECTIVE_SENSE_MAXIMIZE ? "%4sMAX\n" : "%4sMIN\n", "");
    // The sections follow the order parse expects, and rows and columns must be declared before
    // the later sections name them.
    writerows(&w);
    r = writecolumns(&w, rows, vals);
    const int32_t rr = r ? r : writerhs(&w);
    r = r ? r : rr;
    if (!r) r = writeranges(&w);
    if (!r) r = writebounds(&w);
    if (!r) r = writequadratic(&w);
    if (!r) r = writecones(&w);
    put(&w, "ENDATA\n");
    // The one place where write failures come to light, as put does not report them. An earlier
    // error takes precedence over the file's status.
    if (!r && w.status) {
      r = lyraxsys_iostatustores(w.status);
      if (r == LRX_RES_ERR_SPACE) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    }
  }
  for (void *p : {(void *)w.objname, (void *)w.name1, (void *)w.name2, (void *)w.line, (void *)rows, (void *)vals}) {
    void *q = p;
    lyraxbuf_free(__FILE__, __LINE__, task, &q);
  }
  return r;
}
