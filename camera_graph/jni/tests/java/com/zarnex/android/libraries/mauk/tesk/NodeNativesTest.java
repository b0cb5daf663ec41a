package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;

/**
 * The node classes through their natives: a component tree with a loop executor manager, its
 * argument checks, the explicit forms, and Java components, behaviours and actions.
 */
public final class NodeNativesTest {
  private NodeNativesTest() {}

  static final class CountingAction extends Action {
    int runs;

    @Override
    public void run() {
      ++runs;
    }
  }

  /** Stops the loop that runs it. */
  static final class StoppingAction extends Action {
    final long loop;
    final long type;
    Thread ranOn;

    StoppingAction(long loop, long type) {
      this.loop = loop;
      this.type = type;
    }

    @Override
    public void run() {
      ranOn = Thread.currentThread();
      LoopExecutorManagerBehavior_stop(loop, null, type, null);
    }
  }

  /** A Java component that records what the framework tells it. */
  static final class RecordingComponent extends Component {
    final List<String> calls = new ArrayList<>();

    @Override
    public void onBehaviorAttached(Behavior behavior) {
      calls.add("behaviorAttached " + PluvexWrapperJNI.Behavior_getRole(behavior.handle(),
          behavior));
    }

    @Override
    public void onStarted() {
      calls.add("started");
      PluvexWrapperJNI.Component_onStartedSwigExplicitComponent(handle(), this);
    }
  }

  /** A Java behaviour with its own role. */
  static final class NamedBehavior extends Behavior {
    @Override
    public String getRole() {
      return "NamedBehavior";
    }
  }

