/*
 * Turns a grammar hypothesis into a parse with one interpretation, steered by kRows: the row of
 * the action name gives the domain, the extension that carries the model message and the way to
 * fill it. A request enters at BuildOfflineInterpretation, which calls ConvertHypothesis; that
 * adds the parse, then either fills the message straight from the arguments or creates it empty,
 * lets the semantics builder write it and applies the row's fix-up. If this fails for a name
 * ending in "FollowOn", a list selection is tried before the request settles for a reprompt.
 */
#include "actions/builder/quality/actions/offline/android/jni/offline_interpretation.h"

#include <atomic>
#include <cmath>

#include <google/protobuf/descriptor.h>

#include "absl/strings/match.h"
#include "actions/builder/quality/actions/offline/android/jni/dialog_core_annotator.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/actions/offline/proto/offline_action_error_code.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using nlp_semantic_parsing::AnalyzerResponse;
using nlp_semantic_parsing::models::communication::CallAction;
using nlp_semantic_parsing::models::communication::PhoneType;
using nlp_semantic_parsing::models::communication::Recipient;
using nlp_semantic_parsing::models::communication::SendMessageAction;
using nlp_semantic_parsing::models::media::MediaAction;
using speech::sorbelt::ActionArgument;
using speech::sorbelt::HypothesisResult;

// Relaxed order is enough because the flag stands alone: a reader that sees true may not conclude
// anything about other data written before it.
std::atomic<bool> offline_interpretation_used{false};

// How a row's model message is filled.
enum class Fill {
  // This value and the next two fill the message from the hypothesis arguments alone and never
  // reach the semantics builder or ApplyFixUp.
  kCallRecipient,
  kSendText,
  kOpenApp,
  // From here on the semantics builder writes the message: this value leaves it as built, the
  // three below edit it afterwards.
  kSemantics,
  kSemanticsThenCallFixUp,
  kSemanticsThenPhoneTypeFixUp,
  kSemanticsThenMediumFixUp,
};

// How one action name is converted. Names may share a domain and an extension and still differ in
// fill: "Call" and "CallContact" both use 54126012, but "Call" goes through the semantics builder
// and "CallContact" does not.
struct Row {
  const char* action_name;
  const char* domain;
  int extension_number;  // of InterpretationList.Interpretation
  Fill fill;
};

// A name without a row fails with HYPOTHESIS_UNRECOGNIZED_DOMAIN, which only the follow-on rules
// can still turn into something else. The first matching row wins, so a second row for the same
// name would have no effect.
constexpr Row kRows[] = {
    {"Call", "communication", 54126012, Fill::kSemanticsThenCallFixUp},
    {"CallFollowOn", "communication", 54126012, Fill::kSemanticsThenCallFixUp},
    {"CallContact", "communication", 54126012, Fill::kCallRecipient},
    {"CallNumber", "communication", 54126012, Fill::kCallRecipient},
    {"SendTextToContact", "communication", 54126013, Fill::kSendText},
    {"SendMessage", "communication", 54126013, Fill::kSemanticsThenPhoneTypeFixUp},
    {"SendMessageFollowOn", "communication", 54126013, Fill::kSemanticsThenPhoneTypeFixUp},
    {"SearchMessage", "communication", 84801380, Fill::kSemantics},
    {"SearchMessageFollowOn", "communication", 84801380, Fill::kSemantics},
    {"CommunicationDialogFollowOn", "communication", 100523653, Fill::kSemantics},
    {"Device", "device", 61183020, Fill::kSemantics},
    {"BootstrapNearbyDevice", "device", 90670814, Fill::kSemantics},
    {"Media", "media", 56889045, Fill::kSemanticsThenMediumFixUp},
    {"OpenApp", "media", 56889045, Fill::kOpenApp},
    {"Planning", "planning", 57768077, Fill::kSemantics},
    {"PlanningFollowOn", "planning", 57768077, Fill::kSemantics},
    {"Help", "discoverability", 78219482, Fill::kSemantics},
    {"Travel", "local_new", 50114969, Fill::kSemantics},
    {"LocalSearch", "local_new", 50246186, Fill::kSemantics},
    {"QvtUiTravel", "local_new", 86097810, Fill::kSemantics},
    {"QvtUiMap", "local_new", 75938475, Fill::kSemantics},
    {"PhotoCapture", "third_party_actions", 55804933, Fill::kSemantics},
    {"VideoCapture", "third_party_actions", 57813898, Fill::kSemantics},
    {"QueryClassification", "context", 51784658, Fill::kSemantics},
    {"DialogCoreFollowOn", "dialog_core", 72238104, Fill::kSemantics},
};

