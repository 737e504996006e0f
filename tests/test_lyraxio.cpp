// Opening of task files: the logged name under the local-info switch and the
// reported failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// A text callback for task streams. The handle must point at a live std::string, because the cast
// is unchecked and each piece of text is appended to it as it arrives.
void collect(void *handle, const char *text) { static_cast<std::string *>(handle)->append(text); }

// Fixture that captures the message stream of a task and owns a temporary directory. Both members
// are ready before the constructor body runs, so the stream can be linked to log there. Tests
// clear log just before the call they examine, then compare what that call printed.
struct Task : lyraxtest::TestTask {
  std::string log;
  std::string dir = lyraxtest::temp_dir("lyraxio");
  Task() { EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &log, collect), 0); }
  ~Task() {
    // Members of a derived class are destroyed before the base destructor runs. Left to the base,
    // the task would be deleted while its stream still pointed at a destroyed string.
    deletetask();  // before log goes
    std::filesystem::remove_all(dir);
  }
};

// Each of the three parameters can silence the line alone. The first row has them all on and
// expects the name; each later row turns exactly one of them to 0 and expects an empty log.
TEST(LyraxIo, OpenLogsTheNameUnderLocalInfo) {
  struct Case {
    int localinfo, log, logfile;
    bool logged;
  };
  const Case cases[] = {{1, 10, 1, true}, {0, 10, 1, false}, {1, 0, 1, false}, {1, 10, 0, false}};
  for (const Case &c : cases) {
    // A new task per row keeps the parameters of one row from reaching the next.
    Task t;
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG_LOCAL_INFO, c.localinfo), 0);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, c.log), 0);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG_FILE, c.logfile), 0);
    // A name with a conversion in it is printed as it is, not interpreted.
    const std::string name = t.dir + "/out %s 100%.txt";
    // Drops whatever the setup printed, since the log is compared as a whole below.
    t.log.clear();
    sysfile *f = nullptr;
    ASSERT_EQ(lyraxio_opentaskfile(t.task, name.c_str(), 1, 0, 1, 0, LRX_COMPRESS_NONE, 0, &f), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sysfile_close(&f), 0);
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(t.log, c.logged ? "Open file '" + name + "'\n" : "") << c.localinfo << c.log << c.logfile;
  }
}

