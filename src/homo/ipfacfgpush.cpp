// First-generation formation of M: the parallel push of numeric columns and
// the parallel dense block pass.
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/mathenv.h"

// Builds the lower part of M in work memory and hands the pieces to consumer callbacks. One entry
// point splits the pivot columns into blocks: a worker takes blocks in ascending order, adds the
// scaled vectors that meet a pivot into a dense column and passes that on. The other forms
// trapezoids from dense vectors through matrix kernels, then a packed trailing triangle from
// sparse weighted vectors. The shared records are filled before the threads start, and workers
// write to their own slices, status words or packed columns.
void ipfac_timeelapsed(ipfac *F, double *out, const double *end, const double *start) {
  if (F->iparam[2] > 0) sysenv_timediff(F->sys, out, end, start);
}

// Takes count 64-bit integers out of a pool of 32-bit words and moves *used past them; *used and
// size count 32-bit words.
int64_t *ipfac_fg_carve64(ipfac *F, int64_t count, int64_t *used, int64_t size, int32_t *pool) {
  int64_t w = *used;
  if (w < 0) sysenv_fatalerror(F->sys, __FILE__, __LINE__, "%lld\n", (long long)w);
  // One word of padding is enough, because a word address is off by 0 or 4 bytes. With an
  // 8-aligned pool, w = 3 and count = 2 give a = 1, need = 8 and a result at pool + 4.
  int64_t a = (sysenv_ptrtouint(pool + w) % 8) != 0 ? 1 : 0;
  int64_t need = w + a + 2 * count;
  if (need > size)
    sysenv_fatalerror(F->sys, __FILE__, __LINE__, "wisue: %lld deficit: %lld num: %lld\n", (long long)w,
                      (long long)(need - size), (long long)a);
  *used = need;
  return reinterpret_cast<int64_t *>(pool + w + a);
}