// Compares whole names, case included. The result points into the constant table, so it stays
// valid for the life of the process.
const Row* FindRow(const std::string& action_name) {
  for (const Row& row : kRows) {
    if (action_name == row.action_name) return &row;
  }
  return nullptr;
}

void MarkUsed() { offline_interpretation_used.store(true, std::memory_order_relaxed); }

// Puts the normalized wording over what was said: raw "my cell" with normalized "mobile" ends as
// raw "mobile". An empty normalized text leaves the raw text alone rather than erasing it.
void CopyNormalizedPhoneType(PhoneType* phone_type) {
  if (!phone_type->normalized_text().empty()) phone_type->set_raw_text(phone_type->normalized_text());
}

// Edits the message that the semantics builder has just written, so it must run after a successful
// build; run earlier, it would find nothing to change.
void ApplyFixUp(Fill fill, OfflineInterpretation* interpretation) {
  switch (fill) {
    case Fill::kSemanticsThenCallFixUp: {
      CallAction* call = interpretation->MutableExtension(CallAction::call_action);
      for (Recipient& recipient : *call->mutable_recipient()) {
        // Only AMBIGUOUS becomes CONTACT; a recipient already typed otherwise, such as a phone
        // number, keeps its type.
        if (recipient.recipient_type() == Recipient::AMBIGUOUS) {
          recipient.set_recipient_type(Recipient::CONTACT);
        }
      }
      // Tested first because mutable_phone_type() would create an empty phone type on a call that
      // has none.
      if (call->has_phone_type()) CopyNormalizedPhoneType(call->mutable_phone_type());
      break;
    }
    case Fill::kSemanticsThenPhoneTypeFixUp: {
      SendMessageAction* send =
          interpretation->MutableExtension(SendMessageAction::send_message_action);
      if (send->has_phone_type()) CopyNormalizedPhoneType(send->mutable_phone_type());
      break;
    }
    case Fill::kSemanticsThenMediumFixUp: {
      MediaAction* media = interpretation->MutableExtension(MediaAction::media_action);
      // Only the first medium is looked at; the flag on later ones stays as the builder set it.
      if (media->medium_size() > 0 && media->medium(0).is_explicitly_website()) {
        media->mutable_medium(0)->set_is_explicitly_website(false);
      }
      break;
    }
    default:
      break;
  }
}

// The row's extension on `interpretation`, created empty.
google::protobuf::Message* CreateModelMessage(int extension_number,
                                              OfflineInterpretation* interpretation) {
  // The generated pool knows just the extensions whose generated code is linked into the binary,
  // so a number in kRows also needs its proto linked in.
  const google::protobuf::FieldDescriptor* extension =
      google::protobuf::DescriptorPool::generated_pool()->FindExtensionByNumber(
          OfflineInterpretation::descriptor(), extension_number);
  // The null is passed on to the semantics builder, where TreeToMessage answers it with
  // SEMANTIC_BUILDER_INPUT_MESSAGE_NULL.
  if (extension == nullptr) return nullptr;
  return interpretation->GetReflection()->MutableMessage(interpretation, extension);
}

}  // namespace

bool OfflineInterpretationUsed() {
  return offline_interpretation_used.load(std::memory_order_relaxed);
}

AnalyzerResponse::Parse* AddDomainParse(const HypothesisResult& hypothesis,
                                        AnalyzerResponse* response) {
  const Row* row = FindRow(hypothesis.action_name());
  // The lookup comes before add_parse so that an unknown name leaves no empty parse behind.
  if (row == nullptr) return nullptr;
  AnalyzerResponse::Parse* parse = response->add_parse();
  parse->mutable_identifiers()->set_domain(row->domain);
  return parse;
}