// Covers two failures with different codes: a null name, refused before anything is logged, and a
// path that cannot be opened, which is logged first and then named in the last error.
TEST(LyraxIo, FailuresAreReportedWithTheName) {
  Task t;
  // The pointer starts as a non-null dummy that is never dereferenced. Finding it null afterwards
  // shows that the call clears its output on failure too, so a caller cannot close a stale handle.
  sysfile *f = reinterpret_cast<sysfile *>(&t);
  EXPECT_EQ(lyraxio_opentaskfile(t.task, nullptr, 1, 0, 1, 0, 0, 0, &f), LRX_RES_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(f, nullptr);
  // Nothing is logged for a missing name.
  EXPECT_EQ(t.log.find("Open file"), std::string::npos);
  // The parent directories do not exist, so the open itself has to fail.
  const std::string missing = t.dir + "/no/such/dir/file.txt";
  EXPECT_EQ(lyraxio_opentaskfile(t.task, missing.c_str(), 1, 1, 0, 0, 0, 0, &f), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(f, nullptr);
  char last[1024] = {};
  int32_t code = 0, len = 0;
  ASSERT_EQ(LRX_getlasterror(t.task, &code, sizeof last, &len, last), 0);
  EXPECT_EQ(code, LRX_RES_ERR_FILE_OPEN);
  // The message must carry the full path, not just the code, so that a user can tell which file
  // was meant.
  EXPECT_NE(std::string(last).find(missing), std::string::npos) << last;
  // The attempt is logged before the open fails.
  EXPECT_NE(t.log.find("Open file '" + missing + "'\n"), std::string::npos);
}


using lyraxtest::slurp;

using lyraxtest::spit;

// The smallest useful problem: one objective row, one constraint c1 and two variables x and y.
// Tests that read it expect a variable count of 2, which tells it apart from an emptied task with
// 0.
const char kSmall[] = "NAME\nROWS\n N  obj\n L  c1\nCOLUMNS\n    x  obj 1 c1 1\n    y  obj 2 c1 1\nRHS\n    r  c1 4\nENDATA\n";

// The getter's return code is dropped. Because n starts at -1, a call that fails without writing
// gives a count that no comparison here accepts.
int numvar(LRXtask_t task) {
  int n = -1;
  LRX_getnumvar(task, &n);
  return n;
}

// Pins how a name is split. A final .gz or .zst sets the compression and the suffix before it sets
// the format: "a/b.c/lo1.jtask.zst" gives Zstandard, then JSON task. Matching is case sensitive,
// so .LP falls back to MPS as unknown suffixes do. Dots in directories do not count, and a name
// without a suffix, or ending in a bare dot, means gzipped MPS.
TEST(LyraxIo, SuffixTable) {
  struct Case {
    const char *name;
    int compression, format;
  };
  const Case cases[] = {
      {"lo1.mps", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_MPS},
      {"lo1.task.gz", LRX_COMPRESS_GZIP, LRX_DATA_FORMAT_TASK},
      {"a/b.c/lo1.jtask.zst", LRX_COMPRESS_ZSTD, LRX_DATA_FORMAT_JSON_TASK},
      {"lo1.LP", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_MPS},
      {"lo1.json", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_MPS},
      {"lo1.gz.mps", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_MPS},
      {"lo1.gz.lp", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_LP},
      {"lo1.t", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_TASK},
      {"lo1.o", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_OP},
      {"lo1", LRX_COMPRESS_GZIP, LRX_DATA_FORMAT_MPS},
      {"lo1.", LRX_COMPRESS_GZIP, LRX_DATA_FORMAT_MPS},
      {"dir.d/lo1", LRX_COMPRESS_GZIP, LRX_DATA_FORMAT_MPS},
      {"x.fmps", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_FREE_MPS},
      {"x.opf.gz", LRX_COMPRESS_GZIP, LRX_DATA_FORMAT_OP},
      {"x.ptf", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_PTF},
      {"x.cbf.zst", LRX_COMPRESS_ZSTD, LRX_DATA_FORMAT_CB},
      {"x.m", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_MPS},
      {"x.mpsx", LRX_COMPRESS_NONE, LRX_DATA_FORMAT_MPS},
  };
  for (const Case &c : cases) {
    // Both outputs start at -1 so that one left unwritten fails the comparison instead of passing
    // with a leftover value.
    int format = -1, compression = -1;
    lyraxio_analysename(c.name, &format, &compression);
    EXPECT_EQ(compression, c.compression) << c.name;
    EXPECT_EQ(format, c.format) << c.name;
  }
}

// Follows one task through the ways a read finds its file: no name at all, the name held in the
// parameter, then explicit names whose suffix picks the compression. Files are written from t and
// read into a second task.
TEST(LyraxIo, ReadDataNamesAndCompressions) {
  Task t;
  // A NULL name with an empty LRX_SPAR_DATA_FILE_NAME: 1052, the task as it was.
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  // The two variables appended above are the marker: a read that fails for want of a name must not
  // have emptied the task.
  EXPECT_EQ(LRX_readdata(t.task, nullptr), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(numvar(t.task), 2);
  EXPECT_EQ(LRX_writedata(t.task, nullptr), LRX_RES_ERR_FILE_OPEN);
  // Given an explicit format, a null name is answered with a different code from the one the two
  // calls above return.
  EXPECT_EQ(LRX_readdataformat(t.task, nullptr, LRX_DATA_FORMAT_MPS, LRX_COMPRESS_NONE), LRX_RES_ERR_INVALID_FILE_NAME);
  // A plain file without a suffix is opened as gzip and read unchanged.
  const std::string plain = t.dir + "/plain";
  spit(plain, kSmall);
  // From here a null name has something to fall back on, so the same call that failed above now
  // succeeds.
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_DATA_FILE_NAME, plain.c_str()), 0);
  ASSERT_EQ(LRX_readdata(t.task, nullptr), 0) << t.lasttext();
  EXPECT_EQ(numvar(t.task), 2);
  // Written without a suffix the file is gzip; with .zst Zstandard; both read back.
  for (const char *name : {"/lo1", "/lo1.mps.zst", "/lo1.fmps.gz", "/lo1.mps"}) {
    const std::string path = t.dir + name;
    ASSERT_EQ(LRX_writedata(t.task, path.c_str()), 0) << name;
    const std::string bytes = slurp(path);
    // Gzip data begins with the bytes 1f 8b and a Zstandard frame with 28 b5. The casts matter
    // where char is signed: 0x8b would otherwise compare as a negative number and never match.
    const bool gz = bytes.size() > 2 && (unsigned char)bytes[0] == 0x1f && (unsigned char)bytes[1] == 0x8b;
    const bool zst = bytes.size() > 4 && (unsigned char)bytes[0] == 0x28 && (unsigned char)bytes[1] == 0xb5;
    // Of the four names, "/lo1" and "/lo1.fmps.gz" must be gzip, "/lo1.mps.zst" Zstandard, and
    // "/lo1.mps" neither.
    EXPECT_EQ(gz, std::string(name).find(".zst") == std::string::npos && std::string(name) != "/lo1.mps") << name;
    EXPECT_EQ(zst, std::string(name).find(".zst") != std::string::npos) << name;
    // A separate, empty task, so the count of 2 can only come from the file and not from what t
    // already holds.
    lyraxtest::TestTask u;
    ASSERT_EQ(LRX_readdata(u.task, path.c_str()), 0) << name << ": " << u.lasttext();
    EXPECT_EQ(numvar(u.task), 2);
    ASSERT_EQ(LRX_readdataautoformat(u.task, path.c_str()), 0) << name;
  }
  // Gzip bytes read as a plain file fail in the MPS reader.
  EXPECT_EQ(LRX_readdataformat(t.task, (t.dir + "/lo1.fmps.gz").c_str(), LRX_DATA_FORMAT_EXTENSION, LRX_COMPRESS_NONE),
            LRX_RES_ERR_MPS_INV_FIELD);
}

// A compressed file that is damaged anywhere, in its data, its check or by a
// cut in its last bytes, is reported alike: its stream ends early (1059).
TEST(LyraxIo, DamagedCompressedFilesAreReportedAlike) {
  Task t;
  spit(t.dir + "/s.mps", kSmall);
  ASSERT_EQ(LRX_readdata(t.task, (t.dir + "/s.mps").c_str()), 0);
  struct Case {
    const char *what;
    const char *suffix;
    int64_t cut;   // bytes taken off the end
    int64_t flip;  // byte, counted from the end, turned over; 0 for none
    int code;
  };
  // A gzip stream ends in 8 bytes, 4 of checksum and then 4 of length. Cutting 3 leaves one length
  // byte, cutting 6 leaves two checksum bytes, and flipping the 6th byte from the end hits the
  // checksum. A Zstandard checksum is the last 4 bytes, so cutting 3 leaves one of them and
  // flipping the last byte spoils it. The two whole files prove that the undamaged output reads
  // back.
  const Case cases[] = {
      {"whole gzip", ".mps.gz", 0, 0, 0},
      {"gzip cut in its length field", ".mps.gz", 3, 0, LRX_RES_ERR_END_OF_FILE},
      {"gzip without its last byte", ".mps.gz", 1, 0, LRX_RES_ERR_END_OF_FILE},
      {"gzip cut in its check", ".mps.gz", 6, 0, LRX_RES_ERR_END_OF_FILE},
      {"gzip with a bad check", ".mps.gz", 0, 6, LRX_RES_ERR_END_OF_FILE},
      {"whole zstd", ".mps.zst", 0, 0, 0},
      {"zstd without its last byte", ".mps.zst", 1, 0, LRX_RES_ERR_END_OF_FILE},
      {"zstd cut in its check", ".mps.zst", 3, 0, LRX_RES_ERR_END_OF_FILE},
      {"zstd with a bad check", ".mps.zst", 0, 1, LRX_RES_ERR_END_OF_FILE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = t.dir + "/w" + c.suffix;
    // The file is written afresh for each row, so damage from an earlier row with the same suffix
    // does not carry over.
    ASSERT_EQ(LRX_writedata(t.task, path.c_str()), 0);
    std::string bytes = slurp(path);
    bytes.resize(bytes.size() - c.cut);
    // The cut comes first, so flip counts from the end of what is left. XOR with a nonzero mask is
    // certain to change the byte. The guard is needed because a flip of 0 would index one past the
    // last byte.
    if (c.flip) bytes[bytes.size() - c.flip] ^= 0x55;
    spit(path, bytes);
    lyraxtest::TestTask u;
    EXPECT_EQ(LRX_readdata(u.task, path.c_str()), c.code);
  }
}

// Formats without a reader yet: the begin callback, an emptied task and 1090
// with the format; a format outside the table the same.
TEST(LyraxIo, ReadFormatsWithoutReader) {
  Task t;
  const std::string mps = t.dir + "/lo1.mps";
  spit(mps, kSmall);
  spit(t.dir + "/lo1.ptf", kSmall);
  struct Case {
    int format;
    const char *file;
  };
  for (const Case &c : {Case{9, "/lo1.mps"}, Case{LRX_DATA_FORMAT_PTF, "/lo1.ptf"},
                        Case{LRX_DATA_FORMAT_EXTENSION, "/lo1.ptf"}, Case{-1, "/lo1.mps"}}) {
    // The task is refilled each round. Without this the count of 0 below could be left over from
    // the round before rather than caused by this read.
    ASSERT_EQ(LRX_readdata(t.task, mps.c_str()), 0);
    ASSERT_EQ(numvar(t.task), 2);
    EXPECT_EQ(LRX_readdataformat(t.task, (t.dir + c.file).c_str(), c.format, LRX_COMPRESS_FREE), LRX_RES_ERR_READ_FORMAT);
    EXPECT_EQ(numvar(t.task), 0) << c.format;
    // The extension format is resolved from the file name before the error is raised, so for
    // lo1.ptf the message shows the number of the PTF format and not that of the placeholder.
    const int shown = c.format == LRX_DATA_FORMAT_EXTENSION ? LRX_DATA_FORMAT_PTF : c.format;
    char last[1024] = {};
    int code = 0, len = 0;
    LRX_getlasterror(t.task, &code, sizeof last, &len, last);
    EXPECT_NE(std::string(last).find(std::to_string(shown)), std::string::npos) << last;
  }
  ASSERT_EQ(LRX_readdata(t.task, mps.c_str()), 0);
  // The same refusal is reached when the name alone selects the format.
  EXPECT_EQ(LRX_readdata(t.task, (t.dir + "/lo1.ptf").c_str()), LRX_RES_ERR_READ_FORMAT);
  EXPECT_EQ(numvar(t.task), 0);
  // Format 5 has its reader: a task archive under any name.
  ASSERT_EQ(LRX_readdata(t.task, mps.c_str()), 0);
  ASSERT_EQ(LRX_writedata(t.task, (t.dir + "/lo1.task").c_str()), 0);
  ASSERT_EQ(LRX_readdataformat(t.task, (t.dir + "/lo1.task").c_str(), LRX_DATA_FORMAT_TASK, LRX_COMPRESS_FREE), 0);
  EXPECT_EQ(numvar(t.task), 2);
  // Format 8 has its reader: MPS text read as a JSON task is a JSON fault, not 1090.
  EXPECT_EQ(LRX_readdataformat(t.task, mps.c_str(), LRX_DATA_FORMAT_JSON_TASK, LRX_COMPRESS_FREE), LRX_RES_ERR_JSON_FORMAT);
}

// State for stopat: the callback code at which to stop, and the codes received so far in order of
// arrival.
struct Stopper {
  int code;
  std::vector<int> seen;
};

// Records each callback, then returns 1 when it is the one to stop at and 0 otherwise. A nonzero
// return ends the read with the user callback code. A code of -1 matches no callback these reads
// send, so the read is only recorded.
LRXint32t stopat(LRXtask_t, void *handle, LRXint32t caller, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
  Stopper *s = static_cast<Stopper *>(handle);
  s->seen.push_back(caller);
  return caller == s->code;
}

TEST(LyraxIo, CallbacksStopTheRead) {
  Task t;
  const std::string mps = t.dir + "/lo1.mps";
  spit(mps, kSmall);
  // Five variables against the two in the file make the old and the new problem distinguishable by
  // count.
  ASSERT_EQ(LRX_appendvars(t.task, 5), 0);
  // Stopped at the beginning: the old problem stays; the read time is set.
  Stopper s{LRX_CALLBACK_BEGIN_READ, {}};
  // The callback keeps the address of s, so assigning a new Stopper to s later rearms it without
  // registering again.
  ASSERT_EQ(LRX_putcallbackfunc(t.task, stopat, &s), 0);
  EXPECT_EQ(LRX_readdata(t.task, mps.c_str()), LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(numvar(t.task), 5);
  // Stopping at the begin callback still brings the end callback, so code that pairs the two stays
  // balanced.
  EXPECT_EQ(s.seen, (std::vector<int>{LRX_CALLBACK_BEGIN_READ, LRX_CALLBACK_END_READ}));
  // Stopped at the end: the new problem is in place, the statistics are not set.
  s = Stopper{LRX_CALLBACK_END_READ, {}};
  EXPECT_EQ(LRX_readdata(t.task, mps.c_str()), LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(numvar(t.task), 2);
  int n = -1;
  LRX_getintinf(t.task, LRX_IINF_RD_NUMVAR, &n);
  // The problem has two variables by now, yet the item still reads 0: the stop at the end callback
  // comes before the statistics are stored.
  EXPECT_EQ(n, 0);
  s = Stopper{-1, {}};
  // An undisturbed read through the same callback shows that the item is filled once nothing stops
  // it.
  ASSERT_EQ(LRX_readdata(t.task, mps.c_str()), 0);
  LRX_getintinf(t.task, LRX_IINF_RD_NUMVAR, &n);
  EXPECT_EQ(n, 2);
  EXPECT_NE(t.log.find("Reading started."), std::string::npos) << t.log;
}

// Builds an MPS file with known counts and checks each statistic against them. Three quadratic
// blocks (objective, c0 and c5) hold 3 + 2 + 4 = 9 terms. Four x columns with one constraint entry
// each give 4 linear nonzeros, and z makes 5 variables, 1 of them integer.
TEST(LyraxIo, ReadStatisticsCountQuadraticBlocks) {
  Task t;
  // Objective 3 terms, constraints 0 and 5 with 2 and 4.
  std::string text = "NAME\nROWS\n N  obj\n";
  // Six rows are declared although only c0 to c3 get linear entries. This leaves c5 with quadratic
  // terms alone, and c1 to c4 without any, so blocks are counted by their content and not by
  // position.
  for (int i = 0; i < 6; i++) text += " L  c" + std::to_string(i) + "\n";
  text += "COLUMNS\n";
  for (int j = 0; j < 4; j++) text += "    x" + std::to_string(j) + "  obj 1 c" + std::to_string(j) + " 1\n";
  text += " m 'MARKER' 'INTORG'\n    z  obj 1\n m 'MARKER' 'INTEND'\n";
  // The off-diagonal x1 x0 is given once and counts as one term, which makes 3 for the objective.
  text += "QUADOBJ\n    x0 x0 1\n    x1 x0 1\n    x1 x1 1\n";
  text += "QSECTION c0\n    x0 x0 1\n    x2 x2 1\n";
  text += "QSECTION c5\n    x0 x0 1\n    x1 x1 1\n    x2 x2 1\n    x3 x3 1\nENDATA\n";
  spit(t.dir + "/q.mps", text);
  ASSERT_EQ(LRX_readdata(t.task, (t.dir + "/q.mps").c_str()), 0) << t.lasttext();
  int v = -1;
  int64_t l = -1;
  LRX_getintinf(t.task, LRX_IINF_RD_NUMQ, &v);
  EXPECT_EQ(v, 3);
  LRX_getlintinf(t.task, LRX_LIINF_RD_NUMQNZ, &l);
  EXPECT_EQ(l, 9);
  LRX_getlintinf(t.task, LRX_LIINF_RD_NUMANZ, &l);
  EXPECT_EQ(l, 4);
  LRX_getintinf(t.task, LRX_IINF_RD_NUMCON, &v);
  EXPECT_EQ(v, 6);
  LRX_getintinf(t.task, LRX_IINF_RD_NUMVAR, &v);
  EXPECT_EQ(v, 5);
  LRX_getintinf(t.task, LRX_IINF_RD_NUMINTVAR, &v);
  EXPECT_EQ(v, 1);
  LRX_getintinf(t.task, LRX_IINF_RD_PROTYPE, &v);
  EXPECT_EQ(v, LRX_PROBTYPE_QCQO);
  // The read summary in its layout; nothing with LOG 0; nothing on stream 4.
  t.log.clear();
  ASSERT_EQ(LRX_readsummary(t.task, LRX_STREAM_MSG), 0);
  double time = 0;
  LRX_getdouinf(t.task, LRX_DINF_RD_TIME, &time);
  char timetext[32];
  // The read time differs between runs, so the expected text is formatted from the value the task
  // stored.
  snprintf(timetext, sizeof timetext, "%-8.1f", time);
  EXPECT_EQ(t.log, std::string("\nRead summary\n") +
                       "  Type             : QCQO (quadratically constrained optimization problem)\n"
                       "  Objective sense  : min\n"
                       "  Scalar variables : 5           \n"
                       "  Matrix variables : 0           \n"
                       "  Constraints      : 6           \n"
                       "  Cones            : 0           \n"
                       "  Time             : " + timetext + "\n\n");
  t.log.clear();
  EXPECT_EQ(LRX_readsummary(t.task, 4), 0);
  EXPECT_EQ(t.log, "");
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, 0), 0);
  EXPECT_EQ(LRX_readsummary(t.task, LRX_STREAM_MSG), 0);
  EXPECT_EQ(t.log, "");
}

// The order of steps inside a write matters: whether the format can hold the problem must be
// settled before the file is opened, since opening for writing would already destroy the old
// contents. The marker text in each file shows whether that order holds.
TEST(LyraxIo, WriteRefusalsLeaveTheFileAlone) {
  Task t;
  const std::string lp = t.dir + "/x.lp", opf = t.dir + "/x.opf", mps = t.dir + "/x.mps";
  for (const std::string &f : {lp, opf, mps}) spit(f, "keep me\n");
  ASSERT_EQ(LRX_appendvars(t.task, 3), 0);
  // A cone: 4005 for LP, while OPF holds cones.
  const int mem[] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_QUAD, 0, 3, mem), 0);
  EXPECT_EQ(LRX_writedata(t.task, lp.c_str()), LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_CONES);
  EXPECT_EQ(LRX_writedata(t.task, opf.c_str()), 0);
  EXPECT_NE(slurp(opf).find("[cone quad"), std::string::npos);
  // The successful OPF write replaced the marker, so it is put back before the refusals that
  // follow.
  spit(opf, "keep me\n");
  // A semidefinite variable: 4000 for LP, OPF and MPS.
  const int dim[] = {2};
  ASSERT_EQ(LRX_appendbarvars(t.task, 1, dim), 0);
  for (const std::string &f : {lp, opf, mps})
    EXPECT_EQ(LRX_writedata(t.task, f.c_str()), LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_SYM_MAT) << f;
  for (const std::string &f : {lp, opf, mps}) EXPECT_EQ(slurp(f), "keep me\n") << f;
  // Ignoring incompatible items lets MPS through, without the semidefinite part.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, 1), 0);
  EXPECT_EQ(LRX_writedata(t.task, mps.c_str()), 0);
  // The cone is still written when the semidefinite variable is dropped, which shows that ignoring
  // applies to the incompatible item and not to conic data in general.
  EXPECT_NE(slurp(mps).find("CSECTION"), std::string::npos);
}

