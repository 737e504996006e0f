// The L1 reformulation of the simplex problem: a pair of rows that says
// |beta - alpha r| <= t for a unit column t (in no other row) and a column
// r without cost is replaced by the two parts w+ >= 0 and w- <= 0 of
// w = beta - alpha r, with costs c_t and -c_t. Each pair removes two rows
// and the column t; r becomes w+ and w-. After the solve the input problem
// comes back and t, r and the pair rows get their values from w.
#include <cmath>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Shrinks a linear problem by finding row pairs that bound an absolute value, and later carries
// the solution of the smaller problem back. The conversion looks for parallel rows of two entries,
// records each accepted pair in the map, builds new arrays and puts them into *lp, while the map
// keeps the input problem. The restore needs that same map and the solved *lp: it copies what was
// kept, computes the pair items, frees the converted arrays and puts the input back. Negative
// marks in the row and column maps show membership of a pair, and new indices replace them, except
// for the pair rows, which stay negative.
enum : int32_t { ROW_P = -6, ROW_Q = -7, COL_T = -8, COL_R = -9 };

bool near1(double v) { return std::fabs(std::fabs(v) - 1.0) < 1e-10; }

// The pair's type 1 to 4 for t with coefficients sp, sq and r with ap, aq
// in rows p, q; 0 when the rows do not bound |w| from above in the way the
// conversion expresses.
int32_t pairtype(double sp, double sq, double ap, double aq, int32_t kp, int32_t kq, double lp, double up,
                 double lq, double uq) {
  // Example of type 1: r - t <= 3 and -r - t <= -3 together say |3 - r| <= t.
  if (sp < 0 && sq < 0 && ap * aq < 0 && kp == LRX_BK_UP && kq == LRX_BK_UP) {
    // The sign tests here and below make beta, later taken as the magnitude of a bound, the true
    // constant of w. A pair for |-3 - r| <= t fails them and is not converted.
    if (ap > 0 ? (up >= 0 && uq <= 0) : (up <= 0 && uq >= 0)) return 1;
    return 0;
  }
  if (sp * sq < 0 && ((ap > 0 && aq > 0) || (ap < 0 && aq < 0))) {
    const bool keys = sp > 0 ? (kp == LRX_BK_LO && kq == LRX_BK_UP) : (kp == LRX_BK_UP && kq == LRX_BK_LO);
    if (!keys) return 0;
    if (ap > 0) return (sp > 0 ? (lp >= 0 && uq >= 0) : (up >= 0 && lq >= 0)) ? 2 : 0;
    return (sp > 0 ? (lp <= 0 && uq <= 0) : (up <= 0 && lq <= 0)) ? 3 : 0;
  }
  if (sp > 0 && sq > 0 && ap * aq < 0 && kp == LRX_BK_LO && kq == LRX_BK_LO) {
    if (ap < 0 ? (lp <= 0 && lq >= 0) : (lp >= 0 && lq <= 0)) return 4;
    return 0;
  }
  return 0;
}

// The coefficient of column j in row i of the row-wise copy (0 if none).
double coef(const spmat *at, int32_t i, int32_t j) {
  // A linear scan is enough, as the callers ask only about rows of two entries.
  for (int64_t p = at->beg[i]; p < at->end[i]; p++)
    if (at->sub[p] == j) return at->val[p];
  return 0.0;
}

void freemaparrays(sysenv *sys, simplex_l1map *map) {
  SYSENV_FREE(sys, map->tcol);
  SYSENV_FREE(sys, map->rcol);
  SYSENV_FREE(sys, map->extra);
  SYSENV_FREE(sys, map->prow);
  SYSENV_FREE(sys, map->qrow);
  SYSENV_FREE(sys, map->rowmap);
  SYSENV_FREE(sys, map->colmap);
  SYSENV_FREE(sys, map->alpha);
  SYSENV_FREE(sys, map->beta);
}

