// The multi-touch and touch panel area items on a simulated 720x1280 phone: the driver
// probe, both event protocols' pinch rules, the area layout and its corner rule, panels
// without a usable range, and whole runs driven by injected panel events.
#include "factory_test/mmibench/touch_items.h"

#include <climits>
#include <future>

#include "android_platform/devices.h"
#include "android_platform/devices_testing.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

constexpr const char* kPanel = "/dev/input/event1";
constexpr const char* kTypeBAxes = "abs 47 0 9\nabs 48 0 255\nabs 53 0 720\nabs 54 0 1280\nabs 57 0 65535\n";

input_event Event(int type, int code, int value) {
  input_event e{};
  e.type = static_cast<uint16_t>(type);
  e.code = static_cast<uint16_t>(code);
  e.value = value;
  return e;
}

class TouchItemsTest : public PhoneTest {
 protected:
  // Feeds one type A report with the given contacts (x, y pairs).
  static void ReportA(std::initializer_list<std::pair<int, int>> contacts) {
    for (const auto& c : contacts) {
      input_event x = Event(EV_ABS, ABS_MT_POSITION_X, c.first);
      input_event y = Event(EV_ABS, ABS_MT_POSITION_Y, c.second);
      input_event mt = Event(EV_SYN, SYN_MT_REPORT, 0);
      multitouch_handle_event_typeA(&x);
      multitouch_handle_event_typeA(&y);
      multitouch_handle_event_typeA(&mt);
    }
    input_event report = Event(EV_SYN, SYN_REPORT, 0);
    multitouch_handle_event_typeA(&report);
  }
  // The events of one type B frame moving both fingers to the given positions.
  static std::vector<input_event> FrameB(int ax, int ay, int bx, int by) {
    return {Event(EV_ABS, ABS_MT_SLOT, 0),          Event(EV_ABS, ABS_MT_TRACKING_ID, 1),
            Event(EV_ABS, ABS_MT_POSITION_X, ax),   Event(EV_ABS, ABS_MT_POSITION_Y, ay),
            Event(EV_ABS, ABS_MT_SLOT, 1),          Event(EV_ABS, ABS_MT_TRACKING_ID, 2),
            Event(EV_ABS, ABS_MT_POSITION_X, bx),   Event(EV_ABS, ABS_MT_POSITION_Y, by),
            Event(EV_SYN, SYN_REPORT, 0)};
  }
  static void FeedB(const std::vector<input_event>& events) {
    for (const input_event& e : events) multitouch_handle_event_typeB(&e);
  }
  // Injects `events` into the panel once the item's reader has opened it.
  static void Inject(const std::vector<input_event>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
      bool closed = false;
      hang_guard::AwaitTrue(
          [&] {
            if (android_platform_testing::InjectInputEvent(kPanel, events[i].type, events[i].code,
                                                           events[i].value)) {
              return true;
            }
            closed = i != 0;
            return closed;
          },
          "the item's reader to open the panel");
      ASSERT_FALSE(closed) << "the panel was closed";
    }
  }
};

