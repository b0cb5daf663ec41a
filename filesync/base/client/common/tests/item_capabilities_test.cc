/*
 * Checks the functions that fill in, compare, diff and merge an item's capabilities and
 * restrictions. Expectations are written as maps from field number to value: the lite messages are
 * serialized and parsed again with the full-runtime oracle schema, whose reflection can list the
 * fields that are present. The oracle must therefore keep the same field numbers and types as the
 * lite schema. Presence matters in these maps, so a field explicitly set to false differs from an
 * absent one, although the equality functions under test treat the two alike.
 */
#include "filesync/base/client/common/item_capabilities.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "oracle/core_full.pb.h"

namespace vasko {
namespace {

using torvy::ds::Capabilities;
using torvy::ds::Item;

// The capability fields present in `capabilities` and their values, read through the
// full-runtime schema so every field is seen.
std::map<int, bool> PresentCapabilities(const Capabilities& capabilities) {
  torvy::ds::oracle::Capabilities full;
  EXPECT_TRUE(full.ParseFromString(capabilities.SerializeAsString()));
  std::map<int, bool> present;
  const auto* reflection = full.GetReflection();
  const auto* descriptor = full.GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const auto* field = descriptor->field(i);
    // Skips fields that are not bool, such as the message can_share_as, since GetBool may be
    // called on bool fields alone.
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_BOOL) continue;
    // HasField keeps an explicit false in the map and leaves an unset field out; reading the value
    // alone would give false for both.
    if (reflection->HasField(full, field))
      present[field->number()] = reflection->GetBool(full, field);
  }
  return present;
}

// Sets capability `number` through the oracle schema.
Capabilities WithCapability(const Capabilities& base, int number, bool value) {
  // The number must belong to a bool field of the oracle schema: SetBool aborts on another type,
  // which is why the loops below skip 19. Setting false still marks the field as present, and that
  // survives the trip back to the lite message.
  torvy::ds::oracle::Capabilities full;
  full.ParseFromString(base.SerializeAsString());
  full.GetReflection()->SetBool(&full, full.GetDescriptor()->FindFieldByNumber(number), value);
  Capabilities lite;
  lite.ParseFromString(full.SerializeAsString());
  return lite;
}

// A number given in both lists ends up false, because the false list is written last.
std::map<int, bool> Expect(std::initializer_list<int> true_fields,
                           std::initializer_list<int> false_fields) {
  std::map<int, bool> result;
  for (int f : true_fields) result[f] = true;
  for (int f : false_fields) result[f] = false;
  return result;
}

// The three expectations build on each other. A folder has all that a file has plus 1, 7 and 15;
// the root, an item whose id equals its team_torvy_id, adds 10 and 13 as true and 22 to 26 as
// explicit false. Field 28 is an explicit false in all three. The maps are compared whole, so an
// extra field fails the test as surely as a missing one.
TEST(LocalItemCapabilitiesTest, FileFolderAndTeamTorvyRoot) {
  Item file;
  file.set_id("f");
  SetLocalItemCapabilities(&file);
  EXPECT_EQ(PresentCapabilities(file.capabilities()), Expect({2, 3, 4, 5, 6, 8, 9, 11, 12}, {28}));

  Item folder;
  folder.set_id("d");
  folder.set_mime_type("application/vnd.zarnex-apps.folder");
  SetLocalItemCapabilities(&folder);
  EXPECT_EQ(PresentCapabilities(folder.capabilities()),
            Expect({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 15}, {28}));

  Item root;
  root.set_id("tt");
  root.set_team_torvy_id("tt");
  root.set_mime_type("application/vnd.zarnex-apps.folder");
  SetLocalItemCapabilities(&root);
  EXPECT_EQ(PresentCapabilities(root.capabilities()),
            Expect({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}, {22, 23, 24, 25, 26, 28}));
}

TEST(LocalItemCapabilitiesTest, RestrictionsAndOverride) {
  Item file;
  file.set_id("f");
  SetLocalItemRestrictions(&file);
  SetLocalItemRestrictionsOverride(&file);
  // A plain file gets both messages, but with domain_users_only left unset; the root below gets
  // its flags written out as false. Code that asks whether a flag is present can thus tell the two
  // apart.
  EXPECT_TRUE(file.has_restrictions());
  EXPECT_FALSE(file.restrictions().has_domain_users_only());
  EXPECT_TRUE(file.has_restrictions_override());
  EXPECT_FALSE(file.restrictions_override().has_domain_users_only());

  Item root;
  root.set_id("tt");
  root.set_team_torvy_id("tt");
  SetLocalItemRestrictions(&root);
  SetLocalItemRestrictionsOverride(&root);
  EXPECT_TRUE(root.restrictions().has_copy_requires_writer_permission());
  EXPECT_TRUE(root.restrictions().has_disallow_torvy_file_stream());
  EXPECT_TRUE(root.restrictions().has_domain_users_only());
  EXPECT_TRUE(root.restrictions().has_team_members_only());
  EXPECT_FALSE(root.restrictions().domain_users_only());
  EXPECT_EQ(root.restrictions_override().domain_users_only(), "notOverridden");
}

