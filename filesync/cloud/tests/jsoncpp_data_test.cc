/*
 * Checks how JSON text gets into and out of Json::Value trees through JsonCppData and the
 * torvy_rest types that share its loading and storing calls. Text enters through a reader made by
 * Text or through a standard stream, is parsed into the value behind the object, and comes back
 * through typed getters or ReadAll. Loading reports problems as a status, while the getters answer
 * a default for a field that is absent or of the wrong type. A view made over a const value can be
 * read and serialized, but a write to it ends the process.
 */
#include <sstream>
#include <string>

#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/data/torvy_rest.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

std::unique_ptr<DataReader> Text(const std::string& text) { return MakeOwnedStringReader(text); }

// Copies the text out because callers pass the get() of a temporary reader, which is destroyed at
// the end of the calling expression.
std::string ReadAll(DataReader* reader) {
  std::string all;
  reader->ReadRestToString(&all);
  return all;
}

TEST(JsonCppDataTest, FreshObjectWritesNull) {
  auto file = torvy_rest::File::New();
  auto reader = file->MakeJsonReader();
  EXPECT_EQ(ReadAll(reader.get()), "null\n");
}

TEST(JsonCppDataTest, LoadsAndWritesCompactText) {
  auto list = torvy_rest::FileList::New();
  // The reader is a temporary that dies with this statement, so parsing has to be complete when
  // the load returns.
  ASSERT_TRUE(list->LoadFromJsonReader(Text(R"({"nextPageToken": "p2", "items": [{"id": "a"}]})").get()).ok());
  EXPECT_EQ(list->get_nextPageToken(), "p2");
  EXPECT_EQ(list->get_items().size(), 1u);
  torvy_rest::File first(list->get_items().at(0));
  EXPECT_FALSE(first.is_mutable());
  // The input names nextPageToken first, but JsonCpp keeps members sorted by key, so items is
  // written first.
  EXPECT_EQ(ReadAll(list->MakeJsonReader().get()), "{\"items\":[{\"id\":\"a\"}],\"nextPageToken\":\"p2\"}\n");
}

TEST(JsonCppDataTest, SkipsAGuardPrefix) {
  Json::Value value;
  JsonCppData data(&value);
  // The prefix holds a closing brace but no opening one, so the first { in the text is the start
  // of the object.
  EXPECT_TRUE(data.LoadFromJsonReaderSkippingPrefix(Text(")]}'\n{\"a\": 1}").get()).ok());
  EXPECT_EQ(value["a"].asInt(), 1);
  // Text without any { is UNKNOWN here, unlike the INVALID_ARGUMENT that a syntax error gives.
  util::Status status = data.LoadFromJsonReaderSkippingPrefix(Text("no object here").get());
  EXPECT_EQ(status.error_code(), util::error::UNKNOWN);
  EXPECT_EQ(status.error_message(), "No starting {");
}

TEST(JsonCppDataTest, SyntaxErrorsAndFailingReaders) {
  // Starts at 7 so that a load whose reader fails can be seen to leave the old value in place.
  Json::Value value(7);
  JsonCppData data(&value);
  util::Status status = data.LoadFromJsonReader(MakeFailedReader(util::NotFoundError("x")).get());
  EXPECT_EQ(status.error_code(), util::error::NOT_FOUND);
  EXPECT_EQ(value.asInt(), 7);
  status = data.LoadFromJsonReader(Text("{\"a\": ").get());
  EXPECT_EQ(status.error_code(), util::error::INVALID_ARGUMENT);
  EXPECT_FALSE(status.error_message().empty());
  // Deep nesting is refused by the parser instead of exhausting the stack.
  status = data.LoadFromJsonReader(Text(std::string(100000, '[')).get());
  EXPECT_EQ(status.error_code(), util::error::INVALID_ARGUMENT);
}

TEST(JsonCppDataTest, RefusesBodiesBeyondTheLimit) {
  Json::Value value;
  JsonCppData data(&value);
  // The text is 7 + 1000 + 2 = 1009 bytes, over the limit of 100 and under the limit of 2000 used
  // last.
  const std::string big = "{\"a\": \"" + std::string(1000, 'x') + "\"}";
  EXPECT_EQ(data.LoadFromJsonReader(Text(big).get(), 100).error_code(),
            util::error::RESOURCE_EXHAUSTED);
  EXPECT_EQ(data.LoadFromJsonReaderSkippingPrefix(Text(big).get(), 100).error_code(),
            util::error::RESOURCE_EXHAUSTED);
  EXPECT_TRUE(data.LoadFromJsonReader(Text(big).get(), 2000).ok());
}

