package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class Node: subclass it and override its methods. */
public class Node extends DirectorProxy {
  protected Node(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_Node(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public Node() {
    this(PluvexWrapperJNI.new_Node(), true);
    PluvexWrapperJNI.Node_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.Node_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.Node_change_ownership(this, swigCPtr, take);
  }

  public String getRole() {
    return null;
  }

  public void onStarted() {
  }

  public void onStopped() {
  }

  public void onAttachedTo(Component a) {
  }

  public void onDetachedFrom(Component a) {
  }

  public boolean detach() {
    return false;
  }

  public void postImpl(ExecutorType a, ActionHolder b) {
  }
}
