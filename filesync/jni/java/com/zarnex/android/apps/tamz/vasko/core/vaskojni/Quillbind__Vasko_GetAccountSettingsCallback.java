package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** A callback the native core calls with a result. */
public interface Quillbind__Vasko_GetAccountSettingsCallback {
  void call(int a0, byte[] a1);
}
