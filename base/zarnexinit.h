// Module initializers: named start-up functions registered by static objects.
//
//   static ZarnexInitializer my_init("module", "my_module", &InitMyModule);
//
// Registration happens at load time and never runs the body; two initializers of one type
// and name are fatal. No deliverable runs the registered bodies (the process entry that
// would is not part of any of them), so code must work without them. Registration is
// thread-safe.
#ifndef BASE_ZARNEXINIT_H_
#define BASE_ZARNEXINIT_H_

#include <map>
#include <string>

namespace base_init {

class ZarnexInitializer {
 public:
  using Function = void (*)();

  ZarnexInitializer(const char* type, const char* name, Function function);
  ZarnexInitializer(const ZarnexInitializer&) = delete;
  ZarnexInitializer& operator=(const ZarnexInitializer&) = delete;

  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }
  Function function() const { return function_; }
  bool done() const { return done_; }

  // Runs the body once; later calls do nothing. The caller makes sure that no two threads
  // run the same initializer.
  void Run();

 private:
  const std::string type_;
  const std::string name_;
  const Function function_;
  bool done_ = false;
};

// One registered name of a type.
struct InitializerData {
  ZarnexInitializer* initializer_obj = nullptr;
  bool initializer_obj_constructed = false;
};

// All initializers of one type.
struct InitializerTypeData {
  std::map<std::string, InitializerData> initializers;
  bool executed = false;  // set by a runner when it starts running this type
};

// The per-type record, created on first use. The caller holds the registry mutex
// (LockInitializerRegistry).
InitializerTypeData* GetInitializerTypeData(const std::string& type);

// Enters `object` under `name`; fatal when another object or a second construction uses
// the name. The caller holds the registry mutex.
InitializerData* RegisterInitializer(InitializerTypeData* type_data, const std::string& type,
                                     const std::string& name, ZarnexInitializer* object);

// The registry mutex, for callers of the two functions above.
void LockInitializerRegistry();
void UnlockInitializerRegistry();

// For tests: the registered object of (type, name), or null.
ZarnexInitializer* FindInitializer(const std::string& type, const std::string& name);

// Marks a type as executed, as a runner of initializers would before running them.
void MarkInitializerTypeExecuted(const std::string& type);

}  // namespace base_init

#endif  // BASE_ZARNEXINIT_H_
