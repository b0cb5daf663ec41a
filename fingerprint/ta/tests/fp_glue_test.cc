// Memory, time, the log entry and the payment-service notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_tamberline_pay_api.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

class GlueTest : public ::testing::Test {
 protected:
  void TearDown() override {
    fp_set_heap_allocator(nullptr);
    g_fp_session.user_db = nullptr;
    g_fp_session.active_group = -1;
    if (db_ != nullptr) fp_db_destroy(&db_);
  }
  // A database of group 0 holding fingerprints with the given fids (the uuids' first
  // four bytes), made the session's.
  void Enrol(const std::vector<uint32_t>& fids) {
    ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
    for (uint32_t fid : fids) {
      auto* data = static_cast<uint8_t*>(fp_malloc(16));
      std::memset(data, 0x5A, 16);
      fp_db_template templ{data, 16};
      uint32_t index = 0;
      ASSERT_EQ(fp_db_add_fingerprint(db_, 0, 1, 0, &templ, &index), 0);
      uint8_t* uuid = db_->user->entries[index].uuid;
      uuid[0] = static_cast<uint8_t>(fid >> 24);
      uuid[1] = static_cast<uint8_t>(fid >> 16);
      uuid[2] = static_cast<uint8_t>(fid >> 8);
      uuid[3] = static_cast<uint8_t>(fid);
    }
    g_fp_session.user_db = db_;
    g_fp_session.active_group = 0;
  }
  static std::string NotifyLog() { return trusty_testing::ReadRootFile("notify.log"); }
  fpta::StandinRoot root_;
  fp_db* db_ = nullptr;
};

int failed_allocations = 0;
void* FailingAllocator(size_t) {
  ++failed_allocations;
  return nullptr;
}

TEST_F(GlueTest, MallocGivesUpAfterThreeAttemptsTenSecondsApart) {
  ASSERT_TRUE(trusty_testing::SetClock(0, 1000000000));  // one second per read
  fp_set_heap_allocator(FailingAllocator);
  failed_allocations = 0;
  int live = fp_live_allocation_count();
  uint64_t start = fp_get_time_ms();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fp_malloc(64), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_allocations, kMallocAttempts);
  EXPECT_GE(fp_get_time_ms() - start, 20000u);
  EXPECT_EQ(fp_live_allocation_count(), live);
  EXPECT_NE(log.find("[fpKelnTA][ERR] fp_internal_api fp_malloc malloc error size: 64, iMallocCnt: "),
            std::string::npos);
}

TEST_F(GlueTest, MallocAndFreeCountLiveAllocations) {
  int live = fp_live_allocation_count();
  void* p = fp_malloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fp_live_allocation_count(), live + 1);
  fp_free(p);
  EXPECT_EQ(fp_live_allocation_count(), live);
  testing::internal::CaptureStderr();
  fp_free(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[fpKelnTA][ERR] fp_internal_api [fp_free], buffer is NULL\n");
  EXPECT_EQ(fp_live_allocation_count(), live);
}

TEST_F(GlueTest, TimeComesFromTheTeeClock) {
  ASSERT_TRUE(trusty_testing::SetClock(5000000000LL, 0));
  EXPECT_EQ(fp_get_time_ms(), 5000u);
  uint64_t us = 0;
  EXPECT_EQ(fp_get_timestamp(&us), 0);
  EXPECT_EQ(us, 5000000u);

  trusty_testing::SetFault("gettime", 0, -13);
  us = 77;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fp_get_timestamp(&us), -13);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[fpKelnTA][ERR] fp_internal_api fp_get_timestamp Error:[0xfffffff3].\n");
  EXPECT_EQ(us, 77u);
  fp_delay_ms(10);  // a dead clock ends the wait instead of spinning
}

TEST_F(GlueTest, DelayBusyWaitsOnTheClock) {
  ASSERT_TRUE(trusty_testing::SetClock(0, 1000000));  // one millisecond per read
  int before = trusty_testing::CallCount("gettime");
  fp_delay_ms(0);
  EXPECT_EQ(trusty_testing::CallCount("gettime") - before, 1);
  uint64_t start = fp_get_time_ms();
  fp_delay_ms(10);
  uint64_t end = fp_get_time_ms();
  EXPECT_GE(end - start, 10u);
  EXPECT_LE(end - start, 13u);
}

TEST_F(GlueTest, AbsAndLogEntry) {
  EXPECT_EQ(fp_abs(-5), 5);
  EXPECT_EQ(fp_abs(7), 7);
  testing::internal::CaptureStderr();
  fp_log("%s %d", "nothing", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(GlueTest, RewrittenFidReachesThePaymentRecord) {
  ASSERT_TRUE(trusty_testing::WriteRootFile("notify_script", "1 rewrite 77\n"));
  EXPECT_EQ(fp_pay_set_identified(3, 42), 0);
  EXPECT_EQ(fp_pay_get_identified(), 42u);
  std::string expected_record = "5 4d 00 00 00 30 31";
  for (int i = 0; i < 62; ++i) expected_record += " 00";
  expected_record += " 00 66 70 73 65 6e 73 6f 72";
  for (int i = 0; i < 56; ++i) expected_record += " 00";
  EXPECT_EQ(NotifyLog(), "1 2a 00 00 00\n" + expected_record + "\n");
}

TEST_F(GlueTest, NotificationFailuresAreLoggedAndIgnored) {
  ASSERT_TRUE(trusty_testing::WriteRootFile("notify_script", "1 result -5\n5 result -6\n"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(fp_pay_set_identified(0, 9), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[fpKelnTA][ERR]fp_tamberline_pay_api TEE_SetFpLastIdentifiedResult-ioctl-1: -5\n"),
            std::string::npos);
  EXPECT_NE(log.find("[fpKelnTA][ERR]fp_tamberline_pay_api TEE_SetFpLastIdentifiedResult-ioctl-5: -6\n"),
            std::string::npos);
  EXPECT_EQ(NotifyLog().substr(0, 2), "1 ");
}

TEST_F(GlueTest, EnrolledListRunsCommandFourteen) {
  Enrol({7, 8, 0x01020304});
  EXPECT_EQ(fp_pay_update_enrolled_list(), 0);
  EXPECT_EQ(NotifyLog(),
            "3 03 00 00 00 07 00 00 00 08 00 00 00 04 03 02 01 00 00 00 00 00 00 00 00\n");
}

// Without a database command 14 answers a count of zero; a group without a record fails
// it (-509), and the record goes out empty all the same.
TEST_F(GlueTest, EmptyOrFailedEnrolledListSendsCountZero) {
  std::string zeros = "3";
  for (int i = 0; i < 24; ++i) zeros += " 00";
  testing::internal::CaptureStderr();
  EXPECT_EQ(TEE_SetFpEnrolledIdList(), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("fingerprint set has been deleted already"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed to get id list"), std::string::npos) << log;
  EXPECT_EQ(NotifyLog(), zeros + "\n");

  Enrol({7});
  g_fp_session.active_group = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(TEE_SetFpEnrolledIdList(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[fpKelnTA][ERR]fp_tamberline_pay_api fp_sec_getIdList failed to get id list, may be "
                "list is empty, ret:0xfffffe03\n"),
            std::string::npos);
  EXPECT_EQ(NotifyLog(), zeros + "\n" + zeros + "\n");
}

}  // namespace
