// The semidefinite Schur step. For block j with scaling W (order d) and
// entries A_k (packed symmetric, off-diagonal values stored doubled), every
// entry in processing order forms T = W A_k W once, packed, and meets every
// entry still to come (itself included) through one trace inner product.
// With L_k the stored elements at their lower places, (L_k + L_k')/2 = A_k.
// While the positions that later entries touch cover less than half of the
// triangle, T is evaluated only there (sparse tab) as the symmetric part of
// W L_k W, formed column by column of L_k:
//   H(:, u) = sum over the elements (r, v) of column c_u of v W(:, r),
//   W L_k W = sum_u H(:, u) W(c_u, :);
// otherwise by one product W A_k W with A_k's columns from both triangles
// (dense tab, see densetab), or, for a multiple of the all-ones matrix, as
// the outer product of W's column sums (rankonetab). The block's e x e sums
// go to the factor at the positions of the entries' rows.
#include "homo/ipfacbarschur.h"

#include "cpub/bufenv.h"
#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "math/sparseblas.h"
#include "math/sparseldl.h"
#include "math/spchol.h"

namespace {

constexpr int32_t kTimerBar = 16;
// Sub-timers, booked into timers 17 .. 25.
enum : int32_t {
  kPattern = 0,
  kCount = 1,
  kExpand = 2,
  kZ = 3,
  kDenseTab = 4,
  kSparseTab = 5,
  kUpdate = 6,  // no time of its own
  kPrune = 7,
  kStore = 8,
  kNumSub = 9,
};
constexpr int32_t kNumClasses = 64;

int64_t packedpos(int32_t d, int32_t r, int32_t c) { return (int64_t)c * d + r - (int64_t)c * (c + 1) / 2; }
int64_t packedsize(int64_t d) { return d * (d + 1) / 2; }

struct barwork {
  ipfac *F;
  sysenv *sys;
  const mathenv *T;
  const mosm *A;
  const mosm *C;          // objective blocks, or NULL: their entry follows the constraint entries
  const int32_t *rowmap;  // constraint row -> factor position
  // The first generation's sparse LDL factor (NULL: the sparse Cholesky
  // factor below), and its objective couplings y and scalar out.
  sparseldl *ldl;
  double *D, *y, *out;
  // The sparse factor.
  int32_t *panelwidth, *panelrows, *colpanel, *sub;
  int64_t *subbeg, *valbeg;
  double *val;
  // Int area: counters per packed position, the expansion map, then per block.
  int32_t *iw;
  int64_t isize;
  int32_t dmax;
  int32_t *counter, *map;
  // Double area, carved at a running offset.
  double *dw;
  int64_t dsize, doff;
  double *vec;  // m + 1, zero outside the store
  double sub_[kNumSub];
};

double *slice(barwork &w, int64_t n) {
  // The slice and its alignment gap must fit the area.
  sysenv_checkspace(w.sys, __FILE__, __LINE__, (uint64_t)(w.doff + n + w.T->alignunit), (uint64_t)w.dsize);
  double *out = nullptr;
  w.T->bufslice(w.T, __FILE__, __LINE__, &w.doff, 0, w.dw, n, &out);
  return out;
}

void startclock(barwork &w, double *t0) { ipfac_timerstart(w.F, t0); }
void stopclock(barwork &w, int32_t which, const double *t0) { ipfac_timerstop(w.F, &w.sub_[which], nullptr, t0); }

// The full symmetric d x d matrix (column-major) of a packed lower triangle.
void unpack(const mathenv *T, int32_t d, const double *P, double *W) {
  for (int32_t c = 0; c < d; c++) {
    T->dcopy(d - c, P + packedpos(d, c, c), 1, W + (int64_t)c * d + c, 1);
    for (int32_t r = c + 1; r < d; r++) W[c + (int64_t)r * d] = W[r + (int64_t)c * d];
  }
}

// T = W A_k W (packed) for the expanded entry (nc columns) by the sparse tab:
// only at the positions (pi, pj) of the pattern list.
void sparsetab(barwork &w, int32_t d, const double *W, int32_t nc, const int32_t *collist, const int64_t *colstart,
               const int32_t *colcnt, const int32_t *rowsub, const double *values, int64_t npos, const int32_t *pi,
               const int32_t *pj, double *Tp) {
  double t0 = 0.0;
  startclock(w, &t0);
  if (nc == 1) {
    // One column c (most entries are one element or one column): with h the
    // combination of W's columns and g = W(:, c), T(r, s) = (h_r g_s + h_s g_r)/2.
    // A single element v at row a needs no h: h = v W(:, a), formed as the
    // vector update into zero would form it.
    const double *g = W + (int64_t)collist[0] * d;
    const double *h = nullptr;
    double v = 0.0;
    if (colcnt[0] == 1) {
      v = values[colstart[0]];
      h = W + (int64_t)rowsub[colstart[0]] * d;
    } else {
      double *hh = slice(w, d);
      w.T->dzero(d, hh, 1);
      for (int64_t p = colstart[0]; p < colstart[0] + colcnt[0]; p++)
        w.T->daxpy(d, W + (int64_t)rowsub[p] * d, 1, hh, 1, values[p]);
      h = hh;
    }
    if (colcnt[0] == 1) {
      for (int64_t q = 0; q < npos; q++) {
        const int32_t r = pi[q], s = pj[q];
        Tp[packedpos(d, r, s)] = r == s ? (v * h[r]) * g[r] : 0.5 * ((v * h[r]) * g[s] + (v * h[s]) * g[r]);
      }
    } else {
      for (int64_t q = 0; q < npos; q++) {
        const int32_t r = pi[q], s = pj[q];
        Tp[packedpos(d, r, s)] = r == s ? h[r] * g[r] : 0.5 * (h[r] * g[s] + h[s] * g[r]);
      }
    }
    stopclock(w, kSparseTab, &t0);
    return;
  }
  double *H = slice(w, (int64_t)nc * d);  // row u: the combination of W's columns for column c_u
  for (int32_t u = 0; u < nc; u++) {
    double *h = H + (int64_t)u * d;
    w.T->dzero(d, h, 1);
    for (int64_t p = colstart[u]; p < colstart[u] + colcnt[u]; p++)
      w.T->daxpy(d, W + (int64_t)rowsub[p] * d, 1, h, 1, values[p]);
  }
  for (int64_t q = 0; q < npos; q++) {
    const int32_t r = pi[q], s = pj[q];
    double t = 0.0;
    if (r == s) {
      for (int32_t u = 0; u < nc; u++) t += H[(int64_t)u * d + r] * W[r + (int64_t)collist[u] * d];
    } else {
      for (int32_t u = 0; u < nc; u++)
        t += H[(int64_t)u * d + r] * W[s + (int64_t)collist[u] * d] +
             H[(int64_t)u * d + s] * W[r + (int64_t)collist[u] * d];
      t *= 0.5;
    }
    Tp[packedpos(d, r, s)] = t;
  }
  stopclock(w, kSparseTab, &t0);
}

// The same everywhere by the dense tab, X = W A_k W = H G: the columns of H =
// W A_k are taken from both triangles of A_k (the true off-diagonal values,
// half the stored ones, at (r, c) and at (c, r)) and G holds the rows of W at
// the touched columns. Through the stored triangle alone the product would be
// W L_k W, whose skew part W (L_k - L_k') W / 2 only cancels in the symmetric
// part: with W ill-conditioned its rounding swamps the small traces of a
// dense entry (the diagonal <A_k, W A_k W> of a dense entry came out negative
// near the optimum).
void densetab(barwork &w, int32_t d, const double *W, int32_t nc, const int32_t *collist, const int64_t *colstart,
              const int32_t *colcnt, const int32_t *rowsub, const double *values, double *Tp) {
  const mathenv *T = w.T;
  double t0 = 0.0;
  startclock(w, &t0);
  // slot[c]: 1 + the place of column c in H, 0 when A_k does not touch it.
  double *slot = slice(w, d);
  T->dzero(d, slot, 1);
  for (int32_t u = 0; u < nc; u++)
    for (int64_t p = colstart[u]; p < colstart[u] + colcnt[u]; p++) slot[collist[u]] = slot[rowsub[p]] = 1.0;
  int32_t nu = 0;
  for (int32_t c = 0; c < d; c++)
    if (slot[c] != 0.0) slot[c] = ++nu;
  double *H = slice(w, (int64_t)d * nu);  // d x nu, column-major
  double *G = slice(w, (int64_t)nu * d);  // nu x d: row u is W's row (= column) c_u
  double *X = slice(w, (int64_t)d * d);
  int64_t nelem = 0;
  for (int32_t u = 0; u < nc; u++) nelem += colcnt[u];
  int32_t status = 0;
  T->statusinit(T, 0, &status);
  if (8 * nelem >= (int64_t)nu * nu) {
    // A dense entry: H = W(:, touched) A_k(touched, touched) by one matrix
    // product instead of one vector update per element: the same sums at the
    // speed of the blocked product. Until they are filled below, G holds the
    // touched columns of W and X the entry as a full nu x nu matrix.
    T->dgezero(T, nu, nu, X, nu);
    for (int32_t u = 0; u < nc; u++) {
      const int64_t c = (int64_t)(slot[collist[u]] - 1.0);
      for (int64_t p = colstart[u]; p < colstart[u] + colcnt[u]; p++) {
        const int64_t r = (int64_t)(slot[rowsub[p]] - 1.0);
        const double a = r == c ? values[p] : 0.5 * values[p];
        X[r + c * nu] += a;
        if (r != c) X[c + r * nu] += a;
      }
    }
    for (int32_t c = 0; c < d; c++)
      if (slot[c] != 0.0) T->dcopy(d, W + (int64_t)c * d, 1, G + (int64_t)(slot[c] - 1.0) * d, 1);
    T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, d, nu, nu, 1.0, G, d, X, nu, 0.0, H, d, &status);
  } else {
    T->dzero((int64_t)d * nu, H, 1);
    for (int32_t u = 0; u < nc; u++) {
      const int32_t c = collist[u];
      for (int64_t p = colstart[u]; p < colstart[u] + colcnt[u]; p++) {
        const int32_t r = rowsub[p];
        const double a = r == c ? values[p] : 0.5 * values[p];
        T->daxpy(d, W + (int64_t)r * d, 1, H + (int64_t)(slot[c] - 1.0) * d, 1, a);
        if (r != c) T->daxpy(d, W + (int64_t)c * d, 1, H + (int64_t)(slot[r] - 1.0) * d, 1, a);
      }
    }
  }
  stopclock(w, kZ, &t0);
  startclock(w, &t0);
  for (int32_t c = 0; c < d; c++)
    if (slot[c] != 0.0) T->dcopy(d, W + (int64_t)c * d, 1, G + (int64_t)(slot[c] - 1.0), nu);
  T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, d, d, nu, 1.0, H, d, G, nu, 0.0, X, d, &status);
  SYSENV_ASSERT(w.sys, T->statusget(T, &status) == 0);
  for (int32_t c = 0; c < d; c++) {
    Tp[packedpos(d, c, c)] = X[c + (int64_t)c * d];
    for (int32_t r = c + 1; r < d; r++) Tp[packedpos(d, r, c)] = 0.5 * (X[r + (int64_t)c * d] + X[c + (int64_t)r * d]);
  }
  stopclock(w, kDenseTab, &t0);
}