namespace {

// Shared state of one push pass.
struct pushrec {
  ipfac *F;
  const double *x, *q;
  const spmat *acol, *arow;
  const double *awval, *avval, *auval;
  // perm[H] is the original row of pivot H. arow and the product row lists are indexed by that
  // row, while the column subscripts hold pivot positions.
  const int32_t *perm;
  const int32_t *blkptr;
  void *cdata;
  ipfac_fgcolfn consumer;
  int32_t nv, maxl, maxd;
  // First pivot the worker has not passed yet; its positions are valid for that pivot.
  int32_t *last;   // [X]
  // Next unused entry of each vector, one copy per worker because workers stand at different
  // pivots. Vectors are numbered as the columns of A, then A W, A V and A U.
  int64_t *pos;    // [X * nv]
  // Where a vector stops acting as a pivot. This can lie before its full end; the entries in
  // between still receive updates.
  int64_t *ends;   // [nv]
  int32_t *lists;  // [X * maxl]
  double *mult;    // [X * maxd]
  double *cols;    // [X * m]
};

// Peels off the four ranges in turn. With n = 10, nw = 4 and e = 3, v = 15 becomes 5, then 1, and
// names column 1 of A V.
inline int64_t fullend(const pushrec &R, int32_t v) {
  const ipfac *F = R.F;
  const int32_t n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  if (v < n) return R.acol->end[v];
  v -= n;
  if (v < nw) return F->awcolbeg[v] + F->awcollen[v];
  v -= nw;
  if (v < e) return F->avcolbeg[v] + F->avcollen[v];
  v -= e;
  return F->aucolbeg[v] + F->aucollen[v];
}

inline int64_t vecbegin(const pushrec &R, int32_t v) {
  const ipfac *F = R.F;
  const int32_t n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  if (v < n) return R.acol->beg[v];
  v -= n;
  if (v < nw) return F->awcolbeg[v];
  v -= nw;
  if (v < e) return F->avcolbeg[v];
  return F->aucolbeg[v - e];
}

// c[sub[p]] += val[p] * t for p in [from, to).
inline void scatteradd(double *c, const int32_t *sub, const double *val, int64_t from, int64_t to, double t) {
  int64_t p = from;
  for (; p + 4 <= to; p += 4) {
    c[sub[p]] += val[p] * t;
    c[sub[p + 1]] += val[p + 1] * t;
    c[sub[p + 2]] += val[p + 2] * t;
    c[sub[p + 3]] += val[p + 3] * t;
  }
  for (; p < to; p++) c[sub[p]] += val[p] * t;
}

// Adds rows H and below of pivot column H to the worker's dense column c. Positions must stand at
// H on entry and are moved past it here. c is not cleared, so the worker's next column relies on
// the consumer leaving it zero.
void formcolumn(pushrec &R, int32_t w, int32_t H) {
  ipfac *F = R.F;
  sysenv *sys = F->sys;
  const int32_t n = F->numcol, nw = F->numwgroup, e = F->numwpair, m = F->numrow;
  int64_t *pos = R.pos + (int64_t)w * R.nv;
  const int64_t *end = R.ends;
  int32_t *list = R.lists + (int64_t)w * R.maxl;
  double *mult = R.mult + (int64_t)w * R.maxd;
  double *c = R.cols + (int64_t)w * m;
  const int32_t r = R.perm[H];
  // Columns of A.
  {
    const spmat *A = R.acol, *B = R.arow;
    int32_t cnt = 0;
    for (int64_t p = B->beg[r]; p < B->end[r]; p++) {
      int32_t j = B->sub[p];
      if (pos[j] >= end[j]) continue;
      if (cnt >= n) sysenv_fatalerror(sys, __FILE__, __LINE__, "list overflow: %d\n", cnt);
      int64_t pj = pos[j];
      // The next entry of column j has to be pivot H, which needs ascending subscripts in pivot
      // order. A mismatch is fatal, as the sums would land in wrong rows.
      if (A->sub[pj] != H)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "ptr[%d]: %lld end: %lld i: %d asub: %d\n", j, (long long)pj,
                          (long long)end[j], H, A->sub[pj]);
      SYSENV_ASSERT(sys, A->beg[j] <= pj && pj < A->end[j]);
      double v = B->val[p];
      double t = R.x[j] * v;
      // The diagonal is added here because the position then moves past H and the scatter starts
      // one entry later. With x[j] = 2 and an entry 3, t = 6 and c[H] grows by 18.
      c[H] += v * t;
      list[cnt] = j;
      mult[cnt] = t;
      cnt++;
      pos[j] = pj + 1;
    }
    for (int32_t i = 0; i < cnt; i++) {
      int32_t j = list[i];
      // Runs to the full end, not to ends[j]. With rows 0, 2, 5, 6 and an end pulled back by 2,
      // pivots 0 and 2 still update rows 5 and 6, but 5 and 6 do not act as pivots.
      scatteradd(c, A->sub, A->val, pos[j], A->end[j], mult[i]);
    }
  }
  // Columns of A W.
  if (nw > 0) {
    int64_t *P = pos + n;
    const int64_t *E = end + n;
    int32_t cnt = 0;
    for (int64_t p = F->awrowbeg[r]; p < F->awrowbeg[r] + F->awrowlen[r]; p++) {
      int32_t k = F->awrowsub[p];
      if (P[k] >= E[k]) continue;
      double v = R.awval[P[k]];
      double t = R.q[k] * v;
      c[H] += v * t;
      list[cnt] = k;
      mult[cnt] = t;
      cnt++;
      P[k] += 1;
    }
    for (int32_t i = 0; i < cnt; i++) {
      int32_t k = list[i];
      scatteradd(c, F->awcolsub, R.awval, P[k], F->awcolbeg[k] + F->awcollen[k], mult[i]);
    }
  }
  // Pairs of A V and A U.
  if (e > 0) {
    // A pair adds u v' + v u', so one side's entry at H multiplies the other side's remaining
    // column. Neither position moves until both scatters are done, or the diagonal would be lost.
    // With u_H = 3 and v_H = 2, both scatters add 6 to c[H], 12 in total.
    int64_t *J = pos + n + nw, *K = pos + n + nw + e;
    const int64_t *EJ = end + n + nw, *EK = end + n + nw + e;
    const int64_t ub = F->aurowbeg[r], ue = ub + F->aurowlen[r];
    const int64_t vb = F->avrowbeg[r], ve = vb + F->avrowlen[r];
    for (int64_t p = ub; p < ue; p++) {
      int32_t k = F->aurowsub[p];
      // The scattered side is tested against its shortened end, the multiplier's side against its
      // full end, so an entry past ends can still serve as multiplier.
      if (J[k] < EJ[k] && K[k] < F->aucolbeg[k] + F->aucollen[k])
        scatteradd(c, F->avcolsub, R.avval, J[k], F->avcolbeg[k] + F->avcollen[k], R.auval[K[k]]);
    }
    for (int64_t p = vb; p < ve; p++) {
      int32_t k = F->avrowsub[p];
      if (K[k] < EK[k] && J[k] < F->avcolbeg[k] + F->avcollen[k])
        scatteradd(c, F->aucolsub, R.auval, K[k], F->aucolbeg[k] + F->aucollen[k], R.avval[J[k]]);
    }
    for (int64_t p = ub; p < ue; p++) {
      int32_t k = F->aurowsub[p];
      if (K[k] < F->aucolbeg[k] + F->aucollen[k] && F->aucolsub[K[k]] == H) K[k] += 1;
    }
    for (int64_t p = vb; p < ve; p++) {
      int32_t k = F->avrowsub[p];
      if (J[k] < F->avcolbeg[k] + F->avcollen[k] && F->avcolsub[J[k]] == H) J[k] += 1;
    }
  }
  R.consumer(R.cdata, H, 0, c);
}

