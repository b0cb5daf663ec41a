package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import nativetest.Expect;

/**
 * The library as an application drives it, only through the Java API: harness frames written
 * by the frame tool are delivered by a Java Image as direct buffers, one Java thread loops the
 * tracker executor while this one pushes, and Java boxes and listeners record their callbacks.
 * Arguments: the frame tool's path.
 */
public final class EndToEndTest {
  private EndToEndTest() {}

  static final int WIDTH = 640;
  static final int HEIGHT = 480;

  /** Frame `index` of `frames` as a grey image over its own direct buffer. */
  static ImageGeometryTest.GeometryImage frameImage(byte[] frames, int index) {
    ImageGeometryTest.GeometryImage image = new ImageGeometryTest.GeometryImage(
        WIDTH, HEIGHT, 1, 1, WIDTH, WIDTH * HEIGHT);
    image.pixels.put(frames, index * WIDTH * HEIGHT, WIDTH * HEIGHT);
    return image;
  }

  /** Records a box's callbacks in order. */
  static final class RecordingBox extends TrackableBox {
    final List<String> calls = new ArrayList<>();

    RecordingBox(float x, float y, float side) {
      super(new_TrackableBox__SWIG_1(x, y, side, side, 0f), true);
      TrackableBox_director_connect(this, swigCPtr, true, true);
    }

    synchronized List<String> calls() {
      return new ArrayList<>(calls);
    }

    private synchronized void add(String call) {
      calls.add(call);
    }

    @Override
    public void onRegistered(BoxTrackingBehavior behavior) {
      add("registered");
    }

    @Override
    public void onUnregistered(BoxTrackingBehavior behavior) {
      add("unregistered");
    }

    @Override
    public void onLost() {
      add("lost");
    }
  }

  /** Lets this thread wait until the looping thread has finished an image. */
  static final class ProcessedListener extends BoxTrackingListener {
    private final Set<Integer> processed = new HashSet<>();

    @Override
    public synchronized void onImageProcessed(int imageId) {
      processed.add(imageId);
      notifyAll();
    }

    synchronized void waitFor(int imageId) throws InterruptedException {
      while (!processed.contains(imageId)) wait();
    }
  }

  /** The phone's arrangement: a root with a loop executor manager, a provider and a tracker. */
  static final class Host {
    final Component root = new Component();
    final long loop = new_LoopExecutorManagerBehavior();
    final long loopAsBehavior = ExecutorManagerBehavior_SWIGSmartPtrUpcast(
        LoopExecutorManagerBehavior_SWIGSmartPtrUpcast(loop));
    final long provider = new_ImageProviderBehavior();
    final long providerAsBehavior = ImageProviderBehavior_SWIGSmartPtrUpcast(provider);
    final long tracker = new_BoxTrackingBehavior();
    final long trackerAsBehavior = BoxTrackingBehavior_SWIGSmartPtrUpcast(tracker);
    final ProcessedListener listener = new ProcessedListener();
    final long trackerType = Executors_tracker();
    final Thread looper;
    final List<Image> images = new ArrayList<>();

    Host() {
      this(0, null);
    }

    /** With one more behaviour and listener (0 and null for none), attached before start
     * and after the tracker the behaviour may need. */
    Host(long extraBehavior, Listener extraListener) {
      for (long behavior : new long[] {loopAsBehavior, providerAsBehavior, trackerAsBehavior}) {
        Expect.isTrue(Component_attachBehavior(root.handle(), root, behavior, null),
            "behaviour attached");
      }
      if (extraBehavior != 0) {
        Expect.isTrue(Component_attachBehavior(root.handle(), root, extraBehavior, null),
            "extra behaviour attached");
      }
      if (extraListener != null) {
        Expect.isTrue(Component_attachListener(root.handle(), root, extraListener.handle(),
            extraListener), "extra listener attached");
      }
      Expect.isTrue(Component_attachListener(root.handle(), root, listener.handle(), listener),
          "listener attached");
      Node_start(root.handle(), root);
      looper = new Thread(
          () -> LoopExecutorManagerBehavior_loop(loop, null, trackerType, null));
      // A failed check must end the run, not leave it waiting on a loop nobody stops.
      looper.setDaemon(true);
      looper.start();
    }

