// LU store: slot moves, row-file compaction and column-file builds.
#include "lu/lusto.h"

#include <cstring>

#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"

namespace {

// The smallest power of two >= n (1 for n <= 1), capped at INT32_MAX.
int32_t pow2atleast(int32_t n) {
  const int32_t c = ivector_ceillog2(n < 1 ? 1 : n);
  // Above 2^30 the exponent is 31, and 1 << 31 does not fit in int32_t.
  return c >= 31 ? INT32_MAX : (int32_t)1 << c;
}

// Where a moved or rebuilt slot of s positions starts; the caller has checked room.
void freeslot(ludat *lu, int32_t kind, int32_t first, int32_t size) {
  // Pushes an abandoned slot on the free list of its size class. The link to the next free slot
  // lives in the slot's own first position (posc for rows, posr for columns), so the entries must
  // have been copied out before. An empty slot has no position for a link and is dropped.
  if (size <= 0) return;
  int32_t c;
  lusto_sizeclass(size, &c);
  if (kind == LUSTO_ROWS) {
    lu->posc[first] = lu->ufreer[c];
    lu->ufreer[c] = first;
  } else {
    lu->posr[first] = lu->ufreec[c];
    lu->ufreec[c] = first;
  }
}

}  // namespace

void lusto_sizeclass(int32_t n, int32_t *cls) {
  if (n <= 0) {
    *cls = -1;
    return;
  }
  *cls = ivector_ceillog2(n);
}

// With ncol = 100, a row of 20 entries gets 32 positions in class 5. A row of 70 would get 128, so
// it is cut to 100, and ceil(log2 100) puts it in class 7.
void lusto_slotsize(const ludat *lu, int32_t kind, int32_t n, int32_t *size, int32_t *cls) {
  if (n <= 0) {
    *size = 0;
    *cls = -1;
    return;
  }
  // The class of a power of two is its exponent; only a capped slot needs
  // its own.
  const int32_t c = ivector_ceillog2(n);
  const int32_t s = c >= 31 ? INT32_MAX : (int32_t)1 << c;
  const int32_t cap = kind == LUSTO_ROWS ? lu->ncol : lu->nrow;
  if (s > cap) {
    *size = cap;
    lusto_sizeclass(cap, cls);
  } else {
    *size = s;
    *cls = c;
  }
}

// Unlike lusto_slotsize this ignores cap up to n = 1024: with cap = 100, n = 70 yields 128 here
// but 100 there. Both fall in class 7, so the larger slot can still serve a later request for 100.
int32_t lusto_slack(int32_t n, int32_t cap) {
  if (n <= 0) return 0;
  if (n == 1) return 2;
  int32_t s = pow2atleast(n);
  if (n > 1024 && s > cap) s = cap;
  return s;
}

void lusto_resetfree(ludat *lu, int32_t kind) {
  int32_t *heads = kind == LUSTO_ROWS ? lu->ufreer : lu->ufreec;
  // wsze is the end mark: a head equal to it means an empty list, which is what the two move
  // functions test.
  for (int32_t c = 0; c < 33; c++) heads[c] = lu->wsze;
}

