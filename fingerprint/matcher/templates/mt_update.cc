// The dynamic update of a multi-template: the append, fast and linked paths, and the
// re-establishing step that clusters candidates by their links.
#include "fingerprint/matcher/templates/mt_update.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/card_record.h"
#include "fingerprint/matcher/extract/composite.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

constexpr uint32_t kMaxResults = 8;
// The point list is allocated from KQ_MT_GRID_POINTS but filled by a loop of kGrid x kGrid, so the
// two have to change together: 5 x 5 = 25.
constexpr uint32_t kGrid = 5;

// Candidates of one call, freed together.
class CandidateSet {
 public:
  // Frees whatever was added so far, so a caller can return in the middle of loading without any
  // cleanup of its own.
  ~CandidateSet() {
    for (uint32_t i = 0; i < count_; ++i) kq_mt_candidate_free(items_[i]);
    kq_free(items_);
  }
  // Call it once, before the first Add. A request for 0 still allocates one slot, so a null result
  // means out of memory and not an empty set.
  bool Reserve(uint32_t n) {
    items_ = static_cast<kq_mt_candidate**>(kq_calloc(n == 0 ? 1 : n, sizeof(kq_mt_candidate*)));
    return items_ != nullptr;
  }
  // Takes over the candidate. There is no bounds check: the number given to Reserve has to cover
  // every Add.
  void Add(kq_mt_candidate* c) { items_[count_++] = c; }
  kq_mt_candidate** items() { return items_; }
  uint32_t count() const { return count_; }

 private:
  kq_mt_candidate** items_ = nullptr;
  uint32_t count_ = 0;
};