TEST(JsonCppDataTest, StreamsInAndOut) {
  auto workspace = torvy_rest::Workspace::New();
  std::istringstream in("// a comment\n{\"id\": \"w1\", \"title\": \"T\"}");
  ASSERT_TRUE(workspace->LoadFromJsonStream(&in).ok());
  std::ostringstream out;
  ASSERT_TRUE(workspace->StoreToJsonStream(&out).ok());
  // The stream form is indented with tabs, whereas MakeJsonReader gives the compact form.
  EXPECT_NE(out.str().find("\t\"id\""), std::string::npos);
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  util::Status status = workspace->StoreToJsonStream(&failed);
  EXPECT_EQ(status.error_message(), "Error storing JSON");
}

TEST(JsonCppDataTest, ClearEmptiesObjectsAndScalars) {
  auto workspace = torvy_rest::Workspace::New();
  workspace->set_id("w");
  workspace->Clear();
  // An object stays an object and loses its members, while the string below turns into null.
  EXPECT_TRUE(workspace->Storage().isObject());
  EXPECT_EQ(workspace->Storage().size(), 0u);
  Json::Value scalar("text");
  JsonCppData data(&scalar);
  data.Clear();  // JsonCpp's own clear would throw on a string
  EXPECT_TRUE(scalar.isNull());
}

TEST(JsonCppDataTest, AccessorsReadWrongTypesAsAbsent) {
  // Every JsonCpp call that throws on the wrong type: asString on an object, asInt out
  // of range, operator[] on a non-object.
  auto list = torvy_rest::ChangeList::New();
  // The load succeeds although each of the three fields has the wrong type, because types are
  // looked at by the getters and not while parsing.
  ASSERT_TRUE(list->LoadFromJsonReader(Text(R"({"largestChangeId": {"x": 1},
      "nextPageToken": [1], "items": "not an array"})").get()).ok());
  EXPECT_EQ(list->get_largestChangeId(), 0);
  EXPECT_EQ(list->get_nextPageToken(), "");
  EXPECT_EQ(list->get_items().size(), 0u);
  auto big = torvy_rest::ChangeList::New();
  // 1e300 is a valid JSON number but lies far outside the 64-bit range, so it reads as 0.
  ASSERT_TRUE(big->LoadFromJsonReader(Text(R"({"largestChangeId": 1e300})").get()).ok());
  EXPECT_EQ(big->get_largestChangeId(), 0);
  ASSERT_TRUE(big->LoadFromJsonReader(Text(R"({"largestChangeId": "9007199254740993"})").get()).ok());
  // This is 2^53 + 1, which a double cannot hold, so an exact result shows that the string form is
  // not converted through a double.
  EXPECT_EQ(big->get_largestChangeId(), 9007199254740993);
  auto array = torvy_rest::AppList::New();
  ASSERT_TRUE(array->LoadFromJsonReader(Text("[1, 2]").get()).ok());
  EXPECT_FALSE(array->has_items());
  const Json::Value scalar("scalar");
  torvy_rest::Change change(scalar);
  EXPECT_FALSE(change.has_file());
  EXPECT_FALSE(change.get_deleted());
}

TEST(JsonCppDataTest, NestedViewsReadAndWriteInPlace) {
  auto about = torvy_rest::About::New();
  ASSERT_TRUE(about->LoadFromJsonReader(
      Text(R"({"user": {"displayName": "Ana", "picture": {"url": "u"}}})").get()).ok());
  EXPECT_EQ(about->get_user().get_displayName(), "Ana");
  EXPECT_EQ(about->get_user().get_picture().get_url(), "u");
  Json::Value labels_value;
  torvy_rest::FileLabels labels(&labels_value);
  labels.set_starred(true);
  EXPECT_TRUE(labels.get_starred());
  EXPECT_FALSE(labels.get_trashed());
  auto ids = torvy_rest::GeneratedIds::New();
  ASSERT_TRUE(ids->LoadFromJsonReader(Text(R"({"ids": ["a", 3, "b"]})").get()).ok());
  // The number 3 is left out of the result and not converted to "3".
  EXPECT_EQ(ids->get_ids().Strings(), (std::vector<std::string>{"a", "b"}));
}

TEST(JsonCppDataDeathTest, ReadOnlyViewsRefuseWrites) {
  const Json::Value value(Json::objectValue);
  torvy_rest::ParentReference parent(value);
  EXPECT_EQ(parent.get_id(), "");
  EXPECT_EQ(ReadAll(parent.MakeJsonReader().get()), "{}\n");
  // A death test runs its statement in a child process, so parent remains usable for the checks
  // that follow.
  EXPECT_DEATH(parent.Clear(), "Check failed: is_mutable_ ");
  EXPECT_DEATH(parent.set_id("x"), "Check failed: is_mutable_ ");
  std::istringstream in("{}");
  EXPECT_DEATH(parent.LoadFromJsonStream(&in), "Check failed: is_mutable_ ");
  EXPECT_DEATH(parent.LoadFromJsonReader(Text("{}").get()), "Check failed: is_mutable_ ");
  // A failing reader answers its status before the write is attempted.
  EXPECT_EQ(parent.LoadFromJsonReader(MakeFailedReader(util::AbortedError("r")).get()).error_code(),
            util::error::ABORTED);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
