// The conic reformulation workspace and its first kernels: growth of the
// arrays, the change-log records, small semidefinite and free variables, the
// quadratic, rotated quadratic, exponential and half-power cone kernels, the
// certificates they write, and their behaviour when memory runs out. The
// rewrites are checked against the cone definitions on random points: a point
// lies in the old cone exactly when it lies in the new one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mathext_expcone.h"
#include "optimize/conic.h"
#include "support/conicws.h"

using namespace lyraxtest;

namespace {

// Square root of two rounded to double. It scales the off-diagonal element of an order 2 matrix
// and links the rotated cone to the quadratic one.
const double kR2 = 1.4142135623730951;


// Log sink for the death tests: EXPECT_DEATH matches its pattern against stderr, so the fatal
// message has to be written there.
void tostderr(void *, const char *text) { fputs(text, stderr); }

// The quadratic cone is its own dual, so the primal margin also tests dual members; 1e-15 absorbs
// rounding.
bool inquaddual(const std::vector<double> &s) { return margin_quad(s) >= -1e-15; }

// ---------------------------------------------------------------------------
// Growth.

TEST(ConicGrowth, VariableAndTripletCapacities) {
  // One growth step: the counts and capacities before it, the n variables and m triplets asked
  // for, and the capacities wanted after it. A wantaij of 0 skips the triplet check.
  struct Case {
    int32_t numvar, maxvar, n;
    int64_t numaij, maxaij, m;
    int32_t wantvar;
    int64_t wantaij;
  };
  // The wanted values follow two rules, applied when the request does not fit. Variables grow to
  // the larger of twice the capacity and the need: 5 full plus 1 gives 10, but 2 full plus 4 gives
  // 6. Triplets grow to twice the need with a floor of 8: 10 used plus 3 gives 26, and 0 plus 1
  // gives 8. The last case fits and must keep both capacities.
  const Case cases[] = {
      {0, 0, 1, 0, 0, 0, 1, 0},     {5, 5, 1, 0, 0, 0, 10, 0},  {2, 2, 4, 0, 0, 0, 6, 0},
      {0, 0, 1, 0, 0, 1, 1, 8},     {1, 1, 1, 8, 8, 1, 2, 18},  {1, 1, 1, 10, 12, 3, 2, 26},
      {3, 8, 1, 4, 8, 2, 8, 8},
  };
  for (const Case &t : cases) {
    ConicDesc d;
    // Odd variables get a lower bound and even ones are fixed. So flag 0, the lower bound, is
    // expected on all of them and flag 2, fixed, on the even ones.
    for (int32_t j = 0; j < t.numvar; j++) d.vars.push_back(j % 2 ? lo(j) : fx(-j));
    for (int32_t j = 0; j < t.numvar; j++) d.c.push_back(10.0 + j);
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    conic_reform *w = ws.w;
    ASSERT_EQ(conic_growvars(w, t.maxvar - t.numvar, 0), 0);  // set the starting capacity
    ASSERT_EQ(w->maxnumvar, t.maxvar);
    // Triplet arrays of at least the case's capacity, filled in use with recognisable values.
    if (t.maxaij > 0) {
      ASSERT_EQ(conic_growvars(w, 0, t.maxaij), 0);
      ASSERT_GE(w->maxnumaij, t.numaij);
      // The values 0.5 * i differ per entry, so a triplet lost or moved by the reallocation shows
      // up below.
      for (int64_t i = 0; i < t.numaij; i++) w->aijsubi[i] = (int32_t)i, w->aijsubj[i] = 7, w->aijval[i] = 0.5 * i;
      w->numaij = t.numaij;
      w->maxnumaij = t.maxaij;  // pretend the capacity is exactly the case's
    }
    // Both entry points are covered: the reserve call stands for one new variable plus m triplets,
    // the grow call takes the number of variables as well.
    const int32_t st = t.n == 1 ? conic_reservevars(w, t.m) : conic_growvars(w, t.n, t.m);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(w->maxnumvar, t.wantvar) << t.numvar << " " << t.n;
    if (t.wantaij) EXPECT_EQ(w->maxnumaij, t.wantaij);
    // Growth may move the arrays, so costs, flags and triplets stored before it are read back.
    for (int32_t j = 0; j < t.numvar; j++) {
      EXPECT_EQ(w->c[j], 10.0 + j);
      EXPECT_EQ(ws.flag(j, 0), true);
      EXPECT_EQ(ws.flag(j, 2), j % 2 == 0);
    }
    for (int64_t i = 0; i < t.numaij; i++) EXPECT_EQ(w->aijval[i], 0.5 * i);
  }
  // The three-variable form.
  ConicDesc d;
  d.vars = {fr(), fr()};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_growvars3(ws.w, 0), 0);
  // Two variables plus three need 5, which is more than twice the old capacity of 2.
  EXPECT_EQ(ws.w->maxnumvar, 5);
}

TEST(ConicGrowth, ConeArraysKeepAppendedConesAndExpressionTerms) {
  ConicDesc d;
  d.vars = {fr(), fr(), fr()};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  // A task without cones gets room for one appended cone with three slots.
  ASSERT_EQ(conic_reservecones(w, 1, 3, 3, 3), 0);
  EXPECT_GE(w->maxnumcone, 2);
  EXPECT_GE(w->maxnumnewslot, 3);
  // The cone record takes over this pointer rather than a copy: the test does not free the array
  // and later expects the same address back.
  double *alpha = w->mathenv->allocdbl(w->mathenv, __FILE__, __LINE__, 2);
  alpha[0] = 0.3, alpha[1] = 0.7;
  const int32_t sub[2] = {0, 2};
  const double val[2] = {2.0, -1.0};
  int64_t e[3];
  // The last two arguments are the constant and the scale, so this is 2 x0 - x2 + 1.5 with scale
  // 1, and the next one is -3 times 2 x0.
  e[0] = conic_appendexpr(w, 2, sub, val, 1.5, 1.0);
  e[1] = conic_appendexpr(w, 1, sub, val, 0.0, -3.0);
  // Expression 0 stands for the constant one, which is why the third member evaluates to 1.0
  // below.
  e[2] = 0;
  conic_appendpowcone(w, 3, 2, alpha, e);
  ASSERT_EQ(conic_reservecones(w, 1, 1, 0, 0), 0);
  conic_appendcone(w, CONE_GREATER_THAN, 1, e);
  conic_getcone(w, 2)->value = 2.75;
  // Grow everything well past the capacities.
  ASSERT_EQ(conic_reservecones(w, 10, 40, 40, 40), 0);
  // The records are looked up again by index after the growth; a pointer taken before it could
  // refer to the old array.
  EXPECT_EQ(conic_getcone(w, 1)->alpha, alpha);
  EXPECT_EQ(conic_getcone(w, 1)->numalpha, 2);
  EXPECT_EQ(conic_getcone(w, 1)->size, 3);
  EXPECT_EQ(conic_getcone(w, 2)->value, 2.75);
  EXPECT_EQ(conic_getcone(w, 2)->type, CONE_GREATER_THAN);
  EXPECT_EQ(ws.exprs(1), (std::vector<int64_t>{e[0], e[1], 0}));
  std::vector<double> x = {1.0, 10.0, 100.0};
  // At x = (1, 10, 100) the first member is 2 - 100 + 1.5 = -96.5 and the second -3 * 2 = -6.
  // Comparing values also proves that the term arrays were carried over.
  EXPECT_EQ(ws.members(1, x), (std::vector<double>{2.0 - 100.0 + 1.5, -6.0, 1.0}));
  EXPECT_FALSE(ws.removed(1));
  EXPECT_FALSE(ws.removed(2));
}

