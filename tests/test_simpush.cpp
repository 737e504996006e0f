// Superbasic pushing before the clean-up crash: which columns go to a
// bound, which row blocks a move, and the row activities that follow.
#include <gtest/gtest.h>

#include <vector>

#include "support/lutest.h"
#include "support/ordertest.h"
#include "lyrax.h"
#include "simplex/simplex.h"

namespace {

struct Push {
  int32_t m, n;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  std::vector<int32_t> bkc, bkx, skc, skx, pushed, iwork;
  std::vector<double> blc, buc, blx, bux, xc, xx;
  Push(int32_t rows, int32_t vars)
      : m(rows), n(vars), cols(vars), bkc(rows, LRX_BK_FR), bkx(vars, LRX_BK_FR), skc(rows, LRX_SK_SUPBAS),
        skx(vars, LRX_SK_SUPBAS), pushed(rows + vars, 0), iwork(3 * vars + 2 * rows + 1, 0), blc(rows, -1e30),
        buc(rows, 1e30), blx(vars, -1e30), bux(vars, 1e30), xc(rows, 0.0), xx(vars, 0.0) {}
  void entry(int32_t i, int32_t j, double v) {
    cols[j].push_back({i, v});
    xc[i] += v * xx[j];
  }
  void run() {
    sysenv *sys = lyraxtest::make_fatal_sysenv();
    {
      lyraxtest::SpCols A(sys, m, cols);
      simplex_cleanpushsuperbasics(m, n, A.get(), bkc.data(), bkx.data(), blc.data(), buc.data(), blx.data(),
                                   bux.data(), skc.data(), skx.data(), xc.data(), xx.data(), 1e-6, iwork.data(),
                                   pushed.data());
    }
    sysenv_delete(&sys);
  }
};

TEST(SimplexPush, ColumnsToTheirBounds) {
  // Column 0: rows 0 and 1 superbasic with only upper bounds far away; a
  // downward move meets no row, so it goes to its lower bound and the rows
  // follow by a (lower - x). Column 1 has a basic row and stays; column 2
  // has no entries and stays.
  Push p(3, 3);
  p.bkc = {LRX_BK_UP, LRX_BK_UP, LRX_BK_LO};
  p.buc = {100.0, 100.0, 1e30};
  p.blc[2] = -50.0;
  p.skc[2] = LRX_SK_BAS;
  p.bkx = {LRX_BK_LO, LRX_BK_LO, LRX_BK_LO};
  p.blx = {0.5, 0.0, 0.0};
  p.xx = {2.0, 3.0, 4.0};
  p.entry(0, 0, 1.5), p.entry(1, 0, 2.0), p.entry(1, 1, 1.0), p.entry(2, 1, 1.0);
  const std::vector<double> xc0 = p.xc;
  p.run();
  EXPECT_EQ(p.skx[0], LRX_SK_LOW);
  EXPECT_EQ(p.pushed[3 + 0], LRX_SK_LOW);
  EXPECT_EQ(p.xx[0], 0.5);
  EXPECT_DOUBLE_EQ(p.xc[0], xc0[0] + 1.5 * (0.5 - 2.0));
  EXPECT_DOUBLE_EQ(p.xc[1], xc0[1] + 2.0 * (0.5 - 2.0));
  EXPECT_EQ(p.skx[1], LRX_SK_SUPBAS);
  EXPECT_EQ(p.xx[1], 3.0);
  EXPECT_EQ(p.skx[2], LRX_SK_SUPBAS);
  EXPECT_EQ(p.xx[2], 4.0);
  EXPECT_EQ(p.pushed[3 + 1], 0);
}

TEST(SimplexPush, TheBlockingRow) {
  // A free column moving down against two rows at the same distance
  // (within 1e-12): the row with the smaller counter blocks; without the
  // second column touching row 0, the first row found does.
  struct Case {
    const char *what;
    bool second;
    double gap;  // how much farther row 1 is
    int32_t blocking;
  };
  const Case cases[] = {{"equal counters", false, 0.0, 0},
                        {"row 1 counted once", true, 0.0, 1},
                        {"within 1e-12", true, 5e-13, 1},
                        {"row 1 farther", true, 1e-9, 0}};
  for (const Case &k : cases) {
    Push p(2, 2);
    p.bkc = {LRX_BK_LO, LRX_BK_LO};
    p.xx = {3.0, 0.0};
    p.entry(0, 0, 1.0), p.entry(1, 0, 1.0);
    p.blc = {p.xc[0] - 1.0, p.xc[1] - 1.0 - k.gap};
    if (k.second) p.entry(0, 1, 1.0);
    else p.skx[1] = LRX_SK_LOW;
    p.run();
    const int32_t other = 1 - k.blocking;
    EXPECT_EQ(p.skc[k.blocking], LRX_SK_LOW) << k.what;
    EXPECT_EQ(p.pushed[k.blocking], LRX_SK_LOW) << k.what;
    EXPECT_EQ(p.xc[k.blocking], p.blc[k.blocking]) << k.what;
    EXPECT_NEAR(p.xx[0], 3.0 - 1.0 - (k.blocking == 1 ? k.gap : 0.0), 1e-15) << k.what;
    if (!k.second) EXPECT_EQ(p.skc[other], LRX_SK_SUPBAS) << k.what;
  }
}

}  // namespace
