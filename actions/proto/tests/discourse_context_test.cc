// The discourse context a client sends with each request: the empty context, the
// explicit-false and true defaults, the fixed32 hash, open extension ranges, and whole
// actions held with their typed extensions.

#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include "actions/proto/testing/call_contact_action.h"
#include "actions/proto/testing/generated_messages.h"
#include "testing/wire_bytes.h"
#include "quality/conversational/discourse/android_app.pb.h"
#include "quality/conversational/discourse/app_context.pb.h"
#include "quality/conversational/discourse/client_discourse_context.pb.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "quality/conversational/discourse/device_triggered_action.pb.h"
#include "quality/conversational/discourse/display.pb.h"
#include "quality/conversational/discourse/previous_query.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace {

using actions_proto_testing::Delimited;
using actions_proto_testing::NewMessage;
using proto_testing::Bytes;
using proto_testing::Hex;

TEST(DiscourseContextTest, TheEmptyContextHasNoPreviousActionAndNoAssistedApp) {
  const auto& context = knowledge_context::ClientDiscourseContext::default_instance();
  EXPECT_EQ(context.actions_size(), 0);
  EXPECT_EQ(context.assisted_app_size(), 0);
  EXPECT_FALSE(context.music_service_controllable());
  EXPECT_FALSE(context.qvt_navigating());
  EXPECT_FALSE(context.has_triggered_action());
  EXPECT_EQ(context.ByteSizeLong(), 0u);
}

TEST(DiscourseContextTest, PackageNameHashAlwaysTakesFourBytes) {
  struct Case {
    uint32_t hash;
    const char* hex;
  };
  for (const Case& c : {Case{0, "2d 00 00 00 00"}, Case{1, "2d 01 00 00 00"},
                        Case{0xffffffffu, "2d ff ff ff ff"}}) {
    knowledge_context::AppContext app;
    app.set_package_name_hash(c.hash);
    EXPECT_EQ(Hex(app.SerializeAsString()), Hex(Bytes(c.hex))) << c.hash;
    knowledge_context::AppContext parsed;
    ASSERT_TRUE(parsed.ParseFromString(Bytes(c.hex)));
    EXPECT_EQ(parsed.package_name_hash(), c.hash);
  }
}

TEST(DiscourseContextTest, ExplicitFalseFlagsOnTheWire) {
  knowledge_context::Display display;
  display.set_is_on_hold(false);
  display.set_client_restarted(false);
  EXPECT_TRUE(display.has_is_on_hold());
  EXPECT_EQ(Hex(display.SerializeAsString()), Hex(Bytes("98 01 00 b0 01 00")));

  knowledge_context::AndroidApp app;
  app.set_is_foreground_app(false);
  EXPECT_EQ(Hex(app.SerializeAsString()), Hex(Bytes("20 00")));
}

TEST(DiscourseContextTest, DisplayWritesByNumberNotByDeclaration) {
  knowledge_context::Display display;
  display.set_uri("u");
  display.set_timestamp(5);
  EXPECT_EQ(Hex(display.SerializeAsString()), Hex(Bytes("38 05 52 01 75")));
  EXPECT_EQ(knowledge_context::Display::descriptor()->field(0)->number(), 7);
}

// Result and Display take extensions from 1000, and none is registered.
TEST(DiscourseContextTest, ExtensionRangeNumbersAreKeptUnknown) {
  for (const char* name : {"knowledge_context.Result", "knowledge_context.Display"}) {
    auto message = NewMessage(name);
    ASSERT_NE(message, nullptr) << name;
    ASSERT_TRUE(message->ParseFromString(Bytes("c0 3e 01 c8 3e 02")));
    EXPECT_EQ(message->GetReflection()->GetUnknownFields(*message).field_count(), 2) << name;
    EXPECT_EQ(Hex(message->SerializeAsString()), Hex(Bytes("c0 3e 01 c8 3e 02"))) << name;
  }
}

TEST(DiscourseContextTest, HeldActionsKeepTheirTypedExtensions) {
  knowledge_context::ClientDiscourseContext context;
  actions_proto_testing::FillCallContactAction(context.add_actions());
  actions_proto_testing::FillCallContactAction(
      context.mutable_triggered_action()->mutable_template_());
  actions_proto_testing::FillCallContactAction(context.add_actions());
  context.add_assisted_app()->set_package_name("com.example.maps");

  knowledge_context::ClientDiscourseContext parsed;
  ASSERT_TRUE(parsed.ParseFromString(context.SerializeAsString()));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, context));
  for (const orvun::ActionV2* action :
       {&parsed.actions(0), &parsed.triggered_action().template_(),
        &parsed.actions(1)}) {
    EXPECT_TRUE(action->HasExtension(orvun::ModularAction::modular_action));
    EXPECT_EQ(action->GetReflection()->GetUnknownFields(*action).field_count(), 0);
  }
  EXPECT_TRUE(parsed.assisted_app(0).is_foreground_app());
}

TEST(DiscourseContextTest, OptInContextWithOnlyTheDeviceState) {
  knowledge_context::ClientOptInContext opt_in;
  auto* status = opt_in.mutable_device_state_and_content_status();
  status->set_eligibility(knowledge_context::OptInStatus::ELIGIBLE);
  status->set_opted_in(true);
  EXPECT_EQ(Hex(opt_in.SerializeAsString()), Hex(Delimited(4, Bytes("08 01 10 01"))));
}

TEST(DiscourseContextTest, PreviousQueryDeclaresOnlyTheEntryMethod) {
  const auto* file = knowledge_context::EntryMethod_descriptor()->file();
  EXPECT_EQ(file->name(), "quality/conversational/discourse/previous_query.proto");
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(knowledge_context::EntryMethod_descriptor()->value_count(), 5);
}

}  // namespace
