// The built action as a whole: a realistic call-a-contact action through bytes and its
// committed text form, extensions that a process has not registered, and the
// single-member oneof of the media-session command.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "actions/proto/testing/call_contact_action.h"
#include "actions/proto/testing/generated_messages.h"
#include "actions/proto/testing/manifest_files.h"
#include "testing/wire_bytes.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/media_control.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace {

using google::protobuf::util::MessageDifferencer;
using proto_testing::Hex;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CallContactActionTest, SurvivesBytes) {
  orvun::ActionV2 built;
  actions_proto_testing::FillCallContactAction(&built);
  const std::string bytes = built.SerializeAsString();
  orvun::ActionV2 parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  std::string diff;
  MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differencer.Compare(built, parsed)) << diff;
  // Every typed part was read into its extension, none left unknown.
  EXPECT_EQ(parsed.GetReflection()->GetUnknownFields(parsed).field_count(), 0);
  const auto& modular = parsed.GetExtension(orvun::ModularAction::modular_action);
  ASSERT_EQ(modular.argument_size(), 3);
  EXPECT_TRUE(modular.argument(0).HasExtension(orvun::ContactArgument::contact_argument));
  const auto& execute = modular.user_intent(0).execute_info(0);
  EXPECT_EQ(execute
                .GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
                .ExtensionSize(orvun::ActivityMetadataConstraint::activity_metadata_constraint),
            1);
  // The home number's type is present but unset: it reads HOME.
  EXPECT_EQ(modular.argument(0)
                .GetExtension(orvun::ContactArgument::contact_argument)
                .value()
                .contact_information(0)
                .phone_number(1)
                .contact_type()
                .type(),
            orvun::ContactType::HOME);
}

TEST(CallContactActionTest, TextFormMatchesTheCommittedGolden) {
  orvun::ActionV2 built;
  actions_proto_testing::FillCallContactAction(&built);
  std::string text;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(built, &text));
  const std::string golden = ReadFile(ACTIONS_PROTO_CALL_CONTACT_GOLDEN);
  ASSERT_FALSE(golden.empty()) << ACTIONS_PROTO_CALL_CONTACT_GOLDEN;
  EXPECT_EQ(text, golden);
  // Extensions appear by their full names, in brackets.
  EXPECT_NE(golden.find("[orvun.ModularAction.modular_action] {"), std::string::npos);
  EXPECT_NE(golden.find("[orvun.ActivityMetadataConstraint.activity_metadata_constraint] {"),
            std::string::npos);
  // And the golden reads back to the same action.
  orvun::ActionV2 from_text;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(golden, &from_text));
  EXPECT_TRUE(MessageDifferencer::Equals(built, from_text));
}

// A pool built from the manifests without the modular action's files: a process that
// knows ActionV2 but has not registered `modular_action`.
class UnregisteredExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& group : actions_proto_testing::ManifestGroups()) {
      google::protobuf::FileDescriptorSet set;
      std::string error;
      ASSERT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
      for (const auto& file : set.file()) {
        if (file.name() == "quality/orvun/api/proto/modular_action.proto" ||
            file.name() == "quality/orvun/api/proto/media_control.proto") {
          continue;
        }
        ASSERT_TRUE(database_.Add(file)) << file.name();
      }
    }
  }

  google::protobuf::SimpleDescriptorDatabase database_;
};

TEST_F(UnregisteredExtensionTest, ModularActionBytesStayUnknownAndWriteBackUnchanged) {
  orvun::ActionV2 built;
  actions_proto_testing::FillCallContactAction(&built);
  const std::string bytes = built.SerializeAsString();

  google::protobuf::DescriptorPool pool(&database_);
  const auto* descriptor = pool.FindMessageTypeByName("orvun.ActionV2");
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(pool.FindExtensionByName("orvun.ModularAction.modular_action"), nullptr);
  google::protobuf::DynamicMessageFactory factory(&pool);
  std::unique_ptr<google::protobuf::Message> dynamic(factory.GetPrototype(descriptor)->New());
  ASSERT_TRUE(dynamic->ParseFromString(bytes));
  const auto& unknown = dynamic->GetReflection()->GetUnknownFields(*dynamic);
  bool found = false;
  for (int i = 0; i < unknown.field_count(); ++i) {
    found = found || unknown.field(i).number() == 56515007;
  }
  EXPECT_TRUE(found);
  // Known fields first, then the unknown modular action: the same bytes, because the
  // generated writer also puts extensions after the fields below their number.
  EXPECT_EQ(Hex(dynamic->SerializeAsString()), Hex(bytes));

  // With the generated pool the same bytes are the typed extension.
  orvun::ActionV2 generated;
  ASSERT_TRUE(generated.ParseFromString(bytes));
  EXPECT_TRUE(generated.HasExtension(orvun::ModularAction::modular_action));
  EXPECT_EQ(generated.GetReflection()->GetUnknownFields(generated).field_count(), 0);
}

// An add-reminder action's embedded action, its modular action and an argument, then
// argument templates down to `levels` nested messages below the root; the innermost is
// empty. Until the answer schemas add an add-reminder extension to ActionV2, templates
// carry the chain on to the runtime's limit.
std::string EmbeddedChain(int levels) {
  const int prefix[] = {6, 56515007, 1};  // embedded_action, modular_action, argument
  const int cycle[] = {86204916, 2};      // list_argument, add_item_template
  std::string bytes;
  for (int k = levels - 1; k >= 0; --k) {
    const int number = k < 3 ? prefix[k] : cycle[(k - 3) % 2];
    bytes = actions_proto_testing::Delimited(number, bytes);
  }
  return bytes;
}

TEST(EmbeddedActionDepthTest, ParsesAtTheRecursionLimitAndFailsOneDeeper) {
  constexpr int kRecursionLimit = 100;
  orvun::AddReminderAction reminder;
  const std::string at_limit = EmbeddedChain(kRecursionLimit);
  ASSERT_TRUE(reminder.ParseFromString(at_limit));
  EXPECT_TRUE(reminder.embedded_action().HasExtension(orvun::ModularAction::modular_action));
  EXPECT_EQ(Hex(reminder.SerializeAsString()), Hex(at_limit));
  EXPECT_FALSE(reminder.ParseFromString(EmbeddedChain(kRecursionLimit + 1)));
  EXPECT_FALSE(reminder.ParseFromString(EmbeddedChain(10 * kRecursionLimit)));
}

TEST(MediaCommandOneofTest, ClearingTheOneofKeepsTheCommandType) {
  orvun::AndroidMediaControlExecutionInfo info;
  EXPECT_EQ(info.command_oneof_case(),
            orvun::AndroidMediaControlExecutionInfo::COMMAND_ONEOF_NOT_SET);
  info.set_command_type(orvun::AndroidMediaControlExecutionInfo::PLAY_FROM_SEARCH);
  info.mutable_play_from_search_command()->set_query("jazz");
  EXPECT_EQ(info.command_oneof_case(),
            orvun::AndroidMediaControlExecutionInfo::kPlayFromSearchCommand);
  info.clear_command_oneof();
  EXPECT_FALSE(info.has_play_from_search_command());
  EXPECT_TRUE(info.has_command_type());
  EXPECT_EQ(Hex(info.SerializeAsString()), "18 01");
}

}  // namespace
