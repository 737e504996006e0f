// Parameter files: the lines the reader accepts and refuses, missing files,
// the writer's refusals and failures, the access token, round trips of the
// whole parameter set, and running out of memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/solfile.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::fmt;
using lyraxtest::slurp;
using lyraxtest::SolTask;
using lyraxtest::spit;

int ipar(LRXtask_t t, int p) {
  int32_t v = -12345;
  EXPECT_EQ(LRX_getintparam(t, p, &v), 0);
  return v;
}
double dpar(LRXtask_t t, int p) {
  double v = -12345;
  EXPECT_EQ(LRX_getdouparam(t, p, &v), 0);
  return v;
}
// Whether an index of a parameter type holds a parameter (the numbering has gaps).
bool named(LRXtask_t t, int type, int i) {
  char name[256] = "";
  EXPECT_EQ(LRX_getparamname(t, type, i, name), 0);
  return name[0] != 0;
}
int numnamed(LRXtask_t t, int type) {
  int32_t n = 0, k = 0;
  LRX_getnumparam(t, type, &n);
  for (int i = 0; i < n; i++) k += named(t, type, i);
  return k;
}
std::string spar(LRXtask_t t, int p) {
  char buf[4096] = "";
  int32_t len = 0;
  EXPECT_EQ(LRX_getstrparam(t, p, sizeof buf, &len, buf), 0);
  return buf;
}

