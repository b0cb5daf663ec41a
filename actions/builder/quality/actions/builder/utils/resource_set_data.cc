/*
 * Turns a message id and a map of named specs into an ordered list of parameters for a
 * FormattedValue. A compiled-in table gives the placeholder names of a message; the constructor
 * walks those names and stores the matching spec, or a default one, in the same order.
 * FillFormattedValue later walks the stored specs, resolves their keys through the caller's map
 * and appends a parameter for each key it finds. Names are used only while constructing, so from
 * then on the order of the specs alone ties them to the message text.
 */
#include "actions/builder/quality/actions/builder/utils/resource_set_data.h"

#include <initializer_list>

#include "absl/container/flat_hash_map.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "base/logging.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Id = orvun::LocalizableMessage;
using NameTable = absl::flat_hash_map<int32_t, std::vector<std::string>>;

// One source row: a list of placeholder names shared by one or more messages. The same names in
// another order need a row of their own: CHAT_CONFIRM_INITIAL_EYES_FREE_TTS has recipient_name
// before message, SMS_CONFIRM_INITIAL_EYES_FREE_TTS the reverse. Both members are initializer
// lists, which merely view arrays that live as long as the local rows array, so a row must not be
// kept once the table is built.
struct PlaceholderRow {
  std::initializer_list<const char*> names;
  std::initializer_list<Id::Id> messages;
};

