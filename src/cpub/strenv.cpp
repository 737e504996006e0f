// String helpers.
#include "cpub/strenv.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpub/sysenv.h"

namespace {
// Character classes indexed by the byte taken as a signed value, as the
// system's classification tables allow (EOF and the negative range included).
inline int isspace_s(char c) { return isspace((int)(signed char)c); }
inline int isprint_s(char c) { return isprint((int)(signed char)c); }
inline int isdigit_s(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Null counts as an empty text, so strenv_dupwiden can size its copy without a check of its own.
uint64_t strenv_strlen(const char *text) { return text ? strlen(text) : 0; }

int32_t strenv_strlen32(const char *text) { return (int32_t)strenv_strlen(text); }

// Size counts the NUL, so size 4 with "abcdef" stores "abc". A null src copies as empty text; size
// 0 returns null and leaves dst untouched.
char *strenv_strlcpy(size_t size, char *dst, const char *src) {
  if (size == 0) return nullptr;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
  return dst;
}

// Both lengths are taken before dst is written, so first may be dst itself. Second must not lie in
// the bytes the first move overwrites.
char *strenv_strcpycat(char *dst, const char *first, const char *second) {
  size_t a = strlen(first), b = strlen(second);
  memmove(dst, first, a);
  memmove(dst + a, second, b);
  dst[a + b] = '\0';
  return dst;
}

char *strenv_catiffits(size_t size, char *dst, const char *text) {
  size_t a = strlen(dst), b = strlen(text);
  // All or nothing: "abc" plus "de" needs size 6, since 3 + 2 < 6 leaves one byte for the NUL.
  // Otherwise dst stays as it was.
  if (a + b < size) memcpy(dst + a, text, b + 1);
  return dst;
}

// Takes the half-open range [from, to), or an empty text when to <= from. The offsets are not
// checked against the length of src, and dst needs n + 1 bytes.
char *strenv_substr(const char *src, int64_t from, int64_t to, char *dst) {
  int64_t n = to > from ? to - from : 0;
  if (n > 0) memmove(dst, src + from, (size_t)n);
  dst[n] = '\0';
  return dst;
}

char *strenv_insert(char *dst, const char *text, int64_t position) {
  int64_t len = (int64_t)strlen(dst), tl = (int64_t)strlen(text);
  if (position > len) position = len;
  // The tail moves first, NUL included, to open a gap of tl bytes. For "abef" with "cd" at 2,
  // three bytes move from offset 2 to 4.
  memmove(dst + position + tl, dst + position, (size_t)(len - position + 1));
  memcpy(dst + position, text, (size_t)tl);
  return dst;
}

char *strenv_deleterange(char *text, int64_t start, int64_t count) {
  int64_t len = (int64_t)strlen(text);
  if (start >= len || count <= 0) return text;
  if (start + count >= len) {
    text[start] = '\0';
    return text;
  }
  // The + 1 carries the NUL along: deleting 2 bytes at 1 from "abcdef" moves the 4 bytes of "def"
  // and its NUL, giving "adef".
  memmove(text + start, text + start + count, (size_t)(len - start - count + 1));
  return text;
}

int32_t *strenv_dupwiden(sysenv *sys, int32_t **out, const char *text) {
  uint64_t n = strenv_strlen(text);
  // The loop fills just n elements, so the terminator relies on this allocation being zeroed.
  // Bytes are sign-extended: 0xE9 becomes -23.
  auto *w = SYSENV_CALLOC(sys, int32_t, n + 1);
  if (w)
    for (uint64_t i = 0; i < n; i++) w[i] = (int32_t)(signed char)text[i];
  *out = w;
  return w;
}

int32_t *strenv_dupu32(sysenv *sys, int32_t **out, const int32_t *text) {
  uint64_t n = 0;
  if (text)
    while (text[n]) n++;
  auto *w = SYSENV_CALLOC(sys, int32_t, n + 1);
  if (w && n) memcpy(w, text, n * sizeof(int32_t));
  *out = w;
  return w;
}

// Clearing the caller's variable makes a second call on it do nothing.
void strenv_free(sysenv *sys, void *pvar) {
  void **p = static_cast<void **>(pvar);
  if (*p) sysenv_free(sys, __FILE__, __LINE__, *p);
  *p = nullptr;
}

int32_t strenv_isprintable(const char *text, int32_t mode) {
  for (const char *p = text; *p; p++) {
    if (!isprint_s(*p)) return 0;
    // Mode 0 also refuses whitespace, so "a b" passes only with a nonzero mode. Empty text passes
    // in either mode.
    if (mode == 0 && isspace_s(*p)) return 0;
  }
  return 1;
}

int32_t strenv_wildmatch(const char *text, const char *pattern) {
  for (;; text++, pattern++) {
    // A star accepts whatever text remains, even none, and pattern characters after it are not
    // looked at.
    if (*pattern == '*') return 1;
    if (*pattern == '\0') return *text == '\0';
    // Tested before '?', which therefore needs a real character: "ab?" does not match "ab".
    if (*text == '\0') return 0;
    if (*pattern != '?' && *pattern != *text) return 0;
  }
}

// The position is both the offset to search from and the offset of the hit, counted from the start
// of text. "ab" in "abcab" from 1 gives 3; to go on, the caller must first step past the hit. A
// null pattern succeeds and leaves the position alone.
int32_t strenv_strfind(const char *pattern, const char *text, int64_t *position) {
  if (!text) return 0;
  if (!pattern) return 1;
  int64_t from = position ? *position : 0;
  if (from < 0 || from > (int64_t)strlen(text)) return 0;
  const char *hit = strstr(text + from, pattern);
  if (!hit) return 0;
  if (position) *position = hit - text;
  return 1;
}

const char *strenv_strchrn(const char *text, int64_t n, char ch) {
  const char *p = text;
  for (int64_t i = 0; i < n; i++) {
    if (!p) return nullptr;
    // Later rounds start one past the previous hit, or they would find it again. With n above 1,
    // ch must not be NUL, as p + 1 would then pass the terminator. With n <= 0 the result is text
    // itself.
    p = strchr(i == 0 ? p : p + 1, ch);
  }
  return p;
}

const char *strenv_skipset(const char *text, const char *set) {
  const char *p = text + strspn(text, set);
  return *p ? p : nullptr;
}

void strenv_removechar(char *text, char ch) {
  char *w = text;
  for (const char *r = text; *r; r++)
    if (*r != ch) *w++ = *r;
  *w = '\0';
}

void strenv_replacechar(char *text, char oldch, char newch) {
  for (char *p = text; *p; p++)
    if (*p == oldch) *p = newch;
}

int64_t strenv_stripleading(char *text, char ch) {
  if (!text) return 0;
  size_t len = strlen(text);
  // A NUL ch would match the terminator in the loop below and carry it past the end of the text.
  if (ch == '\0') return (int64_t)len;
  size_t k = 0;
  while (text[k] == ch) k++;
  if (k) memmove(text, text + k, len - k + 1);
  return (int64_t)(len - k);
}

int64_t strenv_striptrailing(char *text, char ch) {
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == ch) text[--len] = '\0';
  return (int64_t)len;
}

char *strenv_tolower(char *text) {
  for (char *p = text; *p; p++) *p = (char)tolower((int)(signed char)*p);
  return text;
}

char *strenv_toupper(char *text) {
  for (char *p = text; *p; p++) *p = (char)toupper((int)(signed char)*p);
  return text;
}

void strenv_toupperbounded(int64_t count, char *text) {
  for (int64_t i = 0; i < count && text[i]; i++) text[i] = (char)toupper((int)(signed char)text[i]);
}

// On entry *start is where to look; on return *start and *end bound the token, end exclusive. With
// " ab,c", skipset " " and stopset ",", start 0 becomes 1, end is 3 and token holds "ab". At the
// end of the text start equals end. The token buffer may be null; otherwise it must hold the
// longest token plus a NUL.
void strenv_nexttoken(const char *text, const char *skipset, const char *stopset, char *token, int64_t *start,
                      int64_t *end) {
  int64_t i = *start;
  while (text[i] && strchr(skipset, text[i])) *start = ++i;
  *end = i;
  int64_t k = 0;
  // The terminator is tested first because strchr also finds the NUL that ends stopset.
  while (text[*end] && !strchr(stopset, text[*end])) {
    if (token) token[k++] = text[*end];
    (*end)++;
  }
  if (token) token[k] = '\0';
}

int32_t strenv_strtoint64(const char *text, int64_t *out) {
  if (*text == '\0') {
    *out = 0;
    return 1;
  }
  char *end;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure.
  errno = 0;
  long long v = strtoll(text, &end, 10);
  *out = v;
  return (*end == '\0' && errno != ERANGE) ? 1 : 0;
}

int32_t strenv_strtoint(const char *text, int32_t *out) {
  int64_t v;
  int32_t ok = strenv_strtoint64(text, &v);
  *out = (int32_t)v;
  // A value outside the 32-bit range is reported, not wrapped.
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return ok;
}

int32_t strenv_strtodouble(const char *text, double *out) {
  size_t len = strlen(text);
  // Unlike in strenv_strtoint64, empty text fails here, and *out is left unwritten.
  if (len == 0) return 0;
  if (len == 1) {
    if (!isdigit_s(text[0])) return 0;
    *out = text[0] - '0';
    return 1;
  }
  char *end;
  *out = strtod(text, &end);
  if (*end == '\0' || *end == ' ' || *end == '0') return 1;
  // A stray trailing "." after a complete number ("1.5.") is not a number.
  return 0;
}

long strenv_parselong(const char *text, const char **end) {
  while (isspace_s(*text)) text++;
  long v = strtol(text, nullptr, 10);
  const char *p = text;
  while (isdigit_s(*p)) p++;
  if (end) *end = p;
  return v;
}

namespace {
// Builds the magnitude unsigned and applies the sign last, so the lowest value needs no special
// case: "-2147483648" reaches 2147483648, allowed by limitneg, and 0 - v narrows to INT32_MIN.
// Length 0 means read up to the NUL. On failure *out stays 0.
template <typename T>
int32_t parsebounded(const char *text, T *out, int64_t length, uint64_t stopat, uint64_t limitneg, uint64_t limitpos) {
  *out = 0;
  int64_t i = 0;
  int sign = 1;
  auto more = [&]() { return (length == 0 || i < length) && text[i] != '\0'; };
  if (more() && (text[i] == '-' || text[i] == '+')) {
    if (text[i] == '-') sign = -1;
    i++;
  }
  uint64_t v = 0;
  while (more()) {
    if (!isdigit_s(text[i])) return 0;
    v = v * 10 + (uint64_t)(text[i] - '0');
    i++;
    if (v > (sign < 0 ? limitneg : limitpos)) return 0;  // overflow is reported, never wrapped
    // If characters remain after this exit, the check below returns 0.
    if (v >= stopat) break;
  }
  if (more()) return 0;
  *out = sign < 0 ? (T)(0 - v) : (T)v;
  return 1;
}
}  // namespace

int32_t strenv_parseint64(const char *text, int64_t *out, int64_t length) {
  return parsebounded<int64_t>(text, out, length, 0x7FFFFFFFFFFFFFFull, (uint64_t)INT64_MAX + 1, INT64_MAX);
}

// The limits are far below the stopat given here, so the limit test ends an overlong number first.
int32_t strenv_parseint32(const char *text, int32_t *out, int64_t length) {
  return parsebounded<int32_t>(text, out, length, UINT64_MAX, (uint64_t)INT32_MAX + 1, INT32_MAX);
}

int32_t strenv_hextou64(const char *text, uint64_t *out, int64_t length) {
  uint64_t v = 0;
  // Sixteen hex digits fill 64 bits; more would shift the first ones out.
  int64_t n = length < 16 ? length : 16;
  for (int64_t i = 0; i < n; i++) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * 16 + (uint64_t)d;
  }
  *out = v;
  return 1;
}

