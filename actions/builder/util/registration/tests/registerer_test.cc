/*
 * Exercises the registry template through small numbered base classes, covering creators, aliases,
 * conflicts that stop the process, and the process-wide list of objects maps. A registry lives as
 * long as the process and has no way to remove an entry, so every test picks its own number to
 * avoid seeing another's names. Conflicts and unknown lookups run inside death tests, where a
 * child process dies and the parent's registry stays as it was. The last test relies on two static
 * objects that registered while the program was loading.
 */
#include "actions/builder/util/registration/registerer.h"

#include <memory>
#include <string>

#include "base/callback.h"
#include "gtest/gtest.h"

namespace util_registration {
namespace {

// Each test uses a base class of its own, so each starts with empty registries.
template <int N>
struct TestBase {
  virtual ~TestBase() = default;
  int id = N;
};

// Hands ownership of a fresh object to the caller; the first test wraps the results in unique_ptr.
template <int N>
TestBase<N>* MakeTestObject() {
  return new TestBase<N>();
}

// A different N gives a different Registerer type, and with it a separate function-local static in
// Get() and separate maps.
template <int N>
using TestRegistry = Registerer<TestBase<N>, ResultCallback<TestBase<N>*>>;

// The callback is a permanent one because the registry keeps it and may run it many times; a
// callback that deleted itself after one Run would leave the registry with a dangling pointer.
template <int N>
std::unique_ptr<ResultCallback<TestBase<N>*>> Creator() {
  return std::unique_ptr<ResultCallback<TestBase<N>*>>(NewPermanentResultCallback(&MakeTestObject<N>));
}

TEST(RegistererTest, ObjectsAreCreatedThroughTheirCreator) {
  auto& registry = TestRegistry<1>::Get();
  EXPECT_EQ(&registry, &TestRegistry<1>::Get());
  EXPECT_FALSE(registry.HasObject("Thing"));
  EXPECT_TRUE(registry.RegisterObject("Thing", "path/thing", Creator<1>()));
  ASSERT_TRUE(registry.HasObject("Thing"));
  // GetCreator lends a pointer that the registry still owns, so it is run but not deleted here;
  // just the made object belongs to the test.
  std::unique_ptr<TestBase<1>> made(registry.GetCreator("Thing")->Run());
  EXPECT_EQ(made->id, 1);
  std::unique_ptr<TestBase<1>> again(registry.GetCreator("Thing")->Run());
  // Both objects are alive at this point, so different addresses prove that the creator builds a
  // new object per Run.
  EXPECT_NE(made.get(), again.get());
}

TEST(RegistererTest, TheSameNameFromTheSameFileIsAcceptedOnce) {
  auto& registry = TestRegistry<2>::Get();
  EXPECT_TRUE(registry.RegisterObject("Thing", "path/thing", Creator<2>()));
  // The address is kept to show below that the repeated registration did not replace the stored
  // creator.
  ResultCallback<TestBase<2>*>* first = registry.GetCreator("Thing");
  EXPECT_FALSE(registry.RegisterObject("Thing", "path/thing", Creator<2>()));
  EXPECT_EQ(registry.GetCreator("Thing"), first);  // the second creator was dropped
}

TEST(RegistererDeathTest, TheSameNameFromAnotherFileStops) {
  auto& registry = TestRegistry<3>::Get();
  registry.RegisterObject("Thing", "path/a", Creator<3>());
  // The stored filename comes first in the message and the new one second. The pattern also holds
  // the text of the CHECK_EQ expression, so renaming p or filename in RegisterObject changes what
  // this test must expect.
  EXPECT_DEATH(registry.RegisterObject("Thing", "path/b", Creator<3>()),
               "Check failed: p\\.first->second\\.filename == filename \\(path/a vs\\. path/b\\) "
               ": Object Thing is defined in different files\\. Please fix the name conflict\\.");
}

TEST(RegistererTest, AliasesResolveAndRepeatsChangeNothing) {
  auto& registry = TestRegistry<4>::Get();
  // An alias may come before its object: HasAlias holds while HasObject does not yet.
  registry.RegisterAlias("interp_id_travel_action", "Factory", "path/factory");
  EXPECT_TRUE(registry.HasAlias("interp_id_travel_action"));
  // Resolving an alias yields just the stored class name and does not look for the object, which
  // is why this works before "Factory" is registered.
  EXPECT_FALSE(registry.HasObject(registry.GetAliasTarget("interp_id_travel_action")));
  registry.RegisterObject("Factory", "path/factory", Creator<4>());
  registry.RegisterAlias("interp_id_travel_action", "Factory", "path/factory");
  EXPECT_EQ(registry.GetAliasTarget("interp_id_travel_action"), "Factory");
  EXPECT_TRUE(registry.HasObject(registry.GetAliasTarget("interp_id_travel_action")));
  // RegisterAlias returns before it reaches the map, so the empty alias leaves no entry behind.
  registry.RegisterAlias("", "Factory", "path/factory");
  EXPECT_FALSE(registry.HasAlias(""));
  EXPECT_FALSE(registry.HasAlias("interp_id_other"));
}

TEST(RegistererDeathTest, ConflictingAliasesStop) {
  auto& registry = TestRegistry<5>::Get();
  registry.RegisterAlias("call_action", "Calls", "path/calls");
  // RegisterAlias compares files before names, so this case, with an equal name and a different
  // file, meets the first check.
  EXPECT_DEATH(registry.RegisterAlias("call_action", "Calls", "path/other"),
               "Check failed: p\\.first->second\\.second == filename \\(path/calls vs\\. "
               "path/other\\) : Alias call_action is defined in two different files\\. \\. "
               "Please fix the alias conflict\\.");
  // The earlier death happened in a child process, so the alias still maps to "Calls" from
  // path/calls here. The file matches this time, which lets control reach the name check.
  EXPECT_DEATH(registry.RegisterAlias("call_action", "Texts", "path/calls"),
               "Check failed: p\\.first->second\\.first == name \\(Calls vs\\. Texts\\) : Alias "
               "call_action was defined for two different names \\. Please fix the alias "
               "conflict\\.");
}

// The patterns quote the locals aliases_ and objects_ from the lookup methods, because CHECK
// prints its condition as written; renaming those locals means changing these texts too.
TEST(RegistererDeathTest, UnknownLookupsStopWithTheirTexts) {
  auto& registry = TestRegistry<6>::Get();
  EXPECT_DEATH(registry.GetAliasTarget("nothing"),
               "Check failed: item != aliases_\\.end\\(\\) : Alias nothing hasn't been defined; "
               "maybe you forgot to link the library containing this class, or BUILD rule of "
               "the library is missing");
  EXPECT_DEATH(registry.GetCreator("Nobody"),
               "Check failed: item != objects_\\.end\\(\\) : Object \"Nobody\" hasn't been "
               "defined; maybe you forgot to link the library containing this class, or BUILD "
               "rule of the library is missing \"alwayslink = 1\"\\? This could also occur as "
               "the result of the job being killed by Dravok \\(especially if the error was "
               "sporadic\\)\\.");
}

TEST(RegistererTest, EachObjectsMapJoinsTheProcessWideList) {
  // Other registries may have joined already, depending on which tests ran, so the test compares
  // against a starting count instead of a fixed number.
  const int before = registerer_internal::ObjectRegistryCount();
  // A failed lookup is enough to create the objects map and link it. HasAlias would not do, since
  // the alias map is not linked into the list.
  TestRegistry<7>::Get().HasObject("x");
  EXPECT_EQ(registerer_internal::ObjectRegistryCount(), before + 1);
  // The once flag has already fired for this registry, so a second lookup reuses the map and the
  // count stays put.
  TestRegistry<7>::Get().HasObject("y");
  EXPECT_EQ(registerer_internal::ObjectRegistryCount(), before + 1);
}

// Static registrations, as the verticals make them, and the entries stay after the
// registration objects are gone.
using StaticRegistry = TestRegistry<8>;
// Statics in one source file are initialized from top to bottom, so the object registers before
// its alias, though the registry would accept either order.
const ObjectRegistration<TestBase<8>, ResultCallback<TestBase<8>*>> kStaticObject(
    "StaticThing", "path/static", Creator<8>());
const AliasRegistration<TestBase<8>, ResultCallback<TestBase<8>*>> kStaticAlias(
    "static_alias", "StaticThing", "path/static");

TEST(RegistererTest, StaticRegistrationsAreInPlaceBeforeMain) {
  EXPECT_TRUE(StaticRegistry::Get().HasAlias("static_alias"));
  // The registration object keeps its own copy of the name, so this compares the registry's entry
  // with the string given at load.
  EXPECT_EQ(StaticRegistry::Get().GetAliasTarget("static_alias"), kStaticObject.name());
  EXPECT_EQ(StaticRegistry::Get().ObjectFilename("StaticThing"), "path/static");
  {
    ObjectRegistration<TestBase<8>, ResultCallback<TestBase<8>*>> scoped(
        "ScopedThing", "path/scoped", Creator<8>());
  }
  EXPECT_TRUE(StaticRegistry::Get().HasObject("ScopedThing"));  // not erased when destroyed
}

}  // namespace
}  // namespace util_registration
