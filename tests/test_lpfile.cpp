// LP files and the public data sets: every Netlib and MIPLIB problem read as
// MPS, written as LP (plain, gzip, Zstandard) and read back; GLPK reading the
// files we write, and our reader reading the LP files GLPK and CBC write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/tasksnap.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::SnapVar;
using lyraxtest::TaskSnap;

std::string datadir(const char *set) {
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  return env ? std::string(env) + "/" + set : lyraxtest::shared_data(set);
}

// (set, name) of every problem of the two sets, sorted.
std::vector<std::pair<std::string, std::string>> problems() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char *set : {"netlib", "miplib3"}) {
    const std::string dir = datadir(set);
    if (!lyraxtest::file_exists(dir)) continue;
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
      const std::string f = e.path().filename().string();
      if (f.size() > 7 && f.substr(f.size() - 7) == ".mps.gz" && lyraxtest::in_sanitized_scope(e.path().string()))
        names.push_back(f.substr(0, f.size() - 7));
    }
    std::sort(names.begin(), names.end());
    for (auto &n : names) out.push_back({set, n});
  }
  return out;
}

std::string mpspath(const std::pair<std::string, std::string> &p) {
  return datadir(p.first.c_str()) + "/" + p.second + ".mps.gz";
}

// The peers' checks run on files of up to 120 kB compressed, which keeps the
// test programs within their time under the sanitizers; the round trip takes
// every file.
bool forpeers(const std::pair<std::string, std::string> &p) {
  return std::filesystem::file_size(mpspath(p)) <= 120000;
}

std::map<std::string, double> optima(const char *set) {
  std::map<std::string, double> out;
  std::ifstream in(datadir(set) + "/optima.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = std::strtod(line.c_str() + tab + 1, nullptr);
  }
  return out;
}

std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Reads an MPS file of a set (fixed columns: some Netlib names hold blanks).
int readmps(LRXtask_t task, const std::string &path, int dialect = LRX_MPS_FORMAT_STRICT) {
  EXPECT_EQ(LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, dialect), 0);
  return LRX_readdata(task, path.c_str());
}

bool hasranged(const TaskSnap &s) {
  for (auto &c : s.cons)
    if (c.bk == LRX_BK_RA) return true;
  return false;
}

bool hasemptyrow(const TaskSnap &s) {
  for (auto &c : s.cons)
    if (c.row.empty() && c.q.empty()) return true;
  return false;
}

// Whether every name reads back as itself from LP text written by anyone:
// LP name characters only, not starting with a digit, a full stop or "e".
bool lpnames(LRXtask_t task) {
  auto ok = [](const std::string &n) {
    if (n.empty() || std::isdigit((unsigned char)n[0]) || n[0] == '.' || n[0] == 'e' || n[0] == 'E') return false;
    for (unsigned char c : n)
      if (!std::isalnum(c) && !std::strchr("!\"#$%&/(),.;?@_'`{|}~", c)) return false;
    return true;
  };
  TaskSnap s = lyraxtest::snapshot(task);
  for (auto &n : s.varnames)
    if (!ok(n)) return false;
  for (auto &c : s.cons)
    if (!ok(c.name)) return false;
  return true;
}

// A fixed variable reads back from LP text as a range of one point, and a
// range of one point goes to MPS as a fixed variable: both are compared as
// ranges.
void fixedasrange(TaskSnap &s) {
  for (auto &[name, v] : s.vars)
    if (v.bk == LRX_BK_FX || (v.bk == LRX_BK_RA && v.bl == v.bu)) v.bk = LRX_BK_RA;
}

