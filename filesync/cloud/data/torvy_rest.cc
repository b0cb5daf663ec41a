/*
 * Reads a wrapped JSON array by bounds-checked index; the text collector builds on that, so ["a",
 * 3, "b"] yields "a" and "b".
 */
#include "filesync/cloud/data/torvy_rest.h"

namespace torvy_rest {

const Json::Value& JsonCppArray::at(size_t index) const {
  // jsoncpp's shared null outlives the call, so returning a reference is valid here.
  if (index >= size()) return Json::Value::nullSingleton();
  return Storage()[static_cast<Json::ArrayIndex>(index)];
}

std::vector<std::string> JsonCppArray::Strings() const {
  std::vector<std::string> texts;
  for (size_t i = 0; i < size(); ++i) {
    if (at(i).isString()) texts.push_back(at(i).asString());
  }
  return texts;
}

}  // namespace torvy_rest
