// The task archive reader: hand-made archives (the summary, the parameter
// members, the data and solution members and their codes), the parameters
// a file never sets, sizes that do not match their headers, round trips of
// API tasks and of the shared problem sets, and the out-of-memory sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrtask.h"
#include "support/taskarchive.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::arraymember;
using lyraxtest::bytes;
using lyraxtest::dumptask;
using lyraxtest::maketar;
using Members = std::vector<std::pair<std::string, std::string>>;

// The baseline summary: three variables, two constraints and nothing else. Tests edit it as text,
// so a key with an empty value, such as "taskname=", gets its value when that very text is
// replaced by a longer one.
const std::string kInfo =
    "lyraxver=1.0.0.0\ntaskname=\nnumvar=3\nnumcon=2\nnumcone=0\nnumbarvar=0\nnumanz=0\nnumqnz=0\nnumsymmat=0\n"
    "atruncatetol=1e-12\nobjsense=MIN\nobjname=\n";

// One task and its own temporary directory. Reads go into the same task again and again, and
// nothing here clears the reports or the parameters in between, so a later check in a test may
// rest on what an earlier read left behind.
struct Reader : lyraxtest::TestTask {
  std::string dir = lyraxtest::temp_dir("rtask");
  ~Reader() { std::filesystem::remove_all(dir); }
  // The archive is written to a.task whatever name says; name only picks the path that is then
  // read. The return value is the reader's code, so refusals can be compared directly.
  int read(const Members &ms, const std::string &name = "/a.task") {
    spit(ms);
    return LRX_readtask(task, (dir + name).c_str());
  }
  void spit(const Members &ms) { lyraxtest::spit(dir + "/a.task", maketar(ms)); }
  // The getter's own code is not looked at. The start value of -1 is no possible count, so a
  // failed call cannot pass for an empty task.
  int numvar() {
    int n = -1;
    LRX_getnumvar(task, &n);
    return n;
  }
  int numcon() {
    int m = -1;
    LRX_getnumcon(task, &m);
    return m;
  }
  // Looks through the reports gathered since the task was made or the list was last cleared. The
  // code must be equal, while the text may stand anywhere in the message; the empty default is
  // found in any string, so then the code alone decides.
  bool reported(int code, const std::string &text = "") const {
    for (const auto &r : reports)
      if (r.first == code && r.second.find(text) != std::string::npos) return true;
    return false;
  }
};

// Changes the first occurrence only. A text that is not there fails the test but still returns the
// string unchanged, because the fatal ASSERT forms cannot be used in a function that returns a
// value. Without that check a mistyped case would quietly read the unedited summary.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
  const size_t p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// The members of a written archive, to be edited.
Members written(LRXtask_t task, const std::string &dir) {
  const std::string path = dir + "/w.task";
  EXPECT_EQ(LRX_writetask(task, path.c_str()), 0);
  Members out;
  // Keeps the order in which the members come out. The order matters to the reader, and the tests
  // insert new members relative to existing ones.
  for (const auto &m : lyraxtest::pyuntar(path)) out.push_back({m.name, m.data});
  return out;
}

// Finds the first member with exactly this name and gives end() when there is none. Callers that
// erase or change the result need the member to be there.
Members::iterator member(Members &ms, const std::string &name) {
  return std::find_if(ms.begin(), ms.end(), [&](const auto &m) { return m.first == name; });
}

TEST(LyraxRtask, Summary) {
  struct Case {
    const char *from, *to;
    int code;
  };
  // Each row makes one edit to the baseline. A missing objsense, numcon or numanz, a doubled key
  // and a blank before the equals sign are refused. A version of two parts is refused, one of four
  // or five parts is taken, and with an unknown key in its place the summary needs no version at
  // all. Trailing junk in numvar gives the other error code, while a numsymmat that is no number
  // is let through.
  const Case cases[] = {
      {"objsense=MIN\n", "", LRX_RES_ERR_TASK_INVALID},
      {"objsense=MIN", "objsense=UNDEFINED", LRX_RES_ERR_TASK_INVALID},
      {"numvar=3\n", "numvar=3\nnumvar=3\n", LRX_RES_ERR_TASK_INVALID},
      {"numvar=3", "numvar =3", LRX_RES_ERR_TASK_INVALID},
      {"numcon=2\n", "", LRX_RES_ERR_TASK_INVALID},
      {"numanz=0\n", "", LRX_RES_ERR_TASK_INVALID},
      {"lyraxver=1.0.0.0", "version=2.5", LRX_RES_ERR_TASK_INVALID},
      {"lyraxver=1.0.0.0", "version=2..5.0", LRX_RES_ERR_TASK_INVALID},
      {"numvar=3", "numvar=3x", LRX_RES_ERR_TASK_INCOMPATIBLE},
      {"numsymmat=0", "numsymmat=abc", 0},
      {"lyraxver=1.0.0.0", "version=2.5.0.7", 0},
      {"lyraxver=1.0.0.0", "version=1.2.3.4.5", 0},
      {"lyraxver=1.0.0.0", "unknownkey=whatever", 0},
      {"numvar=3\n", "\r\n  numvar=3\n", 0},
  };
  for (const Case &c : cases) {
    // A fresh task for each row, so that the count checked below can only come from this read and
    // not from an earlier accepted one.
    Reader t;
    EXPECT_EQ(t.read({{"Task/INFO", replaced(kInfo, c.from, c.to)}}), c.code) << c.to;
    if (!c.code) EXPECT_EQ(t.numvar(), 3) << c.to;
  }
  Reader t;
  // An archive with no members at all is called incompatible; one that has members but does not
  // begin with the summary is called invalid.
  EXPECT_EQ(t.read({}), LRX_RES_ERR_TASK_INCOMPATIBLE);
  EXPECT_EQ(t.read({{"Task/data/c", ""}}), LRX_RES_ERR_TASK_INVALID);
  // Escaped names.
  ASSERT_EQ(t.read({{"Task/INFO", replaced(replaced(kInfo, "taskname=", "taskname=a\\tb"), "objname=",
                                            "objname=o\\\\\\xc3\\xa9")}}),
            0);
  char name[64] = {};
  ASSERT_EQ(LRX_gettaskname(t, sizeof name, name), 0);
  // The file holds a backslash and the letter t as two characters; the reader turns the pair into
  // one tab.
  EXPECT_STREQ(name, "a\tb");
  ASSERT_EQ(LRX_getobjname(t, sizeof name, name), 0);
  // In the file this is o, two backslashes, then \xc3 and \xa9 spelled out. The pair of
  // backslashes becomes one, and each hex escape becomes one byte.
  EXPECT_STREQ(name, "o\\\xc3\xa9");
  // An incomplete "\x" escape is dropped.
  ASSERT_EQ(t.read({{"Task/INFO", replaced(kInfo, "taskname=", "taskname=a\\x4")}}), 0);
  ASSERT_EQ(LRX_gettaskname(t, sizeof name, name), 0);
  EXPECT_STREQ(name, "a");
  // The sense, the tolerance and the counts are applied.
  ASSERT_EQ(t.read({{"Task/INFO", replaced(replaced(kInfo, "MIN", "MAX"), "1e-12", "2e-10")}}), 0);
  int sense = -1;
  double tol = 0;
  LRX_getobjsense(t, &sense);
  LRX_getatruncatetol(t, &tol);
  EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  EXPECT_EQ(tol, 2e-10);
  EXPECT_EQ(t.numcon(), 2);
}

