// Symbolic analysis of the sparse Cholesky object: an optional fill-reducing
// order, the dense trailing block cut out of the pattern, the elimination
// tree and column counts of L, supernodes grown as chains of the tree with a
// relaxed amalgamation rule, each cut into panels of halving widths, and the
// columns of every supernode ordered by the caller's keys.
#include <cstring>

#include "math/spchol.h"
#include "misc/sort.h"
#include "order/minlocf.h"
#include "order/symord.h"

// Panels of a fully dense matrix, cut from the last column backwards so that
// the narrow ones come last: stored at the end of the arrays, moved to the
// front on return. Returns the panel count.
static int32_t densepanels(sysenv *sys, int32_t n, int32_t maxwidth, int32_t *width, int32_t *rows, int32_t *run) {
  int32_t r = n, placed = 0, end = n;
  while (r > 0) {
    int32_t q = r % maxwidth;
    int32_t w = q == 0 ? maxwidth : (q & 1) ? 1 : q;
    SYSENV_ASSERT(sys, w <= maxwidth);
    placed += w;
    r -= w;
    end--;
    width[end] = w;
    rows[end] = placed;
  }
  int32_t np = n - end;
  memmove(width, width + end, sizeof(int32_t) * (size_t)np);
  memmove(rows, rows + end, sizeof(int32_t) * (size_t)np);
  for (int32_t k = 0; k < np; k++) run[k] = np - k;
  return np;
}

// The fill-reducing order o of the pattern (sorted first when some column is
// not). 0, or 1 when the graph or its work cannot be allocated.
static int32_t fillorder(spchol *S, int32_t n, int64_t nnz, int32_t *collen, int64_t *colstart, int32_t *rowidx,
                         int32_t *o, int32_t *tlen, int64_t *tbeg, int32_t *tidx) {
  sysenv *sys = S->sys;
  symord *g = symord_create(sys, n, 2 * nnz);
  if (!g) return 1;
  int32_t sorted = 1;
  for (int32_t j = 0; j < n && sorted; j++)
    for (int32_t e = 1; e < collen[j]; e++)
      if (rowidx[colstart[j] + e] <= rowidx[colstart[j] + e - 1]) {
        sorted = 0;
        break;
      }
  if (!sorted) {
    double t = spchol_timerstart(S, 2);
    symord_transpose(sys, n, n, collen, colstart, rowidx, tlen, tbeg, tidx);
    symord_transpose(sys, n, n, tlen, tbeg, tidx, collen, colstart, rowidx);
    spchol_timerstop(S, 5, 2, t);
  }
  double t = spchol_timerstart(S, 2);
  symord_loadpattern(g, n, collen, colstart, rowidx);
  int64_t ws = minlocf_worksize(g);
  int32_t *work = SYSENV_ALLOC(sys, int32_t, ws);
  if (!work) {
    symord_destroy(&g);
    return 1;
  }
  minlocf_order(g, o, 0, ws, work);
  SYSENV_FREE(sys, work);
  symord_destroy(&g);
  spchol_timerstop(S, 6, 2, t);
  return 0;
}

