// The constraint-matrix store against a dense reference model.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>
#include <random>
#include <vector>

#include "cpub/sprmat.h"
#include "sprmat/sprmat32.h"
#include "sprmat/sprmat64.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

// One name set per store: the task's store and the 32- and 64-bit instances
// run the same suite through these forwarders.
template <class M>
struct Ops;
// Defines a static member f that passes its arguments on to the function P_g. The two names differ
// where the stores differ, or where g cannot be a member name, as with delete. A literal 0 arrives
// as an int after forwarding, so null pointers have to be passed as nullptr.
#define SPRMAT_FWD(P, f, g) \
  template <class... A>     \
  static auto f(A &&...a) { \
    return P##_##g(std::forward<A>(a)...); \
  }
#define SPRMAT_OPS(P, M, SLICE)                                                                                   \
  template <>                                                                                                     \
  struct Ops<M> {                                                                                                 \
    using I = std::remove_pointer_t<decltype(M::sub)>;                                                            \
    SPRMAT_FWD(P, create, create) SPRMAT_FWD(P, del, delete) SPRMAT_FWD(P, setslack, setslack)                    \
    SPRMAT_FWD(P, setmaxsize, setmaxsize) SPRMAT_FWD(P, getmaxsize, getmaxsize)                                   \
    SPRMAT_FWD(P, setmaxnumrows, setmaxnumrows) SPRMAT_FWD(P, setmaxnumcols, setmaxnumcols)                       \
    SPRMAT_FWD(P, putaij, putaij) SPRMAT_FWD(P, putaijlist, putaijlist) SPRMAT_FWD(P, getaij, getaij)             \
    SPRMAT_FWD(P, flush, flush) SPRMAT_FWD(P, transpose, transpose) SPRMAT_FWD(P, getnumnz, getnumnz)             \
    SPRMAT_FWD(P, getnumflushes, getnumflushes) SPRMAT_FWD(P, putrow, putrow) SPRMAT_FWD(P, putcol, putcol)       \
    SPRMAT_FWD(P, getrow, getrow) SPRMAT_FWD(P, getcol, getcol) SPRMAT_FWD(P, getrownumnz, getrownumnz)           \
    SPRMAT_FWD(P, getcolnumnz, getcolnumnz) SPRMAT_FWD(P, getrowslice64, SLICE)                                   \
    SPRMAT_FWD(P, getrowslicetrip, getrowslicetrip) SPRMAT_FWD(P, getcolslicetrip, getcolslicetrip)               \
    SPRMAT_FWD(P, getpiecenumnz, getpiecenumnz) SPRMAT_FWD(P, copybycol, copybycol)                               \
    SPRMAT_FWD(P, readbycol, readbycol) SPRMAT_FWD(P, freecopy, freecopy) SPRMAT_FWD(P, appendrows, appendrows) SPRMAT_FWD(P, appendcols, appendcols) \
    SPRMAT_FWD(P, truncate, truncate) SPRMAT_FWD(P, droplastrows, droplastrows)                                   \
    SPRMAT_FWD(P, droplastcols, droplastcols) SPRMAT_FWD(P, permutecols, permutecols)                             \
    SPRMAT_FWD(P, tocols, tocols) SPRMAT_FWD(P, renumberrows, renumberrows) SPRMAT_FWD(P, removerows, removerows) \
    SPRMAT_FWD(P, removecols, removecols) SPRMAT_FWD(P, clearall, clearall) SPRMAT_FWD(P, check, check)           \
    SPRMAT_FWD(P, getnumrows, getnumrows) SPRMAT_FWD(P, getnumcols, getnumcols)                                   \
  };
// The task's store names its row slice with 64-bit pointers getrowslice64, the other two name it
// getrowslice; the third argument hides that difference.
SPRMAT_OPS(sprmat, sprmat, getrowslice64)
SPRMAT_OPS(sprmat32, sprmat32, getrowslice)
SPRMAT_OPS(sprmat64, sprmat64, getrowslice)

template <class M>
class Sprmat : public testing::Test {};
using Stores = testing::Types<sprmat, sprmat32, sprmat64>;
// Each TYPED_TEST below is compiled and run once for each type in Stores.
TYPED_TEST_SUITE(Sprmat, Stores);

// Owns the environment for one test. The destructor checks the status of the deletion, so a test
// deletes its matrix before this object goes out of scope.
struct Sys {
  sysenv *sys = nullptr;
  Sys() { sys = sysenv_create(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr); }
  ~Sys() { EXPECT_EQ(sysenv_delete(&sys), 0); }
};

// Dense reference: value per (i, j); absent entries are not in the map.
using Dense = std::map<std::pair<int, int>, double>;

