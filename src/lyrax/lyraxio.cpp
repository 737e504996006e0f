// Problem files by name: format and compression from the name, the read and
// write dispatch, the opening of task and environment files, and the banner,
// parameter listing and summaries printed on the message streams.
#include "lyrax/lyraxio.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "cpub/sysutil.h"
#include "cpub/util.h"
#include "lyrax.h"
#include "lyrax/logmsg.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxcbf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxmps.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxrjson.h"
#include "lyrax/lyraxrlp.h"
#include "lyrax/lyraxropf.h"
#include "lyrax/lyraxrtask.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxstream.h"
#include "lyrax/lyraxsys.h"
#include "lyrax/lyraxwjson.h"
#include "lyrax/lyraxwlp.h"
#include "lyrax/lyraxwopf.h"
#include "lyrax/lyraxwpptask.h"
#include "lyrax/lyraxwtask.h"

namespace {

// The file layer's kind for an LRX_COMPRESS_ code.
int32_t filekind(int32_t compression) {
  // Any code other than the two compressed ones gives an uncompressed file, an unresolved
  // LRX_COMPRESS_FREE included.
  return compression == LRX_COMPRESS_GZIP ? SYSFILE_GZIP : compression == LRX_COMPRESS_ZSTD ? SYSFILE_ZSTD
                                                                                           : SYSFILE_NONE;
}

// Whether the suffix (length bytes) is a leading part of key.
bool suffixmatches(const char *suffix, int64_t length, const char *key) {
  // The length test comes first so that memcmp does not read past the end of key. Shortened
  // endings match, as ".ta" does for ".task", while ".tasks" is too long and upper case does not
  // match.
  return length <= (int64_t)strlen(key) && memcmp(suffix, key, (size_t)length) == 0;
}

// The writers that exist; the other formats are refused before the file is opened.
bool ismps(int32_t format) { return format == LRX_DATA_FORMAT_MPS || format == LRX_DATA_FORMAT_FREE_MPS; }
// This list must agree with the dispatch in LRX_writedata. The last branch there writes MPS, so a
// format added here without a branch of its own would come out as an MPS file.
bool haswriter(int32_t format) {
  return ismps(format) || format == LRX_DATA_FORMAT_LP || format == LRX_DATA_FORMAT_CB || format == LRX_DATA_FORMAT_PTF ||
         format == LRX_DATA_FORMAT_TASK || format == LRX_DATA_FORMAT_JSON_TASK || format == LRX_DATA_FORMAT_OP;
}

// A writer's refusal of what the format cannot hold, tested before the file is opened.
int32_t checkcompatible(lyraxtask *task, int32_t format) {
  // With the parameter set both tests are skipped, and the write goes ahead to the format's own
  // checks and writer.
  if (lyraxparam_getipar(task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS)) return 0;
  const bool lp = format == LRX_DATA_FORMAT_LP, op = format == LRX_DATA_FORMAT_OP;
  // Matrix variables stop both LP and OPF, while conic data below stops LP alone. A task with
  // both, written as LP, gets the matrix error because it is tested first.
  if (lyraxdat_getnumbarvar(task) > 0 && (lp || op))
    return lrxres_report_err_invalid_file_format_for_sym_mat(__FILE__, __LINE__, task);
  if (lyraxdat_hasconicdata(task) && lp) return lrxres_report_err_invalid_file_format_for_cones(__FILE__, __LINE__, task);
  return 0;
}

// Both parameters must be nonzero: LRX_IPAR_LOG as the general switch and LRX_IPAR_LOG_FILE for
// messages about files.
bool logfile(lyraxtask *task) {
  return lyraxparam_getipar(task, LRX_IPAR_LOG) != 0 && lyraxparam_getipar(task, LRX_IPAR_LOG_FILE) != 0;
}

// The read statistics of the task as it now stands.
int32_t setreadstats(lyraxtask *task) {
  // k is reused for each count in turn: first the nonzeros of the quadratic objective, then those
  // of one constraint after another.
  int64_t anz = 0, qnz = 0, k = 0;
  int32_t r = LRX_getnumanz64(task, &anz);
  if (!r) r = LRX_getnumqobjnz64(task, &k);
  // numq counts the places with quadratic terms, the objective being one of them. With 3 nonzeros
  // in the objective and constraints holding 0 and 5, numq ends at 2 and qnz at 8.
  int32_t numq = k > 0 ? 1 : 0;
  qnz = k;
  const int32_t numcon = lyraxdat_getnumcon(task);
  for (int32_t i = 0; i < numcon && !r; i++) {
    r = LRX_getnumqconknz64(task, i, &k);
    qnz += k;
    if (k > 0) numq++;
  }
  int32_t probtype = 0;
  if (!r) r = LRX_getprobtype(task, &probtype);
  // Everything that can fail has run by now. Leaving here stores none of the items, so they do not
  // end up as a mixture of two problems.
  if (r) return r;
  lyraxinfo_putiinf(task, LRX_IINF_RD_NUMCON, numcon);
  lyraxinfo_putiinf(task, LRX_IINF_RD_NUMVAR, lyraxdat_getnumvar(task));
  lyraxinfo_putiinf(task, LRX_IINF_RD_NUMBARVAR, lyraxdat_getnumbarvar(task));
  lyraxinfo_putiinf(task, LRX_IINF_RD_NUMCONE, lyraxdat_getnumcone(task));
  lyraxinfo_putiinf(task, LRX_IINF_RD_NUMINTVAR, lyraxdat_getnumintvar(task));
  lyraxinfo_putiinf(task, LRX_IINF_RD_NUMQ, numq);
  lyraxinfo_putiinf(task, LRX_IINF_RD_PROTYPE, probtype);
  lyraxinfo_putliinf(task, LRX_LIINF_RD_NUMANZ, anz);
  lyraxinfo_putliinf(task, LRX_LIINF_RD_NUMQNZ, qnz);
  return 0;
}

// The name to use: the caller's, or a copy of LRX_SPAR_DATA_FILE_NAME in *copy
// (freed by the caller with LRX_freetask). An empty name reports 1052.
int32_t datafilename(lyraxtask *task, const char *filename, char **copy, const char **name) {
  *copy = nullptr;
  *name = filename;
  // Only a null name falls back on the parameter. An empty string from the caller is taken as
  // given and refused below.
  if (!filename) {
    int32_t r = LRX_getstrparamal(task, LRX_SPAR_DATA_FILE_NAME, 0, copy);
    if (r) return r;
    *name = *copy;
  }
  // This covers both sources, the caller's string and the parameter. When it fails, *copy may
  // already be set, so the caller has to free it on the error path too.
  if (!(*name)[0]) return lrxres_report_err_file_open(__FILE__, __LINE__, task, "");
  return 0;
}

int32_t readnamed(lyraxtask *task, const char *name, int32_t text, int32_t format, int32_t compression,
                  int32_t level) {
  // Opens, reads and closes in one step. The file is closed whether or not the reader succeeded,
  // and the reader's code is what comes back.
  sysfile *file = nullptr;
  int32_t r = lyraxio_opentaskfile(task, name, text, 1, 0, 0, compression, level, &file);
  if (r) return r;
  r = lyraxio_readdatafile(task, file, format);
  (void)sysfile_close(&file);  // a file that was only read has nothing left to fail on
  return r;
}

}  // namespace

