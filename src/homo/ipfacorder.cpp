// Orderings of the sparse normal-equation pattern: approximate minimum local
// fill, nested dissection by graph partitioning, the choice between them and
// the optional dumps of the ordering graphs.
#include "cpub/parallel.h"
#include "homo/ipfac.h"
#include "order/graph.h"
#include "order/graphpar.h"
#include "order/minlocf.h"
#include "order/symord.h"

// Finds row orders for a sparse symmetric pattern stored as one triangle, and gives each with its
// factor's nonzero and flop counts. ipfac_orderml and ipfac_ordergp each build their own graph
// from the triangle, run an ordering on it and return a status, 0 for success. ipfac_orderstep
// takes a finished order with its counts, decides whether the graph-partitioning order is worth
// trying and overwrites the caller's permutation only when that one is preferred. The counts and
// choices are recorded in F.
void ipfac_dumpname(const ipfac *F, const char *kind, char *buffer, int32_t size) {
  // The name comes from the caller or from file data: keep it to a bounded
  // run of portable file-name characters so that it can never name another
  // directory or escape the fixed pattern.
  enum { MAXNAME = 64 };
  char part[MAXNAME + 1];
  const char *name = F->name ? F->name : "order";
  int32_t len = 0;
  for (const char *s = name; *s && len < MAXNAME; ++s) {
    char ch = *s;
    bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                ch == '_' || ch == '-';
    // A replaced character still takes a place, so "a/b c" gives "a_b_c" and the length is kept.
    part[len++] = keep ? ch : '_';
  }
  part[len] = '\0';
  sysenv_snprintf(F->sys, buffer, (size_t)size, "sg-%s-%s.sg.gz", part, kind);
}

namespace {

// Degrees over both halves of a one-triangle pattern.
void fulldegrees(int32_t n, const int64_t *starts, const int32_t *lengths, const int32_t *indices, int32_t *degree) {
  // Each stored entry counts once for its own row and once for the row it names. With row 0
  // listing 1 and 2 and the others empty, the degrees are 2, 1, 1: twice the number of entries,
  // which is the room ipfac_orderml asks symord_create for.
  for (int32_t i = 0; i < n; ++i) degree[i] = lengths[i];
  for (int32_t i = 0; i < n; ++i)
    for (int32_t q = 0; q < lengths[i]; ++q) degree[indices[starts[i] + q]]++;
}

// The handle is the ipfac that ipfac_ordergp stores in stat.stophandle; the second argument is not
// used.
int32_t stopadapter(void *handle, int32_t) { return ipfac_pollstop(handle); }

}  // namespace

int32_t ipfac_orderml(ipfac *F, int32_t n, const int64_t *starts, const int32_t *lengths, const int32_t *indices,
                      int32_t *perm, int32_t *preordered, int64_t *nnzl, bigint *flops, double *elapsed) {
  sysenv *sys = F->sys;
  double start = 0.0, t0 = 0.0;
  sysenv_walltime(sys, &start);
  *preordered = 0;
  *nnzl = 0;
  bigint_zero(flops);
  int32_t status = 0;
  if (n == 1) perm[0] = 0;
  if (n > 1) {
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) total += lengths[i];
    int32_t *degree = SYSENV_ALLOC(sys, int32_t, n);
    symord *g = degree ? symord_create(sys, n, 2 * total) : nullptr;
    int32_t *work = nullptr;
    int64_t wsize = 0;
    if (g) {
      fulldegrees(n, starts, lengths, indices, degree);
      symord_init(g, n, degree);
      for (int32_t i = 0; i < n; ++i) symord_addadj(g, i, lengths[i], indices + starts[i]);
      wsize = minlocf_worksize(g);
      // The analysis below keeps the inverse permutation in the first n entries and hands over the
      // next n as well, so 2n is the least that will do.
      if (wsize < 2 * (int64_t)n) wsize = 2 * (int64_t)n;
      work = SYSENV_ALLOC(sys, int32_t, wsize);
    }
    // This one test covers all three allocations, since work stays null when degree or g could not
    // be made.
    if (!work) {
      status = 1;
    } else {
      symord_setprintlevel(g, 0);
      if (F->iparam[7] != 0) {
        // Dump of the graph; a file that cannot be written leaves the ordering alone.
        char path[128];
        // With a two-letter kind the name has at most 3 + 64 + 1 + 2 + 6 = 76 characters, so 128
        // bytes hold it.
        ipfac_dumpname(F, "ml", path, (int32_t)sizeof(path));
        (void)symord_write(g, path);
      }
      ipfac_timerstart(F, &t0);
      minlocf_order(g, perm, 0, wsize, work);
      ipfac_timercount(F, 103, &t0);
      *preordered = symord_getnpre(g, 0);
      ipfac_timerstart(F, &t0);
      // Inverts perm, which lists the row at each position, into the position of each row: 2, 0, 1
      // becomes 1, 2, 0. It overwrites the ordering's scratch space, so it must come after
      // minlocf_order.
      for (int32_t k = 0; k < n; ++k) work[perm[k]] = k;
      int64_t offdiag = 0;
      if (symord_analyze(sys, n, lengths, starts, indices, work, work + n, &offdiag, flops, 2 * (int64_t)n, wsize,
                         work) != 0) {
        status = 1;
      } else {
        *nnzl = offdiag + n;  // the diagonal included
      }
      ipfac_timercount(F, 104, &t0);
    }
    SYSENV_FREE(sys, work);
    SYSENV_FREE(sys, degree);
    symord_destroy(&g);
  }
  if (elapsed) sysenv_timediff(sys, elapsed, nullptr, &start);
  return status;
}

