// A conic reformulation workspace built from a plain description, the way the
// normalization's set-up step builds it from the conic driver's task view:
// rows and variables with bounds, a cost vector and columns, cones whose
// members are affine expressions, and semidefinite variables with their
// objective and constraint entries. The task-view arrays live in the harness;
// the workspace borrows them and owns its copies. Helpers read the change
// log, evaluate cone members at a point and test cone membership.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "optimize/conic.h"
#include "support/testsupport.h"

struct sysenv;
struct bufenv;
struct mathenv;
struct mosm;

namespace lyraxtest {

// Bound keys: 'f' free, 'l' lower only, 'u' upper only, 'r' ranged, 'x' fixed (at lo).
struct ConicBound {
  char key = 'f';
  double lo = 0.0, up = 0.0;
};
inline ConicBound fr() { return {'f', 0, 0}; }
inline ConicBound lo(double l) { return {'l', l, 0}; }
inline ConicBound up(double u) { return {'u', 0, u}; }
inline ConicBound rg(double l, double u) { return {'r', l, u}; }
inline ConicBound fx(double v) { return {'x', v, v}; }
struct ConicMember {
  std::vector<std::pair<int32_t, double>> terms;
  double constant = 0.0;
};
inline ConicMember cvar(int32_t j, double a = 1.0, double c = 0.0) { return ConicMember{{{j, a}}, c}; }
inline ConicMember cconst(double c) { return ConicMember{{}, c}; }
struct ConicCone {
  int32_t type = CONE_QUADRATIC;
  std::vector<ConicMember> members;
  std::vector<double> alpha;  // power cones: the leading exponents
};
inline ConicCone cone(int32_t type, std::vector<ConicMember> m, std::vector<double> alpha = {}) {
  return ConicCone{type, std::move(m), std::move(alpha)};
}
// One element (r, c, value) of a symmetric matrix's lower triangle, r >= c, off-diagonal value as in the matrix.
struct ConicBarElem {
  int32_t r, c;
  double v;
};
struct ConicBarvar {
  int32_t dim = 1;
  std::vector<ConicBarElem> cost;
  std::vector<std::pair<int32_t, std::vector<ConicBarElem>>> rows;
};
struct ConicDesc {
  std::vector<ConicBound> rows, vars;
  std::vector<double> c;                                      // defaults to zeros
  std::vector<std::vector<std::pair<int32_t, double>>> cols;  // per variable (row, value); may be short
  std::vector<ConicCone> cones;
  std::vector<ConicBarvar> barvars;
};

class ConicWs {
 public:
  FailAlloc fa;
  sysenv *sys = nullptr;
  bufenv *pool = nullptr;
  mathenv *math = nullptr;
  conic_reform *w = nullptr;

  // tracked: the system environment reports leaks when it is deleted.
  explicit ConicWs(const ConicDesc &desc, bool tracked = false);
  ~ConicWs();
  ConicWs(const ConicWs &) = delete;
  ConicWs &operator=(const ConicWs &) = delete;

  // Builds the workspace (0, or 1 when memory ran out; the partial workspace
  // stays in w for conic_reform_free).
  int32_t build();
  // Builds the task view as the conic driver does (bound flags, bounds, the
  // column view, cone records, one expression per member, power exponents)
  // and runs the normalization on a fresh workspace; its status.
  int32_t normalize();
  // Runs conic_buildcanonical on the task view (w receives the workspace).
  int32_t buildcanonical(canonical **pc);
  // The task (its cones over plain variables) as a JSON problem for cbf_cvxopt.py.
  std::string json_original() const;
  // The view's cone records (type, size, slotbeg per cone), for read-only checks.
  std::vector<int64_t> conefields() const {
    std::vector<int64_t> v;
    for (const auto &c : cones_) v.insert(v.end(), {c.type, c.size, c.slotbeg});
    return v;
  }
  // The task view's flags and bounds (filled by the constructor).
  std::vector<int32_t> conflags, varflags;
  std::vector<double> blc, buc, blx, bux, rowaux;
  double cfix = 0.0;
  // Frees the workspace, the pools and the environment; the leak status of the
  // environment's deletion (0 when nothing leaked).
  int32_t teardown();

  // Member values of cone k at the variable values x.
  std::vector<double> members(int32_t k, const std::vector<double> &x);
  std::vector<int64_t> exprs(int32_t k);
  double exprvalue(int64_t e, const std::vector<double> &x);
  bool removed(int32_t k) const;
  bool flag(int32_t j, int32_t f) const;  // bound flag f (0 lower, 1 upper, 2 fixed) of variable j