// The reader goes through the archive in stages, each taking the members that belong to it. A
// member that no stage takes ends the read there with success, so what follows it is ignored and
// not reported as an error.
TEST(LyraxRtask, StagesEndAtAForeignMember) {
  Reader t;
  // The objective vector for the three variables: 1, 2, 3.
  const std::string c = arraymember(8, 9, 3, 1, 3, 3, 0, bytes(std::vector<double>{1, 2, 3}));
  ASSERT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/foo", "x"}, {"Task/data/c", c}}), 0);
  EXPECT_EQ(t.numvar(), 3);
  EXPECT_EQ(t.numcon(), 2);
  double cj = -1;
  LRX_getcj(t, 0, &cj);
  // The counts from the summary were applied, but the objective stands behind the foreign member.
  // The coefficient is therefore 0 and not the 1 of the file.
  EXPECT_EQ(cj, 0);
  // Skipped META members; a parameter member before the data ends the read there.
  ASSERT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/META/x", "junk"}, {"Task/data/c", c}}), 0);
  LRX_getcj(t, 2, &cj);
  EXPECT_EQ(cj, 3);
  ASSERT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/parameter/iparam", ""}, {"Task/data/c", c}}), 0);
  LRX_getcj(t, 2, &cj);
  // The read before this one had set this coefficient to 3. The 0 shows both that the vector
  // behind the parameter member was not reached and that a new read replaces the old objective.
  EXPECT_EQ(cj, 0);
}

TEST(LyraxRtask, ParameterMembers) {
  Reader t;
  // Turned off before the read, because the reader goes by the value at the start. The file below
  // tries to turn it on, which must neither change the parameter nor bring out the warnings.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG_LOCAL_INFO, 0), 0);
  const std::string pad(20, ' ');
  ASSERT_EQ(t.read({{"Task/INFO", kInfo},
                    {"Task/parameter/iparam", "INTPNT_BASIS = BI_NEVER\nLOG   =   3\nNO_SUCH_PARAM = 1\n"
                                              "LOG_LOCAL_INFO = 1\nMIO_MODE = NOT_A_VALUE\n"},
                    {"Task/parameter/dparam", "ANA_SOL_INFEAS_TOL" + pad + " = [3ff0000000000000] 2e+00\n"},
                    {"Task/parameter/sparam", "PARAM_COMMENT_SIGN =   \\x41b\\tc\n"}}),
            0);
  int v = -1;
  LRX_getintparam(t, LRX_IPAR_INTPNT_BASIS, &v);
  // An integer parameter may be given by the name of its value, as here, or by a number, as LOG
  // is.
  EXPECT_EQ(v, LRX_BI_NEVER);
  LRX_getintparam(t, LRX_IPAR_LOG, &v);
  EXPECT_EQ(v, 3);
  LRX_getintparam(t, LRX_IPAR_LOG_LOCAL_INFO, &v);
  EXPECT_EQ(v, 0);  // never set by a file
  double d = 0;
  LRX_getdouparam(t, LRX_DPAR_ANA_SOL_INFEAS_TOL, &d);
  // The line carries the value twice, and the two disagree on purpose: the bracketed hex digits
  // are the bits of the double 1.0, the decimal text says 2. The bits win, which is what lets a
  // double come back exactly.
  EXPECT_EQ(d, 1.0);
  char s[64] = {};
  int len = 0;
  LRX_getstrparam(t, LRX_SPAR_PARAM_COMMENT_SIGN, sizeof s, &len, s);
  // The blanks after the equals sign are dropped. The hex escape takes exactly two digits: the b
  // after \x41 is a hex digit too, but stays a letter of its own.
  EXPECT_STREQ(s, "Ab\tc");
  // Unknown names and bad values are silent unless local info was on at the start.
  EXPECT_FALSE(t.reported(LRX_RES_WRN_PARAM_NAME_INT));
  EXPECT_FALSE(t.reported(LRX_RES_WRN_PARAM_STR_VALUE));
  // Set through the API this time, so it is on when the next read starts and the same kinds of
  // lines are now reported.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG_LOCAL_INFO, 1), 0);
  ASSERT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/parameter/iparam", "NO_SUCH_PARAM = 1\nMIO_MODE = NOT_A_VALUE\n"},
                    {"Task/parameter/dparam", "NO_SUCH = 1\n"}, {"Task/parameter/sparam", "NO_SUCH =\n"}}),
            0);
  // Integer, double and string names each have their own warning code, so the shorter text NO_SUCH
  // below cannot be satisfied by this message, although it is contained in it.
  EXPECT_TRUE(t.reported(LRX_RES_WRN_PARAM_NAME_INT, "NO_SUCH_PARAM"));
  EXPECT_TRUE(t.reported(LRX_RES_WRN_PARAM_STR_VALUE, "NOT_A_VALUE"));
  EXPECT_TRUE(t.reported(LRX_RES_WRN_PARAM_NAME_DOU, "NO_SUCH"));
  EXPECT_TRUE(t.reported(LRX_RES_WRN_PARAM_NAME_STR, "NO_SUCH"));
  // Two line feeds at the end: 2561, after the lines before them were applied.
  EXPECT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/parameter/iparam", "LOG = 7\n\n"}}), LRX_RES_ERR_TASK_INVALID);
  LRX_getintparam(t, LRX_IPAR_LOG, &v);
  // The read failed, yet the 7 stays: a refused archive does not undo the parameter lines already
  // applied.
  EXPECT_EQ(v, 7);
  // A member under the parameter prefix with an unknown last part is an error, unlike an unknown
  // parameter name inside a known member.
  EXPECT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/parameter/other", ""}}), LRX_RES_ERR_TASK_INVALID);
  // A line without an equals sign is refused, not skipped.
  EXPECT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/parameter/iparam", "LOG 7\n"}}), LRX_RES_ERR_TASK_INVALID);
  // Through LRX_readdata, READ_TASK_IGNORE_PARAM skips the parameter members.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_READ_TASK_IGNORE_PARAM, 1), 0);
  t.spit({{"Task/INFO", kInfo}, {"Task/parameter/iparam", "LOG = 9\n"}});
  ASSERT_EQ(LRX_readdata(t, (t.dir + "/a.task").c_str()), 0);
  LRX_getintparam(t, LRX_IPAR_LOG, &v);
  // Still the 7 left by the failed read further up, so the 9 in this file was passed over.
  EXPECT_EQ(v, 7);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_READ_TASK_IGNORE_PARAM, 0), 0);
  ASSERT_EQ(LRX_readdata(t, (t.dir + "/a.task").c_str()), 0);
  LRX_getintparam(t, LRX_IPAR_LOG, &v);
  // The same file with the switch off does set 9, which shows that the switch alone made the
  // difference above.
  EXPECT_EQ(v, 9);
}

