// The simulated mixers.
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "android_platform/mixer_testing.h"
#include "tinyalsa/asoundlib.h"

struct mixer_ctl {
  unsigned int card;
  std::string name;
};

struct mixer {
  unsigned int card;
  std::map<std::string, std::unique_ptr<mixer_ctl>> controls;
};

namespace {

struct Mixers {
  std::mutex mu;
  std::map<unsigned int, std::vector<std::string>> cards;
  std::vector<android_platform_testing::MixerWrite> writes;
  int open = 0;
};

Mixers& State() {
  static Mixers* mixers = new Mixers;
  return *mixers;
}

}  // namespace

struct mixer* mixer_open(unsigned int card) {
  Mixers& m = State();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.cards.find(card);
  if (it == m.cards.end()) return nullptr;
  auto opened = std::make_unique<mixer>();
  opened->card = card;
  for (const std::string& name : it->second) {
    opened->controls[name] = std::make_unique<mixer_ctl>(mixer_ctl{card, name});
  }
  ++m.open;
  return opened.release();  // owned by the caller until mixer_close
}

void mixer_close(struct mixer* mixer) {
  if (mixer == nullptr) return;
  {
    Mixers& m = State();
    std::lock_guard<std::mutex> lock(m.mu);
    --m.open;
  }
  std::unique_ptr<struct mixer> owned(mixer);
}

struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name) {
  if (mixer == nullptr || name == nullptr) return nullptr;
  auto it = mixer->controls.find(name);
  return it == mixer->controls.end() ? nullptr : it->second.get();
}

int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value) {
  if (ctl == nullptr) return -22;
  Mixers& m = State();
  std::lock_guard<std::mutex> lock(m.mu);
  m.writes.push_back({ctl->card, ctl->name, id, value});
  return 0;
}

namespace android_platform_testing {

void SetMixerControls(unsigned int card, const std::vector<std::string>& controls) {
  Mixers& m = State();
  std::lock_guard<std::mutex> lock(m.mu);
  m.cards[card] = controls;
}

std::vector<MixerWrite> MixerWrites() {
  Mixers& m = State();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.writes;
}

int OpenMixers() {
  Mixers& m = State();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.open;
}

void ResetMixers() {
  Mixers& m = State();
  std::lock_guard<std::mutex> lock(m.mu);
  m.cards.clear();
  m.writes.clear();
  m.open = 0;
}

}  // namespace android_platform_testing
