#include "prslv/checkpro.h"

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "prslv/checkcon.h"
#include "prslv/prlog.h"

// The passes that later join the sweep (cones, the dual pass, relaxing,
// duplicates, doubleton variables, simple relax, linear dependencies and the
// eliminator) take their places between the constraint pass and the progress
// call below.
int32_t checkpro_passloop(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf,
                          void *progresshandle, prslv_progressfn progress) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check problem", &t0);
  prslv_stepbegin(obj, par, stat, 3, &t1);
  SYSENV_ASSERT(obj->sys, par->tolaij >= 0 && par->tols >= 0);
  int32_t r = 0;
  auto conpass = [&]() {
    return checkcon_conpass(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax,
                            uax, lists, buf);
  };
  if (stat->prosta == 0) r = conpass();
  if (r == 0 && stat->prosta == 0) {
    for (int32_t i = obj->numcon - 1; i >= 0; i--)
      if (obj->bkc[i] != LRX_BK_FR) prslvlist_addcon(lists, i);
    int32_t changed = 1;
    for (;;) {
      const int32_t freed = stat->after.numconfr, fixed = stat->after.numvarfx;
      r = conpass();
      if (r || stat->prosta) break;
      const int32_t progressed = stat->after.numconfr > freed || stat->after.numvarfx > fixed;
      if (changed || progressed) changed = 0;  // the dual pass runs here
      if (!prslvlist_isempty(lists)) changed = 1;
      if (progress) {
        r = progress(progresshandle, 38, stat);
        if (r || stat->prosta) break;
      }
      if (prslvlist_isempty(lists) && !changed) break;
    }
  }
  prslv_stepend(obj, par, stat, 3, &t1);
  prlog_end(par, obj, stat, "Check problem", r, &t0);
  return r;
}