// Forms the pivots of block i after bringing the worker's positions up to the first of them.
// Positions cannot go back, so the blocks one worker receives must ascend.
void pushblock(pushrec &R, int32_t w, int32_t i) {
  ipfac *F = R.F;
  sysenv *sys = F->sys;
  const int32_t n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  const int32_t first = R.blkptr[i], end = R.blkptr[i + 1];
  SYSENV_ASSERT(sys, first >= R.last[w]);
  int64_t *pos = R.pos + (int64_t)w * R.nv;
  const int64_t *E = R.ends;
  // Catch up: move the positions past the rows of the columns skipped.
  for (int32_t L = R.last[w]; L < first; L++) {
    // A worker that finished pivots 0 to 9 and now gets 20 to 29 walks the rows perm[10] to
    // perm[19] here.
    int32_t r = R.perm[L];
    const spmat *B = R.arow;
    for (int64_t p = B->beg[r]; p < B->end[r]; p++) {
      int32_t j = B->sub[p];
      if (pos[j] < E[j]) pos[j] += 1;
    }
    if (nw > 0)
      for (int64_t p = F->awrowbeg[r]; p < F->awrowbeg[r] + F->awrowlen[r]; p++) {
        int32_t k = n + F->awrowsub[p];
        if (pos[k] < E[k]) pos[k] += 1;
      }
    if (e > 0) {
      for (int64_t p = F->aurowbeg[r]; p < F->aurowbeg[r] + F->aurowlen[r]; p++) {
        int32_t k = F->aurowsub[p];
        int64_t &P = pos[n + nw + e + k];
        // Pair positions run on to the full end, unlike those of A and A W, because formcolumn
        // reads entries past ends as multipliers.
        if (P < F->aucolbeg[k] + F->aucollen[k]) P += 1;
      }
      for (int64_t p = F->avrowbeg[r]; p < F->avrowbeg[r] + F->avrowlen[r]; p++) {
        int32_t k = F->avrowsub[p];
        int64_t &P = pos[n + nw + k];
        if (P < F->avcolbeg[k] + F->avcollen[k]) P += 1;
      }
    }
  }
  // An empty block still records the catch-up, or its rows would be counted twice.
  R.last[w] = end > first ? end : first;
  for (int32_t H = first; H < end; H++) formcolumn(R, w, H);
}

}  // namespace

