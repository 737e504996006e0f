// Basis-level helpers of the LU factor: the U order list, the consistency
// checker of the store, the work statistics table and debug printers.
#pragma once
#include <cstdint>

struct ludat;

// Rebuilds uorder (the U rows in pivot order) from the U order chain when it
// is stale or force is nonzero.
void lubas_builduorder(const char *file, int32_t line, ludat *lu, int32_t force);
// Checks permutations, the U order chain, slot sizes and the cross links of
// the row and column files; returns only when all pass (fatal otherwise,
// naming the caller's file and line).
void lubas_checku(ludat *lu, const char *file, int32_t line);
// The table of the 53 work slots (totals since creation) through the
// environment's message output.
void lubas_printworkstat(ludat *lu);
// Debug printers and checks that nothing in the library calls.
void lubas_checkrowdup(const char *file, int32_t line, ludat *lu, int32_t i);
void lubas_printurows(ludat *lu, int32_t mode);
void lubas_printucols(ludat *lu);
void lubas_printl(ludat *lu, int32_t byrows);
