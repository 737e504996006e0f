// Dense-column detection: the choice among long candidate columns by the
// structure of a graph of candidates and rows, and the classes of columns of
// A with equal patterns or parallel values.
#include <cstring>

#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "math/mosm.h"
#include "order/graph.h"
#include "order/graphpar.h"

// Flattens the linked classes left by spmat_findsamepattern into map: every non-head member gets
// its class head, while heads and unmatched columns keep n. With a class 2, 5, 7 headed by 2,
// map[5] and map[7] become 2 and map[2] stays n. The caller supplies map with n entries; on status
// 1 it holds n throughout.
int32_t ipfac_samepattern(ipfac *F, const spmat *acol, int32_t *map) {
  sysenv *sys = F->sys;
  const int32_t n = F->numcol, m = F->numrow;
  for (int32_t j = 0; j < n; ++j) map[j] = n;
  if (n < 2) return 0;
  int32_t *list = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *link = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *iwork = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)n);
  int32_t *head = SYSENV_CALLOC(sys, int32_t, m);
  int32_t status = 0;
  // With m = 0 a null head is no failure, as there are no rows to index.
  if (!list || !link || !iwork || (m > 0 && !head)) {
    status = 1;
  } else {
    int32_t count = n;
    for (int32_t j = 0; j < n; ++j) list[j] = j;
    spmat_findsamepattern(acol, nullptr, &count, list, link, 2 * (int64_t)n, iwork, m, head);
    // The head of a class of two or more is its representative.
    for (int32_t c = 0; c < count; ++c)
      for (int32_t v = link[list[c]]; v != n; v = link[v]) map[v] = list[c];
  }
  SYSENV_FREE(sys, list);
  SYSENV_FREE(sys, link);
  SYSENV_FREE(sys, iwork);
  SYSENV_FREE(sys, head);
  return status;
}

// Does the same flattening as ipfac_samepattern, but only for the count columns named in cols and
// with classes formed by spmat_findparallel. map still covers all n columns, so columns outside
// cols read n. count must not exceed n, the size of list. Fewer than two columns cannot form a
// pair, so the search is skipped, though the timer is still closed.
int32_t ipfac_dupcolumns(ipfac *F, const spmat *acol, int32_t count, const int32_t *cols, int32_t *map) {
  sysenv *sys = F->sys;
  const int32_t n = F->numcol, m = F->numrow;
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  for (int32_t j = 0; j < n; ++j) map[j] = n;
  int32_t status = 0;
  if (count > 1) {
    const mathenv *T = F->math;
    int32_t *list = SYSENV_ALLOC(sys, int32_t, n);
    int32_t *link = SYSENV_ALLOC(sys, int32_t, n);
    int32_t *iwork = SYSENV_ALLOC(sys, int32_t, 3 * (int64_t)n);
    int32_t *head = SYSENV_CALLOC(sys, int32_t, m);
    double *rwork = T->allocdbl(T, __FILE__, __LINE__, 2 * (int64_t)n);
    if (!list || !link || !iwork || !rwork || (m > 0 && !head)) {
      status = 1;
    } else {
      for (int32_t q = 0; q < count; ++q) {
        SYSENV_ASSERT(sys, cols[q] >= 0 && cols[q] < n);
        list[q] = cols[q];
      }
      int32_t nc = count;
      spmat_findparallel(acol, nullptr, &nc, list, link, 3 * (int64_t)n, 1e-15, iwork, m, head, 2 * (int64_t)n,
                         rwork);
      for (int32_t c = 0; c < nc; ++c) {
        int32_t rep = list[c];
        // Columns without entries may be linked into one class, but they are kept out of map and
        // read as unmatched.
        if (acol->end[rep] == acol->beg[rep]) continue;
        for (int32_t v = link[rep]; v != n; v = link[v]) map[v] = rep;
      }
    }
    SYSENV_FREE(sys, list);
    SYSENV_FREE(sys, link);
    SYSENV_FREE(sys, iwork);
    SYSENV_FREE(sys, head);
    T->freedbl(T, __FILE__, __LINE__, &rwork);
  }
  ipfac_timercount(F, 79, &t0);
  return status;
}

