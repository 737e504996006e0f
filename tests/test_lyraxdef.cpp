// The shared argument checks of the interface: null caller arrays with a
// nonzero count (1065 naming the argument), start/end pointer pairs (1203 for
// a negative start, 1253 for an end below its start) and capacities whose
// sums would overflow; every refusal leaves the task as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

// A small task with something of every kind: 3 constraints, 3 variables,
// A entries, bounds, a cost vector, a cone, a semidefinite variable with a
// symmetric matrix, and a quadratic objective term.
struct Filled : TestTask {
  // Uses EXPECT because gtest's fatal assertions return from the function, which a constructor
  // does not allow. Any setup step that fails is still reported in the test that builds the task.
  Filled() : TestTask(3, 3) {
    // Shared by several calls below: these are the columns of row 0 and, through the first two
    // elements, the members of the cone.
    const int32_t sub[] = {0, 1, 2};
    const double val[] = {1.0, 2.0, 3.0};
    EXPECT_EQ(LRX_putarow(task, 0, 3, sub, val), 0);
    EXPECT_EQ(LRX_putcslice(task, 0, 3, val), 0);
    EXPECT_EQ(LRX_putconbound(task, 1, LRX_BK_UP, 0.0, 4.0), 0);
    EXPECT_EQ(LRX_putvarbound(task, 2, LRX_BK_RA, -1.0, 1.0), 0);
    EXPECT_EQ(LRX_appendcone(task, LRX_CT_QUAD, 0.0, 2, sub), 0);
    const int32_t dim[] = {2};
    EXPECT_EQ(LRX_appendbarvars(task, 1, dim), 0);
    const int32_t si[] = {0}, sj[] = {0};
    const double sv[] = {1.0};
    int64_t idx = -1;
    EXPECT_EQ(LRX_appendsparsesymmat(task, 2, 1, si, sj, sv, &idx), 0);
    // One term at row 1, column 0, in the lower triangle; it takes its value from the first
    // element of val.
    const int32_t qi[] = {1}, qj[] = {0};
    EXPECT_EQ(LRX_putqobj(task, 1, qi, qj, val), 0);
    // Drops whatever the setup reported, so that lasttext in a test can only come from the call
    // being tested.
    reports.clear();
  }
};

// What a refused call must leave alone, in one comparable record.
std::vector<double> snapshot(LRXtask_t t) {
  // Everything is flattened into doubles so that two snapshots compare with a single ==. The
  // filled task gives 39 values: 9 counts, 4 for each of 3 variables, and 3 bound values plus 3
  // matrix entries for each of 3 constraints. A changed variable or constraint count also changes
  // the length.
  std::vector<double> s;
  int32_t m = 0, n = 0, k = 0, b = 0;
  int64_t nz = 0, cap = 0, qnz = 0, barc = 0, bara = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  LRX_getnumcone(t, &k);
  LRX_getnumbarvar(t, &b);
  LRX_getnumanz64(t, &nz);
  // The capacity is recorded beside the entry count, so a refused call that had already grown the
  // storage of A would show.
  LRX_getmaxnumanz64(t, &cap);
  LRX_getnumqobjnz64(t, &qnz);
  LRX_getnumbarcnz(t, &barc);
  LRX_getnumbaranz(t, &bara);
  s.insert(s.end(), {(double)m, (double)n, (double)k, (double)b, (double)nz, (double)cap, (double)qnz, (double)barc,
                     (double)bara});
  for (int32_t j = 0; j < n; j++) {
    double c = 0, bl = 0, bu = 0;
    // Starts at -1 so that a getter which fails to write the key leaves a visible value.
    int32_t bk = -1;
    LRX_getcj(t, j, &c);
    LRX_getvarbound(t, j, &bk, &bl, &bu);
    s.insert(s.end(), {c, (double)bk, bl, bu});
  }
  for (int32_t i = 0; i < m; i++) {
    double bl = 0, bu = 0, a = 0;
    int32_t bk = -1;
    LRX_getconbound(t, i, &bk, &bl, &bu);
    s.insert(s.end(), {(double)bk, bl, bu});
    // Reads A densely, zeros included, so an entry added at an empty position shows even if the
    // number of entries stayed the same.
    for (int32_t j = 0; j < n; j++) {
      LRX_getaij(t, i, j, &a);
      s.push_back(a);
    }
  }
  return s;
}

