/*
 * Checks the portable communication helpers with small protos written as text. The recipient tests
 * go from picking and naming a recipient to building a ContactReference with its query,
 * relationship fields and extra names; the rest cover contact predicates, resource set keys, text
 * functions and screen displays. Many tests are a table of cases run by one loop. The tests share
 * just the constant kRelationshipPerson and the CallTo helper, while log records outlive a single
 * call, so the test that counts them clears them first.
 */
#include "actions/builder/quality/actions/builder/utils/communication_utils_portable.h"

#include <android/log_testing.h>

#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using nlp_semantic_parsing::InterpretationList;
using nlp_semantic_parsing::models::communication::CallAction;
using nlp_semantic_parsing::models::communication::Recipient;
using nlp_semantic_parsing::models::communication::SendMessageAction;

// A person known by relationship, laid out to catch shortcuts. The DEVICE_CONTACT entry comes
// first, so code that took the first contact_data instead of looking for the RELATIONSHIP one
// would report 'x' and not 'mother'. The blank nickname sits between two real ones, so it has to
// be skipped without ending the loop. normalized_text and raw_text differ, which shows where a
// name came from.
const char kRelationshipPerson[] =
    "contact { normalized_text: 'mom' contact_data { source: DEVICE_CONTACT concept_id: 'x' }"
    " contact_data { source: RELATIONSHIP concept_id: 'mother' concept_id_en: 'mother_en'"
    " person_data { nickname { value: 'mum' } nickname { value: '' } nickname { value: 'ma' } } } }"
    " raw_text: 'my mom'";

// Wraps one recipient, given as proto text, in a call action; used for the interpretation passed
// in directly and for those inside a response.
InterpretationList::Interpretation CallTo(const std::string& recipient_text) {
  InterpretationList::Interpretation interpretation;
  *interpretation.MutableExtension(CallAction::call_action)->add_recipient() =
      ParseTextProto<Recipient>(recipient_text);
  return interpretation;
}

TEST(GetFirstRecipientTest, PrefersCallThenMessage) {
  InterpretationList::Interpretation interpretation;
  EXPECT_EQ(GetFirstRecipient(interpretation), nullptr);
  // An empty call action falls through to the message's recipient.
  interpretation.MutableExtension(CallAction::call_action);
  interpretation.MutableExtension(SendMessageAction::send_message_action)
      ->add_recipient()
      ->set_raw_text("message");
  // ASSERT and not EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(GetFirstRecipient(interpretation), nullptr);
  EXPECT_EQ(GetFirstRecipient(interpretation)->raw_text(), "message");
  // The message recipient is still set, so getting "call" shows that a call action with a
  // recipient takes precedence, and "2nd" that the first of several is used.
  interpretation.MutableExtension(CallAction::call_action)->add_recipient()->set_raw_text("call");
  interpretation.MutableExtension(CallAction::call_action)->add_recipient()->set_raw_text("2nd");
  EXPECT_EQ(GetFirstRecipient(interpretation)->raw_text(), "call");
}

TEST(RecipientNameTest, Table) {
  struct Case {
    const char* recipient;
    const char* name;
    bool relationship;
  };
  // An alias replaces the raw text, but normalized_text does so only for a contact with
  // RELATIONSHIP data: the last row has just DEVICE_CONTACT data, so it keeps 'Ann' and not 'ann'.
  const Case cases[] = {
      {"raw_text: 'John'", "John", false},
      {"raw_text: 'my mom' relationship { alias: 'mommy' canonical: 'mother' }", "mommy", true},
      {kRelationshipPerson, "mom", true},
      {"raw_text: 'Ann' contact { normalized_text: 'ann' contact_data { source: DEVICE_CONTACT } }",
       "Ann", false},
  };
  for (const Case& c : cases) {
    const Recipient recipient = ParseTextProto<Recipient>(c.recipient);
    EXPECT_EQ(GetRecipientName(recipient), c.name) << c.recipient;
    EXPECT_EQ(IsRelationshipRecipient(recipient), c.relationship) << c.recipient;
    // This predicate sees the contact alone. The 'mommy' row is a relationship through the
    // recipient's own field, so it expects true && !true, which is false; kRelationshipPerson
    // lacks that field and expects true.
    EXPECT_EQ(HasRelationshipContactData(recipient.contact()),
              c.relationship && !recipient.has_relationship())
        << c.recipient;
  }
}

