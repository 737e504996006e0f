// Task archives written: the summary, the problem data as packed arrays, the
// defined solutions and every parameter, each a member of a tar archive
// written in one pass; and the smaller solver-result archive.
#include "lyrax/lyraxwtask.h"

#include <cstring>
#include <initializer_list>

#include "cpub/stream.h"
#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "cpub/tarfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/constnamespar.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsys.h"

namespace {

// The mode is octal, read and write for the owner only. Every member header written here takes
// this mode, with kId as both user and group number and kOwner as both names.
constexpr int32_t kMode = 0600, kId = 1001;
constexpr const char *kOwner = "lyrax";

// One array of an array member: its bytes.
struct piece {
  // Borrowed, not owned: the memory must stay valid until arraymember has written it.
  const void *data;
  uint64_t bytes;
};

// The text chain: a formatter over a stream over a sink in memory.
struct textchain {
  // Each link refers to the one above it, so they are made in this order and freed in the reverse
  // order.
  strsink *sink = nullptr;
  stream *s = nullptr;
  streamfmt *f = nullptr;
};

// Each link is made only if the one before it exists, so a non-null f proves that the whole chain
// stands. On failure the links already made stay in c, and the caller still has to run chainfree.
int32_t chainmake(sysenv *sys, textchain *c) {
  c->sink = stream_strsinkcreate(sys, 512);
  if (c->sink) c->s = stream_create(sys, 512, c->sink, nullptr, stream_strsinkwrite);
  if (c->s) c->f = stream_fmtcreate(sys, c->s);
  return c->f ? 0 : 1;
}

void chainfree(textchain *c) {
  stream_fmtfree(c->f);
  stream_free(c->s);
  stream_strsinkfree(c->sink);
  c->f = nullptr;
  c->s = nullptr;
  c->sink = nullptr;
}

// The archive's status after a member: a failed write is 2562.
int32_t archivestatus(lyraxtask *task, tarfile *tar) {
  return tarfile_status(tar) ? lrxres_report_err_task_write(__FILE__, __LINE__, task) : 0;
}

// The text in the chain becomes the member; the sink is emptied. A text that
// did not all reach the sink (memory ran out) is 1051.
int32_t textmember(lyraxtask *task, tarfile *tar, stream *s, strsink *sink, const char *name) {
  // The formatted prints in this file ignore their results, so this is where lost text is noticed:
  // after a flush, bytes left in the stream's buffer mean that the sink did not take them. The
  // flush must also come first because the sink's length becomes the size of the member.
  if (stream_flush(s) != 0 || s->fill != 0) return lrxres_report_err_space(__FILE__, __LINE__, task);
  tarfile_writeentry(tar, name, kMode, kId, kId, kOwner, kOwner, stream_strsinklen(sink), stream_strsinktext(sink));
  stream_strsinkreset(sink);
  return archivestatus(task, tar);
}

// An array member: the 40-byte header, then the arrays in order.
int32_t arraymember(lyraxtask *task, tarfile *tar, const char *name, int32_t layout, int32_t etype, int32_t itype,
                    int64_t e1, int64_t e2, int64_t e3, int32_t e4, std::initializer_list<piece> arrays) {
  // The header is LRXM at bytes 0 to 3, layout at 4, etype at 6, itype at 7, e1, e2 and e3 at 8,
  // 16 and 24, and e4 at 32. Bytes 5 and 36 to 39 stay zero. The numbers are copied in the byte
  // order of the machine.
  unsigned char h[40] = {};
  memcpy(h, "LRXM", 4);
  h[4] = (unsigned char)layout;
  h[6] = (unsigned char)etype;
  h[7] = (unsigned char)itype;
  memcpy(h + 8, &e1, 8);
  memcpy(h + 16, &e2, 8);
  memcpy(h + 24, &e3, 8);
  memcpy(h + 32, &e4, 4);
  // A tar header states the size ahead of the data, so the full size is summed before anything is
  // written. Two arrays of 8 and 12 bytes give 40 + 8 + 12 = 60, and exactly that many bytes have
  // to follow.
  uint64_t size = 40;
  for (const piece &p : arrays) size += p.bytes;
  tarfile_writeheader(tar, name, kMode, kId, kId, kOwner, kOwner, size);
  tarfile_write(h, 1, 40, tar);
  // The arrays follow each other without padding, so their order and lengths must be derivable
  // from the header fields.
  for (const piece &p : arrays)
    if (p.bytes) tarfile_write(p.data, 1, p.bytes, tar);
  return archivestatus(task, tar);
}

// A vector of count elements of the given type (layout 8, one row).
int32_t vecmember(lyraxtask *task, tarfile *tar, const char *name, int32_t etype, int32_t itype, int64_t count,
                  const void *data, uint64_t width) {
  // The width must be the element size that belongs to etype: in the calls here type 1 goes with
  // one-byte letters, 3 with 32-bit integers, 4 with 64-bit integers and 9 with doubles. A single
  // double makes a member of 40 + 8 = 48 bytes.
  return arraymember(task, tar, name, 8, etype, itype, 1, count, count, 0, {{data, (uint64_t)count * width}});
}

// A key other than the four named ones is written as 'f', the free bound included.
char bkletter(int32_t bk) {
  switch (bk) {
    case LRX_BK_LO: return 'l';
    case LRX_BK_UP: return 'u';
    case LRX_BK_FX: return 'x';
    case LRX_BK_RA: return 'r';
    default: return 'f';
  }
}

// The code is the position in the string, so the letters must stay in the numeric order of the
// cone type codes: 0 gives 'q', 2 gives 'e', 6 gives 'z'. A code outside 0 to 6 falls back to 'q'.
char ctletter(int32_t ct) {
  static const char letters[] = "qrexpoz";
  return ct >= 0 && ct <= 6 ? letters[ct] : 'q';
}

// Indexed by the status key code, as in ctletter: 1 gives 'b', 3 gives 'l', and a code outside 0
// to 6 gives '?'.
char skletter(int32_t sk) {
  static const char letters[] = "?bslux*";
  return sk >= 0 && sk <= 6 ? letters[sk] : '?';
}

// 32-bit codes turned into their letters in place, from the first one on
// (each letter lands at or before the code it replaces).
void toletters(int32_t *codes, int64_t count, char (*letter)(int32_t)) {
  // Letter i goes to byte i while code i starts at byte 4 * i, so only codes already read are
  // overwritten; letter 5, for instance, lands inside code 1. Afterwards the array no longer holds
  // codes, so a caller must finish all tests on them first and then write the array with width 1.
  char *out = reinterpret_cast<char *>(codes);
  for (int64_t i = 0; i < count; i++) out[i] = letter(codes[i]);
}

// The table is indexed by the status value, so the words must keep the numeric order of the
// problem statuses. A value outside 0 to 8 becomes UNKNOWN.
const char *prostaword(int32_t v) {
  static const char *const w[] = {"UNKNOWN",     "PRIM_AND_DUAL_FEAS",   "PRIM_FEAS",
                                  "DUAL_FEAS",   "PRIM_INFEAS",          "DUAL_INFEAS",
                                  "PRIM_AND_DUAL_INFEAS", "ILL_POSED", "PRIM_INFEAS_OR_UNBOUNDED"};
  return v >= 0 && v <= 8 ? w[v] : "UNKNOWN";
}

// Indexed like prostaword. Places 7 and 8 are filled with UNKNOWN so that INTEGER_OPTIMAL sits at
// value 9.
const char *solstaword(int32_t v) {
  static const char *const w[] = {"UNKNOWN",         "OPTIMAL",         "PRIM_FEAS", "DUAL_FEAS",
                                  "PRIM_AND_DUAL_FEAS", "PRIM_INFEAS_CER", "DUAL_INFEAS_CER", "UNKNOWN",
                                  "UNKNOWN",         "INTEGER_OPTIMAL"};
  return v >= 0 && v <= 9 ? w[v] : "UNKNOWN";
}

// The signature shared by the name functions of constraints, variables, cones and matrix variables
// (task, index, buffer size, buffer), which lets namelist serve all four.
typedef LRXrescodee (*namegetter)(LRXtask_t, LRXint32t, LRXint32t, char *);

// A name list: one escaped name per line.
int32_t namelist(lyraxtask *task, tarfile *tar, textchain *c, const char *member, int32_t count, namegetter get,
                 char *buffer, int32_t size) {
  // The line number is the item's index, so an empty name still gets its line. Escaping turns a
  // line break inside a name into two visible characters, which keeps it from shifting the names
  // after it.
  for (int32_t i = 0; i < count; i++) {
    int32_t r = get(task, i, size, buffer);
    if (r) return r;
    if (!lyraxwtask_putescaped(c->s, buffer) || stream_putc(c->s, '\n') != 0)
      return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  return textmember(task, tar, c->s, c->sink, member);
}

// Works in two passes: the first asks for each matrix's size to learn the total, the second
// fetches the entries into arrays of exactly that length.
int32_t writematrixstore(lyraxtask *task, tarfile *tar, int64_t ns) {
  lyraxwtask_scratch sc(task->sys);
  int64_t *nnz = sc.get<int64_t>(ns);
  int32_t *type = sc.get<int32_t>(ns), *dim = sc.get<int32_t>(ns);
  if (!nnz || !type || !dim) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int64_t total = 0;
  for (int64_t i = 0; i < ns; i++) {
    int32_t r = LRX_getsymmatinfo(task, i, &dim[i], &nnz[i], &type[i]);
    if (r) return r;
    total += nnz[i];
  }
  // The first half holds the first index of every entry and the second half the second index. With
  // matrices of 2 and 3 entries the total is 5, and the second matrix fills sub[2..4], sub[7..9]
  // and val[2..4].
  int32_t *sub = sc.get<int32_t>(2 * total);
  double *val = sc.get<double>(total);
  if (!sub || !val) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // The offset must be advanced before i, since it grows by the size of the matrix just read.
  for (int64_t i = 0, at = 0; i < ns; at += nnz[i], i++) {
    int32_t r = LRX_getsparsesymmat(task, i, nnz[i], sub + at, sub + total + at, val + at);
    if (r) return r;
  }
  int32_t r = vecmember(task, tar, "Task/data/MatrixStore/nnz", 4, 4, ns, nnz, 8);
  if (!r) r = vecmember(task, tar, "Task/data/MatrixStore/type", 3, 4, ns, type, 4);
  if (!r) r = vecmember(task, tar, "Task/data/MatrixStore/dim", 3, 4, ns, dim, 4);
  if (!r)
    r = arraymember(task, tar, "Task/data/MatrixStore/sub", 8, 3, 4, 2, total, 2 * total, 0,
                    {{sub, (uint64_t)total * 8}});
  if (!r) r = vecmember(task, tar, "Task/data/MatrixStore/val", 9, 4, total, val, 8);
  return r;
}

// Stores the matrix by columns and leaves empty columns out. Column lengths 2, 0, 1 give colidx
// {0, 2}, collen {2, 1} and three entries in rows and vals, so the member has 40 + 8 + 8 + 12 + 24
// = 92 bytes.
int32_t writea(lyraxtask *task, tarfile *tar, int32_t m, int32_t n, int64_t anz) {
  lyraxwtask_scratch sc(task->sys);
  int32_t *colidx = sc.get<int32_t>(n), *collen = sc.get<int32_t>(n), *rows = sc.get<int32_t>(anz);
  double *vals = sc.get<double>(anz);
  if (!colidx || !collen || !rows || !vals) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int32_t k = 0;
  int64_t at = 0;
  for (int32_t j = 0; j < n; j++) {
    int32_t nz = 0;
    int32_t r = LRX_getacolnumnz(task, j, &nz);
    if (r) return r;
    if (nz == 0) continue;
    // The arrays were sized from the task's total count, so a column that would run past them is
    // refused before LRX_getacol writes into them.
    if (at + nz > anz) {
      LYRAXSYS_ASSERT(task, 0);
      return lrxres_report_err_task_write(__FILE__, __LINE__, task);
    }
    r = LRX_getacol(task, j, &nz, rows + at, vals + at);
    if (r) return r;
    colidx[k] = j;
    collen[k++] = nz;
    at += nz;
  }
  // The header states anz entries and the arrays are written at that full length, so the columns
  // must have filled them exactly. The count k goes into e4 because the lengths of the first two
  // arrays do not follow from m, n and anz.
  LYRAXSYS_ASSERT(task, at == anz);
  return arraymember(task, tar, "Task/data/A", 4, 9, 3, m, n, anz, k,
                     {{colidx, (uint64_t)k * 4}, {collen, (uint64_t)k * 4}, {rows, (uint64_t)anz * 4},
                      {vals, (uint64_t)anz * 8}});
}

// The linear coefficients are written densely, one for each variable with zeros included, and the
// fixed term as a vector of one. The quadratic member appears only when the objective has
// quadratic terms.
int32_t writeobjective(lyraxtask *task, tarfile *tar, int32_t n) {
  lyraxwtask_scratch sc(task->sys);
  double *c = sc.get<double>(n);
  if (!c) return lrxres_report_err_space(__FILE__, __LINE__, task);
  double cfix = 0;
  int32_t r = LRX_getc(task, c);
  if (!r) r = LRX_getcfix(task, &cfix);
  if (!r) r = vecmember(task, tar, "Task/data/c", 9, 3, n, c, 8);
  if (!r) r = vecmember(task, tar, "Task/data/cfix", 9, 3, 1, &cfix, 8);
  int64_t q = 0;
  if (!r) r = LRX_getnumqobjnz64(task, &q);
  if (r || q == 0) return r;
  int32_t *sub = sc.get<int32_t>(2 * q);
  double *val = sc.get<double>(q);
  if (!sub || !val) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int64_t surp = q, got = 0;
  r = LRX_getqobj64(task, q, &surp, &got, sub, sub + q, val);
  if (r) return r;
  return arraymember(task, tar, "Task/data/Qobj", 3, 9, 3, n, n, q, 0,
                     {{sub, (uint64_t)q * 8}, {val, (uint64_t)q * 8}});
}

int32_t writeqcon(lyraxtask *task, tarfile *tar, int32_t m) {
  // The first pass counts the constraints that have quadratic terms and the terms themselves.
  // Counts of 0, 2, 0, 3 give k = 2 and qt = 5, and the members then hold subk {1, 3} and nnz {2,
  // 3}. With no such constraint no Q member is written.
  int64_t k = 0, qt = 0;
  for (int32_t i = 0; i < m; i++) {
    int64_t nz = 0;
    int32_t r = LRX_getnumqconknz64(task, i, &nz);
    if (r) return r;
    if (nz > 0) k++, qt += nz;
  }
  if (k == 0) return 0;
  lyraxwtask_scratch sc(task->sys);
  int64_t *nnz = sc.get<int64_t>(k);
  int32_t *subk = sc.get<int32_t>(k), *sub = sc.get<int32_t>(2 * qt);
  double *val = sc.get<double>(qt);
  if (!nnz || !subk || !sub || !val) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int64_t surp = qt, t = 0;
  for (int32_t i = 0; i < m; i++) {
    int64_t nz = 0;
    int32_t r = LRX_getnumqconknz64(task, i, &nz);
    if (r) return r;
    if (nz <= 0) continue;
    const int64_t at = qt - surp;
    r = LRX_getqconk64(task, i, qt, &surp, &nz, sub + at, sub + qt + at, val + at);
    if (r) return r;
    subk[t] = i;
    nnz[t++] = nz;
  }
  int32_t r = vecmember(task, tar, "Task/data/Q/nnz", 4, 3, k, nnz, 8);
  if (!r) r = vecmember(task, tar, "Task/data/Q/subk", 3, 3, k, subk, 4);
  if (!r) r = arraymember(task, tar, "Task/data/Q/sub", 8, 3, 4, 2, qt, 2 * qt, 0, {{sub, (uint64_t)qt * 8}});
  if (!r) r = vecmember(task, tar, "Task/data/Q/val", 9, 4, qt, val, 8);
  return r;
}

// The names, bound keys and bounds of the variables (con = 0) or constraints.
int32_t writebounds(lyraxtask *task, tarfile *tar, textchain *c, int32_t con, int32_t count, char *name,
                    int32_t namesize) {
  lyraxwtask_scratch sc(task->sys);
  int32_t *bk = sc.get<int32_t>(count);
  // Lower bounds take the first count places and upper bounds the rest, which is the member's
  // shape of 2 rows by count columns. The product is formed in 64 bits so that a large count does
  // not overflow.
  double *b = sc.get<double>(2 * (int64_t)count);
  if (!bk || !b) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int32_t r = namelist(task, tar, c, con ? "Task/data/con/name" : "Task/data/var/name", count,
                       con ? LRX_getconname : LRX_getvarname, name, namesize);
  if (r) return r;
  r = con ? LRX_getconboundslice(task, 0, count, bk, b, b + count) : LRX_getvarboundslice(task, 0, count, bk, b, b + count);
  if (r) return r;
  // From here bk holds one letter per item instead of a 32-bit code, hence the width of 1 in the
  // member below.
  toletters(bk, count, bkletter);
  r = vecmember(task, tar, con ? "Task/data/con/boundkey" : "Task/data/var/boundkey", 1, 3, count, bk, 1);
  if (!r)
    r = arraymember(task, tar, con ? "Task/data/con/bound" : "Task/data/var/bound", 8, 9, 3, 2, count, 2 * (int64_t)count,
                    0, {{b, (uint64_t)count * 16}});
  return r;
}

// Only the indices of integer variables are listed, in rising order. A task without any gets no
// member, so absence means that all variables are continuous.
int32_t writeintvar(lyraxtask *task, tarfile *tar, int32_t n) {
  lyraxwtask_scratch sc(task->sys);
  int32_t *idx = sc.get<int32_t>(n);
  if (!idx) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int32_t k = 0;
  for (int32_t j = 0; j < n; j++) {
    int32_t type = 0;
    int32_t r = LRX_getvartype(task, j, &type);
    if (r) return r;
    if (type == LRX_VAR_TYPE_INT) idx[k++] = j;
  }
  return k ? vecmember(task, tar, "Task/data/intvar", 3, 3, k, idx, 4) : 0;
}

int32_t writecones(lyraxtask *task, tarfile *tar, textchain *c, int32_t nc, int32_t n, char *name, int32_t namesize) {
  lyraxwtask_scratch sc(task->sys);
  int32_t *type = sc.get<int32_t>(nc), *count = sc.get<int32_t>(nc), *index = sc.get<int32_t>(nc);
  double *par = sc.get<double>(nc);
  if (!type || !count || !index || !par) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // The member counts are needed first, to size one array for the members of all cones. The second
  // loop reads the cones again and fills that array.
  int64_t total = 0;
  for (int32_t k = 0; k < nc; k++) {
    int32_t r = LRX_getconeinfo(task, k, &type[k], &par[k], &count[k]);
    if (r) return r;
    index[k] = k;
    total += count[k];
  }
  int32_t *members = sc.get<int32_t>(total);
  if (!members) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // The parameters are written for all cones as soon as one of them is a power cone, and otherwise
  // not at all. This has to be settled while type still holds codes, before toletters replaces
  // them.
  bool power = false;
  // The offset grows by the count of the cone just read, so it must change before k does. Cones of
  // 3 and 4 members start at 0 and 3.
  for (int64_t k = 0, at = 0; k < nc; at += count[k], k++) {
    int32_t r = LRX_getcone(task, (int32_t)k, &type[k], &par[k], &count[k], members + at);
    if (r) return r;
    if (type[k] == LRX_CT_PPOW || type[k] == LRX_CT_DPOW) power = true;
  }
  int32_t r = namelist(task, tar, c, "Task/data/qcone/name", nc, LRX_getconename, name, namesize);
  if (r) return r;
  toletters(type, nc, ctletter);
  r = vecmember(task, tar, "Task/data/qcone/conetype", 1, 3, nc, type, 1);
  if (!r && power) r = vecmember(task, tar, "Task/data/qcone/conepar", 9, 3, nc, par, 8);
  // Three arrays go in: cone indices, member counts and the members of all cones end to end.
  // Counts of 3 and 4 make 40 + 8 + 8 + 28 = 84 bytes, and e4 carries the number of cones.
  if (!r)
    r = arraymember(task, tar, "Task/data/qcone/sub", 12, 0, 3, nc, n, total, nc,
                    {{index, (uint64_t)nc * 4}, {count, (uint64_t)nc * 4}, {members, (uint64_t)total * 4}});
  return r;
}

// The semidefinite coefficients of the constraints (bara = 1) or of the objective.
int32_t writebar(lyraxtask *task, tarfile *tar, int32_t bara, int32_t m, int32_t nb, int64_t ns) {
  // Each of the e entries is one nonzero block: a constraint (or the objective) paired with a
  // matrix variable, whose coefficient is a weighted sum of matrices from the matrix store. When
  // there are no blocks, neither of the two members is written.
  int64_t e = 0;
  int32_t r = bara ? LRX_getnumbaranz(task, &e) : LRX_getnumbarcnz(task, &e);
  if (r || e == 0) return r;
  lyraxwtask_scratch sc(task->sys);
  int64_t *idx = sc.get<int64_t>(e), *pos = sc.get<int64_t>(e), *cnt = sc.get<int64_t>(e);
  int32_t *sp = sc.get<int32_t>(2 * e);
  if (!idx || !pos || !cnt || !sp) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int64_t got = 0;
  r = bara ? LRX_getbarasparsity(task, e, &got, idx) : LRX_getbarcsparsity(task, e, &got, idx);
  if (r) return r;
  if (bara) LYRAXSYS_ASSERT(task, got == e);
  // This must precede the loop, because sp is split at e: rows in sp[0..e-1], matrix variables
  // right after them. Lowering e later would leave a gap inside the e * 8 bytes that are written.
  if (got < e) e = got;
  int64_t w = 0;
  for (int64_t t = 0; t < e; t++) {
    if (bara) {
      r = LRX_getbaraidxij(task, idx[t], &sp[t], &sp[e + t]);
      if (!r) r = LRX_getbaraidxinfo(task, idx[t], &cnt[t]);
    } else {
      // The objective counts as a single row, so its row index is 0 and the sparsity header below
      // states one row.
      sp[t] = 0;
      r = LRX_getbarcidxj(task, idx[t], &sp[e + t]);
      if (!r) r = LRX_getbarcidxinfo(task, idx[t], &cnt[t]);
    }
    if (r) return r;
    // For constraints the position is the running number t; for the objective it is the index that
    // the sparsity call returned.
    pos[t] = bara ? t : idx[t];
    w += cnt[t];
  }
  int64_t *mat = sc.get<int64_t>(w);
  double *wt = sc.get<double>(w);
  if (!mat || !wt) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // The terms of all blocks lie end to end in mat and wt. With cnt {1, 2} the total w is 3 and the
  // second block starts at place 1.
  for (int64_t t = 0, at = 0; t < e; at += cnt[t], t++) {
    int32_t i = 0, j = 0;
    int64_t num = 0;
    r = bara ? LRX_getbaraidx(task, idx[t], cnt[t], &i, &j, &num, mat + at, wt + at)
             : LRX_getbarcidx(task, idx[t], cnt[t], &j, &num, mat + at, wt + at);
    if (r) return r;
  }
  r = arraymember(task, tar, bara ? "Task/data/bara/sparsity" : "Task/data/barc/sparsity", 2, 0, 3, bara ? m : 1, nb,
                  e, 0, {{sp, (uint64_t)e * 8}});
  // One row per block and one column per stored matrix, with four arrays: position, term count,
  // matrix index and weight. Two blocks with three terms in all take 40 + 16 + 16 + 24 + 24 = 120
  // bytes.
  if (!r)
    r = arraymember(task, tar, bara ? "Task/data/bara/alpha" : "Task/data/barc/alpha", 12, 9, 4, e, ns, w, (int32_t)e,
                    {{pos, (uint64_t)e * 8}, {cnt, (uint64_t)e * 8}, {mat, (uint64_t)w * 8}, {wt, (uint64_t)w * 8}});
  return r;
}

int32_t writebarvars(lyraxtask *task, tarfile *tar, textchain *c, int32_t nb, char *name, int32_t namesize) {
  lyraxwtask_scratch sc(task->sys);
  int32_t *dim = sc.get<int32_t>(nb);
  if (!dim) return lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t j = 0; j < nb; j++) {
    int32_t r = LRX_getdimbarvarj(task, j, &dim[j]);
    if (r) return r;
  }
  int32_t r = vecmember(task, tar, "Task/data/barvar/dim", 3, 3, nb, dim, 4);
  if (!r) r = namelist(task, tar, c, "Task/data/barvar/name", nb, LRX_getbarvarname, name, namesize);
  return r;
}

int32_t writedatamembers(lyraxtask *task, tarfile *tar, textchain *c, char *name, int32_t namesize) {
  int32_t n = 0, m = 0, nc = 0, nb = 0;
  int64_t anz = 0, ns = 0;
  int32_t r = LRX_getnumvar(task, &n);
  if (!r) r = LRX_getnumbarvar(task, &nb);
  if (!r) r = LRX_getnumcon(task, &m);
  if (!r) r = LRX_getnumcone(task, &nc);
  if (!r) r = LRX_getnumanz64(task, &anz);
  if (!r) r = LRX_getnumsymmat(task, &ns);
  if (r) return r;
  // An entirely empty task gets no data members. Beyond this point each group is guarded by its
  // own count, so a missing member stands for an empty part of the task.
  if (m <= 0 && n <= 0 && nc <= 0 && nb <= 0) return 0;
  // Written ahead of the semidefinite coefficients, whose alpha members refer to these matrices by
  // index.
  if (ns > 0) r = writematrixstore(task, tar, ns);
  if (!r && m > 0 && n > 0 && anz > 0) r = writea(task, tar, m, n, anz);
  if (!r && n > 0) r = writeobjective(task, tar, n);
  if (!r && m > 0) r = writeqcon(task, tar, m);
  if (!r && n > 0) r = writebounds(task, tar, c, 0, n, name, namesize);
  if (!r && m > 0) r = writebounds(task, tar, c, 1, m, name, namesize);
  if (!r && n > 0) r = writeintvar(task, tar, n);
  if (!r && nc > 0) r = writecones(task, tar, c, nc, n, name, namesize);
  if (!r && nb > 0) r = writebarvars(task, tar, c, nb, name, namesize);
  if (!r && nb > 0) r = writebar(task, tar, 1, m, nb, ns);
  if (!r && nb > 0) r = writebar(task, tar, 0, m, nb, ns);
  return r;
}

// Writes three text members with one line per parameter, the names padded to the longest of their
// kind so that the equals signs line up.
int32_t writeparams(lyraxtask *task, tarfile *tar, textchain *c) {
  int32_t width = 0;
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) {
    const char *name = constnames_ipartoname(i);
    if (name && (int32_t)sysenv_strlen(name) > width) width = (int32_t)sysenv_strlen(name);
  }
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) {
    int32_t v = 0;
    // An integer parameter that cannot be read, or that has no name, is left out and the rest
    // still go in; a double or string parameter that cannot be read ends the write instead.
    if (LRX_getintparam(task, i, &v)) continue;
    const char *bare = nullptr, *prefix = nullptr, *word = nullptr;
    constnames_iparvalnames(i, v, &bare, &prefix, &word);
    if (!bare) continue;
    // A value with a symbolic name is printed as prefix and word, any other as a plain number.
    if (word)
      stream_fmtprintf(c->f, "%{wj}s = %s%s\n", width, 0, bare, prefix, word);
    else
      stream_fmtprintf(c->f, "%{wj}s = %i\n", width, 0, bare, v);
  }
  int32_t r = textmember(task, tar, c->s, c->sink, "Task/parameter/iparam");
  if (r) return r;
  width = 0;
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) {
    const char *name = constnames_dpartoname(i);
    if (name && (int32_t)sysenv_strlen(name) > width) width = (int32_t)sysenv_strlen(name);
  }
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) {
    double v = 0;
    r = LRX_getdouparam(task, i, &v);
    if (r) {
      stream_strsinkreset(c->sink);
      return r;
    }
    // The value is printed twice: its 64 bits as an integer, which keep it exact, and in %e form,
    // which is rounded but readable. Copying with memcpy gets at the bits without breaking the
    // language's aliasing rule.
    uint64_t bits = 0;
    memcpy(&bits, &v, 8);
    stream_fmtprintf(c->f, "%{wj}s = [%{wfg}L] %e\n", width, 0, constnames_dpartoname(i), 16, 1, '0', bits, v);
  }
  r = textmember(task, tar, c->s, c->sink, "Task/parameter/dparam");
  if (r) return r;
  width = 0;
  int32_t longest = 0;
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    const char *name = constnames_spartoname(i);
    if (name && (int32_t)sysenv_strlen(name) > width) width = (int32_t)sysenv_strlen(name);
    int32_t len = 0;
    // Called with size 0 and no buffer, this asks only for the length. The longest one found, plus
    // its NUL, sizes a single buffer that serves all string parameters.
    r = LRX_getstrparam(task, i, 0, &len, nullptr);
    if (r) return r;
    if (len > longest) longest = len;
  }
  char *value = SYSENV_ALLOC(task->sys, char, longest + 1);
  if (!value) return lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t i = 0; i < LYRAX_NUM_SPAR && !r; i++) {
    int32_t len = 0;
    r = LRX_getstrparam(task, i, longest + 1, &len, value);
    if (r) break;
    stream_fmtprintf(c->f, "%{wj}s =", width, 0, constnames_spartoname(i));
    // The access token is a secret: it never reaches a file.
    if (i != LRX_SPAR_REMOTE_ACCESS_TOKEN && len > 0 && value[0]) lyraxwtask_putescaped(c->s, value);
    // Written apart from the value, so that a parameter whose value is empty or withheld still has
    // its line.
    stream_putc(c->s, '\n');
  }
  SYSENV_FREE(task->sys, value);
  if (r) {
    // The flush first moves the text still in the stream into the sink, so that the reset drops
    // all of it and none ends up in a later member.
    stream_flush(c->s);
    stream_strsinkreset(c->sink);
    return r;
  }
  return textmember(task, tar, c->s, c->sink, "Task/parameter/sparam");
}

