// The data classes of the storage service's REST API: one class per JSON object kind,
// each a JsonCppData handle without state of its own. Accessors read (and, for the
// writable forms, write) members of the wrapped object by key; a member that is absent
// or of another JSON type reads as empty, false or 0.
//
// Forms: R classes are read-only views over a value owned elsewhere; W classes may also
// wrap a writable value; N classes come only as owning objects from New(). Nested
// objects are read through views made on the fly, never copied.
//
// One thread at a time, like the value they wrap.
#ifndef FILESYNC_CLOUD_DATA_TORVY_REST_H_
#define FILESYNC_CLOUD_DATA_TORVY_REST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "filesync/cloud/data/jsoncpp_data.h"

namespace torvy_rest {

using vasko::cloud::JsonCppData;

// A read-only view of a JSON array; anything else reads as an empty array.
class JsonCppArray : public JsonCppData {
 public:
  // Any JSON value may be wrapped, since the type is tested in size() and not here. The value has
  // to outlive the view.
  explicit JsonCppArray(const Json::Value& value) : JsonCppData(value) {}
  // The isArray() test matters because jsoncpp also counts the members of an object: {"a":1,"b":2}
  // has size 2 there but 0 here. at() and Strings() take their bound from this method, so both
  // treat a non-array as empty.
  size_t size() const { return Storage().isArray() ? Storage().size() : 0; }
  // Element `index`, or a null value past the end.
  const Json::Value& at(size_t index) const;
  // The elements that are texts, in order.
  std::vector<std::string> Strings() const;
};

}  // namespace torvy_rest

// Members of the generated classes.
#define TORVY_REST_STRING(name, key)                             \
  bool has_##name() const { return HasMember(key); }             \
  std::string get_##name() const { return GetString(key); }
// An absent key and a stored false both read as false, so a caller that must tell them apart asks
// has_ as well.
#define TORVY_REST_BOOL(name, key)                               \
  bool has_##name() const { return HasMember(key); }             \
  bool get_##name() const { return GetBool(key); }
// A result of 0 is ambiguous in the same way: the key may be absent, hold another type or really
// hold 0.
#define TORVY_REST_INT64(name, key)                              \
  bool has_##name() const { return HasMember(key); }             \
  int64_t get_##name() const { return GetInt64(key); }
// Builds a new Type view on each call, even when the key is absent; its accessors then read as
// empty. Type needs a public constructor from const Json::Value&, so an R or RWN class fits and an
// N class does not compile. Type must also be fully defined above the class that uses it, because
// it is returned by value.
#define TORVY_REST_OBJECT(name, key, Type)                       \
  bool has_##name() const { return HasMember(key); }             \
  Type get_##name() const { return Type(GetMember(key)); }
// The elements come back as raw Json::Value, with no element class attached. The caller wraps each
// one itself, as in Change(list->get_items().at(0)), or calls Strings() for an array of texts.
#define TORVY_REST_ARRAY(name, key)                              \
  bool has_##name() const { return HasMember(key); }             \
  JsonCppArray get_##name() const { return JsonCppArray(GetMember(key)); }
// Setters belong in classes that can wrap a writable value through the Json::Value* constructor,
// that is the W and RWN forms. Name and key are repeated by hand in the getter and the setter, so
// both must change together.
#define TORVY_REST_SET_STRING(name, key) \
  void set_##name(const std::string& value) { SetString(key, value); }
// Takes the same key as the matching TORVY_REST_BOOL line; a differing key would compile and write
// a member that the getter never reads.
#define TORVY_REST_SET_BOOL(name, key) \
  void set_##name(bool value) { SetBool(key, value); }

// The three forms' constructors.
#define TORVY_REST_FORM_R(Class) \
 public:                         \
  explicit Class(const Json::Value& value) : JsonCppData(value) {}
