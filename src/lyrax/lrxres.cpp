// The catalogue of response codes and its lookups: templates for the reporters, symbols and
// descriptions for callers.
#include "lyrax/lrxres.h"

#include <cstring>

#include <cinttypes>

#include "cpub/strenv.h"
#include "cpub/utf8bld.h"
#include "lyrax/logmsg.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxstream.h"
#include "lyrax/lyraxsys.h"

namespace {

#define LRXRES_KIND_0() ""
#define LRXRES_KIND_1(k1) #k1
#define LRXRES_KIND_2(k1, k2) #k1 #k2
#define LRXRES_KIND_3(k1, k2, k3) #k1 #k2 #k3
#define LRXRES_KIND_4(k1, k2, k3, k4) #k1 #k2 #k3 #k4
#define LRXRES_KIND_5(k1, k2, k3, k4, k5) #k1 #k2 #k3 #k4 #k5
#define LRXRES_KIND_6(k1, k2, k3, k4, k5, k6) #k1 #k2 #k3 #k4 #k5 #k6
#define LRXRES_KIND_7(k1, k2, k3, k4, k5, k6, k7) #k1 #k2 #k3 #k4 #k5 #k6 #k7
#define LRXRES_KIND_8(k1, k2, k3, k4, k5, k6, k7, k8) #k1 #k2 #k3 #k4 #k5 #k6 #k7 #k8
#define LRXRES_KINDS(...) LRXRES_CAT(LRXRES_KIND_, LRXRES_NARG(__VA_ARGS__))(__VA_ARGS__)

constexpr lrxrescode kCodes[] = {
#define LRXRES(sym, low, kinds, tmpl, desc) {LRX_RES_##sym, "LRX_RES_" #sym, #sym, LRXRES_KINDS kinds, tmpl, desc},
#include "lyrax/lrxrescat.inc"
#undef LRXRES
};
constexpr int32_t kNumCodes = (int32_t)(sizeof(kCodes) / sizeof(kCodes[0]));

// The lookups bisect on the code, so the rows must stand in strictly ascending order.
constexpr bool ascending() {
  for (int32_t k = 1; k < kNumCodes; ++k)
    if (kCodes[k - 1].code >= kCodes[k].code) return false;
  return true;
}
static_assert(ascending(), "the catalogue rows must be in strictly ascending order of code");

}  // namespace

int32_t lrxres_numcodes() { return kNumCodes; }

const lrxrescode *lrxres_entry(int32_t position) {
  if (position < 0 || position >= kNumCodes) return nullptr;
  return &kCodes[position];
}

