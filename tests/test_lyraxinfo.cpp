// Information items: internal accessors and the exported getters by index and by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxrec.h"

namespace {

// Error text gathered from the stream. Messages are appended, so a test that compares the whole
// text clears it first or relies on nothing having been reported yet.
struct Capture {
  std::string err;
};
void errsink(void *h, const char *s) { static_cast<Capture *>(h)->err += s; }

// googletest builds a new fixture object for each test, so values stored or errors reported by one
// test can't reach the next.
class Info : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    // The task keeps a pointer to cap, which is a member of the fixture and so outlives the task
    // deleted in TearDown.
    ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_ERR, &cap, errsink), 0);
  }
  void TearDown() override {
    // The task goes before the environment it was made in.
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  Capture cap;
};

TEST_F(Info, NewTaskHasEveryItemZeroAndSettersReachTheGetters) {
  // Each item is read before its own write, so a setter that spilled into a later item would show
  // there as a nonzero value. Starting d at -1 proves that the getter really wrote the zero.
  for (int32_t i = 0; i < LYRAXINFO_NUMDINF; ++i) {
    double d = -1;
    ASSERT_EQ(LRX_getdouinf(task, i, &d), 0);
    EXPECT_EQ(d, 0.0);
    lyraxinfo_putdinf(task, i, i + 0.5);
  }
  for (int32_t i = 0; i < LYRAXINFO_NUMIINF; ++i) {
    int32_t v = -1;
    ASSERT_EQ(LRX_getintinf(task, i, &v), 0);
    EXPECT_EQ(v, 0);
    lyraxinfo_putiinf(task, i, 3 * i);
  }
  for (int32_t i = 0; i < LYRAXINFO_NUMLIINF; ++i) {
    int64_t v = -1;
    ASSERT_EQ(LRX_getlintinf(task, i, &v), 0);
    EXPECT_EQ(v, 0);
    // Values above 32 bits: for item 1, 1 << 40 has a zero low half, so an accessor that cut it to
    // 32 bits would return 0.
    lyraxinfo_putliinf(task, i, (int64_t)i << 40);
  }
  double d;
  int32_t v;
  int64_t l;
  // The loops left i + 0.5, 3 * i and i << 40 in the items, so these values also pin the
  // constants: 89.5 is item 89, 300 is item 100 and 12 << 40 is item 12.
  EXPECT_EQ(LRX_getdouinf(task, LRX_DINF_TO_CONIC_TIME, &d), 0);
  EXPECT_EQ(d, 89.5);
  EXPECT_EQ(LRX_getintinf(task, LRX_IINF_STO_NUM_A_REALLOC, &v), 0);
  EXPECT_EQ(v, 300);
  EXPECT_EQ(LRX_getlintinf(task, LRX_LIINF_RD_NUMQNZ, &l), 0);
  EXPECT_EQ(l, 12LL << 40);
  // Item 0 still holds 0.5 from the loop, so adding 1.0 gives 1.5.
  lyraxinfo_adddinf(task, 0, 1.0);
  EXPECT_EQ(lyraxinfo_getdinf(task, 0), 1.5);
  // An integer item wraps around on overflow instead of saturating: INT32_MAX plus 1 reads back as
  // INT32_MIN.
  lyraxinfo_putiinf(task, 1, INT32_MAX);
  lyraxinfo_addiinf(task, 1, 1);
  EXPECT_EQ(lyraxinfo_getiinf(task, 1), INT32_MIN);
  lyraxinfo_putdinfprivate(task, LRX_DINF_PRIVATE_SIM_PRIMAL_OBJ, 2.5);
  lyraxinfo_putiinfprivate(task, LRX_IINF_PRIVATE_VERSION_REVISION, 20);
  lyraxinfo_putliinfprivate(task, LRX_LIINF_PRIVATE_PRESOLVE_STACK_SIZE, 9);

  LRXtask_t other = nullptr;
  ASSERT_EQ(LRX_maketask(env, 0, 0, &other), 0);
  // The destination comes first. The source holds distinct nonzero values by now, private items
  // included, so an item left out of the copy would differ from the new task's.
  lyraxinfo_copyall(other, task);
  EXPECT_EQ(std::memcmp(&other->info, &task->info, sizeof task->info), 0);
  EXPECT_EQ(lyraxinfo_getdinfprivate(other, LRX_DINF_PRIVATE_SIM_PRIMAL_OBJ), 2.5);
  EXPECT_EQ(lyraxinfo_getiinfprivate(other, LRX_IINF_PRIVATE_VERSION_REVISION), 20);
  EXPECT_EQ(lyraxinfo_getliinfprivate(other, LRX_LIINF_PRIVATE_PRESOLVE_STACK_SIZE), 9);
  LRX_deletetask(&other);
}

