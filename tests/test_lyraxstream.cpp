// Message streams of environments and tasks: linked files and functions,
// echo to the log stream, piece sizes and UTF-8 boundaries, invalid streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxstream.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::slurp;

// Checks how text echoed to a numbered stream of an environment or task reaches the functions and
// files linked to it. The callback stores each delivery as a separate entry, so a test can check
// both the joined text and where it was cut. The fixture makes an environment, a task in it and a
// temporary directory for each test. Text waits in the stream until a newline, a flush or a relink
// hands it on, so the order of echo, link and check matters in these tests.
struct Pieces {
  std::vector<std::string> got;
  std::string all() const {
    std::string s;
    for (auto &p : got) s += p;
    return s;
  }
};
// The handle must point to a Pieces object. The text is copied, so nothing depends on the buffer
// after the call.
void collect(void *h, const char *text) { static_cast<Pieces *>(h)->got.emplace_back(text); }

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
    dir = lyraxtest::temp_dir("streams");
  }
  void TearDown() override {
    // The task goes before the environment it was made in. Both deletions must return 0, also in a
    // test that has already deleted them.
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    // The files go first because remove deletes a directory only when it is empty. A file that was
    // not named through file() would keep the directory in place.
    for (auto &f : files) std::remove(f.c_str());
    std::remove(dir.c_str());
  }
  std::string file(const char *name) {
    files.push_back(dir + "/" + name);
    // The name is returned as a copy, so it stays valid when a later call makes the vector grow.
    return files.back();
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  std::string dir;
  std::vector<std::string> files;
};

TEST_F(Streams, InvalidStreamIndex) {
  Pieces p;
  EXPECT_EQ(LRX_echotask(task, 4, "x\n"), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(LRX_echoenv(env, -1, "x\n"), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(LRX_linkfunctotaskstream(task, 4, &p, collect), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(LRX_linkfunctoenvstream(env, 7, &p, collect), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(LRX_linkfiletotaskstream(task, 4, nullptr, 0), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(LRX_linkfiletoenvstream(env, 4, nullptr, 0), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(lyraxstream_flushtask(task, 4), LRX_RES_ERR_INVALID_STREAM);
  EXPECT_EQ(LRX_echotask(nullptr, 0, "x"), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_echoenv(nullptr, 0, "x"), LRX_RES_ERR_NULL_ENV);
  EXPECT_EQ(LRX_linkfunctoenvstream(nullptr, 0, &p, collect), LRX_RES_ERR_NULL_ENV);
  // Starting from -1 shows that the call really wrote the 0.
  LRXrescodee last = -1;
  LRX_getlasterror(task, &last, 0, nullptr, nullptr);
  EXPECT_EQ(last, 0);  // reported nothing
}

TEST_F(Streams, EchoToLogAndLineBuffering) {
  Pieces msg, log;
  ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &msg, collect), 0);
  ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &log, collect), 0);
  // The echo succeeds although the text is only held back until its newline arrives.
  EXPECT_EQ(LRX_echotask(task, LRX_STREAM_MSG, "no newline yet"), 0);
  EXPECT_TRUE(msg.got.empty());
  // The newline releases both parts as one line, and the log stream receives the same joined text.
  EXPECT_EQ(LRX_echotask(task, LRX_STREAM_MSG, ", now %d\n", 42), 0);
  EXPECT_EQ(msg.all(), "no newline yet, now 42\n");
  EXPECT_EQ(log.all(), "no newline yet, now 42\n");
  // Stream 0 is written once, not echoed to itself.
  EXPECT_EQ(LRX_echotask(task, LRX_STREAM_LOG, "log only\n"), 0);
  EXPECT_EQ(log.all(), "no newline yet, now 42\nlog only\n");
  EXPECT_EQ(msg.all(), "no newline yet, now 42\n");
  // The same function on streams 1 and 0 receives a line twice.
  Pieces both;
  // Linking a new function replaces the earlier one, so msg and log receive nothing from here on.
  LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &both, collect);
  LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &both, collect);
  LRX_echotask(task, LRX_STREAM_MSG, "twice\n");
  EXPECT_EQ(both.all(), "twice\ntwice\n");
  // Unlinked streams swallow text.
  LRX_unlinkfuncfromtaskstream(task, LRX_STREAM_MSG);
  LRX_unlinkfuncfromtaskstream(task, LRX_STREAM_LOG);
  EXPECT_EQ(LRX_echotask(task, LRX_STREAM_ERR, "nobody listens\n"), 0);
  EXPECT_EQ(both.all(), "twice\ntwice\n");
}

