// The mixed-integer rounding machinery shared by the CMIR and GMI
// separators, and their exec callbacks.
#include "cmio/separator_cmir.h"

#include <algorithm>
#include <cmath>

#include "cmio/babjob.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/vb.h"

namespace {

constexpr double kSmall = 1e-6;      // coefficients moved to the right-hand side
constexpr double kTiny = 1e-12;      // below this a small coefficient is dropped without a bound
constexpr double kBoundTol = 1e-9;   // equal distances, tried factors, efficacy gains
constexpr double kIntFrac = 1e-6;    // a right-hand side this close to an integer gives no cut
constexpr double kTightSlack = 0.1;  // rows with more slack neither start nor join a path

bool isinf(const cmirdata *d, double v) { return v == d->s->infinity || v == -d->s->infinity; }

// The shift before the floor lets a value just below an integer count as that integer; without it
// 2.999999999999999 would have a fraction near 1.
bool integral(double v) { return v - std::floor(v + 1e-14) <= 1e-14; }

// Removes the listed column at list slot k; the last listed column moves in.
void unlistat(cmirrow *r, int32_t k) {
  const int32_t j = r->cols[k];
  r->values[j] = 0;
  r->marks[j] = 0;
  // The slot now holds another column, so a loop that removes at k must look at k again instead of
  // advancing.
  r->cols[k] = r->cols[--r->count];
}

}  // namespace

void cmirbound_init(cmirbound *b) { *b = {0, 2, 0.0, 0.0, -1}; }

// Columns 0 to n-1 are the variables and column n+i is the activity of row i, with the row's sides
// as its bounds. Only bounds and integrality are set here: the point comes from readpoint, and
// sepcmir_choosebounds must follow it before any rounding.
int32_t cmirdata_create(lrxi *o, prob *p, prob *cutprob, cmirdata *d) {
  *d = {};
  d->o = o;
  d->m = o->mem;
  d->s = o->settings;
  d->p = p;
  d->cutprob = cutprob;
  d->n = p->numvar;
  d->mrows = p->numcon;
  const int32_t nm = d->n + d->mrows;
  if (MEM_ALLOCARRAY(d->m, d->x, nm + 1) || MEM_ALLOCARRAY(d->m, d->lb, nm + 1) ||
      MEM_ALLOCARRAY(d->m, d->ub, nm + 1) || MEM_ALLOCARRAY(d->m, d->bounds, nm + 1) ||
      MEM_ALLOCARRAY(d->m, d->rowintegral, d->mrows + 1)) {
    cmirdata_free(d);
    return 1;
  }
  for (int32_t j = 0; j < d->n; j++) {
    d->lb[j] = p->vars[j]->lb;
    d->ub[j] = p->vars[j]->ub;
  }
  // The rows' integrality is decided here from their terms, so that a flag
  // left over from building the row cannot make a continuous activity
  // integer.
  for (int32_t i = 0; i < d->mrows; i++) {
    const lrxicon *r = p->cons[i];
    d->lb[d->n + i] = r->lb;
    d->ub[d->n + i] = r->ub;
    int32_t ok = 1;
    for (int32_t e = 0; e < r->len && ok; e++)
      ok = (p->vars[r->var[e]]->type == 1 || p->vars[r->var[e]]->type == 2) && prob_isintegralvalue(r->val[e]);
    d->rowintegral[i] = ok;
    d->work += (uint64_t)r->len;
  }
  for (int32_t j = 0; j < nm; j++) cmirbound_init(&d->bounds[j]);
  return 0;
}

// Only rows that have come back to the spare list are freed, so every row must be released before
// this call. It also serves a partly built structure, whose pointers start as null.
void cmirdata_free(cmirdata *d) {
  for (int32_t k = 0; k < d->numspare; k++) {
    cmirrow *r = d->spare[k];
    MEM_FREE(d->m, r->values);
    MEM_FREE(d->m, r->cols);
    MEM_FREE(d->m, r->marks);
    MEM_FREE(d->m, r);
  }
  d->numspare = 0;
  MEM_FREE(d->m, d->x);
  MEM_FREE(d->m, d->lb);
  MEM_FREE(d->m, d->ub);
  MEM_FREE(d->m, d->bounds);
  MEM_FREE(d->m, d->rowintegral);
}

int32_t cmirdata_isintcol(const cmirdata *d, int32_t j) {
  if (j < d->n) return d->p->vars[j]->type == 1 || d->p->vars[j]->type == 2;
  // Rounding treats the distance from the chosen bound as the integer quantity, so an integral row
  // is not enough. With 3x + 2y <= 7.5 the activity is an integer but its distance from 7.5 is
  // not. The bounds must have been chosen before this is asked.
  return d->rowintegral[j - d->n] && integral(d->bounds[j].value);
}

// A row comes out with all values and marks zero, whether fresh or reused. Reuse relies on
// sepcmir_rowclear, which visits listed columns only, so no code may leave a nonzero value in an
// unlisted column.
int32_t sepcmir_rowget(cmirdata *d, cmirrow **out) {
  *out = nullptr;
  if (d->numspare > 0) {
    *out = d->spare[--d->numspare];
    return 0;
  }
  const int32_t nm = d->n + d->mrows + 1;
  cmirrow *r = nullptr;
  if (MEM_ALLOCARRAY(d->m, r, 1)) return 1;
  if (MEM_ALLOCARRAY(d->m, r->values, nm) || MEM_ALLOCARRAY(d->m, r->cols, nm) || MEM_ALLOCARRAY(d->m, r->marks, nm)) {
    MEM_FREE(d->m, r->values);
    MEM_FREE(d->m, r->cols);
    MEM_FREE(d->m, r->marks);
    MEM_FREE(d->m, r);
    return 1;
  }
  *out = r;
  return 0;
}

