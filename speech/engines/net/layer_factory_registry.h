// The factory registry of one layer-config kind: a process-wide list of owned factories in
// registration order, created empty on first use (a once-guarded function-local static) and
// destroyed at exit, deleting the last registered factory first. Filled by the library's
// static initializers on the loading thread and only read afterwards, so lookups from any
// thread need no lock.
#ifndef SPEECH_ENGINES_NET_LAYER_FACTORY_REGISTRY_H_
#define SPEECH_ENGINES_NET_LAYER_FACTORY_REGISTRY_H_

#include <memory>
#include <utility>
#include <vector>

#include "speech/engines/net/layer_factory.h"

namespace qel {

template <typename Config>
class LayerFactoryRegistry {
 public:
  using Factories = std::vector<std::unique_ptr<LayerFactory<Config>>>;

  // Appends `factory` and owns it; no duplicate check. Always 0; callers ignore it.
  static int Register(std::unique_ptr<LayerFactory<Config>> factory) {
    List().factories.push_back(std::move(factory));
    return 0;
  }

  // The factories in registration order.
  static const Factories& Registered() { return List().factories; }

 private:
  struct OwnedList {
    ~OwnedList() {
      while (!factories.empty()) factories.pop_back();
    }
    Factories factories;
  };
  static OwnedList& List() {
    static OwnedList list;
    return list;
  }
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LAYER_FACTORY_REGISTRY_H_
