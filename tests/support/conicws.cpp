/*
 * Turns a ConicDesc into the arrays and matrices the conic reform routines take, writes original
 * and canonical problems as JSON, and solves that JSON with CVXOPT in a child Python process. A
 * ConicWs copies the description and flattens it in its constructor; build, normalize or
 * buildcanonical then sets its reform record w, which the accessors read until teardown.
 * canonical_fill stores CVXOPT's answer in a canonical problem, and conic_mapback collects the
 * matching solution of the original one. The remaining code makes fixed and random tasks, reads
 * change log records, and measures cone membership and infeasibility certificates.
 */
#include "support/conicws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mosm.h"

namespace lyraxtest {

namespace {

void setflag(int32_t *words, int64_t k) { words[k >> 2] |= (int32_t)(1 << (k & 3)); }

// Each row or variable i owns three consecutive flags: 3i for a lower bound, 3i+1 for an upper
// bound, 3i+2 for fixed. A range sets the first two, a fixed key sets all three, and a free key
// sets none.
void boundflags(const ConicBound &b, int32_t *words, int64_t i) {
  if (b.key == 'l' || b.key == 'r' || b.key == 'x') setflag(words, 3 * i);
  if (b.key == 'u' || b.key == 'r' || b.key == 'x') setflag(words, 3 * i + 1);
  if (b.key == 'x') setflag(words, 3 * i + 2);
}

// A side that the key does not bound is infinite whatever b.lo and b.up hold. A fixed bound keeps
// its value in b.lo, so boundup reads b.lo for key 'x'.
double boundlo(const ConicBound &b) { return (b.key == 'l' || b.key == 'r' || b.key == 'x') ? b.lo : -INFINITY; }
double boundup(const ConicBound &b) {
  return b.key == 'x' ? b.lo : ((b.key == 'u' || b.key == 'r') ? b.up : INFINITY);
}

// Builds the objective matrix, with a single row, or the constraint matrix, with one row per task
// row; both have one column per bar variable. The caller owns the result and gets null if the
// matrix cannot be created.
mosm *buildbar(sysenv *sys, const mathenv *math, const ConicDesc &d, bool objective) {
  const int32_t nrow = objective ? 1 : (int32_t)d.rows.size();
  // Entries and their elements are counted first because both totals go to mosm_create; the totals
  // passed are at least 1, even when no bar variable has a term.
  int64_t nent = 0, nel = 0;
  for (const auto &b : d.barvars) {
    if (objective) {
      if (!b.cost.empty()) nent++, nel += (int64_t)b.cost.size();
    } else {
      for (const auto &r : b.rows) nent++, nel += (int64_t)r.second.size();
    }
  }
  mosm *m = mosm_create(sys, math, nrow, (int32_t)d.barvars.size(), std::max<int64_t>(nent, 1),
                        std::max<int64_t>(nel, 1), 0, 0);
  if (!m) return nullptr;
  mosm_addrows(m, nrow);
  // Splits the elements into the parallel row, column and value arrays that mosm_addentry takes,
  // and adds them as one entry of the column that is currently open.
  auto add = [&](int32_t row, const std::vector<ConicBarElem> &el) {
    std::vector<int32_t> si, sj;
    std::vector<double> sv;
    for (const auto &e : el) si.push_back(e.r), sj.push_back(e.c), sv.push_back(e.v);
    mosm_addentry(m, row, (int64_t)el.size(), si.data(), sj.data(), sv.data(), 0);
  };
  for (const auto &b : d.barvars) {
    // Columns are opened and closed in bar variable order, so column j belongs to bar variable j
    // even when it receives no entry.
    mosm_begincol(m, b.dim);
    if (objective) {
      if (!b.cost.empty()) add(0, b.cost);
    } else {
      for (const auto &r : b.rows) add(r.first, r.second);
    }
    mosm_endcol(m);
  }
  return m;
}

}  // namespace

// The description is copied, so the caller's object may go away, while this copy must outlive w
// because much of the reform record points into it or into the vectors filled here. The
// environments are created in order of dependence: pool needs sys, and math needs both.
ConicWs::ConicWs(const ConicDesc &desc, bool tracked) : d_(desc) {
  sys = sysenv_create(1, tracked ? 10 : 0, &fa, failalloc_malloc, failalloc_calloc, failalloc_realloc,
                      failalloc_free);
  pool = bufenv_create(sys, 64, 0);
  math = mathenv_create(sys, pool);
  // The task view.
  const int32_t nvar = (int32_t)d_.vars.size();
  // A description may give fewer costs or columns than variables; the rest become zero costs and
  // empty columns. conic_everykind relies on this, with 13 variables, 10 columns and no costs.
  d_.c.resize((size_t)nvar, 0.0);
  d_.cols.resize((size_t)nvar);
  for (int32_t j = 0; j < nvar; j++) {
    acollen_.push_back((int32_t)d_.cols[j].size());
    // The start is taken before the entries are appended, so column j occupies acollen_[j]
    // positions from acolbeg_[j], and an empty column has a valid start with length 0.
    acolbeg_.push_back((int64_t)acolsub_.size());
    for (const auto &e : d_.cols[j]) acolsub_.push_back(e.first), acolval_.push_back(e.second);
  }
  for (const auto &cone : d_.cones) {
    conerec r{};
    r.type = cone.type;
    r.size = (int32_t)cone.members.size();
    // The slots of a cone are consecutive. After cones of sizes 3 and 2, the next cone begins at
    // slot 5, and an empty cone begins where its successor does.
    r.slotbeg = (int64_t)slots_.size();
    r.alpha = nullptr;
    if (cone.type == CONE_PRIMAL_POWER || cone.type == CONE_DUAL_POWER) r.numalpha = (int32_t)cone.alpha.size();
    for (const auto &m : cone.members) {
      // Each member gets an expression of its own, so at this stage slot and expression numbers
      // agree. Members with 1, 1 and 2 terms as the first three give exprbeg_ 0, 1, 2 and exprlen_
      // 1, 1, 2.
      slots_.push_back((int64_t)exprlen_.size());
      exprbeg_.push_back((int64_t)termsub_.size());
      exprlen_.push_back((int32_t)m.terms.size());
      exprconst_.push_back(m.constant);
      for (const auto &t : m.terms) termsub_.push_back(t.first), termval_.push_back(t.second);
    }
    cones_.push_back(r);
  }
  // Exponent arrays point into the description (borrowed like the rest of the view).
  for (size_t k = 0; k < cones_.size(); k++)
    if (!d_.cones[k].alpha.empty()) cones_[k].alpha = d_.cones[k].alpha.data();
  for (const auto &b : d_.barvars) barvardim_.push_back(b.dim);
  const int32_t nrow = (int32_t)d_.rows.size();
  conflags.assign((size_t)bitvec_words(3 * (int64_t)nrow) + 1, 0);
  varflags.assign((size_t)bitvec_words(3 * (int64_t)nvar) + 1, 0);
  rowaux.assign((size_t)nrow, 0.0);
  for (int32_t i = 0; i < nrow; i++) {
    blc.push_back(boundlo(d_.rows[i]));
    buc.push_back(boundup(d_.rows[i]));
    boundflags(d_.rows[i], conflags.data(), i);
  }
  for (int32_t j = 0; j < nvar; j++) {
    blx.push_back(boundlo(d_.vars[j]));
    bux.push_back(boundup(d_.vars[j]));
    boundflags(d_.vars[j], varflags.data(), j);
  }
  // Without bar variables no matrix is built, and later loops over barvardim_ then do not touch
  // barc_ or bara_.
  if (!d_.barvars.empty()) {
    barc_ = buildbar(sys, math, d_, true);
    bara_ = buildbar(sys, math, d_, false);
  }
}

// Fills the reform record field by field without calling conic_normalize, so a test can start from
// a known state. Returns 1 when an allocation fails. Use one of build, normalize and
// buildcanonical per workspace, because build and normalize assign w without releasing an earlier
// record.
int32_t ConicWs::build() {
  const int32_t m = (int32_t)d_.rows.size(), n = (int32_t)d_.vars.size(), nk = (int32_t)cones_.size();
  const int32_t nb = (int32_t)barvardim_.size();
  // The record starts zeroed, so fields that are not set below are zero or null.
  w = SYSENV_CALLOC(sys, conic_reform, 1);
  if (!w) return 1;
  w->sys = sys;
  w->bufenv = pool;
  w->mathenv = math;
  w->tolcon = w->tolvar = w->tolcer = 1e-8;
  w->tolzero = 1e-12;
  w->orgnumcon = w->numcon = w->maxnumcon = m;
  w->orgnumvar = w->numvar = w->maxnumvar = n;
  w->orgnumbarvar = w->numbarvar = w->maxnumbarvar = nb;
  int64_t blen = 0;
  // A symmetric matrix is stored as one triangle, dim*(dim+1)/2 values. Dimensions 3, 1 and 2 give
  // 6 + 1 + 3 = 10.
  for (int32_t dim : barvardim_) blen += (int64_t)dim * (dim + 1) / 2;
  w->orgbarxlen = w->barxlen = blen;
  w->orgnumcone = w->numcone = w->maxnumcone = nk;
  w->orgnumexpr = w->numexpr = w->maxnumexpr = (int64_t)exprlen_.size();
  int64_t nslot = 0;
  // The slot count is the furthest end of any cone, which stays 0 when there are no cones.
  for (const auto &c : cones_) nslot = std::max<int64_t>(nslot, c.slotbeg + c.size);
  w->orgnumslot = w->numslot = nslot;
  w->barc = barc_;
  w->bara = bara_;
  // From here to orgexprconst the record borrows this object's vectors. Resizing one of them
  // afterwards would leave a dangling pointer in w.
  w->acollen = acollen_.data();
  w->acolbeg = acolbeg_.data();
  w->acolsub = acolsub_.data();
  w->acolval = acolval_.data();
  w->barvardim = barvardim_.data();
  w->orgcone = cones_.data();
  w->orgslotexpr = slots_.data();
  w->orgexprlen = exprlen_.data();
  w->orgexprbeg = exprbeg_.data();
  w->orgtermsub = termsub_.data();
  w->orgtermval = termval_.data();
  w->orgexprconst = exprconst_.data();
  // A count of zero yields null without an allocation, which is why the check below looks at a
  // pointer only when its count is positive.
  auto dbl = [&](int64_t cnt) { return cnt > 0 ? math->allocdbl(math, __FILE__, __LINE__, cnt) : nullptr; };
  auto flags = [&](int64_t cnt) { return cnt > 0 ? SYSENV_CALLOC(sys, int32_t, bitvec_words(cnt)) : nullptr; };
  w->rowaux = dbl(m);
  w->blc = dbl(m);
  w->buc = dbl(m);
  w->c = dbl(n);
  w->blx = dbl(n);
  w->bux = dbl(n);
  w->conflags = flags(3 * (int64_t)m);
  w->varflags = flags(3 * (int64_t)n);
  w->barvarflags = flags(nb);
  w->coneremoved = flags(nk);
  w->chglog = stkrec_create(sys);
  if ((m > 0 && (!w->rowaux || !w->blc || !w->buc || !w->conflags)) ||
      (n > 0 && (!w->c || !w->blx || !w->bux || !w->varflags)) || (nb > 0 && !w->barvarflags) ||
      (nk > 0 && !w->coneremoved) || !w->chglog)
    return 1;
  // Bounds, costs and flags are written into arrays allocated for the record, so changes made to
  // them through w leave d_ and the constructor's vectors as they were.
  for (int32_t i = 0; i < m; i++) {
    w->rowaux[i] = 0.0;
    w->blc[i] = boundlo(d_.rows[i]);
    w->buc[i] = boundup(d_.rows[i]);
    boundflags(d_.rows[i], w->conflags, i);
  }
  for (int32_t j = 0; j < n; j++) {
    w->c[j] = d_.c[j];
    w->blx[j] = boundlo(d_.vars[j]);
    w->bux[j] = boundup(d_.vars[j]);
    boundflags(d_.vars[j], w->varflags, j);
  }
  return 0;
}

// Hands the flattened task to conic_normalize, which fills w. Unlike in build, the record is not
// zeroed by the allocation and only the three environment pointers are set before the call.
// Returns 1 if the record cannot be allocated, otherwise the result of conic_normalize.
int32_t ConicWs::normalize() {
  w = SYSENV_ALLOC(sys, conic_reform, 1);
  if (!w) return 1;
  w->sys = sys;
  w->bufenv = pool;
  w->mathenv = math;
  return conic_normalize((int32_t)d_.rows.size(), (int32_t)d_.vars.size(), (int32_t)barvardim_.size(),
                         barvardim_.data(), (int32_t)cones_.size(), rowaux.data(), cfix, d_.c.data(), barc_,
                         acolbeg_.data(), acollen_.data(), acolsub_.data(), acolval_.data(), bara_, conflags.data(),
                         blc.data(), buc.data(), varflags.data(), blx.data(), bux.data(), cones_.data(),
                         slots_.data(), (int64_t)exprlen_.size(), exprbeg_.data(), exprlen_.data(), termsub_.data(),
                         termval_.data(), exprconst_.data(), w);
}

// Passes the same task view as normalize but lets the callee set w through its address and deliver
// the canonical problem in pc.
int32_t ConicWs::buildcanonical(canonical **pc) {
  return conic_buildcanonical(sys, pool, math, (int32_t)d_.rows.size(), (int32_t)d_.vars.size(),
                              (int32_t)barvardim_.size(), cfix, barvardim_.data(), (int32_t)cones_.size(),
                              rowaux.data(), d_.c.data(), barc_, acolbeg_.data(), acollen_.data(), acolsub_.data(),
                              acolval_.data(), bara_, conflags.data(), blc.data(), buc.data(), varflags.data(),
                              blx.data(), bux.data(), cones_.data(), slots_.data(), (int64_t)exprlen_.size(),
                              exprbeg_.data(), exprlen_.data(), termsub_.data(), termval_.data(), exprconst_.data(), &w,
                              pc);
}

namespace {
// JSON has no infinity or NaN, so both become null. Seventeen significant digits let a double be
// read back exactly, and the longest such text, about 24 characters, fits the buffer.
std::string num(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
// Joins the texts that f returns with commas inside brackets; an empty vector gives "[]". The
// elements must already be valid JSON after f, since nothing is quoted here.
template <class T, class F>
std::string list(const std::vector<T> &v, F f) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + f(v[i]);
  return s + "]";
}
std::string key(char k) {
  switch (k) {
    case 'l': return "\"LO\"";
    case 'u': return "\"UP\"";
    case 'r': return "\"RA\"";
    case 'x': return "\"FX\"";
    default: return "\"FR\"";
  }
}
// Collects the parts of one minimization task and prints them as a JSON object. numvar comes from
// the length of c and numcon from the length of bkc, so the other per-variable and per-row vectors
// must match those lengths. The string vectors hold finished JSON fragments, which text() copies
// unchanged.
struct JsonTask {
  std::vector<char> bkx, bkc;
  std::vector<double> c, blx, bux, blc, buc;
  double cfix = 0.0;
  std::vector<std::string> a, cones, barc, bara;
  std::vector<int32_t> barvar;
  std::string text() const {
    auto str = [](const std::string &x) { return x; };
    auto dbl = [](double x) { return num(x); };
    auto kk = [](char x) { return key(x); };
    return "{\"sense\":\"MIN\",\"numvar\":" + std::to_string(c.size()) + ",\"c\":" + list(c, dbl) +
           ",\"cfix\":" + num(cfix) + ",\"bkx\":" + list(bkx, kk) + ",\"blx\":" + list(blx, dbl) +
           ",\"bux\":" + list(bux, dbl) + ",\"numcon\":" + std::to_string(bkc.size()) + ",\"bkc\":" +
           list(bkc, kk) + ",\"blc\":" + list(blc, dbl) + ",\"buc\":" + list(buc, dbl) + ",\"a\":" +
           list(a, str) + ",\"cones\":" + list(cones, str) +
           ",\"barvar\":" + list(barvar, [](int32_t x) { return std::to_string(x); }) + ",\"barc\":" +
           list(barc, str) + ",\"bara\":" + list(bara, str) + "}";
  }
};
std::string trip(std::initializer_list<std::string> f) {
  std::string s = "[";
  bool first = true;
  for (const auto &x : f) s += (first ? "" : ",") + x, first = false;
  return s + "]";
}
// With vars null the members are the n consecutive indices from first: kind QUAD, first 4 and n 3
// give ["QUAD",[4,5,6]]. Otherwise the indices are taken from vars and first is ignored.
std::string conetext(const char *kind, int32_t first, int32_t n, const std::vector<int32_t> *vars) {
  std::string s = std::string("[\"") + kind + "\",[";
  for (int32_t i = 0; i < n; i++) s += (i ? "," : "") + std::to_string(vars ? (*vars)[(size_t)i] : first + i);
  return s + "]]";
}
// Appends one JSON element per triplet of entry k in column j: [jout,i,j,v], or [row,jout,i,j,v]
// when withrow is set. The row printed is the one passed in; the r read here is not used, as the
// call is needed for the element count that sizes the arrays.
void barjson(const mosm *m, int32_t j, int32_t jout, int32_t row, int32_t k, std::vector<std::string> *out,
             bool withrow) {
  int32_t r;
  int64_t ne;
  mosm_getentry(m, j, k, &r, &ne);
  std::vector<int32_t> si((size_t)ne), sj((size_t)ne);
  std::vector<double> sv((size_t)ne);
  mosm_entrytriplets(m, j, k, si.data(), sj.data(), sv.data());
  for (int64_t e = 0; e < ne; e++) {
    const std::string rest = std::to_string(jout) + "," + std::to_string(si[(size_t)e]) + "," +
                             std::to_string(sj[(size_t)e]) + "," + num(sv[(size_t)e]);
    out->push_back("[" + (withrow ? std::to_string(row) + "," : std::string()) + rest + "]");
  }
}
}  // namespace

// Writes the task as described, before any reform. This works for tasks whose cones are quadratic,
// rotated quadratic or zero cones with plain variables as members; anything else fails the calling
// test through EXPECT_TRUE.
std::string ConicWs::json_original() const {
  JsonTask t;
  for (const auto &b : d_.vars) t.bkx.push_back(b.key), t.blx.push_back(boundlo(b)), t.bux.push_back(boundup(b));
  for (const auto &b : d_.rows) t.bkc.push_back(b.key), t.blc.push_back(boundlo(b)), t.buc.push_back(boundup(b));
  t.c = d_.c;
  t.cfix = cfix;
  for (size_t j = 0; j < d_.cols.size(); j++)
    for (const auto &e : d_.cols[j]) t.a.push_back(trip({std::to_string(e.first), std::to_string(j), num(e.second)}));
  for (const auto &k : d_.cones) {
    std::vector<int32_t> vars;
    for (const auto &m : k.members) {
      // The JSON names cone members by variable index, so a member with a coefficient other than
      // 1, several terms or a constant has no representation.
      EXPECT_TRUE(m.terms.size() == 1 && m.terms[0].second == 1.0 && m.constant == 0.0);
      vars.push_back(m.terms[0].first);
    }
    const char *kind = k.type == CONE_QUADRATIC ? "QUAD" : (k.type == CONE_ROTATED_QUADRATIC ? "RQUAD" : "ZERO");
    EXPECT_TRUE(k.type == CONE_QUADRATIC || k.type == CONE_ROTATED_QUADRATIC || k.type == CONE_ZERO);
    t.cones.push_back(conetext(kind, 0, (int32_t)vars.size(), &vars));
  }
  for (size_t j = 0; j < barvardim_.size(); j++) {
    t.barvar.push_back(barvardim_[j]);
    // The objective matrix has a single row, so its elements are written without a row number,
    // while those of bara_ below carry the row read from the entry.
    for (int32_t k = 0; k < mosm_getcolnent(barc_, (int32_t)j); k++) barjson(barc_, (int32_t)j, (int32_t)j, 0, k, &t.barc, false);
    for (int32_t k = 0; k < mosm_getcolnent(bara_, (int32_t)j); k++) {
      int32_t r;
      int64_t ne;
      mosm_getentry(bara_, (int32_t)j, k, &r, &ne);
      barjson(bara_, (int32_t)j, (int32_t)j, r, k, &t.bara, true);
    }
  }
  return t.text();
}

// Recovers a key and a pair of bounds per column from the compact layout of the canonical problem,
// where columns are grouped by bound kind and counts replace explicit keys. Columns that no group
// covers stay free. json_canonical and canonical_fill both depend on this decoding.
void canonical_bounds(const canonical *cn, std::vector<char> *key, std::vector<double> *lo, std::vector<double> *up) {
  const int32_t n = cn->numvar;
  key->assign((size_t)n, 'f');
  lo->assign((size_t)n, -INFINITY);
  up->assign((size_t)n, INFINITY);
  // Lower bounds are stored negated, in the form -x <= -lo: a stored -2 means x >= 2. Upper bounds
  // are stored as they are.
  auto lower = [&](int32_t q) {
    (*key)[(size_t)q] = 'l';
    (*lo)[(size_t)q] = -cn->bndval[cn->colbnd[q]];
  };
  auto upper = [&](int32_t q) {
    (*key)[(size_t)q] = 'u';
    (*up)[(size_t)q] = cn->bndval[cn->colbnd[q]];
  };
  // A range takes two neighbouring slots, the negated lower bound first and the upper bound after
  // it. For 1 <= x <= 3 they hold -1 and 3.
  auto ranged = [&](int32_t q) {
    (*key)[(size_t)q] = 'r';
    (*lo)[(size_t)q] = -cn->bndval[cn->colbnd[q]];
    (*up)[(size_t)q] = cn->bndval[cn->colbnd[q] + 1];
  };
  // Columns outside cones come first, those with only a lower bound before the ranged ones.
  for (int32_t q = 0; q < cn->numloli; q++) lower(q);
  for (int32_t q = cn->numloli; q < cn->numloli + cn->numrali; q++) ranged(q);
  // Cones are sorted by type: quadratic, then rotated quadratic, then the rest. The position of a
  // cone therefore decides its type in the loop below.
  const int32_t nquad = cn->conetypecount[1], nrquad = cn->conetypecount[2];
  for (int32_t c = 0; c < cn->numcone; c++) {
    if (c < nquad + nrquad) {
      const int32_t head = c < nquad ? 1 : 2;
      int32_t p = cn->conebeg[c];
      for (int32_t part = 0; part < 2; part++) {
        // The counts of a cone come in pairs, head members at 2c and tail members at 2c+1, so cone
        // 3 uses entries 6 and 7. The head has one member in a quadratic cone and two in a rotated
        // one.
        const int32_t h = 2 * c + part;
        if (part == 0)
          p += cn->numfxcok[h];
        else
          p = cn->conebeg[c] + head;
        for (int32_t i = 0; i < cn->numlocok[h]; i++) lower(p++);
        for (int32_t i = 0; i < cn->numracok[h]; i++) ranged(p++);
      }
    } else {
      // The other cones reach their columns through the list conemember and use only count entry
      // 2c. The list is read in the order fixed, ranged, lower, upper, so these three loops must
      // keep their order.
      int32_t q = cn->conememberbeg[c] + cn->numfxcok[2 * c];
      for (int32_t i = 0; i < cn->numracok[2 * c]; i++) ranged(cn->conemember[q++]);
      for (int32_t i = 0; i < cn->numlocok[2 * c]; i++) lower(cn->conemember[q++]);
      for (int32_t i = 0; i < cn->numupcok[2 * c]; i++) upper(cn->conemember[q++]);
    }
  }
  // Fixed columns come from a list of their own and are written last, so they replace whatever the
  // column held before.
  for (int32_t i = 0; i < cn->numfxco; i++) {
    const int32_t q = cn->fxcol[i];
    (*key)[(size_t)q] = 'x';
    (*lo)[(size_t)q] = (*up)[(size_t)q] = cn->fxval[i];
  }
}

// Writes the canonical problem in the same JSON form as json_original, so both can go to the same
// solver. Returns an empty string if there is a cone that is neither quadratic nor rotated
// quadratic.
std::string json_canonical(const canonical *cn) {
  JsonTask t;
  const int32_t n = cn->numvar;
  t.c.assign(cn->c, cn->c + n);
  t.cfix = cn->cfix;
  const int32_t nquad = cn->conetypecount[1], nrquad = cn->conetypecount[2];
  if (nquad + nrquad != cn->numcone) return "";
  canonical_bounds(cn, &t.bkx, &t.blx, &t.bux);
  // Cone members are consecutive columns here, and the next cone's start gives the size, so
  // conebeg needs numcone + 1 entries.
  for (int32_t c = 0; c < cn->numcone; c++)
    t.cones.push_back(conetext(c < nquad ? "QUAD" : "RQUAD", cn->conebeg[c], cn->conebeg[c + 1] - cn->conebeg[c],
                               nullptr));
  // Canonical rows are all equalities, which makes b both the lower and the upper bound.
  t.bkc.assign((size_t)cn->numcon, 'x');
  t.blc.assign(cn->b, cn->b + cn->numcon);
  t.buc = t.blc;
  for (int32_t q = 0; q < n; q++)
    for (int32_t k = 0; k < cn->acollen[q]; k++) {
      const int64_t e = cn->acolbeg[q] + k;
      t.a.push_back(trip({std::to_string(cn->acolsub[e]), std::to_string(q), num(cn->acolval[e])}));
    }
  for (int32_t j = 0; j < cn->numbarvar; j++) {
    t.barvar.push_back(cn->barvardim[j]);
    for (int32_t k = 0; k < mosm_getcolnent(cn->barc, j); k++) barjson(cn->barc, j, j, 0, k, &t.barc, false);
    for (int32_t k = 0; k < mosm_getcolnent(cn->bara, j); k++) {
      int32_t r;
      int64_t ne;
      mosm_getentry(cn->bara, j, k, &r, &ne);
      barjson(cn->bara, j, j, r, k, &t.bara, true);
    }
  }
  return t.text();
}

// A fixed task that mixes bound kinds, cone types and bar variables of dimensions 3, 1 and 2.
// Variables 0, 3 and 4 occur in more than one cone, one power cone member is the expression 2*x3 +
// x4, and the zero cone is empty. Its power and exponential cones put it outside what
// json_original can write.
ConicDesc conic_everykind() {
  ConicDesc d;
  d.rows = {fx(1.0), lo(0.0), up(2.0), rg(0.0, 3.0), fr()};
  d.vars = {lo(0.0), rg(1.0, 2.0), fr(), lo(0.0), lo(0.0), fr(), fr(), fr(), up(4.0), fx(1.0), lo(0.0), fr(), fr()};
  d.cols = {{{0, 1.0}, {1, 1.0}}, {{2, 1.0}}, {}, {{3, 1.0}}, {}, {}, {}, {{0, 1.0}}, {{1, -1.0}}, {{0, 1.0}}};
  d.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), ConicMember{{{3, 2.0}, {4, 1.0}}, 0.0}}, {0.3, 0.7}),
             cone(CONE_ROTATED_QUADRATIC, {cvar(2), cvar(5), cvar(6)}), cone(CONE_QUADRATIC, {cvar(3), cvar(4)}),
             cone(CONE_PRIMAL_EXP, {cvar(10), cvar(11), cvar(12)}), cone(CONE_ZERO, {}),
             cone(CONE_DUAL_EXP, {cvar(0), cvar(3), cvar(4)})};
  d.barvars = {ConicBarvar{3, {{0, 0, 1.0}}, {{0, {{0, 0, 1.0}}}, {3, {{1, 0, 1.0}}}}},
               ConicBarvar{1, {{0, 0, 1.0}}, {{1, {{0, 0, 1.0}}}}}, ConicBarvar{2, {{0, 0, 1.0}}, {{2, {{1, 0, 1.0}}}}}};
  return d;
}

