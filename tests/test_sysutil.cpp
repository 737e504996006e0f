// System utilities: paths, option helpers, line input, printing, x87 control,
// the interrupt counter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpub/sysutil.h"
#include "support/testsupport.h"

namespace {

// Feeds small inputs to a set of independent helper functions and compares their exact results,
// return codes and printed text. The tests share no fixture, and the path and line helpers work on
// buffers that the test owns. Other helpers change the state of the whole process, namely the x87
// control word and the SIGINT handler, so their tests put it back before they end. The prompts,
// which may end the process, run in child processes.
TEST(Sysutil, ExtensionsAndSplits) {
  // ext is the index of the final dot in the last component, or equals len when there is none; len
  // stops at maxlen. In "model.mps.gz" the final dot is at 9 and the length is 12.
  struct Case {
    const char *name;
    int64_t maxlen, ext, len;
  } cases[] = {
      {"model.mps.gz", 100, 9, 12},   // the final dot
      {"dir.v2/model", 100, 12, 12},  // a dot only in a directory component
      {"model.mps", 3, 3, 3},         // the maximum ends before the dot
      {"a/b.c/", 100, 6, 6},
      {"", 10, 0, 0},
  };
  for (const Case &c : cases) {
    int64_t ext = -1, len = -1;
    util_getext(c.name, c.maxlen, &ext, &len);
    EXPECT_EQ(ext, c.ext) << c.name;
    EXPECT_EQ(len, c.len) << c.name;
  }
  int64_t d = -1, b1 = -1, b2 = -1, e = -1, n = -1;
  // The directory "/tmp/x.y/" spans 0 to 9, the base "file.lp" 9 to 16 and the extension with its
  // dot 16 to 19. Without an extension its start equals the end, 10 in the next call.
  util_splitpath("/tmp/x.y/file.lp.gz", 100, &d, &b1, &b2, &e, &n);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(b1, 9);
  EXPECT_EQ(b2, 9);
  EXPECT_EQ(e, 16);
  EXPECT_EQ(n, 19);
  util_splitpath("dir.v/file", 100, &d, &b1, &b2, &e, &n);
  EXPECT_EQ(b1, 6);
  EXPECT_EQ(e, 10);

  char dir[64], base[64];
  util_splitdir("a/b/c.txt", dir, base);
  EXPECT_STREQ(dir, "a/b/");
  EXPECT_STREQ(base, "c.txt");
  util_splitdir("plain", dir, base);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(base, "plain");
}

TEST(Sysutil, NormaliseAndJoin) {
  // A ".." cancels the component before it; with none left it stays in a relative path but is
  // dropped at the root. In "a/b/../../.." two of them cancel b and a and the third remains, while
  // "/../a" gives "/a".
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/a/./b//c/../d/", "/a/b/d"}, {"../x/../y", "../y"}, {"/../a", "/a"},   {"/", "/"},
      {"a/b/../../..", ".."},        {"../../a", "../../a"}, {"noslash", "noslash"}, {"..", ".."},
      {"./a/./", "a"},               {"//x//", "/x"},
  };
  for (const Case &c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    EXPECT_STREQ(util_normpath(buf, sizeof buf), c.out) << c.in;
  }
  // A buffer without a terminator within its size is cut, never overrun.
  char raw[4] = {'a', '/', '.', '/'};
  EXPECT_STREQ(util_normpath(raw, 4), "a");

  char name[32];
  // The joined path is built in the buffer that holds the name, so name is refilled before each
  // call. The refused join would need 28 + 1 + 7 + 1 = 37 bytes of 32 and must leave name as it
  // was.
  strcpy(name, "out.txt");
  EXPECT_STREQ(util_joinpath("tmp", name, sizeof name), "tmp/out.txt");
  strcpy(name, "out.txt");
  EXPECT_STREQ(util_joinpath("tmp/", name, sizeof name), "tmp/out.txt");
  strcpy(name, "out.txt");
  EXPECT_STREQ(util_joinpath("", name, sizeof name), "out.txt");
  strcpy(name, "out.txt");
  EXPECT_EQ(util_joinpath("a-rather-long-directory-name", name, sizeof name), nullptr);
  EXPECT_STREQ(name, "out.txt");