// Rebuilds the matrix from its row reads or its column reads. Keys are (row, column) in both
// cases, so the two results can be compared with the same reference. The count call and the vector
// read must agree on the length, and an index met twice in one vector is reported, since the map
// alone would hide it.
template <class M>
Dense readall(M *m, bool byrows) {
  using O = Ops<M>;
  using I = typename O::I;
  Dense d;
  I nr, nc;
  O::getnumrows(m, &nr);
  O::getnumcols(m, &nc);
  I n = byrows ? nr : nc;
  for (int32_t k = 0; k < n; k++) {
    I cnt = -1;
    EXPECT_EQ(byrows ? O::getrownumnz(m, k, &cnt) : O::getcolnumnz(m, k, &cnt), 0);
    // One element more than needed, so that the buffers exist for an empty vector too.
    std::vector<I> sub(cnt + 1);
    std::vector<double> val(cnt + 1);
    I cnt2 = -1;
    EXPECT_EQ(byrows ? O::getrow(m, k, &cnt2, sub.data(), val.data())
                     : O::getcol(m, k, &cnt2, sub.data(), val.data()),
              0);
    EXPECT_EQ(cnt, cnt2);
    for (int32_t t = 0; t < cnt; t++) {
      auto key = byrows ? std::make_pair((int)k, (int)sub[t]) : std::make_pair((int)sub[t], (int)k);
      EXPECT_EQ(d.count(key), 0u) << "repeated index in vector " << k;
      d[key] = val[t];
    }
  }
  return d;
}

// Single elements are read first, while puts may still be queued. The full reads by rows and by
// columns follow and also catch entries the reference lacks, which the element loop cannot see.
// Values are compared exactly, so the reference must hold the very doubles that were put.
template <class M>
void expectsame(M *m, const Dense &ref, const char *where) {
  using O = Ops<M>;
  SCOPED_TRACE(where);
  EXPECT_EQ(O::check(__FILE__, __LINE__, m), 0);
  for (auto &kv : ref) {
    double v = -1;
    O::getaij(m, kv.first.first, kv.first.second, &v);
    EXPECT_EQ(v, kv.second);
  }
  EXPECT_EQ(readall(m, true), ref);
  EXPECT_EQ(readall(m, false), ref);
  int64_t nz = -1;
  EXPECT_EQ(O::getnumnz(m, &nz), 0);
  EXPECT_EQ(nz, (int64_t)ref.size());
}

TYPED_TEST(Sprmat, PendingPutsMergeAndTruncate) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 3, 4);
  ASSERT_NE(m, nullptr);
  // Drops the room for entries to nothing, so the first put has to reserve.
  ASSERT_EQ(O::setmaxsize(m, 0), 0);
  ASSERT_EQ(O::appendrows(m, 3), 0);
  ASSERT_EQ(O::appendcols(m, 4), 0);
  // First reservation on an empty pool gives capacity 3 + slack.
  ASSERT_EQ(O::putaij(m, 0, 0, 1e-12, 1.0), 0);
  EXPECT_EQ(O::getmaxsize(m), 3);
  ASSERT_EQ(O::putaij(m, 0, 0, 1e-12, 2.0), 0);  // later put wins
  ASSERT_EQ(O::putaij(m, 1, 2, 1e-12, 5.0), 0);
  ASSERT_EQ(O::putaij(m, 2, 3, 1e-12, 1e-13), 0);  // truncated: creates nothing
  double v;
  O::getaij(m, 0, 0, &v);
  EXPECT_EQ(v, 2.0);
  O::getaij(m, 2, 3, &v);
  EXPECT_EQ(v, 0.0);
  Dense ref{{{0, 0}, 2.0}, {{1, 2}, 5.0}};
  expectsame(m, ref, "after merge");
  // A small value on an existing entry removes it at the next flush.
  ASSERT_EQ(O::putaij(m, 1, 2, 1e-12, -1e-13), 0);
  O::getaij(m, 1, 2, &v);
  EXPECT_EQ(v, 0.0);
  ref.erase({1, 2});
  expectsame(m, ref, "after removal");
  // Within one list the later entry wins.
  I si[] = {2, 2, 0};
  I sj[] = {1, 1, 3};
  double sv[] = {7.0, 8.0, 9.0};
  ASSERT_EQ(O::putaijlist(m, 3, si, sj, sv, 1e-12), 0);
  ref[{2, 1}] = 8.0;
  ref[{0, 3}] = 9.0;
  expectsame(m, ref, "after list");
  // Deletion takes the address of the pointer and sets it to null.
  O::del(&m);
  EXPECT_EQ(m, nullptr);
}

TYPED_TEST(Sprmat, FlushReleasesChainsAndCounts) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 2, 2);
  O::setmaxsize(m, 10);
  O::appendrows(m, 2);
  O::appendcols(m, 2);
  O::putaij(m, 0, 1, 0, 3.0);
  // The field pending tells that update chains are held, not that they contain anything: it is
  // still 1 after the flush that merged the put, and drops to 0 only at the next flush, which
  // finds nothing to merge.
  EXPECT_EQ(m->pending, 1);
  EXPECT_EQ(O::flush(m), 0);
  EXPECT_EQ(m->pending, 1);  // kept after a merging flush
  EXPECT_EQ(O::flush(m), 0);
  EXPECT_EQ(m->pending, 0);  // freed by a flush with nothing pending
  int64_t f;
  // Two flushes were called, but only the one that merged something counts.
  O::getnumflushes(m, &f);
  EXPECT_EQ(f, 1);
  // Setting the present size again is accepted, while a size below the one stored entry is refused
  // with SPRMAT_SIZE.
  EXPECT_EQ(O::setmaxsize(m, m->maxsize), 0);
  EXPECT_EQ(O::setmaxsize(m, 0), SPRMAT_SIZE);
  O::del(&m);
}