// A file never sets the file names, the debug string or the access token: the
// task keeps its values and each refusal is warning 515 without the file's value.
TEST(LyraxRtask, ProtectedStringParametersAreNotTaken) {
  Reader t;
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_MAX_NUM_WARNINGS, 100), 0);
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_REMOTE_ACCESS_TOKEN, "mine"), 0);
  // The first twelve names are the protected ones. The last is an ordinary parameter that serves
  // as the control, so a name added to this list also changes the count expected at the end.
  const char *names[] = {"BAS_SOL_FILE_NAME",     "DATA_FILE_NAME",        "DEBUG_FILE_NAME",
                         "INT_SOL_FILE_NAME",     "ITR_SOL_FILE_NAME",     "PARAM_READ_FILE_NAME",
                         "PARAM_WRITE_FILE_NAME", "SENSITIVITY_FILE_NAME", "SENSITIVITY_RES_FILE_NAME",
                         "STAT_FILE_NAME",        "MIO_DEBUG_STRING",      "REMOTE_ACCESS_TOKEN",
                         "SOL_FILTER_XC_LOW"};
  std::string sparam;
  for (const char *n : names) sparam += std::string(n) + " = /tmp/evil-value\n";
  // The read as a whole succeeds: a refused parameter costs a warning and not the archive.
  ASSERT_EQ(t.read({{"Task/INFO", kInfo}, {"Task/parameter/sparam", sparam}}), 0);
  // Goes over every string parameter by index and not just the names listed, so a value that ended
  // up in the wrong one is noticed as well.
  for (int i = 0; i < LYRAX_NUM_SPAR; i++) {
    char v[256] = {};
    int len = 0;
    LRX_getstrparam(t, i, sizeof v, &len, v);
    if (i == LRX_SPAR_SOL_FILTER_XC_LOW) {
      EXPECT_STREQ(v, "/tmp/evil-value");  // an ordinary parameter
      continue;
    }
    EXPECT_EQ(std::string(v).find("evil"), std::string::npos) << i;
  }
  char tok[16] = {};
  int len = 0;
  LRX_getstrparam(t, LRX_SPAR_REMOTE_ACCESS_TOKEN, sizeof tok, &len, tok);
  EXPECT_STREQ(tok, "mine");
  int refusals = 0;
  for (const auto &r : t.reports) {
    EXPECT_EQ(r.second.find("evil"), std::string::npos) << r.second;
    // The text has to be checked along with the code, since the same code is also used for a value
    // that does not fit its parameter.
    if (r.first == LRX_RES_WRN_PARAM_STR_VALUE && r.second.find("(not taken from a data file)") != std::string::npos)
      refusals++;
  }
  // Thirteen names less the one ordinary parameter.
  EXPECT_EQ(refusals, 12);
  // A written archive reads back without any refusal (the values are the task's own).
  t.reports.clear();
  Members ms = written(t, t.dir);
  ASSERT_EQ(t.read(ms), 0);
  EXPECT_FALSE(t.reported(LRX_RES_WRN_PARAM_STR_VALUE));
}

// Array members whose size disagrees with their header are refused before
// anything is allocated for them.
TEST(LyraxRtask, SizesMustMatchHeaders) {
  // Remembers the largest single request made through the hooks below. It is reset before each
  // read and must outlive the environment, whose hooks keep writing to it.
  struct Big {
    size_t largest = 0;
  } big;
  // A request for no bytes is turned into one byte here and in the other hooks, because malloc(0)
  // may return null and the library could take that for running out of memory.
  auto mal = [](void *h, size_t n) -> void * {
    auto *b = static_cast<Big *>(h);
    b->largest = std::max(b->largest, n);
    return malloc(n ? n : 1);
  };
  // Records the product of count and size, as that is the amount really asked for.
  auto cal = [](void *h, size_t n, size_t s) -> void * {
    auto *b = static_cast<Big *>(h);
    b->largest = std::max(b->largest, n * s);
    return calloc(n ? n : 1, s ? s : 1);
  };
  // A size of zero is raised to one here too; realloc with zero may free the block.
  auto rea = [](void *h, void *p, size_t n) -> void * {
    auto *b = static_cast<Big *>(h);
    b->largest = std::max(b->largest, n);
    return realloc(p, n ? n : 1);
  };
  auto fre = [](void *, void *p) { free(p); };
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  ASSERT_EQ(LRX_makeenvalloc(&env, &big, mal, cal, rea, fre, nullptr), 0);
  ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
  const std::string dir = lyraxtest::temp_dir("rtasksize");
  // Chosen so that the size in bytes overflows: 2^60 doubles of 8 bytes are 2^63, one more than
  // the largest int64_t. A check that simply multiplies would go wrong, so the count has to be
  // compared with the bytes present in some other way.
  const int64_t huge = (int64_t)1 << 60;
  // One variable only, so that the third case below fails by its size alone: its header speaks of
  // one double, which fits the task, but 16 bytes follow where 8 belong.
  const std::string info = replaced(kInfo, "numvar=3", "numvar=1");
  struct Case {
    Members ms;
  };
  // The huge cases carry just 24 bytes of data. The cone member uses a quarter of the count, 2^58,
  // whose 4-byte indices come to 2^60 bytes: no overflow, but still an absurd amount to allocate.
  const std::vector<Members> cases = {
      {{"Task/INFO", info}, {"Task/data/c", arraymember(8, 9, 3, 1, huge, huge, 0, std::string(24, '\0'))}},
      {{"Task/INFO", info}, {"Task/data/intvar", arraymember(8, 3, 3, 1, huge, huge, 0, std::string(24, '\0'))}},
      {{"Task/INFO", info}, {"Task/data/c", arraymember(8, 9, 3, 1, 1, 1, 0, std::string(16, '\0'))}},
      {{"Task/INFO", info},
       {"Task/data/qcone/sub", arraymember(12, 0, 3, 0, 1, huge / 4, 0, std::string(24, '\0'))}},
      {{"Task/INFO", info},
       {"Task/data/Q/nnz", arraymember(8, 4, 3, 1, huge, huge, 0, std::string(24, '\0'))}},
  };
  for (const Members &ms : cases) {
    lyraxtest::spit(dir + "/a.task", maketar(ms));
    big.largest = 0;
    EXPECT_EQ(LRX_readtask(task, (dir + "/a.task").c_str()), LRX_RES_ERR_TASK_INVALID) << ms[1].first;
    // The bound is 16 MiB, which leaves ample room for the reader's ordinary buffers but is far
    // below anything sized from the false counts. The error code alone would not tell whether a
    // huge allocation had been tried first.
    EXPECT_LT(big.largest, (size_t)1 << 24) << ms[1].first;
  }
  // The task goes before the environment it was made in. These are plain handles without a
  // wrapper, so the test has to delete them itself.
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
  std::filesystem::remove_all(dir);
}

