package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__PlatformDelegate;

/** Test natives of the binding's testing build: core-side calls made from core threads. */
public final class BindingProbe {
  private BindingProbe() {}

  /** A JavaPlatformDelegate over `delegate`, called from an executor named `executor`. */
  public static native long newDelegate(Quillbind__PlatformDelegate delegate, String executor);

  /** Releases the delegate on its executor thread and ends that thread. */
  public static native void closeDelegate(long probe);

  /** ScheduleWork(delay, a task recording "ran <id>"), from the executor. */
  public static native void schedule(long probe, long delay, int id);

  public static native boolean isOnline(long probe);

  /** ListenForNetworkStatusChange with a listener recording "online" or "offline". */
  public static native void listen(long probe);

  public static native void notifyInvalidCredential(long probe, String[] namesAndValues);

  /** What the probe's tasks and listener recorded, in order. */
  public static native String[] events(long probe);

  /** A Quillbind__LiveItem handle holding the parsed item (0 when the bytes do not parse). */
  public static native long newLiveItem(byte[] item);

  /**
   * Executes one request through a JavaHttpTransport on a "vasko_thread" executor and waits
   * for its end; describes the response as "code=.. status=.. headers=.. ended=.. body=..".
   */
  public static native String executeRequest(Quillbind__PlatformDelegate delegate, String method,
      String url, String[] headerNamesAndValues, byte[] body, boolean async, long timeoutMs);

  /** The storage stand-in, started in `directory`; 0 when it cannot start. */
  public static native long startStandIn(String directory);

  public static native void stopStandIn(long standIn);

  /** The stand-in's https URL of `path`. */
  public static native String standInUrl(long standIn, String path);

  /** The PEM of the stand-in's per-run certificate. */
  public static native String standInCertificate(long standIn);

  /** Queues one answer of the stand-in. */
  public static native void scriptAnswer(long standIn, int status, String[] headerNamesAndValues,
      byte[] body);

  /** The requests the stand-in received: request line, headers, a blank line, the body. */
  public static native String[] standInRequests(long standIn);

  /** Holds `object` globally, then drops the reference on an unattached plain thread. */
  public static native void releaseOnPlainThread(Object object);

  /** Queues one answer that the stand-in holds until releaseHeld. */
  public static native void scriptHeldAnswer(long standIn);

  public static native void releaseHeld(long standIn);

  /** Blocks until the stand-in has received `count` requests in all. */
  public static native void waitForRequests(long standIn, int count);

  /**
   * Starts an asynchronous request and drops it and its transport at once; true when its
   * completion was called.
   */
  public static native boolean startAndDropRequest(Quillbind__PlatformDelegate delegate,
      String url);

  /** One stand-in command (a JSON line) and its answer line. */
  public static native String standInCommand(long standIn, String line);

  /** The stand-in's files: "<id>|<title>|<parent ids, comma-separated>|<trashed>|<etag>". */
  public static native String[] standInFiles(long standIn);

  /**
   * Sends the process's standard error (the VM's and System.err's writes alike) to a
   * temporary file until {@link #endStandardErrorCapture}; 0 when it could not start.
   */
  public static native long captureStandardError();

  /** Restores standard error and returns what was written to it during the capture. */
  public static native String endStandardErrorCapture(long capture);
}
