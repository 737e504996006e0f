// Processor identification and core counting.
#include "cpub/cpuinfo.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpub/sysenv.h"

namespace {

// Raw CPUID results, read once and then shared by the queries. Fields of extended leaves the
// processor lacks stay 0, so queries on them answer 0.
struct regcache {
  int32_t state;  // 0 not filled, 1 filled, -1 unusable
  char vendor[13];
  uint32_t sig, ecx1, edx1;
  uint32_t edx81;
  char brand[49];
  uint32_t l85[4], l86[4];
  uint32_t maxext;
};

// Reads the basic leaves first, then the highest extended leaf number, and asks for each extended
// leaf only if that number reaches it.
regcache fillcache() {
  regcache c{};
  uint32_t a, b, cc, d;
  if (!__get_cpuid(0, &a, &b, &cc, &d)) {
    c.state = -1;
    return c;
  }
  // The vendor text comes in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
  memcpy(c.vendor, &b, 4);
  memcpy(c.vendor + 4, &d, 4);
  memcpy(c.vendor + 8, &cc, 4);
  c.vendor[12] = '\0';
  __cpuid(1, c.sig, b, c.ecx1, c.edx1);
  __cpuid(0x80000000u, c.maxext, b, cc, d);
  if (c.maxext >= 0x80000001u) __cpuid(0x80000001u, a, b, cc, c.edx81);
  if (c.maxext >= 0x80000004u) {
    uint32_t r[12];
    // Three leaves of four registers give the 48 bytes of the brand text.
    for (uint32_t i = 0; i < 3; i++) __cpuid(0x80000002u + i, r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
    memcpy(c.brand, r, 48);
  }
  c.brand[48] = '\0';
  if (c.maxext >= 0x80000005u) __cpuid(0x80000005u, c.l85[0], c.l85[1], c.l85[2], c.l85[3]);
  if (c.maxext >= 0x80000006u) __cpuid(0x80000006u, c.l86[0], c.l86[1], c.l86[2], c.l86[3]);
  c.state = 1;
  return c;
}

const regcache &cache() {
  static const regcache c = fillcache();  // thread-safe one-time fill
  return c;
}

int32_t vendorcode(const char *v) {
  if (strcmp(v, "AuthenticAMD") == 0) return 1;
  if (strcmp(v, "GenuineIntel") == 0) return 2;
  return 0;
}

// Bit n of w, counted from 0 at the low end; byte below counts the same way.
int32_t bit(uint32_t w, int n) { return (int32_t)((w >> n) & 1u); }
int32_t byte(uint32_t w, int n) { return (int32_t)((w >> (8 * n)) & 0xFFu); }

// Number of bits needed to number count items from 0: 6 items need 3 bits, as 5 is 101 in binary;
// 2 items need 1, and a single item needs none.
int32_t bitwidth(int32_t count) {
  if (count < 2) return 0;
  uint32_t v = (uint32_t)(count - 1);
  int32_t w = 0;
  while (v) {
    w++;
    v >>= 1;
  }
  return w;
}

}  // namespace

void cpuinfo_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) {
  __cpuid(leaf, *eax, *ebx, *ecx, *edx);
}

// Like cpuinfo_cpuid but also sets the subleaf, for leaves such as 4 that answer differently for
// each one.
void cpuinfo_cpuidex(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) {
  __cpuid_count(leaf, subleaf, *eax, *ebx, *ecx, *edx);
}

// Turns a leaf 1 signature into a type code, 0 when not recognised. The extended family is added
// to the base and the extended model forms the high digit: 0x00800F11 is family 15 + 8 = 23, model
// 1, so vendor 1 gives 8; 0x000906EA is family 6, model 158, so vendor 2 gives 22.
int32_t cpuinfo_proctype(int32_t vendor, uint32_t sig) {
  int32_t family = (int32_t)((sig >> 8) & 0xF) + (int32_t)((sig >> 20) & 0xFF);
  int32_t model = (int32_t)((sig >> 16) & 0xF) * 16 + (int32_t)((sig >> 4) & 0xF);
  if (vendor == 1) {
    if (family == 6) return 6;
    if (family == 15) return 7;
    if (family == 23 || family == 24 || family == 25) return 8;
    return 0;
  }
  if (vendor == 2) {
    if (family == 4) {
      switch (model) {
        case 0: case 1: return 9;
        case 2: return 10;
        case 3: return 11;
        case 4: return 12;
        case 5: return 13;
        case 7: return 14;
        case 8: return 15;
        default: return 0;
      }
    }
    if (family == 5) return (model >= 1 && model <= 3) ? 16 : 17;
    if (family == 6) {
      switch (model) {
        case 1: return 18;
        case 3: case 5: return 19;
        case 6: return 20;
        case 7: case 8: case 10: case 11: return 21;
        case 9: case 13: return 23;
        default: return 22;
      }
    }
    return 22;
  }
  return 0;
}