// ---------------------------------------------------------------------------
// Change-log records: the reserved sizes and a write/read round trip of every type.

TEST(ConicChangeLog, RecordSizesAndRoundTripOfEveryType) {
  // With four members the record holds the type, two indices, four positions, four scales as
  // doubles and two counts: 4 + 8 + 16 + 32 + 8 = 68 bytes.
  EXPECT_EQ(conic_chgrecsize(CHG_QUADRATIC_REDUCED, 4), 68);
  EXPECT_EQ(conic_chgrecsize(CHG_ROTATED_QUADRATIC_ONLY_TWO_LOWER, 0), 16);
  EXPECT_EQ(conic_chgrecsize(CHG_EQUAL_ZERO_REMOVED, 0), 30);
  // These three numbers are not record types. They are answered with -1, and the layout table
  // below leaves them out.
  for (int32_t t : {24, 30, 33}) EXPECT_EQ(conic_chgrecsize(t, 0), -1);
  // Field layouts: i int32, h int16, d double; 'I'/'D' repeat d times; 'L' an
  // int32 count followed by that many int32 values.
  struct Layout {
    int32_t type;
    const char *fields;
    int32_t written;  // bytes written for d = 3 (type 0: lists of 2, 1 and 3)
  };
  // The byte counts include the leading type. Type 2 gives 4 + 8 + 12 + 24 + 8 = 56; type 0 gives
  // 4 + 4 + 3 * 4 for the list counts + 6 * 4 for the entries = 44.
  const Layout layouts[] = {
      {0, "iLLL", 44},   {1, "i", 8},     {2, "iiIDii", 56}, {3, "iiIDii", 56}, {4, "iiidd", 32},
      {5, "ii", 12},     {6, "ii", 12},   {7, "ii", 12},     {8, "iiiD", 40},   {9, "iii", 16},
      {10, "iiiD", 40},  {11, "ii", 12},  {12, "iii", 16},   {13, "idd", 24},   {14, "idd", 24},
      {15, "ii", 12},    {16, "id", 16},  {17, "id", 16},    {18, "iihdd", 30}, {19, "i", 8},
      {20, "iihd", 22},  {21, "i", 8},    {22, "iihdd", 30}, {23, "iihd", 22},  {25, "i", 8},
      {26, "ii", 12},    {27, "ii", 12},  {28, "iii", 16},   {29, "ii", 12},    {31, "iiidd", 32},
      {32, "iidd", 28},  {34, "ii", 12},  {35, "iii", 16},
  };
  ConicDesc desc;
  ConicWs ws(desc);
  ASSERT_EQ(ws.build(), 0);
  const int32_t d = 3, lists[3] = {2, 1, 3};
  // Type, field and repetition each have their own digits, so a value read from the wrong place is
  // recognisable: type 2, field 2, repetition 1 gives 2021.
  auto value = [](int32_t type, int32_t f, int32_t r) { return 1000 * type + 10 * f + r; };
  for (const Layout &l : layouts) {
    std::vector<unsigned char> bytes;
    // Fields are packed without padding, so a double may start at an offset that is not a multiple
    // of 8, for instance right after an int16.
    auto put = [&](const void *p, size_t n) {
      const unsigned char *c = static_cast<const unsigned char *>(p);
      bytes.insert(bytes.end(), c, c + n);
    };
    put(&l.type, 4);
    int32_t nl = 0;
    for (int32_t f = 0; l.fields[f]; f++) {
      const char k = l.fields[f];
      const int32_t reps = (k == 'I' || k == 'D') ? d : 1;
      if (k == 'L') {
        const int32_t n = lists[nl++];
        put(&n, 4);
        for (int32_t r = 0; r < n; r++) {
          const int32_t v = value(l.type, f, r);
          put(&v, 4);
        }
        continue;
      }
      for (int32_t r = 0; r < reps; r++) {
        if (k == 'i' || k == 'I') {
          const int32_t v = value(l.type, f, r);
          put(&v, 4);
        } else if (k == 'h') {
          const int16_t v = (int16_t)(2 + 4 * r + f);
          put(&v, 2);
        } else {
          // A quarter is exact in binary, so the values can be compared for equality after the
          // round trip.
          const double v = value(l.type, f, r) + 0.25;
          put(&v, 8);
        }
      }
    }
    ASSERT_EQ((int32_t)bytes.size(), l.written) << l.type;
    // For type 0 the size depends on the total number of list entries, 2 + 1 + 3 = 6, and not on a
    // dimension.
    const int64_t reserved = conic_chgrecsize(l.type, l.type == 0 ? 6 : d);
    // Types 11 and 19 reserve more bytes than they write, so the reservation is an upper bound and
    // only the given length counts as data.
    if (l.type == 11 || l.type == 19)
      EXPECT_GT(reserved, l.written);
    else
      EXPECT_EQ(reserved, l.written) << l.type;
    const void *data[1] = {bytes.data()};
    const int64_t len[1] = {(int64_t)bytes.size()};
    ASSERT_EQ(conic_writechg(ws.w, reserved, 1, data, len), 0);
  }
  // Read back last record first, field by field.
  const int64_t n = chg_count(ws.w->chglog);
  ASSERT_EQ(n, (int64_t)(sizeof layouts / sizeof layouts[0]));
  // Going backwards shows that a record can be found by its index without reading those before it.
  // It also checks that the boundaries hold although the records differ in length.
  for (int64_t idx = n - 1; idx >= 0; idx--) {
    const Layout &l = layouts[idx];
    ChgReader r(ws.w->chglog, idx);
    EXPECT_EQ(r.i32(), l.type);
    int32_t nl = 0;
    for (int32_t f = 0; l.fields[f]; f++) {
      const char k = l.fields[f];
      if (k == 'L') {
        // The stored count tells the reader how many integers follow, so it has to be consumed
        // before the entries.
        const int32_t cnt = r.i32();
        EXPECT_EQ(cnt, lists[nl++]);
        for (int32_t q = 0; q < cnt; q++) EXPECT_EQ(r.i32(), value(l.type, f, q));
        continue;
      }
      const int32_t reps = (k == 'I' || k == 'D') ? d : 1;
      for (int32_t q = 0; q < reps; q++) {
        if (k == 'i' || k == 'I')
          EXPECT_EQ(r.i32(), value(l.type, f, q)) << l.type;
        else if (k == 'h')
          EXPECT_EQ(r.i16(), 2 + 4 * q + f);
        else
          EXPECT_EQ(r.f64(), value(l.type, f, q) + 0.25);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Small semidefinite variables and free variables.

TEST(ConicSmallBarvar, OneByOneBecomesNonnegativeVariable) {
  ConicDesc d;
  d.rows = {fx(0), fx(0), fx(0), fx(0)};
  d.vars = {fr()};
  // The matrix variable has cost 3 and entries in rows 0, 2 and 3. Row 1 has none, so the row
  // numbers written out must be taken from the data and not simply counted up.
  d.barvars = {ConicBarvar{1, {{0, 0, 3.0}}, {{0, {{0, 0, 2.0}}}, {2, {{0, 0, -1.0}}}, {3, {{0, 0, 4.0}}}}}};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  // A matrix of order 1 is semidefinite exactly when its single element is nonnegative, so a
  // scalar with lower bound 0 replaces it, and cost and row entries carry over unscaled.
  ASSERT_EQ(conic_smallbarvar(w, 0), 0);
  ASSERT_EQ(w->numvar, 2);
  EXPECT_EQ(w->c[1], 3.0);
  EXPECT_TRUE(ws.flag(1, 0));
  EXPECT_FALSE(ws.flag(1, 1));
  EXPECT_FALSE(ws.flag(1, 2));
  EXPECT_EQ(w->blx[1], 0.0);
  ASSERT_EQ(w->numaij, 3);
  const int32_t rows[3] = {0, 2, 3};
  const double vals[3] = {2.0, -1.0, 4.0};
  for (int32_t t = 0; t < 3; t++) {
    EXPECT_EQ(w->aijsubi[t], rows[t]);
    EXPECT_EQ(w->aijsubj[t], 1);
    EXPECT_EQ(w->aijval[t], vals[t]);
  }
  // The bit marks the matrix variable as replaced; the record below names it together with the
  // scalar that took its place.
  EXPECT_TRUE(bitvec_test(w->barvarflags, 0));
  ASSERT_EQ(chg_count(w->chglog), 1);
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_BARVAR1_TO_VARIABLE);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.i32(), 1);
}

TEST(ConicSmallBarvar, TwoByTwoBecomesRotatedCone) {
  ConicDesc d;
  d.rows = {fx(0), fx(0)};
  d.barvars = {ConicBarvar{3, {{0, 0, 1.0}}, {}},
               ConicBarvar{2, {{0, 0, 1.0}, {1, 0, 0.5}, {1, 1, 2.0}}, {{1, {{1, 0, 1.0}}}}}};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  ASSERT_EQ(conic_smallbarvar(w, 0), 0);  // order 3: nothing
  EXPECT_EQ(w->numvar, 0);
  EXPECT_EQ(chg_count(w->chglog), 0);
  ASSERT_EQ(conic_smallbarvar(w, 1), 0);
  // The new variables are x11, x22 and sqrt(2) x21. Then x21^2 <= x11 x22 becomes 2 y0 y1 >= y2^2,
  // which is the rotated cone.
  ASSERT_EQ(w->numvar, 3);
  EXPECT_EQ(w->c[0], 1.0);
  EXPECT_EQ(w->c[1], 2.0);
  // An off-diagonal element counts twice in the inner product: 2 * 0.5 * x21 = 0.5 * sqrt(2) * y2.
  // In the same way the row entry 1.0 becomes sqrt(2).
  EXPECT_EQ(w->c[2], 0.7071067811865476);
  ASSERT_EQ(w->numaij, 1);
  EXPECT_EQ(w->aijsubi[0], 1);
  EXPECT_EQ(w->aijsubj[0], 2);
  EXPECT_EQ(w->aijval[0], 1.4142135623730951);
  // The three variables stay without bounds, because the cone itself already forces x11 and x22 to
  // be nonnegative.
  for (int32_t j = 0; j < 3; j++)
    for (int32_t f = 0; f < 3; f++) EXPECT_FALSE(ws.flag(j, f));
  ASSERT_EQ(w->numcone, 1);
  EXPECT_EQ(conic_getcone(w, 0)->type, CONE_ROTATED_QUADRATIC);
  EXPECT_EQ(ws.members(0, {5.0, 6.0, 7.0}), (std::vector<double>{5.0, 6.0, 7.0}));
  EXPECT_TRUE(bitvec_test(w->barvarflags, 1));
  EXPECT_FALSE(bitvec_test(w->barvarflags, 0));
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_BARVAR2_TO_ROTATED_QUADRATIC);
  EXPECT_EQ(r.i32(), 1);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.i32(), 0);
}