namespace {

// Work of the graph rule, freed on every path.
struct sepwork {
  // Needed by every free in the destructor, so it has to be set before the first return of the
  // function owning this record.
  sysenv *sys;
  int64_t *pstart = nullptr;
  int32_t *plen = nullptr, *pidx = nullptr;
  int32_t *cand = nullptr, *deg = nullptr, *removed = nullptr, *stack = nullptr, *tmp = nullptr;
  int32_t *map = nullptr, *loc = nullptr, *bucket = nullptr, *link = nullptr, *queue = nullptr;
  int32_t *partlen = nullptr, *labels = nullptr;
  uint8_t *whole = nullptr;  // per part: a component with nothing taken out since
  graph *g = nullptr, *sub = nullptr;
  ~sepwork() {
    SYSENV_FREE(sys, pstart);
    SYSENV_FREE(sys, plen);
    SYSENV_FREE(sys, pidx);
    SYSENV_FREE(sys, cand);
    SYSENV_FREE(sys, deg);
    SYSENV_FREE(sys, removed);
    SYSENV_FREE(sys, stack);
    SYSENV_FREE(sys, tmp);
    SYSENV_FREE(sys, map);
    SYSENV_FREE(sys, loc);
    SYSENV_FREE(sys, bucket);
    SYSENV_FREE(sys, link);
    SYSENV_FREE(sys, queue);
    SYSENV_FREE(sys, partlen);
    SYSENV_FREE(sys, whole);
    SYSENV_FREE(sys, labels);
    graph_destroy(&sub);
    graph_destroy(&g);
  }
};

}  // namespace

