// Small operating-system helpers: paths, line input, printing, pauses, x87
// precision control, the interrupt counter and sleeping.
#include "cpub/sysutil.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Bounds the scan for the path splitters, so their text needs no terminator within maxlen bytes. A
// null text or a maxlen of zero or less counts as empty.
int64_t boundedlen(const char *text, int64_t maxlen) {
  if (!text || maxlen <= 0) return 0;
  return (int64_t)strnlen(text, (size_t)maxlen);
}

// Written inside a signal handler and read by normal code, hence volatile sig_atomic_t.
volatile sig_atomic_t g_sigintcount = 0;

extern "C" void util_countsigint(int sig) {
  g_sigintcount = g_sigintcount + 1;
  // Some systems put SIGINT back to its default action on delivery; without arming it again, a
  // second interrupt would end the process there.
  signal(sig, util_countsigint);
}

// Position of the first separator character in text, or NULL.
const char *findseparator(const char *separators, const char *text) {
  // separators is a set of single characters, not a word: with "=:" the first "=" or ":" in text
  // matches.
  if (!separators || !text) return nullptr;
  return strpbrk(text, separators);
}

}  // namespace

// ---------------------------------------------------------------- paths

void util_getext(const char *name, int64_t maxlen, int64_t *extstart, int64_t *length) {
  int64_t n = boundedlen(name, maxlen);
  int64_t ext = n;
  for (int64_t i = 0; i < n; ++i) {
    // A "/" cancels any earlier ".", so a dot in a directory name never counts. For
    // "dir.d/file.txt" ext goes 3, then 14 at the "/", then 10.
    if (name[i] == '/')
      ext = n;
    else if (name[i] == '.')
      ext = i;
  }
  if (extstart) *extstart = ext;
  if (length) *length = n;
}

// One pass tracks both positions. "dir.d/file.txt" gives base 6, extension 10 and length 14; a
// path ending in "/" has its base at the length, so the base is empty.
void util_splitpath(const char *path, int64_t maxlen, int64_t *dirstart, int64_t *basestart, int64_t *basestart2,
                    int64_t *extstart, int64_t *length) {
  int64_t n = boundedlen(path, maxlen);
  int64_t base = 0, ext = n;
  for (int64_t i = 0; i < n; ++i) {
    if (path[i] == '/') {
      base = i + 1;
      ext = n;
    } else if (path[i] == '.') {
      ext = i;
    }
  }
  if (dirstart) *dirstart = 0;
  if (basestart) *basestart = base;
  if (basestart2) *basestart2 = base;
  if (extstart) *extstart = ext;
  if (length) *length = n;
}

// Copies components one by one to the front of the same buffer, each followed by "/".
// "a/./b//../c" grows to "a/b/", falls back to "a/" at the "..", and ends as "a/c". A relative
// path that cancels out, such as "a/..", becomes the empty string.
char *util_normpath(char *buffer, int64_t size) {
  if (!buffer || size <= 0) return buffer;
  int64_t n = (int64_t)strnlen(buffer, (size_t)size);
  if (n == size) n = size - 1;  // keep room for the terminator
  // A name without "/" is a single component and stays as it is, even "." or "..".
  if (!memchr(buffer, '/', (size_t)n)) {
    buffer[n] = '\0';
    return buffer;
  }
  const bool absolute = buffer[0] == '/';
  // The output never runs ahead of the input, so the rewrite is in place.
  int64_t out = absolute ? 1 : 0;
  int64_t floor = out;  // output before this position is kept "../" or the root
  int64_t i = absolute ? 1 : 0;
  while (i < n) {
    while (i < n && buffer[i] == '/') ++i;
    if (i >= n) break;
    int64_t s = i;
    while (i < n && buffer[i] != '/') ++i;
    int64_t len = i - s;
    if (len == 1 && buffer[s] == '.') continue;
    if (len == 2 && buffer[s] == '.' && buffer[s + 1] == '.') {
      // Above floor there is a real component to remove. At floor, a relative path has to keep the
      // "..", while an absolute one drops it, so "/../a" becomes "/a".
      if (out > floor) {
        // Drop the last copied component with its "/".
        int64_t k = out - 1;  // the "/" that ends it
        while (k > floor && buffer[k - 1] != '/') --k;
        out = k;
      } else if (!absolute) {
        memmove(buffer + out, "../", 3);
        out += 3;
        // Raising floor protects the kept "../" from the next "..": "../../x" moves floor to 3 and
        // then 6, and both survive.
        floor = out;
      }
      continue;
    }
    memmove(buffer + out, buffer + s, (size_t)len);
    out += len;
    buffer[out++] = '/';  // out <= i here, so this never overtakes unread input
  }
  // The test for out > 1 keeps the lone "/" of the root.
  if (out > 1 && buffer[out - 1] == '/') --out;
  buffer[out] = '\0';
  return buffer;
}