// Same set: X is positive semidefinite exactly when its image lies in the
// rotated cone, and the rows and the objective see the same values.
TEST(ConicSmallBarvar, TwoByTwoSameSetAndSameInnerProducts) {
  std::mt19937 rng(55);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  ConicDesc d;
  d.rows = {fx(0), fx(0), fx(0)};
  // Elements come in different orders and some are missing, so the kernel cannot rely on a full or
  // sorted triangle.
  std::vector<std::vector<ConicBarElem>> A = {{{0, 0, u(rng)}, {1, 0, u(rng)}, {1, 1, u(rng)}},
                                              {{1, 0, u(rng)}},
                                              {{1, 1, u(rng)}, {0, 0, u(rng)}}};
  const std::vector<ConicBarElem> C = {{1, 0, u(rng)}, {0, 0, u(rng)}};
  d.barvars = {ConicBarvar{2, C, {{0, A[0]}, {1, A[1]}, {2, A[2]}}}};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_smallbarvar(ws.w, 0), 0);
  conic_reform *w = ws.w;
  auto trace = [](const std::vector<ConicBarElem> &M, double x11, double x21, double x22) {
    double s = 0.0;
    // Only the lower triangle is stored, so an off-diagonal element contributes twice to the inner
    // product with a symmetric matrix.
    for (const auto &e : M) s += e.r == e.c ? e.v * (e.r == 0 ? x11 : x22) : 2.0 * e.v * x21;
    return s;
  };
  int32_t inside = 0, outside = 0;
  for (int32_t p = 0; p < 10000; p++) {
    double x11 = u(rng), x22 = u(rng), x21 = u(rng);
    if (p % 3 == 0) {  // on the boundary up to 1e-9: x21^2 = x11 x22 (1 + eps)
      // The diagonal is made nonnegative first, so the square root is defined and the point lies
      // near the boundary of the cone.
      x11 = std::fabs(x11), x22 = std::fabs(x22);
      x21 = std::copysign(std::sqrt(x11 * x22 * (1.0 + 1e-9 * u(rng))), u(rng));
    }
    const std::vector<double> y = {x11, x22, kR2 * x21};
    const double mold = margin_psd2(x11, x21, x22), mnew = margin_rquad(ws.members(0, y));
    // Within 1e-12 of the boundary rounding alone decides the sign of a margin, so such points are
    // not compared.
    if (std::fabs(mold) > 1e-12 && std::fabs(mnew) > 1e-12) {
      EXPECT_EQ(mold >= 0.0, mnew >= 0.0) << x11 << " " << x21 << " " << x22;
    }
    (mold >= 0 ? inside : outside)++;
    // The inner products are linear in the point, so a hundred samples are enough; the membership
    // test uses them all.
    if (p < 100) {
      std::vector<double> rowv(3, 0.0);
      for (int64_t t = 0; t < w->numaij; t++) rowv[(size_t)w->aijsubi[t]] += w->aijval[t] * y[(size_t)w->aijsubj[t]];
      for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(rowv[(size_t)i], trace(A[(size_t)i], x11, x21, x22), 1e-13);
      EXPECT_NEAR(w->c[0] * y[0] + w->c[1] * y[1] + w->c[2] * y[2], trace(C, x11, x21, x22), 1e-13);
    }
  }
  // Both counters must be large, otherwise the equivalence could pass with points from one side
  // alone.
  EXPECT_GT(inside, 1000);
  EXPECT_GT(outside, 1000);
}