namespace {
// Picks one of five bound kinds with equal chance, each of which admits v. For v = 2 they are x >=
// 1, x <= 3, 1 <= x <= 4, x = 2 and free.
ConicBound randbound(std::mt19937 &g, double v) {
  switch (std::uniform_int_distribution<int>(0, 4)(g)) {
    case 0: return lo(v - 1.0);
    case 1: return up(v + 1.0);
    case 2: return rg(v - 1.0, v + 2.0);
    case 3: return fx(v);
    default: return fr();
  }
}
}  // namespace

// Draws a point x first and then builds cones, bounds and rows around it, so the point is feasible
// by construction. Variant 1 then makes the task infeasible and variant 2 makes it unbounded.
// Adding or reordering draws from g changes the task that a given seed produces.
ConicDesc conic_randomtask(std::mt19937 &g, bool sdp, int32_t variant) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  ConicDesc d;
  const int32_t nq = std::uniform_int_distribution<int>(0, 2)(g), nr = std::uniform_int_distribution<int>(0, 1)(g);
  std::vector<double> x;
  std::vector<bool> head;
  auto addcone = [&](int32_t type, int32_t size) {
    std::vector<ConicMember> m;
    std::vector<double> v((size_t)size);
    double s = 0.0;
    for (int32_t i = (type == CONE_QUADRATIC ? 1 : 2); i < size; i++) v[(size_t)i] = u(g), s += v[(size_t)i] * v[(size_t)i];
    if (type == CONE_QUADRATIC) {
      // The head exceeds the norm of the tail by 0.5, which puts the point strictly inside the
      // cone. Tail values 0.6 and 0.8 give s = 1 and a head of 1.5.
      v[0] = std::sqrt(s) + 0.5;
    } else {
      // The first head value is at least 0.5, so the division is harmless, and the second makes
      // 2*v0*v1 equal s + 0.5. With s = 1 and v0 = 1, v1 is 0.75 and the product is 1.5.
      v[0] = 0.5 + std::fabs(u(g));
      v[1] = (s + 0.5) / (2.0 * v[0]);
    }
    for (int32_t i = 0; i < size; i++) {
      m.push_back(cvar((int32_t)x.size()));
      x.push_back(v[(size_t)i]);
      head.push_back(i < (type == CONE_QUADRATIC ? 1 : 2));
    }
    d.cones.push_back(cone(type, m));
  };
  for (int32_t k = 0; k < nq; k++) addcone(CONE_QUADRATIC, std::uniform_int_distribution<int>(2, 4)(g));
  for (int32_t k = 0; k < nr; k++) addcone(CONE_ROTATED_QUADRATIC, std::uniform_int_distribution<int>(3, 4)(g));
  const int32_t nlin = std::uniform_int_distribution<int>(1, 4)(g);
  const int32_t ncone = (int32_t)x.size();
  for (int32_t j = 0; j < nlin; j++) x.push_back(u(g));
  const int32_t n = (int32_t)x.size();
  // Cone members get lower bounds below, ranges around or fixings at their
  // values (a cone head never only an upper bound); others any key.
  for (int32_t j = 0; j < n; j++) {
    ConicBound b = randbound(g, x[(size_t)j]);
    d.vars.push_back(b);
  }
  // Every variable bounded or in a cone keeps the task bounded: a box on the rest.
  d.c.resize((size_t)n);
  for (int32_t j = 0; j < n; j++) d.c[(size_t)j] = u(g);
  const int32_t m = std::uniform_int_distribution<int>(1, 4)(g);
  d.cols.resize((size_t)n);
  for (int32_t i = 0; i < m; i++) {
    double act = 0.0;
    for (int32_t j = 0; j < n; j++)
      if (std::uniform_int_distribution<int>(0, 2)(g) == 0) {
        // Coefficients are multiples of 0.5 between -2 and 2: a draw of 0.3 gives round(1.2) / 2 =
        // 0.5. Zeros are dropped so that no explicit zero is stored.
        const double a = std::round(4.0 * u(g)) / 2.0;
        if (a == 0.0) continue;
        d.cols[(size_t)j].push_back({i, a});
        // act sums the row at the point x, so the bound drawn from it below admits that point.
        act += a * x[(size_t)j];
      }
    d.rows.push_back(randbound(g, act));
  }
  if (sdp) {
    for (int32_t dim : {1, 2, 3}) {
      ConicBarvar bv{dim, {}, {}};
      for (int32_t r = 0; r < dim; r++) bv.cost.push_back({r, r, 1.0});
      // The element sits in the lower left corner of the matrix; for dimension 1 that is the
      // diagonal element (0, 0).
      bv.rows.push_back({0, {{dim - 1, 0, 0.5}}});
      d.barvars.push_back(bv);
    }
    // Row 0 gets the barvars' terms; make it ranged wide so the point stays feasible.
    d.rows[0] = rg(-50.0, 50.0);
  }
  // Bound every variable loosely so that the optimum is finite.
  for (int32_t j = 0; j < n; j++) {
    ConicBound &b = d.vars[(size_t)j];
    const double v = x[(size_t)j];
    // A free cone tail may stay free because the heads, which all end up bounded above, limit it.
    // Free heads and free variables outside cones become ranges.
    if (b.key == 'f' && (j >= ncone || head[(size_t)j])) b = rg(v - 3.0, v + 3.0);
    if (b.key == 'l') b = rg(b.lo, v + 4.0);
    if (b.key == 'u') b = rg(v - 4.0, b.up);
  }
  // A free variable outside cones tied by a fixed row to the last variable.
  const int32_t f = n, last = n - 1;
  d.vars.push_back(fr());
  d.c.push_back(u(g));
  // The new row reads f - last = 0, so the free variable takes the value of last and is bounded
  // through it.
  d.cols.push_back({{(int32_t)d.rows.size(), 1.0}});
  d.cols[(size_t)last].push_back({(int32_t)d.rows.size(), -1.0});
  d.rows.push_back(fx(0.0));
  (void)f;
  if (variant == 1) {
    // A fixed last variable is widened to a range, so that the infeasibility comes from a row
    // against a range. The row below stays out of reach: the upper bound is at most the value plus
    // 4, while the row demands the value plus 10.
    if (d.vars[(size_t)last].key == 'x') d.vars[(size_t)last] = rg(x[(size_t)last] - 1.0, x[(size_t)last] + 1.0);
    d.cols[(size_t)last].push_back({(int32_t)d.rows.size(), 1.0});
    d.rows.push_back(fx(x[(size_t)last] + 10.0));
  }
  if (variant == 2) {
    // This variable has cost -1, no upper bound and no row, so increasing it lowers the minimized
    // objective without limit. Its column is missing from cols and is added empty by ConicWs.
    d.vars.push_back(lo(0.0));
    d.c.push_back(-1.0);
  }
  return d;
}

