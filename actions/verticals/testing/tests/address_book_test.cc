/*
 * Checks the address book that the dialog tests share: it holds the kinds of entries they rely on,
 * look-up by id keeps the requested order, and loading fails on missing, malformed or inconsistent
 * files. The first two checks use a book loaded afresh for each test; the last writes its own
 * temporary files.
 */
#include "actions/verticals/testing/address_book.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "re2/re2.h"

namespace actions_verticals_testing {
namespace {

class AddressBookTest : public testing::Test {
 protected:
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    // A fatal failure in SetUp keeps the test body from running on an empty book.
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = *book;
  }
  orvun::ContactReference book_;
};

TEST_F(AddressBookTest, HoldsWhatTheContactCasesNeed) {
  int johns = 0, custom_labels = 0, paused = 0, chat_endpoints = 0, accounts = 0, postal = 0,
      emails = 0, relationships = 0, cjk = 0;
  std::set<std::string> chat_apps;
  for (const orvun::ContactInformation& entry : book_.contact_information()) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (entry.display_name().rfind("John ", 0) == 0) ++johns;
    if (entry.nicknames_size() > 0 && entry.is_relationship_from_memory()) ++relationships;
    // UTF-8 lead bytes from 0xE4 up start at U+4000, below the main Han block, while an accented
    // Latin letter such as "É" starts with 0xC3 and is not counted. Without the cast, a signed
    // char would be negative and never reach the bound.
    if (static_cast<unsigned char>(entry.display_name()[0]) >= 0xE4) ++cjk;
    for (const auto& number : entry.phone_number()) {
      if (number.contact_type().has_custom_type()) ++custom_labels;
      if (number.value().find_first_of(",;") != std::string::npos) ++paused;
      // Fictional numbers only.
      EXPECT_TRUE(RE2::PartialMatch(number.value(), R"(555[- ]01\d\d)")) << number.value();
    }
    for (const auto& email : entry.email_address()) {
      ++emails;
      EXPECT_TRUE(RE2::PartialMatch(email.value(), R"(@example\.com$)")) << email.value();
    }
    postal += entry.postal_address_size();
    accounts += entry.zarnex_account_size();
    for (const auto& endpoint : entry.app_specific_endpoint_id()) {
      ++chat_endpoints;
      chat_apps.insert(endpoint.app_pkg_name());
    }
  }
  // The Johns and the chat apps are counted exactly; the other counts are lower bounds, so more
  // such entries may be added.
  EXPECT_EQ(johns, 2);
  EXPECT_GE(relationships, 1);
  EXPECT_GE(cjk, 1);
  EXPECT_GE(custom_labels, 1);
  EXPECT_GE(paused, 1);
  EXPECT_GE(emails, 1);
  EXPECT_GE(postal, 1);
  EXPECT_GE(accounts, 1);
  EXPECT_GE(chat_endpoints, 2);
  EXPECT_EQ(chat_apps.size(), 2u);
}

TEST_F(AddressBookTest, FindEntriesKeepsTheOrderAndRefusesUnknownIds) {
  util::StatusOr<std::vector<orvun::ContactInformation>> entries =
      FindEntries(book_, {"john-doe", "john-smith"});
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].display_name(), "John Doe");
  EXPECT_EQ((*entries)[1].display_name(), "John Smith");
  EXPECT_FALSE(FindEntries(book_, {"john-smith", "nobody"}).ok());
  // Asking for no ids succeeds; only an unknown id fails the look-up.
  EXPECT_TRUE(FindEntries(book_, {}).ok());
}

TEST(LoadAddressBookTest, RefusesBadFiles) {
  EXPECT_FALSE(LoadAddressBook(testing::TempDir() + "/missing.textproto").ok());
  const std::string kCases[] = {
      "contact_information { display_name: 'x' ",  // malformed
      "contact_information { display_name: 'no id' }",
      "contact_information { client_entity_id: 'a' } contact_information { client_entity_id: 'a' }",
  };
  int index = 0;
  for (const std::string& text : kCases) {
    const std::string path =
        testing::TempDir() + "/book_" + std::to_string(::getpid()) + "_" + std::to_string(index++);
    {
      // The inner scope closes the stream, so the text is on disk before the loader opens the
      // path.
      std::ofstream out(path);
      out << text;
    }
    EXPECT_FALSE(LoadAddressBook(path).ok()) << text;
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace actions_verticals_testing