// The unnormalised text has to fit, even if normalising would shorten it. On failure buffer may
// already hold the working directory.
char *util_abspath(const char *path, char *buffer, int64_t size) {
  if (!path || !buffer || size <= 0) return nullptr;
  size_t plen = strlen(path);
  if (path[0] == '/') {
    if ((int64_t)plen + 1 > size) return nullptr;
    memcpy(buffer, path, plen + 1);
  } else {
    if (!getcwd(buffer, (size_t)size)) return nullptr;
    size_t dlen = strlen(buffer);
    if ((int64_t)(dlen + 1 + plen + 1) > size) return nullptr;
    buffer[dlen] = '/';
    memcpy(buffer + dlen + 1, path, plen + 1);
  }
  return util_normpath(buffer, size);
}

// An empty or null directory returns name untouched. A "/" is added only if neither side supplies
// one: "/tmp" and "a.c" make 8 characters and need a size of 9.
char *util_joinpath(const char *directory, char *name, int64_t size) {
  if (!name) return nullptr;
  if (!directory || !directory[0]) return name;
  size_t dlen = strlen(directory), nlen = strlen(name);
  bool slash = directory[dlen - 1] != '/' && name[0] != '/';
  size_t total = dlen + (slash ? 1 : 0) + nlen;
  if (size <= 0 || (int64_t)total + 1 > size) return nullptr;
  // Shifts the name with its terminator first, since the directory is then copied over its old
  // place; the ranges can overlap, so memmove is required.
  memmove(name + dlen + (slash ? 1 : 0), name, nlen + 1);
  memcpy(name, directory, dlen);
  if (slash) name[dlen] = '/';
  return name;
}

void util_splitdir(const char *path, char *directory, char *base) {
  if (!path) path = "";
  const char *slash = strrchr(path, '/');
  // Counts the "/" itself, so "a/b" splits into "a/" and "b". Without any "/" the directory is
  // empty.
  size_t dlen = slash ? (size_t)(slash - path) + 1 : 0;
  if (directory) {
    memmove(directory, path, dlen);
    directory[dlen] = '\0';
  }
  if (base) memmove(base, path + dlen, strlen(path + dlen) + 1);
}

// extension is given without its dot. "a.txt" with "c" keeps 2 bytes and needs 4 in all; "abc"
// with "o" gains a dot and needs 6.
int32_t util_replaceext(char *path, int64_t size, const char *extension) {
  if (!path || !extension || size <= 0) return 0;
  size_t plen = strnlen(path, (size_t)size);
  if ((int64_t)plen == size) return 0;  // not a terminated text
  const char *slash = strrchr(path, '/');
  size_t basepos = slash ? (size_t)(slash - path) + 1 : 0;
  // Searching from the base on keeps a dot in a directory name from being taken for the extension.
  const char *dot = strrchr(path + basepos, '.');
  size_t keep = dot ? (size_t)(dot - path) + 1 : plen + 1;  // text kept up to and including the "."
  size_t elen = strlen(extension);
  if ((int64_t)(keep + elen + 1) > size) return 0;
  // Written only after the size check, so that a refusal leaves path unchanged.
  if (!dot) path[plen] = '.';
  memcpy(path + keep, extension, elen + 1);
  return 1;
}