const lrxrescode *lrxres_find(LRXrescodee code) {
  int32_t lo = 0, hi = kNumCodes - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (kCodes[mid].code == code) return &kCodes[mid];
    if (kCodes[mid].code < code)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

int32_t lyraxdef_restemplate(LRXrescodee code, char *buffer) {
  if (!buffer) return 0;
  const lrxrescode *row = lrxres_find(code);
  strenv_strlcpy(LRX_MAX_STR_LEN, buffer, row ? row->tmpl : "No message for this code.");
  return 0;
}

extern "C" {

LRXrescodee LRX_getcodedesc(LRXrescodee code, char *symname, char *str) {
  const lrxrescode *row = lrxres_find(code);
  if (row) {
    if (str) strenv_strlcpy(LRX_MAX_STR_LEN, str, row->desc);
    if (symname) strenv_strlcpy(LRX_MAX_STR_LEN, symname, row->symbol);
  } else {
    if (str) strenv_snprintf(LRX_MAX_STR_LEN, str, "No description for the code %d is available.", (int)code);
    if (symname) symname[0] = '\0';
  }
  return LRX_RES_OK;
}

}  // extern "C"


int32_t lrxres_format(utf8bld *bld, const char *tmpl, const lrxresarg *args) {
  // A private copy of the template: literal runs are cut out of it in place and printed as texts,
  // so that nothing but the placeholders reaches the formatter as a format.
  char buf[LRX_MAX_STR_LEN];
  strenv_strlcpy(sizeof buf, buf, tmpl);
  int32_t status = 0;
  auto note = [&status](int32_t r) {
    if (r != 0 && status == 0) status = r;
  };
  char *p = buf;
  while (*p) {
    char *q = std::strchr(p, '%');
    if (!q) {
      note(utf8bld_printf(bld, "%s", p));
      break;
    }
    *q = '\0';
    if (q > p) note(utf8bld_printf(bld, "%s", p));
    char conv[8] = {'%', 0};
    char want = 0;
    const char *rest = q + 1;
    if (std::strncmp(rest, "{wjp}e", 6) == 0) {
      std::strcpy(conv, "%{wjp}e");
      want = 'W';
      rest += 6;
    } else {
      conv[1] = *rest;
      switch (*rest) {
        case 'i': want = 'I'; break;
        case 'l': want = 'L'; break;
        case 'L':
        case 'U': want = 'U'; break;
        case 's': want = 'S'; break;
        case 'e': want = 'E'; break;
        default: want = 0; break;
      }
      if (*rest) ++rest;
    }
    // Each placeholder takes the next argument when its kind fits; otherwise it stays empty.
    if (want && args && args->kind) {
      const lrxresarg &a = *args++;
      bool fits = a.kind == want || (want == 'W' && a.kind == 'X');
      if (fits) {
        switch (a.kind) {
          case 'I': note(utf8bld_printf(bld, conv, a.v.i)); break;
          case 'L': note(utf8bld_printf(bld, conv, a.v.l)); break;
          case 'U': note(utf8bld_printf(bld, conv, a.v.u)); break;
          case 'S': note(utf8bld_printf(bld, conv, a.v.s)); break;
          case 'E': note(utf8bld_printf(bld, conv, a.v.e)); break;
          case 'W': note(utf8bld_printf(bld, conv, 8, 2, 1, a.v.e)); break;
          case 'X': note(utf8bld_printf(bld, conv, 24, 2, 16, a.v.e)); break;
          default: break;
        }
      } else if (status == 0) {
        status = -2;
      }
    } else if (status == 0) {
      status = -2;
    }
    p = (char *)rest;
  }
  return status;
}

LRXrescodee lrxres_report(const char *file, int32_t line, LRXtask_t task, LRXrescodee code,
                          const lrxresarg *args) {
  (void)file;
  (void)line;
  uint32_t u = (uint32_t)code;
  bool warning = u >= 1 && u <= 999;
  // Without a task there is nowhere to write or record: only the result of the class remains.
  if (!task) return warning ? 0 : code;

  // Warnings are counted per code and silenced once the count passes the limit; a negative limit
  // never silences. The counter stops at the largest int32 instead of overflowing.
  if (warning) {
    int32_t &count = task->warncount[code];
    if (count < INT32_MAX) ++count;
    int32_t limit = task->ipar[LRX_IPAR_MAX_NUM_WARNINGS];
    if (limit >= 0 && count > limit) {
      if (limit > 0 && count == limit + 1) logmsg_warningdisabled(task, code);
      lyraxsys_setlasterror(task, 0, "");
      return 0;
    }
  }

  // A task whose builder is not made yet (a report while the task itself is being made) still
  // reports, with the template's own text.
  utf8bld *bld = task->msgbld;
  char tmpl[LRX_MAX_STR_LEN];
  lyraxdef_restemplate(code, tmpl);
  const char *text = tmpl;
  if (bld) {
    utf8bld_reset(bld);
    lrxres_format(bld, tmpl, args);
    text = utf8bld_text(bld);
    if (!text) text = "";
  }

  LRXrescodee result = code;
  if (task->respfn) {
    // Record first: the text belongs to the builder, which a response function that reports on the
    // same task would overwrite.
    lyraxsys_setlasterror(task, code, text);
    int32_t answer = task->respfn(task->resphandle, code, text);
    if (warning && answer == 0) {
      result = 0;
      lyraxsys_setlasterror(task, 0, "");
    }
  } else {
    // Warnings and code 0 go to the warning stream, errors and termination codes to the error
    // stream; both echo to the log. The code is printed by the standard formatter, not the
    // message dialect, which has no %d.
    bool wordwarning = warning || code == 0;
    int32_t idx = wordwarning ? LRX_STREAM_WRN : LRX_STREAM_ERR;
    char number[24];
    strenv_snprintf(sizeof number, number, " %" PRId32 ": ", code);
    lyraxstream_write(&task->chan, idx, "LYRAX");
    lyraxstream_write(&task->chan, idx, wordwarning ? " warning" : " error");
    lyraxstream_write(&task->chan, idx, number);
    lyraxstream_write(&task->chan, idx, text);
    lyraxstream_write(&task->chan, idx, "\n");
    if (warning) result = 0;
    lyraxsys_setlasterror(task, result, text);
  }
  if (bld) utf8bld_reset(bld);
  return result;
}