TEST_F(Streams, PiecesOfAtMost512BytesOnCharacterBoundaries) {
  Pieces p;
  LRX_linkfunctotaskstream(task, LRX_STREAM_WRN, &p, collect);
  // With the newline the line has 1300 bytes: two pieces of 512 make up the first 1024, and 276
  // bytes remain.
  std::string line(1299, 'a');
  line += "\n";
  LRX_echotask(task, LRX_STREAM_WRN, "%s", line.c_str());
  // The buffer hands on 1024 bytes, then the rest of the line.
  ASSERT_GE(p.got.size(), 3u);
  EXPECT_EQ(p.got[0].size(), 512u);
  EXPECT_EQ(p.got[1].size(), 512u);
  for (auto &piece : p.got) EXPECT_LE(piece.size(), 512u);
  EXPECT_EQ(p.all(), line);

  // A two-byte character (U+00E9) straddling byte 512 moves whole into the next piece.
  p.got.clear();
  // The character takes bytes 511 and 512 counted from 0, so a cut after 512 bytes would split it.
  // The first piece therefore ends at 511 bytes, and 23 of the 534 bytes are left.
  std::string utf = std::string(511, 'b') + "\xC3\xA9" + std::string(20, 'c') + "\n";
  LRX_echotask(task, LRX_STREAM_WRN, "%s", utf.c_str());
  ASSERT_GE(p.got.size(), 2u);
  EXPECT_EQ(p.got[0].size(), 511u);
  // Where char is signed, the byte would compare as -61 without the cast.
  EXPECT_EQ((unsigned char)p.got[1][0], 0xC3);
  EXPECT_EQ(p.all(), utf);
  for (auto &piece : p.got) EXPECT_LE(piece.size(), 512u);
}

TEST_F(Streams, EchoIsCutAt4047Bytes) {
  Pieces p;
  LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &p, collect);
  std::string big(5000, 'z');
  LRX_echotask(task, LRX_STREAM_MSG, "%s", big.c_str());
  // The text has no newline, so its tail stays in the buffer until this flush. Of the 5000 bytes
  // the last 953 are dropped.
  lyraxstream_flushtask(task, LRX_STREAM_MSG);
  EXPECT_EQ(p.all(), std::string(4047, 'z'));
}

TEST_F(Streams, RelinkingAFunctionFlushesToTheOldOne) {
  Pieces oldf, newf;
  LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &oldf, collect);
  // Without a newline this text is still buffered when the next link is made, and it belongs to
  // the function that was linked when it was echoed.
  LRX_echotask(task, LRX_STREAM_MSG, "pending");
  LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &newf, collect);
  EXPECT_EQ(oldf.all(), "pending");
  LRX_echotask(task, LRX_STREAM_MSG, " more\n");
  EXPECT_EQ(newf.all(), " more\n");
}

