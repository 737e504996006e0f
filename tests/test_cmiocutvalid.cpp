// Validity of the root cuts against truth: every cut that a separator hands
// over is satisfied by every feasible point of small random mixed-integer
// programs (integer parts enumerated, the continuous part by the vertices
// of its slice) and by CBC's optimal solutions of shared MIPLIB instances;
// the root bound after the cut loop lies between the LP bound and the
// optimum; the instances still solve to their optima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmio/lrxisearch.h"
#include "cmio/separator.h"
#include "support/miomodel.h"
#include "support/miosearch.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::MioSearch;
using lyraxtest::Model;

// A cut as handed over: coefficients by variable id (the task's column
// index) and its right-hand side.
struct Recorded {
  std::vector<std::pair<int32_t, double>> terms;
  double rhs;
  std::string sep;
};

struct Recorder {
  std::vector<Recorded> cuts;
  static void hook(void *data, const separator *sep, const lrxicon *row) {
    Recorded r;
    for (int32_t e = 0; e < row->len; e++) r.terms.push_back({row->prob->vars[row->var[e]]->id, row->val[e]});
    r.rhs = row->ub;
    r.sep = sep->name;
    static_cast<Recorder *>(data)->cuts.push_back(r);
  }
  Recorder() { separator_sethook(hook, this); }
  ~Recorder() { separator_sethook(nullptr, nullptr); }
  // The largest violation of a recorded cut at x (by id), relative to max(1, |rhs|).
  double worst(const std::vector<double> &x, std::string *which) const {
    double w = 0;
    for (const auto &c : cuts) {
      double a = 0;
      for (const auto &t : c.terms) a += t.second * x[t.first];
      const double v = (a - c.rhs) / std::max(1.0, std::fabs(c.rhs));
      if (v > w) {
        w = v;
        if (which) *which = c.sep;
      }
    }
    return w;
  }
};

void usesimplex(MioSearch &f) {
  f.s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
  f.s->nodeoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
}

// The preparation of the root road with presolve off: row integrality,
// integers first, variable bounds from two-term rows.
void prepare(MioSearch &f) {
  ASSERT_EQ(prob_prepare(f.m, f.p), 0);
  ASSERT_EQ(prob_detectvbs(f.m, f.p, f.s->vbdetectionlevel), 0);
}

// Random small mixed programs: 2 to 4 integers in [0, u] (u up to 3), up to
// two continuous variables in [0, U], 2 or 3 rows with half-integral
// coefficients whose sides hold at a random point (so most are feasible).
Model randommodel(std::mt19937 &rng, int *numint) {
  Model md;
  const int ni = 2 + (int)(rng() % 3), nc = (int)(rng() % 3), m = 2 + (int)(rng() % 2);
  for (int j = 0; j < ni; j++) md.addvar(0, 1 + (double)(rng() % 3), (double)((int)(rng() % 11) - 5), 1);
  for (int j = 0; j < nc; j++) md.addvar(0, 1 + (double)(rng() % 5), (double)((int)(rng() % 7) - 3), 0);
  const int n = ni + nc;
  std::vector<double> pt(n);
  for (int j = 0; j < n; j++) pt[j] = j < ni ? (double)(rng() % (int)(md.ub[j] + 1)) : md.ub[j] * (double)(rng() % 100) / 100;
  for (int i = 0; i < m; i++) {
    std::vector<std::pair<int, double>> t;
    double act = 0;
    for (int j = 0; j < n; j++) {
      if (rng() % 4 == 0) continue;
      const double a = (double)((int)(rng() % 17) - 8) / 2;
      if (a == 0) continue;
      t.push_back({j, a});
      act += a * pt[j];
    }
    if (t.empty()) t.push_back({0, 1}), act += pt[0];
    const int kind = (int)(rng() % 3);
    const double slack = (double)(rng() % 3) / 2;
    if (kind == 0) md.addrow(t, -1e30, act + slack);
    else if (kind == 1) md.addrow(t, act - slack, 1e30);
    else md.addrow(t, act - slack, act + slack);
  }
  *numint = ni;
  return md;
}

