// JSON task and solution documents: the exact bytes of the writers, Python's
// json module as the oracle of what they write, the reader's table of faults
// and checks, round trips of API tasks and the shared problems, and the
// failing-allocator sweeps of both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpub/stream.h"
#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxwjson.h"
#include "support/sdpa2cbf.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::slurp;
using lyraxtest::spit;

// LYRAX_TEST_DATA_DIR has to be defined as a string literal at build time, because the path is
// formed by joining adjacent literals. The script is looked up relative to the data directory, so
// the tests need the source tree's layout and not only the test binary.
const std::string kOracle = LYRAX_TEST_DATA_DIR "/../support/json_oracle.py";

// One task with its own temporary directory and its reports. The cases pass a Json straight to the
// API as the task handle, and a case that reads a document back uses a second Json so that nothing
// of the source task can leak into the result. Items in dir live only as long as the object, so a
// path taken from it must not be used later.
struct Json : lyraxtest::TestTask {
  std::string dir = lyraxtest::temp_dir("json");
  // m and n are the numbers of constraints and variables the task starts with, as the checks of
  // numvar() show: Json t(0, 4) has four variables before any document is read.
  explicit Json(int m = 0, int n = 0) : TestTask(m, n) { LRX_putintparam(task, LRX_IPAR_LOG, 0); }
  ~Json() {
    // The task goes before the directory that its files were written to. remove_all does not
    // follow symbolic links, so the link to /dev/full made by FailedWritesAreReported is removed
    // without touching the device.
    deletetask();
    std::filesystem::remove_all(dir);
  }
  // The text is handed over as a C string, so a document ends at its first zero byte, and the
  // return code is left for the caller to check.
  int read(const std::string &doc) { return LRX_readjsonstring(task, doc.c_str()); }
  // The task document as LRX_writedata writes it.
  std::string write(const char *file = "t.jtask") {
    // EXPECT is used because ASSERT cannot return from a function with a result; after a failed
    // write the caller still gets whatever slurp finds. The ".jtask" ending selects the JSON
    // format, and repeated calls with the default name overwrite the same file, which stays there
    // for the oracle to open.
    EXPECT_EQ(LRX_writedata(task, (dir + "/" + file).c_str()), 0) << lasttext();
    return slurp(dir + "/" + file);
  }
  int numvar() {
    // Starting from -1 keeps a getter that failed apart from a task that truly has no variables.
    int n = -1;
    LRX_getnumvar(task, &n);
    return n;
  }
};

