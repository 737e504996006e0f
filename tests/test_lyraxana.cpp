// The analyzers: the problem report's texts on small tasks, its information
// items and frequency tables against counts made here from the API data of
// every Netlib problem, and the solution report on hand-set solutions.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

// A task whose log stream is collected into out.
struct Ana : TestTask {
  // The task holds the address of this string as its stream handle, so an Ana must stay where it
  // was built for as long as its task can log.
  std::string out;
  // The sizes go straight to TestTask; with the defaults the task starts with no rows and no
  // columns, and the test's builder appends them.
  explicit Ana(int m = 0, int n = 0) : TestTask(m, n) {
    EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &out, collect), 0);
  }
  // Deleting the task in this body matters: out is still alive here, whereas a base destructor
  // would run only after out, the target of the stream handle, is gone.
  ~Ana() { deletetask(); }
  // Static, so it can be passed as a plain callback; the string comes back through the handle. It
  // appends, so text delivered in several pieces ends up whole and in order.
  static void collect(void *h, const char *s) { *static_cast<std::string *>(h) += s; }
  // Runs the analysis at one print level and returns the text of that run only, because out is
  // emptied first. The information items stay in the task, where iinf reads them.
  std::string analyze(int level) {
    out.clear();
    EXPECT_EQ(LRX_putintparam(task, LRX_IPAR_LOG_ANA_PRO, level), 0);
    EXPECT_EQ(LRX_analyzeproblem(task, LRX_STREAM_LOG), 0);
    return out;
  }
  // Reads an integer information item. The start value -1 can't be mistaken for a count if the
  // call fails and leaves v untouched.
  int iinf(int item) {
    int32_t v = -1;
    EXPECT_EQ(LRX_getintinf(task, item, &v), 0);
    return v;
  }
};

// Replaces column j by the given entries. The length is taken from sub alone, so val must hold at
// least as many values. A failed ASSERT leaves only this helper, and the calling test goes on.
void col(LRXtask_t t, int j, std::vector<int32_t> sub, std::vector<double> val) {
  ASSERT_EQ(LRX_putacol(t, j, (int32_t)sub.size(), sub.data(), val.data()), 0);
}

// Two rows, three columns: A = [1 2 0; 0 -0.5 3], c = (1, 0, -4).
void small(LRXtask_t t) {
  // Rows and columns must exist before entries, costs and bounds can refer to them by index.
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  col(t, 0, {0}, {1.0});
  col(t, 1, {0, 1}, {2.0, -0.5});
  col(t, 2, {1}, {3.0});
  // The cost of variable 1 is not set and stays zero, so the |cj| line counts 2 values, from 1 to
  // 4 in magnitude.
  ASSERT_EQ(LRX_putcj(t, 0, 1.0), 0);
  ASSERT_EQ(LRX_putcj(t, 2, -4.0), 0);
  // The finite lower bounds are 1 and -2, which gives two |blci| values from 1 to 2; the only
  // finite upper bound is 8.
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 1.0, INFINITY), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_RA, -2.0, 8.0), 0);
  // A zero bound counts as finite: the |blxj| line shows one value with minimum and maximum 0. The
  // 5 is the only finite upper bound, and the free variable adds nothing to either line.
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_LO, 0.0, INFINITY), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_UP, -INFINITY, 5.0), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_FR, -INFINITY, INFINITY), 0);
}

// Full text for small at level 0: the data report alone, with no structural part and no frequency
// tables. Ranges are over magnitudes, so the -0.5 in A gives the minimum 5.0e-01.
const char *const kSmallLevel0 =
    "\n"
    "                    Analyzing the problem\n"
    "\n"
    "\n"
    "*** Data report\n"
    "               Nonzeros      Min           Max         \n"
    "        |cj|:  2             1.0e+00       4.0e+00     \n"
    "       |Aij|:  4             5.0e-01       3.0e+00     \n"
    "\n"
    "               # finite      Min           Max         \n"
    "      |blci|:  2             1.0e+00       2.0e+00     \n"
    "      |buci|:  1             8.0e+00       8.0e+00     \n"
    "      |blxj|:  1             0.0e+00       0.0e+00     \n"
    "      |buxj|:  1             5.0e+00       5.0e+00     \n"
    "\n"
    "*** Done analyzing the problem\n"
    "\n";