// May stand beside FORM_R, as in FileLabels. The argument then picks the overload: a const
// reference gives a read-only view, a pointer gives one that writes into the pointed-to value,
// which must outlive it.
#define TORVY_REST_FORM_W(Class) \
 public:                         \
  explicit Class(Json::Value* value) : JsonCppData(value) {}
// The constructor is protected so that outside code has to use New(); OwnedJsonData<Class> is a
// friend because it needs that constructor. The closing "public:" reopens access for the accessors
// that follow in the class; without it they would be protected.
#define TORVY_REST_FORM_N(Class)                                            \
 public:                                                                    \
  static std::unique_ptr<Class> New() {                                     \
    return ::vasko::cloud::NewOwnedJsonData<Class>();                       \
  }                                                                         \
                                                                            \
 protected:                                                                 \
  friend class ::vasko::cloud::OwnedJsonData<Class>;                        \
  explicit Class(Json::Value* value) : JsonCppData(value) {}                \
                                                                            \
 public:
// R, W and N together.
#define TORVY_REST_FORM_RWN(Class)                                          \
 public:                                                                    \
  explicit Class(const Json::Value& value) : JsonCppData(value) {}          \
  explicit Class(Json::Value* value) : JsonCppData(value) {}                \
  static std::unique_ptr<Class> New() {                                     \
    return ::vasko::cloud::NewOwnedJsonData<Class>();                       \
  }