// The name buffers of one write: the longest name plus its NUL.
int32_t namebuffers(lyraxtask *task, int32_t *size, char **name, char **obj) {
  int32_t longest = 0;
  int32_t r = LRX_getmaxnamelen(task, &longest);
  if (r) return r;
  *size = longest + 1;
  *name = SYSENV_CALLOC(task->sys, char, *size);
  *obj = SYSENV_CALLOC(task->sys, char, *size);
  // If only one allocation succeeded, its pointer stays in place for the caller, who starts with
  // both null and frees both on every path.
  if (!*name || !*obj) return lrxres_report_err_space(__FILE__, __LINE__, task);
  return 0;
}

// The file stream and the archive over it.
int32_t openarchive(lyraxtask *task, sysfile *file, stream **s, tarfile **tar) {
  *s = stream_create(task->sys, 512, file, nullptr, lyraxwtask_filewrite);
  *tar = *s ? tarfile_create(task->sys, *s) : nullptr;
  // On failure the stream may already exist without an archive. Callers pass both to closearchive
  // in any case, and it handles each of them being null.
  return *tar ? 0 : lrxres_report_err_space(__FILE__, __LINE__, task);
}

// Completes the last member, writes the two end blocks, frees the archive and
// flushes the stream into the file. A write that failed on the way is 2562
// unless an earlier code stands.
int32_t closearchive(lyraxtask *task, stream *s, tarfile *tar, int32_t r) {
  // The archive goes first because its padding and end blocks still pass through the stream; the
  // flush then carries them to the file. The file itself stays open for the caller to close.
  r = lyraxwtask_endarchive(task, s, tar, r);
  if (s) {
    if (stream_flush(s) != 0 && !r) r = lrxres_report_err_task_write(__FILE__, __LINE__, task);
    stream_free(s);
  }
  return r;
}

}  // namespace

