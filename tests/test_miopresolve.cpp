// The mixed-integer presolve through LRX_optimize: random small MIPs solved
// with presolve on and off against enumeration, their points mapped back to
// the original task and checked there, the presolved counts against a
// recount of the presolved model, the statistics lines, the repeat levels,
// and the shared MIPLIB set with presolve on and off at 1 and 4 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmio/lrxisearch.h"
#include "cmio/miomain.h"
#include "cmio/presolve.h"
#include "lyrax.h"
#include "support/cmiofix.h"
#include "support/miotaskcheck.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

const double kInf = 1e30;

// A random MIP small enough to enumerate: integer variables with small
// domains and at most one continuous variable, whose best value for each
// integer point is an end of an interval.
struct Mip {
  int32_t n = 0;  // integer variables first, then the continuous one when present
  bool continuous = false;
  std::vector<double> lb, ub, cost;
  std::vector<std::vector<double>> rows;  // dense coefficients
  std::vector<double> rlb, rub;
};

double pick(std::mt19937 &g, const std::vector<double> &values) {
  return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(g)];
}

Mip randommip(uint32_t seed) {
  std::mt19937 g(seed);
  auto uni = [&g](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
  Mip p;
  const int32_t nint = uni(2, 8);
  p.continuous = uni(0, 2) == 0;
  p.n = nint + (p.continuous ? 1 : 0);
  double size = 1;
  for (int32_t j = 0; j < nint; j++) {
    const bool binary = uni(0, 2) == 0;
    int lo = binary ? 0 : uni(-2, 1), w = binary ? 1 : uni(0, 3);
    while (size * (w + 1) > 6000 && w > 0) w--;
    size *= w + 1;
    p.lb.push_back(lo);
    p.ub.push_back(lo + w);
  }
  if (p.continuous) {
    p.lb.push_back(uni(-3, 0));
    p.ub.push_back(p.lb.back() + uni(0, 6) + 0.5);
  }
  const std::vector<double> coefs = {1, 1, -1, 2, -2, 3, 4, -5, 6, 0.5, -1.5, 0.25, 2.5};
  for (int32_t j = 0; j < p.n; j++) p.cost.push_back(uni(0, 3) == 0 ? 0 : pick(g, {1, -1, 2, -3, 0.5, 5, -4}));
  // A point inside the domains keeps most rows satisfiable.
  std::vector<double> x(p.n);
  for (int32_t j = 0; j < p.n; j++) x[j] = j < nint ? uni((int)p.lb[j], (int)p.ub[j]) : p.lb[j];
  const int32_t m = uni(1, 6);
  for (int32_t i = 0; i < m; i++) {
    std::vector<double> a(p.n, 0.0);
    const int32_t len = uni(1, std::min<int32_t>(4, p.n));
    for (int32_t k = 0; k < len; k++) a[uni(0, p.n - 1)] = pick(g, coefs);
    double act = 0;
    for (int32_t j = 0; j < p.n; j++) act += a[j] * x[j];
    const int kind = uni(0, 4);
    const double shift = uni(0, 5) == 0 ? pick(g, {-3, 0.5, 2}) : 0;  // sometimes infeasible
    double l = -kInf, u = kInf;
    if (kind == 0) l = u = act + shift;
    if (kind == 1) u = act + uni(0, 3) + shift;
    if (kind == 2) l = act - uni(0, 3) + shift;
    if (kind >= 3) {
      l = act - uni(0, 2) + shift;
      u = act + uni(0, 2) + shift;
      if (u < l) std::swap(l, u);
    }
    p.rows.push_back(a);
    p.rlb.push_back(l);
    p.rub.push_back(u);
  }
  // Parallel copies of a row, scaled.
  if (uni(0, 1) == 0) {
    const int32_t i = uni(0, m - 1);
    std::vector<double> a = p.rows[i];
    const double f = pick(g, {2, -1, 0.5});
    for (double &v : a) v *= f;
    double l = p.rlb[i], u = p.rub[i];
    l = l == -kInf ? -kInf : l * f;
    u = u == kInf ? kInf : u * f;
    if (f < 0) std::swap(l, u);
    if (l == kInf) l = -kInf;
    if (u == -kInf) u = kInf;
    p.rows.push_back(a);
    p.rlb.push_back(l);
    p.rub.push_back(u);
  }
  return p;
}

// The optimum by enumeration; false when infeasible.
bool enumerate(const Mip &p, double *best) {
  const int32_t nint = p.n - (p.continuous ? 1 : 0);
  std::vector<double> x(p.lb.begin(), p.lb.begin() + nint);
  bool found = false;
  *best = 0;
  for (;;) {
    double lo = p.continuous ? p.lb[nint] : 0, hi = p.continuous ? p.ub[nint] : 0;
    bool ok = true;
    for (size_t i = 0; i < p.rows.size() && ok; i++) {
      double s = 0;
      for (int32_t j = 0; j < nint; j++) s += p.rows[i][j] * x[j];
      const double a = p.continuous ? p.rows[i][nint] : 0;
      if (a == 0) {
        ok = s >= p.rlb[i] - 1e-9 && s <= p.rub[i] + 1e-9;
        continue;
      }
      double l = p.rlb[i] == -kInf ? -kInf : (p.rlb[i] - s) / a, u = p.rub[i] == kInf ? kInf : (p.rub[i] - s) / a;
      if (a < 0) std::swap(l, u);
      if (a < 0) {
        if (l == kInf) l = -kInf;
        if (u == -kInf) u = kInf;
      }
      lo = std::fmax(lo, l);
      hi = std::fmin(hi, u);
    }
    if (ok && lo <= hi + 1e-9) {
      double z = 0;
      for (int32_t j = 0; j < nint; j++) z += p.cost[j] * x[j];
      if (p.continuous) z += p.cost[nint] * (p.cost[nint] >= 0 ? lo : hi);
      if (!found || z < *best) *best = z;
      found = true;
    }
    int32_t j = 0;
    while (j < nint && x[j] == p.ub[j]) x[j] = p.lb[j], j++;
    if (j == nint) break;
    x[j] += 1;
  }
  return found;
}

void load(const Mip &p, LRXtask_t task) {
  ASSERT_EQ(LRX_appendvars(task, p.n), 0);
  ASSERT_EQ(LRX_appendcons(task, (int32_t)p.rows.size()), 0);
  for (int32_t j = 0; j < p.n; j++) {
    ASSERT_EQ(LRX_putvarbound(task, j, LRX_BK_RA, p.lb[j], p.ub[j]), 0);
    ASSERT_EQ(LRX_putcj(task, j, p.cost[j]), 0);
    if (!(p.continuous && j == p.n - 1)) ASSERT_EQ(LRX_putvartype(task, j, LRX_VAR_TYPE_INT), 0);
  }
  for (size_t i = 0; i < p.rows.size(); i++) {
    std::vector<int32_t> sub;
    std::vector<double> val;
    for (int32_t j = 0; j < p.n; j++)
      if (p.rows[i][j] != 0) sub.push_back(j), val.push_back(p.rows[i][j]);
    ASSERT_EQ(LRX_putarow(task, (int32_t)i, (int32_t)sub.size(), sub.data(), val.data()), 0);
    const double l = p.rlb[i], u = p.rub[i];
    const int32_t bk = l == -kInf && u == kInf ? LRX_BK_FR
                       : l == -kInf            ? LRX_BK_UP
                       : u == kInf             ? LRX_BK_LO
                       : l == u                ? LRX_BK_FX
                                               : LRX_BK_RA;
    ASSERT_EQ(LRX_putconbound(task, (int32_t)i, bk, l, u), 0);
  }
}

struct Answer {
  int32_t r = -1, solsta = -1;
  double obj = 0;
};

// Solves with presolve on or off; a found point is checked on the task:
// integrality, bounds and rows, and its objective against the reported one.
Answer solve(LRXtask_t task, int32_t presolve, int32_t threads, const std::string &what) {
  LRX_putintparam(task, LRX_IPAR_PRESOLVE_USE, presolve);
  LRX_putintparam(task, LRX_IPAR_NUM_THREADS, threads);
  LRX_putdouparam(task, LRX_DPAR_MIO_TOL_REL_GAP, 0.0);
  LRX_putdouparam(task, LRX_DPAR_MIO_TOL_ABS_GAP, 0.0);
  Answer a;
  a.r = LRX_optimize(task);
  LRX_getsolsta(task, LRX_SOL_ITG, &a.solsta);
  LRX_getdouinf(task, LRX_DINF_MIO_OBJ_INT, &a.obj);
  if (a.r == 0 && a.solsta == LRX_SOL_STA_INTEGER_OPTIMAL) {
    LRXint32t n = 0;
    LRX_getnumvar(task, &n);
    std::vector<double> x(n), c(n);
    EXPECT_EQ(LRX_getxx(task, LRX_SOL_ITG, x.data()), 0);
    const auto v = lyraxtest::mio_violations(task, x.data());
    EXPECT_LE(v.integrality, 1e-5) << what;
    EXPECT_LE(v.bound, 1e-6) << what;
    EXPECT_LE(v.row, 1e-6) << what;
    double z = 0, cfix = 0;
    LRX_getcfix(task, &cfix);
    for (LRXint32t j = 0; j < n; j++) {
      LRX_getcj(task, j, &c[j]);
      z += c[j] * x[j];
    }
    EXPECT_NEAR(z + cfix, a.obj, 1e-9 * (1 + std::fabs(a.obj))) << what;
  }
  return a;
}

TEST(MioPresolve, RandomMipsAgreeWithEnumeration) {
  int32_t infeasible = 0;
  for (uint32_t seed = 1; seed <= 500; seed++) {
    const Mip p = randommip(seed);
    double best = 0;
    const bool feasible = enumerate(p, &best);
    infeasible += !feasible;
    for (int32_t presolve : {1, 0}) {
      const std::string what = "seed " + std::to_string(seed) + " presolve " + std::to_string(presolve);
      lyraxtest::TestTask t;
      load(p, t.task);
      const Answer a = solve(t.task, presolve, 1, what);
      ASSERT_EQ(a.r, 0) << what;
      if (!feasible) {
        int32_t prosta = 0;
        LRX_getprosta(t.task, LRX_SOL_ITG, &prosta);
        EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_INFEAS) << what;
        EXPECT_NE(a.solsta, LRX_SOL_STA_INTEGER_OPTIMAL) << what;
        continue;
      }
      ASSERT_EQ(a.solsta, LRX_SOL_STA_INTEGER_OPTIMAL) << what;
      EXPECT_NEAR(a.obj, best, 1e-9 * (1 + std::fabs(best))) << what;
    }
  }
  EXPECT_GT(infeasible, 10);
}