// The number in the closing note follows the mapped action, not the input type: EMAIL_ADDRESS
// falls back to PHONE_CALL_CONTACT and ends with the same 10 as CONTACT. Its extra note comes
// first and has no newline, so the two run together in the expected text.
TEST(RecipientTypeToStringTest, MapsEveryTypeAndNotes) {
  struct Case {
    Recipient::RecipientType type;
    orvun::ActionType expected;
    const char* debug;
  };
  const Case cases[] = {
      {Recipient::CONTACT, orvun::PHONE_CALL_CONTACT, "Got recipient type 10.\n"},
      {Recipient::BUSINESS, orvun::PHONE_CALL_BUSINESS, "Got recipient type 9.\n"},
      {Recipient::PHONE_NUMBER, orvun::PHONE_CALL_NUMBER, "Got recipient type 28.\n"},
      {Recipient::AMBIGUOUS, orvun::PHONE_CALL_AMBIGUOUS, "Got recipient type 42.\n"},
      {Recipient::EMAIL_ADDRESS, orvun::PHONE_CALL_CONTACT,
       "Unsupported Recipient Type: 2Got recipient type 10.\n"},
  };
  for (const Case& c : cases) {
    Recipient recipient;
    recipient.set_recipient_type(c.type);
    std::string debug;
    EXPECT_EQ(RecipientTypeToString(recipient, &debug), c.expected);
    EXPECT_EQ(debug, c.debug);
    // The debug string is optional, and null must not change the result.
    EXPECT_EQ(RecipientTypeToString(recipient, nullptr), c.expected);
  }
}

// The possessive ending comes off the reference's own name only; the query keeps the full "John's"
// in both name and verbose_name.
TEST(GetRecipientsFromContactReferenceTest, StripsPossessiveButQueriesWholeName) {
  orvun::ContactReference ref;
  GetRecipientsFromContactReference(ParseTextProto<Recipient>("raw_text: \"John's\""), orvun::PHONE_NUMBER,
                                    {}, NameSet(), nullptr, &ref);
  EXPECT_EQ(ref.name(), "John");
  // Text format escapes the apostrophe with a backslash, and the C++ literal has to double that
  // backslash.
  EXPECT_EQ(ref.contact_query().ShortDebugString(),
            "name: \"John\\'s\" contact_method: PHONE_NUMBER verbose_name { value: \"John\\'s\" }");
  EXPECT_FALSE(ref.has_relationship_state());

  // Removing the suffix would leave nothing, so the name stays.
  GetRecipientsFromContactReference(ParseTextProto<Recipient>("raw_text: \"'s\""), orvun::PHONE_NUMBER, {},
                                    NameSet(), nullptr, &ref);
  // ref is reused, so this also shows that a second call overwrites the name left by the first.
  EXPECT_EQ(ref.name(), "'s");
}

// Seven candidates arrive in the order raw name, extra names, set, and the first spelling of each
// match is kept. "JOHN" and the full-width form match "John"; "jack" and the set's "Jack" match
// the earlier "Jack". That leaves John, Jack and Johnny.
TEST(GetRecipientsFromContactReferenceTest, ExtraNamesDedupedByMatchingForm) {
  NameSet set;
  set.Insert("\xEF\xBC\xAA\xEF\xBD\x8F\xEF\xBD\x88\xEF\xBD\x8E");  // full-width John
  set.Insert("Johnny");
  set.Insert("Jack");     // already among the extra names
  orvun::ContactReference ref;
  GetRecipientsFromContactReference(ParseTextProto<Recipient>("raw_text: 'John'"), orvun::EMAIL_ADDRESS,
                                    {"JOHN", "Jack", "jack"}, set, nullptr, &ref);
  std::vector<std::string> names(ref.contact_query().name().begin(),
                                 ref.contact_query().name().end());
  EXPECT_EQ(names, (std::vector<std::string>{"John", "Jack", "Johnny"}));
  // Jack came from the extra name list and gets no verbose_name, while Johnny came from the set
  // and does; with the recipient's own name that makes two.
  ASSERT_EQ(ref.contact_query().verbose_name_size(), 2);
  EXPECT_EQ(ref.contact_query().verbose_name(1).value(), "Johnny");
}

TEST(GetRecipientsFromContactReferenceTest, ReplacesQueryAndKeepsOtherFields) {
  orvun::ContactReference ref;
  ref.mutable_contact_query()->add_name("old");
  ref.mutable_contact_query()->set_client_entity_id("7");
  ref.add_contact_information();
  GetRecipientsFromContactReference(ParseTextProto<Recipient>("raw_text: 'Ann'"), orvun::PHONE_NUMBER, {},
                                    NameSet(), nullptr, &ref);
  // A merge would have left two names and the old client_entity_id, so the query must be built
  // afresh. contact_information lies outside the query and survives.
  EXPECT_EQ(ref.contact_query().name_size(), 1);
  EXPECT_FALSE(ref.contact_query().has_client_entity_id());
  EXPECT_EQ(ref.contact_information_size(), 1);
}