// One refusal to provoke. The call is kept as a function, so each row can run against a fresh
// task.
struct Hostile {
  const char *what;
  const char *arg;  // the argument the report must name
  // The lambdas capture nothing and reach the shared arrays directly, which works because those
  // arrays are static.
  std::function<LRXrescodee(LRXtask_t)> call;
};

// Every exported function that reads or writes a caller array, each array
// null in turn with a nonzero count: 1065 naming it, and nothing changed.
TEST(ArgChecks, NullArraysWithACountAreRefusedByName) {
  // Static storage is what lets the lambdas below use these arrays without capturing them.
  static const int32_t sub[] = {0, 1}, dim[] = {2};
  static const int32_t bk[] = {LRX_BK_FR, LRX_BK_FR};
  static const double val[] = {1.0, 2.0};
  static const int32_t pb32[] = {0}, pe32[] = {1};
  static const int64_t pb64[] = {0}, pe64[] = {1}, msub[] = {0};
  static int32_t iout[8];
  static double dout[8];
  // Matches the eight elements of iout and dout, the room that the calls below announce.
  static int64_t surp = 8;
  // Where a row passes several null arrays, the expected name is that of the first one:
  // LRX_putvarboundslice with three nulls must name bkx, and LRX_putaijlist must name subi.
  const Hostile cases[] = {
      {"appendbarvars", "dim", [](LRXtask_t t) { return LRX_appendbarvars(t, 2, nullptr); }},
      {"putclist sub", "subj", [](LRXtask_t t) { return LRX_putclist(t, 2, nullptr, val); }},
      {"putclist val", "val", [](LRXtask_t t) { return LRX_putclist(t, 2, sub, nullptr); }},
      {"getclist", "c", [](LRXtask_t t) { return LRX_getclist(t, 1, sub, nullptr); }},
      {"putcslice", "slice", [](LRXtask_t t) { return LRX_putcslice(t, 0, 3, nullptr); }},
      {"getcslice", "slice", [](LRXtask_t t) { return LRX_getcslice(t, 0, 3, nullptr); }},
      {"getc", "c", [](LRXtask_t t) { return LRX_getc(t, nullptr); }},
      {"putvarboundlist", "bkx", [](LRXtask_t t) { return LRX_putvarboundlist(t, 2, sub, nullptr, val, val); }},
      {"putconboundlist", "buc", [](LRXtask_t t) { return LRX_putconboundlist(t, 2, sub, bk, val, nullptr); }},
      {"putvarboundslice", "bkx",
       [](LRXtask_t t) { return LRX_putvarboundslice(t, 0, 3, nullptr, nullptr, nullptr); }},
      {"putconboundslice", "blc", [](LRXtask_t t) { return LRX_putconboundslice(t, 0, 2, bk, nullptr, val); }},
      {"putvarboundlistconst", "sub",
       [](LRXtask_t t) { return LRX_putvarboundlistconst(t, 2, nullptr, LRX_BK_FR, 0, 0); }},
      {"putaijlist", "subi", [](LRXtask_t t) { return LRX_putaijlist(t, 2, nullptr, nullptr, nullptr); }},
      {"putaijlist64", "valij", [](LRXtask_t t) { return LRX_putaijlist64(t, 2, sub, sub, nullptr); }},
      {"putarow", "subi", [](LRXtask_t t) { return LRX_putarow(t, 0, 2, nullptr, nullptr); }},
      {"putacol", "valj", [](LRXtask_t t) { return LRX_putacol(t, 0, 2, sub, nullptr); }},
      {"putarowslice", "ptrb", [](LRXtask_t t) { return LRX_putarowslice(t, 0, 1, nullptr, pe32, sub, val); }},
      {"putacolslice64", "aval", [](LRXtask_t t) { return LRX_putacolslice64(t, 0, 1, pb64, pe64, sub, nullptr); }},
      {"putarowlist", "sub", [](LRXtask_t t) { return LRX_putarowlist(t, 1, nullptr, pb32, pe32, sub, val); }},
      {"putacollist64", "asub",
       [](LRXtask_t t) { return LRX_putacollist64(t, 1, sub, pb64, pe64, nullptr, val); }},
      {"getarowslice64", "sub", [](LRXtask_t t) {
         // Start and end arrays are valid here, so the null sub is the only fault the call can
         // report.
         int64_t b[3], e[3];
         return LRX_getarowslice64(t, 0, 1, 8, &surp, b, e, nullptr, dout);
       }},
      {"getacolslicetrip", "subj", [](LRXtask_t t) {
         return LRX_getacolslicetrip(t, 0, 1, 8, &surp, iout, nullptr, dout);
       }},
      {"removecons", "subset", [](LRXtask_t t) { return LRX_removecons(t, 1, nullptr); }},
      {"removevars", "subset", [](LRXtask_t t) { return LRX_removevars(t, 1, nullptr); }},
      {"removecones", "subset", [](LRXtask_t t) { return LRX_removecones(t, 1, nullptr); }},
      {"removebarvars", "subset", [](LRXtask_t t) { return LRX_removebarvars(t, 1, nullptr); }},
      {"putvartypelist", "vartype", [](LRXtask_t t) { return LRX_putvartypelist(t, 2, sub, nullptr); }},
      {"getvartypelist", "subj", [](LRXtask_t t) { return LRX_getvartypelist(t, 2, nullptr, iout); }},
      {"appendcone", "submem", [](LRXtask_t t) { return LRX_appendcone(t, LRX_CT_QUAD, 0, 2, nullptr); }},
      {"putcone", "submem", [](LRXtask_t t) { return LRX_putcone(t, 0, LRX_CT_QUAD, 0, 2, nullptr); }},
      {"appendconesseq", "nummem",
       [](LRXtask_t t) {
         // The cone type and parameter arrays are given, which leaves nummem as the one null
         // array.
         static const int32_t ct[] = {LRX_CT_QUAD};
         return LRX_appendconesseq(t, 1, ct, val, nullptr, 0);
       }},
      {"putqobj", "qosubj", [](LRXtask_t t) { return LRX_putqobj(t, 1, sub, nullptr, val); }},
      {"putqcon", "qcsubk", [](LRXtask_t t) { return LRX_putqcon(t, 1, nullptr, sub, sub, val); }},
      {"putqconk", "qcval", [](LRXtask_t t) { return LRX_putqconk(t, 0, 1, sub, sub, nullptr); }},
      {"getqobj64", "qoval", [](LRXtask_t t) {
         // The surplus and count outputs are real variables, so the report has to be about qoval.
         int64_t s = 8, n = 0;
         return LRX_getqobj64(t, 8, &s, &n, iout, iout, nullptr);
       }},
      {"appendsparsesymmat", "subj",
       [](LRXtask_t t) { return LRX_appendsparsesymmat(t, 2, 1, sub, nullptr, val, nullptr); }},
      {"appendsparsesymmatlist", "valij", [](LRXtask_t t) {
         // The matrix announces one entry, which makes the null valij an error. The final null is
         // the index output, and it is not what the report names.
         static const int64_t nz[] = {1};
         return LRX_appendsparsesymmatlist(t, 1, dim, nz, sub, sub, nullptr, nullptr);
       }},
      {"getsparsesymmat", "subi",
       [](LRXtask_t t) { return LRX_getsparsesymmat(t, 0, 8, nullptr, iout, dout); }},
      {"putbarcj", "weights", [](LRXtask_t t) { return LRX_putbarcj(t, 0, 1, msub, nullptr); }},
      {"putbaraij", "sub", [](LRXtask_t t) { return LRX_putbaraij(t, 0, 0, 1, nullptr, val); }},
      {"putbaraijlist", "matidx", [](LRXtask_t t) {
         // The range from pb64 to pe64 is 0 to 1, so one matrix index is needed and the null
         // matidx is refused.
         return LRX_putbaraijlist(t, 1, sub, sub, pb64, pe64, nullptr, val);
       }},
      {"putbararowlist", "nummat", [](LRXtask_t t) {
         return LRX_putbararowlist(t, 1, sub, pb64, pe64, sub, nullptr, msub, val);
       }},
      {"putbarcblocktriplet", "subk",
       [](LRXtask_t t) { return LRX_putbarcblocktriplet(t, 1, sub, nullptr, sub, val); }},
      {"putbarablocktriplet", "subi",
       [](LRXtask_t t) { return LRX_putbarablocktriplet(t, 1, nullptr, sub, sub, sub, val); }},
      {"generatevarnames", "subj",
       [](LRXtask_t t) { return LRX_generatevarnames(t, 1, nullptr, "x", 1, dim, nullptr); }},
      {"generateconnames", "dims",
       [](LRXtask_t t) { return LRX_generateconnames(t, 1, sub, "c", 1, nullptr, nullptr); }},
      {"inputdata bounds", "bkx", [](LRXtask_t t) {
         // The null cost array comes earlier in the argument list but is optional, so the report
         // must skip it and name bkx.
         return LRX_inputdata(t, 1, 1, 1, 1, nullptr, 0, pb32, pe32, sub, val, bk, val, val, nullptr, val, val);
       }},
      {"inputdata64 aval", "aval", [](LRXtask_t t) {
         // The single column spans 0 to 1 and so needs one value. With an empty column the same
         // null array would be accepted, as the next test shows for LRX_inputdata.
         return LRX_inputdata64(t, 1, 1, 1, 1, nullptr, 0, pb64, pe64, sub, nullptr, bk, val, val, bk, val, val);
       }},
  };
  for (const Hostile &c : cases) {
    SCOPED_TRACE(c.what);
    // A new task for each row, so a change caused by one call cannot carry over into the next
    // row's snapshot.
    Filled t;
    const std::vector<double> before = snapshot(t);
    EXPECT_EQ(c.call(t), LRX_RES_ERR_NULL_POINTER);
    // The full sentence is compared, not just a part, so both the wording and the argument name
    // are fixed.
    EXPECT_EQ(t.lasttext(), std::string("Argument '") + c.arg + "' is unexpectedly a null pointer.");
    EXPECT_EQ(snapshot(t), before);
  }
}

