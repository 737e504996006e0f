// First-generation analysis: which columns of A and of A W are dense, the
// ordering of the rows (minimum local fill or graph partitioning), its
// postorder with the rows of every chain ordered by their entries in A, the
// sparse LDL object, the caller's data in the new row order, the block plans,
// the statistics and the work length.
#include <cstring>
#include <initializer_list>

#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacfg.h"
#include "math/mosm.h"
#include "math/sparseldl.h"
#include "math/sympat.h"
#include "math/spm32.h"
#include "misc/sort.h"
#include "order/symord.h"

namespace {

using fgpattern = ipfac_pattern;

// The detection helpers read the product patterns of A W, A U and A V from
// the record's pattern views; the first generation keeps its own arrays,
// which they are pointed at while the analysis runs (not owned).
struct fgviews {
  ipfac *F;
  // The record's own three views, kept in the order aw, au, av. The constructor fills them before
  // it overwrites anything and the destructor puts them back, so the arrays the views point at are
  // neither copied nor freed here.
  ipfac_aw saved[3];
  explicit fgviews(ipfac *f) : F(f) {
    saved[0] = F->aw, saved[1] = F->au, saved[2] = F->av;
    F->aw = ipfac_aw{F->awnnz, F->awcollen, F->awcolbeg, F->awcolsub, F->awrowlen, F->awrowbeg, F->awrowsub};
    F->au = ipfac_aw{F->aunnz, F->aucollen, F->aucolbeg, F->aucolsub, F->aurowlen, F->aurowbeg, F->aurowsub};
    F->av = ipfac_aw{F->avnnz, F->avcollen, F->avcolbeg, F->avcolsub, F->avrowlen, F->avrowbeg, F->avrowsub};
  }
  ~fgviews() { F->aw = saved[0], F->au = saved[1], F->av = saved[2]; }
};

// Everything the steps of the analysis share.
struct fgargs {
  ipfac *F;
  const int32_t *colfilter, *grpkey;
  const spm32 *W, *V, *U;
  const int32_t *dupmap;
  // A mark of 1 means dense and 2 means protected: a protected column keeps its 2 through peel and
  // refine and never turns into 1. Both steps write their result into this array, so later steps
  // see the updated marks.
  int32_t *colmark;
  mosm *C;  // objective blocks
  spmat *acol;
  const spmat *arow;
  mosm *B;  // constraint blocks
  // rowbeg, rowcnt and entblk go together and describe the constraint block entries by row; peel
  // adds rowcnt[i] to the degree of row i.
  int64_t *rowbeg;
  int32_t *rowcnt, *entblk;
  int64_t *ent1, *ent2;
};

// Marks are compared with exactly 1 because 2 stands for a protected column, while a group counts
// with any positive flag: ipfac_fg_wclosure leaves 2 and handover later stores column numbers
// there.
int32_t countdense(const ipfac *F, const int32_t *marks, const int32_t *flags) {
  int32_t c = 0;
  for (int32_t j = 0; j < F->numcol; j++) c += marks[j] == 1;
  for (int32_t k = 0; k < F->numwgroup; k++) c += flags[k] > 0;
  return c;
}


// Called back by the sparse LDL object during its work; data is the ipfac that handover registers
// with sparseldl_seteventfunc. The stage code must lie in 0..10 and is passed on unchanged, with
// status handed through so that the report can act on it.
void ldlevent(void *data, int32_t code, int32_t *status, double) {
  ipfac *F = static_cast<ipfac *>(data);
  SYSENV_ASSERT(F->sys, code >= 0 && code <= 10);
  ipfac_reportstage(F, (uint32_t)code, status);
}

// Step 2: nodes of degree far above the average leave the graph of rows,
// columns of A, columns of A W and semidefinite blocks; the columns among
// them become dense. Protected columns leave without becoming dense.
int32_t peel(const fgargs &a) {
  ipfac *F = a.F;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, c = F->numbarvar;
  int32_t *colmark = a.colmark, *wflag = F->wdense;
  // Old marks are dropped because peel decides the dense set afresh; the protected marks are input
  // and must survive.
  for (int32_t j = 0; j < n; j++)
    if (colmark[j] != 2) colmark[j] = 0;
  for (int32_t k = 0; k < nw; k++) wflag[k] = 0;
  const int32_t N = m + n + nw + c;
  // One block holds three arrays: deg with N entries, head with N + 1 because a degree can be
  // anything from 0 to N, and link with N. Hence 3N + 1 in total, and link starts at 2N + 1.
  int32_t *node = SYSENV_ALLOC(sys, int32_t, 3 * (int64_t)N + 1);
  if (!node) return 1;
  int32_t *deg = node, *head = node + N, *link = node + 2 * (int64_t)N + 1;
  const spmat *A = a.acol, *R = a.arow;
  for (int32_t i = 0; i < m; i++) deg[i] = (int32_t)(R->end[i] - R->beg[i]) + (nw > 0 ? F->awrowlen[i] : 0);
  if (c > 0)
    for (int32_t i = 0; i < m; i++) deg[i] += a.rowcnt[i];
  for (int32_t j = 0; j < n; j++) deg[m + j] = (int32_t)(A->end[j] - A->beg[j]);
  for (int32_t k = 0; k < nw; k++) deg[m + n + k] = F->awcollen[k];
  for (int32_t b = 0; b < c; b++) deg[m + n + nw + b] = mosm_getcolnent(a.B, b);
  // Node numbers stop at N - 1, so N serves as the end of a bucket list.
  for (int32_t d = 0; d <= N; d++) head[d] = N;
  int64_t S = 0, nodes = N;
  // S sums the degrees of all nodes, semidefinite blocks included, but the next loop links just
  // rows, columns and groups into buckets. Blocks therefore raise the average and the row degrees
  // yet can never be removed themselves.
  for (int32_t v = 0; v < N; v++) S += deg[v];
  for (int32_t v = 0; v < m + n + nw; v++) link[v] = head[deg[v]], head[deg[v]] = v;
  // Applies fn to the rows joined with a column node: nodes from m to m + n - 1 are columns of A,
  // later ones are columns of A W. It must not be given a row or a block node.
  auto columnrows = [&](int32_t v, auto fn) {
    if (v < m + n) {
      for (int64_t p = A->beg[v - m]; p < A->end[v - m]; p++) fn(A->sub[p]);
    } else {
      const int32_t k = v - m - n;
      for (int64_t p = F->awcolbeg[k]; p < F->awcolbeg[k] + F->awcollen[k]; p++) fn(F->awcolsub[p]);
    }
  };
  // Columns of degree one leave without becoming dense.
  for (int32_t v = N >= 1 ? head[1] : N; v != N; v = link[v]) {
    // The list for degree one also holds rows, which stay. Walking it while degrees change is fine
    // because link is not touched here.
    if (v < m || deg[v] > 1) continue;
    // An edge is counted at both of its ends, so taking out a node of degree d lowers the sum by
    // 2d.
    SYSENV_ASSERT(sys, S >= 2 * (int64_t)deg[v]);
    S -= 2 * (int64_t)deg[v];
    nodes--;
    columnrows(v, [&](int32_t r) { deg[r]--; });
    deg[v] = 0;
  }
  bool done = false;
  // Buckets are visited from the highest degree down. Degrees only fall, so a node is not moved
  // when its degree changes: it is found in its old, higher bucket and refiled then.
  for (int32_t k = N; k >= 2 && !done; k--) {
    while (head[k] != N) {
      const int32_t v = head[k];
      head[k] = link[v];
      if (deg[v] == k) {
        // Peeling ends once k is below the average degree S / nodes plus 20 times the rounded-up
        // base-two logarithm of nodes. With 1000 nodes and S = 6000 that is 6 + 20 * 10 = 206, so
        // a node of degree 206 still leaves and one of degree 205 stops the loop.
        if (nodes * k < S + 20 * nodes * ivector_ceillog2i64(nodes)) {
          done = true;
          break;
        }
        SYSENV_ASSERT(sys, S >= 2 * (int64_t)k);
        S -= 2 * (int64_t)k;
        nodes--;
        // A row that leaves is not recorded anywhere; its departure just lowers the degrees of its
        // columns, which makes them less likely to be peeled.
        if (v < m) {
          for (int64_t p = R->beg[v]; p < R->end[v]; p++) deg[m + R->sub[p]]--;
          if (nw > 0)
            for (int64_t p = F->awrowbeg[v]; p < F->awrowbeg[v] + F->awrowlen[v]; p++) deg[m + n + F->awrowsub[p]]--;
        } else {
          if (v < m + n) {
            if (colmark[v - m] != 2) colmark[v - m] = 1;
          } else {
            wflag[v - m - n] = 1;
          }
          columnrows(v, [&](int32_t r) { deg[r]--; });
        }
        // The node is now on no list that is still to be visited, so later decrements of its
        // degree, even below zero, have no effect.
        deg[v] = 0;
      } else {
        SYSENV_ASSERT(sys, deg[v] <= k);
        // The entry was stale and goes into the bucket of its present degree, which is below k and
        // so is still ahead. Nodes that have dropped to degree one or less are left out, since the
        // loop ends at k = 2.
        if (deg[v] > 1) link[v] = head[deg[v]], head[deg[v]] = v;
      }
    }
  }
  SYSENV_FREE(sys, node);
  return 0;
}

// Factor size and operation count of a configuration with its dense columns
// bordered after the rows in the order perm.
int32_t borderedcost(ipfac *F, const int32_t *marks, const int32_t *flags, const spmat *acol, const fgpattern &S,
                     const int32_t *perm, bigint *cost, int64_t *size) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow;
  int32_t h = 0;
  fgpattern H;
  bigint_zero(cost);
  *size = 0;
  if (ipfac_fg_borderpattern(F, marks, flags, acol, S.starts, S.lengths, S.indices, &h, &H.starts, &H.lengths,
                             &H.indices) != 0)
    return 1;
  int32_t *pos = SYSENV_ALLOC(sys, int32_t, h);
  int32_t st = 0;
  if (h > 0 && !pos) {
    st = 1;
  } else {
    sysenv_printf(sys, "m: %d hn: %d\n", m, h);
    const int32_t e = h - m;
    // pos maps a node to its position. In H the e dense columns come first and row r is node e +
    // r, while in the factorization the rows take positions 0 to m - 1 and the dense columns
    // follow. With m = 3 and e = 2, row perm[0] gets position 0 and dense column 0 gets position
    // 3.
    for (int32_t p = 0; p < m; p++) pos[e + perm[p]] = p;
    for (int32_t i = 0; i < e; i++) pos[i] = m + i;
    int32_t nsuper = 0;
    uint64_t rowlen = 0, nnzl = 0;
    if (symord_symbfact(sys, h, H.lengths, H.starts, H.indices, pos, &nsuper, nullptr, nullptr, nullptr, &rowlen,
                        &nnzl, cost) != 0) {
      st = 1;
    } else {
      int64_t L = (int64_t)nnzl;
      // The border is charged as a full triangle: at position i the count from the symbolic
      // factorization is replaced by h - i, in L directly and in cost by its square. With three
      // dense columns the charged lengths are 3, 2 and 1, adding 9 + 4 + 1 to cost in place of the
      // squares of the sparse counts.
      for (int32_t i = m; i < h; i++) {
        SYSENV_ASSERT(sys, h - i >= H.lengths[i]);
        L += (h - i) - H.lengths[i];
        bigint_submulint32(cost, H.lengths[i], H.lengths[i]);
        bigint_addmulint32(cost, h - i, h - i);
      }
      *size = L;
    }
  }
  SYSENV_FREE(sys, pos);
  H.free(sys);
  return st;
}

