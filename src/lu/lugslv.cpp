// Sparse triangular solve kernels: symbolic reach by an iterative
// depth-first search whose stack is the output list and whose resume points
// live in the marks, then a numeric sweep in reverse postorder.
#include "lu/lugslv.h"

#include <cmath>

#include "cpub/sysenv.h"
#include "lu/ludat.h"

namespace {

double now(sysenv *env, int32_t timing) { return timing ? sysenv_walltime(env, nullptr) : 0.0; }

enum class Marks { Output, Clear };

// Shared body of the three eta kernels.
void etakernel(sysenv *env, int32_t timing, int32_t n, int32_t direction, const int32_t *order, int32_t lnz,
               double droptol, const int32_t *segbeg, const int32_t *seglen, const double *segval,
               const int32_t *segidx, int32_t nnz, double *w, const int32_t *inlist, int32_t *outcount, double *y,
               int32_t *outlist, int32_t *marks, int64_t *symwork, int64_t *numwork, double *symtime,
               double *numtime, int32_t *post, Marks mk) {
  const double t0 = now(env, timing);
  int64_t sw = 0, nw = 0;
  int32_t out = 0;
  // With Marks::Output the sweeps mark what they put out as they go.
  const int32_t keepmark = mk == Marks::Output ? 1 : 0;
  auto apply = [&](int32_t k, double v) {
    for (int32_t p = segbeg[k], e = p + seglen[k]; p < e; p++) w[segidx[p]] += segval[p] * v;
  };
  double t1 = t0;
  if (lnz == 0) {
    for (int32_t a = 0; a < nnz; a++) {
      int32_t i = inlist[a];
      double v = w[i];
      w[i] = 0.0;
      if (fabs(v) > droptol) {
        y[i] = v;
        outlist[out++] = i;
        if (keepmark) marks[i] = 1;
      }
    }
    nw = nnz;
  } else {
    const int64_t limit = n / 4;
    int64_t reach = 0;
    int32_t npost = 0, top = 0;
    int32_t *stack = outlist;
    // The listed positions' own segments count toward the reach of any
    // search: when they alone reach the limit, the search would give up on
    // the way, so the sweep starts at once.
    int64_t own = 0;
    int32_t scanned = 0;
    for (; scanned < nnz && own < limit; scanned++) {
      const int32_t s = inlist[scanned];
      if (marks[s]) continue;
      marks[s] = 1;
      own += seglen[s];
    }
    for (int32_t a = 0; a < scanned; a++) marks[inlist[a]] = 0;
    bool dense = own > 0 && own >= limit;
    for (int32_t a = 0; a < nnz && !dense; a++) {
      int32_t s = inlist[a];
      if (marks[s]) continue;
      marks[s] = 1;
      if (seglen[s] == 0) {
        post[npost++] = s;
        continue;
      }
      stack[top++] = s;
      reach += seglen[s];
      if (reach >= limit) {
        dense = true;
        break;
      }
      while (top > 0) {
        int32_t t = stack[top - 1];
        const int32_t b = segbeg[t], len = seglen[t];
        int32_t off = marks[t] - 1;
        while (off < len && marks[segidx[b + off]]) off++;
        if (off < len) {
          int32_t j = segidx[b + off];
          marks[t] = off + 1;
          marks[j] = 1;
          // A position without a segment is finished as soon as it is
          // found: it goes to the postorder without a visit of its own.
          if (seglen[j] == 0) {
            post[npost++] = j;
            continue;
          }
          stack[top++] = j;
          reach += seglen[j];
          if (reach >= limit) {
            dense = true;
            break;
          }
        } else {
          marks[t] = len + 1;
          top--;
          post[npost++] = t;
          sw += len;
        }
      }
    }
    t1 = now(env, timing);
    if (dense) {
      // The search marked exactly what it put on its stack and in the
      // postorder: those marks go, not all n.
      for (int32_t a = 0; a < top; a++) marks[stack[a]] = 0;
      for (int32_t a = 0; a < npost; a++) marks[post[a]] = 0;
      nw = n;
      auto step = [&](int32_t k) {
        double v = w[k];
        w[k] = 0.0;
        if (fabs(v) > droptol) {
          y[k] = v;
          outlist[out++] = k;
          marks[k] = keepmark;
          nw += seglen[k];
          apply(k, v);
        }
      };
      // The order's direction is settled once, outside the sweep.
      if (direction) {
        for (int32_t a = 0; a < n; a++) step(order[a]);
      } else {
        for (int32_t a = n - 1; a >= 0; a--) step(order[a]);
      }
    } else {
      nw = npost;
      for (int32_t a = npost - 1; a >= 0; a--) {
        int32_t k = post[a];
        double v = w[k];
        w[k] = 0.0;
        marks[k] = 0;
        if (fabs(v) > droptol) {
          y[k] = v;
          outlist[out++] = k;
          marks[k] = keepmark;
          nw += seglen[k];
          apply(k, v);
        }
      }
    }
  }
  *outcount = out;
  *symwork = sw;
  *numwork = nw;
  if (timing) {
    double t2 = now(env, timing);
    *symtime = t1 - t0;
    *numtime = t2 - t1;
  } else {
    *symtime = *numtime = 0.0;
  }
}

// The dense U sweep by the order list, from the last pivot back to the
// first; returns the output count and adds the entries applied to *work.
// Most rows of a dense sweep hold a zero: they are passed over before their
// diagonal is read. Its own function keeps the counters in registers.
int32_t usweep(int32_t n, const int32_t *uorder, const int32_t *q, double droptol, const double *udiag,
               const int32_t *ufirc, const int32_t *uusec, const double *uvalc, const int32_t *subi, double *w,
               double *y, int32_t *outlist, int64_t *work) {
  int32_t out = 0;
  int64_t applied = 0;
  for (int32_t a = n - 1; a >= 0; a--) {
    const int32_t r = uorder[a];
    const double v = w[r];
    w[r] = 0.0;
    if (v == 0.0) continue;
    const double d = udiag[r];
    if (fabs(v) > fabs(d) * droptol) {
      const int32_t c = q[r];
      const double x = v / d;
      y[c] = x;
      outlist[out++] = c;
      const int32_t b = ufirc[c], e = b + uusec[c];
      applied += e - b;
      // Adding u (-x) gives bitwise w - u x without a negation per entry.
      const double nx = -x;
      for (int32_t p = b; p < e; p++) w[subi[p]] += uvalc[p] * nx;
    }
  }
  *work += applied;
  return out;
}

// Shared body of the U column kernels; acc NULL for the plain one.
void ukernel(sysenv *env, int32_t timing, int32_t n, int32_t upermlast, const int32_t *upermb, const int32_t *uorder,
             const int32_t *q, double reltol, double droptol, const double *udiag, const int32_t *ufirc,
             const int32_t *uusec, const double *uvalc, const int32_t *subi, int32_t nnz, double *w,
             const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork, int64_t *numwork,
             double *symtime, double *numtime, int32_t *post, int32_t *marks, double *acc) {
  const double t0 = now(env, timing);
  int64_t sw = 0, nw = 0;
  int32_t out = 0, npost = 0, top = 0;
  const int64_t limit = n / 4;
  int64_t reach = 0;
  int32_t *stack = outlist;
  bool dense = false;
  // The search counts every listed row: when the listed rows alone reach
  // the limit, it would give up on the way, so the sweep starts at once.
  int32_t scanned = 0;
  for (; scanned < nnz && !dense; scanned++) {
    const int32_t r = inlist[scanned];
    if (marks[r]) continue;
    marks[r] = 1;
    reach += uusec[q[r]] + 1;
    dense = reach >= limit;
  }
  if (!dense) {
    for (int32_t a = 0; a < nnz; a++) marks[inlist[a]] = 0;
    reach = 0;
  }
  for (int32_t a = 0; a < nnz && !dense; a++) {
    int32_t r = inlist[a];
    if (marks[r]) continue;
    marks[r] = ufirc[q[r]] + 1;
    stack[top++] = r;
    reach += uusec[q[r]] + 1;
    if (reach >= limit) {
      dense = true;
      break;
    }
    while (top > 0) {
      int32_t t = stack[top - 1], c = q[t];
      const int32_t end = ufirc[c] + uusec[c];
      int32_t p = marks[t] - 1;
      const int32_t p0 = p;
      while (p < end && marks[subi[p]]) p++;
      sw += p - p0;
      if (p < end) {
        marks[t] = p + 1;
        int32_t s = subi[p];
        marks[s] = ufirc[q[s]] + 1;
        stack[top++] = s;
        reach += uusec[q[s]] + 1;
        if (reach >= limit) {
          dense = true;
          break;
        }
      } else {
        marks[t] = end + 1;
        top--;
        post[npost++] = t;
      }
    }
  }
  const double t1 = now(env, timing);
  // Adds u x to the rows of column c; the callers that subtract pass -x,
  // which gives bitwise w - u x without a negation per entry.
  auto apply = [&](int32_t c, double x, double *into) {
    for (int32_t p = ufirc[c], e = p + uusec[c]; p < e; p++) into[subi[p]] += uvalc[p] * x;
  };
  if (dense) {
    // Marked are the listed rows the first pass reached, or what the search
    // put on its stack and in the postorder: those marks go, not all n.
    if (npost == 0 && top == 0) {
      for (int32_t a = 0; a < scanned; a++) marks[inlist[a]] = 0;
    } else {
      for (int32_t a = 0; a < top; a++) marks[stack[a]] = 0;
      for (int32_t a = 0; a < npost; a++) marks[post[a]] = 0;
    }
    nw = n;
    auto step = [&](int32_t r) {
      double v = w[r];
      w[r] = 0.0;
      if (fabs(v) > fabs(udiag[r]) * droptol) {
        int32_t c = q[r];
        double x = v / udiag[r];
        y[c] = x;
        outlist[out++] = c;
        nw += uusec[c];
        apply(c, -x, w);
      }
    };
    // The rows from the last pivot back to the first. The order list gives
    // the next row without waiting for a load of the chain: the sweep's
    // loads of w no longer queue behind one another.
    if (uorder) {
      out = usweep(n, uorder, q, droptol, udiag, ufirc, uusec, uvalc, subi, w, y, outlist, &nw);
    } else {
      for (int32_t r = upermlast; r != n; r = upermb[r]) step(r);
    }
  } else {
    nw = npost / 2;
    for (int32_t a = npost - 1; a >= 0; a--) {
      int32_t r = post[a];
      double v = w[r];
      w[r] = 0.0;
      marks[r] = 0;
      double d = v;
      bool keep;
      if (acc) {
        double g = acc[r];
        acc[r] = 0.0;
        d = v - g;
        keep = fabs(d) > fabs(v) * reltol && fabs(d) > fabs(udiag[r]) * droptol;
      } else {
        keep = fabs(d) > fabs(udiag[r]) * droptol;
      }
      if (keep) {
        int32_t c = q[r];
        double x = d / udiag[r];
        y[c] = x;
        outlist[out++] = c;
        nw += uusec[c];
        apply(c, acc ? x : -x, acc ? acc : w);
      }
    }
  }
  *outcount = out;
  *symwork = sw;
  *numwork = nw;
  if (timing) {
    *symtime = t1 - t0;
    *numtime = now(env, timing) - t1;
  } else {
    *symtime = *numtime = 0.0;
  }
}

}  // namespace