namespace torvy_rest {

// Stands above User because get_picture() returns it by value.
class UserPicture : public JsonCppData {
  // The form macro comes first in each class: it opens the public section, and accessors placed
  // before it would be private.
  TORVY_REST_FORM_R(UserPicture)
  TORVY_REST_STRING(url, "url")
};

// Shared by About and Revision, whose getters build it from a const value, so it has to keep its R
// form. Chained reads need no checks: without a "picture" member, get_picture().get_url() is an
// empty string.
class User : public JsonCppData {
  TORVY_REST_FORM_R(User)
  TORVY_REST_STRING(displayName, "displayName")
  TORVY_REST_STRING(emailAddress, "emailAddress")
  TORVY_REST_STRING(domain, "domain")
  TORVY_REST_OBJECT(picture, "picture", UserPicture)
};

// Owns its JSON through New(). The User from get_user() is a view into that JSON, so the About
// object must stay alive while the User is in use.
class About : public JsonCppData {
  TORVY_REST_FORM_N(About)
  TORVY_REST_OBJECT(user, "user", User)
};

class AboutAdditionalRoleInfoRoleSet : public JsonCppData {
  TORVY_REST_FORM_R(AboutAdditionalRoleInfoRoleSet)
  TORVY_REST_STRING(primaryRole, "primaryRole")
  TORVY_REST_ARRAY(additionalRoles, "additionalRoles")
};

// get_roleSets() gives raw elements; the caller wraps them in AboutAdditionalRoleInfoRoleSet,
// since the compiler does not check the pairing.
class AboutAdditionalRoleInfo : public JsonCppData {
  TORVY_REST_FORM_R(AboutAdditionalRoleInfo)
  TORVY_REST_STRING(type, "type")
  TORVY_REST_ARRAY(roleSets, "roleSets")
};

class AboutExportFormat : public JsonCppData {
  TORVY_REST_FORM_R(AboutExportFormat)
  TORVY_REST_STRING(source, "source")
  TORVY_REST_ARRAY(targets, "targets")
};

class AboutImportFormat : public JsonCppData {
  TORVY_REST_FORM_R(AboutImportFormat)
  TORVY_REST_STRING(source, "source")
  TORVY_REST_ARRAY(targets, "targets")
};

// A size of 0 also results when the member is absent, so test has_size() before treating it as a
// limit.
class AboutMaxUploadSize : public JsonCppData {
  TORVY_REST_FORM_R(AboutMaxUploadSize)
  TORVY_REST_STRING(type, "type")
  TORVY_REST_INT64(size, "size")
};

// Each array getter makes a fresh view, and Strings() on it fills a new vector, so keep the result
// rather than calling both inside a loop.
class App : public JsonCppData {
  TORVY_REST_FORM_R(App)
  TORVY_REST_STRING(id, "id")
  TORVY_REST_STRING(name, "name")
  TORVY_REST_BOOL(hidden, "hidden")
  TORVY_REST_BOOL(supportsCreate, "supportsCreate")
  TORVY_REST_BOOL(supportsMobileBrowser, "supportsMobileBrowser")
  TORVY_REST_ARRAY(primaryMimeTypes, "primaryMimeTypes")
  TORVY_REST_ARRAY(secondaryMimeTypes, "secondaryMimeTypes")
  TORVY_REST_ARRAY(primaryFileExtensions, "primaryFileExtensions")
  TORVY_REST_ARRAY(secondaryFileExtensions, "secondaryFileExtensions")
};

class AppList : public JsonCppData {
  TORVY_REST_FORM_N(AppList)
  TORVY_REST_ARRAY(items, "items")
};

// Adds no accessors; it only gives the wrapped value a type of its own, and reading goes through
// what JsonCppData offers.
class AppliedCategoryAttributeValue : public JsonCppData {
  TORVY_REST_FORM_R(AppliedCategoryAttributeValue)
};

class AppliedCategory : public JsonCppData {
  TORVY_REST_FORM_R(AppliedCategory)
  TORVY_REST_STRING(categoryName, "categoryName")
  TORVY_REST_ARRAY(attributeValues, "attributeValues")
};

class AppliedCategoryList : public JsonCppData {
  TORVY_REST_FORM_N(AppliedCategoryList)
  TORVY_REST_ARRAY(appliedCategories, "appliedCategories")
};

// Has no typed members, so its fields are read by key. It comes before Change, which returns it by
// value.
class File : public JsonCppData {
  TORVY_REST_FORM_RWN(File)
};

class TeamTorvy : public JsonCppData {
  TORVY_REST_FORM_RWN(TeamTorvy)
};

// The two object getters return a view even when their member is absent. For
// {"deleted":true,"fileId":"a"}, get_file() gives an empty File, so check has_file() first and use
// get_fileId() for the id.
class Change : public JsonCppData {
  TORVY_REST_FORM_R(Change)
  TORVY_REST_BOOL(deleted, "deleted")
  TORVY_REST_OBJECT(file, "file", File)
  TORVY_REST_STRING(fileId, "fileId")
  TORVY_REST_OBJECT(teamTorvy, "teamTorvy", TeamTorvy)
  TORVY_REST_STRING(teamTorvyId, "teamTorvyId")
};

// An absent token and an empty one both read as "", and a missing largestChangeId reads as 0; has_
// separates these cases.
class ChangeList : public JsonCppData {
  TORVY_REST_FORM_N(ChangeList)
  TORVY_REST_INT64(largestChangeId, "largestChangeId")
  TORVY_REST_ARRAY(items, "items")
  TORVY_REST_STRING(nextPageToken, "nextPageToken")
};

class FileActionItem : public JsonCppData {
  TORVY_REST_FORM_R(FileActionItem)
};

// A capability that the JSON leaves out reads as false, that is, as not granted.
class FileCapabilities : public JsonCppData {
  TORVY_REST_FORM_R(FileCapabilities)
  TORVY_REST_BOOL(canAddChildren, "canAddChildren")
  TORVY_REST_BOOL(canDelete, "canDelete")
  TORVY_REST_BOOL(canShare, "canShare")
};

// Here the default leans the other way: a missing readOnly reads as false, so the content counts
// as not restricted.
class FileContentRestriction : public JsonCppData {
  TORVY_REST_FORM_R(FileContentRestriction)
  TORVY_REST_BOOL(readOnly, "readOnly")
  TORVY_REST_STRING(reason, "reason")
};

class FileImageMediaMetadata : public JsonCppData {
  TORVY_REST_FORM_R(FileImageMediaMetadata)
  TORVY_REST_STRING(date, "date")
};

// Built from a pointer, the setters change the labels in place inside the enclosing JSON, with no
// step to copy them back.
class FileLabels : public JsonCppData {
  TORVY_REST_FORM_R(FileLabels)
  TORVY_REST_FORM_W(FileLabels)
  TORVY_REST_BOOL(starred, "starred")
  TORVY_REST_BOOL(hidden, "hidden")
  TORVY_REST_BOOL(trashed, "trashed")
  TORVY_REST_BOOL(restricted, "restricted")
  TORVY_REST_SET_BOOL(starred, "starred")
  TORVY_REST_SET_BOOL(hidden, "hidden")
  TORVY_REST_SET_BOOL(trashed, "trashed")
  TORVY_REST_SET_BOOL(restricted, "restricted")
};

class SpellFragment : public JsonCppData {
  TORVY_REST_FORM_R(SpellFragment)
  TORVY_REST_STRING(original, "original")
  TORVY_REST_STRING(correction, "correction")
  TORVY_REST_STRING(status, "status")
};

class SpellCorrection : public JsonCppData {
  TORVY_REST_FORM_R(SpellCorrection)
  TORVY_REST_ARRAY(spellFragments, "spellFragments")
};

// Top of a three-level nesting: its spellCorrections wrap as SpellCorrection, whose spellFragments
// wrap as SpellFragment.
class SpellResponse : public JsonCppData {
  TORVY_REST_FORM_R(SpellResponse)
  TORVY_REST_ARRAY(spellCorrections, "spellCorrections")
};

// A missing incompleteSearch reads as false, the same as a complete search. SpellResponse has to
// be defined above, since its getter returns it by value.
class FileList : public JsonCppData {
  TORVY_REST_FORM_N(FileList)
  TORVY_REST_ARRAY(items, "items")
  TORVY_REST_STRING(nextPageToken, "nextPageToken")
  TORVY_REST_BOOL(incompleteSearch, "incompleteSearch")
  TORVY_REST_OBJECT(spellResponse, "spellResponse", SpellResponse)
};

class FilePermissionsSummaryVisibility : public JsonCppData {
  TORVY_REST_FORM_R(FilePermissionsSummaryVisibility)
  TORVY_REST_STRING(domain, "domain")
};

class FilePermissionsSummary : public JsonCppData {
  TORVY_REST_FORM_R(FilePermissionsSummary)
  TORVY_REST_INT64(entryCount, "entryCount")
  TORVY_REST_ARRAY(visibility, "visibility")
};

class FilePublishingInfo : public JsonCppData {
  TORVY_REST_FORM_R(FilePublishingInfo)
  TORVY_REST_BOOL(published, "published")
  TORVY_REST_STRING(publishedUrl, "publishedUrl")
};

// Strings() on the ids skips elements that are not texts, so count the vector it returns and not
// the array's size().
class GeneratedIds : public JsonCppData {
  TORVY_REST_FORM_N(GeneratedIds)
  TORVY_REST_ARRAY(ids, "ids")
};

// Both constructors are public: read an element through a const reference, or pass a pointer to
// fill in a new element of a parents array in place.
class ParentReference : public JsonCppData {
  TORVY_REST_FORM_R(ParentReference)
  TORVY_REST_FORM_W(ParentReference)
  TORVY_REST_STRING(id, "id")
  TORVY_REST_STRING(title, "title")
  TORVY_REST_SET_STRING(id, "id")
  TORVY_REST_SET_STRING(title, "title")
};

class Permission : public JsonCppData {
  TORVY_REST_FORM_R(Permission)
  TORVY_REST_STRING(userId, "userId")
};

class Property : public JsonCppData {
  TORVY_REST_FORM_R(Property)
  TORVY_REST_STRING(key, "key")
};

// fileSize is 0 both for an empty revision and when the member is missing; has_fileSize() tells
// which.
class Revision : public JsonCppData {
  TORVY_REST_FORM_R(Revision)
  TORVY_REST_STRING(id, "id")
  TORVY_REST_STRING(mimeType, "mimeType")
  TORVY_REST_STRING(modifiedDate, "modifiedDate")
  TORVY_REST_STRING(originalFilename, "originalFilename")
  TORVY_REST_INT64(fileSize, "fileSize")
  TORVY_REST_STRING(downloadUrl, "downloadUrl")
  TORVY_REST_BOOL(pinned, "pinned")
  TORVY_REST_OBJECT(lastModifyingUser, "lastModifyingUser", User)
};

class RevisionList : public JsonCppData {
  TORVY_REST_FORM_N(RevisionList)
  TORVY_REST_ARRAY(items, "items")
};

// The accessor is get_namespace_() with a trailing underscore, while the JSON key is plain
// "namespace"; the macro takes the two separately.
class Setting : public JsonCppData {
  TORVY_REST_FORM_R(Setting)
  TORVY_REST_STRING(namespace_, "namespace")
  TORVY_REST_STRING(key, "key")
  TORVY_REST_STRING(value, "value")
};

class SettingList : public JsonCppData {
  TORVY_REST_FORM_N(SettingList)
  TORVY_REST_ARRAY(items, "items")
};

class TeamTorvyCapabilities : public JsonCppData {
  TORVY_REST_FORM_R(TeamTorvyCapabilities)
};

class TeamTorvyList : public JsonCppData {
  TORVY_REST_FORM_N(TeamTorvyList)
  TORVY_REST_ARRAY(items, "items")
  TORVY_REST_STRING(nextPageToken, "nextPageToken")
};

class TeamTorvyPermissionsSummary : public JsonCppData {
  TORVY_REST_FORM_R(TeamTorvyPermissionsSummary)
  TORVY_REST_INT64(memberCount, "memberCount")
};

// An absent restriction reads as false, like one that is switched off; has_ tells them apart.
class TeamTorvyRestrictions : public JsonCppData {
  TORVY_REST_FORM_R(TeamTorvyRestrictions)
  TORVY_REST_FORM_W(TeamTorvyRestrictions)
  TORVY_REST_BOOL(copyRequiresWriterPermission, "copyRequiresWriterPermission")
  TORVY_REST_BOOL(disallowTorvyFileStream, "disallowTorvyFileStream")
  TORVY_REST_BOOL(domainUsersOnly, "domainUsersOnly")
  TORVY_REST_BOOL(teamMembersOnly, "teamMembersOnly")
  TORVY_REST_SET_BOOL(copyRequiresWriterPermission, "copyRequiresWriterPermission")
  TORVY_REST_SET_BOOL(disallowTorvyFileStream, "disallowTorvyFileStream")
  TORVY_REST_SET_BOOL(domainUsersOnly, "domainUsersOnly")
  TORVY_REST_SET_BOOL(teamMembersOnly, "teamMembersOnly")
};

class TeamTorvyRestrictionsOverride : public JsonCppData {
  TORVY_REST_FORM_R(TeamTorvyRestrictionsOverride)
};

// Carries all three forms: New() for a value of its own, a const reference for an element of a
// WorkspaceList, and a pointer to edit a value in place.
class Workspace : public JsonCppData {
  TORVY_REST_FORM_RWN(Workspace)
  TORVY_REST_STRING(id, "id")
  TORVY_REST_STRING(title, "title")
  TORVY_REST_STRING(state, "state")
  TORVY_REST_SET_STRING(id, "id")
  TORVY_REST_SET_STRING(title, "title")
  TORVY_REST_SET_STRING(state, "state")
};

// Wrap its items as Workspace; such views point into this list's JSON and must not outlive it.
class WorkspaceList : public JsonCppData {
  TORVY_REST_FORM_N(WorkspaceList)
  TORVY_REST_ARRAY(items, "items")
  TORVY_REST_STRING(nextPageToken, "nextPageToken")
};

}  // namespace torvy_rest

#endif  // FILESYNC_CLOUD_DATA_TORVY_REST_H_
