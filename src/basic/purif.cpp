// Shared routines of basis identification.
#include "basic/purif.h"

#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/luupd.h"
#include "lyrax.h"

// Assigning a value-initialized record first zeroes the fields not set below, such as loglevel,
// cleanopt and extra1, so a field added to purifpar starts at zero unless it gets a line here.
void purif_setdefaults(purifpar *par) {
  *par = purifpar{};
  par->mode = 0;
  par->wobj = 1.0;
  par->tolaux = 1e-8;
  par->tolapiv = 1e-8;
  par->tollurpiv = 0.1;
  par->tolx = 1e-8;
  par->tols = 1e-8;
  par->relx = 1e-12;
  par->rels = 1e-12;
  par->maxiter = 1000;
}

// A missing record or function means carry on. Whatever nonzero answer the caller's function gives
// is folded to 1; the event, count and pointer arguments are ignored.
int32_t purif_luprogress(void *record, int32_t, int32_t, void *) {
  purif_lucallback *cb = static_cast<purif_lucallback *>(record);
  if (!cb || !cb->fn) return 0;
  return cb->fn(cb->handle, 9, cb->info) ? 1 : 0;
}

// The trailing max is scratch sized for its largest use, and the products are formed in 64 bits so
// that large m and n do not overflow. With m = 10 and n = 30, d is 30 and isize is 50 + 60 +
// max(wi, 70, 90), thus 200 when wi is at most 90.
void purif_priworksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize) {
  int32_t wi, wd;
  lufac_worksizes32(m, m, &wi, &wd);
  const int64_t d = std::max<int64_t>(2 * (int64_t)m, n);
  *isize = 5 * (int64_t)m + 2 * (int64_t)n + std::max<int64_t>({wi, 7 * (int64_t)m, n + 2 * d});
  *dsize = 4 * (int64_t)m + std::max<int64_t>(3 * (int64_t)m, wd);
}

// With m = 10 and n = 30, isize is 30 + max(110, 60 + 80) + max(30, w2) + 2, thus 202 when w2 is
// at most 30, and dsize is 120.
void purif_dualworksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize) {
  int32_t w1, w2, w3;
  luupd_worksizes32(m, m, &w1, &w2, &w3);
  const int64_t M = m, N = n;
  *isize = 3 * M + std::max(2 * M + 3 * N, std::max(6 * M, 2 * M + N) + 8 * M) + std::max<int64_t>(N, w2) + 2;
  *dsize = 6 * M + 2 * N;
}

void purif_restorebound(int32_t n, const int32_t *iskx, int32_t *oskx) {
  for (int32_t j = 0; j < n; j++)
    if (oskx[j] == LRX_SK_SUPBAS && iskx[j] != LRX_SK_BAS && iskx[j] != LRX_SK_SUPBAS) oskx[j] = iskx[j];
}

int32_t purif_countleadrows(const spmat *a, int32_t j, int32_t k, const int32_t *place) {
  int32_t c = 0;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++)
    if (place[a->sub[p]] < k) c++;
  return c;
}

void purif_countnonfixed(int32_t n, const spmat *a, const int32_t *sk, int32_t count, const int32_t *list,
                         int32_t *out) {
  // With count >= n the list is not read at all. Results are stored by vector number, not by list
  // position, so entries of unlisted vectors keep their old contents.
  const bool listed = count < n;
  const int32_t total = listed ? count : n;
  for (int32_t t = 0; t < total; t++) {
    const int32_t j = listed ? list[t] : t;
    int32_t c = 0;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      if (sk[a->sub[p]] != LRX_SK_FIX) c++;
    out[j] = c;
  }
}

