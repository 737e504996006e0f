// The solver-result reader: archives made by the library's own writer, read
// back into a task after its solutions were deleted, and the same archives
// edited member by member (a foreign task, short value members, unknown and
// repeated item names, early ends, misplaced members), with nothing written
// to standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "cpub/tarfile.h"
#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxrtask.h"
#include "support/infodump.h"
#include "support/taskarchive.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// min x0 + 2 x1 + 3 x2, x0 + x1 + x2 >= 1, x0 - x1 <= 0.5, x >= 0.
void smalllp(LRXtask_t t, int extravars = 0) {
  // The optimum is x0 = 0.75, x1 = 0.25, x2 = 0 with objective 1.25, where both rows are tight.
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 3 + extravars), 0);
  const double c[3] = {1, 2, 3};
  for (int j = 0; j < 3 + extravars; j++) {
    // Variables beyond the third get cost 1 and no entry in either row, so they change the task's
    // dimension but not the LP's optimal value.
    ASSERT_EQ(LRX_putcj(t, j, j < 3 ? c[j] : 1.0), 0);
    ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_LO, 0, 1e30), 0);
  }
  const int sub0[3] = {0, 1, 2}, sub1[2] = {0, 1};
  const double v0[3] = {1, 1, 1}, v1[2] = {1, -1};
  ASSERT_EQ(LRX_putarow(t, 0, 3, sub0, v0), 0);
  ASSERT_EQ(LRX_putarow(t, 1, 2, sub1, v1), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 1, 1e30), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_UP, -1e30, 0.5), 0);
}

// A memory stream for the tar reader.
struct Mem {
  std::string bytes;
  // Offset of the next unread byte. It never passes bytes.size(), which keeps the subtraction in
  // memread from wrapping.
  size_t pos = 0;
};
uint64_t memread(void *h, void *buf, uint64_t n) {
  Mem *m = static_cast<Mem *>(h);
  // A request past the end is cut to what is left, so an exhausted stream returns 0.
  const uint64_t k = std::min<uint64_t>(n, m->bytes.size() - m->pos);
  memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += k;
  return k;
}

// Reads a whole archive held in memory into t and returns the reader's code. A stream or tar
// object that can't be created is reported as LRX_RES_ERR_SPACE, the code expected of the reader
// itself when memory runs out, so callers treat both alike.
int readresult(LRXtask_t t, const std::string &archive) {
  Mem m{archive};
  stream *s = stream_create(t->sys, 512, &m, memread, nullptr);
  tarfile *tar = s ? tarfile_create(t->sys, s) : nullptr;
  const int r = tar ? lyraxrtask_readsolverresult(t, 0, tar) : LRX_RES_ERR_SPACE;
  // The tar object reads through the stream, and the stream through m, so they are released in
  // that order. Both calls are also reached with null after a failed creation.
  tarfile_close(tar);
  stream_free(s);
  return r;
}

int numdefined(LRXtask_t t) {
  int n = 0;
  for (int sol : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) {
    // Starting from 0 means a query that leaves d unwritten counts as no solution.
    int d = 0;
    LRX_solutiondef(t, sol, &d);
    n += d;
  }
  return n;
}

// Everything written to file descriptor 1 while it lives.
struct StdoutCapture {
  std::string path = lyraxtest::temp_dir("stdout") + "/out";
  int saved = -1;
  StdoutCapture() {
    // Text buffered before the capture must go to the real standard output, not into the file.
    fflush(stdout);
    saved = dup(1);
    FILE *f = fopen(path.c_str(), "w");
    dup2(fileno(f), 1);
    // Closes only the file's own descriptor; descriptor 1 is a duplicate and still refers to the
    // file.
    fclose(f);
  }
  // Ends the capture and returns its text. Call it once, since it closes the saved descriptor. The
  // flush must come before descriptor 1 is restored, or text still buffered would miss the file.
  std::string end() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return lyraxtest::slurp(path);
  }
};

// Solves the small LP, writes its result archive and unpacks it into members in archive order.
// Tests edit a copy of that list and pack it again, while t keeps the solved task for comparison.
struct Solved {
  lyraxtest::TestTask t;
  std::string dir = lyraxtest::temp_dir("solres");
  // Initialised from dir, so it has to be declared after it.
  std::string path = dir + "/r.trs";
  Members members;
  Solved() {
    smalllp(t);
    EXPECT_EQ(LRX_optimize(t), 0);
    EXPECT_EQ(LRX_writetasksolverresult_file(t, path.c_str()), 0);
    for (const auto &m : lyraxtest::pyuntar(path)) members.push_back({m.name, m.data});
  }
  ~Solved() { std::filesystem::remove_all(dir); }
};

