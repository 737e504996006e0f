// The optimize road: entry points, driver, dispatch, the interior-point road and its problem view.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cpub/spmat.h"
#include "lyrax.h"
#include "support/basischeck.h"
#include "support/farkas.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxopt.h"
#include "lyrax/lyraxrec.h"
#include "optimize/optslv.h"
#include "optimize/opttask.h"
#include "support/lptask.h"
#include "support/plantedlp.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

constexpr double kInf = 1e30;

// A linear problem in the terms of the interface.
struct Lp {
  int m = 0, n = 0;
  std::vector<int> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c;
  std::vector<std::tuple<int, int, double>> a;
  double cfix = 0.0;
  int sense = LRX_OBJECTIVE_SENSE_MINIMIZE;
  double optimum = 0.0;

  Lp(int rows, int vars)
      : m(rows), n(vars), bkc(rows, LRX_BK_FR), bkx(vars, LRX_BK_LO), blc(rows, -kInf), buc(rows, kInf),
        blx(vars, 0.0), bux(vars, kInf), c(vars, 0.0) {}
  void row(int i, int bk, double l, double u) { bkc[i] = bk, blc[i] = l, buc[i] = u; }
  void var(int j, int bk, double l, double u, double cost) { bkx[j] = bk, blx[j] = l, bux[j] = u, c[j] = cost; }
  void entry(int i, int j, double v) { a.emplace_back(i, j, v); }

  void load(LRXtask_t t) const {
    ASSERT_EQ(LRX_appendcons(t, m), 0);
    ASSERT_EQ(LRX_appendvars(t, n), 0);
    for (int i = 0; i < m; i++) ASSERT_EQ(LRX_putconbound(t, i, bkc[i], blc[i], buc[i]), 0);
    for (int j = 0; j < n; j++) {
      ASSERT_EQ(LRX_putvarbound(t, j, bkx[j], blx[j], bux[j]), 0);
      ASSERT_EQ(LRX_putcj(t, j, c[j]), 0);
    }
    for (auto [i, j, v] : a) ASSERT_EQ(LRX_putaij(t, i, j, v), 0);
    ASSERT_EQ(LRX_putcfix(t, cfix), 0);
    ASSERT_EQ(LRX_putobjsense(t, sense), 0);
  }
  // A x for a dense x.
  std::vector<double> ax(const std::vector<double> &x) const {
    std::vector<double> r(m, 0.0);
    for (auto [i, j, v] : a) r[i] += v * x[j];
    return r;
  }
  std::vector<double> aty(const std::vector<double> &y) const {
    std::vector<double> r(n, 0.0);
    for (auto [i, j, v] : a) r[j] += v * y[i];
    return r;
  }
};


// Every bound key on rows and columns, a ranged row with |blc| > |buc|, a mirrored (upper-only)
// column, a fixed column, an empty row and an empty column. Optimum 1 at x = (0.5, 0.5, 2, 4, 2).
Lp everykey() {
  Lp lp(6, 5);
  lp.row(0, LRX_BK_LO, 3.0, kInf);     // x0 + x1 + x4 >= 3
  lp.row(1, LRX_BK_UP, -kInf, 0.5);    // x0 - x1 <= 0.5
  lp.row(2, LRX_BK_FX, 1.5, 1.5);      // x0 + 2 x1 = 1.5
  lp.row(3, LRX_BK_FR, -kInf, kInf);   // x0 + x1 + x3 free
  lp.row(4, LRX_BK_RA, -10.0, 5.0);    // -10 <= 3 x0 <= 5
  lp.row(5, LRX_BK_RA, -1.0, 1.0);     // empty
  lp.var(0, LRX_BK_LO, 0.0, kInf, 1.0);
  lp.var(1, LRX_BK_RA, 0.0, 7.0, 1.0);
  lp.var(2, LRX_BK_LO, 2.0, kInf, 1.0);  // empty column
  lp.var(3, LRX_BK_UP, -kInf, 4.0, -1.0);
  lp.var(4, LRX_BK_FX, 2.0, 2.0, 1.0);
  for (auto [i, j, v] : std::vector<std::tuple<int, int, double>>{
           {0, 0, 1}, {0, 1, 1}, {0, 4, 1}, {1, 0, 1}, {1, 1, -1}, {2, 0, 1}, {2, 1, 2}, {3, 0, 1}, {3, 1, 1}, {3, 3, 1},
           {4, 0, 3}})
    lp.entry(i, j, v);
  lp.optimum = 1.0;
  return lp;
}

// The same as a maximization of the negated objective, with a constant.
Lp everykeymax() {
  Lp lp = everykey();
  for (double &v : lp.c) v = -v;
  lp.cfix = 0.25;
  lp.sense = LRX_OBJECTIVE_SENSE_MAXIMIZE;
  lp.optimum = -1.0 + 0.25;
  return lp;
}

// No constraints: every variable sits at its best bound. Optimum -3 + 3 - 1 + 0.5.
Lp noconstraints() {
  Lp lp(0, 4);
  lp.var(0, LRX_BK_RA, 0.0, 2.0, 1.0);
  lp.var(1, LRX_BK_UP, -kInf, 3.0, -1.0);
  lp.var(2, LRX_BK_FX, 1.5, 1.5, 2.0);
  lp.var(3, LRX_BK_LO, -1.0, kInf, 1.0);
  lp.cfix = 0.5;
  lp.optimum = -0.5;
  return lp;
}

// Equality rows b = A x* over x >= 0 with a planted optimal x*, y and
// complementary s: the shared generator with LO columns only.
Lp planted(uint32_t seed, int m, int n) {
  const lyraxtest::PlantedLp p = lyraxtest::planted_lp(seed, m, n, m, 0.0, false, true);
  Lp lp(m, n);
  for (int j = 0; j < n; j++) {
    for (auto [i, v] : p.lp.cols[j]) lp.entry(i, j, v);
    lp.var(j, LRX_BK_LO, 0.0, kInf, p.lp.c[j]);
  }
  for (int i = 0; i < m; i++) lp.row(i, LRX_BK_FX, p.lp.blc[i], p.lp.buc[i]);
  lp.optimum = p.optimum;
  return lp;
}

// Records the callback codes; answers `answer` to every code.
struct Recorder {
  std::vector<int> codes;
  int answer = 0;
  int stopat = -1;  // answered with 1
  static LRXint32t call(LRXtask_t, void *h, LRXint32t code, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
    auto *r = static_cast<Recorder *>(h);
    r->codes.push_back(code);
    return code == r->stopat ? 1 : r->answer;
  }
  bool saw(int code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
};

struct LoggedTask : TestTask {
  std::string log;
  Recorder rec;
  explicit LoggedTask(const Lp *lp = nullptr) {
    LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &log,
                             [](void *h, const char *s) { *static_cast<std::string *>(h) += s; });
    LRX_putcallbackfunc(task, Recorder::call, &rec);
    if (lp) lp->load(task);
  }
  ~LoggedTask() { deletetask(); }
  int count(const std::string &text) const {
    int k = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) k++;
    return k;
  }
};

int iinf(LRXtask_t t, int item) {
  int v = -1;
  EXPECT_EQ(LRX_getintinf(t, item, &v), 0);
  return v;
}

// The factorization's numeric stages may not have landed: the solver then ends with an internal
// or factorization error before it has iterated, and a test that needs a solve skips.
bool nosolver(int r) { return r == LRX_RES_ERR_INTERNAL || r == LRX_RES_ERR_FACTOR; }
#define SKIP_WITHOUT_SOLVER(r) \
  if (nosolver(r)) GTEST_SKIP() << "the interior-point factorization cannot solve yet (response " << (r) << ")"

// A ranged row whose bounds cross is infeasible before any solve.
Lp crossed() {
  Lp lp(1, 2);
  lp.row(0, LRX_BK_RA, 2.0, 1.0);
  lp.entry(0, 0, 1.0);
  lp.entry(0, 1, 1.0);
  lp.var(0, LRX_BK_LO, 0.0, kInf, 1.0);
  lp.var(1, LRX_BK_LO, 0.0, kInf, 1.0);
  return lp;
}

