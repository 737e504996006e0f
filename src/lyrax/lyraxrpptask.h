// The reader of PTF text: the indentation-structured problem text of the
// library (objective, linear, conic and semidefinite blocks, integers,
// symmetric matrices, names kept exactly). The text is parsed whole into a
// model, checked, and only then built into the task through the public task
// interface. LRX_readptfstring (lyrax.h) reads a string; the entry below
// reads an open file. Both clear the task first, so that the task holds
// exactly the text's problem afterwards (or, after a failure, at most what
// the building stored before it stopped).
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// Reads PTF text from an open input file into the task. Returns 0, 1167 for
// a syntax error (with the line and column), 1050 for a name used but never
// declared, 1051 when memory runs out, or the code of the task interface
// that refused a value while the problem was built.
int32_t lyraxrpptask_readstream(lyraxtask *task, sysfile *file);
