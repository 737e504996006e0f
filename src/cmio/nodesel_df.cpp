/*
 * Picks the deepest open node: the queue's top in depth order competes with the tree's children
 * and kept nodes, which are scanned one by one. The selector keeps no data of its own.
 */
#include <initializer_list>

#include "cmio/babjob.h"
#include "cmio/noderec.h"
#include "cmio/nodesel.h"

int32_t nodesel_df_init(nodesel *sel, mem *) {
  sel->data = nullptr;
  return 0;
}

void nodesel_df_free(mem *, nodesel *) {}

int32_t nodesel_df_create(mem *m, nodesel **out) {
  return nodesel_create(m, "NODESEL_DEPTH_FIRST", nodesel_df_init, nodesel_df_free, nodesel_df_select, out);
}

int32_t nodesel_df_select(nodesel *, mem *, babjob *job, node **out) {
  const tree *t = job->tree;
  node *best = nullptr;
  if (nodepqueue_count(t->queue) > 0 && nodepqueue_hasorder(t->queue, 2)) best = nodepqueue_top(t->queue, 2);
  for (const ptrarray *a : {t->children, t->kept})
    for (int32_t i = 0; i < a->count; i++) {
      node *x = static_cast<node *>(a->entries[i]);
      // On equal depth and preference the later entry wins, so a child then beats the queue's top.
      if (!best || x->depth > best->depth || (x->depth == best->depth && x->preferred >= best->preferred))
        best = x;
    }
  *out = best;
  return 0;
}
