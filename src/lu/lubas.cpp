// The U order list of a complete factor.
#include "lu/lubas.h"

#include "cpub/bigint.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"

// Works on the factor held in a ludat: flattens the linked row order of U into an array, checks
// U's index structure for consistency, and prints U, L and the work counters. U is stored twice,
// by rows (ufirr, uuser, subj, uvalr) and by columns (ufirc, uusec, subi, uvalc), with posc and
// posr linking the two copies of an entry. Its row order is a doubly linked list, upermf and
// upermb, in which nrow marks both ends. The array uorder matches that list only while upermstale
// is 0, so code that relinks rows must set the flag before the next unforced build. The checks and
// printers leave the factor's arrays as they are.
void lubas_builduorder(const char *file, int32_t line, ludat *lu, int32_t force) {
  if (!force && !lu->upermstale) return;
  const double t0 = ludat_clock(lu);
  sysenv_assert(lu->env, file, line, lu->nrow == lu->ncol && lu->factormode == 3);
  int32_t k = 0;
  // With nrow 3, upermfirst 2, upermf[2] = 0, upermf[0] = 1 and upermf[1] = 3, uorder becomes 2,
  // 0, 1. The bound on k keeps a list that never reaches nrow from writing past the array.
  for (int32_t r = lu->upermfirst; r != lu->nrow && k < lu->nrow; r = lu->upermf[r]) lu->uorder[k++] = r;
  sysenv_assert(lu->env, file, line, k == lu->nrow);
  lu->upermstale = 0;
  ludat_charge(lu, LUW_UPERM, 0, t0);
}

namespace {

void printints(sysenv *sys, const char *name, int32_t n, const int32_t *v) {
  sysenv_printf(sys, "%s:", name);
  for (int32_t k = 0; k < n; k++) sysenv_printf(sys, " %d", v[k]);
  sysenv_printf(sys, "\n");
}

// For dim 7 the sizes 0, 1, 2, 4, 6 and 7 pass, while 3 and 5 fail.
bool slotsizeok(int32_t s, int32_t dim) { return s == 0 || s == 1 || s == dim || s % 2 == 0; }

// " %.3e[%d]" entries, seven to a line.
void printentries(sysenv *sys, int32_t n, const double *v, const int32_t *idx) {
  for (int32_t k = 0; k < n; k++) {
    sysenv_printf(sys, " %.3e[%d]", v[k], idx[k]);
    // No break follows the last entry, because the caller ends the line itself: 14 entries give
    // one break, after the seventh.
    if ((k + 1) % 7 == 0 && k + 1 < n) sysenv_printf(sys, "\n");
  }
}

}  // namespace