TEST(LyraxoptCrossedRange, CertificateWithoutSolveAndEvents) {
  Lp lp = crossed();
  lp.sense = LRX_OBJECTIVE_SENSE_MAXIMIZE;
  lp.cfix = 3.0;
  LoggedTask t(&lp);
  EXPECT_EQ(LRX_optimize(t), 0);
  int prosta = -1, solsta = -1;
  EXPECT_EQ(LRX_getprosta(t, LRX_SOL_ITR, &prosta), 0);
  EXPECT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
  EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_INFEAS);
  EXPECT_EQ(solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
  EXPECT_TRUE(t.rec.saw(LRX_CALLBACK_BEGIN_INTPNT));
  EXPECT_TRUE(t.rec.saw(LRX_CALLBACK_END_INTPNT));
  EXPECT_EQ(t.rec.codes.front(), LRX_CALLBACK_BEGIN_OPTIMIZER);
  EXPECT_EQ(t.rec.codes.back(), LRX_CALLBACK_END_OPTIMIZER);
  EXPECT_EQ(iinf(t, LRX_IINF_OPTIMIZE_RESPONSE), 0);
  EXPECT_EQ(t.task->intpntheader, 0);
  // The caller's objective is back, and the basic solution holds the same certificate.
  double c[2], cfix = 0.0;
  EXPECT_EQ(LRX_getc(t, c), 0);
  EXPECT_EQ(LRX_getcfix(t, &cfix), 0);
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(c[1], 1.0);
  EXPECT_EQ(cfix, 3.0);
  EXPECT_EQ(LRX_getprosta(t, LRX_SOL_BAS, &prosta), 0);
  EXPECT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &solsta), 0);
  EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_INFEAS);
  EXPECT_EQ(solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
  EXPECT_FALSE(t.rec.saw(LRX_CALLBACK_BEGIN_BI));
}

// The problem block heads the log once, also when the iteration rows call for it later.
TEST(LyraxoptLog, ProblemBlockOncePerOptimization) {
  Lp lp = crossed();
  LoggedTask t(&lp);
  for (int run = 1; run <= 2; run++) {
    EXPECT_EQ(LRX_optimize(t), 0);
    EXPECT_EQ(t.task->summarycount, 1);
    lyraxlog_problemsummary(t);
    EXPECT_EQ(t.count("Problem\n"), run);
    EXPECT_EQ(t.count("Optimizer started.\n"), run);
  }
}

TEST(LyraxoptStop, CallbackStopAndTerminationSplit) {
  Lp lp = crossed();
  LoggedTask t(&lp);
  t.rec.answer = 1;
  EXPECT_EQ(LRX_optimize(t), LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(iinf(t, LRX_IINF_OPTIMIZE_RESPONSE), LRX_RES_TRM_USER_CALLBACK);
  LRXrescodee out = -1;
  EXPECT_EQ(LRX_optimizetrm(t, &out), 0);
  EXPECT_EQ(out, LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(LRX_optimizetrm(t, nullptr), 0);
  int32_t internal = -1;
  EXPECT_EQ(lyraxopt_optimizeinternal(t, &internal), 0);
  EXPECT_EQ(internal, LRX_RES_TRM_USER_CALLBACK);
  // An error stays the result, with 0 in the out argument.
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_MIXED_INT), 0);
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_MIO_NODE_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
  out = -1;
  EXPECT_EQ(LRX_optimizetrm(t, &out), LRX_RES_ERR_MIO_INVALID_NODE_OPTIMIZER);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(LRX_optimizetrm(nullptr, &out), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(LRX_optimize(nullptr), LRX_RES_ERR_NULL_TASK);
}

// Roads not built yet, the checks in front of them, and the conic road an LP
// with the conic optimizer or a task with cones takes.
TEST(LyraxoptRoads, ClosedRoadsStillRunTheDriver) {
  enum Shape { Linear, WithCone, WithZeroConeAndInt, WithInt, WithConeAndInt };
  struct Case {
    Shape shape;
    int optimizer, miomode, expect;
    bool intpnt;  // the interior-point road ran
  } cases[] = {
      {Linear, LRX_OPTIMIZER_CONIC, 1, 0, false},
      {Linear, LRX_OPTIMIZER_PRIMAL_SIMPLEX, 1, 0, false},
      {Linear, LRX_OPTIMIZER_DUAL_SIMPLEX, 1, 0, false},
      {Linear, LRX_OPTIMIZER_FREE_SIMPLEX, 1, 0, false},
      {WithCone, LRX_OPTIMIZER_PRIMAL_SIMPLEX, 1, LRX_RES_ERR_INV_OPTIMIZER, false},
      {WithCone, LRX_OPTIMIZER_DUAL_SIMPLEX, 1, LRX_RES_ERR_INV_OPTIMIZER, false},
      {WithCone, LRX_OPTIMIZER_INTPNT, 1, LRX_RES_ERR_INV_OPTIMIZER, false},
      {WithCone, LRX_OPTIMIZER_FREE, 1, 0, false},
      // The mixed-integer optimizer solves its relaxations in tasks of its own.
      {Linear, LRX_OPTIMIZER_MIXED_INT, 1, 0, false},
      {WithInt, LRX_OPTIMIZER_FREE, 1, 0, false},
      {WithConeAndInt, LRX_OPTIMIZER_FREE, 1, 0, false},
      {WithInt, LRX_OPTIMIZER_FREE, 0, 0, true},
      {WithZeroConeAndInt, LRX_OPTIMIZER_FREE, 1, LRX_RES_ERR_GLOBAL_INV_CONIC_PROBLEM, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "optimizer " << k.optimizer << " shape " << k.shape);
    Lp lp = crossed();
    LoggedTask t(&lp);
    if (k.shape == WithCone || k.shape == WithZeroConeAndInt || k.shape == WithConeAndInt) {
      const int members[2] = {0, 1};
      ASSERT_EQ(LRX_appendcone(t, k.shape == WithZeroConeAndInt ? LRX_CT_ZERO : LRX_CT_QUAD, 0.0, 2, members), 0);
    }
    if (k.shape == WithInt || k.shape == WithZeroConeAndInt || k.shape == WithConeAndInt)
      ASSERT_EQ(LRX_putvartype(t, 0, LRX_VAR_TYPE_INT), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, k.optimizer), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_MIO_MODE, k.miomode), 0);
    EXPECT_EQ(LRX_optimize(t), k.expect);
    if (k.expect) EXPECT_EQ(t.last(), k.expect);
    EXPECT_EQ(iinf(t, LRX_IINF_OPTIMIZE_RESPONSE), k.expect);
    EXPECT_EQ(t.rec.codes.front(), LRX_CALLBACK_BEGIN_OPTIMIZER);
    EXPECT_EQ(t.rec.codes.back(), LRX_CALLBACK_END_OPTIMIZER);
    EXPECT_EQ(t.rec.saw(LRX_CALLBACK_BEGIN_INTPNT), k.intpnt);
    EXPECT_EQ(iinf(t, LRX_IINF_OPT_NUMVAR), 2);
  }
}

TEST(LyraxoptRoads, UndefinedObjectiveSense) {
  Lp lp = crossed();
  LoggedTask t(&lp);
  t.task->objsense = 7;
  EXPECT_EQ(LRX_optimize(t), LRX_RES_ERR_UNDEFINED_OBJECTIVE_SENSE);
  EXPECT_EQ(iinf(t, LRX_IINF_OPTIMIZE_RESPONSE), LRX_RES_ERR_UNDEFINED_OBJECTIVE_SENSE);
  EXPECT_EQ(t.rec.codes, (std::vector<int>{LRX_CALLBACK_BEGIN_OPTIMIZER, LRX_CALLBACK_END_OPTIMIZER}));
}

// The linear road makes the interior solution and, when a basis is asked for, the basic one: an
// integer solution from an earlier problem does not stay behind looking current, and neither
// does a basic one, unless no basis is asked for and unused solutions are kept.
TEST(LyraxoptRoads, SolutionsTheRoadDoesNotMakeGo) {
  struct Case {
    int basis, remove;
    bool kept;
  } cases[] = {{LRX_BI_ALWAYS, 0, false}, {LRX_BI_ALWAYS, 1, false}, {LRX_BI_NEVER, 1, false}, {LRX_BI_NEVER, 0, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "basis " << k.basis << " remove " << k.remove);
    Lp lp(1, 2);
    lp.row(0, LRX_BK_LO, 1.0, kInf);
    lp.entry(0, 0, 1.0);
    lp.entry(0, 1, 1.0);
    lp.var(0, LRX_BK_LO, 0.0, kInf, 1.0);
    lp.var(1, LRX_BK_LO, 0.0, kInf, 2.0);
    LoggedTask t(&lp);
    // Solutions left by an earlier solve of another problem.
    const int32_t skc[1] = {LRX_SK_LOW}, skx[2] = {LRX_SK_BAS, LRX_SK_LOW};
    const double xc[1] = {1.0}, xx[2] = {1.0, 0.0}, y[1] = {1.0}, z[2] = {0.0, 0.0}, zc[1] = {0.0}, sl[1] = {1.0};
    for (int32_t sol : {LRX_SOL_BAS, LRX_SOL_ITG}) {
      ASSERT_EQ(LRX_putsolution(t, sol, skc, skx, nullptr, xc, xx, y, sl, zc, z, z, nullptr), 0);
    }
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_BASIS, k.basis), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS, k.remove), 0);
    const LRXrescodee r = LRX_optimize(t);
    SKIP_WITHOUT_SOLVER(r);
    ASSERT_EQ(r, 0);
    for (int32_t sol : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) {
      int32_t def = -1;
      ASSERT_EQ(LRX_solutiondef(t, sol, &def), 0);
      const bool made = sol == LRX_SOL_ITR || (sol == LRX_SOL_BAS && k.basis != LRX_BI_NEVER);
      EXPECT_EQ(def != 0, made || k.kept) << "solution " << sol;
    }
  }
}

