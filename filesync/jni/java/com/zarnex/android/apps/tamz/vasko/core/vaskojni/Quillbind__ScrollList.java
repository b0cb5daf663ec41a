package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__ScrollList {
  private Quillbind__ScrollList() {}

  public static native void native_close(long a0);
  public static native byte[] native_getGroups(long a0);
  public static native int native_getCount(long a0);
  public static native byte[] native_getSuggestions(long a0);
  public static native void native_getItem(long a0, int a1, Quillbind__ScrollList_ItemCallback a2);
  public static native void native_tryGetItem(long a0, int a1, Quillbind__ScrollList_ItemCallback a2);
  public static native void native_getLiveItem(long a0, int a1, Quillbind__ScrollList_LiveItemCallback a2);
  public static native void native_tryGetLiveItem(long a0, int a1, Quillbind__ScrollList_LiveItemCallback a2);
  public static native boolean native_hasMore(long a0);
  public static native void native_loadMore(long a0, Quillbind__ScrollList_StatusCallback a1);
  public static native boolean native_isSearchIncomplete(long a0);
}