  private static void expectNull(String message, Runnable call, String what) {
    Throwable t = Expect.raises(NullPointerException.class, call, what);
    Expect.equal(message, t.getMessage(), what + " message");
  }

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component");
    treeAndLoopExecutor();
    argumentChecks();
    postImplNeedsADirector();
    System.out.println("NodeNativesTest passed");
  }

  private static void treeAndLoopExecutor() {
    RecordingComponent root = new RecordingComponent();
    long loop = new_LoopExecutorManagerBehavior();
    long loopAsBehavior = ExecutorManagerBehavior_SWIGSmartPtrUpcast(
        LoopExecutorManagerBehavior_SWIGSmartPtrUpcast(loop));
    Expect.isTrue(Component_attachBehavior(root.handle(), root, loopAsBehavior, null),
        "attach the loop manager");
    Expect.equal(List.of("behaviorAttached ExecutorManagerBehavior"), root.calls,
        "the Java component heard of it");
    long found = LoopExecutorManagerBehavior_findLoopExecutorManagerBehaviorFor(root.handle(),
        root);
    Expect.isTrue(found != 0, "found by its static role");
    delete_LoopExecutorManagerBehavior(found);

    NamedBehavior named = new NamedBehavior();
    long namedAsBehavior = named.handle();
    Expect.isTrue(Component_attachBehavior(root.handle(), root, namedAsBehavior, named),
        "attach a Java behaviour");
    Expect.isTrue(Component_aliasBehavior(root.handle(), root, "alias", "NamedBehavior"),
        "alias its role");
    long byAlias = Component_findBehavior(root.handle(), root, "alias");
    Expect.equal("NamedBehavior", Behavior_getRole(byAlias, null), "found through the alias");
    delete_Behavior(byAlias);
    long parent = Node_getParent(namedAsBehavior, named);
    Expect.isTrue(parent != 0, "the behaviour has a parent");
    Expect.equal(Node_getId(root.handle(), root), Node_getId(parent, null),
        "its parent is the root");
    delete_Component(parent);

    Node_start(root.handle(), root);
    Expect.isTrue(Node_isStarted(root.handle(), root), "started");
    Expect.isTrue(root.calls.contains("started"), "OnStarted reached Java");
    Expect.isTrue(Node_isStarted(namedAsBehavior, named),
        "the explicit OnStarted started the children");

    CountingAction action = new CountingAction();
    long tracker = Executors_tracker();
    Node_post(namedAsBehavior, named, tracker, null, action.handle(), action);
    Expect.equal(0, action.runs, "queued for the tracker executor");
    Expect.isTrue(LoopExecutorManagerBehavior_step(loop, null, tracker, null), "one step ran");
    Expect.equal(1, action.runs, "the Java action ran");
    Expect.isTrue(!LoopExecutorManagerBehavior_step(loop, null, tracker, null), "queue empty");

    // A loop on another Java thread drains what this one posts; the last action stops it.
    Thread looper = new Thread(() -> LoopExecutorManagerBehavior_loop(loop, null, tracker, null));
    looper.start();
    for (int i = 0; i < 5; ++i) {
      Node_post(namedAsBehavior, named, tracker, null, action.handle(), action);
    }
    StoppingAction last = new StoppingAction(loop, tracker);
    Node_post(namedAsBehavior, named, tracker, null, last.handle(), last);
    try {
      looper.join();
    } catch (InterruptedException e) {
      throw new AssertionError(e);
    }
    Expect.equal(6, action.runs, "the loop ran the five posts in order before the stop");
    Expect.isTrue(last.ranOn == looper, "on the looping thread");

    Node_stop(root.handle(), root);
    Expect.isTrue(Component_detachBehavior(root.handle(), root, namedAsBehavior, named),
        "detach the Java behaviour");
    Expect.equal(0, Node_getParent(namedAsBehavior, named), "no parent after detach");
    Expect.equal(0, Node_getRoot(namedAsBehavior, named), "no root after detach");
    delete_ExecutorType(tracker);
    delete_Behavior(loopAsBehavior);
    delete_LoopExecutorManagerBehavior(loop);
    action.delete();
    last.delete();
    named.delete();
    root.delete();
  }

  private static void argumentChecks() {
    Component root = new Component();
    NamedBehavior behavior = new NamedBehavior();
    Component_attachBehavior(root.handle(), root, behavior.handle(), behavior);
    expectNull("null string", () -> Behavior_findBehavior(behavior.handle(), behavior, null),
        "null role");
    Expect.equal(0, Behavior_findBehavior(behavior.handle(), behavior, "nobody"),
        "an unknown role finds nothing, quietly");
    expectNull("null string",
        () -> Component_aliasBehavior(root.handle(), root, "first", null), "null second text");
    Expect.equal(0, Component_findBehavior(root.handle(), root, "first"),
        "the refused alias was not made");

    long tracker = Executors_tracker();
    Node_post(behavior.handle(), behavior, tracker, null, 0, null);  // empty action: dropped
    expectNull("mauk::tesk::ExecutorType const & reference is null",
        () -> Node_post(behavior.handle(), behavior, 0, null, 0, null), "null executor type");
    long manager = new_ExecutorManagerBehavior();
    expectNull("mauk::tesk::ExecutorType const & reference is null",
        () -> ExecutorManagerBehavior_postWork(manager, null, 0, null, 0, null),
        "both null: the first is named");
    expectNull("mauk::tesk::ActionHolder const & reference is null",
        () -> ExecutorManagerBehavior_postWork(manager, null, tracker, null, 0, null),
        "null holder");
    Expect.equal("ExecutorManagerBehavior", ExecutorManagerBehavior_getRole(manager, null),
        "manager role");
    Expect.equal("ExecutorManagerBehavior", ExecutorManagerBehavior_getStaticRole(), "static");
    delete_ExecutorManagerBehavior(manager);

    long itself = Node_getRoot(root.handle(), root);
    Expect.equal(Node_getId(root.handle(), root), Node_getId(itself, null),
        "a lone component is its own root");
    delete_Component(itself);
    Expect.equal("Component", Component_getRoleSwigExplicitComponent(root.handle(), root),
        "own role");
    delete_ExecutorType(tracker);
    behavior.delete();
    root.delete();
  }

  private static void postImplNeedsADirector() {
    long loop = new_LoopExecutorManagerBehavior();
    long asNode = Behavior_SWIGSmartPtrUpcast(ExecutorManagerBehavior_SWIGSmartPtrUpcast(
        LoopExecutorManagerBehavior_SWIGSmartPtrUpcast(loop)));
    long tracker = Executors_tracker();
    long holder = new_ActionHolder(0, null);
    RuntimeException refused = Expect.raises(RuntimeException.class,
        () -> Node_postImpl(asNode, null, tracker, null, holder, null),
        "postImpl on a native-only object");
    Expect.equal("postImpl needs an object made from Java", refused.getMessage(), "message");
    // A node without a root drops the action with a warning naming its role; no exception.
    Node named = new Node() {
      @Override
      public String getRole() {
        return "NamedNode";
      }
    };
    Node_postImplSwigExplicitNode(named.handle(), named, tracker, null, holder, null);
    named.delete();
    Node java = new Node();
    RuntimeException pure = Expect.raises(RuntimeException.class,
        () -> Node_getRole(java.handle(), java), "pure GetRole");
    Expect.equal("Attempted to invoke pure virtual method mauk::tesk::Node::GetRole.",
        pure.getMessage(), "pure role message");
    java.delete();
    delete_ActionHolder(holder);
    delete_ExecutorType(tracker);
    delete_Node(asNode);
    delete_LoopExecutorManagerBehavior(loop);
  }
}
