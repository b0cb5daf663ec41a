package com.zarnex.android.apps.kvo.staticplugins.offline;

/**
 * The app's face of liboffact_jni: the four natives, as the app declares them. Tests load
 * the library under test with {@link #load} before the first call.
 */
public final class OfflineActionBuilder {
  private OfflineActionBuilder() {}

  /** Loads the native library at {@code path} (liboffact_jni.so or its test build). */
  public static void load(String path) {
    System.load(path);
  }

  /** Hands over the serialized SemanticSorbeltConfig; true when it configures an action. */
  public static native boolean initNativeActionBuilder(byte[] config);

  /** Hands over the serialized OfflineActionData; true when the array was not empty. */
  public static native boolean initNativeActionBuilderActionData(byte[] data);

  /** Switches the message map to the locale's texts. */
  public static native void nativeUpdateMessageMapLocale(String locale);

  /**
   * Builds the action of one request: a serialized OfflineActionBuildingResult, or null when
   * the params are missing or unreadable.
   */
  public static native byte[] nativeBuildAction(byte[] hypothesis, byte[] params);
}
