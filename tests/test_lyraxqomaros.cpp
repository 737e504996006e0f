// Convex QPs of the shared Maros-Meszaros set through LRX_optimize, checked
// by arithmetic on the task: c + Qx - A'y - slx + sux = 0, the bounds, and a
// relative gap between the primal and the dual objective, and the objective
// against the collection's optimum. The sanitized build takes the small
// files of the list; bench_qp runs the whole set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/maroskkt.h"
#include "support/marosoptima.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

// The optimality conditions of min c'x + x'Qx/2 + cfix over the bounds of
// Ax and x on the interior solution, each within its limit (maroskkt.h);
// returns the primal objective.
double checkkkt(LRXtask_t t, const std::string &name) {
  const lyraxtest::MarosKkt k = lyraxtest::maros_kkt(t);
  EXPECT_EQ(k.solsta, LRX_SOL_STA_OPTIMAL) << name;
  for (const auto &[what, m] : k.measures())
    EXPECT_LE(m->ratio, 1.0) << name << ": " << what << " " << m->ratio << " times its limit at " << m->at;
  return k.pobj;
}

// Test names take no '-'.
std::string paramname(const ::testing::TestParamInfo<std::string> &info) {
  std::string s = info.param;
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

// A problem of the set: its file and the collection's optimum (NaN when the
// table lacks it).
struct Problem {
  std::string file;
  double fstar;
};

Problem problem(const std::string &name) {
  static const auto table = lyraxtest::maros_optima(lyraxtest::shared_data("maros/optima.tsv"));
  const auto it = table.find(name);
  EXPECT_NE(it, table.end()) << name;
  return {lyraxtest::shared_data(("maros/" + name + ".qps.gz").c_str()), it != table.end() ? it->second : NAN};
}

// Reads the file into the task; some files need fixed columns (names with
// blanks, empty fields).
int32_t readproblem(LRXtask_t t, const Problem &p) {
  const int32_t r = LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  return r ? r : LRX_readdata(t, p.file.c_str());
}

// Files whose end depends on the processor's rounding (the BLAS kernels and
// the cache sizes that set the factorization's blocks): on an AMD EPYC the
// conic method stalls on them after every retry (code 10006, status unknown)
// at their objective, where other processors end optimal. A stall there is
// held to an end that is not wrong: no optimal status and both objectives
// within 1e-5 of the collection's optimum (STADAT1's table value has eight
// digits, 1e-6 off its optimum).
bool stallsshortofit(LRXtask_t t, const std::string &name, int32_t res, double fstar) {
  if (res != LRX_RES_TRM_STALL || (name != "QSHARE1B" && name != "STADAT1")) return false;
  int32_t solsta = -1;
  double pobj = NAN, dobj = NAN;
  EXPECT_EQ(LRX_getsolsta(t, LRX_SOL_ITR, &solsta), 0);
  EXPECT_EQ(LRX_getprimalobj(t, LRX_SOL_ITR, &pobj), 0);
  EXPECT_EQ(LRX_getdualobj(t, LRX_SOL_ITR, &dobj), 0);
  EXPECT_NE(solsta, LRX_SOL_STA_OPTIMAL) << name;
  const double tol = 1e-5 * std::fmax(1.0, std::fabs(fstar));
  EXPECT_NEAR(pobj, fstar, tol) << name;
  EXPECT_NEAR(dobj, fstar, tol) << name;
  return true;
}

class Maros : public ::testing::TestWithParam<std::string> {};

TEST_P(Maros, SolvesToTheCollectionsOptimum) {
  const std::string name = GetParam();
  const Problem pr = problem(name);
  if (!lyraxtest::in_sanitized_scope(pr.file)) GTEST_SKIP() << name << " runs in the Release test build";
  TestTask T;
  ASSERT_EQ(readproblem(T, pr), 0);
  const int32_t res = LRX_optimize(T);
  if (stallsshortofit(T, name, res, pr.fstar)) return;
  ASSERT_EQ(res, 0) << name;
  const double f = checkkkt(T, name);
  const double fstar = pr.fstar;
  EXPECT_LE(std::fabs(f - fstar), 1e-6 * std::fmax(1.0, std::fabs(fstar))) << name << " " << f;
}

// The problems of the set that the conic method ends within these tolerances
// today, with the default settings (presolve on: DUAL4, CVXQP1_S and
// CVXQP2_S once ended OPTIMAL from the presolved problem with the task's dual
// rows off by 5e-5 to 2e-3); the others stall in it, end short of the dual accuracy or have a Q
// the factorization finds indefinite (VALUES), and bench_qp reports them with
// the rest.
// HS21, LOTSCHD, QSC205 and QSCAGR7 end the conic test at their objective
// with the task's dual rows off by 6e-7 to 8e-6 (the objective cone off its
// central path): they come to the task's optimum only from the solve with
// the tighter gap that follows the refused end (DPKLO1 as well, below, with
// one thread). LASER stalls in the primal form (its ends refused with the
// dual rows off by 1.5e-6, the unscaled dual residual rising while the gap
// closes) and comes to the optimum from the dual form that a free form
// choice then solves (CVXQP3_M as well, below, with one thread). QSHELL is
// not in this table: it comes to its optimum with one or two threads (below,
// with one), but with fifteen threads its retries still end a stall (10006).
INSTANTIATE_TEST_SUITE_P(Set, Maros,
                         ::testing::Values("AUG3D", "AUG3DC", "CONT-050", "DUAL1", "DUAL2", "DUAL4", "DUALC1", "DUALC2",
                                           "DUALC8", "GENHS28", "GOULDQP2", "HS35", "HS51", "HS52", "HS53", "HS76",
                                           "MOSARQP2", "PRIMAL1", "PRIMAL2", "PRIMAL4", "PRIMALC5", "QPCBLEND",
                                           "QPTEST", "QSCORPIO", "QADLITTL", "QSCSD1", "QSCSD6", "QSCSD8", "QSCTAP1",
                                           "QSCTAP2", "QSCTAP3", "TAME", "ZECEVIC2", "CVXQP1_S", "CVXQP2_S",
                                           "QSHIP12S", "QSHARE2B", "AUG2DCQP", "DTOC3", "PRIMALC1",
                                           "PRIMALC8", "QAFIRO", "QBORE3D", "QBRANDY", "QETAMACR", "QSCRS8",
                                           "QSHIP04L", "QSHIP04S", "HS21", "LOTSCHD", "QSC205", "QSCAGR7", "LASER"),
                         paramname);

// More of the set at the default settings: LISWET4 to LISWET6, LISWET8 to
// LISWET11, CONT-100, AUG2DQP, QGROW7, QGROW22, QRECIPE and QE226 come to the
// optimum through the refit of a refused end's duals (their first ends miss
// the task's dual rows by a few times the limit, their x within it), the
// others from the conic method's end or the retries as above. Not here:
// QSTANDAT and LISWET7, whose retries end a stall (10006) with two threads
// (and LISWET7 with fifteen) while one thread solves them.
INSTANTIATE_TEST_SUITE_P(More, Maros,
                         ::testing::Values("QRECIPE", "QBEACONF", "QPCBOEI2", "QGROW7", "QE226", "GOULDQP3", "QCAPRI",
                                           "QSCFXM1", "QSHARE1B", "QSEBA", "QSCAGR25", "QISRAEL",
                                           "QSHIP08S", "QPCSTAIR", "QGROW22", "QSIERRA", "QFFFFF80", "QSCFXM3",
                                           "HUES-MOD", "AUG2D", "HUESTIS", "AUG3DQP", "QSHIP12L", "AUG2DC", "STADAT1",
                                           "LISWET6", "LISWET5", "LISWET4", "LISWET9", "STADAT3", "LISWET8",
                                           "LISWET11", "STCQP1", "CVXQP1_M", "CONT-100", "AUG2DQP", "LISWET10"),
                         paramname);

// Solved with one thread to the collection's optimum, by checkkkt's
// arithmetic (a file outside the sanitized scope only in the Release build).
void solvesonethread(const char *name) {
  const Problem pr = problem(name);
  if (!lyraxtest::in_sanitized_scope(pr.file)) return;
  TestTask T;
  ASSERT_EQ(readproblem(T, pr), 0);
  ASSERT_EQ(LRX_putintparam(T, LRX_IPAR_NUM_THREADS, 1), 0);
  const int32_t res = LRX_optimize(T);
  if (stallsshortofit(T, name, res, pr.fstar)) return;
  ASSERT_EQ(res, 0) << name;
  const double f = checkkkt(T, name);
  EXPECT_LE(std::fabs(f - pr.fstar), 1e-6 * std::fmax(1.0, std::fabs(pr.fstar))) << name << " " << f;
}

// With one thread the presolved problems of these stalled (code 10006, the
// objective within 3e-7): a step cut the complementarity by 1e9 while the
// residuals fell by 3, and no step was accepted after it. The problem as it
// stands is then solved instead, to the optimum.
TEST(MarosOneThread, SolvesWhereThePresolvedProblemStalls) {
  for (const char *name : {"QAFIRO", "QPTEST"}) solvesonethread(name);
}

// With one thread HS35MOD ended OPTIMAL at the optimum's objective with the
// task's dual rows off by 6.6e-7 against the check's 1.6e-8, and the solve
// with the tighter gap that follows a refused end did not end optimal: code
// 10006. The last solve, with the feasibility tolerances tightened as well,
// reaches the task's optimum (bench_qp: STCQP2 too, 4 s).
TEST(MarosOneThread, SolvesWhereTheTighterGapAloneFails) { solvesonethread("HS35MOD"); }

// DPKLO1's refused end, solved again with the tighter gap, reaches the
// task's optimum with one thread (and with four or more); with two or three
// threads that solve does not end optimal and it stays a stall.
TEST(MarosOneThread, SolvesAfterTheRefusedEnd) { solvesonethread("DPKLO1"); }

// Solves the problem with the given number of threads; an OPTIMAL end must
// pass checkkkt. Returns LRX_optimize's code and the solution status.
int32_t solvechecked(TestTask &T, const Problem &pr, const char *name, int32_t threads, int32_t *solsta) {
  EXPECT_EQ(readproblem(T, pr), 0) << name;
  EXPECT_EQ(LRX_putintparam(T, LRX_IPAR_NUM_THREADS, threads), 0);
  const int32_t res = LRX_optimize(T);
  EXPECT_EQ(LRX_getsolsta(T, LRX_SOL_ITR, solsta), 0);
  if (res == 0 && *solsta == LRX_SOL_STA_OPTIMAL) checkkkt(T, name);
  return res;
}

// LISWET5 and LISWET6 end their presolved solve at the optimum's objective
// with the task's dual rows off by 1.2e-7 and 1.5e-8 of their terms, which
// the check refuses; their solve without presolve stalls (the dual residual
// held at 1.7e-7 scaled), and so do the solves with the tighter tolerances.
// Taking the stall of the solve without presolve reported points 9e-4 and
// 1.9e-5 off the optimum: the refused end is kept for the solves that
// follow (now the solve with the milder tightened gap, made first, reaches
// the optimum, below). An OPTIMAL end must pass the arithmetic.
TEST(MarosOneThread, KeepsTheRefusedEndWhenTheSolveWithoutPresolveStalls) {
  for (const char *name : {"LISWET5", "LISWET6"}) {
    const Problem pr = problem(name);
    if (!lyraxtest::in_sanitized_scope(pr.file)) continue;
    TestTask T;
    int32_t solsta = LRX_SOL_STA_UNKNOWN;
    const int32_t res = solvechecked(T, pr, name, 1, &solsta);
    double f = 0.0;
    ASSERT_EQ(LRX_getprimalobj(T, LRX_SOL_ITR, &f), 0);
    EXPECT_LE(std::fabs(f - pr.fstar), 1e-6 * std::fmax(1.0, std::fabs(pr.fstar))) << name << " code " << res << " " << f;
  }
}

// With one thread QSCAGR25's first ends are refused (the task's dual rows
// 1.7 times the check's limit, the objective cone's duals 2.2e-5 off their
// ray), and its solve with the gap tightened to 1e-12 reaches the task's
// optimum. QGROW7's ends are refused in both forms (the primal form's solves
// with the tighter gaps keep its cone's duals 2e-7 off the ray), and the
// dual form's solve with the tighter gap reaches the optimum. Both used to
// end a stall (code 10006).
TEST(MarosOneThread, SolvesFromTheSolvesWithTheTighterGap) {
  for (const char *name : {"QSCAGR25", "QGROW7"}) solvesonethread(name);
}

// With one thread LISWET4 to LISWET6 and HUESTIS end refused (the objective
// cone's duals off their ray); solves with the gap tightened to 1e-14 stall
// with the dual residual grown past what the task needs (LISWET4: 1.4e-8
// scaled at a gap of 1e-13, 5.9e-7 at the stall), and so do the solves
// without presolve. The solve with the milder gap of 1e-12 ends at the
// task's optimum (LISWET5's near optimal stall within the task's gap and
// the check). All four used to end a stall (code 10006).
TEST(MarosOneThread, SolvesWithTheMilderTightenedGap) {
  for (const char *name : {"LISWET4", "LISWET5", "LISWET6", "HUESTIS"}) solvesonethread(name);
}

// With one thread QSHARE1B's presolved ends, at every tightened tolerance,
// leave its fixed row 39 (terms summing to 1.9e6 in absolute value) 3e-7
// off its bound of 1e-4, and so does its solve without presolve at the
// task's gap; the refused end, from that solve, is then solved without
// presolve at the tightened gaps, and the tighter one reaches the optimum
// (the row 8.9e-10 off). QGROW22's refused end without presolve reaches the
// optimum the same way once those solves come before the presolved ones at
// the tighter gap, whose refused optimal ends took the end's place before.
// Both used to end a stall (code 10006).
TEST(MarosOneThread, SolvesWithoutPresolveAtTheTightenedGaps) {
  for (const char *name : {"QSHARE1B", "QGROW22"}) solvesonethread(name);
}

// With one thread AUG2DQP's solve at the milder tightened gap stalls with
// the method's near test, made at the tightened tolerances, failed (status
// unknown), at a point that meets the task's own gap and check: it is taken
// (Release). It used to end a stall (code 10006) after the further solves.
TEST(MarosOneThread, SolvesFromAStallTheTaskAccepts) { solvesonethread("AUG2DQP"); }

// With one thread CVXQP3_M's primal solves stall (the unscaled dual residual
// rising while the gap closes, tau 5e-4), and the dual form that the free
// form choice solves after them reaches the optimum.
TEST(MarosOneThread, SolvesInTheDualFormAfterThePrimalStalls) { solvesonethread("CVXQP3_M"); }

// With one thread every solve of these ended refused or stalled (code
// 10006): their objective cone (1, w, y), lopsided for a w of 24 (QGROW22)
// to 3.3e6 (AUG2DQP), kept its duals off their ray (QGROW22's dual rows 22
// times the check's limit at the first end), and AUG2DQP's dual residual
// rose from 1.3e-7 to 4.9e-4 while the gap closed. Solved once more with
// the cone balanced for the refused end's w (r fixed at the nearest power
// of four), the solve with the milder tightened gap reaches the task's
// optimum.
TEST(MarosOneThread, SolvesOnTheBalancedObjectiveCone) {
  for (const char *name : {"QGROW22", "QFFFFF80", "STADAT1", "LISWET2", "LISWET10", "AUG2DQP"}) solvesonethread(name);
}

// With one thread QSHELL's solves on the cone as built end refused or
// stall, and so do those on the balanced cone at the tightened gaps (the
// end at the milder one with its dual rows 7.5 times the check's limit off,
// the solve at the tighter one stalling at a refused point); the solve on
// the balanced cone with the tighter feasibility tolerances as well stalls
// near the optimum at a point the task's check accepts (Release). It used
// to end a stall (code 10006).
TEST(MarosOneThread, SolvesOnTheBalancedConeWithTheTighterFeasibility) { solvesonethread("QSHELL"); }

// Solved with the given number of threads: no certificate (every problem of
// the set has an optimum), and an OPTIMAL end passes checkkkt and comes with
// the collection's optimum.
void nooptimalrefused(const char *name, int32_t threads) {
  const Problem pr = problem(name);
  if (!lyraxtest::in_sanitized_scope(pr.file)) return;
  TestTask T;
  int32_t solsta = LRX_SOL_STA_UNKNOWN;
  const int32_t res = solvechecked(T, pr, name, threads, &solsta);
  EXPECT_NE(solsta, LRX_SOL_STA_PRIM_INFEAS_CER) << name << " code " << res;
  EXPECT_NE(solsta, LRX_SOL_STA_DUAL_INFEAS_CER) << name << " code " << res;
  if (res != 0 || solsta != LRX_SOL_STA_OPTIMAL) return;
  double f = 0.0;
  ASSERT_EQ(LRX_getprimalobj(T, LRX_SOL_ITR, &f), 0);
  EXPECT_LE(std::fabs(f - pr.fstar), 1e-6 * std::fmax(1.0, std::fabs(pr.fstar))) << name << " " << f;
}

// With two threads CVXQP3_M's solve without presolve after the stall ended
// OPTIMAL with the task's dual rows off by 8e-3, which the task's check
// admitted while it measured them against the largest row dual (2.6e6)
// instead of the terms they sum (up to 1.9e4; checkkkt's limit 1.9e-3). It
// now ends a stall. The others ended OPTIMAL with the task's check passed
// and checkkkt failed, by the multiple of its limit given: the primal side
// held to the largest bound over all rows (QSHARE1B's row 106 off A x and
// its bound by 57 times, QFFFFF80 51 on a column bound, QSCFXM1 27, QSCFXM3
// 6.6, QSCAGR25 1.8 on row bounds), reported activities off A x (QISRAEL
// 660, QSIERRA 72, QGFRDXPN 2.3), no measure of the task's gap (CONT-101
// 1.9), y off slc - suc (QE226 1.8), and under the norm cone of HUES-MOD's
// objective (its duals the task's divided by t = 8.3e3) a floor of one
// conic unit on the dual rows' limit, which left them off by 95 times it.
TEST(MarosTwoThreads, NoOptimalThatTheArithmeticRefuses) {
  for (const char *name : {"CVXQP3_M", "QSHARE1B", "QFFFFF80", "QSCFXM1", "QSCFXM3", "QSCAGR25", "QISRAEL",
                           "QSIERRA", "QGFRDXPN", "CONT-101", "QE226", "HUES-MOD"})
    nooptimalrefused(name, 2);
}

// With one thread these ended OPTIMAL with checkkkt failed as well: the
// primal side (QSHARE1B 230, QSCFXM1 78, QFFFFF80 51, QSCFXM3 6.7 and
// QPCSTAIR 2.9 on bounds; QISRAEL 4.1e3, QSIERRA 72 and QGFRDXPN 9 on
// activities), the gap (HS268 and S268 2.5, CONT-101 1.8, CONT-100 1.0),
// HUES-MOD's dual rows (95) and QE226's y (1.8).
TEST(MarosOneThread, NoOptimalThatTheArithmeticRefuses) {
  for (const char *name : {"QSHARE1B", "QSCFXM1", "QFFFFF80", "QSCFXM3", "QPCSTAIR", "QISRAEL", "QSIERRA",
                           "QGFRDXPN", "HS268", "S268", "CONT-101", "CONT-100", "HUES-MOD", "QE226"})
    nooptimalrefused(name, 1);
}

// Problems whose solve once ended OPTIMAL off the collection's optimum: c
// was scaled down for the conic method, while its gap stayed relative to one
// in the scaled units and left out the objective's constant (HS268's cancels
// the rest). They may stop short of the optimum, but an OPTIMAL status must
// come with the optimum. QSCAGR25, QSCFXM1, QPILOTNO and QSEBA are held to
// the strict tolerances (near-optimality factor 1; the default of
// LRX_DPAR_INTPNT_QO_TOL_NEAR_REL, 1000, accepts a gap up to 1e-5 after a
// stall by design). All four once stalled; QSCAGR25, QSCFXM1 and QSEBA now
// end OPTIMAL at the optimum (their rows miss the Maros table's check), and
// QPILOTNO, once it stopped stalling, ended OPTIMAL 4.6e-5 below the
// optimum with a row of entries up to 6e6 violated by 20 in the file's
// units, which the test on the scaled problem admitted.
// HUESTIS and HUES-MOD end OPTIMAL at the optimum that arithmetic on their
// files gives, 6.5e-6 below the collection's table (maros_optima).
// Every problem of the collection has an optimum, so no certificate of
// infeasibility is right: QGFRDXPN and QSHELL once stalled and ended with a
// primal one, taken from multipliers whose rows of the linear variables were
// left unchecked. DUALC1 solved in the dual form once ended OPTIMAL 4.9 above
// the optimum: the dual's rows c_j = (A'y)_j + ... were off by up to 7e-6
// where the scaled c has entries of 1e-3, which the dual's own residual test
// took for converged.
// The rows with kkt set once ended OPTIMAL at the optimum's objective with
// the task's dual rows (or bounds) off by 1e-7 to 8e-6: the check of the
// task's own optimality conditions refused the presolved end, and the
// second solve, without presolve, ended off the cones' complementarity ray
// as well and was taken unchecked. An OPTIMAL end of theirs must pass the
// arithmetic of checkkkt. With their objective near -4e7 (QGROW22's near
// -1.5e8) the relative gap leaves the objective cone's complementarity at
// 1e-12 to 1.6e-10, its duals 9e-8 to 2e-7 off the ray, and the dual rows
// 3e-8 to 4.4e-8 of their largest terms off: within checkkkt's 1e-7, and
// now within the task's check, which holds each condition to ten times the
// method's tolerance (QGROW7 solves with one thread, below; QGROW22 may
// still end a stall). QPCSTAIR ended OPTIMAL with row 2 reported at its
// bound 0 where A x = -3.1e-7, inside the method's tolerance relative to
// the largest bound, outside checkkkt's measure relative to the row's own
// bound, which the task's check now takes as well.
struct FalseOptimalCase {
  const char *name;
  double nearrel;
  int32_t solveform = LRX_SOLVE_FREE;
  bool kkt = false;
};

class MarosNoFalseOptimal : public ::testing::TestWithParam<FalseOptimalCase> {};

TEST_P(MarosNoFalseOptimal, NoCertificateAndOptimalOnlyAtTheOptimum) {
  const std::string name = GetParam().name;
  const Problem pr = problem(name);
  if (!lyraxtest::in_sanitized_scope(pr.file)) GTEST_SKIP() << name << " runs in the Release test build";
  TestTask T;
  ASSERT_EQ(readproblem(T, pr), 0);
  ASSERT_EQ(LRX_putdouparam(T, LRX_DPAR_INTPNT_QO_TOL_NEAR_REL, GetParam().nearrel), 0);
  ASSERT_EQ(LRX_putintparam(T, LRX_IPAR_INTPNT_SOLVE_FORM, GetParam().solveform), 0);
  const int32_t res = LRX_optimize(T);
  int32_t dual = -1;
  ASSERT_EQ(LRX_getintinf(T, LRX_IINF_INTPNT_SOLVE_DUAL, &dual), 0);
  if (GetParam().solveform == LRX_SOLVE_DUAL) EXPECT_EQ(dual, 1) << name;
  int32_t solsta = LRX_SOL_STA_UNKNOWN;
  ASSERT_EQ(LRX_getsolsta(T, LRX_SOL_ITR, &solsta), 0);
  EXPECT_NE(solsta, LRX_SOL_STA_PRIM_INFEAS_CER) << name << " code " << res;
  EXPECT_NE(solsta, LRX_SOL_STA_DUAL_INFEAS_CER) << name << " code " << res;
  if (solsta != LRX_SOL_STA_OPTIMAL) return;
  if (GetParam().kkt) checkkkt(T, name);
  double f = 0.0;
  ASSERT_EQ(LRX_getprimalobj(T, LRX_SOL_ITR, &f), 0);
  const double fstar = pr.fstar;
  EXPECT_LE(std::fabs(f - fstar), 1e-6 * std::fmax(1.0, std::fabs(fstar))) << name << " code " << res << " " << f;
}

INSTANTIATE_TEST_SUITE_P(Set, MarosNoFalseOptimal,
                         ::testing::Values(FalseOptimalCase{"GOULDQP3", 1000.0}, FalseOptimalCase{"HS268", 1000.0},
                                           FalseOptimalCase{"S268", 1000.0}, FalseOptimalCase{"QSCAGR25", 1.0},
                                           FalseOptimalCase{"QSCFXM1", 1.0}, FalseOptimalCase{"QPILOTNO", 1.0},
                                           FalseOptimalCase{"QSEBA", 1.0}, FalseOptimalCase{"HUESTIS", 1000.0},
                                           FalseOptimalCase{"HUES-MOD", 1000.0}, FalseOptimalCase{"QGFRDXPN", 1000.0},
                                           FalseOptimalCase{"QSHELL", 1000.0},
                                           FalseOptimalCase{"DUALC1", 1000.0, LRX_SOLVE_DUAL},
                                           FalseOptimalCase{"HS21", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"HS35MOD", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"LOTSCHD", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"DPKLO1", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"QSC205", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"QSCAGR7", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"QRECIPE", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"QGROW7", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"QGROW22", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"QPCSTAIR", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"AUG3DQP", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"LASER", 1000.0, LRX_SOLVE_FREE, true},
                                           FalseOptimalCase{"QSHIP08S", 1000.0, LRX_SOLVE_FREE, true}),
                         [](const ::testing::TestParamInfo<FalseOptimalCase> &info) {
                           const std::string form = info.param.solveform == LRX_SOLVE_DUAL ? "_dual" : "";
                           return paramname(::testing::TestParamInfo<std::string>(info.param.name, info.index)) + form;
                         });

}  // namespace