void sepcmir_rowclear(cmirrow *r) {
  for (int32_t k = 0; k < r->count; k++) {
    r->values[r->cols[k]] = 0;
    r->marks[r->cols[k]] = 0;
  }
  r->count = 0;
  r->rhs = 0;
}

// Keeps up to eight cleared rows for reuse, as the factor search takes and returns one for each
// attempt. A null row is accepted, which lets callers release on all paths alike.
void sepcmir_rowrelease(cmirdata *d, cmirrow **pr) {
  cmirrow *r = *pr;
  if (!r) return;
  sepcmir_rowclear(r);
  if (d->numspare < 8) {
    d->spare[d->numspare++] = r;
  } else {
    MEM_FREE(d->m, r->values);
    MEM_FREE(d->m, r->cols);
    MEM_FREE(d->m, r->marks);
    MEM_FREE(d->m, r);
  }
  *pr = nullptr;
}

void sepcmir_rowlist(cmirrow *r, int32_t j, int32_t ordered) {
  if (r->marks[j]) return;
  r->marks[j] = 1;
  int32_t k = r->count++;
  r->cols[k] = j;
  if (!ordered) return;
  // The list runs from the highest column to the lowest. The new column moves up from the end to
  // its place, which is right only if the list was in that order before.
  for (; k > 0 && r->cols[k - 1] < r->cols[k]; k--) std::swap(r->cols[k - 1], r->cols[k]);
}

namespace {

// The shared part of the best lower and upper bound: `e` the variable bound
// kept (null when none) with its gap; `simplegap` the distance from the
// simple bound.
void pickbound(cmirdata *d, double simple, vb *e, double gap, double simplegap, int32_t *kind, double *value,
               vb **out) {
  const bool finite = !isinf(d, simple);
  *out = nullptr;
  // The variable bound must be nearer by more than the tolerance, so a tie goes to the simple
  // bound: gaps of 0.5 (simple) and 0.2 (variable) choose the variable one. Kind 0 is a variable
  // bound, 1 a simple one and 2 none.
  if (finite && e && simplegap - gap > kBoundTol) {
    var *y = nullptr;
    *kind = 0;
    *value = vb_value(e, d->x, &y);
    *out = e;
  } else if (finite) {
    *kind = 1;
    *value = simple;
  } else if (e) {
    var *y = nullptr;
    *kind = 0;
    *value = vb_value(e, d->x, &y);
    *out = e;
  } else {
    *kind = 2;
    *value = 0;
  }
}

}  // namespace

void sepcmir_bestlowerbound(cmirdata *d, int32_t usevb, int32_t j, double simple, int32_t *kind, double *value,
                            vb **e) {
  double gap = 1e300;
  // Activity columns have no variable bounds, so for j >= n only the row's side can be chosen.
  vb *best = j < d->n && usevb ? vb_best(d->p->vars[j], d->s, d->x, 1, &gap, &d->work) : nullptr;
  pickbound(d, simple, best, gap, std::fmax(0.0, d->x[j] - simple), kind, value, e);
}

void sepcmir_bestupperbound(cmirdata *d, int32_t usevb, int32_t j, double simple, int32_t *kind, double *value,
                            vb **e) {
  double gap = 1e300;
  vb *best = j < d->n && usevb ? vb_best(d->p->vars[j], d->s, d->x, 0, &gap, &d->work) : nullptr;
  pickbound(d, simple, best, gap, std::fmax(0.0, simple - d->x[j]), kind, value, e);
}

// Picks for each column the bound from which its distance will be measured, preferring the one
// nearer to the point. It reads d->x, so the point must be in place.
void sepcmir_choosebounds(cmirdata *d, int32_t usevb) {
  const int32_t nm = d->n + d->mrows;
  for (int32_t j = 0; j < nm; j++) {
    cmirbound *b = &d->bounds[j];
    cmirbound_init(b);
    // Fixed columns keep the initial state; sepcmir_aggregate moves them to the right-hand side,
    // so they need no bound.
    if (d->lb[j] == d->ub[j]) continue;
    int32_t kl = 2, ku = 2;
    double vl = 0, vu = 0;
    vb *el = nullptr, *eu = nullptr;
    sepcmir_bestlowerbound(d, usevb, j, d->lb[j], &kl, &vl, &el);
    sepcmir_bestupperbound(d, usevb, j, d->ub[j], &ku, &vu, &eu);
    int32_t lower;
    if (kl == 2 && ku == 2) continue;
    if (ku == 2) {
      lower = 1;
    } else if (kl == 2) {
      lower = 0;
    } else {
      const double s = d->x[j] - (vl / 2 + vu / 2);
      // Compares the point with the midpoint of the two bounds: with bounds 0 and 10, x = 3 gives
      // -2 and takes the lower one. At the midpoint the lower bound wins, unless it is a variable
      // bound and the upper one is simple.
      lower = s < -kBoundTol ? 1 : s > kBoundTol ? 0 : (kl == 1 || ku != 1);
    }
    const int32_t kind = lower ? kl : ku;
    vb *e = lower ? el : eu;
    b->direction = lower ? 1 : -1;
    b->kind = kind;
    if (kind == 0) {
      // The bound is stored in parts, coef times the other variable plus value, because the
      // substitution must put that variable into the row and not just use its current value.
      b->coef = e->c;
      b->var = e->y->index;
      b->value = e->d;
    } else {
      b->value = lower ? d->lb[j] : d->ub[j];
    }
  }
}

