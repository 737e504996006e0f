// The basis LU beside KLU and UMFPACK (SuiteSparse) in one run, single
// thread: factor time (ours: reset + load by columns + factor with default
// settings; KLU: klu_analyze + klu_factor; UMFPACK: symbolic + numeric),
// dense solve time (B x = b and B' y = c), sparse solves (ours: columns of
// A forward and unit vectors transposed; the peers solve them dense), and
// fill (ours nzl + nzu + m; KLU lnz + unz - n + nzoff; UMFPACK lnz + unz - n
// from umfpack_di_get_lunz). Instances: random bases of 10^3, 10^4 and 10^5
// rows, and the optimal bases of the Netlib LPs that CLP's dual simplex
// writes (`clp <file> -dualsimplex -basisOut <f>`, coinor-clp).
// Prints per instance the three figures of each code and the geometric
// means of our ratios to KLU's and UMFPACK's.
// Usage: bench_lu [netlib dir] [name filter]
#include <klu.h>
#include <umfpack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "benchtime.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "netlibbasis.h"

namespace {

// Seconds on a monotonic clock; the origin is arbitrary, so a value has meaning just as the
// difference of two calls.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A square m by m matrix: column j occupies positions p[j] to p[j+1]-1 of i and x, so p has m+1
// entries. acols is the pool of sparse right-hand sides and may hold more columns than the basis,
// with rows unsorted and repeated.
struct Basis {
  std::string name;
  int32_t m = 0;
  std::vector<int32_t> p, i;  // compressed columns
  std::vector<double> x;
  std::vector<std::vector<std::pair<int32_t, double>>> acols;  // columns of A for sparse solves
};

// Sorts each column by row and sums repeated rows, since UMFPACK rejects unsorted or duplicate row
// indices. It resets p but appends to i and x, so b must come in with both empty.
void compress(Basis &b, const std::vector<std::vector<std::pair<int32_t, double>>> &cols) {
  b.p.assign(1, 0);
  for (auto &c : cols) {
    auto s = c;
    std::sort(s.begin(), s.end());
    for (auto &e : s) {
      // p.back() is where the current column starts, so the size test keeps a first entry from
      // merging into the previous column. The entries (2, 0.5), (2, 0.25) become one entry (2,
      // 0.75).
      if (!b.i.empty() && (int32_t)b.i.size() > b.p.back() && b.i.back() == e.first) {
        b.x.back() += e.second;
        continue;
      }
      b.i.push_back(e.first);
      b.x.push_back(e.second);
    }
    b.p.push_back((int32_t)b.i.size());
  }
}

// About half the columns are a lone -1, like a slack; the others get an entry in [1, 2) at a row
// of their own from the permutation, plus 0 to 7 entries in (-1, 1) at random rows. The
// permutation gives every row at least one entry. A fixed seed repeats the same matrix.
Basis randombasis(int32_t m, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), share(0.0, 1.0);
  std::uniform_int_distribution<int32_t> cnt(1, 8), pick(0, m - 1);
  std::vector<int32_t> perm(m);
  for (int32_t k = 0; k < m; k++) perm[k] = k;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<std::vector<std::pair<int32_t, double>>> cols(m);
  for (int32_t k = 0; k < m; k++) {
    if (share(rng) < 0.5) {
      cols[k] = {{perm[k], -1.0}};
      continue;
    }
    cols[k].push_back({perm[k], 1.0 + share(rng)});
    for (int32_t t = cnt(rng) - 1; t > 0; t--) cols[k].push_back({pick(rng), u(rng)});
  }
  Basis b;
  b.name = "random" + std::to_string(m);
  b.m = m;
  compress(b, cols);
  // The pool is the basis columns themselves, so the exact solution of a forward sparse solve here
  // is a unit vector.
  b.acols = cols;
  return b;
}

// The optimal basis CLP's dual simplex writes for a Netlib LP; false when
// CLP fails or the names do not map.
bool netlibbasis(const std::string &file, Basis &b) {
  int32_t m = 0;
  std::vector<std::vector<std::pair<int32_t, double>>> acols;
  std::vector<int32_t> head;
  if (!benchnetlib_optimalbasis(file, m, acols, head)) return false;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  // An item k below m is the slack column -e_k, any other is column k - m of A. With m = 27, item
  // 30 is column 3.
  for (int32_t k : head) cols.push_back(k < m ? std::vector<std::pair<int32_t, double>>{{k, -1.0}} : acols[k - m]);
  b.m = m;
  compress(b, cols);
  b.acols = acols;
  return true;
}

