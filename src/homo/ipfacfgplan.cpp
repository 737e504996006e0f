// First-generation plan of the formation of M: shared row tails, dense
// blocks, the trailing block, row operation counts, row panels, precomputed
// column groups and push_num_blks, which ties them together.
//
// Operation-count model: a vector with c entries costs c(c+1) when its outer
// product is pushed; its k-th entry (ascending rows) costs 2(c-k) in its row.
#include <cstring>

#include "cpub/bigint.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/mathenv.h"
#include "misc/sort.h"

namespace {

// Pattern of a vector of A or A W in the joint index space.
struct vecpat {
  int32_t len;
  // Borrowed from the matrix or the A W pattern, not owned; it becomes invalid when those arrays
  // are replaced.
  const int32_t *rows;
};

// Numbers below n are columns of A, the next nw are columns of A W. With n = 10 and nw = 3, number
// 11 is group 1. Pairs have no pattern here and are refused.
vecpat pattern(const ipfac *F, const spmat *acol, int32_t c) {
  const int32_t n = F->numcol, nw = F->numwgroup;
  SYSENV_ASSERT(F->sys, c >= 0 && c < n + nw);
  if (c < n) return {(int32_t)(acol->end[c] - acol->beg[c]), acol->sub + acol->beg[c]};
  c -= n;
  return {F->awcollen[c], F->awcolsub + F->awcolbeg[c]};
}

// Bucket state of the backward tries: heads per row, links per vector.
struct trie {
  // End mark of the lists; nv + 1 cannot be a vector number.
  int32_t none;
  // First vector whose last remaining entry lies in this row.
  int32_t *head;     // [m]
  int32_t *next;     // [nv]
  // Leading entries not yet walked; the entries behind them have been matched with the other
  // members of the chain.
  int32_t *rem;      // [nv]
  // Rows whose bucket became non-empty during the current step, so the buckets can be emptied
  // without a scan over all rows.
  int32_t *touched;  // [m]
  // Heads of chains that still have to be walked.
  int32_t *stack;    // [nv]
  // Members of the chain being walked, copied because rebucketing overwrites the links.
  int32_t *chain;    // [nv]
};

// The trie state in 2 m + 4 nv words of a pool.
trie maketrie(int32_t m, int32_t nv, int32_t *words) {
  trie t{};
  t.none = nv + 1;
  t.head = words;
  t.touched = t.head + m;
  t.next = t.touched + m;
  t.rem = t.next + nv;
  t.stack = t.rem + nv;
  t.chain = t.stack + nv;
  return t;
}

// Puts the listed non-empty vectors in the buckets of their last rows and
// lists the bucket heads in ascending row order (the buckets are emptied).
int32_t bucketlast(const ipfac *F, const spmat *acol, trie &t, int32_t count, const int32_t *cols, int32_t *heads) {
  const int32_t m = F->numrow;
  for (int32_t r = 0; r < m; r++) t.head[r] = t.none;
  for (int32_t i = 0; i < count; i++) {
    int32_t c = cols[i];
    vecpat p = pattern(F, acol, c);
    // Empty vectors get a remaining count of zero but enter no bucket, so the walks do not meet
    // them.
    t.rem[c] = p.len;
    if (p.len > 0) {
      t.next[c] = t.head[p.rows[p.len - 1]];
      t.head[p.rows[p.len - 1]] = c;
    }
  }
  int32_t nh = 0;
  for (int32_t r = 0; r < m; r++)
    if (t.head[r] != t.none) {
      heads[nh++] = t.head[r];
      // The chain lives on through its next links; the freed bucket can be filled again during the
      // walks.
      t.head[r] = t.none;
    }
  return nh;
}

// Walks the chain of w into t.chain, lowering every member's remaining count.
int32_t walkchain(trie &t, int32_t w) {
  int32_t i = 0;
  for (int32_t c = w; c != t.none; c = t.next[c]) {
    t.chain[i++] = c;
    // All members of a chain have the same last remaining row, and this consumes it for each of
    // them.
    t.rem[c] -= 1;
  }
  return i;
}

// Moves a member to the front of the bucket of its new last row.
inline void rebucket(const ipfac *F, const spmat *acol, trie &t, int32_t c, int32_t &nt) {
  vecpat p = pattern(F, acol, c);
  // Needs at least one remaining entry, which the callers test first.
  int32_t r = p.rows[t.rem[c] - 1];
  if (t.head[r] == t.none) t.touched[nt++] = r;
  t.next[c] = t.head[r];
  t.head[r] = c;
}

inline int64_t cost(int64_t c) { return c * (c + 1); }

}  // namespace

// For each listed vector, finds how many leading entries it has for itself (uniq) and a vector
// whose tail equals the rest (parent). Vectors are compared from their last rows upward: those in
// one chain agree on everything walked so far. With rows 1 5 8 and 2 5 8, one keeps uniq 3 and the
// other gets uniq 1. parent is set just for vectors with a shared tail.
void ipfac_fg_sharedtails(ipfac *F, const spmat *acol, int32_t count, const int32_t *cols, int32_t *uniq,
                          int32_t *parent, int64_t used, int64_t size, int32_t *pool) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, nv = F->numcol + F->numwgroup;
  SYSENV_ASSERT(sys, used >= 0 && size >= used + 2 * (int64_t)m + 4 * (int64_t)nv);
  trie t = maketrie(m, nv, pool + used);
  // The heads go onto the stack in ascending row order, so the highest row is
  // walked first; each walk ends before the next head is popped.
  int32_t sp = bucketlast(F, acol, t, count, cols, t.stack);
  // Starts with nothing shared; a vector that is first in its chain keeps this value.
  for (int32_t i = 0; i < count; i++) uniq[cols[i]] = t.rem[cols[i]];
  while (sp > 0) {
    int32_t w = t.stack[--sp];
    int32_t len = walkchain(t, w);
    for (int32_t i = 1; i < len; i++) {
      int32_t c = t.chain[i];
      // A deeper walk overwrites the values of an earlier one, so the longest shared tail remains.
      uniq[c] = t.rem[c];
      parent[c] = w;
    }
    int32_t nt = 0;
    // Walking backwards while inserting at the front keeps the order of the chain, so its first
    // member stays first in the bucket it enters.
    for (int32_t i = len - 1; i >= 0; i--)
      if (t.rem[t.chain[i]] > 0) rebucket(F, acol, t, t.chain[i], nt);
    for (int32_t i = nt - 1; i >= 0; i--) {
      SYSENV_ASSERT(sys, sp < nv);
      t.stack[sp++] = t.head[t.touched[i]];
      // Buckets must be empty again before the next chain is taken from the stack, or foreign
      // vectors would mix in.
      t.head[t.touched[i]] = t.none;
    }
  }
  for (int32_t i = 0; i < count; i++) {
    int32_t c = cols[i];
    vecpat p = pattern(F, acol, c);
    if (uniq[c] >= p.len) continue;
    SYSENV_ASSERT(sys, parent[c] != c);
    vecpat q = pattern(F, acol, parent[c]);
    // Checks the result entry by entry with both vectors aligned at their ends: for lengths 3 and
    // 5, entry 1 of the vector is compared with entry 3 of its parent.
    for (int32_t k = uniq[c]; k < p.len; k++) SYSENV_ASSERT(sys, p.rows[k] == q.rows[k + q.len - p.len]);
  }
}

