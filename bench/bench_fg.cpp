// The first-generation factorization beside the live one on the linear
// interior-point iteration's own Newton systems: the homogeneous method runs
// on each LP and every system its set-and-factor slot solves is also set up,
// factored and solved by the first generation (one run).
//   bench_fg [threads [name ...]]
// threads: the first generation's thread pool; above 1 the live object is
// made parallel too.
// Names are files under ../shared/data (netlib/afiro, lp-large/l30, ...);
// without names a fixed list of Netlib LPs (with free variables and dense
// columns among them), l30 and qap12. Columns: rows m, columns n, free
// columns, dense columns of the first generation, systems, then seconds:
// set-up of each (live slot 10, first-generation slot 0), the mean factor
// per system (live: slot 4 less one slot-6 solve; first generation: slot 3)
// and the mean solve (live slot 6, first-generation slot 5), the factor ratio
// live / first generation, and over the systems whose weights' spread is at
// most 1e11 (later ones are ill-conditioned; the test states their bounds)
// the largest relative difference of the two directions and the largest
// relative residual of each in the Newton system.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fgnewton.h"

int main(int argc, char **argv) {
  const int32_t threads = argc > 1 ? std::atoi(argv[1]) : 1;
  std::vector<std::string> names;
  for (int k = 2; k < argc; k++) names.push_back(argv[k]);
  if (names.empty())
    names = {"netlib/afiro",  "netlib/sc205",  "netlib/capri",  "netlib/stair",   "netlib/israel", "netlib/fit1p",
             "netlib/perold", "netlib/pilot4", "netlib/25fv47", "netlib/degen3",  "netlib/seba",   "netlib/fit2p",
             "lp-large/l30",  "lp-large/qap12"};
  std::printf("%-16s %7s %7s %5s %4s %4s %9s %9s %9s %9s %9s %9s %6s %8s %8s %8s\n", "problem", "m", "n", "free", "nd",
              "sys", "setup", "fgsetup", "factor", "fgfactor", "solve", "fgsolve", "ratio", "diff", "res", "fgres");
  for (const std::string &name : names) {
    const std::string path = std::string(LYRAX_SHARED_DATA_DIR) + "/" + name + ".mps.gz";
    lyraxtest::InternalLp P;
    if (!lyraxtest::internallp(path, P)) {
      std::printf("%-16s unreadable\n", name.c_str());
      continue;
    }
    sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    bufenv *pool = bufenv_create(sys, 64, 0);
    mathenv *T = mathenv_create(sys, pool);
    {
      lyraxtest::FgOracle o(sys, pool, pool, T, P, {threads}, 200);
      o.timing = true;
      o.livemultithread = threads > 1;
      if (!o.run() || o.failedsetup != 0) {
        std::printf("%-16s failed (set-up status %d)\n", name.c_str(), o.failedsetup);
      } else {
        const lyraxtest::FgTimes &t = o.times;
        const double k = t.systems > 0 ? t.systems : 1;
        double diff = 0.0, lres = 0.0, fres = 0.0;
        for (auto &d : o.dirs)
          if (d.spread <= 1e11 && d.status3 == 0) {
            diff = std::max(diff, d.difference(0));
            lres = std::max(lres, d.liveresid);
            fres = std::max(fres, d.fgresid[0]);
          }
        const double lf = (t.livefactor - t.livesolve) / k, ff = t.fgfactor / k;
        std::printf("%-16s %7d %7d %5d %4d %4d %9.4f %9.4f %9.5f %9.5f %9.5f %9.5f %6.2f %8.1e %8.1e %8.1e\n",
                    name.c_str(), P.m, P.n, P.nf, t.numdense, t.systems, t.livesetup, t.fgsetup, lf, ff,
                    t.livesolve / k, t.fgsolve / k, ff > 0 ? lf / ff : 0.0, diff, lres, fres);
      }
    }
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
  return 0;
}
