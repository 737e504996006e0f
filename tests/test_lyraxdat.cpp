// Dimensions, bounds, the linear objective, variable types, one-call input and
// the lowering of solution statuses, through the public interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxstream.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// Drives a task through the C interface, reads the values back and checks return codes and reports
// along the way. Most tests build their own Task, which takes its report record from the shared
// test support and adds a vector of message texts. Some reach into lyraxtask to set a tolerance or
// log level directly, and the status test plants a solution through the lyraxsol functions instead
// of running an optimizer. The final sweep works on a bare environment and task, so that it can
// make chosen allocations fail and then check that everything was released.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A task whose reports are collected instead of printed.
struct Task : lyraxtest::TestTask {
  // Each callback adds one element, so a line of output may be spread over several; join them
  // before searching.
  std::vector<std::string> messages;
  // The object's own address is the stream handle, so a Task must stay where it was built while
  // the stream is linked.
  Task() { LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, this, capture); }
  ~Task() { deletetask(); }  // before messages goes
  // Static because the stream takes a plain function pointer; the handle brings the object back.
  static void capture(void *h, const char *text) { static_cast<Task *>(h)->messages.push_back(text); }
};

TEST(LyraxDat, AppendGrowthAndDefaults) {
  Task t;
  int32_t v;
  // A full array grows to the larger of twice its capacity and the size needed: from 1 to 2, then
  // from 2 to 4 although only 3 are needed.
  for (int expect : {1, 2, 4}) {
    ASSERT_EQ(LRX_appendcons(t, 1), 0);
    LRX_getmaxnumcon(t, &v);
    EXPECT_EQ(v, expect);
  }
  ASSERT_EQ(LRX_appendcons(t, 1), 0);  // 4 of 4
  ASSERT_EQ(LRX_appendcons(t, 10), 0);
  LRX_getmaxnumcon(t, &v);
  EXPECT_EQ(v, 14);  // 4 + 10 exceeds twice 4
  // A negative count is an error while zero is accepted, and neither changes the count of 14 read
  // next.
  EXPECT_EQ(LRX_appendcons(t, -1), LRX_RES_ERR_NEGATIVE_APPEND);
  EXPECT_EQ(LRX_appendcons(t, 0), 0);
  LRX_getnumcon(t, &v);
  EXPECT_EQ(v, 14);
  // A new constraint is free; a new variable fixed at zero, continuous, with c = 0.
  int32_t bk;
  double bl, bu;
  ASSERT_EQ(LRX_getconbound(t, 3, &bk, &bl, &bu), 0);
  EXPECT_EQ(bk, LRX_BK_FR);
  // An open side reads back as -1e30 or 1e30, not as an IEEE infinity.
  EXPECT_EQ(bl, -1e30);
  EXPECT_EQ(bu, 1e30);
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  ASSERT_EQ(LRX_getvarbound(t, 1, &bk, &bl, &bu), 0);
  EXPECT_EQ(bk, LRX_BK_FX);
  EXPECT_EQ(bl, 0.0);
  EXPECT_EQ(bu, 0.0);
  // Starts at 1 so that a getter which writes nothing cannot pass.
  double c = 1;
  LRX_getcj(t, 1, &c);
  EXPECT_EQ(c, 0.0);
  LRX_getvartype(t, 1, &v);
  EXPECT_EQ(v, LRX_VAR_TYPE_CONT);
  // Capacities: equal is a no-op, below the count is refused naming both numbers.
  EXPECT_EQ(LRX_putmaxnumvar(t, 1), LRX_RES_ERR_MAXNUMVAR);
  EXPECT_NE(t.lasttext().find("1"), std::string::npos);
  EXPECT_NE(t.lasttext().find("2"), std::string::npos);
  // 14 constraints exist, so a capacity of 3 is refused.
  EXPECT_EQ(LRX_putmaxnumcon(t, 3), LRX_RES_ERR_MAXNUMCON);
}