TEST(LyraxRtask, DataMembers) {
  Reader t;
  // The summary now announces two nonzeros and two cones. Archives below that leave out the matrix
  // or the cones are still accepted, so a count is compared only when its member is there.
  const std::string info = replaced(replaced(kInfo, "numanz=0", "numanz=2"), "numcone=0", "numcone=2");
  // A sparse matrix listing only its nonempty columns: column 1 has 2 entries, in rows 0 and 1,
  // with the values 5 and 6. The pieces stand one after the other: column numbers, entry counts,
  // rows, values.
  const std::string acol =
      arraymember(4, 9, 3, 2, 3, 2, 1,
                  bytes(std::vector<int32_t>{1}) + bytes(std::vector<int32_t>{2}) + bytes(std::vector<int32_t>{0, 1}) +
                      bytes(std::vector<double>{5, 6}));
  ASSERT_EQ(t.read({{"Task/INFO", info}, {"Task/data/A", acol}}), 0) << t.lasttext();
  int nz = 0, sub[2];
  double val[2];
  LRX_getacol(t, 1, &nz, sub, val);
  EXPECT_EQ(nz, 2);
  EXPECT_EQ(val[1], 6);
  // Builds two cones, one letter each for their types. The sparse list says that cone 0 has 2
  // members and cone 1 has 1, and the three indices are shared out in that order: variables 0 and
  // 1, then variable 2.
  const auto cones = [&](const std::string &letters) {
    return Members{{"Task/INFO", info},
                   {"Task/data/qcone/conetype", arraymember(8, 1, 3, 1, 2, 2, 0, letters)},
                   {"Task/data/qcone/sub",
                    arraymember(12, 0, 3, 2, 3, 3, 2,
                                bytes(std::vector<int32_t>{0, 1}) + bytes(std::vector<int32_t>{2, 1}) +
                                    bytes(std::vector<int32_t>{0, 1, 2}))}};
  };
  ASSERT_EQ(t.read(cones("qz")), 0) << t.lasttext();
  int numcone = 0;
  LRX_getnumcone(t, &numcone);
  EXPECT_EQ(numcone, 2);
  // Letter "k": 2561 after the cone before it was appended.
  EXPECT_EQ(t.read(cones("qk")), LRX_RES_ERR_TASK_INVALID);
  LRX_getnumcone(t, &numcone);
  EXPECT_EQ(numcone, 1);
  // A single quadratic term in coordinate form: row 0, column 0, value 1.
  const std::string qterm =
      arraymember(3, 9, 3, 3, 3, 1, 0,
                  bytes(std::vector<int32_t>{0}) + bytes(std::vector<int32_t>{0}) + bytes(std::vector<double>{1}));
  // The packed form spreads the terms over four members that belong together: the number of terms,
  // the constraint each goes to, the index pairs and the values. Here that is one term of value 2
  // at (0, 0) for constraint 0.
  const std::string qpacked = arraymember(8, 4, 3, 1, 1, 1, 0, bytes(std::vector<int64_t>{1}));
  const std::string qsubk = arraymember(8, 3, 3, 1, 1, 1, 0, bytes(std::vector<int32_t>{0}));
  const std::string qsub = arraymember(8, 3, 4, 2, 1, 2, 0, bytes(std::vector<int32_t>{0, 0}));
  const std::string qval = arraymember(8, 9, 4, 1, 1, 1, 0, bytes(std::vector<double>{2}));
  // A symmetric matrix of dimension 2 with the single entry 1 at row 1, column 0, in the lower
  // triangle.
  const std::string symmat =
      arraymember(3, 9, 3, 2, 2, 1, 0,
                  bytes(std::vector<int32_t>{1}) + bytes(std::vector<int32_t>{0}) + bytes(std::vector<double>{1}));
  struct Case {
    const char *what;
    Members ms;
    int code;
  };
  // 2561 is LRX_RES_ERR_TASK_INVALID. Several rows sit right at a limit: with two constraints Q/1
  // is the last one allowed and Q/2 is refused, and intvar has four entries for three variables
  // although its data fits its header. The packed group may come twice, but not after a
  // per-constraint member, and a per-matrix store must count from 0.
  const std::vector<Case> cases = {
      {"A one byte short", {{"Task/INFO", info}, {"Task/data/A", acol.substr(0, acol.size() - 1)}}, 2561},
      {"A one byte long", {{"Task/INFO", info}, {"Task/data/A", acol + "x"}}, 2561},
      {"a second A", {{"Task/INFO", info}, {"Task/data/A", acol}, {"Task/data/A", acol}}, 2561},
      {"A's count is not numanz", {{"Task/INFO", replaced(info, "numanz=2", "numanz=3")}, {"Task/data/A", acol}}, 2561},
      {"per-constraint Q", {{"Task/INFO", info}, {"Task/data/Q/1", qterm}}, 0},
      {"per-constraint Q with k = numcon", {{"Task/INFO", info}, {"Task/data/Q/2", qterm}}, 2561},
      {"packed Q twice",
       {{"Task/INFO", info}, {"Task/data/Q/nnz", qpacked}, {"Task/data/Q/subk", qsubk}, {"Task/data/Q/sub", qsub},
        {"Task/data/Q/val", qval}, {"Task/data/Q/nnz", qpacked}, {"Task/data/Q/subk", qsubk},
        {"Task/data/Q/sub", qsub}, {"Task/data/Q/val", qval}},
       0},
      {"packed Q after per-constraint Q",
       {{"Task/INFO", info}, {"Task/data/Q/0", qterm}, {"Task/data/Q/nnz", qpacked}, {"Task/data/Q/subk", qsubk},
        {"Task/data/Q/sub", qsub}, {"Task/data/Q/val", qval}},
       2561},
      {"packed Q without its values",
       {{"Task/INFO", info}, {"Task/data/Q/nnz", qpacked}, {"Task/data/Q/subk", qsubk}, {"Task/data/Q/sub", qsub}},
       2561},
      {"per-matrix store from 0",
       {{"Task/INFO", info}, {"Task/data/MatrixStore/0", symmat}, {"Task/data/MatrixStore/1", symmat}},
       0},
      {"per-matrix store starting at 1", {{"Task/INFO", info}, {"Task/data/MatrixStore/1", symmat}}, 2561},
      {"per-matrix store of layout 12",
       {{"Task/INFO", info},
        {"Task/data/MatrixStore/0", arraymember(12, 9, 3, 2, 2, 1, 1, std::string(8 + 4 + 8, '\0'))}},
       2561},
      {"barvar with numbarvar 0",
       {{"Task/INFO", info}, {"Task/data/barvar/dim", arraymember(8, 3, 3, 1, 0, 0, 0, "")}},
       2561},
      {"cones without their types", {{"Task/INFO", info}, {"Task/data/qcone/sub", ""}}, 2561},
      {"unknown data member", {{"Task/INFO", info}, {"Task/data/what", ""}}, 2561},
      {"bound keys without bounds",
       {{"Task/INFO", info}, {"Task/data/var/boundkey", arraymember(8, 1, 3, 1, 3, 3, 0, "lux")}},
       2561},
      {"a variable name list of size 0", {{"Task/INFO", info}, {"Task/data/var/name", ""}}, 2561},
      {"intvar beyond numvar",
       {{"Task/INFO", info}, {"Task/data/intvar", arraymember(8, 3, 3, 1, 4, 4, 0, std::string(16, '\0'))}},
       2561},
  };
  // All rows read into the same task, so an accepted row that follows a refused one also shows
  // that the leftovers of a failed read do no harm.
  for (const Case &c : cases) EXPECT_EQ(t.read(c.ms), c.code) << c.what << ": " << t.lasttext();
  // The quadratic terms of both packed groups are there; bounds and names apply.
  ASSERT_EQ(t.read({{"Task/INFO", info},
                    {"Task/data/var/name", "a\n\\x62\n"},
                    {"Task/data/var/boundkey", arraymember(8, 1, 3, 1, 3, 3, 0, "l?r")},
                    {"Task/data/var/bound", arraymember(8, 9, 3, 2, 3, 6, 0, bytes(std::vector<double>{1, 2, 3, 4, 5, 6}))}}),
            0);
  int bk = -1;
  double bl = 0, bu = 0;
  LRX_getvarbound(t, 1, &bk, &bl, &bu);
  // The middle key letter is a question mark, which the reader takes as a free variable.
  EXPECT_EQ(bk, LRX_BK_FR);
  LRX_getvarbound(t, 2, &bk, &bl, &bu);
  EXPECT_EQ(bk, LRX_BK_RA);
  // The bounds are stored as all lower values and then all upper ones: 1, 2, 3 and 4, 5, 6.
  // Variable 2 therefore gets 3 and 6; read as pairs it would have got 5 and 6.
  EXPECT_EQ(bl, 3);
  EXPECT_EQ(bu, 6);
  EXPECT_EQ(lyraxtest::namestr(t, 0, 1), "b");
  // The list has two lines for three variables, so the last one is left without a name.
  EXPECT_EQ(lyraxtest::namestr(t, 0, 2), "");
}