// One case of the table: a task builder, the level, the exact text (when
// given) and lines the text must and must not hold.
struct TextCase {
  const char *name;
  std::function<void(LRXtask_t)> build;
  int level;
  // Null when the case checks only single lines; otherwise the whole output must be equal to it.
  const char *exact;
  std::vector<std::string> present, absent;
};

// Each case asks for one print level, and the expected texts show what a level adds: the
// structural report from 1, the A matrix section at 2, the frequency tables at 3. In the case
// "structure" the density is 4 entries of 2 x 3 places, 100 * 4 / 6 = 66.67.
TEST(AnalyzeProblem, TextsOnSmallTasks) {
  const std::vector<TextCase> cases = {
      {"level 0", small, 0, kSmallLevel0, {}, {}},
      {"no constraints",
       [](LRXtask_t t) {
         // No bounds are set here, and the expected table counts both new variables as Fixed.
         // Without rows there is no |Aij| line and no row or column table, while the |aij| table
         // keeps its heading and an All line of 0.
         ASSERT_EQ(LRX_appendvars(t, 2), 0);
         ASSERT_EQ(LRX_putcj(t, 1, -0.25), 0);
       },
       3,
       "\n                    Analyzing the problem\n\n"
       "*** Structural report\n"
       "               Dimensions\n"
       "               Constraints   Variables     Matrix var.   Cones       \n"
       "               0             2             0             0           \n"
       "\n"
       "               Constraint and bound types\n"
       "               Free          Lower         Upper         Ranged        Fixed       \n"
       "   Variables:  0             0             0             0             2           \n"
       "\n*** Data report\n"
       "               Nonzeros      Min           Max         \n"
       "        |cj|:  1             2.5e-01       2.5e-01     \n"
       "\n"
       "Frequency of |aij| values\n"
       "        Interval   #|aij|       Rel.(%)     \n"
       "             All:  0           \n"
       "\n*** Done analyzing the problem\n\n",
       {},
       {}},
      {"structure",
       small,
       2,
       nullptr,
       {"*** Structural report\n",
        "               Constraints   Variables     Matrix var.   Cones       \n",
        "               2             3             0             0           \n",
        " Constraints:  0             1             0             1             0           \n",
        "   Variables:  1             1             1             0             0           \n",
        "\n*** A matrix\n",
        "           A:  2             3             4             66.67       \n"},
       {"Integer constraint types", "Frequency"}},
      {"binary and general",
       [](LRXtask_t t) {
         // Only the integer variable with the range [0,1] counts as binary. The one with upper
         // bound 1 and no lower bound, and the one fixed at 0, both count as general, hence 1 and
         // 2.
         ASSERT_EQ(LRX_appendvars(t, 3), 0);
         for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putvartype(t, j, LRX_VAR_TYPE_INT), 0);
         ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_RA, 0.0, 1.0), 0);
         ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_UP, -INFINITY, 1.0), 0);
         ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_FX, 0.0, 0.0), 0);
       },
       1,
       nullptr,
       {"               Integer constraint types\n", "               Binary        General     \n",
        "               1             2           \n"},
       {}},
      {"exponential cone only",
       [](LRXtask_t t) {
         // One cone over the variables 0 to 2. The expected output has a section for its dimension
         // but no table of cone types, which the case with quadratic cones does have.
         ASSERT_EQ(LRX_appendvars(t, 3), 0);
         ASSERT_EQ(LRX_appendconeseq(t, LRX_CT_PEXP, 0.0, 3, 0), 0);
       },
       1,
       nullptr,
       {"\n*** Conic structural report\n", "\nPrimal exp\n", "       Dimension   #           \n",
        "               3:  1           \n", "             All:  1           \n"},
       {"Cone constraint types"}},
      {"quadratic cones",
       [](LRXtask_t t) {
         // The first cone takes variables 0 to 4, the second 5 to 7, and variable 8 is in no cone.
         // Cone dimensions are binned from a power of two up to just below the next, so 5 falls in
         // [4,7], unlike the row lengths further down, where 5 falls in [5,8].
         ASSERT_EQ(LRX_appendvars(t, 9), 0);
         ASSERT_EQ(LRX_appendconeseq(t, LRX_CT_QUAD, 0.0, 5, 0), 0);
         ASSERT_EQ(LRX_appendconeseq(t, LRX_CT_RQUAD, 0.0, 3, 5), 0);
       },
       1,
       nullptr,
       {"               Cone constraint types\n",
        "               Quad          R. quad       Primal exp    Dual exp      Primal pow    Dual pow    \n",
        "        Cones  1             1             0             0             0             0           \n",
        "\nQuad\n", "           [4,7]:  1           \n", "\nR. quad\n", "               3:  1           \n"},
       {}},
      {"length and magnitude bins",
       [](LRXtask_t t) {
         // Rows of 3, 4, 5 and 8 entries, all 0.5.
         ASSERT_EQ(LRX_appendcons(t, 4), 0);
         ASSERT_EQ(LRX_appendvars(t, 8), 0);
         // Rows are filled from the left, so the columns hold 4, 4, 4, 3, 2, 1, 1 and 1 entries:
         // three of eight have length 1, which is 37.50 percent. The entries add up to 3 + 4 + 5 +
         // 8 = 20, all in one magnitude bin.
         const int len[4] = {3, 4, 5, 8};
         for (int i = 0; i < 4; i++)
           for (int j = 0; j < len[i]; j++) ASSERT_EQ(LRX_putaij(t, i, j, 0.5), 0);
       },
       3,
       nullptr,
       {"Frequency of row nzs\n", "            #Nzs   #Rows        Rel.(%)     \n",
        "           [3,4]:  2            50.00       \n", "           [5,8]:  2            50.00       \n",
        "             All:  4           \n", "Frequency of column nzs\n",
        "               1:  3            37.50       \n", "Frequency of |aij| values\n",
        "        Interval   #|aij|       Rel.(%)     \n", "    ]10^-1,10^0]:  20           100.00      \n",
        "             All:  20          \n"},
       {}},
  };
  for (const auto &c : cases) {
    // Puts the case's name into each failure message of this pass, including those raised inside
    // the builder.
    SCOPED_TRACE(c.name);
    // A new task for each case, so neither data nor the print level carries over.
    Ana a;
    c.build(a);
    const std::string text = a.analyze(c.level);
    if (c.exact) EXPECT_EQ(text, c.exact);
    for (const auto &s : c.present) EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n" << text;
    for (const auto &s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << "present: " << s << "\n" << text;
  }
}

