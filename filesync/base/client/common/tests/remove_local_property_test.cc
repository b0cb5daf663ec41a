/*
 * Tests RemoveLocalProperty, which drops the first property with a given key and fills the gap
 * with the last one, so the order of the rest can change. One test compares the key order left
 * behind, using helpers that turn a key list into an item and back, and the other checks that a
 * moved property brings its value along.
 */
#include "filesync/base/client/common/remove_local_property.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vasko {
namespace {

std::vector<std::string> Keys(const torvy::ds::Item& item) {
  std::vector<std::string> keys;
  for (const auto& property : item.property()) keys.push_back(property.key());
  return keys;
}

torvy::ds::Item ItemWithKeys(const std::vector<std::string>& keys) {
  torvy::ds::Item item;
  item.set_id("id");
  for (const std::string& key : keys) item.add_property()->set_key(key);
  return item;
}

TEST(RemoveLocalPropertyTest, MovesTheLastPropertyIntoTheGap) {
  struct Case {
    std::vector<std::string> keys;
    std::string remove;
    bool removed;
    std::vector<std::string> expected;
  };
  // Removing "b" from a, b, c, d puts d into slot 1. In a, b, a the last "a" lands in slot 0.
  const Case cases[] = {
      {{"a", "b", "c", "d"}, "b", true, {"a", "d", "c"}},
      {{"a", "b", "c"}, "c", true, {"a", "b"}},
      {{"a"}, "a", true, {}},
      {{"a", "b", "a"}, "a", true, {"a", "b"}},  // only the first match
      {{"a", "b"}, "x", false, {"a", "b"}},
      {{"ab", "A"}, "a", false, {"ab", "A"}},  // byte for byte
      {{}, "a", false, {}},
  };
  for (const Case& c : cases) {
    torvy::ds::Item item = ItemWithKeys(c.keys);
    EXPECT_EQ(RemoveLocalProperty(c.remove, &item), c.removed) << c.remove;
    EXPECT_EQ(Keys(item), c.expected) << c.remove;
  }
}

TEST(RemoveLocalPropertyTest, KeepsTheValuesOfTheMovedProperty) {
  torvy::ds::Item item = ItemWithKeys({"a", "b", "c"});
  item.mutable_property(2)->set_int_value(7);
  RemoveLocalProperty("a", &item);
  ASSERT_EQ(item.property_size(), 2);
  EXPECT_EQ(item.property(0).key(), "c");
  EXPECT_EQ(item.property(0).int_value(), 7);
}

}  // namespace
}  // namespace vasko
