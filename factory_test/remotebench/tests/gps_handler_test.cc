// The GPS test through a scripted module in $FT_ROOT/hal: the worker's initialisation with
// start and stop requests queued meanwhile, the satellite answers and the module's failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "android_platform/clock.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/gps_test.h"
#include "factory_test/remotebench/tests/frame.h"

namespace remotebench {
namespace {

using remotebench_testing::Logged;

class GpsTest : public ::testing::Test {
 protected:
  void SetUp() override { remotebench_testing::ResetStandIns(0.0001); }
  void TearDown() override { android_platform::SetTimeScale(1.0); }

  void Install(const std::string& script) {
    std::filesystem::create_directories(root_.Host("/hal"));
    // A loaded module is never overwritten; its script is read at each open.
    std::filesystem::copy_file(FAKE_GPS_MODULE, root_.Host("/hal/gps.so"),
                               std::filesystem::copy_options::skip_existing);
    root_.Write("/fake_gps/script", script);
    mkfifo(root_.Host("/fake_gps/gate").c_str(), 0600);
  }
  // Returns once the worker is inside a gated initialisation (the open of the FIFO's writing
  // end waits for the module's reading end).
  int WorkerInInit() { return open(root_.Host("/fake_gps/gate").c_str(), O_WRONLY | O_CLOEXEC); }
  // Lets the gated initialisation go on.
  void Release(int gate) {
    ASSERT_GE(gate, 0);
    ASSERT_EQ(write(gate, "g", 1), 1);
    close(gate);
  }
  void OpenGate() { Release(WorkerInInit()); }
  bool WorkerEnds() { return gps_->WaitForWorker(std::chrono::steady_clock::now() + std::chrono::hours(1)); }
  std::string Calls() { return root_.Read("/fake_gps/calls"); }
  int Gps(uint8_t selector) { return testGps(*gps_, &selector, 1, rsp_, sizeof(rsp_)); }
  std::vector<uint8_t> Rsp(int n) const { return std::vector<uint8_t>(rsp_, rsp_ + n); }