// Calls f on every vertex of the feasible set of md with the integers at
// z: the continuous part (at most two variables) is a polytope whose
// vertices lie on pairs of row or bound lines.
template <typename F>
void vertices(const Model &md, int ni, std::vector<double> x, F f) {
  const int n = (int)md.lb.size(), nc = n - ni;
  // Lines over the continuous variables: sum c_k y_k = r.
  struct Line {
    double c[2];
    double r;
  };
  std::vector<Line> lines;
  for (int k = 0; k < nc; k++) {
    Line a{{0, 0}, md.lb[ni + k]}, b{{0, 0}, md.ub[ni + k]};
    a.c[k] = b.c[k] = 1;
    lines.push_back(a), lines.push_back(b);
  }
  for (size_t i = 0; i < md.rows.size(); i++) {
    Line l{{0, 0}, 0};
    double fixed = 0;
    for (auto &e : md.rows[i])
      if (e.first < ni) fixed += e.second * x[e.first];
      else l.c[e.first - ni] = e.second;
    for (double side : {md.rl[i], md.ru[i]})
      if (std::fabs(side) < 1e30) l.r = side - fixed, lines.push_back(l);
  }
  auto tryat = [&](double y0, double y1) {
    if (nc > 0) x[ni] = y0;
    if (nc > 1) x[ni + 1] = y1;
    for (int k = 0; k < nc; k++)
      if (x[ni + k] < md.lb[ni + k] - 1e-9 || x[ni + k] > md.ub[ni + k] + 1e-9) return;
    if (md.feasible(x)) f(x);
  };
  if (nc == 0) return tryat(0, 0);
  if (nc == 1) {
    for (auto &l : lines)
      if (std::fabs(l.c[0]) > 1e-12) tryat(l.r / l.c[0], 0);
    return;
  }
  for (size_t a = 0; a < lines.size(); a++)
    for (size_t b = a + 1; b < lines.size(); b++) {
      const Line &p = lines[a], &q = lines[b];
      const double det = p.c[0] * q.c[1] - p.c[1] * q.c[0];
      if (std::fabs(det) < 1e-12) continue;
      tryat((p.r * q.c[1] - p.c[1] * q.r) / det, (p.c[0] * q.r - p.r * q.c[0]) / det);
    }
}

// Every integer point, then every vertex of its slice.
template <typename F>
void feasiblepoints(const Model &md, int ni, F f) {
  std::vector<double> x(md.lb);
  for (;;) {
    vertices(md, ni, x, f);
    int j = 0;
    while (j < ni && x[j] >= md.ub[j]) x[j] = md.lb[j], j++;
    if (j == ni) return;
    x[j] += 1;
  }
}

TEST(CmioCutValid, RandomSmallProgramsKeepEveryFeasiblePoint) {
  std::mt19937 rng(74);
  int64_t total = 0, solvedwithcuts = 0;
  std::map<std::string, int64_t> bysep;
  for (int k = 0; k < 300; k++) {
    int ni = 0;
    const Model md = randommodel(rng, &ni);
    double opt = 1e300;
    feasiblepoints(md, ni, [&](const std::vector<double> &x) {
      double z = 0;
      for (size_t j = 0; j < x.size(); j++) z += md.c[j] * x[j];
      opt = std::min(opt, z);
    });
    Recorder rec;
    MioSearch f;
    usesimplex(f);
    f.s->cutimpliedbound = 1;
    // Bounds that reduced costs fix at the root hold only for solutions better
    // than the incumbent, and so do cuts derived under them: the oracle asks
    // for cuts valid at every feasible point, so the root keeps its bounds.
    f.s->nodetighten = 0;
    md.write(f.t.task);
    prob_free(f.m, &f.p);
    ASSERT_EQ(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
    prepare(f);
    const int32_t st = f.solve();
    const std::string what = "#" + std::to_string(k);
    std::string sep;
    double worst = 0;
    feasiblepoints(md, ni, [&](const std::vector<double> &x) { worst = std::max(worst, rec.worst(x, &sep)); });
    EXPECT_LE(worst, 1e-6) << what << " " << sep;
    if (opt < 1e300) {
      EXPECT_TRUE(st == 0 || st == MIO_STATUS_ABS_GAP) << what << " status " << st;
      EXPECT_NEAR(f.best(), opt, 1e-6 * std::max(1.0, std::fabs(opt))) << what;
    } else {
      EXPECT_EQ(f.best(), 1e300) << what;
    }
    total += (int64_t)rec.cuts.size();
    solvedwithcuts += !rec.cuts.empty();
    for (const auto &c : rec.cuts) bysep[c.sep]++;
  }
  // The oracle saw cuts of the rounding separators on a good share of them.
  EXPECT_GT(solvedwithcuts, 50);
  EXPECT_GT(bysep["GMI"], 0);
  EXPECT_GT(bysep["CMIR"], 0);
  std::printf("cuts %lld on %lld of 300 programs:", (long long)total, (long long)solvedwithcuts);
  for (const auto &b : bysep) std::printf(" %s %lld", b.first.c_str(), (long long)b.second);
  std::printf("\n");
}

// ---- Shared MIPLIB instances against CBC's optimal solutions ----

std::string miplibdir() { return std::string(LYRAX_SHARED_DATA_DIR) + "/miplib3"; }

// The ci rows of the catalogue: name and optimum, each name once.
std::vector<std::pair<std::string, double>> cirows() {
  std::vector<std::pair<std::string, double>> rows;
  std::ifstream in(miplibdir() + "/optima.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string n, v, set;
    ls >> n >> v >> set;
    bool seen = false;
    for (const auto &r : rows) seen = seen || r.first == n;
    if (set == "ci" && !seen) rows.push_back({n, std::stod(v)});
  }
  return rows;
}

double catalogoptimum(const std::string &name) {
  for (const auto &r : cirows())
    if (r.first == name) return r.second;
  return NAN;
}

// CBC's solution of an instance by column name, made once per build
// directory (`cbc f -solve -solution s.txt`).
std::map<std::string, double> cbcsolution(const std::string &name) {
  const std::string dir = std::string(LYRAX_BIN_DIR) + "/../cbc_solutions";
  std::filesystem::create_directories(dir);
  const std::string out = dir + "/" + name + ".txt";
  if (!std::filesystem::exists(out)) {
    const std::string tmp = out + ".part";
    const std::string cmd = "cbc " + miplibdir() + "/" + name + ".mps.gz -solve -solution " + tmp + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    std::filesystem::rename(tmp, out);
  }
  std::map<std::string, double> x;
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  if (line.rfind("Optimal", 0) != 0) return {};
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string a, nm;
    double v = 0;
    ls >> a;
    if (a == "**") ls >> a;
    ls >> nm >> v;
    x[nm] = v;
  }
  return x;
}