// Groups vectors with nested tails into blocks for dense products. The last rows are followed
// upward while at least minsize vectors agree; a vector that leaves joins the open block with the
// tail matched so far. Blocks with too few columns or too short a longest tail are dropped. A pair
// in blkpair is the stored height and the number of padding zeros in it.
void ipfac_fg_denseblocks(ipfac *F, const spmat *acol, int32_t count, const int32_t *cols, int32_t minsize,
                          int32_t minrows, int32_t *nblk, int32_t *blkcol, int32_t *blkcnt, int32_t *blkpair,
                          int32_t *maxcols, int32_t *maxrows, int64_t *sumrows, int64_t *sumstored, bigint *flops,
                          int64_t used, int64_t size, int32_t *pool) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, nv = F->numcol + F->numwgroup;
  SYSENV_ASSERT(sys, used >= 0 && size >= used + 2 * (int64_t)m + 9 * (int64_t)nv + 1);
  *nblk = *maxcols = *maxrows = 0;
  *sumrows = *sumstored = 0;
  bigint_zero(flops);
  trie t = maketrie(m, nv, pool + used);
  int32_t *heads = t.chain + nv;   // [nv]
  int32_t *jcol = heads + nv;      // [nv] columns in joining order
  int32_t *jF = jcol + nv;         // [nv] their tails
  int32_t *bend = jF + nv;         // [nv + 1] ends of the closed blocks in jcol
  int32_t *sortpool = bend + nv + 1;  // [nv]
  int32_t nh = bucketlast(F, acol, t, count, cols, heads);
  int32_t nj = 0, nb = 0, open = 0;  // open: start of the open block in jcol
  auto join = [&](int32_t c, int32_t f) {
    jcol[nj] = c;
    jF[nj] = f;
    nj++;
  };
  auto close = [&]() {
    // An empty block is not recorded.
    if (nj > open) bend[nb++] = nj;
    open = nj;
  };
  for (int32_t h = nh - 1; h >= 0; h--) {
    int32_t sp = 0;
    t.stack[sp++] = heads[h];
    while (sp > 0) {
      int32_t w = t.stack[--sp];
      int32_t i = walkchain(t, w);
      // Too few vectors end in this row for a block, so they are left to the sparse push.
      if (i < minsize) continue;
      int32_t nt = 0;
      for (int32_t k = i - 1; k >= 0; k--) {
        int32_t c = t.chain[k];
        if (t.rem[c] == 0)
          join(c, pattern(F, acol, c).len);
        else
          rebucket(F, acol, t, c, nt);
      }
      for (int32_t k = 0; k < nt;) {
        int32_t r = t.touched[k], cnt = 0;
        for (int32_t c = t.head[r]; c != t.none; c = t.next[c]) cnt++;
        if (cnt >= minsize) {
          k++;
          continue;
        }
        for (int32_t c = t.head[r]; c != t.none; c = t.next[c]) {
          SYSENV_ASSERT(sys, t.rem[c] > 0);
          // The entries already walked are the tail shared with the chain. A vector of length 12
          // with 4 remaining joins with tail 8.
          join(c, pattern(F, acol, c).len - t.rem[c]);
        }
        t.head[r] = t.none;
        // The last touched row moves into the gap, and k stays so that it is examined next.
        t.touched[k] = t.touched[--nt];
      }
      if (nt > 0) {
        for (int32_t k = nt - 1; k >= 0; k--) {
          // Each surviving bucket becomes a branch of its own. The branch walked first closes a
          // block that also contains the vectors joined above the fork; the next branch opens a
          // new one.
          t.stack[sp++] = t.head[t.touched[k]];
          t.head[t.touched[k]] = t.none;
        }
      } else {
        close();
      }
    }
    close();
  }
  // Keep the blocks that are large enough; store them longest tail first.
  const int32_t ms = minsize > 1 ? minsize : 1, mr = minrows > 1 ? minrows : 1;
  int32_t out = 0, b0 = 0;
  for (int32_t b = 0; b < nb; b++) {
    int32_t s = b0, e = bend[b];
    b0 = e;
    // Tails grow in joining order, so the last column of a block has the longest one.
    if (e - s < ms || jF[e - 1] < mr) continue;
    int32_t cnt = e - s, base = out;
    for (int32_t k = e - 1; k >= s; k--) {
      blkcol[out] = jcol[k];
      blkpair[2 * out] = jF[k];  // the tail for now
      out++;
    }
    // Runs of equal tails sorted by column.
    for (int32_t k = base; k < out;) {
      int32_t l = k + 1;
      while (l < out && blkpair[2 * l] == blkpair[2 * k]) l++;
      if (l - k > 1) {
        // The sort needs a companion array; tails within the run are equal, so their order is
        // irrelevant.
        for (int32_t z = k; z < l; z++) sortpool[z - k] = blkpair[2 * z];
        sort_int32key(sys, l - k, blkcol + k, sortpool, 0, nv, heads);  // heads are no longer needed
      }
      k = l;
    }
    int32_t aprev = 0;
    for (int32_t k = base; k < out; k++) {
      int32_t f = blkpair[2 * k];
      // Keeps the previous stored height unless the tail is clearly shorter, which gives longer
      // runs of equal height. Tails 50 47 40: the first is stored with 50; 47 + 4 = 51 is not
      // below 50, so it takes 50 with 3 zeros; 40 + 4 = 44 is below 50, so a new height 40 begins.
      int32_t a = (k == base || f + f / 10 < aprev) ? f : aprev;
      blkpair[2 * k] = a;
      blkpair[2 * k + 1] = a - f;
      aprev = a;
      *sumstored += a;
      // Counts true entries, not the padding.
      bigint_addmulint32(flops, f, f + 1);
    }
    // The first column has the longest tail and no padding, so its height is the number of rows of
    // the block.
    int32_t E = blkpair[2 * base];
    blkcnt[*nblk] = cnt;
    *nblk += 1;
    *sumrows += E;
    if (E > *maxrows) *maxrows = E;
    if (cnt > *maxcols) *maxcols = cnt;
  }
}