// One file read into a fresh task: the code and a check of the outcome.
TEST(LyraxParamFile, ReadLines) {
  struct Case {
    const char *what, *text;
    int casename, ignerror;
    int code;
    int param;           // the parameter looked at, -1 none
    const char *expect;  // its value as text
  };
  const int LOG = LRX_IPAR_LOG, OPT = LRX_IPAR_OPTIMIZER, MAXT = LRX_DPAR_OPTIMIZER_MAX_TIME;
  const int DATA = 1000 + LRX_SPAR_DATA_FILE_NAME;  // 1000 + index: a string parameter
  const int MAXTD = 2000 + MAXT;                    // 2000 + index: a double parameter
  const Case cases[] = {
      {"value and comment", "BEGIN LYRAX\nLRX_IPAR_LOG   10   % note\nEND LYRAX\n", 1, 0, 0, LOG, "10"},
      {"indented", "BEGIN LYRAX\n    LRX_IPAR_LOG 10\nEND LYRAX\n", 1, 0, 0, LOG, "10"},
      {"name alone (integer)", "BEGIN LYRAX\nLRX_IPAR_LOG\nEND LYRAX\n", 1, 0, 0, LOG, "0"},
      {"name and comment", "BEGIN LYRAX\nLRX_IPAR_LOG%10\nEND LYRAX\n", 1, 0, 0, LOG, "0"},
      {"name alone (double)", "BEGIN LYRAX\nLRX_DPAR_OPTIMIZER_MAX_TIME\nEND LYRAX\n", 1, 0, LRX_RES_ERR_PARAM_VALUE_STR,
       MAXTD, "-1"},
      {"double", "BEGIN LYRAX\nLRX_DPAR_OPTIMIZER_MAX_TIME 2.5e1 s\n", 1, 0, 0, MAXTD, "25"},
      {"inner blanks", "BEGIN LYRAX\nLRX_SPAR_DATA_FILE_NAME   my file.mps   % where\nEND LYRAX\n", 1, 0, 0, DATA,
       "my file.mps"},
      {"comment cuts", "BEGIN LYRAX\nLRX_SPAR_DATA_FILE_NAME a%b\n", 1, 0, 0, DATA, "a"},
      {"tab", "BEGIN LYRAX\nLRX_IPAR_LOG\t10\nEND LYRAX\n", 1, 0, LRX_RES_ERR_PARAM_NAME, LOG, "10"},
      {"lower case", "BEGIN LYRAX\nlrx_ipar_log 7\nEND LYRAX\n", 1, 0, LRX_RES_ERR_PARAM_NAME, LOG, "10"},
      {"lower case folded", "BEGIN LYRAX\nlrx_ipar_log 7\nEND LYRAX\n", 0, 0, 0, LOG, "7"},
      {"symbolic value", "BEGIN LYRAX\nLRX_IPAR_OPTIMIZER LRX_OPTIMIZER_FREE\nEND LYRAX\n", 1, 0, 0, OPT, "2"},
      {"symbolic double", "BEGIN LYRAX\nLRX_DPAR_OPTIMIZER_MAX_TIME LRX_OPTIMIZER_FREE\n", 1, 0,
       LRX_RES_ERR_PARAM_VALUE_STR, MAXTD, "-1"},
      {"bad integer", "BEGIN LYRAX\nLRX_IPAR_LOG 1x\n", 1, 0, LRX_RES_ERR_PARAM_VALUE_STR, LOG, "10"},
      {"no END", "BEGIN LYRAX\nLRX_IPAR_LOG 3", 1, 0, 0, LOG, "3"},
      {"lines outside", "LRX_IPAR_LOG 1\n BEGIN LYRAX\nBEGIN LYRAX trailing\nLRX_IPAR_LOG 4\nEND LYRAXES\nLRX_IPAR_LOG 5\n",
       1, 0, 0, LOG, "4"},
      {"no BEGIN", "LRX_IPAR_LOG 1\n", 1, 0, 0, LOG, "10"},
      {"CRLF", "BEGIN LYRAX\r\nLRX_IPAR_LOG 6\r\nEND LYRAX\r\n", 1, 0, 0, LOG, "6"},
      {"blank and comment lines", "BEGIN LYRAX\n\n    \n  % LRX_IPAR_LOG 1\nLRX_IPAR_LOG 8\n", 1, 0, 0, LOG, "8"},
      {"later line wins", "BEGIN LYRAX\nLRX_IPAR_LOG 8\nLRX_IPAR_LOG 9\n", 1, 0, 0, LOG, "9"},
      {"first failure stops", "BEGIN LYRAX\nLRX_IPAR_LOG 8\nNO_SUCH 1\nLRX_IPAR_LOG 9\n", 1, 0, LRX_RES_ERR_PARAM_NAME,
       LOG, "8"},
      {"errors ignored", "BEGIN LYRAX\nNO_SUCH 1\nLRX_IPAR_LOG x\nLRX_IPAR_LOG 9\n", 1, 1, 0, LOG, "9"},
      {"out of range", "BEGIN LYRAX\nLRX_IPAR_PARAM_READ_IGN_ERROR 7\n", 1, 0, LRX_RES_ERR_PARAM_IS_TOO_LARGE, -1, ""},
  };
  for (const Case &c : cases) {
    SolTask t;
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PARAM_READ_CASE_NAME, c.casename), 0);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PARAM_READ_IGN_ERROR, c.ignerror), 0);
    ASSERT_EQ(LRX_putdouparam(t.task, MAXT, -1), 0);
    spit(t.path("p.par"), c.text);
    EXPECT_EQ(LRX_readparamfile(t.task, t.path("p.par").c_str()), c.code) << c.what;
    std::string got;
    if (c.param >= 2000)
      got = fmt("%g", dpar(t.task, c.param - 2000));
    else if (c.param >= 1000)
      got = spar(t.task, c.param - 1000);
    else if (c.param >= 0)
      got = std::to_string(ipar(t.task, c.param));
    if (c.param >= 0) EXPECT_EQ(got, c.expect) << c.what;
    if (c.code == LRX_RES_ERR_PARAM_NAME) {
      const size_t at = t.log.find("The error occurred in line:\n");
      EXPECT_NE(at, std::string::npos) << c.what << t.log;
      const size_t from = at + strlen("The error occurred in line:\n");
      const std::string line = t.log.substr(from, t.log.find('\n', from) - from);
      EXPECT_FALSE(line.empty()) << c.what;
      EXPECT_NE(std::string(c.text).find(line + "\n"), std::string::npos) << c.what << ": " << line;
    }
    if (std::string(c.what) == "errors ignored") {
      EXPECT_EQ(t.count(LRX_RES_ERR_PARAM_NAME), 1);
      EXPECT_EQ(t.count(LRX_RES_ERR_PARAM_VALUE_STR), 1);
    }
    if (std::string(c.what) == "no BEGIN") EXPECT_NE(t.log.find("No parameters found\n"), std::string::npos);
  }
}

// The comment sign is the first non-blank character of its parameter, and
// there is none when it is empty.
TEST(LyraxParamFile, CommentSign) {
  struct Case {
    const char *sign, *expect;
  };
  for (const Case &c : {Case{" # ", "a%b"}, Case{"", "a%b#c"}, Case{"   ", "a%b#c"}, Case{"%%", "a"}, Case{" %", "a"}}) {
    SolTask t;
    ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_PARAM_COMMENT_SIGN, c.sign), 0);
    spit(t.path("p.par"), std::string("BEGIN LYRAX\nLRX_SPAR_DATA_FILE_NAME a%b#c\n"));
    EXPECT_EQ(LRX_readparamfile(t.task, t.path("p.par").c_str()), 0);
    EXPECT_EQ(spar(t.task, LRX_SPAR_DATA_FILE_NAME), c.expect) << "'" << c.sign << "'";
  }
}