TEST(ConicFreeVars, GatheredUnderNewVariableInOneQuadraticCone) {
  ConicDesc d;
  d.vars = {fr(), lo(0), fr(), fr()};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  const int32_t vars[3] = {0, 2, 3};
  // Variable 1 has a lower bound and is left out, so the index list has a gap. The new variable 4
  // becomes the head over x0, x2 and x3.
  ASSERT_EQ(conic_freevarstoquad(w, 3, vars), 0);
  ASSERT_EQ(w->numvar, 5);
  ASSERT_EQ(w->numcone, 1);
  EXPECT_EQ(conic_getcone(w, 0)->type, CONE_QUADRATIC);
  EXPECT_EQ(conic_getcone(w, 0)->size, 4);
  // The head needs no explicit bound, since the cone forces it to be at least the norm of the
  // tail. Its zero cost leaves the objective as it was.
  for (int32_t f = 0; f < 3; f++) EXPECT_FALSE(ws.flag(4, f));
  EXPECT_EQ(w->c[4], 0.0);
  EXPECT_EQ(w->numaij, 0);
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_FREE_VARIABLES_TO_QUADRATIC);
  EXPECT_EQ(r.i32(), 4);
  EXPECT_EQ(r.i32(), 0);
  // Any point with t = ||free variables|| lies inside; slightly less lies outside.
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0.0, 3.0);
  for (int32_t p = 0; p < 10000; p++) {
    std::vector<double> x = {g(rng), g(rng), g(rng), g(rng), 0.0};
    // This is the smallest head that covers the free variables, so any values they take can be
    // completed to a feasible point. x1 is random too but must play no part.
    x[4] = std::sqrt(x[0] * x[0] + x[2] * x[2] + x[3] * x[3]);
    const std::vector<double> m = ws.members(0, x);
    EXPECT_EQ(m[0], x[4]);
    EXPECT_GE(margin_quad(m), -1e-15);
    // Shrinking the head by one part in 1e9 must leave the cone, which shows that the tail
    // contains the whole norm.
    x[4] *= 1.0 - 1e-9;
    EXPECT_LT(margin_quad(ws.members(0, x)), 0.0);
  }
}

// ---------------------------------------------------------------------------
// Quadratic and rotated quadratic kernels: the worked cases.

TEST(ConicQuadKernel, MergesConstantsInFixedOrder) {
  ConicDesc d;
  d.vars = {lo(0), fr(), fx(0), fx(3)};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2), cvar(3)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  // The constants 0 and 3 merge into sqrt(0 + 9) = 3, placed after the free member. The old cone
  // is only marked as removed and a new one is appended, so indices already in the log stay valid.
  ASSERT_EQ(conic_normalizequad(w, 0), 0);
  ASSERT_EQ(w->numcone, 2);
  EXPECT_TRUE(ws.removed(0));
  EXPECT_EQ(conic_getcone(w, 1)->type, CONE_QUADRATIC);
  EXPECT_EQ(ws.members(1, {7.0, 8.0, 0.0, 3.0}), (std::vector<double>{7.0, 8.0, 3.0}));
  ASSERT_EQ(chg_count(w->chglog), 1);
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_QUADRATIC_REDUCED);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.i32(), 1);
  // Old positions in their new order: the nonzero constant at position 3 comes before the zero one
  // at position 2.
  for (int32_t p : {0, 1, 3, 2}) EXPECT_EQ(r.i32(), p);
  for (int32_t p = 0; p < 4; p++) EXPECT_EQ(r.f64(), 1.0);
  EXPECT_EQ(r.i32(), 2);
  EXPECT_EQ(r.i32(), 1);
  // The new cone is in final order: a second visit changes nothing.
  ASSERT_EQ(conic_normalizequad(w, 1), 0);
  EXPECT_EQ(w->numcone, 2);
  EXPECT_EQ(chg_count(w->chglog), 1);
}

TEST(ConicQuadKernel, TailBoundedAboveIsNegated) {
  ConicDesc d;
  d.vars = {lo(0), up(4)};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1, 1.0, 2.5)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  // The tail enters the cone only through its norm, so x1 + 2.5 with x1 <= 4 may be replaced by
  // -x1 - 2.5, which is bounded below.
  ASSERT_EQ(conic_normalizequad(w, 0), 0);
  ASSERT_EQ(w->numcone, 2);
  const std::vector<int64_t> e = ws.exprs(1);
  const int32_t *sub;
  const double *val;
  double cst;
  ASSERT_EQ(conic_getexpr(w, e[1], &sub, &val, &cst), 1);
  EXPECT_EQ(sub[0], 1);
  EXPECT_EQ(val[0], -1.0);
  EXPECT_EQ(cst, -2.5);
  EXPECT_EQ(e[0], ws.exprs(0)[0]);  // scale 1 keeps the expression itself
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_QUADRATIC_REDUCED);
  // Skips the old cone, the new cone and the two positions, to get to the scales.
  r.i32(), r.i32(), r.i32(), r.i32();
  EXPECT_EQ(r.f64(), 1.0);
  EXPECT_EQ(r.f64(), -1.0);
}

TEST(ConicQuadKernel, HeadWithOnlyUpperBoundGetsImpliedLower) {
  struct Case {
    // Member coefficient, member constant and the lower bound they imply for the variable.
    double a, c, wantlower;
  };
  // Member a*x0 + c >= 0 with x0 <= 9: x0 >= -c/a.
  for (const Case &t : {Case{1.0, 0.0, 0.0}, Case{2.0, 3.0, -1.5}, Case{0.5, -1.0, 2.0}}) {
    ConicDesc d;
    d.vars = {up(9), fr(), fr()};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0, t.a, t.c), cvar(1), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    conic_reform *w = ws.w;
    ASSERT_EQ(conic_normalizequad(w, 0), 0);
    EXPECT_TRUE(ws.flag(0, 0));
    EXPECT_TRUE(ws.flag(0, 1));
    // The head of a quadratic cone is nonnegative: 2 x0 + 3 >= 0 gives x0 >= -1.5, and 0.5 x0 - 1
    // >= 0 gives x0 >= 2.
    EXPECT_EQ(w->blx[0], t.wantlower);
    // With c = 0 the quotient -c/a is negative zero, while the stored bound must be a positive
    // one. EXPECT_EQ cannot tell the two apart.
    if (t.wantlower == 0.0) EXPECT_FALSE(std::signbit(w->blx[0]));
    EXPECT_EQ(w->bux[0], 9.0);
    EXPECT_EQ(w->numcone, 1);  // already in final order otherwise
    ASSERT_EQ(chg_count(w->chglog), 1);
    ChgReader r(w->chglog, 0);
    EXPECT_EQ(r.i32(), CHG_CONE_IMPLIED_LOWER);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 0);
    // Coefficient and constant go into the record along with the indices, since the bound was
    // derived from both.
    EXPECT_EQ(r.f64(), t.a);
    EXPECT_EQ(r.f64(), t.c);
  }
}