// One configuration: its S pattern and its minimum-local-fill ordering.
struct fgconfig {
  fgpattern S;
  int64_t schurnnz = 0, lnnz = 0;
  bigint schurflops, mlflops;
  int32_t preordered = 0;
  double mltime = 0.0;
  fgconfig() {
    bigint_zero(&schurflops);
    bigint_zero(&mlflops);
  }
};

// Builds the pattern of S without the dense columns, then orders it and writes the order to perm.
// The pattern is left in c.S for the caller to free, also when a status other than 0 comes back.
int32_t evaluate(const fgargs &a, const int32_t *marks, const int32_t *flags, int32_t *perm, fgconfig &c) {
  ipfac *F = a.F;
  int32_t st = ipfac_symbschur(F, a.colfilter, marks, flags, a.W, a.acol, a.arow, a.B, a.rowbeg, a.rowcnt, a.entblk,
                               &c.schurnnz, &c.schurflops, &c.S.starts, &c.S.lengths, &c.S.indices);
  if (st != 0) return st;
  SYSENV_ASSERT(F->sys, F->numrow == 0 || c.S.lengths != nullptr);
  return ipfac_orderml(F, F->numrow, c.S.starts, c.S.lengths, c.S.indices, perm, &c.preordered, &c.lnnz, &c.mlflops,
                       &c.mltime);
}

