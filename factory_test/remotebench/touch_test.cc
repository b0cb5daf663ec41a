/*
 * Finds the touch panel, scales its raw axis values to screen pixels and reduces each test to a
 * verdict: 0 passed, 1 failed, 2 not tested. In the two interactive tests the main thread sets the
 * screen size and running_, starts a reader that polls the device, and waits for a key or a time
 * limit. It then clears running_, joins the reader and calls Decide. The first verdict stands, so
 * one reached by the reader beats the key. The device check has no reader and looks just at the X
 * range.
 */
#include "factory_test/remotebench/touch_test.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/directory_listing.h"
#include "factory_test/common/graphics.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr char kNameFile[] = "/sys/touchscreen/input_name";
// Serves both as the axis asked of EVIOCGABS and as the event code the readers match, as does
// kAbsY.
constexpr int kAbsX = 0x35;
constexpr int kAbsY = 0x36;

// Multiplies in 64 bits because value times size can exceed an int. With v 2048, size 1080 and max
// 4095 the result is 540; v equal to max gives size itself, one past the last pixel. A zero range
// yields 0 instead of a division by zero.
int Scale(int v, int size, int max) { return max == 0 ? 0 : static_cast<int>(static_cast<long long>(v) * size / max); }

// Writes *max only on success, so callers must check the return value before using it.
int AbsMax(int fd, int axis, int* max) {
  input_absinfo info{};
  if (android_platform::DeviceIoctl(fd, EVIOCGABS(axis), &info) < 0) return -1;
  *max = info.maximum;
  return 0;
}

// Waits up to 1 s (scaled) for one event on behalf of the reader `who`; false on time-out,
// error, a short read or a descriptor without input.
bool ReadEvent(const char* who, int fd, input_event* ev) {
  pollfd p{fd, POLLIN, 0};
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      android_platform::Scaled(std::chrono::seconds(1)));
  // At least 1 ms: a scaled wait of 0 would make poll return at once and the reader loops spin.
  // The time-out also lets those loops look at running_ again when nobody touches the panel.
  const int rc = poll(&p, 1, static_cast<int>(std::max<long long>(1, wait.count())));
  if (rc < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "mmitest [%s]: error from select (%d): %s\n", who, fd, std::strerror(errno));
    return false;
  }
  if (rc == 0) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "mmitest [%s]: timeout, %d\n", who, fd);
    return false;
  }
  // poll also returns for an error or hang-up, so a positive count alone does not mean there is an
  // event to read.
  if ((p.revents & POLLIN) == 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s: fd is not set\n", who);
    return false;
  }
  const ssize_t n = read(fd, ev, sizeof(*ev));
  // The cast keeps the comparison signed; against the unsigned sizeof, a read result of -1 would
  // become huge and pass as a full event.
  if (n < static_cast<ssize_t>(sizeof(*ev))) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "mmitest [%s]: read event too small %d\n", who, static_cast<int>(n));
    return false;
  }
  return true;
}

}  // namespace

int find_input_dev() {
  char name[65] = {};
  // Asks for one byte less than the buffer holds, which leaves room for the terminator written at
  // name[n].
  const long n = android_platform::ReadAttribute(kNameFile, name, 64);
  if (n <= 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): open '%s' \terror :%s \n", __func__, kNameFile, std::strerror(errno));
    return -1;
  }
  name[n] = '\0';
  // Only a newline is dropped: a name file without one still names its device whole.
  if (name[n - 1] == '\n') name[n - 1] = '\0';
  // In number order, so that of several devices with the name the same one is taken
  // whatever order the file system lists them in.
  std::vector<std::string> entries;
  if (!factory_common::ListInNumberOrder(android_platform::MapPath("/dev/input"), &entries)) return -1;
  for (const std::string& entry : entries) {
    // Only device nodes (plain files here) are asked their name: a FIFO beside them would
    // hold the search until a writer came.
    const std::string path = "/dev/input/" + entry;
    struct stat st;
    if (stat(android_platform::MapPath(path).c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode))) {
      continue;
    }
    const int fd = android_platform::DeviceOpen(path, O_RDONLY);
    if (fd < 0) continue;
    // Zeroed, and offered to the ioctl one byte short, so the name stays terminated for strcmp.
    char dev_name[128] = {};
    if (android_platform::DeviceIoctl(fd, EVIOCGNAME(sizeof(dev_name) - 1), dev_name) >= 0) {
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "TP-=-name is %s\n", dev_name);
      if (std::strcmp(dev_name, name) == 0) {
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "name right tp_name = %s\n", dev_name);
        // The matching descriptor is returned open and the caller must close it; those that do not
        // match are closed below.
        return fd;
      }
    }
    android_platform::DeviceClose(fd);
  }
  return -1;
}