// The caller's path loses its blanks even when the result is 0.
int32_t util_fileexists(char *path) {
  if (!path) return 0;
  char *w = path;
  for (const char *r = path; *r; ++r)
    if (*r != ' ') *w++ = *r;
  *w = '\0';
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  fclose(f);
  return 1;
}

// ---------------------------------------------------------------- input

int32_t util_getline(char *buffer, int64_t size, FILE *stream) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  // fgets takes its size as an int, so a larger one is refused rather than narrowed.
  if (!stream || size > INT_MAX) return 0;
  if (!fgets(buffer, (int)size, stream)) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[strcspn(buffer, "\r\n")] = '\0';
  return 1;
}

static int32_t moreprompt(const char *file, int32_t line, int32_t pause) {
  printf("--- MORE --- %s:%d\n", file ? file : "", line);
  fflush(stdout);
  int c = getchar();
  // These answers end the whole process with status 1, so callers see only the other characters or
  // EOF.
  if (c == 'q' || c == 'Q' || c == 3) exit(1);
  if (pause && c == 'l') {
    printf("--- MORE --- %s:%d\n", file ? file : "", line);
    fflush(stdout);
  }
  return c;
}

int32_t util_more(const char *file, int32_t line) { return moreprompt(file, line, 0); }

int32_t util_morepause(const char *file, int32_t line) { return moreprompt(file, line, 1); }

void util_usage(char *const *argv, const char *const *options) {
  printf("\n\nusage: %s [ options ]", argv && argv[0] ? argv[0] : "");
  for (int64_t i = 0; options && options[i]; ++i) printf("\n\t%s", options[i]);
  printf("\n");
}

// Returns 1 only if the number is followed by the end of the text or a blank. "tol=1.5x" with "="
// still stores 1.5 but returns 0; without a number the value stays 0.
int32_t util_optdouble(const char *separators, const char *text, double *value) {
  if (value) *value = 0.0;
  const char *sep = findseparator(separators, text);
  if (!sep || !value) return 0;
  char *end = nullptr;
  double v = strtod(sep + 1, &end);
  if (end == sep + 1) return 0;  // no number at all
  *value = v;
  return (*end == '\0' || *end == ' ') ? 1 : 0;
}

int32_t util_optint(const char *separators, const char *text, int32_t *value) {
  if (value) *value = 0;
  const char *sep = findseparator(separators, text);
  if (!sep || !value) return 0;
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long v = strtol(sep + 1, &end, 10);
  if (end == sep + 1) return 0;
  // The explicit bounds matter where long has 64 bits: 3000000000 parses there without ERANGE but
  // does not fit the result, which stays 0.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
  *value = (int32_t)v;
  return (*end == '\0' || *end == ' ') ? 1 : 0;
}

// Returns 1 whenever a separator is found, even if the text is cut to size - 1 bytes or out is
// null. Without a separator, out is not touched.
int32_t util_optstring(const char *separators, const char *text, int64_t size, char *out) {
  const char *sep = findseparator(separators, text);
  if (!sep) return 0;
  if (out && size > 0) {
    size_t n = strnlen(sep + 1, (size_t)size - 1);
    memcpy(out, sep + 1, n);
    out[n] = '\0';
  }
  return 1;
}

const char *util_getenv(const char *name) { return name ? getenv(name) : nullptr; }

// ---------------------------------------------------------------- printing

void util_logbegin(FILE *stream, const char *name) { fprintf(stream ? stream : stdout, "--- BEGIN %s\n", name); }

void util_logend(FILE *stream, const char *name) {
  FILE *f = stream ? stream : stdout;
  fprintf(f, "--- END %s", name);
  fprintf(f, "\n");
}

