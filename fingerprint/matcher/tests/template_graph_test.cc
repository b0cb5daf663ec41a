// The template graph: maximum spanning trees from score-ordered edges, re-rooting,
// breadth-first find and walk, and the forest's size order.
#include "fingerprint/matcher/templates/template_graph.h"

#include <gtest/gtest.h>

#include <vector>

#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

// Compares transforms by value, since a tree may hold an inverse that is a different object from
// the one the test builds.
struct Pose {
  int32_t tx;
  int32_t ty;
  uint32_t angle;
  bool operator==(const Pose& o) const { return tx == o.tx && ty == o.ty && angle == o.angle; }
};

Pose PoseOf(const kq_transform* t) { return {t->tx, t->ty, t->angle}; }

std::ostream& operator<<(std::ostream& os, const Pose& p) {
  return os << "(" << p.tx << ", " << p.ty << ", " << p.angle << ")";
}

class TemplateGraphTest : public MatcherTest {
 protected:
  // The edges and the forest go before the fixture's own templates and transforms, and all of them
  // before the base TearDown.
  void TearDown() override {
    kq_edge_list_clear(&edges_);
    kq_forest_free(&forest_);
    templates_.clear();
    transforms_.clear();
    MatcherTest::TearDown();
  }

  // Returns a borrowed pointer that lasts until TearDown; growth of the vector does not move the
  // template. The name is the template's first byte, which the tests read back with BytesOf.
  kq_template* NewTemplate(uint8_t name) {
    templates_.push_back(MakeTemplate(67, {name}));
    return templates_.back().get();
  }
  kq_transform* NewTransform(int32_t tx, int32_t ty, int64_t angle) {
    transforms_.emplace_back(kq_transform_create_raw(tx, ty, angle));
    return transforms_.back().get();
  }
  // The list keeps its own reference, so the one from the create call is released here and the
  // edge then lives as long as the list.
  void AddEdge(kq_template* a, kq_template* b, uint32_t score, kq_transform* t) {
    kq_edge* e = kq_edge_create(a, b, score, 1, t);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(kq_edge_list_insert(e, &edges_), KQ_STATUS_OK);
    kq_edge_release(e);
  }
  // Gives null for an index past the end of the forest.
  kq_tree* Tree(uint32_t index) {
    kq_forest_link* l = forest_.head;
    for (uint32_t i = 0; l != nullptr && i < index; ++i) l = l->next;
    return l != nullptr ? l->tree : nullptr;
  }

  std::vector<TemplatePtr> templates_;
  std::vector<TransformPtr> transforms_;
  kq_edge_list edges_ = {nullptr, nullptr, 0};
  kq_forest forest_ = {nullptr, nullptr, 0};
};

const Pose kIdentity = {0, 0, 0};

// Edges go in lowest score first, so the result depends on the list's ordering. In score order,
// (A,B) 900 starts the tree, (B,C) 800 adds C under B, and (A,C) 700 finds both ends in the same
// tree and is dropped.
TEST_F(TemplateGraphTest, AnEdgeThatClosesACycleIsSkipped) {
  kq_template* a = NewTemplate('A');
  kq_template* b = NewTemplate('B');
  kq_template* c = NewTemplate('C');
  kq_transform* ab = NewTransform(100, 0, 0);
  kq_transform* bc = NewTransform(0, 200, 0);
  AddEdge(a, c, 700, NewTransform(5, 5, 5));
  AddEdge(b, c, 800, bc);
  AddEdge(a, b, 900, ab);
  ASSERT_EQ(kq_forest_build(&edges_, &forest_), KQ_STATUS_OK);
  ASSERT_EQ(forest_.count, 1u);
  kq_tree_node* root = Tree(0)->root;
  // The from end of the best edge becomes the root, with the identity as its transform.
  EXPECT_EQ(root->item->templ, a);
  EXPECT_EQ(PoseOf(root->item->transform), kIdentity);
  ASSERT_EQ(root->child_count, 1u);
  EXPECT_EQ(root->first_child->item->templ, b);
  EXPECT_EQ(PoseOf(root->first_child->item->transform), PoseOf(ab));
  ASSERT_EQ(root->first_child->child_count, 1u);
  EXPECT_EQ(root->first_child->first_child->item->templ, c);
  EXPECT_EQ(PoseOf(root->first_child->first_child->item->transform), PoseOf(bc));
  EXPECT_EQ(kq_tree_count(Tree(0)), 3u);
  EXPECT_EQ(edges_.count, 3u) << "the list is left untouched";
}