TEST(LyraxDat, ExpandMessageAndNoInt32Overflow) {
  Task t;
  // Written straight into the parameter array, without LRX_putintparam. Both the general and the
  // expansion log level are set.
  static_cast<lyraxtask *>(t.task)->ipar[LRX_IPAR_LOG] = 10;
  static_cast<lyraxtask *>(t.task)->ipar[LRX_IPAR_LOG_EXPAND] = 1;
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  // The first append filled the capacity of 3 exactly, so this one has to grow it; twice 3 is more
  // than 3 + 1, which gives the 6 in the message.
  ASSERT_EQ(LRX_appendvars(t, 1), 0);
  // Text still held for the stream must reach capture before messages is read.
  lyraxstream_flushtask(t.task, LRX_STREAM_MSG);
  std::string all;
  for (auto &m : t.messages) all += m;
  EXPECT_NE(all.find("Expanding the maximum number of variables from 3 to 6."), std::string::npos) << all;
  // A count that would overflow the int32 dimension is refused and changes nothing.
  EXPECT_NE(LRX_appendvars(t, INT32_MAX), 0);
  int32_t n;
  LRX_getnumvar(t, &n);
  EXPECT_EQ(n, 4);
}

TEST(LyraxDat, BoundsNormalFormAndChecks) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  int32_t bk;
  double bl, bu;
  // A ranged bound with an upper side at the infinity limit: warning 53, stored as LO.
  static_cast<lyraxtask *>(t.task)->dpar[LRX_DPAR_DATA_TOL_BOUND_INF] = 1e30;
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_RA, 1, 1e30), 0);
  EXPECT_EQ(t.last(), LRX_RES_WRN_LARGE_UP_BOUND);
  LRX_getconbound(t, 0, &bk, &bl, &bu);
  EXPECT_EQ(bk, LRX_BK_LO);
  EXPECT_EQ(bl, 1);
  EXPECT_EQ(bu, 1e30);
  // The warning from the previous put must go, or the check that this put reports nothing would
  // fail.
  t.reports.clear();
  // A lower side beyond the limit is no bound at all, so LO with -1e31 is stored as free, and
  // without a warning. The upper value 0 plays no part for this key.
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_LO, -1e31, 0), 0);
  EXPECT_TRUE(t.reports.empty());
  LRX_getconbound(t, 1, &bk, nullptr, nullptr);
  EXPECT_EQ(bk, LRX_BK_FR);
  // A fixed bound needs equal sides. The refused 2 and 3 leave variable 0 at its default, fixed at
  // zero.
  EXPECT_EQ(LRX_putvarbound(t, 0, LRX_BK_FX, 2, 3), LRX_RES_ERR_FIXED_BOUND_VALUES);
  LRX_getvarbound(t, 0, &bk, &bl, &bu);
  EXPECT_EQ(bk, LRX_BK_FX);
  EXPECT_EQ(bl, 0);
  // An IEEE infinity is refused with the code named for a NaN; a side is opened through the bound
  // key or a value at the infinity limit instead.
  EXPECT_EQ(LRX_putvarbound(t, 0, LRX_BK_LO, kInf, 0), LRX_RES_ERR_LOWER_BOUND_IS_A_NAN);
  EXPECT_EQ(LRX_putvarbound(t, 0, LRX_BK_UP, 0, kNaN), LRX_RES_ERR_UPPER_BOUND_IS_A_NAN);
  EXPECT_EQ(LRX_putconbound(t, 0, 7, 0, 0), LRX_RES_ERR_INV_BKC);
  EXPECT_NE(t.lasttext().find("7"), std::string::npos);
  EXPECT_NE(t.lasttext().find("bkc"), std::string::npos);
  static_cast<lyraxtask *>(t.task)->dpar[LRX_DPAR_DATA_TOL_BOUND_WRN] = 1e8;
  // 1e9 exceeds the warning limit of 1e8 but is far below 1e30, so it is reported and still stored
  // unchanged.
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_LO, 1e9, 0), 0);
  EXPECT_EQ(t.last(), LRX_RES_WRN_LARGE_LO_BOUND);
  LRX_getvarbound(t, 1, &bk, &bl, &bu);
  EXPECT_EQ(bl, 1e9);
  // A list with one bad element stores nothing.
  int32_t sub[] = {0, 5};
  int32_t bks[] = {LRX_BK_LO, LRX_BK_LO};
  double ls[] = {4, 4}, us[] = {0, 0};
  EXPECT_EQ(LRX_putvarboundlist(t, 2, sub, bks, ls, us), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  LRX_getvarbound(t, 0, &bk, &bl, &bu);
  EXPECT_EQ(bk, LRX_BK_FX);
  // Getters: index checks and NULL outputs.
  EXPECT_EQ(LRX_getvarbound(t, 3, &bk, &bl, &bu), LRX_RES_ERR_ARG_IS_TOO_LARGE);
  EXPECT_NE(t.lasttext().find("j"), std::string::npos);
  EXPECT_EQ(LRX_getvarbound(t, 2, nullptr, nullptr, nullptr), 0);
  // The range must be checked before the arrays are read: they hold two elements, and this slice
  // would need four.
  EXPECT_EQ(LRX_putvarboundslice(t, 0, 4, bks, ls, us), LRX_RES_ERR_LAST);
  EXPECT_EQ(LRX_putvarboundslice(t, -1, 1, bks, ls, us), LRX_RES_ERR_FIRST);
  // A zero count succeeds even without a task.
  EXPECT_EQ(LRX_putconboundlistconst(nullptr, 0, nullptr, 0, 0, 0), 0);
  // Slices and constant forms read back.
  ASSERT_EQ(LRX_putconboundsliceconst(t, 0, 3, LRX_BK_RA, -1, 2), 0);
  int32_t kk[3];
  double ll[3], uu[3];
  ASSERT_EQ(LRX_getconboundslice(t, 0, 3, kk, ll, uu), 0);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(kk[i], LRX_BK_RA);
    EXPECT_EQ(ll[i], -1);
    EXPECT_EQ(uu[i], 2);
  }
}

