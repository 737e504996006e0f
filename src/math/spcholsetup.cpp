// Numeric structure set-up of the sparse Cholesky object: row subscripts of
// every panel, value layout, block tree, merge levels and pull lists, task
// groups of the parallel factorization, solve groups and update area of the
// parallel solves, statistics and flop estimates.
#include <cstring>

#include "cpub/ivector.h"
#include "math/mathext.h"
#include "math/spchol.h"
#include "misc/sort.h"

// The assertion of the inner loops: the call only when the check fails.
#define SETUP_ASSERT(sys, cond) \
  do {                          \
    if (!(cond)) SYSENV_ASSERT(sys, false); \
  } while (0)

namespace {

// Per-block helpers of one set-up call, in its scratch block.
struct setupwork {
  int32_t *blockcols;  // per block head: columns of the block
  int32_t *colhead;    // per column: head of the block holding it (filled
                       // only for the task groups)
  int32_t *paircount;  // per panel: its pull pairs (in the work array, past
                       // what the symbolic factorization and the merge
                       // levels use)
  int32_t last;        // the last block head (-1 without panels)
  int32_t nblocks;     // blocks, and blocks with exactly one child
  int32_t onechild;
  int32_t lastc0;      // its first column
  int32_t c2known;     // set when c2 below was summed while the rows were built
  unsigned __int128 c2;  // the "Update of last super flops" sum
  // Gathered in the sizes pass for the statistics: the "Factor flops" sum,
  // the panel-width histogram (istat 3 .. 13), largest width and size.
  unsigned __int128 c1;
  int32_t hist[14];
  int32_t maxwidth;
  int64_t maxsize;
};

// Number of entries at or beyond c0 in the increasing list s of m entries:
// gallop back from the end, then bisect (most lists have few such rows).
int32_t rowsfrom(const int32_t *s, int32_t m, int32_t c0) {
  int32_t lo = 0, hi = m;
  for (int32_t d = 1; d <= m; d *= 2) {
    if (s[m - d] < c0) {
      lo = m - d + 1;
      break;
    }
    hi = m - d;
  }
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (s[mid] < c0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return m - lo;
}

// 1^2 + 2^2 + ... + x^2 = x(x + 1)(2x + 1)/6, exact: the 2 and the 3 are
// divided out of the factors first (one of x, x + 1 is even, one of the
// three factors a multiple of 3).
inline unsigned __int128 sumsquares(int64_t x) {
  uint64_t a = (uint64_t)x, b = a + 1, c = 2 * a + 1;
  if (a % 2 == 0)
    a /= 2;
  else
    b /= 2;
  if (x % 3 == 0)
    a /= 3;
  else if (x % 3 == 2)
    b /= 3;
  else
    c /= 3;
  return (unsigned __int128)(a * b) * c;
}

// One block's term of the "Update of last super flops": c(c + 1) x S, c its
// rows at or beyond the last block's first column.
inline unsigned __int128 lastupdate(int64_t c, int32_t bc) {
  return (unsigned __int128)(uint64_t)(c * (c + 1)) * (uint64_t)bc;
}

// Position past the rows of the increasing list s (m rows) that lie below
// end, from position i, whose row does: a row at end - 1 is the last such
// (so a panel of width 1 needs no search).
inline int32_t pastpanel(const int32_t *s, int32_t m, int32_t i, int32_t end) {
  if (s[i++] + 1 < end)
    while (i < m && s[i] < end) i++;
  return i;
}

// Scratch of the set-up: large blocks come from the buffer pool, which
// keeps them for the next call (fresh pages cost more than the work done in
// them); small ones from the system, leaving the pool alone.
constexpr int64_t POOLSCRATCH = 1 << 20;

int32_t *takescratch(spchol *S, int64_t words) {
  uint64_t bytes = sizeof(int32_t) * (uint64_t)words;
  if (words * (int64_t)sizeof(int32_t) >= POOLSCRATCH) return (int32_t *)BUFENV_ALLOC(S->pool, bytes);
  return SYSENV_ALLOC(S->sys, int32_t, words);
}

void givescratch(spchol *S, int64_t words, int32_t **p) {
  if (words * (int64_t)sizeof(int32_t) >= POOLSCRATCH) {
    BUFENV_FREE(S->pool, p);
  } else {
    SYSENV_FREE(S->sys, *p);
    *p = nullptr;
  }
}

inline int64_t roundup(int64_t x, int64_t u) { return (x + u - 1) / u * u; }

// Per block head, while the rows are gathered (16 bytes, so that one cache
// line holds each): where its list goes on in the subscripts, its parent
// block (-1 till its first row below its columns arrives) and the last row
// it received (-1 before the first).
struct blockfill {
  int64_t at;
  int32_t parent;
  int32_t last;
};

// Rows of every block by row subtrees. Rows are taken in increasing order:
// row j belongs to every block on the path of the block tree from the block
// of each column i with an entry (j, i) up to, not including, the block of
// column j; a walk stops early at a block whose last row received is j
// already. A block's parent is the block of its first row below its columns,
// known as soon as that row arrives, so every walk climbs a tree already
// built that far. Each row goes straight to the end of its block's list in
// the head panel's subscripts, which therefore come out increasing with no
// sort and no flags; the other panels of a block get copies of the list from
// their column offset on, and every panel its extra subscripts, once all
// rows are in. The (block, panel) pairs of the pull lists are counted per
// panel (in W.paircount) as rows arrive: a row starts a pair when its
// block's last row lies before the panel. The walks start from a transposed
// copy of the pattern reduced to blocks: row j lists the blocks with an
// entry in row j below their columns, each once (scratch: n marks, n + 2
// 64-bit starts in rowbeg, a temporary array for the copy; the subscripts,
// not yet filled, stage the reduced pattern). 0, or 1 when that array cannot
// be had.
int32_t symbolicl(spchol *S, const int32_t *collen, const int64_t *colstart, const int32_t *rowidx, const int32_t *run,
                  setupwork &W, blockfill *B, int32_t *mark, int64_t *rowbeg) {
  sysenv *sys = S->sys;
  spchol_sched *R = S->sched;
  int32_t n = S->n, np = S->numpanels, extra = S->extra;
  int32_t *sub = S->sub;
  // Layout: each panel's list and extra subscripts in panel order; every
  // block's rows start past its own columns (written at the end, when the
  // list is at hand again).
  int64_t spos = 0;
  for (int32_t h = 0; h < np; h += run[h]) {
    int32_t bc = W.blockcols[h], m = S->panelrows[h];
    for (int32_t p = h, off = 0; p < h + run[h]; off += S->panelwidth[p++]) {
      SETUP_ASSERT(sys, S->panelrows[p] == m - off);
      S->subbeg[p] = spos;
      spos += m - off + extra;
    }
    B[h].at = S->subbeg[h] + bc;
    B[h].parent = -1;
    R->nchildblocks[h] = 0;
  }
  SYSENV_ASSERT(sys, spos <= S->subcap);
  // Each block's distinct rows below its columns among its columns' entries
  // (mark: the last block that took a row), staged in the subscripts, which
  // have room (they are among the block's rows, checked), and counted per
  // row (shifted by two); each block's number of them in its last field
  // till the traversal.
  for (int32_t j = 0; j < n; j++) mark[j] = -1;
  for (int32_t j = 0; j < n + 2; j++) rowbeg[j] = 0;
  int64_t nk = 0;
  for (int32_t h = 0, c0 = 0; h < np; h += run[h]) {
    int32_t bc = W.blockcols[h], lim = c0 + bc, room = S->panelrows[h] - bc;
    int64_t k0 = nk;
    if (bc == 1 && collen[c0] <= room) {
      // (one column: its rows all lie below it, each once as a rule; a row
      // listed twice would only be walked twice)
      for (int64_t e = colstart[c0]; e < colstart[c0] + collen[c0]; e++) {
        int32_t r = rowidx[e];
        sub[nk++] = r;
        rowbeg[r + 2]++;
      }
      B[h].last = (int32_t)(nk - k0);
      c0 += bc;
      continue;
    }
    for (int32_t i = c0; i < lim; i++)
      for (int64_t e = colstart[i]; e < colstart[i] + collen[i]; e++) {
        int32_t r = rowidx[e];
        if (r < lim || mark[r] == h) continue;
        if (nk - k0 == room)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "j: %d super: %d d: %d computed value: %d", c0, h,
                            S->panelrows[h], S->panelrows[h] + 1);
        mark[r] = h;
        sub[nk++] = r;
        rowbeg[r + 2]++;
      }
    B[h].last = (int32_t)(nk - k0);
    c0 += bc;
  }
  for (int32_t j = 2; j < n + 2; j++) rowbeg[j] += rowbeg[j - 1];
  // Then by rows: each row's blocks (in increasing order).
  int32_t *rowhead = takescratch(S, nk > 0 ? nk : 1);
  if (!rowhead) return 1;
  int64_t k = 0;
  for (int32_t h = 0; h < np; h += run[h]) {
    for (int64_t e = k; e < k + B[h].last; e++) rowhead[rowbeg[sub[e] + 1]++] = h;
    k += B[h].last;
    B[h].last = -1;
  }
  // (now rowbeg[j] .. rowbeg[j + 1] holds row j)
  // Rows panel by panel (f its first column, hd its block head).
  for (int32_t P = 0, f = 0; P < np; f += S->panelwidth[P++]) {
    int32_t hd = P - R->blockpos[P] + 1, pairs = 0;
    for (int32_t j = f; j < f + S->panelwidth[P]; j++)
      for (int64_t e = rowbeg[j]; e < rowbeg[j + 1]; e++)
        for (int32_t s = rowhead[e]; s < hd;) {
          blockfill &b = B[s];
          int64_t at = b.at;
          int32_t last = b.last;
          if (last == j) break;
          if (at == spos)
            sysenv_fatalerror(sys, __FILE__, __LINE__, "j: %d super: %d d: %d computed value: %d", j, s,
                              S->panelrows[s], S->panelrows[s] + 1);
          sub[at] = j;
          b.at = at + 1;
          b.last = j;
          pairs += last < f;
          if (b.parent < 0) {
            b.parent = hd;
            R->nchildblocks[hd]++;
          }
          s = b.parent;
        }
    W.paircount[P] = pairs;
  }
  givescratch(S, nk > 0 ? nk : 1, &rowhead);
  // Every list complete: checked against the analysis, copied to the
  // block's other panels, extra subscripts after each; parents, and the
  // rows at or beyond the last block's first column.
  for (int32_t h = 0, c0 = 0; h < np; h += run[h]) {
    int32_t bc = W.blockcols[h], m = S->panelrows[h];
    int32_t *list = sub + S->subbeg[h];
    int64_t cnt = B[h].at - S->subbeg[h];
    if (cnt != m) sysenv_fatalerror(sys, __FILE__, __LINE__, "j: %d super: %d d: %d computed value: %d", c0, h, m,
                                    (int32_t)cnt);
    for (int32_t i = 0; i < bc; i++) list[i] = c0 + i;
    for (int32_t p = h, off = 0; p < h + run[h]; off += S->panelwidth[p++]) {
      int32_t *to = sub + S->subbeg[p];
      if (p > h) memcpy(to, list + off, sizeof(int32_t) * (size_t)(m - off));
      for (int32_t e = 0; e < extra; e++) to[m - off + e] = n + e;
    }
    if (h != W.last) W.c2 += lastupdate(rowsfrom(list + bc, m - bc, W.lastc0), bc);
    R->parent[h] = B[h].parent < 0 ? n : B[h].parent;
    c0 += bc;
  }
  return 0;
}

// Merge levels: from row position level[h] on, h's rows equal those of
// partner[h]. Blocks are bucketed by their last remaining row; each bucket
// strips that row from its members and re-buckets them, so two blocks meet
// only while their row lists end in the same rows.
void mergelevels(spchol *S, const int32_t *run, int32_t *level, int32_t *partner, int32_t *c, int32_t *bhead,
                 int32_t *bnext, int32_t *tops, int32_t *pstack, int32_t *mem, int32_t *rec) {
  sysenv *sys = S->sys;
  int32_t n = S->n, np = S->numpanels;
  for (int32_t k = 0; k < np; k++) level[k] = n;
  for (int32_t r = 0; r < n; r++) bhead[r] = -1;
  for (int32_t h = 0; h < np; h += run[h]) {
    c[h] = level[h] = S->panelrows[h];
    partner[h] = h;
    int32_t r = S->sub[S->subbeg[h] + c[h] - 1];
    bnext[h] = bhead[r];
    bhead[r] = h;
  }
  int32_t ntops = 0;
  for (int32_t r = 0; r < n; r++)
    if (bhead[r] >= 0) {
      tops[ntops++] = bhead[r];
      bhead[r] = -1;
    }
  for (int32_t t = ntops - 1; t >= 0; t--) {
    int32_t depth = 0;
    if (bnext[tops[t]] < 0) continue;  // one block alone: nothing to do
    pstack[depth++] = tops[t];
    while (depth > 0) {
      int32_t e = pstack[--depth], km = 0;
      for (int32_t x = e; x >= 0; x = bnext[x]) mem[km++] = x;
      SETUP_ASSERT(sys, km > 0 && km + t <= n);
      // A block alone in its bucket meets no other block further down
      // (buckets never merge): nothing below would change.
      if (km == 1) continue;
      // While every member's list goes on ending in one same row, the
      // members would form this very bucket again: strip on in place.
      // Counted first (steps rows stripped from every member), then
      // applied once.
      SETUP_ASSERT(sys, mem[0] == e);
      const int32_t *se = S->sub + S->subbeg[e];
      if (km == 2) {
        // Two blocks: strip while both end in one same row. Then their last
        // rows differ (or a list is used up), so each would start a bucket
        // of its own, which would change nothing.
        int32_t x = mem[1], ce = c[e], cx = c[x], steps = 1;
        const int32_t *sx = S->sub + S->subbeg[x];
        while (ce - steps > 0 && cx - steps > 0 && se[ce - steps - 1] == sx[cx - steps - 1]) steps++;
        c[e] = ce - steps;
        level[x] = c[x] = cx - steps;
        partner[x] = e;
        continue;
      }
      int32_t steps = 1;
      for (; c[e] - steps > 0; steps++) {
        int32_t r0 = se[c[e] - steps - 1], i = 1;
        for (; i < km; i++) {
          int32_t x = mem[i], cx = c[x] - steps;
          if (cx <= 0 || S->sub[S->subbeg[x] + cx - 1] != r0) break;
        }
        if (i < km) break;
      }
      c[e] -= steps;
      for (int32_t i = 1; i < km; i++) {
        int32_t x = mem[i];
        level[x] = c[x] -= steps;
        partner[x] = e;
      }
      int32_t nrec = 0;
      for (int32_t i = km - 1; i >= 0; i--) {
        int32_t x = mem[i];
        if (c[x] <= 0) continue;
        int32_t r = S->sub[S->subbeg[x] + c[x] - 1];
        if (bhead[r] < 0) rec[nrec++] = r;
        bnext[x] = bhead[r];
        bhead[r] = x;
      }
      // (a bucket of one block would change nothing: not pushed)
      for (int32_t i = nrec - 1; i >= 0; i--) {
        int32_t top = bhead[rec[i]];
        pstack[depth] = top;
        depth += bnext[top] >= 0;
        bhead[rec[i]] = -1;
      }
    }
  }
}

// The pull array of the new lists: the one taken over when it has room for
// words entries, else a new one (the old one freed). NULL when memory runs
// out.
int32_t *pullarray(spchol *S, int64_t words) {
  spchol_sched *R = S->sched;
  if (R->pull && R->pullcap >= words) return R->pull;
  SYSENV_FREE(S->sys, R->pull);
  R->pullcap = 0;
  R->pull = SYSENV_ALLOC(S->sys, int32_t, words);
  if (R->pull) R->pullcap = words;
  return R->pull;
}

// Pull lists (format in the header of the factorization): per panel the
// blocks that update it, batched where their remaining rows coincide.
// Every (block, panel) pair is found by one walk over the blocks' below rows
// in block order and filed, by a counting sort on the panel, into the top of
// the pull array itself as a record of RECWORDS words (16 bytes, four to a
// cache line): block, position of its first row in the panel (negated for a
// block of one column), that row doubled plus one when the block has 4 rows
// or more in the panel (unsigned), and the merge partner when the rows from
// there on are shared (else -1). Each panel's records thus come in
// increasing block order. A panel's list takes at most PAIRWORDS words per
// updater plus one, so the pull array has PAIRWORDS x pairs + numpanels
// words (kept for the next set-up); the records fill its top, and the
// lists, written from the bottom, reach a panel's records only near the end,
// where those are copied aside first. work: the set-up's 13 n + 7 words,
// free again here.
constexpr int64_t PAIRWORDS = 5, RECWORDS = 4;

// The first row of a record in the panel, its position there, the block's
// rows from there on, and whether the block has one column.
inline int32_t firstrow(const int32_t *x) { return (int32_t)((uint32_t)x[2] >> 1); }
inline int32_t recpos(const int32_t *x) { return x[1] < 0 ? -x[1] : x[1]; }
inline int32_t recrows(const spchol *S, const int32_t *x) { return S->panelrows[x[0]] - recpos(x); }
inline bool reconecol(const int32_t *x) { return x[1] < 0; }

int32_t pulllists(spchol *S, const int32_t *run, setupwork &W, int32_t *work) {
  sysenv *sys = S->sys;
  spchol_sched *R = S->sched;
  int32_t n = S->n, np = S->numpanels;
  double tpull = spchol_timerstart(S, 2);
  // Per panel: level, partner; merge levels' scratch c, bnext, pstack, mem,
  // rec and per row bhead, tops. Then, for the lists, over the merge levels'
  // scratch once the records are filed (they carry what the lists need of
  // level and partner): the partner lists' heads and links, recorded, T,
  // keys, pool, flags, pend (each panel's end column, filled after the merge
  // levels) and last room for the records of one panel (recbuf), seldom
  // used and so seldom touched.
  int32_t *level = work, *partner = level + np, *c = partner + np, *bnext = c + np, *pstack = bnext + np,
          *mem = pstack + np, *rec = mem + np, *bhead = rec + np, *tops = bhead + n;
  // The block tree fills childblocks only later: till then it maps blocks
  // to their record numbers on the panel at hand.
  int32_t *recof = R->childblocks;
  int32_t *lhead = work, *lnext = lhead + np + 1, *recorded = lnext + np, *T = recorded + np, *key = T + np,
          *pool = key + np, *flag = pool + np, *pend = flag + np, *recbuf = pend + np;
  SYSENV_ASSERT(sys, 7 * (int64_t)np + 2 * (int64_t)n <= 13 * (int64_t)n + 7);
  SYSENV_ASSERT(sys, (PAIRWORDS + 8) * (int64_t)np + 1 <= 13 * (int64_t)n + 7);

  double t = spchol_timerstart(S, 2);
  mergelevels(S, run, level, partner, c, bhead, bnext, tops, pstack, mem, rec);
  spchol_timerstop(S, 18, 2, t);

  t = spchol_timerstart(S, 2);
  for (int32_t k = 0, col = 0; k < np; k++) pend[k] = col += S->panelwidth[k];
  // Pairs per panel (counted in pullbeg by the symbolic factorization),
  // then their records.
  int64_t *cnt = R->pullbeg;
  int64_t npairs = 0;
  for (int32_t k = 0; k < np; k++) npairs += W.paircount[k];
  // (the records start at a multiple of 4 words past np + npairs: the lists
  // before a panel then never reach a later panel's records)
  int64_t cap = PAIRWORDS * npairs + np, base = (np + npairs + 3) / 4 * 4;
  for (int32_t k = 0, done = 0; k < np; done += W.paircount[k++])
    cnt[k] = base + RECWORDS * (int64_t)done;  // where the panel's records start
  int32_t *pull = pullarray(S, cap + 4);
  if (!pull) return 1;
  for (int32_t h = 0; h < np; h += run[h]) {
    const int32_t *s = S->sub + S->subbeg[h];
    int32_t m = S->panelrows[h], lv = level[h], pt = partner[h], one = W.blockcols[h] == 1;
    for (int32_t i = W.blockcols[h]; i < m;) {
      int32_t P = S->colpanel[s[i]], end = pend[P];
      if (h >= P) sysenv_fatalerror(sys, __FILE__, __LINE__, "j: %d panel: %d", h, P);
      int32_t *r = pull + cnt[P];
      cnt[P] += RECWORDS;
      r[0] = h;
      r[1] = one ? -i : i;
      r[3] = i >= lv ? pt : -1;
      int32_t next = pastpanel(s, m, i, end);
      r[2] = (int32_t)(2 * (uint32_t)s[i] + (next - i >= 4));
      i = next;
    }
  }

  int64_t cur = 0, rbeg = base;
  for (int32_t P = 0; P < np; P++) {
    int32_t f = pend[P] - S->panelwidth[P], w = S->panelwidth[P], own = P - R->blockpos[P] + 1;
    int64_t rend = R->pullbeg[P];
    int32_t nu = (int32_t)((rend - rbeg) / RECWORDS);
    // The panel's records are read where they lie unless its list, at most
    // PAIRWORDS words per updater plus one, could reach them.
    const int32_t *recs = pull + rbeg;
    if (cur + PAIRWORDS * nu + 1 > rbeg) {
      memcpy(recbuf, recs, sizeof(int32_t) * (size_t)(rend - rbeg));
      recs = recbuf;
    }
    rbeg = rend;
    R->pullbeg[P] = cur;
    int64_t ewhere = cur++;
    // Without a shared row tail, or in a panel narrower than 4 columns (a
    // batch needs 4 rows of its first member in the panel), no updaters
    // batch: each block of several columns its own entry, in block order,
    // then the blocks of one column together (the common case, written in
    // one pass; five words per entry of the first kind).
    int32_t shared = 0, nmulti = 0;
    for (int32_t i = 0; i < nu; i++) {
      const int32_t *x = recs + RECWORDS * i;
      shared |= x[3] >= 0;
      nmulti += x[1] >= 0;
    }
    if (!shared || w < 4) {
      int32_t waiting = nu - nmulti;
      int64_t one = cur + 5 * (int64_t)nmulti;
      if (waiting > 0) {
        pull[one++] = 0;
        pull[one++] = waiting;
      }
      for (int32_t i = 0; i < nu; i++) {
        const int32_t *x = recs + RECWORDS * i;
        if (x[1] >= 0) {
          pull[cur] = 2;
          pull[cur + 1] = 1;
          pull[cur + 2] = 1;
          pull[cur + 3] = S->panelrows[x[0]] - x[1];
          pull[cur + 4] = x[0];
          cur += 5;
        } else {
          SETUP_ASSERT(sys, firstrow(x) < f + w);
          pull[one] = x[0];
          pull[one + 1] = -x[1];
          one += 2;
        }
      }
      pull[ewhere] = nmulti + (waiting > 0);
      cur = waiting > 0 ? one : cur;
      SETUP_ASSERT(sys, cur <= rbeg);
      continue;
    }
    int32_t E = 0, nrecorded = 0;
    // Partner lists by record number; the panel's own block head has number
    // nu. Each updater's record number by block in recof.
    for (int32_t i = 0; i <= nu; i++) lhead[i] = -1;
    for (int32_t i = 0; i < nu; i++) recof[recs[RECWORDS * i]] = i;
    for (int32_t i = 0; i < nu; i++) {
      const int32_t *x = recs + RECWORDS * i;
      flag[i] = 0;
      if (x[3] < 0) continue;
      int32_t r = x[3];
      SETUP_ASSERT(sys, r <= P && r != x[0]);
      int32_t q = nu;
      if (r != own) {
        // r has the same row at the same position, so it updates P too.
        q = recof[r];
        SETUP_ASSERT(sys, q >= 0 && q < nu && recs[RECWORDS * q] == r);
      }
      if (lhead[q] < 0) recorded[nrecorded++] = q;  // first seen on this panel
      lnext[i] = lhead[q];
      lhead[q] = i;
    }
    for (int32_t z = 0; z < nrecorded; z++) {
      int32_t q = recorded[z], nt = 0;
      if (q != nu) {
        if (recs[RECWORDS * q + 3] >= 0) continue;  // batched with its own partner
        T[nt++] = q;
      }
      // closure: members recorded with a member as partner join the set
      int32_t scan = nt;
      for (int32_t x = lhead[q]; x >= 0; x = lnext[x]) T[nt++] = x;
      for (; scan < nt; scan++)
        if (T[scan] != q)
          for (int32_t x = lhead[T[scan]]; x >= 0; x = lnext[x]) T[nt++] = x;
      if (nt < 2) continue;
      int32_t sumcols = 0;
      for (int32_t i = 0; i < nt; i++) {
        const int32_t *x = recs + RECWORDS * T[i];
        key[i] = firstrow(x);
        SETUP_ASSERT(sys, key[i] >= f && key[i] < f + w);
        sumcols += W.blockcols[x[0]];
      }
      if (sumcols < 4) continue;
      sort_int32key(sys, nt, key, T, 0, np, pool);
      const int32_t *x0 = recs + RECWORDS * T[0];
      int32_t krows = recrows(S, x0);
      if (krows < 4) continue;
      if (!(x0[2] & 1)) continue;  // fewer than 4 of its rows in the panel
      int32_t ngroups = 0;
      for (int32_t i = 0; i < nt; i++)
        if (i == 0 || key[i] != key[i - 1]) ngroups++;
      pull[cur++] = 2;
      pull[cur++] = ngroups;
      for (int32_t i = 0; i < nt;) {
        int32_t e = i;
        while (e < nt && key[e] == key[i]) e++;
        const int32_t *xi = recs + RECWORDS * T[i];
        int32_t tr = recrows(S, xi);
        pull[cur++] = e - i;
        pull[cur++] = tr;
        for (int32_t g = i; g < e; g++) {
          const int32_t *xg = recs + RECWORDS * T[g];
          SETUP_ASSERT(sys, tr <= recrows(S, xg));
          pull[cur++] = xg[0];
          flag[T[g]] = 1;
        }
        i = e;
      }
      E++;
    }
    int32_t waiting = 0;
    for (int32_t i = 0; i < nu; i++) {
      const int32_t *x = recs + RECWORDS * i;
      if (flag[i]) continue;
      if (reconecol(x)) {
        waiting++;
        continue;
      }
      pull[cur++] = 2;
      pull[cur++] = 1;
      pull[cur++] = 1;
      pull[cur++] = recrows(S, x);
      pull[cur++] = x[0];
      E++;
    }
    if (waiting > 0) {
      pull[cur++] = 0;
      pull[cur++] = waiting;
      for (int32_t i = 0; i < nu; i++) {
        const int32_t *x = recs + RECWORDS * i;
        if (flag[i] || !reconecol(x)) continue;
        SETUP_ASSERT(sys, firstrow(x) < f + w);
        pull[cur++] = x[0];
        pull[cur++] = recpos(x);
      }
      E++;
    }
    pull[ewhere] = E;
    SETUP_ASSERT(sys, cur <= rbeg);
  }
  SYSENV_ASSERT(sys, cur <= cap);
  spchol_timerstop(S, 19, 2, t);
  spchol_timerstop(S, 17, 2, tpull);
  return 0;
}

}  // namespace