int32_t spchol_analyze(spchol *S, int32_t order, int32_t maxwidth, int32_t n, const int32_t *keys, int32_t *collen,
                       int64_t *colstart, int32_t *rowidx, int32_t *perm, int32_t *numpanels, int32_t *width,
                       int32_t *rows, int32_t *run, int64_t iwused, int64_t iwcap, int32_t *iw, int64_t *lw) {
  sysenv *sys = S->sys;
  double tall = spchol_timerstart(S, 1);
  int32_t status = 0;
  if (n < 1) {
    *numpanels = 0;
    spchol_timerstop(S, 1, 1, tall);
    return 0;
  }
  SYSENV_ASSERT(sys, iwused + 11LL * n <= iwcap);
  SYSENV_ASSERT(sys, n <= S->maxn);
  if (maxwidth < 1) maxwidth = 256;
  SYSENV_ASSERT(sys, maxwidth > 0);

  int32_t np;
  const bool keep = order < 0;
  if (!collen) {
    SYSENV_ASSERT(sys, !colstart && !rowidx);
    for (int32_t k = 0; k < n; k++) perm[k] = k;
    np = densepanels(sys, n, maxwidth, width, rows, run);
  } else {
    // (the longest column bounds where a dense block can start, below)
    int64_t nnz = 0;
    int32_t longest = 0;
    for (int32_t j = 0; j < n; j++) {
      nnz += collen[j];
      longest = collen[j] > longest ? collen[j] : longest;
    }
    SYSENV_ASSERT(sys, iwused + 11LL * n + nnz <= iwcap);
    // Work layout: o, parent, cc stay; the rest is reused phase by phase.
    int32_t *o = iw + iwused, *parent = o + n, *cc = o + 2 * (int64_t)n;
    int32_t *ip = o + 3 * (int64_t)n, *tlen = ip + n, *tidx = tlen + n, *post = tidx + nnz, *scratch = post + n;
    int64_t soff = scratch - iw;

    if (order > 0) {
      status = fillorder(S, n, nnz, collen, colstart, rowidx, o, tlen, lw, tidx);
      if (status) {
        spchol_timerstop(S, 1, 1, tall);
        return status;
      }
    }

    double t = spchol_timerstart(S, 1);
    if (order > 0) {
      for (int32_t k = 0; k < n; k++) ip[o[k]] = k;
      // A compact copy aside (lengths in tlen, starts in lw, rows in tidx);
      // each entry then goes to the lower triangle of P A P'.
      int64_t p = 0;
      for (int32_t j = 0; j < n; j++) {
        tlen[j] = collen[j];
        lw[j] = p;
        memcpy(tidx + p, rowidx + colstart[j], sizeof(int32_t) * (size_t)collen[j]);
        p += collen[j];
        collen[j] = 0;
      }
      for (int32_t j = 0; j < n; j++)
        for (int64_t e = lw[j]; e < lw[j] + tlen[j]; e++) {
          int32_t a = ip[tidx[e]], b = ip[j];
          collen[a < b ? a : b]++;
        }
      longest = 0;
      for (int32_t j = 0; j < n; j++) longest = collen[j] > longest ? collen[j] : longest;
    }
    // The first column whose strictly lower part is full makes everything
    // after it a dense block of L: those columns need no pattern. Only the
    // last longest + 1 columns can be full.
    int32_t d = n;
    for (int32_t j = longest < n ? n - 1 - longest : 0; j < n; j++)
      if (collen[j] + 1 >= n - j) {
        d = j + 1 < n ? j + 1 : n;
        break;
      }
    SYSENV_ASSERT(sys, d == n || collen[d - 1] == n - d);
    for (int32_t j = d; j < n; j++) collen[j] = 0;
    if (order > 0) {
      int64_t total = 0;
      for (int32_t j = 0; j < n; j++) {
        colstart[j] = total;
        total += collen[j];
      }
      for (int32_t j = 0; j < n; j++)
        for (int64_t e = lw[j]; e < lw[j] + tlen[j]; e++) {
          int32_t a = ip[tidx[e]], b = ip[j];
          int32_t col = a < b ? a : b, row = a < b ? b : a;
          if (col < d) rowidx[colstart[col]++] = row;
        }
      for (int32_t j = n - 1; j >= 0; j--) colstart[j] -= collen[j];
    }
    // Upper triangle (the row-wise form, for the tree); the tree's pass
    // transposes it back into the lower one, packed with increasing rows.
    symord_transpose(sys, n, n, collen, colstart, rowidx, tlen, lw, tidx);
    spchol_timerstop(S, 7, 1, t);

    t = spchol_timerstart(S, 2);
    symord_etreelower(sys, n, tlen, lw, tidx, parent, collen, colstart, rowidx, soff, iwcap, iw);
    spchol_timerstop(S, 8, 2, t);
    t = spchol_timerstart(S, 2);
    symord_postcolcount(sys, n, collen, colstart, rowidx, parent, post, cc, soff, iwcap, iw);
    spchol_timerstop(S, 10, 2, t);

    // Children lists by node (linked, increasing); roots on the stack,
    // sorted by the largest count in their subtrees.
    t = spchol_timerstart(S, 2);
    int32_t *head = o + 3 * (int64_t)n, *next = head + n + 1, *stack = next + n, *kids = stack + n, *key = kids + n,
            *pool = key + n;
    int64_t poff = pool - iw;
    memset(head, 0xff, sizeof(int32_t) * (size_t)n);
    int32_t top = 0;
    for (int32_t j = n - 1; j >= 0; j--) {
      int32_t p = parent[j];
      if (p < n) {
        next[j] = head[p];
        head[p] = j;
      } else {
        stack[top++] = j;
      }
    }
    for (int32_t i = 0, k = top - 1; i < k; i++, k--) {
      int32_t r = stack[i];
      stack[i] = stack[k];
      stack[k] = r;
    }
    if (top > 1) {
      int32_t *most = kids;
      for (int32_t j = 0; j < n; j++) most[j] = cc[j];
      for (int32_t j = 0; j < n; j++)
        if (parent[j] < n && most[j] > most[parent[j]]) most[parent[j]] = most[j];
      for (int32_t i = 0; i < top; i++) key[i] = most[stack[i]];
      sort_int32key(sys, top, key, stack, poff, iwcap, iw);
    }
    spchol_timerstop(S, 11, 2, t);

    // Chains: from a subtree root down through the child of largest count
    // while the amalgamation test holds; each chain becomes a supernode. A
    // node's children go on the stack by increasing count (the one the chain
    // goes on to left out) as the node joins its chain. Every node starts as
    // a panel of width 1; a chain of 4 or more is cut into wider ones after.
    t = spchol_timerstart(S, 2);
    int32_t outn = 0, pend = n;
    // With the given order kept, the chains are runs of consecutive columns
    // taken from the last column backwards: a chain goes on to the column
    // before its last one when that column is a child in the tree.
    if (keep) {
      top = 1;
      stack[0] = n - 1;
    }
    while (top > 0) {
      int32_t root = stack[--top], len = 0, node = root;
      for (;;) {
        // (perm lists the chains' columns backwards)
        perm[n - 1 - outn++] = order > 0 ? o[node] : node;
        len++;
        pend--;
        width[pend] = 1;
        rows[pend] = cc[node] + 1;
        run[pend] = 1;
        if (keep) {
          const int32_t child = node > 0 && parent[node - 1] == node &&
                                        4LL * (cc[root] + len) <= 5LL * (cc[node - 1] + 1)
                                    ? node - 1
                                    : -1;
          if (child >= 0) {
            node = child;
            continue;
          }
          if (node > 0) stack[top++] = node - 1;
          break;
        }
        int32_t c = 0;
        for (int32_t x = head[node]; x >= 0; x = next[x]) kids[c++] = x;
        if (c == 0) break;
        if (c == 2) {
          // Two children (the common case): swapped only when out of order,
          // as the sort would.
          int32_t x = kids[0], y = kids[1];
          if (cc[x] > cc[y]) kids[0] = y, kids[1] = x;
        } else if (c > 2) {
          int32_t same = 1;
          for (int32_t i = 0; i < c; i++) {
            key[i] = cc[kids[i]];
            same &= key[i] == key[0];
          }
          // Children of one count (the leaves around a grid node) stay as
          // they are, as the sort would leave them.
          if (!same) sort_int32key(sys, c, key, kids, poff, iwcap, iw);
        }
        int32_t best = c - 1;
        while (best > 0 && cc[kids[best - 1]] == cc[kids[c - 1]]) best--;
        int32_t child = kids[best];
        if (4LL * (cc[root] + len) > 5LL * (cc[child] + 1)) child = -1;
        for (int32_t i = 0; i < c; i++)
          if (kids[i] != child) stack[top++] = kids[i];
        if (child < 0) break;
        node = child;
      }
      if (len >= 4) {
        pend += len;
        int32_t rtot = cc[root] + len, left = len, cnt = 0;
        while (left > 0) {
          int32_t w = maxwidth;
          while (w > left) w /= 2;
          SYSENV_ASSERT(sys, w > 0 && w <= left && w <= maxwidth);
          left -= w;
          pend--;
          width[pend] = w;
          rows[pend] = rtot - left;
          SYSENV_ASSERT(sys, w <= rows[pend]);
          run[pend] = ++cnt;
        }
      }
    }
    SYSENV_ASSERT(sys, outn == n);
    np = n - pend;
    memmove(width, width + pend, sizeof(int32_t) * (size_t)np);
    memmove(rows, rows + pend, sizeof(int32_t) * (size_t)np);
    memmove(run, run + pend, sizeof(int32_t) * (size_t)np);
    spchol_timerstop(S, 12, 2, t);
  }

  // Keys order the columns inside every supernode.
  if (keys) {
    SYSENV_ASSERT(sys, iwused + n <= iwcap);
    int32_t *key = iw + iwused;
    int32_t pos = 0;
    for (int32_t k = 0; k < np; k += run[k]) {
      int32_t cols = 0;
      for (int32_t p = k; p < k + run[k]; p++) cols += width[p];
      for (int32_t i = 0; i < cols; i++) key[i] = keys[perm[pos + i]];
      sort_int32key(sys, cols, key, perm + pos, iwused + n, iwcap, iw);
      pos += cols;
    }
  }
  *numpanels = np;
  spchol_timerstop(S, 1, 1, tall);
  return status;
}