void sepcmir_sortindices(int32_t *cols, int32_t count, uint64_t *work) {
  // Work: about count log2(count) comparisons.
  uint64_t units = 0;
  for (int32_t c = count; c > 1; c >>= 1) units += (uint64_t)count;
  *work += units;
  // Descending order puts activity columns ahead of the variables and is what sepcmir_rowlist
  // expects when it inserts in order.
  std::sort(cols, cols + count, [](int32_t a, int32_t b) { return a > b; });
}

// Adds u times (row i minus its activity column) over the listed rows. Each such term is zero, so
// the sum is an equation with right-hand side 0. The multipliers are indexed by row number, not by
// position in the list.
int32_t sepcmir_aggregate(cmirdata *d, const double *mult, const int32_t *rows, int32_t nrows, cmirrow **out,
                          int32_t sort) {
  cmirrow *a = nullptr;
  if (sepcmir_rowget(d, &a)) return 1;
  const prob *p = d->p;
  for (int32_t k = 0; k < nrows; k++) {
    const int32_t i = rows[k];
    const double u = mult[i];
    if (std::fabs(u) < kSmall) continue;
    const lrxicon *row = p->cons[i];
    for (int32_t e = 0; e < row->len; e++) {
      sepcmir_rowlist(a, row->var[e], 0);
      a->values[row->var[e]] += u * row->val[e];
    }
    sepcmir_rowlist(a, d->n + i, 0);
    a->values[d->n + i] -= u;
    d->work += (uint64_t)row->len + 1;
  }
  const double inf = d->s->infinity;
  for (int32_t k = 0; k < a->count;) {
    const int32_t j = a->cols[k];
    const double v = a->values[j];
    if (std::fabs(v) > kSmall) {
      k++;
      continue;
    }
    // A small positive term is at least v times the lower bound, so dropping it and lowering the
    // right-hand side by that amount keeps a valid <= row: v = 5e-7 with bound 2 takes 1e-6 off. A
    // negative term uses the upper bound in the same way.
    if (v > kTiny) {
      if (isinf(d, d->lb[j])) {
        // An infinite right-hand side marks the aggregation as useless; the call still succeeds,
        // and sepcmir_tryscale then turns the row down.
        a->rhs = inf;
        break;
      }
      a->rhs -= d->lb[j] * v;
    } else if (v < -kTiny) {
      if (isinf(d, d->ub[j])) {
        a->rhs = inf;
        break;
      }
      a->rhs -= d->ub[j] * v;
    }
    unlistat(a, k);
  }
  d->work += (uint64_t)a->count;
  if (a->rhs != inf) {
    for (int32_t k = 0; k < a->count;) {
      const int32_t j = a->cols[k];
      // Fixed columns leave here because they carry no chosen bound, and sepcmir_tryscale gives up
      // on a row with such a column.
      if (d->lb[j] == d->ub[j]) {
        a->rhs -= d->lb[j] * a->values[j];
        unlistat(a, k);
      } else {
        k++;
      }
    }
    // Order matters only where variable bounds insert columns. GMI chooses its bounds without them
    // and so skips the sort.
    if (sort) sepcmir_sortindices(a->cols, a->count, &d->work);
  }
  *out = a;
  return 0;
}

double sepcmir_rowefficacy(cmirdata *d, const cmirrow *r) {
  double act = 0, norm = 0;
  for (int32_t k = 0; k < r->count; k++) {
    const double v = r->values[r->cols[k]];
    act += v * d->x[r->cols[k]];
    norm += v * v;
  }
  d->work += (uint64_t)r->count;
  // An empty row reads 0 <= rhs and is violated by -rhs when that is positive.
  if (r->count == 0) return std::fmax(0.0, -r->rhs);
  const double viol = act - r->rhs > 0 ? act - r->rhs : 0.0;
  // Short rows are not scaled up: activity 3 against 2 gives 0.5 at norm 2, but 1 at norm 0.5.
  return viol / std::fmax(1.0, std::sqrt(norm));
}