// A file that cannot be opened, or no name at all: warning 50 and 0, with
// the closing time line; the name parameter stands in for a missing name.
TEST(LyraxParamFile, MissingFiles) {
  SolTask t;
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, 10), 0);
  const std::string missing = t.path("none.par");
  EXPECT_EQ(LRX_readparamfile(t.task, missing.c_str()), 0);
  EXPECT_EQ(t.last(), LRX_RES_WRN_OPEN_PARAM_FILE);
  EXPECT_NE(t.lasttext().find(missing), std::string::npos) << t.lasttext();
  EXPECT_NE(t.log.find("done reading. Time: "), std::string::npos) << t.log;
  t.reports.clear();
  EXPECT_EQ(LRX_readparamfile(t.task, nullptr), 0);
  EXPECT_EQ(LRX_readparamfile(t.task, ""), 0);
  EXPECT_EQ(t.count(LRX_RES_WRN_OPEN_PARAM_FILE), 2);
  spit(t.path("p.par"), "BEGIN LYRAX\nLRX_IPAR_LOG 4\n");
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_PARAM_READ_FILE_NAME, t.path("p.par").c_str()), 0);
  t.log.clear();
  EXPECT_EQ(LRX_readparamfile(t.task, nullptr), 0);
  EXPECT_EQ(ipar(t.task, LRX_IPAR_LOG), 4);
  EXPECT_NE(t.log.find("Reading par file - " + t.path("p.par") + "\n"), std::string::npos) << t.log;
  EXPECT_EQ(LRX_readparamfile(nullptr, "x"), LRX_RES_ERR_NULL_TASK);
}