void ipfac_pushnumcolsjob(int32_t worker, int32_t first, int32_t end, void *data) {
  pushrec &R = *static_cast<pushrec *>(data);
  for (int32_t i = first; i < end; i++) pushblock(R, worker, i);
}

int32_t ipfac_pushnumcols(ipfac *F, const double *x, const double *q, const spmat *acol, const spmat *arow,
                          const double *awval, const double *avval, const double *auval, const int32_t *perm,
                          int32_t nactive, const int32_t *active, int32_t nblk, const int32_t *blkptr,
                          int32_t ngrp, const int32_t *grpidx, const int32_t *grpsize, const int32_t *grppair,
                          int32_t nsingle, const int32_t *singleidx, const int32_t *singlepair, void *cdata,
                          ipfac_fgcolfn consumer, double *elapsed, int64_t iused, int64_t icap, int32_t *ibuf,
                          int64_t dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  sysenv_timezero(elapsed);
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  if (m <= 0) return 0;
  SYSENV_ASSERT(sys, iused >= 0 && icap >= iused && dused >= 0 && dcap >= dused);
  double t0;
  sysenv_timezero(&t0);
  ipfac_timerstart(F, &t0);
  // A single block needs the work space of one worker; otherwise the space is sized for numtasks,
  // even when no pool exists and the blocks run serially.
  const int32_t X = nblk == 1 ? 1 : F->numtasks;
  pushrec R{};
  R.F = F;
  R.x = x;
  R.q = q;
  R.acol = acol;
  R.arow = arow;
  R.awval = awval;
  R.avval = avval;
  R.auval = auval;
  R.perm = perm;
  R.blkptr = blkptr;
  R.cdata = cdata;
  R.consumer = consumer;
  R.nv = n + nw + 2 * e;
  R.maxl = n > nw ? n : nw;
  if (e > R.maxl) R.maxl = e;
  // Pairs read their multipliers straight from the value arrays, so e plays no part in maxd.
  R.maxd = n > nw ? n : nw;
  int64_t used = iused;
  if (used + 2 * (int64_t)X > icap)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "wisue: %lld deficit: %lld num: %lld\n", (long long)used,
                      (long long)(used + 2 * (int64_t)X - icap), 0LL);
  R.last = ibuf + used;
  memset(R.last, 0, sizeof(int32_t) * 2 * (size_t)X);
  used += 2 * (int64_t)X;
  R.pos = ipfac_fg_carve64(F, (int64_t)X * R.nv, &used, icap, ibuf);
  R.ends = ipfac_fg_carve64(F, R.nv, &used, icap, ibuf);
  // Vectors start exhausted and the active ones are then reopened, so a vector missing from active
  // contributes nothing.
  for (int32_t v = 0; v < R.nv; v++) R.pos[v] = R.ends[v] = fullend(R, v);
  for (int32_t i = 0; i < nactive; i++) {
    int32_t v = active[i];
    SYSENV_ASSERT(sys, v >= 0 && v < R.nv);
    R.pos[v] = vecbegin(R, v);
  }
  // Copied after the active positions are set and before the threads start, so the workers begin
  // from the same state.
  for (int32_t w = 1; w < X; w++) memcpy(R.pos + (int64_t)w * R.nv, R.pos, sizeof(int64_t) * (size_t)R.nv);
  int64_t k = 0;
  // k runs on across the groups because grpidx and grppair are concatenated. A pair (7, 3) pulls
  // the vector's end back by 4.
  for (int32_t g = 0; g < ngrp; g++)
    for (int32_t i = 0; i < grpsize[g]; i++, k++) R.ends[grpidx[k]] -= grppair[2 * k] - grppair[2 * k + 1];
  for (int32_t i = 0; i < nsingle; i++) R.ends[singleidx[i]] -= singlepair[2 * i + 1];
  int64_t lneed = used + (int64_t)X * R.maxl;
  if (lneed > icap)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "wisue: %lld deficit: %lld num: %lld\n", (long long)used,
                      (long long)(lneed - icap), 0LL);
  SYSENV_ASSERT(sys, dcap - dused >= (int64_t)X * (m + R.maxd));
  R.lists = ibuf + used;
  R.mult = dbuf + dused;
  R.cols = R.mult + (int64_t)X * R.maxd;
  T->dzero((int64_t)m * X, R.cols, 1);
  if (X == 1 || !F->pool) {
    for (int32_t i = 0; i < nblk; i++) pushblock(R, 0, i);
  } else {
    threading_setschedule(F->pool, THREADING_DYNAMIC, 1);
    threading_run(F->pool, ipfac_pushnumcolsjob, &R, 0, nblk);
  }
  ipfac_timeelapsed(F, elapsed, nullptr, &t0);
  return 0;
}