// The arrays of a converted problem, allocated together.
void freeconverted(sysenv *sys, simlp *lp, int64_t **beg, int64_t **end, int32_t **sub, double **val) {
  // Also used on a half-built problem, so the matrices may be null. They are released before the
  // four arrays that a was wrapped around.
  if (lp->a) spmat_free(&lp->a);
  if (lp->at) spmat_free(&lp->at);
  bsimplex_destroy(&lp->bas);
  SYSENV_FREE(sys, lp->bkc);
  SYSENV_FREE(sys, lp->skc);
  SYSENV_FREE(sys, lp->bkx);
  SYSENV_FREE(sys, lp->skx);
  SYSENV_FREE(sys, lp->blc);
  SYSENV_FREE(sys, lp->buc);
  SYSENV_FREE(sys, lp->blx);
  SYSENV_FREE(sys, lp->bux);
  SYSENV_FREE(sys, lp->cr);
  SYSENV_FREE(sys, lp->c);
  SYSENV_FREE(sys, lp->xb);
  SYSENV_FREE(sys, lp->xc);
  SYSENV_FREE(sys, lp->xx);
  SYSENV_FREE(sys, lp->y);
  SYSENV_FREE(sys, lp->slc);
  SYSENV_FREE(sys, lp->suc);
  SYSENV_FREE(sys, lp->slx);
  SYSENV_FREE(sys, lp->sux);
  SYSENV_FREE(sys, lp->wc);
  SYSENV_FREE(sys, lp->wx);
  SYSENV_FREE(sys, *beg);
  SYSENV_FREE(sys, *end);
  SYSENV_FREE(sys, *sub);
  SYSENV_FREE(sys, *val);
}

}  // namespace