// The first call after decided_ is cleared wins: after a failed open has decided 1, a later
// volume-down key cannot turn it into 0. It locks mu_ itself, and std::mutex is not recursive, so
// callers must not hold the lock.
void TouchTest::Decide(uint8_t result) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!decided_) result_ = result;
  decided_ = true;
}

int TouchTest::result() {
  std::lock_guard<std::mutex> lock(mu_);
  return result_;
}

// Counts from 4 rather than 0 once the grid is laid out, because the duplicate corner cells are
// marked as drawn in advance.
int TouchTest::drawn_cells() {
  std::lock_guard<std::mutex> lock(mu_);
  return drawn_;
}

// On success the caller owns *fd. On failure nothing is left open, and *fd must not be used even
// if it is not negative.
bool TouchTest::OpenWithRanges(const char* who, int* fd, int* max_x, int* max_y) {
  *fd = find_input_dev();
  if (*fd < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "remotebench [%s]: open tp dev fail\n", who);
    Decide(1);
    return false;
  }
  if (AbsMax(*fd, kAbsX, max_x) < 0 || AbsMax(*fd, kAbsY, max_y) < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "mmitest can not get absinfo\n");
    Decide(1);
    android_platform::DeviceClose(*fd);
    return false;
  }
  return true;
}

void TouchTest::DrawVerdict(int result) {
  screen_->ui_fill_screen(0, 0, 255);
  gr_flip();
  screen_->ui_show_title("- 触摸屏");
  if (result == 0) {
    screen_->ui_set_color(kColorGreen);
    screen_->ui_show_text(3, 0, "测试成功!");
  } else if (result == 1) {
    screen_->ui_set_color(kColorRed);
    screen_->ui_show_text(3, 0, "测试失败!");
  } else {
    screen_->ui_set_color(kColorWhite);
    screen_->ui_show_text(3, 0, "未测");
  }
  gr_flip();
}

// ---- interactive border test ------------------------------------------------------------

void TouchTest::area_rectangle_init() {
  // Needs w_, h_, rw_ and rh_ set beforehand. A 1080 x 1920 screen gives rw_ 216 and rh_ 174, so
  // the grid ends at 11 * 174 = 1914 and the last few pixel rows lie outside it.
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "width=%d, height=%d\n", w_, h_);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "rect_w=%d, rect_h=%d\n", rw_, rh_);
  screen_->ui_set_color(kColorRed);
  for (int x : {0, rw_, w_ - rw_, w_ - 1}) screen_->ui_draw_line_mid(x, 0, x, h_ - 1);
  screen_->ui_draw_line_mid(rw_, 0, w_ - rw_, 0);
  for (int y : {rh_, 10 * rh_, 11 * rh_}) screen_->ui_draw_line_mid(0, y, w_ - 1, y);
  for (int k = 1; k < 11; ++k) {
    screen_->ui_draw_line_mid(0, k * rh_, rw_, k * rh_);
    screen_->ui_draw_line_mid(w_ - rw_, k * rh_, w_ - 1, k * rh_);
  }
  for (int k = 1; k < 5; ++k) {
    screen_->ui_draw_line_mid(k * rw_, 0, k * rw_, rh_);
    screen_->ui_draw_line_mid(k * rw_, 10 * rh_, k * rw_, 11 * rh_);
  }
  std::lock_guard<std::mutex> lock(mu_);
  int i = 0;
  // The fill order fixes the indices that area_rectangle_check computes: 0-10 left column, 11-21
  // right column, 22-26 top row, 27-31 bottom row.
  for (int k = 0; k < 11; ++k) cells_[i++] = {0, k * rh_, rw_, (k + 1) * rh_, false};
  for (int k = 0; k < 11; ++k) cells_[i++] = {w_ - rw_, k * rh_, w_ - 1, (k + 1) * rh_, false};
  // The end cells of both rows cover corners that the side columns already own. Touches there go
  // to the columns, so these four start as drawn; otherwise the count could never reach kCells.
  for (int k = 0; k < 5; ++k) cells_[i++] = {k * rw_, 0, (k + 1) * rw_, rh_, k == 0 || k == 4};
  for (int k = 0; k < 5; ++k) cells_[i++] = {k * rw_, 10 * rh_, (k + 1) * rw_, 11 * rh_, k == 0 || k == 4};
  drawn_ = 4;
  gr_flip();
}

