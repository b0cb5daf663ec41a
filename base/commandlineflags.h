// Process-wide typed settings ("flags") and the registry that knows flags by name.
//
// A flag has a default, a current value, an optional validator and an optional change
// callback. Code defines one with BASE_DEFINE_bool/int32/int64/uint64/double/string and
// reads it with FLAGS_name.Get(); in these builds flag names and help texts are compiled
// empty and ordinary flags are not entered into the registry, so nothing parses a command
// line and by-name operations find only what was registered explicitly (retired flags,
// and records that a caller registers with FlagRegistry::RegisterFlag).
//
// Thread-safe. Reading a bool, integer or double flag after its first use is one atomic
// load. Lock order: registry mutex, then a flag's data lock, then (with the data lock
// released) its callback lock. Change callbacks run with no registry or data lock held.
#ifndef BASE_COMMANDLINEFLAGS_H_
#define BASE_COMMANDLINEFLAGS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"

namespace base_flags {

// The operations of one value type. `value` and `other` are type-erased values of it.
enum class FlagOp : int {
  kCreate = 0,  // returns a new value holding the type's zero
  kDelete = 1,  // deletes `value`
  kClone = 2,   // returns a new copy of `value`
  kAssign = 3,  // copies `value` into `other`
  kSize = 4,    // returns the size of the value in bytes, cast to a pointer
  kParse = 5,   // parses the std::string at `other` into `value`; returns `value` or null
  kFormat = 6,  // writes the text of `value` into the std::string at `other`
};
using FlagValueOps = void* (*)(FlagOp op, void* value, void* other);

void* BoolFlagOps(FlagOp op, void* value, void* other);
void* Int32FlagOps(FlagOp op, void* value, void* other);
void* Int64FlagOps(FlagOp op, void* value, void* other);
void* Uint64FlagOps(FlagOp op, void* value, void* other);
void* DoubleFlagOps(FlagOp op, void* value, void* other);
void* StringFlagOps(FlagOp op, void* value, void* other);

// Validators, by the type of the value they check.
using BoolValidator = bool (*)(const char* name, bool value);
using Int32Validator = bool (*)(const char* name, int32_t value);
using Int64Validator = bool (*)(const char* name, int64_t value);
using Uint64Validator = bool (*)(const char* name, uint64_t value);
using DoubleValidator = bool (*)(const char* name, double value);
using StringValidator = bool (*)(const char* name, const std::string& value);
// A validator of any of the types above; called through the type of the flag.
using AnyValidator = void (*)();

using FlagChangeCallback = void (*)();
using FlagDefaultInitializer = void (*)(void* value);

// The value mirror's initial pattern: both halves 0xabababab, "not initialised yet".
constexpr uint64_t kFlagMirrorUninitialized = 0xababababababababull;

// The help text every flag carries in these builds.
extern const char kFlagHelpPlaceholder[];

// One defined flag. Ordinary flags are static objects; retired ones live on the heap.
// Flags are never destroyed: other threads may read them until the process ends.
// All state below the constructor arguments is guarded by the flag's data lock, except
// the mirror (atomic) and the callback (set before use).
struct FlagObject {
  // Constant-initialised, so a flag is usable from any other static initializer.
  constexpr FlagObject(const char* name, const char* help, const char* file,
                       const char* type_name, FlagValueOps ops,
                       FlagDefaultInitializer default_initializer)
      : name(name),
        help(help),
        file(file),
        type_name(type_name),
        value_ops(ops),
        default_initializer(default_initializer) {}
  FlagObject(const FlagObject&) = delete;
  FlagObject& operator=(const FlagObject&) = delete;

  struct Locks {
    absl::Mutex data;
    absl::Mutex callback;
  };