int32_t lyraxwtask_endarchive(lyraxtask *task, stream *s, tarfile *tar, int32_t r) {
  if (tar) {
    tarfile_fill(tar, 0);
    // Read after the padding, whose write may fail too, and before tarfile_close, after which the
    // archive can no longer be asked.
    const bool ok = tarfile_status(tar) == 0;
    tarfile_close(tar);
    // A tar archive ends with two 512-byte blocks of zeros, hence 1024.
    static const unsigned char zeros[1024] = {};
    // The test of r comes last, so the end blocks are written even when an earlier code stands,
    // provided that the archive's own writes succeeded. That earlier code is kept.
    if (ok && stream_write(s, zeros, sizeof zeros) != sizeof zeros && !r)
      r = lrxres_report_err_task_write(__FILE__, __LINE__, task);
    if (!r && !ok) r = lrxres_report_err_task_write(__FILE__, __LINE__, task);
  }
  return r;
}

uint64_t lyraxwtask_filewrite(void *file, const void *bytes, uint64_t count) {
  int32_t status = 0;
  sysfile_write(static_cast<sysfile *>(file), bytes, 1, count, &status);
  // The result is all or nothing: a failed write counts as no bytes at all, even if some reached
  // the file.
  return lyraxsys_iostatustores(status) == 0 ? count : 0;
}

