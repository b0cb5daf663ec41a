/*
 * Checks ItemsEqual against the field list of the message itself instead of a list written by
 * hand. An oracle Item is filled completely, one field of a copy is changed through reflection,
 * and both are converted to the real Item type and compared. Because the loops walk the oracle's
 * descriptor, a field added there is expected to be compared until its number is entered in
 * kNotCompared. Small hand-built items then fix the rules for order in repeated fields and for
 * permissions.
 */
#include "filesync/base/client/common/items_equal.h"

#include <set>
#include <string>

#include "filesync/base/client/common/tests/item_oracle.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using oracle_testing::Convert;
using oracle_testing::FillAllFields;
using oracle_testing::SetScalar;
using torvy::ds::Item;
using OracleItem = torvy::ds::oracle::Item;

// Field numbers, not positions, of the top-level fields whose change must leave two items equal.
// The list is binding both ways: a listed field that starts to count fails the test, as does an
// unlisted one that stops counting.
const std::set<int> kNotCompared = {49, 51, 55, 56, 58, 62, 83, 84, 85, 117, 122};

// message_type() is meaningful for message fields only, so the kind is tested first. Comparing
// descriptor pointers is enough, since generated types have one descriptor each.
bool IsPermission(const FieldDescriptor* field) {
  return field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
         field->message_type() == torvy::ds::oracle::Permission::descriptor();
}

// Changes the scalar `field` of `message` (its first element when repeated).
void ChangeScalar(Message* message, const FieldDescriptor* field) {
  const auto* r = message->GetReflection();
  if (field->is_repeated()) {
    SetScalar(message, field, 5);  // one more element changes the list
    return;
  }
  // The old text is kept to notice a change that changed nothing, which would leave the test
  // comparing two identical items.
  const std::string before = oracle_testing::FieldText(*message, field, -1);
  SetScalar(message, field, 9);
  if (oracle_testing::FieldText(*message, field, -1) == before) {
    // Bools and two-valued enums: the filler already set the other value; take the default.
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) {
      r->SetBool(message, field, field->default_value_bool());
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
      r->SetEnum(message, field, field->default_value_enum());
    }
  }
}

// Every field is filled so that clearing or altering a single one leaves a real difference.
OracleItem Populated() {
  OracleItem item;
  FillAllFields(&item);
  return item;
}

// Both sides pass through the same conversion, so tests can edit the oracle type and still
// exercise the comparison on the real one.
bool Equal(const OracleItem& a, const OracleItem& b) {
  return ItemsEqual(Convert<Item>(a), Convert<Item>(b));
}

TEST(ItemsEqualTest, EqualToItselfAndToACopy) {
  const OracleItem item = Populated();
  EXPECT_TRUE(Equal(item, item));
  EXPECT_TRUE(ItemsEqual(Item(), Item()));
}

// Every top-level field: changing it makes the items differ unless it is one of the
// fields the comparison leaves out.
TEST(ItemsEqualTest, EveryFieldIsComparedExceptTheListedOnes) {
  const OracleItem base = Populated();
  const auto* descriptor = OracleItem::descriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    SCOPED_TRACE(field->number());
    OracleItem changed = base;
    const auto* r = changed.GetReflection();
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      ChangeScalar(&changed, field);
    } else if (field->is_repeated()) {
      // A further element, itself filled, makes the list longer, so the two lists differ whatever
      // they held before.
      FillAllFields(r->AddMessage(&changed, field));
    } else {
      r->ClearField(&changed, field);  // a populated sub-message against an absent one
    }
    // Guards the test itself: without a real change, a field listed as not compared would pass for
    // the wrong reason.
    ASSERT_FALSE(changed.SerializeAsString() == base.SerializeAsString());
    EXPECT_EQ(Equal(base, changed), kNotCompared.count(field->number()) > 0);
  }
}

