// The camera items with a test camera library installed as
// $FT_ROOT/vendor/lib/hw/camera.<platform>.so: the preview of each camera turned onto the
// screen, "capture" restarting the preview, the flash pattern of the back camera, the
// front flash, a missing library or entry point, a failed preview, frames of wrong sizes,
// and the turning and mirroring against a plain reference.
#include "factory_test/mmibench/camera.h"

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "android_platform/shell.h"
#include "cutils/properties.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

namespace apt = android_platform_testing;

constexpr const char* kLibrary = "/vendor/lib/hw/camera.simboard.so";

class CameraTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    apt::ResetShell();
    property_set("ro.board.platform", "simboard");
    root_.Write("/fake_camera/calls", "");
  }
  void Install(const char* library = FAKE_CAMERA_LIB) {
    std::filesystem::create_directories(root_.Host("/vendor/lib/hw"));
    std::filesystem::copy_file(library, root_.Host(kLibrary));
  }
  void Library(const std::string& script) { root_.Write("/fake_camera/script", script); }
  std::string Calls() const { return root_.Read("/fake_camera/calls"); }
  int CountCalls(const std::string& call) const {
    std::string calls = Calls();
    int n = 0;
    for (size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1)) ++n;
    return n;
  }
  // Runs `item` on a thread, answering each preview (after its frames were sent) with the
  // next key.
  int RunAnswering(int (*item)(), std::vector<int> keys) {
    const int waits = CountLogs("mmitest waite key");
    const int sent = CountCalls("sent ");
    auto run = std::async(std::launch::async, item);
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
      AwaitButtonWait(waits + i + 1);
      hang_guard::AwaitTrue([&] { return CountCalls("sent ") > sent + i; },
                              R"(CountCalls("sent ") > sent + i)");
      PressKey(keys[i]);
    }
    return run.get();
  }
  // The RGB of screen pixel (x, y) on the last screen shown.
  static std::vector<int> ScreenPixel(int x, int y) {
    auto dumps = apt::ScreenDumps();
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (dumps.empty() || !apt::ReadPng(dumps.back(), &width, &height, &rgb)) return {};
    const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
    return {p[0], p[1], p[2]};
  }
};

struct PreviewCase {
  int (*item)();
  int id;
  int case_id;
  // The frame pixel (x, y) shown at screen column X of preview row i (frame 1018 x 720).
  std::function<std::pair<int, int>(int X, int i)> source;
};

TEST_F(CameraTest, EachCameraIsTurnedOntoTheScreenAndPasses) {
  Install();
  const int w = 1018, h = 720;
  const PreviewCase cases[] = {
      {test_bcamera_start, 0, 7, [&](int X, int i) { return std::make_pair(i, h - 1 - X); }},
      {test_fcamera_start, 1, 6, [&](int X, int i) { return std::make_pair(w - 1 - i, h - 1 - X); }},
      {test_acamera_start, 2, 50, [&](int X, int i) { return std::make_pair(i, h - 1 - X); }},
      {test_facamera_start, 3, 49, [&](int X, int i) { return std::make_pair(w - 1 - i, X); }},
  };
  const int title = ui_layout().title_height;
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.id);
    root_.Write("/fake_camera/calls", "");
    platform_testing::ClearLogRecords();
    EXPECT_EQ(RunAnswering(c.item, {KEY_VOLUMEDOWN}), RL_PASS);
    EXPECT_EQ(Verdict(c.case_id), RL_PASS);
    // A 720 x 1280 screen with a 118-pixel title and 144-pixel buttons asks for 720 x 1018.
    EXPECT_EQ(Calls(), "init " + std::to_string(c.id) + " 720 1018 4\nsent 1\ndeinit\nclose\n");
    EXPECT_EQ(CountLogs("preview size:(720,1018)"), 1);
    EXPECT_EQ(CountLogs("fram size=(1018, 720)"), 1);
    for (auto [X, i] : {std::make_pair(0, 0), std::make_pair(719, 1017), std::make_pair(5, 300),
                        std::make_pair(400, 17), std::make_pair(300, 900)}) {
      auto [sx, sy] = c.source(X, i);
      EXPECT_EQ(ScreenPixel(X, title + i), (std::vector<int>{sx & 255, sy & 255, 0x80 + c.id}))
          << "screen " << X << "," << title + i;
    }
    // The buttons below the preview stay: PASS is green.
    std::vector<int> pass = ScreenPixel(5, 1280 - 5);
    ASSERT_EQ(pass.size(), 3u);
    EXPECT_GT(pass[1], 200);
    EXPECT_LT(pass[0], 80);
  }
}

