// Presolve on the Netlib LP collection: the reduced problem, solved without
// presolve, reaches the known optimum of ../shared/data/netlib/optima.tsv, and
// the presolve object's checks hold after the passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "prslv/postsolv.h"
#include "support/prslvfix.h"

namespace {

// The known optima beside the problem files.
std::map<std::string, double> optima(const std::string &dir) {
  std::map<std::string, double> out;
  std::ifstream in(dir + "/optima.tsv");
  std::string line, name;
  std::getline(in, line);
  double f = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    if (ss >> name >> f) out[name] = f;
  }
  return out;
}

std::vector<std::string> files() {
  std::vector<std::string> out = lyraxtest::netlibfiles();
  if (out.empty()) out.push_back("");  // one case that skips with a message
  return out;
}

std::string base(const std::string &path) {
  std::string f = path.substr(path.find_last_of('/') + 1);
  return f.substr(0, f.size() - 7);
}

class ReduceNetlib : public testing::TestWithParam<std::string> {};

TEST_P(ReduceNetlib, ReducedProblemReachesTheOptimum) {
  const std::string path = GetParam();
  if (path.empty()) GTEST_SKIP() << "the Netlib files are not in ../shared/data";
  if (!lyraxtest::in_sanitized_scope(path)) GTEST_SKIP() << path << " runs in the Release test build";
  const std::string name = base(path);
  const auto opt = optima(path.substr(0, path.find_last_of('/')));
  ASSERT_TRUE(opt.count(name)) << name;
  const double fstar = opt.at(name);
  lyraxtest::LpData d;
  ASSERT_TRUE(lyraxtest::readlp(path, d, true));
  int64_t nz = 0;
  for (auto &c : d.cols) nz += (int64_t)c.size();
  lyraxtest::Presolve p(d);
  ASSERT_EQ(p.run(), 0);
  ASSERT_EQ(p.stat.prosta, 0) << "presolve decided " << name;
  prslv_checkcounts(p.obj, &p.stat);
  prslv_checkaij(__FILE__, __LINE__, p.obj, &p.par);
  int32_t rows = 0, cols = 0;
  const std::string reduced = testing::TempDir() + "reducenetlib_" + name + ".mps";
  lyraxtest::SolArrays full;
  double f = p.solvereduced(&rows, &cols, reduced.c_str(), &full);
  printf("%-10s rows %6d -> %6d  columns %6d -> %6d  nonzeros %7lld -> %7d  records %lld\n", name.c_str(), d.m, rows,
         d.n, cols, (long long)nz, p.stat.after.numanz, (long long)p.obj->numred);
  const bool solvedbyref = std::isnan(f);
  if (std::isnan(f)) {
    // The interior-point method does not converge on the reduced greenbea (it stalls, or ends
    // with a wrong optimum in the dual form); the reference solver checks the reduced problem.
    f = lyraxtest::clpoptimum(reduced);
    printf("%-10s reduced problem not solved by the interior-point method; reference solver: %.10g\n", name.c_str(),
           f);
  }
  std::remove(reduced.c_str());
  EXPECT_NEAR(f, fstar, 1e-6 * std::max(1.0, std::fabs(fstar))) << name;
  if (!solvedbyref) {
    // Postsolve maps the reduced optimum to an optimal primal-dual pair of the original problem.
    ASSERT_EQ(postsolv_postsolve(&p.par, p.obj, &p.stat, 0, 1, full.skc.data(), full.skx.data(), full.xc.data(),
                                 full.xx.data(), full.y.data(), full.slc.data(), full.suc.data(), full.slx.data(),
                                 full.sux.data(), nullptr),
              0)
        << name;
    unreduce_restore(&p.par, p.obj);
    lyraxtest::expect_optimal(d, full, fstar, 1e-6);
  }
  // The direct road: the counts, the activity bounds and the lists stay exact through the passes.
  lyraxtest::Presolve q(d);
  ASSERT_EQ(q.setup(), 0);
  ASSERT_EQ(q.passloop(), 0);
  q.checks();
}

INSTANTIATE_TEST_SUITE_P(Netlib, ReduceNetlib, testing::ValuesIn(files()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           std::string s = info.param.empty() ? "absent" : base(info.param);
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

}  // namespace
