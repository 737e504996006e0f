// The LU store: the U row file and column file of an ludat object, their
// slots (powers of two, one free list per size class), moves, compaction and
// the rebuild of the column file.
//
// Mode 2 (factorization in progress): the column file mirrors the active
// rows' pattern only and reads values through posr. Mode 3 (complete
// factor): the column file holds every row's entries with values, laid out
// with one slot of slack per column.
#pragma once
#include <cstdint>

struct ludat;

enum : int32_t { LUSTO_COLS = 0, LUSTO_ROWS = 1 };

// Slot for n entries: 0 for n = 0, else the smallest power of two >= n, capped
// at ncol for rows (kind 1) and at nrow for columns (kind 0); cls its class.
void lusto_slotsize(const ludat *lu, int32_t kind, int32_t n, int32_t *size, int32_t *cls);
// ceil(log2 n), -1 for n = 0.
void lusto_sizeclass(int32_t n, int32_t *cls);
// The slack size of a slot laid out anew for n entries (2 for 1, the smallest
// power of two >= n up to 1024, capped at cap above).
int32_t lusto_slack(int32_t n, int32_t cap);
// The end of the U store below L: the larger of the row and column file
// ends. L may grow down only to it.
int64_t lusto_storeend(const ludat *lu);
int32_t lusto_moverow(ludat *lu, int32_t i, int32_t n);
int32_t lusto_movecol(ludat *lu, int32_t j, int32_t n);
int32_t lusto_compactrows(ludat *lu);
int32_t lusto_buildcols(const char *file, int32_t line, ludat *lu, int64_t *work);
void lusto_resetfree(ludat *lu, int32_t kind);