TEST_F(TemplateGraphTest, AnAbsorbedTreeIsRerootedAtItsTemplate) {
  // (A,B) and (D,C) make two trees; (B,C) hangs the second under B, re-rooted at C, so D
  // becomes C's child placed by the inverse of the old D -> C link.
  kq_template* a = NewTemplate('A');
  kq_template* b = NewTemplate('B');
  kq_template* c = NewTemplate('C');
  kq_template* d = NewTemplate('D');
  kq_transform* dc = NewTransform(300, -100, 1 << 20);
  kq_transform* bc = NewTransform(-50, 70, 3 << 20);
  AddEdge(a, b, 900, NewTransform(10, 20, 0));
  AddEdge(d, c, 800, dc);
  AddEdge(b, c, 700, bc);
  ASSERT_EQ(kq_forest_build(&edges_, &forest_), KQ_STATUS_OK);
  ASSERT_EQ(forest_.count, 1u);
  kq_tree_node* root = Tree(0)->root;
  EXPECT_EQ(root->item->templ, a);
  kq_tree_node* node_b = root->first_child;
  ASSERT_NE(node_b, nullptr);
  kq_tree_node* node_c = node_b->first_child;
  ASSERT_NE(node_c, nullptr);
  EXPECT_EQ(node_c->item->templ, c);
  EXPECT_EQ(PoseOf(node_c->item->transform), PoseOf(bc));
  ASSERT_EQ(node_c->child_count, 1u);
  EXPECT_EQ(node_c->first_child->item->templ, d);
  // D was the root of the second tree, with C below it. Turning that link round makes D the child,
  // so its placement is the inverse of dc.
  TransformPtr inverse(kq_transform_inverse(dc));
  EXPECT_EQ(PoseOf(node_c->first_child->item->transform), PoseOf(inverse.get()));
  EXPECT_EQ(kq_tree_count(Tree(0)), 4u);
}

TEST_F(TemplateGraphTest, EdgesTouchingOneTreeGrowIt) {
  kq_template* a = NewTemplate('A');
  kq_template* b = NewTemplate('B');
  kq_template* c = NewTemplate('C');
  kq_template* e = NewTemplate('E');
  kq_transform* ca = NewTransform(40, 0, 1 << 22);
  AddEdge(a, b, 900, NewTransform(1, 2, 0));
  AddEdge(c, a, 800, ca);  // only B (= a) found: c goes under a, inverted
  AddEdge(b, e, 700, NewTransform(3, 4, 0));  // only A (= b) found
  ASSERT_EQ(kq_forest_build(&edges_, &forest_), KQ_STATUS_OK);
  ASSERT_EQ(forest_.count, 1u);
  kq_tree_node* root = Tree(0)->root;
  // Children stand in the order they were attached: B by the 900 edge, then C by the 800 edge.
  ASSERT_EQ(root->child_count, 2u);
  EXPECT_EQ(root->first_child->item->templ, b);
  EXPECT_EQ(root->last_child->item->templ, c);
  TransformPtr inverse(kq_transform_inverse(ca));
  EXPECT_EQ(PoseOf(root->last_child->item->transform), PoseOf(inverse.get()));
  EXPECT_EQ(root->first_child->first_child->item->templ, e);
}