// Runs the oracle; true when it printed "ok" last.
bool oracle(const std::string &args, std::string *out = nullptr) {
  // The arguments pass through a shell, so callers put single quotes round each path themselves.
  // Standard error is joined to the output so that a Python traceback appears in the failure
  // message.
  FILE *p = popen(("/usr/bin/python3 '" + kOracle + "' " + args + " 2>&1").c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  // The pipe is drained to its end before pclose; closing it earlier could stop the script with a
  // broken pipe and give a false exit status.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int rc = pclose(p);
  // The output is handed over before it is judged, so a caller can show it after a failure too. On
  // success it still ends in the "ok" line, which is why AccentedNamesRoundTripDistinct compares
  // with "c3a9 c3a8\nok\n".
  if (out) *out = text;
  // Both signs are needed: the exit status catches a script that died, and the last line catches
  // one that ended early without an error. The size test comes first because substr throws when
  // its start lies past the end.
  if (rc != 0 || text.size() < 3 || text.substr(text.size() - 3) != "ok\n") {
    ADD_FAILURE() << "oracle " << args << ":\n" << text;
    return false;
  }
  return true;
}

// Asks for the same interpreter path that oracle() runs, so a true result means the oracle can
// start. Callers skip or return early when it is false instead of failing.
bool havepython() { return system("/usr/bin/python3 -c 'import json' > /dev/null 2>&1") == 0; }

// ---------------------------------------------------------------------------
// Item-by-item comparison of two tasks through the public getters.

struct Items {
  // A flat list of labelled values in the order items() meets them. Labels may repeat, as for the
  // entries of one solution array, so two lists are compared by position and label together and
  // never looked up by label.
  std::vector<std::pair<std::string, double>> num;
  std::vector<std::pair<std::string, std::string>> text;
  void n(const std::string &k, double v) { num.push_back({k, v}); }
  void t(const std::string &k, const std::string &v) { text.push_back({k, v}); }
};

// Fetches a string through a getter that takes a buffer size and a buffer. The buffer has one byte
// more than the length to hold the terminating zero, and the resize cuts that byte off again, so
// equal names compare equal. A length of 0 gives a one-byte buffer and then an empty string.
std::string name(int len, const std::function<void(int, char *)> &get) {
  std::string s(len + 1, '\0');
  get(len + 1, s.data());
  s.resize(len);
  return s;
}

// Flattens a task into labelled values for expectsame(). Parameters are not collected, so a round
// trip that changed one would pass here; the parameter tests check them separately. The getters'
// return codes are ignored, and a getter that fails leaves the zeros set beforehand.
Items items(LRXtask_t t) {
  Items it;
  int n = 0, m = 0, nk = 0, nb = 0, sense = 0, len = 0;
  LRX_getnumvar(t, &n);
  LRX_getnumcon(t, &m);
  LRX_getnumcone(t, &nk);
  LRX_getnumbarvar(t, &nb);
  LRX_getobjsense(t, &sense);
  it.n("sense", sense);
  double cfix = 0;
  LRX_getcfix(t, &cfix);
  it.n("cfix", cfix);
  LRX_gettasknamelen(t, &len);
  it.t("taskname", name(len, [&](int s, char *b) { LRX_gettaskname(t, s, b); }));
  LRX_getobjnamelen(t, &len);
  it.t("objname", name(len, [&](int s, char *b) { LRX_getobjname(t, s, b); }));
  // The extra element here and in the buffers below keeps data() pointing at real storage when the
  // count is 0, as in the empty task.
  std::vector<double> c(n + 1);
  LRX_getc(t, c.data());
  for (int j = 0; j < n; j++) {
    int bk = 0, type = 0;
    double bl = 0, bu = 0;
    LRX_getvarbound(t, j, &bk, &bl, &bu);
    LRX_getvartype(t, j, &type);
    LRX_getvarnamelen(t, j, &len);
    const std::string k = "x" + std::to_string(j);
    it.t(k, name(len, [&](int s, char *b) { LRX_getvarname(t, j, s, b); }));
    it.n(k + "bk", bk);
    it.n(k + "bl", bl);
    it.n(k + "bu", bu);
    it.n(k + "type", type);
    it.n(k + "c", c[j]);
  }
  for (int i = 0; i < m; i++) {
    int bk = 0, nz = 0;
    double bl = 0, bu = 0;
    LRX_getconbound(t, i, &bk, &bl, &bu);
    LRX_getconnamelen(t, i, &len);
    const std::string k = "c" + std::to_string(i);
    it.t(k, name(len, [&](int s, char *b) { LRX_getconname(t, i, s, b); }));
    it.n(k + "bk", bk);
    it.n(k + "bl", bl);
    it.n(k + "bu", bu);
    LRX_getarownumnz(t, i, &nz);
    std::vector<int> sub(nz + 1);
    std::vector<double> val(nz + 1);
    LRX_getarow(t, i, &nz, sub.data(), val.data());
    // Entries are summed by column and listed in column order, so two tasks whose rows hold the
    // same terms in a different order compare equal. An explicit zero still makes an entry and so
    // still counts as a difference.
    std::map<int, double> row;
    for (int q = 0; q < nz; q++) row[sub[q]] += val[q];
    for (auto &e : row) it.n(k + "a" + std::to_string(e.first), e.second);
    int64_t qn = 0;
    LRX_getnumqconknz64(t, i, &qn);
    std::vector<int> qi(qn + 1), qj(qn + 1);
    std::vector<double> qv(qn + 1);
    int64_t surp = qn, got = 0;
    LRX_getqconk64(t, i, qn, &surp, &got, qi.data(), qj.data(), qv.data());
    // The same ordering as for the linear row, keyed by the pair of indices. A pair (1,0) and its
    // mirror (0,1) would be different keys.
    std::map<std::pair<int, int>, double> q;
    for (int64_t p = 0; p < got; p++) q[{qi[p], qj[p]}] += qv[p];
    for (auto &e : q) it.n(k + "q" + std::to_string(e.first.first) + "," + std::to_string(e.first.second), e.second);
  }
  int64_t qn = 0;
  LRX_getnumqobjnz64(t, &qn);
  std::vector<int> qi(qn + 1), qj(qn + 1);
  std::vector<double> qv(qn + 1);
  int64_t surp = qn, got = 0;
  LRX_getqobj64(t, qn, &surp, &got, qi.data(), qj.data(), qv.data());
  std::map<std::pair<int, int>, double> q;
  for (int64_t p = 0; p < got; p++) q[{qi[p], qj[p]}] += qv[p];
  for (auto &e : q) it.n("qo" + std::to_string(e.first.first) + "," + std::to_string(e.first.second), e.second);
  for (int k = 0; k < nk; k++) {
    int ct = 0, nm = 0;
    double par = 0;
    // The buffer is sized by the number of variables, which is enough as long as a cone lists each
    // variable at most once.
    std::vector<int> mem(n + 1);
    LRX_getcone(t, k, &ct, &par, &nm, mem.data());
    const std::string key = "k" + std::to_string(k);
    it.n(key + "type", ct);
    it.n(key + "par", par);
    for (int p = 0; p < nm; p++) it.n(key + "m" + std::to_string(p), mem[p]);
    LRX_getconenamelen(t, k, &len);
    it.t(key, name(len, [&](int s, char *b) { LRX_getconename(t, k, s, b); }));
  }
  for (int j = 0; j < nb; j++) {
    int dim = 0;
    LRX_getdimbarvarj(t, j, &dim);
    it.n("bar" + std::to_string(j), dim);
    LRX_getbarvarnamelen(t, j, &len);
    it.t("bar" + std::to_string(j), name(len, [&](int s, char *b) { LRX_getbarvarname(t, j, s, b); }));
  }
  int64_t ns = 0, nbc = 0, nba = 0;
  // Stored matrices are compared by their position in the store and with their entries in stored
  // order, so a copy that held the same matrices in another sequence would be reported as
  // different.
  LRX_getnumsymmat(t, &ns);
  for (int64_t k = 0; k < ns; k++) {
    int dim = 0, type = 0;
    int64_t nz = 0;
    LRX_getsymmatinfo(t, k, &dim, &nz, &type);
    std::vector<int> si(nz + 1), sj(nz + 1);
    std::vector<double> sv(nz + 1);
    LRX_getsparsesymmat(t, k, nz, si.data(), sj.data(), sv.data());
    const std::string key = "s" + std::to_string(k);
    it.n(key, dim);
    for (int64_t p = 0; p < nz; p++) {
      it.n(key + "i", si[p]);
      it.n(key + "j", sj[p]);
      it.n(key + "v", sv[p]);
    }
  }
  // The first pass takes the semidefinite terms of the objective and the second those of the
  // constraints. They share one body because they differ only in the row index i, which stays 0 in
  // the first pass.
  for (int a = 0; a < 2; a++) {
    a ? LRX_getnumbaranz(t, &nba) : LRX_getnumbarcnz(t, &nbc);
    for (int64_t e = 0; e < (a ? nba : nbc); e++) {
      int64_t num = 0;
      a ? LRX_getbaraidxinfo(t, e, &num) : LRX_getbarcidxinfo(t, e, &num);
      std::vector<int64_t> sub(num + 1);
      std::vector<double> w(num + 1);
      int i = 0, j = 0;
      // num goes in as the room available and comes back as the number of terms, so the buffers
      // have to be sized before this call.
      a ? LRX_getbaraidx(t, e, num, &i, &j, &num, sub.data(), w.data())
        : LRX_getbarcidx(t, e, num, &j, &num, sub.data(), w.data());
      const std::string key = (a ? "bara" : "barc") + std::to_string(e);
      it.n(key + "i", i);
      it.n(key + "j", j);
      for (int64_t p = 0; p < num; p++) {
        // The index is stored as a double, which is exact up to 2^53 and so exact for the few
        // matrices of these tasks.
        it.n(key + "s", (double)sub[p]);
        it.n(key + "w", w[p]);
      }
    }
  }
  for (int w : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) {
    int def = 0;
    LRX_solutiondef(t, w, &def);
    const std::string key = "sol" + std::to_string(w);
    it.n(key, def);
    // Only the flag is recorded for an undefined solution. If just one of the two tasks has it,
    // the lists differ in length and expectsame() stops at the size check.
    if (!def) continue;
    int pro = 0, sol = 0;
    std::vector<int> skc(m + 1), skx(n + 1), skn(nk + 1);
    std::vector<double> xc(m + 1), xx(n + 1), y(m + 1), slc(m + 1), suc(m + 1), slx(n + 1), sux(n + 1), snx(n + 1);
    LRX_getsolution(t, w, &pro, &sol, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(), y.data(), slc.data(),
                    suc.data(), slx.data(), sux.data(), snx.data());
    it.n(key + "pro", pro);
    it.n(key + "sol", sol);
    for (int i = 0; i < m; i++) {
      it.n(key + "skc", skc[i]);
      it.n(key + "xc", xc[i]);
      // The document of an integer solution has no dual members, as WriterMembers checks, while
      // richtask() puts dual values into all three solutions. Comparing them here would report a
      // difference that the format itself makes.
      if (w != LRX_SOL_ITG) {
        it.n(key + "y", y[i]);
        it.n(key + "slc", slc[i]);
        it.n(key + "suc", suc[i]);
      }
    }
    for (int j = 0; j < n; j++) {
      it.n(key + "skx", skx[j]);
      it.n(key + "xx", xx[j]);
      if (w != LRX_SOL_ITG) {
        it.n(key + "slx", slx[j]);
        it.n(key + "sux", sux[j]);
      }
      // Of the three solutions, only the interior one carries snx in the document, and likewise
      // skn, barx and bars below.
      if (w == LRX_SOL_ITR) it.n(key + "snx", snx[j]);
    }
    if (w == LRX_SOL_ITR) {
      for (int k = 0; k < nk; k++) it.n(key + "skn", skn[k]);
      for (int j = 0; j < nb; j++) {
        int64_t l = 0;
        LRX_getlenbarvarj(t, j, &l);
        std::vector<double> bx(l + 1), bs(l + 1);
        LRX_getbarxj(t, w, j, bx.data());
        LRX_getbarsj(t, w, j, bs.data());
        for (int64_t p = 0; p < l; p++) {
          it.n(key + "barx", bx[p]);
          it.n(key + "bars", bs[p]);
        }
      }
    }
  }
  return it;
}

// Equal item by item, values to rel relative (exactly for zero).
void expectsame(LRXtask_t a, LRXtask_t b, const std::string &what, double rel = 1e-15) {
  // The size check has to pass before the loop, which indexes both lists by the same k. A failed
  // ASSERT leaves only this function, so the calling test carries on.
  const Items x = items(a), y = items(b);
  ASSERT_EQ(x.num.size(), y.num.size()) << what;
  ASSERT_EQ(x.text, y.text) << what;
  int shown = 0;
  for (size_t k = 0; k < x.num.size() && shown < 5; k++) {
    const double u = x.num[k].second, v = y.num[k].second;
    // Plain equality comes first because it settles two equal infinities, whose difference would
    // be NaN, and two zeros of either sign. The relative part allows for the writer, which cuts
    // values to 16 digits: 2/3 is written as 6.666666666666666e-1, about 1e-16 relative below the
    // true value. Against an exact zero the bound demands equality.
    const bool ok = x.num[k].first == y.num[k].first &&
                    (u == v || std::fabs(u - v) <= rel * std::max(std::fabs(u), std::fabs(v)));
    if (!ok) {
      shown++;
      ADD_FAILURE() << what << ": " << x.num[k].first << " " << u << " vs " << y.num[k].first << " " << v;
    }
  }
}

// ---------------------------------------------------------------------------
// An API task with every bound key, the seven cone types, semidefinite data,
// quadratic terms, integers, names and three solutions.

void richtask(LRXtask_t t) {
  const int n = 21, m = 5;
  ASSERT_EQ(LRX_appendvars(t, n), 0);
  ASSERT_EQ(LRX_appendcons(t, m), 0);
  for (int j = 0; j < n; j++) {
    // The remainder runs through the five bound keys, so each occurs at least four times among the
    // 21 variables. A fixed variable gets equal bounds and a free one gets infinities.
    const int bk = j % 5;
    const double bl = bk == LRX_BK_FR ? -INFINITY : -1.0 / (j + 3), bu = bk == LRX_BK_FX ? bl : 2.0 / 3 + j;
    ASSERT_EQ(LRX_putvarbound(t, j, bk, bl, bu), 0) << j;
    // Variables 1 and 2 end in two different accented letters whose encodings share their first
    // byte, so a writer that lost the second byte would show up in the comparison of names.
    ASSERT_EQ(LRX_putvarname(t, j, ("x" + std::to_string(j) + (j == 1 ? "\xc3\xa9" : j == 2 ? "\xc3\xa8" : "")).c_str()), 0);
    // Every third coefficient is zero, so the objective vector is sparse and its written index
    // list has gaps.
    ASSERT_EQ(LRX_putcj(t, j, j % 3 ? 1.0 / 7 * j : 0.0), 0);
  }
  // Variable 19 is in none of the cones below, which end at variable 18, so the integer variable
  // does not meet a cone.
  ASSERT_EQ(LRX_putvartype(t, 19, LRX_VAR_TYPE_INT), 0);
  for (int i = 0; i < m; i++) {
    ASSERT_EQ(LRX_putconbound(t, i, i, -2.5 - i, i == LRX_BK_FX ? -2.5 - i : 123.456 + i), 0);
    // The names hold quotes, a backslash and a newline, each of which must be escaped in JSON.
    ASSERT_EQ(LRX_putconname(t, i, ("row \"" + std::to_string(i) + "\"\\\n").c_str()), 0);
  }
  const int ai[] = {0, 0, 1, 2, 4, 4}, aj[] = {0, 5, 1, 20, 19, 3};
  const double av[] = {1, -7, 1e-12, 1.0 / 3, 1e8, 2.5e-3};
  ASSERT_EQ(LRX_putaijlist(t, 6, ai, aj, av), 0);
  // The triplets have the row index not below the column index, the half that the reader accepts;
  // BuildChecks shows that the pair (0,1) is refused. The constraint reuses the last two terms by
  // starting one element later.
  const int qi[] = {0, 1, 2}, qj[] = {0, 0, 2};
  const double qv[] = {2, -1.0 / 3, 5e-20};
  ASSERT_EQ(LRX_putqobj(t, 3, qi, qj, qv), 0);
  ASSERT_EQ(LRX_putqconk(t, 2, 2, qi + 1, qj + 1, qv + 1), 0);
  const int types[] = {LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_PEXP, LRX_CT_DEXP, LRX_CT_PPOW, LRX_CT_DPOW, LRX_CT_ZERO};
  for (int k = 0; k < 7; k++) {
    // Cone k takes variables 3k to 3k+2, so the cones do not overlap. The seventh takes only
    // variable 18, which covers a cone of size one. Only the two power cones have a nonzero
    // parameter.
    const int mem[] = {3 * k, 3 * k + 1, 3 * k + 2};
    const double par = k == 4 ? 0.3 : k == 5 ? 1.0 / 3 : 0.0;
    ASSERT_EQ(LRX_appendcone(t, types[k], par, k == 6 ? 1 : 3, mem), 0) << k;
  }
  ASSERT_EQ(LRX_putconename(t, 2, "the exp cone"), 0);
  const int dims[] = {2, 3};
  ASSERT_EQ(LRX_appendbarvars(t, 2, dims), 0);
  ASSERT_EQ(LRX_putbarvarname(t, 1, "X\x01"), 0);
  int64_t idx0 = 0, idx1 = 0;
  // The arrays serve two matrices: the first takes entries (0,0) and (1,0) for dimension 2, the
  // second starts two elements later and takes (2,1) for dimension 3. All lie in the lower
  // triangle.
  const int si[] = {0, 1, 2}, sj[] = {0, 0, 1};
  const double sv[] = {1, 0.5, 1.0 / 3};
  ASSERT_EQ(LRX_appendsparsesymmat(t, 2, 2, si, sj, sv, &idx0), 0);
  ASSERT_EQ(LRX_appendsparsesymmat(t, 3, 1, si + 2, sj + 2, sv + 2, &idx1), 0);
  const double w1 = 1.5, w2 = -0.25;
  ASSERT_EQ(LRX_putbarcj(t, 0, 1, &idx0, &w1), 0);
  ASSERT_EQ(LRX_putbaraij(t, 3, 1, 1, &idx1, &w2), 0);
  ASSERT_EQ(LRX_putcfix(t, -2.0 / 3), 0);
  ASSERT_EQ(LRX_putobjname(t, "cost"), 0);
  ASSERT_EQ(LRX_puttaskname(t, "rich task"), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  std::vector<int> skc(m), skx(n), skn(7);
  std::vector<double> xc(m), xx(n), y(m), slc(m), suc(m), slx(n), sux(n), snx(n);
  for (int j = 0; j < n; j++) {
    // The different offsets into the seven status keys keep skx, skc and skn from being equal by
    // chance, so a reader that mixed them up would be caught.
    skx[j] = j % 7;
    xx[j] = 1.0 / (j + 1);
    slx[j] = j * 0.1;
    sux[j] = -j / 9.0;
    // One negative zero is put among the values. The writer gives "0.0" for it, and the comparison
    // still holds because the two zeros are equal.
    snx[j] = j == 4 ? -0.0 : j / 11.0;
  }
  for (int i = 0; i < m; i++) {
    skc[i] = (i + 3) % 7;
    xc[i] = 3.0 * i / 7;
    y[i] = -i / 13.0;
    slc[i] = i;
    suc[i] = 1e-5 * i;
  }
  for (int k = 0; k < 7; k++) skn[k] = (k + 1) % 7;
  for (int w : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG})
    ASSERT_EQ(LRX_putsolution(t, w, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(), y.data(), slc.data(),
                              suc.data(), slx.data(), sux.data(), snx.data()),
              0);
  // A symmetric variable of dimension d has d(d+1)/2 values, its lower triangle: three for
  // dimension 2 and six for dimension 3.
  const double b0[] = {1, 0.5, 2}, b1[] = {1.0 / 3, 0, 0, 1, 0, 2};
  ASSERT_EQ(LRX_putbarxj(t, LRX_SOL_ITR, 0, b0), 0);
  ASSERT_EQ(LRX_putbarxj(t, LRX_SOL_ITR, 1, b1), 0);
  ASSERT_EQ(LRX_putbarsj(t, LRX_SOL_ITR, 1, b1), 0);
  // The statuses are set after the solutions and their semidefinite parts are in place, through
  // internal functions, which lets each solution carry a pair of statuses chosen for the text
  // rather than for its numbers.
  lyraxsol_setprosta(t, LRX_SOL_ITR, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
  lyraxsol_setsolsta(t, LRX_SOL_ITR, LRX_SOL_STA_OPTIMAL);
  lyraxsol_setprosta(t, LRX_SOL_BAS, LRX_PRO_STA_ILL_POSED);
  lyraxsol_setsolsta(t, LRX_SOL_BAS, LRX_SOL_STA_PRIM_ILLPOSED_CER);
  lyraxsol_setprosta(t, LRX_SOL_ITG, LRX_PRO_STA_PRIM_INFEAS_OR_UNBOUNDED);
  lyraxsol_setsolsta(t, LRX_SOL_ITG, LRX_SOL_STA_DUAL_ILLPOSED_CER);
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_DATA_TOL_AIJ_HUGE, INFINITY), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_INTPNT), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_MAX_ITERATIONS, 77), 0);
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_STAT_NAME, "a \"stat\" name"), 0);
}

