package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;

/** The frame-selection classes through their natives, with a Java listener. */
public final class FrameSelectionNativesTest {
  private FrameSelectionNativesTest() {}

  static final class RecordingListener extends FrameSelectionListener {
    final List<String> calls = new ArrayList<>();

    @Override
    public void onExposureConditionChanged(boolean valid) {
      calls.add("exposure " + valid);
    }

    @Override
    public void onLastTakenExpired() {
      calls.add("expired");
    }
  }

  private static void expectNull(String message, Runnable call, String what) {
    Throwable t = Expect.raises(NullPointerException.class, call, what);
    Expect.equal(message, t.getMessage(), what + " message");
  }

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component");

    long behavior = new_FrameSelectionBehavior__SWIG_0(640, 480);
    Expect.equal("FrameSelectionBehavior", FrameSelectionBehavior_getRole(behavior, null), "role");
    Expect.isTrue(!FrameSelectionBehavior_isExposureValid(behavior, null), "exposure unknown");
    FrameSelectionBehavior_updateExposureCondition(behavior, null, true);
    Expect.isTrue(FrameSelectionBehavior_isExposureValid(behavior, null), "exposure valid");
    long point = new_FloatPair__SWIG_1(1f, 2f);
    long result = new_FloatPair__SWIG_0();
    expectNull("mauk::tesk::behaviors::FrameSelectionBehavior::FloatPair const & reference is null",
        () -> FrameSelectionBehavior_mapFromLastTaken(behavior, null, 0, null, result, null),
        "null point");
    Expect.isTrue(FloatPair_first_get(result, null) == 0f, "the result was not touched");
    expectNull("null clock", () -> FrameSelectionBehavior_injectClockForTesting(behavior, null, 0),
        "null clock");
    delete_FloatPair(point);
    delete_FloatPair(result);
    long[] others = {new_FrameSelectionBehavior__SWIG_1(64, 48, true),
        new_FrameSelectionBehavior__SWIG_2(64, 48, true, true),
        new_FrameSelectionBehavior__SWIG_3(64, 48, false, false, 500)};
    for (long other : others) {
      Expect.equal("FrameSelectionBehavior", FrameSelectionBehavior_getRole(other, null),
          "each constructor form");
      delete_FrameSelectionBehavior(other);
    }
    delete_FrameSelectionBehavior(behavior);

    long event = new_FrameSelectionEvent__SWIG_0(1, true);
    Expect.equal(1, FrameSelectionEvent_getType(event, null), "type");
    Expect.isTrue(FrameSelectionEvent_isConditionValid(event, null), "valid");
    FrameSelectionEvent_setIsConditionValid(event, null, false);
    Expect.isTrue(!FrameSelectionEvent_isConditionValid(event, null), "set invalid");
    long plain = new_FrameSelectionEvent__SWIG_1(0);
    Expect.isTrue(!FrameSelectionEvent_isConditionValid(plain, null), "default validity");

    RecordingListener listener = new RecordingListener();
    long asEvent = FrameSelectionEvent_SWIGSmartPtrUpcast(event);
    long plainAsEvent = FrameSelectionEvent_SWIGSmartPtrUpcast(plain);
    Expect.isTrue(FrameSelectionListener_wantsEvent(listener.handle(), listener, asEvent, null),
        "wants frame-selection events");
    FrameSelectionListener_onEvent(listener.handle(), listener, 0, null, 0, null, asEvent, null);
    FrameSelectionListener_onEvent(listener.handle(), listener, 0, null, 0, null, plainAsEvent,
        null);
    FrameSelectionListener_onExposureConditionChangedSwigExplicitFrameSelectionListener(
        listener.handle(), listener, true);
    FrameSelectionListener_onFocusConditionChanged(listener.handle(), listener, true);
    Expect.equal(List.of("exposure false", "expired"), listener.calls,
        "events became the Java callbacks; explicit and unoverridden ones stayed native");
    delete_Event(asEvent);
    delete_Event(plainAsEvent);
    delete_FrameSelectionEvent(event);
    delete_FrameSelectionEvent(plain);
    listener.delete();
    System.out.println("FrameSelectionNativesTest passed");
  }
}