TEST(ConicQuadKernel, FinalOrderUnchangedAndEmptyConeRemoved) {
  ConicDesc d;
  d.vars = {lo(0), lo(-1), fr(), fx(2)};
  // The first cone already has the final order: head, bounded below, free, fixed. The second has
  // no members and the third has its tail in the wrong order.
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2), cvar(3)}), cone(CONE_QUADRATIC, {}),
             cone(CONE_QUADRATIC, {cvar(0), cvar(2), cvar(1, 2.0)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  ASSERT_EQ(conic_normalizequad(w, 0), 0);
  EXPECT_EQ(w->numcone, 3);
  EXPECT_FALSE(ws.removed(0));
  EXPECT_EQ(chg_count(w->chglog), 0);
  // A cone without members restricts nothing, so it is removed with one record and no replacement.
  ASSERT_EQ(conic_normalizequad(w, 1), 0);
  EXPECT_TRUE(ws.removed(1));
  ASSERT_EQ(chg_count(w->chglog), 1);
  {
    ChgReader r(w->chglog, 0);
    EXPECT_EQ(r.i32(), CHG_CONE_REMOVED);
    EXPECT_EQ(r.i32(), 1);
  }
  // Bounded below before free: (x0, x2, 2 x1) becomes (x0, 2 x1, x2).
  ASSERT_EQ(conic_normalizequad(w, 2), 0);
  // The replacement is appended after the three original cones and so has index 3.
  ASSERT_EQ(w->numcone, 4);
  EXPECT_EQ(ws.members(3, {1.0, 2.0, 3.0, 2.0}), (std::vector<double>{1.0, 4.0, 3.0}));
}

TEST(ConicRquadKernel, TwoConstantHeadsBecomeQuadraticCone) {
  ConicDesc d;
  d.vars = {fx(2), fx(8), fr()};
  d.cones = {cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  // With heads a = 2 and b = 8 the condition is 2ab = 32 >= x2^2. As a quadratic cone this is head
  // (a + b)/sqrt(2) and an extra tail member (a - b)/sqrt(2): 50 - 18 = 32.
  ASSERT_EQ(conic_normalizerquad(w, 0), 0);
  ASSERT_EQ(w->numcone, 2);
  EXPECT_TRUE(ws.removed(0));
  EXPECT_EQ(conic_getcone(w, 1)->type, CONE_QUADRATIC);
  const std::vector<double> m = ws.members(1, {2.0, 8.0, 1.25});
  EXPECT_EQ(m, (std::vector<double>{10.0 / kR2, 1.25, -6.0 / kR2}));
  // The tail member keeps its expression index; only the two constants need new ones.
  EXPECT_EQ(ws.exprs(1)[1], ws.exprs(0)[2]);
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_ROTATED_QUADRATIC_TO_QUADRATIC);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.i32(), 1);
}

TEST(ConicRquadKernel, RebuildOrdersHeadsAndTail) {
  // (x0 free, x1 >= 0; x2 fixed at 0, x3 <= 1): heads bounded below first, the
  // tail member bounded above negated, the zero constant dropped.
  ConicDesc d;
  d.vars = {fr(), lo(0), fx(0), up(1)};
  d.cones = {cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1), cvar(2), cvar(3)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  ASSERT_EQ(conic_normalizerquad(w, 0), 0);
  ASSERT_EQ(w->numcone, 2);
  EXPECT_EQ(conic_getcone(w, 1)->type, CONE_ROTATED_QUADRATIC);
  // Evaluating at x = (2, 3, 0, -4) gives x1 = 3, x0 = 2 and -x3 = 4, which confirms swap, sign
  // and dropped zero together.
  EXPECT_EQ(ws.members(1, {2.0, 3.0, 0.0, -4.0}), (std::vector<double>{3.0, 2.0, 4.0}));
  ASSERT_EQ(chg_count(w->chglog), 1);
  {
    ChgReader r(w->chglog, 0);
    EXPECT_EQ(r.i32(), CHG_ROTATED_QUADRATIC_REDUCED);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 1);
    // The positions refer to the old cone and the scales below are in this new order, so the -1
    // belongs to old position 3.
    for (int32_t p : {1, 0, 3, 2}) EXPECT_EQ(r.i32(), p);
    for (double s : {1.0, 1.0, -1.0, 1.0}) EXPECT_EQ(r.f64(), s);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
  }
  // A second visit of the rebuilt cone changes nothing.
  ASSERT_EQ(conic_normalizerquad(w, 1), 0);
  EXPECT_EQ(w->numcone, 2);
  EXPECT_EQ(chg_count(w->chglog), 1);
}

TEST(ConicWorkspaceDeathTest, ExpressionIndexOutOfRangeIsFatal) {
  ConicDesc d;
  d.vars = {fr()};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0)})};
  // The statement runs in a child process that is expected to die, so the workspace and its stderr
  // sink are both set up inside it. The message shows the index asked for and the number of
  // expressions.
  EXPECT_DEATH(
      {
        ConicWs ws(d);
        sysenv_addsink(ws.sys, 0, nullptr, tostderr);
        ws.build();
        const int32_t *sub;
        const double *val;
        double c;
        conic_getexpr(ws.w, 1, &sub, &val, &c);
      },
      "i: 1 < 1");
}