// The dense tab of an entry that is a times the all-ones matrix of the block
// (every element stored, all of one value; the balance constraint of a graph
// partition, sum of X_ij = 0): W A_k W = a h h' with h = W 1, the sum of W's
// columns, instead of the products' 4 d^3 operations. h sums the columns in
// index order; T is symmetric as formed. False, nothing written, for any
// other entry. A constant on a smaller square S x S is rank one too, but
// takes the products: formed so on the assignment problems' blocks (order
// up to 101, where it saves under 1 %), it turned the ends of two of them
// from optimal into stalls.
bool rankonetab(barwork &w, int32_t d, const double *W, int32_t nc, const int32_t *collist, const int64_t *colstart,
                const int32_t *colcnt, const int32_t *rowsub, const double *values, double *Tp) {
  if (nc != d || d < 2) return false;
  int64_t nelem = 0;
  for (int32_t u = 0; u < nc; u++) nelem += colcnt[u];
  // Off-diagonal values are stored doubled. The expansion lists each
  // position once, so d (d + 1) / 2 elements are the whole triangle.
  if (nelem != (int64_t)d * (d + 1) / 2) return false;
  const double a = values[colstart[0]] * (rowsub[colstart[0]] == collist[0] ? 1.0 : 0.5);
  bool ok = a != 0.0;
  for (int32_t u = 0; u < nc && ok; u++)
    for (int64_t p = colstart[u]; p < colstart[u] + colcnt[u] && ok; p++)
      ok = values[p] == (rowsub[p] == collist[u] ? a : 2.0 * a);
  if (!ok) return false;
  double t0 = 0.0;
  startclock(w, &t0);
  const int64_t doff = w.doff;
  double *h = slice(w, d);
  w.T->dzero(d, h, 1);
  for (int32_t c = 0; c < d; c++) w.T->daxpy(d, W + (int64_t)c * d, 1, h, 1, 1.0);
  for (int32_t c = 0; c < d; c++) {
    const double ahc = a * h[c];
    for (int32_t r = c; r < d; r++) Tp[packedpos(d, r, c)] = ahc * h[r];
  }
  w.doff = doff;
  stopclock(w, kDenseTab, &t0);
  return true;
}

