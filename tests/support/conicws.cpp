#include "support/conicws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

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
std::string num(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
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
std::string conetext(const char *kind, int32_t first, int32_t n, const std::vector<int32_t> *vars) {
  std::string s = std::string("[\"") + kind + "\",[";
  for (int32_t i = 0; i < n; i++) s += (i ? "," : "") + std::to_string(vars ? (*vars)[(size_t)i] : first + i);
  return s + "]]";
}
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
      EXPECT_TRUE(m.terms.size() == 1 && m.terms[0].second == 1.0 && m.constant == 0.0);
      vars.push_back(m.terms[0].first);
    }
    const char *kind = k.type == CONE_QUADRATIC ? "QUAD" : (k.type == CONE_ROTATED_QUADRATIC ? "RQUAD" : "ZERO");
    EXPECT_TRUE(k.type == CONE_QUADRATIC || k.type == CONE_ROTATED_QUADRATIC || k.type == CONE_ZERO);
    t.cones.push_back(conetext(kind, 0, (int32_t)vars.size(), &vars));
  }
  for (size_t j = 0; j < barvardim_.size(); j++) {
    t.barvar.push_back(barvardim_[j]);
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

void canonical_bounds(const canonical *cn, std::vector<char> *key, std::vector<double> *lo, std::vector<double> *up) {
  const int32_t n = cn->numvar;
  key->assign((size_t)n, 'f');
  lo->assign((size_t)n, -INFINITY);
  up->assign((size_t)n, INFINITY);
  auto lower = [&](int32_t q) {
    (*key)[(size_t)q] = 'l';
    (*lo)[(size_t)q] = -cn->bndval[cn->colbnd[q]];
  };
  auto upper = [&](int32_t q) {
    (*key)[(size_t)q] = 'u';
    (*up)[(size_t)q] = cn->bndval[cn->colbnd[q]];
  };
  auto ranged = [&](int32_t q) {
    (*key)[(size_t)q] = 'r';
    (*lo)[(size_t)q] = -cn->bndval[cn->colbnd[q]];
    (*up)[(size_t)q] = cn->bndval[cn->colbnd[q] + 1];
  };
  for (int32_t q = 0; q < cn->numloli; q++) lower(q);
  for (int32_t q = cn->numloli; q < cn->numloli + cn->numrali; q++) ranged(q);
  const int32_t nquad = cn->conetypecount[1], nrquad = cn->conetypecount[2];
  for (int32_t c = 0; c < cn->numcone; c++) {
    if (c < nquad + nrquad) {
      const int32_t head = c < nquad ? 1 : 2;
      int32_t p = cn->conebeg[c];
      for (int32_t part = 0; part < 2; part++) {
        const int32_t h = 2 * c + part;
        if (part == 0)
          p += cn->numfxcok[h];
        else
          p = cn->conebeg[c] + head;
        for (int32_t i = 0; i < cn->numlocok[h]; i++) lower(p++);
        for (int32_t i = 0; i < cn->numracok[h]; i++) ranged(p++);
      }
    } else {
      int32_t q = cn->conememberbeg[c] + cn->numfxcok[2 * c];
      for (int32_t i = 0; i < cn->numracok[2 * c]; i++) ranged(cn->conemember[q++]);
      for (int32_t i = 0; i < cn->numlocok[2 * c]; i++) lower(cn->conemember[q++]);
      for (int32_t i = 0; i < cn->numupcok[2 * c]; i++) upper(cn->conemember[q++]);
    }
  }
  for (int32_t i = 0; i < cn->numfxco; i++) {
    const int32_t q = cn->fxcol[i];
    (*key)[(size_t)q] = 'x';
    (*lo)[(size_t)q] = (*up)[(size_t)q] = cn->fxval[i];
  }
}

std::string json_canonical(const canonical *cn) {
  JsonTask t;
  const int32_t n = cn->numvar;
  t.c.assign(cn->c, cn->c + n);
  t.cfix = cn->cfix;
  const int32_t nquad = cn->conetypecount[1], nrquad = cn->conetypecount[2];
  if (nquad + nrquad != cn->numcone) return "";
  canonical_bounds(cn, &t.bkx, &t.blx, &t.bux);
  for (int32_t c = 0; c < cn->numcone; c++)
    t.cones.push_back(conetext(c < nquad ? "QUAD" : "RQUAD", cn->conebeg[c], cn->conebeg[c + 1] - cn->conebeg[c],
                               nullptr));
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

bool have_cvxopt() {
  static const bool ok = system("/usr/bin/python3 -c 'import cvxopt, scipy' > /dev/null 2>&1") == 0;
  return ok;
}

double cvxopt_solve(const std::string &json, std::string *status) {
  const std::string dir = temp_dir("conicjson");
  const std::string file = dir + "/p.json";
  spit(file, json);
  const std::string script = LYRAX_TEST_DATA_DIR "/../support/cbf_cvxopt.py";
  std::string out;
  FILE *p = popen(("OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 '" + script + "' '" + file + "' 2>&1").c_str(),
                  "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  const size_t at = out.find("status ");
  *status = at == std::string::npos ? out : out.substr(at + 7, out.find('\n', at) - at - 7);
  if (*status != "optimal") return NAN;
  const size_t o = out.find("objective ");
  return o == std::string::npos ? NAN : strtod(out.c_str() + o + 10, nullptr);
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
