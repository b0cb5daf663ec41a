// The answer and action-extension schemas: extensions read as their default instances
// while absent, each written under its own number on the right extendee, fields written
// by number whatever their declaration order, and unknown numbers kept.

#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "actions/proto/testing/generated_messages.h"
#include "testing/wire_bytes.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_action_internal.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/scraper_info.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"
#include "quality/orvun/api/proto/zemlo.pb.h"

namespace {

using actions_proto_testing::Delimited;
using actions_proto_testing::NewMessage;
using proto_testing::Bytes;
using proto_testing::Hex;
using proto_testing::Varint;

// The checks compare addresses, not contents: reading an absent extension must return the type's
// one shared default instance, without allocating a message or making the extension present.
TEST(AnswerExtensionTest, AbsentActionExtensionsReadTheirDefaultInstances) {
  const orvun::ActionV2 action;
  EXPECT_FALSE(action.HasExtension(orvun::ModularAnswer::modular_answer));
  EXPECT_FALSE(action.HasExtension(orvun::StubAction::stub_action));
  EXPECT_FALSE(action.HasExtension(orvun::ScraperInfo::scraper_info));
  EXPECT_EQ(&action.GetExtension(orvun::ModularAnswer::modular_answer),
            &orvun::ModularAnswer::default_instance());
  EXPECT_EQ(&action.GetExtension(orvun::StubAction::stub_action),
            &orvun::StubAction::default_instance());
  EXPECT_EQ(&action.GetExtension(orvun::ScraperInfo::scraper_info),
            &orvun::ScraperInfo::default_instance());

  // The same rule on two other extendees, Result and Info, each read through a const object so
  // that no accessor can create the extension.
  const orvun::Result result;
  EXPECT_EQ(&result.GetExtension(orvun::SearchMessageResult::search_message_result),
            &orvun::SearchMessageResult::default_instance());
  EXPECT_EQ(&result.GetExtension(orvun::NotificationResult::notification_result),
            &orvun::NotificationResult::default_instance());
  const orvun::Info info;
  EXPECT_EQ(&info.GetExtension(orvun::TextInfo::text_info), &orvun::TextInfo::default_instance());
  EXPECT_EQ(&info.GetExtension(orvun::PendingIntentsInfo::pending_intents_info),
            &orvun::PendingIntentsInfo::default_instance());
  EXPECT_EQ(&info.GetExtension(orvun::NotificationTypeInfo::notification_type_info),
            &orvun::NotificationTypeInfo::default_instance());
}

// Setting one field inside the extension is enough to make the extension present. Each expected
// string is the extension's key and length, then the inner message: "0a 01 74" is field 1, length
// 1, the letter t.
TEST(AnswerExtensionTest, OneFieldThroughTheMutableAccessorWritesTheExtensionNumber) {
  orvun::ActionV2 stub;
  stub.MutableExtension(orvun::StubAction::stub_action)->set_title("t");
  EXPECT_TRUE(stub.HasExtension(orvun::StubAction::stub_action));
  EXPECT_EQ(Hex(stub.SerializeAsString()), Hex(Delimited(77911072, Bytes("0a 01 74"))));

  orvun::ActionV2 scraper;
  scraper.MutableExtension(orvun::ScraperInfo::scraper_info)->set_image_url("u");
  EXPECT_EQ(Hex(scraper.SerializeAsString()), Hex(Delimited(64946623, Bytes("12 01 75"))));

  orvun::ActionV2 answer;
  answer.MutableExtension(orvun::ModularAnswer::modular_answer)->add_result()->set_id(3);
  // Two levels of nesting: 0a 02 opens result, field 1, with two bytes, and 08 03 inside it is id,
  // field 1, with the value 3.
  EXPECT_EQ(Hex(answer.SerializeAsString()),
            Hex(Delimited(85497192, Bytes("0a 02 08 03"))));

  orvun::ActionV2 parsed;
  ASSERT_TRUE(parsed.ParseFromString(answer.SerializeAsString()));
  EXPECT_EQ(parsed.GetExtension(orvun::ModularAnswer::modular_answer).result(0).id(), 3);
  // Zero unknown fields shows that the parser matched the number to the registered extension. Had
  // it not, the bytes would have been kept as an unknown field and would still serialize
  // correctly.
  EXPECT_EQ(parsed.GetReflection()->GetUnknownFields(parsed).field_count(), 0);
}

// The extensions are set in the order 118979225, 80169334, 109445202 but expected in ascending
// number order, after the ordinary field id. The output therefore depends on the numbers and not
// on the order of the calls.
TEST(AnswerExtensionTest, OneInfoCarriesAllThreeKindsEachUnderItsNumber) {
  orvun::Info info;
  info.set_id(1);
  info.MutableExtension(orvun::NotificationTypeInfo::notification_type_info)
      ->set_zarnex_defined_notification_type(knowledge_context::Notification::CHAT_MESSAGE);
  info.MutableExtension(orvun::TextInfo::text_info)->add_string_value("a");
  info.MutableExtension(orvun::PendingIntentsInfo::pending_intents_info)
      ->add_pending_intent_reference()
      ->set_token("k");
  // The middle entry nests once more: 0a 03 opens the pending intent reference with three bytes,
  // and 12 01 6b is its token, field 2, the letter k. In the last, 08 02 is the enum value
  // CHAT_MESSAGE as a varint.
  const std::string want = Bytes("08 01") + Delimited(80169334, Bytes("0a 01 61")) +
                           Delimited(109445202, Bytes("0a 03 12 01 6b")) +
                           Delimited(118979225, Bytes("08 02"));
  EXPECT_EQ(Hex(info.SerializeAsString()), Hex(want));

  // Parses the hand-written bytes rather than the serializer's output, so a mistake shared by
  // writer and reader cannot cancel out.
  orvun::Info parsed;
  ASSERT_TRUE(parsed.ParseFromString(want));
  EXPECT_EQ(parsed.GetExtension(orvun::TextInfo::text_info).string_value(0), "a");
  EXPECT_EQ(parsed.GetExtension(orvun::PendingIntentsInfo::pending_intents_info)
                .pending_intent_reference(0)
                .token(),
            "k");
  EXPECT_EQ(parsed.GetExtension(orvun::NotificationTypeInfo::notification_type_info)
                .zarnex_defined_notification_type(),
            knowledge_context::Notification::CHAT_MESSAGE);
}

TEST(AnswerExtensionTest, GeneratedValueLivesOnTheStringArgument) {
  // The metadata message is only the scope that declares generated_value; the extension itself is
  // set on StringArgument below.
  EXPECT_EQ(orvun::StringArgumentMetadata().SerializeAsString(), "");

  orvun::StringArgument argument;
  argument.set_value("v");
  argument.set_text_type(orvun::StringArgument::MULTI_LINE);
  argument.MutableExtension(orvun::StringArgumentMetadata::generated_value)
      ->set_string_value("g");
  EXPECT_EQ(argument.value(), "v");
  EXPECT_EQ(argument.text_type(), orvun::StringArgument::MULTI_LINE);
  // 12 01 76 is value, field 2; 18 02 is text_type, field 3, with MULTI_LINE as 2. The extension
  // follows because its number is higher.
  EXPECT_EQ(Hex(argument.SerializeAsString()),
            Hex(Bytes("12 01 76 18 02") + Delimited(81303720, Bytes("0a 01 67"))));
}

TEST(AnswerExtensionTest, StubActionWritesByNumberNotByDeclaration) {
  orvun::StubAction stub;
  stub.set_punt_tts("p");
  stub.set_help_query("h");
  // The field set first is written last. The key of help_query is 14 * 8 + 2 = 114, one byte, 72.
  // The key of punt_tts is 16 * 8 + 2 = 130, which needs two varint bytes, 82 01.
  EXPECT_EQ(Hex(stub.SerializeAsString()), Hex(Bytes("72 01 68 82 01 01 70")));
  const auto* descriptor = orvun::StubAction::descriptor();
  // field() takes the zero-based declaration position, so number 16 is declared before number 14,
  // the reverse of the order on the wire.
  EXPECT_EQ(descriptor->field(13)->number(), 16);
  EXPECT_EQ(descriptor->field(15)->number(), 14);
}

TEST(AnswerExtensionTest, MediaExtensionsRideInsideThePlayMediaAction) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // Extension numbers are looked up per extendee. Both numbers must resolve on PlayMediaAction and
  // must not resolve on ActionV2, where the same bytes would be read as unknown fields.
  for (int number : {76643164, 95037436}) {
    EXPECT_EQ(pool->FindExtensionByNumber(orvun::ActionV2::descriptor(), number), nullptr);
    EXPECT_NE(pool->FindExtensionByNumber(orvun::PlayMediaAction::descriptor(), number),
              nullptr);
  }