void lugslv_etasolve(sysenv *env, int32_t timing, int32_t n, int32_t direction, const int32_t *order, int32_t lnz,
                     double droptol, const int32_t *segbeg, const int32_t *seglen, const double *segval,
                     const int32_t *segidx, int32_t nnz, double *w, const int32_t *inlist, int32_t *outcount,
                     double *y, int32_t *outlist, int32_t *marks, int64_t *symwork, int64_t *numwork,
                     double *symtime, double *numtime, int64_t, int32_t *post) {
  etakernel(env, timing, n, direction, order, lnz, droptol, segbeg, seglen, segval, segidx, nnz, w, inlist, outcount,
            y, outlist, marks, symwork, numwork, symtime, numtime, post, Marks::Output);
}

void lugslv_etasolveclr(sysenv *env, int32_t timing, int32_t n, int32_t direction, const int32_t *order,
                        int32_t lnz, double droptol, const int32_t *segbeg, const int32_t *seglen,
                        const double *segval, const int32_t *segidx, int32_t nnz, double *w, const int32_t *inlist,
                        int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork, int64_t *numwork,
                        double *symtime, double *numtime, int64_t, int32_t *post, int64_t, int32_t *marks) {
  etakernel(env, timing, n, direction, order, lnz, droptol, segbeg, seglen, segval, segidx, nnz, w, inlist, outcount,
            y, outlist, marks, symwork, numwork, symtime, numtime, post, Marks::Clear);
}