int32_t lyraxwtask_putescaped(stream *s, const char *text) {
  static const char hex[] = "0123456789abcdef";
  // Bytes are read as unsigned so that those from 0x80 up compare as large values and give hex
  // digits from 0 to 15. A backslash is doubled, which keeps the text reversible. The byte 0x07
  // becomes \x07, and the two UTF-8 bytes C3 A9 become \xc3\xa9.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    const unsigned char b = *p;
    // Four characters is the longest form, as in \x07.
    char out[4];
    int32_t n = 0;
    if (b == '\\') {
      out[n++] = '\\';
      out[n++] = '\\';
    } else if (b >= 0x20 && b < 0x80) {
      out[n++] = (char)b;
    } else {
      out[n++] = '\\';
      if (b == '\n')
        out[n++] = 'n';
      else if (b == '\r')
        out[n++] = 'r';
      else if (b == '\t')
        out[n++] = 't';
      else {
        out[n++] = 'x';
        out[n++] = hex[b >> 4];
        out[n++] = hex[b & 15];
      }
    }
    // When the piece fits, it is copied straight into the stream's buffer, and fill and count must
    // both be advanced by hand. Otherwise each character goes through stream_putc, whose failure
    // makes the result 0.
    if (s->fill + (uint64_t)n <= s->size) {
      memcpy(s->buffer + s->fill, out, (size_t)n);
      s->fill += (uint64_t)n;
      s->count += (uint64_t)n;
    } else {
      for (int32_t i = 0; i < n; i++)
        if (stream_putc(s, (unsigned char)out[i]) != 0) return 0;
    }
  }
  return 1;
}

