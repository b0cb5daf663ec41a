/*
 * Decides when a new frame is worth taking and tracks how the view has shifted since the last one.
 * MarkFrameTaken registers a centred scene box with the BoxTrackingBehavior; while that box stays
 * registered the taken frame is current, and once it is lost or drifts too far it is replaced and
 * the frame expires. ShouldTakeFrame combines that expiry with the stored scene, exposure and
 * focus flags, so UpdateSceneCondition has to run beforehand for a fresh scene verdict. The box's
 * pose also maps points between the taken frame and the current image. Where both locks are held,
 * condition_mutex_ is taken before scene_mutex_.
 */
#include "camera_graph/mauk/tesk/behaviors/frame_selection_behavior.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "absl/time/time.h"
#include "base/logging.h"
#include "camera_graph/mauk/tesk/core/component.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

constexpr char kFrameSelectionRole[] = "FrameSelectionBehavior";

// True when `value` lies in [low, high]; a value that is not a number does not.
bool Within(float value, float low, float high) { return value >= low && value <= high; }

}  // namespace

bool FrameSelectionListener::WantsEvent(const Event& event) {
  return std::strcmp(event.GetRole(), FrameSelectionEvent::GetStaticRole()) == 0;
}

// The cast filters out foreign events, and the result is false on every path, even for an event
// that was handled. An expiry carries no condition, so its validity flag is not passed on.
bool FrameSelectionListener::OnEvent(Component* /*source*/, Behavior* /*sender*/,
                                     const Event& event) {
  const auto* selection = dynamic_cast<const FrameSelectionEvent*>(&event);
  if (selection == nullptr) return false;
  switch (selection->GetType()) {
    case FrameSelectionEvent::kLastTakenExpired:
      OnLastTakenExpired();
      break;
    case FrameSelectionEvent::kExposureCondition:
      OnExposureConditionChanged(selection->IsConditionValid());
      break;
    case FrameSelectionEvent::kFocusCondition:
      OnFocusConditionChanged(selection->IsConditionValid());
      break;
    case FrameSelectionEvent::kSceneCondition:
      OnSceneConditionChanged(selection->IsConditionValid());
      break;
    default:
      break;
  }
  return false;
}

// The reader lock is held for the whole call, so the owner cannot be cleared while its handler
// runs. OnLost relies on the same rule.
void FrameSelectionBehavior::SceneBox::OnMoved() {
  absl::ReaderMutexLock lock(&owner_mutex_);
  if (owner_ != nullptr) owner_->OnSceneBoxMoved(this);
}

void FrameSelectionBehavior::SceneBox::OnLost() {
  absl::ReaderMutexLock lock(&owner_mutex_);
  if (owner_ != nullptr) owner_->OnSceneBoxLost(this);
}

// Once this returns, no callback can reach the owner any more. It must not be called from inside
// OnMoved or OnLost on the same thread, because it would wait for itself.
void FrameSelectionBehavior::SceneBox::Orphan() {
  absl::MutexLock lock(&owner_mutex_);  // waits for a callback in progress
  owner_ = nullptr;
}

FrameSelectionBehavior::FrameSelectionBehavior(int32_t width, int32_t height,
                                               bool ignore_focus_condition,
                                               bool retake_when_focused,
                                               int64_t timed_selection_duration_ms)
    : width_(width),
      height_(height),
      ignore_focus_condition_(ignore_focus_condition),
      retake_when_focused_(retake_when_focused),
      timed_selection_duration_ms_(timed_selection_duration_ms),
      scene_center_x_(static_cast<float>(width) / 2),
      scene_center_y_(static_cast<float>(height) / 2),
      motion_threshold_(0.005f * static_cast<float>(std::min(width, height))) {
  // Creates the first box, so scene_box_ is never null afterwards and the other methods can
  // dereference it unchecked. It relies on the scene centre set in the initializer list.
  ResetSceneBox();
}

// The box is copied out and scene_mutex_ released before Orphan, since Orphan waits for running
// callbacks and those may need scene_mutex_. Orphaning comes before unregistering, so a late
// callback finds no owner.
FrameSelectionBehavior::~FrameSelectionBehavior() {
  std::shared_ptr<SceneBox> box;
  {
    absl::MutexLock lock(&scene_mutex_);
    box = scene_box_;
  }
  box->Orphan();
  if (box_tracking_ != nullptr && box->GetBehavior() == box_tracking_.get()) {
    box_tracking_->Unregister(box.get());
  }
}

const char* FrameSelectionBehavior::GetStaticRole() { return kFrameSelectionRole; }