// Two parallel rows whose sides cross by less than the feasibility
// tolerance merge into an equality, and the MIP solves to its optimum.
TEST(MioPresolve, ParallelSidesWithinTheToleranceMeet) {
  Mip p;
  p.n = 2;
  p.lb = {0, 0};
  p.ub = {5, 5};
  p.cost = {1, 2};
  p.rows = {{1, 1}, {1, 1}, {1, -1}};
  p.rlb = {3 + 1e-7, -kInf, -kInf};
  p.rub = {kInf, 3, 2};
  lyraxtest::TestTask t;
  load(p, t.task);
  const Answer a = solve(t.task, 1, 1, "parallel");
  ASSERT_EQ(a.r, 0);
  ASSERT_EQ(a.solsta, LRX_SOL_STA_INTEGER_OPTIMAL);
  EXPECT_NEAR(a.obj, 4, 1e-9);  // x + y = 3, x - y <= 2: x = 2, y = 1
}

int32_t iinf(LRXtask_t t, int32_t item) {
  LRXint32t v = 0;
  LRX_getintinf(t, item, &v);
  return v;
}

// The presolved counts that the optimize reports against the model that the
// same presolve leaves, counted here.
TEST(MioPresolve, PresolvedCountsMatchARecount) {
  int32_t reduced = 0;
  for (const char *name : {"p0033", "flugpl", "egout", "enigma"}) {
    SCOPED_TRACE(name);
    lyraxtest::TestTask t;
    ASSERT_EQ(LRX_readdata(t.task, lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str()).c_str()),
              0);
    LRX_putdouparam(t.task, LRX_DPAR_MIO_MAX_TIME, 0.5);
    LRX_putintparam(t.task, LRX_IPAR_NUM_THREADS, 1);
    LRX_optimize(t.task);
    lyraxtest::MioModel f;
    ASSERT_EQ(opti_readparams(t.task, f.s), 0);
    prob_free(f.m, &f.p);
    ASSERT_EQ(miomain_readtask(f.m, f.s, t.task, &f.p), 0);
    presolve *pr = nullptr;
    ASSERT_EQ(presolve_create(f.m, &pr), 0);
    ASSERT_EQ(presolve_run(pr, nullptr, f.p), 0);
    presolve_free(f.m, &pr);
    int32_t bin = 0, gen = 0, cont = 0;
    int64_t anz = 0;
    for (int32_t j = 0; j < f.p->numvar; j++) {
      const var *v = f.p->vars[j];
      (v->type == 0 ? cont : v->lb >= 0 && v->ub <= 1 ? bin : gen)++;
    }
    for (int32_t i = 0; i < f.p->numcon; i++) anz += f.p->cons[i]->len;
    EXPECT_EQ(iinf(t.task, LRX_IINF_MIO_PRESOLVED_NUMVAR), f.p->numvar);
    EXPECT_EQ(iinf(t.task, LRX_IINF_MIO_PRESOLVED_NUMCON), f.p->numcon);
    EXPECT_EQ(iinf(t.task, LRX_IINF_MIO_PRESOLVED_NUMBIN), bin);
    EXPECT_EQ(iinf(t.task, LRX_IINF_MIO_PRESOLVED_NUMINT), gen);
    EXPECT_EQ(iinf(t.task, LRX_IINF_MIO_PRESOLVED_NUMCONT), cont);
    LRXint64t tanz = 0;
    LRX_getlintinf(t.task, LRX_LIINF_MIO_PRESOLVED_ANZ, &tanz);
    EXPECT_EQ(tanz, anz);
    reduced += f.p->numvar + f.p->numcon < iinf(t.task, LRX_IINF_MIO_NUMVAR) + iinf(t.task, LRX_IINF_MIO_NUMCON);
  }
  EXPECT_GE(reduced, 3);
  // Presolve proves this one infeasible: every presolved count is -1.
  lyraxtest::TestTask t;
  ASSERT_EQ(LRX_readlpstring(t.task, "minimize obj: x + y\nsubject to c: 2 x + 2 y = 3\nbounds 0 <= x <= 4\n"
                                     "0 <= y <= 4\ngeneral x y\nend\n"),
            0);
  ASSERT_EQ(LRX_optimize(t.task), 0);
  for (int32_t item : {LRX_IINF_MIO_PRESOLVED_NUMVAR, LRX_IINF_MIO_PRESOLVED_NUMCON, LRX_IINF_MIO_PRESOLVED_NUMINT,
                       LRX_IINF_MIO_PRESOLVED_NUMBIN, LRX_IINF_MIO_PRESOLVED_NUMCONT})
    EXPECT_EQ(iinf(t.task, item), -1) << item;
  LRXint64t anz = 0;
  LRX_getlintinf(t.task, LRX_LIINF_MIO_PRESOLVED_ANZ, &anz);
  EXPECT_EQ(anz, -1);
  int32_t prosta = 0;
  LRX_getprosta(t.task, LRX_SOL_ITG, &prosta);
  EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_INFEAS);
}