// Other writers leave out variables that nothing mentions: no objective
// coefficient, no term, default bounds and continuous. Those are dropped from
// the first snapshot when the second has none of that name.
void dropunmentioned(TaskSnap &a, const TaskSnap &b) {
  std::map<std::string, bool> used;
  for (auto &c : a.cons) {
    for (auto &[n, v] : c.row) used[n] = true;
    for (auto &[ij, v] : c.q) used[ij.first] = used[ij.second] = true;
  }
  for (auto &[ij, v] : a.qobj) used[ij.first] = used[ij.second] = true;
  for (auto it = a.vars.begin(); it != a.vars.end();) {
    const SnapVar &v = it->second;
    const bool plain = v.c == 0 && v.bk == LRX_BK_LO && v.bl == 0 && v.type == LRX_VAR_TYPE_CONT;
    it = !b.vars.count(it->first) && plain && !used.count(it->first) ? a.vars.erase(it) : std::next(it);
  }
}

constexpr int kShards = 4;
class LyraxLpFile : public ::testing::TestWithParam<int> {};

// Every problem: read the MPS file, write LP (plain, gzip and Zstandard in
// turn), read it back; the same task item by item. Files with ranged rows are
// written with incompatible items ignored: the range label holds them.
TEST_P(LyraxLpFile, RoundTripOfTheDataSets) {
  const auto all = problems();
  if (all.empty()) GTEST_SKIP() << "the Netlib and MIPLIB files of ../shared/data are absent";
  const std::string dir = lyraxtest::temp_dir("lpfilert");
  const char *suffixes[] = {".lp", ".lp.gz", ".lp.zst"};
  lyraxtest::TestTask a, b;
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_WRITE_COMPRESSION, 1), 0);
  for (size_t k = GetParam(); k < all.size(); k += kShards) {
    const std::string name = all[k].second;
    ASSERT_EQ(readmps(a, mpspath(all[k])), 0) << name << ": " << a.lasttext();
    TaskSnap sa = lyraxtest::snapshot(a);
    const bool names = lpnames(a);
    ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, hasranged(sa) ? 1 : 0), 0);
    fixedasrange(sa);
    const std::string out = dir + "/" + name + suffixes[k % 3];
    ASSERT_EQ(LRX_writedata(a, out.c_str()), 0) << name << ": " << a.lasttext();
    ASSERT_EQ(LRX_readdata(b, out.c_str()), 0) << name << ": " << b.lasttext();
    // The variables keep their order (the full objective lists them all).
    lyraxtest::snapcompare(sa, lyraxtest::snapshot(b, &sa.varnames), name, 1e-15, names);
    if (names) EXPECT_EQ(lyraxtest::snapshot(b).varnames, sa.varnames) << name;
    std::filesystem::remove(out);
  }
  std::filesystem::remove_all(dir);
}