  const char* name;
  const char* help;
  const char* file;
  const char* type_name;
  FlagValueOps value_ops;
  FlagDefaultInitializer default_initializer;
  bool retired = false;
  bool initialized = false;
  bool modified = false;
  AnyValidator validator = nullptr;
  FlagChangeCallback change_callback = nullptr;
  void* default_value = nullptr;
  void* current_value = nullptr;
  uint32_t change_count = 0;
  std::atomic<uint64_t> mirror{kFlagMirrorUninitialized};
  std::atomic<Locks*> locks{nullptr};
};

// Creates the flag's locks and values on first use; returns the locks.
FlagObject::Locks* InitializeFlag(FlagObject* flag);

// The current value under the data lock, copied.
template <typename T>
T ReadFlagValue(FlagObject* flag) {
  FlagObject::Locks* locks = InitializeFlag(flag);
  absl::MutexLock lock(&locks->data);
  return *static_cast<const T*>(flag->current_value);
}
bool ReadBoolFlag(FlagObject* flag);
std::string ReadStringFlag(FlagObject* flag);

// Sets the current value directly (no parsing, no validator), marks the flag modified and
// runs its change callback.
void AssignFlagValue(FlagObject* flag, const void* value);

// Decodes the mirror into a value of type T.
template <typename T>
T DecodeMirror(uint64_t word);
template <>
inline bool DecodeMirror<bool>(uint64_t word) {
  return static_cast<uint32_t>(word) != 0;
}
template <>
inline int32_t DecodeMirror<int32_t>(uint64_t word) {
  return static_cast<int32_t>(static_cast<uint32_t>(word));
}
template <>
inline int64_t DecodeMirror<int64_t>(uint64_t word) {
  return static_cast<int64_t>(word);
}
template <>
inline uint64_t DecodeMirror<uint64_t>(uint64_t word) {
  return word;
}
template <>
inline double DecodeMirror<double>(uint64_t word) {
  double value;
  static_assert(sizeof(value) == sizeof(word), "double must be 64 bits");
  __builtin_memcpy(&value, &word, sizeof(value));
  return value;
}

template <typename T>
struct FlagTraits;
template <>
struct FlagTraits<bool> {
  static constexpr FlagValueOps kOps = &BoolFlagOps;
  static constexpr bool kMirrored = true;
};
template <>
struct FlagTraits<int32_t> {
  static constexpr FlagValueOps kOps = &Int32FlagOps;
  static constexpr bool kMirrored = true;
};
template <>
struct FlagTraits<int64_t> {
  static constexpr FlagValueOps kOps = &Int64FlagOps;
  static constexpr bool kMirrored = true;
};
template <>
struct FlagTraits<uint64_t> {
  static constexpr FlagValueOps kOps = &Uint64FlagOps;
  static constexpr bool kMirrored = true;
};
template <>
struct FlagTraits<double> {
  static constexpr FlagValueOps kOps = &DoubleFlagOps;
  static constexpr bool kMirrored = true;
};
template <>
struct FlagTraits<std::string> {
  static constexpr FlagValueOps kOps = &StringFlagOps;
  static constexpr bool kMirrored = false;
};

// The typed face of one ordinary flag: what BASE_DEFINE_* defines as FLAGS_<name>.
template <typename T>
class Flag {
 public:
  constexpr Flag(const char* name, const char* help, const char* file, const char* type_name,
                 FlagDefaultInitializer default_initializer)
      : object_(name, help, file, type_name, FlagTraits<T>::kOps, default_initializer) {}

  T Get() const {
    if constexpr (FlagTraits<T>::kMirrored) {
      const uint64_t word = object_.mirror.load(std::memory_order_acquire);
      if (word != kFlagMirrorUninitialized) return DecodeMirror<T>(word);
    }
    return ReadFlagValue<T>(&object_);
  }

  void Set(const T& value) { AssignFlagValue(&object_, &value); }

  FlagObject* object() const { return &object_; }

 private:
  mutable FlagObject object_;
};

// The process's flag registry: flags by name (ordered byte-wise) and by the address of
// their current value (163 buckets), under one mutex.
class FlagRegistry {
 public:
  static constexpr size_t kAddressBuckets = 163;

  // Enters a record by name and, when asked, by the address of its current value.
  // Conflicting definitions write an error to standard error and exit with status 1;
  // a second retired record of the same name and type is deleted (ownership passes here).
  void RegisterFlag(FlagObject* flag, bool index_by_address);

  // The record of that name or null; a retired record is returned after writing
  // "ERROR: accessing retired flag '<name>'" to standard error. Caller holds mutex().
  FlagObject* FindFlagLocked(const std::string& name);

  // The record whose current value lives at `address`, or null. Caller holds mutex().
  FlagObject* FindFlagByAddressLocked(const void* address);

  absl::Mutex* mutex() { return &mutex_; }