// The probe starts a Python process, so its answer is kept in a static and computed once per
// program. Both cvxopt and scipy must import.
bool have_cvxopt() {
  static const bool ok = system("/usr/bin/python3 -c 'import cvxopt, scipy' > /dev/null 2>&1") == 0;
  return ok;
}

namespace {
// Runs cbf_cvxopt.py on a JSON problem with the extra arguments; its output.
// One CVXOPT process per test program (cbf_cvxopt.py --serve), started on the
// first request: Python and CVXOPT start once instead of once per problem.
class CvxoptServer {
 public:
  ~CvxoptServer() { stop(); }
  // Sends one request line, the file name with optional arguments after a tab, and collects the
  // reply up to the end marker. Failures come back as text rather than as an error code;
  // parsestatus then uses that text as the status. After a failure the next call starts a new
  // process.
  std::string ask(const std::string &file, const std::string &args) {
    if (pid_ <= 0 && !start()) return "CVXOPT could not be started";
    const std::string line = file + (args.empty() ? "" : "\t" + args) + "\n";
    std::string out;
    if (!writeall(line)) {
      stop();
      return "CVXOPT is gone";
    }
    static const std::string kEnd = "\n@@end@@\n";
    char buf[4096];
    // The marker may arrive split over several reads, so the end of the collected text is
    // compared, not the latest block.
    while (out.size() < kEnd.size() || out.compare(out.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stop();  // the process died: its output so far tells why
        return out;
      }
      out.append(buf, (size_t)n);
    }
    // Removes the marker but keeps its leading newline, so the last line of the reply is still
    // terminated: "status optimal\n@@end@@\n" becomes "status optimal\n".
    out.resize(out.size() - kEnd.size() + 1);
    return out;
  }

