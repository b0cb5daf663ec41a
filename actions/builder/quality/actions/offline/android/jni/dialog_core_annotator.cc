/*
 * Finds where a query mentions the tasks, fields and list items of the current dialog and records
 * them in a table keyed by role. Synonyms are split into tokens and aligned with the query,
 * MatchSynonyms turns the alignments into scored spans, and AnnotateDialogContext queues these,
 * best first, to settle competing claims on the same tokens. An accepted annotation then writes
 * its own table entries. ListItemSelectionFromAnnotations needs the filled table and turns a
 * mention of a prompted list item into a parse. Tokens are compared for plain equality, so the
 * query must be normalized like the synonyms.
 */
#include "actions/builder/quality/actions/offline/android/jni/dialog_core_annotator.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "actions/builder/quality/actions/builder/utils/punctuation_unicode_property.h"
#include "base/logging.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using dialog::DialogAnnotation;
using quality::dialog_manager::DialogField;

// Scores are rounded floats, so differences up to this size count as equal wherever they are
// compared.
constexpr float kScoreTolerance = 0.0000001f;
// A token keeps its claim against a weaker mention only by at least this much.
constexpr float kClaimMargin = 0.005f;

std::string TaskKey() { return "$TaskName"; }

// For example, "Prompted" and "-ListItem" give "$Prompted-ListItem".
std::string RoleKey(const char* role, const char* kind) {
  return std::string("$") + role + kind;
}

// Must stay the key that WriteFieldRoles builds for the items of a prompted field, or
// ListItemSelectionFromAnnotations finds nothing.
const std::string& PromptedListItemKey() {
  static const std::string* const key = new std::string(RoleKey("Prompted", "-ListItem"));
  return *key;
}

// Writes `entry` under the roles that dialog field `field` plays.
void WriteFieldRoles(const DialogField& field, const char* kind, const DialogCoreMessage& entry,
                     DialogCoreTable* table) {
  (*table)[RoleKey("Any", kind)] = entry;
  // A field without a name counts as prompted too. Assignment replaces an earlier entry under the
  // same key, so the field written last is the one that remains.
  if (field.is_prompted() || !field.has_name()) (*table)[RoleKey("Prompted", kind)] = entry;
  if (field.is_recently_updated()) (*table)[RoleKey("Updated", kind)] = entry;
}

// The offset is the field's position in the dialog context; the id is added only if the field has
// one.
DialogCoreMessage FieldEntry(const DialogField& field, int index) {
  DialogCoreMessage entry;
  entry.mutable_field()->set_offset(index);
  if (field.has_field_id()) entry.mutable_field()->set_id(field.field_id());
  return entry;
}

// Priority of the queue: the higher score first; scores within the tolerance count as
// equal, and then the longer span comes first.
struct LowerPriority {
  bool operator()(const std::unique_ptr<DialogAnnotation>& a,
                  const std::unique_ptr<DialogAnnotation>& b) const {
    // True means that `a` leaves the queue later, as the heap operations expect. Of two mentions
    // scored 0.5 with spans [0, 2) and [1, 2), the first leaves earlier because it is longer.
    if (std::fabs(a->score() - b->score()) > kScoreTolerance) return a->score() < b->score();
    return (a->end() - a->begin()) < (b->end() - b->begin());
  }
};

// A max-heap in an array, kept with the standard heap operations as a standard priority
// queue keeps it, so mentions that compare equal leave in the same order.
using AnnotationQueue = std::vector<std::unique_ptr<DialogAnnotation>>;

void Push(std::unique_ptr<DialogAnnotation> annotation, AnnotationQueue* queue) {
  queue->push_back(std::move(annotation));
  std::push_heap(queue->begin(), queue->end(), LowerPriority());
}

// Needs a queue that isn't empty. pop_heap only moves the top to the back, so it has to be taken
// from there and its slot removed before the next Push.
std::unique_ptr<DialogAnnotation> Pop(AnnotationQueue* queue) {
  std::pop_heap(queue->begin(), queue->end(), LowerPriority());
  std::unique_ptr<DialogAnnotation> top = std::move(queue->back());
  queue->pop_back();
  return top;
}