// Entry k of block j: the constraint entries 0 .. e-1, then the objective
// entry (index e), which is entry *idx of its matrix.
const mosm *entrymat(const barwork &w, int32_t j, int32_t k, int32_t *idx) {
  const int32_t e = mosm_getcolnent(w.A, j);
  *idx = k < e ? k : k - e;
  return k < e ? w.A : w.C;
}

int64_t entrynelem(const barwork &w, int32_t j, int32_t k) {
  int32_t idx, row;
  int64_t nelem;
  const mosm *M = entrymat(w, j, k, &idx);
  mosm_getentry(M, j, idx, &row, &nelem);
  return nelem;
}

// The processing order of block j's entries (see ipfac_barschurorder); the
// objective entry, put in first, ends last within its class.
void entryorder(const barwork &w, int32_t j, int32_t N, int32_t *order, int32_t *link) {
  int32_t head[kNumClasses];
  ivector_filli32(kNumClasses, -1, head);
  const int32_t e = mosm_getcolnent(w.A, j);
  for (int32_t q = 0; q < N; q++) {
    const int32_t k = N > e ? (q == 0 ? e : q - 1) : q;
    const int64_t key = ivector_ceillog2i64(entrynelem(w, j, k));
    SYSENV_ASSERT(w.sys, key >= 0 && key < kNumClasses);
    link[k] = head[key];
    head[key] = k;
  }
  int32_t t = 0;
  for (int32_t key = kNumClasses - 1; key >= 0; key--)
    for (int32_t k = head[key]; k >= 0; k = link[k]) order[t++] = k;
  SYSENV_ASSERT(w.sys, t == N);
}