// Takes a free slot of the same class first, then fresh space at uendr, and compacts only when
// neither is there. n must not be below uuser[i], since all present entries are copied into the
// new slot. Row positions held by the caller are stale after a move.
int32_t lusto_moverow(ludat *lu, int32_t i, int32_t n) {
  int32_t s, c;
  lusto_slotsize(lu, LUSTO_ROWS, n, &s, &c);
  if (s == lu->uszer[i]) return LU_OK;
  double t0 = ludat_clock(lu);
  if (n > 0) lu->nrowresizes++;
  int32_t first;
  if (c >= 0 && lu->ufreer[c] != lu->wsze) {
    first = lu->ufreer[c];
    lu->ufreer[c] = lu->posc[first];
  } else {
    // The sum is formed in 64 bits so that it cannot wrap. Compaction may still free too little,
    // hence the second test.
    if (lu->lbeg < (int64_t)lu->uendr + s) {
      int32_t st = lusto_compactrows(lu);
      if (st) return st;
      if (lu->lbeg < (int64_t)lu->uendr + s) return LU_NOSTORE;
    }
    first = lu->uendr;
    lu->uendr += s;
  }
  // Read only now, because a compaction above gives row i a new start.
  const int32_t old = lu->ufirr[i], cnt = lu->uuser[i];
  for (int32_t k = 0; k < cnt; k++) {
    int32_t p = first + k, o = old + k;
    lu->uvalr[p] = lu->uvalr[o];
    lu->subj[p] = lu->subj[o];
    lu->posc[p] = lu->posc[o];
    // The column file points back at row positions, so each moved entry must redirect its partner.
    lu->posr[lu->posc[p]] = p;
  }
  freeslot(lu, LUSTO_ROWS, old, lu->uszer[i]);
  lu->ufirr[i] = first;
  lu->uszer[i] = s;
  ludat_charge(lu, lu->factormode == 3 ? LUW_UPDMOVEROW : LUW_MOVEROW, (uint64_t)cnt, t0);
  if (lu->uendr > lu->lbeg) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "lu->uendr>lu->lbeg");
  return LU_OK;
}

int64_t lusto_storeend(const ludat *lu) { return lu->uendr > lu->uendc ? lu->uendr : lu->uendc; }

// Works like lusto_moverow, except that lack of space rebuilds the whole column file from the
// rows. The row file must therefore be consistent at the time of the call.
int32_t lusto_movecol(ludat *lu, int32_t j, int32_t n) {
  int32_t s, c;
  lusto_slotsize(lu, LUSTO_COLS, n, &s, &c);
  if (s == lu->uszec[j]) return LU_OK;
  double t0 = ludat_clock(lu);
  if (n > 0) lu->ncolresizes++;
  int32_t first;
  if (c >= 0 && lu->ufreec[c] != lu->wsze) {
    first = lu->ufreec[c];
    lu->ufreec[c] = lu->posr[first];
  } else {
    if (lu->lbeg < (int64_t)lu->uendc + s) {
      int64_t w;
      int32_t st = lusto_buildcols(__FILE__, __LINE__, lu, &w);
      if (st) return st;
      if (lu->lbeg < (int64_t)lu->uendc + s) return LU_NOSTORE;
    }
    first = lu->uendc;
    lu->uendc += s;
  }
  const int32_t old = lu->ufirc[j], cnt = lu->uusec[j];
  const bool values = lu->factormode == 3;
  for (int32_t k = 0; k < cnt; k++) {
    int32_t p = first + k, o = old + k;
    if (values) lu->uvalc[p] = lu->uvalc[o];
    lu->subi[p] = lu->subi[o];
    lu->posr[p] = lu->posr[o];
    lu->posc[lu->posr[p]] = p;
  }
  freeslot(lu, LUSTO_COLS, old, lu->uszec[j]);
  lu->ufirc[j] = first;
  lu->uszec[j] = s;
  ludat_charge(lu, values ? LUW_UPDMOVECOL : LUW_MOVECOL, (uint64_t)cnt, t0);
  SYSENV_ASSERT(lu->env, lu->uendc <= lu->lbeg);
  return LU_OK;
}