// A small task with all three solutions, the base of the solution cases.
struct SolTask : Reader {
  // The members as written for this task, taken once it is complete. Tests copy and edit them,
  // then read them back into the same task, whose own solutions are still there when the read
  // begins.
  Members ms;
  SolTask() : Reader() {
    // EXPECT is used all through, as the fatal ASSERT forms cannot be used in a constructor.
    EXPECT_EQ(LRX_appendcons(task, 2), 0);
    EXPECT_EQ(LRX_appendvars(task, 3), 0);
    const int skc[2] = {LRX_SK_BAS, LRX_SK_LOW}, skx[3] = {LRX_SK_UPR, LRX_SK_BAS, LRX_SK_SUPBAS};
    const double xc[2] = {1, 2}, xx[3] = {3, 4, 5}, y[2] = {6, 7};
    // The three solutions get the same values, with 3 as the first xx. The null stands for the
    // cone status keys, as the task has no cones.
    for (int sol : {LRX_SOL_BAS, LRX_SOL_ITR, LRX_SOL_ITG})
      EXPECT_EQ(LRX_putsolution(task, sol, skc, skx, nullptr, xc, xx, y, y, xc, xx, xx, xx), 0);
    ms = written(task, dir);
  }
  // Gives 1 or 0 for defined or not; the -1 remains only if the call fails.
  int soldef(int sol) {
    int def = -1;
    LRX_solutiondef(task, sol, &def);
    return def;
  }
  double xx0(int sol) {
    double x[3] = {};
    LRX_getsolutionslice(task, sol, LRX_SOL_ITEM_XX, 0, 3, x);
    return x[0];
  }
};

