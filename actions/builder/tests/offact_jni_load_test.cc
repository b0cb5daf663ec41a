// Loads the shipped liboffact_jni.so into a process that links nothing but the protobuf
// runtime and checks what loading it gives: exactly the four natives (no JNI_OnLoad), and
// every schema file and extension of the manifests registered in the generated pool, each
// extension found by number on its extendee as a parser finds it.

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "actions/proto/testing/manifest_files.h"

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