// The two faults: all-constant cones outside the cone prove infeasibility
// (a certificate, not a stop); a rotated cone over constants is tested.
TEST(ConicConstantCones, InfeasibleConstantConesGiveCertificates) {
  {
    ConicDesc d;
    d.vars = {fx(3), fx(4), fx(0), fr()};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    // The head 3 is smaller than the norm 4 of the constant tail, so no point satisfies the cone.
    // The call still returns 0, because proving infeasibility is a result and not an error.
    ASSERT_EQ(conic_normalizequad(ws.w, 0), 0);
    EXPECT_EQ(ws.w->skn[0], 8);
    // The cone must stay, because the certificate's dual values are attached to its members.
    EXPECT_FALSE(ws.removed(0));
    expect_certificate(ws, 0, inquaddual);
    EXPECT_EQ(ws.w->skx[3], 0);
  }
  {
    ConicDesc d;
    d.vars = {fx(1), fx(1), fx(3)};
    d.cones = {cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    // Here 2 * 1 * 1 = 2 is less than 3^2 = 9. No replacement cone may be appended when a
    // certificate is written.
    ASSERT_EQ(conic_normalizerquad(ws.w, 0), 0);
    EXPECT_EQ(ws.w->numcone, 1);
    expect_certificate(ws, 0, [](const std::vector<double> &s) { return margin_rquad(s) >= -1e-15; });
  }
  // Feasible constant cones are removed with one record.
  const std::vector<std::pair<int32_t, std::vector<double>>> feasible = {
      {CONE_ROTATED_QUADRATIC, {1, 2, 2}}, {CONE_QUADRATIC, {5, 3, 4}}, {CONE_QUADRATIC, {5, 3, 4 + 1e-9}}};
  for (const auto &f : feasible) {
    ConicDesc d;
    std::vector<ConicMember> m;
    for (size_t i = 0; i < f.second.size(); i++) d.vars.push_back(fx(f.second[i])), m.push_back(cvar((int32_t)i));
    d.cones = {cone(f.first, m)};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(f.first == CONE_QUADRATIC ? conic_normalizequad(ws.w, 0) : conic_normalizerquad(ws.w, 0), 0);
    EXPECT_TRUE(ws.removed(0));
    EXPECT_EQ(ws.w->prosta, 0);
    EXPECT_EQ(ws.w->numcone, 1);
    ASSERT_EQ(chg_count(ws.w->chglog), 1);
    EXPECT_EQ(chg_type(ws.w->chglog, 0), CHG_CONE_REMOVED);
  }
}

TEST(ConicQuadKernelDeathTest, SingletonStops) {
  ConicDesc d;
  d.vars = {fr(), fx(1), fx(2)};
  // Once the constants 1 and 2 are merged, the head is the only member that varies. The message
  // gives the cone index and the original size 3.
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  EXPECT_DEATH(
      {
        ConicWs ws(d);
        sysenv_addsink(ws.sys, 0, nullptr, tostderr);
        ws.build();
        conic_normalizequad(ws.w, 0);
      },
      "Singleton in normalize quadratic k: 0 d: 3");
}

// ---------------------------------------------------------------------------
// Exponential and half-power kernels, the own solution.

bool inexpdual(const std::vector<double> &s) {
  // K* = {(u, v, w): u > 0, w < 0, -w exp(v / w) <= e u} plus {u >= 0, v >= 0, w = 0}.
  const double u = s[0], v = s[1], w = s[2];
  // The face w = 0 is handled first, because v / w is undefined there.
  if (w == 0.0) return u >= 0.0 && v >= 0.0;
  if (w > 0.0 || u < 0.0) return false;
  // The slack is relative for large members and absolute near zero. For (1, 0, -1) the test reads
  // 1 <= e and passes.
  return -w * std::exp(v / w) <= std::exp(1.0) * u * (1.0 + 1e-12) + 1e-14;
}

TEST(ConicExpKernel, ConstantPointsRemovedOrCertified) {
  // (x, y, z) with x >= y exp(z / y): (e, 1, 1) inside; (1, 1, 1) outside.
  {
    ConicDesc d;
    d.vars = {fx(std::exp(1.0)), fx(1.0), fx(1.0)};
    d.cones = {cone(CONE_PRIMAL_EXP, {cvar(0), cvar(1), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    // The point (e, 1, 1) lies on the boundary, e >= 1 * exp(1), so the cone holds for constants
    // and may go.
    ASSERT_EQ(conic_normalizepexp(ws.w, 0), 0);
    EXPECT_TRUE(ws.removed(0));
    EXPECT_EQ(ws.w->prosta, 0);
    EXPECT_EQ(chg_type(ws.w->chglog, 0), CHG_CONE_REMOVED);
  }
  {
    // Members 2 x0 - 1, -x1 + 0 and x0 + x2 share x0; row and free variable stay zero.
    ConicDesc d;
    d.rows = {fx(0)};
    d.vars = {fx(1.0), fx(-1.0), fx(0.0), fr()};
    // The members evaluate to 2 * 1 - 1 = 1, -(-1) = 1 and 1 + 0 = 1. That is the point (1, 1, 1),
    // outside the cone because 1 < e.
    d.cones = {cone(CONE_PRIMAL_EXP, {cvar(0, 2.0, -1.0), cvar(1, -1.0), ConicMember{{{0, 1.0}, {2, 1.0}}, 0.0}})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normalizepexp(ws.w, 0), 0);
    conic_reform *w = ws.w;
    ASSERT_EQ(w->prosta, 4);
    EXPECT_FALSE(ws.removed(0));
    double p[3], q[3];
    const double c[3] = {1.0, 1.0, 1.0};
    // The expected certificate comes from projecting the same point directly. Its negated residual
    // -q lies in the dual cone.
    mathext_expcone_project(ws.sys, c, p, q);
    const std::vector<double> s = slotduals(ws, 0);
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(s[(size_t)i], -q[i]);
    EXPECT_TRUE(inexpdual(s));
    // The point is (1, 1, 1), so its product with s is the plain sum. Since p.q = 0 it equals
    // -|q|^2, which is negative and separates the point from the cone.
    double dot = s[0] + s[1] + s[2];
    EXPECT_LT(dot, 0.0);
    // Per-term contributions a*p added to slx (a*p >= 0) or -a*p to sux.
    auto part = [](double v, bool pos) { return pos ? (v >= 0 ? v : 0.0) : (v < 0 ? -v : 0.0); };
    // x0 appears in the first member with coefficient 2 and in the third with coefficient 1. Each
    // term is split by its own sign before adding, so both bound duals may be nonzero; netting the
    // terms first would give other values.
    EXPECT_EQ(w->slx[0], part(2.0 * q[0], true) + part(1.0 * q[2], true));
    EXPECT_EQ(w->sux[0], part(2.0 * q[0], false) + part(1.0 * q[2], false));
    // The coefficient of x1 is -1, which flips the sign of q[1]; x2 has coefficient 1 and keeps
    // it.
    EXPECT_EQ(w->slx[1] - w->sux[1], -q[1]);
    EXPECT_EQ(w->slx[2] - w->sux[2], q[2]);
    // The free variable has no bounds to carry a dual value and is in no cone, so its entries
    // remain zero.
    EXPECT_EQ(w->slx[3] + w->sux[3], 0.0);
    EXPECT_EQ(w->skx[3], 0);
    EXPECT_EQ(w->skx[0], 5);
    EXPECT_EQ(w->y[0] + w->slc[0] + w->suc[0], 0.0);
    // A second allocation allocates nothing.
    double *before = w->slx;
    // The allocator's counter proves that the repeated call reaches it no further, and the
    // unchanged pointer that the certificate is not lost.
    const int64_t count = ws.fa.count;
    EXPECT_EQ(conic_allocsol(w), 0);
    EXPECT_EQ(ws.fa.count, count);
    EXPECT_EQ(w->slx, before);
  }
  {
    // One member with a free variable: left alone.
    ConicDesc d;
    d.vars = {fx(1.0), fx(1.0), fr()};
    d.cones = {cone(CONE_PRIMAL_EXP, {cvar(0), cvar(1), cvar(2)}), cone(CONE_PRIMAL_EXP, {})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normalizepexp(ws.w, 0), 0);
    EXPECT_FALSE(ws.removed(0));
    EXPECT_EQ(chg_count(ws.w->chglog), 0);
    ASSERT_EQ(conic_normalizepexp(ws.w, 1), 0);
    EXPECT_TRUE(ws.removed(1));
  }
}

TEST(ConicPowKernel, HalfPowerBecomesRotatedCone) {
  ConicDesc d;
  d.vars = {lo(0), lo(0), fr()};
  ConicCone c = cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)});
  // With both weights 0.5 the cone sqrt(x0 x1) >= |x2| equals 2 (x0/sqrt(2)) (x1/sqrt(2)) >= x2^2,
  // so scaling the two heads is enough.
  c.alpha = {0.5, 0.5};
  d.cones = {c};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  conic_reform *w = ws.w;
  ASSERT_EQ(conic_ppowtorquad(w, 0), 0);
  ASSERT_EQ(w->numcone, 2);
  EXPECT_TRUE(ws.removed(0));
  EXPECT_EQ(conic_getcone(w, 1)->type, CONE_ROTATED_QUADRATIC);
  // The comparison is exact and the factor ends in 5, one step below the double
  // 0.7071067811865476. Computing it in another way could break the test.
  EXPECT_EQ(ws.members(1, {2.0, 3.0, 5.0}),
            (std::vector<double>{0.7071067811865475 * 2.0, 0.7071067811865475 * 3.0, 5.0}));
  // The tail expression is shared with the old cone, while the heads need new expressions to hold
  // the scale.
  EXPECT_EQ(ws.exprs(1)[2], ws.exprs(0)[2]);
  EXPECT_NE(ws.exprs(1)[0], ws.exprs(0)[0]);
  ChgReader r(w->chglog, 0);
  EXPECT_EQ(r.i32(), CHG_POWER_TO_ROTATED_QUADRATIC);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.i32(), 1);
}

