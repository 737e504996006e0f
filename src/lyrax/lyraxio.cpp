// Opening of task files.
#include "lyrax/lyraxio.h"

#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/logmsg.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsys.h"

int32_t lyraxio_opentaskfile(lyraxtask *task, const char *name, int32_t text, int32_t read, int32_t write,
                             int32_t append, int32_t compression, int32_t level, sysfile **out) {
  *out = nullptr;
  if (!name) return lrxres_report_err_invalid_file_name(__FILE__, __LINE__, task, "");
  if (lyraxparam_getipar(task, LRX_IPAR_LOG_LOCAL_INFO) == 1) logmsg_openfile(task, name);
  const int32_t kind = compression == LYRAXIO_COMPRESS_GZIP   ? SYSFILE_GZIP
                       : compression == LYRAXIO_COMPRESS_ZSTD ? SYSFILE_ZSTD
                                                              : SYSFILE_NONE;
  int32_t status = 0;
  sysfile *f = nullptr;
  sysfile_open(task->sys, name, text, read, write, append, kind, level, &f, &status);
  if (status != 0) {
    if (f) (void)sysfile_close(&f);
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
