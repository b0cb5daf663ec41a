package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class Action: subclass it and override its methods. */
public class Action extends DirectorProxy {
  protected Action(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_Action(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public Action() {
    this(PluvexWrapperJNI.new_Action(), true);
    PluvexWrapperJNI.Action_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.Action_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.Action_change_ownership(this, swigCPtr, take);
  }

  public void run() {
    if (getClass() == Action.class) {
      PluvexWrapperJNI.Action_run(swigCPtr, this);
    } else {
      PluvexWrapperJNI.Action_runSwigExplicitAction(swigCPtr, this);
    }
  }
}