// Counts the operations of the sparse push per row: the full cost of the listed vectors, minus
// what the dense blocks and the trailing block take over. The subtractions assume that the vectors
// in the blocks are also in the list.
void ipfac_fg_rowflops(ipfac *F, const spmat *acol, int32_t count, const int32_t *list, int32_t nblk,
                       const int32_t *blkcol, const int32_t *blkcnt, const int32_t *blkpair, int32_t ntail,
                       int32_t taildim, const int32_t *tailpair, const int32_t *tailsub, int64_t *rowcnt) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  for (int32_t r = 0; r < m; r++) rowcnt[r] = 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t c = list[i];
    if (c < n + nw) {
      vecpat p = pattern(F, acol, c);
      // A vector of length 3 adds 6, 4 and 2 to its rows, 12 = 3 * 4 in total.
      for (int32_t k = 0; k < p.len; k++) rowcnt[p.rows[k]] += 2 * (int64_t)(p.len - k);
      continue;
    }
    SYSENV_ASSERT(sys, c < n + nw + 2 * e);
    // One side of a pair: each entry counts the partner's entries at or below it.
    int32_t k = c - n - nw, isv = 1;
    // Numbers n + nw + k are the v sides of the pairs, the e numbers after them the u sides.
    if (k >= e) k -= e, isv = 0;
    const int32_t *s1 = isv ? F->avcolsub + F->avcolbeg[k] : F->aucolsub + F->aucolbeg[k];
    const int32_t l1 = isv ? F->avcollen[k] : F->aucollen[k];
    const int32_t *s2 = isv ? F->aucolsub + F->aucolbeg[k] : F->avcolsub + F->avcolbeg[k];
    const int32_t l2 = isv ? F->aucollen[k] : F->avcollen[k];
    int32_t q = 0;
    for (int32_t p = 0; p < l1; p++) {
      while (q < l2 && s2[q] < s1[p]) q++;
      // Both lists ascend, so q just moves forward. With own rows 2 5 and partner rows 3 5 7, row
      // 2 adds 3 and row 5 adds 2.
      rowcnt[s1[p]] += l2 - q;
    }
  }
  int64_t off = 0;
  for (int32_t b = 0; b < nblk; b++) {
    for (int32_t i = 0; i < blkcnt[b]; i++, off++) {
      int32_t c = blkcol[off];
      if (c < 0 || c >= n + nw) sysenv_fatalerror(sys, __FILE__, __LINE__, "k: %d j: %d n+nw: %d", b, c, n + nw);
      int32_t f = blkpair[2 * off] - blkpair[2 * off + 1];
      vecpat p = pattern(F, acol, c);
      // A tail of f entries costs its rows the same as within the full vector, since the cost
      // depends on the distance from the end; this cancels exactly.
      for (int32_t l = 0; l < f; l++) rowcnt[p.rows[p.len - f + l]] -= 2 * (int64_t)(f - l);
    }
  }
  int64_t toff = 0;
  for (int32_t i = 0; i < ntail; i++) {
    int32_t v = tailpair[2 * i], w = tailpair[2 * i + 1];
    SYSENV_ASSERT(sys, w > 0 && v >= w);
    // v entries lie in the trailing block, but the last v - w of them are already in a dense block
    // and were subtracted above.
    for (int32_t l = 0; l < w; l++) rowcnt[m - taildim + tailsub[toff + l]] -= 2 * (int64_t)(v - l);
    toff += v;
  }
}

// Cuts the rows into at most K panels of similar work and writes the bounds to P, which needs K +
// 1 entries. Returns the number of panels; panel i covers rows P[i] .. P[i+1] - 1.
int32_t ipfac_fg_rowpanels(ipfac *F, const int64_t *f, int32_t K, int32_t *P) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow;
  if (K < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "m: %d max_num_panels: %d", m, K);
  if (K <= 1) {
    P[0] = 0;
    P[1] = m;
    return 1;
  }
  bigint total;
  bigint_zero(&total);
  for (int32_t r = 0; r < m; r++) bigint_addint64(&total, f[r]);
  bigint_divuint64(&total, (uint64_t)K);
  // Guards the conversion to 64 bits against an average too large for it.
  int64_t target = bigint_highbit(&total) >= 62 ? INT64_MAX : (int64_t)bigint_todouble(&total);
  // Lower limit per panel, so small problems get fewer panels than asked for.
  if (target <= 100000) target = 100000;
  P[K] = m;
  int32_t cnt = 0, at = K - 1;
  int64_t s = 0;
  // Bounds are found from the last row upward and stored from the end of P. Five rows of 60000
  // with K = 4 have the target 100000: cuts at rows 3, 1 and 0.
  for (int32_t r = m - 1; r >= 0; r--) {
    s += f[r];
    if (s >= target) {
      if (cnt < K) {
        P[at--] = r;
        cnt++;
      }
      s = 0;
    }
  }
  if (cnt < K) {
    P[at--] = 0;
    cnt++;
  } else {
    // All K panels are used up, so the first one takes the rows left over.
    P[0] = 0;
  }
  // Closes the gap at the front when fewer than K panels were made; the example ends as 0 1 3 5.
  if (cnt < K) memmove(P, P + (K - cnt), sizeof(int32_t) * (size_t)(cnt + 1));
  SYSENV_ASSERT(sys, cnt > 0 && cnt <= K && P[0] == 0 && P[cnt] == m);
  return cnt;
}

// ---------------------------------------------------------------------------
// push_num_blks.
// ---------------------------------------------------------------------------