 private:
  // Starts the Python process with its standard streams on two pipes. Returns false with the pipe
  // ends closed if a pipe or the process cannot be created; pid_ is set only on success.
  bool start() {
    int in[2], back[2];
    if (pipe(in) != 0) return false;
    if (pipe(back) != 0) {
      close(in[0]), close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, back[1], 1);
    // Errors go into the same pipe as the output, so a Python traceback reaches the caller as part
    // of the reply.
    posix_spawn_file_actions_adddup2(&fa, back[1], 2);
    // The child must not keep a copy of the writing end of its own input, or it would not see end
    // of input when stop() closes to_.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, back[0]);
    const std::string script = LYRAX_TEST_DATA_DIR "/../support/cbf_cvxopt.py";
    char *argv[] = {const_cast<char *>("/usr/bin/python3"), const_cast<char *>(script.c_str()),
                    const_cast<char *>("--serve"), nullptr};
    // Inherited settings of the two thread variables are left out before the new ones are added,
    // so each occurs once and the child computes with one thread.
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
      if (std::strncmp(*e, "OPENBLAS_NUM_THREADS=", 21) != 0 && std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0)
        env.emplace_back(*e);
    env.emplace_back("OPENBLAS_NUM_THREADS=1");
    env.emplace_back("OMP_NUM_THREADS=1");
    // The pointers refer to the strings in env, so they are taken only after env is complete; a
    // later append could move the strings.
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. With back[1] still open here, read would not report end
    // of file after the child dies, and ask would wait forever.
    close(in[0]), close(back[1]);
    if (rc != 0) {
      close(in[1]), close(back[0]);
      return false;
    }
    pid_ = pid, to_ = in[1], from_ = back[0];
    return true;
  }
  // A pipe may accept only part of the data, so writing continues from the first unsent byte, and
  // an interrupted call is repeated.
  bool writeall(const std::string &s) {
    size_t at = 0;
    while (at < s.size()) {
      const ssize_t n = write(to_, s.data() + at, s.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += (size_t)n;
    }
    return true;
  }
  // The pipes are closed before waiting, because the child needs to see end of input to finish.
  // Clearing pid_ makes a second call do nothing and lets ask start again.
  void stop() {
    if (pid_ <= 0) return;
    close(to_), close(from_);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = 0;
  }
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
};

// The directory can be removed right after the call because cvxopt_output returns once the whole
// reply has been read.
std::string runcvxopt(const std::string &json, const std::string &args) {
  const std::string dir = temp_dir("conicjson");
  const std::string file = dir + "/p.json";
  spit(file, json);
  std::string out = cvxopt_output(file, args);
  std::filesystem::remove_all(dir);
  return out;
}

// From "status optimal\nobjective -1.5\n" it takes "optimal" and returns -1.5. Output without a
// status line becomes the status in full, so a failing test can show it. Any status other than
// optimal, or a missing objective, gives NAN.
double parsestatus(const std::string &out, std::string *status) {
  const size_t at = out.find("status ");
  *status = at == std::string::npos ? out : out.substr(at + 7, out.find('\n', at) - at - 7);
  if (*status != "optimal") return NAN;
  const size_t o = out.find("objective ");
  return o == std::string::npos ? NAN : strtod(out.c_str() + o + 10, nullptr);
}
}  // namespace

std::string cvxopt_output(const std::string &file, const std::string &args) {
  // The server lives until the program exits, when its destructor closes the pipes and collects
  // the child.
  static CvxoptServer server;
  return server.ask(file, args);
}

double cvxopt_solve(const std::string &json, std::string *status) { return parsestatus(runcvxopt(json, ""), status); }

// Each reply line other than status and objective is a name followed by numbers: "x 1 2.5" is
// stored as v["x"] = {1, 2.5}. A name without numbers gets an empty vector.
CvxSol cvxopt_solution(const std::string &json) {
  CvxSol s;
  const std::string out = runcvxopt(json, "--solution");
  s.objective = parsestatus(out, &s.status);
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    const size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    if (key == "status" || key == "objective" || key.empty()) continue;
    std::vector<double> v;
    const char *c = sp == std::string::npos ? "" : line.c_str() + sp;
    char *e;
    // strtod leaves e equal to c when it finds no further number, which ends the loop at the end
    // of the line or at other text.
    for (double x = strtod(c, &e); e != c; x = strtod(c, &e)) v.push_back(x), c = e;
    s.v[key] = v;
  }
  return s;
}