std::shared_ptr<FrameSelectionBehavior> FrameSelectionBehavior::FindFor(Component* component) {
  if (component == nullptr) return nullptr;
  return std::static_pointer_cast<FrameSelectionBehavior>(
      component->FindBehavior(kFrameSelectionRole));
}

// Shares the component's BoxTrackingBehavior if there is one and otherwise attaches a new one.
// When attaching fails, box_tracking_ stays null, which the other methods check for.
void FrameSelectionBehavior::OnAttachedTo(Component* component) {
  auto found = std::static_pointer_cast<BoxTrackingBehavior>(
      FindBehavior(BoxTrackingBehavior::GetStaticRole()));
  if (found == nullptr) {
    auto created = std::make_shared<BoxTrackingBehavior>();
    if (!component->AttachBehavior(created)) {
      LOG(ERROR) << "FrameSelectionBehavior could not attach its BoxTrackingBehavior (is the "
                    "component started?); frames stay expired";
      return;
    }
    found = std::move(created);
  }
  box_tracking_ = std::move(found);
}

int64_t FrameSelectionBehavior::NowMs() const { return absl::ToUnixMillis(clock_.load()->Now()); }

void FrameSelectionBehavior::InjectClockForTesting(util::Clock* clock) {
  clock_.store(clock);
  absl::MutexLock lock(&condition_mutex_);
  // Restarts the still period on the new clock, because a start time from the old clock could not
  // be compared with it.
  stationary_since_ms_ = NowMs();
}

// ---------------------------------------------------------------------------------------
// Settings and conditions.

void FrameSelectionBehavior::SetNormalizedMotionThreshold(float threshold) {
  // The fraction is turned into pixels of the shorter side: 0.005 at 640x480 gives 2.4.
  motion_threshold_.store(static_cast<float>(std::min(width_, height_)) * threshold);
}

void FrameSelectionBehavior::SetMinStationaryDurationMs(float duration_ms) {
  min_stationary_duration_ms_.store(duration_ms);
}

void FrameSelectionBehavior::SetExpireWithOcclusion(bool expire) {
  expire_with_occlusion_.store(expire);
}

void FrameSelectionBehavior::SetIgnoreFocusCondition(bool ignore_focus_condition,
                                                     bool retake_when_focused) {
  ignore_focus_condition_.store(ignore_focus_condition);
  retake_when_focused_.store(retake_when_focused);
}

void FrameSelectionBehavior::SetTimedSelectionDurationMs(int64_t duration_ms) {
  timed_selection_duration_ms_.store(duration_ms);
}

// Stores the value in `flag`, which must be a field guarded by condition_mutex_, and fires an
// event only when the value changes. Repeating the same value is silent.
void FrameSelectionBehavior::UpdateCondition(int32_t type, bool valid, bool* flag) {
  {
    absl::MutexLock lock(&condition_mutex_);
    if (*flag == valid) return;
    *flag = valid;
  }
  // Fired after the lock, so a listener may read or update the conditions.
  FireEvent(std::make_shared<FrameSelectionEvent>(type, valid));
}

void FrameSelectionBehavior::UpdateExposureCondition(bool valid) {
  UpdateCondition(FrameSelectionEvent::kExposureCondition, valid, &exposure_valid_);
}

void FrameSelectionBehavior::UpdateFocusCondition(bool valid) {
  UpdateCondition(FrameSelectionEvent::kFocusCondition, valid, &focus_valid_);
}

// Sets the scene flag by hand; the next UpdateSceneCondition overwrites it with its own verdict.
void FrameSelectionBehavior::SetIsSceneValid(bool valid) {
  UpdateCondition(FrameSelectionEvent::kSceneCondition, valid, &scene_valid_);
}

bool FrameSelectionBehavior::IsExposureValid() const {
  absl::ReaderMutexLock lock(&condition_mutex_);
  return exposure_valid_;
}

bool FrameSelectionBehavior::IsFocusValid() const {
  absl::ReaderMutexLock lock(&condition_mutex_);
  return focus_valid_;
}

bool FrameSelectionBehavior::IsSceneValid() const {
  absl::ReaderMutexLock lock(&condition_mutex_);
  return scene_valid_;
}

// Needs condition_mutex_ held exclusively, because motion at or above the threshold restarts the
// still period here. A magnitude of -1, used when there is no tracker, lies below any non-negative
// threshold and so counts as no motion.
bool FrameSelectionBehavior::SceneIsStill(int64_t now_ms) {
  const double magnitude =
      box_tracking_ != nullptr ? box_tracking_->GetGlobalMotionMagnitude() : -1.0;
  if (magnitude >= static_cast<double>(motion_threshold_.load())) {
    stationary_since_ms_ = now_ms;
    return false;
  }
  return min_stationary_duration_ms_.load() <= static_cast<float>(now_ms - stationary_since_ms_);
}