// Step 5: candidates by length, the graph-partitioning choice among them,
// and the new set kept when its bordered factorization is cheaper.
int32_t refine(const fgargs &a, int32_t *perm, fgconfig &cur) {
  ipfac *F = a.F;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, c = F->numbarvar;
  int32_t *colmark = a.colmark, *wflag = F->wdense;
  const int32_t N0 = countdense(F, colmark, wflag);
  bigint F0;
  int64_t L0 = 0;
  int32_t st = 0;
  if (N0 == 0) {
    bigint_copy(&F0, &cur.schurflops);
    bigint_add(&F0, &cur.mlflops);
    L0 = cur.lnnz;
  } else {
    st = borderedcost(F, colmark, wflag, a.acol, cur.S, perm, &F0, &L0);
    if (st != 0) return st;
  }
  int32_t *perm1 = SYSENV_CALLOC(sys, int32_t, m);
  int32_t *marks1 = SYSENV_CALLOC(sys, int32_t, n);
  int32_t *flags1 = SYSENV_CALLOC(sys, int32_t, nw);
  fgconfig nc;
  if ((m > 0 && !perm1) || (n > 0 && !marks1) || (nw > 0 && !flags1)) st = 1;
  if (st == 0) {
    // A full triangle of order s has about s * s / 2 entries, so s is the order of a dense
    // triangle as large as the present factor. With L0 = 5000, s is 100. It caps how many long
    // columns may become candidates.
    const int32_t s = ivector_ceilsqrt(2 * L0);
    SYSENV_ASSERT(sys, (int64_t)s * s >= 2 * L0);
    double t97 = 0.0;
    ipfac_timerstart(F, &t97);
    if (n + c + nw > 0 && m > 0) {
      int32_t *hist = SYSENV_CALLOC(sys, int32_t, (int64_t)m + 1);
      int32_t *cand = SYSENV_ALLOC(sys, int32_t, (int64_t)n + c + nw);
      if (!hist || !cand) {
        st = 1;
      } else {
        // hist[len] counts the columns of A and of A W with len entries. Lengths run from 0 to m,
        // which is why it has m + 1 slots. Protected columns are counted too, though they cannot
        // become candidates.
        for (int32_t j = 0; j < n; j++) hist[a.acol->end[j] - a.acol->beg[j]]++;
        for (int32_t k = 0; k < nw; k++) hist[F->awcollen[k]]++;
        for (int32_t j = 0; j < n; j++) marks1[j] = colmark[j] == 2 ? 2 : 0;
        // Starting with t = m means no candidates, and with eight rows or fewer it stays so.
        int32_t t = m;
        if (m > 8) {
          int64_t acc = 0;
          // Lowers t while the columns longer than t number at most s and fewer than m / 2. With m
          // = 100, s = 20, five columns of length 100 and thirty of length 90, the count is 5
          // until len = 90 makes it 35; the loop stops with t = 90 and the five long columns are
          // candidates. Since t never goes below 8, columns with eight entries or fewer do not
          // qualify.
          for (int32_t len = m; len >= 0; len--) {
            acc += hist[len];
            if (2 * acc >= m || acc > s) break;
            t -= 1;
            if (t <= 8) break;
          }
        }
        int32_t q = 0;
        if (t < m) {
          // cand turns a candidate's number back into a column j or a group, stored as n + k. The
          // candidates are marked dense for now because the separator step below takes its set
          // from marks1 and flags1.
          for (int32_t j = 0; j < n; j++)
            if (marks1[j] != 2 && a.acol->end[j] - a.acol->beg[j] > t) marks1[j] = 1, cand[q++] = j;
          for (int32_t k = 0; k < nw; k++)
            if (F->awcollen[k] > t) flags1[k] = 1, cand[q++] = n + k;
        }
        if (q > 0) {
          int32_t count = 0;
          int32_t *chosen = nullptr;
          st = ipfac_densesep(F, a.colfilter, marks1, flags1, a.W, a.acol, a.arow, a.B, a.rowbeg, a.rowcnt, a.entblk,
                              &count, &chosen);
          if (st == 0) {
            // The provisional marks are cleared before the chosen ones are set, so candidates that
            // the separator did not pick go back to being sparse.
            for (int32_t j = 0; j < n; j++)
              if (marks1[j] != 2) marks1[j] = 0;
            for (int32_t k = 0; k < nw; k++) flags1[k] = 0;
            for (int32_t i = 0; i < count; i++) {
              // Numbers from q on are not candidates and have no entry in cand.
              if (chosen[i] >= q) continue;
              const int32_t v = cand[chosen[i]];
              if (v < n) {
                SYSENV_ASSERT(sys, marks1[v] != 2);
                marks1[v] = 1;
              } else {
                flags1[v - n] = 1;
              }
            }
            st = ipfac_fg_wclosure(F, a.W, flags1);
          }
          SYSENV_FREE(sys, chosen);
        }
      }
      SYSENV_FREE(sys, hist);
      SYSENV_FREE(sys, cand);
    }
    ipfac_timercount(F, 97, &t97);
    if (st == 0) st = ipfac_fg_wclosure(F, a.W, flags1);
  }
  if (st == 0) {
    const int32_t N1 = countdense(F, marks1, flags1);
    int32_t Nc = 0;
    // Nc counts what the old and the new set share. Equal sizes alone do not prove equal sets: {3,
    // 7} and {3, 9} give N0 = N1 = 2 but Nc = 1, so the new set is evaluated. If the sets agree,
    // the costly second evaluation is skipped.
    for (int32_t j = 0; j < n; j++) Nc += colmark[j] == 1 && marks1[j] == 1;
    for (int32_t k = 0; k < nw; k++) Nc += wflag[k] > 0 && flags1[k] > 0;
    if (N1 != N0 || Nc != N1) {
      bigint F1;
      int64_t L1 = 0;
      st = evaluate(a, marks1, flags1, perm1, nc);
      if (st == 0) st = borderedcost(F, marks1, flags1, a.acol, nc.S, perm1, &F1, &L1);
      if (st == 0 && bigint_compare(&F0, &F1) > 0) {
        bigint l11, l10;
        bigint_copy(&l11, &nc.mlflops);
        bigint_mulint32(&l11, 11);
        bigint_copy(&l10, &cur.mlflops);
        bigint_mulint32(&l10, 10);
        // Being cheaper with its border is not enough for a larger dense set. It must also bring
        // the operation count of the sparse part below 10/11 of the old one, or come with a larger
        // S pattern. With an old count of 1100, a new count of 999 passes and 1000 does not.
        if (N1 <= N0 || bigint_compare(&l11, &l10) < 0 || cur.schurnnz < nc.schurnnz) {
          // The preordered value of the first evaluation is kept across the replacement.
          const int32_t pre = cur.preordered;
          cur.S.free(sys);
          cur = nc;
          cur.preordered = pre;
          // cur now holds the pattern arrays of nc. Emptying nc.S keeps the free at the end from
          // releasing them a second time.
          nc.S = fgpattern{};
          if (m > 0) memcpy(perm, perm1, sizeof(int32_t) * (size_t)m);
          if (n > 0) memcpy(colmark, marks1, sizeof(int32_t) * (size_t)n);
          if (nw > 0) memcpy(wflag, flags1, sizeof(int32_t) * (size_t)nw);
        }
      }
    }
  }
  nc.S.free(sys);
  SYSENV_FREE(sys, perm1);
  SYSENV_FREE(sys, marks1);
  SYSENV_FREE(sys, flags1);
  return st;
}