TEST(GetRecipientsFromContactReferenceTest, EmptyNameWritesNothingAndNullIsLogged) {
  orvun::ContactReference ref;
  GetRecipientsFromContactReference(Recipient(), orvun::PHONE_NUMBER, {"x"}, NameSet(), nullptr,
                                    &ref);
  // The extra name "x" is not enough to start a query when the recipient has no name. A size of 0
  // shows that no field at all was set.
  EXPECT_EQ(ref.ByteSizeLong(), 0u);

  // Records from earlier calls would otherwise spoil the count of exactly one.
  platform_testing::ClearLogRecords();
  GetRecipientsFromContactReference(ParseTextProto<Recipient>("raw_text: 'Ann'"), orvun::PHONE_NUMBER, {},
                                    NameSet(), nullptr, nullptr);
  int found = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find("Found unexpected null contact_reference.") != std::string::npos) ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST(GetRecipientsFromContactReferenceTest, RelationshipSources) {
  struct Case {
    const char* name;
    const char* recipient;
    const char* previous;  // null for none
    const char* expected;  // the reference without its query
  };
  // In "previous wins" the state and both relationship names come from the previous reference,
  // while the name still comes from the recipient. No canonical_relationship_name_en appears there
  // although the person data has 'mother_en', so the two sources are not mixed. A previous
  // reference marked NOT_RELATIONSHIP adds nothing, not even its 'c'.
  const Case cases[] = {
      {"argument", "raw_text: 'my mom' relationship { alias: 'mommy' canonical: 'mother' }",
       nullptr,
       "name: \"mommy\" is_relationship: true canonical_relationship_name: \"mother\" "
       "original_relationship_name: \"mommy\" relationship_state: IS_RELATIONSHIP"},
      {"person", kRelationshipPerson, nullptr,
       "name: \"mom\" is_relationship: true canonical_relationship_name: \"mother\" "
       "original_relationship_name: \"mom\" relationship_state: IS_RELATIONSHIP "
       "canonical_relationship_name_en: \"mother_en\""},
      {"previous wins", kRelationshipPerson,
       "relationship_state: NEEDS_CONFIRMATION canonical_relationship_name: 'c' "
       "original_relationship_name: 'o'",
       "name: \"mom\" is_relationship: true canonical_relationship_name: \"c\" "
       "original_relationship_name: \"o\" relationship_state: NEEDS_CONFIRMATION"},
      {"previous not a relationship", "raw_text: 'Ann'",
       "relationship_state: NOT_RELATIONSHIP canonical_relationship_name: 'c'", "name: \"Ann\""},
  };
  for (const Case& c : cases) {
    orvun::ContactReference previous;
    if (c.previous != nullptr) previous = ParseTextProto<orvun::ContactReference>(c.previous);
    orvun::ContactReference ref;
    GetRecipientsFromContactReference(ParseTextProto<Recipient>(c.recipient), orvun::PHONE_NUMBER, {},
                                      NameSet(), c.previous != nullptr ? &previous : nullptr,
                                      &ref);
    // Leaves just the name and relationship fields to compare. The text lists them by field
    // number, so the expected strings must keep that order, whatever order the fields were set in.
    ref.clear_contact_query();
    EXPECT_EQ(ref.ShortDebugString(), c.expected) << c.name;
  }
}

TEST(BuildCommunicationRecipientsTest, CollectsRawTextsAndNicknames) {
  const InterpretationList::Interpretation relationship = CallTo(kRelationshipPerson);
  nlp_semantic_parsing::AnalyzerResponse response;
  // A parse of another domain comes first, so the communication parse has to be found by its
  // domain and not by its position.
  response.add_parse()->mutable_identifiers()->set_domain("local");
  auto* parse = response.add_parse();
  parse->mutable_identifiers()->set_domain("communication");
  *parse->mutable_interpretation_list()->add_interpretation() = CallTo(kRelationshipPerson);
  parse->mutable_interpretation_list()->add_interpretation();  // no recipient
  *parse->mutable_interpretation_list()->add_interpretation() =
      CallTo("raw_text: 'mum' contact { contact_data { source: RELATIONSHIP person_data {"
             " nickname { value: 'mum' } nickname { value: 'mama' } } } }");
  *parse->mutable_interpretation_list()->add_interpretation() = CallTo("raw_text: 'my mom'");

  const NameSet names = BuildCommunicationRecipients(relationship, response);
  // Names appear once, in the order first met. kRelationshipPerson supplies "my mom", "mum" and
  // "ma", its blank nickname dropped; the 'mum' recipient adds only "mama", and the last one
  // repeats "my mom".
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
            (std::vector<std::string>{"my mom", "mum", "ma", "mama"}));

  // Not a relationship, or no communication parse: empty.
  EXPECT_TRUE(BuildCommunicationRecipients(CallTo("raw_text: 'John'"), response).empty());
  // The domain is compared with case: a capital C leaves no communication parse, though the
  // interpretations are still there.
  response.mutable_parse(1)->mutable_identifiers()->set_domain("Communication");
  EXPECT_TRUE(BuildCommunicationRecipients(relationship, response).empty());
}