// Linux offers /dev/full, a device that opens normally and fails writes with "no space left". A
// write that ignored the result of closing the file would report success here.
TEST(LyraxIo, WriteReportsAFailedClose) {
  if (!lyraxtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 3), 0);
  // The text fits the file's buffer: only the final flush meets the full device.
  EXPECT_EQ(LRX_writedata(t.task, "/dev/full"), LRX_RES_ERR_FILE_WRITE);
  // The failure is stored as the task's last error as well as returned.
  EXPECT_EQ(t.last(), LRX_RES_ERR_FILE_WRITE);
}

// Three levels of output from the same write: the start line alone without local info, the start
// line and the timing with it, and nothing with LOG 0.
TEST(LyraxIo, WriteLogLines) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 1), 0);
  const std::string out = t.dir + "/w.mps";
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG_LOCAL_INFO, 0), 0);
  t.log.clear();
  ASSERT_EQ(LRX_writedata(t.task, out.c_str()), 0);
  EXPECT_EQ(t.log, "Start writing.\n");
  // A negative LRX_IPAR_LOG (beyond the setter's range) counts as on.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG_LOCAL_INFO, 1), 0);
  // Stores the value straight into the parameter array, because the setter would refuse it.
  t.task->ipar[LRX_IPAR_LOG] = -1;
  t.log.clear();
  ASSERT_EQ(LRX_writedata(t.task, out.c_str()), 0);
  // With position 0, rfind tests for a prefix. The elapsed time that follows varies and is left
  // unchecked.
  EXPECT_EQ(t.log.rfind("Start writing.\ndone writing. Time: ", 0), 0u) << t.log;
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, 0), 0);
  t.log.clear();
  ASSERT_EQ(LRX_writedata(t.task, out.c_str()), 0);
  EXPECT_EQ(t.log, "");
}