TYPED_TEST(Sprmat, TransposeSortsAndEmptySwitch) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 3, 3);
  // With no rows or columns yet, the switch ends in orientation 0, which is by rows, and takes no
  // room in the pool.
  EXPECT_EQ(O::transpose(m), 0);
  EXPECT_EQ(m->orientation, 0);
  EXPECT_EQ(m->ause, 0);
  O::appendrows(m, 3);
  O::appendcols(m, 3);
  // Given out of order on purpose. Turning walks the vectors in ascending order and appends to the
  // other side, so two turns leave row 1 sorted: columns 0, 1, 2 with values 2, 3, 1.
  I sub[] = {2, 0, 1};
  double val[] = {1, 2, 3};
  ASSERT_EQ(O::putrow(m, 1, 3, sub, val), 0);
  EXPECT_EQ(O::transpose(m), 0);
  EXPECT_EQ(O::transpose(m), 0);
  I cnt, out[3];
  double ov[3];
  O::getrow(m, 1, &cnt, out, ov);
  ASSERT_EQ(cnt, 3);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(ov[0], 2);
  O::del(&m);
}

TYPED_TEST(Sprmat, PutRowMovesOnlyWhenLonger) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 2, 4);
  O::setmaxsize(m, 20);
  O::appendrows(m, 2);
  O::appendcols(m, 4);
  I a[] = {0, 1};
  double v[] = {1, 2};
  O::putrow(m, 0, 2, a, v);
  O::putrow(m, 1, 2, a, v);
  // Row 0 starts here with two entries, and row 1 was stored after it. One entry fits in the old
  // place, so the start must not change.
  int64_t b0 = m->ptrb[0];
  I c[] = {3};
  O::putrow(m, 0, 1, c, v);
  EXPECT_EQ(m->ptrb[0], b0);
  I d[] = {0, 1, 2};
  double w[] = {4, 5, 6};
  // Read before the put, which moves ause on. Three entries do not fit where two were, so the row
  // must be written at the old end of the used part.
  int64_t ause = m->ause;
  O::putrow(m, 0, 3, d, w);
  EXPECT_EQ(m->ptrb[0], ause);
  O::del(&m);
}

TYPED_TEST(Sprmat, SlicesAndSurplus) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 3, 3);
  O::setmaxsize(m, 10);
  O::appendrows(m, 3);
  O::appendcols(m, 3);
  // Row 0 holds columns 0 and 2, row 1 is empty and row 2 holds column 1: three entries in all.
  I r0[] = {0, 2}, r2[] = {1};
  double v0[] = {1, 2}, v2[] = {3};
  O::putrow(m, 0, 2, r0, v0);
  O::putrow(m, 2, 1, r2, v2);
  int64_t pb[3], pe[3];
  I sub[3];
  double val[3];
  // On entry the number of free places in sub and val, on return the number still free. Equal to
  // the full length here, so writing begins at position 0.
  int64_t surp = 3;
  EXPECT_EQ(O::getrowslice64(m, 0, 3, 3, &surp, pb, pe, sub, val), 0);
  EXPECT_EQ(surp, 0);
  EXPECT_EQ(pb[0], 0);
  EXPECT_EQ(pe[0], 2);
  // The empty row still gets its pointers, both equal to the end of row 0.
  EXPECT_EQ(pb[1], 2);
  EXPECT_EQ(pe[1], 2);
  EXPECT_EQ(pb[2], 2);
  EXPECT_EQ(pe[2], 3);
  EXPECT_EQ(sub[2], 1);
  // One entry less: the first vectors are written, the last does not fit.
  if constexpr (std::is_same_v<M, sprmat>) {
    // The slice with 32-bit pointers is called for the task's store alone; if constexpr keeps the
    // call from being compiled for the other two types.
    int32_t pb32[3], pe32[3];
    int32_t surp32 = 2;
    EXPECT_EQ(sprmat_getrowslice32(m, 0, 3, 2, &surp32, pb32, pe32, sub, val), SPRMAT_SURPLUS);
    EXPECT_EQ(surp32, 0);
    EXPECT_EQ(pe32[0], 2);
  }
  // Triplets by columns.
  I ti[3], tj[3];
  // In column order the entries are (0, 0), (2, 1) and (0, 2), so tj ascends while ti does not.
  surp = 3;
  EXPECT_EQ(O::getcolslicetrip(m, 0, 3, 3, &surp, ti, tj, val), 0);
  EXPECT_EQ(surp, 0);
  EXPECT_EQ(ti[0], 0);
  EXPECT_EQ(tj[0], 0);
  EXPECT_EQ(ti[1], 2);
  EXPECT_EQ(tj[1], 1);
  EXPECT_EQ(tj[2], 2);
  // Row 0 has two entries for one free place. The place is used up before SPRMAT_SURPLUS is
  // returned, so the surplus ends at 0 and not at its old value.
  surp = 1;
  EXPECT_EQ(O::getrowslicetrip(m, 0, 3, 1, &surp, ti, tj, val), SPRMAT_SURPLUS);
  EXPECT_EQ(surp, 0);
  surp = 5;
  EXPECT_EQ(O::getrowslicetrip(m, 1, 2, 5, &surp, ti, tj, val), 0);
  EXPECT_EQ(surp, 5);  // empty vectors write nothing
  int64_t cnt;
  // Both ranges exclude their upper end. Columns 1 to 3 keep (0, 2) and (2, 1) and give 2, row 2
  // alone gives 1, and the row range 1 to 1 is empty and gives 0.
  O::getpiecenumnz(m, 0, 3, 0, 3, &cnt);
  EXPECT_EQ(cnt, 3);
  O::getpiecenumnz(m, 0, 3, 1, 3, &cnt);
  EXPECT_EQ(cnt, 2);
  O::getpiecenumnz(m, 2, 3, 0, 3, &cnt);
  EXPECT_EQ(cnt, 1);
  O::getpiecenumnz(m, 1, 1, 0, 3, &cnt);
  EXPECT_EQ(cnt, 0);
  O::del(&m);
}

