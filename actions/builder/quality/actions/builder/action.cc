/*
 * Supplies the neutral answers of the action base class and assembles the final ActionV2 from what
 * a subclass overrides. GetActionV2 is the centre: it asks the virtual methods for a message and a
 * punt info, then adds follow-on data, the initial query, the string-factory input and the
 * extensions, in that order. Static helpers pick an interpretation out of an analyzer response and
 * map action types to follow-on types. The factory base turns a single created action into a list.
 */
#include "actions/builder/quality/actions/builder/action.h"

#include <cctype>
#include <utility>

#include "actions/builder/quality/actions/builder/get_action_v2_extension_builder.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/reflection.h"

namespace quality {
namespace actions {
namespace {

// An initial bucket count for the hint map, not a limit; the map grows beyond it as needed.
constexpr int kAppPackageHintBuckets = 193;
constexpr int kMaxRepromptCount = 3;

// orvun.ActionType -> volumbrex.VimbaryActionType.Type for the follow-on check.
const absl::flat_hash_map<int32_t, int32_t>& FollowOnTypes() {
  // The map is allocated once and deliberately not deleted, so it stays usable while other static
  // objects are destroyed at exit.
  static const auto* const table = [] {
    auto* map = new absl::flat_hash_map<int32_t, int32_t>();
    const auto add = [map](std::initializer_list<int32_t> action_types, int32_t type) {
      // emplace leaves an existing key alone, so if an action type were listed twice the first
      // entry would win.
      for (int32_t action_type : action_types) map->emplace(action_type, type);
    };
    add({12}, 1);
    add({34}, 2);
    add({41}, 3);
    add({9}, 4);
    add({65}, 5);
    add({13}, 6);
    add({2}, 7);
    add({56}, 12);
    add({5}, 15);
    // Several action types may share one follow-on type, so the mapping cannot be reversed: 10, 28
    // and 42 all give 16.
    add({10, 28, 42}, 16);
    add({4, 30, 32}, 17);
    add({1}, 18);
    add({6}, 19);
    add({8}, 20);
    add({33}, 22);
    add({7}, 27);
    add({3, 36}, 28);
    add({44}, 29);
    add({99}, 31);
    add({50, 51, 52, 53, 54, 64, 97, 114, 137, 138}, 33);
    add({55}, 34);
    add({85}, 36);
    add({67}, 37);
    add({46}, 38);
    add({47}, 39);
    add({86}, 40);
    add({96}, 42);
    add({98}, 43);
    add({31}, 44);
    add({87}, 45);
    add({100}, 46);
    add({102}, 47);
    add({101}, 48);
    add({35}, 49);
    add({103}, 50);
    add({104}, 51);
    add({105}, 52);
    add({107}, 53);
    add({61}, 54);
    add({108}, 55);
    add({109}, 56);
    add({110}, 57);
    add({62}, 58);
    add({73, 74, 77, 78, 79, 80, 81, 82}, 59);
    add({84}, 60);
    add({71}, 61);
    add({69}, 62);
    add({111}, 63);
    add({112}, 64);
    add({113}, 65);
    add({115}, 66);
    add({117}, 67);
    add({116}, 68);
    add({118}, 69);
    add({119}, 70);
    add({120}, 71);
    add({122}, 72);
    add({123}, 73);
    add({125}, 74);
    add({124}, 75);
    add({131}, 76);
    add({127}, 77);
    add({130}, 78);
    add({128}, 79);
    add({126}, 80);
    add({129}, 81);
    add({135}, 82);
    add({133}, 83);
    add({134}, 84);
    add({140}, 85);
    add({136}, 86);
    add({141}, 88);
    add({142}, 89);
    add({164}, 90);
    add({153}, 91);
    add({161}, 92);
    add({178}, 93);
    add({139}, 94);
    add({1005}, 1000);
    return map;
  }();
  return *table;
}

// "SET_ALARM" -> "SetAlarm".
std::string CamelCase(const std::string& enum_name) {
  std::string name;
  bool upper = true;
  for (char c : enum_name) {
    // An underscore is dropped and makes the next character upper case. In "SET_ALARM", S is kept,
    // ET becomes "et", and the underscore turns ALARM into "Alarm". Repeated underscores act as
    // one.
    if (c == '_') {
      upper = true;
      continue;
    }
    // toupper and tolower are undefined for negative values other than EOF, which a plain char can
    // hold.
    const unsigned char byte = static_cast<unsigned char>(c);
    name += static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    upper = false;
  }
  return name;
}

}  // namespace

Action::Action(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
               const orvun::ActionV2* previous_action)
    : params_(params),
      interpretation_(interpretation),
      has_previous_action_(previous_action != nullptr),
      app_package_hints_(kAppPackageHintBuckets) {
  // The previous ActionV2 is copied, so the caller's message may go away after construction.
  if (previous_action != nullptr) {
    previous_action_ = std::make_unique<orvun::ActionV2>(*previous_action);
  }
  // Missing parameters are logged and construction goes on, so code that reads params_ has to test
  // it for null first.
  if (params == nullptr) {
    LOG(ERROR) << "Found unexpected null action_converter_params_.";
  } else if (params->action_input_pointer() == nullptr) {
    LOG(ERROR) << "Found unexpected null action_input.";
  }
}

Action::~Action() = default;

void Action::SetActionConverterParams(const orvun::ActionConverterParams* params) {
  if (params == nullptr) LOG(ERROR) << "Found unexpected null ActionConverterParams.";
  params_ = params;
}

// Does not forward to ApplyParses, so a subclass that overrides one of the two is not reached
// through the other.
bool Action::ApplyParsesWithDialogState(const quality::dialog_manager::DialogState&,
                                        const nlp_semantic_parsing::AnalyzerResponse&,
                                        std::string*) {
  return false;
}

bool Action::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse&, std::string*) {
  return false;
}

bool Action::FinalizeAction(std::string*) { return true; }

void Action::AddFollowOnInteractionInfo(orvun::InteractionInfo*) {}

std::vector<orvun::UserIntent> Action::GetUserIntents() { return {}; }

orvun::ActionPrompts Action::GetPrompts() { return orvun::ActionPrompts(); }

std::vector<orvun::Argument> Action::GetArguments() { return {}; }

int32_t Action::GetVeUiType() { return -1; }

std::vector<std::string> Action::GetRequestedAppPackages() { return {}; }

std::string Action::DebugString() { return "(Action=" + name() + " (" + "))"; }

util::StatusOr<const Interpretation*> Action::GetInterpretation() {
  if (interpretation_ == nullptr) return util::NotFoundError("No interpretation");
  return interpretation_;
}

// Null means that nothing was built; GetActionV2 then returns null unless there is a punt info.
std::unique_ptr<orvun::ActionV2> Action::GetActionV2Impl(std::string*) { return nullptr; }

std::unique_ptr<utils::LeapmatActionV2Builder> Action::GetLeapmatActionV2Builder() {
  return nullptr;
}

std::unique_ptr<quality::actions::PuntInfo> Action::GetPuntInfo() { return nullptr; }

std::unique_ptr<orvun::ActionV2> Action::GetActionV2(std::string* debug) {
  std::unique_ptr<orvun::ActionV2> action;
  // A builder takes precedence: when there is one, GetActionV2Impl is not called, even if Build
  // returns null.
  if (std::unique_ptr<utils::LeapmatActionV2Builder> builder = GetLeapmatActionV2Builder()) {
    action = builder->Build();
  } else {
    action = GetActionV2Impl(debug);
  }
  // Fetched before the null test below, because a punt info alone is enough reason to return an
  // ActionV2.
  std::unique_ptr<quality::actions::PuntInfo> punt_info = GetPuntInfo();
  if (action == nullptr) {
    if (punt_info == nullptr) return nullptr;
    action = std::make_unique<orvun::ActionV2>();
    // The type is filled in only for this empty message; one that was built keeps the type its
    // builder gave it.
    action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(action_type_));
  }
  // The check uses the type stored in the message, not action_type_, so a built message must carry
  // its type to get follow-on data.
  if (params_ != nullptr && params_->action_input().enable_follow_on_actions() &&
      IsFollowOnEnabled(params_->action_input(), action->metadata().action_type())) {
    AddFollowOnInteractionInfo(action->mutable_interaction_info());
  }
  // The initial query stays that of the first turn: a new request stores its raw query, and each
  // later turn copies it from the previous ActionV2 and ignores its own raw query.
  if (previous_action_ != nullptr) {
    action->mutable_interaction_info()->set_previous_prompted_field(
        previous_action_->interaction_info().prompted_field());
    action->set_initial_query(previous_action_->initial_query());
  } else if (params_ != nullptr) {
    action->set_initial_query(params_->raw_query);
  }
  // The hint stays 0 when the input names no assisted app package or the action holds no hint for
  // it.
  uint32_t app_package_hint = 0;
  if (params_ != nullptr && params_->action_input().has_assisted_app_package()) {
    const auto hint = app_package_hints_.find(params_->action_input().assisted_app_package());
    if (hint != app_package_hints_.end()) app_package_hint = hint->second;
  }
  // A non-null state shows that GetOrCreateActionState was called. Without that call the extension
  // is not attached, even if a subclass has filled the string-factory input directly. MergeFrom
  // adds to what the message already has there, so repeated fields are appended.
  if (action_state_ != nullptr) {
    action->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input)
        ->MergeFrom(string_factory_input_);
  }
  // Comes last so that the extensions see the message with all the fields set above. Ownership of
  // the punt info passes on here, and it may be null.
  ApplyActionV2Extensions(params_, app_package_hint, std::move(punt_info), action.get(), debug);
  return action;
}