  char abs[256];
  ASSERT_NE(util_abspath("/x/../y/./z", abs, sizeof abs), nullptr);
  EXPECT_STREQ(abs, "/y/z");
  char cwd[256];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_NE(util_abspath("sub/../f", abs, sizeof abs), nullptr);
  EXPECT_EQ(std::string(abs), std::string(cwd) + "/f");
  EXPECT_EQ(util_abspath("/abc", abs, 4), nullptr);
  EXPECT_EQ(util_abspath("f", abs, 2), nullptr);

  char path[32];
  strcpy(path, "dir.d/model.mps");
  EXPECT_EQ(util_replaceext(path, sizeof path, "lp"), 1);
  EXPECT_STREQ(path, "dir.d/model.lp");
  strcpy(path, "dir.d/model");
  EXPECT_EQ(util_replaceext(path, sizeof path, "opf"), 1);
  EXPECT_STREQ(path, "dir.d/model.opf");
  strcpy(path, "m.x");
  EXPECT_EQ(util_replaceext(path, 5, "long"), 0);
  EXPECT_STREQ(path, "m.x");
}

TEST(Sysutil, FilesAndLines) {
  std::string dir = lyraxtest::temp_dir("sysutil");
  std::string file = dir + "/lines.txt";
  FILE *f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("first line\r\nsecond\nthird", f);
  fclose(f);

  std::string spaced = " " + dir + "/lines .txt ";
  // util_fileexists edits the name in place, dropping the blanks at both ends and before ".txt",
  // so it needs a writable copy.
  std::vector<char> buf(spaced.begin(), spaced.end());
  buf.push_back('\0');
  EXPECT_EQ(util_fileexists(buf.data()), 1);
  EXPECT_EQ(std::string(buf.data()), file);
  std::string missing = dir + "/none";
  std::vector<char> mbuf(missing.begin(), missing.end());
  mbuf.push_back('\0');
  EXPECT_EQ(util_fileexists(mbuf.data()), 0);

  f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char line[64];
  EXPECT_EQ(util_getline(line, sizeof line, f), 1);
  EXPECT_STREQ(line, "first line");
  // A size of 4 leaves room for three characters; the rest of "second" must come with the next
  // call, not be lost.
  EXPECT_EQ(util_getline(line, 4, f), 1);
  EXPECT_STREQ(line, "sec");
  EXPECT_EQ(util_getline(line, sizeof line, f), 1);
  EXPECT_STREQ(line, "ond");
  EXPECT_EQ(util_getline(line, sizeof line, f), 1);
  EXPECT_STREQ(line, "third");
  EXPECT_EQ(util_getline(line, sizeof line, f), 0);
  EXPECT_STREQ(line, "");
  fclose(f);
  remove(file.c_str());
  rmdir(dir.c_str());
}

