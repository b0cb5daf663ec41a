package filesynctest;

import nativetest.Expect;

/** Drives the attach step of the file-sync binding's JNI support from a real JVM. */
public final class JavaVmTest {
  static {
    System.loadLibrary("filesync_java_vm_test_jni");
  }

  private static native void startExecutor(String name);

  private static native boolean[] attachTwiceOnExecutor();

  private static native void stopExecutor();

  private static native boolean plainThreadStaysUnattached();

  private static boolean threadNamed(String name) {
    for (Thread thread : Thread.getAllStackTraces().keySet()) {
      if (thread.getName().equals(name)) return true;
    }
    return false;
  }

  public static void main(String[] args) {
    int passed = 0;
    startExecutor("vm_attach_test");
    Expect.isTrue(!threadNamed("vm_attach_test"), "not attached before the first call");
    passed++;
    boolean[] result = attachTwiceOnExecutor();
    Expect.isTrue(result[0], "unattached before the attach step");
    Expect.isTrue(result[1], "attached by the first call");
    Expect.isTrue(result[2], "the second call attaches nothing new");
    Expect.isTrue(result[3], "GetJniEnv sees the attached thread");
    passed += 4;
    Expect.isTrue(threadNamed("vm_attach_test"), "attached under the executor's name");
    passed++;
    stopExecutor();
    Expect.isTrue(!threadNamed("vm_attach_test"), "detached when the executor's thread ended");
    passed++;
    Expect.isTrue(plainThreadStaysUnattached(), "a plain thread is not attached");
    passed++;
    System.out.println("JavaVmTest: " + passed + " passed, 0 failed");
  }
}