    /** Pushes frame `index` and waits until the tracker has finished it; returns its id. */
    int pushAndWait(byte[] frames, int index) throws InterruptedException {
      Image image = frameImage(frames, index);
      images.add(image);
      int id = Image_getId(image.handle(), image);
      ImageProviderBehavior_push(provider, null, image.handle(), image);
      listener.waitFor(id);
      return id;
    }

    void close() throws InterruptedException {
      LoopExecutorManagerBehavior_stop(loop, null, trackerType, null);
      looper.join();
      Node_stop(root.handle(), root);
      listener.delete();
      for (Image image : images) image.delete();
      delete_Behavior(loopAsBehavior);
      delete_Behavior(providerAsBehavior);
      delete_Behavior(trackerAsBehavior);
      delete_LoopExecutorManagerBehavior(loop);
      delete_ImageProviderBehavior(provider);
      delete_BoxTrackingBehavior(tracker);
      root.delete();
    }
  }

  static double iou(RecordingBox box, double cx, double cy, double side) {
    double ax0 = TrackableBox_getX(box.handle(), box) - TrackableBox_getSizeX(box.handle(), box) / 2;
    double ax1 = ax0 + TrackableBox_getSizeX(box.handle(), box);
    double ay0 = TrackableBox_getY(box.handle(), box) - TrackableBox_getSizeY(box.handle(), box) / 2;
    double ay1 = ay0 + TrackableBox_getSizeY(box.handle(), box);
    double bx0 = cx - side / 2;
    double bx1 = cx + side / 2;
    double by0 = cy - side / 2;
    double by1 = cy + side / 2;
    double w = Math.max(0, Math.min(ax1, bx1) - Math.max(ax0, bx0));
    double h = Math.max(0, Math.min(ay1, by1) - Math.max(ay0, by0));
    double inter = w * h;
    double union = (ax1 - ax0) * (ay1 - ay0) + (bx1 - bx0) * (by1 - by0) - inter;
    return union > 0 ? inter / union : 0;
  }

  /** Records the frame-selection callbacks in order. */
  static final class SelectionRecorder extends FrameSelectionListener {
    private final List<String> calls = new ArrayList<>();

    synchronized List<String> calls() {
      return new ArrayList<>(calls);
    }

    private synchronized void add(String call) {
      calls.add(call);
    }

    @Override
    public void onLastTakenExpired() {
      add("expired");
    }

    @Override
    public void onExposureConditionChanged(boolean good) {
      add("exposure " + good);
    }

    @Override
    public void onFocusConditionChanged(boolean good) {
      add("focus " + good);
    }

    @Override
    public void onSceneConditionChanged(boolean valid) {
      add("scene " + valid);
    }
  }

  /** The truth file's rows: centre x, centre y, side. */
  static double[][] readTruth(Path file) throws IOException {
    List<String> lines = Files.readAllLines(file);
    double[][] rows = new double[lines.size()][];
    for (int i = 0; i < rows.length; ++i) {
      String[] parts = lines.get(i).trim().split(" ");
      rows[i] = new double[] {
          Double.parseDouble(parts[0]), Double.parseDouble(parts[1]), Double.parseDouble(parts[2])};
    }
    return rows;
  }

  static void spriteKeepsItsBox(Path dir) throws Exception {
    byte[] frames = Files.readAllBytes(dir.resolve("sprite.frames"));
    double[][] truth = readTruth(dir.resolve("sprite.truth"));
    Expect.equal(60, truth.length, "sprite frames");
    Expect.equal(60 * WIDTH * HEIGHT, frames.length, "sprite frame bytes");
    Host host = new Host();
    RecordingBox box = new RecordingBox((float) truth[0][0], (float) truth[0][1],
        (float) truth[0][2]);
    double worst = 1;
    for (int t = 0; t < truth.length; ++t) {
      host.pushAndWait(frames, t);
      if (t == 0) {
        Expect.isTrue(BoxTrackingBehavior_register__SWIG_1(host.tracker, null, box.handle(), box) > 0,
            "sprite box registered");
      }
      worst = Math.min(worst, iou(box, truth[t][0], truth[t][1], truth[t][2]));
    }
    System.out.printf("end to end from Java: worst IoU %.3f over %d frames%n", worst,
        truth.length);
    Expect.isTrue(worst >= 0.6, "IoU stays at 0.6 or more, worst " + worst);
    Expect.isTrue(TrackableBox_isRegistered(box.handle(), box), "still registered");
    Expect.isTrue(BoxTrackingBehavior_getFramesProcessedRatio(host.tracker, null) == 1.0,
        "every frame processed");
    host.close();
    box.delete();
  }

