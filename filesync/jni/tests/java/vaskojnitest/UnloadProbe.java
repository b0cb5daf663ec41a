package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__CloudStore_Factory;
import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__ScrollList;

/** Loaded in a throw-away class loader: loads the library there and calls two natives. */
public final class UnloadProbe {
  private UnloadProbe() {}

  public static long loadAndCall() {
    System.loadLibrary("vasko_native");
    Quillbind__ScrollList.native_close(0);
    return Quillbind__CloudStore_Factory.native_createFake();
  }
}