// Times are totals in seconds over all right-hand sides, not per solve. ok stays false on each
// early return, and main then drops the instance.
struct Figures {
  bool ok = false;
  double factor = 0, dense = 0, sparse = 0, fill = 0;
};

// Work arrays and vectors sized once.
Figures ours(const Basis &b, const std::vector<std::vector<double>> &rhs,
             const std::vector<std::vector<std::pair<int32_t, double>>> &spcols, const std::vector<int32_t> &units) {
  Figures f;
  const int32_t m = b.m;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ludat *lu = nullptr;
  if (ludat_create(sys, m, m, &lu)) return f;
  int64_t a, d;
  lufac_worksizes64(m, m, &a, &d);
  std::vector<int32_t> iw(a);
  std::vector<double> dw(d);
  // A first guess for the store: 1000 rows with 1500 entries give max(5000, 4500) = 5000. The loop
  // below enlarges it when the factorization runs out.
  int32_t cap = std::max<int32_t>(5 * m, 3 * (int32_t)b.i.size());
  ludat_resize(__FILE__, __LINE__, lu, cap);
  // The store settles on the first run; the timed run factors in it.
  int32_t st = 0;
  for (int32_t round = 0; round < 2; round++) {
    // Each attempt overwrites f.factor, so the figure kept is that of the last attempt in the
    // second round; resizing falls outside the timed span. An error other than LU_NOSTORE leaves
    // st set, which makes the second round skip loading and factoring and ends in the failure
    // return.
    for (int32_t k = 0; k < 30; k++) {
      double t0 = now();
      lufac_reset(lu);
      for (int32_t j = 0; j < m && !st; j++)
        st = lufac_addcolumn(lu, j, b.p[j + 1] - b.p[j], b.x.data() + b.p[j], b.i.data() + b.p[j]);
      if (!st) st = lufac_factor(lu, a, iw.data(), d, dw.data());
      f.factor = now() - t0;
      if (st != LU_NOSTORE) break;
      ludat_getsuggestedcapacity(lu, &cap);
      ludat_resize(__FILE__, __LINE__, lu, cap);
      // Without this the next attempt would load no column, as the loading loop stops at a nonzero
      // st.
      st = 0;
    }
  }
  // A rank below m counts as a failure too, because the solves that follow need a nonsingular
  // basis.
  if (st || lu->rank < m) {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
    return f;
  }
  f.fill = (double)lu->nzl + lu->nzu + m;
  std::vector<double> x(m), y(m, 0.0), dwork(m, 0.0);
  double t0 = now();
  for (auto &r : rhs) {
    // The solve gets a writable pointer, so it works on a copy and the shared vectors stay intact
    // for the transposed solve and the peers.
    std::vector<double> bb = r;
    lufslv_ftrandense(lu, bb.data(), x.data());
    bb = r;
    lubslv_btrandense(lu, bb.data(), x.data());
  }
  f.dense = now() - t0;
  std::vector<int32_t> list(m), marks(m, 0), iwork(2 * m), outlist(m);
  std::vector<double> w(m, 0.0);
  t0 = now();
  for (auto &c : spcols) {
    int32_t nnz = 0, out = 0;
    for (auto &e : c) {
      // A zero in w marks a row not yet listed, so repeated rows are summed but listed once. This
      // needs w all zero at the start of each column; nothing in this loop clears it, so it counts
      // on the solves to leave it that way.
      if (w[e.first] == 0.0) list[nnz++] = e.first, marks[e.first] = 1;
      w[e.first] += e.second;
    }
    lufslv_ftransparsel(lu, &nnz, w.data(), list.data(), marks.data(), 2 * m, iwork.data(), m, dwork.data());
    // The same marks array is handed to the U solve as workspace, so the marks of the pattern
    // returned by the L solve are cleared first.
    for (int32_t k = 0; k < nnz; k++) marks[list[k]] = 0;
    lufslv_ftransparseu(lu, nnz, w.data(), list.data(), &out, y.data(), 0.0, outlist.data(), 2 * m, iwork.data(), m,
                        marks.data());
    // Zeroing just the listed positions keeps the cost in line with the size of the result; y is
    // reused by the next solve and by the transposed ones.
    for (int32_t k = 0; k < out; k++) y[outlist[k]] = 0.0;
  }
  for (int32_t j : units) {
    int32_t one = j, out = 0;
    w[j] = 1.0;
    lubslv_btransparse(lu, 1, w.data(), &one, &out, y.data(), outlist.data(), 2 * m, iwork.data(), m, marks.data(),
                       m, dwork.data());
    for (int32_t k = 0; k < out; k++) y[outlist[k]] = 0.0;
  }
  f.sparse = now() - t0;
  f.ok = true;
  ludat_destroy(&lu);
  sysenv_delete(&sys);
  return f;
}