TEST(LyraxRtask, SolutionMembers) {
  SolTask base;
  const std::string status = "Task/solution/interior/status";
  struct Case {
    const char *what;
    std::function<void(Members &)> edit;
    int code;
  };
  // A solution group must have its required vectors, each of the right length, and no names it
  // does not know. The status text is strict: prosta first, then solsta, each ended by a bare line
  // feed, even though the summary tolerates a carriage return on a blank line. The numbered barx
  // run must begin at 0, but its contents are not checked: entries of 1, 0 and 3 bytes pass.
  const std::vector<Case> cases = {
      {"as written", [](Members &) {}, 0},
      {"interior without slc", [](Members &ms) { ms.erase(member(ms, "Task/solution/interior/slc")); }, 2561},
      {"integer xx of n + 1 values",
       [](Members &ms) {
         // Header and data agree here, 4 doubles in 32 bytes. What is wrong is the count against
         // the task's three variables.
         member(ms, "Task/solution/integer/xx")->second = arraymember(8, 9, 3, 1, 4, 4, 0, std::string(32, '\0'));
       },
       2561},
      {"NEAR_OPTIMAL", [&](Members &ms) { member(ms, status)->second = "prosta=UNKNOWN\nsolsta=NEAR_OPTIMAL\n"; }, 0},
      {"PRIM_ILLPOSED_CER",
       [&](Members &ms) { member(ms, status)->second = "prosta=UNKNOWN\nsolsta=PRIM_ILLPOSED_CER\n"; }, 2561},
      {"CR LF lines", [&](Members &ms) { member(ms, status)->second = "prosta=UNKNOWN\r\nsolsta=UNKNOWN\r\n"; }, 2561},
      {"lines swapped", [&](Members &ms) { member(ms, status)->second = "solsta=UNKNOWN\nprosta=UNKNOWN\n"; }, 2561},
      {"feasible/xx", [](Members &ms) { member(ms, "Task/solution/interior/xx")->first = "Task/solution/feasible/xx"; },
       2561},
      {"interior/foo", [](Members &ms) { member(ms, "Task/solution/interior/xx")->first = "Task/solution/interior/foo"; },
       2561},
      {"interior/skz", [](Members &ms) { member(ms, "Task/solution/interior/skx")->first = "Task/solution/interior/skz"; },
       2561},
      {"numbered barx run from 0",
       [](Members &ms) {
         // Inserted in front of y, so the new members lie inside the interior group and do not
         // split it.
         auto at = member(ms, "Task/solution/interior/y");
         ms.insert(at, {{"Task/solution/interior/barx/0", "a"}, {"Task/solution/interior/barx/1", ""},
                        {"Task/solution/interior/barx/2", "ccc"}});
       },
       0},
      {"numbered barx run from 1",
       [](Members &ms) {
         ms.insert(member(ms, "Task/solution/interior/y"), {{"Task/solution/interior/barx/1", "a"}});
       },
       2561},
  };
  for (const Case &c : cases) {
    // Made anew for each row, because a read replaces the solutions in the task.
    SolTask t;
    Members ms = t.ms;
    c.edit(ms);
    EXPECT_EQ(t.read(ms), c.code) << c.what;
    if (c.code == 0) EXPECT_EQ(t.soldef(LRX_SOL_ITR), 1) << c.what;
  }
  {
    // The interior group fails at its end: that solution stays undefined.
    SolTask t;
    Members ms = t.ms;
    ms.erase(member(ms, "Task/solution/interior/slc"));
    ASSERT_EQ(t.read(ms), LRX_RES_ERR_TASK_INVALID);
    EXPECT_EQ(t.soldef(LRX_SOL_BAS), 1);
    // The task had all three solutions before the read, so the zeros show that the old ones are
    // cleared. The basic group was complete and stored before the interior one failed; the integer
    // group comes later and was never reached.
    EXPECT_EQ(t.soldef(LRX_SOL_ITR), 0);
    EXPECT_EQ(t.soldef(LRX_SOL_ITG), 0);
  }
  {
    // Groups basic, interior, basic: the second basic is kept.
    SolTask t;
    Members ms, bas2;
    for (const auto &m : t.ms) {
      // rfind with position 0 looks only at the start, so a result of 0 means that the name begins
      // with this prefix. The integer group is left out, which makes the interior group the last
      // one.
      if (m.first.rfind("Task/solution/integer", 0) == 0) continue;
      ms.push_back(m);
      if (m.first.rfind("Task/solution/basic/", 0) == 0) bas2.push_back(m);
    }
    for (auto &m : bas2)
      if (m.first == "Task/solution/basic/xx") m.second = arraymember(8, 9, 3, 1, 3, 3, 0, bytes(std::vector<double>{9, 9, 9}));
    // The parameters follow directly after the solutions, so this puts the second basic group
    // right behind the interior one.
    ms.insert(member(ms, "Task/parameter/iparam"), bas2.begin(), bas2.end());
    ASSERT_EQ(t.read(ms), 0);
    // The 9 comes from the second basic group and the 3 below from the interior group between
    // them: a repeated group replaces its own solution and leaves the other alone.
    EXPECT_EQ(t.xx0(LRX_SOL_BAS), 9);
    EXPECT_EQ(t.xx0(LRX_SOL_ITR), 3);
    // The statuses read are not stored: the solution status is unknown.
    int ps = -1, ss = -1;
    LRX_getsolsta(t, LRX_SOL_BAS, &ss);
    LRX_getprosta(t, LRX_SOL_BAS, &ps);
    EXPECT_EQ(ss, LRX_SOL_STA_UNKNOWN);
  }
  {
    // An integer group without any dual is accepted.
    SolTask t;
    Members ms;
    // Without a comparison the result of rfind is true when the name does not begin with the
    // prefix, so both the basic and the interior group are dropped.
    for (const auto &m : t.ms)
      if (m.first.rfind("Task/solution/basic", 0) && m.first.rfind("Task/solution/interior", 0)) ms.push_back(m);
    ASSERT_EQ(t.read(ms), 0);
    EXPECT_EQ(t.soldef(LRX_SOL_ITG), 1);
    EXPECT_EQ(t.soldef(LRX_SOL_BAS), 0);
    ms.erase(member(ms, "Task/solution/integer/y"));
    EXPECT_EQ(t.read(ms), LRX_RES_ERR_TASK_INVALID);  // y is required
  }
}

// A basic solution cannot carry a barx member. The read ends with an error other than the
// invalid-archive code, but the vectors of the group are still stored and can be read.
TEST(LyraxRtask, BasicSolutionWithBarx) {
  Reader t;
  // A matrix variable of dimension 2 has three entries in its lower triangle, hence the three
  // doubles in the barx member below.
  const int dim[1] = {2};
  ASSERT_EQ(LRX_appendvars(t, 1), 0);
  ASSERT_EQ(LRX_appendbarvars(t, 1, dim), 0);
  const int skx[1] = {LRX_SK_BAS};
  const double x[1] = {4};
  // The task has no constraints, so their vectors may be null.
  ASSERT_EQ(LRX_putsolution(t, LRX_SOL_BAS, nullptr, skx, nullptr, nullptr, x, nullptr, nullptr, nullptr, x, x, x), 0);
  Members ms = written(t, t.dir);
  // The basic group is the only solution written, so the place before the parameters is the end of
  // that group.
  ms.insert(member(ms, "Task/parameter/iparam"),
            {"Task/solution/basic/barx", arraymember(0, 9, 3, 1, 3, 3, 0, bytes(std::vector<double>{1, 2, 3}))});
  const int r = t.read(ms);
  // Only the two codes that would be wrong are ruled out; the exact error is left open.
  EXPECT_NE(r, 0);
  EXPECT_NE(r, LRX_RES_ERR_TASK_INVALID);
  int def = 0;
  LRX_solutiondef(t, LRX_SOL_BAS, &def);
  EXPECT_EQ(def, 1);
  double xx = 0;
  LRX_getsolutionslice(t, LRX_SOL_BAS, LRX_SOL_ITEM_XX, 0, 1, &xx);
  EXPECT_EQ(xx, 4);
}

