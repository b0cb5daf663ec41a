// Loads the shipped liboffact_jni.so into a process that links nothing but the protobuf
// runtime and checks what loading it gives: exactly the four natives (no JNI_OnLoad), and
// every schema file and extension of the manifests registered in the generated pool, each
// extension found by number on its extendee as a parser finds it, and the verticals' hooks
// installed by the library's own static initialisers, and its load-time records made.

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "actions/proto/testing/manifest_files.h"

namespace orvun {
class ActionConverterParams;
class ActionV2;
}  // namespace orvun

namespace {

using google::protobuf::DescriptorPool;

constexpr const char* kNatives[] = {
    "Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilder",
    "Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilderActionData",
    "Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeUpdateMessageMapLocale",
    "Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeBuildAction",
};

class OffactJniLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Never unloaded: the runtime keeps pointers into the library's descriptors.
    handle_ = dlopen(OFFACT_JNI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  }
  void SetUp() override { ASSERT_NE(handle_, nullptr) << dlerror(); }
  static void* handle_;
};

void* OffactJniLoadTest::handle_ = nullptr;

TEST_F(OffactJniLoadTest, ExportsTheFourNativesAndNoOnLoad) {
  for (const char* name : kNatives) EXPECT_NE(dlsym(handle_, name), nullptr) << name;
  EXPECT_EQ(dlsym(handle_, "JNI_OnLoad"), nullptr);
  // The generated code stays hidden inside.
  EXPECT_EQ(dlsym(handle_, "descriptor_table_quality_2forvun_2fapi_2fproto_2flocalization_2eproto"),
            nullptr);
}

// The addresses, in the loaded library, of the named symbols of ELF type `type` (STT_FUNC,
// STT_OBJECT) of its own symbol table (.symtab): the library hides them from the dynamic
// one, so a probe reads the file.
std::map<std::string, uintptr_t> LocalSymbols(void* handle, unsigned type,
                                              const std::vector<std::string>& names) {
  std::map<std::string, uintptr_t> found;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return found;
  std::ifstream file(map->l_name, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(ElfW(Ehdr))) return found;
  ElfW(Ehdr) header;
  std::memcpy(&header, image.data(), sizeof(header));
  if (header.e_shoff == 0 || header.e_shoff + header.e_shnum * sizeof(ElfW(Shdr)) > image.size()) {
    return found;
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, header.e_shnum * sizeof(ElfW(Shdr)));
  for (const ElfW(Shdr)& section : sections) {
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const ElfW(Shdr)& strings = sections[section.sh_link];
    if (section.sh_offset + section.sh_size > image.size() ||
        strings.sh_offset + strings.sh_size > image.size()) {
      continue;
    }
    for (size_t i = 0; i < section.sh_size / sizeof(ElfW(Sym)); ++i) {
      ElfW(Sym) symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + i * sizeof(symbol), sizeof(symbol));
      // The low four bits of st_info are the type, in both word sizes.
      if ((symbol.st_info & 0xf) != type || symbol.st_name >= strings.sh_size) continue;
      const std::string name = image.c_str() + strings.sh_offset + symbol.st_name;
      for (const std::string& wanted : names) {
        if (name == wanted) found[name] = map->l_addr + symbol.st_value;
      }
    }
  }
  return found;
}

std::map<std::string, uintptr_t> LocalFunctions(void* handle, const std::vector<std::string>& names) {
  return LocalSymbols(handle, STT_FUNC, names);
}

// The open-app conversion of the media utilities is the ActionV2 mutator's hook as soon as
// the library is loaded, without any call into it.
TEST_F(OffactJniLoadTest, InstallsTheOpenAppConversionAtLoad) {
  constexpr char kInstalled[] = "_ZN7quality7actions5utils26InstalledOpenAppConversionEv";
  constexpr char kConversion[] =
      "_ZN7quality7actions5utils29ConvertOpenAppToModularActionEPN5orvun8ActionV2ERKNS2_"
      "21ActionConverterParamsEb";
  const std::map<std::string, uintptr_t> functions = LocalFunctions(handle_, {kInstalled, kConversion});
  ASSERT_EQ(functions.count(kInstalled), 1u) << "the library keeps its symbol table";
  ASSERT_EQ(functions.count(kConversion), 1u) << "the conversion is linked in";
  // The library's own types are hidden in it; the probe spells the signatures with the same
  // (declared only) types, so that the call through the looked-up address has the type of
  // the function it reaches.
  using Conversion = bool (*)(orvun::ActionV2*, const orvun::ActionConverterParams&, bool);
  using Installed = Conversion (*)();
  const auto installed = reinterpret_cast<Installed>(functions.at(kInstalled));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(installed()), functions.at(kConversion));
}

// The records that the library's accessors would otherwise make on first use are made
// while it loads: each accessor's function-local object is already initialized, as its
// guard variable says, before any call into the library.
TEST_F(OffactJniLoadTest, MakesTheLanguageObjectsAndTheChatMediaAtLoad) {
  // Each guard by its names: clang also gives the ABI tag of an object's type to the
  // object's own name (the chat media's order, a vector of strings), GCC only to the function.
  const std::vector<std::vector<std::string>> guards = {
      {"_ZGVZN16i18n_identifiers21LanguageCodeConverter11GetInstanceEvE8instance"},
      {"_ZGVZN16i18n_identifiers27GetUndeterminedLanguageCodeEvE3und"},
      {"_ZGVZN7quality7actions10ChatAction15ChatMediumOrderB5cxx11EvE5order",
       "_ZGVZN7quality7actions10ChatAction15ChatMediumOrderB5cxx11EvE5orderB5cxx11"},
  };
  std::vector<std::string> names;
  for (const auto& spellings : guards) {
    names.insert(names.end(), spellings.begin(), spellings.end());
  }
  const std::map<std::string, uintptr_t> objects = LocalSymbols(handle_, STT_OBJECT, names);
  for (const auto& spellings : guards) {
    std::vector<std::string> found;
    for (const std::string& name : spellings) {
      if (objects.count(name) != 0) found.push_back(name);
    }
    ASSERT_EQ(found.size(), 1u) << spellings.front();
    // The Itanium C++ ABI sets a guard's first byte once its object is initialized.
    EXPECT_NE(*reinterpret_cast<const unsigned char*>(objects.at(found.front())), 0)
        << found.front();
  }
}

TEST_F(OffactJniLoadTest, RegistersEveryManifestFileAndExtension) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  int files = 0;
  int extensions = 0;
  for (const std::string& group : actions_proto_testing::ManifestGroups()) {
    google::protobuf::FileDescriptorSet set;
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
    for (const auto& file : set.file()) {
      EXPECT_NE(pool->FindFileByName(file.name()), nullptr) << file.name();
      ++files;
      actions_proto_testing::ForEachExtension(
          file, [&](const std::string& name, const google::protobuf::FieldDescriptorProto&) {
            const auto* extension = pool->FindExtensionByName(name);
            ASSERT_NE(extension, nullptr) << name;
            EXPECT_EQ(pool->FindExtensionByNumber(extension->containing_type(), extension->number()),
                      extension)
                << name;
            ++extensions;
          });
    }
  }
  EXPECT_EQ(files, 138);
  EXPECT_EQ(extensions, 109);
}

}  // namespace
