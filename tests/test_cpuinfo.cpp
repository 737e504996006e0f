// Processor identification and core counting.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "cpub/cpuinfo.h"
#include "cpub/sysenv.h"

namespace {

// CPUID leaf 1 eax for a given family/model (base + extended fields).
uint32_t signature(uint32_t basefamily, uint32_t extfamily, uint32_t basemodel, uint32_t extmodel) {
  // Packs the fields with stepping 0: signature(6, 0, 5, 5) is 0x50000 + 0x600 + 0x50 = 0x50650.
  // For base family 15 the full family is base plus extended, so 15 and 10 give 25 = 0x19.
  return (extfamily << 20) | (extmodel << 16) | (basefamily << 8) | (basemodel << 4);
}

TEST(Cpuinfo, ClassificationRules) {
  struct Case {
    int32_t vendor;
    uint32_t sig;
    int32_t type, procid;
  } cases[] = {
      {1, signature(15, 10, 1, 0), 8, 19},  // AMD family 19h
      {1, signature(15, 8, 1, 0), 8, 19},   // AMD family 17h
      {1, signature(15, 6, 0, 0), 0, 0},    // AMD family 15h
      {1, signature(6, 0, 0, 0), 6, 17},
      {2, signature(6, 0, 5, 5), 22, 7},    // Intel family 6, full model 0x55
      {2, signature(6, 0, 9, 0), 23, 8},
      {2, signature(5, 0, 2, 0), 16, 4},
      {2, signature(4, 0, 8, 0), 15, 1},
      {0, signature(6, 0, 0, 0), 0, 0},
  };
  for (const Case &c : cases) {
    // Classification has two steps: vendor and signature give a type, and the type alone gives the
    // procid, so both AMD rows of type 8 end at 19.
    int32_t t = cpuinfo_proctype(c.vendor, c.sig);
    EXPECT_EQ(t, c.type) << std::hex << c.sig;
    EXPECT_EQ(cpuinfo_procid(t), c.procid);
  }
}

TEST(Cpuinfo, Leaf2Descriptors) {
  // The nonzero bytes sit at different positions of three registers, so the decoder has to look at
  // single bytes, not at whole registers.
  uint32_t regs[4] = {0x0000004Eu, 0x2C000000u, 0x00290000u, 0};
  int32_t l1, l2, l3;
  cpuinfo_decodeleaf2(regs, &l1, &l2, &l3);
  EXPECT_EQ(l1, 32);
  EXPECT_EQ(l2, 6144);
  EXPECT_EQ(l3, 4096);
}

TEST(Cpuinfo, ThisMachineClass) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  cpuinfo_result r;
  cpuinfo_identify(0, &r);
  int32_t expected = r.procid == 19 ? SYSENV_CPU_AMDZEN : SYSENV_CPU_GENERIC;
  EXPECT_EQ(sys->cpu.cpuclass, expected);
  if (cpuinfo_query(0, 0) == 1) {
    uint32_t a, b, c, d;
    cpuinfo_cpuid(1, &a, &b, &c, &d);
    // Checks the class a second way, from the raw CPUID fields: 0xF + 0x8 = 0x17 is the lowest
    // family expected in the Zen class.
    int32_t family = (int32_t)((a >> 8) & 0xF) + (int32_t)((a >> 20) & 0xFF);
    if (family >= 0x17 && family <= 0x19) EXPECT_EQ(sys->cpu.cpuclass, SYSENV_CPU_AMDZEN);
  }
  EXPECT_GT(sys->cpu.l1size, 0);
  EXPECT_EQ(sys->cpu.sse2, 1);
  sysenv_delete(&sys);
}

TEST(Cpuinfo, CoreCountFollowsAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The expected count comes from the affinity mask of this thread, not from the number of
  // processors installed.
  int32_t online = CPU_COUNT(&saved);
  EXPECT_EQ(sysenv_getnumcores(sys), online);
  sysenv_delete(&sys);
  if (sysconf(_SC_NPROCESSORS_CONF) >= 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    int added = 0;
    for (int j = 0; j < CPU_SETSIZE && added < 2; j++)
      if (CPU_ISSET(j, &saved)) {
        CPU_SET(j, &two);
        added++;
      }
    if (added == 2 && sched_setaffinity(0, sizeof two, &two) == 0) {
      // The environment is created under the narrowed mask and must report 2; the saved mask is
      // then put back so that later tests see the full set.
      sysenv *s2 = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(sysenv_getnumcores(s2), 2);
      sysenv_delete(&s2);
      sched_setaffinity(0, sizeof saved, &saved);
    }
  }
}

TEST(Cpuinfo, ManyProcessorsSkipAffinity) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  int32_t logical, cores, packages;
  // The count of 300 is passed in, and both logical and cores come back as that count.
  EXPECT_EQ(cpuinfo_countcoresn(sys, 300, &logical, &cores, &packages, 0), 0);
  EXPECT_EQ(logical, 300);
  EXPECT_EQ(cores, 300);
  sysenv_delete(&sys);
}

}  // namespace