TEST_F(Streams, LinkedFilesGetOpenedAndClosedLines) {
  std::string f1 = file("one.log"), f2 = file("two.log"), flog = file("log.log");
  EXPECT_EQ(LRX_linkfiletotaskstream(task, LRX_STREAM_MSG, nullptr, 0), 0);  // nothing linked: nothing happens
  ASSERT_EQ(LRX_linkfiletotaskstream(task, LRX_STREAM_MSG, f1.c_str(), 0), 0);
  ASSERT_EQ(LRX_linkfiletotaskstream(task, LRX_STREAM_LOG, flog.c_str(), 0), 0);
  LRX_echotask(task, LRX_STREAM_MSG, "partial");
  // A linked file follows the same line buffering as a function, so half a line is not in it yet.
  EXPECT_EQ(slurp(f1).find("partial"), std::string::npos);
  LRX_echotask(task, LRX_STREAM_MSG, " line\n");
  // The line can be read while the file is still linked, so a complete line does not wait for the
  // file to be closed.
  EXPECT_NE(slurp(f1).find("partial line\n"), std::string::npos);
  EXPECT_NE(slurp(flog).find("partial line\n"), std::string::npos);
  // A second file closes the first with the closed line.
  ASSERT_EQ(LRX_linkfiletotaskstream(task, LRX_STREAM_MSG, f2.c_str(), 0), 0);
  std::string one = slurp(f1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // opened line comes first, after a line break.
  EXPECT_EQ(one.rfind("\nFile opened at ", 0), 0u);
  EXPECT_NE(one.find(" by LYRAX version 9.3.20.\n"), std::string::npos);
  EXPECT_NE(one.find("\nFile closed: "), std::string::npos);
  LRX_echotask(task, LRX_STREAM_MSG, "second\n");
  // Reopening in append mode continues the file.
  ASSERT_EQ(LRX_linkfiletotaskstream(task, LRX_STREAM_MSG, f2.c_str(), 1), 0);
  LRX_echotask(task, LRX_STREAM_MSG, "third\n");
  // A null name unlinks the file, which writes the closed line before the file is read back.
  LRX_linkfiletotaskstream(task, LRX_STREAM_MSG, nullptr, 0);
  std::string two = slurp(f2);
  EXPECT_NE(two.find("second\n"), std::string::npos);
  EXPECT_NE(two.find("\nFile reopened at "), std::string::npos);
  EXPECT_NE(two.find("third\n"), std::string::npos);
  EXPECT_NE(two.find("\nFile closed: "), std::string::npos);
  // The file of stream 0 stays linked until the task goes.
}

TEST_F(Streams, FileThatCannotBeOpenedKeepsTheOldLink) {
  std::string f1 = file("keep.log");
  ASSERT_EQ(LRX_linkfiletoenvstream(env, LRX_STREAM_ERR, f1.c_str(), 0), 0);
  std::string bad = dir + "/no/such/dir/x.log";
  // The environment form only returns the code, while the task form below also stores it as the
  // task's last error.
  EXPECT_EQ(LRX_linkfiletoenvstream(env, LRX_STREAM_ERR, bad.c_str(), 0), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(LRX_linkfiletotaskstream(task, LRX_STREAM_ERR, bad.c_str(), 0), LRX_RES_ERR_FILE_OPEN);
  LRXrescodee last = 0;
  char msg[1025];
  LRX_getlasterror(task, &last, sizeof msg, nullptr, msg);
  EXPECT_EQ(last, LRX_RES_ERR_FILE_OPEN);  // the task form reports
  EXPECT_NE(std::string(msg).find(bad), std::string::npos);
  // The failed link must not have touched the open file, so this line still reaches keep.log.
  LRX_echoenv(env, LRX_STREAM_ERR, "still here\n");
  LRX_linkfiletoenvstream(env, LRX_STREAM_ERR, nullptr, 0);
  EXPECT_NE(slurp(f1).find("still here\n"), std::string::npos);
}

TEST_F(Streams, DeletionClosesLinkedFiles) {
  std::string fe = file("env.log"), ft = file("task.log");
  ASSERT_EQ(LRX_linkfiletoenvstream(env, LRX_STREAM_LOG, fe.c_str(), 0), 0);
  ASSERT_EQ(LRX_linkfiletotaskstream(task, LRX_STREAM_WRN, ft.c_str(), 0), 0);
  // The text goes to the message stream but the file is linked to the log stream, so it arrives
  // there through the echo.
  LRX_echoenv(env, LRX_STREAM_MSG, "env says\n");
  LRX_echotask(task, LRX_STREAM_WRN, "task warns\n");
  // The files are read only after both deletions, because it is the deletion that writes the
  // closed lines.
  EXPECT_EQ(LRX_deletetask(&task), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  std::string e = slurp(fe), t = slurp(ft);
  EXPECT_NE(e.find("env says\n"), std::string::npos);
  EXPECT_NE(e.find("\nFile closed: "), std::string::npos);
  EXPECT_NE(t.find("task warns\n"), std::string::npos);
  EXPECT_NE(t.find("\nFile closed: "), std::string::npos);
}

}  // namespace
