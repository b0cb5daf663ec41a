#include "actions/verticals/communication/communication_delta_util.h"

#include <android/log_testing.h>

#include <climits>
#include <functional>
#include <future>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace quality {
namespace actions {
namespace communication {
namespace {

using ::actions_testing::ParseTextProto;
using Selection = std::function<bool(orvun::ContactReference*)>;

constexpr i18n::languages::Language kEnglish = i18n::languages::ENGLISH;

orvun::ContactReference Reference(const std::string& text) {
  return ParseTextProto<orvun::ContactReference>(text);
}

PhoneType Type(const std::string& raw) {
  PhoneType type;
  type.set_raw_text(raw);
  return type;
}

// A spoken type with all three texts, so that the loose pass finds no absent text.
PhoneType FullType(const std::string& text) {
  PhoneType type = Type(text);
  type.set_original_text(text);
  type.set_normalized_text(text);
  return type;
}

struct SelectionCase {
  const char* label;
  Selection select;
  const char* reference;
  // The reference after a successful selection; null when the selection must fail and
  // leave the reference byte for byte as it was.
  const char* expected;
};

void RunSelectionCases(const std::vector<SelectionCase>& cases) {
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    orvun::ContactReference reference = Reference(c.reference);
    const std::string before = reference.SerializeAsString();
    const bool selected = c.select(&reference);
    EXPECT_EQ(selected, c.expected != nullptr);
    if (c.expected == nullptr) {
      EXPECT_EQ(reference.SerializeAsString(), before) << reference.ShortDebugString();
    } else {
      EXPECT_EQ(reference.ShortDebugString(), Reference(c.expected).ShortDebugString());
    }
  }
}

constexpr char kPeople[] =
    "name: 'john' contact_information { display_name: 'John Smith' } "
    "contact_information { display_name: 'John Doe' } "
    "contact_information { display_name: 'Jane Smith' }";

Selection ByName(const std::string& name) {
  return [name](orvun::ContactReference* r) { return SelectContactByName(name, kEnglish, r); };
}
Selection ByNameCjk(const std::string& name) {
  return [name](orvun::ContactReference* r) { return SelectContactByNameCjk(name, kEnglish, r); };
}
Selection ByOrdinal(int32_t ordinal) {
  return [ordinal](orvun::ContactReference* r) { return SelectContactByOrdinal(ordinal, r); };
}

TEST(SelectContactTest, ByNameAndOrdinal) {
  RunSelectionCases({
      {"exact name first", ByName("JOHN  smith"), kPeople,
       "name: 'john' contact_information { display_name: 'John Smith' }"},
      {"words in order, order kept", ByName("john"), kPeople,
       "name: 'john' contact_information { display_name: 'John Smith' } "
       "contact_information { display_name: 'John Doe' }"},
      {"a last name", ByName("smith"), kPeople,
       "name: 'john' contact_information { display_name: 'John Smith' } "
       "contact_information { display_name: 'Jane Smith' }"},
      {"full-width letters fold", ByName("\xEF\xBC\xAA" "ane"), kPeople,
       "name: 'john' contact_information { display_name: 'Jane Smith' }"},
      {"words out of order", ByName("smith john"), kPeople, nullptr},
      {"no match", ByName("johnny"), kPeople, nullptr},
      {"one candidate", ByName("john"),
       "name: 'john' contact_information { display_name: 'John Smith' }", nullptr},
      {"cjk by containment", ByNameCjk("芳"),
       "contact_information { display_name: '王芳' } contact_information { display_name: '李明' }",
       "contact_information { display_name: '王芳' }"},
      {"cjk tries names first", ByNameCjk("john doe"), kPeople,
       "name: 'john' contact_information { display_name: 'John Doe' }"},
      {"cjk empty name keeps all", ByNameCjk(" "), kPeople, kPeople},
      {"cjk one candidate", ByNameCjk("芳"), "contact_information { display_name: '王芳' }",
       nullptr},
      {"ordinal 1", ByOrdinal(1), kPeople,
       "name: 'john' contact_information { display_name: 'John Smith' }"},
      {"ordinal -1 is the last", ByOrdinal(-1), kPeople,
       "name: 'john' contact_information { display_name: 'Jane Smith' }"},
      {"ordinal -3 is the first", ByOrdinal(-3), kPeople,
       "name: 'john' contact_information { display_name: 'John Smith' }"},
      {"ordinal 0", ByOrdinal(0), kPeople, nullptr},
      {"ordinal past the end", ByOrdinal(4), kPeople, nullptr},
      {"ordinal before the start", ByOrdinal(-4), kPeople, nullptr},
      {"INT32_MIN", ByOrdinal(INT32_MIN), kPeople, nullptr},
      {"INT32_MAX", ByOrdinal(INT32_MAX), kPeople, nullptr},
      {"ordinal with one candidate", ByOrdinal(1), "contact_information {}", nullptr},
  });
}

TEST(SelectContactTest, LanguageChoice) {
  const struct {
    const char* parsed_language;
    bool cjk;
    i18n::languages::Language matching;
  } kCases[] = {
      {"zh-CN", true, i18n::languages::UNKNOWN_LANGUAGE},
      {"ja", true, i18n::languages::UNKNOWN_LANGUAGE},
      {"ko-KR", true, i18n::languages::UNKNOWN_LANGUAGE},
      {"th", true, i18n::languages::UNKNOWN_LANGUAGE},
      {"en", false, i18n::languages::ENGLISH},
      {"en-US", false, i18n::languages::ENGLISH},
      {"en-GB", false, i18n::languages::UNKNOWN_LANGUAGE},
      {"de-DE", false, i18n::languages::UNKNOWN_LANGUAGE},
      {"", false, i18n::languages::UNKNOWN_LANGUAGE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parsed_language);
    orvun::ActionV2 previous;
    previous.mutable_metadata()->set_parsed_language(c.parsed_language);
    EXPECT_EQ(IsCjkOrThaiRequest(&previous), c.cjk);
    EXPECT_EQ(LanguageForMatching(c.parsed_language), c.matching);
  }
  EXPECT_FALSE(IsCjkOrThaiRequest(nullptr));
}

constexpr char kEndpoints[] =
    "contact_information { "
    "  phone_number { value: '1' contact_type { type: HOME } } "
    "  phone_number { value: '2' contact_type { type: WORK } } "
    "  phone_number { value: '3' contact_type { type: OTHER custom_type: 'Boat' } } "
    "  email_address { value: 'a@example.com' } email_address { value: 'b@example.com' } "
    "  postal_address { contact_type { type: HOME } } postal_address { contact_type { type: WORK } } "
    "  zarnex_account { label: 'x' } "
    "  app_specific_endpoint_id { app_pkg_name: 'a' } app_specific_endpoint_id { app_pkg_name: 'b' } "
    "}";

std::string WithEndpoints(const std::string& replacement_of_list, const std::string& field) {
  // kEndpoints with every entry of `field` replaced by `replacement_of_list`.
  orvun::ContactReference reference = Reference(kEndpoints);
  orvun::ContactInformation* candidate = reference.mutable_contact_information(0);
  const auto* descriptor = candidate->GetDescriptor()->FindFieldByName(field);
  candidate->GetReflection()->ClearField(candidate, descriptor);
  orvun::ContactInformation replacement =
      ParseTextProto<orvun::ContactInformation>(replacement_of_list);
  candidate->MergeFrom(replacement);
  return reference.ShortDebugString();
}

Selection EndpointOrdinal(int kind, int32_t ordinal) {
  return [=](orvun::ContactReference* r) { return SelectEndpointByOrdinal(kind, ordinal, r); };
}
Selection EndpointType(int kind, const PhoneType& type) {
  return [=](orvun::ContactReference* r) { return SelectEndpointsByType(kind, type, kEnglish, r); };
}

TEST(SelectEndpointTest, ByOrdinal) {
  const std::string second_phone =
      WithEndpoints("phone_number { value: '2' contact_type { type: WORK } }", "phone_number");
  const std::string last_email =
      WithEndpoints("email_address { value: 'b@example.com' }", "email_address");
  const std::string first_postal =
      WithEndpoints("postal_address { contact_type { type: HOME } }", "postal_address");
  const std::string second_app =
      WithEndpoints("app_specific_endpoint_id { app_pkg_name: 'b' }", "app_specific_endpoint_id");
  RunSelectionCases({
      {"phone 2", EndpointOrdinal(kPhoneEndpoints, 2), kEndpoints, second_phone.c_str()},
      {"email -1", EndpointOrdinal(kEmailEndpoints, -1), kEndpoints, last_email.c_str()},
      {"postal 1", EndpointOrdinal(kPostalEndpoints, 1), kEndpoints, first_postal.c_str()},
      {"one account: app endpoints", EndpointOrdinal(kAccountOrAppEndpoints, 2), kEndpoints,
       second_app.c_str()},
      {"two accounts", EndpointOrdinal(kAccountOrAppEndpoints, 2),
       "contact_information { zarnex_account { label: 'x' } zarnex_account { label: 'y' } "
       "app_specific_endpoint_id {} app_specific_endpoint_id {} }",
       "contact_information { zarnex_account { label: 'y' } "
       "app_specific_endpoint_id {} app_specific_endpoint_id {} }"},
      {"a single entry is no choice", EndpointOrdinal(kPhoneEndpoints, 1),
       "contact_information { phone_number { value: '1' } }", nullptr},
      {"ordinal 0", EndpointOrdinal(kPhoneEndpoints, 0), kEndpoints, nullptr},
      {"past the end", EndpointOrdinal(kPhoneEndpoints, 4), kEndpoints, nullptr},
      {"INT32_MIN", EndpointOrdinal(kPhoneEndpoints, INT32_MIN), kEndpoints, nullptr},
      {"kind 4", EndpointOrdinal(4, 1), kEndpoints, nullptr},
      {"kind -1", EndpointOrdinal(-1, 1), kEndpoints, nullptr},
      {"two candidates", EndpointOrdinal(kPhoneEndpoints, 1),
       "contact_information { phone_number {} phone_number {} } contact_information {}", nullptr},
  });
}

TEST(SelectEndpointTest, AppEndpointsOfOnePackage) {
  constexpr char kApps[] =
      "contact_information { app_specific_endpoint_id { app_pkg_name: 'a' value: '1' } "
      "app_specific_endpoint_id { app_pkg_name: 'b' value: '2' } "
      "app_specific_endpoint_id { app_pkg_name: 'b' value: '3' } "
      "app_specific_endpoint_id { app_pkg_name: 'c' value: '4' } "
      "app_specific_endpoint_id { app_pkg_name: 'b' value: '5' } }";
  auto app = [](int32_t ordinal, absl::optional<std::string> package) -> Selection {
    return [=](orvun::ContactReference* r) {
      return SelectAppEndpointByOrdinal(ordinal, package, r);
    };
  };
  RunSelectionCases({
      {"b, second", app(2, "b"), kApps,
       "contact_information { app_specific_endpoint_id { app_pkg_name: 'b' value: '3' } "
       "app_specific_endpoint_id { app_pkg_name: 'a' value: '1' } "
       "app_specific_endpoint_id { app_pkg_name: 'c' value: '4' } }"},
      {"b, last of the run", app(-1, "b"), kApps,
       "contact_information { app_specific_endpoint_id { app_pkg_name: 'b' value: '3' } "
       "app_specific_endpoint_id { app_pkg_name: 'a' value: '1' } "
       "app_specific_endpoint_id { app_pkg_name: 'c' value: '4' } }"},
      {"the run ends at the first other package", app(3, "b"), kApps, nullptr},
      {"a, first", app(1, "a"), kApps,
       "contact_information { app_specific_endpoint_id { app_pkg_name: 'a' value: '1' } "
       "app_specific_endpoint_id { app_pkg_name: 'b' value: '2' } "
       "app_specific_endpoint_id { app_pkg_name: 'b' value: '3' } "
       "app_specific_endpoint_id { app_pkg_name: 'c' value: '4' } "
       "app_specific_endpoint_id { app_pkg_name: 'b' value: '5' } }"},
      {"unknown package", app(1, "z"), kApps, nullptr},
      {"no package", app(1, absl::nullopt), kApps, nullptr},
      {"ordinal 0", app(0, "b"), kApps, nullptr},
      {"INT32_MIN", app(INT32_MIN, "b"), kApps, nullptr},
  });
}

TEST(SelectEndpointTest, ByType) {
  const std::string work_phone =
      WithEndpoints("phone_number { value: '2' contact_type { type: WORK } }", "phone_number");
  const std::string boat_phone = WithEndpoints(
      "phone_number { value: '3' contact_type { type: OTHER custom_type: 'Boat' } }",
      "phone_number");
  const std::string home_postal =
      WithEndpoints("postal_address { contact_type { type: HOME } }", "postal_address");
  PhoneType normalized_work;
  normalized_work.set_raw_text("at the office");
  normalized_work.set_normalized_text("Work");
  // Loosely, an absent contact-type text matches an absent phone-type text: a spoken type
  // that matches nothing keeps every entry without a custom type.
  const std::string without_custom = WithEndpoints(
      "phone_number { value: '1' contact_type { type: HOME } } "
      "phone_number { value: '2' contact_type { type: WORK } }",
      "phone_number");
  RunSelectionCases({
      {"work", EndpointType(kPhoneEndpoints, Type("work")), kEndpoints, work_phone.c_str()},
      {"custom type", EndpointType(kPhoneEndpoints, Type("boat")), kEndpoints,
       boat_phone.c_str()},
      {"the enum name of a custom entry", EndpointType(kPhoneEndpoints, Type("other")),
       kEndpoints, boat_phone.c_str()},
      {"normalized text", EndpointType(kPhoneEndpoints, normalized_work), kEndpoints,
       work_phone.c_str()},
      {"postal home", EndpointType(kPostalEndpoints, Type("HOME")), kEndpoints,
       home_postal.c_str()},
      {"loose: absent matches absent", EndpointType(kPhoneEndpoints, Type("cell")), kEndpoints,
       without_custom.c_str()},
      {"loose: words of the type",
       EndpointType(kEmailEndpoints, Type("work")),
       "contact_information { email_address { value: 'a' contact_type { type: OTHER custom_type: "
       "'Work Mail' } } email_address { value: 'b' contact_type { type: OTHER custom_type: 'Home "
       "Mail' } } }",
       "contact_information { email_address { value: 'a' contact_type { type: OTHER custom_type: "
       "'Work Mail' } } }"},
      {"loose: untyped e-mails all match an absent text",
       EndpointType(kEmailEndpoints, Type("work")), kEndpoints, kEndpoints},
      {"a full spoken type that fits nothing", EndpointType(kPhoneEndpoints, FullType("cell")),
       kEndpoints, nullptr},
      {"kind 2 has no types", EndpointType(kAccountOrAppEndpoints, Type("x")), kEndpoints,
       nullptr},
      {"two candidates", EndpointType(kPhoneEndpoints, Type("work")),
       "contact_information { phone_number { contact_type { type: WORK } } } contact_information {}",
       nullptr},
  });
}

TEST(SelectEndpointTest, DynamicDefaults) {
  const auto data = ParseTextProto<orvun::DynamicDefaultsContactData>(
      "pre_filtered_contacts { display_name: 'A' phone_number { value: '1' contact_type { type: "
      "HOME } } } "
      "pre_filtered_contacts { display_name: 'B' phone_number { value: '2' contact_type { type: "
      "WORK } } phone_number { value: '3' contact_type { type: HOME } } } "
      "dynamic_defaults_contact_index: 1");
  constexpr char kTwo[] = "name: 'x' contact_information {} contact_information {}";
  {
    orvun::ContactReference reference = Reference(kTwo);
    EXPECT_TRUE(
        SelectDynamicDefaultEndpointsByType(kPhoneEndpoints, Type("work"), kEnglish, data, &reference));
    EXPECT_EQ(reference.ShortDebugString(),
              Reference("name: 'x' contact_information { display_name: 'B' phone_number { value: "
                        "'2' contact_type { type: WORK } } }")
                  .ShortDebugString());
  }
  {
    // The replacement stays when the type selection fails.
    orvun::ContactReference reference = Reference(kTwo);
    EXPECT_FALSE(SelectDynamicDefaultEndpointsByType(kPhoneEndpoints, FullType("boat"), kEnglish,
                                                     data, &reference));
    ASSERT_EQ(reference.contact_information_size(), 1);
    EXPECT_EQ(reference.contact_information(0).display_name(), "B");
  }
  for (int32_t index : {-1, 2, INT32_MIN}) {
    SCOPED_TRACE(index);
    orvun::DynamicDefaultsContactData outside = data;
    outside.set_dynamic_defaults_contact_index(index);
    orvun::ContactReference reference = Reference(kTwo);
    EXPECT_FALSE(SelectDynamicDefaultEndpointsByType(kPhoneEndpoints, Type("work"), kEnglish,
                                                     outside, &reference));
    EXPECT_EQ(reference.contact_information_size(), 2);
  }
}

TEST(SelectEndpointTest, BySubstring) {
  constexpr char kNumbers[] =
      "contact_information { phone_number { value: '+1 650 555 1234' } "
      "phone_number { value: '555 1234' } phone_number { value: '+1 650 555 9999' } "
      "email_address { value: 'john.smith@example.com' contact_type { type: HOME } } "
      "email_address { value: 'smith@example.org' contact_type { type: WORK } } }";
  auto phone = [](const std::string& s) -> Selection {
    return [s](orvun::ContactReference* r) { return SelectPhoneNumberBySubstring(s, r); };
  };
  auto email = [](const std::string& s) -> Selection {
    return [s](orvun::ContactReference* r) { return SelectEmailBySubstring(s, kEnglish, r); };
  };
  RunSelectionCases({
      {"exact number first", phone("555 1234"), kNumbers,
       "contact_information { phone_number { value: '555 1234' } "
       "email_address { value: 'john.smith@example.com' contact_type { type: HOME } } "
       "email_address { value: 'smith@example.org' contact_type { type: WORK } } }"},
      {"normalized containment", phone("650 555 1234"), kNumbers,
       "contact_information { phone_number { value: '+1 650 555 1234' } "
       "email_address { value: 'john.smith@example.com' contact_type { type: HOME } } "
       "email_address { value: 'smith@example.org' contact_type { type: WORK } } }"},
      {"no number", phone("777"), kNumbers, nullptr},
      {"empty substring", phone(""), kNumbers, nullptr},
      {"spoken address without spaces", email("john.smith @ example.com"), kNumbers,
       "contact_information { phone_number { value: '+1 650 555 1234' } "
       "phone_number { value: '555 1234' } phone_number { value: '+1 650 555 9999' } "
       "email_address { value: 'john.smith@example.com' contact_type { type: HOME } } }"},
      {"every word in the address", email("smith example"), kNumbers, kNumbers},
      {"a word names the type", email("smith work"), kNumbers,
       "contact_information { phone_number { value: '+1 650 555 1234' } "
       "phone_number { value: '555 1234' } phone_number { value: '+1 650 555 9999' } "
       "email_address { value: 'smith@example.org' contact_type { type: WORK } } }"},
      {"a word that fits nothing", email("smith boat"), kNumbers, nullptr},
      {"empty e-mail substring", email(""), kNumbers, nullptr},
      {"two candidates", phone("555"), "contact_information { phone_number { value: '555' } } "
       "contact_information {}", nullptr},
  });
}

TEST(SelectEndpointTest, SubstringLogsAtVerbosityTwo) {
  orvun::ContactReference reference =
      Reference("contact_information { phone_number { value: '555' } }");
  base_logging::SetVLOGLevel("communication_delta_util", 2);
  platform_testing::ClearLogRecords();
  SelectPhoneNumberBySubstring("55", &reference);
  SelectEmailBySubstring("ab", kEnglish, &reference);
  base_logging::SetVLOGLevel("communication_delta_util", 0);
  std::vector<std::string> texts;
  for (const auto& record : platform_testing::LogRecords()) texts.push_back(record.text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Phone number substring for match is :55"), std::string::npos);
  EXPECT_NE(texts[1].find("Email address substring for match is :ab"), std::string::npos);
}

TEST(ContactQueryTest, RelationshipAndPhoneType) {
  const struct {
    orvun::ContactReference::RelationshipState state;
    orvun::ContactReference::RelationshipState after;
    bool prompted;
  } kStates[] = {
      {orvun::ContactReference::IS_RELATIONSHIP, orvun::ContactReference::NEEDS_CONFIRMATION,
       true},
      {orvun::ContactReference::NOT_RELATIONSHIP, orvun::ContactReference::NOT_RELATIONSHIP,
       false},
      {orvun::ContactReference::CONFIRMED, orvun::ContactReference::CONFIRMED, false},
  };
  for (const auto& c : kStates) {
    orvun::ContactReference reference;
    reference.set_relationship_state(c.state);
    orvun::InteractionInfo info;
    MarkRelationshipForConfirmation(utils::NameSet(), &reference, &info);
    EXPECT_EQ(reference.relationship_state(), c.after);
    EXPECT_EQ(info.has_prompted_field(), c.prompted);
    if (c.prompted) {
      EXPECT_EQ(info.prompted_field(), orvun::ActionField::RELATIONSHIP_CONFIRMATION);
    }
  }

  const struct {
    const char* before;
    const char* text;
    const char* after;
  } kTypes[] = {
      {"", "home", "contact_query { contact_type { type: HOME } }"},
      {"", "Mobile", "contact_query { contact_type { type: MOBILE } }"},
      {"contact_query { contact_type { custom_type: 'Boat' } }", "work",
       "contact_query { contact_type { type: WORK custom_type: 'Boat' } }"},
      {"contact_query { contact_type { type: MAIN } }", "Cabin phone",
       "contact_query { contact_type { type: MAIN custom_type: 'Cabin phone' } }"},
      {"", "", "contact_query { contact_type { custom_type: '' } }"},
  };
  for (const auto& c : kTypes) {
    SCOPED_TRACE(c.text);
    orvun::ContactReference reference = Reference(c.before);
    SetContactQueryType(c.text, &reference);
    EXPECT_EQ(reference.ShortDebugString(), Reference(c.after).ShortDebugString());
  }
}

TEST(ContactArgumentTest, Table) {
  using Status = volumbrex::AndroidNativeActionStatus;
  const struct {
    const char* label;
    bool string_supported;
    bool recipient_is_contact;
    const char* reference;
    const char* recipient;
    int device_type;
    int mode;
    int32_t label_id;
    const char* expected;
  } kCases[] = {
      {"contact", false, true, "name: 'john' contact_information { display_name: 'John' }", "", 0,
       1, 0,
       "id: 2 purpose: 2 ve_ui_type: 6737 label_l10n { id: CALL_CONTACT_LABEL } "
       "[orvun.ContactArgument.contact_argument] { value { name: 'john' contact_information { "
       "display_name: 'John' } } render_info { size: LARGE } }"},
      {"an empty reference copies nothing; mode 1 then has no effect", false, true,
       "contact_query { name: 'x' }", "", 0, 1, 42,
       "id: 2 purpose: 2 ve_ui_type: 6737 label_l10n { id: MEDIA_OPEN_APP_TTS } "
       "[orvun.ContactArgument.contact_argument] {}"},
      {"a relationship", true, true, "name: 'mom' is_relationship: true", "", 0, 0, 0,
       "id: 2 purpose: 2 ve_ui_type: 7299 label_l10n { id: CALL_CONTACT_LABEL } "
       "[orvun.ContactArgument.contact_argument] { value { name: 'mom' is_relationship: true } }"},
      {"a raw number without string support stays a contact", false, false,
       "contact_information { phone_number { value: '6505551234' } }", "6505551234", 0, 0, 0,
       "id: 2 purpose: 2 ve_ui_type: 6737 label_l10n { id: CALL_CONTACT_LABEL } "
       "[orvun.ContactArgument.contact_argument] { value { contact_information { phone_number { "
       "value: '6505551234' } } } }"},
      {"a raw number, formatted", true, false,
       "contact_information { phone_number { value: '6505551234' } }", "6505551234,,5#", 0, 0, 0,
       "id: 2 purpose: 2 ve_ui_type: 6737 label_l10n { id: CALL_CONTACT_LABEL } "
       "[orvun.StringArgument.string_argument] { value: '(650) 555-1234,,5#' }"},
      {"a raw number, escaped on WEKU_AKVO", true, false,
       "contact_information { phone_number { value: '6505551234' } }", "6505551234,,5#", 12, 0, 0,
       "id: 2 purpose: 2 ve_ui_type: 6737 label_l10n { id: CALL_CONTACT_LABEL } "
       "[orvun.StringArgument.string_argument] { value: '(650) 555-1234,,5%23' }"},
      {"an unparsable number is kept", true, false,
       "contact_information { phone_number { value: 'x' } }", "abc*#", 12, 0, 0,
       "id: 2 purpose: 2 ve_ui_type: 6737 label_l10n { id: CALL_CONTACT_LABEL } "
       "[orvun.StringArgument.string_argument] { value: 'abc%2A%23' }"},
      {"a raw text that is no number", true, false, "", "the plumber #1", 12, 0, 0,
       "id: 2 purpose: 2 ve_ui_type: 6737 label_l10n { id: CALL_CONTACT_LABEL } "
       "[orvun.StringArgument.string_argument] { value: 'the plumber #1' }"},
  };
  const auto& converter = i18n_identifiers::LanguageCodeConverter::GetInstance();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    volumbrex::ActionInput input;
    input.set_device_type(static_cast<assistant::api::core_types::SurfaceType::Type>(c.device_type));
    Status status;
    status.set_use_string_argument_for_recipient_status(c.string_supported ? Status::SUPPORTED
                                                                             : Status::DISABLED);
    orvun::ActionConverterParams params;
    params.language_code = &converter.FromOther("en-US");
    params.set_action_input(&input);
    orvun::Argument argument;
    BuildContactArgument(c.label_id, 2, c.mode, c.recipient_is_contact, c.recipient, status,
                         Reference(c.reference), params, &argument);
    EXPECT_EQ(argument.ShortDebugString(),
              ParseTextProto<orvun::Argument>(c.expected).ShortDebugString());
  }
}

// A spoken "number" of a mebibyte of digits comes back at once, kept as spoken, in the
// recipient's string argument (escaped on WEKU_AKVO, where it has nothing to escape).
TEST(ContactArgumentTest, ARecipientLongerThanAnyNumberIsKeptAsSpoken) {
  using Status = volumbrex::AndroidNativeActionStatus;
  const std::string recipient(1 << 20, '5');
  const orvun::ContactReference reference = Reference(
      "contact_information { phone_number { value: '" + recipient.substr(0, 300) + "' } }");
  Status status;
  status.set_use_string_argument_for_recipient_status(Status::SUPPORTED);
  const auto& converter = i18n_identifiers::LanguageCodeConverter::GetInstance();
  for (int device_type : {0, 12}) {
    SCOPED_TRACE(device_type);
    volumbrex::ActionInput input;
    input.set_device_type(static_cast<assistant::api::core_types::SurfaceType::Type>(device_type));
    orvun::ActionConverterParams params;
    params.language_code = &converter.FromOther("en-US");
    params.set_action_input(&input);
    orvun::Argument argument;
    std::future<void> built = std::async(std::launch::async, [&] {
      BuildContactArgument(0, 2, 0, false, recipient, status, reference, params, &argument);
    });
    hang_guard::AwaitReady(built, "the contact argument of a mebibyte number");
    ASSERT_TRUE(argument.HasExtension(orvun::StringArgument::string_argument));
    EXPECT_EQ(argument.GetExtension(orvun::StringArgument::string_argument).value(), recipient);
    EXPECT_FALSE(argument.HasExtension(orvun::ContactArgument::contact_argument));
  }
}

TEST(ContactArgumentTest, RegionOfTheParams) {
  const auto& converter = i18n_identifiers::LanguageCodeConverter::GetInstance();
  orvun::ActionConverterParams params;
  EXPECT_EQ(RegionCodeText(params), "ZZ");
  params.language_code = &converter.FromOther("de-DE");
  EXPECT_EQ(RegionCodeText(params), "DE");
  params.language_code = &converter.FromOther("es-419");
  EXPECT_EQ(RegionCodeText(params), "419");
  params.language_code = nullptr;
  platform_testing::ClearLogRecords();
  EXPECT_EQ(RegionCodeText(params), "ZZ");
  ASSERT_EQ(platform_testing::LogRecords().size(), 1u);
  EXPECT_NE(platform_testing::LogRecords()[0].text.find("unexpected null"), std::string::npos);
}

TEST(RecipientArgumentTest, Table) {
  const struct {
    const char* label;
    const char* current;
    const char* previous;  // null: no previous action
    bool empty;
  } kCases[] = {
      {"a string value", "argument { id: 2 [orvun.StringArgument.string_argument] { value: '' } }",
       nullptr, false},
      {"no previous action", "", nullptr, true},
      {"a string argument without value", "argument { id: 2 [orvun.StringArgument.string_argument] {} }",
       nullptr, true},
      {"previous without argument 2", "", "", true},
      {"previous contact without value", "",
       "argument { id: 2 [orvun.ContactArgument.contact_argument] {} }", true},
      {"previous contact with a value", "",
       "argument { id: 2 [orvun.ContactArgument.contact_argument] { value {} } }", false},
      {"other ids do not count", "argument { id: 3 [orvun.StringArgument.string_argument] { value: 'x' } }",
       "argument { id: 3 [orvun.ContactArgument.contact_argument] { value {} } }", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto current = ParseTextProto<orvun::ModularAction>(c.current);
    orvun::ActionV2 previous;
    if (c.previous != nullptr) {
      *previous.MutableExtension(orvun::ModularAction::modular_action) =
          ParseTextProto<orvun::ModularAction>(c.previous);
    }
    EXPECT_EQ(IsRecipientArgumentEmpty(current, c.previous != nullptr ? &previous : nullptr),
              c.empty);
  }
}

}  // namespace
}  // namespace communication
}  // namespace actions
}  // namespace quality
