// Cones of a task through the public interface: type, size and parameter
// checks, membership checks, read-back, capacity growth, replacement with
// pool compaction, status lowering and out-of-memory behaviour.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// Drives real tasks through the C interface and compares what comes back with tables, a hand-kept
// model and the library's own array of cone marks. The fixture supplies a task with ten variables
// unless told otherwise, and the out-of-memory test builds its own on a failing allocator. Cones
// are disjoint: a variable's mark is 0 while it is free and k + 1 once it belongs to cone k.
// Within a test, later calls often rely on cones appended earlier, so statements cannot be
// reordered freely.
struct Task : lyraxtest::TestTask {
  explicit Task(int numvar = 10) : TestTask(0, numvar) {}
  // Starting at -1 keeps a call that writes nothing from passing as a count of 0.
  int32_t numcone() const {
    int32_t n = -1;
    LRX_getnumcone(task, &n);
    return n;
  }
};

// Every type with valid and invalid sizes and parameters.
TEST(LyraxCone, TypeSizeAndParameterChecks) {
  // An expect of 0 means the append must succeed; text is looked at only for refusals.
  struct Case {
    int32_t ct;
    double par;
    int32_t nummem;
    int32_t expect;
    const char *text;  // expected in the message, or ""
  };
  // The rows with 7.5 on a quadratic cone and 3 on a zero cone show that a parameter is accepted
  // and read back unchanged for those types, while power cones refuse both 0.0 and 1.0.
  const Case cases[] = {
      {LRX_CT_QUAD, 0, 0, LRX_RES_ERR_CONE_SIZE, "At least 1 members are required for cones of type LRX_CT_QUAD."},
      {LRX_CT_QUAD, 0, 1, 0, ""},
      {LRX_CT_QUAD, 7.5, 4, 0, ""},
      {LRX_CT_RQUAD, 0, 1, LRX_RES_ERR_CONE_SIZE, "At least 2 members are required for cones of type LRX_CT_RQUAD."},
      {LRX_CT_RQUAD, 0, 2, 0, ""},
      {LRX_CT_PEXP, 0, 4, LRX_RES_ERR_CONE_SIZE, "Exactly 3 members are required for cones of type LRX_CT_PEXP."},
      {LRX_CT_PEXP, 0, 2, LRX_RES_ERR_CONE_SIZE, "Exactly 3"},
      {LRX_CT_PEXP, 0, 3, 0, ""},
      {LRX_CT_DEXP, 0, 3, 0, ""},
      {LRX_CT_DEXP, 0, 1, LRX_RES_ERR_CONE_SIZE, "Exactly 3 members are required for cones of type LRX_CT_DEXP."},
      {LRX_CT_PPOW, 1.0, 3, LRX_RES_ERR_CONE_PARAMETER, "An invalid cone parameter value of"},
      {LRX_CT_PPOW, 0.0, 3, LRX_RES_ERR_CONE_PARAMETER, ""},
      {LRX_CT_PPOW, 0.5, 3, 0, ""},
      {LRX_CT_PPOW, 0.5, 0, LRX_RES_ERR_CONE_SIZE, "At least 1"},
      {LRX_CT_DPOW, -0.5, 2, LRX_RES_ERR_CONE_PARAMETER, ""},
      {LRX_CT_DPOW, 0.999, 2, 0, ""},
      {LRX_CT_ZERO, 0, 0, 0, ""},
      {LRX_CT_ZERO, 3, 2, 0, ""},
      {LRX_CT_ZERO, 0, -1, LRX_RES_ERR_CONE_SIZE, "At least 0 members are required for cones of type LRX_CT_ZERO."},
      {7, 0, 1, LRX_RES_ERR_CONE_TYPE, "7 is an invalid cone type specified."},
      {-1, 0, 1, LRX_RES_ERR_CONE_TYPE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "ct " << c.ct << " par " << c.par << " nummem " << c.nummem);
    // A new task per row keeps the variables free and makes the appended cone index 0.
    Task t;
    std::vector<int32_t> mem;
    // Four members give 9, 8, 7, 6. A count of -1 adds none, and the negative count itself goes to
    // the append.
    for (int32_t v = 0; v < c.nummem; v++) mem.push_back(9 - v);  // descending: order must be kept
    ASSERT_EQ(LRX_appendcone(t, c.ct, c.par, c.nummem, mem.data()), c.expect);
    if (c.expect) {
      // An empty text is found at position 0 of any string, so such rows check the code alone.
      EXPECT_NE(t.lasttext().find(c.text), std::string::npos) << t.lasttext();
      EXPECT_EQ(t.numcone(), 0);
    } else {
      ASSERT_EQ(t.numcone(), 1);
      int32_t ct = -1, n = -1, got[16] = {};
      double par = -1;
      ASSERT_EQ(LRX_getcone(t, 0, &ct, &par, &n, got), 0);
      EXPECT_EQ(ct, c.ct);
      EXPECT_EQ(par, c.par);
      ASSERT_EQ(n, c.nummem);
      for (int32_t k = 0; k < n; k++) EXPECT_EQ(got[k], mem[k]);
      // The same checks guard a replacement of the cone.
      EXPECT_EQ(LRX_putcone(t, 0, 7, 0, 1, mem.data()), LRX_RES_ERR_CONE_TYPE);
      // For a zero cone without members mem is empty although two are announced here, so this
      // relies on size and parameter being refused before the members are read.
      EXPECT_EQ(LRX_putcone(t, 0, LRX_CT_PEXP, 0, 2, mem.data()), LRX_RES_ERR_CONE_SIZE);
      EXPECT_EQ(LRX_putcone(t, 0, LRX_CT_DPOW, 1.5, 2, mem.data()), LRX_RES_ERR_CONE_PARAMETER);
      ASSERT_EQ(LRX_getconeinfo(t, 0, &ct, &par, &n), 0);
      EXPECT_EQ(ct, c.ct);  // a refused put changes nothing
      EXPECT_EQ(n, c.nummem);
    }
  }
}

