// Operations on sparse symmetric matrices kept as lower-triangle triplets.
#include "math/symmat.h"

#include <cmath>

#include "cpub/bufenv.h"
#include "cpub/rvector.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "math/mathenv.h"
#include "misc/sort.h"

namespace {

// Without val just the subscripts are exchanged. Equal positions are harmless, which
// symmat_restrict relies on when its two ends meet.
void swap_triplets(int32_t *subi, int32_t *subj, double *val, int64_t a, int64_t b) {
  int32_t ti = subi[a], tj = subj[a];
  subi[a] = subi[b];
  subj[a] = subj[b];
  subi[b] = ti;
  subj[b] = tj;
  if (val) {
    double tv = val[a];
    val[a] = val[b];
    val[b] = tv;
  }
}

// y = beta y with the exact cases 1 (unchanged) and 0 (zeroed).
void scale_y(int32_t n, double beta, double *y) {
  if (beta == 1.0) return;
  if (beta == 0.0)
    rvector_zero(n, y);
  else
    rvector_scale(n, y, beta);
}

}  // namespace

// The result is grouped by column in the order columns are first met, not sorted. For example
// (0,1,2), (1,0,3), (2,2,5), (1,1,4) becomes (1,0,5), (2,2,5), (1,1,4), and *newend is start + 3.
void symmat_sortmerge(sysenv *sys, int32_t n, int64_t start, int64_t end, int64_t *newend, int32_t *subi,
                      int32_t *subj, double *val, int64_t iworkcount, int32_t *iwork, int64_t dworkcount,
                      double *dwork) {
  sysenv_checkspace(sys, __FILE__, __LINE__, 4 * (uint64_t)n, (uint64_t)iworkcount);
  if (end <= start) {
    *newend = start;
    return;
  }
  if (val) sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)n, (uint64_t)dworkcount);
  int32_t *list = iwork, *gstart = iwork + n, *fill = iwork + 2 * (int64_t)n, *cnt = iwork + 3 * (int64_t)n;

  // Clearing just the counters that the range refers to lets iwork arrive with any content and
  // keeps the cost independent of n.
  for (int64_t t = start; t < end; t++) cnt[subi[t]] = cnt[subj[t]] = 0;

  // Lower triangle; count per column, columns listed in the order first met.
  int32_t nlist = 0;
  for (int64_t t = start; t < end; t++) {
    if (subi[t] < subj[t]) {
      int32_t tmp = subi[t];
      subi[t] = subj[t];
      subj[t] = tmp;
    }
    int32_t c = subj[t];
    if (cnt[c] == 0) list[nlist++] = c;
    cnt[c]++;
  }

  int64_t pos = start;
  for (int32_t k = 0; k < nlist; k++) {
    int32_t c = list[k];
    // Offsets are relative to start, so it is the length of the range, not its position, that has
    // to fit in int32.
    gstart[c] = (int32_t)(pos - start);
    fill[c] = (int32_t)(pos - start);
    pos += cnt[c];
  }

  // In-place placement into the column groups: each exchange puts one triplet
  // into its final group.
  for (int32_t k = 0; k < nlist; k++) {
    int32_t c = list[k];
    int64_t gend = start + gstart[c] + cnt[c];
    while (start + fill[c] < gend) {
      int64_t p = start + fill[c];
      int32_t cj = subj[p];
      if (cj == c) {
        fill[c]++;
      } else {
        // The triplet at p goes to the next open slot of its own column. Position p is then looked
        // at again, because the triplet that came back may belong elsewhere too.
        int64_t d = start + fill[cj]++;
        swap_triplets(subi, subj, val, p, d);
      }
    }
  }

  // The counts become marks for the compaction.
  for (int64_t t = start; t < end; t++) cnt[subi[t]] = cnt[subj[t]] = 0;

  int64_t out = start;
  for (int32_t k = 0; k < nlist; k++) {
    int32_t c = list[k];
    // After the placement fill[c] has reached the end of the group. Since out never passes p, the
    // compacted subscripts do not overwrite unread ones.
    int64_t gb = start + gstart[c], ge = start + fill[c], first = out;
    for (int64_t p = gb; p < ge; p++) {
      int32_t i = subi[p];
      if (cnt[i] == 0) {
        cnt[i] = 1;
        // The first triplet of a row assigns and later ones add, so dwork needs no clearing
        // beforehand.
        if (val) dwork[i] = val[p];
        subi[out] = i;
        subj[out] = c;
        out++;
      } else if (val) {
        dwork[i] += val[p];
      }
    }
    // Sums are complete only after the whole group is read, so values are written back here. The
    // marks are reset because the same row may occur again in the next column.
    for (int64_t q = first; q < out; q++) {
      if (val) val[q] = dwork[subi[q]];
      cnt[subi[q]] = 0;
    }
  }
  *newend = out;
}