// Step 9: the postorder of the ordering's elimination tree; within every
// chain of the tree whose column counts fall by one per step the rows are
// ordered by their number of entries in A. perm and iperm are replaced.
int32_t postorder(const fgargs &a, const fgpattern &S, int64_t schurnnz, int32_t *perm, int32_t *iperm) {
  // Needs m >= 2, since the chain walk uses m as a mark that must exceed 1. On success perm holds
  // the new order while iperm still belongs to the old one, so the caller has to rebuild it.
  ipfac *F = a.F;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol;
  SYSENV_ASSERT(sys, S.lengths != nullptr);
  fgpattern U, Lw;
  U.lengths = SYSENV_ALLOC(sys, int32_t, m), U.starts = SYSENV_ALLOC(sys, int64_t, m);
  U.indices = SYSENV_ALLOC(sys, int32_t, schurnnz);
  Lw.lengths = SYSENV_ALLOC(sys, int32_t, m), Lw.starts = SYSENV_ALLOC(sys, int64_t, m);
  Lw.indices = SYSENV_ALLOC(sys, int32_t, schurnnz);
  const int64_t wsize = 11 * (int64_t)m;
  int32_t *w = SYSENV_ALLOC(sys, int32_t, wsize);
  int32_t st = 0;
  if (!U.lengths || !U.starts || !Lw.lengths || !Lw.starts || !w || (schurnnz > 0 && (!U.indices || !Lw.indices))) {
    st = 1;
  } else {
    // The workspace is cut into slots of m entries. The offsets given to the tree routines, 2m, 3m
    // and 4m, begin right behind the results already stored; child, label and key lie beyond them
    // and so must be filled after symord_colcount. The sort gets what starts at 9m.
    int32_t *cnt = w, *parent = w + m, *post = w + 2 * (int64_t)m, *colcnt = w + 3 * (int64_t)m,
            *child = w + 4 * (int64_t)m, *invpost = w + 6 * (int64_t)m, *label = w + 7 * (int64_t)m,
            *key = w + 8 * (int64_t)m;
    for (int32_t p = 0; p < m; p++) iperm[perm[p]] = p;
    memset(cnt, 0, sizeof(int32_t) * (size_t)m);
    // cnt is indexed by position, not by row, because post and the tree work in positions as well.
    for (int32_t j = 0; j < n; j++)
      for (int64_t p = a.acol->beg[j]; p < a.acol->end[j]; p++) cnt[iperm[a.acol->sub[p]]]++;
    // The S pattern in positions: upper triangle for the tree, lower for the counts.
    symord_permute(sys, m, S.lengths, S.starts, S.indices, iperm, U.lengths, U.starts, U.indices);
    symord_permutelower(sys, m, S.lengths, S.starts, S.indices, iperm, Lw.lengths, Lw.starts, Lw.indices);
    symord_etree(sys, m, U.lengths, U.starts, U.indices, parent, 2 * (int64_t)m, wsize, w);
    symord_postorder(sys, m, parent, post, 3 * (int64_t)m, wsize, w);
    symord_colcount(sys, m, Lw.lengths, Lw.starts, Lw.indices, parent, post, colcnt, 4 * (int64_t)m, wsize, w);
    memset(child, 0, sizeof(int32_t) * (size_t)m);
    // parent[v] == m marks a root, which has no parent to count for.
    for (int32_t v = 0; v < m; v++)
      if (parent[v] != m) child[parent[v]]++;
    for (int32_t k = 0; k < m; k++) invpost[post[k]] = k;
    // Chain groups by walks up from every leaf; a later walk overwrites.
    memset(label, 0, sizeof(int32_t) * (size_t)m);
    int32_t lab = 0;
    for (int32_t v = 0; v < m; v++) {
      if (child[v] != 0) continue;
      int32_t cur = v;
      lab++;
      for (;;) {
        label[cur] = lab;
        // Setting the child count to m, which exceeds 1, marks the node as visited. When a later
        // walk arrives here the test below starts a new label, so nodes above a meeting point of
        // two walks end up with labels of their own, and only chains above a single leaf stay
        // together.
        child[cur] = m;
        const int32_t p = parent[cur];
        if (p == m) break;
        // A label continues when the parent has this one child and its column is shorter by
        // exactly one, as in counts 5, 4, 3. Then the columns are nested and the rows of the chain
        // can trade places without adding fill. Counts 5, 4, 2 would start a new label at the last
        // step.
        if (child[p] > 1 || colcnt[p] + 1 != colcnt[cur]) lab++;
        cur = p;
      }
    }
    for (int32_t k = 0; k < m;) {
      int32_t e = k + 1;
      while (e < m && label[post[e]] == label[post[k]]) e++;
      // Runs of one row need no sorting. Within a run just the entries of post are rearranged, so
      // the chain keeps its place among the other subtrees.
      if (e - k >= 2 && label[post[k]] != 0) {
        for (int32_t t = k; t < e; t++) key[t - k] = cnt[post[t]];
        sort_int32key(sys, e - k, key, post + k, 9 * (int64_t)m, wsize, w);
      }
      k = e;
    }
    // post refers to positions of the old order, so the two are composed: with perm = {4, 2, ...}
    // and post[0] = 1 the first row becomes 2. key serves as a buffer because perm is still being
    // read.
    for (int32_t k = 0; k < m; k++) key[k] = perm[post[k]];
    memcpy(perm, key, sizeof(int32_t) * (size_t)m);
  }
  U.free(sys);
  Lw.free(sys);
  SYSENV_FREE(sys, w);
  return st;
}

