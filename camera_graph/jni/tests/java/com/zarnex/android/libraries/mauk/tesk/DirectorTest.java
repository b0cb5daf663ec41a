package com.zarnex.android.libraries.mauk.tesk;

import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;

/**
 * Java subclasses of the director classes, reached from native code: override flags, the
 * classes' own implementations, pure operations, weak and strong references, and the
 * disconnect before destruction.
 */
public final class DirectorTest {
  private DirectorTest() {}

  /** Overrides only wantsEvent. */
  static final class WantsOnly extends Listener {
    final List<String> calls = new ArrayList<>();

    @Override
    public boolean wantsEvent(Event event) {
      calls.add("wants " + PluvexWrapperJNI.Event_getRole(event.handle(), event));
      return true;
    }
  }

  /** Overrides every listener operation that can be reached here. */
  static final class Everything extends Listener {
    final List<String> calls = new ArrayList<>();

    @Override
    public String getRole() {
      calls.add("getRole");
      return "JavaListener";
    }

    @Override
    public boolean wantsEvent(Event event) {
      calls.add("wantsEvent");
      return true;
    }

    @Override
    public boolean onEvent(Component source, Behavior sender, Event event) {
      calls.add("onEvent " + (source == null) + " " + (sender == null));
      // The superclass reaches the framework's own OnEvent, not this override again.
      return super.onEvent(source, sender, event) || true;
    }

    @Override
    public boolean detach() {
      calls.add("detach");
      return super.detach();
    }
  }

  static final class Throwing extends Listener {
    @Override
    public boolean onEvent(Component source, Behavior sender, Event event) {
      throw new IllegalStateException("listener failed");
    }
  }

  static final class CountingAction extends Action {
    int runs;

    @Override
    public void run() {
      ++runs;
    }
  }

  static final class RecordingCallback extends ImageCallback {
    final List<String> calls = new ArrayList<>();

    @Override
    public void call(ImageCallData data) {
      ByteBuffer pixels = PluvexWrapperJNI.ImageCallData_buffer_get(data.handle(), data);
      calls.add("call " + PluvexWrapperJNI.ImageCallData_width_get(data.handle(), data) + "x"
          + PluvexWrapperJNI.ImageCallData_height_get(data.handle(), data) + " first "
          + pixels.get(0));
    }

    @Override
    public void onError(String message) {
      calls.add("error " + message);
    }
  }

  /** Delivers one 4 x 2 grey frame from a direct buffer. */
  static final class BufferImage extends Image {
    final ByteBuffer pixels = ByteBuffer.allocateDirect(8);

    BufferImage() {
      pixels.put(0, (byte) 9);
    }

    @Override
    public String getRole() {
      return new String("java-image");  // a fresh String on every call
    }

