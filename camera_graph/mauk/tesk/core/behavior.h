// Behavior: a unit of functionality attached to a component under its role. Behaviours
// fire events through their component and find sibling behaviours by role. Callable from
// any thread.
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_BEHAVIOR_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_BEHAVIOR_H_

#include <memory>
#include <string>

#include "camera_graph/mauk/tesk/core/event.h"
#include "camera_graph/mauk/tesk/core/node.h"

namespace mauk {
namespace tesk {

class Behavior : public Node {
 public:
  const char* GetRole() const override { return "Behavior"; }
  bool Detach() override;

  // Fires through the parent component; without a parent the event is dropped (WARNING).
  void FireEvent(const std::shared_ptr<Event>& event);
  // The parent's operations of the same name; null without a parent.
  std::shared_ptr<Behavior> FindDirectBehavior(const std::string& role) const;
  std::shared_ptr<Behavior> FindBehavior(const std::string& role) const;
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_BEHAVIOR_H_