namespace {

// The counters of the plan, stored in the object at the end.
struct plancount {
  // c6 counts the whole push, c9 the dense blocks, c10 the trailing block, c8 their sum and c7 the
  // sparse rest. c4 belongs to the precomputed groups, c12 to removed duplicate columns.
  bigint c4, c6, c7, c8, c9, c10, c12;
};

// Row panels over K = min(k, m) of the counts, one panel for T = 1.
int32_t panels(ipfac *F, const int64_t *f, int32_t k, int32_t *P) {
  const int32_t m = F->numrow;
  // More panels than rows make no sense, and a single task or an empty matrix gets one panel. P
  // must still have room for at least two bounds.
  int32_t K = k < m ? k : m;
  if (F->numtasks == 1 || K <= 0) K = 1;
  return ipfac_fg_rowpanels(F, f, K, P);
}


// Per-row counts of dense blocks: the k-th of a column's bottom a rows of
// its block's row list gets 2 (a - k).
void blockrowcounts(int32_t m, int32_t nblk, const int32_t *cnt, const int32_t *pair, const int32_t *rows,
                    int64_t *rc) {
  for (int32_t r = 0; r < m; r++) rc[r] = 0;
  int64_t k = 0, rs = 0;
  for (int32_t b = 0; b < nblk; b++) {
    // The first column of a block has no padding when the blocks come from ipfac_fg_denseblocks,
    // so this is the length of the block's row list.
    const int32_t E = pair[2 * k] - pair[2 * k + 1];
    for (int32_t i = 0; i < cnt[b]; i++, k++) {
      const int32_t a = pair[2 * k];
      // A column stored with height a covers the last a rows of the list, padding included. With E
      // = 5 and a = 3, list places 2, 3, 4 get 6, 4, 2.
      for (int32_t l = 0; l < a; l++) rc[rows[rs + E - a + l]] += 2 * (int64_t)(a - l);
    }
    rs += E;
  }
}

int32_t collen(const spmat *acol, int32_t j) { return (int32_t)(acol->end[j] - acol->beg[j]); }

// Phase 3: dense blocks and the trailing block of the listed vectors.
int32_t densephase(ipfac *F, const spmat *acol, int32_t cnt, const int32_t *list, plancount &pc, int32_t *R) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair, NT = F->numtasks;
  const int64_t nv = (int64_t)n + nw;
  // One pool serves the stages in turn, so it has the size of the largest need; the second value
  // is what ipfac_fg_denseblocks asks for.
  int64_t psize = m + 4 * (int64_t)e + 6 * nv;
  if (9 * nv + 2 * (int64_t)m + 1 > psize) psize = 9 * nv + 2 * (int64_t)m + 1;
  if (2 * (int64_t)m + 1 > psize) psize = 2 * (int64_t)m + 1;
  int32_t *bcol = SYSENV_ALLOC(sys, int32_t, nv);
  int32_t *bcnt = SYSENV_ALLOC(sys, int32_t, nv);
  int32_t *bpair = SYSENV_ALLOC(sys, int32_t, 2 * nv);
  int32_t *dpan = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)NT + 1);
  int32_t *tpan = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)NT + 1);
  int32_t *tcol = SYSENV_ALLOC(sys, int32_t, nv);
  int32_t *tpair = SYSENV_ALLOC(sys, int32_t, 2 * nv);
  int32_t *pool = SYSENV_ALLOC(sys, int32_t, psize);
  int32_t status = 0;
  // The checks ignore null pointers of arrays whose length is zero.
  if ((nv > 0 && (!bcol || !bcnt || !bpair || !tcol || !tpair)) || !dpan || !tpan || !pool) status = 1;
  int32_t nblk = 0;
  if (status == 0) {
    int32_t maxcols, maxrows;
    int64_t sumrows, sumstored;
    // A block needs at least 16 columns and a longest tail of at least 8 rows.
    ipfac_fg_denseblocks(F, acol, cnt, list, 16, 8, &nblk, bcol, bcnt, bpair, &maxcols, &maxrows, &sumrows,
                         &sumstored, &pc.c9, 0, psize, pool);
    *R = maxrows;
    if (nblk == 0) {
      F->numdenblk = 0;
      F->numdenpanel = 0;
      // These pointers pass through SYSENV_FREE again at the end, which depends on the macro
      // leaving them null.
      SYSENV_FREE(sys, bcol);
      SYSENV_FREE(sys, bcnt);
      SYSENV_FREE(sys, bpair);
      SYSENV_FREE(sys, dpan);
    } else {
      int64_t ncol = 0, nval = 0;
      for (int32_t b = 0; b < nblk; b++) ncol += bcnt[b];
      // Just columns of A get values here; those of A W depend on the weights of the numeric
      // phase. Padding is not counted.
      for (int64_t k = 0; k < ncol; k++)
        if (bcol[k] < n) nval += bpair[2 * k] - bpair[2 * k + 1];
      F->denblksub = SYSENV_ALLOC(sys, int32_t, sumrows);
      F->denvalbeg = SYSENV_ALLOC(sys, int64_t, ncol + 1);
      F->denval = T->allocdbl(T, __FILE__, __LINE__, nval);
      if (!F->denblksub || !F->denvalbeg || (nval > 0 && !F->denval)) {
        SYSENV_FREE(sys, F->denblksub);
        SYSENV_FREE(sys, F->denvalbeg);
        T->freedbl(T, __FILE__, __LINE__, &F->denval);
        status = 1;
      } else {
        int64_t rs = 0, vs = 0, k = 0;
        for (int32_t b = 0; b < nblk; b++) {
          vecpat p = pattern(F, acol, bcol[k]);
          int32_t E = bpair[2 * k] - bpair[2 * k + 1];
          // The first column has the longest tail, and the tails of the others are ends of it, so
          // its last E rows serve the whole block.
          memcpy(F->denblksub + rs, p.rows + p.len - E, sizeof(int32_t) * (size_t)E);
          rs += E;
          for (int32_t i = 0; i < bcnt[b]; i++, k++) {
            // A column of A W gets an empty value range, which keeps the index k the same for both
            // kinds.
            F->denvalbeg[k] = vs;
            if (bcol[k] < n) {
              int32_t f = bpair[2 * k] - bpair[2 * k + 1];
              T->dcopy64(f, acol->val + acol->end[bcol[k]] - f, 1, F->denval + vs, 1);
              vs += f;
            }
          }
        }
        F->denvalbeg[ncol] = vs;
        int64_t used = 0;
        int64_t *rc = ipfac_fg_carve64(F, m, &used, psize, pool);
        blockrowcounts(m, nblk, bcnt, bpair, F->denblksub, rc);
        F->numdenpanel = panels(F, rc, NT, dpan);
      }
      F->numdenblk = nblk;
      F->denblkcol = bcol;
      F->denblkcnt = bcnt;
      F->denblkpair = bpair;
      F->denpanelptr = dpan;
      F->denblkrows = sumrows;
      F->denblkvals = sumstored;
      // Ownership has passed to the object; null pointers keep the common release at the end from
      // touching the arrays.
      bcol = bcnt = bpair = dpan = nullptr;
    }
  }
  if (status == 0) {
    // Tails of the block columns, by vector.
    int32_t *Fv = pool;
    // Entry by vector number: how many of its last entries a dense block handles. Just the listed
    // vectors are initialized, and no other is read.
    for (int32_t i = 0; i < cnt; i++) Fv[list[i]] = 0;
    int64_t k = 0;
    for (int32_t b = 0; b < F->numdenblk; b++)
      for (int32_t i = 0; i < F->denblkcnt[b]; i++, k++)
        Fv[F->denblkcol[k]] = F->denblkpair[2 * k] - F->denblkpair[2 * k + 1];
    SYSENV_ASSERT(sys, psize >= nv);
    int64_t used = nv;
    int64_t *s = ipfac_fg_carve64(F, m, &used, psize, pool);
    for (int32_t r = 0; r < m; r++) s[r] = 0;
    for (int32_t i = 0; i < cnt; i++) {
      vecpat p = pattern(F, acol, list[i]);
      // Entries inside a block tail are left out, but the cost of the others still uses the full
      // length, as they are multiplied with the tail too.
      for (int32_t q = 0; q < p.len - Fv[list[i]]; q++) s[p.rows[q]] += 2 * (int64_t)(p.len - q);
    }
    bigint best, acc, score, sq;
    bigint_zero(&best);
    bigint_zero(&acc);
    int32_t t = 0;
    // Chooses the size of the trailing block by trying the sizes up to 2048 and taking the largest
    // saving minus tau * tau + 4 * tau. If the last rows save 20, 20 and 0, the scores are 15, 28
    // and 19, so t is 2. With no positive score t stays 0.
    const int32_t lim = m < 2048 ? m : 2048;
    for (int32_t tau = 1; tau <= lim; tau++) {
      bigint_addint64(&acc, s[m - tau]);
      bigint_copy(&score, &acc);
      bigint_setint64(&sq, (int64_t)tau * tau + 4 * (int64_t)tau);
      bigint_sub(&score, &sq);
      if (bigint_compare(&score, &best) > 0) {
        bigint_copy(&best, &score);
        t = tau;
        // Operations moved to the trailing block of the chosen size, not the score.
        bigint_copy(&pc.c10, &acc);
      }
    }
    const int32_t c0 = m - t;
    int32_t ntail = 0;
    int64_t sv = 0;
    for (int32_t i = 0; i < cnt; i++) {
      vecpat p = pattern(F, acol, list[i]);
      int32_t g = 0;
      while (g < p.len && p.rows[g] < c0) g++;
      // v entries lie in the trailing rows and w of them are outside the vector's block tail. With
      // v = 6 and a tail of 4, w is 2; a tail of 9 gives -3 and the vector is not listed.
      int32_t v = p.len - g, w = v - Fv[list[i]];
      if (w > 0) {
        tcol[ntail] = list[i];
        tpair[2 * ntail] = v;
        tpair[2 * ntail + 1] = w;
        ntail++;
        sv += v;
      }
    }
    F->numtailcol = ntail;
    F->taildim = t;
    F->tailsub = SYSENV_ALLOC(sys, int32_t, sv);
    // Zeroed at allocation, so the places of A W columns hold zeros until values are written.
    F->tailval = T->callocdbl(T, __FILE__, __LINE__, sv);
    if (sv > 0 && (!F->tailsub || !F->tailval)) {
      status = 1;
    } else {
      int64_t o = 0;
      for (int32_t i = 0; i < ntail; i++) {
        int32_t c = tcol[i], v = tpair[2 * i];
        vecpat p = pattern(F, acol, c);
        // Rows are stored relative to c0, so they index the trailing block directly.
        for (int32_t l = 0; l < v; l++) F->tailsub[o + l] = p.rows[p.len - v + l] - c0;
        if (c < n) T->dcopy64(v, acol->val + acol->end[c] - v, 1, F->tailval + o, 1);
        o += v;
      }
      // The counts of the rows from c0 on remain from above; clearing the others makes the panels
      // balance the trailing block alone.
      for (int32_t r = 0; r < c0; r++) s[r] = 0;
      F->numtailpanel = panels(F, s, NT, tpan);
    }
    // Handed over even when an allocation failed, so the next freeplan releases them.
    F->tailcol = tcol;
    F->tailpair = tpair;
    F->tailpanelptr = tpan;
    tcol = tpair = tpan = nullptr;
  }
  SYSENV_FREE(sys, bcol);
  SYSENV_FREE(sys, bcnt);
  SYSENV_FREE(sys, bpair);
  SYSENV_FREE(sys, dpan);
  SYSENV_FREE(sys, tpan);
  SYSENV_FREE(sys, tcol);
  SYSENV_FREE(sys, tpair);
  SYSENV_FREE(sys, pool);
  return status;
}

}  // namespace

