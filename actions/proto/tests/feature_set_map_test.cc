// The feature configuration compiled into the library: its table entry (bytes, size,
// digest), its wire form and its content, compared with the configuration tables read
// independently into manifest/feature_set_map_expected.pbtxt.

#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>

#include "actions/proto/embedded_files.h"
#include "actions/proto/testing/manifest_files.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"

namespace {

using quality::actions::Config;
using quality::actions::FeatureSet;
using quality::actions::FeatureSetMap;
using quality::actions::VersionCondition;

class FeatureSetMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = actions_proto::FindEmbeddedFile(actions_proto::kFeatureSetMapFileName);
    ASSERT_NE(file_, nullptr);
    ASSERT_TRUE(map_.ParseFromString(std::string(file_->contents())));
  }

  // Every VersionCondition of one configuration.
  static std::vector<const VersionCondition*> VersionConditions(const Config& config) {
    std::vector<const VersionCondition*> out;
    const auto& versions = config.client_versions();
    for (const auto* android :
         {&versions.weku_and_search_akvo_version(), &versions.weku_akvo_version()}) {
      if (android->has_structured_android_version()) {
        out.push_back(&android->structured_android_version());
      }
      if (android->has_structured_client_version()) {
        out.push_back(&android->structured_client_version());
      }
    }
    if (versions.warbex_version().has_structured_android_version()) {
      out.push_back(&versions.warbex_version().structured_android_version());
    }
    return out;
  }

  const actions_proto::EmbeddedFile* file_ = nullptr;
  FeatureSetMap map_;
};

TEST(EmbeddedFilesTest, LookupByName) {
  ASSERT_EQ(actions_proto::EmbeddedFileCount(), 1u);
  EXPECT_EQ(actions_proto::FindEmbeddedFile("feature_set_map.binarypb"),
            actions_proto::EmbeddedFiles());
  EXPECT_EQ(actions_proto::FindEmbeddedFile("feature_set_map"), nullptr);
  EXPECT_EQ(actions_proto::FindEmbeddedFile(""), nullptr);
  EXPECT_EQ(actions_proto::FindEmbeddedFile("zzz"), nullptr);
}

TEST_F(FeatureSetMapTest, DigestMatchesTheBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(file_->data, file_->size, digest, &length, EVP_md5(), nullptr), 1);
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(std::memcmp(digest, file_->md5, 16), 0);
}

TEST_F(FeatureSetMapTest, HoldsNoZeroByte) {
  EXPECT_EQ(file_->contents().find('\0'), std::string_view::npos);
}