// ---------------------------------------------------------------------------
// Writer: exact bytes.

uint64_t tostring(void *h, const void *b, uint64_t n) {
  static_cast<std::string *>(h)->append(static_cast<const char *>(b), n);
  return n;
}

// Runs one writer function against a string in memory. The stream is freed before the string is
// returned, since the stream holds its address.
std::string written(Json &t, const std::function<void(stream *)> &fill) {
  std::string out;
  stream *s = stream_create(t.task->sys, 16, &out, nullptr, tostring);
  fill(s);
  stream_free(s);
  return out;
}

TEST(LyraxJson, WriterReals) {
  Json t;
  struct Case {
    double v;
    const char *text;
  };
  // The expected texts show the rules: at most 16 significant digits, cut and not rounded, with
  // trailing zeros dropped. 1/7 is 0.14285714285714285..., so the next digit would be 5 and
  // rounding would end in 9, but the text ends in 8. Negative zero loses its sign, and values that
  // are not finite have no JSON number, so they become "0" or "-0".
  const Case cases[] = {{1, "1e+0"},
                        {2.5, "2.5e+0"},
                        {100, "1e+2"},
                        {0.001, "1e-3"},
                        {123.456, "1.23456e+2"},
                        {1e30, "1e+30"},
                        {-7, "-7e+0"},
                        {0.1, "1e-1"},
                        {1.0 / 3, "3.333333333333333e-1"},
                        {2.0 / 3, "6.666666666666666e-1"},
                        {1.0 / 7, "1.428571428571428e-1"},
                        {-0.0, "0.0"},
                        {0.0, "0.0"},
                        {INFINITY, "0"},
                        {-INFINITY, "-0"},
                        {NAN, "0"},
                        {-1e-300, "-1e-300"},
                        {4.9406564584124654e-324, "4.940656458412465e-324"}};
  for (const Case &c : cases)
    EXPECT_EQ(written(t, [&](stream *s) { lyraxwjson_putdoublearray(s, 1, &c.v, t.task->dtoa); }),
              std::string("[") + c.text + "]")
        << c.text;
  EXPECT_EQ(written(t, [&](stream *s) { lyraxwjson_putdoublearray(s, 0, nullptr, t.task->dtoa); }), "[]");
}

