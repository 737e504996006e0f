// Processor identification (CPUID) and core counting (affinity mask, APIC ids).
#pragma once
#include <cstdint>

struct sysenv;

struct cpuinfo_result {
  int32_t procid;
  int32_t l1;  // KiB
  int32_t l2;  // KiB
  int32_t l3;  // KiB
  int32_t unused;
  int32_t sse2;
  int32_t sse3;
};

void cpuinfo_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);
void cpuinfo_cpuidex(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);
void cpuinfo_identify(int32_t report, cpuinfo_result *out);
int32_t cpuinfo_query(int32_t code, int32_t report);
void cpuinfo_leaf2caches(int32_t *l1, int32_t *l2, int32_t *l3, int32_t report);
int32_t cpuinfo_countcores(sysenv *sys, int32_t *logical, int32_t *cores, int32_t *packages, int32_t report);

// Pure classification rules, exposed so that they can be checked for any signature.
// vendor: 1 AMD, 2 Intel, 0 other; signature: CPUID leaf 1 eax.
int32_t cpuinfo_proctype(int32_t vendor, uint32_t signature);
int32_t cpuinfo_procid(int32_t proctype);
// Leaf-2 descriptor decoding over the four registers (eax, ebx, ecx, edx).
void cpuinfo_decodeleaf2(const uint32_t regs[4], int32_t *l1, int32_t *l2, int32_t *l3);
// Core counting with the configured processor count given (testing hook for
// the many-processor rule); sysconf is used when nconf < 0.
int32_t cpuinfo_countcoresn(sysenv *sys, int32_t nconf, int32_t *logical, int32_t *cores, int32_t *packages,
                            int32_t report);