// Maps a pixel to its border cell, marks the cell once and decides 0 when the last one is reached.
// The side columns are tried first. With rw_ 216 and rh_ 174, (100, 400) is cell 2, (500, 100) is
// cell 24, and (500, 900) is in the middle and ignored.
void TouchTest::area_rectangle_check(int x, int y) {
  int index = -1;
  if (x >= 0 && x <= rw_) {
    // On a screen too small for the grid the cell size is 0; -1 then avoids the division and
    // selects no cell.
    const int k = rh_ > 0 ? y / rh_ : -1;
    if (k >= 0 && k <= 10) index = k;
  } else if (x >= w_ - rw_ && x < w_) {
    const int k = rh_ > 0 ? y / rh_ : -1;
    if (k >= 0 && k <= 10) index = 11 + k;
  } else {
    const int k = rw_ > 0 ? x / rw_ : -1;
    if (k >= 0 && k <= 4) {
      if (y >= 0 && y <= rh_) index = 22 + k;
      else if (y >= 10 * rh_ && y <= 11 * rh_) index = 27 + k;
    }
  }
  if (index < 0) return;
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Cell& c = cells_[index];
    // A cell counts once however often it is crossed, so drawn_ equals the number of marked cells.
    if (!c.drawn) {
      c.drawn = true;
      ++drawn_;
      screen_->ui_set_color(kColorGreen);
      screen_->ui_draw_line_mid(c.x1, c.y1, c.x2, c.y1);
      screen_->ui_draw_line_mid(c.x1, c.y2, c.x2, c.y2);
      screen_->ui_draw_line_mid(c.x1, c.y1, c.x1, c.y2);
      screen_->ui_draw_line_mid(c.x2, c.y1, c.x2, c.y2);
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "rect_cnt=%d\n", drawn_);
    }
    complete = drawn_ >= kCells;
  }
  // Called after the block has released mu_, since Decide takes the same lock.
  if (complete) Decide(0);
}

void TouchTest::tp_thread() {
  int fd, max_x, max_y;
  // A failed open has already decided 1, so testTpStart still waits for its key but the verdict
  // stays failed.
  if (!OpenWithRanges(__func__, &fd, &max_x, &max_y)) return;
  Point prev{0, 0};
  int cur_x = 0;
  while (running_) {
    input_event ev;
    if (!ReadEvent(__func__, fd, &ev)) continue;
    // Y completes a point: it is paired with the latest X, which the branch below merely stores.
    if (ev.type == EV_ABS && ev.code == kAbsY) {
      const int y = Scale(ev.value, h_, max_y);
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "mmitesthhlY:%d\n", y);
      if (cur_x == prev.x && y == prev.y) continue;
      screen_->ui_set_color(kColorWhite);
      // A zero coordinate in prev counts as no earlier point, which keeps the first touch from
      // drawing a line out of the corner.
      if (prev.x != 0 && prev.y != 0) screen_->ui_draw_line_mid(prev.x, prev.y, cur_x, y);
      area_rectangle_check(cur_x, y);
      gr_flip();
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "mmitesthhl %d-%d\n", cur_x, y);
      prev = {cur_x, y};
    } else if (ev.type == EV_ABS && ev.code == kAbsX) {
      cur_x = Scale(ev.value, w_, max_x);
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "mmitesthhlX:%d\n", cur_x);
    } else if (ev.type == EV_SYN) {
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, ev.code == SYN_MT_REPORT ? "mmitest SYN_MT_RP:%d\n" : "mmitest SYN_RP:%d\n",
             ev.code);
    }
  }
  android_platform::DeviceClose(fd);
}

int TouchTest::testTpStart() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    result_ = 1;
    decided_ = false;
  }
  // Taken before the drawing, so that time counts towards the 20 s.
  const auto deadline = android_platform::MonotonicNow() + android_platform::Scaled(std::chrono::seconds(20));
  w_ = gr_fb_width();
  h_ = gr_fb_height();
  rh_ = h_ / 11;
  rw_ = w_ / 5;
  gr_tp_flag(1);
  screen_->draw_background_locked();
  area_rectangle_init();
  // Must be set before the thread starts, or the reader could find it false and leave at once.
  running_ = true;
  std::thread reader([this] { tp_thread(); });
  keys_->ui_clear_key_queue();
  const int key = keys_->ui_wait_key(deadline);
  running_ = false;
  // Joining before deciding lets a border completed at the last moment count ahead of the key.
  reader.join();
  // Has an effect only if the reader reached no verdict; a time-out or any key but volume-down
  // then means failure.
  Decide(key == kKeyVolumeDown ? 0 : 1);
  const int verdict = result();
  results_->Set(kSkdTouch, static_cast<uint8_t>(verdict));
  DrawVerdict(verdict);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "[%s]--test result is %d\n", __func__, verdict);
  gr_tp_flag(0);
  return key;
}

// ---- device check -----------------------------------------------------------------------