// The placeholder names of each message, in the order its text uses them.
const NameTable& Table() {
  // The lambda runs on the first call alone. C++ makes threads that arrive meanwhile wait until
  // the pointer is set, so no lock is needed here.
  static const NameTable* const table = [] {
    // Some of these messages are deprecated in the schema; their placeholders still count.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const PlaceholderRow rows[] = {
      {{"weekday_list"},
       {Id::ALARM_CREATING_DAYS_WITHOUT_TIME_ASSERTION_TTS}},
      {{"time"},
       {Id::ALARM_PERFORM_TTS_WITH_TIME}},
      {{"business_name"},
       {Id::CALL_BUSINESS_DISAMBIGUATE_BUSINESS_SARNITH}},
      {{"location_title"},
       {Id::CALL_BUSINESS_ON_SPEAKER_PERFORM_TTS,
        Id::CALL_BUSINESS_PERFORM_TTS}},
      {{"recipient"},
       {Id::CALL_LABELED_RECIPIENT,
        Id::CHAT_LABELED_RECIPIENT,
        Id::EMAIL_LABELED_RECIPIENT,
        Id::EMAIL_KELMAR_RECIPIENT,
        Id::SMS_LABELED_RECIPIENT,
        Id::SMS_KELMAR_RECIPIENT}},
      {{"recipient_name"},
       {Id::CALL_NO_ENDPOINT_TTS,
        Id::CALL_NO_ENDPOINT_SARNITH,
        Id::CHAT_NO_ENDPOINT_SARNITH,
        Id::CHAT_NO_ENDPOINT_TTS,
        Id::EMAIL_NO_ENDPOINT_TTS,
        Id::EMAIL_NO_ENDPOINT_SARNITH,
        Id::SMS_NO_ENDPOINT_TTS,
        Id::SMS_NO_ENDPOINT_SARNITH,
        Id::VIDEO_CALL_NO_ENDPOINT_TTS,
        Id::VIDEO_CALL_NO_ENDPOINT_SARNITH}},
      {{"recipient_name", "type"},
       {Id::CALL_CONFIRM_TTS,
        Id::CALL_ON_SPEAKER_PERFORM_TTS,
        Id::CALL_PERFORM_TTS,
        Id::CALL_PERFORM_SARNITH,
        Id::CALL_ON_SPEAKER_PERFORM_SARNITH,
        Id::VIDEO_CALL_PERFORM_TTS,
        Id::VIDEO_CALL_PERFORM_SARNITH}},
      {{"phone_number"},
       {Id::CALL_NUMBER_PERFORM_TTS,
        Id::CALL_NUMBER_ON_SPEAKER_PERFORM_TTS,
        Id::CALL_NUMBER_PERFORM_SARNITH,
        Id::CALL_NUMBER_ON_SPEAKER_PERFORM_SARNITH}},
      {{"app_name"},
       {Id::CHAT_CARD_WITH_APP_NAME_TITLE,
        Id::CHAT_CARD_WITH_APP_NAME_TITLE_WATCH,
        Id::CONTINUE_IN_APP_BUTTON_LABEL,
        Id::MEDIA_OPEN_APP_NAME_TTS,
        Id::MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH,
        Id::MEDIA_PLAY_MUSIC_APP_GENERIC_EYES_FREE_TTS,
        Id::OPEN_APP_BUTTON_LABEL,
        Id::OPEN_APP_PERFORM_SARNITH,
        Id::SEARCH_FOR_X_ON_Y_WITH_APP_NAME_PERFORM_SARNITH,
        Id::SENDING_WITH_APP_LABEL}},
      {{"recipient_name", "message"},
       {Id::CHAT_CONFIRM_INITIAL_EYES_FREE_TTS,
        Id::CHAT_ON_TRELLUM_CONFIRM_INITIAL_EYES_FREE_TTS,
        Id::CHAT_CONFIRM_TIMEOUT_1_EYES_FREE_TTS}},
      {{"recipient_name", "message", "app_name"},
       {Id::CHAT_ON_3P_APP_CONFIRM_INITIAL_EYES_FREE_TTS,
        Id::CHAT_ON_3P_APP_CONFIRM_INITIAL_EYES_FREE_TTS_EXPERIMENT_1,
        Id::CHAT_ON_3P_APP_CONFIRM_INITIAL_EYES_FREE_TTS_EXPERIMENT_2}},
      {{"message"},
       {Id::CHAT_CONFIRM_INITIAL_REPLY_EYES_FREE_TTS,
        Id::CHAT_CONFIRM_INITIAL_REPLY_EYES_FREE_TTS_EXPERIMENT_1,
        Id::CHAT_CONFIRM_INITIAL_REPLY_EYES_FREE_TTS_EXPERIMENT_2}},
      {{"numbered_endpoint_list"},
       {Id::CHAT_INSTANCE_DISAMBIG_INITIAL_EYES_FREE_TTS,
        Id::CHAT_INSTANCE_DISAMBIG_NO_MATCH_1_EYES_FREE_TTS,
        Id::CHAT_INSTANCE_DISAMBIG_NO_MATCH_2_EYES_FREE_TTS,
        Id::CHAT_INSTANCE_DISAMBIG_TIMEOUT_1_EYES_FREE_TTS,
        Id::CHAT_INSTANCE_DISAMBIG_TIMEOUT_2_EYES_FREE_TTS,
        Id::EMAIL_INSTANCE_DISAMBIG_INITIAL_EYES_FREE_TTS,
        Id::EMAIL_INSTANCE_DISAMBIG_NO_MATCH_1_EYES_FREE_TTS,
        Id::EMAIL_INSTANCE_DISAMBIG_NO_MATCH_2_EYES_FREE_TTS,
        Id::EMAIL_INSTANCE_DISAMBIG_TIMEOUT_1_EYES_FREE_TTS,
        Id::EMAIL_INSTANCE_DISAMBIG_TIMEOUT_2_EYES_FREE_TTS,
        Id::PHONE_INSTANCE_DISAMBIG_INITIAL_EYES_FREE_TTS,
        Id::PHONE_INSTANCE_DISAMBIG_NO_MATCH_1_EYES_FREE_TTS,
        Id::PHONE_INSTANCE_DISAMBIG_NO_MATCH_2_EYES_FREE_TTS,
        Id::PHONE_INSTANCE_DISAMBIG_TIMEOUT_1_EYES_FREE_TTS,
        Id::PHONE_INSTANCE_DISAMBIG_TIMEOUT_2_EYES_FREE_TTS}},
      {{"numbered_type_list"},
       {Id::CHAT_ACCOUNT_DISAMBIG_INITIAL_EYES_FREE_TTS,
        Id::CHAT_ACCOUNT_DISAMBIG_NO_MATCH_1_EYES_FREE_TTS,
        Id::CHAT_ACCOUNT_DISAMBIG_NO_MATCH_2_EYES_FREE_TTS,
        Id::CHAT_ACCOUNT_DISAMBIG_TIMEOUT_1_EYES_FREE_TTS,
        Id::CHAT_ACCOUNT_DISAMBIG_TIMEOUT_2_EYES_FREE_TTS,
        Id::CHAT_ACCOUNT_DISAMBIG_TIMEOUT_LAST_EYES_FREE_TTS}},
      {{"date_time"},
       {Id::DATE_TIME_ERROR_BEYOND_24_HOURS,
        Id::DATE_TIME_ERROR_IN_PAST}},
      {{"type_list"},
       {Id::DEPRECATED_EMAIL_TYPE_DISAMBIG_NO_MATCH_1_FEW_TTS,
        Id::DEPRECATED_PHONE_TYPE_DISAMBIG_NO_MATCH_1_FEW_TTS,
        Id::EMAIL_TYPE_DISAMBIG_FEW_SARNITH,
        Id::EMAIL_TYPE_DISAMBIG_INITIAL_FEW_EYES_FREE_TTS,
        Id::EMAIL_TYPE_DISAMBIG_INITIAL_FEW_TTS,
        Id::EMAIL_TYPE_DISAMBIG_INITIAL_MANY_EYES_FREE_TTS,
        Id::EMAIL_TYPE_DISAMBIG_NO_MATCH_1_FEW_EYES_FREE_TTS,
        Id::EMAIL_TYPE_DISAMBIG_NO_MATCH_1_MANY_EYES_FREE_TTS,
        Id::EMAIL_TYPE_DISAMBIG_NO_MATCH_2_FEW_EYES_FREE_TTS,
        Id::EMAIL_TYPE_DISAMBIG_NO_MATCH_2_FEW_TTS,
        Id::EMAIL_TYPE_DISAMBIG_NO_MATCH_2_MANY_EYES_FREE_TTS,
        Id::EMAIL_TYPE_DISAMBIG_TIMEOUT_1_EYES_FREE_TTS,
        Id::EMAIL_TYPE_DISAMBIG_TIMEOUT_2_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_FEW_SARNITH,
        Id::PHONE_TYPE_DISAMBIG_INITIAL_FEW_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_INITIAL_FEW_TTS,
        Id::PHONE_TYPE_DISAMBIG_INITIAL_MANY_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_NO_MATCH_1_FEW_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_NO_MATCH_1_MANY_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_NO_MATCH_2_FEW_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_NO_MATCH_2_FEW_TTS,
        Id::PHONE_TYPE_DISAMBIG_NO_MATCH_2_MANY_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_TIMEOUT_1_EYES_FREE_TTS,
        Id::PHONE_TYPE_DISAMBIG_TIMEOUT_2_EYES_FREE_TTS}},
      {{"message", "recipient_name"},
       {Id::EMAIL_CONFIRM_INITIAL_EYES_FREE_TTS,
        Id::EMAIL_CONFIRM_TIMEOUT_1_EYES_FREE_TTS,
        Id::SMS_CONFIRM_INITIAL_EYES_FREE_TTS,
        Id::SMS_CONFIRM_TIMEOUT_1_EYES_FREE_TTS}},
      {{"query"},
       {Id::MEDIA_OPEN_APP_CAR_TTS,
        Id::MEDIA_OPEN_URL_CAR_TTS,
        Id::MEDIA_OPEN_URL_EYES_FREE_TTS,
        Id::MEDIA_OPEN_URL_NAVIGATING_TTS,
        Id::MEDIA_PLAY_BOOK_CAR_TTS,
        Id::MEDIA_PLAY_BOOK_EYES_FREE_TTS,
        Id::MEDIA_PLAY_BOOK_NAVIGATING_TTS,
        Id::MEDIA_PLAY_MOVIE_CAR_TTS,
        Id::MEDIA_PLAY_MOVIE_EYES_FREE_TTS,
        Id::MEDIA_PLAY_MOVIE_NAVIGATING_TTS}},
      {{"song_or_album", "artist", "app_name"},
       {Id::MEDIA_PLAY_MUSIC_ALBUM_BY_ARTIST_IN_APP_EYES_FREE_TTS}},
      {{"album_name", "artist_name"},
       {Id::MEDIA_PLAY_MUSIC_ALBUM_BY_ARTIST_TTS}},
      {{"artist_or_genre", "app_name"},
       {Id::MEDIA_PLAY_MUSIC_ARTIST_IN_APP_EYES_FREE_TTS}},
      {{"content_name"},
       {Id::MEDIA_PLAY_MUSIC_NAME_TTS}},
      {{"song_name", "artist_name"},
       {Id::MEDIA_PLAY_MUSIC_SONG_BY_ARTIST_TTS}},
      {{"match_name"},
       {Id::PERSON_DISAMBIG_INITIAL_EYES_FREE_TTS,
        Id::PERSON_DISAMBIG_INITIAL_TTS,
        Id::PERSON_DISAMBIG_NO_MATCH_1_MANY_TTS,
        Id::PERSON_DISAMBIG_NO_MATCH_1_TTS,
        Id::PERSON_DISAMBIG_NO_MATCH_2_SARNITH,
        Id::PERSON_DISAMBIG_SARNITH}},
      {{"first_few_names_list"},
       {Id::PERSON_DISAMBIG_NO_MATCH_1_FEW_EYES_FREE_TTS,
        Id::PERSON_DISAMBIG_TIMEOUT_1_FEW_EYES_FREE_TTS}},
      {{"first_few_names_list", "match_name"},
       {Id::PERSON_DISAMBIG_NO_MATCH_1_MANY_EYES_FREE_TTS,
        Id::PERSON_DISAMBIG_TIMEOUT_1_MANY_EYES_FREE_TTS}},
      {{"numbered_name_list"},
       {Id::PERSON_DISAMBIG_NO_MATCH_2_EYES_FREE_TTS,
        Id::PERSON_DISAMBIG_TIMEOUT_2_EYES_FREE_TTS}},
      {{"recipient_name", "relation"},
       {Id::RELATIONSHIP_ASSERTION_FORGET_CANONICAL_SARNITH,
        Id::RELATIONSHIP_ASSERTION_FORGET_SARNITH,
        Id::RELATIONSHIP_ASSERTION_REMEMBER_CANONICAL_SARNITH,
        Id::RELATIONSHIP_ASSERTION_REMEMBER_SARNITH,
        Id::RELATIONSHIP_ASSERTION_SECONDARY_DONE_LABEL}},
      {{"relation", "recipient_name"},
       {Id::RELATIONSHIP_CONFIRM_CANONICAL_INITIAL_TTS,
        Id::RELATIONSHIP_CONFIRM_CANONICAL_SARNITH,
        Id::RELATIONSHIP_CONFIRM_INITIAL_TTS,
        Id::RELATIONSHIP_CONFIRM_SARNITH}},
      {{"relation"},
       {Id::RELATIONSHIP_GET_NAME_CANONICAL_INITIAL_TTS,
        Id::RELATIONSHIP_GET_NAME_CANONICAL_SARNITH,
        Id::RELATIONSHIP_GET_NAME_INITIAL_TTS,
        Id::RELATIONSHIP_GET_NAME_SARNITH}},
      {{"reminder_contact", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_CONTACT_TTS}},
      {{"reminder_day", "reminder_time", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_DAY_TIME_TTS}},
      {{"reminder_day", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_DAY_TTS}},
      {{"reminder_day_of_month", "reminder_time", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_DOM_TIME_TTS}},
      {{"reminder_day_of_month", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_DOM_TTS}},
      {{"reminder_location", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_LOCATION_TTS}},
      {{"reminder_month", "reminder_day_of_month", "reminder_time", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_MONTH_DOM_TIME_TTS}},
      {{"reminder_month", "reminder_day_of_month", "reminder_year", "reminder_time", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_MONTH_DOM_YEAR_TIME_TTS}},
      {{"reminder_month", "reminder_day_of_month", "reminder_year", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_MONTH_DOM_YEAR_TTS}},
      {{"reminder_month", "reminder_day_of_month", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_MONTH_DOM_TTS}},
      {{"reminder_time", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_REPEAT_DAILY_TIME_TTS,
        Id::REMINDER_CONFIRM_EYES_FREE_TIME_TTS}},
      {{"reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_REPEAT_DAILY_TTS,
        Id::REMINDER_CONFIRM_EYES_FREE_REPEAT_TTS,
        Id::REMINDER_CONFIRM_EYES_FREE_TTS}},
      {{"reminder_day_of_week", "reminder_time", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_REPEAT_WEEKLY_TIME_TTS}},
      {{"reminder_day_of_week", "reminder_label"},
       {Id::REMINDER_CONFIRM_EYES_FREE_REPEAT_WEEKLY_TTS}},
      {{"search_query"},
       {Id::SEARCH_FOR_X_ON_Y_CONFIRM_SARNITH}},
      {{"note"},
       {Id::SELF_NOTE_PERFORM_EYES_FREE_TTS}},
      {{"note", "app_name"},
       {Id::SELF_NOTE_SAVING_IN_APP_EYES_FREE_TTS}},
    };
#pragma GCC diagnostic pop
    // With no destructor run at exit, code that still runs during shutdown can go on using
    // references into the map.
    auto* built = new NameTable();  // never freed
    for (const PlaceholderRow& row : rows) {
      // Copies the C strings into owned strings once per row; each message of the row then stores
      // its own copy of the vector. The row for recipient_name and type, for example, puts the
      // same two names under seven message ids.
      const std::vector<std::string> names(row.names.begin(), row.names.end());
      // emplace leaves an existing entry alone, so an id listed in two rows would silently keep
      // the names of the earlier row. List each id once.
      for (Id::Id message : row.messages) built->emplace(message, names);
    }
    return built;
  }();
  return *table;
}

}  // namespace

