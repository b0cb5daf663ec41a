/*
 * Checks the property calls and their test controls against the one table the whole process
 * shares. Each test therefore starts by clearing it, through the fixture or by itself, and the
 * file tests write temporary files that they remove again.
 */
#include "sys/system_properties.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"
#include "cutils/properties.h"

namespace {

// Also checks that the returned length matches the copied string; a missing property and an empty
// one both come back as "".
std::string Get(const char* name) {
  char value[PROP_VALUE_MAX];
  int n = __system_property_get(name, value);
  EXPECT_EQ(n, static_cast<int>(strlen(value)));
  return value;
}

std::string WriteTempFile(const std::string& content) {
  // mkstemp replaces the X's in place, so this must be a writable array; the caller unlinks the
  // returned path.
  char path[] = "/tmp/props_testXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return path;
}

class SystemPropertiesTest : public ::testing::Test {
 protected:
  // Clearing also marks the table loaded, so a properties file named in the surrounding
  // environment cannot leak into a test.
  void SetUp() override { platform_testing::ClearSystemProperties(); }
};

TEST_F(SystemPropertiesTest, SetThenGet) {
  EXPECT_EQ(__system_property_set("ro.product.model", "test-phone"), 0);
  EXPECT_EQ(Get("ro.product.model"), "test-phone");
  EXPECT_EQ(__system_property_set("ro.product.model", ""), 0);
  EXPECT_EQ(Get("ro.product.model"), "");
}

TEST_F(SystemPropertiesTest, UnknownIsEmpty) {
  // Filled beforehand to show that a failed lookup overwrites the buffer.
  char value[PROP_VALUE_MAX] = "garbage";
  EXPECT_EQ(__system_property_get("no.such.prop", value), 0);
  EXPECT_STREQ(value, "");
}

TEST_F(SystemPropertiesTest, ValueLengthLimit) {
  std::string longest(PROP_VALUE_MAX - 1, 'v');
  // One character more than fits, since the terminating NUL needs the last byte.
  std::string too_long(PROP_VALUE_MAX, 'v');
  EXPECT_EQ(__system_property_set("a", longest.c_str()), 0);
  EXPECT_EQ(Get("a"), longest);
  EXPECT_EQ(__system_property_set("a", too_long.c_str()), -1);
  EXPECT_EQ(Get("a"), longest);  // the refused set changed nothing
}

TEST_F(SystemPropertiesTest, BadNamesRefused) {
  EXPECT_EQ(__system_property_set("", "x"), -1);
  EXPECT_EQ(__system_property_set(nullptr, "x"), -1);
  // An empty snapshot shows that the refused calls created no entry.
  EXPECT_TRUE(platform_testing::SystemProperties().empty());
}

TEST_F(SystemPropertiesTest, LoadsFile) {
  // Covers a comment, a blank line, a plain pair, a CRLF ending, a line without '=', an empty name
  // and a value one character too long; only sys.a and sys.b survive.
  std::string path = WriteTempFile(
      "# factory settings\n\nsys.a=1\nsys.b=two words\r\nbroken line\n=novalue\n" +
      std::string("sys.long=") + std::string(PROP_VALUE_MAX, 'x') + "\n");
  ASSERT_TRUE(platform_testing::LoadSystemPropertiesFile(path));
  std::map<std::string, std::string> expected = {{"sys.a", "1"}, {"sys.b", "two words"}};
  EXPECT_EQ(platform_testing::SystemProperties(), expected);
  EXPECT_FALSE(platform_testing::LoadSystemPropertiesFile("/nonexistent/props"));
  unlink(path.c_str());
}

TEST_F(SystemPropertiesTest, FileNamedByEnvironmentLoadsOnFirstUse) {
  std::string path = WriteTempFile("persist.x=from-file\n");
  setenv("PLATFORM_PROPERTIES_FILE", path.c_str(), 1);
  // Undoes the loaded mark left by SetUp. The file is read only at the Get below, so the variable
  // must stay set until then.
  platform_testing::ResetSystemPropertiesToEnvironment();
  EXPECT_EQ(Get("persist.x"), "from-file");
  unsetenv("PLATFORM_PROPERTIES_FILE");
  unlink(path.c_str());
}

}  // namespace

namespace {

TEST(CutilsPropertiesTest, DefaultsFindAndSerials) {
  platform_testing::ClearSystemProperties();
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("wifi.interface", value, "sta"), 3);
  EXPECT_STREQ(value, "sta");
  EXPECT_EQ(property_get("wifi.interface", value, nullptr), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(__system_property_find("init.svc.wpa_supplicant"), nullptr);
  EXPECT_EQ(__system_property_serial(nullptr), 0u);
  ASSERT_EQ(property_set("init.svc.wpa_supplicant", "stopped"), 0);
  const prop_info* info = __system_property_find("init.svc.wpa_supplicant");
  ASSERT_NE(info, nullptr);
  uint32_t first = __system_property_serial(info);
  ASSERT_EQ(property_set("init.svc.wpa_supplicant", "running"), 0);
  // The handle found before the second set is still valid and sees the serial go from 1 to 2.
  EXPECT_NE(__system_property_serial(info), first);
  // The stored value wins over the default "x"; 7 is the length of "running".
  EXPECT_EQ(property_get("init.svc.wpa_supplicant", value, "x"), 7);
  EXPECT_STREQ(value, "running");
  platform_testing::ClearSystemProperties();
}

}  // namespace

namespace {

TEST(PropertyWatcherTest, SeesEverySetAndMaySetItself) {
  platform_testing::ClearSystemProperties();
  std::vector<std::string> seen;
  // The lambda refers to the local vector, so it must be removed before the test returns.
  platform_testing::SetPropertyWatcher([&](const std::string& name, const std::string& value) {
    seen.push_back(name + "=" + value);
    // This nested set calls the watcher again with "init.svc.demo", which does not match, so the
    // recursion ends there.
    if (name == "ctl.start") property_set(("init.svc." + value).c_str(), "running");
  });
  property_set("ctl.start", "demo");
  platform_testing::SetPropertyWatcher(nullptr);
  // With the watcher removed, this set must leave no trace in the list.
  property_set("ctl.start", "other");
  EXPECT_EQ(seen, (std::vector<std::string>{"ctl.start=demo", "init.svc.demo=running"}));
  platform_testing::ClearSystemProperties();
}

}  // namespace
