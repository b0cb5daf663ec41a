#include "filesync/cloud/data/jsoncpp_data.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <utility>

#include <json/reader.h>
#include <json/writer.h>

#include "base/logging.h"

// The classic reader and writers are the ones whose output the service and the stored
// credentials were written with; JsonCpp marks them deprecated in favour of builders.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vasko {
namespace cloud {
bool ParseDecimalInt64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *out = value;
  return true;
}

util::Status ParseJsonText(const std::string& text, bool collect_comments,
                           Json::Value* value) {
  try {
    Json::Reader reader;
    if (!reader.parse(text, *value, collect_comments)) {
      return util::InvalidArgumentError(reader.getFormattedErrorMessages());
    }
  } catch (const std::exception& e) {
    return util::InvalidArgumentError(e.what());
  }
  return util::Status();
}

const Json::Value* FindJsonMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  if (member == nullptr || member->isNull()) return nullptr;
  return member;
}

bool GetJsonString(const Json::Value& object, const char* key, std::string* out) {
  const Json::Value* member = FindJsonMember(object, key);
  if (member == nullptr || !member->isString()) return false;
  *out = member->asString();
  return true;
}

bool GetJsonBool(const Json::Value& object, const char* key, bool* out) {
  const Json::Value* member = FindJsonMember(object, key);
  if (member == nullptr || !member->isBool()) return false;
  *out = member->asBool();
  return true;
}

bool GetJsonInt64(const Json::Value& object, const char* key, int64_t* out) {
  const Json::Value* member = FindJsonMember(object, key);
  if (member == nullptr) return false;
  if (member->isString()) return ParseDecimalInt64(member->asString(), out);
  if (member->isInt64()) {
    *out = member->asInt64();
    return true;
  }
  return false;
}

Json::Value* JsonCppData::MutableStorage() {
  CHECK(is_mutable_);
  return value_;
}

void JsonCppData::Clear() {
  Json::Value* value = MutableStorage();
  // JsonCpp's clear throws on a scalar; a cleared scalar becomes null.
  if (value->isObject() || value->isArray()) {
    value->clear();
  } else {
    *value = Json::Value();
  }
}

util::Status JsonCppData::LoadFromJsonReader(DataReader* reader) {
  return LoadFromJsonReader(reader, kDefaultMaxBodyBytes);
}

util::Status JsonCppData::LoadFromJsonReader(DataReader* reader, int64_t max_bytes) {
  std::string text;
  util::Status status = reader->ReadRestToStringLimited(max_bytes, &text);
  if (!status.ok()) return status;
  return ParseJsonText(text, /*collect_comments=*/false, MutableStorage());
}

std::unique_ptr<DataReader> JsonCppData::MakeJsonReader() const {
  Json::FastWriter writer;
  return MakeOwnedStringReader(writer.write(*value_));
}

util::Status JsonCppData::LoadFromJsonStream(std::istream* stream) {
  Json::Value* value = MutableStorage();
  std::stringstream buffer;
  buffer << stream->rdbuf();
  return ParseJsonText(buffer.str(), /*collect_comments=*/true, value);
}

util::Status JsonCppData::StoreToJsonStream(std::ostream* stream) const {
  Json::StyledStreamWriter writer("\t");
  writer.write(*stream, *value_);
  if (stream->fail() || stream->bad()) return util::UnknownError("Error storing JSON");
  return util::Status();
}

util::Status JsonCppData::LoadFromJsonReaderSkippingPrefix(DataReader* reader) {
  return LoadFromJsonReaderSkippingPrefix(reader, kDefaultMaxBodyBytes);
}

util::Status JsonCppData::LoadFromJsonReaderSkippingPrefix(DataReader* reader,
                                                           int64_t max_bytes) {
  while (reader->ok() && !reader->done()) {
    char byte;
    if (reader->Read(1, &byte) != 1) continue;
    if (byte != '{') continue;
    std::string rest;
    util::Status status = reader->ReadRestToStringLimited(max_bytes, &rest);
    if (!status.ok()) return status;
    return ParseJsonText("{" + rest, /*collect_comments=*/false, MutableStorage());
  }
  return util::UnknownError("No starting {");
}

bool JsonCppData::HasMember(const char* key) const {
  return FindJsonMember(*value_, key) != nullptr;
}

std::string JsonCppData::GetString(const char* key) const {
  std::string text;
  GetJsonString(*value_, key, &text);
  return text;
}

bool JsonCppData::GetBool(const char* key) const {
  bool value = false;
  GetJsonBool(*value_, key, &value);
  return value;
}

int64_t JsonCppData::GetInt64(const char* key) const {
  int64_t value = 0;
  GetJsonInt64(*value_, key, &value);
  return value;
}

const Json::Value& JsonCppData::GetMember(const char* key) const {
  const Json::Value* member = FindJsonMember(*value_, key);
  if (member == nullptr || !(member->isObject() || member->isArray())) {
    return Json::Value::nullSingleton();
  }
  return *member;
}

Json::Value* JsonCppData::MutableMember(const char* key) {
  Json::Value* value = MutableStorage();
  if (!value->isObject()) *value = Json::Value(Json::objectValue);
  return &(*value)[key];
}

void JsonCppData::SetString(const char* key, const std::string& text) {
  *MutableMember(key) = Json::Value(text);
}

void JsonCppData::SetBool(const char* key, bool flag) { *MutableMember(key) = Json::Value(flag); }

void JsonCppData::SetInt64(const char* key, int64_t number) {
  *MutableMember(key) = Json::Value(std::to_string(number));
}

}  // namespace cloud
}  // namespace vasko
