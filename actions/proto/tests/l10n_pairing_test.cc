// The pairing convention of localizable fields, which the message map relies on: every
// field of type orvun.LocalizableMessage is named `<base>_l10n`, and its message has a
// string field `<base>` of the same label, which localizing fills. Checked over every
// schema file of the library, as the generated pool has it.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "actions/proto/testing/manifest_files.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

constexpr char kLocalizable[] = "orvun.LocalizableMessage";
constexpr char kSuffix[] = "_l10n";

// The one localizable field without a string sibling: its message has `label` and
// `trimbel_profile_id` only, so localizing it finds no target.
const std::set<std::string>& Unpaired() {
  static const std::set<std::string>* const unpaired =
      new std::set<std::string>{"orvun.ContactInformation.ZarnexAccount.string_value_l10n"};
  return *unpaired;
}

// Every field of type orvun.LocalizableMessage in `message` and its nested messages,
// extensions declared there included.
void CollectLocalizable(const Descriptor* message, std::vector<const FieldDescriptor*>* out) {
  auto visit = [&](const FieldDescriptor* field) {
    if (field->type() == FieldDescriptor::TYPE_MESSAGE &&
        field->message_type()->full_name() == kLocalizable) {
      out->push_back(field);
    }
  };
  for (int i = 0; i < message->field_count(); ++i) visit(message->field(i));
  for (int i = 0; i < message->extension_count(); ++i) visit(message->extension(i));
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectLocalizable(message->nested_type(i), out);
  }
}

std::vector<const FieldDescriptor*> LocalizableFields() {
  std::vector<const FieldDescriptor*> fields;
  for (const std::string& group : actions_proto_testing::ManifestGroups()) {
    google::protobuf::FileDescriptorSet set;
    std::string error;
    EXPECT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
    for (const auto& proto : set.file()) {
      const auto* file = DescriptorPool::generated_pool()->FindFileByName(proto.name());
      EXPECT_NE(file, nullptr) << proto.name();
      if (file == nullptr) continue;
      for (int i = 0; i < file->message_type_count(); ++i) {
        CollectLocalizable(file->message_type(i), &fields);
      }
      for (int i = 0; i < file->extension_count(); ++i) {
        const FieldDescriptor* extension = file->extension(i);
        if (extension->type() == FieldDescriptor::TYPE_MESSAGE &&
            extension->message_type()->full_name() == kLocalizable) {
          fields.push_back(extension);
        }
      }
    }
  }
  return fields;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(L10nPairingTest, EveryLocalizableFieldHasItsStringSibling) {
  const std::vector<const FieldDescriptor*> fields = LocalizableFields();
  ASSERT_FALSE(fields.empty());
  std::set<std::string> unpaired_seen;
  for (const FieldDescriptor* field : fields) {
    const std::string& name = field->name();
    ASSERT_TRUE(EndsWith(name, kSuffix)) << field->full_name() << " is not named <base>_l10n";
    // The sibling lives in the message that holds the field, for an extension its
    // extendee.
    const Descriptor* holder = field->containing_type();
    const std::string base = name.substr(0, name.size() - (sizeof(kSuffix) - 1));
    const FieldDescriptor* sibling =
        field->is_extension() ? nullptr : holder->FindFieldByName(base);
    if (Unpaired().count(field->full_name()) > 0) {
      EXPECT_EQ(sibling, nullptr) << field->full_name() << " gained a sibling";
      unpaired_seen.insert(field->full_name());
      continue;
    }
    ASSERT_NE(sibling, nullptr) << field->full_name() << " has no field " << base;
    EXPECT_EQ(sibling->type(), FieldDescriptor::TYPE_STRING) << sibling->full_name();
    EXPECT_EQ(sibling->label(), field->label()) << sibling->full_name();
  }
  EXPECT_EQ(unpaired_seen, Unpaired());
}

TEST(L10nPairingTest, NoOtherFieldUsesTheSuffix) {
  // A field named <base>_l10n of another type would be taken for a localizable one.
  for (const std::string& group : actions_proto_testing::ManifestGroups()) {
    google::protobuf::FileDescriptorSet set;
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
    for (const auto& proto : set.file()) {
      actions_proto_testing::ForEachMessage(
          proto, [&](const std::string& name, const google::protobuf::DescriptorProto&) {
            const Descriptor* message =
                DescriptorPool::generated_pool()->FindMessageTypeByName(name);
            ASSERT_NE(message, nullptr) << name;
            for (int i = 0; i < message->field_count(); ++i) {
              const FieldDescriptor* field = message->field(i);
              if (!EndsWith(field->name(), kSuffix)) continue;
              ASSERT_EQ(field->type(), FieldDescriptor::TYPE_MESSAGE) << field->full_name();
              EXPECT_EQ(field->message_type()->full_name(), kLocalizable)
                  << field->full_name();
            }
          });
    }
  }
}

}  // namespace