TEST(Sysutil, Options) {
  double d = -1;
  EXPECT_EQ(util_optdouble("=", "-tol=1.5e-3", &d), 1);
  EXPECT_DOUBLE_EQ(d, 1.5e-3);
  EXPECT_EQ(util_optdouble("=", "-tol=2.5 more", &d), 1);
  EXPECT_DOUBLE_EQ(d, 2.5);
  EXPECT_EQ(util_optdouble("=", "-tol=2.5x", &d), 0);
  EXPECT_EQ(util_optdouble("=", "-tol", &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(util_optdouble("=", "-tol=", &d), 0);  // no number is not a success

  int32_t i = -1;
  EXPECT_EQ(util_optint(":=", "-n:42", &i), 1);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(util_optint("=", "-n=4.2", &i), 0);
  EXPECT_EQ(util_optint("=", "-n=99999999999", &i), 0);
  EXPECT_EQ(util_optint("=", "-n", &i), 0);
  EXPECT_EQ(i, 0);

  char out[6];
  EXPECT_EQ(util_optstring("=", "-f=abcdefgh", sizeof out, out), 1);
  EXPECT_STREQ(out, "abcde");
  EXPECT_EQ(util_optstring("=", "-f", sizeof out, out), 0);

  setenv("LYRAX_SYSUTIL_TEST", "v", 1);
  EXPECT_STREQ(util_getenv("LYRAX_SYSUTIL_TEST"), "v");
  unsetenv("LYRAX_SYSUTIL_TEST");
  EXPECT_EQ(util_getenv("LYRAX_SYSUTIL_TEST"), nullptr);
}

TEST(Sysutil, Printing) {
  testing::internal::CaptureStdout();
  // A null first argument prints to standard output. The key is padded to the first width, then
  // come a colon, a blank and the value in the second width: 5 and 4 give "  key:   42".
  util_printkeyint(nullptr, 5, "key", 4, 42);
  util_printtextint(nullptr, "n=", 3, 7);
  util_printkeyreal(nullptr, 2, "x", 10, 2, 1234.5);
  util_printkeystr(nullptr, 3, "k", 3, "v");
  util_printtextstr(nullptr, "a", 2, "b");
  util_printpadded(nullptr, 3, "z");
  util_printtext(nullptr, "t");
  util_printnewline(nullptr);
  util_logbegin(nullptr, "SEC");
  util_logend(nullptr, "SEC");
  const char *argv[] = {"prog", nullptr};
  const char *opts[] = {"-a", "-b x", nullptr};
  util_usage((char *const *)argv, opts);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  key:   42n=  7 x:   1.23e+03  k:   va:  b  zt\n--- BEGIN SEC\n--- END SEC\n"
            "\n\nusage: prog [ options ]\n\t-a\n\t-b x\n");
}

// rewind also writes the buffered character to the file and resets the offset, which descriptor 0
// then shares. Exit code 1 shows that "q" ends the process inside util_more, since the child would
// otherwise leave with 7.
TEST(Sysutil, MorePromptReadsOneCharacter) {
  // The prompt reads standard input; feed it from a temporary file in a child.
  EXPECT_EXIT(
      {
        FILE *in = tmpfile();
        fputs("q", in);
        rewind(in);
        dup2(fileno(in), 0);
        util_more("f.c", 3);
        exit(7);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        FILE *in = tmpfile();
        fputs("x", in);
        rewind(in);
        dup2(fileno(in), 0);
        exit(util_morepause("f.c", 3) == 'x' ? 0 : 9);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Sysutil, FpuPrecision) {
#if defined(__x86_64__) || defined(__i386__)
  uint16_t saved = util_fpugetcw();
  util_fpudouble();
  // Bits 8 and 9 of the x87 control word select the precision: 2 means 53 bits, 3 means 64.
  EXPECT_EQ((util_fpugetcw() >> 8) & 3, 2);
  EXPECT_EQ(util_fpuprecision(), 53);
  util_fpuextended();
  EXPECT_EQ(util_fpuprecision(), 64);
  util_fpusetcw(saved);
  EXPECT_EQ(util_fpugetcw(), saved);
  testing::internal::CaptureStdout();
  util_fputest();
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("FPU precition should now be 64, is 64\n"), std::string::npos);
  EXPECT_EQ(util_fpugetcw(), saved);
#endif
}

TEST(Sysutil, SigintCounterAndSleep) {
  util_catchsigint();
  EXPECT_EQ(util_getsigintcount(), 0);
  raise(SIGINT);
  raise(SIGINT);
  EXPECT_EQ(util_getsigintcount(), 2);
  EXPECT_EQ(util_setsigint(1, nullptr), nullptr);  // flag set: nothing happens
  raise(SIGINT);
  EXPECT_EQ(util_getsigintcount(), 3);
  util_sighandler prev = util_setsigint(0, nullptr);  // ignore from now on
  EXPECT_NE(prev, nullptr);
  // The default action would end the process here, so surviving with the count still at 3 shows
  // that the signal is ignored.
  raise(SIGINT);
  EXPECT_EQ(util_getsigintcount(), 3);
  signal(SIGINT, SIG_DFL);

  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  // A sleep that lost the whole second would last only 20 ms. The nanosecond difference below may
  // be negative: from 1.99 s to 3.01 s the sum is 2 - 0.98 = 1.02.
  util_sleepms(1020);
  clock_gettime(CLOCK_MONOTONIC, &b);
  double elapsed = (double)(b.tv_sec - a.tv_sec) + 1e-9 * (double)(b.tv_nsec - a.tv_nsec);
  EXPECT_GE(elapsed, 1.02);
}

}  // namespace