// Rewrites the column side of a product pattern from its row side in the
// order of the positions: column lists ascend in position, rows keep their
// numbers.
void reorderproduct(int32_t m, int32_t k, int32_t *collen, int64_t *colbeg, int32_t *colsub, const int32_t *rowlen,
                    const int64_t *rowbeg, const int32_t *rowsub, const int32_t *perm) {
  // The row lists are the source and are left alone; collen, colbeg and colsub are overwritten in
  // place. perm[q] must be the row at position q.
  if (k <= 0) return;
  memset(collen, 0, sizeof(int32_t) * (size_t)k);
  for (int32_t r = 0; r < m; r++)
    for (int64_t p = rowbeg[r]; p < rowbeg[r] + rowlen[r]; p++) collen[rowsub[p]]++;
  int64_t off = 0;
  for (int32_t c = 0; c < k; c++) colbeg[c] = off, off += collen[c];
  // collen is cleared to act as the fill cursor of each column and ends up at the same counts
  // again. With perm = {2, 0, 1} and a column present in rows 0 and 2, its list becomes 2, 0.
  memset(collen, 0, sizeof(int32_t) * (size_t)k);
  for (int32_t q = 0; q < m; q++) {
    const int32_t r = perm[q];
    for (int64_t p = rowbeg[r]; p < rowbeg[r] + rowlen[r]; p++) {
      const int32_t c = rowsub[p];
      colsub[colbeg[c] + collen[c]++] = r;
    }
  }
}

