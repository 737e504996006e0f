// The sparse matrix of compressed vectors: storage and growth, copies,
// kernels and products against dense references, text output, restructuring
// and grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sprmat.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "math/mathenv.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using Dense = std::vector<std::vector<double>>;  // [vector][subscript]

// Owns the two environments a test needs. The sink is registered with the address of this object,
// so an Env has to stay where it was constructed for as long as messages can arrive.
struct Env {
  sysenv *sys = nullptr;
  mathenv *math = nullptr;
  std::string out;  // text of the message sink
  Env() {
    sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    // EXPECT_DEATH matches its pattern against what the dying child process writes to stderr, so a
    // fatal message has to end up there and not in out.
    sysenv_setfatalhook(sys, nullptr, lyraxtest::mathfatal_tostderr);
    sysenv_addsink(sys, 0, this, [](void *h, const char *t) { static_cast<Env *>(h)->out += t; });
    math = mathenv_create(sys, nullptr);
  }
  ~Env() {
    // The math environment was created from sys, so it goes first, while sys still exists.
    mathenv_free(&math);
    sysenv_delete(&sys);
  }
};

// A matrix from per-vector element lists, packed from position 0, with the
// given spare capacity.
struct Vec {
  std::vector<int32_t> s;
  std::vector<double> v;
};

// Builds through the public growth calls: the vectors start empty, and reserving them in index
// order places one behind the other. Lengths 2, 1, 3 give begins 0, 2, 3 and ffree 6. The capacity
// is exactly the element count plus spare, which the tests below rely on when they expect a
// reservation to fail. The caller frees the result.
spmat *build(Env &e, int32_t vlen, const std::vector<Vec> &vecs, int64_t spare = 0, int32_t extranvec = 0) {
  int32_t n = (int32_t)vecs.size();
  // extranvec widens the allocated limits of both dimensions, while nvec and vlen are set to the
  // real sizes below.
  spmat *a = spmat_alloc(e.sys, e.math, n + extranvec, vlen + extranvec);
  int64_t nz = 0;
  for (auto &x : vecs) nz += (int64_t)x.s.size();
  EXPECT_EQ(spmat_allocnz(a, nz + spare), 1);
  spmat_setnvec(a, n);
  spmat_setvlen(a, vlen);
  for (int32_t i = 0; i < n; i++) {
    int64_t len = (int64_t)vecs[i].s.size();
    // The reservation decides where the vector lies, so beg[i] may be read only after it.
    EXPECT_EQ(spmat_reservevec(a, i, len), 1);
    for (int64_t k = 0; k < len; k++) {
      a->sub[a->beg[i] + k] = vecs[i].s[k];
      a->val[a->beg[i] + k] = vecs[i].v[k];
    }
  }
  return a;
}

// Random vectors without repeated subscripts.
std::vector<Vec> randvecs(std::mt19937 &rng, int32_t nvec, int32_t vlen, double density) {
  // The subscripts are drawn first and shuffled, and values are attached afterwards. The vectors
  // are therefore usually unsorted in storage, and code that silently expects ascending subscripts
  // shows up.
  std::uniform_real_distribution<double> u(-1.0, 1.0), d(0.0, 1.0);
  std::vector<Vec> out((size_t)nvec);
  for (auto &x : out) {
    std::vector<int32_t> subs;
    for (int32_t s = 0; s < vlen; s++)
      if (d(rng) < density) subs.push_back(s);
    std::shuffle(subs.begin(), subs.end(), rng);
    for (int32_t s : subs) {
      x.s.push_back(s);
      x.v.push_back(u(rng));
    }
  }
  return out;
}

// Expands the matrix into the reference form. Repeated subscripts add up in one cell, and a stored
// zero looks the same as a missing element, so a test that cares about either must look at elems()
// or triples() instead.
Dense dense(const spmat *a) {
  Dense d((size_t)a->nvec, std::vector<double>((size_t)a->vlen, 0.0));
  for (int32_t i = 0; i < a->nvec; i++)
    for (int64_t p = a->beg[i]; p < a->end[i]; p++) d[i][a->sub[p]] += a->val[p];
  return d;
}

// The element list of vector i in storage order.
Vec elems(const spmat *a, int32_t i) {
  Vec x;
  for (int64_t p = a->beg[i]; p < a->end[i]; p++) {
    x.s.push_back(a->sub[p]);
    x.v.push_back(a->val[p]);
  }
  return x;
}

// The vectors of the transpose of a dense [vector][subscript] array.
std::vector<Vec> transposed(const Dense &d, int32_t vlen) {
  // Rows of d are visited in increasing order, so the subscripts of each resulting vector ascend.
  // Zero cells are dropped. With an empty d the result is still vlen empty vectors, which the 0 by
  // 3 shape of the product test needs.
  std::vector<Vec> t((size_t)vlen);
  for (size_t i = 0; i < d.size(); i++)
    for (int32_t s = 0; s < vlen; s++)
      if (d[i][s] != 0.0) {
        t[s].s.push_back((int32_t)i);
        t[s].v.push_back(d[i][s]);
      }
  return t;
}

// Compares exactly and in storage order: the same elements in another order count as different.
bool same(const Vec &a, const Vec &b) { return a.s == b.s && a.v == b.v; }

using lyraxtest::slurp;

// ---------------------------------------------------------------------------
// Storage and growth

TEST(Spmat, GrowthReservesTruncatesAndCompacts) {
  // Follows one small matrix through the storage rules. Capacity is 7 and six positions are used
  // at the start. What decides whether a vector can grow is ffree plus its whole new length, not
  // the number of live elements.
  Env e;
  // Vectors 0..2 with 2, 1, 3 elements, one spare position.
  spmat *a = build(e, 5, {{{0, 1}, {1, 2}}, {{4}, {3}}, {{2, 3, 0}, {4, 5, 6}}}, 1);
  EXPECT_EQ(a->ffree, 6);
  EXPECT_EQ(spmat_getfree(a), 1);

  // Empties in place; the run becomes a hole.
  EXPECT_EQ(spmat_reservevec(a, 0, 0), 1);
  EXPECT_EQ(a->beg[0], 0);
  EXPECT_EQ(a->end[0], 0);
  EXPECT_EQ(a->ffree, 6);
  EXPECT_EQ(spmat_getnumnz(a), 4);

  // Shrinking keeps the first elements; truncvec never lengthens.
  EXPECT_EQ(spmat_truncvec(a, 2, 4), 0);
  EXPECT_EQ(spmat_truncvec(a, 2, 3), 1);

  // The last vector in storage grows by one: it still moves, and ffree
  // advances by its whole new length.
  EXPECT_EQ(spmat_reservevec(a, 1, 2), 0);  // 6 + 2 > 7
  EXPECT_EQ(a->beg[1], 2);
  EXPECT_EQ(a->ffree, 6);
  spmat_setcapacity(a, 7);
  // Taken before the shortening, so that v2.s[0] = 2 can be looked for after the vector has moved
  // twice.
  Vec v2 = elems(a, 2);
  // Leaves ffree at 6 although the vector was last in storage: positions freed at the tail are not
  // handed back before a compaction.
  EXPECT_EQ(spmat_reservevec(a, 2, 1), 1);  // shortening in place
  EXPECT_EQ(spmat_reservevec(a, 2, 3), 0);  // would move: 6 + 3 > 7
  EXPECT_EQ(a->end[2] - a->beg[2], 1);
  EXPECT_EQ(a->ffree, 6);
  EXPECT_EQ(spmat_truncvec(a, 2, 1), 1);

  // Compaction reclaims the holes; vector storage order is old-begin order
  // (1 lies before 2), not index order.
  spmat_swapvecs(a, 1, 2);  // now vector 2 lies at 2 (old 1) and vector 1 at 3
  std::vector<int32_t> iw(3);
  std::vector<int64_t> lw(7);
  Vec before1 = elems(a, 1), before2 = elems(a, 2);
  // Live are one element at position 2 (vector 2) and one at 3 (vector 1). They slide down to 0
  // and 1, and ffree drops from 6 to 2.
  spmat_compact(a, iw.data(), lw.data());
  EXPECT_EQ(a->ffree, spmat_getnumnz(a));
  EXPECT_EQ(a->ffree, 2);
  EXPECT_EQ(a->beg[2], 0);
  EXPECT_EQ(a->beg[1], 1);
  EXPECT_TRUE(same(elems(a, 1), before1));
  EXPECT_TRUE(same(elems(a, 2), before2));

  // After compaction the reservation that failed succeeds: the last vector
  // moves again, copying its elements in order.
  EXPECT_EQ(spmat_reservevec(a, 1, 5), 1);
  EXPECT_EQ(a->beg[1], 2);
  EXPECT_EQ(a->ffree, 7);
  EXPECT_EQ(a->sub[2], v2.s[0]);
  EXPECT_EQ(spmat_reservevec(a, 0, 1), 0);

  // Capacity limits.
  EXPECT_EQ(spmat_setcapacity(a, 6), 0);  // below ffree
  EXPECT_EQ(spmat_setcapacity(a, 8), 0);  // above nzalloc
  EXPECT_EQ(spmat_getcapacity(a), 7);
  spmat_free(&a);
  EXPECT_EQ(a, nullptr);
}