std::vector<std::string> readlines(const std::string &path) {
  std::vector<std::string> out;
  FILE *f = popen(("zcat -f '" + path + "'").c_str(), "r");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  pclose(f);
  return out;
}

const char *kSmall =
    "minimize obj: x + 2 y + 3 z\nsubject to c1: 2 x + 4 y + z >= 5\nc2: x + y <= 3\n"
    "bounds 0 <= x <= 4\n0 <= y <= 4\n0 <= z <= 4\ngeneral x y z\nend\n";

// The 26 statistics lines are written once per optimize, plain or gzip; a
// file that cannot be opened gives the response the task's own append gives.
TEST(MioPresolve, StatisticsLines) {
  const std::string dir = lyraxtest::temp_dir("miopresolve");
  for (int32_t gz : {0, 1})
    for (int32_t level : {0, 1}) {
      SCOPED_TRACE(gz);
      SCOPED_TRACE(level);
      const std::string path = dir + "/stat" + std::to_string(gz) + std::to_string(level) + ".txt";
      lyraxtest::TestTask t;
      ASSERT_EQ(LRX_readlpstring(t.task, kSmall), 0);
      LRX_putstrparam(t.task, LRX_SPAR_STAT_FILE_NAME, path.c_str());
      LRX_putstrparam(t.task, LRX_SPAR_STAT_NAME, "run");
      LRX_putstrparam(t.task, LRX_SPAR_STAT_KEY, "k1");
      LRX_putintparam(t.task, LRX_IPAR_COMPRESS_STATFILE, gz);
      LRX_putintparam(t.task, LRX_IPAR_MIO_ROOT_REPEAT_PRESOLVE_LEVEL, level);
      ASSERT_EQ(LRX_optimize(t.task), 0);
      const std::vector<std::string> lines = readlines(path);
      ASSERT_EQ(lines.size(), 26u);
      for (int32_t k = 1; k <= 26; k++) EXPECT_EQ(lines[k - 1].rfind(std::string("run,k1,") + presolve_kindnames[k] + ",", 0), 0u);
      EXPECT_EQ(lines[16], "run,k1,REDUCTION_CON_SINGLETON,0");
      const std::string bytes = lyraxtest::slurp(path);
      EXPECT_EQ(bytes.size() >= 2 && (unsigned char)bytes[0] == 0x1f && (unsigned char)bytes[1] == 0x8b, gz == 1);
    }
  const std::string missing = dir + "/no/such/dir/stat.txt";
  int32_t expected = 0;
  {
    lyraxtest::TestTask t;
    LRX_putstrparam(t.task, LRX_SPAR_STAT_FILE_NAME, missing.c_str());
    expected = LRX_appendstat(t.task);
  }
  ASSERT_NE(expected, 0);
  lyraxtest::TestTask t;
  ASSERT_EQ(LRX_readlpstring(t.task, kSmall), 0);
  LRX_putstrparam(t.task, LRX_SPAR_STAT_FILE_NAME, missing.c_str());
  EXPECT_EQ(LRX_optimize(t.task), expected);
  std::filesystem::remove_all(dir);
}