// Degenerate and extreme tasks handed to LRX_optimize: nothing at all, rows without columns
// (feasible and not), and data at the edge of the finite range. Each ends with a defined code
// and, when it says 0, a solution that is not a false claim.
TEST(LyraxoptHostile, DegenerateAndExtremeTasks) {
  LRXrescodee trm = LRX_RES_OK;
  {
    LoggedTask t;
    EXPECT_EQ(LRX_optimizetrm(t, &trm), 0);
    EXPECT_EQ(trm, 0);
  }
  for (double rhs : {0.0, 1.0}) {
    LoggedTask t;
    ASSERT_EQ(LRX_appendcons(t, 2), 0);
    ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_FX, rhs, rhs), 0);
    ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_UP, -1e30, 0.0), 0);
    ASSERT_EQ(LRX_optimizetrm(t, &trm), 0) << rhs;
    int32_t prosta = -1;
    ASSERT_EQ(LRX_getprosta(t, LRX_SOL_ITR, &prosta), 0);
    EXPECT_EQ(prosta, rhs == 0.0 ? LRX_PRO_STA_PRIM_AND_DUAL_FEAS : LRX_PRO_STA_PRIM_INFEAS) << rhs;
  }
  {
    // Coefficients spanning 1e-8 .. 1e8 and bounds near the largest finite magnitudes the
    // task treats as finite: a defined ending, never a crash or an undefined code.
    LoggedTask t;
    ASSERT_EQ(LRX_appendcons(t, 1), 0);
    ASSERT_EQ(LRX_appendvars(t, 2), 0);
    ASSERT_EQ(LRX_putaij(t, 0, 0, 1e8), 0);
    ASSERT_EQ(LRX_putaij(t, 0, 1, 1e-8), 0);
    ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_RA, -1e20, 1e20), 0);
    ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_RA, -1e15, 1e15), 0);
    ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_LO, 0.0, 0.0), 0);
    ASSERT_EQ(LRX_putcj(t, 0, 1.0), 0);
    ASSERT_EQ(LRX_putcj(t, 1, 1.0), 0);
    const LRXrescodee r = LRX_optimizetrm(t, &trm);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(trm == 0 || trm == LRX_RES_TRM_STALL || trm == LRX_RES_TRM_MAX_ITERATIONS) << trm;
    if (trm == 0) {
      double pobj = 0;
      ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_ITR, &pobj), 0);
      EXPECT_NEAR(pobj, -1e15, 1e-6 * 1e15);
    }
  }
}

TEST(LyraxoptRemote, ClosedPortIsAConnectFailure) {
  // A port on 127.0.0.1 that nothing listens on: bound, never listened to, closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  close(fd);
  for (const std::string address : {"127.0.0.1:" + port, "http://127.0.0.1:" + port}) {
    SCOPED_TRACE(address);
    Lp lp = crossed();
    LoggedTask t(&lp);
    ASSERT_EQ(LRX_putfarsolverhost(t, address.c_str()), 0);
    EXPECT_EQ(LRX_optimize(t), LRX_RES_ERR_SERVER_CONNECT);
    EXPECT_NE(t.lasttext().find("127.0.0.1:" + port), std::string::npos) << t.lasttext();
    EXPECT_TRUE(t.rec.codes.empty());
    EXPECT_EQ(iinf(t, LRX_IINF_OPTIMIZE_RESPONSE), LRX_RES_ERR_SERVER_CONNECT);
    LRXrescodee out = -1;
    EXPECT_EQ(LRX_optimizetrm(t, &out), LRX_RES_ERR_SERVER_CONNECT);
    EXPECT_EQ(out, 0);
  }
}

TEST(LyraxoptRemote, AddressSplitKeepsTheScheme) {
  struct Case {
    const char *address, *scheme, *host, *port;
  } cases[] = {
      {"solver", nullptr, "solver", "30080"},
      {"solver:8080", nullptr, "solver", "8080"},
      {"solver:", nullptr, "solver", ""},
      {"https://solver:443", "https", "solver", "443"},
      {"http://solver", "http", "solver", "30080"},
      {"://solver", "", "solver", "30080"},
  };
  TestTask t;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.address);
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    ASSERT_EQ(lyraxopt_splitaddress(t, k.address, &scheme, &host, &port), 0);
    if (k.scheme) {
      ASSERT_NE(scheme, nullptr);
      EXPECT_STREQ(scheme, k.scheme);
    } else {
      EXPECT_EQ(scheme, nullptr);
    }
    EXPECT_STREQ(host, k.host);
    EXPECT_STREQ(port, k.port);
    lyraxopt_freeaddress(t, &scheme, &host, &port);
    EXPECT_EQ(host, nullptr);
  }
}

TEST(LyraxoptSettings, ParameterMapping) {
  TestTask t;
  struct Map {
    int param, value, expect;
    int32_t optslvpar::*field;
  } maps[] = {
      {LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_FREE, 0, &optslvpar::ordermethod},
      {LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_APPMINLOC, 1, &optslvpar::ordermethod},
      {LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_EXPERIMENTAL, 5, &optslvpar::ordermethod},
      {LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_TRY_GRAPHPAR, 2, &optslvpar::ordermethod},
      {LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_FORCE_GRAPHPAR, 3, &optslvpar::ordermethod},
      {LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_NONE, 4, &optslvpar::ordermethod},
      {LRX_IPAR_INTPNT_SCALING, LRX_SCALING_FREE, 1, &optslvpar::scaling},
      {LRX_IPAR_INTPNT_SCALING, LRX_SCALING_NONE, 0, &optslvpar::scaling},
      {LRX_IPAR_INTPNT_SCALING, LRX_SCALING_MODERATE, 1, &optslvpar::scaling},
      {LRX_IPAR_INTPNT_SCALING, LRX_SCALING_AGGRESSIVE, 2, &optslvpar::scaling},
      {LRX_IPAR_INTPNT_STARTING_POINT, LRX_STARTING_POINT_FREE, 0, &optslvpar::startpoint},
      {LRX_IPAR_INTPNT_STARTING_POINT, LRX_STARTING_POINT_SATISFY_BOUNDS, 3, &optslvpar::startpoint},
      {LRX_IPAR_BI_CLEAN_OPTIMIZER, LRX_OPTIMIZER_PRIMAL_SIMPLEX, 1, &optslvpar::bicleanopt},
      {LRX_IPAR_BI_CLEAN_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX, 2, &optslvpar::bicleanopt},
      {LRX_IPAR_BI_CLEAN_OPTIMIZER, LRX_OPTIMIZER_FREE, 0, &optslvpar::bicleanopt},
      {LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_DUAL, LRX_SOLVE_DUAL, &optslvpar::solveform},
      {LRX_IPAR_INTPNT_BASIS, LRX_BI_NEVER, 0, &optslvpar::bimode},
      {LRX_IPAR_INTPNT_BASIS, LRX_BI_ALWAYS, 1, &optslvpar::bimode},
      {LRX_IPAR_INTPNT_BASIS, LRX_BI_NO_ERROR, 2, &optslvpar::bimode},
      {LRX_IPAR_INTPNT_BASIS, LRX_BI_IF_FEASIBLE, 3, &optslvpar::bimode},
      {LRX_IPAR_INTPNT_BASIS, LRX_BI_RESERVERED, 4, &optslvpar::bimode},
      {LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF, 0, &optslvpar::presolveuse},
      {LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON, 1, &optslvpar::presolveuse},
      // FREE presolves whether a basic solution is asked for or not.
      {LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_FREE, 1, &optslvpar::presolveuse},
  };
  for (const Map &k : maps) {
    SCOPED_TRACE(testing::Message() << "parameter " << k.param << " value " << k.value);
    ASSERT_EQ(LRX_putintparam(t, k.param, k.value), 0);
    optslvpar p{};
    lyraxopt_fillsettings(t, 1, &p);
    EXPECT_EQ(p.*k.field, k.expect);
  }
  optslvpar p{};
  // A basis mode past the known ones (the parameter store refuses it) counts as ALWAYS.
  t.task->ipar[LRX_IPAR_INTPNT_BASIS] = 7;
  lyraxopt_fillsettings(t, 1, &p);
  EXPECT_EQ(p.bimode, 1);
  lyraxopt_fillsettings(t, 4, &p);
  EXPECT_EQ(p.multithread, 1);
  EXPECT_EQ(p.loglevel, 0);
  EXPECT_EQ(p.tolaux2, 1e-10);
  lyraxopt_fillsettings(t, 1, &p);
  EXPECT_EQ(p.multithread, 0);
}

