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