TEST(Spmat, ReservePastCapacityChangesNothingUntilCompacted) {
  // A refused reservation must leave the offsets and ffree as they were, so that the caller can
  // compact and ask again.
  Env e;
  spmat *a = build(e, 4, {{{0, 1, 2}, {1, 1, 1}}, {{3}, {2}}, {{1, 0}, {3, 3}}});
  spmat_truncvec(a, 0, 0);  // a hole of three at the front
  std::vector<int64_t> b0(a->beg, a->beg + 3), e0(a->end, a->end + 3);
  // The three free positions at the front do not help: 6 + 2 exceeds the capacity of 6.
  EXPECT_EQ(spmat_reservevec(a, 1, 2), 0);
  EXPECT_EQ(std::vector<int64_t>(a->beg, a->beg + 3), b0);
  EXPECT_EQ(std::vector<int64_t>(a->end, a->end + 3), e0);
  EXPECT_EQ(a->ffree, 6);
  std::vector<int32_t> iw(3);
  std::vector<int64_t> lw(7);
  // The live lengths 0, 1 and 2 pack into positions 0 to 2, so the repeated request needs 3 + 2 =
  // 5 of 6 positions.
  spmat_compact(a, iw.data(), lw.data());
  EXPECT_EQ(a->ffree, 3);
  EXPECT_EQ(spmat_reservevec(a, 1, 2), 1);
  EXPECT_EQ(a->beg[1], 3);
  // Vector 1 now starts at 3, and its old element, subscript 3 with value 2.0, was carried along
  // in the move.
  EXPECT_EQ(a->sub[3], 3);
  EXPECT_DOUBLE_EQ(a->val[3], 2.0);
  EXPECT_EQ(a->ffree, 5);
  spmat_free(&a);
}

TEST(Spmat, SizesWrapAttachAndLoad) {
  Env e;
  spmat *a = spmat_alloc(e.sys, e.math, 4, 3);
  ASSERT_EQ(spmat_allocnz(a, 5), 1);
  spmat_setnvec(a, 2);
  // Gives vector 1 a length of two before it is cut off by setnvec(1). Growing back to four must
  // not revive that old length.
  ASSERT_EQ(spmat_reservevec(a, 1, 2), 1);
  spmat_setnvec(a, 1);
  spmat_setnvec(a, 4);  // new vectors are empty
  for (int32_t i = 1; i < 4; i++) EXPECT_EQ(a->end[i] - a->beg[i], 0);
  EXPECT_DEATH(spmat_setnvec(a, 5), "nvec=5  maxnvec=4");
  EXPECT_DEATH(spmat_setvlen(a, 4), "");
  spmat_setvlen(a, 3);

  // Loading cumulative column ends.
  int64_t ends[4] = {2, 2, 3, 5};
  int32_t subs[5] = {0, 2, 1, 2, 0};
  double vals[5] = {1, 2, 3, 4, 5};
  // The ends 2, 2, 3, 5 stand for lengths 2, 0, 1, 2: a vector begins where the one before it
  // ends, and equal neighbours mean an empty vector. The five elements fill the allocated five
  // positions.
  spmat_loadcolumns(a, ends, subs, vals);
  EXPECT_EQ(a->ffree, 5);
  EXPECT_EQ(a->beg[3], 3);
  EXPECT_EQ(a->end[1], 2);
  EXPECT_DOUBLE_EQ(dense(a)[3][0], 5.0);
  spmat_free(&a);

  // Wrapping caller arrays: ffree is the largest end; free leaves them alone.
  int64_t beg[3] = {4, 0, 9}, end[3] = {6, 3, 9};
  int32_t sub[10] = {};
  double val[10] = {};
  spmat *w = spmat_wrap(e.sys, e.math, 3, 5, 3, 5, 0, 10, beg, end, sub, val);
  // The 9 comes from vector 2, which is empty but lies at [9, 9). The largest end counts, whether
  // or not anything is stored there.
  EXPECT_EQ(w->ffree, 9);
  EXPECT_EQ(w->borrowed, 1);
  EXPECT_EQ(w->ownsnz, 0);
  spmat_free(&w);
  // With no vectors in use there is no end to take the maximum of, so ffree stays at base 0
  // although the offset arrays hold values.
  w = spmat_wrap(e.sys, e.math, 3, 5, 0, 5, 0, 10, beg, end, sub, val);
  EXPECT_EQ(w->ffree, 0);
  spmat_free(&w);
  EXPECT_EQ(beg[0], 4);

  // Attaching with source offsets in another index base.
  int64_t sb[2] = {1, 3}, se[2] = {3, 4};
  spmat *t = spmat_alloc(e.sys, e.math, 2, 3);
  // The offsets are given in base 1 and stored in base 0, so the runs [1, 3) and [3, 4) become [0,
  // 2) and [2, 3).
  spmat_attach(t, 2, 3, 1, 0, 10, sb, se, sub, val);
  EXPECT_EQ(t->beg[1], 2);
  EXPECT_EQ(t->end[1], 3);
  EXPECT_EQ(t->ffree, 3);
  // Three vectors exceed the limit of two. The null offset arrays show that the size has to be
  // checked before the offsets are read.
  EXPECT_DEATH(spmat_attach(t, 3, 3, 0, 0, 10, nullptr, nullptr, sub, val), "nvec=3");
  spmat_free(&t);
}

TEST(Spmat, CompactRewriteCallsBackInIndexOrder) {
  // Lengths 2, 3, 1 lie at 0, 2 and 5. Truncating vector 1 opens the hole, and the rewrite then
  // closes holes and takes up changed lengths in one pass.
  Env e;
  spmat *a = build(e, 6, {{{0, 1}, {1, 2}}, {{4, 5, 3}, {3, 4, 5}}, {{2}, {6}}}, 4);
  spmat_truncvec(a, 1, 2);  // a hole at position 4
  // The callback drops subscripts 1 and appends subscript 5 to vector 2.
  struct Ctx {
    std::vector<int32_t> seen;
  } ctx;
  auto fn = [](void *h, int32_t i, int32_t *len, int32_t *sub, double *val) -> int32_t {
    static_cast<Ctx *>(h)->seen.push_back(i);
    int32_t k = 0;
    // Filters in place: k never passes p, so no element is overwritten before it has been read.
    for (int32_t p = 0; p < *len; p++)
      if (sub[p] != 1) {
        sub[k] = sub[p];
        val[k++] = val[p];
      }
    // Vector 2 grows from one element to two, so the test covers a callback that lengthens a
    // vector as well as one that shortens it.
    if (i == 2) {
      sub[k] = 5;
      val[k++] = 9.0;
    }
    *len = k;
    return 0;
  };
  std::vector<int32_t> iw(3);
  std::vector<int64_t> lw(7);
  spmat_compactrewrite(a, &ctx, fn, iw.data(), lw.data());
  EXPECT_EQ(ctx.seen, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(same(elems(a, 0), Vec{{0}, {1}}));
  EXPECT_TRUE(same(elems(a, 1), Vec{{4, 5}, {3, 4}}));
  EXPECT_TRUE(same(elems(a, 2), Vec{{2, 5}, {6, 9}}));
  // Vector 0 shrank to one element, so vector 1 starts at 1. The new lengths 1, 2, 2 put ffree at
  // 5.
  EXPECT_EQ(a->beg[1], 1);
  EXPECT_EQ(a->ffree, 5);

  // Vectors out of index order stop at the assertion.
  spmat_swapvecs(a, 0, 2);
  // A death test runs its statement in a child process, so the matrix and ctx of this process are
  // untouched and spmat_free is still valid.
  EXPECT_DEATH(spmat_compactrewrite(a, &ctx, fn, iw.data(), lw.data()), "Assertion failed");
  spmat_free(&a);
}

// ---------------------------------------------------------------------------
// Copies, kernels and products

TEST(Spmat, CopiesPackAndExtractKeepsMappedElements) {
  // Makes a matrix that has an empty vector, a hole and a vector stored out of index order, then
  // checks that copies come out packed while their contents stay the same.
  Env e;
  std::mt19937 rng(3);
  spmat *a = build(e, 7, randvecs(rng, 6, 7, 0.5), 5);
  spmat_reservevec(a, 2, 0);
  spmat_reservevec(a, 4, a->end[4] - a->beg[4] + 1);  // a hole where 4 was
  // The added position has no defined element yet, so it must be filled before dense() or a copy
  // reads it.
  a->sub[a->end[4] - 1] = 6;
  a->val[a->end[4] - 1] = 0.5;
  Dense d = dense(a);
  int64_t nnz = spmat_getnumnz(a);
  // Without a gap between the element count and ffree the packing checks below would prove
  // nothing.
  ASSERT_LT(nnz, a->ffree);

  spmat *c = spmat_dup(a, 3);
  EXPECT_EQ(c->ffree, nnz);
  EXPECT_EQ(c->maxsze, nnz + 3);
  int64_t packed = 0;  // non-empty vectors lie packed in index order
  for (int32_t i = 0; i < 6; i++) {
    EXPECT_TRUE(same(elems(c, i), elems(a, i)));
    // An empty vector may begin anywhere, so its offset is not checked.
    if (c->end[i] > c->beg[i]) EXPECT_EQ(c->beg[i], packed);
    packed += c->end[i] - c->beg[i];
  }
  spmat_free(&c);

  // Keep vectors 1, 3, 4 and subscripts 6 -> 0, 2 -> 1, 5 -> 2.
  std::vector<int32_t> vmap = {9, 0, 3, 1, 2, 3}, smap = {4, 4, 1, 3, 5, 2, 0};
  spmat *x = spmat_extract(a, 3, 3, vmap.data(), smap.data(), 2);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->maxnvec, 3);
  EXPECT_EQ(x->vlen, 3);
  int64_t kept = 0;
  const int32_t olds[3] = {6, 2, 5}, oldv[3] = {1, 3, 4};
  Dense dx = dense(x);
  for (int32_t k = 0; k < 3; k++)
    for (int32_t s = 0; s < 3; s++) {
      EXPECT_EQ(dx[k][s], d[oldv[k]][olds[s]]);
      // Counts nonzero dense cells, and two elements with one subscript share a cell. Comparing
      // the sum with ffree therefore relies on this seed's vector 4 not already holding subscript
      // 6 when the extra element is added above. Keep that in mind when changing the seed.
      kept += d[oldv[k]][olds[s]] != 0.0;
    }
  EXPECT_EQ(x->ffree, kept);
  EXPECT_EQ(x->maxsze, kept + 2);
  spmat_free(&x);
  spmat_free(&a);
}

