// The math environment: picks the build of the kernel table by processor.
#include "math/mathenv.h"

#include "cpub/sysenv.h"
#include "math/mathenvcpu.h"

namespace {

int32_t cpuclass(sysenv *sys) {
  const sysenv_cpublock *cpu = nullptr;
  int32_t have = sysenv_getcpuinfo(sys, &cpu);
  SYSENV_ASSERT(sys, have && cpu);
  return cpu->cpuclass;
}

}  // namespace

mathenv *mathenv_create(sysenv *sys, bufenv *pool) {
  if (cpuclass(sys) == MATHENV_CPU_BLIS) return mathenvcpu_createblis(sys, pool);
  return mathenvcpu_createcblas(sys, pool);
}

void mathenv_free(mathenv **T) {
  if (!T || !*T) return;
  if (cpuclass((*T)->sys) == MATHENV_CPU_BLIS)
    mathenvcpu_freeblis(T);
  else
    mathenvcpu_freecblas(T);
}
