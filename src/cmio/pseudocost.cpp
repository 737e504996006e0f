#include "cmio/pseudocost.h"

#include <cmath>
#include <utility>

#include "cmio/babjob.h"
#include "cmio/buffer.h"
#include "cmio/lrxi.h"
#include "cmio/mioutil.h"
#include "cmio/noderec.h"
#include "cmio/nodesolve.h"
#include "cmio/opti.h"
#include "cmio/solpool.h"
#include "cmio/tree.h"
#include "cmio/var.h"
#include "lyrax.h"

int32_t pseudocost_create(mem *m, const prob *p, pseudocost **out, pseudocost *shared) {
  *out = nullptr;
  pseudocost *c = nullptr;
  if (MEM_ALLOCARRAY(m, c, 1)) return 1;
  c->shared = shared;
  *out = c;
  const int32_t n = p->numvar;
  if (MEM_ALLOCARRAY(m, c->downsum, n) || MEM_ALLOCARRAY(m, c->upsum, n) || MEM_ALLOCARRAY(m, c->downcount, n) ||
      MEM_ALLOCARRAY(m, c->upcount, n))
    return 1;
  return 0;
}

void pseudocost_free(mem *m, pseudocost **pc) {
  if (!pc || !*pc) return;
  pseudocost *c = *pc;
  MEM_FREE(m, c->downsum);
  MEM_FREE(m, c->upsum);
  MEM_FREE(m, c->downcount);
  MEM_FREE(m, c->upcount);
  MEM_FREE(m, *pc);
}

void pseudocost_merge(pseudocost *job, const prob *p) {
  pseudocost *s = job->shared;
  for (int32_t j = 0; j < p->numvar; j++) {
    const int32_t i = p->vars[j]->index;
    s->upsum[i] += job->upsum[i];
    s->upcount[i] += job->upcount[i];
    s->downsum[i] += job->downsum[i];
    s->downcount[i] += job->downcount[i];
    job->upsum[i] = job->downsum[i] = 0;
    job->upcount[i] = job->downcount[i] = 0;
  }
  s->uptotal += job->uptotal;
  s->downtotal += job->downtotal;
  s->uptotalcount += job->uptotalcount;
  s->downtotalcount += job->downtotalcount;
  job->uptotal = job->downtotal = 0;
  job->uptotalcount = job->downtotalcount = 0;
}

// 1 when an integer variable is a branching candidate: within its bounds
// and more than t from an integer; *score is then the product of its
// pseudocost rises up and down, each at least 1e-6.
static int32_t branchscore(const pseudocost *pc, const var *v, double t, double *score) {
  const double x = v->relaxval;
  if (v->lb == v->ub || v->lb - x > t || v->ub - x < -t) return 0;
  double f = std::fabs(x) - std::floor(std::fabs(x));
  f = std::fmin(f, 1 - f);
  if (f <= t) return 0;
  *score = std::fmax(pseudocost_get(pc, v, 1) * (std::ceil(x) - x), 1e-6) *
           std::fmax(pseudocost_get(pc, v, 0) * (x - std::floor(x)), 1e-6);
  return 1;
}

void pseudocost_selectvar(const pseudocost *job, const prob *p, const set *s, var **out, double *value) {
  const double t = s->inttol;
  *out = nullptr;
  // The largest product score over every fractional integer variable,
  // general integers as well as binaries: a rule that lets any fractional
  // binary go first keeps branching on binaries whose score is far below a
  // general integer's.
  var *chosen = nullptr;
  double bestscore = 0;
  for (int32_t j = 0; j < p->numvar; j++) {
    var *v = p->vars[j];
    double score = 0;
    if (!var_isintegral(v) || !branchscore(job, v, t, &score)) continue;
    if (!chosen || score > bestscore) chosen = v, bestscore = score;
  }
  if (chosen) {
    *out = chosen;
    *value = chosen->relaxval;
    return;
  }
  // Nothing fractional: a value outside its bounds is split next to the bound.
  for (int32_t j = 0; j < p->numvar; j++) {
    var *v = p->vars[j];
    if (!var_isintegral(v) || v->lb == v->ub) continue;
    const double x = v->relaxval;
    if (v->lb - x > t) *out = v, *value = v->lb + 0.5;
    if (v->ub - x < -t) *out = v, *value = v->ub - 0.5;
  }
}