// Works from the end of the name inwards: a compression ending is recognised first and taken off,
// then the ending before it gives the format. For "model.lp.gz" the first pass finds ".gz" at 8,
// the second looks at the first 8 characters and finds ".lp" at 5, so the result is LP with gzip.
void lyraxio_analysename(const char *name, int32_t *format, int32_t *compression) {
  int64_t ext = 0, length = 0;
  // ext receives the offset where the ending starts and length the end of the name, so length -
  // ext is the size of the ending.
  util_getext(name, INT64_MAX, &ext, &length);
  *compression = LRX_COMPRESS_NONE;
  if (suffixmatches(name + ext, length - ext, ".gz"))
    *compression = LRX_COMPRESS_GZIP;
  else if (suffixmatches(name + ext, length - ext, ".zst"))
    *compression = LRX_COMPRESS_ZSTD;
  if (*compression != LRX_COMPRESS_NONE) {
    // Shortening length hides the compression ending from the second search. Without this step
    // ".gz" would be found again, match no format and leave the default.
    length = ext;
    util_getext(name, length, &ext, &length);
  }
  // The order is fixed by the LRX_DATA_FORMAT_ codes: the key at position i stands for code i + 1,
  // so ".lp" at position 1 gives 2. Inserting or moving a key would change what the others mean.
  static const char *const keys[] = {".mps", ".lp", ".opf", ".fmps", ".task", ".ptf", ".cbf", ".jtask"};
  *format = LRX_DATA_FORMAT_MPS;
  // The first match wins. An ending that fits no key keeps the MPS default, so this function has
  // no way to report an unknown ending.
  for (int32_t i = 0; i < 8; i++)
    if (suffixmatches(name + ext, length - ext, keys[i])) {
      *format = i + 1;
      break;
    }
}

int32_t lyraxio_opentaskfile(lyraxtask *task, const char *name, int32_t text, int32_t read, int32_t write,
                             int32_t append, int32_t compression, int32_t level, sysfile **out) {
  *out = nullptr;
  // Only null is refused here. An empty name goes on to the file layer, which decides its status.
  if (!name) return lrxres_report_err_invalid_file_name(__FILE__, __LINE__, task, "");
  if (lyraxparam_getipar(task, LRX_IPAR_LOG_LOCAL_INFO) == 1) logmsg_openfile(task, name);
  int32_t status = 0;
  sysfile *f = nullptr;
  sysfile_open(task->sys, name, text, read, write, append, filekind(compression), level, &f, &status);
  if (status != 0) {
    // The file layer may hand back a file object together with an error. It is closed here because
    // *out stays null and the caller would have no way to release it.
    if (f) (void)sysfile_close(&f);
    // The file layer's status is translated first, since the reports work on result codes. The
    // three cases below also leave a report with the task; any other code is returned without one.
    const int32_t code = lyraxsys_iostatustores(status);
    switch (code) {
      case LRX_RES_ERR_SPACE: return lrxres_report_err_space(__FILE__, __LINE__, task);
      case LRX_RES_ERR_FILE_OPEN: return lrxres_report_err_file_open(__FILE__, __LINE__, task, name);
      case LRX_RES_ERR_INVALID_FILE_NAME: return lrxres_report_err_invalid_file_name(__FILE__, __LINE__, task, name);
      default: return code;
    }
  }
  *out = f;
  return 0;
}

// The counterpart for callers that have an environment but no task. Nothing is reported, so the
// returned code is all the caller learns, and the compression level is fixed at 9.
int32_t lyraxio_openenvfile(lyraxenv *env, const char *name, int32_t text, int32_t read, int32_t write,
                            int32_t append, int32_t compression, sysfile **out) {
  int32_t status = 0;
  *out = nullptr;
  sysfile_open(env->sys, name, text, read, write, append, filekind(compression), 9, out, &status);
  // On failure the half-opened file is released through out itself, so this must come before the
  // return.
  if (status != 0 && *out) (void)sysfile_close(out);
  return lyraxsys_iostatustores(status);
}

