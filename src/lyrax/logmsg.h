// Log messages of the interface layer, written to the task's message stream
// when the log parameters ask for them.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

// Capacity growth: written when LRX_IPAR_LOG and LRX_IPAR_LOG_EXPAND are both positive.
void logmsg_expandcon(lyraxtask *task, int64_t oldcap, int64_t newcap);
void logmsg_expandvar(lyraxtask *task, int64_t oldcap, int64_t newcap);
void logmsg_expandcone(lyraxtask *task, int64_t oldcap, int64_t newcap);
void logmsg_expandbarvar(lyraxtask *task, int64_t oldcap, int64_t newcap);
void logmsg_expandanz(lyraxtask *task, int64_t oldcap, int64_t newcap);