TEST(ContactPredicatesTest, Table) {
  struct Case {
    const char* ref;
    bool empty;
    bool phone_number;
    bool unresolved;
  };
  // A contact counts as empty until it has both a name and contact_information, so a bare phone
  // number is empty and a phone number reference at once. A name without information is unresolved
  // unless its state is IS_RELATIONSHIP; NEEDS_CONFIRMATION does not exempt it.
  const Case cases[] = {
      {"", true, false, false},
      {"name: 'John'", true, false, true},
      {"name: 'Mom' relationship_state: IS_RELATIONSHIP", true, false, false},
      {"name: 'Mom' relationship_state: NEEDS_CONFIRMATION", true, false, true},
      {"contact_information { phone_number { value: '5550100' } }", true, true, false},
      {"contact_information { }", true, false, false},
      {"contact_information { phone_number { } } contact_information { phone_number { } }", true,
       false, false},
      {"name: 'John' contact_information { phone_number { } }", false, false, false},
  };
  for (const Case& c : cases) {
    const auto ref = ParseTextProto<orvun::ContactReference>(c.ref);
    EXPECT_EQ(IsEmptyContact(ref), c.empty) << c.ref;
    EXPECT_EQ(IsPhoneNumberContactReference(ref), c.phone_number) << c.ref;
    EXPECT_EQ(IsUnresolvedNamedContact(ref), c.unresolved) << c.ref;
  }
}

TEST(ResourceSetKeyTest, TableAgainstTranscription) {
  using Type = dialog_manager::FrameRenderInfo;
  const auto plain = ParseTextProto<orvun::ContactReference>("name: 'John'");
  // An empty contact_information entry is enough here: it is the presence of the entry that sets
  // this reference apart from plain.
  const auto resolved = ParseTextProto<orvun::ContactReference>("name: 'John' contact_information {}");
  const auto relationship =
      ParseTextProto<orvun::ContactReference>("name: 'Mom' relationship_state: IS_RELATIONSHIP");
  struct Case {
    int type;
    const orvun::ContactReference* ref;
    int flag;
    int key;
  };
  // For type 1 the resolved reference gives 66 only when the flag is exactly 1; flags 0 and 2 both
  // give 11, as does the plain reference with flag 1. The relationship reference gives 28 for type
  // 1 but 0 for type 2, so the type is decisive. Types 0, 2 and 8 have no key here and give 0.
  const Case cases[] = {
      {1, &relationship, 1, 28}, {1, &resolved, 1, 66}, {1, &resolved, 0, 11},
      {1, &resolved, 2, 11},     {1, &plain, 1, 11},    {5, &plain, 0, 26},
      {9, &plain, 0, 9},         {10, &plain, 0, 8},    {11, &plain, 0, 7},
      {12, &plain, 0, 10},       {0, &plain, 0, 0},     {2, &relationship, 1, 0},
      {8, &plain, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(GetResourceSetKeyForContactMessageType(
                  static_cast<Type::MessageType>(c.type), *c.ref, c.flag)),
              c.key)
        << "type " << c.type << " flag " << c.flag;
  }
}

TEST(TextFunctionsTest, AreNamesEquivalent) {
  EXPECT_TRUE(AreNamesEquivalent("John", "JOHN"));
  // These differ only in the case of an accented letter, so folding has to reach beyond ASCII.
  EXPECT_TRUE(AreNamesEquivalent("Jos\xC3\xA9", "JOS\xC3\x89"));
  EXPECT_TRUE(AreNamesEquivalent("Jose\xCC\x81", "jos\xC3\xA9"));  // composed
  EXPECT_TRUE(AreNamesEquivalent("\xEF\xBC\xAA\xEF\xBD\x8F", "jo"));   // full-width
  EXPECT_FALSE(AreNamesEquivalent("Jos\xC3\xA9", "Jose"));          // accents kept
  EXPECT_TRUE(AreNamesEquivalent("", ""));
  EXPECT_FALSE(AreNamesEquivalent("John", "Joan"));
}