TYPED_TEST(Sprmat, CopyByColumnsEmptyAndFull) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 2, 2);
  O::appendrows(m, 2);
  O::appendcols(m, 2);
  int64_t cap, surp, *b, *e;
  I *sub;
  double *val;
  // The capacity comes out as the number of entries plus the extra room asked for in the third
  // argument: 0 + 4 here and 2 + 1 in the second copy. The surplus is the part left unused.
  ASSERT_EQ(O::copybycol(m, 2, 4, &cap, &surp, &b, &e, &sub, &val), 0);
  EXPECT_EQ(cap, 4);
  EXPECT_EQ(surp, 4);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(e[1], 0);
  // Besides releasing the arrays this nulls the caller's pointers, so the same variables can take
  // the next copy.
  O::freecopy(m, nullptr, &b, &e, &sub, &val);
  EXPECT_EQ(b, nullptr);
  O::putaij(m, 1, 0, 0, 2.0);
  O::putaij(m, 0, 1, 0, 3.0);
  // Nothing was flushed by hand; the copy has to merge the two queued puts itself, which the check
  // of pending below confirms.
  ASSERT_EQ(O::copybycol(m, 3, 1, &cap, &surp, &b, &e, &sub, &val), 0);
  EXPECT_EQ(cap, 3);
  EXPECT_EQ(surp, 1);
  EXPECT_EQ(e[0] - b[0], 1);
  EXPECT_EQ(sub[b[0]], 1);
  EXPECT_EQ(val[b[1]], 3.0);
  EXPECT_EQ(m->pending, 0);
  O::freecopy(m, nullptr, &b, &e, &sub, &val);
  O::del(&m);
}

// The store read in place by columns holds the matrix the operations made,
// entry for entry as the column copy lists it: pending updates merged, from
// a store kept by rows (turned) and from one already by columns.
TYPED_TEST(Sprmat, ReadByColumnsInPlace) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  // The rows put first give (0, 0), (0, 2) and (2, 1). The updates then replace 2.0 at (0, 2) by
  // 5.0 and add (1, 1) and (2, 0).
  const Dense truth = {{{0, 0}, 1.0}, {{0, 2}, 5.0}, {{1, 1}, 4.0}, {{2, 1}, 3.0}, {{2, 0}, 6.0}};
  for (const bool bycols : {false, true}) {
    SCOPED_TRACE(bycols ? "updates pending by columns" : "updates pending by rows");
    Sys s;
    M *m = O::create(s.sys, 3, 3);
    O::appendrows(m, 3);
    O::appendcols(m, 3);
    const I r0[] = {0, 2}, r2[] = {1};
    const double v0[] = {1.0, 2.0}, v2[] = {3.0};
    ASSERT_EQ(O::putrow(m, 0, 2, r0, v0), 0);
    ASSERT_EQ(O::putrow(m, 2, 1, r2, v2), 0);
    // Writing rows leaves the store by rows, so the second pass turns it before the updates are
    // queued.
    if (bycols) ASSERT_EQ(O::tocols(m), 0);
    const struct {
      int i, j;
      double v;
    } updates[] = {{1, 1, 4.0}, {0, 2, 5.0}, {2, 0, 6.0}};
    for (const auto &u : updates) ASSERT_EQ(O::putaij(m, u.i, u.j, 0, u.v), 0);
    // Makes sure that there is something to merge when the read starts.
    ASSERT_EQ(m->pending, 1);
    // These will point into the store itself, so they are const, are not freed, and hold only as
    // long as the store is not rearranged.
    const int64_t *b, *e;
    const I *sub;
    const double *val;
    ASSERT_EQ(O::readbycol(m, &b, &e, &sub, &val), 0);
    EXPECT_EQ(m->orientation, 1);
    EXPECT_EQ(m->pending, 0);
    Dense got;
    // Each column is bounded by its own b and e, because segments may have holes between them and
    // need not lie in column order.
    for (int j = 0; j < 3; j++)
      for (int64_t p = b[j]; p < e[j]; p++) got[{(int)sub[p], j}] = val[p];
    EXPECT_EQ(got, truth);
    int64_t cap, surp, *cb, *ce;
    I *csub;
    double *cval;
    // The in-place pointers are still used after this call, so copying must leave the pool where
    // it is. The read has already merged the updates and turned the store.
    ASSERT_EQ(O::copybycol(m, 3, 0, &cap, &surp, &cb, &ce, &csub, &cval), 0);
    for (int j = 0; j < 3; j++) {
      // Lengths and offsets within a column are compared, not positions, since the copy may place
      // its columns elsewhere.
      ASSERT_EQ(e[j] - b[j], ce[j] - cb[j]) << "column " << j;
      for (int64_t k = 0; k < e[j] - b[j]; k++) {
        EXPECT_EQ(sub[b[j] + k], csub[cb[j] + k]);
        EXPECT_EQ(val[b[j] + k], cval[cb[j] + k]);
      }
    }
    O::freecopy(m, nullptr, &cb, &ce, &csub, &cval);
    O::del(&m);
  }
}