// Adds the block's sums S (processing order, lower part, N entries) to the
// factor; with an objective entry its couplings go to y and out. rows is
// scratch for the e constraint entries' rows.
void store(barwork &w, int32_t j, int32_t N, const int32_t *order, const double *S, int32_t *rows) {
  const mosm *A = w.A;
  const int32_t e = mosm_getcolnent(A, j);
  double t0 = 0.0;
  startclock(w, &t0);
  // The sum of entries k and l, by entry index: S holds it at the later of
  // their places in the processing order, in the column of the earlier.
  int64_t *place = reinterpret_cast<int64_t *>(slice(w, N));
  for (int32_t t = 0; t < N; t++) place[order[t]] = t;
  auto sum = [&](int32_t k, int32_t l) {
    const int64_t a = place[k], b = place[l], hi = a > b ? a : b;
    return S[hi + (a + b - hi) * N];
  };
  // Each entry's factor position, looked up once: the loops below meet
  // every pair.
  for (int32_t k = 0; k < e; k++) {
    int32_t row;
    int64_t nelem;
    mosm_getentry(A, j, k, &row, &nelem);
    rows[k] = w.rowmap[row];
  }
  auto factorpos = [&](int32_t k) { return rows[k]; };
  for (int32_t l = 0; l < e; l++) {
    for (int32_t k = l; k < e; k++) w.vec[factorpos(k)] += sum(k, l);
    const int32_t c = factorpos(l);
    if (w.ldl) {
      // D[c] and column c of L pick up the dense vector.
      w.D[c] += w.vec[c];
      w.vec[c] = 0.0;
      const int32_t *lrows = w.ldl->factor->rows + sparseldl_colrowbeg(w.ldl, c);
      double *v = w.ldl->factor->L + sparseldl_colvalbeg(w.ldl, c);
      for (int32_t i = 0; i < sparseldl_colcount(w.ldl, c); i++) {
        v[i] += w.vec[lrows[i]];
        w.vec[lrows[i]] = 0.0;
      }
    } else {
      // Column c of the factor: its rows from c down pick up the dense vector.
      const int32_t p = w.colpanel[c], width = w.panelwidth[p];
      const int32_t *prows = w.sub + w.subbeg[p];
      const int32_t jj = c - prows[0];
      double *v = w.val + w.valbeg[p] + jj;
      for (int32_t i = jj; i < w.panelrows[p]; i++) {
        v[(int64_t)i * width] += w.vec[prows[i]];
        w.vec[prows[i]] = 0.0;
      }
    }
    // The set-up lists a block's entries by increasing factor position and
    // couples all their rows, so nothing may be left behind.
    bool left = false;
    for (int32_t k = l; k < e; k++) left |= w.vec[factorpos(k)] != 0.0;
    SYSENV_ASSERT(w.sys, !left);
  }
  if (N > e) {
    for (int32_t u = 0; u < e; u++) {
      int32_t row;
      int64_t nelem;
      mosm_getentry(A, j, u, &row, &nelem);
      w.y[row] += sum(e, u);
    }
    *w.out += sum(e, e);
  }
  stopclock(w, kStore, &t0);
}

