// Test-only spoken scenes for the echo canceller's tests and benchmarks: speech synthesised at
// run time by espeak-ng (resampled to 16 kHz by sox), played as the far end through a known
// delay and a decaying random room response, with near-end speech over it (double talk) and
// background noise 40 dB below the far end. Also the measures taken on a cancelled scene:
// echo return loss enhancement where only the far end talks, the near end's segmental SNR in
// double talk and the convergence time. Single-threaded; nothing here is shared.
#ifndef SPEECH_TESTING_SPOKEN_ROOM_H_
#define SPEECH_TESTING_SPOKEN_ROOM_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace voxlet_testing {

constexpr int kSpokenRate = 16000;

// Runs `argv` (found on PATH) with standard output and error discarded; true when it exits 0.
inline bool RunQuietly(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `text` spoken by espeak-ng's `voice` at `words_per_minute`, as 16 kHz mono samples; empty
// when either program fails. sox resamples without dither (-D), so the samples are the same
// on every run. The files live in a fresh temporary directory, removed after.
inline std::vector<int16_t> Speak(const std::string& text, const std::string& voice, int words_per_minute) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/voxlet_speak_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return {};
  const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
  std::vector<int16_t> samples;
  if (RunQuietly({"espeak-ng", "-v", voice, "-s", std::to_string(words_per_minute), "-w", wav, "--", text}) &&
      RunQuietly({"sox", "-q", "-D", wav, "-r", std::to_string(kSpokenRate), "-b", "16", "-e", "signed-integer", "-c", "1",
                  "-L", "-t", "raw", raw})) {
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto lo = static_cast<uint8_t>(bytes[2 * i]), hi = static_cast<uint8_t>(bytes[2 * i + 1]);
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
  }
  std::remove(wav.c_str());
  std::remove(raw.c_str());
  rmdir(dir.c_str());
  return samples;
}

inline double Energy(const std::vector<int16_t>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

inline std::vector<int16_t> ToPcm(const std::vector<double>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -32768.0, 32767.0)));
  return out;
}

// A spoken room of `seconds` at 16 kHz. The far end talks throughout (its sentences repeated);
// the near end starts at `double_talk_begin`. `mixed` = echo + near + noise; `echo` and `near`
// are kept apart so the measures can tell them from each other.
struct SpokenRoom {
  std::vector<int16_t> reference, mixed, echo, near;
  size_t far_only_begin = 0, double_talk_begin = 0, double_talk_end = 0;
  bool ok = false;
};

// `delay` samples from reference to echo; the room response is 256 taps (16 ms) of seeded
// Gaussian values under an exponential decay with a 3 ms time constant, scaled to a gain of
// about -6 dB.
inline SpokenRoom MakeSpokenRoom(int delay, uint32_t seed) {
  SpokenRoom room;
  const std::vector<int16_t> far = Speak(
      "Turn left at the next corner, then keep going until you see the old station. "
      "The weather will be cold and windy tomorrow, with rain in the afternoon.",
      "en-us", 165);
  const std::vector<int16_t> near = Speak("Hello, can you hear me? I think the line is breaking up.", "en+f3", 160);
  if (far.empty() || near.empty()) return room;
  const size_t count = static_cast<size_t>(10 * kSpokenRate);
  room.far_only_begin = static_cast<size_t>(3 * kSpokenRate);
  room.double_talk_begin = static_cast<size_t>(7 * kSpokenRate);
  room.double_talk_end = std::min(count, room.double_talk_begin + near.size());

  // The far end at about 3000 rms over its talk, looped to fill the scene.
  const double far_rms = std::sqrt(Energy(far, 0, far.size()) / static_cast<double>(far.size()));
  std::vector<double> reference(count);
  for (size_t t = 0; t < count; ++t) reference[t] = far[t % far.size()] * (3000.0 / far_rms);
  room.reference = ToPcm(reference);

  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> response(256);
  double power = 0;
  for (size_t k = 0; k < response.size(); ++k) {
    response[k] = normal(random) * std::exp(-static_cast<double>(k) / 48.0);
    power += response[k] * response[k];
  }
  for (double& h : response) h *= 0.5 / std::sqrt(power);

  std::vector<double> echo(count, 0.0), mixed(count);
  for (size_t t = 0; t < count; ++t) {
    double e = 0;
    for (size_t k = 0; k < response.size(); ++k) {
      const int64_t source = static_cast<int64_t>(t) - delay - static_cast<int64_t>(k);
      if (source >= 0) e += response[k] * room.reference[static_cast<size_t>(source)];
    }
    echo[t] = e;
  }
  const double near_rms = std::sqrt(Energy(near, 0, near.size()) / static_cast<double>(near.size()));
  std::vector<double> near_placed(count, 0.0);
  for (size_t t = room.double_talk_begin; t < room.double_talk_end; ++t) {
    near_placed[t] = near[t - room.double_talk_begin] * (1500.0 / near_rms);
  }
  for (size_t t = 0; t < count; ++t) mixed[t] = echo[t] + near_placed[t] + 30.0 * normal(random);
  room.echo = ToPcm(echo);
  room.near = ToPcm(near_placed);
  room.mixed = ToPcm(mixed);
  room.ok = true;
  return room;
}