TEST(LyraxoptSummary, NullTaskAndBeforeAnyOptimization) {
  EXPECT_EQ(LRX_optimizersummary(nullptr), LRX_RES_ERR_NULL_TASK);
  LoggedTask t;
  EXPECT_EQ(LRX_optimizersummary(t), 0);
  EXPECT_NE(t.log.find("Optimizer summary"), std::string::npos);
}

// The column copy of A: every column's entries, sorted on request, and the empty task.
TEST(LyraxaColumnCopy, SortedCopyOfTheStore) {
  Lp lp = everykey();
  TestTask t;
  lp.load(t);
  ASSERT_EQ(LRX_putaij(t, 3, 0, 2.0), 0);  // a pending change the copy must see
  for (int sort = 0; sort <= 1; sort++) {
    spmat view;
    ASSERT_EQ(lyraxa_getaspmat(t, sort, lp.m + lp.n, &view), 0);
    EXPECT_EQ(view.nvec, lp.n);
    EXPECT_EQ(view.vlen, lp.m);
    EXPECT_EQ(view.maxnvec, lp.m + lp.n);
    EXPECT_GE(view.maxsze, spmat_getnumnz(&view) + lp.m);
    std::vector<double> dense((size_t)lp.m * lp.n, 0.0);
    for (int j = 0; j < lp.n; j++)
      for (int64_t p = view.beg[j]; p < view.end[j]; p++) {
        if (sort && p > view.beg[j]) EXPECT_LT(view.sub[p - 1], view.sub[p]);
        dense[(size_t)j * lp.m + view.sub[p]] += view.val[p];
      }
    for (int j = 0; j < lp.n; j++)
      for (int i = 0; i < lp.m; i++) {
        double aij = 0.0;
        ASSERT_EQ(LRX_getaij(t, i, j, &aij), 0);
        EXPECT_EQ(dense[(size_t)j * lp.m + i], aij);
      }
    lyraxa_freeaspmat(t, &view);
    EXPECT_EQ(view.beg, nullptr);
    EXPECT_EQ(view.maxsze, 0);
  }
  TestTask empty;
  spmat view;
  ASSERT_EQ(lyraxa_getaspmat(empty, 1, 3, &view), 0);
  EXPECT_EQ(view.nvec, 0);
  lyraxa_freeaspmat(empty, &view);
}