// val is required here, and *newcount is a number of triplets, not an end position as in
// symmat_sortmerge. When 0 is returned *newcount is not set, and the subscripts may already have
// been reordered.
int32_t symmat_sortlexmerge(sysenv *sys, bufenv *pool, const mathenv *math, int64_t start, int64_t end,
                            int32_t *subi, int32_t *subj, double *val, int64_t *newcount) {
  int64_t len = end - start;
  if (len <= 0) {
    *newcount = 0;
    return 1;
  }
  int32_t result = 0;
  void *permblock = BUFENV_ALLOC(pool, (uint64_t)len * sizeof(int64_t));
  // This block serves both as work space for the sorts and, between them, as a copy of the
  // columns.
  void *poolblock = BUFENV_ALLOC(pool, 3 * (uint64_t)len * sizeof(int32_t));
  if (permblock && poolblock) {
    int64_t *perm = static_cast<int64_t *>(permblock);
    int32_t *spool = static_cast<int32_t *>(poolblock);
    int32_t *ri = subi + start, *cj = subj + start;
    for (int64_t k = 0; k < len; k++) perm[k] = start + k;
    SYSENV_ASSERT(sys, 3 * len >= len);
    sort_int32key64(sys, len, ri, perm, 0, 3 * len, spool);
    // Columns follow the rows' order; the spare pool holds a copy.
    for (int64_t k = 0; k < len; k++) spool[k] = subj[perm[k]];
    for (int64_t k = 0; k < len; k++) cj[k] = spool[k];
    // Within each run of equal rows, ascending columns.
    for (int64_t b = 0; b < len;) {
      int64_t e = b + 1;
      while (e < len && ri[e] == ri[b]) e++;
      // The same perm goes through both sorts, so it ends up describing the combined order and the
      // values need to be moved just once.
      if (e - b > 1) sort_int32key64(sys, e - b, cj + b, perm + b, 0, 3 * len, spool);
      b = e;
    }
    int32_t status;
    math->statusinit(math, 0, &status);
    // perm holds absolute positions; shift them to the range.
    for (int64_t k = 0; k < len; k++) perm[k] -= start;
    math->dpermute64(math, len, val + start, perm, &status);
    if (math->statusget(math, &status) == 0) {
      int64_t out = start;
      // Equal pairs are now adjacent. Sorted (2,0), (2,0), (2,1) with values 1, 4, 3 give (2,0,5),
      // (2,1,3) and a count of 2. Writing at out is possible in place because out never exceeds
      // the start of the run being read.
      for (int64_t k = 0; k < len;) {
        int64_t e = k + 1;
        double s = val[start + k];
        while (e < len && ri[e] == ri[k] && cj[e] == cj[k]) s += val[start + e++];
        subi[out] = ri[k];
        subj[out] = cj[k];
        val[out] = s;
        out++;
        k = e;
      }
      *newcount = out - start;
      result = 1;
    }
  }
  if (permblock) BUFENV_FREE(pool, &permblock);
  if (poolblock) BUFENV_FREE(pool, &poolblock);
  return result;
}

double symmat_quadform(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj, const double *val,
                       const double *x, double factor) {
  // Off-diagonal terms are summed apart and doubled once at the end, as each stands for two
  // entries. With Q(0,0) = 2, Q(1,0) = 1 and x = (1, 3), diag is 2, off is 3 and the form is 8.
  double diag = 0.0, off = 0.0;
  for (int64_t t = start; t < end; t++) {
    int32_t i = subi[t], j = subj[t];
    if (i == j)
      diag += val[t] * x[i] * x[i];
    else
      off += val[t] * x[i] * x[j];
  }
  return factor * (diag + 2.0 * off);
}