void pseudocost_estimate(const prob *p, const pseudocost *job, node *n) {
  if (!n->lbvalid) return;
  double est = n->lowerbound;
  for (int32_t j = 0; j < p->numint; j++) {
    const var *v = p->vars[j];
    const double x = v->relaxval;
    // An integral value adds fmin(pc * 0, pc * 0), a +0.0 for the finite,
    // nonnegative pseudocosts, without reading them (an infinite or NaN
    // value takes the general sum).
    if (x - std::floor(x) == 0.0) {
      est += 0.0;
      continue;
    }
    est += std::fmin(pseudocost_get(job, v, 1) * (std::ceil(x) - x), pseudocost_get(job, v, 0) * (x - std::floor(x)));
  }
  n->estimate = est;
  n->estvalid = 1;
}

void pseudocost_update(const set *s, pseudocost *pc, int32_t dir, int32_t var, double value, double change) {
  const double dist = dir == 1 ? std::ceil(value) - value : value - std::floor(value);
  const double gain = std::fmax(change, 0.0) / std::fmax(dist, s->inttol);
  if (dir == 1) {
    pc->upsum[var] += gain;
    pc->upcount[var]++;
    pc->uptotal += gain;
    pc->uptotalcount++;
  } else {
    pc->downsum[var] += gain;
    pc->downcount[var]++;
    pc->downtotal += gain;
    pc->downtotalcount++;
  }
}

void pseudocost_updatenode(const node *n, babjob *job) {
  const node *q = n->parent;
  if (!q || !job->pseudocosts || !n->lbvalid || !q->lbvalid) return;
  pseudocost_update(job->owner->settings, job->pseudocosts, n->branchdir, n->branchvar, n->branchval,
                    n->lowerbound - q->lowerbound);
}

// Strong branching: a fractional integer whose pseudocosts rest on fewer
// than SB_RELIABLE observations in a direction has its two children tried
// in the node's relaxation (at most SB_ITERATIONS simplex iterations each);
// the search over the candidates, best pseudocost score first, ends when
// SB_LOOKAHEAD candidates in a row did not beat the best. At most SB_TRIED
// candidates of a node are tried, the rest compete with their pseudocost
// scores: on problems with many unreliable candidates and large
// relaxations, trying them all costs far more than it saves. At the root a
// pass that tightened the node is followed by a solve of the node and
// another pass, at most SB_PASSES in all; below the root a candidate with a
// closed child is branched on at once, one of its children then closing at
// its first solve: over the MIPLIB set, tightening every node in the same
// way made the trees smaller on most instances but the searches slower
// (more passes and solves per node), and tightening only the root, whose
// bounds every node inherits, took rout from 327,478 nodes to 204,268.
static constexpr int64_t SB_RELIABLE = 4;
static constexpr int32_t SB_ITERATIONS = 100;
static constexpr int32_t SB_LOOKAHEAD = 8;
static constexpr int32_t SB_TRIED = 16;
static constexpr int32_t SB_PASSES = 4;