TEST(LyraxDat, ChangeOneSide) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  ASSERT_EQ(LRX_appendvars(t, 1), 0);
  int32_t bk;
  double bl, bu;
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_RA, 1, 2), 0);
  // The arguments after the index choose the side (1 is lower), say whether it is finite, and give
  // its value. Opening the lower side of [1, 2] leaves an upper bound of 2.
  ASSERT_EQ(LRX_chgvarbound(t, 0, 1, 0, 0), 0);
  LRX_getvarbound(t, 0, &bk, &bl, &bu);
  EXPECT_EQ(bk, LRX_BK_UP);
  EXPECT_EQ(bl, -1e30);
  EXPECT_EQ(bu, 2);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_RA, 5, 7), 0);
  // Moving the upper side of [5, 7] down to 5 makes both sides equal, and the key turns into
  // fixed.
  ASSERT_EQ(LRX_chgconbound(t, 0, 0, 1, 5), 0);
  LRX_getconbound(t, 0, &bk, &bl, &bu);
  EXPECT_EQ(bk, LRX_BK_FX);
  EXPECT_EQ(bl, 5);
  EXPECT_EQ(bu, 5);
  ASSERT_EQ(LRX_chgconbound(t, 0, 0, 0, 0), 0);  // upper side opened
  LRX_getconbound(t, 0, &bk, &bl, &bu);
  EXPECT_EQ(bk, LRX_BK_LO);
  EXPECT_EQ(bu, 1e30);
}