void lugslv_etasolvedrop(sysenv *env, int32_t timing, int32_t n, int32_t direction, const int32_t *order,
                         int32_t lnz, double, double abstol, const int32_t *segbeg, const int32_t *seglen,
                         const double *segval, const int32_t *segidx, int32_t nnz, double *w,
                         const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork,
                         int64_t *numwork, double *symtime, double *numtime, int64_t, int32_t *post, int64_t,
                         int32_t *marks, int64_t, double *) {
  etakernel(env, timing, n, direction, order, lnz, abstol, segbeg, seglen, segval, segidx, nnz, w, inlist, outcount,
            y, outlist, marks, symwork, numwork, symtime, numtime, post, Marks::Clear);
}

void lugslv_usolve(sysenv *env, int32_t timing, int32_t n, int32_t upermlast, const int32_t *upermb,
                   const int32_t *uorder, const int32_t *q, double droptol, const double *udiag, const int32_t *ufirc,
                   const int32_t *uusec, const double *uvalc, const int32_t *subi, int32_t nnz, double *w,
                   const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork,
                   int64_t *numwork, double *symtime, double *numtime, int64_t postlen, int32_t *post, int64_t markslen,
                   int32_t *marks) {
  SYSENV_ASSERT(env, postlen >= n);
  SYSENV_ASSERT(env, markslen >= n);
  ukernel(env, timing, n, upermlast, upermb, uorder, q, 0.0, droptol, udiag, ufirc, uusec, uvalc, subi, nnz, w,
          inlist, outcount, y, outlist, symwork, numwork, symtime, numtime, post, marks, nullptr);
}

