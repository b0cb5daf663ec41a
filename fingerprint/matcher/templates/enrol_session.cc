// The enrolment session: relating, duplicate rejection, islands, coverage picture,
// progress and finalisation.
#include "fingerprint/matcher/templates/enrol_session.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/image/polygon.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/templates/mt_update.h"
#include "fingerprint/matcher/verify/verify_frame.h"

namespace {

// White border, in pixels, on each side of the reference image in the coverage picture, so 160 x
// 160 becomes 260 x 260.
constexpr uint32_t kMargin = 50;
// Upper bound on the matches asked of one search; it also sizes the result array in Relate.
constexpr uint32_t kMaxResults = 8;

// Does nothing without an ops table or feedback hook, so callers report without checking.
void Feedback(kq_enrol_session* s, uint32_t code, void* context) {
  if (s->ops != nullptr && s->ops->feedback != nullptr) s->ops->feedback(s->properties, code, context);
}

// The edge slot from accepted template row to column. It returns the slot itself and handles no
// references: release the old edge before storing a new one. Both indices must be below
// matrix_size, the required template count.
kq_edge*& Cell(kq_enrol_session* s, uint32_t row, uint32_t column) {
  return s->matrix[static_cast<size_t>(row) * s->matrix_size + column];
}

// Templates are matched by address, so one offered twice counts as rejected if either offer was.
bool IsRejected(const kq_enrol_session* s, const kq_template* t) {
  for (kq_enrol_template_node* n = s->all_head; n != nullptr; n = n->next) {
    if (n->templ == t && n->rejected != 0) return true;
  }
  return false;
}

bool IsEdgeEnd(const kq_enrol_session* s, const kq_template* t) {
  for (kq_edge_link* l = s->edges.head; l != nullptr; l = l->next) {
    if (l->edge->from == t || l->edge->to == t) return true;
  }
  return false;
}

// State shared between BuildReport and the walk callback; count is read back afterwards as the
// number of entries filled.
struct EntryFill {
  kq_enrol_island_entry* entries;
  uint32_t capacity;
  uint32_t count;
  int32_t columns;
  int32_t rows;
};

// The tree walk's callback: fills the next island entry (kq_enrol_island_entry) of a node.
int FillEntry(kq_tree_node**, kq_tree_node* node, kq_transform* acc, void* context) {
  auto* fill = static_cast<EntryFill*>(context);
  // Ends the walk once the array is full, which happens for trees above 255 nodes.
  if (fill->count >= fill->capacity) return 1;
  kq_enrol_island_entry& e = fill->entries[fill->count++];
  // This reference belongs to the entry and is dropped by kq_enrol_island_report_free.
  e.templ = kq_template_retain(node->item->templ);
  // The corners go round the rectangle in order, for 160 x 160: (0,0), (160,0), (160,160),
  // (0,160). The drawing code joins neighbours as edges, so the order matters.
  const int32_t corners[4][2] = {{0, 0}, {fill->columns, 0}, {fill->columns, fill->rows}, {0, fill->rows}};
  for (int k = 0; k < 4; ++k) {
    kq_transform_apply_inverse(acc, corners[k][0], corners[k][1], &e.corners[k][0], &e.corners[k][1]);
  }
  e.flags = 0;
  return 0;
}

// Builds this call's islands: the spanning forest by size, then every unlinked template
// as its own island, re-rooted at the previous call's roots.
kq_status BuildIslands(kq_enrol_session* s, kq_forest* forest) {
  kq_status status = kq_forest_build(&s->edges, forest);
  if (status != KQ_STATUS_OK) return status;
  // Sorting comes before the single templates are appended: coverage and picture use only the
  // first island, which must be the largest linked one.
  kq_forest_sort_by_size(forest);
  for (kq_enrol_template_node* n = s->all_head; n != nullptr; n = n->next) {
    if (IsEdgeEnd(s, n->templ)) continue;
    kq_tree* tree = kq_tree_create();
    if (tree == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    tree->root = kq_tree_node_create(n->templ, tree, nullptr);
    status = tree->root != nullptr ? kq_forest_append(forest, tree) : KQ_STATUS_OUT_OF_MEMORY;
    // Drops the local reference whether or not the append worked. On failure the partly built
    // forest is left for Islands to free.
    kq_tree_release(tree);
    if (status != KQ_STATUS_OK) return status;
  }
  if (s->islands != nullptr) {
    // Corners are expressed in the root's frame, so keeping the old roots keeps the picture from
    // jumping. Going from the last island to the first lets the larger one win when two have
    // joined: with old islands of 5 and 2 templates now linked, the smaller one's root is applied
    // first and the larger one's root then replaces it.
    for (kq_forest_link* old = s->islands->tail; old != nullptr; old = old->previous) {
      kq_template* root = old->tree->root != nullptr ? old->tree->root->item->templ : nullptr;
      for (kq_forest_link* l = forest->head; l != nullptr && root != nullptr; l = l->next) {
        kq_tree_node* node = kq_tree_find(&l->tree->root, root);
        if (node == nullptr) continue;
        status = kq_tree_reroot(&l->tree->root, node);
        if (status != KQ_STATUS_OK) return status;
        break;
      }
    }
  }
  return KQ_STATUS_OK;
}

kq_status BuildReport(kq_enrol_session* s, const kq_forest* forest, const kq_template* last,
                      kq_enrol_island** out_report) {
  // At least one element is allocated, so an empty forest is not mistaken for lack of memory.
  kq_enrol_island* report =
      static_cast<kq_enrol_island*>(kq_calloc(forest->count == 0 ? 1 : forest->count, sizeof(kq_enrol_island)));
  if (report == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  *out_report = report;
  uint32_t i = 0;
  for (kq_forest_link* l = forest->head; l != nullptr; l = l->next, ++i) {
    // entry_count is a single byte, hence the cap at 255.
    const uint32_t nodes = std::min<uint32_t>(kq_tree_count(l->tree), 255);
    report[i].entries = static_cast<kq_enrol_island_entry*>(kq_calloc(nodes, sizeof(kq_enrol_island_entry)));
    if (report[i].entries == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    EntryFill fill = {report[i].entries, nodes, 0, s->normalised_columns, s->normalised_rows};
    int answer = kq_tree_walk(&l->tree->root, FillEntry, &fill);
    // Stored before the error check, so that freeing a partial report drops the references taken
    // so far. Islands not yet reached stay zeroed and have nothing to free.
    report[i].entry_count = static_cast<uint8_t>(fill.count);
    if (answer == KQ_STATUS_OUT_OF_MEMORY) return KQ_STATUS_OUT_OF_MEMORY;
    for (uint32_t k = 0; k < fill.count; ++k) {
      kq_enrol_island_entry& e = report[i].entries[k];
      // Set after the walk, since the callback sees neither the offers nor the last template. A
      // duplicate just turned away ends up with both bits, value 3.
      if (IsRejected(s, e.templ)) e.flags |= 2;
      if (e.templ == last) e.flags |= 1;
    }
  }
  return KQ_STATUS_OK;
}

// Area of the convex hull around all corners of the first island, so gaps between its templates
// count as covered. Lack of memory gives 0 instead of an error; the caller's progress then simply
// does not rise.
uint32_t FirstIslandCoverage(const kq_enrol_island* report, uint32_t islands) {
  if (islands == 0 || report[0].entry_count == 0) return 0;
  const uint32_t n = report[0].entry_count * 4u;
  kq_point* points = static_cast<kq_point*>(kq_calloc(n, sizeof(kq_point)));
  if (points == nullptr) return 0;
  for (uint32_t k = 0; k < report[0].entry_count; ++k) {
    for (int c = 0; c < 4; ++c) points[k * 4 + c] = kq_point{report[0].entries[k].corners[c][0],
                                                             report[0].entries[k].corners[c][1]};
  }
  kq_polygon* hull = kq_polygon_convex_hull(points, static_cast<int32_t>(n));
  kq_free(points);
  if (hull == nullptr) return 0;
  int32_t area = kq_polygon_area(hull);
  kq_polygon_free(hull);
  return area > 0 ? static_cast<uint32_t>(area) : 0;
}

kq_status UpdatePicture(kq_enrol_session* s, const kq_enrol_island* report, uint32_t islands,
                        const kq_forest* forest) {
  if (islands == 0 || report[0].entry_count == 0) return KQ_STATUS_OK;
  const kq_enrol_island& first = report[0];
  const kq_template* root = forest->head->tree->root->item->templ;
  // The placement is recomputed when the root changes or the entry count is a multiple of 5;
  // otherwise the offsets stay, so the picture holds still between most additions. The key is only
  // compared, never dereferenced, and the offer list keeps its template alive for the whole
  // session.
  if (first.entry_count % 5 == 0 || root != s->placement_key) {
    s->placement_key = const_cast<kq_template*>(root);
    int32_t min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
    for (uint32_t k = 0; k < first.entry_count; ++k) {
      for (int c = 0; c < 4; ++c) {
        min_x = std::min<int32_t>(min_x, first.entries[k].corners[c][0]);
        max_x = std::max<int32_t>(max_x, first.entries[k].corners[c][0]);
        min_y = std::min<int32_t>(min_y, first.entries[k].corners[c][1]);
        max_y = std::max<int32_t>(max_y, first.entries[k].corners[c][1]);
      }
    }
    const int32_t width = s->reference_image->columns + 100;
    const int32_t height = s->reference_image->rows + 100;
    // Centres the island's bounding box on the canvas. With a 160 wide reference the canvas is
    // 260; a box from -40 to 160 gives 50 - (60 - 80) = 70, so it lands at 30 to 230, centred on
    // 130.
    s->offset_x = (width - s->normalised_columns) / 2 - ((min_x + max_x) / 2 - s->normalised_columns / 2);
    s->offset_y = (height - s->normalised_rows) / 2 - ((min_y + max_y) / 2 - s->normalised_rows / 2);
  }
  // The picture is redrawn from the bare reference each time, since islands can grow, join or
  // move. The old one is deleted only once the new one exists.
  kq_image* fresh = kq_enrol_picture_create(s->reference_image);
  if (fresh == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_image_delete(s->picture);
  s->picture = fresh;
  // The first pass draws the earlier templates and the second the one just offered, so that it
  // lies on top.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < first.entry_count; ++k) {
      const bool last = (first.entries[k].flags & 1) != 0;
      if (last != (pass == 1)) continue;
      kq_status status = kq_enrol_picture_draw(s, &first.entries[k]);
      if (status != KQ_STATUS_OK) return status;
    }
  }
  return KQ_STATUS_OK;
}

// Step 9 of add image: islands, report, picture and coverage.
kq_status Islands(kq_enrol_session* s, const kq_template* last, uint8_t* progress, kq_forest** out_forest,
                  uint32_t* out_coverage) {
  kq_forest* forest = static_cast<kq_forest*>(kq_calloc(1, sizeof(kq_forest)));
  if (forest == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_enrol_island* report = nullptr;
  kq_status status = BuildIslands(s, forest);
  if (status == KQ_STATUS_OK) status = BuildReport(s, forest, last, &report);
  if (status == KQ_STATUS_OK && s->reference_image != nullptr) {
    status = UpdatePicture(s, report, forest->count, forest);
    if (status == KQ_STATUS_OK && s->ops != nullptr && s->ops->coverage_picture != nullptr) {
      s->ops->coverage_picture(s->properties, s->picture);
    }
  }
  // Measured before the report hook runs, because the hook may take the report over.
  if (status == KQ_STATUS_OK && progress != nullptr) *out_coverage = FirstIslandCoverage(report, forest->count);
  bool free_report = true;
  if (status == KQ_STATUS_OK && s->ops != nullptr && s->ops->island_report != nullptr) {
    // A return of 1 leaves the report with the session, which frees it; with another value the
    // hook keeps it and must free it. After an error the hook is not called and the partial report
    // is freed here.
    free_report = s->ops->island_report(s->properties, report, forest->count) == 1;
  }
  if (free_report) kq_enrol_island_report_free(report, forest->count);
  if (status != KQ_STATUS_OK) {
    kq_forest_free(forest);
    kq_free(forest);
    return status;
  }
  *out_forest = forest;
  return KQ_STATUS_OK;
}

// kq_forest_free works on the contents; the struct comes from kq_calloc in Islands and is freed
// separately.
void FreeForest(kq_forest* forest) {
  if (forest == nullptr) return;
  kq_forest_free(forest);
  kq_free(forest);
}

// Records every offer in order, including ones rejected later. The new node becomes all_tail,
// which add image uses to mark the current offer as rejected.
kq_status AppendOffer(kq_enrol_session* s, kq_template* t) {
  kq_enrol_template_node* node = static_cast<kq_enrol_template_node*>(kq_calloc(1, sizeof(kq_enrol_template_node)));
  if (node == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  node->templ = kq_template_retain(t);
  node->previous = s->all_tail;
  if (s->all_tail != nullptr) s->all_tail->next = node; else s->all_head = node;
  s->all_tail = node;
  s->all_count += 1;
  return KQ_STATUS_OK;
}

// Relates the new template (index n) to the accepted ones. Sets *linked and *duplicate_of.
kq_status Relate(kq_enrol_session* s, kq_template* t, bool* linked, int32_t* duplicate_of) {
  const uint32_t n = s->accepted_count_value;
  // Room in the result array on the way in, number of results on the way out. With 12 accepted
  // templates at most 8 matches are requested.
  uint8_t wanted = static_cast<uint8_t>(std::min<uint32_t>(n, kMaxResults));
  // Zeroed, so a result the search never fills holds a null transform in the release loop below.
  kq_match_result results[kMaxResults] = {};
  kq_status status = kq_match_search(s->accepted, static_cast<uint8_t>(n), kq_algorithm_get_chain(s->algorithm),
                                     s->properties, t, s->far_level, &wanted, results,
                                     kq_algorithm_get_model_list(s->algorithm));
  const uint32_t found = std::min<uint32_t>(wanted, kMaxResults);
  for (uint32_t r = 0; r < found && status == KQ_STATUS_OK; ++r) {
    const kq_match_result& m = results[r];
    // Skips an index that names no accepted template, before it reaches the array or the matrix.
    if (m.index >= n) continue;
    kq_edge* edge = kq_edge_create(s->accepted[m.index], t, m.score, m.decision, m.transform);
    kq_edge* reverse = edge != nullptr ? kq_edge_reverse(edge) : nullptr;
    // Only valid edges enter the list that the islands are built from; the matrix below also keeps
    // invalid ones, and finalisation copies them with the rest.
    if (reverse == nullptr || (kq_edge_is_valid(edge) && kq_edge_list_insert(edge, &s->edges) != KQ_STATUS_OK)) {
      kq_edge_release(edge);
      kq_edge_release(reverse);
      status = KQ_STATUS_OUT_OF_MEMORY;
      break;
    }
    // Should two results name the same template, the earlier edge is released before the later one
    // replaces it. The cells then own the references from the create and reverse calls, so nothing
    // is released after storing.
    kq_edge_release(Cell(s, m.index, n));
    kq_edge_release(Cell(s, n, m.index));
    Cell(s, m.index, n) = edge;
    Cell(s, n, m.index) = reverse;
  }
  // Runs on success and failure alike, so the transforms never outlive this call.
  for (uint32_t r = 0; r < found; ++r) kq_transform_release(results[r].transform);
  if (status != KQ_STATUS_OK) return status;
  *linked = false;
  *duplicate_of = -1;
  // Goes from newest to oldest and stops at the first transform within the tolerances, so
  // duplicate_of names the most recent matching template. Linked is set before that test, so a
  // duplicate always counts as linked. The counter is signed so that it can pass below 0.
  for (int32_t j = static_cast<int32_t>(n) - 1; j >= 0; --j) {
    kq_edge* e = Cell(s, static_cast<uint32_t>(j), n);
    if (e == nullptr || !kq_edge_is_valid(e)) continue;
    *linked = true;
    if (kq_transform_within(e->transform, s->settings.duplicate_distance, s->settings.duplicate_angle) != 0) {
      *duplicate_of = j;
      break;
    }
  }
  return KQ_STATUS_OK;
}

// The caller must have checked the count against the required number, which is the array's size.
// The template takes the index that Relate used for its edges, so matrix and array stay aligned.
void Accept(kq_enrol_session* s, kq_template* t) {
  s->accepted[s->accepted_count_value++] = kq_template_retain(t);
}

// Also serves sessions that construction gave up on, so it has to cope with a missing matrix or a
// missing accepted array, the latter with a count of 0.
void Destroy(kq_enrol_session* s) {
  for (uint32_t i = 0; i < s->accepted_count_value; ++i) kq_template_delete(s->accepted[i]);
  kq_free(s->accepted);
  kq_enrol_template_node* n = s->all_head;
  while (n != nullptr) {
    kq_enrol_template_node* next = n->next;
    kq_template_delete(n->templ);
    kq_free(n);
    n = next;
  }
  for (size_t i = 0; s->matrix != nullptr && i < static_cast<size_t>(s->matrix_size) * s->matrix_size; ++i) {
    kq_edge_release(s->matrix[i]);
  }
  kq_free(s->matrix);
  kq_edge_list_clear(&s->edges);
  FreeForest(s->islands);
  kq_context_release(s->context);
  kq_image_delete(s->picture);
  kq_image_delete(s->reference_image);
  // Another session may have registered itself on the same properties since; its entry must stay.
  // This has to happen before the session gives up its own reference to the properties.
  if (s->properties != nullptr && kq_properties_get(s->properties, KQ_PROP_ENROL_SESSION) == s) {
    kq_properties_remove(s->properties, KQ_PROP_ENROL_SESSION);
  }
  kq_properties_delete(s->properties);
  kq_algorithm_delete(s->algorithm);
  kq_free(s);
}

}  // namespace

kq_image* kq_enrol_picture_create(const kq_image* reference) {
  if (reference == nullptr || reference->pixels == nullptr) return nullptr;
  const uint32_t rows = reference->rows + 2 * kMargin;
  const uint32_t columns = reference->columns + 2 * kMargin;
  // The image dimensions are 16 bits wide, so a reference that no longer fits with its margins is
  // refused.
  if (rows > 0xFFFF || columns > 0xFFFF) return nullptr;
  uint8_t* canvas = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(rows) * columns));
  if (canvas == nullptr) return nullptr;
  // White background; the reference rows are then copied in, shifted by the margin in both
  // directions.
  std::memset(canvas, 255, static_cast<size_t>(rows) * columns);
  for (uint32_t r = 0; r < reference->rows; ++r) {
    std::memcpy(canvas + static_cast<size_t>(r + kMargin) * columns + kMargin,
                reference->pixels + static_cast<size_t>(r) * reference->columns, reference->columns);
  }
  // Brightens the whole canvas in place, so that the original reference pixels put back by the
  // draw step stand out.
  kq_img_brighten(canvas, rows, columns, 75, canvas);
  kq_image* picture = kq_image_create(static_cast<uint16_t>(rows), static_cast<uint16_t>(columns), 500, 500, canvas, 29);
  kq_free(canvas);
  return picture;
}

// Draws one template's outline and fills it from the reference image. It works on a copy and swaps
// the picture at the end, so a failure leaves the previous picture in place.
kq_status kq_enrol_picture_draw(kq_enrol_session* s, const kq_enrol_island_entry* e) {
  if (s == nullptr || e == nullptr || s->picture == nullptr || s->reference_image == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  const kq_image* ref = s->reference_image;
  const uint32_t rows = s->picture->rows;
  const uint32_t columns = s->picture->columns;
  uint8_t* canvas = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(rows) * columns));
  if (canvas == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  std::memcpy(canvas, s->picture->pixels, static_cast<size_t>(rows) * columns);
  kq_point quad[4];
  for (int c = 0; c < 4; ++c) {
    // Moves the corners from the island's frame to canvas pixels with the offsets set by
    // UpdatePicture.
    quad[c] = kq_point{static_cast<int16_t>(e->corners[c][0] + s->offset_x),
                       static_cast<int16_t>(e->corners[c][1] + s->offset_y)};
  }
  const bool last = (e->flags & 1) != 0;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      if (!kq_polygon_contains(kq_point{static_cast<int16_t>(c), static_cast<int16_t>(r)}, quad, 4)) continue;
      // Signed, because pixels in the top and left margins map to negative reference positions;
      // they and those beyond the far edges are filled with 254.
      const int32_t rr = static_cast<int32_t>(r) - static_cast<int32_t>(kMargin);
      const int32_t cc = static_cast<int32_t>(c) - static_cast<int32_t>(kMargin);
      uint8_t& px = canvas[static_cast<size_t>(r) * columns + c];
      if (rr < 0 || cc < 0 || rr >= ref->rows || cc >= ref->columns) {
        px = 254;
      } else {
        const uint8_t v = ref->pixels[static_cast<size_t>(rr) * ref->columns + cc];
        // The last template shows the reference at full strength, the others half way to white: 55
        // becomes 55 + 200 / 2 = 155. The value comes from the reference, not the canvas, so
        // overlapping templates do not fade it twice.
        px = last ? v : static_cast<uint8_t>(v + (255 - v) / 2);
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    const kq_point& a = quad[k];
    // The modulo joins the fourth corner back to the first and closes the outline.
    const kq_point& b = quad[(k + 1) % 4];
    kq_img_draw_line(canvas, rows, columns, a.x, a.y, b.x, b.y, 0);
  }
  kq_image* drawn = kq_image_create(static_cast<uint16_t>(rows), static_cast<uint16_t>(columns),
                                    s->picture->row_resolution, s->picture->column_resolution, canvas,
                                    s->picture->user_word);
  kq_free(canvas);
  if (drawn == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_image_delete(s->picture);
  s->picture = drawn;
  return KQ_STATUS_OK;
}

// Builds the settings from the algorithm's own and leaves checking to the construct step, which
// returns null when the required count is 0. The duplicate tolerances start at 10 and 16 and can
// be changed through kq_enrol_session_set_duplicate_tolerance.
kq_enrol_session* kq_enrol_session_create(kq_algorithm* alg, kq_context* context, const kq_feedback_ops* ops,
                                          kq_image* reference_image) {
  kq_algorithm_settings* a = kq_algorithm_get_settings(alg);
  if (a == nullptr) return nullptr;
  kq_enrol_settings settings = {};
  settings.required = static_cast<uint8_t>(a->sample_count);
  settings.result_option = a->result_option;
  settings.link_flag_a = a->link_flag_a;
  settings.max_size = a->max_size;
  settings.link_flag_b = a->link_flag_b;
  settings.reference_image = reference_image;
  settings.duplicates_allowed = a->duplicates_allowed;
  settings.duplicate_distance = 10;
  settings.duplicate_angle = 16;
  settings.secondary_count = a->secondary_count;
  settings.secondary_type = a->secondary_type;
  return kq_enrol_session_construct(alg, kq_algorithm_get_properties(alg), context, ops, &settings);
}

// Sizes the session for a fixed number of templates: n slots and an n x n edge matrix that never
// grow. It takes its own references to algorithm, properties, context and reference image, but
// keeps ops as a bare pointer, so that table must outlive the session.
kq_enrol_session* kq_enrol_session_construct(kq_algorithm* alg, kq_properties* properties, kq_context* context,
                                             const kq_feedback_ops* ops, const kq_enrol_settings* settings) {
  if (alg == nullptr || properties == nullptr || settings == nullptr || settings->required == 0) return nullptr;
  kq_enrol_session* s = static_cast<kq_enrol_session*>(kq_calloc(1, sizeof(kq_enrol_session)));
  if (s == nullptr) return nullptr;
  const uint16_t n = settings->required;
  s->accepted = static_cast<kq_template**>(kq_calloc(n, sizeof(kq_template*)));
  s->matrix = static_cast<kq_edge**>(kq_calloc(static_cast<size_t>(n) * n, sizeof(kq_edge*)));
  s->matrix_size = n;
  // The public wrappers at the end of the file call through these pointers, so they must be set
  // before the session is handed out.
  s->add_image = kq_enrol_session_add_image;
  s->accepted_count = kq_enrol_session_accepted;
  s->finalize = kq_enrol_session_finalize;
  s->finish = kq_enrol_session_finish;
  s->destroy = kq_enrol_session_delete_method;
  s->feedback_ops = kq_enrol_session_feedback_ops;
  s->algorithm = kq_algorithm_retain(alg);
  s->properties = kq_properties_retain(properties);
  s->context = kq_context_retain(context);
  s->ops = ops;
  s->settings = *settings;
  s->far_level = settings->link_flag_a != 0 ? 15 : 12;
  // Stands in as the template size until an image is offered; sessions fed with templates alone
  // keep 160 x 160.
  s->normalised_rows = 160;
  s->normalised_columns = 160;
  s->reference_image = kq_image_retain(settings->reference_image);
  // Checked after the references are taken, so that Destroy releases just what the session holds.
  if (s->accepted == nullptr || s->matrix == nullptr) {
    Destroy(s);
    return nullptr;
  }
  if (s->reference_image != nullptr) {
    s->picture = kq_enrol_picture_create(s->reference_image);
    if (s->picture == nullptr) {
      Destroy(s);
      return nullptr;
    }
    // The empty picture is shown before any template arrives, and before the session can be found
    // through the properties.
    if (ops != nullptr && ops->coverage_picture != nullptr) ops->coverage_picture(properties, s->picture);
  }
  kq_properties_set(properties, s, KQ_PROP_ENROL_SESSION, nullptr);
  // Reading the entry back is how a failed registration is noticed.
  if (kq_properties_get(properties, KQ_PROP_ENROL_SESSION) != s) {
    Destroy(s);
    return nullptr;
  }
  return s;
}

// Applies to later offers; templates already accepted or rejected are not judged again.
void kq_enrol_session_set_duplicate_tolerance(kq_enrol_session* session, uint16_t distance, uint8_t angle) {
  if (session == nullptr) return;
  session->settings.duplicate_distance = distance;
  session->settings.duplicate_angle = angle;
}

// Takes one sample through extraction, the offer list, relating, the accept or reject decision,
// and then islands and progress. When both image and template are given, the template is used and
// the image only supplies the size. A rejected duplicate still returns OK; it shows through the
// feedback codes and an unchanged accepted count.
kq_status kq_enrol_session_add_image(kq_enrol_session* s, kq_image* image, kq_template* templ, uint8_t* progress) {
  if (s == nullptr || (image == nullptr && templ == nullptr)) return KQ_STATUS_INVALID_ARGUMENT;
  if (image != nullptr) {
    if (image->row_resolution == 0 || image->column_resolution == 0) return KQ_STATUS_NOT_SUPPORTED;
    // Scales the size to 500 dpi: 200 rows at 1000 dpi become 100.
    s->normalised_rows = static_cast<int32_t>(uint32_t{image->rows} * 500 / image->row_resolution);
    s->normalised_columns = static_cast<int32_t>(uint32_t{image->columns} * 500 / image->column_resolution);
  }
  // This check keeps Relate's matrix index and the slot that Accept writes within bounds.
  if (s->accepted_count_value >= s->settings.required) return KQ_STATUS_LIMIT_REACHED;
  if (progress != nullptr) *progress = 0;
  kq_template* t = nullptr;
  if (templ == nullptr) {
    kq_status status = kq_algorithm_extract_template(s->algorithm, image, s->context, &t);
    // Sent even when extraction failed, as the status is looked at afterwards.
    Feedback(s, KQ_ENROL_EXTRACTED, s->context);
    if (status != KQ_STATUS_OK) {
      kq_template_delete(t);
      return status;
    }
  } else {
    // From here t holds one reference of this call in either case, and each return below drops it.
    t = kq_template_retain(templ);
  }
  kq_status status = AppendOffer(s, t);
  if (status != KQ_STATUS_OK) {
    kq_template_delete(t);
    return status;
  }
  // The first template has nothing to relate to and is accepted as it is.
  if (s->accepted_count_value == 0) {
    Accept(s, t);
  } else {
    bool linked = false;
    int32_t duplicate_of = -1;
    status = Relate(s, t, &linked, &duplicate_of);
    if (status != KQ_STATUS_OK) {
      kq_template_delete(t);
      return status;
    }
    const uint32_t n = s->accepted_count_value;
    if (duplicate_of >= 0) {
      if (s->settings.duplicates_allowed == 0) Feedback(s, KQ_ENROL_DUPLICATE, nullptr);
      // With 3 accepted templates, a duplicate of index 2 is also reported as a repeat of the last
      // one, even when duplicates are allowed.
      if (static_cast<uint32_t>(duplicate_of) == n - 1) Feedback(s, KQ_ENROL_DUPLICATE_OF_LAST, s->context);
      if (s->settings.duplicates_allowed != 0) {
        Accept(s, t);
      } else {
        for (uint32_t k = 0; k < n; ++k) {
          // The next offer gets the same index n, so row and column n must be emptied or it would
          // inherit these edges. The edge list is left alone, which is why a rejected template
          // still appears in its island, flagged as rejected.
          kq_edge_release(Cell(s, k, n));
          kq_edge_release(Cell(s, n, k));
          Cell(s, k, n) = nullptr;
          Cell(s, n, k) = nullptr;
        }
        s->all_tail->rejected = 1;
      }
    } else {
      Accept(s, t);
      // An unlinked template is accepted all the same and forms an island of its own; the feedback
      // only reports it.
      if (!linked) Feedback(s, KQ_ENROL_UNLINKED, s->context);
    }
  }
  kq_forest* islands = nullptr;
  const bool wants_islands = (s->ops != nullptr && s->ops->island_report != nullptr) ||
                             s->reference_image != nullptr || progress != nullptr;
  // Islands are built only when a report hook, a picture or the progress value needs them.
  if (wants_islands) {
    uint32_t coverage = 0;
    status = Islands(s, t, progress, &islands, &coverage);
    if (status != KQ_STATUS_OK) {
      kq_template_delete(t);
      return status;
    }
    if (progress != nullptr) {
      // Multiplied in 64 bits so a large area cannot overflow, then capped at 100.
      uint32_t p = std::min<uint32_t>(100, static_cast<uint32_t>(uint64_t{coverage} * 100 / KQ_ENROL_FULL_COVERAGE));
      // Progress never falls, even if another island becomes the first or the hull shrinks.
      p = std::max<uint32_t>(p, s->progress);
      s->progress = static_cast<uint8_t>(p);
      *progress = s->progress;
    }
  }
  // Replaced only now, because BuildIslands reads the old roots from it. When no islands were
  // wanted this leaves null.
  FreeForest(s->islands);
  s->islands = islands;
  if (s->ops != nullptr && s->ops->progress != nullptr) {
    // Also called for a rejected duplicate, with the count unchanged.
    s->ops->progress(s->properties, s->accepted_count_value, s->settings.required);
  }
  kq_template_delete(t);
  return KQ_STATUS_OK;
}

uint16_t kq_enrol_session_accepted(const kq_enrol_session* s) { return s != nullptr ? s->accepted_count_value : 0; }

// Packs the accepted templates into one. It wraps each in a candidate, lets the manager relate
// them through the edges gathered during enrolment, and packs the outcome. *out is null on each
// failure, and candidates and manager are freed on every path past their allocation.
kq_status kq_enrol_session_finalize(kq_enrol_session* s, uint8_t capacity, kq_template** out) {
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  if (s == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  const uint32_t n = s->accepted_count_value;
  kq_mt_candidate** candidates = static_cast<kq_mt_candidate**>(kq_calloc(n == 0 ? 1 : n, sizeof(kq_mt_candidate*)));
  if (candidates == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_mt_manager* manager = kq_mt_manager_create(capacity);
  kq_status status = manager != nullptr ? KQ_STATUS_OK : KQ_STATUS_OUT_OF_MEMORY;
  if (status == KQ_STATUS_OK) {
    kq_mt_manager_set_max_size(manager, s->settings.max_size);
    const kq_mt_group group = {s->settings.secondary_type, s->settings.secondary_count};
    status = kq_mt_manager_set_groups(manager, &group, 1);
  }
  for (uint32_t i = 0; i < n && status == KQ_STATUS_OK; ++i) {
    candidates[i] = kq_mt_candidate_create(s->accepted[i]);
    if (candidates[i] == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
    } else {
      // Each candidate starts outside the manager's groups.
      candidates[i]->group = KQ_MT_NO_GROUP;
    }
  }
  if (status == KQ_STATUS_OK) {
    // The session's matrix is N x N; the re-establishing step reads the accepted n x n part.
    kq_edge** matrix = static_cast<kq_edge**>(kq_calloc(n == 0 ? 1 : static_cast<size_t>(n) * n, sizeof(kq_edge*)));
    if (matrix == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
    } else {
      for (uint32_t r = 0; r < n; ++r) {
        // Rows are closer together in the copy: with 20 required and 12 accepted, row 1 starts at
        // 20 in the session's matrix and at 12 here. The edges are borrowed, so only the array is
        // freed afterwards.
        for (uint32_t c = 0; c < n; ++c) matrix[static_cast<size_t>(r) * n + c] = Cell(s, r, c);
      }
      // Link flag a becomes bit 0 and b bit 1, so both set give 3.
      const uint32_t flags = (s->settings.link_flag_a != 0 ? 1u : 0u) | (s->settings.link_flag_b != 0 ? 2u : 0u);
      status = kq_mt_manager_reestablish(manager, matrix, candidates, n, flags, nullptr);
      kq_free(matrix);
    }
  }
  if (status == KQ_STATUS_OK) {
    *out = kq_mt_manager_pack(manager, s->settings.result_option);
    // A null result from packing is reported as FAILED; the picture is shown once more only after
    // success.
    if (*out == nullptr) {
      status = KQ_STATUS_FAILED;
    } else if (s->reference_image != nullptr && s->ops != nullptr && s->ops->coverage_picture != nullptr) {
      s->ops->coverage_picture(s->properties, s->picture);
    }
  }
  kq_mt_manager_release(manager);
  for (uint32_t i = 0; i < n; ++i) kq_mt_candidate_free(candidates[i]);
  kq_free(candidates);
  return status;
}

// Finalises with the capacity from the settings of the algorithm passed in, not the one the
// session holds.
kq_status kq_enrol_session_finish(kq_algorithm* alg, kq_enrol_session* s, kq_template** out) {
  kq_algorithm_settings* a = kq_algorithm_get_settings(alg);
  if (a == nullptr) {
    if (out != nullptr) *out = nullptr;
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  return kq_enrol_session_finalize(s, a->capacity, out);
}

void kq_enrol_session_delete_method(kq_enrol_session* s) {
  if (s != nullptr) Destroy(s);
}

const kq_feedback_ops* kq_enrol_session_feedback_ops(const kq_enrol_session* s) {
  return s != nullptr ? s->ops : nullptr;
}

// The kq_enrol_ functions below call through the session's method pointers, so callers need not
// know the implementation. They handle a null session themselves, as there is no pointer to call
// through.
kq_status kq_enrol_add_image(kq_enrol_session* s, kq_image* image, kq_template* templ, uint8_t* progress) {
  if (s == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  return s->add_image(s, image, templ, progress);
}
uint16_t kq_enrol_accepted(const kq_enrol_session* s) { return s != nullptr ? s->accepted_count(s) : 0; }
kq_status kq_enrol_finalize(kq_enrol_session* s, uint8_t capacity, kq_template** out) {
  if (s == nullptr) {
    // Clears the output as the method itself would, so a caller can test it whatever the status.
    if (out != nullptr) *out = nullptr;
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  return s->finalize(s, capacity, out);
}
kq_status kq_enrol_finish(kq_algorithm* alg, kq_enrol_session* s, kq_template** out) {
  if (s == nullptr) {
    if (out != nullptr) *out = nullptr;
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  return s->finish(alg, s, out);
}
// The session and its references are gone after this, and the pointer must not be used again.
void kq_enrol_session_delete(kq_enrol_session* s) {
  if (s != nullptr) s->destroy(s);
}
