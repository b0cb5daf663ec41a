#include "fingerprint/testing/fppeer/peer_verifier.h"

#include <fprint.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fppeer {

struct PeerVerifier::State {
  FpContext* context = nullptr;
  FpDevice* device = nullptr;
  FpPrint* enrolled = nullptr;
  std::string directory;
  std::string socket_path;
  int socket = -1;
  gulong status_handler = 0;
  guint log_handler = 0;
  // The frame sent whenever the device needs a finger, and how many more times.
  const PeerFrame* pending = nullptr;
  int sends_left = 0;
  bool send_failed = false;
  // Cancels the running action when the device asks for another finger after the last
  // frame (it found no minutiae and would wait for ever).
  GCancellable* cancellable = nullptr;
  // Scores reported since the last reset.
  int best_score = -1;
  int threshold = 0;

  ~State() {
    if (log_handler != 0) g_log_remove_handler("libfprint-print", log_handler);
    if (device != nullptr) {
      if (status_handler != 0) g_signal_handler_disconnect(device, status_handler);
      fp_device_close_sync(device, nullptr, nullptr);
    }
    if (enrolled != nullptr) g_object_unref(enrolled);
    if (socket >= 0) close(socket);
    if (context != nullptr) g_object_unref(context);
    if (!socket_path.empty()) unlink(socket_path.c_str());
    if (!directory.empty()) rmdir(directory.c_str());
  }

  bool WriteAll(const void* data, size_t length) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (length > 0) {
      const ssize_t n = write(socket, at, length);
      if (n <= 0) return false;
      at += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  void SendPending() {
    if (pending == nullptr) return;
    if (sends_left <= 0) {
      if (cancellable != nullptr) g_cancellable_cancel(cancellable);
      return;
    }
    if (socket < 0) {
      socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
      if (socket < 0 || connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        send_failed = true;
        return;
      }
    }
    const int32_t header[2] = {pending->width, pending->height};
    if (!WriteAll(header, sizeof(header)) || !WriteAll(pending->pixels.data(), pending->pixels.size())) {
      send_failed = true;
      return;
    }
    --sends_left;
  }
};

namespace {

// A frame when the device starts waiting for a finger (needed, not yet present).
void OnFingerStatus(GObject* device, GParamSpec*, gpointer data) {
  const FpFingerStatusFlags status = fp_device_get_finger_status(FP_DEVICE(device));
  if ((status & FP_FINGER_STATUS_NEEDED) == 0 || (status & FP_FINGER_STATUS_PRESENT) != 0) return;
  static_cast<PeerVerifier::State*>(data)->SendPending();
}

// The library's print comparisons log "score S/T".
void OnPrintLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
  auto* state = static_cast<PeerVerifier::State*>(data);
  int score = 0, threshold = 0;
  if (std::sscanf(message, "score %d/%d", &score, &threshold) != 2) return;
  if (score > state->best_score) state->best_score = score;
  state->threshold = threshold;
}

bool CheckFrame(const PeerFrame& frame, std::string* error) {
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height)) {
    *error = "frame size does not match its pixels";
    return false;
  }
  return true;
}

std::string Take(GError** error, const char* fallback) {
  std::string message = *error != nullptr ? (*error)->message : fallback;
  g_clear_error(error);
  return message;
}

}  // namespace

PeerVerifier::PeerVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
PeerVerifier::~PeerVerifier() = default;

std::unique_ptr<PeerVerifier> PeerVerifier::Open(std::string* error) {
  auto state = std::make_unique<State>();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fppeer.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "no temporary directory";
    return nullptr;
  }
  state->directory = pattern;
  state->socket_path = pattern + "/image.socket";
  if (state->socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    *error = "socket path too long";
    return nullptr;
  }
  setenv("FP_VIRTUAL_IMAGE", state->socket_path.c_str(), 1);
  state->context = fp_context_new();
  GPtrArray* devices = fp_context_get_devices(state->context);
  for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
    auto* device = static_cast<FpDevice*>(g_ptr_array_index(devices, i));
    if (std::strcmp(fp_device_get_driver(device), "virtual_image") == 0) state->device = device;
  }
  if (state->device == nullptr) {
    *error = "the library offers no virtual-image device";
    return nullptr;
  }
  GError* gerror = nullptr;
  if (!fp_device_open_sync(state->device, nullptr, &gerror)) {
    *error = Take(&gerror, "the device does not open");
    state->device = nullptr;
    return nullptr;
  }
  State* raw = state.get();
  state->status_handler = g_signal_connect(state->device, "notify::finger-status", G_CALLBACK(OnFingerStatus), raw);
  state->log_handler = g_log_set_handler("libfprint-print", G_LOG_LEVEL_DEBUG, OnPrintLog, raw);
  return std::unique_ptr<PeerVerifier>(new PeerVerifier(std::move(state)));
}

int PeerVerifier::stages() const { return fp_device_get_nr_enroll_stages(state_->device); }

bool PeerVerifier::Enrol(const PeerFrame& frame, std::string* error) {
  if (!CheckFrame(frame, error)) return false;
  State& s = *state_;
  s.pending = &frame;
  s.sends_left = stages();
  s.send_failed = false;
  GError* gerror = nullptr;
  s.cancellable = g_cancellable_new();
  FpPrint* print = fp_device_enroll_sync(s.device, fp_print_new(s.device), s.cancellable, nullptr, nullptr, &gerror);
  g_clear_object(&s.cancellable);
  s.pending = nullptr;
  if (print == nullptr || s.send_failed) {
    *error = s.send_failed ? "the frame could not be sent" : Take(&gerror, "enrolment failed");
    if (print != nullptr) g_object_unref(print);
    return false;
  }
  if (s.enrolled != nullptr) g_object_unref(s.enrolled);
  s.enrolled = print;
  return true;
}

bool PeerVerifier::Verify(const PeerFrame& probe, PeerVerdict* verdict, std::string* error) {
  State& s = *state_;
  if (s.enrolled == nullptr) {
    *error = "nothing enrolled";
    return false;
  }
  if (!CheckFrame(probe, error)) return false;
  s.pending = &probe;
  s.sends_left = 1;
  s.send_failed = false;
  s.best_score = -1;
  gboolean match = FALSE;
  GError* gerror = nullptr;
  s.cancellable = g_cancellable_new();
  const gboolean ok =
      fp_device_verify_sync(s.device, s.enrolled, s.cancellable, nullptr, nullptr, &match, nullptr, &gerror);
  g_clear_object(&s.cancellable);
  s.pending = nullptr;
  if (!ok || s.send_failed) {
    *error = s.send_failed ? "the frame could not be sent" : Take(&gerror, "verification failed");
    return false;
  }
  verdict->score = s.best_score;
  verdict->threshold = s.threshold;
  verdict->match = match != FALSE;
  return true;
}

}  // namespace fppeer