// GLPK reads what we write (problems without ranged rows, without an
// objective constant and without a row of no terms, which GLPK's LP reader
// refuses) and writes it back as
// free MPS, which our MPS reader reads into the original task. The Netlib
// problems of a small set are solved by GLPK from our files to their optima.
TEST_P(LyraxLpFile, GlpkReadsOurFiles) {
  const auto all = problems();
  if (all.empty()) GTEST_SKIP() << "the Netlib and MIPLIB files of ../shared/data are absent";
  if (!lyraxtest::file_exists("/usr/bin/glpsol")) GTEST_SKIP() << "glpsol (glpk-utils) is not installed";
  const std::map<std::string, double> best = optima("netlib");
  const std::vector<std::string> solve = {"afiro", "adlittle", "blend", "sc50a", "sc105", "share2b", "stocfor1",
                                          "kb2",   "scagr7",   "boeing2", "israel", "lotfi",  "brandy"};
  const std::string dir = lyraxtest::temp_dir("lpfileglpk");
  lyraxtest::TestTask a, b;
  for (size_t k = GetParam(); k < all.size(); k += kShards) {
    const std::string name = all[k].second;
    if (!forpeers(all[k])) continue;
    ASSERT_EQ(readmps(a, mpspath(all[k])), 0) << name;
    TaskSnap sa = lyraxtest::snapshot(a);
    if (hasranged(sa) || sa.cfix != 0 || hasemptyrow(sa)) continue;
    fixedasrange(sa);
    const std::string ours = dir + "/" + name + ".lp", back = dir + "/" + name + ".mps";
    ASSERT_EQ(LRX_writedata(a, ours.c_str()), 0) << name;
    const std::string log = run("glpsol --lp " + ours + " --check --wfreemps " + back + " 2>&1");
    ASSERT_EQ(readmps(b, back, LRX_MPS_FORMAT_FREE), 0) << name << "\n" << log;
    TaskSnap sb = lyraxtest::snapshot(b, &sa.varnames);
    fixedasrange(sb);
    // GLPK's free MPS writer keeps 10 significant digits (measured: dfl001's
    // 3.3333333333e-01 comes back as 0.3333333333).
    lyraxtest::snapcompare(sa, sb, name + " through GLPK", 1e-9, lpnames(a));
    if (all[k].first == "netlib" && std::find(solve.begin(), solve.end(), name) != solve.end() && best.count(name)) {
      const std::string out = run("glpsol --lp " + ours + " -o /dev/stdout 2>&1");
      const size_t at = out.find("Objective:  ");
      const size_t eq = at == std::string::npos ? at : out.find("= ", at);
      const double f = eq == std::string::npos ? NAN : std::strtod(out.c_str() + eq + 2, nullptr);
      EXPECT_NEAR(f, best.at(name), 1e-6 * std::max(1.0, std::fabs(best.at(name)))) << name << "\n" << out;
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(back);
  }
  std::filesystem::remove_all(dir);
}

// We read what GLPK ("\* *\" comments, Subject To, -Inf, Generals) and CBC
// (signs glued to numbers, "-0 <= x"; CLP's own export writes MPS only) write:
// the task our MPS reader gives, to the digits they write.
// Problems whose names other writers change or that read as numbers, with
// ranged rows or with an objective constant, are left out.
TEST_P(LyraxLpFile, WeReadWhatOthersWrite) {
  const auto all = problems();
  if (all.empty()) GTEST_SKIP() << "the Netlib and MIPLIB files of ../shared/data are absent";
  if (!lyraxtest::file_exists("/usr/bin/glpsol") || !lyraxtest::file_exists("/usr/bin/cbc"))
    GTEST_SKIP() << "glpsol (glpk-utils) or cbc (coinor-cbc) is not installed";
  const std::string dir = lyraxtest::temp_dir("lpfilepeers");
  lyraxtest::TestTask a, b;
  int compared = 0;
  for (size_t k = GetParam(); k < all.size(); k += kShards) {
    const std::string name = all[k].second;
    if (!forpeers(all[k])) continue;
    ASSERT_EQ(readmps(a, mpspath(all[k])), 0) << name;
    TaskSnap sa = lyraxtest::snapshot(a);
    if (hasranged(sa) || sa.cfix != 0 || !lpnames(a)) continue;
    const std::string mps = mpspath(all[k]), lp = dir + "/" + name + ".lp";
    fixedasrange(sa);
    // Some MIPLIB files hold tabs, which GLPK's fixed MPS reader refuses.
    for (const std::string &command : {"glpsol --mps " + mps + " --check --wlp " + lp + " || glpsol --freemps " + mps +
                                           " --check --wlp " + lp,
                                       "cbc " + mps + " -presolve off -export " + lp}) {
      std::filesystem::remove(lp);
      const std::string log = run(command + " 2>&1");
      ASSERT_EQ(LRX_readdata(b, lp.c_str()), 0) << command << "\n" << log << b.lasttext();
      TaskSnap sb = lyraxtest::snapshot(b);
      fixedasrange(sb);
      TaskSnap sc = sa;
      dropunmentioned(sc, sb);
      // GLPK writes 15 digits; CBC five decimals.
      const bool cbc = command[0] == 'c';
      lyraxtest::snapcompare(sc, sb, command, cbc ? 1e-6 : 1e-14, true, cbc ? 5e-6 : 0);
      compared++;
    }
  }
  EXPECT_GT(compared, 0);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Shards, LyraxLpFile, ::testing::Range(0, kShards));

}  // namespace
