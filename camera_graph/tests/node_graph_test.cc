/*
 * Checks the tree of components with their behaviours and listeners: attaching, detaching,
 * starting, stopping, lookup by role, posting to executors and the path of events. Recording nodes
 * write their callbacks into one shared log, and a test empties that log after its preparation so
 * that only the step under test remains. Parent and root pointers are checked after each kind of
 * move, including the destruction of a parent. Events climb from the firing component to the root,
 * and a separate listener type records who was asked and who was called.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/mauk/tesk/core/executors.h"
#include "camera_graph/testing/recording_nodes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CallLog;
using testing::CountingManager;
using testing::RecordingBehavior;
using testing::RecordingComponent;
using testing::RecordingListener;

// The makers give every node the same log, so callbacks from different nodes land in one sequence
// and their relative order can be compared.
class NodeGraphTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingComponent> MakeComponent(const std::string& name) {
    return std::make_shared<RecordingComponent>(name, &log_);
  }
  std::shared_ptr<RecordingBehavior> MakeBehavior(const std::string& name,
                                                  const std::string& role) {
    return std::make_shared<RecordingBehavior>(name, &log_, role);
  }
  std::shared_ptr<RecordingListener> MakeListener(const std::string& name) {
    return std::make_shared<RecordingListener>(name, &log_);
  }

  // Nodes keep a raw pointer to this log, so it has to outlive them. Take() hands over the entries
  // and leaves the log empty.
  CallLog log_;
};

struct SequenceCase {
  const char* name;
  // Whether the parent is running before the operation; this decides whether OnStarted and
  // OnStopped callbacks are due.
  bool parent_started;
  // Runs the attach or detach on `parent` and returns whether it succeeded.
  std::function<bool(NodeGraphTest*, const std::shared_ptr<RecordingComponent>& parent,
                     CallLog* log)>
      operation;
  // The whole log after the operation; an extra, missing or reordered entry fails the case.
  std::vector<std::string> expected;
};

// Joins the fixture with a parameter, so the cases reuse its makers and its log.
class NodeGraphSequenceTest : public NodeGraphTest,
                              public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(NodeGraphSequenceTest, CallbacksRunInOrder) {
  const SequenceCase& c = GetParam();
  auto parent = MakeComponent("p");
  if (c.parent_started) parent->Start();
  // Drops the parent's own start entry, which is not part of the expected sequence.
  log_.Take();
  EXPECT_TRUE(c.operation(this, parent, &log_));
  EXPECT_THAT(log_.Take(), ElementsAreArray(c.expected)) << c.name;
}

std::vector<SequenceCase> SequenceCases() {
  return {
      {"behaviour on stopped", false,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         // Only a stopped parent is used for behaviours, because a started one refuses to attach
         // or detach them.
         return p->AttachBehavior(std::make_shared<RecordingBehavior>("b", log, "r"));
       },
       {"b.OnAttachedTo", "p.OnBehaviorAttached"}},
      {"listener on started", true,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         // The parent is running, so the listener is started during the attach, before the parent
         // hears of it. On a stopped parent the OnStarted step is simply absent.
         return p->AttachListener(std::make_shared<RecordingListener>("l", log));
       },
       {"l.OnAttachedTo", "l.OnStarted", "p.OnListenerAttached"}},
      {"listener on stopped", false,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         return p->AttachListener(std::make_shared<RecordingListener>("l", log));
       },
       {"l.OnAttachedTo", "p.OnListenerAttached"}},
      {"component with a behaviour on started", true,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         auto child = std::make_shared<RecordingComponent>("c", log);
         child->AttachBehavior(std::make_shared<RecordingBehavior>("cb", log, "r"));
         // Discards the entries from preparing the child, so the expected list begins with the
         // attach to the parent.
         log->Take();
         // The start runs through the child's subtree before the parent is told: the child first,
         // then its behaviour.
         return p->AttachComponent(child);
       },
       {"c.OnAttachedTo", "c.OnStarted", "cb.OnStarted", "p.OnComponentAttached"}},
      {"listener detached from started", true,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         auto listener = std::make_shared<RecordingListener>("l", log);
         p->AttachListener(listener);
         log->Take();
         // Detaching mirrors attaching: the node is stopped while it is still attached, then
         // detached, and the parent hears last.
         return p->DetachListener(listener.get());
       },
       {"l.OnStopped", "l.OnDetachedFrom", "p.OnListenerDetached"}},
      {"component detached from started", true,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         auto child = std::make_shared<RecordingComponent>("c", log);
         p->AttachComponent(child);
         log->Take();
         // The child was started by its attach to a running parent, so the detach has to stop it
         // first.
         return p->DetachComponent(child.get());
       },
       {"c.OnStopped", "c.OnDetachedFrom", "p.OnComponentDetached"}},
      {"behaviour detached from stopped", false,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         auto behavior = std::make_shared<RecordingBehavior>("b", log, "r");
         p->AttachBehavior(behavior);
         log->Take();
         return p->DetachBehavior(behavior.get());
       },
       {"b.OnDetachedFrom", "p.OnBehaviorDetached"}},
      {"listener moved between components", true,
       [](NodeGraphTest*, const std::shared_ptr<RecordingComponent>& p, CallLog* log) {
         auto other = std::make_shared<RecordingComponent>("o", log);
         auto listener = std::make_shared<RecordingListener>("l", log);
         other->Start();
         other->AttachListener(listener);
         log->Take();
         // The listener still belongs to the other component. Attaching it here detaches it there
         // first, so that component's callback comes before the new OnAttachedTo.
         const bool attached = p->AttachListener(listener);
         return attached && listener->GetParent() == p.get();
       },
       {"l.OnStopped", "l.OnDetachedFrom", "o.OnListenerDetached", "l.OnAttachedTo",
        "l.OnStarted", "p.OnListenerAttached"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Sequences, NodeGraphSequenceTest, ::testing::ValuesIn(SequenceCases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // "listener on started" becomes "listener_on_started". The cast is
                             // needed because isalnum is undefined for negative char values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(NodeGraphTest, StartAndStopCascadeInRoleOrderThenListenersThenComponents) {
  auto root = MakeComponent("root");
  auto child = MakeComponent("child");
  // Attached in the order zeta, alpha, so that starting ab first shows the order follows the role
  // and not the time of attaching.
  ASSERT_TRUE(root->AttachBehavior(MakeBehavior("zb", "zeta")));
  ASSERT_TRUE(root->AttachBehavior(MakeBehavior("ab", "alpha")));
  // A second entry for the same behaviour, sorted between the other two. It must not make ab start
  // or stop twice.
  ASSERT_TRUE(root->AliasBehavior("middle", "alpha"));
  ASSERT_TRUE(root->AttachListener(MakeListener("l")));
  ASSERT_TRUE(child->AttachBehavior(MakeBehavior("cb", "any")));
  ASSERT_TRUE(root->AttachComponent(child));
  log_.Take();

  root->Start();
  EXPECT_THAT(log_.Take(), ElementsAre("root.OnStarted", "ab.OnStarted", "zb.OnStarted",
                                       "l.OnStarted", "child.OnStarted", "cb.OnStarted"));
  EXPECT_TRUE(child->IsStarted());
  // Starting a started component does nothing, so no callback may repeat.
  root->Start();
  EXPECT_THAT(log_.Take(), IsEmpty());

  root->Stop();
  // Stopping runs in the same order as starting, not in reverse.
  EXPECT_THAT(log_.Take(), ElementsAre("root.OnStopped", "ab.OnStopped", "zb.OnStopped",
                                       "l.OnStopped", "child.OnStopped", "cb.OnStopped"));
  EXPECT_FALSE(child->IsStarted());
}

TEST_F(NodeGraphTest, RefusedAttachesAndDetachesChangeNothing) {
  auto root = MakeComponent("root");
  auto child = MakeComponent("child");
  auto grandchild = MakeComponent("grandchild");
  auto listener = MakeListener("l");
  auto behavior = MakeBehavior("b", "role");

  EXPECT_TRUE(root->AttachComponent(child));
  // A repeated attach to the same parent is refused instead of being treated as a detach and
  // attach.
  EXPECT_FALSE(root->AttachComponent(child));
  EXPECT_TRUE(root->AttachListener(listener));
  EXPECT_FALSE(root->AttachListener(listener));
  EXPECT_TRUE(root->AttachBehavior(behavior));
  // A role has room for one behaviour; a second one with the same role does not replace the first.
  EXPECT_FALSE(root->AttachBehavior(MakeBehavior("b2", "role")));
  EXPECT_FALSE(root->AttachComponent(nullptr));

  // Into its own subtree, or onto itself.
  EXPECT_TRUE(child->AttachComponent(grandchild));
  // Accepting this would close a loop, and walks up to the root would never end.
  EXPECT_FALSE(grandchild->AttachComponent(root));
  EXPECT_FALSE(child->AttachComponent(child));
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(grandchild->GetRoot(), root.get());

  // Not attached here.
  EXPECT_FALSE(child->DetachListener(listener.get()));
  // The grandchild is in the root's subtree but not its direct child, and detaching considers
  // direct children only.
  EXPECT_FALSE(root->DetachComponent(grandchild.get()));
  EXPECT_FALSE(root->DetachBehavior(nullptr));

  root->Start();
  // The set of behaviours is frozen while a component runs, for attaching and detaching alike.
  EXPECT_FALSE(root->AttachBehavior(MakeBehavior("late", "other")));
  EXPECT_FALSE(root->DetachBehavior(behavior.get()));
  EXPECT_EQ(behavior->GetParent(), root.get());
  // A behaviour of a started component cannot be moved to another one.
  auto other = MakeComponent("other");
  // A move needs a detach from the old parent. The running root refuses that, so the whole move
  // fails and the behaviour stays where it was.
  EXPECT_FALSE(other->AttachBehavior(behavior));
  EXPECT_EQ(behavior->GetParent(), root.get());
  EXPECT_EQ(other->FindDirectBehavior("role"), nullptr);
}

TEST_F(NodeGraphTest, RootsFollowAttachAndDetach) {
  auto root = MakeComponent("root");
  auto child = MakeComponent("child");
  auto grandchild = MakeComponent("grandchild");
  auto behavior = MakeBehavior("b", "r");
  auto listener = MakeListener("l");
  // An unattached behaviour has no root, whereas an unattached component is its own root.
  EXPECT_EQ(behavior->GetRoot(), nullptr);
  // The tree is built from the bottom up, so each later attach has to carry the new root down to
  // nodes that are already in place.
  ASSERT_TRUE(grandchild->AttachBehavior(behavior));
  ASSERT_TRUE(grandchild->AttachListener(listener));
  ASSERT_TRUE(child->AttachComponent(grandchild));
  ASSERT_TRUE(root->AttachComponent(child));
  EXPECT_EQ(behavior->GetRoot(), root.get());
  EXPECT_EQ(listener->GetRoot(), root.get());
  EXPECT_EQ(grandchild->GetRoot(), root.get());

  ASSERT_TRUE(root->DetachComponent(child.get()));
  // The detached child becomes the root of its own subtree, and everything below it has to follow.
  EXPECT_EQ(child->GetRoot(), child.get());
  EXPECT_EQ(behavior->GetRoot(), child.get());
  EXPECT_EQ(listener->GetRoot(), child.get());
}

TEST_F(NodeGraphTest, PostsEndAtTheRootsExecutorManager) {
  auto root = std::make_shared<Component>();
  auto child = std::make_shared<Component>();
  auto root_manager = std::make_shared<CountingManager>();
  auto child_manager = std::make_shared<CountingManager>();
  ASSERT_TRUE(root->AttachBehavior(root_manager));
  ASSERT_TRUE(child->AttachBehavior(child_manager));
  auto behavior = MakeBehavior("b", "r");
  ASSERT_TRUE(child->AttachBehavior(behavior));
  ASSERT_TRUE(root->AttachComponent(child));
  ExecutorType type;

  // The child's manager is nearer to the behaviour, yet the post goes to the root's manager,
  // because the root decides and not the nearest match.
  behavior->Post(type, std::make_shared<Action>());
  EXPECT_EQ(root_manager->posts(), 1);
  EXPECT_EQ(child_manager->posts(), 0);

  ASSERT_TRUE(root->DetachComponent(child.get()));
  // After the detach the child is the root, so the same behaviour now reaches the child's manager.
  behavior->Post(type, std::make_shared<Action>());
  EXPECT_EQ(child_manager->posts(), 1);

  // Without its manager the component falls back to the default one, which runs at once.
  ASSERT_TRUE(child->DetachBehavior(child_manager.get()));
  bool ran = false;
  behavior->Post(type, std::make_shared<ActionFunction>([&] { ran = true; }));
  EXPECT_TRUE(ran);

  // A node without a root drops its posts.
  auto loose = MakeBehavior("loose", "r");
  ran = false;
  // Dropped means the action is never run, not that it waits for a later attach.
  loose->Post(type, std::make_shared<ActionFunction>([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(NodeGraphTest, ExecutorManagerIsRecognisedByTheRoleConstantNotItsText) {
  class TextRoleManager : public CountingManager {
   public:
    // Gives the same text as the role constant but from another address, which is what tells the
    // two apart here.
    const char* GetRole() const override { return role_.c_str(); }

   private:
    std::string role_ = "ExecutorManagerBehavior";
  };
  auto root = std::make_shared<Component>();
  auto impostor = std::make_shared<TextRoleManager>();
  ASSERT_TRUE(root->AttachBehavior(impostor));
  // Lookup by role compares text, so it does find this manager; only the choice of executor
  // manager goes by the constant.
  EXPECT_EQ(root->FindDirectBehavior("ExecutorManagerBehavior"), impostor);
  bool ran = false;
  root->Post(ExecutorType(), std::make_shared<ActionFunction>([&] { ran = true; }));
  EXPECT_TRUE(ran);  // still the default manager
  EXPECT_EQ(impostor->posts(), 0);
}

TEST_F(NodeGraphTest, AliasOutlivesTheDetachOfItsBehaviour) {
  auto root = MakeComponent("root");
  auto behavior = MakeBehavior("b", "role");
  ASSERT_TRUE(root->AttachBehavior(behavior));
  // An alias needs an existing role to point at; otherwise it is refused.
  EXPECT_FALSE(root->AliasBehavior("alias", "missing"));
  ASSERT_TRUE(root->AliasBehavior("alias", "role"));
  ASSERT_TRUE(root->DetachBehavior(behavior.get()));
  EXPECT_EQ(root->FindDirectBehavior("role"), nullptr);
  // Detaching removes the entry under the behaviour's own role but leaves the alias entry, so the
  // alias still leads to the detached behaviour.
  EXPECT_EQ(root->FindDirectBehavior("alias"), behavior);
}

// An alias may take over the role entry of another behaviour. Detaching that other behaviour
// still detaches it, and the entry, which now belongs to the aliased behaviour, stays.
TEST_F(NodeGraphTest, DetachOfABehaviourWhoseRoleAnAliasTookLeavesTheAlias) {
  auto root = MakeComponent("root");
  auto first = MakeBehavior("first", "a");
  auto second = MakeBehavior("second", "b");
  ASSERT_TRUE(root->AttachBehavior(first));
  ASSERT_TRUE(root->AttachBehavior(second));
  // The new name comes first and the existing role second: "b" now leads to first, and second
  // loses its entry while staying attached.
  ASSERT_TRUE(root->AliasBehavior("b", "a"));
  EXPECT_TRUE(root->DetachBehavior(second.get()));
  EXPECT_EQ(second->GetParent(), nullptr);
  // Detaching a behaviour that has no parent counts as success.
  EXPECT_TRUE(second->Detach());
  EXPECT_EQ(root->FindDirectBehavior("a"), first);
  EXPECT_EQ(root->FindDirectBehavior("b"), first);
  EXPECT_EQ(first->GetParent(), root.get());
}

TEST_F(NodeGraphTest, FindBehaviorPrefersTheNearestComponent) {
  auto root = MakeComponent("root");
  auto child = MakeComponent("child");
  auto far = MakeBehavior("far", "shared");
  auto near = MakeBehavior("near", "shared");
  auto only_root = MakeBehavior("only", "root_only");
  ASSERT_TRUE(root->AttachBehavior(far));
  ASSERT_TRUE(root->AttachBehavior(only_root));
  ASSERT_TRUE(child->AttachBehavior(near));
  ASSERT_TRUE(root->AttachComponent(child));
  EXPECT_EQ(child->FindBehavior("shared"), near);
  // The search from a behaviour begins at its component and climbs, so it reaches a role that only
  // the root has.
  EXPECT_EQ(near->FindBehavior("root_only"), only_root);
  // The direct lookup stays on the behaviour's own component and does not climb.
  EXPECT_EQ(near->FindDirectBehavior("root_only"), nullptr);
  EXPECT_EQ(child->FindBehavior("none"), nullptr);
  // Without a parent there is nowhere to search, and the result is null rather than a crash.
  EXPECT_EQ(MakeBehavior("loose", "x")->FindBehavior("shared"), nullptr);
}

// A listener that records what it sees and can consume or react.
class EventListener : public Listener {
 public:
  EventListener(std::string name, std::vector<std::string>* seen, bool consume = false)
      : name_(std::move(name)), seen_(seen), consume_(consume) {}
  bool WantsEvent(const Event& event) override {
    // Recorded before the decision, so the log shows that a listener was asked even if it
    // declines.
    seen_->push_back(name_ + ".Wants");
    // Made into a string so that the text is compared; comparing two const char* would compare
    // addresses.
    return std::string(event.GetRole()) == "TestEvent";
  }
  bool OnEvent(Component* source, Behavior*, const Event&) override {
    seen_->push_back(name_ + ".OnEvent");
    last_source = source;
    // Runs in the middle of delivery, which lets a test change the tree while an event is under
    // way.
    if (on_event) on_event();
    return consume_;
  }

  // The source from the latest OnEvent call, null until one arrives.
  Component* last_source = nullptr;
  std::function<void()> on_event;

 private:
  std::string name_;
  // Shared by the listeners of a test and not owned, so the vector must outlive them.
  std::vector<std::string>* seen_;
  bool consume_;
};

class TestEvent : public Event {
 public:
  const char* GetRole() const override { return "TestEvent"; }
};

TEST_F(NodeGraphTest, EventsBubbleToTheRootUnlessConsumed) {
  std::vector<std::string> seen;
  auto root = MakeComponent("root");
  auto child = MakeComponent("child");
  auto behavior = MakeBehavior("b", "r");
  ASSERT_TRUE(child->AttachBehavior(behavior));
  ASSERT_TRUE(root->AttachComponent(child));
  auto low = std::make_shared<EventListener>("low", &seen);
  auto high = std::make_shared<EventListener>("high", &seen);
  ASSERT_TRUE(child->AttachListener(low));
  ASSERT_TRUE(root->AttachListener(high));
  root->Start();

  behavior->FireEvent(std::make_shared<TestEvent>());
  EXPECT_THAT(seen, ElementsAre("low.Wants", "low.OnEvent", "high.Wants", "high.OnEvent"));
  // The source stays the component where the event was fired, even when a listener higher up
  // receives it.
  EXPECT_EQ(high->last_source, child.get());

  // A consuming listener stops the event at its level.
  seen.clear();
  auto eater = std::make_shared<EventListener>("eater", &seen, /*consume=*/true);
  ASSERT_TRUE(child->DetachListener(low.get()));
  ASSERT_TRUE(child->AttachListener(eater));
  // The root's listener is not even asked: consuming ends the climb before the next level's
  // WantsEvent calls.
  behavior->FireEvent(std::make_shared<TestEvent>());
  EXPECT_THAT(seen, ElementsAre("eater.Wants", "eater.OnEvent"));

  // A stopped listener is skipped, even though it would want the event.
  seen.clear();
  // Stops just this listener while its component keeps running. It is then neither asked nor able
  // to consume, so the event reaches the root again.
  eater->Stop();
  behavior->FireEvent(std::make_shared<TestEvent>());
  EXPECT_THAT(seen, ElementsAre("high.Wants", "high.OnEvent"));
}

