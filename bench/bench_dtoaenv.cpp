// Throughput of the number conversions beside glibc's strtod and
// snprintf("%.17g"), measured in the same run on the same values.
//   bench_dtoaenv [count]   (default 10,000,000 random doubles of every exponent)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cpub/dtoaenv.h"
#include "cpub/sysenv.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each timed loop's result is stored in one of these volatiles, so the compiler must keep the
// store and cannot drop the conversions as dead work.
volatile double sink_d;
volatile uint64_t sink_u;

void report(const char *what, size_t n, double seconds, double base) {
  printf("  %-34s %8.1f ns/value %8.2f M/s  ratio to glibc %5.2fx\n", what, 1e9 * seconds / (double)n,
         (double)n / seconds / 1e6, base / seconds);
}

}  // namespace

int main(int argc, char **argv) {
  size_t n = argc > 1 ? strtoull(argv[1], nullptr, 10) : 10000000;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  dtoaenv *d = dtoaenv_create(sys);
  bdtoaenv *b = bdtoaenv_create(sys);

  std::mt19937_64 g(2024);
  std::vector<double> values(n);
  for (size_t i = 0; i < n; i++) {
    double v;
    // Raw 64-bit patterns spread the values over all exponents; the pattern for infinities and
    // NaNs, about 1 draw in 2048, is redrawn.
    do {
      uint64_t bits = g();
      memcpy(&v, &bits, 8);
    } while (!std::isfinite(v));
    values[i] = v;
  }
  // Texts as a writer of files would leave them: %.17g, NUL-separated.
  std::vector<char> texts;
  std::vector<size_t> offs(n);
  // The longest %.17g text has 24 characters (sign, 17 digits, point, e-308), 25 with its NUL, so
  // the buffer never regrows.
  texts.reserve(n * 25);
  char buf[64];
  for (size_t i = 0; i < n; i++) {
    int k = snprintf(buf, sizeof buf, "%.17g", values[i]);
    offs[i] = texts.size();
    texts.insert(texts.end(), buf, buf + k + 1);
  }
  printf("%zu random doubles (all exponents, subnormals included)\n", n);

  printf("parsing %%.17g texts:\n");
  double t0 = now();
  double acc = 0;
  for (size_t i = 0; i < n; i++) acc += strtod(&texts[offs[i]], nullptr);
  double tg = now() - t0;
  sink_d = acc;
  report("glibc strtod", n, tg, tg);
  t0 = now();
  acc = 0;
  size_t bad = 0;
  for (size_t i = 0; i < n; i++) {
    double v = dtoaenv_strtod(d, &texts[offs[i]], nullptr);
    acc += v;
    // 17 significant digits identify a double uniquely, so a correct parse restores the exact
    // bits; comparing bytes also tells -0 from 0. A nonzero count makes the program exit with 1.
    bad += memcmp(&v, &values[i], 8) != 0;
  }
  double tl = now() - t0;
  sink_d = acc;
  report("dtoaenv_strtod", n, tl, tg);
  if (bad) printf("  MISMATCHES: %zu\n", bad);

  // Short decimal coefficients as problem files hold them (3.25, -0.0015, 12000).
  {
    std::vector<char> shorttexts;
    std::vector<size_t> soffs(n);
    shorttexts.reserve(n * 10);
    for (size_t i = 0; i < n; i++) {
      // The subtraction wraps in unsigned arithmetic and the cast to int64_t restores the sign: a
      // remainder of 0 gives -1000000, then -15625 after the division by 64. The power of ten runs
      // from -4 to 4, the precision from 1 to 6 digits.
      int k = snprintf(buf, sizeof buf, "%.*g", 1 + (int)(g() % 6), (double)(int64_t)(g() % 2000001 - 1000000) / 64.0 * std::pow(10.0, (int)(g() % 9) - 4));
      soffs[i] = shorttexts.size();
      shorttexts.insert(shorttexts.end(), buf, buf + k + 1);
    }
    printf("parsing short decimal texts:\n");
    t0 = now();
    acc = 0;
    for (size_t i = 0; i < n; i++) acc += strtod(&shorttexts[soffs[i]], nullptr);
    double sg = now() - t0;
    sink_d = acc;
    report("glibc strtod", n, sg, sg);
    t0 = now();
    double acc2 = 0;
    for (size_t i = 0; i < n; i++) acc2 += dtoaenv_strtod(d, &shorttexts[soffs[i]], nullptr);
    double sl = now() - t0;
    sink_d = acc2;
    report("dtoaenv_strtod", n, sl, sg);
    // Both loops add in the same order, so equal parses give equal sums; a difference is printed
    // but leaves the exit code alone.
    if (acc2 != acc) printf("  SUMS DIFFER\n");
  }

  printf("formatting:\n");
  t0 = now();
  uint64_t total = 0;
  for (size_t i = 0; i < n; i++) total += (uint64_t)snprintf(buf, sizeof buf, "%.17g", values[i]);
  double tf = now() - t0;
  sink_u = total;
  report("glibc snprintf %.17g", n, tf, tf);
  t0 = now();
  total = 0;
  for (size_t i = 0; i < n; i++) {
    int dp, sg;
    char *e;
    char *s = dtoaenv_dtoa(d, 0, 0, &dp, &sg, &e, values[i]);
    // A negative dp wraps in the cast, which is harmless because total only feeds the sink.
    total += (uint64_t)(e - s) + (uint64_t)dp;
  }
  double t1 = now() - t0;
  sink_u = total;
  report("dtoaenv_dtoa shortest digits", n, t1, tf);
  t0 = now();
  total = 0;
  for (size_t i = 0; i < n; i++) total += (uint64_t)dtoaenv_fmte(d, 16, sizeof buf, buf, values[i]);
  double t3 = now() - t0;
  sink_u = total;
  report("dtoaenv_fmte 17 digits", n, t3, tf);
  t0 = now();
  total = 0;
  for (size_t i = 0; i < n; i++) total += (uint64_t)bdtoaenv_fmtdouble(b, values[i])[0];
  double t4 = now() - t0;
  sink_u = total;
  // All formatting rows use the 17-digit snprintf time as base, even where fewer digits are
  // produced.
  report("bdtoaenv_fmtdouble 15 digits", n, t4, tf);

  bdtoaenv_free(&b);
  dtoaenv_free(&d);
  sysenv_delete(&sys);
  return bad ? 1 : 0;
}