// Writes CVXOPT's answer into the solution arrays of the canonical problem, which the caller must
// have allocated. A status that is neither optimal nor primal infeasible gets the third pair of
// codes, error texts included, so check the status before calling.
void canonical_fill(canonical *cn, const CvxSol &s) {
  const bool opt = s.status == "optimal", infeas = s.status == "primal infeasible";
  cn->prosta = opt ? 1 : (infeas ? 4 : 5);
  cn->solsta = opt ? 1 : (infeas ? 5 : 6);
  std::vector<char> key;
  std::vector<double> lo, up;
  canonical_bounds(cn, &key, &lo, &up);
  // A missing name or an index past the end reads as 0, so vectors that the reply leaves out are
  // filled with zeros.
  auto get = [&](const char *k, size_t i) {
    const auto it = s.v.find(k);
    return it != s.v.end() && i < it->second.size() ? it->second[i] : 0.0;
  };
  // sx starts at the first column after the linear bounded ones. With numloli 2 and numrali 1, L
  // is 3 and column 5 goes to sx[2].
  const int32_t L = cn->numloli + cn->numrali;
  for (int32_t q = 0; q < cn->numvar; q++) {
    const double x = get("x", (size_t)q);
    cn->xx[q] = x;
    if (q >= L) cn->sx[q - L] = get("snx", (size_t)q);
    const char k = key[(size_t)q];
    if (k == 'f' || k == 'x') continue;
    // Slots are filled in the order canonical_bounds reads them, lower before upper, and put moves
    // on by one, so a range uses colbnd[q] and the slot after it.
    int32_t slot = cn->colbnd[q];
    // A bound is active when its slack is at the level of the solver's accuracy.
    auto put = [&](double slack, double dual) {
      cn->xbnd[slot] = slack;
      cn->sbnd[slot] = -dual;
      cn->ybnd[slot] = dual > 0.0 ? dual : 0.0;
      // The tolerance grows with the variable: for x = 3 a slack up to 4e-8 gets code 3. Without
      // an optimal solution every slot gets code 2.
      cn->skbnd[slot] = opt && slack <= 1e-8 * (1.0 + std::fabs(x)) ? 3 : 2;
      slot++;
    };
    if (k == 'l' || k == 'r') put(x - lo[(size_t)q], get("slx", (size_t)q));
    if (k == 'u' || k == 'r') put(up[(size_t)q] - x, get("sux", (size_t)q));
  }
  for (int32_t i = 0; i < cn->numfxco; i++) cn->sfx[i] = get("sfx", (size_t)cn->fxcol[i]);
  for (int32_t i = 0; i < cn->numcon; i++) cn->y[i] = get("y", (size_t)i);
  for (int32_t c = 0; c < cn->numcone; c++) cn->skcone[c] = 0;
  int64_t P = 0;
  for (int32_t j = 0; j < cn->numbarvar; j++) P += (int64_t)cn->barvardim[j] * (cn->barvardim[j] + 1) / 2;
  for (int64_t t = 0; t < P; t++) cn->barx[t] = get("barx", (size_t)t), cn->bars[t] = get("bars", (size_t)t);
}