// The caller keeps ownership of the file, which is read but not closed here. The steps are
// strictly nested: begin callback, clearing, reading, end callback, statistics, and a failure
// skips the inner ones that remain.
int32_t lyraxio_readdatafile(lyraxtask *task, sysfile *file, int32_t format) {
  double start = 0, end = 0;
  lyraxsys_walltime(task, &start);
  int32_t s = lyraxlog_emitcallback(task, LRX_CALLBACK_BEGIN_READ);
  if (s == 0) {
    // Clearing waits for the begin callback, so a callback that stops the read leaves the old
    // problem in place. From here on that problem is gone, even when the reader fails.
    s = lyraxdat_cleartask(task);
    if (s == 0) {
      switch (format) {
        case LRX_DATA_FORMAT_MPS:
          // Plain MPS takes its dialect from a parameter, while the ".fmps" format below forces
          // the free form whatever the parameter says.
          s = lyraxmps_read(task, lyraxparam_getipar(task, LRX_IPAR_READ_MPS_FORMAT), file);
          break;
        case LRX_DATA_FORMAT_FREE_MPS: s = lyraxmps_read(task, LRX_MPS_FORMAT_FREE, file); break;
        case LRX_DATA_FORMAT_LP: s = lyraxrlp_readstream(task, file); break;
        case LRX_DATA_FORMAT_OP: s = lyraxropf_readstream(task, 0, file); break;
        case LRX_DATA_FORMAT_CB: s = lyraxcbf_read(task, file); break;
        case LRX_DATA_FORMAT_TASK:
          // The two masks differ in a single bit, the one of value 2, which is cleared when the
          // task file's parameters are to be ignored.
          s = lyraxrtask_readtaskfile(task, lyraxparam_getipar(task, LRX_IPAR_READ_TASK_IGNORE_PARAM) ? 0xFFFD : 0xFFFF,
                                      file);
          break;
        case LRX_DATA_FORMAT_JSON_TASK: s = lyraxrjson_readfile(task, file); break;
        // PTF is read through LRX_readptfstring only: the file dispatch offers
        // no PTF reader, and an unknown format is refused the same way.
        default: s = lrxres_report_err_read_format(__FILE__, __LINE__, task, format);
      }
    }
  }
  // The time is taken and stored, and the end callback sent, after a failed read as well, so each
  // begin is matched by an end.
  lyraxsys_walltime(task, &end);
  lyraxinfo_putdinf(task, LRX_DINF_RD_TIME, end - start);
  const int32_t e = lyraxlog_emitcallback(task, LRX_CALLBACK_END_READ);
  // An error of the read goes before one of the end callback. The statistics are gathered only
  // when both succeeded, as they count what the task now holds.
  if (s) return s;
  if (e) return e;
  return setreadstats(task);
}

extern "C" {

// Format and compression both come from the name, which may itself come from a parameter. The file
// is opened as binary, in contrast to LRX_readdataformat.
LRXrescodee LRX_readdata(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  char *copy = nullptr;
  const char *name = nullptr;
  r = datafilename(task, filename, &copy, &name);
  if (!r) {
    int32_t format = 0, compression = 0;
    lyraxio_analysename(name, &format, &compression);
    r = readnamed(task, name, 0, format, compression, lyraxparam_getipar(task, LRX_IPAR_WRITE_COMPRESSION));
  }
  // Reached on every path after the name was looked up. copy is null when the caller supplied the
  // name, and then there is nothing of ours to release.
  LRX_freetask(task, copy);
  return r;
}

LRXrescodee LRX_readdataformat(LRXtask_t task, const char *filename, LRXint32t format, LRXint32t compress) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // The name is analysed only when there is one. A null name is passed on and refused by
  // lyraxio_opentaskfile, without the fallback on a parameter that LRX_readdata has.
  if (filename) {
    int32_t f = 0, c = 0;
    lyraxio_analysename(filename, &f, &c);
    // The two placeholders are resolved independently: a caller may fix the format and leave the
    // compression to the name, or the other way round.
    if (compress == LRX_COMPRESS_FREE) compress = c;
    if (format == LRX_DATA_FORMAT_EXTENSION) format = f;
  }
  return readnamed(task, filename, 1, format, compress, 0);
}

LRXrescodee LRX_readdataautoformat(LRXtask_t task, const char *filename) {
  return LRX_readdataformat(task, filename, LRX_DATA_FORMAT_EXTENSION, LRX_COMPRESS_FREE);
}