TYPED_TEST(Sprmat, CapacityErrors) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 2, 2);
  O::appendrows(m, 2);
  O::appendcols(m, 2);
  // Both dimensions already stand at their capacity of 2, so one more is refused. The calls after
  // it show that a capacity cannot go below the number in use either.
  EXPECT_EQ(O::appendrows(m, 1), SPRMAT_ROWCAP);
  EXPECT_EQ(O::appendcols(m, 1), SPRMAT_COLCAP);
  EXPECT_EQ(O::setmaxnumrows(m, 1), SPRMAT_MAXROWS);
  EXPECT_EQ(O::setmaxnumcols(m, 1), SPRMAT_MAXCOLS);
  // Growing the rows beyond the arrays leaves the store by columns.
  O::transpose(m);
  EXPECT_EQ(O::setmaxnumrows(m, 10), 0);
  EXPECT_EQ(m->orientation, 1);
  // Two rows plus eight fill the new capacity of 10 exactly.
  EXPECT_EQ(O::appendrows(m, 8), 0);
  O::del(&m);
}

// Random operations, checked against the dense model after each round.
TYPED_TEST(Sprmat, RandomAgainstDense) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  std::mt19937 rng(12345);
  M *m = O::create(s.sys, 4, 4);
  ASSERT_NE(m, nullptr);
  // Little slack on a pool that starts without room makes growth part of the run.
  O::setslack(m, 2);
  O::setmaxsize(m, 0);
  Dense ref;
  int nr = 0, nc = 0;
  auto rnd = [&](int n) { return (int)(rng() % (uint32_t)n); };
  // Zeros are frequent on purpose: with a tolerance of 0 such a put removes the entry or creates
  // none.
  auto rval = [&]() { return (rnd(5) == 0) ? 0.0 : (double)(rnd(2000) - 1000) / 7.0; };
  for (int round = 0; round < 300; round++) {
    int op = rnd(13);
    // An empty dimension forces growth, whatever was drawn: the other branches draw indices with
    // rnd(nr) or rnd(nc), which would be a division by zero.
    if (op == 0 || nr == 0 || nc == 0) {
      int a = 1 + rnd(3), b = 1 + rnd(3);
      // The capacity has to be raised before the append, which would otherwise be refused. With nr
      // at 4 and a at 1 it becomes 10.
      if (nr + a > m->maxnumrows) ASSERT_EQ(O::setmaxnumrows(m, 2 * (nr + a)), 0);
      if (nc + b > m->maxnumcols) ASSERT_EQ(O::setmaxnumcols(m, 2 * (nc + b)), 0);
      ASSERT_EQ(O::appendrows(m, a), 0);
      ASSERT_EQ(O::appendcols(m, b), 0);
      nr += a;
      nc += b;
    } else if (op <= 3) {
      int i = rnd(nr), j = rnd(nc);
      double v = rval();
      ASSERT_EQ(O::putaij(m, i, j, 0.0, v), 0);
      if (v == 0.0)
        ref.erase({i, j});
      else
        ref[{i, j}] = v;
    } else if (op <= 5) {
      // Length 0 is drawn as well, so the empty list is covered. Repeated positions are likely,
      // and the reference applies them in list order: a later zero removes an earlier value.
      int n = rnd(8);
      std::vector<I> si(n), sj(n);
      std::vector<double> sv(n);
      for (int k = 0; k < n; k++) {
        si[k] = rnd(nr);
        sj[k] = rnd(nc);
        sv[k] = rval();
      }
      ASSERT_EQ(O::putaijlist(m, n, si.data(), sj.data(), sv.data(), 0.0), 0);
      for (int k = 0; k < n; k++) {
        if (sv[k] == 0.0)
          ref.erase({si[k], sj[k]});
        else
          ref[{si[k], sj[k]}] = sv[k];
      }
    } else if (op <= 7) {
      // Operation 6 replaces a row, 7 a column. The loop picks each index at most once, since a
      // vector may not hold an index twice.
      bool row = op == 6;
      int k = rnd(row ? nr : nc);
      int other = row ? nc : nr;
      std::vector<I> idx;
      std::vector<double> val;
      for (int t = 0; t < other; t++)
        if (rnd(3) == 0) {
          idx.push_back(t);
          // Adding 1 keeps the values away from zero, so the reference stores each of them.
          val.push_back((double)(rnd(100) + 1));
        }
      // Only the indices are shuffled, so the store gets them unsorted. The reference is filled
      // afterwards from the same shuffled order, which keeps the pairs equal.
      std::shuffle(idx.begin(), idx.end(), rng);
      // A put replaces the whole vector, so the old entries of k leave the reference first. The
      // iterator is taken from erase, as the erased one is no longer valid.
      for (auto it = ref.begin(); it != ref.end();)
        if ((row ? it->first.first : it->first.second) == k)
          it = ref.erase(it);
        else
          ++it;
      for (size_t t = 0; t < idx.size(); t++) ref[row ? std::make_pair(k, (int)idx[t]) : std::make_pair((int)idx[t], k)] = val[t];
      ASSERT_EQ(row ? O::putrow(m, k, (I)idx.size(), idx.data(), val.data())
                    : O::putcol(m, k, (I)idx.size(), idx.data(), val.data()),
                0);
    } else if (op == 8) {
      // The bound is handed over as -30, and entries with a magnitude up to and including 30 go:
      // -12 is dropped, 31 stays.
      double t = 30.0;
      ASSERT_EQ(O::truncate(m, -t), 0);
      for (auto it = ref.begin(); it != ref.end();)
        if (std::fabs(it->second) <= t)
          it = ref.erase(it);
        else
          ++it;
    } else if (op == 9) {
      bool rows = rnd(2) == 0;
      int k = rnd(2) + 0;
      int cnt = rows ? nr : nc;
      if (k > cnt) k = cnt;
      ASSERT_EQ(rows ? O::droplastrows(m, k) : O::droplastcols(m, k), 0);
      // The last k indices go, those from cnt - k on; with k at 0 nothing may change.
      for (auto it = ref.begin(); it != ref.end();)
        if ((rows ? it->first.first : it->first.second) >= cnt - k)
          it = ref.erase(it);
        else
          ++it;
      (rows ? nr : nc) -= k;
    } else if (op == 10 && nc > 1) {
      // Remove a random column set through permutation + drop, as the task does.
      std::vector<I> perm(nc);
      std::vector<int> newidx(nc, -1);
      std::vector<bool> rem(nc, false);
      // At most nc - 1 draws, possibly repeated, so at least one column is removed and at least
      // one is kept.
      int nrem = 1 + rnd(nc - 1);
      for (int t = 0; t < nrem; t++) rem[rnd(nc)] = true;
      int w = 0;
      // perm gives the old column for each new place, newidx the new place for each old column.
      // Removing column 1 of 4 gives perm 0, 2, 3, 1 and newidx 0, -1, 1, 2.
      for (int t = 0; t < nc; t++)
        if (!rem[t]) newidx[t] = w, perm[w++] = t;
      int kept = w;
      for (int t = 0; t < nc; t++)
        if (rem[t]) perm[w++] = t;
      std::vector<int64_t> work(nc);
      ASSERT_EQ(O::permutecols(m, perm.data(), work.data()), 0);
      ASSERT_EQ(O::droplastcols(m, nc - kept), 0);
      Dense nref;
      for (auto &kv : ref)
        if (newidx[kv.first.second] >= 0) nref[{kv.first.first, newidx[kv.first.second]}] = kv.second;
      ref = nref;
      nc = kept;
    } else if (op == 11 && nr > 1) {
      // Unlike perm above, map runs from old to new. Removed rows get the numbers after the kept
      // ones: removing row 1 of 4 gives 0, 3, 1, 2, and dropping the last row then removes it.
      std::vector<I> map(nr);
      std::vector<bool> rem(nr, false);
      int nrem = 1 + rnd(nr - 1);
      for (int t = 0; t < nrem; t++) rem[rnd(nr)] = true;
      int w = 0;
      for (int t = 0; t < nr; t++)
        if (!rem[t]) map[t] = w++;
      int kept = w;
      for (int t = 0; t < nr; t++)
        if (rem[t]) map[t] = w++;
      // By columns, the row numbers are the subscripts held in sub, which is the layout wanted for
      // renumbering. The drop must come last, when the removed rows have reached the end.
      ASSERT_EQ(O::tocols(m), 0);
      ASSERT_EQ(O::renumberrows(m, map.data()), 0);
      ASSERT_EQ(O::droplastrows(m, nr - kept), 0);
      Dense nref;
      for (auto &kv : ref)
        if (map[kv.first.first] < kept) nref[{map[kv.first.first], kv.first.second}] = kv.second;
      ref = nref;
      nr = kept;
    } else if (op == 12) {
      bool rows = rnd(2) == 0;
      int cnt = rows ? nr : nc;
      // Distinct indices in random order; the list may be empty or name everything. If nothing is
      // left, the next round grows the matrix again.
      std::vector<I> list;
      for (int t = 0; t < cnt; t++)
        if (rnd(4) == 0) list.push_back(t);
      std::shuffle(list.begin(), list.end(), rng);
      std::vector<int> newidx(cnt);
      std::vector<bool> rem(cnt, false);
      for (int t : list) rem[t] = true;
      int w = 0;
      // Survivors close up in their old order: removing 2 and 0 out of 4 gives -1, 0, -1, 1.
      for (int t = 0; t < cnt; t++) newidx[t] = rem[t] ? -1 : w++;
      ASSERT_EQ(rows ? O::removerows(m, (I)list.size(), list.data())
                     : O::removecols(m, (I)list.size(), list.data()),
                0);
      Dense nref;
      for (auto &kv : ref) {
        int a = kv.first.first, b = kv.first.second;
        if (rows) {
          if (newidx[a] >= 0) nref[{newidx[a], b}] = kv.second;
        } else if (newidx[b] >= 0) {
          nref[{a, newidx[b]}] = kv.second;
        }
      }
      ref = nref;
      (rows ? nr : nc) = w;
    }
    // Rounds 0, 7, 14 and so on are compared. In between, operations meet the state the previous
    // ones left, without full reads coming between them.
    if (round % 7 == 0) expectsame(m, ref, "random round");
  }
  expectsame(m, ref, "final");
  ASSERT_EQ(O::clearall(m), 0);
  expectsame(m, Dense{}, "cleared");
  O::del(&m);
}

