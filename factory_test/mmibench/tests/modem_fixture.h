// The simulated phone of phone_fixture.h with the Python fake modem answering on channel 0
// ("/dev/stty_w1"), opened as the start-up thread would, and the audio loop commands it
// received.
#ifndef FACTORY_TEST_MMIBENCH_TESTS_MODEM_FIXTURE_H_
#define FACTORY_TEST_MMIBENCH_TESTS_MODEM_FIXTURE_H_

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/devices.h"
#include "android_platform/sysfs.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/testing/fake_modem_process.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {

class ModemPhoneTest : public PhoneTest {
 protected:
  void SetUp() override {
    android_platform_testing::ResetAttributes();
    PhoneTest::SetUp();
    android_platform::SetTimeScale(0.05);  // the fake modem must answer within 0.25 s
    reset_modem_state();
    modem_ = std::make_unique<FakeModemProcess>(root_, FAKE_MODEM_SCRIPT, "AT\tOK\n",
                                                std::vector<std::string>{"/dev/stty_w1"});
    ASSERT_TRUE(modem_->started());
    modem_state().channel_count = 1;
    modem_state().channel_fd[0] = android_platform::DeviceOpen("/dev/stty_w1", O_RDWR);
  }
  void TearDown() override {
    reset_modem_state();
    modem_.reset();
    PhoneTest::TearDown();
  }
  // The audio loop commands channel 0 received, without "AT+JXVLOOP=".
  std::vector<std::string> Loops() const {
    std::vector<std::string> loops;
    for (const auto& c : modem_->Commands("stty_w1")) {
      if (c.rfind("AT+JXVLOOP=", 0) == 0) loops.push_back(c.substr(11));
    }
    return loops;
  }
  void AwaitLoop(const std::string& loop) const {
    hang_guard::AwaitTrue(
        [&] {
          for (const auto& l : Loops()) {
            if (l == loop) return true;
          }
          return false;
        },
        "the fake modem's loop " + loop);
  }
  std::unique_ptr<FakeModemProcess> modem_;
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTS_MODEM_FIXTURE_H_
