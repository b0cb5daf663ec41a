/*
 * Maps entity keys to arrays of ids in static storage and picks out the English texts.
 */
#include "actions/i18n/message_map/message_table.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

const int32_t kPlaceholderIds[] = {0};
const int32_t kGroceryStoreIds[] = {44831, 44832};
const int32_t k1ls51zfpIds[] = {45846, 45847};
const int32_t k03hv1rIds[] = {45848, 45849};
const int32_t k054nwqIds[] = {45850, 45851};
const int32_t k1lrt9pkgIds[] = {45852, 45853};
const int32_t k07g485Ids[] = {45854, 45855};
const int32_t k01rfpsIds[] = {45856, 45857};
const int32_t k025s8bsIds[] = {45858, 45859};

// The count comes from the array's size, so ids must be the array itself. A pointer would give a
// wrong count.
#define ENTRY(key, ids) {key, ids, sizeof(ids) / sizeof(ids[0])}
// Only 44831 and 44832 have texts; the other ids have none in any locale.
const EntityIdEntry kEntityIds[] = {
    ENTRY("PLACEHODER", kPlaceholderIds), ENTRY("/m/01jpn4", kGroceryStoreIds),
    ENTRY("/g/1ls51zfp", k1ls51zfpIds),   ENTRY("/m/03hv1r", k03hv1rIds),
    ENTRY("/m/054nwq", k054nwqIds),       ENTRY("/g/1lrt9pkg", k1lrt9pkgIds),
    ENTRY("/m/07g485", k07g485Ids),       ENTRY("/m/01rfps", k01rfpsIds),
    ENTRY("/m/025s8bs", k025s8bsIds),
};
#undef ENTRY

}  // namespace

// The span views the static table without copying it.
absl::Span<const EntityIdEntry> EntityIdTable() { return kEntityIds; }

// English is chosen by position, so it must stay last in a list that is not empty.
const LocaleTexts& EnglishTexts() { return LocaleTextSets().back(); }

}  // namespace offline
}  // namespace actions
}  // namespace quality