void lugslv_usolvedrop(sysenv *env, int32_t timing, int32_t n, int32_t upermlast, const int32_t *upermb,
                       const int32_t *uorder, const int32_t *q, double reltol, double abstol, const double *udiag,
                       const int32_t *ufirc, const int32_t *uusec, const double *uvalc, const int32_t *subi,
                       int32_t nnz, double *w, const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist,
                       int64_t *symwork, int64_t *numwork, double *symtime, double *numtime, int64_t postlen,
                       int32_t *post, int64_t markslen, int32_t *marks, int64_t acclen, double *acc) {
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)n, (uint64_t)(postlen > 0 ? postlen : 0));
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)n, (uint64_t)(markslen > 0 ? markslen : 0));
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)n, (uint64_t)(acclen > 0 ? acclen : 0));
  ukernel(env, timing, n, upermlast, upermb, uorder, q, reltol, abstol, udiag, ufirc, uusec, uvalc, subi, nnz, w,
          inlist, outcount, y, outlist, symwork, numwork, symtime, numtime, post, marks, acc);
}

namespace {

// The transposed U kernel; with reach, also the rows of the search's
// reverse postorder (every row the input reaches, before the drops).
void utkernel(sysenv *env, int32_t timing, const int32_t *invq, double droptol, const double *udiag,
              const int32_t *ufirr, const int32_t *uuser, const double *uvalr, const int32_t *subj, int32_t nnz,
              double *w, const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork,
              int64_t *numwork, double *symtime, double *numtime, int32_t *post, int32_t *marks, int32_t *reachcount,
              int32_t *reach) {
  const double t0 = now(env, timing);
  int64_t sw = 0, nw = 0;
  int32_t out = 0, npost = 0, top = 0;
  int32_t *stack = outlist;
  for (int32_t a = 0; a < nnz; a++) {
    int32_t s = inlist[a];
    if (marks[s]) continue;
    marks[s] = 1;
    stack[top++] = s;
    while (top > 0) {
      int32_t t = stack[top - 1], r = invq[t];
      const int32_t b = ufirr[r], len = uuser[r];
      int32_t off = marks[t] - 1;
      while (off < len && marks[subj[b + off]]) off++;
      if (off < len) {
        int32_t j = subj[b + off];
        marks[t] = off + 1;
        marks[j] = 1;
        // A column whose row has no entries is finished as soon as it is
        // found.
        if (uuser[invq[j]] == 0)
          post[npost++] = j;
        else
          stack[top++] = j;
      } else {
        marks[t] = len + 1;
        top--;
        post[npost++] = t;
        sw += len;
      }
    }
  }
  const double t1 = now(env, timing);
  if (reach) {
    for (int32_t a = 0; a < npost; a++) reach[a] = invq[post[npost - 1 - a]];
    *reachcount = npost;
  }
  nw = npost / 4;
  for (int32_t a = npost - 1; a >= 0; a--) {
    int32_t j = post[a];
    double v = w[j];
    w[j] = 0.0;
    marks[j] = 0;
    int32_t r = invq[j];
    if (fabs(v) > fabs(udiag[r]) * droptol) {
      double x = v / udiag[r];
      y[r] = x;
      outlist[out++] = r;
      nw += uuser[r];
      for (int32_t p = ufirr[r], e = p + uuser[r]; p < e; p++) w[subj[p]] -= uvalr[p] * x;
    }
  }
  *outcount = out;
  *symwork = sw;
  *numwork = nw;
  if (timing) {
    *symtime = t1 - t0;
    *numtime = now(env, timing) - t1;
  } else {
    *symtime = *numtime = 0.0;
  }
}

}  // namespace

