#include "cmio/separator.h"

const char *separator_resname(int32_t res) {
  switch (res) {
    case LRXI_SEPARATOR_RES_CUTOFF: return "LRXI_SEPARATOR_RES_CUTOFF";
    case LRXI_SEPARATOR_RES_NOEXEC: return "LRXI_SEPARATOR_RES_NOEXEC";
    case LRXI_SEPARATOR_RES_EXEC: return "LRXI_SEPARATOR_RES_EXEC";
    default: return "";
  }
}