// Expects the row in terms of nonnegative distances from the chosen bounds, as sepcmir_tryscale
// leaves it. It rounds the coefficients, turns the distances back into columns, replaces
// activities by their rows and clears tiny coefficients, so the result is a <= row on the
// variables alone.
void sepcmir_round(cmirdata *d, cmirrow *r, double fmin, double fmax, int32_t *success) {
  *success = 0;
  const double inf = d->s->infinity;
  double beta = r->rhs;
  const double phi = beta - std::floor(beta);
  // A fraction near 0 gives a weak cut and one near 1 makes the division by 1 - phi blow up; both
  // are refused. The form of the test rejects NaN as well.
  if (!(fmin < phi && phi < fmax)) {
    r->rhs = inf;
    return;
  }
  beta = std::floor(beta);
  for (int32_t k = r->count - 1; k >= 0; k--) {
    const int32_t j = r->cols[k];
    const cmirbound *b = &d->bounds[j];
    const double a = r->values[j];
    double an;
    if (cmirdata_isintcol(d, j)) {
      const double fa = std::floor(a);
      // With right-hand side 3.5, phi is 0.5 and the right side becomes 3. An integer column's
      // 2.75 then becomes 2 + 0.25 / 0.5 = 2.5.
      an = fa + std::fmax(0.0, (a - fa) - phi) / (1 - phi);
    } else {
      // A continuous column keeps only a negative coefficient, enlarged by 1 / (1 - phi): at phi =
      // 0.5, -1 becomes -2 and +1 becomes 0.
      an = std::fmin(a, 0.0) / (1 - phi);
    }
    an *= b->direction;
    r->values[j] = an;
    // Undoes the shift of sepcmir_tryscale: the coefficient, now with the direction's sign,
    // applies to the column itself, and its multiple of the bound's constant returns to the
    // right-hand side.
    beta += b->value * an;
    if (b->kind == 0) {
      // The variable bound's variable joins behind j (it comes before j by
      // position), so the walk towards the front never visits it.
      sepcmir_rowlist(r, b->var, 1);
      r->values[b->var] -= an * b->coef;
    }
  }
  d->work += (uint64_t)r->count;
  if (beta == inf || beta == -inf || std::isnan(beta)) {
    r->rhs = inf;
    return;
  }
  // Substitute the activity columns by their rows.
  for (int32_t k = 0; k < r->count;) {
    const int32_t j = r->cols[k];
    if (j < d->n) {
      k++;
      continue;
    }
    const double v = r->values[j];
    // Taken out before its row is added, since the row's terms extend the same list. Those are
    // variables only, so each activity column is expanded once and the loop ends. The list is no
    // longer in order afterwards.
    unlistat(r, k);
    const lrxicon *row = d->p->cons[j - d->n];
    for (int32_t e = 0; e < row->len; e++) {
      const int32_t q = row->var[e];
      if (!r->marks[q]) {
        r->marks[q] = 1;
        r->cols[r->count++] = q;
      }
      r->values[q] += v * row->val[e];
    }
    d->work += (uint64_t)row->len;
  }
  // Small coefficients go to the right-hand side in list order; the kept
  // columns close up in one pass (a dense row of small coefficients made
  // removing them one by one quadratic). On an infinite bound the columns
  // not yet looked at stay listed behind the kept ones.
  int32_t kept = 0, k = 0;
  for (; k < r->count; k++) {
    const int32_t j = r->cols[k];
    const double v = r->values[j];
    if (std::fabs(v) > kSmall) {
      r->cols[kept++] = j;
      continue;
    }
    if (v > kTiny) {
      if (isinf(d, d->lb[j])) {
        beta = inf;
        break;
      }
      beta -= d->lb[j] * v;
    } else if (v < -kTiny) {
      if (isinf(d, d->ub[j])) {
        beta = inf;
        break;
      }
      beta -= d->ub[j] * v;
    }
    r->values[j] = 0;
    r->marks[j] = 0;
  }
  // They must stay listed because releasing the row zeroes listed columns only; a forgotten one
  // would spoil the next use of the row.
  for (; k < r->count; k++) r->cols[kept++] = r->cols[k];
  r->count = kept;
  r->rhs = beta;
  *success = !(beta == inf || beta == -inf || std::isnan(beta));
}

// Scales the aggregation by delta, shifts it to the chosen bounds, rounds it and keeps the result
// only if it beats *besteff. The kept row then belongs to the caller, and best factor, efficacy
// and found flag change together. Otherwise *out stays null and the outputs are untouched.
int32_t sepcmir_tryscale(cmirdata *d, const cmirrow *a, double delta, double fmin, double fmax, double *bestdelta,
                         double *tried, int32_t *numtried, cmirrow **out, double *besteff, int32_t *found) {
  *out = nullptr;
  if (tried) {
    for (int32_t k = 0; k < *numtried; k++)
      if (std::fabs(tried[k] - delta) <= kBoundTol) return 0;
    // Recorded before the attempt, so a factor that fails is not tried again either. The caller
    // must provide room for each attempt.
    tried[(*numtried)++] = delta;
  }
  const double inf = d->s->infinity;
  if (a->rhs == inf || a->rhs == -inf) return 0;
  cmirrow *r = nullptr;
  if (sepcmir_rowget(d, &r)) return 1;
  for (int32_t k = 0; k < a->count; k++) {
    const int32_t j = a->cols[k];
    r->cols[k] = j;
    r->marks[j] = 1;
    r->values[j] = delta * a->values[j];
  }
  r->count = a->count;
  r->rhs = delta * a->rhs;
  double shift = 0;
  int32_t ok = 1;
  // The walk goes from high columns to low ones. A variable bound's variable comes later in the
  // list, so it has received j's share before its own shift is made.
  for (int32_t k = 0; k < r->count; k++) {
    const int32_t j = r->cols[k];
    const cmirbound *b = &d->bounds[j];
    const double v = r->values[j];
    // A column without any finite bound cannot be written as a nonnegative distance, so the whole
    // row is given up.
    if (b->kind == 2) {
      ok = 0;
      break;
    }
    r->values[j] = b->direction * v;
    // At an upper bound the column is the bound minus a distance: 2x <= 5 with x <= 4 becomes -2t
    // <= -3. At a lower bound of 1 it becomes 2t <= 3.
    shift -= b->value * v;
    if (b->kind == 0) {
      sepcmir_rowlist(r, b->var, 1);
      r->values[b->var] += v * b->coef;
    }
  }
  d->work += (uint64_t)r->count;
  if (ok) {
    r->rhs += shift;
    const double f = std::fabs(r->rhs) - std::floor(std::fabs(r->rhs));
    // Tested after the shift, since it is the shifted right-hand side that gets rounded; near an
    // integer, rounding gains nothing.
    if (std::fmin(f, 1 - f) <= kIntFrac) ok = 0;
  }
  if (ok) {
    int32_t success = 0;
    sepcmir_round(d, r, fmin, fmax, &success);
    if (success) {
      const double eff = sepcmir_rowefficacy(d, r);
      // The margin keeps mere rounding noise from replacing an equally good earlier factor.
      if (eff > *besteff + kBoundTol) {
        *besteff = eff;
        *bestdelta = delta;
        *found = 1;
        *out = r;
        return 0;
      }
    }
  }
  sepcmir_rowrelease(d, &r);
  return 0;
}

