/* Example: reads a linear or mixed-integer linear problem from a file (MPS,
   optionally gzip- or Zstandard-compressed), solves it with the
   interior-point optimizer or, when it has integer variables, with the
   mixed-integer optimizer, and
   prints the optimizer and solution summaries, the solution status, the
   objective value and the variables. Exits non-zero on an error code.

   Usage: lyrax_example [file]   (default: the bundled examples/data/sample.mps,
   whose optimal objective value is 754/7 = 107.714285714...) */
#include <stdio.h>
#include <stdlib.h>

#include "lyrax.h"

static void printstr(void *handle, const char *text) {
  (void)handle;
  fputs(text, stdout);
}

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : "examples/data/sample.mps";
  LRXenv_t env = NULL;
  LRXtask_t task = NULL;
  LRXrescodee trm = LRX_RES_OK;
  LRXint32t solsta = 0, numvar = 0, itg = 0, whichsol = LRX_SOL_ITR, good = LRX_SOL_STA_OPTIMAL;
  LRXrealt obj = 0.0;
  LRXrescodee r = LRX_makeenv(&env, NULL);
  if (r == LRX_RES_OK) r = LRX_maketask(env, 0, 0, &task);
  if (r == LRX_RES_OK) r = LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, NULL, printstr);
  if (r == LRX_RES_OK) r = LRX_readdata(task, file);
  if (r == LRX_RES_OK) r = LRX_optimizetrm(task, &trm);
  if (r == LRX_RES_OK) r = LRX_optimizersummary(task);
  if (r == LRX_RES_OK) r = LRX_solutionsummary(task, LRX_STREAM_MSG);
  /* A mixed-integer problem's answer is the integer solution; otherwise the basic solution when basis
     identification made an optimal one, else the interior one. */
  LRXint32t basdef = 0, bassta = 0;
  if (r == LRX_RES_OK) r = LRX_solutiondef(task, LRX_SOL_ITG, &itg);
  if (itg) {
    whichsol = LRX_SOL_ITG;
    good = LRX_SOL_STA_INTEGER_OPTIMAL;
  } else {
    if (r == LRX_RES_OK) r = LRX_solutiondef(task, LRX_SOL_BAS, &basdef);
    if (r == LRX_RES_OK && basdef) r = LRX_getsolsta(task, LRX_SOL_BAS, &bassta);
    if (basdef && bassta == LRX_SOL_STA_OPTIMAL) whichsol = LRX_SOL_BAS;
  }
  if (r == LRX_RES_OK) r = LRX_getsolsta(task, whichsol, &solsta);
  if (r == LRX_RES_OK) r = LRX_getprimalobj(task, whichsol, &obj);
  if (r == LRX_RES_OK) r = LRX_getnumvar(task, &numvar);
  if (r == LRX_RES_OK) {
    double *xx = (double *)calloc(numvar > 0 ? (size_t)numvar : 1, sizeof(double));
    if (!xx) r = LRX_RES_ERR_SPACE;
    if (r == LRX_RES_OK) r = LRX_getxx(task, whichsol, xx);
    if (r == LRX_RES_OK) {
      printf("\nTermination code: %d\nSolution status: %s\nObjective: %.8f\n", (int)trm,
             solsta == good ? (itg ? "integer optimal" : "optimal") : "not optimal", obj);
      for (LRXint32t j = 0; j < numvar && r == LRX_RES_OK; j++) {
        char name[LRX_MAX_STR_LEN];
        r = LRX_getvarname(task, j, (LRXint32t)sizeof name, name);
        if (r == LRX_RES_OK) printf("  %-12s %14.6f\n", name, xx[j]);
      }
    }
    free(xx);
  }
  LRXrescodee rt = LRX_deletetask(&task);
  LRXrescodee re = LRX_deleteenv(&env);
  if (r == LRX_RES_OK) r = rt;
  if (r == LRX_RES_OK) r = re;
  if (r != LRX_RES_OK) {
    char symbol[LRX_MAX_STR_LEN], desc[LRX_MAX_STR_LEN];
    LRX_getcodedesc(r, symbol, desc);
    fprintf(stderr, "Failed with %s (%d): %s\n", symbol, (int)r, desc);
    return 1;
  }
  return solsta == good ? 0 : 2;
}
