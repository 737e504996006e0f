// Wall-clock helpers of the benchmarks.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

inline double benchtime_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the process: on a loaded machine it shows the work of
// single-threaded runs better than the wall clock.
inline double benchtime_cpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// Best of a few runs; setup restores the input before each.
template <typename Setup, typename Run>
double benchtime_best(int reps, Setup setup, Run run) {
  double b = 1e300;
  for (int r = 0; r < reps; ++r) {
    setup();
    double t0 = benchtime_now();
    run();
    b = std::min(b, benchtime_now() - t0);
  }
  return b;
}

// Geometric mean of positive ratios; others (a failed or unmeasured run) are left out.
struct BenchGeomean {
  double s = 0;
  int n = 0;
  void add(double r) {
    if (r > 0 && std::isfinite(r)) s += std::log(r), n++;
  }
  double get() const { return n ? std::exp(s / n) : 0.0; }
};
