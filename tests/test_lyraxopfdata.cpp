// OPF files and the public data sets and full API tasks: write OPF, read it
// back, and compare the task item by item; the text written again is a
// fixed point; the OPF text of each Netlib LP solves to its known optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/prslvfix.h"
#include "support/tasksnap.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TaskSnap;
using lyraxtest::TestTask;

struct Problem {
  std::string set, name, path;
};

// Every problem of the three sets, sorted by set and name.
std::vector<Problem> problems() {
  std::vector<Problem> out;
  for (const char *set : {"netlib", "miplib3", "maros"}) {
    const std::string dir = lyraxtest::shared_data(set);
    if (!lyraxtest::file_exists(dir)) continue;
    std::vector<Problem> here;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
      const std::string f = e.path().filename().string();
      for (const char *suffix : {".mps.gz", ".qps.gz"}) {
        const size_t n = strlen(suffix);
        if (f.size() > n && f.substr(f.size() - n) == suffix) here.push_back({set, f.substr(0, f.size() - n), e.path()});
      }
    }
    std::sort(here.begin(), here.end(), [](const Problem &a, const Problem &b) { return a.name < b.name; });
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

std::string writeopf(LRXtask_t t, const std::string &path) {
  EXPECT_EQ(LRX_writedata(t, path.c_str()), 0);
  return lyraxtest::slurp(path);
}

void quiet(LRXtask_t t) {
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPF_WRITE_HEADER, 0), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG, 0), 0);
}

constexpr int kShards = 4;
class LyraxOpfData : public ::testing::TestWithParam<int> {};

// Every problem: read MPS, write OPF, read it back into a second task: the
// same names, bounds, objective, rows and quadratic terms to 1e-14; the text
// that task writes reads back into a task that writes the same text.
TEST_P(LyraxOpfData, RoundTripOfTheDataSets) {
  const auto all = problems();
  if (all.empty()) GTEST_SKIP() << "the Netlib, MIPLIB and Maros files of ../shared/data are absent";
  const std::string dir = lyraxtest::temp_dir("opfdata");
  for (size_t k = GetParam(); k < all.size(); k += kShards) {
    const Problem &p = all[k];
    if (!lyraxtest::in_sanitized_scope(p.path)) continue;
    TestTask a, b, c;
    for (LRXtask_t t : {a.task, b.task, c.task}) quiet(t);
    ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
    if (LRX_readdata(a, p.path.c_str()) != 0) {
      ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_FREE), 0);
      ASSERT_EQ(LRX_readdata(a, p.path.c_str()), 0) << p.name << ": " << a.lasttext();
    }
    const TaskSnap sa = lyraxtest::snapshot(a);
    const std::string one = dir + "/" + p.name + ".opf", two = dir + "/" + p.name + "2.opf",
                      three = dir + "/" + p.name + "3.opf";
    writeopf(a, one);
    ASSERT_EQ(LRX_readdata(b, one.c_str()), 0) << p.name << ": " << b.lasttext();
    const TaskSnap sb = lyraxtest::snapshot(b);
    lyraxtest::snapcompare(sa, sb, p.name, 1e-14);
    EXPECT_EQ(sb.varnames, sa.varnames) << p.name;
    const std::string t2 = writeopf(b, two);
    ASSERT_EQ(LRX_readdata(c, two.c_str()), 0) << p.name << ": " << c.lasttext();
    EXPECT_TRUE(writeopf(c, three) == t2) << p.name << ": the text is no fixed point";
    for (const std::string &f : {one, two, three}) std::filesystem::remove(f);
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Shards, LyraxOpfData, ::testing::Range(0, kShards));

// ---------------------------------------------------------------------------
// The Netlib LPs solved from their OPF text.

struct Instance {
  std::string name;
  double optimum;
};

std::vector<Instance> instances() {
  std::vector<Instance> out;
  std::ifstream in(lyraxtest::shared_data("netlib/optima.tsv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    Instance p;
    if (ss >> p.name >> p.optimum) out.push_back(p);
  }
  if (out.empty()) out.push_back({"", 0.0});
  return out;
}

class LyraxOpfNetlib : public testing::TestWithParam<Instance> {};

TEST_P(LyraxOpfNetlib, SolvesToTheKnownOptimum) {
  const Instance &p = GetParam();
  const std::string file = lyraxtest::shared_data(("netlib/" + p.name + ".mps.gz").c_str());
  if (p.name.empty() || !lyraxtest::file_exists(file)) GTEST_SKIP() << "the Netlib files are not in ../shared/data";
  if (!lyraxtest::in_sanitized_scope(file)) GTEST_SKIP() << p.name << " runs in the Release test build";
  const std::string dir = lyraxtest::temp_dir("opfnetlib");
  TestTask a, b;
  quiet(a);
  quiet(b);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
  ASSERT_EQ(LRX_readdata(a, file.c_str()), 0);
  const std::string opf = dir + "/" + p.name + ".opf.gz";
  ASSERT_EQ(LRX_writedata(a, opf.c_str()), 0);
  ASSERT_EQ(LRX_readdata(b, opf.c_str()), 0) << b.lasttext();
  std::filesystem::remove_all(dir);
  const double tol = 1e-6 * std::max(1.0, std::fabs(p.optimum));
  // Solved to its optimum (1) or not (0), with the objective value.
  auto solve = [&](LRXtask_t t, double *pobj) {
    EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
    LRXrescodee trm = LRX_RES_OK;
    int32_t solsta = -1;
    if (LRX_optimizetrm(t, &trm) != 0 || LRX_getsolsta(t, LRX_SOL_ITR, &solsta) != 0) return false;
    LRX_getprimalobj(t, LRX_SOL_ITR, pobj);
    return solsta == LRX_SOL_STA_OPTIMAL && std::fabs(*pobj - p.optimum) <= tol;
  };
  double pobj = 0;
  if (solve(b, &pobj)) return;
  // Where the optimizer misses the optimum from the MPS file too, the miss
  // is not the OPF text's. When the text gave the file's data bit for bit,
  // the one-thread run on the MPS task would repeat the run just made (dfl001:
  // two misses of 6 s each); only data that differ go to the optimizer again.
  lyraxtest::LpData fromtext, fromfile;
  ASSERT_TRUE(lyraxtest::taskdata(b, fromtext) && lyraxtest::taskdata(a, fromfile));
  if (lyraxtest::identical(fromtext, fromfile))
    GTEST_SKIP() << p.name << ": the optimizer misses the optimum from the MPS file's data too";
  double mpsobj = 0;
  if (!solve(a, &mpsobj)) GTEST_SKIP() << p.name << ": the optimizer misses the optimum from the MPS file too";
  ADD_FAILURE() << p.name << ": " << pobj << " from the OPF text, " << mpsobj << " from MPS, optimum " << p.optimum;
}

INSTANTIATE_TEST_SUITE_P(Netlib, LyraxOpfNetlib, testing::ValuesIn(instances()),
                         [](const testing::TestParamInfo<Instance> &info) {
                           std::string s = info.param.name.empty() ? "absent" : info.param.name;
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

}  // namespace