  orvun::ActionV2 action;
  orvun::PlayMediaAction* media = action.MutableExtension(orvun::PlayMediaAction::play_media_action);
  media->MutableExtension(orvun::MediaDataSourceInfo::data_source_info)
      ->set_render_in_apps_universal_ui(true);
  media->MutableExtension(orvun::ProviderSelectionInfo::provider_selection_info)
      ->set_last_used_app_package("a");
  // The two inner extensions are concatenated in ascending number order, and the result becomes
  // the content of the outer extension, whose length covers both.
  const std::string inner =
      Delimited(76643164, Bytes("10 01")) + Delimited(95037436, Bytes("0a 01 61"));
  EXPECT_EQ(Hex(action.SerializeAsString()), Hex(Delimited(25434077, inner)));
}

TEST(AnswerExtensionTest, ResponseBidsExtendTheInteractionInfo) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindExtensionByNumber(orvun::InteractionInfo::descriptor(), 68249552),
            nullptr);
  // The negative lookup pins the extendee: the number belongs to InteractionInfo, not to the turn
  // intent.
  EXPECT_EQ(pool->FindExtensionByNumber(quality::dialog_manager::DialogTurnIntent::descriptor(),
                                        68249552),
            nullptr);

  orvun::InteractionInfo interaction;
  interaction.MutableExtension(quality::dialog_manager::DialogResponseBids::dialog_response_bids)
      ->add_dialog_response_bid();
  // The added bid is empty but still counts as an element, so it is written as 0a 00: field 1,
  // length zero.
  EXPECT_EQ(Hex(interaction.SerializeAsString()), Hex(Delimited(68249552, Bytes("0a 00"))));
}