TEST_F(Info, IndexChecksReport) {
  double d = 7;
  int32_t v = 7;
  int64_t l = 7;
  // Valid indices run from 0 to the count minus one, so 90, 101 and 13 are the first ones past the
  // end of their kinds.
  EXPECT_EQ(LRX_getdouinf(task, -1, &d), LRX_RES_ERR_INF_DOU_INDEX);
  EXPECT_EQ(cap.err, "LYRAX error 1219: The double information index -1 is out of range.\n");
  EXPECT_EQ(LRX_getdouinf(task, 90, &d), LRX_RES_ERR_INF_DOU_INDEX);
  EXPECT_EQ(LRX_getintinf(task, 101, &v), LRX_RES_ERR_INF_INT_INDEX);
  EXPECT_EQ(LRX_getlintinf(task, 13, &l), LRX_RES_ERR_INF_LINT_INDEX);
  // A refused index leaves the caller's variable as it was.
  EXPECT_EQ(d, 7);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(LRX_getdouinf(nullptr, 0, &d), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_getdouinf(task, 0, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_getintinf(task, 0, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_getlintinf(task, 0, nullptr), LRX_RES_ERR_NULL_POINTER);
}

TEST_F(Info, IndexByName) {
  int32_t idx = -1;
  EXPECT_EQ(LRX_getinfindex(task, LRX_INF_INT_TYPE, "LRX_IINF_INTPNT_ITER", &idx), 0);
  EXPECT_EQ(idx, 16);
  // Every public item is found by its full name, in every kind.
  for (auto [type, t] : {std::pair{LRX_INF_DOU_TYPE, &constnames_dinf}, std::pair{LRX_INF_INT_TYPE, &constnames_iinf},
                         std::pair{LRX_INF_LINT_TYPE, &constnames_liinf}}) {
    for (int32_t k = 0; k < t->count; ++k) {
      // The tables store a name without its "LRX_" and kind prefix, so the full name is put
      // together here, then taken to an index and back again.
      std::string full = std::string("LRX_") + t->prefix + t->names[k];
      ASSERT_EQ(LRX_getinfindex(task, type, full.c_str(), &idx), 0) << full;
      EXPECT_EQ(idx, t->values[k]);
      char name[LRX_MAX_STR_LEN];
      ASSERT_EQ(LRX_getinfname(task, type, idx, name), 0);
      EXPECT_EQ(full, name);
    }
  }
  cap.err.clear();
  idx = -1;
  // Lookup is case-sensitive, and a name is only found under its own kind: the integer name fails
  // as a double.
  EXPECT_EQ(LRX_getinfindex(task, LRX_INF_INT_TYPE, "lrx_iinf_intpnt_iter", &idx), LRX_RES_ERR_INF_INT_NAME);
  EXPECT_EQ(LRX_getinfindex(task, LRX_INF_DOU_TYPE, "LRX_IINF_INTPNT_ITER", &idx), LRX_RES_ERR_INF_DOU_NAME);
  EXPECT_EQ(LRX_getinfindex(task, LRX_INF_LINT_TYPE, "LRX_DINF_PRIVATE_BI_DUAL_OBJ", &idx), LRX_RES_ERR_INF_LINT_NAME);
  EXPECT_EQ(LRX_getinfindex(task, 3, "LRX_IINF_INTPNT_ITER", &idx), LRX_RES_ERR_INF_TYPE);
  EXPECT_EQ(idx, -1);
  // The whole text is compared, so each failed call must report exactly once, in call order, with
  // the spacing shown.
  EXPECT_EQ(cap.err,
            "LYRAX error 1231: The  integer information name 'lrx_iinf_intpnt_iter' is invalid.\n"
            "LYRAX error 1230: The  double information name 'LRX_IINF_INTPNT_ITER' is invalid.\n"
            "LYRAX error 1234: The long integer information name 'LRX_DINF_PRIVATE_BI_DUAL_OBJ' is invalid.\n"
            "LYRAX error 1232: The information type 3 is invalid.\n");
  EXPECT_EQ(LRX_getinfindex(task, LRX_INF_INT_TYPE, nullptr, &idx), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_getinfindex(nullptr, LRX_INF_INT_TYPE, "LRX_IINF_INTPNT_ITER", &idx), LRX_RES_ERR_NULL_TASK);
}

TEST_F(Info, ValuesByName) {
  lyraxinfo_putdinf(task, LRX_DINF_INTPNT_PRIMAL_OBJ, -4.25);
  lyraxinfo_putiinf(task, LRX_IINF_INTPNT_ITER, 17);
  double d = 0;
  int32_t v = 0;
  EXPECT_EQ(LRX_getnadouinf(task, "LRX_DINF_INTPNT_PRIMAL_OBJ", &d), 0);
  EXPECT_EQ(d, -4.25);
  EXPECT_EQ(LRX_getnaintinf(task, "LRX_IINF_INTPNT_ITER", &v), 0);
  EXPECT_EQ(v, 17);
  cap.err.clear();
  EXPECT_EQ(LRX_getnaintinf(task, "LRX_IINF_NONE", &v), LRX_RES_ERR_INF_INT_NAME);
  const char *line = "LYRAX error 1231: The  integer information name 'LRX_IINF_NONE' is invalid.\n";
  // A failed lookup through the by-name getter puts the same message in the stream twice, unlike a
  // direct LRX_getinfindex call, which reports it once.
  EXPECT_EQ(cap.err, std::string(line) + line);
  EXPECT_EQ(LRX_getnadouinf(task, "LRX_DINF_NONE", &d), LRX_RES_ERR_INF_DOU_NAME);
  EXPECT_EQ(v, 17);
}

TEST_F(Info, NamesAndCounts) {
  char name[LRX_MAX_STR_LEN];
  EXPECT_EQ(LRX_getinfname(task, LRX_INF_LINT_TYPE, 12, name), 0);
  EXPECT_STREQ(name, "LRX_LIINF_RD_NUMQNZ");
  // The name lookup has the same limits as the value getters: 12 is the last long item, 13 is
  // refused.
  EXPECT_EQ(LRX_getinfname(task, LRX_INF_DOU_TYPE, 90, name), LRX_RES_ERR_INF_DOU_INDEX);
  EXPECT_EQ(LRX_getinfname(task, LRX_INF_INT_TYPE, -1, name), LRX_RES_ERR_INF_INT_INDEX);
  EXPECT_EQ(LRX_getinfname(task, LRX_INF_LINT_TYPE, 13, name), LRX_RES_ERR_INF_LINT_INDEX);
  EXPECT_EQ(LRX_getinfname(task, 5, 0, name), LRX_RES_ERR_INF_TYPE);
  int32_t n = -1;
  EXPECT_EQ(LRX_getinfmax(task, LRX_INF_DOU_TYPE, &n), 0);
  EXPECT_EQ(n, 90);
  EXPECT_EQ(LRX_getinfmax(task, LRX_INF_INT_TYPE, &n), 0);
  EXPECT_EQ(n, 101);
  EXPECT_EQ(LRX_getinfmax(task, LRX_INF_LINT_TYPE, &n), 0);
  EXPECT_EQ(n, 13);
  EXPECT_EQ(LRX_getinfmax(task, -1, &n), LRX_RES_ERR_INF_TYPE);
  // On an unknown type the count is set to 0, not left at the 13 of the call before; the value
  // getters leave their output alone.
  EXPECT_EQ(n, 0);
}

// An item outside its kind's range is an internal error that stops the process.
TEST(InfoDeathTest, AccessorOutOfRangeStops) {
  // The block runs in a child process, so it makes its own environment and task. Index 90 makes
  // the exported getter return an error code, but the internal accessor ends the process.
  EXPECT_DEATH(
      {
        LRXenv_t env = nullptr;
        LRXtask_t task = nullptr;
        LRX_makeenv(&env, nullptr);
        LRX_maketask(env, 0, 0, &task);
        lyraxinfo_getdinf(task, 90);
      },
      "");
}

}  // namespace
