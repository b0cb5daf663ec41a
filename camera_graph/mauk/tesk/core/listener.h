// Listener: a receiver of events. Event delivery (Component::FireEvent) first asks every
// started listener of a level whether it wants the event, then offers it to those that do;
// returning true from OnEvent consumes it. A plain Listener wants nothing. Called on the
// thread that fires the event.
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_LISTENER_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_LISTENER_H_

#include "camera_graph/mauk/tesk/core/event.h"
#include "camera_graph/mauk/tesk/core/node.h"

namespace mauk {
namespace tesk {

class Behavior;

class Listener : public Node {
 public:
  const char* GetRole() const override { return "Listener"; }
  bool Detach() override;

  virtual bool WantsEvent(const Event& /*event*/) { return false; }
  // `source` is the component where the event was fired; `sender` may be null.
  virtual bool OnEvent(Component* /*source*/, Behavior* /*sender*/, const Event& /*event*/) {
    return false;
  }
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_LISTENER_H_