// Maps the solution back to the sizes of the original task, not the reduced ones. Arrays start as
// NAN or -1, so an entry that conic_mapbacksol leaves unwritten can be recognized.
ConicSol conic_mapback(conic_reform *w) {
  ConicSol s;
  s.skc.assign((size_t)w->orgnumcon, -1);
  s.xc = s.y = s.slc = s.suc = std::vector<double>((size_t)w->orgnumcon, NAN);
  s.skx.assign((size_t)w->orgnumvar, -1);
  s.xx = s.slx = s.sux = std::vector<double>((size_t)w->orgnumvar, NAN);
  s.barx = s.bars = std::vector<double>((size_t)w->orgbarxlen, NAN);
  s.skn.assign((size_t)w->orgnumcone, -1);
  int64_t n = 0;
  // Offsets are running sums of the original cone sizes: sizes 3 and 2 give offsets 0 and 3 and a
  // slot dual array of length 5.
  for (int32_t k = 0; k < w->orgnumcone; k++) s.slotoff.push_back(n), n += w->orgcone[k].size;
  s.slotdual.assign((size_t)n, NAN);
  s.result = conic_mapbacksol(w, &s.prosta, &s.solsta, s.skc.data(), s.xc.data(), s.y.data(), s.slc.data(),
                              s.suc.data(), s.skx.data(), s.xx.data(), s.slx.data(), s.sux.data(), s.barx.data(),
                              s.bars.data(), w->orgnumcone > 0 ? s.skn.data() : nullptr, s.slotoff.data(),
                              w->orgnumcone > 0 ? s.slotdual.data() : nullptr);
  return s;
}