LRXrescodee LRX_writedata(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  char *copy = nullptr;
  const char *name = nullptr;
  r = datafilename(task, filename, &copy, &name);
  // The zeros are placeholders for the case where no name was found; each step below is guarded by
  // r and does not look at them then.
  int32_t format = 0, compression = 0;
  if (!r) lyraxio_analysename(name, &format, &compression);
  // Everything that refuses the write is tested before the file is opened, so
  // that a refused write leaves an existing file as it was.
  if (!r) r = checkcompatible(task, format);
  // This must precede the opening, because the dispatch further down has no branch for an unknown
  // format.
  if (!r && !haswriter(format)) r = lrxres_report_err_invalid_format_type(__FILE__, __LINE__, task, format);
  if (!r && format == LRX_DATA_FORMAT_LP) r = lyraxwlp_checkwritable(task);
  if (!r && format == LRX_DATA_FORMAT_PTF) r = lyraxwpptask_checkwritable(task);
  if (!r && ismps(format)) r = lyraxmps_checkwritable(task, lyraxparam_getipar(task, LRX_IPAR_WRITE_MPS_FORMAT));
  sysfile *file = nullptr;
  // Opening for writing is the first step that touches the file, so it comes last of all the steps
  // that can refuse.
  if (!r)
    r = lyraxio_opentaskfile(task, name, 0, 0, 1, 0, compression,
                             lyraxparam_getipar(task, LRX_IPAR_WRITE_COMPRESSION), &file);
  if (!r) {
    double start = 0, end = 0;
    lyraxsys_walltime(task, &start);
    if (logfile(task)) LRX_echotask(task, LRX_STREAM_MSG, "Start writing.\n");
    const int32_t generic = lyraxparam_getipar(task, LRX_IPAR_WRITE_GENERIC_NAMES);
    if (format == LRX_DATA_FORMAT_LP)
      r = lyraxwlp_write(task, generic, file);
    else if (format == LRX_DATA_FORMAT_CB)
      r = lyraxcbf_write(task, file);
    else if (format == LRX_DATA_FORMAT_PTF)
      r = lyraxwpptask_write(task, file);
    else if (format == LRX_DATA_FORMAT_TASK)
      r = lyraxwtask_writetaskfile(task, file);
    else if (format == LRX_DATA_FORMAT_JSON_TASK)
      r = lyraxwjson_writetaskfile(task, file, name);
    else if (format == LRX_DATA_FORMAT_OP) {
      // The options are filled by position, so the order here has to follow the members of
      // opfwriteoptions.
      const opfwriteoptions o = {generic,
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_LINE_LENGTH),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_HINTS),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_PARAMETERS),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_HEADER),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_PROBLEM),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_SOLUTIONS),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_SOL_BAS),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_SOL_ITR),
                                 lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_SOL_ITG)};
      r = lyraxwopf_write(task, &o, file);
    }
    else
      r = lyraxmps_write(task, lyraxparam_getipar(task, LRX_IPAR_WRITE_MPS_FORMAT), generic, file);
    // The clock stops before the file is closed, so the time reported leaves out whatever the
    // close still has to write.
    lyraxsys_walltime(task, &end);
    if (logfile(task) && lyraxparam_getipar(task, LRX_IPAR_LOG_LOCAL_INFO))
      LRX_echotask(task, LRX_STREAM_MSG, "done writing. Time: %.2f\n\n", end - start);
    // The last buffered bytes reach the file only here: a failure to write
    // them or to close the file is a failed write.
    const int32_t closed = sysfile_close(&file);
    // A writer's own error is kept in preference to the close error, since it came first and is
    // the more specific one.
    if (!r && closed) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, name);
  }
  LRX_freetask(task, copy);
  return r;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Banner, parameter listing and summaries.