// The counts must be stored even though level 0 prints no table of them.
TEST(AnalyzeProblem, ItemsSetAtLevelZero) {
  Ana a;
  small(a);
  // Making one of the three variables integer splits them into 1 integer and 2 continuous; the
  // bound counts are not affected.
  ASSERT_EQ(LRX_putvartype(a, 0, LRX_VAR_TYPE_INT), 0);
  a.analyze(0);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON), 2);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_LO), 1);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_RA), 1);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_UP), 0);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR), 3);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_FR), 1);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_UP), 1);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_INT), 1);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_CONT), 2);
  // An invalid stream prints nothing and still sets the items.
  Ana b;
  small(b);
  EXPECT_EQ(LRX_analyzeproblem(b, 7), 0);
  EXPECT_EQ(b.iinf(LRX_IINF_ANA_PRO_NUM_VAR_LO), 1);
  LRXtask_t none = nullptr;
  EXPECT_NE(LRX_analyzeproblem(none, LRX_STREAM_LOG), 0);
}

// A zero written into A is not counted in the magnitude table (it has no
// decimal exponent), and A cannot hold a non-finite entry (the task rejects
// it); the report goes through to its end.
TEST(AnalyzeProblem, StoredZeroLeftOut) {
  // A starts with 1 and 20 in column 0 and 5 in column 1; the 1 is then overwritten by zero, which
  // leaves 20 and 5 as the values to be reported.
  Ana a(2, 2);
  col(a, 0, {0, 1}, {1.0, 20.0});
  col(a, 1, {0}, {5.0});
  ASSERT_EQ(LRX_putaij(a, 0, 0, 0.0), 0);
  int32_t sub = 1;
  double inf = INFINITY;
  // The refused call must also leave column 1 as it was: the 5 still has to appear in the tables
  // below.
  EXPECT_NE(LRX_putacol(a, 1, 1, &sub, &inf), 0);
  // Taken before the analysis and compared after it: the count of 2 shows that the overwritten
  // entry no longer counts as a nonzero.
  int64_t nz = 0;
  ASSERT_EQ(LRX_getnumanz64(a, &nz), 0);
  const std::string text = a.analyze(3);
  EXPECT_NE(text.find("Frequency of |aij| values\n"
                      "        Interval   #|aij|       Rel.(%)     \n"
                      "     ]10^0,10^1]:  1            50.00       \n"
                      "     ]10^1,10^2]:  1            50.00       \n"
                      "             All:  2           \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("*** Done analyzing the problem"), std::string::npos);
  EXPECT_EQ(nz, 2);
  EXPECT_NE(text.find("       |Aij|:  2             5.0e+00       2.0e+01     \n"), std::string::npos) << text;
}

using lyraxtest::sweep;

TEST(AnalyzeProblem, FailingAllocatorSweep) {
  // The first function fills the task, the second is the call under test and hands back its result
  // code.
  sweep(
      [](LRXtask_t task) {
        small(task);
        // The new variables get the indices 3 and 4, and the cone covers just these two, so the
        // variables from small stay outside it.
        ASSERT_EQ(LRX_appendvars(task, 2), 0);
        ASSERT_EQ(LRX_appendconeseq(task, LRX_CT_QUAD, 0.0, 2, 3), 0);
        // Level 3 brings in the frequency tables too, so the code that builds them is part of the
        // sweep.
        ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_LOG_ANA_PRO, 3), 0);
      },
      [](LRXtask_t task) { return LRX_analyzeproblem(task, LRX_STREAM_LOG); });
}

