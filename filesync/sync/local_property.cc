/*
 * Edits a property in place when its key is found, so repeated calls with one key add no second
 * entry.
 */
#include "filesync/sync/local_property.h"

#include <utility>

namespace vasko {

bool SetInt64LocalProperty(std::string key, int64_t value, torvy::ds::Item* item) {
  torvy::ds::LocalOnlyProperty* property = nullptr;
  for (auto& candidate : *item->mutable_property()) {
    if (candidate.key() == key) {
      property = &candidate;
      break;
    }
  }
  if (property == nullptr) property = item->add_property();
  // Must be read before the setters overwrite it; a newly appended property has no `int_value`, so
  // storing even 0 answers true.
  const bool unchanged = property->has_int_value() && property->int_value() == value;
  property->set_key(std::move(key));
  property->set_int_value(value);
  return !unchanged;
}

}  // namespace vasko