// Out of memory at every allocation of a write: a clean code and no leak.
TEST(LyraxIo, WriteOutOfMemory) {
  const std::string dir = lyraxtest::temp_dir("lyraxiooom");
  // The .gz suffix takes the write through compression, so allocations made there are part of the
  // sweep.
  const std::string out = dir + "/o.mps.gz";
  bool done = false;
  // Each round lets one more allocation succeed than the round before, until a write gets through
  // without meeting the failure. The limit stops the loop if that never happens, and the check
  // after it then fails.
  for (int64_t n = 1; n < 2000 && !done; n++) {
    // Declared before the environment that allocates through it, and new in each round, so the
    // counters start over and outlive both handles.
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    int r = lyraxtest::makeenvfailing(&env, &fa);
    if (!r) r = LRX_maketask(env, 0, 0, &task);
    if (!r) r = LRX_appendvars(task, 2);
    if (!r) r = LRX_appendcons(task, 1);
    if (!r) r = LRX_putaij(task, 0, 1, 2);
    if (!r) r = LRX_putqobjij(task, 1, 0, 1);
    // Armed only after the setup and relative to its count. If the setup made 40 allocations, n =
    // 1 makes the 41st fail, so the failure falls inside the write.
    fa.fail_at = fa.count + n;
    if (!r) r = LRX_writedata(task, out.c_str());
    done = !fa.failed;
    if (done) EXPECT_EQ(r, 0);
    if (task) LRX_deletetask(&task);
    if (env) LRX_deleteenv(&env);
    // Checked after the task and then its environment are deleted, when nothing allocated through
    // the hook may remain, whichever allocation failed.
    EXPECT_EQ(fa.live, 0) << n;
  }
  EXPECT_TRUE(done);
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Banner, parameter listing and solution summaries.

void collectenv(void *handle, const char *text) { static_cast<std::string *>(handle)->append(text); }

// Checks the banner with and without the system variable section. The test changes a variable of
// the whole process, so it has to put it back for the tests that run afterwards.
TEST(LyraxIo, EchoIntro) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  std::string text;
  ASSERT_EQ(LRX_linkfunctoenvstream(env, LRX_STREAM_MSG, &text, collectenv), 0);
  const char *old = getenv("LD_LIBRARY_PATH");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("LD_LIBRARY_PATH", "/a:/b", 1);
  EXPECT_EQ(LRX_echointro(env, 1), 0);
  // The value is split at the colon, with one indented path per line.
  EXPECT_NE(text.find("\nOperating system variables\n LD_LIBRARY_PATH          :\n   /a\n   /b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Platform: Linux/64-X86\n\n"), std::string::npos);
  EXPECT_EQ(text.rfind("\nLYRAX Version ", 0), 0u) << text;
  text.clear();
  EXPECT_EQ(LRX_echointro(env, 0), 0);
  EXPECT_EQ(text.find("Operating system"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  // A variable that was not set is removed again rather than left as an empty string, which is a
  // different state.
  if (old)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// The listing prints the values of string parameters, with one exception: the access token keeps
// its line but shows an empty value, so credentials do not end up in logs.
TEST(LyraxIo, PrintParam) {
  Task t;
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_REMOTE_ACCESS_TOKEN, "secret-token"), 0);
  // Far longer than a listing line, to exercise the truncation checked at the end.
  const std::string huge(5000, 'v');
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_DATA_FILE_NAME, huge.c_str()), 0);
  t.log.clear();
  ASSERT_EQ(LRX_printparam(t.task), 0);
  EXPECT_EQ(t.log.find("secret-token"), std::string::npos);
  EXPECT_NE(t.log.find("LRX_SPAR_REMOTE_ACCESS_TOKEN                    : \n"), std::string::npos);
  EXPECT_EQ(t.log.rfind("Integer parameters\n", 0), 0u);
  char line[256];
  snprintf(line, sizeof line, "%-3d %-48s: %-18d   %-18d   %-18s\n", LRX_IPAR_LOG, "LRX_IPAR_LOG", 10, 0, "NONE");
  EXPECT_NE(t.log.find(line), std::string::npos) << line;
  EXPECT_NE(t.log.find("\nDouble parameters\n"), std::string::npos);
  EXPECT_NE(t.log.find("\nString parameters\n"), std::string::npos);
  // The long value is cut to the line, not written past it.
  EXPECT_NE(t.log.find("LRX_SPAR_DATA_FILE_NAME"), std::string::npos);
  EXPECT_EQ(t.log.find(huge), std::string::npos);
}