void block(barwork &w, int32_t j, const double *Wpacked) {
  sysenv *sys = w.sys;
  const mathenv *T = w.T;
  const mosm *A = w.A;
  const int32_t d = mosm_getcoldim(A, j), e = mosm_getcolnent(A, j);
  const int32_t c1 = w.C ? mosm_getcolnent(w.C, j) : 0;
  SYSENV_ASSERT(sys, c1 < 2);
  const int32_t N = e + c1;  // entries of the block
  if (N == 0) return;
  const int64_t tri = packedsize(d);
  SYSENV_ASSERT(sys, d <= w.dmax);
  // Int area after the counters and the map: order, links, pattern list,
  // expansion (column list, counts, int64 starts, row subscripts).
  int32_t *order = w.map + w.dmax, *link = order + N;
  const int64_t ibase = order - w.iw;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(ibase + 2 * (int64_t)N), (uint64_t)w.isize);
  entryorder(w, j, N, order, link);
  const int64_t dbase = w.doff;
  double *W = slice(w, (int64_t)d * d);
  unpack(T, d, Wpacked, W);
  // Every place of S's lower triangle is set once, by the trace product of
  // its pair below: S needs no zeroing.
  double *S = slice(w, (int64_t)N * N);
  double *Tp = slice(w, tri);
  // The trace products read each later entry once per earlier one: for a
  // block of many entries, its single elements' positions and values are
  // listed once by processing place (position -1: an entry of more
  // elements). The set-up's room for the block holds them beside S.
  // With them the row and column of each element (onerc, two per place),
  // and the first place from which on every entry is a single element.
  int64_t *onepos = nullptr;
  double *oneval = nullptr;
  int32_t *onerc = nullptr;
  int32_t singlefrom = N;
  if (N >= 16) {
    oneval = slice(w, N);
    onepos = reinterpret_cast<int64_t *>(slice(w, N));
    onerc = reinterpret_cast<int32_t *>(slice(w, N));
    for (int32_t t2 = 0; t2 < N; t2++) {
      const int32_t k2 = order[t2];
      const mosm *M2 = k2 < e ? A : w.C;
      const int64_t e2 = M2->colbeg[j] + (k2 < e ? k2 : k2 - e), b2 = M2->entrybeg[e2];
      const bool one = M2->entrynelem[e2] == 1;
      onepos[t2] = one ? M2->elempos[b2] : -1;
      oneval[t2] = one ? M2->elemval[b2] : 0.0;
      onerc[2 * t2] = onerc[2 * t2 + 1] = 0;
      if (one) mosm_postosub(d, onepos[t2], &onerc[2 * t2], &onerc[2 * t2 + 1]);
    }
    while (singlefrom > 0 && onepos[singlefrom - 1] >= 0) singlefrom--;
  }

  // Pattern: how many entries touch each packed position, and the list of
  // the touched positions.
  double t0 = 0.0;
  startclock(w, &t0);
  int64_t npos = 0, maxnelem = 0;
  int32_t idx;
  for (int32_t k = 0; k < N; k++) {
    const mosm *M = entrymat(w, j, k, &idx);
    mosm_entrypattern(M, j, idx, w.counter, &npos, nullptr, nullptr);
  }
  for (int32_t k = 0; k < N; k++) {
    const mosm *M = entrymat(w, j, k, &idx);
    mosm_entryunmark(M, j, idx, w.counter);
    const int64_t nelem = entrynelem(w, j, k);
    if (nelem > maxnelem) maxnelem = nelem;
  }
  stopclock(w, kPattern, &t0);
  int32_t *pi = link + N, *pj = pi + npos, *collist = pj + npos, *colcnt = collist + d;
  // The int64 starts on an 8-byte boundary of the (aligned) area.
  int32_t *after = colcnt + d;
  int64_t *colstart = reinterpret_cast<int64_t *>(after + ((after - w.iw) % 2));
  int32_t *rowsub = reinterpret_cast<int32_t *>(colstart + d);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)((rowsub + maxnelem) - w.iw), (uint64_t)w.isize);
  int64_t listed = 0;
  for (int32_t k = 0; k < N; k++) {
    const mosm *M = entrymat(w, j, k, &idx);
    mosm_entrypattern(M, j, idx, w.counter, &listed, pi, pj);
  }
  SYSENV_ASSERT(sys, listed == npos);

  const int64_t eoff = w.doff;
  int64_t dead = 0;  // listed positions that no entry still to come touches
  for (int32_t t = 0; t < N; t++) {
    w.doff = eoff;
    if (t >= singlefrom && 2 * (npos - dead) < tri) {
      // This entry and all still to come are single elements, and the
      // pattern only shrinks, so every later one takes the sparse tab too:
      // the tab at a later entry's one position is its trace product, formed
      // there directly instead of over the whole list first. The counts of
      // the positions go back to zero for the next block.
      startclock(w, &t0);
      for (int32_t t1 = t; t1 < N; t1++) {
        w.counter[onepos[t1]] -= 1;
        const double v = oneval[t1], *h = W + (int64_t)onerc[2 * t1] * d, *g = W + (int64_t)onerc[2 * t1 + 1] * d;
        double *St = S + (int64_t)t1 * N;
        for (int32_t t2 = t1; t2 < N; t2++) {
          const int32_t r = onerc[2 * t2], c = onerc[2 * t2 + 1];
          const double tab = r == c ? (v * h[r]) * g[r] : 0.5 * ((v * h[r]) * g[c] + (v * h[c]) * g[r]);
          St[t2] = (0.0 + oneval[t2] * tab) + 0.0;
        }
      }
      stopclock(w, kSparseTab, &t0);
      break;
    }
    const int32_t k = order[t];
    int32_t row, dim, nc;
    const mosm *M = entrymat(w, j, k, &idx);
    double *values = slice(w, entrynelem(w, j, k));
    startclock(w, &t0);
    ivector_filli32(d, 0, colcnt);
    mosm_entryexpand(M, j, idx, nullptr, &row, &dim, &nc, collist, colstart, colcnt, rowsub, values, 0, w.dmax, w.map);
    SYSENV_ASSERT(sys, dim == d);
    stopclock(w, kExpand, &t0);
    // The entry leaves the counts of the positions it touches.
    startclock(w, &t0);
    int64_t fresh = 0;  // positions no later entry touches from now on
    for (int32_t u = 0; u < nc; u++)
      for (int64_t p = colstart[u]; p < colstart[u] + colcnt[u]; p++)
        fresh += --w.counter[packedpos(d, rowsub[p], collist[u])] == 0;
    stopclock(w, kCount, &t0);
    // The choice counts the positions that this entry and later ones touch;
    // the list may still hold dead ones, whose values nothing reads.
    if (2 * (npos - dead) < tri)
      sparsetab(w, d, W, nc, collist, colstart, colcnt, rowsub, values, npos, pi, pj, Tp);
    else if (!rankonetab(w, d, W, nc, collist, colstart, colcnt, rowsub, values, Tp))
      densetab(w, d, W, nc, collist, colstart, colcnt, rowsub, values, Tp);
    // The trace products with every entry still to come: N^2/2 of them per
    // block, most of a single element, so they read the stored elements
    // directly instead of through the checked entry accessors.
    double *St = S + (int64_t)t * N;
    for (int32_t t2 = t; t2 < N; t2++) {
      // A single element inline, summed as the sparse dot product sums it.
      if (onepos && onepos[t2] >= 0) {
        St[t2] = (0.0 + oneval[t2] * Tp[onepos[t2]]) + 0.0;
        continue;
      }
      const int32_t k2 = order[t2];
      const mosm *M2 = k2 < e ? A : w.C;
      const int64_t e2 = M2->colbeg[j] + (k2 < e ? k2 : k2 - e), b2 = M2->entrybeg[e2], n2 = M2->entrynelem[e2];
      St[t2] = n2 == 1 ? (0.0 + M2->elemval[b2] * Tp[M2->elempos[b2]]) + 0.0
                       : 0.0 + sparseblas_ddoti64(n2, M2->elemval + b2, M2->elempos + b2, Tp);
    }
    // Keep the positions that entries still to come touch, once an eighth
    // of the list is dead: pruning after every entry costs as much as the
    // sparse tab itself when most entries are single elements.
    dead += fresh;
    if (8 * dead > npos) {
      startclock(w, &t0);
      int64_t kept = 0;
      for (int64_t q = 0; q < npos; q++)
        if (w.counter[packedpos(d, pi[q], pj[q])] > 0) {
          pi[kept] = pi[q];
          pj[kept++] = pj[q];
        }
      npos = kept;
      dead = 0;
      stopclock(w, kPrune, &t0);
    }
  }
  w.doff = eoff;
  store(w, j, N, order, S, link);  // the links served the ordering only
  w.doff = dbase;
}

}  // namespace