namespace {

// Block tree: parent of a block is the block of its first below row
// (already found by the symbolic factorization when known is set).
void blocktree(spchol *S, const int32_t *run, setupwork &W, int32_t known) {
  sysenv *sys = S->sys;
  spchol_sched *R = S->sched;
  int32_t n = S->n, np = S->numpanels;
  if (!known) {
    for (int32_t h = 0; h < np; h += run[h]) {
      int32_t bc = W.blockcols[h];
      R->parent[h] = n;
      if (S->panelrows[h] > bc) {
        int32_t r = S->sub[S->subbeg[h] + bc];
        SETUP_ASSERT(sys, r < n);
        int32_t p = S->colpanel[r] - R->blockpos[S->colpanel[r]] + 1;
        SETUP_ASSERT(sys, p > h && p < np);
        R->parent[h] = p;
        R->nchildblocks[p]++;
      }
    }
  }
  // (the symbolic factorization, when known is set, left every head's
  // parent and child count; nchildblocks was zero before)
  int32_t t = 0;
  R->nroots = R->nleaves = 0;
  W.nblocks = W.onechild = 0;
  for (int32_t h = 0; h < np; h += run[h]) {
    int32_t c = R->nchildblocks[h], p = R->parent[h];
    SETUP_ASSERT(sys, p == n || (p > h && p < np));
    R->childbeg[h] = t;
    t += c;
    if (c == 0) R->leaves[R->nleaves++] = h;
    R->nroots += p == n;
    W.nblocks++;
    W.onechild += c == 1;
    R->nchildblocks[h] = 0;
  }
  for (int32_t h = 0; h < np; h += run[h]) {
    int32_t p = R->parent[h];
    if (p < n) R->childblocks[R->childbeg[p] + R->nchildblocks[p]++] = h;
  }
}

// Task groups of the parallel factorization: subtrees of about equal cost,
// packed so that every group is worth at least 10000 flops; only the leaf
// blocks are listed. 0, or 1 when memory runs out.
int32_t taskgroups(spchol *S, const int32_t *run, setupwork &W) {
  sysenv *sys = S->sys;
  spchol_sched *R = S->sched;
  int32_t n = S->n, np = S->numpanels;
  R->ngroups = 0;
  if (np == 0) return 0;
  if (!R->parfactor) {
    R->ngroups = 1;
    R->groupbeg[0] = 0;
    R->groupbeg[1] = R->nleaves;
    memcpy(R->groupblocks, R->leaves, sizeof(int32_t) * (size_t)R->nleaves);
    return 0;
  }
  double *own = SYSENV_CALLOC(sys, double, 2 * (int64_t)np);
  int32_t *a = SYSENV_ALLOC(sys, int32_t, 4 * (int64_t)np);
  if (!own || !a) {
    SYSENV_FREE(sys, own);
    SYSENV_FREE(sys, a);
    return 1;
  }
  double *sub = own + np;
  int32_t *group = a, *bnext = a + np, *stack = a + 2 * np, *renum = a + 3 * np;
  // Each column's block head, for the costs below.
  for (int32_t j = 0; j < n; j++) W.colhead[j] = S->colpanel[j] - R->blockpos[S->colpanel[j]] + 1;
  for (int32_t h = 0; h < np; h += run[h]) {
    int32_t bc = W.blockcols[h], m = S->panelrows[h];
    double c = 0.0;
    for (int32_t i = 0; i < bc; i++) c += (double)(m - i) * (1.0 + 2.0 * i);
    own[h] += c;
    const int32_t *s = S->sub + S->subbeg[h];
    for (int32_t j = bc; j < m; j++) own[W.colhead[s[j]]] += 2.0 * bc * (double)(m - j);
  }
  for (int32_t h = 0; h < np; h += run[h]) sub[h] = own[h];
  for (int32_t h = 0; h < np; h += run[h])
    if (R->parent[h] < n) sub[R->parent[h]] += sub[h];
  const int32_t nb = 100;
  int32_t bhead[nb];
  for (int32_t b = 0; b < nb; b++) bhead[b] = -1;
  auto bucketof = [&](double x) {
    int32_t b = x >= 1.0 ? mathext_log2i(sys, x) : 0;
    return b < nb ? b : nb - 1;
  };
  double total = 0.0;
  int32_t count = 0;
  for (int32_t h = 0; h < np; h += run[h]) {
    group[h] = -1;
    if (R->parent[h] < n) continue;
    int32_t b = bucketof(sub[h]);
    bnext[h] = bhead[b];
    bhead[b] = h;
    total += sub[h];
    count++;
  }
  int32_t small = mathext_log2i(sys, 10000.0);
  const int32_t removed = -2;
  for (;;) {
    int32_t b = nb - 1;
    while (b >= 0 && bhead[b] < 0) b--;
    if (b <= small) break;
    if (count >= S->numthreads && b <= bucketof(total / S->numthreads)) break;
    int32_t h = bhead[b];
    bhead[b] = bnext[h];
    count--;
    group[h] = removed;
    total -= own[h];
    for (int32_t i = R->childbeg[h]; i < R->childbeg[h] + R->nchildblocks[h]; i++) {
      int32_t ch = R->childblocks[i], cb = bucketof(sub[ch]);
      bnext[ch] = bhead[cb];
      bhead[cb] = ch;
      count++;
    }
  }
  int32_t ng = 0;
  double acc = 0.0;
  int32_t opened = 0;
  for (int32_t b = nb - 1; b >= 0; b--)
    for (int32_t h = bhead[b]; h >= 0; h = bnext[h]) {
      if (opened && acc >= 10000.0) {
        ng++;
        acc = 0.0;
      }
      opened = 1;
      acc += sub[h];
      int32_t depth = 0;
      stack[depth++] = h;
      while (depth > 0) {
        int32_t x = stack[--depth];
        group[x] = ng;
        for (int32_t i = R->childbeg[x]; i < R->childbeg[x] + R->nchildblocks[x]; i++)
          stack[depth++] = R->childblocks[i];
      }
    }
  if (opened) ng++;
  for (int32_t h = 0; h < np; h += run[h])
    if (group[h] == removed) group[h] = ng++;
  for (int32_t g = 0; g < ng; g++) renum[g] = -1;
  int32_t nkept = 0;
  for (int32_t i = 0; i < R->nleaves; i++) {
    int32_t g = group[R->leaves[i]];
    if (renum[g] < 0) renum[g] = nkept++;
  }
  for (int32_t g = 0; g <= nkept; g++) R->groupbeg[g] = 0;
  for (int32_t i = 0; i < R->nleaves; i++) R->groupbeg[renum[group[R->leaves[i]]] + 1]++;
  for (int32_t g = 0; g < nkept; g++) R->groupbeg[g + 1] += R->groupbeg[g];
  for (int32_t i = 0; i < R->nleaves; i++) {
    int32_t g = renum[group[R->leaves[i]]];
    R->groupblocks[R->groupbeg[g]++] = R->leaves[i];
  }
  for (int32_t g = nkept; g > 0; g--) R->groupbeg[g] = R->groupbeg[g - 1];
  R->groupbeg[0] = 0;
  R->ngroups = nkept;
  SYSENV_FREE(sys, own);
  SYSENV_FREE(sys, a);
  return 0;
}

// Solve groups: runs of consecutive blocks, cheap ones and single children
// joined; then chains of groups with one child each merged. 0, or 1 when
// memory runs out.
int32_t solvegroups(spchol *S, const int32_t *run, setupwork &W) {
  sysenv *sys = S->sys;
  spchol_sched *R = S->sched;
  int32_t n = S->n, np = S->numpanels;
  R->nsgroups = R->nsroots = R->nsleaves = 0;
  if (np < 1) {
    R->parsolvel = R->parsolvelt = 0;
    return 0;
  }
  int32_t *a = SYSENV_ALLOC(sys, int32_t, 8 * (int64_t)np + 2);
  if (!a) return 1;
  int32_t *gof = a, *gbeg = a + np, *gpar = gbeg + np + 1, *gnch = gpar + np, *queue = gnch + np,
          *done = queue + np, *newof = done + np, *order = newof + np;
  int32_t ng = 0;
  double runcost = 0.0;
  for (int32_t h = 0; h < np; h += run[h]) {
    double m = S->panelrows[h], bc = W.blockcols[h];
    double cost = 2.0 * m * bc - bc * (bc - 1.0);
    if (ng > 0 && (runcost + cost < 10000.0 || R->nchildblocks[h] == 1)) {
      runcost += cost;
    } else {
      gbeg[ng++] = h;
      runcost = cost;
    }
    gof[h] = ng - 1;
  }
  gbeg[ng] = np;
  for (int32_t g = 0; g < ng; g++) {
    gpar[g] = ng;
    gnch[g] = 0;
  }
  for (int32_t h = 0; h < np; h += run[h]) {
    int32_t p = R->parent[h];
    if (p < n && gof[p] > gof[h] && gof[p] < gpar[gof[h]]) gpar[gof[h]] = gof[p];
  }
  for (int32_t g = 0; g < ng; g++)
    if (gpar[g] < ng) gnch[gpar[g]]++;
  int32_t qh = 0, qt = 0, nleaf = 0;
  for (int32_t g = 0; g < ng; g++) {
    done[g] = 0;
    if (gnch[g] == 0) {
      queue[qt++] = g;
      nleaf++;
    }
  }
  if (nleaf < 2) {
    R->parsolvel = R->parsolvelt = 0;
    SYSENV_FREE(sys, a);
    return 0;
  }
  // Merged groups in processing order; order[] keeps the old group that
  // ends each new one (its parent is the new group's parent).
  int32_t nn = 0, nblk = 0;
  while (qh < qt) {
    int32_t g = queue[qh++];
    R->sgroupbeg[nn] = nblk;
    for (;;) {
      for (int32_t h = gbeg[g]; h < gbeg[g + 1]; h += run[h]) R->sgroupblocks[nblk++] = h;
      newof[g] = nn;
      int32_t p = gpar[g];
      if (p < ng && gnch[p] == 1) {
        g = p;
        continue;
      }
      order[nn] = g;
      if (p < ng && ++done[p] == gnch[p]) queue[qt++] = p;
      break;
    }
    nn++;
  }
  R->sgroupbeg[nn] = nblk;
  R->nsgroups = nn;
  R->nsleaves = nleaf;
  for (int32_t g = 0; g < nn; g++) {
    int32_t p = gpar[order[g]];
    R->sgroupparent[g] = p < ng ? newof[p] : nn;
    R->sgroupnchild[g] = 0;
  }
  int32_t nroots = 0;
  for (int32_t g = 0; g < nn; g++)
    if (R->sgroupparent[g] < nn)
      R->sgroupnchild[R->sgroupparent[g]]++;
    else
      nroots++;
  R->nsroots = nroots;
  int32_t t = nroots, r = 0;
  for (int32_t g = 0; g < nn; g++) {
    R->sgroupchildbeg[g] = t;
    t += R->sgroupnchild[g];
    if (R->sgroupparent[g] == nn) R->sgroupchildren[r++] = g;
  }
  for (int32_t g = 0; g < nn; g++) done[g] = 0;
  for (int32_t g = 0; g < nn; g++) {
    int32_t p = R->sgroupparent[g];
    if (p < nn) R->sgroupchildren[R->sgroupchildbeg[p] + done[p]++] = g;
  }
  SYSENV_FREE(sys, a);
  return 0;
}

// Update area of the parallel forward solve: per block, in leaves-upward
// order, the positions of its below rows in its parent head's row list.
int32_t updatearea(spchol *S, const int32_t *run, setupwork &W) {
  sysenv *sys = S->sys;
  spchol_sched *R = S->sched;
  int32_t n = S->n, np = S->numpanels;
  int32_t *a = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)np);
  if (!a) return 1;
  int32_t *queue = a, *left = a + np;
  int32_t qh = 0, qt = 0;
  for (int32_t i = 0; i < R->nleaves; i++) queue[qt++] = R->leaves[i];
  for (int32_t h = 0; h < np; h += run[h]) left[h] = R->nchildblocks[h];
  int64_t total = 0;
  while (qh < qt) {
    int32_t h = queue[qh++];
    R->updbeg[h] = total;
    total += S->panelrows[h] - W.blockcols[h];
    int32_t p = R->parent[h];
    if (p < n && --left[p] == 0) queue[qt++] = p;
  }
  if (total >= (int64_t)S->numthreads * R->nnzl / 4) {
    R->parsolvel = 0;
    SYSENV_FREE(sys, a);
    return 0;
  }
  R->updlen = total;
  SYSENV_FREE(sys, R->updrel);
  R->updrel = SYSENV_ALLOC(sys, int32_t, total);
  if (total > 0 && !R->updrel) {
    SYSENV_FREE(sys, a);
    return 1;
  }
  for (int32_t i = 0; i < qt; i++) {
    int32_t h = queue[i], p = R->parent[h];
    if (p >= n) continue;
    const int32_t *s = S->sub + S->subbeg[h], *ps = S->sub + S->subbeg[p];
    int32_t pi = 0;
    for (int32_t j = W.blockcols[h]; j < S->panelrows[h]; j++) {
      while (ps[pi] < s[j]) pi++;
      SETUP_ASSERT(sys, ps[pi] == s[j]);
      R->updrel[R->updbeg[h] + j - W.blockcols[h]] = pi;
    }
  }
  SYSENV_FREE(sys, a);
  return 0;
}