// Folds the type codes of cpuinfo_proctype into coarser ids: 9 to 15 all become 1, for example.
// Codes without a mapping, including the -1 of a failed query, become 0.
int32_t cpuinfo_procid(int32_t t) {
  if (t >= 1 && t <= 5) return 15;
  switch (t) {
    case 6: return 17;
    case 7: return 18;
    case 8: return 19;
    case 16: case 17: case 18: return 4;
    case 19: return 5;
    case 20: case 21: return 6;
    case 22: return 7;
    case 23: return 8;
    case 24: return 12;
    default: break;
  }
  if (t >= 9 && t <= 15) return 1;
  return 0;
}

// Treats each of the 16 register bytes as a cache descriptor and sets sizes in KB. Unlisted bytes
// are ignored, a level with no match stays 0, and a later match for the same level replaces an
// earlier one. A register of 0x7D2C gives l1 = 32 and l2 = 2048.
void cpuinfo_decodeleaf2(const uint32_t regs[4], int32_t *l1, int32_t *l2, int32_t *l3) {
  *l1 = *l2 = *l3 = 0;
  for (int r = 0; r < 4; r++) {
    for (int b = 0; b < 4; b++) {
      switch (byte(regs[r], b)) {
        case 0x0A: *l1 = 8; break;
        case 0x0C: *l1 = 16; break;
        case 0x2C: *l1 = 32; break;
        case 0x60: *l1 = 16; break;
        case 0x66: *l1 = 8; break;
        case 0x67: *l1 = 16; break;
        case 0x68: *l1 = 32; break;
        case 0x39: case 0x3B: case 0x41: case 0x79: *l2 = 128; break;
        case 0x3C: case 0x42: case 0x7A: case 0x82: *l2 = 256; break;
        case 0x43: case 0x7B: case 0x83: case 0x86: *l2 = 512; break;
        case 0x44: case 0x78: case 0x7C: case 0x84: case 0x87: *l2 = 1024; break;
        case 0x45: case 0x7D: case 0x85: *l2 = 2048; break;
        case 0x4E: *l2 = 6144; break;
        case 0x22: *l3 = 512; break;
        case 0x23: *l3 = 1024; break;
        case 0x25: *l3 = 2048; break;
        case 0x29: *l3 = 4096; break;
        default: break;
      }
    }
  }
}

void cpuinfo_leaf2caches(int32_t *l1, int32_t *l2, int32_t *l3, int32_t report) {
  uint32_t r[4];
  __cpuid(2, r[0], r[1], r[2], r[3]);
  if (report) {
    printf("Cache detection info:");
    for (int i = 0; i < 4; i++) printf("  Cache_sizes[%d] = %u\n", i, r[i]);
  }
  cpuinfo_decodeleaf2(r, l1, l2, l3);
}

