// Pricing candidate lists, the shared random generator, sparse work vectors
// and the ratio test that passes breakpoints in clusters.
#include <cfloat>
#include <cmath>

#include "cpub/util.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

void usimplex_candlistinit(int32_t param0, int32_t param1, int32_t dim, int32_t, int32_t *list, int32_t *marks,
                           double *values, usimplex_candlist *cl) {
  cl->param0 = param0;
  cl->param1 = param1;
  cl->scanpos = 0;
  cl->dim = dim;
  cl->count = 0;
  cl->list = list;
  cl->marks = marks;
  cl->values = values;
}

void usimplex_candlistinsert(usimplex_candlist *cl, int32_t i, int32_t cap, double v, double thr) {
  int32_t *list = cl->list;
  double *val = cl->values;
  if (cl->count < cap || (cl->count > 0 && v > val[list[cl->count - 1]])) {
    cl->marks[i] = 1;
    list[cl->count] = i;
    cl->count++;
    val[i] = v;
    // Bubble forward past strictly smaller merits; equal ones stay in front.
    for (int32_t k = cl->count - 2; k >= 0 && v > val[list[k]]; k--) {
      list[k + 1] = list[k];
      list[k] = i;
    }
  }
  if (cl->count > 0 && (thr > val[list[cl->count - 1]] || cl->count > cap)) {
    cl->count--;
    cl->marks[list[cl->count]] = 0;
    val[list[cl->count]] = 0.0;
  }
}

void usimplex_candlistpop(usimplex_candlist *cl, int32_t *index, double *value) {
  const int32_t i = cl->list[0];
  *index = i;
  *value = cl->values[i];
  usimplex_candlistinsert(cl, i, -1, -1.0, 0.0);
}