// x and y must not overlap, since y changes while x is still being read. Repeated triplets add up,
// so the range need not be merged first.
void symmat_mulvec(int32_t n, int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                   const double *val, double alpha, double beta, const double *x, double *y) {
  scale_y(n, beta, y);
  for (int64_t t = start; t < end; t++) {
    int32_t i = subi[t], j = subj[t];
    double d = alpha == 1.0 ? val[t] : alpha * val[t];
    if (i == j) {
      y[i] += d * x[i];
    } else {
      // One stored triplet updates two rows. For (1,0) with value 3, alpha 2 and x = (1, 4), d is
      // 6, so y[1] gains 6 and y[0] gains 24.
      y[i] += d * x[j];
      y[j] += d * x[i];
    }
  }
}

void symmat_quadmulvec(int32_t n, int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                       const double *val, double alpha, double beta, const double *x, double *y, double *xqx) {
  if (y && xqx) {
    double diag = 0.0, off = 0.0;
    for (int64_t t = start; t < end; t++) {
      int32_t i = subi[t], j = subj[t];
      // q stays unscaled for the quadratic form, so alpha affects y but not *xqx.
      double q = val[t], d = alpha == 1.0 ? q : alpha * q;
      if (i == j) {
        y[i] += d * x[i];
        diag += q * x[i] * x[i];
      } else {
        y[i] += d * x[j];
        y[j] += d * x[i];
        off += q * x[i] * x[j];
      }
    }
    *xqx = diag + 2.0 * off;
  } else if (xqx) {
    *xqx = symmat_quadform(start, end, subi, subj, val, x, 1.0);
  } else if (y) {
    // On this path beta does take effect, through symmat_mulvec.
    symmat_mulvec(n, start, end, subi, subj, val, alpha, beta, x, y);
  }
}

void symmat_adddiag(int32_t n, int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                    const double *val, double alpha, double beta, double *y) {
  scale_y(n, beta, y);
  for (int64_t t = start; t < end; t++)
    if (subi[t] == subj[t]) y[subi[t]] += alpha * val[t];
}

double symmat_diagsum(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj, const double *val,
                      int32_t k) {
  // Repeated (k, k) triplets are added together, and the result is 0 when none is stored.
  double s = 0.0;
  for (int64_t t = start; t < end; t++)
    if (subi[t] == k && subj[t] == k) s += val[t];
  return s;
}

// This looks at subscripts alone: a stored off-diagonal zero still gives 0, and an empty range
// gives 1.
int32_t symmat_isdiagonal(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj) {
  for (int64_t t = start; t < end; t++)
    if (subi[t] != subj[t]) return 0;
  return 1;
}

int32_t symmat_subsinset(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                         const int32_t *marks) {
  if (!marks) return 1;
  for (int64_t t = start; t < end; t++)
    if (!marks[subi[t]] || !marks[subj[t]]) return 0;
  return 1;
}