int32_t sepcmir_makerow(cmirdata *d, const cmirrow *r, lrxicon **out) {
  *out = nullptr;
  lrxicon *row = nullptr;
  prob *cp = d->cutprob;
  int32_t st = lrxicon_create(d->m, &row, cp);
  // Room for every term at once, not one reallocation per appended term.
  if (!st) st = lrxicon_reserve(row, d->m, r->count);
  // Columns are looked up in cutprob by the position they have in the separated problem, so both
  // problems must number their variables alike.
  for (int32_t k = 0; !st && k < r->count; k++) st = lrxicon_addcoef(row, d->m, cp->vars[r->cols[k]], r->values[r->cols[k]]);
  if (!st) st = lrxicon_setub(row, r->rhs);
  if (st) {
    lrxicon_release(d->m, &row);
    return st;
  }
  *out = row;
  return 0;
}

int32_t sepcmir_addcut(cmirdata *d, separator *sep, const cmirrow *r) {
  lrxicon *row = nullptr;
  int32_t st = sepcmir_makerow(d, r, &row);
  if (st) return st;
  // The efficacy is measured again on the finished row, and one below the settings' floor is not
  // handed over; this is no error.
  if (cut_rowefficacy(row, d->x) >= d->s->separatorparam[0]) st = separator_addcut(sep, d->m, row);
  lrxicon_release(d->m, &row);
  return st;
}