// The scene is valid when it has been still long enough and shows at least min_feature_count_
// features. Returns the tracker's last image id, or 0 without a tracker. The event goes out after
// the lock is released, so listeners may query the conditions.
int32_t FrameSelectionBehavior::UpdateSceneCondition() {
  bool changed = false;
  bool valid;
  int32_t last_image_id;
  {
    absl::MutexLock lock(&condition_mutex_);
    const int32_t features =
        box_tracking_ != nullptr ? box_tracking_->GetGlobalFeatureCount() : -1;
    valid = SceneIsStill(NowMs()) && features >= min_feature_count_;
    if (valid != scene_valid_) {
      scene_valid_ = valid;
      changed = true;
    }
    last_image_id = box_tracking_ != nullptr ? box_tracking_->GetLastImageId() : 0;
  }
  if (changed) {
    FireEvent(std::make_shared<FrameSelectionEvent>(FrameSelectionEvent::kSceneCondition, valid));
  }
  return last_image_id;
}

// ---------------------------------------------------------------------------------------
// Selection.

bool FrameSelectionBehavior::ShouldTakeFrame() {
  absl::ReaderMutexLock lock(&condition_mutex_);
  const int64_t timed = timed_selection_duration_ms_.load();
  // Timed selection bypasses the scene, exposure and focus conditions, but needs an earlier taken
  // frame that has expired. With a duration of 2000 ms and a frame taken at 10000 ms, it applies
  // from 12000 ms on; a negative duration turns it off.
  if (timed >= 0 && last_taken_ms_ >= 1 && IsLastTakenExpired() &&
      NowMs() - last_taken_ms_ - timed >= 0) {
    return true;
  }
  if (!scene_valid_ || !exposure_valid_) return false;
  const bool expired = IsLastTakenExpired();
  // With focus required, a frame needs both expiry and focus. With focus ignored, expiry alone is
  // enough, and a frame taken out of focus may be replaced before it expires once focus is valid.
  if (!ignore_focus_condition_.load()) return expired && focus_valid_;
  if (expired) return true;
  return taken_without_focus_ && focus_valid_;
}

void FrameSelectionBehavior::MarkFrameTaken() {
  {
    absl::MutexLock lock(&condition_mutex_);
    if (ignore_focus_condition_.load() && retake_when_focused_.load()) {
      taken_without_focus_ = !focus_valid_;
    }
    last_taken_ms_ = NowMs();
  }
  // Expires the previous frame first, so a box still being tracked is swapped for a fresh one at
  // the scene centre and its listeners hear of the expiry before the new registration.
  ForceExpireLastTaken();
  std::shared_ptr<SceneBox> box;
  {
    absl::ReaderMutexLock lock(&scene_mutex_);
    box = scene_box_;
  }
  if (box_tracking_ == nullptr) {
    LOG(ERROR) << "FrameSelectionBehavior has no BoxTrackingBehavior; the frame stays expired";
    return;
  }
  // Registering the box is what makes the frame count as unexpired. It happens outside
  // scene_mutex_, which the box callbacks take as well.
  box_tracking_->Register(box, expire_with_occlusion_.load());
}

bool FrameSelectionBehavior::IsLastTakenExpired() const {
  absl::ReaderMutexLock lock(&scene_mutex_);
  return !scene_box_->IsRegistered();
}

// Installs an unregistered box at the scene centre and returns the one it replaced, which is null
// on the first call. It also restarts the still period, so the scene has to stay still for the
// full minimum duration again.
std::shared_ptr<FrameSelectionBehavior::SceneBox> FrameSelectionBehavior::ResetSceneBox() {
  {
    absl::MutexLock lock(&condition_mutex_);
    stationary_since_ms_ = NowMs();
  }
  auto fresh = std::make_shared<SceneBox>(this, scene_center_x_, scene_center_y_,
                                          scene_box_size_ * static_cast<float>(width_),
                                          scene_box_size_ * static_cast<float>(height_));
  absl::MutexLock lock(&scene_mutex_);
  std::swap(scene_box_, fresh);
  return fresh;
}

// Does nothing when no box is registered. If two threads get past the first check, the later one
// swaps out the other's fresh, unregistered box and stops at the second check, so one expiry fires
// one event.
void FrameSelectionBehavior::ForceExpireLastTaken() {
  {
    absl::ReaderMutexLock lock(&scene_mutex_);
    if (!scene_box_->IsRegistered()) return;
  }
  std::shared_ptr<SceneBox> previous = ResetSceneBox();
  if (previous == nullptr || !previous->IsRegistered()) return;  // another thread expired it
  if (box_tracking_ != nullptr) box_tracking_->Unregister(previous.get());
  previous.reset();
  FireEvent(std::make_shared<FrameSelectionEvent>(FrameSelectionEvent::kLastTakenExpired));
}

