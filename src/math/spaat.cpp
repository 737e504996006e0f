// Plan and driver of the product A D A' into a partitioned target.
#include "math/spaat.h"

#include <pthread.h>

#include <algorithm>

#include "cpub/bitvec.h"
#include "cpub/parallel.h"
#include "math/flopsum.h"
#include "misc/sort.h"

namespace {

const char *const itemnames[SPAAT_NUMITEMS] = {
    "",         "Make",       ". A panel", ". column merging", ". compress", ". ptr and next", ". update push pull",
    ".. sort",  ".. nearly dense", ". flops", "Pull",        "Push",       "Total",          ". Pull",
    ". Push"};

// Column states of the panel sweep. PUSHED stays once set; the others are
// cleared when the column becomes active in the next panel.
enum : int32_t { ST_PUSHED = 1, ST_PLACED = 2, ST_HEAD = 4, ST_CANDIDATE = 8, ST_INGROUP = 16 };

// Groups of at least this many members with cost at or above the push
// threshold are pushed; members need this many remaining entries to join a
// candidate group, which needs this many such members and head entries in
// the panel.
constexpr int32_t MINPUSHCOLS = 32;
constexpr int32_t MINREMAIN = 8;
constexpr int32_t MINMEMBERS = 4;
constexpr int32_t MINDENSEROWS = 8;

// The analysis' inputs and work arrays.
struct plan {
  sysenv *sys;
  spaat *S;
  int32_t m, n;
  const int32_t *alen;
  const int64_t *abeg;
  const int32_t *asub;
  const int32_t *panelsize;
  const int32_t *strsize;
  const int64_t *strbeg;
  const int32_t *strsub;
  bigint T;  // push threshold
  // per column
  int32_t *wlen, *pos, *split, *leader, *root, *child, *sibling, *gfirst, *glast, *gnext, *state, *stamp, *pnext;
  int32_t *active, *dfs, *cols, *sortpool, *scratch, *recoff;
  int64_t sortsize;  // room of sortpool: boundaries of any sort of rows, columns or extra columns
  // per row
  int32_t *rowpanel, *rowhead, *rowflags, *rows, *place;
  // one bit per column, all clear between uses
  uint32_t *colbits;
  // per panel
  int32_t *pbeg, *phead;
  // trie stack of (start, size) segments
  int32_t *seg;
  // extra patterns
  int32_t *q1, *q2, *xflags, *xlist;
  // int64 work
  int64_t *keys, *kstack;
  int32_t nd, nrows, c1, c2;
  int64_t lp;  // next free place in the list array
};

inline int32_t rowat(const plan &P, int32_t j, int32_t p) { return P.asub[P.abeg[j] + p]; }

void put(plan &P, int32_t v) { P.S->list[P.lp++] = v; }
void room(plan &P, int64_t need) {
  sysenv_checkspace(P.sys, __FILE__, __LINE__, (uint64_t)need, (uint64_t)(P.S->listsize - P.lp));
}

// Columns of length >= span - span/4 over the rows used by all columns are
// nearly dense; enough of them with a large union of rows become one push
// record. Leaves the columns in cols[0 .. nd) and the sorted rows in rows[0 .. nrows).
void finddense(plan &P) {
  int32_t longest = 0, rmin = P.m, rmax = -1;
  for (int32_t j = 0; j < P.n; j++) {
    if (P.alen[j] <= 0) continue;
    longest = std::max(longest, P.alen[j]);
    rmin = std::min(rmin, rowat(P, j, 0));
    rmax = std::max(rmax, rowat(P, j, P.alen[j] - 1));
  }
  P.nd = P.nrows = 0;
  if (longest == 0) return;
  SYSENV_ASSERT(P.sys, rmax < P.m && rmin >= 0);
  int32_t span = rmax + 1 - rmin, tau = span - span / 4;
  if (longest < tau) return;
  for (int32_t j = 0; j < P.n; j++) {
    if (P.alen[j] < tau) continue;
    P.cols[P.nd++] = j;
    for (int32_t p = 0; p < P.alen[j]; p++) {
      int32_t r = rowat(P, j, p);
      if (!bitvec_test(P.rowflags, r)) {
        bitvec_setlist(1, P.rowflags, &r);
        P.rows[P.nrows++] = r;
      }
    }
  }
  bitvec_clearlist(P.nrows, P.rowflags, P.rows);
  bigint cost;
  bigint_zero(&cost);
  flopsum_addprod(&cost, P.nrows, (int64_t)P.nrows + 1, P.nd);
  if (bigint_compare(&cost, &P.T) < 0 || P.nd < MINPUSHCOLS || P.nrows < MINDENSEROWS) {
    P.nd = P.nrows = 0;
    return;
  }
  sort_int32key(P.sys, P.nrows, P.rows, nullptr, 0, P.sortsize, P.sortpool);
  for (int32_t k = 0; k < P.nd; k++) P.wlen[P.cols[k]] = 0;
}

// Trie of shared trailing rows: columns are grouped by their last row, then
// by the row before, and so on. A member of a group other than its largest
// column (the head) gets the head as leader and its current length as split
// point: its entries from there on have the rows of the leader's trailing
// entries.
void sharedtails(plan &P) {
  int32_t *cur = P.gnext;  // current lengths (gnext is free until the panel sweep)
  for (int32_t j = 0; j < P.n; j++) {
    cur[j] = P.split[j] = P.wlen[j];
    P.leader[j] = -1;
  }
  // Buckets by last row, each from its largest column down.
  for (int32_t j = 0; j < P.n; j++)
    if (P.wlen[j] > 0) {
      int32_t r = rowat(P, j, P.wlen[j] - 1);
      P.pnext[j] = P.rowhead[r];
      P.rowhead[r] = j;
    }
  int32_t fill = 0, nseg = 0;
  // Empties row r's bucket into dfs from position *at; a bucket of two or
  // more columns becomes a segment to refine, a lone column is dropped.
  auto drain = [&](int32_t r, int32_t *at) {
    int32_t s = *at;
    for (int32_t k = P.rowhead[r]; k >= 0; k = P.pnext[k]) P.dfs[(*at)++] = k;
    P.rowhead[r] = -1;
    if (*at - s >= 2) {
      P.seg[2 * nseg] = s;
      P.seg[2 * nseg + 1] = *at - s;
      nseg++;
    } else {
      *at = s;
    }
  };
  for (int32_t j = P.n - 1; j >= 0; j--)  // rows in the order of their largest column
    if (P.wlen[j] > 0) {
      int32_t r = rowat(P, j, P.wlen[j] - 1);
      if (P.rowhead[r] >= 0) drain(r, &fill);
    }
  while (nseg > 0) {
    nseg--;
    int32_t first = P.seg[2 * nseg], size = P.seg[2 * nseg + 1];
    int32_t *g = P.dfs + first;
    int32_t head = g[0];
    for (int32_t k = 0; k < size; k++) {
      int32_t j = g[k];
      cur[j]--;
      if (k > 0) {
        P.leader[j] = head;
        P.split[j] = cur[j];
      }
    }
    // Re-bucket the members that still have entries, largest first; the
    // touched rows are listed in P.recoff (free until the panel sweep).
    int32_t touched = 0;
    for (int32_t k = size - 1; k >= 0; k--) {
      int32_t j = g[k];
      if (cur[j] == 0) continue;
      int32_t r = rowat(P, j, cur[j] - 1);
      if (P.rowhead[r] < 0) P.recoff[touched++] = r;
      P.pnext[j] = P.rowhead[r];
      P.rowhead[r] = j;
    }
    int32_t w = first;
    for (int32_t t = 0; t < touched; t++) drain(P.recoff[t], &w);
  }
}

// Writes a group's members (collected list of head h) as L columns.
void putmembers(plan &P, int32_t h, int32_t *out, int64_t *at) {
  for (int32_t j = P.gfirst[h]; j >= 0; j = P.gnext[j]) out[(*at)++] = j;
}

// One panel of the sweep: pull list at P.lp, push records in P.scratch.
void sweeppanel(plan &P, int32_t b) {
  spaat *S = P.S;
  int32_t s = P.pbeg[b], e = P.pbeg[b + 1];
  int32_t na = 0, lo = P.n, hi = -1;
  for (int32_t j = P.phead[b]; j >= 0; j = P.pnext[j]) {
    P.active[na++] = j;
    lo = std::min(lo, j);
    hi = std::max(hi, j);
  }
  P.phead[b] = -1;
  // In increasing order: the columns are distinct, so a bit per column in
  // the range they span, read back word by word, orders them when that range
  // is short against their number; a sort otherwise. (The words read are
  // cleared on the way.)
  if (na > 1 && (hi >> 5) - (lo >> 5) < 8 * (int64_t)na) {
    uint32_t *bits = P.colbits;
    for (int32_t k = 0; k < na; k++) bits[P.active[k] >> 5] |= 1u << (P.active[k] & 31);
    int32_t k = 0;
    for (int32_t w = lo >> 5; w <= hi >> 5; w++)
      for (uint32_t x = bits[w]; x != 0; x &= x - 1) P.active[k++] = 32 * w + __builtin_ctz(x);
    for (int32_t w = lo >> 5; w <= hi >> 5; w++) bits[w] = 0;
    SYSENV_ASSERT(P.sys, k == na);
  } else {
    sort_int32key(P.sys, na, P.active, nullptr, 0, P.sortsize, P.sortpool);
  }
  for (int32_t k = 0; k < na; k++) {
    int32_t j = P.active[k];
    while (P.pos[j] < P.alen[j] && rowat(P, j, P.pos[j]) < s) P.pos[j]++;
    SYSENV_ASSERT(P.sys, P.pos[j] < P.alen[j]);
    P.child[j] = P.gfirst[j] = -1;
    P.state[j] &= ST_PUSHED;
    P.stamp[j] = b;
  }
  // Attach columns that reached their shared tail to their leader's group.
  for (int32_t k = 0; k < na; k++) {
    int32_t j = P.active[k], l = P.leader[j];
    if (l >= 0 && P.pos[j] >= P.split[j]) {
      if ((P.root[j] < 0 || P.root[j] == j) && rowat(P, j, P.pos[j]) < e) {
        if (P.wlen[l] > 0 && P.stamp[l] == b) {
          P.sibling[j] = P.child[l];
          P.child[l] = j;
        } else {
          P.state[j] |= ST_HEAD;
        }
      }
    } else {
      P.state[j] |= ST_HEAD;
    }
  }
  // Walk every group from its head; decide the candidates.
  for (int32_t k = 0; k < na; k++) {
    int32_t h = P.active[k];
    if (!(P.state[h] & ST_HEAD)) continue;
    int32_t top = 0, good = 0;
    P.dfs[top++] = h;
    while (top > 0) {
      int32_t x = P.dfs[--top];
      P.root[x] = h;
      P.state[x] |= ST_INGROUP;
      if (!(P.state[x] & ST_PUSHED) && P.alen[x] - P.pos[x] >= MINREMAIN) good++;
      for (int32_t c = P.child[x]; c >= 0; c = P.sibling[c]) P.dfs[top++] = c;
    }
    int32_t inside = 0;
    for (int32_t p = P.pos[h]; p < P.alen[h] && rowat(P, h, p) < e; p++) inside++;
    if (good >= MINMEMBERS && inside >= MINMEMBERS) P.state[h] |= ST_CANDIDATE;
  }
  // Bucket the eligible members of candidate groups by their first row
  // (ascending columns in each bucket) and collect them per group in row order.
  for (int32_t k = na - 1; k >= 0; k--) {
    int32_t j = P.active[k];
    if (!(P.state[j] & ST_INGROUP) || !(P.state[P.root[j]] & ST_CANDIDATE)) continue;
    if ((P.state[j] & ST_PUSHED) || P.alen[j] - P.pos[j] < MINREMAIN) continue;
    int32_t r = rowat(P, j, P.pos[j]);
    P.pnext[j] = P.rowhead[r];
    P.rowhead[r] = j;
  }
  for (int32_t r = s; r < e; r++) {
    for (int32_t j = P.rowhead[r], nx; j >= 0; j = nx) {
      nx = P.pnext[j];
      int32_t h = P.root[j];
      P.gnext[j] = -1;
      if (P.gfirst[h] < 0)
        P.gfirst[h] = j;
      else
        P.gnext[P.glast[h]] = j;
      P.glast[h] = j;
    }
    P.rowhead[r] = -1;
  }
  // Group sub-records in increasing order of their heads.
  int64_t head = P.lp;
  int32_t nsub = 0, npush = 0;
  int64_t sp = 0;
  P.lp++;
  for (int32_t k = 0; k < na; k++) {
    int32_t h = P.active[k];
    if (!(P.state[h] & ST_CANDIDATE)) continue;
    int32_t w = 0;
    for (int32_t j = P.gfirst[h]; j >= 0; j = P.gnext[j]) w++;
    if (w <= 0) {
      sysenv_printf(P.sys, "group head %d\n", h);
      sysenv_fatalerror(P.sys, __FILE__, __LINE__, "SB_DENSE w: %d\n", w);
    }
    int32_t f = P.gfirst[h], l = P.glast[h];
    bool pushed = false;
    if (rowat(P, f, P.pos[f]) == rowat(P, l, P.pos[l])) {
      int32_t o = P.alen[f] - P.pos[f];
      bigint cost;
      bigint_zero(&cost);
      flopsum_addprod(&cost, o, (int64_t)o + 1, w);
      pushed = !(bigint_compare(&cost, &P.T) < 0 || w < MINPUSHCOLS || o < MINMEMBERS);
      int32_t *out = pushed ? P.scratch : S->list;
      int64_t *at = pushed ? &sp : &P.lp;
      if (pushed) P.recoff[npush++] = (int32_t)sp;
      else room(P, 3 + (int64_t)w);
      out[(*at)++] = SPAAT_DENSE;
      out[(*at)++] = w;
      out[(*at)++] = o;
      putmembers(P, h, out, at);
    } else {
      // Staircase: steps of members that start at the same row.
      int32_t K = 0;
      bigint cost;
      bigint_zero(&cost);
      for (int32_t j = f; j >= 0;) {
        int32_t r = rowat(P, j, P.pos[j]), o = P.alen[j] - P.pos[j], L = 0;
        for (; j >= 0 && rowat(P, j, P.pos[j]) == r; j = P.gnext[j]) L++;
        flopsum_addprod(&cost, o, (int64_t)o + 1, L);
        K++;
      }
      pushed = !(bigint_compare(&cost, &P.T) < 0 || w < MINPUSHCOLS);
      if (!pushed) {
        room(P, 2 + 2 * (int64_t)K + w);
        put(P, SPAAT_STAIR);
        put(P, K);
        for (int32_t j = f; j >= 0;) {
          int32_t r = rowat(P, j, P.pos[j]);
          int64_t lat = P.lp;
          put(P, 0);
          put(P, P.alen[j] - P.pos[j]);
          int32_t L = 0;
          for (; j >= 0 && rowat(P, j, P.pos[j]) == r; j = P.gnext[j], L++) put(P, j);
          S->list[lat] = L;
        }
      } else {
        // Pushed staircase: steps of members whose remaining lengths are
        // within an eighth of the step's first one, with their positions.
        P.recoff[npush++] = (int32_t)sp;
        P.scratch[sp++] = SPAAT_STAIRPOS;
        int64_t kat = sp++;
        K = 0;
        for (int32_t j = f; j >= 0;) {
          int32_t tf = P.alen[j] - P.pos[j];
          int64_t lat = sp;
          P.scratch[sp++] = 0;
          P.scratch[sp++] = tf;
          int32_t L = 0;
          for (; j >= 0; j = P.gnext[j], L++) {
            int32_t t = P.alen[j] - P.pos[j];
            SYSENV_ASSERT(P.sys, t <= tf);
            if (L > 0 && 8 * (int64_t)(tf - t) > t) break;
            P.scratch[sp++] = j;
            P.scratch[sp++] = P.pos[j];
          }
          P.scratch[lat] = L;
          K++;
        }
        P.scratch[kat] = K;
      }
    }
    for (int32_t j = f; j >= 0; j = P.gnext[j]) P.state[j] |= ST_PLACED | (pushed ? ST_PUSHED : 0);
    if (!pushed) nsub++;
  }
  // Single columns: the active ones not in a group record and never pushed.
  int32_t k0 = 0;
  for (int32_t k = 0; k < na; k++)
    if (!(P.state[P.active[k]] & (ST_PLACED | ST_PUSHED))) k0++;
  SYSENV_ASSERT(P.sys, (int64_t)k0 + P.c1 + P.c2 <= P.n);
  if (k0 > 0) {
    room(P, 2 + 2 * (int64_t)k0);
    put(P, SPAAT_SINGLE);
    put(P, k0);
    for (int32_t k = 0; k < na; k++) {
      int32_t j = P.active[k];
      if (P.state[j] & (ST_PLACED | ST_PUSHED)) continue;
      put(P, j);
      put(P, P.pos[j]);
    }
    nsub++;
  }
  S->list[head] = nsub;
  // The panel's push records follow its pull list.
  room(P, sp);
  for (int32_t k = 0; k < npush; k++) {
    S->pushstart[S->numpush++] = P.lp;
    int64_t end = k + 1 < npush ? P.recoff[k + 1] : sp;
    for (int64_t q = P.recoff[k]; q < end; q++) put(P, P.scratch[q]);
  }
  // Move every active column on to the panel of its next row.
  for (int32_t k = 0; k < na; k++) {
    int32_t j = P.active[k];
    while (P.pos[j] < P.alen[j] && rowat(P, j, P.pos[j]) < e) P.pos[j]++;
    if (P.pos[j] < P.alen[j]) {
      int32_t nb = P.rowpanel[rowat(P, j, P.pos[j])];
      P.pnext[j] = P.phead[nb];
      P.phead[nb] = j;
    }
  }
}

// The record of one- and two-entry columns (mode 0 only).
void shortrecord(plan &P) {
  spaat *S = P.S;
  S->pushstart[S->numpush++] = P.lp;
  room(P, 3 + 2 * (int64_t)P.c1 + 2 * (int64_t)S->nblocks + 4 * (int64_t)P.c2);
  put(P, SPAAT_SHORT);
  put(P, P.c1);
  put(P, S->nblocks);
  for (int32_t k = 0; k < P.c1; k++) {
    put(P, P.cols[k]);
    put(P, 0);
  }
  // Two-entry columns bucketed by their first row, ascending columns.
  const int32_t *two = P.cols + P.c1;
  for (int32_t k = P.c2 - 1; k >= 0; k--) {
    int32_t r = rowat(P, two[k], 0);
    P.pnext[two[k]] = P.rowhead[r];
    P.rowhead[r] = two[k];
  }
  for (int32_t b = 0; b < S->nblocks; b++) {
    int32_t s = P.pbeg[b], e = P.pbeg[b + 1];
    const int32_t *str = P.strsub + P.strbeg[b];
    for (int32_t k = 0; k < P.strsize[b]; k++) P.place[str[k]] = k;
    int32_t x = 0;
    for (int32_t r = s; r < e; r++)
      for (int32_t j = P.rowhead[r]; j >= 0; j = P.pnext[j]) {
        P.scratch[x] = j;
        P.keys[x++] = (int64_t)rowat(P, j, 1) * P.m + r;
      }
    for (int32_t r = s; r < e; r++) P.rowhead[r] = -1;
    if (e - s > 1) sort_int64key(P.sys, x, P.keys, P.scratch, P.kstack);
    put(P, b);
    put(P, x);
    for (int32_t k = 0; k < x; k++) {
      int32_t j = P.scratch[k], r1 = rowat(P, j, 0), r2 = rowat(P, j, 1);
      SYSENV_ASSERT(P.sys, P.place[r2] >= 0 && P.place[r2] < P.strsize[b] && str[P.place[r2]] == r2);
      put(P, j);
      put(P, 0);
      put(P, P.place[r2]);
      if (e - s > 1) put(P, P.place[r1]);
    }
    for (int32_t k = 0; k < P.strsize[b]; k++) P.place[str[k]] = -1;
  }
}

// Extra-pattern triples of every panel. With fill 0 only the counts are
// made (the list is not yet allocated); returns the total.
int64_t extrapass(plan &P, int32_t nb, const int32_t *p1len, const int64_t *p1beg, const int32_t *p1sub,
                  const int32_t *p1rlen, const int64_t *p1rbeg, const int32_t *p1rsub, const int32_t *p2len,
                  const int64_t *p2beg, const int32_t *p2sub, const int32_t *p2rlen, const int64_t *p2rbeg,
                  const int32_t *p2rsub, int32_t fill) {
  spaat *S = P.S;
  for (int32_t c = 0; c < nb; c++) P.q1[c] = P.q2[c] = 0;
  int64_t total = 0;
  for (int32_t b = 0; b < S->nblocks; b++) {
    int32_t s = P.pbeg[b], e = P.pbeg[b + 1], x = 0;
    for (int32_t r = s; r < e; r++) {
      for (int64_t q = p1rbeg[r]; q < p1rbeg[r] + p1rlen[r]; q++) {
        int32_t c = p1rsub[q];
        if (!bitvec_test(P.xflags, c) && P.q2[c] < p2len[c]) {
          bitvec_setlist(1, P.xflags, &c);
          P.xlist[x++] = c;
        }
      }
      for (int64_t q = p2rbeg[r]; q < p2rbeg[r] + p2rlen[r]; q++) {
        int32_t c = p2rsub[q];
        if (!bitvec_test(P.xflags, c) && P.q1[c] < p1len[c]) {
          bitvec_setlist(1, P.xflags, &c);
          P.xlist[x++] = c;
        }
      }
    }
    bitvec_clearlist(x, P.xflags, P.xlist);
    if (fill) {
      sort_int32key(P.sys, x, P.xlist, nullptr, 0, P.sortsize, P.sortpool);
      S->extracount[b] = x;
      S->extrastart[b] = total;
      int32_t *t = S->extralist + 3 * total;
      for (int32_t k = 0; k < x; k++) {
        int32_t c = P.xlist[k];
        SYSENV_ASSERT(P.sys, P.q1[c] < p1len[c]);
        t[3 * k] = c;
        t[3 * k + 1] = P.q1[c];
        t[3 * k + 2] = P.q2[c];
      }
    }
    total += x;
    // Every extra column met in the panel's rows moves past the panel.
    for (int32_t r = s; r < e; r++) {
      for (int64_t q = p1rbeg[r]; q < p1rbeg[r] + p1rlen[r]; q++) {
        int32_t c = p1rsub[q];
        while (P.q1[c] < p1len[c] && p1sub[p1beg[c] + P.q1[c]] < e) P.q1[c]++;
        while (P.q2[c] < p2len[c] && p2sub[p2beg[c] + P.q2[c]] < e) P.q2[c]++;
      }
      for (int64_t q = p2rbeg[r]; q < p2rbeg[r] + p2rlen[r]; q++) {
        int32_t c = p2rsub[q];
        while (P.q1[c] < p1len[c] && p1sub[p1beg[c] + P.q1[c]] < e) P.q1[c]++;
        while (P.q2[c] < p2len[c] && p2sub[p2beg[c] + P.q2[c]] < e) P.q2[c]++;
      }
    }
  }
  return total;
}

// Flops of a dense group of L columns with o shared rows for panel rows below e.
void denseflops(plan &P, flopsum &acc, int32_t j, int32_t o, int32_t L, int32_t e) {
  int32_t c = 0;
  for (int32_t p = P.alen[j] - o; p < P.alen[j] && rowat(P, j, p) < e; p++) c++;
  SYSENV_ASSERT(P.sys, c > 0);
  acc.add(2 * (int64_t)(o - c), c, L);
  acc.add(c, (int64_t)c + 1, L);
}

// Pull flops of panel b's sub-records.
void panelflops(plan &P, int32_t b, bigint *big) {
  flopsum acc{big};
  const int32_t *l = P.S->list + P.S->panelstart[b];
  int32_t e = P.pbeg[b + 1], nsub = *l++;
  for (int32_t k = 0; k < nsub; k++) {
    int32_t kind = *l++;
    if (kind == SPAAT_SINGLE) {
      int32_t L = *l++;
      for (int32_t i = 0; i < L; i++, l += 2) {
        int32_t j = l[0], p = l[1], t = P.alen[j] - p, c = 0;
        for (int32_t q = p; q < P.alen[j] && rowat(P, j, q) < e; q++) c++;
        SYSENV_ASSERT(P.sys, c > 0);
        acc.add(c, 2 * (int64_t)t - c + 1, 1);
      }
    } else if (kind == SPAAT_DENSE) {
      int32_t L = l[0], o = l[1];
      denseflops(P, acc, l[2], o, L, e);
      l += 2 + L;
    } else {
      SYSENV_ASSERT(P.sys, kind == SPAAT_STAIR);
      int32_t K = *l++;
      for (int32_t i = 0; i < K; i++) {
        int32_t L = l[0], o = l[1];
        denseflops(P, acc, l[2], o, L, e);
        l += 2 + L;
      }
    }
  }
  acc.flush();
}

// Flops of the push records.
void pushflops(plan &P, bigint *big) {
  flopsum acc{big};
  spaat *S = P.S;
  for (int32_t k = 0; k < S->numpush; k++) {
    const int32_t *l = S->list + S->pushstart[k];
    int32_t kind = l[0];
    switch (kind) {
      case SPAAT_SINGLE:
        for (int32_t i = 0; i < l[1]; i++) {
          int32_t t = P.alen[l[2 + 2 * i]] - l[3 + 2 * i];
          acc.add(t, (int64_t)t + 1, 1);
        }
        break;
      case SPAAT_DENSE:
      case SPAAT_NEARDENSE:
        acc.add(l[2], (int64_t)l[2] + 1, l[1]);
        break;
      case SPAAT_STAIR:
      case SPAAT_STAIRPOS: {
        int32_t K = l[1], per = kind == SPAAT_STAIR ? 1 : 2;
        l += 2;
        for (int32_t i = 0; i < K; i++) {
          acc.add(l[1], (int64_t)l[1] + 1, l[0]);
          l += 2 + per * l[0];
        }
        break;
      }
      case SPAAT_PAIRS:
        acc.add(2, l[1], 1);
        break;
      case SPAAT_SHORT: {
        int32_t c1 = l[1], nbl = l[2];
        int64_t x = 0;
        l += 3 + 2 * (int64_t)c1;
        for (int32_t b = 0; b < nbl; b++) {
          int32_t w = P.pbeg[b + 1] - P.pbeg[b] > 1 ? 4 : 3;
          x += l[1];
          l += 2 + (int64_t)w * l[1];
        }
        acc.add(2, c1, 1);
        acc.add(6, x, 1);
        break;
      }
      default:
        sysenv_fatalerror(P.sys, __FILE__, __LINE__, "spaat: push record kind %d\n", kind);
    }
  }
  acc.flush();
}

// Flops of the extra patterns in panel rows [s, e) for the task split:
// every entry of one pattern in row r pairs with the entries of the other
// pattern's column at or below r.
void extraflops(int32_t s, int32_t e, const int32_t *alen, const int64_t *abeg, const int32_t *asub,
                const int32_t *rlen, const int64_t *rbeg, const int32_t *rsub, bigint *big) {
  flopsum acc{big};
  for (int32_t r = s; r < e; r++)
    for (int64_t q = rbeg[r]; q < rbeg[r] + rlen[r]; q++) {
      int32_t c = rsub[q];
      const int32_t *f = asub + abeg[c], *l = f + alen[c];
      acc.add(2, l - std::lower_bound(f, l, r), 1);
    }
  acc.flush();
}

}  // namespace

