// Undirected node- and edge-weighted graph in adjacency-list form. All lists
// share one array; each node owns a region of it whose room is fixed when the
// graph is made, so a graph is built in two passes (count, then fill) and
// never grows. The nested dissection reads and writes the arrays directly.
//
// Besides construction the module carries transposition, permutation,
// subgraphs, components, a file dump, matchings, a maximum flow and a few
// elimination-tree helpers. No operation checks room: appending beyond a
// node's capacity is the caller's fault.
#pragma once
#include <cstdint>

struct sysenv;

struct graph {
  sysenv *sys;          // owner of every array and of the record
  int32_t maxnodes;     // nodes the per-node arrays were made for
  int64_t maxadj;       // entries allocated: the sum of the capacities at creation
  int32_t *adjcap;      // room of each node's region
  int32_t numnodes;     // nodes in use
  int64_t numadj;       // entries stored (an edge kept in both lists counts twice)
  int32_t *adjsize;     // entries stored per node
  int32_t *adj;         // neighbour of each entry
  int64_t *adjstart;    // first entry of each node's region
  int32_t *nodeweight;  // node weights (1 at creation)
  int32_t *adjweight;   // edge weight of each entry
};

// A queue or stack of nodes in caller storage with room for every node once.
struct nodequeue {
  int32_t *storage;
  int32_t head;
  int32_t tail;
};

void nodequeue_init(nodequeue *q, int32_t *storage);
void nodequeue_push(nodequeue *q, int32_t v);
int32_t nodequeue_poptail(nodequeue *q);
int32_t nodequeue_pophead(nodequeue *q);
int32_t nodequeue_isempty(const nodequeue *q);

// A graph of n nodes, node i with room caps[i] and an empty list (the room
// is not cleared); NULL when out of memory.
graph *graph_create(sysenv *sys, int32_t n, const int32_t *caps);
// Frees the graph and sets the pointer to NULL; nothing for NULL.
void graph_destroy(graph **pg);
// Appends nb with the weight to node's list (the room is the caller's to
// keep); inline, since loaders call it once per half of every edge.
inline void graph_addedge(graph *g, int32_t node, int32_t nb, int32_t weight) {
  int64_t k = g->adjstart[node] + g->adjsize[node];
  g->adj[k] = nb;
  g->adjweight[k] = weight;
  g->adjsize[node]++;
  g->numadj++;
}
// An empty graph with the same node regions.
graph *graph_createlike(const graph *g);
int32_t graph_getnumnodes(const graph *g);
void graph_getadjsizes(const graph *g, int32_t *out);
// Copies the list of node v; fatal when its size exceeds the node count.
void graph_getadj(const graph *g, int32_t v, int32_t *length, int32_t *out);
int32_t graph_issorted(const graph *g);

// New graph: list t holds the positions i (in order[0..n), identity for NULL)
// of the nodes whose lists hold t, ascending; room caps[t] (adjsize for NULL).
graph *graph_transpose(const graph *g, const int32_t *order, const int32_t *caps);
// New transposed graph without repeated entries (the first copy's weight stays).
graph *graph_transposedistinct(const graph *g);
// New graph where new node i is old node perm[i] (identity for NULL), lists
// ascending, room old room + extra. The graph must be symmetric.
graph *graph_permute(const graph *g, const int32_t *perm, int32_t extra);
// Subgraph induced by list[0..m); work holds numnodes + m entries and keeps the
// old-to-new map (-1 outside the list) in its first numnodes entries.
graph *graph_subgraph(const graph *g, int32_t m, const int32_t *list, int32_t *work);
// The same for a node set closed under adjacency (no filtering, no map reset).
graph *graph_subgraphclosed(const graph *g, int32_t m, const int32_t *list, int32_t *work);
// Subgraph of the nodes with part == value (keepequal) or part != value; work 2 numnodes.
graph *graph_subgraphbypart(const graph *g, const int32_t *part, int32_t value, int32_t keepequal, int32_t *work);
// Fills target with the subgraph induced by list[0..m); map[v] - 1 is the new
// number of v when 1 <= map[v] <= m. The target needs room for the entries
// kept and one more (a graph_createlike of g has it).
void graph_extractinto(const graph *g, int32_t m, const int32_t *list, const int32_t *map, graph *target);
// Connected components numbered in order of their smallest node; returns their count.
int32_t graph_components(const graph *g, int32_t *comp, int32_t *stack);
// The same without the nodes whose part equals value (their comp stays -1).
int32_t graph_componentsexcept(const graph *g, int32_t *comp, const int32_t *part, int32_t value, int32_t *stack);

// Writes the graph as gzip text (see graph.cpp). Returns 0, or the sysfile
// status of a failed open, write or close.
int32_t graph_write(const char *path, const graph *g, int32_t both);
void graph_print(const graph *g);
// Fatal at (file, line) unless every list size and neighbour is in range.
void graph_check(const char *file, int32_t line, const graph *g);
// New graph from the edges (u[k], v[k]), both directions when both is set,
// lists ascending without repeats, weights 1.
graph *graph_fromedges(sysenv *sys, int32_t n, int64_t m, const int32_t *u, const int32_t *v, int32_t both);
// Re-initialises the graph in its present arrays (n <= maxnodes, room sum <= maxadj).
void graph_reset(graph *g, int32_t n, const int32_t *caps);

// Sizes of the work areas of graph_maxflow: b + 5a and b + 2a.
int64_t graph_worksize5(int32_t a, int64_t b);
int64_t graph_worksize2(int32_t a, int64_t b);
// Maximum flow from s to t with the edge weights as arc capacities. flow has
// numadj entries, mark numnodes (the source side of a minimum cut on return);
// iwork numadj + 5 numnodes, lwork numadj + 2 numnodes.
void graph_maxflow(const graph *g, int32_t s, int32_t t, int32_t *flow, int32_t *mark, int32_t *iwork,
                   int64_t *lwork);
void graph_greedymatch(const graph *g, int32_t *mate);
// Maximum matching of the left nodes 0..a-1 with their neighbours; mate is in
// and out. With cover, cover[v] >= 0 (v's mate) marks a minimum vertex cover.
void graph_maxmatch(const graph *g, int32_t a, int32_t *mate, int32_t *cover, int32_t *work);

// Elimination-tree helpers on a symmetric graph with ascending lists.
void graph_etree(const graph *g, int32_t *parent, int32_t *ancestor);
int32_t graph_etreeheight(int32_t n, const int32_t *parent, int32_t *height);
void graph_etreesubtree(int32_t k, const int32_t *parent, int32_t *mark, int32_t *list);
void graph_etreesizes(int32_t n, const int32_t *parent, int32_t *size);
void graph_colstruct(const graph *g, int32_t k, const int32_t *parent, int32_t *mark, int32_t *flag, int32_t *out,
                     int32_t *len);
int32_t graph_colcounts(const graph *g, const int32_t *parent, int32_t *mark, int32_t *count);