TEST_F(TouchItemsTest, DriverTypeFromTheAxes) {
  struct Case {
    const char* axes;
    int type;
  } cases[] = {{"abs 53 0 720\nabs 54 0 1280\n", 4},
               {kTypeBAxes, 5},
               {"abs 53 0 720\nabs 57 0 9\nabs 47 0 9\n", 6},
               {"key 116\n", 6}};
  int n = 1;
  for (const Case& c : cases) {
    std::string path = "/dev/input/event" + std::to_string(n);
    root_.AddInputDevice(n++, "sim-panel", c.axes);
    int fd = android_platform::DeviceOpen(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(check_driver_type(fd), c.type) << c.axes;
    android_platform::DeviceClose(fd);
  }
}

TEST_F(TouchItemsTest, PinchRulesOfBothProtocols) {
  struct Case {
    bool type_b;
    int end_distance;
    bool passes;
  } cases[] = {{false, 500, false}, {false, 390, true}, {true, 500, true}, {true, 540, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(multitouch_prepare(720, 1280, 720, 1280));
    int top = 200;
    if (c.type_b) {
      FeedB(FrameB(360, top, 360, top + 800));
      FeedB(FrameB(360, top, 360, top + c.end_distance));
    } else {
      ReportA({{360, top}, {360, top + 800}});
      ReportA({{360, top}, {360, top + c.end_distance}});
    }
    EXPECT_EQ(multitouch_passed(), c.passes) << c.type_b << " " << c.end_distance;
  }
}

TEST_F(TouchItemsTest, OneFingerLiftedFingersAndAThirdContact) {
  ASSERT_TRUE(multitouch_prepare(720, 1280, 720, 1280));
  ReportA({{100, 300}});
  ReportA({{100, 900}});
  EXPECT_EQ(multitouch_largest_distance(), 0);
  EXPECT_FALSE(multitouch_passed());

  // Type B: both fingers lifted forget the largest distance, so the pinch must be one touch.
  ASSERT_TRUE(multitouch_prepare(720, 1280, 720, 1280));
  FeedB(FrameB(360, 200, 360, 1000));
  EXPECT_EQ(multitouch_largest_distance(), 800);
  FeedB({Event(EV_ABS, ABS_MT_SLOT, 0), Event(EV_ABS, ABS_MT_TRACKING_ID, -1), Event(EV_ABS, ABS_MT_SLOT, 1),
         Event(EV_ABS, ABS_MT_TRACKING_ID, -1), Event(EV_SYN, SYN_REPORT, 0)});
  EXPECT_EQ(multitouch_largest_distance(), 0);
  FeedB(FrameB(360, 200, 360, 700));
  EXPECT_FALSE(multitouch_passed());

  ASSERT_TRUE(multitouch_prepare(720, 1280, 720, 1280));
  ReportA({{100, 300}, {100, 900}, {400, 600}});
  EXPECT_EQ(CountLogs("data error !"), 1);
  EXPECT_FALSE(multitouch_passed());
}

TEST_F(TouchItemsTest, PanelValuesScaleIn64BitsAndOutOfRangeIsUnknown) {
  EXPECT_EQ(tp_scale(2560, 1280, 2560), 1280);
  EXPECT_EQ(tp_scale(1000, 720, 1440), 500);
  EXPECT_EQ(tp_scale(INT_MAX, 1280, INT_MAX), 1280);
  EXPECT_EQ(tp_scale(-1, 1280, 2560), -1);
  EXPECT_EQ(tp_scale(2561, 1280, 2560), -1);
  EXPECT_EQ(tp_scale(10, 1280, 0), -1);
  EXPECT_FALSE(multitouch_prepare(720, 1280, 0, 1280));
  EXPECT_FALSE(multitouch_prepare(720, 1280, 720, -5));
}

TEST_F(TouchItemsTest, MultiTouchRunPassesFromInjectedEvents) {
  root_.AddInputDevice(1, "sim-touch", kTypeBAxes);
  auto item = std::async(std::launch::async, [] { return test_multi_touch_start(); });
  AwaitButtonWait();
  std::vector<input_event> events = FrameB(360, 200, 360, 1000);
  std::vector<input_event> closer = FrameB(360, 200, 360, 700);
  events.insert(events.end(), closer.begin(), closer.end());
  Inject(events);
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(2), RL_PASS);
}

TEST_F(TouchItemsTest, NoPanelOrAPanelWithoutRangeFailsAtOnce) {
  EXPECT_EQ(test_multi_touch_start(), RL_FAIL);
  EXPECT_EQ(test_tp_start(), KEY_POWER);
  EXPECT_EQ(Verdict(1), RL_FAIL);
  root_.AddInputDevice(1, "sim-touch", "abs 48 0 255\nabs 53 0 0\nabs 54 0 1280\n");
  EXPECT_EQ(test_multi_touch_start(), RL_FAIL);
  EXPECT_EQ(test_tp_start(), KEY_POWER);
  EXPECT_EQ(CountLogs("unusable"), 2);
}

// Each reader's lines carry its own name, and each its own text for a panel whose axes
// cannot be read.
TEST_F(TouchItemsTest, ReadersLogUnderTheirOwnNames) {
  root_.AddInputDevice(1, "sim-touch", "abs 48 0 255\n");
  EXPECT_EQ(test_multi_touch_start(), RL_FAIL);
  EXPECT_EQ(test_tp_start(), KEY_POWER);
  EXPECT_EQ(CountLogs("multitouch_thread: mmitest can not get absinfo["), 1);
  EXPECT_EQ(CountLogs("tp_thread: mmitest can not get absinfo\n"), 1);
}

TEST_F(TouchItemsTest, AreaLayoutCornersAndThePassCount) {
  root_.AddInputDevice(1, "sim-touch", kTypeBAxes);
  auto item = std::async(std::launch::async, [] { return test_tp_start(); });
  AwaitButtonWait();
  EXPECT_EQ(CountLogs("rect_w=144, rect_h=116"), 1);
  const TpRect* left = tp_left_column();
  EXPECT_EQ((std::vector<int>{left[0].x0, left[0].y0, left[0].x1, left[0].y1}), (std::vector<int>{0, 0, 144, 118}));
  EXPECT_EQ((std::vector<int>{left[10].x0, left[10].y0, left[10].x1, left[10].y1}),
            (std::vector<int>{0, 1162, 144, 1279}));
  EXPECT_EQ(tp_top_row()[4].x1, 719);
  EXPECT_EQ(tp_bottom_row()[0].y0, 1162);
  EXPECT_EQ(tp_right_column()[0].x0, 576);

  area_rectangle_check(10, 10);
  EXPECT_EQ(left[0].reached, 1);
  EXPECT_EQ(CountLogs("area_rectangle_check: rect_r1 drawed, rect_cnt=1\n"), 1);
  EXPECT_EQ(tp_top_row()[0].reached, 0);  // the corner belongs to the column
  area_rectangle_check(-3, 500);
  area_rectangle_check(300, 720);  // the middle of the screen
  EXPECT_EQ(tp_reached_count(), 1);
  for (int i = 0; i < 11; ++i) {
    area_rectangle_check(10, 58 + 116 * i);
    area_rectangle_check(710, 58 + 116 * i);
  }
  for (int j = 0; j < 5; ++j) area_rectangle_check(72 + 144 * j, 10);
  EXPECT_EQ(tp_reached_count(), 25);
  EXPECT_EQ(tp_top_row()[0].reached, 0);
  for (int j = 0; j < 5; ++j) area_rectangle_check(72 + 144 * j, 1200);
  EXPECT_EQ(tp_reached_count(), 28);
  EXPECT_EQ(item.get(), KEY_VOLUMEDOWN);
  EXPECT_EQ(Verdict(1), RL_PASS);
}

TEST_F(TouchItemsTest, AreaRunDrawsInjectedStrokesAndPowerFails) {
  root_.AddInputDevice(1, "sim-touch", kTypeBAxes);
  auto item = std::async(std::launch::async, [] { return test_tp_start(); });
  AwaitButtonWait();
  std::vector<input_event> stroke;
  for (int y = 60; y < 1280; y += 116) {
    stroke.push_back(Event(EV_ABS, ABS_MT_POSITION_X, 20));
    stroke.push_back(Event(EV_ABS, ABS_MT_POSITION_Y, y));
    stroke.push_back(Event(EV_SYN, SYN_REPORT, 0));
  }
  Inject(stroke);
  hang_guard::AwaitTrue([&] { return CountLogs("rect_cnt=10") != 0; },
                          R"(CountLogs("rect_cnt=10") != 0)");  // the first point only starts the line
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), KEY_POWER);
  EXPECT_EQ(Verdict(1), RL_FAIL);
  EXPECT_EQ(tp_reached_count(), 10);
}

}  // namespace
}  // namespace mmibench_testing