int strenv_vsnprintf(size_t size, char *buffer, const char *format, va_list ap) {
  return vsnprintf(buffer, size, format, ap);
}

int strenv_snprintf(size_t size, char *buffer, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // The result is the length the full text needs, so a value of size or more means the buffer
  // holds a cut text.
  int r = vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return r;
}

int strenv_fmtint64(size_t size, char *buffer, int64_t value) {
  return snprintf(buffer, size, "%lld", (long long)value);
}

int strenv_fmtcount(int32_t grouped, size_t size, char *buffer, uint64_t count) {
  if (!grouped) return snprintf(buffer, size, "%zu", (size_t)count);
  // Splits count into base-1024 fields, highest first: 1073743877 gives "1:0:2:5". The first field
  // is not masked and may exceed 1023.
  return snprintf(buffer, size, "%zu:%zu:%zu:%zu", (size_t)(count >> 30), (size_t)((count >> 20) & 1023),
                  (size_t)((count >> 10) & 1023), (size_t)(count & 1023));
}

// Arithmetic wraps modulo 2^32, and bytes above 127 are added as negative numbers. For "a", the
// loop goes 97, 1649, 1640; the final steps give 14760, 14767 and 483899823. Empty text hashes to
// 0.
uint32_t strenv_hash(const char *text) {
  uint32_t h = 0;
  for (const char *p = text; *p; p++) {
    h += (uint32_t)(int32_t)(signed char)*p;
    h *= 17u;
    h ^= h >> 6;
  }
  h *= 9u;
  h ^= h >> 11;
  h *= 32769u;
  return h;
}