// Echo return loss enhancement over the far-end-only stretch [far_only_begin, double_talk_begin).
inline double FarOnlyErleDb(const SpokenRoom& room, const std::vector<int16_t>& out) {
  return 10 * std::log10(Energy(room.mixed, room.far_only_begin, room.double_talk_begin) /
                         std::max(1.0, Energy(out, room.far_only_begin, room.double_talk_begin)));
}

// Segmental SNR of the near end in double talk: over 20 ms frames where the near end talks
// (energy above 1 % of its mean frame energy), the mean of 10 log10(near / (x - near)), each
// frame clamped to [-10, 35] dB. `x` is the mixed signal (the unprocessed figure) or the
// canceller's output.
inline double DoubleTalkSegmentalSnrDb(const SpokenRoom& room, const std::vector<int16_t>& x) {
  const size_t frame = kSpokenRate / 50;
  const double mean = Energy(room.near, room.double_talk_begin, room.double_talk_end) /
                      static_cast<double>((room.double_talk_end - room.double_talk_begin) / frame);
  double sum = 0;
  int frames = 0;
  for (size_t t = room.double_talk_begin; t + frame <= room.double_talk_end && t + frame <= x.size(); t += frame) {
    const double signal = Energy(room.near, t, t + frame);
    if (signal < 0.01 * mean) continue;
    double noise = 0;
    for (size_t i = t; i < t + frame; ++i) {
      const double d = static_cast<double>(x[i]) - room.near[i];
      noise += d * d;
    }
    sum += std::clamp(10 * std::log10(signal / std::max(noise, 1.0)), -10.0, 35.0);
    ++frames;
  }
  return frames > 0 ? sum / frames : 0.0;
}

// Convergence time in ms from the start of the scene: the start of the first 100 ms window from
// which every window with far-end echo (energy above 10 % of the mean window's) up to the double
// talk has its echo 10 dB or more down; -1 when none.
inline double ConvergenceMs(const SpokenRoom& room, const std::vector<int16_t>& out) {
  const size_t window = kSpokenRate / 10, end = room.double_talk_begin;
  const double mean = Energy(room.echo, 0, end) / static_cast<double>(end / window);
  double converged = -1;
  for (size_t t = 0; t + window <= end && t + window <= out.size(); t += window) {
    const double echo = Energy(room.mixed, t, t + window);
    if (Energy(room.echo, t, t + window) < 0.1 * mean) continue;
    const bool down = Energy(out, t, t + window) * 10.0 <= echo;
    if (!down) {
      converged = -1;
    } else if (converged < 0) {
      converged = 1000.0 * static_cast<double>(t) / kSpokenRate;
    }
  }
  return converged;
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_SPOKEN_ROOM_H_
