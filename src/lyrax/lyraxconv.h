// Text forms of problem types, problem and solution statuses, bound and status keys, cone types and
// callback codes, as written by the exported converters (declared in the public header) and read
// by the solution files and summaries.
#pragma once
#include <cstdint>

// The two-character text of a status key ("UN", "BS", "SB", "LL", "UL", "EQ", "**"), or null for a
// value that is no status key.
const char *lyraxconv_sktext(int32_t sk);
// The status key of a text that equals one of those texts exactly, or -1.
int32_t lyraxconv_textsk(const char *text);