// Inside every compared sub-message, every field is compared, except that permissions
// are compared on type and id only.
TEST(ItemsEqualTest, SubMessagesAreComparedFieldByField) {
  const OracleItem base = Populated();
  const auto* descriptor = OracleItem::descriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // A change inside a field that isn't compared would leave the items equal, against the
    // expectation below.
    if (kNotCompared.count(field->number())) continue;
    const auto* type = field->message_type();
    for (int j = 0; j < type->field_count(); ++j) {
      const FieldDescriptor* inner = type->field(j);
      SCOPED_TRACE(std::to_string(field->number()) + "." + std::to_string(inner->number()));
      OracleItem changed = base;
      const auto* r = changed.GetReflection();
      // The first element is edited in place. The list keeps its length, so any difference found
      // must come from comparing the contents of the elements.
      Message* sub = field->is_repeated() ? r->MutableRepeatedMessage(&changed, field, 0)
                                          : r->MutableMessage(&changed, field);
      bool expect_equal = false;
      if (inner->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        // Kinforge's person: a permission inside a compared message.
        ASSERT_TRUE(IsPermission(inner));
        // Two changes follow each other on the same person. The name is neither type nor id, so
        // the items must still be equal after the first; the id is then changed on top, and the
        // check at the end of the loop expects a difference.
        Message* person = sub->GetReflection()->MutableMessage(sub, inner);
        const auto* name = person->GetDescriptor()->FindFieldByName("name");
        ChangeScalar(person, name);
        EXPECT_TRUE(Equal(base, changed));
        ChangeScalar(person, person->GetDescriptor()->FindFieldByName("id"));
      } else {
        ChangeScalar(sub, inner);
        // Equality is expected only in a permission, and there only for fields other than type and
        // id. In other sub-messages each scalar change must be noticed.
        expect_equal = IsPermission(field) && inner->name() != "type" && inner->name() != "id";
      }
      EXPECT_EQ(Equal(base, changed), expect_equal);
    }
  }
}

// An unset field and one explicitly set to its default must compare equal, and so must an absent
// sub-message and an empty one. Each round sets a single field, so a failure names the field at
// fault.
TEST(ItemsEqualTest, PresenceIsNotCompared) {
  const auto* descriptor = OracleItem::descriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_repeated() || field->number() == 1) continue;  // 1: both hold the id
    SCOPED_TRACE(field->number());
    OracleItem absent;
    absent.set_id("same");
    OracleItem present_default = absent;
    const auto* r = present_default.GetReflection();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        r->MutableMessage(&present_default, field);  // empty sub-message made present
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->SetBool(&present_default, field, field->default_value_bool());
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->SetEnum(&present_default, field, field->default_value_enum());
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->SetString(&present_default, field, field->default_value_string());
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        r->SetInt32(&present_default, field, field->default_value_int32());
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        r->SetInt64(&present_default, field, field->default_value_int64());
        break;
      // Inside the switch, `continue` moves on to the next field of the loop, so a field of
      // another C++ type is skipped without a check. Such a type needs its own case to be covered.
      default: continue;
    }
    EXPECT_TRUE(Equal(absent, present_default));
  }
}

TEST(ItemsEqualTest, RepeatedFieldsCompareInOrder) {
  Item a, b;
  a.add_parent("p1");
  a.add_parent("p2");
  b.add_parent("p2");
  b.add_parent("p1");
  // The same two parents in another order are a different list, not an equal set.
  EXPECT_FALSE(ItemsEqual(a, b));
  Item c, d;
  c.add_owner()->set_id("u");
  d.add_owner()->set_id("u");
  d.mutable_owner(0)->set_email_address("u@example.com");  // not type or id
  EXPECT_TRUE(ItemsEqual(c, d));
  // The id is still "u" on both sides, so the type alone makes the difference.
  d.mutable_owner(0)->set_type(torvy::ds::Permission::GROUP);
  EXPECT_FALSE(ItemsEqual(c, d));
}

}  // namespace
}  // namespace vasko