TEST(LyraxDat, ObjectiveChecks) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  // A NaN and an infinity in the objective have separate codes, unlike the bounds above.
  EXPECT_EQ(LRX_putcj(t, 0, kNaN), LRX_RES_ERR_NAN_IN_C);
  EXPECT_EQ(LRX_putcj(t, 0, kInf), LRX_RES_ERR_INVALID_CJ);
  // Two limits apply: 1e17 is over 1e16 and refused, while 1e9 is over 1e8 only, so it is stored
  // with a warning.
  static_cast<lyraxtask *>(t.task)->dpar[LRX_DPAR_DATA_TOL_C_HUGE] = 1e16;
  static_cast<lyraxtask *>(t.task)->dpar[LRX_DPAR_DATA_TOL_CJ_LARGE] = 1e8;
  EXPECT_EQ(LRX_putcj(t, 0, 1e17), LRX_RES_ERR_HUGE_C);
  ASSERT_EQ(LRX_putcj(t, 0, 1e9), 0);
  EXPECT_EQ(t.last(), LRX_RES_WRN_LARGE_CJ);
  int32_t sub[] = {1, 7};
  double val[] = {3, 4};
  EXPECT_EQ(LRX_putclist(t, 2, sub, val), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  double c[3];
  ASSERT_EQ(LRX_getc(t, c), 0);
  EXPECT_EQ(c[0], 1e9);
  // Index 1 came before the bad index 7 in the list, yet its 3 was not stored.
  EXPECT_EQ(c[1], 0);
  double sl[] = {1, 2, 3};
  ASSERT_EQ(LRX_putcslice(t, 0, 3, sl), 0);
  // Results follow the order of the index list: variable 2 first, then variable 0.
  int32_t gl[] = {2, 0};
  double out[2];
  ASSERT_EQ(LRX_getclist(t, 2, gl, out), 0);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 1);
  double cfix = 1;
  ASSERT_EQ(LRX_putcfix(t, 2.5), 0);
  LRX_getcfix(t, &cfix);
  EXPECT_EQ(cfix, 2.5);
}