// The formatter must print into the same stream s, since formatted text and escaped names
// alternate and have to keep their order. Both name buffers need room for maxnamelen + 1 bytes.
int32_t lyraxwtask_writeinfo(lyraxtask *task, tarfile *archive, streamfmt *fmt, stream *s, strsink *sink,
                             char *taskname, char *objname, int32_t maxnamelen) {
  int32_t n = 0, nb = 0, m = 0, nc = 0, major = 0, minor = 0, revision = 0, sense = 0;
  int64_t anz = 0, ns = 0;
  double tol = 0;
  int32_t r = LRX_getnumvar(task, &n);
  if (!r) r = LRX_getnumbarvar(task, &nb);
  if (!r) r = LRX_getnumcon(task, &m);
  if (!r) r = LRX_getnumcone(task, &nc);
  if (!r) r = LRX_getnumanz64(task, &anz);
  if (!r) r = LRX_getversion(&major, &minor, &revision);
  if (!r) r = LRX_gettaskname(task, maxnamelen + 1, taskname);
  if (!r) r = LRX_getobjsense(task, &sense);
  if (!r) r = LRX_getobjname(task, maxnamelen + 1, objname);
  if (!r) r = LRX_getnumsymmat(task, &ns);
  if (!r) r = LRX_getatruncatetol(task, &tol);
  // All values are fetched before the first line is printed, so a failed query leaves no partial
  // text in the chain.
  if (r) return r;
  stream_fmtprintf(fmt, "lyraxver=%i.%i.%i.%i\ntaskname=", major, minor, 0, revision);
  lyraxwtask_putescaped(s, taskname);
  stream_putc(s, '\n');
  stream_fmtprintf(fmt, "numvar=%i\nnumcon=%i\nnumcone=%i\nnumbarvar=%i\nnumanz=%l\nnumqnz=%l\nnumsymmat=%l\natruncatetol=%e\n",
                   n, m, nc, nb, anz, (int64_t)0, ns, tol);
  // A sense that is neither minimize nor maximize is written as UNDEFINED.
  stream_fmtprintf(fmt, "objsense=%s\nobjname=",
                   sense == LRX_OBJECTIVE_SENSE_MINIMIZE ? "MIN" : sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? "MAX" : "UNDEFINED");
  lyraxwtask_putescaped(s, objname);
  stream_putc(s, '\n');
  return textmember(task, archive, s, sink, "Task/INFO");
}

