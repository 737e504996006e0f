// Mixed-integer conic problems: the generated families of the tests at three
// sizes, each solved with outer approximation off and on, at 1 and 8 threads.
// Per member: the times, the branch counts and whether each run reached the
// enumerated optimum; per family the setting with the least total time.
//   bench_micp
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "benchtime.h"
#include "lyrax.h"
#include "support/micpfamilies.h"

namespace {

using lyraxtest::micp_member;

// Entries of sizes and labels at the same position belong together, so both lists must have equal
// length. The sizes are callables, so an instance is generated only when its row is reached.
struct Family {
  std::string name;
  std::vector<std::function<micp_member()>> sizes;
  std::vector<std::string> labels;
};

// The defaults describe a run that never got as far as the optimizer: no time, no branches, not
// optimal.
struct Run {
  double time = 0;
  int32_t branches = 0;
  bool optimal = false;
};

// Each call makes and deletes its own task, so no parameter, solution or search state carries over
// from one setting to the next.
Run solve(LRXenv_t env, const micp_member &mb, int32_t oa, int32_t threads) {
  Run out;
  LRXtask_t t = nullptr;
  if (LRX_maketask(env, 0, 0, &t) || mb.build(t)) {
    LRX_deletetask(&t);
    return out;
  }
  LRX_putintparam(t, LRX_IPAR_LOG, 0);
  LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads);
  LRX_putintparam(t, LRX_IPAR_MIO_CONIC_OUTER_APPROXIMATION, oa);
  // This gap is far tighter than the 1e-6 used to compare objectives below, so a run that stops on
  // the gap should not fail that comparison for stopping early.
  LRX_putdouparam(t, LRX_DPAR_MIO_TOL_REL_GAP, 1e-9);
  LRX_putdouparam(t, LRX_DPAR_MIO_MAX_TIME, 60);
  // The clock encloses the optimize call alone; generating the member, loading it and setting
  // parameters stay out of the time.
  const double t0 = benchtime_now();
  const int32_t r = LRX_optimize(t);
  out.time = benchtime_now() - t0;
  LRXint32t solsta = -1;
  LRX_getsolsta(t, LRX_SOL_ITG, &solsta);
  LRX_getintinf(t, LRX_IINF_MIO_NUM_BRANCH, &out.branches);
  // If no objective is delivered the value stays NaN, and a NaN comparison is false, so the run
  // counts as not optimal.
  double obj = NAN;
  LRX_getprimalobj(t, LRX_SOL_ITG, &obj);
  // The tolerance is relative above magnitude 1 and absolute below it: an optimum of 250 allows an
  // error of 2.5e-4, one of 0.2 allows 1e-6.
  out.optimal = r == 0 && solsta == LRX_SOL_STA_INTEGER_OPTIMAL &&
                std::fabs(obj - mb.optimum) <= 1e-6 * std::fmax(1.0, std::fabs(mb.optimum));
  LRX_deletetask(&t);
  return out;
}

}  // namespace

int main() {
  using namespace lyraxtest;
  // Labels are not always the builder's argument: powernorm passes 2, 3 and 4 under n4, n6 and n8.
  const std::vector<Family> families = {
      {"leastsquares (QUAD)",
       {[] { return micp_leastsquares(11, 4, 6, false); }, [] { return micp_leastsquares(11, 6, 8, false); },
        [] { return micp_leastsquares(11, 8, 12, false); }},
       {"n4", "n6", "n8"}},
      {"sumofsquares (RQUAD)",
       {[] { return micp_sumofsquares(11, 4); }, [] { return micp_sumofsquares(11, 6); },
        [] { return micp_sumofsquares(11, 8); }},
       {"n4", "n6", "n8"}},
      {"quadratic (MIQP)",
       {[] { return micp_quadratic(11, 4); }, [] { return micp_quadratic(11, 6); },
        [] { return micp_quadratic(11, 8); }},
       {"n4", "n6", "n8"}},
      {"powerdev (PPOW)",
       {[] { return micp_powerdev(11, 4, false); }, [] { return micp_powerdev(11, 6, false); },
        [] { return micp_powerdev(11, 8, false); }},
       {"n4", "n6", "n8"}},
      {"powerdev (DPOW)",
       {[] { return micp_powerdev(11, 4, true); }, [] { return micp_powerdev(11, 6, true); },
        [] { return micp_powerdev(11, 8, true); }},
       {"n4", "n6", "n8"}},
      {"logsumexp (PEXP)",
       {[] { return micp_logsumexp(11, 4, 5, false); }, [] { return micp_logsumexp(11, 6, 8, false); },
        [] { return micp_logsumexp(11, 8, 10, false); }},
       {"n4", "n6", "n8"}},
      {"logsumexp (DEXP)",
       {[] { return micp_logsumexp(11, 4, 5, true); }, [] { return micp_logsumexp(11, 6, 8, true); },
        [] { return micp_logsumexp(11, 8, 10, true); }},
       {"n4", "n6", "n8"}},
      {"powernorm (PPOW split)",
       {[] { return micp_powernorm(11, 2); }, [] { return micp_powernorm(11, 3); },
        [] { return micp_powernorm(11, 4); }},
       {"n4", "n6", "n8"}},
      {"qcqp (MIQCQP)",
       {[] { return micp_qcqp(11, 4); }, [] { return micp_qcqp(11, 6); }, [] { return micp_qcqp(11, 8); }},
       {"n4", "n6", "n8"}},
  };
  LRXenv_t env = nullptr;
  if (LRX_makeenv(&env, nullptr)) return 1;
  const int32_t oas[2] = {0, 1}, threads[2] = {1, 8};
  std::printf("%-22s %-4s | %-26s | %-26s | %-26s | %-26s\n", "family", "size", "OA off, 1 thread",
              "OA off, 8 threads", "OA on, 1 thread", "OA on, 8 threads");
  std::printf("%-22s %-4s | %-26s | %-26s | %-26s | %-26s\n", "", "", "time s  branches opt", "time s  branches opt",
              "time s  branches opt", "time s  branches opt");
  for (const Family &f : families) {
    double total[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < f.sizes.size(); k++) {
      // The member is built once per size, so all four settings solve the same data and are
      // checked against the same optimum.
      const micp_member mb = f.sizes[k]();
      std::printf("%-22s %-4s", f.name.c_str(), f.labels[k].c_str());
      for (int32_t a = 0; a < 2; a++)
        for (int32_t h = 0; h < 2; h++) {
          const Run r = solve(env, mb, oas[a], threads[h]);
          // Slot 2a + h follows the column order: outer approximation on (a = 1) with 1 thread (h
          // = 0) gives slot 2, the third heading and names[2]. Changing oas or threads means
          // changing those texts too.
          total[2 * a + h] += r.time;
          std::printf(" | %8.3f %9d %-6s", r.time, r.branches, r.optimal ? "yes" : "NO");
        }
      std::printf("\n");
      std::fflush(stdout);
    }
    static const char *names[4] = {"OA off, 1 thread", "OA off, 8 threads", "OA on, 1 thread", "OA on, 8 threads"};
    int32_t best = 0;
    // The strict comparison leaves a tie with the earlier setting: totals 3, 2, 2, 4 pick slot 1.
    for (int32_t i = 1; i < 4; i++)
      if (total[i] < total[best]) best = i;
    std::printf("%-22s total %.3f / %.3f / %.3f / %.3f s: fastest %s\n", f.name.c_str(), total[0], total[1], total[2],
                total[3], names[best]);
  }
  LRX_deleteenv(&env);
  return 0;
}
