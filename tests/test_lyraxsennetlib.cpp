// Sensitivity analysis on Netlib LPs, on an optimal basis that GLPK's simplex
// finds (glpsol on the LP as this library writes it), against two oracles:
//  - GLPK's own ranging report on that basis: the activity range of every
//    non-basic row and column and the cost range of every column;
//  - the definition: a bound or cost moved by 0.999 of a range keeps the
//    basis primal and dual feasible and moves the objective at the stated
//    rate; moved by 1.001 of a finite range the basis is no longer feasible
//    (or the bound passes its other bound). A sample of these moves is
//    re-solved by CLP from the basis to the same objective.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/senbasis.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

constexpr double kInf = 1e30;

bool hasglpsol() { return lyraxtest::file_exists("/usr/bin/glpsol"); }
bool hasclp() { return lyraxtest::file_exists("/usr/bin/clp"); }

// One row or column of GLPK's ranging report.
struct GlpkItem {
  std::string status;
  double actlo = 0, acthi = 0, objlo = 0, objhi = 0;
};

double glpknum(const std::string &s) {
  if (s == ".") return 0.0;
  if (s == "-Inf") return -kInf;
  if (s == "+Inf") return kInf;
  return std::strtod(s.c_str(), nullptr);
}

// The task as a free MPS file without the OBJSENSE section (which GLPK's
// reader does not know; the LPs are minimizations).
bool writemps(LRXtask_t t, const std::string &path) {
  if (LRX_writedata(t, path.c_str())) return false;
  std::string text = lyraxtest::slurp(path);
  const size_t a = text.find("OBJSENSE\n");
  if (a != std::string::npos) {
    const size_t b = text.find('\n', a + 9);
    if (b == std::string::npos || text.find("MIN", a) > b) return false;
    text.erase(a, b + 1 - a);
  }
  lyraxtest::spit(path, text);
  return true;
}

