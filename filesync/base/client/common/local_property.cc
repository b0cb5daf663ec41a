/*
 * Each setter obtains the property from FindOrAddProperty, then writes its value only if that
 * changes something, and reports whether it did. The lookup itself may already have appended a
 * property by then.
 */
#include "filesync/base/client/common/local_property.h"

#include <utility>

namespace vasko {
namespace {

// The first property keyed `key`, or a new one appended; its key is (re)written.
torvy::ds::LocalOnlyProperty* FindOrAddProperty(std::string key, torvy::ds::Item* item) {
  torvy::ds::LocalOnlyProperty* property = nullptr;
  for (auto& candidate : *item->mutable_property()) {
    // With duplicate keys the first one wins; later ones are left untouched.
    if (candidate.key() == key) {
      property = &candidate;
      break;
    }
  }
  if (property == nullptr) property = item->add_property();
  // The key is moved only now because the loop above still compares against it.
  property->set_key(std::move(key));
  return property;
}

}  // namespace

bool SetBoolLocalProperty(std::string key, bool value, torvy::ds::Item* item) {
  torvy::ds::LocalOnlyProperty* property = FindOrAddProperty(std::move(key), item);
  // Presence is tested as well as value: a new property reads as the default, so storing false in
  // it would otherwise look like no change.
  if (property->has_bool_value() && property->bool_value() == value) return false;
  property->set_bool_value(value);
  return true;
}

bool SetStringLocalProperty(std::string key, std::string value, torvy::ds::Item* item) {
  torvy::ds::LocalOnlyProperty* property = FindOrAddProperty(std::move(key), item);
  if (property->has_string_value() && property->string_value() == value) return false;
  property->set_string_value(std::move(value));
  return true;
}

bool SetInt64LocalProperty(std::string key, int64_t value, torvy::ds::Item* item) {
  torvy::ds::LocalOnlyProperty* property = FindOrAddProperty(std::move(key), item);
  if (property->has_int_value() && property->int_value() == value) return false;
  property->set_int_value(value);
  return true;
}

}  // namespace vasko