// Releases the plan of an earlier run: a repeated set-up replaces it.
static void freeplan(ipfac *F) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  int32_t **i32[] = {&F->dupof,     &F->pcgrpptr,  &F->pcgrpcol,   &F->pcrowsub,   &F->pcgrptag,
                     &F->pushcol,   &F->pushpanelptr, &F->denblkcol, &F->denblkcnt, &F->denblkpair,
                     &F->denpanelptr, &F->denblksub, &F->tailcol,   &F->tailpair,   &F->tailsub,
                     &F->tailpanelptr};
  for (int32_t **q : i32) SYSENV_FREE(sys, *q);
  SYSENV_FREE(sys, F->pccolbeg);
  SYSENV_FREE(sys, F->denvalbeg);
  T->freedbl(T, __FILE__, __LINE__, &F->pcval);
  T->freedbl(T, __FILE__, __LINE__, &F->denval);
  T->freedbl(T, __FILE__, __LINE__, &F->tailval);
  // With arrays gone the counts must be zero too, or loops over blocks and groups would run into
  // null pointers if the new plan stops early.
  F->numpcgrp = F->numpushcol = F->numpushpanel = F->numdenblk = F->numdenpanel = 0;
  F->taildim = F->numtailcol = F->numtailpanel = 0;
  F->denblkrows = F->denblkvals = F->iworksize = F->dworksize = 0;
}

// Builds the plan: columns worth precomputing are taken out, then duplicates, and the rest is
// divided into dense blocks, a trailing block and a sparse push with row panels. It ends with the
// work sizes for the numeric formation. Returns 0, or non-zero on failure; there is no early
// return, because the row numbering must be restored.
int32_t push_num_blks(ipfac *F, const int32_t *grpkey, const int32_t *colmark, spmat *acol, const spmat *arow,
                      const int32_t *wcolflag, const int32_t *perm, const int32_t *iperm) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  freeplan(F);
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair, NT = F->numtasks;
  const int64_t nv = (int64_t)n + nw + 2 * (int64_t)e;
  SYSENV_ASSERT(sys, NT > 0);
  plancount pc;
  bigint *all[] = {&pc.c4, &pc.c6, &pc.c7, &pc.c8, &pc.c9, &pc.c10, &pc.c12};
  for (bigint *b : all) bigint_zero(b);
  // First estimate over everything that will be pushed. ipfac_fg_pcgroups measures its candidates
  // against it; it is computed anew once the final list is known.
  for (int32_t j = 0; j < n; j++)
    if (colmark[j] != 1) bigint_addmulint32(&pc.c6, collen(acol, j), collen(acol, j) + 1);
  for (int32_t k = 0; k < nw; k++)
    if (wcolflag[k] == 0) bigint_addmulint32(&pc.c6, F->awcollen[k], F->awcollen[k] + 1);
  for (int32_t k = 0; k < e; k++) bigint_addmulint32(&pc.c6, F->avcollen[k], F->aucollen[k] + 1);
  // From here on patterns are in factor order, which the tail comparisons and row counts need. The
  // call with perm near the end undoes it, also after a failure.
  ipfac_fg_renumber(F, acol, iperm);
  int32_t status = 0;
  if (grpkey && n > 0) status = ipfac_fg_pcgroups(F, grpkey, colmark, acol, arow, perm, &pc.c6, &pc.c4);
  int32_t *dup = nullptr, *keep = nullptr;
  int32_t R = 0;
  int32_t cnt = 0;
  if (status == 0) {
    F->denblkrows = F->denblkvals = 0;
    // Room for both sides of each pair, which are appended last.
    F->pushcol = SYSENV_ALLOC(sys, int32_t, nv);
    dup = SYSENV_ALLOC(sys, int32_t, n);
    keep = SYSENV_ALLOC(sys, int32_t, n);
    if ((nv > 0 && !F->pushcol) || (n > 0 && (!dup || !keep))) status = 1;
  }
  if (status == 0) {
    for (int32_t j = 0; j < n; j++) keep[j] = colmark[j] == 1 ? 0 : 1;
    // Columns of the precomputed groups are already covered by stored values and must not be
    // pushed again.
    for (int32_t g = 0; g < F->numpcgrp; g++)
      for (int32_t i = F->pcgrpptr[g]; i < F->pcgrpptr[g + 1]; i++) keep[F->pcgrpcol[i]] = 0;
    // pushcol serves as a temporary list for the duplicate search and is refilled afterwards.
    int32_t *list = F->pushcol;
    for (int32_t j = 0; j < n; j++)
      if (keep[j]) list[cnt++] = j;
    status = ipfac_dupcolumns(F, acol, cnt, list, dup);
  }
  if (status == 0) {
    int32_t removed = 0;
    for (int32_t j = 0; j < n; j++)
      if (dup[j] != n) {
        keep[j] = 0;
        removed++;
        bigint_addmulint32(&pc.c12, collen(acol, j), collen(acol, j) + 1);
      }
    // Without duplicates dupof ends up null, provided the macro resets the pointer.
    if (removed == 0) SYSENV_FREE(sys, dup);
    cnt = 0;
    for (int32_t j = 0; j < n; j++)
      if (keep[j]) F->pushcol[cnt++] = j;
    for (int32_t k = 0; k < nw; k++)
      if (wcolflag[k] == 0) F->pushcol[cnt++] = n + k;
    // Runs before the pairs are appended, since these have no single pattern to compare.
    if (cnt > 0) status = densephase(F, acol, cnt, F->pushcol, pc, &R);
  }
  int64_t *rc = nullptr;
  if (status == 0) {
    for (int32_t k = 0; k < e; k++) {
      F->pushcol[cnt++] = n + nw + k;
      F->pushcol[cnt++] = n + nw + e + k;
    }
    F->numpushcol = cnt;
    F->pushpanelptr = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)NT + 1);
    rc = SYSENV_ALLOC(sys, int64_t, m);
    F->numpushpanel = 0;
    if (!F->pushpanelptr || (m > 0 && !rc)) status = 1;
  }
  if (status == 0) {
    // Uses the results of densephase, so the panels balance just the work that is left to the
    // sparse push.
    ipfac_fg_rowflops(F, acol, cnt, F->pushcol, F->numdenblk, F->denblkcol, F->denblkcnt, F->denblkpair,
                      F->numtailcol, F->taildim, F->tailpair, F->tailsub, rc);
    F->numpushpanel = panels(F, rc, 2 * NT, F->pushpanelptr);
    // Now the total for the final list, without groups and duplicates. A pair is counted once, at
    // its v side; the u side adds nothing here.
    bigint_zero(&pc.c6);
    for (int32_t i = 0; i < cnt; i++) {
      int32_t c = F->pushcol[i];
      if (c < n) {
        bigint_addmulint32(&pc.c6, collen(acol, c), collen(acol, c) + 1);
      } else if (c < n + nw) {
        bigint_addmulint32(&pc.c6, F->awcollen[c - n], F->awcollen[c - n] + 1);
      } else if (c < n + nw + e) {
        bigint_addmulint32(&pc.c6, F->avcollen[c - n - nw], F->aucollen[c - n - nw] + 1);
      }
    }
    bigint_copy(&pc.c7, &pc.c6);
    bigint_sub(&pc.c7, &pc.c9);
    bigint_sub(&pc.c7, &pc.c10);
    bigint_copy(&pc.c8, &pc.c9);
    bigint_add(&pc.c8, &pc.c10);
    // Work sizes of the numeric formation.
    const int64_t u = T->alignunit, t = F->taildim, T2 = NT;
    // A stage with one panel runs on one work area, otherwise each task has its own.
    const int64_t Pp = F->numpushpanel == 1 ? 1 : T2, Pd = F->numdenpanel == 1 ? 1 : T2;
    int64_t mx3 = n > nw ? n : nw, mx2 = mx3;
    if (e > mx3) mx3 = e;
    int64_t a1 = (int64_t)n + nw + 2 * T2;
    int64_t a2 = Pp * mx3 + 2 * Pp + (2 * Pp + 2) * (nv + 1) + 2 * T2 + 1;
    // The two alternatives are the needs of stages that reuse the same space, so the larger one
    // counts.
    F->iworksize = 2 * (int64_t)m + (a1 > a2 ? a1 : a2);
    int64_t d1 = Pp * (m + mx2);
    int64_t inner = t * (t + 1) / 2 + 2 * u;
    if ((int64_t)n + nw > inner) inner = (int64_t)n + nw;
    // Each task in the dense stage gets a square of the longest block tail, R by R, and a vector
    // of length m.
    int64_t d2 = F->denblkvals + F->numtailcol + n + 2 * u + inner + Pd * ((int64_t)R * R + m + 2 * u);
    F->dworksize = d1 > d2 ? d1 : d2;
    SYSENV_ASSERT(sys, F->iworksize >= 0 && F->dworksize >= 0);
    // Added on top of the maximum, because these vectors stay alive through the stages.
    F->dworksize += n + F->awnnz + F->aunnz + F->avnnz;
  }
  SYSENV_FREE(sys, rc);
  F->dupof = dup;
  SYSENV_FREE(sys, keep);
  ipfac_fg_renumber(F, acol, perm);
  const uint32_t order[] = {12, 4, 6, 7, 8, 9, 10};
  const bigint *vals[] = {&pc.c12, &pc.c4, &pc.c6, &pc.c7, &pc.c8, &pc.c9, &pc.c10};
  for (int32_t i = 0; i < 7; i++) ipfac_setstatcount(F, order[i], vals[i]);
  return status;
}