// Runs MatchSynonyms for one task, field or list item and queues one annotation per
// span of every record when the mention counts.
template <typename MakeAnnotation>
void QueueMentions(bool allow_partial, float divisor, const orvun::ActionConverterParams& params,
                   const std::vector<std::string>& query_tokens,
                   const google::protobuf::RepeatedPtrField<std::string>& synonyms,
                   const MakeAnnotation& make, AnnotationQueue* queue) {
  std::vector<SynonymMatch> matches;
  // MatchSynonyms only sets this to true, so it has to start as false. One full-length match is
  // enough to let the partial matches of the same mention through as well.
  bool exact = false;
  if (!MatchSynonyms(divisor, params, query_tokens, synonyms, AlignmentParams(), &matches,
                     &exact)) {
    return;
  }
  if (!allow_partial && !exact) return;
  for (const SynonymMatch& match : matches) {
    for (const auto& span : match.spans) Push(make(span.first, span.second, match.score), queue);
  }
}

}  // namespace

// Splits at every single space, so there is at least one token: empty text gives one empty token.
// MatchSynonyms divides by the number of tokens and depends on this.
std::vector<std::string> TokenizeForMatching(const std::string& language,
                                             const std::string& text) {
  const std::string normalized = utils::NormalizeQueryText(text, language);
  std::vector<std::string> tokens;
  size_t start = 0;
  for (size_t at = normalized.find(' '); at != std::string::npos;
       at = normalized.find(' ', start)) {
    tokens.push_back(normalized.substr(start, at - start));
    start = at + 1;
  }
  tokens.push_back(normalized.substr(start));
  return tokens;
}

// Local alignment: scores stretches of the query against stretches of the synonym and returns one
// result for each cell that reaches the top score. If either side is empty or nothing scores above
// 0, the result is empty.
std::vector<TokenAlignment> AlignTokens(const std::vector<std::string>& query,
                                        const std::vector<std::string>& synonym,
                                        const AlignmentParams& alignment) {
  const size_t rows = query.size() + 1;
  const size_t columns = synonym.size() + 1;
  struct Cell {
    int score = 0;
    // Index of the predecessor cell, or -1.
    long from = -1;
  };
  // Row 0 and column 0 stand for no token consumed yet. They keep score 0 and no predecessor, so
  // an alignment can begin at any token.
  std::vector<Cell> matrix(rows * columns);
  auto at = [columns](size_t row, size_t column) { return row * columns + column; };
  int best = 0;
  for (size_t i = 1; i < rows; ++i) {
    for (size_t j = 1; j < columns; ++j) {
      const bool equal = query[i - 1] == synonym[j - 1];
      const int diagonal = matrix[at(i - 1, j - 1)].score +
                           (equal ? alignment.match_score : -alignment.mismatch_penalty);
      const int left = matrix[at(i, j - 1)].score - alignment.gap_penalty;
      const int up = matrix[at(i - 1, j)].score - alignment.gap_penalty;
      Cell& cell = matrix[at(i, j)];
      // Ties prefer the diagonal, then left, then up.
      int score = diagonal;
      size_t from = at(i - 1, j - 1);
      if (left > score) {
        score = left;
        from = at(i, j - 1);
      }
      if (up > score) {
        score = up;
        from = at(i - 1, j);
      }
      // Only negative scores are cut off; a cell with exactly 0 still records its predecessor, so
      // a path can run on through it.
      if (score < 0) continue;  // Stays 0 without a predecessor.
      cell.score = score;
      cell.from = static_cast<long>(from);
      best = std::max(best, score);
    }
  }
  std::vector<TokenAlignment> alignments;
  if (best <= 0) return alignments;
  for (size_t i = 1; i < rows; ++i) {
    for (size_t j = 1; j < columns; ++j) {
      if (matrix[at(i, j)].score != best) continue;
      size_t min_row = i;
      size_t min_column = j;
      // Walks back to the cell before the first aligned pair, whose row is the 0-based start in
      // the query. With positive scores and penalties, the query "set the alarm" and the synonym
      // "alarm" match at cell (3, 1), which leads to (2, 0): begin 2, length 1. Dividing by the
      // number of columns recovers the position: with 3 columns, index 7 is row 2, column 1.
      for (long cell = static_cast<long>(at(i, j)); cell >= 0; cell = matrix[cell].from) {
        min_row = std::min(min_row, static_cast<size_t>(cell) / columns);
        min_column = std::min(min_column, static_cast<size_t>(cell) % columns);
      }
      TokenAlignment found;
      found.score = best;
      found.query_begin = static_cast<int>(min_row);
      found.query_length = static_cast<int>(i - min_row);
      found.synonym_begin = static_cast<int>(min_column);
      found.synonym_length = static_cast<int>(j - min_column);
      alignments.push_back(found);
    }
  }
  return alignments;
}