// The writer's refusals and failures.
TEST(LyraxParamFile, WriterRefusalsAndFailures) {
  SolTask t;
  const auto before = std::filesystem::current_path();
  EXPECT_EQ(LRX_writeparamfile(t.task, nullptr), LRX_RES_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(LRX_writeparamfile(t.task, ""), LRX_RES_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_TRUE(std::filesystem::is_empty(t.dir));
  EXPECT_EQ(LRX_writeparamfile(t.task, (t.dir + "/no/such/p.par").c_str()), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(LRX_writeparamfile(nullptr, "x"), LRX_RES_ERR_NULL_TASK);
  if (lyraxtest::file_exists("/dev/full")) {
    EXPECT_EQ(LRX_writeparamfile(t.task, "/dev/full"), LRX_RES_ERR_FILE_WRITE);
    EXPECT_NE(t.lasttext().find("/dev/full"), std::string::npos) << t.lasttext();
  }
  // The name parameter stands in for a missing name; the log names the file.
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_PARAM_WRITE_FILE_NAME, t.path("w.par").c_str()), 0);
  t.log.clear();
  EXPECT_EQ(LRX_writeparamfile(t.task, nullptr), 0);
  EXPECT_NE(t.log.find("Writing par file:  " + t.path("w.par") + "\n"), std::string::npos) << t.log;
  EXPECT_NE(t.log.find("done writing. Time: "), std::string::npos) << t.log;
}

// The layout of the written file, and the access token: its line is there,
// its value is not, and the file is the owner's alone.
TEST(LyraxParamFile, WrittenLayoutKeepsNoToken) {
  SolTask t;
  const char *token = "tok-3b9f1c77e2d04a8aa1";
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_REMOTE_ACCESS_TOKEN, token), 0);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, 7), 0);
  const std::string p = t.path("w.par");
  ASSERT_EQ(LRX_writeparamfile(t.task, p.c_str()), 0);
  const std::string text = slurp(p);
  EXPECT_EQ(text.find("tok-3b9f"), std::string::npos);
  EXPECT_NE(text.find(fmt("%-48s \n", "LRX_SPAR_REMOTE_ACCESS_TOKEN")), std::string::npos);
  EXPECT_EQ(text.substr(0, 13), "BEGIN LYRAX\n\n");
  EXPECT_EQ(text.substr(text.size() - 11), "\nEND LYRAX\n");
  EXPECT_NE(text.find(fmt("%-48s %-18d\n", "LRX_IPAR_LOG", 7)), std::string::npos);
  EXPECT_NE(text.find(fmt("%-48s %-18.8e\n", "LRX_DPAR_OPTIMIZER_MAX_TIME", dpar(t.task, LRX_DPAR_OPTIMIZER_MAX_TIME))),
            std::string::npos);
  EXPECT_NE(text.find(fmt("%-48s %-s\n", "LRX_SPAR_PARAM_COMMENT_SIGN", "%%")), std::string::npos);
  // One line per parameter (indices without a parameter have none) and six more.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            numnamed(t.task, LRX_PAR_INT_TYPE) + numnamed(t.task, LRX_PAR_DOU_TYPE) + numnamed(t.task, LRX_PAR_STR_TYPE) + 6);
  EXPECT_EQ(text.find("\n "), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// Changes every parameter it can to another valid value (strings to a text
// with blanks); the comment sign and the access token stay.
void changeall(LRXtask_t t) {
  int32_t ni = 0, nd = 0, ns = 0;
  LRX_getnumparam(t, LRX_PAR_INT_TYPE, &ni);
  LRX_getnumparam(t, LRX_PAR_DOU_TYPE, &nd);
  LRX_getnumparam(t, LRX_PAR_STR_TYPE, &ns);
  for (int i = 0; i < ni; i++) {
    const int v = ipar(t, i);
    if (LRX_putintparam(t, i, v + 1) != 0 && LRX_putintparam(t, i, v - 1) != 0) ASSERT_EQ(ipar(t, i), v);
  }
  for (int i = 0; i < nd; i++) {
    const double v = dpar(t, i);
    if (LRX_putdouparam(t, i, v * 1.37 + 0.123456789123) != 0 && LRX_putdouparam(t, i, v * 0.731) != 0)
      ASSERT_EQ(dpar(t, i), v);
  }
  for (int i = 0; i < ns; i++)
    if (i != LRX_SPAR_PARAM_COMMENT_SIGN && i != LRX_SPAR_REMOTE_ACCESS_TOKEN)
      ASSERT_EQ(LRX_putstrparam(t, i, fmt("value %d of a string", i).c_str()), 0);
}

// Written from one task and read into another, every parameter comes back
// (doubles to 9 significant digits), except the comment sign, which reads
// back empty, and the access token, which the file does not keep: the
// reading task keeps its own.
TEST(LyraxParamFile, RoundTrip) {
  for (int changed : {0, 1}) {
    SolTask a, b;
    if (changed)
      changeall(a.task);
    else
      changeall(b.task);
    ASSERT_EQ(LRX_putstrparam(a.task, LRX_SPAR_REMOTE_ACCESS_TOKEN, "secret"), 0);
    ASSERT_EQ(LRX_putstrparam(b.task, LRX_SPAR_REMOTE_ACCESS_TOKEN, "other"), 0);
    ASSERT_EQ(LRX_writeparamfile(a.task, a.path("w.par").c_str()), 0);
    b.reports.clear();
    ASSERT_EQ(LRX_readparamfile(b.task, a.path("w.par").c_str()), 0) << b.lasttext();
    int32_t ni = 0, nd = 0, ns = 0;
    LRX_getnumparam(a.task, LRX_PAR_INT_TYPE, &ni);
    LRX_getnumparam(a.task, LRX_PAR_DOU_TYPE, &nd);
    LRX_getnumparam(a.task, LRX_PAR_STR_TYPE, &ns);
    for (int i = 0; i < ni; i++)
      if (named(a.task, LRX_PAR_INT_TYPE, i)) EXPECT_EQ(ipar(b.task, i), ipar(a.task, i)) << changed << " int " << i;
    for (int i = 0; i < nd; i++) {
      if (!named(a.task, LRX_PAR_DOU_TYPE, i)) continue;
      const double rounded = strtod(fmt("%.8e", dpar(a.task, i)).c_str(), nullptr);
      EXPECT_EQ(dpar(b.task, i), rounded) << changed << " double " << i;
    }
    for (int i = 0; i < ns; i++) {
      const std::string want = i == LRX_SPAR_PARAM_COMMENT_SIGN ? ""
                               : i == LRX_SPAR_REMOTE_ACCESS_TOKEN ? "other"
                                                                  : spar(a.task, i);
      EXPECT_EQ(spar(b.task, i), want) << changed << " string " << i;
    }
  }
}

// Every failing allocation gives 1051 and leaks nothing, in both directions.
TEST(LyraxParamFile, OutOfMemory) {
  const std::string dir = lyraxtest::temp_dir("paroom"), p = dir + "/p.par";
  {
    SolTask t;
    changeall(t.task);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PARAM_READ_IGN_ERROR, 0), 0);  // else failures go on unseen
    ASSERT_EQ(LRX_writeparamfile(t.task, p.c_str()), 0);
  }
  lyraxtest::oomsweep([](LRXtask_t) {}, [&](LRXtask_t task) { return LRX_readparamfile(task, p.c_str()); }, "read");
  lyraxtest::oomsweep([](LRXtask_t) {}, [&](LRXtask_t task) { return LRX_writeparamfile(task, (dir + "/o.par").c_str()); },
                      "write");
  std::filesystem::remove_all(dir);
}

}  // namespace