TEST(Spmat, VectorKernelsMatchDense) {
  Env e;
  spmat *a = build(e, 5, {{{3, 0, 4}, {-2.0, 1.5, 2.0}}, {}, {{1}, {-7.0}}});
  std::vector<double> x = {1, 2, 3, 4, 5};
  // Subscripts 3, 0, 4 pick x values 4, 1, 5: -2*4 + 1.5*1 + 2*5 = 3.5.
  EXPECT_DOUBLE_EQ(spmat_dotvec(a, 0, x.data()), -8 + 1.5 + 10);
  std::vector<double> y(5, 1.0);
  // Adds twice the vector to ones: 1 + 2*1.5 = 4 at 0, 1 - 4 = -3 at 3 and 1 + 4 = 5 at 4.
  // Positions 1 and 2 have no element and stay 1.
  spmat_axpyvec(a, 0, y.data(), 2.0);
  EXPECT_EQ(y, (std::vector<double>{4, 1, 1, -3, 5}));
  // Scattering stores and does not add: y[1] was 1 and becomes -7, not -6.
  spmat_scattervec(a, 2, y.data());
  EXPECT_EQ(y[1], -7.0);
  EXPECT_DOUBLE_EQ(spmat_vecmaxabs(a, 0), 2.0);
  EXPECT_DOUBLE_EQ(spmat_vecmaxabs(a, 1), 0.0);
  EXPECT_DOUBLE_EQ(spmat_vecsumabs(a, 0), 5.5);
  EXPECT_DOUBLE_EQ(spmat_vecsumsq(a, 0), 4 + 2.25 + 4);
  EXPECT_DOUBLE_EQ(spmat_maxabs(a), 7.0);
  spmat_scalevec(a, 0, -0.5);
  EXPECT_DOUBLE_EQ(a->val[0], 1.0);
  std::vector<int32_t> cnt(5, -1);
  // With flag 1 the count runs over subscripts, with flag 0 over vectors. The -1 filling shows
  // that old contents are replaced, also at subscript 2, where nothing is stored.
  spmat_countentries(1, a, cnt.data());
  EXPECT_EQ(cnt, (std::vector<int32_t>{1, 1, 0, 1, 1}));
  spmat_countentries(0, a, cnt.data());
  EXPECT_EQ(cnt[0], 3);
  EXPECT_EQ(cnt[1], 0);
  std::vector<int32_t> dst(4, -1), map = {10, 11, 12, 13, 14};
  // Writes map[sub] for the elements in storage order across the vectors: 3, 0, 4 and then 1
  // become 13, 10, 14 and 11.
  spmat_copyindices(a, dst.data(), map.data());
  EXPECT_EQ(dst, (std::vector<int32_t>{13, 10, 14, 11}));
  spmat_free(&a);
}

TEST(Spmat, ProductsMatchDenseWithAndWithoutTranspose) {
  // The stored vectors act as columns: without trans x has one entry per vector and y one per
  // subscript, with trans the other way round. Passing the transpose may change the path taken but
  // not the result.
  Env e;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Shapes with more vectors than their length and fewer, so that the
  // transpose is used and not used with flag 0.
  const int32_t shapes[][2] = {{7, 4}, {4, 7}, {1, 9}, {9, 1}, {0, 3}};
  for (auto &sh : shapes) {
    int32_t n = sh[0], m = sh[1];
    spmat *a = build(e, m, randvecs(rng, n, m, 0.4), 0);
    Dense d = dense(a);
    // Built from the dense reference and not by spmat_transpose, so an error there cannot hide one
    // in the products.
    spmat *at = build(e, n, transposed(d, m), 0);
    for (int32_t trans = 0; trans < 2; trans++)
      for (int32_t useat = 0; useat < 2; useat++) {
        int32_t xl = trans ? m : n, yl = trans ? n : m;
        std::vector<double> x(xl), y(yl), ref(yl);
        for (auto &v : x) v = u(rng);
        for (auto &v : y) v = u(rng);
        const double alpha = -1.5, beta = 0.25;
        for (int32_t r = 0; r < yl; r++) {
          double s = 0.0;
          for (int32_t c = 0; c < xl; c++) s += (trans ? d[r][c] : d[c][r]) * x[c];
          // Worked out before the call, because y is both an input, scaled by beta, and the
          // output.
          ref[r] = beta * y[r] + alpha * s;
        }
        spmat_mulvec(trans, a, useat ? at : nullptr, x.data(), y.data(), alpha, beta);
        // A tolerance is needed since the kernels may add the terms in another order than the
        // reference loop.
        for (int32_t r = 0; r < yl; r++) EXPECT_NEAR(y[r], ref[r], 1e-13) << n << "x" << m << " " << trans;

        // Two vectors at once, with and without the scalars.
        std::vector<double> x2(xl), y1(yl, 1.0), y2(yl, 2.0);
        for (auto &v : x2) v = u(rng);
        const double *xs[2] = {x.data(), x2.data()};
        double *ys[2] = {y1.data(), y2.data()};
        // With null scalars both factors act as one: the outputs start at 1 and 2 and must end at
        // 1 + s1 and 2 + s2.
        spmat_mulvecs(trans, 2, nullptr, a, useat ? at : nullptr, xs, nullptr, ys);
        for (int32_t r = 0; r < yl; r++) {
          double s1 = 0.0, s2 = 0.0;
          for (int32_t c = 0; c < xl; c++) {
            double mrc = trans ? d[r][c] : d[c][r];
            s1 += mrc * x[c];
            s2 += mrc * x2[c];
          }
          EXPECT_NEAR(y1[r], 1.0 + s1, 1e-13);
          EXPECT_NEAR(y2[r], 2.0 + s2, 1e-13);
        }
      }
    spmat_free(&at);
    spmat_free(&a);
  }
}

// ---------------------------------------------------------------------------
// Output and checks

