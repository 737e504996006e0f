// Debug printers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cpub/sysenv.h"
#include "misc/depri.h"
#include "support/testsupport.h"

namespace {

// Compares the exact text of the debug printers with literals by routing the library's output into
// a string. Out owns an environment whose sink appends to text, and take() returns what has
// gathered and empties it, so an expectation sees only the calls since the previous take(). Two
// printers bypass the sink and are checked through captured standard output and a file read back.
// The sink keeps a raw pointer to its Out, so an Out must not be copied or moved.
struct Out {
  sysenv *sys;
  std::string text;
  Out() {
    sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
    sysenv_addsink(sys, 0, this, [](void *h, const char *t) { static_cast<Out *>(h)->text += t; });
  }
  ~Out() { sysenv_delete(&sys); }
  std::string take() {
    std::string t = text;
    text.clear();
    return t;
  }
};

TEST(Depri, Vectors) {
  Out o;
  int32_t v32[2] = {1, -2};
  depri_printi32vec(o.sys, nullptr, 2, v32);
  EXPECT_EQ(o.take(), " 1 -2\n");
  depri_printi32vec(o.sys, "v", 2, v32);
  EXPECT_EQ(o.take(), "v: 1 -2\n");
  // Both arrays hold the bits FFFF, so the signed printer must give -1 and the unsigned one 65535.
  int16_t i16[1] = {(int16_t)0xFFFF};
  uint16_t u16[1] = {0xFFFF};
  depri_printi16vec(o.sys, "a", 1, i16);
  depri_printu16vec(o.sys, "b", 1, u16);
  EXPECT_EQ(o.take(), "a: -1\nb: 65535\n");
  int64_t i64[2] = {INT64_MIN, 5};
  depri_printi64vec(o.sys, nullptr, 2, i64);
  EXPECT_EQ(o.take(), " -9223372036854775808 5\n");
  double d[3] = {1.5, -0.0, 2.0};
  depri_printf64vec(o.sys, "d", 3, d);
  EXPECT_EQ(o.take(), "d: 1.500000 -0.000000 2.000000\n");
  // Positions choose the values and their order: 2 then 0 prints vals[2] = 9 before vals[0] = 7,
  // with the position in brackets.
  int32_t pos[2] = {2, 0};
  int32_t vals[3] = {7, 8, 9};
  depri_printi32at(o.sys, nullptr, 2, vals, pos);
  EXPECT_EQ(o.take(), " 9[2] 7[0]\n");
  depri_printf64at(o.sys, "x", 2, d, pos);
  EXPECT_EQ(o.take(), "x: 2.000000[2] 1.500000[0]\n");
  depri_printf64nonzero(o.sys, " <%d=%g>", "nz", 3, d);
  EXPECT_EQ(o.take(), "nz: <0=1.5> <1=-0> <2=2>\n");
  // Plain zero is skipped here while the -0.0 above was printed, so the filter tells them apart
  // although they compare equal.
  double z[2] = {0.0, 3.0};
  depri_printf64nonzero(o.sys, " <%d=%g>", "nz", 2, z);
  EXPECT_EQ(o.take(), "nz: <1=3>\n");
  depri_printf64fmt(o.sys, " %.1f", "f", 2, d);
  EXPECT_EQ(o.take(), "f: 1.5 -0.0\n");
}

TEST(Depri, AboveBreaksLines) {
  Out o;
  double x[20];
  for (int j = 0; j < 20; j++) x[j] = 1.0 + j;
  depri_printf64above(o.sys, "big", 20, x, 0.5);
  std::string t = o.take();
  // Breaks after the 9th and 19th items and one at the end.
  EXPECT_EQ(t.find("\n"), t.find(" 9.000000[8]") + std::string(" 9.000000[8]").size());
  EXPECT_NE(t.find(" 19.000000[18]\n 20.000000[19]\n"), std::string::npos) << t;
  size_t lines = 0;
  for (char c : t) lines += c == '\n';
  EXPECT_EQ(lines, 3u);
  // The threshold applies to the magnitude, so -3.0 stays; NaN is dropped, and the brackets keep
  // the original positions.
  double y[4] = {0.1, -3.0, NAN, 0.2};
  depri_printf64above(o.sys, "s", 4, y, 0.15);
  EXPECT_EQ(o.take(), "s: -3.000000[1] 0.200000[3]\n");
}

TEST(Depri, Matrices) {
  Out o;
  double x[6] = {1, 2, 3, 4, 5, 6};
  depri_printmatrix(o.sys, nullptr, 0, 0, 2, 3, x, 3);
  EXPECT_EQ(o.take(),
            "0: 1.000000e+00 2.000000e+00 3.000000e+00\n"
            "1: 4.000000e+00 5.000000e+00 6.000000e+00\n");
  // Stored by columns with stride 2, the transposed print puts one column on each line: x[0],
  // x[1], then x[2], x[3].
  depri_printmatrix(o.sys, "M", 1, 1, 2, 3, x, 2);
  EXPECT_EQ(o.take(),
            "M: cmo: 1 trans: 1 numrow=2 numcol=3\n"
            "0: 1.000000e+00 2.000000e+00\n"
            "1: 3.000000e+00 4.000000e+00\n"
            "2: 5.000000e+00 6.000000e+00\n");
  depri_printpackedupper(o.sys, "P", 2, 3, x);
  EXPECT_EQ(o.take(), "P:\n 1.000000e+00 2.000000e+00 3.000000e+00\n 4.000000e+00 5.000000e+00\n");
  double a[4] = {1, 2, 3, 4};  // 2 by 2, leading dimension 2
  depri_printlower(o.sys, "L", 0, 2, 1, a, 2);
  EXPECT_EQ(o.take(), "L:\n 1.000000e+00\n 2.000000e+00 4.000000e+00\n");
  depri_printlower(o.sys, "L", 0, 2, 0, a, 2);
  EXPECT_EQ(o.take(), "L:\n 1.000000e+00\n 3.000000e+00 4.000000e+00\n");
  // Entry (0,1) is a[2] = 3, and the place below the diagonal prints as zero although a[1] holds
  // 2.
  depri_printupper(o.sys, "U", 2, 2, 1, a, 2);
  EXPECT_EQ(o.take(), "U:\n 1.000000e+00 3.000000e+00\n 0.000000e+00 4.000000e+00\n");
}

// EXPECT_DEATH matches its pattern against standard error, so the hook must send the message
// there.
void print_fatal(void *, const char *, int32_t, const char *t, int32_t) { fprintf(stderr, "%s\n", t); }

TEST(DepriDeath, RowMajorUpperStops) {
  double a[4] = {1, 2, 3, 4};
  EXPECT_DEATH(
      {
        sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        sysenv_setfatalhook(sys, nullptr, print_fatal);
        depri_printupper(sys, "U", 2, 2, 0, a, 2);
      },
      "Assertion failed at src/misc/depri\\(262\\)");
}

TEST(Depri, StandardOutputAndFile) {
  testing::internal::CaptureStdout();
  int32_t v[4] = {0, 5, 0, -1};
  depri_printnonzeroi32("nz", 4, v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "nz: 5[1] -1[3]\n");

  std::string dir = lyraxtest::temp_dir("depri");
  std::string path = dir + "/x.txt";
  Out o;
  double x[2] = {1.0 / 3.0, -2e10};
  depri_writef64file(o.sys, path.c_str(), 2, x);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  char want[100];
  snprintf(want, sizeof want, "%24.15e\n%24.15e\n", x[0], x[1]);
  EXPECT_EQ(ss.str(), want);
  // A file that cannot be opened writes nothing and does not stop.
  depri_writef64file(o.sys, (dir + "/no/such/dir/y.txt").c_str(), 2, x);
  // rmdir removes only an empty directory, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
