// Log messages of the interface layer.
#include "lyrax/logmsg.h"

#include "lyrax.h"
#include "lyrax/lyraxstream.h"

namespace {

void expand(lyraxtask *task, const char *what, int64_t oldcap, int64_t newcap) {
  if (task->ipar[LRX_IPAR_LOG] > 0 && task->ipar[LRX_IPAR_LOG_EXPAND] > 0)
    lyraxstream_printf(task, LRX_STREAM_MSG, "Expanding the maximum number of %s from %l to %l.\n", what, oldcap,
                       newcap);
}

}  // namespace

void logmsg_expandcon(lyraxtask *task, int64_t o, int64_t n) { expand(task, "constraints", o, n); }
void logmsg_expandvar(lyraxtask *task, int64_t o, int64_t n) { expand(task, "variables", o, n); }
void logmsg_expandcone(lyraxtask *task, int64_t o, int64_t n) { expand(task, "cones", o, n); }
void logmsg_expandbarvar(lyraxtask *task, int64_t o, int64_t n) { expand(task, "symmetric matrix variables", o, n); }
void logmsg_expandanz(lyraxtask *task, int64_t o, int64_t n) { expand(task, "A nonzeros", o, n); }
