// The enrolment session: enrols a finger from successive images with duplicate rejection,
// guidance (feedback codes), islands of related templates, a coverage picture, progress,
// and finalisation into a multi-template. The TA's adapter creates one per enrolment,
// feeds it images and deletes it; one caller at a time, no locks.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_ENROL_SESSION_H_
#define FINGERPRINT_MATCHER_TEMPLATES_ENROL_SESSION_H_

#include <cstdint>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/templates/enrol_island.h"
#include "fingerprint/matcher/templates/template_graph.h"

// Feedback codes.
constexpr uint32_t KQ_ENROL_EXTRACTED = 0x200B;
constexpr uint32_t KQ_ENROL_DUPLICATE = 0xF001;
constexpr uint32_t KQ_ENROL_DUPLICATE_OF_LAST = 0x1007;
constexpr uint32_t KQ_ENROL_UNLINKED = 0x1008;
// Coverage (square pixels at 500 dpi) that counts as 100 % progress.
constexpr uint32_t KQ_ENROL_FULL_COVERAGE = 87500;

struct kq_enrol_settings {
  uint16_t required;  // N
  uint32_t result_option;
  uint32_t link_flag_a;
  uint32_t max_size;
  uint32_t link_flag_b;
  kq_image* reference_image;
  uint32_t duplicates_allowed;
  uint16_t duplicate_distance;  // pixels at 500 dpi
  uint8_t duplicate_angle;      // 1/256 turn
  uint8_t secondary_count;
  uint32_t secondary_type;
};

struct kq_enrol_session;

struct kq_enrol_template_node {
  kq_enrol_template_node* next;
  kq_enrol_template_node* previous;
  kq_template* templ;  // one reference
  uint32_t rejected;
};

struct kq_enrol_session {
  kq_status (*add_image)(kq_enrol_session* session, kq_image* image, kq_template* templ, uint8_t* progress);
  uint16_t (*accepted_count)(const kq_enrol_session* session);
  kq_status (*finalize)(kq_enrol_session* session, uint8_t capacity, kq_template** out);
  kq_status (*finish)(kq_algorithm* alg, kq_enrol_session* session, kq_template** out);
  void (*destroy)(kq_enrol_session* session);
  const kq_feedback_ops* (*feedback_ops)(const kq_enrol_session* session);

  kq_algorithm* algorithm;     // one reference
  kq_properties* properties;   // one reference
  kq_context* context;         // one reference
  const kq_feedback_ops* ops;  // not owned
  kq_enrol_settings settings;
  kq_image* picture;
  kq_image* reference_image;  // one reference or null
  kq_template** accepted;     // N slots, one reference each
  uint16_t accepted_count_value;
  kq_enrol_template_node* all_head;
  kq_enrol_template_node* all_tail;
  uint32_t all_count;
  kq_edge** matrix;  // N x N, (row j, column k): the edge from j to k
  uint16_t matrix_size;
  kq_edge_list edges;
  kq_forest* islands;  // of the last call, or null
  kq_template* placement_key;  // root of the first island at the last placement; not counted
  int32_t normalised_rows;
  int32_t normalised_columns;
  int32_t offset_x;
  int32_t offset_y;
  uint32_t far_level;
  uint8_t progress;
};

kq_enrol_session* kq_enrol_session_create(kq_algorithm* alg, kq_context* context,
                                          const kq_feedback_ops* ops, kq_image* reference_image);
kq_enrol_session* kq_enrol_session_construct(kq_algorithm* alg, kq_properties* properties,
                                             kq_context* context, const kq_feedback_ops* ops,
                                             const kq_enrol_settings* settings);
void kq_enrol_session_set_duplicate_tolerance(kq_enrol_session* session, uint16_t distance, uint8_t angle);

kq_status kq_enrol_session_add_image(kq_enrol_session* session, kq_image* image, kq_template* templ,
                                     uint8_t* progress);
uint16_t kq_enrol_session_accepted(const kq_enrol_session* session);
kq_status kq_enrol_session_finalize(kq_enrol_session* session, uint8_t capacity, kq_template** out);
kq_status kq_enrol_session_finish(kq_algorithm* alg, kq_enrol_session* session, kq_template** out);
void kq_enrol_session_delete_method(kq_enrol_session* session);
const kq_feedback_ops* kq_enrol_session_feedback_ops(const kq_enrol_session* session);

// The adapter's entry points, each through the session's slot.
kq_status kq_enrol_add_image(kq_enrol_session* session, kq_image* image, kq_template* templ, uint8_t* progress);
uint16_t kq_enrol_accepted(const kq_enrol_session* session);
kq_status kq_enrol_finalize(kq_enrol_session* session, uint8_t capacity, kq_template** out);
kq_status kq_enrol_finish(kq_algorithm* alg, kq_enrol_session* session, kq_template** out);
void kq_enrol_session_delete(kq_enrol_session* session);

// Coverage picture: the reference image on a 50-pixel white margin, brightened by 75.
kq_image* kq_enrol_picture_create(const kq_image* reference);
// Draws island entry e on the session's coverage picture: inside its quadrilateral (shifted
// by the placement offsets) the reference pixels, lightened unless e holds the last offered
// template, 254 beyond the reference image; then its outline in black. The drawn image
// replaces the picture. 2 without a picture, 9 without memory.
kq_status kq_enrol_picture_draw(kq_enrol_session* s, const kq_enrol_island_entry* e);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_ENROL_SESSION_H_
