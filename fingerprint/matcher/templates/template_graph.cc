// Trees of templates: items, nodes, re-rooting, breadth-first walks, score-ordered edge
// lists and the forest built from them.
#include "fingerprint/matcher/templates/template_graph.h"

#include "fingerprint/matcher/core/alloc.h"

namespace {

kq_transform* Identity() { return kq_transform_create_raw(0, 0, 0); }

void DestroyItem(kq_tree_item* item) {
  kq_template_delete(item->templ);
  kq_transform_release(item->transform);
  kq_free(item);
}

void DetachFromParent(kq_tree_node* node) {
  kq_tree_node* parent = node->parent;
  if (parent == nullptr) return;
  if (node->previous != nullptr) node->previous->next = node->next; else parent->first_child = node->next;
  if (node->next != nullptr) node->next->previous = node->previous; else parent->last_child = node->previous;
  parent->child_count -= 1;
  node->next = nullptr;
  node->previous = nullptr;
  node->parent = nullptr;
}

// Next node of a depth-first pre-order walk of the subtree under top, using the links only.
kq_tree_node* NextPreOrder(kq_tree_node* node, const kq_tree_node* top) {
  if (node->first_child != nullptr) return node->first_child;
  while (node != top) {
    if (node->next != nullptr) return node->next;
    node = node->parent;
  }
  return nullptr;
}

// Frees a whole subtree without allocating: children before their parent.
void FreeSubtree(kq_tree_node* top) {
  if (top == nullptr) return;
  DetachFromParent(top);
  kq_tree_node* node = top;
  while (node != nullptr) {
    while (node->first_child != nullptr) node = node->first_child;
    kq_tree_node* parent = node->parent;
    if (node == top) {
      kq_tree_node_free(node);
      return;
    }
    DetachFromParent(node);
    kq_tree_node_free(node);
    node = parent;
  }
}

uint32_t Depth(const kq_tree_node* node) {
  uint32_t d = 0;
  for (; node->parent != nullptr; node = node->parent) ++d;
  return d;
}

void DestroyTree(kq_tree* tree) {
  FreeSubtree(tree->root);
  kq_free(tree);
}

void DestroyEdge(kq_edge* edge) {
  kq_template_delete(edge->from);
  kq_template_delete(edge->to);
  kq_transform_release(edge->transform);
  kq_free(edge);
}

struct Placement {
  kq_tree* tree;
  kq_tree_node* node;
};

Placement Locate(const kq_forest* forest, const kq_template* templ) {
  for (kq_forest_link* l = forest->head; l != nullptr; l = l->next) {
    kq_tree_node* n = kq_tree_find(&l->tree->root, templ);
    if (n != nullptr) return {l->tree, n};
  }
  return {nullptr, nullptr};
}

void RemoveLink(kq_forest* forest, kq_forest_link* link) {
  if (link->previous != nullptr) link->previous->next = link->next; else forest->head = link->next;
  if (link->next != nullptr) link->next->previous = link->previous; else forest->tail = link->previous;
  forest->count -= 1;
  kq_free(link);
}

kq_forest_link* LinkOf(const kq_forest* forest, const kq_tree* tree) {
  for (kq_forest_link* l = forest->head; l != nullptr; l = l->next) {
    if (l->tree == tree) return l;
  }
  return nullptr;
}

// Hangs a new node (templ, placed by transform) under parent. 9 without memory.
kq_status AddChild(kq_tree_node* parent, kq_tree* owner, kq_template* templ, kq_transform* transform) {
  kq_tree_node* node = kq_tree_node_create(templ, owner, transform);
  if (node == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_tree_node_append_child(parent, node);
  return KQ_STATUS_OK;
}

kq_status NewTree(kq_forest* forest, const kq_edge* edge) {
  kq_tree* tree = kq_tree_create();
  if (tree == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  tree->root = kq_tree_node_create(edge->from, tree, nullptr);
  kq_status status = tree->root != nullptr ? AddChild(tree->root, tree, edge->to, edge->transform)
                                           : KQ_STATUS_OUT_OF_MEMORY;
  if (status == KQ_STATUS_OK) status = kq_forest_append(forest, tree);
  kq_tree_release(tree);
  return status;
}

kq_status Merge(kq_forest* forest, Placement a, Placement b, kq_transform* transform) {
  // Re-root first: if it fails the forest stays as it was.
  kq_status status = kq_tree_reroot(&b.tree->root, b.node);
  if (status != KQ_STATUS_OK) return status;
  kq_tree_item_set_transform(b.node->item, transform);
  b.tree->root = nullptr;
  kq_tree_node_append_child(a.node, b.node);
  kq_tree* absorbed = b.tree;
  RemoveLink(forest, LinkOf(forest, absorbed));
  kq_tree_release(absorbed);
  return KQ_STATUS_OK;
}

}  // namespace

kq_tree* kq_tree_create(void) {
  kq_tree* tree = static_cast<kq_tree*>(kq_calloc(1, sizeof(kq_tree)));
  if (tree == nullptr) return nullptr;
  tree->refcount = 1;
  tree->destructor = DestroyTree;
  return tree;
}

void kq_tree_release(kq_tree* tree) {
  if (tree != nullptr && --tree->refcount == 0) tree->destructor(tree);
}

kq_status kq_tree_set_root_item(kq_tree* tree, kq_tree_item* item) {
  if (tree == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_tree_node* node = nullptr;
  if (item != nullptr) {
    node = static_cast<kq_tree_node*>(kq_calloc(1, sizeof(kq_tree_node)));
    if (node == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    node->item = kq_tree_item_retain(item);
  }
  FreeSubtree(tree->root);
  tree->root = node;
  return KQ_STATUS_OK;
}

kq_tree_item* kq_tree_root_item(const kq_tree* tree) {
  return tree != nullptr && tree->root != nullptr ? tree->root->item : nullptr;
}

kq_tree_node** kq_tree_root_slot(kq_tree* tree) { return tree != nullptr ? &tree->root : nullptr; }

uint32_t kq_tree_count(const kq_tree* tree) {
  if (tree == nullptr || tree->root == nullptr) return 0;
  uint32_t count = 0;
  for (kq_tree_node* n = tree->root; n != nullptr; n = NextPreOrder(n, tree->root)) ++count;
  return count;
}

kq_tree_item* kq_tree_item_create(kq_template* templ, kq_tree* owner, kq_transform* transform) {
  kq_transform* placement = transform != nullptr ? kq_transform_retain(transform) : Identity();
  if (placement == nullptr) return nullptr;
  kq_tree_item* item = static_cast<kq_tree_item*>(kq_calloc(1, sizeof(kq_tree_item)));
  if (item == nullptr) {
    kq_transform_release(placement);
    return nullptr;
  }
  item->refcount = 1;
  item->templ = kq_template_retain(templ);
  item->owner = owner;
  item->transform = placement;
  item->destructor = DestroyItem;
  return item;
}

kq_tree_item* kq_tree_item_retain(kq_tree_item* item) {
  if (item != nullptr) item->refcount += 1;
  return item;
}

void kq_tree_item_release(kq_tree_item* item) {
  if (item != nullptr && --item->refcount == 0) item->destructor(item);
}

kq_template* kq_tree_item_template(const kq_tree_item* item) { return item != nullptr ? item->templ : nullptr; }

void kq_tree_item_set_transform(kq_tree_item* item, kq_transform* transform) {
  if (item == nullptr) return;
  kq_transform* old = item->transform;
  item->transform = kq_transform_retain(transform);
  kq_transform_release(old);
}

kq_tree_node* kq_tree_node_create(kq_template* templ, kq_tree* owner, kq_transform* transform) {
  kq_tree_node* node = static_cast<kq_tree_node*>(kq_calloc(1, sizeof(kq_tree_node)));
  if (node == nullptr) return nullptr;
  node->item = kq_tree_item_create(templ, owner, transform);
  if (node->item == nullptr) {
    kq_free(node);
    return nullptr;
  }
  return node;
}

void kq_tree_node_free(kq_tree_node* node) {
  if (node == nullptr) return;
  kq_tree_item_release(node->item);
  kq_free(node);
}

void kq_tree_node_append_child(kq_tree_node* parent, kq_tree_node* child) {
  if (parent == nullptr || child == nullptr) return;
  child->parent = parent;
  child->next = nullptr;
  child->previous = parent->last_child;
  if (parent->last_child != nullptr) parent->last_child->next = child; else parent->first_child = child;
  parent->last_child = child;
  parent->child_count += 1;
}

kq_tree_node* kq_tree_find(kq_tree_node* const* root_slot, const kq_template* templ) {
  if (root_slot == nullptr || *root_slot == nullptr) return nullptr;
  kq_tree_node* root = *root_slot;
  // Level by level, each level left to right: breadth-first order without a queue.
  for (uint32_t depth = 0;; ++depth) {
    bool deeper = false;
    for (kq_tree_node* n = root; n != nullptr; n = NextPreOrder(n, root)) {
      uint32_t d = Depth(n);
      if (d > depth) deeper = true;
      if (d == depth && n->item != nullptr && n->item->templ == templ) return n;
    }
    if (!deeper) return nullptr;
  }
}

kq_status kq_tree_reroot(kq_tree_node** root_slot, kq_tree_node* node) {
  if (root_slot == nullptr || node == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (node->parent == nullptr) {
    *root_slot = node;
    return KQ_STATUS_OK;
  }
  // path[0] is node, path[length - 1] the old root. Every new transform is made first so
  // that a failure changes nothing: path[i] (i > 0) gets the inverse of path[i - 1]'s
  // former transform, path[0] the identity.
  uint32_t length = 0;
  for (kq_tree_node* n = node; n != nullptr; n = n->parent) ++length;
  kq_tree_node** path = static_cast<kq_tree_node**>(kq_calloc(length, sizeof(kq_tree_node*)));
  kq_transform** placed = static_cast<kq_transform**>(kq_calloc(length, sizeof(kq_transform*)));
  bool complete = path != nullptr && placed != nullptr;
  if (complete) {
    uint32_t i = 0;
    for (kq_tree_node* n = node; n != nullptr; n = n->parent) path[i++] = n;
    for (i = 0; i < length && complete; ++i) {
      placed[i] = i == 0 ? Identity() : kq_transform_inverse(path[i - 1]->item->transform);
      complete = placed[i] != nullptr;
    }
  }
  if (complete) {
    for (uint32_t i = 0; i < length; ++i) {
      DetachFromParent(path[i]);
      if (i > 0) kq_tree_node_append_child(path[i - 1], path[i]);
      kq_tree_item_set_transform(path[i]->item, placed[i]);
    }
    *root_slot = node;
  }
  for (uint32_t i = 0; placed != nullptr && i < length; ++i) kq_transform_release(placed[i]);
  kq_free(placed);
  kq_free(path);
  return complete ? KQ_STATUS_OK : KQ_STATUS_OUT_OF_MEMORY;
}

int kq_tree_walk(kq_tree_node** root_slot, kq_tree_walk_fn callback, void* context) {
  if (root_slot == nullptr || *root_slot == nullptr || callback == nullptr) return 0;
  kq_tree_node* root = *root_slot;
  uint32_t count = 0;
  for (kq_tree_node* n = root; n != nullptr; n = NextPreOrder(n, root)) ++count;
  struct Queued {
    kq_tree_node* node;
    kq_transform* value;
  };
  Queued* queue = static_cast<Queued*>(kq_calloc(count, sizeof(Queued)));
  if (queue == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  uint32_t head = 0;
  uint32_t tail = 0;
  queue[tail++] = {root, kq_transform_retain(root->item->transform)};
  int answer = 0;
  while (head < tail) {
    Queued q = queue[head++];
    kq_transform* acc = kq_transform_compose(q.node->item->transform, q.value);
    kq_transform_release(q.value);
    if (acc == nullptr) {
      answer = KQ_STATUS_OUT_OF_MEMORY;
      break;
    }
    answer = callback(root_slot, q.node, acc, context);
    if (answer == 0) {
      for (kq_tree_node* c = q.node->first_child; c != nullptr && tail < count; c = c->next) {
        queue[tail++] = {c, kq_transform_retain(acc)};
      }
    }
    kq_transform_release(acc);
    if (answer != 0) break;
  }
  while (head < tail) kq_transform_release(queue[head++].value);
  kq_free(queue);
  return answer;
}

kq_edge* kq_edge_create(kq_template* a, kq_template* b, uint32_t score, uint32_t valid,
                        kq_transform* transform) {
  kq_edge* edge = static_cast<kq_edge*>(kq_calloc(1, sizeof(kq_edge)));
  if (edge == nullptr) return nullptr;
  edge->refcount = 1;
  edge->score = score;
  edge->valid = valid;
  edge->transform = kq_transform_retain(transform);
  edge->from = kq_template_retain(a);
  edge->to = kq_template_retain(b);
  edge->destructor = DestroyEdge;
  return edge;
}

kq_edge* kq_edge_reverse(const kq_edge* edge) {
  if (edge == nullptr) return nullptr;
  kq_transform* inverse = kq_transform_inverse(edge->transform);
  if (inverse == nullptr) return nullptr;
  kq_edge* reversed = kq_edge_create(edge->to, edge->from, edge->score, edge->valid, inverse);
  kq_transform_release(inverse);
  return reversed;
}

kq_edge* kq_edge_retain(kq_edge* edge) {
  if (edge != nullptr) edge->refcount += 1;
  return edge;
}

void kq_edge_release(kq_edge* edge) {
  if (edge != nullptr && --edge->refcount == 0) edge->destructor(edge);
}

kq_template* kq_edge_from(const kq_edge* edge) { return edge != nullptr ? edge->from : nullptr; }
kq_template* kq_edge_to(const kq_edge* edge) { return edge != nullptr ? edge->to : nullptr; }
kq_transform* kq_edge_transform(const kq_edge* edge) { return edge != nullptr ? edge->transform : nullptr; }
uint32_t kq_edge_is_valid(const kq_edge* edge) { return edge != nullptr && edge->valid == 1 ? 1 : 0; }

kq_status kq_edge_list_insert(kq_edge* edge, kq_edge_list* list) {
  if (edge == nullptr || list == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_edge_link* link = static_cast<kq_edge_link*>(kq_calloc(1, sizeof(kq_edge_link)));
  if (link == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  link->edge = kq_edge_retain(edge);
  kq_edge_link* before = list->head;
  while (before != nullptr && before->edge->score >= edge->score) before = before->next;
  link->next = before;
  link->previous = before != nullptr ? before->previous : list->tail;
  if (link->previous != nullptr) link->previous->next = link; else list->head = link;
  if (before != nullptr) before->previous = link; else list->tail = link;
  list->count += 1;
  return KQ_STATUS_OK;
}

void kq_edge_list_clear(kq_edge_list* list) {
  if (list == nullptr) return;
  kq_edge_link* l = list->head;
  while (l != nullptr) {
    kq_edge_link* next = l->next;
    kq_edge_release(l->edge);
    kq_free(l);
    l = next;
  }
  *list = kq_edge_list{nullptr, nullptr, 0};
}

kq_status kq_forest_append(kq_forest* forest, kq_tree* tree) {
  if (forest == nullptr || tree == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_forest_link* link = static_cast<kq_forest_link*>(kq_calloc(1, sizeof(kq_forest_link)));
  if (link == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  tree->refcount += 1;
  link->tree = tree;
  link->previous = forest->tail;
  if (forest->tail != nullptr) forest->tail->next = link; else forest->head = link;
  forest->tail = link;
  forest->count += 1;
  return KQ_STATUS_OK;
}

kq_status kq_forest_build(const kq_edge_list* edges, kq_forest* forest) {
  if (edges == nullptr || forest == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  for (kq_edge_link* l = edges->head; l != nullptr; l = l->next) {
    const kq_edge* e = l->edge;
    Placement a = Locate(forest, e->from);
    Placement b = Locate(forest, e->to);
    kq_status status = KQ_STATUS_OK;
    if (a.tree != nullptr && b.tree != nullptr) {
      if (a.tree == b.tree) continue;  // would close a cycle
      status = Merge(forest, a, b, e->transform);
    } else if (a.tree != nullptr) {
      status = AddChild(a.node, a.tree, e->to, e->transform);
    } else if (b.tree != nullptr) {
      kq_transform* inverse = kq_transform_inverse(e->transform);
      status = inverse != nullptr ? AddChild(b.node, b.tree, e->from, inverse) : KQ_STATUS_OUT_OF_MEMORY;
      kq_transform_release(inverse);
    } else {
      status = NewTree(forest, e);
    }
    if (status != KQ_STATUS_OK) return status;
  }
  return KQ_STATUS_OK;
}

void kq_forest_sort_by_size(kq_forest* forest) {
  if (forest == nullptr || forest->count < 2) return;
  // Stable insertion sort of the links by node count, largest first.
  kq_forest_link* sorted = nullptr;
  kq_forest_link* sorted_tail = nullptr;
  kq_forest_link* l = forest->head;
  while (l != nullptr) {
    kq_forest_link* next = l->next;
    uint32_t size = kq_tree_count(l->tree);
    kq_forest_link* after = sorted_tail;
    while (after != nullptr && kq_tree_count(after->tree) < size) after = after->previous;
    l->previous = after;
    l->next = after != nullptr ? after->next : sorted;
    if (l->next != nullptr) l->next->previous = l; else sorted_tail = l;
    if (after != nullptr) after->next = l; else sorted = l;
    l = next;
  }
  forest->head = sorted;
  forest->tail = sorted_tail;
}

void kq_forest_free(kq_forest* forest) {
  if (forest == nullptr) return;
  kq_forest_link* l = forest->head;
  while (l != nullptr) {
    kq_forest_link* next = l->next;
    kq_tree_release(l->tree);
    kq_free(l);
    l = next;
  }
  *forest = kq_forest{nullptr, nullptr, 0};
}