TEST(Spmat, WriteMatlabText) {
  Env e;
  std::string dir = lyraxtest::temp_dir("spmat");
  ASSERT_FALSE(dir.empty());
  // Writes a to a fresh file and returns its text. The file is closed before it is read back, so
  // that buffered text has reached it, and removed so that the rmdir at the end finds an empty
  // directory.
  auto write = [&](const spmat *a, int32_t rows, const char *name) {
    std::string path = dir + "/m.m";
    sysfile *f = nullptr;
    int32_t st = 0;
    sysfile_open(e.sys, path.c_str(), 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(spmat_writematlab(a, rows, f, name), 1);
    EXPECT_EQ(sysfile_close(&f), 0);
    std::string s = slurp(path);
    remove(path.c_str());
    return s;
  };
  spmat *a = build(e, 2, {{{0, 1}, {1.0, 2.0}}});
  // Indices become one-based. Subscripts 0 and 1 turn into rows 1 and 2, vector 0 into column 1.
  // With rows set, the two index lists and the two sizes change places.
  EXPECT_EQ(write(a, 0, "A"),
            "A = sparse([1,2],[1,1],[1.0000000000000000e+00,2.0000000000000000e+00],2,1);\n");
  EXPECT_EQ(write(a, 1, "B"),
            "B = sparse([1,1],[1,2],[1.0000000000000000e+00,2.0000000000000000e+00],1,2);\n");
  spmat_free(&a);

  // The sizes must still be written when there is no element, since they cannot be derived from
  // the empty lists: two vectors of length 3 give 3, 2.
  spmat *z = build(e, 3, {{}, {}});
  EXPECT_EQ(write(z, 0, "Z"), "Z = sparse([],[],[],3,2);\n");
  spmat_free(&z);

  // Five elements are the smallest case that shows the line break, which comes after four entries
  // in each of the three lists.
  spmat *f = build(e, 5, {{{0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}}});
  EXPECT_EQ(write(f, 0, "F"),
            "F = sparse([1,2,3,4, ...\n5],[1,1,1,1, ...\n1],[1.0000000000000000e+00,2.0000000000000000e+00,"
            "3.0000000000000000e+00,4.0000000000000000e+00, ...\n5.0000000000000000e+00],5,1);\n");
  spmat_free(&f);
  rmdir(dir.c_str());
}

TEST(Spmat, WriteTripletsReportsFileFailures) {
  Env e;
  std::string dir = lyraxtest::temp_dir("spmat");
  spmat *a = build(e, 3, {{{2}, {0.5}}, {{0, 1}, {-1.0, 3.0}}});
  std::string path = dir + "/t.txt";
  EXPECT_EQ(spmat_writetriplets(a, path.c_str()), 0);
  char want[256];
  // Here the indices stay zero-based, vector first and then subscript, with one element per line
  // in storage order.
  snprintf(want, sizeof want, "0 2 %24.16e\n1 0 %24.16e\n1 1 %24.16e\n", 0.5, -1.0, 3.0);
  EXPECT_EQ(slurp(path), want);
  remove(path.c_str());
  // Open failure (no such directory) and write failure (a full device).
  EXPECT_EQ(spmat_writetriplets(a, (dir + "/none/t.txt").c_str()), SYSFILE_ERR_OPEN);
  // /dev/full is a Linux device, so this part is skipped where it does not exist.
  if (lyraxtest::file_exists("/dev/full")) EXPECT_EQ(spmat_writetriplets(a, "/dev/full"), SYSFILE_ERR_WRITE);
  spmat_free(&a);
  rmdir(dir.c_str());
}

TEST(Spmat, PrintReturnsAndCheckStops) {
  Env e;
  spmat *a = build(e, 3, {{{2}, {0.5}}, {}});
  spmat_print("A", a);  // returns to the caller
  // An empty vector still gets its own line, with nothing after the colon.
  EXPECT_EQ(e.out, "SPMAT - A  numvec=2       veclen=3     \n0: 5.000000e-01[2]\n1:\ndone print\n");
  spmat_print("none", nullptr);
  // Drops the text of the null print: the test asks just that the call returns.
  e.out.clear();
  spmat_printvec("a", a, 0);
  EXPECT_EQ(e.out, "a[0] nz: 1: 5.000000e-01[2]\n");
  e.out.clear();
  double x[3] = {0, 0, 4};
  spmat_printvecdot("a", a, 0, x);
  EXPECT_EQ(e.out, "a[0]'x:\n 5.000000e-01[2]*4.000000e+00\n");

  spmat_check(__FILE__, __LINE__, a);
  // The first subscript beyond vlen 3. The check must stop here, since such an element would index
  // outside a caller's dense array.
  a->sub[0] = 3;
  EXPECT_DEATH(spmat_check(__FILE__, __LINE__, a), "2: i: 0 sub: 3 vlen: 3");
  a->sub[0] = -1;
  EXPECT_DEATH(spmat_check(__FILE__, __LINE__, a), "1: i: 0 sub: -1");
  // Puts back a valid subscript, so that ffree is the one thing wrong in the next check.
  a->sub[0] = 0;
  a->ffree = 9;
  EXPECT_DEATH(spmat_check(__FILE__, __LINE__, a), "a->ffree>a->maxsze 9 1");
  // Restores a consistent matrix before it is freed.
  a->ffree = 1;
  spmat_free(&a);
}

}  // namespace

