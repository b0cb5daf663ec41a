// The string-argument conversion against a scripted JNI environment: a null String is refused
// with "null string", while a failure of GetStringUTFChars leaves the runtime's own pending
// error in place.
#include <jni.h>

#include <cstddef>
#include <string>
#include <vector>

#include "camera_graph/jni/binding_support.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace jni {
namespace {

// Records the calls a conversion makes; GetStringUTFChars answers `chars`.
struct ScriptedEnv {
  // Recovers the owning object by subtracting the offset of its env member, so it is valid only
  // for a JNIEnv embedded in a ScriptedEnv.
  static ScriptedEnv* Of(JNIEnv* env) {
    return reinterpret_cast<ScriptedEnv*>(reinterpret_cast<char*>(env) -
                                          offsetof(ScriptedEnv, env));
  }

  // The table takes plain function pointers, so the lambdas capture nothing and reach their object
  // through Of. Entries not set here stay null, so a conversion that called another JNI function
  // would crash the test.
  ScriptedEnv() {
    functions.GetStringUTFChars = [](JNIEnv* e, jstring, jboolean*) -> const char* {
      Of(e)->calls.push_back("GetStringUTFChars");
      return Of(e)->chars;
    };
    functions.ReleaseStringUTFChars = [](JNIEnv* e, jstring, const char*) {
      Of(e)->calls.push_back("ReleaseStringUTFChars");
    };
    functions.ExceptionClear = [](JNIEnv* e) { Of(e)->calls.push_back("ExceptionClear"); };
    functions.FindClass = [](JNIEnv* e, const char* name) -> jclass {
      Of(e)->calls.push_back(std::string("FindClass ") + name);
      // Only a non-null token is needed: the address is handed back as a class and never read
      // through.
      return reinterpret_cast<jclass>(&Of(e)->fake_class);
    };
    functions.ThrowNew = [](JNIEnv* e, jclass, const char* message) -> jint {
      Of(e)->calls.push_back(std::string("ThrowNew ") + message);
      return 0;
    };
    functions.DeleteLocalRef = [](JNIEnv* e, jobject) {
      Of(e)->calls.push_back("DeleteLocalRef");
    };
    // The pointer leads into this same object, so a copy would still use the function table of the
    // original.
    env.functions = &functions;
  }

  JNINativeInterface_ functions{};
  JNIEnv env{};
  const char* chars = nullptr;
  int fake_class = 0;
  std::vector<std::string> calls;
};

TEST(StringArgumentTest, NullStringIsRefusedAndAFailedReadKeepsTheRuntimesError) {
  int fake_string = 0;
  const jstring some_string = reinterpret_cast<jstring>(&fake_string);
  struct Case {
    const char* name;
    jstring text;
    const char* chars;  // what GetStringUTFChars answers
    bool converted;
    std::vector<std::string> calls;
  };
  // Call lists are compared whole and in order. The failed read therefore proves that neither
  // ExceptionClear nor ThrowNew follows GetStringUTFChars.
  const Case cases[] = {
      {"null String", nullptr, nullptr, false,
       {"ExceptionClear", "FindClass java/lang/NullPointerException", "ThrowNew null string",
        "DeleteLocalRef"}},
      {"read fails", some_string, nullptr, false, {"GetStringUTFChars"}},
      {"read succeeds", some_string, "role", true,
       {"GetStringUTFChars", "ReleaseStringUTFChars"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case starts with an empty call list.
    ScriptedEnv scripted;
    scripted.chars = c.chars;
    std::string out;
    EXPECT_EQ(StringArgument(&scripted.env, c.text, &out), c.converted);
    EXPECT_EQ(scripted.calls, c.calls);
    // Failing cases have null chars, which must not be compared with a std::string.
    if (c.converted) {
      EXPECT_EQ(out, c.chars);
    }
  }
}

}  // namespace
}  // namespace jni
}  // namespace tesk
}  // namespace mauk
