// Event: what behaviours fire up the component tree. Listeners recognise an event by the
// text of its role, never by its C++ type, so subclasses made in other languages work too.
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_EVENT_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_EVENT_H_

namespace mauk {
namespace tesk {

class Event {
 public:
  virtual ~Event() = default;
  virtual const char* GetRole() const { return "Event"; }
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_EVENT_H_
