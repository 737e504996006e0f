// Small operating-system helpers that belong to no object: file names and
// paths, a line reader, console and log printing, interactive pauses, x87
// precision control, an interrupt counter, command-line option helpers and a
// millisecond sleep. Only the interrupt counter keeps state.
#pragma once
#include <cstdint>
#include <cstdio>

// Paths and file names. Positions and lengths are byte offsets into the text.

// Length of the name (bytes before the first NUL, at most maxlen) and the
// position of its extension: the last "." after the last "/", else the length.
void util_getext(const char *name, int64_t maxlen, int64_t *extstart, int64_t *length);
// Splits a path (at most maxlen bytes) into directory start (0), base start
// (after the last "/"; written to both base outputs), extension start (last
// "." with no "/" after it, else the length) and length. Outputs may be NULL.
void util_splitpath(const char *path, int64_t maxlen, int64_t *dirstart, int64_t *basestart, int64_t *basestart2,
                    int64_t *extstart, int64_t *length);
// Normalises the path in place: repeated "/" collapse, "." components go,
// ".." removes the component before it. size is the buffer's size in bytes.
char *util_normpath(char *buffer, int64_t size);
// Absolute, normalised form of the path in buffer (size bytes), or NULL.
char *util_abspath(const char *path, char *buffer, int64_t size);
// Rewrites name (a buffer of size bytes) as directory "/" name. Returns the
// buffer, or NULL (name unchanged) when the result does not fit.
char *util_joinpath(const char *directory, char *name, int64_t size);
// Directory (up to and including the last "/") and base (the rest); either
// output may be NULL and must hold strlen(path) + 1 bytes.
void util_splitdir(const char *path, char *directory, char *base);
// Replaces the extension of the path's final component (or appends one).
// size is the path buffer's size; returns 1, or 0 (path unchanged) when the
// result would not fit.
int32_t util_replaceext(char *path, int64_t size, const char *extension);
// Removes every blank from path in place; 1 when the file opens for reading.
int32_t util_fileexists(char *path);

// Input and prompts.

// Reads one line of at most size - 1 bytes, cut at the first "\n" or "\r".
// Returns 1 when a line was read, 0 at end of input (buffer empty).
int32_t util_getline(char *buffer, int64_t size, FILE *stream);
int32_t util_more(const char *file, int32_t line);
int32_t util_morepause(const char *file, int32_t line);
void util_usage(char *const *argv, const char *const *options);
int32_t util_optdouble(const char *separators, const char *text, double *value);
int32_t util_optint(const char *separators, const char *text, int32_t *value);
int32_t util_optstring(const char *separators, const char *text, int64_t size, char *out);
const char *util_getenv(const char *name);

// Console and log printing.
void util_logbegin(FILE *stream, const char *name);
void util_logend(FILE *stream, const char *name);
void util_logprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void util_printkeyint(void *ignored, int32_t keywidth, const char *key, int32_t valuewidth, int32_t value);
void util_printtextint(void *ignored, const char *text, int32_t width, int32_t value);
void util_printkeyreal(void *ignored, int32_t keywidth, const char *key, int32_t valuewidth, int32_t precision,
                       double value);
void util_printkeystr(void *ignored, int32_t keywidth, const char *key, int32_t valuewidth, const char *text);
void util_printtextstr(void *ignored, const char *key, int32_t width, const char *text);
void util_printpadded(void *ignored, int32_t width, const char *text);
void util_printtext(void *ignored, const char *text);
void util_printnewline(void *ignored);

// x87 floating-point control.
void util_fpudouble(void);
void util_fpuextended(void);
uint16_t util_fpugetcw(void);
void util_fpusetcw(uint16_t cw);
int32_t util_fpuprecision(void);
void util_fputest(void);

// Signals and time.
typedef void (*util_sighandler)(int);
void util_catchsigint(void);
int32_t util_getsigintcount(void);
util_sighandler util_setsigint(int32_t flag, util_sighandler handler);
void util_sleepms(int64_t milliseconds);
