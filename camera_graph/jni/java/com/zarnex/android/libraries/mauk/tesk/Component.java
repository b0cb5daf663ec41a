package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class Component: subclass it and override its methods. */
public class Component extends Node {
  protected Component(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_Component(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public Component() {
    this(PluvexWrapperJNI.new_Component(), true);
    PluvexWrapperJNI.Component_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.Component_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.Component_change_ownership(this, swigCPtr, take);
  }

  public void onBehaviorAttached(Behavior a) {
  }

  public void onBehaviorDetached(Behavior a) {
  }

  public void onComponentAttached(Component a) {
  }

  public void onComponentDetached(Component a) {
  }

  public void onListenerAttached(Listener a) {
  }

  public void onListenerDetached(Listener a) {
  }
}