TEST(LyraxCone, MembershipChecks) {
  Task t;
  const int32_t a[] = {0, 1, 2};
  // The names are set because the overlap message quotes both the variable and the cone that holds
  // it.
  ASSERT_EQ(LRX_putvarname(t, 1, "y"), 0);
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, a), 0);
  ASSERT_EQ(LRX_putconename(t, 0, "first"), 0);
  // Variable 5 is free and comes first, so the refusal is caused by the second member; the marks
  // of 5 are checked further down.
  const int32_t reuse[] = {5, 1};
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 2, reuse), LRX_RES_ERR_CONE_OVERLAP_APPEND);
  EXPECT_EQ(t.lasttext(), "Variable 'y' (1) is a member of cone 'first' (0).");
  const int32_t twice[] = {5, 6, 5};
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, twice), LRX_RES_ERR_CONE_REP_VAR);
  EXPECT_NE(t.lasttext().find("(5) are included multiple times in a cone."), std::string::npos);
  // With ten variables the last index is 9, so 10 is the first one out of range.
  const int32_t bad[] = {5, 10};
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 2, bad), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  const int32_t neg[] = {-1, 4};
  EXPECT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 2, neg), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  EXPECT_EQ(t.numcone(), 1);
  // Refused appends left no marks behind: 5 and 6 are still free.
  const int32_t ok[] = {5, 6};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_RQUAD, 0, 2, ok), 0);
  const int32_t *marks = lyraxdat_getvarconemarks(t.task);
  // Cone 0 holds 0, 1, 2 and so marks them 1; cone 1 holds 5, 6 and marks them 2.
  const int32_t want[10] = {1, 1, 1, 0, 0, 2, 2, 0, 0, 0};
  for (int j = 0; j < 10; j++) EXPECT_EQ(marks[j], want[j]) << j;
  // A put may not take a member of another cone, nor list one twice.
  const int32_t steal[] = {0, 5};
  EXPECT_EQ(LRX_putcone(t, 0, LRX_CT_QUAD, 0, 2, steal), LRX_RES_ERR_CONE_OVERLAP);
  EXPECT_NE(t.lasttext().find("is a member of cone 'first' (0) and cone"), std::string::npos) << t.lasttext();
  const int32_t rep[] = {0, 0};
  EXPECT_EQ(LRX_putcone(t, 0, LRX_CT_QUAD, 0, 2, rep), LRX_RES_ERR_CONE_REP_VAR);
  // Two cones exist, so 2 and -1 lie just outside. Here both get one code, while LRX_getcone tells
  // too large from too small.
  EXPECT_EQ(LRX_putcone(t, 2, LRX_CT_QUAD, 0, 1, ok), LRX_RES_ERR_CONE_INDEX);
  EXPECT_EQ(LRX_putcone(t, -1, LRX_CT_QUAD, 0, 1, ok), LRX_RES_ERR_CONE_INDEX);
  // Index checks of the getters.
  int32_t n;
  EXPECT_EQ(LRX_getcone(t, 2, nullptr, nullptr, nullptr, nullptr), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(LRX_getcone(t, -1, nullptr, nullptr, nullptr, nullptr), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  EXPECT_EQ(LRX_getcone(t, 1, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(LRX_getnumconemem(t, 2, &n), LRX_RES_ERR_CONE_INDEX);
  ASSERT_EQ(LRX_getnumconemem(t, 1, &n), 0);
  EXPECT_EQ(n, 2);
  // The capacity may not drop below the two cones in use.
  EXPECT_EQ(LRX_putmaxnumcone(t, 1), LRX_RES_ERR_MAXNUMCONE);
}

TEST(LyraxCone, GrowthAndSequences) {
  Task t;
  int32_t cap;
  // Each turn puts the next variable in a cone of its own. A full capacity doubles: the third
  // append finds 2 of 2 used and moves it to 4.
  for (int32_t expect : {1, 2, 4}) {
    ASSERT_EQ(LRX_appendconeseq(t, LRX_CT_ZERO, 0, 1, t.numcone()), 0);
    LRX_getmaxnumcone(t, &cap);
    EXPECT_EQ(cap, expect);
  }
  EXPECT_EQ(LRX_appendconeseq(t, LRX_CT_QUAD, 0, 2, -1), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  // Three members from 8 would be 8, 9, 10, and 10 does not exist.
  EXPECT_EQ(LRX_appendconeseq(t, LRX_CT_QUAD, 0, 3, 8), LRX_RES_ERR_APPENDING_TOO_BIG_CONE);
  EXPECT_EQ(LRX_appendconeseq(t, LRX_CT_QUAD, 0, 2, 2), LRX_RES_ERR_CONE_OVERLAP_APPEND);

  Task u;
  const int32_t ct[] = {LRX_CT_QUAD, LRX_CT_QUAD};
  const double par[] = {0, 0};
  const int32_t nm[] = {3, 2};
  // The cones take consecutive runs from variable 0: three members give 0 to 2, then two give 3
  // and 4.
  ASSERT_EQ(LRX_appendconesseq(u, 2, ct, par, nm, 0), 0);
  int32_t got[4], n;
  ASSERT_EQ(LRX_getcone(u, 0, nullptr, nullptr, &n, got), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + n), (std::vector<int32_t>{0, 1, 2}));
  ASSERT_EQ(LRX_getcone(u, 1, nullptr, nullptr, &n, got), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + n), (std::vector<int32_t>{3, 4}));
  LRX_getmaxnumcone(u, &cap);
  EXPECT_EQ(cap, 2);
  // The second cone would pass the last variable: the first is kept.
  const int32_t nm2[] = {4, 2};
  EXPECT_EQ(LRX_appendconesseq(u, 2, ct, par, nm2, 5), LRX_RES_ERR_APPENDING_TOO_BIG_CONE);
  EXPECT_EQ(u.numcone(), 3);

  // Cones survive a growth of the variable capacity, and new variables are free.
  ASSERT_EQ(LRX_appendvars(u, 100), 0);
  ASSERT_EQ(LRX_getcone(u, 1, nullptr, nullptr, &n, got), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + n), (std::vector<int32_t>{3, 4}));
  // There are now 110 variables, so 100 members from 10 end exactly at the last one, 109.
  ASSERT_EQ(LRX_appendconeseq(u, LRX_CT_QUAD, 0, 100, 10), 0);
  ASSERT_EQ(LRX_getnumconemem(u, 3, &n), 0);
  EXPECT_EQ(n, 100);
}

// Random puts and appends against a plain model of the cones: read-back,
// marks and member order must agree after every step, compactions included.
TEST(LyraxCone, ReplacementAgainstModel) {
  const int32_t nv = 40;
  Task t(nv);
  std::vector<std::vector<int32_t>> model;
  uint32_t seed = 12345;
  // A fixed seed repeats the same steps in every run, so a failing step number can be reproduced.
  // The unsigned product wraps, and the shift drops the weak low bits.
  auto rnd = [&](uint32_t m) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % m;
  };
  // Variables outside all cones but `except`, so a cone being replaced may get its own members
  // back. An append passes -1, which matches no cone.
  auto freevars = [&](int32_t except) {
    std::vector<int32_t> f;
    std::set<int32_t> used;
    for (size_t k = 0; k < model.size(); k++)
      if ((int32_t)k != except) used.insert(model[k].begin(), model[k].end());
    for (int32_t j = 0; j < nv; j++)
      if (!used.count(j)) f.push_back(j);
    return f;
  };
  for (int step = 0; step < 400; step++) {
    // The empty model forces an append first; afterwards about two steps in three replace a cone.
    bool put = !model.empty() && rnd(3) != 0;
    int32_t k = put ? (int32_t)rnd((uint32_t)model.size()) : -1;
    std::vector<int32_t> f = freevars(k);
    // A Fisher-Yates shuffle, so that members arrive in arbitrary order.
    for (size_t a = f.size(); a > 1; a--) std::swap(f[a - 1], f[rnd((uint32_t)a)]);
    // Between 0 and 8 members, limited by what is free: with 3 free variables the draw is 0 to 3.
    // Zero cones are used because they accept all these sizes.
    int32_t m = f.empty() ? 0 : (int32_t)rnd((uint32_t)std::min<size_t>(f.size(), 8) + 1);
    f.resize(m);
    if (put) {
      ASSERT_EQ(LRX_putcone(t, k, LRX_CT_ZERO, 0, m, f.data()), 0) << step;
      model[k] = f;
    } else {
      ASSERT_EQ(LRX_appendcone(t, LRX_CT_ZERO, 0, m, f.data()), 0) << step;
      model.push_back(f);
    }
    const int32_t *marks = lyraxdat_getvarconemarks(t.task);
    // Rebuilt from the model in every step, so a mark left over from a replaced cone shows up as a
    // mismatch.
    std::vector<int32_t> want(nv, 0);
    for (size_t c = 0; c < model.size(); c++) {
      int32_t n, got[64];
      ASSERT_EQ(LRX_getcone(t, (int32_t)c, nullptr, nullptr, &n, got), 0);
      ASSERT_EQ(std::vector<int32_t>(got, got + n), model[c]) << step << " cone " << c;
      for (int32_t v : model[c]) want[v] = (int32_t)c + 1;
    }
    for (int32_t j = 0; j < nv; j++) ASSERT_EQ(marks[j], want[j]) << step << " var " << j;
  }
}

