// String builder: a text kept as 32-bit code points in a paged byte store
// (appending never moves what is there), handed back as UTF-8 or code points.
// It has its own formatting settings and its own printf dialect:
//   %i int32, %l int64, %L uint64, %I int64, %U uint64, %u uint32 (options
//   w j f g G: width, justification, base, leading and trailing fill),
//   %e %f %g double (options w p d j: width, precision, alignment columns,
//   justification), %p pointer, %s UTF-8 text (options w j), %ws code-point
//   string, %% a percent sign. Options come as "%{wj}i" and take one int32
//   argument each, in the order of their letters, before the value.
//
// Status: 0 usable, 1 out of memory or a text too long, 11 a bad format.
// Once nonzero every operation does nothing and reads give empty results.
#pragma once
#include <cstdarg>
#include <cstdint>

struct sysenv;
struct bsto;

enum : int32_t { STRBLD_OK = 0, STRBLD_ENOMEM = 1, STRBLD_EFORMAT = 11 };

struct strbld {
  sysenv *sys;
  bsto *store;  // the code points, 4 bytes each
  int32_t status;
  int32_t changed;
  int32_t utf8valid;
  int32_t cpvalid;
  int64_t capacity;        // scratch capacity c in code points
  unsigned char *scratch;  // 10 x c bytes: c code points, then 6 x c bytes of UTF-8
  int32_t *cpview;
  char *utf8view;
  int32_t dblkind;  // 0 e, 1 f, 2 g
  int32_t dblwidth;
  int32_t dblprec;
  int32_t dblalign;
  int32_t dbljust;
  int32_t dblfill;
  int32_t intbase;  // 0 decimal, 1 hexadecimal, 2 octal, 3 binary
  int32_t intwidth;
  int32_t intfill;
  int32_t intjust;
  int32_t strwidth;
  int32_t strfill;
  int32_t strjust;
};

strbld *strbld_create(sysenv *sys);
void strbld_delete(strbld **pb);
void strbld_reset(strbld *b);
int64_t strbld_length(const strbld *b);
int32_t strbld_status(const strbld *b);
int64_t strbld_capacity(const strbld *b);
const char *strbld_text(strbld *b);
const int32_t *strbld_codepoints(strbld *b);
int64_t strbld_copytext(strbld *b, int64_t size, char *dst);
int64_t strbld_copycodepoints(strbld *b, int64_t count, int32_t *dst);

// Settings.
void strbld_setdblkind(strbld *b, int32_t kind);
void strbld_setdblwidth(strbld *b, int32_t width);
void strbld_setdblprecision(strbld *b, int32_t precision);
void strbld_setdblfill(strbld *b, int32_t fill);
void strbld_setintbase(strbld *b, int32_t base);
void strbld_setintwidth(strbld *b, int32_t width);
void strbld_setintfill(strbld *b, int32_t fill);
void strbld_setstrwidth(strbld *b, int32_t width);
void strbld_setstrfill(strbld *b, int32_t fill);

// Appending.
void strbld_puts(strbld *b, const char *text);
void strbld_putsw(strbld *b, const char *text, int32_t width, int32_t just);
void strbld_putslist(strbld *b, ...);  // UTF-8 texts ending with NULL
void strbld_putu32(strbld *b, const int32_t *text);
void strbld_putu32w(strbld *b, const int32_t *text, int32_t width);
void strbld_putu32list(strbld *b, ...);  // code-point strings ending with NULL
void strbld_putint(strbld *b, int32_t value);
void strbld_putint32(strbld *b, int32_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                     int32_t just);
void strbld_putint64(strbld *b, int64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                     int32_t just);
void strbld_putuint64(strbld *b, uint64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                      int32_t just);
void strbld_putint64b(strbld *b, int64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                      int32_t just);
void strbld_putuint64b(strbld *b, uint64_t value, int32_t width, int32_t base, int32_t lfill, int32_t tfill,
                       int32_t just);
void strbld_putdouble(strbld *b, double value);
void strbld_putdoublew(strbld *b, int32_t width, int32_t precision, int32_t align, int32_t kind, int32_t just,
                       double value);
void strbld_putpointer(strbld *b, const void *pointer);
void strbld_putrepeat(strbld *b, int32_t codepoint, int64_t n);
void strbld_putrepeatbyte(strbld *b, char byte, int64_t n);
void strbld_putnewline(strbld *b);
void strbld_printf(strbld *b, const char *format, ...);
void strbld_vprintf(strbld *b, const char *format, va_list ap);
