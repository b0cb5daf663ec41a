// Converts arbitrary JSON (any shape, any member types) into an Item: the conversion must
// neither throw nor crash, always write the id and keep every capped text within bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/torvy_api/file_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vasko::cloud;  // NOLINT
  Json::Value value;
  if (!ParseJsonText(std::string(reinterpret_cast<const char*>(data), size), false, &value).ok()) {
    return 0;
  }
  torvy::ds::Item item;
  ConvertFileToItem(value, &item);
  if (!item.has_id() || !item.has_primary_sync_parent()) __builtin_trap();
  if (item.title().size() > kMaxConvertedTextBytes) __builtin_trap();
  if (item.description().size() > kMaxConvertedTextBytes) __builtin_trap();
  torvy::ds::Item copy;
  if (!copy.ParseFromString(item.SerializeAsString())) __builtin_trap();
  return 0;
}