// The returned reference stays valid for the rest of the process, because nothing is inserted
// after the table is built and so no rehash can move the vectors. An id unknown to the table gives
// the same empty result as a message without placeholders; a caller can't tell them apart.
const std::vector<std::string>& PlaceholderNames(int32_t message_id) {
  // One shared empty vector lets a miss return a reference too; a temporary would dangle as soon
  // as the function returned.
  static const std::vector<std::string>* const none = new std::vector<std::string>();
  const NameTable& table = Table();
  const auto found = table.find(message_id);
  return found == table.end() ? *none : found->second;
}

// Counts distinct message ids, not rows, and builds the table if this is its first use.
size_t PlaceholderTableSize() { return Table().size(); }

// The table, not the caller's map, decides how many specs there are and in what order; names the
// message does not use are ignored without a log. For CALL_CONFIRM_TTS, with the names
// recipient_name and type, a map holding only type with key 7 gives two specs: a default one with
// key 0, then the one with key 7.
ResourceSetData::ResourceSetData(int32_t message_id,
                                 const std::map<std::string, PlaceholderSpec>& specs_by_name)
    : message_id_(message_id) {
  for (const std::string& name : PlaceholderNames(message_id)) {
    const auto placeholder = specs_by_name.find(name);
    // Copying a spec copies its list_format pointer, not the ListFormat behind it, so that object
    // has to outlive the last FillFormattedValue call on this instance. The default spec still
    // takes a slot, which keeps later specs aligned with their names.
    placeholders_.push_back(placeholder == specs_by_name.end() ? PlaceholderSpec() : placeholder->second);
  }
}