spaat *spaat_create(sysenv *sys, mathenv *T, bufenv *pool, int32_t mode, int32_t numthreads, int32_t m, int32_t n,
                    const int32_t *alen, const int64_t *abeg, const int32_t *asub, int32_t nb, const int32_t *p1len,
                    const int64_t *p1beg, const int32_t *p1sub, const int32_t *p1rlen, const int64_t *p1rbeg,
                    const int32_t *p1rsub, const int32_t *p2len, const int64_t *p2beg, const int32_t *p2sub,
                    const int32_t *p2rlen, const int64_t *p2rbeg, const int32_t *p2rsub, int32_t nblocks,
                    const int32_t *panelsize, const int32_t *strsize, const int64_t *strbeg, const int32_t *strsub) {
  double start = sysenv_walltime(sys, nullptr);
  SYSENV_ASSERT(sys, numthreads > 0 && m >= 0 && n >= 0 && nb >= 0 && nblocks >= 0);
  spaat *S = SYSENV_CALLOC(sys, spaat, 1);
  if (!S) return nullptr;
  S->sys = sys;
  S->T = T;
  S->pool = pool;
  S->numthreads = numthreads;
  S->mode = mode;
  S->m = m;
  S->n = n;
  S->nb = nb;
  S->nblocks = nblocks;
  for (bigint &f : S->flops) bigint_zero(&f);

  plan P{};
  P.sys = sys;
  P.S = S;
  P.m = m;
  P.n = n;
  P.alen = alen;
  P.abeg = abeg;
  P.asub = asub;
  P.panelsize = panelsize;
  P.strsize = strsize;
  P.strbeg = strbeg;
  P.strsub = strsub;
  bigint_setint64(&P.T, SPAAT_PUSHUNIT);
  bigint_mulint32(&P.T, numthreads);

  // The whole work space in two blocks.
  int64_t n1 = (int64_t)n + 1, m1 = (int64_t)m + 1, nb1 = (int64_t)nb + 1;
  int64_t pushroom = 4 * n1 + 2 * (n1 / MINPUSHCOLS + 1);
  // 17 column arrays, the trie stack, the sort pool, the push scratch area,
  // 4 row arrays and row flags, 2 panel arrays, 3 extra-column arrays and flags,
  // the column bits.
  P.sortsize = std::max(std::max(n1, m1), nb1);
  int64_t size32 = 19 * n1 + P.sortsize + pushroom + 4 * m1 + bitvec_words(m1) + 2 * ((int64_t)nblocks + 1) + 3 * nb1 +
                   bitvec_words(nb1) + (n1 / 32 + 1);
  int32_t *w32 = SYSENV_ALLOC(sys, int32_t, size32);
  int64_t *w64 = SYSENV_ALLOC(sys, int64_t, 2 * n1);
  S->panelstart = SYSENV_ALLOC(sys, int64_t, nblocks + 1);
  S->pushstart = SYSENV_ALLOC(sys, int64_t, n1);
  S->taskbounds = SYSENV_ALLOC(sys, int32_t, nblocks + 1);
  if (nb > 0) {
    S->extracount = SYSENV_ALLOC(sys, int32_t, nblocks + 1);
    S->extrastart = SYSENV_ALLOC(sys, int64_t, nblocks + 1);
  }
  bool ok = w32 && w64 && S->panelstart && S->pushstart && S->taskbounds && (nb == 0 || (S->extracount && S->extrastart));
  if (ok) {
    int32_t *w = w32;
    auto take = [&w](int64_t k) {
      int32_t *p = w;
      w += k;
      return p;
    };
    int32_t **percol[] = {&P.wlen,   &P.pos,   &P.split, &P.leader, &P.root,   &P.child,    &P.sibling,
                          &P.gfirst, &P.glast, &P.gnext, &P.state,  &P.stamp,  &P.pnext,    &P.active,
                          &P.dfs,    &P.cols,  &P.recoff};
    for (int32_t **p : percol) *p = take(n1);
    P.seg = take(2 * n1);
    P.sortpool = take(P.sortsize);
    P.scratch = take(pushroom);
    P.rowpanel = take(m1);
    P.rowhead = take(m1);
    P.rows = take(m1);
    P.place = take(m1);
    P.rowflags = take(bitvec_words(m1));
    P.pbeg = take((int64_t)nblocks + 1);
    P.phead = take((int64_t)nblocks + 1);
    P.q1 = take(nb1);
    P.q2 = take(nb1);
    P.xlist = take(nb1);
    P.xflags = take(bitvec_words(nb1));
    P.colbits = (uint32_t *)take(n1 / 32 + 1);
    SYSENV_ASSERT(sys, w - w32 == size32);
    P.keys = w64;
    P.kstack = w64 + n1;
    for (int64_t k = 0; k < m1; k++) P.rowhead[k] = P.place[k] = -1;
    bitvec_zerowords(0, (int32_t)bitvec_words(m1), P.rowflags);
    bitvec_zerowords(0, (int32_t)bitvec_words(nb1), P.xflags);
    for (int64_t k = 0; k < n1 / 32 + 1; k++) P.colbits[k] = 0;
    for (int32_t j = 0; j < n; j++) {
      P.wlen[j] = alen[j];
      P.pos[j] = 0;
      P.root[j] = P.stamp[j] = -1;
      P.state[j] = 0;
    }

    finddense(P);
    int32_t nd = P.nd, nrows = P.nrows;
    // Short columns go to their own record when the panel structure is known.
    P.c1 = P.c2 = 0;
    if (strbeg) {
      int32_t *c = P.cols + nd;
      for (int32_t j = 0; j < n; j++)
        if (P.wlen[j] == 1) c[P.c1++] = j;
      for (int32_t j = 0; j < n; j++)
        if (P.wlen[j] == 2) {
          c[P.c1 + P.c2++] = j;
          P.wlen[j] = 0;
        }
      for (int32_t k = 0; k < P.c1; k++) P.wlen[c[k]] = 0;
    }
    // Panel of every row; every column is listed for the panel of its first
    // row and counted for each panel it meets.
    P.pbeg[0] = 0;
    for (int32_t b = 0; b < nblocks; b++) {
      SYSENV_ASSERT(sys, panelsize[b] > 0);
      P.pbeg[b + 1] = P.pbeg[b] + panelsize[b];
      P.phead[b] = -1;
      for (int32_t r = P.pbeg[b]; r < P.pbeg[b + 1]; r++) P.rowpanel[r] = b;
    }
    SYSENV_ASSERT(sys, P.pbeg[nblocks] == m);
    sharedtails(P);  // before the panel lists: it borrows their links
    int64_t touching = 0;
    for (int32_t j = n - 1; j >= 0; j--) {
      if (P.wlen[j] <= 0) continue;
      int32_t prev = -1;
      for (int32_t p = 0; p < alen[j]; p++) {
        int32_t r = rowat(P, j, p);
        SYSENV_ASSERT(sys, r >= 0 && r < m);
        if (P.rowpanel[r] != prev) touching++;
        prev = P.rowpanel[r];
      }
      int32_t b0 = P.rowpanel[rowat(P, j, 0)];
      P.pnext[j] = P.phead[b0];
      P.phead[b0] = j;
    }
    S->listsize = (nd > 0 ? 3 + (int64_t)nrows + 2 * (int64_t)nd : 0) + 3 * (int64_t)nblocks +
                  (strbeg && P.c1 + P.c2 > 0 ? 2 * ((int64_t)nblocks + P.c1) + 4 * (int64_t)P.c2 + 3 : 0) +
                  4 * touching + touching / 16 + 2;
    S->list = SYSENV_ALLOC(sys, int32_t, S->listsize);
    ok = S->list != nullptr;
    if (ok) {
      P.lp = 0;
      if (nd > 0) {
        S->pushstart[S->numpush++] = 0;
        put(P, SPAAT_NEARDENSE);
        put(P, nd);
        put(P, nrows);
        for (int32_t k = 0; k < nrows; k++) put(P, P.rows[k]);
        for (int32_t k = 0; k < nd; k++) {
          put(P, P.cols[k]);
          put(P, 0);
        }
      }
      // Short columns move to the front of P.cols for their record.
      for (int32_t k = 0; k < P.c1 + P.c2; k++) P.cols[k] = P.cols[nd + k];
      for (int32_t b = 0; b < nblocks; b++) {
        S->panelstart[b] = P.lp;
        sweeppanel(P, b);
      }
      if (strbeg && P.c1 + P.c2 > 0) shortrecord(P);
      SYSENV_ASSERT(sys, P.lp <= S->listsize);
      if (nb > 0) {
        int64_t total = extrapass(P, nb, p1len, p1beg, p1sub, p1rlen, p1rbeg, p1rsub, p2len, p2beg, p2sub, p2rlen,
                                  p2rbeg, p2rsub, 0);
        S->extralist = SYSENV_ALLOC(sys, int32_t, 3 * total + 1);
        ok = S->extralist != nullptr;
        if (ok)
          extrapass(P, nb, p1len, p1beg, p1sub, p1rlen, p1rbeg, p1rsub, p2len, p2beg, p2sub, p2rlen, p2rbeg,
                    p2rsub, 1);
      }
    }
    if (ok) {
      // Flops: pull per panel (also closing the tasks), extra patterns, push.
      bigint *pull = &S->flops[2], *push = &S->flops[3], sum, limit;
      bigint_setint64(&limit, SPAAT_TASKSIZE);
      bigint_zero(&sum);
      S->taskbounds[0] = 0;
      S->numtasks = 0;
      for (int32_t b = 0; b < nblocks; b++) {
        bigint f;
        bigint_zero(&f);
        panelflops(P, b, &f);
        bigint_add(pull, &f);
        if (numthreads > 1) {
          if (nb > 0) {
            extraflops(P.pbeg[b], P.pbeg[b + 1], p1len, p1beg, p1sub, p2rlen, p2rbeg, p2rsub, &f);
            extraflops(P.pbeg[b], P.pbeg[b + 1], p2len, p2beg, p2sub, p1rlen, p1rbeg, p1rsub, &f);
          }
          bigint_add(&sum, &f);
          if (bigint_compare(&sum, &limit) >= 0) {
            S->taskbounds[++S->numtasks] = b + 1;
            bigint_zero(&sum);
          }
        }
      }
      if (nblocks > 0 && S->taskbounds[S->numtasks] < nblocks) S->taskbounds[++S->numtasks] = nblocks;
      flopsum pairs{pull};
      for (int32_t c = 0; c < nb; c++) {
        pairs.add(p1len[c], (int64_t)p2len[c] + 1, 1);
        pairs.add(p2len[c], (int64_t)p1len[c] + 1, 1);
      }
      pairs.flush();
      pushflops(P, push);
      bigint_sum(&S->flops[1], pull, push);
    }
  }
  SYSENV_FREE(sys, w32);
  SYSENV_FREE(sys, w64);
  if (!ok) {
    spaat_free(&S);
    return nullptr;
  }
  S->counts[1]++;
  S->times[1] += sysenv_walltime(sys, nullptr) - start;
  return S;
}