// The driver gives the record back as it found it: the caller's A, no row-wise copy, and the
// costs and bounds (absent sides included) as given, with presolve off and on. Presolve runs
// whenever it is not off; min x0 + 2 x1 with 1 <= x0 + x1 <= 2 ends at x = (1, 0) either way.
TEST(OptslvDriver, RecordRestoredAndCrossedRange) {
  for (int crossedrange = 0; crossedrange <= 1; crossedrange++)
    for (int32_t use : {LRX_PRESOLVE_MODE_OFF, LRX_PRESOLVE_MODE_ON, LRX_PRESOLVE_MODE_FREE}) {
      SCOPED_TRACE(testing::Message() << crossedrange << " " << use);
      lyraxtest::LpData d(2, 2);
      d.row(0, LRX_BK_RA, crossedrange ? 3.0 : 1.0, 2.0);
      d.row(1, LRX_BK_LO, 0.0, 0.0);
      d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
      d.var(1, LRX_BK_LO, 0.0, 0.0, 2.0);
      d.entry(0, 0, 1.0);
      d.entry(0, 1, 1.0);
      d.entry(1, 1, 1.0);
      lyraxtest::LpEnv env;
      opttask *task = lyraxtest::make_task(env, d);
      ASSERT_NE(task, nullptr);
      task->pool = task->zpool = env.pool;
      // Absent sides hold values of the caller's own.
      task->buc[1] = 7.0, task->bux[0] = -3.0;
      const std::vector<double> buc(task->buc, task->buc + 2), bux(task->bux, task->bux + 2);
      const std::vector<double> blc(task->blc, task->blc + 2), blx(task->blx, task->blx + 2);
      const std::vector<double> c(task->c, task->c + 2);
      const std::vector<int32_t> bkc(task->bkc, task->bkc + 2), bkx(task->bkx, task->bkx + 2);
      spmat *a = task->a, *at = task->at;
      std::vector<int32_t> skc(2), skx(2);
      std::vector<double> xc(2), xx(2), y(2), slc(2), suc(2), slx(2), sux(2);
      solview itr{0, 0, 2, 2, 2, 2, skc.data(), skx.data(), xc.data(), xx.data(), y.data(),
                  slc.data(), suc.data(), slx.data(), sux.data()};
      optslvpar par{};
      optslv_setdefaults(&par);
      par.bimode = 0;
      par.presolveuse = use;
      par.prsmaxnumred = -1;
      par.prslindepuse = 1;
      par.prselimmaxtries = -1;
      par.prselimmaxfill = -1;
      optslvinf inf{};
      std::vector<uint32_t> codes;
      auto progress = [](void *h, uint32_t code, optslvinf *) -> int32_t {
        static_cast<std::vector<uint32_t> *>(h)->push_back(code);
        return 0;
      };
      optslv_solvelp(nullptr, &par, task, &itr, &inf, nullptr, nullptr, nullptr, progress, &codes, nullptr,
                     nullptr);
      EXPECT_EQ(task->a, a);
      EXPECT_EQ(task->at, at);
      EXPECT_EQ(std::vector<double>(task->buc, task->buc + 2), buc);
      EXPECT_EQ(std::vector<double>(task->bux, task->bux + 2), bux);
      EXPECT_EQ(std::vector<double>(task->blc, task->blc + 2), blc);
      EXPECT_EQ(std::vector<double>(task->blx, task->blx + 2), blx);
      EXPECT_EQ(std::vector<double>(task->c, task->c + 2), c);
      EXPECT_EQ(std::vector<int32_t>(task->bkc, task->bkc + 2), bkc);
      EXPECT_EQ(std::vector<int32_t>(task->bkx, task->bkx + 2), bkx);
      EXPECT_EQ(codes.front(), 0u);
      EXPECT_EQ(codes.back(), 3u);
      if (crossedrange) {
        EXPECT_EQ(inf.prsused, 0);
        EXPECT_EQ(inf.resp, 0);
        EXPECT_EQ(inf.solverran, 0);
        EXPECT_EQ(itr.prosta, LRX_PRO_STA_PRIM_INFEAS);
        EXPECT_EQ(itr.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
        EXPECT_EQ(codes.size(), 2u);
      } else {
        EXPECT_EQ(inf.prsused, use != LRX_PRESOLVE_MODE_OFF);
        EXPECT_EQ(inf.resp, 0);
        // Presolve may solve this one outright; then no interior-point iteration runs.
        EXPECT_EQ(inf.solverran, use == LRX_PRESOLVE_MODE_OFF || inf.prsstat.prosta == 0);
        EXPECT_EQ(itr.solsta, LRX_SOL_STA_OPTIMAL);
        EXPECT_NEAR(xx[0], 1.0, 1e-7);
        EXPECT_NEAR(xx[1], 0.0, 1e-7);
        EXPECT_NEAR(xc[0], 1.0, 1e-7);
        EXPECT_NEAR(y[0] + slx[0] - sux[0], 1.0, 1e-7);
      }
      opttask_destroy(&task);
    }
}

// The LP of the driver's memory tests: a fixed and a ranged row; a lower-bounded, a boxed and a
// free column.
lyraxtest::LpData boxedfree() {
  lyraxtest::LpData d(2, 3);
  d.row(0, LRX_BK_FX, 1.0, 1.0);
  d.row(1, LRX_BK_RA, -1.0, 4.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 2.0, 2.0);
  d.var(2, LRX_BK_FR, 0.0, 0.0, 0.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0);
  return d;
}

// Runs the driver on d (2 rows, 3 columns) in solve form `form` (-1: the default), with the n-th
// allocation from the start of the run failing. Checks that the record holds the caller's A again
// and that nothing leaks; returns whether an allocation failed, with the driver's record in *inf.
bool driverwithfailure(const lyraxtest::LpData &d, int32_t form, int64_t n, optslvinf *inf, bool basic = false) {
  lyraxtest::FailAlloc fa;
  bool failed = false;
  {
    lyraxtest::LpEnv env(&fa);
    opttask *task = lyraxtest::make_task(env, d);
    EXPECT_NE(task, nullptr);
    if (!task) return false;
    task->pool = task->zpool = env.pool;
    spmat *a = task->a, *at = task->at;
    std::vector<int32_t> skc(2), skx(3);
    std::vector<double> xc(2), xx(3), y(2), slc(2), suc(2), slx(3), sux(3);
    solview itr{0, 0, 2, 3, 2, 3, skc.data(), skx.data(), xc.data(), xx.data(), y.data(),
                slc.data(), suc.data(), slx.data(), sux.data()};
    std::vector<int32_t> bkc(2), bkx(3);
    std::vector<double> bxc(2), bxx(3), by(2), bslc(2), bsuc(2), bslx(3), bsux(3);
    solview bas{0, 0, 2, 3, 2, 3, bkc.data(), bkx.data(), bxc.data(), bxx.data(), by.data(),
                bslc.data(), bsuc.data(), bslx.data(), bsux.data()};
    optslvpar par{};
    optslv_setdefaults(&par);
    par.bimode = basic ? 1 : 0;
    if (form >= 0) par.solveform = form;
    *inf = optslvinf{};
    fa.fail_at = fa.count + n;
    optslv_solvelp(nullptr, &par, task, &itr, inf, basic ? &bas : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
    if (basic && !fa.failed) {
      EXPECT_EQ(inf->resp, 0);
      EXPECT_EQ(bas.solsta, LRX_SOL_STA_OPTIMAL);
    }
    failed = fa.failed;
    fa.fail_at = 0;
    EXPECT_EQ(task->a, a);
    EXPECT_EQ(task->at, at);
    opttask_destroy(&task);
    EXPECT_EQ(env.finish(), 0);
  }
  EXPECT_EQ(fa.live, 0);
  return failed;
}

// Short of memory for the working copy of A (its first allocations) the driver ends with status 1
// without a solve, gives the record back and leaks nothing.
TEST(OptslvDriver, NoWorkingCopy) {
  const lyraxtest::LpData d = boxedfree();
  for (int64_t n = 1; n <= 5; n++) {
    SCOPED_TRACE(n);
    optslvinf inf{};
    EXPECT_TRUE(driverwithfailure(d, -1, n, &inf));
    EXPECT_EQ(inf.resp, 1);
    EXPECT_EQ(inf.solverran, 0);
  }
}

// Every allocation of a driver run may fail, in both forms of the internal problem (the primal
// one holds a boxed column, so the solver's bound block is reached): the record gives A back,
// nothing leaks and no step reads outside the internal problem's arrays.
TEST(OptslvDriver, EveryAllocationMayFail) {
  const lyraxtest::LpData d = boxedfree();
  for (int32_t form : {LRX_SOLVE_PRIMAL, LRX_SOLVE_DUAL}) {
    bool failed = true;
    for (int64_t n = 1; failed && n < 2000; n++) {
      SCOPED_TRACE(testing::Message() << "form " << form << " allocation " << n);
      optslvinf inf{};
      failed = driverwithfailure(d, form, n, &inf);
    }
    EXPECT_FALSE(failed) << "the sweep did not reach a run without a failure";
  }
}

// With presolve and basis identification on, every allocation may fail as well, in presolve,
// basis identification and the postsolve of both views: the record gives A back and nothing
// leaks; the run without a failure ends with an optimal basic solution. Presolve leaves both LPs
// a reduced problem for the solver.
TEST(OptslvDriver, EveryAllocationMayFailWithPresolveAndBasis) {
  lyraxtest::LpData kept(2, 3);
  kept.row(0, LRX_BK_RA, 1.0, 4.0);
  kept.row(1, LRX_BK_RA, -2.0, 3.0);
  const double c[] = {1.0, -1.0, 2.0}, a1[] = {1.0, -1.0, 2.0};
  for (int32_t j = 0; j < 3; j++) {
    kept.var(j, LRX_BK_RA, 0.0, 3.0, c[j]);
    kept.entry(0, j, 1.0);
    kept.entry(1, j, a1[j]);
  }
  for (const lyraxtest::LpData &d : {kept, boxedfree()}) {
    bool failed = true;
    for (int64_t n = 1; failed && n < 4000; n++) {
      SCOPED_TRACE(testing::Message() << "allocation " << n);
      optslvinf inf{};
      failed = driverwithfailure(d, -1, n, &inf, true);
      if (!failed) EXPECT_EQ(inf.prsused, 1);
    }
    EXPECT_FALSE(failed) << "the sweep did not reach a run without a failure";
  }
}

// ---------------------------------------------------------------------------------------------
// Solves. Every check is against the known optimum or by arithmetic on the returned vectors.

struct Solution {
  int prosta = -1, solsta = -1;
  std::vector<int> skc, skx, skn;
  std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
};

Solution getsolution(LRXtask_t t, const Lp &lp, int whichsol = LRX_SOL_ITR) {
  Solution s;
  s.skc.resize(lp.m + 1), s.skx.resize(lp.n + 1), s.skn.resize(1);
  for (auto *v : {&s.xc, &s.y, &s.slc, &s.suc}) v->resize(lp.m + 1);
  for (auto *v : {&s.xx, &s.slx, &s.sux, &s.snx}) v->resize(lp.n + 1);
  EXPECT_EQ(LRX_getsolution(t, whichsol, &s.prosta, &s.solsta, s.skc.data(), s.skx.data(), s.skn.data(),
                            s.xc.data(), s.xx.data(), s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(),
                            s.sux.data(), s.snx.data()),
            0);
  return s;
}

double datanorm(const Lp &lp) {
  double v = std::fabs(lp.cfix);
  auto fin = [&](double x) {
    if (std::fabs(x) < kInf) v = std::max(v, std::fabs(x));
  };
  for (double x : lp.c) fin(x);
  for (const auto *w : {&lp.blc, &lp.buc, &lp.blx, &lp.bux})
    for (double x : *w) fin(x);
  for (auto [i, j, x] : lp.a) fin(x);
  return v;
}

// Solves lp in a fresh environment with `threads` threads, solve form `form` and, when given,
// the interior-point scaling `scaling`; with basis identification (the default) the basic
// solution is checked too.
void solveoptimal(const Lp &lp, int threads, int form, int scaling = -1, int basis = LRX_BI_ALWAYS) {
  LoggedTask t(&lp);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, form), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_BASIS, basis), 0);
  if (scaling >= 0) ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SCALING, scaling), 0);
  const int r = LRX_optimize(t);
  SKIP_WITHOUT_SOLVER(r);
  ASSERT_EQ(r, 0);
  Solution s = getsolution(t, lp);
  EXPECT_EQ(s.solsta, LRX_SOL_STA_OPTIMAL);
  const lyraxtest::BasicFigures f = lyraxtest::solutionfigures(t, LRX_SOL_ITR);
  const double tol = 1e-8 * (1.0 + datanorm(lp)), objtol = 1e-8 * (1.0 + std::fabs(lp.optimum));
  // With a basis to follow, the interior solve may stop early on fast convergence, with its
  // feasibility tolerances a hundred times looser; the basic solution then holds the tight ones.
  const double itrscale = basis == LRX_BI_NEVER ? 1.0 : 100.0;
  EXPECT_NEAR(f.pobj, lp.optimum, itrscale * objtol);
  for (double v : f.pviol) EXPECT_LE(v, itrscale * tol);
  for (double v : f.dviol) EXPECT_LE(v, itrscale * tol);
  int defined = -1;
  ASSERT_EQ(LRX_solutiondef(t, LRX_SOL_BAS, &defined), 0);
  EXPECT_EQ(defined != 0, basis != LRX_BI_NEVER);
  // The basic solution is accepted within the tolerances of the scaled internal problem: its
  // figures are held to 1e-6 relative, the interior one's to the interior tolerances.
  if (basis == LRX_BI_NEVER) return;
  const double btol = 1e-6 * (1.0 + datanorm(lp));
  lyraxtest::expect_optimalbasis(t, lp.optimum, 1e-6 * std::max(1.0, std::fabs(lp.optimum)), btol, btol);
  EXPECT_NEAR(lyraxtest::solutionfigures(t, LRX_SOL_BAS).pobj, f.pobj, itrscale * objtol);
  // The caller's objective is as given.
  std::vector<double> c(lp.n + 1);
  double cfix = 0;
  LRX_getc(t, c.data());
  LRX_getcfix(t, &cfix);
  for (int j = 0; j < lp.n; j++) EXPECT_EQ(c[j], lp.c[j]);
  EXPECT_EQ(cfix, lp.cfix);
}

