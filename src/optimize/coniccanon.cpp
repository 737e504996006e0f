// The canonical problem of the conic interior-point optimizer, built from the
// conic driver's view of a task: the view is normalized, laid out, and every
// array of the canonical record is filled in two passes over the data (one
// counts the entries of each column, the second places them).
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/rvecsort.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "optimize/conic.h"

namespace {

// Each variable owns three consecutive bits: 0 says blx is a lower bound, 1 says bux is an upper
// bound, 2 says the variable is fixed at blx. The index is widened before the multiplication so
// that 3 * j cannot overflow 32 bits.
bool vflag(const conic_reform *w, int32_t j, int32_t f) { return bitvec_test(w->varflags, 3 * (int64_t)j + f) != 0; }

// Shared state of the counting and placing passes. count() and term() must see the same entries
// under the same row filter, since the column sizes come from the first pass and the second writes
// into exactly that space.
struct builder {
  conic_reform *w;
  canonical *cn;
  // Number of cone member positions. It doubles as the "none" value: varmember[j] == nmem means
  // variable j is no cone member, and extramember[i] == nmem means position i has no row of its
  // own.
  int32_t nmem;
  int32_t *fill;  // per canonical column: count, then fill position
  int32_t *extramember;
  int32_t numextra;

  // The cone test comes first, so varmember is not read when there are no cones.
  bool member(int32_t j) const { return cn->numcone > 0 && cn->varmember[j] < nmem; }
  // The canonical column of workspace variable j, -1 for a fixed one.
  int32_t col(int32_t j) const {
    // Member positions are numbered from zero across all cones, so the first cone's start column
    // is added.
    if (member(j)) return cn->conebeg[0] + cn->varmember[j];
    if (cn->colmap[j] != w->numvar) return cn->colmap[j];
    return -1;
  }
  // Fixed variables are skipped because term() moves them into b and stores no matrix entry for
  // them.
  void count(int32_t j) {
    const int32_t q = col(j);
    if (q < 0) return;
    SYSENV_ASSERT(w->sys, q < cn->numvar);
    fill[q]++;
  }
  // Needs acolbeg and acollen to be set and fill to be reset to zero, because fill[q] is now the
  // write position inside column q. The assertion stops a column from running into the next one
  // when the two passes disagree.
  void place(int32_t q, int32_t r, double a) {
    SYSENV_ASSERT(w->sys, q >= 0 && q < cn->numvar && r >= 0 && r < cn->numcon && fill[q] < cn->acollen[q]);
    const int64_t pos = cn->acolbeg[q] + fill[q]++;
    cn->acolsub[pos] = r;
    cn->acolval[pos] = a;
  }
  // The term a*x_j of canonical row r: into j's column, or into the right-hand side.
  void term(int32_t j, int32_t r, double a) {
    // A member column holds s = d*x + e, with d = memscale and e = memshift, so a*x = (a/d)*s -
    // a*e/d and the constant moves to the right with a plus sign. With a = 6, d = 2, e = 1 the
    // entry is 3 and b grows by 3.
    if (member(j)) {
      place(col(j), r, a / cn->memscale[j]);
      cn->b[r] += a * cn->memshift[j] / cn->memscale[j];
    } else if (cn->colmap[j] == w->numvar) {
      cn->b[r] -= a * w->blx[j];
    } else {
      place(cn->colmap[j], r, a * cn->varscale[j]);
    }
  }
};

// Returns zeroed memory, and null for an empty size, so a null result means failure only when n >
// 0.
int32_t *ialloc(sysenv *sys, int64_t n) { return n > 0 ? SYSENV_CALLOC(sys, int32_t, n) : nullptr; }
double *dalloc(mathenv *T, int64_t n) { return n > 0 ? T->allocdbl(T, __FILE__, __LINE__, n) : nullptr; }

// The value of a constant member: its constant plus the fixed terms.
double constmember(conic_reform *w, int64_t e, int32_t c, int32_t p) {
  const int32_t *sub;
  const double *val;
  double v;
  // The call writes the expression's constant into v, and the loop adds to it. A constant of 1 and
  // a term 2*x with x fixed at 3 give 7.
  const int32_t n = conic_getexpr(w, e, &sub, &val, &v);
  for (int32_t t = 0; t < n; t++) {
    // A term that is not fixed has no constant value, so the expression is printed before the
    // assertion fires.
    if (!vflag(w, sub[t], 2)) {
      sysenv_printf(w->sys, "k: %d i: %lld j: %d\n", c, (long long)e, p);
      sysenv_printf(w->sys, "fsubri:");
      for (int32_t u = 0; u < n; u++) sysenv_printf(w->sys, " %d", sub[u]);
      sysenv_printf(w->sys, "\n");
      SYSENV_ASSERT(w->sys, 0);
    }
    v += val[t] * w->blx[sub[t]];
  }
  return v;
}

// Rebuilds the objective and constraint blocks of the kept semidefinite variables in canonical
// numbering. A first sweep measures entries and elements to size the containers and scratch space,
// a second one copies. On failure it returns 1 and leaves whatever containers were created
// attached to cn.
int32_t semidefinite(conic_reform *w, canonical *cn) {
  sysenv *sys = w->sys;
  mathenv *T = w->mathenv;
  const int32_t wnb = w->numbarvar, nb = cn->numbarvar;
  int64_t cent = 0, cel = 0, aent = 0, ael = 0, maxel = 1;
  int32_t maxrows = 1;
  for (int32_t j = 0; j < wnb; j++) {
    // A map value equal to the number of workspace variables marks a dropped block. Dropped rows
    // are marked the same way in rowmap, with numcon.
    if (cn->barvarmap[j] == wnb) continue;
    if (w->barc && j < mosm_getnumcols(w->barc) && mosm_getcolnent(w->barc, j) > 0) {
      int32_t row;
      int64_t ne;
      mosm_getentry(w->barc, j, 0, &row, &ne);
      cent++, cel += ne;
      if (ne > maxel) maxel = ne;
    }
    const int32_t n = w->bara && j < mosm_getnumcols(w->bara) ? mosm_getcolnent(w->bara, j) : 0;
    // Taken before dropped rows are filtered out, so maxrows is an upper bound on the keys
    // gathered for one column.
    if (n > maxrows) maxrows = n;
    for (int32_t k = 0; k < n; k++) {
      int32_t row;
      int64_t ne;
      mosm_getentry(w->bara, j, k, &row, &ne);
      if (cn->rowmap[row] == cn->numcon) continue;
      aent++, ael += ne;
      if (ne > maxel) maxel = ne;
    }
  }
  cn->barc = mosm_create(sys, T, 1, nb, cent > 0 ? cent : 1, cel > 0 ? cel : 1, 0, 0);
  cn->bara = mosm_create(sys, T, cn->numcon > 0 ? cn->numcon : 1, nb, aent > 0 ? aent : 1, ael > 0 ? ael : 1, 0, 0);
  // One block carved into seven arrays: inv takes nb, then keys, ent and perm take maxrows each,
  // stack takes 2 * maxrows, and si and sj take maxel each. A change to any of these lengths must
  // be repeated in the pointer arithmetic below.
  int32_t *iw = SYSENV_ALLOC(sys, int32_t, (int64_t)nb + 5 * (int64_t)maxrows + 2 * maxel + 2);
  double *dw = T->allocdbl(T, __FILE__, __LINE__, maxel);
  if (!cn->barc || !cn->bara || !iw || !dw) {
    if (iw) sysenv_free(sys, __FILE__, __LINE__, iw);
    if (dw) T->freedbl(T, __FILE__, __LINE__, &dw);
    return 1;
  }
  memset(dw, 0, sizeof(double) * (size_t)maxel);
  int32_t *inv = iw, *keys = inv + nb, *ent = keys + maxrows, *perm = ent + maxrows, *stack = perm + maxrows;
  int32_t *si = stack + 2 * maxrows, *sj = si + maxel;
  mosm_addrows(cn->barc, 1);
  mosm_addrows(cn->bara, cn->numcon);
  for (int32_t j = 0; j < wnb; j++)
    if (cn->barvarmap[j] != wnb) {
      SYSENV_ASSERT(sys, cn->barvarmap[j] < nb);
      inv[cn->barvarmap[j]] = j;
    }
  // Columns are appended one at a time between begincol and endcol, so the loop runs in canonical
  // order and looks up the workspace variable through inv.
  for (int32_t k = 0; k < nb; k++) {
    const int32_t j = inv[k];
    mosm_begincol(cn->barc, cn->barvardim[k]);
    if (w->barc && j < mosm_getnumcols(w->barc) && mosm_getcolnent(w->barc, j) > 0) {
      int32_t row;
      int64_t ne;
      mosm_getentry(w->barc, j, 0, &row, &ne);
      mosm_entrytriplets(w->barc, j, 0, si, sj, dw);
      mosm_addentry(cn->barc, 0, ne, si, sj, dw, 0);
    }
    mosm_endcol(cn->barc);
    mosm_begincol(cn->bara, cn->barvardim[k]);
    const int32_t n = w->bara && j < mosm_getnumcols(w->bara) ? mosm_getcolnent(w->bara, j) : 0;
    int32_t m = 0;
    for (int32_t e = 0; e < n; e++) {
      int32_t row;
      int64_t ne;
      mosm_getentry(w->bara, j, e, &row, &ne);
      if (cn->rowmap[row] == cn->numcon) continue;
      keys[m] = cn->rowmap[row];
      ent[m++] = e;
    }
    SYSENV_ASSERT(sys, m <= cn->numcon);
    // The canonical row numbers may order the entries differently from the source column, so they
    // are added in sorted order. keys and ent stay where they are and are both read through perm.
    rvector_sortintkeys(m, keys, perm, stack);
    for (int32_t t = 0; t < m; t++) {
      int32_t row;
      int64_t ne;
      mosm_getentry(w->bara, j, ent[perm[t]], &row, &ne);
      mosm_entrytriplets(w->bara, j, ent[perm[t]], si, sj, dw);
      mosm_addentry(cn->bara, keys[perm[t]], ne, si, sj, dw, 0);
    }
    mosm_endcol(cn->bara);
  }
  sysenv_free(sys, __FILE__, __LINE__, iw);
  T->freedbl(T, __FILE__, __LINE__, &dw);
  return 0;
}

// Needs the finished layout and bd.nmem. The steps depend on each other: counts fix the array
// sizes, the counts then become column starts, and only after that may term() and place() run. A
// nonzero return leaves the arrays allocated so far in cn.
int32_t fill(conic_reform *w, canonical *cn, builder &bd) {
  sysenv *sys = w->sys;
  mathenv *T = w->mathenv;
  const int32_t wn = w->numvar, wm = w->numcon, nk = cn->numcone;
  // 5. Variable scale.
  cn->varscale = dalloc(T, wn);
  if (wn > 0 && !cn->varscale) return 1;
  for (int32_t j = 0; j < wn; j++) {
    cn->varscale[j] = 1.0;
    // A free-standing variable with only an upper bound is mirrored, x = -x', so that its column
    // has a lower bound like the others.
    if (!bd.member(j) && !vflag(w, j, 0) && vflag(w, j, 1)) cn->varscale[j] = -1.0;
  }
  // 6. Entries per canonical column.
  bd.fill = static_cast<int32_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int32_t) * ((uint64_t)cn->numvar + 1)));
  int32_t *inv = static_cast<int32_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int32_t) * ((uint64_t)nk + 1)));
  if (!bd.fill || !inv) {
    if (bd.fill) BUFENV_FREE(w->bufenv, &bd.fill);
    if (inv) BUFENV_FREE(w->bufenv, &inv);
    return 1;
  }
  memset(bd.fill, 0, sizeof(int32_t) * ((size_t)cn->numvar + 1));
  for (int32_t j = 0; j < w->orgnumvar; j++)
    for (int32_t t = 0; t < w->acollen[j]; t++)
      if (cn->rowmap[w->acolsub[w->acolbeg[j] + t]] != cn->numcon) bd.count(j);
  for (int32_t k = 0; k < w->numcone; k++) {
    if (bitvec_test(w->coneremoved, k)) continue;
    const int32_t c = cn->conemap[k];
    // conemap leads from workspace to canonical cones; inv is the way back, used by the later
    // steps to find a cone's type and slots.
    inv[c] = k;
    const int64_t *slots = conic_getslots(w, k);
    for (int32_t p = cn->conebeg[c]; p < cn->conebeg[c + 1]; p++) {
      if (bd.extramember[p - cn->conebeg[0]] == bd.nmem) continue;
      const int32_t *sub;
      const double *val;
      double cst;
      const int32_t n = conic_getexpr(w, slots[p - cn->conebeg[c]], &sub, &val, &cst);
      // One entry for the -1 that ties the member's own column to its row, on top of the entries
      // of the expression's terms.
      bd.fill[p]++;
      for (int32_t t = 0; t < n; t++) bd.count(sub[t]);
    }
  }
  for (int64_t t = 0; t < w->numaij; t++)
    if (cn->rowmap[w->aijsubi[t]] != cn->numcon) bd.count(w->aijsubj[t]);
  // 7. Sizes and arrays.
  int32_t nlo = 0, nup = 0, nra = 0, nfx = 0;
  // Each cone has two groups of counters, at 2c and 2c + 1. For the quadratic types they are the
  // leading columns and the remaining ones.
  for (int32_t i = 0; i < 2 * nk; i++)
    nlo += cn->numlocok[i], nup += cn->numupcok[i], nra += cn->numracok[i], nfx += cn->numfxcok[i];
  cn->numloco = nlo, cn->numupco = nup, cn->numraco = nra, cn->numfxco = nfx, cn->numreserved = 0;
  // Number of bound slacks: one for a single bound, two for a range. With numloli = 2, numrali =
  // 1, nlo = 3, nup = 0 and nra = 1 this is 2 + 3 + 0 + 2 * (1 + 1) = 9.
  const int64_t B = (int64_t)cn->numloli + nlo + nup + 2 * ((int64_t)cn->numrali + nra);
  int64_t nz = 0, P = 0;
  for (int32_t q = 0; q < cn->numvar; q++) nz += bd.fill[q];
  // Elements of one triangle with its diagonal: a block of dimension 3 takes 6.
  for (int32_t k = 0; k < cn->numbarvar; k++) P += (int64_t)cn->barvardim[k] * (cn->barvardim[k] + 1) / 2;
  const int32_t n = cn->numvar, m = cn->numcon;
  cn->conebndbeg = ialloc(sys, nk);
  cn->conefxbeg = ialloc(sys, nk);
  cn->fxcol = ialloc(sys, nfx);
  cn->c = dalloc(T, n);
  cn->cfix = 0.0;
  cn->numanz = nz;
  cn->acollen = ialloc(sys, n);
  // The zeroed allocation supplies acolbeg[0] = 0, from which the running sum of column starts is
  // built later.
  cn->acolbeg = n > 0 ? SYSENV_CALLOC(sys, int64_t, n + 1) : nullptr;
  cn->acolsub = ialloc(sys, nz);
  cn->acolval = dalloc(T, nz);
  cn->b = dalloc(T, m);
  cn->bndval = dalloc(T, B);
  cn->fxval = dalloc(T, nfx);
  cn->colbnd = ialloc(sys, n);
  cn->skbnd = ialloc(sys, B);
  cn->skcone = ialloc(sys, nk);
  cn->xx = dalloc(T, n);
  cn->barx = dalloc(T, P);
  cn->xbnd = dalloc(T, B);
  cn->y = dalloc(T, m);
  cn->sbnd = dalloc(T, B);
  cn->sfx = dalloc(T, nfx);
  cn->sx = dalloc(T, n - cn->numloli - cn->numrali);
  cn->bars = dalloc(T, P);
  cn->ybnd = dalloc(T, B);
  // Empty arrays are legitimately null, so each pointer is tested only when its size is nonzero.
  const bool ok = (nk == 0 || (cn->conebndbeg && cn->conefxbeg && cn->skcone)) && (nfx == 0 || (cn->fxcol && cn->fxval && cn->sfx)) &&
                  (n == 0 || (cn->c && cn->acollen && cn->acolbeg && cn->colbnd && cn->xx)) &&
                  (nz == 0 || (cn->acolsub && cn->acolval)) && (m == 0 || (cn->b && cn->y)) &&
                  (B == 0 || (cn->bndval && cn->skbnd && cn->xbnd && cn->sbnd && cn->ybnd)) &&
                  (P == 0 || (cn->barx && cn->bars)) && (n - cn->numloli - cn->numrali == 0 || cn->sx);
  if (!ok) {
    BUFENV_FREE(w->bufenv, &inv);
    BUFENV_FREE(w->bufenv, &bd.fill);
    return 1;
  }
  // 8. Bound slacks.
  cn->cfix = w->cfix;
  // colbnd[q] is the first bound slack of column q, and a ranged column also owns the next one.
  // With numloli = 3 and numrali = 2, columns 0 to 2 get slacks 0 to 2, columns 3 and 4 get 3 and
  // 5, and the cones start at 7.
  for (int32_t j = 0; j < cn->numloli; j++) cn->colbnd[j] = j;
  for (int32_t i = 0; i < cn->numrali; i++) cn->colbnd[cn->numloli + i] = cn->numloli + 2 * i;
  int32_t s = cn->numloli + 2 * cn->numrali, f = 0;
  for (int32_t c = 0; c < nk; c++) {
    const int32_t type = conic_getcone(w, inv[c])->type;
    cn->conebndbeg[c] = s;
    cn->conefxbeg[c] = f;
    // In the quadratic cones the members lie sorted by kind, so plain column runs suffice:
    // constants, single bounds, ranges in the head, then single bounds and ranges from the first
    // tail column on. The single constant allowed in the tail sits in the cone's last column.
    if (type == CONE_QUADRATIC || type == CONE_ROTATED_QUADRATIC) {
      const int32_t head = type == CONE_QUADRATIC ? 1 : 2;
      int32_t p = cn->conebeg[c];
      for (int32_t i = 0; i < cn->numfxcok[2 * c]; i++) cn->fxcol[f++] = p++;
      for (int32_t i = 0; i < cn->numlocok[2 * c]; i++) cn->colbnd[p++] = s++;
      for (int32_t i = 0; i < cn->numracok[2 * c]; i++) cn->colbnd[p++] = s, s += 2;
      p = cn->conebeg[c] + head;
      for (int32_t i = 0; i < cn->numlocok[2 * c + 1]; i++) cn->colbnd[p++] = s++;
      for (int32_t i = 0; i < cn->numracok[2 * c + 1]; i++) cn->colbnd[p++] = s, s += 2;
      SYSENV_ASSERT(sys, cn->numfxcok[2 * c + 1] <= 1);
      if (cn->numfxcok[2 * c + 1] == 1) cn->fxcol[f++] = cn->conebeg[c + 1] - 1;
    } else {
      SYSENV_ASSERT(sys, type == CONE_PRIMAL_EXP || type == CONE_PRIMAL_POWER);
      // Exponential and power cones give each position its own role, so the members are not sorted
      // in place. conemember lists their columns by kind instead: constants, ranges, then single
      // bounds.
      int32_t q = cn->conememberbeg[c];
      for (int32_t i = 0; i < cn->numfxcok[2 * c]; i++) cn->fxcol[f++] = cn->conemember[q++];
      for (int32_t i = 0; i < cn->numracok[2 * c]; i++) cn->colbnd[cn->conemember[q++]] = s, s += 2;
      for (int32_t i = 0; i < cn->numlocok[2 * c] + cn->numupcok[2 * c]; i++) cn->colbnd[cn->conemember[q++]] = s++;
    }
  }
  // Checks that the slacks and constants handed out match the array sizes computed from the same
  // counters.
  SYSENV_ASSERT(sys, s == B && f == nfx);
  // 9. Objective constant of the rows.
  for (int32_t i = 0; i < wm; i++) {
    // A fixed row contributes its rowaux multiplier times its right-hand side to the objective
    // constant. Any other row must have no bounds and a zero multiplier.
    if (bitvec_test(w->conflags, 3 * (int64_t)i + 2)) {
      cn->cfix += w->rowaux[i] * w->blc[i];
    } else {
      SYSENV_ASSERT(sys, !bitvec_test(w->conflags, 3 * (int64_t)i) && !bitvec_test(w->conflags, 3 * (int64_t)i + 1) &&
                             w->rowaux[i] == 0.0);
    }
  }
  // 10. Objective.
  for (int32_t q = 0; q < n; q++) cn->c[q] = 0.0;
  for (int32_t j = 0; j < wn; j++) {
    if (bd.member(j)) {
      // The same substitution x = (s - e)/d as in term(), but the constant belongs to the
      // objective itself and so keeps its minus sign.
      cn->c[bd.col(j)] = w->c[j] / cn->memscale[j];
      cn->cfix += -cn->memshift[j] * w->c[j] / cn->memscale[j];
    } else if (cn->colmap[j] == wn) {
      cn->cfix += w->c[j] * w->blx[j];
    } else {
      cn->c[cn->colmap[j]] = cn->varscale[j] * w->c[j];
    }
  }
  // 11, 12. Right-hand side and column starts.
  for (int32_t i = 0; i < m; i++) cn->b[i] = 0.0;
  for (int32_t i = 0; i < wm; i++)
    if (cn->rowmap[i] != m) cn->b[cn->rowmap[i]] = w->blc[i];
  // Turns counts into column starts and resets fill to serve as write position. Counts 2, 0, 3
  // give starts 0, 2, 2, 5.
  for (int32_t q = 0; q < n; q++) {
    cn->acollen[q] = bd.fill[q];
    bd.fill[q] = 0;
    cn->acolbeg[q + 1] = cn->acolbeg[q] + cn->acollen[q];
  }
  // 13. Task columns.
  for (int32_t j = 0; j < w->orgnumvar; j++)
    for (int32_t t = 0; t < w->acollen[j]; t++) {
      const int64_t e = w->acolbeg[j] + t;
      const int32_t r = cn->rowmap[w->acolsub[e]];
      if (r != m) bd.term(j, r, w->acolval[e]);
    }
  // 14. Bound values.
  for (int32_t j = 0; j < wn; j++) {
    const bool lo = vflag(w, j, 0), up = vflag(w, j, 1);
    if (bd.member(j)) {
      if (!lo && !up) continue;
      // Lower bounds are stored negated, upper bounds as they are, with the lower one first in a
      // pair. A negative scale swaps their roles: d = -1, e = 0 and x in [1, 4] put s in [-4, -1],
      // stored as 4 and -1.
      int32_t q = cn->colbnd[bd.col(j)];
      const double d = cn->memscale[j], e = cn->memshift[j];
      if (d >= 0.0) {
        if (lo) cn->bndval[q++] = -(d * w->blx[j] + e);
        if (up) cn->bndval[q] = d * w->bux[j] + e;
      } else {
        if (up) cn->bndval[q++] = -(d * w->bux[j] + e);
        if (lo) cn->bndval[q] = d * w->blx[j] + e;
      }
    } else if (cn->colmap[j] != wn) {
      const int32_t q = cn->colmap[j];
      // Fixed variables have no column, so none may arrive here.
      SYSENV_ASSERT(sys, !vflag(w, j, 2) && q < n);
      const double sc = cn->varscale[j];
      if (sc >= 0.0) {
        SYSENV_ASSERT(sys, lo);
        // For x in [2, 5] and scale 1 the pair is -2 and 5. For a mirrored variable with upper
        // bound 5, x' >= -5 is stored as 5.
        cn->bndval[cn->colbnd[q]] = -w->blx[j] / sc;
        if (up) cn->bndval[cn->colbnd[q] + 1] = w->bux[j] / sc;
      } else {
        SYSENV_ASSERT(sys, up);
        cn->bndval[cn->colbnd[q]] = -(w->bux[j] / sc);
        if (lo) cn->bndval[cn->colbnd[q] + 1] = w->blx[j] / sc;
      }
    }
  }
  // 15. Added coefficients.
  for (int64_t t = 0; t < w->numaij; t++) {
    const int32_t r = cn->rowmap[w->aijsubi[t]];
    if (r != m) bd.term(w->aijsubj[t], r, w->aijval[t]);
  }
  // 16. Constant members.
  for (int32_t c = 0; c < nk; c++) {
    const int32_t k = inv[c];
    const int64_t *slots = conic_getslots(w, k);
    // fxcol holds both groups of a cone's constants back to back from conefxbeg[c], so one loop
    // covers them.
    const int32_t cnt = cn->numfxcok[2 * c] + cn->numfxcok[2 * c + 1];
    for (int32_t i = cn->conefxbeg[c]; i < cn->conefxbeg[c] + cnt; i++) {
      const int32_t p = cn->fxcol[i];
      SYSENV_ASSERT(sys, p >= cn->conebeg[c] && p < cn->conebeg[c + 1]);
      cn->c[p] = 0.0;
      cn->fxval[i] = constmember(w, slots[p - cn->conebeg[c]], c, p);
    }
  }
  // 17. Rows of composite members.
  const int32_t r0 = m - bd.numextra;
  for (int32_t c = 0; c < nk; c++) {
    const int64_t *slots = conic_getslots(w, inv[c]);
    for (int32_t p = cn->conebeg[c]; p < cn->conebeg[c + 1]; p++) {
      const int32_t e = bd.extramember[p - cn->conebeg[0]];
      if (e == bd.nmem) continue;
      const int32_t r = r0 + e;
      SYSENV_ASSERT(sys, r >= r0 && r < m);
      const int32_t *sub;
      const double *val;
      double cst;
      const int32_t nt = conic_getexpr(w, slots[p - cn->conebeg[c]], &sub, &val, &cst);
      // The row states terms - s = -constant. It is assigned before the terms are placed, because
      // term() adjusts b[r]. For s = 2x + 3 with x fixed at 4, b starts at -3 and becomes -11, so
      // s = 11.
      cn->b[r] = -cst;
      bd.place(p, r, -1.0);
      for (int32_t t = 0; t < nt; t++) bd.term(sub[t], r, val[t]);
    }
  }
  BUFENV_FREE(w->bufenv, &inv);
  BUFENV_FREE(w->bufenv, &bd.fill);
  // 19. Semidefinite blocks.
  if (cn->numbarvar > 0) return semidefinite(w, cn);
  return 0;
}

}  // namespace