namespace {

// The relaxation's point over the n + m columns: 1 when the task's rows are
// not the problem's (no cut then), else the status of the reads.
int32_t readpoint(cmirdata *d, opti_relax *r, double *duals, int32_t *usable) {
  *usable = opti_getnumvar(r) == d->n && opti_getnumcon(r) == d->mrows;
  if (!*usable) return 0;
  int32_t st = opti_getprimalsol(r, d->x);
  // Activities are stored behind the variables, which makes the activity columns n+i readable like
  // any other column.
  if (!st && d->mrows > 0) st = opti_getactivity(r, d->x + d->n);
  if (!st && duals && d->mrows > 0) st = opti_getdualsol(r, duals);
  return st;
}

// The progress callback with code 9 and the time limit, every `every` items.
int32_t progress(lrxi *o, int32_t k, int32_t every) {
  if (k % every != 0) return 0;
  int32_t st = lrxi_raiseevent(o, 9);
  // The time limit is looked at only once the environment has a start time. A nonzero status from
  // either check ends the caller's loop and becomes its result.
  if (!st && o->relaxenv && o->relaxenv->start) st = opti_checktime(o->relaxenv);
  return st;
}

// Distance to the nearer finite side, 0 when that side is violated and infinity for a free row:
// sides 2 and 10 with activity 3 give 1.
double rowslack(const cmirdata *d, int32_t i) {
  const lrxicon *row = d->p->cons[i];
  const double act = d->x[d->n + i];
  double s = d->s->infinity;
  if (!isinf(d, row->ub)) s = std::fmax(row->ub - act, 0.0);
  if (!isinf(d, row->lb)) s = std::fmin(s, std::fmax(act - row->lb, 0.0));
  return s;
}

// The working data of one CMIR exec.
struct cmirwork {
  cmirdata *d;
  const sepcmir_private *priv;
  // Set for good on excluded rows, and for the time of one path on the rows it uses.
  int32_t *mark;      // per row
  double *slack;      // per row
  double *score;      // per row
  double *mult;       // per row
  int32_t *order;     // rows by decreasing score
  int32_t *basecnt;   // per variable: usable rows
  // Working copy of basecnt that shrinks as a path takes rows; aggregatepath restores it.
  int32_t *workcnt;   // per variable
  // Room for the start row and at most one more from each of the five passes of aggregatepath.
  int32_t list[6];
  int32_t nlist;
  double bestdelta;
};

double colnorm(const lrxicon *row) {
  double s = 0;
  for (int32_t e = 0; e < row->len; e++) s += row->val[e] * row->val[e];
  return std::sqrt(s);
}

void excluderows(cmirwork *w) {
  cmirdata *d = w->d;
  const int32_t r = std::min(w->priv->numrows, d->mrows);
  const int32_t longest = prob_maxrowlength(d->p, 0, r);
  for (int32_t i = 0; i < d->mrows; i++) {
    const lrxicon *row = d->p->cons[i];
    w->slack[i] = rowslack(d, i);
    if (row->len > longest || w->slack[i] > kTightSlack) {
      w->mark[i] = 1;
      // The counts drop along with the row, so a variable left without usable rows is passed over
      // at once in choosecontinuous.
      for (int32_t e = 0; e < row->len; e++) w->basecnt[row->var[e]]--;
    }
  }
  d->work += 2 * (uint64_t)d->mrows;
}

void rowscores(cmirwork *w, const double *duals) {
  cmirdata *d = w->d;
  const double objnorm = prob_objnorm(d->p);
  for (int32_t i = 0; i < d->mrows; i++) {
    const lrxicon *row = d->p->cons[i];
    const double s = w->slack[i];
    if (!(s < kTightSlack)) {
      w->score[i] = 0;
      continue;
    }
    const double density = (1.0 - (double)row->len / d->n) * 1e-4;
    const double dual = std::fmax(std::fabs(duals[i]) / std::fmax(1.0, objnorm), 1e-4);
    const double tight = std::fmin(s / std::fmax(colnorm(row), 0.1), 1.0);
    // The dual part usually leads, with density and tightness deciding among rows whose duals are
    // small. A tight row with dual 0 and 10 of 100 columns scores 0.0001 + 0.00009 + 0.001 =
    // 0.00119.
    w->score[i] = dual + density + (1 - tight) * 0.001;
    d->work += (uint64_t)row->len;
  }
}

// The best unmarked row of v's column by the ratio rule; -1 when none.
int32_t connectingrow(cmirwork *w, const cmirrow *a, int32_t v, double minmult, double maxmult) {
  const var *x = w->d->p->vars[v];
  int32_t best = -1;
  for (int32_t k = 0; k < x->collen; k++) {
    const int32_t i = x->colcon[k];
    if (w->mark[i]) continue;
    const double f = std::fabs(a->values[v] / x->colval[k]);
    // f is the size of the multiplier the row would get. It must stay within a factor of 1e5 of
    // those already used, and the slack it brings in must remain below the limit. With only the
    // start row used, f may range from 1e-5 to 1e5.
    if (!(maxmult <= 1e5 * f && f <= 1e5 * minmult && f * w->slack[i] < kTightSlack)) continue;
    if (best < 0 || w->score[i] > w->score[best]) best = i;
  }
  w->d->work += (uint64_t)x->collen;
  return best;
}

// The continuous variable to eliminate and its row; v -1 when none.
int32_t choosecontinuous(cmirwork *w, const cmirrow *a, double minmult, double maxmult, int32_t *row) {
  cmirdata *d = w->d;
  *row = -1;
  struct cand {
    double dist;
    int32_t col;
  };
  cand *c = nullptr;
  // Out of memory is told apart by -2; the caller turns it into an error, while -1 just ends the
  // path.
  if (MEM_ALLOCARRAY(d->m, c, a->count + 1)) return -2;
  int32_t nc = 0;
  for (int32_t k = 0; k < a->count; k++) {
    const int32_t j = a->cols[k];
    if (j >= d->n || d->p->vars[j]->type != 0 || w->workcnt[j] == 0 || !(std::fabs(a->values[j]) > kSmall)) continue;
    const cmirbound *b = &d->bounds[j];
    // A variable without a bound would ruin the rounding, so it gets the largest distance and is
    // tried for elimination first.
    double dist = 1e300;
    if (b->kind != 2)
      dist = b->direction * (d->x[j] - b->value - (b->kind == 0 ? b->coef * d->x[b->var] : 0.0));
    c[nc++] = {dist, j};
  }
  std::sort(c, c + nc, [](const cand &p, const cand &q) { return p.dist > q.dist || (p.dist == q.dist && p.col < q.col); });
  d->work += (uint64_t)nc;
  int32_t v = -1;
  double vdist = 0, vscore = 0;
  for (int32_t k = 0; k < nc && k < 10; k++) {
    // Candidates come by decreasing distance. Once one is chosen, only others within 0.1 of it may
    // replace it, and only with a better scored row: after a pick at 0.9, 0.85 still competes and
    // 0.5 ends the search.
    if (v >= 0 && std::fabs(c[k].dist - vdist) >= 0.1) break;
    const int32_t i = connectingrow(w, a, c[k].col, minmult, maxmult);
    if (i < 0) continue;
    if (v < 0 || w->score[i] > vscore) {
      v = c[k].col;
      vdist = c[k].dist;
      vscore = w->score[i];
      *row = i;
    }
  }
  MEM_FREE(d->m, c);
  return v;
}

// The factor search over the current aggregation: *found and the best factor in w.
int32_t searchdelta(cmirwork *w, double *besteff, int32_t *found) {
  cmirdata *d = w->d;
  const double fmin = w->priv->fmin, fmax = w->priv->fmax;
  *besteff = 1e-6;
  *found = 0;
  double best = 1;
  cmirrow *b = nullptr;
  int32_t st = sepcmir_aggregate(d, w->mult, w->list, w->nlist, &b, 1);
  if (st) return st;
  double *tried = nullptr;
  int32_t ntried = 0;
  // The attempts number at most one for the factor 1, one per column, one from the largest
  // coefficient and three divisions, which fits count + 8.
  if (MEM_ALLOCARRAY(d->m, tried, b->count + 8)) {
    sepcmir_rowrelease(d, &b);
    return 1;
  }
  auto attempt = [&](double delta) {
    cmirrow *r = nullptr;
    const int32_t s = sepcmir_tryscale(d, b, delta, fmin, fmax, &best, tried, &ntried, &r, besteff, found);
    sepcmir_rowrelease(d, &r);
    return s;
  };
  st = attempt(1.0);
  double maxabs = 0;
  for (int32_t k = 0; !st && k < b->count; k++) {
    const int32_t j = b->cols[k];
    if (j >= d->n || !cmirdata_isintcol(d, j)) continue;
    const double a = std::fabs(b->values[j]);
    if (!(a > 1e-9)) continue;
    maxabs = std::fmax(maxabs, a);
    // An integer variable strictly between its bounds is worth scaling to coefficient 1: a
    // coefficient of 4 suggests the factor 0.25.
    if (d->x[j] - d->lb[j] > 1e-9 && d->ub[j] - d->x[j] > 1e-9) st = attempt(1.0 / a);
  }
  if (!st && maxabs > 1e-6) st = attempt(1.0 + 1.0 / maxabs);
  if (!st && *found) {
    // Fixed before the loop, because an attempt may change `best` and the divisions must all start
    // from the same factor.
    const double top = best;
    for (double q : {2.0, 4.0, 8.0})
      if (!st) st = attempt(top / q);
  }
  MEM_FREE(d->m, tried);
  sepcmir_rowrelease(d, &b);
  w->bestdelta = best;
  return st;
}

// Keeps two records of the step in line: multiplier and list entry, from which sepcmir_aggregate
// rebuilds the row, and the running sum in `a`, which has no activity columns and serves to pick
// the next variable.
void takerow(cmirwork *w, cmirrow *a, int32_t i, double u) {
  const lrxicon *row = w->d->p->cons[i];
  w->mult[i] = u;
  w->list[w->nlist++] = i;
  w->mark[i] = 1;
  for (int32_t e = 0; e < row->len; e++) {
    sepcmir_rowlist(a, row->var[e], 0);
    a->values[row->var[e]] += u * row->val[e];
    w->workcnt[row->var[e]]--;
  }
  w->d->work += (uint64_t)row->len;
}

// The path from the start row (already listed and marked): *success with
// the factor in w->bestdelta.
int32_t aggregatepath(cmirwork *w, int32_t start, int32_t *success) {
  cmirdata *d = w->d;
  *success = 0;
  cmirrow *a = nullptr;
  if (sepcmir_rowget(d, &a)) return 1;
  const lrxicon *row = d->p->cons[start];
  for (int32_t e = 0; e < row->len; e++) {
    sepcmir_rowlist(a, row->var[e], 0);
    a->values[row->var[e]] += row->val[e];
  }
  double minmult = 1, maxmult = 1;
  int32_t st = 0;
  for (int32_t pass = 0; pass < 5 && !st; pass++) {
    double eff = 0;
    int32_t found = 0;
    st = searchdelta(w, &eff, &found);
    if (st) break;
    if (found && eff >= d->s->separatorparam[0]) {
      *success = 1;
      break;
    }
    int32_t i = -1;
    const int32_t v = choosecontinuous(w, a, minmult, maxmult, &i);
    if (v == -2) st = 1;
    if (v < 0) break;
    double coef = 0;
    const lrxicon *r = d->p->cons[i];
    for (int32_t e = 0; e < r->len; e++)
      if (r->var[e] == v) coef = r->val[e];
    // Chosen so that v cancels: a coefficient of 4 in the sum and -2 in the row give u = 2.
    const double u = -a->values[v] / coef;
    minmult = std::fmin(minmult, std::fabs(u));
    maxmult = std::fmax(maxmult, std::fabs(u));
    takerow(w, a, i, u);
  }
  for (int32_t k = 0; k < a->count; k++)
    if (a->cols[k] < d->n) w->workcnt[a->cols[k]] = w->basecnt[a->cols[k]];
  sepcmir_rowrelease(d, &a);
  return st;
}

}  // namespace