// Runs from coarse to fine: the permutation and order list, then the storage bounds and slot
// sizes, then the entry-by-entry links. The later steps index through values the earlier ones have
// tested. The first and last groups need factormode 3; the bounds and slot sizes are tested in
// every mode.
void lubas_checku(ludat *lu, const char *file, int32_t line) {
  sysenv *sys = lu->env;
  const int32_t m = lu->nrow, n = lu->ncol;
  sysenv_printf(sys,
                "Checking U in LU '%s': %d. Factormode: %d stpf: %d stpb: %d droplwhilefactor: %d "
                "dropuwhilefactor: %d\n",
                file, line, lu->factormode, lu->stpf, lu->stpb, lu->droplwhilefactor, lu->dropuwhilefactor);
  if (lu->factormode == 3) {
    // A q[i] of n or more names no column, so such a row is passed over instead of indexing invq
    // out of range.
    for (int32_t i = 0; i < m; i++)
      if (lu->q[i] < n && lu->invq[lu->q[i]] != i)
        sysenv_fatalerror(sys, file, line, "invq error. q[%d]: %d invq[%d]: %d", i, lu->q[i], lu->q[i],
                          lu->invq[lu->q[i]]);
    if (m > 0) {
      if (lu->upermb[lu->upermfirst] != m)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Error upermb or upermfirst. upermb[%d]==%d nrow==%d",
                          lu->upermfirst, lu->upermb[lu->upermfirst], m);
      sysenv_assert(sys, file, line, lu->upermf[lu->upermlast] == m);
      int32_t k = 0;
      // Allowing k to reach m + 1 makes a cycle detectable: a looping list leaves with k = m + 1
      // and a short one with k < m, so both fail the count below.
      for (int32_t r = lu->upermfirst; r != m && k <= m; r = lu->upermf[r], k++)
        if (lu->upermf[r] != m && lu->upermb[lu->upermf[r]] != r)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "upermf[%d]: %d upermb[upermf[%d]]: %d %d %d\n", r,
                            lu->upermf[r], r, lu->upermb[lu->upermf[r]], lu->upermfirst, lu->upermlast);
      sysenv_assert(sys, file, line, k == m);
    }
  }
  // Column entries of U and L lie in the same subi and uvalc arrays; U's positions stay below
  // uendc, which may not pass lbeg.
  if (lu->uendc > lu->lbeg) sysenv_fatalerror(sys, file, line, "lu->uendc>lu->lbeg. %d>%d", lu->uendc, lu->lbeg);
  if (lu->lupds > lu->mlu) sysenv_fatalerror(sys, file, line, "lu->lupds>lu->mlu");
  for (int32_t i = 0; i < m; i++) {
    if (lu->uuser[i] < 0) sysenv_fatalerror(sys, file, line, "uuser");
    if (!slotsizeok(lu->uszer[i], m)) sysenv_fatalerror(sys, file, line, "uszer");
    if (lu->uuser[i] > lu->uszer[i]) sysenv_fatalerror(sys, file, line, "uuser>uszer");
    if (lu->uuser[i] > n) sysenv_fatalerror(sys, file, line, "uuser>nrow");
  }
  for (int32_t j = 0; j < n; j++) {
    if (lu->uusec[j] < 0) sysenv_fatalerror(sys, file, line, "uusec");
    if (!slotsizeok(lu->uszec[j], m)) sysenv_fatalerror(sys, file, line, "uszec");
    if (lu->uusec[j] > lu->uszec[j]) sysenv_fatalerror(sys, file, line, "uusec>uszec");
    if (lu->uusec[j] > m) sysenv_fatalerror(sys, file, line, "%s", "");
  }
  if (lu->factormode != 3) return;
  // Summed in 64 bits so that corrupt column counts cannot wrap round to a matching total.
  int64_t sum = 0;
  for (int32_t j = 0; j < n; j++) sum += lu->uusec[j];
  if (sum != lu->nzu)
    sysenv_fatalerror(sys, file, line, "Error in nzu count. nzu: %d lu->nzu: %d\n", (int32_t)sum, lu->nzu);
  for (int32_t i = 0; i < m; i++) {
    if (lu->uuser[i] > lu->uszer[i]) sysenv_fatalerror(sys, file, line, "uuser>uusze");
    // Follows each row entry to its column copy and back. If row 2 has an entry at p = 5 and
    // posc[5] = 9, then posr[9] must be 5 and subi[9] must be 2.
    for (int32_t p = lu->ufirr[i], e = p + lu->uuser[i]; p < e; p++) {
      const int32_t j = lu->subj[p];
      if (j < 0 || j >= n) sysenv_fatalerror(sys, file, line, "j: %d ncol: %d", j, n);
      const int32_t c = lu->posc[p];
      // Must come before the tests below, which use c as an index into posr and subi.
      if (c < 0 || c >= lu->uendc)
        sysenv_fatalerror(sys, file, line, "posc>=uendc posc: %d uendc: %d i: %d", c, lu->uendc, i);
      if (lu->posr[c] != p) {
        printints(sys, "subi[j]", lu->uusec[j], lu->subi + lu->ufirc[j]);
        sysenv_printf(sys, "  j=%d", j);
        sysenv_printf(sys, "  subi=%d", lu->subi[c]);
        sysenv_printf(sys, "nrow=%d", m);
        sysenv_printf(sys, "  stpf=%d", lu->stpf);
        sysenv_printf(sys, "  posc=%d", c);
        sysenv_printf(sys, "  uendr=%d", lu->uendr);
        sysenv_printf(sys, "  lbeg=%d\n", lu->lbeg);
        sysenv_fatalerror(sys, file, line, "%s(%d) Error in posr or posc.", file, line);
      }
      if (lu->subi[c] != i)
        sysenv_fatalerror(sys, file, line, "%s(%d) subi or posc error i: %d ufirr[i]: %d uszer: %d", file, line, i,
                          lu->ufirr[i], lu->uszer[i]);
    }
  }
}