int32_t simplex_converttoL1(sysenv *sys, mathenv *math, simstat *stat, simparam *par, simplex_l1map *map, simlp *lp,
                            int64_t isize1, int32_t *iwork1, int64_t isize2, int32_t *iwork2, int64_t dsize1,
                            double *dwork1) {
  // Clearing the map first leaves converted at 0 on every path that gives up, which makes a later
  // restore return at once.
  memset(static_cast<void *>(map), 0, sizeof *map);
  const int32_t m = lp->m, n = lp->n;
  if (stat->status != 0 || m == 0 || n == 0) {
    par->reformulation = 2;
    return 0;
  }
  if (par->reformulation == 2) return 0;
  map->tcol = SYSENV_ALLOC(sys, int32_t, n);
  map->rcol = SYSENV_ALLOC(sys, int32_t, n);
  map->extra = SYSENV_ALLOC(sys, int32_t, n);
  map->prow = SYSENV_ALLOC(sys, int32_t, m);
  map->qrow = SYSENV_ALLOC(sys, int32_t, m);
  map->rowmap = SYSENV_ALLOC(sys, int32_t, m);
  map->colmap = SYSENV_ALLOC(sys, int32_t, n);
  map->alpha = SYSENV_ALLOC(sys, double, m);
  map->beta = SYSENV_ALLOC(sys, double, m);
  spmat *absat = nullptr;
  if (!map->tcol || !map->rcol || !map->extra || !map->prow || !map->qrow || !map->rowmap || !map->colmap ||
      !map->alpha || !map->beta || !spmat_transpose(lp->a, nullptr, 0, 0, &absat)) {
    stat->status = 1;
    freemaparrays(sys, map);
    return 0;
  }
  for (int32_t j = 0; j < n; j++) map->extra[j] = -1, map->colmap[j] = 0;
  for (int32_t i = 0; i < m; i++) map->rowmap[i] = 0;
  // Groups of rows parallel in absolute value.
  for (int32_t i = 0; i < m; i++)
    for (int64_t p = absat->beg[i]; p < absat->end[i]; p++) absat->val[p] = std::fabs(absat->val[p]);
  const int32_t big = m > n ? m : n;
  // The first 2 * big entries of iwork1 hold link and list, and the rest is scratch: with m = 100
  // and n = 300, list starts at 300 and the scratch at 600.
  int32_t *link = iwork1, *list = iwork1 + big, ngroups = 0;
  usimplex_findparallelvecs(sys, n, m, absat, lp->a, nullptr, 1e-10, &ngroups, list, link, isize1 - 2 * (int64_t)big,
                            iwork1 + 2 * (int64_t)big, isize2 - 2 * (int64_t)m, iwork2 + 2 * (int64_t)m, dsize1,
                            dwork1);
  spmat_free(&absat);
  spmat *signedat = nullptr;
  // The signs were lost when absat was made absolute, and pairtype depends on them, so a second
  // transpose is made from the input.
  if (!spmat_transpose(lp->a, nullptr, 0, 0, &signedat)) {
    stat->status = 1;
    freemaparrays(sys, map);
    return 0;
  }
  const spmat *at = signedat;
  auto rowlen = [&](int32_t i) { return at->end[i] - at->beg[i]; };
  for (int32_t g = 0; g < ngroups; g++) {
    // list gives the first row of a group and link the next one, with values from m on ending the
    // chain. Only groups of exactly two rows are used; a third member rules the whole group out.
    const int32_t p = list[g], q = link[p] < m ? link[p] : m;
    if (q >= m || link[q] < m || rowlen(p) != 2 || rowlen(q) != 2) continue;
    if (lp->bkc[p] == LRX_BK_FR || lp->bkc[q] == LRX_BK_FR || map->rowmap[p] || map->rowmap[q]) continue;
    const int32_t j1 = at->sub[at->beg[p]], j2 = at->sub[at->beg[p] + 1];
    const double p1 = coef(at, p, j1), p2 = coef(at, p, j2), q1 = coef(at, q, j1), q2 = coef(at, q, j2);
    // A zero here means that the two rows do not share both columns or that an entry is stored as
    // zero; alpha is divided by later and must not be zero.
    if (p1 == 0.0 || p2 == 0.0 || q1 == 0.0 || q2 == 0.0) continue;
    const int32_t kp = lp->bkc[p], kq = lp->bkc[q];
    auto bval = [&](int32_t i) { return lp->bkc[i] == LRX_BK_LO ? lp->blc[i] : lp->buc[i]; };
    // Both bounds must have the same magnitude to give a single beta. Keys other than lower or
    // upper skip this test and are turned down by pairtype.
    if ((kp == LRX_BK_LO || kp == LRX_BK_UP) && (kq == LRX_BK_LO || kq == LRX_BK_UP) &&
        std::fabs(std::fabs(bval(p)) - std::fabs(bval(q))) > 1e-10)
      continue;
    if (map->colmap[j1] || map->colmap[j2]) continue;
    // The row costs of a pair would need their own accounting; none is
    // paired while it has one.
    if (lp->cr[p] != 0.0 || lp->cr[q] != 0.0) continue;
    int32_t t = -1, r = -1;
    const int32_t order[2][2] = {{j1, j2}, {j2, j1}};
    // Either column may play t, so both roles are tried and the first that fits is taken.
    for (const auto &o : order) {
      const int32_t tt = o[0], rr = o[1];
      const double sp = tt == j1 ? p1 : p2, sq = tt == j1 ? q1 : q2, ap = tt == j1 ? p2 : p1, aq = tt == j1 ? q2 : q1;
      if (!near1(sp) || !near1(sq) || lp->c[rr] != 0.0 || lp->bkx[rr] == LRX_BK_FX) continue;
      // Both forms are harmless to drop, since the rows already force t >= |w| >= 0. An upper
      // bound on t would limit |w|, which the new costs cannot express.
      if (!(lp->bkx[tt] == LRX_BK_FR || (lp->bkx[tt] == LRX_BK_LO && lp->blx[tt] == 0.0))) continue;
      if (pairtype(sp, sq, ap, aq, kp, kq, lp->blc[p], lp->buc[p], lp->blc[q], lp->buc[q]) == 0) continue;
      t = tt, r = rr;
      break;
    }
    // An entry of t in a further row would be lost with the column, so t may appear in the pair
    // rows only.
    if (t < 0 || lp->a->end[t] - lp->a->beg[t] != 2) continue;
    const int32_t k = map->npairs++;
    map->rowmap[p] = ROW_P, map->rowmap[q] = ROW_Q, map->colmap[t] = COL_T, map->colmap[r] = COL_R;
    map->tcol[k] = t, map->rcol[k] = r, map->prow[k] = p, map->qrow[k] = q;
    const double ap = coef(at, p, r);
    map->alpha[k] = std::fabs(ap);
    map->beta[k] = std::fabs(kp == LRX_BK_UP ? lp->buc[p] : lp->blc[p]);
  }
  spmat_free(&signedat);
  if (map->npairs == 0) {
    freemaparrays(sys, map);
    return 0;
  }
  // The conversion.
  const int32_t np = map->npairs, m2 = m - 2 * np, n2 = n;
  int64_t nz = 0;
  for (int32_t j = 0; j < n; j++) nz += lp->a->end[j] - lp->a->beg[j];
  // This is an upper bound on the entries. For r with 5 entries and t with 2, the 7 counted become
  // 8, while the two new columns take 2 * (5 - 2) = 6.
  for (int32_t k = 0; k < np; k++) nz += (lp->a->end[map->rcol[k]] - lp->a->beg[map->rcol[k]]) - 2 - 2;
  map->m0 = m, map->n0 = n;
  // Only the struct is copied, so saved goes on pointing at the input's arrays, into which the
  // restore writes the solution.
  map->saved = *lp;
  simlp nw{};
  nw.m = m2, nw.n = n2;
  nw.cfix = lp->cfix;
  int64_t *beg = nullptr, *end = nullptr;
  int32_t *sub = nullptr;
  double *val = nullptr;
  // With every row paired m2 is 0, and the arrays still get one entry.
  const int32_t mm = m2 > 0 ? m2 : 1, nn = n2 > 0 ? n2 : 1;
  const int64_t nzz = nz > 0 ? nz : 1;
  nw.bas = bsimplex_create(sys, par, m2);
  nw.bkc = SYSENV_CALLOC(sys, int32_t, mm), nw.skc = SYSENV_CALLOC(sys, int32_t, mm);
  nw.bkx = SYSENV_CALLOC(sys, int32_t, nn), nw.skx = SYSENV_CALLOC(sys, int32_t, nn);
  nw.blc = SYSENV_CALLOC(sys, double, mm), nw.buc = SYSENV_CALLOC(sys, double, mm);
  nw.cr = SYSENV_CALLOC(sys, double, mm), nw.xb = SYSENV_CALLOC(sys, double, mm);
  nw.xc = SYSENV_CALLOC(sys, double, mm), nw.y = SYSENV_CALLOC(sys, double, mm);
  nw.slc = SYSENV_CALLOC(sys, double, mm), nw.suc = SYSENV_CALLOC(sys, double, mm);
  nw.wc = SYSENV_CALLOC(sys, double, mm);
  nw.blx = SYSENV_CALLOC(sys, double, nn), nw.bux = SYSENV_CALLOC(sys, double, nn);
  nw.c = SYSENV_CALLOC(sys, double, nn), nw.xx = SYSENV_CALLOC(sys, double, nn);
  nw.slx = SYSENV_CALLOC(sys, double, nn), nw.sux = SYSENV_CALLOC(sys, double, nn);
  nw.wx = SYSENV_CALLOC(sys, double, nn);
  beg = SYSENV_ALLOC(sys, int64_t, nn), end = SYSENV_ALLOC(sys, int64_t, nn);
  sub = SYSENV_ALLOC(sys, int32_t, nzz), val = SYSENV_ALLOC(sys, double, nzz);
  bool ok = nw.bas && nw.bkc && nw.skc && nw.bkx && nw.skx && nw.blc && nw.buc && nw.cr && nw.xb && nw.xc && nw.y &&
            nw.slc && nw.suc && nw.wc && nw.blx && nw.bux && nw.c && nw.xx && nw.slx && nw.sux && nw.wx && beg &&
            end && sub && val;
  if (ok) {
    int32_t next = 0;
    for (int32_t i = 0; i < m; i++) {
      if (map->rowmap[i] != 0) continue;
      // Kept rows are numbered in order while pair rows keep their negative marks: with rows 1 and
      // 3 of five paired as p and q, the map reads 0, -6, 1, -7, 2.
      map->rowmap[i] = next;
      nw.cr[next] = lp->cr[i], nw.bkc[next] = lp->bkc[i], nw.blc[next] = lp->blc[i], nw.buc[next] = lp->buc[i];
      next++;
    }
    // The pair of each column r.
    int32_t *pairof = iwork2;  // n entries
    for (int32_t j = 0; j < n; j++) pairof[j] = -1;
    for (int32_t k = 0; k < np; k++) pairof[map->rcol[k]] = k;
    int64_t q = 0;
    int32_t kcol = 0;
    for (int32_t j = 0; j < n; j++) {
      if (map->colmap[j] == COL_T) {
        // An index one past the last new column tells the restore that t has no counterpart.
        map->colmap[j] = n2;
        continue;
      }
      if (map->colmap[j] == COL_R) {
        const int32_t k = pairof[j], t = map->tcol[k];
        const double alpha = map->alpha[k], beta = map->beta[k];
        const int32_t N = kcol;
        map->colmap[j] = N;
        for (int32_t h = 0; h < 2; h++) {
          beg[N + h] = q;
          for (int64_t p = lp->a->beg[j]; p < lp->a->end[j]; p++) {
            const int32_t i = map->rowmap[lp->a->sub[p]];
            if (i < 0) continue;
            const double a = lp->a->val[p];
            // Both new columns get the same entries, but the constant is moved only once. With
            // alpha = 2, beta = 6 and a = 4, the row bounds drop by 12 and each column gets -2; r
            // = 1 gives w = 4 and 12 - 2 * 4 = 4 = a r.
            if (h == 0) {
              // r = (beta - w)/alpha: a r moves beta a / alpha into the bounds.
              if (usimplex_haslower(nw.bkc[i])) nw.blc[i] -= beta * a / alpha;
              if (usimplex_hasupper(nw.bkc[i])) nw.buc[i] -= beta * a / alpha;
              nw.cfix += nw.cr[i] * beta * a / alpha;
            }
            sub[q] = i, val[q++] = -a / alpha;
          }
          end[N + h] = q;
        }
        // w in [A, B]: A from r's upper bound, B from its lower bound.
        const bool hasA = usimplex_hasupper(lp->bkx[j]), hasB = usimplex_haslower(lp->bkx[j]);
        // The positive alpha turns the range around. For alpha = 2, beta = 6 and r in [0, 5], A =
        // -4 and B = 6, so w+ lies in [0, 6] and w- in [-4, 0]. For r in [0, 2], A = 2, so w+ lies
        // in [2, 6] and w- is fixed at 0.
        const double A = hasA ? beta - alpha * lp->bux[j] : -1e30, B = hasB ? beta - alpha * lp->blx[j] : 1e30;
        const double lplus = hasA && A > 0 ? A : 0.0, uminus = hasB && B < 0 ? B : 0.0;
        if (!hasB) nw.bkx[N] = LRX_BK_LO, nw.blx[N] = lplus, nw.bux[N] = 1e30;
        else if (B > 0) nw.bkx[N] = LRX_BK_RA, nw.blx[N] = lplus, nw.bux[N] = B;
        else nw.bkx[N] = LRX_BK_FX, nw.blx[N] = nw.bux[N] = 0.0;
        if (!hasA) nw.bkx[N + 1] = LRX_BK_UP, nw.blx[N + 1] = -1e30, nw.bux[N + 1] = uminus;
        else if (A < 0) nw.bkx[N + 1] = LRX_BK_RA, nw.blx[N + 1] = A, nw.bux[N + 1] = uminus;
        else nw.bkx[N + 1] = LRX_BK_FX, nw.blx[N + 1] = nw.bux[N + 1] = 0.0;
        nw.c[N] = lp->c[t];
        nw.c[N + 1] = -lp->c[t];
        kcol += 2;
        continue;
      }
      nw.c[kcol] = lp->c[j], nw.bkx[kcol] = lp->bkx[j], nw.blx[kcol] = lp->blx[j], nw.bux[kcol] = lp->bux[j];
      beg[kcol] = q;
      for (int64_t p = lp->a->beg[j]; p < lp->a->end[j]; p++) {
        const int32_t i = map->rowmap[lp->a->sub[p]];
        // Pair rows have just the two entries of t and r, so no other column can reach one.
        SYSENV_ASSERT(sys, i >= 0);
        sub[q] = i, val[q++] = lp->a->val[p];
      }
      end[kcol] = q;
      map->colmap[j] = kcol++;
    }
    SYSENV_ASSERT(sys, kcol == n2 && q <= nzz);
    for (int32_t i = 0; i < m2; i++) nw.wc[i] = 1.0;
    for (int32_t j = 0; j < n2; j++) nw.wx[j] = 1.0;
    nw.a = spmat_wrap(sys, math, nn, mm, n2, m2, 0, nzz, beg, end, sub, val);
    ok = nw.a && spmat_transpose(nw.a, nullptr, 0, 0, &nw.at);
  }
  // Nothing of a failed conversion survives: the new arrays are freed and *lp is the input again,
  // with status 1 to tell the caller.
  if (!ok) {
    stat->status = 1;
    freeconverted(sys, &nw, &beg, &end, &sub, &val);
    freemaparrays(sys, map);
    *lp = map->saved;
    return 0;
  }
  // The matrix only wraps these arrays, so the map keeps the pointers for the restore to free.
  map->beg = beg, map->end = end, map->sub = sub, map->val = val;
  *lp = nw;
  map->converted = 1;
  return 1;
}