// One child of node n tried in the job's relaxation: the branching bound in
// column j, a solve from the node's basis under the incumbent's objective
// cut, then the column's bounds and the node's basis written back. *gain is
// the rise of the child's bound over the node's (0 or more); *closed is 1
// when the child is infeasible (by a certificate the check accepts) or
// cannot beat the incumbent; *known is 0 when the solve proved neither. A
// child stopped at the iteration cap with the dual simplex's bound is known,
// a rise of 0 included: on degenerate relaxations that 0 keeps the choice
// off variables whose children do not move, and with such children taken as
// unknown (no observation, no reliability, the pseudocost score) one
// assignment problem's search grew from about a hundred nodes to over a
// thousand.
static int32_t trychild(babjob *job, node *n, int32_t j, int32_t up, double *gain, int32_t *closed, int32_t *known) {
  opti_relax *r = job->relax;
  const var *v = job->prob->vars[j];
  const double x = v->relaxval;
  *gain = 0, *closed = 0, *known = 0;
  double z = 0, cutoff = 0;
  const int32_t incumbent = job->pool && solpool_getbest(job->pool, &z) > 0;
  int32_t st = up ? opti_putvarbound(r, j, std::ceil(x), v->ub) : opti_putvarbound(r, j, v->lb, std::floor(x));
  if (!st && incumbent) st = sol_cutoff(job->mem, job->owner->settings, job->prob, &cutoff, z);
  if (!st && incumbent) st = opti_setobjcut(r, z);
  if (!st) st = opti_setitlimit(r, SB_ITERATIONS);
  if (!st) st = opti_optimize(r);
  int32_t sta = 0, certok = 0;
  if (!st) st = opti_getsolsta(r, &sta);
  if (!st && sta == LRX_SOL_STA_PRIM_INFEAS_CER) st = opti_infeascertok(r, &certok);
  if (!st && (certok || r->lastresponse == LRX_RES_TRM_OBJECTIVE_RANGE)) {
    *closed = *known = 1;
  } else if (!st && (sta == LRX_SOL_STA_OPTIMAL || sta == LRX_SOL_STA_DUAL_FEAS)) {
    double b = 0;
    st = opti_getbound(r, &b);
    *gain = std::fmax(b - n->lowerbound, 0.0);
    *closed = incumbent && b >= cutoff;
    *known = !st;
  }
  const int32_t back = opti_putvarbound(r, j, v->lb, v->ub);
  if (!st) st = back;
  if (!st) st = nodebasis_load(n, job->mem, r);
  return st;
}

// One pass of strong branching over node n's candidates. Below the root a
// candidate with a closed child ends the pass as *best. At the root a
// candidate with one closed child has its bound moved at the node to the
// other child's
// (in the working problem and the node's change list), so that the node and
// all its descendants keep only that child's part; *moved counts these. The
// relaxation takes the moved bounds when the pass ends: the later
// candidates' children are solved without them, so that their rises over
// the node's bound stay observations of their own branching alone. *closed
// is 1 when both children of a candidate closed: the node holds nothing
// better than the incumbent. *best is the candidate with the largest score
// among the others, -1 when none. The rises found are pseudocost
// observations. prior holds two entries per integer, the floor of its value
// and its product score when an earlier pass at the node tried it (NaN
// before): a candidate whose floor is unchanged keeps that score untried, as
// its children are the same ones.
static int32_t strongpass(babjob *job, node *n, double *prior, int32_t *best, int32_t *moved, int32_t *closed) {
  *best = -1, *moved = 0, *closed = 0;
  prob *p = job->prob;
  const set *s = job->owner->settings;
  opti_relax *r = job->relax;
  pseudocost *pc = job->pseudocosts;
  const double t = s->inttol;
  buffer *b = job->mem->scratch;
  int32_t *cand = nullptr;
  double *score = nullptr;
  if (BUFFER_GET(b, cand, (uint64_t)p->numint * sizeof(int32_t), 0)) return 1;
  if (BUFFER_GET(b, score, (uint64_t)p->numint * sizeof(double), 0)) {
    BUFFER_RELEASE(b, cand, 0);
    return 1;
  }
  // The fractional integers by falling pseudocost score, ties in list order:
  // with the list position as second key the order is total, so the heap
  // sort gives the one a stable sort would.
  int32_t k = 0;
  for (int32_t j = 0; j < p->numint; j++) {
    double sc = 0;
    if (!branchscore(pc, p->vars[j], t, &sc)) continue;
    cand[k] = j, score[k] = sc, k++;
  }
  mioutil_heapsort(
      k,
      [&](int32_t a, int32_t c) {
        if (score[a] != score[c]) return score[a] > score[c] ? 1 : -1;
        return (cand[c] > cand[a]) - (cand[c] < cand[a]);
      },
      [&](int32_t a, int32_t c) { std::swap(cand[a], cand[c]), std::swap(score[a], score[c]); }, nullptr);
  const pseudocost *sh = pc->shared;
  int32_t st = 0, since = 0, tried = 0;
  double bestscore = 0;
  for (int32_t c = 0; c < k && !st && since < SB_LOOKAHEAD; c++) {
    const var *v = p->vars[cand[c]];
    const int32_t i = v->index;
    const int64_t nup = pc->upcount[i] + (sh ? sh->upcount[i] : 0);
    const int64_t ndown = pc->downcount[i] + (sh ? sh->downcount[i] : 0);
    double sc = score[c];
    double *seen = prior + 2 * (int64_t)cand[c];
    if (seen[0] == std::floor(v->relaxval)) {
      sc = seen[1];
    } else if ((nup < SB_RELIABLE || ndown < SB_RELIABLE) && tried < SB_TRIED) {
      tried++;
      double gu = 0, gd = 0;
      int32_t cu = 0, cd = 0, ku = 0, kd = 0;
      st = trychild(job, n, cand[c], 1, &gu, &cu, &ku);
      if (!st) st = trychild(job, n, cand[c], 0, &gd, &cd, &kd);
      if (st) break;
      if (ku && !cu) pseudocost_update(s, pc, 1, i, v->relaxval, gu);
      if (kd && !cd) pseudocost_update(s, pc, 0, i, v->relaxval, gd);
      if (cu && cd) {
        *closed = 1;
        break;
      }
      if ((cu || cd) && n->depth > 0) {
        *best = cand[c];
        break;
      }
      if (cu || cd) {
        const double x = v->relaxval;
        st = node_movebound(job->mem, p, n, cand[c], cu, cu ? std::floor(x) : std::ceil(x));
        ++*moved;
        continue;
      }
      if (ku && kd) {
        sc = std::fmax(gu, 1e-6) * std::fmax(gd, 1e-6);
        seen[0] = std::floor(v->relaxval), seen[1] = sc;
      }
    }
    if (*best < 0 || sc > bestscore) {
      bestscore = sc, *best = cand[c], since = 0;
    } else {
      since++;
    }
  }
  BUFFER_RELEASE(b, score, 0);
  BUFFER_RELEASE(b, cand, 0);
  if (!st && *moved) st = opti_putvarbounds(r, p->vars, p->numvar);
  return st;
}