PromptBuilder* Action::GetOrCreateActionState() {
  if (action_state_ == nullptr) {
    // The builder keeps working on this object's own input member, which is declared before
    // action_state_ and so is destroyed after it. Later calls return the same builder.
    action_state_ = std::make_unique<PromptBuilder>(&string_factory_input_);
  }
  return action_state_.get();
}

void Action::MaybeIncrementRepromptCount(
    const quality::dialog_manager::DialogState& dialog_state, std::string* debug) {
  const int32_t previous = quality::dialog_manager::GetRepromptCount(dialog_state);
  std::string text;
  // Previous counts of 0 and 1 give 1 and 2. From 2 on, the count is fixed at 3 and the bail-out
  // flag is set; the first branch leaves that flag as it was.
  if (previous < 2) {
    reprompt_count_ = previous + 1;
    text = "Planning to reprompt the question for the " + std::to_string(reprompt_count_) +
           "(st|nd) time.\n";
  } else {
    text = "Maximum reprompts; would bail out of action. \n";
    bail_out_ = true;
    text += "Maximum reprompts; setting reprompt_count to 3.\n";
    reprompt_count_ = kMaxRepromptCount;
  }
  // The debug string is optional; the counts and the flag are updated without it too.
  if (debug != nullptr) *debug += text;
}

