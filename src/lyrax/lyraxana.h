// The problem analyzer: a report on the structure and the numbers of a
// task's problem, written to one of its message streams.
#pragma once
#include <cstdint>

struct lyraxtask;

// The structural part of the report (dimensions, bound, integer and cone
// types, A's size and length tables, the conic and matrix-variable tables);
// sets the LRX_IINF_ANA_PRO_NUM items. 0 or the first failing code.
int32_t lyraxana_structreport(lyraxtask *task, int32_t whichstream);

// The display name of a cone type; the empty text for any other value.
const char *lyraxana_conetypename(int32_t conetype);