// A flush that cannot place a vector in place or at the end rebuilds the pool.
TYPED_TEST(Sprmat, FlushRebuildIsCompact) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 3, 3);
  // Room for 6 entries, of which the two columns below take 4. Column 1 then needs 3 places with 2
  // free, and column 0 also grows.
  O::setmaxsize(m, 6);
  O::appendrows(m, 3);
  O::appendcols(m, 3);
  // Fill the pool, then queue enough updates that no vector fits at the end.
  I r[] = {0, 1};
  double v[] = {1, 2};
  O::putcol(m, 0, 2, r, v);
  O::putcol(m, 2, 2, r, v);
  Dense ref{{{0, 0}, 1}, {{1, 0}, 2}, {{0, 2}, 1}, {{1, 2}, 2}};
  for (int i = 0; i < 3; i++) {
    O::putaij(m, i, 1, 0, 10.0 + i);
    ref[{i, 1}] = 10.0 + i;
  }
  O::putaij(m, 2, 0, 0, 5.0);
  ref[{2, 0}] = 5.0;
  ASSERT_EQ(O::flush(m), 0);
  int64_t nz;
  O::getnumnz(m, &nz);
  // Four entries from the two columns, three new ones in column 1 and one in column 0.
  EXPECT_EQ(nz, 8);
  expectsame(m, ref, "rebuild");
  O::del(&m);
}