// A zero count needs no array, and outputs documented as optional stay so.
TEST(ArgChecks, NullArraysWithoutACountOrOptionalAreAccepted) {
  Filled t;
  EXPECT_EQ(LRX_putclist(t, 0, nullptr, nullptr), 0);
  // The slice from 2 to 2 is empty, which amounts to a zero count.
  EXPECT_EQ(LRX_putcslice(t, 2, 2, nullptr), 0);
  EXPECT_EQ(LRX_putaijlist(t, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(LRX_putarow(t, 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(LRX_removecons(t, 0, nullptr), 0);
  // Bound getters accept null for any output the caller does not want, even though the slice
  // covers 3 variables.
  EXPECT_EQ(LRX_getvarboundslice(t, 0, 3, nullptr, nullptr, nullptr), 0);
  // Rows 1 and 2 get the ranges 0 to 0 and 2 to 2. The second starts beyond zero but is still
  // empty, so the null index and value arrays are not needed.
  const int64_t b[] = {0, 2}, e[] = {0, 2};
  EXPECT_EQ(LRX_putarowslice64(t, 1, 3, b, e, nullptr, nullptr), 0);  // empty rows read nothing
  const int32_t bk[] = {LRX_BK_FR};
  const double v[] = {0.0};
  // Start and end are both 0, so the one column is empty and neither sub nor val is required.
  const int32_t pb[] = {0}, pe[] = {0};
  EXPECT_EQ(LRX_inputdata(t, 1, 1, 1, 1, nullptr, 0, pb, pe, nullptr, nullptr, bk, v, v, bk, v, v), 0);
}

// The environment's dense kernels return the code without a report.
TEST(ArgChecks, DenseKernelsRefuseNullOperands) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  // a is 4 times the identity, symmetric and positive definite, so in each call below the null
  // operand is the only reason to refuse.
  double y[3] = {1, 2, 3}, a[9] = {4, 0, 0, 0, 4, 0, 0, 0, 4}, w[3];
  EXPECT_EQ(LRX_axpy(env, 3, 1.0, nullptr, y), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_axpy(env, 3, 1.0, y, nullptr), LRX_RES_ERR_NULL_POINTER);
  // With a length of zero both operands may be null.
  EXPECT_EQ(LRX_axpy(env, 0, 1.0, nullptr, nullptr), 0);
  double d = 0;
  EXPECT_EQ(LRX_dot(env, 3, y, nullptr, &d), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_gemv(env, LRX_TRANSPOSE_NO, 3, 3, 1.0, a, nullptr, 0.0, y), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_gemm(env, LRX_TRANSPOSE_NO, LRX_TRANSPOSE_NO, 3, 3, 3, 1.0, a, nullptr, 0.0, a),
            LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_syrk(env, LRX_UPLO_LO, LRX_TRANSPOSE_NO, 3, 3, 1.0, a, 0.0, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_potrf(env, LRX_UPLO_LO, 3, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_syeig(env, LRX_UPLO_LO, 3, a, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_syevd(env, LRX_UPLO_LO, 3, nullptr, w), LRX_RES_ERR_NULL_POINTER);
  // y was the output of a refused LRX_axpy and of a refused LRX_gemv, so it must still hold its
  // first value.
  EXPECT_EQ(y[0], 1.0);  // nothing written
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// Start/end pairs: a negative start names the argument (1203), an end below
// its start is 1253 at its position; nothing is read from the caller's
// arrays before that, and nothing changes.
TEST(ArgChecks, StartAndEndPointersAreCheckedBeforeUse) {
  static const int32_t sub[] = {0, 1, 2};
  static const double val[] = {1.0, 2.0, 3.0};
  static const int32_t bk[] = {LRX_BK_FR, LRX_BK_FR, LRX_BK_FR};
  // Two faulty ranges: -1 to 1 has a negative start, while 2 to 1 ends below a valid start.
  static const int32_t neg32[] = {-1}, end32[] = {1}, lowb32[] = {2}, lowe32[] = {1};
  static const int64_t neg64[] = {-1}, end64[] = {1}, lowb64[] = {2}, lowe64[] = {1};
  // The first range, 0 to 1, is fine. The second starts at 2 and ends at -1, so the report must
  // give position 1; a negative end has no message of its own and counts as an end below its
  // start.
  static const int64_t two64[] = {0, 2}, neg2e64[] = {1, -1};
  struct Pair {
    const char *what;
    LRXrescodee expect;
    const char *text;
    std::function<LRXrescodee(LRXtask_t)> call;
  };
  // The name in the negative start message depends on the function: ptrb for rows and columns,
  // aptrb for the one-call input, alphaptrb for LRX_putbaraijlist. The message for an end below
  // its start says aptrb in all of these cases.
  const char *negb = "The index value -1 occurring in argument 'ptrb' is too small.";
  const char *nega = "The index value -1 occurring in argument 'aptrb' is too small.";
  const char *low0 = "aptre is strictly smaller than aptrb at position 0.";
  const Pair cases[] = {
      {"putarowslice -1", LRX_RES_ERR_INDEX_IS_TOO_SMALL, negb,
       [](LRXtask_t t) { return LRX_putarowslice(t, 0, 1, neg32, end32, sub, val); }},
      {"putacolslice -1", LRX_RES_ERR_INDEX_IS_TOO_SMALL, negb,
       [](LRXtask_t t) { return LRX_putacolslice(t, 0, 1, neg32, end32, sub, val); }},
      {"putarowslice64 -1", LRX_RES_ERR_INDEX_IS_TOO_SMALL, negb,
       [](LRXtask_t t) { return LRX_putarowslice64(t, 0, 1, neg64, end64, sub, val); }},
      {"putacolslice64 end<start", LRX_RES_ERR_INV_APTRE, low0,
       [](LRXtask_t t) { return LRX_putacolslice64(t, 0, 1, lowb64, lowe64, sub, val); }},
      {"putarowslice64 second end", LRX_RES_ERR_INV_APTRE, "aptre is strictly smaller than aptrb at position 1.",
       [](LRXtask_t t) { return LRX_putarowslice64(t, 0, 2, two64, neg2e64, sub, val); }},
      {"putarowlist -1", LRX_RES_ERR_INDEX_IS_TOO_SMALL, negb,
       [](LRXtask_t t) { return LRX_putarowlist(t, 1, sub, neg32, end32, sub, val); }},
      {"putacollist end<start", LRX_RES_ERR_INV_APTRE, low0,
       [](LRXtask_t t) { return LRX_putacollist(t, 1, sub, lowb32, lowe32, sub, val); }},
      {"putarowlist64 -1", LRX_RES_ERR_INDEX_IS_TOO_SMALL, negb,
       [](LRXtask_t t) { return LRX_putarowlist64(t, 1, sub, neg64, end64, sub, val); }},
      {"putacollist64 end<start", LRX_RES_ERR_INV_APTRE, low0,
       [](LRXtask_t t) { return LRX_putacollist64(t, 1, sub, lowb64, lowe64, sub, val); }},
      {"inputdata -1", LRX_RES_ERR_INDEX_IS_TOO_SMALL, nega,
       [](LRXtask_t t) { return LRX_inputdata(t, 1, 1, 1, 1, nullptr, 0, neg32, end32, sub, val, bk, val, val, bk, val, val); }},
      {"inputdata64 end<start", LRX_RES_ERR_INV_APTRE, low0,
       [](LRXtask_t t) { return LRX_inputdata64(t, 1, 1, 1, 1, nullptr, 0, lowb64, lowe64, sub, val, bk, val, val, bk, val, val); }},
      {"putbaraijlist -1", LRX_RES_ERR_INDEX_IS_TOO_SMALL,
       "The index value -1 occurring in argument 'alphaptrb' is too small.",
       [](LRXtask_t t) {
         static const int64_t m[] = {0};
         return LRX_putbaraijlist(t, 1, sub, sub, neg64, end64, m, val);
       }},
      {"putbararowlist end<start", LRX_RES_ERR_INV_APTRE, low0, [](LRXtask_t t) {
         static const int64_t m[] = {0, 0, 0}, one[] = {1, 1, 1};
         return LRX_putbararowlist(t, 1, sub, lowb64, lowe64, sub, one, m, val);
       }},
  };
  for (const Pair &c : cases) {
    SCOPED_TRACE(c.what);
    // Built fresh for each row, so the last report and the snapshot belong to this call alone.
    Filled t;
    const std::vector<double> before = snapshot(t);
    EXPECT_EQ(c.call(t), c.expect);
    EXPECT_EQ(t.lasttext(), c.text);
    EXPECT_EQ(snapshot(t), before);
  }
}

// Capacities whose sums with the other capacities would overflow, or that no
// store can address, are refused with a clear code; nothing changes.
TEST(ArgChecks, CapacitySumsThatOverflowAreRefused) {
  // The first two values overflow as soon as another capacity is added: INT64_MAX - 3 plus 4 is
  // already too much. INT64_MAX / 12 is about 7.7e17, which leaves room for such sums but is still
  // more entries than a store can address.
  for (int64_t cap : {INT64_MAX, INT64_MAX - 3, INT64_MAX / 12}) {
    SCOPED_TRACE(cap);
    Filled t;
    const std::vector<double> before = snapshot(t);
    EXPECT_EQ(LRX_putmaxnumanz(t, cap), LRX_RES_ERR_ARGUMENT_IS_TOO_LARGE);
    EXPECT_NE(t.lasttext().find("argument 'maxnumanz' is too large"), std::string::npos) << t.lasttext();
    // The other dimensions are acceptable, so cap alone decides the outcome, and the capacity of A
    // in the snapshot must stay as it was.
    EXPECT_EQ(LRX_resizetask(t, 5, 5, 1, cap, 0), LRX_RES_ERR_ARGUMENT_IS_TOO_LARGE);
    EXPECT_EQ(snapshot(t), before);
  }
  Filled t;
  const std::vector<double> before = snapshot(t);
  EXPECT_EQ(LRX_resizetask(t, -1, 5, 0, 10, 0), LRX_RES_ERR_MAXNUMCON);
  // A negative capacity for A has its own code, distinct from the one for a value that is too
  // large.
  EXPECT_EQ(LRX_resizetask(t, 5, 5, 0, -1, 0), LRX_RES_ERR_TOO_SMALL_MAXNUMANZ);
  EXPECT_EQ(snapshot(t), before);
  // The quadratic capacity answers INT64_MAX with the cast code, not with the code that
  // LRX_putmaxnumanz gives for the same value.
  EXPECT_EQ(LRX_putmaxnumqnz(t, INT64_MAX), LRX_RES_ERR_INT64_TO_INT32_CAST);
  EXPECT_EQ(snapshot(t), before);
}

}  // namespace