int32_t symmat_checkdefinite(int32_t, int32_t sense, int64_t start, int64_t end, const int32_t *subi,
                             const int32_t *subj, double zerotol, double tol, const double *val,
                             const int32_t *mask, int32_t *zero, int64_t *failing, int32_t clean, double *dwork) {
  // One marked subscript is enough to leave a triplet out of the test.
  auto masked = [&](int64_t t) { return mask && (mask[subi[t]] || mask[subj[t]]); };
  if (!clean)
    for (int64_t t = start; t < end; t++) dwork[subi[t]] = dwork[subj[t]] = 0.0;
  // A failure ends the loops through ok rather than by returning, so that *zero is still set and
  // dwork is still cleared when clean is set. With clean set, dwork must come in zeroed for the
  // subscripts in use.
  int32_t ok = 1, zflag = 1;
  const double sqtol = std::sqrt(tol);
  for (int64_t t = start; t < end && ok; t++) {
    if (masked(t) || subi[t] != subj[t]) continue;
    double d = val[t];
    // The diagonal is assigned, not added, so repeated diagonal triplets have to be merged
    // beforehand. A subscript without an unmasked diagonal triplet keeps 0.
    dwork[subi[t]] = d;
    if (std::fabs(d) > zerotol) zflag = 0;
    // Sense 1 rejects values below -tol and sense -1 those above tol; any other sense rejects
    // both.
    if ((d > tol && sense != 1) || (d < -tol && sense != -1)) {
      *failing = t;
      ok = 0;
    }
  }
  // Off-diagonals need a second pass because their test reads both diagonals, which may be stored
  // later in the range.
  for (int64_t t = start; t < end && ok; t++) {
    if (masked(t) || subi[t] == subj[t]) continue;
    zflag = 0;
    double di = dwork[subi[t]], dj = dwork[subj[t]], f = val[t];
    bool fail;
    // With a zero on the diagonal the 2 x 2 minor is -f * f, so f itself has to be near zero.
    if (di == 0.0 || dj == 0.0) {
      fail = std::fabs(f) > sqtol;
    } else if (sense == 1 || sense == -1) {
      // The negative test is the positive one applied to -Q.
      double a = sense * di, b = sense * dj;
      double l = std::sqrt(di * di + dj * dj), s = l > 1.0 ? l : 1.0;
      double big = a > b ? a : b, small = a > b ? b : a;
      // The minor condition a * b >= f * f is tested as small >= f * f / big, with a slack that
      // grows with the diagonal. For diagonals 4 and 1, f = 2 gives t2 = 1 and passes with a
      // positive tol, while f = 3 gives 2.25 and fails if tol is small.
      double t2 = f * f / big;
      fail = !(small > t2 - s * sqtol);
    } else {
      fail = true;
    }
    if (fail) {
      *failing = t;
      ok = 0;
    }
  }
  *zero = zflag;
  if (clean)
    for (int64_t t = start; t < end; t++) dwork[subi[t]] = dwork[subj[t]] = 0.0;
  return ok;
}

// A map that does not preserve order can move triplets to the upper triangle, and one that joins
// subscripts can create repeats; symmat_sortmerge handles both.
void symmat_mapsubs(int64_t start, int64_t end, int32_t *subi, int32_t *subj, const int32_t *map) {
  for (int64_t t = start; t < end; t++) {
    subi[t] = map[subi[t]];
    subj[t] = map[subj[t]];
  }
}

void symmat_restrict(int64_t start, int64_t end, int64_t *newend, int32_t *subi, int32_t *subj, double *val,
                     int32_t limit, const int32_t *map) {
  int64_t t = start, e = end;
  while (t < e) {
    int32_t mi = map[subi[t]], mj = map[subj[t]];
    if (mi < limit && mj < limit) {
      subi[t] = mi;
      subj[t] = mj;
      t++;
    } else {
      // t stays put, because the triplet swapped in from the end has not been tested yet. With map
      // {0, 5, 1} and limit 2, (1,1), (0,0), (2,0) becomes (1,0), (0,0) followed by the dropped
      // (1,1), and *newend is start + 2.
      e--;
      swap_triplets(subi, subj, val, t, e);
    }
  }
  *newend = e;
}

void symmat_print(sysenv *sys, const char *name, int64_t begin, int64_t end, const int32_t *subi,
                  const int32_t *subj, const double *val) {
  sysenv_printf(sys, "Symmetric matrix: %s  begin=%d  end=%d\n", name, (int)begin, (int)end);
  // Triplets appear in stored order, one per line, and val must be given.
  for (int64_t t = begin; t < end; t++) sysenv_printf(sys, "%-5d  %-5d  %-.4e\n", subi[t], subj[t], val[t]);
}

void symmat_write(sysenv *sys, const char *filename, const char *name, int64_t begin, int64_t end,
                  const int32_t *subi, const int32_t *subj, const double *val) {
  sysfile *file = nullptr;
  int32_t status = 0;
  sysfile_open(sys, filename, 1, 0, 1, 0, SYSFILE_NONE, 0, &file, &status);
  // When the file cannot be opened nothing is written, and the caller gets no sign of it.
  if (file && status == SYSFILE_OK) {
    sysfile_printf(file, "Symmetric matrix: %s  begin=%d  end=%d\n", name, (int)begin, (int)end);
    for (int64_t t = begin; t < end; t++) sysfile_printf(file, "%-5d  %-5d  %-.4e\n", subi[t], subj[t], val[t]);
  }
  // The handle is closed whenever one was given, even if the status was not SYSFILE_OK.
  if (file) sysfile_close(&file);
}
