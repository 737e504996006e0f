// A memory context of the mixed-integer optimizer on a tracked system environment
// whose allocations can be made to fail; the destructor checks that nothing
// is left allocated.
#pragma once
#include <gtest/gtest.h>

#include "cmio/mem.h"
#include "support/testsupport.h"

namespace lyraxtest {

struct MioMem {
  FailAlloc fa;
  sysenv *sys = nullptr;
  mem *m = nullptr;
  MioMem() {
    sys = sysenv_create(1, 10, &fa, failalloc_malloc, failalloc_calloc, failalloc_realloc, failalloc_free);
    EXPECT_EQ(mem_create(&m, sys), 0);
  }
  ~MioMem() {
    fa.fail_at = 0;
    mem_free(&m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
  }
  // Makes the k-th allocation from now fail.
  void failnext(int64_t k = 1) { fa.fail_at = fa.count + k; }
  MioMem(const MioMem &) = delete;
  MioMem &operator=(const MioMem &) = delete;
};

}  // namespace lyraxtest

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/prob.h"
#include "cmio/var.h"

namespace lyraxtest {

// A problem model with default settings on a MioMem, and shorthands that add
// variables (bounds, type, cost), activated rows and cones.
struct MioModel : MioMem {
  set *s = nullptr;
  prob *p = nullptr;
  MioModel() {
    EXPECT_EQ(set_create(m, &s), 0);
    EXPECT_EQ(prob_create(m, &p, s), 0);
  }
  ~MioModel() {
    fa.fail_at = 0;
    if (p) EXPECT_EQ(prob_free(m, &p), 0);
    set_free(m, &s);
  }
  var *addvar(double lb, double ub, int32_t type = 0, double cost = 0) {
    var *v = nullptr;
    EXPECT_EQ(var_create(m, &v, p), 0);
    v->lb = lb;
    v->ub = ub;
    v->type = type;
    v->cost = cost;
    EXPECT_EQ(prob_addvar(p, v), 0);
    return v;
  }
  lrxicon *addrow(std::vector<int32_t> pos, std::vector<double> val, double lb, double ub) {
    lrxicon *r = nullptr;
    EXPECT_EQ(lrxicon_fromarrays(m, p, val.data(), pos.data(), (int32_t)pos.size(), &r, lb, ub), 0);
    EXPECT_EQ(prob_addcon(p, r, nullptr), 0);
    EXPECT_EQ(lrxicon_activate(r, m), 0);
    lrxicon *own = r;
    lrxicon_release(m, &own);  // the problem keeps its reference
    return r;
  }
  cone *addcone(int32_t type, std::vector<int32_t> members, double param = 0) {
    cone *c = nullptr;
    EXPECT_EQ(cone_create(m, p, type, &c, param, nullptr), 0);
    EXPECT_EQ(prob_addcone(p, c), 0);
    for (int32_t j : members) EXPECT_EQ(cone_addvar(c, p->vars[j]), 0);
    return c;
  }
};

}  // namespace lyraxtest

namespace lyraxtest {

// Every model file of the shared Netlib and MIPLIB sets, as "set/name.mps.gz",
// sorted; none of a set whose directory is absent.
inline std::vector<std::string> miomodelfiles() {
  std::vector<std::string> out;
  for (const char *dir : {"netlib", "miplib3"}) {
    const std::string d = shared_data(dir);
    if (!file_exists(d)) continue;
    for (const auto &e : std::filesystem::directory_iterator(d)) {
      const std::string n = e.path().filename().string();
      if (n.size() > 7 && n.compare(n.size() - 7, 7, ".mps.gz") == 0) out.push_back(std::string(dir) + "/" + n);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lyraxtest
