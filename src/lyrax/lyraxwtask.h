// Task archives: the writer of the whole task (summary, problem data,
// solutions, parameters) as a tar archive of text and array members, and the
// writer of the solver-result archive (summary, information items, solutions).
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"
#include "lyrax/lyraxrec.h"

struct sysfile;
struct stream;
struct streamfmt;
struct strsink;
struct sysenv;
struct tarfile;

// The whole task to a file the caller opened and closes: the members, then
// the end blocks. 0, 1051, 2562 when the archive could not be written, or a
// getter's code.
int32_t lyraxwtask_writetaskfile(lyraxtask *task, sysfile *file);
// Every member of a task archive into an archive the caller made and closes
// (NULL: 1051). Nothing after the last member is written.
int32_t lyraxwtask_writedata(lyraxtask *task, tarfile *archive);
// Completes the archive's last member, frees the archive and writes the two
// zero end blocks to its stream s (tarfile_close writes none), without
// flushing s. Answers r, or 2562 when r is 0 and the archive or the end blocks
// failed; a null archive changes nothing.
int32_t lyraxwtask_endarchive(lyraxtask *task, stream *s, tarfile *tar, int32_t r);
// "Task/INFO" through the text chain (formatter over stream over sink).
int32_t lyraxwtask_writeinfo(lyraxtask *task, tarfile *archive, streamfmt *fmt, stream *s, strsink *sink,
                             char *taskname, char *objname, int32_t maxnamelen);
// The members of every defined solution.
int32_t lyraxwtask_writesolutions(lyraxtask *task, sysenv *sys, tarfile *archive, streamfmt *fmt, strsink *sink);
// The solver-result archive to an open file.
int32_t lyraxwtask_writesolverresult(lyraxtask *task, sysfile *file);
// Writes text escaped byte by byte: backslash doubled, \n \r \t, \xhh for the
// other bytes below 0x20 and all from 0x80. 1, or 0 when the stream refused a byte.
int32_t lyraxwtask_putescaped(stream *s, const char *text);
// The stream's write function over a sysfile: count, or 0 when the file failed.
uint64_t lyraxwtask_filewrite(void *file, const void *bytes, uint64_t count);

// The scratch arrays of one member or group of the archive writer and reader:
// zero-filled blocks from the system environment (room for one element at
// least), all freed when the scratch goes out of scope. get answers null when
// the memory runs out or the scratch holds its sixteen blocks.
struct lyraxwtask_scratch {
  sysenv *sys;
  void *blocks[16] = {};
  int32_t used = 0;
  explicit lyraxwtask_scratch(sysenv *s) : sys(s) {}
  ~lyraxwtask_scratch() {
    for (int32_t i = 0; i < used; i++) SYSENV_FREE(sys, blocks[i]);
  }
  lyraxwtask_scratch(const lyraxwtask_scratch &) = delete;
  lyraxwtask_scratch &operator=(const lyraxwtask_scratch &) = delete;
  template <class T>
  T *get(int64_t count) {
    if (used == 16) return nullptr;
    T *p = SYSENV_CALLOC(sys, T, count > 0 ? count : 1);
    if (p) blocks[used++] = p;
    return p;
  }
};