// ---------------------------------------------------------------------------
// Precomputed column groups.
// ---------------------------------------------------------------------------

void ipfac_fg_pcaddcolumn(void *data, int32_t H, int32_t base, double *column) {
  ipfac_fgpcrec &R = *static_cast<ipfac_fgpcrec *>(data);
  // Callback that adds a finished work column to the stored values of column H of the current
  // group. column is indexed from row base on.
  for (int64_t p = R.wpos[H]; p < R.wpos[H] + R.cnt[H]; p++) {
    double &v = column[R.rowsub[p] - base];
    R.val[p] += v;
    // The work column goes back to zero at the positions read, so it can be used for the next
    // column.
    v = 0.0;
  }
}

void ipfac_fg_pcaddblock(void *data, int32_t flag, int32_t ncols, int32_t nrows, int32_t ld, const int32_t *rows,
                         double *block, double *scratch) {
  ipfac_fgpcrec &R = *static_cast<ipfac_fgpcrec *>(data);
  const mathenv *T = R.math;
  SYSENV_ASSERT(R.sys, flag != 0);
  // Adds a lower triangular dense block to the stored columns. Column i belongs to matrix column
  // rows[i] and counts from its diagonal, place i * ld + i, so nrows - i entries are added.
  for (int32_t i = 0; i < ncols; i++) {
    const int32_t H = rows[i];
    const int64_t p = R.wpos[H];
    // scratch needs no clearing: the scatter sets all positions of column H, and the block's rows
    // have to be among them.
    T->dsctr(R.cnt[H], R.val + p, R.rowsub + p, scratch);
    T->daxpyi(nrows - i, block + (int64_t)i * ld + i, rows + i, scratch, 1.0);
    T->dgthr(R.cnt[H], scratch, R.val + p, R.rowsub + p);
  }
}

namespace {

// The pattern walk of one group: cnt[r] rows of column r of the group's
// lower product; with out set they are written from wpos[r] on.
void pcwalk(ipfac *F, const spmat *acol, int32_t count, const int32_t *cols, const int32_t *uniq, int32_t *cnt,
            int32_t *out, const int64_t *wpos, int32_t *mark, int64_t marklen, int64_t used, int64_t size,
            int32_t *pool) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  // Larger than all vector numbers, so it can end the lists.
  const int32_t none = n + nw + 2 * e;
  SYSENV_ASSERT(sys, size >= used + 2 * ((int64_t)m + n + nw + e) && marklen >= m);
  int32_t *head = pool + used, *next = head + m, *pos = next + n + nw + e;
  for (int32_t r = 0; r < m; r++) head[r] = none;
  for (int32_t i = 0; i < count; i++) {
    int32_t c = cols[i];
    SYSENV_ASSERT(sys, c >= 0 && c < n);
    // Columns start in the bucket of their first row. One without entries of its own is
    // represented by its parent from the start.
    if (uniq[c] > 0 && collen(acol, c) > 0) {
      int32_t r0 = acol->sub[acol->beg[c]];
      pos[c] = 0;
      next[c] = head[r0];
      head[r0] = c;
    }
  }
  for (int32_t r = 0; r < m; r++) {
    const int32_t first = head[r];
    head[r] = none;
    if (first == none) {
      cnt[r] = 0;
      continue;
    }
    int32_t *dst = out ? out + wpos[r] : nullptr;
    // A single column needs no marks: its remaining rows are already the pattern.
    if (next[first] == none) {
      cnt[r] = collen(acol, first) - pos[first];
      if (dst) memcpy(dst, acol->sub + acol->beg[first] + pos[first], sizeof(int32_t) * (size_t)cnt[r]);
    } else {
      int32_t u = 0;
      for (int32_t c = first; c != none; c = next[c]) {
        const int32_t *rows = acol->sub + acol->beg[c];
        // Union of the remaining rows of the bucket's columns, in order of first appearance and
        // therefore not sorted.
        for (int32_t p = pos[c]; p < collen(acol, c); p++)
          if (!mark[rows[p]]) {
            mark[rows[p]] = 1;
            if (dst) dst[u] = rows[p];
            u++;
          }
      }
      for (int32_t c = first; c != none; c = next[c]) {
        const int32_t *rows = acol->sub + acol->beg[c];
        // Unmarks by the same walk, which costs less than clearing all m marks per row.
        for (int32_t p = pos[c]; p < collen(acol, c); p++) mark[rows[p]] = 0;
      }
      cnt[r] = u;
    }
    // Advance the bucket's columns; each moves to a later row or drops out.
    for (int32_t c = first; c != none;) {
      const int32_t nx = next[c];
      pos[c] += 1;
      // Behind uniq[c] the parent has the same rows, so the column can drop out without losing
      // entries of the pattern.
      if (pos[c] < collen(acol, c) && pos[c] < uniq[c]) {
        int32_t r1 = acol->sub[acol->beg[c] + pos[c]];
        next[c] = head[r1];
        head[r1] = c;
      }
      c = nx;
    }
  }
}

}  // namespace