int32_t lyraxwtask_writesolutions(lyraxtask *task, sysenv *sys, tarfile *archive, streamfmt *fmt, strsink *sink) {
  const int32_t m = lyraxdat_getnumcon(task), n = lyraxdat_getnumvar(task), nc = lyraxdat_getnumcone(task),
                nb = lyraxdat_getnumbarvar(task);
  if (m < 1 && n < 1 && nc < 1 && nb < 1) return 0;
  int64_t len = 0;
  for (int32_t j = 0; j < nb; j++) {
    const int64_t d = lyraxdat_getbarvardim(task, j);
    // A symmetric matrix is stored as one triangle with its diagonal. Dimensions 3 and 2 need 6 +
    // 3 = 9 places, and the sum is kept in 64 bits because it grows with the square of the
    // dimension.
    len += d * (d + 1) / 2;
  }
  lyraxwtask_scratch sc(sys);
  int32_t *skc = sc.get<int32_t>(m), *skx = sc.get<int32_t>(n), *skn = sc.get<int32_t>(nc);
  double *xc = sc.get<double>(m), *y = sc.get<double>(m), *slc = sc.get<double>(m), *suc = sc.get<double>(m);
  double *xx = sc.get<double>(n), *slx = sc.get<double>(n), *sux = sc.get<double>(n), *snx = sc.get<double>(n);
  double *barx = sc.get<double>(len), *bars = sc.get<double>(len);
  if (!skc || !skx || !skn || !xc || !y || !slc || !suc || !xx || !slx || !sux || !snx || !barx || !bars)
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  // The stream below the formatter, which textmember has to flush before it reads the sink.
  stream *s = fmt->out;
  // The entries pair with words by position, so the two tables must be changed together.
  static const int32_t order[3] = {LRX_SOL_BAS, LRX_SOL_ITR, LRX_SOL_ITG};
  static const char *const words[3] = {"basic", "interior", "integer"};
  for (int32_t g = 0; g < 3; g++) {
    const int32_t sol = order[g];
    int32_t def = 0;
    int32_t r = LRX_solutiondef(task, sol, &def);
    if (r) return r;
    if (!def) continue;
    // The buffers serve all three solutions in turn, and toletters has overwritten skn in the
    // previous round. Clearing them keeps values of one solution from showing up in the next.
    if (nc > 0) memset(skn, 0, (size_t)nc * 4);
    if (n > 0) memset(snx, 0, (size_t)n * 8);
    if (m > 0 && sol == LRX_SOL_ITG) memset(y, 0, (size_t)m * 8);
    int32_t prosta = 0, solsta = 0;
    r = LRX_getsolution(task, sol, &prosta, &solsta, skc, skx, skn, xc, xx, y, slc, suc, slx, sux, snx);
    if (!r && sol == LRX_SOL_ITR && nb > 0) r = LRX_getbarxslice(task, sol, 0, nb, len, barx);
    if (!r && sol == LRX_SOL_ITR && nb > 0) r = LRX_getbarsslice(task, sol, 0, nb, len, bars);
    if (r) return r;
    char name[64];
    // All member names are built in the same buffer, so a returned pointer holds only until the
    // next call; each use passes it on at once. For the interior solution, "status" gives
    // Task/solution/interior/status.
    auto item = [&](const char *what) {
      strenv_snprintf(sizeof name, name, "Task/solution/%s/%s", words[g], what);
      return name;
    };
    stream_fmtprintf(fmt, "prosta=%s\nsolsta=%s\n", prostaword(prosta), solstaword(solsta));
    r = textmember(task, archive, s, sink, item("status"));
    // The status keys are needed only as letters from here on; the next solution fills the arrays
    // with codes again.
    toletters(skx, n, skletter);
    toletters(skc, m, skletter);
    toletters(skn, nc, skletter);
    if (!r && n > 0) r = vecmember(task, archive, item("skx"), 1, 3, n, skx, 1);
    if (!r && m > 0) r = vecmember(task, archive, item("skc"), 1, 3, m, skc, 1);
    if (!r && nc > 0) r = vecmember(task, archive, item("skn"), 1, 3, nc, skn, 1);
    if (!r && n > 0) r = vecmember(task, archive, item("xx"), 9, 3, n, xx, 8);
    if (!r && m > 0) r = vecmember(task, archive, item("xc"), 9, 3, m, xc, 8);
    if (!r && m > 0) r = vecmember(task, archive, item("y"), 9, 3, m, y, 8);
    // The integer solution has no dual values for bounds and cones, so these members are left out
    // for it.
    if (sol != LRX_SOL_ITG) {
      if (!r && m > 0) r = vecmember(task, archive, item("slc"), 9, 3, m, slc, 8);
      if (!r && m > 0) r = vecmember(task, archive, item("suc"), 9, 3, m, suc, 8);
      if (!r && n > 0) r = vecmember(task, archive, item("slx"), 9, 3, n, slx, 8);
      if (!r && n > 0) r = vecmember(task, archive, item("sux"), 9, 3, n, sux, 8);
      if (!r && n > 0 && nc > 0) r = vecmember(task, archive, item("snx"), 9, 3, n, snx, 8);
    }
    // Only the interior solution carries matrix variables. The triangles of all of them lie end to
    // end in a single array of len doubles.
    if (sol == LRX_SOL_ITR && nb > 0) {
      if (!r) r = arraymember(task, archive, item("barx"), 0, 9, 3, 1, len, len, 0, {{barx, (uint64_t)len * 8}});
      if (!r) r = arraymember(task, archive, item("bars"), 0, 9, 3, 1, len, len, 0, {{bars, (uint64_t)len * 8}});
    }
    if (r) return r;
  }
  return 0;
}