// The decimal exponent: 0 for 1, above 1 the number of multiplications of 1
// by 10 until the product exceeds v, below 1 one minus the number of
// divisions of 1 by 10 while the value is still at least v.
int decexp(double v) {
  if (v == 1.0) return 0;
  int e = 0;
  if (v > 1.0) {
    double c = 1.0;
    while (c <= v) {
      c *= 10.0;
      e++;
    }
    return e;
  }
  double d = 1.0;
  while (d >= v) {
    d /= 10.0;
    e--;
  }
  return e + 1;
}

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
std::string line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char *fmt, ...) {
  // Longer results are cut to 511 characters by vsnprintf, so this suits single table lines and
  // short blocks, not whole reports. The return makes a string copy before the buffer goes away.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Label of length bin k, which holds the lengths from 2^(k-2)+1 to 2^(k-1): k = 3 gives [3,4], k =
// 4 gives [5,8], and from k = 16 the powers are written out, as in [2^14+1,2^15]. Needs k of at
// least 2, since a smaller one would shift by a negative count.
std::string label2(int k) {
  if (k < 16) return line("[%d,%d]", (1 << (k - 2)) + 1, 1 << (k - 1));
  return line("[2^%d+1,2^%d]", k - 2, k - 1);
}

// The expected table of lengths made from the lengths themselves.
std::string lengthtable(const char *title, const char *what, const std::vector<int> &len) {
  // Bin 0 is for empty rows or columns and bin 1 + c for lengths whose rounded-up base-2 logarithm
  // is c. The largest int needs c = 31 and so bin 32, which makes 33 bins enough.
  std::vector<long long> bins(33, 0);
  for (int n : len) {
    int k = 0;
    if (n > 0) {
      // Finds the smallest c with 2^c at least n: for n = 5 that is 3, so the length goes to bin
      // 4, labelled [5,8]; for n = 4 it is 2, so bin 3.
      int c = 0;
      while ((1LL << c) < n) c++;
      k = 1 + c;
    }
    bins[k]++;
  }
  std::string s = line("%s\n%16s   %-12s %-12s\n", title, "#Nzs", what, "Rel.(%)");
  for (int k = 0; k < 33; k++) {
    // Empty bins get no line. This also keeps the division below from being reached when len is
    // empty, as all bins are then zero.
    if (!bins[k]) continue;
    const double rel = 100.0 * bins[k] / (double)len.size();
    // The first three bins hold a single length each, equal to the bin number, so the number
    // itself is the label.
    if (k < 3)
      s += line("%16d:  %-12lld %-12.2f\n", k, bins[k], rel);
    else
      s += line("%16s:  %-12lld %-12.2f\n", label2(k).c_str(), bins[k], rel);
  }
  return s + line("%16s:  %-12lld\n", "All", (long long)len.size());
}


// One variable x with cost c and bound LO bl: a solution with x = 1 and
// slx = s has the primal objective c and the dual objective bl s.
void onevar(Ana &a, int whichsol, double c, double bl, double s, int solsta) {
  ASSERT_EQ(LRX_appendvars(a, 1), 0);
  ASSERT_EQ(LRX_putcj(a, 0, c), 0);
  ASSERT_EQ(LRX_putvarbound(a, 0, LRX_BK_LO, bl, INFINITY), 0);
  // There are no constraints or cones, so the single zeros passed for their arrays, and for the
  // values the test doesn't use, are mere placeholders.
  int32_t skx = LRX_SK_LOW, skc = 0, skn = 0;
  double xx = 1.0, slx = s, zero = 0.0;
  ASSERT_EQ(LRX_putsolution(a, whichsol, &skc, &skx, &skn, &zero, &xx, &zero, &zero, &zero, &slx, &zero, &zero), 0);
  // The statuses are set directly, after the solution is stored, so a test can pair the same
  // numbers with any status it wants reported.
  lyraxsol_setsolsta(a.task, whichsol, solsta);
  lyraxsol_setprosta(a.task, whichsol, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
}

// Returns only the text of this call and checks its result code against expect, so a test of a
// failing call can use it as well.
std::string analyzesol(Ana &a, int whichsol, int expect = 0) {
  a.out.clear();
  EXPECT_EQ(LRX_analyzesolution(a, LRX_STREAM_LOG, whichsol), expect);
  return a.out;
}

TEST(AnalyzeSolution, DualityGaps) {
  // The expected gaps fit |p - d| / max(1, min(|p|, |d|)). With p = 100 and d = 0.99 * 100 = 99
  // that is 1/99 = 1.01e-02, where dividing by 100 would print 1.00e-02. With p = 0.5 and d = 0.25
  // the divisor is held at 1, giving 2.50e-01.
  const struct {
    double c, bl, s;
    const char *gap;
  } cases[] = {{100.0, 0.99, 100.0, "  Relative duality gap          : 1.01e-02          \n"},
               {0.5, 0.5, 0.5, "  Relative duality gap          : 2.50e-01          \n"}};
  for (const auto &c : cases) {
    Ana a;
    onevar(a, LRX_SOL_BAS, c.c, c.bl, c.s, LRX_SOL_STA_OPTIMAL);
    const std::string t = analyzesol(a, LRX_SOL_BAS);
    EXPECT_NE(t.find(c.gap), std::string::npos) << t;
    EXPECT_NE(t.find("\n\nSolution analyser\n  Problem status                : PRIMAL_AND_DUAL_FEASIBLE\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Primal solution analysis.\n"), std::string::npos);
    EXPECT_NE(t.find("Dual solution analysis.\n"), std::string::npos);
    // The one status key stored, LRX_SK_LOW for the variable, must be counted here, with 0 for the
    // constraints.
    EXPECT_NE(t.find("  At lower                        0             1             1           \n"),
              std::string::npos)
        << t;
  }
}

TEST(AnalyzeSolution, CertificatesAndIntegerSolution) {
  {
    Ana a;
    // A certificate of primal infeasibility is made of dual values, so everything primal, both
    // objectives and the gap must be missing, while the dual analysis and its violation list
    // remain.
    onevar(a, LRX_SOL_BAS, 1.0, 0.0, 1.0, LRX_SOL_STA_PRIM_INFEAS_CER);
    ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_ANA_SOL_PRINT_VIOLATED, 1), 0);
    ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_ANA_SOL_BASIS, 0), 0);
    const std::string t = analyzesol(a, LRX_SOL_BAS);
    for (const char *no : {"Primal objective", "Dual objective", "duality gap", "Primal solution analysis",
                           "Large primal solution", "Basis matrix condition"})
      EXPECT_EQ(t.find(no), std::string::npos) << no << "\n" << t;
    EXPECT_NE(t.find("Dual solution analysis.\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Large primal infeasibility certificate violations.\n"), std::string::npos) << t;
  }
  {
    Ana a;
    // An integer solution has no dual part: the primal objective 3 * 1 and the primal lists are
    // shown, and nothing dual may appear.
    onevar(a, LRX_SOL_ITG, 3.0, 0.0, 0.0, LRX_SOL_STA_OPTIMAL);
    ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_ANA_SOL_PRINT_VIOLATED, 1), 0);
    const std::string t = analyzesol(a, LRX_SOL_ITG);
    EXPECT_NE(t.find("  Primal objective              : 3.0000000000e+00  \n"), std::string::npos) << t;
    EXPECT_NE(t.find("Primal solution analysis.\n"), std::string::npos);
    EXPECT_NE(t.find("Solution status key statistics"), std::string::npos);
    EXPECT_NE(t.find("Large primal solution violations.\n"), std::string::npos);
    for (const char *no : {"Dual objective", "Dual solution", "Large dual"})
      EXPECT_EQ(t.find(no), std::string::npos) << no << "\n" << t;
  }
  Ana a;
  // Has to come before onevar, while the task still holds no interior-point solution; the calls
  // after it then fail only for their bad stream or solution index.
  EXPECT_EQ(LRX_analyzesolution(a, LRX_STREAM_LOG, LRX_SOL_ITR), LRX_RES_ERR_UNDEF_SOLUTION);
  onevar(a, LRX_SOL_ITR, 1.0, 0.0, 1.0, LRX_SOL_STA_OPTIMAL);
  EXPECT_EQ(LRX_analyzesolution(a, 9, LRX_SOL_ITR), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(LRX_analyzesolution(a, LRX_STREAM_LOG, 3), LRX_RES_ERR_INVALID_WHICHSOL);
  // Hostile indices: one below and one past each range, and the extremes; nothing is printed.
  a.out.clear();
  for (int32_t bad : {-1, 3, INT32_MAX, INT32_MIN})
    EXPECT_EQ(LRX_analyzesolution(a, LRX_STREAM_LOG, bad), LRX_RES_ERR_INVALID_WHICHSOL) << bad;
  for (int32_t bad : {-1, 9, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(LRX_analyzesolution(a, bad, LRX_SOL_ITR), LRX_RES_ERR_INVALID_STREAM) << bad;
    EXPECT_EQ(LRX_analyzeproblem(a, bad), 0) << bad;  // the items are still set, nothing printed
  }
  EXPECT_EQ(a.out, "");
  LRXtask_t none = nullptr;
  EXPECT_NE(LRX_analyzesolution(none, LRX_STREAM_LOG, LRX_SOL_ITR), 0);
}

// Violations above the tolerance are listed, largest first; one equal to it
// is not. The maxima equal those of the solution information.
TEST(AnalyzeSolution, ViolationListAndMaxima) {
  // One row, x0 + x1 <= 10, with variable 2 in no row. The point has x0 + x1 = -0.5 + 20.5 = 20,
  // so the row is violated by 10, and the lower bounds of variables 0 and 2 by 0.5 and 0.75.
  Ana a(1, 3);
  col(a, 0, {0}, {1.0});
  col(a, 1, {0}, {1.0});
  ASSERT_EQ(LRX_putconbound(a, 0, LRX_BK_UP, -INFINITY, 10.0), 0);
  for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putvarbound(a, j, LRX_BK_LO, 0.0, INFINITY), 0);
  ASSERT_EQ(LRX_putvarname(a, 2, "zed"), 0);
  int32_t skc = LRX_SK_BAS, skx[3] = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS}, skn = 0;
  double xc = 20.0, xx[3] = {-0.5, 20.5, -0.75}, z[3] = {0, 0, 0};
  ASSERT_EQ(LRX_putsolution(a, LRX_SOL_BAS, &skc, skx, &skn, &xc, xx, z, z, z, z, z, z), 0);
  lyraxsol_setsolsta(a.task, LRX_SOL_BAS, LRX_SOL_STA_UNKNOWN);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_ANA_SOL_PRINT_VIOLATED, 1), 0);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_ANA_SOL_BASIS, 0), 0);
  // 0.5 and the values tested against it are exact in binary, so the violation of variable 0
  // equals the tolerance with no rounding to blur the comparison.
  ASSERT_EQ(LRX_putdouparam(a, LRX_DPAR_ANA_SOL_INFEAS_TOL, 0.5), 0);
  const std::string t = analyzesol(a, LRX_SOL_BAS);
  double pobj, pc, pv, pb, pk, pi, dobj, dc, dv, db, dk;
  ASSERT_EQ(LRX_getsolutioninfo(a, LRX_SOL_BAS, &pobj, &pc, &pv, &pb, &pk, &pi, &dobj, &dc, &dv, &db, &dk), 0);
  // Formats the maxima from LRX_getsolutioninfo just as the report prints them, so the two sources
  // must agree to the digits shown.
  EXPECT_NE(t.find(line("  %-30s: %-16.2e", "Constraints", pc)), std::string::npos) << t;
  EXPECT_NE(t.find(line("  %-30s: %-16.2e", "Variables", pv)), std::string::npos) << t;
  EXPECT_EQ(pv, 0.75);
  // The searches for variable 2 start from this heading, so a match can't come from the summary
  // before the list.
  const size_t vars = t.find("    Scalar variables\n");
  ASSERT_NE(vars, std::string::npos) << t;
  const size_t zed = t.find("zed", vars);
  EXPECT_NE(zed, std::string::npos) << t;
  EXPECT_NE(t.find("  2         7.50e-01    \n", vars), std::string::npos) << t;
  // Variable 0 sits exactly at the tolerance and must be absent from the whole text, not just from
  // one list.
  EXPECT_EQ(t.find("  0         5.00e-01"), std::string::npos) << t;
  EXPECT_NE(t.find("    Constraints\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  0         1.00e+01    \n"), std::string::npos) << t;
}