void lugslv_utsolve(sysenv *env, int32_t timing, int32_t, int32_t, const int32_t *, const int32_t *invq,
                    double droptol, const double *udiag, const int32_t *ufirr, const int32_t *uuser,
                    const double *uvalr, const int32_t *subj, int32_t nnz, double *w, const int32_t *inlist,
                    int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork, int64_t *numwork,
                    double *symtime, double *numtime, int64_t, int32_t *post, int64_t, int32_t *marks) {
  utkernel(env, timing, invq, droptol, udiag, ufirr, uuser, uvalr, subj, nnz, w, inlist, outcount, y, outlist,
           symwork, numwork, symtime, numtime, post, marks, nullptr, nullptr);
}

void lugslv_utsolvereach(sysenv *env, int32_t timing, int32_t n, const int32_t *invq, double droptol,
                         const double *udiag, const int32_t *ufirr, const int32_t *uuser, const double *uvalr,
                         const int32_t *subj, int32_t nnz, double *w, const int32_t *inlist, int32_t *outcount,
                         double *y, int32_t *outlist, int64_t *symwork, int64_t *numwork, double *symtime,
                         double *numtime, int32_t *post, int32_t *marks, int32_t *reachcount, int64_t reachlen,
                         int32_t *reach) {
  SYSENV_ASSERT(env, reachlen >= n);
  utkernel(env, timing, invq, droptol, udiag, ufirr, uuser, uvalr, subj, nnz, w, inlist, outcount, y, outlist,
           symwork, numwork, symtime, numtime, post, marks, reachcount, reach);
}

void lugslv_movelisted(int32_t nnz, const int32_t *list, int32_t *copy, double *from, double *to, int32_t *marks) {
  if (to == from) {
    for (int32_t a = 0; a < nnz; a++) {
      copy[a] = list[a];
      if (marks) marks[list[a]] = 0;
    }
    return;
  }
  for (int32_t a = 0; a < nnz; a++) {
    const int32_t i = list[a];
    copy[a] = i;
    to[i] = from[i];
    from[i] = 0.0;
    if (marks) marks[i] = 0;
  }
}

void lugslv_printrow(const ludat *lu, int32_t i) {
  sysenv_printf(lu->env, "A[%d,.]:", i);
  for (int32_t p = lu->ufirr[i], e = p + lu->uuser[i]; p < e; p++)
    sysenv_printf(lu->env, " %e[%d]", lu->uvalr[p], lu->subj[p]);
  sysenv_printf(lu->env, "\n");
}

void lugslv_printcol(const ludat *lu, int32_t j) {
  sysenv_printf(lu->env, "A[.,%d]:", j);
  for (int32_t p = lu->ufirc[j], e = p + lu->uusec[j]; p < e; p++)
    sysenv_printf(lu->env, " %e[%d]", lu->uvalr[lu->posr[p]], lu->subi[p]);
  sysenv_printf(lu->env, "\n");
}
