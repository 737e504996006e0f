// The statistics file: line format, appending, gzip members, and reported
// failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsys.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// Runs the statistics writer on a task and reads the resulting file back. Each test owns a task
// with a temporary directory, and setspar puts the file name, run name and key straight into the
// task's string parameters. Start creates or empties the file, and each append adds one block of
// lines with the information items as they stand at that moment. One reader serves plain and
// compressed output, so both forms meet the same expectations. The task is deleted before its
// directory is removed.
struct Task : lyraxtest::TestTask {
  std::string dir = lyraxtest::temp_dir("stat");
  ~Task() {
    deletetask();
    std::filesystem::remove_all(dir);
  }
  void setspar(int32_t which, const std::string &v) {
    // The old string is freed first, and the new one is a copy made through the task, so the slot
    // does not depend on the lifetime of v.
    lyraxsys_freetask(__FILE__, __LINE__, task, &task->spar[which]);
    task->spar[which] = LRX_strduptask(task, v.c_str());
  }
};

std::vector<std::string> readlines(const std::string &path) {
  gzFile g = gzopen(path.c_str(), "rb");  // reads plain files and gzip member sequences alike
  std::string all;
  char buf[4096];
  // gzread gives 0 at the end and -1 on an error, and both end the loop.
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) all.append(buf, n);
  gzclose(g);
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(StatFile, LinesPlainAndGzip) {
  for (int gz = 0; gz < 2; gz++) {
    Task t;
    // Both names hold characters that a shell would act on, so a name passed through a shell would
    // not lead to this exact path.
    std::string path = t.dir + (gz ? "/stat with space $HOME.gz" : "/stat;`true`.txt");
    t.setspar(LRX_SPAR_STAT_FILE_NAME, path);
    t.setspar(LRX_SPAR_STAT_NAME, "run1");
    t.setspar(LRX_SPAR_STAT_KEY, "k");
    t.task->ipar[LRX_IPAR_COMPRESS_STATFILE] = gz;
    lyraxinfo_putdinf(t.task, LRX_DINF_SOL_ITR_PRIMAL_OBJ, -2.5);
    lyraxinfo_putiinf(t.task, LRX_IINF_SOL_ITR_SOLSTA, 1);
    lyraxinfo_putliinf(t.task, 0, 123456789012LL);
    ASSERT_EQ(LRX_startstat(t.task), 0);
    ASSERT_TRUE(std::filesystem::exists(path));  // the name is used as given
    // An empty gzip member still has a header and a trailer, so only the plain file has size 0
    // here.
    EXPECT_EQ(std::filesystem::file_size(path) == 0, gz == 0);
    ASSERT_EQ(LRX_appendstat(t.task), 0);
    // The changed value tells the second block from the first.
    lyraxinfo_putdinf(t.task, LRX_DINF_SOL_ITR_PRIMAL_OBJ, 7.0);
    ASSERT_EQ(LRX_appendstat(t.task), 0);
    EXPECT_EQ(LRX_stopstat(t.task), 0);
    auto lines = readlines(path);
    ASSERT_EQ(lines.size(), 2u * 393u);
    char want[256];
    // -2.5 prints as 23 characters and 7.0 as 22, so the width of 24 leaves one and two trailing
    // blanks, which the comparison includes.
    std::snprintf(want, sizeof want, "run1,k,LRX_DINF_SOL_ITR_PRIMAL_OBJ,%-24.16e", -2.5);
    std::snprintf(want + 128, 128, "run1,k,LRX_DINF_SOL_ITR_PRIMAL_OBJ,%-24.16e", 7.0);
    int found1 = 0, found2 = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      // A match in the wrong block adds 0, so each count also checks the position.
      if (lines[i] == want) found1 += i < 393;
      if (lines[i] == want + 128) found2 += i >= 393;
    }
    EXPECT_EQ(found1, 1);
    EXPECT_EQ(found2, 1);
    // Group order and the integer forms.
    EXPECT_EQ(lines[0].rfind("run1,k,LRX_DINF_", 0), 0u);
    EXPECT_EQ(lines[90].rfind("run1,k,LRX_DINF_PRIVATE_", 0), 0u);
    EXPECT_EQ(lines[173].rfind("run1,k,LRX_IINF_", 0), 0u);
    EXPECT_EQ(lines[274].rfind("run1,k,LRX_IINF_PRIVATE_", 0), 0u);
    EXPECT_EQ(lines[372].rfind("run1,k,LRX_LIINF_", 0), 0u);
    // The value does not fit in 32 bits, so a narrowed item would show here.
    EXPECT_EQ(lines[372].substr(lines[372].rfind(',') + 1), "123456789012");
    EXPECT_EQ(lines[385].rfind("run1,k,LRX_LIINF_PRIVATE_", 0), 0u);
    int solsta = 0;
    for (size_t i = 0; i < 393; i++)
      if (lines[i] == "run1,k,LRX_IINF_SOL_ITR_SOLSTA,1") solsta++;
    EXPECT_EQ(solsta, 1);
    // A second start empties the file.
    ASSERT_EQ(LRX_startstat(t.task), 0);
    EXPECT_EQ(readlines(path).size(), 0u);
  }
}

TEST(StatFile, FailuresAreReported) {
  Task t;
  // No name: start does nothing, append reports an invalid name.
  EXPECT_EQ(LRX_startstat(t.task), 0);
  EXPECT_EQ(LRX_appendstat(t.task), LRX_RES_ERR_INVALID_FILE_NAME);
  // A file that cannot be opened is reported by both.
  t.setspar(LRX_SPAR_STAT_FILE_NAME, t.dir + "/no/such/dir/stat.txt");
  EXPECT_EQ(LRX_startstat(t.task), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(LRX_appendstat(t.task), LRX_RES_ERR_FILE_OPEN);
  // A write that fails (a full device) is reported.
  if (std::filesystem::exists("/dev/full")) {
    // No start precedes this append, which opens the file by itself.
    t.setspar(LRX_SPAR_STAT_FILE_NAME, "/dev/full");
    EXPECT_EQ(LRX_appendstat(t.task), LRX_RES_ERR_FILE_WRITE);
  }
  EXPECT_EQ(LRX_startstat(nullptr), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_appendstat(nullptr), LRX_RES_ERR_NULL_TASK);
}

}  // namespace