// The basis block shows the estimates of LRX_basiscond and their product;
// with LRX_IPAR_ANA_SOL_BASIS 0 there is none.
TEST(AnalyzeSolution, BasisCondition) {
  Ana a;
  small(a);
  // Variables 0 and 2 are basic and both constraints are not, which gives as many basic columns as
  // rows. These are the columns (1, 0) and (0, 3) of A.
  int32_t skc[2] = {LRX_SK_LOW, LRX_SK_UPR}, skx[3] = {LRX_SK_BAS, LRX_SK_LOW, LRX_SK_BAS}, skn = 0;
  // The values can all be zero, because the basis matrix depends only on the status keys and on A.
  double z[3] = {0, 0, 0};
  ASSERT_EQ(LRX_putsolution(a, LRX_SOL_BAS, skc, skx, &skn, z, z, z, z, z, z, z, z), 0);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_ANA_SOL_BASIS, 1), 0);
  std::string t = analyzesol(a, LRX_SOL_BAS);
  double nb = 0, ni = 0;
  ASSERT_EQ(LRX_basiscond(a, &nb, &ni), 0);
  EXPECT_NE(t.find(line("\n  Basis matrix condition number.\n    Estimated 1 norm            : %-12.2e\n"
                        "    Estimated 1 norm of inverse : %-12.2e\n    Estimated condition number  : %-12.2e\n\n\n",
                        nb, ni, nb * ni)),
            std::string::npos)
      << t;
  EXPECT_NEAR(nb * ni, 3.0, 1e-12);  // B = diag(1, 3): norms 3 and 1
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_ANA_SOL_BASIS, 0), 0);
  t = analyzesol(a, LRX_SOL_BAS);
  EXPECT_EQ(t.find("Basis matrix"), std::string::npos);
}

