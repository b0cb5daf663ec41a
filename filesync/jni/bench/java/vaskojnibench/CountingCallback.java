package vaskojnibench;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__Vasko_ItemQueryCallback;

/** The benchmark's item-query callback: counts the bytes it receives. */
public final class CountingCallback implements Quillbind__Vasko_ItemQueryCallback {
  public long bytes = 0;

  @Override
  public void call(byte[] response) {
    bytes += response.length;
  }
}