TEST_F(TemplateGraphTest, EqualScoresKeepInsertionOrder) {
  kq_template* t[4] = {NewTemplate(1), NewTemplate(2), NewTemplate(3), NewTemplate(4)};
  kq_transform* id = NewTransform(0, 0, 0);
  AddEdge(t[0], t[1], 500, id);
  AddEdge(t[2], t[3], 500, id);
  AddEdge(t[1], t[2], 600, id);
  AddEdge(t[0], t[3], 500, id);
  std::vector<std::pair<uint8_t, uint8_t>> order;
  for (kq_edge_link* l = edges_.head; l != nullptr; l = l->next) {
    order.push_back({BytesOf(l->edge->from)[0], BytesOf(l->edge->to)[0]});
  }
  // The 600 edge moves to the front although it came third; the three edges of score 500 follow in
  // the order they were added.
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{2, 3}, {1, 2}, {3, 4}, {1, 4}};
  EXPECT_EQ(order, expected);
  // The links are checked from the tail as well, since an insertion in the middle must repair both
  // directions.
  EXPECT_EQ(edges_.tail->edge->from, t[0]);
  EXPECT_EQ(edges_.tail->previous->edge->from, t[2]);
}

TEST_F(TemplateGraphTest, NodesMatchByObjectIdentity) {
  kq_template* a = NewTemplate('A');
  kq_template* twin_1 = NewTemplate('T');
  kq_template* twin_2 = NewTemplate('T');  // same bytes, other object
  AddEdge(a, twin_1, 900, NewTransform(0, 0, 0));
  AddEdge(a, twin_2, 800, NewTransform(0, 0, 0));
  ASSERT_EQ(kq_forest_build(&edges_, &forest_), KQ_STATUS_OK);
  // The twins hold the same bytes yet both get a node, giving three; a comparison by content would
  // have treated the second as already present.
  EXPECT_EQ(kq_tree_count(Tree(0)), 3u);
  EXPECT_EQ(kq_tree_find(&Tree(0)->root, twin_2), Tree(0)->root->last_child);
}

TEST_F(TemplateGraphTest, FindPrefersTheShallowerThenTheEarlierNode) {
  kq_template* r = NewTemplate('R');
  kq_template* x = NewTemplate('X');
  kq_template* t = NewTemplate('T');
  kq_tree* tree = kq_tree_create();
  ASSERT_NE(tree, nullptr);
  tree->root = kq_tree_node_create(r, tree, nullptr);
  kq_tree_node* first = kq_tree_node_create(x, tree, nullptr);
  // Three nodes share template t: one at depth 2 under the first child, and two at depth 1. A
  // depth-first search would meet the deep one first, so finding the shallow one shows the order.
  kq_tree_node* deep = kq_tree_node_create(t, tree, nullptr);
  kq_tree_node* shallow = kq_tree_node_create(t, tree, nullptr);
  kq_tree_node* later = kq_tree_node_create(t, tree, nullptr);
  kq_tree_node_append_child(tree->root, first);
  kq_tree_node_append_child(first, deep);
  kq_tree_node_append_child(tree->root, shallow);
  kq_tree_node_append_child(tree->root, later);
  EXPECT_EQ(kq_tree_find(kq_tree_root_slot(tree), t), shallow);
  EXPECT_EQ(kq_tree_find(kq_tree_root_slot(tree), r), tree->root);
  // The new template belongs to the fixture and is in no node, so the search runs through the
  // whole tree and gives null.
  EXPECT_EQ(kq_tree_find(kq_tree_root_slot(tree), NewTemplate('Z')), nullptr);
  EXPECT_EQ(kq_tree_count(tree), 5u);
  kq_tree_release(tree);
}