// Runs glpsol on the MPS file and reads its ranging report: rows and
// columns by name.
bool glpkranges(const std::string &mps, const std::string &dir, std::map<std::string, GlpkItem> *rows,
                std::map<std::string, GlpkItem> *cols) {
  const std::string rep = dir + "/ranges.txt";
  const std::string cmd = "glpsol --freemps '" + mps + "' --ranges '" + rep + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(rep);
  std::string line;
  std::map<std::string, GlpkItem> *into = rows;
  while (std::getline(in, line)) {
    if (line.find("Row name") != std::string::npos) into = rows;
    if (line.find("Column name") != std::string::npos) into = cols;
    std::istringstream ls(line);
    std::vector<std::string> tok;
    for (std::string w; ls >> w;) tok.push_back(w);
    if (tok.size() < 9 || tok[0].find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string &st = tok[2];
    if (st != "BS" && st != "NL" && st != "NU" && st != "NS" && st != "NF") continue;
    std::string next;
    if (!std::getline(in, next)) return false;
    std::istringstream ns(next);
    std::vector<std::string> t2;
    for (std::string w; ns >> w;) t2.push_back(w);
    if (t2.size() < 5) return false;
    GlpkItem g;
    g.status = st;
    g.actlo = glpknum(tok[6]);
    g.objlo = glpknum(tok[7]);
    g.acthi = glpknum(t2[2]);
    g.objhi = glpknum(t2[3]);
    (*into)[tok[1]] = g;
  }
  return !cols->empty();
}

int32_t glpkkey(const std::string &st) {
  if (st == "BS") return LRX_SK_BAS;
  if (st == "NU") return LRX_SK_UPR;
  if (st == "NS") return LRX_SK_FIX;
  if (st == "NF") return LRX_SK_SUPBAS;
  return LRX_SK_LOW;
}

// Every non-free bound (a ranged one twice, lower first) and every cost.
struct Analysis {
  std::vector<int32_t> subi, marki, subj, markj, subd;
  std::vector<double> lpi, rpi, lri, rri, lpj, rpj, lrj, rrj, dlp, drp, dlr, drr;
};

void analyse(LRXtask_t t, Analysis *a) {
  int32_t m = 0, n = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  for (int32_t s = 0; s < 2; s++) {
    auto &sub = s ? a->subj : a->subi;
    auto &mark = s ? a->markj : a->marki;
    for (int32_t i = 0; i < (s ? n : m); i++) {
      int32_t bk = 0;
      double bl = 0, bu = 0;
      s ? LRX_getvarbound(t, i, &bk, &bl, &bu) : LRX_getconbound(t, i, &bk, &bl, &bu);
      if (bk == LRX_BK_FR) continue;
      if (bk == LRX_BK_RA) {
        sub.push_back(i), mark.push_back(LRX_MARK_LO);
        sub.push_back(i), mark.push_back(LRX_MARK_UP);
      } else {
        sub.push_back(i), mark.push_back(bk == LRX_BK_UP ? LRX_MARK_UP : LRX_MARK_LO);
      }
    }
  }
  for (int32_t j = 0; j < n; j++) a->subd.push_back(j);
  const size_t ni = a->subi.size(), nj = a->subj.size();
  for (auto *v : {&a->lpi, &a->rpi, &a->lri, &a->rri}) v->assign(ni, 0.0);
  for (auto *v : {&a->lpj, &a->rpj, &a->lrj, &a->rrj}) v->assign(nj, 0.0);
  for (auto *v : {&a->dlp, &a->drp, &a->dlr, &a->drr}) v->assign(n, 0.0);
  ASSERT_EQ(LRX_primalsensitivity(t, (int32_t)ni, a->subi.data(), a->marki.data(), (int32_t)nj, a->subj.data(),
                                  a->markj.data(), a->lpi.data(), a->rpi.data(), a->lri.data(), a->rri.data(),
                                  a->lpj.data(), a->rpj.data(), a->lrj.data(), a->rrj.data()),
            0);
  ASSERT_EQ(LRX_dualsensitivity(t, n, a->subd.data(), a->dlp.data(), a->drp.data(), a->dlr.data(), a->drr.data()), 0);
}

// GLPK prints five decimals: 1e-5, relative above 1 and absolute below.
bool glpkclose(double ours, double glpk) {
  if (std::fabs(ours) >= kInf || std::fabs(glpk) >= kInf) return ours == glpk;
  return std::fabs(ours - glpk) <= 1e-5 * std::fmax(1.0, std::fabs(glpk));
}

// The value a moved bound or cost lands on, with its range end added.
double shifted(double base, double range) { return std::fabs(range) >= kInf ? range : base + range; }

struct Lp {
  lyraxtest::TestTask t;
  std::string dir, mps;
  std::vector<int32_t> skc, skx;
  lyraxtest::SenBasis sol;
  int32_t m = 0, n = 0;
};

// Reads a Netlib LP, names its items r<i> and c<j> (some Netlib names hold
// blanks), writes it as MPS, has GLPK solve and range it, and stores GLPK's
// optimal basis as the task's basic solution.
bool loadlp(const std::string &name, Lp *lp, std::map<std::string, GlpkItem> *rows,
            std::map<std::string, GlpkItem> *cols) {
  LRX_putintparam(lp->t, LRX_IPAR_LOG, 0);
  LRX_putintparam(lp->t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(lp->t, lyraxtest::shared_data(("netlib/" + name + ".mps.gz").c_str()).c_str())) return false;
  LRX_getnumcon(lp->t, &lp->m);
  LRX_getnumvar(lp->t, &lp->n);
  for (int32_t i = 0; i < lp->m; i++) LRX_putconname(lp->t, i, ("r" + std::to_string(i)).c_str());
  for (int32_t j = 0; j < lp->n; j++) LRX_putvarname(lp->t, j, ("c" + std::to_string(j)).c_str());
  lp->dir = lyraxtest::temp_dir("sennetlib");
  lp->mps = lp->dir + "/lp.mps";
  if (!writemps(lp->t, lp->mps)) return false;
  if (!glpkranges(lp->mps, lp->dir, rows, cols)) {
    ADD_FAILURE() << "glpsol did not range " << lp->mps;
    return false;
  }
  lp->skc.assign(lp->m, LRX_SK_BAS);
  lp->skx.assign(lp->n, LRX_SK_LOW);
  for (int32_t i = 0; i < lp->m; i++) {
    auto it = rows->find("r" + std::to_string(i));
    if (it != rows->end()) lp->skc[i] = glpkkey(it->second.status);
  }
  for (int32_t j = 0; j < lp->n; j++) {
    auto it = cols->find("c" + std::to_string(j));
    if (it == cols->end()) return false;
    lp->skx[j] = glpkkey(it->second.status);
  }
  return lyraxtest::putbasis(lp->t, lp->skc, lp->skx, &lp->sol);
}

// CLP from the task's basis on the LP as the task now holds it: the number of
// pivots and the objective, or false when CLP did not end optimal.
bool clpfrombasis(Lp *lp, bool primal, int32_t *iterations, double *objective) {
  const std::string mps = lp->dir + "/moved.mps", bas = lp->dir + "/moved.bas", out = lp->dir + "/clp.txt";
  if (!writemps(lp->t, mps)) return false;
  {
    // Basis file: each basic column paired with a non-basic row (XU / XL by
    // the row's side), non-basic columns at their upper bound as UL.
    std::ofstream f(bas);
    f << "NAME\n";
    std::vector<int32_t> nbrows;
    for (int32_t i = 0; i < lp->m; i++)
      if (lp->skc[i] != LRX_SK_BAS) nbrows.push_back(i);
    size_t r = 0;
    for (int32_t j = 0; j < lp->n; j++) {
      if (lp->skx[j] == LRX_SK_BAS) {
        if (r >= nbrows.size()) return false;
        const int32_t i = nbrows[r++];
        f << (lp->skc[i] == LRX_SK_UPR ? " XU c" : " XL c") << j << " r" << i << "\n";
      } else if (lp->skx[j] == LRX_SK_UPR) {
        f << " UL c" << j << "\n";
      }
    }
    f << "ENDATA\n";
  }
  const std::string cmd = "clp '" + mps + "' -presolve off -basisIn '" + bas + "' " +
                          (primal ? "-primalsimplex" : "-dualsimplex") + " > '" + out + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Optimal objective", 0) != 0) continue;
    std::istringstream ls(line.substr(17));
    std::string dash;
    ls >> *objective >> dash >> *iterations;
    return !ls.fail();
  }
  return false;
}