// Node n solved again after strong branching moved its bounds: *status is
// 0 when it is solved to optimality and still open, -1 when it is closed
// (infeasible, cut off or integral, its solution then offered to the pool),
// and NODE_STATUS_UNKNOWN when the solve proved nothing. The node's bound,
// estimate and basis follow the new solve; its pseudocost observation stays
// the one of its first solve.
static int32_t resolvenode(babjob *job, node *n, int32_t *status) {
  int32_t st = opti_solvenoderelax(n, job, 1, 1);
  if (!st) st = opti_redecidenode(n, job, status);
  if (!st && *status >= NODE_STATUS_INFEASIBLE && *status <= NODE_STATUS_INT_FEAS_CUTOFF) *status = -1;
  return st;
}

// The branching choice of a solved node with strong branching on the
// candidates whose pseudocosts are not yet reliable; *done is 0 when the
// node's relaxation cannot be re-solved so (no basis, an interior-point or
// conic relaxation) and the choice falls to the rule of *status: the
// pseudocost choice while it is 0, the rule of an unsolved node when a solve
// after a tightening proved nothing. A node that strong branching closed
// ends with *done 1 and no variable.
static int32_t strongbranch(babjob *job, var **out, double *value, int32_t *done, int32_t *status) {
  *done = 0;
  prob *p = job->prob;
  node *n = job->tree ? job->tree->current : nullptr;
  opti_relax *r = job->relax;
  pseudocost *pc = job->pseudocosts;
  if (!n || !r || !pc || !n->lbvalid || !n->basis || r->ipm || p->numcone > 0 || p->numint == 0) return 0;
  double *prior = nullptr;
  if (BUFFER_GET(job->mem->scratch, prior, (uint64_t)p->numint * 2 * sizeof(double), 0)) return 1;
  for (int64_t j = 0; j < (int64_t)p->numint * 2; j++) prior[j] = std::nan("");
  int32_t st = 0, best = -1;
  for (int32_t pass = 0; pass < SB_PASSES && !st; pass++) {
    int32_t moved = 0, closed = 0;
    st = strongpass(job, n, prior, &best, &moved, &closed);
    if (st) break;
    if (closed) {
      *done = 1;
      break;
    }
    if (moved == 0) {
      *done = best >= 0;
      break;
    }
    best = -1;
    // The node's own solve runs without the strong-branching limit.
    st = opti_setitlimit(r, 10000000);
    int32_t ns = NODE_STATUS_UNKNOWN;
    if (!st) st = resolvenode(job, n, &ns);
    if (st) break;
    if (ns < 0) {
      *done = 1;
      break;
    }
    *status = ns;
    if (ns != NODE_STATUS_SOLVED_TO_OPTIMALITY) break;
  }
  BUFFER_RELEASE(job->mem->scratch, prior, 0);
  // The relaxation's later solves set their own limit.
  const int32_t back = opti_setitlimit(r, 10000000);
  if (!st) st = back;
  if (st || best < 0) return st;
  *out = p->vars[best];
  *value = p->vars[best]->relaxval;
  return 0;
}

