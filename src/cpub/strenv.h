// String helpers: bounded copies, in-place edits, a tokenizer, number parsing
// with explicit success results, the name hash, bounded formatting and a few
// 64-bit array helpers.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Edits and parses NUL-terminated text in buffers the caller owns, and keeps no state between
// calls. Results come back through the return value, through out parameters, or through positions
// that the caller passes in again to continue a search or a token scan. Copies that need new
// memory draw it from the given sysenv and go back through the free helpers, which take the
// address of the pointer and null it. Capacity is checked only where a function takes a size;
// elsewhere the caller must provide the room.
struct sysenv;

uint64_t strenv_strlen(const char *text);
int32_t strenv_strlen32(const char *text);
char *strenv_strlcpy(size_t size, char *dst, const char *src);
// The buffer needs both lengths plus one byte for the NUL.
char *strenv_strcpycat(char *dst, const char *first, const char *second);
char *strenv_catiffits(size_t size, char *dst, const char *text);
char *strenv_substr(const char *src, int64_t from, int64_t to, char *dst);
char *strenv_insert(char *dst, const char *text, int64_t position);
char *strenv_deleterange(char *text, int64_t start, int64_t count);

// The copy is both returned and stored in *out; both are null if the allocation fails. Release it
// with strenv_free and the same sys.
int32_t *strenv_dupwiden(sysenv *sys, int32_t **out, const char *text);
int32_t *strenv_dupu32(sysenv *sys, int32_t **out, const int32_t *text);
void strenv_free(sysenv *sys, void *pvar);  // pvar: address of the pointer variable

int32_t strenv_isprintable(const char *text, int32_t mode);
int32_t strenv_wildmatch(const char *text, const char *pattern);
int32_t strenv_strfind(const char *pattern, const char *text, int64_t *position);
const char *strenv_strchrn(const char *text, int64_t n, char ch);
const char *strenv_skipset(const char *text, const char *set);

void strenv_removechar(char *text, char ch);
void strenv_replacechar(char *text, char oldch, char newch);
int64_t strenv_stripleading(char *text, char ch);
int64_t strenv_striptrailing(char *text, char ch);
char *strenv_tolower(char *text);
char *strenv_toupper(char *text);
void strenv_toupperbounded(int64_t count, char *text);

void strenv_nexttoken(const char *text, const char *skipset, const char *stopset, char *token, int64_t *start,
                      int64_t *end);

int32_t strenv_strtoint(const char *text, int32_t *out);
int32_t strenv_strtoint64(const char *text, int64_t *out);
int32_t strenv_strtodouble(const char *text, double *out);
long strenv_parselong(const char *text, const char **end);
// Here length 0 means up to the NUL, while for strenv_hextou64 it means no digits at all.
int32_t strenv_parseint64(const char *text, int64_t *out, int64_t length);
int32_t strenv_parseint32(const char *text, int32_t *out, int64_t length);
int32_t strenv_hextou64(const char *text, uint64_t *out, int64_t length);

// The attribute lets the compiler check the arguments from the fourth on against the format in
// third place.
int strenv_snprintf(size_t size, char *buffer, const char *format, ...) __attribute__((format(printf, 3, 4)));
int strenv_vsnprintf(size_t size, char *buffer, const char *format, va_list ap);
int strenv_fmtint64(size_t size, char *buffer, int64_t value);
int strenv_fmtcount(int32_t grouped, size_t size, char *buffer, uint64_t count);

uint32_t strenv_hash(const char *text);

int64_t *strenv_alloc64(sysenv *sys, const char *file, int32_t line, int64_t n);
// Takes the caller's file and line for the sysenv call, where strenv_free passes its own.
void strenv_freenull(sysenv *sys, const char *file, int32_t line, void *pvar);
void strenv_fill64(int64_t n, int64_t value, int64_t *array);
int64_t *strenv_copy64(int64_t n, const int64_t *src, int64_t *dst);
int64_t *strenv_permute64(int64_t n, int64_t *array, const int64_t *index, int64_t *work);
