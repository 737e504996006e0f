// The choice between solving a conic problem in its primal and in its dual
// form: settings and shapes that decide at once, then a comparison of the
// constraint pattern by columns (a kept cone counts as one column over the
// rows of its members) with the pattern by rows after the eliminations a
// simple substitution would make, and, when the dense-column and dense-row
// tests do not decide, a greedy elimination of the densest nodes that
// compares the remaining column work with the remaining row work.
#include <cstdint>
#include <initializer_list>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "optimize/optconic.h"

namespace {

// The smallest k >= 0 with 2^k >= y.
int64_t ceillog2(int64_t y) {
  int64_t k = 0;
  while (((int64_t)1 << k) < y) k++;
  return k;
}

// The working arrays of one analysis, freed together.
struct chooser {
  sysenv *env;
  int32_t *rowcnt = nullptr, *colcnt = nullptr, *pair = nullptr, *kept = nullptr, *keptbeg = nullptr,
          *rowlist = nullptr, *rsub = nullptr, *csub = nullptr, *deg = nullptr, *head = nullptr, *next = nullptr;
  int64_t *rbeg = nullptr, *cbeg = nullptr;
  char *rowrem = nullptr, *colrem = nullptr, *linear = nullptr, *seen = nullptr;
  ~chooser() {
    for (void *p : {(void *)rowcnt, (void *)colcnt, (void *)pair, (void *)kept, (void *)keptbeg, (void *)rowlist,
                    (void *)rsub, (void *)csub, (void *)deg, (void *)head, (void *)next, (void *)rbeg, (void *)cbeg,
                    (void *)rowrem, (void *)colrem, (void *)linear, (void *)seen})
      if (p) sysenv_free(env, __FILE__, __LINE__, p);
  }
};

}  // namespace