// An exact non-negative sum of at most 128 bits as a big integer.
void bigintof128(bigint *x, unsigned __int128 v) {
  bigint_setuint64(x, (uint64_t)(v >> 64));
  bigint_muluint64(x, (uint64_t)1 << 32);
  bigint_muluint64(x, (uint64_t)1 << 32);
  bigint_adduint64(x, (uint64_t)v);
}

// Statistics and flop estimates of the new structure. The flop sums stay
// below 2^93 and 2^113 and are added exactly in 128 bits.
void statistics(spchol *S, const int32_t *run, setupwork &W, int64_t anz) {
  spchol_sched *R = S->sched;
  int32_t np = S->numpanels;
  // (panel widths, sizes and the first flop sum come from the sizes pass,
  // the block counts from the block tree)
  for (int32_t i = 3; i <= 13; i++) S->istat[i] = W.hist[i];
  R->maxpanelwidth = W.maxwidth;
  R->maxpanelsize = W.maxsize;
  unsigned __int128 c1 = W.c1, c2 = 0;
  int32_t nblocks = W.nblocks, onechild = W.onechild, last = W.last;
  if (W.c2known) {
    c2 = W.c2;
  } else if (last >= 0) {
    // Rows at or beyond the last block's first column: the tail of each
    // increasing row list.
    for (int32_t h = 0; h < last; h += run[h])
      c2 += lastupdate(rowsfrom(S->sub + S->subbeg[h], S->panelrows[h], W.lastc0), W.blockcols[h]);
  }
  S->istat[1] = S->n;
  S->istat[2] = R->maxdeg;
  S->istat[14] = np;
  S->istat[15] = nblocks;
  S->istat[16] = R->nroots;
  S->istat[17] = onechild;
  S->istat[18] = R->nleaves;
  S->istat[19] = last >= 0 ? S->panelrows[last] : 0;
  S->istat[20] = last >= 0 ? last : 0;
  S->istat[23] = R->ngroups;
  S->istat[24] = R->nsgroups;
  S->istat[25] = R->nsroots;
  S->istat[26] = R->nsleaves;
  S->lstat[1] = anz;
  S->lstat[2] = R->nnzl;
  bigintof128(&S->counters[1], c1);
  bigintof128(&S->counters[2], c2);
  int64_t m = last >= 0 ? S->panelrows[last] : 0;
  bigint_setint64(&S->counters[3], m);
  bigint_mulint32(&S->counters[3], (int32_t)m);
  bigint_mulint32(&S->counters[3], (int32_t)m);
  bigint_divuint64(&S->counters[3], 3);
  bigint_setint64(&S->counters[4], 2 * R->nnzl);
  R->numworkers = bigint_todouble(&S->counters[1]) < 10000.0 ? 1 : S->numthreads;
  SYSENV_ASSERT(S->sys, R->numworkers > 0);
  R->inlinefactor = R->numworkers > 1 && bigint_todouble(&S->counters[1]) < (double)SPCHOL_FACTOR_INLINEFLOPS;
  R->inlinesolve = R->nnzl < SPCHOL_SOLVE_INLINENNZ;
}