int32_t node_choosebranchvar(babjob *job, int32_t status, var **out, double *value) {
  const set *s = job->owner->settings;
  if (status == 0) {
    int32_t done = 0;
    const int32_t st = strongbranch(job, out, value, &done, &status);
    if (st || done) return st;
    if (status == 0) {
      pseudocost_selectvar(job->pseudocosts, job->prob, s, out, value);
      return 0;
    }
  }
  if (status != 4 && status != 5) return 10;
  const double inf = s->infinity, t = s->inttol;
  for (int32_t j = 0; j < job->prob->numvar; j++) {
    var *v = job->prob->vars[j];
    if (!var_isintegral(v) || v->lb == v->ub) continue;
    const int32_t haslb = v->lb != -inf && v->lb != inf, hasub = v->ub != inf && v->ub != -inf;
    double x = 0.5;
    if (haslb && hasub) {
      x = v->lb + (v->ub - v->lb) * 0.5;
      if (x - std::floor(x + t) <= t) x -= 0.5;
    } else if (haslb) {
      x = v->lb + 0.5;
    } else if (hasub) {
      x = v->ub - 0.5;
    }
    *out = v;
    *value = x;
    return 0;
  }
  return 0;
}

// Each rule returns 1 when the up child is preferred. Comparisons are
// written so that a NaN prefers up in NEAR, ROOT_LP and GUIDED and down in
// FAR and PSEUDOCOST.
static int32_t ruleup(babjob *, const var *, double) { return 1; }
static int32_t ruledown(babjob *, const var *, double) { return 0; }
static int32_t rulenear(babjob *, const var *, double x) { return !(x - std::floor(x) < 0.5); }
static int32_t rulefar(babjob *, const var *, double x) { return x - std::floor(x) < 0.5; }
static int32_t rulerootlp(babjob *job, const var *v, double x) {
  const double root = job->owner->problem->vars[v->index]->relaxval;
  return !(x - root < -job->owner->settings->boundtol);
}
static int32_t ruleguided(babjob *job, const var *v, double x) {
  const sol *best = nullptr;
  if (!job->pool || !solpool_getbestsol(job->pool, &best) || !best) return 1;
  return !(sol_getvalue(best, v) <= x);
}
static int32_t rulepseudocost(babjob *job, const var *v, double x) {
  return (std::ceil(x) - x) * pseudocost_get(job->pseudocosts, v, 1) <
         (x - std::floor(x)) * pseudocost_get(job->pseudocosts, v, 0);
}

int32_t babjob_setbranchrule(babjob *job, int32_t rule) {
  static const babjob_branchrulefn RULES[8] = {ruleup,  ruleup,     ruledown,   rulenear,
                                               rulefar, rulerootlp, ruleguided, rulepseudocost};
  static_assert(LRX_BRANCH_DIR_PSEUDOCOST == 7 && LRX_BRANCH_DIR_FREE == 0, "rule table follows the constants");
  job->branchrule = RULES[rule >= 0 && rule <= 7 ? rule : 0];
  return 0;
}