TEST(LyraxJson, WriterStrings) {
  Json t;
  struct Case {
    const char *in, *out;
  };
  // The bytes c3 a9 hold 3 and 0x29, giving 3*64 + 0x29 = 0xe9. For the surrogate pair, U+1F600
  // less 0x10000 is 0xf600, whose upper ten bits 0x3d give d83d and whose lower ten 0x200 give
  // de00. Malformed input costs one question mark per byte, not per sequence, and the byte after
  // it is examined afresh. The surrounding quotes are not part of what putstring writes.
  const Case cases[] = {
      {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
      {"\b\t\f\r/\x7f", "\\b\\t\\f\\r/\x7f"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\xc3\xa9\xc3\xa8", "\\u00e9\\u00e8"},                // two-byte characters
      {"\xe2\x82\xac", "\\u20ac"},                            // three bytes
      {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"},                 // above U+FFFF: a surrogate pair
      {"\xa9", "?"},                                          // a lone continuation byte
      {"x\xc3", "x?"},                                        // a lead byte at the end
      {"\xc0\x80", "??"},                                     // an overlong form
      {"\xed\xa0\x80", "???"},                                // an encoded surrogate
      {"\xf4\x90\x80\x80", "????"},                           // above U+10FFFF
      {"\xc3\xa9\xa9", "\\u00e9?"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(written(t, [&](stream *s) { lyraxwjson_putstring(s, c.in); }), c.out) << c.out;
}

TEST(LyraxJson, EmptyTaskDocument) {
  Json t;
  const std::string doc = t.write();
  const size_t data = doc.find("\"Task/data\":{\"objective\":{\"sense\":\"min\",\"name\":\"\",\"c\":{},\"cfix\":0.0}},"
                               "\"Task/parameters\":{\"iparam\":{\"ANA_SOL_BASIS\":\"ON\",");
  EXPECT_NE(data, std::string::npos) << doc.substr(0, 400);
  // rfind with start position 0 can only match at the beginning, so this asks whether the document
  // starts with the schema member.
  EXPECT_EQ(doc.rfind("{\"$schema\":\"", 0), 0u);
  EXPECT_NE(doc.find("\"Task/name\":\"\",\"Task/INFO\":{\"numvar\":0,\"numcon\":0,\"numcone\":0,\"numbarvar\":0,"
                     "\"numanz\":0,\"numsymmat\":0,\"lyraxver\":["),
            std::string::npos);
  EXPECT_EQ(doc.find("Task/solutions"), std::string::npos);
  EXPECT_NE(doc.find("\"OPTIMIZER\":\"OPTIMIZER_FREE\""), std::string::npos);
  EXPECT_NE(doc.find("\"INTPNT_MAX_ITERATIONS\":400,"), std::string::npos);
  EXPECT_NE(doc.find("\"DATA_TOL_AIJ_HUGE\":1e+20,"), std::string::npos);
  EXPECT_EQ(doc.back(), '}');
  // An empty task has no names with blanks in them, so any white space found here would come from
  // the layout of the writer itself.
  EXPECT_EQ(doc.find_first_of(" \n\t\r"), std::string::npos);
}

TEST(LyraxJson, WriterMembers) {
  Json t(1, 2);
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_FR, 0, 0), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_RA, -1, 2), 0);
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_DATA_TOL_AIJ_HUGE, INFINITY), 0);
  // Quadratic terms of the objective alone give no "Q" in the data.
  const int qi = 1, qj = 0;
  const double qv = 0.5;
  ASSERT_EQ(LRX_putqobj(t, 1, &qi, &qj, &qv), 0);
  std::string doc = t.write();
  // Variable 0 was declared free with bounds 0 and 0, yet the text shows -1e+30 and 1e+30: the
  // bounds of a free variable are written as infinities, and infinity in a bound is written as
  // 1e+30. The ranged variable keeps its -1 and 2.
  EXPECT_NE(doc.find("\"var\":{\"name\":[\"\",\"\"],\"bk\":[\"fr\",\"ra\"],\"bl\":[-1e+30,-1e+0],\"bu\":[1e+30,2e+0],"
                     "\"type\":[\"cont\",\"cont\"]}"),
            std::string::npos)
      << doc.substr(0, 600);
  EXPECT_NE(doc.find("\"c\":{},\"cfix\":0.0,\"Q\":{\"subi\":[1],\"subj\":[0],\"val\":[5e-1]}}"), std::string::npos);
  // The quadratic terms of the constraints form an array behind a closed section, whereas those of
  // the objective are an object within it. Searching for the bracket tells the two apart.
  EXPECT_EQ(doc.find("},\"Q\":["), std::string::npos);
  EXPECT_NE(doc.find("\"DATA_TOL_AIJ_HUGE\":\"+Inf\""), std::string::npos);
  // A basic solution has no skn, snx, barx or bars; an integer one only six members.
  Json r;
  richtask(r);
  doc = r.write();
  const size_t basic = doc.find("\"basic\":{"), integer = doc.find("\"integer\":{");
  ASSERT_NE(basic, std::string::npos);
  ASSERT_NE(integer, std::string::npos);
  // The slices rely on "basic" standing before "integer" and on the integer section holding no
  // nested object, so that the first closing brace after its start ends it.
  const std::string b = doc.substr(basic, integer - basic), i = doc.substr(integer, doc.find('}', integer) - integer);
  for (const char *k : {"skn", "snx", "barx", "bars"}) EXPECT_EQ(b.find(std::string("\"") + k + "\""), std::string::npos) << k;
  EXPECT_NE(b.find("\"prosta\":\"ill_posed\",\"solsta\":\"prim_illposed_cer\",\"skx\":["), std::string::npos);
  EXPECT_NE(i.find("\"prosta\":\"prim_infeas_or_unbounded\",\"solsta\":\"dual_illposed_cer\",\"skx\":"), std::string::npos);
  // The name y is searched with its quotes because a single letter could turn up inside other
  // text; the longer names are distinctive enough without them.
  for (const char *k : {"slx", "sux", "snx", "slc", "suc", "\"y\"", "skn", "barx", "bars"})
    EXPECT_EQ(i.find(k), std::string::npos) << k;
  EXPECT_NE(doc.find("\"interior\":{\"prosta\":\"prim_and_dual_feas\",\"solsta\":\"optimal\""), std::string::npos);
}

TEST(LyraxJson, GzipTaskAndPlainSolution) {
  Json t(1, 1);
  const std::string task = t.dir + "/x.jtask.gz", sol = t.dir + "/x.gz";
  ASSERT_EQ(LRX_writedata(t, task.c_str()), 0);
  ASSERT_EQ(LRX_writejsonsol(t, sol.c_str()), 0);
  // The ".gz" ending counts only for the task writer, whose output starts with the two gzip
  // signature bytes. The solution writer ignores the ending and leaves plain JSON.
  const std::string gz = slurp(task), plain = slurp(sol);
  ASSERT_GE(gz.size(), 2u);
  EXPECT_EQ((unsigned char)gz[0], 0x1f);
  EXPECT_EQ((unsigned char)gz[1], 0x8b);
  EXPECT_EQ(plain.rfind("{\"$schema\":", 0), 0u);
  Json back;
  EXPECT_EQ(LRX_readdata(back, task.c_str()), 0) << back.lasttext();
  EXPECT_EQ(back.numvar(), 1);
  const std::string zst = t.dir + "/x.jtask.zst";
  ASSERT_EQ(LRX_writedata(t, zst.c_str()), 0);
  EXPECT_NE(slurp(zst).substr(0, 1), "{");
  EXPECT_EQ(LRX_readdata(back, zst.c_str()), 0) << back.lasttext();
  // The same task has now been read into twice, and one variable rather than two shows that a read
  // replaces the old data.
  EXPECT_EQ(back.numvar(), 1);
  // Without solutions the solution document has four members.
  EXPECT_EQ(plain.find("Task/solutions"), std::string::npos);
  EXPECT_NE(plain.find("\"Task/information\":{\"int32\":{"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Faults mended.

TEST(LyraxJson, AccessTokenIsNotWritten) {
  Json t;
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_REMOTE_ACCESS_TOKEN, "s3cr3t-t0ken"), 0);
  const std::string doc = t.write();
  // Only the first part of the token is searched for, so a token written in shortened form would
  // be caught too. The member itself stays in the document with an empty value.
  EXPECT_EQ(doc.find("s3cr3t"), std::string::npos);
  EXPECT_NE(doc.find("\"REMOTE_ACCESS_TOKEN\":\"\""), std::string::npos);
}

TEST(LyraxJson, ProtectedParametersAreNotTakenFromTheDocument) {
  Json t;
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_REMOTE_ACCESS_TOKEN, "mine"), 0);
  const std::string doc =
      "{\"Task/parameters\":{\"sparam\":{\"REMOTE_ACCESS_TOKEN\":\"theirs\",\"DATA_FILE_NAME\":\"/etc/passwd\","
      "\"STAT_NAME\":\"ok\",\"BAS_SOL_FILE_NAME\":\"\"}}}";
  // Refused parameters do not fail the read: the call returns 0 and each refusal is reported as a
  // warning.
  ASSERT_EQ(t.read(doc), 0) << t.lasttext();
  char value[64] = {};
  int len = 0;
  ASSERT_EQ(LRX_getstrparam(t, LRX_SPAR_REMOTE_ACCESS_TOKEN, sizeof value, &len, value), 0);
  EXPECT_STREQ(value, "mine");
  ASSERT_EQ(LRX_getstrparam(t, LRX_SPAR_DATA_FILE_NAME, sizeof value, &len, value), 0);
  EXPECT_STREQ(value, "");
  ASSERT_EQ(LRX_getstrparam(t, LRX_SPAR_STAT_NAME, sizeof value, &len, value), 0);
  EXPECT_STREQ(value, "ok");
  int refused = 0;
  for (auto &r : t.reports)
    if (r.first == LRX_RES_WRN_PARAM_STR_VALUE) {
      refused++;
      EXPECT_NE(r.second.find("(not taken from a data file)"), std::string::npos) << r.second;
      // The warning must name the parameter without repeating the value the document offered, as
      // messages may end up in logs.
      EXPECT_EQ(r.second.find("theirs"), std::string::npos);
      EXPECT_EQ(r.second.find("passwd"), std::string::npos);
    }
  // The empty file name asks for nothing that differs from the task's value.
  EXPECT_EQ(refused, 2);
}