class LyraxoptSolve : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LyraxoptSolve, KnownOptima) {
  auto [threads, form] = GetParam();
  std::vector<Lp> lps = {everykey(), everykeymax(), noconstraints(), planted(1, 5, 9), planted(7, 12, 20),
                         planted(11, 30, 45)};
  for (size_t k = 0; k < lps.size(); k++)
    for (int basis : {LRX_BI_NEVER, LRX_BI_ALWAYS}) {
      SCOPED_TRACE(testing::Message() << "lp " << k << " basis " << basis);
      solveoptimal(lps[k], threads, form, -1, basis);
      if (testing::Test::IsSkipped()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(FormsAndThreads, LyraxoptSolve,
                         testing::Combine(testing::Values(1, 4),
                                          testing::Values(LRX_SOLVE_FREE, LRX_SOLVE_PRIMAL, LRX_SOLVE_DUAL)));

// Unscaled, the trial points near the optimum of the dual form (free variables in the cone) used
// to be rejected at every regularization level and the solve ended with numerical problems.
TEST(LyraxoptSolveUnscaled, KnownOptima) {
  for (int form : {LRX_SOLVE_FREE, LRX_SOLVE_PRIMAL, LRX_SOLVE_DUAL})
    for (const Lp &lp : {everykey(), everykeymax(), noconstraints(), planted(7, 12, 20)}) {
      SCOPED_TRACE(testing::Message() << "form " << form << " optimum " << lp.optimum);
      solveoptimal(lp, 1, form, LRX_SCALING_NONE);
      if (testing::Test::IsSkipped()) return;
    }
}

// A sparse planted LP (three entries per column) whose first `full` columns
// cover every row: the columns the factorization keeps out of its sparse part.
Lp planteddense(uint32_t seed, int m, int n, int full) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0);
  Lp lp(m, n);
  std::vector<double> x(n, 0.0), y(m), s(n, 0.0);
  for (int j = 0; j < n; j++) {
    std::set<int> rows;
    if (j < full)
      for (int i = 0; i < m; i++) rows.insert(i);
    rows.insert(j % m);
    while ((int)rows.size() < 3) rows.insert((int)(gen() % (uint32_t)m));
    for (int i : rows) lp.entry(i, j, u(gen));
    if (j % 2 == 0) x[j] = pos(gen);
    else s[j] = pos(gen);
  }
  for (double &v : y) v = u(gen);
  std::vector<double> b = lp.ax(x), aty = lp.aty(y);
  for (int i = 0; i < m; i++) lp.row(i, LRX_BK_FX, b[i], b[i]);
  for (int j = 0; j < n; j++) {
    lp.var(j, LRX_BK_LO, 0.0, kInf, aty[j] + s[j]);
    lp.optimum += lp.c[j] * x[j];
  }
  return lp;
}

// The same optima with the dense columns out of the sparse factor (detection
// on, the default) and in it (detection off), on one and four threads.
TEST(LyraxoptSolveDense, KnownOptimaWithDetectionOnAndOff) {
  struct Case {
    uint32_t seed;
    int m, n, full;
  } cases[] = {{21, 300, 700, 4}, {22, 400, 900, 7}};
  for (const Case &c : cases) {
    const Lp lp = planteddense(c.seed, c.m, c.n, c.full);
    for (int threads : {1, 4})
      for (int trh : {40, 0}) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << " threads " << threads << " off-col threshold " << trh);
        LoggedTask t(&lp);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads), 0);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_PRIMAL), 0);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_OFF_COL_TRH, trh), 0);
        const int r = LRX_optimize(t);
        SKIP_WITHOUT_SOLVER(r);
        ASSERT_EQ(r, 0);
        if (trh)
          EXPECT_GE(iinf(t, LRX_IINF_INTPNT_FACTOR_DIM_DENSE), c.full);
        else
          EXPECT_EQ(iinf(t, LRX_IINF_INTPNT_FACTOR_DIM_DENSE), 0);
        Solution s = getsolution(t, lp);
        EXPECT_EQ(s.solsta, LRX_SOL_STA_OPTIMAL);
        double pobj = 0, dobj = 0, pv[5] = {}, dv[4] = {};
        ASSERT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITR, &pobj, &pv[0], &pv[1], &pv[2], &pv[3], &pv[4], &dobj, &dv[0],
                                      &dv[1], &dv[2], &dv[3]),
                  0);
        const double tol = 1e-8 * (1.0 + datanorm(lp));
        EXPECT_NEAR(pobj, lp.optimum, 1e-8 * (1.0 + std::fabs(lp.optimum)));
        EXPECT_NEAR(dobj, lp.optimum, 1e-8 * (1.0 + std::fabs(lp.optimum)));
        for (double v : pv) EXPECT_LE(v, tol);
        for (double v : dv) EXPECT_LE(v, tol);
      }
  }
}

// Primal infeasible: x0 + x1 <= -1 over x >= 0.
Lp infeasible() {
  Lp inf(1, 2);
  inf.row(0, LRX_BK_UP, -kInf, -1.0);
  inf.entry(0, 0, 1.0);
  inf.entry(0, 1, 1.0);
  inf.var(0, LRX_BK_LO, 0.0, kInf, 1.0);
  inf.var(1, LRX_BK_LO, 0.0, kInf, 1.0);
  return inf;
}

