// Progress codes in terms of the posed problem, the progress record and the
// debug summaries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpub/sysenv.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/ordertest.h"

namespace {

TEST(UsimplexProg, MapDualStatus) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simstat st{};
  simplex_initstate(sys, &st);
  auto map = [&](int32_t objinf, int32_t kind, int32_t reduce, int32_t code) {
    st.objinfswap = objinf, st.kindswap = kind, st.reducecodes = reduce;
    st.primalobj = -2.0, st.primalinf = 0.5, st.dualobj = 3.0, st.dualinf = 0.25;
    usimplex_mapdualstatus(&st, &code);
    return code;
  };
  EXPECT_EQ(map(0, 0, 0, 47), 47);
  EXPECT_EQ(st.primalobj, -2.0);
  EXPECT_EQ(st.dualinf, 0.25);
  EXPECT_EQ(map(0, 1, 0, 47), 59);
  EXPECT_EQ(st.primalobj, 3.0);
  EXPECT_EQ(st.dualinf, 0.5);
  EXPECT_EQ(map(0, 1, 0, 56), 44);
  EXPECT_EQ(map(0, 1, 0, 50), 50);
  st.stopobj = 7.0;
  st.dualized = 0;
  EXPECT_EQ(map(0, 1, 1, 47), 52);
  EXPECT_EQ(st.dualobj, 7.0);
  st.dualized = 1;
  EXPECT_EQ(map(0, 0, 1, 111), 52);
  EXPECT_EQ(st.primalobj, -7.0);
  for (int32_t c : {42, 46, 48, 58, 61, 100, 110, 116, 119}) EXPECT_EQ(map(0, 0, 1, c), 53) << c;
  for (int32_t c : {50, 54, 62, 99, 120}) EXPECT_EQ(map(0, 0, 1, c), c);
  for (int32_t f = 0; f < 8; f++) {
    EXPECT_EQ(map(f & 1, (f >> 1) & 1, f >> 2, 52), 52);
    EXPECT_EQ(map(f & 1, (f >> 1) & 1, f >> 2, 53), 53);
  }
  // A simplex on the dual runs in place of the other kind: its codes and
  // figures are the other kind's, with or without the exchange flag.
  for (int32_t kind : {0, 1}) {
    EXPECT_EQ(map(0, kind, 0, 61), 49);
    EXPECT_EQ(map(0, kind, 0, 44), 56);
    EXPECT_EQ(st.primalobj, 3.0);
    EXPECT_EQ(st.primalinf, 0.25);
  }
  st.dualized = 0;
  map(1, 0, 0, 44);
  EXPECT_EQ(st.primalobj, 0.5);
  EXPECT_EQ(st.primalinf, 2.0);
  EXPECT_EQ(st.dualobj, 0.25);
  EXPECT_EQ(st.dualinf, 3.0);
  st.counters[1][0] = 4, st.counters[2][0] = 6, st.counters[1][2] = 1, st.counters[2][2] = 2;
  map(0, 0, 1, 44);
  EXPECT_EQ(st.counters[3][0], 10);
  EXPECT_EQ(st.counters[3][2], 3);
  sysenv_delete(&sys);
}

TEST(UsimplexProg, ProgressCheck) {
  struct Case {
    double F, Z, f, z;
    int32_t want;
  };
  const Case cases[] = {
      {0, 5, 0, 5.0000005, 0}, {0, 5, 0, 6, 1},     {0, 5, 1e-3, 6, -1},  {1, 0, 0.5, -9, 1},
      {1, 0, 1.2, 9, -1},      {1, 0, 1.05, 0, 0},  {0, 5, 1e-6, 6, 1},   {0, 5, 0, 4, -1},
      {0, 5, 0, 4.9, 0},
  };
  for (const Case &c : cases) {
    usimplex_progress p;
    usimplex_progressinit(nullptr, &p, 3, c.F, c.Z);
    EXPECT_EQ(p.setbacks, 0);
    EXPECT_EQ(usimplex_progresscheck(nullptr, &p, 9, c.f, c.z), c.want) << c.F << " " << c.Z << " " << c.f;
    EXPECT_EQ(p.iteration, c.want == 1 ? 9 : 3);
    EXPECT_EQ(p.setbacks, c.want == -1 ? 1 : 0);
    EXPECT_EQ(p.infeasibility, c.want ? c.f : c.F);
    EXPECT_EQ(p.objective, c.want ? c.z : c.Z);
  }
}

std::string captured;
void capture(void *, const char *text) { captured += text; }

TEST(UsimplexProg, SummaryAndTimers) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  sysenv_addsink(sys, 0, nullptr, capture);
  simparam par;
  simplex_initsettings(&par);
  simstat st{};
  simplex_initstate(sys, &st);
  par.debuglevel = 1;
  par.timing = 0;
  captured.clear();
  usimplex_printtimers(sys, &par, &st, 1, 1);
  EXPECT_EQ(captured, "");
  par.timing = 1;
  usimplex_printtimers(sys, &par, &st, 1, 1);
  EXPECT_NE(captured.find("LU factor           : 0.0000    ()\n"), std::string::npos);
  EXPECT_NE(captured.find("Accounted for       :           ()\n"), std::string::npos);
  int32_t lines = 0;
  for (char ch : captured) lines += ch == '\n';
  EXPECT_EQ(lines, SIMPLEX_NUMTIMERS + 1);
  char buf[24];
  EXPECT_STREQ(usimplex_timerlabel(35, buf), "# 35 #");
  EXPECT_STREQ(usimplex_timerlabel(21, buf), "Building acolt");
  // A nonzero total shows percentages.
  captured.clear();
  st.kindstart[2] = 10.0;
  st.kindmark[2] = 12.0;
  st.timers[2][8] = 0.5;
  usimplex_printtimers(sys, &par, &st, 2, 1);
  EXPECT_NE(captured.find("LU factor           : 0.5000    (25.00%)\n"), std::string::npos);
  // Without queue searches the two search lines are left out.
  captured.clear();
  usimplex_printsummary(sys, &par, &st, 3, 4, 1, 1, 2, 1);
  EXPECT_NE(captured.find("Iterations"), std::string::npos);
  EXPECT_EQ(captured.find("Avg. que search"), std::string::npos);
  st.quesearches[2] = 2;
  st.quesearched[2] = 6;
  captured.clear();
  usimplex_printsummary(sys, &par, &st, 3, 4, 1, 1, 2, 1);
  EXPECT_NE(captured.find("Avg. que search     : 3\n"), std::string::npos);
  EXPECT_NE(captured.find("Rel. avg. que search: 75.00 pct.\n"), std::string::npos);
  captured.clear();
  usimplex_printsummary(sys, &par, &st, 3, 4, 1, 1, 2, 2);
  usimplex_printparams(sys, &par, 1, 2);
  EXPECT_EQ(captured, "");
  usimplex_printparams(sys, &par, 1, 1);
  EXPECT_NE(captured.find("hotstart"), std::string::npos);
  sysenv_delete(&sys);
}

}  // namespace