// Answers one numbered question from the cached registers. -1 means that CPUID is unusable; an
// unlisted code gives 0, just like an absent feature. report adds printed text for the vendor, the
// type and the cache descriptors.
int32_t cpuinfo_query(int32_t code, int32_t report) {
  const regcache &c = cache();
  if (c.state != 1) return -1;
  const int32_t vendor = vendorcode(c.vendor);
  const uint32_t f = c.edx1, cc = c.ecx1, x = c.edx81;
  if (code == 0) {
    if (report) {
      if (vendor == 1)
        printf("Vendor = AMD\n");
      else if (vendor == 2)
        printf("Vendor = INTEL\n");
      else
        printf("Vendor = UNKNOWN, vendor id string = %s\n", c.vendor);
    }
    return vendor;
  }
  if (code == 1) {
    int32_t t = cpuinfo_proctype(vendor, c.sig);
    if (report) {
      int32_t bf = (int32_t)((c.sig >> 8) & 0xF), ef = (int32_t)((c.sig >> 20) & 0xFF);
      int32_t bm = (int32_t)((c.sig >> 4) & 0xF), em = (int32_t)((c.sig >> 16) & 0xF);
      if (vendor == 0) {
        printf("Cpu id num = %d\n", bf);
      } else {
        printf("Cpu id family number          = %d\n", bf);
        printf("Cpu id extended family number = %d\n", ef);
        printf("Cpu id family                 = %d\n", bf + ef);
        printf("Cpu id model number           = %d\n", bm);
        printf("Cpu id extended model         = %d\n", em);
        printf("Cpu id  model                 = %d\n", em * 16 + bm);
      }
      // Type 22 is also the fallback for unlisted families of vendor 2, so families other than 6
      // and 15 are printed as unknown although 22 is still returned.
      if (t == 0 || (vendor == 2 && t == 22 && ((c.sig >> 8) & 0xF) + ((c.sig >> 20) & 0xFF) != 6 &&
                     ((c.sig >> 8) & 0xF) + ((c.sig >> 20) & 0xFF) != 15))
        printf("cpu type unknown.\n");
    }
    return t;
  }
  if (code == 2 || code == 3) return 0;
  if (code == 4) return 1;
  // Codes 5 to 14 map to EDX bits 0 to 9 and codes 15 to 19 to bits 11 to 15; bit 10 is skipped.
  if (code >= 5 && code <= 14) return bit(f, code - 5);
  if (code >= 15 && code <= 19) return bit(f, code - 15 + 11);
  if (code == 20) return bit(f, 16);
  if (code == 21) return bit(f, 17);
  if (code == 22) return bit(x, 22) | bit(f, 25);
  if (code == 23) return bit(f, 23);
  if (code == 24) return bit(f, 24);
  if (code == 25) return bit(x, 30);
  if (code == 26) return bit(x, 31);
  if (code == 27) return bit(x, 22);
  if (code == 28) return bit(f, 25);
  if (code == 29) return bit(f, 26);
  if (code == 30) return bit(cc, 0);
  if (vendor == 1) {
    const int32_t type = cpuinfo_proctype(vendor, c.sig);
    if (type == 6) {
      // The four codes read the register from its high byte down: 36 gives byte 3 and 39 gives
      // byte 0.
      if (code >= 36 && code <= 39) return byte(c.l85[0], 39 - code);
      // Splits a register into fields of 4, 12, 4 and 12 bits from the top: 0x21001080 gives 2,
      // 256, 1 and 128.
      auto field = [](uint32_t w, int k) -> int32_t {
        switch (k) {
          case 0: return (int32_t)(w >> 28);
          case 1: return (int32_t)((w >> 16) & 0xFFF);
          case 2: return (int32_t)((w >> 12) & 0xF);
          default: return (int32_t)(w & 0xFFF);
        }
      };
      if (code >= 52 && code <= 55) return field(c.l86[0], code - 52);
      if (code >= 56 && code <= 59) return field(c.l86[1], code - 56);
      if (code == 60) return 0;
    }
    if (code >= 32 && code <= 35) return byte(c.l85[1], 35 - code);
    // Code 40 is the top byte, the L1 data cache size in KB: 0x40020140 gives 64.
    if (code >= 40 && code <= 43) return byte(c.l85[2], 43 - code);
    if (code >= 44 && code <= 47) return byte(c.l85[3], 47 - code);
    // The upper half is the L2 size in KB: 0x02006140 gives 512 here, then 6, 1 and 64 for codes
    // 49 to 51.
    if (code == 48) return (int32_t)(c.l86[2] >> 16);
    if (code == 49) return (int32_t)((c.l86[2] >> 12) & 0xF);
    if (code == 50) return (int32_t)((c.l86[2] >> 8) & 0xF);
    if (code == 51) return (int32_t)(c.l86[2] & 0xFF);
    return 0;
  }
  if (vendor == 2 && (code == 40 || code == 48 || code == 60)) {
    int32_t l1, l2, l3;
    cpuinfo_leaf2caches(&l1, &l2, &l3, report);
    if (code == 40) return l1;
    if (code == 60) return l3;
    // Where the extended leaf exists, its L2 size replaces the one found from descriptors.
    if (c.maxext >= 0x80000006u) l2 = (int32_t)(c.l86[2] >> 16);
    return l2;
  }
  return 0;
}