// Releases everything in reverse order of creation, with sys last because the other objects were
// created from it. The destructor drops the return value, so a test that wants the result of
// sysenv_delete calls this itself; further calls return 0.
int32_t ConicWs::teardown() {
  if (torn_) return 0;
  torn_ = true;
  conic_reform_free(&w);
  mosm_free(&barc_);
  mosm_free(&bara_);
  mathenv_free(&math);
  bufenv_delete(&pool);
  return sysenv_delete(&sys);
}

ConicWs::~ConicWs() { teardown(); }

// Returns a copy of the expression numbers in the slots of cone k, looked up through w, so one of
// the methods that set w must have succeeded.
std::vector<int64_t> ConicWs::exprs(int32_t k) {
  const conerec *cone = conic_getcone(w, k);
  const int64_t *s = conic_getslots(w, k);
  return std::vector<int64_t>(s, s + cone->size);
}

// Evaluates constant plus terms at x, which needs an element for each variable that occurs. The
// expression 2*x0 + 1 at x0 = 3 gives 7.
double ConicWs::exprvalue(int64_t e, const std::vector<double> &x) {
  const int32_t *sub;
  const double *val;
  double cst;
  const int32_t n = conic_getexpr(w, e, &sub, &val, &cst);
  double v = cst;
  for (int32_t t = 0; t < n; t++) v += val[t] * x[(size_t)sub[t]];
  return v;
}