Figures klu(const Basis &b, const std::vector<std::vector<double>> &rhs, size_t nsparse) {
  Figures f;
  const int32_t m = b.m;
  klu_common c;
  klu_defaults(&c);
  // KLU takes non-const index arrays; the copies are made before the clock starts.
  std::vector<int32_t> p = b.p, i = b.i;
  double t0 = now();
  klu_symbolic *s = klu_analyze(m, p.data(), i.data(), &c);
  klu_numeric *n = s ? klu_factor(p.data(), i.data(), const_cast<double *>(b.x.data()), s, &c) : nullptr;
  f.factor = now() - t0;
  if (!n) {
    if (s) klu_free_symbolic(&s, &c);
    return f;
  }
  // Both lnz and unz count the diagonal, so m is taken off once; nzoff adds the entries outside
  // the diagonal blocks. An identity of 3 rows gives 3 + 3 - 3 + 0 = 3.
  f.fill = (double)n->lnz + n->unz - m + n->nzoff;
  t0 = now();
  for (auto &r : rhs) {
    std::vector<double> x = r;
    klu_solve(s, n, m, 1, x.data(), &c);
    x = r;
    klu_tsolve(s, n, m, 1, x.data(), &c);
  }
  f.dense = now() - t0;
  std::vector<double> x(m);
  t0 = now();
  for (size_t k = 0; k < nsparse; k++) {
    // klu_solve overwrites x with the solution, so the whole vector is rebuilt each time, inside
    // the timed span. The index wraps when there are more solves than rows.
    std::fill(x.begin(), x.end(), 0.0);
    x[k % m] = 1.0;
    klu_solve(s, n, m, 1, x.data(), &c);
  }
  f.sparse = now() - t0;
  f.ok = true;
  klu_free_numeric(&n, &c);
  klu_free_symbolic(&s, &c);
  return f;
}