TEST(LyraxDat, VariableTypes) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 4), 0);
  int32_t n;
  ASSERT_EQ(LRX_putvartype(t, 1, LRX_VAR_TYPE_INT), 0);
  // Setting the same type twice must not count the variable twice.
  ASSERT_EQ(LRX_putvartype(t, 1, LRX_VAR_TYPE_INT), 0);
  LRX_getnumintvar(t, &n);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(LRX_putvartype(t, 1, LRX_VAR_TYPE_CONT), 0);
  LRX_getnumintvar(t, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(LRX_putvartype(t, 0, 2), LRX_RES_ERR_INV_VAR_TYPE);
  EXPECT_EQ(LRX_putvartype(t, 0, -1), LRX_RES_ERR_INV_VAR_TYPE);
  int32_t sub[] = {0, 2, 9};
  int32_t ty[] = {1, 1, 1};
  // Unlike bound and cost lists, elements ahead of the bad index are kept: variables 0 and 2
  // become integer before 9 is refused, hence the count of 2.
  EXPECT_EQ(LRX_putvartypelist(t, 3, sub, ty), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  LRX_getnumintvar(t, &n);
  EXPECT_EQ(n, 2);
  // The bad index comes first here, so the two results checked below show that the getter goes on
  // past it.
  int32_t gsub[] = {9, 2, 3};
  int32_t got[3] = {-1, -1, -1};
  EXPECT_EQ(LRX_getvartypelist(t, 3, gsub, got), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(got[1], 1);  // later elements already written
  EXPECT_EQ(got[2], 0);
}

// Status lowering of a stored solution on each kind of change.
TEST(LyraxDat, SolutionStatusesAreLowered) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  lyraxtask *task = t.task;
  // Plants an optimal basic solution. It is called again before most changes, because a change
  // lowers the statuses and the next check needs a fresh start. An ASSERT that fails in here
  // leaves only the lambda, not the test.
  auto optimal = [&]() {
    ASSERT_EQ(lyraxsol_allocsolution(task, LRX_SOL_BAS), 0);
    lyraxsol_setprosta(task, LRX_SOL_BAS, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
    lyraxsol_setsolsta(task, LRX_SOL_BAS, LRX_SOL_STA_OPTIMAL);
  };
  optimal();
  // A new cost cannot harm primal feasibility, so that part of the problem status survives while
  // the dual part is lost.
  ASSERT_EQ(LRX_putcj(t, 0, 1.0), 0);
  EXPECT_EQ(lyraxsol_getprosta(task, LRX_SOL_BAS), LRX_PRO_STA_PRIM_FEAS);
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_UNKNOWN);
  optimal();
  // A new variable bound works the other way round: the problem keeps its dual part only, and the
  // solution becomes unknown.
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_LO, 0, 0), 0);
  EXPECT_EQ(lyraxsol_getprosta(task, LRX_SOL_BAS), LRX_PRO_STA_DUAL_FEAS);
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_UNKNOWN);
  optimal();
  // A constraint bound that cuts off the activity 0.
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 1, 0), 0);
  EXPECT_EQ(lyraxsol_getprosta(task, LRX_SOL_BAS), LRX_PRO_STA_DUAL_FEAS);
  // Here the solution itself stays dual feasible, whereas the variable bound change above made it
  // unknown.
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_DUAL_FEAS);
  optimal();
  ASSERT_EQ(LRX_appendcons(t, 5), 0);  // grows the arrays of the solution too
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_DUAL_FEAS);
  // There are now 7 constraints, so index 6 is the last new one; it enters the solution as basic.
  EXPECT_EQ(lyraxsol_getskc(task, LRX_SOL_BAS)[6], LRX_SK_BAS);
  optimal();
  ASSERT_EQ(LRX_appendvars(t, 5), 0);
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_UNKNOWN);
  // The last new variable gets the fixed status key, in line with its default bound of fixed at
  // zero.
  EXPECT_EQ(lyraxsol_getskx(task, LRX_SOL_BAS)[6], LRX_SK_FIX);
  optimal();
  ASSERT_EQ(LRX_putcj(t, 0, 1.0), 0);  // the same value still lowers
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_UNKNOWN);
  optimal();
  ASSERT_EQ(LRX_putvartype(t, 0, 1), 0);  // a type change keeps the statuses
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_OPTIMAL);
  // The objective sense: the same sense keeps the statuses, the other one clears them.
  EXPECT_EQ(LRX_putobjsense(t, 2), LRX_RES_ERR_INVALID_OBJECTIVE_SENSE);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MINIMIZE), 0);
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_OPTIMAL);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_BAS), LRX_SOL_STA_UNKNOWN);
  int32_t sense;
  LRX_getobjsense(t, &sense);
  EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MAXIMIZE);
}

