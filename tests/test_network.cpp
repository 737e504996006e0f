// Network detection: a network matrix keeps every row in its components,
// conflicting links lose a row, single-entry columns link nothing; and the
// scatter of basic values with the primal objective after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "network/network.h"
#include "support/ordertest.h"

namespace {

struct Net {
  int32_t m;
  std::vector<int64_t> cs, rs;
  std::vector<int32_t> cc, ri, rc, ci;
  std::vector<int16_t> cv, rv;
  // cols: per column (row, +-1) entries.
  Net(int32_t rows, const std::vector<std::vector<std::pair<int32_t, int16_t>>> &cols) : m(rows) {
    std::vector<std::vector<std::pair<int32_t, int16_t>>> byrow(rows);
    for (int32_t j = 0; j < (int32_t)cols.size(); j++) {
      cs.push_back((int64_t)ri.size());
      cc.push_back((int32_t)cols[j].size());
      for (auto &e : cols[j]) ri.push_back(e.first), cv.push_back(e.second), byrow[e.first].push_back({j, e.second});
    }
    for (auto &r : byrow) {
      rs.push_back((int64_t)ci.size());
      rc.push_back((int32_t)r.size());
      for (auto &e : r) ci.push_back(e.first), rv.push_back(e.second);
    }
    ri.push_back(0), ci.push_back(0), cv.push_back(0), rv.push_back(0);
  }
  std::vector<std::set<int32_t>> comps;
  std::vector<int32_t> sign;
  void run(sysenv *sys) {
    std::vector<int32_t> start(m + 1), rows(m), work(7 * m + 3);
    sign.assign(m, 0);
    int32_t n = -1;
    network_detect(sys, m, 0, cs.data(), cc.data(), ri.data(), cv.data(), rs.data(), rc.data(), ci.data(), rv.data(),
                   &n, start.data(), rows.data(), sign.data(), 3, (int64_t)work.size(), work.data());
    comps.clear();
    for (int32_t c = 0; c < n; c++) comps.push_back(std::set<int32_t>(rows.begin() + start[c], rows.begin() + start[c + 1]));
  }
  // Within the kept rows every column has at most one +1 and one -1 after signs.
  bool isnetwork() const {
    std::set<int32_t> kept;
    for (auto &c : comps) kept.insert(c.begin(), c.end());
    for (size_t j = 0; j < cc.size(); j++) {
      int32_t plus = 0, minus = 0;
      for (int64_t q = cs[j]; q < cs[j] + cc[j]; q++)
        if (kept.count(ri[q])) (cv[q] * sign[ri[q]] > 0 ? plus : minus)++;
      if (plus > 1 || minus > 1) return false;
    }
    return true;
  }
};

TEST(Network, DetectsComponents) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    // Rows 0-1-2 linked (row 1 needs its sign flipped), 3-4 linked, 5 alone.
    Net a(6, {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{3, 1}, {4, -1}}, {{5, 1}}, {{2, -1}}});
    a.run(sys);
    ASSERT_EQ(a.comps.size(), 2u);
    std::set<std::set<int32_t>> got(a.comps.begin(), a.comps.end());
    EXPECT_EQ(got, (std::set<std::set<int32_t>>{{0, 1, 2}, {3, 4}}));
    EXPECT_TRUE(a.isnetwork());
    EXPECT_EQ(a.sign[0], -a.sign[1]);
  }
  {
    // Single-entry columns link nothing: no components, no bad rows.
    Net b(3, {{{0, 1}}, {{1, -1}}, {{2, 1}}});
    b.run(sys);
    EXPECT_TRUE(b.comps.empty());
  }
  {
    // Rows 0 and 1 are linked twice with contradicting signs: not both stay.
    Net c(4, {{{0, 1}, {1, -1}}, {{0, 1}, {1, 1}}, {{1, 1}, {2, -1}}, {{2, 1}, {3, -1}}, {{0, 1}, {3, -1}}});
    c.run(sys);
    std::set<int32_t> kept;
    for (auto &s : c.comps) kept.insert(s.begin(), s.end());
    EXPECT_FALSE(kept.count(0) && kept.count(1));
    EXPECT_FALSE(kept.empty());
    EXPECT_TRUE(c.isnetwork());
  }
  sysenv_delete(&sys);
}

TEST(Network, ScatterSkipsArtificialsAndGivesTheObjective) {
  std::vector<purifhead> head = {{PURIF_CON, 1}, {PURIF_VAR, 0}, {PURIF_ART, 0}};
  std::vector<double> xb = {2.0, 3.0, 7.0}, xc = {-1.0, -1.0, -1.0}, xx = {-1.0, 5.0};
  const std::vector<double> rc = {10.0, 1.0, 4.0}, c = {2.0, 1.0};
  const double obj = network_primalobj(3, 2, rc.data(), c.data(), head.data(), xc.data(), 0.5, xx.data(), xb.data());
  EXPECT_EQ(xc, (std::vector<double>{-1.0, 2.0, -1.0}));
  EXPECT_EQ(xx, (std::vector<double>{3.0, 5.0}));
  EXPECT_DOUBLE_EQ(obj, 0.5 - 10.0 + 2.0 - 4.0 + 6.0 + 5.0);
}

}  // namespace
