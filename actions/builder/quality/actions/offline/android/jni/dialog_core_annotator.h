// Dialog-core annotator of the offline builder: finds which of the tasks, fields and list
// items that the previous turn offered (the request's dialog context) the user's query
// names. Every synonym is aligned with the query's tokens by a local alignment, the
// alignments are scored, overlapping mentions are resolved greedily by score, and each
// surviving mention is written as a DialogCore entry under a key that says what was
// mentioned and in which dialog role ("$TaskName", "$Prompted-ListItem", ...).
//
// Called by the hypothesis conversion on a build's thread. Nothing here keeps state
// beyond one constant key built on first use, so any thread may call these.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_DIALOG_CORE_ANNOTATOR_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_DIALOG_CORE_ANNOTATOR_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"

namespace quality {
namespace actions {
namespace offline {

using DialogCoreMessage = nlp_semantic_parsing::models::dialog_core::DialogCore;

// Key text to the entry of the mention written last under it.
using DialogCoreTable = std::map<std::string, DialogCoreMessage>;

// Scores of the token alignment.
struct AlignmentParams {
  int gap_penalty = 2;
  int match_score = 3;
  int mismatch_penalty = 3;
};

// The query-token spans [begin, end) at which one synonym reached its best score.
struct SynonymMatch {
  float score = 0;
  std::vector<std::pair<int, int>> spans;
};

// One local alignment of a synonym with the query: its matrix score and its spans.
struct TokenAlignment {
  int score = 0;
  int query_begin = 0;
  int query_length = 0;
  int synonym_begin = 0;
  int synonym_length = 0;
};

// The text normalized for matching (NormalizeQueryText) and split at single spaces,
// keeping empty parts.
std::vector<std::string> TokenizeForMatching(const std::string& language, const std::string& text);

// Every alignment of `synonym` with `query` that reaches the matrix's best positive
// score, in row-major order of their end cells; empty without a positive cell.
std::vector<TokenAlignment> AlignTokens(const std::vector<std::string>& query,
                                        const std::vector<std::string>& synonym,
                                        const AlignmentParams& alignment);

// Aligns every synonym with `query_tokens` and appends one record per synonym that
// reached a positive score. `exact` becomes true when some alignment covered as many
// query tokens as its synonym has. True when a record was added.
bool MatchSynonyms(float score_divisor, const orvun::ActionConverterParams& params,
                   const std::vector<std::string>& query_tokens,
                   const google::protobuf::RepeatedPtrField<std::string>& synonyms,
                   const AlignmentParams& alignment, std::vector<SynonymMatch>* matches,
                   bool* exact);

// Annotates the tasks, fields and list items of the params' dialog context that the
// query names into `table`. Without `allow_partial`, only mentions with a full-length
// alignment of some synonym count.
void AnnotateDialogContext(bool allow_partial, const orvun::ActionConverterParams& params,
                           const std::vector<std::string>& query_tokens, DialogCoreTable* table);

// Moves the prompted list item's entry, as a list-selection answer, into a new
// "dialog_core" parse of `response`. False when the table has no such entry.
bool ListItemSelectionFromAnnotations(DialogCoreTable* table,
                                      nlp_semantic_parsing::AnalyzerResponse* response);

namespace dialog {

// One mention of a task, field or list item over query tokens [begin, end).
class DialogAnnotation {
 public:
  DialogAnnotation(int begin, int end, float score, int index)
      : begin_(begin), end_(end), score_(score), index_(index) {}
  virtual ~DialogAnnotation() = default;

  // Writes the mention's entries into `table`.
  virtual void Annotate(const orvun::ActionConverterParams& params,
                        DialogCoreTable* table) const = 0;

  int begin() const { return begin_; }
  int end() const { return end_; }
  float score() const { return score_; }
  // The index of the task or field in the dialog context.
  int index() const { return index_; }

 private:
  int begin_;
  int end_;
  float score_;
  int index_;
};

class TaskAnnotation : public DialogAnnotation {
 public:
  using DialogAnnotation::DialogAnnotation;
  void Annotate(const orvun::ActionConverterParams& params, DialogCoreTable* table) const override;
};

class FieldAnnotation : public DialogAnnotation {
 public:
  using DialogAnnotation::DialogAnnotation;
  void Annotate(const orvun::ActionConverterParams& params, DialogCoreTable* table) const override;
};

class ListItemAnnotation : public DialogAnnotation {
 public:
  ListItemAnnotation(int begin, int end, float score, int field_index, int item_index)
      : DialogAnnotation(begin, end, score, field_index), item_index_(item_index) {}
  void Annotate(const orvun::ActionConverterParams& params, DialogCoreTable* table) const override;
  int item_index() const { return item_index_; }

 private:
  int item_index_;
};

}  // namespace dialog
}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_DIALOG_CORE_ANNOTATOR_H_
