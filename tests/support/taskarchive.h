// Task archives in tests: members decoded by Python's tarfile (an oracle
// independent of the library's tar code), archives built by hand from member
// lists, array members built from their fields, and a whole task dumped as
// text (doubles as their bits) for item-by-item comparison.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "support/testsupport.h"

namespace lyraxtest {

struct TarMember {
  std::string name, data, uname, gname;
  int mode = 0, uid = 0, gid = 0;
  char type = 0;
};

// The members of a tar file as Python's tarfile reads them.
inline std::vector<TarMember> pyuntar(const std::string &path) {
  // One line per member with its fields in hex, so that blanks and line ends in names or data
  // cannot split a field; "-" stands for an empty one, which sscanf would otherwise skip over. The
  // mode 'r:' accepts uncompressed archives only.
  static const char *script =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:') as t:\n"
      "    for m in t.getmembers():\n"
      "        d = t.extractfile(m).read() if m.isfile() else b''\n"
      "        print(m.name.encode().hex(), m.mode, m.uid, m.gid, m.uname.encode().hex() or '-',\n"
      "              m.gname.encode().hex() or '-', m.type.hex(), d.hex() or '-')\n";
  const std::string dir = temp_dir("pyuntar");
  spit(dir + "/untar.py", script);
  std::vector<TarMember> out;
  // Python's error output joins the same stream, so a traceback turns up as lines that do not
  // parse and are reported as test failures.
  FILE *p = popen(("/usr/bin/python3 '" + dir + "/untar.py' '" + path + "' 2>&1").c_str(), "r");
  if (!p) return out;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  // Two digits make a byte: "6162" becomes "ab", and "-" the empty string.
  auto unhex = [](const std::string &h) {
    std::string s;
    if (h == "-") return s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back((char)std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(pos, e - pos);
    pos = e + 1;
    // Room for 256 bytes as hex digits and the terminator; the widths in the sscanf format match
    // these sizes and must change with them.
    char name[256 * 2 + 1], uname[80], gname[80], type[8];
    TarMember m;
    // As long as the whole line, because the last %s has no width.
    std::vector<char> data(line.size() + 1);
    if (sscanf(line.c_str(), "%512s %d %d %d %79s %79s %7s %s", name, &m.mode, &m.uid, &m.gid, uname, gname, type,
               data.data()) != 8) {
      ADD_FAILURE() << "python tarfile: " << line;
      continue;
    }
    m.name = unhex(name);
    m.uname = unhex(uname);
    m.gname = unhex(gname);
    m.type = unhex(type)[0];
    m.data = unhex(data.data());
    out.push_back(m);
  }
  std::filesystem::remove_all(dir);
  return out;
}

// The first member of that name, or nullptr. The pointer goes into ms and is valid only as long as
// that vector lives unchanged.
inline const TarMember *findmember(const std::vector<TarMember> &ms, const std::string &name) {
  for (const TarMember &m : ms)
    if (m.name == name) return &m;
  return nullptr;
}

// The fields of an array member's 40-byte header and its arrays.
struct ArrayHead {
  std::string magic;
  int layout = 0, reserved = 0, etype = 0, itype = 0;
  int64_t e1 = 0, e2 = 0, e3 = 0;
  int32_t e4 = 0, reservedword = 0;
};

// Input shorter than the header gives the default fields with an empty magic, so a test sees a
// mismatch instead of a read past the end. The numbers are copied with memcpy in the byte order of
// the host, as arraymember writes them.
inline ArrayHead arrayhead(const std::string &d) {
  ArrayHead h;
  if (d.size() < 40) return h;
  h.magic = d.substr(0, 4);
  h.layout = (unsigned char)d[4];
  h.reserved = (unsigned char)d[5];
  h.etype = (unsigned char)d[6];
  h.itype = (unsigned char)d[7];
  memcpy(&h.e1, d.data() + 8, 8);
  memcpy(&h.e2, d.data() + 16, 8);
  memcpy(&h.e3, d.data() + 24, 8);
  memcpy(&h.e4, d.data() + 32, 4);
  memcpy(&h.reservedword, d.data() + 36, 4);
  return h;
}

// count values of type T at byte offset off of the member's data.
template <class T>
std::vector<T> values(const std::string &d, size_t off, size_t count) {
  // The result has count items in every case, and they stay zero when the range does not fit: two
  // doubles at offset 40 of a 48-byte member would end at 56, so both are 0.
  std::vector<T> v(count);
  if (off + count * sizeof(T) <= d.size() && count) memcpy(v.data(), d.data() + off, count * sizeof(T));
  return v;
}

// Bytes of values.
template <class T>
std::string bytes(const std::vector<T> &v) {
  // The raw memory of the items, so T has to be a plain number type; values reads the same bytes
  // back.
  return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
}

// An array member's bytes: the header, then the arrays as given.
inline std::string arraymember(int layout, int etype, int itype, int64_t e1, int64_t e2, int64_t e3, int32_t e4,
                               const std::string &arrays) {
  // Starts as 40 zero bytes; byte 5 and the word at 36, which arrayhead returns as reserved and
  // reservedword, are left at zero. The offsets have to agree with arrayhead.
  std::string h(40, '\0');
  memcpy(&h[0], "LRXM", 4);
  h[4] = (char)layout;
  h[6] = (char)etype;
  h[7] = (char)itype;
  memcpy(&h[8], &e1, 8);
  memcpy(&h[16], &e2, 8);
  memcpy(&h[24], &e3, 8);
  memcpy(&h[32], &e4, 4);
  return h + arrays;
}

// A tar archive built by hand: ustar headers (with the "ustar " magic the
// library writes), the data padded to 512 bytes, two end blocks.
inline std::string maketar(const std::vector<std::pair<std::string, std::string>> &members) {
  std::string out;
  for (const auto &m : members) {
    // Zeroed for each member, so unused fields and the ends of short strings are NUL. A name is
    // cut at 99 characters.
    char h[512] = {};
    snprintf(h, 100, "%s", m.first.c_str());
    snprintf(h + 100, 8, "%07o", 0600);
    snprintf(h + 108, 8, "%07o", 1001);
    snprintf(h + 116, 8, "%07o", 1001);
    // Tar numbers are octal text: 600 bytes are written as 00000001130.
    snprintf(h + 124, 12, "%011llo", (unsigned long long)m.second.size());
    snprintf(h + 136, 12, "%011o", 1700000000);
    h[156] = '0';
    memcpy(h + 257, "ustar ", 6);
    memcpy(h + 263, "00", 2);
    snprintf(h + 265, 32, "lyrax");
    snprintf(h + 297, 32, "lyrax");
    // The checksum counts its own field as eight blanks, so they are set before the sum and
    // overwritten after it. The last write puts six digits and a NUL, which leaves the eighth byte
    // blank as tar has it.
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; i++) sum += (unsigned char)h[i];
    snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out += m.second;
    // The outer remainder makes the padding 0 for a size that is a multiple of 512; 600 bytes get
    // 424.
    out.append((512 - m.second.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

// ---------------------------------------------------------------------------
// A whole task as text: every item a line, doubles as their bits.

inline std::string bits(double v) {
  // The bit pattern tells 0.0 from -0.0 and shows a change in the last place that printed decimals
  // could hide: 1.0 gives 3ff0000000000000.
  uint64_t b;
  memcpy(&b, &v, 8);
  char s[20];
  snprintf(s, sizeof s, "%016llx", (unsigned long long)b);
  return s;
}

struct Dump {
  // Grows by whole lines, each starting with its label, so that two dumps can be compared as
  // strings or line by line.
  std::string s;
  void line(const std::string &t) { s += t + "\n"; }
  template <class T>
  void ints(const char *what, const std::vector<T> &v) {
    std::string t = what;
    for (T x : v) t += " " + std::to_string(x);
    line(t);
  }
  void reals(const char *what, const std::vector<double> &v) {
    std::string t = what;
    for (double x : v) t += " " + bits(x);
    line(t);
  }
};

// kind picks the getter: 0 variable, 1 constraint, 2 cone, 3 semidefinite variable. The length is
// asked first; the buffer has one character more for the terminator, which the final resize
// removes.
inline std::string namestr(LRXtask_t t, int kind, int i) {
  int len = 0;
  if (kind == 0) LRX_getvarnamelen(t, i, &len);
  if (kind == 1) LRX_getconnamelen(t, i, &len);
  if (kind == 2) LRX_getconenamelen(t, i, &len);
  if (kind == 3) LRX_getbarvarnamelen(t, i, &len);
  std::string s(len + 1, '\0');
  if (kind == 0) LRX_getvarname(t, i, len + 1, s.data());
  if (kind == 1) LRX_getconname(t, i, len + 1, s.data());
  if (kind == 2) LRX_getconename(t, i, len + 1, s.data());
  if (kind == 3) LRX_getbarvarname(t, i, len + 1, s.data());
  s.resize(len);
  return s;
}

// Walks the task through its public getters in a fixed order, so equal contents give equal text.
// The two flags leave out parameters or solutions where a comparison is not about them. The
// getters' answers are not looked at; the variables they fill start at zero, so the text does not
// depend on leftover memory.
inline std::string dumptask(LRXtask_t t, bool params = true, bool solutions = true) {
  Dump d;
  int n = 0, m = 0, nc = 0, nb = 0, sense = 0;
  int64_t anz = 0, ns = 0;
  LRX_getnumvar(t, &n);
  LRX_getnumcon(t, &m);
  LRX_getnumcone(t, &nc);
  LRX_getnumbarvar(t, &nb);
  LRX_getnumanz64(t, &anz);
  LRX_getnumsymmat(t, &ns);
  LRX_getobjsense(t, &sense);
  // The counts come first: they size the loops below and show a difference in dimensions at the
  // top of the text.
  d.line("counts " + std::to_string(n) + " " + std::to_string(m) + " " + std::to_string(nc) + " " +
         std::to_string(nb) + " " + std::to_string(anz) + " " + std::to_string(ns) + " sense " + std::to_string(sense));
  int tl = 0, ol = 0;
  LRX_gettasknamelen(t, &tl);
  LRX_getobjnamelen(t, &ol);
  std::string tn(tl + 1, '\0'), on(ol + 1, '\0');
  LRX_gettaskname(t, tl + 1, tn.data());
  LRX_getobjname(t, ol + 1, on.data());
  d.line("taskname " + tn.substr(0, tl) + " objname " + on.substr(0, ol));
  double tol = 0, cfix = 0;
  LRX_getatruncatetol(t, &tol);
  LRX_getcfix(t, &cfix);
  d.reals("tol cfix", {tol, cfix});
  std::vector<double> c(n);
  LRX_getc(t, c.data());
  d.reals("c", c);
  for (int j = 0; j < n; j++) {
    int bk = 0, type = 0;
    double bl = 0, bu = 0;
    LRX_getvarbound(t, j, &bk, &bl, &bu);
    LRX_getvartype(t, j, &type);
    int nz = 0;
    // The number of non-zeros is asked first because sub and val must be large enough before the
    // column is fetched.
    LRX_getacolnumnz(t, j, &nz);
    std::vector<int> sub(nz);
    std::vector<double> val(nz);
    LRX_getacol(t, j, &nz, sub.data(), val.data());
    d.line("var " + std::to_string(j) + " [" + namestr(t, 0, j) + "] " + std::to_string(bk) + " " + bits(bl) + " " +
           bits(bu) + " type " + std::to_string(type));
    d.ints("  col", sub);
    d.reals("  val", val);
  }
  for (int i = 0; i < m; i++) {
    int bk = 0;
    double bl = 0, bu = 0;
    LRX_getconbound(t, i, &bk, &bl, &bu);
    d.line("con " + std::to_string(i) + " [" + namestr(t, 1, i) + "] " + std::to_string(bk) + " " + bits(bl) + " " +
           bits(bu));
    int64_t q = 0;
    LRX_getnumqconknz64(t, i, &q);
    // A constraint without quadratic terms adds no lines at all.
    if (q) {
      std::vector<int> qi(q), qj(q);
      std::vector<double> qv(q);
      int64_t surp = q, got = 0;
      LRX_getqconk64(t, i, q, &surp, &got, qi.data(), qj.data(), qv.data());
      d.ints("  qi", qi);
      d.ints("  qj", qj);
      d.reals("  qv", qv);
    }
  }
  int64_t q = 0;
  LRX_getnumqobjnz64(t, &q);
  if (q) {
    std::vector<int> qi(q), qj(q);
    std::vector<double> qv(q);
    int64_t surp = q, got = 0;
    LRX_getqobj64(t, q, &surp, &got, qi.data(), qj.data(), qv.data());
    d.ints("qobj i", qi);
    d.ints("qobj j", qj);
    d.reals("qobj v", qv);
  }
  for (int k = 0; k < nc; k++) {
    int ct = 0, nm = 0;
    double par = 0;
    // Asked for the number of members, so that mem has its size before LRX_getcone fills it.
    LRX_getconeinfo(t, k, &ct, &par, &nm);
    std::vector<int> mem(nm);
    LRX_getcone(t, k, &ct, &par, &nm, mem.data());
    d.line("cone " + std::to_string(k) + " [" + namestr(t, 2, k) + "] " + std::to_string(ct) + " " + bits(par));
    d.ints("  mem", mem);
  }
  for (int64_t i = 0; i < ns; i++) {
    int dim = 0, type = 0;
    int64_t nz = 0;
    LRX_getsymmatinfo(t, i, &dim, &nz, &type);
    std::vector<int> si(nz), sj(nz);
    std::vector<double> sv(nz);
    LRX_getsparsesymmat(t, i, nz, si.data(), sj.data(), sv.data());
    d.line("symmat " + std::to_string(i) + " " + std::to_string(dim) + " " + std::to_string(type));
    d.ints("  i", si);
    d.ints("  j", sj);
    d.reals("  v", sv);
  }
  for (int j = 0; j < nb; j++) {
    int dim = 0;
    LRX_getdimbarvarj(t, j, &dim);
    d.line("barvar " + std::to_string(j) + " [" + namestr(t, 3, j) + "] " + std::to_string(dim));
  }
  // Two passes over the same steps, first the objective's entries (barc), then the constraints'
  // (bara). Each fetches the list of index positions, then for each position the number of terms
  // and the terms themselves.
  for (int bara = 0; bara < 2 && nb > 0; bara++) {
    int64_t e = 0;
    if (bara)
      LRX_getnumbaranz(t, &e);
    else
      LRX_getnumbarcnz(t, &e);
    std::vector<int64_t> idx(e);
    int64_t got = 0;
    if (bara)
      LRX_getbarasparsity(t, e, &got, idx.data());
    else
      LRX_getbarcsparsity(t, e, &got, idx.data());
    for (int64_t k = 0; k < got; k++) {
      int64_t num = 0;
      // An objective entry has no row, so i stays 0 and a line reads "barc 0 j".
      int i = 0, j = 0;
      if (bara)
        LRX_getbaraidxinfo(t, idx[k], &num);
      else
        LRX_getbarcidxinfo(t, idx[k], &num);
      std::vector<int64_t> sub(num);
      std::vector<double> w(num);
      if (bara)
        LRX_getbaraidx(t, idx[k], num, &i, &j, &num, sub.data(), w.data());
      else
        LRX_getbarcidx(t, idx[k], num, &j, &num, sub.data(), w.data());
      d.line(std::string(bara ? "bara " : "barc ") + std::to_string(i) + " " + std::to_string(j));
      d.ints("  sub", sub);
      d.reals("  w", w);
    }
  }
  if (solutions) {
    for (int sol : {LRX_SOL_BAS, LRX_SOL_ITR, LRX_SOL_ITG}) {
      int def = 0;
      LRX_solutiondef(t, sol, &def);
      d.line("solution " + std::to_string(sol) + " " + std::to_string(def));
      // An undefined solution leaves just its line with the flag 0, so a solution that got lost
      // still shows as a difference.
      if (!def) continue;
      std::vector<int> skc(m), skx(n), skn(nc);
      std::vector<double> xc(m), xx(n), y(m), slc(m), suc(m), slx(n), sux(n), snx(n);
      int ps = 0, ss = 0;
      LRX_getsolution(t, sol, &ps, &ss, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(), y.data(),
                      slc.data(), suc.data(), slx.data(), sux.data(), snx.data());
      d.ints("  skc", skc);
      d.ints("  skx", skx);
      d.ints("  skn", skn);
      // All eight vectors carry the same label and are told apart by their order alone, so a new
      // one should not be put between them without need.
      for (auto *v : {&xc, &xx, &y, &slc, &suc, &slx, &sux, &snx}) d.reals("  v", *v);
      // The matrix values are read for the interior-point solution only, with the length of each
      // taken from the task.
      if (sol == LRX_SOL_ITR)
        for (int j = 0; j < nb; j++) {
          int64_t len = 0;
          LRX_getlenbarvarj(t, j, &len);
          std::vector<double> bx(len), bs(len);
          LRX_getbarxj(t, sol, j, bx.data());
          LRX_getbarsj(t, sol, j, bs.data());
          d.reals("  barx", bx);
          d.reals("  bars", bs);
        }
    }
  }
  if (params) {
    for (int i = 0; i < LYRAX_NUM_IPAR; i++) {
      int v = 0;
      LRX_getintparam(t, i, &v);
      // This one parameter is read but left out of the text, so tasks that differ only in it
      // compare as equal.
      if (i != LRX_IPAR_LOG_LOCAL_INFO) d.line("ipar " + std::to_string(i) + " " + std::to_string(v));
    }
    for (int i = 0; i < LYRAX_NUM_DPAR; i++) {
      double v = 0;
      LRX_getdouparam(t, i, &v);
      d.line("dpar " + std::to_string(i) + " " + bits(v));
    }
    for (int i = 0; i < LYRAX_NUM_SPAR; i++) {
      int len = 0;
      LRX_getstrparamlen(t, i, &len);
      // The length excludes the terminator, hence one more character here and the cut to len when
      // it is printed.
      std::string v(len + 1, '\0');
      LRX_getstrparam(t, i, len + 1, &len, v.data());
      d.line("spar " + std::to_string(i) + " [" + v.substr(0, len) + "]");
    }
  }
  return d.s;
}

// Out of memory at each allocation of op in turn, on a task of a failing
// allocator that prepare filled (it must answer 0): op answers 1051, or 0 with
// a result that whole(task) accepts (a retried allocation made it good), and
// no block is left once the task and its environment are deleted.
template <class Prepare, class Op, class Whole>
void oomsweep(Prepare prepare, Op op, Whole whole) {
  // Every round builds a new environment and task, so that no state of a failed run reaches the
  // next. The sweep ends with the first round in which op finishes before its n-th allocation.
  bool done = false;
  for (int64_t n = 1; n < 5000 && !done; n++) {
    FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    // The allocator is handed over at creation, so the set-up's memory is counted by fa as well
    // and takes part in the final balance.
    int r = LRX_makeenvalloc(&env, &fa, failalloc_malloc, failalloc_calloc, failalloc_realloc, failalloc_free, nullptr);
    if (!r) r = LRX_maketask(env, 0, 0, &task);
    if (!r) r = prepare(task);
    // A fatal assertion returns from the function, which gtest allows only in functions returning
    // void.
    ASSERT_EQ(r, 0);
    // Counted from what the set-up has already allocated, so only op is hit: with fa.count at 40,
    // round 3 sets 43.
    fa.fail_at = fa.count + n;
    r = op(task);
    done = !fa.failed;
    // An answer of 0 is checked in rounds with a failed allocation too: op may recover from one,
    // but then its result must be complete.
    if (r == 0)
      whole(task, n);
    else
      EXPECT_EQ(r, LRX_RES_ERR_SPACE) << n;
    if (task) LRX_deletetask(&task);
    if (env) LRX_deleteenv(&env);
    // Read after both deletions, the task before its environment; a block still counted here was
    // leaked by op or by its error path.
    EXPECT_EQ(fa.live, 0) << n;
  }
  // Fails when 4999 rounds were not enough to get op through without a failing allocation.
  EXPECT_TRUE(done);
}

}  // namespace lyraxtest
