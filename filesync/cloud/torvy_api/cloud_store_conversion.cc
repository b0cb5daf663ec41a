/*
 * Turns the cloud store's JSON answers into the engine's protobuf messages. ParseResponseJson
 * takes a finished response to a Json::Value tree through ParseBoundedJson, and the Convert
 * functions read such a tree member by member. ConvertChangePage is the one that nests: it passes
 * an entry's file or TeamTorvy to the matching item conversion, and it is the one conversion that
 * can refuse its input. The others leave a field unset, or write a default, when a member is
 * missing or unreadable. They do not clear the message they fill, so a value already in it
 * survives where the JSON has no such member.
 */
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

#include <json/reader.h>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/string_util.h"
#include "filesync/base/util/date_time.h"
#include "filesync/cloud/torvy_api/file_conversion.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/transport/http_request.h"

namespace vasko {
namespace cloud {

using json_read::CappedText;
using json_read::Elements;
using json_read::Flag;
using json_read::Member;
using json_read::Text;

// The adjacent literals join into one comma-separated text, so each piece but the last has to end
// in a comma. The slash asks for memberCount alone out of permissionsSummary.
const char kTeamTorvyFieldMask[] =
    "id,name,createdDate,colorRgb,backgroundImageLink,primaryDomainName,"
    "organizationDisplayName,capabilities,restrictions,restrictionsOverride,trusted,"
    "permissionsSummary/memberCount,recursiveFileCount,recursiveFolderCount";

namespace {

constexpr char kFolderMimeType[] = "application/vnd.zarnex-apps.folder";

// A member that is present and not JSON null.
const Json::Value* PresentMember(const Json::Value& object, const char* key) {
  const Json::Value* member = Member(object, key);
  return member == nullptr || member->isNull() ? nullptr : member;
}

void ConvertTeamTorvyCapabilities(const Json::Value& capabilities, torvy::ds::Capabilities* out) {
  // The common pass, then the TeamTorvy pass (keys that repeat write their field again).
  ConvertCapabilities(capabilities, out);
  using Setter = void (torvy::ds::Capabilities::*)(bool);
  // One row ties a JSON key to the member function that stores it. "canDeleteTeamTorvy" goes to
  // the general can_delete field, so the engine reads a TeamTorvy's deletability where it reads a
  // file's.
  static const struct {
    const char* key;
    Setter set;
  } kTeamFields[] = {
      {"canDeleteTeamTorvy", &torvy::ds::Capabilities::set_can_delete},
      {"canChangeTeamTorvyBackground",
       &torvy::ds::Capabilities::set_can_change_team_torvy_background},
      {"canRenameTeamTorvy", &torvy::ds::Capabilities::set_can_rename_team_torvy},
      {"canAddChildren", &torvy::ds::Capabilities::set_can_add_children},
      {"canManageMembers", &torvy::ds::Capabilities::set_can_manage_members},
      {"canManageVisitors", &torvy::ds::Capabilities::set_can_manage_visitors},
      {"canComment", &torvy::ds::Capabilities::set_can_comment},
      {"canChangeCopyRequiresWriterPermissionRestriction",
       &torvy::ds::Capabilities::set_can_change_copy_requires_writer_permission_restriction},
      {"canChangeDisallowTorvyFileStreamRestriction",
       &torvy::ds::Capabilities::set_can_change_disallow_torvy_file_stream_restriction},
      {"canChangeDomainUsersOnlyRestriction",
       &torvy::ds::Capabilities::set_can_change_domain_users_only_restriction},
      {"canChangeTeamMembersOnlyRestriction",
       &torvy::ds::Capabilities::set_can_change_team_members_only_restriction},
      {"canShareOutsideDomain", &torvy::ds::Capabilities::set_can_share_outside_domain},
  };
  for (const auto& field : kTeamFields) {
    // An absent key keeps whatever the common pass wrote; a key present as false does overwrite
    // it.
    if (const Json::Value* v = Member(capabilities, field.key)) (out->*field.set)(Flag(*v));
  }
}

// A count that may be JSON null (0); an unreadable count is left unset.
bool ReadCount(const Json::Value& object, const char* key, int64_t* out) {
  const Json::Value* v = Member(object, key);
  // Absent differs from null: here the caller leaves the field unset, while null below counts as a
  // known 0.
  if (v == nullptr) return false;
  if (v->isNull()) {
    *out = 0;
    return true;
  }
  // The lower bound of 0 refuses negative counts, so "-1" leaves the field unset.
  return ParseServiceDecimal(*v, 0, std::numeric_limits<int64_t>::max(), out);
}

}  // namespace

bool ParseServiceDecimalText(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  // Twenty characters is the length of the longest 64-bit value, "-9223372036854775808". Longer
  // text is refused even when it is only padded with leading zeros.
  if (text.empty() || text.size() > 20) return false;
  // Index of the first digit: 1 after a minus sign, otherwise 0. For "-" alone it equals the
  // length, and the text is refused for having no digits.
  size_t digits = text[0] == '-' ? 1 : 0;
  if (digits == text.size()) return false;
  // strtoll by itself would skip leading blanks and take a plus sign, so " 5" and "+5" have to be
  // refused here.
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // strtoll sets errno on overflow but does not reset it on success; an ERANGE left from an
  // earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Catches what the length check lets through: "99999999999999999999" has 20 digits, overflows 64
  // bits and sets ERANGE.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

// Takes both forms of a number, since a 64-bit value may come as a JSON string. JSON null is
// neither form and gives false, so callers that read null as 0 test for it first.
bool ParseServiceDecimal(const Json::Value& value, int64_t min, int64_t max, int64_t* out) {
  if (value.isString()) return ParseServiceDecimalText(value.asString(), min, max, out);
  // Goes by the value, not the notation: 5.0 is accepted as 5, while 5.5 and anything beyond the
  // signed 64-bit range are refused.
  if (value.isInt64() && value.isIntegral()) {
    const int64_t number = value.asInt64();
    if (number < min || number > max) return false;
    *out = number;
    return true;
  }
  return false;
}

util::Status ParseBoundedJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // The parser recurses once per nesting level, so this bounds its stack use. Going past the limit
  // makes jsoncpp throw instead of returning false, which is why the parse sits in a try block.
  builder["stackLimit"] = kMaxJsonNesting;
  std::string errors;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Ordinary syntax errors come back as false with the text in `errors`; both ways of failing
    // end as the same status code.
    if (!reader->parse(text.data(), text.data() + text.size(), value, &errors)) {
      return util::InvalidArgumentError(errors);
    }
  } catch (const std::exception& e) {
    return util::InvalidArgumentError(e.what());
  }
  return util::Status();
}

util::Status ParseResponseJson(HttpResponse* response, Json::Value* value) {
  *value = Json::Value();
  // `*value` has been reset by now, so a caller that gets an error from this check or the next two
  // finds JSON null there and not an earlier answer.
  util::Status status = response->status();
  if (!status.ok()) return status;
  if (response->body_reader() == nullptr) {
    return util::Status(util::error::INTERNAL, "Response has no body to parse.");
  }
  std::string body;
  // The size limit applies while the body is gathered into memory, before the nesting limit has
  // anything to work on.
  status = response->BodyToString(&body, kMaxParsedBodyBytes);
  if (!status.ok()) return status;
  return ParseBoundedJson(body, value);
}

void ConvertTeamTorvyToItem(const Json::Value& torvy, MetricsDelegate* metrics,
                            torvy::ds::Item* item) {
  const Json::Value* id = Member(torvy, "id");
  if (id == nullptr) {
    TORVY_STORE_ASSERT_FAILED(metrics, "ConvertTeamTorvyToItem", kTorvyStoreSourceFile,
                              "torvy.has_id()");
  }
  // A missing id is reported above but does not end the conversion; the item then carries an empty
  // id in both fields. Otherwise both hold the same text, as the item is the root folder of its
  // own TeamTorvy.
  const std::string id_text = id != nullptr ? Text(*id) : std::string();
  item->set_id(id_text);
  item->set_team_torvy_id(id_text);
  item->set_mime_type(kFolderMimeType);
  item->set_editable(false);

  const Json::Value* name = Member(torvy, "name");
  const std::string title = name != nullptr ? CappedText(*name) : std::string();
  // A missing name and an empty one are treated alike: reported, with the title left unset.
  if (title.empty()) {
    TORVY_STORE_ASSERT_FAILED(metrics, "ConvertTeamTorvyToItem", kTorvyStoreSourceFile,
                              "false && \"Missing team torvy title\"");
  } else {
    item->set_title(title);
  }

  if (const Json::Value* created = Member(torvy, "createdDate")) {
    // An unreadable date reads -1 second, as the date parser reports it.
    const util::DateTime date(Text(*created));
    const int64_t seconds = date.is_valid() ? date.seconds() : -1;
    // The creation date serves as the modified date too. Seconds are scaled to milliseconds, so 10
    // becomes 10000 and an unreadable date becomes -1000 in both fields.
    item->set_create_date_millis(seconds * 1000);
    item->set_modified_date_millis(seconds * 1000);
  }
  if (const Json::Value* capabilities = Member(torvy, "capabilities")) {
    ConvertTeamTorvyCapabilities(*capabilities, item->mutable_capabilities());
  }
  if (const Json::Value* restrictions = Member(torvy, "restrictions")) {
    // Asking for the mutable message marks it present, even if none of the flags below is in the
    // JSON. A flag that is absent stays unset, which is distinct from false.
    torvy::ds::Restrictions* out = item->mutable_restrictions();
    if (const Json::Value* v = Member(*restrictions, "copyRequiresWriterPermission")) {
      out->set_copy_requires_writer_permission(Flag(*v));
    }
    if (const Json::Value* v = Member(*restrictions, "disallowTorvyFileStream")) {
      out->set_disallow_torvy_file_stream(Flag(*v));
    }
    if (const Json::Value* v = Member(*restrictions, "domainUsersOnly")) {
      out->set_domain_users_only(Flag(*v));
    }
    if (const Json::Value* v = Member(*restrictions, "teamMembersOnly")) {
      out->set_team_members_only(Flag(*v));
    }
  }
  if (const Json::Value* override_value = Member(torvy, "restrictionsOverride")) {
    torvy::ds::RestrictionsOverride* out = item->mutable_restrictions_override();
    if (const Json::Value* v = Member(*override_value, "domainUsersOnly")) {
      // Kept as text, unlike the member of the same name under "restrictions", which is read as a
      // flag.
      out->set_domain_users_only(CappedText(*v));
    }
  }

  // Made for each TeamTorvy, whatever members it has, because `trusted` below is always written.
  torvy::ds::TeamTorvyRootData* root = item->mutable_team_torvy_root_data();
  if (const Json::Value* v = Member(torvy, "backgroundImageLink")) {
    root->set_background_image_link(CappedText(*v));
  }
  if (const Json::Value* v = Member(torvy, "backgroundImageGridViewLink")) {
    root->set_background_image_grid_view_link(CappedText(*v));
  }
  if (const Json::Value* v = Member(torvy, "backgroundImageListViewLink")) {
    root->set_background_image_list_view_link(CappedText(*v));
  }
  if (const Json::Value* v = Member(torvy, "colorRgb")) {
    const std::string text = Text(*v);
    int64_t color = 0;
    // A color that cannot be read is logged and left unset; the rest of the item is still
    // converted.
    if (ParseHexColor(text.c_str(), &color)) {
      root->set_color_rgb(color);
    } else {
      VASKO_LOG_ERROR("Bad theme color [%s]", text.c_str());
    }
  }
  const Json::Value* trusted = Member(torvy, "trusted");
  // An absent member counts as trusted; only a member that is there can turn this off.
  root->set_trusted(trusted == nullptr ? true : Flag(*trusted));

  int64_t count = 0;
  // Both reads share `count`. A failed read does not touch it, so the second field must be set
  // only on true, or it would receive the file count.
  if (ReadCount(torvy, "recursiveFileCount", &count)) item->set_recursive_file_count(count);
  if (ReadCount(torvy, "recursiveFolderCount", &count)) item->set_recursive_folder_count(count);
  if (const Json::Value* v = Member(torvy, "primaryDomainName")) {
    item->set_primary_domain_name(CappedText(*v));
  }
  if (const Json::Value* v = Member(torvy, "organizationDisplayName")) {
    item->set_organization_display_name(CappedText(*v));
  }
  if (const Json::Value* summary = Member(torvy, "permissionsSummary")) {
    if (const Json::Value* members = Member(*summary, "memberCount")) {
      int64_t member_count = 0;
      torvy::ds::PermissionSummary* out = item->mutable_permission_summary();
      if (members->isNull()) {
        // The field is 32 bits wide, so null is handled here and the range check below keeps the
        // cast from cutting a value: 3000000000 is refused and the field stays unset.
        out->set_member_count(0);
      } else if (ParseServiceDecimal(*members, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max(), &member_count)) {
        out->set_member_count(static_cast<int32_t>(member_count));
      }
    }
  }
}

// Builds the page in a local result and moves it to `*out` as the last step, so a refused page
// leaves `*out` as it was, with no partial list of changes.
bool ConvertChangePage(const Json::Value& page, const std::string& team_torvy_id,
                       MetricsDelegate* metrics, ChangePage* out) {
  if (!page.isObject()) return false;
  const Json::Value* largest = Member(page, "largestChangeId");
  if (largest == nullptr) return false;
  // Ids are read whole or the page is refused: read from their leading digits, a garbled
  // id would put the corpus at a wrong place in the change feed.
  int64_t largest_id = 0;
  // The member must exist, but null is accepted and gives 0.
  if (!largest->isNull() &&
      !ParseServiceDecimal(*largest, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max(), &largest_id)) {
    return false;
  }
  ChangePage result;
  result.largest_change_id = largest_id;
  const Json::Value* items = Member(page, "items");
  // Without "items" the loop runs over jsoncpp's shared null value, so a page with no changes
  // still delivers its largest id and its token.
  for (const Json::Value& entry : Elements(items != nullptr ? *items : Json::Value::nullSingleton())) {
    torvy::ds::ItemChange change;
    if (const Json::Value* deleted = Member(entry, "deleted")) {
      change.set_deleted(Flag(*deleted));
      // Tells which corpus the removal belongs to when the entry does not say so itself. It has to
      // come before "teamTorvyId" is read below, so that the entry's own id wins. It depends on
      // the member being present, not on it being true.
      if (!team_torvy_id.empty()) change.set_team_torvy_id(team_torvy_id);
    }
    int64_t change_id = 0;
    // A missing or null id gives change id 0; an id that is there but unreadable refuses the whole
    // page, including the changes already converted.
    if (const Json::Value* id = PresentMember(entry, "id")) {
      if (!ParseServiceDecimal(*id, std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(), &change_id)) {
        return false;
      }
    }
    change.set_change_id(change_id);
    if (const Json::Value* v = Member(entry, "fileId")) change.set_item_id(Text(*v));
    if (const Json::Value* v = Member(entry, "teamTorvyId")) change.set_team_torvy_id(Text(*v));
    if (const Json::Value* file = Member(entry, "file")) {
      ConvertFileToItem(*file, change.mutable_item());
    }
    // Writes into the same item as "file" above. Should an entry hold both, the TeamTorvy's id,
    // mime type and other fields replace those of the file.
    if (const Json::Value* team = Member(entry, "teamTorvy")) {
      ConvertTeamTorvyToItem(*team, metrics, change.mutable_item());
    }
    // A usable change carries an item, or a deletion that names what was deleted. One that does
    // neither is reported and still added to the list.
    if (!(change.has_item() ||
          (change.has_deleted() && (change.has_item_id() || change.has_team_torvy_id())))) {
      TORVY_STORE_ASSERT_FAILED(
          metrics, "BrumwickChangelogToVaskoChangelog", kTorvyStoreSourceFile,
          "item_change->has_item() || (item_change->has_deleted() && "
          "(item_change->has_item_id() || item_change->has_team_torvy_id()))");
    }
    result.changes.push_back(std::move(change));
  }
  if (const Json::Value* token = Member(page, "nextPageToken")) {
    // Presence is recorded apart from the text, so an empty token can be told from no token.
    result.has_next_page_token = true;
    result.next_page_token = Text(*token);
  }
  *out = std::move(result);
  return true;
}

void ConvertRevision(const Json::Value& revision, torvy::ds::Revision* out) {
  const Json::Value* id = Member(revision, "id");
  // The id and the mime type are always written, as empty text when absent, whereas the optional
  // members further down stay unset.
  out->set_id(id != nullptr ? Text(*id) : std::string());
  const Json::Value* mime = Member(revision, "mimeType");
  out->set_mime_type(mime != nullptr ? Text(*mime) : std::string());
  const Json::Value* user = Member(revision, "lastModifyingUser");
  // Requested before the null check, so the revision has a user message even when the JSON names
  // no user.
  torvy::ds::Permission* permission = out->mutable_last_modifying_user();
  if (user != nullptr) ConvertUserToPermission(*user, permission);
  const Json::Value* modified = Member(revision, "modifiedDate");
  const util::DateTime date(modified != nullptr ? Text(*modified) : std::string());
  out->set_modified_date_millis(date.is_valid() ? date.seconds() : -1);
  if (const Json::Value* v = Member(revision, "pinned")) out->set_pinned(Flag(*v));
  if (const Json::Value* v = Member(revision, "originalFilename")) {
    out->set_original_filename(CappedText(*v));
  }
  if (const Json::Value* v = Member(revision, "downloadUrl")) out->set_download_url(CappedText(*v));
  if (const Json::Value* v = Member(revision, "fileSize")) {
    int64_t size = 0;
    if (v->isNull()) {
      // Null gives a size of 0; an unreadable or negative size leaves the field unset.
      out->set_file_size(0);
    } else if (ParseServiceDecimal(*v, 0, std::numeric_limits<int64_t>::max(), &size)) {
      out->set_file_size(size);
    }
  }
}

void ConvertSettings(const Json::Value& items, const std::vector<std::string>& namespaces,
                     torvy::ds::UserPrefList* prefs) {
  static const struct {
    const char* text;
    torvy::ds::UserPref::Namespace value;
  } kNamespaces[] = {
      {"TORVY_BE", torvy::ds::UserPref::TORVY_BE},
      {"TORVY_BE_EX", torvy::ds::UserPref::TORVY_BE_EX},
      {"FEATURE_SWITCH", torvy::ds::UserPref::FEATURE_SWITCH},
  };
  for (const Json::Value& element : Elements(items)) {
    const Json::Value* ns = Member(element, "namespace");
    const std::string ns_text = ns != nullptr ? Text(*ns) : std::string();
    bool requested = false;
    // Filtering comes before add_pref, so an unrequested setting leaves no empty entry behind.
    // With an empty `namespaces` list, nothing is appended.
    for (const std::string& wanted : namespaces) requested = requested || wanted == ns_text;
    if (!requested) {
      VASKO_LOG_ERROR("Setting returned from unrequested namespace %s.", ns_text.c_str());
      continue;
    }
    torvy::ds::UserPref* pref = prefs->add_pref();
    const Json::Value* key = Member(element, "key");
    pref->mutable_key()->set_key(key != nullptr ? Text(*key) : std::string());
    const Json::Value* value = Member(element, "value");
    pref->set_value(value != nullptr ? Text(*value) : std::string());
    // A namespace that was requested but is not in the table still yields a preference with its
    // key and value; only the namespace field is left unset, and the log tells of it.
    bool known = false;
    for (const auto& entry : kNamespaces) {
      if (ns_text == entry.text) {
        pref->mutable_key()->set_settings_namespace(entry.value);
        known = true;
      }
    }
    if (!known) VASKO_LOG_ERROR("Unrecognized namespace %s.", ns_text.c_str());
  }
}

void ConvertDumpStats(const torvy::ds::UserPrefList& prefs, torvy::ds::QuibraStats* stats) {
  using Setter = void (torvy::ds::QuibraStats::*)(int32_t);
  static const struct {
    const char* name;
    Setter set;
  } kCounters[] = {
      {"linkedFolders", &torvy::ds::QuibraStats::set_linked_folders},
      {"linkedItems", &torvy::ds::QuibraStats::set_linked_items},
      {"corpusSize", &torvy::ds::QuibraStats::set_corpus_size},
  };
  for (const torvy::ds::UserPref& pref : prefs.pref()) {
    // Entries without a key or a value are passed over. The namespace is not looked at: a matching
    // key counts whichever namespace it came from.
    if (!pref.has_value() || !pref.has_key() || !pref.key().has_key()) continue;
    for (const auto& counter : kCounters) {
      int64_t value = 0;
      // When a name occurs twice, the last readable value stays: "corpusSize" as "7" and then "x"
      // leaves 7, since the failed parse skips the setter.
      if (pref.key().key() == counter.name &&
          ParseServiceDecimalText(pref.value(), std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), &value)) {
        (stats->*counter.set)(static_cast<int32_t>(value));
      }
    }
  }
}

}  // namespace cloud
}  // namespace vasko