TEST_F(TemplateGraphTest, RerootingInvertsThePathAndKeepsSideBranches) {
  // R -> P (tp) -> N (tn), and a side child S of P (ts).
  kq_tree* tree = kq_tree_create();
  ASSERT_NE(tree, nullptr);
  kq_transform* tp = NewTransform(100, 0, 1 << 21);
  kq_transform* tn = NewTransform(0, 50, 1 << 20);
  kq_transform* ts = NewTransform(7, 7, 0);
  tree->root = kq_tree_node_create(NewTemplate('R'), tree, nullptr);
  kq_tree_node* p = kq_tree_node_create(NewTemplate('P'), tree, tp);
  kq_tree_node* n = kq_tree_node_create(NewTemplate('N'), tree, tn);
  kq_tree_node* s = kq_tree_node_create(NewTemplate('S'), tree, ts);
  kq_tree_node* r = tree->root;
  kq_tree_node_append_child(r, p);
  kq_tree_node_append_child(p, n);
  kq_tree_node_append_child(p, s);

  ASSERT_EQ(kq_tree_reroot(kq_tree_root_slot(tree), r), KQ_STATUS_OK);
  EXPECT_EQ(tree->root, r) << "re-rooting at the root changes nothing";
  EXPECT_EQ(r->child_count, 1u);

  // The path R, P, N turns into N, P, R. Each link keeps its place but changes direction, so P
  // takes the inverse of tn and R the inverse of tp. S is not on the path and keeps ts.
  ASSERT_EQ(kq_tree_reroot(kq_tree_root_slot(tree), n), KQ_STATUS_OK);
  EXPECT_EQ(tree->root, n);
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(PoseOf(n->item->transform), kIdentity);
  ASSERT_EQ(n->child_count, 1u);
  EXPECT_EQ(n->first_child, p);
  TransformPtr inv_n(kq_transform_inverse(tn));
  TransformPtr inv_p(kq_transform_inverse(tp));
  EXPECT_EQ(PoseOf(p->item->transform), PoseOf(inv_n.get()));
  ASSERT_EQ(p->child_count, 2u);
  // P loses N, its former first child, and gets R appended at the end, which leaves S and then R.
  EXPECT_EQ(p->first_child, s) << "the side branch stays first";
  EXPECT_EQ(p->last_child, r);
  EXPECT_EQ(PoseOf(s->item->transform), PoseOf(ts));
  EXPECT_EQ(PoseOf(r->item->transform), PoseOf(inv_p.get()));
  EXPECT_EQ(r->child_count, 0u);
  EXPECT_EQ(kq_tree_count(tree), 4u);
  kq_tree_release(tree);
}

TEST_F(TemplateGraphTest, AFailedRerootLeavesTheTreeAsItWas) {
  kq_tree* tree = kq_tree_create();
  ASSERT_NE(tree, nullptr);
  tree->root = kq_tree_node_create(NewTemplate('R'), tree, nullptr);
  // The tree holds the only reference to each transform, so that every re-root gives back
  // as many blocks as it takes.
  TransformPtr placement(kq_transform_create_raw(9, 9, 9));
  kq_tree_node* child = kq_tree_node_create(NewTemplate('C'), tree, placement.get());
  placement.reset();
  kq_tree_node_append_child(tree->root, child);
  kq_tree_node* old_root = tree->root;
  ForEachAllocationFailure([&] {
    // Aims at whichever node is not the root now. After a success the root has changed, and a
    // fixed target would make later passes re-root at the root, which changes nothing.
    kq_status status = kq_tree_reroot(kq_tree_root_slot(tree), tree->root == old_root ? child : old_root);
    if (status != KQ_STATUS_OK) {
      EXPECT_EQ(status, KQ_STATUS_OUT_OF_MEMORY);
      // A failed attempt must leave a whole tree: both nodes counted, a root without a parent, and
      // one child below it.
      EXPECT_EQ(kq_tree_count(tree), 2u);
      EXPECT_EQ(tree->root->parent, nullptr);
      EXPECT_EQ(tree->root->child_count, 1u);
    }
  });
  kq_tree_release(tree);
}

// The default limit of 100 is far above the four nodes walked here, so a walk stops early only
// when a test lowers stop_after and sets a non-zero answer.
struct WalkLog {
  std::vector<uint8_t> names;
  std::vector<Pose> poses;
  size_t stop_after = 100;
  int answer = 0;
};

// Stores the pose by value, so the log does not depend on acc after the callback returns. A return
// of 0 lets the walk go on; any other value ends it and becomes the walk's result.
int Record(kq_tree_node**, kq_tree_node* node, kq_transform* acc, void* context) {
  auto* log = static_cast<WalkLog*>(context);
  log->names.push_back(BytesOf(node->item->templ)[0]);
  log->poses.push_back(PoseOf(acc));
  return log->names.size() >= log->stop_after ? log->answer : 0;
}