  static void leavingBoxIsLostThenUnregistered(Path dir) throws Exception {
    byte[] frames = Files.readAllBytes(dir.resolve("leaving.frames"));
    double[][] truth = readTruth(dir.resolve("leaving.truth"));
    Host host = new Host();
    host.pushAndWait(frames, 0);
    RecordingBox box = new RecordingBox((float) truth[0][0], (float) truth[0][1],
        (float) truth[0][2]);
    Expect.isTrue(BoxTrackingBehavior_register__SWIG_1(host.tracker, null, box.handle(), box) > 0,
        "leaving box registered");
    int lostAt = -1;
    for (int t = 1; t < truth.length && lostAt < 0; ++t) {
      host.pushAndWait(frames, t);
      if (!TrackableBox_isRegistered(box.handle(), box)) lostAt = t;
    }
    System.out.println("end to end from Java: leaving box lost at frame " + lostAt);
    Expect.isTrue(lostAt >= 12, "lost once it has left, at " + lostAt);
    List<String> calls = box.calls();
    int lost = calls.indexOf("lost");
    Expect.isTrue(lost >= 0, "onLost called: " + calls);
    Expect.equal("unregistered", lost + 1 < calls.size() ? calls.get(lost + 1) : "",
        "onUnregistered right after onLost: " + calls);
    host.close();
    box.delete();
  }

  static void frameSelectionReportsItsConditions(Path dir) throws Exception {
    byte[] frames = Files.readAllBytes(dir.resolve("pan.frames"));
    long selection = new_FrameSelectionBehavior__SWIG_0(WIDTH, HEIGHT);
    long selectionAsBehavior = FrameSelectionBehavior_SWIGSmartPtrUpcast(selection);
    // No wait for stillness: the still frames alone make the scene valid.
    FrameSelectionBehavior_setMinStationaryDurationMs(selection, null, 0f);
    SelectionRecorder recorder = new SelectionRecorder();
    Host host = new Host(selectionAsBehavior, recorder);
    for (int t = 0; t < 3; ++t) host.pushAndWait(frames, t);
    FrameSelectionBehavior_updateSceneCondition(selection, null);
    FrameSelectionBehavior_updateExposureCondition(selection, null, true);
    FrameSelectionBehavior_updateFocusCondition(selection, null, true);
    Expect.isTrue(FrameSelectionBehavior_isSceneValid(selection, null), "still scene valid");
    Expect.isTrue(FrameSelectionBehavior_shouldTakeFrame(selection, null), "take a frame");
    FrameSelectionBehavior_markFrameTaken(selection, null);
    Expect.isTrue(!FrameSelectionBehavior_shouldTakeFrame(selection, null), "taken once");
    int expiredAt = -1;
    for (int t = 3; t < 43 && expiredAt < 0; ++t) {
      host.pushAndWait(frames, t);
      if (FrameSelectionBehavior_isLastTakenExpired(selection, null)) expiredAt = t - 2;
    }
    System.out.println("end to end from Java: taken frame expired at pan frame " + expiredAt);
    Expect.isTrue(expiredAt >= 20 && expiredAt <= 34, "expired under the pan, at " + expiredAt);
    List<String> calls = recorder.calls();
    Expect.equal(List.of("scene true", "exposure true", "focus true"), calls.subList(0, 3),
        "conditions reported in order: " + calls);
    Expect.equal(1, (int) calls.stream().filter("expired"::equals).count(),
        "expiry reported once: " + calls);
    host.close();
    recorder.delete();
    delete_Behavior(selectionAsBehavior);
    delete_FrameSelectionBehavior(selection);
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("mauk_tesk_component");
    Path dir = Files.createTempDirectory("mauk_tesk_frames");
    try {
      Process tool = new ProcessBuilder(args[0], dir.toString()).inheritIO().start();
      Expect.equal(0, tool.waitFor(), "frame tool exit status");
      spriteKeepsItsBox(dir);
      leavingBoxIsLostThenUnregistered(dir);
      frameSelectionReportsItsConditions(dir);
    } finally {
      try (var files = Files.list(dir)) {
        for (Path file : (Iterable<Path>) files::iterator) Files.delete(file);
      }
      Files.delete(dir);
    }
    System.out.println("EndToEndTest passed");
  }
}
