// Loads the load probe (a shared library carrying the action message library, linked
// hidden as the deliverable links it) into a process that links nothing but the
// protobuf runtime, and checks that loading registered every schema of the manifests:
// each file is in the generated pool, each message has a prototype, each extension is
// known and parsing bytes that carry it fills the extension, not the unknown fields.

#include <dlfcn.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include "actions/proto/testing/manifest_files.h"
#include "testing/wire_bytes.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptorSet;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

class LoadProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loaded once and never unloaded: the runtime keeps pointers into the library's
    // registered descriptors for the life of the process.
    handle_ = dlopen(ACTIONS_PROTO_LOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
  }

  void SetUp() override { ASSERT_NE(handle_, nullptr) << dlerror(); }

  static void* handle_;
};

void* LoadProbeTest::handle_ = nullptr;

TEST_F(LoadProbeTest, TheProbeExportsOnlyItsOwnFunction) {
  using FileCount = size_t (*)();
  auto count = reinterpret_cast<FileCount>(dlsym(handle_, "ActionsProtoLoadProbeFileCount"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 1u);
  // The generated code is hidden inside the probe: its descriptor tables (global
  // variables, so their names are not mangled) are not exported.
  EXPECT_EQ(dlsym(handle_, "descriptor_table_quality_2forvun_2fapi_2fproto_2flocalization_2eproto"),
            nullptr);
}

TEST_F(LoadProbeTest, EveryManifestFileMessageAndExtensionIsRegistered) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  int files = 0;
  int messages = 0;
  int extensions = 0;
  for (const std::string& group : actions_proto_testing::ManifestGroups()) {
    FileDescriptorSet set;
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
    for (const auto& file : set.file()) {
      ASSERT_NE(pool->FindFileByName(file.name()), nullptr) << file.name();
      ++files;
      actions_proto_testing::ForEachMessage(
          file, [&](const std::string& name, const google::protobuf::DescriptorProto&) {
            const auto* descriptor = pool->FindMessageTypeByName(name);
            ASSERT_NE(descriptor, nullptr) << name;
            const Message* prototype =
                MessageFactory::generated_factory()->GetPrototype(descriptor);
            // The generated factory knows generated classes only.
            ASSERT_NE(prototype, nullptr) << name;
            EXPECT_EQ(prototype->GetDescriptor(), descriptor) << name;
            ++messages;
          });
      actions_proto_testing::ForEachExtension(
          file, [&](const std::string& name, const google::protobuf::FieldDescriptorProto&) {
            EXPECT_NE(pool->FindExtensionByName(name), nullptr) << name;
            ++extensions;
          });
    }
  }
  // The whole library: 138 files, 425 message types (map entries included) and 109
  // extensions.
  EXPECT_EQ(files, 138);
  EXPECT_EQ(messages, 425);
  EXPECT_EQ(extensions, 109);
}

TEST_F(LoadProbeTest, BytesCarryingAnExtensionParseIntoIt) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  int checked = 0;
  std::map<std::string, int> by_extendee;
  for (const std::string& group : actions_proto_testing::ManifestGroups()) {
    FileDescriptorSet set;
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
    for (const auto& file : set.file()) {
      actions_proto_testing::ForEachExtension(
          file, [&](const std::string& name, const google::protobuf::FieldDescriptorProto&) {
            const FieldDescriptor* extension = pool->FindExtensionByName(name);
            ASSERT_NE(extension, nullptr) << name;
            // Every extension is an optional message but one, a string.
            ASSERT_TRUE(extension->type() == FieldDescriptor::TYPE_MESSAGE ||
                        extension->type() == FieldDescriptor::TYPE_STRING)
                << name;
            const Message* prototype =
                MessageFactory::generated_factory()->GetPrototype(extension->containing_type());
            ASSERT_NE(prototype, nullptr) << name;
            // Found by number on its extendee, as a parser finds it.
            EXPECT_EQ(pool->FindExtensionByNumber(extension->containing_type(),
                                                  extension->number()),
                      extension)
                << name;
            std::unique_ptr<Message> message(prototype->New());
            // The extension as an empty message: its key and a zero length, or in a
            // message set an item (group 1) with the number as type id and empty bytes.
            // Partial parse: an empty message lacks the required fields some types have.
            const bool message_set =
                extension->containing_type()->options().message_set_wire_format();
            const std::string number = proto_testing::Varint(extension->number());
            const std::string bytes =
                message_set
                    ? proto_testing::Bytes("0b 10") + number + proto_testing::Bytes("1a 00 0c")
                    : proto_testing::Varint((int64_t{extension->number()} << 3) | 2) +
                          std::string(1, '\0');
            ASSERT_TRUE(message->ParsePartialFromString(bytes)) << name;
            const auto* reflection = message->GetReflection();
            if (extension->is_repeated()) {
              EXPECT_EQ(reflection->FieldSize(*message, extension), 1) << name;
            } else {
              EXPECT_TRUE(reflection->HasField(*message, extension)) << name;
            }
            EXPECT_EQ(reflection->GetUnknownFields(*message).field_count(), 0) << name;
            EXPECT_EQ(message->SerializePartialAsString(), bytes) << name;
            ++checked;
            ++by_extendee[extension->containing_type()->full_name()];
          });
    }
  }
  EXPECT_EQ(checked, 109);
  EXPECT_EQ(by_extendee["quality.dialog_manager.DialogTurnIntent"], 14);
  EXPECT_EQ(by_extendee["quality.dialog_manager.FrameState"], 1 + 1);
  EXPECT_EQ(by_extendee["nlp_semantic_parsing.InterpretationList.Interpretation"], 4 + 13);
  EXPECT_EQ(by_extendee["proto2.bridge.MessageSet"], 1 + 3);
  EXPECT_EQ(by_extendee["orvun.ClientQuery"], 6);
  EXPECT_EQ(by_extendee["orvun.ActionV2"], 8 + 1 + 3 + 1);
  EXPECT_EQ(by_extendee["orvun.StringFactoryInput"], 1);
  EXPECT_EQ(by_extendee["orvun.ArdelQuery.ArdelClientEntity"], 1);
  EXPECT_EQ(by_extendee["orvun.Argument"], 12);
  EXPECT_EQ(by_extendee["orvun.ExecutionInfo"], 10);
  EXPECT_EQ(by_extendee["orvun.ArgumentPrompt"], 3);
  EXPECT_EQ(by_extendee["orvun.AndroidIntentExecutionInfo"], 1);
  EXPECT_EQ(by_extendee["orvun.DeviceSettingsArgument"], 1);
  EXPECT_EQ(by_extendee["orvun.EntityArgument"], 1);
  EXPECT_EQ(by_extendee["orvun.ResourceSet"], 1);
  EXPECT_EQ(by_extendee["orvun.InteractionInfo"], 1 + 1);
  EXPECT_EQ(by_extendee["orvun.ModularAnswer"], 1);
  EXPECT_EQ(by_extendee["orvun.Result"], 2);
  EXPECT_EQ(by_extendee["orvun.Info"], 3);
  EXPECT_EQ(by_extendee["orvun.ArdelQuerySpec"], 1);
  EXPECT_EQ(by_extendee["orvun.StringArgument"], 1);
  EXPECT_EQ(by_extendee["orvun.PlayMediaAction"], 2);
}

}  // namespace