// The pattern rules as the rows show them: a star takes any run of characters up to the next
// slash, even an empty one; a question mark and a single dot need one character, so "Task." fits
// "Tasks" but not "Task"; three dots take the whole rest, slashes included.
TEST(LyraxRtask, MatchName) {
  struct Case {
    const char *name, *pattern;
    int match;
  };
  for (const Case &c : {Case{"Task/solution/interior/xx", "Task/solution/*/*", 1},
                        Case{"Task/solution/interior/barx/0", "Task/solution/*/*", 0},
                        Case{"Task/solution/basic/skc", "Task/solution/*/sk?", 1},
                        Case{"Task/solution/basic/skcx", "Task/solution/*/sk?", 0},
                        Case{"Task/solution/basic/sk", "Task/solution/*/sk?", 0},
                        Case{"Task/solution//xx", "Task/solution/*/*", 1},
                        Case{"Task/anything/at/all", "Task/...", 1}, Case{"Tasks", "Task.", 1},
                        Case{"Task", "Task.", 0}})
    EXPECT_EQ(lyraxrtask_matchname(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// ---------------------------------------------------------------------------
// Round trips: write, read into a fresh task, compare item by item (doubles
// bit for bit, parameters included); a second write gives the same members.

// The members of an archive by our own reading of the ustar blocks.
std::vector<std::pair<std::string, std::string>> rawmembers(const std::string &b) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t p = 0; p + 512 <= b.size();) {
    // An archive ends in blocks of zeros, and a header always begins with a name, so a zero byte
    // here is the end.
    if (b[p] == '\0') break;
    // Reads the name up to its zero byte. This needs names shorter than the 100 bytes of the
    // field, as a full field has no such byte.
    const std::string name(b.c_str() + p);
    // The size field is 12 bytes at offset 124 and holds octal digits as text.
    const size_t size = strtoull(b.substr(p + 124, 12).c_str(), nullptr, 8);
    out.push_back({name, b.substr(p + 512, size)});
    // Steps over the header and the data, which is padded to whole blocks. For 513 bytes of data
    // that is 512 + 1024; for an empty member only the 512 of the header.
    p += 512 + (size + 511) / 512 * 512;
  }
  return out;
}

// The fatal checks end only this function and not its caller, so a loop over many files goes on
// with the next one. The two files in dir are overwritten by every call.
void roundtrip(LRXtask_t a, const std::string &dir, const std::string &what) {
  const std::string one = dir + "/one.task", two = dir + "/two.task";
  ASSERT_EQ(LRX_writetask(a, one.c_str()), 0) << what;
  lyraxtest::TestTask b;
  ASSERT_EQ(LRX_readtask(b, one.c_str()), 0) << what << ": " << b.lasttext();
  const std::string da = dumptask(a), db = dumptask(b);
  if (da != db) {
    // The first differing line.
    size_t i = 0;
    while (i < da.size() && i < db.size() && da[i] == db[i]) i++;
    // Goes back to the start of the line. On the first line rfind gives npos, and adding 1 wraps
    // it to 0. Both dumps are equal up to the difference, so the same start holds for the second
    // one.
    const size_t s = da.rfind('\n', i) + 1;
    FAIL() << what << ":\n  written " << da.substr(s, da.find('\n', i) - s) << "\n  read    "
           << db.substr(s, db.find('\n', i) - s);
  }
  ASSERT_EQ(LRX_writetask(b, two.c_str()), 0) << what;
  // Compares names and contents but not the header blocks, so other header fields may differ. The
  // comparison is wrapped in EXPECT_TRUE so that a mismatch does not print the binary members.
  EXPECT_TRUE(rawmembers(lyraxtest::slurp(one)) == rawmembers(lyraxtest::slurp(two))) << what;
}

// Solution statuses are not carried: compare a task whose statuses are unknown.
TEST(LyraxRtask, RoundTripOfAnApiTask) {
  Reader t;
  LRXtask_t a = t;
  ASSERT_EQ(LRX_appendcons(a, 4), 0);
  ASSERT_EQ(LRX_appendvars(a, 20), 0);
  for (int j = 0; j < 20; j++) {
    // Runs through all five bound keys in turn. The finite lower bounds include values like -1/5,
    // which have no exact binary form, so a lost digit would show up in the dump.
    const int bk = j % 5;
    ASSERT_EQ(LRX_putvarbound(a, j, bk, bk == LRX_BK_UP || bk == LRX_BK_FR ? -INFINITY : -1.0 / (j + 3),
                              bk == LRX_BK_LO || bk == LRX_BK_FR ? INFINITY : bk == LRX_BK_FX ? -1.0 / (j + 3) : 7.25),
              0);
    ASSERT_EQ(LRX_putcj(a, j, std::sqrt((double)j)), 0);
  }
  ASSERT_EQ(LRX_putconbound(a, 0, LRX_BK_LO, -1, INFINITY), 0);
  ASSERT_EQ(LRX_putconbound(a, 1, LRX_BK_UP, -INFINITY, 2.5), 0);
  ASSERT_EQ(LRX_putconbound(a, 2, LRX_BK_FX, 0.1, 0.1), 0);
  // Negative zero and a very small number are values that a careless conversion to text would
  // change.
  ASSERT_EQ(LRX_putconbound(a, 3, LRX_BK_RA, -0.0, 1e-300), 0);
  const int rows[3] = {0, 2, 3};
  const double vals[3] = {0.1, -3.5e7, 1.0 / 3};
  ASSERT_EQ(LRX_putacol(a, 3, 3, rows, vals), 0);
  // Starting at rows + 1, this column gets rows 2 and 3 with the first two values.
  ASSERT_EQ(LRX_putacol(a, 17, 2, rows + 1, vals), 0);
  ASSERT_EQ(LRX_putcfix(a, M_PI), 0);
  ASSERT_EQ(LRX_putobjsense(a, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  // The backslash, the control byte and the line feed must be escaped in the file, whose text
  // members are made of lines and use the backslash for escapes.
  ASSERT_EQ(LRX_puttaskname(a, "t\\ask\x01\n"), 0);
  ASSERT_EQ(LRX_putobjname(a, "obj \xc3\xa9"), 0);
  ASSERT_EQ(LRX_putvarname(a, 0, "x y\tz"), 0);
  ASSERT_EQ(LRX_putconname(a, 2, "c\\2"), 0);
  const int qi[2] = {0, 1}, qj[2] = {0, 0};
  const double qv[2] = {2, 0.5};
  ASSERT_EQ(LRX_putqobj(a, 2, qi, qj, qv), 0);
  ASSERT_EQ(LRX_putqconk(a, 3, 2, qi, qj, qv), 0);
  for (int j : {2, 5, 19}) ASSERT_EQ(LRX_putvartype(a, j, LRX_VAR_TYPE_INT), 0);
  const int cts[7] = {LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_PEXP, LRX_CT_DEXP, LRX_CT_PPOW, LRX_CT_DPOW, LRX_CT_ZERO};
  // Six cones of three variables take 0 to 17, and the zero cone takes 18 alone. Its mem array
  // also holds 19 and 20, but the size passed is 1, so they are not used. The parameter 0.3 goes
  // to the two power cones only.
  for (int k = 0, j = 0; k < 7; k++) {
    const int mem[3] = {j, j + 1, j + 2};
    ASSERT_EQ(LRX_appendcone(a, cts[k], k >= 4 && k <= 5 ? 0.3 : 0, k == 6 ? 1 : 3, mem), 0);
    j += k == 6 ? 1 : 3;
  }
  ASSERT_EQ(LRX_putconename(a, 1, "rq"), 0);
  const int dims[2] = {2, 3};
  ASSERT_EQ(LRX_appendbarvars(a, 2, dims), 0);
  // This byte is not valid UTF-8 by itself, so names have to survive as plain bytes.
  ASSERT_EQ(LRX_putbarvarname(a, 1, "X\xff"), 0);
  int64_t m0 = 0, m1 = 0, m2 = 0;
  const int si[2] = {0, 1}, sj[2] = {0, 0};
  const double sv[2] = {1, 0.5};
  ASSERT_EQ(LRX_appendsparsesymmat(a, 2, 2, si, sj, sv, &m0), 0);
  ASSERT_EQ(LRX_appendsparsesymmat(a, 3, 1, si + 1, sj + 1, sv + 1, &m1), 0);
  // A matrix without any entries, which must still keep its place in the store because the sums
  // below refer to it by number.
  ASSERT_EQ(LRX_appendsparsesymmat(a, 3, 0, si, sj, sv, &m2), 0);
  const int64_t sub0[1] = {m0}, sub1[2] = {m1, m2};
  const double w1[1] = {2}, w2[2] = {-1, 3};
  ASSERT_EQ(LRX_putbaraij(a, 1, 0, 1, sub0, w1), 0);
  ASSERT_EQ(LRX_putbaraij(a, 3, 1, 2, sub1, w2), 0);
  ASSERT_EQ(LRX_putbarcj(a, 1, 2, sub1, w2), 0);
  // Three solutions.
  std::vector<int> skc(4), skx(20), skn(7);
  std::vector<double> xc(4), xx(20), y(4), s4(4), s20(20);
  for (int i = 0; i < 4; i++) skc[i] = i % 7, xc[i] = i * 1.5, y[i] = -i, s4[i] = 1.0 / (i + 1);
  // The status keys go through all seven codes several times, starting at 3.
  for (int j = 0; j < 20; j++) skx[j] = (j + 3) % 7, xx[j] = j * j + 0.125, s20[j] = 1.0 / (j + 7);
  for (int k = 0; k < 7; k++) skn[k] = k;
  for (int sol : {LRX_SOL_BAS, LRX_SOL_ITR, LRX_SOL_ITG})
    ASSERT_EQ(LRX_putsolution(a, sol, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(), y.data(), s4.data(),
                              xc.data(), s20.data(), xx.data(), s20.data()),
              0);
  // Lower triangles again: 3 values for dimension 2 and 6 for dimension 3. They go to the interior
  // solution and not to the basic one, whose barx the reader refuses.
  const double bx0[3] = {1, 2, 3}, bx1[6] = {4, 5, 6, 7, 8, 9};
  ASSERT_EQ(LRX_putbarxj(a, LRX_SOL_ITR, 0, bx0), 0);
  ASSERT_EQ(LRX_putbarxj(a, LRX_SOL_ITR, 1, bx1), 0);
  ASSERT_EQ(LRX_putbarsj(a, LRX_SOL_ITR, 1, bx1), 0);
  // Parameters away from their defaults.
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_INTPNT_BASIS, LRX_BI_NEVER), 0);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_LOG, 7), 0);
  ASSERT_EQ(LRX_putdouparam(a, LRX_DPAR_ANA_SOL_INFEAS_TOL, 1.0 / 3), 0);
  // The value holds a line feed and a backslash, which would break the line format if they were
  // written as they are.
  ASSERT_EQ(LRX_putstrparam(a, LRX_SPAR_PARAM_COMMENT_SIGN, "%\n\\x"), 0);
  roundtrip(a, t.dir, "API task");
}