TEST(ConicStat, AccessorsReachTheFourArrays) {
  conicstat st{};
  // A low and a high index are set in each array, so an accessor that reads the wrong array or
  // offset returns something else.
  st.istat[0] = 5, st.istat[32] = 6;
  st.lstat[0] = 7, st.lstat[8] = 8;
  EXPECT_EQ(conicstat_getcounter(&st, 0), &st.counter[0]);
  EXPECT_EQ((char *)conicstat_getcounter(&st, 1) - (char *)conicstat_getcounter(&st, 0), (long)sizeof(bigint));
  EXPECT_EQ(conicstat_getcounter(&st, 25), &st.counter[25]);
  EXPECT_EQ(conicstat_getint(&st, 0), 5);
  EXPECT_EQ(conicstat_getint(&st, 32), 6);
  EXPECT_EQ(conicstat_getlong(&st, 0), 7);
  EXPECT_EQ(conicstat_getlong(&st, 8), 8);
  EXPECT_EQ(conicstat_gettime(&st, 0), &st.time[0]);
  EXPECT_EQ(conicstat_gettime(&st, 35), &st.time[35]);
}

// ---------------------------------------------------------------------------
// Memory running out.

namespace oom {

// What a failed operation must leave as it was.
struct Snapshot {
  // Capacities are deliberately absent: an operation that fails at its second allocation may
  // already have enlarged one array. Only contents and counts have to be unchanged.
  std::vector<int64_t> counts;
  std::vector<double> vars, members, triplets;
  std::vector<int32_t> flags, cones;
  bool operator==(const Snapshot &o) const {
    return counts == o.counts && vars == o.vars && members == o.members && triplets == o.triplets &&
           flags == o.flags && cones == o.cones;
  }
};

Snapshot snap(ConicWs &ws) {
  conic_reform *w = ws.w;
  Snapshot s;
  s.counts = {w->numvar, w->numcone, w->numexpr, w->numslot, w->numaij, w->numnewterm, chg_count(w->chglog),
              w->prosta, w->solsta, w->hassol};
  std::vector<double> x;
  for (int32_t j = 0; j < w->numvar; j++) {
    s.vars.insert(s.vars.end(), {w->c[j], w->blx[j], w->bux[j]});
    for (int32_t f = 0; f < 3; f++) s.flags.push_back(ws.flag(j, f));
    // Each variable gets a different value, so a member whose term points to another variable
    // evaluates differently.
    x.push_back(1.0 + 0.125 * j);
  }
  for (int32_t k = 0; k < w->numcone; k++) {
    const conerec *c = conic_getcone(w, k);
    s.cones.insert(s.cones.end(), {c->type, c->size, (int32_t)c->slotbeg, ws.removed(k) ? 1 : 0});
    // Members are compared by value, which covers expressions, terms and slots together without
    // reading their arrays.
    const std::vector<double> m = ws.members(k, x);
    s.members.insert(s.members.end(), m.begin(), m.end());
  }
  for (int64_t t = 0; t < w->numaij; t++)
    s.triplets.insert(s.triplets.end(), {(double)w->aijsubi[t], (double)w->aijsubj[t], w->aijval[t]});
  return s;
}

struct Op {
  const char *name;
  ConicDesc desc;
  std::function<void(conic_reform *)> prep;  // run before, with memory
  // The call under test; it returns 0 on success and 1 when memory ran out.
  std::function<int32_t(conic_reform *)> op;
};

std::vector<Op> ops() {
  ConicDesc vars5;
  // One variable of each bound kind, so the snapshots cover costs, bounds and flags of all of
  // them.
  vars5.vars = {fr(), lo(1), up(2), fx(3), fr()};
  vars5.c = {1, 2, 3, 4, 5};
  ConicDesc withcone = vars5;
  withcone.cones = {cone(CONE_QUADRATIC, {cvar(1), cvar(0), cvar(4)})};
  ConicDesc merge;
  merge.vars = {lo(0), fr(), fx(0), fx(3), fx(4), up(1)};
  // The first cone has three constants to merge. The second has both heads constant and takes the
  // way to a quadratic cone. The third has varying heads and is rebuilt as a rotated one.
  merge.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2), cvar(3), cvar(4), cvar(5)}),
                 cone(CONE_ROTATED_QUADRATIC, {cvar(3), cvar(4), cvar(1), cvar(5, 2.0, 1.0)}),
                 cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1), cvar(5), cvar(2), cvar(4)})};
  ConicDesc fixedcones;
  fixedcones.vars = {fx(3), fx(4), fx(0), fx(1), fx(1)};
  // None of these constant cones holds: 3 < 4, then 1 < e at (1, 1, 1), then 2 * 1 * 1 < 9. Each
  // normalization therefore has to allocate a solution for its certificate.
  fixedcones.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)}),
                      cone(CONE_PRIMAL_EXP, {cvar(3), cvar(4), cvar(4)}),
                      cone(CONE_ROTATED_QUADRATIC, {cvar(3), cvar(4), cvar(0)})};
  ConicCone pow = cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1, 2.0), cvar(4)});
  pow.alpha = {0.5, 0.5};
  ConicDesc powd = vars5;
  powd.cones = {pow};
  ConicDesc bars;
  bars.rows = {fx(0), fx(0)};
  bars.vars = {fr()};
  bars.barvars = {ConicBarvar{1, {{0, 0, 3.0}}, {{0, {{0, 0, 2.0}}}, {1, {{0, 0, 4.0}}}}},
                  ConicBarvar{2, {{1, 0, 0.5}}, {{1, {{0, 0, 1.0}, {1, 0, 2.0}, {1, 1, 3.0}}}}}};
  // Appends one cone beforehand, so that the growing call has existing contents to move and not
  // just empty arrays to create.
  auto appendone = [](conic_reform *w) {
    ASSERT_EQ(conic_reservecones(w, 1, 2, 1, 1), 0);
    const int32_t v = 2;
    const double a = 4.0;
    int64_t e[2] = {0, conic_appendexpr(w, 1, &v, &a, 0.5, 1.0)};
    conic_appendcone(w, CONE_QUADRATIC, 2, e);
  };
  auto none = [](conic_reform *) {};
  const int32_t free3[3] = {0, 4, 1};
  return {
      {"reservevars", vars5, none, [](conic_reform *w) { return conic_reservevars(w, 20); }},
      {"growvars", vars5, none, [](conic_reform *w) { return conic_growvars(w, 4, 3); }},
      {"growvars3", vars5, [](conic_reform *w) { ASSERT_EQ(conic_reservevars(w, 2), 0); },
       [](conic_reform *w) { return conic_growvars3(w, 30); }},
      {"reservecones", withcone, appendone, [](conic_reform *w) { return conic_reservecones(w, 5, 9, 9, 9); }},
      {"allocsol", withcone, appendone, [](conic_reform *w) { return conic_allocsol(w); }},
      {"freevarstoquad", withcone, none, [free3](conic_reform *w) { return conic_freevarstoquad(w, 3, free3); }},
      {"smallbarvar1", bars, none, [](conic_reform *w) { return conic_smallbarvar(w, 0); }},
      {"smallbarvar2", bars, none, [](conic_reform *w) { return conic_smallbarvar(w, 1); }},
      {"normalizequad", merge, none, [](conic_reform *w) { return conic_normalizequad(w, 0); }},
      {"normalizerquad heads", merge, none, [](conic_reform *w) { return conic_normalizerquad(w, 1); }},
      {"normalizerquad rebuild", merge, none, [](conic_reform *w) { return conic_normalizerquad(w, 2); }},
      {"quad certificate", fixedcones, none, [](conic_reform *w) { return conic_normalizequad(w, 0); }},
      {"exp certificate", fixedcones, none, [](conic_reform *w) { return conic_normalizepexp(w, 1); }},
      {"rquad certificate", fixedcones, none, [](conic_reform *w) { return conic_normalizerquad(w, 2); }},
      {"ppowtorquad", powd, none, [](conic_reform *w) { return conic_ppowtorquad(w, 0); }},
  };
}