// A name set by the subclass wins. Otherwise the name comes from the enum descriptor, and a number
// the enum does not define gives an empty string.
std::string Action::name() const {
  if (!name_.empty()) return name_;
  const google::protobuf::EnumValueDescriptor* value =
      orvun::ActionType_descriptor()->FindValueByNumber(action_type_);
  return value == nullptr ? std::string() : CamelCase(value->name());
}

const nlp_semantic_parsing::InterpretationList* Action::FindInterpretationListForDomain(
    const nlp_semantic_parsing::AnalyzerResponse& response, absl::string_view domain) {
  for (const auto& parse : response.parse()) {
    // The result points into the response, which must outlive it. The search ends at the first
    // parse of the domain, even if its list is empty and a later one is not.
    if (parse.identifiers().domain() == domain) return &parse.interpretation_list();
  }
  return nullptr;
}

const Interpretation* Action::FindInterpretationForDomain(
    const nlp_semantic_parsing::AnalyzerResponse& response, absl::string_view domain) {
  return FirstInterpretation(FindInterpretationListForDomain(response, domain));
}

const Interpretation* Action::FirstInterpretation(
    const nlp_semantic_parsing::InterpretationList* list) {
  // The size is tested first because interpretation(0) on an empty list is out of range.
  if (list == nullptr || list->interpretation_size() == 0) return nullptr;
  const Interpretation& first = list->interpretation(0);
  // Later entries are not tried: a first interpretation marked none gives null for the whole list.
  return first.none() ? nullptr : &first;
}

std::vector<std::string> Action::InterpretationIds(const Interpretation& interpretation) {
  std::vector<std::string> ids;
  // A data tree settles the answer by itself and gives at most one id; the extensions are not
  // consulted even when it gives none.
  if (interpretation.has_data_tree()) {
    for (const auto& edge : interpretation.data_tree().edge()) {
      if (edge.relation() != "Action") continue;
      if (edge.child().value() != "None") ids.push_back(edge.child().value());
      // Stops at the first "Action" edge whatever its value, so a "None" there yields an empty
      // list even if another such edge follows.
      break;
    }
    return ids;
  }
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields reports the fields that are set, in field-number order, which fixes the order of
  // the ids. The name taken from each is the short one, without its package.
  interpretation.GetReflection()->ListFields(interpretation, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->is_extension() && field->name() != "hqp_logging_data") {
      ids.push_back(field->name());
    }
  }
  return ids;
}

int32_t Action::FollowOnTypeOf(int32_t action_type) {
  const auto& table = FollowOnTypes();
  const auto found = table.find(action_type);
  return found == table.end() ? 0 : found->second;
}

bool Action::IsFollowOnEnabled(const volumbrex::ActionInput& action_input, int32_t action_type) {
  const int32_t follow_on_type = FollowOnTypeOf(action_type);
  // The list holds follow-on types while the map below is keyed by the action type itself. For
  // action type 34 the list is searched for 2 and the map for 34.
  for (int type : action_input.ebbmoor_action_type()) {
    if (type == follow_on_type) return true;
  }
  const auto entry = action_input.action_type_params().find(action_type);
  // The end test must come first, since the entry can be read only when the type was found.
  return entry != action_input.action_type_params().end() && entry->second.ebbmoor_enabled();
}

ActionFactory::~ActionFactory() = default;

std::vector<std::unique_ptr<Action>> ActionFactory::CreateActions(
    const orvun::ActionConverterParams* params,
    const nlp_semantic_parsing::InterpretationList* interpretations,
    const orvun::ActionV2* previous_action) {
  std::vector<std::unique_ptr<Action>> actions;
  // CreateAction is called even when there is no usable interpretation, which lets a factory
  // re-create an action from the previous ActionV2 alone. A factory that overrides just
  // CreateAction gets this list behaviour with it.
  std::unique_ptr<Action> action =
      CreateAction(params, Action::FirstInterpretation(interpretations), previous_action);
  if (action != nullptr) actions.push_back(std::move(action));
  return actions;
}

// The base creates nothing, so CreateActions returns an empty list until a subclass overrides one
// of the two.
std::unique_ptr<Action> ActionFactory::CreateAction(const orvun::ActionConverterParams*,
                                                    const Interpretation*,
                                                    const orvun::ActionV2*) {
  return nullptr;
}

}  // namespace actions
}  // namespace quality