// Uses a problem solved by hand: minimise x0 with x0 + x1 = 1 and both variables at least 0. The
// point (0, 1) costs 0. With y = 0 the reduced costs are (1, 0), which is exactly slx, so both
// sides are feasible and agree.
TEST(LyraxIo, SolutionSummaries) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  ASSERT_EQ(LRX_putcj(t.task, 0, 1), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 1, 1), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_FX, 1, 1), 0);
  for (int j = 0; j < 2; j++) ASSERT_EQ(LRX_putvarbound(t.task, j, LRX_BK_LO, 0, 1e30), 0);
  const int skc[] = {LRX_SK_FIX}, skx[] = {LRX_SK_LOW, LRX_SK_BAS};
  const double xc[] = {1}, xx[] = {0, 1}, y[] = {0}, slc[] = {0}, suc[] = {0}, slx[] = {1, 0}, sux[] = {0, 0};
  ASSERT_EQ(LRX_putsolution(t.task, LRX_SOL_BAS, skc, skx, nullptr, xc, xx, y, slc, suc, slx, sux, nullptr), 0);
  // No optimizer runs here, so the statuses are set directly. The summary reports them as stored,
  // which lets the test switch between optimal and certificate output on the same numbers.
  lyraxsol_setsolsta(t.task, LRX_SOL_BAS, LRX_SOL_STA_OPTIMAL);
  lyraxsol_setprosta(t.task, LRX_SOL_BAS, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
  // The two lines with the figures of the solution as it stands (certificates
  // measure their violations their own way).
  std::string primal, dual;
  // Recomputes both expected lines from what the task reports now. It has to be called again after
  // each status change, because the violations depend on the status. It returns nothing, as
  // ASSERT_EQ requires of the function it is used in.
  auto lines = [&]() {
    double pobj = 0, pcon = 0, pvar = 0, pbar = 0, pcone = 0, pitg = 0, dobj = 0, dcon = 0, dvar = 0, dbar = 0, dcone = 0;
    ASSERT_EQ(LRX_getsolutioninfo(t.task, LRX_SOL_BAS, &pobj, &pcon, &pvar, &pbar, &pcone, &pitg, &dobj, &dcon, &dvar,
                                  &dbar, &dcone),
              0);
    char text[256];
    snprintf(text, sizeof text, "  %-7s  obj: %-18.10e  nrm: %-7.0e  Viol.  con: %-7.0e  var: %-7.0e\n", "Primal.",
             pobj, 1.0, pcon, pvar);
    primal = text;
    snprintf(text, sizeof text, "  %-7s  obj: %-18.10e  nrm: %-7.0e  Viol.  con: %-7.0e  var: %-7.0e\n", "Dual.", dobj,
             1.0, dcon, dvar);
    dual = text;
  };
  lines();
  const std::string head = "Basic solution summary\n  Problem status  : PRIMAL_AND_DUAL_FEASIBLE\n";
  t.log.clear();
  ASSERT_EQ(LRX_solutionsummary(t.task, LRX_STREAM_MSG), 0);
  // The full summary puts an empty line before the solution; the single-solution call used below
  // does not, so head carries no leading newline.
  EXPECT_EQ(t.log, "\n" + head + "  Solution status : OPTIMAL\n" + primal + dual);
  // LOG -1 prints, LOG 0 does not; stream 4 prints nothing and answers 0.
  t.task->ipar[LRX_IPAR_LOG] = -1;  // below the setter's range
  t.log.clear();
  ASSERT_EQ(LRX_solutionsummary(t.task, LRX_STREAM_MSG), 0);
  EXPECT_NE(t.log, "");
  t.log.clear();
  EXPECT_EQ(LRX_solutionsummary(t.task, 4), 0);
  EXPECT_EQ(LRX_onesolutionsummary(t.task, 4, LRX_SOL_BAS), 0);
  EXPECT_EQ(t.log, "");
  // Certificates: only the dual line, or only the primal line.
  lyraxsol_setsolsta(t.task, LRX_SOL_BAS, LRX_SOL_STA_PRIM_INFEAS_CER);
  lines();
  t.log.clear();
  ASSERT_EQ(LRX_onesolutionsummary(t.task, LRX_STREAM_MSG, LRX_SOL_BAS), 0);
  // A primal infeasibility certificate lives in the dual values, so the primal line would say
  // nothing useful. The dual certificate further down is the mirror case.
  EXPECT_EQ(t.log, head + "  Solution status : PRIMAL_INFEASIBLE_CER\n" + dual);
  lyraxsol_setsolsta(t.task, LRX_SOL_BAS, LRX_SOL_STA_DUAL_INFEAS_CER);
  lines();
  t.log.clear();
  ASSERT_EQ(LRX_onesolutionsummary(t.task, LRX_STREAM_MSG, LRX_SOL_BAS), 0);
  EXPECT_EQ(t.log, head + "  Solution status : DUAL_INFEASIBLE_CER\n" + primal);
  // An undefined solution prints nothing; a solution number outside 0-2 is 1228.
  t.log.clear();
  // Only the basic solution was stored, so the interior one is undefined. That counts as nothing
  // to print and not as an error.
  EXPECT_EQ(LRX_onesolutionsummary(t.task, LRX_STREAM_MSG, LRX_SOL_ITR), 0);
  EXPECT_EQ(t.log, "");
  EXPECT_EQ(LRX_onesolutionsummary(t.task, LRX_STREAM_MSG, 3), LRX_RES_ERR_INVALID_WHICHSOL);
  EXPECT_EQ(LRX_onesolutionsummary(t.task, LRX_STREAM_MSG, -1), LRX_RES_ERR_INVALID_WHICHSOL);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, 0), 0);
  EXPECT_EQ(LRX_solutionsummary(t.task, LRX_STREAM_MSG), 0);
  EXPECT_EQ(t.log, "");
}