// Steps 7 to 12.
int32_t handover(const fgargs &a, fgconfig &cur, int32_t f, int32_t *perm, int32_t *iperm) {
  ipfac *F = a.F;
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  int32_t *colmark = a.colmark, *wflag = F->wdense;
  int32_t st = 0;

  // Step 7: the ordering choice.
  const int32_t om = F->ordermethod;
  // Graph partitioning is tried when the first ordering fills in at least f times the entries of
  // S: with f = 3 and 1000 entries, from 3000 on. Method 1 rules it out, and methods 2 and 3
  // request it in any case.
  int32_t g = (m > 0 && cur.schurnnz > 0 && cur.lnnz >= cur.schurnnz * f && om != 1) ? 1 : 0;
  if (!g) g = (om == 2 || om == 3) ? 1 : 0;
  ipfac_setlinf(F, 2, cur.lnnz);
  ipfac_setstatcount(F, 36, &cur.mlflops);
  ipfac_settimer(F, 102, &cur.mltime);
  if (g) {
    int32_t *copy = SYSENV_ALLOC(sys, int32_t, m);
    if (m > 0 && !copy) return 1;
    // The partitioning works on a copy, so the first order survives if the new one loses the
    // comparison.
    if (m > 0) memcpy(copy, perm, sizeof(int32_t) * (size_t)m);
    int64_t gpnnz = 0;
    bigint gpflops;
    bigint_zero(&gpflops);
    st = ipfac_ordergp(F, 0, m, cur.S.starts, cur.S.lengths, cur.S.indices, 1, copy, &gpnnz, &gpflops);
    if (st == 0) {
      ipfac_setiinf(F, 1, 1);
      ipfac_setlinf(F, 3, gpnnz);
      ipfac_setstatcount(F, 37, &gpflops);
      // Method 3 takes the new order whatever it costs; otherwise it must need strictly fewer
      // operations, and a tie keeps the first order.
      if (om == 3 || bigint_compare(&cur.mlflops, &gpflops) > 0) {
        if (m > 0) memcpy(perm, copy, sizeof(int32_t) * (size_t)m);
        ipfac_setiinf(F, 2, 1);
      }
    }
    SYSENV_FREE(sys, copy);
    if (st != 0) return st;
  }

  // Step 8: the dense columns in the record.
  F->numdense = 0;
  int32_t c = 0;
  for (int32_t j = 0; j < n; j++) c += colmark[j] == 1;
  // Flags become one-based dense column numbers that follow those of the dense columns of A. With
  // two dense columns in A and groups 1 and 4 flagged, the flags turn into 3 and 4. They stay
  // positive, so tests for > 0 keep working.
  for (int32_t k = 0; k < nw; k++)
    if (wflag[k] > 0) wflag[k] = ++c;
  if (c > 0) {
    F->densea = SYSENV_ALLOC(sys, int32_t, c);
    F->densecol = SYSENV_ALLOC(sys, int32_t, c);
    F->denseperm = SYSENV_ALLOC(sys, int32_t, c);
    F->densework = SYSENV_ALLOC(sys, int32_t, c);
    F->densevals = T->callocdbl(T, __FILE__, __LINE__, c);
    if (!F->densea || !F->densecol || !F->denseperm || !F->densework || !F->densevals) return 1;
    // numdense is set after all five arrays exist; until then it is 0, also when an allocation
    // fails.
    F->numdense = c;
    int32_t na = 0;
    for (int32_t j = 0; j < n; j++)
      if (colmark[j] == 1) F->densea[na++] = j;
    F->numdensea = na;
  }

  // Step 9: the postorder.
  double tT = 0.0;
  ipfac_timerstart(F, &tT);
  if (m >= 2) {
    st = postorder(a, cur.S, cur.schurnnz, perm, iperm);
    if (st != 0) return st;
  }
  // postorder leaves iperm out of date, and for m below 2 nothing has filled it yet, so it is
  // rebuilt here.
  for (int32_t p = 0; p < m; p++) iperm[perm[p]] = p;

  // Step 10: the sparse LDL object.
  SYSENV_ASSERT(sys, F->pool != nullptr);
  int32_t ls = 0;
  F->ldl = sparseldl_create(sys, T, F->pool, F->numtasks > 1 ? 1 : 0, m, &ls);
  // A missing object always counts as a failure, even if the create call reported status 0.
  if (!F->ldl) return ipfac_factorstatus(sys, ls != 0 ? ls : 1);
  st = ipfac_factorstatus(sys, ls);
  if (st == 0) {
    sparseldl_seteventfunc(F->ldl, F, ldlevent);
    // The order has to be in place before the analysis call, which builds on it.
    st = ipfac_factorstatus(sys, sparseldl_setperm(F->ldl, perm));
  }
  if (st == 0) {
    SYSENV_ASSERT(sys, m == 0 || cur.S.lengths != nullptr);
    st = ipfac_factorstatus(sys, F->ldl->ops.analyze(F->ldl, cur.S.lengths, cur.S.starts, cur.S.indices));
  }
  if (st == 0 && m > 0) {
    // The order is read back from the object because everything below must match what the
    // factorization uses, not what was proposed to it.
    memcpy(perm, sparseldl_getperm(F->ldl), sizeof(int32_t) * (size_t)m);
    memcpy(iperm, sparseldl_getinvperm(F->ldl), sizeof(int32_t) * (size_t)m);
  }
  ipfac_timercount(F, 93, &tT);
  // The pattern has been handed to the analysis and is not needed further; it is released before
  // the status test so that the failure path frees it early too. cur.schurnnz is still read in
  // step 12.
  cur.S.free(sys);
  if (st != 0) return st;

  // Step 11: the caller's data in the new order, the block set-ups.
  spmat *ac = a.acol;
  // The columns of A are rebuilt from its rows taken in the new order. The steps below read
  // a.acol, so the result has to land in that same object, to which ac points.
  if (m > 0 && !spmat_transpose(a.arow, perm, 0, 1, &ac)) return 1;
  if (nw > 0)
    reorderproduct(m, nw, F->awcollen, F->awcolbeg, F->awcolsub, F->awrowlen, F->awrowbeg, F->awrowsub, perm);
  if (e > 0) {
    reorderproduct(m, e, F->avcollen, F->avcolbeg, F->avcolsub, F->avrowlen, F->avrowbeg, F->avrowsub, perm);
    reorderproduct(m, e, F->aucollen, F->aucolbeg, F->aucolsub, F->aurowlen, F->aurowbeg, F->aurowsub, perm);
  }
  if (F->numbarvar > 0) mosm_fromrows(a.B, a.rowbeg, a.rowcnt, a.entblk, a.ent1, a.ent2, 0, perm);
  // The set-ups follow the reordering since they take the rewritten column data together with perm
  // and iperm.
  st = push_num_blks(F, a.grpkey, colmark, a.acol, a.arow, wflag, perm, iperm);
  if (st == 0) st = ipfac_barschursizes(F, a.C, a.B, &F->barvarnnz, &F->barvarwork);
  int64_t bvnnz = 0;
  bigint reach, rowfl, smallfl, largefl;
  if (st == 0) st = ipfac_setupbv(F, a.W, a.acol, colmark, wflag, &bvnnz, &reach, &rowfl, &smallfl, &largefl);
  if (st != 0) return st;

  // Step 12: statistics and the work length.
  const int64_t nnzA = spmat_getnumnz(a.acol);
  const int64_t lnnz2 = sparseldl_getlstat(F->ldl, 3) + m;
  bigint ldlflops;
  bigint_copy(&ldlflops, sparseldl_getcounter(F->ldl, 3));
  const int32_t nd = F->numdense;
  // vnz adds up the entries of the dense columns, those of A and those of A W.
  int64_t vnz = 0;
  for (int32_t i = 0; i < F->numdensea; i++) vnz += a.acol->end[F->densea[i]] - a.acol->beg[F->densea[i]];
  int32_t nwd = 0;
  for (int32_t k = 0; k < nw; k++)
    if (wflag[k] > 0) vnz += F->awcollen[k];
  for (int32_t k = 0; k < nw; k++) nwd += wflag[k] != 0;
  ipfac_setiinf(F, 3, m + nd);
  ipfac_setiinf(F, 5, nd);
  ipfac_setiinf(F, 6, 0);
  ipfac_setiinf(F, 7, 0);
  ipfac_setiinf(F, 8, nwd);
  ipfac_setiinf(F, 9, 0);
  // The S pattern stores one triangle without the diagonal, so the m diagonal entries are added.
  ipfac_setlinf(F, 1, cur.schurnnz + m);
  ipfac_setlinf(F, 4, lnnz2);
  ipfac_setlinf(F, 6, vnz);
  ipfac_setlinf(F, 7, bvnnz);
  ipfac_setlinf(F, 14, m + nd + cur.schurnnz + vnz);
  // The border contributes a full triangle: nd diagonal entries and nd * (nd - 1) / 2 below them.
  // For nd = 4 that is 4 + 6 = 10.
  ipfac_setlinf(F, 15, nd + lnnz2 + bvnnz + (int64_t)nd * (nd - 1) / 2);
  bigint dense, tau, schur, factor, solve, six;
  // Computes (nd - 1) * nd * (2 * nd - 1) / 6, the sum of the squares from 1 to nd - 1. For nd = 4
  // this is 3 * 4 * 7 / 6 = 14 = 1 + 4 + 9. Big integers are used because the products soon leave
  // the 64-bit range's comfort for large nd.
  bigint_setint64(&dense, nd - 1);
  bigint_mulint32(&dense, nd);
  bigint_mulint32(&dense, 2 * nd - 1);
  bigint_setint32(&six, 6);
  bigint_div(&dense, &six);
  if (nd == 0) bigint_zero(&dense);
  bigint_setint64(&tau, 2 * ((int64_t)m + n) + 2 * nnzA + 4 * lnnz2 + 4 * bvnnz);
  bigint_sum(&schur, &F->biinf[6], &F->biinf[16]);
  bigint_copy(&factor, &ldlflops);
  for (bigint *b : {&reach, &rowfl, &dense, &schur, &tau})
    bigint_add(&factor, b);
  bigint_setint64(&solve, 4 * nnzA + 4 * lnnz2 + 4 * bvnnz);
  ipfac_setstatcount(F, 5, &schur);
  ipfac_setstatcount(F, 18, &ldlflops);
  ipfac_setstatcount(F, 24, &dense);
  ipfac_setstatcount(F, 17, &tau);
  ipfac_setstatcount(F, 2, &factor);
  ipfac_setstatcount(F, 3, &solve);
  const int64_t Tt = F->barvartrilen, u = T->alignunit;
  int64_t D = 0;
  // D ends as the largest block dimension, or 0 without blocks, and enters the work length through
  // 3 * D * D.
  for (int32_t b = 0; b < F->numbarvar; b++) {
    int64_t d = mosm_getcoldim(a.B, b);
    if (d > D) D = d;
  }
  int64_t aa = (nw > e ? nw : e) + (int64_t)n;
  if (Tt > aa) aa = Tt;
  int64_t bb = n + Tt + aa;
  if (bb < 0) bb = 0;
  const int64_t last = 2 * Tt > 3 * D * D ? 2 * Tt : 3 * D * D;
  F->worklen = 50 * u + bb + n + 3 * ((int64_t)m + nd) + Tt + last;
  // The largest total of the slices of the solves (slots 5, 8 and 9),
  // the bordered normal solve's own (t1, t2, the dense order and the sparse
  // forward solve's m) included; u pads each slice.
  {
    const int64_t mm = m, dd = nd, nn = n, a5 = nw > e ? nw : e;
    const int64_t normal = 2 * mm + 2 * dd;
    int64_t s5 = 2 * nn + Tt + a5;
    if (normal > s5) s5 = normal;
    s5 += 3 * mm + 3 * dd + nn + Tt;
    const int64_t s8 = 2 * mm;
    const int64_t s9 = 3 * nn + 3 * mm + 3 * dd + (nn + nw > normal ? nn + nw : normal);
    int64_t most = s5 > s8 ? s5 : s8;
    if (s9 > most) most = s9;
    // The length from the factorization side is raised if a solve needs more, never lowered.
    if (50 * u + most > F->worklen) F->worklen = 50 * u + most;
  }
  ipfac_timercount(F, 107, &tT);
  return 0;
}

}  // namespace

