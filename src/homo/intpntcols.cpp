// Cone column structure of the normal-equation factorization: how the cones
// couple the columns of A. Counted exactly first, so the three matrices are
// created with their final sizes, then filled and checked against the counts.
#include <cstring>

#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "math/mathenv.h"
#include "math/spm32.h"

namespace {

// Member layout of one cone: dk members from start, with fh fixed ones at the head and ft at the
// end; t is what remains between them.
struct conedesc {
  int32_t start, dk, fh, ft, lh, lt, rh, rt, t, free;
};

conedesc describe(const intpntco *st, int32_t k) {
  conedesc c;
  c.start = st->conestart[k];
  c.dk = st->conestart[k + 1] - c.start;
  c.fh = st->numfxcok[2 * k];
  c.ft = st->numfxcok[2 * k + 1];
  c.lh = st->numlocok[2 * k];
  c.lt = st->numlocok[2 * k + 1];
  c.rh = st->numracok[2 * k];
  c.rt = st->numracok[2 * k + 1];
  c.t = c.dk - c.fh - c.ft;
  // fh is not tested here, so a cone whose only attachment is a fixed head still counts as free;
  // the callers check fh separately.
  c.free = (c.lh == 0 && c.lt == 0 && c.rh == 0 && c.rt == 0 && c.ft == 0) ? 1 : 0;
  return c;
}

// Appends one column to a matrix being filled in order.
struct colwriter {
  // The columns must be written in order, each between begin and end, because start[col] is taken
  // from the running entry count nz.
  spm32 *m;
  int32_t col = 0;
  int64_t nz = 0;
  void begin() {
    m->start[col] = nz;
    m->nzs[col] = 0;
  }
  void add(int32_t row) {
    m->sub[nz++] = row;
    m->nzs[col] += 1;
  }
  void end() { col += 1; }
  void range(int32_t first, int32_t count) {
    begin();
    for (int32_t i = 0; i < count; i++) add(first + i);
    end();
  }
};

}  // namespace

// Splits the cones into the same cases as intpnt_conecolfill, so a change in one function needs
// its match in the other. nc2 is the column count of both wcols2 and wcols3.
void intpnt_conecolcount(const intpntco *st, int32_t *nc1, int64_t *nz1, int32_t *nc2, int64_t *nz2) {
  *nc1 = 0;
  *nz1 = 0;
  *nc2 = 0;
  *nz2 = 0;
  if (st->numcone <= 0) return;
  const int32_t nq = st->conecount[1], nr = st->conecount[2];
  const int32_t nend = nq + nr + st->conecount[3] + st->conecount[5];
  for (int32_t k = 0; k < nend; k++) {
    const conedesc c = describe(st, k);
    if (k < nq) {
      SYSENV_ASSERT(st->env, c.fh + c.lh + c.rh < 2);
      // A free cone of size 4 without a fixed head takes one full column and one holding just the
      // head: 4 + 1 = 5 entries.
      if (c.fh == 1) {
        *nc1 += 1;
        *nz1 += c.t;
      } else {
        *nc1 += 2;
        *nz1 += c.free ? c.t + 1 : 2 * (int64_t)c.t;
      }
    } else if (k < nq + nr) {
      // A free cone of size 4 takes 4 + 2 = 6 entries. With its first member fixed it moves to
      // wcols2 with t = 3 entries.
      if (c.fh == 0) {
        *nc1 += 2;
        *nz1 += c.free ? c.t + 2 : 2 * (int64_t)c.t;
      } else if (c.fh == 1 && c.free) {
        *nc2 += 1;
        *nz2 += c.t;
      } else {
        *nc1 += 2;
        *nz1 += 2 * (int64_t)c.t;
      }
    } else {
      // A fixed member gets a column with itself alone, the u others a column over all u: size 3
      // with one fixed gives 1 + 4 = 5 entries.
      const int64_t u = c.dk - c.fh - c.ft;
      *nc1 += c.dk;
      *nz1 += c.fh + c.ft + u * u;
    }
  }
}