TEST_F(CameraTest, CaptureRestartsThePreviewAndOnlyAVerdictEndsIt) {
  Install();
  EXPECT_EQ(RunAnswering(test_fcamera_start, {KEY_VIR_NEXT_PAGE, KEY_VIR_NEXT_PAGE, KEY_POWER}), RL_FAIL);
  EXPECT_EQ(Calls(), std::string("init 1 720 1018 4\nsent 1\ndeinit\n") + "init 1 720 1018 4\nsent 1\ndeinit\n" +
                         "init 1 720 1018 4\nsent 1\ndeinit\nclose\n");
  EXPECT_EQ(CountLogs("switch to capture"), 2);
  EXPECT_EQ(Verdict(6), RL_FAIL);
  // Volume up is neither PASS nor FAIL nor capture: the item ends as FAIL.
  root_.Write("/fake_camera/calls", "");
  EXPECT_EQ(RunAnswering(test_fcamera_start, {KEY_VOLUMEUP}), RL_FAIL);
  EXPECT_EQ(Calls(), "init 1 720 1018 4\nsent 1\ndeinit\nclose\n");
}

TEST_F(CameraTest, BackCameraRunsTheFlashPatternOnlyWhenFlashIsSupported) {
  Install();
  EXPECT_EQ(RunAnswering(test_bcamera_start, {KEY_VOLUMEDOWN}), RL_PASS);
  EXPECT_EQ(Verdict(7), RL_PASS);
  EXPECT_EQ(Verdict(8), 0);
  EXPECT_EQ(CountLogs("open flash success."), 1);
  EXPECT_EQ(CountLogs("flash thread begin"), 0);
  factory_config().case_support[8] = {8, 1};
  EXPECT_EQ(RunAnswering(test_bcamera_start, {KEY_POWER}), RL_FAIL);
  EXPECT_EQ(Verdict(7), RL_FAIL);
  EXPECT_EQ(Verdict(8), RL_FAIL);
  EXPECT_EQ(CountLogs("flash thread begin"), 1);
  EXPECT_EQ(CountLogs("flash thread end"), 1);
}

TEST_F(CameraTest, FrontFlashUsesItsFallBack) {
  Install();
  // Neither control exists: both commands are tried for on and for off.
  RunAnswering(test_fcamera_start, {KEY_VOLUMEDOWN});
  EXPECT_EQ(apt::ShellCommands(),
            (std::vector<std::string>{"echo 0x50 > /sys/class/misc/kwel_flash/test",
                                      "echo 1001 > /sys/devices/virtual/flash_test/flash_test/flash_value",
                                      "echo 0x51 > /sys/class/misc/kwel_flash/test",
                                      "echo 1000 > /sys/devices/virtual/flash_test/flash_test/flash_value"}));
  EXPECT_EQ(open_flash_light_front(), -1);
  apt::ResetShell();
  root_.Write("/sys/class/misc/kwel_flash/test", "");
  EXPECT_EQ(open_flash_light_front(), 0);
  EXPECT_EQ(root_.Read("/sys/class/misc/kwel_flash/test"), "0x50\n");
  EXPECT_EQ(close_flash_light_front(), 0);
  EXPECT_EQ(apt::ShellCommands().size(), 2u);
}

TEST_F(CameraTest, MissingLibraryOrEntryPointFailsWithoutCallingIt) {
  EXPECT_EQ(test_bcamera_start(), RL_FAIL);
  EXPECT_EQ(Verdict(7), RL_FAIL);
  EXPECT_EQ(CountLogs("camera lib:/vendor/lib/hw/camera.simboard.so"), 1);
  EXPECT_EQ(CountLogs("lib dlopen fail"), 1);
  EXPECT_EQ(CountLogs("camera test fail"), 1);
  EXPECT_EQ(RowColors(3, 1), "R");  // "camera lib load fail"
  Install(FAKE_CAMERA_LIB_WITHOUT_DEINIT);
  EXPECT_EQ(camera_test_init(), -2);
  EXPECT_EQ(CountLogs("not found eng_tst_camera_deinit in camera lib"), 1);
  EXPECT_EQ(test_facamera_start(), RL_FAIL);
  EXPECT_EQ(Verdict(49), RL_FAIL);
  EXPECT_EQ(Calls(), "");
}

TEST_F(CameraTest, FailedPreviewClosesTheCamera) {
  Install();
  Library("fail 3\n");
  EXPECT_EQ(test_acamera_start(), RL_FAIL);
  EXPECT_EQ(Verdict(50), RL_FAIL);
  EXPECT_EQ(Calls(), "init 2 720 1018 4\nclose\n");
  EXPECT_EQ(CountLogs("fail to call eng_test_camera_init"), 1);
  EXPECT_EQ(RowColors(3, 1), "R");  // "preview fail"
}