namespace {

// Formats one piece of text into a fixed buffer (cut to fit) and writes it.
void echof(lyraxtask *task, int32_t stream, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The finished text is passed on through "%s", so a percent sign in it, for example in a name, is
// not taken for a format directive. Text beyond 1023 characters is dropped.
void echof(lyraxtask *task, int32_t stream, const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  LRX_echotask(task, stream, "%s", line);
}

// Indexed directly by the LRX_SOL_ code, so the order must follow those codes and the code must
// have been checked before.
const char *const kSolTitle[3] = {"Interior-point solution summary\n", "Basic solution summary\n",
                                  "Integer solution solution summary\n"};

}  // namespace

extern "C" {

LRXrescodee LRX_echointro(LRXenv_t env, LRXint32t longver) {
  // An invalid environment is not an error for the banner: nothing is printed and the call still
  // succeeds.
  if (lyraxdef_checkenv(env)) return LRX_RES_OK;
  int32_t v[3] = {0, 0, 0};
  LRX_getversion(&v[0], &v[1], &v[2]);
  char state[128] = "", date[128] = "";
  // No sizes are passed, so both texts must fit the 128 characters given to them. An empty state
  // drops the parentheses from the version line below.
  LRX_getbuildinfo(state, date);
  LRX_echoenv(env, LRX_STREAM_MSG, "\n");
  if (state[0])
    LRX_echoenv(env, LRX_STREAM_MSG, "%s Version %d.%d.%d(%s) (Build date: %s)\n", "LYRAX", v[0], v[1], v[2], state,
                date);
  else
    LRX_echoenv(env, LRX_STREAM_MSG, "%s Version %d.%d.%d (Build date: %s)\n", "LYRAX", v[0], v[1], v[2], date);
  LRX_echoenv(env, LRX_STREAM_MSG, "A numerical optimization library.\n");
  char platform[64] = "";
  sysenv_getplatformname(env->sys, platform);
  LRX_echoenv(env, LRX_STREAM_MSG, "Platform: %s\n", platform);
  LRX_echoenv(env, LRX_STREAM_MSG, "\n");
  const sysenv_cpublock *cpu = nullptr;
  // The long form needs both the caller's wish and processor information from the system. When the
  // latter is missing, the short banner is printed without an error.
  if (longver && sysenv_getcpuinfo(env->sys, &cpu) && cpu) {
    LRX_echoenv(env, LRX_STREAM_MSG, "\nOperating system variables\n");
    LRX_echoenv(env, LRX_STREAM_MSG, " %-25s:\n", cpu->libvar);
    char *value = nullptr;
    if (sysenv_getenvvar(env->sys, cpu->libvar, &value) == SYSENV_OK) {
      // Each path of the list on a line of its own; the value goes out in
      // pieces so that no buffer limits its length.
      LRX_echoenv(env, LRX_STREAM_MSG, "   ");
      const char *piece = value;
      // The end of the string is treated like a separator, so the last path is printed as well
      // before the loop stops. With ':' as separator, "/a:/b" gives "/a" at the first hit and "/b"
      // at the terminator. The test for the end must follow the printing, or the last path would
      // be lost.
      for (const char *p = value;; p++) {
        if (*p == cpu->pathsep || *p == '\0') {
          LRX_echoenv(env, LRX_STREAM_MSG, "%.*s", (int)(p - piece), piece);
          if (*p == '\0') break;
          LRX_echoenv(env, LRX_STREAM_MSG, "\n   ");
          piece = p + 1;
        }
      }
      LRX_echoenv(env, LRX_STREAM_MSG, "\n");
      // The string was allocated for this call, so it is freed here, on the one path where the
      // lookup succeeded.
      SYSENV_FREE(env->sys, value);
    }
  }
  // The banner is pushed out at once, so that it does not linger in a buffer while the program
  // goes on.
  lyraxstream_flushenv(env, LRX_STREAM_MSG);
  return LRX_RES_OK;
}

LRXrescodee LRX_printparam(LRXtask_t task) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const lyraxenv *env = task->env;
  const int32_t stream = LRX_STREAM_MSG;
  echof(task, stream, "Integer parameters\n");
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) {
    // The kind tells which bounds exist: 0, 2 and 4 have a lower one, 1, 2 and 4 an upper one. A
    // missing bound is printed as "NONE" in the same width, which keeps the columns aligned.
    const int32_t kind = env->iparkind[i];
    echof(task, stream, "%-3d %-48s: %-18d", i, env->iparname[i], task->ipar[i]);
    if (kind == 0 || kind == 2 || kind == 4)
      echof(task, stream, "   %-18d", env->iparlo[i]);
    else
      echof(task, stream, "   %-18s", "NONE");
    if (kind == 1 || kind == 2 || kind == 4)
      echof(task, stream, "   %-18d", env->iparhi[i]);
    else
      echof(task, stream, "   %-18s", "NONE");
    echof(task, stream, "\n");
  }
  echof(task, stream, "\nDouble parameters\n");
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) {
    // The same kinds as for the integer parameters, with the bounds printed in exponent form.
    const int32_t kind = env->dparkind[i];
    echof(task, stream, "%-3d %-48s: %-18.8e", i, env->dparname[i], task->dpar[i]);
    if (kind == 0 || kind == 2 || kind == 4)
      echof(task, stream, "   %-18.8e", env->dparlo[i]);
    else
      echof(task, stream, "   %-18s", "NONE");
    if (kind == 1 || kind == 2 || kind == 4)
      echof(task, stream, "   %-18.8e", env->dparhi[i]);
    else
      echof(task, stream, "   %-18s", "NONE");
    echof(task, stream, "\n");
  }
  echof(task, stream, "\nString parameters\n");
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    // The access token is a secret: its value is never printed.
    const char *value = i == LRX_SPAR_REMOTE_ACCESS_TOKEN ? "" : lyraxparam_getspar(task, i);
    echof(task, stream, "%-3d %-48s: %-s\n", i, env->sparname[i], value ? value : "");
  }
  return LRX_RES_OK;
}

// Apart from the objective sense, the figures are the items stored by setreadstats and
// lyraxio_readdatafile, not counts made now. Variables added to the task after reading do not show
// up here by themselves.
LRXrescodee LRX_readsummary(LRXtask_t task, LRXint32t whichstream) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (lyraxparam_getipar(task, LRX_IPAR_LOG) <= 0) return LRX_RES_OK;
  char type[LRX_MAX_STR_LEN] = "";
  LRX_probtypetostr(task, lyraxinfo_getiinf(task, LRX_IINF_RD_PROTYPE), type);
  echof(task, whichstream, "\nRead summary\n");
  echof(task, whichstream, "  Type             : %s\n", type);
  echof(task, whichstream, "  Objective sense  : %s\n", lyraxdat_getobjsense(task) == 0 ? "min" : "max");
  echof(task, whichstream, "  Scalar variables : %-12d\n", lyraxinfo_getiinf(task, LRX_IINF_RD_NUMVAR));
  echof(task, whichstream, "  Matrix variables : %-12d\n", lyraxinfo_getiinf(task, LRX_IINF_RD_NUMBARVAR));
  echof(task, whichstream, "  Constraints      : %-12d\n", lyraxinfo_getiinf(task, LRX_IINF_RD_NUMCON));
  echof(task, whichstream, "  Cones            : %-12d\n", lyraxinfo_getiinf(task, LRX_IINF_RD_NUMCONE));
  echof(task, whichstream, "  Time             : %-8.1f\n", lyraxinfo_getdinf(task, LRX_DINF_RD_TIME));
  echof(task, whichstream, "\n");
  return LRX_RES_OK;
}

LRXrescodee LRX_solutionsummary(LRXtask_t task, LRXint32t whichstream) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (lyraxparam_getipar(task, LRX_IPAR_LOG) == 0) return LRX_RES_OK;
  // The order of printing is fixed here and independent of the numbering of the codes.
  const int32_t order[3] = {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG};
  for (int32_t s : order) {
    if (!lyraxsol_isdefined(task, s)) continue;
    echof(task, whichstream, "\n");
    // The first failure is kept and returned; after it no further summary is attempted.
    if (!r) r = LRX_onesolutionsummary(task, whichstream, s);
  }
  return r;
}