  factory_testing::FactoryRoot root_{false};
  std::unique_ptr<remotebench::Gps> gps_ = std::make_unique<remotebench::Gps>();
  uint8_t rsp_[2048] = {};
};

TEST_F(GpsTest, SatelliteCountAndSignalValues) {
  Install("sv 20.7 23.4 25.0 28.9 31.1 35.5 38.2 41.2\n");
  EXPECT_EQ(Gps(5), 1);
  EXPECT_EQ(rsp_[0], 0);  // no report yet
  EXPECT_EQ(Gps(1), 0);
  ASSERT_TRUE(WorkerEnds());
  EXPECT_EQ(gps_->flags(), remotebench::Gps::kInitialised);
  EXPECT_EQ(Gps(2), 0);
  EXPECT_EQ(Gps(3), 1);
  EXPECT_EQ(rsp_[0], 8);
  EXPECT_EQ(Gps(5), 9);
  EXPECT_EQ(Rsp(9), (std::vector<uint8_t>{8, 20, 23, 25, 28, 31, 35, 38, 41}));
  EXPECT_TRUE(Logged("GnssSvStatus lst[7]: prn=8, snr=41"));
  // The report is logged under the satellite callback's name.
  EXPECT_TRUE(Logged("D gnss_sv_status_callback_test(): GpsSvStatus: num_svs  = 8"));
  EXPECT_TRUE(Logged("D gnss_sv_status_callback_test(): GnssSvStatus lst[7]: prn=8, snr=41"));
  EXPECT_TRUE(Logged("GpsStatus: status  = 1"));  // from the module's own thread
  EXPECT_TRUE(Logged("nmea = $GPGGA"));
  EXPECT_EQ(Gps(1), 0);
  EXPECT_TRUE(Logged("already init!"));
  EXPECT_EQ(Gps(4), 0);
  EXPECT_EQ(Gps(3), 1);
  EXPECT_EQ(rsp_[0], 0);  // cleared by the stop
  EXPECT_EQ(Gps(1), 0);   // loads the module again
  ASSERT_TRUE(WorkerEnds());
  EXPECT_EQ(Calls(), "open gps\ninit size=" + std::to_string(sizeof(GpsCallbacks)) +
                         "\ndelete_aiding_data 0xffff\nstart\nstop\ncleanup\nclose\nopen gps\ninit size=" +
                         std::to_string(sizeof(GpsCallbacks)) + "\n");
  EXPECT_EQ(Gps(9), -1);
  EXPECT_EQ(testGps(*gps_, nullptr, 0, rsp_, sizeof(rsp_)), -1);
}

TEST_F(GpsTest, StartAndStopDuringTheInitialisationRunAfterIt) {
  Install("init gate\nsv 30.5\n");
  EXPECT_EQ(Gps(1), 0);
  EXPECT_EQ(Gps(2), 0);  // queued
  EXPECT_TRUE(Logged("gps initlizing..."));
  EXPECT_EQ(gps_->flags(), remotebench::Gps::kInitRequested | remotebench::Gps::kStartPending);
  OpenGate();
  ASSERT_TRUE(WorkerEnds());
  EXPECT_TRUE(Logged("gps interface do start."));
  EXPECT_EQ(Gps(3), 1);
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_EQ(Gps(4), 0);

  root_.Write("/fake_gps/calls", "");
  EXPECT_EQ(Gps(1), 0);
  EXPECT_EQ(Gps(2), 0);
  EXPECT_EQ(gps_->gpsStop(), 0);  // the stop replaces the pending start
  EXPECT_EQ(gps_->flags(), remotebench::Gps::kInitRequested | remotebench::Gps::kStopPending);
  OpenGate();
  ASSERT_TRUE(WorkerEnds());
  EXPECT_EQ(Calls(), "open gps\ninit size=" + std::to_string(sizeof(GpsCallbacks)) + "\nstop\n");
}

TEST_F(GpsTest, CloseWaitsAtMostOneSecondForABusyWorker) {
  Install("init gate\n");
  EXPECT_EQ(Gps(1), 0);
  const int gate = WorkerInInit();
  EXPECT_EQ(Gps(4), 0);  // the worker is still inside init
  EXPECT_TRUE(Logged("gps thread is running..."));
  EXPECT_TRUE(Logged("gps thread is running!"));
  Release(gate);
  gps_.reset();  // joins the worker
  EXPECT_NE(Calls().find("cleanup\nclose\ninit size="), std::string::npos);
}

TEST_F(GpsTest, ModuleFailures) {
  EXPECT_EQ(Gps(1), -1);  // no module
  EXPECT_TRUE(Logged("E gpsOpen(): error:"));
  EXPECT_EQ(Gps(2), 0);  // nothing loaded: only queued
  Install("no interface\n");
  EXPECT_EQ(Gps(1), -1);
  EXPECT_EQ(Calls(), "open gps\nclose\n");
  Install("init -5\n");
  EXPECT_EQ(Gps(1), 0);  // tries again
  ASSERT_TRUE(WorkerEnds());
  EXPECT_TRUE(Logged("gps interface init error"));
  EXPECT_EQ(gps_->flags(), remotebench::Gps::kInitFailed);
  EXPECT_EQ(Gps(2), 0);
  EXPECT_EQ(gps_->flags(), remotebench::Gps::kInitFailed | remotebench::Gps::kStartPending);
  EXPECT_EQ(Gps(4), 0);
  Install("start -1\n");
  EXPECT_EQ(Gps(1), 0);
  ASSERT_TRUE(WorkerEnds());
  EXPECT_EQ(Gps(2), -1);
}

TEST_F(GpsTest, AtMostSixtyFourSatellites) {
  std::string script = "sv";
  for (int i = 0; i < 64; ++i) script += " " + std::to_string(10 + i);
  Install(script + "\n");
  ASSERT_EQ(Gps(1), 0);
  ASSERT_TRUE(WorkerEnds());
  ASSERT_EQ(Gps(2), 0);
  EXPECT_EQ(Gps(5), 65);
  EXPECT_EQ(rsp_[64], 73);
  GnssSvStatus report = {};
  report.num_svs = 500;  // more than the list holds: only the list is read
  gps_->gnss_sv_status_callback_test(report);
  EXPECT_EQ(gps_->gpsGetSVNum(), 64);
  report.num_svs = -3;
  gps_->gnss_sv_status_callback_test(report);
  EXPECT_EQ(Gps(5), 1);
}

}  // namespace
}  // namespace remotebench