// Appends at most one record per synonym, holding the query spans that share its best score.
// Existing records in `matches` stay, and the result tells only whether this call added one.
bool MatchSynonyms(float score_divisor, const orvun::ActionConverterParams& params,
                   const std::vector<std::string>& query_tokens,
                   const google::protobuf::RepeatedPtrField<std::string>& synonyms,
                   const AlignmentParams& alignment, std::vector<SynonymMatch>* matches,
                   bool* exact) {
  const std::string language = i18n::languages::Language_Name(params.language);
  bool added = false;
  for (const std::string& synonym : synonyms) {
    const std::vector<std::string> synonym_tokens = TokenizeForMatching(language, synonym);
    const float n = static_cast<float>(synonym_tokens.size());
    float best = -1;
    SynonymMatch match;
    for (const TokenAlignment& found : AlignTokens(query_tokens, synonym_tokens, alignment)) {
      const int q = found.query_length;
      // Judged by the number of query tokens covered, for any alignment found and not just those
      // that end up in the record.
      if (q == static_cast<int>(synonym_tokens.size())) *exact = true;
      // The raw scores of one synonym's alignments are all equal, so the share q / n favours the
      // one covering more of the query. With raw score 6, q = 2 and divisor 13, a synonym of 2
      // tokens gets (6 + 1) / 13, about 0.538, and one of 4 tokens gets (6 + 0.5) / 13 = 0.5.
      const float score = (static_cast<float>(found.score) + static_cast<float>(q) / n) /
                          score_divisor;
      if (score > best + kScoreTolerance) {
        best = score;
        match.spans.clear();
      }
      if (std::fabs(score - best) <= kScoreTolerance) {
        match.spans.emplace_back(found.query_begin, found.query_begin + q);
      }
    }
    // Still -1 if there was no alignment, so such a synonym leaves no record.
    if (best > 0) {
      match.score = best;
      matches->push_back(std::move(match));
      added = true;
    }
  }
  return added;
}