Figures umf(const Basis &b, const std::vector<std::vector<double>> &rhs, size_t nsparse) {
  Figures f;
  const int32_t m = b.m;
  void *sym = nullptr, *num = nullptr;
  double t0 = now();
  int st = umfpack_di_symbolic(m, m, b.p.data(), b.i.data(), b.x.data(), &sym, nullptr, nullptr);
  if (st == UMFPACK_OK) st = umfpack_di_numeric(b.p.data(), b.i.data(), b.x.data(), sym, &num, nullptr, nullptr);
  f.factor = now() - t0;
  // A singular matrix returns a warning status with a numeric object still allocated, so both
  // handles are checked and freed.
  if (st != UMFPACK_OK) {
    if (sym) umfpack_di_free_symbolic(&sym);
    if (num) umfpack_di_free_numeric(&num);
    return f;
  }
  int lnz, unz, nr, nc, nzud;
  umfpack_di_get_lunz(&lnz, &unz, &nr, &nc, &nzud, num);
  f.fill = (double)lnz + unz - m;
  std::vector<double> x(m);
  t0 = now();
  for (auto &r : rhs) {
    // UMFPACK keeps the right-hand side apart from the solution, so r needs no copy. Null control
    // means default settings, which include iterative refinement; that is why the matrix itself is
    // passed along, and its cost is part of the time.
    umfpack_di_solve(UMFPACK_A, b.p.data(), b.i.data(), b.x.data(), x.data(), r.data(), num, nullptr, nullptr);
    umfpack_di_solve(UMFPACK_At, b.p.data(), b.i.data(), b.x.data(), x.data(), r.data(), num, nullptr, nullptr);
  }
  f.dense = now() - t0;
  std::vector<double> e(m, 0.0);
  t0 = now();
  for (size_t k = 0; k < nsparse; k++) {
    e[k % m] = 1.0;
    umfpack_di_solve(UMFPACK_A, b.p.data(), b.i.data(), b.x.data(), x.data(), e.data(), num, nullptr, nullptr);
    e[k % m] = 0.0;
  }
  f.sparse = now() - t0;
  f.ok = true;
  umfpack_di_free_symbolic(&sym);
  umfpack_di_free_numeric(&num);
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  const std::string filter = argc > 2 ? argv[2] : "";
  std::vector<Basis> inst;
  for (int32_t m : {1000, 10000, 100000}) inst.push_back(randombasis(m, 17u + (uint32_t)m));
  std::vector<std::string> files;
  // If the directory cannot be opened, the run goes on with the random bases alone.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string f = e->d_name;
      if (f.size() > 7 && f.substr(f.size() - 7) == ".mps.gz" && f.find(filter) != std::string::npos)
        files.push_back(f);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting makes the order of instances, and with it the random
  // vectors each one draws, repeatable.
  std::sort(files.begin(), files.end());
  for (auto &f : files) {
    Basis b;
    b.name = f.substr(0, f.size() - 7);
    if (netlibbasis(dir + "/" + f, b)) inst.push_back(std::move(b));
  }
  printf("%-12s %7s | %10s %10s %10s | %10s %10s %10s | %10s %10s %10s | %9s %9s %9s\n", "instance", "m", "factor",
         "klu", "umf", "dense", "klu", "umf", "sparse", "klu", "umf", "fill", "klu", "umf");
  BenchGeomean fk, fu, dk, du, sk, su, lk, lu;
  // One generator runs on through all instances, so a name filter changes the vectors that later
  // instances get.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto &b : inst) {
    const int32_t m = b.m;
    std::vector<std::vector<double>> rhs(10, std::vector<double>(m));
    for (auto &r : rhs)
      for (auto &v : r) v = u(rng);
    std::vector<std::vector<std::pair<int32_t, double>>> spcols;
    std::vector<int32_t> units;
    // Up to 100 columns and 100 unit vectors, so the peers are asked for 200 solves. The test for
    // an empty pool also guards the modulo.
    for (int32_t k = 0; k < 100 && !b.acols.empty(); k++) {
      spcols.push_back(b.acols[(size_t)rng() % b.acols.size()]);
      units.push_back((int32_t)(rng() % (uint32_t)m));
    }
    Figures o = ours(b, rhs, spcols, units);
    Figures k = klu(b, rhs, spcols.size() + units.size());
    Figures p = umf(b, rhs, spcols.size() + units.size());
    // One failure drops the instance for all three codes, which keeps every mean over the same
    // set.
    if (!o.ok || !k.ok || !p.ok) {
      printf("%-12s %7d   (skipped: a code failed: ours %d klu %d umfpack %d)\n", b.name.c_str(), m, o.ok, k.ok, p.ok);
      continue;
    }
    printf("%-12s %7d | %10.2e %10.2e %10.2e | %10.2e %10.2e %10.2e | %10.2e %10.2e %10.2e | %9.0f %9.0f %9.0f\n",
           b.name.c_str(), m, o.factor, k.factor, p.factor, o.dense, k.dense, p.dense, o.sparse, k.sparse, p.sparse,
           o.fill, k.fill, p.fill);
    // A ratio below 1 favours ours: 2e-3 s against 4e-3 s adds 0.5.
    fk.add(o.factor / k.factor);
    fu.add(o.factor / p.factor);
    dk.add(o.dense / k.dense);
    du.add(o.dense / p.dense);
    sk.add(o.sparse / k.sparse);
    su.add(o.sparse / p.sparse);
    lk.add(o.fill / k.fill);
    lu.add(o.fill / p.fill);
  }
  // fk.n serves for all eight means, since each gets one value per instance printed with figures.
  printf("\ngeometric means of ours / peer over %d instances:\n", fk.n);
  printf("  factor  %6.3f x KLU   %6.3f x UMFPACK\n", fk.get(), fu.get());
  printf("  dense   %6.3f x KLU   %6.3f x UMFPACK\n", dk.get(), du.get());
  printf("  sparse  %6.3f x KLU   %6.3f x UMFPACK (peers solve dense)\n", sk.get(), su.get());
  printf("  fill    %6.3f x KLU   %6.3f x UMFPACK\n", lk.get(), lu.get());
  return 0;
}
