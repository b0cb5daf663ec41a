#include "filesync/sync/client/sync/mutation_util.h"

#include "filesync/base/client/common/item_local_properties.h"

namespace vasko {

void ApplyLocalPropertiesFromRequest(const MutateItemRequest& request, torvy::ds::Item* item) {
  for (const torvy::ds::LocalOnlyProperty& property : request.local_properties()) {
    torvy::ds::LocalOnlyProperty* existing = FindMutableLocalProperty(property.key(), item);
    if (existing != nullptr) {
      *existing = property;
    } else {
      *item->add_property() = property;
    }
  }
}

}  // namespace vasko