// Normalizes the task, lays out the canonical problem and fills it. Both records are handed to the
// caller through pw and pc as soon as they exist, even when a later step fails, so the caller has
// to release them on every path.
int32_t conic_buildcanonical(sysenv *sys, bufenv *pool, mathenv *math, int32_t numcon, int32_t numvar,
                             int32_t numbarvar, double cfix, const int32_t *barvardim, int32_t numcone,
                             const double *rowaux, const double *c, const mosm *barc, const int64_t *acolbeg,
                             const int32_t *acollen, const int32_t *acolsub, const double *acolval, const mosm *bara,
                             const int32_t *conflags, const double *blc, const double *buc, const int32_t *varflags,
                             const double *blx, const double *bux, conerec *cones, const int64_t *slotexpr,
                             int64_t numexpr, const int64_t *exprbeg, const int32_t *exprlen, const int32_t *termsub,
                             const double *termval, const double *exprconst, conic_reform **pw, canonical **pc) {
  *pc = nullptr;
  conic_reform *w = SYSENV_ALLOC(sys, conic_reform, 1);
  *pw = w;
  if (!w) return 1;
  w->sys = sys;
  w->bufenv = pool;
  w->mathenv = math;
  int32_t st = conic_normalize(numcon, numvar, numbarvar, barvardim, numcone, rowaux, cfix, c, barc, acolbeg, acollen,
                               acolsub, acolval, bara, conflags, blc, buc, varflags, blx, bux, cones, slotexpr, numexpr,
                               exprbeg, exprlen, termsub, termval, exprconst, w);
  // A nonzero prosta ends the build with a zero return and *pc still null, so callers must look at
  // *pc or prosta and not at the return value alone.
  if (st != 0 || w->prosta != 0) return st;
  // Zeroed, so that after a failure the pointers not yet filled in are null.
  canonical *cn = SYSENV_CALLOC(sys, canonical, 1);
  *pc = cn;
  if (!cn) return 1;
  cn->sys = sys;
  cn->mathenv = math;
  builder bd{w, cn, 0, nullptr, nullptr, 0};
  int32_t *typecount = nullptr, *typeplain = nullptr;
  st = conic_layout(w, &cn->numcon, &cn->numvar, &cn->numbarvar, &cn->barvardim, &cn->numcone, &cn->numloli,
                    &cn->numrali, &cn->rowmap, &cn->colmap, &cn->barvarmap, &cn->conemap, &typecount,
                    &cn->conebeg, &typeplain, &cn->numlocok, &cn->numupcok, &cn->numracok, &cn->numfxcok,
                    &cn->conememberbeg, &cn->conemember, &cn->conealpha, &cn->varmember, &cn->memscale,
                    &cn->memshift, &bd.numextra, &bd.extramember);
  // The layout's per-type tables are copied into fixed arrays of the record and then freed. They
  // may be null if the layout failed, in which case zeros are stored.
  for (int32_t t = 0; t < 11; t++) {
    cn->conetypecount[t] = typecount ? typecount[t] : 0;
    cn->conetypeplain[t] = typeplain ? typeplain[t] : 0;
  }
  if (typecount) sysenv_free(sys, __FILE__, __LINE__, typecount);
  if (typeplain) sysenv_free(sys, __FILE__, __LINE__, typeplain);
  if (st == 0) {
    // Must be set before fill() runs, since member() and the extramember tests compare against it.
    bd.nmem = cn->numcone > 0 ? cn->conebeg[cn->numcone] - cn->conebeg[0] : 0;
    st = fill(w, cn, bd);
  }
  // Needed only while filling, and released whether or not the layout or the fill succeeded.
  if (bd.extramember) sysenv_free(sys, __FILE__, __LINE__, bd.extramember);
  if (st == 0) SYSENV_ASSERT(sys, cn->numcone == 0 || cn->conememberbeg);
  return st;
}
