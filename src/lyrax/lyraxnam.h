// Names of the task and its items: one byte pool per task holding the
// objective name and every item name, per-class lookup tables built on the
// first lookup, the hooks that keep the names in step with the items, names
// generated from format strings, the LP and MPS name rules, and the names the
// writers and reports use.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Item classes.
enum : int32_t { LYRAXNAM_CON = 0, LYRAXNAM_VAR = 1, LYRAXNAM_CONE = 2, LYRAXNAM_BARVAR = 3 };

int32_t lyraxnam_init(lyraxtask *task);
void lyraxnam_free(lyraxtask *task);

// Name texts, no checks ("" for an unnamed item).
const char *lyraxnam_getitemname(const lyraxtask *task, int32_t cls, int32_t i);
const char *lyraxnam_getconname(const lyraxtask *task, int32_t i);
const char *lyraxnam_getvarname(const lyraxtask *task, int32_t j);
const char *lyraxnam_getconename(lyraxtask *task, int32_t k);
const char *lyraxnam_getbarvarname(const lyraxtask *task, int32_t j);
const char *lyraxnam_getobjname(const lyraxtask *task);
const char *lyraxnam_gettaskname(const lyraxtask *task);

int32_t lyraxnam_putname(lyraxtask *task, int32_t cls, int32_t i, const char *name);
int32_t lyraxnam_growpool(lyraxtask *task, uint64_t need);
int32_t lyraxnam_buildtable(lyraxtask *task, int32_t cls);
int32_t lyraxnam_findduplicate(lyraxtask *task, int32_t cls, int32_t *first, int32_t *second);
int32_t lyraxnam_checkduplicates(lyraxtask *task, int32_t *out, int32_t *found);

// Hooks of the dimension functions.
int32_t lyraxnam_append(lyraxtask *task, int32_t cls, int32_t num);
// Installs a new offset array of the class's new capacity (NULL for 0),
// keeping the current count of offsets; the old array is freed.
void lyraxnam_resize(lyraxtask *task, int32_t cls, int64_t *fresh);
void lyraxnam_permute(lyraxtask *task, int32_t cls, const int32_t *perm, int64_t *work);
void lyraxnam_drop(lyraxtask *task, int32_t cls);

// Name rules and names for output.
int32_t lyraxnam_islpname(const char *text);
// Whether the byte may stand in an LP name: letters, digits and the LP name set.
int32_t lyraxnam_islpchar(int32_t c);
int32_t lyraxnam_islpvalid(lyraxtask *task);
int32_t lyraxnam_ismpsname(const char *text);
int32_t lyraxnam_ismpsvalid(lyraxtask *task, int32_t checkobj, const int32_t *classes);
int32_t lyraxnam_allnamed(lyraxtask *task, int32_t *allnamed, int32_t *other);
int32_t lyraxnam_writeobjname(lyraxtask *task, int32_t generic, int32_t size, char *buffer);
int32_t lyraxnam_writeconname(lyraxtask *task, int32_t generic, int32_t i, int32_t size, char *buffer);
int32_t lyraxnam_writevarname(lyraxtask *task, int32_t generic, int32_t j, int32_t size, char *buffer);
int32_t lyraxnam_writeconename(lyraxtask *task, int32_t generic, int32_t k, int32_t size, char *buffer);
int32_t lyraxnam_writebarvarname(lyraxtask *task, int32_t generic, int32_t j, int32_t size, char *buffer);
int32_t lyraxnam_genobjname(lyraxtask *task, int32_t size, char *buffer);
int32_t lyraxnam_genconname(lyraxtask *task, int32_t i, int32_t size, char *buffer);
int32_t lyraxnam_genvarname(lyraxtask *task, int32_t j, int32_t size, char *buffer);
int32_t lyraxnam_genconename(lyraxtask *task, int32_t k, int32_t size, char *buffer);
int32_t lyraxnam_genbarvarname(lyraxtask *task, int32_t j, int32_t size, char *buffer);
int32_t lyraxnam_quoteobjname(lyraxtask *task, int32_t generic, int32_t quoteok, const char *forbidden, char *buffer,
                              int32_t *valid);
int32_t lyraxnam_quoteitemname(lyraxtask *task, int32_t generic, int32_t quoteok, int32_t kind, int32_t index,
                               const char *forbidden, char *buffer, int32_t *valid);
int32_t lyraxnam_itemnamelen(lyraxtask *task, int32_t kind, int32_t index, int32_t clear, int32_t *length,
                             char *buffer, int32_t generic);