TEST(LyraxJson, IllPosedStatusesAndInfiniteParametersRoundTrip) {
  Json t(1, 1);
  const double x = 2, c = 3;
  ASSERT_EQ(LRX_putxx(t, LRX_SOL_BAS, &x), 0);
  ASSERT_EQ(LRX_putxc(t, LRX_SOL_BAS, &c), 0);
  lyraxsol_setsolsta(t, LRX_SOL_BAS, LRX_SOL_STA_PRIM_ILLPOSED_CER);
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_DATA_TOL_AIJ_HUGE, INFINITY), 0);
  const std::string doc = t.write();
  Json back;
  ASSERT_EQ(back.read(doc), 0) << back.lasttext();
  int sol = 0;
  ASSERT_EQ(LRX_getsolsta(back, LRX_SOL_BAS, &sol), 0);
  EXPECT_EQ(sol, LRX_SOL_STA_PRIM_ILLPOSED_CER);
  double huge = 0;
  ASSERT_EQ(LRX_getdouparam(back, LRX_DPAR_DATA_TOL_AIJ_HUGE, &huge), 0);
  EXPECT_EQ(huge, INFINITY);
  EXPECT_EQ(back.read("{\"Task/solutions\":{\"basic\":{\"prosta\":\"unknown\",\"solsta\":\"dual_illposed_cer\"}}}"), 0);
  ASSERT_EQ(LRX_getsolsta(back, LRX_SOL_BAS, &sol), 0);
  EXPECT_EQ(sol, LRX_SOL_STA_DUAL_ILLPOSED_CER);
  // "-Inf" is read as a value and then refused by the parameter's range, while "inf" is not one of
  // the accepted spellings and fails earlier as syntax. The two codes keep these stages apart.
  EXPECT_EQ(back.read("{\"Task/parameters\":{\"dparam\":{\"DATA_TOL_AIJ_HUGE\":\"-Inf\"}}}"),
            LRX_RES_ERR_PARAM_IS_TOO_SMALL);
  EXPECT_EQ(back.read("{\"Task/parameters\":{\"dparam\":{\"DATA_TOL_AIJ_HUGE\":\"inf\"}}}"), LRX_RES_ERR_JSON_SYNTAX);
}

TEST(LyraxJson, AccentedNamesRoundTripDistinct) {
  Json t(0, 2);
  // The two names differ only in their second byte, so a writer that replaced what it could not
  // encode would turn them into the same text and the names would no longer be distinct.
  ASSERT_EQ(LRX_putvarname(t, 0, "\xc3\xa9"), 0);
  ASSERT_EQ(LRX_putvarname(t, 1, "\xc3\xa8"), 0);
  const std::string doc = t.write();
  EXPECT_NE(doc.find("\"name\":[\"\\u00e9\",\"\\u00e8\"]"), std::string::npos);
  Json back;
  ASSERT_EQ(back.read(doc), 0) << back.lasttext();
  char name[8] = {};
  ASSERT_EQ(LRX_getvarname(back, 0, sizeof name, name), 0);
  EXPECT_STREQ(name, "\xc3\xa9");
  ASSERT_EQ(LRX_getvarname(back, 1, sizeof name, name), 0);
  EXPECT_STREQ(name, "\xc3\xa8");
  if (!havepython()) GTEST_SKIP() << "/usr/bin/python3 is not available";
  std::string out;
  // The oracle opens the file that t.write() left under its default name, and prints each name's
  // bytes in hexadecimal.
  ASSERT_TRUE(oracle("names '" + t.dir + "/t.jtask'", &out));
  EXPECT_EQ(out, "c3a9 c3a8\nok\n");
}