TEST(TextFunctionsTest, IsWordSubsequence) {
  struct Case {
    const char* text;
    const char* words;
    bool expected;
  };
  // Words must match whole and in order, and each word of the text can be used once, which is why
  // "john john" is not found in "john smith". An empty string splits into one empty word, not into
  // none.
  const Case cases[] = {
      {"john paul smith", "john smith", true},
      {"john paul smith", "smith john", false},
      {"john paul smith", "john paul smith", true},
      {"john smith", "john john", false},
      {"", "", true},
      {"john", "", false},        // the empty word is not a word of "john"
      {"john  smith", "", true},  // the double space holds an empty word
      {"", "john", false},
      {"jo", "john", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWordSubsequence(c.text, c.words), c.expected)
        << "'" << c.text << "' / '" << c.words << "'";
  }
}

TEST(TextFunctionsTest, StripAnySuffix) {
  // A preset value makes it visible that a failed call leaves the output alone.
  std::string out = "unchanged";
  EXPECT_FALSE(StripAnySuffix("John", {"'s", "x"}, &out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(StripAnySuffix("Johnss", {"s", "ss"}, &out));
  EXPECT_EQ(out, "Johns");  // the first matching suffix in list order
  // Here the whole text may be stripped away; keeping a name that is nothing but a suffix is left
  // to GetRecipientsFromContactReference.
  EXPECT_TRUE(StripAnySuffix("'s", {"'s"}, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(StripAnySuffix("John\xE2\x80\x99s", {"'s"}, &out));  // byte-exact
}

TEST(TextFunctionsTest, EscapePhoneNumberForUri) {
  struct Case {
    const char* in;
    const char* out;
    int stars;
  };
  // The result counts stars only, though '#' is encoded too: "**#*" gives 3. A '%' is left as it
  // is, so text that already holds "%23" is not escaped twice.
  const Case cases[] = {
      {"*123#", "%2A123%23", 1},
      {"**#*", "%2A%2A%23%2A", 3},
      {"5550100", "5550100", 0},
      {"", "", 0},
      {"%23", "%23", 0},
  };
  for (const Case& c : cases) {
    // A fresh copy is needed because the function rewrites its argument in place.
    std::string text = c.in;
    EXPECT_EQ(EscapePhoneNumberForUri(&text), c.stars) << c.in;
    EXPECT_EQ(text, c.out);
  }
}

TEST(ScreenContentTest, FindAssistedAppDisplayAndQueryText) {
  volumbrex::ActionInput input;
  input.set_assisted_app_package("com.example.chat");
  auto state = ParseTextProto<quality::actions::ActionFlowState>(
      "display { uri: 'u0' app_context { package_name: 'com.example.other' } }"
      " display { app_context { package_name: 'com.example.chat' } }"
      " display { uri: 'u2' app_context { package_name: 'com.example.chat' simulated_query: 'q' } }"
      " display { uri: 'u3' app_context { package_name: 'com.example.chat' } }");
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  params.set_action_flow_state(&state);
  const knowledge_context::Display* display = FindAssistedAppDisplay(params);
  // Display 0 belongs to another app and display 1 has no uri, so 2 is the first match and 3 is
  // never preferred. Comparing addresses shows that the result points into state and is no copy,
  // so it is valid only while state lives unchanged.
  ASSERT_EQ(display, &state.display(2));
  EXPECT_EQ(GetDisplayQueryText(display), "q");

  // params refers to input, so this change takes effect without setting it again.
  input.set_assisted_app_package("com.example.none");
  EXPECT_EQ(FindAssistedAppDisplay(params), nullptr);
  EXPECT_EQ(FindAssistedAppDisplay(orvun::ActionConverterParams()), nullptr);

  struct Case {
    const char* display;
    const char* text;
  };
  // The media title wins over the simulated query. A media entry without a title falls back to the
  // query, and a query equal to the uri counts as no text.
  const Case cases[] = {
      {"uri: 'u' media { title: 'Song' } app_context { simulated_query: 'q' }", "Song"},
      {"uri: 'q' app_context { simulated_query: 'q' }", ""},
      {"uri: 'u' app_context { simulated_query: '' }", ""},
      {"uri: 'u' media { } app_context { simulated_query: 'q' }", "q"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto d = ParseTextProto<knowledge_context::Display>(c.display);
    EXPECT_EQ(GetDisplayQueryText(&d), c.text) << c.display;
  }
  EXPECT_EQ(GetDisplayQueryText(nullptr), "");
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality
