// util_registration::Registerer<Base, Creator>: the process-wide registry of the classes
// derived from one base class (actions, action factories), found by class name or alias.
//
// Each class registers from a static initializer of its own source file, under its class
// name with a creator callback, plus aliases (interpretation ids, action types) that name
// it. The registry of a base class is created on first use and never freed, and entries
// are never removed: registration objects leave their entries in place at exit, because
// Java threads may still be building while the process shuts down. Lookups take no lock
// (gtl::LockFreeHashMap); registrations serialize on the maps' mutexes.
//
// A source file that registers must be linked as an object, not pulled from a static
// archive, or its initializers never run.
#ifndef ACTIONS_BUILDER_UTIL_REGISTRATION_REGISTERER_H_
#define ACTIONS_BUILDER_UTIL_REGISTRATION_REGISTERER_H_

#include <memory>
#include <string>
#include <utility>

#include "absl/base/call_once.h"
#include "absl/strings/string_view.h"
#include "actions/builder/util/gtl/lockfree_hashmap.h"
#include "actions/builder/util/hash/string_hash.h"
#include "base/logging.h"

namespace util_registration {

// Objects maps hash the class name with CityHash32, XOR 0x5B.
struct ObjectNameHash {
  uint32_t operator()(absl::string_view name) const {
    return util::CityHash32(name.data(), name.size()) ^ 0x5Bu;
  }
};
// Alias maps hash the alias with RegistryKeyHash.
struct AliasHash {
  uint32_t operator()(absl::string_view alias) const { return util::RegistryKeyHash(alias); }
};

namespace registerer_internal {
// Links a newly created objects map at the head of the process-wide list of object
// registries (under a process-wide mutex) and returns how many the list now holds.
int LinkObjectRegistry(const void* objects_map);
int ObjectRegistryCount();
}  // namespace registerer_internal

template <typename Base, typename Creator>
class Registerer {
 public:
  struct ObjectEntry {
    std::unique_ptr<Creator> creator;
    std::string filename;
  };
  // {class name, filename}.
  using AliasEntry = std::pair<std::string, std::string>;
  using ObjectMap = gtl::LockFreeHashMap<ObjectEntry, ObjectNameHash>;
  using AliasMap = gtl::LockFreeHashMap<AliasEntry, AliasHash>;

  // The registry of `Base`, made on first use and never freed.
  static Registerer& Get() {
    static Registerer* const registry = new Registerer();
    return *registry;
  }

  // Adds {creator, filename} under a new name and returns true. The same name from the
  // same file changes nothing and returns false (`creator` is destroyed); from another
  // file it stops the process.
  bool RegisterObject(const std::string& name, const std::string& filename,
                      std::unique_ptr<Creator> creator) {
    ObjectEntry entry{std::move(creator), filename};
    const auto p = objects().insert(name, std::move(entry));
    if (p.second) return true;
    CHECK_EQ(p.first->second.filename, filename)
        << ": Object " << name << " is defined in different files. Please fix the name conflict.";
    return false;
  }

  // An empty alias is ignored; an alias may come before the object it names.
  void RegisterAlias(const std::string& alias, const std::string& name,
                     const std::string& filename) {
    if (alias.empty()) return;
    AliasEntry entry(name, filename);
    const auto p = aliases().insert(alias, std::move(entry));
    if (p.second) return;
    CHECK_EQ(p.first->second.second, filename)
        << ": Alias " << alias << " is defined in two different files. . Please fix the alias conflict.";
    CHECK_EQ(p.first->second.first, name)
        << ": Alias " << alias << " was defined for two different names . Please fix the alias conflict.";
  }

  bool HasAlias(absl::string_view alias) const { return aliases().find(alias) != aliases().end(); }
  bool HasObject(absl::string_view name) const { return objects().find(name) != objects().end(); }

  // The class name of a registered alias; an unknown alias stops the process.
  const std::string& GetAliasTarget(absl::string_view alias) const {
    const AliasMap& aliases_ = aliases();
    const auto item = aliases_.find(alias);
    CHECK(item != aliases_.end())
        << ": Alias " << alias
        << " hasn't been defined; maybe you forgot to link the library containing this class, "
           "or BUILD rule of the library is missing";
    return item->second.first;
  }

  // The creator of a registered name (owned by the registry); an unknown name stops the
  // process.
  Creator* GetCreator(absl::string_view name) const {
    const ObjectMap& objects_ = objects();
    const auto item = objects_.find(name);
    CHECK(item != objects_.end())
        << ": Object \"" << name << "\""
        << " hasn't been defined; maybe you forgot to link the library containing this class, "
        << "or BUILD rule of the library is missing \"alwayslink = 1\"? This could also occur "
           "as the result of the job being killed by Dravok (especially if the error was "
           "sporadic).";
    return item->second.creator.get();
  }

  // The file that registered a name, or "" (tests and diagnostics).
  std::string ObjectFilename(absl::string_view name) const {
    const auto item = objects().find(name);
    return item == objects().end() ? std::string() : item->second.filename;
  }

 private:
  Registerer() = default;

  ObjectMap& objects() const {
    absl::call_once(objects_once_, [this] {
      objects_map_ = new ObjectMap();  // never freed, like the registry
      registerer_internal::LinkObjectRegistry(objects_map_);
    });
    return *objects_map_;
  }
  AliasMap& aliases() const {
    absl::call_once(aliases_once_, [this] { aliases_map_ = new AliasMap(); });
    return *aliases_map_;
  }

  mutable absl::once_flag objects_once_;
  mutable absl::once_flag aliases_once_;
  mutable ObjectMap* objects_map_ = nullptr;
  mutable AliasMap* aliases_map_ = nullptr;
};

// A static object per registration. Neither erases its entry when destroyed at exit.
template <typename Base, typename Creator>
class ObjectRegistration {
 public:
  ObjectRegistration(const std::string& name, const std::string& filename,
                     std::unique_ptr<Creator> creator)
      : name_(name) {
    Registerer<Base, Creator>::Get().RegisterObject(name, filename, std::move(creator));
  }
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
};

template <typename Base, typename Creator>
class AliasRegistration {
 public:
  AliasRegistration(const std::string& alias, const std::string& name,
                    const std::string& filename)
      : alias_(alias), name_(name) {
    Registerer<Base, Creator>::Get().RegisterAlias(alias, name, filename);
  }

 private:
  const std::string alias_;
  const std::string name_;
};

}  // namespace util_registration

#endif  // ACTIONS_BUILDER_UTIL_REGISTRATION_REGISTERER_H_
