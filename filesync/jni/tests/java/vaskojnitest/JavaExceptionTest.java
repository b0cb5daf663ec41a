package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__Vasko;
import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__Vasko_Factory;
import java.lang.ref.WeakReference;
import nativetest.Expect;

/**
 * Java exceptions thrown into native code are described and cleared after the call, so
 * none stays pending (on a core thread or on the caller's), and global references released
 * on unattached threads are really deleted. The descriptions these throws print are
 * captured from standard error and checked (each names the thread it was thrown on); they
 * reach the console only when a check fails.
 */
public final class JavaExceptionTest {
  /** A delegate whose every method throws. */
  static final class ThrowingDelegate extends LooperDelegate {
    volatile boolean throwKey = false;

    @Override
    public int getJniKey() {
      if (throwKey) throw new IllegalStateException("key refused");
      return super.getJniKey();
    }

    @Override
    public boolean isOnline() {
      throw new IllegalStateException("isOnline refused");
    }

    @Override
    public void listenForNetworkStatusChange(long callback) {
      super.listenForNetworkStatusChange(callback);
      throw new IllegalStateException("listen refused");
    }
  }

  static int checkDelegateThrows() throws Exception {
    ThrowingDelegate delegate = new ThrowingDelegate();
    long probe = BindingProbe.newDelegate(delegate, "client_executor");
    Expect.isTrue(!BindingProbe.isOnline(probe), "a throwing isOnline answers offline");
    BindingProbe.listen(probe);
    com.zarnex.android.apps.tamz.vasko.core.vaskojni
        .Quillbind__PlatformDelegate_NetworkStatusChangeCallback.native_close(
            delegate.networkListener);
    delegate.throwKey = true;
    BindingProbe.schedule(probe, 0, 1);
    Expect.isTrue(delegate.awaitRun(1, 20_000), "a throwing getJniKey still lets the task reach Java");
    // The executor thread goes on calling Java: nothing was left pending there.
    Expect.isTrue(!BindingProbe.isOnline(probe), "later calls still work");
    delegate.shutdown();
    BindingProbe.closeDelegate(probe);
    return 3;
  }

  static int checkCallbackThrows() {
    long vasko = Quillbind__Vasko_Factory.native_create(new RecordingDelegate());
    int[] calls = {0};
    Quillbind__Vasko.native_queryAll(vasko, new byte[0], new byte[0], response -> {
      calls[0]++;
      throw new IllegalStateException("callback refused");
    });
    // The native returned normally: the callback's exception did not escape into Java.
    Expect.equal(1, calls[0], "the throwing callback ran once");
    Quillbind__Vasko.native_close(vasko);
    return 1;
  }

  /** Every throw was described once it was cleared, on the thread it was thrown on. */
  static int checkDescriptions(String described) {
    String[][] expected = {
      {"client_executor", "isOnline refused"},
      {"client_executor", "listen refused"},
      {"client_executor", "key refused"},
      {"main", "callback refused"},
    };
    for (String[] e : expected) {
      String line = "Exception in thread \"" + e[0] + "\" java.lang.IllegalStateException: " + e[1];
      Expect.isTrue(described.contains(line), "described: " + line);
    }
    return 1;
  }

  static int checkReleaseOnPlainThread() {
    Object held = new Object();
    WeakReference<Object> weak = new WeakReference<>(held);
    BindingProbe.releaseOnPlainThread(held);
    held = null;
    for (int i = 0; i < 100 && weak.get() != null; ++i) System.gc();
    Expect.isTrue(weak.get() == null, "the global reference was deleted on the plain thread");
    return 1;
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("vasko_native_testing");
    System.err.flush();
    long capture = BindingProbe.captureStandardError();
    Expect.isTrue(capture != 0, "standard error can be captured");
    int passed = 0;
    String described = "";
    boolean finished = false;
    try {
      passed += checkDelegateThrows();
      passed += checkCallbackThrows();
      finished = true;
    } finally {
      System.err.flush();
      described = BindingProbe.endStandardErrorCapture(capture);
      if (!finished) System.err.print(described);
    }
    try {
      passed += checkDescriptions(described);
    } catch (AssertionError | RuntimeException e) {
      System.err.print(described);
      throw e;
    }
    passed += checkReleaseOnPlainThread();
    System.out.println("JavaExceptionTest: " + passed + " passed, 0 failed");
  }
}
