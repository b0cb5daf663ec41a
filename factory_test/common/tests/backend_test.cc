// The display back ends on the simulated framebuffer and the simulated ADF device.
#include <cstring>
#include <string>
#include <vector>

#include "android_platform/devices_testing.h"
#include "cutils/properties.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/common/testing/printed_by.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"

namespace {

namespace apt = android_platform_testing;

// Each test starts with a root that holds no display, so it must add its devices before calling
// Init. root_ is a member and outlives TearDown, so gr_exit still runs with the tree and the
// simulated devices in place. Properties are cleared on both sides because they are shared by the
// whole process.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearSystemProperties(); }
  void TearDown() override {
    gr_exit();
    platform_testing::ClearSystemProperties();
  }
  // The colour at (x, y) of a dump.
  static std::vector<int> At(const std::string& png, int x, int y) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(apt::ReadPng(png, &w, &h, &rgb));
    // Three bytes per pixel, row by row: in a dump 64 wide, (5, 5) starts at (5 * 64 + 5) * 3 =
    // 975.
    size_t i = (static_cast<size_t>(y) * w + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // gr_init, keeping what the back end printed in report_.
  int Init() {
    int result = -1;
    report_ = factory_testing::PrintedBy([&] { result = gr_init(); });
    return result;
  }
  factory_testing::FactoryRoot root_;
  std::string report_;
};

// With no device added, the framebuffer is the last resort and its open fails, which leaves
// perror's line in the report.
TEST_F(BackendTest, NoDisplayAtAllFails) {
  EXPECT_EQ(Init(), -1);
  EXPECT_THAT(report_, ::testing::HasSubstr("cannot open fb0: "));
}

// Follows two frames through both buffers: a red square drawn on surface 1, then a blue one on
// surface 0, with the dumps and the recorded device calls showing what reached the screen.
TEST_F(BackendTest, FramebufferDoubleBuffersByPanning) {
  root_.AddFramebuffer(64, 32);
  ASSERT_EQ(Init(), 0);
  // The report the back end prints on standard output, as on the phone.
  EXPECT_THAT(report_, ::testing::StartsWith("fb0 reports (possibly inaccurate):\n"
                                             "  vi.bits_per_pixel = 32\n"
                                             "  vi.red.offset   =   0   .length =   8\n"
                                             "  vi.green.offset =   8   .length =   8\n"
                                             "  vi.blue.offset  =  16   .length =   8\n"
                                             "framebuffer: "));
  EXPECT_THAT(report_, ::testing::EndsWith(" (64 x 32)\n"));
  EXPECT_EQ(gr_fb_width(), 64);
  EXPECT_EQ(gr_fb_height(), 32);
  GRSurface* first = gr_draw_get();
  gr_color(255, 0, 0, 255);
  gr_fill(0, 0, 10, 10);
  gr_flip();
  EXPECT_NE(gr_draw_get(), first);
  // Drawing continues on the last frame.
  EXPECT_EQ(gr_draw_get()->data[0], 255);
  gr_color(0, 0, 255, 255);
  gr_fill(20, 0, 30, 10);
  gr_flip();
  auto dumps = apt::ScreenDumps();
  ASSERT_EQ(dumps.size(), 3u);  // init shows buffer 0, then two flips
  EXPECT_EQ(At(dumps[1], 5, 5), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(At(dumps[1], 25, 5), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(At(dumps[2], 25, 5), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(At(dumps[2], 5, 5), (std::vector<int>{255, 0, 0}));
  std::vector<long> pans, blanks;
  for (const auto& call : apt::DeviceCalls()) {
    if (call.call == "FBIOPUT_VSCREENINFO") pans.push_back(call.argument);
    if (call.call == "FBIOBLANK") blanks.push_back(call.argument);
  }
  // The arguments are the pan offsets in rows: buffer 0 at init, buffer 1 at row 32, then buffer 0
  // again.
  EXPECT_EQ(pans, (std::vector<long>{0, 32, 0}));
  // Init's two Blank calls: FB_BLANK_POWERDOWN is 4 and FB_BLANK_UNBLANK is 0.
  EXPECT_EQ(blanks, (std::vector<long>{4, 0}));
}

// The first flip, in normal mode, shows buffer 1 and hands out surface 0. With the flag set, the
// next flip shows buffer 0 and hands the same surface out again, and the index no longer moves.
TEST_F(BackendTest, TouchDrawingModeKeepsDrawingOnTheShownBuffer) {
  root_.AddFramebuffer(16, 8);
  ASSERT_EQ(Init(), 0);
  gr_flip();
  GRSurface* shown = gr_draw_get();
  gr_tp_flag(1);
  gr_flip();
  EXPECT_EQ(gr_draw_get(), shown);
  gr_flip();
  EXPECT_EQ(gr_draw_get(), shown);
}

// Memory for one screen puts the draw surface in ordinary memory, so the pointer must be the same
// before and after the flip.
TEST_F(BackendTest, SingleBufferedFramebufferCopiesOnFlip) {
  root_.AddFramebuffer(16, 8, 1);
  ASSERT_EQ(Init(), 0);
  GRSurface* draw = gr_draw_get();
  gr_color(0, 255, 0, 255);
  gr_fill(0, 0, 16, 8);
  gr_flip();
  EXPECT_EQ(gr_draw_get(), draw);
}

// The failure strikes after fb0 was opened, so Init has a descriptor to close before it returns
// null. No other display exists, so gr_init fails as well.
TEST_F(BackendTest, FramebufferInfoFailureFallsThrough) {
  root_.AddFramebuffer(16, 8);
  apt::FailNextDeviceCall("FBIOGET_VSCREENINFO", EIO);
  EXPECT_EQ(Init(), -1);
  EXPECT_THAT(report_, ::testing::HasSubstr("failed to get fb0 info: "));
}

// The setting is recognised as type 2, yet the framebuffer's Flip has no turning step, so the
// pixel drawn at (0, 0) stays there. On ADF the same setting moves it to the opposite corner.
TEST_F(BackendTest, Rotation180OnFramebufferHasNoEffect) {
  property_set("ro.sf.hwrotation", "180");
  root_.AddFramebuffer(16, 8);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(gr_rotate_type(), 2);
  gr_color(255, 0, 0, 255);
  gr_fill(0, 0, 1, 1);
  gr_flip();
  EXPECT_EQ(At(apt::ScreenDumps().back(), 0, 0), (std::vector<int>{255, 0, 0}));
}

TEST_F(BackendTest, RotationValues) {
  struct Case {
    const char* value;
    int type;
    const char* printed;
  } cases[] = {{nullptr, 0, ""},
               {"0", 0, ""},
               {"90", 1, "warning: rotate 90 not support\n"},
               {"180", 2, "rotate: rotate 180 support\n"},
               {"270", 3, "rotate: rotate 270 not support\n"},
               {"45", -1, ""}};
  for (const Case& c : cases) {
    platform_testing::ClearSystemProperties();
    if (c.value != nullptr) property_set("ro.sf.hwrotation", c.value);
    // No case expects -2, so a result that was never assigned would fail the comparison.
    int type = -2;
    EXPECT_EQ(factory_testing::PrintedBy([&] { type = gr_initRotate(); }), c.printed)
        << (c.value ? c.value : "unset");
    EXPECT_EQ(type, c.type) << (c.value ? c.value : "unset");
  }
}

TEST_F(BackendTest, AdfIsPreferredAndShowsTheWholePictureTurnedWhenRotated) {
  property_set("ro.sf.hwrotation", "180");
  root_.AddFramebuffer(16, 8);
  // The two displays differ in size, so a width of 20 proves that ADF was chosen and 16 would mean
  // the framebuffer.
  apt::SetAdfDevices(1, 20, 10);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(gr_fb_width(), 20);
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 0, 0, 255);
  gr_fill(0, 0, 2, 1);  // top-left corner as drawn
  gr_flip();
  auto dumps = apt::ScreenDumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("adf-"), std::string::npos);
  // A half turn takes (x, y) to (19 - x, 9 - y), so the two drawn pixels (0, 0) and (1, 0) arrive
  // at (19, 9) and (18, 9).
  EXPECT_EQ(At(dumps[0], 19, 9), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(At(dumps[0], 18, 9), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(At(dumps[0], 0, 0), (std::vector<int>{0, 0, 0}));
  std::vector<long> blanks;
  for (const auto& call : apt::DeviceCalls()) {
    if (call.call == "adf_blank") blanks.push_back(call.argument);
    EXPECT_NE(call.device, "/dev/graphics/fb0");  // the framebuffer is never opened
  }
  EXPECT_EQ(blanks, (std::vector<long>{3, 0}));
}

TEST_F(BackendTest, FailingAdfDeviceFallsBackToTheFramebuffer) {
  root_.AddFramebuffer(16, 8);
  apt::SetAdfDevices(1, 20, 10);
  // Here the ADF device exists but its setup fails, so the width must be that of fb0.
  apt::FailNextDeviceCall("adf_get_interface_data", EIO);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(gr_fb_width(), 16);
}

}  // namespace
