package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__LiveItem {
  private Quillbind__LiveItem() {}

  public static native void native_close(long a0);
  public static native String native_id(long a0);
  public static native long native_stableId(long a0);
  public static native String native_title(long a0);
  public static native String native_mimeType(long a0);
  public static native String native_owner(long a0);
  public static native boolean native_starred(long a0);
  public static native boolean native_shared(long a0);
  public static native boolean native_pinned(long a0);
  public static native String native_sharingUser(long a0);
  public static native boolean native_trashed(long a0);
  public static native long native_modifiedDateMillis(long a0);
  public static native long native_lastViewedByMeDateMillis(long a0);
  public static native long native_quotaBytesUsed(long a0);
  public static native String native_folderFeatures(long a0);
  public static native int native_spacesBitset(long a0);
  public static native long native_folderColorRgb(long a0);
  public static native long native_recencyDateMillis(long a0);
  public static native int native_recencyDateReason(long a0);
  public static native long native_createdDateMillis(long a0);
  public static native long native_modifiedByMeDateMillis(long a0);
  public static native long native_sharedWithMeDateMillis(long a0);
}
