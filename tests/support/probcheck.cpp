/*
 * Recomputes the redundant data of a problem from its primary entries and bounds, and reports the
 * first disagreement as text, or an empty string when everything matches. Positions and ids come
 * first, because the later passes index the variable, row and cone tables with them. Rows and
 * columns are then compared entry by entry, and lock counts and activity bounds are rebuilt from
 * scratch. The problem is only read.
 */
#include "support/probcheck.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "cmio/prob.h"

namespace lyraxtest {

namespace {

// The tolerance is relative to scale but never below 1e-12, so a scale of 1e6 allows a difference
// of 1e-6.
bool relclose(double kept, double truth, double scale) {
  return std::fabs(kept - truth) <= 1e-12 * std::fmax(1.0, scale);
}

}  // namespace

std::string prob_check(const prob *p) {
  std::ostringstream err;
  const double inf = p->set->infinity;
  // 1: positions and ids.
  if (p->numvar > p->numvarall || p->numvarall > p->varscap) return "variable counts out of order";
  // The loop runs to numvarall, so variables past numvar must keep valid positions and ids too.
  for (int32_t i = 0; i < p->numvarall; i++) {
    const var *v = p->vars[i];
    // The comma expression writes the message and then yields its text as the return value; an
    // index of -9 in it marks a null slot.
    if (!v || v->index != i) return (err << "variable at " << i << " has index " << (v ? v->index : -9), err.str());
    // The range tests on the id must precede the table lookup that they guard.
    if (v->id < 0 || v->id >= p->nextvarid || v->id >= p->varsbyidcap || p->varsbyid[v->id] != v)
      return (err << "variable " << i << " not in the table by id", err.str());
    if (v->prob != p) return (err << "variable " << i << " of another problem", err.str());
  }
  for (int32_t k = 0; k < p->numcon; k++) {
    const lrxicon *r = p->cons[k];
    if (!r || r->index != k) return (err << "row at " << k << " has index " << (r ? r->index : -9), err.str());
    if (r->id < 0 || r->id >= p->consbyidcap || p->consbyid[r->id] != r)
      return (err << "row " << k << " not in the table by id", err.str());
    if (r->refcount < 1) return (err << "row " << k << " without reference", err.str());  // 6
  }
  for (int32_t c = 0; c < p->numcone; c++)
    if (p->cones[c]->index != c) return (err << "cone at " << c << " misplaced", err.str());
  // 2: cross links, both ways.
  int64_t rowentries = 0, colentries = 0;
  for (int32_t k = 0; k < p->numcon; k++) {
    const lrxicon *r = p->cons[k];
    rowentries += r->len;
    int32_t numint = 0;
    for (int32_t e = 0; e < r->len; e++) {
      int32_t j = r->var[e], q = r->colpos[e];
      if (j < 0 || j >= p->numvarall) return (err << "row " << k << " entry " << e << " bad variable", err.str());
      const var *v = p->vars[j];
      // An entry is stored twice, and each copy holds the other's position: entry e of row k names
      // slot q, and slot q must name k and e and hold exactly the same value.
      if (q < 0 || q >= v->collen || v->colcon[q] != k || v->colpos[q] != e || v->colval[q] != r->val[e])
        return (err << "row " << k << " entry " << e << " not mirrored in column " << j, err.str());
      if (v->type != 0) numint++;
    }
    if (numint != r->numint)
      return (err << "row " << k << " numint " << r->numint << " != " << numint, err.str());
  }
  for (int32_t i = 0; i < p->numvarall; i++) {
    const var *v = p->vars[i];
    colentries += v->collen;
    int32_t up = 0, down = 0;
    for (int32_t q = 0; q < v->collen; q++) {
      int32_t k = v->colcon[q];
      if (k < 0 || k >= p->numcon) return (err << "column " << i << " names row " << k, err.str());
      const lrxicon *r = p->cons[k];
      if (v->colpos[q] < 0 || v->colpos[q] >= r->len || r->var[v->colpos[q]] != i || r->colpos[v->colpos[q]] != q)
        return (err << "column " << i << " entry " << q << " not mirrored", err.str());
      // 3: locks.
      double a = v->colval[q];
      bool lbfin = r->lb != -inf, ubfin = r->ub != inf;
      // A lock counts a finite row side that a move of the variable could violate. With a = 2 and
      // a row bounded only above, the row adds one up lock and no down lock; with a = -2 it is the
      // reverse. Zero coefficients lock nothing.
      if (a > 0) {
        up += ubfin;
        down += lbfin;
      } else if (a < 0) {
        up += lbfin;
        down += ubfin;
      }
    }
    if (up != v->uplocks || down != v->downlocks)
      return (err << "variable " << i << " locks " << v->uplocks << "/" << v->downlocks << " != " << up << "/"
                  << down,
              err.str());
    // 5: cones.
    if (v->cone && (v->cone->index < 0 || v->cone->index >= p->numcone || p->cones[v->cone->index] != v->cone))
      return (err << "variable " << i << " in a cone outside the problem", err.str());
  }
  if (rowentries != colentries) return "rows and columns hold different numbers of entries";
  for (int32_t c = 0; c < p->numcone; c++) {
    const cone *k = p->cones[c];
    for (int32_t j = 0; j < k->members->count; j++)
      if (static_cast<const var *>(k->members->entries[j])->cone != k)
        return (err << "member " << j << " of cone " << c << " does not point to it", err.str());
  }
  // 4: activities.
  for (int32_t k = 0; k < p->numcon; k++) {
    const lrxicon *r = p->cons[k];
    // scale sums the magnitudes of the terms in both activities, so rounding left by cancelling
    // large terms stays within the tolerance.
    double minact = 0, maxact = 0, scale = 0;
    int32_t mininf = 0, maxinf = 0;
    for (int32_t e = 0; e < r->len; e++) {
      double a = r->val[e];
      // A zero coefficient must not count an infinite bound as an infinite contribution.
      if (a == 0) continue;
      const var *v = p->vars[r->var[e]];
      // The bound giving the smallest term depends on the sign: for a = -2 and bounds [1, 3], lo
      // is 3 and hi is 1, giving -6 and -2.
      double lo = a > 0 ? v->lb : v->ub, hi = a > 0 ? v->ub : v->lb;
      // Infinite terms are only counted, so minact and maxact hold the finite part of the sum.
      if (std::fabs(lo) == inf)
        mininf++;
      else
        minact += a * lo, scale += std::fabs(a * lo);
      if (std::fabs(hi) == inf)
        maxinf++;
      else
        maxact += a * hi, scale += std::fabs(a * hi);
    }
    if (mininf != r->mininf || maxinf != r->maxinf)
      return (err << "row " << k << " infinite counts " << r->mininf << "/" << r->maxinf << " != " << mininf << "/"
                  << maxinf,
              err.str());
    if (!relclose(r->minact, minact, scale) || !relclose(r->maxact, maxact, scale))
      return (err << "row " << k << " activities " << r->minact << "/" << r->maxact << " != " << minact << "/"
                  << maxact,
              err.str());
  }
  return "";
}

}  // namespace lyraxtest