TEST(SolverResult, RoundTripThroughAFile) {
  Solved s;
  ASSERT_GE(s.members.size(), 8u);
  // Both dumps are taken while the solutions still exist; after the deletion below, only the
  // archive can bring the task back to this state.
  const std::string items = lyraxtest::infodump(s.t), task = lyraxtest::dumptask(s.t);
  int prosta = -1, solsta = -1;
  ASSERT_EQ(LRX_getsolsta(s.t, LRX_SOL_ITR, &solsta), 0);
  ASSERT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
  for (int sol : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) LRX_deletesolution(s.t, sol);
  ASSERT_EQ(numdefined(s.t), 0);
  // Items the archive names are overwritten.
  lyraxinfo_putdinf(s.t, LRX_DINF_INTPNT_PRIMAL_OBJ, 99);
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(s.t.task->sys, s.path.c_str(), 0, 1, 0, 0, LRX_COMPRESS_NONE, 0, &f, &status);
  ASSERT_NE(f, nullptr);
  // Started after the last assertion that could leave the test early, so descriptor 1 is not left
  // redirected.
  StdoutCapture out;
  EXPECT_EQ(lyraxrtask_readsolverresultfile(s.t, 0, f), 0);
  EXPECT_EQ(out.end(), "");
  sysfile_close(&f);
  EXPECT_EQ(lyraxtest::infodump(s.t), items);
  EXPECT_EQ(lyraxtest::dumptask(s.t), task);
  ASSERT_EQ(LRX_getprosta(s.t, LRX_SOL_ITR, &prosta), 0);
  EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
}

// Gives the first member of that name, or end() if there is none; callers that dereference the
// result need the member to be present.
Members::iterator find(Members &ms, const std::string &name) {
  return std::find_if(ms.begin(), ms.end(), [&](const auto &m) { return m.first == name; });
}

// The names of a names member, one per line.
std::vector<std::string> names(const std::string &text) {
  std::vector<std::string> out;
  size_t p = 0;
  // Only text closed by a line feed counts as a name: "A\nB" yields just "A".
  for (size_t e; (e = text.find('\n', p)) != std::string::npos; p = e + 1) out.push_back(text.substr(p, e - p));
  return out;
}
std::string join(const std::vector<std::string> &ns) {
  std::string s;
  for (const auto &n : ns) s += n + "\n";
  return s;
}
// Values are taken from byte 40 on, 8 bytes each, so a 64-byte member holds (64 - 40) / 8 = 3. A
// member under 40 bytes would make the unsigned subtraction wrap.
std::vector<double> doubles(const std::string &member) {
  return lyraxtest::values<double>(member, 40, (member.size() - 40) / 8);
}
std::string doublemember(const std::vector<double> &v) {
  return lyraxtest::arraymember(8, 9, 3, 1, (int64_t)v.size(), 0, 0, lyraxtest::bytes(v));
}

