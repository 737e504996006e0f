// The MPS line reader on its own: comments and line counts, the raw copy,
// header recognition and the field splits of the fixed and free dialects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpub/dtoaenv.h"
#include "cpub/sysenv.h"
#include "lyrax/readmps.h"

namespace {

// Lines served from a text, one per call, without their "\n".
struct Source {
  std::vector<std::string> lines;
  size_t next = 0;
};

// Line callback for readmps_create: 0 delivers a line, and 1 says the text is used up, which
// readmps_nextline reports as READMPS_END.
int32_t serve(void *handle, int64_t capacity, int64_t *length, char *buffer) {
  Source *s = static_cast<Source *>(handle);
  if (s->next == s->lines.size()) return 1;
  std::string line = s->lines[s->next++];
  // One byte of the capacity is kept for the terminator, which the copy below includes but the
  // reported length does not.
  if ((int64_t)line.size() > capacity - 1) line.resize(capacity - 1);
  memcpy(buffer, line.c_str(), line.size() + 1);
  *length = (int64_t)line.size();
  return 0;
}

// Owns everything one reader needs. Members are initialized in declaration order, so sys exists
// before dtoa is made from it, and the destructor releases them in reverse. The reader is given
// the address of src, so a Reader must stay where it was built and not be copied.
struct Reader {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  dtoaenv *dtoa = dtoaenv_create(sys);
  Source src;
  readmps *rd = nullptr;
  const char *f1 = nullptr, *f2 = nullptr, *f3 = nullptr, *f5 = nullptr;
  double v4 = 0, v6 = 0;
  Reader(int mode, std::vector<std::string> lines, int debug = 0) {
    src.lines = std::move(lines);
    rd = readmps_create(sys, dtoa, mode, 1024, debug, &src, serve);
  }
  ~Reader() {
    readmps_destroy(&rd);
    dtoaenv_free(&dtoa);
    sysenv_delete(&sys);
  }
  // Advances one line and splits it as a data record of the given section. The results stay in the
  // members, so a test checks them before the next call overwrites them.
  int split(int section) {
    EXPECT_EQ(readmps_nextline(rd), READMPS_OK);
    return readmps_readrecord(rd, section, &f1, &f2, &f3, &v4, &f5, &v6);
  }
};

TEST(ReadMps, LinesCommentsAndRawCopy) {
  Reader r(READMPS_FREE, {"* comment", "", "ROWS  ", " N  obj   ", "*", "ENDATA"}, 1);
  ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
  EXPECT_EQ(readmps_getlinecount(r.rd), 3);
  int section = -1;
  const char *n1, *n2, *n3;
  double a, b;
  EXPECT_EQ(readmps_readheader(r.rd, &section, &n1, &n2, &a, &n3, &b), READMPS_OK);
  EXPECT_EQ(section, READMPS_ROWS);
  ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
  EXPECT_EQ(readmps_readrecord(r.rd, READMPS_ROWS, &r.f1, &r.f2, &r.f3, &r.v4, &r.f5, &r.v6), READMPS_OK);
  EXPECT_STREQ(r.f2, "obj");
  // The raw copy keeps the trailing blanks and what the split overwrote.
  EXPECT_STREQ(readmps_getrawline(r.rd), " N  obj   ");
  ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
  EXPECT_EQ(readmps_getlinecount(r.rd), 6);
  EXPECT_EQ(readmps_nextline(r.rd), READMPS_END);
  // debug is left at 0 here, and without it no raw copy is kept.
  Reader nodebug(READMPS_FREE, {"ROWS"});
  ASSERT_EQ(readmps_nextline(nodebug.rd), READMPS_OK);
  EXPECT_EQ(readmps_getrawline(nodebug.rd), nullptr);
}

TEST(ReadMps, HeadersAndNames) {
  {
    Reader r(READMPS_FREE, {"NAME   my  problem", "ROWSX", "rows", "   ", " N"});
    char name[32];
    ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
    EXPECT_EQ(readmps_readname(r.rd, sizeof name, name), READMPS_OK);
    // The blanks between NAME and the text are dropped, while the two inside the name survive.
    EXPECT_STREQ(name, "my  problem");
    int section = -1;
    const char *n1, *n2, *n3;
    double a, b;
    // This line is "ROWSX": the header is recognized by its leading characters, so the extra
    // letter does no harm. The same line is then refused as a name line.
    ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
    EXPECT_EQ(readmps_readheader(r.rd, &section, &n1, &n2, &a, &n3, &b), READMPS_OK);
    EXPECT_EQ(section, READMPS_ROWS);
    EXPECT_EQ(readmps_readname(r.rd, sizeof name, name), READMPS_NOTNAME);
    // Lower case, a line of blanks and an indented line are not headers. The blank line is handed
    // over, not skipped like an empty one; otherwise the third call would already meet the end.
    for (int k = 0; k < 3; k++) {
      ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
      EXPECT_EQ(readmps_readheader(r.rd, &section, &n1, &n2, &a, &n3, &b), READMPS_BADFIELD2) << k;
    }
  }
  {
    // Header fields sit in fixed columns in this mode, so a name may hold a blank ("row 1").
    // Counted from 0, the name starts at offset 14, the number at 24 and the last field at 39; a
    // tab does not replace the gap.
    Reader r(READMPS_STRICT, {"QSECTION      row 1", "CSECTION      k1        0.5" + std::string(12, ' ') + "PPOW", "QCMATRIX\tx"});
    int section = -1;
    const char *n1, *n2, *n3;
    double a, b;
    ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
    EXPECT_EQ(readmps_readheader(r.rd, &section, &n1, &n2, &a, &n3, &b), READMPS_OK);
    EXPECT_STREQ(n2, "row 1");
    ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
    EXPECT_EQ(readmps_readheader(r.rd, &section, &n1, &n2, &a, &n3, &b), READMPS_OK);
    EXPECT_STREQ(n2, "k1");
    EXPECT_EQ(a, 0.5);
    EXPECT_STREQ(n3, "PPOW");
    ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
    EXPECT_EQ(readmps_readheader(r.rd, &section, &n1, &n2, &a, &n3, &b), READMPS_BADFIELD3);
  }
}

// Fixed-column splits: which numbers are required, where fields end.
TEST(ReadMps, FixedSplits) {
  // One line with its dialect and section, then the status and the six fields expected from the
  // split.
  struct Case {
    int mode, section;
    std::string line;
    int status;
    const char *f1, *f2, *f3;
    double v4;
    const char *f5;
    double v6;
  };
  const int S = READMPS_STRICT, R = READMPS_RELAXED;
  // Counted from 0, the fields start at offsets 1, 4, 14, 24, 39 and 49. The number at 24 is 12
  // wide, so a 1.5 on offsets 35 to 37 overruns it: strict mode refuses the line and relaxed mode
  // reads it. With "1.55 row2" the name starts at 40 instead of 39, which is a bad field 5. A 7 at
  // offset 48 lies before the last field, so COLUMNS misses its number while RANGES accepts the
  // line with 0.
  const Case cases[] = {
      {S, READMPS_COLUMNS, "    x1        row1               1.5   row2              -2", 0, "", "x1", "row1", 1.5, "row2", -2},
      {S, READMPS_COLUMNS, "    12345678  row1               1", 0, "", "12345678", "row1", 1, "", 0},
      {S, READMPS_COLUMNS, "      ab      row1               1", 0, "", "  ab", "row1", 1, "", 0},
      {S, READMPS_RHS, "    rhs       row1", READMPS_BADFIELD4, "", "rhs", "row1", 0, "", 0},
      {S, READMPS_RANGES, "    rng       row1", 0, "", "rng", "row1", 0, "", 0},
      {S, READMPS_BOUNDS, " MI bnd       x1", 0, "MI", "bnd", "x1", 0, "", 0},
      {S, READMPS_BOUNDS, " UP bnd       x1", READMPS_BADFIELD4, "UP", "bnd", "x1", 0, "", 0},
      {S, READMPS_COLUMNS, "    x1        row1               1.5   row2", READMPS_BADFIELD6, "", "x1", "row1", 1.5, "row2", 0},
      {S, READMPS_RANGES, "    x1        row1               1.5   row2", 0, "", "x1", "row1", 1.5, "row2", 0},
      {S, READMPS_RANGES, "    x1        row1               1.5   row2     7", 0, "", "x1", "row1", 1.5, "row2", 0},
      {S, READMPS_COLUMNS, "    x1        row1               1.5   row2     7", READMPS_BADFIELD6, "", "x1", "row1", 1.5, "row2", 0},
      {S, READMPS_COLUMNS, "    x1        row1                 1.5", READMPS_BADFIELD4, "", "x1", "row1", 0, "", 0},
      {R, READMPS_COLUMNS, "    x1        row1                 1.5", 0, "", "x1", "row1", 1.5, "", 0},
      {R, READMPS_COLUMNS, "    x1        row1                 1.5 row2", READMPS_BADFIELD6, "", "x1", "row1", 1.5, "row2", 0},
      {R, READMPS_COLUMNS, "    x1        row1                 1.55 row2", READMPS_BADFIELD5, "", "x1", "row1", 1.55, "", 0},
      {S, READMPS_COLUMNS, "    m         'MARKER'                 'INTORG'", 0, "", "m", "'MARKER'", 0, "'INTORG'", 0},
      {S, READMPS_ROWS, " E  row1", 0, "E", "row1", "", 0, "", 0},
      {S, READMPS_ROWS, "  E row1", 0, " E", "row1", "", 0, "", 0},
      {S, READMPS_COLUMNS, "x1", READMPS_NOTDATA, "", "", "", 0, "", 0},
      {S, READMPS_COLUMNS, "    x1", READMPS_BADFIELD3, "", "x1", "", 0, "", 0},
      {S, READMPS_COLUMNS, "    x1        row1         5x", READMPS_BADFIELD4, "", "x1", "row1", 0, "", 0},
  };
  for (const Case &c : cases) {
    Reader r(c.mode, {c.line});
    EXPECT_EQ(r.split(c.section), c.status) << c.line;
    // Fields are compared only for lines expected to split; for the others the status alone is
    // checked.
    if (c.status != 0 || !r.f1) continue;
    EXPECT_STREQ(r.f1, c.f1) << c.line;
    EXPECT_STREQ(r.f2, c.f2) << c.line;
    EXPECT_STREQ(r.f3, c.f3) << c.line;
    EXPECT_EQ(r.v4, c.v4) << c.line;
    EXPECT_STREQ(r.f5, c.f5) << c.line;
    EXPECT_EQ(r.v6, c.v6) << c.line;
  }
}

// In the free dialect runs of blanks and tabs separate fields, and the section decides where the
// first token goes: to f1 in BOUNDS, to f2 in COLUMNS.
TEST(ReadMps, FreeSplits) {
  Reader r(READMPS_FREE, {" UP\tbnd  x1 4", "  x\ty  1e2   z", " m 'MARKER' 'INTEND'", " N obj 1 2", " N obj x y"});
  EXPECT_EQ(r.split(READMPS_BOUNDS), 0);
  EXPECT_STREQ(r.f1, "UP");
  EXPECT_STREQ(r.f3, "x1");
  EXPECT_EQ(r.v4, 4);
  // The trailing name z has no number after it and the line is still accepted, unlike a strict
  // COLUMNS line, which gives READMPS_BADFIELD6.
  EXPECT_EQ(r.split(READMPS_COLUMNS), 0);
  EXPECT_STREQ(r.f2, "x");
  EXPECT_EQ(r.v4, 100);
  EXPECT_STREQ(r.f5, "z");
  EXPECT_EQ(r.split(READMPS_COLUMNS), 0);
  // After 'MARKER' the next token goes to f5 and is not read as a number.
  EXPECT_STREQ(r.f5, "'INTEND'");
  // What follows a row name is read and dropped.
  EXPECT_EQ(r.split(READMPS_ROWS), 0);
  EXPECT_STREQ(r.f3, "");
  // Dropped tokens must still parse: x stands where a number is expected.
  EXPECT_EQ(r.split(READMPS_ROWS), READMPS_BADFIELD4);
}

TEST(ReadMps, UnknownSectionStops) {
  // EXPECT_DEATH runs its statement in a child process, so r outlives the stop and is destroyed
  // normally; the empty pattern matches whatever the child prints.
  Reader r(READMPS_FREE, {" x"});
  ASSERT_EQ(readmps_nextline(r.rd), READMPS_OK);
  // The process stops (its message goes to the system environment's sinks, none here).
  EXPECT_DEATH(readmps_readrecord(r.rd, 99, &r.f1, &r.f2, &r.f3, &r.v4, &r.f5, &r.v6), "");
}

}  // namespace