// Moves the pull array of the old schedule record to the new one and, when
// they have room for np panels, its per-panel arrays too; the old record
// keeps none of them.
void adoptarrays(spchol_sched *old, spchol_sched *R, int32_t np) {
  R->pull = old->pull;
  R->pullcap = old->pullcap;
  old->pull = nullptr;
  old->pullcap = 0;
  if (np < 1 || old->cap < np) return;
  R->cap = old->cap;
  old->cap = 0;
  auto take = [](auto *&to, auto *&from) {
    to = from;
    from = nullptr;
  };
  take(R->pullbeg, old->pullbeg);
  take(R->remaining, old->remaining);
  take(R->blockpos, old->blockpos);
  take(R->pending, old->pending);
  take(R->parent, old->parent);
  take(R->nchildblocks, old->nchildblocks);
  take(R->childbeg, old->childbeg);
  take(R->childblocks, old->childblocks);
  take(R->leaves, old->leaves);
  take(R->groupbeg, old->groupbeg);
  take(R->groupblocks, old->groupblocks);
  take(R->sgroupbeg, old->sgroupbeg);
  take(R->sgroupblocks, old->sgroupblocks);
  take(R->sgroupparent, old->sgroupparent);
  take(R->sgroupnchild, old->sgroupnchild);
  take(R->sgroupchildbeg, old->sgroupchildbeg);
  take(R->sgroupchildren, old->sgroupchildren);
  take(R->updbeg, old->updbeg);
}

