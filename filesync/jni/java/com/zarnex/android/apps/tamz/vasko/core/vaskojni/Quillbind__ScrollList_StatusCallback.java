package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** A callback the native core calls with a result. */
public interface Quillbind__ScrollList_StatusCallback {
  void call(int a0, String a1);
}