void spaat_free(spaat **pS) {
  spaat *S = *pS;
  if (!S) return;
  sysenv *sys = S->sys;
  SYSENV_FREE(sys, S->panelstart);
  SYSENV_FREE(sys, S->list);
  SYSENV_FREE(sys, S->pushstart);
  SYSENV_FREE(sys, S->extracount);
  SYSENV_FREE(sys, S->extrastart);
  SYSENV_FREE(sys, S->extralist);
  SYSENV_FREE(sys, S->taskbounds);
  SYSENV_FREE(sys, S);
  *pS = nullptr;
}

namespace {

// Everything one run of the pull phase needs; tasks read it concurrently.
struct pullrun {
  spaat *S;
  const int32_t *mask, *alen;
  const int64_t *abeg;
  const int32_t *asub;
  const double *aval;
  const int32_t *p1len;
  const int64_t *p1beg;
  const int32_t *p1sub;
  const double *p1val;
  const int32_t *p2len;
  const int64_t *p2beg;
  const int32_t *p2sub;
  const double *p2val;
  void *user;
  spaat_panelfn panel;
  pthread_mutex_t *mutex;  // guards failure when the phase runs in parallel
  int32_t failure;
};

// Adds one sign class of a kind-1 or kind-4 record through the update routine.
// rowpos maps target rows to block rows for kind 4 (NULL for kind 1).
int32_t pushclass(spaat *S, const int32_t *l, int32_t kind, int32_t flagged, const int32_t *mask, const int32_t *alen,
                  const int64_t *abeg, const double *aval, double *block, int32_t ld, const int32_t *rowpos,
                  const int32_t *asub, void *user, spaat_updatefn update) {
  mathenv *T = S->T;
  int32_t L = l[1], r = l[2], c = 0;
  const int32_t *cols = kind == SPAAT_DENSE ? l + 3 : l + 3 + r;
  int32_t step = kind == SPAAT_DENSE ? 1 : 2;
  auto inclass = [&](int32_t j) { return (mask == nullptr || mask[j] != 0) == (flagged != 0); };
  for (int32_t i = 0; i < L; i++) c += inclass(cols[step * i]);
  if (c == 0) return 0;
  if (rowpos) T->dgezero(T, r, c, block, ld);
  c = 0;
  for (int32_t i = 0; i < L; i++) {
    int32_t j = cols[step * i];
    if (!inclass(j)) continue;
    const double *v = aval + abeg[j];
    if (rowpos) {
      for (int32_t p = 0; p < alen[j]; p++) block[(int64_t)c * ld + rowpos[asub[abeg[j] + p]]] = v[p];
    } else {
      T->dgecopy(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, r, 1, v + alen[j] - r, r, block + (int64_t)c * ld, ld);
    }
    c++;
  }
  const int32_t *rows = kind == SPAAT_DENSE ? asub + abeg[cols[0]] + alen[cols[0]] - r : l + 3;
  return update(user, S->numthreads, kind, r, c, ld, flagged ? 1.0 : -1.0, rows, block, ld);
}

// The built-in push code: kinds 1 and 4, flagged columns added, unflagged
// ones subtracted. A plan with any other kind is refused before anything is
// added.
int32_t builtinpush(spaat *S, const int32_t *mask, const int32_t *alen, const int64_t *abeg, const int32_t *asub,
                    const double *aval, void *user, spaat_updatefn update) {
  sysenv_printf(S->sys, "push. numapush: %d cmo: %d\n", S->numpush, S->mode);
  for (int32_t k = 0; k < S->numpush; k++) {
    int32_t kind = S->list[S->pushstart[k]];
    if (kind != SPAAT_DENSE && kind != SPAAT_NEARDENSE) return SPAAT_ERR_PUSHKIND;
  }
  mathenv *T = S->T;
  int32_t result = 0;
  for (int32_t k = 0; k < S->numpush && result == 0; k++) {
    const int32_t *l = S->list + S->pushstart[k];
    int32_t kind = l[0], L = l[1], r = l[2], nf = 0;
    const int32_t *cols = kind == SPAAT_DENSE ? l + 3 : l + 3 + r;
    int32_t step = kind == SPAAT_DENSE ? 1 : 2;
    for (int32_t i = 0; i < L; i++) nf += mask == nullptr || mask[cols[step * i]] != 0;
    int32_t ld = T->padld(T, r);
    if (kind == SPAAT_NEARDENSE) sysenv_printf(S->sys, "nearly dense push wblock: %d dupdate: %d\n", L, r);
    double *block =
        static_cast<double *>(BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)ld * (uint64_t)std::max(nf, L - nf)));
    int32_t *rowpos = nullptr;
    if (kind == SPAAT_NEARDENSE) {
      rowpos = static_cast<int32_t *>(BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)(S->m + 1)));
      if (rowpos)
        for (int32_t i = 0; i < r; i++) rowpos[l[3 + i]] = i;
    }
    if (!block || (kind == SPAAT_NEARDENSE && !rowpos)) {
      result = SPAAT_ERR_SPACE;
    } else {
      result = pushclass(S, l, kind, 1, mask, alen, abeg, aval, block, ld, rowpos, asub, user, update);
      if (result == 0)
        result = pushclass(S, l, kind, 0, mask, alen, abeg, aval, block, ld, rowpos, asub, user, update);
    }
    if (block) BUFENV_FREE(S->pool, &block);
    if (rowpos) BUFENV_FREE(S->pool, &rowpos);
  }
  return result;
}

}  // namespace