// Fills out from cpuinfo_query. If CPUID is unusable, procid is 0 while the cache and feature
// fields are -1, so callers must not take nonzero as present.
void cpuinfo_identify(int32_t report, cpuinfo_result *out) {
  memset(out, 0, sizeof *out);
  if (report) printf("Lyrax system information:\n");
  // Called only for its printed vendor line; the result is dropped.
  cpuinfo_query(0, report);
  out->procid = cpuinfo_procid(cpuinfo_query(1, report));
  out->l1 = cpuinfo_query(40, report);
  out->l2 = cpuinfo_query(48, report);
  out->l3 = cpuinfo_query(60, report);
  out->sse2 = cpuinfo_query(29, report);
  out->sse3 = cpuinfo_query(30, report);
  if (report) {
    printf("Lyrax procid = %d\n", out->procid);
    printf("L1 = %d\n", out->l1);
    printf("L2 = %d\n", out->l2);
    printf("HAS_SSE2: %d \n", out->sse2);
    printf("HAS_SSE3: %d \n", out->sse3);
    printf("proc name str = %.48s\n", cache().brand);
  }
}

// The -1 makes cpuinfo_countcoresn ask the system for the number of processors.
int32_t cpuinfo_countcores(sysenv *sys, int32_t *logical, int32_t *cores, int32_t *packages, int32_t report) {
  return cpuinfo_countcoresn(sys, -1, logical, cores, packages, report);
}