TEST_F(NodeGraphTest, AllWantsOfALevelComeBeforeItsFirstOnEvent) {
  std::vector<std::string> seen;
  auto root = MakeComponent("root");
  ASSERT_TRUE(root->AttachListener(std::make_shared<EventListener>("a", &seen)));
  ASSERT_TRUE(root->AttachListener(std::make_shared<EventListener>("b", &seen)));
  root->Start();
  // A null behaviour is allowed and means that the component fires the event itself.
  root->FireEvent(nullptr, std::make_shared<TestEvent>());
  ASSERT_EQ(seen.size(), 4u);
  // Only the endings are compared, because the order of the two listeners within a level is not
  // what this test fixes.
  EXPECT_THAT(seen[0], ::testing::EndsWith(".Wants"));
  EXPECT_THAT(seen[1], ::testing::EndsWith(".Wants"));
  EXPECT_THAT(seen[2], ::testing::EndsWith(".OnEvent"));
  EXPECT_THAT(seen[3], ::testing::EndsWith(".OnEvent"));
}

TEST_F(NodeGraphTest, ListenerAttachedDuringDeliverySeesOnlyTheNextEvent) {
  std::vector<std::string> seen;
  auto root = MakeComponent("root");
  auto first = std::make_shared<EventListener>("first", &seen);
  auto late = std::make_shared<EventListener>("late", &seen);
  // The root is running, so late is started as soon as it is attached. It still misses the current
  // event, as the receivers were settled before the first OnEvent.
  first->on_event = [&] { root->AttachListener(late); };
  ASSERT_TRUE(root->AttachListener(first));
  root->Start();
  root->FireEvent(nullptr, std::make_shared<TestEvent>());
  EXPECT_THAT(seen, ElementsAre("first.Wants", "first.OnEvent"));
  seen.clear();
  // Cleared so that the second event only measures delivery and does not try to attach late again.
  first->on_event = nullptr;
  root->FireEvent(nullptr, std::make_shared<TestEvent>());
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre("first.Wants", "first.OnEvent", "late.Wants",
                                                    "late.OnEvent"));
}