void purifext_rowcounts(sysenv *sys, int32_t m, const spmat *acol, const purifhead *head, int32_t k,
                        const int32_t *iinv, const int32_t *inew, int32_t *counts) {
  if (k > m) sysenv_fatalerror(sys, __FILE__, __LINE__, "nrowc>nrow");
  if (k < m) {
    // Only the rows of the leading block are cleared, so counts of other rows stay as they were.
    // Entries of variables outside the block are filtered by place, but a unit column is counted
    // without that test, so its row has to lie in the block.
    for (int32_t t = 0; t < k; t++) counts[iinv[t]] = 0;
    for (int32_t t = 0; t < k; t++) {
      const purifhead &h = head[iinv[t]];
      switch (h.kind) {
        case PURIF_CON:
        case PURIF_ART: counts[h.index]++; break;
        case PURIF_VAR:
          for (int64_t p = acol->beg[h.index]; p < acol->end[h.index]; p++)
            if (inew[acol->sub[p]] < k) counts[acol->sub[p]]++;
          break;
        default:
          sysenv_printf(sys, "\nk=%d  iinv[k]=%d", t, iinv[t]);
          sysenv_fatalerror(sys, __FILE__, __LINE__, "1. Unknown vt");
      }
    }
    return;
  }
  for (int32_t i = 0; i < m; i++) counts[i] = 0;
  for (int32_t p = 0; p < m; p++) {
    const purifhead &h = head[p];
    switch (h.kind) {
      case PURIF_CON:
      case PURIF_ART: counts[h.index]++; break;
      case PURIF_VAR:
        for (int64_t q = acol->beg[h.index]; q < acol->end[h.index]; q++) counts[acol->sub[q]]++;
        break;
      default: sysenv_fatalerror(sys, __FILE__, __LINE__, "2. Unknown vt");
    }
  }
}

// Each exchange settles one unit at its own row, and position a then receives what stood there,
// until it holds a variable or its own unit. The listed units and those met on the way must claim
// distinct rows: two units of one row would be exchanged forever.
void purif_placeunits(int32_t count, const int32_t *list, purifhead *head) {
  for (int32_t t = 0; t < count; t++) {
    const int32_t a = list[t];
    while (head[a].kind != PURIF_VAR && head[a].index != a) pivlpext_swaphead(a, head[a].index, head);
  }
}

bool purif_placeblockunits(int32_t dim, const int32_t *iinv, const int32_t *inew, purifhead *head, double *xb,
                           int32_t *marks) {
  auto unit = [&](int32_t p) { return head[p].kind == PURIF_CON || head[p].kind == PURIF_ART; };
  for (int32_t k = 0; k < dim; k++) {
    const int32_t i = iinv[k];
    while (unit(i) && head[i].index != i) {
      const int32_t r = head[i].index;
      // Both refusals are tested before the exchange, so head, xb and marks still agree when false
      // is returned. An accepted exchange settles row r for good, which bounds the loop.
      if (inew[r] >= dim || (unit(r) && head[r].index == r)) return false;
      pivlpext_swaphead(i, r, head);
      if (xb) std::swap(xb[i], xb[r]);
      if (marks) std::swap(marks[i], marks[r]);
    }
  }
  return true;
}

// For example 0.03 becomes 0.1, 0.3 becomes 0.6 and 0.6 becomes 0.9. From 0.9 on the tolerance
// stays put, so repeated calls stop having an effect.
void purif_raiselutol(ludat *lu) {
  const double x = ludat_gettol(lu, 2);
  if (x < 0.9) ludat_settol(lu, 2, std::max(std::min(0.9, 2 * x), 0.1), nullptr);
}

// Printing needs loglevel strictly above level, whereas purif_printlufactor already prints when
// they are equal.
void purif_printlustat(sysenv *sys, const purifpar *par, int32_t level, const ludat *lu) {
  if (level >= par->loglevel || !ludat_isfactored(lu)) return;
  double d0, d1, l, u;
  lufac_getfactorstat(lu, &d0, &d1, &l, &u);
  sysenv_printf(sys, "%-20s: %-12.1e\n", "min(abs(Dii))", d0);
  sysenv_printf(sys, "%-20s: %-12.1e\n", "max(abs(Dii))", d1);
  sysenv_printf(sys, "%-20s: %-12.1e\n", "mmax(abs(l))", l);
  sysenv_printf(sys, "%-20s: %-12.1e\n", "max(abs(U))", u);
}

// A failure code of the statistics call is passed on with nothing printed; a quiet log level
// returns 0 without asking the LU.
int32_t purif_printlufactor(sysenv *sys, const purifpar *par, const ludat *lu, int32_t level) {
  if (par->loglevel < level) return 0;
  double d0, d1, l, u;
  const int32_t r = lufac_getfactorstat(lu, &d0, &d1, &l, &u);
  if (r) return r;
  sysenv_printf(sys, "%-8s: %-12.2e %-8s: %-12.2e", "min(|d|)", d0, "max(|d|)", d1);
  sysenv_printf(sys, " %-8s: %-12.2e %-8s: %-12.2e\n", "max(|l|)", l, "max(|u|)", u);
  return 0;
}