// One-call input: checks before any change, and a column longer than the rows.
TEST(LyraxDat, InputData) {
  Task t;
  double c[] = {1, 2, 3};
  int32_t bkc[] = {LRX_BK_UP, LRX_BK_LO};
  double blc[] = {0, 1}, buc[] = {4, 0};
  int32_t bkx[] = {LRX_BK_LO, LRX_BK_LO, LRX_BK_RA};
  double blx[] = {0, 0, 0}, bux[] = {0, 0, 9};
  // Column j uses entries ptrb[j] up to but not including ptre[j]. Column 0 takes entries 0 and 1,
  // so row 1 holds 2; column 1 takes only entry 2, in row 0; column 2 takes entries 3 and 4, so
  // row 0 holds 5. Rows within a column need not be sorted.
  int32_t ptrb[] = {0, 2, 3}, ptre[] = {2, 3, 5};
  int32_t sub[] = {0, 1, 0, 1, 0};
  double val[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(LRX_inputdata(t, 2, 3, 2, 3, c, 7.0, ptrb, ptre, sub, val, bkc, blc, buc, bkx, blx, bux), 0);
  double a;
  LRX_getaij(t, 1, 0, &a);
  EXPECT_EQ(a, 2);
  LRX_getaij(t, 1, 1, &a);
  EXPECT_EQ(a, 0);
  LRX_getaij(t, 0, 2, &a);
  EXPECT_EQ(a, 5);
  double cfix;
  LRX_getcfix(t, &cfix);
  EXPECT_EQ(cfix, 7);
  // Row numcon in column 2: 1204 with "sub", nothing loaded.
  Task u;
  int32_t bad[] = {0, 1, 0, 1, 2};
  EXPECT_EQ(LRX_inputdata(u, 2, 3, 2, 3, c, 7.0, ptrb, ptre, bad, val, bkc, blc, buc, bkx, blx, bux),
            LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_NE(u.lasttext().find("sub"), std::string::npos);
  int32_t n;
  LRX_getnumvar(u, &n);
  EXPECT_EQ(n, 0);
  // Column 0 now names row 0 twice, which is refused rather than summed.
  int32_t dup[] = {0, 0, 0, 1, 0};
  EXPECT_EQ(LRX_inputdata(u, 2, 3, 2, 3, c, 7.0, ptrb, ptre, dup, val, bkc, blc, buc, bkx, blx, bux),
            LRX_RES_ERR_MUL_A_ELEMENT);
  // A column longer than the declared rows is a reported error, not a fatal stop.
  int64_t pb64[] = {0, 2, 3}, pe64[] = {2, 3, (int64_t)1 << 33};
  EXPECT_NE(LRX_inputdata64(u, 2, 3, 2, 3, c, 7.0, pb64, pe64, sub, val, bkc, blc, buc, bkx, blx, bux), 0);
  LRX_getnumvar(u, &n);
  EXPECT_EQ(n, 0);
  // No constraints: the variables and c are still loaded; c = NULL gives zeros.
  ASSERT_EQ(LRX_inputdata(u, 0, 3, 0, 3, nullptr, 1.0, ptrb, ptre, sub, val, bkc, blc, buc, bkx, blx, bux), 0);
  LRX_getnumvar(u, &n);
  EXPECT_EQ(n, 3);
  double cc[3] = {9, 9, 9};
  LRX_getc(u, cc);
  EXPECT_EQ(cc[2], 0);
}

// Out of memory in every allocation of a sequence of appends and puts: a clean
// status, nothing leaked.
TEST(LyraxDat, OutOfMemorySweep) {
  // Round n fails the n-th allocation. The limit of 400 is only a stop; the loop normally ends at
  // the break below.
  for (int64_t n = 1; n < 400; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    if (lyraxtest::makeenvfailing(&env, &fa) != 0)
      continue;
    LRXtask_t task = nullptr;
    // Counted from the allocations made so far, so n = 1 hits the first one after the environment
    // exists.
    fa.fail_at = fa.count + n;
    if (LRX_maketask(env, 0, 0, &task) == 0) {
      int32_t r = LRX_appendcons(task, 3);
      // The first failure skips the remaining steps, so the task is deleted in just the state the
      // failure left it in.
      if (!r) r = LRX_appendvars(task, 3);
      if (!r) r = LRX_putconbound(task, 1, LRX_BK_RA, 0, 1);
      if (!r) r = LRX_putaij(task, 1, 2, 4.0);
      int32_t s[] = {0, 2};
      double v[] = {1, 2};
      if (!r) r = LRX_putarow(task, 0, 2, s, v);
      if (!r) r = LRX_putconname(task, 0, "row0");
      int32_t f, idx;
      if (!r) r = LRX_getconnameindex(task, "row0", &f, &idx);
      // Adds to the 3 constraints already there, so arrays that hold data have to grow as well.
      if (!r) r = LRX_appendcons(task, 10);
      EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << n << " " << r;
      EXPECT_EQ(LRX_deletetask(&task), 0) << n;
    }
    bool failed = fa.failed;
    // Also reached when LRX_maketask failed, since the environment exists either way.
    EXPECT_EQ(LRX_deleteenv(&env), 0) << n;
    // Checked only after the environment is gone, when no block may still be live.
    EXPECT_EQ(fa.live, 0) << n;
    // If nothing was made to fail, n has passed the last allocation of the sequence, and larger
    // values would repeat the same clean run.
    if (!failed) break;
  }
}

}  // namespace