TEST_F(NodeGraphTest, EventOfADetachedBehaviourIsDropped) {
  auto behavior = MakeBehavior("b", "r");
  // With no component to start from, the event has nowhere to climb.
  behavior->FireEvent(std::make_shared<TestEvent>());  // logs a WARNING, nothing else
  EXPECT_EQ(behavior->GetParent(), nullptr);
}

TEST_F(NodeGraphTest, FiringForABehaviourOfAnotherComponentIsFatal) {
  auto root = std::make_shared<Component>();
  auto other = std::make_shared<Component>();
  auto behavior = MakeBehavior("b", "r");
  ASSERT_TRUE(other->AttachBehavior(behavior));
  // The statement runs in a child process, so the abort does not end the test run. The pattern is
  // a regular expression, hence the escaped bars and parentheses, and it includes the position of
  // the check, so moving that check in its source changes the expected text.
  EXPECT_DEATH(root->FireEvent(behavior.get(), std::make_shared<TestEvent>()),
               "component:226 Check failed: behavior == nullptr \\|\\| "
               "behavior->GetParent\\(\\) == this");
}

TEST_F(NodeGraphTest, DetachKeepsTheLastReferenceAliveThroughItsCallbacks) {
  auto root = MakeComponent("root");
  root->Start();
  {
    auto listener = MakeListener("l");
    ASSERT_TRUE(root->AttachListener(listener));
    Listener* raw = listener.get();
    listener.reset();  // the component holds the only reference now
    log_.Take();
    // Removing the listener from the component drops the last stored reference, so the detach has
    // to hold one of its own until the callbacks are done. The raw pointer must not be used after
    // this call.
    EXPECT_TRUE(root->DetachListener(raw));
  }
  EXPECT_THAT(log_.Take(), ElementsAre("l.OnStopped", "l.OnDetachedFrom", "root.OnListenerDetached"));
}