TEST_F(TemplateGraphTest, WalkAccumulatesTransformsBreadthFirst) {
  kq_template* a = NewTemplate('A');
  kq_template* b = NewTemplate('B');
  kq_template* c = NewTemplate('C');
  kq_template* d = NewTemplate('D');
  kq_transform* ab = NewTransform(256, 0, 1 << 22);
  kq_transform* bc = NewTransform(0, 512, 0);
  kq_transform* ad = NewTransform(-256, 0, 0);
  AddEdge(a, b, 900, ab);
  AddEdge(b, c, 800, bc);
  AddEdge(a, d, 700, ad);
  ASSERT_EQ(kq_forest_build(&edges_, &forest_), KQ_STATUS_OK);
  WalkLog log;
  EXPECT_EQ(kq_tree_walk(&Tree(0)->root, Record, &log), 0);
  // Breadth first puts D, at depth 1, before C, at depth 2, although C's edge scores higher.
  EXPECT_EQ(log.names, (std::vector<uint8_t>{'A', 'B', 'D', 'C'}));
  // C's accumulated transform is its own link composed with that of its parent B, in this argument
  // order.
  TransformPtr c_acc(kq_transform_compose(bc, ab));
  ASSERT_EQ(log.poses.size(), 4u);
  EXPECT_EQ(log.poses[0], kIdentity);
  EXPECT_EQ(log.poses[1], PoseOf(ab));
  EXPECT_EQ(log.poses[2], PoseOf(ad));
  EXPECT_EQ(log.poses[3], PoseOf(c_acc.get()));

  WalkLog stopping;
  // The second callback returns 7, so the walk ends after A and B and passes the 7 on.
  stopping.stop_after = 2;
  stopping.answer = 7;
  EXPECT_EQ(kq_tree_walk(&Tree(0)->root, Record, &stopping), 7);
  EXPECT_EQ(stopping.names.size(), 2u);

  ForEachAllocationFailure([&] {
    WalkLog any;
    int answer = kq_tree_walk(&Tree(0)->root, Record, &any);
    EXPECT_TRUE(answer == 0 || answer == KQ_STATUS_OUT_OF_MEMORY) << answer;
    // A walk that reports 0 must have visited all four nodes; an allocation failure may not cut it
    // short unnoticed.
    if (answer == 0) {
      EXPECT_EQ(any.names.size(), 4u);
    }
  });
}

TEST_F(TemplateGraphTest, ForestSortBySizeIsStable) {
  // Sizes 2, 5, 2, 5 in creation order.
  const int sizes[] = {2, 5, 2, 5};
  std::vector<kq_tree*> made;
  for (int size : sizes) {
    kq_template* root = NewTemplate(static_cast<uint8_t>(size));
    // A size of 5 makes a root with four children, and a size of 2 a root with one. All scores are
    // 100, so insertion order decides and the trees appear in the order of sizes. Every template
    // is a new object, so no two trees join.
    for (int i = 1; i < size; ++i) AddEdge(root, NewTemplate(0), 100, NewTransform(0, 0, 0));
  }
  ASSERT_EQ(kq_forest_build(&edges_, &forest_), KQ_STATUS_OK);
  ASSERT_EQ(forest_.count, 4u);
  // The tree pointers are noted before the sort, so the checks after it follow the same trees to
  // their new places.
  for (uint32_t i = 0; i < 4; ++i) made.push_back(Tree(i));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kq_tree_count(made[i]), static_cast<uint32_t>(sizes[i]));
  kq_forest_sort_by_size(&forest_);
  // Larger trees come first, and equal sizes keep their earlier order: 1 before 3, then 0 before
  // 2.
  EXPECT_EQ(Tree(0), made[1]);
  EXPECT_EQ(Tree(1), made[3]);
  EXPECT_EQ(Tree(2), made[0]);
  EXPECT_EQ(Tree(3), made[2]);
  // The sort must also leave the tail and the outer ends of the links correct.
  EXPECT_EQ(forest_.tail->tree, made[2]);
  EXPECT_EQ(forest_.head->previous, nullptr);
  EXPECT_EQ(forest_.tail->next, nullptr);
}