// Prints the statuses first, then a primal and a dual line, each only where the kind of solution
// gives it a meaning. A failure while the figures are gathered leaves the title and statuses
// already printed.
LRXrescodee LRX_onesolutionsummary(LRXtask_t task, LRXint32t whichstream, LRXint32t whichsol) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  r = lyraxsys_checkwhichsol(task, whichsol);
  if (r) return r;
  // A solution that is not defined is no error: the call prints nothing and succeeds. The code
  // itself has been checked above, since it indexes the titles below.
  if (lyraxparam_getipar(task, LRX_IPAR_LOG) == 0 || !lyraxsol_isdefined(task, whichsol)) return LRX_RES_OK;
  // Only the interior-point solution gets its matrix part sized here, before the norms and
  // violations are asked for. The size is the task's present number of matrix entries, and the
  // only failure is lack of memory.
  if (whichsol == LRX_SOL_ITR && !lyraxsol_resizebarx(task, lyraxdat_getnumbarentries(task)))
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  const int32_t solsta = lyraxsol_getsolsta(task, whichsol);
  char text[LRX_MAX_STR_LEN] = "";
  echof(task, whichstream, "%s", kSolTitle[whichsol]);
  LRX_prostatostr(task, lyraxsol_getprosta(task, whichsol), text);
  echof(task, whichstream, "  Problem status  : %-s\n", text);
  LRX_solstatostr(task, solsta, text);
  echof(task, whichstream, "  Solution status : %-s\n", text);
  double pobj = 0, pcon = 0, pvar = 0, pbar = 0, pcone = 0, pitg = 0, dobj = 0, dcon = 0, dvar = 0, dbar = 0,
         dcone = 0;
  // All figures are fetched before any of them is printed, so an error cannot leave a line half
  // finished.
  r = LRX_getsolutioninfo(task, whichsol, &pobj, &pcon, &pvar, &pbar, &pcone, &pitg, &dobj, &dcon, &dvar, &dbar, &dcone);
  double xc = 0, xx = 0, barx = 0, y = 0, slc = 0, suc = 0, slx = 0, sux = 0, snx = 0, bars = 0;
  if (!r) r = LRX_getprimalsolutionnorms(task, whichsol, &xc, &xx, &barx);
  if (!r) r = LRX_getdualsolutionnorms(task, whichsol, &y, &slc, &suc, &slx, &sux, &snx, &bars);
  if (r) return r;
  const bool hascon = lyraxdat_getnumcon(task) > 0, hasvar = lyraxdat_getnumvar(task) > 0;
  const bool hasbar = lyraxdat_getnumbarvar(task) > 0, hascone = lyraxdat_getnumcone(task) > 0;
  // A certificate of primal infeasibility consists of dual values, so there is no primal point to
  // describe and the line is left out.
  if (solsta != LRX_SOL_STA_PRIM_INFEAS_CER && solsta != LRX_SOL_STA_PRIM_ILLPOSED_CER) {
    double nrm = 0;
    // One norm stands for the whole point: the largest over its parts, starting from 0. Norms of
    // 2, 5 and 0 are shown as 5.
    for (double v : {xc, xx, barx}) nrm = util_maxreal(nrm, v);
    echof(task, whichstream, "  %-7s  obj: %-18.10e  nrm: %-7.0e  Viol.", "Primal.", pobj, nrm);
    // Each violation is shown only when the task has items of that sort, so a problem without
    // cones has no "cones" column.
    if (hascon) echof(task, whichstream, "  con: %-7.0e", pcon);
    if (hasvar) echof(task, whichstream, "  var: %-7.0e", pvar);
    if (hasbar) echof(task, whichstream, "  barvar: %-7.0e", pbar);
    if (hascone) echof(task, whichstream, "  cones: %-7.0e", pcone);
    if (whichsol == LRX_SOL_ITG && lyraxdat_getnumintvar(task) > 0) echof(task, whichstream, "  itg: %-7.0e", pitg);
    echof(task, whichstream, "\n");
  }
  // The mirror case: a certificate of dual infeasibility is a primal ray, so the work ends after
  // the primal line.
  if (solsta == LRX_SOL_STA_DUAL_INFEAS_CER || solsta == LRX_SOL_STA_DUAL_ILLPOSED_CER) return LRX_RES_OK;
  // The integer solution carries no dual values, so it gets no dual line.
  if (whichsol == LRX_SOL_ITR || whichsol == LRX_SOL_BAS) {
    double nrm = 0;
    for (double v : {y, slc, suc, slx, sux, snx, bars}) nrm = util_maxreal(nrm, v);
    echof(task, whichstream, "  %-7s  obj: %-18.10e  nrm: %-7.0e  Viol.", "Dual.", dobj, nrm);
    if (hascon) echof(task, whichstream, "  con: %-7.0e", dcon);
    if (hasvar) echof(task, whichstream, "  var: %-7.0e", dvar);
    if (hasbar) echof(task, whichstream, "  barvar: %-7.0e", dbar);
    if (hascone) echof(task, whichstream, "  cones: %-7.0e", dcone);
    echof(task, whichstream, "\n");
  }
  return LRX_RES_OK;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Parameter files.

