package vaskojnitest;

import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Paths;
import nativetest.Expect;

/**
 * Loads libvasko_native in a throw-away class loader, lets the loader be collected (the JVM
 * then calls JNI_OnUnload and unloads the library), and loads it again in a second loader:
 * a library can belong to one loader at a time, so the second load succeeds only after the
 * first was unloaded, and its natives must work again. Argument: the compiled classes.
 */
public final class UnloadTest {
  /** How many collections the unload may take before the test gives up. */
  private static final int MAX_COLLECTIONS = 500;

  static long loadInFreshLoader(URL classes) throws Exception {
    try (URLClassLoader loader =
        new URLClassLoader(new URL[] {classes}, ClassLoader.getPlatformClassLoader())) {
      return (long) loader.loadClass("vaskojnitest.UnloadProbe").getMethod("loadAndCall")
          .invoke(null);
    }
  }

  static WeakReference<ClassLoader> firstLoad(URL classes) throws Exception {
    URLClassLoader loader =
        new URLClassLoader(new URL[] {classes}, ClassLoader.getPlatformClassLoader());
    long fake = (long) loader.loadClass("vaskojnitest.UnloadProbe").getMethod("loadAndCall")
        .invoke(null);
    Expect.equal(0L, fake, "natives work in the first loader");
    loader.close();
    return new WeakReference<>(loader);
  }

  public static void main(String[] args) throws Exception {
    URL classes = Paths.get(args[0]).toUri().toURL();
    WeakReference<ClassLoader> first = firstLoad(classes);
    int collections = 0;
    long second = -1;
    while (second != 0 && collections < MAX_COLLECTIONS) {
      System.gc();
      collections++;
      if (first.get() != null) continue;
      try {
        second = loadInFreshLoader(classes);
      } catch (java.lang.reflect.InvocationTargetException e) {
        // Still owned by the first loader until its unload has run.
        Expect.isTrue(e.getCause() instanceof UnsatisfiedLinkError, "only the load may fail");
      }
    }
    Expect.isTrue(first.get() == null, "the first loader was collected");
    Expect.equal(0L, second, "the library loads again and its natives work");
    System.out.println("UnloadTest: 3 passed, 0 failed");
  }
}