// An integer solution carries no dual values, hence the null arrays and the single primal line,
// which adds the integrality violation. With no objective set the value is 0, and x = 1 is whole
// and within [0, 3], so both violations are 0. No status was set, so both print as UNKNOWN.
TEST(LyraxIo, IntegerSolutionSummary) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 1), 0);
  ASSERT_EQ(LRX_putvartype(t.task, 0, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_RA, 0, 3), 0);
  const int skx[] = {LRX_SK_SUPBAS};
  const double xx[] = {1};
  ASSERT_EQ(LRX_putsolution(t.task, LRX_SOL_ITG, nullptr, skx, nullptr, nullptr, xx, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
            0);
  t.log.clear();
  ASSERT_EQ(LRX_solutionsummary(t.task, LRX_STREAM_MSG), 0);
  char primal[256];
  snprintf(primal, sizeof primal, "  %-7s  obj: %-18.10e  nrm: %-7.0e  Viol.  var: %-7.0e  itg: %-7.0e\n", "Primal.", 0.0,
           1.0, 0.0, 0.0);
  EXPECT_EQ(t.log, std::string("\nInteger solution solution summary\n  Problem status  : UNKNOWN\n"
                               "  Solution status : UNKNOWN\n") +
                       primal);
}

}  // namespace

namespace {

// Hostile arguments to every file and summary entry point: null handles,
// streams and solution numbers out of range (−1, one past the end, the int32
// extremes), unknown format and compression codes, empty and missing names.
// None may crash or touch the problem; each answers with a response code.
TEST(LyraxIo, HostileArgumentsAreRefusedAndLeaveTheTaskAlone) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  const std::string file = t.dir + "/x.mps";
  const int32_t big = INT32_MAX, small = INT32_MIN;
  struct Case {
    const char *what;
    std::function<LRXrescodee()> call;
    bool refused;  // an error code is expected; otherwise 0 and nothing printed is fine
  };
  LRXtask_t task = t.task;
  // The calls are stored and run later, in the loop. They capture by reference, so task, file, big
  // and small must stay alive and unchanged until then.
  std::vector<Case> cases = {
      {"readdata null task", [&] { return LRX_readdata(nullptr, file.c_str()); }, true},
      {"readdataformat null task", [&] { return LRX_readdataformat(nullptr, file.c_str(), LRX_DATA_FORMAT_MPS, LRX_COMPRESS_NONE); }, true},
      {"readdataautoformat null task", [&] { return LRX_readdataautoformat(nullptr, file.c_str()); }, true},
      {"writedata null task", [&] { return LRX_writedata(nullptr, file.c_str()); }, true},
      {"writedata empty name", [&] { return LRX_writedata(task, ""); }, true},
      // The banner answers 0 whatever happens; a null environment prints nothing.
      {"echointro null env", [&] { return LRX_echointro(nullptr, 1); }, false},
      {"printparam null task", [&] { return LRX_printparam(nullptr); }, true},
      {"optimizersummary null task", [&] { return LRX_optimizersummary(nullptr); }, true},
      {"readsummary null task", [&] { return LRX_readsummary(nullptr, LRX_STREAM_LOG); }, true},
      {"solutionsummary null task", [&] { return LRX_solutionsummary(nullptr, LRX_STREAM_LOG); }, true},
      {"onesolutionsummary null task", [&] { return LRX_onesolutionsummary(nullptr, LRX_STREAM_LOG, LRX_SOL_ITR); }, true},
      {"onesolutionsummary sol -1", [&] { return LRX_onesolutionsummary(task, LRX_STREAM_LOG, -1); }, true},
      {"onesolutionsummary sol 3", [&] { return LRX_onesolutionsummary(task, LRX_STREAM_LOG, 3); }, true},
      {"onesolutionsummary sol max", [&] { return LRX_onesolutionsummary(task, LRX_STREAM_LOG, big); }, true},
      {"onesolutionsummary sol min", [&] { return LRX_onesolutionsummary(task, LRX_STREAM_LOG, small); }, true},
      {"readsummary stream -1", [&] { return LRX_readsummary(task, -1); }, false},
      {"readsummary stream max", [&] { return LRX_readsummary(task, big); }, false},
      {"solutionsummary stream min", [&] { return LRX_solutionsummary(task, small); }, false},
      {"onesolutionsummary stream 4", [&] { return LRX_onesolutionsummary(task, 4, LRX_SOL_ITR); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LRXrescodee r = c.call();
    if (c.refused)
      EXPECT_GE(r, 1000);
    else
      EXPECT_TRUE(r == 0 || r >= 1000);
  }
  // Reads with a bad name, format or compression fail; a read clears the task
  // only once it has a file to read, so a refused one keeps the problem.
  struct Read {
    const char *name;
    int32_t format, compress;
  };
  const std::string missing = t.dir + "/missing.mps";
  // The path in file is only a name, since nothing in this test creates it. That is what keeps the
  // problem in place: with an existing file, an unknown format such as -1 empties the task before
  // it is refused.
  for (const Read &rd : {Read{missing.c_str(), LRX_DATA_FORMAT_MPS, LRX_COMPRESS_NONE},
                         Read{file.c_str(), -1, LRX_COMPRESS_NONE}, Read{file.c_str(), big, LRX_COMPRESS_NONE},
                         Read{file.c_str(), LRX_DATA_FORMAT_MPS, -1}, Read{file.c_str(), LRX_DATA_FORMAT_MPS, big},
                         Read{file.c_str(), small, small}}) {
    SCOPED_TRACE(std::string(rd.name) + " " + std::to_string(rd.format) + " " + std::to_string(rd.compress));
    EXPECT_GE(LRX_readdataformat(task, rd.name, rd.format, rd.compress), 1000);
  }
  // Three ways for a name to fail: a missing file in an existing directory, an empty name, and a
  // missing directory with a compressed suffix.
  for (const char *name : {missing.c_str(), "", "no-such-dir/x.mps.gz"}) {
    SCOPED_TRACE(name);
    EXPECT_GE(LRX_readdata(task, name), 1000);
    EXPECT_GE(LRX_readdataautoformat(task, name), 1000);
  }
  int32_t nv = -1, nc = -1;
  EXPECT_EQ(LRX_getnumvar(task, &nv), 0);
  EXPECT_EQ(LRX_getnumcon(task, &nc), 0);
  // One check after all the calls is enough: if any of them had cleared or changed the problem,
  // the sizes 2 and 1 from the setup would be gone.
  EXPECT_EQ(nv, 2);
  EXPECT_EQ(nc, 1);
}

}  // namespace