void util_logprintf(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stream ? stream : stdout, format, ap);
  va_end(ap);
}

// Widths are minimums: longer text is printed whole, and a negative width aligns left.
void util_printkeyint(void *, int32_t keywidth, const char *key, int32_t valuewidth, int32_t value) {
  printf("%*s: %*d", keywidth, key, valuewidth, value);
}

void util_printtextint(void *, const char *text, int32_t width, int32_t value) { printf("%s%*d", text, width, value); }

void util_printkeyreal(void *, int32_t keywidth, const char *key, int32_t valuewidth, int32_t precision,
                       double value) {
  printf("%*s: %*.*e", keywidth, key, valuewidth, precision, value);
}

void util_printkeystr(void *, int32_t keywidth, const char *key, int32_t valuewidth, const char *text) {
  printf("%*s: %*s", keywidth, key, valuewidth, text);
}

void util_printtextstr(void *, const char *key, int32_t width, const char *text) {
  printf("%s: %*s", key, width, text);
}

void util_printpadded(void *, int32_t width, const char *text) { printf("%*s", width, text); }

void util_printtext(void *, const char *text) { printf("%s", text); }

void util_printnewline(void *) { printf("\n"); }

// ---------------------------------------------------------------- x87 control

uint16_t util_fpugetcw(void) {
  // Stays 0 on processors without an x87 unit.
  uint16_t cw = 0;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
#endif
  return cw;
}

void util_fpusetcw(uint16_t cw) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#else
  (void)cw;
#endif
}

// Both precision bits are cleared first, because setting 0x200 alone would leave extended
// precision (0x300) in force: 0x37F becomes 0x27F.
void util_fpudouble(void) { util_fpusetcw((uint16_t)((util_fpugetcw() & ~0x300u) | 0x200u)); }

void util_fpuextended(void) { util_fpusetcw((uint16_t)(util_fpugetcw() | 0x300u)); }

// Halves value until adding it to one no longer changes the sum. With 64-bit precision and
// rounding to nearest, 1 + 2^-63 is still distinct and 1 + 2^-64 rounds to 1, so the count is 64;
// in double precision it stops at 53.
int32_t util_fpuprecision(void) {
  // long double arithmetic runs on the x87 unit, so each sum is rounded to
  // the precision in force; volatile keeps the compiler from folding it.
  volatile long double one = 1.0L, value = 1.0L, sum = one + value;
  int32_t bits = 0;
  while (sum > one) {
    value = value / 2.0L;
    ++bits;
    sum = one + value;
  }
  return bits;
}

void util_fputest(void) {
  uint16_t saved = util_fpugetcw();
  printf("Original fpu precition set to:%d\n.", util_fpuprecision());
  util_fpuextended();
  printf("FPU precition should now be 64, is %d\n", util_fpuprecision());
  // The control word outlives this call, so the caller's setting has to be put back.
  util_fpusetcw(saved);
  printf("Reset fpu precition, it is now %d\n", util_fpuprecision());
}

// ---------------------------------------------------------------- signals, time

void util_catchsigint(void) {
  // Reset before the handler is installed, so an interrupt arriving just afterwards is not lost
  // from the count.
  g_sigintcount = 0;
  signal(SIGINT, util_countsigint);
}

int32_t util_getsigintcount(void) { return (int32_t)g_sigintcount; }

// A nonzero flag changes nothing, and a null handler makes SIGINT ignored. Installing another
// handler here stops the interrupt count.
util_sighandler util_setsigint(int32_t flag, util_sighandler handler) {
  if (flag) return nullptr;
  util_sighandler previous = signal(SIGINT, handler ? handler : SIG_IGN);
  if (previous == SIG_ERR) return nullptr;
  return previous;
}

void util_sleepms(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = (time_t)(milliseconds / 1000);
  // The remainder stays below one second, as nanosleep demands: 1500 ms becomes 1 s and 500000000
  // ns.
  ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the rest; any
  // other error ends the wait.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