namespace {

// Lines of a parameter file hold at most this many characters; the rest of
// a longer line is read as the next line.
enum : int32_t { kParamLineMax = 1023 };

// Splits a parameter line into name and value: the name runs to a blank, the
// comment sign or the end; the value from the next non-blank character to
// the comment sign or the end, without its trailing blanks. false for a line
// that is blank or a comment.
bool splitparamline(const char *line, char comment, char *name, char *value) {
  // With no comment sign, comment is '\0' and both sets simply end earlier: the name then stops at
  // a blank or the end, the value at the end alone. Only the space counts as a blank.
  const char stop[3] = {' ', comment, '\0'}, cut[2] = {comment, '\0'};
  int64_t start = 0, end = 0;
  // With '%' as the sign, the line "NAME  10 20  % note" gives the name "NAME" and the value "10
  // 20": blanks inside a value survive because the second search does not stop at them.
  strenv_nexttoken(line, " ", stop, name, &start, &end);
  if (!name[0]) return false;
  // The second search starts where the name ended. If a comment sign stands there, the value comes
  // out empty instead of the comment being read as a value.
  start = end;
  strenv_nexttoken(line, " ", cut, value, &start, &end);
  strenv_striptrailing(value, ' ');
  return true;
}

// With localinfo set, the message also depends on LRX_IPAR_LOG_LOCAL_INFO; without it the two
// logging switches are enough.
bool logs(lyraxtask *task, bool localinfo) {
  return logfile(task) && (!localinfo || lyraxparam_getipar(task, LRX_IPAR_LOG_LOCAL_INFO) != 0);
}

// The settings between "BEGIN LYRAX" and "END LYRAX" (or the end of the
// file), one line at a time; the first failing line ends the reading unless
// LRX_IPAR_PARAM_READ_IGN_ERROR asks to go on.
int32_t readparamlines(lyraxtask *task, sysfile *file, char comment) {
  // The line buffer has room for 1023 characters, the newline and the terminator. Name and value
  // are parts of one line, so 1024 bytes are enough for each.
  char line[kParamLineMax + 2] = "", name[kParamLineMax + 1], value[kParamLineMax + 1];
  int32_t status = 0;
  auto next = [&]() {
    sysfile_getlinenl(file, sizeof line, line, &status);
    // Cutting at the first carriage return or newline makes files with either line ending read
    // alike; otherwise a value could end in a stray carriage return.
    line[strcspn(line, "\r\n")] = '\0';
    return status == 0;
  };
  // Text before the opening mark is skipped without being parsed. The mark must start the line,
  // but anything may follow it.
  bool found = false;
  while (!found && next()) found = strncmp(line, "BEGIN LYRAX", 11) == 0;
  if (!found) {
    // Reaching the end without the mark counts as a file without settings and succeeds. Any other
    // status is a real read error and is returned.
    if (status != SYSFILE_ERR_EOF) return lyraxsys_iostatustores(status);
    LRX_echotask(task, LRX_STREAM_MSG, "No parameters found\n");
    return 0;
  }
  int32_t r = 0;
  // r is tested before next, so after a failing setting no further line is read and line still
  // holds the one at fault.
  while (!r && next() && strncmp(line, "END LYRAX", 9) != 0) {
    if (!splitparamline(line, comment, name, value)) continue;
    // The parameters are consulted afresh for each line, so a setting in the file can change how
    // the lines after it are read. 1024 is the size of name.
    if (lyraxparam_getipar(task, LRX_IPAR_PARAM_READ_CASE_NAME) == 0) strenv_toupperbounded(1024, name);
    int32_t type = LRX_PAR_INVALID_TYPE, index = 0;
    // The lookup comes before the assignment so that an unknown name can be reported together with
    // its line, and the token can be recognised.
    LRX_whichparam(task, name, &type, &index);
    if (type == LRX_PAR_INVALID_TYPE) {
      r = lrxres_report_err_param_name(__FILE__, __LINE__, task, name);
      LRX_echotask(task, LRX_STREAM_ERR, "The error occurred in line:\n");
      LRX_echotask(task, LRX_STREAM_ERR, "%s\n", line);
    } else if (type == LRX_PAR_STR_TYPE && index == LRX_SPAR_REMOTE_ACCESS_TOKEN && !value[0]) {
      // Written files carry the token's line without its value: reading one back keeps the
      // reading task's own token instead of clearing it.
    } else {
      r = LRX_putparam(task, name, value);
    }
    // Clearing r lets the loop go on, though the error has been reported by then. The parameter is
    // read after the assignment, so a line that turns it on already covers itself and those that
    // follow.
    if (lyraxparam_getipar(task, LRX_IPAR_PARAM_READ_IGN_ERROR) != 0) r = 0;
  }
  // A setting's error goes before a read error. The end of the file without "END LYRAX" is
  // accepted; other statuses are not.
  if (!r && status != 0 && status != SYSFILE_ERR_EOF) r = lyraxsys_iostatustores(status);
  return r;
}

}  // namespace