const char *kFamilies[] = {"netlib", "maros", "miplib3"};

// Collects the problem files that are present; a missing family is passed over, so the result may
// be empty.
std::vector<std::string> problemfiles() {
  std::vector<std::string> out;
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  for (const char *family : kFamilies) {
    const std::string dir = env ? std::string(env) + "/" + family : lyraxtest::shared_data(family);
    if (!lyraxtest::file_exists(dir)) continue;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
      const std::string f = e.path().string();
      // The size test comes first because size() is unsigned: for a shorter name, size() - 7 would
      // wrap round.
      if (f.size() > 7 && (f.compare(f.size() - 7, 7, ".mps.gz") == 0 || f.compare(f.size() - 7, 7, ".qps.gz") == 0))
        out.push_back(f);
    }
  }
  // Directory order is not specified, and the shards choose files by position. Without sorting,
  // shards run in separate processes could see different orders and take a file twice or not at
  // all.
  std::sort(out.begin(), out.end());
  return out;
}

class LyraxRtaskRoundTrip : public ::testing::TestWithParam<int> {};
// Shard k takes the files k, k + 4, k + 8 and so on; of ten files, shard 1 gets 1, 5 and 9. The
// loops and the instantiation must use the same number, or some files would never be read.
constexpr int kShards = 4;

TEST_P(LyraxRtaskRoundTrip, SharedProblems) {
  const auto all = problemfiles();
  if (all.empty()) GTEST_SKIP() << "the Netlib, Maros and MIPLIB files of ../shared/data are absent";
  const std::string dir = lyraxtest::temp_dir("rtaskrt");
  for (size_t k = GetParam(); k < all.size(); k += kShards) {
    if (!lyraxtest::in_sanitized_scope(all[k])) continue;
    lyraxtest::TestTask a;
    ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
    if (LRX_readdata(a, all[k].c_str()) != 0) {
      // A few files need the relaxed dialect.
      ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_RELAXED), 0);
      ASSERT_EQ(LRX_readdata(a, all[k].c_str()), 0) << all[k] << ": " << a.lasttext();
    }
    roundtrip(a, dir, all[k]);
  }
  std::filesystem::remove_all(dir);
}

TEST_P(LyraxRtaskRoundTrip, CblibProblems) {
  std::vector<std::string> all;
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  for (const char *family : {"cblib/socp", "cblib/exp", "cblib/pow"}) {
    const std::string dir = env ? std::string(env) + "/" + family : lyraxtest::shared_data(family);
    if (!lyraxtest::file_exists(dir)) continue;
    for (auto &e : std::filesystem::directory_iterator(dir))
      if (e.path().string().find(".cbf") != std::string::npos) all.push_back(e.path().string());
  }
  std::sort(all.begin(), all.end());
  if (all.empty()) GTEST_SKIP() << "the CBLIB files of ../shared/data/cblib are absent";
  const std::string dir = lyraxtest::temp_dir("rtaskcb");
  for (size_t k = GetParam(); k < all.size(); k += kShards) {
    if (!lyraxtest::in_sanitized_scope(all[k])) continue;
    lyraxtest::TestTask a;
    ASSERT_EQ(LRX_readdata(a, all[k].c_str()), 0) << all[k] << ": " << a.lasttext();
    roundtrip(a, dir, all[k]);
  }
  std::filesystem::remove_all(dir);
}

// The range leaves out its end, so the parameter takes the values 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, LyraxRtaskRoundTrip, ::testing::Range(0, kShards));

// Out of memory at every allocation of a read: 1051, or the whole task; no leaked block.
TEST(LyraxRtask, OutOfMemory) {
  SolTask src;
  const int q[3] = {0, 1, 2};
  // Added after the base task wrote its members, so this test writes a new archive below instead
  // of using those.
  ASSERT_EQ(LRX_appendcone(src, LRX_CT_QUAD, 0, 3, q), 0);
  const int sub[2] = {0, 1};
  const double val[2] = {1, 2};
  ASSERT_EQ(LRX_putacol(src, 1, 2, sub, val), 0);
  ASSERT_EQ(LRX_putvarname(src, 1, "name"), 0);
  const std::string path = src.dir + "/oom.task";
  ASSERT_EQ(LRX_writetask(src, path.c_str()), 0);
  // Taken from the source task and not from a trial read, so a read that reports success but has
  // dropped something is caught.
  const std::string want = dumptask(src);
  lyraxtest::oomsweep([](LRXtask_t) { return 0; }, [&](LRXtask_t task) { return LRX_readtask(task, path.c_str()); },
                      [&](LRXtask_t task, int64_t n) {
                        LRX_putresponsefunc(task, nullptr, nullptr);
                        EXPECT_EQ(dumptask(task), want) << n;
                      });
}

}  // namespace