void AnnotateDialogContext(bool allow_partial, const orvun::ActionConverterParams& params,
                           const std::vector<std::string>& query_tokens, DialogCoreTable* table) {
  const auto& context = params.dialog_context();
  if (context.dialog_task_size() == 0 && context.dialog_field_size() == 0) return;
  // Shared by all mentions of the query, which keeps their scores comparable in the queue. Four
  // tokens give 3 * 4 + 1 = 13; the added 1 keeps the divisor above zero for an empty query.
  const float divisor = 3.0f * static_cast<float>(query_tokens.size()) + 1.0f;

  // One queue for tasks, fields and list items, since they compete for the same query tokens.
  AnnotationQueue queue;
  for (int i = 0; i < context.dialog_task_size(); ++i) {
    QueueMentions(
        allow_partial, divisor, params, query_tokens, context.dialog_task(i).name().synonym(),
        [i](int begin, int end, float score) {
          return std::make_unique<dialog::TaskAnnotation>(begin, end, score, i);
        },
        &queue);
  }
  for (int i = 0; i < context.dialog_field_size(); ++i) {
    const DialogField& field = context.dialog_field(i);
    QueueMentions(
        allow_partial, divisor, params, query_tokens, field.name().synonym(),
        [i](int begin, int end, float score) {
          return std::make_unique<dialog::FieldAnnotation>(begin, end, score, i);
        },
        &queue);
    for (int k = 0; k < field.item_size(); ++k) {
      QueueMentions(
          allow_partial, divisor, params, query_tokens, field.item(k).synonym(),
          [i, k](int begin, int end, float score) {
            return std::make_unique<dialog::ListItemAnnotation>(begin, end, score, i, k);
          },
          &queue);
    }
  }

  // The score that holds each query token, 0 if none does. Queued scores are above zero, so a free
  // token never outscores a mention.
  std::vector<float> claimed(query_tokens.size(), 0.0f);
  while (!queue.empty()) {
    std::unique_ptr<DialogAnnotation> annotation = Pop(&queue);
    const float score = annotation->score();
    bool outscored = false;
    bool overruled = false;
    for (int t = annotation->begin(); t < annotation->end(); ++t) {
      const float held = claimed[static_cast<size_t>(t)];
      // With a token held at 0.540, a mention scored 0.538 is outscored by 0.002 but still
      // annotated, while one scored 0.530 is 0.010 behind and dropped. A single such token is
      // enough to drop the whole mention.
      if (held > score + kScoreTolerance) {
        outscored = true;
        if (held - score >= kClaimMargin) overruled = true;
      }
    }
    if (overruled) continue;
    annotation->Annotate(params, table);
    // A mention that was outscored but still annotated claims nothing, not even its free tokens,
    // so the higher claim stays the measure for those that follow.
    if (!outscored) {
      for (int t = annotation->begin(); t < annotation->end(); ++t) {
        claimed[static_cast<size_t>(t)] = score;
      }
    }
  }
}

// Returns false and leaves the response alone if no prompted list item was mentioned.
bool ListItemSelectionFromAnnotations(DialogCoreTable* table,
                                      nlp_semantic_parsing::AnalyzerResponse* response) {
  auto found = table->find(PromptedListItemKey());
  if (found == table->end()) return false;
  // Has to be set before the swap below, which moves the message out of the table.
  found->second.set_type(DialogCoreMessage::LIST_SELECTION_ANSWER);
  auto* parse = response->add_parse();
  parse->mutable_identifiers()->set_domain("dialog_core");
  auto* interpretation = parse->mutable_interpretation_list()->add_interpretation();
  // The swap avoids a copy but leaves an empty message under the key. A second call on the same
  // table would still find the key, with no field or selection left to pass on.
  interpretation->MutableExtension(DialogCoreMessage::dialog_core)->Swap(&found->second);
  return true;
}

namespace dialog {

void TaskAnnotation::Annotate(const orvun::ActionConverterParams& /*params*/,
                              DialogCoreTable* table) const {
  VLOG(3) << "Annotate: Task " << index();
  DialogCoreMessage entry;
  entry.mutable_task_mention()->set_offset(index());
  (*table)[TaskKey()] = entry;
}

void FieldAnnotation::Annotate(const orvun::ActionConverterParams& params,
                               DialogCoreTable* table) const {
  LOG(INFO) << "Annotate Field: " << index() << ", Item Offset: " << -1;
  // The index refers to the dialog context in `params`, so this must be the context from which the
  // annotation was made.
  const DialogField& field = params.dialog_context().dialog_field(index());
  WriteFieldRoles(field, "-FieldName", FieldEntry(field, index()), table);
}

void ListItemAnnotation::Annotate(const orvun::ActionConverterParams& params,
                                  DialogCoreTable* table) const {
  VLOG(3) << "Annotating ListItem";
  LOG(INFO) << "Annotate Field: " << index() << ", Item Offset: " << item_index();
  const DialogField& field = params.dialog_context().dialog_field(index());
  DialogCoreMessage entry = FieldEntry(field, index());
  // Puts the item's position next to its field, so a single entry names both; this is what a list
  // selection answer hands on.
  entry.add_selection()->set_offset(item_index());
  WriteFieldRoles(field, "-ListItem", entry, table);
}

}  // namespace dialog
}  // namespace offline
}  // namespace actions
}  // namespace quality