extern "C" {

LRXrescodee LRX_readparamfile(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  double start = 0, end = 0;
  lyraxsys_walltime(task, &start);
  // The comment sign: the first character of LRX_SPAR_PARAM_COMMENT_SIGN
  // that is not a blank; none when there is no such character.
  const char *sign = lyraxparam_getspar(task, LRX_SPAR_PARAM_COMMENT_SIGN);
  while (sign && *sign == ' ') sign++;
  // '\0' stands for having no comment sign, which splitparamline accepts.
  const char comment = sign ? *sign : '\0';
  // Null and empty both fall back on the parameter here, unlike the data file functions, where
  // only null does.
  const char *name = filename && filename[0] ? filename : lyraxparam_getspar(task, LRX_SPAR_PARAM_READ_FILE_NAME);
  if (!name) name = "";
  if (!name[0]) {
    // A file that cannot be named or opened gives a warning code instead of an error; running out
    // of memory below is the exception.
    r = lrxres_report_wrn_open_param_file(__FILE__, __LINE__, task, "");
  } else {
    if (logs(task, true)) {
      LRX_echotask(task, LRX_STREAM_MSG, "Reading %s file - ", "par");
      lyraxstream_write(&task->chan, LRX_STREAM_MSG, name);
      LRX_echotask(task, LRX_STREAM_MSG, "\n");
    }
    int32_t status = 0;
    sysfile *file = nullptr;
    sysfile_open(task->sys, name, 1, 1, 0, 0, SYSFILE_NONE, 0, &file, &status);
    if (status)
      r = status == SYSFILE_ERR_SPACE ? lrxres_report_err_space(__FILE__, __LINE__, task)
                                      : lrxres_report_wrn_open_param_file(__FILE__, __LINE__, task, name);
    else
      r = readparamlines(task, file, comment);
    (void)sysfile_close(&file);  // a file that was only read has nothing left to fail on
  }
  lyraxsys_walltime(task, &end);
  // The closing message and the time are given after a failed read too, so r alone tells the
  // caller how it went.
  if (logs(task, false)) LRX_echotask(task, LRX_STREAM_MSG, "done reading. Time: %.2f\n\n", end - start);
  return r;
}

LRXrescodee LRX_writeparamfile(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  double start = 0, end = 0;
  lyraxsys_walltime(task, &start);
  const char *given = filename && filename[0] ? filename : lyraxparam_getspar(task, LRX_SPAR_PARAM_WRITE_FILE_NAME);
  // Works on a copy of its own, whichever source the name came from. Every return below this point
  // has to free it.
  char *name = LRX_strduptask(task, given ? given : "");
  if (!name) return lrxres_report_err_space(__FILE__, __LINE__, task);
  if (!name[0]) {
    // The report is made before the free, since it still uses the name.
    r = lrxres_report_err_invalid_file_name(__FILE__, __LINE__, task, name);
    LRX_freetask(task, name);
    return r;
  }
  if (logs(task, true)) {
    LRX_echotask(task, LRX_STREAM_MSG, "Writing %s file:  ", "par");
    lyraxstream_write(&task->chan, LRX_STREAM_MSG, name);
    LRX_echotask(task, LRX_STREAM_MSG, "\n");
  }
  sysfile *file = nullptr;
  // A failed open has been dealt with by lyraxio_opentaskfile, and file stays null. The block
  // below and the close are then skipped and r keeps that code.
  r = lyraxio_opentaskfile(task, name, 1, 0, 1, 0, LRX_COMPRESS_NONE, 0, &file);
  bool failed = false;
  if (!r) {
    char parname[LYRAX_PARNAME_LEN];
    // Remembers a failure once it has happened: later successes do not clear it. The loops stop on
    // it, and the single report is made after the close.
    auto put = [&](int32_t rc) { failed = failed || rc != 0; };
    put(sysfile_printf(file, "BEGIN LYRAX\n\n"));
    for (int32_t i = 0; i < LYRAX_NUM_IPAR && !failed; i++) {
      LRX_getparamname(task, LRX_PAR_INT_TYPE, i, parname);
      if (!parname[0]) continue;  // an index without a parameter
      // One setting per line, name first and then the value, which is the form splitparamline
      // takes apart again.
      put(sysfile_printf(file, "%-48s %-18d\n", parname, lyraxparam_getipar(task, i)));
    }
    put(sysfile_printf(file, "\n"));
    for (int32_t i = 0; i < LYRAX_NUM_DPAR && !failed; i++) {
      LRX_getparamname(task, LRX_PAR_DOU_TYPE, i, parname);
      if (!parname[0]) continue;  // an index without a parameter
      // Nine significant digits are written, so 0.1 appears as 1.00000000e-01.
      put(sysfile_printf(file, "%-48s %-18.8e\n", parname, lyraxparam_getdpar(task, i)));
    }
    put(sysfile_printf(file, "\n"));
    for (int32_t i = 0; i < LYRAX_NUM_SPAR && !failed; i++) {
      // The access token is a secret: the file keeps its line, never its value.
      const char *value = i == LRX_SPAR_REMOTE_ACCESS_TOKEN ? nullptr : lyraxparam_getspar(task, i);
      LRX_getparamname(task, LRX_PAR_STR_TYPE, i, parname);
      if (!parname[0]) continue;
      put(sysfile_printf(file, "%-48s ", parname));
      // The text is written as a plain string, not through a format of limited width, and a
      // missing value becomes an empty one. The line is still written, with nothing after the
      // name.
      if (!failed) put(sysfile_writestring(file, value ? value : ""));
      if (!failed) put(sysfile_printf(file, "\n"));
    }
    put(sysfile_printf(file, "\nEND LYRAX\n"));
  }
  lyraxsys_walltime(task, &end);
  if (logs(task, true)) LRX_echotask(task, LRX_STREAM_MSG, "done writing. Time: %.2f\n\n", end - start);
  if (file) {
    // The last buffered bytes reach the file only at the close.
    if (sysfile_close(&file) != 0) failed = true;
    // Placed after the close, so that failures in the writing and in the final flush end in the
    // same report. It needs name, which is why the free comes last.
    if (failed) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, name);
  }
  LRX_freetask(task, name);
  return r;
}

}  // extern "C"
