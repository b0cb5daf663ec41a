package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class ExecutorManagerBehavior: subclass it and override its methods. */
public class ExecutorManagerBehavior extends Behavior {
  protected ExecutorManagerBehavior(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_ExecutorManagerBehavior(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public ExecutorManagerBehavior() {
    this(PluvexWrapperJNI.new_ExecutorManagerBehavior(), true);
    PluvexWrapperJNI.ExecutorManagerBehavior_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.ExecutorManagerBehavior_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.ExecutorManagerBehavior_change_ownership(this, swigCPtr, take);
  }

  public void postWork(ExecutorType a, ActionHolder b) {
  }
}
