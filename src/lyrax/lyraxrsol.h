// Solution text files: the reader, which puts the constraint and variable
// rows of a file in the writer's layout into one solution of a task,
// matching the items by name.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// The fields of one row of a solution file.
struct lyraxrsol_fields {
  int64_t namestart, nameend;  // the name: line[namestart, nameend)
  int64_t keystart, keyend;    // the status-key text
  double activity, duallower, dualupper, dualconic;
};

// Splits a row (fields are runs of characters other than the blank and the
// line feed; tabs belong to fields): the index field is skipped; the name is
// the next field, or with LRX_IPAR_SOL_READ_NAME_WIDTH zero or positive that
// many characters without their trailing blanks; then the key, the activity,
// two limit fields that are not read, the two duals and the conic dual. A
// missing field reads 0. Returns 0, or 1350 (unreported) when a number field
// cannot be read; the other fields are still read. The line is left as it
// was (a number is read with its end terminated for a moment).
int32_t lyraxrsol_splitline(lyraxtask *task, char *line, lyraxrsol_fields *out);
