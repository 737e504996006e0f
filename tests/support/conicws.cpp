#include "support/conicws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mosm.h"

namespace lyraxtest {

namespace {

void setflag(int32_t *words, int64_t k) { words[k >> 2] |= (int32_t)(1 << (k & 3)); }

void boundflags(const ConicBound &b, int32_t *words, int64_t i) {
  if (b.key == 'l' || b.key == 'r' || b.key == 'x') setflag(words, 3 * i);
  if (b.key == 'u' || b.key == 'r' || b.key == 'x') setflag(words, 3 * i + 1);
  if (b.key == 'x') setflag(words, 3 * i + 2);
}

double boundlo(const ConicBound &b) { return (b.key == 'l' || b.key == 'r' || b.key == 'x') ? b.lo : -INFINITY; }
double boundup(const ConicBound &b) {
  return b.key == 'x' ? b.lo : ((b.key == 'u' || b.key == 'r') ? b.up : INFINITY);
}

mosm *buildbar(sysenv *sys, const mathenv *math, const ConicDesc &d, bool objective) {
  const int32_t nrow = objective ? 1 : (int32_t)d.rows.size();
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
  auto add = [&](int32_t row, const std::vector<ConicBarElem> &el) {
    std::vector<int32_t> si, sj;
    std::vector<double> sv;
    for (const auto &e : el) si.push_back(e.r), sj.push_back(e.c), sv.push_back(e.v);
    mosm_addentry(m, row, (int64_t)el.size(), si.data(), sj.data(), sv.data(), 0);
  };
  for (const auto &b : d.barvars) {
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

ConicWs::ConicWs(const ConicDesc &desc, bool tracked) : d_(desc) {
  sys = sysenv_create(1, tracked ? 10 : 0, &fa, failalloc_malloc, failalloc_calloc, failalloc_realloc,
                      failalloc_free);
  pool = bufenv_create(sys, 64, 0);
  math = mathenv_create(sys, pool);
  // The task view.
  const int32_t nvar = (int32_t)d_.vars.size();
  d_.c.resize((size_t)nvar, 0.0);
  d_.cols.resize((size_t)nvar);
  for (int32_t j = 0; j < nvar; j++) {
    acollen_.push_back((int32_t)d_.cols[j].size());
    acolbeg_.push_back((int64_t)acolsub_.size());
    for (const auto &e : d_.cols[j]) acolsub_.push_back(e.first), acolval_.push_back(e.second);
  }
  for (const auto &cone : d_.cones) {
    conerec r{};
    r.type = cone.type;
    r.size = (int32_t)cone.members.size();
    r.slotbeg = (int64_t)slots_.size();
    r.alpha = nullptr;
    if (cone.type == CONE_PRIMAL_POWER || cone.type == CONE_DUAL_POWER) r.numalpha = (int32_t)cone.alpha.size();
    for (const auto &m : cone.members) {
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
  if (!d_.barvars.empty()) {
    barc_ = buildbar(sys, math, d_, true);
    bara_ = buildbar(sys, math, d_, false);
  }
}

int32_t ConicWs::build() {
  const int32_t m = (int32_t)d_.rows.size(), n = (int32_t)d_.vars.size(), nk = (int32_t)cones_.size();
  const int32_t nb = (int32_t)barvardim_.size();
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
  for (int32_t dim : barvardim_) blen += (int64_t)dim * (dim + 1) / 2;
  w->orgbarxlen = w->barxlen = blen;
  w->orgnumcone = w->numcone = w->maxnumcone = nk;
  w->orgnumexpr = w->numexpr = w->maxnumexpr = (int64_t)exprlen_.size();
  int64_t nslot = 0;
  for (const auto &c : cones_) nslot = std::max<int64_t>(nslot, c.slotbeg + c.size);
  w->orgnumslot = w->numslot = nslot;
  w->barc = barc_;
  w->bara = bara_;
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

std::vector<int64_t> ConicWs::exprs(int32_t k) {
  const conerec *cone = conic_getcone(w, k);
  const int64_t *s = conic_getslots(w, k);
  return std::vector<int64_t>(s, s + cone->size);
}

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
bool ConicWs::flag(int32_t j, int32_t f) const { return bitvec_test(w->varflags, 3 * (int64_t)j + f) != 0; }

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
int32_t chg_type(stkrec *log, int64_t index) {
  ChgReader r(log, index);
  return r.i32();
}

namespace {
double sumsq(const std::vector<double> &x, size_t from) {
  long double s = 0.0;
  for (size_t i = from; i < x.size(); i++) s += (long double)x[i] * x[i];
  return (double)s;
}
}  // namespace

double margin_quad(const std::vector<double> &x) {
  if (x.empty()) return 1.0;
  const double r = std::sqrt(sumsq(x, 1));
  return (x[0] - r) / std::max({1.0, std::fabs(x[0]), r});
}

double margin_rquad(const std::vector<double> &x) {
  const double s = sumsq(x, 2), p = 2.0 * x[0] * x[1];
  const double scale = std::max({1.0, std::fabs(x[0]), std::fabs(x[1])});
  return std::min({x[0] / scale, x[1] / scale, (p - s) / std::max({1.0, std::fabs(p), s})});
}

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