// Builds an undirected graph of candidates and rows, then works through a stack of node parts.
// Each pass splits the top part into components, drops it if it is small, has no candidate of
// sufficient degree or is too dense, and otherwise takes out nodes of outstanding degree or, if
// there are none, a small separator. A part that lost nodes is split again. The loop ends when no
// candidate or no part remains. On success the caller owns *list; on status 1 (no memory, or a
// failed symbolic or bisection step) *count is 0 and *list is null.
int32_t ipfac_densesep(ipfac *F, const int32_t *diagmask, const int32_t *fA, const int32_t *fW, const spm32 *W,
                       const spmat *acol, const spmat *arow, const mosm *B, const int64_t *browbeg,
                       const int32_t *browcnt, const int32_t *browblk, int32_t *count, int32_t **list) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup;
  *count = 0;
  *list = nullptr;
  sepwork w;
  w.sys = sys;
  int64_t snz = 0;
  bigint sflops;
  bigint_zero(&sflops);
  if (ipfac_symbschur(F, diagmask, fA, fW, W, acol, arow, B, browbeg, browcnt, browblk, &snz, &sflops, &w.pstart,
                      &w.plen, &w.pidx) != 0)
    return 1;

  // Nodes: the candidates (columns of A, then groups), then the rows.
  int32_t q = 0;
  for (int32_t j = 0; j < n; ++j) q += fA[j] == 1;
  for (int32_t g = 0; g < k; ++g) q += fW[g] > 0;
  const int32_t N = q + m;
  w.cand = SYSENV_ALLOC(sys, int32_t, q);
  w.deg = SYSENV_CALLOC(sys, int32_t, N);
  if (N > 0 && !w.deg) return 1;
  if (q > 0 && !w.cand) return 1;
  int32_t c = 0;
  // Calls fn for each row of candidate t. Values of cand below n are columns of A, read from acol;
  // the others are groups shifted by n, whose rows come from F->aw.
  auto candrows = [&](int32_t t, auto fn) {
    int32_t v = w.cand[t];
    if (v < n) {
      for (int64_t p = acol->beg[v]; p < acol->end[v]; ++p) fn(acol->sub[p]);
    } else {
      const ipfac_aw &aw = F->aw;
      for (int32_t r = 0; r < aw.colcnt[v - n]; ++r) fn(aw.colrow[aw.colbeg[v - n] + r]);
    }
  };
  // The two tests must match those that counted q, since cand has exactly q places.
  for (int32_t j = 0; j < n; ++j)
    if (fA[j] == 1) w.cand[c++] = j;
  for (int32_t g = 0; g < k; ++g)
    if (fW[g] > 0) w.cand[c++] = n + g;
  // The degrees size the adjacency lists in graph_create, so this count and the edge loops below
  // must visit the same pairs.
  for (int32_t t = 0; t < q; ++t)
    candrows(t, [&](int32_t r) {
      w.deg[t]++;
      w.deg[q + r]++;
    });
  // Each stored row pair counts once at both ends, because the edge is entered in both directions.
  for (int32_t i = 0; i < m; ++i) {
    w.deg[q + i] += w.plen[i];
    for (int32_t p = 0; p < w.plen[i]; ++p) w.deg[q + w.pidx[w.pstart[i] + p]]++;
  }
  w.g = graph_create(sys, N, w.deg);
  if (!w.g) return 1;
  for (int32_t t = 0; t < q; ++t)
    candrows(t, [&](int32_t r) {
      graph_addedge(w.g, t, q + r, 1);
      graph_addedge(w.g, q + r, t, 1);
    });
  for (int32_t i = 0; i < m; ++i)
    for (int32_t p = 0; p < w.plen[i]; ++p) {
      int32_t j = w.pidx[w.pstart[i] + p];
      graph_addedge(w.g, q + i, q + j, 1);
      graph_addedge(w.g, q + j, q + i, 1);
    }
  // The graph now holds these row pairs, so the symbolic pattern is no longer needed.
  SYSENV_FREE(sys, w.pstart);
  SYSENV_FREE(sys, w.plen);
  SYSENV_FREE(sys, w.pidx);

  // Kept outside sepwork because it is handed to the caller on success; the failure paths must
  // therefore free it themselves.
  int32_t *out = SYSENV_ALLOC(sys, int32_t, N);
  w.sub = graph_createlike(w.g);
  w.removed = SYSENV_CALLOC(sys, int32_t, N);
  w.stack = SYSENV_ALLOC(sys, int32_t, N);       // nodes of the parts, bottom part first
  w.partlen = SYSENV_ALLOC(sys, int32_t, N + 1);  // sizes of the parts on the stack
  w.whole = SYSENV_ALLOC(sys, uint8_t, N + 1);
  w.tmp = SYSENV_ALLOC(sys, int32_t, N);
  // Zero means "not in the current part". Both uses below restore that state, so edges leading to
  // removed nodes or other parts are ignored.
  w.map = SYSENV_CALLOC(sys, int32_t, N);
  w.loc = SYSENV_ALLOC(sys, int32_t, N);
  w.bucket = SYSENV_ALLOC(sys, int32_t, N + 1);
  w.link = SYSENV_ALLOC(sys, int32_t, N);
  w.queue = SYSENV_ALLOC(sys, int32_t, N);
  w.labels = SYSENV_ALLOC(sys, int32_t, N);
  if (N > 0 && (!out || !w.sub || !w.removed || !w.stack || !w.partlen || !w.whole || !w.tmp || !w.map || !w.loc ||
                !w.bucket || !w.link || !w.queue || !w.labels)) {
    SYSENV_FREE(sys, out);
    return 1;
  }
  int32_t nout = 0, remaining = q, nparts = 0, top = 0, status = 0;
  if (N > 0) {
    for (int32_t v = 0; v < N; ++v) w.stack[v] = v;
    // The first part is all nodes in one, not known to be connected, so it must go through the
    // split.
    w.whole[nparts] = 0;
    w.partlen[nparts++] = N;
    top = N;
  }
  // Must run once per node, and only on nodes of the top part, since that is the only part whose
  // whole flag is reset afterwards.
  auto takeout = [&](int32_t v) {
    SYSENV_ASSERT(sys, w.removed[v] == 0);
    w.removed[v] = 1;
    out[nout++] = v;
    if (v < q) remaining--;
  };
  graphparstat stat;
  graphparopt opt;
  graphpar_statinit(sys, &stat);
  graphpar_optinit(&opt);
  opt.parallel = 0;
  double t0 = 0.0;
  while (status == 0 && remaining > 0 && nparts > 0) {
    // A part found as a component and left as it was since (nothing of it
    // taken out) would split into itself, in the order it already has: the
    // breadth-first search from its first node meets the same nodes in the
    // same order. Only the timer is run for it.
    if (w.whole[nparts - 1]) {
      ipfac_timerstart(F, &t0);
      ipfac_timercount(F, 98, &t0);
    } else {
      // Drop the nodes removed since the part was made.
      int32_t len = w.partlen[nparts - 1], base = top - len, kept = 0;
      // Compacts in place: kept never passes t, so no unread node is overwritten and the order is
      // preserved.
      for (int32_t t = 0; t < len; ++t)
        if (!w.removed[w.stack[base + t]]) w.stack[base + kept++] = w.stack[base + t];
      len = kept;
      // Split into connected components (breadth-first, in node order).
      ipfac_timerstart(F, &t0);
      for (int32_t t = 0; t < len; ++t) w.map[w.stack[base + t]] = -1;  // in the part, not yet reached
      int32_t ncomp = 0, filled = 0;
      for (int32_t t = 0; t < len; ++t) {
        int32_t s = w.stack[base + t];
        if (w.map[s] != -1) continue;
        // tmp serves as the search queue and as the result: each component ends up as one
        // contiguous run starting at filled.
        int32_t head = filled, tail = filled;
        w.tmp[tail++] = s;
        w.map[s] = 0;
        while (head < tail) {
          int32_t v = w.tmp[head++];
          int64_t b = w.g->adjstart[v];
          for (int32_t e = 0; e < w.g->adjsize[v]; ++e) {
            int32_t u = w.g->adj[b + e];
            if (w.map[u] == -1) {
              w.map[u] = 0;
              w.tmp[tail++] = u;
            }
          }
        }
        // Here queue holds component sizes, not nodes.
        w.queue[ncomp++] = tail - filled;
        filled = tail;
      }
      SYSENV_ASSERT(sys, filled == len);
      ipfac_timercount(F, 98, &t0);
      // Stores the nodes grouped by component, so that the sizes pushed next describe consecutive
      // runs on the stack.
      memcpy(w.stack + base, w.tmp, sizeof(int32_t) * (size_t)len);
      nparts--;
      for (int32_t p = 0; p < ncomp; ++p) {
        w.whole[nparts] = 1;
        w.partlen[nparts++] = w.queue[p];
      }
      top = base + len;
      // If every node of the last part had been removed, no component was pushed and nothing is
      // left to examine.
      if (nparts == 0) break;
    }
    // The top part. Whatever it loses from here on, it is split again.
    int32_t len = w.partlen[nparts - 1], base = top - len;
    // Popping a part means that none of its nodes can be taken out any more.
    if (len < 250) {
      nparts--;
      top = base;
      continue;
    }
    ipfac_timerstart(F, &t0);
    const int32_t *nodes = w.stack + base;
    // Positions are shifted by one so that 0 still marks nodes outside the part.
    for (int32_t t = 0; t < len; ++t) w.map[nodes[t]] = t + 1;
    graph_extractinto(w.g, len, nodes, w.map, w.sub);
    for (int32_t t = 0; t < len; ++t) w.map[nodes[t]] = 0;
    int64_t tdeg = 0;
    int32_t candmax = 0, maxdeg = 0;
    for (int32_t t = 0; t < len; ++t) {
      int32_t d = w.sub->adjsize[t];
      // loc is the current degree within the part, lowered as neighbours go; -1 marks a node taken
      // out.
      w.loc[t] = d;
      tdeg += d;
      if (d > maxdeg) maxdeg = d;
      if (nodes[t] < q && d > candmax) candmax = d;
    }
    ipfac_timercount(F, 99, &t0);
    if (candmax < 12) {
      nparts--;
      top = base;
      continue;
    }
    // Degree rule: take out the nodes of largest degree while they are far
    // above the average. Buckets by degree; a node whose degree fell is moved
    // when it is reached.
    int64_t s = len;
    for (int32_t d = 0; d <= maxdeg; ++d) w.bucket[d] = -1;
    // Going backwards and inserting at the front leaves each bucket in ascending node position.
    for (int32_t t = len - 1; t >= 0; --t) {
      w.link[t] = w.bucket[w.loc[t]];
      w.bucket[w.loc[t]] = t;
    }
    int32_t nremoved = 0;
    bool stop = false;
    for (int32_t d = maxdeg; d >= 1 && !stop; --d) {
      while (w.bucket[d] != -1 && !stop) {
        int32_t t = w.bucket[d];
        w.bucket[d] = w.link[t];
        if (w.loc[t] < 0) continue;  // taken out
        // The degree can only have fallen, so the node goes to a lower bucket that the outer loop
        // has yet to reach.
        if (w.loc[t] != d) {
          w.link[t] = w.bucket[w.loc[t]];
          w.bucket[w.loc[t]] = t;
          continue;
        }
        int64_t lg = ivector_ceillog2i64(s);
        // To be taken out, d must reach both four times the average degree tdeg / s and that
        // average plus 20 lg. With s = 1000, lg = 10 and tdeg = 10000 the limit is 210000, so d
        // must be at least 210.
        int64_t lim = 4 * tdeg > tdeg + 20 * s * lg ? 4 * tdeg : tdeg + 20 * s * lg;
        if (s * d < lim) {
          // Remaining nodes have no larger degree, so they would fail the same test.
          stop = true;
          break;
        }
        if (tdeg < 2 * (int64_t)d)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Degree error. tdeg: %lld degrees[%d]: %d\n", (long long)tdeg,
                            t, d);
        takeout(nodes[t]);
        nremoved++;
        w.loc[t] = -1;
        int64_t b = w.sub->adjstart[t];
        for (int32_t e = 0; e < w.sub->adjsize[t]; ++e) {
          int32_t u = w.sub->adj[b + e];
          if (w.loc[u] > 0) w.loc[u]--;
        }
        // Each edge counts at both ends: the node's own d and one for each of its d neighbours.
        tdeg -= 2 * (int64_t)d;
        s -= 1;
      }
    }
    if (nremoved > 0) {  // components again on the next pass
      w.whole[nparts - 1] = 0;
      continue;
    }
    // Nothing was removed here, so s equals len. A part whose average degree is at least a tenth
    // of its size is given up: with s = 300, from tdeg = 9000, an average of 30.
    if (10 * tdeg >= s * s) {
      nparts--;
      top = base;
      continue;
    }
    ipfac_timerstart(F, &t0);
    int32_t sizes[3] = {0, 0, 0};
    int32_t gpres = graphpar_bisect(w.sub, &stat, &opt, w.labels, sizes, 0);
    ipfac_timercount(F, 100, &t0);
    if (gpres == -1) {
      status = 1;
      break;
    }
    if (gpres != 0) {
      sysenv_printf(sys, "gpres: %d\n", gpres);
      SYSENV_ASSERT(sys, 0);
    }
    int32_t sepsize = 0;
    for (int32_t t = 0; t < len; ++t) sepsize += w.labels[t] == 2;
    // Label 2 marks the separator, accepted only below a quarter of the part: of 400 nodes, 99
    // pass and 100 do not. Otherwise the part is dropped unsplit.
    if (4 * (int64_t)sepsize < len) {
      for (int32_t t = 0; t < len; ++t)
        if (w.labels[t] == 2) takeout(nodes[t]);
      w.whole[nparts - 1] = 0;
    } else {
      nparts--;
      top = base;
    }
  }
  SYSENV_ASSERT(sys, remaining >= 0);
  if (status != 0) {
    SYSENV_FREE(sys, out);
    return status;
  }
  *count = nout;
  *list = out;
  return 0;
}