// Spreads the dense flags over groups that share a column through W, until nothing changes. If
// group 0 uses columns 1 and 4, group 1 uses 4 and 6, and group 2 uses 6, flagging group 0 flags
// all three, provided their columns of A W are not empty. Flagged groups end with 2. The return
// value is 1 if memory runs out, with the flags unchanged.
int32_t ipfac_fg_wclosure(ipfac *F, const spm32 *W, int32_t *flags) {
  sysenv *sys = F->sys;
  const int32_t d = F->numwgroup, n = F->numcol;
  if (d <= 0) return 0;
  int32_t *stack = SYSENV_ALLOC(sys, int32_t, d);
  spm32 *Wt = spm32_create(sys, W->T, n, d, spm32_getnumnz(W) > W->capacity ? spm32_getnumnz(W) : W->capacity);
  if (!stack || !Wt) {
    SYSENV_FREE(sys, stack);
    spm32_free(&Wt);
    return 1;
  }
  spm32_transpose(W, Wt);
  int32_t top = 0;
  for (int32_t k = 0; k < d; k++)
    if (flags[k] != 0) flags[k] = 1, stack[top++] = k;
  while (top > 0) {
    const int32_t k = stack[--top];
    if (flags[k] == 1) flags[k] = 2;
    for (int32_t t = 0; t < W->nzs[k]; t++) {
      const int32_t j = W->sub[W->start[k] + t];
      for (int32_t q = 0; q < Wt->nzs[j]; q++) {
        const int32_t l = Wt->sub[Wt->start[j] + q];
        // The flag is set when the group is pushed, not when it is popped, so a group enters the
        // stack at most once and d slots are enough. Groups with an empty column in A W are not
        // drawn in.
        if (F->awcollen[l] > 0 && flags[l] == 0) {
          SYSENV_ASSERT(sys, top < d);
          flags[l] = 1;
          stack[top++] = l;
        }
      }
    }
  }
  spm32_free(&Wt);
  SYSENV_FREE(sys, stack);
  return 0;
}