TEST(ConicOutOfMemory, EveryOperationFailsCleanly) {
  for (const Op &o : ops()) {
    int32_t failures = 0;
    // Each round lets a later allocation fail, beginning with the first, and ends when the
    // operation runs through. All its allocation points are hit without the test knowing how many
    // there are.
    for (int64_t n = 1;; n++) {
      // A fresh workspace per round keeps capacity gained in a failed attempt from hiding later
      // allocations.
      ConicWs ws(o.desc);
      ASSERT_EQ(ws.build(), 0) << o.name;
      o.prep(ws.w);
      const Snapshot before = snap(ws);
      // The position counts from here, so set-up and preparation are unaffected: at count 40 and n
      // = 3 the 43rd allocation fails.
      ws.fa.fail_at = ws.fa.count + n;
      const int32_t st = o.op(ws.w);
      // Injection is switched off again before the state is inspected and the workspace torn down.
      ws.fa.fail_at = 0;
      if (!ws.fa.failed) {
        EXPECT_EQ(st, 0) << o.name;
        break;
      }
      failures++;
      EXPECT_EQ(st, 1) << o.name << " failing allocation " << n;
      EXPECT_EQ(snap(ws), before) << o.name << " failing allocation " << n;
      // A limit against looping for ever, should an operation fail in each round.
      ASSERT_LT(n, 100) << o.name;
    }
    // An operation that never allocated would pass without testing anything.
    EXPECT_GT(failures, 0) << o.name;
  }
}

// A workspace left partly built by a failed set-up or a failed operation is
// freed without a leak.
TEST(ConicOutOfMemory, PartlyBuiltWorkspacesLeakNothing) {
  for (const Op &o : ops())
    for (int32_t phase = 0; phase < 2; phase++)  // the n-th allocation of the set-up, then of the operation
      for (int64_t n = 1;; n++) {
        ConicWs ws(o.desc, true);
        // In the first phase the failure is armed before the build, so set-up can stop at any of
        // its allocations.
        if (phase == 0) ws.fa.fail_at = ws.fa.count + n;
        // The operation runs only on a complete workspace. Its status is ignored, since the other
        // test checks it and only the clean-up matters here.
        if (ws.build() == 0 && phase == 1) {
          o.prep(ws.w);
          ws.fa.fail_at = ws.fa.count + n;
          o.op(ws.w);
        }
        ws.fa.fail_at = 0;
        const bool failed = ws.fa.failed;
        EXPECT_EQ(ws.teardown(), 0) << o.name << " " << phase << " " << n;
        // The allocator's count of live blocks must return to zero, whether or not the failure was
        // reached.
        EXPECT_EQ(ws.fa.live, 0) << o.name << " " << phase << " " << n;
        if (!failed) break;
        ASSERT_LT(n, 200);
      }
}

TEST(ConicOutOfMemory, DestructorsAcceptNull) {
  conic_reform_free(nullptr);
  canonical *cn = nullptr;
  conic_canonical_free(&cn);
  // Both forms of null are passed: a pointer to a null workspace above, and here no pointer at
  // all.
  conic_canonical_free(nullptr);
  ConicDesc d;
  ConicWs ws(d, true);
  // Zeroed memory with only the two environments set imitates a set-up that stopped right at the
  // start; the destructor needs them to release the struct.
  conic_reform *w = SYSENV_CALLOC(ws.sys, conic_reform, 1);
  w->sys = ws.sys;
  w->mathenv = ws.math;
  w->numcone = 3;  // no appended cone array: nothing to look at
  conic_reform_free(&w);
  // The destructor also clears the caller's pointer, which is why it takes its address.
  EXPECT_EQ(w, nullptr);
  cn = SYSENV_CALLOC(ws.sys, canonical, 1);
  cn->sys = ws.sys;
  cn->mathenv = ws.math;
  conic_canonical_free(&cn);
  EXPECT_EQ(cn, nullptr);
  EXPECT_EQ(ws.teardown(), 0);
}

}  // namespace oom

}  // namespace
