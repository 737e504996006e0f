// Heap records of the linear problem.
#include "optimize/opttask.h"

#include "cpub/spmat.h"
#include "cpub/sysenv.h"

// Builds and releases the heap form of a linear problem as one unit. Creation allocates the
// record, then eight arrays sized by constraints or variables, and hands a partly filled record to
// opttask_destroy when one is missing, so both paths share a single release sequence.
opttask *opttask_create(sysenv *sys, int32_t m, int32_t n) {
  opttask *task = SYSENV_CALLOC(sys, opttask, 1);
  if (!task) return nullptr;
  task->sys = sys;
  task->maxnumcon = task->numcon = m;
  task->maxnumvar = task->numvar = n;
  task->c = SYSENV_CALLOC(sys, double, n);
  task->cc = SYSENV_CALLOC(sys, double, m);
  task->bkc = SYSENV_CALLOC(sys, int32_t, m);
  task->blc = SYSENV_CALLOC(sys, double, m);
  task->buc = SYSENV_CALLOC(sys, double, m);
  task->bkx = SYSENV_CALLOC(sys, int32_t, n);
  task->blx = SYSENV_CALLOC(sys, double, n);
  task->bux = SYSENV_CALLOC(sys, double, n);
  // An empty request may give NULL: only a missing array with a non-zero count is a failure.
  bool ok = (m == 0 || (task->cc && task->bkc && task->blc && task->buc)) &&
            (n == 0 || (task->c && task->bkx && task->blx && task->bux));
  // Clears task as well, so the return below hands back nullptr.
  if (!ok) opttask_destroy(&task);
  return task;
}

void opttask_destroy(opttask **ptask) {
  opttask *task = *ptask;
  if (!task) return;
  // Copied out because freeing the record itself still needs it.
  sysenv *sys = task->sys;
  spmat_free(&task->at);
  spmat_free(&task->a);
  SYSENV_FREE(sys, task->c);
  SYSENV_FREE(sys, task->cc);
  SYSENV_FREE(sys, task->bkc);
  SYSENV_FREE(sys, task->blc);
  SYSENV_FREE(sys, task->buc);
  SYSENV_FREE(sys, task->bkx);
  SYSENV_FREE(sys, task->blx);
  SYSENV_FREE(sys, task->bux);
  SYSENV_FREE(sys, task);
  *ptask = nullptr;
}
