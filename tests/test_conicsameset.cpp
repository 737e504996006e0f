// Same set: every rewrite of a cone kernel must describe exactly the set it
// replaces. Random cones (1 to 8 members over free, bounded and fixed
// variables with coefficients +-1 and others, with constants) are rewritten,
// and random points within the variable bounds (a third of them within 1e-9
// of the cone boundary) must lie in the old cone exactly when they lie in the
// new cones and the new bounds. The cones are tested by their definitions.
// Nearly constant cones are put through the reduction worklist the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "optimize/conic.h"
#include "support/conicws.h"

using namespace lyraxtest;

namespace {

enum Kind { FREE, LOWER, UPPER, RANGED, FIXZERO, FIXVAL, CONSTANT, NKIND };

// A power cone with exponents (0.3, 0.7), the shape the reduction worklist meets.
constexpr int32_t kReducedPower = 100;

// x0^0.3 x1^0.7 >= |x2| with x0, x1 >= 0.
double margin_pow37(const std::vector<double> &x) {
  const double scale = std::max({1.0, std::fabs(x[0]), std::fabs(x[1])});
  if (x[0] < 0.0 || x[1] < 0.0) return std::min(x[0], x[1]) / scale;
  const double g = std::pow(x[0], 0.3) * std::pow(x[1], 0.7);
  return (g - std::fabs(x[2])) / std::max({1.0, g, std::fabs(x[2])});
}

struct Gen {
  std::mt19937 rng;
  explicit Gen(uint32_t seed) : rng(seed) {}
  double u(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  int32_t pick(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(rng); }
  double coef() {
    const int32_t r = pick(3);
    return r == 0 ? 1.0 : (r == 1 ? -1.0 : (pick(2) ? 1.0 : -1.0) * u(0.25, 3.0));
  }
  double cst() { return pick(2) ? 0.0 : u(-2.0, 2.0); }
};

// One member per variable (a pure constant member has a fixed variable with coefficient 0 and is
// written with no terms).
struct Member {
  Kind kind;
  double a, c, lo, up;
};

// The member class the kernels see: 0 constant, 1 bounded below, 2 above, 3 both, 4 free.
int32_t memclass(const Member &m) {
  if (m.kind == FIXZERO || m.kind == FIXVAL || m.kind == CONSTANT) return 0;
  if (m.kind == RANGED) return 3;
  if (m.kind == FREE) return 4;
  const bool pos = m.a >= 0.0;
  if (m.kind == LOWER) return pos ? 1 : 2;
  return pos ? 2 : 1;
}

Member randmember(Gen &g) {
  Member m;
  m.kind = (Kind)g.pick(NKIND);
  m.a = g.coef();
  m.c = g.cst();
  m.lo = g.u(-2.0, 2.0);
  m.up = m.kind == RANGED ? m.lo + g.u(0.5, 4.0) : g.u(-2.0, 2.0);
  if (m.kind == FIXZERO) m.lo = m.up = 0.0;
  if (m.kind == FIXVAL || m.kind == CONSTANT) m.up = m.lo;
  return m;
}

ConicDesc describe(int32_t type, const std::vector<Member> &ms) {
  ConicDesc d;
  ConicCone cone;
  cone.type = type;
  for (size_t i = 0; i < ms.size(); i++) {
    const Member &m = ms[i];
    switch (m.kind) {
      case FREE: d.vars.push_back({'f', 0, 0}); break;
      case LOWER: d.vars.push_back({'l', m.lo, 0}); break;
      case UPPER: d.vars.push_back({'u', 0, m.up}); break;
      case RANGED: d.vars.push_back({'r', m.lo, m.up}); break;
      default: d.vars.push_back({'x', m.lo, m.lo}); break;
    }
    if (m.kind == CONSTANT)
      cone.members.push_back(cconst(m.c));
    else
      cone.members.push_back(cvar((int32_t)i, m.a, m.c));
  }
  if (type == CONE_PRIMAL_POWER) cone.alpha = {0.5, 0.5};
  if (type == kReducedPower) cone.type = CONE_PRIMAL_POWER, cone.alpha = {0.3, 0.7};
  d.cones = {cone};
  return d;
}

// Whether the normalization would hand this cone to the kernel: the passes
// before it settle singletons and leading members bounded above through a
// lower bound, and the worklist settles rotated cones of two zero-tailed heads.
bool admissible(int32_t type, const std::vector<Member> &ms) {
  const int32_t d = (int32_t)ms.size();
  auto lead = [&](int32_t i) {
    int32_t c = memclass(ms[(size_t)i]);
    if (c == 2 && ms[(size_t)i].kind == UPPER) c = 3;  // receives its implied lower bound
    return c;
  };
  int32_t nconst = 0, nzero = 0, nvar = 0;
  const int32_t first = type == CONE_QUADRATIC ? 1 : 2;
  for (int32_t i = first; i < d; i++) {
    if (memclass(ms[(size_t)i]) == 0) {
      nconst++;
      const double v = ms[(size_t)i].kind == CONSTANT ? ms[(size_t)i].c : ms[(size_t)i].a * ms[(size_t)i].lo + ms[(size_t)i].c;
      if (v == 0.0) nzero++;
    } else {
      nvar++;
    }
  }
  if (type == CONE_QUADRATIC) {
    if (lead(0) == 2) return false;
    const int32_t N = nvar + (lead(0) != 0 ? 1 : 0);
    return N != 1;
  }
  if (d < 2 || lead(0) == 2 || lead(1) == 2) return false;
  const int32_t lconst = (lead(0) == 0) + (lead(1) == 0);
  if (lconst == 2) return true;
  const int32_t N = (2 - lconst) + nvar;
  if (N == 2 && lconst == 0 && nconst == nzero) return false;
  // One non-constant member with every other constant: a reduction of the worklist.
  return N != 1;
}

double value(const Member &m, double x) { return m.kind == CONSTANT ? m.c : m.a * x + m.c; }

// A point within the bounds; for a third of them member `adj` is moved onto
// the boundary (up to 1e-9 relative) of the cone given by `target`.
std::vector<double> randpoint(Gen &g, const std::vector<Member> &ms) {
  std::vector<double> x;
  for (const Member &m : ms) {
    const double z = std::fabs(std::normal_distribution<double>(0.0, 1.5)(g.rng));
    switch (m.kind) {
      case FREE: x.push_back(g.u(-3.0, 3.0)); break;
      case LOWER: x.push_back(m.lo + z); break;
      case UPPER: x.push_back(m.up - z); break;
      case RANGED: x.push_back(g.u(m.lo, m.up)); break;
      default: x.push_back(m.lo); break;
    }
  }
  return x;
}

bool inbounds(const Member &m, double x) {
  switch (m.kind) {
    case LOWER: return x >= m.lo;
    case UPPER: return x <= m.up;
    case RANGED: return x >= m.lo && x <= m.up;
    default: return true;
  }
}

// Moves member i so that its value is target, when its variable may move and stays within its bounds.
bool moveto(const std::vector<Member> &ms, std::vector<double> &x, size_t i, double target) {
  const Member &m = ms[i];
  if (memclass(m) == 0) return false;
  const double v = (target - m.c) / m.a;
  if (!inbounds(m, v)) return false;
  x[i] = v;
  return true;
}

std::vector<double> oldmembers(const std::vector<Member> &ms, const std::vector<double> &x) {
  std::vector<double> v;
  for (size_t i = 0; i < ms.size(); i++) v.push_back(value(ms[i], x[i]));
  return v;
}

double oldmargin(int32_t type, const std::vector<double> &v) {
  if (type == CONE_QUADRATIC) return margin_quad(v);
  if (type == CONE_ROTATED_QUADRATIC) return margin_rquad(v);
  if (type == kReducedPower) return margin_pow37(v);
  return margin_halfpow(v);
}

// Places a third of the points near the boundary and a third clearly inside:
// a leading member is moved when it can, else a non-leading one.
void shape(Gen &g, int32_t type, const std::vector<Member> &ms, std::vector<double> &x, int32_t p) {
  if (p % 3 == 2) return;
  const double f = p % 3 == 0 ? 1.0 + 1e-9 * g.u(-1.0, 1.0) : 1.0 + g.u(0.01, 1.0);
  const std::vector<double> v = oldmembers(ms, x);
  const size_t first = type == CONE_QUADRATIC ? 1 : 2;
  double s = 0.0;
  for (size_t i = first; i < v.size(); i++) s += v[i] * v[i];
  if (type == CONE_QUADRATIC) {
    if (moveto(ms, x, 0, std::sqrt(s) * f)) return;
  } else {
    const size_t a = memclass(ms[0]) != 0 ? 0 : 1, b = 1 - a;
    if (v[b] > 0.0 && moveto(ms, x, a, type == CONE_ROTATED_QUADRATIC ? s / (2.0 * v[b]) * f : s / v[b] * f * f))
      return;
  }
  // The squared norm the non-leading members must have on the boundary.
  const double want = type == CONE_QUADRATIC ? v[0] * v[0] / (f * f)
                      : type == CONE_ROTATED_QUADRATIC ? 2.0 * v[0] * v[1] / f
                                                       : v[0] * v[1] / (f * f);
  for (size_t i = first; i < v.size(); i++) {
    if (memclass(ms[i]) == 0) continue;
    const double rest = want - (s - v[i] * v[i]);
    if (rest > 0.0 && (type == CONE_QUADRATIC ? v[0] >= 0.0 : v[0] >= 0.0 && v[1] >= 0.0) &&
        moveto(ms, x, i, std::copysign(std::sqrt(rest), v[i])))
      return;
  }
}

struct Tally {
  int64_t points = 0, inside = 0, outside = 0, rebuilt = 0, certified = 0, removed = 0;
};

// Runs the kernel on one random cone and compares the sets on npoint points.
// Margin of cone k of the workspace at the member values v, by the cone's own definition.
double newmargin(conic_reform *w, int32_t k, const std::vector<double> &v) {
  const conerec *c = conic_getcone(w, k);
  const double scale = std::max(1.0, std::fabs(c->value));
  switch (c->type) {
    case CONE_QUADRATIC: return margin_quad(v);
    case CONE_ROTATED_QUADRATIC: return margin_rquad(v);
    case CONE_PRIMAL_POWER: return margin_pow37(v);
    case CONE_GREATER_THAN: return (v[0] - c->value) / scale;
    case CONE_LESS_THAN: return (c->value - v[0]) / scale;
    case CONE_EQUAL_ZERO: return v[0] == 0.0 ? 0.0 : -std::fabs(v[0]);
    default: ADD_FAILURE() << "cone type " << c->type; return -1.0;
  }
}

// reduce: the cone goes through the reduction worklist instead of its kernel.
void check(Gen &g, int32_t type, const std::vector<Member> &ms, int32_t npoint, Tally &tally, bool reduce = false) {
  ConicWs ws(describe(type, ms));
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  const int32_t st = reduce                           ? conic_normcone(w)
                     : type == CONE_QUADRATIC         ? conic_normalizequad(w, 0)
                     : type == CONE_ROTATED_QUADRATIC ? conic_normalizerquad(w, 0)
                                                      : conic_ppowtorquad(w, 0);
  ASSERT_EQ(st, 0);
  if (w->prosta != 0) tally.certified++;
  if (w->numcone > 1) tally.rebuilt++;
  if (ws.removed(0) && w->numcone == 1) tally.removed++;
  bool allconst = true;
  for (const Member &m : ms) allconst = allconst && memclass(m) == 0;
  if (w->prosta != 0 && !reduce) {
    ASSERT_TRUE(allconst);
    expect_certificate(ws, 0, [&](const std::vector<double> &s) { return oldmargin(type, s) >= -1e-15; });
  }
  for (int32_t p = 0; p < npoint; p++) {
    std::vector<double> x = randpoint(g, ms);
    shape(g, type, ms, x, p);
    const double mold = oldmargin(type, oldmembers(ms, x));
    bool innew = w->prosta == 0;
    double mnew = INFINITY;
    for (int32_t j = 0; j < w->numvar && innew; j++) {
      if (ws.flag(j, 0) && x[(size_t)j] < w->blx[j]) innew = false;
      if (ws.flag(j, 1) && x[(size_t)j] > w->bux[j]) innew = false;
      if (ws.flag(j, 0) && (reduce || ms[(size_t)j].kind == UPPER))  // an implied or reduced bound
        mnew = std::fmin(mnew, std::fabs(x[(size_t)j] - w->blx[j]) / std::fmax(1.0, std::fabs(w->blx[j])));
      if (ws.flag(j, 1) && reduce)
        mnew = std::fmin(mnew, std::fabs(x[(size_t)j] - w->bux[j]) / std::fmax(1.0, std::fabs(w->bux[j])));
    }
    for (int32_t k = 0; k < w->numcone && innew; k++) {
      if (ws.removed(k)) continue;
      const double m = newmargin(w, k, ws.members(k, x));
      mnew = std::fmin(mnew, std::fabs(m));
      if (m < 0.0) innew = false;
    }
    const bool inold = mold >= 0.0;
    tally.points++;
    (inold ? tally.inside : tally.outside)++;
    if (inold == innew) continue;
    // Ill-posed reductions keep no point: their set is empty or one point.
    if (w->prosta == 7 && std::fabs(mold) <= 1e-8) continue;
    const double tol = allconst ? 1e-8 : 1e-12;
    EXPECT_TRUE(std::fabs(mold) <= tol || (w->prosta == 0 && mnew <= 1e-12))
        << "type " << type << " d " << ms.size() << " point " << p << " old margin " << mold << " in new "
        << innew;
  }
}

void sweep(int32_t type, uint32_t seed, int32_t ncone, int32_t npoint, Tally &tally) {
  Gen g(seed);
  for (int32_t c = 0; c < ncone; c++) {
    std::vector<Member> ms;
    const int32_t d = type == CONE_QUADRATIC ? 1 + g.pick(8) : 2 + g.pick(7);
    for (int32_t i = 0; i < d; i++) ms.push_back(randmember(g));
    if (type == CONE_PRIMAL_POWER) {
      // The leading members of a power cone are nonnegative as the kernel meets them.
      for (size_t i = 0; i < 2; i++)
        if (memclass(ms[i]) != 0) ms[i].kind = LOWER, ms[i].a = std::fabs(ms[i].a), ms[i].lo = 0.0, ms[i].c = 0.0;
    } else if (!admissible(type, ms)) {
      c--;
      continue;
    }
    check(g, type, ms, npoint, tally);
    if (::testing::Test::HasFailure()) return;
  }
}

// Cones with all members but one or two constant, reduced by the worklist to
// bounds, fixings, one-member cones or a certificate.
void reducesweep(int32_t type, uint32_t seed, int32_t ncone, int32_t npoint, Tally &tally) {
  Gen g(seed);
  for (int32_t c = 0; c < ncone; c++) {
    const int32_t d = type == kReducedPower ? 3 : (type == CONE_QUADRATIC ? 1 + g.pick(5) : 2 + g.pick(4));
    std::vector<Member> ms;
    for (int32_t i = 0; i < d; i++) ms.push_back(randmember(g));
    const int32_t keep = d == 1 ? 1 : 1 + g.pick(2);  // members left non-constant
    std::vector<int32_t> idx(d);
    for (int32_t i = 0; i < d; i++) idx[(size_t)i] = i;
    std::shuffle(idx.begin(), idx.end(), g.rng);
    for (int32_t i = keep; i < d; i++) {
      Member &m = ms[(size_t)idx[(size_t)i]];
      if (memclass(m) != 0) m.kind = g.pick(2) ? FIXVAL : CONSTANT, m.up = m.lo, m.c = g.u(-1.0, 3.0);
    }
    check(g, type, ms, npoint, tally, true);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ConicSameSet, EveryReductionKeepsTheSet) {
  for (int32_t type : {(int32_t)CONE_QUADRATIC, (int32_t)CONE_ROTATED_QUADRATIC, kReducedPower}) {
    Tally t;
    reducesweep(type, 7 + (uint32_t)type, 400, 25, t);
    EXPECT_GE(t.points, 10000) << type;
    EXPECT_GT(t.inside, 500) << type;
    EXPECT_GT(t.outside, 1000) << type;
    EXPECT_GT(t.certified, 10) << type;
    EXPECT_GT(t.rebuilt, 50) << type;
  }
}

// Quadratic cones rebuilt with merged constants and implied lower bounds,
// rotated cones rebuilt or with two constant heads turned quadratic, and
// half-power cones turned rotated: 400 cones of 25 points each.
TEST(ConicSameSet, EveryRewriteKeepsTheSet) {
  struct Case {
    int32_t type;
    uint32_t seed;
  };
  for (const Case &c : {Case{CONE_QUADRATIC, 1}, Case{CONE_ROTATED_QUADRATIC, 2}, Case{CONE_PRIMAL_POWER, 3}}) {
    Tally t;
    sweep(c.type, c.seed, 400, 25, t);
    EXPECT_GE(t.points, 10000) << c.type;
    EXPECT_GT(t.inside, 1000) << c.type;
    EXPECT_GT(t.outside, 1000) << c.type;
    EXPECT_GT(t.rebuilt, 100) << c.type;
    if (c.type == CONE_QUADRATIC) EXPECT_GT(t.certified + t.removed, 0);
  }
}

}  // namespace
