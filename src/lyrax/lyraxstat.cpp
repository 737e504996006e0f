// The statistics file: one line per information item of the task, public and
// private, appended on every LRX_appendstat and tagged with the task's values
// of the statistics name and key parameters.
#include <cinttypes>

#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxio.h"

namespace {

// Null strings become empty ones here because the results are printed with %s, for which a null
// pointer is undefined behaviour.
const char *textorempty(const char *s) { return s ? s : ""; }

// The statistics file name, or null when none is set.
const char *statfilename(lyraxtask *task) {
  // The parameter may hold null or an empty string; both count as no file name, so callers need a
  // single null test.
  const char *name = task->spar[LRX_SPAR_STAT_FILE_NAME];
  return (name && name[0]) ? name : nullptr;
}

// Compression needs the exact value 1; a parameter of 0 or 2 gives a plain file.
int32_t compressed(lyraxtask *task) { return task->ipar[LRX_IPAR_COMPRESS_STATFILE] == 1; }

// Writes the lines of all items; returns the first nonzero write status.
int32_t writelines(lyraxtask *task, sysfile *f) {
  const char *nm = textorempty(task->spar[LRX_SPAR_STAT_NAME]);
  const char *key = textorempty(task->spar[LRX_SPAR_STAT_KEY]);
  int32_t st = 0;
  // Keeps the first nonzero status and ignores later ones, so a failed line is remembered while
  // the remaining items are still tried.
  auto keep = [&st](int32_t s) {
    if (st == 0) st = s;
  };
  // With name run, key k1 and an item called X worth 0.5, the line is
  // run,k1,LRX_DINF_X,5.0000000000000000e-01 plus two blanks, as the 22 characters are
  // left-aligned in 24. Sixteen decimals give 17 significant digits, enough to read the same
  // double back.
  for (int32_t i = 0; i < LYRAXINFO_NUMDINF; i++)
    keep(sysfile_printf(f, "%s,%s,LRX_%s%s,%-24.16e\n", nm, key, "DINF_", textorempty(constnames_dinftoname(i)),
                        lyraxinfo_getdinf(task, i)));
  for (int32_t i = 0; i < LYRAXINFO_NUMDINFPRIVATE; i++)
    keep(sysfile_printf(f, "%s,%s,LRX_%s%s,%-24.16e\n", nm, key, "DINF_PRIVATE_",
                        textorempty(constnames_dinfprivatetoname(i)), lyraxinfo_getdinfprivate(task, i)));
  for (int32_t i = 0; i < LYRAXINFO_NUMIINF; i++)
    keep(sysfile_printf(f, "%s,%s,LRX_%s%s,%d\n", nm, key, "IINF_", textorempty(constnames_iinftoname(i)),
                        lyraxinfo_getiinf(task, i)));
  for (int32_t i = 0; i < LYRAXINFO_NUMIINFPRIVATE; i++)
    keep(sysfile_printf(f, "%s,%s,LRX_%s%s,%d\n", nm, key, "IINF_PRIVATE_",
                        textorempty(constnames_iinfprivatetoname(i)), lyraxinfo_getiinfprivate(task, i)));
  // The cast makes the argument match %lld whatever integer type the getter returns.
  for (int32_t i = 0; i < LYRAXINFO_NUMLIINF; i++)
    keep(sysfile_printf(f, "%s,%s,LRX_%s%s,%lld\n", nm, key, "LIINF_", textorempty(constnames_liinftoname(i)),
                        (long long)lyraxinfo_getliinf(task, i)));
  for (int32_t i = 0; i < LYRAXINFO_NUMLIINFPRIVATE; i++)
    keep(sysfile_printf(f, "%s,%s,LRX_%s%s,%lld\n", nm, key, "LIINF_PRIVATE_",
                        textorempty(constnames_liinfprivatetoname(i)), (long long)lyraxinfo_getliinfprivate(task, i)));
  return st;
}

}  // namespace

extern "C" {

LRXrescodee LRX_startstat(LRXtask_t task) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return (LRXrescodee)r;
  const char *name = statfilename(task);
  // Without a statistics file name there is nothing to start.
  if (!name) return LRX_RES_OK;
  sysfile *f = nullptr;
  // The argument before the compression choice is the append flag: 0 here, 1 in LRX_appendstat.
  // The file is closed again without a line being written.
  r = lyraxio_opentaskfile(task, name, 1, 0, 1, 0, compressed(task) ? LRX_COMPRESS_GZIP : LRX_COMPRESS_NONE, 9, &f);
  if (r) return (LRXrescodee)r;
  if (sysfile_close(&f) != 0) return lrxres_report_err_file_write(__FILE__, __LINE__, task, name);
  return LRX_RES_OK;
}

LRXrescodee LRX_appendstat(LRXtask_t task) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return (LRXrescodee)r;
  const char *name = statfilename(task);
  // Unlike in LRX_startstat, a missing name is an error here, because the requested lines would
  // have nowhere to go.
  if (!name) return lrxres_report_err_invalid_file_name(__FILE__, __LINE__, task, "");
  sysfile *f = nullptr;
  r = lyraxio_opentaskfile(task, name, 1, 0, 1, 1, compressed(task) ? LRX_COMPRESS_GZIP : LRX_COMPRESS_NONE, 9, &f);
  if (r) return (LRXrescodee)r;
  int32_t st = writelines(task, f);
  // The close runs even after a failed write, so the handle is given up, and its own failure
  // counts as a write error.
  if (sysfile_close(&f) != 0) st = 1;
  if (st != 0) return lrxres_report_err_file_write(__FILE__, __LINE__, task, name);
  return LRX_RES_OK;
}

LRXrescodee LRX_stopstat(LRXtask_t task) {
  (void)task;
  // There is nothing to shut down, as start and append close the file before they return
  // successfully.
  return LRX_RES_OK;
}

}  // extern "C"