int32_t usimplex_l1restore(sysenv *sys, simstat *, const simparam *par, simplex_l1map *map, simlp *lp,
                           int32_t solsta) {
  if (!map->converted) return 0;
  simlp &cv = *lp, &in = map->saved;
  const int32_t m = map->m0, n = map->n0, n2 = cv.n;
  // A certificate has only one meaningful side, so the other side of the input problem is left as
  // it was. Bounds, costs and beta do not enter a ray or certificate, which is why phi turns them
  // to 0.
  const bool primal = solsta != LRX_SOL_STA_PRIM_INFEAS_CER, dual = solsta != LRX_SOL_STA_DUAL_INFEAS_CER;
  const double phi = primal && dual ? 1.0 : 0.0;
  const double tolx = par->tolx[0];
  for (int32_t i = 0; i < m; i++) {
    const int32_t k = map->rowmap[i];
    if (k < 0) continue;
    if (primal) in.skc[i] = cv.skc[k], in.xc[i] = cv.xc[k];
    // These duals must be in place before the pair loop, which sums over the kept rows of r.
    if (dual) in.y[i] = cv.y[k], in.slc[i] = cv.slc[k], in.suc[i] = cv.suc[k];
  }
  for (int32_t j = 0; j < n; j++) {
    const int32_t k = map->colmap[j];
    // Skips t. Column r passes and takes the values of w+ for now; the pair loop overwrites them.
    if (k >= n2) continue;
    if (primal) in.skx[j] = cv.skx[k], in.xx[j] = cv.xx[k];
    if (dual) in.slx[j] = cv.slx[k], in.sux[j] = cv.sux[k];
  }
  const spmat *a = in.a;
  auto colcoef = [&](int32_t j, int32_t i) {
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      if (a->sub[p] == i) return a->val[p];
    return 0.0;
  };
  auto pospart = [](double v) { return v > 0.0 ? v : 0.0; };
  for (int32_t k = 0; k < map->npairs; k++) {
    const int32_t t = map->tcol[k], r = map->rcol[k], p = map->prow[k], q = map->qrow[k], N = map->colmap[r];
    const double alpha = map->alpha[k], beta = map->beta[k];
    const double sp = colcoef(t, p), sq = colcoef(t, q), ap = colcoef(r, p), aq = colcoef(r, q);
    const double wp = cv.xx[N], wm = cv.xx[N + 1];
    // With alpha = 2, beta = 6, w+ = 4 and w- = 0 this gives t = 4 and r = 1, and indeed |6 - 2 *
    // 1| = 4.
    const double tv = wp - wm, rv = (phi * beta - wp - wm) / alpha;
    const double xp = sp * tv + ap * rv, xq = sq * tv + aq * rv;
    auto bound = [&](int32_t i) { return phi * (in.bkc[i] == LRX_BK_LO ? in.blc[i] : in.buc[i]); };
    // Tightness decides both the row keys and which rows may carry a dual. Both rows are tight
    // when w and t are near 0.
    const bool tp = std::fabs(xp - bound(p)) <= tolx, tq = std::fabs(xq - bound(q)) <= tolx;
    if (primal) {
      in.xx[t] = tv, in.xx[r] = rv, in.xc[p] = xp, in.xc[q] = xq;
      // The kept rows of r saw a r without its constant part.
      for (int64_t e = a->beg[r]; e < a->end[r]; e++) {
        const int32_t i = map->rowmap[a->sub[e]];
        if (i >= 0) in.xc[a->sub[e]] += phi * beta * a->val[e] / alpha;
      }
      auto rowkey = [&](int32_t i, bool tight) {
        return tight ? (in.bkc[i] == LRX_BK_LO ? LRX_SK_LOW : LRX_SK_UPR) : LRX_SK_BAS;
      };
      in.skc[p] = rowkey(p, tp), in.skc[q] = rowkey(q, tq);
      in.skx[t] = in.bkx[t] == LRX_BK_LO && std::fabs(tv - phi * in.blx[t]) <= tolx ? LRX_SK_LOW : LRX_SK_BAS;
      const int32_t bkr = in.bkx[r];
      if (usimplex_haslower(bkr) && std::fabs(rv - phi * in.blx[r]) <= tolx) in.skx[r] = LRX_SK_LOW;
      else if (usimplex_hasupper(bkr) && std::fabs(rv - phi * in.bux[r]) <= tolx) in.skx[r] = LRX_SK_UPR;
      else in.skx[r] = LRX_SK_BAS;
      // The pair's items hold two more basic items than w+ and w- did;
      // degenerate tight rows (then t) make up for a shortfall.
      const int32_t need = 2 + (cv.skx[N] == LRX_SK_BAS) + (cv.skx[N + 1] == LRX_SK_BAS);
      // For w = 0 with w+ basic, need is 3. If both rows are tight, t is at its lower bound and r
      // is basic, have is 1, so p and q become basic as well. A surplus is not reduced here, only
      // seen in the final count.
      int32_t have = (in.skc[p] == LRX_SK_BAS) + (in.skc[q] == LRX_SK_BAS) + (in.skx[t] == LRX_SK_BAS) +
                     (in.skx[r] == LRX_SK_BAS);
      if (have < need && in.skc[p] != LRX_SK_BAS) in.skc[p] = LRX_SK_BAS, have++;
      if (have < need && in.skc[q] != LRX_SK_BAS) in.skc[q] = LRX_SK_BAS, have++;
      if (have < need && in.skx[t] != LRX_SK_BAS) in.skx[t] = LRX_SK_BAS, have++;
    }
    if (dual) {
      // Row duals that keep the reduced costs of t and r at 0 where both
      // rows are tight, else the tight row's alone carries c_t.
      double S = 0.0;
      for (int64_t e = a->beg[r]; e < a->end[r]; e++)
        if (map->rowmap[a->sub[e]] >= 0) S += a->val[e] * in.y[a->sub[e]];
      const double ct = phi * in.c[t];
      double yp = 0.0, yq = 0.0;
      if (tp && tq) {
        // Solves sp yp + sq yq = ct and ap yp + aq yq = -S. In each accepted type the two products
        // have opposite signs, so det has magnitude about 2 alpha and is not zero. For rows 2r - t
        // <= 6 and -2r - t <= -6 with ct = 1 and S = 0, det = 4 and both duals are -0.5.
        const double det = sp * aq - sq * ap;
        yp = (ct * aq + S * sq) / det;
        yq = (-S * sp - ct * ap) / det;
      } else if (tp) {
        yp = ct / sp;
      } else if (tq) {
        yq = ct / sq;
      }
      in.y[p] = yp, in.y[q] = yq;
      // y splits straight into its two parts because a pair is accepted only when its rows have no
      // cost.
      in.slc[p] = pospart(yp), in.suc[p] = pospart(-yp);
      in.slc[q] = pospart(yq), in.suc[q] = pospart(-yq);
      // No cost term appears in dr, since r was required to have none. What the tight rows do not
      // cancel ends up in the bound duals of t and r.
      const double dt = ct - sp * yp - sq * yq, dr = -S - ap * yp - aq * yq;
      in.slx[t] = pospart(dt), in.sux[t] = pospart(-dt);
      in.slx[r] = pospart(dr), in.sux[r] = pospart(-dr);
    }
  }
  int32_t basics = 0;
  for (int32_t i = 0; i < m; i++) basics += in.skc[i] == LRX_SK_BAS;
  for (int32_t j = 0; j < n; j++) basics += in.skx[j] == LRX_SK_BAS;
  // Must follow the last use of cv, which refers to *lp, and come before *lp is overwritten, as
  // the pointers to free are read from it.
  freeconverted(sys, lp, &map->beg, &map->end, &map->sub, &map->val);
  freemaparrays(sys, map);
  *lp = in;
  map->converted = 0;
  // Returns 1 when the restored keys do not hold exactly m basic items and so form no basis.
  // Without a primal side the keys were not rewritten, and the count is ignored.
  return primal && basics != m ? 1 : 0;
}