void lubas_printworkstat(ludat *lu) {
  sysenv *sys = lu->env;
  sysenv_printf(sys, "\nLU work statistics\n\n");
  sysenv_printf(sys, "%-20s  %-22s", "", "Total");
  sysenv_printf(sys, "\n");
  sysenv_printf(sys, "%-20s  %-8s  %-12s  %-12s  %12s", "Task", "count", "work", "time", "work(M)/time");
  sysenv_printf(sys, "\n");
  for (int32_t k = 0; k < LUDAT_NSLOTS; k++) {
    char label[LUDAT_LABELSIZE + 8];
    ludat_worklabel(lu, k, label);
    bigint w;
    ludat_getworkcount(lu, k, 1, &w);
    double t;
    ludat_gettime(lu, k, 1, &t);
    // The floor keeps the rate finite for tasks too short to time: work of 5e6 in time 0 is shown
    // as 5e6 / (0.0001 * 1e6) = 50000.0.
    if (t < 0.0001) t = 0.0001;
    const double work = bigint_todouble(&w);
    sysenv_printf(sys, "%-20s  %-8d  %-12.4e  %-12.4f", label, (int32_t)ludat_getcallcount(lu, k, 1), work, t);
    sysenv_printf(sys, "  %-12.1f", work / (t * 1000000.0));
    sysenv_printf(sys, "\n");
  }
}

// Compares every pair of column indices in row i, so the cost grows with the square of the row
// length but no work array is needed. Rows with fewer than two entries pass.
void lubas_checkrowdup(const char *file, int32_t line, ludat *lu, int32_t i) {
  const int32_t b = lu->ufirr[i], n = lu->uuser[i];
  for (int32_t a = 0; a < n; a++)
    for (int32_t c = a + 1; c < n; c++)
      if (lu->subj[b + a] == lu->subj[b + c]) {
        printints(lu->env, "subj", n, lu->subj + b);
        sysenv_fatalerror(lu->env, file, line, "nrow: %d i: %d j: %d subj: %d", lu->nrow, i, lu->subj[b + a],
                          lu->subj[b + c]);
      }
}

void lubas_printurows(ludat *lu, int32_t mode) {
  sysenv *sys = lu->env;
  if (mode) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  sysenv_printf(sys, "U (rowwise):\n");
  for (int32_t i = 0; i < lu->nrow; i++) {
    sysenv_printf(sys, "%d:", i);
    // Here q[i] equal to ncol means the row has no column, so a zero with "-" is printed and invq
    // is not consulted.
    if (lu->q[i] == lu->ncol) {
      sysenv_printf(sys, " %.3e[-]", 0.0);
    } else {
      SYSENV_ASSERT(sys, lu->invq[lu->q[i]] == i);
      sysenv_printf(sys, " %.3e[%d]", lu->udiag[i], lu->q[i]);
    }
    printentries(sys, lu->uuser[i], lu->uvalr + lu->ufirr[i], lu->subj + lu->ufirr[i]);
    sysenv_printf(sys, "\n");
  }
}

void lubas_printucols(ludat *lu) {
  sysenv *sys = lu->env;
  if (lu->factormode != 3) return;
  sysenv_printf(sys, "U (colwise):\n");
  for (int32_t j = 0; j < lu->ncol; j++) {
    sysenv_printf(sys, "%d:", j);
    // udiag is indexed by row, so column j finds its diagonal through invq: with invq[3] = 1,
    // column 3 starts with udiag[1] and the label [1].
    sysenv_printf(sys, " %.3e[%d]", lu->udiag[lu->invq[j]], lu->invq[j]);
    printentries(sys, lu->uusec[j], lu->uvalc + lu->ufirc[j], lu->subi + lu->ufirc[j]);
    sysenv_printf(sys, "\n");
  }
}

// Both forms walk lorder, so rows or columns appear in that order and not by rising index. Only
// stored entries are printed, with no separate diagonal as for U.
void lubas_printl(ludat *lu, int32_t byrows) {
  sysenv *sys = lu->env;
  if (byrows) {
    sysenv_printf(sys, "L (rowwise): uendc: %d uendr: %d lbeg: %d\n", lu->uendc, lu->uendr, lu->lbeg);
    for (int32_t a = 0; a < lu->nrow; a++) {
      const int32_t k = lu->lorder[a];
      sysenv_printf(sys, "%d[%d]:", k, lu->lrowbeg[k]);
      printentries(sys, lu->lrowlen[k], lu->uvalr + lu->lrowbeg[k], lu->subj + lu->lrowbeg[k]);
      sysenv_printf(sys, "\n");
    }
  } else {
    sysenv_printf(sys, "L (colwise):\n");
    for (int32_t a = 0; a < lu->nrow; a++) {
      const int32_t k = lu->lorder[a];
      sysenv_printf(sys, "%d:", k);
      printentries(sys, lu->lcollen[k], lu->uvalc + lu->lcolbeg[k], lu->subi + lu->lcolbeg[k]);
      sysenv_printf(sys, "\n");
    }
  }
  sysenv_printf(sys, "done\n");
}