TEST(AnalyzeSolution, FailingAllocatorSweep) {
  sweep(
      [](LRXtask_t task) {
        small(task);
        // Here both constraints are basic and all variables sit at their lower key. The vector z
        // has 3 entries, enough for the 2 rows as well as the 3 columns, so it can serve for all
        // the value arrays.
        std::vector<int32_t> skc(2, LRX_SK_BAS), skx(3, LRX_SK_LOW), skn(1, 0);
        std::vector<double> z(3, 0.0);
        ASSERT_EQ(LRX_putsolution(task, LRX_SOL_BAS, skc.data(), skx.data(), skn.data(), z.data(), z.data(),
                                  z.data(), z.data(), z.data(), z.data(), z.data(), z.data()),
                  0);
        // Turns on both optional parts, the violation lists and the basis estimates, so that their
        // work is swept too.
        ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_ANA_SOL_PRINT_VIOLATED, 1), 0);
        ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_ANA_SOL_BASIS, 1), 0);
      },
      [](LRXtask_t task) { return LRX_analyzesolution(task, LRX_STREAM_LOG, LRX_SOL_BAS); });
}

// The parameter is the path of one problem file, so each problem becomes a test of its own.
class AnalyzeNetlib : public ::testing::TestWithParam<std::string> {};

TEST_P(AnalyzeNetlib, CountsMatchTheData) {
  if (GetParam().empty()) GTEST_SKIP() << "no Netlib data under ../shared/data/netlib";
  Ana a;
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
  ASSERT_EQ(LRX_readdata(a, GetParam().c_str()), 0);
  int32_t m = 0, n = 0;
  LRX_getnumcon(a, &m);
  LRX_getnumvar(a, &n);
  // The bound keys are used directly as indices, which relies on the five keys having the values 0
  // to 4.
  int con[5] = {0}, var[5] = {0};  // by key LO, UP, FX, FR, RA
  for (int i = 0; i < m; i++) {
    int32_t bk;
    double bl, bu;
    LRX_getconbound(a, i, &bk, &bl, &bu);
    con[bk]++;
  }
  for (int j = 0; j < n; j++) {
    int32_t bk;
    double bl, bu;
    LRX_getvarbound(a, j, &bk, &bl, &bu);
    var[bk]++;
  }
  std::vector<int> rowlen(m, 0), collen(n, 0);
  // Index 400 + e stands for decimal exponent e. Doubles reach from about 10^-324 to 10^308, so
  // the index stays well inside 0 to 799.
  std::vector<long long> dec(800, 0);
  long long total = 0;
  // A column has at most m entries. At least one element is kept, so that data() gives a usable
  // pointer even for a problem without rows.
  std::vector<int32_t> sub(m > 0 ? m : 1);
  std::vector<double> val(m > 0 ? m : 1);
  for (int j = 0; j < n; j++) {
    int32_t nz = 0;
    LRX_getacol(a, j, &nz, sub.data(), val.data());
    collen[j] = nz;
    for (int q = 0; q < nz; q++) {
      rowlen[sub[q]]++;
      const double v = std::fabs(val[q]);
      // Needed for more than matching the report: decexp would never return for zero or infinity.
      // Such an entry still counts in the row and column lengths.
      if (v == 0.0 || !std::isfinite(v)) continue;
      dec[400 + decexp(v)]++;
      total++;
    }
  }
  const std::string text = a.analyze(3);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON), m);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_LO), con[LRX_BK_LO]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_UP), con[LRX_BK_UP]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_EQ), con[LRX_BK_FX]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_FR), con[LRX_BK_FR]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_CON_RA), con[LRX_BK_RA]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR), n);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_LO), var[LRX_BK_LO]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_UP), var[LRX_BK_UP]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_EQ), var[LRX_BK_FX]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_FR), var[LRX_BK_FR]);
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_RA), var[LRX_BK_RA]);
  // Takes it that none of the problems has integer variables, so all n are continuous.
  EXPECT_EQ(a.iinf(LRX_IINF_ANA_PRO_NUM_VAR_CONT), n);
  const std::string rows = lengthtable("Frequency of row nzs", "#Rows", rowlen);
  const std::string cols = lengthtable("Frequency of column nzs", "#Cols", collen);
  std::string decs = line("Frequency of |aij| values\n%16s   %-12s %-12s\n", "Interval", "#|aij|", "Rel.(%)");
  // Undoes the offset of 400: 0.5 has exponent 0, is counted at b = 400 and gets the label
  // ]10^-1,10^0]. The shares are of total, the entries that were binned, and with none of them no
  // division takes place.
  for (int b = 0; b < 800; b++)
    if (dec[b])
      decs += line("%16s:  %-12lld %-12.2f\n", line("]10^%d,10^%d]", b - 401, b - 400).c_str(), dec[b],
                   100.0 * dec[b] / total);
  decs += line("%16s:  %-12lld\n", "All", total);
  // Each table is searched for as one block from title to All line, so a missing, extra or
  // misplaced row in the report makes the search fail.
  EXPECT_NE(text.find(rows), std::string::npos) << rows << "\n---\n" << text;
  EXPECT_NE(text.find(cols), std::string::npos) << cols;
  EXPECT_NE(text.find(decs), std::string::npos) << decs << "\n---\n" << text;
}

// When no files are found, one stand-alone entry keeps the suite at a single test, which then
// reports itself as skipped.
std::vector<std::string> netlibnames() {
  auto v = lyraxtest::netlibfiles();
  if (v.empty()) v.push_back("");
  return v;
}

INSTANTIATE_TEST_SUITE_P(Netlib, AnalyzeNetlib, ::testing::ValuesIn(netlibnames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string s = info.param;
                           // Without a slash find_last_of returns npos, and adding 1 wraps it to
                           // 0, so the whole string is kept.
                           s = s.substr(s.find_last_of('/') + 1);
                           // Cuts at the first dot, so two files that differ only after it would
                           // get the same test name, and gtest needs the names to be unique.
                           s = s.substr(0, s.find('.'));
                           std::string out;
                           // gtest accepts only letters, digits and underscores in a parameter
                           // name, so a file b-c.mps becomes b_c. The cast matters because isalnum
                           // is undefined for negative char values.
                           for (char ch : s) out += std::isalnum((unsigned char)ch) ? ch : '_';
                           return out.empty() ? std::string("none") : out;
                         });

}  // namespace
