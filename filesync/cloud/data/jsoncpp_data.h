// JsonCppData: a thin typed handle on a JsonCpp value holding one JSON body of the
// storage service's REST API. A handle is a read-only view, a writable view, or (through
// a data class's New()) an owning object with its own value.
//
// Every reader of members checks the JSON type first, so input of the wrong shape reads
// as absent and no JsonCpp exception escapes. Writing through a read-only view is a
// programming error ("Check failed: is_mutable_ ").
//
// A data object and its value are used by one thread at a time.
#ifndef FILESYNC_CLOUD_DATA_JSONCPP_DATA_H_
#define FILESYNC_CLOUD_DATA_JSONCPP_DATA_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <json/value.h>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/data_reader.h"

namespace vasko {
namespace cloud {

// Parses `text` into `*value` without collecting comments; no exception escapes. An
// error gives INVALID_ARGUMENT with JsonCpp's formatted list of errors.
util::Status ParseJsonText(const std::string& text, bool collect_comments, Json::Value* value);

// A whole text as a base-10 signed 64-bit integer; false for anything else or overflow.
bool ParseDecimalInt64(const std::string& text, int64_t* out);

// Typed, exception-free reads of one member of `object`: absent, null or of another
// type read as not present.
const Json::Value* FindJsonMember(const Json::Value& object, const char* key);
bool GetJsonString(const Json::Value& object, const char* key, std::string* out);
bool GetJsonBool(const Json::Value& object, const char* key, bool* out);
// Accepts a JSON integer in range and a decimal text (64-bit numbers arrive as texts).
bool GetJsonInt64(const Json::Value& object, const char* key, int64_t* out);

class JsonCppData {
 public:
  // A read-only view of `value`, which outlives the view.
  explicit JsonCppData(const Json::Value& value)
      : is_mutable_(false), value_(const_cast<Json::Value*>(&value)) {}
  // A writable view of `*value`.
  explicit JsonCppData(Json::Value* value) : is_mutable_(true), value_(value) {}
  virtual ~JsonCppData() = default;
  JsonCppData(const JsonCppData&) = delete;
  JsonCppData& operator=(const JsonCppData&) = delete;

  const Json::Value& Storage() const { return *value_; }
  Json::Value* MutableStorage();
  bool is_mutable() const { return is_mutable_; }

  virtual void Clear();
  // Replaces the value with the JSON text that `reader` still holds, at most
  // `max_bytes` (RESOURCE_EXHAUSTED beyond).
  virtual util::Status LoadFromJsonReader(DataReader* reader);
  util::Status LoadFromJsonReader(DataReader* reader, int64_t max_bytes);
  // A reader, owned by the caller, over the value's compact JSON text and one "\n".
  virtual std::unique_ptr<DataReader> MakeJsonReader() const;
  virtual util::Status LoadFromJsonStream(std::istream* stream);
  virtual util::Status StoreToJsonStream(std::ostream* stream) const;
  // Like LoadFromJsonReader after discarding everything before the first "{".
  virtual util::Status LoadFromJsonReaderSkippingPrefix(DataReader* reader);
  util::Status LoadFromJsonReaderSkippingPrefix(DataReader* reader, int64_t max_bytes);

 protected:
  // Typed member access for the data classes.
  bool HasMember(const char* key) const;
  std::string GetString(const char* key) const;
  bool GetBool(const char* key) const;
  int64_t GetInt64(const char* key) const;
  // The member when it is an object or array; otherwise a null value.
  const Json::Value& GetMember(const char* key) const;
  void SetString(const char* key, const std::string& value);
  void SetBool(const char* key, bool value);
  // Written as a decimal text, as the service sends 64-bit numbers.
  void SetInt64(const char* key, int64_t value);
  // The member for writing; a value that is not an object first becomes one.
  Json::Value* MutableMember(const char* key);

 private:
  const bool is_mutable_;
  Json::Value* const value_;
};

// The owning form of data class `T`: the value is embedded and starts as JSON null.
template <typename T>
class OwnedJsonData : public T {
 public:
  OwnedJsonData() : T(&embedded_) {}

 private:
  // The base handle only stores this address; the member is constructed right after the
  // base, before anything reads it.
  Json::Value embedded_;
};

template <typename T>
std::unique_ptr<T> NewOwnedJsonData() {
  return std::unique_ptr<T>(new OwnedJsonData<T>());
}

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_JSONCPP_DATA_H_