TEST(SolverResult, EditedArchives) {
  Solved s;
  ASSERT_NE(find(s.members, "Task/information/doubleitems"), s.members.end());
  const std::vector<std::string> dnames = names(find(s.members, "Task/information/doubleitems")->second);
  const std::vector<double> dvalues = doubles(find(s.members, "Task/information/double")->second);
  ASSERT_EQ(dnames.size(), dvalues.size());
  // The later edit changes the first and last names and relies on the second, which must be three
  // different positions.
  ASSERT_GE(dnames.size(), 3u);
  int32_t item0 = -1, item1 = -1;
  ASSERT_TRUE(constnames_nametodinf(dnames[0].c_str(), &item0));
  ASSERT_TRUE(constnames_nametodinf(dnames[1].c_str(), &item1));

  struct Case {
    const char *what;
    std::function<void(Members &)> edit;
    int extravars;
    int code;
    // Whether the second double item holds the archive's value afterwards. This can be true even
    // when the read fails.
    bool itemsstored;
    int solutions;
  };
  const std::vector<Case> cases = {
      // The solved LP holds its interior and its basic solution.
      {"as written", [](Members &) {}, 0, 0, true, 2},
      {"a task with one variable more", [](Members &) {}, 1, LRX_RES_ERR_TASK_INCOMPATIBLE, false, 0},
      {"double one value short",
       [&](Members &ms) {
         // The member is rebuilt with a matching count, so it is well formed by itself and
         // disagrees only with the number of names.
         std::vector<double> v = dvalues;
         v.pop_back();
         find(ms, "Task/information/double")->second = doublemember(v);
       },
       0, LRX_RES_ERR_TASK_INVALID, false, 0},
      {"ends after long",
       [](Members &ms) { ms.erase(find(ms, "Task/information/long") + 1, ms.end()); }, 0, 0, true, 0},
      {"Task/data/c after INFO",
       [](Members &ms) { ms.insert(ms.begin() + 1, {"Task/data/c", lyraxtest::arraymember(1, 9, 3, 3, 0, 0, 0, "")}); },
       0, LRX_RES_ERR_TASK_INVALID, false, 0},
      {"Task/data/c after the items",
       [](Members &ms) {
         // Same stray member as in the case before, but placed behind the items: the read fails
         // again, yet the items were already stored.
         ms.insert(find(ms, "Task/information/long") + 1, {"Task/data/c", lyraxtest::arraymember(1, 9, 3, 3, 0, 0, 0, "")});
       },
       0, LRX_RES_ERR_TASK_INVALID, true, 0},
      {"intitems missing",
       [](Members &ms) { ms.erase(find(ms, "Task/information/intitems")); }, 0, LRX_RES_ERR_TASK_INVALID, false, 0},
      {"a last name without its line feed",
       [&](Members &ms) {
         // Counting this unfinished name would give one name more than there are values; the
         // expected success shows it is dropped.
         std::string t = find(ms, "Task/information/doubleitems")->second;
         find(ms, "Task/information/doubleitems")->second = t + "INTPNT_PRIMAL_OBJ";
       },
       0, 0, true, 2},
      {"no member at all", [](Members &ms) { ms.clear(); }, 0, LRX_RES_ERR_TASK_INCOMPATIBLE, false, 0},
      {"a truncation tolerance the task refuses",
       [](Members &ms) {
         std::string &info = find(ms, "Task/INFO")->second;
         // 18 is the length of the replaced text, and the new text is equally long, so the size of
         // INFO stays the same.
         info.replace(info.find("atruncatetol=1e-12"), 18, "atruncatetol=1e-20");
       },
       0, LRX_RES_ERR_TOO_SMALL_A_TRUNCATION_VALUE, false, 0},
  };
  StdoutCapture out;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Members ms = s.members;
    k.edit(ms);
    lyraxtest::TestTask r;
    smalllp(r, k.extravars);
    // A marker that survives if the reader stops before storing the items.
    lyraxinfo_putdinf(r, item1, -7.0);
    EXPECT_EQ(readresult(r, lyraxtest::maketar(ms)), k.code);
    EXPECT_EQ(lyraxinfo_getdinf(r, item1) == dvalues[1], k.itemsstored);
    EXPECT_EQ(numdefined(r), k.solutions);
  }
  EXPECT_EQ(out.end(), "");

  // An unknown name is ignored and a name listed twice keeps the later value.
  Members ms = s.members;
  std::vector<std::string> ns = dnames;
  std::vector<double> vs = dvalues;
  ns[0] = "NO_SUCH_ITEM";
  // The second name now stands at positions 1 and last, with different values, so the result shows
  // which one wins.
  ns.back() = dnames[1];
  vs.back() = 12345.5;
  find(ms, "Task/information/doubleitems")->second = join(ns);
  find(ms, "Task/information/double")->second = doublemember(vs);
  lyraxtest::TestTask r;
  smalllp(r);
  lyraxinfo_putdinf(r, item0, -7.0);
  EXPECT_EQ(readresult(r, lyraxtest::maketar(ms)), 0);
  EXPECT_EQ(lyraxinfo_getdinf(r, item0), -7.0);
  EXPECT_EQ(lyraxinfo_getdinf(r, item1), 12345.5);
  // Makes an exception for an archived value of -7, where a stored item would look the same as an
  // untouched one.
  EXPECT_EQ(lyraxinfo_getdinf(r, item0) != dvalues[0] || dvalues[0] == -7.0, true);
}

TEST(SolverResult, NullArchiveAndOutOfMemory) {
  Solved s;
  lyraxtest::TestTask r;
  smalllp(r);
  EXPECT_EQ(lyraxrtask_readsolverresult(r, 0, nullptr), LRX_RES_ERR_SPACE);
  // Packed once, outside the sweep, so that its allocations are not among those made to fail.
  const std::string archive = lyraxtest::maketar(s.members);
  // Out of memory at every allocation of the reader: 1051 or the whole result.
  // (The check of a whole result allocates nothing: the failure may still be armed.)
  const std::string want = lyraxtest::infodump(s.t);
  lyraxtest::oomsweep(
      [](LRXtask_t t) {
        smalllp(t);
        return LRX_commitchanges(t);
      },
      [&](LRXtask_t t) { return readresult(t, archive); },
      [&](LRXtask_t t, int64_t n) {
        EXPECT_EQ(lyraxtest::infodump(t), want) << n;
        EXPECT_EQ(numdefined(t), 2) << n;  // the interior and the basic solution
      });
}

}  // namespace