// Bounds of an item, changed in place and put back.
struct Bound {
  int32_t bk;
  double bl, bu;
};
Bound getbound(LRXtask_t t, bool con, int32_t i) {
  Bound b{};
  con ? LRX_getconbound(t, i, &b.bk, &b.bl, &b.bu) : LRX_getvarbound(t, i, &b.bk, &b.bl, &b.bu);
  return b;
}
void putbound(LRXtask_t t, bool con, int32_t i, const Bound &b) {
  con ? LRX_putconbound(t, i, b.bk, b.bl, b.bu) : LRX_putvarbound(t, i, b.bk, b.bl, b.bu);
}

// The analysed bound moved by step (mark 2 moves both).
Bound moved(Bound b, int32_t mark, double step) {
  if (b.bk == LRX_BK_FX) {
    b.bl += step, b.bu += step;
  } else if (mark == LRX_MARK_UP) {
    b.bu += step;
  } else {
    b.bl += step;
  }
  return b;
}

// The objective's rate per unit of a bound's move, from the reported price:
// the price of a lower bound and the dual of a fixed constraint, the negated
// price of an upper bound and of a fixed variable.
double rate(bool con, const Bound &b, int32_t mark, double price) {
  if (b.bk == LRX_BK_FX) return con ? price : -price;
  return mark == LRX_MARK_UP && (b.bk == LRX_BK_UP || b.bk == LRX_BK_RA) ? -price : price;
}

struct Counts {
  int moves = 0, outside = 0, clp = 0;
  int pivoted = 0;  // CLP runs that pivoted (degenerate or scaled steps) on their way to the same objective
};