// Segments laid out against the major order, with holes, are moved down in
// position order by the compaction of a reservation: nothing is overwritten.
TYPED_TEST(Sprmat, CompactionKeepsSegmentsOutOfOrder) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  Sys s;
  M *m = O::create(s.sys, 3, 4);
  ASSERT_EQ(O::setmaxsize(m, 14), 0);
  O::appendrows(m, 3);
  O::appendcols(m, 4);
  Dense ref;
  I rows[] = {0, 1, 2};
  double v[] = {1, 2, 3};
  // Columns written 3, 1, 0, 2 so that their segments lie out of order; then
  // column 1 is rewritten longer, leaving a hole where it was.
  for (I j : {3, 1, 0, 2}) {
    // Odd columns take rows 1 and 2 with values 2 and 3, even columns rows 0 and 1 with values 1
    // and 2, so a segment that was overwritten by a neighbour shows.
    ASSERT_EQ(O::putcol(m, j, 2, rows + (j % 2), v + j % 2), 0);
    for (int k = 0; k < 2; k++) ref[{(int)rows[j % 2 + k], (int)j}] = v[j % 2 + k];
  }
  ASSERT_EQ(O::putcol(m, 1, 3, rows, v), 0);
  for (int k = 0; k < 3; k++) ref[{k, 1}] = v[k];
  EXPECT_GT(m->ptrb[1], m->ptrb[2]);  // column 1 now lies above the later columns
  // Column 3 was written first, so it lies at the very start of the pool.
  EXPECT_EQ(m->ptrb[3], 0);
  // After the next put the columns hold 2, 3, 2 and 3 entries, 10 in all, which fits in 14 without
  // growth.
  int64_t before = O::getmaxsize(m);
  // A reservation that cannot be met from the top compacts first.
  ASSERT_EQ(O::putcol(m, 3, 3, rows, v), 0);
  for (int k = 0; k < 3; k++) ref[{k, 3}] = v[k];
  EXPECT_EQ(O::getmaxsize(m), before);  // compaction sufficed
  expectsame(m, ref, "after compaction");
  O::del(&m);
}