// A missing key does not stop the loop. With specs for keys 1 and 2 and the map {2: 5}, value gets
// the message id and one parameter with argument id 5, and the result is false. After such a false
// the output is therefore partly filled, and a parameter can sit at a lower index than its
// placeholder.
bool ResourceSetData::FillFormattedValue(const std::map<int32_t, int32_t>& argument_id_by_key,
                                         orvun::FormattedValue* value) const {
  // Tested before the null check, so a default-constructed object, whose id is 0, accepts a null
  // value and leaves a non-null one untouched.
  if (message_id_ == 0) return true;
  if (value == nullptr) {
    LOG(ERROR) << "Failure trying to fill a null formatted value.";
    return false;
  }
  // Done before any key is looked up, so the id is set even when a missing key later makes the
  // result false.
  SetMessageId(message_id_, value);
  bool all_mapped = true;
  for (const PlaceholderSpec& placeholder : placeholders_) {
    // A placeholder that got the default spec is looked up under key 0, so it counts as unmapped
    // unless the map has an entry for 0.
    const auto argument = argument_id_by_key.find(placeholder.key);
    if (argument == argument_id_by_key.end()) {
      all_mapped = false;
      continue;
    }
    orvun::FormattedParameter* parameter = value->add_parameter();
    // 0 is a valid argument id and is written. A negative one, say -1, still yields a parameter
    // with its transformation and list settings, and still counts as mapped.
    if (argument->second >= 0) parameter->set_argument_id(argument->second);
    parameter->set_transformation(placeholder.transformation);
    // Without a list format the positions are skipped, even if there are some. The parameter was
    // only just added, so its own list format starts empty and the merge amounts to a copy.
    if (placeholder.list_format != nullptr) {
      parameter->mutable_list_format()->MergeFrom(*placeholder.list_format);
      for (int32_t position : placeholder.list_item_positions) parameter->add_list_item_position(position);
    }
  }
  return all_mapped;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
