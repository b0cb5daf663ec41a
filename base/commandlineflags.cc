/*
 * Stores typed command-line flags in one process-wide registry and sets them by name from text,
 * from flag files or from the environment. Text passes through the flag's type-erased operation
 * function, then its validator, and is then assigned to the current or default value. Flags of
 * type bool, int32, int64, uint64 and double also publish their value to an atomic mirror word,
 * which lets a reader skip the lock. Locks nest as registry mutex first, then a flag's data lock.
 * Change callbacks run after both are released, so setting by name queues them in a pending list.
 */
#include "base/commandlineflags.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "absl/base/const_init.h"
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "base/logging.h"

namespace base_flags {

const char kFlagHelpPlaceholder[] = "\001\002\003\004 (unknown) \004\003\002\001";

namespace {

// Error and result texts are cut at 254 characters.
constexpr size_t kMessageBufferSize = 255;

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments (from the 2nd) against the format string (the 1st).
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatMessage(const char* format, ...) {
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  // vsnprintf ends the text with a null within the given size, so a longer message loses its tail
  // but never overruns the buffer.
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Writes a fatal registration or flag-list error and exits with status 1.
[[noreturn]] void ReportAndExit(const std::string& message) {
  fputs(message.c_str(), stderr);
  fflush(stderr);
  FlagsExit(1);
}

// Guards the creation of every flag's locks.
absl::Mutex lock_creation_mutex(absl::kConstInit);

std::string StripWhitespace(const std::string& text) {
  return std::string(absl::StripAsciiWhitespace(text));
}

// Implements every flag operation for one type behind untyped pointers. The meaning of the
// arguments depends on op: kAssign copies from value into other, kParse reads the string in other
// and writes value, and kFormat writes the string in other. Create and clone return heap objects
// that must be freed through kDelete with the same type.
template <typename T>
void* ScalarOps(FlagOp op, void* value, void* other, bool (*parse)(const std::string&, T*),
                void (*format)(const T&, std::string*)) {
  switch (op) {
    case FlagOp::kCreate:
      // The parentheses value-initialise T, so numbers start at 0 and bool at false instead of
      // holding garbage.
      return new T();
    case FlagOp::kDelete:
      delete static_cast<T*>(value);
      return nullptr;
    case FlagOp::kClone:
      return new T(*static_cast<const T*>(value));
    case FlagOp::kAssign:
      *static_cast<T*>(other) = *static_cast<const T*>(value);
      return other;
    case FlagOp::kSize:
      // The size travels inside the returned pointer, which must be converted back to an integer
      // and never dereferenced.
      return reinterpret_cast<void*>(static_cast<uintptr_t>(sizeof(T)));
    case FlagOp::kParse:
      // Success is any non-null result, so value itself serves as the "parsed" answer.
      return parse(*static_cast<const std::string*>(other), static_cast<T*>(value)) ? value
                                                                                     : nullptr;
    case FlagOp::kFormat:
      format(*static_cast<const T*>(value), static_cast<std::string*>(other));
      return other;
  }
  return nullptr;
}

void FormatBool(const bool& value, std::string* out) { *out = value ? "true" : "false"; }
template <typename T>
void FormatInteger(const T& value, std::string* out) {
  *out = std::to_string(value);
}
void FormatDouble(const double& value, std::string* out) {
  char buffer[64];
  // 17 significant digits are enough for any double to survive a round trip through text, at the
  // price of output such as 0.10000000000000001 for 0.1.
  snprintf(buffer, sizeof(buffer), "%.17g", value);
  *out = buffer;
}
bool ParseString(const std::string& text, std::string* value) {
  *value = text;
  return true;
}
void FormatString(const std::string& value, std::string* out) { *out = value; }

std::string FormatValue(const FlagObject* flag, void* value) {
  std::string text;
  flag->value_ops(FlagOp::kFormat, value, &text);
  return text;
}

// Stores the current value into the mirror (bool and int32 in the low word).
void PublishMirror(FlagObject* flag) {
  uint64_t word;
  const void* value = flag->current_value;
  // The address of the operation function identifies the flag's type; there is no separate type
  // tag.
  if (flag->value_ops == &BoolFlagOps) {
    word = *static_cast<const bool*>(value) ? 1 : 0;
  } else if (flag->value_ops == &Int32FlagOps) {
    // Going through uint32_t stops sign extension: -1 becomes 0x00000000FFFFFFFF, with the upper
    // half zero.
    word = static_cast<uint32_t>(*static_cast<const int32_t*>(value));
  } else if (flag->value_ops == &Int64FlagOps) {
    word = static_cast<uint64_t>(*static_cast<const int64_t*>(value));
  } else if (flag->value_ops == &Uint64FlagOps) {
    word = *static_cast<const uint64_t*>(value);
  } else if (flag->value_ops == &DoubleFlagOps) {
    // Copies the bit pattern, not the numeric value, and avoids reading a double through an
    // integer pointer.
    memcpy(&word, value, sizeof(word));
  } else {
    // Strings and custom types do not fit the scheme, so their mirror is left untouched and
    // readers must take the locked path.
    return;
  }
  // The weak exchange may fail spuriously or because the word changed; each failure reloads old,
  // and the loop ends once word is stored. Release order pairs with the acquire load in
  // ReadBoolFlag.
  uint64_t old = flag->mirror.load(std::memory_order_relaxed);
  while (!flag->mirror.compare_exchange_weak(old, word, std::memory_order_release,
                                             std::memory_order_relaxed)) {
  }
}

// Runs the change callback with no data lock held, serialised by the callback lock.
void RunChangeCallback(FlagObject* flag) {
  if (flag->change_callback == nullptr) return;
  // Callers have already been through InitializeFlag, so the locks exist by now.
  FlagObject::Locks* locks = flag->locks.load(std::memory_order_acquire);
  // absl::Mutex is not reentrant, so a callback must not set its own flag: that would lead back
  // here and wait on a lock this thread already holds.
  absl::MutexLock lock(&locks->callback);
  flag->change_callback();
}

// Validators are called through the type of the flag. Caller holds the data lock.
bool ValidateFlagValue(const FlagObject* flag, const void* value) {
  // No validator means every value that parses is accepted.
  if (flag->validator == nullptr) return true;
  const FlagValueOps ops = flag->value_ops;
  if (ops == &BoolFlagOps) {
    // The validator is stored as a generic function pointer and must be cast back to its exact
    // type before the call, since calling through another function type is undefined. It runs
    // under the data lock, so it must not take a locked path to the same flag.
    return reinterpret_cast<BoolValidator>(flag->validator)(flag->name,
                                                            *static_cast<const bool*>(value));
  }
  if (ops == &Int32FlagOps) {
    return reinterpret_cast<Int32Validator>(flag->validator)(
        flag->name, *static_cast<const int32_t*>(value));
  }
  if (ops == &Int64FlagOps) {
    return reinterpret_cast<Int64Validator>(flag->validator)(
        flag->name, *static_cast<const int64_t*>(value));
  }
  if (ops == &Uint64FlagOps) {
    return reinterpret_cast<Uint64Validator>(flag->validator)(
        flag->name, *static_cast<const uint64_t*>(value));
  }
  if (ops == &DoubleFlagOps) {
    return reinterpret_cast<DoubleValidator>(flag->validator)(
        flag->name, *static_cast<const double*>(value));
  }
  if (ops == &StringFlagOps) {
    return reinterpret_cast<StringValidator>(flag->validator)(
        flag->name, *static_cast<const std::string*>(value));
  }
  // Reached only when a validator is set on a flag whose operations are none of the six built-in
  // ones. Returning false makes each new value for such a flag fail validation.
  LOG(ERROR) << "Flag '" << flag->name << "' of encapsulated type "
             << "should not have a validator";
  return false;
}

// Parses `text` into a clone of the current value, validates it and assigns it to
// `destination`; appends the result or error text to *message. Caller holds the data lock.
bool ParseAndValidateLocked(FlagObject* flag, void* destination, const std::string& text,
                            std::string* message) {
  // Work happens on a copy, so text that fails to parse or validate leaves both the current and
  // the default value as they were.
  void* clone = flag->value_ops(FlagOp::kClone, flag->current_value, nullptr);
  // The operation function takes non-const pointers, so it gets a private copy of the text.
  std::string input = text;
  bool ok = false;
  if (flag->value_ops(FlagOp::kParse, clone, &input) == nullptr) {
    *message += FormatMessage("%sillegal value '%s' specified for %s flag '%s'%s%s\n",
                              "ERROR: ", text.c_str(), flag->type_name, flag->name, "", "");
  } else if (!ValidateFlagValue(flag, clone)) {
    *message += FormatMessage("%sfailed validation of new value '%s' for flag '%s'\n",
                              "ERROR: ", FormatValue(flag, clone).c_str(), flag->name);
  } else {
    // Counts accepted values only, for changes of the default as well as of the current value.
    ++flag->change_count;
    flag->value_ops(FlagOp::kAssign, clone, destination);
    *message += FormatMessage("%s set to %s\n", flag->name,
                              FormatValue(flag, destination).c_str());
    ok = true;
  }
  // Runs on success too, because kAssign copied the clone's value and did not take over the
  // object.
  flag->value_ops(FlagOp::kDelete, clone, nullptr);
  return ok;
}

// Flags whose change callbacks are due once the registry mutex is released.
using PendingCallbacks = std::vector<FlagObject*>;

// Applies a value in one of the three modes. Caller holds the registry mutex; the flag's
// data lock is taken here. Returns the result text; on failure it is empty and the error
// text is in *error.
std::string ApplyFlagValue(FlagObject* flag, const std::string& value, FlagSettingMode mode,
                           std::string* error, PendingCallbacks* pending) {
  // Must come before the data lock is taken, because InitializeFlag locks and releases that same
  // mutex itself.
  FlagObject::Locks* locks = InitializeFlag(flag);
  std::string result;
  std::string message;
  bool changed = false;
  {
    absl::MutexLock lock(&locks->data);
    // A value written straight through the address from FlagValueAddress does not set modified.
    // Comparing the two values as text detects such a write, so SET_FLAG_IF_DEFAULT will not
    // overwrite it. Flags with a default initializer skip this test.
    if (flag->default_initializer == nullptr && !flag->modified &&
        FormatValue(flag, flag->current_value) != FormatValue(flag, flag->default_value)) {
      flag->modified = true;
    }
    switch (mode) {
      case SET_FLAG_IF_DEFAULT:
        // An already modified flag keeps its value, yet the result is non-empty, so the caller
        // sees success and not an error.
        if (flag->modified) {
          result = FormatMessage("%s set to %s", flag->name,
                                 FormatValue(flag, flag->current_value).c_str());
          break;
        }
        [[fallthrough]];
      case SET_FLAGS_VALUE:
        if (ParseAndValidateLocked(flag, flag->current_value, value, &message)) {
          flag->modified = true;
          PublishMirror(flag);
          changed = true;
          result = message;
        }
        break;
      case SET_FLAGS_DEFAULT:
        if (ParseAndValidateLocked(flag, flag->default_value, value, &message)) {
          // The current value follows the default only while nobody has set it. With default and
          // current both 1, a new default of 5 makes both 5; if current was set to 3 earlier, only
          // the default becomes 5.
          if (!flag->modified) {
            flag->value_ops(FlagOp::kAssign, flag->default_value, flag->current_value);
            PublishMirror(flag);
            changed = true;
          }
          result = message;
        }
        break;
    }
  }
  // Successful paths always produce text, so an empty result means parsing or validation failed
  // and message holds the reason.
  if (result.empty()) *error = message;
  // Only queued here, since the caller still holds the registry mutex. A flag set twice in one
  // request is queued twice, and both callbacks then see the final value.
  if (changed && flag->change_callback != nullptr) pending->push_back(flag);
  return result;
}

// Declared early because the calls are mutually recursive: setting "flagfile" applies a file whose
// lines come back through SetFlagByNameLocked, and those may name further lists.
std::string ProcessFlagValueLists(const char* name, const std::string& value,
                                  FlagSettingMode mode, PendingCallbacks* pending);

std::string SetFlagByNameLocked(FlagRegistry* registry, const char* name,
                                const std::string& value, FlagSettingMode mode,
                                std::string* error, PendingCallbacks* pending) {
  FlagObject* flag = registry->FindFlagLocked(name);
  // Unknown and retired flags give an empty result and leave *error untouched, so callers that
  // want a message for them must print their own.
  if (flag == nullptr || flag->retired) return std::string();
  std::string result = ApplyFlagValue(flag, value, mode, error, pending);
  // The list is expanded only after the flag itself accepted the value. Text from the nested flags
  // is appended to the same result.
  if (!result.empty()) result += ProcessFlagValueLists(name, value, mode, pending);
  return result;
}

// Splits a flag list at ','; empty entries and entries starting with '-' are fatal.
std::vector<std::string> ParseFlagList(const std::string& value) {
  std::vector<std::string> entries;
  // An empty value is a valid empty list, unlike an empty entry between commas.
  if (value.empty()) return entries;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string entry =
        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A trailing comma counts as an empty entry: for "a," the second pass starts at the end of the
    // string, extracts nothing and exits the process.
    if (entry.empty()) ReportAndExit("ERROR: empty flaglist entry\n");
    if (entry[0] == '-') {
      ReportAndExit(FormatMessage("ERROR: flag \"%*s\" begins with '-'\n",
                                  static_cast<int>(entry.size()), entry.c_str()));
    }
    entries.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

// Splits "name=value" at the first '='.
void SplitFlagArgument(const std::string& argument, std::string* name, std::string* value,
                       bool* has_value) {
  // Later '=' signs belong to the value: "opt=a=b" gives name "opt" and value "a=b". "opt=" has a
  // value, the empty one, whereas "opt" has none.
  const size_t equals = argument.find('=');
  *has_value = equals != std::string::npos;
  *name = argument.substr(0, equals);
  *value = *has_value ? argument.substr(equals + 1) : std::string();
}

// Wildcards in program-name filters are not supported.
bool MatchPath(const std::string& /*pattern*/, const char* /*path*/) {
  LOG(INFO) << "MatchPath called when not supported";
  return false;
}

bool ProgramNameMatches(const std::string& name) {
  // Accepts an exact match with either the full invocation name or the part after its last slash.
  if (name == ProgramInvocationName() || name == ProgramInvocationShortName()) return true;
  // Both results are dropped because MatchPath always returns false; the calls only log.
  MatchPath(name, ProgramInvocationName());
  MatchPath(name, ProgramInvocationShortName());
  return false;
}

// Applies the lines of one flag file. Caller holds the registry mutex.
std::string ProcessFlagFileContents(FlagRegistry* registry, const std::string& contents,
                                    const std::string& file_name, FlagSettingMode mode,
                                    PendingCallbacks* pending) {
  std::string result;
  // Flags above the first program-name line apply to every program.
  bool active = true;
  bool in_filter_run = false;
  size_t pos = 0;
  // The bound is inclusive so that a last line without a newline is still handled. For such a line
  // newline is set to the size, pos becomes size + 1 and the loop ends; empty contents take one
  // harmless pass.
  while (pos <= contents.size()) {
    size_t newline = contents.find('\n', pos);
    if (newline == std::string::npos) newline = contents.size();
    std::string line = contents.substr(pos, newline - pos);
    pos = newline + 1;
    const size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    // Comments and blank lines are skipped before in_filter_run is touched, so they do not split a
    // run of program names.
    if (line[0] == '#') continue;
    if (line[0] == '-') {
      in_filter_run = false;
      if (!active) continue;
      // One or two leading dashes mean the same. The size test keeps a line holding a single '-'
      // from being read past its end.
      size_t skip = line.size() > 1 && line[1] == '-' ? 2 : 1;
      std::string name, value;
      bool has_value;
      SplitFlagArgument(line.substr(skip), &name, &value, &has_value);
      // Only a bare name is trimmed; text after '=' goes to the parser unchanged, including
      // trailing blanks or a carriage return.
      if (!has_value) {
        // Trailing white space ends a bare flag name.
        const size_t end = name.find_last_not_of(" \t\r\f\v");
        name.erase(end == std::string::npos ? 0 : end + 1);
      }
      FlagObject* flag = registry->FindFlagLocked(name);
      // The "no" prefix is tried only when the full name is unknown, so a flag whose own name
      // begins with "no" wins. "--noverbose" becomes verbose with value "0", and this also
      // replaces any value given after '='.
      if (flag == nullptr && name.size() > 2 && name.compare(0, 2, "no") == 0) {
        FlagObject* negated = registry->FindFlagLocked(name.substr(2));
        if (negated != nullptr && negated->value_ops == &BoolFlagOps) {
          flag = negated;
          name = name.substr(2);
          value = "0";
          has_value = true;
        }
      }
      if (flag == nullptr || flag->retired) {
        fprintf(stderr, "%s",
                FormatMessage("ERROR: flag '%s' specified in %s does not exist\n",
                              name.c_str(), file_name.c_str())
                    .c_str());
        // A bad line is reported and skipped; the lines after it still apply.
        continue;
      }
      if (!has_value) {
        // A bare name means true for a bool flag. For other types there is no value to parse, and
        // the line is passed over without a message.
        if (flag->value_ops != &BoolFlagOps) continue;
        value = "1";
      }
      // Fresh for each line, so an earlier failure is not printed again.
      std::string error;
      result += SetFlagByNameLocked(registry, name.c_str(), value, mode, &error, pending);
      if (!error.empty()) fputs(error.c_str(), stderr);
      continue;
    }
    // A program-name filter line; a run of them decides whether the next flags apply.
    if (!in_filter_run) active = false;
    in_filter_run = true;
    size_t start = 0;
    while (start < line.size()) {
      const size_t blank = line.find_first_of(" \t\r\f\v", start);
      const std::string program =
          line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
      if (!program.empty() && ProgramNameMatches(program)) active = true;
      if (blank == std::string::npos) break;
      start = line.find_first_not_of(" \t\r\f\v", blank);
      if (start == std::string::npos) break;
    }
  }
  return result;
}

// Files are applied in list order while the registry mutex is held, so under SET_FLAGS_VALUE a
// later file overrides an earlier one. A file that cannot be opened or read ends the process with
// status 1.
std::string ProcessFlagFileList(FlagRegistry* registry, const std::string& value,
                                FlagSettingMode mode, PendingCallbacks* pending) {
  std::string result;
  for (const std::string& file_name : ParseFlagList(value)) {
    FILE* file = fopen(file_name.c_str(), "r");
    if (file == nullptr) {
      perror(file_name.c_str());
      FlagsExit(1);
    }
    std::string contents;
    char block[8092];
    while (true) {
      const size_t got = fread(block, 1, sizeof(block), file);
      contents.append(block, got);
      // A short read means either end of file or an error, and only ferror tells them apart.
      if (got < sizeof(block)) {
        if (ferror(file)) {
          perror(file_name.c_str());
          FlagsExit(1);
        }
        break;
      }
    }
    fclose(file);
    result += ProcessFlagFileContents(registry, contents, file_name, mode, pending);
  }
  return result;
}

// Looks up each listed flag in the environment under "FLAGS_" plus its name, so "port" reads
// FLAGS_port. With errors_are_fatal a missing variable is reported on stderr; without it the name
// is passed over silently.
std::string ProcessEnvironmentFlags(FlagRegistry* registry, const std::string& value,
                                    FlagSettingMode mode, bool errors_are_fatal,
                                    PendingCallbacks* pending) {
  std::string result;
  for (const std::string& name : ParseFlagList(value)) {
    FlagObject* flag = registry->FindFlagLocked(name);
    if (flag == nullptr) {
      fputs(FormatMessage("%sunknown command line flag '%s' (via --fromenv or --tryfromenv)\n",
                          "ERROR: ", name.c_str())
                .c_str(),
            stderr);
      continue;
    }
    const std::string variable = "FLAGS_" + name;
    const char* env = getenv(variable.c_str());
    if (env == nullptr) {
      if (errors_are_fatal) {
        fputs(("ERROR: " + variable + " not found in environment\n").c_str(), stderr);
      }
      continue;
    }
    if (strcmp(env, "fromenv") == 0 || strcmp(env, "tryfromenv") == 0) {
      fputs(FormatMessage("%sinfinite recursion on environment flag '%s'\n", "ERROR: ",
                          name.c_str())
                .c_str(),
            stderr);
      continue;
    }
    std::string error;
    result += SetFlagByNameLocked(registry, name.c_str(), env, mode, &error, pending);
    if (!error.empty()) fputs(error.c_str(), stderr);
  }
  return result;
}

std::string ProcessFlagValueLists(const char* name, const std::string& value,
                                  FlagSettingMode mode, PendingCallbacks* pending) {
  FlagRegistry* registry = GetFlagRegistry();
  if (strcmp(name, "flagfile") == 0) {
    return ProcessFlagFileList(registry, value, mode, pending);
  }
  if (strcmp(name, "fromenv") == 0) {
    return ProcessEnvironmentFlags(registry, value, mode, true, pending);
  }
  if (strcmp(name, "tryfromenv") == 0) {
    return ProcessEnvironmentFlags(registry, value, mode, false, pending);
  }
  return std::string();
}

// Returns true if the validator is now in place. Registering the same one again succeeds, null
// removes it, and a different one is refused until the old one is removed. The flag's present
// value is not checked against the new validator.
bool RegisterValidator(const void* address, AnyValidator validator) {
  FlagRegistry* registry = GetFlagRegistry();
  absl::MutexLock lock(registry->mutex());
  FlagObject* flag = registry->FindFlagByAddressLocked(address);
  if (flag == nullptr) {
    LOG(WARNING) << "Ignoring RegisterValidateFunction() for flag pointer " << address
                 << ": no flag found at that address";
    return false;
  }
  if (flag->validator == validator) return true;
  if (flag->validator != nullptr && validator != nullptr) {
    LOG(WARNING) << "Ignoring RegisterValidateFunction() for flag '" << flag->name
                 << "': validate-fn already registered";
    return false;
  }
  // Validators are read under the data lock, so storing one needs that lock as well as the
  // registry mutex.
  FlagObject::Locks* locks = InitializeFlag(flag);
  absl::MutexLock data_lock(&locks->data);
  flag->validator = validator;
  return true;
}

std::string& InvocationName() {
  // Allocated once and never freed, so the name stays usable while static objects are being
  // destroyed at exit.
  static std::string* name = new std::string("UNKNOWN");
  return *name;
}

}  // namespace

// This function and the five below do double duty: they perform the operations, and their
// addresses are what PublishMirror, ValidateFlagValue and RegisterFlag compare to tell types
// apart.
void* BoolFlagOps(FlagOp op, void* value, void* other) {
  return ScalarOps<bool>(op, value, other, &ParseBoolFlag, &FormatBool);
}
void* Int32FlagOps(FlagOp op, void* value, void* other) {
  return ScalarOps<int32_t>(op, value, other, &ParseInt32Flag, &FormatInteger<int32_t>);
}
void* Int64FlagOps(FlagOp op, void* value, void* other) {
  return ScalarOps<int64_t>(op, value, other, &ParseInt64Flag, &FormatInteger<int64_t>);
}
void* Uint64FlagOps(FlagOp op, void* value, void* other) {
  return ScalarOps<uint64_t>(op, value, other, &ParseUint64Flag, &FormatInteger<uint64_t>);
}
void* DoubleFlagOps(FlagOp op, void* value, void* other) {
  return ScalarOps<double>(op, value, other, &ParseDoubleFlag, &FormatDouble);
}
void* StringFlagOps(FlagOp op, void* value, void* other) {
  return ScalarOps<std::string>(op, value, other, &ParseString, &FormatString);
}

// Ignores case and leaves *value alone when the text matches no listed word.
bool ParseBoolFlag(const std::string& text, bool* value) {
  static const char* const kTrue[] = {"1", "t", "true", "y", "yes"};
  static const char* const kFalse[] = {"0", "f", "false", "n", "no"};
#if defined(BASE_FILESYNC_BUILD)
  // This build does not strip blanks, so " true" is rejected here but accepted in the other
  // branch.
  const std::string& candidate = text;
#else
  const std::string candidate = StripWhitespace(text);
#endif
  // One index walks both tables, so they must keep the same number of entries.
  for (size_t i = 0; i < sizeof(kTrue) / sizeof(kTrue[0]); ++i) {
    // strcasecmp stops at the first null byte; the length test rejects text that has more
    // characters after one.
    if (strcasecmp(candidate.c_str(), kTrue[i]) == 0 && candidate.size() == strlen(kTrue[i])) {
      *value = true;
      return true;
    }
    if (strcasecmp(candidate.c_str(), kFalse[i]) == 0 &&
        candidate.size() == strlen(kFalse[i])) {
      *value = false;
      return true;
    }
  }
  return false;
}

namespace {
// Base 16 for "0x..." and "0X...", base 10 otherwise.
int IntegerBase(const std::string& text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
}
}  // namespace

// Blanks around the number are ignored. "0x10" gives 16, while "010" gives 10 because a leading
// zero does not select octal. "-0x10" fails, since the minus sign hides the prefix and base 10 is
// used.
bool ParseInt32Flag(const std::string& text, int32_t* value) {
  const std::string trimmed = StripWhitespace(text);
  if (trimmed.empty()) return false;
  return absl::numbers_internal::safe_strto32_base(trimmed, value, IntegerBase(trimmed));
}

bool ParseInt64Flag(const std::string& text, int64_t* value) {
  const std::string trimmed = StripWhitespace(text);
  if (trimmed.empty()) return false;
  return absl::numbers_internal::safe_strto64_base(trimmed, value, IntegerBase(trimmed));
}

bool ParseUint64Flag(const std::string& text, uint64_t* value) {
  const std::string trimmed = StripWhitespace(text);
  // Refuses a minus sign before conversion, so "-1" is an error and can never turn into a huge
  // positive number.
  if (trimmed.empty() || trimmed[0] == '-') return false;
  return absl::numbers_internal::safe_strtou64_base(trimmed, value, IntegerBase(trimmed));
}

bool ParseDoubleFlag(const std::string& text, double* value) {
  const std::string trimmed = StripWhitespace(text);
  if (trimmed.empty()) return false;
  return absl::SimpleAtod(trimmed, value);
}

// Creates the locks and values on first use and does nothing harmful when repeated. The caller
// must not hold the flag's data lock. The returned locks are not held.
FlagObject::Locks* InitializeFlag(FlagObject* flag) {
  FlagObject::Locks* locks = flag->locks.load(std::memory_order_acquire);
  if (locks == nullptr) {
    absl::MutexLock lock(&lock_creation_mutex);
    // Checked again because another thread may have created the locks between the first load and
    // this mutex. Relaxed order is enough, since the mutex already orders the two threads.
    locks = flag->locks.load(std::memory_order_relaxed);
    if (locks == nullptr) {
      // Lives as long as the flag, which lives as long as the process.
      locks = new FlagObject::Locks;
      // Release order makes the finished Locks object visible to the lock-free acquire load at the
      // top.
      flag->locks.store(locks, std::memory_order_release);
    }
  }
  absl::MutexLock lock(&locks->data);
  // A non-null default means both values already exist, which is how retired flags, created with
  // values, skip this step.
  if (flag->default_value == nullptr) {
    flag->default_value = flag->value_ops(FlagOp::kCreate, nullptr, nullptr);
    // Runs under the data lock, so the initializer must only fill the given storage and not touch
    // this flag.
    if (flag->default_initializer != nullptr) flag->default_initializer(flag->default_value);
    // The current value is a separate object, so later changes to it leave the default intact.
    flag->current_value = flag->value_ops(FlagOp::kClone, flag->default_value, nullptr);
    PublishMirror(flag);
  }
  flag->initialized = true;
  return locks;
}

bool ReadBoolFlag(FlagObject* flag) {
  const uint64_t word = flag->mirror.load(std::memory_order_acquire);
  // Fast path without a lock: any word other than the uninitialised mark was published and can be
  // decoded directly.
  if (word != kFlagMirrorUninitialized) return DecodeMirror<bool>(word);
  return ReadFlagValue<bool>(flag);
}

// PublishMirror skips strings, so a string read has no fast path.
std::string ReadStringFlag(FlagObject* flag) { return ReadFlagValue<std::string>(flag); }

// Sets a value that already has the flag's type, without parsing or calling the validator. Value
// must point to an object of exactly that type.
void AssignFlagValue(FlagObject* flag, const void* value) {
  FlagObject::Locks* locks = InitializeFlag(flag);
  {
    absl::MutexLock lock(&locks->data);
    flag->value_ops(FlagOp::kAssign, const_cast<void*>(value), flag->current_value);
    flag->modified = true;
    PublishMirror(flag);
  }
  // Outside the block above, so the data lock is free and the callback can read the flag.
  RunChangeCallback(flag);
}

const void* FlagValueAddress(FlagObject* flag) {
  FlagObject::Locks* locks = InitializeFlag(flag);
  absl::MutexLock lock(&locks->data);
  // The address stays valid and constant, because updates assign into this object and never
  // replace it; the registry's address index depends on that.
  return flag->current_value;
}

void SetFlagChangeCallback(FlagObject* flag, FlagChangeCallback callback) {
  FlagObject::Locks* locks = InitializeFlag(flag);
  absl::MutexLock lock(&locks->data);
  flag->change_callback = callback;
}

// Takes ownership in effect: a duplicate retired flag is deleted here, so callers must not use the
// pointer afterwards. Other duplicates end the process.
void FlagRegistry::RegisterFlag(FlagObject* flag, bool index_by_address) {
  absl::MutexLock lock(&mutex_);
  auto found = by_name_.find(flag->name);
  if (found == by_name_.end()) {
    by_name_.emplace(flag->name, flag);
    if (index_by_address) {
      // Looking up the address initialises the flag, so indexed flags get their values at
      // registration and not on first read.
      const void* address = FlagValueAddress(flag);
      by_address_[reinterpret_cast<uintptr_t>(address) % kAddressBuckets].push_back(flag);
    }
    return;
  }
  FlagObject* old = found->second;
  if (old->retired != flag->retired) {
    const FlagObject* normal = old->retired ? flag : old;
    ReportAndExit(FormatMessage("ERROR: retired flag '%s' was defined normally in file '%s'.\n",
                                flag->name, normal->file));
  }
  if (old->value_ops != flag->value_ops) {
    ReportAndExit(FormatMessage(
        "ERROR: flag '%s' was defined more than once but with differing types. Defined in "
        "files '%s' and '%s' with types '%s' and '%s', respectively.\n",
        flag->name, old->file, flag->file, old->type_name, flag->type_name));
  }
  // The retired states are equal by now, and so are the types. Retiring one name several times is
  // allowed: the first object stays and the newcomer is freed.
  if (old->retired && flag->retired) {
    // Both values are created together, so testing one covers both. They need their typed delete,
    // because FlagObject holds them untyped.
    if (flag->default_value != nullptr) {
      flag->value_ops(FlagOp::kDelete, flag->default_value, nullptr);
      flag->value_ops(FlagOp::kDelete, flag->current_value, nullptr);
    }
    delete flag->locks.load();
    delete flag;
    return;
  }
  // Different files mean two real definitions of one name. The same file means a single definition
  // was registered twice, which gets the linking hint below.
  if (strcmp(old->file, flag->file) != 0) {
    ReportAndExit(FormatMessage("ERROR: flag '%s' was defined more than once (in files '%s' "
                                "and '%s').\n",
                                flag->name, old->file, flag->file));
  }
  ReportAndExit(FormatMessage(
      "ERROR: something wrong with flag '%s' in file '%s'.  One possibility: file '%s' is "
      "being linked both statically and dynamically into this executable. e.g. some files "
      "listed as srcs to a test and also listed as srcs of some shared lib deps of the same "
      "test.\n",
      flag->name, flag->file, flag->file));
}

// Returns retired flags as well, after printing an error, so callers must check retired
// themselves. The caller holds the registry mutex.
FlagObject* FlagRegistry::FindFlagLocked(const std::string& name) {
  auto found = by_name_.find(name);
  if (found == by_name_.end()) return nullptr;
  if (found->second->retired) {
    fprintf(stderr, "ERROR: accessing retired flag '%s'\n", name.c_str());
  }
  return found->second;
}

// Scans one bucket chosen by the address modulo the bucket count, so distinct addresses may share
// it and need the comparison. Flags registered without address indexing are not found here.
FlagObject* FlagRegistry::FindFlagByAddressLocked(const void* address) {
  for (FlagObject* flag : by_address_[reinterpret_cast<uintptr_t>(address) % kAddressBuckets]) {
    if (flag->current_value == address) return flag;
  }
  return nullptr;
}

// A function-local static is built on first call, so flags registered by static initialisers work
// whatever order those run in.
FlagRegistry* GetFlagRegistry() {
  // Created once and never destroyed: flags are reachable until the process ends.
  static FlagRegistry* registry = new FlagRegistry;
  return registry;
}

// Keeps a removed flag's name known, so that using it is reported and has no effect. Not indexed
// by address, so no validator can be attached to it.
void RegisterRetiredFlag(FlagValueOps ops, const char* name, const char* type_name) {
  FlagObject* flag = new FlagObject(name, kFlagHelpPlaceholder, "RETIRED", type_name, ops,
                                    nullptr);
  flag->retired = true;
  flag->default_value = ops(FlagOp::kCreate, nullptr, nullptr);
  flag->current_value = ops(FlagOp::kCreate, nullptr, nullptr);
  GetFlagRegistry()->RegisterFlag(flag, false);
}

void RegisterRetiredBoolFlag(const char* name) { RegisterRetiredFlag(&BoolFlagOps, name, ""); }

// The overloads tie the validator's type to the type of the flag's storage. That is what makes the
// cast back in ValidateFlagValue correct. The address must be the flag's current-value storage.
bool RegisterValidateFunction(const bool* address, BoolValidator validator) {
  return RegisterValidator(address, reinterpret_cast<AnyValidator>(validator));
}
bool RegisterValidateFunction(const int32_t* address, Int32Validator validator) {
  return RegisterValidator(address, reinterpret_cast<AnyValidator>(validator));
}
bool RegisterValidateFunction(const int64_t* address, Int64Validator validator) {
  return RegisterValidator(address, reinterpret_cast<AnyValidator>(validator));
}
bool RegisterValidateFunction(const uint64_t* address, Uint64Validator validator) {
  return RegisterValidator(address, reinterpret_cast<AnyValidator>(validator));
}
bool RegisterValidateFunction(const double* address, DoubleValidator validator) {
  return RegisterValidator(address, reinterpret_cast<AnyValidator>(validator));
}
bool RegisterValidateFunction(const std::string* address, StringValidator validator) {
  return RegisterValidator(address, reinterpret_cast<AnyValidator>(validator));
}

// Returns the text describing what was set, or an empty string on failure. An unknown name prints
// nothing here, because error stays empty.
std::string SetFlagByName(const char* name, const char* value, FlagSettingMode mode) {
  FlagRegistry* registry = GetFlagRegistry();
  PendingCallbacks pending;
  std::string result;
  std::string error;
  {
    absl::MutexLock lock(registry->mutex());
    result = SetFlagByNameLocked(registry, name, value, mode, &error, &pending);
  }
  // Change callbacks run after the registry mutex is released, so a callback may itself
  // set a flag by name.
  for (FlagObject* flag : pending) RunChangeCallback(flag);
  if (result.empty()) {
    fputs(error.c_str(), stderr);
  } else {
    // The result begins with the flag's name, so the log reads like "FLAGS_port set to 80".
    VLOG(1) << (mode == SET_FLAGS_DEFAULT ? "default value of " : "") << "FLAGS_" << result;
  }
  return result;
}

// Points into the shared string, so the pointer may dangle after the next SetProgramInvocationName
// call; use it at once or copy it.
const char* ProgramInvocationName() { return InvocationName().c_str(); }

const char* ProgramInvocationShortName() {
  const char* name = ProgramInvocationName();
  const char* slash = strrchr(name, '/');
  // "/usr/bin/tool" gives "tool"; a name without a slash is returned whole.
  return slash != nullptr ? slash + 1 : name;
}

// No lock guards the name, so set it before other threads start reading it.
void SetProgramInvocationName(const char* name) { InvocationName() = name; }

void FlagsExit(int status) { exit(status); }

#if defined(BASE_CAMERA_BUILD)
// The flag-list flags and three further string flags of the camera build, all empty. None is
// registered by name, so setting "flagfile", "fromenv" or "tryfromenv" finds no flag here.
BASE_DEFINE_string(flagfile, "", "Files of flag settings");
BASE_DEFINE_string(fromenv, "", "Flags to set from the environment");
BASE_DEFINE_string(tryfromenv, "", "Flags to set from the environment when present");
BASE_DEFINE_string(flags_reserved_1, "", "Unused string setting of the flag library");
BASE_DEFINE_string(flags_reserved_2, "", "Unused string setting of the flag library");
BASE_DEFINE_string(flags_reserved_3, "", "Unused string setting of the flag library");
#endif

namespace {
// Registered at load time in every deliverable that carries this library.
const bool tracer_debug_refcounts_retired =
    (RegisterRetiredBoolFlag("tracer_debug_refcounts"), true);
}  // namespace

}  // namespace base_flags