TEST(LyraxCone, StatusesAreLowered) {
  Task t;
  lyraxtask *task = t.task;
  struct Case {
    int32_t prosta, solsta, wantpro, wantsol;
  };
  // The dual half of a claim survives a cone change and the primal half is dropped; an optimal
  // solution becomes unknown, not dual feasible.
  const Case cases[] = {
      {LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL, LRX_PRO_STA_DUAL_FEAS, LRX_SOL_STA_UNKNOWN},
      {LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_PRIM_AND_DUAL_FEAS, LRX_PRO_STA_DUAL_FEAS, LRX_SOL_STA_DUAL_FEAS},
      {LRX_PRO_STA_PRIM_AND_DUAL_INFEAS, LRX_SOL_STA_DUAL_FEAS, LRX_PRO_STA_DUAL_INFEAS, LRX_SOL_STA_DUAL_FEAS},
      {LRX_PRO_STA_PRIM_FEAS, LRX_SOL_STA_PRIM_FEAS, LRX_PRO_STA_UNKNOWN, LRX_SOL_STA_UNKNOWN},
  };
  int32_t next = 0;
  for (const Case &c : cases) {
    // The append must come first, since the put needs cone 0 to exist. From the second case on,
    // the put replaces an empty zero cone by an identical one and must still lower the statuses.
    for (int use_put = 0; use_put < 2; use_put++) {
      ASSERT_EQ(lyraxsol_allocsolution(task, LRX_SOL_ITR), 0);
      // The previous turn lowered the statuses, so they are set again each time.
      lyraxsol_setprosta(task, LRX_SOL_ITR, c.prosta);
      lyraxsol_setsolsta(task, LRX_SOL_ITR, c.solsta);
      if (use_put) {
        ASSERT_EQ(LRX_putcone(t, 0, LRX_CT_ZERO, 0, 0, nullptr), 0);
      } else {
        ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 1, &next), 0);
        next++;
      }
      EXPECT_EQ(lyraxsol_getprosta(task, LRX_SOL_ITR), c.wantpro);
      EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_ITR), c.wantsol);
    }
  }
}