// Loads the stored entries and wraps the newcomers. group_of_stored/newcomer give each
// candidate's group; the mode is the newcomers' update mark.
kq_status LoadCandidates(kq_mt_manager* manager, kq_template* const* newcomers, uint32_t count,
                         uint32_t mode, bool fast_mode_4, uint8_t default_group, CandidateSet* set) {
  const uint32_t stored = kq_multitemplate_get_count(manager->mt);
  // Stored entries come first and newcomers after them; the set keeps that order through pruning
  // and write-back.
  if (!set->Reserve(stored + count)) return KQ_STATUS_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < stored; ++i) {
    kq_mt_candidate* c = kq_mt_candidate_load(manager->mt, i);
    if (c == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    c->group = default_group;
    // In fast mode 4 the preferred entry joins the newcomers in group 1, while the other stored
    // entries keep the default group. An id of 0 or below counts as no preference.
    if (fast_mode_4 && manager->preferred_entry_id > 0 && c->id == manager->preferred_entry_id) c->group = 1;
    set->Add(c);
  }
  for (uint32_t i = 0; i < count; ++i) {
    // A null array is accepted as long as count is 0, since the check sits inside the loop. An
    // error here leaves the candidates loaded so far to the set's destructor.
    if (newcomers == nullptr || newcomers[i] == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
    kq_mt_candidate* c = kq_mt_candidate_create(newcomers[i]);
    if (c == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    c->group = fast_mode_4 ? 1 : default_group;
    c->update_mark = mode;
    set->Add(c);
  }
  return KQ_STATUS_OK;
}

// Adds newcomers in the order given until the template limit, the size limit or an error stops it.
// Nothing stored is displaced to make room, and no candidates, clusters or pruning are involved.
kq_status AppendPath(kq_mt_manager* manager, kq_template* const* newcomers, uint32_t count,
                     uint32_t* out_result) {
  kq_multitemplate* mt = manager->mt;
  const uint32_t stored = kq_multitemplate_get_count(mt);
  // The entry count to reach: with 3 stored, 4 newcomers and a maximum of 5, room is 5 and the
  // loop adds two.
  const uint32_t room = std::min<uint32_t>(manager->max_templates, stored + count);
  kq_status status = KQ_STATUS_OK;
  // Testing room > stored first keeps the unsigned subtraction from wrapping when the
  // multi-template already holds more than max_templates.
  for (uint32_t i = 0; room > stored && i < room - stored; ++i) {
    if (newcomers == nullptr || newcomers[i] == nullptr) {
      status = KQ_STATUS_INVALID_ARGUMENT;
      break;
    }
    int32_t id = 0;
    status = kq_multitemplate_add_auto(mt, newcomers[i], &id);
    if (status != KQ_STATUS_OK) break;
    // The packed size is only known once the entry is in, so it is added, measured and taken out
    // again if too large. The loop then ends with an OK status, and later newcomers are not tried
    // even if they are smaller.
    if (manager->max_size != 0 && kq_multitemplate_packed_size(mt) > manager->max_size) {
      kq_multitemplate_remove(mt, id);
      break;
    }
    if (out_result != nullptr) *out_result = 1;
  }
  // Empty at this point means that no newcomer could stay. This answer and the size answer below
  // take precedence over a status left by the loop.
  if (kq_multitemplate_get_count(mt) == 0) return KQ_STATUS_LIMIT_REACHED;
  // The loop undoes its own oversized additions, so this catches a multi-template that was over
  // the size limit before the call.
  if (manager->max_size != 0 && kq_multitemplate_packed_size(mt) > manager->max_size) {
    return KQ_STATUS_LIMIT_REACHED;
  }
  return status;
}

// Decides by pruning alone, without comparing templates: all candidates go into at most two
// groups, the prune loop settles which of them stay, and the write-back carries that into the
// multi-template.
kq_status FastPath(kq_mt_manager* manager, kq_template* const* newcomers, uint32_t count, uint32_t mode,
                   uint32_t update_flags, uint32_t* out_result) {
  const bool fast_mode_4 = manager->fast_mode == 4;
  // With nothing stored, there is nothing to update, so the newcomers go in without an update
  // mark.
  if (kq_multitemplate_get_count(manager->mt) == 0) mode = 0;
  CandidateSet set;
  kq_status status = LoadCandidates(manager, newcomers, count, mode, fast_mode_4, 0, &set);
  if (status != KQ_STATUS_OK) return status;
  // The prune loop indexes this table by group number, so row 0 and row 1 must stay in this order.
  // Outside fast mode 4 every candidate is in group 0 and row 1 keeps a count of 0.
  kq_mt_group_count groups[2] = {{0, 0}, {1, 0}};
  for (uint32_t i = 0; i < set.count(); ++i) groups[set.items()[i]->group == 1 ? 1 : 0].count += 1;
  status = kq_mt_prune(manager, groups, 2, set.items(), set.count());
  if (status == KQ_STATUS_OK) {
    status = kq_mt_write_back(manager->mt, set.items(), set.count(), update_flags, out_result);
  }
  return status;
}

// The N x N matrix of one linked update; every edge is released with it.
class EdgeMatrix {
 public:
  ~EdgeMatrix() {
    // A failed Allocate leaves n_ set but cells_ null, hence the test of cells_ before any cell is
    // touched.
    for (uint32_t i = 0; cells_ != nullptr && i < n_ * n_; ++i) kq_edge_release(cells_[i]);
    kq_free(cells_);
  }
  bool Allocate(uint32_t n) {
    n_ = n;
    cells_ = static_cast<kq_edge**>(kq_calloc(static_cast<size_t>(n) * n, sizeof(kq_edge*)));
    return cells_ != nullptr;
  }
  // Takes over the caller's reference to the edge and releases the one the cell held, so a second
  // result for the same pair replaces the first.
  void Set(uint32_t row, uint32_t column, kq_edge* edge) {
    kq_edge*& cell = cells_[static_cast<size_t>(row) * n_ + column];
    kq_edge_release(cell);
    cell = edge;
  }
  kq_edge* const* cells() const { return cells_; }

 private:
  kq_edge** cells_ = nullptr;
  uint32_t n_ = 0;
};

// Fills row i from the stored positions, with no comparison. Only columns after i are written, so
// each pair of positioned entries is linked once. Stored entries without a position are skipped
// here and get their links from LinkByComparison on their own row.
kq_status LinkStored(kq_mt_candidate** c, uint32_t n, uint32_t i, EdgeMatrix* matrix) {
  for (uint32_t j = i + 1; j < n; ++j) {
    if (c[j]->kind != KQ_MT_KIND_STORED || c[j]->stored_position == nullptr) continue;
    kq_edge* edge = nullptr;
    if (c[i]->stored_cluster == c[j]->stored_cluster) {
      // A link maps A's frame onto B's, and a stored position maps its template's frame into
      // the cluster's: from i's frame into the cluster, then out into j's. (The position of j
      // after the inverse of i's would turn the pair's placement round at every update.)
      kq_transform* into_j = kq_transform_inverse(c[j]->stored_position);
      if (into_j == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
      // The right-hand transform applies first. With shifts only, i placed at x = 30 and j at x =
      // 10, a point at x = 5 in i lies at 35 in the cluster and at 25 in j.
      kq_transform* t = kq_transform_compose(into_j, c[i]->stored_position);
      kq_transform_release(into_j);
      if (t == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
      edge = kq_edge_create(c[i]->templ, c[j]->templ, 0xFFFF, 1, t);
      kq_transform_release(t);
    } else {
      // Entries of different clusters have no known placement to each other, so their edge carries
      // score 0, decision 0 and an identity transform.
      kq_transform* identity = kq_transform_create_raw(0, 0, 0);
      if (identity == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
      edge = kq_edge_create(c[i]->templ, c[j]->templ, 0, 0, identity);
      kq_transform_release(identity);
    }
    if (edge == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    matrix->Set(i, j, edge);
  }
  return KQ_STATUS_OK;
}

// Searches all the candidates for matches with candidate i and turns the results into edges of row
// i. When two candidates are both searched this way, their pair can have an edge in either row.
kq_status LinkByComparison(kq_mt_candidate** c, kq_template** templates, uint32_t n, uint32_t i,
                           const kq_extractor_chain* chain, kq_properties* properties, uint32_t far_level,
                           kq_score_model_list models, EdgeMatrix* matrix) {
  // At most one result per other candidate, capped by the results array: 4 candidates ask for 3,
  // 20 ask for 8. A lone candidate asks for none and gets no edge. The cast needs n to be at most
  // 255, which LinkedPath checks.
  uint8_t wanted = static_cast<uint8_t>(std::min<uint32_t>(n - 1, kMaxResults));
  if (wanted == 0) return KQ_STATUS_OK;
  kq_match_result results[kMaxResults] = {};
  kq_status status = kq_match_search(templates, static_cast<uint8_t>(n), chain, properties, c[i]->templ,
                                     far_level, &wanted, results, models);
  // The search also reports through wanted how many results it filled; the cap keeps the reads
  // below inside the array.
  const uint32_t found = std::min<uint32_t>(wanted, kMaxResults);
  for (uint32_t r = 0; r < found && status == KQ_STATUS_OK; ++r) {
    const kq_match_result& m = results[r];
    // A template's match with itself is no link between two templates.
    if (m.index >= n || m.index == i) continue;
    // Here the found template is A and candidate i is B, the reverse of LinkStored, although the
    // cell is still row i, column m.index. The transform has to be read in that direction.
    kq_edge* edge = kq_edge_create(templates[m.index], c[i]->templ, m.score, m.decision == 1 ? 1 : 0,
                                   m.transform);
    if (edge == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
      break;
    }
    matrix->Set(i, m.index, edge);
  }
  // Runs after an error too, and covers the skipped results as well, because each found result
  // holds a transform reference.
  for (uint32_t r = 0; r < found; ++r) kq_transform_release(results[r].transform);
  return status;
}

// Builds the edge matrix and hands it to kq_mt_reestablish for clustering, pruning and write-back.
// Stored entries with a known position reuse it; newcomers and stored entries without one are
// compared against the whole set.
kq_status LinkedPath(kq_mt_manager* manager, const kq_extractor_chain* chain, kq_template* const* newcomers,
                     uint32_t count, kq_properties* properties, uint32_t mode, uint32_t update_flags,
                     uint32_t* out_result, kq_score_model_list models) {
  if (kq_multitemplate_get_count(manager->mt) == 0) mode = 0;
  CandidateSet set;
  // KQ_MT_NO_GROUP marks every candidate as unplaced. kq_mt_reestablish relies on it to find those
  // that ended up in no tree.
  kq_status status = LoadCandidates(manager, newcomers, count, mode, false, KQ_MT_NO_GROUP, &set);
  if (status != KQ_STATUS_OK) return status;
  const uint32_t n = set.count();
  if (n == 0) return KQ_STATUS_INVALID_ARGUMENT;
  if (n > 255) return KQ_STATUS_NOT_SUPPORTED;  // the match search takes an 8-bit count
  const uint32_t far_level = (update_flags & 1u) != 0 ? 15 : 12;
  // Declared after the set, so it is destroyed first: the edges are released before the candidates
  // whose templates they join.
  EdgeMatrix matrix;
  kq_template** templates = static_cast<kq_template**>(kq_calloc(n, sizeof(kq_template*)));
  if (templates == nullptr || !matrix.Allocate(n)) {
    kq_free(templates);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  kq_mt_candidate** c = set.items();
  for (uint32_t i = 0; i < n; ++i) templates[i] = c[i]->templ;
  for (uint32_t i = 0; i < n && status == KQ_STATUS_OK; ++i) {
    if (c[i]->kind == KQ_MT_KIND_STORED && c[i]->stored_position != nullptr) {
      status = LinkStored(c, n, i, &matrix);
    } else {
      status = LinkByComparison(c, templates, n, i, chain, properties, far_level, models, &matrix);
    }
  }
  if (status == KQ_STATUS_OK) {
    status = kq_mt_reestablish(manager, matrix.cells(), c, n, update_flags, out_result);
  }
  kq_free(templates);
  return status;
}

// What PlaceCandidate needs for one tree. The walk's callback can only answer with an int, so the
// real error travels in status.
struct PlacementContext {
  kq_mt_candidate** candidates;
  uint32_t count;
  uint8_t group;
  kq_status status;
};

// Called for each node of a tree, it finds the candidate by template pointer, not by content, and
// gives it the tree's group and the inverse of the accumulated transform. A node without a
// matching candidate is passed over.
int PlaceCandidate(kq_tree_node**, kq_tree_node* node, kq_transform* acc, void* context) {
  auto* ctx = static_cast<PlacementContext*>(context);
  for (uint32_t i = 0; i < ctx->count; ++i) {
    kq_mt_candidate* c = ctx->candidates[i];
    if (c->templ != node->item->templ) continue;
    kq_transform* inverse = kq_transform_inverse(acc);
    if (inverse == nullptr) {
      ctx->status = KQ_STATUS_OUT_OF_MEMORY;
      return 1;
    }
    // The inverse is created before the old transform goes, so a failed allocation leaves the
    // candidate as it was.
    kq_transform_release(c->cluster_transform);
    c->cluster_transform = inverse;
    c->group = ctx->group;
    break;
  }
  return 0;
}

// Chooses the reader by template type. Formats with has_minutiae set to false succeed without
// touching the record, and an unlisted type fails, which ends the whole linked update.
kq_status ReadRecord(const kq_template* t, kq_minutiae_record* record, bool* has_minutiae) {
  *has_minutiae = true;
  switch (t->type) {
    case 1: return kq_fmr_read_iso(t->data, t->size, record) == 0 ? KQ_STATUS_OK : KQ_STATUS_FAILED;
    case 3: return kq_fmr_read_ansi(t->data, t->size, record) == 0 ? KQ_STATUS_OK : KQ_STATUS_FAILED;
    case 2:
      (void)kq_card_to_record(t->data, t->size, record);  // its result is not consulted
      return KQ_STATUS_OK;
    case 67:
    case 78:
      return kq_composite_to_record_entry(t->data, t->size, record) == 0 ? KQ_STATUS_OK : KQ_STATUS_FAILED;
    case 72: return kq_composite_to_record(t->data, t->size, record) == 0 ? KQ_STATUS_OK : KQ_STATUS_FAILED;
    // A container is not read itself: its part of type 67 is looked up and goes through the same
    // reader as a bare template of that type. Without such a part the read fails.
    case 84: {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      if (kq_container_find(t, 67, &data, &length) != KQ_STATUS_OK) return KQ_STATUS_FAILED;
      return kq_composite_to_record_entry(data, length, record) == 0 ? KQ_STATUS_OK : KQ_STATUS_FAILED;
    }
    case 66:
    case 68:
    case 79:
      *has_minutiae = false;
      return KQ_STATUS_OK;
    default: return KQ_STATUS_FAILED;
  }
}

// Maps the points into the cluster frame (500 dpi pixels, angle byte). The cluster transform
// takes the template's frame into the cluster's (it is the inverse of the accumulated link
// transform, which maps the root's frame onto the node's), so the points go through the
// transform itself: its inverse would put them about twice the placement away. The turn is
// clockwise on the image (rows run down) and minutiae angles count with y up, so A comes off.
void MapIntoCluster(const kq_transform* cluster, kq_mt_point* points, uint32_t count) {
  if (cluster == nullptr) return;
  int16_t x0 = 0;
  int16_t y0 = 0;
  uint8_t a = 0;
  kq_transform_get(cluster, &x0, &y0, &a, 500);
  if (x0 == 0 && y0 == 0 && a == 0) return;
  const int64_t s = kq_sin_byte_q14(a);
  const int64_t c = kq_cos_byte_q14(a);
  for (uint32_t i = 0; i < count; ++i) {
    // Both coordinates are copied first, since the new y still needs the old x.
    const int64_t x = points[i].x;
    const int64_t y = points[i].y;
    // Sine and cosine are scaled by 16384, hence the shift by 14. For a quarter turn (a = 64) with
    // x0 = 100 and y0 = 50, the point (10, 0) becomes (100, 60).
    points[i].x = static_cast<int16_t>(((x * c - y * s) >> 14) + x0);
    points[i].y = static_cast<int16_t>(((x * s + y * c) >> 14) + y0);
    // The cast wraps the angle within a byte: 10 - 64 gives 202.
    points[i].angle = static_cast<uint8_t>(points[i].angle - a);
  }
}

}  // namespace

// Returns the template's minutiae followed by a 5 x 5 grid over its image, in the template's own
// frame. The caller owns the array and frees it with kq_free; on failure after the argument check
// the outputs are null and 0.
kq_status kq_mt_point_list(const kq_template* templ, kq_mt_point** out_points, uint8_t* out_count) {
  if (templ == nullptr || out_points == nullptr || out_count == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out_points = nullptr;
  *out_count = 0;
  kq_minutiae_record* record = static_cast<kq_minutiae_record*>(kq_calloc(1, sizeof(kq_minutiae_record)));
  if (record == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  bool has_minutiae = true;
  kq_status status = ReadRecord(templ, record, &has_minutiae);
  if (status != KQ_STATUS_OK) {
    kq_free(record);
    return status;
  }
  // Minutiae beyond the cap are left out from the end of the list: 300 become 230, and with the
  // grid 255, the most an 8-bit count can hold. 40 become 65.
  const uint32_t minutiae = has_minutiae ? std::min<uint32_t>(record->count, KQ_MT_MAX_MINUTIAE_POINTS) : 0;
  const uint32_t total = minutiae + KQ_MT_GRID_POINTS;
  kq_mt_point* points = static_cast<kq_mt_point*>(kq_calloc(total, sizeof(kq_mt_point)));
  if (points == nullptr) {
    kq_free(record);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  for (uint32_t i = 0; i < minutiae; ++i) {
    points[i] = kq_mt_point{record->minutiae[i].y, record->minutiae[i].x, record->minutiae[i].angle};
  }
  uint32_t at = minutiae;
  for (uint32_t j = 0; j < kGrid; ++j) {
    for (uint32_t i = 0; i < kGrid; ++i) {
      // Dividing by 4 puts the five steps on both borders: a height of 400 gives rows 0, 100, 200,
      // 300 and 400. A format without minutiae leaves the zeroed record as it is, so its grid
      // points all lie at (0, 0).
      points[at++] = kq_mt_point{static_cast<int16_t>(record->image_height * i / 4),
                                 static_cast<int16_t>(record->image_width * j / 4), 0};
    }
  }
  kq_free(record);
  *out_points = points;
  *out_count = static_cast<uint8_t>(total);
  return KQ_STATUS_OK;
}

// Turns links into clusters: valid edges build a forest, each tree becomes a group with its root's
// frame as the common frame, and the points are mapped into that frame before pruning. Candidates
// must arrive with group KQ_MT_NO_GROUP, because any other value left on an unplaced candidate
// would be used as an index into the group table.
kq_status kq_mt_reestablish(kq_mt_manager* manager, kq_edge* const* matrix, kq_mt_candidate** candidates,
                            uint32_t count, uint32_t update_flags, uint32_t* out_result) {
  if (manager == nullptr || (count != 0 && (candidates == nullptr || matrix == nullptr))) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  kq_edge_list edges = {nullptr, nullptr, 0};
  kq_forest forest = {nullptr, nullptr, 0};
  kq_mt_group_count* groups = nullptr;
  kq_status status = KQ_STATUS_OK;
  for (size_t k = 0; k < static_cast<size_t>(count) * count && status == KQ_STATUS_OK; ++k) {
    if (matrix[k] != nullptr && kq_edge_is_valid(matrix[k])) status = kq_edge_list_insert(matrix[k], &edges);
  }
  if (status == KQ_STATUS_OK) status = kq_forest_build(&edges, &forest);
  uint32_t group = 0;
  // Trees are numbered from 0 in list order, and group goes on counting below for the candidates
  // that belong to no tree.
  for (kq_forest_link* l = forest.head; l != nullptr && status == KQ_STATUS_OK; l = l->next, ++group) {
    PlacementContext ctx = {candidates, count, static_cast<uint8_t>(group), KQ_STATUS_OK};
    int answer = kq_tree_walk(&l->tree->root, PlaceCandidate, &ctx);
    status = ctx.status != KQ_STATUS_OK ? ctx.status : static_cast<kq_status>(answer);
  }
  // An unlinked candidate becomes a cluster of its own with itself as the frame. With 5
  // candidates, 3 of them in two trees, the loose ones get groups 2 and 3.
  for (uint32_t i = 0; i < count && status == KQ_STATUS_OK; ++i) {
    kq_mt_candidate* c = candidates[i];
    if (c->group != KQ_MT_NO_GROUP) continue;
    kq_transform* identity = kq_transform_create_raw(0, 0, 0);
    if (identity == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
      break;
    }
    kq_transform_release(c->cluster_transform);
    c->cluster_transform = identity;
    c->group = static_cast<uint8_t>(group++);
  }
  // At most 255 groups means ids 0 to 254, so no id equals KQ_MT_NO_GROUP. The narrowing casts
  // above can only wrap in cases refused here, before any group is used as an index.
  if (status == KQ_STATUS_OK && group > 255) status = KQ_STATUS_NOT_SUPPORTED;
  if (status == KQ_STATUS_OK && group > 0) {
    groups = static_cast<kq_mt_group_count*>(kq_calloc(group, sizeof(kq_mt_group_count)));
    if (groups == nullptr) status = KQ_STATUS_OUT_OF_MEMORY;
  }
  for (uint32_t g = 0; g < group && groups != nullptr; ++g) groups[g].id = static_cast<uint8_t>(g);
  // The table exists only if every step so far succeeded, so its pointer stands in for the status
  // check in these two loops.
  for (uint32_t i = 0; i < count && groups != nullptr; ++i) groups[candidates[i]->group].count += 1;
  // Has to follow the placement, since the points are mapped with the cluster transform set above.
  // The old pointer is cleared at once so that an error cannot leave freed memory for
  // kq_mt_candidate_free.
  for (uint32_t i = 0; i < count && status == KQ_STATUS_OK; ++i) {
    kq_mt_candidate* c = candidates[i];
    kq_free(c->points);
    c->points = nullptr;
    c->point_count = 0;
    status = kq_mt_point_list(c->templ, &c->points, &c->point_count);
    if (status == KQ_STATUS_OK) MapIntoCluster(c->cluster_transform, c->points, c->point_count);
  }
  // The prune loop sets the states that the write-back acts on, so the order is fixed, and an
  // earlier error skips both.
  if (status == KQ_STATUS_OK) status = kq_mt_prune(manager, groups, group, candidates, count);
  if (status == KQ_STATUS_OK) status = kq_mt_write_back(manager->mt, candidates, count, update_flags, out_result);
  kq_free(groups);
  kq_forest_free(&forest);
  kq_edge_list_clear(&edges);
  return status;
}

kq_status kq_mt_manager_reestablish(kq_mt_manager* manager, kq_edge* const* matrix,
                                    kq_mt_candidate** candidates, uint32_t count, uint32_t update_flags,
                                    uint32_t* out_result) {
  // Stands in when the caller does not want the result, so the inner function is always given a
  // place to write.
  uint32_t local = 0;
  return kq_mt_reestablish(manager, matrix, candidates, count, update_flags,
                           out_result != nullptr ? out_result : &local);
}

// Picks the update path from the manager's configuration: legacy managers append, the coverage
// selector takes the linked path because it works on clusters and points, and any other selector
// takes the fast path.
kq_status kq_mt_update(kq_mt_manager* manager, const kq_extractor_chain* chain, kq_template* const* newcomers,
                       uint32_t count, kq_properties* properties, uint32_t update_flags, uint32_t* out_result,
                       kq_score_model_list models) {
  uint32_t mode = kq_setting_get(properties, "kq.dynupdate.mode", 0);
  const uint32_t max_quality = kq_setting_get(properties, "kq.dynupdate.maxquality", 60);
  const uint32_t max_area = kq_setting_get(properties, "kq.dynupdate.maxarea", 75);
  if (manager != nullptr) {
    // Both limits are inclusive: with the default of 60, a probe quality of 60 keeps the mode and
    // 61 sets it to 0. The newcomers are then still offered, but without an update mark.
    if (max_quality < manager->probe_quality) {
      mode = 0;
    } else if (max_area < manager->probe_area) {
      mode = 0;
    }
  }
  // Cleared before the checks, so every early return reports that nothing changed, including the
  // OK answer for a manager that does not allow updates.
  if (out_result != nullptr) *out_result = 0;
  if (manager == nullptr || manager->mt == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (manager->update_allowed == 0) return KQ_STATUS_OK;
  if (manager->legacy != 0) return AppendPath(manager, newcomers, count, out_result);
  if (manager->selector == kq_mt_select_coverage) {
    return LinkedPath(manager, chain, newcomers, count, properties, mode, update_flags, out_result, models);
  }
  return FastPath(manager, newcomers, count, mode, update_flags, out_result);
}
