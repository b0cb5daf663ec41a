package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__PlatformDelegate;
import java.util.ArrayList;
import java.util.List;

/** A platform delegate that only records what the core asks of it. */
public class RecordingDelegate implements Quillbind__PlatformDelegate {
  /** The key the native side expects. */
  public static final int JNI_KEY = 0x5641534b;

  public final List<String> calls = new ArrayList<>();

  @Override
  public synchronized int getJniKey() {
    return JNI_KEY;
  }

  @Override
  public synchronized void execute(long delayMs, long task) {
    calls.add("execute " + delayMs);
  }

  @Override
  public synchronized boolean hasVaskoLock() {
    return false;
  }

  @Override
  public synchronized boolean isOnline() {
    calls.add("isOnline");
    return true;
  }

  @Override
  public synchronized void listenForNetworkStatusChange(long callback) {
    calls.add("listen");
  }

  @Override
  public synchronized void doHttpRequest(long context) {
    calls.add("doHttpRequest");
  }

  @Override
  public synchronized void notifyInvalidCredentialInBatchResponse(long headers) {
    calls.add("notifyInvalidCredential");
  }

  @Override
  public synchronized void close() {}
}
