package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** A callback the native core calls with a result. */
public interface Quillbind__QueryPage_QueryPageCallback {
  void call(long a0);
}