int ConvertHypothesis(const HypothesisResult& hypothesis,
                      const orvun::ActionConverterParams& params,
                      const SemanticsBuilder& semantics_builder, AnalyzerResponse* response,
                      std::string* debug) {
  AnalyzerResponse::Parse* parse = AddDomainParse(hypothesis, response);
  if (parse == nullptr) {
    LOG(ERROR) << "Can not find ombrel domain for sorbelt hypothesis: "
               << DescribeMessage(hypothesis);
    VLOG(2) << "Hypothesis: " << hypothesis.ShortDebugString();
    return HYPOTHESIS_UNRECOGNIZED_DOMAIN;
  }
  OfflineInterpretation* interpretation =
      parse->mutable_interpretation_list()->add_interpretation();
  // This cannot be null: AddDomainParse has just found the same name in the same table.
  const Row& row = *FindRow(hypothesis.action_name());
  switch (row.fill) {
    case Fill::kCallRecipient:
      return FillCallRecipient(hypothesis, interpretation, debug);
    case Fill::kSendText:
      // FillSendText accepts any arguments, even none, so its result carries nothing to check.
      FillSendText(hypothesis, interpretation);
      return OK;
    case Fill::kOpenApp:
      return FillOpenApp(hypothesis, interpretation, debug);
    default:
      break;
  }
  google::protobuf::Message* model = CreateModelMessage(row.extension_number, interpretation);
  // Set before the build, so a build that fails counts as use too. The call and text conversions
  // above return without setting it.
  MarkUsed();
  const int result = semantics_builder.BuildModelMessage(hypothesis, params, model);
  // On failure the parse and its partly written interpretation stay in the response;
  // BuildOfflineInterpretation deals with them for follow-ons.
  if (result != OK) return result;
  ApplyFixUp(row.fill, interpretation);
  return OK;
}

// Serves both "CallContact" and "CallNumber". A wrong first argument fails in two stages: a type
// that suits neither action is corrupted, while one that suits only the other action is missing.
// So "CallNumber" with a CONTACT argument gives HYPOTHESIS_MISSING_ARGUMENT, and with a TEXT
// argument HYPOTHESIS_CORRUPTED_ARGUMENT.
int FillCallRecipient(const HypothesisResult& hypothesis, OfflineInterpretation* interpretation,
                      std::string* debug) {
  CallAction* call = interpretation->MutableExtension(CallAction::call_action);
  if (hypothesis.action_argument_size() == 0) {
    *debug = "No target argument for CallAction.";
    return HYPOTHESIS_MISSING_ARGUMENT;
  }
  const ActionArgument& first = hypothesis.action_argument(0);
  if (first.type() != speech::sorbelt::USER_DEFINED && first.type() != speech::sorbelt::CONTACT) {
    *debug = "Error in Call action argument";
    return HYPOTHESIS_CORRUPTED_ARGUMENT;
  }
  // Added before the per-action check, so a failure below leaves a recipient that has a type but
  // no text.
  Recipient* recipient = call->add_recipient();
  if (hypothesis.action_name() == "CallContact") {
    recipient->set_recipient_type(Recipient::CONTACT);
    if (first.type() != speech::sorbelt::CONTACT) {
      *debug = "CallContact with no CONTACT argument";
      return HYPOTHESIS_MISSING_ARGUMENT;
    }
    recipient->set_raw_text(first.value());
    // The phone type is optional and is taken only from the second position; a GRM argument
    // further back is ignored.
    if (hypothesis.action_argument_size() >= 2 &&
        hypothesis.action_argument(1).type() == speech::sorbelt::GRM) {
      call->mutable_phone_type()->set_raw_text(hypothesis.action_argument(1).value());
    }
    return OK;
  }
  recipient->set_recipient_type(Recipient::PHONE_NUMBER);
  if (first.type() != speech::sorbelt::USER_DEFINED || first.name() != "Number") {
    *debug = "CallNumber with no USER_DEFINED argument";
    return HYPOTHESIS_MISSING_ARGUMENT;
  }
  recipient->set_raw_text(first.value());
  return OK;
}

