#include "actions/verticals/communication/contact_frame.h"

#include <android/log_testing.h>

#include <string>

#include "actions/builder/testing/text_proto.h"
#include "assistant/verticals/communication/fulfillment/frames/legacy/contact/contact_frame.pb.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"


namespace assistant {
namespace communication {
namespace legacy {
namespace {

using ::actions_testing::ParseTextProto;
using ::quality::dialog_manager::ContactFrameLegacyState;
using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameState;

constexpr int kPhone = orvun::PHONE_NUMBER;

orvun::ContactReference Reference(const std::string& text) {
  return ParseTextProto<orvun::ContactReference>(text);
}

FrameState LegacyState(bool has_device_contacts, const std::vector<std::string>& names) {
  FrameState state;
  state.mutable_frame_id()->set_frame_name("contact");
  ContactFrameLegacyState* legacy =
      state.MutableExtension(ContactFrameLegacyState::contact_frame_state);
  legacy->set_has_device_contacts(has_device_contacts);
  for (const std::string& name : names) legacy->add_dynamic_defaults_contact_lookup_names(name);
  return state;
}

struct RenderCase {
  const char* label;
  const char* reference;
  int method;
  bool has_device_contacts;
  bool satisfied;
  FrameRenderInfo::MessageType type;
  int disambiguations;  // -1: not written
};

// The prompt rules in order, with device contacts present so that the client is not asked
// to decide the interaction.
TEST(ContactFrameTest, PromptTable) {
  const RenderCase kCases[] = {
      {"relationship without candidates", "name: 'mom' relationship_state: IS_RELATIONSHIP",
       kPhone, true, false, FrameRenderInfo::SET, -1},
      {"no candidates", "name: 'john'", kPhone, true, false, FrameRenderInfo::SET, -1},
      {"no name", "contact_information { phone_number { value: '1' } }", kPhone, true, false,
       FrameRenderInfo::SET, -1},
      {"two people",
       "name: 'john' contact_information { display_name: 'a' } contact_information {} "
       "contact_information {}",
       kPhone, true, false, FrameRenderInfo::DISAMBIGUATE_PERSON, 3},
      {"marked relationship",
       "name: 'mom' relationship_state: NEEDS_CONFIRMATION "
       "contact_information { phone_number { value: '1' } }",
       kPhone, true, false, FrameRenderInfo::CREATE, -1},
      {"home and work",
       "name: 'j' contact_information { phone_number { value: '1' contact_type { type: HOME } } "
       "phone_number { value: '2' contact_type { type: WORK } } }",
       kPhone, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE, 2},
      {"two homes",
       "name: 'j' contact_information { phone_number { value: '1' contact_type { type: HOME } } "
       "phone_number { value: '2' contact_type { type: HOME } } }",
       kPhone, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE, 2},
      {"an empty contact type",
       "name: 'j' contact_information { phone_number { value: '1' contact_type { type: HOME } } "
       "phone_number { value: '2' contact_type {} } }",
       kPhone, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE, 2},
      {"home, work and one untyped entry",
       "name: 'j' contact_information { phone_number { value: '1' contact_type { type: HOME } } "
       "phone_number { value: '2' contact_type { type: WORK } } phone_number { value: '3' } }",
       kPhone, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE, 2},
      {"custom Home and type HOME count twice",
       "name: 'j' contact_information { email_address { value: 'a' contact_type { custom_type: "
       "'Home' } } email_address { value: 'b' contact_type { type: HOME } } }",
       orvun::EMAIL_ADDRESS, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE, 2},
      {"custom types compare in lower case",
       "name: 'j' contact_information { email_address { value: 'a' contact_type { custom_type: "
       "'Club' } } email_address { value: 'b' contact_type { custom_type: 'CLUB' } } }",
       orvun::EMAIL_ADDRESS, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE, 2},
      {"accounts by label",
       "name: 'j' contact_information { zarnex_account { label: 'a' } zarnex_account { label: "
       "'b' } }",
       orvun::KELDRA_ID, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE, 2},
      {"an account without a label is untyped",
       "name: 'j' contact_information { zarnex_account { label: 'a' } zarnex_account {} "
       "zarnex_account { label: 'b' } }",
       orvun::KELDRA_ID, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE, 3},
      {"no phone number in a call", "name: 'j' contact_information { email_address { value: 'a' } }",
       kPhone, true, false, FrameRenderInfo::ERROR_NO_ENDPOINT_INSTANCE, -1},
      {"one number", "name: 'j' contact_information { phone_number { value: '1' } }", kPhone,
       true, true, FrameRenderInfo::UNSPECIFIED, -1},
      {"a made selection counts as one",
       "name: 'j' contact_information { phone_number { value: '1' } phone_number { value: '2' } "
       "phone_number { value: '3' } phone_number_selection { ranking { list_index: 1 "
       "selection_type: USER_SELECTED } } }",
       kPhone, true, true, FrameRenderInfo::UNSPECIFIED, -1},
      {"a selection outside the list does not count",
       "name: 'j' contact_information { phone_number { value: '1' } phone_number { value: '2' } "
       "phone_number_selection { ranking { list_index: 2 selection_type: AUTOMATIC } } }",
       kPhone, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE, 2},
      {"a suggested item is no selection",
       "name: 'j' contact_information { phone_number { value: '1' } phone_number { value: '2' } "
       "phone_number_selection { ranking { list_index: 0 selection_type: SUGGESTED } } }",
       kPhone, true, false, FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE, 2},
      {"an app endpoint method has no list (-1 passes)",
       "name: 'j' contact_information { phone_number { value: '1' } phone_number { value: '2' } }",
       orvun::APP_SPECIFIC_ENDPOINT_ID, true, true, FrameRenderInfo::UNSPECIFIED, -1},
      {"no device contacts yet", "name: 'j' contact_information {} contact_information {}",
       kPhone, false, false, FrameRenderInfo::UNSPECIFIED, -1},
  };
  for (const RenderCase& c : kCases) {
    SCOPED_TRACE(c.label);
    orvun::ContactReference reference = Reference(c.reference);
    const std::string before = reference.SerializeAsString();
    ContactFrame frame("contact", true);
    frame.Update(&reference, c.has_device_contacts, false, "", c.method, false);
    EXPECT_EQ(frame.HasValue(), c.satisfied);
    FrameRenderInfo info;
    EXPECT_EQ(frame.PopulateExclusiveRenderInfo(&info), !c.satisfied);
    EXPECT_EQ(frame.prompted(), !c.satisfied);
    EXPECT_EQ(info.message_type(), c.type);
    EXPECT_EQ(frame.render_message_type(), c.type);
    EXPECT_EQ(info.has_number_of_disambiguations(), c.disambiguations >= 0);
    if (c.disambiguations >= 0) {
      EXPECT_EQ(info.number_of_disambiguations(), c.disambiguations);
    }
    EXPECT_EQ(info.has_field_id(), !c.satisfied);
    EXPECT_EQ(info.client_should_decide_interaction(), !c.has_device_contacts);
    EXPECT_EQ(reference.SerializeAsString(), before) << "the frame changed the reference";
  }
}

TEST(ContactFrameTest, NullReferenceIsUnresolvedAndLogsAtVerbosityOne) {
  ContactFrame frame("contact", true);
  EXPECT_FALSE(frame.HasValue());
  EXPECT_FALSE(HasResolvedContact(frame));
  FrameRenderInfo info;
  base_logging::SetVLOGLevel("contact_frame", 1);
  platform_testing::ClearLogRecords();
  EXPECT_FALSE(frame.PopulateExclusiveRenderInfo(&info));
  base_logging::SetVLOGLevel("contact_frame", 0);
  EXPECT_FALSE(info.has_field_id());
  int lines = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find("Should never happen: ContactReference is not initialized.") !=
        std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);
}

TEST(ContactFrameTest, DeviceContactsCarryOverUnlessTheRecipientWasReplaced) {
  orvun::ContactReference reference = Reference("name: 'j' contact_information {} contact_information {}");
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced);
    const FrameState previous = LegacyState(true, {});
    ContactFrame frame("contact", true);
    ASSERT_TRUE(frame.SetPreviousFrameState(&previous));
    frame.Update(&reference, false, replaced, "", kPhone, false);
    FrameRenderInfo info;
    ASSERT_TRUE(frame.PopulateExclusiveRenderInfo(&info));
    EXPECT_EQ(frame.has_device_contacts(), !replaced);
    EXPECT_EQ(info.client_should_decide_interaction(), replaced);
    EXPECT_EQ(info.message_type(),
              replaced ? FrameRenderInfo::UNSPECIFIED : FrameRenderInfo::DISAMBIGUATE_PERSON);
    const auto output = frame.GetFrameOutput();
    EXPECT_EQ(output->frame_state()
                  .GetExtension(ContactFrameLegacyState::contact_frame_state)
                  .has_device_contacts(),
              !replaced);
  }
}

TEST(ContactFrameTest, LookedUpContactWithOneEndpointNeedsConfirmation) {
  orvun::ContactReference reference =
      Reference("name: 'mom' contact_information { phone_number { value: '1' } }");
  const struct {
    bool confirm;
    const char* lookup;
    bool satisfied;
  } kCases[] = {{true, "Mom", false}, {true, "", true}, {false, "Mom", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.confirm << c.lookup);
    ContactFrame frame("contact", true);
    frame.Update(&reference, true, false, c.lookup, kPhone, c.confirm);
    EXPECT_EQ(NeedsEndpointConfirmation(frame), !c.satisfied);
    EXPECT_EQ(frame.HasValue(), c.satisfied);
    EXPECT_TRUE(HasResolvedContact(frame));
    FrameRenderInfo info;
    EXPECT_EQ(frame.PopulateExclusiveRenderInfo(&info), !c.satisfied);
    if (!c.satisfied) {
      EXPECT_EQ(info.message_type(), FrameRenderInfo::SET);
    }
  }
}

TEST(ContactFrameTest, LookupNamesAccumulateWithoutEquivalents) {
  orvun::ContactReference reference =
      Reference("name: 'mom' contact_information { phone_number { value: '1' } }");
  const struct {
    std::vector<std::string> previous;
    const char* lookup;
    std::vector<std::string> expected;
  } kCases[] = {
      {{}, "", {}},
      {{}, "Mom", {"Mom"}},
      {{"Mom"}, "MOM", {"Mom"}},            // equivalent in matching form
      {{"Mom"}, "\xEF\xBC\xAD" "om", {"Mom"}},  // a full-width M folds to M
      {{"Mom"}, "Dad", {"Mom", "Dad"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lookup);
    const FrameState previous = LegacyState(false, c.previous);
    ContactFrame frame("contact", true);
    ASSERT_TRUE(frame.SetPreviousFrameState(&previous));
    frame.Update(&reference, true, false, c.lookup, kPhone, false);
    const auto output = frame.GetFrameOutput();
    const auto& legacy =
        output->frame_state().GetExtension(ContactFrameLegacyState::contact_frame_state);
    EXPECT_TRUE(legacy.has_device_contacts());
    EXPECT_EQ(std::vector<std::string>(legacy.dynamic_defaults_contact_lookup_names().begin(),
                                       legacy.dynamic_defaults_contact_lookup_names().end()),
              c.expected);
  }
}

TEST(ContactFrameTest, EndpointCountsAndResolution) {
  const struct {
    const char* reference;
    int method;
    int count;
    bool resolved;
  } kCases[] = {
      {"name: 'j'", kPhone, -1, false},
      {"name: 'j' contact_information {} contact_information {}", kPhone, -1, false},
      {"name: 'j' contact_information { postal_address {} postal_address {} }",
       orvun::POSTAL_ADDRESS, 2, true},
      {"name: 'j' contact_information { postal_address {} }", orvun::ALL_METHODS, -1, true},
      {"name: 'j' contact_information { phone_number {} phone_number {} phone_number_selection { "
       "ranking { list_index: -2147483648 selection_type: USER_SELECTED } } }",
       kPhone, 2, true},
      {"name: 'j' relationship_state: IS_RELATIONSHIP contact_information {}", kPhone, 0, true},
      {"contact_information {}", kPhone, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reference);
    orvun::ContactReference reference = Reference(c.reference);
    EXPECT_EQ(CountEndpoints(reference, c.method), c.count);
    ContactFrame frame("contact", true);
    frame.Update(&reference, true, false, "", c.method, false);
    EXPECT_EQ(HasResolvedContact(frame), c.resolved);
  }
}

TEST(ContactFrameTest, OnHoldFrameWithOneEndpointKeepsThePreviousType) {
  orvun::ContactReference reference =
      Reference("name: 'j' contact_information { phone_number { value: '1' } }");
  ContactFrame frame("contact", true);
  frame.Update(&reference, true, false, "", kPhone, false);
  frame.set_on_hold(true);
  FrameRenderInfo info;
  ASSERT_TRUE(frame.PopulateExclusiveRenderInfo(&info));
  EXPECT_EQ(info.message_type(), FrameRenderInfo::UNSPECIFIED);
  EXPECT_TRUE(info.has_message_type());
  EXPECT_FALSE(info.has_number_of_disambiguations());
}

}  // namespace
}  // namespace legacy
}  // namespace communication
}  // namespace assistant
