package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;

/** The box-tracking classes through their natives, with a Java box and a Java listener. */
public final class BoxNativesTest {
  private BoxNativesTest() {}

  static final class RecordingBox extends TrackableBox {
    final List<String> calls = new ArrayList<>();

    RecordingBox() {
      super(new_TrackableBox__SWIG_1(0.5f, 0.5f, 0.2f, 0.3f, 0f), true);
      TrackableBox_director_connect(this, swigCPtr, true, true);
    }

    @Override
    public void onRegistered(BoxTrackingBehavior behavior) {
      calls.add("registered " + (behavior != null && behavior.handle() != 0));
    }

    @Override
    public void onUnregistered(BoxTrackingBehavior behavior) {
      calls.add("unregistered");
    }

    @Override
    public void onTracked() {
      calls.add("tracked");
    }
  }

  static final class RecordingListener extends BoxTrackingListener {
    final List<String> calls = new ArrayList<>();

    @Override
    public void onBoxesChanged(IntList tracked, IntList moved, IntList lost) {
      calls.add("boxes " + IntList_size(tracked.handle(), tracked) + " "
          + IntList_size(moved.handle(), moved) + " " + IntList_size(lost.handle(), lost));
    }

    @Override
    public void onImageProcessed(int imageId) {
      calls.add("processed " + imageId);
    }

    @Override
    public void onAverageMotionMagnitudeAvailable(int imageId, float magnitude) {
      calls.add("magnitude " + imageId + " " + magnitude);
    }

    @Override
    public void onSceneConditionChanged(int imageId, boolean stationary) {
      calls.add("scene " + imageId + " " + stationary);
    }
  }