// ---------------------------------------------------------------------------
// Dense block pass.
// ---------------------------------------------------------------------------

namespace {

struct denserec {
  ipfac *F;
  int32_t ngrp;
  const int32_t *grpsize, *vecpair, *sign, *rowlist;
  const double *data;
  const int32_t *rowblk;
  // Set to 1 by a worker whose kernel failed; it then skips its remaining blocks while the others
  // carry on.
  int32_t *flags;      // [numtasks]
  int32_t *kstatus;    // [numtasks] kernel status words, the first error of each worker
  double *slices;
  int64_t slicelen;
  void *cdata;
  ipfac_fgblkfn consumer;
  // Phase 2.
  int32_t n2, c;
  const double *weight;
  const int32_t *pair2, *idx2;
  const double *val2;
  const int32_t *colblk;
  double *P;
};

// Forms, group by group, the columns of the signed sum of d d' that fall in row block i. s, h and
// g walk the values, the row lists and the vectors, so a group that misses the block must still
// advance them.
void denseblock(denserec &R, int32_t w, int32_t i) {
  ipfac *F = R.F;
  const mathenv *T = F->math;
  if (R.flags[w] != 0) return;
  const int32_t first = R.rowblk[i], end = R.rowblk[i + 1];
  int32_t st;
  T->statusinit(T, 0, &st);
  int64_t s = 0, h = 0;
  int32_t g = 0;
  double *W = R.slices + (int64_t)w * R.slicelen;
  for (int32_t j = 0; j < R.ngrp && R.flags[w] == 0; j++) {
    const int32_t l = R.grpsize[j];
    if (l <= 0) continue;
    const int32_t len = R.vecpair[2 * g];
    const int32_t *rows = R.rowlist + h;
    h += len;
    int32_t o = 0;
    while (o < len && rows[o] < first) o++;
    int32_t t = o;
    while (t < len && rows[t] < end) t++;
    if (o == t) {
      for (int32_t v = 0; v < l; v++) s += R.vecpair[2 * (g + v)];
      g += l;
      continue;
    }
    const int32_t nr = len - o, nk = t - o;
    T->dgezero(T, nr, nk, W, nr);
    int32_t v = 0;
    while (v < l) {
      const int32_t L = R.vecpair[2 * (g + v)];
      const int32_t sg = R.sign[g + v] == 1 ? 1 : -1;
      // Neighbouring vectors of equal length and sign form one L by k matrix for a single kernel
      // call. A sign other than 1 counts as -1.
      int32_t k = 1;
      while (v + k < l && R.vecpair[2 * (g + v + k)] == L && (R.sign[g + v + k] == 1 ? 1 : -1) == sg) k++;
      const double *D = R.data + s;
      // A vector covers the last L rows, so it meets the block only if L exceeds the nr - nk rows
      // below. With nr = 8, nk = 3 and L = 6, mn = 6 and qq = 1: a 1 by 1 triangle at W(2,2) and a
      // 5 by 1 rectangle from row 3.
      if (L > nr - nk) {
        const int32_t mn = L < nr ? L : nr;
        const int32_t qq = mn - (nr - nk);
        const double sigma = (double)sg;
        T->dsyrk(T, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, qq, k, sigma, D + (L - mn), L, 1.0,
                 W + (nr - mn) + (int64_t)(nr - mn) * nr, nr, &st);
        if (nr > nk)
          T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, nr - nk, qq, k, sigma, D + (L - mn + qq), L,
                   D + (L - mn), L, 1.0, W + nk + (int64_t)(nr - mn) * nr, nr, &st);
      }
      s += (int64_t)L * k;
      v += k;
    }
    g += l;
    int32_t ks = T->statusget(T, &st);
    if (ks != 0) {
      R.flags[w] = 1;
      if (R.kstatus[w] == 0) R.kstatus[w] = ks;
    } else {
      // The last numrow doubles of the slice are the consumer's scratch. They lie clear of W
      // because slicelen is dmax * dmax + m + 2.
      R.consumer(R.cdata, 1, nk, nr, nr, rows + o, W, W + (int64_t)R.slicelen - F->numrow);
    }
  }
}