// Builds the graph of S bordered by the dense columns. Nodes are the dense columns of A, then the
// flagged groups, then the rows shifted by e. With two dense columns, a column holding rows 0 and
// 2 lists nodes 2 and 4. On success the caller owns the three arrays; on failure it gets h = 0,
// null pointers and status 1.
int32_t ipfac_fg_borderpattern(ipfac *F, const int32_t *colmark, const int32_t *flags, const spmat *acol,
                               const int64_t *Sstarts, const int32_t *Slengths, const int32_t *Sindices, int32_t *ph,
                               int64_t **pstarts, int32_t **plengths, int32_t **pindices) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup;
  *ph = 0;
  *pstarts = nullptr;
  *plengths = nullptr;
  *pindices = nullptr;
  int32_t e = 0;
  int64_t total = 0;
  for (int32_t j = 0; j < n; j++)
    if (colmark[j] == 1) e++, total += acol->end[j] - acol->beg[j];
  for (int32_t k = 0; k < nw; k++)
    if (flags[k] > 0) e++, total += F->awcollen[k];
  for (int32_t r = 0; r < m; r++) total += Slengths[r];
  const int32_t h = e + m;
  fgpattern H, X;
  H.lengths = SYSENV_ALLOC(sys, int32_t, h);
  H.starts = SYSENV_ALLOC(sys, int64_t, h);
  H.indices = SYSENV_ALLOC(sys, int32_t, total);
  X.lengths = SYSENV_ALLOC(sys, int32_t, h);
  X.starts = SYSENV_ALLOC(sys, int64_t, h);
  X.indices = SYSENV_ALLOC(sys, int32_t, total);
  if ((h > 0 && (!H.lengths || !H.starts || !X.lengths || !X.starts)) || (total > 0 && (!H.indices || !X.indices))) {
    H.free(sys);
    X.free(sys);
    return 1;
  }
  for (int32_t r = 0; r < m; r++) H.lengths[e + r] = Slengths[r];
  int32_t i = 0;
  int64_t chk = 0;
  for (int32_t j = 0; j < n; j++)
    if (colmark[j] == 1) chk += H.lengths[i++] = (int32_t)(acol->end[j] - acol->beg[j]);
  for (int32_t k = 0; k < nw; k++)
    if (flags[k] > 0) chk += H.lengths[i++] = F->awcollen[k];
  for (int32_t r = 0; r < m; r++) chk += Slengths[r];
  // Confirms that the second pass over the marks found the same columns as the first, which sized
  // the arrays.
  SYSENV_ASSERT(sys, i == e && chk == total);
  int64_t off = 0;
  for (int32_t v = 0; v < h; v++) H.starts[v] = off, off += H.lengths[v];
  i = 0;
  for (int32_t j = 0; j < n; j++)
    if (colmark[j] == 1) {
      int64_t p = H.starts[i++];
      for (int64_t q = acol->beg[j]; q < acol->end[j]; q++) H.indices[p++] = e + acol->sub[q];
    }
  for (int32_t k = 0; k < nw; k++)
    if (flags[k] > 0) {
      int64_t p = H.starts[i++];
      for (int64_t q = F->awcolbeg[k]; q < F->awcolbeg[k] + F->awcollen[k]; q++) H.indices[p++] = e + F->awcolsub[q];
    }
  for (int32_t r = 0; r < m; r++) {
    int64_t p = H.starts[e + r];
    for (int64_t q = Sstarts[r]; q < Sstarts[r] + Slengths[r]; q++) {
      // S must list a pair once, at its smaller row; together with the dense columns numbered
      // first, an edge then always leads to a higher node.
      SYSENV_ASSERT(sys, Sindices[q] > r);
      H.indices[p++] = e + Sindices[q];
    }
  }
  // Both passes visit in index order: afterwards column v lists, ascending,
  // the nodes above v it is joined with.
  sympat_permute(h, H.lengths, H.starts, H.indices, nullptr, 1, X.lengths, X.starts, X.indices);
  sympat_permute(h, X.lengths, X.starts, X.indices, nullptr, 0, H.lengths, H.starts, H.indices);
  X.free(sys);
  *ph = h;
  *pstarts = H.starts;
  *plengths = H.lengths;
  *pindices = H.indices;
  return 0;
}

// Runs peel, the group closure, evaluate, refine and handover in that order, stopping the chain at
// the first nonzero status. colmark and F->wdense are updated along the way.
int32_t ipfac_fg_analyze(ipfac *F, const int32_t *colfilter, const int32_t *grpkey, const spm32 *W, const spm32 *V,
                         const spm32 *U, const int32_t *dupmap, int32_t *colmark, mosm *C, spmat *acol,
                         const spmat *arow, mosm *B, int64_t *rowbeg, int32_t *rowcnt, int32_t *entblk, int64_t *ent1,
                         int64_t *ent2) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow;
  SYSENV_ASSERT(sys, F->buf != nullptr && F->buf2 != nullptr);
  // Without a thread pool there is no sparse LDL object to hand over to.
  if (!F->pool) return IPFAC_FG_NOPOOL;
  int32_t *perm = SYSENV_ALLOC(sys, int32_t, m);
  int32_t *iperm = SYSENV_ALLOC(sys, int32_t, m);
  if (m > 0 && (!perm || !iperm)) {
    SYSENV_FREE(sys, perm);
    SYSENV_FREE(sys, iperm);
    return 1;
  }
  SYSENV_ASSERT(sys, m == 0 || arow != nullptr);
  fgargs a{F, colfilter, grpkey, W, V, U, dupmap, colmark, C, acol, arow, B, rowbeg, rowcnt, entblk, ent1, ent2};
  // Has to exist before the first helper call and stays alive until the return, so the record's
  // views are restored on success and failure alike.
  fgviews views(F);
  const int32_t *oldclass = F->setupclass;
  F->setupclass = dupmap;
  fgconfig cur;
  int32_t st = 0;
  // With this parameter at 0 the marks in colmark and F->wdense are taken as they came in.
  if (F->iparam[5] != 0) st = peel(a);
  if (st == 0) st = ipfac_fg_wclosure(F, W, F->wdense);
  if (st == 0) st = evaluate(a, colmark, F->wdense, perm, cur);
  // The fill factor comes from the first ordering and is not recomputed after refine, so handover
  // judges the final ordering by the same factor.
  const int32_t f = cur.preordered <= 100 ? 3 : 2;
  if (st == 0) {
    const int32_t nd = countdense(F, colmark, F->wdense);
    // A second dense set is tried if there are already 100 dense columns, or if the fill exceeds f
    // times the entries of S: with f = 3 and 1000 entries, from 3001 on. The second reason applies
    // only when detection is switched on.
    if (nd >= 100 || (F->iparam[5] != 0 && cur.schurnnz * f < cur.lnnz)) st = refine(a, perm, cur);
  }
  if (st == 0) st = handover(a, cur, f, perm, iperm);
  // dupmap was lent to the record for the analysis; the old pointer goes back whatever the status
  // is.
  F->setupclass = oldclass;
  cur.S.free(sys);
  SYSENV_FREE(sys, perm);
  SYSENV_FREE(sys, iperm);
  return st;
}