int32_t ipfac_ordergp(ipfac *F, int32_t parallel, int32_t n, const int64_t *starts, const int32_t *lengths,
                      const int32_t *indices, int32_t unused, int32_t *perm, int64_t *nnzl, bigint *flops) {
  (void)unused;
  sysenv *sys = F->sys;
  double t0 = 0.0, te = 0.0;
  ipfac_timerstart(F, &t0);
  // A nonzero answer here skips the ordering and leaves nnzl and flops unset, but the timer and
  // the closing report still run.
  int32_t status = ipfac_report(F, 8);
  if (status == 0) {
    *nnzl = 0;
    bigint_zero(flops);
  }
  if (status == 0 && n >= 1) {
    int32_t *degree = SYSENV_ALLOC(sys, int32_t, n);
    graph *g = nullptr;
    if (degree) {
      fulldegrees(n, starts, lengths, indices, degree);
      for (int32_t i = 0; i < n; ++i) degree[i] += 1;
      g = graph_create(sys, n, degree);
    }
    SYSENV_FREE(sys, degree);
    if (!g) {
      status = 1;
    } else {
      for (int32_t i = 0; i < n; ++i)
        for (int32_t q = 0; q < lengths[i]; ++q) {
          int32_t j = indices[starts[i] + q];
          // The triangle holds each coupling once, so both directions are added, matching the
          // degrees counted above.
          graph_addedge(g, j, i, 1);
          graph_addedge(g, i, j, 1);
        }
      graphparstat stat;
      graphparopt opt;
      graphpar_statinit(sys, &stat);
      graphpar_optinit(&opt);
      opt.parallel = parallel;
      // perm is input as well as output: the caller must fill it with a valid order first, as
      // ipfac_orderstep does.
      opt.givenorder = 1;
      opt.maxtrials = F->iparam[3];
      stat.stopfunc = stopadapter;
      stat.stophandle = F;
      if (F->iparam[8] != 0) {
        char path[128];
        sysenv_printf(sys, "%s(%d)\n", __FILE__, __LINE__);
        ipfac_dumpname(F, "gp", path, (int32_t)sizeof(path));
        (void)graph_write(path, g, 0);
      }
      int32_t gpres = graphpar_ndorder(g, &stat, &opt, perm);
      graph_destroy(&g);
      if (gpres == -1) {
        status = 1;
      } else if (gpres == 1) {
        status = 2;
      } else if (gpres != 0) {
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected gpres: %d", gpres);
      } else {
        // The dissection's own last analysis was of the ordering it returned,
        // on this pattern: its counts are the evaluation.
        ipfac_timerstart(F, &te);
        *nnzl = stat.ordnnzl + n;
        bigint_copy(flops, &stat.ordflops);
        ipfac_timercount(F, 104, &te);
      }
    }
  }
  ipfac_timercount(F, 105, &t0);
  int32_t answer = ipfac_report(F, 10);
  // A failure of the ordering takes precedence over the answer of the closing report.
  return status != 0 ? status : answer;
}

int32_t ipfac_orderstep(ipfac *F, int32_t n, const int64_t *starts, const int32_t *lengths, const int32_t *indices,
                        int64_t offdiag, int32_t preordered, int32_t *mlperm, int64_t mlnnz, const bigint *mlflops) {
  sysenv *sys = F->sys;
  F->linf[2] = mlnnz;
  bigint_copy(&F->biinf[36], mlflops);
  const int32_t method = F->ordermethod;
  bool trygp;
  if (n == 0) {
    trygp = method == 2 || method == 3;
  } else {
    // With 1000 off-diagonal entries, method 0 tries partitioning from 3000 factor nonzeros when
    // at most 100 rows were preordered, and from 2000 otherwise. Methods 2 and 3 try it
    // regardless; other values keep the given order.
    int64_t r = preordered <= 100 ? 3 : 2;
    trygp = (method == 0 && offdiag > 0 && mlnnz >= r * offdiag) || method == 2 || method == 3;
  }
  if (!trygp) return 0;
  int32_t *gpperm = SYSENV_ALLOC(sys, int32_t, n);
  if (n > 0 && !gpperm) return 1;
  for (int32_t i = 0; i < n; ++i) gpperm[i] = mlperm[i];
  int64_t gpnnz = 0;
  bigint gpflops;
  bigint_zero(&gpflops);
  int32_t status = ipfac_ordergp(F, F->numtasks > 1 ? 1 : 0, n, starts, lengths, indices, 1, gpperm, &gpnnz, &gpflops);
  // On failure mlperm and the recorded choice stay as they were, and the status goes back to the
  // caller.
  if (status == 0) {
    F->iinf[1] = 1;
    F->linf[3] = gpnnz;
    bigint_copy(&F->biinf[37], &gpflops);
    // Method 3 takes the new order whatever it costs; otherwise it must need strictly fewer flops,
    // so a tie keeps the given one.
    if (method == 3 || bigint_compare(mlflops, &gpflops) > 0) {
      for (int32_t i = 0; i < n; ++i) mlperm[i] = gpperm[i];
      F->iinf[2] = 1;
    }
  }
  SYSENV_FREE(sys, gpperm);
  return status;
}