// Adds the members to an archive that the caller opened and must end. A null archive is taken as a
// failed allocation, so the result of a create call can be passed straight in.
int32_t lyraxwtask_writedata(lyraxtask *task, tarfile *archive) {
  if (!archive) return lrxres_report_err_space(__FILE__, __LINE__, task);
  textchain c;
  char *name = nullptr, *obj = nullptr;
  int32_t size = 0;
  int32_t r = chainmake(task->sys, &c) ? lrxres_report_err_space(__FILE__, __LINE__, task) : 0;
  if (!r) r = namebuffers(task, &size, &name, &obj);
  if (!r) r = lyraxwtask_writeinfo(task, archive, c.f, c.s, c.sink, name, obj, size - 1);
  if (!r) r = writedatamembers(task, archive, &c, name, size);
  if (!r) r = lyraxwtask_writesolutions(task, task->sys, archive, c.f, c.sink);
  if (!r) r = writeparams(task, archive, &c);
  // Reached on every path once the chain was attempted: each step above is skipped after the first
  // failure instead of returning.
  SYSENV_FREE(task->sys, name);
  SYSENV_FREE(task->sys, obj);
  chainfree(&c);
  return r;
}

int32_t lyraxwtask_writetaskfile(lyraxtask *task, sysfile *file) {
  stream *s = nullptr;
  tarfile *tar = nullptr;
  int32_t r = openarchive(task, file, &s, &tar);
  if (!r) r = lyraxwtask_writedata(task, tar);
  // Runs even when openarchive failed, so that a stream made without an archive is still freed.
  return closearchive(task, s, tar, r);
}