int32_t optconic_choosedual(sysenv *env, const conicparam *par, int32_t m, int32_t n, int32_t p, int32_t K,
                            const int64_t *colbeg, const int64_t *colend, const int32_t *rowsub, const int32_t *bkc,
                            const int32_t *bkx, const int32_t *conebeg, const int32_t *coneend,
                            const int32_t *conetype, const int32_t *conemember, int32_t *answer) {
  *answer = 0;
  for (int32_t k = 0; k < K; k++)
    if (conetype[k] == LRX_CT_ZERO) {
      *answer = 1;
      return 0;
    }
  if (par->solveform != 0) {
    *answer = par->solveform;
    return 0;
  }
  if (m == 0 || n == 0 || p > 0) {
    *answer = 1;
    return 0;
  }
  const int32_t nc = n + K;
  const int64_t nodes = (int64_t)m + nc;
  int64_t nnz = 0;
  for (int32_t j = 0; j < n; j++) nnz += colend[j] - colbeg[j];
  int64_t nmem = 0;
  for (int32_t k = 0; k < K; k++) nmem += coneend[k] - conebeg[k];
  chooser w{env};
  w.rowcnt = SYSENV_CALLOC(env, int32_t, m);
  w.colcnt = SYSENV_CALLOC(env, int32_t, nc);
  w.pair = SYSENV_ALLOC(env, int32_t, 2 * (int64_t)m);
  w.kept = SYSENV_ALLOC(env, int32_t, nmem + 1);
  w.keptbeg = SYSENV_CALLOC(env, int32_t, (int64_t)K + 1);
  w.rowlist = SYSENV_ALLOC(env, int32_t, m > nc ? m : nc);
  w.rowrem = SYSENV_CALLOC(env, char, m);
  w.colrem = SYSENV_CALLOC(env, char, nc);
  w.linear = SYSENV_CALLOC(env, char, n);
  w.seen = SYSENV_CALLOC(env, char, m);
  if (!w.rowcnt || !w.colcnt || !w.pair || !w.kept || !w.keptbeg || !w.rowlist || !w.rowrem || !w.colrem ||
      !w.linear || !w.seen)
    return 1;
  int32_t *rowcnt = w.rowcnt, *colcnt = w.colcnt;
  char *rowrem = w.rowrem, *colrem = w.colrem, *linear = w.linear;
  auto len = [&](int32_t j) { return colend[j] - colbeg[j]; };
  for (int32_t j = 0; j < n; j++) linear[j] = 1;

  // A rotated cone with one member fixed and the other without entries only
  // bounds a variable: its column goes and its members stay linear.
  for (int32_t k = 0; k < K; k++) {
    const int32_t *mem = conemember + conebeg[k];
    const int32_t d = coneend[k] - conebeg[k];
    if (conetype[k] == LRX_CT_RQUAD && d >= 2 &&
        ((bkx[mem[0]] == LRX_BK_FX && len(mem[1]) == 0) || (bkx[mem[1]] == LRX_BK_FX && len(mem[0]) == 0))) {
      colrem[n + k] = 1;
      continue;
    }
    for (int32_t i = 0; i < d; i++) linear[mem[i]] = 0;
  }
  // Fixed variables and linear variables of at most one entry never count.
  for (int32_t j = 0; j < n; j++) {
    if (bkx[j] != LRX_BK_FX && (!linear[j] || len(j) > 1)) {
      colcnt[j] = (int32_t)len(j);
      for (int64_t q = colbeg[j]; q < colend[j]; q++) rowcnt[rowsub[q]]++;
    } else {
      colrem[j] = 1;
    }
  }
  for (int32_t i = 0; i < m; i++)
    if (rowcnt[i] == 1) rowrem[i] = 1;
  // Counts over the rows that stay.
  auto recount = [&]() {
    for (int32_t i = 0; i < m; i++) rowcnt[i] = 0;
    for (int32_t j = 0; j < n; j++) {
      if (colrem[j]) continue;
      int32_t c = 0;
      for (int64_t q = colbeg[j]; q < colend[j]; q++)
        if (!rowrem[rowsub[q]]) c++, rowcnt[rowsub[q]]++;
      colcnt[j] = c;
    }
  };
  for (int32_t i = 0; i < m; i++) rowcnt[i] = 0;
  for (int32_t j = 0; j < n; j++) {
    if (colrem[j]) continue;
    if (colcnt[j] == 0 && linear[j]) {
      colrem[j] = 1;
      continue;
    }
    int32_t c = 0;
    for (int64_t q = colbeg[j]; q < colend[j]; q++)
      if (!rowrem[rowsub[q]]) c++, rowcnt[rowsub[q]]++;
    colcnt[j] = c;
  }
  // The two columns of every equality row of two entries.
  int32_t *pair = w.pair;
  for (int64_t i = 0; i < 2 * (int64_t)m; i++) pair[i] = -1;
  for (int32_t j = 0; j < n; j++) {
    if (colrem[j]) continue;
    for (int64_t q = colbeg[j]; q < colend[j]; q++) {
      const int32_t i = rowsub[q];
      if (rowrem[i] || bkc[i] != LRX_BK_FX || rowcnt[i] != 2) continue;
      if (pair[2 * i] < 0) {
        pair[2 * i] = j;
      } else if (pair[2 * i + 1] < 0) {
        pair[2 * i + 1] = j;
      } else {
        sysenv_fatalerror(env, __FILE__, __LINE__, "i: %d j: %d", i, j);
      }
    }
  }
  if (K > 0) {
    // The kept members of every cone; a member whose one entry lies in an
    // equality row shared with a linear variable gives its place to that
    // variable, and the row goes.
    int32_t pos = 0;
    for (int32_t k = 0; k < K; k++) {
      w.keptbeg[k] = pos;
      if (colrem[n + k]) continue;
      for (int32_t s = conebeg[k]; s < coneend[k]; s++) {
        int32_t j = conemember[s];
        if (colrem[j]) continue;
        if (linear[j]) sysenv_fatalerror(env, __FILE__, __LINE__, "k: %d s: %d j: %d\n", k, s - conebeg[k], j);
        if (colcnt[j] == 1 && len(j) > 0) {
          const int32_t i = rowsub[colbeg[j]];
          if (!rowrem[i] && rowcnt[i] == 2 && bkc[i] == LRX_BK_FX) {
            const int32_t v = pair[2 * i] == j ? pair[2 * i + 1] : pair[2 * i];
            if (v >= 0 && !colrem[v] && linear[v]) {
              rowrem[i] = 1;
              colrem[j] = 1;
              j = v;
            }
          }
        }
        linear[j] = 0;
        w.kept[pos++] = j;
      }
    }
    w.keptbeg[K] = pos;
    // Linear singleton columns in inequality or free rows go; then every
    // kept cone covers the rows of its kept members once.
    char *seen = w.seen;
    for (int32_t i = 0; i < m; i++) seen[i] = rowrem[i];
    for (int32_t c = 0; c < nc; c++) colcnt[c] = 0;
    recount();
    for (int32_t j = 0; j < n; j++) {
      if (colrem[j] || !linear[j] || colcnt[j] != 1) continue;
      int32_t i = -1;
      for (int64_t q = colbeg[j]; q < colend[j] && i < 0; q++)
        if (!rowrem[rowsub[q]]) i = rowsub[q];
      SYSENV_ASSERT(env, i >= 0);
      if (bkc[i] != LRX_BK_RA && bkc[i] != LRX_BK_FX) {
        colrem[j] = 1;
        colcnt[j] = 0;
      }
    }
    recount();
    for (int32_t k = 0; k < K; k++) {
      if (colrem[n + k]) continue;
      int32_t g = 0;
      for (int32_t s = w.keptbeg[k]; s < w.keptbeg[k + 1]; s++) {
        const int32_t j = w.kept[s];
        for (int64_t q = colbeg[j]; q < colend[j]; q++)
          if (!seen[rowsub[q]]) seen[rowsub[q]] = 1, w.rowlist[g++] = rowsub[q];
      }
      for (int32_t t = 0; t < g; t++) rowcnt[w.rowlist[t]]++, seen[w.rowlist[t]] = 0;
      colcnt[n + k] = g;
    }
  }

  // Measures of the reduced pattern.
  int64_t U = 0, W = 0, Q = 0, s = 0, f = 0, X = 0, rmax = 0, cmax = 0;
  for (int32_t i = 0; i < m; i++) {
    if (rowrem[i]) continue;
    U++;
    X += rowcnt[i];
    if (rowcnt[i] > rmax) rmax = rowcnt[i];
  }
  for (int32_t c = 0; c < nc; c++) {
    if (colcnt[c] > cmax) cmax = colcnt[c];
    if (colrem[c]) continue;
    Q++;
    if (c >= n) continue;
    W++;
    if (colcnt[c] != 1) continue;
    int32_t i = -1;
    for (int64_t q = colbeg[c]; q < colend[c] && i < 0; q++)
      if (!rowrem[rowsub[q]]) i = rowsub[q];
    SYSENV_ASSERT(env, i >= 0);
    if (linear[c] && (bkc[i] == LRX_BK_LO || bkc[i] == LRX_BK_UP || bkc[i] == LRX_BK_FR)) s++;
    if (!linear[c] && bkx[c] == LRX_BK_FR) f++;
  }
  const int64_t M = rmax > cmax ? rmax : cmax, Y = U + Q, L = ceillog2(Y);
  if (cmax * Y < 5 * L * Y + M && U < Q / 5) {
    *answer = 1;
    return 0;
  }
  if (rmax * Y < M + 5 * L * Y && W - s - f < U / 5) {
    *answer = -1;
    return 0;
  }

  // The reduced pattern by columns and by rows; nodes are the columns, then the rows.
  w.cbeg = SYSENV_ALLOC(env, int64_t, (int64_t)nc + 1);
  w.rbeg = SYSENV_ALLOC(env, int64_t, (int64_t)m + 1);
  w.csub = SYSENV_ALLOC(env, int32_t, X + 1);
  w.rsub = SYSENV_ALLOC(env, int32_t, X + 1);
  w.deg = SYSENV_ALLOC(env, int32_t, 3 * nodes + 1);
  if (!w.cbeg || !w.rbeg || !w.csub || !w.rsub || !w.deg) return 1;
  int64_t *cbeg = w.cbeg, *rbeg = w.rbeg;
  int32_t *csub = w.csub, *rsub = w.rsub;
  rbeg[0] = 0;
  for (int32_t i = 0; i < m; i++) rbeg[i + 1] = rbeg[i] + (rowrem[i] ? 0 : rowcnt[i]);
  for (int32_t i = 0; i < m; i++) w.rowcnt[i] = 0;  // fill positions; the counts are rbeg's differences
  int64_t pos = 0;
  auto add = [&](int32_t c, int32_t i) {
    csub[pos++] = i;
    rsub[rbeg[i] + w.rowcnt[i]++] = c;
  };
  for (int32_t c = 0; c < nc; c++) {
    cbeg[c] = pos;
    if (colrem[c]) continue;
    if (c < n) {
      for (int64_t q = colbeg[c]; q < colend[c]; q++)
        if (!rowrem[rowsub[q]]) add(c, rowsub[q]);
    } else {
      const int32_t k = c - n;
      int32_t g = 0;
      for (int32_t t = w.keptbeg[k]; t < w.keptbeg[k + 1]; t++) {
        const int32_t j = w.kept[t];
        for (int64_t q = colbeg[j]; q < colend[j]; q++)
          if (!w.seen[rowsub[q]] && !rowrem[rowsub[q]]) w.seen[rowsub[q]] = 1, w.rowlist[g++] = rowsub[q];
      }
      for (int32_t t = 0; t < g; t++) add(c, w.rowlist[t]), w.seen[w.rowlist[t]] = 0;
    }
  }
  cbeg[nc] = pos;
  SYSENV_ASSERT(env, pos == X);
  // Node v's count, its pattern list and the bucket lists of the remaining degrees.
  int32_t *deg = w.deg, *head = deg + nodes, *next = head + nodes + 1;
  auto count = [&](int64_t v) -> int64_t {
    return v < nc ? cbeg[v + 1] - cbeg[v] : rbeg[v - nc + 1] - rbeg[v - nc];
  };
  auto list = [&](int64_t v) -> int32_t * { return v < nc ? csub + cbeg[v] : rsub + rbeg[v - nc]; };
  for (int64_t d = 0; d <= nodes; d++) head[d] = -1;
  auto push = [&](int64_t v, int64_t d) {
    next[v] = head[d];
    head[d] = (int32_t)v;
  };
  for (int64_t v = 0; v < nodes; v++) {
    deg[v] = (int32_t)count(v);
    if (deg[v] > 0 && v < nc) push(v, deg[v]);
  }
  for (int64_t v = nc; v < nodes; v++)
    if (deg[v] > 0) push(v, deg[v]);
  int64_t Rc = U, Qc = Q, Xr = X, h = 0, o = 0, start = 1;
  bool stopped = false;
  for (int64_t d = nodes; d >= 2 && !stopped; d--) {
    while (head[d] >= 0) {
      const int32_t v = head[d];
      const int64_t r = deg[v];
      if (r < d) {
        head[d] = next[v];
        push(v, r);
        continue;
      }
      const int64_t Yr = Rc + Qc, Lr = ceillog2(Yr);
      if (r * Yr < 5 * Lr * Yr + 2 * Xr) {
        stopped = true;
        start = d;
        break;
      }
      head[d] = next[v];
      Xr -= r;
      if (v < nc) {
        Qc--;
        h += count(v);
      } else {
        Rc--;
        o += count(v);
      }
      // The remaining neighbours of a node are the first deg places of its
      // list: v moves behind them in each neighbour's list.
      const int32_t *lv = list(v);
      for (int64_t t = 0; t < r; t++) {
        const int64_t u = v < nc ? (int64_t)nc + lv[t] : lv[t];
        int32_t *lu = list(u);
        const int32_t self = v < nc ? v : (int32_t)(v - nc);
        int64_t at = 0;
        while (at < deg[u] && lu[at] != self) at++;
        SYSENV_ASSERT(env, at < deg[u]);
        lu[at] = lu[deg[u] - 1];
        lu[deg[u] - 1] = self;
        deg[u]--;
      }
    }
  }
  int64_t cmaxr = 0, rmaxr = 0;
  for (int64_t b = start; b >= 1; b--)
    for (int32_t v = head[b]; v >= 0; v = next[v]) {
      const int64_t k = deg[v], c = count(v), add2 = k * (k - 1) / 2 + k * (c - k);
      if (v < nc) {
        h += add2;
        if (k > cmaxr) cmaxr = k;
      } else {
        o += add2;
        if (k > rmaxr) rmaxr = k;
      }
    }
  SYSENV_ASSERT(env, h >= 0 && o >= 0);
  const int64_t Re = U - Rc, Qe = Q - Qc;
  if (cmaxr < 1 && rmaxr < 1) {
    *answer = Re < Qe ? 0 : 1;
  } else if (cmaxr >= 1 && rmaxr < 1) {
    *answer = -1;
  } else if (cmaxr < 1) {
    *answer = 1;
  } else if (cmaxr == 1 && rmaxr == 1) {
    *answer = (Qe <= Re || 1000 * Re <= Qe) ? -1 : 1;
  } else {
    *answer = ((o < h || Re < Qe) && ((o <= h && Re <= Qe) || 3 * o < 2 * h)) ? -1 : 1;
  }
  return 0;
}
