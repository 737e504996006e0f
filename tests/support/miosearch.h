// A branch-and-bound harness over the search's own routines: an MIO object
// with its jobs over a problem model, relaxations on the interior-point
// optimizer, the root node evaluated by the root step and rounds of the job
// loop with the synchronisation between them.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cmio/babjob.h"
#include "cmio/lrxi.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/pseudocost.h"
#include "cmio/solpool.h"
#include "support/cmiofix.h"
#include "support/miodriver.h"
#include "support/miotaskcheck.h"
#include "support/testtask.h"

namespace lyraxtest {

struct MioSearch : MioModel {
  TestTask t;
  opti_relaxenv *e = nullptr;
  lrxi *o = nullptr;
  node *root = nullptr;
  int32_t status = 0;  // the search status at the end
  int64_t rounds = 0;

  explicit MioSearch(int32_t jobs = 1) {
    EXPECT_EQ(opti_readparams(t.task, s), 0);
    s->numthreads = jobs;
    s->rootoptimizer = LRX_OPTIMIZER_INTPNT;
    s->nodeoptimizer = LRX_OPTIMIZER_INTPNT;
    EXPECT_EQ(opti_makerelaxenv(m, s, t.env, &e), 0);
  }
  ~MioSearch() {
    fa.fail_at = 0;
    lrxi_free(&o);
    opti_freerelaxenv(m, &e);
  }
  // The model of a shared file in place of the fixture's problem.
  int32_t read(const std::string &path) {
    LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
    if (LRX_readdata(t.task, path.c_str()) != 0) return -1;
    prob_free(m, &p);
    return miomain_loadproblem(m, s, t.task, &p);
  }
  int32_t setup() { return miodriver_setup(m, sys, s, p, e, &o, &root); }
  int32_t solve(int64_t nodelimit = -1) {
    int32_t st = setup();
    if (!st) st = miodriver_solve(o, root, nodelimit, &rounds);
    return status = st;
  }
  // The incumbent's objective (1e300 without one).
  double best() const {
    double z = 1e300;
    return solpool_getbest(o->pool, &z) > 0 ? z : 1e300;
  }
};

// The search's incumbent passes the check on the task it was read from:
// integrality within 1e-5, rows and bounds within 1e-6 relative.
inline void expect_incumbent(const MioSearch &f, const std::string &what) {
  const sol *x = nullptr;
  ASSERT_GT(solpool_getbestsol(f.o->pool, &x), 0) << what;
  const auto v = mio_violations(f.t.task, x->values);
  EXPECT_LE(v.integrality, 1e-5) << what;
  EXPECT_LE(v.row, 1e-6) << what;
  EXPECT_LE(v.bound, 1e-6) << what;
}

}  // namespace lyraxtest