TEST_F(FeatureSetMapTest, KeysAscendOnTheWire) {
  google::protobuf::io::CodedInputStream in(file_->data, static_cast<int>(file_->size));
  std::vector<int> keys;
  while (uint32_t tag = in.ReadTag()) {
    ASSERT_EQ(tag, (1u << 3) | 2u);
    uint32_t length = 0;
    ASSERT_TRUE(in.ReadVarint32(&length));
    auto limit = in.PushLimit(static_cast<int>(length));
    ASSERT_EQ(in.ReadTag(), (1u << 3) | 0u) << "the key comes first in each entry";
    uint32_t key = 0;
    ASSERT_TRUE(in.ReadVarint32(&key));
    keys.push_back(static_cast<int>(key));
    ASSERT_TRUE(in.Skip(in.BytesUntilLimit()));
    in.PopLimit(limit);
  }
  EXPECT_TRUE(in.ConsumedEntireMessage());
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(FeatureSetMapTest, SerializingTheParsedMapGivesTheSameBytes) {
  std::string bytes;
  google::protobuf::io::StringOutputStream stream(&bytes);
  {
    google::protobuf::io::CodedOutputStream out(&stream);
    out.SetSerializationDeterministic(true);
    ASSERT_TRUE(map_.SerializeToCodedStream(&out));
  }
  EXPECT_TRUE(bytes == file_->contents());
}

TEST_F(FeatureSetMapTest, FlagsPerVertical) {
  const std::map<FeatureSetMap::VerticalName, std::pair<std::string, int>> want = {
      {FeatureSetMap::SHARED, {"ActionsShared", 12}},
      {FeatureSetMap::COMMUNICATION, {"Communication", 14}},
      {FeatureSetMap::ACTIONS_EVERYWHERE, {"ActionsEverywhere", 0}},
      {FeatureSetMap::CONVERSATION_BUILDER, {"ConversationBuilder", 0}},
      {FeatureSetMap::DEVICE, {"Device", 12}},
      {FeatureSetMap::DISCOVERABILITY, {"Discoverability", 0}},
      {FeatureSetMap::DUSPREY, {"Dusprey", 0}},
      {FeatureSetMap::LOCAL, {"Local", 1}},
      {FeatureSetMap::LOGGING, {"Logging", 0}},
      {FeatureSetMap::MEDIA, {"Media", 17}},
      {FeatureSetMap::PERSONAL_ANSWERS, {"PersonalAnswersAction", 0}},
      {FeatureSetMap::PLANNING, {"Planning", 17}},
      {FeatureSetMap::SHOPPING, {"Shopping", 1}},
      {FeatureSetMap::THIRD_PARTY, {"ThirdParty", 0}},
  };
  EXPECT_EQ(map_.feature_set_map_size(), 14);
  EXPECT_EQ(map_.feature_set_map().count(FeatureSetMap::UNKNOWN), 0u);
  EXPECT_EQ(map_.feature_set_map().count(FeatureSetMap::TEST), 0u);
  int flags = 0;
  int configurations = 0;
  for (const auto& [vertical, name_and_count] : want) {
    SCOPED_TRACE(FeatureSetMap::VerticalName_Name(vertical));
    auto it = map_.feature_set_map().find(vertical);
    ASSERT_NE(it, map_.feature_set_map().end());
    EXPECT_EQ(it->second.name(), name_and_count.first);
    EXPECT_EQ(it->second.feature_spec_size(), name_and_count.second);
    flags += it->second.feature_spec_size();
    for (const auto& spec : it->second.feature_spec()) configurations += spec.config_size();
  }
  EXPECT_EQ(flags, 74);
  EXPECT_EQ(configurations, 105);
}

TEST_F(FeatureSetMapTest, WhatHoldsForEveryFlagAndConfiguration) {
  int without_client_conditions = 0;
  std::vector<std::string> country_us;
  for (const auto& [key, set] : map_.feature_set_map()) {
    SCOPED_TRACE(set.name());
    EXPECT_EQ(set.owner_size(), 2);
    for (const std::string& owner : set.owner()) {
      EXPECT_NE(owner.find("@example.com"), std::string::npos) << owner;
    }
    EXPECT_FALSE(set.docs().empty());
    for (const auto& spec : set.feature_spec()) {
      SCOPED_TRACE(spec.name());
      EXPECT_FALSE(spec.has_enable_unconditionally());
      // Through reflection: the generated accessor carries the deprecated mark.
      EXPECT_FALSE(spec.GetReflection()->HasField(
          spec, spec.GetDescriptor()->FindFieldByName("proto_binding_path")));
      for (const Config& config : spec.config()) {
        SCOPED_TRACE(config.name());
        EXPECT_TRUE(config.has_omit_rollout() && config.omit_rollout());
        EXPECT_FALSE(config.has_rollout_launched());
        EXPECT_FALSE(config.has_device_capabilities());
        if (!config.has_client_versions()) ++without_client_conditions;
        ASSERT_TRUE(config.has_restrictions());
        EXPECT_GT(config.restrictions().language_size(), 0);
        ASSERT_EQ(config.restrictions().country_size(), 1);
        if (config.restrictions().country(0) != "all") {
          EXPECT_EQ(config.restrictions().country(0), "us");
          country_us.push_back(spec.name());
        }
        for (const VersionCondition* condition : VersionConditions(config)) {
          if (condition->operator_() == quality::actions::GREATER_OR_EQUAL) {
            EXPECT_FALSE(condition->version_name().empty());
          } else {
            EXPECT_EQ(condition->operator_(), quality::actions::ALL_VERSIONS);
            EXPECT_FALSE(condition->has_version_name());
          }
        }
      }
    }
  }
  EXPECT_EQ(without_client_conditions, 1);
  EXPECT_EQ(country_us, std::vector<std::string>{"kroth_reorder_action_enabled_version"});
}

TEST_F(FeatureSetMapTest, OnlyTheLiteBackendFlagHasNoClientCondition) {
  const FeatureSet& media = map_.feature_set_map().at(FeatureSetMap::MEDIA);
  for (const auto& spec : media.feature_spec()) {
    if (spec.name() != "enable_action_sor_lite_backend") continue;
    ASSERT_EQ(spec.config_size(), 1);
    EXPECT_EQ(spec.config(0).client_conditions_case(), Config::CLIENT_CONDITIONS_NOT_SET);
    return;
  }
  FAIL() << "enable_action_sor_lite_backend is missing";
}

// Owners and descriptions are documentation of this file alone; everything else must
// be what the configuration tables say.
TEST_F(FeatureSetMapTest, ContentMatchesTheTablesReadIndependently) {
  FeatureSetMap expected;
  std::string error;
  ASSERT_TRUE(actions_proto_testing::ReadManifestText("feature_set_map_expected.pbtxt",
                                                      &expected, &error))
      << error;
  FeatureSetMap content = map_;
  for (auto& [key, set] : *content.mutable_feature_set_map()) {
    set.clear_owner();
    set.clear_docs();
    for (auto& spec : *set.mutable_feature_spec()) {
      spec.clear_docs();
      for (auto& config : *spec.mutable_config()) {
        config.clear_owner();
        config.clear_docs();
      }
    }
  }
  google::protobuf::util::MessageDifferencer differencer;
  std::string report;
  differencer.ReportDifferencesToString(&report);
  EXPECT_TRUE(differencer.Compare(expected, content)) << report;
}

}  // namespace