TEST(LyraxJson, FailedWritesAreReported) {
  if (!lyraxtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Json t(1, 1);
  const std::string full = t.dir + "/full.jtask";
  // /dev/full accepts an open and fails every write for lack of space. The link gives the device a
  // name ending in ".jtask", which the task writer needs to choose its format.
  std::filesystem::create_symlink("/dev/full", full);
  // A small document fails at the close, a large one inside the writer.
  EXPECT_EQ(LRX_writejsonsol(t, "/dev/full"), LRX_RES_ERR_FILE_WRITE);
  EXPECT_EQ(LRX_writedata(t, full.c_str()), LRX_RES_ERR_FILE_WRITE);
  Json big(0, 100000);
  // Each value is written as 3.333333333333333e-1, which is 20 bytes and a comma, so the document
  // passes two million bytes and must overflow the output buffer long before the close.
  std::vector<double> xx(100000, 1.0 / 3);
  ASSERT_EQ(LRX_putxx(big, LRX_SOL_ITR, xx.data()), 0);
  EXPECT_EQ(LRX_writejsonsol(big, "/dev/full"), LRX_RES_ERR_FILE_WRITE);
  EXPECT_EQ(big.last(), LRX_RES_ERR_FILE_WRITE);
  EXPECT_EQ(LRX_writedata(big, full.c_str()), LRX_RES_ERR_FILE_WRITE);
  EXPECT_NE(big.lasttext().find(full), std::string::npos) << big.lasttext();
}

// ---------------------------------------------------------------------------
// Reader: the table of faults, and what it accepts.

// A document with one string value as the task name.
std::string named(const std::string &body) { return "{\"Task/name\":\"" + body + "\"}"; }

std::string taskname(LRXtask_t t) {
  int len = 0;
  LRX_gettasknamelen(t, &len);
  return name(len, [&](int s, char *b) { LRX_gettaskname(t, s, b); });
}

TEST(LyraxJson, ReaderStrings) {
  struct Case {
    std::string doc;
    int code;
    std::string name;
  };
  const std::string key63(63, 'k'), key64(64, 'k');
  const Case cases[] = {
      {named("\\u00e9"), 0, "\xc3\xa9"},
      {named("\\u00E9\\/"), 0, "\xc3\xa9/"},
      {named("\\ud83d\\ude00"), 0, "\xf0\x9f\x98\x80"},
      {named("a\\nb\\t\\\"\\\\"), 0, "a\nb\t\"\\"},
      {named("\xc3\xa9"), 0, "\xc3\xa9"},
      {named("\\ud83dx"), LRX_RES_ERR_JSON_STRING, ""},
      {named("\\ud83d\\n"), LRX_RES_ERR_JSON_STRING, ""},
      {named("\\ud83d\\u0041"), LRX_RES_ERR_JSON_STRING, ""},
      {named("\\x"), LRX_RES_ERR_JSON_STRING, ""},
      {named("\\u00g0"), LRX_RES_ERR_JSON_STRING, ""},
      {named("\xa9"), LRX_RES_ERR_JSON_STRING, ""},
      {named("\xc3"), LRX_RES_ERR_JSON_STRING, ""},
      {named("\xff"), LRX_RES_ERR_JSON_STRING, ""},
      {"{\"Task/name\":\"abc", LRX_RES_ERR_JSON_STRING, ""},
      {"{\"Task/name\":abc}", LRX_RES_ERR_JSON_SYNTAX, ""},
      {"{\"" + key63 + "\":1,\"Task/name\":\"k\"}", 0, "k"},
      {"{\"" + key64 + "\":1}", LRX_RES_ERR_JSON_FORMAT, ""},
      {"{\"\":1,\"Task/name\":\"e\"}", 0, "e"},
      {"{\"a\\n\":1}", LRX_RES_ERR_JSON_FORMAT, ""},
      {"{\"Task/name\" \"x\"}", LRX_RES_ERR_JSON_FORMAT, ""},
      {"{\"Task/na", LRX_RES_ERR_JSON_SYNTAX, ""},
  };
  for (const Case &c : cases) {
    // Each document gets a new task, so a name left by an earlier case cannot satisfy a later one.
    Json t;
    EXPECT_EQ(t.read(c.doc), c.code) << c.doc << " " << t.lasttext();
    if (c.code == 0) EXPECT_EQ(taskname(t), c.name) << c.doc;
  }
}

TEST(LyraxJson, ReaderNumbersAndStructure) {
  struct Case {
    std::string doc;
    int code;
  };
  // Places the text under test where a real number is expected. The upper bound is left at 1, and
  // the key "lo" means that only the lower one matters.
  auto con = [](const std::string &bl) {
    return "{\"Task/data\":{\"con\":{\"bk\":[\"lo\"],\"bl\":[" + bl + "],\"bu\":[1]}}}";
  };
  // Places the text where the reader wants an integer index. The grammar is narrower here than for
  // reals: "-0" and "1.0" pass in con() and fail in dim(). 2147483647 is 2^31 - 1, the last value
  // that is read; the next one overflows.
  auto dim = [](const std::string &d) { return "{\"Task/data\":{\"Q\":[[" + d + ",[],[],[]]]}}"; };
  // Unknown members are skipped whole, and the cases with a brace inside a string check that the
  // skip pays attention to quotes. What a skipped object contains is not used, so the "hidden"
  // name has no effect. Text after the closing brace of the document is ignored, and an empty
  // object is refused although one with only unknown members is accepted.
  const Case cases[] = {
      {dim("2147483647"), LRX_RES_ERR_JSON_DATA},  // read, then refused as no constraint's index
      {dim("2147483648"), LRX_RES_ERR_JSON_NUMBER_OVERFLOW},
      {dim("-0"), LRX_RES_ERR_JSON_SYNTAX},
      {dim("007"), LRX_RES_ERR_JSON_SYNTAX},
      {dim("1.0"), LRX_RES_ERR_JSON_SYNTAX},
      {con("1."), LRX_RES_ERR_JSON_SYNTAX},
      {con("1e"), LRX_RES_ERR_JSON_SYNTAX},
      {con("+1"), LRX_RES_ERR_JSON_SYNTAX},
      {con(".5"), LRX_RES_ERR_JSON_SYNTAX},
      {con("1.5e+3 "), 0},
      {con(" -0 "), 0},
      {con("NaN"), LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/data\":{\"con\":{\"bk\":[ ],\"bl\":[ ],\"bu\":[]}}}", 0},
      {"{", LRX_RES_ERR_JSON_FORMAT},
      {"{}", LRX_RES_ERR_JSON_FORMAT},
      {"[]", LRX_RES_ERR_JSON_FORMAT},
      {"", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/data\":{}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"x\":true}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"x\":null}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"x\":1.5e3,\"y\":\"s\",\"z\":[1,{\"a\":\"}\"}],\"w\":{\"q\":\"]}\"},\"Task/name\":\"n\"}", 0},
      {"{\"x\":{\"a\":\"}\",\"Task/name\":\"hidden\"}}", 0},
      {"{\"Task/INFO\":{\"numvar\":99},\"Task/data\":{\"objective\":{}}}", 0},
      {"{\"Task/INFO\":3}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/name\":\"n\"} trailing garbage \xff{", 0},
      {"{\"Task/name\":\"n\" \"x\"}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/data\":{\"var\":{},\"objective\":{}}}", 0},
      {"{\"Task/data\":{\"var\":{\"bounds\":[]}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/data\":{\"var\":{\"bk\":[\"lo\"]}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/data\":{\"var\":{\"bk\":[\"LO\"]}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/data\":{\"var\":{\"name\":[1]}}}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/data\":{\"var\":{\"name\":\"x\"}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/data\":{\"objective\":{\"sense\":\"maximize\"}}}", LRX_RES_ERR_JSON_DATA},
      {"{\"Task/data\":{\"objective\":{\"c\":[]}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/data\":{\"objective\":{\"barc\":[[0,[1],[0,1]]]}}}", LRX_RES_ERR_JSON_DATA},
      {"{\"Task/data\":{\"Q\":[[0,[0],[0],[1,2]]]}}", LRX_RES_ERR_JSON_DATA},
      {"{\"Task/data\":{\"Q\":[0]}}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/data\":{\"bara\":[0]}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/data\":{\"bara\":[[0,0,[1]]]}}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/data\":{\"MatrixStore\":[[1,[0],[0,0],[1]]]}}", LRX_RES_ERR_JSON_DATA},
      {"{\"Task/data\":{\"qcone\":{\"members\":[0]}}}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/solutions\":{}}", 0},
      {"{\"Task/solutions\":{\"dual\":{}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/solutions\":{\"basic\":{\"solsta\":\"optimal\",\"prosta\":\"unknown\",\"x\":[]}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/solutions\":{\"basic\":{\"solsta\":\"Optimal\"}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/parameters\":{\"iparam\":{\"LOG\" 1}}}", LRX_RES_ERR_JSON_SYNTAX},
      {"{\"Task/parameters\":{\"xparam\":{}}}", LRX_RES_ERR_JSON_FORMAT},
      {"{\"Task/parameters\":{\"dparam\":{\"X\":\"1\"}}}", LRX_RES_ERR_JSON_SYNTAX},
  };
  for (const Case &c : cases) {
    Json t;
    EXPECT_EQ(t.read(c.doc), c.code) << c.doc << " " << t.lasttext();
  }
  // The values themselves: -0 is negative zero, 1.5e+3 is 1500.
  Json t;
  ASSERT_EQ(t.read(con("-0")), 0);
  int bk = 0;
  // bl starts at 1 so that the zero tested below must come from the getter.
  double bl = 1, bu = 0;
  ASSERT_EQ(LRX_getconbound(t, 0, &bk, &bl, &bu), 0);
  // Both zeros compare equal to 0, so the sign bit has to be asked for separately.
  EXPECT_TRUE(bl == 0 && std::signbit(bl));
  ASSERT_EQ(t.read(con("1.5e+3")), 0);
  ASSERT_EQ(LRX_getconbound(t, 0, &bk, &bl, &bu), 0);
  EXPECT_EQ(bl, 1500);
  // "Task/name" alone names an empty problem.
  ASSERT_EQ(t.read("{ \"Task/name\" : \"only\" }"), 0);
  EXPECT_EQ(taskname(t), "only");
  EXPECT_EQ(t.numvar(), 0);
  // A NULL text is refused.
  EXPECT_EQ(LRX_readjsonstring(t, nullptr), LRX_RES_ERR_NULL_POINTER);
}

TEST(LyraxJson, ReaderNumbersAreCorrectlyRounded) {
  // Numbers in many forms, and lying across the reader's buffer boundaries,
  // read to the bits that strtod gives.
  std::mt19937_64 rng(11);
  std::vector<std::string> texts;
  const char *forms[] = {"%.17g", "%.16e", "%.3e", "%.0f", "%.20e", "%.1f"};
  for (int k = 0; k < 3000; k++) {
    // The shift leaves a random integer of 53 bits, which a double holds exactly, and the scale
    // runs from 2^-150 to 2^49. The largest values stay below 2^102, about 31 digits, so even the
    // "%.1f" form fits the 64-byte buffer.
    double v = std::ldexp((double)(rng() >> 11), (int)(rng() % 200) - 150);
    if (k % 7 == 0) v = (double)(rng() % 100000);
    char buf[64];
    snprintf(buf, sizeof buf, forms[k % 6], v);
    texts.push_back(buf);
  }
  // Chosen hard cases. 9007199254740993 is 2^53 + 1, exactly between two doubles, and must go to
  // the even neighbour 9007199254740992. Others have more digits than a double holds or lie near
  // the ends of its range.
  texts.insert(texts.end(), {"9007199254740993", "9007199254740992e-22", "123456789012345678901234567890e-30",
                             "0.30000000000000004", "1e23", "8.98846567431158e307", "2.2250738585072011e-308", "0"});
  std::string doc = "{\"Task/data\":{\"con\":{\"bk\":[";
  for (size_t k = 0; k < texts.size(); k++) doc += k ? ",\"lo\"" : "\"lo\"";
  doc += "],\"bu\":[";
  for (size_t k = 0; k < texts.size(); k++) doc += (k ? ",1e30" : "1e30");
  doc += "],\"bl\":[";
  // White space and a line break before every fifth separator vary the spacing, and so where the
  // numbers fall in the reader's buffer.
  for (size_t k = 0; k < texts.size(); k++) doc += (k == 0 ? " " : k % 5 ? "," : " ,\n ") + texts[k];
  doc += "]}}}";
  Json t;
  ASSERT_EQ(t.read(doc), 0) << t.lasttext();
  std::vector<int> bk(texts.size());
  std::vector<double> bl(texts.size()), bu(texts.size());
  ASSERT_EQ(LRX_getconboundslice(t, 0, (int)texts.size(), bk.data(), bl.data(), bu.data()), 0);
  // The reference is strtod on the same text and not the generated value, because forms such as
  // "%.3e" have already dropped digits. The comparison is exact; one wrong last bit fails.
  for (size_t k = 0; k < texts.size(); k++) EXPECT_EQ(bl[k], strtod(texts[k].c_str(), nullptr)) << texts[k];
}

TEST(LyraxJson, ReaderPositions) {
  Json t;
  // The bad escape sits on line 3 at byte column 6 (the two-byte character counts two).
  EXPECT_EQ(t.read("{\n\n\"Task/name\":\"\xc3\xa9\\x\"}"), LRX_RES_ERR_JSON_STRING);
  // Columns count bytes from 1. The member name takes columns 1 to 11, the colon 12, the quote 13,
  // the two-byte letter 14 and 15 and the backslash 16, so the letter that makes the escape
  // invalid is at 17.
  EXPECT_NE(t.lasttext().find("at 3:17"), std::string::npos) << t.lasttext();
  EXPECT_EQ(t.read("{\"a\":1,\r\n\t\"b\":tru}"), LRX_RES_ERR_JSON_SYNTAX);
  // The carriage return and newline together count as one line end, and the tab counts as one
  // column. The literal therefore begins at column 6, after the tab, the quoted name and the
  // colon.
  EXPECT_NE(t.lasttext().find("at 2:6"), std::string::npos) << t.lasttext();
}

TEST(LyraxJson, BuildChecks) {
  struct Case {
    std::string data;  // members of "Task/data"
    int code;
    const char *text;
    bool named = true;  // the fault is found by the checks after the whole read
  };
  // Three variables, while the task under test starts with four. The later numvar check can thus
  // tell old data (4) from data taken over from the document (3).
  const std::string v3 = "\"var\":{\"bk\":[\"lo\",\"lo\",\"lo\"],\"bl\":[0,0,0],\"bu\":[1,1,1]}";
  const std::string c1 = "\"con\":{\"bk\":[\"up\"],\"bl\":[0],\"bu\":[1]}";
  const std::string b3 = "\"barvar\":{\"dim\":[3]}";
  // Cases that add solutions close "Task/data" themselves with a leading brace. The two braces
  // appended to every case then leave one over, which the reader ignores as text after the
  // document. In the barx case dimension 3 calls for 6 values and 5 are given; the bara case fails
  // during reading, before the name is set, hence its false.
  const Case cases[] = {
      {"\"var\":{\"bk\":[\"lo\",\"lo\",\"lo\"],\"bl\":[0,0],\"bu\":[1,1,1]}", LRX_RES_ERR_JSON_DATA, "\"var[bl]\""},
      {"\"var\":{\"bk\":[\"lo\",\"lo\",\"lo\"],\"bl\":[0,0]}", LRX_RES_ERR_JSON_MISSING_DATA, "\"bu\" in section \"var\""},
      {"\"var\":{\"bl\":[0]}", LRX_RES_ERR_JSON_MISSING_DATA, "\"bk\" in section \"var\""},
      {"\"var\":{\"name\":[\"a\"],\"type\":[\"int\"]}", 0, ""},
      {v3 + ",\"objective\":{\"Q\":{\"subi\":[0],\"subj\":[1],\"val\":[1]}}", LRX_RES_ERR_JSON_DATA, "\"objective[Q]\""},
      {v3 + ",\"objective\":{\"Q\":{\"subi\":[1],\"subj\":[0]}}", LRX_RES_ERR_JSON_MISSING_DATA, "\"val\""},
      {v3 + ",\"objective\":{\"c\":{\"subj\":[3],\"val\":[1]}}", LRX_RES_ERR_JSON_DATA, "\"objective[c][subj]\""},
      {v3 + "," + c1 + ",\"A\":{\"subj\":[0],\"val\":[1]}", LRX_RES_ERR_JSON_MISSING_DATA, "\"subi\" in section \"A\""},
      {v3 + "," + c1 + ",\"A\":{\"subi\":[0],\"val\":[1]}", LRX_RES_ERR_JSON_MISSING_DATA, "\"subj\" in section \"A\""},
      {v3 + "," + c1 + ",\"A\":{\"subi\":[1],\"subj\":[0],\"val\":[1]}", LRX_RES_ERR_JSON_DATA, "\"A[subi]\""},
      {v3 + ",\"qcone\":{\"type\":[\"quad\",\"quad\"],\"par\":[0,0],\"members\":[[0,1],[2,3]]}", LRX_RES_ERR_JSON_DATA,
       "\"qcone[subj]\""},
      {v3 + ",\"qcone\":{\"type\":[\"quad\",\"quad\"],\"par\":[0,0],\"members\":[[0,1,2]]}", LRX_RES_ERR_JSON_DATA,
       "\"qcone[subj]\""},
      {v3 + ",\"qcone\":{\"type\":[\"quad\"],\"members\":[[0,1,2]]}", LRX_RES_ERR_JSON_MISSING_DATA, "\"par\""},
      {v3 + "},\"Task/solutions\":{\"basic\":{\"prosta\":\"unknown\",\"solsta\":\"unknown\",\"snx\":[0,0,0]}}",
       LRX_RES_ERR_JSON_DATA, "\"solutions[basic][snx]\""},
      {v3 + "},\"Task/solutions\":{\"integer\":{\"prosta\":\"unknown\",\"solsta\":\"unknown\",\"y\":[]}}",
       LRX_RES_ERR_JSON_DATA, "\"solutions[integer][y]\""},
      {v3 + "},\"Task/solutions\":{\"interior\":{\"prosta\":\"unknown\"}}", LRX_RES_ERR_JSON_MISSING_DATA,
       "\"solsta\" in section \"solutions[interior]\""},
      {v3 + "},\"Task/solutions\":{\"interior\":{\"prosta\":\"unknown\",\"solsta\":\"unknown\",\"xx\":[1]}}",
       LRX_RES_ERR_JSON_DATA, "\"solutions[interior][xx]\""},
      {b3 + "},\"Task/solutions\":{\"interior\":{\"prosta\":\"unknown\",\"solsta\":\"unknown\",\"barx\":[[1,2,3,4,5]]}}",
       LRX_RES_ERR_JSON_DATA, "\"solutions[interior][barx]\""},
      {b3 + ",\"MatrixStore\":[[3,[0],[0],[1]]],\"bara\":[[0,0,[1,2],[0,0,0]]]", LRX_RES_ERR_JSON_DATA, "\"bara\"", false},
  };
  for (const Case &c : cases) {
    Json t(2, 4);
    const std::string doc = "{\"Task/name\":\"renamed\",\"Task/data\":{" + c.data + "}}";
    EXPECT_EQ(t.read(doc), c.code) << doc << " " << t.lasttext();
    if (c.code) {
      EXPECT_NE(t.lasttext().find(c.text), std::string::npos) << doc << " " << t.lasttext();
      // A failing check leaves the data as it was, with the name already set.
      EXPECT_EQ(t.numvar(), 4) << doc;
      EXPECT_EQ(taskname(t), c.named ? "renamed" : "") << doc;
    } else
      EXPECT_EQ(t.numvar(), 0) << doc;
  }
  // A structural fault leaves even the name alone.
  Json t(0, 4);
  EXPECT_EQ(t.read("{\"Task/name\":\"renamed\",\"Task/data\":{\"var\":3}}"), LRX_RES_ERR_JSON_FORMAT);
  EXPECT_EQ(taskname(t), "");
  EXPECT_EQ(t.numvar(), 4);
}

TEST(LyraxJson, ParametersAndDefaults) {
  Json t;
  ASSERT_EQ(LRX_putcfix(t, 5), 0);
  const std::string doc =
      "{\"Task/parameters\":{\"iparam\":{\"NO_SUCH\":1,\"ANA_SOL_BASIS\":\"OFF\",\"OPTIMIZER\":\"OPTIMIZER_NONSENSE\","
      "\"INTPNT_MAX_ITERATIONS\":12,\"INTPNT_MAX_ITERATIONS\":\"13\"},\"dparam\":{\"NO_SUCH\":1.0,\"INTPNT_TOL_PFEAS\":"
      "1e-9},\"sparam\":{\"NO_SUCH\":\"x\",\"STAT_KEY\":\"\\u00e9\"}},\"Task/data\":{\"var\":{\"bk\":[\"fr\"],"
      "\"bl\":[0],\"bu\":[0]}}}";
  ASSERT_EQ(t.read(doc), 0) << t.lasttext();
  std::vector<int> warnings;
  for (auto &r : t.reports) warnings.push_back(r.first);
  // The order of the warnings shows the order of work: text-valued integer parameters are applied
  // first, so the bad OPTIMIZER value is reported ahead of the unknown integer name that precedes
  // it in the document. Real and string parameters follow.
  EXPECT_EQ(warnings, (std::vector<int>{LRX_RES_WRN_PARAM_STR_VALUE, LRX_RES_WRN_PARAM_NAME_INT,
                                        LRX_RES_WRN_PARAM_NAME_DOU, LRX_RES_WRN_PARAM_NAME_STR}));
  int v = 0;
  LRX_getintparam(t, LRX_IPAR_INTPNT_MAX_ITERATIONS, &v);
  EXPECT_EQ(v, 12);  // the integer-valued entries come last
  LRX_getintparam(t, LRX_IPAR_ANA_SOL_BASIS, &v);
  EXPECT_EQ(v, LRX_OFF);
  double d = 0;
  LRX_getdouparam(t, LRX_DPAR_INTPNT_TOL_PFEAS, &d);
  EXPECT_EQ(d, 1e-9);
  // A document without an objective still sets the constant term to 0.
  double cfix = 1;
  LRX_getcfix(t, &cfix);
  EXPECT_EQ(cfix, 0);
  EXPECT_EQ(t.numvar(), 1);
  // Parameters before the data have the same effect as after it.
  Json u;
  // With the document seen as {P,D}, p is the comma between its two halves. The first substr takes
  // D without the final brace and the second takes P without the opening one, so the result is
  // {D,P}.
  const size_t p = doc.find(",\"Task/data\"");
  const std::string swapped = "{" + doc.substr(p + 1, doc.size() - p - 2) + "," + doc.substr(1, p - 1) + "}";
  ASSERT_EQ(u.read(swapped), 0) << swapped;
  LRX_getintparam(u, LRX_IPAR_INTPNT_MAX_ITERATIONS, &v);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(u.numvar(), 1);
}

// ---------------------------------------------------------------------------
// Round trips.

// Writes a task, reads it back and checks the copy item by item and the
// written text as a fixed point.
void roundtrip(LRXtask_t original, const std::string &what) {
  Json w, back, again;
  const std::string file = w.dir + "/t.jtask";
  ASSERT_EQ(LRX_writedata(original, file.c_str()), 0) << what;
  const std::string first = slurp(file);
  ASSERT_EQ(LRX_readdata(back, file.c_str()), 0) << what << " " << back.lasttext();
  expectsame(original, back, what);
  ASSERT_EQ(LRX_writedata(back, file.c_str()), 0);
  const std::string second = slurp(file);
  // The text compared is written from a task that was itself read from JSON. Digits that the
  // writer cut off the original's values are then already gone, and a further pass must reproduce
  // the text byte for byte.
  ASSERT_EQ(again.read(second), 0);
  EXPECT_EQ(again.write(), second) << what << ": not a fixed point";
  if (!havepython()) return;
  // Python reads it, writes it with white space and shuffled members, and we read that back.
  const std::string pretty = w.dir + "/pretty.json";
  ASSERT_TRUE(oracle("task '" + file + "' '" + pretty + "'")) << what;
  Json fromp;
  // The format is named explicitly because the file's ending is ".json" and not the ".jtask" used
  // elsewhere.
  ASSERT_EQ(LRX_readdataformat(fromp, pretty.c_str(), LRX_DATA_FORMAT_JSON_TASK, LRX_COMPRESS_NONE), 0)
      << fromp.lasttext();
  expectsame(original, fromp, what + " through Python");
  const std::string sol = w.dir + "/t.jsol";
  ASSERT_EQ(LRX_writejsonsol(original, sol.c_str()), 0);
  EXPECT_TRUE(oracle("sol '" + sol + "'")) << what;
}

TEST(LyraxJson, ApiTaskRoundTrip) {
  Json t;
  richtask(t);
  roundtrip(t, "rich task");
  Json empty;
  roundtrip(empty, "empty task");
}

TEST(LyraxJson, SharedProblemsRoundTrip) {
  const std::string base = lyraxtest::shared_data("") + "/";
  if (!lyraxtest::file_exists(base + "netlib")) GTEST_SKIP() << "../shared/data is absent";
  int done = 0;
  for (const char *f : {"netlib/afiro.mps.gz", "netlib/sc50b.mps.gz", "maros/QAFIRO.qps.gz", "maros/HS21.qps.gz",
                        "cblib/exp/bss1.cbf.gz", "cblib/exp/demb782.cbf.gz"}) {
    // A single absent file is passed over so that the others still run, but the count after the
    // loop then fails. Only a wholly absent data directory skips the test.
    if (!lyraxtest::file_exists(base + f)) continue;
    Json t;
    ASSERT_EQ(LRX_readdata(t, (base + f).c_str()), 0) << f << " " << t.lasttext();
    roundtrip(t, f);
    done++;
  }
  EXPECT_EQ(done, 6);
  // A semidefinite problem of SDPLIB, converted to CBF.
  std::string cbf, err;
  ASSERT_TRUE(lyraxtest::sdpa2cbf(base + "sdplib/truss1.dat-s.gz", &cbf, &err)) << err;
  {
    // The converted text is saved in the task's own directory under a ".cbf" name, since the
    // problem is loaded through LRX_readdata like the others.
    Json t;
    spit(t.dir + "/truss1.cbf", cbf);
    ASSERT_EQ(LRX_readdata(t, (t.dir + "/truss1.cbf").c_str()), 0) << t.lasttext();
    roundtrip(t, "truss1");
  }
}

TEST(LyraxJson, HostileArguments) {
  Json t;
  EXPECT_NE(LRX_readjsonstring(nullptr, "{}"), 0);
  EXPECT_NE(LRX_writejsonsol(nullptr, (t.dir + "/x").c_str()), 0);
  EXPECT_EQ(LRX_readjsonstring(t, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_writejsonsol(t, nullptr), LRX_RES_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(LRX_writejsonsol(t, (t.dir + "/no/such/dir/x").c_str()), LRX_RES_ERR_FILE_OPEN);
  // Numbers and sizes at the edges of their ranges.
  EXPECT_EQ(t.read("{\"Task/data\":{\"bara\":[[0,0,[1],[9223372036854775807]]]}}"), LRX_RES_ERR_JSON_DATA);
  EXPECT_EQ(t.read("{\"Task/data\":{\"bara\":[[0,0,[1],[9223372036854775808]]]}}"),
            LRX_RES_ERR_JSON_NUMBER_OVERFLOW);
  EXPECT_EQ(t.read("{\"Task/data\":{\"bara\":[[-2147483648,0,[1],[0]]]}}"), LRX_RES_ERR_JSON_NUMBER_OVERFLOW);
  // A number longer than any buffer of the reader converts whole: 0.1 written with 5000 digits.
  const std::string tenth = "0." + std::string(4990, '0') + "1e4990";
  ASSERT_EQ(t.read("{\"Task/data\":{\"con\":{\"bk\":[\"lo\"],\"bl\":[" + tenth + "],\"bu\":[1]}}}"), 0);
  int bk = 0;
  double bl = 0, bu = 0;
  ASSERT_EQ(LRX_getconbound(t, 0, &bk, &bl, &bu), 0);
  EXPECT_EQ(bl, 0.1);
  // The outermost value must be an object, so the first bracket is enough to refuse this text. The
  // next one puts the brackets in an unknown member, so the skipping code has to go through all of
  // that depth before it finds the text unfinished.
  EXPECT_EQ(t.read(std::string(100000, '[')), LRX_RES_ERR_JSON_FORMAT);
  EXPECT_EQ(t.read("{\"x\":" + std::string(100000, '[')), LRX_RES_ERR_JSON_SYNTAX);
}

// ---------------------------------------------------------------------------
// Out of memory in both directions: 1051 and no leak.

TEST(LyraxJson, OutOfMemory) {
  Json source;
  richtask(source);
  const std::string doc = source.write();
  // Pass 0 reads the document, pass 1 writes the task and pass 2 writes the solutions.
  for (int write = 0; write < 3; write++) {
    bool done = false;
    int64_t steps = 0;
    // Each round builds a new environment and makes one allocation fail, the n-th of the tested
    // call. Once n exceeds the number of allocations the call makes, nothing fails and the sweep
    // is complete; 20000 is only a stop against an endless loop.
    for (int64_t n = 1; n < 20000 && !done; n++, steps++) {
      lyraxtest::FailAlloc fa;
      LRXenv_t env = nullptr;
      LRXtask_t task = nullptr;
      int r = lyraxtest::makeenvfailing(&env, &fa);
      if (!r) r = LRX_maketask(env, 0, 0, &task);
      if (!r) r = LRX_putintparam(task, LRX_IPAR_LOG, 0);
      // The writing passes need a filled task first. This load runs before fail_at is set, so it
      // must succeed.
      if (!r && write) r = LRX_readjsonstring(task, doc.c_str());
      ASSERT_EQ(r, 0);
      // Counting from the allocations already made keeps the setup out of the sweep: if it used
      // 40, then n = 3 picks the 43rd.
      fa.fail_at = fa.count + n;
      r = write == 2   ? LRX_writejsonsol(task, (source.dir + "/oom.jsol").c_str())
          : write == 1 ? LRX_writedata(task, (source.dir + "/oom.jtask").c_str())
                       : LRX_readjsonstring(task, doc.c_str());
      // If the allocator never had to fail, the call ran undisturbed and must return 0. In every
      // other round it must report lack of space.
      done = !fa.failed;
      if (done)
        EXPECT_EQ(r, 0);
      else
        EXPECT_EQ(r, LRX_RES_ERR_SPACE) << (write ? "write " : "read ") << n;
      if (task) LRX_deletetask(&task);
      if (env) LRX_deleteenv(&env);
      // Checked after both the task and the environment are deleted, so any block still live was
      // lost on the error path of this round.
      EXPECT_EQ(fa.live, 0) << n;
    }
    EXPECT_TRUE(done);
    // A sweep that ended after a handful of rounds would mean the failing allocator was hardly
    // reached, and the test would prove little. Reading allocates far more than writing, hence the
    // different limits.
    EXPECT_GT(steps, write ? 5 : 100) << write;
  }
}

}  // namespace