// Takes the arguments in any order: each CONTACT adds a recipient, a later TEXT replaces an
// earlier one, and other types are passed over. With no arguments the result is an empty message
// of type TEXT.
int FillSendText(const HypothesisResult& hypothesis, OfflineInterpretation* interpretation) {
  SendMessageAction* send =
      interpretation->MutableExtension(SendMessageAction::send_message_action);
  send->set_message_type(SendMessageAction::TEXT);
  for (const ActionArgument& argument : hypothesis.action_argument()) {
    if (argument.type() == speech::sorbelt::TEXT) {
      send->mutable_message()->set_raw_text(argument.value());
      send->set_message_type(SendMessageAction::TEXT);
    } else if (argument.type() == speech::sorbelt::CONTACT) {
      Recipient* recipient = send->add_recipient();
      recipient->set_recipient_type(Recipient::CONTACT);
      recipient->set_raw_text(argument.value());
    }
  }
  return OK;
}

int FillOpenApp(const HypothesisResult& hypothesis, OfflineInterpretation* interpretation,
                std::string* debug) {
  if (hypothesis.action_argument_size() == 0) {
    *debug = "No app argument for OpenApp action.";
    return HYPOTHESIS_MISSING_ARGUMENT;
  }
  const ActionArgument& first = hypothesis.action_argument(0);
  if (first.type() != speech::sorbelt::USER_DEFINED || first.name() != "AppName") {
    *debug = "Error in open app argument";
    return HYPOTHESIS_CORRUPTED_ARGUMENT;
  }
  // Created only after both checks, so a refused argument leaves the interpretation without a
  // media message.
  MediaAction* media = interpretation->MutableExtension(MediaAction::media_action);
  media->set_open_intent(true);
  media->add_medium()->set_raw_text(first.value());
  MarkUsed();
  return OK;
}

// The cheap tests on the hypothesis and the dialog features come first, so the query is tokenized
// and annotated only when the dialog is really waiting for a choice from a list.
bool TryListSelectionInterpretation(const HypothesisResult& hypothesis,
                                    const orvun::ActionConverterParams& params,
                                    AnalyzerResponse* response) {
  // Compared in single precision: 0.5000001f is another value.
  if (hypothesis.score() != 0.5f) return false;
  if (hypothesis.action_argument_size() == 0) return false;
  if (hypothesis.action_argument(0).type() != speech::sorbelt::TEXT) return false;
  bool select_from_list = false;
  for (const auto& feature : params.dialog_context().dialog_feature()) {
    if (feature.name() == "DialogCore-SelectFromList") {
      select_from_list = true;
      break;
    }
  }
  if (!select_from_list) return false;
  LOG(INFO) << "Trying to create dialog_core list selection interpretation";
  // The selection is matched against the raw query, not the TEXT argument, which only served as a
  // sign of a free-text answer.
  const std::vector<std::string> tokens = TokenizeForMatching(
      i18n::languages::Language_Name(params.language), params.raw_query);
  DialogCoreTable table;
  AnnotateDialogContext(/*allow_partial=*/true, params, tokens, &table);
  return ListItemSelectionFromAnnotations(&table, response);
}

int BuildOfflineInterpretation(const HypothesisResult& hypothesis,
                               const orvun::ActionConverterParams& params,
                               const SemanticsBuilder& semantics_builder,
                               AnalyzerResponse* response, std::string* debug) {
  // Kept because a failure that is not a follow-on returns this code unchanged.
  const int code = ConvertHypothesis(hypothesis, params, semantics_builder, response, debug);
  if (code == OK) return OK;
  if (!absl::EndsWith(hypothesis.action_name(), "FollowOn")) return code;
  if (TryListSelectionInterpretation(hypothesis, params, response)) return OK;
  // Drops the half-built interpretation but keeps the parse, so its domain is still there for the
  // reprompt. A name without a row added no parse, hence the size test.
  if (response->parse_size() > 0) {
    response->mutable_parse(0)->mutable_interpretation_list()->clear_interpretation();
  }
  LOG(INFO) << "Clearing error " << code << " to reprompt in Ebbmoor follow-on.";
  return FORCE_REPROMPT;
}

}  // namespace offline
}  // namespace actions
}  // namespace quality