TEST_F(TemplateGraphTest, EdgesReverseAndReportValidity) {
  kq_template* a = NewTemplate('A');
  kq_template* b = NewTemplate('B');
  kq_transform* t = NewTransform(120, -40, 5 << 20);
  // Only the exact value 1 counts as valid. 0x101 has 1 in its low byte and still reads as
  // invalid, so the whole value matters.
  for (uint32_t valid : {0u, 1u, 2u, 0x101u}) {
    kq_edge* e = kq_edge_create(a, b, 0x1234, valid, t);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(kq_edge_is_valid(e), valid == 1 ? 1u : 0u) << valid;
    kq_edge* r = kq_edge_reverse(e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kq_edge_from(r), b);
    EXPECT_EQ(kq_edge_to(r), a);
    EXPECT_EQ(r->score, 0x1234u);
    // The reversed edge carries the raw value over, for example 2 or 0x101, and does not reduce it
    // to 0 or 1.
    EXPECT_EQ(r->valid, valid);
    TransformPtr inverse(kq_transform_inverse(t));
    EXPECT_EQ(PoseOf(kq_edge_transform(r)), PoseOf(inverse.get()));
    kq_edge_release(r);
    kq_edge_release(e);
  }
}

TEST_F(TemplateGraphTest, RootItemsAndItemTransforms) {
  kq_tree* tree = kq_tree_create();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(kq_tree_count(tree), 0u);
  EXPECT_EQ(kq_tree_root_item(tree), nullptr);
  kq_tree_item* item = kq_tree_item_create(NewTemplate('I'), tree, nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(PoseOf(item->transform), kIdentity) << "the identity is made for none";
  kq_tree_item_set_transform(item, NewTransform(3, 4, 5));
  EXPECT_EQ(PoseOf(item->transform), (Pose{3, 4, 5}));
  ASSERT_EQ(kq_tree_set_root_item(tree, item), KQ_STATUS_OK);
  EXPECT_EQ(kq_tree_root_item(tree), item);
  // One reference is the test's own and the other the tree's. Setting a null root item gives up
  // the tree's, which leaves 1 and an empty tree.
  EXPECT_EQ(item->refcount, 2);
  ASSERT_EQ(kq_tree_set_root_item(tree, nullptr), KQ_STATUS_OK);
  EXPECT_EQ(item->refcount, 1);
  EXPECT_EQ(kq_tree_count(tree), 0u);
  kq_tree_item_release(item);
  kq_tree_release(tree);
}

TEST_F(TemplateGraphTest, BuildSurvivesEachAllocationFailure) {
  kq_template* t[6];
  for (int i = 0; i < 6; ++i) t[i] = NewTemplate(static_cast<uint8_t>(i));
  // In score order, the first three edges start the trees {0,1}, {3,2} and {4,5}. The edge (1,2)
  // joins the first two, (5,0) joins the third, and (2,4) closes a cycle and is skipped. The
  // failures thus reach both creating and merging trees.
  AddEdge(t[0], t[1], 900, NewTransform(1, 0, 0));
  AddEdge(t[3], t[2], 850, NewTransform(0, 1, 0));
  AddEdge(t[4], t[5], 800, NewTransform(2, 2, 1 << 20));
  AddEdge(t[1], t[2], 700, NewTransform(3, 0, 0));
  AddEdge(t[5], t[0], 600, NewTransform(0, 3, 0));
  AddEdge(t[2], t[4], 500, NewTransform(4, 4, 0));
  ForEachAllocationFailure([&] {
    // Each pass starts from an empty forest of its own, while the edge list is shared and must
    // stay unchanged for the next pass.
    kq_forest forest = {nullptr, nullptr, 0};
    kq_status status = kq_forest_build(&edges_, &forest);
    if (status == KQ_STATUS_OK) {
      EXPECT_EQ(forest.count, 1u);
      EXPECT_EQ(kq_tree_count(forest.head->tree), 6u);
    } else {
      EXPECT_EQ(status, KQ_STATUS_OUT_OF_MEMORY);
      uint32_t nodes = 0;
      for (kq_forest_link* l = forest.head; l != nullptr; l = l->next) nodes += kq_tree_count(l->tree);
      // A failed build may leave part of the forest behind, but never more nodes than templates.
      // The forest is freed after either outcome.
      EXPECT_LE(nodes, 6u);
    }
    kq_forest_free(&forest);
  });
}

}  // namespace
}  // namespace matcher_testing