int32_t lyraxwtask_writesolverresult(lyraxtask *task, sysfile *file) {
  textchain c;
  char *name = nullptr, *obj = nullptr;
  int32_t size = 0;
  stream *s = nullptr;
  tarfile *tar = nullptr;
  int32_t r = chainmake(task->sys, &c) ? lrxres_report_err_space(__FILE__, __LINE__, task) : 0;
  if (!r) r = namebuffers(task, &size, &name, &obj);
  if (!r) r = openarchive(task, file, &s, &tar);
  if (!r) r = lyraxwtask_writeinfo(task, tar, c.f, c.s, c.sink, name, obj, size - 1);
  if (!r) {
    // The values are first gathered into plain arrays, since an array member is written from one
    // contiguous block.
    double dinf[LYRAXINFO_NUMDINF];
    int32_t iinf[LYRAXINFO_NUMIINF];
    int64_t liinf[LYRAXINFO_NUMLIINF];
    for (int32_t i = 0; i < LYRAXINFO_NUMDINF; i++) dinf[i] = lyraxinfo_getdinf(task, i);
    for (int32_t i = 0; i < LYRAXINFO_NUMIINF; i++) iinf[i] = lyraxinfo_getiinf(task, i);
    for (int32_t i = 0; i < LYRAXINFO_NUMLIINF; i++) liinf[i] = lyraxinfo_getliinf(task, i);
    struct kind {
      const char *list, *member;
      int32_t count, etype;
      const void *values;
      uint64_t width;
      const char *(*toname)(int32_t);
    };
    const kind kinds[3] = {
        {"Task/information/doubleitems", "Task/information/double", LYRAXINFO_NUMDINF, 9, dinf, 8, constnames_dinftoname},
        {"Task/information/intitems", "Task/information/int", LYRAXINFO_NUMIINF, 3, iinf, 4, constnames_iinftoname},
        {"Task/information/longitems", "Task/information/long", LYRAXINFO_NUMLIINF, 4, liinf, 8,
         constnames_liinftoname}};
    // Each kind becomes two members, a list of names and a vector of values in the same order, so
    // line i of the list names value i. An item without a name gets an empty line to keep the two
    // in step.
    for (const kind &k : kinds) {
      for (int32_t i = 0; i < k.count && !r; i++) {
        const char *item = k.toname(i);
        if (!lyraxwtask_putescaped(c.s, item ? item : "") || stream_putc(c.s, '\n') != 0)
          r = lrxres_report_err_space(__FILE__, __LINE__, task);
      }
      if (!r) r = textmember(task, tar, c.s, c.sink, k.list);
      if (!r) r = vecmember(task, tar, k.member, k.etype, 3, k.count, k.values, k.width);
      if (r) break;
    }
  }
  if (!r) r = lyraxwtask_writesolutions(task, task->sys, tar, c.f, c.sink);
  // If an earlier step failed before openarchive ran, both pointers are still null and r comes
  // back unchanged.
  r = closearchive(task, s, tar, r);
  SYSENV_FREE(task->sys, name);
  SYSENV_FREE(task->sys, obj);
  chainfree(&c);
  return r;
}

extern "C" {

LRXrescodee LRX_writetask(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  sysfile *file = nullptr;
  r = lyraxio_opentaskfile(task, filename, 0, 0, 1, 0, LRX_COMPRESS_FREE,
                           lyraxparam_getipar(task, LRX_IPAR_WRITE_COMPRESSION), &file);
  if (r) return r;
  r = lyraxwtask_writetaskfile(task, file);
  // The file is closed whatever the outcome. A failure of the close counts as a failed write, but
  // it does not replace a code that already stands.
  if (sysfile_close(&file) != 0 && !r) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, filename);
  return r;
}

LRXrescodee LRX_writetasksolverresult_file(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  sysfile *file = nullptr;
  // Opened without compression, whereas LRX_writetask lets the compression parameter take part.
  r = lyraxio_opentaskfile(task, filename, 0, 0, 1, 0, LRX_COMPRESS_NONE, 0, &file);
  if (r) return r;
  r = lyraxwtask_writesolverresult(task, file);
  if (sysfile_close(&file) != 0 && !r) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, filename);
  return r;
}

}  // extern "C"