void ipfac_barschurorder(ipfac *F, const mosm *A, int32_t j, int32_t *order, int32_t *link) {
  barwork w{};
  w.F = F;
  w.sys = F->sys;
  w.A = A;
  entryorder(w, j, mosm_getcolnent(A, j), order, link);
}

namespace {

// The blocks in turn, asking the progress callback before each; the sub-timers
// and timer 16 are booked. 0 or the callback's answer.
int32_t runblocks(barwork &w, const double *W) {
  ipfac *F = w.F;
  const int32_t c = F->numbarvar;
  for (int32_t j = 0; j < c; j++)
    if (mosm_getcoldim(w.A, j) > w.dmax) w.dmax = mosm_getcoldim(w.A, j);
  const int64_t tmax = packedsize(w.dmax), m = F->numrow;
  sysenv_checkspace(w.sys, __FILE__, __LINE__, (uint64_t)(tmax + w.dmax + 2 * m + 2), (uint64_t)w.isize);
  w.counter = w.iw;
  w.map = w.iw + tmax;
  ivector_filli32(tmax + w.dmax, 0, w.iw);
  w.vec = slice(w, m + 1);
  w.T->dzero(m + 1, w.vec, 1);
  int32_t status = 0;
  const double *Wj = W;
  for (int32_t j = 0; j < c; j++) {
    status = ipfac_report(F, 12);
    if (status != 0) break;
    block(w, j, Wj);
    Wj += packedsize(mosm_getcoldim(w.A, j));
  }
  for (int32_t i = 0; i < kNumSub; i++) ipfac_timeradd(F, &F->tinf[kTimerBar + 1 + i], &w.sub_[i]);
  return status;
}

}  // namespace

