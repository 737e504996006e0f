// The optima of the Maros-Meszaros set, read from the collection's table
// (optima.tsv: a header line, then name and value) by the tests and by
// bench_qp alike. Where the table disagrees with the data of the shared files
// the value decided by arithmetic on those files takes its place.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace lyraxtest {

// HUESTIS and HUES-MOD (min sum q_j x_j^2 / 2 over x >= 0 with two equality
// rows, q_j = 2 and 2e-4): the optimality conditions solved directly, x_j =
// max(0, a_j'l / q_j) with Newton's method on the two multipliers l
// (residual 1e-13), and CVXOPT both give 3.48244638733e11 and
// 3.48244638733e7; the table's 3.4824690e11 and 3.4824690e7 lie 6.5e-6
// above them.
// LISWET8 (min k + c'x + x'x/2 over sequences with nonnegative second
// differences, x free): the table's 7.1447006e3 is ten times the optimum.
// The interior solution rebuilt from its clipped second differences and an
// exactly fitted affine part is feasible (rows to 1e-19 in long double) at
// 714.4700600517, and any y >= 0 bounds the optimum from below by
// k - |A'y - c|^2/2 = 714.4700589774 for the solver's y. LISWET10's
// 4.9485785e1 holds by the same arithmetic: a piecewise linear fit is
// feasible at 49.4857881 and a solve's y bounds it below by 49.4857847.
inline const std::pair<const char *, double> kMarosDecidedOptima[] = {
    {"HUESTIS", 3.4824463873345e+11},
    {"HUES-MOD", 3.4824463873345e+07},
    {"LISWET8", 7.144700590e+02},
};

inline std::map<std::string, double> maros_optima(const std::string &tsv) {
  std::map<std::string, double> out;
  std::ifstream in(tsv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name;
    double v = 0.0;
    if (ls >> name >> v) out[name] = v;
  }
  for (const auto &[name, v] : kMarosDecidedOptima)
    if (out.count(name)) out[name] = v;
  return out;
}

}  // namespace lyraxtest