 private:
  ConicDesc d_;
  std::vector<conerec> cones_;
  std::vector<int64_t> slots_, exprbeg_;
  std::vector<int32_t> exprlen_, termsub_, acollen_, acolsub_, barvardim_;
  std::vector<double> termval_, exprconst_, acolval_;
  std::vector<int64_t> acolbeg_;
  mosm *barc_ = nullptr, *bara_ = nullptr;
  bool torn_ = false;
};

// The canonical problem as a JSON problem for cbf_cvxopt.py: columns with
// the bounds their slacks state, rows fixed at b, cones over the member
// columns, constant members fixed at fxval. "" when it has cones CVXOPT lacks.
std::string json_canonical(const canonical *cn);
// The bounds the slacks and constant members of the canonical problem put on
// its columns (keys as in ConicBound; infinite where absent).
void canonical_bounds(const canonical *cn, std::vector<char> *key, std::vector<double> *lo, std::vector<double> *up);
// Whether /usr/bin/python3 has cvxopt and scipy.
bool have_cvxopt();
// Solves a JSON problem with CVXOPT: its status word and objective (NaN unless optimal).
double cvxopt_solve(const std::string &json, std::string *status);
// What cbf_cvxopt.py prints for a CBF or JSON file (args "" or "--solution"),
// from the one CVXOPT process the test program keeps.
std::string cvxopt_output(const std::string &file, const std::string &args);

// A random task around a point inside its quadratic and rotated cones, with
// every bound key, a free variable outside the cones, and semidefinite
// variables of order 1, 2, 3 when sdp is set. variant 0: feasible; 1: a row
// that contradicts the box of a variable; 2: an extra variable unbounded
// below in the objective.
ConicDesc conic_randomtask(std::mt19937 &g, bool sdp, int32_t variant);

// A CVXOPT solution of a JSON problem: status, objective and the lines
// cbf_cvxopt.py --solution prints (x, barx, bars, slx, sux, sfx, snx, slc,
// suc, y), with c = A'y + slx - sux + snx + sfx.
struct CvxSol {
  std::string status;
  double objective = NAN;
  std::map<std::string, std::vector<double>> v;
};
CvxSol cvxopt_solution(const std::string &json);
// Fills the optimizer outputs of the canonical problem from CVXOPT's solution
// of json_canonical(cn): values, row duals, bound slacks with their duals and
// keys (at a bound within 1e-8), cone duals, semidefinite values and duals,
// and the statuses (1/1 optimal, 4/5 infeasible, 5/6 unbounded).
void canonical_fill(canonical *cn, const CvxSol &s);
// The back-mapped solution of the task view.
struct ConicSol {
  int32_t result = -1, prosta = -1, solsta = -1;
  std::vector<int32_t> skc, skx, skn;
  std::vector<double> xc, y, slc, suc, xx, slx, sux, barx, bars, slotdual;
  std::vector<int64_t> slotoff;
};
ConicSol conic_mapback(conic_reform *w);

// A task with every cone type, semidefinite variables of order 1, 2 and 3
// and every bound key on rows and variables.
ConicDesc conic_everykind();

// Reads record index of a change log field by field.
class ChgReader {
 public:
  ChgReader(stkrec *log, int64_t index);
  ~ChgReader();
  int32_t i32();
  int16_t i16();
  double f64();

 private:
  stkrec *log_;
};
int64_t chg_count(stkrec *log);
int32_t chg_type(stkrec *log, int64_t index);

// Signed, scale-relative margins of cone membership (>= 0 inside).
double margin_quad(const std::vector<double> &x);
double margin_rquad(const std::vector<double> &x);
double margin_halfpow(const std::vector<double> &x);  // x0^1/2 x1^1/2 >= ||x2:||, x0, x1 >= 0
double margin_psd2(double x11, double x21, double x22);

// The slot duals of cone k in the own solution.
std::vector<double> slotduals(ConicWs &ws, int32_t k);
// The certificate arithmetic on cone k: prosta 4 and solsta 5, the slot duals
// lie in the dual cone (indual), their inner product with the members at the
// fixed values is negative, slx - sux = -sum a*s per variable with one of the
// two zero, the keys are 5 for fixed variables and 0 otherwise, and every
// row entry and variable value is zero.
void expect_certificate(ConicWs &ws, int32_t k, const std::function<bool(const std::vector<double> &)> &indual);

}  // namespace lyraxtest