struct Events {
  int32_t begins = 0;
};

LRXint32t countpresolves(LRXtask_t, void *h, LRXint32t code, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
  if (code == LRX_CALLBACK_BEGIN_PRESOLVE) static_cast<Events *>(h)->begins++;
  return 0;
}

TEST(MioPresolve, RepeatLevelRunsTheSecondPass) {
  for (int32_t level : {1, 0, -1}) {
    lyraxtest::TestTask t;
    ASSERT_EQ(LRX_readlpstring(t.task, kSmall), 0);
    LRX_putintparam(t.task, LRX_IPAR_MIO_ROOT_REPEAT_PRESOLVE_LEVEL, level);
    Events e;
    LRX_putcallbackfunc(t.task, countpresolves, &e);
    ASSERT_EQ(LRX_optimize(t.task), 0);
    EXPECT_EQ(e.begins, level == 1 ? 2 : 1) << level;
  }
}

#if defined(LYRAX_TEST_ASAN)
const char *const kMiplib[] = {"p0033", "flugpl"};
#else
// Seconds each at both settings; lseu, gt2 and bell5 take minutes without presolve.
const char *const kMiplib[] = {"p0033", "flugpl", "egout", "mod008", "stein27", "enigma", "p0201", "misc03"};
#endif

double optimum(const std::string &name) {
  std::ifstream in(lyraxtest::shared_data("miplib3/optima.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string n, set;
    double z = 0;
    if (s >> n >> z >> set && n == name) return z;
  }
  return NAN;
}

// The catalogue optimum with presolve on and off, at 1 and 4 threads; the
// point is checked on the task.
TEST(MioPresolve, MiplibOnAndOff) {
  for (const char *name : kMiplib) {
    const double z = optimum(name);
    for (int32_t presolve : {1, 0})
      for (int32_t threads : {1, 4}) {
        const std::string what = std::string(name) + " presolve " + std::to_string(presolve) + " threads " +
                                 std::to_string(threads);
        lyraxtest::TestTask t;
        LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
        ASSERT_EQ(LRX_readdata(t.task, lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str()).c_str()),
                  0);
        LRX_putdouparam(t.task, LRX_DPAR_MIO_MAX_TIME, 300);
        // A point integral only within the default tolerance 1e-5 may lie a few 1e-6 off the
        // optimum (on enigma binaries at 1 - 4e-6 whose rounding violates a row, objective 4e-6
        // against 0), so the catalogue optima are checked with the integers held to 1e-9.
        LRX_putdouparam(t.task, LRX_DPAR_MIO_TOL_ABS_RELAX_INT, 1e-9);
        const Answer a = solve(t.task, presolve, threads, what);
        ASSERT_EQ(a.r, 0) << what;
        ASSERT_EQ(a.solsta, LRX_SOL_STA_INTEGER_OPTIMAL) << what;
        EXPECT_NEAR(a.obj, z, 1e-6 * (1 + std::fabs(z))) << what;
      }
  }
}

}  // namespace