// Out of memory at every allocation of a sequence: clean status, nothing leaked,
// and the matrix either has the change or is unchanged.
TYPED_TEST(Sprmat, OutOfMemorySweep) {
  using M = TypeParam;
  using O = Ops<M>;
  using I = typename O::I;
  // Round n makes allocation n fail, starting with those that create the environment. The upper
  // limit only stops a sweep that would not end by itself.
  for (int64_t n = 1; n < 200; n++) {
    lyraxtest::FailAlloc fa;
    fa.fail_at = n;
    sysenv *sys = sysenv_create(1, 1, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    // The failure hit the creation of the environment, so there is nothing to use or delete.
    if (!sys) continue;
    M *m = O::create(sys, 4, 4);
    int32_t st = 0;
    if (m) {
      st |= O::appendrows(m, 4) | O::appendcols(m, 4);
      // Twelve puts hit just four positions, (0, 0), (1, 3), (2, 2) and (3, 1), three times each,
      // so later puts overwrite earlier ones.
      for (int k = 0; k < 12 && m; k++) {
        int32_t r = O::putaij(m, k % 4, (k * 3) % 4, 0, 1.0 + k);
        EXPECT_TRUE(r == 0 || r == SPRMAT_SPACE);
      }
      I idx[] = {3, 1};
      double val[] = {1, 2};
      int32_t r = O::putrow(m, 2, 2, idx, val);
      EXPECT_TRUE(r == 0 || r == SPRMAT_SPACE);
      int64_t cap, surp, *b, *e;
      I *sub;
      double *vv;
      r = O::copybycol(m, 4, 2, &cap, &surp, &b, &e, &sub, &vv);
      EXPECT_TRUE(r == 0 || r == SPRMAT_SPACE);
      // The pointers are used only after success; after a failed copy the test does not touch
      // them.
      if (r == 0) O::freecopy(m, nullptr, &b, &e, &sub, &vv);
      O::del(&m);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0) << n;
    EXPECT_EQ(fa.live, 0) << n;
    (void)st;
    // No failure was triggered, so the sequence makes fewer than n allocations and each of them
    // has been tried.
    if (!fa.failed) break;
  }
}


// Memory functions that map large requests lazily, so that a store with more
// than 2^31 rows costs only the pages it touches.
std::map<void *, size_t> &lazyblocks() {
  static std::map<void *, size_t> blocks;
  return blocks;
}
// Requests under 1 MiB go to malloc, larger ones to an anonymous mapping whose pages get memory
// only when touched.
void *lazymalloc(void *, size_t n) {
  if (n < (1u << 20)) return malloc(n);
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure with MAP_FAILED, not null, while callers of a malloc function test for
  // null.
  if (p == MAP_FAILED) return nullptr;
  lazyblocks()[p] = n;
  return p;
}
void *lazycalloc(void *h, size_t n, size_t s) {
  if (n * s >= (1u << 20)) return lazymalloc(h, n * s);  // fresh mappings read as zero
  return calloc(n, s);
}
// A null pointer is not in the map and goes to free, which accepts it.
void lazyfree(void *, void *p) {
  auto it = lazyblocks().find(p);
  if (it == lazyblocks().end()) {
    free(p);
    return;
  }
  // The length is read through the iterator, so the record is erased only afterwards.
  munmap(p, it->second);
  lazyblocks().erase(it);
}
void *lazyrealloc(void *h, void *p, size_t n) {
  // realloc may only see blocks that came from malloc, so a mapped block, or a large new size,
  // takes the path through a new block.
  if (!lazyblocks().count(p) && n < (1u << 20)) return realloc(p, n);
  void *q = lazymalloc(h, n);
  // If the new block is refused, the old one stays as it was and null is returned, as with
  // realloc.
  if (q && p) {
    size_t old = lazyblocks().count(p) ? lazyblocks()[p] : n;
    memcpy(q, p, old < n ? old : n);
    lazyfree(h, p);
  }
  return q;
}

// Row numbers above 2^31 - 1 go in through single and listed puts and come
// out unchanged through the element read, the column read and the triplets.
TEST(Sprmat64, RowNumbersAbove32Bits) {
  sysenv *sys = sysenv_create(1, 0, nullptr, lazymalloc, lazycalloc, lazyrealloc, lazyfree);
  ASSERT_NE(sys, nullptr);
  // The first row number that no longer fits a signed 32-bit integer.
  const int64_t big = (int64_t)1 << 31;
  const int64_t nrows = big + 10;
  sprmat64 *m = sprmat64_create(sys, nrows, 3);
  // A system may refuse so large a mapping. That is no error of the store, so the test is skipped,
  // after releasing the environment.
  if (!m) {
    sysenv_delete(&sys);
    GTEST_SKIP() << "the system refuses lazily mapped memory";
  }
  ASSERT_EQ(sprmat64_appendrows(m, nrows), 0);
  ASSERT_EQ(sprmat64_appendcols(m, 3), 0);
  ASSERT_EQ(sprmat64_putaij(m, big + 5, 1, 0.0, 2.5), 0);
  // The rows lie on both sides of the limit: big - 1 is the largest 32-bit value, the other two
  // are beyond it. Row big + 9 is also the last row there is.
  int64_t si[] = {big + 7, big - 1, big + 9}, sj[] = {0, 2, 0};
  double sv[] = {1.0, -3.0, 4.0};
  ASSERT_EQ(sprmat64_putaijlist(m, 3, si, sj, sv, 0.0), 0);
  double v = 0;
  sprmat64_getaij(m, big + 9, 0, &v);  // still pending
  EXPECT_EQ(v, 4.0);
  int64_t cnt = -1, sub[4];
  double val[4];
  // Column 1 got a single entry, from the single put; a row number cut to 32 bits would show in
  // sub[0].
  ASSERT_EQ(sprmat64_getcol(m, 1, &cnt, sub, val), 0);
  ASSERT_EQ(cnt, 1);
  EXPECT_EQ(sub[0], big + 5);
  std::map<std::pair<int64_t, int64_t>, double> got, want{{{big + 5, 1}, 2.5}, {{big + 7, 0}, 1.0},
                                                          {{big - 1, 2}, -3.0}, {{big + 9, 0}, 4.0}};
  // Four places for the four entries, so the surplus must return as 0. Collecting the triplets in
  // a map makes the comparison independent of their order.
  int64_t ti[4], tj[4], surplus = 4;
  double tv[4];
  ASSERT_EQ(sprmat64_getcolslicetrip(m, 0, 3, 4, &surplus, ti, tj, tv), 0);
  EXPECT_EQ(surplus, 0);
  for (int k = 0; k < 4; k++) got[{ti[k], tj[k]}] = tv[k];
  EXPECT_EQ(got, want);
  sprmat64_getaij(m, big + 7, 0, &v);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(sprmat64_check(__FILE__, __LINE__, m), 0);
  sprmat64_delete(&m);
  EXPECT_EQ(sysenv_delete(&sys), 0);
  // Each large mapping must have been returned through lazyfree, including those replaced while
  // arrays grew.
  EXPECT_TRUE(lazyblocks().empty());
}

}  // namespace