// A failed set-up leaves no structure behind.
int32_t setupfailed(spchol *S) {
  S->n = 0;
  S->numpanels = 0;
  S->istat[1] = 0;
  for (int32_t i = 3; i <= 7; i++) S->istat[i] = 0;
  for (int32_t i = 14; i <= 26; i++) S->istat[i] = 0;
  S->lstat[1] = S->lstat[2] = 0;
  return 1;
}

}  // namespace

int32_t spchol_setup(spchol *S, int32_t n, const int32_t *collen, const int64_t *colstart, const int32_t *rowidx,
                     int32_t numpanels, const int32_t *width, const int32_t *rows, const int32_t *run) {
  sysenv *sys = S->sys;
  double tall = spchol_timerstart(S, 1);
  int32_t np = numpanels, extra = S->extra, u = S->T->blockunit;
  SYSENV_ASSERT(sys, np >= 0 && np <= S->maxn && n <= S->maxn);
  int32_t status = 0;
  // One scratch block: the 13 n + 7 word work array and the per-block
  // helpers.
  int64_t nwork = 13 * (int64_t)n + 7;
  int64_t nscratch = nwork + np + n;
  int32_t *work = takescratch(S, nscratch);
  setupwork W;
  W.last = -1;
  W.lastc0 = 0;
  W.c2known = 0;
  W.c2 = 0;
  W.blockcols = work + nwork;
  W.colhead = W.blockcols + np;
  auto finish = [&](int32_t st) {
    givescratch(S, nscratch, &work);
    if (st) setupfailed(S);
    spchol_timerstop(S, 2, 1, tall);
    return st;
  };
  if (!work) return finish(1);

  // Sizes, and the statistics of the panels alone: the width histogram
  // (the statistic of each width up to 256, 0 for widths not counted),
  // largest width, size and rows, and the "Factor flops" sum.
  static const int32_t widths[11] = {1, 2, 4, 6, 8, 12, 16, 32, 64, 128, 256};
  int32_t slot[257] = {0};
  for (int32_t i = 0; i < 11; i++) slot[widths[i]] = 3 + i;
  for (int32_t i = 0; i < 14; i++) W.hist[i] = 0;
  W.maxwidth = 0;
  W.maxsize = 0;
  W.c1 = 0;
  int64_t subtotal = 0, nnzl = 0, vsize = 0;
  int32_t maxrows = 0;
  for (int32_t k = 0; k < np; k++) {
    int64_t w = width[k], m = rows[k];
    subtotal += m + extra;
    nnzl += m * w - w * (w - 1) / 2;
    if (w == 1)
      vsize += m + extra + 1;
    else if (vsize % u == 0)
      vsize += (m + extra + 2) * w;
    else
      vsize = roundup(vsize, u) + (m + extra + 1) * w;
    W.hist[w >= 1 && w <= 256 ? slot[w] : 0]++;
    W.maxwidth = w > W.maxwidth ? (int32_t)w : W.maxwidth;
    W.maxsize = m * w > W.maxsize ? m * w : W.maxsize;
    maxrows = m > maxrows ? (int32_t)m : maxrows;
    // Sum of (m - j)^2 for j < w: squares from m - w + 1 up to m (for the
    // common width 1, m^2 alone).
    if (w == 1)
      W.c1 += (uint64_t)(m * m);
    else if (m >= w)
      W.c1 += sumsquares(m) - sumsquares(m - w);
  }
  // Storage, reused when large enough.
  if (subtotal > S->subcap) {
    SYSENV_FREE(sys, S->sub);
    S->subcap = 0;
    S->sub = SYSENV_CALLOC(sys, int32_t, subtotal);
    if (!S->sub) return finish(1);
    S->subcap = subtotal;
  }
  if (vsize > S->valcap) {
    SYSENV_FREE(sys, S->valblock);
    S->val = nullptr;
    S->valcap = 0;
    S->valblock = SYSENV_ALLOC(sys, double, u + vsize);
    if (!S->valblock) return finish(1);
    uintptr_t align = 8 * (uintptr_t)u, p = (uintptr_t)S->valblock;
    S->val = (double *)((p + align - 1) / align * align);
    SYSENV_ASSERT(sys, (uintptr_t)S->val % align == 0);
    S->valcap = vsize;
  }
  // Schedule record. The per-panel arrays and the pull array of the
  // previous one are taken over when they are large enough (fresh memory
  // costs more here than the work done in it); the rest is released.
  spchol_sched *R = SYSENV_CALLOC(sys, spchol_sched, 1);
  if (!R) {
    S->release(S);
    return finish(1);
  }
  if (S->sched) adoptarrays(S->sched, R, np);
  S->release(S);
  S->sched = R;
  if (R->cap > 0) {
    // Those indexed by block head, and the group starts, are zeroed.
    memset(R->parent, 0, sizeof(int32_t) * (size_t)np);
    memset(R->nchildblocks, 0, sizeof(int32_t) * (size_t)np);
    memset(R->childbeg, 0, sizeof(int32_t) * (size_t)np);
    memset(R->groupbeg, 0, sizeof(int32_t) * ((size_t)np + 1));
    memset(R->sgroupbeg, 0, sizeof(int32_t) * ((size_t)np + 1));
    memset(R->updbeg, 0, sizeof(int64_t) * (size_t)np);
  } else {
    // Every array is indexed by panel, block head or group: numpanels
    // entries serve (less memory to take and give back than maxn). Arrays
    // that set-up fills for every panel (pullbeg, remaining, blockpos) and
    // lists read only up to their counts are not zeroed first; those indexed
    // by block head, and the group starts, are.
    int32_t mx = np;
    R->pullbeg = SYSENV_ALLOC(sys, int64_t, mx);
    R->remaining = SYSENV_ALLOC(sys, int32_t, mx);
    R->blockpos = SYSENV_ALLOC(sys, int32_t, mx);
    R->pending = sysatomic_create(sys, mx);
    R->parent = SYSENV_CALLOC(sys, int32_t, mx);
    R->nchildblocks = SYSENV_CALLOC(sys, int32_t, mx);
    R->childbeg = SYSENV_CALLOC(sys, int32_t, mx);
    R->childblocks = SYSENV_ALLOC(sys, int32_t, mx);
    R->leaves = SYSENV_ALLOC(sys, int32_t, mx);
    R->groupbeg = SYSENV_CALLOC(sys, int32_t, (int64_t)mx + 1);
    R->groupblocks = SYSENV_ALLOC(sys, int32_t, mx);
    R->sgroupbeg = SYSENV_CALLOC(sys, int32_t, (int64_t)mx + 1);
    R->sgroupblocks = SYSENV_ALLOC(sys, int32_t, mx);
    R->sgroupparent = SYSENV_ALLOC(sys, int32_t, mx);
    R->sgroupnchild = SYSENV_ALLOC(sys, int32_t, mx);
    R->sgroupchildbeg = SYSENV_ALLOC(sys, int32_t, mx);
    R->sgroupchildren = SYSENV_ALLOC(sys, int32_t, mx);
    R->updbeg = SYSENV_CALLOC(sys, int64_t, mx);
    if (!R->groupbeg || !R->sgroupbeg || !R->pending ||
        (mx > 0 && (!R->pullbeg || !R->remaining || !R->blockpos || !R->parent || !R->nchildblocks ||
                    !R->childbeg || !R->childblocks || !R->leaves || !R->groupblocks || !R->sgroupblocks ||
                    !R->sgroupparent || !R->sgroupnchild || !R->sgroupchildbeg || !R->sgroupchildren || !R->updbeg)))
      return finish(1);
    R->cap = mx;
  }
  R->nnzl = nnzl;
  R->valsize = vsize;
  R->maxpanelrows = maxrows;
  R->status = 0;

  // Record fields.
  S->n = n;
  S->numpanels = np;
  // Panel by panel: the record's copies, each panel's position in its
  // block (its block head lies that far back less one) and its columns
  // (colpanel), the columns of each block and the value starts
  // (increasing, so the last panel's end bounds them all).
  int32_t col = 0, h = 0, hend = 0;
  int64_t vb = 0;
  for (int32_t p = 0; p < np; p++) {
    int32_t w = width[p], m = rows[p], r = run[p];
    if (m < w) sysenv_fatalerror(sys, __FILE__, __LINE__, "panel: %d d: %d w: %d", p, m, w);
    if (p == hend) {
      // The head of the next block.
      h = p;
      hend = p + r;
      W.blockcols[h] = 0;
      W.last = h;
      W.lastc0 = col;
    }
    S->panelwidth[p] = w;
    S->panelrows[p] = m;
    R->remaining[p] = r;
    R->blockpos[p] = run[h] + 1 - r;
    W.blockcols[h] += w;
    SYSENV_ASSERT(sys, col + (int64_t)w <= n);
    for (int32_t j = 0; j < w; j++, col++) S->colpanel[col] = p;
    if (p > 0) {
      vb += (int64_t)width[p - 1] * (extra + 1 + rows[p - 1]);
      if (w > 1) vb = roundup(vb, u);
    }
    S->valbeg[p] = vb;
  }
  SYSENV_ASSERT(sys, col == n && hend == np);
  SYSENV_ASSERT(sys, np == 0 || vb + (int64_t)width[np - 1] * (rows[np - 1] + extra + 1) <= S->valcap);
  R->parfactor = R->parsolvel = R->parsolvelt = S->numthreads != 1 ? 1 : 0;

  int64_t anz;
  if (collen || n < 1) {
    anz = n > 0 ? ivector_sumi32toi64(n, collen) : 0;
    R->maxdeg = n > 0 ? ivector_maxi32(n, collen) : 0;
    double t = spchol_timerstart(S, 2);
    // (work: the blocks' fill records in the first 4 np words, the pairs
    // past what the merge levels use, the row starts past the pairs)
    SYSENV_ASSERT(sys, 8 * (int64_t)np + 2 * (int64_t)n + 2 * ((int64_t)n + 2) <= nwork);
    W.paircount = work + 7 * (int64_t)np + 2 * (int64_t)n;
    if (symbolicl(S, collen, colstart, rowidx, run, W, (blockfill *)work, work + 4 * (int64_t)np,
                  (int64_t *)(W.paircount + np)))
      return finish(1);
    W.c2known = 1;
    spchol_timerstop(S, 14, 2, t);
    status = pulllists(S, run, W, work);
    if (status) return finish(status);
  } else {
    SYSENV_ASSERT(sys, !colstart && !rowidx);
    anz = (int64_t)n * (n + 1) / 2;
    int64_t spos = 0;
    if (extra == 0)
      for (int32_t j = 0; j < n; j++) S->sub[j] = j;
    col = 0;
    for (int32_t k = 0; k < np; k++) {
      SYSENV_ASSERT(sys, rows[k] == n - col);
      if (extra == 0) {
        S->subbeg[k] = col;
      } else {
        // Each panel its own list: its rows, then the extra rows.
        S->subbeg[k] = spos;
        for (int32_t r = col; r < n; r++) S->sub[spos++] = r;
        for (int32_t e = 0; e < extra; e++) S->sub[spos++] = n + e;
      }
      col += width[k];
    }
    if (np > 0) {
      if (!pullarray(S, np)) return finish(1);
      memset(R->pull, 0, sizeof(int32_t) * (size_t)np);
    }
    for (int32_t k = 0; k < np; k++) R->pullbeg[k] = k;
    R->maxdeg = n - 1;
  }

  blocktree(S, run, W, collen || n < 1);
  if (taskgroups(S, run, W)) return finish(1);
  if ((R->parsolvel || R->parsolvelt) && solvegroups(S, run, W)) return finish(1);
  if (R->parsolvel && updatearea(S, run, W)) return finish(1);
  statistics(S, run, W, anz);
  return finish(0);
}