// Numbers these messages do not declare: kept and written back after the known fields.
struct KeptCase {
  // Full type name, as the generated pool knows it; NewMessage returns null for a type that is not
  // linked in.
  const char* message;
  // Wire bytes as hex text, decoded by Bytes. Each input has to hold exactly one unknown field,
  // because the test checks for a count of one.
  const char* input;
  // Expected output, also as hex text. It differs from the input where an unknown field came
  // before a known one.
  const char* written;
};

class AnswerUnknownTest : public ::testing::TestWithParam<KeptCase> {};

TEST_P(AnswerUnknownTest, KeptAndWrittenBack) {
  const KeptCase& c = GetParam();
  auto message = NewMessage(c.message);
  // Fatal on purpose: the lines below dereference the message.
  ASSERT_NE(message, nullptr) << c.message;
  ASSERT_TRUE(message->ParseFromString(Bytes(c.input)));
  EXPECT_EQ(message->GetReflection()->GetUnknownFields(*message).field_count(), 1);
  // Known fields are written first and unknown ones after them, so 08 05 10 02 comes back as 10 02
  // 08 05.
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(Bytes(c.written)));
}

// To read the two-byte keys, drop each byte's top bit and join seven bits at a time, lowest first:
// c0 3e is 64 + 62 * 128 = 8000, which is number 1000 with wire type 0. In the same way c0 0c is
// 1600, number 200.
INSTANTIATE_TEST_SUITE_P(
    Schemas, AnswerUnknownTest,
    ::testing::Values(
        // AnswerRenderInfo has no field 1.
        KeptCase{"orvun.AnswerRenderInfo", "08 05 10 02", "10 02 08 05"},
        // Unregistered numbers in extension ranges.
        KeptCase{"quality.dialog_manager.DialogTurnRenderInfo", "c0 3e 01", "c0 3e 01"},
        KeptCase{"orvun.Zemlo", "c0 0c 01", "c0 0c 01"},
        KeptCase{"orvun.Result", "c0 3e 01 08 01", "08 01 c0 3e 01"},
        // 3 and 4 are unassigned in Result.
        KeptCase{"orvun.Result", "18 07", "18 07"}));

TEST(AnswerUnknownTest, ZemloTakesExtensionsFrom200) {
  const auto* zemlo = orvun::Zemlo::descriptor();
  ASSERT_EQ(zemlo->extension_range_count(), 1);
  EXPECT_EQ(zemlo->extension_range(0)->start, 200);
  // The end is exclusive: 536870912 is 2 to the 29th, so the last usable number is 536870911, the
  // highest that protobuf allows.
  EXPECT_EQ(zemlo->extension_range(0)->end, 536870912);
  // Ties the range's start to the key bytes used in the Zemlo case above.
  EXPECT_EQ(Varint(200 << 3), Bytes("c0 0c"));
}

}  // namespace