int32_t sepcmir_init(separator *sep, mem *m) { return separator_initdata(sep, m, sizeof(sepcmir_private)); }
void sepcmir_free(separator *sep, mem *m) { separator_freedata(sep, m); }

int32_t sepcmir_exec(separator *sep, babjob *job, int32_t *result) {
  *result = LRXI_SEPARATOR_RES_EXEC;
  lrxi *o = job->owner;
  const sepcmir_private *priv = static_cast<const sepcmir_private *>(sep->data);
  cmirdata d;
  if (cmirdata_create(o, job->prob, o->problem, &d)) return 1;
  mem *m = d.m;
  const int32_t n = d.n, mr = d.mrows;
  cmirwork w{};
  w.d = &d;
  w.priv = priv;
  double *duals = nullptr;
  int32_t st = 0;
  if (MEM_ALLOCARRAY(m, w.mark, mr + 1) || MEM_ALLOCARRAY(m, w.slack, mr + 1) || MEM_ALLOCARRAY(m, w.score, mr + 1) ||
      MEM_ALLOCARRAY(m, w.mult, mr + 1) || MEM_ALLOCARRAY(m, w.order, mr + 1) || MEM_ALLOCARRAY(m, duals, mr + 1) ||
      MEM_ALLOCARRAY(m, w.basecnt, n + 1) || MEM_ALLOCARRAY(m, w.workcnt, n + 1))
    st = 1;
  int32_t usable = 0;
  if (!st) st = readpoint(&d, job->relax, duals, &usable);
  if (!st && usable && n > 0) {
    // The order of these steps is fixed: excluderows lowers the full counts before they are
    // copied, and it also sets the slacks that rowscores reads.
    for (int32_t j = 0; j < n; j++) w.basecnt[j] = job->prob->vars[j]->collen;
    excluderows(&w);
    for (int32_t j = 0; j < n; j++) w.workcnt[j] = w.basecnt[j];
    sepcmir_choosebounds(&d, 1);
    rowscores(&w, duals);
    for (int32_t i = 0; i < mr; i++) w.order[i] = i;
    std::sort(w.order, w.order + mr, [&](int32_t a, int32_t b) {
      // Equal scores fall back to the row number, so the order of the start rows is reproducible.
      return w.score[a] > w.score[b] || (w.score[a] == w.score[b] && a < b);
    });
    for (int32_t k = 0; k < mr && !st; k++) {
      if ((st = progress(o, k, 100))) break;
      // The work counter is compared only between start rows, so a path once begun runs to its end
      // and may exceed the limit.
      if (d.work >= (uint64_t)priv->worklimit) break;
      const int32_t r = w.order[k];
      if (w.mark[r]) continue;
      const lrxicon *row = job->prob->cons[r];
      int32_t hasint = 0;
      for (int32_t e = 0; e < row->len && !hasint; e++) hasint = job->prob->vars[row->var[e]]->type != 0;
      // A start row needs an integer variable to round on and must not span all the columns.
      if (!(row->len < n) || !hasint) continue;
      w.nlist = 0;
      w.list[w.nlist++] = r;
      w.mult[r] = 1;
      w.mark[r] = 1;
      for (int32_t e = 0; e < row->len; e++) w.workcnt[row->var[e]]--;
      int32_t success = 0;
      st = aggregatepath(&w, r, &success);
      // Lets the rows of this path start or join later ones. Excluded rows are not in the list, so
      // their marks stay.
      for (int32_t q = 0; q < w.nlist; q++) w.mark[w.list[q]] = 0;
      if (st || !success) continue;
      cmirrow *a = nullptr, *cutrow = nullptr;
      double eff = 0, delta = 0;
      int32_t found = 0;
      // The search kept no row, so the aggregation is built again and scaled by the one remembered
      // factor. Without a list of tried factors that factor is not turned down as a repeat.
      st = sepcmir_aggregate(&d, w.mult, w.list, w.nlist, &a, 1);
      if (!st)
        st = sepcmir_tryscale(&d, a, w.bestdelta, priv->fmin, priv->fmax, &delta, nullptr, nullptr, &cutrow, &eff,
                              &found);
      if (!st && found) st = sepcmir_addcut(&d, sep, cutrow);
      sepcmir_rowrelease(&d, &cutrow);
      sepcmir_rowrelease(&d, &a);
    }
  }
  MEM_FREE(m, w.mark);
  MEM_FREE(m, w.slack);
  MEM_FREE(m, w.score);
  MEM_FREE(m, w.mult);
  MEM_FREE(m, w.order);
  MEM_FREE(m, duals);
  MEM_FREE(m, w.basecnt);
  MEM_FREE(m, w.workcnt);
  cmirdata_free(&d);
  return st;
}