// Blocks own disjoint packed columns, so workers share P without locks. Subscripts must ascend, as
// the entries after i are taken to lie below the diagonal.
void packedblock(denserec &R, int32_t k) {
  const int32_t first = R.colblk[k], end = R.colblk[k + 1];
  const int64_t c = R.c;
  int64_t off = 0;
  for (int32_t j = 0; j < R.n2; j++) {
    // e is the vector's length and f the number of leading entries that may act as columns; the
    // entries from f on are updated as rows.
    const int32_t e = R.pair2[2 * j], f = R.pair2[2 * j + 1];
    const int32_t *idx = R.idx2 + off;
    const double *val = R.val2 + off;
    const double r = R.weight[j];
    int32_t g = 0;
    while (g < f && idx[g] < first) g++;
    int32_t h = g;
    while (h < f && idx[h] < end) h++;
    for (int32_t i = g; i < h; i++) {
      const int64_t w = idx[i];
      const double u = r * val[i];
      // With c = 4 and w = 2 the offset is 8 - 1 - 2 = 5, so col[2] is P[7], right after columns
      // of 4 and 3 entries.
      double *col = R.P + w * c - w * (w - 1) / 2 - w;  // col[row] is P(row, w)
      col[w] += val[i] * u;
      for (int32_t p = i + 1; p < e; p++) col[idx[p]] += val[p] * u;
    }
    off += e;
  }
}

}  // namespace

void ipfac_pushdenseblksjob(int32_t worker, int32_t first, int32_t end, void *data) {
  denserec &R = *static_cast<denserec *>(data);
  for (int32_t i = first; i < end; i++) denseblock(R, worker, i);
}

void ipfac_pushpackedjob(int32_t, int32_t first, int32_t end, void *data) {
  denserec &R = *static_cast<denserec *>(data);
  for (int32_t k = first; k < end; k++) packedblock(R, k);
}

// The double work must hold need doubles from used: fatal with the sizes.
static void checkdwork(ipfac *F, int64_t used, int64_t need, int64_t cap) {
  if (used < 0 || used + need > cap)
    sysenv_fatalerror(F->sys, __FILE__, __LINE__, "dwisue: %lld deficit: %lld num: %lld\n", (long long)used,
                      (long long)(used + need - cap), (long long)need);
}