TEST_F(CameraTest, FramesThatDoNotFitAreDropped) {
  Install();
  struct Case {
    const char* script;
    const char* log;
  };
  const Case cases[] = {
      {"frame 0 720\n", "fram size error, size=(0, 720)"},
      {"frame 1018 -3\n", "fram size error, size=(1018, -3)"},
      {"frame 1018 721\n", "fram size error, size=(1018, 721)"},  // wider than the screen once turned
      {"frame 1281 10\n", "fram size error, size=(1281, 10)"},    // taller than the screen once turned
      {"null_frame\nframes 2\n", "pic rotate error, data is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    platform_testing::ClearLogRecords();
    root_.Write("/fake_camera/calls", "");
    Library(c.script);
    EXPECT_EQ(RunAnswering(test_bcamera_start, {KEY_VOLUMEDOWN}), RL_PASS);
    EXPECT_EQ(CountLogs(c.log), 1);
  }
  // The second frame of the last case was whole, and shown.
  EXPECT_EQ(CountLogs("camera_draw_cb use"), 1);
}

// The Part's formulas, pixel by pixel.
std::vector<uint32_t> Reference(const std::vector<uint32_t>& in, int w, int h, int degree) {
  std::vector<uint32_t> out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (degree == 90) out[static_cast<size_t>(x) * h + y] = in[static_cast<size_t>(y) * w + (w - 1 - x)];
      if (degree == 270) out[static_cast<size_t>(x) * h + y] = in[static_cast<size_t>(h - 1 - y) * w + x];
      if (degree == 180) out[in.size() - 1 - (static_cast<size_t>(y) * w + x)] = in[static_cast<size_t>(y) * w + x];
      if (degree == 0) out[static_cast<size_t>(y) * w + x] = in[static_cast<size_t>(y) * w + x];
    }
  }
  return out;
}

TEST(PictureTest, TurnsAndMirrorsMatchTheReference) {
  for (int bytes : {4, 2}) {
    camera_set_pixel_bytes(bytes);
    for (auto [w, h] : {std::make_pair(37, 53), std::make_pair(64, 32), std::make_pair(1, 5), std::make_pair(1018, 7)}) {
      std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
      for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint32_t>(k * 2654435761u);
      if (bytes == 2) {
        for (uint32_t& p : frame) p &= 0xffff;
      }
      for (int degree : {90, 270, 180, 0, 45}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(w) + "x" + std::to_string(h) + ", " +
                     std::to_string(degree));
        std::vector<uint32_t> expected = Reference(frame, w, h, degree == 45 ? 0 : degree);
        std::vector<uint32_t> got(frame.size());
        int width = w, height = h;
        if (bytes == 4) {
          pic_rotate(got.data(), frame.data(), &width, &height, degree);
        } else {
          std::vector<uint16_t> in(frame.begin(), frame.end()), out(frame.size());
          pic_rotate(out.data(), in.data(), &width, &height, degree);
          got.assign(out.begin(), out.end());
        }
        EXPECT_EQ(got, expected);
        bool turned = degree == 90 || degree == 270;
        EXPECT_EQ(width, turned ? h : w);
        EXPECT_EQ(height, turned ? w : h);
      }
      // Mirroring reverses each row; twice restores the frame.
      std::vector<uint32_t> expected(frame.size());
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) expected[static_cast<size_t>(y) * w + x] = frame[static_cast<size_t>(y) * w + (w - 1 - x)];
      }
      if (bytes == 4) {
        std::vector<uint32_t> mirrored = frame;
        pic_mirror(mirrored.data(), w, h);
        EXPECT_EQ(mirrored, expected);
      } else {
        std::vector<uint16_t> mirrored(frame.begin(), frame.end());
        pic_mirror(mirrored.data(), w, h);
        EXPECT_EQ(std::vector<uint32_t>(mirrored.begin(), mirrored.end()), expected);
      }
    }
  }
  camera_set_pixel_bytes(4);
  // Missing data is logged and nothing is touched.
  platform_testing::ClearLogRecords();
  int width = 3, height = 2;
  pic_rotate(nullptr, &width, &width, &height, 90);
  pic_mirror(nullptr, 3, 2);
  EXPECT_EQ(width, 3);
  int errors = 0;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) errors += r.text.find("data is NULL") != std::string::npos;
  EXPECT_EQ(errors, 2);
}

}  // namespace
}  // namespace mmibench_testing