int32_t ipfac_barschur(ipfac *F, const double *W, const mosm *A) {
  const int32_t c = F->numbarvar;
  if (c <= 0) return 0;
  double start = 0.0;
  ipfac_timerstart(F, &start);
  barwork w{};
  w.F = F;
  w.sys = F->sys;
  w.T = F->math;
  w.A = A;
  w.isize = F->barisize;
  w.dsize = F->bardsize;
  w.iw = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)w.isize));
  w.dw = static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)w.dsize));
  if (w.iw == nullptr || w.dw == nullptr) {
    BUFENV_FREE(F->buf, &w.iw);
    BUFENV_FREE(F->buf, &w.dw);
    return 1;
  }
  SYSENV_ASSERT(w.sys, F->chol != nullptr && mosm_getnumcols(A) == c && sysenv_ptrtouint(w.iw) % 8 == 0);
  spchol_getstructure(F->chol, nullptr, nullptr, &w.panelwidth, &w.panelrows, &w.colpanel, &w.subbeg, &w.sub, &w.valbeg,
                      &w.val);
  w.rowmap = F->rowmap;
  const int32_t status = runblocks(w, W);
  ipfac_timercount(F, kTimerBar, &start);
  BUFENV_FREE(F->buf, &w.iw);
  BUFENV_FREE(F->buf, &w.dw);
  return status;
}