// Phase 1 serves the vector groups and phase 2 the packed vectors; a zero count skips its phase.
// Both take double space from dused, since phase 1 is finished with it by then. A kernel status
// from phase 1 is returned after phase 2 has run.
int32_t ipfac_pushdenseblks(ipfac *F, int32_t ngrp, const int32_t *grpsize, const int32_t *vecpair,
                            const int32_t *sign, const int32_t *rowlist, const double *data, int32_t nrowblk,
                            const int32_t *rowblk, int32_t n2, int32_t c, const double *weight,
                            const int32_t *pair2, const int32_t *idx2, const double *val2, int32_t ncolblk,
                            const int32_t *colblk, void *cdata, ipfac_fgblkfn consumer, double *ttotal,
                            double *tphase1, double *tother1, double *tother2, double *tphase2, int64_t iused,
                            int64_t icap, int32_t *ibuf, int64_t dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, NT = F->numtasks;
  double *times[] = {ttotal, tphase1, tother1, tother2, tphase2};
  for (double *t : times) sysenv_timezero(t);
  double t0, t1;
  sysenv_timezero(&t0);
  sysenv_timezero(&t1);
  ipfac_timerstart(F, &t0);
  int32_t status = 0;
  denserec R{};
  R.F = F;
  R.cdata = cdata;
  R.consumer = consumer;
  if (ngrp > 0) {
    ipfac_timerstart(F, &t1);
    SYSENV_ASSERT(sys, iused >= 0 && icap - iused >= 2 * (int64_t)NT);
    const int32_t X = nrowblk == 1 ? 1 : NT;
    R.kstatus = ibuf + iused;
    R.flags = ibuf + iused + NT;
    memset(R.kstatus, 0, sizeof(int32_t) * (size_t)NT);
    memset(R.flags, 0, sizeof(int32_t) * (size_t)NT);
    int64_t dmax = 0, g = 0;
    for (int32_t j = 0; j < ngrp; j++) {
      if (grpsize[j] > 0 && vecpair[2 * g] > dmax) dmax = vecpair[2 * g];
      g += grpsize[j];
    }
    R.slicelen = dmax * dmax + m + 2;
    checkdwork(F, dused, (int64_t)X * R.slicelen + 1, dcap);
    int64_t off = dused;
    T->bufslice(T, __FILE__, __LINE__, &off, 0, dbuf, (int64_t)X * R.slicelen, &R.slices);
    R.ngrp = ngrp;
    R.grpsize = grpsize;
    R.vecpair = vecpair;
    R.sign = sign;
    R.rowlist = rowlist;
    R.data = data;
    R.rowblk = rowblk;
    if (X == 1 || !F->pool) {
      for (int32_t i = 0; i < nrowblk; i++) denseblock(R, 0, i);
    } else {
      threading_setschedule(F->pool, THREADING_DYNAMIC, 1);
      threading_run(F->pool, ipfac_pushdenseblksjob, &R, 0, nrowblk);
    }
    // The lowest-numbered worker with a flag decides the status.
    for (int32_t w = 0; w < NT && status == 0; w++)
      if (R.flags[w] != 0) status = R.kstatus[w] != 0 ? R.kstatus[w] : MATHENV_ST_BLAS;
    ipfac_timeelapsed(F, tphase1, nullptr, &t1);
  }
  if (n2 > 0) {
    ipfac_timerstart(F, &t1);
    const int64_t plen = (int64_t)c * (c + 1) / 2;
    checkdwork(F, dused, plen + m + 2, dcap);
    int64_t off = dused;
    T->bufslice(T, __FILE__, __LINE__, &off, 0, dbuf, plen, &R.P);
    T->dzero(plen, R.P, 1);
    R.n2 = n2;
    R.c = c;
    R.weight = weight;
    R.pair2 = pair2;
    R.idx2 = idx2;
    R.val2 = val2;
    R.colblk = colblk;
    if (ncolblk != 1 && NT != 1 && F->pool) {
      threading_setschedule(F->pool, THREADING_DYNAMIC, 1);
      threading_run(F->pool, ipfac_pushpackedjob, &R, 0, ncolblk);
    } else {
      for (int32_t k = 0; k < ncolblk; k++) packedblock(R, k);
    }
    SYSENV_ASSERT(sys, iused >= 0 && icap - iused >= c);
    int32_t *rows = ibuf + iused;
    // The triangle belongs to the last c rows: m = 10 and c = 3 give 7, 8, 9. These integers
    // overwrite the flags of phase 1, already condensed into status.
    for (int32_t j = 0; j < c; j++) rows[j] = m - c + j;
    double *scratch;
    T->bufslice(T, __FILE__, __LINE__, &off, 0, dbuf, m, &scratch);
    consumer(cdata, 0, c, c, c, rows, R.P, scratch);
    ipfac_timeelapsed(F, tphase2, nullptr, &t1);
  }
  ipfac_timeelapsed(F, ttotal, nullptr, &t0);
  return status;
}
