package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** A callback the native core calls with a result. */
public interface Quillbind__ScrollList_OnCreatedCallback {
  void call(int a0, String a1, boolean a2, long a3);
}