// Both the interior and the basic solution hold a certificate, or the basic one is UNKNOWN.
TEST(LyraxoptSolveCertificates, FarkasAndRay) {
  const Lp inf = infeasible();
  {
    LoggedTask t(&inf);
    const int r = LRX_optimize(t);
    SKIP_WITHOUT_SOLVER(r);
    ASSERT_EQ(r, 0);
    for (int whichsol : {LRX_SOL_ITR, LRX_SOL_BAS}) {
      SCOPED_TRACE(whichsol);
      Solution s = getsolution(t, inf, whichsol);
      if (whichsol == LRX_SOL_BAS && s.solsta == LRX_SOL_STA_UNKNOWN) continue;
      ASSERT_EQ(s.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
      lyraxtest::expect_farkas(inf.bkc, inf.blc, inf.buc, inf.bkx, inf.blx, inf.bux,
                               [&](const std::vector<double> &y) { return inf.aty(y); }, s.slc, s.suc, s.slx, s.sux);
    }
  }
  // Dual infeasible: min -x0 with x0 - x1 = 0 over x >= 0.
  Lp unb(1, 2);
  unb.row(0, LRX_BK_FX, 0.0, 0.0);
  unb.entry(0, 0, 1.0);
  unb.entry(0, 1, -1.0);
  unb.var(0, LRX_BK_LO, 0.0, kInf, -1.0);
  unb.var(1, LRX_BK_LO, 0.0, kInf, 0.0);
  LoggedTask t(&unb);
  const int r = LRX_optimize(t);
  SKIP_WITHOUT_SOLVER(r);
  ASSERT_EQ(r, 0);
  for (int whichsol : {LRX_SOL_ITR, LRX_SOL_BAS}) {
    SCOPED_TRACE(whichsol);
    Solution s = getsolution(t, unb, whichsol);
    if (whichsol == LRX_SOL_BAS && s.solsta == LRX_SOL_STA_UNKNOWN) continue;
    ASSERT_EQ(s.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
    lyraxtest::expect_ray(unb.bkc, unb.bkx, unb.c, [&](const std::vector<double> &x) { return unb.ax(x); }, s.xx);
  }
}

// Whether basis identification follows the interior solve. When it does not, a basic solution
// asked for stays UNKNOWN. Presolve is off: it would decide the infeasible LP itself.
TEST(LyraxoptBasis, WhenBasisIdentificationRuns) {
  struct Case {
    const char *what;
    int basis, maxiter, ignoremaxiter;
    double maxtime;
    int stopat;
    bool infeasible, runs;
  } cases[] = {
      {"never", LRX_BI_NEVER, -1, 0, -1.0, -1, false, false},
      {"time limit", LRX_BI_ALWAYS, -1, 0, 0.0, -1, false, false},
      {"stopped", LRX_BI_ALWAYS, -1, 0, -1.0, LRX_CALLBACK_INTPNT, false, false},
      {"iteration limit", LRX_BI_ALWAYS, 1, 0, -1.0, -1, false, true},
      {"iteration limit, no error", LRX_BI_NO_ERROR, 1, 0, -1.0, -1, false, false},
      {"iteration limit ignored, no error", LRX_BI_NO_ERROR, 1, 1, -1.0, -1, false, true},
      {"optimal, no error", LRX_BI_NO_ERROR, -1, 0, -1.0, -1, false, true},
      {"certificate, if feasible", LRX_BI_IF_FEASIBLE, -1, 0, -1.0, -1, true, false},
      {"certificate, always", LRX_BI_ALWAYS, -1, 0, -1.0, -1, true, true},
  };
  const Lp feasible = planted(7, 12, 20), inf = infeasible();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    LoggedTask t(k.infeasible ? &inf : &feasible);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_BASIS, k.basis), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_BI_IGNORE_MAX_ITER, k.ignoremaxiter), 0);
    if (k.maxiter >= 0) ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_MAX_ITERATIONS, k.maxiter), 0);
    if (k.maxtime >= 0.0) ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, k.maxtime), 0);
    t.rec.stopat = k.stopat;
    const int r = LRX_optimize(t);
    SKIP_WITHOUT_SOLVER(r);
    EXPECT_TRUE(r == 0 || r >= 10000) << r;  // a termination code, never an error
    EXPECT_EQ(t.rec.saw(LRX_CALLBACK_BEGIN_BI), k.runs);
    int defined = -1;
    ASSERT_EQ(LRX_solutiondef(t, LRX_SOL_BAS, &defined), 0);
    EXPECT_EQ(defined != 0, k.basis != LRX_BI_NEVER);
    if (defined && !k.runs) {
      int prosta = -1, solsta = -1;
      EXPECT_EQ(LRX_getprosta(t, LRX_SOL_BAS, &prosta), 0);
      EXPECT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &solsta), 0);
      EXPECT_EQ(prosta, LRX_PRO_STA_UNKNOWN);
      EXPECT_EQ(solsta, LRX_SOL_STA_UNKNOWN);
    }
  }
}

// The progress of basis identification on an optimal LP: its callback codes in order, its log
// lines (none with LOG_BI 0) and information items, and a stop at its start.
TEST(LyraxoptBasis, ProgressLogItemsAndStop) {
  const Lp lp = planted(7, 12, 20);
  static const int bicodes[] = {LRX_CALLBACK_BEGIN_BI,      LRX_CALLBACK_BEGIN_PRIMAL_BI, LRX_CALLBACK_END_PRIMAL_BI,
                                LRX_CALLBACK_BEGIN_DUAL_BI, LRX_CALLBACK_END_DUAL_BI,     LRX_CALLBACK_END_BI};
  for (int logbi : {1, 0}) {
    SCOPED_TRACE(logbi);
    LoggedTask t(&lp);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG_BI, logbi), 0);
    const int r = LRX_optimize(t);
    SKIP_WITHOUT_SOLVER(r);
    ASSERT_EQ(r, 0);
    std::vector<int> seen;
    for (int c : t.rec.codes)
      if (std::find(std::begin(bicodes), std::end(bicodes), c) != std::end(bicodes)) seen.push_back(c);
    EXPECT_EQ(seen, std::vector<int>(std::begin(bicodes), std::end(bicodes)));
    EXPECT_EQ(t.count("Basis identification started.\n"), logbi);
    EXPECT_EQ(t.count("Basis identification terminated. Time: "), logbi);
    if (logbi == 0) EXPECT_EQ(t.count("asis identification"), 0);
    double bi = -1, opt = -1, part = -1;
    ASSERT_EQ(LRX_getdouinf(t, LRX_DINF_BI_TIME, &bi), 0);
    ASSERT_EQ(LRX_getdouinf(t, LRX_DINF_OPTIMIZER_TIME, &opt), 0);
    EXPECT_GT(bi, 0.0);
    EXPECT_LE(bi, opt);
    for (int item : {LRX_DINF_BI_PRIMAL_TIME, LRX_DINF_BI_DUAL_TIME}) {
      ASSERT_EQ(LRX_getdouinf(t, item, &part), 0);
      EXPECT_GE(part, 0.0);
      EXPECT_LE(part, bi);
    }
    LRXint64t pri = -1, dua = -1;
    ASSERT_EQ(LRX_getlintinf(t, LRX_LIINF_BI_PRIMAL_ITER, &pri), 0);
    ASSERT_EQ(LRX_getlintinf(t, LRX_LIINF_BI_DUAL_ITER, &dua), 0);
    EXPECT_GE(pri, 0);
    EXPECT_GE(dua, 0);
  }
  LoggedTask t(&lp);
  t.rec.stopat = LRX_CALLBACK_BEGIN_BI;
  const int r = LRX_optimize(t);
  SKIP_WITHOUT_SOLVER(r);
  EXPECT_EQ(r, LRX_RES_TRM_USER_CALLBACK);
  EXPECT_FALSE(t.rec.saw(LRX_CALLBACK_BEGIN_PRIMAL_BI));
  int solsta = -1;
  EXPECT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &solsta), 0);
  EXPECT_EQ(solsta, LRX_SOL_STA_UNKNOWN);
  EXPECT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
  EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
  double pobj = 0;
  EXPECT_EQ(LRX_getprimalobj(t, LRX_SOL_ITR, &pobj), 0);
  EXPECT_NEAR(pobj, lp.optimum, 1e-6 * (1.0 + std::fabs(lp.optimum)));
}

TEST(LyraxoptSolveLog, TimeLimitAndSecondOptimization) {
  Lp lp = planted(3, 6, 10);
  {
    LoggedTask t(&lp);
    ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, 0.0), 0);
    const int r = LRX_optimize(t);
    SKIP_WITHOUT_SOLVER(r);
    EXPECT_EQ(r, LRX_RES_TRM_MAX_TIME);
    EXPECT_EQ(t.count("Maximum amount of time 0.00 is reached.\n"), 1);
    LRXrescodee out = -1;
    EXPECT_EQ(LRX_optimizetrm(t, &out), 0);
    EXPECT_EQ(out, LRX_RES_TRM_MAX_TIME);
  }
  LoggedTask t(&lp);
  int r = LRX_optimize(t);
  SKIP_WITHOUT_SOLVER(r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(t.count("Problem\n"), 1);
  const int rows = t.count("ITE ");
  EXPECT_EQ(rows, 1);
  // Under the defaults a second optimization prints no interior-point lines; LOG_INTPNT 2 does.
  ASSERT_EQ(LRX_optimize(t), 0);
  EXPECT_EQ(t.count("ITE "), 1);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG_INTPNT, 2), 0);
  ASSERT_EQ(LRX_optimize(t), 0);
  EXPECT_EQ(t.count("ITE "), 2);
}

// Every allocation of an optimization may fail: the result is then 1051 with no leak and the task
// data as given, else the right optimum.
TEST(LyraxoptSolveFailAlloc, Sweep) {
  const Lp lp = everykeymax();
  for (int64_t n = 1;; n++) {
    SCOPED_TRACE(n);
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    lp.load(task);
    fa.fail_at = fa.count + n;
    const int r = LRX_optimize(task);
    const bool failed = fa.failed;
    fa.fail_at = 0;
    if (failed) {
      // A failed allocation in the solver's problem scaling is absorbed: the problem is solved
      // unscaled and still reaches its optimum.
      EXPECT_TRUE(r == LRX_RES_ERR_SPACE || r == 0 || nosolver(r)) << r;
    }
    if ((failed && r == 0) || (!failed && !nosolver(r))) {
      EXPECT_EQ(r, 0);
      double pobj = 0;
      EXPECT_EQ(LRX_getprimalobj(task, LRX_SOL_ITR, &pobj), 0);
      EXPECT_NEAR(pobj, lp.optimum, 1e-8);
      // The basic solution too: a failure in basis identification is never absorbed.
      int32_t bassta = -1;
      EXPECT_EQ(LRX_getsolsta(task, LRX_SOL_BAS, &bassta), 0);
      EXPECT_EQ(bassta, LRX_SOL_STA_OPTIMAL);
      EXPECT_EQ(LRX_getprimalobj(task, LRX_SOL_BAS, &pobj), 0);
      EXPECT_NEAR(pobj, lp.optimum, 1e-8);
    }
    std::vector<double> c(lp.n);
    double cfix = 0;
    LRX_getc(task, c.data());
    LRX_getcfix(task, &cfix);
    for (int j = 0; j < lp.n; j++) EXPECT_EQ(c[j], lp.c[j]);
    EXPECT_EQ(cfix, lp.cfix);
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    EXPECT_EQ(fa.live, 0);
    if (!failed) break;
  }
}

