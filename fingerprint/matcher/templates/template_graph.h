// The template graph: scored links between templates of one finger, each with the rigid
// transform placing one template relative to the other, turned into trees (islands). The
// strongest links are taken first and a link that would close a cycle is dropped, so every
// tree is a maximum spanning tree of one connected group, rooted at one template whose frame
// the whole tree shares. Used by enrolment (islands, kept stable by re-rooting) and by the
// dynamic update (clusters). Items, trees and edges are reference-counted (count first,
// released through the destructor); nodes and list links are plain records owned by their
// tree or list. Single-threaded.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_TEMPLATE_GRAPH_H_
#define FINGERPRINT_MATCHER_TEMPLATES_TEMPLATE_GRAPH_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"

struct kq_tree;

struct kq_tree_item {
  int32_t refcount;
  kq_template* templ;       // one reference
  kq_tree* owner;           // the tree the node was made for; not counted
  kq_transform* transform;  // placement relative to the parent; the identity for a root
  void (*destructor)(kq_tree_item* self);
};

struct kq_tree_node {
  kq_tree_node* next;      // next sibling
  kq_tree_node* previous;  // previous sibling
  kq_tree_node* first_child;
  kq_tree_node* last_child;
  uint32_t child_count;
  kq_tree_node* parent;  // none for a root
  kq_tree_item* item;    // one reference
};

struct kq_tree {
  int32_t refcount;
  kq_tree_node* root;
  void (*destructor)(kq_tree* self);
};

struct kq_edge {
  int32_t refcount;
  uint32_t score;  // 16 significant bits
  uint32_t valid;  // valid only when exactly 1
  kq_transform* transform;  // B's placement relative to A
  kq_template* from;        // A
  kq_template* to;          // B
  void (*destructor)(kq_edge* self);
};

struct kq_edge_link {
  kq_edge_link* next;
  kq_edge_link* previous;
  kq_edge* edge;  // one reference
};

// Ordered by score, highest first.
struct kq_edge_list {
  kq_edge_link* head;
  kq_edge_link* tail;
  uint32_t count;
};

struct kq_forest_link {
  kq_forest_link* next;
  kq_forest_link* previous;
  kq_tree* tree;  // one reference
};

struct kq_forest {
  kq_forest_link* head;
  kq_forest_link* tail;
  uint32_t count;
};

kq_tree* kq_tree_create(void);
void kq_tree_release(kq_tree* tree);
// A new single node holding item (one reference taken) becomes the root, replacing (and
// freeing) the old nodes; null clears the root. 9 when the node cannot be made.
kq_status kq_tree_set_root_item(kq_tree* tree, kq_tree_item* item);
kq_tree_item* kq_tree_root_item(const kq_tree* tree);
kq_tree_node** kq_tree_root_slot(kq_tree* tree);
uint32_t kq_tree_count(const kq_tree* tree);

// transform is retained; for none the identity is made. Null when memory runs out.
kq_tree_item* kq_tree_item_create(kq_template* templ, kq_tree* owner, kq_transform* transform);
kq_tree_item* kq_tree_item_retain(kq_tree_item* item);
void kq_tree_item_release(kq_tree_item* item);
kq_template* kq_tree_item_template(const kq_tree_item* item);
void kq_tree_item_set_transform(kq_tree_item* item, kq_transform* transform);

kq_tree_node* kq_tree_node_create(kq_template* templ, kq_tree* owner, kq_transform* transform);
// Releases the item and frees this node only (not its children).
void kq_tree_node_free(kq_tree_node* node);
// Appends child (with its subtree) as the last child of parent.
void kq_tree_node_append_child(kq_tree_node* parent, kq_tree_node* child);

// First node, breadth-first with children first to last, whose item holds this very
// template object; none when absent.
kq_tree_node* kq_tree_find(kq_tree_node* const* root_slot, const kq_template* templ);
// Makes node the root; the former ancestors are placed by the inverse of the links that led
// down to them. 9 when an inverse cannot be made: the tree is then left unchanged.
kq_status kq_tree_reroot(kq_tree_node** root_slot, kq_tree_node* node);

// Called for every node breadth-first with the node's accumulated transform (its transform
// after its parent's accumulated one). A non-zero answer ends the walk; the callback
// retains acc if it keeps it.
typedef int (*kq_tree_walk_fn)(kq_tree_node** root_slot, kq_tree_node* node, kq_transform* acc,
                               void* context);
// 0 after the whole walk, the callback's answer when it stopped the walk, 9 (before any
// further callback) when memory runs out. Every accumulated transform is released.
int kq_tree_walk(kq_tree_node** root_slot, kq_tree_walk_fn callback, void* context);

kq_edge* kq_edge_create(kq_template* a, kq_template* b, uint32_t score, uint32_t valid,
                        kq_transform* transform);
kq_edge* kq_edge_reverse(const kq_edge* edge);
kq_edge* kq_edge_retain(kq_edge* edge);
void kq_edge_release(kq_edge* edge);
kq_template* kq_edge_from(const kq_edge* edge);
kq_template* kq_edge_to(const kq_edge* edge);
kq_transform* kq_edge_transform(const kq_edge* edge);
uint32_t kq_edge_is_valid(const kq_edge* edge);

// Takes one reference; inserts before the first edge of strictly lower score. 9 when the
// link cannot be made (no reference taken).
kq_status kq_edge_list_insert(kq_edge* edge, kq_edge_list* list);
// Releases every edge and frees the links; the list is left empty.
void kq_edge_list_clear(kq_edge_list* list);

// Builds the forest from the list (highest score first), appending to forest; the list is
// left untouched. 9 when memory runs out: the forest then holds what was built so far,
// consistent and freeable with kq_forest_free.
kq_status kq_forest_build(const kq_edge_list* edges, kq_forest* forest);
// Largest tree first; equal counts keep their order.
void kq_forest_sort_by_size(kq_forest* forest);
// Releases every tree and frees the links; the forest is left empty.
void kq_forest_free(kq_forest* forest);
// Appends tree (one reference taken). 9 when the link cannot be made.
kq_status kq_forest_append(kq_forest* forest, kq_tree* tree);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_TEMPLATE_GRAPH_H_