void spaat_pulltask(int32_t t, void *data) {
  pullrun *R = static_cast<pullrun *>(data);
  spaat *S = R->S;
  int32_t result = 0;
  for (int32_t b = S->taskbounds[t]; b < S->taskbounds[t + 1] && result == 0; b++) {
    int32_t x = S->nb > 0 ? S->extracount[b] : 0;
    const int32_t *extra = S->nb > 0 ? S->extralist + 3 * S->extrastart[b] : nullptr;
    result = R->panel(R->user, S->numthreads, b, S->n, S->list + S->panelstart[b], R->mask, R->alen, R->abeg,
                      R->asub, R->aval, S->nb, x, extra, R->p1len, R->p1beg, R->p1sub, R->p1val, R->p2len, R->p2beg,
                      R->p2sub, R->p2val);
  }
  if (result == 0) return;
  if (R->mutex) pthread_mutex_lock(R->mutex);
  if (R->failure == 0) R->failure = result;
  if (R->mutex) pthread_mutex_unlock(R->mutex);
}

int32_t spaat_compute(spaat *S, const int32_t *mask, const int32_t *alen, const int64_t *abeg, const int32_t *asub,
                      const double *aval, const int32_t *p1len, const int64_t *p1beg, const int32_t *p1sub,
                      const double *p1val, const int32_t *p2len, const int64_t *p2beg, const int32_t *p2sub,
                      const double *p2val, void *user, spaat_panelfn panel, spaat_pushfn push,
                      spaat_updatefn update) {
  sysenv *sys = S->sys;
  double total = sysenv_walltime(sys, nullptr);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pullrun R{S,     mask,  alen,  abeg,  asub,  aval,  p1len, p1beg, p1sub,
            p1val, p2len, p2beg, p2sub, p2val, user,  panel, S->numthreads > 1 ? &mutex : nullptr, 0};
  double t0 = sysenv_walltime(sys, nullptr);
  parallel_forint(S->numthreads > 1, 0, S->numtasks, 1, spaat_pulltask, &R);
  double d = sysenv_walltime(sys, nullptr) - t0;
  S->counts[10] = 1;
  S->times[10] = d;
  S->counts[13]++;
  S->times[13] += d;
  int32_t result = R.failure;
  if (result == 0 && S->numpush > 0) {
    t0 = sysenv_walltime(sys, nullptr);
    if (push)
      result = push(user, S->numthreads, S->n, S->numpush, S->pushstart, S->list, mask, alen, abeg, asub, aval);
    else
      result = builtinpush(S, mask, alen, abeg, asub, aval, user, update);
    d = sysenv_walltime(sys, nullptr) - t0;
    S->counts[11] = 1;
    S->times[11] = d;
    S->counts[14]++;
    S->times[14] += d;
  }
  S->counts[12]++;
  S->times[12] += sysenv_walltime(sys, nullptr) - total;
  return result;
}