// Out of memory anywhere in a sequence of cone operations: a clean status and
// nothing leaked.
TEST(LyraxCone, OutOfMemorySweep) {
  for (int64_t n = 1; n < 400; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    if (lyraxtest::makeenvfailing(&env, &fa) != 0)
      continue;
    LRXtask_t task = nullptr;
    // Counted from here, so the n-th allocation after the environment was made is the one that
    // fails.
    fa.fail_at = fa.count + n;
    if (LRX_maketask(env, 0, 0, &task) == 0) {
      int32_t r = LRX_appendvars(task, 6);
      // c replaces cone 0, keeping its members 0, 1, 2 in a new order and adding the free 5; b
      // holds 3 and 4.
      const int32_t a[] = {0, 1, 2}, b[] = {3, 4}, c[] = {2, 5, 1, 0};
      // The first failing call stops the chain, so r keeps its code and the task is deleted in
      // whatever state that call left.
      if (!r) r = LRX_appendcone(task, LRX_CT_QUAD, 0, 3, a);
      if (!r) r = LRX_appendcone(task, LRX_CT_RQUAD, 0, 2, b);
      if (!r) r = LRX_putconename(task, 1, "k1");
      if (!r) r = LRX_putcone(task, 0, LRX_CT_QUAD, 0, 4, c);
      const int32_t ct[] = {LRX_CT_ZERO, LRX_CT_ZERO};
      const double par[] = {0, 0};
      const int32_t nm[] = {0, 0};
      if (!r) r = LRX_appendconesseq(task, 2, ct, par, nm, 0);
      if (!r) r = LRX_appendvars(task, 20);
      // Members 6 to 10 exist only because of the 20 variables added just before.
      if (!r) r = LRX_appendconeseq(task, LRX_CT_PPOW, 0.3, 5, 6);
      EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << n << " " << r;
      if (r == 0) {
        int32_t got[8], m;
        ASSERT_EQ(LRX_getcone(task, 0, nullptr, nullptr, &m, got), 0);
        EXPECT_EQ(std::vector<int32_t>(got, got + m), std::vector<int32_t>(c, c + 4));
      }
      EXPECT_EQ(LRX_deletetask(&task), 0) << n;
    }
    bool failed = fa.failed;
    EXPECT_EQ(LRX_deleteenv(&env), 0) << n;
    EXPECT_EQ(fa.live, 0) << n;
    // No failure means the sequence needs fewer than n allocations, so larger values would only
    // repeat this run.
    if (!failed) break;
  }
}

}  // namespace