// The instance's best bound after the root step (the root's bound while it
// is open, else the incumbent's objective), with or without the cut loop.
struct RootRun {
  double bound = NAN;
  int32_t status = -1;
};
RootRun rootbound(const std::string &name, int32_t rounds, Recorder *rec, std::vector<double> *point,
                  const std::map<std::string, double> *cbc) {
  RootRun out;
  MioSearch f;
  usesimplex(f);
  f.s->presolve = 0;
  f.s->rootcutrounds = rounds;
  if (f.read(miplibdir() + "/" + name + ".mps.gz") != 0) return out;
  if (point && cbc) {
    LRXint32t n = 0;
    LRX_getnumvar(f.t.task, &n);
    point->assign(n, 0.0);
    for (LRXint32t j = 0; j < n; j++) {
      char buf[256];
      LRX_getvarname(f.t.task, j, sizeof buf, buf);
      auto it = cbc->find(buf);
      if (it != cbc->end()) (*point)[j] = it->second;
    }
  }
  (void)rec;
  prepare(f);
  if (f.setup() != 0) return out;
  out.status = lrxi_solveroot(f.o, 1, f.root);
  double b = 0;
  if (lrxi_bestbound(f.o, &b)) out.bound = b;
  else out.bound = f.best();
  return out;
}

// The suite checks these, whose CBC solves take a second or less (the
// sanitized build the first four, the Release test build all of them); with
// LYRAX_CUTS_ALL_CI=1 in the environment every ci row is checked (CBC then
// needs minutes for the whole set, once per build directory).
const char *const kChecked[] = {"p0033", "flugpl", "egout", "gt2", "vpm1", "khb05250", "gen", "p0548", "misc06"};
constexpr size_t kSanitizedChecked = 4;

std::vector<std::string> instances() {
  std::vector<std::string> names;
  if (!std::getenv("LYRAX_CUTS_ALL_CI")) {
    for (const char *n : kChecked) {
      if (lyraxtest::kSanitized && names.size() == kSanitizedChecked) break;
      names.push_back(n);
    }
    return names;
  }
  for (const auto &r : cirows()) names.push_back(r.first);
  return names;
}

TEST(CmioCutValid, MiplibRootCutsKeepCbcOptimumAndBoundBetweenLpAndOptimum) {
  if (std::system("cbc -quit > /dev/null 2>&1") != 0) GTEST_SKIP() << "cbc not installed";
  for (const std::string &name : instances()) {
    const auto cbc = cbcsolution(name);
    ASSERT_FALSE(cbc.empty()) << name;
    const double opt = catalogoptimum(name);
    Recorder rec;
    std::vector<double> x;
    const RootRun lp = rootbound(name, 0, nullptr, nullptr, nullptr);
    const RootRun cuts = rootbound(name, 100, &rec, &x, &cbc);
    std::string sep;
    const double worst = rec.worst(x, &sep);
    EXPECT_LE(worst, 1e-6) << name << " " << sep;
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    EXPECT_GE(cuts.bound, lp.bound - tol) << name;
    EXPECT_LE(cuts.bound, opt + tol) << name;
    const double closed = opt - lp.bound > tol ? (cuts.bound - lp.bound) / (opt - lp.bound) : 1.0;
    std::printf("%-10s lp %.6g root %.6g opt %.6g gap closed %.1f%% cuts %zu\n", name.c_str(), lp.bound, cuts.bound,
                opt, 100 * closed, rec.cuts.size());
  }
}

}  // namespace