bigint *spaat_getflops(spaat *S, int32_t k) {
  SYSENV_ASSERT(S->sys, k >= 0 && k < 4);
  return &S->flops[k];
}

double *spaat_gettime(spaat *S, int32_t k) {
  SYSENV_ASSERT(S->sys, k >= 0 && k < SPAAT_NUMITEMS);
  return &S->times[k];
}

void spaat_printsummary(spaat *S) {
  sysenv *sys = S->sys;
  static const char *const flopnames[4] = {"", "Total flops", ". pull", ". push"};
  char name[80];
  sysenv_printf(sys, "\n* spaat summary\n");
  sysenv_printf(sys, "\n** biinf\n");
  for (int32_t k = 1; k < 4; k++) {
    sysenv_snprintf(sys, name, sizeof name, "%s", flopnames[k]);
    sysenv_printf(sys, "%-30s: %-9.2e\n", name, bigint_todouble(&S->flops[k]));
  }
  sysenv_printf(sys, "\n** tinf\n");
  for (int32_t k = 1; k < SPAAT_NUMITEMS; k++) {
    sysenv_snprintf(sys, name, sizeof name, "%s", itemnames[k]);
    if (k <= 11)
      sysenv_printf(sys, "%-30s: %-9.2e\n", name, S->times[k]);
    else if (S->counts[k] > 0)
      sysenv_printf(sys, "%-30s: %-9.2e (%d)\n", name, S->times[k], (int32_t)S->counts[k]);
  }
}
