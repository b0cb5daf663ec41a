// CloudQueryBuilder: writes an item query in the storage service's query language, the
// text of the list call's "q=" parameter.
//
// Every filter the language can express becomes one term, in a fixed order, joined with
// " and "; values are quoted literals. Fields the language cannot express are skipped
// silently (the client API asks IsQuerySupportedBySorvik first). An empty text means the
// list is not filtered. A builder is used once, on one thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_CLOUD_QUERY_BUILDER_H_
#define FILESYNC_BASE_CLIENT_COMMON_CLOUD_QUERY_BUILDER_H_

#include <string>
#include <vector>

#include "filesync/base/client/common/cloud_item_query_request.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// `value` as a quoted literal: "'" + value + "'" with every backslash written "\\" and
// every single quote "\'", so no value can end the literal early.
std::string QuoteQueryValue(const std::string& value);

class CloudQueryBuilder {
 public:
  // `request` is not owned and must outlive the builder.
  explicit CloudQueryBuilder(const CloudItemQueryRequest* request) : request_(request) {}

  // Builds the text (once) and returns a copy of it.
  std::string Build();

  const std::string& query_text() const { return query_text_; }

 private:
  void AppendTerm(const std::string& term);
  void AddTitleTerms();
  void AddFullTextTerms();
  void AddMimeTypeTerms();
  void AddDateTerm(const char* field_name, const torvy::ds::DateSpec& spec);
  void AddBoolTerm(const char* field_name, bool value);
  void AddInTerm(const char* field_name, const std::string& value, bool negate);
  void AddOrGroup(const std::vector<std::string>& terms, bool negate);
  void AddUserTerms(const google::protobuf::RepeatedPtrField<torvy::ds::UserSpec>& specs,
                    const char* suffix);
  void AddActionItemTerms();

  const CloudItemQueryRequest* request_;
  std::string query_text_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_CLOUD_QUERY_BUILDER_H_
