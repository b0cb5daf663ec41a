package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class Listener: subclass it and override its methods. */
public class Listener extends Node {
  protected Listener(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_Listener(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public Listener() {
    this(PluvexWrapperJNI.new_Listener(), true);
    PluvexWrapperJNI.Listener_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.Listener_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.Listener_change_ownership(this, swigCPtr, take);
  }

  public String getRole() {
    return getClass() == Listener.class ? PluvexWrapperJNI.Listener_getRole(swigCPtr, this) : PluvexWrapperJNI.Listener_getRoleSwigExplicitListener(swigCPtr, this);
  }

  public boolean detach() {
    return getClass() == Listener.class ? PluvexWrapperJNI.Listener_detach(swigCPtr, this) : PluvexWrapperJNI.Listener_detachSwigExplicitListener(swigCPtr, this);
  }

  public boolean wantsEvent(Event a) {
    return getClass() == Listener.class ? PluvexWrapperJNI.Listener_wantsEvent(swigCPtr, this, a == null ? 0 : a.handle(), a) : PluvexWrapperJNI.Listener_wantsEventSwigExplicitListener(swigCPtr, this, a == null ? 0 : a.handle(), a);
  }

  public boolean onEvent(Component a, Behavior b, Event c) {
    return getClass() == Listener.class ? PluvexWrapperJNI.Listener_onEvent(swigCPtr, this, a == null ? 0 : a.handle(), a, b == null ? 0 : b.handle(), b, c == null ? 0 : c.handle(), c) : PluvexWrapperJNI.Listener_onEventSwigExplicitListener(swigCPtr, this, a == null ? 0 : a.handle(), a, b == null ? 0 : b.handle(), b, c == null ? 0 : c.handle(), c);
  }
}