TEST(CapabilitiesEqualTest, ComparesExactlyTheListedFieldsByValue) {
  // Differs from the list used by the diff test below: 10 and 22 to 26 are compared but not
  // diffed, while 17, 18 and 20 are diffed but not compared. Two messages can hence be equal here
  // and still give a non-empty diff, or differ and give an empty one. A new capability has to be
  // considered for each list separately.
  const std::set<int> compared = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                  12, 14, 15, 16, 22, 23, 24, 25, 26, 28};
  const Capabilities empty;
  for (int number = 1; number <= 28; ++number) {
    if (number == 19) continue;  // can_share_as is a message
    SCOPED_TRACE(number);
    EXPECT_EQ(CapabilitiesEqual(empty, WithCapability(empty, number, true)),
              compared.count(number) == 0);
    // Presence is not compared: an explicit false equals an absent field.
    EXPECT_TRUE(CapabilitiesEqual(empty, WithCapability(empty, number, false)));
  }
}

TEST(CapabilitiesDiffTest, ReportsChangedListedFieldsWithTheirNewValue) {
  const std::set<int> diffed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 14, 15, 16, 17, 18, 20, 28};
  Capabilities old_caps;
  // can_trash is field 9. Starting with it true lets the loop cover a change from true to false as
  // well: for 9 the new value is false, for the other numbers it is true, so each pass changes
  // exactly one field.
  old_caps.set_can_trash(true);
  for (int number = 1; number <= 28; ++number) {
    if (number == 19) continue;
    SCOPED_TRACE(number);
    const Capabilities new_caps = WithCapability(old_caps, number, number != 9);
    const std::map<int, bool> diff = PresentCapabilities(CapabilitiesDiff(old_caps, new_caps));
    if (diffed.count(number)) {
      EXPECT_EQ(diff, (std::map<int, bool>{{number, number != 9}}));
    } else {
      // A changed field outside the list is dropped silently instead of being reported.
      EXPECT_TRUE(diff.empty());
    }
  }
  EXPECT_TRUE(PresentCapabilities(CapabilitiesDiff(old_caps, old_caps)).empty());
}

TEST(RestrictionsEqualTest, FlagsAndOverride) {
  torvy::ds::Restrictions a, b;
  EXPECT_TRUE(RestrictionsEqual(a, b));
  // An explicit false equals an absent flag, as with capabilities. The override below is a string,
  // so "notOverridden" does differ from an unset field, whose value is empty.
  b.set_team_members_only(false);
  EXPECT_TRUE(RestrictionsEqual(a, b));
  b.set_team_members_only(true);
  EXPECT_FALSE(RestrictionsEqual(a, b));
  torvy::ds::RestrictionsOverride x, y;
  EXPECT_TRUE(RestrictionsOverrideEqual(x, y));
  y.set_domain_users_only("notOverridden");
  EXPECT_FALSE(RestrictionsOverrideEqual(x, y));
}

TEST(ApplyCapabilityChangeTest, FolderChild) {
  Capabilities change;
  change.set_can_add_children(true);
  change.set_can_remove_children(false);
  change.set_can_copy(true);    // not copied to a folder
  change.set_can_delete(true);  // step 3 overrides the value step 2 wrote
  change.set_can_share_to_all_users(true);
  Item folder;
  folder.set_mime_type("application/vnd.zarnex-apps.folder");
  ApplyCapabilityChange(&folder, change);
  // The change carries one false value, yet the result has four: the others are written by the
  // function itself and not copied. Field 3, can_copy, is absent because the target is a folder.
  EXPECT_EQ(
      PresentCapabilities(folder.capabilities()),
      (std::map<int, bool>{
          {1, true}, {4, true}, {7, false}, {9, false}, {17, false}, {20, false}, {28, true}}));
}

TEST(ApplyCapabilityChangeTest, FileChild) {
  Capabilities change;
  change.set_can_add_children(true);  // not copied to a file
  change.set_can_copy(false);
  change.set_can_list_children(true);
  change.set_can_manage_members(true);
  Item file;
  file.mutable_capabilities()->set_can_print(true);
  ApplyCapabilityChange(&file, change);
  // Field 3 is can_copy, the one false value in the change. The extra false fields that the folder
  // gained above do not appear for a file.
  EXPECT_EQ(PresentCapabilities(file.capabilities()),
            (std::map<int, bool>{{3, false}, {10, true}, {14, true}}));
}

}  // namespace
}  // namespace vasko