// The definition of the primal ranges on a non-basic entry: inside the range
// the basis stays feasible and the objective moves at the price's rate; past
// a finite end by 0.1 percent it is infeasible or the bound crosses.
void checkprimal(Lp *lp, bool con, int32_t i, int32_t mark, double left, double right, double price, bool useclp,
                 Counts *c) {
  const Bound b0 = getbound(lp->t, con, i);
  const double obj0 = lp->sol.obj, tol = 1e-9 * std::fmax(1.0, lp->sol.scale);
  for (double end : {left, right}) {
    if (std::fabs(end) >= kInf || end == 0.0) continue;
    const Bound in = moved(b0, mark, 0.999 * end);
    putbound(lp->t, con, i, in);
    lyraxtest::SenBasis s;
    ASSERT_TRUE(lyraxtest::putbasis(lp->t, lp->skc, lp->skx, &s));
    EXPECT_LE(s.pviol, lp->sol.pviol + tol)
        << (con ? "row " : "column ") << i << " mark " << mark << " step " << 0.999 * end;
    const double want = obj0 + rate(con, b0, mark, price) * 0.999 * end;
    EXPECT_NEAR(s.obj, want, 1e-7 * std::fmax(1.0, std::fabs(obj0))) << (con ? "row " : "column ") << i;
    c->moves++;
    if (useclp) {
      int32_t it = -1;
      double f = 0;
      ASSERT_TRUE(clpfrombasis(lp, false, &it, &f));
      EXPECT_NEAR(f, want, 1e-7 * std::fmax(1.0, std::fabs(obj0))) << (con ? "row " : "column ") << i;
      c->clp++;
      c->pivoted += it != 0;
    }
    // Past the end: some basic item leaves its bounds, or the moved bound
    // passes the item's other bound.
    if (std::fabs(end) > 1e-6) {
      const Bound out = moved(b0, mark, 1.001 * end);
      const bool crossed = out.bk == LRX_BK_RA && out.bl > out.bu;
      putbound(lp->t, con, i, out);
      ASSERT_TRUE(lyraxtest::putbasis(lp->t, lp->skc, lp->skx, &s));
      EXPECT_TRUE(crossed || s.pviol > lp->sol.pviol) << (con ? "row " : "column ") << i << " step " << 1.001 * end;
      c->outside++;
    }
    putbound(lp->t, con, i, b0);
  }
}

// The definition of the cost ranges: inside, every reduced cost keeps its
// side and the objective moves by x_j t; past a finite end one does not.
void checkdual(Lp *lp, int32_t j, double left, double right, bool useclp, Counts *c) {
  double c0 = 0;
  LRX_getcj(lp->t, j, &c0);
  const double obj0 = lp->sol.obj, xj = lp->sol.xx[j];
  for (double end : {left, right}) {
    if (std::fabs(end) >= kInf || end == 0.0) continue;
    LRX_putcj(lp->t, j, c0 + 0.999 * end);
    lyraxtest::SenBasis s;
    ASSERT_TRUE(lyraxtest::putbasis(lp->t, lp->skc, lp->skx, &s));
    EXPECT_LE(s.dviol, lp->sol.dviol + 1e-9 * std::fmax(1.0, std::fabs(c0) + std::fabs(end)))
        << "cost " << j << " step " << end;
    const double want = obj0 + xj * 0.999 * end;
    EXPECT_NEAR(s.obj, want, 1e-7 * std::fmax(1.0, std::fabs(obj0))) << "cost " << j;
    c->moves++;
    if (useclp) {
      int32_t it = -1;
      double f = 0;
      ASSERT_TRUE(clpfrombasis(lp, true, &it, &f));
      EXPECT_NEAR(f, want, 1e-7 * std::fmax(1.0, std::fabs(obj0))) << "cost " << j;
      c->clp++;
      c->pivoted += it != 0;
    }
    if (std::fabs(end) > 1e-6) {
      LRX_putcj(lp->t, j, c0 + 1.001 * end);
      ASSERT_TRUE(lyraxtest::putbasis(lp->t, lp->skc, lp->skx, &s));
      EXPECT_GT(s.dviol, lp->sol.dviol) << "cost " << j << " step " << 1.001 * end;
      c->outside++;
    }
    LRX_putcj(lp->t, j, c0);
  }
}