// Finds sets of columns with equal grpkey that cause a large share of the work and forms the lower
// triangle of their product once, with unit weights. The first pass selects groups and counts
// pattern entries, the second fills pattern and values group by group. total is the estimate for
// the whole push; c4 gets the cost of the groups. Returns 0 or a non-zero status.
int32_t ipfac_fg_pcgroups(ipfac *F, const int32_t *grpkey, const int32_t *colmark, const spmat *acol,
                          const spmat *arow, const int32_t *perm, const bigint *total, bigint *c4) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair, NT = F->numtasks;
  const int64_t nv2 = (int64_t)n + nw, u = T->alignunit;
  double t85;
  sysenv_timezero(&t85);
  ipfac_timerstart(F, &t85);
  int64_t markl = (int64_t)NT * nv2 > m ? (int64_t)NT * nv2 : m;
  int64_t help = 9 * nv2 + 2 * (int64_t)m + 1 > 4 * nv2 + 2 * (int64_t)m ? 9 * nv2 + 2 * (int64_t)m + 1
                                                                         : 4 * nv2 + 2 * (int64_t)m;
  // Room for the fixed arrays of this method and, behind them, the largest scratch that the
  // helpers ask for, with one int for alignment.
  const int64_t SA = 3 * (int64_t)m + 4 * (int64_t)n + 2 * (int64_t)nw + markl + help + 1;
  int32_t *gptr = SYSENV_ALLOC(sys, int32_t, (int64_t)n + 1);
  int32_t *gcol = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *pool = SYSENV_ALLOC(sys, int32_t, SA);
  int32_t status = 0;
  if (!gptr || !gcol || !pool) status = 1;
  int32_t ngrp = 0;
  int64_t used = 0;
  int64_t *rowtot = nullptr;
  int32_t *cnt = nullptr, *keys = nullptr, *scol = nullptr, *uniq = nullptr, *parent = nullptr, *mark = nullptr;
  if (status == 0) {
    rowtot = ipfac_fg_carve64(F, m, &used, SA, pool);
    cnt = pool + used;
    keys = cnt + m;
    scol = keys + n;
    uniq = scol + n;
    parent = uniq + nv2;
    mark = parent + nv2;
    used += (int64_t)m + 2 * (int64_t)n + 2 * nv2 + markl;
    for (int32_t r = 0; r < m; r++) rowtot[r] = cnt[r] = 0;
    memset(mark, 0, sizeof(int32_t) * (size_t)markl);
    int32_t nl = 0;
    for (int32_t j = 0; j < n; j++)
      if (colmark[j] != 1) keys[nl] = grpkey[j], scol[nl] = j, nl++;
    // Brings equal keys together, with the column numbers carried along; the loop below then sees
    // each key as one run.
    sort_int32key(sys, nl, keys, scol, used, SA, pool);
    bigint thr, runf, four;
    bigint_setint64(&thr, 4 * (int64_t)m);
    gptr[0] = 0;
    int32_t ng = 0;  // columns in groups
    for (int32_t i = 0; i < nl;) {
      int32_t l = i + 1;
      while (l < nl && keys[l] == keys[i]) l++;
      if (l - i >= 2) {
        bigint_zero(&runf);
        for (int32_t k = i; k < l; k++) bigint_addmulint32(&runf, collen(acol, scol[k]), collen(acol, scol[k]) + 1);
        bigint_copy(&four, &runf);
        bigint_mulint32(&four, 4);
        // A run must make up at least a quarter of the total and cost more than 4 m. For m = 100
        // and total 10000, cost 2600 passes (10400 >= 10000, 2600 > 400) and cost 2400 does not.
        if (bigint_compare(&four, total) >= 0 && bigint_compare(&runf, &thr) > 0) {
          bigint_add(c4, &runf);
          ipfac_fg_sharedtails(F, acol, l - i, scol + i, uniq, parent, used, SA, pool);
          // Counts without writing; the sums over the groups give the size of each stored column.
          pcwalk(F, acol, l - i, scol + i, uniq, cnt, nullptr, nullptr, mark, markl, used, SA, pool);
          for (int32_t r = 0; r < m; r++) rowtot[r] += cnt[r];
          for (int32_t k = i; k < l; k++) gcol[ng++] = scol[k];
          gptr[++ngrp] = ng;
        }
      }
      i = l;
    }
  }
  if (status == 0 && ngrp == 0) {
    SYSENV_FREE(sys, gptr);
    SYSENV_FREE(sys, gcol);
  }
  if (status == 0 && ngrp > 0) {
    F->numpcgrp = ngrp;
    // Given to the object before further allocations, so freeplan releases them even if this
    // set-up fails.
    F->pcgrpptr = gptr;
    F->pcgrpcol = gcol;
    gptr = gcol = nullptr;
    int64_t pcnnz = 0;
    for (int32_t r = 0; r < m; r++) pcnnz += rowtot[r];
    int64_t *colbeg = SYSENV_ALLOC(sys, int64_t, (int64_t)m + 1);
    int32_t *rowsub = SYSENV_ALLOC(sys, int32_t, pcnnz);
    int32_t *tag = SYSENV_ALLOC(sys, int32_t, pcnnz);
    double *val = T->callocdbl(T, __FILE__, __LINE__, pcnnz);
    int32_t *scols = SYSENV_ALLOC(sys, int32_t, nv2);
    int32_t *scnt = SYSENV_ALLOC(sys, int32_t, nv2);
    int32_t *spair = SYSENV_ALLOC(sys, int32_t, 2 * nv2);
    int32_t *pan1 = SYSENV_ALLOC(sys, int32_t, (int64_t)m + 1);
    int32_t *pan2 = SYSENV_ALLOC(sys, int32_t, (int64_t)m + 1);
    double *wts = T->allocdbl(T, __FILE__, __LINE__, n);
    int64_t *rc = SYSENV_ALLOC(sys, int64_t, m);
    if (!colbeg || (pcnnz > 0 && (!rowsub || !tag || !val)) || (nv2 > 0 && (!scols || !scnt || !spair)) || !pan1 ||
        !pan2 || !wts || (m > 0 && !rc))
      status = 1;
    if (status == 0) {
      T->dfill64(n, wts, 1, 1.0);
      colbeg[0] = 0;
      for (int32_t r = 0; r < m; r++) colbeg[r + 1] = colbeg[r] + rowtot[r];
      // Within a matrix column the groups follow one another, each in its own range, even where
      // their rows coincide.
      for (int32_t r = 0; r < m; r++) rowtot[r] = colbeg[r];  // now the write positions
      SYSENV_ASSERT(sys, SA >= used + m + 4 * nv2 + 4 * (int64_t)e);
      // Holds pointers to cnt and rowtot, not copies, so the callbacks see the counts and
      // positions of whichever group is current.
      ipfac_fgpcrec rec{sys, T, cnt, rowsub, rowtot, val};
      int64_t mx2 = n > nw ? n : nw, mx3 = mx2 > e ? mx2 : e;
      const int64_t nv = nv2 + 2 * (int64_t)e;
      for (int32_t g = 0; g < ngrp; g++) {
        const int32_t *gc = F->pcgrpcol + F->pcgrpptr[g];
        const int32_t gn = F->pcgrpptr[g + 1] - F->pcgrpptr[g];
        ipfac_fg_sharedtails(F, acol, gn, gc, uniq, parent, used, SA, pool);
        // Repeated because cnt holds the counts of one group at a time; this time the rows are
        // written as well.
        pcwalk(F, acol, gn, gc, uniq, cnt, rowsub, rowtot, mark, markl, used, SA, pool);
        if (status == 0) {
          int32_t nsub, maxc, R;
          int64_t sumE, suma;
          bigint flopsD;
          // Stricter in columns than the plan itself (32 instead of 16), but a tail of one row is
          // enough.
          ipfac_fg_denseblocks(F, acol, gn, gc, 32, 1, &nsub, scols, scnt, spair, &maxc, &R, &sumE, &suma, &flopsD,
                               used, SA, pool);
          // There is no trailing block here, so the rest after the dense blocks is the sparse
          // push.
          ipfac_fg_rowflops(F, acol, gn, gc, nsub, scols, scnt, spair, 0, 0, nullptr, nullptr, rc);
          int32_t np = panels(F, rc, 2 * NT, pan1);
          const int64_t P = np == 1 ? 1 : NT;
          double rest = 0.0;
          for (int32_t r = 0; r < m; r++) rest += (double)rc[r];
          sysenv_printf(sys, "push_num_blks: %d flops: %e %e\n", nsub, bigint_todouble(&flopsD), rest);
          int64_t i1 = sumE + nv2 + 2 * (int64_t)NT;
          int64_t i2 = P * mx3 + 2 * P + (2 * P + 2) * (nv + 1) + 2 * (int64_t)NT + 1;
          const int64_t iw = nv2 + 3 * (int64_t)m + 1 + (i1 > i2 ? i1 : i2);
          int64_t d1 = P * (m + mx2);
          int64_t d2 = n + suma + 2 * u + (2 * u > nv2 ? 2 * u : nv2) + (int64_t)NT * ((int64_t)R * R + m + 2 * u);
          const int64_t dw = d1 > d2 ? d1 : d2;
          SYSENV_ASSERT(sys, iw >= 0 && dw >= 0);
          int32_t *iwork = SYSENV_ALLOC(sys, int32_t, iw);
          double *dwork = T->allocdbl(T, __FILE__, __LINE__, dw);
          if (!iwork || (dw > 0 && !dwork)) status = 1;
          if (status == 0) {
            double el;
            sysenv_timezero(&el);
            // Sparse part of the group: ipfac_fg_pcaddcolumn puts the finished columns into the
            // stored values.
            status = ipfac_pushnumcols(F, wts, nullptr, acol, arow, nullptr, nullptr, nullptr, perm, gn, gc, np,
                                       pan1, nsub, scols, scnt, spair, 0, nullptr, nullptr, &rec,
                                       ipfac_fg_pcaddcolumn, &el, 0, iw, iwork, 0, dw, dwork);
            F->tinfcount[9] += 1;
            ipfac_timeradd(F, &F->tinf[9], &el);
          }
          if (status == 0 && nsub > 0) {
            int64_t doff = 0;
            double *data;
            T->bufslice(T, __FILE__, __LINE__, &doff, 0, dwork, suma, &data);
            int32_t *sign = iwork;
            int32_t *rl = iwork + nv2;
            int64_t ncol = 0, ro = 0, dofs = 0;
            for (int32_t b = 0; b < nsub; b++) {
              int32_t E = spair[2 * ncol] - spair[2 * ncol + 1];
              vecpat p0 = pattern(F, acol, scols[ncol]);
              memcpy(rl + ro, p0.rows + p0.len - E, sizeof(int32_t) * (size_t)E);
              ro += E;
              for (int32_t i = 0; i < scnt[b]; i++, ncol++) {
                int32_t a = spair[2 * ncol], f = a - spair[2 * ncol + 1], c = scols[ncol];
                // Unit weights, so each column enters with a positive sign.
                sign[ncol] = 1;
                // Leading zeros fill the column up to its stored height; the true values follow at
                // the end. A height of 50 with tail 47 gets 3 zeros.
                T->dzero(a - f, data + dofs, 1);
                T->dscalcopy64(f, acol->val + acol->end[c] - f, 1, data + dofs + (a - f), 1, 1.0);
                dofs += a;
              }
            }
            SYSENV_ASSERT(sys, dofs == suma && doff <= dw);
            int64_t iu = nv2 + ro;
            // The row counts are needed just for the panels, so the dense push may take their
            // space as scratch from this offset.
            const int64_t rcoff = iu;
            SYSENV_ASSERT(sys, iw >= iu + 2 * (int64_t)m + 1);
            int64_t *drc = ipfac_fg_carve64(F, m, &iu, iw, iwork);
            blockrowcounts(m, nsub, scnt, spair, rl, drc);
            int32_t nd = panels(F, drc, NT, pan2);
            double tt[5];
            status = ipfac_pushdenseblks(F, nsub, scnt, spair, sign, rl, data, nd, pan2, 0, 0, nullptr, nullptr,
                                         nullptr, nullptr, 0, nullptr, &rec, ipfac_fg_pcaddblock, &tt[0], &tt[1],
                                         &tt[2], &tt[3], &tt[4], rcoff, iw, iwork, doff, dw, dwork);
          }
          SYSENV_FREE(sys, iwork);
          T->freedbl(T, __FILE__, __LINE__, &dwork);
        }
        for (int32_t r = 0; r < m; r++) {
          // Entries are tagged with the first column of their group, which tells apart the groups
          // inside a matrix column.
          for (int64_t p = rowtot[r]; p < rowtot[r] + cnt[r]; p++) tag[p] = gc[0];
          // Moved on after the values are in place, because the callbacks use rowtot as the start
          // of the current group.
          rowtot[r] += cnt[r];
        }
      }
    }
    // Stored also after a failed allocation, so ownership is clear and the next freeplan can
    // release them.
    F->pccolbeg = colbeg;
    F->pcrowsub = rowsub;
    F->pcval = val;
    F->pcgrptag = tag;
    SYSENV_FREE(sys, scols);
    SYSENV_FREE(sys, scnt);
    SYSENV_FREE(sys, spair);
    SYSENV_FREE(sys, pan1);
    SYSENV_FREE(sys, pan2);
    T->freedbl(T, __FILE__, __LINE__, &wts);
    SYSENV_FREE(sys, rc);
  }
  // Null if the object took them over, otherwise these are the arrays of a set-up that stopped
  // before that.
  SYSENV_FREE(sys, gptr);
  SYSENV_FREE(sys, gcol);
  SYSENV_FREE(sys, pool);
  ipfac_timercount(F, 85, &t85);
  return status;
}