std::vector<double> ConicWs::members(int32_t k, const std::vector<double> &x) {
  std::vector<double> v;
  for (int64_t e : exprs(k)) v.push_back(exprvalue(e, x));
  return v;
}

bool ConicWs::removed(int32_t k) const { return bitvec_test(w->coneremoved, k) != 0; }
// f selects the flag of variable j: 0 for lower bound, 1 for upper bound, 2 for fixed, as laid out
// by boundflags.
bool ConicWs::flag(int32_t j, int32_t f) const { return bitvec_test(w->varflags, 3 * (int64_t)j + f) != 0; }

// Opens one record for reading for the lifetime of the object. Values come out in sequence, so the
// calls must match the order and widths in which the record was written.
ChgReader::ChgReader(stkrec *log, int64_t index) : log_(log) { stkrec_beginread(log, index); }
ChgReader::~ChgReader() { stkrec_endread(log_); }
int32_t ChgReader::i32() {
  int32_t v;
  stkrec_read(log_, 4, &v);
  return v;
}
int16_t ChgReader::i16() {
  int16_t v;
  stkrec_read(log_, 2, &v);
  return v;
}
double ChgReader::f64() {
  double v;
  stkrec_read(log_, 8, &v);
  return v;
}
int64_t chg_count(stkrec *log) { return stkrec_getnumrec(log); }
// The type is the first 32-bit value of a record, so any full reading of a record has to consume
// it first.
int32_t chg_type(stkrec *log, int64_t index) {
  ChgReader r(log, index);
  return r.i32();
}

namespace {
// Sums in long double to lose less in the margins, which subtract nearly equal numbers at the cone
// boundary. A start past the end gives 0.
double sumsq(const std::vector<double> &x, size_t from) {
  long double s = 0.0;
  for (size_t i = from; i < x.size(); i++) s += (long double)x[i] * x[i];
  return (double)s;
}
}  // namespace

// Positive inside the cone, 0 on its boundary, negative outside, relative to the size of the
// point. (5, 3, 4) gives 0 and (3, 0, 4) gives (3 - 4) / 4 = -0.25. An empty cone counts as
// satisfied.
double margin_quad(const std::vector<double> &x) {
  if (x.empty()) return 1.0;
  const double r = std::sqrt(sumsq(x, 1));
  return (x[0] - r) / std::max({1.0, std::fabs(x[0]), r});
}

// The smallest of three scaled conditions: both heads nonnegative and 2*x0*x1 at least the tail's
// sum of squares. (1, 1, 1) gives min(1, 1, 0.5) = 0.5. At least two elements are required.
double margin_rquad(const std::vector<double> &x) {
  const double s = sumsq(x, 2), p = 2.0 * x[0] * x[1];
  const double scale = std::max({1.0, std::fabs(x[0]), std::fabs(x[1])});
  return std::min({x[0] / scale, x[1] / scale, (p - s) / std::max({1.0, std::fabs(p), s})});
}

// Tests sqrt(x0*x1) against the norm of the tail, so (4, 1, 2) gives 0. Negative heads return
// early because their square roots would be NaN, and separate roots avoid overflow in the product.
double margin_halfpow(const std::vector<double> &x) {
  const double r = std::sqrt(sumsq(x, 2));
  const double scale = std::max({1.0, std::fabs(x[0]), std::fabs(x[1])});
  if (x[0] < 0.0 || x[1] < 0.0) return std::min(x[0], x[1]) / scale;
  const double g = std::sqrt(x[0]) * std::sqrt(x[1]);
  return (g - r) / std::max({1.0, g, r});
}

double margin_psd2(double x11, double x21, double x22) {
  // Smallest eigenvalue of [[x11, x21], [x21, x22]].
  const double m = 0.5 * (x11 + x22), h = std::hypot(0.5 * (x11 - x22), x21);
  return (m - h) / std::max({1.0, std::fabs(m) + h});
}

// The slot duals of cone k in the own solution.
std::vector<double> slotduals(ConicWs &ws, int32_t k) {
  const conerec *c = conic_getcone(ws.w, k);
  return std::vector<double>(ws.w->slotdual + c->slotbeg, ws.w->slotdual + c->slotbeg + c->size);
}

// The certificate arithmetic on cone k of the workspace: the slot duals lie in
// the dual cone (tested by indual), their inner product with the members at
// the fixed values is negative, slx - sux = -sum a*s per variable with one of
// the two zero, every row entry and every other variable entry is zero.
void expect_certificate(ConicWs &ws, int32_t k, const std::function<bool(const std::vector<double> &)> &indual) {
  conic_reform *w = ws.w;
  ASSERT_EQ(w->prosta, 4);
  ASSERT_EQ(w->solsta, 5);
  ASSERT_EQ(w->hassol, 1);
  const std::vector<double> s = slotduals(ws, k);
  EXPECT_TRUE(indual(s));
  // Lower bounds stand in for the values of the variables, which is right only for fixed ones, so
  // the cone must use fixed variables.
  std::vector<double> x(w->blx, w->blx + w->numvar);
  const std::vector<double> c = ws.members(k, x);
  double dot = 0.0;
  for (size_t i = 0; i < s.size(); i++) dot += s[i] * c[i];
  EXPECT_LT(dot, 0.0);
  std::vector<double> want((size_t)w->numvar, 0.0);
  const std::vector<int64_t> ex = ws.exprs(k);
  for (size_t i = 0; i < ex.size(); i++) {
    const int32_t *sub;
    const double *val;
    double cst;
    const int32_t n = conic_getexpr(w, ex[i], &sub, &val, &cst);
    // Contributions accumulate, since a variable may occur in several members. A coefficient 2
    // with slot dual 0.5 adds -1, which must then appear as slx 0 and sux 1.
    for (int32_t t = 0; t < n; t++) want[(size_t)sub[t]] += -val[t] * s[i];
  }
  for (int32_t j = 0; j < w->numvar; j++) {
    EXPECT_GE(w->slx[j], 0.0);
    EXPECT_GE(w->sux[j], 0.0);
    EXPECT_NEAR(w->slx[j] - w->sux[j], want[(size_t)j], 1e-15) << j;
    EXPECT_EQ(std::fmin(w->slx[j], w->sux[j]), 0.0) << j;
    EXPECT_EQ(w->skx[j], ws.flag(j, 2) ? 5 : 0);
    EXPECT_EQ(w->xx[j], 0.0);
  }
  for (int32_t i = 0; i < w->numcon; i++) EXPECT_EQ(w->y[i] + w->slc[i] + w->suc[i] + w->xc[i], 0.0);
}


}  // namespace lyraxtest