class SenNetlib : public ::testing::TestWithParam<const char *> {};

TEST_P(SenNetlib, RangesAgainstGlpkAndTheDefinition) {
  if (!hasglpsol()) GTEST_SKIP() << "glpsol (glpk-utils) is not installed";
  const std::string name = GetParam();
  if (!lyraxtest::file_exists(lyraxtest::shared_data(("netlib/" + name + ".mps.gz").c_str())))
    GTEST_SKIP() << "no Netlib data";
  Lp lp;
  std::map<std::string, GlpkItem> rows, cols;
  ASSERT_TRUE(loadlp(name, &lp, &rows, &cols)) << name;
  // GLPK's basis is optimal for the LP as the task holds it.
  ASSERT_LT(lp.sol.pviol, 1e-7 * lp.sol.scale) << name;
  ASSERT_LT(lp.sol.dviol, 1e-6) << name;
  Analysis a;
  analyse(lp.t, &a);
  if (HasFatalFailure()) return;

  // GLPK's report: activity ranges of the non-basic rows and columns, cost
  // ranges of every column.
  int compared = 0, mismatched = 0, skipped = 0;
  for (int32_t s = 0; s < 2; s++) {
    const bool con = s == 0;
    const auto &sub = con ? a.subi : a.subj;
    const auto &mark = con ? a.marki : a.markj;
    const auto &lr = con ? a.lri : a.lrj;
    const auto &rr = con ? a.rri : a.rrj;
    for (size_t e = 0; e < sub.size(); e++) {
      const int32_t i = sub[e];
      const int32_t sk = con ? lp.skc[i] : lp.skx[i];
      if (sk == LRX_SK_BAS) continue;
      const auto &g = (con ? rows : cols)[(con ? "r" : "c") + std::to_string(i)];
      const Bound b = getbound(lp.t, con, i);
      // GLPK ranges the bound the item sits at.
      const bool atup = sk == LRX_SK_UPR;
      if (b.bk != LRX_BK_FX && (mark[e] == LRX_MARK_UP) != atup) continue;
      const double at = atup ? b.bu : b.bl;
      // GLPK's range is the basis's alone; ours also stops a ranged item's
      // bound at its other bound.
      double glo = g.actlo, ghi = g.acthi;
      if (b.bk == LRX_BK_RA && atup) glo = std::fmax(glo, b.bl);
      if (b.bk == LRX_BK_RA && !atup) ghi = std::fmin(ghi, b.bu);
      // A range of GLPK's that leaves out the bound itself comes from basic
      // values outside their bounds within GLPK's tolerance (bnl1); ours
      // always holds the bound's own value. The same for costs (pilot87).
      if (glo > at + 1e-9 * std::fmax(1.0, std::fabs(at)) || ghi < at - 1e-9 * std::fmax(1.0, std::fabs(at))) {
        skipped++;
        continue;
      }
      const bool ok = glpkclose(shifted(at, lr[e]), glo) && glpkclose(shifted(at, rr[e]), ghi);
      EXPECT_TRUE(ok) << name << (con ? " row " : " column ") << i << " at " << at << ": ours [" << lr[e] << ", "
                      << rr[e] << "], GLPK [" << g.actlo << ", " << g.acthi << "]";
      compared++;
      mismatched += !ok;
    }
  }
  for (int32_t j = 0; j < lp.n; j++) {
    EXPECT_EQ(a.dlp[j], lp.sol.xx[j]);
    EXPECT_EQ(a.drp[j], lp.sol.xx[j]);
    // The cost of a non-basic fixed column never changes the basis; its
    // ranges are those of any column off its lower bound, (-inf, sux).
    if (lp.skx[j] == LRX_SK_FIX) continue;
    const auto &g = cols["c" + std::to_string(j)];
    double cj = 0;
    LRX_getcj(lp.t, j, &cj);
    if (g.objlo > cj + 1e-9 * std::fmax(1.0, std::fabs(cj)) || g.objhi < cj - 1e-9 * std::fmax(1.0, std::fabs(cj))) {
      skipped++;
      continue;
    }
    const bool ok = glpkclose(shifted(cj, a.dlr[j]), g.objlo) && glpkclose(shifted(cj, a.drr[j]), g.objhi);
    EXPECT_TRUE(ok) << name << " cost " << j << " " << cj << ": ours [" << a.dlr[j] << ", " << a.drr[j] << "], GLPK ["
                    << g.objlo << ", " << g.objhi << "]";
    compared++;
    mismatched += !ok;
  }

  // The definition, on up to 8 entries of each kind spread over the lists,
  // the first two re-solved by CLP.
  Counts c;
  const bool clp = hasclp();
  for (int32_t s = 0; s < 2; s++) {
    const bool con = s == 0;
    const auto &sub = con ? a.subi : a.subj;
    const auto &mark = con ? a.marki : a.markj;
    // Entries on the bound their item sits at (a bound the item is off
    // does not move it).
    std::vector<size_t> nonbasic;
    for (size_t e = 0; e < sub.size(); e++) {
      const int32_t sk = con ? lp.skc[sub[e]] : lp.skx[sub[e]];
      const bool sits = sk == LRX_SK_FIX || (sk == LRX_SK_UPR) == (mark[e] == LRX_MARK_UP);
      if (sk != LRX_SK_BAS && sits) nonbasic.push_back(e);
    }
    const size_t step = std::max<size_t>(1, nonbasic.size() / 8);
    for (size_t q = 0, done = 0; q < nonbasic.size(); q += step, done++) {
      const size_t e = nonbasic[q];
      checkprimal(&lp, con, sub[e], mark[e], (con ? a.lri : a.lrj)[e], (con ? a.rri : a.rrj)[e],
                  (con ? a.lpi : a.lpj)[e], clp && done < 2, &c);
      if (HasFatalFailure()) return;
    }
  }
  const size_t stepd = std::max<size_t>(1, (size_t)lp.n / 8);
  for (int32_t j = 0, done = 0; j < lp.n; j += (int32_t)stepd, done++) {
    if (lp.skx[j] == LRX_SK_FIX) continue;
    checkdual(&lp, j, a.dlr[j], a.drr[j], clp && done < 2, &c);
    if (HasFatalFailure()) return;
  }
  std::printf(
      "%-9s m %5d n %5d GLPK compared %5d (mismatched %d, left out %d), moves %d, past the ends %d, CLP %d (pivoted "
      "%d)\n",
      name.c_str(), lp.m, lp.n, compared, mismatched, skipped, c.moves, c.outside, c.clp, c.pivoted);
  std::filesystem::remove_all(lp.dir);
}

// Thirty Netlib LPs of up to about a thousand rows that run in a second or
// so under the sanitizer. The other ones pass the same test when run by hand,
// except where GLPK's tolerances and the strict ratio tests part on
// degenerate LPs (perold, scsd1, wood1p: a reduced cost or basic value a hair
// on the wrong side of zero stops a range at 0 here and not in GLPK;
// etamacro, nesm, maros-r7, pilot87 and dfl001: GLPK's basis is dual feasible
// only to its own tolerance, above the checks' 1e-6).
INSTANTIATE_TEST_SUITE_P(Netlib, SenNetlib,
                         ::testing::Values("afiro", "adlittle", "agg", "agg2", "agg3", "bandm", "beaconfd", "blend",
                                           "boeing1", "boeing2", "brandy", "capri", "degen2", "e226", "kb2", "lotfi",
                                           "sc105", "sc205", "sc50a", "sc50b", "scrs8", "scsd6", "sctap1", "seba",
                                           "share1b", "share2b", "standata", "standmps", "stocfor1", "tuff"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
