/*
 * Turns the specs of an item query into text by appending terms to one string. Build clears the
 * text and runs the Add methods in sequence; each formats its specs and reaches AppendTerm, which
 * alone writes the separator between terms. Mime types and users are first split into included and
 * excluded lists, and AddOrGroup makes at most one parenthesised term of each list. Other repeated
 * specs give one term apiece, so all of them must hold. String values from the request pass
 * through QuoteQueryValue, while field names and operators are literals.
 */
#include "filesync/base/client/common/cloud_query_builder.h"

#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/util/date_time.h"

namespace vasko {
namespace {

using torvy::ds::ActionItemTypeSpec;
using torvy::ds::DateSpec;
using torvy::ds::MimeTypeSpec;
using torvy::ds::TitleSpec;

// The trailing space is part of the operator because AddDateTerm appends the quoted date directly
// after it.
const char* DateOperator(DateSpec::Comparison comparison) {
  switch (comparison) {
    case DateSpec::LESS_OR_EQUAL: return "<= ";
    case DateSpec::LESS: return "< ";
    case DateSpec::EQUAL: return "= ";
    case DateSpec::GREATER: return "> ";
    case DateSpec::GREATER_OR_EQUAL: return ">= ";
  }
  return "<= ";  // not reached: the enum holds declared values only
}

// `any` wins over a type set in the same spec.
const char* ActionItemValue(const ActionItemTypeSpec& spec) {
  if (spec.any()) return "any";
  switch (spec.type()) {
    case ActionItemTypeSpec::MENTIONS: return "mentions";
    case ActionItemTypeSpec::SUGGESTIONS: return "suggestions";
    case ActionItemTypeSpec::TODOS: return "todos";
  }
  return "mentions";  // not reached
}

}  // namespace

std::string QuoteQueryValue(const std::string& value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted.push_back('\'');
  for (const char c : value) {
    // The backslash goes in before the character it escapes: it's becomes 'it\'s' and a\b becomes
    // 'a\\b'.
    if (c == '\\' || c == '\'') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

std::string CloudQueryBuilder::Build() {
  const torvy::ds::ItemQueryRequest& query = request_->request();
  // A second call rebuilds the text instead of appending to it.
  query_text_.clear();
  AddTitleTerms();
  AddFullTextTerms();
  AddMimeTypeTerms();
  for (const DateSpec& spec : query.modified_date_specs()) AddDateTerm("modifiedDate", spec);
  for (const DateSpec& spec : query.last_viewed_by_me_date_specs()) {
    AddDateTerm("lastViewedByMeDate", spec);
  }
  // Presence is tested apart from the value: trashed set to false gives "trashed = false", while
  // an unset field adds no term.
  if (query.has_trashed()) AddBoolTerm("trashed", query.trashed());
  if (query.has_explicitly_trashed()) {
    AddBoolTerm("explicitlyTrashed", query.explicitly_trashed());
  }
  if (query.has_starred()) AddBoolTerm("starred", query.starred());
  if (query.has_hidden()) AddBoolTerm("hidden", query.hidden());
  for (const auto& spec : query.parent_specs()) AddInTerm("parents", spec.id(), spec.negate());
  for (const auto& spec : query.ancestor_specs()) AddInTerm("ancestors", spec.id(), false);
  AddUserTerms(query.owner_specs(), " in owners");
  AddUserTerms(query.writer_specs(), " in writers");
  AddUserTerms(query.reader_specs(), " in readers");
  // A false value adds nothing here, unlike the flags above, since this term has no value part.
  if (query.has_shared_with_me() && query.shared_with_me()) AppendTerm("sharedWithMe");
  // The in-memory flag becomes an ordinary ancestor term, required in addition to the ancestors
  // the request names.
  if (request_->restrict_to_root()) AddInTerm("ancestors", kRootSpecialName, false);
  if (query.has_unparented()) AddBoolTerm("unparented", query.unparented());
  for (const auto& spec : query.folder_feature_specs()) {
    AddInTerm("folderFeatures", spec.feature(), false);
  }
  AddActionItemTerms();
  return query_text_;
}

void CloudQueryBuilder::AppendTerm(const std::string& term) {
  if (!query_text_.empty()) query_text_ += " and ";
  query_text_ += term;
}

void CloudQueryBuilder::AddTitleTerms() {
  for (const TitleSpec& spec : request_->request().title_specs()) {
    // Negation takes two forms: a contains match gets a leading "not", an exact match uses "!=".
    if (spec.match_kind() == TitleSpec::CONTAINS) {
      AppendTerm((spec.negate() ? "not title contains " : "title contains ") +
                 QuoteQueryValue(spec.title()));
    } else {
      AppendTerm((spec.negate() ? "title != " : "title = ") + QuoteQueryValue(spec.title()));
    }
  }
}

void CloudQueryBuilder::AddFullTextTerms() {
  for (const auto& spec : request_->request().full_text_specs()) {
    AppendTerm((spec.negate() ? "not fullText contains " : "fullText contains ") +
               QuoteQueryValue(spec.text()));
  }
}

void CloudQueryBuilder::AddMimeTypeTerms() {
  std::vector<std::string> included;
  std::vector<std::string> excluded;
  for (const MimeTypeSpec& spec : request_->request().mime_type_specs()) {
    std::string term =
        spec.match_kind() != MimeTypeSpec::EXACT ? "mimeType contains " : "mimeType = ";
    term += QuoteQueryValue(spec.mime_type());
    (spec.negate() ? excluded : included).push_back(std::move(term));
  }
  // Included types a and b with excluded c, all EXACT, give (mimeType = 'a' or mimeType = 'b') and
  // not (mimeType = 'c').
  AddOrGroup(included, false);
  AddOrGroup(excluded, true);
}

void CloudQueryBuilder::AddDateTerm(const char* field_name, const DateSpec& spec) {
  // Whole seconds, truncated toward zero as the service's dates are.
  const std::string date = util::FormatUtcSeconds(spec.time_millis() / 1000);
  // Times of 1000 and 1999 ms give the same literal, that of second 1.
  AppendTerm(std::string(field_name) + " " + DateOperator(spec.comparison()) +
             QuoteQueryValue(date));
}

void CloudQueryBuilder::AddBoolTerm(const char* field_name, bool value) {
  AppendTerm(std::string(field_name) + (value ? " = true" : " = false"));
}

void CloudQueryBuilder::AddInTerm(const char* field_name, const std::string& value, bool negate) {
  // The value precedes the field: a negated parent x reads not 'x' in parents.
  AppendTerm((negate ? "not " : "") + QuoteQueryValue(value) + " in " + field_name);
}

void CloudQueryBuilder::AddOrGroup(const std::vector<std::string>& terms, bool negate) {
  // An empty list must add no term, or a bare "()" would end up in the text.
  if (terms.empty()) return;
  std::string group = negate ? "not (" : "(";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) group += " or ";
    group += terms[i];
  }
  group += ")";
  AppendTerm(group);
}

void CloudQueryBuilder::AddUserTerms(
    const google::protobuf::RepeatedPtrField<torvy::ds::UserSpec>& specs, const char* suffix) {
  std::vector<std::string> included;
  std::vector<std::string> excluded;
  for (const auto& spec : specs) {
    (spec.negate() ? excluded : included).push_back(QuoteQueryValue(spec.user()) + suffix);
  }
  AddOrGroup(included, false);
  AddOrGroup(excluded, true);
}

void CloudQueryBuilder::AddActionItemTerms() {
  // These are not grouped: two specs become two terms joined with " and ".
  for (const auto& spec : request_->request().action_item_type_specs()) {
    AddInTerm("actionItems", ActionItemValue(spec), spec.negate());
  }
}

}  // namespace vasko
