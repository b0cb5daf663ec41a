// A realistic built action for tests: an ActionV2 that calls a contact, with a modular
// action holding contact, string and entity arguments, user intents that execute
// through an Android intent and a prober intent with an activity constraint, prompts,
// resource sets with a modal state, interaction info and contact references.
//
// Its text form is committed as call_contact_action.textproto next to this header;
// tests of other languages and of the action builders compare against that file.
// Header-only; needs the action message library linked. Any thread.

#ifndef ACTIONS_PROTO_TESTING_CALL_CONTACT_ACTION_H_
#define ACTIONS_PROTO_TESTING_CALL_CONTACT_ACTION_H_

#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace actions_proto_testing {

inline void FillCallContactAction(orvun::ActionV2* action) {
  action->set_execute(false);
  action->set_initial_query("call mum on her mobile");
  action->set_action_id("call-1");
  orvun::QuerySegment* segment = action->add_sensitive_segment();
  segment->set_start_byte(5);
  segment->set_num_bytes(3);

  orvun::ActionV2Metadata* metadata = action->mutable_metadata();
  metadata->set_action_type(orvun::PHONE_CALL_CONTACT);
  metadata->set_parsed_action_type(orvun::PHONE_CALL_CONTACT);
  metadata->set_parsed_language("en-US");
  metadata->mutable_server_info_placeholder()
      ->mutable_client_circulated_data()
      ->mutable_call_action_data()
      ->set_is_call_on_speakerphone(true);

  orvun::InteractionInfo* interaction = action->mutable_interaction_info();
  interaction->set_expecting_spoken_response(true);
  interaction->set_prompted_field(orvun::ActionField::RECIPIENT);
  interaction->add_prompted_argument_id(1);
  interaction->MutableExtension(orvun::ModalState::server_modal_state)
      ->set_image_url("https://example.com/call.png");

  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);

  // Argument 1: the contact, with one candidate and its numbers.
  orvun::Argument* recipient = modular->add_argument();
  recipient->set_id(1);
  recipient->set_label("Recipient");
  orvun::ContactReference* contact =
      recipient->MutableExtension(orvun::ContactArgument::contact_argument)->mutable_value();
  contact->set_name("mum");
  contact->set_canonical_relationship_name("mother");
  contact->set_relationship_state(orvun::ContactReference::CONFIRMED);
  orvun::ContactInformation* candidate = contact->add_contact_information();
  candidate->set_display_name("Ann Example");
  orvun::ContactInformation::PhoneNumber* mobile = candidate->add_phone_number();
  mobile->set_value("+15550100");
  mobile->mutable_contact_type()->set_type(orvun::ContactType::MOBILE);
  orvun::ContactInformation::PhoneNumber* home = candidate->add_phone_number();
  home->set_value("+15550101");
  home->mutable_contact_type();  // Present, type unset: reads HOME.
  orvun::ListItem* ranked = candidate->mutable_phone_number_selection()->add_ranking();
  ranked->set_list_index(0);
  ranked->set_selection_type(orvun::ListItem::AUTOMATIC);
  orvun::ContactQuery* query = contact->mutable_contact_query();
  query->add_name("mum");
  query->add_contact_method(orvun::PHONE_NUMBER);

  // Argument 2: a string, the spoken name.
  orvun::Argument* spoken = modular->add_argument();
  spoken->set_id(2);
  spoken->MutableExtension(orvun::StringArgument::string_argument)->set_value("mum");

  // Argument 3: an entity, the calling app, found by a client query.
  orvun::Argument* app = modular->add_argument();
  app->set_id(3);
  orvun::EntityArgument* entity = app->MutableExtension(orvun::EntityArgument::entity_argument);
  entity->set_type("app");
  orvun::GenericEntity* dialer = entity->add_value();
  dialer->set_title("Phone");
  dialer->set_value("com.example.dialer");
  entity->add_client_query()
      ->MutableExtension(orvun::PackageManagerQuery::package_manager_query)
      ->set_query("dialer");

  // The user intent: call through the dialer, probed first.
  orvun::UserIntent* call = modular->add_user_intent();
  call->add_required_argument_id(1);
  call->set_required_confirmation(orvun::UserIntent::IMPLICIT);
  orvun::ExecutionInfo* execute = call->add_execute_info();
  execute->set_id(10);
  orvun::AndroidIntentExecutionInfo* intent =
      execute->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  intent->set_action("android.intent.action.CALL");
  intent->mutable_data()->set_string_value("tel:+15550100");
  orvun::AndroidIntentExecutionInfo* prober =
      execute->MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
  prober->set_action("android.intent.action.DIAL");
  orvun::ActivityMetadataConstraint* constraint =
      prober->AddExtension(orvun::ActivityMetadataConstraint::activity_metadata_constraint);
  constraint->set_name("supports_calls");
  constraint->set_value("true");
  call->mutable_done()->add_prompt()->set_number_of_attempts(1);

  // Prompts: who to call, and the confirmation with a modal state.
  orvun::ActionPrompts* prompts = modular->mutable_prompts();
  orvun::ArgumentPrompt* ask = prompts->add_prompt();
  ask->set_prompted_argument_id(1);
  orvun::ContactArgumentPrompt* contact_prompt =
      ask->MutableExtension(orvun::ContactArgumentPrompt::contact_argument_prompt);
  orvun::ResourceSet* get_name = contact_prompt->add_get_name_set();
  get_name->mutable_vocalized_prompt()->set_string_value("Who should I call?");
  get_name->set_interaction(orvun::ResourceSet::OPEN_MIC);
  orvun::ResourceSet* confirm = prompts->add_confirm_set();
  confirm->mutable_display_prompt()->set_string_value("Call Ann Example?");
  orvun::ModalState* modal = confirm->MutableExtension(orvun::ModalState::modal_state);
  modal->set_ve_ui_type(7);
  modal->add_grouped_execution_info()->add_execution_info()->set_id(10);
  orvun::Suggestion* suggestion = confirm->add_suggestions();
  suggestion->set_executed_text("call her at home");
}

}  // namespace actions_proto_testing

#endif  // ACTIONS_PROTO_TESTING_CALL_CONTACT_ACTION_H_