TEST_F(NodeGraphTest, ChildrenThatOutliveTheirComponentForgetIt) {
  auto behavior = MakeBehavior("b", "r");
  auto listener = MakeListener("l");
  auto child = MakeComponent("child");
  auto grandchild = MakeComponent("grandchild");
  // Gives the child a subtree, to show that a root change caused by destruction also reaches
  // deeper nodes.
  ASSERT_TRUE(child->AttachComponent(grandchild));
  {
    // The root dies at the end of this block while the outer pointers keep its children alive, so
    // its destruction has to clear their parent pointers.
    auto root = MakeComponent("root");
    ASSERT_TRUE(root->AttachBehavior(behavior));
    ASSERT_TRUE(root->AttachListener(listener));
    ASSERT_TRUE(root->AttachComponent(child));
  }
  EXPECT_EQ(behavior->GetParent(), nullptr);
  EXPECT_EQ(behavior->GetRoot(), nullptr);
  EXPECT_EQ(listener->GetParent(), nullptr);
  EXPECT_EQ(child->GetParent(), nullptr);
  // As after an ordinary detach, the child becomes its own root and the grandchild follows it.
  EXPECT_EQ(child->GetRoot(), child.get());
  EXPECT_EQ(grandchild->GetRoot(), child.get());
  // They can be attached elsewhere afterwards.
  auto next = MakeComponent("next");
  // Attaching detaches from an old parent first, so a leftover pointer to the destroyed root would
  // be followed here.
  EXPECT_TRUE(next->AttachBehavior(behavior));
  EXPECT_TRUE(next->AttachComponent(child));
}

}  // namespace
}  // namespace tesk
}  // namespace mauk