// Counts logical processors, cores and packages. Status 0 or 8 means that the topology was not
// examined and logical and cores hold the same plain processor count; the other values classify
// the result at the end. For vendor 2 the calling thread is moved across the processors while this
// runs.
int32_t cpuinfo_countcoresn(sysenv *sys, int32_t nconf, int32_t *logical, int32_t *cores, int32_t *packages,
                            int32_t report) {
#define CC_REPORT(...) \
  do {                 \
    if (report) sysenv_printf(sys, __VA_ARGS__); \
  } while (0)
  *cores = 1;
  *packages = 1;
  *logical = 0;
  CC_REPORT("Begin CPU core counting\n");
  uint32_t a, b, c, d;
  __cpuid(0, a, b, c, d);
  int32_t vendor = 0;
  if (c == 0x6c65746e) vendor = 2;       // "ntel"
  else if (c == 0x444d4163) vendor = 1;  // "cAMD"
  int32_t n = nconf >= 0 ? nconf : (int32_t)sysconf(_SC_NPROCESSORS_CONF);
  CC_REPORT("_SC_NPROCESSORS_CONF = %d\n", n);
  // Beyond 255 processors the 8-bit APIC ids and the 256-entry tables below no longer suffice, so
  // only the plain count is given.
  if (n > 255) {
    *logical = *cores = n;
    return 0;
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
    CC_REPORT("Error in sched_getaffinity\n");
    CC_REPORT("%s\n", strerror(errno));
    *logical = *cores = n;
    return 8;
  }
  int32_t missing = 0;
  for (int32_t j = 0; j < n; j++) {
    if (j >= 1024 || !CPU_ISSET(j, &mask)) {
      CC_REPORT("Not all cpus enabled. Cpu %d not enabled.\n", j);
      missing++;
    }
  }
  // The walk below needs to run on each processor, so with a restricted mask only the number of
  // allowed processors is reported.
  if (missing) {
    *logical = *cores = CPU_COUNT(&mask);
    return 8;
  }
  int32_t k = 0;  // logical processors per core (Intel only)
  if (vendor == 2) {
    __cpuid(1, a, b, c, d);
    // EBX bits 16 to 23 give the logical processors per package, and count only when EDX bit 28 is
    // set.
    int32_t lpp = bit(d, 28) ? (int32_t)((b >> 16) & 0xFF) : 1;
    uint32_t maxleaf, t1, t2, t3;
    __cpuid(0, maxleaf, t1, t2, t3);
    int32_t cpp = 1;
    if (bit(d, 28) && maxleaf >= 4) {
      uint32_t a4, b4, c4, d4;
      __cpuid_count(4, 0, a4, b4, c4, d4);
      // The field holds the number of cores per package less one.
      cpp = (int32_t)(a4 >> 26) + 1;
    }
    if (cpp < 1) cpp = 1;
    k = lpp / cpp;
    CC_REPORT("MaxLPPerCore = %d\n", k);
    CC_REPORT("MaxCorePerPhysicalProc = %d\n", cpp);
    // Widths of the APIC id fields, lowest first: SMT, core, package. With lpp = 16 and cpp = 8, k
    // is 2 and the widths are 1 and 3 with a package shift of 4; APIC id 11 (1011 in binary) is
    // then SMT 1, core 5, package 0.
    int32_t smtw = bitwidth(k), corew = bitwidth(cpp), pkgshift = bitwidth(lpp);
    int32_t pkg[256], core[256], visited = 0;
    for (int32_t j = 0; j < n; j++) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(j, &one);
      // CPUID describes the processor it runs on, so the thread is pinned to each in turn. One
      // that refuses is skipped, which is why visited can end below n.
      if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
      sched_yield();
      uint32_t a1, b1, c1, d1;
      __cpuid(1, a1, b1, c1, d1);
      int32_t apic = (int32_t)(b1 >> 24);
      int32_t smt = apic & ((1 << smtw) - 1);
      int32_t cid = (apic >> smtw) & ((1 << corew) - 1) & 0xFF;
      int32_t pid = (apic >> pkgshift) & 0xFF;
      CC_REPORT("  AffinityMask = %llu, Initial APIC = %d; Physical ID = %d, Core ID = %d,  SMT ID = %d\n",
                (unsigned long long)(j < 64 ? (1ull << j) : 0), apic, pid, cid, smt);
      pkg[visited] = pid;
      core[visited] = cid;
      visited++;
    }
    // Restores the mask read at the start; without this the thread would stay pinned to the last
    // processor.
    sched_setaffinity(0, sizeof mask, &mask);
    sched_yield();
    *logical = visited;
    CC_REPORT("Number of logical CPU's detected %d\n", visited);
    int32_t ncores = 0, npkg = 0;
    // An entry counts as a new core only if no earlier one has the same package and core. The
    // pairs (0,0), (0,0), (0,1), (0,1) give 2 cores and 1 package.
    for (int32_t i = 0; i < visited; i++) {
      bool newcore = true, newpkg = true;
      for (int32_t j = 0; j < i; j++) {
        if (pkg[j] == pkg[i] && core[j] == core[i]) newcore = false;
        if (pkg[j] == pkg[i]) newpkg = false;
      }
      if (newcore) {
        ncores++;
        CC_REPORT("New core detected with tblPkgID %d tblCoreID %d\n", pkg[i], core[i]);
      }
      if (newpkg) npkg++;
    }
    *cores = ncores;
    *packages = npkg;
  } else if (vendor == 1) {
    uint32_t x0, t1, t2, t3;
    __cpuid(0x80000000u, x0, t1, t2, t3);
    // The low half of the highest extended leaf tells which leaves exist: above 7 allows
    // 0x80000008, above 29 allows 0x8000001E.
    uint32_t x = x0 & 0xFFFF;
    __cpuid(1, a, b, c, d);
    if (x > 7) {
      uint32_t a8, b8, c8, d8;
      __cpuid(0x80000008u, a8, b8, c8, d8);
      *logical = (int32_t)(c8 & 0xFF) + 1;
      int32_t tpc;
      if (x > 29) {
        uint32_t ae, be, ce, de;
        __cpuid(0x8000001Eu, ae, be, ce, de);
        // The field holds threads per core less one: a value of 1 means 2 threads.
        tpc = (int32_t)((be >> 8) & 0x3) + 1;
      } else {
        tpc = bit(d, 28) ? 2 : 1;
      }
      *cores = *logical / tpc;
    } else if (bit(d, 28)) {
      *logical = 2;
      *cores = 1;
    }
    // The figures so far are for one package. With n = 64, 32 logical and 16 cores, this gives 2
    // packages, 32 cores and 64 logical.
    if (n > 0 && *logical > 0 && *logical < n) {
      *packages = n / *logical;
      *cores *= *packages;
      *logical = n;
    } else {
      *packages = 1;
    }
  }
  int32_t status;
  // More cores than packages gives 5, 6 or 7, otherwise 1, 2 or 4. k stays 0 unless the vendor is
  // 2, so 4 and 5 arise only there. With 8 logical, 4 cores, 1 package and k = 2 the status is 6.
  if (*packages < *cores)
    status = k == 1 ? 5 : (*cores >= *logical ? 7 : 6);
  else
    status = k == 1 ? 4 : (*cores < *logical ? 1 : 2);
  CC_REPORT("End CPU core counting. statusflag = %d\n", status);
  return status;
#undef CC_REPORT
}