int32_t sepgmi_init(separator *sep, mem *m) { return separator_initdata(sep, m, sizeof(sepgmi_private)); }
void sepgmi_free(separator *sep, mem *m) { separator_freedata(sep, m); }

int32_t sepgmi_exec(separator *sep, babjob *job, int32_t *result) {
  *result = LRXI_SEPARATOR_RES_EXEC;
  lrxi *o = job->owner;
  const sepgmi_private *priv = static_cast<const sepgmi_private *>(sep->data);
  opti_relax *rx = job->relax;
  cmirdata d;
  if (cmirdata_create(o, job->prob, o->problem, &d)) return 1;
  mem *m = d.m;
  const int32_t mr = d.mrows;
  int32_t *basis = nullptr, *basics = nullptr, *positions = nullptr, *idx = nullptr;
  double *z = nullptr;
  int32_t st = 0;
  if (MEM_ALLOCARRAY(m, basis, mr + 1) || MEM_ALLOCARRAY(m, basics, mr + 1) || MEM_ALLOCARRAY(m, positions, mr + 1) ||
      MEM_ALLOCARRAY(m, idx, mr + 1) || MEM_ALLOCARRAY(m, z, mr + 1))
    st = 1;
  int32_t usable = 0, singular = 0, hasbasis = 0;
  // An interior-point relaxation without a basis has no tableau: no cut.
  if (!st) st = opti_basisdefined(rx, &hasbasis);
  if (!st && hasbasis) st = readpoint(&d, rx, nullptr, &usable);
  // The basis solve is set up only after the point proved usable, and a singular basis ends the
  // round without cuts or an error.
  if (!st && usable && mr > 0) st = opti_initbasissolve(rx, basis, &singular);
  if (!st && usable && mr > 0 && !singular) {
    // Only simple bounds are used here, which is why the aggregation below can stay unsorted.
    sepcmir_choosebounds(&d, 0);
    int32_t nb = 0;
    for (int32_t k = 0; k < mr; k++)
      if (basis[k] >= mr) {
        basics[nb] = basis[k] - mr;
        positions[nb++] = k;
      }
    for (int32_t t = 0; t < nb && !st; t++) {
      if ((st = progress(o, t, 25))) break;
      const int32_t v = basics[t];
      if (job->prob->vars[v]->type == 0) continue;
      const double f = std::fabs(d.x[v]) - std::floor(std::fabs(d.x[v]));
      // Only an integer variable with a fractional value gives a cut; working on the absolute
      // value treats -2.3 like 2.3.
      if (!(std::fmin(f, 1 - f) > 1e-6)) continue;
      int32_t cnt = 0;
      if ((st = opti_tableaurow(rx, positions[t], z, idx, &cnt))) break;
      cmirrow *a = nullptr, *cutrow = nullptr;
      double eff = 0, delta = 0;
      int32_t found = 0;
      // The tableau row's z and idx serve directly as multipliers and row list, so the rounding
      // machinery of CMIR is reused with the single factor 1.
      st = sepcmir_aggregate(&d, z, idx, cnt, &a, 0);
      if (!st)
        st = sepcmir_tryscale(&d, a, 1.0, priv->fmin, priv->fmax, &delta, nullptr, nullptr, &cutrow, &eff, &found);
      if (!st && found) st = sepcmir_addcut(&d, sep, cutrow);
      sepcmir_rowrelease(&d, &cutrow);
      sepcmir_rowrelease(&d, &a);
    }
  }
  MEM_FREE(m, basis);
  MEM_FREE(m, basics);
  MEM_FREE(m, positions);
  MEM_FREE(m, idx);
  MEM_FREE(m, z);
  cmirdata_free(&d);
  return st;
}
