// Reordering of a factor's columns so that independent subtrees of its
// elimination tree can be factored concurrently: small supernodes are merged
// into their parents, the tree is cut at a height below which the subtrees
// form independent parts, the parts are sorted by decreasing work and gathered
// into groups of at least 1 % of the work. Sequential and deterministic.
//
// Also the doubly linked list with a 64-bit count used by the gain buckets of
// the separator refinement.
#pragma once
#include <cstdint>

struct sysenv;

struct linknode {
  int32_t id;
  linknode *next;
  linknode *previous;
};

struct linklist {
  linknode *head;
  int64_t count;
};

// The list operations are inline: the refinement's inner loops call them on
// every gain change.
inline void parreorder_listinit(linklist *list) {
  list->head = nullptr;
  list->count = 0;
}

// Puts the node at the front, links only (the count stays as it is). The
// links are rewritten through chosen addresses (a sink when there is no
// successor) rather than under branches: the refinement's gain buckets, whose
// counts nothing reads, change their lists this way on every gain change, at
// random positions.
[[gnu::always_inline]] inline void parreorder_listlinkfront(linklist *list, linknode *node) {
  linknode *head = list->head, *sink;
  node->next = head;
  node->previous = nullptr;
  *(head ? &head->previous : &sink) = node;
  list->head = node;
}

// Unlinks the node, links only; its own links are left as they were. A node
// without a predecessor is the head.
[[gnu::always_inline]] inline void parreorder_listunlink(linklist *list, linknode *node) {
  linknode *prev = node->previous, *next = node->next, *sink;
  *(prev ? &prev->next : &list->head) = next;
  *(next ? &next->previous : &sink) = prev;
}

// Puts the node at the front.
inline void parreorder_listpush(linklist *list, linknode *node) {
  parreorder_listlinkfront(list, node);
  list->count++;
}

// Unlinks the node; its own links are left as they were.
inline void parreorder_listremove(linklist *list, linknode *node) {
  parreorder_listunlink(list, node);
  list->count--;
}

// Factor of n columns in elimination order: colcount[j] entries below the
// diagonal of column j at rowidx[colpos[j] ..], the first being its parent.
// On return perm[k] is the column at new position k, super[k] its supernode
// (non-decreasing), groupstart[0..ngroups] the group boundaries in supernode
// numbers (room for n + 1 entries); supernodes from groupstart[ngroups] on
// form the upper part. unused is not read. Nothing is done when *status is
// nonzero on entry; it becomes 1 when memory runs out.
void parreorder_order(sysenv *sys, int32_t n, const int32_t *colcount, const int32_t *rowidx, const int64_t *colpos,
                      int32_t *groupstart, int32_t *ngroups, int32_t unused, int32_t *perm, int32_t *super,
                      int32_t *status);

// Supernodal structure of the merged supernodes after the symbolic analysis in
// the new order: supernode k lists the columns of its width after its first,
// then the rows of its last column. The three arrays are freed and replaced
// (also on failure, with NULL for what was not made). With *status nonzero on
// entry they are only freed and set to NULL.
void parreorder_rebuildsupernodes(sysenv *sys, const int32_t *super, int32_t n, const int32_t *colcount,
                                  const int64_t *colpos, int32_t *nsuper, int32_t **rowcount, int32_t **rowidx,
                                  int32_t **superstart, int32_t *status);

// Per-column form of the same rebuild: replaces rowidx, colcount, superstart
// and colpos, and returns the supernode count and the total list length.
void parreorder_rebuildcolumns(sysenv *sys, int32_t n, const int32_t *super, int32_t **rowidx, int32_t **colcount,
                               int32_t **superstart, int64_t **colpos, int32_t *nsuper, int64_t *total,
                               int32_t *status);