namespace {

// A small matrix with a hole: vectors (0, 3), (), (1, 2, 3) of length 4.
spmat *fixture(sysenv *sys, mathenv *math) {
  // Five elements in eight positions, loaded from cumulative ends 2, 2, 5. Vector 1 is empty, and
  // subscript 3 occurs twice, so the transpose has both a shared and several single entries.
  spmat *a = spmat_alloc(sys, math, 3, 4);
  spmat_setnvec(a, 3);
  spmat_setvlen(a, 4);
  spmat_allocnz(a, 8);
  int64_t ends[3] = {2, 2, 5};
  int32_t subs[5] = {0, 3, 1, 2, 3};
  double vals[5] = {1, 2, 3, 4, 5};
  spmat_loadcolumns(a, ends, subs, vals);
  return a;
}

// Runs op(sys, math, fixture) under a memory manager that fails the N-th
// allocation made by op, for N = 1, 2, ... until op gets through. op returns
// whether it succeeded and frees what it made; no run may leave a block
// behind.
template <class Op>
void sweep(const char *what, Op op) {
  // An op with three allocations takes four rounds: the failure hits the first, second and third
  // in turn, and the fourth round gets through. Each round starts with fresh environments, so no
  // damage carries over to the next.
  for (int64_t n = 1;; n++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    mathenv *math = mathenv_create(sys, nullptr);
    spmat *a = fixture(sys, math);
    int64_t live = fa.live;
    // Set after the fixture is built, and relative to the allocations made so far, so the failure
    // lands inside op and not in the setup.
    fa.fail_at = fa.count + n;
    bool ok = op(sys, math, a);
    // The level of live blocks must return to where it was before op, in failed rounds as well as
    // in the successful one.
    EXPECT_EQ(fa.live, live) << what << ", failing allocation " << n;
    // Checks both directions: a failed allocation must be reported by op, and op may not report
    // failure without one.
    EXPECT_EQ(ok, !fa.failed) << what << ", failing allocation " << n;
    // Cancels a failure that is still pending before the teardown.
    fa.fail_at = 0;
    spmat_free(&a);
    mathenv_free(&math);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    if (ok) break;
    // Stops a sweep whose op keeps failing. A failing ASSERT here returns from sweep alone, and
    // the calling test goes on with its next sweep.
    ASSERT_LT(n, 50) << what;
  }
}

TEST(Spmat, OutOfMemoryConstructorsAndCopies) {
  // The ops free their result without a test, so in failed rounds spmat_free is also called with a
  // null matrix.
  sweep("alloc", [](sysenv *sys, mathenv *math, spmat *) {
    spmat *b = spmat_alloc(sys, math, 5, 5);
    bool ok = b != nullptr;
    spmat_free(&b);
    return ok;
  });
  sweep("allocnz", [](sysenv *sys, mathenv *math, spmat *) {
    spmat *b = spmat_alloc(sys, math, 5, 5);
    bool ok = b && spmat_allocnz(b, 20) == 1;
    // After a failed allocation the matrix must still read as having no element storage, so that
    // it can be freed or tried again.
    if (b) EXPECT_EQ(b->nzalloc, ok ? 20 : 0);
    if (b) EXPECT_EQ(b->ffree, 0);
    spmat_free(&b);
    return ok;
  });
  sweep("wrap", [](sysenv *sys, mathenv *math, spmat *a) {
    // The four arrays belong to the fixture. Freeing w must leave them alone, since sweep frees
    // the fixture itself afterwards.
    spmat *w = spmat_wrap(sys, math, 3, 4, 3, 4, 0, 8, a->beg, a->end, a->sub, a->val);
    bool ok = w != nullptr;
    spmat_free(&w);
    return ok;
  });
  sweep("dup", [](sysenv *, mathenv *, spmat *a) {
    spmat *c = spmat_dup(a, 2);
    bool ok = c != nullptr;
    if (c) EXPECT_EQ(c->ffree, 5);
    spmat_free(&c);
    return ok;
  });
  sweep("clone", [](sysenv *, mathenv *, spmat *a) {
    spmat *c = spmat_clone(a, 5);
    bool ok = c != nullptr;
    spmat_free(&c);
    return ok;
  });
  sweep("extract", [](sysenv *, mathenv *, spmat *a) {
    int32_t vm[3] = {0, 1, 2}, sm[4] = {0, 1, 2, 3};
    spmat *c = spmat_extract(a, 3, 4, vm, sm, 1);
    bool ok = c != nullptr;
    spmat_free(&c);
    return ok;
  });
  sweep("writematlab", [](sysenv *sys, mathenv *, spmat *a) {
    sysfile *f = nullptr;
    int32_t st = 0;
    // The file is opened before the sweep's failures matter only through
    // the matrix's own arrays: /dev/null takes the text.
    sysfile_open(sys, "/dev/null", 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &st);
    // f stays null when the open itself fails, and this counts as a failed round like the others.
    bool ok = f && spmat_writematlab(a, 0, f, "A") == 1;
    if (f) sysfile_close(&f);
    return ok;
  });
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Transposition and restructuring

// Every vector's subscripts strictly increase.
bool ascending(const spmat *a) {
  // Strict, so a repeated subscript makes it false. Empty vectors and vectors with one element
  // pass.
  for (int32_t i = 0; i < a->nvec; i++)
    for (int64_t p = a->beg[i] + 1; p < a->end[i]; p++)
      if (a->sub[p] <= a->sub[p - 1]) return false;
  return true;
}

// The elements of A as a sorted multiset of (vector, subscript, value).
std::multiset<std::tuple<int32_t, int32_t, double>> triples(const spmat *a, bool swap = false) {
  // With swap the pairs of a transpose are turned round, so triples(t, true) equals triples(a)
  // exactly when t is the transpose of a. Element order and storage position do not matter, but
  // repeated elements and exact values do.
  std::multiset<std::tuple<int32_t, int32_t, double>> t;
  for (int32_t i = 0; i < a->nvec; i++)
    for (int64_t p = a->beg[i]; p < a->end[i]; p++)
      t.insert(swap ? std::make_tuple(a->sub[p], i, a->val[p]) : std::make_tuple(i, a->sub[p], a->val[p]));
  return t;
}

TEST(Spmat, OptimizerPathSortsTheTaskMatrixInPlace) {
  // Sorts by transposing twice. A transposition visits the vectors in increasing order and appends
  // to the targets, so its result has ascending subscripts. Writing the second one back over the
  // original sorts it without new storage.
  Env e;
  std::mt19937 rng(5);
  const int32_t nrow = 9, ncol = 12;
  sprmat *m = sprmat_create(e.sys, nrow, ncol);
  ASSERT_EQ(sprmat_appendrows(m, nrow), 0);
  ASSERT_EQ(sprmat_appendcols(m, ncol), 0);
  std::vector<Vec> cols = randvecs(rng, ncol, nrow, 0.35);
  for (int32_t j = 0; j < ncol; j++)
    ASSERT_EQ(sprmat_putcol(m, j, (int32_t)cols[j].s.size(), cols[j].s.data(), cols[j].v.data()), 0);
  int64_t cap = 0, surplus = 0, *ptrb = nullptr, *ptre = nullptr;
  int32_t *sub = nullptr;
  double *val = nullptr;
  ASSERT_EQ(sprmat_copybycol(m, ncol, 4, &cap, &surplus, &ptrb, &ptre, &sub, &val), 0);
  // Scramble every column so that the sort has work to do.
  for (int32_t j = 0; j < ncol; j++)
    for (int64_t p = ptre[j] - 1; p > ptrb[j]; p--) {
      // Picks a partner from the part not yet fixed, including p itself. Subscript and value are
      // swapped together, so the elements stay whole.
      int64_t q = ptrb[j] + (int64_t)(rng() % (uint64_t)(p - ptrb[j] + 1));
      std::swap(sub[p], sub[q]);
      std::swap(val[p], val[q]);
    }
  spmat *a = spmat_alloc(e.sys, e.math, ncol, nrow);
  // From here a works directly on the column arrays copied out of the task matrix, so the sort
  // happens in those arrays.
  spmat_attach(a, ncol, nrow, 0, 0, cap, ptrb, ptre, sub, val);
  auto before = triples(a);
  std::vector<int64_t> b0(a->beg, a->beg + ncol), e0(a->end, a->end + ncol);
  spmat *t = nullptr;
  ASSERT_EQ(spmat_transpose(a, nullptr, 0, 0, &t), 1);
  EXPECT_EQ(triples(t, true), before);
  EXPECT_TRUE(ascending(t));
  // The last flag makes it fill the existing a instead of creating a matrix. The column lengths
  // are the same as before, so the offsets must come back unchanged as well.
  ASSERT_EQ(spmat_transpose(t, nullptr, 0, 1, &a), 1);
  EXPECT_EQ(triples(a), before);
  EXPECT_TRUE(ascending(a));
  EXPECT_EQ(std::vector<int64_t>(a->beg, a->beg + ncol), b0);
  EXPECT_EQ(std::vector<int64_t>(a->end, a->end + ncol), e0);
  spmat_free(&t);
  // The matrix goes first and the arrays after it: they came from sprmat_copybycol and are given
  // back through sprmat_freecopy.
  spmat_free(&a);
  sprmat_freecopy(m, nullptr, &ptrb, &ptre, &sub, &val);
  sprmat_delete(&m);

  // Repeated subscripts survive both transpositions, next to each other.
  spmat *d = build(e, 4, {{{3, 1, 3, 0}, {1, 2, 3, 4}}, {{2, 2}, {5, 6}}});
  spmat *dt = nullptr;
  ASSERT_EQ(spmat_transpose(d, nullptr, 0, 0, &dt), 1);
  ASSERT_EQ(spmat_transpose(dt, nullptr, 0, 1, &d), 1);
  // The two elements with subscript 3 keep their order, value 1 before value 3, so the double
  // transposition is a stable sort.
  EXPECT_TRUE(same(elems(d, 0), Vec{{0, 1, 3, 3}, {4, 2, 1, 3}}));
  EXPECT_TRUE(same(elems(d, 1), Vec{{2, 2}, {5, 6}}));
  spmat_free(&dt);
  spmat_free(&d);
}

TEST(Spmat, TransposeOrdersAndEdgeCases) {
  Env e;
  // No elements: empty vectors, ffree at base.
  spmat *z = build(e, 3, {{}, {}});
  spmat *zt = nullptr;
  ASSERT_EQ(spmat_transpose(z, nullptr, 0, 0, &zt), 1);
  EXPECT_EQ(zt->nvec, 3);
  EXPECT_EQ(zt->vlen, 2);
  EXPECT_EQ(zt->ffree, zt->base);
  EXPECT_EQ(spmat_getnumnz(zt), 0);
  // Reuse with swapped sizes.
  spmat *w = build(e, 3, {{}, {}});
  EXPECT_DEATH(spmat_transpose(z, nullptr, 0, 1, &w), "spmat_getnvec\\(a\\)!=spmat_getvlen\\(at\\)");
  spmat_free(&w);
  spmat_free(&zt);
  spmat_free(&z);

  // Visit order with renumbering: At's subscripts are visit positions.
  spmat *a = build(e, 3, {{{0, 2}, {1, 2}}, {{2}, {3}}, {{0, 1}, {4, 5}}});
  // Vector 2 is visited at position 0, vector 0 at 1 and vector 1 at 2. Subscript 2 occurs in
  // vectors 0 and 1, so its list reads 1, 2 with renumbering and 0, 1 without.
  int32_t order[3] = {2, 0, 1};
  spmat *t = nullptr;
  ASSERT_EQ(spmat_transpose(a, order, 1, 0, &t), 1);
  EXPECT_TRUE(same(elems(t, 0), Vec{{0, 1}, {4, 1}}));
  EXPECT_TRUE(same(elems(t, 2), Vec{{1, 2}, {2, 3}}));
  // Without renumbering the subscripts are the old vector numbers in visit order.
  ASSERT_EQ(spmat_transpose(a, order, 0, 1, &t), 1);
  EXPECT_TRUE(same(elems(t, 2), Vec{{0, 1}, {2, 3}}));
  spmat_free(&t);
  // Storage order: vector 2 first, then 0, then 1.
  int32_t storage[3] = {2, 0, 1};
  ASSERT_EQ(spmat_transposeordered(a, nullptr, 0, storage, &t), 1);
  // The order affects just where the runs lie: two elements for subscript 2, two for subscript 0,
  // then one for subscript 1, hence begins 0, 2 and 4.
  EXPECT_EQ(t->beg[2], 0);
  EXPECT_EQ(t->beg[0], 2);
  EXPECT_EQ(t->beg[1], 4);
  EXPECT_EQ(triples(t, true), triples(a));
  spmat_free(&t);
  spmat_free(&a);
}

TEST(Spmat, AddTransposeMatchesDense) {
  // Forms A plus the transpose of B in two steps: first the pattern of the sum, then the values
  // within it. A has n vectors of length m, B has m of length n, and the sum takes the shape of A.
  Env e;
  std::mt19937 rng(17);
  const int32_t shapes[][2] = {{5, 7}, {8, 3}, {1, 1}, {6, 6}};
  for (auto &sh : shapes)
    for (int32_t withat = 0; withat < 2; withat++) {
      int32_t n = sh[0], m = sh[1];
      spmat *a = build(e, m, randvecs(rng, n, m, 0.3));
      spmat *b = build(e, n, randvecs(rng, m, n, 0.3));
      Dense da = dense(a), db = dense(b);
      spmat *at = nullptr;
      if (withat) ASSERT_EQ(spmat_transpose(a, nullptr, 0, 0, &at), 1);
      spmat *s = nullptr;
      spmat_addtranspattern(a, at, b, &s);
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(ascending(s));
      // randvecs shuffles its subscripts, so these checks show that the pattern step also leaves
      // its two inputs sorted.
      EXPECT_TRUE(ascending(a));
      EXPECT_TRUE(ascending(b));
      // The work arrays start with rubbish, so the routine cannot count on cleared ones. The real
      // array must be left zeroed, which is checked below.
      std::vector<int32_t> iw(n + 2 * m, -7);
      std::vector<double> dw(m, 3.0);
      spmat_addtransvalues(a, nullptr, b, s, (int64_t)iw.size(), iw.data(), m, dw.data());
      Dense ds = dense(s);
      for (int32_t k = 0; k < n; k++)
        for (int32_t j = 0; j < m; j++) {
          EXPECT_NEAR(ds[k][j], da[k][j] + db[j][k], 1e-15);
          bool inpattern = false;
          for (int64_t p = s->beg[k]; p < s->end[k]; p++) inpattern |= s->sub[p] == j;
          // The pattern has to be the union of both inputs, no more and no less. Comparing values
          // alone would miss a superfluous stored zero.
          EXPECT_EQ(inpattern, da[k][j] != 0.0 || db[j][k] != 0.0) << k << "," << j;
        }
      for (double x : dw) EXPECT_EQ(x, 0.0);
      spmat_free(&s);
      spmat_free(&at);
      spmat_free(&b);
      spmat_free(&a);
    }
  Env e2;
  spmat *a = build(e2, 3, {{{0}, {1.0}}});
  spmat *b = build(e2, 1, {{}, {}, {}});
  spmat *s = build(e2, 3, {{{0}, {0.0}}});
  std::vector<int32_t> iw(6);
  std::vector<double> dw(3);
  // The integer demand is n + 2m: one vector of length 3 needs 1 + 6 = 7, and 6 are offered.
  EXPECT_DEATH(spmat_addtransvalues(a, nullptr, b, s, 6, iw.data(), 3, dw.data()), "Space. demand: 7 supply: 6");
  spmat_free(&s);
  spmat_free(&b);
  spmat_free(&a);
}

// A random pair (A, At) with spare room in A and maps that keep about half of
// the vectors and subscripts.
struct Pair {
  // vmap and smap lead from old to new numbers, where a value of nn or nm and above means dropped.
  // vinv and sinv lead back from new to old and have just the kept entries.
  spmat *a = nullptr, *at = nullptr;
  std::vector<int32_t> vmap, smap, vinv, sinv;
  int32_t nn = 0, nm = 0;
};

Pair randpair(Env &e, std::mt19937 &rng, int32_t n, int32_t m, int64_t spare) {
  Pair P;
  P.a = build(e, m, randvecs(rng, n, m, 0.4), spare);
  EXPECT_EQ(spmat_transpose(P.a, nullptr, 0, 0, &P.at), 1);
  auto pick = [&](int32_t cnt, std::vector<int32_t> &map, std::vector<int32_t> &inv, int32_t &kept) {
    map.assign(cnt, 0);
    for (int32_t i = 0; i < cnt; i++)
      if (rng() % 2) {
        map[i] = kept++;
        inv.push_back(i);
      }
    // Runs after the kept count is final, since the marks for dropped entries must not be smaller
    // than it. They are spread over kept to kept + 2, so code that tests for one particular value
    // fails.
    for (int32_t i = 0; i < cnt; i++)
      if (std::find(inv.begin(), inv.end(), i) == inv.end()) map[i] = kept + (int32_t)(rng() % 3);
  };
  pick(n, P.vmap, P.vinv, P.nn);
  pick(m, P.smap, P.sinv, P.nm);
  // Subscripts are renumbered in another order than their old one.
  std::vector<int32_t> perm(P.nm);
  for (int32_t k = 0; k < P.nm; k++) perm[k] = k;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<int32_t> inv2(P.nm);
  for (int32_t s = 0; s < m; s++)
    if (P.smap[s] < P.nm) {
      // Combines the two numberings. If old 1 and 4 were kept as 0 and 1 and perm is (1, 0), then
      // smap[1] = 1, smap[4] = 0 and the new inverse is (4, 1). The vectors, in contrast, keep
      // their relative order.
      P.smap[s] = perm[P.smap[s]];
      inv2[P.smap[s]] = s;
    }
  P.sinv = inv2;
  return P;
}

TEST(Spmat, ShrinkAndCompressRoundTrips) {
  // Takes random pairs through both ways of removing vectors and subscripts and back again. Shrink
  // keeps what it removes in a record, while compress hands it to the caller as lists. The dense
  // reference d follows the changes made in between.
  Env e;
  std::mt19937 rng(23);
  for (int rep = 0; rep < 20; rep++) {
    int32_t n = 1 + (int32_t)(rng() % 9), m = 1 + (int32_t)(rng() % 9);
    Pair P = randpair(e, rng, n, m, 3);
    Dense d = dense(P.a);
    int64_t cap = P.a->maxsze;
    spmat_shrinkrec *rec = nullptr;
    ASSERT_EQ(spmat_shrink(P.a, P.at, P.nn, P.nm, P.vmap.data(), P.smap.data(), &rec), 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(P.a->nvec, P.nn);
    EXPECT_EQ(P.a->vlen, P.nm);
    // The capacity falls by the number of removed elements, and unshrink must give it back in
    // full.
    EXPECT_EQ(P.a->maxsze, cap - rec->nremoved);
    Dense ds = dense(P.a);
    for (int32_t k = 0; k < P.nn; k++)
      for (int32_t s = 0; s < P.nm; s++) EXPECT_EQ(ds[k][s], d[P.vinv[k]][P.sinv[s]]);
    EXPECT_EQ(triples(P.at, true), triples(P.a));
    // Kept values change between the two calls and stay changed.
    for (int32_t k = 0; k < P.nn; k++) {
      // Only A is scaled, not its transpose. The comparison after unshrink therefore also shows
      // that At is brought in line with the values of A.
      spmat_scalevec(P.a, k, 2.0);
      for (int32_t s = 0; s < P.nm; s++) d[P.vinv[k]][P.sinv[s]] *= 2.0;
    }
    ASSERT_EQ(spmat_unshrink(P.a, P.at, P.vinv.data(), P.sinv.data(), &rec), 1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(P.a->maxsze, cap);
    EXPECT_EQ(dense(P.a), d);
    EXPECT_TRUE(ascending(P.a));
    EXPECT_EQ(triples(P.at, true), triples(P.a));

    // Compression lists what it drops; uncompression brings it back.
    int64_t cnt = -1;
    int32_t *lv = nullptr, *ls = nullptr;
    double *lx = nullptr;
    // Works on the matrix restored just before, so the second round trip also tests that unshrink
    // left a usable pair.
    ASSERT_EQ(spmat_compress(e.sys, P.a, P.at, P.nn, P.nm, P.vmap.data(), P.smap.data(), &cnt, &lv, &ls, &lx), 1);
    ds = dense(P.a);
    int64_t keptnz = 0;
    for (int32_t k = 0; k < P.nn; k++)
      for (int32_t s = 0; s < P.nm; s++) {
        EXPECT_EQ(ds[k][s], d[P.vinv[k]][P.sinv[s]]);
        keptnz += ds[k][s] != 0.0;
      }
    int64_t allnz = 0;
    for (auto &row : d) allnz += std::count_if(row.begin(), row.end(), [](double x) { return x != 0.0; });
    EXPECT_EQ(keptnz, spmat_getnumnz(P.a));
    // Nothing may get lost: an element is either still in A or in the lists.
    EXPECT_EQ(keptnz + cnt, allnz);
    for (int64_t t = 0; t < cnt; t++) {
      // The lists use the old numbers, so they can be looked up in d directly.
      EXPECT_EQ(d[lv[t]][ls[t]], lx[t]);
      EXPECT_TRUE(P.vmap[lv[t]] >= P.nn || P.smap[ls[t]] >= P.nm);
    }
    // The original sizes are passed in, since after a compression the matrix has just the reduced
    // ones.
    ASSERT_EQ(spmat_uncompress(P.a, P.at, n, m, P.vinv.data(), P.sinv.data(), cnt, lv, ls, lx), 1);
    EXPECT_EQ(dense(P.a), d);
    EXPECT_TRUE(ascending(P.a));
    EXPECT_EQ(triples(P.at, true), triples(P.a));
    // The three lists belong to the caller and come from the environment given to spmat_compress.
    SYSENV_FREE(e.sys, lv);
    SYSENV_FREE(e.sys, ls);
    SYSENV_FREE(e.sys, lx);
    spmat_free(&P.at);
    spmat_free(&P.a);
  }

  // Identity maps park nothing, keep the capacity and pack A in index order;
  // a record of none unshrinks to nothing.
  spmat *a = build(e, 3, {{{2, 0}, {1, 2}}, {{1}, {3}}}, 2);
  spmat_reservevec(a, 0, 2);
  // After the swap vector 0 lies at position 2 and vector 1 at 0, so the packing in index order
  // has something to move: begins 0 and 1, ffree 3.
  spmat_swapvecs(a, 0, 1);
  spmat *at = nullptr;
  ASSERT_EQ(spmat_transpose(a, nullptr, 0, 0, &at), 1);
  int32_t vm[2] = {0, 1}, sm[3] = {0, 1, 2};
  spmat_shrinkrec *rec = nullptr;
  ASSERT_EQ(spmat_shrink(a, at, 2, 3, vm, sm, &rec), 1);
  EXPECT_EQ(rec->nremoved, 0);
  EXPECT_EQ(a->maxsze, 5);
  EXPECT_EQ(a->beg[0], 0);
  EXPECT_EQ(a->beg[1], 1);
  EXPECT_EQ(a->ffree, 3);
  // An identity map is its own inverse, so vm and sm serve for the way back too.
  ASSERT_EQ(spmat_unshrink(a, at, vm, sm, &rec), 1);
  spmat_shrinkrec *none = nullptr;
  EXPECT_EQ(spmat_unshrink(a, at, vm, sm, &none), 1);
  int64_t cnt = -1;
  int32_t *lv = nullptr, *ls = nullptr;
  double *lx = nullptr;
  ASSERT_EQ(spmat_compress(e.sys, a, at, 2, 3, vm, sm, &cnt, &lv, &ls, &lx), 1);
  EXPECT_EQ(cnt, 0);
  ASSERT_EQ(spmat_uncompress(a, at, 2, 3, vm, sm, 0, lv, ls, lx), 1);
  EXPECT_TRUE(same(elems(a, 0), Vec{{1}, {3}}));
  EXPECT_TRUE(same(elems(a, 1), Vec{{0, 2}, {2, 1}}));
  spmat_free(&at);
  spmat_free(&a);
}

TEST(Spmat, SortRefillPermuteAndDistribute) {
  Env e;
  spmat *a = build(e, 4, {{{0, 2}, {1, 2}}, {{3, 1}, {3, 4}}, {{2, 2}, {5, 6}}, {}});
  spmat *at = nullptr;
  ASSERT_EQ(spmat_transpose(a, nullptr, 0, 0, &at), 1);
  std::vector<int64_t> b0(a->beg, a->beg + 4);
  std::vector<int32_t> marks(4, -1);
  // Sorts with the help of the existing transpose and marks the vectors it found out of order.
  // Vector 1 (3, 1) is marked and turned round, and the offsets stay.
  spmat_sortvecs(a, at, 4, marks.data());
  EXPECT_EQ(marks, (std::vector<int32_t>{0, 1, 1, 0}));  // equal subscripts count as unsorted
  EXPECT_TRUE(same(elems(a, 1), Vec{{1, 3}, {4, 3}}));
  EXPECT_TRUE(same(elems(a, 2), Vec{{2, 2}, {5, 6}}));
  EXPECT_EQ(std::vector<int64_t>(a->beg, a->beg + 4), b0);
  // Already sorted: nothing marked, nothing moves.
  spmat_sortvecs(a, at, 4, marks.data());
  // Vector 2 holds subscript 2 twice and is marked again: the mark tells that the subscripts do
  // not strictly increase, not that something moved.
  EXPECT_EQ(marks, (std::vector<int32_t>{0, 0, 1, 0}));

  // Permutation of the offsets only.
  std::vector<int64_t> lw(4);
  int32_t ident[4] = {0, 1, 2, 3}, perm[4] = {2, 0, 3, 1};
  auto t0 = triples(a);
  spmat_permutevecs(a, ident, 4, lw.data());
  EXPECT_EQ(triples(a), t0);
  Vec v0 = elems(a, 0), v1 = elems(a, 1);
  // Vector i becomes vector perm[i], so old 0 is found at 2 and old 1 at 0. The elements
  // themselves stay where they are in storage.
  spmat_permutevecs(a, perm, 4, lw.data());
  EXPECT_TRUE(same(elems(a, 2), v0));
  EXPECT_TRUE(same(elems(a, 0), v1));
  spmat_free(&at);
  spmat_free(&a);

  // Stable counting sort.
  int32_t items[6] = {10, 11, 12, 13, 14, 15}, keys[6] = {2, 0, 2, 1, 0, 2}, cnt[3], st[3], out[6];
  // Key 0 has items 11 and 14, key 1 has 13, key 2 has 10, 12 and 15, in their order of input. The
  // starts 0, 2, 3 must still be the group starts afterwards and not have been advanced by the
  // filling.
  spmat_distribute(nullptr, nullptr, 3, 6, items, keys, cnt, st, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 6), (std::vector<int32_t>{11, 14, 13, 10, 12, 15}));
  EXPECT_EQ(std::vector<int32_t>(st, st + 3), (std::vector<int32_t>{0, 2, 3}));
}

TEST(Spmat, OutOfMemoryTransposesAndRestructuring) {
  sweep("transpose", [](sysenv *, mathenv *, spmat *a) {
    spmat *t = nullptr;
    bool ok = spmat_transpose(a, nullptr, 0, 0, &t) == 1;
    EXPECT_EQ(ok, t != nullptr);
    spmat_free(&t);
    return ok;
  });
  sweep("transposeordered", [](sysenv *, mathenv *, spmat *a) {
    spmat *t = nullptr;
    // Four entries, because the transpose of the fixture has four vectors. They are stored in
    // reverse order.
    int32_t st[4] = {3, 2, 1, 0};
    bool ok = spmat_transposeordered(a, nullptr, 0, st, &t) == 1;
    spmat_free(&t);
    return ok;
  });
  sweep("addtranspattern", [](sysenv *, mathenv *, spmat *a) {
    spmat *b = spmat_dup(a, 0);  // fails first in the sweep, too
    if (!b) return false;
    spmat *bt = nullptr;
    bool ok = spmat_transpose(b, nullptr, 0, 0, &bt) == 1;
    spmat *s = nullptr;
    // Returns no status here, so a null s is the sign of failure. The transpose of bt has the
    // shape of a again, as the sum requires.
    if (ok) spmat_addtranspattern(a, nullptr, bt, &s);
    ok = ok && s != nullptr;
    spmat_free(&s);
    spmat_free(&bt);
    spmat_free(&b);
    return ok;
  });
  sweep("shrink", [](sysenv *, mathenv *, spmat *a) {
    spmat *at = nullptr;
    if (!spmat_transpose(a, nullptr, 0, 0, &at)) return false;
    auto before = triples(a);
    // Drops vector 1, which is empty, and subscript 2, so a single element goes: value 4 in vector
    // 2. The kept subscripts 0, 1, 3 become 1, 0, 2.
    int32_t vm[3] = {0, 5, 1}, sm[4] = {1, 0, 9, 2};
    spmat_shrinkrec *rec = nullptr;
    bool ok = spmat_shrink(a, at, 2, 3, vm, sm, &rec) == 1;
    if (ok) {
      int32_t vi[2] = {0, 2}, si[3] = {1, 0, 3};
      // The sweep is still armed and ok is already true. An allocation failing in here would break
      // the comparison of ok with the failure flag, so the way back has to manage without one.
      spmat_unshrink(a, at, vi, si, &rec);
    } else {
      EXPECT_EQ(rec, nullptr);
    }
    // Holds after failure too: a shrink that runs out of memory must leave the elements of A as
    // they were.
    EXPECT_EQ(triples(a), before);
    spmat_free(&at);
    return ok;
  });
  sweep("compress", [](sysenv *sys, mathenv *, spmat *a) {
    spmat *at = nullptr;
    if (!spmat_transpose(a, nullptr, 0, 0, &at)) return false;
    auto before = triples(a);
    int32_t vm[3] = {0, 5, 1}, sm[4] = {1, 0, 9, 2};
    int64_t cnt = 0;
    int32_t *lv = nullptr, *ls = nullptr;
    double *lx = nullptr;
    bool ok = spmat_compress(sys, a, at, 2, 3, vm, sm, &cnt, &lv, &ls, &lx) == 1;
    if (ok) {
      // The one element listed is the one with subscript 2 in vector 2.
      EXPECT_EQ(cnt, 1);
      int32_t vi[2] = {0, 2}, si[3] = {1, 0, 3};
      EXPECT_EQ(spmat_uncompress(a, at, 3, 4, vi, si, cnt, lv, ls, lx), 1);
    } else {
      // After failure there may be no half-built list left for the caller. The frees below then
      // run on null pointers.
      EXPECT_EQ(lv, nullptr);
    }
    EXPECT_EQ(triples(a), before);
    SYSENV_FREE(sys, lv);
    SYSENV_FREE(sys, ls);
    SYSENV_FREE(sys, lx);
    spmat_free(&at);
    return ok;
  });
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Grouping

using Classes = std::set<std::set<int32_t>>;

// The classes left in list/link, checking that every candidate appears once.
Classes readclasses(int32_t n, int32_t count, const std::vector<int32_t> &list, const std::vector<int32_t> &link,
                    size_t ncand) {
  // list[k] is the first member of class k, link leads to the next one, and the value n, which is
  // no vector number, ends the chain. The sets drop the order of classes and members, as the
  // routines are compared on the grouping alone.
  Classes c;
  size_t seen = 0;
  for (int32_t k = 0; k < count; k++) {
    std::set<int32_t> cls;
    for (int32_t v = list[k]; v != n; v = link[v]) {
      EXPECT_TRUE(cls.insert(v).second);
      if (cls.size() > (size_t)n) break;
    }
    seen += cls.size();
    c.insert(cls);
  }
  EXPECT_EQ(seen, ncand);
  return c;
}

// Pairwise brute force: i ~ j when rel(i, j), closed into classes.
template <class Rel>
Classes bruteclasses(const std::vector<int32_t> &cand, Rel rel) {
  Classes c;
  std::vector<bool> used(cand.size(), false);
  for (size_t i = 0; i < cand.size(); i++) {
    if (used[i]) continue;
    std::set<int32_t> cls{cand[i]};
    // Later candidates are compared with the first member of the class and not with each other, so
    // rel has to behave like an equivalence on the data given.
    for (size_t j = i + 1; j < cand.size(); j++)
      if (!used[j] && rel(cand[i], cand[j])) {
        cls.insert(cand[j]);
        used[j] = true;
      }
    c.insert(cls);
  }
  return c;
}

// count is the number of candidates on entry to the routine and the number of classes afterwards.
// rwork keeps the scales, indexed by vector.
struct GroupRun {
  int32_t count;
  std::vector<int32_t> list, link;
  std::vector<double> rwork;
  Classes classes;
};

GroupRun rungroup(const spmat *a, const int32_t *mask, const std::vector<int32_t> &cand, bool parallel, double tol) {
  int32_t n = a->nvec;
  GroupRun r;
  r.count = (int32_t)cand.size();
  // The -1 behind the candidates and in link makes entries that were not written recognizable.
  r.list.assign(n, -1);
  std::copy(cand.begin(), cand.end(), r.list.begin());
  r.link.assign(n, -1);
  // head has one entry per subscript and must come in zeroed. It is checked to be zero again
  // afterwards, so that a caller can use it for further calls without clearing it.
  std::vector<int32_t> iw(3 * n + 1, -5), head(a->vlen, 0);
  // A value that no scale in these tests takes, so a vector that was left unscaled can be told
  // apart.
  r.rwork.assign(2 * n, -99.0);
  if (parallel)
    spmat_findparallel(a, mask, &r.count, r.list.data(), r.link.data(), (int64_t)iw.size(), tol, iw.data(),
                       (int64_t)head.size(), head.data(), (int64_t)r.rwork.size(), r.rwork.data());
  else
    spmat_findsamepattern(a, mask, &r.count, r.list.data(), r.link.data(), 2 * n, iw.data(), (int64_t)head.size(),
                          head.data());
  for (int32_t h : head) EXPECT_EQ(h, 0);
  r.classes = readclasses(n, r.count, r.list, r.link, cand.size());
  return r;
}

TEST(Spmat, GroupingMatchesPairwiseBruteForce) {
  Env e;
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  for (int rep = 0; rep < 30; rep++) {
    const int32_t vlen = 6;
    // A few base vectors, then exact scaled copies (powers of two of either
    // sign, random factors), pattern twins with different values, shuffled
    // copies and empty vectors.
    std::vector<Vec> vecs = randvecs(rng, 4, vlen, 0.5);
    for (int k = 0; k < 14; k++) {
      // New vectors are appended, so the first four stay the unchanged bases throughout the loop.
      Vec base = vecs[rng() % 4];
      switch (rng() % 5) {
        case 0:
        case 1: {
          // Powers of two from 1/16 to 16 scale without rounding. The random factors on the next
          // line round, so their copies are proportional only within a tolerance.
          double c = std::ldexp(rng() % 2 ? 1.0 : -1.0, (int)(rng() % 9) - 4);
          if (rng() % 2) c = (rng() % 2 ? 1 : -1) * u(rng);
          for (double &x : base.v) x *= c;
          break;
        }
        case 2:
          for (double &x : base.v) x = (double)(1 + rng() % 3) * (rng() % 2 ? 1 : -1);
          break;
        case 3:
          // Shuffles the subscripts but not the values, so the copy usually has another pattern in
          // the sense of the routines, for which the element order counts.
          std::shuffle(base.s.begin(), base.s.end(), rng);
          break;
        default:
          base = Vec{};
      }
      vecs.push_back(base);
    }
    std::shuffle(vecs.begin(), vecs.end(), rng);
    spmat *a = build(e, vlen, vecs);
    int32_t n = a->nvec;
    std::vector<int32_t> cand;
    for (int32_t v = 0; v < n; v++)
      if (rng() % 5) cand.push_back(v);
    std::shuffle(cand.begin(), cand.end(), rng);
    std::vector<int32_t> mask(vlen);
    for (auto &m : mask) m = rng() % 4 != 0;
    for (int32_t withmask = 0; withmask < 2; withmask++) {
      const int32_t *mk = withmask ? mask.data() : nullptr;
      auto counted = [&](int32_t v) {
        Vec c;
        for (int64_t p = a->beg[v]; p < a->end[v]; p++)
          if (!mk || mk[a->sub[p]]) {
            c.s.push_back(a->sub[p]);
            c.v.push_back(a->val[p]);
          }
        return c;
      };
      auto normalized = [&](const Vec &c) {
        double w = 0.0;
        // Takes the entry of largest magnitude with its sign, the first one on a tie. Dividing by
        // it makes c and -c times a vector equal.
        for (double x : c.v)
          if (std::fabs(x) > std::fabs(w)) w = x;
        std::vector<double> y;
        for (double x : c.v) y.push_back(x / w);
        return y;
      };
      auto samepat = [&](int32_t i, int32_t j) { return counted(i).s == counted(j).s; };
      auto parallel = [&](int32_t i, int32_t j) {
        Vec ci = counted(i), cj = counted(j);
        if (ci.s != cj.s) return false;
        std::vector<double> yi = normalized(ci), yj = normalized(cj);
        // The reference uses one fixed bound, while the routine runs with 1e-15 and 1e-9. Equal
        // classes are expected for both, so the generated vectors must be either proportional up
        // to rounding or clearly apart.
        for (size_t k = 0; k < yi.size(); k++)
          if (std::fabs(yi[k] - yj[k]) > 1e-14) return false;
        return true;
      };
      EXPECT_EQ(rungroup(a, mk, cand, false, 0.0).classes, bruteclasses(cand, samepat)) << rep;
      for (double tol : {1e-15, 1e-9}) {
        GroupRun r = rungroup(a, mk, cand, true, tol);
        EXPECT_EQ(r.classes, bruteclasses(cand, parallel)) << rep << " tol " << tol;
        // Members of classes of two or more with a counted element carry
        // the reciprocal of their largest counted magnitude.
        for (auto &cls : r.classes)
          for (int32_t v : cls) {
            Vec c = counted(v);
            if (cls.size() < 2 || c.s.empty()) continue;
            double w = 0.0;
            for (double x : c.v)
              if (std::fabs(x) > std::fabs(w)) w = x;
            // The scale keeps the sign of w, and the comparison is exact: the reciprocal is
            // expected as computed, without a further rounding step.
            EXPECT_EQ(r.rwork[v], 1.0 / w);
          }
      }
    }
    spmat_free(&a);
  }
}

TEST(Spmat, GroupingSmallCases) {
  Env e;
  auto cls = [](std::initializer_list<std::set<int32_t>> l) { return Classes(l); };
  // (1, 2) and (-2, -4): one class with scales 1/2 and -1/4; (2, 1): another.
  spmat *a = build(e, 3, {{{0, 2}, {1, 2}}, {{0, 2}, {-2, -4}}, {{0, 2}, {2, 1}}, {{2, 0}, {2, 1}}});
  GroupRun r = rungroup(a, nullptr, {0, 1, 2, 3}, true, 1e-15);
  // Divided by their largest entries, vectors 0 and 1 both give (1/2, 1), while vector 2 gives (1,
  // 1/2). Vector 3 holds its subscripts in the order 2, 0 and so never gets compared by value.
  EXPECT_EQ(r.classes, cls({{0, 1}, {2}, {3}}));
  EXPECT_EQ(r.rwork[0], 0.5);
  EXPECT_EQ(r.rwork[1], -0.25);
  EXPECT_EQ(r.rwork[2], 0.5);    // scaled while it shared a pattern class
  EXPECT_EQ(r.rwork[3], -99.0);  // a single pattern class gets no scale
  // Same subscripts in another element order: different patterns.
  EXPECT_EQ(rungroup(a, nullptr, {2, 3}, false, 0).classes, cls({{2}, {3}}));
  // A mask that drops the differing subscript joins proportional vectors.
  int32_t mask[3] = {1, 1, 0};
  // With subscript 2 masked out, the single values 1, -2 and 2 remain, and each divided by itself
  // is 1.
  EXPECT_EQ(rungroup(a, mask, {0, 1, 2}, true, 1e-15).classes, cls({{0, 1, 2}}));
  // A single candidate, and no candidates at all.
  r = rungroup(a, nullptr, {2}, true, 1e-15);
  EXPECT_EQ(r.count, 1);
  // 4 is the number of vectors and thus the end mark: the lone candidate forms a closed class of
  // its own.
  EXPECT_EQ(r.link[2], 4);
  EXPECT_EQ(r.rwork[2], -99.0);
  r = rungroup(a, nullptr, {}, true, 1e-15);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.list[0], -1);
  spmat_free(&a);

  // Keys 0, 0.6 tol and 1.2 tol: a class joins by distance to its first key.
  const double tol = 1e-3;
  // The stored 0.0 in vector 0 still counts for the pattern, so the first three vectors share one
  // and are separated by value alone.
  spmat *k = build(e, 2, {{{0, 1}, {1, 0.0}}, {{0, 1}, {1, 0.6 * tol}}, {{0, 1}, {1, 1.2 * tol}}, {}, {}});
  // Neighbouring keys are 0.6 tol apart, but vector 2 is 1.2 tol from the first key and starts its
  // own class. Vector 2 comes first among the candidates, yet vector 1 joins vector 0, so the
  // classes are formed in order of key and not of input.
  EXPECT_EQ(rungroup(k, nullptr, {2, 0, 1}, true, tol).classes, cls({{0, 1}, {2}}));
  // Empty vectors form one class together.
  EXPECT_EQ(rungroup(k, nullptr, {3, 0, 4}, false, 0).classes, cls({{3, 4}, {0}}));
  // The integer demand is three per vector, 15 for five vectors, so 14 is the largest size that
  // must be refused.
  std::vector<int32_t> list(5), link(5), iw(14), head(2);
  std::vector<double> rw(10);
  int32_t count = 2;
  EXPECT_DEATH(spmat_findparallel(k, nullptr, &count, list.data(), link.data(), 14, tol, iw.data(), 2, head.data(),
                                  10, rw.data()),
               "Space. demand: 15 supply: 14");
  spmat_free(&k);
}

}  // namespace
