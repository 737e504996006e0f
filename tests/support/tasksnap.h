// A task's problem as plain values keyed by names: variables (bounds, type,
// objective coefficient), constraints in order (bounds, row, quadratic terms),
// the objective's quadratic terms, sense and constant. Two snapshots compare
// item by item with variables matched by name, so that a file that lists the
// variables in another order still compares.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

struct SnapVar {
  int bk = 0, type = 0;
  double bl = 0, bu = 0, c = 0;
};
struct SnapCon {
  std::string name;
  int bk = 0;
  double bl = 0, bu = 0;
  std::map<std::string, double> row;                                   // variable name -> value
  std::map<std::pair<std::string, std::string>, double> q;             // (row name, column name) -> summed value
};
struct TaskSnap {
  int sense = 0;
  double cfix = 0;
  std::vector<std::string> varnames;  // in index order
  std::map<std::string, SnapVar> vars;
  std::vector<SnapCon> cons;
  std::map<std::pair<std::string, std::string>, double> qobj;
};

inline std::string snapvarname(LRXtask_t task, int j) {
  int len = 0;
  LRX_getvarnamelen(task, j, &len);
  std::string s(len + 1, '\0');
  LRX_getvarname(task, j, len + 1, s.data());
  s.resize(len);
  return s;
}

// Quadratic entries as (name of the larger index, name of the smaller) -> sum.
inline void snapq(const std::vector<std::string> &names, int n, const int *i, const int *j, const double *v,
                  std::map<std::pair<std::string, std::string>, double> &out) {
  for (int t = 0; t < n; t++) {
    const int a = std::max(i[t], j[t]), b = std::min(i[t], j[t]);
    out[{names[a], names[b]}] += v[t];
  }
}

// names: the variables' names to key by, in index order, in place of the
// task's own (for a task read back with generated names).
inline TaskSnap snapshot(LRXtask_t task, const std::vector<std::string> *names = nullptr) {
  TaskSnap s;
  int numvar = 0, numcon = 0;
  LRX_getnumvar(task, &numvar);
  LRX_getnumcon(task, &numcon);
  LRX_getobjsense(task, &s.sense);
  LRX_getcfix(task, &s.cfix);
  std::vector<double> c(numvar + 1);
  LRX_getc(task, c.data());
  for (int j = 0; j < numvar; j++) {
    s.varnames.push_back(names && j < (int)names->size() ? (*names)[j] : snapvarname(task, j));
    SnapVar v;
    LRX_getvarbound(task, j, &v.bk, &v.bl, &v.bu);
    LRX_getvartype(task, j, &v.type);
    v.c = c[j];
    s.vars[s.varnames.back()] = v;
  }
  std::vector<int> sub(numvar + 1);
  std::vector<double> val(numvar + 1);
  for (int i = 0; i < numcon; i++) {
    SnapCon k;
    int len = 0;
    LRX_getconnamelen(task, i, &len);
    k.name.assign(len + 1, '\0');
    LRX_getconname(task, i, len + 1, k.name.data());
    k.name.resize(len);
    LRX_getconbound(task, i, &k.bk, &k.bl, &k.bu);
    int nz = 0;
    LRX_getarow(task, i, &nz, sub.data(), val.data());
    for (int t = 0; t < nz; t++) k.row[s.varnames[sub[t]]] += val[t];
    int qn = 0, surp = 0, num = 0;
    LRX_getnumqconknz(task, i, &qn);
    if (qn > 0) {
      std::vector<int> qi(qn), qj(qn);
      std::vector<double> qv(qn);
      surp = qn;
      LRX_getqconk(task, i, qn, &surp, &num, qi.data(), qj.data(), qv.data());
      snapq(s.varnames, num, qi.data(), qj.data(), qv.data(), k.q);
    }
    s.cons.push_back(std::move(k));
  }
  int qn = 0, surp = 0, num = 0;
  LRX_getnumqobjnz(task, &qn);
  if (qn > 0) {
    std::vector<int> qi(qn), qj(qn);
    std::vector<double> qv(qn);
    surp = qn;
    LRX_getqobj(task, qn, &surp, &num, qi.data(), qj.data(), qv.data());
    snapq(s.varnames, num, qi.data(), qj.data(), qv.data(), s.qobj);
  }
  return s;
}

