// Settings, statistics and progress records of the conic interior-point
// method, the cone column structure and the power-of-two problem scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpub/spmat.h"
#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "math/mosm.h"
#include "math/spm32.h"
#include "support/intpntfix.h"
#include "support/testtask.h"

namespace {

using lyraxtest::ConeLayout;
using lyraxtest::IpEnv;
using lyraxtest::IpState;

// ---- Settings, statistics, progress ----

TEST(IntpntRecords, Defaults) {
  intpntparam p;
  // Fills the record with a known pattern, so a field that the defaults forget to set fails its
  // check instead of passing on a lucky zero.
  memset(&p, 0x5a, sizeof p);
  const int32_t purify = p.purify;
  intpnt_setdefaults(&p);
  EXPECT_EQ(p.maxiter, 200);
  EXPECT_EQ(p.offcoltrh, 30);
  EXPECT_EQ(p.scaling, 1);
  EXPECT_EQ(p.nearrel, 100.0);
  EXPECT_EQ(p.tolpfeas, 1e-10);
  EXPECT_EQ(p.toldfeas, 1e-10);
  EXPECT_EQ(p.tolrelgap, 1e-8);
  EXPECT_EQ(p.startpoint, 2);
  EXPECT_EQ(p.tolrelstep, 0.9999);
  EXPECT_EQ(p.maxnumcor, -1);
  EXPECT_EQ(p.objscale, 1.0);
  EXPECT_EQ(p.timinglevel, 0);
  EXPECT_EQ(p.loglevel, 0);
  EXPECT_EQ(p.hotstartprimal, 0);
  EXPECT_EQ(p.purify, purify);  // not a setting of the defaults
}

// Covers both name tables. An index without a name is written as its decimal number, as for 5, 7
// and 66, and the return value is the length of the text without its terminator.
TEST(IntpntRecords, Names) {
  char buf[64];
  struct Case {
    bool timer;
    int32_t index;
    const char *text;
  } cases[] = {{false, 31, "# mul. cor. computed"}, {false, 5, "5"},   {false, 1, "# con"},
               {true, 20, "Solver Search dir."},    {true, 7, "7"},    {true, 46, "EVD"},
               {true, 58, "Update NT Scaling"},     {true, 66, "66"}};
  for (const Case &c : cases) {
    const int32_t r = c.timer ? ipstat_timername(c.index, sizeof buf, buf) : ipstat_intname(c.index, sizeof buf, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(r, (int32_t)strlen(c.text));
  }
  // A 4-byte buffer is cut as snprintf cuts, and the full length is returned.
  char small[4], ref[4];
  // Returns 18, the full length, although only three characters and the terminator fit.
  EXPECT_EQ(ipstat_timername(20, sizeof small, small), snprintf(ref, sizeof ref, "%s", "Solver Search dir."));
  EXPECT_STREQ(small, ref);
  EXPECT_STREQ(small, "Sol");
}

TEST(IntpntRecords, DoublesAddressedFromOne) {
  ipstat st{};
  // Index k addresses dinf[k - 1], so 1 and 34 reach elements 0 and 33; the getter shifts in the
  // same way.
  ipstat_setdouble(&st, 1, 1.5);
  ipstat_setdouble(&st, 34, 2.5);
  EXPECT_EQ(st.dinf[0], 1.5);
  EXPECT_EQ(st.dinf[33], 2.5);
  EXPECT_EQ(ipstat_getdouble(&st, 34), 2.5);
}

// The handle given to the progress function: answer is what the call will return, the other fields
// record what it was called with. A lastcode of -1 means that no call came.
struct ProgressProbe {
  int32_t answer = 0;
  int32_t calls = 0;
  int32_t lastcode = -1;
  ipstat *seen = nullptr;
};

int32_t probe(void *h, int32_t code, ipstat *st) {
  ProgressProbe *p = static_cast<ProgressProbe *>(h);
  p->calls++;
  p->lastcode = code;
  p->seen = st;
  return p->answer;
}

// Calls the progress translation with made-up factorization statistics and checks three things:
// the code passed on, the figures copied into the solver's record, and how an answer to stop
// travels back.
TEST(IntpntRecords, FactorProgress) {
  IpEnv env;
  bigint counters[40];
  int32_t ints[13], callcounts[148];
  int64_t wides[17];
  double timers[148];
  // Each array gets its own range of values (1000, 100, 200 and 300 upwards), so a figure taken
  // from the wrong array or index does not match by chance. The timers rise in steps of 0.5.
  for (int32_t k = 0; k < 40; k++) bigint_setint32(&counters[k], 1000 + k);
  for (int32_t k = 0; k < 13; k++) ints[k] = 100 + k;
  for (int32_t k = 0; k < 17; k++) wides[k] = 200 + k;
  for (int32_t k = 0; k < 148; k++) callcounts[k] = 300 + k, timers[k] = 0.5 * k;

  // Pairs of factorization event and expected progress code, covering types 0 to 12. Five of them
  // (3, 6, 9, 11, 12) have no code of their own and report 2.
  const int32_t map[][2] = {{0, 96}, {1, 97}, {2, 76}, {4, 79},  {5, 80}, {7, 83}, {8, 84},
                            {10, 87}, {3, 2}, {6, 2}, {9, 2},  {11, 2}, {12, 2}};
  for (auto &e : map) {
    ipstat st{};
    ProgressProbe pr;
    intpnt_factorprogressdata d{&pr, probe, 0, env.sys, &st};
    // Starts non-zero to prove that the call writes 0 when the answer is to go on.
    int32_t stop = 9;
    intpnt_factorprogress(&d, e[0], counters, ints, wides, callcounts, timers, &stop);
    EXPECT_EQ(pr.lastcode, e[1]) << "type " << e[0];
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(d.stopcode, 0);
    EXPECT_EQ(pr.seen, &st);
    // The statistics were copied before the call.
    EXPECT_EQ(st.ipints[24], ints[2]);
    EXPECT_EQ(st.ipints[26], callcounts[1]);
    EXPECT_EQ(st.ipints[27], callcounts[2]);
    // Shifted by 15: ints[3] to ints[8], that is 103 to 108, land in places 18 to 23.
    for (int32_t k = 18; k <= 23; k++) EXPECT_EQ(st.ipints[k], ints[k - 15]);
    EXPECT_EQ(bigint_compare(&st.ipcounters[22], &counters[36]), 0);
    EXPECT_EQ(bigint_compare(&st.ipcounters[2], &counters[4]), 0);
    EXPECT_EQ(bigint_compare(&st.ipcounters[14], &counters[24]), 0);
    EXPECT_EQ(st.ipwides[4], wides[2]);
    EXPECT_EQ(st.ipwides[2], wides[14]);
    EXPECT_EQ(st.iptimers[43], timers[2]);
    EXPECT_EQ(st.iptimers[3], timers[67]);
    EXPECT_EQ(st.iptimers[45], timers[139]);
    EXPECT_EQ(st.ipcallcounts[24], callcounts[4]);
    // Timer 43 is filled above, but the call count with the same number is not, so it keeps its
    // initial zero.
    EXPECT_EQ(st.ipcallcounts[43], 0);
  }
  // A non-zero answer is stored unchanged and stops the factorization with 2.
  for (int32_t answer : {6, 5, -3}) {
    ipstat st{};
    ProgressProbe pr;
    pr.answer = answer;
    intpnt_factorprogressdata d{&pr, probe, 0, env.sys, &st};
    int32_t stop = 0;
    intpnt_factorprogress(&d, 2, counters, ints, wides, callcounts, timers, &stop);
    // The factorization is told only to stop; the answer itself is kept in stopcode for whoever
    // started it.
    EXPECT_EQ(stop, 2);
    EXPECT_EQ(d.stopcode, answer);
  }
  // Without a progress function nothing is copied or called.
  ipstat st{};
  // Both the handle and the function are null; stop must still be reset from 4 to 0, while the
  // zeroed record stays untouched.
  intpnt_factorprogressdata d{nullptr, nullptr, 0, env.sys, &st};
  int32_t stop = 4;
  intpnt_factorprogress(&d, 2, counters, ints, wides, callcounts, timers, &stop);
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(st.ipints[24], 0);
}

// ---- Cone column structure ----

struct Cols {
  // The order of members matters: s is built on env, and members are destroyed in reverse, so the
  // state goes before its environment.
  IpEnv env;
  IpState s{env};
  // Allocated by intpnt_conecolumns and given back in the destructor; it stays null when the
  // problem has no cones.
  int32_t *wcolflag = nullptr;
  std::vector<int32_t> include, group;
  // Needs the cones to be set first, because numvar sizes the vectors. The filler -7 exposes
  // elements that were never written. A failed assertion here leaves only this function, not the
  // calling test.
  void build() {
    include.assign(s.st.numvar + 1, -7);
    group.assign(s.st.numvar + 1, -7);
    ASSERT_EQ(intpnt_conecolumns(&s.st, &wcolflag, include.data(), group.data()), 0);
  }
  // Runs before the members are destroyed, so st is still alive. It also runs for a problem
  // without cones, where the pointers are null.
  ~Cols() { intpnt_freeconecolumns(&s.st, &wcolflag); }
  // Column j takes nzs[j] indices from start[j] on; the result is the list of variables in that
  // column.
  std::vector<int32_t> col(const spm32 *m, int32_t j) const {
    return std::vector<int32_t>(m->sub + m->start[j], m->sub + m->start[j] + m->nzs[j]);
  }
};

// With 2 + 1 bounded and 4 free variables and no cone, no matrix is made, and each variable is
// included and forms a group of its own.
TEST(IntpntConeColumns, NoCones) {
  Cols c;
  c.s.cones(2, 1, {}, 4);
  c.build();
  EXPECT_EQ(c.s.st.wcols, nullptr);
  EXPECT_EQ(c.s.st.wcols2, nullptr);
  EXPECT_EQ(c.s.st.wcols3, nullptr);
  EXPECT_EQ(c.wcolflag, nullptr);
  for (int32_t j = 0; j < c.s.st.numvar; j++) {
    EXPECT_EQ(c.include[j], 1);
    EXPECT_EQ(c.group[j], j);
  }
  for (auto &row : c.s.st.conesizesa)
    for (int32_t v : row) EXPECT_EQ(v, 0);
}

// One linear variable comes first, so the cones hold variables 1 to 4, 5 to 7 and 8 to 13. The
// last argument puts two of them in group a.
TEST(IntpntConeColumns, QuadraticCones) {
  Cols c;
  ConeLayout fixedhead{INTPNTCO_CT_QUAD, 4, 1};
  ConeLayout free3{INTPNTCO_CT_QUAD, 3};
  ConeLayout big{INTPNTCO_CT_QUAD, 6};
  c.s.cones(1, 0, {fixedhead, free3, big}, 0, 2);
  c.build();
  const spm32 *W = c.s.st.wcols;
  ASSERT_NE(W, nullptr);
  // One column for the cone with the fixed head and two for each of the others: 1 + 2 + 2.
  ASSERT_EQ(W->ncol, 5);
  // Fixed head: one column of the members after the head; no group for the head.
  EXPECT_EQ(c.col(W, 0), (std::vector<int32_t>{2, 3, 4}));
  // A variable outside any shared group carries its own index. Shared groups are numbered from
  // numvar up, here 14, so the two kinds cannot clash.
  EXPECT_EQ(c.group[1], 1);
  EXPECT_EQ(c.group[2], c.group[3]);
  EXPECT_GE(c.group[2], c.s.st.numvar);
  // Free cone of 3: all members, then the head; one group.
  EXPECT_EQ(c.col(W, 1), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(c.col(W, 2), (std::vector<int32_t>{5}));
  EXPECT_EQ(c.group[5], c.group[6]);
  EXPECT_EQ(c.group[6], c.group[7]);
  EXPECT_NE(c.group[5], c.group[2]);
  // The first index is the kind of cone, 1 for quadratic and 2 for rotated; the second is the
  // number of members.
  EXPECT_EQ(c.s.st.conesizesa[1][4], 1);
  EXPECT_EQ(c.s.st.conesizesa[1][3], 1);
  // Cones of 5 or more members are not counted (the third is in group b).
  int32_t total = 0;
  for (int32_t v : c.s.st.conesizesb[1]) total += v;
  EXPECT_EQ(total, 0);
  // The flag is 0 for quadratic cones and 1 for exponential and power cones, as the later test
  // shows.
  for (int32_t j = 0; j < W->ncol; j++) EXPECT_EQ(c.wcolflag[j], 0);
  for (int32_t j = 0; j < W->ncol; j++) EXPECT_EQ(c.s.st.wcolval[j], 0.0);
}

// The cones hold variables 0 to 3, 4 to 6 and 7 to 10. Only the first is counted in group a, the
// other two in group b.
TEST(IntpntConeColumns, RotatedCones) {
  Cols c;
  ConeLayout fixedfirst{INTPNTCO_CT_RQUAD, 4, 1};
  ConeLayout free{INTPNTCO_CT_RQUAD, 3};
  ConeLayout bounded{INTPNTCO_CT_RQUAD, 4, 0, 0, 1, 1};
  c.s.cones(0, 0, {fixedfirst, free, bounded}, 0, -1, 1);
  c.build();
  ASSERT_NE(c.s.st.wcols2, nullptr);
  ASSERT_NE(c.s.st.wcols3, nullptr);
  // The cone with a fixed first member goes to two matrices of its own: wcols2 holds the members
  // after the fixed one, and wcols3 just the next one.
  EXPECT_EQ(c.s.st.wcols2->ncol, 1);
  EXPECT_EQ(c.col(c.s.st.wcols2, 0), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(c.col(c.s.st.wcols3, 0), (std::vector<int32_t>{1}));
  for (int32_t j = 0; j < 4; j++) EXPECT_EQ(c.group[j], j);  // identity for the fixed-head cone
  const spm32 *W = c.s.st.wcols;
  ASSERT_EQ(W->ncol, 4);  // no column of the first cone
  EXPECT_EQ(c.col(W, 0), (std::vector<int32_t>{4, 5, 6}));
  // For the free cone the second column holds only its first two members, whereas the bounded cone
  // below has all four in both columns.
  EXPECT_EQ(c.col(W, 1), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(c.col(W, 2), (std::vector<int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(c.col(W, 3), (std::vector<int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(c.s.st.conesizesa[2][4], 1);
  // One cone of 3 members and one of 4.
  EXPECT_EQ(c.s.st.conesizesb[2][3] + c.s.st.conesizesb[2][4], 2);
  // Bounded cone: one group per bounded head and tail member, one shared between.
  EXPECT_NE(c.group[7], c.group[8]);
  // So the bounded variables 7 and 10 stand apart, while 8 and 9 share a group.
  EXPECT_NE(c.group[8], c.group[10]);
  EXPECT_EQ(c.group[8], c.group[9]);
}

TEST(IntpntConeColumns, ExponentialCone) {
  Cols c;
  ConeLayout e{INTPNTCO_CT_PEXP, 3, 1};
  // Fixes the member at offset 1, which is variable 2, as the cone starts at variable 1.
  e.fixed = {1};
  ConeLayout p{INTPNTCO_CT_PPOW, 3};
  c.s.cones(1, 0, {e, p});
  c.build();
  const spm32 *W = c.s.st.wcols;
  // Three columns for each of the two cones.
  ASSERT_EQ(W->ncol, 6);
  // The fixed member never shares a column with the free ones: it sits alone in the middle column,
  // and the outer two hold variables 1 and 3.
  EXPECT_EQ(c.col(W, 0), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(c.col(W, 1), (std::vector<int32_t>{2}));
  EXPECT_EQ(c.col(W, 2), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(W->start[3], 5);  // 1 + 4 entries in the first cone
  // The first cone has 5 entries, the second at least 3 * 3 = 9, because none of its members is
  // fixed.
  EXPECT_EQ(spm32_getnumnz(W) >= 14, true);
  for (int32_t j = 0; j < 6; j++) EXPECT_EQ(c.wcolflag[j], 1);
  for (int32_t v = 1; v < 7; v++) {
    // Members of these cones are left out and get group 0. Variable 0 also has group 0, as its own
    // index, so include has to be read to tell them apart.
    EXPECT_EQ(c.include[v], 0);
    EXPECT_EQ(c.group[v], 0);
  }
  EXPECT_EQ(c.include[0], 1);
  EXPECT_EQ(c.group[0], 0);
}

// Lets the first, second, third and so on allocation of the call fail, until a round passes
// without a failure. After each failure the memory in use must be back at its level before the
// call.
TEST(IntpntConeColumns, FailingAllocatorLeavesNothing) {
  for (int64_t at = 1;; at++) {
    lyraxtest::FailAlloc fa;
    {
      // The inner block destroys the state and the environment before the allocator that still has
      // to take back their memory.
      IpEnv env(&fa);
      IpState s(env);
      ConeLayout r{INTPNTCO_CT_RQUAD, 4, 1};
      s.cones(0, 0, {ConeLayout{}, r, ConeLayout{INTPNTCO_CT_PEXP, 3}});
      const int64_t before = fa.live;
      // Restarting the count here makes failure point 1 the first allocation of
      // intpnt_conecolumns, not one of the set-up.
      fa.count = 0;
      fa.fail_at = at;
      std::vector<int32_t> inc(s.st.numvar), grp(s.st.numvar);
      int32_t *flag = nullptr;
      const int32_t rc = intpnt_conecolumns(&s.st, &flag, inc.data(), grp.data());
      if (rc == 0) {
        intpnt_freeconecolumns(&s.st, &flag);
        EXPECT_EQ(fa.live, before);
        if (!fa.failed) {
          // Turns failures off before the teardown, which the break starts at once.
          fa.fail_at = 0;
          break;
        }
      } else {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(fa.live, before) << "failure point " << at;
        EXPECT_EQ(s.st.wcols, nullptr);
      }
      fa.fail_at = 0;
    }
    // An upper bound, so that a routine whose allocations never come to an end fails the test
    // instead of looping.
    ASSERT_LT(at, 200);
  }
}

// ---- Problem scaling ----

// A conic problem's data for the scaling: A by columns, its transpose, b, c,
// bound values, optional semidefinite blocks, and the solution vectors.
struct ScaleProblem {
  // Held by reference, so the environment must be declared before the problem and outlive it.
  IpEnv &env;
  IpState s;
  // Owned here and freed by the destructor; the state s only gets copies of the pointers.
  spmat *a = nullptr, *at = nullptr;
  mosm *bara = nullptr, *barc = nullptr;
  std::vector<double> b, c, bnd, x, slack, slackdual, slackdual2, y, barx, bars;
  // Running totals with a leading 0: block k uses the places from sdpcount[k] up to sdpcount[k +
  // 1].
  std::vector<int64_t> sdpcount;

  explicit ScaleProblem(IpEnv &e) : env(e), s(e) {}
  ~ScaleProblem() {
    spmat_free(&a);
    spmat_free(&at);
    mosm_free(&bara);
    mosm_free(&barc);
  }

  // One element of a symmetric block in the lower triangle, so r is at least c. Row -1 stands for
  // the objective, which is kept in barc.
  struct Entry {
    int32_t row, r, c;  // row of bara (-1: barc)
    double v;
  };

  // m rows; cols per variable; numloli and numrali leading bounded variables.
  bool build(int32_t m, const std::vector<std::vector<std::pair<int32_t, double>>> &cols, int32_t numloli,
             int32_t numrali, std::mt19937 &rng, const std::vector<int32_t> &dims = {},
             const std::vector<std::vector<Entry>> &blocks = {}) {
    const int32_t n = (int32_t)cols.size();
    // The cones and blocks come first, because numslack and barvarsize, used below for vector
    // sizes, depend on them.
    s.cones(numloli, numrali, {}, n - numloli - numrali);
    s.blocks(dims);
    s.st.numcon = m;
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    // The extra 1 here and in the vectors below keeps sizes above zero for empty problems.
    a = spmat_alloc(env.sys, env.T, n + 1, m + 1);
    if (!a) return false;
    int64_t nz = 0;
    for (auto &col : cols) nz += (int64_t)col.size();
    if (!spmat_allocnz(a, nz + 1)) return false;
    spmat_setnvec(a, n);
    spmat_setvlen(a, m);
    for (int32_t j = 0; j < n; j++) {
      spmat_reservevec(a, j, (int64_t)cols[j].size());
      // The column starts where the reservation put it; setting end[j] after the loop closes it.
      int64_t p = a->beg[j];
      for (auto [i, v] : cols[j]) a->sub[p] = i, a->val[p++] = v;
      a->end[j] = p;
    }
    // A return value of 0 means failure here, unlike the int32_t results of the intpnt calls,
    // where 0 is success.
    if (spmat_transpose(a, nullptr, 0, 0, &at) == 0) return false;
    b.resize(m + 1);
    c.resize(n + 1);
    for (auto &v : b) v = u(rng);
    // Every third cost is zero, since the scaling treats a column with a single entry differently
    // when its cost is zero.
    for (int32_t j = 0; j < n; j++) c[j] = (j % 3 == 0) ? 0.0 : u(rng);
    const int32_t ns = s.numslack();
    bnd.resize(ns + 1);
    for (auto &v : bnd) v = u(rng);
    x.resize(n + 1);
    y.resize(m + 1);
    slack.resize(ns + 1);
    slackdual.resize(ns + 1);
    slackdual2.resize(ns + 1);
    for (auto *vec : {&x, &y, &slack, &slackdual, &slackdual2})
      for (auto &v : *vec) v = u(rng);
    const int64_t P = s.st.barvarsize;
    barx.resize(P + 1);
    bars.resize(P + 1);
    for (auto &v : barx) v = u(rng);
    for (auto &v : bars) v = u(rng);
    if (!dims.empty()) {
      // Each element could be an entry of its own, so the number of elements is also the limit for
      // the number of entries.
      int64_t ne = 0, nel = 0;
      for (auto &blk : blocks) nel += (int64_t)blk.size(), ne += (int64_t)blk.size();
      bara = mosm_create(env.sys, env.T, m + 1, (int32_t)dims.size() + 1, ne + 1, nel + 1, 0, 0);
      barc = mosm_create(env.sys, env.T, 2, (int32_t)dims.size() + 1, ne + 1, nel + 1, 0, 0);
      if (!bara || !barc) return false;
      mosm_addrows(bara, m);
      mosm_addrows(barc, 1);
      for (size_t k = 0; k < dims.size(); k++) {
        // Both matrices must have the same columns, so each block is opened and closed in both,
        // even if one of them gets no entry.
        mosm_begincol(bara, dims[k]);
        mosm_begincol(barc, dims[k]);
        // One entry per row (elements of a row grouped).
        for (int32_t row = -1; row < m; row++) {
          std::vector<int32_t> si, sj;
          std::vector<double> sv;
          for (const Entry &e : blocks[k])
            if (e.row == row) si.push_back(e.r), sj.push_back(e.c), sv.push_back(e.v);
          // A row without elements in this block gets no entry at all.
          if (si.empty()) continue;
          mosm_addentry(row < 0 ? barc : bara, row < 0 ? 0 : row, (int64_t)si.size(), si.data(), sj.data(),
                        sv.data(), 0);
        }
        mosm_endcol(bara);
        mosm_endcol(barc);
      }
    }
    // The state only points into this object. Values may be changed in place after the build, as
    // one test does with c[0], but resizing a vector would leave a dangling pointer.
    s.st.a = a;
    s.st.at = at;
    s.st.bara = bara;
    s.st.barc = barc;
    s.st.b = b.data();
    s.st.c = c.data();
    s.st.bnd = bnd.data();
    s.st.x = x.data();
    s.st.y = y.data();
    s.st.slack = slack.data();
    s.st.slackdual = slackdual.data();
    s.st.slackdual2 = slackdual2.data();
    s.st.barx = barx.data();
    s.st.bars = bars.data();
    sdpcount.assign(dims.size() + 1, 0);
    return intpnt_sdpcount(&s.st, sdpcount.data()) == 0;
  }

  // Every input array's bytes.
  std::vector<unsigned char> image() const {
    // Raw bytes are stricter than comparing doubles: 0.0 and -0.0 count as different.
    std::vector<unsigned char> out;
    auto add = [&](const void *p, size_t bytes) {
      const unsigned char *q = static_cast<const unsigned char *>(p);
      out.insert(out.end(), q, q + bytes);
    };
    // Goes column by column from beg to end, so reserved but unused places between columns are not
    // read.
    for (int32_t j = 0; j < a->nvec; j++) add(a->val + a->beg[j], sizeof(double) * (a->end[j] - a->beg[j]));
    for (int32_t j = 0; j < at->nvec; j++) add(at->val + at->beg[j], sizeof(double) * (at->end[j] - at->beg[j]));
    for (const mosm *m : {bara, barc})
      if (m) add(m->elemval, sizeof(double) * m->numelem);
    add(b.data(), sizeof(double) * b.size());
    add(c.data(), sizeof(double) * c.size());
    add(bnd.data(), sizeof(double) * bnd.size());
    return out;
  }
};

// A row is divided by its factor: 3 / 4 = 0.75, 0.3 / 0.5 = 0.6 and 2 / 4 = 0.5. A largest entry
// of exactly 1 keeps factor 1, and so does an empty row.
TEST(IntpntScaling, RowFactors) {
  IpEnv env;
  ScaleProblem p(env);
  std::mt19937 rng(3);
  // Rows with largest entries 1, 3, 0.3, 2 and an empty row; all free variables.
  std::vector<std::vector<std::pair<int32_t, double>>> cols = {
      {{0, 1.0}, {1, -3.0}}, {{2, 0.3}, {0, 0.5}}, {{3, 2.0}, {1, 0.25}}, {{2, -0.1}}};
  ASSERT_TRUE(p.build(5, cols, 0, 0, rng));
  intpnt_scaling sc;
  ASSERT_EQ(intpnt_scale(&p.s.st, p.sdpcount.data(), &sc), 0);
  const double expect[] = {1.0, 4.0, 0.5, 4.0, 1.0};
  for (int32_t i = 0; i < 5; i++) EXPECT_EQ(sc.rowscale[i], expect[i]) << "row " << i;
  for (int32_t j = 0; j < 4; j++) EXPECT_EQ(sc.colscale[j], 1.0);
  const double y1 = p.y[1];
  intpnt_unscale(&p.s.st, &sc);
  EXPECT_EQ(p.y[1], y1 / 4.0);  // the dual of the scaled row mapped back
}

// The column factor expected for variable 0, used to check the way back. Both values are powers of
// two, so dividing and multiplying by them is exact.
double sc_colscale0(double cost) { return cost == 0.0 ? 16.0 : 0.5; }

// With zero cost, the lone entry 8 of the bounded variable 0 is left out of the row's maximum: the
// row keeps factor 1 and the column takes 16. With cost 2 the entry counts: the row is divided by
// 16, and the remaining 0.5 gives column factor 0.5.
TEST(IntpntScaling, SingletonColumnsAndColumnFactors) {
  for (double cost : {0.0, 2.0}) {
    IpEnv env;
    ScaleProblem p(env);
    std::mt19937 rng(5);
    // Variable 0 (lower bounded) has one entry 8 in row 0; variable 2 (free) has 1.
    std::vector<std::vector<std::pair<int32_t, double>>> cols = {{{0, 8.0}}, {{0, 0.5}, {1, 1.0}}, {{0, 1.0}}};
    ASSERT_TRUE(p.build(2, cols, 1, 0, rng));
    // Replaces the cost chosen by build; the state sees it because it points at the same array.
    p.c[0] = cost;
    intpnt_scaling sc;
    ASSERT_EQ(intpnt_scale(&p.s.st, p.sdpcount.data(), &sc), 0);
    if (cost == 0.0) {
      EXPECT_EQ(sc.rowscale[0], 1.0);
      EXPECT_EQ(sc.colscale[0], 16.0);  // 8 after the row scaling
    } else {
      EXPECT_EQ(sc.rowscale[0], 16.0);
      EXPECT_EQ(sc.colscale[0], 0.5);  // 8 / 16
    }
    EXPECT_EQ(sc.colscale[1], 1.0);  // free
    EXPECT_EQ(sc.colscale[2], 1.0);
    const double x0 = p.x[0], sd0 = p.slackdual[0];
    intpnt_unscale(&p.s.st, &sc);
    // A column divided by f belongs to a variable multiplied by f, so going back divides x by f,
    // while its dual slack is multiplied.
    EXPECT_EQ(p.x[0], x0 / sc_colscale0(cost));
    EXPECT_EQ(p.slackdual[0], sd0 * sc_colscale0(cost));
  }
}

TEST(IntpntScaling, SemidefiniteFactors) {
  IpEnv env;
  ScaleProblem p(env);
  std::mt19937 rng(7);
  std::vector<std::vector<std::pair<int32_t, double>>> cols = {{{0, 1.0}}};
  // Block 0: diagonals at most 1; block 1: diagonal 16 at index 1, index 2 untouched.
  std::vector<std::vector<ScaleProblem::Entry>> blocks = {
      {{0, 0, 0, 0.5}, {0, 1, 0, 3.0}, {-1, 1, 1, -1.0}},
      {{0, 1, 1, 16.0}, {0, 1, 0, 1.0}, {-1, 0, 0, 2.0}}};
  ASSERT_TRUE(p.build(1, cols, 0, 0, rng, {2, 3}, blocks));
  // Block 0 touches indices 0 and 1, and block 1 also touches 0 and 1 but not 2. The running
  // totals are therefore 2 and 4.
  ASSERT_EQ(p.sdpcount[1], 2);
  ASSERT_EQ(p.sdpcount[2], 4);
  // The block step on its own (after the row step every scaled diagonal is
  // at most 1, so in a whole scaling these factors are 1).
  std::vector<int32_t> index(4), list(6), flags(2, 0);
  std::vector<double> factor(4), diag(3);
  // Filled by hand with two local arrays, because only the block step runs; it is not passed to
  // intpnt_unscale.
  intpnt_scaling sc{};
  sc.sdpindex = index.data();
  sc.sdpfactor = factor.data();
  intpnt_scaleblocks(&p.s.st, p.sdpcount.data(), &sc, diag.data(), list.data(), flags.data());
  for (int32_t t = 0; t < 2; t++) EXPECT_EQ(factor[t], 1.0);
  // Looks the index up instead of assuming an order of the touched indices. A diagonal of 16 gives
  // 0.25, as the factor enters twice: 16 * 0.25 * 0.25 = 1.
  for (int32_t t = 2; t < 4; t++) EXPECT_EQ(factor[t], index[t] == 1 ? 0.25 : 1.0) << t;
  // The congruence: element (1, 1) of block 1 of bara is 16 * 0.25^2 = 1.
  const mosm *A = p.bara;
  const int64_t e = A->colbeg[1];
  bool seen = false;
  // Position 3 is element (1, 1) of a packed lower triangle of order 3, column by column: (0,0),
  // (1,0), (2,0), (1,1).
  for (int64_t t = A->entrybeg[e]; t < A->entrybeg[e] + A->entrynelem[e]; t++)
    if (A->elempos[t] == 3) {
      EXPECT_EQ(A->elemval[t], 1.0);
      seen = true;
    }
  // Without this the test would pass even if the element were never found.
  EXPECT_TRUE(seen);
}

// Scale then unscale: every input bit-identical.
void roundtrip(ScaleProblem &p, const char *what) {
  // Exact equality can be asked for because a power of two changes only the exponent of a double,
  // as long as it stays in range.
  const auto before = p.image();
  intpnt_scaling sc;
  ASSERT_EQ(intpnt_scale(&p.s.st, p.sdpcount.data(), &sc), 0) << what;
  intpnt_unscale(&p.s.st, &sc);
  EXPECT_TRUE(before == p.image()) << what;
}

// About a third of the places are filled, and columns may stay empty. The exponents spread the
// magnitudes widely, up to 2^20, so that rows and columns really need scaling.
std::vector<std::vector<std::pair<int32_t, double>>> randomcols(std::mt19937 &rng, int32_t m, int32_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int32_t> e(-20, 20);
  std::vector<std::vector<std::pair<int32_t, double>>> cols(n);
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = 0; i < m; i++)
      if (rng() % 3 == 0) cols[j].push_back({i, std::ldexp(u(rng), e(rng))});
  return cols;
}

TEST(IntpntScaling, RoundTripRandom) {
  std::mt19937 rng(11);
  for (int32_t rep = 0; rep < 20; rep++) {
    IpEnv env;
    ScaleProblem p(env);
    const int32_t m = 1 + rng() % 8, n = 2 + rng() % 10;
    // The division applies after the remainder, so ra is at most half of n - lo and lo + ra never
    // exceeds n. With n = 10 and lo = 5, the largest ra is 5 / 2 = 2.
    const int32_t lo = rng() % (n / 2 + 1), ra = rng() % (n - lo + 1) / 2;
    std::vector<int32_t> dims;
    std::vector<std::vector<ScaleProblem::Entry>> blocks;
    std::uniform_int_distribution<int32_t> e(-12, 12);
    // The limit is drawn anew at each test of the condition, so there are at most two blocks and
    // none in about a third of the cases.
    for (int32_t k = 0; k < (int32_t)(rng() % 3); k++) {
      const int32_t d = 1 + rng() % 5;
      dims.push_back(d);
      std::vector<ScaleProblem::Entry> blk;
      for (int32_t row = -1; row < m; row++)
        for (int32_t r = 0; r < d; r++)
          for (int32_t c = 0; c <= r; c++)
            if (rng() % 3 == 0) blk.push_back({row, r, c, std::ldexp(1.0 + (rng() % 100) / 37.0, e(rng))});
      blocks.push_back(blk);
    }
    ASSERT_TRUE(p.build(m, randomcols(rng, m, n), lo, ra, rng, dims, blocks));
    roundtrip(p, "random");
  }
}

TEST(IntpntScaling, RoundTripNetlib) {
  auto files = lyraxtest::netlibfiles();
  if (files.empty()) GTEST_SKIP() << "Netlib data (../shared/data/netlib) is absent";
  std::mt19937 rng(13);
  int32_t done = 0;
  for (auto &f : files) {
    int32_t m = 0;
    std::vector<std::vector<std::pair<int32_t, double>>> cols;
    // Files that cannot be read or have no rows are passed over and not counted.
    if (!lyraxtest::readacols(f, m, cols) || m == 0) continue;
    IpEnv env;
    ScaleProblem p(env);
    const int32_t n = (int32_t)cols.size();
    ASSERT_TRUE(p.build(m, cols, n / 3, n / 4, rng)) << f;
    roundtrip(p, f.c_str());
    done++;
  }
  // A floor on the files really tested, so a data set that is mostly unreadable fails instead of
  // passing quietly.
  EXPECT_GE(done, 70);
}

// SDPLIB blocks: the semidefinite blocks of an SDPA sparse file.
bool readsdpa(const std::string &path, int32_t &m, std::vector<int32_t> &dims,
              std::vector<std::vector<ScaleProblem::Entry>> &blocks) {
  FILE *f = popen(("gzip -dc '" + path + "'").c_str(), "r");
  if (!f) return false;
  std::string text;
  char buf[65536];
  size_t r;
  while ((r = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, r);
  pclose(f);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    // The last line may lack its line break.
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(pos, e - pos);
    pos = e + 1;
    const size_t h = line.find_first_not_of(" \t\r");
    // Blank lines and comment lines are dropped, so the positions used below count only data
    // lines.
    if (h == std::string::npos || line[h] == '"' || line[h] == '*') continue;
    // Punctuation between numbers becomes blanks, which strtol and sscanf skip by themselves.
    for (char &ch : line)
      if (ch == ',' || ch == '{' || ch == '}' || ch == '(' || ch == ')') ch = ' ';
    lines.push_back(line);
  }
  // The first four data lines are the number of constraints, the number of blocks, the block sizes
  // and the right-hand side; the elements start at index 4.
  if (lines.size() < 4) return false;
  m = atoi(lines[0].c_str());
  const int32_t nb = atoi(lines[1].c_str());
  std::vector<int32_t> sizes;
  {
    const char *p = lines[2].c_str();
    char *end;
    for (int32_t k = 0; k < nb; k++) sizes.push_back((int32_t)strtol(p, &end, 10)), p = end;
  }
  // Maps a block of the file to its place in dims. Blocks whose size is not positive, which the
  // format uses for diagonal ones, keep -1: sizes 2, -4, 3 give 0, -1, 1.
  std::vector<int32_t> blockof(nb, -1);
  for (int32_t k = 0; k < nb; k++)
    if (sizes[k] > 0) blockof[k] = (int32_t)dims.size(), dims.push_back(sizes[k]);
  blocks.assign(dims.size(), {});
  for (size_t l = 4; l < lines.size(); l++) {
    int32_t mat, blk, i, j;
    double v;
    if (sscanf(lines[l].c_str(), "%d %d %d %d %lf", &mat, &blk, &i, &j, &v) != 5) continue;
    if (blk < 1 || blk > nb || blockof[blk - 1] < 0 || v == 0.0) continue;
    // Turns 1-based indices into 0-based ones and moves the element to the lower triangle. The
    // line "0 1 1 2 5" becomes row -1, r = 1, c = 0, v = 5, an element of barc.
    const int32_t r = std::max(i, j) - 1, c = std::min(i, j) - 1;
    blocks[blockof[blk - 1]].push_back({mat - 1, r, c, v});
  }
  return true;
}

TEST(IntpntScaling, RoundTripSdplib) {
  const std::string dir = lyraxtest::shared_data("sdplib");
  const char *names[] = {"control1", "truss1", "hinf1", "theta1", "mcp100", "arch0", "qap5", "gpp100"};
  std::mt19937 rng(17);
  int32_t done = 0;
  for (const char *nm : names) {
    const std::string path = dir + "/" + nm + ".dat-s.gz";
    if (!lyraxtest::file_exists(path)) continue;
    int32_t m = 0;
    std::vector<int32_t> dims;
    std::vector<std::vector<ScaleProblem::Entry>> blocks;
    ASSERT_TRUE(readsdpa(path, m, dims, blocks)) << path;
    // Merge duplicate positions of one row (the packed entry takes one value per position).
    for (auto &blk : blocks) {
      // Sorting brings equal positions of a row together, which std::unique needs, as it compares
      // neighbours only. One value per position is kept and the others are dropped, not added;
      // that is enough for a test that compares before with after.
      std::sort(blk.begin(), blk.end(), [](auto &x, auto &y) {
        return std::tie(x.row, x.c, x.r) < std::tie(y.row, y.c, y.r);
      });
      blk.erase(std::unique(blk.begin(), blk.end(),
                            [](auto &x, auto &y) { return x.row == y.row && x.r == y.r && x.c == y.c; }),
                blk.end());
    }
    IpEnv env;
    ScaleProblem p(env);
    // Two columns with one entry each, in the first and last rows, give the problem a small linear
    // part beside the blocks.
    std::vector<std::vector<std::pair<int32_t, double>>> cols(2);
    cols[0].push_back({0, 1.5});
    cols[1].push_back({m - 1, -0.75});
    ASSERT_TRUE(p.build(m, cols, 1, 0, rng, dims, blocks)) << path;
    roundtrip(p, nm);
    done++;
  }
  // One file is enough for the test to count; it is skipped only when none was found.
  if (done == 0) GTEST_SKIP() << "SDPLIB data (../shared/data/sdplib) is absent";
}

// Every failure point of scale and unscale leaves the inputs exactly as they were.
TEST(IntpntScaling, FailingAllocatorLeavesInputsUnscaled) {
  std::vector<std::vector<ScaleProblem::Entry>> blocks = {
      {{0, 0, 0, 64.0}, {1, 1, 0, 3.0}, {-1, 2, 2, 5.0}, {1, 2, 2, 0.01}}, {{0, 0, 0, 9.0}}};
  int64_t points = 0;
  for (int64_t at = 1;; at++) {
    lyraxtest::FailAlloc fa;
    IpEnv env(&fa);
    std::mt19937 rng(19);
    ScaleProblem p(env);
    // Built while failures are still off, so only the calls under test can run out of memory.
    ASSERT_TRUE(p.build(3, randomcols(rng, 3, 6), 2, 2, rng, {3, 1}, blocks));
    const auto before = p.image();
    fa.count = 0;
    fa.fail_at = at;
    const int64_t live = fa.live;
    // The touched-index counts first (their scratch fails alike), then scale and unscale.
    std::vector<int64_t> counts(p.sdpcount.size(), -1);
    const int32_t rcount = intpnt_sdpcount(&p.s.st, counts.data());
    // Either the call reports failure, or its counts match those made during the build.
    EXPECT_TRUE(rcount == 1 || counts == p.sdpcount);
    intpnt_scaling sc;
    // Scaling runs only if counting succeeded, so early failure points hit the counting and later
    // ones the scaling.
    const int32_t rc = rcount ? 1 : intpnt_scale(&p.s.st, p.sdpcount.data(), &sc);
    // Besides restoring the values, this releases what sc holds; the live count below depends on
    // it.
    if (rc == 0) intpnt_unscale(&p.s.st, &sc);
    EXPECT_TRUE(rc == 0 || rc == 1);
    EXPECT_TRUE(before == p.image()) << "failure point " << at;
    EXPECT_EQ(fa.live, live) << "failure point " << at;
    // Noted before failures are turned off for the teardown of the problem and its environment.
    const bool failed = fa.failed;
    fa.fail_at = 0;
    if (!failed) break;
    points++;
    ASSERT_LT(at, 100);
  }
  // Proves that the sweep really met failures and did not end in its first rounds.
  EXPECT_GE(points, 5);
}

}  // namespace