void FrameSelectionBehavior::OnSceneBoxLost(SceneBox* box) {
  {
    absl::ReaderMutexLock lock(&scene_mutex_);
    if (box != scene_box_.get()) return;  // a replaced box
  }
  // Called after scene_mutex_ is released, because ForceExpireLastTaken takes that lock itself.
  ForceExpireLastTaken();
}

void FrameSelectionBehavior::OnSceneBoxMoved(SceneBox* box) {
  bool too_far;
  {
    absl::MutexLock lock(&scene_mutex_);
    if (box != scene_box_.get()) return;  // a replaced box
    const float x = box->GetX() / static_cast<float>(width_);
    const float y = box->GetY() / static_cast<float>(height_);
    const float scale = box->GetScale();
    const float margin = scene_box_margin_;
    // The centre must keep the margin from every edge: with a margin of 0.1 and a width of 640, x
    // may run from 64 to 576. Negating Within makes a centre or scale that is not a number count
    // as too far.
    too_far = !Within(x, margin, 1 - margin) || !Within(y, margin, 1 - margin) ||
              !Within(scale, 1 - scene_box_scale_tolerance_, 1 + scene_box_scale_tolerance_) ||
              std::fabs(box->GetRotationZ()) > scene_box_max_rotation_;
  }
  if (too_far) ForceExpireLastTaken();
}

// ---------------------------------------------------------------------------------------
// Mapping.

std::shared_ptr<FrameSelectionBehavior::SceneBox> FrameSelectionBehavior::RegisteredSceneBox()
    const {
  // The returned pointer keeps the box alive after the lock is released, even if another thread
  // replaces it meanwhile.
  absl::ReaderMutexLock lock(&scene_mutex_);
  return scene_box_->IsRegistered() ? scene_box_ : nullptr;
}

// Maps a normalized point of the taken frame into the current image by rotating and scaling it
// about the scene centre, then moving it to the box's position. The work is done in pixels,
// because rotating normalized values would skew a frame that is not square. At 640x480 with scale
// 2, no rotation and the box at (352, 240), the point (0.6, 0.5) maps to (0.75, 0.5). On failure
// `result` is left untouched.
bool FrameSelectionBehavior::MapFromLastTaken(const FloatPair& point, FloatPair* result) {
  absl::MutexLock lock(&scene_mutex_);
  if (!scene_box_->IsRegistered() || result == nullptr) return false;
  const float w = static_cast<float>(width_);
  const float h = static_cast<float>(height_);
  const float s = scene_box_->GetScale();
  const float t = scene_box_->GetRotationZ();
  const float dx = point.first * w - scene_center_x_;
  const float dy = point.second * h - scene_center_y_;
  const float x = s * (std::cos(t) * dx - std::sin(t) * dy) + scene_box_->GetX();
  const float y = s * (std::sin(t) * dx + std::cos(t) * dy) + scene_box_->GetY();
  result->first = x / w;
  result->second = y / h;
  return true;
}

// The inverse of MapFromLastTaken: subtracts the box position, rotates by the negative angle,
// divides by the scale and adds the scene centre. With the same box, (0.75, 0.5) returns to (0.6,
// 0.5). The scale must not be zero.
bool FrameSelectionBehavior::MapToLastTaken(const FloatPair& point, FloatPair* result) {
  absl::MutexLock lock(&scene_mutex_);
  if (!scene_box_->IsRegistered() || result == nullptr) return false;
  const float w = static_cast<float>(width_);
  const float h = static_cast<float>(height_);
  const float t = scene_box_->GetRotationZ();
  const float dx = point.first * w - scene_box_->GetX();
  const float dy = point.second * h - scene_box_->GetY();
  const float c = std::cos(t);
  const float n = std::sin(-t);
  const float k = 1 / scene_box_->GetScale();
  const float x = k * (c * dx - n * dy) + scene_center_x_;
  const float y = k * (n * dx + c * dy) + scene_center_y_;
  result->first = x / w;
  result->second = y / h;
  return true;
}

// Without a registered box the rotation is 0 and the scale in GetGlobalScale is 1, which together
// mean no change.
float FrameSelectionBehavior::GetGlobalRotation() {
  auto box = RegisteredSceneBox();
  return box != nullptr ? box->GetRotationZ() : 0.0f;
}

float FrameSelectionBehavior::GetGlobalScale() {
  auto box = RegisteredSceneBox();
  return box != nullptr ? box->GetScale() : 1.0f;
}

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
