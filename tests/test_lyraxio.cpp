// Opening of task files: the logged name under the local-info switch and the
// reported failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxrec.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

void collect(void *handle, const char *text) { static_cast<std::string *>(handle)->append(text); }

struct Task : lyraxtest::TestTask {
  std::string log;
  std::string dir = lyraxtest::temp_dir("lyraxio");
  Task() { EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &log, collect), 0); }
  ~Task() {
    deletetask();  // before log goes
    std::filesystem::remove_all(dir);
  }
};

TEST(LyraxIo, OpenLogsTheNameUnderLocalInfo) {
  struct Case {
    int localinfo, log, logfile;
    bool logged;
  };
  const Case cases[] = {{1, 10, 1, true}, {0, 10, 1, false}, {1, 0, 1, false}, {1, 10, 0, false}};
  for (const Case &c : cases) {
    Task t;
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG_LOCAL_INFO, c.localinfo), 0);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, c.log), 0);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG_FILE, c.logfile), 0);
    // A name with a conversion in it is printed as it is, not interpreted.
    const std::string name = t.dir + "/out %s 100%.txt";
    t.log.clear();
    sysfile *f = nullptr;
    ASSERT_EQ(lyraxio_opentaskfile(t.task, name.c_str(), 1, 0, 1, 0, 0, 0, &f), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sysfile_close(&f), 0);
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(t.log, c.logged ? "Open file '" + name + "'\n" : "") << c.localinfo << c.log << c.logfile;
  }
}

TEST(LyraxIo, FailuresAreReportedWithTheName) {
  Task t;
  sysfile *f = reinterpret_cast<sysfile *>(&t);
  EXPECT_EQ(lyraxio_opentaskfile(t.task, nullptr, 1, 0, 1, 0, 0, 0, &f), LRX_RES_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(f, nullptr);
  // Nothing is logged for a missing name.
  EXPECT_EQ(t.log.find("Open file"), std::string::npos);
  const std::string missing = t.dir + "/no/such/dir/file.txt";
  EXPECT_EQ(lyraxio_opentaskfile(t.task, missing.c_str(), 1, 1, 0, 0, 0, 0, &f), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(f, nullptr);
  char last[1024] = {};
  int32_t code = 0, len = 0;
  ASSERT_EQ(LRX_getlasterror(t.task, &code, sizeof last, &len, last), 0);
  EXPECT_EQ(code, LRX_RES_ERR_FILE_OPEN);
  EXPECT_NE(std::string(last).find(missing), std::string::npos) << last;
  // The attempt is logged before the open fails.
  EXPECT_NE(t.log.find("Open file '" + missing + "'\n"), std::string::npos);
}

}  // namespace