// Values within rel relative or abs absolute difference.
inline bool snapnear(double a, double b, double rel, double abs = 0) {
  return a == b || std::fabs(a - b) <= rel * std::max(std::fabs(a), std::fabs(b)) + abs;
}

// Bounds compare by key: a side the key leaves open is not compared.
inline bool snapbounds(int bka, double bla, double bua, int bkb, double blb, double bub, double rel, double abs = 0) {
  if (bka != bkb) return false;
  const bool lo = bka == LRX_BK_LO || bka == LRX_BK_RA || bka == LRX_BK_FX;
  const bool up = bka == LRX_BK_UP || bka == LRX_BK_RA || bka == LRX_BK_FX;
  return (!lo || snapnear(bla, blb, rel, abs)) && (!up || snapnear(bua, bub, rel, abs));
}

template <class K>
bool snapmapsnear(const std::map<K, double> &a, const std::map<K, double> &b, double rel, double abs = 0) {
  if (a.size() != b.size()) return false;
  for (auto &[k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || !snapnear(v, it->second, rel, abs)) return false;
  }
  return true;
}

// Item by item, variables by name; constraint names only with connames set;
// values within rel relative or abs absolute difference. Stops after a few
// differences.
inline void snapcompare(const TaskSnap &a, const TaskSnap &b, const std::string &what, double rel = 1e-15,
                        bool connames = true, double abs = 0) {
  EXPECT_EQ(a.sense, b.sense) << what;
  EXPECT_TRUE(snapnear(a.cfix, b.cfix, rel, abs)) << what << " constant " << a.cfix << " " << b.cfix;
  ASSERT_EQ(a.vars.size(), b.vars.size()) << what;
  ASSERT_EQ(a.cons.size(), b.cons.size()) << what;
  int bad = 0;
  for (auto &[name, va] : a.vars) {
    auto it = b.vars.find(name);
    if (it == b.vars.end()) {
      ADD_FAILURE() << what << ": no variable " << name;
      if (++bad > 5) return;
      continue;
    }
    const SnapVar &vb = it->second;
    if (!snapbounds(va.bk, va.bl, va.bu, vb.bk, vb.bl, vb.bu, rel, abs) || va.type != vb.type ||
        !snapnear(va.c, vb.c, rel, abs)) {
      ADD_FAILURE() << what << ": variable " << name << " bk " << va.bk << "/" << vb.bk << " [" << va.bl << ", "
                    << va.bu << "]/[" << vb.bl << ", " << vb.bu << "] c " << va.c << "/" << vb.c << " type "
                    << va.type << "/" << vb.type;
      if (++bad > 5) return;
    }
  }
  for (size_t i = 0; i < a.cons.size(); i++) {
    const SnapCon &ca = a.cons[i], &cb = b.cons[i];
    if ((connames && ca.name != cb.name) || !snapbounds(ca.bk, ca.bl, ca.bu, cb.bk, cb.bl, cb.bu, rel, abs) ||
        !snapmapsnear(ca.row, cb.row, rel, abs) || !snapmapsnear(ca.q, cb.q, rel, abs)) {
      ADD_FAILURE() << what << ": constraint " << i << " " << ca.name << "/" << cb.name << " bk " << ca.bk << "/"
                    << cb.bk << " [" << ca.bl << ", " << ca.bu << "]/[" << cb.bl << ", " << cb.bu << "] row "
                    << ca.row.size() << "/" << cb.row.size() << " q " << ca.q.size() << "/" << cb.q.size();
      if (++bad > 5) return;
    }
  }
  EXPECT_TRUE(snapmapsnear(a.qobj, b.qobj, rel, abs)) << what << ": objective Q " << a.qobj.size() << "/" << b.qobj.size();
}

}  // namespace lyraxtest