int64_t *strenv_alloc64(sysenv *sys, const char *file, int32_t line, int64_t n) {
  // Null can therefore mean an empty request as well as a failed allocation.
  if (n <= 0) return nullptr;
  return static_cast<int64_t *>(sysenv_calloc(sys, file, line, (uint64_t)n, 8));
}

void strenv_freenull(sysenv *sys, const char *file, int32_t line, void *pvar) {
  void **p = static_cast<void **>(pvar);
  if (*p) sysenv_free(sys, file, line, *p);
  *p = nullptr;
}

void strenv_fill64(int64_t n, int64_t value, int64_t *array) {
  for (int64_t i = 0; i < n; i++) array[i] = value;
}

int64_t *strenv_copy64(int64_t n, const int64_t *src, int64_t *dst) {
  // The memcpy branch requires that src and dst do not overlap.
  if (n > 12) {
    memcpy(dst, src, (size_t)n * sizeof(int64_t));
  } else {
    for (int64_t i = 0; i < n; i++) dst[i] = src[i];
  }
  return dst;
}

// Element i receives the old array[index[i]]: {10, 20, 30} with index {2, 0, 1} becomes {30, 10,
// 20}. Work needs n elements apart from array, since writing in place would destroy values still
// to be read.
int64_t *strenv_permute64(int64_t n, int64_t *array, const int64_t *index, int64_t *work) {
  for (int64_t i = 0; i < n; i++) work[i] = array[index[i]];
  for (int64_t i = 0; i < n; i++) array[i] = work[i];
  return array;
}