    @Override
    public boolean deliverImageTo(ImageCallback callback) {
      long data = PluvexWrapperJNI.new_ImageCallData(4, 2, 1, 1, 4, pixels);
      ImageCallData proxy = new ImageCallData(data, true);
      callback.call(proxy);
      proxy.delete();
      callback.delete();  // the owning copy the native side handed over
      return true;
    }
  }

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component");
    partialOverride();
    fullOverride();
    plainProxyHasNoOverrides();
    throwingOverride();
    actionsAndPureOperations();
    imagesDeliverToJavaCallbacks();
    weakAndStrongReferences();
    disconnectBeforeDestruction();
    System.out.println("DirectorTest passed");
  }

  private static long eventHandle() {
    return PluvexWrapperJNI.new_Event();
  }

  private static void partialOverride() {
    WantsOnly listener = new WantsOnly();
    long event = eventHandle();
    Expect.isTrue(PluvexWrapperJNI.Listener_wantsEvent(listener.handle(), listener, event, null),
        "the override answers");
    Expect.equal(List.of("wants Event"), listener.calls, "the override ran with the event");
    Expect.isTrue(!PluvexWrapperJNI.Listener_onEvent(listener.handle(), listener, 0, null, 0,
        null, event, null), "onEvent not overridden: the framework's own false");
    Expect.equal("Listener", PluvexWrapperJNI.Listener_getRole(listener.handle(), listener),
        "getRole not overridden: the framework's own role");
    Expect.equal(1, listener.calls.size(), "no other call entered Java");
    // The explicit form never reaches the override.
    Expect.isTrue(!PluvexWrapperJNI.Listener_wantsEventSwigExplicitListener(listener.handle(),
        listener, event, null), "explicit wantsEvent is the framework's own");
    Expect.equal(1, listener.calls.size(), "explicit form did not enter Java");
    Throwable t = Expect.raises(NullPointerException.class,
        () -> PluvexWrapperJNI.Listener_wantsEvent(listener.handle(), listener, 0, null),
        "null event");
    Expect.equal("mauk::tesk::Event const & reference is null", t.getMessage(), "message");
    PluvexWrapperJNI.delete_Event(event);
    listener.delete();
  }

  private static void fullOverride() {
    Everything listener = new Everything();
    long event = eventHandle();
    Expect.equal("JavaListener", PluvexWrapperJNI.Listener_getRole(listener.handle(), listener),
        "role from Java");
    Expect.equal("Listener", PluvexWrapperJNI.Listener_getRoleSwigExplicitListener(
        listener.handle(), listener), "explicit role");
    Expect.isTrue(PluvexWrapperJNI.Listener_onEvent(listener.handle(), listener, 0, null, 0, null,
        event, null), "onEvent from Java");
    Expect.isTrue(PluvexWrapperJNI.Listener_detach(listener.handle(), listener),
        "a listener without parent is detached");
    Expect.equal(List.of("getRole", "onEvent true true", "detach"), listener.calls,
        "each override ran once; super reached the framework");
    // A second connect, strong this time, changes nothing: still weak.
    listener.connectAgain(true, false);
    PluvexWrapperJNI.delete_Event(event);
    listener.delete();
  }

  private static void plainProxyHasNoOverrides() {
    Listener plain = new Listener();
    long event = eventHandle();
    Expect.isTrue(!plain.wantsEvent(new Event(event, false)), "own WantsEvent");
    Expect.equal("Listener", plain.getRole(), "own role");
    PluvexWrapperJNI.delete_Event(event);
    plain.delete();
  }

  private static void throwingOverride() {
    Throwing listener = new Throwing();
    long event = eventHandle();
    IllegalStateException e = Expect.raises(IllegalStateException.class,
        () -> PluvexWrapperJNI.Listener_onEvent(listener.handle(), listener, 0, null, 0, null,
            event, null),
        "the Java exception reaches the Java caller");
    Expect.equal("listener failed", e.getMessage(), "its message");
    PluvexWrapperJNI.delete_Event(event);
    listener.delete();
  }

  private static void actionsAndPureOperations() {
    CountingAction action = new CountingAction();
    PluvexWrapperJNI.Action_run(action.handle(), action);
    PluvexWrapperJNI.Action_runSwigExplicitAction(action.handle(), action);
    Expect.equal(1, action.runs, "virtual run reaches Java, the explicit one does not");
    action.delete();

    Action plain = new Action();
    PluvexWrapperJNI.Action_run(plain.handle(), plain);  // own: nothing
    plain.delete();

    Image image = new Image();
    RuntimeException pure = Expect.raises(RuntimeException.class,
        () -> PluvexWrapperJNI.Image_deliverImageTo(image.handle(), image, 0, null),
        "pure DeliverImageTo");
    Expect.equal("Attempted to invoke pure virtual method mauk::tesk::Image::DeliverImageTo.",
        pure.getMessage(), "pure message");
    Expect.equal("image", PluvexWrapperJNI.Image_getRole(image.handle(), image), "own role");
    image.delete();

    ImageCallback callback = new ImageCallback();
    long data = PluvexWrapperJNI.new_ImageCallData(1, 1, 1, 1, 1, ByteBuffer.allocateDirect(1));
    RuntimeException pureCall = Expect.raises(RuntimeException.class,
        () -> PluvexWrapperJNI.ImageCallback_call(callback.handle(), callback, data, null),
        "pure Call");
    Expect.equal("Attempted to invoke pure virtual method mauk::tesk::ImageCallback::Call.",
        pureCall.getMessage(), "pure call message");
    PluvexWrapperJNI.ImageCallback_onError(callback.handle(), callback, "ignored");
    PluvexWrapperJNI.delete_ImageCallData(data);
    callback.delete();
  }

  private static void imagesDeliverToJavaCallbacks() {
    BufferImage image = new BufferImage();
    RecordingCallback callback = new RecordingCallback();
    Expect.isTrue(PluvexWrapperJNI.Image_deliverImageTo(image.handle(), image, callback.handle(),
        callback), "delivered");
    PluvexWrapperJNI.ImageCallback_onError(callback.handle(), callback, "camera gone");
    PluvexWrapperJNI.ImageCallback_onErrorSwigExplicitImageCallback(callback.handle(), callback,
        "not seen");
    Expect.equal(List.of("call 4x2 first 9", "error camera gone"), callback.calls,
        "the callback saw the frame and the error");
    for (int i = 0; i < 3; ++i) {
      Expect.equal("java-image", PluvexWrapperJNI.Image_getRole(image.handle(), image),
          "the role from Java, every call");
    }
    Expect.equal("image", PluvexWrapperJNI.Image_getRoleSwigExplicitImage(image.handle(), image),
        "explicit role");
    Expect.isTrue(!PluvexWrapperJNI.Image_hasTimestampMs(image.handle(), image), "no timestamp");
    Image stamped = new Image(PluvexWrapperJNI.new_Image__SWIG_1(1234), true);
    Expect.equal(1234, PluvexWrapperJNI.Image_getTimestampMs(stamped.handle(), stamped),
        "timestamp");
    Expect.isTrue(PluvexWrapperJNI.Image_getId(stamped.handle(), stamped)
        > PluvexWrapperJNI.Image_getId(image.handle(), image), "ids increase");
    stamped.delete();
    image.delete();
    callback.delete();
  }

  /** Holds the only Java reference to a listener until `forget` drops it. */
  private static final class Holder {
    Everything listener = new Everything();
  }

  private static boolean collect(WeakReference<?> ref) {
    for (int i = 0; i < 100 && ref.get() != null; ++i) {
      System.gc();
      byte[][] pressure = new byte[64][];
      for (int j = 0; j < pressure.length; ++j) {
        pressure[j] = new byte[64 * 1024];
      }
    }
    return ref.get() == null;
  }

  private static void weakAndStrongReferences() {
    long event = eventHandle();

    // Weak (the default connect): once Java forgets the object, upcalls find nothing.
    Holder weak = new Holder();
    long weakHandle = weak.listener.handle();
    WeakReference<Everything> weakRef = new WeakReference<>(weak.listener);
    weak.listener = null;
    Expect.isTrue(collect(weakRef), "the Java listener was collected");
    Throwable gone = Expect.raises(NullPointerException.class,
        () -> PluvexWrapperJNI.Listener_wantsEvent(weakHandle, null, event, null),
        "collected listener");
    Expect.equal("null upcall object", gone.getMessage(), "null upcall message");
    PluvexWrapperJNI.delete_Listener(weakHandle);

    // Operations Java does not override never look for the Java object: after it is gone
    // they still run the framework's own code, while the one override finds nothing.
    WantsOnly[] partial = {new WantsOnly()};
    long partialHandle = partial[0].handle();
    WeakReference<WantsOnly> partialRef = new WeakReference<>(partial[0]);
    partial[0] = null;
    Expect.isTrue(collect(partialRef), "the partial listener was collected");
    Expect.isTrue(!PluvexWrapperJNI.Listener_onEvent(partialHandle, null, 0, null, 0, null, event,
        null), "onEvent runs natively without its Java object");
    Expect.equal("Listener", PluvexWrapperJNI.Listener_getRole(partialHandle, null),
        "getRole too");
    Expect.isTrue(PluvexWrapperJNI.Listener_detach(partialHandle, null), "and detach");
    Expect.raises(NullPointerException.class,
        () -> PluvexWrapperJNI.Listener_wantsEvent(partialHandle, null, event, null),
        "the overridden wantsEvent needs the Java object");
    PluvexWrapperJNI.delete_Listener(partialHandle);

    // Strong after change_ownership(false): the native object keeps its Java object alive.
    Holder strong = new Holder();
    long strongHandle = strong.listener.handle();
    strong.listener.changeOwnership(false);
    WeakReference<Everything> strongRef = new WeakReference<>(strong.listener);
    strong.listener = null;
    Expect.isTrue(!collect(strongRef), "a strongly held listener stays");
    Expect.isTrue(PluvexWrapperJNI.Listener_wantsEvent(strongHandle, null, event, null),
        "its override still answers");
    Everything kept = strongRef.get();
    // Back to weak, twice: the second change does nothing.
    kept.changeOwnership(true);
    kept.changeOwnership(true);
    Expect.isTrue(PluvexWrapperJNI.Listener_wantsEvent(strongHandle, null, event, null),
        "weak again, still alive while referenced");
    Expect.equal(0, kept.disconnects, "not disconnected yet");
    kept.delete();
    Expect.equal(1, kept.disconnects, "disconnected once when destroyed");
    PluvexWrapperJNI.delete_Event(event);
  }

  private static void disconnectBeforeDestruction() {
    Everything listener = new Everything();
    long second = PluvexWrapperJNI.Listener_SWIGSmartPtrUpcast(listener.handle());
    listener.delete();
    Expect.equal(0, listener.disconnects, "another holder keeps the object");
    PluvexWrapperJNI.delete_Node(second);
    Expect.equal(1, listener.disconnects, "the last holder's delete disconnects once");
  }
}