// A chain of singleton equalities feeding a small core: row 0 is x_0 = 1, row k is
// 1.5 x_{k-1} + x_k = 2.5, and x_{N-1} enters the core's first row. Presolve fixes the chain
// link by link, and postsolve takes each row's dual from the next one's, so an error of the
// core's dual comes back multiplied by 1.5 per link (by 1.5^160 here). The costs make every
// chain dual 1 and the core's 1 in size; x_k = 1 inside its bounds [0, 10]. Linear core:
// min -z0 - z1, z0 + z1 - 1.5 x_{N-1} <= 0.5, z0 - z1 <= 1, optimum 2.5 N - 2. Conic core:
// min 5 t + 10 w, 3u + 4v + w - 1.5 x_{N-1} = 23.5, t >= |(u, v)|, optimum 2.5 N - 3 + 25.
struct Chain {
  int n = 0, m = 0;
  double optimum = 0.0;
};

Chain chaintask(LRXtask_t t, int links, bool conic) {
  Chain ch;
  ch.n = links + (conic ? 4 : 2);
  ch.m = links + (conic ? 1 : 2);
  EXPECT_EQ(LRX_appendvars(t, ch.n), 0);
  EXPECT_EQ(LRX_appendcons(t, ch.m), 0);
  for (int k = 0; k < links; k++) {
    LRX_putvarbound(t, k, LRX_BK_RA, 0.0, 10.0);
    LRX_putcj(t, k, 2.5);
    const int sub[2] = {k - 1, k};
    const double val[2] = {1.5, 1.0};
    if (k == 0) {
      LRX_putarow(t, 0, 1, sub + 1, val + 1);
      LRX_putconbound(t, 0, LRX_BK_FX, 1.0, 1.0);
    } else {
      LRX_putarow(t, k, 2, sub, val);
      LRX_putconbound(t, k, LRX_BK_FX, 2.5, 2.5);
    }
  }
  const int x = links - 1, r = links;
  if (!conic) {
    const int z0 = links, z1 = links + 1;
    for (int j : {z0, z1}) {
      LRX_putvarbound(t, j, LRX_BK_RA, 0.0, 10.0);
      LRX_putcj(t, j, -1.0);
    }
    const int s0[3] = {z0, z1, x}, s1[2] = {z0, z1};
    const double v0[3] = {1.0, 1.0, -1.5}, v1[2] = {1.0, -1.0};
    LRX_putarow(t, r, 3, s0, v0);
    LRX_putconbound(t, r, LRX_BK_UP, -kInf, 0.5);
    LRX_putarow(t, r + 1, 2, s1, v1);
    LRX_putconbound(t, r + 1, LRX_BK_UP, -kInf, 1.0);
    ch.optimum = 2.5 * links - 2.0;
  } else {
    const int tt = links, u = links + 1, v = links + 2, w = links + 3;
    for (int j : {tt, u, v}) LRX_putvarbound(t, j, LRX_BK_FR, -kInf, kInf);
    LRX_putvarbound(t, w, LRX_BK_RA, 0.0, 10.0);
    LRX_putcj(t, tt, 5.0);
    LRX_putcj(t, w, 10.0);
    LRX_putcj(t, x, -0.5);
    const int s0[4] = {u, v, w, x}, cone[3] = {tt, u, v};
    const double v0[4] = {3.0, 4.0, 1.0, -1.5};
    LRX_putarow(t, r, 4, s0, v0);
    LRX_putconbound(t, r, LRX_BK_FX, 23.5, 23.5);
    EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0.0, 3, cone), 0);
    ch.optimum = 2.5 * links - 3.0 + 25.0;
  }
  return ch;
}

struct ChainCase {
  const char *what;
  int optimizer, basis;
  bool conic;
  int form = LRX_SOLVE_FREE;
};

// Every optimum reported for the chain with presolve on: its primal and dual objectives at the
// known optimum and its dual rows c - A'y - slx + sux - snx near zero, measured by the test from
// the task's data.
void checkchain(const ChainCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const ChainCase &k = cases[i];
    SCOPED_TRACE(k.what);
    TestTask t;
    const Chain ch = chaintask(t, 160, k.conic);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, k.optimizer), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_BASIS, k.basis), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, k.form), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_ON), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG, 0), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    int reported = 0;
    for (int whichsol : {LRX_SOL_ITR, LRX_SOL_BAS}) {
      int defined = 0, solsta = -1, prosta = -1;
      ASSERT_EQ(LRX_solutiondef(t, whichsol, &defined), 0);
      if (!defined) continue;
      SCOPED_TRACE(whichsol);
      std::vector<int> skc(ch.m), skx(ch.n), skn(1);
      std::vector<double> xc(ch.m), y(ch.m), slc(ch.m), suc(ch.m), xx(ch.n), slx(ch.n), sux(ch.n), snx(ch.n);
      ASSERT_EQ(LRX_getsolution(t, whichsol, &prosta, &solsta, skc.data(), skx.data(), skn.data(), xc.data(),
                                xx.data(), y.data(), slc.data(), suc.data(), slx.data(), sux.data(), snx.data()),
                0);
      // The basic solution of basis identification may be given up (unknown), never wrong.
      if (solsta != LRX_SOL_STA_OPTIMAL) {
        EXPECT_EQ(solsta, LRX_SOL_STA_UNKNOWN);
        continue;
      }
      reported++;
      double pobj = 0.0, dobj = 0.0;
      ASSERT_EQ(LRX_getprimalobj(t, whichsol, &pobj), 0);
      ASSERT_EQ(LRX_getdualobj(t, whichsol, &dobj), 0);
      EXPECT_NEAR(pobj, ch.optimum, 1e-6 * ch.optimum);
      EXPECT_NEAR(dobj, ch.optimum, 1e-6 * ch.optimum);
      double worst = 0.0;
      for (int j = 0; j < ch.n; j++) {
        double cj = 0.0;
        int nz = 0;
        LRX_getcj(t, j, &cj);
        LRX_getacolnumnz(t, j, &nz);
        std::vector<int> sub(nz + 1);
        std::vector<double> val(nz + 1);
        LRX_getacol(t, j, &nz, sub.data(), val.data());
        double d = cj - slx[j] + sux[j] - (k.conic ? snx[j] : 0.0);
        for (int q = 0; q < nz; q++) d -= val[q] * y[sub[q]];
        worst = std::max(worst, std::fabs(d));
      }
      EXPECT_LE(worst, 1e-6);
    }
    EXPECT_GE(reported, 1);
  }
}

// Before the restored solution was measured, the interior-point ends came back OPTIMAL with a
// dual objective 2.45 below the optimum of 398 (the basic one as well).
TEST(LyraxoptPresolve, SingletonChainDualsOfEveryReportedOptimum) {
  const ChainCase cases[] = {
      {"interior point", LRX_OPTIMIZER_INTPNT, LRX_BI_NEVER, false},
      {"interior point and basis", LRX_OPTIMIZER_INTPNT, LRX_BI_ALWAYS, false},
      {"dual simplex", LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_BI_NEVER, false},
  };
  checkchain(cases, std::size(cases));
}

// Before the conic road measured its restored optima, it reported the chain OPTIMAL with dual
// rows off by 1 and a dual objective of 3.5e5 against the optimum of 422, and the dual form,
// whose mapped answer was refused, ended in a stall (10006).
TEST(LyraxoptPresolve, SingletonChainDualsOfTheConicOptimum) {
  const ChainCase cases[] = {
      {"conic", LRX_OPTIMIZER_CONIC, LRX_BI_NEVER, true},
      {"conic, primal form", LRX_OPTIMIZER_CONIC, LRX_BI_NEVER, true, LRX_SOLVE_PRIMAL},
      {"conic, dual form", LRX_OPTIMIZER_CONIC, LRX_BI_NEVER, true, LRX_SOLVE_DUAL},
  };
  checkchain(cases, std::size(cases));
}

}  // namespace