  private static void expectNull(String message, Runnable call, String what) {
    Throwable t = Expect.raises(NullPointerException.class, call, what);
    Expect.equal(message, t.getMessage(), what + " message");
  }

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component");
    registration();
    events();
    listener();
    System.out.println("BoxNativesTest passed");
  }

  private static void registration() {
    long behavior = new_BoxTrackingBehavior();
    Expect.equal("BoxTrackingBehavior", BoxTrackingBehavior_getRole(behavior, null), "role");
    Expect.equal(0, BoxTrackingBehavior_getBox(behavior, null, 42), "no box 42");
    RecordingBox box = new RecordingBox();
    Expect.equal(0, TrackableBox_getBehavior(box.handle(), box), "no behaviour yet");
    Expect.isTrue(TrackableBox_getX(box.handle(), box) == 0.5f, "x");
    Expect.isTrue(TrackableBox_getSizeY(box.handle(), box) == 0.3f, "size y");
    int id = BoxTrackingBehavior_register__SWIG_1(behavior, null, box.handle(), box);
    Expect.isTrue(id > 0, "registered before any image");
    Expect.equal(List.of("registered true", "tracked"), box.calls,
        "the Java box heard of it, with its behaviour");
    Expect.isTrue(TrackableBox_isRegistered(box.handle(), box), "registered");
    long owner = TrackableBox_getBehavior(box.handle(), box);
    Expect.isTrue(owner != 0, "its behaviour");
    delete_BoxTrackingBehavior(owner);  // a non-owning holder: the behaviour lives on
    long same = BoxTrackingBehavior_getBox(behavior, null, id);
    Expect.equal(id, TrackableBox_getId(same, null), "found by id");
    delete_TrackableBox(same);
    BoxTrackingBehavior_unregisterById(behavior, null, id);
    Expect.equal("unregistered", box.calls.get(box.calls.size() - 1), "unregistered last");
    Expect.equal(0, BoxTrackingBehavior_getBox(behavior, null, id), "gone");
    // The explicit forms never reach Java.
    TrackableBox_onTrackedSwigExplicitTrackableBox(box.handle(), box);
    TrackableBox_onTracked(box.handle(), box);
    Expect.equal("tracked", box.calls.get(box.calls.size() - 1), "virtual reached Java");
    Expect.equal(4, box.calls.size(), "the explicit call did not");
    box.delete();
    delete_BoxTrackingBehavior(behavior);
  }

  private static void events() {
    long event = new_BoxTrackingEvent();
    long tracked = BoxTrackingEvent_tracked_get(event, null);
    Expect.equal(tracked, BoxTrackingEvent_tracked_get(event, null), "the field's own address");
    IntList_add(tracked, null, 7);
    BoxTrackingEvent_tracked_set(event, null, tracked, null);  // itself: unchanged
    Expect.equal(1, IntList_size(tracked, null), "self-assignment kept the list");
    long other = new_IntList__SWIG_1(3);
    BoxTrackingEvent_lost_set(event, null, other, null);
    Expect.equal(3, IntList_size(BoxTrackingEvent_lost_get(event, null), null), "copied in");
    expectNull("mauk::tesk::behaviors::IntList const & reference is null",
        () -> BoxTrackingEvent_moved_set(event, null, 0, null), "null list");
    delete_IntList(other);
    Expect.equal("BoxTrackingEvent", BoxTrackingEvent_getStaticRole(), "static role");
    delete_BoxTrackingEvent(event);

    long processed = new_ImageProcessedEvent(5, 640, 480);
    Expect.equal(640, ImageProcessedEvent_width_get(processed, null), "width");
    ImageProcessedEvent_id_set(processed, null, 6);
    Expect.equal(6, ImageProcessedEvent_id_get(processed, null), "id set");
    long count = ImageProcessedEvent_feature_count_get(processed, null);
    Expect.equal(count, ImageProcessedEvent_feature_count_get(processed, null),
        "the optional's own address, not a new copy per call");
    expectNull("Attempt to dereference null absl::optional< int >",
        () -> ImageProcessedEvent_feature_count_set(processed, null, 0), "null optional");
    expectNull("Attempt to dereference null absl::optional< float >",
        () -> ImageProcessedEvent_average_motion_magnitude_set(processed, null, 0),
        "null float optional");
    // Copying an optional onto itself leaves it as it was.
    ImageProcessedEvent_feature_count_set(processed, null, count);
    Expect.equal("ImageProcessedEvent", ImageProcessedEvent_getRole(processed, null), "role");
    delete_ImageProcessedEvent(processed);
  }

  private static void listener() {
    RecordingListener listener = new RecordingListener();
    long a = new_IntList__SWIG_1(1);
    long b = new_IntList__SWIG_1(2);
    BoxTrackingListener_onBoxesChanged(listener.handle(), listener, a, null, b, null, a, null);
    Expect.equal(List.of("boxes 1 2 1"), listener.calls, "lists reached Java");
    expectNull("mauk::tesk::behaviors::IntList const & reference is null",
        () -> BoxTrackingListener_onBoxesChanged(listener.handle(), listener, a, null, 0, null,
            a, null), "second list missing");
    Expect.equal(1, listener.calls.size(), "not called with a missing list");
    BoxTrackingListener_onBoxesChangedSwigExplicitBoxTrackingListener(listener.handle(),
        listener, a, null, b, null, a, null);
    BoxTrackingListener_onImageProcessed(listener.handle(), listener, 3);
    BoxTrackingListener_onAverageMotionMagnitudeAvailable(listener.handle(), listener, 3, 1.5f);
    BoxTrackingListener_onSceneConditionChanged(listener.handle(), listener, 3, true);
    BoxTrackingListener_onFeatureCountAvailable(listener.handle(), listener, 3, 99);
    Expect.equal(List.of("boxes 1 2 1", "processed 3", "magnitude 3 1.5", "scene 3 true"),
        listener.calls, "ints, floats and booleans reach Java; unoverridden ones stay native");

    // The listener's own OnEvent turns an ImageProcessedEvent into its callbacks.
    long processed = new_ImageProcessedEvent(8, 640, 480);
    long asEvent = ImageProcessedEvent_SWIGSmartPtrUpcast(processed);
    Expect.isTrue(BoxTrackingListener_wantsEvent(listener.handle(), listener, asEvent, null),
        "wants processed images");
    BoxTrackingListener_onEvent(listener.handle(), listener, 0, null, 0, null, asEvent, null);
    Expect.equal("processed 8", listener.calls.get(4), "dispatched to onImageProcessed");
    delete_Event(asEvent);
    delete_ImageProcessedEvent(processed);
    delete_IntList(a);
    delete_IntList(b);
    listener.delete();
  }
}