int32_t ipfac_fg_sdpschur(ipfac *F, const double *G, const mosm *C, const mosm *A, double *out, double *y,
                          int64_t iused, int64_t icap, int32_t *ibuf, int64_t dused, int64_t dcap, double *dbuf) {
  const int32_t c = F->numbarvar, m = F->numrow;
  if (c < 1) return 0;
  sysenv *sys = F->sys;
  double start = 0.0;
  ipfac_timerstart(F, &start);
  // The int area starts on an 8-byte boundary (its int64 column starts).
  int64_t ioff = iused + (int64_t)(sysenv_ptrtouint(ibuf + iused) % 8 != 0);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)F->barvarnnz, (uint64_t)(icap - iused));
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)F->barvarwork, (uint64_t)(dcap - dused));
  *out = 0.0;
  F->math->dzero(m, y, 1);
  SYSENV_ASSERT(sys, F->ldl != nullptr && mosm_getnumcols(A) == c);
  barwork w{};
  w.F = F;
  w.sys = sys;
  w.T = F->math;
  w.A = A;
  w.C = C;
  w.ldl = F->ldl;
  w.rowmap = sparseldl_getinvperm(F->ldl);
  sparseldl_getdiag(F->ldl, &w.D);
  w.y = y;
  w.out = out;
  w.iw = ibuf + ioff;
  w.isize = icap - ioff;
  w.dw = dbuf;
  w.doff = dused;
  w.dsize = dcap;
  const int32_t status = runblocks(w, G);
  ipfac_timercount(F, kTimerBar, &start);
  return status;
}