int TouchTest::TouchPanel_Id() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Clearing decided_ is what lets the Decide call below store a new result.
    if (!decided_) result_ = 1;
    decided_ = false;
  }
  const int fd = find_input_dev();
  if (fd < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "remotebench [%s]: open tp dev fail", __func__);
    return -1;
  }
  int max_x = 0;
  if (AbsMax(fd, kAbsX, &max_x) < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "mmitest can not get absinfo\n");
    android_platform::DeviceClose(fd);
    return 0;
  }
  android_platform::DeviceClose(fd);
  Decide(max_x > 0 ? 0 : 1);
  const int verdict = result();
  results_->Set(kSkdTouch, static_cast<uint8_t>(verdict));
  DrawVerdict(verdict);
  return verdict;
}

// ---- point capture ----------------------------------------------------------------------

void TouchTest::TouchPanel_thread() {
  int points = 0;
  int fd, max_x, max_y;
  if (OpenWithRanges(__func__, &fd, &max_x, &max_y)) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "tp_width=%d,h=%d\n", max_x, max_y);
    bool x_seen = false, y_seen = false;
    int x = 0, y = 0;
    while (running_) {
      input_event ev;
      if (!ReadEvent(__func__, fd, &ev)) continue;
      if (ev.type != EV_ABS) continue;
      if (ev.code == kAbsY) {
        y = Scale(ev.value, h_, max_y);
        y_seen = true;
      } else if (ev.code == kAbsX) {
        x = Scale(ev.value, w_, max_x);
        x_seen = true;
      }
      // Waits for one X and one Y in either order, then clears both flags so that the next point
      // needs a fresh pair.
      if (!(x_seen && y_seen)) continue;
      x_seen = y_seen = false;
      if (x > w_ || y > h_) continue;
      std::lock_guard<std::mutex> lock(mu_);
      // A negative x marks an empty point. For (10, 10), (10, 10), (12, 10) the repeat is skipped,
      // and the reader stops with previous_ (10, 10) and current_ (12, 10).
      if (current_.x < 0) {
        current_ = {x, y};
        points = 1;
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "last x=0x%X,y=0x%X\n", x, y);
      } else if (x != current_.x || y != current_.y) {
        previous_ = current_;
        current_ = {x, y};
        ++points;
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "cur x=0x%X,y=0x%X\n", x, y);
      }
      if (points > 1) break;
    }
    android_platform::DeviceClose(fd);
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "TouchPanel_thread exit\n");
  // Set on the failure path too, so the main loop need not sit out its 5 s.
  thread_done_ = true;
}

// rsp must have room for 8 bytes. The verdict and the points are independent: the power key
// records a failure, yet points already captured are still returned.
int TouchTest::TouchPanel_Point(uint8_t* rsp) {
  const auto start = android_platform::MonotonicNow();
  screen_->draw_background_locked();
  screen_->ui_fill_screen(0, 0, 255);
  gr_flip();
  screen_->ui_show_title("- 触摸屏");
  {
    std::lock_guard<std::mutex> lock(mu_);
    result_ = 1;
    decided_ = false;
    previous_ = current_ = Point{};
  }
  w_ = gr_fb_width();
  h_ = gr_fb_height();
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "fb width=%d,h=%d\n", w_, h_);
  thread_done_ = false;
  running_ = true;
  std::thread reader([this] { TouchPanel_thread(); });
  keys_->ui_clear_key_queue();
  const auto end = start + android_platform::Scaled(std::chrono::seconds(5));
  int key = -1;
  while (!thread_done_ && android_platform::MonotonicNow() < end) {
    key = keys_->ui_read_key();
    if (key >= 0) break;
    android_platform::SleepMs(6);
  }
  running_ = false;
  reader.join();
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "key=0x%X\n", static_cast<unsigned>(key));
  // Read without the lock, as the reader has been joined and can no longer write.
  const bool captured = current_.x >= 0;
  if (key == kKeyPower) Decide(1);
  else if (key == kKeyVolumeUp) Decide(2);
  else if (key == kKeyVolumeDown) Decide(0);
  else Decide(captured ? 0 : 1);
  const int verdict = result();
  results_->Set(kSkdTouch, static_cast<uint8_t>(verdict));
  int bytes = 1;
  // Stores x, then y, high byte first: x 300 becomes 1, 44.
  auto put = [rsp](int at, const Point& p) {
    rsp[at] = static_cast<uint8_t>(p.x >> 8);
    rsp[at + 1] = static_cast<uint8_t>(p.x);
    rsp[at + 2] = static_cast<uint8_t>(p.y >> 8);
    rsp[at + 3] = static_cast<uint8_t>(p.y);
  };
  // Two points go out oldest first. With none, the single byte is the verdict.
  if (previous_.x >= 0) {
    put(0, previous_);
    put(4, current_);
    bytes = 8;
  } else if (captured) {
    put(0, current_);
    bytes = 4;
  } else {
    rsp[0] = static_cast<uint8_t>(verdict);
  }
  DrawVerdict(verdict);
  return bytes;
}

}  // namespace remotebench