// Lays the rows out in rowperm order, then rebuilds the column file, whose arrays served as the
// buffer and whose links the move made void. Any row or column start may change. When the rows or
// columns do not fit, factormode becomes 0.
int32_t lusto_compactrows(ludat *lu) {
  const int32_t m = lu->nrow;
  if (m == 0) {
    lusto_resetfree(lu, LUSTO_ROWS);
    return LU_OK;
  }
  lu->ngarbage++;
  int32_t st = LU_OK;
  if (lu->factormode == 2) {
    int64_t k = 0;
    int32_t a = 0;
    // Skips leading rows that already sit where the new layout puts them. With slot sizes 4, 8 and
    // 2 the starts must be 0, 4 and 12; if the third row starts at 20, the loop stops with a = 2
    // and k = 12.
    for (; a < m; a++) {
      int32_t i = lu->rowperm[a], s, c;
      lusto_slotsize(lu, LUSTO_ROWS, lu->uuser[i], &s, &c);
      if (lu->ufirr[i] != k || lu->uszer[i] != s) break;
      k += s;
    }
    int64_t need = 0;
    for (int32_t b = a; b < m; b++) {
      int32_t s, c;
      lusto_slotsize(lu, LUSTO_ROWS, lu->uuser[lu->rowperm[b]], &s, &c);
      need += s;
    }
    // Tested before anything is copied. The packed copy takes at most need positions, so it stays
    // below lbeg too.
    if (k + need > lu->lbeg) {
      lu->factormode = 0;
      return LU_NOSTORE;
    }
    // The column side is scratch: the rows back to back, then home again.
    int64_t t = 0;
    // The rows may lie in memory in another order than rowperm, so a direct move could overwrite a
    // row not yet read.
    for (int32_t b = a; b < m; b++) {
      int32_t i = lu->rowperm[b], n = lu->uuser[i];
      memcpy(lu->uvalc + t, lu->uvalr + lu->ufirr[i], sizeof(double) * (size_t)n);
      memcpy(lu->subi + t, lu->subj + lu->ufirr[i], sizeof(int32_t) * (size_t)n);
      t += n;
    }
    t = 0;
    for (int32_t b = a; b < m; b++) {
      int32_t i = lu->rowperm[b], n = lu->uuser[i], s, c;
      lusto_slotsize(lu, LUSTO_ROWS, n, &s, &c);
      memcpy(lu->uvalr + k, lu->uvalc + t, sizeof(double) * (size_t)n);
      memcpy(lu->subj + k, lu->subi + t, sizeof(int32_t) * (size_t)n);
      lu->ufirr[i] = (int32_t)k;
      lu->uszer[i] = s;
      k += s;
      t += n;
    }
    lu->uendr = (int32_t)k;
    SYSENV_ASSERT(lu->env, lu->uendr <= lu->lbeg);
    int64_t w;
    st = lusto_buildcols(__FILE__, __LINE__, lu, &w);
  } else if (lu->factormode == 3) {
    SYSENV_ASSERT(lu->env, lu->keeporder);
    int64_t total = 0;
    for (int32_t i = 0; i < m; i++) total += lusto_slack(lu->uuser[i], lu->ncol);
    if (total > lu->lbeg) {
      lu->factormode = 0;
      return LU_NOSTORE;
    }
    int64_t k = 0;
    for (int32_t a = 0; a < m; a++) {
      int32_t i = lu->rowperm[a], n = lu->uuser[i];
      // The buffer already has the final layout, gaps included, so one block copy per array brings
      // it home; no count covers what lands in the gaps.
      memcpy(lu->uvalc + k, lu->uvalr + lu->ufirr[i], sizeof(double) * (size_t)n);
      memcpy(lu->subi + k, lu->subj + lu->ufirr[i], sizeof(int32_t) * (size_t)n);
      lu->ufirr[i] = (int32_t)k;
      lu->uszer[i] = lusto_slack(n, lu->ncol);
      k += lu->uszer[i];
    }
    memcpy(lu->uvalr, lu->uvalc, sizeof(double) * (size_t)k);
    memcpy(lu->subj, lu->subi, sizeof(int32_t) * (size_t)k);
    lu->uendr = (int32_t)k;
    SYSENV_ASSERT(lu->env, lu->uendr <= lu->lbeg);
    int64_t w;
    st = lusto_buildcols(__FILE__, __LINE__, lu, &w);
  } else {
    SYSENV_ASSERT(lu->env, 0);
  }
  lusto_resetfree(lu, LUSTO_ROWS);
  return st;
}