 private:
  absl::Mutex mutex_;
  std::map<std::string, FlagObject*> by_name_;
  std::vector<FlagObject*> by_address_[kAddressBuckets];
};

// The registry, created once.
FlagRegistry* GetFlagRegistry();

// Builds a retired record (file "RETIRED") and registers it by name only.
void RegisterRetiredFlag(FlagValueOps ops, const char* name, const char* type_name);
void RegisterRetiredBoolFlag(const char* name);

// Attaches a validator to the registered flag whose current value lives at `address`
// (a null validator detaches). Logs a WARNING and fails when no registered flag lives
// there, or when a different validator is already attached.
bool RegisterValidateFunction(const bool* address, BoolValidator validator);
bool RegisterValidateFunction(const int32_t* address, Int32Validator validator);
bool RegisterValidateFunction(const int64_t* address, Int64Validator validator);
bool RegisterValidateFunction(const uint64_t* address, Uint64Validator validator);
bool RegisterValidateFunction(const double* address, DoubleValidator validator);
bool RegisterValidateFunction(const std::string* address, StringValidator validator);
template <typename T, typename V>
bool RegisterFlagValidator(const T* address, V validator) {
  return RegisterValidateFunction(address, validator);
}

// The address of the current value of a flag (created on first use), for validators.
const void* FlagValueAddress(FlagObject* flag);

// Sets a registered flag's change callback.
void SetFlagChangeCallback(FlagObject* flag, FlagChangeCallback callback);

enum FlagSettingMode : int {
  SET_FLAGS_VALUE = 0,     // set the value
  SET_FLAG_IF_DEFAULT = 1, // set the value only if the flag was not modified
  SET_FLAGS_DEFAULT = 2,   // set the default, and the value when it was not modified
};

// Sets a registered flag by name. Returns a result text ("<name> set to <value>\n", plus
// what "flagfile", "fromenv" and "tryfromenv" processing adds), or the empty text on
// failure, after writing the error to standard error.
std::string SetFlagByName(const char* name, const char* value, FlagSettingMode mode);

// The value parsers (white space around the text is trimmed first, except for strings and
// except for bools in the file-sync build).
bool ParseBoolFlag(const std::string& text, bool* value);
bool ParseInt32Flag(const std::string& text, int32_t* value);
bool ParseInt64Flag(const std::string& text, int64_t* value);
bool ParseUint64Flag(const std::string& text, uint64_t* value);
bool ParseDoubleFlag(const std::string& text, double* value);

// The program's invocation name ("UNKNOWN" unless the embedding application sets it) and
// its part after the last '/'.
const char* ProgramInvocationName();
const char* ProgramInvocationShortName();
void SetProgramInvocationName(const char* name);

// Ends the process with `status`.
[[noreturn]] void FlagsExit(int status);

}  // namespace base_flags

// Defines FLAGS_<name> in the current namespace. Names and help texts are compiled empty.
#define BASE_DEFINE_FLAG_(type, name, default_value, help)                                  \
  ::base_flags::Flag<type> FLAGS_##name("", ::base_flags::kFlagHelpPlaceholder, "", "",     \
                                        [](void* value) {                                   \
                                          *static_cast<type*>(value) = (default_value);     \
                                        })

#define BASE_DEFINE_bool(name, default_value, help) \
  BASE_DEFINE_FLAG_(bool, name, default_value, help)
#define BASE_DEFINE_int32(name, default_value, help) \
  BASE_DEFINE_FLAG_(int32_t, name, default_value, help)
#define BASE_DEFINE_int64(name, default_value, help) \
  BASE_DEFINE_FLAG_(int64_t, name, default_value, help)
#define BASE_DEFINE_uint64(name, default_value, help) \
  BASE_DEFINE_FLAG_(uint64_t, name, default_value, help)
#define BASE_DEFINE_double(name, default_value, help) \
  BASE_DEFINE_FLAG_(double, name, default_value, help)
#define BASE_DEFINE_string(name, default_value, help) \
  BASE_DEFINE_FLAG_(std::string, name, default_value, help)

#define BASE_DECLARE_bool(name) extern ::base_flags::Flag<bool> FLAGS_##name
#define BASE_DECLARE_int32(name) extern ::base_flags::Flag<int32_t> FLAGS_##name
#define BASE_DECLARE_int64(name) extern ::base_flags::Flag<int64_t> FLAGS_##name
#define BASE_DECLARE_uint64(name) extern ::base_flags::Flag<uint64_t> FLAGS_##name
#define BASE_DECLARE_double(name) extern ::base_flags::Flag<double> FLAGS_##name
#define BASE_DECLARE_string(name) extern ::base_flags::Flag<std::string> FLAGS_##name

#endif  // BASE_COMMANDLINEFLAGS_H_