// Writes only the pattern. intpntco_prepscaling stores its values in this same column and row
// order, so the two must change together.
void intpnt_conecolfill(intpntco *st, spm32 *wcols, spm32 *wcols2, spm32 *wcols3, int32_t *wcolflag,
                        int32_t *colinclude, int32_t *colgroup) {
  const int32_t n = st->numvar;
  for (int32_t j = 0; j < n; j++) {
    colinclude[j] = 1;
    colgroup[j] = j;
  }
  memset(st->conesizesa, 0, sizeof st->conesizesa);
  memset(st->conesizesb, 0, sizeof st->conesizesb);
  if (st->numcone <= 0) return;
  int32_t nc1, nc2;
  int64_t nz1, nz2;
  intpnt_conecolcount(st, &nc1, &nz1, &nc2, &nz2);
  for (int32_t j = 0; j < nc1; j++) wcolflag[j] = 0;
  colwriter w1{wcols}, w2{wcols2}, w3{wcols3};
  // Cone groups are numbered from n up, so they cannot collide with a variable that keeps its own
  // index as group.
  int32_t g = n;
  const int32_t nq = st->conecount[1], nr = st->conecount[2];
  const int32_t nend = nq + nr + st->conecount[3] + st->conecount[5];
  for (int32_t k = 0; k < nend; k++) {
    const conedesc c = describe(st, k);
    if (k < nq) {
      if (c.dk < 5) (k < st->conegroup1count[1] ? st->conesizesa : st->conesizesb)[1][c.dk] += 1;
      w1.range(c.start + c.fh, c.t);
      if (c.fh != 1) {
        if (c.free)
          w1.range(c.start, 1);
        else
          w1.range(c.start + c.fh, c.t);
      }
      if (c.fh + c.lh + c.rh == 0) colgroup[c.start] = g;
      // With start = 10, dk = 5, lt = 1, ft = 1, members 12 and 13 share g, while 11 and 14 keep
      // their own index.
      for (int32_t j = c.start + 1 + c.lt + c.rt; j <= c.start + c.dk - c.ft - 1; j++) colgroup[j] = g;
      g += 1;
    } else if (k < nq + nr) {
      SYSENV_ASSERT(st->env, c.fh <= 1 && c.ft <= 1);
      if (c.dk < 5) (k < nq + st->conegroup1count[2] ? st->conesizesa : st->conesizesb)[2][c.dk] += 1;
      if (c.fh == 0 && c.free) {
        w1.range(c.start, c.t);
        w1.range(c.start, 2);
        for (int32_t j = c.start; j < c.start + c.dk; j++) colgroup[j] = g;
        g += 1;
      } else if (c.fh == 1 && c.free) {
        w2.range(c.start + 1, c.t);
        w3.range(c.start + 1, 1);
      } else {
        w1.range(c.start + c.fh, c.t);
        w1.range(c.start + c.fh, c.t);
        // With g = 20, dk = 6, one head and two tail attachments, the members get groups 20, 21,
        // 21, 21, 22, 23. An empty middle uses up no number.
        const int32_t nhead = c.fh + c.lh + c.rh, ntail = c.lt + c.rt + c.ft;
        int32_t j = c.start;
        for (; j < c.start + nhead; j++) colgroup[j] = g++;
        const int32_t midend = c.start + c.dk - ntail;
        if (j < midend) {
          for (; j < midend; j++) colgroup[j] = g;
          g += 1;
        }
        for (j = midend; j < c.start + c.dk; j++) colgroup[j] = g++;
      }
    } else {
      // This cone's part of colgroup serves as scratch for the fixed marks; it is set back to 0
      // after the columns are written.
      int32_t *mark = colgroup + c.start;
      for (int32_t i = 0; i < c.dk; i++) mark[i] = 0;
      const int32_t *fixed = st->coneslacklist + st->coneslackptr[k];
      for (int32_t i = 0; i < c.fh; i++) mark[fixed[i] - c.start] = 1;
      for (int32_t i = 0; i < c.dk; i++) {
        w1.begin();
        if (mark[i]) {
          w1.add(c.start + i);
        } else {
          for (int32_t q = 0; q < c.dk; q++)
            if (!mark[q]) w1.add(c.start + q);
        }
        wcolflag[w1.col] = 1;
        w1.end();
      }
      for (int32_t i = 0; i < c.dk; i++) {
        colinclude[c.start + i] = 0;
        colgroup[c.start + i] = 0;
      }
    }
  }
  SYSENV_ASSERT(st->env, w1.nz == nz1 && w1.col == nc1);
  SYSENV_ASSERT(st->env, w2.nz == nz2 && w2.col == nc2);
  SYSENV_ASSERT(st->env, w3.nz == nc2 && w3.col == nc2);
}

int32_t intpnt_conecolumns(intpntco *st, int32_t **wcolflag, int32_t *colinclude, int32_t *colgroup) {
  int32_t nc1, nc2;
  int64_t nz1, nz2;
  intpnt_conecolcount(st, &nc1, &nz1, &nc2, &nz2);
  // Cleared before any allocation, so that the cleanup after a partial failure sees null rather
  // than stale pointers.
  st->wcols = st->wcols2 = st->wcols3 = nullptr;
  st->wcolval = nullptr;
  *wcolflag = nullptr;
  int32_t failed = 0;
  if (nc1 > 0) {
    st->wcols = spm32_create(st->env, st->mathenv, nc1, st->numvar, nz1);
    st->wcolval = SYSENV_CALLOC(st->env, double, nc1);
    *wcolflag = SYSENV_ALLOC(st->env, int32_t, nc1);
    failed |= !st->wcols || !st->wcolval || !*wcolflag;
  }
  if (nc2 > 0) {
    st->wcols2 = spm32_create(st->env, st->mathenv, nc2, st->numvar, nz2);
    st->wcols3 = spm32_create(st->env, st->mathenv, nc2, st->numvar, nc2);
    failed |= !st->wcols2 || !st->wcols3;
  }
  if (failed) {
    intpnt_freeconecolumns(st, wcolflag);
    return 1;
  }
  intpnt_conecolfill(st, st->wcols, st->wcols2, st->wcols3, *wcolflag, colinclude, colgroup);
  return 0;
}

void intpnt_freeconecolumns(intpntco *st, int32_t **wcolflag) {
  spm32_free(&st->wcols);
  spm32_free(&st->wcols2);
  spm32_free(&st->wcols3);
  SYSENV_FREE(st->env, st->wcolval);
  SYSENV_FREE(st->env, *wcolflag);
}