void usimplex_candlisttrim(usimplex_candlist *cl, double thr) {
  int32_t *list = cl->list;
  const double *val = cl->values;
  for (int32_t pass = 0; pass < cl->count; pass++) {
    bool swapped = false;
    for (int32_t k = 0; k + 1 < cl->count; k++) {
      if (val[list[k + 1]] > val[list[k]]) {
        const int32_t t = list[k];
        list[k] = list[k + 1];
        list[k + 1] = t;
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  while (cl->count > 0 && thr > val[list[cl->count - 1]]) {
    cl->count--;
    cl->marks[list[cl->count]] = 0;
  }
}

void usimplex_candlistsetif(sysenv *, usimplex_candlist *cl, int32_t i, double v, double thr) {
  if (v >= thr)
    usimplex_candlistset(cl, i, v);
  else
    cl->values[i] = 0.0;
}

void usimplex_candlistclear(usimplex_candlist *cl) {
  usimplex_zerosparsevec(cl->list, cl->marks, cl->values, &cl->count, cl->dim);
  cl->count = 0;
}

double usimplex_candlistcompact(int32_t, usimplex_candlist *cl, int32_t *best, double thr) {
  double top = 0.0;
  int32_t at = cl->dim;
  int32_t kept = 0;
  for (int32_t k = 0; k < cl->count; k++) {
    const int32_t i = cl->list[k];
    if (cl->values[i] >= thr) {
      cl->list[kept++] = i;
      if (cl->values[i] >= top) {
        top = cl->values[i];
        at = i;
      }
    } else {
      cl->marks[i] = 0;
      cl->values[i] = 0.0;
    }
  }
  cl->count = kept;
  *best = at;
  return top;
}

void usimplex_zerosparsevec(const int32_t *idx, int32_t *marks, double *values, int32_t *count, int32_t dim) {
  const int32_t cnt = *count;
  if (usimplex_sparsepass(cnt, dim)) {
    for (int32_t k = 0; k < cnt; k++) {
      if (marks) marks[idx[k]] = 0;
      if (values) values[idx[k]] = 0.0;
    }
  } else {
    for (int32_t k = 0; k < dim; k++) {
      if (marks) marks[k] = 0;
      if (values) values[k] = 0.0;
    }
  }
  if (marks && values) *count = 0;
}

void usimplex_sortedinsert(int32_t *idx, double *val, int32_t *count, int32_t i, int32_t cap, double v) {
  if (*count < cap || (*count > 0 && v < val[*count - 1])) {
    int32_t k = *count;
    idx[k] = i;
    val[k] = v;
    (*count)++;
    for (; k > 0 && v < val[k - 1]; k--) {
      idx[k] = idx[k - 1];
      val[k] = val[k - 1];
      idx[k - 1] = i;
      val[k - 1] = v;
    }
  }
  if (*count > cap) (*count)--;
}

void usimplex_axpy2(const int32_t *idx, const int32_t *, const double *v, int32_t count, int32_t dim, double *y1,
                    double x, double *y2) {
  if (x == 0.0) return;
  if (usimplex_sparsepass(count, dim)) {
    for (int32_t k = 0; k < count; k++) {
      const int32_t i = idx[k];
      y1[i] += x * v[i];
      y2[i] += x * v[i];
    }
  } else {
    for (int32_t i = 0; i < dim; i++) {
      y1[i] += x * v[i];
      y2[i] += x * v[i];
    }
  }
}

void usimplex_axpy2clear(const int32_t *idx, int32_t *marks, double *v, int32_t *count, int32_t dim, double *y1,
                         double x, double *y2) {
  if (x == 0.0) {
    usimplex_zerosparsevec(idx, marks, v, count, dim);
    return;
  }
  const int32_t cnt = *count;
  if (usimplex_sparsepass(cnt, dim)) {
    for (int32_t k = 0; k < cnt; k++) {
      const int32_t i = idx[k];
      y1[i] += x * v[i];
      if (y2) y2[i] += x * v[i];
      v[i] = 0.0;
      if (marks) marks[i] = 0;
    }
  } else {
    for (int32_t i = 0; i < dim; i++) {
      y1[i] += x * v[i];
      if (y2) y2[i] += x * v[i];
      v[i] = 0.0;
      if (marks) marks[i] = 0;
    }
  }
}

double usimplex_sparsedot(const int32_t *idx, const int32_t *, const double *v, int32_t count, int32_t dim,
                          const double *q) {
  double s = 0.0;
  if (usimplex_sparsepass(count, dim)) {
    for (int32_t k = 0; k < count; k++) s += q[idx[k]] * v[idx[k]];
  } else {
    for (int32_t i = 0; i < dim; i++) s += q[i] * v[i];
  }
  return s;
}

int32_t usimplex_fracbelow(double a, double tol) { return std::fabs(a - std::floor(a)) < tol ? 1 : 0; }

namespace {

[[gnu::always_inline]] inline void swap4(double *r1, double *r2, double *s, int32_t *index, int32_t p, int32_t q) {
  if (p == q) return;
  double t = r1[p];
  r1[p] = r1[q];
  r1[q] = t;
  t = r2[p];
  r2[p] = r2[q];
  r2[q] = t;
  t = s[p];
  s[p] = s[q];
  s[q] = t;
  const int32_t i = index[p];
  index[p] = index[q];
  index[q] = i;
}

// The common ratio test. A variable index below m takes its pivot from
// rowpiv, any other from colpiv[index - m] (m = 0: every pivot from colpiv).
void ratioclusters(simstat *stat, int32_t m, int32_t k, double *r1, double c, double d, double t, double f,
                   double *r2, const double *rowpiv, const double *colpiv, int32_t *index, double *s, double *slope,
                   double *pivot, double *step, int32_t *passed, int32_t *nclusters, int32_t *starts,
                   int32_t *ends) {
  *passed = 0;
  *nclusters = 0;
  starts[0] = 0;
  ends[0] = 0;
  double o = *slope;
  double u = 0.0;
  // The generator's state in a local for the scan: the candidate swaps store
  // through int32_t pointers, which could otherwise alias the state.
  int32_t seed = stat->seed;
  // Candidates above the cutoff take no part: pack the others to the front.
  int32_t hi = 0;
  for (int32_t p = 0; p < k; p++)
    if (!(r1[p] > f)) swap4(r1, r2, s, index, p, hi++);
  if (hi == 0) return;
  int32_t lo = 0;
  int32_t nc = 0;
  // fmin, the nearest breakpoint, becomes the step and keeps the library's
  // std::fmin. The other bounds only steer the comparisons, where the sign
  // of a zero changes nothing, and the pivot sizes are magnitudes (never -0),
  // so they take the inline forms.
  double gfinal = 0.0, fmin = DBL_MAX;
  int32_t lastend = hi, chosenpos = -1;
  bool unbounded = false;
  for (int32_t guard = 0;; guard++) {
    double lmax = -DBL_MAX, mm = DBL_MAX, sum = 0.0, g = 0.0, vbest = 0.0;
    double dmax = -DBL_MAX, emin = DBL_MAX;
    fmin = DBL_MAX;
    int32_t w = lo;
    chosenpos = -1;
    for (int32_t p = lo; p < hi; p++) {
      if (util_fmin(r1[p], r2[p]) <= t) {
        if (r1[p] <= t) {
          lmax = util_fmax(lmax, r1[p]);
          fmin = std::fmin(fmin, r1[p]);
        }
        sum += s[p];
        if (o < s[p] - c)
          mm = util_fmin(mm, util_fmin(r1[p], t));
        else if (o < sum - c)
          mm = util_fmin(mm, util_fmin(lmax, t));
        const int32_t j = index[p];
        const double piv = std::fabs(j < m ? rowpiv[j] : colpiv[j - m]);
        const double v = (usimplex_rand(&seed) / 0.3 + 1.0) * piv;
        swap4(r1, r2, s, index, p, w);
        if ((g < d && piv > g) || (g >= d && v > vbest)) {
          g = piv;
          vbest = v;
          chosenpos = w;
        }
        w++;
      } else {
        dmax = util_fmax(dmax, r1[p]);
        emin = util_fmin(emin, r1[p]);
      }
    }
    gfinal = g;
    if (w == lo) {
      // Nothing within the trial step: widen it to the nearest breakpoint.
      t = emin;
      continue;
    }
    if (o - sum > c) {
      if (w < hi) {
        starts[nc] = lo;
        ends[nc] = w;
        *passed += w - lo;
        u = util_fmax(u, g);
        if (chosenpos >= 0) swap4(r1, r2, s, index, chosenpos, lo);
        nc++;
        o -= sum;
        lo = w;
        t = util_fmin(util_fmax(emin + (dmax - emin) / 2.0, emin), dmax);
        if (t == dmax) t = emin;
        continue;
      }
      unbounded = true;
      lastend = hi;
      break;
    }
    if (t == fmin || guard > 200) {
      lastend = w;
      break;
    }
    const double nn = util_fmin(mm, lmax);
    t = util_fmin(util_fmax(fmin + (nn - fmin) / 2.0, fmin), nn);
    if (t == nn) t = fmin;
    hi = w;
  }
  starts[nc] = lo;
  ends[nc] = lastend;
  if (chosenpos >= 0) swap4(r1, r2, s, index, chosenpos, lo);
  nc++;
  *nclusters = nc;
  if (unbounded) {
    *passed += lastend - lo;
    *step = DBL_MAX;
  } else {
    *step = fmin;
  }
  *pivot = util_fmax(u, gfinal);
  *slope = o;
  stat->seed = seed;
}

}  // namespace

void usimplex_dualratioclusters(sysenv *, simstat *stat, int32_t m, int32_t, int32_t k, double *r1, double c,
                                double d, double e, double, double f, double *r2, const double *rowpiv,
                                const double *colpiv, int32_t *index, double *s, double *slope, double *pivot,
                                double *step, int32_t *passed, int32_t *nclusters, int32_t *starts,
                                int32_t *ends) {
  const double t = util_fmax(e, util_fmin(*step, 1e15));
  ratioclusters(stat, m, k, r1, c, d, t, f, r2, rowpiv, colpiv, index, s, slope, pivot, step, passed, nclusters,
                starts, ends);
}

void usimplex_primalratioclusters(sysenv *, simstat *stat, int32_t k, double *r1, double *r2, const double *piv,
                                  double c, double d, double e, double, double f, int32_t *index, double *s,
                                  double *slope, double *pivot, double *step, int32_t *passed, int32_t *nclusters,
                                  int32_t *starts, int32_t *ends) {
  const double t = util_fmax(e, *step);
  ratioclusters(stat, 0, k, r1, c, d, t, f, r2, nullptr, piv, index, s, slope, pivot, step, passed, nclusters,
                starts, ends);
}