// A counting sort over the row file: count the entries of each column, turn the counts into slot
// starts, then put each entry at the next place of its column. The caller's file and line serve
// only the fatal errors.
int32_t lusto_buildcols(const char *file, int32_t line, ludat *lu, int64_t *work) {
  double t0 = ludat_clock(lu);
  const int32_t m = lu->nrow, n = lu->ncol, mode = lu->factormode;
  int64_t w = 0;
  int32_t st = LU_OK;
  if (n == 0) {
    lu->uendc = 0;
  } else {
    lu->nbuildcols++;
    int32_t a0, a1;
    if (mode == 2) {
      // Rows already pivoted at either end are left out: with m = 10, stpf = 3 and stpb = 2,
      // positions 3 to 7 of rowperm are used.
      a0 = lu->stpf;
      a1 = m - lu->stpb;
    } else if (mode == 3) {
      a0 = 0;
      a1 = m;
    } else {
      sysenv_fatalerror(lu->env, file, line, "mode: %d\n", mode);
    }
    for (int32_t j = 0; j < n; j++) lu->uusec[j] = 0;
    int64_t cnt = 0;
    for (int32_t a = a0; a < a1; a++) {
      int32_t i = lu->rowperm[a], f = lu->ufirr[i], e = f + lu->uuser[i];
      for (int32_t p = f; p < e; p++) lu->uusec[lu->subj[p]]++;
      cnt += lu->uuser[i];
    }
    w = 4 * cnt + n;
    int64_t k = 0;
    if (mode == 2) {
      for (int32_t j = 0; j < n; j++) {
        int32_t s, c;
        lusto_slotsize(lu, LUSTO_COLS, lu->uusec[j], &s, &c);
        lu->ufirc[j] = (int32_t)(k < INT32_MAX ? k : INT32_MAX);
        lu->uszec[j] = s;
        // From here uusec is the fill cursor; the last pass raises it back to the count.
        lu->uusec[j] = 0;
        k += s;
      }
    } else {
      SYSENV_ASSERT(lu->env, m == n);
      int64_t sum = 0;
      // Asking for one entry more than the count gives a column of 3 entries 4 positions and one
      // of 4 entries 8. The slots follow the order of q, and the total must match this sum over
      // plain column order.
      for (int32_t j = 0; j < n; j++) sum += lusto_slack(lu->uusec[j] + 1, m);
      for (int32_t i = 0; i < m; i++) {
        int32_t j = lu->q[i];
        int32_t s = lusto_slack(lu->uusec[j] + 1, m);
        lu->ufirc[j] = (int32_t)(k < INT32_MAX ? k : INT32_MAX);
        lu->uszec[j] = s;
        lu->uusec[j] = 0;
        k += s;
      }
      if (k != sum) sysenv_fatalerror(lu->env, file, line, "k: %d uendc: %d", (int32_t)k, (int32_t)sum);
    }
    // The old starts and counts are overwritten by now, so a layout that does not fit leaves no
    // usable column file.
    if (k > lu->lbeg) {
      lu->uendc = (int32_t)(k < INT32_MAX ? k : INT32_MAX);
      lu->outofspace = 1;
      lu->factormode = 0;
      st = LU_NOSTORE;
    } else {
      lu->uendc = (int32_t)k;
      if (mode == 3) SYSENV_ASSERT(lu->env, lu->keeporder);
      for (int32_t a = a0; a < a1; a++) {
        int32_t i = lu->rowperm[a], f = lu->ufirr[i], e = f + lu->uuser[i];
        for (int32_t p = f; p < e; p++) {
          int32_t j = lu->subj[p];
          // With ufirc[j] = 8 the first entry of column j goes to 8 and the next to 9. posc and
          // posr become inverse links, which later moves and deletions follow.
          int32_t qq = lu->ufirc[j] + lu->uusec[j]++;
          lu->posc[p] = qq;
          lu->subi[qq] = i;
          lu->posr[qq] = p;
          if (mode == 3) lu->uvalc[qq] = lu->uvalr[p];
        }
      }
      // The fill has overwritten the old links in posr, and the new layout has no freed slots.
      lusto_resetfree(lu, LUSTO_COLS);
      if (lu->uendc > lu->lbeg)
        sysenv_fatalerror(lu->env, file, line, "uendc: %d wsze: %d", lu->uendc, lu->wsze);
    }
  }
  ludat_charge(lu, LUW_BUILDCOLS, (uint64_t)w, t0);
  *work = w;
  return st;
}
