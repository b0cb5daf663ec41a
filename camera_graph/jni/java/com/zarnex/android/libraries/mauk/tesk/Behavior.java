package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class Behavior: subclass it and override its methods. */
public class Behavior extends Node {
  protected Behavior(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_Behavior(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public Behavior() {
    this(PluvexWrapperJNI.new_Behavior(), true);
    PluvexWrapperJNI.Behavior_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.Behavior_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.Behavior_change_ownership(this, swigCPtr, take);
  }
}
